/*
 * Trims the text, drops one leading "v" and cuts from the first "-" or "+", then requires exactly
 * two dots in what is left and reads each part as decimal digits.
 */
#include "updater/version.h"

#include <limits>

#include "corb/strings.h"

namespace corb::updater {
namespace {

bool readComponent(std::string_view part, int64_t& out) {
  if (part.empty()) return false;
  int64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    int digit = c - '0';
    // Tested before multiplying, so that value * 10 + digit cannot overflow. For digit 8 the limit
    // is (max - 8) / 10 = 922337203685477579, so 9223372036854775808 is refused at its last digit.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

}  // namespace

Result<Version> ParseVersion(std::string_view text) {
  std::string core = trimSpace(text);
  if (!core.empty() && core.front() == 'v') core.erase(0, 1);
  if (size_t cut = core.find_first_of("-+"); cut != std::string::npos) core.resize(cut);
  auto bad = [&] { return Error(quote(core) + " is not a version like 1.4.0"); };

  int64_t parts[3];
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t dot = core.find('.', start);
    bool last = i == 2;
    if (last != (dot == std::string::npos)) return bad();  // not exactly three parts
    size_t end = last ? core.size() : dot;
    if (!readComponent(std::string_view(core).substr(start, end - start), parts[i])) return bad();
    start = end + 1;
  }
  return Version{parts[0], parts[1], parts[2]};
}

}  // namespace corb::updater
