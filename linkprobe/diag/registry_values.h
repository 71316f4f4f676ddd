// Registry values as the host-configuration operations read and write them:
// REG_DWORD words and REG_SZ texts read into a fixed buffer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace lpdiag {

// The size of the buffer that a text value is read into.
inline constexpr std::uint32_t kTextValueBytes = 518;

// A REG_DWORD value; false when it is absent, unreadable or of another type.
bool ReadDword(plat::HKEY key, const char16_t* name, std::uint32_t* value);
// Writes a REG_DWORD value; a failed write is not reported.
void WriteDword(plat::HKEY key, const char16_t* name, std::uint32_t value);
// A REG_SZ value read into the fixed buffer, up to its first NUL; false when it
// is absent or does not fit.
bool ReadText(plat::HKEY key, const char16_t* name, std::u16string* text);

}  // namespace lpdiag
