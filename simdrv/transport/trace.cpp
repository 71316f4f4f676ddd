#include "simdrv/transport/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "simdrv/transport/util.h"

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

std::string Trace::FormatLine(const std::string& object, std::uint32_t code, std::span<const std::uint8_t> request,
                              std::uint32_t status, std::span<const std::uint8_t> answer) {
  char codeText[16];
  std::snprintf(codeText, sizeof codeText, "%06X", code);
  std::string line;
  line.reserve(object.size() + 32 + 2 * (request.size() + answer.size()));
  line += object;
  line += ' ';
  line += codeText;
  line += ' ';
  line += HexUpper(request);
  line += ' ';
  line += std::to_string(status);
  line += ' ';
  line += HexUpper(answer);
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
