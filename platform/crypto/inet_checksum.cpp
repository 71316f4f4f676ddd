/*
 * Sums big-endian words in a wide accumulator, then folds the carries and inverts. AddWords can be
 * chained over separate pieces, as UdpChecksum does, but only the last piece may have an odd
 * length, because an odd tail is padded to a full word.
 */
#include "platform/crypto/inet_checksum.h"

namespace qm_crypto {
namespace {

// Adds the 16-bit big-endian words of `data` to `sum` (a 64-bit accumulator
// cannot overflow for any block that fits in memory).
std::uint64_t AddWords(std::uint64_t sum, std::span<const std::uint8_t> data) {
  std::size_t i = 0;
  for (; i + 1 < data.size(); i += 2) sum += (std::uint32_t{data[i]} << 8) | data[i + 1];
  if (i < data.size()) sum += std::uint32_t{data[i]} << 8;
  return sum;
}

// A fold can carry again, hence the loop: 0x1FFFF becomes 0x10000, then 1, and the result is
// 0xFFFE.
std::uint16_t FoldAndComplement(std::uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

}  // namespace

std::uint16_t InternetChecksum(std::span<const std::uint8_t> data) {
  return FoldAndComplement(AddWords(0, data));
}

std::uint16_t UdpChecksum(const std::array<std::uint8_t, 4>& source,
                          const std::array<std::uint8_t, 4>& destination,
                          std::span<const std::uint8_t> datagram) {
  const auto length = static_cast<std::uint16_t>(datagram.size());
  const std::array<std::uint8_t, 4> tail = {0, 17, static_cast<std::uint8_t>(length >> 8),
                                            static_cast<std::uint8_t>(length)};
  std::uint64_t sum = AddWords(0, source);
  sum = AddWords(sum, destination);
  sum = AddWords(sum, tail);
  sum = AddWords(sum, datagram);
  const std::uint16_t checksum = FoldAndComplement(sum);
  // In UDP over IPv4 a stored 0 means that no checksum was computed.
  return checksum == 0 ? 0xFFFF : checksum;
}

}  // namespace qm_crypto
