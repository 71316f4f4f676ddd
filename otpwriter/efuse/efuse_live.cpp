// The live register update after programming: the programmed items and the
// fixed-value patches written straight into the running chip, so that it
// carries them before its next autoload. Register failures run the
// hardware-lost check (the writers of the register layer do) and are
// otherwise passed over: the medium is programmed and verified by then.
#include <cstring>

#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/live_sn.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/efuse/efuse_patch.h"

namespace otp {
namespace {

constexpr std::uint32_t kFamilyGbe = 0x04;
constexpr std::uint32_t kFamily2500 = 0x10;

int Nic(const PgAdapter* a) { return static_cast<int>(a->NicNumber); }
// The adapter's own family wins when it is nonzero; a zero there falls back to the request's
// current family.
std::uint32_t Family(const QmIoRequest* io, const PgAdapter* a) {
  return a->ChipFamily ? a->ChipFamily : io->CurChipFamily;
}
bool In(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return v >= lo && v <= hi; }

// The slots of the patch table that also take effect in the running chip.
constexpr std::uint8_t kLiveSlots[] = {2, 3, 6, 7, 8, 12, 15, 16, 29, 33};

// The CFG copy (eFuse or EEPROM target) and the NIC copy of the medium.
struct Items {
  const ItemSlot* cfg;
  std::size_t cfgCount;
  const ItemSlot* nic;
  std::size_t nicCount;
  // True for the EEPROM target; UpdateGbeFirst then leaves PLA 0xE83C alone.
  bool eeprom;

  static const ItemSlot* Find(const ItemSlot* table, std::size_t n, const char* keyword) {
    // A slot that is not present is passed over even when its name matches, so null covers both a
    // missing and an unset item. Callers take null as nothing to write, except WriteLanCfg, which
    // clears a bit for it.
    for (std::size_t i = 0; i < n; ++i)
      if (table[i].Present && std::strcmp(table[i].Name, keyword) == 0) return &table[i];
    return nullptr;
  }
  const ItemSlot* Cfg(const char* keyword) const { return Find(cfg, cfgCount, keyword); }
  const ItemSlot* NicItem(const char* keyword) const { return Find(nic, nicCount, keyword); }
};

Items ItemsOf(QmIoRequest* io) {
  if (LookupItemTable(io).target == kTargetEeprom)
    return {io->EepromCfgTable, kEepromItemSlots, io->EepromNicTable, kEepromItemSlots, true};
  return {io->EfuseCfgTable, kEfuseItemSlots, io->EfuseNicTable, kEfuseItemSlots, false};
}

void WriteBlock(QmIoRequest* io, PgAdapter* a, std::uint8_t type, std::uint16_t reg, const std::uint8_t* data,
                std::uint16_t length) {
  // An item without data bytes causes no register access at all.
  if (length) (void)DirectWriteBuffer(io, a, type, reg, data, length);
}

// Sets or clears one bit of a one-byte register (read, change, write).
void ChangeBit(QmIoRequest* io, PgAdapter* a, std::uint8_t type, std::uint16_t reg, std::uint8_t bit, bool set) {
  std::uint32_t v = 0;
  // A failed read leaves the register as it is; going on with v = 0 would wipe the other seven
  // bits.
  if (!DirectReadValue(io, a, type, reg, 1, &v)) return;
  // With v = 0x06 and bit 0x02, clearing gives 0x04 and setting gives 0x06, so the neighbouring
  // bits survive either way.
  const std::uint8_t b = static_cast<std::uint8_t>(set ? (v | bit) : (v & ~static_cast<std::uint32_t>(bit)));
  (void)DirectWriteUchar(io, a, type, reg, b);
}

// 8-bit characters widened: data bytes 1 and 2 at base and base + 1, then
// byte i (3 and up) at base + 2 + 2(i - 3) followed by 0x00.
void WriteWidened(QmIoRequest* io, PgAdapter* a, std::uint16_t base, const ItemSlot& s) {
  // Bytes 1 and 2 must both exist, so shorter items are skipped whole. Data[0] is not sent in this
  // layout.
  if (s.DataLength < 3) return;
  // Two leading bytes plus a pair per data byte: enough as long as DataLength stays within the
  // size of Data.
  std::uint8_t out[2 + 2 * sizeof s.Data];
  std::uint16_t n = 0;
  out[n++] = s.Data[1];
  out[n++] = s.Data[2];
  // A DataLength of 5 gives n = 6: data bytes 1, 2, 3, then 0x00, byte 4, then 0x00.
  for (std::uint16_t i = 3; i < s.DataLength; ++i) {
    out[n++] = s.Data[i];
    out[n++] = 0x00;
  }
  WriteBlock(io, a, kAccessUsb, base, out, n);
}

// The SN from the NIC copy unless "/wrsn", else from the CFG copy.
void WriteSn(QmIoRequest* io, PgAdapter* a, const Items& items, std::uint16_t base) {
  // An SN missing from the NIC copy also falls back to the CFG copy, so the NIC copy is a
  // preference and not a requirement.
  const ItemSlot* sn = !io->WrsnFlag ? items.NicItem("SN") : nullptr;
  if (!sn) sn = items.Cfg("SN");
  if (!sn) return;
  // Version 0, and version 1 outside the GbE family, match neither branch and leave the serial
  // number registers alone.
  const std::uint8_t format = io->Caps.HwSuppSnFormatVer;
  if (format >= 2) {
    WriteWidened(io, a, base, *sn);
  } else if (format == 1 && (Family(io, a) & kFamilyGbe)) {
    // The plain format sends the data from byte 0 and leaves the two bytes at base untouched. An
    // SN of 15 bytes is cut to 12.
    WriteBlock(io, a, kAccessUsb, static_cast<std::uint16_t>(base + 2), sn->Data,
               static_cast<std::uint16_t>(sn->DataLength < 12 ? sn->DataLength : 12));
  }
}

void WriteString(QmIoRequest* io, PgAdapter* a, const ItemSlot* s, std::uint16_t base) {
  if (!s) return;
  // Below version 2 the data bytes go out unchanged from byte 0; from version 2 on, byte 0 is
  // dropped and the characters are widened.
  if (io->Caps.HwSuppStrDescVer >= 2) WriteWidened(io, a, base, *s);
  else WriteBlock(io, a, kAccessUsb, base, s->Data, s->DataLength);
}

// VID, PID, NIC_DEV_ID_PRODUCT (with the capability) and BCD_DEVICE, two
// data bytes each, with "/swrc" or "/hdrst".
void WriteIds(QmIoRequest* io, PgAdapter* a, const Items& items, std::uint16_t vid, std::uint16_t pid,
              std::uint16_t bcd) {
  if (!io->SwrcFlag && !io->HdrstFlag) return;
  struct Id {
    const char* keyword;
    std::uint16_t reg;
  };
  // A register of 0 makes the loop skip the entry. That is how NIC_DEV_ID_PRODUCT drops out
  // without its capability, and why an unset map entry causes no write to address 0.
  const Id ids[] = {{"VID", vid},
                    {"PID", pid},
                    {"NIC_DEV_ID_PRODUCT", io->Caps.HwSuppNicDevIdProduct ? io->RegMap.NicDevIdProduct : std::uint16_t{0}},
                    {"BCD_DEVICE", bcd}};
  for (const Id& id : ids) {
    const ItemSlot* s = items.Cfg(id.keyword);
    if (s && id.reg) WriteBlock(io, a, kAccessUsb, id.reg, s->Data, 2);
  }
}

std::uint8_t FlagByte(const ItemSlot& s) { return s.ValueLength ? s.Value[0] : s.Data[0]; }

// The LAN configuration bits of chips 0x3001-0x3004.
void WriteLanCfg(QmIoRequest* io, PgAdapter* a, const Items& items) {
  const std::uint32_t l = io->LanCfgSetBits;
  if (l != 0) {
    // Bit 0x01 of l selects USB 0xD802 bit 0, and 0x04 selects PLA 0xE85B bit 1. With LanCfgClrVal
    // the selected bits are only cleared.
    if (io->LanCfgClrVal) {
      if (l & 0x01) ChangeBit(io, a, kAccessUsb, 0xD802, 0x01, false);
      if (l & 0x04) ChangeBit(io, a, kAccessPla, 0xE85B, 0x02, false);
    } else {
      // Each branch clears the other's bit before setting its own, so the two are not left set
      // together. With l = 0x05 both branches run and the second wins: 0xD802 bit 0 ends clear,
      // 0xE85B bit 1 set.
      if (l & 0x01) {
        ChangeBit(io, a, kAccessPla, 0xE85B, 0x02, false);
        ChangeBit(io, a, kAccessUsb, 0xD802, 0x01, true);
      }
      if (l & 0x04) {
        ChangeBit(io, a, kAccessUsb, 0xD802, 0x01, false);
        ChangeBit(io, a, kAccessPla, 0xE85B, 0x02, true);
      }
    }
  }
  // Without LancfgFlag the CFG copy has the last word: a bit whose item is absent is cleared, even
  // one set just above.
  if (io->LancfgFlag) return;
  if (!items.Cfg("LAN_DIS")) ChangeBit(io, a, kAccessUsb, 0xD802, 0x01, false);
  if (!items.Cfg("LINK_OK")) ChangeBit(io, a, kAccessPla, 0xE85B, 0x02, false);
}

// GbE chips 0x3001-0x3004.
void UpdateGbeFirst(QmIoRequest* io, PgAdapter* a, const Items& items) {
  if (const ItemSlot* id = items.Cfg("NODEID")) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::uint8_t text[24];
    // Each byte becomes two characters, high nibble first, each followed by 0x00: 0xA5 gives 41 00
    // 35 00. Six bytes fill the 24 exactly.
    for (int k = 0; k < 6; ++k) {
      text[4 * k] = static_cast<std::uint8_t>(kHex[id->Data[k] >> 4]);
      text[4 * k + 1] = 0x00;
      text[4 * k + 2] = static_cast<std::uint8_t>(kHex[id->Data[k] & 0x0F]);
      text[4 * k + 3] = 0x00;
    }
    WriteBlock(io, a, kAccessUsb, 0xC142, text, sizeof text);
  }
  WriteSn(io, a, items, kGbeLiveSnBase);
  WriteIds(io, a, items, 0xC050, 0xC052, 0xC054);
  if (const ItemSlot* s = items.Cfg("SPI_FLASH_EN"))
    (void)DirectWriteUchar(io, a, kAccessPla, 0xE822, s->Data[0] ? 0x0A : 0x02);
  if (!items.eeprom)
    if (const ItemSlot* s = items.Cfg("EEPROM_EN"))
      (void)DirectWriteUchar(io, a, kAccessPla, 0xE83C, s->Data[0] ? 0x17 : 0x07);
  if (const ItemSlot* s = items.Cfg("LED_SEL_CFG")) WriteBlock(io, a, kAccessPla, 0xDD90, s->Data, 2);
  if (const ItemSlot* s = items.Cfg("NO_REMOTE_WAKEUP"))
    if (io->RegMap.NoRemoteWakeup) (void)DirectWriteUchar(io, a, kAccessUsb, io->RegMap.NoRemoteWakeup, s->Data[0]);
  WriteString(io, a, items.Cfg("MANUFACTURE"), 0xC0DC);
  WriteString(io, a, items.Cfg("PRODUCT"), 0xC100);
  if (const ItemSlot* s = items.Cfg("ECM_FLOW_CTRL"))
    (void)DirectWriteUchar(io, a, kAccessUsb, 0xCFEE, FlagByte(*s) ? 0x04 : 0x00);
  // The two data bytes are little-endian: 0x34, 0x12 goes out as 0x1234.
  if (const ItemSlot* s = items.Cfg("GPHY_FLOW_CTRL"))
    (void)WriteGPhyUshort(io, a, 0xA000, 0xB408, static_cast<std::uint16_t>(s->Data[0] | s->Data[1] << 8));
  if (const ItemSlot* s = items.Cfg("GPHY_GBCR"))
    (void)WriteGPhyUshort(io, a, 0xA000, 0xB412, static_cast<std::uint16_t>(s->Data[0] | s->Data[1] << 8));
  if (io->Caps.HwSuppLanCfgVer != 0) WriteLanCfg(io, a, items);
}

// GbE chips 0x3005, 0x3101-0x3106, 0x3201-0x3205.
void UpdateGbeLater(QmIoRequest* io, PgAdapter* a, const Items& items) {
  // Both bits are cleared whatever the CFG copy holds; LAN_DIS and LINK_OK are not consulted here,
  // unlike in WriteLanCfg.
  ChangeBit(io, a, kAccessPla, 0xE85B, 0x02, false);
  ChangeBit(io, a, kAccessUsb, 0xD802, 0x01, false);
  if (io->CurChipType != 0x3005) ChangeBit(io, a, kAccessPla, 0xDC26, 0x02, false);
  if (io->SwrcFlag || io->HdrstFlag) {
    for (const auto& [keyword, reg] : {std::pair{"VID", 0xC050}, {"PID", 0xC052}, {"BCD_DEVICE", 0xC054}})
      if (const ItemSlot* s = items.Cfg(keyword)) WriteBlock(io, a, kAccessUsb, static_cast<std::uint16_t>(reg), s->Data, 2);
  }
  WriteSn(io, a, items, kGbeLiveSnBase);
  WriteString(io, a, items.Cfg("MANUFACTURE"), 0xC0DC);
  WriteString(io, a, items.Cfg("PRODUCT"), 0xC100);
}

// The 2.5G family.
void Update2500(QmIoRequest* io, PgAdapter* a, const Items& items) {
  ChangeBit(io, a, kAccessPla, 0xE85B, 0x02, false);
  ChangeBit(io, a, kAccessUsb, 0xD802, 0x01, false);
  WriteIds(io, a, items, io->RegMap.Vid, io->RegMap.Pid, io->RegMap.BcdDevice);
  // Below version 2 nothing would be written anyway, as the plain branch of WriteSn is for the GbE
  // family.
  if (io->Caps.HwSuppSnFormatVer >= 2) WriteSn(io, a, items, k2500LiveSnBase);
  if (io->Caps.HwSuppStrDescVer >= 2) {
    WriteString(io, a, items.Cfg("MANUFACTURE"), 0xC0E0);
    WriteString(io, a, items.Cfg("PRODUCT"), 0xC100);
  }
}

}  // namespace

// Works from the marks in io->EfusePatchTable, so SetEfusePatchTable must have filled the table
// first. Families other than GbE return success with nothing written.
PG_Status WrEfusePatchToRegister(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d WrEfusePatchToRegister...\n", Nic(a));
  if (!(Family(io, a) & kFamilyGbe)) return E_PG_SUCCESS;
  for (std::uint8_t slot : kLiveSlots) {
    EfusePatchRecord r{};
    if (!io->EfusePatchTable[slot].Present || !EfusePatchRecordOf(io, slot, &r)) continue;
    if (slot == 33 && !io->SwrcFlag && !io->HdrstFlag) continue;
    // The slots in kLiveSlots are all PLA or USB records, so two access types are enough. A GPHY
    // or UPHY slot added to that list would be sent to a USB register.
    const std::uint8_t type = r.otpType == kOtpPlaAccess ? kAccessPla : kAccessUsb;
    // The first failure ends the loop and leaves the later slots unwritten; WrPatchToRegister
    // drops this code and goes on with the items.
    if (!DirectWriteBuffer(io, a, type, r.reg, r.data, r.length)) return PG_STATUS_REG_ACCESS;
  }
  return E_PG_SUCCESS;
}

PG_Status WrPatchToRegister(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d WrPatchToRegister...\n", Nic(a));
  if (!io->Caps.HwSuppAutoloadReset || io->UsbifFlag) {
    Say(io, kMsgTrace, "#%d Skip WrPatchToRegister...\n", Nic(a));
    return E_PG_SUCCESS;
  }
  const Items items = ItemsOf(io);
  const std::uint32_t family = Family(io, a);
  const std::uint32_t chip = io->CurChipType;
  // The patches go first, so an item written to the same register afterwards prevails. A GbE chip
  // outside the ranges below gets the patches alone.
  if (family & kFamilyGbe) {
    (void)WrEfusePatchToRegister(io, a);
    if (In(chip, 0x3001, 0x3004)) UpdateGbeFirst(io, a, items);
    else if (chip == 0x3005 || In(chip, 0x3101, 0x3106) || In(chip, 0x3201, 0x3205)) UpdateGbeLater(io, a, items);
  } else if (family & kFamily2500) {
    Update2500(io, a, items);
  }
  // The medium is programmed and verified: register failures do not change
  // the result.
  return E_PG_SUCCESS;
}

}  // namespace otp
