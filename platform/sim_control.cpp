/*
 * Opens a new Unix stream connection for each command, sends the command with a line end, and
 * collects bytes until the reply's first line end; every failure returns false and leaves *reply
 * as it was.
 */
#include "platform/sim_control.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace plat {

bool SimControl(const std::string& command, std::string* reply) {
  const char* dir = std::getenv("QM_DEVICE_DIR");
  if (!dir || !*dir) return false;
  return SimControlAt(dir, command, reply);
}

bool SimControlAt(const std::string& deviceDir, const std::string& command, std::string* reply) {
  if (deviceDir.empty() || !reply) return false;
  const std::string path = deviceDir + "/.control";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL, which the copy below includes.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  const std::string line = command + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return here instead of a SIGPIPE, which by
    // default ends the process.
    ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string in;
  char buf[4096];
  constexpr std::size_t kMaxReply = 1 << 20;
  while (in.find('\n') == std::string::npos && in.size() < kMaxReply) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t nl = in.find('\n');
  // A reply cut off before its line end is a failure; an "error ..." line still returns true.
  if (nl == std::string::npos) return false;
  *reply = in.substr(0, nl);
  return true;
}

}  // namespace plat
