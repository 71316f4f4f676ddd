// The Internet checksum (ones' complement sum of 16-bit big-endian words) of
// IPv4 headers and of UDP datagrams with their pseudo-header. Shared by the
// ASF session test and the simulated driver's firmware bridge.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qm_crypto {

// The checksum of `data` (an odd last byte padded with zero), as the 16-bit
// value stored most significant byte first. Over a block that already holds
// its correct checksum the result is 0.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> data);

// The UDP checksum of `datagram` (UDP header and message, checksum field as
// stored) over the pseudo-header of source, destination, protocol 17 and the
// UDP length. A computed 0 is sent as 0xFFFF. The datagram's length must fit
// in 16 bits.
std::uint16_t UdpChecksum(const std::array<std::uint8_t, 4>& source,
                          const std::array<std::uint8_t, 4>& destination,
                          std::span<const std::uint8_t> datagram);

}  // namespace qm_crypto
