// Conversions of command-line text: hexadecimal values, MAC addresses, byte
// strings, upper case.
#pragma once

#include <cstddef>
#include <cstdint>

namespace otp {

// Hexadecimal text read from its last character (least significant) to its
// first. `valid` (optional) is cleared for empty text, a character that is no
// hexadecimal digit or more than 32 bits of value; the result is then 0.
std::uint32_t WHexStrToInt(const char16_t* text, bool* valid = nullptr);

// a-z to A-Z in place; other characters unchanged; nullptr gives nullptr.
char* StrToUpper(char* text);
char16_t* WStrToUpper(char16_t* text);

// 1 when the text has exactly 12 characters; each pair is read as the value of
// its leading hexadecimal digits ("5G" is 5, "G5" is 0). Else 0 and `mac` is
// left alone.
int WHexStrToMac(const char16_t* text, std::uint8_t mac[6]);

// Longest text WHexStrToBytes accepts.
inline constexpr std::size_t kMaxHexBytesText = 8192;

// Pairs of characters read as bytes (a last odd character is ignored). 0 when the
// text is longer than 8,192 characters, else 1. Without `out` it stores the
// number of pairs in `count`; with `out` it converts at most `count` pairs, so a
// caller checks the counted pairs against its buffer before converting.
int WHexStrToBytes(const char16_t* text, std::uint8_t* out, std::uint16_t* count);

// Strict readers for switch values: every character must be a digit of the base,
// at least one, and the value must fit 32 bits.
bool ParseHexU32(const char16_t* text, std::uint32_t& value);
bool ParseDecU32(const char16_t* text, std::uint32_t& value);

bool EqualsIgnoreCase(const char16_t* a, const char16_t* b);

}  // namespace otp
