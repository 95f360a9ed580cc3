// Unicode-aware text rules: trimming white space and making slugs.
#include <glib.h>

#include "state.h"

namespace corb::sync {
namespace {

// Characters with the Unicode White_Space property.
bool isUnicodeSpace(gunichar c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes one character at s[i]; an invalid byte counts as one character that is not a letter.
gunichar decodeAt(std::string_view s, size_t i, size_t& length) {
  gunichar c = g_utf8_get_char_validated(s.data() + i, gssize(s.size() - i));
  if (c == gunichar(-1) || c == gunichar(-2)) {
    length = 1;
    return 0xFFFD;
  }
  length = size_t(g_utf8_next_char(s.data() + i) - (s.data() + i));
  return c;
}

}  // namespace

std::string trimUnicodeSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t n = 0;
    if (!isUnicodeSpace(decodeAt(text, begin, n))) break;
    begin += n;
  }
  size_t end = begin;  // end of the last character that is not white space
  for (size_t i = begin; i < text.size();) {
    size_t n = 0;
    if (!isUnicodeSpace(decodeAt(text, i, n))) end = i + n;
    i += n;
  }
  return std::string(text.substr(begin, end - begin));
}

// Upper-cases by Unicode rules, character by character; an invalid byte becomes U+FFFD.
std::string upperUnicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = 0;
    gunichar c = g_unichar_toupper(decodeAt(text, i, n));
    i += n;
    char buf[6];
    out.append(buf, size_t(g_unichar_to_utf8(c, buf)));
  }
  return out;
}

// Trims, lower-cases by Unicode rules, turns every run of characters other than a-z and 0-9
// into one "-", and drops "-" at both ends. Only ASCII letters and digits survive, so a
// character whose lower case is an ASCII letter (the Kelvin sign, for one) still counts.
std::string clientSlug(std::string_view text) {
  std::string trimmed = trimUnicodeSpace(text);
  std::string out;
  out.reserve(trimmed.size());
  bool pendingDash = false;
  for (size_t i = 0; i < trimmed.size();) {
    size_t n = 0;
    gunichar c = g_unichar_tolower(decodeAt(trimmed, i, n));
    i += n;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (pendingDash && !out.empty()) out += '-';
      pendingDash = false;
      out += char(c);
    } else {
      pendingDash = true;
    }
  }
  return out;
}

}  // namespace corb::sync
