// qm-simdrv: the simulated adapter driver.
//
//   qm-simdrv --bench FILE --dir DEVDIR --state STATEDIR [--trace FILE]
//       runs the driver until SIGTERM or SIGINT (trace file also from
//       QM_SIM_TRACE)
//   qm-simdrv ctl [--dir DEVDIR] COMMAND ARGS...
//       sends one control command (see control.h) and prints the reply; exit
//       code 0 when it starts with "ok" (DEVDIR defaults to QM_DEVICE_DIR)
//   qm-simdrv --pool FD
//       one process runs the drivers of a test program one after the other,
//       told on the stream socket FD (test tooling: platform/testing/sim_harness.h):
//         "start\tBENCH\tDEVDIR\tSTATEDIR\tTRACE\n" (TRACE may be empty)
//             loads the bench and starts a driver as the program would;
//             answers "ok\n" once it is ready, else "error TEXT\n"
//         "stop\n"  ends that driver as SIGTERM ends the program (its
//             connections closed, its media flushed, its files removed);
//             answers "ok\n"
//       The end of FD (the test program gone) ends the driver and the process.
//       A driver of the pool is a new driver on fresh folders: nothing but the
//       process is kept, so a test saves the process's start and exit.
#include <pthread.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "simdrv/transport/bench.h"
#include "simdrv/transport/server.h"
#include "platform/wire.h"

namespace {

simdrv::Driver* g_driver = nullptr;
volatile std::sig_atomic_t g_quit = 0;

void OnSignal(int) {
  g_quit = 1;
  if (g_driver) g_driver->RequestStop();
}

void CatchStopSignals() {
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a pool waiting for its next command wakes up to end.
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int Usage() {
  std::fprintf(stderr,
               "usage: qm-simdrv --bench FILE --dir DEVDIR --state STATEDIR [--trace FILE]\n"
               "       qm-simdrv ctl [--dir DEVDIR] COMMAND ARGS...\n"
               "       qm-simdrv --pool FD\n");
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

// One command line of the pool's socket, without its line end; false at
// its end (or on a signal to end).
bool ReadCommand(int fd, std::string* line) {
  line->clear();
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR && !g_quit) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    if (line->size() > 64 * 1024) return false;
    line->push_back(c);
  }
}

bool Reply(int fd, const std::string& text) {
  const std::string line = text + "\n";
  return wire::WriteAll(fd, line.data(), line.size());
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

int RunPool(int fd) {
  CatchStopSignals();
  // The drivers' threads leave the stop signals to this thread, whose wait
  // for the next command they interrupt.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  std::string line;
  while (!g_quit && ReadCommand(fd, &line)) {
    const std::vector<std::string> f = SplitTabs(line);
    if (f.size() != 5 || f[0] != "start") {
      if (!Reply(fd, "error unknown command")) break;
      continue;
    }
    simdrv::Bench bench;
    std::string error;
    if (!simdrv::LoadBenchFile(f[1], &bench, &error)) {
      if (!Reply(fd, "error " + f[1] + ": " + error)) break;
      continue;
    }
    std::string trace = f[4];
    if (const char* env = std::getenv("QM_SIM_TRACE"); trace.empty() && env) trace = env;
    auto driver = std::make_unique<simdrv::Driver>();
    if (!driver->Init(bench, f[2], f[3], trace, &error)) {
      driver->RequestStop();
      driver->Run();  // removes what Init created
      if (!Reply(fd, "error " + error)) break;
      continue;
    }
    g_driver = driver.get();
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &stops, &old);
    std::thread serving([&driver] { driver->Run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    bool more = Reply(fd, "ok");
    // The next command can only be "stop"; the socket's end stops it too.
    if (more) more = ReadCommand(fd, &line) && line == "stop";
    driver->RequestStop();
    serving.join();
    g_driver = nullptr;
    driver.reset();
    if (!more || !Reply(fd, "ok")) break;
  }
  ::close(fd);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "ctl") == 0) return RunControl(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "--pool") == 0) return RunPool(std::atoi(argv[2]));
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
  CatchStopSignals();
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
