/*
 * Makes 36-character textual identifiers. New puts the wall-clock time in the leading bytes and
 * random bits behind it, so identifiers made in one process sort as text in the order they were
 * made. The threads share the last time value under a mutex. When getrandom gives nothing, New
 * hands over to NewV4, which draws from OpenSSL and aborts the process if that fails too.
 */
#include "corb/ids.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace corb::ids {
namespace {

std::mutex lastMu;
uint64_t last = 0;  // 48-bit milliseconds << 12 | 12-bit sub-millisecond fraction

bool randomBytes(unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

std::string format(const unsigned char b[16]) {
  char buf[37];
  std::snprintf(buf, sizeof buf,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return buf;
}

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "identifier maker: %s\n", what);
  std::abort();
}

}  // namespace

std::string NewV4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) fatal("no random source");
  // The upper four bits of byte 6 hold the version and the top two bits of byte 8 the variant, so
  // 122 random bits remain.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return format(b);
}

std::string New() {
  unsigned char b[16];
  if (!randomBytes(b + 8, 8)) return NewV4();

  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t ms = uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
  uint64_t fraction = (uint64_t(ts.tv_nsec) % 1000000) >> 8;  // 0..3906
  uint64_t value = (ms << 12) | fraction;
  {
    std::lock_guard lock(lastMu);
    // A repeated or backward clock reading takes the next free value. After a fraction of 0xFFF
    // the addition carries into the milliseconds, which keeps the order intact.
    if (value <= last) value = last + 1;
    last = value;
  }
  uint64_t msPart = value >> 12;
  uint64_t fracPart = value & 0xFFF;
  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(msPart >> (40 - 8 * i));
  // The fraction fills the 12 bits after the version: 3906 is 0xF42, giving the bytes 7f and 42.
  b[6] = static_cast<unsigned char>(0x70 | (fracPart >> 8));
  b[7] = static_cast<unsigned char>(fracPart & 0xFF);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return format(b);
}

}  // namespace corb::ids
