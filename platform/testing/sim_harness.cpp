#include "platform/testing/sim_harness.h"

#include "platform/sim_control.h"
#include "platform/system.h"
#include "platform/wire.h"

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
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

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
constexpr int kReadyMs = 60000;
constexpr int kStopMs = 30000;

bool PoolWanted() {
  const char* env = std::getenv("QM_SIM_POOL");
  return !(env && std::strcmp(env, "0") == 0);
}

// The environment a driver process starts with, as it would read it: every
// variable but QM_DEVICE_DIR, which the harness sets for the test process
// once the driver is ready. A process keeps what it read at its start (the
// platform reads some variables once), so it serves only this environment.
std::string DriverEnvironment() {
  std::vector<std::string> vars;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "QM_DEVICE_DIR=", 14) != 0) vars.emplace_back(*e);
  std::sort(vars.begin(), vars.end());
  std::string all;
  for (const std::string& v : vars) all += v + '\n';
  return all;
}

// A pool process parked between two drivers: its pool socket, the folder its
// drivers ran in and the environment it started with.
struct ParkedDriver {
  pid_t pid;
  int fd;
  std::string root;
  std::string env;
};

std::mutex g_parkedMu;
// Never destroyed: a harness that is itself a static may park at exit.
std::vector<ParkedDriver>& Parked() {
  static auto* parked = new std::vector<ParkedDriver>;
  return *parked;
}

// Ends a pool process: the end of its socket stops its driver and the
// process; SIGKILL when it does not go.
void EndPoolProcess(pid_t pid, int fd) {
  if (fd >= 0) ::close(fd);
  if (pid <= 0) return;
  int status = 0;
  for (int i = 0; i < kStopPolls; ++i) {
    if (::waitpid(pid, &status, WNOHANG) != 0) return;
    RealPause(kReadyPollUs);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

// At the test program's end the parked processes end with it (their socket's
// end would end them too; this waits, so that what they print is the
// program's).
void EndParked() {
  std::vector<ParkedDriver> all;
  {
    std::lock_guard<std::mutex> lock(g_parkedMu);
    all.swap(Parked());
  }
  for (const ParkedDriver& p : all) EndPoolProcess(p.pid, p.fd);
}

void Park(ParkedDriver p) {
  static const bool registered = [] { return std::atexit(EndParked) == 0; }();
  (void)registered;
  std::lock_guard<std::mutex> lock(g_parkedMu);
  Parked().push_back(std::move(p));
}

// Starts `exe --pool 3` with its end of a new socket pair as descriptor 3;
// its pid and the harness's end in *fd, or -1 with *error.
pid_t SpawnPoolProcess(const char* exe, int* fd, std::string* error) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    *error = std::string("socketpair failed: ") + std::strerror(errno);
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(sv[0]);
    ::close(sv[1]);
    *error = std::string("fork failed: ") + std::strerror(errno);
    return -1;
  }
  if (pid == 0) {
    // Kept across the exec: dup2 leaves the copy open, and one already at 3 is let open.
    if (sv[1] == 3) ::fcntl(3, F_SETFD, 0);
    else if (::dup2(sv[1], 3) < 0) ::_exit(127);
    char pool[] = "--pool";
    char three[] = "3";
    char* argv[] = {const_cast<char*>(exe), pool, three, nullptr};
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::close(sv[1]);
  *fd = sv[0];
  return pid;
}

bool SendLine(int fd, const std::string& line) { return wire::WriteAll(fd, line.data(), line.size()); }

// One reply line of a pool process within `ms`, without its line end; false
// when the process ended or went quiet.
bool ReadReply(int fd, int ms, std::string* reply) {
  reply->clear();
  const std::int64_t until = plat::MonotonicNanoseconds() / 1000000 + ms;
  for (;;) {
    const std::int64_t left = until - plat::MonotonicNanoseconds() / 1000000;
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char c = 0;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    if (reply->size() > 64 * 1024) return false;
    reply->push_back(c);
  }
}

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
  return MakeFolders();
}

bool SimHarness::MakeFolders() {
  std::error_code ec;
  fs::create_directory(root_ + "/dev", ec);
  fs::create_directory(root_ + "/state", ec);
  if (ec) {
    error_ = "cannot create dev/ or state/: " + ec.message();
    return false;
  }
  return true;
}

bool SimHarness::AdoptParked() {
  if (!PoolWanted()) return false;
  std::lock_guard<std::mutex> lock(g_parkedMu);
  std::vector<ParkedDriver>& parked = Parked();
  while (!parked.empty()) {
    ParkedDriver p = std::move(parked.back());
    parked.pop_back();
    int status = 0;
    // Its folder made again under the same name (the registry and Windows
    // folders of its environment); a process that ended is let go.
    if (::waitpid(p.pid, &status, WNOHANG) != 0 || ::mkdir(p.root.c_str(), 0700) != 0) {
      EndPoolProcess(p.pid, p.fd);
      continue;
    }
    root_ = p.root;
    pid_ = p.pid;
    poolFd_ = p.fd;
    poolEnv_ = std::move(p.env);
    if (MakeFolders()) return true;
    EndProcess();
    std::error_code ec;
    fs::remove_all(root_, ec);
    root_.clear();
    return false;
  }
  return false;
}

bool SimHarness::StartWithBench(const std::string& benchText, bool trace) {
  Stop();
  if (!AdoptParked() && !MakeRoot()) return false;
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
  if (!AdoptParked() && !MakeRoot()) return false;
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
  // A pool process: the one parked or adopted, or a new one; the bench's
  // fields go on one line, so a path with a tab or line end takes a process
  // of its own.
  const std::string env = DriverEnvironment();
  const bool lineSafe = (benchPath_ + dev + state + tracePath).find_first_of("\t\n") == std::string::npos;
  if (poolFd_ >= 0 && (env != poolEnv_ || !lineSafe)) EndProcess();
  // A process kept from before may have ended meanwhile: then a new one.
  for (bool kept = poolFd_ >= 0; PoolWanted() && lineSafe; kept = false) {
    if (poolFd_ < 0) {
      int fd = -1;
      const pid_t pid = SpawnPoolProcess(exe, &fd, &error_);
      if (pid < 0) return false;
      pid_ = pid;
      poolFd_ = fd;
      poolEnv_ = env;
    }
    const PoolStart started = StartInPool();
    if (started != PoolStart::kLost || !kept) return started == PoolStart::kReady;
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
      running_ = true;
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
  StopDriver();
  error_ = "simulated driver never became ready";
  return false;
}

SimHarness::PoolStart SimHarness::StartInPool() {
  const std::string tracePath = TracePath();
  std::string reply;
  if (!SendLine(poolFd_, "start\t" + benchPath_ + "\t" + DeviceDir() + "\t" + StateDir() + "\t" + tracePath + "\n") ||
      !ReadReply(poolFd_, kReadyMs, &reply)) {
    EndProcess();
    error_ = "simulated driver exited before it was ready";
    return PoolStart::kLost;
  }
  if (reply != "ok") {
    // The driver ended before it was ready; its process stays for the next bench.
    error_ = "simulated driver exited before it was ready: " + (reply.rfind("error ", 0) == 0 ? reply.substr(6) : reply);
    return PoolStart::kRefused;
  }
  running_ = true;
  ::setenv("QM_DEVICE_DIR", DeviceDir().c_str(), 1);
  error_.clear();
  return PoolStart::kReady;
}

void SimHarness::EndProcess() {
  EndPoolProcess(pid_, poolFd_);
  pid_ = -1;
  poolFd_ = -1;
  poolEnv_.clear();
  running_ = false;
}

void SimHarness::StopDriver() {
  CloseControl();
  if (poolFd_ >= 0) {
    std::string reply;
    if (running_ && (!SendLine(poolFd_, "stop\n") || !ReadReply(poolFd_, kStopMs, &reply) || reply != "ok"))
      EndProcess();
    running_ = false;
    return;
  }
  running_ = false;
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
  StopDriver();
  return Launch();
}

void SimHarness::Stop() {
  StopDriver();
  if (!root_.empty()) {
    std::error_code ec;
    fs::remove_all(root_, ec);
    if (poolFd_ >= 0) Park({pid_, poolFd_, root_, poolEnv_});
    root_.clear();
  } else if (poolFd_ >= 0) {
    EndProcess();
  }
  pid_ = -1;
  poolFd_ = -1;
  poolEnv_.clear();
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

std::string ExpandTraceLine(std::string_view line) {
  if (line.find('*') == std::string_view::npos) return std::string(line);
  std::string out;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t star = line.find('*', at);
    if (star == std::string_view::npos) {
      out += line.substr(at);
      break;
    }
    out += line.substr(at, star - at);
    std::size_t end = star + 1;
    std::size_t zeros = 0;
    // A count is at most the largest buffer's size; digits past that are text.
    while (end < line.size() && line[end] >= '0' && line[end] <= '9' && zeros < (1u << 20))
      zeros = zeros * 10 + static_cast<std::size_t>(line[end++] - '0');
    if (end == star + 1) out += '*';
    else out.append(2 * zeros, '0');
    at = end;
  }
  return out;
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
    if (nl > start) traceLines_.push_back(ExpandTraceLine(std::string_view(chunk).substr(start, nl - start)));
    start = nl + 1;
  }
  traceRead_ += start;
  return traceLines_;
}

}  // namespace plat::testing
