/*
 * Maps Windows-style paths onto a case-sensitive host and gives file access on top of that
 * mapping. A text-mode stream is built with fopencookie: a TextCookie holds the descriptor and the
 * read-ahead, and four callbacks translate line ends between stdio and the file. Since fileno has
 * no descriptor for such a stream, a table under a mutex keeps it from OpenFile until TextClose.
 * Whole-file replacement writes a temporary file beside the target first and swaps it in only once
 * its bytes are on disk.
 */
#include "platform/textfile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/filelock.h"

namespace plat {
namespace {

// As on Windows, a file that may grow no further (a file-size limit) fails the
// write that would grow it (EFBIG), and the program goes on to say so: the
// limit's signal never ends the process in the middle of a file.
[[maybe_unused]] const bool g_fileSizeLimitFailsWrites = [] {
  std::signal(SIGXFSZ, SIG_IGN);
  return true;
}();

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing and keeps its
  // spelling.
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `folder` whose name equals `name` without regard to case.
bool FindInFolder(const std::string& folder, const std::string& name, std::string& found) {
  // An empty folder stands for the first component of a relative path, which is looked up in the
  // current directory.
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  bool hit = false;
  while (dirent* e = ::readdir(dir)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      // If several entries differ only in case, the first one readdir gives wins, and that order
      // is not defined.
      found = e->d_name;
      hit = true;
      break;
    }
  }
  ::closedir(dir);
  return hit;
}

// ---- text-mode stream --------------------------------------------------------

struct TextCookie {
  int fd = -1;
  unsigned char raw[4096];
  std::size_t rawPos = 0;
  std::size_t rawLen = 0;
  // The byte read after a CR that turned out not to be LF; NextByte gives it out before anything
  // in raw.
  int pushedBack = -1;
  // Remembers a failed read, so TextRead can first return the bytes it has and report -1 on a
  // later call.
  bool error = false;

  // Next byte of the file, -1 at its end or on an error.
  int NextByte() {
    if (pushedBack >= 0) {
      int c = pushedBack;
      pushedBack = -1;
      return c;
    }
    if (rawPos == rawLen) {
      ssize_t n;
      do {
        n = ::read(fd, raw, sizeof raw);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        if (n < 0) error = true;
        return -1;
      }
      rawPos = 0;
      rawLen = static_cast<std::size_t>(n);
    }
    return raw[rawPos++];
  }
  // Bytes the descriptor has passed but stdio has not received. With rawLen 10, rawPos 4 and a
  // byte pushed back it is 7.
  std::size_t Buffered() const { return (rawLen - rawPos) + (pushedBack >= 0 ? 1 : 0); }
  void Discard() {
    rawPos = rawLen = 0;
    pushedBack = -1;
  }
};

ssize_t TextRead(void* c, char* buf, std::size_t size) {
  auto* t = static_cast<TextCookie*>(c);
  std::size_t out = 0;
  while (out < size) {
    int ch = t->NextByte();
    if (ch < 0) break;
    if (ch == '\r') {
      // Goes through NextByte because the LF may lie in the next block. A CR that ends the file
      // gets -1 here and passes unchanged.
      int next = t->NextByte();
      if (next == '\n') {
        buf[out++] = '\n';
        continue;
      }
      // The byte may itself be a CR that starts a pair: CR CR LF comes out as CR LF.
      if (next >= 0) t->pushedBack = next;
    }
    buf[out++] = static_cast<char>(ch);
  }
  if (out == 0 && t->error) return -1;
  return static_cast<ssize_t>(out);
}

// Loops because write may take only part of the data; on false, some of it may already be in the
// file.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string ToCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (char ch : text) {
    // Looks at the LF alone, so a CR LF already in the text becomes CR CR LF.
    if (ch == '\n') out.push_back('\r');
    out.push_back(ch);
  }
  return out;
}

ssize_t TextWrite(void* c, const char* buf, std::size_t size) {
  auto* t = static_cast<TextCookie*>(c);
  // Bytes read ahead belong to the position before this write.
  if (t->Buffered() > 0) {
    ::lseek(t->fd, -static_cast<off_t>(t->Buffered()), SEEK_CUR);
    t->Discard();
  }
  std::string converted = ToCrLf(std::string_view(buf, size));
  if (!WriteAll(t->fd, converted.data(), converted.size())) return 0;
  // stdio counts its own bytes, so the longer converted length must not be returned; 0 above is
  // how a cookie's write function reports an error.
  return static_cast<ssize_t>(size);
}

int TextSeek(void* c, off64_t* offset, int whence) {
  auto* t = static_cast<TextCookie*>(c);
  off64_t target = *offset;
  // The caller's position lies behind the descriptor's by the buffered bytes. With the descriptor
  // at 4096 and 96 buffered, an offset of 10 leads to 4010. Offsets count bytes on disk, CRs
  // included.
  if (whence == SEEK_CUR) target -= static_cast<off64_t>(t->Buffered());
  off64_t r = ::lseek64(t->fd, target, whence);
  if (r < 0) return -1;
  // Only after the seek has succeeded, so a failed one leaves the read-ahead usable.
  t->Discard();
  *offset = r;
  return 0;
}

// The descriptors under the open text-mode streams (stdio knows none).
std::mutex g_textStreamsLock;
std::unordered_map<std::FILE*, int>& TextStreams() {
  static std::unordered_map<std::FILE*, int> streams;
  return streams;
}

int TextClose(void* c) {
  auto* t = static_cast<TextCookie*>(c);
  {
    const std::lock_guard<std::mutex> hold(g_textStreamsLock);
    // The callback gets the cookie and not the FILE, so the entry is found by descriptor. It must
    // go before the close below: once closed, the number can be given to a file opened by another
    // thread.
    for (auto it = TextStreams().begin(); it != TextStreams().end(); ++it) {
      if (it->second == t->fd) {
        TextStreams().erase(it);
        break;
      }
    }
  }
  int r = ::close(t->fd);
  // The stream owns its cookie from fopencookie on; this is where that ends.
  delete t;
  return r;
}

struct ParsedMode {
  int flags = 0;
  bool binary = false;
  const char* stdioMode = "r";
};

// The first letter picks the access; '+' and 'b' count wherever they stand, and other letters,
// such as 't', are ignored.
bool ParseMode(const char* mode, ParsedMode& m) {
  if (!mode || !*mode) return false;
  bool plus = std::strchr(mode, '+') != nullptr;
  m.binary = std::strchr(mode, 'b') != nullptr;
  switch (mode[0]) {
    case 'r':
      m.flags = plus ? O_RDWR : O_RDONLY;
      m.stdioMode = plus ? "r+" : "r";
      break;
    case 'w':
      m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      m.stdioMode = plus ? "w+" : "w";
      break;
    case 'a':
      m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      m.stdioMode = plus ? "a+" : "a";
      break;
    default:
      return false;
  }
  m.flags |= O_CLOEXEC;
  return true;
}

}  // namespace

std::string WindowsPathOf(std::string_view hostPath) {
  std::string path(hostPath);
  for (char& ch : path)
    if (ch == '/') ch = '\\';
  return path;
}

std::string ResolvePath(std::string_view windowsPath) {
  std::string path(windowsPath);
  for (char& ch : path)
    if (ch == '\\') ch = '/';
  // An exact spelling wins over an entry that differs in case.
  if (path.empty() || Exists(path)) return path;

  // Rebuilt component by component, each looked up in the folder resolved so far. With only /data
  // on disk, /Data/New/a.cfg becomes /data/New/a.cfg.
  std::string resolved;
  std::size_t pos = 0;
  if (path[0] == '/') {
    resolved = "/";
    pos = 1;
  }
  bool folderExists = true;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (!part.empty()) {
      std::string candidate = resolved + part;
      if (folderExists && part != "." && part != ".." && !Exists(candidate)) {
        std::string found;
        if (FindInFolder(resolved, part, found)) {
          candidate = resolved + found;
        } else {
          // Nothing can exist below a missing folder, so the remaining components are taken as
          // given without a search.
          folderExists = false;
        }
      }
      resolved = candidate;
    }
    if (slash == std::string::npos) break;
    // Adds no second slash after an empty component, so a//b becomes a/b.
    if (!resolved.empty() && resolved.back() != '/') resolved.push_back('/');
    pos = slash + 1;
  }
  return resolved;
}

std::FILE* OpenFile(std::string_view windowsPath, const char* mode) {
  ParsedMode m;
  if (!ParseMode(mode, m)) {
    errno = EINVAL;
    return nullptr;
  }
  std::string path = ResolvePath(windowsPath);
  // A file without write permission is read-only on Windows too, for every
  // user: opening it for writing fails even where this host would let root.
  struct stat st {};
  if ((m.flags & (O_WRONLY | O_RDWR)) && ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0) {
    errno = EACCES;
    return nullptr;
  }
  int fd = ::open(path.c_str(), m.flags, 0666);
  if (fd < 0) return nullptr;
  if (m.binary) {
    std::FILE* f = ::fdopen(fd, m.stdioMode);
    if (!f) ::close(fd);
    return f;
  }
  auto* cookie = new TextCookie;
  cookie->fd = fd;
  cookie_io_functions_t io{TextRead, TextWrite, TextSeek, TextClose};
  // The descriptor does the appending; stdio is told only what it may do.
  const char* cookieMode = m.stdioMode[0] == 'a' ? (m.stdioMode[1] == '+' ? "r+" : "w") : m.stdioMode;
  // O_TRUNC has already emptied the file, so stdio needs to know only that it may read and write.
  if (cookieMode[0] == 'w' && cookieMode[1] == '+') cookieMode = "r+";
  std::FILE* f = ::fopencookie(cookie, cookieMode, io);
  if (!f) {
    ::close(fd);
    delete cookie;
    return nullptr;
  }
  const std::lock_guard<std::mutex> hold(g_textStreamsLock);
  TextStreams()[f] = fd;
  return f;
}

int DescriptorOf(std::FILE* file) {
  if (!file) return -1;
  const int fd = ::fileno(file);
  // Binary streams end here; a text-mode stream gives -1 and is looked up in the table.
  if (fd >= 0) return fd;
  const std::lock_guard<std::mutex> hold(g_textStreamsLock);
  const auto it = TextStreams().find(file);
  return it == TextStreams().end() ? -1 : it->second;
}

std::vector<std::string> FilesBeginningWith(std::string_view windowsFolder, std::string_view prefix,
                                            std::size_t limit) {
  std::vector<std::string> names;
  std::string folder = windowsFolder.empty() ? std::string(".") : ResolvePath(windowsFolder);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (names.size() < limit) {
    const dirent* e = ::readdir(dir);
    if (!e) break;
    const std::size_t n = std::strlen(e->d_name);
    // The prefix is a view that need not end in a terminator, so its size bounds the comparison.
    if (n < prefix.size() || ::strncasecmp(e->d_name, prefix.data(), prefix.size()) != 0) continue;
    // The folder's own entry says what most names are; only the others (a
    // link, a file system that does not say) are looked up.
    if (e->d_type != DT_REG) {
      struct stat st {};
      if (::stat((folder + "/" + e->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    }
    names.emplace_back(e->d_name, n);
  }
  ::closedir(dir);
  return names;
}

bool RemoveFile(std::string_view windowsPath) {
  std::string path = ResolvePath(windowsPath);
  return ::unlink(path.c_str()) == 0;
}

bool WriteFileAtomically(std::string_view windowsPath, std::string_view content, bool textMode) {
  std::string path = ReplacementTarget(windowsPath);
  std::string folder;
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos) folder = path.substr(0, slash + 1);
  // A rename cannot cross file systems, hence the target's own folder. Without a slash in the path
  // this is the current one.
  std::string tmpl = folder + ".qmtmpXXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  std::string bytes = textMode ? ToCrLf(content) : std::string(content);
  // Flushed before the swap, so that the file's name never leads to content a crash could still
  // lose.
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  if (ok) ::fchmod(fd, 0644);  // a new file; an existing one's mode is taken over below
  // The close stands first so that it also runs after a failed write; its own error counts as a
  // failure too.
  ok = (::close(fd) == 0) && ok;
  // As on Windows, a file marked read-only is not replaced.
  if (ok) ok = ReplaceWithTemp(name.data(), windowsPath);
  if (!ok) ::unlink(name.data());
  return ok;
}

bool MoveFileNoReplace(std::string_view fromWindowsPath, std::string_view toWindowsPath) {
  const std::string from = ResolvePath(fromWindowsPath);
  // The target resolves to a file of any case that already exists: on
  // Windows that is the same name, and link(2) refuses it.
  const std::string to = ResolvePath(toWindowsPath);
  // link checks for the target and creates the name in one step, where rename would overwrite it.
  // It also fails across file systems.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  // Until this succeeds the file has both names; on failure the new one is taken away again.
  if (::unlink(from.c_str()) != 0) {
    ::unlink(to.c_str());
    return false;
  }
  return true;
}

bool ReadOnlyFile::Open(std::string_view windowsPath) {
  // Releases a file opened earlier, so a failed Open leaves the object closed.
  Close();
  const std::string path = ResolvePath(windowsPath);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Asks the descriptor, not the path, so type and size belong to the very file that will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return true;
}

void ReadOnlyFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool ReadOnlyFile::ReadAt(std::uint64_t offset, void* dest, std::size_t length) const {
  if (fd_ < 0) return false;
  auto* out = static_cast<char*>(dest);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // 0 means the file ended early. Asking for 10 bytes at offset 95 of a 100-byte file gets 5,
    // then 0: the result is false, though dest already holds those 5.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace plat
