// The NODEID a medium loads: both media's walks over any bytes, for every
// format version, chain start, node ID position and area end (also past the
// image). Each must end, read nothing outside the image, and report a
// register as written only where the walk gave it a value.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "otpwriter/core/loaded_node_id.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qmfuzz::Input in(data, size);
  const std::uint8_t version = static_cast<std::uint8_t>(in.U8() % 8);
  const std::size_t start = in.U16();
  const std::size_t end = in.U16();
  const std::size_t nodeIdPos = in.U8();
  const std::vector<std::uint8_t> image = in.Rest();
  const otp::LoadedNodeId fuse = otp::FuseLoadedNodeId(version, image, start % (image.size() + 3), end);
  const otp::LoadedNodeId eeprom =
      otp::EepromLoadedNodeId(version, image, nodeIdPos, start % (image.size() + 3), end);
  for (const otp::LoadedNodeId& l : {fuse, eeprom}) {
    if (l.written & ~0x3Fu) __builtin_trap();
    for (std::size_t k = 0; k < 6; ++k)
      if (!(l.written & (1u << k)) && l.id[k] != otp::kAddressRegisterPowerUp) __builtin_trap();
  }
  // A chip without a chain format loads no record: only the node ID words.
  if (version == 0 && fuse.written != 0) __builtin_trap();
  return 0;
}
