/*
 * Turns UTF-16 command-line text into numbers, MAC addresses and byte strings, and compares or
 * converts ASCII letters without regard to a locale. The number readers refuse a text with one
 * wrong character; the pair readers check only its length and let PairValue give wrong characters
 * a value. No state is kept between calls, and results go to the caller's storage.
 */
#include "otpwriter/core/text_util.h"

#include "platform/utf16.h"

namespace otp {
namespace {

int HexDigit(char16_t ch) {
  if (ch >= u'0' && ch <= u'9') return ch - u'0';
  if (ch >= u'A' && ch <= u'F') return ch - u'A' + 10;
  if (ch >= u'a' && ch <= u'f') return ch - u'a' + 10;
  return -1;
}

// Value of the leading hexadecimal digits of a two-character pair.
std::uint8_t PairValue(char16_t hi, char16_t lo) {
  int h = HexDigit(hi);
  if (h < 0) return 0;
  int l = HexDigit(lo);
  if (l < 0) return static_cast<std::uint8_t>(h);
  return static_cast<std::uint8_t>(h * 16 + l);
}

char16_t Lower(char16_t ch) { return (ch >= u'A' && ch <= u'Z') ? static_cast<char16_t>(ch + 32) : ch; }

// Command-line values longer than this are no numbers.
constexpr std::size_t kMaxNumberText = 64;

}  // namespace

// The length is measured only up to 65, enough to tell that a text is too long. "1F" gives 15 * 1
// + 1 * 16 = 31.
std::uint32_t WHexStrToInt(const char16_t* text, bool* valid) {
  if (valid) *valid = false;
  std::size_t length = plat::U16Length(text, kMaxNumberText + 1);
  if (length == 0 || length > kMaxNumberText) return 0;
  std::uint64_t value = 0;
  std::uint64_t weight = 1;
  for (std::size_t i = length; i-- > 0;) {
    int d = HexDigit(text[i]);
    if (d < 0) return 0;
    if (d != 0) {
      // Reached from the ninth digit on, where only zeros may stand: "000000001F" is still 31.
      if (weight > 0xFFFFFFFFull) return 0;
      value += static_cast<std::uint64_t>(d) * weight;
      if (value > 0xFFFFFFFFull) return 0;
    }
    // Stops growing at 16^8; without the limit it would wrap to 0 within 64 characters and hide
    // high digits.
    if (weight <= 0xFFFFFFFFull) weight *= 16;
  }
  if (valid) *valid = true;
  return static_cast<std::uint32_t>(value);
}

char* StrToUpper(char* text) {
  if (!text) return nullptr;
  for (char* p = text; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
  return text;
}

char16_t* WStrToUpper(char16_t* text) {
  if (!text) return nullptr;
  for (char16_t* p = text; *p; ++p)
    if (*p >= u'a' && *p <= u'z') *p = static_cast<char16_t>(*p - 32);
  return text;
}

int WHexStrToMac(const char16_t* text, std::uint8_t mac[6]) {
  if (!text || !mac || plat::U16Length(text, 13) != 12) return 0;
  for (int i = 0; i < 6; ++i) mac[i] = PairValue(text[2 * i], text[2 * i + 1]);
  return 1;
}

int WHexStrToBytes(const char16_t* text, std::uint8_t* out, std::uint16_t* count) {
  if (!text || !count) return 0;
  std::size_t length = plat::U16Length(text, kMaxHexBytesText + 1);
  if (length > kMaxHexBytesText) return 0;
  std::size_t pairs = length / 2;
  // Counting pass: at most 8192 / 2 = 4096 pairs, which fits 16 bits.
  if (!out) {
    *count = static_cast<std::uint16_t>(pairs);
    return 1;
  }
  // With 3 pairs and a `count` of 8, three bytes are written and `count` stays 8.
  std::size_t n = pairs < *count ? pairs : *count;
  for (std::size_t i = 0; i < n; ++i) out[i] = PairValue(text[2 * i], text[2 * i + 1]);
  return 1;
}

// `value` keeps its old content on failure, so a caller's default survives.
bool ParseHexU32(const char16_t* text, std::uint32_t& value) {
  bool valid = false;
  std::uint32_t v = WHexStrToInt(text, &valid);
  if (valid) value = v;
  return valid;
}

bool ParseDecU32(const char16_t* text, std::uint32_t& value) {
  std::size_t length = plat::U16Length(text, kMaxNumberText + 1);
  if (length == 0 || length > kMaxNumberText) return false;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    v = v * 10 + static_cast<std::uint64_t>(text[i] - u'0');
    if (v > 0xFFFFFFFFull) return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

bool EqualsIgnoreCase(const char16_t* a, const char16_t* b) {
  if (!a || !b) return false;
  while (*a && *b) {
    if (Lower(*a) != Lower(*b)) return false;
    ++a;
    ++b;
  }
  // One text has ended here; "ab" and "abc" differ because 0 is compared with 'c'.
  return *a == *b;
}

}  // namespace otp
