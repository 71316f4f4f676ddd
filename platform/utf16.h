// UTF-16 text as the Windows interfaces carry it. wchar_t is 4 bytes here, so
// every UTF-16 field and string of the suite is char16_t.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Length of a NUL-terminated UTF-16 string, never reading more than `max`
// code units (device answers are not trusted to be terminated).
std::size_t U16Length(const char16_t* text, std::size_t max);
std::size_t U8Length(const char* text, std::size_t max);

// Copies `text` into a fixed field of `capacity` code units, NUL-terminated,
// zero-filling the rest. Returns false (and writes nothing) when it does not fit.
bool CopyToField(char16_t* field, std::size_t capacity, std::u16string_view text);

}  // namespace plat
