// Uploaded files: stored in the data folder under a random name and served back at their url.
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "corb/ids.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "routes/register.h"

namespace corb::server {
namespace {

// Both pointers refer to string literals in sniff, so a Kind owns nothing and can be copied
// freely. mime is stored with the upload and later sent as its content type; ext becomes the end
// of the file name on disk.
struct Kind {
  const char* mime;
  const char* ext;
};

// What the bytes are, judged by their first bytes rather than by what the client says.
std::optional<Kind> sniff(const std::string& b, const std::string& claimed,
                          const std::string& name) {
  // Content shorter than the magic compares as unequal, so short files need no length check here.
  // A magic with a NUL byte in it would be cut off at that byte, because the view is made from a C
  // string.
  auto starts = [&](std::string_view magic) { return b.compare(0, magic.size(), magic) == 0; };
  if (starts("\x89PNG\r\n\x1a\n")) return Kind{"image/png", "png"};
  if (starts("\xff\xd8\xff")) return Kind{"image/jpeg", "jpg"};
  if (starts("GIF87a") || starts("GIF89a")) return Kind{"image/gif", "gif"};
  // RIFF is a container shared with other formats, and its bytes 4 to 7 hold a length, so the
  // format name at byte 8 decides. The size check comes first because compare throws when its
  // start lies past the end.
  if (b.size() > 12 && starts("RIFF") && b.compare(8, 4, "WEBP") == 0)
    return Kind{"image/webp", "webp"};
  if (starts("%PDF-")) return Kind{"application/pdf", "pdf"};
  // Plain text (CSV, notes): no NUL bytes, and declared or named as text.
  bool textual = b.find('\0') == std::string::npos;
  // The size test must come first: without it, the unsigned subtraction would wrap round for names
  // shorter than the ending.
  auto endsWith = [&](std::string_view s) {
    return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
  };
  // CSV is tried before plain text, so "list.csv" claimed as text/plain is stored as text/csv.
  if (textual && (claimed == "text/csv" || endsWith(".csv"))) return Kind{"text/csv", "csv"};
  if (textual && (claimed == "text/plain" || endsWith(".txt"))) return Kind{"text/plain", "txt"};
  return std::nullopt;
}

// Shared by upload and listUploads, so that both answer with the same shape. A picture serves as
// its own thumbnail, and other types get an empty thumbnail_url. The rfind from position 0 is a
// test for the prefix "image/".
Json uploadJson(const std::string& base, const std::string& id, const std::string& file,
                const std::string& original, const std::string& mime, int64_t size,
                const std::string& created) {
  std::string url = base + "/api/uploads/" + file;
  return {{"id", id},
          {"url", url},
          {"thumbnail_url", mime.rfind("image/", 0) == 0 ? url : ""},
          {"mime_type", mime},
          {"original_name", original},
          {"size", size},
          {"created_at", created}};
}

// Any signed-in user may upload (avatars, files kept in records); listing them is for operators.
void upload(Ctx& ctx, const UploadParts& parts) {
  if (!ctx.req.is_multipart_form_data() || !ctx.req.has_file("file")) {
    badRequest("Send the file as multipart form data in a part named \"file\".");
  }
  auto part = ctx.req.get_file_value("file");
  if (part.content.empty()) unprocessable("EMPTY_FILE", "The file is empty.");
  if (static_cast<int64_t>(part.content.size()) > parts.maxUploadBytes) {
    // The shift turns bytes into whole megabytes for the message: a limit of 10485760 reads as 10
    // MB, and a fraction is dropped.
    throw ApiError(
        413, "FILE_TOO_LARGE",
        "The file is larger than " + std::to_string(parts.maxUploadBytes >> 20) + " MB.");
  }
  auto kind = sniff(part.content, part.content_type, part.filename);
  if (!kind) {
    throw ApiError(415, "UNSUPPORTED_TYPE",
                   "Upload a PNG, JPEG, GIF or WebP picture, a PDF, or a CSV or text file.");
  }
  // The name on disk is built from a new id and the extension sniff chose, so nothing from the
  // client's file name reaches the path.
  std::string id = ids::New();
  std::string file = id + "." + kind->ext;
  std::string path = parts.uploadsDir + "/" + file;
  {
    // The inner block ends the stream's life, which closes the file before its row is inserted.
    std::ofstream out(path, std::ios::binary);
    out.write(part.content.data(), static_cast<std::streamsize>(part.content.size()));
    if (!out) throw std::runtime_error("cannot write upload " + path);
  }
  // Kept for display only and cut to 255 bytes.
  std::string original = part.filename.substr(0, 255);
  std::string created = utcText(nowUnix());
  Error err = ctx.db.exec(
      "INSERT INTO uploads(id, user_id, file_name, original_name, mime_type, size, created_at) "
      "VALUES(?,?,?,?,?,?,?)",
      {id, ctx.me().userId, file, original, kind->mime, int64_t(part.content.size()), created});
  // Without its row the file could not be served or listed, so it is removed again. The error_code
  // form of remove does not throw, so a failed removal cannot hide the database error.
  if (err) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    throw std::runtime_error(err.message());
  }
  ctx.ok(uploadJson(parts.publicBase(ctx.header("Host")), id, file, original, kind->mime,
                    int64_t(part.content.size()), created),
         201);
}

// Serves a file only when its name has the right form, a row in uploads exists and the file can be
// opened. A miss at any of these gives the same 404.
void serveFile(Ctx& ctx, const std::string& uploadsDir) {
  std::string file = ctx.param("file");
  // Only names this server made: a UUID, a dot and a known extension.
  bool safe = file.size() > 37 && file.size() < 48;
  // Slashes and capitals fail here, so the name cannot lead into another folder. A usual name has
  // 36 characters of UUID, a dot and three letters, 40 in all, within the 38 to 47 allowed above.
  for (char ch : file) {
    safe = safe && ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.');
  }
  if (!safe || file.find("..") != std::string::npos) notFound("File not found.");
  std::string mime;
  bool found = false;
  // The content type comes from the row written at upload time, not from the extension. The flag
  // tells a missing row from an empty type.
  check(ctx.db.query("SELECT mime_type FROM uploads WHERE file_name = ?", {file},
                     [&](const sql::Row& r) {
                       found = true;
                       mime = r.text(0);
                     }));
  if (!found) notFound("File not found.");
  std::ifstream in(uploadsDir + "/" + file, std::ios::binary);
  if (!in) notFound("File not found.");
  std::stringstream ss;
  ss << in.rdbuf();
  ctx.okRaw(200, ss.str(), mime);
  // These files come from users: nosniff holds the browser to the stored type, and the content
  // policy stops a document from loading anything. The copy may be cached for 86400 seconds, one
  // day, but not by shared caches.
  ctx.reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  ctx.reply.headers.emplace_back("Cache-Control", "private, max-age=86400");
  ctx.reply.headers.emplace_back("Content-Security-Policy", "default-src 'none'");
}

void listUploads(Ctx& ctx, const UploadParts& parts) {
  ctx.require("uploads.view");
  Paging paging = ctx.paging();
  std::string base = parts.publicBase(ctx.header("Host"));
  Json data = Json::array();
  check(
      ctx.db.query("SELECT id, file_name, original_name, mime_type, size, created_at FROM uploads "
                   "ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?",
                   {paging.pageSize, paging.offset()}, [&](const sql::Row& r) {
                     // The indexes follow the column order of the SELECT, so the two must be
                     // changed together. The id in the ORDER BY keeps pages steady when several
                     // uploads share a created_at.
                     data.push_back(uploadJson(base, r.text(0), r.text(1), r.text(2), r.text(3),
                                               r.i64(4), r.text(5)));
                   }));
  // Counts all uploads, not just this page, so that the caller can work out the number of pages.
  int64_t total = check(ctx.db.queryInt("SELECT count(*) FROM uploads"));
  ctx.okList(std::move(data), total, paging);
}

void uploadStats(Ctx& ctx) {
  ctx.require("uploads.view");
  int64_t count = 0, size = 0;
  Json byKind = Json::array();
  // sum gives NULL on an empty table; coalesce turns that into 0.
  check(ctx.db.query("SELECT count(*), coalesce(sum(size), 0) FROM uploads", {},
                     [&](const sql::Row& r) {
                       count = r.i64(0);
                       size = r.i64(1);
                     }));
  // CSV and text files fall under "other". A kind with no uploads has no group, so it is absent
  // from by_kind and not listed with 0.
  check(ctx.db.query(
      "SELECT CASE WHEN mime_type LIKE 'image/%' THEN 'image' WHEN mime_type = "
      "'application/pdf' THEN 'document' ELSE 'other' END AS kind, count(*) FROM uploads "
      "GROUP BY kind ORDER BY kind",
      {}, [&](const sql::Row& r) {
        byKind.push_back({{"kind", r.text(0)}, {"count", r.i64(1)}});
      }));
  ctx.ok({{"total_count", count}, {"total_size", size}, {"by_kind", byKind}});
}

}  // namespace

void registerUploadRoutes(Router& r, const UploadParts& parts) {
  // The handlers run long after this function has returned, so they capture parts by value and not
  // by reference.
  r.add("POST", "/api/v1/uploads", [parts](Ctx& ctx) { upload(ctx, parts); });
  r.add("GET", "/api/v1/uploads", [parts](Ctx& ctx) { listUploads(ctx, parts); });
  r.add("GET", "/api/v1/uploads/stats", uploadStats);
  // Served without sign-in so that <img> tags can show them; names are unguessable.
  r.add("GET", "/api/uploads/:file", [dir = parts.uploadsDir](Ctx& ctx) { serveFile(ctx, dir); },
        {.auth = false});
}

}  // namespace corb::server
