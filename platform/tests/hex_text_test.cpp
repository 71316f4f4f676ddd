// The tests' byte-to-hex helper: two digits a byte, high nibble first, no
// separator, in either letter case.
#include "platform/testing/hex_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using plat::testing::HexDigits;
using plat::testing::HexText;

TEST(HexTextHelper, TwoDigitsAByteHighNibbleFirst) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    HexDigits digits;
    std::string text;
  } cases[] = {
      {{}, HexDigits::kUpper, ""},
      {{0x00}, HexDigits::kUpper, "00"},
      {{0x0F, 0xF0}, HexDigits::kUpper, "0FF0"},
      {{0x00, 0xE0, 0x4C, 0x68, 0xAB, 0x02}, HexDigits::kUpper, "00E04C68AB02"},
      {{0xDA, 0x39, 0xA3, 0xEE, 0x5E, 0x6B}, HexDigits::kLower, "da39a3ee5e6b"},
      {{0x9A, 0xFF}, HexDigits::kLower, "9aff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HexText(c.bytes, c.digits), c.text);
  }
  // Every byte value round-trips through its two digits.
  for (unsigned v = 0; v < 256; ++v) {
    const std::uint8_t b = static_cast<std::uint8_t>(v);
    EXPECT_EQ(std::stoul(HexText({&b, 1}), nullptr, 16), v);
  }
}

}  // namespace
