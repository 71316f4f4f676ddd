/*
 * Checksums a byte buffer with a 256-entry table built at compile time, one lookup folding each
 * byte into the running value.
 */
#include "otpwriter/core/crc32.h"

#include <array>

namespace otp {
namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // Entry 128, for example, shifts down to 1 in seven rounds, and the eighth turns it into
    // 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

inline std::uint32_t Step(std::uint32_t crc, std::uint8_t byte) { return kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

}  // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t length) {
  // The same result as for zero length, where the initial value and the final complement cancel.
  if (!data) return 0;
  std::uint32_t crc = 0xFFFFFFFFu;
  // Eight bytes a round, then the rest.
  while (length >= 8) {
    for (int k = 0; k < 8; ++k) crc = Step(crc, data[k]);
    data += 8;
    length -= 8;
  }
  while (length > 0) {
    crc = Step(crc, *data++);
    --length;
  }
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace otp
