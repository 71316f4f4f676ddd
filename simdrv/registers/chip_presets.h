// Named chips for benches: `chip = NAME` sets the version registers a chip of
// that kind holds, its link speeds and its cable-test layout. The registers are
// the ones every identification reads, so one preset serves every decoder:
//
//   PCIe: MAC 0x40 (family X and revision R in bits 20-31: (X | R) << 20),
//         MAC 0xF1, the PCI device ID (also the adapter record's) and revision,
//         MAC OCP 0xD006
//   USB:  bcdDevice, PLA 0xE612, USB 0xD81E, USB 0x40 (the DASH chip's version
//         dword)
//
// Preset names say what the registers hold: "pcie-XXX[-rR][-VARIANT]" with the
// family X in hex, "usb-HH-VVVV[-oem]" with the bcdDevice high byte and PLA
// 0xE612. Keys after the preset override any of its values.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace simdrv {

struct Device;

std::optional<bool> ApplyChipPresetKey(Device& device, const std::string& key, const std::string& value,
                                       std::string* error);
std::optional<std::string> GetChipPresetKey(const Device& device, const std::string& key);
// Every preset name, in table order.
std::vector<std::string> ChipPresetNames();

}  // namespace simdrv
