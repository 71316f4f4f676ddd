// A private network for the tests and tools that use real sockets: a fresh
// user namespace (the caller becomes root in it) and a fresh network
// namespace with only the loopback device, brought up. Fixed ports meet no
// other test, privileged ports bind, and no datagram leaves the machine.
//
// The calling process must still be single-threaded (a user namespace cannot
// be entered otherwise). Everything started afterwards inherits both.
#pragma once

#include <string>

namespace plat::testing {

enum class NetnsOutcome {
  kEntered,
  kUnprivileged,  // this machine does not let an unprivileged user create the namespaces
  kFailed,        // anything else (reason in `error`)
};

NetnsOutcome EnterPrivateNetwork(std::string* error);

// The exit code of qm-netns when the namespaces cannot be created for lack of
// privilege; CTest reports a test that exits with it as skipped.
inline constexpr int kNetnsUnprivilegedExit = 77;

}  // namespace plat::testing
