/*
 * Turns the lines of a CFG file into item bytes for the eFuse or the EEPROM, then works out the
 * items that follow from others. A CfgMedium joins the run record, the table filled from the file,
 * the table of what the NIC holds and a slot mapping, so the rules can use eFuse slot numbers for
 * both targets. The line functions validate a value, drop it if it is a needless default and store
 * it. The derive functions run after the last line and read those stored items, so their order
 * matters: the bcdDevice must be settled before the serial number prefix is built from it.
 */
#include "otpwriter/chip/cfg_item_rules.h"

#include <cstring>

#include "otpwriter/core/cfg_syntax.h"
#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/item_values.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/serial_handout.h"
#include "otpwriter/efuse/item_table.h"

namespace otp {
namespace {

constexpr std::uint32_t kFamilyGbe = 0x04;
constexpr std::uint32_t kFamily2500 = 0x10;

// LAN configuration bits.
constexpr std::uint32_t kLanDisBit = 0x01;
constexpr std::uint32_t kLinkOkBit = 0x04;

// The callers name items by eFuse slot, so this medium needs no translation.
std::uint8_t SameSlot(std::uint8_t efuseSlot) { return efuseSlot; }

// The EEPROM has no EEPROM_EN (its slot 9 is unnamed), BCD_TO_SN_NUM,
// EEPROM_TYPE, EEPROM_CONFIG or KEY; from MAC_CLONE on its slots are one lower.
std::uint8_t EepromSlotOf(std::uint8_t ef) {
  // The two missing slots must be caught before the range tests below, which would otherwise give
  // them a number.
  if (ef == kEfEepromEn || ef == kEfBcdToSnNum) return kNoSlot;
  if (ef < kEfBcdToSnNum) return ef;
  if (ef <= kEfSecureBoot1) return static_cast<std::uint8_t>(ef - 1);
  if (ef <= kEfKey) return kNoSlot;
  // Slots past the KEY gap are still just one lower; the gap is not closed up.
  if (ef <= kEfVersionInfo) return static_cast<std::uint8_t>(ef - 1);
  return kNoSlot;
}

// Needs a valid adapter; an adapter family of 0 falls back to the run's current chip.
std::uint32_t Family(const QmIoRequest* io, const PgAdapter* a) {
  return a->ChipFamily ? a->ChipFamily : io->CurChipFamily;
}

// Sets the first data byte to 0 after the clear, so code that reads Data[0] without looking at
// Present finds the flag off.
void ClearToZero(ItemSlot& s) {
  ClearItem(s);
  s.Data[0] = 0;
}

// A flag item whose data is a fixed pair of byte strings (on / off).
struct FlagRule {
  std::uint8_t slot;  // eFuse slot
  // Points to the default record's field, so that one comparison in StoreCfgFlag serves every flag
  // in the table.
  std::uint8_t DefaultCfgRecord::*def;
  std::uint8_t on[2];
  std::uint8_t off[2];
  std::uint8_t length;
  bool withValue;  // the item's decoded value is the flag
};
// For length 1 the second byte of each pair is not stored. The on bytes 0x10 and 0x20 of the last
// two rows overlap neither each other nor the architecture mode bytes 0x80 and 0x40, which lets
// DeriveUsbFeatureOption combine them with OR.
constexpr FlagRule kFlagRules[] = {
    {kEfLpmBeslEn, &DefaultCfgRecord::LpmBeslEn, {1, 0}, {0, 0}, 1, false},
    {kEfEepromEn, &DefaultCfgRecord::EepromEn, {1, 0}, {0, 0}, 1, false},
    {kEfBosDescSuperspeed, &DefaultCfgRecord::BosDescSuperspeed, {1, 0}, {0, 0}, 1, false},
    {kEfDocking, &DefaultCfgRecord::Docking, {1, 0}, {0, 0}, 1, false},
    {kEfEcmFlowCtrl, &DefaultCfgRecord::EcmFlowCtrl, {1, 0}, {0, 0}, 1, false},
    {kEfSelfPower, &DefaultCfgRecord::SelfPower, {1, 0}, {0, 0}, 1, false},
    {kEfLpmEn, &DefaultCfgRecord::LpmEn, {1, 0}, {0, 0}, 1, false},
    {kEfMacClone, &DefaultCfgRecord::MacClone, {1, 0}, {0, 0}, 1, false},
    {kEfAuxMacClone, &DefaultCfgRecord::AuxMacClone, {1, 0}, {0, 0}, 1, false},
    {kEfAppleLightning, &DefaultCfgRecord::AppleLightning, {1, 0}, {0, 0}, 1, false},
    {kEfMdiSwap, &DefaultCfgRecord::MdiSwap, {1, 0}, {0, 0}, 1, false},
    {kEfWuEn, &DefaultCfgRecord::WuEn, {1, 0}, {0, 0}, 1, false},
    {kEfFactoryModeEn, &DefaultCfgRecord::FactoryModeEn, {1, 0}, {0, 0}, 1, false},
    {kEfDisableU2SusPhy, &DefaultCfgRecord::DisableU2SusPhy, {1, 0}, {0, 0}, 1, false},
    {kEfSpiFlashEn, &DefaultCfgRecord::SpiFlashEn, {1, 0}, {0, 0}, 1, false},
    {kEfLanWakeEn, &DefaultCfgRecord::LanWakeEn, {1, 0}, {0, 0}, 1, false},
    {kEfGphyFlowCtrl, &DefaultCfgRecord::GphyFlowCtrl, {0xE1, 0x0D}, {0xE1, 0x01}, 2, false},
    {kEfCtapShort, &DefaultCfgRecord::CtapShort, {0x40, 0x08}, {0x00, 0x08}, 2, false},
    {kEfDockDetFlowCtrl, &DefaultCfgRecord::DockDetFlowCtrl, {0x80, 0}, {0x00, 0}, 1, true},
    {kEfDockDetIpReset, &DefaultCfgRecord::DockDetIpReset, {0x01, 0}, {0x00, 0}, 1, true},
    {kEfUpsUsbDisconnect, &DefaultCfgRecord::UpsUsbDisconnect, {0x10, 0}, {0x00, 0}, 1, true},
    {kEfUsbArchGpioEn, &DefaultCfgRecord::UsbArchGpioEn, {0x20, 0}, {0x00, 0}, 1, true},
};

// Null means the slot is not a flag item, which StoreCfgFlag and CfgFlagLine rely on to turn it
// away.
const FlagRule* FindFlagRule(std::uint8_t efuseSlot) {
  for (const FlagRule& r : kFlagRules)
    if (r.slot == efuseSlot) return &r;
  return nullptr;
}

}  // namespace

// Ask this before touching a slot that the EEPROM may lack.
bool CfgMedium::Has(std::uint8_t efuseSlot) const { return slotOf(efuseSlot) != kNoSlot; }

CfgMedium EfuseCfgMedium(QmIoRequest* io) { return {io, io->EfuseCfgTable, io->EfuseNicTable, SameSlot}; }
CfgMedium EepromCfgMedium(QmIoRequest* io) { return {io, io->EepromCfgTable, io->EepromNicTable, EepromSlotOf}; }

// ---- the files ---------------------------------------------------------------------

PG_Status ParseNodeIdAndCfgFiles(QmIoRequest* io, PgAdapter* a, const std::string& cfgName,
                                 const std::string& nodeIdName, PG_Status unknownKeyword, std::uint8_t versionSlot,
                                 const CfgVersionReport& versionReport, CfgFilePass& pass, CfgLineHandler line,
                                 void* context) {
  // The node ID file is read first, and a failure there returns before the CFG file is parsed. The
  // pass is set anew before each file, so that the line handler knows which file a line belongs to
  // and can name it in messages.
  if (io->MgmtmacFlag) {
    Say(io, kMsgNormal, "#%d Get Mac Address From %s.\n", static_cast<int>(a->NicNumber), nodeIdName.c_str());
    pass.fileName = nodeIdName.c_str();
    pass.nodeIdFile = true;
    const PG_Status r = ParseCfgFile(io, a, nodeIdName.c_str(), unknownKeyword, versionSlot, false, line, context,
                                     "r+t", versionReport);
    if (r != E_PG_SUCCESS) return r;
  }
  pass.fileName = cfgName.c_str();
  pass.nodeIdFile = false;
  if (const PG_Status r = ParseCfgFile(io, a, cfgName.c_str(), unknownKeyword, versionSlot, true, line, context,
                                       "r+t", versionReport))
    return r;
  // A NODEID the station has handed out before ends the job here, before
  // anything is written.
  if (const PG_Status r = CheckCfgNodeIdNotHandedOut(io, a)) return r;
  // So does a serial number when none is left; one handed out before is
  // passed over.
  return HandOutCfgSn(io, a);
}

// ---- the lines --------------------------------------------------------------------

bool KeepUnlessDefault(const CfgMedium& m, std::uint8_t slot, bool equalsDefault) {
  // A default needs no programming while the medium holds no such item. If it does hold one, the
  // default must still be written to override it, so the item is kept. True tells the caller to
  // store the value; false means the slot has been cleared.
  if (equalsDefault && !m.Nic(slot).Present) {
    ClearItem(m.Cfg(slot));
    return false;
  }
  return true;
}

// Returns true only if an item was stored. False covers a slot that is no flag, a slot the medium
// lacks and a default that was dropped, so it does not by itself mean an error.
bool StoreCfgFlag(const CfgMedium& m, std::uint8_t slot, std::uint8_t flag) {
  const FlagRule* r = FindFlagRule(slot);
  if (!r || !m.Has(slot)) return false;
  if (!KeepUnlessDefault(m, slot, flag == m.io->DefaultCfg.*r->def)) return false;
  ItemSlot& s = m.Cfg(slot);
  // For GPHY_FLOW_CTRL, flag 1 stores E1 0D and flag 0 stores E1 01. Where withValue is set the
  // decoded 0 or 1 is kept beside the raw byte.
  Store(s, flag ? r->on : r->off, r->length);
  if (r->withValue) SetValueByte(s, flag);
  return true;
}

int CfgFlagLine(const CfgMedium& m, std::uint8_t slot, const char* values, bool* known) {
  const ChipCapabilities& c = m.io->Caps;
  *known = FindFlagRule(slot) != nullptr && m.Has(slot);
  // A return of 0 with known false tells the caller that this slot is not handled here, as opposed
  // to a line that was accepted.
  if (!*known) return 0;
  // On such chips the line is passed over before its value is read, so even a malformed value
  // raises no error.
  if (slot == kEfGphyFlowCtrl && c.HwSuppNoGphyFlowCtrl) return 0;
  // An unsupported chip makes the line an error, while Du2sphyFlag on a supporting chip merely
  // makes the file's value be ignored.
  if (slot == kEfDisableU2SusPhy) {
    if (!c.HwSuppDisableU2SusPhy) return kCfgValueError;
    if (m.io->Du2sphyFlag) return 0;
  }
  if (slot == kEfUsbArchGpioEn && !c.HwSuppUsbArchMode) return kCfgValueError;
  std::uint8_t flag = 0;
  if (!ReadFlag(values, &flag)) return kCfgValueError;
  StoreCfgFlag(m, slot, flag);
  return 0;
}

int CfgNoRemoteWakeupLine(const CfgMedium& m, std::uint32_t chip, const char* values) {
  std::uint8_t flag = 0;
  if (!ReadFlag(values, &flag)) return kCfgValueError;
  // The comparison uses the decoded flag, since the stored byte depends on the chip as well as on
  // the flag.
  if (!KeepUnlessDefault(m, kEfNoRemoteWakeup, flag == m.io->DefaultCfg.NoRemoteWakeup)) return 0;
  ItemSlot& s = m.Cfg(kEfNoRemoteWakeup);
  StoreByte(s, NoRemoteWakeupByte(chip, flag != 0));
  SetValueByte(s, flag);
  return 0;
}

int CfgIdLine(const CfgMedium& m, PgAdapter* a, std::uint8_t slot, const char* values) {
  QmIoRequest* io = m.io;
  std::uint8_t typed[2];
  if (!ParseCfgHexBytes(values, typed, 2)) return kCfgValueError;
  // The first byte in the file is the high one: 3F and 1D give 0x3F1D, the form in which the
  // default record holds its IDs.
  const std::uint16_t v = static_cast<std::uint16_t>(typed[0] << 8 | typed[1]);
  // Any slot other than VID and PID is treated as the bcdDevice, here and in the choice of the
  // register below.
  const std::uint16_t def = slot == kEfVid   ? io->DefaultCfg.Vid
                            : slot == kEfPid ? io->DefaultCfg.Pid
                                             : io->DefaultCfg.BcdDevice;
  if (!KeepUnlessDefault(m, slot, v == def)) return 0;
  ItemSlot& s = m.Cfg(slot);
  std::uint8_t le[2];
  PutU16(le, v);
  // These chips take an ID as an 8-byte mailbox entry that writes a register. The PID at 0xC052 is
  // the upper half of the dword at 0xC050 and so uses mask 0xC; 0xC050 and 0xC054 start a dword
  // and use 0x3.
  if (io->Caps.HwSuppVidPidMailbox) {
    MailboxEntry e{};
    const std::uint16_t target = slot == kEfVid ? 0xC050 : slot == kEfPid ? 0xC052 : 0xC054;
    if (!FillPlaAccessUsbMailBox(io, a, &e, target, le, 2, slot == kEfPid ? 0xC : 0x3)) return kCfgValueError;
    std::uint8_t bytes[8];
    MailboxBytes(e, bytes);
    Store(s, bytes, 8);
  } else {
    Store(s, le, 2);
  }
  // Value keeps the plain two bytes whichever form Data has, so DeriveSnPrefix and DeriveIdItems
  // can read the ID without unpacking a mailbox entry.
  SetValue(s, le, 2);
  return 0;
}

int CfgLedLine(const CfgMedium& m, const char* values) {
  const DefaultCfgRecord& d = m.io->DefaultCfg;
  const std::uint32_t form = m.io->Caps.HwSuppLedCfgVer;
  if (form == 0) return kCfgValueError;
  std::uint8_t b[8];
  // Form 1 has two bytes and every other nonzero form has eight. The bytes are stored in file
  // order; only the two-byte comparison joins them into a number, first byte high.
  const std::uint16_t n = form == 1 ? 2 : 8;
  if (!ParseCfgHexBytes(values, b, n)) return kCfgValueError;
  const bool same = form == 1 ? static_cast<std::uint16_t>(b[0] << 8 | b[1]) == d.LedSelCfg
                              : std::memcmp(b, d.LedSelCfg8, 8) == 0;
  if (KeepUnlessDefault(m, kEfLedSelCfg, same)) Store(m.Cfg(kEfLedSelCfg), b, n);
  return 0;
}

int CfgSnIndexLine(const CfgMedium& m, const char* values) {
  if (!m.io->Caps.HwSuppSnIndex) return kCfgValueError;
  std::uint8_t b = 0;
  if (!ReadByte(values, &b)) return kCfgValueError;
  // The default test comes before the range test, so a value equal to the default passes unranged
  // when the medium holds no index.
  if (!KeepUnlessDefault(m, kEfSnStringIndex, b == m.io->DefaultCfg.SnStringIndex)) return 0;
  if (b != 3 && b != 6 && b != 7) return kCfgValueError;
  ItemSlot& s = m.Cfg(kEfSnStringIndex);
  SetValueByte(s, b);
  // Data carries bit 7 on top of the index while Value keeps the plain number: index 6 is stored
  // as 0x86 with value 6.
  StoreByte(s, static_cast<std::uint8_t>(b | 0x80));
  return 0;
}

int CfgLanBitLine(const CfgMedium& m, std::uint8_t slot, const char* values, bool* seen) {
  QmIoRequest* io = m.io;
  // The command line's LAN configuration takes precedence, so the file's line is skipped and seen
  // stays untouched.
  if (io->LancfgFlag) return 0;
  std::uint8_t flag = 0;
  if (!ReadFlag(values, &flag)) return kCfgValueError;
  const bool lanDis = slot == kEfLanDis;
  const std::uint32_t bit = lanDis ? kLanDisBit : kLinkOkBit;
  const std::uint8_t def = lanDis ? io->DefaultCfg.LanDis : io->DefaultCfg.LinkOk;
  // No item is stored here; the result goes into the run's LAN bits, which CheckLanCfg judges. A
  // flag that differs from the default sets its bit and one that equals it clears the bit, so a
  // repeated line replaces the earlier one.
  io->LanCfgSetBits = flag != def ? io->LanCfgSetBits | bit : io->LanCfgSetBits & ~bit;
  *seen = true;
  return 0;
}

// Keeps two forms apart: b is the number typed in the file, compared with the default and kept as
// Value, and data is the byte that is programmed. Slots outside the switch are accepted without
// effect.
int CfgMappedByteLine(const CfgMedium& m, std::uint8_t slot, const char* values) {
  QmIoRequest* io = m.io;
  const DefaultCfgRecord& d = io->DefaultCfg;
  const bool arch = io->Caps.HwSuppUsbArchMode != 0;
  std::uint8_t b = 0;
  std::uint8_t data = 0;
  std::uint8_t def = 0;
  bool withValue = true;
  switch (slot) {
    case kEfTxPolSwap:
      if (!ReadByte(values, &b)) return kCfgValueError;
      data = b, def = d.TxPolSwap, withValue = false;
      break;
    case kEfUsbArchMode:
      if (!arch || !ReadByte(values, &b) || b > 2) return kCfgValueError;
      // Mode 1 becomes 0x80, mode 2 becomes 0x40 and mode 0 becomes 0x00; DeriveUsbFeatureOption
      // later merges this byte with its neighbours.
      data = b == 1 ? 0x80 : b == 2 ? 0x40 : 0x00, def = d.UsbArchMode;
      break;
    case kEfSecureBoot:
      if (!io->Caps.HwSuppDashFw || !ReadByte(values, &b)) return kCfgValueError;
      // Any nonzero value programs the same byte 0x73, though Value keeps the number as typed.
      data = b ? 0x73 : 0x00, def = d.SecureBoot;
      break;
    case kEfEepromType:
      if (!ReadByte0x(values, &b) || b > 2) return kCfgValueError;
      // The byte is not the type number: type 1 is stored as 0x02 and type 2 as 0x01.
      data = b == 1 ? 0x02 : b == 2 ? 0x01 : 0x00, def = d.EepromType;
      break;
    case kEfNcmOptFeatureEn:
      if (!arch || !ReadByte(values, &b) || b > 3) return kCfgValueError;
      data = b, def = d.NcmOptFeatureEn, withValue = false;
      break;
    default:
      return 0;
  }
  // The value has been validated by now even if the medium has no such slot; such a line is
  // accepted and nothing is stored. The slot test must come first because KeepUnlessDefault
  // accesses the slot.
  if (!m.Has(slot) || !KeepUnlessDefault(m, slot, b == def)) return 0;
  ItemSlot& s = m.Cfg(slot);
  StoreByte(s, data);
  if (withValue) SetValueByte(s, b);
  return 0;
}

int CfgSnLine(const CfgMedium& m, PgAdapter* a, const CfgFilePass& pass, bool keepMediumSn, const char* values) {
  QmIoRequest* io = m.io;
  const std::uint8_t f = io->Caps.HwSuppSnFormatVer;
  if (f == 0) return kCfgValueError;
  if (io->MacassnFlag) return 0;
  ItemSlot& s = m.Cfg(kEfSn);
  const ItemSlot& nic = m.Nic(kEfSn);
  // When asked to keep the medium's serial number, the one already there replaces the file's, and
  // the file's digits are not examined. WrsnFlag overrides this and lets the file win.
  if (keepMediumSn && nic.Present && !io->WrsnFlag) {
    Store(s, nic.Data, io->Caps.HwSuppSnLen);
    return 0;
  }
  char digits[6] = {};
  // This branch reports the bad line itself and therefore returns E_PG_CHECK_CFG_FILE instead of
  // kCfgValueError.
  if (!ReadSnDigits(values, digits)) {
    SayColored(io, kMsgNormal, kColorError, "Failed: invalid serial number.\n");
    Say(io, kMsgNormal, "Please input 3 bytes Hex values.\n");
    ReportCfgValueError(io, a, pass.fileName, s.Name);
    return E_PG_CHECK_CFG_FILE;
  }
  std::uint8_t d[13];
  // Arguments are evaluated before the call, so EncodeSnItem has filled d and given its length by
  // the time Store reads it. For formats 3 and up DeriveSnPrefix writes the characters taken from
  // bcdDevice afterwards.
  Store(s, d, EncodeSnItem(f, digits, d));
  return 0;
}

int CfgLinkCapaLine(const CfgMedium& m, PgAdapter* a, std::uint32_t chip, const char* values) {
  QmIoRequest* io = m.io;
  if (io->Caps.HwSuppNoLinkCapa) return 0;
  std::uint8_t v = 0;
  if (!ReadByte0x(values, &v)) return kCfgValueError;
  const std::uint32_t fam = Family(io, a);
  // Values 2 and 4 suit every family, 6 needs gigabit or 2500, and 7 needs 2500 but not chip
  // 0x4103. Anything else is an error.
  const bool allowed = v == 2 || v == 4 || (v == 6 && (fam & (kFamilyGbe | kFamily2500))) ||
                       (v == 7 && (fam & kFamily2500) && chip != 0x4103);
  if (!allowed) return kCfgValueError;
  if (KeepUnlessDefault(m, kEfLinkCapa, v == io->DefaultCfg.LinkCapa)) StoreByte(m.Cfg(kEfLinkCapa), v);
  return 0;
}

// ---- after the last line ------------------------------------------------------------

void DeriveModelBcd(const CfgMedium& m, std::uint32_t chip, std::span<const ModelBcd> rows) {
  QmIoRequest* io = m.io;
  // A bcdDevice kept from the file wins over the model's. One that KeepUnlessDefault dropped as a
  // default counts as absent, so a matching row can still supply a value.
  if (io->NchkbcdFlag || m.Cfg(kEfBcdDevice).Present) return;
  const std::uint32_t model = io->CurChipName;
  // The first row whose chip and model ranges both match is used; the ranges include their ends.
  // With no match the item stays absent.
  for (const ModelBcd& r : rows) {
    if (chip < r.firstChip || chip > r.lastChip || model < r.firstModel || model > r.lastModel) continue;
    ItemSlot& s = m.Cfg(kEfBcdDevice);
    std::uint8_t le[2];
    PutU16(le, r.bcd);
    Store(s, le, 2);
    SetValue(s, le, 2);
    return;
  }
}

bool DeriveMacAsSn(const CfgMedium& m, std::uint32_t chip) {
  // Other chips get no item, and the false return tells the caller so. Chip 0x3003 stores EF BE,
  // the other three EF FE.
  if (chip != 0x3003 && chip != 0x3004 && chip != 0x3101 && chip != 0x3102) return false;
  const std::uint8_t d[2] = {0xEF, static_cast<std::uint8_t>(chip == 0x3003 ? 0xBE : 0xFE)};
  Store(m.Cfg(kEfMacAsSn), d, 2);
  return true;
}

int DeriveSnPrefix(const CfgMedium& m) {
  const std::uint8_t f = m.io->Caps.HwSuppSnFormatVer;
  ItemSlot& sn = m.Cfg(kEfSn);
  // Formats below 3 have no prefix, and without a serial number in the file table there is nothing
  // to complete.
  if (f < 3 || !sn.Present) return 0;
  const ItemSlot& cb = m.Cfg(kEfBcdDevice);
  const ItemSlot& nb = m.Nic(kEfBcdDevice);
  // The prefix must match the bcdDevice the chip will end up with: the one about to be written,
  // else the one the medium holds, else the default. DeriveModelBcd therefore has to run before
  // this.
  const std::uint16_t bcd = cb.Present ? U16(cb.Value) : nb.Present ? U16(nb.Value) : m.io->DefaultCfg.BcdDevice;
  char chars[4];
  BcdSnPrefix(bcd, chars);
  // Format 3 fills Data[3] to Data[5] and higher formats also Data[6]. The count is returned, 0
  // meaning that nothing was changed.
  const int count = f == 3 ? 3 : 4;
  for (int i = 0; i < count; ++i) sn.Data[3 + i] = static_cast<std::uint8_t>(chars[i]);
  return count;
}

// Reads one byte and records a failure through NoteAccessFailure, so callers need only stop and
// return their register access code.
bool ReadForDerivation(QmIoRequest* io, PgAdapter* a, std::uint8_t space, std::uint16_t reg, std::uint8_t* out) {
  if (DirectRead(io, a, space, reg, out, 1)) return true;
  NoteAccessFailure(io, a);
  return false;
}

PG_Status DeriveNodeIdFromChip(const CfgMedium& m, PgAdapter* a) {
  std::uint8_t id[6] = {};
  for (std::uint16_t i = 0; i < 6; ++i) {
    // The address the chip holds replaces the file's: a failed read must not
    // leave the file's (or a zero) address to be programmed.
    if (!ReadForDerivation(m.io, a, kSpacePlaByte, static_cast<std::uint16_t>(0xC000 + i), id + i))
      return PG_STATUS_REG_ACCESS;
  }
  // Stored only after all six reads from 0xC000 to 0xC005 have succeeded, so a half-read address
  // cannot reach the item table.
  Store(m.Cfg(kEfNodeId), id, 6);
  return E_PG_SUCCESS;
}

// Works in two stages: first the clone and docking items are brought into line with the chip's
// capabilities, then the items still present are folded into one byte. Bit positions depend on the
// layout version f.
PG_Status DeriveSwFeature(const CfgMedium& m, PgAdapter* a, bool zeroDropped) {
  QmIoRequest* io = m.io;
  const std::uint8_t f = io->Caps.HwSuppSwFeatureVer;
  if (f == 0) return E_PG_SUCCESS;
  const ChipCapabilities& c = io->Caps;
  ItemSlot& mac = m.Cfg(kEfMacClone);
  ItemSlot& aux = m.Cfg(kEfAuxMacClone);
  ItemSlot& dock = m.Cfg(kEfDocking);
  // zeroDropped decides whether a dropped item also has its first data byte set to 0 or is just
  // cleared.
  auto drop = [zeroDropped](ItemSlot& s) { zeroDropped ? ClearToZero(s) : ClearItem(s); };
  // A forced clone overrides whatever the file said. Auxiliary cloning below is likewise decided
  // by the capability alone: on if the chip has it, otherwise cleared.
  if (c.HwSuppMacCloneForced)
    StoreByte(mac, 1);
  else if (!c.HwSuppMacClone)
    drop(mac);
  if (c.HwSuppAuxMacClone)
    StoreByte(aux, 1);
  else
    ClearToZero(aux);
  if (!c.HwSuppDocking) drop(dock);
  std::uint8_t sw = 0;
  // The layout-3 base comes from the chip: without it the item would clear
  // every bit the chip has, so a failed read ends the parse.
  if (f >= 3 && !ReadForDerivation(io, a, kSpaceUsbByte, io->RegMap.SwFeature, &sw)) return PG_STATUS_REG_ACCESS;
  // Changes one bit and leaves the rest, which preserves the bits read from the chip in layouts 3
  // and up. Layouts 1 and 2 start from 0.
  auto setBit = [&sw](std::uint8_t bit, bool on) { sw = on ? (sw | bit) : (sw & ~bit); };
  bool present = false;
  if (dock.Present) {
    present = true;
    setBit(f == 1 ? 0x01 : 0x04, dock.Data[0] != 0);
  }
  const ItemSlot& self = m.Cfg(kEfSelfPower);
  if (self.Present) {
    present = true;
    // Bit 0x02 means self power only below layout 3. From layout 3 on it belongs to the clone
    // settings, so a self power item there causes the byte to be written but sets no bit.
    if (f < 3) {
      setBit(0x02, self.Data[0] != 0);
      (self.Data[0] ? io->SelfPowerEnableRequest : io->SelfPowerDisableRequest) = 1;
    }
  }
  if (mac.Present) {
    present = true;
    if (mac.Data[0] == 0) {
      setBit(f == 1 ? 0x04 : 0x01, false);
    } else if (f == 1) {
      sw |= 0x04;
    } else {
      sw |= 0x01;
      // From layout 3 on, MAC cloning also sets 0x02, except on model 0x203. With a chip byte of
      // 0x00, docking and cloning on and another model, the result is 0x04 | 0x01 | 0x02 = 0x07.
      if (f >= 3 && io->CurChipName != 0x203) sw |= 0x02;
    }
  }
  if (aux.Present) {
    present = true;
    // Comes after the MAC clone step, so this item has the last word on bit 0x02.
    if (f >= 3) setBit(0x02, aux.Data[0] != 0);
  }
  // Written as soon as one source item is present, even if the byte equals what the chip already
  // has.
  if (present) StoreByte(m.Cfg(kEfSwFeature), sw);
  return E_PG_SUCCESS;
}

void DeriveLinkCapa(const CfgMedium& m, PgAdapter* a) {
  const ItemSlot& capa = m.Cfg(kEfLinkCapa);
  if (!capa.Present) return;
  const bool gbe = (Family(m.io, a) & kFamilyGbe) != 0;
  ItemSlot& gbcr = m.Cfg(kEfGphyGbcr);
  ItemSlot& flow = m.Cfg(kEfGphyFlowCtrl);
  auto put = [](ItemSlot& s, std::uint8_t lo, std::uint8_t hi) {
    const std::uint8_t d[2] = {lo, hi};
    Store(s, d, 2);
  };
  // Values 6 and 4 fill in a flow control item only when there is none, whereas 2 always rewrites
  // it. Value 7 leaves both PHY items as they are.
  switch (capa.Data[0]) {
    case 6:
    case 4:
      if (capa.Data[0] == 6)
        put(gbcr, 0x00, 0x02);
      else if (gbe)
        put(gbcr, 0x00, 0x00);
      if (!flow.Present) put(flow, 0xE1, 0x01);
      break;
    case 2:
      if (gbe) put(gbcr, 0x00, 0x00);
      // Keeps the on or off state chosen by the flow control line: E1 0D becomes 61 0C, and
      // anything else, or no item, becomes 61 00. The flag line must therefore be stored before
      // this runs.
      put(flow, 0x61, flow.Present && flow.Data[1] == 0x0D ? 0x0C : 0x00);
      break;
    default: break;
  }
}

void DeriveUsbFeatureOption(const CfgMedium& m) {
  std::uint8_t opt = 0;
  bool any = false;
  for (std::uint8_t s : {kEfUpsUsbDisconnect, kEfUsbArchGpioEn, kEfUsbArchMode}) {
    if (!m.Cfg(s).Present) continue;
    any = true;
    // Each source byte has its own bits, so architecture mode 1 (0x80) with UPS disconnect on
    // (0x10) gives 0x90. If none of the three is present, no option item is made.
    opt |= m.Cfg(s).Data[0];
  }
  if (any) StoreByte(m.Cfg(kEfUsbFeatureOption), opt);
}

void DeriveAppleLightning(const CfgMedium& m) {
  ItemSlot& s = m.Cfg(kEfAppleLightning);
  const ChipCapabilities& c = m.io->Caps;
  // The file's own value survives only when the chip supports both the feature and its
  // configuration and AplitnFlag is not set. With that flag the capability HwSuppAplitn alone
  // decides between 1 and cleared.
  if (!c.HwSuppAppleLightning) {
    ClearToZero(s);
  } else if (m.io->AplitnFlag) {
    if (c.HwSuppAplitn)
      StoreByte(s, 1);
    else
      ClearToZero(s);
  } else if (!c.HwSuppAppleLightningCfg) {
    ClearToZero(s);
  }
}

void DeriveSpiLanWake(const CfgMedium& m, std::uint32_t chip) {
  if (!((chip >= 0x4001 && chip <= 0x4003) || (chip >= 0x4101 && chip <= 0x4103) || chip == 0x3005)) return;
  ItemSlot& out = m.Cfg(kEfSpiFlashLanWakeEn);
  // Folds two flags into one byte, carrying over what is already there; both on gives 0x08 | 0x02
  // = 0x0A. A source that is present but off stores the byte unchanged, which still makes the item
  // present, and an absent source does nothing.
  for (auto [src, bit] : {std::pair<std::uint8_t, std::uint8_t>{kEfSpiFlashEn, 0x08}, {kEfLanWakeEn, 0x02}}) {
    const ItemSlot& s = m.Cfg(src);
    if (!s.Present) continue;
    const std::uint8_t had = out.Present ? out.Data[0] : 0;
    StoreByte(out, s.Data[0] ? static_cast<std::uint8_t>(had | bit) : had);
  }
}

void DeriveIdItems(const CfgMedium& m, PgAdapter* a) {
  const ChipCapabilities& c = m.io->Caps;
  ItemSlot& vid = m.Cfg(kEfVid);
  ItemSlot& pid = m.Cfg(kEfPid);
  // Copies the PID from Value, since Data may hold a mailbox entry, and must come before the merge
  // below clears the PID item.
  if (c.HwSuppNicDevIdProduct && pid.Present) Store(m.Cfg(kEfNicDevIdProduct), pid.Value, 2);
  if (c.HwSuppVidPidMailbox && vid.Present && pid.Present) {
    const std::uint8_t both[4] = {vid.Value[0], vid.Value[1], pid.Value[0], pid.Value[1]};
    MailboxEntry e{};
    // One four-byte write at 0xC050 covers both IDs, so the VID slot takes the joint entry and the
    // PID item is cleared to avoid a second write. If the entry cannot be built, the two separate
    // items stay as they were.
    if (FillPlaAccessUsbMailBox(m.io, a, &e, 0xC050, both, 4, 0xF)) {
      std::uint8_t bytes[8];
      MailboxBytes(e, bytes);
      Store(vid, bytes, 8);
      ClearItem(pid);
    }
  }
  if (!c.HwSuppLpmEnCfg) ClearItem(m.Cfg(kEfLpmEn));
}

}  // namespace otp
