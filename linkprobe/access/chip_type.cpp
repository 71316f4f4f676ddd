// ChipType: the library's own chip enumeration, decided from the controller's
// version registers, and the capability predicates on it.
//
// Every read that a decision needs must succeed: an adapter that does not
// answer is type 0, never the type that an all-zero register would give.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "linkprobe/access/driver_protocol.h"
#include "linkprobe/access/link_steps.h"
#include "linkprobe/access/linkprobe_link.h"

using lplink::InRanges;
using lplink::TypeRange;

namespace {

// ---- PCIe --------------------------------------------------------------------
// With T = bits 20 to 31 of MAC register 0x40: X = T & 0x7C8 names the
// controller family, R = T & 7 its revision.
constexpr std::uint16_t kPcieVersionReg = 0x40;

// Further tests a family row needs before (or instead of) the R column.
enum class PcieExtra : std::uint8_t {
  kNone,
  kReg0xF1,      // R = 1: MAC register 0xF1 bit 0 set / clear
  kDevice7470,   // PCI device ID 0x7470 with revision 8
  kDevice7470Or, // PCI device ID 0x7470 with revision 0x0A; other IDs: MAC OCP 0xD006 = 7 / 9
  kOcp3,         // MAC OCP 0xD006 = 3: R = 1 / else
  kOcp3Or84,     // as kOcp3; then OCP 0x84 or the record's device ID 0x7440
};

struct PcieRow {
  std::uint16_t x;
  std::array<std::uint8_t, 8> byR;  // ChipType by R when no extra test decides
  PcieExtra extra = PcieExtra::kNone;
  // Types that the extra test gives: first / second / third outcome.
  std::array<std::uint8_t, 3> extraTypes = {};
};

constexpr std::array<std::uint8_t, 8> All(std::uint8_t t) { return {t, t, t, t, t, t, t, t}; }
// R = 0 gives a, any other R gives b.
constexpr std::array<std::uint8_t, 8> ZeroElse(std::uint8_t a, std::uint8_t b) { return {a, b, b, b, b, b, b, b}; }

constexpr PcieRow kPcieTable[] = {
    {0x000, All(1)},
    {0x008, All(2)},
    {0x040, All(3)},
    {0x100, All(4)},
    {0x180, All(5)},
    {0x308, All(7)},
    {0x388, All(8)},
    {0x340, {11, 11, 10, 11, 11, 11, 11, 11}},
    {0x248, {12, 13, 14, 15, 16, 17, 18, 18}},
    {0x348, {12, 13, 14, 15, 16, 17, 18, 18}},
    {0x2C0, {40, 0, 42, 42, 42, 42, 42, 42}, PcieExtra::kReg0xF1, {19, 41}},
    {0x408, {20, 21, 22, 23, 24, 24, 24, 24}},
    {0x448, ZeroElse(25, 26)},
    {0x508, ZeroElse(49, 50), PcieExtra::kDevice7470, {27}},
    {0x540, ZeroElse(51, 52), PcieExtra::kDevice7470Or, {28, 95, 96}},
    {0x200, All(29)},
    {0x300, All(29)},
    {0x380, {30, 30, 30, 30, 30, 31, 30, 30}},
    {0x3C0, {32, 35, 33, 34, 35, 35, 35, 35}},
    {0x280, {36, 37, 38, 39, 39, 39, 39, 39}},
    {0x2C8, ZeroElse(43, 44)},
    {0x480, ZeroElse(45, 46)},
    {0x4C0, ZeroElse(47, 48)},
    {0x240, All(53)},
    {0x440, All(54)},
    {0x488, All(55)},
    {0x5C8, All(56)},
    {0x3C8, {57, 58, 59, 60, 60, 60, 60, 60}},
    {0x288, {61, 62, 63, 64, 64, 64, 64, 64}},
    {0x500, {65, 66, 67, 67, 67, 67, 67, 67}},
    {0x548, {68, 69, 70, 71, 68, 68, 68, 68}},
    {0x608, ZeroElse(73, 74), PcieExtra::kOcp3, {98, 97}},
    {0x640, ZeroElse(75, 76), PcieExtra::kOcp3Or84, {100, 99, 103}},
    {0x648, ZeroElse(77, 0)},
};

constexpr std::uint16_t kDevice7470 = 0x7470;
constexpr std::uint16_t kDevice7440 = 0x7440;
constexpr std::uint16_t kMacOcpChipVersion = 0xD006;

std::optional<std::uint8_t> ReadMac8(Direct_ADAPTER_INFO* adapter, std::uint16_t address) {
  std::uint8_t value = 0;
  if (!Direct_GetMacReg(adapter, address, 1, &value)) return std::nullopt;
  return value;
}

struct PciIdentity {
  std::uint16_t deviceId;
  std::uint8_t revision;
};

std::optional<PciIdentity> ReadPciIdentity(Direct_ADAPTER_INFO* adapter) {
  std::uint8_t config[256] = {};
  if (!Direct_GetPciConfigSpace(adapter, config)) return std::nullopt;
  return PciIdentity{static_cast<std::uint16_t>(config[2] | (config[3] << 8)), config[8]};
}

int DecidePcie(Direct_ADAPTER_INFO* adapter) {
  std::optional<std::uint32_t> version = lplink::ReadMac(adapter, kPcieVersionReg, 4);
  if (!version) return kChipTypeNone;
  const std::uint16_t t = static_cast<std::uint16_t>(*version >> 20);
  const std::uint16_t x = t & 0x7C8;
  const int r = t & 7;

  const PcieRow* row = nullptr;
  for (const PcieRow& candidate : kPcieTable) {
    if (candidate.x == x) {
      row = &candidate;
      break;
    }
  }
  if (!row) return kChipTypeNone;
  const int byR = row->byR[r];

  switch (row->extra) {
    case PcieExtra::kNone:
      return byR;
    case PcieExtra::kReg0xF1: {
      if (r != 1) return byR;
      std::optional<std::uint8_t> f1 = ReadMac8(adapter, 0xF1);
      if (!f1) return kChipTypeNone;
      return (*f1 & 1) ? row->extraTypes[0] : row->extraTypes[1];
    }
    case PcieExtra::kDevice7470: {
      std::optional<PciIdentity> pci = ReadPciIdentity(adapter);
      if (!pci) return kChipTypeNone;
      if (pci->deviceId == kDevice7470 && pci->revision == 8) return row->extraTypes[0];
      return byR;
    }
    case PcieExtra::kDevice7470Or: {
      std::optional<PciIdentity> pci = ReadPciIdentity(adapter);
      if (!pci) return kChipTypeNone;
      if (pci->deviceId == kDevice7470) return pci->revision == 0x0A ? row->extraTypes[0] : byR;
      std::optional<std::uint16_t> ocp = lplink::ReadMacOcpChecked(adapter, kMacOcpChipVersion);
      if (!ocp) return kChipTypeNone;
      if (*ocp == 7) return row->extraTypes[1];
      if (*ocp == 9) return row->extraTypes[2];
      return byR;
    }
    case PcieExtra::kOcp3:
    case PcieExtra::kOcp3Or84: {
      std::optional<std::uint16_t> ocp = lplink::ReadMacOcpChecked(adapter, kMacOcpChipVersion);
      if (!ocp) return kChipTypeNone;
      if (*ocp == 3) return r == 1 ? row->extraTypes[0] : row->extraTypes[1];
      if (row->extra == PcieExtra::kOcp3Or84 &&
          (*ocp == 0x84 || lplink::RecordPciDeviceId(adapter) == kDevice7440)) {
        return row->extraTypes[2];
      }
      return byR;
    }
  }
  return kChipTypeNone;
}

// ---- USB ---------------------------------------------------------------------
// H = high byte of bcdDevice; V = PLA 0xE612 & 0x7C80, r = PLA 0xE612 & 0x0070.
constexpr std::uint16_t kUsbVersionReg = 0xE612;
constexpr std::uint16_t kUsbOptionReg = 0xD81E;  // USB space; bit 15 marks a variant

struct UsbRow {
  std::uint8_t h;
  std::uint16_t v;
  std::array<std::uint8_t, 8> byR;  // ChipType by r >> 4
  std::uint8_t optionType = 0;      // when nonzero: USB 0xD81E bit 15 set gives it
};

constexpr UsbRow kUsbTable[] = {
    {0x20, 0x4800, All(78)},
    {0x20, 0x4C00, ZeroElse(79, 80)},
    {0x30, 0x5C00, {81, 82, 83, 84, 84, 84, 84, 84}},
    {0x30, 0x7000, {90, 90, 89, 90, 90, 90, 90, 90}, 101},
    {0x30, 0x1000, {94, 93, 94, 94, 94, 94, 94, 94}},
    {0x31, 0x6000, ZeroElse(85, 86)},
    {0x31, 0x7400, ZeroElse(91, 92), 102},
    {0x32, 0x6400, All(87)},
    {0x32, 0x6000, {0, 86, 0, 0, 0, 0, 0, 0}},
    {0x33, 0x7400, All(104)},
};

// bcdDevice high byte of the one controller that needs no version register.
constexpr std::uint8_t kUsbH88 = 0x02;
constexpr int kChipType88 = 88;

int DecideUsb(Direct_ADAPTER_INFO* adapter) {
  // The diagnostic mode on again, by the USB request, and bcdDevice with the
  // 4-byte buffer that request leaves behind.
  std::uint8_t buffer[4];
  const std::uint32_t on = qmdrv::BuildDiagModeOnCode();
  std::memcpy(buffer, &on, sizeof buffer);
  std::uint32_t count = 0;
  const HANDLE handle = lplink::RecordHandle(adapter);
  if (!Direct_API_GetOID(handle, qmdrv::kOidUsbDiagMode, buffer, sizeof buffer, &count)) return kChipTypeNone;
  if (!Direct_API_GetOID(handle, qmdrv::kOidUsbBcdDevice, buffer, sizeof buffer, &count)) return kChipTypeNone;
  const std::uint8_t h = buffer[1];
  if (h == kUsbH88) return kChipType88;

  std::optional<std::uint32_t> version = lplink::ReadMac(adapter, kUsbVersionReg, 2);
  if (!version) return kChipTypeNone;
  const std::uint16_t v = static_cast<std::uint16_t>(*version & 0x7C80);
  const int r = static_cast<int>((*version & 0x0070) >> 4);

  for (const UsbRow& row : kUsbTable) {
    if (row.h != h || row.v != v) continue;
    if (row.optionType) {
      std::uint8_t option[2] = {};
      if (!Direct_USBDirectRead(adapter, qmdrv::kSpaceUsb, kUsbOptionReg, option, 2)) return kChipTypeNone;
      if (option[1] & 0x80) return row.optionType;
    }
    return row.byR[r];
  }
  return kChipTypeNone;
}

// ---- class values ------------------------------------------------------------
constexpr TypeRange kClass3[] = {{1, 5}};
constexpr TypeRange kClass4[] = {{7, 28}, {53, 54}};
constexpr TypeRange kClass5[] = {{29, 52}, {55, 71}, {95, 96}, {103, 103}};
constexpr TypeRange kClass37[] = {{72, 76}, {97, 100}};
constexpr TypeRange kClass113[] = {{77, 77}, {93, 94}};
constexpr TypeRange kClass8[] = {{78, 80}};
constexpr TypeRange kClass17[] = {{81, 88}, {104, 104}};
constexpr TypeRange kClass49[] = {{89, 92}, {101, 102}};

struct ClassRow {
  std::uint32_t value;
  std::span<const TypeRange> types;
};

// 0x01 gigabit; 0x02 and 0x04 the PCIe families; 0x08 and 0x10 the USB
// families; 0x20 2.5 Gbit/s; 0x40 5 Gbit/s.
constexpr ClassRow kClassTable[] = {
    {3, kClass3}, {4, kClass4}, {5, kClass5}, {37, kClass37},
    {113, kClass113}, {8, kClass8}, {17, kClass17}, {49, kClass49},
};

constexpr TypeRange kRmcpTypes[] = {{61, 71}};
constexpr TypeRange kLowGearTypes[] = {{51, 52}, {68, 77}, {89, 104}};
constexpr TypeRange k5GTypes[] = {{77, 77}, {93, 94}};
constexpr std::uint16_t kGigaDeviceIds[] = {0x7B10, 0x7B20, 0x7B30, 0x7420, 0x7320,
                                            0x7330, 0x7430, 0x7450, 0x7410, 0x7460};

}  // namespace

extern "C" {

LINKPROBE_API int Direct_GetChipType(Direct_ADAPTER_INFO* adapter) {
  if (!Direct_API_EnableQLMDiag(adapter)) return kChipTypeNone;
  switch (lplink::RecordBusType(adapter)) {
    case qmdrv::kBusUsb:
      return DecideUsb(adapter);
    case qmdrv::kBusPcie:
      return DecidePcie(adapter);
    default:
      return kChipTypeNone;
  }
}

LINKPROBE_API std::uint32_t Direct_API_ChkBusTypeAndGigaCap(int chipType) {
  for (const ClassRow& row : kClassTable) {
    if (InRanges(chipType, row.types)) return row.value;
  }
  return 0;
}

LINKPROBE_API int Direct_API_ChkRmcpCap(int chipType) { return InRanges(chipType, kRmcpTypes) ? 1 : 0; }

LINKPROBE_API int Direct_API_ChkLowGearCap(int chipType) { return InRanges(chipType, kLowGearTypes) ? 1 : 0; }

LINKPROBE_API int Direct_API_Chk5GCap(int chipType) { return InRanges(chipType, k5GTypes) ? 1 : 0; }

LINKPROBE_API int Direct_API_ChkGigaChipByDID(std::uint16_t deviceId) {
  for (std::uint16_t id : kGigaDeviceIds) {
    if (id == deviceId) return 1;
  }
  return 0;
}

}  // extern "C"
