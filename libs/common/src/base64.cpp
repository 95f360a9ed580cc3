/*
 * Converts bytes to base64 text and back with one encoder and one decoder; the public functions
 * only choose the alphabet and whether padding is used. Both work in a single pass from left to
 * right. A decoding error returns the position alone, without the bytes decoded before it.
 */
#include "corb/base64.h"

#include <array>

namespace corb {
namespace {

constexpr std::string_view kStd =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = in.size() - i;
  // A single byte fills two characters, with four zero bits at the end: "f" (0x66) splits into 25
  // and 32, "Zg".
  if (rest == 1) {
    unsigned v = b(i) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

Error illegalAt(size_t pos) {
  return Error(ErrorCode::Invalid, "illegal base64 data at input byte " + std::to_string(pos));
}

Result<std::string> decode(std::string_view in, std::string_view alphabet, bool padded) {
  std::array<int, 256> table;
  table.fill(-1);
  for (size_t k = 0; k < alphabet.size(); ++k)
    table[static_cast<unsigned char>(alphabet[k])] = int(k);

  std::string out;
  out.reserve(in.size() / 4 * 3 + 3);
  // Old bits may shift out at the top of `acc`; only the lowest `bits` of them are still pending.
  // "Zg" gives 25 * 64 + 32 = 1632, and 1632 >> 4 is 102, "f".
  unsigned acc = 0;
  int bits = 0;
  size_t quantum = 0;  // characters seen in the current group of four
  size_t i = 0;
  for (; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '=') break;
    int v = table[c];
    if (v < 0) return illegalAt(i);
    acc = (acc << 6) | unsigned(v);
    bits += 6;
    quantum = (quantum + 1) % 4;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  if (i < in.size()) {
    // Padding: only where a group ends early, exactly as many "=" as missing, nothing after.
    if (!padded || quantum < 2) return illegalAt(i);
    size_t need = 4 - quantum;
    for (size_t k = 0; k < need; ++k) {
      // Padding that stops short is reported at the end of the text: "Zg=" fails at 3.
      if (i + k >= in.size() || in[i + k] != '=')
        return illegalAt(i + k < in.size() ? i + k : in.size());
    }
    if (i + need != in.size()) return illegalAt(i + need);
  } else {
    // One character carries 6 bits, too few for a byte.
    if (quantum == 1) return illegalAt(in.size() - 1);
    if (padded && quantum != 0) return illegalAt(in.size());
  }
  // Bits left over from a short group must be zero (canonical encoding).
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    // `i` stands just after the last data character, so that character is named: "Zh==" leaves
    // 1633 & 15 = 1 and fails at byte 1.
    return illegalAt(i == 0 ? 0 : i - 1);
  }
  return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  return encode(bytes, kStd, true);
}
Result<std::string> base64Decode(std::string_view text) {
  return decode(text, kStd, true);
}
std::string base64UrlEncode(std::string_view bytes) {
  return encode(bytes, kUrl, false);
}
Result<std::string> base64UrlDecode(std::string_view text) {
  return decode(text, kUrl, false);
}

}  // namespace corb
