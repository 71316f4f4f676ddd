#include "otpwriter/core/loaded_node_id.h"

#include <algorithm>

#include "otpwriter/core/otp_record.h"

namespace otp {
namespace {

// The chain's records applied to `out`, as the chip carries them out.
void LoadChain(std::uint8_t otpVer, std::span<const std::uint8_t> image, std::size_t start, std::size_t end,
               LoadedNodeId& out) {
  const auto put = [&out](std::uint32_t reg, std::uint8_t value) {
    if (reg < kAddressRegisterFirst || reg >= kAddressRegisterFirst + 6u) return;
    out.id[reg - kAddressRegisterFirst] = value;
    out.written = static_cast<std::uint8_t>(out.written | 1u << (reg - kAddressRegisterFirst));
  };
  OtpChainWalker walk(otpVer, image, start, std::min(end, image.size()));
  OtpRecord rec;
  while (walk.Next(rec)) {
    if (!rec.complete) break;  // cut by the area end: the chip stops there
    if (rec.type == kOtpPlaAccess) {
      // The indirect write's record goes to a USB register, not to these.
      if (rec.address == kMailboxRegister && rec.dataLength == 8) continue;
      for (std::uint32_t k = 0; k < rec.dataLength; ++k) put(rec.address + k, image[rec.dataOffset + k]);
    } else if (rec.type == kOtpMacIdAccess && rec.dataLength == 6) {
      // Three words, each high byte first: MAC bytes 1, 0, 3, 2, 5, 4.
      for (std::uint32_t k = 0; k < 6; ++k) put(kAddressRegisterFirst + (k ^ 1u), image[rec.dataOffset + k]);
    }
  }
}

LoadedNodeId PowerUp() {
  LoadedNodeId out;
  out.id.fill(kAddressRegisterPowerUp);
  return out;
}

}  // namespace

LoadedNodeId FuseLoadedNodeId(std::uint8_t otpVer, std::span<const std::uint8_t> image, std::size_t start,
                              std::size_t end) {
  LoadedNodeId out = PowerUp();
  LoadChain(otpVer, image, start, end, out);
  return out;
}

LoadedNodeId EepromLoadedNodeId(std::uint8_t otpVer, std::span<const std::uint8_t> image, std::size_t nodeIdPos,
                                std::size_t chainStart, std::size_t usableEnd) {
  LoadedNodeId out = PowerUp();
  constexpr std::uint8_t kIdWordLow = 0x29, kIdWordHigh = 0x81;
  if (image.size() < 2 || image[0] != kIdWordLow || image[1] != kIdWordHigh) return out;
  if (nodeIdPos <= image.size() && image.size() - nodeIdPos >= 6) {
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(nodeIdPos), 6, out.id.begin());
    out.written = 0x3F;
  }
  LoadChain(otpVer, image, chainStart, usableEnd, out);
  return out;
}

}  // namespace otp
