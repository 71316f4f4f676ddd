/*
 * Moves registry values through byte buffers, with words taken apart and put together low byte
 * first, so host byte order plays no part. Both readers touch the caller's output only after the
 * query has succeeded; on false it keeps its old content.
 */
#include "linkprobe/diag/registry_values.h"

#include <array>

namespace lpdiag {

bool ReadDword(plat::HKEY key, const char16_t* name, std::uint32_t* value) {
  std::uint32_t type = 0;
  std::array<std::uint8_t, 4> b{};
  std::uint32_t size = 4;
  if (plat::RegQueryValueExW(key, name, &type, b.data(), &size) != plat::kErrorSuccess) return false;
  if (type != plat::REG_DWORD || size != 4) return false;
  *value = b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
  return true;
}

void WriteDword(plat::HKEY key, const char16_t* name, std::uint32_t value) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  plat::RegSetValueExW(key, name, plat::REG_DWORD, b, 4);
}

bool ReadText(plat::HKEY key, const char16_t* name, std::u16string* text) {
  std::array<std::uint8_t, kTextValueBytes> buf{};
  std::uint32_t type = 0;
  std::uint32_t size = kTextValueBytes;
  if (plat::RegQueryValueExW(key, name, &type, buf.data(), &size) != plat::kErrorSuccess) return false;
  text->clear();
  // An odd last byte is dropped, since a character needs two. Text without a NUL ends at the
  // stored size, at most 518 / 2 = 259 characters.
  for (std::uint32_t i = 0; i + 1 < size && i + 1 < kTextValueBytes; i += 2) {
    const char16_t c = static_cast<char16_t>(buf[i] | (buf[i + 1] << 8));
    if (c == 0) break;
    text->push_back(c);
  }
  return true;
}

}  // namespace lpdiag
