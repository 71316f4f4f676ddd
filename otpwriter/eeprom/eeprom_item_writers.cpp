/*
 * Turns items of the CFG copy into records on the EEPROM's chain, either as one pass over the
 * whole table or as a single command-line item. Both paths end in the same small writers, which
 * pick the register and the value and leave the append to the write layer. The first failure is
 * handed straight up, so records already written stay on the part. The byte count repeats the
 * writers' record sizes without touching the part, and has to be changed together with them. The
 * version record is appended by its own function, which first looks for an equal one.
 */
#include "otpwriter/eeprom/eeprom_item_writers.h"

#include <cstdlib>
#include <cstring>

#include "otpwriter/chip/cfg_checks.h"
#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/item_values.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_items.h"
#include "otpwriter/eeprom/eeprom_patch.h"
#include "otpwriter/eeprom/eeprom_records.h"
#include "otpwriter/eeprom/eeprom_util.h"
#include "otpwriter/eeprom/eeprom_write.h"
#include "otpwriter/efuse/fuse_ext_patch.h"

namespace otp {
namespace {

// The most data bytes one string record carries. Each record costs three bytes more than its data,
// so a string of 40 bytes becomes 32 + 3 and 8 + 3, or 46 bytes in all.
constexpr std::uint16_t kStringRecordMax = 32;
// The data bytes in record order: minor, major, then the CFG version low byte first. The 16 02 05
// 04 of the header reads as 2.22 (0x16 is 22) and 1029 (0x0405).
constexpr std::uint8_t kVersionData[4] = {kPgMinorVersion, kPgMajorVersion, static_cast<std::uint8_t>(kCfgVersion),
                                          static_cast<std::uint8_t>(kCfgVersion >> 8)};

// The text goes through "%s", so a percent sign in it is printed and not read as a format.
void Red(QmIoRequest* io, const char* text) { SayColored(io, kMsgNormal, kColorError, "%s", text); }
const ItemSlot& CfgItem(const QmIoRequest* io, std::uint8_t slot) { return io->EepromCfgTable[slot]; }

PG_Status Usb1(QmIoRequest* io, PgAdapter* a, std::uint16_t reg, std::uint8_t v) {
  return EepromWriteUSB(io, a, reg, 1, &v);
}
PG_Status Pla1(QmIoRequest* io, PgAdapter* a, std::uint16_t reg, std::uint8_t v) {
  return EepromWritePLA(io, a, reg, 1, &v);
}

// The node ID words, never a group address; the write layer hands the
// NODEID out (a NODEID the station's ledger refuses is not written).
PG_Status WriteNodeId(QmIoRequest* io, PgAdapter* a, const ItemSlot& s) {
  // Bit 0 of the first byte is the Ethernet group bit: a node ID starting with 0x01 or 0x33 is
  // refused before any record is written, one starting with 0x02 passes.
  if (s.Data[0] & 1) {
    Red(io, "EEPROM CFG NODEID Error!!!\n");
    return E_PG_EEPROM_CONTENT_ERROR;
  }
  return EepromWriteNODEID(io, a, 6, s.Data);
}

// VID, PID or BCD_DEVICE: the indirect-write entry or the USB register.
PG_Status WriteId(QmIoRequest* io, PgAdapter* a, std::uint8_t slot) {
  const ItemSlot& s = CfgItem(io, slot);
  // In this case Data must already hold the payload of a mailbox record, not the bare ID, and
  // DataLength its size; WriteOtpData2Eeprom prepares it that way.
  if (io->Caps.HwSuppVidPidMailbox) return EepromWritePLA(io, a, kMailboxRegister, s.DataLength, s.Data);
  const ChipRegisterMap& m = io->RegMap;
  // Every slot other than VID and PID falls to the BCD_DEVICE register, so callers may pass only
  // these three slots.
  const std::uint16_t reg = slot == kEeVid ? m.Vid : slot == kEePid ? m.Pid : m.BcdDevice;
  return EepromWriteUSB(io, a, reg, s.DataLength, s.Data);
}

// Writes MANUFACTURE or PRODUCT, as one record when the data fit and as two otherwise. The room
// for both records is checked before the first is written, so that a lack of space does not leave
// half a string on the chain.
PG_Status WriteString(QmIoRequest* io, PgAdapter* a, std::uint8_t slot) {
  const ItemSlot& s = CfgItem(io, slot);
  const bool manufacture = slot == kEeManufacture;
  const std::uint16_t reg = manufacture ? io->RegMap.Manufacture : io->RegMap.Product;
  // A DataLength above the buffer is cut to it, so the copy never reads past Data.
  const std::uint16_t n = std::min<std::uint16_t>(s.DataLength, sizeof s.Data);
  if (n <= kStringRecordMax) return EepromWriteUSB(io, a, reg, n, s.Data);
  const std::uint16_t end = EepromChainEnd(io, a);
  if (end == kEepromSeekReadFailed) return E_PG_EEPROM_READ_FAIL;
  // The first test has to stand before the subtraction: with the end past the usable end the
  // difference would wrap in the unsigned comparison and look like plenty of room. The 6 is three
  // extra bytes for each of the two records.
  if (end > io->EepromUsableEnd || io->EepromUsableEnd - end < n + 6u) {
    Say(io, kMsgNormal, manufacture ? " Write MANUFACTURE to EEPROM failed! Not enough EEPROM space.\n"
                                    : " Write PRODUCT to EEPROM failed! Not enough EEPROM space.\n");
    return E_PG_EEPROM_FULL;
  }
  if (const PG_Status rc = EepromWriteUSB(io, a, reg, kStringRecordMax, s.Data)) return rc;
  return EepromWriteUSB(io, a, static_cast<std::uint16_t>(reg + kStringRecordMax),
                        static_cast<std::uint16_t>(n - kStringRecordMax), s.Data + kStringRecordMax);
}

// Only prints which features the SW_FEATURE byte turns on; the byte itself is written by
// WriteItem. The meaning of the bits depends on the chip: 0x01 is DOCKING on version 1 but
// MAC_CLONE on later ones, 0x04 is the reverse, and 0x02 is SELF_POWER on versions 1 and 2 alone.
void SwFeatureNotes(QmIoRequest* io, PgAdapter* a, std::uint8_t b) {
  const int nic = EepromNic(a);
  for (const char* check : {"CheckPGDockingEnable", "CheckPGSelfPowerEnable", "CheckPGMacCloneEnable"}) {
    PrintMsg(io, kMsgTrace, "#%d  %s...\n", nic, check);
    PrintMsgToLog(io, kMsgTrace, io->LogStream, "#%d %s...\n", nic, check);
  }
  const std::uint8_t f = io->Caps.HwSuppSwFeatureVer;
  if (f == 0) return;
  if (b & (f == 1 ? 0x01 : 0x04)) {
    PrintMsg(io, kMsgNormal, "  Write DOCKING to EEPROM\n");
    PrintMsgToLog(io, kMsgNormal, io->LogStream, "\tWrite DOCKING to EEPROM\n");
  }
  if (f <= 2 && (b & 0x02)) {
    PrintMsg(io, kMsgNormal, "  Write SELF_POWER to EEPROM\n");
    PrintMsgToLog(io, kMsgNormal, io->LogStream, "\tWrite SELF_POWER to EEPROM\n");
  }
  if (b & (f == 1 ? 0x04 : 0x01)) Say(io, kMsgNormal, " Write MAC_CLONE to EEPROM\n");
}

// One present CFG item: its line and records; 0 or the first failure.
PG_Status WriteItem(QmIoRequest* io, PgAdapter* a, std::uint8_t slot) {
  const ItemSlot& s = CfgItem(io, slot);
  const std::uint8_t* d = s.Data;
  // Used by the items whose data are a yes or no, where the case picks the register value. The
  // cases that pass d[0] on write the item's byte unchanged.
  const bool on = d[0] != 0;
  const ChipCapabilities& c = io->Caps;
  const ChipRegisterMap& m = io->RegMap;
  auto line = [&](const char* text) { Say(io, kMsgNormal, "%s\n", text); };
  switch (slot) {
    case kEeExtPatch:
      // The slot itself only says that patches are wanted; their bytes come from the patch table,
      // and an entry is written only if it both applies to the chip and is marked for writing.
      for (const ExtPatchSlot& p : io->EepromExtPatch) {
        if (!p.Applies || !p.Write) continue;
        Say(io, kMsgNormal, " Write External Patch 0x%08X to EEPROM.\n", p.PatchNumber);
        if (const PG_Status rc =
                ComponentWriteExternalPatch(io, a, kMediumEeprom, p.DataLength, p.Image + kPatchDataOffset))
          return rc;
      }
      return E_PG_SUCCESS;
    case kEeNodeId: line(" Write NODEID to EEPROM"); return WriteNodeId(io, a, s);
    case kEeVid:
    case kEePid: line(" Write VID/PID to EEPROM"); return WriteId(io, a, slot);
    case kEeNicDevIdProduct:
      line(" Write NIC_DEV_ID_PRODUCT to EEPROM");
      return EepromWriteUSB(io, a, m.NicDevIdProduct, 2, d);
    case kEeLpmBeslEn:
      line(" Write LPM_BESL_EN to EEPROM");
      // One item sets two registers: on gives 0xF0 and 0x06, off gives 0xD0 and 0x02.
      // CountEepromProgramBytes reckons with exactly two records here and for BOS_DESC_SUPERSPEED.
      if (const PG_Status rc = Usb1(io, a, 0xD420, on ? 0xF0 : 0xD0)) return rc;
      return Usb1(io, a, 0xC0BC, on ? 0x06 : 0x02);
    case kEeLedSelCfg:
      line(" Write LED_SEL_CFG to EEPROM");
      return EepromWritePLA(io, a, c.HwSuppLedCfgVer < 2 ? 0xDD90 : 0xDD8A, s.DataLength, d);
    case kEeNoRemoteWakeup: line(" Write NO_REMOTE_WAKEUP to EEPROM"); return Usb1(io, a, m.NoRemoteWakeup, d[0]);
    case kEeBosDescSuperspeed:
      line(" Write BOS_DESC_SUPERSPEED to EEPROM");
      if (const PG_Status rc = Usb1(io, a, 0xC0B6, on ? 0x16 : 0x0C)) return rc;
      return Usb1(io, a, 0xC0B8, on ? 0x02 : 0x01);
    case kEeManufacture: line(" Write MANUFACTURE to EEPROM"); return WriteString(io, a, slot);
    case kEeProduct: line(" Write PRODUCT to EEPROM"); return WriteString(io, a, slot);
    case kEeGpioPatch: line(" Write GPIO_PATCH to EEPROM"); return EepromWritePLA(io, a, kMailboxRegister, 8, d);
    case kEeLanDis:
      // LAN_DIS is written on versions 1 and 3, LAN_DIS_EEP_TYPE on 2 and 4, so no chip gets both.
      // An item that does not suit the chip counts as success, and the run goes on with the next
      // slot.
      if (c.HwSuppLanCfgVer != 1 && c.HwSuppLanCfgVer != 3) return E_PG_SUCCESS;
      line("Write EEPROM_LAN_DIS to EEPROM");
      // The presence of the item asks for this record; d[0] is not looked at, and LINK_OK works
      // the same way.
      return Usb1(io, a, 0xD802, 0x01);
    case kEeLanDisEepType:
      if (c.HwSuppLanCfgVer != 2 && c.HwSuppLanCfgVer != 4) return E_PG_SUCCESS;
      line(" Write LAN_DIS_EEP_TYPE to EEPROM");
      return Pla1(io, a, 0xDC26, d[0]);
    case kEeLinkOk:
      if (c.HwSuppLanCfgVer < 1 || c.HwSuppLanCfgVer > 4) return E_PG_SUCCESS;
      line("Write EEPROM_LINK_OK to EEPROM");
      return Pla1(io, a, 0xE85B, 0x02);
    case kEeSpiFlashEn:
      // This item and SPI_FLASH_LAN_WAKE_EN share register 0xE822. The capability lets just one of
      // them through, otherwise the later record would override the earlier.
      if (c.HwSuppSpiLanWakeReg) return E_PG_SUCCESS;
      line(" Write SPI_FLASH_EN to EEPROM");
      return Pla1(io, a, 0xE822, on ? 0x0A : 0x02);
    case kEeSpiFlashLanWakeEn:
      if (!c.HwSuppSpiLanWakeReg) return E_PG_SUCCESS;
      line(" Write SPI_FLASH_LAN_WAKE_EN to EEPROM");
      return Pla1(io, a, 0xE822, d[0]);
    case kEeSnStringIndex:
      line(" Write SN_STRING_INDEX to EEPROM");
      return EepromWriteUSB(io, a, m.SnStringIndex, s.DataLength, d);
    case kEeSn:
      line(" Write SN to EEPROM");
      // The check comes before the write, so a malformed serial number ends the run without a
      // record of its own.
      if (!CheckSnFormat(io, d)) {
        Red(io, "EEPROM CFG SN Error!!!\n");
        return E_PG_EEPROM_CONTENT_ERROR;
      }
      return EepromWriteUSB(io, a, m.Sn, s.DataLength, d);
    case kEeEcmFlowCtrl: line(" Write ECM_FLOW_CTRL to EEPROM"); return Usb1(io, a, 0xCFEE, on ? 0x04 : 0x00);
    case kEeGphyFlowCtrl: line(" Write GPHY_FLOW_CTRL to EEPROM"); return EepromWriteGPHY(io, a, 0xA408, d);
    case kEeBcdDevice: line(" Write BCD_DEVICE to EEPROM"); return WriteId(io, a, slot);
    case kEeSwFeature:
      line(" Write SW_FEATURE to EEPROM");
      SwFeatureNotes(io, a, d[0]);
      return Usb1(io, a, m.SwFeature, d[0]);
    case kEeGphyGbcr:
      // The log names the item differently from the console, so the shared `line` helper cannot be
      // used.
      PrintMsg(io, kMsgNormal, " Write GPHY_GBCR to EEPROM\n");
      PrintMsgToLog(io, kMsgNormal, io->LogStream, " Write EFUSE_GPHY_GBCR to EEPROM\n");
      return EepromWriteGPHY(io, a, 0xA412, d);
    case kEeLpmEn: line(" Write LPM_EN to EEPROM"); return Usb1(io, a, 0xC04A, on ? 0x10 : 0x00);
    case kEeCtapShort: line(" Write CTAPSHORT to EEPROM"); return EepromWriteGPHY(io, a, 0xA432, d);
    case kEeAppleLightning:
      line(" Write APPLE_LIGHTNING to EEPROM");
      // On is 0x31 for every chip; off is 0x64 below version 2 and 0x5A from version 2 on.
      return Usb1(io, a, 0xCFDE, on ? 0x31 : c.HwSuppAppleLightning < 2 ? 0x64 : 0x5A);
    case kEeMacAsSn: line(" Write MAC_AS_SN to EEPROM"); return EepromWriteUSB(io, a, 0xCFCA, 2, d);
    case kEeDisableU2SusPhy:
      line(" Write DISABLE_U2SUSPHY to EEPROM");
      return Usb1(io, a, 0xB41E, on ? 0x02 : 0x03);
    case kEeMdiSwap: line(" Write MDISWAP to EEPROM"); return Usb1(io, a, 0xD842, on ? 0x20 : 0x00);
    case kEeTxPolSwap: line(" Write TXPOLSWAP to EEPROM"); return Usb1(io, a, 0xD841, d[0]);
    case kEeDockDetFlowCtrl:
      line(" Write DOCK_DET_FLOW_CTRL to EEPROM");
      return Pla1(io, a, m.DockDetFlowCtrl, d[0]);
    case kEeDockDetIpReset:
      line(" Write DOCK_DET_IP_RESET to EEPROM");
      return Pla1(io, a, m.DockDetIpReset, d[0]);
    case kEeUsbFeatureOption: line(" Write USB_FEATURE_OPTION to EEPROM"); return Usb1(io, a, 0xD334, d[0]);
    case kEeSecureBoot: line(" Write SECUREBOOT data to EEPROM"); return Pla1(io, a, 0xE8E0, d[0]);
    case kEeSecureBoot1: line(" Write SECUREBOOT addr to EEPROM"); return EepromWritePLA(io, a, 0xE8E4, 4, d);
    case kEeNcmOptFeatureEn: line(" Write NCM_OPT_FEATURE_EN to EEPROM"); return Usb1(io, a, 0xD332, d[0]);
    case kEeVersionInfo:
      line(" Write VERSION_INFO to EEPROM");
      return EepromWritePLA(io, a, m.VersionInfo, s.DataLength, d);
    default: return E_PG_SUCCESS;  // items whose effect comes through other records
  }
}

// Looks at the dumped image, not at the part, so the part must have been dumped before. The bytes
// 29 81 are the word 0x8129 stored low byte first.
bool IdWordMissing(const QmIoRequest* io) { return io->EepromImage[0] != 0x29 || io->EepromImage[1] != 0x81; }

// The room and chain checks before single writes: 0, 98 or 100 with `fullText`.
PG_Status ChainHasRoom(QmIoRequest* io, PgAdapter* a, const char* fullText) {
  // An end equal to EepromUsableEnd still passes. The size of the coming record plays no part
  // here; WriteString makes its own check for long strings.
  const std::uint16_t end = EepromChainEnd(io, a);
  if (end == kEepromSeekReadFailed) return E_PG_EEPROM_READ_FAIL;
  if (end > io->EepromUsableEnd) {
    Red(io, fullText);
    return E_PG_EEPROM_FULL;
  }
  return E_PG_SUCCESS;
}

}  // namespace

PG_Status WriteCfgToEeprom(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgNormal, "---Write Cfg file to EEPROM---\n");
  if (!(io->PgTarget & kTargetEeprom)) {
    Red(io, "Write CFG to EEPROM Failed - Test PG mode Fail!!!\n");
    return E_PG_NOT_SUPPORT_MODE;
  }
  // Written without looking at the image, because this run starts from an erased part.
  // WriteOtpData2Eeprom, which adds to a part in use, writes the word only if it is not there.
  if (EepromWriteUshort(io, a, 0, kEepromIdWord) != E_PG_SUCCESS) {
    Say(io, kMsgNormal, "Write EEPROM ID Code data error!!!\n");
    return E_PG_EEPROM_CONFIG;
  }
  if (const PG_Status rc = ChainHasRoom(io, a, "WrCFG Eeprom is full!!!\n")) return rc;
  for (std::uint8_t slot = 0; slot < kEepromItemSlots; ++slot) {
    if (!CfgItem(io, slot).Present) continue;
    if (const PG_Status rc = WriteItem(io, a, slot)) return rc;
  }
  return E_PG_SUCCESS;
}

// Builds the CFG item from the command-line value, checks it against what the part holds, and
// writes a record only where the value differs. The checks come before the item's own record, so a
// refused VID, PID or BCD_DEVICE adds none to the chain.
PG_Status WriteOtpData2Eeprom(QmIoRequest* io, PgAdapter* a, std::uint8_t item) {
  EepromTrace trace(io, a, "WriteOtpData2Eeprom");
  if (IdWordMissing(io) && EepromWriteUshort(io, a, 0, kEepromIdWord) != E_PG_SUCCESS) {
    Say(io, kMsgNormal, "Write EEPROM ID Code data error!!!\n");
    return E_PG_WINDOWS_FAILED;
  }
  ItemSlot& s = io->EepromCfgTable[item];
  const ItemSlot* nic = io->EepromNicTable;
  const DefaultCfgRecord& d = io->DefaultCfg;
  if (item == kEeNodeId) {
    Store(s, io->NodeId, 6);
  } else if (item == kEeVid || item == kEePid || item == kEeBcdDevice) {
    const char* text = item == kEeVid ? io->VidText : item == kEePid ? io->PidText : io->BcdDevText;
    // The text is read as hexadecimal and cut to 16 bits: "1234" becomes 0x1234 and is stored as
    // 34 12.
    const std::uint16_t v = static_cast<std::uint16_t>(std::strtoul(text, nullptr, 16));
    std::uint8_t le[2];
    PutU16(le, v);
    if (io->Caps.HwSuppVidPidMailbox) {
      MailboxWrite w{};
      // VID and PID share one four-byte target: VID fills bytes 0 and 1 with nibble 0x3, PID bytes
      // 2 and 3 with nibble 0xC. The set bits of the nibble mark the bytes filled, so writing one
      // ID leaves the other alone.
      w.target = item == kEeBcdDevice ? 0xC054 : 0xC050;
      w.nibble = item == kEePid ? 0xC : 0x3;
      std::memcpy(w.value + (item == kEePid ? 2 : 0), le, 2);
      std::uint8_t record[kMailboxRecordSize];
      BuildMailboxRecord(w, record);
      // The first three bytes of the built record are left off, since EepromWritePLA is given the
      // register and the length separately.
      Store(s, record + 3, 8);
    } else {
      Store(s, le, 2);
    }
    // Value keeps the plain number in both forms. The lookups below read it from there, because
    // Data may hold a mailbox payload.
    SetValue(s, le, 2);
    const ItemSlot& cfgVid = io->EepromCfgTable[kEeVid];
    const std::uint16_t nicVid = nic[kEeVid].Present ? U16(nic[kEeVid].Value) : d.Vid;
    if (item == kEePid) {
      // The PID is checked with the VID it will be paired with: the one in the CFG copy, else the
      // part's, else the chip's default.
      const std::uint16_t vid = cfgVid.Present ? U16(cfgVid.Value) : nicVid;
      if (!CheckCFGPID(io, a, vid, v)) return E_PG_WINDOWS_FAILED;
      // This copy of the PID must follow it, since ShowNicEepromTable reports an error when the
      // two differ. It is stored before CountChangedItems so that it is compared as well.
      if (io->Caps.HwSuppNicDevIdProduct) Store(io->EepromCfgTable[kEeNicDevIdProduct], le, 2);
      if (io->Caps.HwSuppClrNicDevPid && nic[kEeClrNicDevPid].Present) {
        Red(io, "PID content error!!!\n");
        Red(io, "Please erase EEPROM and PG all CFG item again.\n");
        return E_PG_WINDOWS_FAILED;
      }
    } else if (item == kEeBcdDevice) {
      const std::uint8_t arch = nic[kEeUsbArchMode].Present ? nic[kEeUsbArchMode].Value[0] : d.UsbArchMode;
      // The last two arguments tell whether either half of the low byte is all ones: 0x31F0 gives
      // true and false. SetEepromTableFromNic derives WU_EN and FACTORY_MODE_EN with the same
      // masks.
      if (!CheckCFGBCD(io, a, nicVid, v, arch, (v & 0xF0) == 0xF0, (v & 0x0F) == 0x0F)) return E_PG_WINDOWS_FAILED;
    }
  } else {
    return E_PG_WINDOWS_FAILED;
  }
  if (const PG_Status rc = ChainHasRoom(io, a, "WrOtp Eeprom is full!!!\n")) return rc;
  CountChangedItems(io);
  if (item == kEeNodeId) {
    // An unchanged node ID is skipped only if no copy to the EEPROM was asked for and
    // HwSuppVidPidOnly is not 1; otherwise it is written again.
    if (!s.Changed && !io->NodeIdCopyToEeprom && io->Caps.HwSuppVidPidOnly != 1) {
      Say(io, kMsgNormal, " Same NODEID exist!!!\n");
      return E_PG_SUCCESS;
    }
    Say(io, kMsgNormal, " Write NODEID to EEPROM\n");
    return WriteNodeId(io, a, s);
  }
  const char* name = item == kEeVid ? "VID" : item == kEePid ? "PID" : "BCD_DEVICE";
  if (s.Changed) {
    Say(io, kMsgNormal, " Write %s to EEPROM\n", name);
    if (const PG_Status rc = WriteId(io, a, item)) return rc;
  } else {
    // An unchanged PID does not end the call, because NIC_DEV_ID_PRODUCT may still differ and is
    // decided on its own below.
    Say(io, kMsgNormal, " Same %s exist!!!\n", name);
  }
  if (item == kEePid && io->Caps.HwSuppNicDevIdProduct) {
    const ItemSlot& p = io->EepromCfgTable[kEeNicDevIdProduct];
    if (!p.Changed) {
      Say(io, kMsgNormal, " Same NIC_DEV_ID_PRODUCT exist!!!\n");
      return E_PG_SUCCESS;
    }
    Say(io, kMsgNormal, " Write NIC_DEV_ID_PRODUCT to EEPROM\n");
    return EepromWriteUSB(io, a, io->RegMap.NicDevIdProduct, 2, p.Data);
  }
  return E_PG_SUCCESS;
}

std::uint16_t CountEepromProgramBytes(QmIoRequest* io) {
  // Items written as one record of n bytes (two above 32 bytes).
  static constexpr std::uint8_t kRecordItems[] = {
      kEeVid,        kEePid,        kEeNicDevIdProduct, kEeLedSelCfg,      kEeNoRemoteWakeup, kEeManufacture,
      kEeProduct,    kEeGpioPatch,  kEeLanDis,          kEeLinkOk,         kEeSpiFlashEn,     kEeSnStringIndex,
      kEeSn,         kEeEcmFlowCtrl, kEeBcdDevice,      kEeSwFeature,      kEeLpmEn,          kEeAppleLightning,
      kEeMacAsSn,    kEeDisableU2SusPhy, kEeMdiSwap,    kEeTxPolSwap,      kEeDockDetFlowCtrl, kEeDockDetIpReset,
      kEeUsbFeatureOption, kEeSecureBoot, kEeSecureBoot1, kEeNcmOptFeatureEn, kEeVersionInfo};
  // The 8 is the two-byte ID word and six node ID bytes. NODEID is therefore not among the record
  // items, where it would count twice.
  std::uint32_t sum = CountEepromPatchBytes(io) + 8u;
  for (std::uint8_t slot = 0; slot < kEepromItemSlots; ++slot) {
    const ItemSlot& s = CfgItem(io, slot);
    if (!s.Present) continue;
    const std::uint32_t n = s.DataLength;
    if (slot == kEeExtPatch) {
      for (const ExtPatchSlot& p : io->EepromExtPatch)
        if (p.Applies && p.Write) sum += p.DataLength;
    } else if (slot == kEeLpmBeslEn || slot == kEeBosDescSuperspeed) {
      // Two records of n + 3 bytes: a one-byte flag costs 8.
      sum += 2 * n + 6;
    } else if (slot == kEeGphyFlowCtrl || slot == kEeGphyGbcr || slot == kEeCtapShort) {
      sum += 5;
    } else {
      // 32 bytes cost 35, 33 bytes cost 39 because of the second record. A slot that is not listed
      // adds nothing, so a new case in WriteItem needs an entry here as well.
      for (std::uint8_t r : kRecordItems)
        if (r == slot) sum += n <= kStringRecordMax ? n + 3 : n + 6;
    }
  }
  SayColored(io, kMsgNormal, kColorSuccess, "Program %ld Bytes to EEPROM.\n", static_cast<long>(sum));
  return static_cast<std::uint16_t>(sum);
}

PG_Status WritePGVersionToEeprom(QmIoRequest* io, PgAdapter* a) {
  EepromTrace trace(io, a, "WritePGVersionToEeprom");
  const int nic = EepromNic(a);
  const std::uint16_t reg = io->RegMap.VersionInfo;
  std::uint8_t record[kPgVersionRecordSize];
  BuildPgVersionRecord(reg, record);
  const std::uint16_t found = EepromSeekGphyUphyAndEndOfOtp(io, a, kOtpPlaAccess, reg, kVersionData, 4, 0);
  if (found == kEepromSeekReadFailed) return E_PG_EEPROM_READ_FAIL;
  // The seek gives the chain end when nothing matches, so the end is fetched separately to tell a
  // match from none.
  const std::uint16_t end = EepromChainEnd(io, a);
  if (end == kEepromSeekReadFailed) return E_PG_EEPROM_READ_FAIL;
  if (found != end && found < io->EepromUsableEnd) return E_PG_SUCCESS;  // the last version record is this tool's
  if (end + kPgVersionRecordSize < io->EepromUsableEnd) {
    const PG_Status rc = EepromWriteChainBytes(io, a, end, record, kPgVersionRecordSize);
    if (rc != E_PG_SUCCESS) Say(io, kMsgNormal, "#%d Write EEPROM PG version Fail.\n", nic);
    return rc;
  }
  // On these chips a full part is no failure: the version record is left out with a warning and
  // the run still succeeds.
  if (io->Caps.HwSuppVidPidOnly) {
    SayColored(io, kMsgNormal, kColorWarning, "#%d Skip PG version info to EEPROM!!!\n", nic);
    SayColored(io, kMsgNormal, kColorWarning, "#%d Current PG verison is %d.%d(%s)\n", nic, 2, 22, "1.029");
    return E_PG_SUCCESS;
  }
  SayColored(io, kMsgNormal, kColorError, "#%d Write EEPROM PG version Fail. Eeprom is full!!!\n", nic);
  Say(io, kMsgNormal, "#%d Write EEPROM PG version Fail.\n", nic);
  return E_PG_EEPROM_FULL;
}

}  // namespace otp
