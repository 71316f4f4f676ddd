// printf-style formatting with the Windows C runtime's meaning of the
// conversions, for narrow and for UTF-16 formats:
//   narrow format: %s narrow string, %S wide string, %c narrow char, %C wide char
//   wide format:   %s wide string,   %S narrow string, %c wide char, %C narrow char
//   both:          %hs/%hc narrow, %ls/%lc/%ws/%wc wide;
//                  %l integers are 32 bits (long on Windows), %ll and %I64 64 bits,
//                  %I and %z pointer-sized; %p prints 16 upper-case hex digits;
//                  %n is refused and prints nothing.
// Wide strings are char16_t. Output is cut to the capacity (terminator included)
// and always terminated; the result is the number of units written.
// Narrow text is taken as UTF-8 when it meets wide text, and wide text written to
// a byte stream is converted to UTF-8.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace plat {

std::size_t VFormatNarrow(char* out, std::size_t capacity, const char* format, va_list args);
std::size_t VFormatWide(char16_t* out, std::size_t capacity, const char16_t* format, va_list args);
std::size_t FormatNarrow(char* out, std::size_t capacity, const char* format, ...);
std::size_t FormatWide(char16_t* out, std::size_t capacity, const char16_t* format, ...);

// Writes `length` code units of wide text on a byte stream; false on a write error.
bool WriteWide(std::FILE* stream, const char16_t* text, std::size_t length);

}  // namespace plat
