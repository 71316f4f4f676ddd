#include "platform/random.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sys/random.h>

namespace plat {
namespace {
std::atomic<RandomHook> g_hook{nullptr};
}  // namespace

std::uint32_t CryptoRandom32() {
  std::uint32_t value = 0;
  if (RandomHook hook = g_hook.load(std::memory_order_acquire); hook && hook(&value)) return value;
  std::size_t have = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  while (have < sizeof value) {
    ssize_t n = ::getrandom(bytes + have, sizeof value - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The kernel's source does not fail once it is seeded; a host without
      // it cannot run the tests that need randomness.
      std::abort();
    }
    have += static_cast<std::size_t>(n);
  }
  return value;
}

void SetRandomHook(RandomHook hook) { g_hook.store(hook, std::memory_order_release); }

}  // namespace plat
