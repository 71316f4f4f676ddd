// qm-netns COMMAND [ARGS...]: runs COMMAND in a private network (a fresh user
// and network namespace with only the loopback device, up). Exits 77 with a
// message when this machine does not let an unprivileged user create the
// namespaces, 2 on other failures; never runs COMMAND on the host's network.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/testing/netns.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qm-netns COMMAND [ARGS...]\n");
    return 2;
  }
  std::string error;
  switch (plat::testing::EnterPrivateNetwork(&error)) {
    case plat::testing::NetnsOutcome::kEntered:
      break;
    case plat::testing::NetnsOutcome::kUnprivileged:
      std::fprintf(stderr, "qm-netns: no private network on this machine (%s); not run\n", error.c_str());
      return plat::testing::kNetnsUnprivilegedExit;
    case plat::testing::NetnsOutcome::kFailed:
      std::fprintf(stderr, "qm-netns: %s\n", error.c_str());
      return 2;
  }
  ::execvp(argv[1], argv + 1);
  std::fprintf(stderr, "qm-netns: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
