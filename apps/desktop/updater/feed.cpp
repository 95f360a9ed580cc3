/*
 * Turns the text of a signed update feed into a Manifest or one of a few fixed errors. Parse trims
 * the text, splits it into two base64url fields, verifies the Ed25519 signature over the decoded
 * manifest bytes, and only then passes those same bytes to readManifest and checks the version.
 * The key comes in raw, in the form PublicKey returns, and nothing is kept between calls.
 * Timestamp holds a UTC instant plus the written offset, and its date arithmetic also works before
 * 1970.
 */
#include "updater/feed.h"

#include <openssl/evp.h>

#include <cstdio>
#include <limits>
#include <memory>

#include "corb/base64.h"
#include "corb/json.h"
#include "corb/strings.h"
#include "corb/timefmt.h"
#include "updater/version.h"

namespace corb::updater {
namespace {

constexpr const char* kNoKey = "this build has no update key, so updates cannot be checked";
// Covers a bad outer form as well as a correctly signed manifest that cannot be read.
constexpr const char* kNotAFeed = "the update feed is not a Corbellane update feed";
constexpr const char* kNotSigned = "the update feed was not signed by the vendor";

// Civil date of a day count since 1970-01-01 (Howard Hinnant's algorithm).
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Counts from 0000-03-01 instead, so a leap day falls at the end of its year. Day 0 becomes
  // 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives 1970-01-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Years here begin in March, so January and February belong to the next civil year.
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// C++ division truncates toward zero, so one is taken off when the signs differ and a remainder is
// left. floorDiv(-1, 86400) is -1, which makes the second before 1970 23:59:59 of the previous
// day.
int64_t floorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool verifyEd25519(std::string_view key, std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 takes the whole message itself, so no digest is named and the check is a single call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  // Compared with 1 because errors may come back negative, which a plain truth test would accept.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

Error typeError(const std::string& key, const char* want) {
  return Error("manifest member " + quote(key) + " must be " + want);
}

}  // namespace

std::optional<Timestamp> Timestamp::parse(std::string_view text) {
  auto seconds = parseRfc3339(text);
  if (!seconds) return std::nullopt;
  Timestamp t;
  t.unixSeconds = *seconds;
  // The length of "2024-05-01T09:30:00". The unchecked indexing from here on relies on
  // parseRfc3339 having accepted the text.
  size_t pos = 19;
  if (text[pos] == '.') {
    int digits = 0;
    for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
      // Digits past the ninth are skipped, not rounded.
      if (digits++ < 9) t.nanos = t.nanos * 10 + (text[pos] - '0');
    }
    // Scales a short fraction to nanoseconds: ".25" reads as 25 and becomes 250000000.
    for (; digits < 9; ++digits) t.nanos *= 10;
  }
  if (text[pos] == '+' || text[pos] == '-') {
    int hours = (text[pos + 1] - '0') * 10 + (text[pos + 2] - '0');
    int minutes = (text[pos + 4] - '0') * 10 + (text[pos + 5] - '0');
    // "-05:30" gives -19800. The offset is kept only for writing back; it does not change
    // unixSeconds.
    t.offsetSeconds = (hours * 3600 + minutes * 60) * (text[pos] == '-' ? -1 : 1);
  }
  return t;
}

std::string Timestamp::text() const {
  int64_t local = unixSeconds + offsetSeconds;
  int64_t days = floorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  int64_t year;
  unsigned month, day;
  civilFromDays(days, year, month, day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                static_cast<long long>(year), month, day, static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  std::string out = buf;
  if (nanos > 0) {
    std::snprintf(buf, sizeof buf, ".%09d", nanos);
    // Since nanos is above zero, some digit is not '0' and the trimming stops before the dot:
    // ".250000000" becomes ".25".
    std::string fraction = buf;
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  if (offsetSeconds == 0) return out + "Z";
  // The sign is written separately, so the divisions work on a positive value: -19800 gives 5 and
  // 30.
  int off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", offsetSeconds < 0 ? '-' : '+', off / 3600,
                off / 60 % 60);
  return out + buf;
}

Result<std::string> PublicKey(std::string_view text) {
  auto key = base64Decode(trimSpace(text));
  // The decoded size must be checked, as 31, 32 and 33 bytes all encode to 44 characters.
  if (!key.ok() || key.value.size() != kPublicKeyBytes) return Error(kNoKey);
  return key.value;
}

Result<Manifest> readManifest(std::string_view json) {
  std::string parseError;
  auto doc = parseJson(json, &parseError);
  if (!doc) return Error("the manifest is not JSON: " + parseError);
  Manifest m;
  // Leaves the version empty, which Parse then refuses.
  if (doc->is_null()) return m;
  if (!doc->is_object()) return Error("the manifest is not a JSON object");

  for (const auto& [rawKey, value] : doc->items()) {
    if (value.is_null()) continue;  // null leaves a member as it was
    // Keys that differ only in case set the same member, and the last one visited wins.
    std::string key = toLowerAscii(rawKey);
    std::string* text = key == "version"       ? &m.version
                        : key == "url"         ? &m.url
                        : key == "sha256"      ? &m.sha256
                        : key == "notes"       ? &m.notes
                        : key == "min_version" ? &m.min_version
                                               : nullptr;
    if (text) {
      if (!value.is_string()) return typeError(rawKey, "a text");
      *text = value.get<std::string>();
    } else if (key == "size") {
      // Unsigned values count as integers too, so this branch takes just the negative ones. A size
      // of -5 is accepted here; 4.5, 1e3 and 9223372036854775808 end in the type error.
      if (value.is_number_integer() && !value.is_number_unsigned()) {
        m.size = value.get<int64_t>();
      } else if (value.is_number_unsigned() &&
                 value.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
        m.size = static_cast<int64_t>(value.get<uint64_t>());
      } else {
        return typeError(rawKey, "a 64-bit integer");
      }
    } else if (key == "released") {
      auto when = value.is_string() ? Timestamp::parse(value.get<std::string>()) : std::nullopt;
      if (!when) return typeError(rawKey, "an RFC 3339 time text");
      m.released = *when;
    }
  }
  return m;
}

Result<Manifest> Parse(std::string_view text, std::string_view key) {
  // Checked first, so a bad key is reported as such whatever the feed holds.
  if (key.size() != kPublicKeyBytes) return Error(kNoKey);
  // The views below point into this copy, so it has to outlive them.
  std::string feed = trimSpace(text);
  if (feed.size() > kMaxFeedBytes || !feed.starts_with(kFeedPrefix)) return Error(kNotAFeed);
  std::string_view rest = std::string_view(feed).substr(kFeedPrefix.size());
  size_t dot = rest.find('.');
  // Exactly one dot may remain after the prefix, so a third field is refused even when empty.
  if (dot == std::string_view::npos || rest.find('.', dot + 1) != std::string_view::npos)
    return Error(kNotAFeed);

  auto manifestBytes = base64UrlDecode(rest.substr(0, dot));
  if (!manifestBytes.ok()) return Error(kNotAFeed);
  auto signature = base64UrlDecode(rest.substr(dot + 1));
  if (!signature.ok() || signature.value.size() != kSignatureBytes) return Error(kNotAFeed);
  // The signature is checked before anything inside the manifest is read.
  if (!verifyEd25519(key, manifestBytes.value, signature.value)) return Error(kNotSigned);

  auto manifest = readManifest(manifestBytes.value);
  // The detailed reason from readManifest is dropped here.
  if (!manifest.ok() || !ParseVersion(manifest.value.version).ok()) return Error(kNotAFeed);
  return manifest.value;
}

}  // namespace corb::updater
