#include "platform/filelock.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/textfile.h"

namespace plat {
namespace {

std::string FolderOf(const std::string& hostPath) {
  std::size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

// A temporary file names the file it stands in for: "." + name + ".qmtmp" and
// six characters of mkstemp, so that a later replacement of the same file can
// find the ones a killed process left.
constexpr std::string_view kTempMark = ".qmtmp";
constexpr std::size_t kTempUnique = 6;
// New temporary names drawn when a sweep took the one drawn before.
constexpr int kClaimAttempts = 8;
// Links followed in a chain, as the system follows them.
constexpr int kMaxLinkHops = 40;

std::string LastComponent(const std::string& hostPath) {
  std::size_t slash = hostPath.rfind('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

std::string TempPrefixOf(const std::string& hostPath) {
  return "." + LastComponent(hostPath) + std::string(kTempMark);
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

}  // namespace

std::string ReplacementTarget(std::string_view windowsPath) {
  const std::string given = ResolvePath(windowsPath);
  // A link is followed to the file it names, to the end of a chain of links,
  // whether that file exists yet or not: it is written in its own folder and
  // the links stay links. A chain that does not end (a loop, or longer than
  // the system follows) is left as it is: examining it fails, and nothing is
  // written.
  std::string path = given;
  for (int hop = 0;; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hop == kMaxLinkHops) return given;
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return given;
    const std::string named(target.data(), static_cast<std::size_t>(n));
    path = named[0] == '/' ? named : FolderOf(path) + "/" + named;
  }
  if (path == given) return given;
  // The file's folder as the system names it (the file itself may not be there).
  char* real = ::realpath(FolderOf(path).c_str(), nullptr);
  if (!real) return path;
  std::string folder(real);
  std::free(real);
  return (folder == "/" ? folder : folder + "/") + LastComponent(path);
}

FileLock::~FileLock() { Release(); }

bool FileLock::TryAcquire(std::string_view windowsPath) {
  Release();
  std::string path = ResolvePath(windowsPath);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  fd_ = fd;
  return true;
}

void FileLock::Release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

bool ReadWholeFile(std::string_view windowsPath, std::string& bytes, std::size_t limit) {
  bytes.clear();
  std::FILE* f = OpenFile(windowsPath, "rb");
  if (!f) return false;
  char buf[4096];
  bool ok = true;
  for (;;) {
    std::size_t n = std::fread(buf, 1, sizeof buf, f);
    if (n > 0) {
      if (bytes.size() + n > limit) {
        ok = false;
        break;
      }
      bytes.append(buf, n);
    }
    if (n < sizeof buf) {
      ok = !std::ferror(f);
      break;
    }
  }
  std::fclose(f);
  if (!ok) bytes.clear();
  return ok;
}

std::FILE* CreateTempFileBeside(std::string_view windowsPath, std::string& tempPath) {
  std::string path = ReplacementTarget(windowsPath);
  std::string tmpl = FolderOf(path) + "/" + TempPrefixOf(path) + "XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  // The writer holds the file's lock while it exists under this name: a
  // stale-file sweep of another process (two tool folders that reach one
  // file through a link) passes it by. A sweep that took a brand-new file
  // first removes it; another name is drawn then.
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    std::vector<char> drawn = name;
    fd = ::mkstemp(drawn.data());
    if (fd < 0) return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      name = drawn;
      break;
    }
    ::close(fd);
    fd = -1;
    if (attempt == kClaimAttempts) return nullptr;
  }
  ::fchmod(fd, 0644);
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    ::close(fd);
    ::unlink(name.data());
    return nullptr;
  }
  tempPath.assign(name.data());
  return f;
}

namespace {

// The injected "error" that lets the flush succeed and then ends the process
// at once, as a power cut right after the data reached the disk would.
constexpr int kKillAfterFlush = -1;

struct FlushFault {
  std::string pathPart;
  int error;
  int from = 1;  // the first failing flush of such a file, counted from 1
  int seen = 0;
};

// QM_FILE_FAIL, read once, then what the process injected.
std::vector<FlushFault>& FlushFaults() {
  static std::vector<FlushFault> faults = [] {
    std::vector<FlushFault> parsed;
    const char* env = std::getenv("QM_FILE_FAIL");
    std::string_view text = env ? env : "";
    while (!text.empty()) {
      const std::size_t comma = text.find(',');
      const std::string_view item = text.substr(0, comma);
      text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
      const std::size_t eq = item.rfind('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      const std::string value(item.substr(eq + 1));
      const std::size_t at = value.find('@');
      const std::string kind = value.substr(0, at);
      const int error = kind == "kill" ? kKillAfterFlush : std::atoi(kind.c_str());
      const int from = at == std::string::npos ? 1 : std::atoi(value.substr(at + 1).c_str());
      if ((error > 0 || error == kKillAfterFlush) && from > 0)
        parsed.push_back({std::string(item.substr(0, eq)), error, from, 0});
    }
    return parsed;
  }();
  return faults;
}

// The injected errno for the open file, or 0.
int InjectedFlushError(int fd) {
  std::vector<FlushFault>& faults = FlushFaults();
  if (faults.empty()) return 0;
  static std::mutex counting;
  const std::lock_guard<std::mutex> hold(counting);
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return 0;
  const std::string_view path(target, static_cast<std::size_t>(n));
  for (FlushFault& f : faults)
    if (path.find(f.pathPart) != std::string_view::npos && ++f.seen >= f.from) return f.error;
  return 0;
}

}  // namespace

namespace testing {
void InjectFlushFailure(const std::string& pathPart, int error) {
  if (pathPart.empty()) FlushFaults().clear();
  else FlushFaults().push_back({pathPart, error, 1, 0});
}
}  // namespace testing

bool FlushFileToDisk(std::FILE* file) {
  if (!file || std::fflush(file) != 0) return false;
  // A text-mode stream has its descriptor under the translation.
  const int fd = DescriptorOf(file);
  if (fd < 0) return false;
  if (const int injected = InjectedFlushError(fd)) {
    if (injected == kKillAfterFlush) {
      ::fsync(fd);
      ::kill(::getpid(), SIGKILL);
    }
    errno = injected;
    return false;
  }
  return ::fsync(fd) == 0;
}

bool WriteNewFile(std::string_view windowsFolder, std::string_view name, std::string_view bytes) {
  const std::string folder = windowsFolder.empty() ? std::string(".") : ResolvePath(windowsFolder);
  const std::string path = folder + "/" + std::string(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = error;
    return false;
  }
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = FlushFileToDisk(f) && ok;
  int error = errno;
  ok = std::fclose(f) == 0 && ok;
  if (ok) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = dir >= 0 && ::fsync(dir) == 0;
    error = errno;
    if (dir >= 0) ::close(dir);
  }
  if (!ok) {
    ::unlink(path.c_str());
    errno = error;
  }
  return ok;
}

bool ReplaceWithTemp(const std::string& tempPath, std::string_view windowsPath) {
  std::string path = ReplacementTarget(windowsPath);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if ((st.st_mode & 0222) == 0) {
      errno = EACCES;
      return false;
    }
    ::chmod(tempPath.c_str(), st.st_mode & 07777);
  }
  return ::rename(tempPath.c_str(), path.c_str()) == 0;
}

FilePlace ExamineFilePlace(std::string_view windowsPath, std::size_t* size) {
  if (size) *size = 0;
  const std::string path = ReplacementTarget(windowsPath);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? FilePlace::kAbsent : FilePlace::kNotReplaceable;
  // As ReplaceWithTemp: a file marked read-only is not replaced.
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0) return FilePlace::kNotReplaceable;
  // Another name of the same file would keep the old content after the
  // replacement.
  if (st.st_nlink > 1) return FilePlace::kSharedByLinks;
  if (size) *size = static_cast<std::size_t>(st.st_size);
  return FilePlace::kReplaceable;
}

TempFileHold::~TempFileHold() { Release(); }

bool TempFileHold::Take(std::FILE* stream) {
  Release();
  const int fd = stream ? DescriptorOf(stream) : -1;
  // The copy shares the open file, and with it the lock.
  fd_ = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return fd_ >= 0;
}

void TempFileHold::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RemoveTempFile(const std::string& tempPath) { return ::unlink(tempPath.c_str()) == 0; }

int RemoveStaleTempFilesOf(std::string_view windowsPath) {
  const std::string path = ReplacementTarget(windowsPath);
  const std::string prefix = TempPrefixOf(path);
  const std::string folder = FolderOf(path);
  int removed = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name.size() == prefix.size() + kTempUnique && SameIgnoringCase(name.substr(0, prefix.size()), prefix))
      stale.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) {
    // Only a file no living writer holds: a killed process's lock went with
    // it. The name is removed while its lock is held here, and only while it
    // still names the file that was locked.
    const std::string full = folder + "/" + name;
    const int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held, named;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(full.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino && ::unlink(full.c_str()) == 0)
      ++removed;
    ::close(fd);
  }
  return removed;
}

bool FlushFolderOf(std::string_view windowsPath) {
  std::string folder = FolderOf(ReplacementTarget(windowsPath));
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

std::string ExistingFileName(std::string_view windowsPath) {
  std::string path = ResolvePath(windowsPath);
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace plat
