// The canned record chains of the hardware patches, as one constant data
// block: the chains the eFuse patch table writes or copies into its slots,
// the chains the USB-IF clearing compares, and the chains of the EEPROM patch
// table. Each chain is a complete OTP record chain (PLA 0x20 / USB 0x40
// Access records, no end marker), written as it stands.
#pragma once

#include <cstdint>
#include <span>

namespace otp {

enum class PatchChain : std::uint8_t {
  kForceSuperSpeed,      // 74 bytes
  kForceSuperSpeed3003,  // 69 bytes, chip 0x3003
  kCdRom,                // 85 bytes
  kArea1Autoload7330,    // 104 bytes, chips 0x4001-0x4003, area 1, written as dwords
  kArea1Autoload7330B,   // 69 bytes, chips 0x4101 and 0x4102, area 1
  kTypeC3003,            // 101 bytes, USB-IF Type-C compliance of chip 0x3003
  kTypeC3004,            // 82 bytes, the same of chip 0x3004
  kHid,                  // 75 bytes
  kHidReportDesc,        // 39 bytes
  kUsb2Unknown,          // 30 bytes
  kSelfPowerEnable,      // 65 bytes
  kSelfPowerDisable,     // 20 bytes
  kExchangeUsbBcd,       // 31 bytes, chip 0x3004
  kEepromHid,            // 473 bytes, the HID personality of the EEPROM table
  kEepromCompat,         // the compatibility chain of the EEPROM table
};

// The chain's bytes.
std::span<const std::uint8_t> PatchChainBytes(PatchChain chain);

}  // namespace otp
