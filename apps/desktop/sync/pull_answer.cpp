// A pull answer read by the JSON library's event parser. A first download brings pages of a
// thousand records; building a tree of each page only to write every record out again cost
// more than storing them.
#include "pull_answer.h"

#include <cmath>
#include <cstdint>
#include <iterator>

#include "corb/json.h"
#include "state.h"

namespace corb::sync {
namespace {

// Walks the body for the parser and leaves, in `reached`, how far the parser has read. The
// parser reads "{" and "}" without looking past them, so when it reports the start or the end
// of an object, `reached` is just past that brace.
class TrackedChars {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedChars(const char* at, const char** reached) : at_(at), reached_(reached) {}
  reference operator*() const { return *at_; }
  TrackedChars& operator++() {
    *reached_ = ++at_;
    return *this;
  }
  TrackedChars operator++(int) {
    TrackedChars before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackedChars& other) const { return at_ == other.at_; }
  bool operator!=(const TrackedChars& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  const char** reached_;
};

enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Object, Array };

struct Scalar {
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsignedValue = 0;
  double real = 0;
  std::string* text = nullptr;
};

// The members of the answer that are read; every other one is passed over.
enum class Top { Other, Data, Cursor, Count, HasMore, Total };
// The members of a record that are read.
enum class Field { Other, Id, Version, Deleted, UpdatedAt };

Top topOf(const std::string& key) {
  if (key == "data") return Top::Data;
  if (key == "cursor") return Top::Cursor;
  if (key == "count") return Top::Count;
  if (key == "has_more") return Top::HasMore;
  if (key == "total") return Top::Total;
  return Top::Other;
}

Field fieldOf(const std::string& key) {
  if (key == "id") return Field::Id;
  if (key == "version") return Field::Version;
  if (key == "_deleted") return Field::Deleted;
  if (key == "updated_at") return Field::UpdatedAt;
  return Field::Other;
}

// A number's integer part, within 64 bits; other values read as 0.
int64_t versionOf(const Scalar& v) {
  switch (v.kind) {
    case Kind::Integer:
      return v.integer;
    case Kind::Unsigned:
      return v.unsignedValue > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(v.unsignedValue);
    case Kind::Float: {
      double d = std::trunc(v.real);
      if (d >= 9.2233720368547758e18) return INT64_MAX;
      if (d <= -9.2233720368547758e18) return INT64_MIN;
      return int64_t(d);
    }
    default:
      return 0;
  }
}

// A member may appear more than once; as when the answer is read into a tree, the last one
// counts. Each member therefore keeps its own complaint, cleared when it appears again, and
// the complaints are told in a fixed order once the whole answer is read.
class AnswerReader : public nlohmann::json_sax<Json> {
 public:
  AnswerReader(const char* begin, const char** reached) : begin_(begin), reached_(reached) {}

  PullAnswer answer;
  std::string syntaxError;

  Error complaint() const {
    if (!topError_.empty()) return Error(topError_);
    for (const std::string* e :
         {&dataError_, &cursorError_, &countError_, &moreError_, &totalError_}) {
      if (!e->empty()) return Error(*e);
    }
    return {};
  }

  bool null() override { return value(Scalar{}); }
  bool boolean(bool v) override { return value(Scalar{.kind = Kind::Boolean, .boolean = v}); }
  bool number_integer(number_integer_t v) override {
    return value(Scalar{.kind = Kind::Integer, .integer = v});
  }
  bool number_unsigned(number_unsigned_t v) override {
    return value(Scalar{.kind = Kind::Unsigned, .unsignedValue = v});
  }
  bool number_float(number_float_t v, const string_t&) override {
    return value(Scalar{.kind = Kind::Float, .real = v});
  }
  bool string(string_t& v) override { return value(Scalar{.kind = Kind::String, .text = &v}); }
  bool binary(binary_t&) override { return value(Scalar{.kind = Kind::Object}); }

  bool start_object(std::size_t) override {
    value(Scalar{.kind = Kind::Object});
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    if (depth_ == 2 && inRecord_) {
      inRecord_ = false;
      const char* end = *reached_;
      record_.bytes = std::string_view(begin_ + recordStart_, size_t(end - begin_) - recordStart_);
      answer.records.push_back(std::move(record_));
    }
    return true;
  }
  bool start_array(std::size_t) override {
    value(Scalar{.kind = Kind::Array});
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    if (depth_ == 1) inData_ = false;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1 && topIsObject_) {
      top_ = topOf(k);
      if (top_ == Top::Data) {  // a repeated "data" replaces the earlier one
        answer.records.clear();
        dataError_.clear();
      }
    } else if (depth_ == 3 && inRecord_) {
      field_ = fieldOf(k);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    syntaxError = e.what();
    return false;
  }

 private:
  // One value (a container at its start) at the current depth.
  bool value(const Scalar& v) {
    if (depth_ == 0) {
      topIsObject_ = v.kind == Kind::Object;
      if (v.kind != Kind::Object && v.kind != Kind::Null) topError_ = "answer is not a JSON object";
    } else if (depth_ == 1 && topIsObject_) {
      topMember(v);
    } else if (depth_ == 2 && inData_) {
      if (v.kind == Kind::Object) {
        inRecord_ = true;
        record_ = PulledRecord{};
        recordStart_ = size_t(*reached_ - begin_) - 1;  // the "{" just read
      } else if (v.kind != Kind::Null) {
        dataError_ = "data holds a value that is not an object";
      }
    } else if (depth_ == 3 && inRecord_) {
      recordField(v);
    }
    return true;
  }

  void topMember(const Scalar& v) {
    switch (top_) {
      case Top::Data:
        if (v.kind == Kind::Array)
          inData_ = true;
        else if (v.kind != Kind::Null)
          dataError_ = "data is not a list";
        break;
      case Top::Cursor:
        cursorError_.clear();
        answer.cursor.clear();
        if (v.kind == Kind::String)
          answer.cursor = *v.text;
        else if (v.kind != Kind::Null)
          cursorError_ = "cursor is not a text";
        break;
      case Top::Count:
        countError_.clear();
        answer.count = 0;
        if (v.kind == Kind::Integer)
          answer.count = v.integer;
        else if (v.kind == Kind::Unsigned && v.unsignedValue <= uint64_t(INT64_MAX))
          answer.count = int64_t(v.unsignedValue);
        else if (v.kind != Kind::Null)
          countError_ = "count is not an integer";
        break;
      case Top::HasMore:
        moreError_.clear();
        answer.hasMore = false;
        if (v.kind == Kind::Boolean)
          answer.hasMore = v.boolean;
        else if (v.kind != Kind::Null)
          moreError_ = "has_more is not a boolean";
        break;
      case Top::Total:
        totalError_.clear();
        answer.total.reset();
        if (v.kind == Kind::Integer && v.integer >= 0)
          answer.total = v.integer;
        else if (v.kind == Kind::Unsigned && v.unsignedValue <= uint64_t(INT64_MAX))
          answer.total = int64_t(v.unsignedValue);
        else if (v.kind != Kind::Null)
          totalError_ = "total is not a count";
        break;
      case Top::Other:
        break;
    }
  }

  void recordField(const Scalar& v) {
    switch (field_) {
      case Field::Id:
        record_.id = v.kind == Kind::String ? *v.text : std::string();
        break;
      case Field::Version:
        record_.version = versionOf(v);
        break;
      case Field::Deleted:
        record_.deleted = v.kind == Kind::Boolean && v.boolean;
        break;
      case Field::UpdatedAt:
        if (v.kind == Kind::String)
          record_.updatedAt = *v.text;
        else
          record_.updatedAt.reset();
        break;
      case Field::Other:
        break;
    }
  }

  const char* begin_;
  const char** reached_;
  int depth_ = 0;
  bool topIsObject_ = false;
  bool inData_ = false;
  bool inRecord_ = false;
  Top top_ = Top::Other;
  Field field_ = Field::Other;
  PulledRecord record_;
  size_t recordStart_ = 0;
  std::string topError_, dataError_, cursorError_, countError_, moreError_, totalError_;
};

// Whether JSON text holds white space outside its strings.
bool hasLooseSpace(std::string_view text) {
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<PullAnswer> readPullAnswer(std::string_view body) {
  const char* reached = body.data();
  AnswerReader reader(body.data(), &reached);
  TrackedChars first(body.data(), &reached), last(body.data() + body.size(), &reached);
  bool read = Json::sax_parse(first, last, &reader);
  if (!read) {
    return Error(jsonErrorText(reader.syntaxError.empty() ? "the answer could not be read"
                                                          : reader.syntaxError));
  }
  if (Error e = reader.complaint()) return e;
  return std::move(reader.answer);
}

std::string_view storedRecordBytes(std::string_view bytes, std::string& scratch) {
  if (!hasLooseSpace(bytes)) return bytes;
  auto parsed = parseJson(bytes);
  // The bytes were read as one JSON object already; this cannot fail.
  if (!parsed) return bytes;
  scratch = dumpJson(*parsed);
  return scratch;
}

}  // namespace corb::sync
