/*
 * Sorts UDP datagrams arriving on one shared socket into queues by source address. Open binds the
 * socket, Watch creates the queue of an address, and TakeFrom drains the socket into all queues
 * before it hands over the one asked for. A datagram whose source is not watched at the time of
 * the drain is dropped, so Watch has to come first. One mutex guards the descriptor and the
 * queues.
 */
#include "simdrv/network/broadcast.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace simdrv {

BroadcastObserver& BroadcastObserver::Instance() {
  static BroadcastObserver observer;
  return observer;
}

bool BroadcastObserver::Open(std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ >= 0) return true;
  // Non-blocking, so that DrainLocked stops at an empty socket instead of waiting with the mutex
  // held.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::string("broadcast observer: socket: ") + std::strerror(errno);
    return false;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  // The destination of each datagram: broadcasts count by it.
  ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(kPort);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    *error = std::string("broadcast observer: bind 0.0.0.0:65501: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // Stored only after the bind succeeds: a failed Open leaves -1 behind, and a later call tries
  // again.
  fd_ = fd;
  return true;
}

void BroadcastObserver::Watch(std::uint32_t ipv4) {
  std::lock_guard<std::mutex> lock(mu_);
  // An address already watched keeps its queue and what waits in it.
  waiting_.try_emplace(ipv4);
}

void BroadcastObserver::Unwatch(std::uint32_t ipv4) {
  std::lock_guard<std::mutex> lock(mu_);
  waiting_.erase(ipv4);
}

// The caller holds mu_.
void BroadcastObserver::DrainLocked() {
  if (fd_ < 0) return;
  std::vector<std::uint8_t> buffer(kMaxPayload);
  for (;;) {
    sockaddr_in from{};
    // Aligned because the CMSG macros read cmsghdr structures in place.
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))];
    iovec io{buffer.data(), buffer.size()};
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    // MSG_TRUNC returns the datagram's full length even when it exceeds the buffer, which lets the
    // size check below reject a cut one.
    const ssize_t n = ::recvmsg(fd_, &m, MSG_TRUNC);
    if (n < 0) return;  // nothing more waiting
    if (from.sin_family != AF_INET || static_cast<std::size_t>(n) > buffer.size()) continue;
    auto it = waiting_.find(ntohl(from.sin_addr.s_addr));
    if (it == waiting_.end()) continue;  // no adapter has this address
    Datagram d;
    d.source = it->first;
    d.sourcePort = ntohs(from.sin_port);
    d.destinationPort = kPort;
    bool haveDestination = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO || c->cmsg_len < CMSG_LEN(sizeof(in_pktinfo)))
        continue;
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      // ipi_addr is the destination from the IP header, so a broadcast keeps its broadcast address
      // here.
      d.destination = ntohl(info.ipi_addr.s_addr);
      haveDestination = true;
    }
    if (!haveDestination) continue;
    d.payload.assign(buffer.begin(), buffer.begin() + n);
    std::deque<Datagram>& q = it->second;
    if (q.size() == kMaxWaiting) q.pop_front();
    q.push_back(std::move(d));
  }
}

std::vector<Datagram> BroadcastObserver::TakeFrom(std::uint32_t ipv4) {
  std::lock_guard<std::mutex> lock(mu_);
  DrainLocked();
  auto it = waiting_.find(ipv4);
  if (it == waiting_.end() || it->second.empty()) return {};
  std::vector<Datagram> out(std::make_move_iterator(it->second.begin()), std::make_move_iterator(it->second.end()));
  it->second.clear();
  return out;
}

bool ParseIpv4(const std::string& text, std::uint32_t* value) {
  in_addr a{};
  // inet_pton wants all four parts, so "10.1" fails and leaves *value untouched.
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *value = ntohl(a.s_addr);
  return true;
}

std::string Ipv4Text(std::uint32_t value) {
  // The first part is the top byte: 0x0A000001 gives 10.0.0.1.
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
         std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

}  // namespace simdrv
