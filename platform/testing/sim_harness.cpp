#include "platform/testing/sim_harness.h"

#include "platform/sim_control.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace plat::testing {
namespace {

namespace fs = std::filesystem;

// The harness is the one place allowed to wait in real time: the child needs
// real time to start. Each wait is for a condition (the ready file, the
// child's end), polled in short steps; the bounds are far beyond what a
// loaded machine needs, so only a driver that is truly stuck reaches them.
void RealPause(long microseconds) {
  timespec ts{microseconds / 1000000, (microseconds % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

constexpr int kReadyPolls = 15000;     // x 4 ms = 60 s
constexpr long kReadyPollUs = 4000;
constexpr int kStopPolls = 7500;       // x 4 ms = 30 s before SIGKILL

}  // namespace

std::string ScratchBase() {
  if (const char* env = std::getenv("QM_SCRATCH_DIR"); env && *env) return env;
  struct statvfs fs{};
  constexpr unsigned long long kRoom = 1ull << 30;
  if (::access("/dev/shm", W_OK | X_OK) == 0 && ::statvfs("/dev/shm", &fs) == 0 &&
      static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize >= kRoom)
    return "/dev/shm";
  return "/tmp";
}

SimHarness::~SimHarness() { Stop(); }

bool SimHarness::MakeRoot() {
  if (!root_.empty()) return true;
  // Socket paths must fit sun_path (108 bytes): a short root.
  std::string tmpl = ScratchBase() + "/qm-sim-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    error_ = std::string("cannot create temporary folder: ") + std::strerror(errno);
    return false;
  }
  root_ = tmpl;
  std::error_code ec;
  fs::create_directory(root_ + "/dev", ec);
  fs::create_directory(root_ + "/state", ec);
  if (ec) {
    error_ = "cannot create dev/ or state/: " + ec.message();
    return false;
  }
  return true;
}

bool SimHarness::StartWithBench(const std::string& benchText, bool trace) {
  Stop();
  if (!MakeRoot()) return false;
  benchPath_ = root_ + "/bench.ini";
  std::ofstream out(benchPath_, std::ios::binary);
  out << benchText;
  out.close();
  if (!out) {
    error_ = "cannot write the bench file";
    return false;
  }
  trace_ = trace;
  return Launch();
}

bool SimHarness::StartWithBenchFile(const std::string& benchPath, bool trace) {
  Stop();
  if (!MakeRoot()) return false;
  benchPath_ = benchPath;
  trace_ = trace;
  return Launch();
}

bool SimHarness::Launch() {
  // A driver started again writes a trace of its own.
  traceLines_.clear();
  traceRead_ = traceFile_ = 0;
  const char* exe = std::getenv("QM_SIMDRV_PATH");
  if (!exe || !*exe) {
    error_ = "QM_SIMDRV_PATH is not set";
    return false;
  }
  if (::access(exe, X_OK) != 0) {
    error_ = std::string("simulated driver not executable: ") + exe;
    return false;
  }
  std::string dev = DeviceDir();
  std::string state = StateDir();
  std::error_code ec;
  fs::remove(dev + "/.ready", ec);
  std::string tracePath = TracePath();
  // The host beside the driver: its registry (shared with the driver, which
  // publishes its adapters' keys there), its Windows folder with an empty INF
  // folder, and the device console's restart program on PATH. Restart keeps them.
  fs::create_directories(RegistryDir(), ec);
  fs::create_directories(WindowsDir() + "/INF", ec);
  ::setenv("QM_REGISTRY_DIR", RegistryDir().c_str(), 1);
  ::setenv("QM_WINDOWS_DIR", WindowsDir().c_str(), 1);
  // The device console: QM_DEVCON_DIR, else tools/devcon of the driver's build.
  std::string devcon;
  if (const char* d = std::getenv("QM_DEVCON_DIR"); d && *d) devcon = d;
  else devcon = fs::path(exe).parent_path().parent_path().string() + "/tools/devcon";
  {
    const char* path = std::getenv("PATH");
    std::string current = path ? path : "";
    if (current.rfind(devcon + ":", 0) != 0) ::setenv("PATH", (devcon + ":" + current).c_str(), 1);
  }
  std::vector<std::string> args = {exe, "--bench", benchPath_, "--dir", dev, "--state", state};
  if (trace_) {
    args.push_back("--trace");
    args.push_back(tracePath);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) {
    error_ = std::string("fork failed: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  pid_ = pid;
  for (int i = 0; i < kReadyPolls; ++i) {
    struct stat st{};
    if (::stat((dev + "/.ready").c_str(), &st) == 0) {
      ::setenv("QM_DEVICE_DIR", dev.c_str(), 1);
      error_.clear();
      return true;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "simulated driver exited before it was ready (status " + std::to_string(status) + ")";
      return false;
    }
    RealPause(kReadyPollUs);
  }
  KillChild();
  error_ = "simulated driver never became ready";
  return false;
}

void SimHarness::KillChild() {
  CloseControl();
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < kStopPolls; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    RealPause(kReadyPollUs);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool SimHarness::Restart() {
  if (root_.empty() || benchPath_.empty()) {
    error_ = "Restart before Start";
    return false;
  }
  KillChild();
  return Launch();
}

void SimHarness::Stop() {
  KillChild();
  if (!root_.empty()) {
    std::error_code ec;
    fs::remove_all(root_, ec);
    root_.clear();
  }
  benchPath_.clear();
}

void SimHarness::CloseControl() const {
  std::lock_guard<std::mutex> lock(controlMu_);
  if (controlFd_ >= 0) ::close(controlFd_);
  controlFd_ = -1;
}

std::string SimHarness::Control(const std::string& command) const {
  if (root_.empty()) return "error: no control socket";
  std::lock_guard<std::mutex> lock(controlMu_);
  const std::string line = command + "\n";
  // A connection the driver closed (a restart) fails its send at once: the
  // command then goes out once more on a new connection. A connection that
  // breaks after the command went out is not retried (it may have acted).
  bool sent = false;
  for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
    if (controlFd_ < 0) {
      const std::string path = DeviceDir() + "/.control";
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (path.size() >= sizeof addr.sun_path) return "error: cannot reach the control socket";
      std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      controlFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (controlFd_ < 0) return "error: cannot reach the control socket";
      if (::connect(controlFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(controlFd_);
        controlFd_ = -1;
        return "error: cannot reach the control socket";
      }
    }
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::send(controlFd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    sent = done == line.size();
    if (!sent) {
      ::close(controlFd_);
      controlFd_ = -1;
      if (done > 0) break;  // part of the line went out
    }
  }
  if (!sent) return "error: cannot reach the control socket";
  // One reply line; the driver answers every command with exactly one.
  std::string in;
  constexpr std::size_t kMaxReply = 1 << 20;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(controlFd_, buf, sizeof buf, MSG_PEEK);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const void* nl = std::memchr(buf, '\n', static_cast<std::size_t>(n));
    const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - buf) + 1
                                : static_cast<std::size_t>(n);
    const ssize_t got = ::recv(controlFd_, buf, take, 0);
    if (got <= 0) break;
    in.append(buf, static_cast<std::size_t>(got));
    if (nl || in.size() > kMaxReply) break;
  }
  if (in.empty() || in.back() != '\n') {
    ::close(controlFd_);
    controlFd_ = -1;
    return "error: cannot reach the control socket";
  }
  in.pop_back();
  return in;
}

std::string SimHarness::Violations() const {
  if (!Running()) return "";
  std::string out;
  for (int i = 0;; ++i) {
    const std::string index = std::to_string(i);
    const std::string count = Control("get " + index + " violations");
    if (count.rfind("ok ", 0) != 0) break;  // past the last adapter
    if (count == "ok 0") continue;
    const std::string last = Control("get " + index + " violation_last");
    if (!out.empty()) out += "; ";
    out += "#" + index + ": " + count.substr(3) + " (last: " + (last.size() > 3 ? last.substr(3) : last) + ")";
  }
  return out;
}

std::vector<std::string> SimHarness::DeviceNames() const {
  std::vector<std::string> names;
  std::error_code ec;
  if (root_.empty()) return names;
  for (const auto& entry : fs::directory_iterator(DeviceDir(), ec)) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    if (entry.is_socket(ec)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<std::string>& SimHarness::TraceLines() const {
  if (!trace_ || root_.empty()) {
    traceLines_.clear();
    traceRead_ = traceFile_ = 0;
    return traceLines_;
  }
  struct stat st {};
  if (::stat(TracePath().c_str(), &st) != 0) st = {};
  const auto file = static_cast<std::uint64_t>(st.st_ino);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (file != traceFile_ || size < traceRead_) {
    traceLines_.clear();
    traceRead_ = 0;
    traceFile_ = file;
  }
  if (size == traceRead_) return traceLines_;
  std::ifstream in(TracePath(), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(traceRead_));
  std::string chunk(size - traceRead_, '\0');
  in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  chunk.resize(static_cast<std::size_t>(in.gcount()));
  // Only complete lines: a line still being written is read next time.
  std::size_t start = 0;
  for (std::size_t nl = chunk.find('\n'); nl != std::string::npos; nl = chunk.find('\n', start)) {
    if (nl > start) traceLines_.emplace_back(chunk, start, nl - start);
    start = nl + 1;
  }
  traceRead_ += start;
  return traceLines_;
}

}  // namespace plat::testing
