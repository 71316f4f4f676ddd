// Network byte order, and one Ethernet II / IPv4 / UDP frame around a payload
// with both checksums: what the ASF session test sends to the management
// firmware and what the simulated driver hands back from it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qm_crypto {

inline std::uint16_t GetBe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t GetBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(GetBe16(p)) << 16 | GetBe16(p + 2);
}
inline void PutBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void PutBe32(std::uint8_t* p, std::uint32_t v) {
  PutBe16(p, static_cast<std::uint16_t>(v >> 16));
  PutBe16(p + 2, static_cast<std::uint16_t>(v));
}

inline constexpr std::size_t kUdpFrameHeaders = 42;  // Ethernet 14, IPv4 20, UDP 8

struct UdpFrameFields {
  std::array<std::uint8_t, 6> destinationMac{};
  std::array<std::uint8_t, 6> sourceMac{};
  std::uint32_t sourceIp = 0;       // host order
  std::uint32_t destinationIp = 0;  // host order
  std::uint16_t identification = 0;
  std::uint16_t sourcePort = 0;
  std::uint16_t destinationPort = 0;
  // The IPv4 total length to state instead of the true one (a faulty sender).
  std::optional<std::uint16_t> statedLength;
};

// Version 4, header length 5, don't fragment, time to live 64, protocol 17.
// The payload must leave the UDP length within 16 bits.
std::vector<std::uint8_t> BuildUdpFrame(const UdpFrameFields& fields, std::span<const std::uint8_t> payload);

}  // namespace qm_crypto
