// CRC-32 of IEEE 802.3 as the external patches and the key region carry it:
// reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, final complement.
#pragma once

#include <cstddef>
#include <cstdint>

namespace otp {

// CRC-32 of `length` bytes; absent data gives 0.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t length);

}  // namespace otp
