/*
 * Keeps each medium as a byte image in memory and mirrors it to one file. Open either adopts a
 * stored file of exactly the configured size or builds a fresh image and flushes it at once. Write
 * changes only memory and records the touched pages. Flush brings the file up to date, by page
 * where it can and otherwise as a whole, and clears the change records only once that has
 * succeeded.
 */
#include "simdrv/transport/state.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace simdrv {
namespace {
constexpr std::size_t kMaxMediumSize = 64u << 20;
constexpr std::size_t kPageSize = 4096;

// `*tooBig` separates a file over `limit` from one that cannot be read; both return false. An
// empty file succeeds with an empty `out`.
bool ReadWholeFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>* out, bool* tooBig) {
  *tooBig = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) return false;
  if (static_cast<std::uint64_t>(size) > limit) {
    *tooBig = true;
    return false;
  }
  in.seekg(0);
  out->resize(static_cast<std::size_t>(size));
  if (size > 0) in.read(reinterpret_cast<char*>(out->data()), size);
  return static_cast<bool>(in);
}
}  // namespace

bool ValidMediumName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Until the rename, `path` keeps its old content, so a failed write costs only the temporary file,
// which is removed. The process ID keeps two processes from sharing that file. `error` may be
// null.
bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* error) {
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = "cannot create " + tmp + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error) *error = "cannot write " + tmp + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    if (error) *error = "cannot rename " + tmp + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::unique_ptr<Medium> Medium::Open(const std::string& dir, const std::string& guid, const MediumSpec& spec,
                                     std::string* error) {
  if (!ValidMediumName(spec.name)) {
    *error = "bad medium name '" + spec.name + "'";
    return nullptr;
  }
  if (spec.size == 0 || spec.size > kMaxMediumSize) {
    *error = "medium " + spec.name + ": size out of range";
    return nullptr;
  }
  auto m = std::unique_ptr<Medium>(new Medium());
  m->spec_ = spec;
  m->path_ = dir + "/" + guid + "." + spec.name;
  bool tooBig = false;
  std::vector<std::uint8_t> stored;
  // The fixture is consulted only when this fails, so editing it does not alter an existing image
  // of the right size.
  if (ReadWholeFile(m->path_, kMaxMediumSize, &stored, &tooBig) && stored.size() == spec.size) {
    m->bytes_ = std::move(stored);
    return m;
  }
  // A missing or mis-sized image starts over.
  m->bytes_.assign(spec.size, spec.fill);
  if (!spec.fixture.empty()) {
    std::vector<std::uint8_t> fixture;
    // The limit makes the copy below fit. A 300-byte fixture in a 512-byte medium leaves the last
    // 212 bytes at `fill`.
    if (!ReadWholeFile(spec.fixture, spec.size, &fixture, &tooBig)) {
      *error = "medium " + spec.name + ": " +
               (tooBig ? "fixture larger than the medium: " : "cannot read fixture ") + spec.fixture;
      return nullptr;
    }
    std::memcpy(m->bytes_.data(), fixture.data(), fixture.size());
  }
  m->dirty_ = true;
  m->whole_ = true;
  if (!m->Flush(error)) return nullptr;
  return m;
}

bool Medium::Write(std::size_t offset, const std::uint8_t* data, std::size_t length) {
  // Subtracting, rather than adding offset and length, keeps a huge length from wrapping past the
  // check.
  if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
  if (length == 0) return true;
  // Rewriting identical bytes leaves the medium clean, so no flush follows from it.
  if (std::memcmp(&bytes_[offset], data, length) != 0) {
    std::memcpy(&bytes_[offset], data, length);
    dirty_ = true;
    if (pageDirty_.size() != (bytes_.size() + kPageSize - 1) / kPageSize)
      pageDirty_.assign((bytes_.size() + kPageSize - 1) / kPageSize, false);
    // Ten bytes at offset 4090 end at 4099 and so mark pages 0 and 1.
    for (std::size_t p = offset / kPageSize; p <= (offset + length - 1) / kPageSize; ++p) {
      if (pageDirty_[p]) continue;
      pageDirty_[p] = true;
      dirtyPages_.push_back(p);
    }
  }
  return true;
}

bool Medium::Read(std::size_t offset, std::uint8_t* out, std::size_t length) const {
  if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
  if (length) std::memcpy(out, &bytes_[offset], length);
  return true;
}

bool Medium::WritePages() {
  int fd = ::open(path_.c_str(), O_WRONLY);
  if (fd < 0) return false;
  struct stat st {};
  // Pages can only patch a file that already holds a full-sized image; otherwise Flush writes
  // everything.
  bool ok = ::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) == bytes_.size();
  for (std::size_t i = 0; ok && i < dirtyPages_.size(); ++i) {
    const std::size_t at = dirtyPages_[i] * kPageSize;
    // The last page may be short: in a 5000-byte image, page 1 has 904 bytes.
    const std::size_t n = std::min(kPageSize, bytes_.size() - at);
    ok = ::pwrite(fd, &bytes_[at], n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

bool Medium::Flush(std::string* error) {
  if (!dirty_) return true;
  // A page write that fails halfway is made good here, since `bytes_` holds the complete image.
  if (whole_ || !WritePages()) {
    std::string data(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
    if (!WriteFileAtomically(path_, data, error)) return false;
  }
  dirty_ = false;
  whole_ = false;
  for (std::size_t p : dirtyPages_) pageDirty_[p] = false;
  dirtyPages_.clear();
  return true;
}

}  // namespace simdrv
