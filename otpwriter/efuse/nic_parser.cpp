#include "otpwriter/efuse/nic_parser.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/cfg_checks.h"
#include "otpwriter/core/cut_note.h"
#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/map_file.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/efuse/chain_ends.h"
#include "otpwriter/efuse/fuse_access.h"
#include "otpwriter/efuse/fuse_door.h"
#include "otpwriter/efuse/fuse_dump.h"
#include "otpwriter/efuse/fuse_records.h"
#include "otpwriter/efuse/item_table.h"
#include "otpwriter/efuse/key_region.h"

#include "platform/station_ledger.h"

namespace otp {
namespace {

int Nic(const PgAdapter* a) { return static_cast<int>(a->NicNumber); }

template <std::size_t N>
bool In(const std::uint16_t (&table)[N], std::uint32_t reg) {
  return std::find(std::begin(table), std::end(table), reg) != std::end(table);
}
// A register of the chip's map; 0 means the chip has none and never matches.
bool Is(std::uint16_t mapped, std::uint32_t reg) { return mapped != 0 && mapped == reg; }
// The fuse as last read.
std::span<const std::uint8_t> FuseImage(QmIoRequest* io) { return {ReadFuseImage(io), kEfuseImageSize}; }

// Hardware settings of the patch table: recognised and passed over.
constexpr std::uint16_t kPlaRecognised[] = {0xCD00, 0xD390, 0xDC26, 0xDC00, 0xDD92, 0xE040, 0xE84C, 0xEA08, 0xEA0C,
                                            0xF800, 0xF810, 0xF820, 0xF840, 0xF860, 0xFC26, 0xFC27, 0xFC38, 0xFC48};
constexpr std::uint16_t kUsbOneByteRecognised[] = {0xD41A, 0xB460, 0xB464, 0xB466, 0xB46C, 0xD81A, 0xD81F, 0xD823,
                                                   0xD827, 0xC09E, 0xC0C3, 0xC0C9, 0xC424, 0xCC24, 0xCFCD, 0xCFEF};
constexpr std::uint16_t kUsbTwoByteRecognised[] = {0xC8FA, 0xCFC0, 0xCFCC, 0xD26C};
constexpr std::uint16_t kUsbAnyRecognised[] = {0xCFF4, 0xF800, 0xF810, 0xF820, 0xF840, 0xF860, 0xFC26,
                                               0xFC27, 0xFC38, 0xCFEF, 0xC067, 0xC187, 0xC207, 0xB800,
                                               0xC0B6, 0xC0BC, 0xE600, 0xD300, 0xD320};
constexpr std::uint16_t kUsbIdOnlyRecognised[] = {0xC054, 0xC1C4, 0xC1E4, 0xC4E0, 0xF880};
constexpr std::uint16_t kGphyRecognised[] = {0x2010, 0x2080, 0x2092, 0x2094, 0xA400, 0xA430, 0xBC06};
constexpr std::uint16_t kUphy3Recognised[] = {0x07, 0x22, 0x30};

constexpr std::uint16_t kNodeIdRegister = 0xC000;
constexpr std::uint16_t kMacAsSnRegister = 0xCFCA;
constexpr std::uint8_t kGpioPatch[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xD8, 0x84, 0x00};

enum class Outcome { kSettled, kUnknown };

// USB registers the EEPROM parser knows without an item, whatever the item
// tables say; with the ID-only EEPROM also kUsbIdOnlyRecognised.
constexpr std::uint16_t kEepromUsbRecognised[] = {
    0xC0B6, 0xC0BC, 0xD41A, 0xB460, 0xB464, 0xB466, 0xB46C, 0xD81A, 0xD81F, 0xD823, 0xD827, 0xC09E,
    0xC0C1, 0xC0C7, 0xC424, 0xCC24, 0xCFCD, 0xCFEF, 0xCFF4, 0xF800, 0xF810, 0xF820, 0xF840, 0xF860,
    0xFC26, 0xFC27, 0xFC38, 0xC067, 0xC187, 0xC207, 0xB800, 0xE600, 0xD300, 0xD320};

struct Parse {
  QmIoRequest* io;
  PgAdapter* a;
  const std::uint8_t* image;
  std::uint32_t extPatchMask = 0;
  std::uint8_t pendingChannel = 0;
  bool eeprom = false;  // the EEPROM's NIC copy: its slots lack BCD_TO_SN_NUM (eFuse slot 33)
  // A write of this tool's that stands cut off in area 0 and that the job
  // leaves in the fuse (it does not write the fuse): the walk passes over
  // [cutStart, cutEnd).
  std::uint32_t cutStart = 0;
  std::uint32_t cutEnd = 0;
  ItemSlot& Slot(std::uint8_t s) {
    return eeprom ? io->EepromNicTable[s < 33 ? s : s - 1] : io->EfuseNicTable[s];
  }
  std::uint32_t Family() const { return a->ChipFamily ? a->ChipFamily : io->CurChipFamily; }
};

void Store(ItemSlot& s, const std::uint8_t* data, std::uint16_t n) {
  s.Present = 1;
  s.DataLength = n;
  std::memcpy(s.Data, data, std::min<std::size_t>(n, sizeof s.Data));
}
void StoreByte(ItemSlot& s, std::uint8_t v) { Store(s, &v, 1); }
void StoreFlag(ItemSlot& s, bool on) { StoreByte(s, on ? 1 : 0); }
void SetValue(ItemSlot& s, const std::uint8_t* value, std::uint16_t n) {
  s.ValueLength = n;
  std::memcpy(s.Value, value, std::min<std::size_t>(n, sizeof s.Value));
}
void SetValueByte(ItemSlot& s, std::uint8_t v) { SetValue(s, &v, 1); }
// Bytes of a record placed into an item from `offset` on, each marked known.
void Place(ItemSlot& s, std::uint32_t offset, const std::uint8_t* data, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n && offset + i < sizeof s.Data; ++i) {
    s.Data[offset + i] = data[i];
    s.ByteKnown[offset + i] = 1;
  }
  s.Present = 1;
}
std::uint16_t U16(const std::uint8_t* d) { return static_cast<std::uint16_t>(d[0] | d[1] << 8); }

// ---- PLA Access -----------------------------------------------------------------

Outcome DecodeMailbox(Parse& ps, const std::uint8_t* d) {
  const ChipCapabilities& c = ps.io->Caps;
  const std::uint16_t target = U16(d + 4);
  const std::uint8_t nibble = d[6] & 0x0F;
  if (target == 0xD800) {
    if (c.HwSuppLanCfgVer != 0 && std::memcmp(d, kGpioPatch, 8) == 0) Store(ps.Slot(kEfGpioPatch), d, 8);
  } else if (target == 0xC050 && c.HwSuppVidPidMailbox) {
    if (nibble == 0x3 || nibble == 0xF) {
      Store(ps.Slot(kEfVid), d, 8);
      SetValue(ps.Slot(kEfVid), d, 2);
    }
    if (nibble == 0xC || nibble == 0xF) {
      Store(ps.Slot(kEfPid), d, 8);
      SetValue(ps.Slot(kEfPid), d + 2, 2);
    }
  } else if (target == 0xC054 && c.HwSuppVidPidMailbox && nibble == 0x3) {
    Store(ps.Slot(kEfBcdDevice), d, 8);
    SetValue(ps.Slot(kEfBcdDevice), d, 2);
  }
  return Outcome::kSettled;  // every other target is a hardware setting
}

Outcome DecodePla(Parse& ps, std::uint32_t reg, const std::uint8_t* d, std::uint32_t n) {
  QmIoRequest* io = ps.io;
  const ChipCapabilities& c = io->Caps;
  const ChipRegisterMap& m = io->RegMap;
  const std::uint8_t v = d[0];
  if (Is(m.VersionInfo, reg) && n == 4) {
    Store(ps.Slot(kEfVersionInfo), d, 4);
    io->NicPgVersionMajor = d[1];
    io->NicPgVersionMinor = d[0];
    io->NicCfgVersion = U16(d + 2);
    return Outcome::kSettled;
  }
  if (reg >= kNodeIdRegister && reg <= kNodeIdRegister + 5 && n >= 1 && n <= 6) {
    ItemSlot& s = ps.Slot(kEfNodeId);
    Place(s, reg - kNodeIdRegister, d, std::min<std::uint32_t>(n, kNodeIdRegister + 6 - reg));
    s.DataLength = 6;
    return Outcome::kSettled;
  }
  if (n == 1) {
    switch (reg) {
      case 0xDC26:
        if (c.HwSuppLanCfgVer == 2 || c.HwSuppLanCfgVer == 4) {
          StoreFlag(ps.Slot(kEfLanDis), v & 0x02);
          StoreByte(ps.Slot(kEfLanDisEepType), v);
        }
        return Outcome::kSettled;
      case 0xE822:
        if (c.HwSuppSpiLanWakeReg) {
          StoreFlag(ps.Slot(kEfSpiFlashEn), v & 0x08);
          StoreFlag(ps.Slot(kEfLanWakeEn), v & 0x02);
          StoreByte(ps.Slot(kEfSpiFlashLanWakeEn), v);
        } else {
          StoreFlag(ps.Slot(kEfSpiFlashEn), v != 2);
        }
        return Outcome::kSettled;
      case 0xE83C:
        if (ps.eeprom) break;  // no EEPROM_EN item in the EEPROM
        StoreFlag(ps.Slot(kEfEepromEn), v != 7);
        return Outcome::kSettled;
      case 0xE85B: StoreFlag(ps.Slot(kEfLinkOk), v != 0); return Outcome::kSettled;
      case 0xDC00:
        if (ps.eeprom) return Outcome::kSettled;  // the EEPROM knows it without an item
        [[fallthrough]];
      case 0xDC2A:
        StoreByte(ps.Slot(kEfEepromType), v);
        SetValueByte(ps.Slot(kEfEepromType), v == 2 ? 1 : v == 1 ? 2 : 0);
        return Outcome::kSettled;
      case 0xDC90:
        StoreByte(ps.Slot(kEfEepromConfig), v);
        SetValueByte(ps.Slot(kEfEepromConfig), v == 0x50 ? 1 : 0);
        return Outcome::kSettled;
      default: break;
    }
    if (Is(m.DockDetFlowCtrl, reg)) {
      StoreByte(ps.Slot(kEfDockDetFlowCtrl), v);
      SetValueByte(ps.Slot(kEfDockDetFlowCtrl), v == 0x80 ? 1 : 0);
      return Outcome::kSettled;
    }
    if (Is(m.DockDetIpReset, reg)) {
      StoreByte(ps.Slot(kEfDockDetIpReset), v);
      SetValueByte(ps.Slot(kEfDockDetIpReset), v == 1 ? 1 : 0);
      return Outcome::kSettled;
    }
  }
  if (reg == 0xDD90 && n == 2) {
    Store(ps.Slot(kEfLedSelCfg), d, 2);
    return Outcome::kSettled;
  }
  if (reg == 0xDD8A && n == 8) {
    ItemSlot& s = ps.Slot(kEfLedSelCfg);
    Place(s, 0, d, 8);
    s.DataLength = 8;
    return Outcome::kSettled;
  }
  if (reg == kMailboxRegister && n == 8) return DecodeMailbox(ps, d);
  if (reg == 0xE8E0 && n >= 1 && n <= 4) {
    ps.pendingChannel = v;
    return Outcome::kSettled;
  }
  if (reg == 0xE8E4 && n == 4) {
    const std::uint16_t lo = U16(d), hi = U16(d + 2);
    if ((lo & 0x0FFF) == 0x138 && (lo >> 12) == 1 && (hi & 0x3) == 2) {
      StoreByte(ps.Slot(kEfSecureBoot), ps.pendingChannel);
      SetValueByte(ps.Slot(kEfSecureBoot), ps.pendingChannel == 0x73 ? 1 : 0);
      Store(ps.Slot(kEfSecureBoot1), d, 4);
    }
    return Outcome::kSettled;
  }
  if (In(kPlaRecognised, reg)) return Outcome::kSettled;
  if (reg == 0xE424 && c.HwSuppVidPidOnly == 1) return Outcome::kSettled;
  return Outcome::kUnknown;
}

// ---- USB Access -----------------------------------------------------------------

// The slot of the USB ID register `reg` (VID, PID, BCD_DEVICE), or kNoSlot.
std::uint8_t IdSlotAt(const ChipRegisterMap& m, std::uint32_t reg) {
  if (Is(m.Vid, reg)) return kEfVid;
  if (Is(m.Pid, reg)) return kEfPid;
  if (Is(m.BcdDevice, reg)) return kEfBcdDevice;
  return kNoSlot;
}

// The item a one-byte USB record at `reg` is for, with the flag it stores (as
// condition items do) or its byte; kNoSlot when none.
struct OneByteItem {
  std::uint8_t slot = kNoSlot;
  bool recognisedOnly = false;  // the register is known, but not as this chip's item
};
OneByteItem OneByteItemAt(const Parse& ps, std::uint32_t reg) {
  const ChipCapabilities& c = ps.io->Caps;
  const ChipRegisterMap& m = ps.io->RegMap;
  const bool fe = (ps.Family() & kFamilyFe) != 0;
  if (reg == 0xD420) return fe ? OneByteItem{kEfLpmBeslEn} : OneByteItem{kNoSlot, true};
  if (Is(m.SwFeature, reg)) return {kEfSwFeature};
  if (Is(m.NoRemoteWakeup, reg)) return {kEfNoRemoteWakeup};
  if (reg == 0xC0B8) return fe ? OneByteItem{kEfBosDescSuperspeed} : OneByteItem{kNoSlot, true};
  if (reg == 0xD802)
    return (c.HwSuppLanCfgVer == 1 || c.HwSuppLanCfgVer == 3) ? OneByteItem{kEfLanDis} : OneByteItem{kNoSlot, true};
  if (reg == 0xCFEE) return {kEfEcmFlowCtrl};
  if (reg == 0xC04A) return c.HwSuppLpmEnNic ? OneByteItem{kEfLpmEn} : OneByteItem{kNoSlot, true};
  if (reg == 0xCFDE) return {kEfAppleLightning};
  if (reg == 0xB41E) return {kEfDisableU2SusPhy};
  if (reg == 0xD842) return {kEfMdiSwap};
  if (reg == 0xD841) return {kEfTxPolSwap};
  if (reg == 0xD334) return {kEfUsbFeatureOption};
  if (Is(m.SnStringIndex, reg)) return {kEfSnStringIndex};
  if (reg == 0xD332) return {kEfNcmOptFeatureEn};
  return {};
}

void StoreOneByte(Parse& ps, std::uint8_t slot, std::uint8_t v) {
  ItemSlot& s = ps.Slot(slot);
  switch (slot) {
    case kEfLpmBeslEn: StoreFlag(s, v != 2 && v != 0xD0); break;
    case kEfBosDescSuperspeed: StoreFlag(s, v != 12 && v != 1); break;
    case kEfLanDis:
    case kEfEcmFlowCtrl:
    case kEfLpmEn:
    case kEfMdiSwap: StoreFlag(s, v != 0); break;
    case kEfAppleLightning: StoreFlag(s, v != (ps.io->Caps.HwSuppAppleLightning >= 2 ? 90 : 100)); break;
    case kEfDisableU2SusPhy: StoreFlag(s, v != 3); break;
    case kEfNoRemoteWakeup:
      StoreByte(s, v);
      SetValueByte(s, v & 1);
      break;
    case kEfSnStringIndex:
      StoreByte(s, v);
      SetValueByte(s, v & 0x7F);
      break;
    case kEfUsbFeatureOption: {
      StoreByte(s, v);
      ItemSlot& mode = ps.Slot(kEfUsbArchMode);
      StoreByte(mode, v & 0xC0);
      SetValueByte(mode, (v & 0x80) ? 1 : (v & 0x40) ? 2 : 0);
      ItemSlot& gpio = ps.Slot(kEfUsbArchGpioEn);
      StoreByte(gpio, v & 0x20);
      SetValueByte(gpio, (v >> 5) & 1);
      ItemSlot& ups = ps.Slot(kEfUpsUsbDisconnect);
      StoreByte(ups, v & 0x10);
      SetValueByte(ups, (v >> 4) & 1);
      break;
    }
    default: StoreByte(s, v); break;  // SW_FEATURE, TXPOLSWAP, NCM_OPT_FEATURE_EN
  }
}

// The item a USB record of another length than its row is for (kNoSlot: none).
std::uint8_t ItemOfRegister(const Parse& ps, std::uint32_t reg) {
  const ChipCapabilities& c = ps.io->Caps;
  const ChipRegisterMap& m = ps.io->RegMap;
  if (!c.HwSuppVidPidMailbox)
    if (std::uint8_t s = IdSlotAt(m, reg); s != kNoSlot) return s;
  if (c.HwSuppNicDevIdProduct && Is(m.NicDevIdProduct, reg)) return kEfNicDevIdProduct;
  if (c.HwSuppClrNicDevPid && Is(m.PidPatch, reg)) return kEfClrNicDevPid;
  if (reg == kMacAsSnRegister) return kEfMacAsSn;
  return OneByteItemAt(ps, reg).slot;
}

Outcome DecodeUsb(Parse& ps, std::uint32_t reg, const std::uint8_t* d, std::uint32_t n) {
  QmIoRequest* io = ps.io;
  const ChipCapabilities& c = io->Caps;
  const ChipRegisterMap& m = io->RegMap;
  const bool mailbox = c.HwSuppVidPidMailbox != 0;
  if (ps.eeprom && (In(kEepromUsbRecognised, reg) || (n == 2 && In(kUsbTwoByteRecognised, reg)) ||
                    (c.HwSuppVidPidOnly == 1 && In(kUsbIdOnlyRecognised, reg))))
    return Outcome::kSettled;
  if (n == 1) {
    const OneByteItem item = OneByteItemAt(ps, reg);
    if (item.slot != kNoSlot) {
      StoreOneByte(ps, item.slot, d[0]);
      return Outcome::kSettled;
    }
    if (item.recognisedOnly) return Outcome::kSettled;
    for (std::uint32_t half = 0; half < 2; ++half) {
      const std::uint8_t id = reg >= half ? IdSlotAt(m, reg - half) : kNoSlot;
      if (id == kNoSlot) continue;
      if (mailbox) return Outcome::kSettled;
      ItemSlot& s = ps.Slot(id);
      const std::uint16_t had = s.Present ? s.DataLength : 0;
      s.Present = 1;
      s.Data[half] = d[0];
      s.Value[half] = d[0];
      s.DataLength = std::max<std::uint16_t>(had, static_cast<std::uint16_t>(half + 1));
      s.ValueLength = 2;
      return Outcome::kSettled;
    }
    if (In(kUsbOneByteRecognised, reg)) return Outcome::kSettled;
  } else if (n == 2) {
    if (std::uint8_t id = IdSlotAt(m, reg); id != kNoSlot) {
      if (!mailbox) {
        Store(ps.Slot(id), d, 2);
        SetValue(ps.Slot(id), d, 2);
      }
      return Outcome::kSettled;
    }
    if (c.HwSuppNicDevIdProduct && Is(m.NicDevIdProduct, reg)) {
      Store(ps.Slot(kEfNicDevIdProduct), d, 2);
      return Outcome::kSettled;
    }
    if (c.HwSuppClrNicDevPid && Is(m.PidPatch, reg)) {
      Store(ps.Slot(kEfClrNicDevPid), d, 2);
      return Outcome::kSettled;
    }
    if (reg == kMacAsSnRegister) {
      Store(ps.Slot(kEfMacAsSn), d, 2);
      return Outcome::kSettled;
    }
    if (In(kUsbTwoByteRecognised, reg)) return Outcome::kSettled;
  } else if (n == 4 && Is(m.Vid, reg) && !mailbox) {
    Store(ps.Slot(kEfVid), d, 2);
    SetValue(ps.Slot(kEfVid), d, 2);
    Store(ps.Slot(kEfPid), d + 2, 2);
    SetValue(ps.Slot(kEfPid), d + 2, 2);
    return Outcome::kSettled;
  }
  // Records of any length.
  if (c.HwSuppStrDescVer != 0) {
    for (const auto& [base, slot] : {std::pair{m.Manufacture, kEfManufacture}, std::pair{m.Product, kEfProduct}}) {
      if (base == 0) continue;
      for (std::uint32_t offset : {0u, 1u, 32u, 33u}) {
        if (reg != base + offset) continue;
        ItemSlot& s = ps.Slot(slot);
        Place(s, offset, d, n);
        s.DataLength = static_cast<std::uint16_t>(offset + n);
        return Outcome::kSettled;
      }
    }
  }
  if (c.HwSuppSnFormatVer != 0 && m.Sn != 0 && reg >= m.Sn && reg < static_cast<std::uint32_t>(m.Sn) + c.HwSuppSnLen &&
      n <= c.HwSuppSnLen) {
    ItemSlot& s = ps.Slot(kEfSn);
    Place(s, reg - m.Sn, d, n);
    s.DataLength = c.HwSuppSnLen;
    return Outcome::kSettled;
  }
  if (In(kUsbAnyRecognised, reg)) return Outcome::kSettled;
  if (c.HwSuppVidPidOnly == 1 && In(kUsbIdOnlyRecognised, reg)) return Outcome::kSettled;
  if (std::uint8_t s = ItemOfRegister(ps, reg); s != kNoSlot) {
    Store(ps.Slot(s), d, static_cast<std::uint16_t>(n));
    return Outcome::kSettled;
  }
  return Outcome::kUnknown;
}

Outcome DecodeGphy(Parse& ps, std::uint32_t reg, const std::uint8_t* rec) {
  // 80, register high and low, value high and low
  const std::uint8_t value[2] = {rec[4], rec[3]};
  std::uint8_t slot = kNoSlot;
  if (reg == 0xA408) slot = kEfGphyFlowCtrl;
  else if (reg == 0xA412) slot = kEfGphyGbcr;
  else if (reg == 0xA432) slot = kEfCtapShort;
  if (slot != kNoSlot) {
    Store(ps.Slot(slot), value, 2);
    return Outcome::kSettled;
  }
  return In(kGphyRecognised, reg) ? Outcome::kSettled : Outcome::kUnknown;
}

Outcome Decode(Parse& ps, const OtpRecord& rec) {
  if (!rec.complete) return Outcome::kUnknown;
  const std::uint8_t* d = ps.image + rec.dataOffset;
  switch (rec.type) {
    case kOtpPlaAccess: return DecodePla(ps, rec.address, d, rec.dataLength);
    case kOtpUsbAccess: return DecodeUsb(ps, rec.address, d, rec.dataLength);
    case kOtpGphyAccess: return DecodeGphy(ps, rec.address, ps.image + rec.pos);
    case kOtpUphy3Access: return In(kUphy3Recognised, rec.address) ? Outcome::kSettled : Outcome::kUnknown;
    default: return Outcome::kUnknown;
  }
}

// ---- the walk --------------------------------------------------------------------

void ShowRecord(QmIoRequest* io, const OtpRecord& rec, const std::uint8_t* image, std::uint32_t end) {
  if (rec.type == kOtpInvalidCommand || rec.type == kOtpEndOfAutoload) {
    PrintMsg(io, kMsgNormal, "OTP Data Type = OTP %s\n", OtpDataTypeName(rec.type));
    return;
  }
  if (rec.type == kOtpUnknownType) return;
  Say(io, kMsgNormal, "OTP Data Type = OTP %s\n", OtpDataTypeName(rec.type));
  std::string line;
  char entry[16];
  std::snprintf(entry, sizeof entry, "Efuse(%04X) = ", static_cast<unsigned>(rec.pos));
  line = entry;
  const bool wide = rec.type == kOtpPlaAccess || rec.type == kOtpUsbAccess;
  const std::uint32_t length = std::min<std::uint32_t>(rec.length, end - static_cast<std::uint32_t>(rec.pos));
  for (std::uint32_t i = 0; i < length; ++i) {
    if (wide && i % 8 == 0) line += "\n";
    std::snprintf(entry, sizeof entry, "%02X ", image[rec.pos + i]);
    line += entry;
  }
  line += "\n";
  SayLong(io, kMsgNormal, line);
}

// The unit the fuse is zeroed in: a dword on dword-only chips (through the
// block-1 copy on dual-block chips), else a byte.
std::uint32_t ZeroUnit(const QmIoRequest* io) { return io->Fuse.EfuseDwordOnly ? 4 : 1; }

// Zeroes the fuse's units [from, to) (multiples of the unit on dword-only
// chips) in the fuse and in both images. With `skipZeroed` a unit that already
// reads 0x00 is left as it is: a zeroing cut off and taken up again never
// programs a dword twice. 0, or 86.
PG_Status ZeroFuse(Parse& ps, std::uint32_t from, std::uint32_t to, bool skipZeroed) {
  QmIoRequest* io = ps.io;
  const FuseGeometry& g = io->Fuse;
  const std::uint32_t unit = ZeroUnit(io);
  // One run of the door from the first unit written on: the NODEID is judged
  // for the whole of it.
  FuseZeroRun run(io, ps.a);
  bool begun = false;
  for (std::uint32_t at = from; at < to; at += unit) {
    const std::uint8_t* now = ReadFuseImage(io) + at;
    if (skipZeroed && std::all_of(now, now + unit, [](std::uint8_t b) { return b == 0x00; })) continue;
    PG_Status rc = begun ? E_PG_SUCCESS : run.Begin(at, to - at);
    begun = true;
    if (rc == E_PG_SUCCESS)
      rc = g.EfuseDwordOnly ? run.Dword(static_cast<std::uint16_t>(at)) : run.Byte(static_cast<std::uint16_t>(at));
    io->EfuseIoErrFlags |= kEfuseErrRecovery;
    if (rc != E_PG_SUCCESS) {
      SayColored(io, kMsgNormal, kColorError, "Recover Fail !!!\n");
      return E_PG_EFUSE_ERASE_FAIL;
    }
    for (std::uint32_t k = 0; k < unit; ++k) {
      ReadFuseImage(io)[at + k] = 0x00;
      ExpectedFuseImage(io)[at + k] = 0x00;
    }
    Say(io, kMsgNormal, "Recover 0x%04X to 0x00 Successfully\n", at);
  }
  return E_PG_SUCCESS;
}

// "/rec": the record's bytes become 0x00 in the fuse and in both images, never
// past the end of area 0. 0, or 76, 86, 88 or the checks' codes.
PG_Status Recover(Parse& ps, std::uint32_t pos, std::uint32_t length, std::uint32_t end) {
  QmIoRequest* io = ps.io;
  PrintMsg(io, kMsgNormal, "Do recovering...\n");
  length = std::min(length, end - pos);
  std::uint32_t zeroed = length;
  if (io->Fuse.EfuseDwordOnly) {
    zeroed = std::min((length + 3) & ~3u, end - pos);
    if (PG_Status rc = CheckEfuseAlign(io, ps.a, pos, zeroed)) return rc;
    if (PG_Status rc = CheckEfusePaddingData(io, ps.a, pos + length, zeroed - length)) return rc;
  }
  return ZeroFuse(ps, pos, pos + zeroed, false);
}

// The end of the area a write at `at` went to (area 0, or area 1 of a chip
// that has one); 0 for a position in neither.
std::uint32_t AreaEndOf(const FuseGeometry& g, std::uint32_t at) {
  if (at >= g.EfuseSkipByte && at < g.EfuseAutoloadEnd) return g.EfuseAutoloadEnd;
  if (g.HwSuppInternalEfuseVer != 0 && at >= g.InternalEfuseStart && at < g.InternalEfuseEnd)
    return g.InternalEfuseEnd;
  return 0;
}

}  // namespace

bool AppendsFromCommandLine(std::uint32_t action) {
  return (action >= 9 && action <= 13) || (action >= 32 && action <= 34) || action == 49;
}

namespace {

// The NODEID the fuse would load had the write of `note` ended: where the
// station's ledger holds it, the cut run let it through for this board (the
// board holds the write's first bytes), so this job may write it again as
// the board's own.
void TakeNotedNodeId(Parse& ps, const CutNote& note) {
  std::uint8_t id[6];
  if (!NotedNodeIdHandedOut(ps.io, ps.image, note, id)) return;
  ps.io->NodeIdHandedOut = 1;
  std::memcpy(ps.io->HandedOutNodeId, id, 6);
}

// A write of this tool's that its note shows cut off (a kill, a power loss or
// a removal mid-write), in either area, wherever in the write the cut fell:
// what it left is no data of the chip. Found before the walk and before any
// check of the chain's form, which such a write breaks (on a dword-only fuse a
// write of several records cut inside one leaves a chain end inside a dword).
// A job that writes the fuse ("/rec", an eFuse write, a record typed on the
// command line ("/nodeid", "/wpla" ...), an EEPROM write that
// patches the fuse after the part) zeroes it, as "/rec" does with content it
// does not recognise, and writes what it needs behind the chain (a cut version
// record is written again); other jobs leave it out of the walk. Bytes without
// that evidence stand as written. 0, or 86.
PG_Status SettleCutWrite(Parse& ps) {
  QmIoRequest* io = ps.io;
  const WriteNote writeNote(io, ps.a, NoteMedium::kEfuse);
  CutNote note;
  CutAppend cut;
  std::uint32_t areaEnd = 0;
  bool found = false;
  for (CutNote& left : writeNote.Read(std::span<const std::uint8_t>(ps.image, kEfuseImageSize))) {
    areaEnd = std::min<std::uint32_t>(AreaEndOf(io->Fuse, left.offset), kEfuseImageSize);
    found = areaEnd != 0 && FindCutAppend(std::span<const std::uint8_t>(ps.image, areaEnd), left,
                                          io->Fuse.HwSuppOtpVer, ZeroUnit(io), &cut);
    if (found) {
      note = std::move(left);
      break;
    }
  }
  if (!found) return E_PG_SUCCESS;
  const OtpRecord& rec = cut.record;
  const std::uint32_t pos = static_cast<std::uint32_t>(rec.pos);
  const bool version = rec.type == kOtpPlaAccess && rec.dataLength == 4 && Is(io->RegMap.VersionInfo, rec.address);
  if (version)
    SayColored(io, kMsgNormal, kColorWarning, "#%d PG version record at 0x%04X is unfinished !!!\n", Nic(ps.a), pos);
  else
    SayColored(io, kMsgNormal, kColorWarning, "#%d Record at 0x%04X is unfinished !!!\n", Nic(ps.a), pos);
  // This board's own write, cut off: a NODEID it carried, which the cut run
  // let through the station's ledger (the note is put before that), is this
  // board's, and the job writes it again as the board's own.
  TakeNotedNodeId(ps, note);
  // Not before the job's EEPROM type switch is settled: the EEPROM write job
  // parses again after its verdict, and zeroes it then.
  const bool writesFuse =
      (io->PgTarget & kTargetEfuse) ? (io->RecFlag || io->PgAction == 7 || AppendsFromCommandLine(io->PgAction))
                                    : (io->PgAction == 7 && !io->NoefpatFlag);
  if (writesFuse && FuseSwitchOpen(io)) io->EfuseCutAwaitsVerdict = 1;
  if (!writesFuse || FuseSwitchOpen(io)) {
    ps.cutStart = note.offset;
    ps.cutEnd = static_cast<std::uint32_t>(cut.to);
    return E_PG_SUCCESS;
  }
  PrintMsg(io, kMsgNormal, "Do recovering...\n");
  if (PG_Status rc = ZeroFuse(ps, static_cast<std::uint32_t>(cut.from), static_cast<std::uint32_t>(cut.to), true))
    return rc;
  // The area's chain now ends behind the zeroed bytes: a running end found
  // past the write's start (a walk through what a cut zeroing left) is moved
  // there.
  std::uint16_t& running =
      areaEnd == io->Fuse.EfuseAutoloadEnd ? io->Fuse.EfuseLastEndByte : io->Fuse.InternalEfuseLastEndByte;
  if (running >= note.offset) running = static_cast<std::uint16_t>(cut.to);
  writeNote.Drop(note);
  if (version) io->VersionRecordCleared = 1;
  return E_PG_SUCCESS;
}

// Unrecognised content at `rec`: 0 with *next where the walk goes on, or the
// code that ends the parse.
PG_Status Unrecognised(Parse& ps, const OtpRecord& rec, std::uint32_t end, std::uint32_t* next) {
  QmIoRequest* io = ps.io;
  const std::uint32_t pos = static_cast<std::uint32_t>(rec.pos);
  const std::uint32_t length = rec.type == kOtpUnknownType ? 1 : std::max<std::uint32_t>(rec.length, 1);
  SayColored(io, kMsgNormal, kColorError, "The content of EFuse is not recongized!!!\n");
  if (io->NchkctFlag) {
    *next = pos + length;
    return E_PG_SUCCESS;
  }
  if (io->RecFlag) {
    if (PG_Status rc = Recover(ps, pos, length, end)) return rc;
    *next = pos + length;
    return E_PG_SUCCESS;
  }
  Say(io, kMsgNormal, "Efuse(%04X) = 0x%02X\n", pos, ps.image[pos]);
  // Named as every chain end the write refuses is, with what clears it.
  SayRefused(io, ps.a, Refused::kUnknown, pos, WayOut::kRec);
  return E_PG_EFUSE_CONFIG;
}

// Zeroes the chain end `e` of an area that ends at `end` where it can be
// zeroed alone, and names its record. 0 (*cleared tells), or 86.
PG_Status ClearChainEnd(Parse& ps, Refused kind, const RefusedEnd& e, std::uint32_t end, bool* cleared = nullptr) {
  QmIoRequest* io = ps.io;
  if (cleared) *cleared = false;
  const std::uint32_t to = ClearableTo(io, ps.image, e, end);
  if (to == 0) return E_PG_SUCCESS;
  PrintMsg(io, kMsgNormal, "Do recovering...\n");
  if (PG_Status rc = ZeroFuse(ps, e.from, to, true)) return rc;
  // The area's chain now ends behind the zeroed bytes.
  std::uint16_t& running =
      end == io->Fuse.EfuseAutoloadEnd ? io->Fuse.EfuseLastEndByte : io->Fuse.InternalEfuseLastEndByte;
  if (running >= e.from) running = static_cast<std::uint16_t>(to);
  SayRefusedCleared(io, ps.a, kind, static_cast<std::uint32_t>(e.rec.pos));
  if (cleared) *cleared = true;
  return E_PG_SUCCESS;
}

// "/rec", before the walk: a version record the write refuses as newer that
// may be a cut one (unless "/nchkver" lets the write take it), and a chain
// that ends inside a dword (area 0 and area 1), each where it is the chain's
// last record. An SN record is left to the SN's own check after the walk,
// which names it by its SN. 0, or 86.
PG_Status ClearRefusedChainEnds(Parse& ps) {
  QmIoRequest* io = ps.io;
  OtpRecord rec;
  bool atEnd = false;
  if (!io->NchkverFlag && TornLookingFuseVersionRecord(io, FuseImage(io), &rec, &atEnd) && atEnd)
    if (PG_Status rc = ClearChainEnd(ps, Refused::kVersion, EndOfRecord(rec), io->Fuse.EfuseAutoloadEnd)) return rc;
  RefusedEnd inDword;
  for (const ChainArea& area : ChainAreas(io->Fuse))
    if (InDwordChainEnd(io, area.first, area.end, &inDword) && !IsSnRecord(io, inDword.rec))
      if (PG_Status rc = ClearChainEnd(ps, Refused::kInDword, inDword, area.end)) return rc;
  return E_PG_SUCCESS;
}

// "/rec" with an SN in the fuse that is no serial number of the chip's form
// (what a write job refuses with 74, with nothing to finish it) held by the
// chain's last record: that record is zeroed and the SN left out. A record
// elsewhere in the chain, or an SN of the chip's form, stays. 0, or 86.
PG_Status ClearRejectedSn(Parse& ps) {
  QmIoRequest* io = ps.io;
  ItemSlot& sn = ps.Slot(kEfSn);
  if (io->Caps.HwSuppSnFormatVer == 0 || !sn.Present || CheckSnFormat(io, sn.Data)) return E_PG_SUCCESS;
  OtpRecord rec;
  bool atEnd = false;
  if (!LastSnRecord(io, FuseImage(io), &rec, &atEnd)) return E_PG_SUCCESS;
  if (!atEnd) {
    // Other records follow: it stays, and the job says what finishes the board.
    ShowEfuseSn(io, sn.Data, sizeof sn.Data);
    SayRefused(io, ps.a, Refused::kSn, static_cast<std::uint32_t>(rec.pos), WayOut::kWrsn);
    return E_PG_EFUSE_CONTENT_ERROR;
  }
  bool cleared = false;
  if (PG_Status rc = ClearChainEnd(ps, Refused::kSn, EndOfRecord(rec), io->Fuse.EfuseAutoloadEnd, &cleared))
    return rc;
  if (cleared) {
    sn.Present = 0;
    sn.DataLength = 0;
  }
  return E_PG_SUCCESS;
}

// ---- after the walk --------------------------------------------------------------

void DeriveSwFeature(Parse& ps) {
  const std::uint8_t ver = ps.io->Caps.HwSuppSwFeatureVer;
  const ItemSlot& sw = ps.Slot(kEfSwFeature);
  if (ver == 0 || !sw.Present) return;
  const std::uint8_t s = sw.Data[0];
  struct Bit {
    std::uint8_t slot, bit;
  };
  const Bit v1[] = {{kEfDocking, 0}, {kEfSelfPower, 1}, {kEfMacClone, 2}};
  const Bit v2[] = {{kEfDocking, 2}, {kEfSelfPower, 1}, {kEfMacClone, 0}};
  const Bit v3[] = {{kEfDocking, 2}, {kEfMacClone, 0}, {kEfAuxMacClone, 1}};
  const Bit* bits = ver == 1 ? v1 : ver == 2 ? v2 : v3;
  for (int i = 0; i < 3; ++i) StoreFlag(ps.Slot(bits[i].slot), (s >> bits[i].bit) & 1);
}

// LINK_CAPA from the gigabit control and advertisement registers: 0, or the
// medium's link-capability code (84 eFuse, 115 EEPROM) with its text.
PG_Status DeriveLinkCapability(Parse& ps) {
  QmIoRequest* io = ps.io;
  const ItemSlot& gbcr = ps.Slot(kEfGphyGbcr);
  const ItemSlot& anar = ps.Slot(kEfGphyFlowCtrl);
  ItemSlot& capa = ps.Slot(kEfLinkCapa);
  const char* medium = ps.eeprom ? "EEPROM" : "EFUSE";
  const PG_Status failure = ps.eeprom ? kEepromLinkCapabilityError : E_PG_EFUSE_LINK_CAPABILITY;
  auto fail = [&](const char* item) {
    SayColored(io, kMsgNormal, kColorError, "Parsing %s_%s Error!!!\n", medium, item);
    return failure;
  };
  auto fromAnar = [&](const char* item) -> PG_Status {
    const std::uint8_t a = anar.Data[1], c = anar.Data[0];
    if ((a == 1 || a == 13) && c == 0xE1) StoreByte(capa, 4);
    else if ((a == 0 || a == 12) && c == 0x61) StoreByte(capa, 2);
    else return fail(item);
    return E_PG_SUCCESS;
  };
  if (gbcr.Present) {
    const std::uint8_t h = gbcr.Data[1], l = gbcr.Data[0];
    if (h == 2 && l == 0) {
      StoreByte(capa, 6);
      return E_PG_SUCCESS;
    }
    if (h != 0 || l != 0) return fail("GPHY_GBCR");
    return anar.Present ? fromAnar("LINK_CAPA") : E_PG_SUCCESS;
  }
  if (!anar.Present) return E_PG_SUCCESS;
  if (ps.Family() & kFamilyFe) return fromAnar("GPHY_FLOW_CTRL");
  capa.Present = 0;
  capa.DataLength = 0;
  return E_PG_SUCCESS;
}

void CheckVersions(Parse& ps, PG_Status* result) {
  QmIoRequest* io = ps.io;
  // A version record that may be a cut one names no newer tool: the record is
  // named, with the way out.
  OtpRecord torn;
  bool atEnd = false;
  if (io->NicCfgVersion > kToolCfgVersion && !io->NchkverFlag &&
      TornLookingFuseVersionRecord(io, FuseImage(io), &torn, &atEnd)) {
    SayRefused(io, ps.a, Refused::kVersion, static_cast<std::uint32_t>(torn.pos),
               WayOutOf(io, ps.image, Refused::kVersion, torn, atEnd));
    *result = E_PG_EFUSE_VERSION_NEWER;
    return;
  }
  if (io->NicCfgVersion > kToolCfgVersion) {
    PrintMsg(io, kMsgNormal, "Nic CFG verion  = %4.4d,Otptool CFG verion  = %4.4d\n", io->NicCfgVersion,
             kToolCfgVersion);
    PrintMsgToLog(io, kMsgNormal, io->LogStream, "Nic CFG version = %4.4d,Otptool CFG verion  = %4.4d\n",
                  io->NicCfgVersion, kToolCfgVersion);
    Say(io, kMsgNormal, "CFG file version older than in chip version\n");
    SayColored(io, kMsgNormal, kColorError, "Please update Otptool !!!\n");
    if (io->NchkverFlag) Say(io, kMsgTrace, "Skip PG Configuration version check from Efuse!!!\n");
    else *result = E_PG_EFUSE_VERSION_NEWER;
  }
  const bool newerPg = io->NicPgVersionMajor > kToolPgMajor ||
                       (io->NicPgVersionMajor == kToolPgMajor && io->NicPgVersionMinor > kToolPgMinor);
  if (newerPg) {
    PrintMsg(io, kMsgNormal, "Nic PG verion  = %d.%d,OtpTool PG verion  = %d.%d\n", io->NicPgVersionMajor,
             io->NicPgVersionMinor, kToolPgMajor, kToolPgMinor);
    PrintMsgToLog(io, kMsgNormal, io->LogStream, "Nic PG version = %d.%d,OtpTool PG verion  = %d.%d\n",
                  io->NicPgVersionMajor, io->NicPgVersionMinor, kToolPgMajor, kToolPgMinor);
    Say(io, kMsgNormal, "Otptool version older than in chip version\n");
    SayColored(io, kMsgNormal, kColorWarning, "Prefer to update Otptool !!!\n");
  }
}

void ShowNicVersions(QmIoRequest* io) {
  PrintMsg(io, kMsgNormal, "Nic PG verion = %d.%d\n", io->NicPgVersionMajor, io->NicPgVersionMinor);
  PrintMsgToLog(io, kMsgNormal, io->LogStream, "Nic PG version = %d.%d\n", io->NicPgVersionMajor,
                io->NicPgVersionMinor);
  PrintMsg(io, kMsgNormal, "Nic CFG verion = %4.4d\n", io->NicCfgVersion);
  PrintMsgToLog(io, kMsgNormal, io->LogStream, "Nic CFG version = %4.4d\n", io->NicCfgVersion);
}

PG_Status Walk(Parse& ps) {
  QmIoRequest* io = ps.io;
  const std::uint8_t otpVer = io->Fuse.HwSuppOtpVer;
  const std::uint32_t end = std::min<std::uint32_t>(io->Fuse.EfuseAutoloadEnd, kEfuseImageSize);
  const std::span<const std::uint8_t> image(ps.image, kEfuseImageSize);
  std::uint32_t p = io->Fuse.EfuseSkipByte;
  while (p < end) {
    if (p >= ps.cutStart && p < ps.cutEnd) {
      p = ps.cutEnd;
      continue;
    }
    OtpRecord rec;
    if (!ReadOtpRecordAt(otpVer, image, p, end, rec)) break;
    if (io->SwinfoFlag) ShowRecord(io, rec, ps.image, end);
    if (rec.type == kOtpEndOfAutoload) break;
    if (rec.type == kOtpInvalidCommand) {
      p += 1;
      continue;
    }
    if (rec.type != kOtpUnknownType) {
      Say(io, kMsgTrace, "#%d SetEfuseTableExtPatchFromNIC ====>\n", Nic(ps.a));
      std::uint32_t slot = 0;
      const ExtPatchSlot* patch = FindPatchAt(io, image, end, rec, slot);
      Say(io, kMsgTrace, "#%d <==== SetEfuseTableExtPatchFromNIC\n", Nic(ps.a));
      if (patch) {
        Say(io, kMsgDetail, "#%d HitPatchNum = %d\n", Nic(ps.a), slot);
        ps.extPatchMask |= patch->PatchNumber;
        if (io->SwinfoFlag) {
          Say(io, kMsgNormal, "ExtPatch Number = 0x%08X\n", patch->PatchNumber);
          Say(io, kMsgNormal, "ExtPatch Length = %dByte(s)\n", patch->DataLength);
        }
        p += patch->DataLength;
        continue;
      }
      if (Decode(ps, rec) == Outcome::kSettled) {
        p += rec.length;
        continue;
      }
    }
    std::uint32_t next = p + 1;
    if (PG_Status rc = Unrecognised(ps, rec, end, &next)) return rc;
    p = next;
  }
  return E_PG_SUCCESS;
}

// ---- display ------------------------------------------------------------------------

using Show = NicShow;
constexpr NicShowRow kShow[kEfuseItemSlots] = {
    {Show::kExtPatch, false}, {Show::kNodeId, false},   {Show::kNothing, false},  {Show::kNothing, false},
    {Show::kHighLow, false},  {Show::kPid, false},      {Show::kHighLow, true},   {Show::kHighLow, true},
    {Show::kByte, false},     {Show::kByte, false},     {Show::kLed, false},      {Show::kValue, false},
    {Show::kByte, false},     {Show::kString, false},   {Show::kString, false},   {Show::kNothing, false},
    {Show::kByte, false},     {Show::kByte, true},      {Show::kByte, false},     {Show::kByte, false},
    {Show::kByte, false},     {Show::kByte, true},      {Show::kByte, false},     {Show::kValue, false},
    {Show::kSn, false},       {Show::kByte, false},     {Show::kFlowCtrl, false}, {Show::kHighLow, false},
    {Show::kNothing, false},  {Show::kHighLow, true},   {Show::kByte, false},     {Show::kByte, false},
    {Show::kByte, false},     {Show::kNothing, false},  {Show::kByte, false},     {Show::kByte, true},
    {Show::kCtapShort, false}, {Show::kByte, false},    {Show::kMacAsSn, true},   {Show::kByte, false},
    {Show::kByte, false},     {Show::kByte, false},     {Show::kValue, false},    {Show::kValue, false},
    {Show::kValue, false},    {Show::kValue, false},    {Show::kValue, false},    {Show::kByte, true},
    {Show::kSecureBoot, false}, {Show::kSecureBoot1, true}, {Show::kValue, false}, {Show::kValue, true},
    {Show::kKey, false},      {Show::kByte, false},     {Show::kByte, false},     {Show::kByte, false},
    {Show::kNothing, false},
};

void SayChars(QmIoRequest* io, const ItemSlot& s, std::uint32_t from, std::uint32_t step) {
  const std::uint32_t to = std::min<std::uint32_t>(s.DataLength, sizeof s.Data);
  for (std::uint32_t i = from; i < to; i += step) Say(io, kMsgNormal, "%c", s.Data[i]);
  Say(io, kMsgNormal, "\n");
}

// One item's lines; 0 or the display's verdict on it (74).
PG_Status ShowItem(QmIoRequest* io, std::uint32_t slot) {
  const ItemSlot& s = io->EfuseNicTable[slot];
  const NicShowRow row = kShow[slot];
  if (!s.Present || row.form == Show::kNothing || (row.hidden && !io->ShincfgFlag)) return E_PG_SUCCESS;
  const char* name = EfuseItemKeyword(slot);
  const std::uint8_t* d = s.Data;
  if (ShowNicItemLine(io, "EFUSE", name, row.form, s))
    return row.form == Show::kNodeId && (d[0] & 1) ? E_PG_EFUSE_CONTENT_ERROR : E_PG_SUCCESS;
  const bool more = io->ShincfgFlag != 0;
  switch (row.form) {
    case Show::kPid:
      if (io->Caps.HwSuppVidPidMailbox) Say(io, kMsgNormal, "EFUSE_PID = %2.2X %2.2X\n", d[3], d[2]);
      else Say(io, kMsgNormal, "EFUSE_PID = %2.2X %2.2X\n", d[1], d[0]);
      break;
    case Show::kString:
      Say(io, kMsgNormal, "EFUSE_%s = ", name);
      if (io->Caps.HwSuppStrDescVer <= 1) SayChars(io, s, 2, 2);
      else SayChars(io, s, 3, 1);
      break;
    case Show::kSn: return ShowEfuseSn(io, s.Data, sizeof s.Data);
    case Show::kCtapShort:
      Say(io, kMsgNormal, ((d[0] & 0x40) && (d[1] & 0x08)) ? "EFUSE_CTAPSHORT = 01\n" : "EFUSE_CTAPSHORT = 00\n");
      if (more) Say(io, kMsgNormal, "EFUSE_CTAPSHORT = %2.2X %2.2X\n", d[1], d[0]);
      break;
    case Show::kKey: Say(io, kMsgNormal, "EFUSE_KEY_NUMBER = %2.2X\n", d[0]); break;
    default: break;
  }
  return E_PG_SUCCESS;
}

}  // namespace

PG_Status DeriveNicLinkItems(QmIoRequest* io, PgAdapter* a, bool eeprom) {
  Parse ps{io, a, nullptr};
  ps.eeprom = eeprom;
  DeriveSwFeature(ps);
  return DeriveLinkCapability(ps);
}

bool DecodeNicRecord(QmIoRequest* io, PgAdapter* a, bool eeprom, const std::uint8_t* image, const OtpRecord& rec,
                     std::uint8_t* secureBootChannel) {
  Parse ps{io, a, image};
  ps.eeprom = eeprom;
  ps.pendingChannel = *secureBootChannel;
  const bool known = Decode(ps, rec) == Outcome::kSettled;
  *secureBootChannel = ps.pendingChannel;
  return known;
}

PG_Status SetEFuseTableFromNic(QmIoRequest* io, PgAdapter* a, std::uint32_t dump) {
  Say(io, kMsgTrace, "#%d SetEFuseTableFromNic ====>\n", Nic(a));
  auto leave = [&](PG_Status rc) {
    Say(io, kMsgTrace, "#%d <==== SetEFuseTableFromNic\n", Nic(a));
    return rc;
  };
  if (dump) {
    if (PG_Status rc = DumpEFuse(io, a, false, true)) return leave(rc);
  } else {
    std::memcpy(ReadFuseImage(io), ExpectedFuseImage(io), kEfuseImageSize);
  }
  for (ItemSlot& s : io->EfuseNicTable) s.Present = 0;
  // The versions are the fuse's own: none until the walk finds a version
  // record (an earlier parse, of another medium, of another adapter or of
  // the fuse before "/rec" cleared its version record, does not count).
  io->NicPgVersionMajor = 0;
  io->NicPgVersionMinor = 0;
  io->NicCfgVersion = 0;
  Parse ps{io, a, ReadFuseImage(io)};
  if (PG_Status rc = SettleCutWrite(ps)) return leave(rc);
  if (io->RecFlag && (io->PgTarget & kTargetEfuse))
    if (PG_Status rc = ClearRefusedChainEnds(ps)) return leave(rc);
  if (PG_Status rc = Walk(ps)) return leave(rc);

  DeriveSwFeature(ps);
  if (PG_Status rc = DeriveLinkCapability(ps)) return leave(rc);
  ItemSlot& sn = ps.Slot(kEfSn);
  if (io->Caps.HwSuppSnFormatVer > 2 && sn.Present) {
    for (std::uint32_t i = 0; i < io->Caps.HwSuppSnLen; ++i) {
      if (sn.ByteKnown[i]) continue;
      sn.Present = 0;
      sn.DataLength = 0;
      break;
    }
  }
  if (io->RecFlag && (io->PgTarget & kTargetEfuse))
    if (PG_Status rc = ClearRejectedSn(ps)) return leave(rc);
  if (ps.extPatchMask) {
    const std::uint8_t mask[4] = {static_cast<std::uint8_t>(ps.extPatchMask), static_cast<std::uint8_t>(ps.extPatchMask >> 8),
                                  static_cast<std::uint8_t>(ps.extPatchMask >> 16),
                                  static_cast<std::uint8_t>(ps.extPatchMask >> 24)};
    Store(ps.Slot(kEfExtPatch), mask, 4);
  }
  const ItemSlot& bcd = ps.Slot(kEfBcdDevice);
  if (bcd.Present) {
    const std::uint16_t b = U16(bcd.Value);
    const ItemSlot& vid = ps.Slot(kEfVid);
    const std::uint16_t v = vid.Present ? U16(vid.Value) : io->DefaultCfg.Vid;
    StoreFlag(ps.Slot(kEfWuEn), (b & 0xF0) == 0xF0);
    StoreFlag(ps.Slot(kEfFactoryModeEn), v == kQuelMarVid && (b & 0x0F) == 0x0F);
  }
  if (io->Caps.HwSuppDashFw) {
    std::uint8_t keys = 0;
    if (PG_Status rc = EfuseGetNumberOfKey(io, a, &keys)) return leave(rc);
    if (keys) StoreByte(ps.Slot(kEfKey), keys);
  }
  PG_Status result = E_PG_SUCCESS;
  CheckVersions(ps, &result);
  if (io->SwinfoFlag) ShowNicVersions(io);
  return leave(result);
}

PG_Status CheckKeptNicSn(QmIoRequest* io, PgAdapter* a) {
  const ItemSlot& nic = io->EfuseNicTable[kEfSn];
  const ItemSlot& cfg = io->EfuseCfgTable[kEfSn];
  if (io->Caps.HwSuppSnFormatVer == 0 || !nic.Present || (cfg.Present && cfg.Changed)) return E_PG_SUCCESS;
  if (CheckSnFormat(io, nic.Data)) return E_PG_SUCCESS;
  const PG_Status rc = ShowEfuseSn(io, nic.Data, sizeof nic.Data);
  // The record the write cannot go on from, and the way out when there is one.
  OtpRecord rec;
  bool atEnd = false;
  if (LastSnRecord(io, FuseImage(io), &rec, &atEnd))
    SayRefused(io, a, Refused::kSn, static_cast<std::uint32_t>(rec.pos),
               WayOutOf(io, ReadFuseImage(io), Refused::kSn, rec, atEnd));
  return rc;
}

bool ShowEfusePgVersion(QmIoRequest* io) {
  const std::uint32_t end = std::min<std::uint32_t>(io->Fuse.EfuseAutoloadEnd, kEfuseImageSize);
  const std::span<const std::uint8_t> image(ReadFuseImage(io), kEfuseImageSize);
  return ShowPgVersionLine(io, "EFuse PG Version(CFG Version)", image, io->Fuse.EfuseSkipByte, end);
}

bool ShowPgVersionLine(QmIoRequest* io, const char* title, std::span<const std::uint8_t> image, std::size_t start,
                       std::size_t end) {
  std::string line = std::string(title) + " =";
  bool any = false;
  OtpChainWalker walk(io->Fuse.HwSuppOtpVer, image, start, end);
  OtpRecord rec;
  while (walk.Next(rec)) {
    PgVersion v{};
    if (!DecodePgVersionRecord(image, rec, 0xE818, v) && !DecodePgVersionRecord(image, rec, 0xD3A0, v)) continue;
    char text[32];
    FormatPgVersion(v, text, sizeof text);
    line += text;
    any = true;
  }
  if (!any) line += " N/A";
  line += "\n";
  SayLong(io, kMsgNormal, line);
  return any;
}

PG_Status ShowNicEfuseTable(QmIoRequest* io) {
  if (io->SwinfoFlag) ShowNicVersions(io);
  PG_Status result = E_PG_SUCCESS;
  for (std::uint32_t slot = 0; slot < kEfuseItemSlots; ++slot)
    if (PG_Status rc = ShowItem(io, slot)) result = rc;
  ShowEfusePgVersion(io);
  const ItemSlot* nic = io->EfuseNicTable;
  if (io->Caps.HwSuppNicDevIdProduct && nic[kEfPid].Present &&
      (!nic[kEfNicDevIdProduct].Present || std::memcmp(nic[kEfNicDevIdProduct].Data, nic[kEfPid].Data, 2) != 0)) {
    Say(io, kMsgNormal, "NIC_DEV_ID_PRODUCT should be the same with NIC PID.\n");
    result = E_PG_EFUSE_VIDPID;
  }
  if (io->Caps.HwSuppClrNicDevPid && nic[kEfClrNicDevPid].Present && !nic[kEfPid].Present) {
    Say(io, kMsgNormal, "Please clear old PID command from EFuse.\n");
    result = E_PG_EFUSE_VIDPID;
  }
  return result;
}

bool ShowNicItemLine(QmIoRequest* io, const char* medium, const char* key, NicShow form, const ItemSlot& s) {
  const std::uint8_t* d = s.Data;
  const bool more = io->ShincfgFlag != 0;
  switch (form) {
    case NicShow::kValue: Say(io, kMsgNormal, "%s_%s = %2.2X\n", medium, key, s.Value[0]); return true;
    case NicShow::kValue16:
      Say(io, kMsgNormal, "%s_%s = %2.2X %2.2X\n", medium, key, s.Value[1], s.Value[0]);
      return true;
    case NicShow::kByte: Say(io, kMsgNormal, "%s_%s = %2.2X\n", medium, key, d[0]); return true;
    case NicShow::kHighLow: Say(io, kMsgNormal, "%s_%s = %2.2X %2.2X\n", medium, key, d[1], d[0]); return true;
    case NicShow::kExtPatch:
      Say(io, kMsgNormal, "%s_EXT_PATCH = %2.2X %2.2X %2.2X %2.2X\n", medium, d[3], d[2], d[1], d[0]);
      return true;
    case NicShow::kNodeId:
      Say(io, kMsgNormal, "%s_NODEID = %2.2X %2.2X %2.2X %2.2X %2.2X %2.2X\n", medium, d[0], d[1], d[2], d[3], d[4],
          d[5]);
      return true;
    case NicShow::kLed: {
      std::string line = std::string(medium) + "_LED_SEL_CFG =";
      char entry[8];
      for (std::uint32_t i = 0; i < s.DataLength && i < sizeof s.Data; ++i) {
        std::snprintf(entry, sizeof entry, " %2.2X", d[i]);
        line += entry;
      }
      line += "\n";
      SayLong(io, kMsgNormal, line);
      return true;
    }
    case NicShow::kFlowCtrl:
      Say(io, kMsgNormal, "%s_GPHY_FLOW_CTRL = %s\n", medium, (d[1] & 0x0C) == 0x0C ? "01" : "00");
      if (more) Say(io, kMsgNormal, "%s_GPHY_ANAR = %2.2X %2.2X\n", medium, d[1], d[0]);
      return true;
    case NicShow::kMacAsSn: Say(io, kMsgNormal, "%s_MAC_AS_SN = %2.2X\n", medium, (~d[1]) & 1); return true;
    case NicShow::kSecureBoot:
      Say(io, kMsgNormal, "%s_SECUREBOOT = %2.2X\n", medium, s.Value[0]);
      if (more) Say(io, kMsgNormal, "%s_SECUREBOOT = %2.2X (Data)\n", medium, d[0]);
      return true;
    case NicShow::kSecureBoot1:
      Say(io, kMsgNormal, "%s_SECUREBOOT_1 = %2.2X %2.2X %2.2X %2.2X\n", medium, d[0], d[1], d[2], d[3]);
      return true;
    default: return false;
  }
}

}  // namespace otp
