// Link, speed and PHY control: link speed and capability, the cancellable
// link-speed waits, forced speed and the way back to auto-negotiation, ALDPS,
// LowGear, the PHY speed-status bits and the PHY status dump.
//
// The per-ChipType register sequences are data tables run by the step
// interpreter; the waits poll the cancel flag before every poll.

#include <cstdint>
#include <cstdio>
#include <optional>

#include "linkprobe/access/driver_protocol.h"
#include "linkprobe/access/link_steps.h"
#include "linkprobe/access/linkprobe_link.h"
#include "platform/system.h"

using namespace lplink;

static_assert(sizeof(std::atomic<bool>) == sizeof(bool), "the cancel flag has the layout of a bool");
static_assert(std::atomic<bool>::is_always_lock_free, "the cancel flag is read and set across threads");

// clang's AddressSanitizer puts a redzone behind each global and counts it in
// the symbol's size (32 bytes here); the exported flag keeps the size of a
// bool that a client's loader sees, in the sanitizer build as well.
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_EXPORTED_OBJECT __attribute__((no_sanitize("address")))
#endif
#endif
#ifndef QM_EXPORTED_OBJECT
#define QM_EXPORTED_OBJECT
#endif

extern "C" {
LINKPROBE_API QM_EXPORTED_OBJECT std::atomic<bool> g_QmlLqaExit{false};
}

namespace {

// ---- PHY and MAC register meanings --------------------------------------------
constexpr std::uint16_t kBmcrResetNway = 0x9200;  // reset + auto-negotiation enable + restart
constexpr std::uint16_t kBmcrNway = 0x1200;       // auto-negotiation enable + restart

constexpr std::uint16_t kOcpPhyStatus = 0xA434;      // GPHY OCP: link bit 2, g bits 4-5, e bits 9-10
constexpr std::uint16_t kUsbOcpBase = 0xE86C;        // PLA: OCP base of the 0xBxxx image
constexpr std::uint16_t kUsbOcpPhyStatus = 0xB434;   // image of GPHY OCP 0xA434 after base 0xA000
constexpr std::uint16_t kPcieMacPhyStatus = 0x6C;
constexpr std::uint16_t kUsbMacPhyStatus = 0xE908;
constexpr std::uint16_t kPhySpeedStatus = 0xA442;

constexpr int kWaitPolls = 100;
constexpr std::uint32_t kWaitPollMs = 100;

constexpr std::uint16_t kConsoleRed = 12;
constexpr std::uint16_t kConsoleWhite = 15;

// ---- ChipType groups ------------------------------------------------------------
// Controllers whose PHY status is read through GPHY OCP 0xA434.
constexpr TypeRange kGphyStatusTypes[] = {{72, 76}, {97, 100}, {103, 103}};
constexpr int kChipType88 = 88;

// ---- back to auto-negotiation -----------------------------------------------------
constexpr TypeRange kNwayPage0A40Types[] = {{28, 28}, {47, 52}, {56, 56}, {65, 71}, {95, 96}, {103, 103}};
constexpr TypeRange kNwayGphyTypes[] = {{72, 77}, {97, 100}};
constexpr TypeRange kNwayUsbTypes[] = {{78, 87}, {104, 104}};
constexpr TypeRange kNwayUsb25Types[] = {{89, 94}, {101, 102}};
constexpr TypeRange kNwayNoneTypes[] = {{0, 0}};

constexpr Step kNwayPage0A40[] = {Page(0x0A40), W(16, kBmcrResetNway)};
constexpr Step kNwayGphy[] = {GphyOr(0xA5B4, 0x8000), GphyW(0xA400, kBmcrResetNway)};
constexpr Step kNwayGphyThenWait[] = {GphyOr(0xA5B4, 0x8000), GphyW(0xA400, kBmcrResetNway), GphyResetWait()};
constexpr Step kNwayUsb[] = {MacW(kUsbOcpBase, 0xA000), MacW(0xB400, kBmcrResetNway)};
constexpr Step kNwayUsb25[] = {MacW(kUsbOcpBase, 0xA000), MacW(0xB5B4, 0x8000), MacW(0xB400, kBmcrResetNway)};
constexpr Step kNwayOthers[] = {Page(0), W(0, kBmcrResetNway)};

constexpr SequenceRow kDisableForceMode[] = {
    {kNwayPage0A40Types, kNwayPage0A40}, {kNwayGphyTypes, kNwayGphy}, {kNwayUsbTypes, kNwayUsb},
    {kNwayUsb25Types, kNwayUsb25},       {kNwayNoneTypes, {}},
};
// The same, but waiting for the GPHY controllers' reset to end.
constexpr SequenceRow kDisableForceModeWait[] = {
    {kNwayPage0A40Types, kNwayPage0A40}, {kNwayGphyTypes, kNwayGphyThenWait}, {kNwayUsbTypes, kNwayUsb},
    {kNwayUsb25Types, kNwayUsb25},       {kNwayNoneTypes, {}},
};

// ---- ALDPS off ------------------------------------------------------------------
constexpr TypeRange kAldpsR24Types[] = {{19, 26}};
constexpr TypeRange kAldpsPage0A43Types[] = {{27, 28}, {47, 52}, {56, 56}, {65, 71}, {95, 96}};
constexpr TypeRange kAldpsR21Types[] = {{43, 46}, {55, 55}};
constexpr TypeRange kAldpsGphyTypes[] = {{72, 77}, {97, 100}, {103, 103}};
constexpr TypeRange kAldpsUsbFeTypes[] = {{78, 80}};
constexpr TypeRange kAldpsUsbTypes[] = {{81, 87}, {89, 94}, {101, 102}, {104, 104}};

constexpr Step kAldpsR24[] = {Page(0), W(24, 0x0310)};
constexpr Step kAldpsPage0A43[] = {Page(0x0A43), And(16, 0xFFFB)};
constexpr Step kAldpsR21[] = {Page(0), W(21, 0x0006)};
constexpr Step kAldpsGphy[] = {GphyAnd(0xA430, 0xFFFB), Pause(20)};
constexpr Step kAldpsUsbFe[] = {MacW(kUsbOcpBase, 0x2000), MacW(0xB010, 0x0310)};
constexpr Step kAldpsUsb[] = {MacW(kUsbOcpBase, 0xA000), MacAnd(0xB430, 0xFFFB)};

constexpr SequenceRow kDisableAldps[] = {
    {kAldpsR24Types, kAldpsR24},   {kAldpsPage0A43Types, kAldpsPage0A43}, {kAldpsR21Types, kAldpsR21},
    {kAldpsGphyTypes, kAldpsGphy}, {kAldpsUsbFeTypes, kAldpsUsbFe},       {kAldpsUsbTypes, kAldpsUsb},
};

// ---- LowGear -----------------------------------------------------------------------
constexpr TypeRange kLowGearGphyTypes[] = {{72, 76}, {97, 100}, {103, 103}};
constexpr TypeRange kLowGear77Types[] = {{77, 77}};
constexpr TypeRange kLowGearUsb25Types[] = {{89, 92}, {101, 102}};
constexpr TypeRange kLowGearUsb5Types[] = {{93, 94}};

constexpr Step kLowGearOffGphy[] = {GphyW(0xA428, 0), GphyAnd(0xA5EA, 0xFFFE), GphyW(0xA400, kBmcrNway)};
constexpr Step kLowGearOff77[] = {GphyW(0xA428, 0), GphyAnd(0xA5EA, 0xFFFC), GphyW(0xA400, kBmcrNway)};
constexpr Step kLowGearOffUsb25[] = {MacW(kUsbOcpBase, 0xA000), MacW(0xB428, 0), MacAnd(0xB5EA, 0xFFFE),
                                     MacW(0xB400, kBmcrNway)};
constexpr Step kLowGearOffUsb5[] = {MacW(kUsbOcpBase, 0xA000), MacW(0xB428, 0), MacAnd(0xB5EA, 0xFFFC),
                                    MacW(0xB400, kBmcrNway)};
constexpr Step kLowGearOnGphy[] = {GphyW(0xA428, 0x0200), GphyOr(0xA5EA, 0x0001), GphyW(0xA400, kBmcrNway)};

constexpr SequenceRow kDisableLowGear[] = {
    {kLowGearGphyTypes, kLowGearOffGphy},
    {kLowGear77Types, kLowGearOff77},
    {kLowGearUsb25Types, kLowGearOffUsb25},
    {kLowGearUsb5Types, kLowGearOffUsb5},
};
constexpr SequenceRow kEnableLowGear[] = {
    {kLowGearGphyTypes, kLowGearOnGphy},
};

// ---- PHY status dump --------------------------------------------------------------
struct DumpLine {
  std::uint16_t address;
  const char* caption;
};
constexpr DumpLine kPhyDump[] = {
    {0xA600, "\npcs_status gphy ocp 0xA600=(%x), "},
    {0xA708, "\nnway_cs gphy ocp 0xA708=(%x), "},
    {0xA434, "\nphy link/link down status, gphy ocp 0xA434=(%x), "},
    {0xA5D6, "\nLP 2.5G capability status, gphy ocp 0xA5D6=(%x), "},
    {0xA414, "\nLP 1G capability status, gphy ocp 0xA414=(%x), "},
    {0xA5D4, "\nDUT 2.5G capability status, gphy ocp 0xA5D4=(%x), "},
    {0xA412, "\nDUT 1G capability status, gphy ocp 0xA412=(%x), "},
};

// ---- helpers ------------------------------------------------------------------------
bool Cancelled() { return g_QmlLqaExit.load(std::memory_order_acquire); }

// Derive the type, diagnostic mode on (not looked at), PHY-diagnostic start,
// the type's steps, PHY-diagnostic end.
void RunTypeSequence(Direct_ADAPTER_INFO* adapter, std::span<const SequenceRow> table,
                     std::span<const Step> otherwise = {}) {
  const int chipType = Direct_GetChipType(adapter);
  Direct_API_EnableQLMDiag(adapter);
  Direct_API_PHYDiagStart(adapter);
  RunSteps(adapter, FindSequence(table, chipType, otherwise));
  Direct_API_PHYDiagEnd(adapter);
}

// GPHY OCP 0xA434 and its USB image 0xB434: link bit 2, speed code g in bits
// 4-5, extension e in bits 9-10.
struct OcpStatus {
  bool link;
  unsigned g;
  unsigned e;
};
OcpStatus SplitOcpStatus(std::uint32_t v) { return {(v & 0x04) != 0, (v >> 4) & 3u, (v >> 9) & 3u}; }

// Speed from GPHY OCP 0xA434 of a PCIe controller; nothing when it leaves the
// speed as it is.
std::optional<std::uint32_t> SpeedFromOcpStatus(std::uint16_t v) {
  const OcpStatus s = SplitOcpStatus(v);
  if (!s.link) return std::nullopt;
  if (s.e == 1) {
    constexpr std::uint32_t kExtended[4] = {0, 2500, 5000, 1250};
    if (s.g == 0) return std::nullopt;
    return kExtended[s.g];
  }
  if (s.e == 0) {
    constexpr std::uint32_t kBasic[4] = {10, 100, 1000, 500};
    return kBasic[s.g];
  }
  return std::nullopt;
}

// Speed from the USB image 0xB434, which the USB wait reads when MAC 0xE908
// did not give the wanted speed.
std::optional<std::uint32_t> SpeedFromUsbOcpImage(std::uint32_t v) {
  const OcpStatus s = SplitOcpStatus(v);
  if (!s.link) return std::nullopt;
  if (s.e == 1 && s.g == 2) return 5000;
  if (s.e == 1 && s.g == 1) return 2500;
  if (s.e == 0 && s.g == 2) return 1000;
  return std::nullopt;
}

struct SpeedBit {
  std::uint32_t bit;
  std::uint32_t speed;
};

// Applies the bits in order, a later one overriding an earlier one.
void ApplyLastWins(std::uint32_t status, std::span<const SpeedBit> bits, std::uint32_t* speed) {
  for (const SpeedBit& b : bits) {
    if (status & b.bit) *speed = b.speed;
  }
}

constexpr SpeedBit kPcieMacSpeedBits[] = {{0x10, 1000}, {0x08, 100}, {0x04, 10}};
constexpr SpeedBit kUsbMacSpeedBits[] = {{0x400, 2500}, {0x200, 1250}, {0x100, 500},
                                         {0x10, 1000},  {0x08, 100},   {0x04, 10}};
// The V3 wait: the first bit set decides. It knows 2500, 1000, 100 and 10
// only: a LowGear link (500; PCIe bit 19 lies beyond the 16 status bits it
// reads, USB bit 0x100 is not one of these) shows no speed and the wait times
// out. Callers that run at 500 skip this check (the traffic tests'
// `skipLinkCheck`) or wait with the V2 wait or the NDIS speed, which see 500.
constexpr SpeedBit kV3SpeedBits[] = {{0x400, 2500}, {0x10, 1000}, {0x08, 100}, {0x04, 10}};

constexpr std::uint32_t kMacLinkBit = 0x02;
constexpr std::uint32_t kPcieMac500Bit = 1u << 19;

}  // namespace

extern "C" {

LINKPROBE_API int Direct_API_NWAYReStart(Direct_ADAPTER_INFO* adapter) {
  if (!Direct_API_EnableQLMDiag(adapter)) return 0;
  std::uint8_t payload[4] = {};
  std::uint32_t count = 0;
  return Direct_API_GetOID(RecordHandle(adapter), qmdrv::kOidNwayRestart, payload, sizeof payload, &count) ? 1 : 0;
}

LINKPROBE_API int Direct_API_GetLinkSpeed(Direct_ADAPTER_INFO* adapter, std::uint32_t* speed) {
  std::uint8_t payload[4] = {'y', 0, 0, 0};
  std::uint32_t count = 0;
  if (!Direct_API_GetOID(RecordHandle(adapter), qmdrv::kOidGenLinkSpeed, payload, sizeof payload, &count)) return 0;
  const std::uint32_t units = static_cast<std::uint32_t>(payload[0]) | (static_cast<std::uint32_t>(payload[1]) << 8) |
                              (static_cast<std::uint32_t>(payload[2]) << 16) |
                              (static_cast<std::uint32_t>(payload[3]) << 24);
  *speed = units / 10000;  // the driver counts in 100 bit/s
  return 1;
}

LINKPROBE_API int Direct_API_GetLinkCapability(Direct_ADAPTER_INFO* adapter, std::uint32_t* capability) {
  const std::uint32_t chipClass = Direct_API_ChkBusTypeAndGigaCap(Direct_GetChipType(adapter));
  *capability = 0;
  Direct_API_EnableQLMDiag(adapter);
  Direct_API_PHYDiagStart(adapter);

  std::uint32_t found = 0;
  if (chipClass & kChipClassGiga) {
    Direct_WritePhyUshort(adapter, 31, 0);
    if (Direct_ReadPhyUshort(adapter, 9) & 0x0300) found = 1000;  // GBCR: 1000 full / half
  }
  if (!found) {
    Direct_WritePhyUshort(adapter, 31, 0);
    const std::uint16_t anar = Direct_ReadPhyUshort(adapter, 4);
    if (anar & 0x0180) {
      found = 100;
    } else if (anar & 0x0060) {
      found = 10;
    } else {
      Direct_API_PHYDiagEnd(adapter);
      return 0;
    }
  }
  *capability = found;
  Direct_API_PHYDiagEnd(adapter);
  return 1;
}

LINKPROBE_API int Direct_CheckLinkSpeed(Direct_ADAPTER_INFO* adapter, std::uint32_t wantedSpeed,
                                        std::uint32_t* currentSpeed, int usePhyStatus) {
  return Direct_CheckLinkSpeed_V2(adapter, wantedSpeed, currentSpeed, usePhyStatus, 0);
}

LINKPROBE_API int Direct_CheckLinkSpeed_V2(Direct_ADAPTER_INFO* adapter, std::uint32_t wantedSpeed,
                                           std::uint32_t* currentSpeed, int usePhyStatus, int chipType) {
  Direct_API_PHYDiagStart(adapter);
  if (chipType == 0) chipType = Direct_GetChipType(adapter);
  // Only a speed seen by this wait counts: a caller's leftover value equal to
  // the wanted one would otherwise pass a link that is down.
  *currentSpeed = 0;

  const std::uint16_t bus = RecordBusType(adapter);
  int status = 0;               // last status word of MAC 0x6C, MAC 0xE908 or PHY register 26
  std::uint32_t usbOcpImage = 0;  // last value of MAC 0xB434

  for (int poll = 0; poll < kWaitPolls; ++poll) {
    if (Cancelled()) {
      Direct_API_PHYDiagEnd(adapter);
      return 1;
    }
    if (!usePhyStatus) {
      Direct_API_GetLinkSpeed(adapter, currentSpeed);
    } else if (bus == qmdrv::kBusPcie && InRanges(chipType, kGphyStatusTypes)) {
      if (std::optional<std::uint16_t> v = ReadGphyOcpChecked(adapter, kOcpPhyStatus)) {
        if (std::optional<std::uint32_t> speed = SpeedFromOcpStatus(*v)) *currentSpeed = *speed;
      }
    } else if (bus == qmdrv::kBusPcie) {
      if (std::optional<std::uint32_t> v = ReadMac(adapter, kPcieMacPhyStatus, 4)) {
        status = static_cast<int>(*v);
        if (*v & kMacLinkBit) {
          ApplyLastWins(*v, kPcieMacSpeedBits, currentSpeed);
          if (wantedSpeed == 500 && (*v & kPcieMac500Bit)) {
            *currentSpeed = 500;
            Direct_API_PHYDiagEnd(adapter);
            return 1;
          }
        }
      }
    } else if (bus == qmdrv::kBusUsb && chipType == kChipType88) {
      const std::uint16_t v = Direct_ReadPhyUshort(adapter, 26);
      status = static_cast<std::int8_t>(v & 0xFF);  // the low byte, sign-extended
      if (v & 0x04) *currentSpeed = (v & 0x20) ? 1000 : (v & 0x10) ? 100 : 10;
    } else if (bus == qmdrv::kBusUsb) {
      if (std::optional<std::uint32_t> v = ReadMac(adapter, kUsbMacPhyStatus, 2)) {
        status = static_cast<int>(*v);
        if (*v & kMacLinkBit) ApplyLastWins(*v, kUsbMacSpeedBits, currentSpeed);
      }
      if (*currentSpeed != wantedSpeed) {
        std::uint8_t base[2] = {0x00, 0xA0};  // OCP base 0xA000
        Direct_WriteMacReg(adapter, kUsbOcpBase, 2, base);
        if (std::optional<std::uint32_t> v = ReadMac(adapter, kUsbOcpPhyStatus, 4)) {
          usbOcpImage = *v;
          if (std::optional<std::uint32_t> speed = SpeedFromUsbOcpImage(*v)) *currentSpeed = *speed;
        }
      }
    } else {
      std::printf("Check Link Speed Failed!  BusType = Unknown\n");
      return 0;
    }

    if (*currentSpeed == wantedSpeed) {
      Direct_API_PHYDiagEnd(adapter);
      return 1;
    }
    std::printf(".");
    plat::Sleep(kWaitPollMs);
  }

  Direct_API_PHYDiagEnd(adapter);
  plat::SetConsoleTextAttribute(kConsoleRed);
  if (usePhyStatus) {
    std::printf("Set Link Speed Time Out phystatus=(0x%x), ", static_cast<unsigned>(status));
    std::printf("Current Speed = %dM\n", static_cast<int>(*currentSpeed));
    if (bus == qmdrv::kBusUsb) std::printf("GPHY status 0xB434= (0x%x)\n", static_cast<unsigned>(usbOcpImage));
  } else {
    std::printf("Set Link Speed Time Out (%d)\n", static_cast<int>(*currentSpeed));
  }
  plat::SetConsoleTextAttribute(kConsoleWhite);
  return 0;
}

LINKPROBE_API int Direct_CheckLinkSpeed_V3(Direct_ADAPTER_INFO* adapter, std::uint32_t wantedSpeed,
                                           std::uint32_t* currentSpeed, int usePhyStatus) {
  *currentSpeed = 0;
  std::uint32_t status = 0;
  const std::uint16_t bus = RecordBusType(adapter);

  for (int poll = 0; poll < kWaitPolls; ++poll) {
    if (Cancelled()) return 1;
    if (usePhyStatus) {
      std::optional<std::uint32_t> v;
      if (bus == qmdrv::kBusPcie) v = ReadMac(adapter, kPcieMacPhyStatus, 2);
      if (bus == qmdrv::kBusUsb) v = ReadMac(adapter, kUsbMacPhyStatus, 2);
      if (v) {
        status = *v;
        if (status & kMacLinkBit) {
          for (const SpeedBit& b : kV3SpeedBits) {
            if (status & b.bit) {
              *currentSpeed = b.speed;
              break;
            }
          }
        }
      }
    } else {
      Direct_API_GetLinkSpeed(adapter, currentSpeed);
    }

    if (*currentSpeed == wantedSpeed) return 1;
    std::printf(".");
    plat::Sleep(kWaitPollMs);
  }

  plat::SetConsoleTextAttribute(kConsoleRed);
  if (usePhyStatus) {
    std::printf("\nSet Link Speed Time Out phystatus=(%d), ", static_cast<int>(status));
    std::printf("Current Speed = %dM\n", static_cast<int>(*currentSpeed));
  } else {
    std::printf("Set Link Speed Time Out (%d)\n", static_cast<int>(*currentSpeed));
  }
  plat::SetConsoleTextAttribute(kConsoleWhite);
  return 0;
}

LINKPROBE_API int Direct_CfgPhySpeed(Direct_ADAPTER_INFO* adapter, int disable) {
  Direct_API_EnableQLMDiag(adapter);
  Direct_API_PHYDiagStart(adapter);

  std::optional<std::uint16_t> v = ReadGphyOcpChecked(adapter, kPhySpeedStatus);
  std::printf("\nRead phy_speed_status gphy ocp 0xA442=(%x), ", static_cast<unsigned>(v.value_or(0)));
  constexpr std::uint16_t kSpeedStatusBits = 0x000C;  // bits 2 and 3
  std::fputs(disable ? "\nDisable phy_speed_status" : "\nEnable phy_speed_status", stdout);
  // A value that could not be read is not written back changed.
  if (v) {
    const std::uint16_t next = disable ? (*v & ~kSpeedStatusBits) : (*v | kSpeedStatusBits);
    Direct_WriteGPHYOCP(adapter, kPhySpeedStatus, next);
  }
  v = ReadGphyOcpChecked(adapter, kPhySpeedStatus);
  std::printf("\nRead phy_speed_status gphy ocp 0xA442=(%x), ", static_cast<unsigned>(v.value_or(0)));

  std::printf("\nphy_reset and nway");
  Direct_WriteGPHYOCP(adapter, 0xA400, kBmcrResetNway);
  std::printf("\npause 500ms");
  plat::Sleep(500);

  Direct_API_PHYDiagEnd(adapter);
  return Direct_API_DisableQLMDiag(adapter);
}

LINKPROBE_API int Direct_API_SetForceSpeed(Direct_ADAPTER_INFO* adapter, std::uint32_t speed) {
  Direct_API_PHYDiagStart(adapter);
  Direct_WritePhyUshort(adapter, 31, 0);
  std::optional<std::uint16_t> bmcr;
  switch (speed) {
    case 10: bmcr = 0x0100; break;    // 10 full duplex
    case 100: bmcr = 0x2100; break;   // 100 full duplex
    case 1000: bmcr = 0x0140; break;  // 1000 full duplex
    default: break;
  }
  if (bmcr) Direct_WritePhyUshort(adapter, 0, *bmcr);
  Direct_API_PHYDiagEnd(adapter);
  return bmcr ? 1 : 0;
}

LINKPROBE_API int Direct_API_DisableForceMode_1(Direct_ADAPTER_INFO* adapter) {
  RunTypeSequence(adapter, kDisableForceModeWait, kNwayOthers);
  return 1;
}

LINKPROBE_API int Direct_API_DisableForceMode(Direct_ADAPTER_INFO* adapter) {
  RunTypeSequence(adapter, kDisableForceMode, kNwayOthers);
  return 1;
}

LINKPROBE_API void Direct_DisableALDPS(Direct_ADAPTER_INFO* adapter) { RunTypeSequence(adapter, kDisableAldps); }

LINKPROBE_API void Direct_DisableLowgear(Direct_ADAPTER_INFO* adapter) { RunTypeSequence(adapter, kDisableLowGear); }

LINKPROBE_API void Direct_EnableLowgear(Direct_ADAPTER_INFO* adapter) { RunTypeSequence(adapter, kEnableLowGear); }

LINKPROBE_API void Direct_debug_dumpPhyReg(Direct_ADAPTER_INFO* adapter) {
  Direct_API_PHYDiagStart(adapter);
  for (const DumpLine& line : kPhyDump) {
    std::printf(line.caption, static_cast<unsigned>(Direct_ReadGPHYOCP(adapter, line.address)));
  }
  std::printf("\n");
  Direct_API_PHYDiagEnd(adapter);
}

}  // extern "C"
