#include "platform/host.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace plat {
namespace {

std::mutex g_moduleMutex;
std::string g_moduleOverride;
bool g_hasModuleOverride = false;

bool ReadFileText(const char* path, std::string& text) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[64];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  text.assign(buf, static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return true;
}

}  // namespace

bool GetModuleFileName(std::string& path) {
  {
    std::lock_guard<std::mutex> lock(g_moduleMutex);
    if (g_hasModuleOverride) {
      path = g_moduleOverride;
      return true;
    }
  }
  std::vector<char> buf(512);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buf.size()) {
      path.assign(buf.data(), static_cast<std::size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

bool GetCurrentDirectory(std::string& folder) {
  std::vector<char> buf(512);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      folder = buf.data();
      return true;
    }
    if (errno != ERANGE) return false;
    buf.resize(buf.size() * 2);
  }
}

bool SetCurrentDirectory(const std::string& folder) { return ::chdir(folder.c_str()) == 0; }

void GetNativeSystemInfo(SystemInfo* info) {
  if (!info) return;
  *info = SystemInfo{};
  struct utsname u;
  std::uint16_t arch = kProcessorArchitectureUnknown;
  if (::uname(&u) == 0) {
    if (std::strcmp(u.machine, "x86_64") == 0) arch = kProcessorArchitectureAmd64;
    else if (std::strcmp(u.machine, "aarch64") == 0 || std::strcmp(u.machine, "arm64") == 0)
      arch = kProcessorArchitectureArm64;
    else if (std::strncmp(u.machine, "arm", 3) == 0) arch = kProcessorArchitectureArm;
    else if (u.machine[0] == 'i' && std::strstr(u.machine, "86")) arch = kProcessorArchitectureIntel;
  }
  info->wProcessorArchitecture = arch;
  long page = ::sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? static_cast<std::uint32_t>(page) : 4096;
  info->lpMinimumApplicationAddress = 0x10000;
  info->lpMaximumApplicationAddress = 0x00007FFFFFFEFFFFull;
  long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = cpus > 0 ? static_cast<std::uint32_t>(cpus) : 1;
  info->dwActiveProcessorMask =
      info->dwNumberOfProcessors >= 64 ? ~0ull : ((1ull << info->dwNumberOfProcessors) - 1);
  info->dwAllocationGranularity = 65536;
}

bool GetSystemPowerStatus(SystemPowerStatus* status) {
  if (!status) return false;
  *status = SystemPowerStatus{1, 128, 255, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
  if (const char* env = std::getenv("QM_AC_POWER")) {
    if (std::strcmp(env, "offline") == 0) {
      status->ACLineStatus = 0;
      return true;
    }
    if (std::strcmp(env, "unknown") == 0) return false;
    if (std::strcmp(env, "online") == 0) return true;
  }
  // A host that reports a mains supply as offline runs on battery.
  if (DIR* dir = ::opendir("/sys/class/power_supply")) {
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::string base = std::string("/sys/class/power_supply/") + e->d_name;
      std::string type, online;
      if (ReadFileText((base + "/type").c_str(), type) && type == "Mains" &&
          ReadFileText((base + "/online").c_str(), online) && online == "0") {
        status->ACLineStatus = 0;
      }
    }
    ::closedir(dir);
  }
  return true;
}

// ---- console control events ---------------------------------------------------
namespace {

std::atomic<ConsoleCtrlHandler> g_ctrlHandler{nullptr};
int g_ctrlPipe[2] = {-1, -1};
std::once_flag g_ctrlOnce;
// Events written to the pipe so far (by the signal handler or by tests); the
// pipe keeps them in order, so "handled reached queued" means all were handled.
std::atomic<std::uint64_t> g_ctrlQueued{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "touched from a signal handler");

// What the watcher thread shares with the threads that wait for it. The
// watcher is detached and may still be running while the process exits, so
// this is made once and never destroyed: no exit-time destructor can pull it
// from under the thread.
struct CtrlDone {
  std::mutex mutex;
  std::condition_variable cv;
  std::uint64_t handled = 0;
};
CtrlDone& Done() {
  static CtrlDone* const done = new CtrlDone();
  return *done;
}

void OnSignal(int sig) {
  // Only a write on the pipe: everything else happens on the watcher thread.
  unsigned char type = 0;
  switch (sig) {
    case SIGINT: type = static_cast<unsigned char>(kCtrlCEvent); break;
    case SIGQUIT: type = static_cast<unsigned char>(kCtrlBreakEvent); break;
    case SIGHUP: type = static_cast<unsigned char>(kCtrlCloseEvent); break;
    default: type = static_cast<unsigned char>(kCtrlShutdownEvent); break;
  }
  int saved = errno;
  g_ctrlQueued.fetch_add(1);
  ssize_t ignored = ::write(g_ctrlPipe[1], &type, 1);
  (void)ignored;
  errno = saved;
}

void CtrlWatcher(CtrlDone* done) {
  for (;;) {
    unsigned char type;
    ssize_t n = ::read(g_ctrlPipe[0], &type, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    int handled = 0;
    if (ConsoleCtrlHandler h = g_ctrlHandler.load()) handled = h(type);
    if (!handled) {
      // As without a handler: the event ends the process.
      std::_Exit(128 + (type == kCtrlCEvent ? SIGINT : SIGTERM));
    }
    // Notified under the lock: a waiter can only go on once the watcher is
    // done with the condition variable.
    std::lock_guard<std::mutex> lock(done->mutex);
    ++done->handled;
    done->cv.notify_all();
  }
}

bool StartWatcher() {
  bool ok = true;
  std::call_once(g_ctrlOnce, [&] {
    if (::pipe2(g_ctrlPipe, O_CLOEXEC) != 0) {
      ok = false;
      return;
    }
    std::thread(CtrlWatcher, &Done()).detach();
  });
  return ok && g_ctrlPipe[0] >= 0;
}

}  // namespace

bool SetConsoleCtrlHandler(ConsoleCtrlHandler handler, bool add) {
  const int signals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
  if (!add) {
    g_ctrlHandler.store(nullptr);
    for (int sig : signals) std::signal(sig, SIG_DFL);
    return true;
  }
  if (!handler || !StartWatcher()) return false;
  g_ctrlHandler.store(handler);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : signals)
    if (::sigaction(sig, &sa, nullptr) != 0) return false;
  return true;
}

void ClearScreen() {
  if (::isatty(STDOUT_FILENO) != 1) return;
  std::fflush(stdout);
  std::fputs("\x1b[2J\x1b[H", stdout);
  std::fflush(stdout);
}

int WaitForKey() {
  if (::isatty(STDIN_FILENO) != 1) return -1;
  std::fflush(stdout);
  return std::getchar();
}

namespace testing {
void SetModuleFileName(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_moduleMutex);
  g_moduleOverride = path;
  g_hasModuleOverride = true;
}
void ClearModuleFileName() {
  std::lock_guard<std::mutex> lock(g_moduleMutex);
  g_hasModuleOverride = false;
}
void RaiseConsoleCtrlEvent(std::uint32_t controlType) {
  if (!StartWatcher()) return;
  CtrlDone& done = Done();
  std::unique_lock<std::mutex> lock(done.mutex);
  unsigned char type = static_cast<unsigned char>(controlType);
  std::uint64_t queued = g_ctrlQueued.fetch_add(1) + 1;
  ssize_t ignored = ::write(g_ctrlPipe[1], &type, 1);
  (void)ignored;
  // Waits for this event and every one raised before it.
  done.cv.wait(lock, [&] { return done.handled >= queued; });
}
}  // namespace testing

}  // namespace plat
