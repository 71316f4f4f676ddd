// Bytes as hexadecimal text, two digits a byte and nothing between them: the
// one helper the tests use to write bytes for a comparison, a trace or the
// simulated driver's control channel ("media-write ... 0A1B"). Upper-case
// digits by default, as the driver and the tool's command lines write them;
// lower case where a test compares with published digests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace plat::testing {

enum class HexDigits : std::uint8_t { kUpper, kLower };

inline std::string HexText(std::span<const std::uint8_t> bytes, HexDigits digits = HexDigits::kUpper) {
  const char* set = digits == HexDigits::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    out += set[b >> 4];
    out += set[b & 0x0F];
  }
  return out;
}
// The bytes of a string (a part or a file image held as text).
inline std::string HexText(std::string_view bytes, HexDigits digits = HexDigits::kUpper) {
  return HexText(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), digits);
}

}  // namespace plat::testing
