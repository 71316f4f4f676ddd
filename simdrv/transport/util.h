// Small helpers shared by the driver's modules: little-endian packing, hex text
// and strict number parsing (bench files and control lines are untrusted).
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace simdrv {

inline std::uint16_t GetU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutU64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Upper-case hex without separators.
std::string HexUpper(std::span<const std::uint8_t> bytes);
// Parses hex text ("0A1b..", even length, no separators).
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text);

// Unsigned number in decimal or 0x-hex, the whole text, at most `max`.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t max = UINT64_MAX);

// Whether the other end of a connected socket has closed it: a client process
// that ended without closing its handle has let the device go by then, even
// before the driver reads the end of its stream.
bool PeerClosed(int fd);
// A number written in hex with or without 0x (register addresses in keys).
std::optional<std::uint64_t> ParseHex(std::string_view text, std::uint64_t max = UINT64_MAX);

std::string_view Trim(std::string_view text);
std::vector<std::string> SplitWords(std::string_view text);
std::string Lower(std::string_view text);
// A MAC address as six hex bytes, ':' or '-' between them allowed; and back.
bool ParseMac(const std::string& text, std::array<std::uint8_t, 6>* out);
std::string MacText(const std::array<std::uint8_t, 6>& mac);

}  // namespace simdrv
