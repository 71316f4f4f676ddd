/*
 * Takes the first two characters of each of three blank-separated values as hexadecimal digits,
 * stores them in upper case, and folds the six into one number, the first digit highest.
 */
#include "platform/serial_text.h"

namespace plat {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

char UpperHexDigit(char c) {
  if (c >= 'a' && c <= 'f') return static_cast<char>(c - 'a' + 'A');
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) return c;
  return '\0';
}

}  // namespace

bool ReadSerialDigits(std::string_view values, char digits[6]) {
  // A NUL ends the text as the end of the view does.
  values = values.substr(0, values.find('\0'));
  std::size_t p = 0;
  for (int i = 0; i < 3; ++i) {
    while (p < values.size() && Blank(values[p])) ++p;
    for (std::size_t k = 0; k < 2; ++k) {
      // A value of one character fails here, as the blank or the end after it is no digit;
      // `digits` may then be partly filled.
      const char d = p + k < values.size() ? UpperHexDigit(values[p + k]) : '\0';
      if (!d) return false;
      digits[2 * i + k] = d;
    }
    while (p < values.size() && !Blank(values[p])) ++p;
  }
  while (p < values.size() && Blank(values[p])) ++p;
  return p == values.size() || values[p] == '\n';
}

std::optional<std::uint32_t> SerialTextNumber(std::string_view values) {
  char digits[6];
  if (!ReadSerialDigits(values, digits)) return std::nullopt;
  std::uint32_t n = 0;
  // "1a 2Bx 3c" gives the digits 1A2B3C and so 0x1A2B3C.
  for (char d : digits) n = n << 4 | static_cast<std::uint32_t>(d <= '9' ? d - '0' : d - 'A' + 10);
  return n;
}

}  // namespace plat
