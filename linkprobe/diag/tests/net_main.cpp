// The tests that use real sockets run in a private network: a fresh user and
// network namespace with only the loopback device, entered before any test
// (and before any thread) starts. Fixed ports meet no other test and no
// broadcast leaves the machine; the simulated driver the tests start inherits
// the namespace. Where the machine does not let an unprivileged user create
// it, every test is skipped with the reason; the host's network is never used.
#include <gtest/gtest.h>

#include "linkprobe/diag/tests/net_env.h"
#include "platform/testing/netns.h"

namespace nettest {
std::string g_unavailable;
}

int main(int argc, char** argv) {
  std::string error;
  switch (plat::testing::EnterPrivateNetwork(&error)) {
    case plat::testing::NetnsOutcome::kEntered:
      break;
    case plat::testing::NetnsOutcome::kUnprivileged:
      nettest::g_unavailable = "no private network for an unprivileged user on this machine (" + error + ")";
      break;
    case plat::testing::NetnsOutcome::kFailed:
      std::fprintf(stderr, "cannot set up the private network: %s\n", error.c_str());
      return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
