/*
 * Keeps configuration space as a byte array, with wider values stored low byte first. Init clears
 * it and lays down the header through Write.
 */
#include "simdrv/registers/pci.h"

namespace simdrv {

void PciConfig::Init(std::uint16_t vendorId, std::uint16_t deviceId, std::uint8_t revision) {
  bytes_.fill(0);
  Write(0x00, 2, vendorId);
  Write(0x02, 2, deviceId);
  Write(0x04, 2, 0x0407);      // command: I/O, memory, bus master, interrupts off
  Write(0x06, 2, 0x0010);      // status: capability list
  Write(0x08, 1, revision);
  Write(0x09, 1, 0x00);        // class code: Ethernet controller
  // Low byte first, this puts subclass 0x00 at 0x0A and base class 0x02 at 0x0B.
  Write(0x0A, 2, 0x0200);
  Write(0x0E, 1, 0x00);        // header type 0
  Write(0x2C, 2, vendorId);    // subsystem vendor
  Write(0x2E, 2, deviceId);    // subsystem
  Write(0x34, 1, 0x40);        // capabilities pointer
}

bool PciConfig::Write(std::uint32_t offset, std::uint32_t width, std::uint32_t value) {
  if (width != 1 && width != 2 && width != 4) return false;
  // The first test also guards the sum against wrapping: 0xFFFFFFFF + 1 would give 0 and pass.
  if (offset >= kPciConfigSize || offset + width > kPciConfigSize) return false;
  for (std::uint32_t i = 0; i < width; ++i) bytes_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return true;
}

std::uint32_t PciConfig::Read(std::uint32_t offset, std::uint32_t width) const {
  std::uint32_t v = 0;
  // Bytes past the end read as 0.
  for (std::uint32_t i = 0; i < width && i < 4 && offset + i < kPciConfigSize; ++i)
    v |= static_cast<std::uint32_t>(bytes_[offset + i]) << (8 * i);
  return v;
}

}  // namespace simdrv
