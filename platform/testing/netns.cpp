/*
 * Moves the calling process into new user and network namespaces, maps its ids there and raises
 * the loopback device. EnterPrivateNetwork stops at the first step that fails, and the helpers
 * leave the reason in *error. Nothing is undone: a failure after unshare leaves the process in the
 * new namespaces.
 */
#include "platform/testing/netns.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat::testing {
namespace {

bool WriteProcFile(const char* path, const std::string& text, std::string* error) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  const ssize_t n = ::write(fd, text.data(), text.size());
  // close may overwrite errno, so the value from write is kept for the message.
  const int saved = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size())) {
    *error = std::string("cannot write ") + path + ": " + std::strerror(saved);
    return false;
  }
  return true;
}

bool LoopbackUp(std::string* error) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &req) == 0;
  if (ok) {
    // Added to the flags just read, so the device's other flags stay as they were.
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ::ioctl(s, SIOCSIFFLAGS, &req) == 0;
  }
  if (!ok) *error = std::string("cannot bring lo up: ") + std::strerror(errno);
  ::close(s);
  return ok;
}

}  // namespace

NetnsOutcome EnterPrivateNetwork(std::string* error) {
  // Read before unshare: inside the new namespace both ids read as the overflow id until the maps
  // are written.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    const int e = errno;
    *error = std::string("cannot create a user and network namespace: ") + std::strerror(e);
    // EPERM: user namespaces are closed to unprivileged users (sysctl, seccomp
    // of a container); ENOSPC: their count is limited to 0; EINVAL: the kernel
    // lacks them.
    return (e == EPERM || e == ENOSPC || e == EINVAL || e == EACCES) ? NetnsOutcome::kUnprivileged
                                                                     : NetnsOutcome::kFailed;
  }
  // Without privilege outside, the kernel accepts gid_map only once setgroups is denied, so that
  // goes first. Uid 1000 gives "0 1000 1": id 0 inside is 1000 outside, for one id.
  if (!WriteProcFile("/proc/self/setgroups", "deny", error) ||
      !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n", error) ||
      !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n", error))
    return NetnsOutcome::kFailed;
  return LoopbackUp(error) ? NetnsOutcome::kEntered : NetnsOutcome::kFailed;
}

}  // namespace plat::testing
