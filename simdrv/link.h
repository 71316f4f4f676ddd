// The link as the driver reports it: up or down and the speed. For now a plain
// state from the bench; the link model (partner, negotiation, forcing) grows
// here.
#pragma once

#include <cstdint>

namespace simdrv {

class Link {
 public:
  void set_up(bool up) { up_ = up; }
  void set_speed_mbps(std::uint32_t mbps) { speedMbps_ = mbps; }
  bool up() const { return up_; }
  std::uint32_t speed_mbps() const { return speedMbps_; }

  // OID_GEN_LINK_SPEED: units of 100 bit/s; 0 while the link is down.
  std::uint32_t LinkSpeedOidValue() const { return up_ ? speedMbps_ * 10000u : 0; }
  // OID_GEN_MEDIA_CONNECT_STATUS: 0 connected, 1 disconnected.
  std::uint32_t MediaConnectOidValue() const { return up_ ? 0u : 1u; }

 private:
  bool up_ = true;
  std::uint32_t speedMbps_ = 1000;
};

}  // namespace simdrv
