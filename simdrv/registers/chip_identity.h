// The chip identity the tool's identification reads: bcdDevice, the version
// register (PLA 0xE612, or the DASH chip's USB dword 0x40), the packaging
// register (PLA 0xDC00, 0xDC48 or 0xDD1C), the IC sub-version (USB 0xCD14 or
// 0xD8A0), the option registers (USB 0xD81A / 0xD81E, and PLA 0xDC00 bit 3,
// USB 0xC340 bit 0 and USB 0xC2AC on Fast Ethernet chips), the serial-number
// string index and text, the USB feature option (USB 0xD334) and the eFuse
// write counter. Bench keys (also `set` at run time):
//
//   model = CODE | NAME   a model of the catalogue: its chip's identity, the
//                         option registers that select it and its fuse
//   chip_code = CODE      the chip's identity only (after `model`: the same
//                         model on another chip code of its line)
//   packaging = N         the packaging register bits that give packaging code N
//   sub_ver = N           the IC sub-version byte as is
//   newer_rev = 1         revision bits newer than every known revision
//   chip_sn = TEXT        six characters of serial text (UTF-16 in the chip)
//   sn_index = N          the serial-number string index
//   feature_opt = N       the USB feature option byte
//   fuse_wrcnt = N        the eFuse write counter shows N programming runs (0-16)
//
// The USB descriptor's bcdDevice also shows in the chip's identity register,
// USB 0xC00C on chips 0x4001-0x4103 and USB 0xC054 on every other USB chip
// (the register the programming tool reads back and restores after its
// autoload). The model's reading: the chip loads the register from its
// descriptor at power-up and again at every autoload request (USB 0xCFFE bit
// 1), before the fuse's records apply, so a fuse-programmed BCD_DEVICE still
// wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace simdrv {

struct Device;

std::optional<bool> ApplyChipIdentityKey(Device& device, const std::string& key, const std::string& value,
                                         std::string* error);
std::optional<std::string> GetChipIdentityKey(const Device& device, const std::string& key);

// Power-up load of the bcdDevice identity register (after the bench keys) and
// its reload at each autoload request (attach before the fuse controller).
void LoadBcdDeviceRegister(Device& device);
// Power-up load of the serial text register: the bench's chip_sn (zeros
// without one), before the media's autoload, which may write over it.
void LoadSerialTextRegister(Device& device);
void AttachBcdDeviceReload(Device& device);

}  // namespace simdrv
