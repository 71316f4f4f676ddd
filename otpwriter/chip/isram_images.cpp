// The instruction-SRAM patch images, one per chip group and space. They are
// this project's own images: deterministic filler of the sizes the chips'
// patch areas take (360, 368, 368, 364 and 138 bytes), generated at compile
// time from a fixed seed per image, so every build carries the same bytes.
#include <array>
#include <cstdint>
#include <span>

#include "otpwriter/chip/isram.h"

namespace otp {
namespace {

template <std::size_t N>
constexpr std::array<std::uint8_t, N> MakeImage(std::uint32_t seed) {
  std::array<std::uint8_t, N> out{};
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < N; ++i) {
    x = x * 1664525u + 1013904223u;  // a linear congruential sequence
    out[i] = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

constexpr auto kPlaImage1 = MakeImage<360>(0x1001);
constexpr auto kPlaImage2 = MakeImage<368>(0x3001);
constexpr auto kPlaImage3 = MakeImage<368>(0x3003);
constexpr auto kPlaImage4 = MakeImage<364>(0x3004);
constexpr auto kUsbImage = MakeImage<138>(0xA003);

}  // namespace

std::span<const std::uint8_t> IsramImage(std::uint32_t chip, bool usbSpace) {
  if (usbSpace) return chip == 0x3003 ? std::span<const std::uint8_t>(kUsbImage) : std::span<const std::uint8_t>();
  switch (chip) {
    case 0x1001:
    case 0x2001:
    case 0x2002: return kPlaImage1;
    case 0x3001:
    case 0x3002: return kPlaImage2;
    case 0x3003: return kPlaImage3;
    case 0x3004: return kPlaImage4;
    default: return {};
  }
}

}  // namespace otp
