#include "simdrv/network/broadcast.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace simdrv {

BroadcastObserver& BroadcastObserver::Instance() {
  static BroadcastObserver observer;
  return observer;
}

bool BroadcastObserver::Open(std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ >= 0) return true;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::string("broadcast observer: socket: ") + std::strerror(errno);
    return false;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(kPort);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    *error = std::string("broadcast observer: bind 0.0.0.0:65501: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void BroadcastObserver::DrainLocked() {
  if (fd_ < 0) return;
  std::uint8_t buffer[2048];
  for (;;) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return;  // nothing more waiting
    if (from.sin_family == AF_INET) ++pending_[ntohl(from.sin_addr.s_addr)];
  }
}

std::uint64_t BroadcastObserver::TakeFrom(std::uint32_t ipv4) {
  std::lock_guard<std::mutex> lock(mu_);
  DrainLocked();
  auto it = pending_.find(ipv4);
  if (it == pending_.end()) return 0;
  const std::uint64_t n = it->second;
  pending_.erase(it);
  return n;
}

bool ParseIpv4(const std::string& text, std::uint32_t* value) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *value = ntohl(a.s_addr);
  return true;
}

std::string Ipv4Text(std::uint32_t value) {
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
         std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

}  // namespace simdrv
