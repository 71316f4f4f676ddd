// The device console of this host: `devcon restart "@<PnP instance ID>"`
// asks the simulated driver (QM_DEVICE_DIR) to restart that device, as the
// Windows tool of that name restarts a device. Exit codes: 0 restarted,
// 1 failed or no such device, 2 usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/sim_control.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "restart") != 0 || argv[2][0] != '@') {
    std::fprintf(stderr, "usage: devcon restart \"@<instance ID>\"\n");
    return 2;
  }
  const std::string id = argv[2] + 1;
  std::string reply;
  // A restart that never ends stays until its starter is gone.
  if (plat::SimControl("restart-hang " + id, &reply) && reply == "ok 1") {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) return 1;
    for (;;) ::pause();
  }
  if (!plat::SimControl("restart-instance " + id, &reply) || reply.rfind("ok ", 0) != 0) {
    std::printf("%s: Restart failed\n", id.c_str());
    return 1;
  }
  const int n = std::atoi(reply.c_str() + 3);
  if (n == 0) {
    std::printf("No matching devices found.\n");
    return 1;
  }
  std::printf("%s: Restarted\n%d device(s) restarted.\n", id.c_str(), n);
  return 0;
}
