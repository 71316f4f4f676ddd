/*
 * Describes simulated PCIe and USB chips by the register values that identify them, with the type
 * number each must be recognised as and the extra reads that should take. The two lists are built
 * once, on first use, and shared by reference afterwards. MakeChip loads a case into a new fake
 * chip, and ChipOfType does so for the first case with a wanted type. The order of the rows
 * therefore decides which chip other tests run on, so a row placed earlier can change their
 * subject.
 */
#include "linkprobe/access/tests/link/chip_cases.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "linkprobe/access/driver_protocol.h"

namespace linktest {
namespace {

// Adds one case per R for a family decided by R alone: the listed R values
// give their type, every other R gives `otherwise`.
void AddByR(std::vector<ChipCase>& out, std::uint16_t x, std::map<int, int> byR, int otherwise) {
  for (int r = 0; r < 8; ++r) {
    ChipCase c;
    c.name = "X" + Hex(x, 3) + "_R" + std::to_string(r);
    c.bus = qmdrv::kBusPcie;
    c.version = PcieVersion(x, r);
    // count() is asked first so that [] does not insert a missing R as type 0. For 0x340 with {2,
    // 10} and 11, R = 2 gives 10 and the other seven values give 11.
    c.expectedType = byR.count(r) ? byR[r] : otherwise;
    out.push_back(c);
  }
}

ChipCase Pcie(std::string name, std::uint16_t x, int r, int type, std::vector<std::string> extra) {
  ChipCase c;
  c.name = std::move(name);
  c.bus = qmdrv::kBusPcie;
  c.version = PcieVersion(x, r);
  c.expectedType = type;
  c.extraReads = std::move(extra);
  return c;
}

std::vector<ChipCase> BuildPcieCases() {
  std::vector<ChipCase> v;
  AddByR(v, 0x000, {}, 1);
  AddByR(v, 0x008, {}, 2);
  AddByR(v, 0x040, {}, 3);
  AddByR(v, 0x100, {}, 4);
  AddByR(v, 0x180, {}, 5);
  AddByR(v, 0x308, {}, 7);
  AddByR(v, 0x388, {}, 8);
  AddByR(v, 0x340, {{2, 10}}, 11);
  AddByR(v, 0x248, {{0, 12}, {1, 13}, {2, 14}, {3, 15}, {4, 16}, {5, 17}}, 18);
  // Same types as 0x248 above. ChipOfType takes the earlier row, so type 12 means X248_R0.
  AddByR(v, 0x348, {{0, 12}, {1, 13}, {2, 14}, {3, 15}, {4, 16}, {5, 17}}, 18);
  AddByR(v, 0x408, {{0, 20}, {1, 21}, {2, 22}, {3, 23}}, 24);
  AddByR(v, 0x448, {{0, 25}}, 26);
  AddByR(v, 0x200, {}, 29);
  AddByR(v, 0x300, {}, 29);
  AddByR(v, 0x380, {{5, 31}}, 30);
  AddByR(v, 0x3C0, {{0, 32}, {2, 33}, {3, 34}}, 35);
  AddByR(v, 0x280, {{0, 36}, {1, 37}, {2, 38}}, 39);
  AddByR(v, 0x2C8, {{0, 43}}, 44);
  AddByR(v, 0x480, {{0, 45}}, 46);
  AddByR(v, 0x4C0, {{0, 47}}, 48);
  AddByR(v, 0x240, {}, 53);
  AddByR(v, 0x440, {}, 54);
  AddByR(v, 0x488, {}, 55);
  AddByR(v, 0x5C8, {}, 56);
  AddByR(v, 0x3C8, {{0, 57}, {1, 58}, {2, 59}}, 60);
  AddByR(v, 0x288, {{0, 61}, {1, 62}, {2, 63}}, 64);
  AddByR(v, 0x500, {{0, 65}, {1, 66}}, 67);
  AddByR(v, 0x548, {{1, 69}, {2, 70}, {3, 71}}, 68);
  // Only R = 0 is known. X648_R1 is the first row with type 0 and so the chip that ChipOfType(0)
  // returns.
  AddByR(v, 0x648, {{0, 77}}, 0);

  // 0x2C0: R = 0 gives 40, R = 2 to 7 give 42 without further reads; R = 1
  // reads MAC 0xF1 and decides by its bit 0.
  for (int r : {0, 2, 3, 4, 5, 6, 7}) v.push_back(Pcie("X2C0_R" + std::to_string(r), 0x2C0, r, r == 0 ? 40 : 42, {}));
  // 01 and FF have bit 0 set and give 19; 00 and FE have it clear and give 41. FF and FE show that
  // the other seven bits do not matter.
  for (std::uint8_t f1 : {0x01, 0xFF, 0x00, 0xFE}) {
    ChipCase c = Pcie("X2C0_R1_F1_" + Hex(f1, 2), 0x2C0, 1, (f1 & 1) ? 19 : 41, {kReadF1});
    c.reg0xF1 = f1;
    v.push_back(c);
  }

  // 0x508: device 0x7470 with revision 8 is 27 whatever R is; else R decides.
  auto pci = [&](std::string name, std::uint16_t x, int r, std::uint16_t did, std::uint8_t rev, int type,
                 std::vector<std::string> extra) {
    ChipCase c = Pcie(std::move(name), x, r, type, std::move(extra));
    c.pciDeviceId = did;
    c.pciRevision = rev;
    return c;
  };
  v.push_back(pci("X508_7470rev8_R0", 0x508, 0, 0x7470, 8, 27, {kReadPci}));
  v.push_back(pci("X508_7470rev8_R3", 0x508, 3, 0x7470, 8, 27, {kReadPci}));
  // Changing either the revision or the device breaks the special case, and R decides again: 0
  // gives 49, and 1 and 7 give 50.
  v.push_back(pci("X508_7470rev9_R0", 0x508, 0, 0x7470, 9, 49, {kReadPci}));
  v.push_back(pci("X508_7368rev8_R0", 0x508, 0, 0x7368, 8, 49, {kReadPci}));
  v.push_back(pci("X508_7368_R1", 0x508, 1, 0x7368, 0, 50, {kReadPci}));
  v.push_back(pci("X508_7368_R7", 0x508, 7, 0x7368, 0, 50, {kReadPci}));

  // 0x540: device 0x7470 decides by its revision (no OCP read); any other
  // device reads MAC OCP 0xD006.
  v.push_back(pci("X540_7470revA_R0", 0x540, 0, 0x7470, 0x0A, 28, {kReadPci}));
  v.push_back(pci("X540_7470revA_R5", 0x540, 5, 0x7470, 0x0A, 28, {kReadPci}));
  v.push_back(pci("X540_7470rev8_R0", 0x540, 0, 0x7470, 8, 51, {kReadPci}));
  v.push_back(pci("X540_7470rev8_R2", 0x540, 2, 0x7470, 8, 52, {kReadPci}));
  auto pciOcp = [&](std::string name, std::uint16_t x, int r, std::uint16_t ocp, int type) {
    // Uses revision 0A, which gives 28 with device 7470, to show that the revision counts only
    // together with that device. The extra reads are listed in the expected order, PCI first.
    ChipCase c = pci(std::move(name), x, r, 0x7368, 0x0A, type, {kReadPci, kOcpCommand, kOcpRead});
    c.macOcpD006 = ocp;
    return c;
  };
  v.push_back(pciOcp("X540_ocp7_R0", 0x540, 0, 7, 95));
  v.push_back(pciOcp("X540_ocp9_R3", 0x540, 3, 9, 96));
  v.push_back(pciOcp("X540_ocp0_R0", 0x540, 0, 0, 51));
  v.push_back(pciOcp("X540_ocp3_R1", 0x540, 1, 3, 52));

  // 0x608 and 0x640: MAC OCP 0xD006 first.
  auto ocp = [&](std::string name, std::uint16_t x, int r, std::uint16_t value, std::uint16_t recordDid, int type) {
    // No PCI read is expected for these families. The record's device ID is handed to the fake
    // chip when it is made, so it adds no entry to the reads.
    ChipCase c = Pcie(std::move(name), x, r, type, {kOcpCommand, kOcpRead});
    c.macOcpD006 = value;
    c.recordDeviceId = recordDid;
    return c;
  };
  v.push_back(ocp("X608_ocp3_R1", 0x608, 1, 3, 0, 98));
  v.push_back(ocp("X608_ocp3_R0", 0x608, 0, 3, 0, 97));
  v.push_back(ocp("X608_ocp3_R7", 0x608, 7, 3, 0, 97));
  v.push_back(ocp("X608_ocp0_R0", 0x608, 0, 0, 0, 73));
  v.push_back(ocp("X608_ocp84_R0", 0x608, 0, 0x84, 0, 73));
  v.push_back(ocp("X608_ocp0_R4", 0x608, 4, 0, 0, 74));
  // Device 7440 makes no difference here: the type is 73, as for ocp0 without it. In family 0x640
  // it turns value 0 into 103, but leaves value 3 with R = 1 at 100.
  v.push_back(ocp("X608_ocp0_did7440_R0", 0x608, 0, 0, 0x7440, 73));
  v.push_back(ocp("X640_ocp3_R1", 0x640, 1, 3, 0, 100));
  v.push_back(ocp("X640_ocp3_R0", 0x640, 0, 3, 0, 99));
  v.push_back(ocp("X640_ocp3_R6", 0x640, 6, 3, 0, 99));
  v.push_back(ocp("X640_ocp3_did7440_R1", 0x640, 1, 3, 0x7440, 100));
  for (int r = 0; r < 8; ++r) v.push_back(ocp("X640_ocp84_R" + std::to_string(r), 0x640, r, 0x84, 0, 103));
  v.push_back(ocp("X640_ocp0_did7440_R2", 0x640, 2, 0, 0x7440, 103));
  v.push_back(ocp("X640_ocp0_R0", 0x640, 0, 0, 0, 75));
  v.push_back(ocp("X640_ocp0_R1", 0x640, 1, 0, 0, 76));
  v.push_back(ocp("X640_ocp7_R0", 0x640, 0, 7, 0, 75));

  // Families that no row names, and bits outside X and R.
  v.push_back(Pcie("X7C8_unknown", 0x7C8, 0, 0, {}));
  v.push_back(Pcie("X048_unknown", 0x048, 1, 0, {}));
  v.push_back(Pcie("X600_unknown", 0x600, 0, 0, {}));
  ChipCase ignored = Pcie("X3C0_R2_other_bits_set", 0x3C0, 2, 33, {});
  // ORs 830FFFFF into the version: bit 31, bits 24 and 25, and the low 20 bits. The type must stay
  // 33, as for plain 0x3C0 with R = 2.
  ignored.version |= 0x80000000u | (0x030u << 20) | 0x000FFFFFu;
  v.push_back(ignored);
  return v;
}

ChipCase Usb(std::string name, std::uint16_t bcd, std::uint16_t e612, int type, bool readsD81E = false,
             std::uint16_t d81e = 0) {
  ChipCase c;
  c.name = std::move(name);
  c.bus = qmdrv::kBusUsb;
  c.version = bcd;
  c.plaE612 = e612;
  c.usbD81E = d81e;
  c.expectedType = type;
  // USB cases expect the read of E612 by default; D81E follows it only where the caller asks.
  c.extraReads = {kReadE612};
  if (readsD81E) c.extraReads.push_back(kReadD81E);
  return c;
}

std::vector<ChipCase> BuildUsbCases() {
  std::vector<ChipCase> v;
  ChipCase c88 = Usb("H02", 0x0200, 0x4800, 88);
  c88.extraReads.clear();  // 0xE612 is not read
  v.push_back(c88);
  ChipCase c88b = Usb("H02_low_byte", 0x02FF, 0x7000, 88);
  c88b.extraReads.clear();
  v.push_back(c88b);

  v.push_back(Usb("H20_4800_r0", 0x2000, 0x4800, 78));
  // The value is 4B7F. Bits 0 to 6, 8 and 9 and the low byte of the version leave the type at 78,
  // while bit 7 in the next row makes the chip unknown.
  v.push_back(Usb("H20_4800_r70_other_bits", 0x2034, 0x4800 | 0x0070 | 0x0300 | 0x000F, 78));
  v.push_back(Usb("H20_4880_bit7", 0x2000, 0x4880, 0));
  v.push_back(Usb("H20_4C00_r0", 0x2000, 0x4C00, 79));
  v.push_back(Usb("H20_4C00_r10", 0x2000, 0x4C10, 80));
  v.push_back(Usb("H20_4C00_r70", 0x2000, 0x4C70, 80));
  v.push_back(Usb("H30_5C00_r0", 0x3000, 0x5C00, 81));
  v.push_back(Usb("H30_5C00_r10", 0x3000, 0x5C10, 82));
  v.push_back(Usb("H30_5C00_r20", 0x3000, 0x5C20, 83));
  v.push_back(Usb("H30_5C00_r30", 0x3000, 0x5C30, 84));
  v.push_back(Usb("H30_5C00_r70", 0x3000, 0x5C70, 84));
  // Bit 15 of D81E wins over E612: with it set, both 7020 and 7000 give 101. With 7FFF or 0 the
  // choice falls back to E612, where 7020 gives 89 and the others 90.
  v.push_back(Usb("H30_7000_d81e_r20", 0x3000, 0x7020, 101, true, 0x8000));
  v.push_back(Usb("H30_7000_d81e_r00", 0x3000, 0x7000, 101, true, 0x8000));
  v.push_back(Usb("H30_7000_r20", 0x3000, 0x7020, 89, true, 0x7FFF));
  v.push_back(Usb("H30_7000_r00", 0x3000, 0x7000, 90, true, 0));
  v.push_back(Usb("H30_7000_r30", 0x3000, 0x7030, 90, true, 0));
  v.push_back(Usb("H30_1000_r10", 0x3000, 0x1010, 93));
  v.push_back(Usb("H30_1000_r00", 0x3000, 0x1000, 94));
  v.push_back(Usb("H30_1000_r60", 0x3000, 0x1060, 94));
  v.push_back(Usb("H31_6000_r0", 0x3100, 0x6000, 85));
  v.push_back(Usb("H31_6000_r10", 0x3100, 0x6010, 86));
  v.push_back(Usb("H31_7400_d81e_r00", 0x3100, 0x7400, 102, true, 0x8000));
  v.push_back(Usb("H31_7400_d81e_r50", 0x3100, 0x7450, 102, true, 0xFFFF));
  v.push_back(Usb("H31_7400_r00", 0x3100, 0x7400, 91, true, 0));
  v.push_back(Usb("H31_7400_r50", 0x3100, 0x7450, 92, true, 0));
  v.push_back(Usb("H32_6400_r0", 0x3200, 0x6400, 87));
  v.push_back(Usb("H32_6400_r70", 0x3200, 0x6470, 87));
  v.push_back(Usb("H32_6000_r10", 0x3200, 0x6010, 86));
  v.push_back(Usb("H32_6000_r00", 0x3200, 0x6000, 0));
  v.push_back(Usb("H32_6000_r20", 0x3200, 0x6020, 0));
  v.push_back(Usb("H33_7400", 0x3300, 0x7400, 104));
  v.push_back(Usb("H33_7400_r30", 0x3300, 0x7430, 104));
  // 7000 is known with version 3000 but not with 2000, so the two values must be matched as a
  // pair; no D81E read is expected either.
  v.push_back(Usb("H20_7000_unlisted_pair", 0x2000, 0x7000, 0));
  v.push_back(Usb("H40_unknown", 0x4000, 0x4800, 0));
  return v;
}

}  // namespace

const std::vector<ChipCase>& PcieCases() {
  static const std::vector<ChipCase> cases = BuildPcieCases();
  return cases;
}

const std::vector<ChipCase>& UsbCases() {
  static const std::vector<ChipCase> cases = BuildUsbCases();
  return cases;
}

std::unique_ptr<FakeChip> MakeChip(const ChipCase& c) {
  auto chip = std::make_unique<FakeChip>(c.bus, c.recordDeviceId);
  if (c.bus == qmdrv::kBusPcie) {
    // Each bus gets only its own registers. The PCIe version sits in a 4-byte register at 0x40,
    // while the USB version is the device's bcdDevice and not a register.
    chip->SetMac(kPcieMac, 0x40, c.version, 4);
    chip->SetMac(kPcieMac, 0xF1, c.reg0xF1, 1);
    chip->SetPciIdentity(c.pciDeviceId, c.pciRevision);
    chip->SetMacOcp(0xD006, c.macOcpD006);
  } else {
    chip->bcdDevice = c.version;
    chip->SetMac(kPlaSpace, 0xE612, c.plaE612, 2);
    chip->SetMac(kUsbSpace, 0xD81E, c.usbD81E, 2);
  }
  return chip;
}

std::unique_ptr<FakeChip> ChipOfType(int type) {
  // PCIe cases are searched before USB ones and the first match wins: type 51 gives
  // X540_7470rev8_R0, not the later X540_ocp0_R0. Each call makes a new chip, so scripts and logs
  // are not shared between tests.
  for (const auto* cases : {&PcieCases(), &UsbCases()}) {
    for (const ChipCase& c : *cases) {
      if (c.expectedType == type) return MakeChip(c);
    }
  }
  // ADD_FAILURE marks the test as failed but does not leave the function, so a usable chip is
  // still returned for callers that dereference the result at once.
  ADD_FAILURE() << "no chip case gives ChipType " << type;
  return MakeChip(PcieCases().front());
}

std::vector<int> ProducibleTypes() {
  // The set removes repeats and sorts the numbers. Type 0 is among them, because the rows for
  // unknown chips expect it.
  std::set<int> types;
  for (const auto* cases : {&PcieCases(), &UsbCases()}) {
    for (const ChipCase& c : *cases) types.insert(c.expectedType);
  }
  return std::vector<int>(types.begin(), types.end());
}

}  // namespace linktest
