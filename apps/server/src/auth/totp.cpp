/*
 * Turns keys into base32 text and back, and computes and checks six-digit codes. verify trims the
 * given text, turns the clock into a step with stepAt and compares the text with what code yields
 * for the neighbouring steps. Nothing is remembered between calls: the caller has to keep the step
 * that verify returns and pass it as lastUsedStep next time, or the same code matches again.
 */
#include "auth/totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>

#include "corb/strings.h"

namespace corb::server::totp {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
}

std::string base32Encode(std::string_view bytes) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) {
      out.push_back(kAlphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  // Leftover bits are filled with zeros on the right: the byte 0x66 gives 01100 (M), then 110
  // becomes 11000 (Y).
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

std::optional<std::string> base32Decode(std::string_view text) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char ch : text) {
    if (ch == ' ' || ch == '-' || ch == '=') continue;
    char c = (ch >= 'a' && ch <= 'z') ? char(ch - 32) : ch;
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= '2' && c <= '7') {
      v = c - '2' + 26;
    } else {
      return std::nullopt;
    }
    buffer = (buffer << 5) | uint32_t(v);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<char>((buffer >> (bits - 8)) & 0xff));
      bits -= 8;
    }
  }
  return out;
}

std::string code(std::string_view key, int64_t step) {
  unsigned char msg[8];
  for (int i = 7; i >= 0; --i) {
    msg[i] = static_cast<unsigned char>(step & 0xff);
    step >>= 8;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), msg, sizeof msg, mac, &len);
  // The offset is 0 to 15, so the four bytes read end at index 18 at most, inside the 20-byte
  // SHA-1 result.
  int offset = mac[len - 1] & 0x0f;
  uint32_t bin = (uint32_t(mac[offset] & 0x7f) << 24) | (uint32_t(mac[offset + 1]) << 16) |
                 (uint32_t(mac[offset + 2]) << 8) | uint32_t(mac[offset + 3]);
  char out[8];
  std::snprintf(out, sizeof out, "%06u", bin % 1000000u);
  return out;
}

int64_t stepAt(int64_t unixSeconds) {
  return unixSeconds / 30;
}

std::optional<int64_t> verify(std::string_view key, std::string_view given, int64_t unixSeconds,
                              int64_t lastUsedStep) {
  std::string c = trimSpace(given);
  if (c.size() != 6) return std::nullopt;
  for (char ch : c)
    if (ch < '0' || ch > '9') return std::nullopt;
  int64_t now = stepAt(unixSeconds);
  // At 59 seconds now is step 1, so steps 0 to 2 are tried; with lastUsedStep 1 only step 2
  // remains.
  for (int64_t s = now - 1; s <= now + 1; ++s) {
    if (s <= lastUsedStep) continue;
    if (code(key, s) == c) return s;
  }
  return std::nullopt;
}

std::string provisioningUri(std::string_view secretBase32, std::string_view account,
                            std::string_view issuer) {
  return "otpauth://totp/" + queryEscape(issuer) + ":" + queryEscape(account) +
         "?secret=" + std::string(secretBase32) + "&issuer=" + queryEscape(issuer) +
         "&algorithm=SHA1&digits=6&period=30";
}

}  // namespace corb::server::totp
