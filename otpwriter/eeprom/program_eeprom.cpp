#include "otpwriter/eeprom/program_eeprom.h"

#include <algorithm>
#include <string>

#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/medium_ops.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/runs.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_actions.h"
#include "otpwriter/eeprom/eeprom_fuse_records.h"
#include "otpwriter/eeprom/eeprom_item_actions.h"
#include "otpwriter/eeprom/eeprom_item_writers.h"
#include "otpwriter/eeprom/eeprom_items.h"
#include "otpwriter/eeprom/eeprom_nic.h"
#include "otpwriter/eeprom/eeprom_patch.h"
#include "otpwriter/eeprom/eeprom_records.h"
#include "otpwriter/eeprom/eeprom_util.h"
#include "otpwriter/eeprom/eeprom_write.h"
#include "otpwriter/efuse/efuse_encoder.h"
#include "otpwriter/efuse/efuse_patch.h"
#include "otpwriter/efuse/fuse_door.h"
#include "otpwriter/efuse/fuse_dump.h"
#include "otpwriter/efuse/fuse_records.h"
#include "otpwriter/efuse/item_table.h"
#include "otpwriter/efuse/nic_parser.h"
#include "otpwriter/efuse/program_efuse.h"
#include "otpwriter/efuse/record_clears.h"

namespace otp {
namespace {

constexpr std::uint16_t kPlaConfigRegister = 0xE81C;
constexpr std::uint8_t kProgramAttempts = 4;  // a first program pass and three more
constexpr std::uint32_t kActionNodeId = 32;

// The actions that run on the part as it is, without the item tables.
bool SkipsParse(std::uint32_t action) {
  return action == 8 || action == 14 || action == 16 || action == 23 || action == 30 || action == 39;
}

void Red(QmIoRequest* io, const char* text) { SayColored(io, kMsgNormal, kColorError, "%s", text); }

// One adapter's job: where the chains stood when it began.
struct Job {
  QmIoRequest* io;
  PgAdapter* a;
  std::uint16_t t;  // eFuse area-0 end recorded by the presence check, before its writes
  std::uint16_t m = kEepromSeekReadFailed;  // EEPROM chain end before the action
  bool opened = false;                      // EEPROM access is open
};

// The chain end walked from EepromChainEnd; kEepromSeekReadFailed when the
// part could not be read.
std::uint16_t WalkedEnd(Job& j) {
  return EepromSeekGphyUphyAndEndOfOtp(j.io, j.a, kOtpEndOfAutoload, 0, nullptr, 1, j.io->EepromChainEnd);
}

// The version record after an action that says so: when the chain grew
// beyond m, or always (the node-ID action).
PG_Status VersionStep(Job& j, bool always) {
  const std::uint16_t o = WalkedEnd(j);
  if (o == kEepromSeekReadFailed) return E_PG_EEPROM_READ_FAIL;
  if (always || o > j.m) return WritePGVersionToEeprom(j.io, j.a);
  return E_PG_SUCCESS;
}

// ---- opening ----

// Step 5: fuse items that would contradict what the EEPROM now carries.
PG_Status CheckLanConflicts(QmIoRequest* io, PgAdapter* a) {
  const std::uint8_t v = io->Caps.HwSuppLanCfgVer;
  if (v != 2 && v != 4) return E_PG_SUCCESS;
  const std::uint8_t packaging = a->ChipPackagingVer ? a->ChipPackagingVer : io->CurChipPackagingVer;
  bool hit = false;
  for (const std::uint8_t slot : {kEfLanDis, kEfLinkOk, kEfLanWakeEn}) {
    if (slot == kEfLanWakeEn && packaging > 3) continue;
    const ItemSlot& s = io->EfuseNicTable[slot];
    if (!s.Present || s.Data[0] == 0) continue;
    Say(io, kMsgNormal, "hit_num = %s\n", s.Name);
    hit = true;
  }
  if (!hit) return E_PG_SUCCESS;
  PLAConfigDisable(io, a);
  Red(io, "There are conflict configuration between Efuse and EEPROM.\n");
  Red(io, "Please check Efuse Table.\n");
  return E_PG_INPUT_ARGS_ERROR;
}

// Steps 4 and 5: the fuse is read, and a write job whose type switch is
// settled zeroes a record its note shows cut off. 0, or the code with which
// the job returns at once.
PG_Status CheckFuse(QmIoRequest* io, PgAdapter* a) {
  const std::uint32_t nchkct = io->NchkctFlag;
  // A write job patches the fuse after the part, through a parse that stops
  // at content it does not recognise (a record torn by a removal). Such
  // content is refused here, before the part is erased and a NODEID spent
  // ("/nchkct" still steps over it, "/noefpat" leaves the fuse alone).
  const bool patchesFuse = io->PgAction == kPgActionWrite && !io->NoefpatFlag;
  if (!patchesFuse) io->NchkctFlag = 1;
  const PG_Status parsed = SetEFuseTableFromNic(io, a, 1);
  io->NchkctFlag = nchkct;
  if (parsed != E_PG_SUCCESS) {
    PLAConfigDisable(io, a);
    return parsed;
  }
  return CheckLanConflicts(io, a);
}

// Steps 6 and 7, which write the fuse, after the type switch is settled: 0,
// or the code with which the job returns at once.
PG_Status PatchFuseForThePart(QmIoRequest* io, PgAdapter* a) {
  if (io->Caps.HwSuppInvalidCmdPatch) {
    if (PG_Status rc = WrEfuseInvalidCmdPatch(io, a)) {
      PLAConfigDisable(io, a);
      Red(io, "Efuse Patch Inv Fail!!!\n");
      return rc;
    }
  }
  // The fuse's type records follow the switch only once the part has
  // confirmed it: by reading, or by the measurement of a job that writes the
  // part. A part that reading cannot tell (blank), in a job that only reads,
  // confirms no switch: the job reads it through the live select registers
  // alone, and a wrong switch leaves no record that selects frames the part
  // does not take.
  if (io->Caps.HwSuppEepromTypeDetect && io->EepromTypeGiven && io->EepromSwitchCheck == kSwitchSettled) {
    if (PG_Status rc = PatchEepromType(io, a)) {
      PLAConfigDisable(io, a);
      return rc;
    }
  }
  return E_PG_SUCCESS;
}

void ShowSelectedType(QmIoRequest* io, PgAdapter* a) {
  const int nic = EepromNic(a);
  switch (io->EepromType) {
    case kEeprom93C46: Say(io, kMsgNormal, "#%d 93C46 is Selected.\n", nic); break;
    case kEeprom93C56: Say(io, kMsgNormal, "#%d 93C56 is Selected.\n", nic); break;
    case kEeprom93C66: Say(io, kMsgNormal, "#%d 93C66 is Selected.\n", nic); break;
    case kEepromTwsi:
      Say(io, kMsgNormal, "#%d Two-Wire Serial Interface EEPROM is Selected.\n", nic);
      Say(io, kMsgNormal, "#%d EEPROM Size = %d Bytes.\n", nic, static_cast<int>(io->EepromSize));
      break;
    default: break;
  }
}

// "/dbginfo": the status byte's cleared bits by name.
void ShowStatusByte(QmIoRequest* io, PgAdapter* a) {
  static constexpr const char* kBitNames[] = {"EEPROM_IO_ERR_PRE_READ ", "EEPROM_IO_ERR_RECOVERY ",
                                              "EEPROM_IO_ERR_RECOVERY_COUNT_EXCEED ", "EEPROM_IO_ERR_ERASED "};
  std::uint8_t status = 0;
  if (EepromRead(io, a, static_cast<std::uint16_t>(io->EepromUsableEnd + 3), &status) != E_PG_SUCCESS) status = 0;
  Say(io, kMsgNormal, "Error Status = \n");
  std::string line = status == 0xFF ? "Normal " : "";
  for (unsigned bit = 0; bit < 4; ++bit)
    if (!(status & (1u << bit))) line += kBitNames[bit];
  Say(io, kMsgNormal, "%s\n", line.c_str());
}

// Step 12: the item tables. 0, or the code with which the job goes to the
// closing.
PG_Status PrepareItems(Job& j) {
  QmIoRequest* io = j.io;
  PgAdapter* a = j.a;
  InitEepromItemTable(io);
  if (PG_Status rc = SetPatchTableFromExtPatchFile(io, a, kMediumEeprom)) {
    Red(io, "Failed to get ExtPatch from file.\n");
    return rc;
  }
  if (PG_Status rc = SetEepromTableFromNic(io, a)) return rc;
  if (io->PgAction == kPgActionWrite) {
    if (PG_Status rc = io->EepfrefFlag ? SetEepromTableFromEFuse(io, a) : SetEepromTableFromCfg(io, a)) return rc;
    if (PG_Status rc = SetEepromHidSuperSpeed(io, a)) return rc;
    if (PG_Status rc = SetExtPatchFromCfg(io, a, kMediumEeprom)) return rc;
    // A kept NODEID the station handed out and the board does not carry is
    // refused here, as the CFG's is in its parse: the loop would only find it
    // at the NODEID words, behind the erase.
    if (PG_Status rc = CheckKeptNodeId(io, a)) return rc;
  }
  const std::uint16_t m = EepromChainEnd(io, a);
  if (m == kEepromSeekReadFailed) return E_PG_EEPROM_READ_FAIL;
  j.m = m;
  io->EepromChainEnd = m;
  if (PG_Status rc = CheckNICEepromContent(io, a)) {
    io->EepromIoErrFlags |= kEepromErrPreRead;
    return rc;
  }
  return E_PG_SUCCESS;
}

// A part that reading cannot tell, in a job that writes it, is measured by
// writing (SettleEepromTypeSwitch). Every verdict the station's files or a
// read give comes first, so that a job they refuse writes nothing: the item
// tables (the CFG's lines, its NODEID or the kept one against the station's
// ledger, the part's content) and a typed NODEID against the ledger. These
// only read the ledger; the entry of a kept NODEID, which writes it, waits
// for the verdict (ProgramLoop). *prepared: the item tables are ready. 0, or
// the code with which the job goes to the closing.
PG_Status VerdictsBeforeTheProbe(Job& j, bool* prepared) {
  QmIoRequest* io = j.io;
  PgAdapter* a = j.a;
  if (io->EepromSwitchCheck != kSwitchMeasureAtWrite || !JobWritesEeprom(io)) return E_PG_SUCCESS;
  if (io->PgAction == kActionNodeId)
    if (PG_Status rc = CheckTypedNodeId(io, a, E_PG_EEPROM_NODEID)) return rc;
  if (SkipsParse(io->PgAction)) return E_PG_SUCCESS;
  if (PG_Status rc = PrepareItems(j)) return rc;
  *prepared = true;
  return E_PG_SUCCESS;
}

// ---- actions kept here ----

// "/w", "/eepfref": erase, canned patches, CFG items, parse and show; a
// failed patch or CFG write starts again from the erase.
PG_Status ProgramLoop(Job& j) {
  QmIoRequest* io = j.io;
  PgAdapter* a = j.a;
  for (;;) {
    if (CountEepromProgramBytes(io) > io->EepromUsableEnd) {
      SetConsoleColor(kColorError);
      PrintMsg(io, kMsgNormal, "EEPROM does not have enough space for PG!!!\n");
      SetConsoleColor(kColorNormal);
      PrintMsgToLog(io, kMsgNormal, io->LogStream, "EEPROM does not have enough space for PG!!!");
      return E_PG_EEPROM_FULL;
    }
    // The board's own NODEID the job keeps goes into the station's ledger
    // only now: the switch verdict (a blank part measured) and every check
    // that needs no write have passed, and the part's first write follows.
    // A job they end has written nothing and enters nothing.
    if (PG_Status rc = EnterKeptNodeId(io, a)) return rc;
    PrintMsg(io, kMsgNormal, "Do EEPROM erase all...\n");
    if (PG_Status rc = EepromEraseAll(io, a)) {
      Red(io, "Do EEPROM erase all Failed !!!\n");
      return rc;
    }
    io->EepromChainEnd = io->Caps.EepromSkipByte;
    PG_Status rc;
    {
      EepromTrace trace(io, a, "PatchEeprom");
      rc = WrPatchToEeprom(io, a);
    }
    if (rc == E_PG_SUCCESS) rc = WriteCfgToEeprom(io, a);
    if (rc == E_PG_SUCCESS) {
      if (SetEepromTableFromNic(io, a) != E_PG_SUCCESS) return E_PG_EEPROM_CONFIG;
      if (PG_Status shown = ShowNicEepromTable(io)) return shown;
      return VersionStep(j, false);
    }
    // A CFG that could not be written back is not retried into the part, nor
    // a write the station's ledger refused: the erase cannot change either.
    if (CfgWriteBackFailed(io) || EepromWriteRefusedByLedger(rc)) return rc;
    ++io->EepromPgRetry;
    if (io->EepromPgRetry >= kProgramAttempts) {
      Red(io, "PG EEPROM Failed !!! retry times exceed\n");
      return rc;
    }
    if (io->EepromHwLost) {
      Say(io, kMsgNormal, "#%d PG EEPROM Failed !!! Not retry\n", EepromNic(a));
      return rc;
    }
  }
}

// "/dump", "/de": the part shown, the image copy left alone.
PG_Status DumpAndShow(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgNormal, "Start Dump EEPROM Content.\n");
  if (PG_Status rc = DumpEeprom(io, a, true, false)) {
    Say(io, kMsgNormal, "Dump EEPROM content failed!!!\n");
    return rc;
  }
  Say(io, kMsgNormal, "\n");
  return E_PG_SUCCESS;
}

PG_Status RunAction(Job& j) {
  QmIoRequest* io = j.io;
  PgAdapter* a = j.a;
  const std::uint32_t action = io->PgAction;
  if (action == kPgActionWrite) return ProgramLoop(j);
  if (action == 30) return DumpAndShow(io, a);
  const EepromAction* row = FindEepromItemAction(action);
  if (!row) row = FindEepromAction(action);
  if (!row) return EepromActionNotSupported(io, a);
  const PG_Status rc = row->run(io, a);
  if (rc != E_PG_SUCCESS || !row->versionStep) return rc;
  return VersionStep(j, action == kActionNodeId);
}

// ---- closing ----

// C5: the eFuse side of a program run. 0, or the code with which the
// closing goes on to C7 (the PLA configuration then off).
PG_Status PatchTheFuse(Job& j) {
  QmIoRequest* io = j.io;
  PgAdapter* a = j.a;
  if (io->NoefpatFlag) {
    Say(io, kMsgNormal, "#%d Not patch Efuse...\n", EepromNic(a));
    return E_PG_SUCCESS;
  }
  PG_Status rc = SetEFuseTableFromNic(io, a, 1);
  if (rc == E_PG_SUCCESS) rc = SetEfusePatchTable(io, a);
  if (rc != E_PG_SUCCESS) {
    PLAConfigDisable(io, a);
    return rc;
  }
  std::uint32_t need = CountEfusePatchBytes(io);
  std::uint8_t record[kPgVersionRecordSize];
  BuildPgVersionRecord(io->RegMap.VersionInfo, record);
  const ItemSlot& version = io->EfuseNicTable[kEfVersionInfo];
  const bool hasVersion =
      version.Present && version.DataLength >= 4 && std::equal(record + 3, record + 7, version.Data);
  if (need > 0 && !hasVersion) need += io->Fuse.EfuseDwordOnly ? 8 : 7;
  const std::uint32_t last = io->Fuse.EfuseAutoloadEnd;
  if (last < j.t || last - j.t < need) {
    SetConsoleColor(kColorSuccess);
    PrintMsg(io, kMsgNormal, "Efuse does not have enough space to PG.\n");
    SetConsoleColor(kColorNormal);
    PrintMsgToLog(io, kMsgNormal, io->LogStream, "Efuse does not have enough space to PG\n");
    PLAConfigDisable(io, a);
    return E_PG_EFUSE_FULL;
  }
  // A missing record of the patch table leaves the chip without what the
  // EEPROM needs of the fuse: the job has failed.
  rc = PatchEfuse(io, a, 1);
  if (!io->EepfrefFlag) ClearEepromConflictParaInEfuse(io, a);
  if (rc != E_PG_SUCCESS) PLAConfigDisable(io, a);
  return rc;
}

// C6: what area 0 grew by verified, then the programming-version record.
PG_Status VerifyFuse(Job& j) {
  QmIoRequest* io = j.io;
  PgAdapter* a = j.a;
  const std::uint16_t end = EfuseArea0End(io, a, j.t);
  if (end == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
  if (end <= j.t) return E_PG_SUCCESS;
  if (PG_Status rc = CheckEfuseTable(io, a, end)) return rc;
  std::uint8_t record[kPgVersionRecordSize];
  BuildPgVersionRecord(io->RegMap.VersionInfo, record);
  const std::uint8_t* data = record + 3;
  const std::uint16_t at = EfuseSeekGphyUphyAndEndOfOtp(io, a, kOtpPlaAccess, io->RegMap.VersionInfo, data, 4,
                                                       kEfuseArea0, io->Fuse.EfuseSkipByte);
  if (at == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
  if (at < end) return E_PG_SUCCESS;  // the last version record holds this tool's versions
  Say(io, kMsgTrace, "Write PG Version to Efuse...\n");
  if (EfuseWritePLA(io, a, io->RegMap.VersionInfo, 4, data, kEfuseArea0) != E_PG_SUCCESS) {
    Say(io, kMsgNormal, "Write PG Version Fail.\n");
    return E_PG_EFUSE_WRITE;
  }
  return E_PG_SUCCESS;
}

PG_Status Closing(Job& j, PG_Status result) {
  QmIoRequest* io = j.io;
  PgAdapter* a = j.a;
  const std::uint32_t action = io->PgAction;
  bool grew = false;
  // C1-C3. Before access was opened nothing was written: no walk, counter or
  // status byte.
  if (j.opened) {
    const std::uint16_t o = WalkedEnd(j);
    if (o == kEepromSeekReadFailed) {
      // An unreadable part is never "not moved".
      if (result == E_PG_SUCCESS) result = E_PG_EEPROM_READ_FAIL;
    } else if (j.m != kEepromSeekReadFailed && (o > j.m || io->EepromLoadResumed)) {
      grew = true;
      const PG_Status counted = CountEepromWritingNum(io, a);
      if (result == E_PG_SUCCESS) result = counted;
    }
    const std::uint16_t shown = o != kEepromSeekReadFailed ? o : j.m;
    if (shown != kEepromSeekReadFailed)
      Say(io, kMsgNormal, "EEPROM Remain %d Bytes!!!\n",
          static_cast<int>(io->EepromUsableEnd) - static_cast<int>(shown));
    if (io->EepromIoErrFlags) WrEepromIoErrToNic(io, a);
    EepromConfigDisable(io, a);
  }
  // C4.
  if (result == E_PG_SUCCESS && action == kPgActionEfCompareEeprom) result = MediumOpsOf(io).CompareEepromEfuse(io, a);
  // Without the configuration access the fuse is neither patched nor read
  // back: as after a failed fuse read.
  if (!PLAConfigEnable(io, a) && result == E_PG_SUCCESS) result = E_PG_EFUSE_READ_FAIL;
  // C5, C6.
  bool toC7 = false;
  if (result == E_PG_SUCCESS && action == kPgActionWrite) {
    result = PatchTheFuse(j);
    toC7 = result != E_PG_SUCCESS;
  }
  if (!toC7) {
    if (result == E_PG_SUCCESS) result = VerifyFuse(j);
    PLAConfigDisable(io, a);
  }
  // C7. Without the configuration access the fuse walk fails as a read
  // would, and nothing is written to the fuse.
  const bool open = PLAConfigEnable(io, a);
  if (open && io->EfuseIoErrFlags) WrEfuseIoErrToNic(io, a);
  const std::uint16_t fuseEnd = open ? EfuseArea0End(io, a, j.t) : kEfuseSeekReadFailed;
  if (fuseEnd == kEfuseSeekReadFailed) {
    if (result == E_PG_SUCCESS) result = E_PG_EFUSE_READ_FAIL;
  } else if (fuseEnd > j.t) {
    const PG_Status counted = CountEfuseWritingNum(io, a);
    if (result == E_PG_SUCCESS) result = counted;
  }
  if (result == E_PG_SUCCESS && action == kPgActionWrite) {
    // A write-back that fails would give the next adapter this one's node
    // ID: it is the job's result, whatever the live registers answer.
    if (!io->EepfrefFlag) result = UpdateCfgFile(io, a);
    const PG_Status live = WrPatchToRegister(io, a);
    if (result == E_PG_SUCCESS) result = live;
  }
  // A switch that does not close is a clean-up write like the status bytes:
  // the register layer reports it and a lost adapter fails the job below;
  // the media are programmed and verified, so the result stays.
  PLAConfigDisable(io, a);
  // C8.
  if (result == E_PG_SUCCESS && !io->UsbifNoAutoload && io->Caps.HwSuppAutoloadReset &&
      ((grew && action != 11 && action != 12) || action == kPgActionWrite || action == kActionNodeId))
    io->SwAutoloadPending = 1;
  // C9.
  std::uint8_t cfg = 0;
  if (!DirectRead(io, a, kAccessPla, kPlaConfigRegister, &cfg, 1)) {
    NoteAccessFailure(io, a);
    cfg = 0;
  }
  if (cfg == 0) Say(io, kMsgNormal, "EE Register Test\n");
  // An adapter that went away during the job has not been served.
  if (result == E_PG_SUCCESS && io->HwLost) result = E_PG_EEPROM_READ_FAIL;
  if (result == E_PG_SUCCESS) {
    SayColored(io, kMsgNormal, kColorSuccess, "PG EEPROM is Successful!!!\n");
  } else {
    SayColored(io, kMsgNormal, kColorError, "PG EEPROM is Failed!!!\n");
    JobStepsOf(io).BlinkLED(io, a);
  }
  return result;
}

}  // namespace

PG_Status ProgramEeprom(QmIoRequest* io, PgAdapter* a) {
  if (!io->Caps.EepromPresent || !io->EepromFound) return E_PG_EEPROM_NOT_SUPPORT;
  Say(io, kMsgNormal, "--- Program EEPROM --- \n");
  io->EepromLoadResumed = 0;
  StartNodeIdJob(io);
  const bool open = PLAConfigEnable(io, a);
  // The fuse's growth counts from before the checks: type records the
  // presence check wrote are verified, versioned and counted like the
  // closing's own.
  Job j{io, a, io->EfuseChainEndAtStart};
  // The fuse's tables cannot be read without the configuration access.
  if (!open) return Closing(j, E_PG_EFUSE_READ_FAIL);
  // 3.
  InitEfuseItemTable(io);
  if (PG_Status rc = SetPatchTableFromExtPatchFile(io, a, kMediumEfuse)) return Closing(j, rc);
  // 4, 5. While the type switch is unread a record its note shows cut off is
  // left out of the parse (the fuse's write layer writes no byte before the
  // verdict); the write job parses again after it and zeroes it then.
  io->EfuseCutAwaitsVerdict = 0;
  if (PG_Status rc = CheckFuse(io, a)) return rc;
  // The type switch is settled against the part, by reading, before the job
  // writes any medium: a switch the part contradicts ends every job kind
  // here, alike, with the fuse as it was. The part is reached in the
  // switch's frames without touching the fuse.
  PLAConfigDisable(io, a);
  if (io->Caps.HwSuppEepromTypeDetect && io->EepromTypeGiven) SelectEepromTypeLive(io, a);
  EepromConfigEnable(io, a);
  j.opened = true;
  ShowSelectedType(io, a);
  if (PG_Status rc = CheckEepromTypeSwitch(io, a)) return Closing(j, rc);
  bool prepared = false;
  if (PG_Status rc = VerdictsBeforeTheProbe(j, &prepared)) return Closing(j, rc);
  if (PG_Status rc = SettleEepromTypeSwitch(io, a)) return Closing(j, rc);
  EepromConfigDisable(io, a);
  j.opened = false;
  if (!PLAConfigEnable(io, a)) return Closing(j, E_PG_EFUSE_READ_FAIL);
  if (io->EfuseCutAwaitsVerdict)
    if (PG_Status rc = CheckFuse(io, a)) return rc;
  // 6, 7.
  if (PG_Status rc = PatchFuseForThePart(io, a)) return rc;
  // 8-11.
  PLAConfigDisable(io, a);
  EepromConfigEnable(io, a);
  j.opened = true;
  if (io->DbginfoFlag) ShowStatusByte(io, a);
  ShowEepromWriteCount(io, a);
  j.m = EepromChainEnd(io, a);
  if (j.m == kEepromSeekReadFailed) return Closing(j, E_PG_EEPROM_READ_FAIL);
  io->EepromChainEnd = j.m;
  // 12.
  if (!SkipsParse(io->PgAction) && !prepared) {
    if (PG_Status rc = PrepareItems(j)) return Closing(j, rc);
  }
  return Closing(j, RunAction(j));
}

}  // namespace otp
