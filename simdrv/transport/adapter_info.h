// The adapter-information requests: the 1,024-byte record (version 1) and the
// 1,632-byte record (version 2) filled from the device's identity and model.
#pragma once

#include <cstdint>
#include <vector>

namespace simdrv {

struct Device;

// Version 1: the caller's record comes in; handle, path and bus type go back
// as sent, the driver's fields are filled.
std::uint32_t FillAdapterInfo(Device& device, std::vector<std::uint8_t>& buffer);
// Version 2: a zeroed record comes in; everything the driver knows is filled,
// the bus type included. The request code must match the device's bus.
std::uint32_t FillAdapterInfoV2(Device& device, std::uint32_t code, std::vector<std::uint8_t>& buffer);

// A plug powers the chip up (see Driver::Plug): the MAC register (USB: PLA
// 0xC000-0xC005 and its copy at 0xD000-0xD005) comes up empty, before the
// fuse's and the EEPROM's autoload load it.
void PowerUpAddressRegister(Device& device);

// A plug, and a new driver instance after a restart or reset of the device
// (Driver::Reappear): the driver takes the address the MAC register holds
// as the adapter's, the one both records and the current-address request
// report: what the fuse or EEPROM autoload (of the power-up, or of the job
// before the restart) put there; a
// register without a valid unicast address (all zero, multicast, all ones:
// nothing loaded) leaves the board's address. A PCIe adapter keeps its
// address.
void TakeLoadedAddress(Device& device);

}  // namespace simdrv
