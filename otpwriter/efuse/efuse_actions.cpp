#include "otpwriter/efuse/efuse_actions.h"

#include <cstring>

#include "otpwriter/chip/cfg_checks.h"
#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/medium_ops.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/eeprom/eeprom_after_efuse.h"
#include "otpwriter/efuse/efuse_cfg.h"
#include "otpwriter/efuse/efuse_encoder.h"
#include "otpwriter/efuse/efuse_patch.h"
#include "otpwriter/efuse/fuse_door.h"
#include "otpwriter/efuse/fuse_ext_patch.h"
#include "otpwriter/efuse/fuse_records.h"
#include "otpwriter/efuse/item_table.h"
#include "otpwriter/efuse/nic_parser.h"
#include "otpwriter/efuse/record_clears.h"
#include "platform/utf16.h"

namespace otp {
namespace {

int Nic(const PgAdapter* a) { return static_cast<int>(a->NicNumber); }
void Red(QmIoRequest* io, const char* text) { SayColored(io, kMsgNormal, kColorError, "%s", text); }
void Green(QmIoRequest* io, const char* text) { SayColored(io, kMsgNormal, kColorSuccess, "%s", text); }

// Step 2 of the write action: the LAN settings the clear bits name.
PG_Status ClearLanCfg(QmIoRequest* io, PgAdapter* a) {
  const std::uint32_t c = io->LanCfgClearBits;
  if (c == 0) return E_PG_SUCCESS;
  Say(io, kMsgTrace, "#%d EfuseClearLanCfgProc ====>\n", Nic(a));
  PG_Status rc = E_PG_SUCCESS;
  if (io->Caps.HwSuppLanCfgVer != 0) {
    if (c & 0x01) rc = EfuseClearLanDisable(io, a);
    if (rc == E_PG_SUCCESS && (c & 0x18)) rc = EfuseClearLanWake(io, a);
    if (rc == E_PG_SUCCESS && (c & 0x04)) rc = EfuseClearLinkOk(io, a);
    if (rc != E_PG_SUCCESS) SayColored(io, kMsgNormal, kColorError, "#%d Clear LAN CFG Failed!!!\n", Nic(a));
  }
  Say(io, kMsgTrace, "#%d <==== EfuseClearLanCfgProc\n", Nic(a));
  return rc;
}

void PrintBytes(QmIoRequest* io, const char* head, const ItemSlot& s) {
  std::string line = head;
  char entry[8];
  for (std::uint16_t i = 0; i < s.DataLength && i < sizeof s.Data; ++i) {
    std::snprintf(entry, sizeof entry, " %02X", s.Data[i]);
    line += entry;
  }
  line += "\n";
  SayLong(io, kMsgNormal, line);
}

std::uint32_t MaskOf(const ItemSlot& s) {
  return s.Data[0] | s.Data[1] << 8 | s.Data[2] << 16 | static_cast<std::uint32_t>(s.Data[3]) << 24;
}

// The EEPROM item of the same keyword (the two tables number their slots
// differently), or nullptr.
const ItemSlot* EepromItem(const QmIoRequest* io, std::uint8_t efuseSlot) {
  const char* name = EfuseItemKeyword(efuseSlot);
  if (!*name) return nullptr;
  for (const ItemSlot& s : io->EepromNicTable)
    if (std::strncmp(s.Name, name, sizeof s.Name) == 0) return &s;
  return nullptr;
}

constexpr std::uint8_t kCopiedFromEeprom[] = {
    kEfExtPatch, kEfVid, kEfPid, kEfNicDevIdProduct, kEfLpmBeslEn, kEfLedSelCfg, kEfNoRemoteWakeup,
    kEfBosDescSuperspeed, kEfManufacture, kEfProduct, kEfLanDis, kEfLanDisEepType, kEfLinkOk, kEfSpiFlashEn,
    kEfLanWakeEn, kEfSpiFlashLanWakeEn, kEfSnStringIndex, kEfSn, kEfEcmFlowCtrl, kEfGphyFlowCtrl, kEfBcdDevice,
    kEfSwFeature, kEfGphyGbcr, kEfLinkCapa, kEfLpmEn, kEfCtapShort, kEfAppleLightning, kEfMacAsSn,
    kEfDisableU2SusPhy, kEfMdiSwap, kEfTxPolSwap, kEfDockDetFlowCtrl, kEfDockDetIpReset, kEfUpsUsbDisconnect,
    kEfUsbArchGpioEn, kEfUsbArchMode, kEfUsbFeatureOption, kEfSecureBoot, kEfNcmOptFeatureEn, kEfWuEn,
    kEfFactoryModeEn, kEfVersionInfo,
};
constexpr std::uint8_t kCopiedWithValue[] = {kEfNoRemoteWakeup,   kEfSnStringIndex,   kEfDockDetFlowCtrl,
                                             kEfDockDetIpReset,   kEfUpsUsbDisconnect, kEfUsbArchGpioEn,
                                             kEfUsbArchMode,      kEfSecureBoot};

void StoreFlag(ItemSlot& s, bool on) {
  s.Present = 1;
  s.DataLength = 1;
  s.Data[0] = on ? 1 : 0;
}

PG_Status FromEeprom(QmIoRequest* io, PgAdapter* a) {
  if (!(io->Caps.EepromPresent && io->EepromFound)) return E_PG_EEPROM_NOT_SUPPORT;
  if (PG_Status rc = MediumOpsOf(io).SetEepromOtpTable(io, a)) return rc;
  for (std::uint8_t slot : kCopiedFromEeprom) {
    const ItemSlot* e = EepromItem(io, slot);
    if (!e || !e->Present) continue;
    ItemSlot& c = io->EfuseCfgTable[slot];
    c.Present = 1;
    c.DataLength = e->DataLength;
    std::memcpy(c.Data, e->Data, sizeof c.Data);
    for (std::uint8_t v : kCopiedWithValue) {
      if (v != slot) continue;
      c.ValueLength = e->ValueLength;
      std::memcpy(c.Value, e->Value, sizeof c.Value);
    }
  }
  const ItemSlot& ext = io->EfuseCfgTable[kEfExtPatch];
  if (ext.Present) {
    const std::uint32_t mask = MaskOf(ext);
    io->SetExtPatchFlag = mask;
    if (const std::uint32_t clear = io->ExtPatchFlag & ~mask; clear != 0) io->ClrExtPatchFlag = clear;
    for (std::uint32_t i = 0; i < kExtPatchSlots; ++i) {
      if (!(mask & (1u << i))) continue;
      const ExtPatchSlot& f = io->EfuseExtPatch[i];
      const ExtPatchSlot& e = io->EepromExtPatch[i];
      if (f.PatchNumber != e.PatchNumber || f.DataLength != e.DataLength ||
          std::memcmp(f.Image, e.Image, sizeof f.Image) != 0)
        return E_PG_CHECK_EXTEND_PATCH_CONTENT;
    }
  }
  ItemSlot& id = io->EfuseCfgTable[kEfNodeId];
  const ItemSlot& nicId = io->EfuseNicTable[kEfNodeId];
  const ItemSlot* eepromId = EepromItem(io, kEfNodeId);
  const std::uint8_t* from = io->ManchgFlag && nicId.Present ? nicId.Data
                             : eepromId && eepromId->Present ? eepromId->Data
                                                             : nullptr;
  if (from) {
    std::memcpy(id.Data, from, 6);
    id.DataLength = 6;
    id.Present = 1;
  }
  const std::uint8_t l = io->Caps.HwSuppSwFeatureVer;
  const ItemSlot& sw = io->EfuseCfgTable[kEfSwFeature];
  if (l != 0 && sw.Present) {
    const std::uint8_t s = sw.Data[0];
    StoreFlag(io->EfuseCfgTable[kEfDocking], s & (l == 1 ? 0x01 : 0x04));
    if (l <= 2) {
      StoreFlag(io->EfuseCfgTable[kEfSelfPower], s & 0x02);
      StoreFlag(io->EfuseCfgTable[kEfMacClone], s & (l == 1 ? 0x04 : 0x01));
    } else {
      StoreFlag(io->EfuseCfgTable[kEfMacClone], s & 0x01);
      StoreFlag(io->EfuseCfgTable[kEfAuxMacClone], s & 0x02);
    }
  }
  if (io->LanCfgSetBits || io->LanCfgClearBits) return CheckLanCfg(io, a);
  return E_PG_SUCCESS;
}

}  // namespace

PG_Status SetEFuseTableFromEeprom(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d SetEFuseTableFromEeprom ====>\n", Nic(a));
  const PG_Status rc = FromEeprom(io, a);
  Say(io, kMsgTrace, "#%d <==== SetEFuseTableFromEeprom\n", Nic(a));
  return rc;
}

PG_Status FillEfuseCfgCopy(QmIoRequest* io, PgAdapter* a) {
  // "/wreepfss": the EEPROM type's records (the live type register, fuse
  // records). "/effreep" reads the part through the type they select, so
  // there they come before its reading.
  const bool patchType = io->Caps.HwSuppEepromTypeDetect && io->WreepfssFlag;
  if (patchType && io->EffreepFlag) {
    if (PG_Status rc = MediumOpsOf(io).PatchEepromType(io, a)) return rc;
  }
  const PG_Status filled = io->EffreepFlag ? SetEFuseTableFromEeprom(io, a) : SetEFuseTableFromCfg(io, a);
  if (filled != E_PG_SUCCESS) return filled;
  // A kept NODEID the station handed out and the board does not carry is
  // refused here, as the CFG's is in its parse: before the job's first fuse
  // byte (the invalid-command patch, the patch records ahead of the NODEID's).
  if (PG_Status rc = CheckKeptNodeId(io, a)) return rc;
  // From the CFG the type records are the job's first write: only once the
  // station's files have given every verdict above.
  if (patchType && !io->EffreepFlag) {
    if (PG_Status rc = MediumOpsOf(io).PatchEepromType(io, a)) return rc;
  }
  if (PG_Status rc = SetEfusePatchTable(io, a)) return rc;
  return SetExtPatchFromCfg(io, a, kMediumEfuse);
}

namespace {
PG_Status WriteEfuseFromCfg(QmIoRequest* io, PgAdapter* a);
}  // namespace

PG_Status ProgramEfuseFromCfg(QmIoRequest* io, PgAdapter* a) {
  const PG_Status rc = WriteEfuseFromCfg(io, a);
  // The dword rule refuses an append (86), or the clearing of a record whose
  // padding is no padding (88, 77 from the clearing).
  if (rc == E_PG_EFUSE_NOT_DW_ALIGN || rc == E_PG_EFUSE_CHK_PADDING || rc == E_PG_EFUSE_CLEAR_PARA)
    NameInDwordChainEnds(io, a);
  return rc;
}

namespace {
PG_Status WriteEfuseFromCfg(QmIoRequest* io, PgAdapter* a) {
  // A failure the fuse already decides ends the job before anything is
  // burned or a NODEID spent.
  CountChangedItems(io);
  if (PG_Status rc = CheckKeptNicSn(io, a)) return rc;
  bool patchCleared = false;
  for (const ExtPatchSlot& s : io->EfuseExtPatch) {
    if (!s.Applies || !s.Clear) continue;
    Say(io, kMsgNormal, "Clear External Patch 0x%08X.\n", s.PatchNumber);
    if (PG_Status rc = ComponentClearExternalPatch(io, a, kMediumEfuse, &s)) return rc;
    patchCleared = true;
  }
  if (PG_Status rc = ClearLanCfg(io, a)) return rc;
  if (PG_Status rc = SetEFuseTableFromNic(io, a, 0)) return rc;
  const std::uint16_t changed = CountChangedItems(io);
  bool readFailed = false;
  const std::uint16_t need = CountEfuseProgramBytes(io, a, &readFailed);
  if (readFailed) return E_PG_EFUSE_READ_FAIL;
  const std::uint16_t last = io->Fuse.EfuseLastEndByte;
  if (io->Fuse.EfuseAutoloadEnd < last || io->Fuse.EfuseAutoloadEnd - last < need) {
    SetConsoleColor(kColorSuccess);
    PrintMsg(io, kMsgNormal, "Efuse does not have enough space to PG.\n");
    SetConsoleColor(kColorNormal);
    PrintMsgToLog(io, kMsgNormal, io->LogStream, "Efuse does not have enough space to PG\n");
    return E_PG_EFUSE_FULL;
  }
  // The board's own NODEID the job keeps goes into the station's ledger only
  // now, once the checks that need no write have passed: a job they end
  // enters nothing. Before the first record.
  if (PG_Status rc = EnterKeptNodeId(io, a)) return rc;
  if (PG_Status rc = PatchEfuse(io, a, 0)) return rc;
  if (changed > 0) {
    if (PG_Status rc = EfuseClearConflictPara(io, a)) return rc;
    if (PG_Status rc = WriteCfgToEfuse(io, a)) return rc;
  } else if (io->LanCfgClearBits == 0 && !patchCleared) {
    Say(io, kMsgNormal, "No Item Need To Be Modified!!!\n");
  }
  if (SetEFuseTableFromNic(io, a, 0) != E_PG_SUCCESS) return E_PG_EFUSE_CONFIG;
  return ShowNicEfuseTable(io);
}
}  // namespace

PG_Status WriteEfuseNodeId(QmIoRequest* io, PgAdapter* a) {
  // A typed NODEID the station handed out is refused before the fuse (named
  // where a cut write spent it); the record's writer enters a new one into
  // the station's ledger.
  if (PG_Status rc = CheckTypedNodeId(io, a, E_PG_EFUSE_NODEID)) {
    if (rc == E_PG_EFUSE_NODEID) SayNodeIdSpentByACutWrite(io, a, io->NodeId);
    return rc;
  }
  if (WriteOtpData2EFuse(io, a, kEfNodeId) != E_PG_SUCCESS) {
    Red(io, "Write Mac Address To EFuse is Failed !!!\n");
    return E_PG_EFUSE_NODEID;
  }
  Update_MAC_NODEID(io, a);
  char line[64];
  const std::uint8_t* id = io->NodeId;
  std::snprintf(line, sizeof line, "Write Mac Address =  %2.2X %2.2X %2.2X %2.2X %2.2X %2.2X Successfully\n", id[0],
                id[1], id[2], id[3], id[4], id[5]);
  Green(io, line);
  return E_PG_SUCCESS;
}

PG_Status WriteEfuseVidPid(QmIoRequest* io, PgAdapter* a) {
  PG_Status result = E_PG_SUCCESS;
  if (WriteOtpData2EFuse(io, a, kEfVid) == E_PG_SUCCESS) {
    Green(io, "Write VID Successfully.\n");
  } else {
    Red(io, "Failed to write VID.\n");
    result = E_PG_EFUSE_VIDPID;
  }
  if (WriteOtpData2EFuse(io, a, kEfPid) == E_PG_SUCCESS) {
    Green(io, "Write PID Successfully.\n");
  } else {
    Red(io, "Failed to write PID.\n");
    result = E_PG_EFUSE_VIDPID;
  }
  return result;
}

PG_Status WriteEfuseBcdDevice(QmIoRequest* io, PgAdapter* a) {
  if (WriteOtpData2EFuse(io, a, kEfBcdDevice) == E_PG_SUCCESS) {
    Green(io, "Write BCD_DEVICE Successfully.\n");
    return E_PG_SUCCESS;
  }
  Red(io, "Failed to write BCD_DEVICE.\n");
  return E_PG_EFUSE_BCD_DEVICE;
}

PG_Status CompareCfgWithEfuse(QmIoRequest* io, PgAdapter* a) {
  if (PG_Status rc = SetEFuseTableFromCfg(io, a)) return rc;
  const std::u16string_view wide(io->CpCfgFileName, std::char_traits<char16_t>::length(io->CpCfgFileName));
  Say(io, kMsgNormal, "Compare \"");
  SayLong(io, kMsgNormal, plat::Utf16ToUtf8(wide));
  Say(io, kMsgNormal, "\" With Efuse Content.\n");
  if (CountChangedItems(io) != 0) {
    Red(io, "Compare Failed !!!\n");
    Say(io, kMsgNormal, "\n");
    for (std::uint8_t slot = 0; slot < kEfuseItemSlots; ++slot) {
      const ItemSlot& c = io->EfuseCfgTable[slot];
      if (!c.Present || !c.Changed) continue;
      const ItemSlot& n = io->EfuseNicTable[slot];
      Say(io, kMsgNormal, "Item: %s\n", c.Name);
      PrintBytes(io, "From CFG:", c);
      if (n.Present)
        PrintBytes(io, "From EFUSE:", n);
      else
        Say(io, kMsgNormal, "From EFUSE:N/A\n");
    }
    return E_PG_EFUSE_COMPARE_FAIL;
  }
  const ItemSlot& pid = io->EfuseNicTable[kEfPid];
  const ItemSlot& dev = io->EfuseNicTable[kEfNicDevIdProduct];
  if (io->Caps.HwSuppNicDevIdProduct && pid.Present &&
      (!dev.Present || dev.Data[0] != pid.Data[0] || dev.Data[1] != pid.Data[1])) {
    Red(io, "Compare Failed !!!\n");
    Say(io, kMsgNormal, "NIC_DEV_ID_PRODUCT should be the same with NIC PID.\n");
    return E_PG_EFUSE_VIDPID;
  }
  Green(io, "Compare Successfully!!!\n");
  return E_PG_SUCCESS;
}

PG_Status EfuseProgramFollowUp(QmIoRequest* io, PgAdapter* a) {
  // The adapter's EEPROM is brought in line with the fuse first; a failure
  // there is the run's result, though the fuse is programmed.
  if (io->Caps.EepromPresent > 0 && io->EepromFound) {
    if (const PG_Status rc = EepromFollowUpOfEfuseWrite(io, a)) return rc;
  }
  const bool open = PLAConfigEnable(io, a);
  PG_Status result = E_PG_SUCCESS;
  // A write-back that fails leaves the next adapter with this one's NODEID:
  // it is the run's result, though the fuse stays programmed.
  if (!io->EffreepFlag) result = UpdateCfgFile(io, a);
  // The live registers take writes only with the configuration access open.
  // Like any other failed register write after the verified fuse, a switch
  // that does not open or close leaves the result as it is (the autoload
  // brings the fuse's values in); the live copy is then not written.
  if (open) {
    const PG_Status live = WrPatchToRegister(io, a);
    if (result == E_PG_SUCCESS) result = live;
  }
  PLAConfigDisable(io, a);
  return result;
}

}  // namespace otp
