// What the wire and the chip's receive side do with a frame, apart from the
// loop that carries it (simdrv/network/packets.h):
//
// - On the wire a frame is at least 60 bytes (without its CRC): a shorter one
//   goes out padded with zeros, and so comes back.
// - The receiver takes frames of at most 1,514 bytes, or 9,014 with the
//   chip's jumbo setting (`jumbo = 1`). A longer frame is a giant: it is
//   discarded and counts as a receive error.
// - The receive address filter passes a frame to the adapter's current
//   address (packet filter bit 0x01, directed), to ff:ff:ff:ff:ff:ff (0x08,
//   broadcast), any multicast with 0x04 (all multicast; no multicast list is
//   modelled, so 0x02 alone passes none), and everything with 0x20
//   (promiscuous). Anything else the chip drops without counting it; packet
//   filter 0 passes nothing.
//
// The model's reading of the driver: the packet filter starts at 0x0B
// (directed, multicast, broadcast), as the host's stack sets it when it binds
// the adapter.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace simdrv {

inline constexpr std::size_t kWireMinFrame = 60;
inline constexpr std::size_t kMaxFrame = 1514;
inline constexpr std::size_t kJumboMaxFrame = 9014;
inline constexpr std::uint32_t kFilterDirected = 0x01;
inline constexpr std::uint32_t kFilterAllMulticast = 0x04;
inline constexpr std::uint32_t kFilterBroadcast = 0x08;
inline constexpr std::uint32_t kFilterPromiscuous = 0x20;
inline constexpr std::uint32_t kDefaultPacketFilter = 0x0B;

struct ReceiveSide {
  std::array<std::uint8_t, 6> address{};
  std::uint32_t packetFilter = kDefaultPacketFilter;
  bool jumbo = false;
};

// The frame as the wire carries it (padded to 60 bytes).
std::vector<std::uint8_t> OnTheWire(std::span<const std::uint8_t> frame);
// A frame the receiver discards as too long.
bool Giant(const ReceiveSide& rx, std::size_t length);
// Whether the address filter passes the frame.
bool Admitted(const ReceiveSide& rx, std::span<const std::uint8_t> frame);

}  // namespace simdrv
