/*
 * Text helpers that work on bytes and do not depend on the locale. The larger part serves quote,
 * which walks the input one UTF-8 sequence at a time: it measures the sequence, decodes it, and
 * then copies it or writes an escape. Bytes that are not valid UTF-8 are escaped singly, so
 * arbitrary input can be shown. The other helpers trim, change ASCII case, replace, percent-encode
 * and cut, and return new strings.
 */
#include "corb/strings.h"

#include <cstdio>
#include <utility>

namespace corb {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  // Bytes are read as unsigned, since a plain char may be negative and would spoil the comparisons
  // and shifts.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t n;
  unsigned cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this also keeps the loop below inside
  // the view.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For e2 82 ac the value goes from 0x2 to 0x82 to
    // 0x20AC, the euro sign.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values above U+10FFFF are not valid.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp > 0x10FFFF) return 0;
  return n;
}

}  // namespace

// The end stops at the start index, so text made only of spaces gives an empty string.
std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string toUpperAscii(std::string_view s) {
  std::string out(s);
  // Only the ASCII letters change, so the bytes of multi-byte characters pass through untouched.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty search text would match at the same position forever, and the loop would never
  // advance.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // The search resumes behind the match in the source, so inserted text is not searched again
    // and matches do not overlap: replacing "aa" by "b" in "aaa" gives "ba".
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

// The code point of the valid `n`-byte sequence at `i`.
unsigned codePointAt(std::string_view s, size_t i, size_t n) {
  // Indexed by the sequence length; the mask strips the length marker from the lead byte. The
  // length must come from utf8SequenceLength, as nothing is checked here.
  static constexpr unsigned kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  unsigned cp = static_cast<unsigned char>(s[i]) & kLeadMask[n];
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// Characters beyond ASCII that show nothing or move text about: C1 controls, spaces other than
// U+0020, line and paragraph separators, format characters, private use and non-characters.
// A message shows them escaped, so that a value that looks right on screen is seen for what it is.
bool invisible(unsigned cp) {
  static constexpr std::pair<unsigned, unsigned> kRanges[] = {
      {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
      {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
      {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},
      {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF}};
  // The mask drops the lowest bit and the plane: 0x1FFFF becomes 0xFFFE and matches.
  if ((cp & 0xFFFE) == 0xFFFE) return true;  // U+FFFE, U+FFFF and their kin in every plane
  for (auto [from, to] : kRanges)
    if (cp >= from && cp <= to) return true;
  return false;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  char buf[8];
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = utf8SequenceLength(s, i);
    if (n == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      // Only one byte is skipped, so reading picks up again at the next valid character. In e2 82
      // 41 the first two bytes are escaped and the A is kept.
      ++i;
      continue;
    }
    if (n > 1) {
      unsigned cp = codePointAt(s, i, n);
      if (!invisible(cp)) {
        out.append(s.substr(i, n));
      } else if (cp < 0x10000) {
        std::snprintf(buf, sizeof buf, "\\u%04x", cp);
        out += buf;
      } else {
        char wide[12];
        std::snprintf(wide, sizeof wide, "\\U%08x", cp);
        out += wide;
      }
      i += n;
      continue;
    }
    // Only single-byte characters get here, so c is the whole character.
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // The remaining control characters, including NUL and DEL, have no short escape and are
        // written in hexadecimal.
        if (c < 0x20 || c == 0x7F) {
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string queryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // This is the least size needed; each escaped byte takes three characters, so the string may
  // still grow.
  out.reserve(s.size());
  for (char ch : s) {
    // Without the unsigned byte, c >> 4 could be negative for non-ASCII text and index outside the
    // digits. Such text is escaped byte by byte: c3 a9 becomes %C3%A9.
    unsigned char c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// Counts bytes, not characters, so the cut can fall inside a multi-byte character. A limit beyond
// the end returns the whole text.
std::string cutBytes(std::string_view s, size_t n) {
  return std::string(s.substr(0, n));
}

}  // namespace corb
