/*
 * Checks that CryptoRandom32 takes its value from the installed hook, and from the system when the
 * hook declines or is removed.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

#include <set>

namespace {

std::uint32_t g_next = 0;
int g_answered = 0;

bool Counting(std::uint32_t* value) {
  *value = g_next++;
  ++g_answered;
  return true;
}
bool Declining(std::uint32_t*) { return false; }

TEST(CryptoRandom, HookAnswersEveryDrawAndTheSourceAnswersWithout) {
  g_next = 41;
  g_answered = 0;
  plat::SetRandomHook(&Counting);
  EXPECT_EQ(plat::CryptoRandom32(), 41u);
  EXPECT_EQ(plat::CryptoRandom32(), 42u);
  EXPECT_EQ(g_answered, 2);
  // A hook that declines leaves the draw to the operating system.
  plat::SetRandomHook(&Declining);
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 64; ++i) seen.insert(plat::CryptoRandom32());
  // Allows up to three repeats among 64 draws, while a stuck source would give one value.
  EXPECT_GT(seen.size(), 60u);
  plat::SetRandomHook(nullptr);
  EXPECT_NE(plat::CryptoRandom32() | plat::CryptoRandom32() | plat::CryptoRandom32(), 0u);
}

}  // namespace
