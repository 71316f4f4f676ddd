// qm-simdrv: the simulated adapter driver.
//
//   qm-simdrv --bench FILE --dir DEVDIR --state STATEDIR [--trace FILE]
//       runs the driver until SIGTERM or SIGINT (trace file also from
//       QM_SIM_TRACE)
//   qm-simdrv ctl [--dir DEVDIR] COMMAND ARGS...
//       sends one control command (see control.h) and prints the reply; exit
//       code 0 when it starts with "ok" (DEVDIR defaults to QM_DEVICE_DIR)
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "simdrv/transport/bench.h"
#include "simdrv/transport/server.h"

namespace {

simdrv::Driver* g_driver = nullptr;

void OnSignal(int) {
  if (g_driver) g_driver->RequestStop();
}

int Usage() {
  std::fprintf(stderr,
               "usage: qm-simdrv --bench FILE --dir DEVDIR --state STATEDIR [--trace FILE]\n"
               "       qm-simdrv ctl [--dir DEVDIR] COMMAND ARGS...\n");
  return 2;
}

int RunControl(int argc, char** argv) {
  std::string dir;
  int i = 2;
  if (i + 1 < argc && std::strcmp(argv[i], "--dir") == 0) {
    dir = argv[i + 1];
    i += 2;
  } else if (const char* env = std::getenv("QM_DEVICE_DIR")) {
    dir = env;
  }
  if (dir.empty() || i >= argc) return Usage();
  std::string line;
  for (; i < argc; ++i) {
    if (!line.empty()) line += ' ';
    line += argv[i];
  }
  line += '\n';
  std::string path = dir + "/.control";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "qm-simdrv ctl: path too long\n");
    return 1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "qm-simdrv ctl: cannot reach the driver at %s\n", path.c_str());
    return 1;
  }
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    std::fprintf(stderr, "qm-simdrv ctl: send failed\n");
    return 1;
  }
  std::string reply;
  char buf[4096];
  while (reply.find('\n') == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t nl = reply.find('\n');
  if (nl != std::string::npos) reply.resize(nl);
  std::printf("%s\n", reply.c_str());
  return reply == "ok" || reply.rfind("ok ", 0) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "ctl") == 0) return RunControl(argc, argv);
  std::string benchPath, dir, state, trace;
  if (const char* env = std::getenv("QM_SIM_TRACE")) trace = env;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    if (a == "--bench") benchPath = argv[++i];
    else if (a == "--dir") dir = argv[++i];
    else if (a == "--state") state = argv[++i];
    else if (a == "--trace") trace = argv[++i];
    else return Usage();
  }
  if (benchPath.empty() || dir.empty() || state.empty()) return Usage();
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::stat(state.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "qm-simdrv: %s and %s must be folders\n", dir.c_str(), state.c_str());
    return 2;
  }

  simdrv::Bench bench;
  std::string error;
  if (!simdrv::LoadBenchFile(benchPath, &bench, &error)) {
    std::fprintf(stderr, "qm-simdrv: %s: %s\n", benchPath.c_str(), error.c_str());
    return 1;
  }
  simdrv::Driver driver;
  g_driver = &driver;
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  if (!driver.Init(bench, dir, state, trace, &error)) {
    std::fprintf(stderr, "qm-simdrv: %s\n", error.c_str());
    driver.RequestStop();
    driver.Run();  // removes what Init created
    return 1;
  }
  driver.Run();
  g_driver = nullptr;
  return 0;
}
