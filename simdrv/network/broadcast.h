// The host's side of the adapters' IPv4 traffic: a UDP socket on
// 0.0.0.0:65501 (SO_REUSEADDR, beside the test's own receiving socket) that
// sees the broadcast datagrams the UDP loopback test sends. A datagram whose
// source is an adapter's IPv4 address (`ipv4 = A.B.C.D`) went out through
// that adapter; while the adapter's loop is closed it came back in through
// it, and counts in its BROADCAST_FRAMES_RCV.
//
// The model's reading: the socket is drained before every counter answer, and
// the loop's state at that moment decides for the datagrams drained then. The
// socket opens when the first adapter gets an address, so benches without
// addresses never touch the host's network.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace simdrv {

class BroadcastObserver {
 public:
  static constexpr std::uint16_t kPort = 65501;

  static BroadcastObserver& Instance();
  // Opens the socket once; false (with `error`) when it cannot be bound.
  bool Open(std::string* error);
  // Reads every datagram waiting and returns how many came from `ipv4`
  // (host order) since the last call for it.
  std::uint64_t TakeFrom(std::uint32_t ipv4);

 private:
  BroadcastObserver() = default;
  void DrainLocked();

  std::mutex mu_;
  int fd_ = -1;
  std::map<std::uint32_t, std::uint64_t> pending_;
};

// "A.B.C.D" as a host-order number.
bool ParseIpv4(const std::string& text, std::uint32_t* value);
std::string Ipv4Text(std::uint32_t value);

}  // namespace simdrv
