// Version-register settings and the ChipType each must give, for every row of
// the chip-type decision; also the way other tests get a chip of a given type.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "linkprobe/access/tests/link/fake_chip.h"

namespace linktest {

struct ChipCase {
  std::string name;
  std::uint16_t bus;
  // PCIe: MAC register 0x40; USB: bcdDevice.
  std::uint32_t version = 0;
  // PCIe extras: MAC 0xF1 value, PCI device ID / revision, MAC OCP 0xD006, the
  // record's PCI device ID. USB extras: PLA 0xE612, USB 0xD81E.
  std::uint8_t reg0xF1 = 0;
  std::uint16_t pciDeviceId = 0x7368;
  std::uint8_t pciRevision = 0;
  std::uint16_t macOcpD006 = 0;
  std::uint16_t recordDeviceId = 0;
  std::uint16_t plaE612 = 0;
  std::uint16_t usbD81E = 0;

  int expectedType = 0;
  // The trace of the decision's reads after the version register (PCIe) or
  // after bcdDevice (USB).
  std::vector<std::string> extraReads;
};

// Test listings show a case by its name and type, not as raw bytes.
inline void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.name << " -> " << c.expectedType; }

// The PCIe register value of family X and revision R.
inline std::uint32_t PcieVersion(std::uint16_t x, int r) { return static_cast<std::uint32_t>(x | r) << 20; }

const std::vector<ChipCase>& PcieCases();
const std::vector<ChipCase>& UsbCases();

std::unique_ptr<FakeChip> MakeChip(const ChipCase& c);
// A chip that Direct_GetChipType decides as `type` (0: a PCIe chip of no
// known family). Fails the test when no case gives that type.
std::unique_ptr<FakeChip> ChipOfType(int type);
// The types that Direct_GetChipType can produce, 0 included.
std::vector<int> ProducibleTypes();

// Trace lines of the optional reads.
inline const std::string kReadF1 = "mac r 00F1/1";
inline const std::string kReadPci = "pci r";
inline const std::string kOcpCommand = "mac w 00B0/4 = 68030000";  // OCP 0xD006 / 2 in bits 16-30
inline const std::string kOcpRead = "mac r 00B0/4";
inline const std::string kReadE612 = "pla r E610+4";
inline const std::string kReadD81E = "usb r D81C+4";

}  // namespace linktest
