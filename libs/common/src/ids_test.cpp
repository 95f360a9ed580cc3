/*
 * Checks the layout of both kinds of identifier, the time held in the first kind, and its order
 * and uniqueness under four threads. Plain string comparison is enough for the order, because the
 * texts have a fixed length and use lower-case hexadecimal digits.
 */
#include "corb/ids.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

namespace corb {
namespace {

TEST(Ids, VersionSevenLayout) {
  std::string id = ids::New();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_EQ(id[14], '7');
  // The first 48 bits are the current Unix time in milliseconds.
  uint64_t ms = std::stoull(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // The clock is read after the identifier was made, so the embedded time should not be later;
  // 5000 ms are allowed for a slow run.
  EXPECT_LE(ms, uint64_t(now));
  EXPECT_GT(ms + 5000, uint64_t(now));
}

TEST(Ids, StrictlyIncreasingWithinTheProcessAlsoAcrossThreads) {
  std::vector<std::vector<std::string>> made(4);
  std::vector<std::thread> threads;
  for (auto& list : made)
    threads.emplace_back([&list] {
      for (int i = 0; i < 5000; ++i) list.push_back(ids::New());
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : made) {
    // Order is checked within each thread's own list, since the lists say nothing about how the
    // threads interleaved. The set then shows that no two threads got the same identifier.
    for (size_t i = 1; i < list.size(); ++i) ASSERT_LT(list[i - 1], list[i]);
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), 20000u);
}

TEST(Ids, VersionFourFallback) {
  std::string id = ids::NewV4();
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

}  // namespace
}  // namespace corb
