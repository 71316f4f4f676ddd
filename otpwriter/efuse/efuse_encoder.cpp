/*
 * Turns the changed items of the CFG copy into eFuse records, estimates their size and clears the
 * records they would conflict with. WriteCfgToEfuse walks the slots in order: WriteSpecialItem
 * takes the items with their own rules, and the rest go through kEncodeRows, WriteRow and
 * WriteRecord. WriteOtpData2EFuse programs a single id taken from the run instead of the CFG file,
 * and sets up its slot itself. They all share io->EfuseCfgTable and rely on its Present and
 * Changed flags, so the flags must be up to date first. EfuseClearConflictPara belongs before the
 * write, because it clears at registers the encoder also writes.
 */
#include "otpwriter/efuse/efuse_encoder.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "otpwriter/chip/cfg_checks.h"
#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/efuse/efuse_cfg.h"
#include "otpwriter/efuse/efuse_patch.h"
#include "otpwriter/efuse/fuse_ext_patch.h"
#include "otpwriter/efuse/fuse_records.h"
#include "otpwriter/efuse/item_table.h"
#include "otpwriter/efuse/key_region.h"
#include "otpwriter/efuse/record_clears.h"

namespace otp {
namespace {

// A bit to test in the result of Family(), not a value to compare with.
constexpr std::uint32_t kFamilyGbe = 0x04;
// Shared by the GPIO_PATCH row and by the mailbox form of VID, PID and BCD_DEVICE in WriteId.
constexpr std::uint16_t kIndirectWriteRegister = 0xEA08;
// The largest data part of one record. WriteString splits at this length and the budget counts a
// second record header beyond it, so the two must change together.
constexpr std::uint16_t kRecordDataMax = 32;
// Clear-para class bits.
constexpr std::uint32_t kClearPla = 0x01;
constexpr std::uint32_t kClearUsb = 0x02;
constexpr std::uint32_t kClearGphy = 0x04;

int Nic(const PgAdapter* a) { return static_cast<int>(a->NicNumber); }
// The adapter's own family wins; zero there means it is not set, and the family of the run is
// used.
std::uint32_t Family(const QmIoRequest* io, const PgAdapter* a) {
  return a->ChipFamily ? a->ChipFamily : io->CurChipFamily;
}
// The text goes through "%s", so a percent sign in it is printed and not taken as a format.
void Red(QmIoRequest* io, const char* text) { SayColored(io, kMsgNormal, kColorError, "%s", text); }
bool LanCfg24(const QmIoRequest* io) { return io->Caps.HwSuppLanCfgVer == 2 || io->Caps.HwSuppLanCfgVer == 4; }
// Present alone is not enough: an item that is present but not marked as changed costs no fuse
// bytes and is skipped by the write, the budget and the clearing.
bool Changed(const ItemSlot& s) { return s.Present && s.Changed; }

// ---- the encoding table ---------------------------------------------------------

enum class Kind : std::uint8_t { kPla, kUsb, kGphy };
// The chip capability a row depends on, decided by Applies. kNoSpiLanWakeReg and kSpiLanWakeReg
// exclude each other, as do kLanCfg13 and kLanCfg24, so a chip never gets both forms of such an
// item.
enum class When : std::uint8_t { kAlways, kLanCfg13, kLanCfg24, kNoSpiLanWakeReg, kSpiLanWakeReg, kSnFormat3 };

// One record of a slot: at a fixed register or one of the chip's register
// map; the data are the item's bytes, or one byte chosen by the item's flag.
struct EncodeRow {
  // Several rows may carry the same slot; each one that applies becomes a record, in table order.
  std::uint8_t slot;
  const char* line;  // printed before the slot's first record; nullptr: a second record
  Kind kind;
  // The register itself when mapReg is null, otherwise an offset added to the mapped register.
  std::uint16_t reg;
  std::uint16_t ChipRegisterMap::*mapReg;
  bool pair;  // one byte: `on` for data byte 1, `off` for 0
  std::uint8_t on;
  std::uint8_t off;
  // A row whose condition fails is skipped silently, without its line and without an error.
  When when;
};

// A null member pointer differs from a pointer to the first member of the map, so the null test in
// WriteRow cannot mistake a register at offset 0 for "no map".
constexpr std::uint16_t ChipRegisterMap::*kNoMap = nullptr;
// A slot's second record must follow its first, because only the first carries the printed line.
// LPM_BESL_EN with data byte 1, for example, prints once and writes 0xF0 at 0xD420, then 0x06 at
// 0xC0BC. The two SPI flash items share register 0xE822 and are kept apart by their conditions.
// BCD_TO_SN_NUM uses its 3 as an offset, so it lands three bytes past the mapped Sn register.
constexpr EncodeRow kEncodeRows[] = {
    {kEfNicDevIdProduct, " Write NIC_DEV_ID_PRODUCT to EFuse\n", Kind::kUsb, 0, &ChipRegisterMap::NicDevIdProduct,
     false, 0, 0, When::kAlways},
    {kEfLpmBeslEn, " Write LPM_BESL_EN to EFuse\n", Kind::kUsb, 0xD420, kNoMap, true, 0xF0, 0xD0, When::kAlways},
    {kEfLpmBeslEn, nullptr, Kind::kUsb, 0xC0BC, kNoMap, true, 0x06, 0x02, When::kAlways},
    {kEfEepromEn, " Write EEPROM_EN to EFuse\n", Kind::kPla, 0xE83C, kNoMap, true, 0x17, 0x07, When::kAlways},
    {kEfNoRemoteWakeup, " Write NO_REMOTE_WAKEUP to EFuse\n", Kind::kUsb, 0, &ChipRegisterMap::NoRemoteWakeup, false,
     0, 0, When::kAlways},
    {kEfBosDescSuperspeed, " Write BOS_DESC_SUPERSPEED to EFuse\n", Kind::kUsb, 0xC0B6, kNoMap, true, 0x16, 0x0C,
     When::kAlways},
    {kEfBosDescSuperspeed, nullptr, Kind::kUsb, 0xC0B8, kNoMap, true, 0x02, 0x01, When::kAlways},
    {kEfGpioPatch, " Write GPIO_PATCH to EFuse\n", Kind::kPla, kIndirectWriteRegister, kNoMap, false, 0, 0,
     When::kAlways},
    {kEfLanDis, "Write LAN_DIS to EFuse\n", Kind::kUsb, 0xD802, kNoMap, true, 0x01, 0x01, When::kLanCfg13},
    {kEfLanDisEepType, " Write LAN_DIS_EEP_TYPE to EFuse\n", Kind::kPla, 0xDC26, kNoMap, false, 0, 0,
     When::kLanCfg24},
    {kEfSpiFlashEn, " Write SPI_FLASH_EN to EFuse\n", Kind::kPla, 0xE822, kNoMap, true, 0x0A, 0x02,
     When::kNoSpiLanWakeReg},
    {kEfSpiFlashLanWakeEn, " Write SPI_FLASH_LAN_WAKE_EN to EFuse\n", Kind::kPla, 0xE822, kNoMap, false, 0, 0,
     When::kSpiLanWakeReg},
    {kEfSnStringIndex, " Write SN_STRING_INDEX to EFuse\n", Kind::kUsb, 0, &ChipRegisterMap::SnStringIndex, false, 0,
     0, When::kAlways},
    {kEfEcmFlowCtrl, " Write ECM_FLOW_CTRL to EFuse\n", Kind::kUsb, 0xCFEE, kNoMap, true, 0x04, 0x00, When::kAlways},
    {kEfGphyFlowCtrl, " Write GPHY_FLOW_CTRL to EFuse\n", Kind::kGphy, 0xA408, kNoMap, false, 0, 0, When::kAlways},
    {kEfGphyGbcr, " Write GPHY_GBCR to EFuse\n", Kind::kGphy, 0xA412, kNoMap, false, 0, 0, When::kAlways},
    {kEfLpmEn, " Write LPM_EN to EFuse\n", Kind::kUsb, 0xC04A, kNoMap, true, 0x10, 0x00, When::kAlways},
    {kEfBcdToSnNum, " Write BCD_TO_SN_NUM to EFuse\n", Kind::kUsb, 3, &ChipRegisterMap::Sn, false, 0, 0,
     When::kSnFormat3},
    {kEfCtapShort, " Write CTAPSHORT to EFuse\n", Kind::kGphy, 0xA432, kNoMap, false, 0, 0, When::kAlways},
    {kEfMacAsSn, " Write MAC_AS_SN to EFuse\n", Kind::kUsb, 0xCFCA, kNoMap, false, 0, 0, When::kAlways},
    {kEfDisableU2SusPhy, " Write DISABLE_U2SUSPHY to EFuse\n", Kind::kUsb, 0xB41E, kNoMap, true, 0x02, 0x03,
     When::kAlways},
    {kEfMdiSwap, " Write MDISWAP to EFuse\n", Kind::kUsb, 0xD842, kNoMap, true, 0x20, 0x00, When::kAlways},
    {kEfTxPolSwap, " Write TXPOLSWAP to EFuse\n", Kind::kUsb, 0xD841, kNoMap, false, 0, 0, When::kAlways},
    {kEfDockDetFlowCtrl, " Write DOCK_DET_FLOW_CTRL to EFuse\n", Kind::kPla, 0, &ChipRegisterMap::DockDetFlowCtrl,
     false, 0, 0, When::kAlways},
    {kEfDockDetIpReset, " Write DOCK_DET_IP_RESET to EFuse\n", Kind::kPla, 0, &ChipRegisterMap::DockDetIpReset, false,
     0, 0, When::kAlways},
    {kEfUsbFeatureOption, " Write USB_FEATURE_OPTION to EFuse\n", Kind::kUsb, 0xD334, kNoMap, false, 0, 0,
     When::kAlways},
    {kEfSecureBoot, " Write SECUREBOOT data to EFuse\n", Kind::kPla, 0xE8E0, kNoMap, false, 0, 0, When::kAlways},
    {kEfSecureBoot1, " Write SECUREBOOT addr to EFuse\n", Kind::kPla, 0xE8E4, kNoMap, false, 0, 0, When::kAlways},
    {kEfEepromConfig, " Write EFUSE_EEPROM_CONFIG to EFuse\n", Kind::kPla, 0xDC90, kNoMap, false, 0, 0,
     When::kAlways},
    {kEfNcmOptFeatureEn, " Write NCM_OPT_FEATURE_EN to EFuse\n", Kind::kUsb, 0xD332, kNoMap, false, 0, 0,
     When::kAlways},
    {kEfVersionInfo, " Write VERSION_INFO to EFuse\n", Kind::kPla, 0, &ChipRegisterMap::VersionInfo, false, 0, 0,
     When::kAlways},
};

bool Applies(const QmIoRequest* io, When w) {
  switch (w) {
    case When::kAlways: return true;
    case When::kLanCfg13: return io->Caps.HwSuppLanCfgVer == 1 || io->Caps.HwSuppLanCfgVer == 3;
    case When::kLanCfg24: return LanCfg24(io);
    case When::kNoSpiLanWakeReg: return !io->Caps.HwSuppSpiLanWakeReg;
    case When::kSpiLanWakeReg: return io->Caps.HwSuppSpiLanWakeReg != 0;
    case When::kSnFormat3: return io->Caps.HwSuppSnFormatVer >= 3;
  }
  // Reached only by a value outside the enumeration; such a row is left out.
  return false;
}

// The length matters for PLA and USB records only. A GPHY record has no length argument, so its
// data must already have the size that EfuseWriteGPHY takes.
PG_Status WriteRecord(QmIoRequest* io, PgAdapter* a, Kind kind, std::uint16_t reg, const std::uint8_t* data,
                      std::uint16_t length) {
  switch (kind) {
    case Kind::kPla: return EfuseWritePLA(io, a, reg, length, data, kEfuseArea0);
    case Kind::kUsb: return EfuseWriteUSB(io, a, reg, length, data, kEfuseArea0);
    case Kind::kGphy: return EfuseWriteGPHY(io, a, reg, data);
  }
  return E_PG_INPUT_ARGS_ERROR;
}

PG_Status WriteRow(QmIoRequest* io, PgAdapter* a, const EncodeRow& r) {
  const ItemSlot& s = io->EfuseCfgTable[r.slot];
  const std::uint16_t reg =
      static_cast<std::uint16_t>(r.mapReg ? io->RegMap.*r.mapReg + r.reg : r.reg);
  // A flag item stores one byte picked by the flag, not the flag itself: SPI_FLASH_EN writes 0x0A
  // when data byte 0 is nonzero and 0x02 when it is zero.
  if (r.pair) {
    const std::uint8_t b = s.Data[0] ? r.on : r.off;
    return WriteRecord(io, a, r.kind, reg, &b, 1);
  }
  return WriteRecord(io, a, r.kind, reg, s.Data, s.DataLength);
}

// ---- the items with their own rules ----------------------------------------------

PG_Status WriteNodeId(QmIoRequest* io, PgAdapter* a, const char* countError) {
  const ItemSlot& s = io->EfuseCfgTable[kEfNodeId];
  // The lowest bit of the first byte marks a group address in Ethernet, which cannot be the
  // address of a single adapter.
  if (s.Data[0] & 0x01) {
    Red(io, "Efuse CFG NODEID Error!!!\n");
    return E_PG_EFUSE_CONTENT_ERROR;
  }
  // Only the tail that differs from the fuse is written. If the first three bytes already agree, k
  // is 3 and the record holds the last 3 bytes at 0xC003. With all six in agreement there is
  // nothing left to write, and that is reported as a content error.
  const int k = CountSameIdPrefix(io, kEfNodeId);
  if (k > 5) {
    // The caller's text is the format itself. WriteOtpData2EFuse passes one without a %x, and the
    // extra argument is then ignored.
    SayColored(io, kMsgNormal, kColorError, countError, k);
    return E_PG_EFUSE_CONTENT_ERROR;
  }
  // The NODEID is spent once the record's note is on disk.
  return EfuseWriteNodeIdPLA(io, a, static_cast<std::uint16_t>(0xC000 + k), static_cast<std::uint16_t>(6 - k),
                             s.Data + k, s.Data);
}

// Works like WriteNodeId: the format check comes first, then only the part after the common prefix
// is written.
PG_Status WriteSn(QmIoRequest* io, PgAdapter* a) {
  const ItemSlot& s = io->EfuseCfgTable[kEfSn];
  if (!CheckSnFormat(io, s.Data)) {
    Red(io, "Efuse CFG SN Error!!!\n");
    return E_PG_EFUSE_CONTENT_ERROR;
  }
  const int k = CountSameIdPrefix(io, kEfSn);
  // Below format version 2 the serial number is taken as 12 bytes whatever DataLength says. With k
  // = 4, the record then holds 8 bytes starting at Sn + 4. CountEfuseProgramBytes makes the same
  // choice and has to stay in step.
  const int total = io->Caps.HwSuppSnFormatVer < 2 ? 12 : s.DataLength;
  if (k >= total) {
    SayColored(io, kMsgNormal, kColorError, "Count Efuse CFG SN Error!!! StartIndex = %x\n", k);
    return E_PG_EFUSE_CONTENT_ERROR;
  }
  return EfuseWriteUSB(io, a, static_cast<std::uint16_t>(io->RegMap.Sn + k), static_cast<std::uint16_t>(total - k),
                       s.Data + k, kEfuseArea0);
}

// VID, PID or BCD_DEVICE: the USB record at its register, or the indirect
// write with its mailbox entry.
PG_Status WriteId(QmIoRequest* io, PgAdapter* a, std::uint8_t slot) {
  const ItemSlot& s = io->EfuseCfgTable[slot];
  // The mailbox form reads 8 bytes from the slot, so the slot must already hold the full entry and
  // not just the two id bytes. WriteOtpData2EFuse builds such an entry itself.
  if (io->Caps.HwSuppVidPidMailbox) return EfuseWritePLA(io, a, kIndirectWriteRegister, 8, s.Data, kEfuseArea0);
  const std::uint16_t reg = slot == kEfVid ? io->RegMap.Vid : slot == kEfPid ? io->RegMap.Pid : io->RegMap.BcdDevice;
  return EfuseWriteUSB(io, a, reg, 2, s.Data, kEfuseArea0);
}

// The room a string descriptor of d bytes needs as two records.
std::uint32_t StringRoom(const QmIoRequest* io, std::uint32_t d, std::uint16_t end) {
  // Two records cost 3 extra bytes each here, so 40 bytes of descriptor need 46. On chip type
  // 0x2001 the need also depends on whether the end offset and the length are even: the same 40
  // bytes need 54 from an even offset and 52 from an odd one.
  if (io->CurChipType != 0x2001) return d + 6;
  if (end % 2 == 0) return d % 2 ? d + 11 : d + 14;
  return d % 2 ? d + 9 : d + 12;
}

PG_Status WriteString(QmIoRequest* io, PgAdapter* a, std::uint8_t slot) {
  const ItemSlot& s = io->EfuseCfgTable[slot];
  const std::uint16_t reg = slot == kEfManufacture ? io->RegMap.Manufacture : io->RegMap.Product;
  // Up to 32 bytes fit in one record. A longer descriptor is split, so 40 bytes become 32 at the
  // register and 8 at the register plus 32.
  if (s.DataLength <= kRecordDataMax) return EfuseWriteUSB(io, a, reg, s.DataLength, s.Data, kEfuseArea0);
  const std::uint16_t end = EfuseArea0End(io, a, io->Fuse.EfuseLastEndByte);
  if (end == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
  // Room for both records is checked before the first is written, so that a full fuse does not end
  // up with half a string. The test for an end beyond the limit comes first because a negative
  // difference would turn into a huge unsigned number and pass the comparison.
  if (end > io->Fuse.EfuseAutoloadEnd || io->Fuse.EfuseAutoloadEnd - end < StringRoom(io, s.DataLength, end)) {
    Red(io, slot == kEfManufacture ? "Write MANUFACTURE to EFuse failed! EFuse is Full.\n"
                                   : "Write PRODUCT to EFuse failed! EFuse is Full.\n");
    return E_PG_EFUSE_FULL;
  }
  if (PG_Status rc = EfuseWriteUSB(io, a, reg, kRecordDataMax, s.Data, kEfuseArea0)) return rc;
  return EfuseWriteUSB(io, a, static_cast<std::uint16_t>(reg + kRecordDataMax),
                       static_cast<std::uint16_t>(s.DataLength - kRecordDataMax), s.Data + kRecordDataMax, kEfuseArea0);
}

// Prints only; the caller writes the feature byte unchanged. The bits depend on the capability
// version: data 0x01 is reported as DOCKING in version 1 but as MAC_CLONE in the others, and
// SELF_POWER is reported in versions 1 and 2 alone.
void SwFeatureLines(QmIoRequest* io, PgAdapter* a) {
  const std::uint8_t s = io->EfuseCfgTable[kEfSwFeature].Data[0];
  const std::uint8_t l = io->Caps.HwSuppSwFeatureVer;
  // The console and the log have their own forms of these lines.
  auto pair = [&](std::uint32_t mask, const char* console, const char* log) {
    PrintMsg(io, mask, console, Nic(a));
    PrintMsgToLog(io, mask, io->LogStream, log, Nic(a));
  };
  pair(kMsgTrace, "#%d  CheckPGDockingEnable...\n", "#%d CheckPGDockingEnable...\n");
  if (s & (l == 1 ? 0x01 : 0x04)) pair(kMsgNormal, "  Write DOCKING to EFuse\n", "\tWrite DOCKING to EFuse\n");
  pair(kMsgTrace, "#%d  CheckPGSelfPowerEnable...\n", "#%d CheckPGSelfPowerEnable...\n");
  if ((l == 1 || l == 2) && (s & 0x02))
    pair(kMsgNormal, "  Write SELF_POWER to EFuse\n", "\tWrite SELF_POWER to EFuse\n");
  pair(kMsgTrace, "#%d  CheckPGMacCloneEnable...\n", "#%d CheckPGMacCloneEnable...\n");
  if (s & (l == 1 ? 0x04 : 0x01)) Say(io, kMsgNormal, " Write MAC_CLONE to EFuse\n");
}

PG_Status WriteExtPatchItem(QmIoRequest* io, PgAdapter* a) {
  for (const ExtPatchSlot& p : io->EfuseExtPatch) {
    // A patch must both apply to the chip and be marked for writing; CountEfuseProgramBytes uses
    // the same pair of flags for its sum.
    if (!p.Applies || !p.Write) continue;
    Say(io, kMsgNormal | kMsgExtPatch, " Write External Patch 0x%08X to EFuse.\n", p.PatchNumber);
    // The image starts with a part that is not programmed, so both the pointer and DataLength
    // refer to the data behind it. The first failure ends the loop, with the earlier patches
    // already written.
    if (PG_Status rc = ComponentWriteExternalPatch(io, a, kMediumEfuse, p.DataLength, p.Image + kPatchDataOffset))
      return rc;
  }
  return E_PG_SUCCESS;
}

// Sets handled for each slot that has a case here, even if the write fails or is skipped, so the
// caller must look at the status first. When handled is false nothing was written, and the slot
// goes on to kEncodeRows.
PG_Status WriteSpecialItem(QmIoRequest* io, PgAdapter* a, std::uint8_t slot, bool* handled) {
  *handled = true;
  const ItemSlot& s = io->EfuseCfgTable[slot];
  switch (slot) {
    case kEfExtPatch: return WriteExtPatchItem(io, a);
    case kEfNodeId:
      Say(io, kMsgNormal, " Write NODEID to EFuse\n");
      return WriteNodeId(io, a, "Count Efuse CFG NODEID Error!!! StartIndex = %x\n");
    case kEfVid:
    case kEfPid:
      Say(io, kMsgNormal, " Write VID/PID to EFuse\n");
      return WriteId(io, a, slot);
    case kEfBcdDevice:
      Say(io, kMsgNormal, " Write BCD_DEVICE to EFuse\n");
      return WriteId(io, a, slot);
    case kEfLedSelCfg:
      Say(io, kMsgNormal, " Write LED_SEL_CFG to EFuse\n");
      // The register choice is repeated in EfuseClearConflictPara; if the two differed, the
      // clearing would miss the records written here.
      return EfuseWritePLA(io, a, io->Caps.HwSuppLedCfgVer == 1 ? 0xDD90 : 0xDD8A, s.DataLength, s.Data,
                           kEfuseArea0);
    case kEfManufacture:
      Say(io, kMsgNormal, " Write MANUFACTURE to EFuse\n");
      return WriteString(io, a, slot);
    case kEfProduct:
      Say(io, kMsgNormal, " Write PRODUCT to EFuse\n");
      return WriteString(io, a, slot);
    case kEfLinkOk: {
      const std::uint8_t v = io->Caps.HwSuppLanCfgVer;
      // A chip outside LAN configuration versions 1 to 4 skips the item and still returns success,
      // so the remaining slots are written.
      if (v < 1 || v > 4) {
        Say(io, kMsgNormal, "Skip writing LINK_OK to EFuse\n");
        return E_PG_SUCCESS;
      }
      Say(io, kMsgNormal, "Write LINK_OK to EFuse\n");
      // The record holds this constant; the data bytes of the item are not used.
      const std::uint8_t b = 0x02;
      return EfuseWritePLA(io, a, 0xE85B, 1, &b, kEfuseArea0);
    }
    case kEfSn:
      Say(io, kMsgNormal, " Write SN to EFuse\n");
      return WriteSn(io, a);
    case kEfSwFeature:
      Say(io, kMsgNormal, " Write SW_FEATURE to EFuse\n");
      SwFeatureLines(io, a);
      return EfuseWriteUSB(io, a, io->RegMap.SwFeature, 1, s.Data, kEfuseArea0);
    case kEfAppleLightning: {
      Say(io, kMsgNormal, " Write APPLE_LIGHTNING to EFuse\n");
      // A nonzero flag gives 0x31 on any chip. The byte for a zero flag depends on the capability:
      // 0x64 below version 2 and 0x5A from there on.
      const std::uint8_t b = s.Data[0] ? 0x31 : io->Caps.HwSuppAppleLightning < 2 ? 0x64 : 0x5A;
      return EfuseWriteUSB(io, a, 0xCFDE, 1, &b, kEfuseArea0);
    }
    case kEfEepromType: {
      Say(io, kMsgNormal, " Write EFUSE_EEPROM_TYPE to EFuse\n");
      // These two chip names keep the type at 0xDC00 instead of 0xDC2A. EfuseClearConflictPara has
      // the same test and must pick the same register.
      const bool modelReg = io->CurChipName == 0x502 || io->CurChipName == 0x508;
      return EfuseWritePLA(io, a, modelReg ? 0xDC00 : 0xDC2A, 1, s.Data, kEfuseArea0);
    }
    case kEfKey:
      PrintMsg(io, kMsgNormal, " Write EFUSE_KEY to EFuse\n");
      return EfuseWriteKeyRegion(io, a, s.Data[0], s.Data, s.DataLength);
    default: *handled = false; return E_PG_SUCCESS;
  }
}

// The label is a format with one %s and no line end of its own, since the time text already ends
// in one.
void PrintTime(QmIoRequest* io, const char* label, std::time_t t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  // The range tests protect the two name arrays, which are indexed with these fields. If the time
  // cannot be converted, nothing is printed.
  if (!localtime_r(&t, &tm) || tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11) return;
  // "Www Mmm dd hh:mm:ss yyyy\n": 26 characters with the terminator.
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %4d\n", kDays[tm.tm_wday], kMonths[tm.tm_mon],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  SayColored(io, kMsgNormal, kColorSuccess, label, text);
}

// The byte counts of the budget.
std::uint32_t RecordBytes(const QmIoRequest* io, std::uint32_t d) {
  if (d <= kRecordDataMax) return d + 3;
  return io->Fuse.EfuseDwordOnly ? d + 7 : d + 6;
}
// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
std::uint32_t RoundDword(std::uint32_t n) { return (n + 3) / 4 * 4; }

enum class CountClass : std::uint8_t { kNone, kUsb, kPla, kPair, kGphy };
// Picks the size formula for a slot. kNone also covers the external patches, the NODEID and the
// serial number, which CountEfuseProgramBytes then sizes by slot; a slot left with kNone after
// that adds nothing.
CountClass CountClassOf(const QmIoRequest* io, std::uint8_t slot) {
  switch (slot) {
    case kEfVid: case kEfPid: case kEfNicDevIdProduct: case kEfNoRemoteWakeup: case kEfManufacture:
    case kEfProduct: case kEfSnStringIndex: case kEfEcmFlowCtrl: case kEfBcdDevice: case kEfSwFeature:
    case kEfLpmEn: case kEfBcdToSnNum: case kEfAppleLightning: case kEfMacAsSn: case kEfDisableU2SusPhy:
    case kEfMdiSwap: case kEfTxPolSwap: case kEfUsbFeatureOption: case kEfNcmOptFeatureEn:
      return CountClass::kUsb;
    case kEfLanDis: return LanCfg24(io) ? CountClass::kNone : CountClass::kUsb;
    case kEfEepromEn: case kEfLedSelCfg: case kEfGpioPatch: case kEfLinkOk: case kEfDockDetFlowCtrl:
    case kEfDockDetIpReset: case kEfSecureBoot: case kEfSecureBoot1: case kEfEepromType: case kEfEepromConfig:
    case kEfVersionInfo:
      return CountClass::kPla;
    case kEfSpiFlashEn: return io->Caps.HwSuppSpiLanWakeReg ? CountClass::kNone : CountClass::kPla;
    case kEfLanDisEepType: return io->Caps.HwSuppLanCfgVer >= 2 ? CountClass::kPla : CountClass::kNone;
    case kEfSpiFlashLanWakeEn: return io->Caps.HwSuppSpiLanWakeReg ? CountClass::kPla : CountClass::kNone;
    case kEfLpmBeslEn: case kEfBosDescSuperspeed: return CountClass::kPair;
    case kEfGphyFlowCtrl: case kEfGphyGbcr: case kEfCtapShort: return CountClass::kGphy;
    default: return CountClass::kNone;
  }
}

}  // namespace

// Programs each changed item in slot order and stops at the first error. Records written before
// the error stay in the fuse, so a failed run is not undone. The Changed flags are taken as they
// stand; the comparison with the NIC copy must have been made by then.
PG_Status WriteCfgToEfuse(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgNormal, "---Write Cfg file to EFuse---\n");
  const std::time_t start = std::time(nullptr);
  if (io->PgcomptmFlag) PrintTime(io, "Start time: %s", start);
  if (!(io->PgTarget & kTargetEfuse)) {
    Red(io, "Write CFG to EFuse Failed - Test PG mode Fail!!!\n");
    return E_PG_NOT_SUPPORT_MODE;
  }
  const std::uint16_t end = EfuseArea0End(io, a, io->Fuse.EfuseLastEndByte);
  // The read failure comes back as a special offset, so it has to be tested before the value is
  // used in any comparison.
  if (end == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
  if (io->Fuse.EfuseAutoloadEnd < end || io->Fuse.EfuseAutoloadEnd - end < 2) {
    Red(io, "WrCFG Efuse is full!!!\n");
    return E_PG_EFUSE_FULL;
  }
  // A changed slot that has neither a special case nor an applicable row writes nothing and is not
  // an error.
  for (std::uint8_t slot = 0; slot < kEfuseItemSlots; ++slot) {
    if (!Changed(io->EfuseCfgTable[slot])) continue;
    bool handled = false;
    if (PG_Status rc = WriteSpecialItem(io, a, slot, &handled)) return rc;
    if (handled) continue;
    for (const EncodeRow& r : kEncodeRows) {
      if (r.slot != slot || !Applies(io, r.when)) continue;
      if (r.line) Say(io, kMsgNormal, r.line);
      if (PG_Status rc = WriteRow(io, a, r)) return rc;
    }
  }
  if (io->PgcomptmFlag) {
    const std::time_t stop = std::time(nullptr);
    PrintTime(io, "End time: %s", stop);
    SayColored(io, kMsgNormal, kColorSuccess, "PG Efuse Total Spent Time: %.0f seconds\n", std::difftime(stop, start));
  }
  return E_PG_SUCCESS;
}

// Takes NODEID, VID, PID or BCD_DEVICE from the run, puts it in the CFG slot, checks it, compares
// it with the fuse and writes it if it differs. Any other item is refused before the fuse is
// touched.
PG_Status WriteOtpData2EFuse(QmIoRequest* io, PgAdapter* a, std::uint8_t item) {
  Say(io, kMsgTrace, "#%d WriteOtpData2EFuse ====>\n", Nic(a));
  // Each return goes through here so that the closing trace line matches the opening one.
  auto done = [&](PG_Status rc) {
    Say(io, kMsgTrace, "#%d <==== WriteOtpData2EFuse\n", Nic(a));
    return rc;
  };
  ItemSlot& s = io->EfuseCfgTable[item];
  const char* name = nullptr;
  if (item == kEfNodeId) {
    name = "NODEID";
    std::memcpy(s.Data, io->NodeId, 6);
    s.DataLength = 6;
    s.Present = 1;
  } else if (item == kEfVid || item == kEfPid || item == kEfBcdDevice) {
    name = item == kEfVid ? "VID" : item == kEfPid ? "PID" : "BCD_DEVICE";
    const char* text = item == kEfVid ? io->VidText : item == kEfPid ? io->PidText : io->BcdDevText;
    // The text is read as hexadecimal, with or without a 0x prefix, and the low 16 bits are kept.
    // "1234" gives the bytes 34 12, low byte first.
    const std::uint16_t v = static_cast<std::uint16_t>(std::strtoul(text, nullptr, 16));
    const std::uint8_t le[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    if (io->Caps.HwSuppVidPidMailbox) {
      // The PID sits in bytes 2 and 3 of the entry, the VID and BCD_DEVICE in bytes 0 and 1. A PID
      // of 0x1234 gives 00 00 34 12 50 C0 8C 00.
      const std::uint8_t at = item == kEfPid ? 2 : 0;
      std::uint8_t entry[8] = {0, 0, 0, 0, item == kEfBcdDevice ? std::uint8_t{0x54} : std::uint8_t{0x50}, 0xC0,
                               item == kEfPid ? std::uint8_t{0x8C} : std::uint8_t{0x83}, 0x00};
      entry[at] = le[0];
      entry[at + 1] = le[1];
      std::memcpy(s.Data, entry, 8);
      s.DataLength = 8;
    } else {
      std::memcpy(s.Data, le, 2);
      s.DataLength = 2;
    }
    // Value keeps the plain two-byte id even when Data holds a mailbox entry; the id checks below
    // read Value, so they work the same for both forms.
    std::memcpy(s.Value, le, 2);
    s.ValueLength = 2;
    s.Present = 1;
    const DefaultCfgRecord& d = io->DefaultCfg;
    const ItemSlot& cv = io->EfuseCfgTable[kEfVid];
    const ItemSlot& nv = io->EfuseNicTable[kEfVid];
    if (item == kEfPid) {
      // The PID is checked against the VID it will be paired with: the one in the CFG copy if
      // present, otherwise the one in the fuse, otherwise the default.
      const std::uint16_t vid = cv.Present ? static_cast<std::uint16_t>(cv.Value[0] | cv.Value[1] << 8)
                                : nv.Present ? static_cast<std::uint16_t>(nv.Value[0] | nv.Value[1] << 8)
                                             : d.Vid;
      if (!CheckCFGPID(io, a, vid, v)) return done(E_PG_WINDOWS_FAILED);
      // The product id follows the PID. It is filled in before CountChangedItems runs, so that the
      // test of its own Changed flag further down refers to the new value.
      if (io->Caps.HwSuppNicDevIdProduct) {
        ItemSlot& p = io->EfuseCfgTable[kEfNicDevIdProduct];
        std::memcpy(p.Data, le, 2);
        p.DataLength = 2;
        p.Present = 1;
      }
      // When the fuse holds the NIC copy of this item, the records at PidPatch are cleared before
      // the new PID is written. A failure here ends the call with no id record written.
      if (io->Caps.HwSuppClrNicDevPid && io->EfuseNicTable[kEfClrNicDevPid].Present &&
          EfuseClearRecordsAt(io, a, kClearUsb, io->RegMap.PidPatch) != E_PG_SUCCESS)
        return done(E_PG_WINDOWS_FAILED);
    } else if (item == kEfBcdDevice) {
      const std::uint16_t vid = nv.Present ? static_cast<std::uint16_t>(nv.Value[0] | nv.Value[1] << 8) : d.Vid;
      const ItemSlot& na = io->EfuseNicTable[kEfUsbArchMode];
      const std::uint8_t arch = na.Present ? na.Value[0] : d.UsbArchMode;
      // The last two arguments say whether the upper and the lower digit of the low byte are F:
      // 0x30F1 gives true and false.
      if (!CheckCFGBCD(io, a, vid, v, arch, (v & 0xF0) == 0xF0, (v & 0x0F) == 0x0F))
        return done(E_PG_WINDOWS_FAILED);
    }
  } else {
    return done(E_PG_WINDOWS_FAILED);
  }
  const std::uint16_t end = EfuseArea0End(io, a, io->Fuse.EfuseLastEndByte);
  if (end == kEfuseSeekReadFailed) return done(E_PG_EFUSE_READ_FAIL);
  if (end > io->Fuse.EfuseAutoloadEnd) {
    Red(io, "WrOtp Efuse is full!!!\n");
    return done(E_PG_EFUSE_FULL);
  }
  // Called for its effect on the table, not its result. It must come after the slots are filled
  // and before the Changed flags are read.
  CountChangedItems(io);
  // An id that the fuse already holds is reported and left alone, and the call still succeeds.
  if (!s.Changed) {
    Say(io, kMsgNormal, " Same %s exist!!!\n", name);
  } else {
    Say(io, kMsgNormal, " Write %s to EFuse\n", name);
    const PG_Status rc = item == kEfNodeId ? WriteNodeId(io, a, "Count Efuse CFG NODEID Error!!!\n")
                                           : WriteId(io, a, item);
    if (rc != E_PG_SUCCESS) return done(rc);
  }
  // Decided by its own Changed flag, so the product id can be written even when the PID itself was
  // already there.
  if (item == kEfPid && io->Caps.HwSuppNicDevIdProduct) {
    const ItemSlot& p = io->EfuseCfgTable[kEfNicDevIdProduct];
    if (p.Changed) {
      Say(io, kMsgNormal, " Write NIC_DEV_ID_PRODUCT to EFuse\n");
      if (PG_Status rc = EfuseWriteUSB(io, a, io->RegMap.NicDevIdProduct, 2, p.Data, kEfuseArea0)) return done(rc);
    } else {
      Say(io, kMsgNormal, " Same NIC_DEV_ID_PRODUCT exist!!!\n");
    }
  }
  return done(E_PG_SUCCESS);
}

// Estimates the bytes a write would use and programs nothing. A result of 0 is an error only when
// readFailed is set, so the caller must look at the flag.
std::uint16_t CountEfuseProgramBytes(QmIoRequest* io, PgAdapter* a, bool* readFailed) {
  *readFailed = false;
  const std::uint16_t end = EfuseArea0End(io, a, io->Fuse.EfuseSkipByte);
  if (end == kEfuseSeekReadFailed) {
    *readFailed = true;
    return 0;
  }
  std::uint32_t total = CountEfusePatchBytes(io);
  const bool dword = io->Fuse.EfuseDwordOnly != 0;
  const bool chip2001 = io->CurChipType == 0x2001;
  std::uint32_t counted = 0;
  for (std::uint8_t slot = 0; slot < kEfuseItemSlots; ++slot) {
    const ItemSlot& s = io->EfuseCfgTable[slot];
    if (!Changed(s)) continue;
    const std::uint32_t d = s.DataLength;
    // Padding for chip type 0x2001: one byte more when the next record would start at an even
    // offset. The running count is included because each item moves the start of the next one.
    const std::uint32_t p = (end + counted) % 2 == 0 ? 1 : 0;
    std::uint32_t n = 0;
    bool round = dword;
    switch (CountClassOf(io, slot)) {
      case CountClass::kUsb:
        if (chip2001) {
          // With these sums the next offset comes out odd whatever the length. From offset 0x100,
          // 2 data bytes take 2 + 1 + 6 = 9 and lead to 0x109; from there another 2 take 8 and
          // lead to 0x111. The padding is already in the sum, so the dword rounding is switched
          // off.
          n = d <= kRecordDataMax ? (d % 2 ? d + p + 3 : d + p + 6) : (d % 2 ? d + p + 9 : d + p + 12);
          round = false;
        } else {
          n = RecordBytes(io, d);
        }
        break;
      case CountClass::kPla: n = RecordBytes(io, d); break;
      case CountClass::kPair:
        // Two records of one data byte each, 4 bytes apiece, plus the start padding on chip type
        // 0x2001.
        n = chip2001 ? 8 + p : 8;
        round = dword && !chip2001;
        break;
      // The same as RecordBytes gives for two data bytes.
      case CountClass::kGphy: n = 5; break;
      case CountClass::kNone:
        if (slot == kEfExtPatch) {
          for (const ExtPatchSlot& e : io->EfuseExtPatch)
            if (e.Applies && e.Write) n += e.DataLength;
        } else if (slot == kEfNodeId) {
          // Three bytes of record overhead plus the 6 - k bytes that WriteNodeId will write: with
          // 3 bytes in agreement, 6.
          n = static_cast<std::uint32_t>(9 - CountSameIdPrefix(io, kEfNodeId));
        } else if (slot == kEfSn) {
          const std::uint32_t k = static_cast<std::uint32_t>(CountSameIdPrefix(io, kEfSn));
          // Overhead plus the tail written by WriteSn: 15 - k is 3 + 12 - k for the fixed 12-byte
          // form.
          n = io->Caps.HwSuppSnFormatVer < 2 ? 15 - k : d - k + 3;
        }
        break;
    }
    if (round) n = RoundDword(n);
    counted += n;
  }
  total += counted;
  // The sum is held at 0xFFFF instead of wrapping, so a total that is too large cannot look like a
  // small one.
  const std::uint16_t result = static_cast<std::uint16_t>(total > 0xFFFF ? 0xFFFF : total);
  Say(io, kMsgNormal, "Program %ld Bytes to EFuse.\n", static_cast<long>(result));
  return result;
}

// For each changed slot, clears the records at the registers tied to that item, so that old
// settings do not remain beside the new one. It stops at the first failure.
PG_Status EfuseClearConflictPara(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgNormal, "---Clear conflict parameter in Efuse---\n");
  const std::uint32_t chip = io->CurChipType;
  const DefaultCfgRecord& d = io->DefaultCfg;
  // A null line suppresses the message, which lets a case with several clears print just one.
  auto clear = [&](const char* line, std::uint32_t cls, std::uint16_t reg) {
    if (line) Say(io, kMsgNormal, line);
    return EfuseClearRecordsAt(io, a, cls, reg);
  };
  for (std::uint8_t slot = 0; slot < kEfuseItemSlots; ++slot) {
    const ItemSlot& s = io->EfuseCfgTable[slot];
    if (!Changed(s)) continue;
    PG_Status rc = E_PG_SUCCESS;
    switch (slot) {
      case kEfEepromEn: rc = clear(" Clear Efuse: EEPROM_EN\n", kClearPla, 0xE83C); break;
      case kEfLedSelCfg:
        rc = clear(" Clear Efuse: LED_SEL_CFG\n", kClearPla, io->Caps.HwSuppLedCfgVer == 1 ? 0xDD90 : 0xDD8A);
        break;
      case kEfNoRemoteWakeup:
        Say(io, kMsgNormal, " Clear Efuse: NO_REMOTE_WAKEUP\n");
        // Register 0xCD00 is cleared only on these chip types and only when the new value is 0;
        // the mapped register is cleared in either case.
        if ((chip == 0x1001 || chip == 0x2001 || chip == 0x2002 || chip == 0x3002) && s.Value[0] == 0)
          rc = clear(nullptr, kClearPla, 0xCD00);
        if (rc == E_PG_SUCCESS) rc = clear(nullptr, kClearUsb, io->RegMap.NoRemoteWakeup);
        break;
      // Either slot leads here, and both depend on the SPI_FLASH_EN data, even when only the LAN
      // wake item has changed.
      case kEfSpiFlashEn:
      case kEfLanWakeEn:
        if (chip == 0x3101 || chip == 0x3102) break;
        Say(io, kMsgNormal, " Clear Efuse: SPI_FLASH_EN\n");
        if ((Family(io, a) & kFamilyGbe) && (chip == 0x3001 || chip == 0x3002) &&
            io->EfuseCfgTable[kEfSpiFlashEn].Data[0] == 0) {
          rc = clear(nullptr, kClearUsb, 0xD41A);
          if (rc == E_PG_SUCCESS) rc = clear(nullptr, kClearUsb, 0xC8FA);
        }
        if (rc == E_PG_SUCCESS) rc = clear(nullptr, kClearPla, 0xE822);
        break;
      case kEfSnStringIndex: {
        const ItemSlot& ca = io->EfuseCfgTable[kEfUsbArchMode];
        const ItemSlot& na = io->EfuseNicTable[kEfUsbArchMode];
        // The CFG copy decides if it has the item, then the fuse, then the default, so the choice
        // reflects the mode that will hold after the write.
        const std::uint8_t arch = ca.Present ? ca.Value[0] : na.Present ? na.Value[0] : d.UsbArchMode;
        // The serial number is cleared only if the new string index is not 6, the mode is not 1
        // and the fuse holds a serial number at all.
        if (s.Value[0] != 6 && arch != 1 && io->EfuseNicTable[kEfSn].Present) {
          Say(io, kMsgNormal, " Clear Efuse: SN\n");
          if (io->Caps.HwSuppSnFormatVer) {
            // The last register is included in the range, hence the minus one: a length of 12
            // covers Sn to Sn + 11.
            rc = EfuseClearParaFromRegToReg(io, a, io->RegMap.Sn, io->RegMap.Sn + io->Caps.HwSuppSnLen - 1u);
            if (rc != E_PG_SUCCESS) return rc;
          }
        }
        rc = clear(" Clear Efuse: SN_STRING_INDEX\n", kClearUsb, io->RegMap.SnStringIndex);
        break;
      }
      case kEfEcmFlowCtrl:
        if (!(Family(io, a) & kFamilyGbe) || (chip != 0x3003 && chip != 0x3004)) break;
        Say(io, kMsgNormal, " Clear Efuse: ECM_FLOW_CTRL\n");
        // The extra register is cleared only when the new setting is 0; 0xCFEE is cleared for
        // either setting.
        if (s.Data[0] == 0) rc = clear(nullptr, kClearUsb, 0xCFF4);
        if (rc == E_PG_SUCCESS) rc = clear(nullptr, kClearUsb, 0xCFEE);
        break;
      case kEfGphyFlowCtrl: rc = clear(" Clear Efuse: GPHY_FLOW_CTRL\n", kClearGphy, 0xA408); break;
      case kEfGphyGbcr: rc = clear(" Clear Efuse: EFUSE_GPHY_GBCR\n", kClearGphy, 0xA412); break;
      case kEfCtapShort: rc = clear(" Clear Efuse: EFUSE_CTAPSHORT\n", kClearGphy, 0xA432); break;
      case kEfDockDetFlowCtrl:
        rc = clear(" Clear Efuse: DOCK_DET_FLOW_CTRL\n", kClearPla, io->RegMap.DockDetFlowCtrl);
        break;
      case kEfDockDetIpReset:
        rc = clear(" Clear Efuse: DOCK_DET_IP_RESET\n", kClearPla, io->RegMap.DockDetIpReset);
        break;
      case kEfUsbFeatureOption: rc = clear(" Clear Efuse: USB_FEATURE_OPTION\n", kClearUsb, 0xD334); break;
      case kEfEepromType: {
        // On these chip types a type other than 2 also removes the EEPROM_CONFIG records. That
        // happens first, and if it fails the type records are left as they are.
        if (((chip >= 0x3103 && chip <= 0x3106) || (chip >= 0x3202 && chip <= 0x3205)) && s.Value[0] != 2)
          rc = clear(" Clear Efuse: EEPROM_CONFIG\n", kClearPla, 0xDC90);
        const bool modelReg = io->CurChipName == 0x502 || io->CurChipName == 0x508;
        if (rc == E_PG_SUCCESS) rc = clear(" Clear Efuse: EEPROM_TYPE\n", kClearPla, modelReg ? 0xDC00 : 0xDC2A);
        break;
      }
      case kEfNcmOptFeatureEn: rc = clear(" Clear Efuse: NCM_OPT_FEATURE_EN\n", kClearUsb, 0xD332); break;
      // Changed items without a case here have nothing cleared for them.
      default: break;
    }
    if (rc != E_PG_SUCCESS) return rc;
  }
  return E_PG_SUCCESS;
}

}  // namespace otp
