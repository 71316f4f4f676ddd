/*
 * Starts child programs and tracks them through ProcessObject records whose addresses serve as
 * handles. ShellExecuteExW finds the program, splits its parameters, spawns it and enters the
 * record in g_live; the wait, exit-code and close functions accept only an address found in that
 * set. Poll is the non-blocking reap these three share, and it keeps the exit code in the record
 * because a child can be reaped just once. g_unreaped rises with each start and falls with each
 * reap, whether by Poll or by the thread that CloseProcessHandle leaves behind.
 */
#include "platform/process.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/device_io.h"
#include "platform/host.h"
#include "platform/system.h"
#include "platform/utf16.h"

extern char** environ;

namespace plat {
namespace {

constexpr std::uint32_t kStillActive = 259;

struct ProcessObject {
  static constexpr std::uint32_t kMagic = 0x50524F43;  // "PROC"
  std::uint32_t magic = kMagic;
  pid_t pid = -1;
  bool ended = false;
  std::uint32_t exitCode = kStillActive;
};

std::mutex g_mu;
std::set<ProcessObject*> g_live;
std::atomic<std::uint32_t> g_unreaped{0};
std::atomic<std::uint32_t> g_graceMs{0};
// A separate flag, because 0 is a valid grace period. SetProcessWaitGrace stores the value before
// the flag, so whoever sees the flag set also sees the value.
std::atomic<bool> g_graceSet{false};

std::uint32_t GraceMs() {
  if (g_graceSet.load()) return g_graceMs.load();
  if (const char* env = std::getenv("QM_PROCESS_GRACE_MS"); env && *env) return static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10));
  return 3000;
}

bool RealClock() { return !VirtualClock(); }

ProcessObject* AsProcess(HANDLE h) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto* p = static_cast<ProcessObject*>(h);
  // Only the address is compared with the set, so one that is not in it is turned down without
  // being dereferenced.
  return g_live.count(p) ? p : nullptr;
}

// Reaps the child when it has ended; true then.
bool Poll(ProcessObject* p) {
  if (p->ended) return true;
  int status = 0;
  pid_t r = ::waitpid(p->pid, &status, WNOHANG);
  if (r == p->pid) {
    p->ended = true;
    // A child killed by a signal has no exit status and is reported as 1.
    p->exitCode = WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status)) : 1u;
    g_unreaped.fetch_sub(1);
    return true;
  }
  if (r < 0 && errno == ECHILD) {  // reaped elsewhere
    p->ended = true;
    p->exitCode = 1;
    g_unreaped.fetch_sub(1);
    return true;
  }
  return false;
}

bool IsExecutable(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string FindProgram(const std::string& file, const std::string& directory) {
  std::vector<std::string> names{file};
  if (file.size() > 4) {
    std::string tail = file.substr(file.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == ".exe") names.push_back(file.substr(0, file.size() - 4));
  }
  if (file.find('/') != std::string::npos) {
    for (const std::string& n : names)
      if (IsExecutable(n)) return n;
    return {};
  }
  std::vector<std::string> folders;
  if (!directory.empty()) folders.push_back(directory);
  std::string cwd;
  if (GetCurrentDirectory(cwd)) folders.push_back(cwd);
  std::string exe;
  if (GetModuleFileName(exe)) {
    std::size_t slash = exe.rfind('/');
    if (slash != std::string::npos) folders.push_back(exe.substr(0, slash));
  }
  if (const char* path = std::getenv("PATH")) {
    std::string all = path;
    std::size_t start = 0;
    while (start <= all.size()) {
      std::size_t colon = all.find(':', start);
      if (colon == std::string::npos) colon = all.size();
      if (colon > start) folders.push_back(all.substr(start, colon - start));
      start = colon + 1;
    }
  }
  // Folder order wins over spelling: the full name and then the one without .exe are both tried in
  // a folder before the next folder is looked at.
  for (const std::string& folder : folders)
    for (const std::string& n : names)
      if (IsExecutable(folder + "/" + n)) return folder + "/" + n;
  return {};
}

// CommandLineToArgvW's rules for the parameter string.
std::vector<std::string> SplitParameters(const std::u16string& text) {
  std::vector<std::string> out;
  std::u16string cur;
  bool inArg = false, quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\\') {
      std::size_t n = 0;
      while (i < text.size() && text[i] == u'\\') {
        ++n;
        ++i;
      }
      // Before a quote, backslashes count in pairs: two and a quote give one backslash and switch
      // quoting, three and a quote give one backslash and a literal quote. i then rests on the
      // quote, which the loop's own ++i steps over.
      if (i < text.size() && text[i] == u'"') {
        cur.append(n / 2, u'\\');
        if (n % 2) cur += u'"';
        else quoted = !quoted;
      } else {
        cur.append(n, u'\\');
        // i already stands on the character after the run; stepping back lets the loop's ++i bring
        // it up for normal handling.
        --i;
      }
      inArg = true;
      continue;
    }
    if (c == u'"') {
      quoted = !quoted;
      // A quote marks an argument as begun even with nothing inside, so an empty pair of quotes
      // yields an empty argument instead of vanishing.
      inArg = true;
      continue;
    }
    if ((c == u' ' || c == u'\t') && !quoted) {
      if (inArg) out.push_back(Utf16ToUtf8(cur));
      cur.clear();
      inArg = false;
      continue;
    }
    cur += c;
    inArg = true;
  }
  if (inArg) out.push_back(Utf16ToUtf8(cur));
  return out;
}

}  // namespace

bool ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (!info || !info->lpFile) {
    SetLastError(winerr::kInvalidParameter);
    return false;
  }
  info->hProcess = nullptr;
  const std::string program = FindProgram(Utf16ToUtf8(info->lpFile),
                                          info->lpDirectory ? Utf16ToUtf8(info->lpDirectory) : std::string());
  if (program.empty()) {
    SetLastError(winerr::kFileNotFound);
    return false;
  }
  std::vector<std::string> args{program};
  if (info->lpParameters) {
    for (std::string& a : SplitParameters(info->lpParameters)) args.push_back(std::move(a));
  }
  // The pointers are taken only after args is complete, since growth of that vector may move the
  // strings and leave earlier pointers dangling.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (info->nShow == kSwHide) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    SetLastError(winerr::kFileNotFound);
    return false;
  }
  auto* p = new ProcessObject;
  p->pid = pid;
  g_unreaped.fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_live.insert(p);
  }
  if (info->fMask & kSeeMaskNoCloseProcess) info->hProcess = p;
  else detail::CloseProcessHandle(p);
  return true;
}

std::uint32_t WaitForSingleObject(HANDLE handle, std::uint32_t milliseconds) {
  ProcessObject* p = AsProcess(handle);
  if (!p) {
    SetLastError(winerr::kInvalidHandle);
    return kWaitFailed;
  }
  const bool real = RealClock();
  // On the virtual clock the real wait is capped: 5000 ms with a grace of 3000 blocks for about
  // 3000 real ms, then the time-out path moves the clock by the full 5000.
  const std::uint32_t realLimit = real ? milliseconds : std::min(milliseconds, GraceMs());
  const auto start = std::chrono::steady_clock::now();
  // A pidfd becomes readable when the child ends, so the wait blocks rather
  // than polls; hosts without it fall back to short polls.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, p->pid, 0));
  for (;;) {
    // Polling comes before the time test, so a time-out of 0 still detects a process that has
    // already ended.
    if (Poll(p)) {
      if (pidfd >= 0) ::close(pidfd);
      if (!real) {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        Sleep(static_cast<std::uint32_t>(std::min<long long>(spent.count(), milliseconds)));
      }
      return kWaitObject0;
    }
    auto spent = std::chrono::steady_clock::now() - start;
    if (milliseconds != kInfinite && spent >= std::chrono::milliseconds(realLimit)) break;
    const auto left = std::chrono::milliseconds(realLimit) -
                      std::chrono::duration_cast<std::chrono::milliseconds>(spent);
    // An infinite wait wakes each second to poll again; a finite one waits for what is left, but
    // at least 1 ms, so that a remainder rounded to 0 does not make the loop spin.
    const int slice = milliseconds == kInfinite ? 1000 : static_cast<int>(std::max<long long>(1, left.count()));
    if (pidfd >= 0) {
      pollfd pfd{pidfd, POLLIN, 0};
      ::poll(&pfd, 1, slice);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice, 5)));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  if (!real) Sleep(milliseconds);  // the whole time-out on the virtual clock
  return kWaitTimeout;
}

bool GetExitCodeProcess(HANDLE process, std::uint32_t* code) {
  ProcessObject* p = AsProcess(process);
  if (!p || !code) {
    SetLastError(winerr::kInvalidHandle);
    return false;
  }
  Poll(p);
  *code = p->exitCode;
  return true;
}

namespace detail {
bool CloseProcessHandle(HANDLE handle) {
  ProcessObject* p = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto* candidate = static_cast<ProcessObject*>(handle);
    if (!g_live.count(candidate)) return false;
    // Taking the record out of the set under the lock makes one caller its sole owner; another
    // caller closing the same handle finds nothing and gets false.
    g_live.erase(candidate);
    p = candidate;
  }
  if (!Poll(p)) {
    // Still running: a background thread reaps it when it ends.
    pid_t pid = p->pid;
    // The thread gets the pid by value, because the record is deleted below while the thread may
    // still be waiting.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      g_unreaped.fetch_sub(1);
    }).detach();
  }
  p->magic = 0;
  delete p;
  return true;
}
}  // namespace detail

namespace testing {
void SetProcessWaitGrace(std::uint32_t realMilliseconds) {
  g_graceMs.store(realMilliseconds);
  g_graceSet.store(true);
}
std::uint32_t UnreapedProcesses() { return g_unreaped.load(); }
}  // namespace testing

}  // namespace plat
