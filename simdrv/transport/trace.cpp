#include "simdrv/transport/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>


namespace simdrv {

Trace::~Trace() {
  if (fd_ >= 0) ::close(fd_);
}

bool Trace::Open(const std::string& path, std::string* error) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    *error = "cannot open trace file " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

namespace {

// Upper-case hex of `bytes`, appended to `line`. A run of zero bytes that
// ends the buffer past its first kTraceWholeBytes is written "*N" (N zero
// bytes): a block request carries a buffer of 4 KB that is mostly zeros
// past its data, and its line would be 8 KB of "0" that every request
// formats, writes and every reader reads again.
void AppendHex(std::string& line, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::size_t kept = bytes.size();
  while (kept > kTraceWholeBytes && bytes[kept - 1] == 0) --kept;
  const std::size_t at = line.size();
  line.resize(at + 2 * kept);
  char* out = line.data() + at;
  for (std::size_t i = 0; i < kept; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  if (kept < bytes.size()) {
    line += '*';
    line += std::to_string(bytes.size() - kept);
  }
}

}  // namespace

std::string Trace::FormatLine(const std::string& object, std::uint32_t code, std::span<const std::uint8_t> request,
                              std::uint32_t status, std::span<const std::uint8_t> answer) {
  char codeText[16];
  std::snprintf(codeText, sizeof codeText, "%06X", code);
  std::string line;
  line.reserve(object.size() + 48 + 4 * kTraceWholeBytes);
  line += object;
  line += ' ';
  line += codeText;
  line += ' ';
  AppendHex(line, request);
  line += ' ';
  line += std::to_string(status);
  line += ' ';
  AppendHex(line, answer);
  line += '\n';
  return line;
}

void Trace::Write(const std::string& object, std::uint32_t code, std::span<const std::uint8_t> request,
                  std::uint32_t status, std::span<const std::uint8_t> answer) const {
  if (fd_ < 0) return;
  std::string line = FormatLine(object, code, request, status, answer);
  ssize_t n;
  do {
    n = ::write(fd_, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
}

}  // namespace simdrv
