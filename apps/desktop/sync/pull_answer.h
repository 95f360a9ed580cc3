// Reading one answer to a pull. The answer is read as a stream: no tree is built for the page,
// each record is kept as the bytes the server sent, and only the members the engine stores
// beside the bytes (id, version, _deleted, updated_at) are taken out of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corb/error.h"

namespace corb::sync {

struct PulledRecord {
  std::string id;  // "" when the record has no non-empty text id: it is not stored
  int64_t version = 0;
  bool deleted = false;
  std::optional<std::string> updatedAt;  // the "updated_at" text, when it is one
  std::string_view bytes;                // the record as sent, inside the answer's body
};

struct PullAnswer {
  std::vector<PulledRecord> records;  // the objects of "data", in order (null items left out)
  std::string cursor;
  int64_t count = 0;
  bool hasMore = false;          // the server holds further changes past this page
  std::optional<int64_t> total;  // changes past the sent cursor, this page included
};

// Reads a whole answer; the records point into body, which must outlive the answer. An answer
// that is not JSON, or whose members have the wrong types, is refused whole.
Result<PullAnswer> readPullAnswer(std::string_view body);

// The stored form of one record's bytes: compact JSON. Bytes the server sent compact are kept
// as they are (the result is then `bytes` itself); others are written again without the white
// space into `scratch`, which the result then points into.
std::string_view storedRecordBytes(std::string_view bytes, std::string& scratch);

}  // namespace corb::sync
