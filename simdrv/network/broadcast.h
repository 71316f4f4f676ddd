// The host's side of the adapters' IPv4 traffic: a UDP socket on
// 0.0.0.0:65501 (SO_REUSEADDR, beside the test's own receiving socket) that
// sees the datagrams the UDP loopback test sends. A datagram whose source is
// an adapter's IPv4 address (`ipv4 = A.B.C.D`) went out through that adapter;
// the observer keeps it, with its destination address, for that adapter.
//
// The model's reading of "when it was sent": a datagram sent to the host's
// loopback device is in this socket before sendto returns, and an adapter's
// state changes only through its own requests and control commands. Each of
// those first takes the adapter's datagrams waiting here
// (simdrv/network/packets.h, TakeDatagrams), so every datagram meets the
// adapter as it was when the datagram went out, not as it is at the next
// counter query.
//
// The socket opens when the first adapter gets an address, so benches without
// addresses never touch the host's network. Only addresses that an adapter
// holds are kept, at most kMaxWaiting datagrams each (older ones go first).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace simdrv {

struct Datagram {
  std::uint32_t source = 0;       // host order
  std::uint32_t destination = 0;  // host order
  std::uint16_t sourcePort = 0;
  std::uint16_t destinationPort = 0;
  std::vector<std::uint8_t> payload;
};

class BroadcastObserver {
 public:
  static constexpr std::uint16_t kPort = 65501;
  static constexpr std::size_t kMaxWaiting = 4096;
  static constexpr std::size_t kMaxPayload = 65507;

  static BroadcastObserver& Instance();
  // Opens the socket once; false (with `error`) when it cannot be bound.
  bool Open(std::string* error);
  // Datagrams from `ipv4` (host order) are kept from now on / no longer.
  void Watch(std::uint32_t ipv4);
  void Unwatch(std::uint32_t ipv4);
  // Reads every datagram waiting and returns those from `ipv4` in the order
  // they were sent.
  std::vector<Datagram> TakeFrom(std::uint32_t ipv4);

 private:
  BroadcastObserver() = default;
  void DrainLocked();

  std::mutex mu_;
  int fd_ = -1;
  std::map<std::uint32_t, std::deque<Datagram>> waiting_;
};

// "A.B.C.D" as a host-order number.
bool ParseIpv4(const std::string& text, std::uint32_t* value);
std::string Ipv4Text(std::uint32_t value);

}  // namespace simdrv
