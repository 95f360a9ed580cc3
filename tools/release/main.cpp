// corbellane-release: makes the signing key pair and the signed update feed of a release.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corb/base64.h"
#include "corb/fs.h"
#include "corb/json.h"
#include "corb/strings.h"
#include "corb/timefmt.h"
#include "signing.h"
#include "updater/address.h"
#include "updater/feed.h"
#include "updater/version.h"

namespace {

constexpr const char* kUsage = R"(usage:
  corbellane-release keygen PRIVATE_KEY_FILE
      Makes an Ed25519 key pair, writes the private key to a new owner-only PEM file and prints
      the public key (44 characters of base64) for -DCORB_DEFAULT_UPDATE_PUBLIC_KEY=... or
      UPDATE_PUBLIC_KEY.
  corbellane-release public-key PRIVATE_KEY_FILE
      Prints the public key of a private key.
  corbellane-release manifest --version V --url URL --installer FILE
                              [--notes-file FILE] [--released RFC3339] [--min-version V]
      Prints the manifest of a release: the installer's SHA-256 digest and size are computed,
      the release time defaults to now.
  corbellane-release sign MANIFEST_FILE PRIVATE_KEY_FILE [--out FEED_FILE]
      Checks the manifest and signs it into the update feed document.
  corbellane-release verify FEED_FILE PUBLIC_KEY
      Reads a feed the way the program does and prints its manifest.
)";

// Returns 2 for a wrong command line, while fail() returns 1 for work that went wrong, so a script
// can tell them apart. Both write to stderr and leave stdout for results.
int usage() {
  std::cerr << kUsage;
  return 2;
}

int fail(const std::string& message) {
  std::cerr << "corbellane-release: " << message << "\n";
  return 1;
}

// Binary mode keeps the bytes exactly as they are, which signing and verifying depend on. On
// failure `out` is left alone and `error` holds the message.
bool readFile(const std::string& path, std::string& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  out = buf.str();
  return true;
}

// Streams the file through SHA-256; answers the digest in hex and the size.
bool digestFile(const std::string& path, std::string& hex, int64_t& size, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  // The smart pointer frees the context on every way out, including the early return after a read
  // error.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  size = 0;
  while (in) {
    // The last read usually comes up short and sets the fail state, yet its bytes still count.
    // That is why gcount() decides how much is hashed: a file of 2.5 MiB gives 1 MiB, 1 MiB and
    // 0.5 MiB, and then the loop ends.
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto n = in.gcount();
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    size += n;
  }
  // Reaching the end sets the eof and fail bits but not the bad bit, so this singles out real read
  // errors.
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static constexpr char kDigits[] = "0123456789abcdef";
  hex.clear();
  // Writes the high half of each byte first, so 0x4f becomes "4f" and the 32 bytes of SHA-256
  // become 64 characters.
  for (unsigned i = 0; i < len; ++i) {
    hex += kDigits[md[i] >> 4];
    hex += kDigits[md[i] & 15];
  }
  return true;
}

// Writes a file that must not exist yet, readable by its owner only.
bool writeNewPrivateFile(const std::string& path, const std::string& bytes, std::string& error) {
  corb::files::Failure f = corb::files::writeFile(path, bytes, 0600, /*mustBeNew=*/true);
  if (f && f.op == "open") error = "cannot create " + path + " (it must not exist yet)";
  if (f && f.op != "open") error = "cannot write " + path;
  return !f;
}

int keygen(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage();
  auto pair = corb::release::generateKeyPair();
  if (!pair.ok()) return fail(pair.err.message());
  std::string error;
  // The private key is saved before the public key is printed. Otherwise a failed write could
  // leave someone using a public key whose private half is lost.
  if (!writeNewPrivateFile(args[0], pair.value.privateKeyPem, error)) return fail(error);
  std::cout << pair.value.publicKeyBase64 << "\n";
  return 0;
}

int publicKey(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage();
  std::string pem, error;
  if (!readFile(args[0], pem, error)) return fail(error);
  auto pub = corb::release::publicKeyOf(pem);
  if (!pub.ok()) return fail(pub.err.message());
  std::cout << pub.value << "\n";
  return 0;
}

int manifest(const std::vector<std::string>& args) {
  std::map<std::string, std::string> opts;
  // Arguments are taken in pairs of name and value. An unknown name or a last name without a value
  // leads to the usage text, and when an option is repeated the later value wins.
  for (size_t i = 0; i < args.size(); i += 2) {
    static const std::vector<std::string> known = {"--version",    "--url",      "--installer",
                                                   "--notes-file", "--released", "--min-version"};
    if (i + 1 >= args.size() || std::find(known.begin(), known.end(), args[i]) == known.end())
      return usage();
    opts[args[i]] = args[i + 1];
  }
  if (!opts.count("--version") || !opts.count("--url") || !opts.count("--installer"))
    return usage();
  // The updater's own parsers check the values, so a version or address they refuse is reported
  // before the installer is read.
  if (auto v = corb::updater::ParseVersion(opts["--version"]); !v.ok())
    return fail(v.err.message());
  if (auto u = corb::updater::updateAddress(opts["--url"], false); !u.ok())
    return fail(u.err.message());
  if (opts.count("--min-version")) {
    if (auto v = corb::updater::ParseVersion(opts["--min-version"]); !v.ok())
      return fail(v.err.message());
  }
  std::string released =
      opts.count("--released") ? opts["--released"] : corb::utcText(corb::nowUnix());
  if (!corb::updater::Timestamp::parse(released))
    return fail("--released must be an RFC 3339 time such as 2024-05-01T09:30:00Z");

  std::string digest, error;
  int64_t size = 0;
  if (!digestFile(opts["--installer"], digest, size, error)) return fail(error);
  // An installer of exactly the limit is still accepted.
  if (size > corb::updater::kMaxInstallerBytes)
    return fail("the installer is larger than the program accepts (1 GiB)");

  corb::Json m = corb::Json::object();
  m["version"] = opts["--version"];
  m["url"] = opts["--url"];
  m["sha256"] = digest;
  m["size"] = size;
  // Line ends at the end of the notes are dropped, so "Fixes\r\n" is stored as "Fixes". A file
  // holding nothing but line ends adds no "notes" member.
  if (opts.count("--notes-file")) {
    std::string notes;
    if (!readFile(opts["--notes-file"], notes, error)) return fail(error);
    while (!notes.empty() && (notes.back() == '\n' || notes.back() == '\r')) notes.pop_back();
    if (!notes.empty()) m["notes"] = notes;
  }
  m["released"] = released;
  if (opts.count("--min-version")) m["min_version"] = opts["--min-version"];
  // Notes may contain bytes that are not valid UTF-8. The replace handler puts the replacement
  // character there, where the default handler would throw.
  std::cout << m.dump(2, ' ', false, corb::Json::error_handler_t::replace) << "\n";
  return 0;
}

int sign(const std::vector<std::string>& args) {
  if (args.size() != 2 && !(args.size() == 4 && args[2] == "--out")) return usage();
  std::string manifestJson, pem, error;
  if (!readFile(args[0], manifestJson, error) || !readFile(args[1], pem, error)) return fail(error);
  // Hands over the manifest text as read, without parsing and writing it again here.
  auto feed = corb::release::signFeed(manifestJson, pem);
  if (!feed.ok()) return fail(feed.err.message());
  if (args.size() == 2) {
    std::cout << feed.value << "\n";
    return 0;
  }
  // Opened only after signing has succeeded, because opening truncates the file and a failed
  // signing would otherwise wipe an existing feed.
  std::ofstream out(args[3], std::ios::binary | std::ios::trunc);
  out << feed.value << "\n";
  if (!out.good()) return fail("cannot write " + args[3]);
  return 0;
}

int verify(const std::vector<std::string>& args) {
  if (args.size() != 2) return usage();
  std::string feed, error;
  if (!readFile(args[0], feed, error)) return fail(error);
  auto key = corb::updater::PublicKey(args[1]);
  if (!key.ok()) return fail(key.err.message());
  // Must succeed before the feed is taken apart below, where neither the prefix nor the decoding
  // result is checked again.
  auto m = corb::updater::Parse(feed, key.value);
  if (!m.ok()) return fail(m.err.message());
  // The signed bytes are the manifest as written; show them unchanged.
  std::string body = corb::trimSpace(feed).substr(corb::updater::kFeedPrefix.size());
  // The manifest is the part before the first dot, and base64url text contains no dot itself. From
  // a body "abc.def" this decodes "abc".
  std::string manifestBytes = corb::base64UrlDecode(body.substr(0, body.find('.'))).value;
  std::cout << manifestBytes << (manifestBytes.ends_with('\n') ? "" : "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  // The check of argc above makes argv + 2 a valid start; with a command alone the range is empty.
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "keygen") return keygen(args);
  if (command == "public-key") return publicKey(args);
  if (command == "manifest") return manifest(args);
  if (command == "sign") return sign(args);
  if (command == "verify") return verify(args);
  return usage();
}
