#include "otpwriter/efuse/program_efuse.h"

#include <cstring>
#include <string>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/medium_ops.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/runs.h"
#include "otpwriter/efuse/chain_ends.h"
#include "otpwriter/efuse/efuse_actions.h"
#include "otpwriter/efuse/efuse_encoder.h"
#include "otpwriter/efuse/fuse_access.h"
#include "otpwriter/efuse/fuse_door.h"
#include "otpwriter/efuse/fuse_dump.h"
#include "otpwriter/efuse/fuse_ext_patch.h"
#include "otpwriter/efuse/fuse_records.h"
#include "otpwriter/efuse/item_table.h"
#include "otpwriter/efuse/nic_parser.h"
#include "otpwriter/efuse/record_clears.h"

namespace otp {
namespace {

constexpr std::uint16_t kPlaConfigRegister = 0xE81C;
constexpr std::uint16_t kUsbPcrRegister = 0xD81A;
constexpr std::uint16_t kReservedGphyRegister = 0xA5D4;
constexpr std::uint32_t kChipReservedGphy = 0x4103;
constexpr std::uint16_t kInvalidCmdBytes[] = {30, 31};
constexpr std::uint8_t kMaxRecordRegister = 0x1F;  // UPHY 2.0 registers and SW-defined channels: 5 header bits
constexpr std::uint32_t kRegisterTestMask = 48;

int Nic(const PgAdapter* a) { return static_cast<int>(a->NicNumber); }
std::uint32_t Family(const QmIoRequest* io, const PgAdapter* a) {
  return a->ChipFamily ? a->ChipFamily : io->CurChipFamily;
}

void Red(QmIoRequest* io, const char* text) { SayColored(io, kMsgNormal, kColorError, "%s", text); }
void Green(QmIoRequest* io, const char* text) { SayColored(io, kMsgNormal, kColorSuccess, "%s", text); }

// The actions that do not read the fuse into the item table first.
bool SkipsPreparation(std::uint32_t action) {
  return action == 8 || action == 14 || action == 16 || action == 30 || action == 39;
}

// The end of the area-0 chain from the running end; kEfuseSeekReadFailed
// when the fuse could not be read.
std::uint16_t ChainEnd(QmIoRequest* io, PgAdapter* a) {
  return EfuseArea0End(io, a, io->Fuse.EfuseLastEndByte);
}

// " Value = " and the bytes "0x%02X ", a line end before bytes 0, 8, 16, ...
// when `breaks`.
void ShowValue(QmIoRequest* io, const std::uint8_t* data, std::uint32_t n, bool breaks) {
  std::string line = " Value = ";
  char entry[8];
  for (std::uint32_t i = 0; i < n; ++i) {
    if (breaks && i % 8 == 0) line += "\n";
    std::snprintf(entry, sizeof entry, "0x%02X ", data[i]);
    line += entry;
  }
  Say(io, kMsgNormal, "%s", line.c_str());
}

// ---- actions ------------------------------------------------------------------------

PG_Status ShowFuse(QmIoRequest* io, PgAdapter* a) {
  PrintMsg(io, kMsgNormal, "Start to Dump and Parse EFuse Content\n");
  if (io->Caps.HwSuppInvalidCmdPatch || (io->EfuseIoErrFlags & kEfuseErrRecovery)) {
    if (PG_Status rc = DumpEFuse(io, a, true, false)) return rc;
  } else {
    DisplayEFuseTable(io, a);
  }
  Say(io, kMsgNormal, "\n");
  return ShowNicEfuseTable(io);
}

PG_Status WriteOneByte(QmIoRequest* io, PgAdapter* a) {
  const std::uint32_t offset = io->CompareOffset;
  const std::uint32_t value = io->CompareValue;
  if (io->Fuse.EfuseDwordOnly) {
    Red(io, "This command is not supported for this Ethernet Controller.\n");
    return E_PG_INPUT_ARGS_ERROR;
  }
  // An offset inside the hidden head would overwrite what the chip keeps there.
  if (offset >= io->Fuse.EfuseAutoloadEnd || offset < io->Fuse.EfuseSkipByte) {
    Red(io, "Write Failed - Invalid Efuse offset!\n");
    return E_PG_INPUT_ARGS_ERROR;
  }
  // A fuse byte takes 8 bits: a wider value would be burnt truncated.
  if (value > 0xFF) {
    Red(io, "Write Failed - Invalid value!\n");
    return E_PG_INPUT_ARGS_ERROR;
  }
  if (PG_Status rc = DumpEFuse(io, a, false, true)) return rc;
  std::uint8_t now = 0;
  if (PG_Status rc = EFuseRead(io, a, static_cast<std::uint16_t>(offset), &now)) return rc;
  if (now != 0xFF) {
    SayColored(io, kMsgNormal, kColorError, "Write 0x%02lX to offset 0x%02lX Failed - Offset not empty!.\n", value,
               offset);
    return E_PG_EFUSE_NOT_EMPTY;
  }
  const auto byte = static_cast<std::uint8_t>(value);
  FuseAppend door(io, a);
  if (PG_Status rc = door.Begin(offset, &byte, 1, nullptr)) return rc;
  std::uint32_t written = 0;
  if (PG_Status rc = door.WriteAll(FuseWriteMode::kEachByte, &written)) return rc;
  SayColored(io, kMsgNormal, kColorSuccess, "Write 0x%02lX to offset 0x%02lX Successfully.\n", value, offset);
  return E_PG_SUCCESS;
}

// The two value bytes of a 16-bit command value, low first.
void LowHigh(std::uint16_t v, std::uint8_t out[2]) {
  out[0] = static_cast<std::uint8_t>(v);
  out[1] = static_cast<std::uint8_t>(v >> 8);
}

// Actions 9 to 13: one record appended to area 0.
PG_Status WriteOneRecord(QmIoRequest* io, PgAdapter* a) {
  const std::uint32_t action = io->PgAction;
  const std::uint32_t family = Family(io, a);
  PG_Status rc = E_PG_SUCCESS;
  char head[64];
  const std::uint8_t* shown = nullptr;
  std::uint32_t shownCount = 0;
  bool breaks = false;
  std::uint8_t pair[2] = {};
  switch (action) {
    case 9: {
      const std::uint32_t n = io->PlaWriteCount;
      if (n == 0 || n > kPlaUsbWriteMax) return E_PG_INPUT_ARGS_ERROR;
      rc = EfuseWritePLA(io, a, static_cast<std::uint16_t>(io->PlaWriteAddress), static_cast<std::uint16_t>(n),
                         io->PlaWriteData, kEfuseArea0);
      std::snprintf(head, sizeof head, "PLAMACOCP access - Offset 0x%02X", io->PlaWriteAddress);
      shown = io->PlaWriteData;
      shownCount = n;
      breaks = true;
      break;
    }
    case 10: {
      const std::uint32_t n = io->UsbWriteCount;
      if (n == 0 || n > kPlaUsbWriteMax) return E_PG_INPUT_ARGS_ERROR;
      const std::uint8_t* d = io->UsbWriteData;
      if (io->UsbWriteAddress == kUsbPcrRegister && (family & (kFamilyGbe | kFamily2500))) {
        const std::uint32_t pcr = a->PCRID;
        const bool kept = n == 1 ? (d[0] & 0xF0) == (pcr & 0xF0)
                                 : ((d[0] | d[1] << 8) & 0xFEF0) == (pcr & 0xFEF0);
        if (!kept) {
          SayColored(io, kMsgNormal, kColorError, "Can not modify reserved bit for USBMACOCP access - Offset 0x%02X\n",
                     io->UsbWriteAddress);
          return E_PG_INPUT_ARGS_ERROR;
        }
      }
      rc = EfuseWriteUSB(io, a, static_cast<std::uint16_t>(io->UsbWriteAddress), static_cast<std::uint16_t>(n), d,
                         kEfuseArea0);
      std::snprintf(head, sizeof head, "USBMACOCP access - Offset 0x%02X", io->UsbWriteAddress);
      shown = d;
      shownCount = n;
      breaks = true;
      break;
    }
    case 11:
      if (io->CurChipType == kChipReservedGphy && io->GphyWriteRegister == kReservedGphyRegister) {
        SayColored(io, kMsgNormal, kColorError, "Can not modify reserved bit for GPHY OTP access - Offset 0x%02X\n",
                   io->GphyWriteRegister);
        return E_PG_INPUT_ARGS_ERROR;
      }
      LowHigh(io->GphyWriteValue, pair);
      rc = EfuseWriteGPHY(io, a, static_cast<std::uint16_t>(io->GphyWriteRegister), pair);
      std::snprintf(head, sizeof head, "GPHY access - Offset 0x%02X", io->GphyWriteRegister);
      shown = pair;
      shownCount = 2;
      break;
    case 12: {
      const bool v20 = io->UphyWriteKind == 0;
      const bool allowed = v20 ? (family & (kFamilyFe | kFamilyGbe | kFamily2500)) != 0
                               : io->UphyWriteKind == 1 && (family & (kFamilyGbe | kFamily2500)) != 0;
      // A UPHY 2.0 record holds its register in 5 header bits and one value
      // byte: anything wider would program another register or value.
      const bool fits = !v20 || (io->UphyWriteRegister <= kMaxRecordRegister && io->UphyWriteValue <= 0xFF);
      if (!allowed || !fits || io->UphyWriteRegister > 0xFF) {
        Red(io, "Write Failed\n");
        return E_PG_INPUT_ARGS_ERROR;
      }
      LowHigh(io->UphyWriteValue, pair);
      const std::uint8_t reg = static_cast<std::uint8_t>(io->UphyWriteRegister);
      rc = v20 ? EfuseWriteUPHY20(io, a, reg, pair[0], kEfuseArea0) : EfuseWriteUPHY30(io, a, reg, pair, kEfuseArea0);
      std::snprintf(head, sizeof head, v20 ? "UPHY 2.0 access - Offset 0x%02X" : "UPHY 3.0 access - Offset 0x%02X",
                    io->UphyWriteRegister);
      shown = pair;
      shownCount = v20 ? 1 : 2;
      break;
    }
    case 13:
      // The channel is 5 header bits of the record.
      if (io->SwDefChannel > kMaxRecordRegister) {
        Red(io, "Write Failed\n");
        return E_PG_INPUT_ARGS_ERROR;
      }
      rc = EfuseWriteSWDef(io, a, static_cast<std::uint8_t>(io->SwDefChannel), io->SwDefData);
      std::snprintf(head, sizeof head, "SW define type access - channel type 0x%02X", io->SwDefChannel);
      shown = io->SwDefData;
      shownCount = 2;
      break;
    default: return E_PG_INPUT_ARGS_ERROR;
  }
  Say(io, kMsgNormal, "%s", head);
  ShowValue(io, shown, shownCount, breaks);
  Say(io, kMsgNormal, "\n");
  if (rc != E_PG_SUCCESS) {
    Red(io, "Write Failed\n");
    return rc;
  }
  Green(io, "Write Successfully\n");
  return E_PG_SUCCESS;
}

void ShowNodeId(QmIoRequest* io) {
  const std::uint8_t* n = io->EfuseNicTable[kEfNodeId].Data;
  Say(io, kMsgNormal, "NODE ID: %2.2X %2.2X %2.2X %2.2X %2.2X %2.2X\n", n[0], n[1], n[2], n[3], n[4], n[5]);
}

// The NIC copy's 16-bit value of an ID item, or the chip's default.
std::uint16_t IdOrDefault(const QmIoRequest* io, std::uint8_t slot, std::uint16_t fallback) {
  const ItemSlot& s = io->EfuseNicTable[slot];
  if (!s.Present) return fallback;
  return static_cast<std::uint16_t>(s.Value[0] | s.Value[1] << 8);
}

void ShowIds(QmIoRequest* io) {
  ShowNodeId(io);
  const std::uint16_t vid = IdOrDefault(io, kEfVid, io->DefaultCfg.Vid);
  const std::uint16_t pid = IdOrDefault(io, kEfPid, io->DefaultCfg.Pid);
  Say(io, kMsgNormal, "VID: %2.2X %2.2X\n", vid >> 8, vid & 0xFF);
  Say(io, kMsgNormal, "PID: %2.2X %2.2X\n", pid >> 8, pid & 0xFF);
  if (io->Caps.HwSuppNicDevIdProduct) {
    const ItemSlot& s = io->EfuseNicTable[kEfNicDevIdProduct];
    const std::uint16_t dev =
        s.Present ? static_cast<std::uint16_t>(s.Data[0] | s.Data[1] << 8) : io->DefaultCfg.NicDevIdProduct;
    Say(io, kMsgNormal, "NIC_DEV_ID_PRODUCT: %2.2X %2.2X\n", dev >> 8, dev & 0xFF);
  }
}

std::uint32_t NicExtPatchMask(const QmIoRequest* io) {
  const ItemSlot& s = io->EfuseNicTable[kEfExtPatch];
  if (!s.Present) return 0;
  return s.Data[0] | s.Data[1] << 8 | s.Data[2] << 16 | static_cast<std::uint32_t>(s.Data[3]) << 24;
}

PG_Status WriteExtPatches(QmIoRequest* io, PgAdapter* a) {
  const std::uint32_t setMask = io->ExtPatchFlagFromCmd & io->ExtPatchFlag;
  io->SetExtPatchFlag = setMask;
  if (PG_Status rc = SetExtPatchFromCfg(io, a, kMediumEfuse)) return rc;
  const std::uint32_t onChip = NicExtPatchMask(io);
  for (const ExtPatchSlot& s : io->EfuseExtPatch) {
    if (!s.Applies) continue;
    if (s.Write) {
      Say(io, kMsgNormal, "Write External Patch 0x%08X.\n", s.PatchNumber);
      if (PG_Status rc = ComponentWriteExternalPatch(io, a, kMediumEfuse, s.DataLength, s.Image + kPatchDataOffset)) {
        Red(io, "Failed to write ExtPatch to Efuse.\n");
        return rc;
      }
    } else if ((s.PatchNumber & setMask) && (s.PatchNumber & onChip)) {
      Say(io, kMsgNormal, "Same External Patch 0x%08X exist!!! \n", s.PatchNumber);
    } else {
      Say(io, kMsgTrace, "Skip PG External Patch 0x%08X.\n", s.PatchNumber);
    }
  }
  Green(io, "Write ExtPatch to Efuse Successfully.\n");
  return E_PG_SUCCESS;
}

PG_Status ClearExtPatches(QmIoRequest* io, PgAdapter* a) {
  io->ClrExtPatchFlag = io->ClrExtPatchFlagFromCmd & io->ExtPatchFlag;
  if (PG_Status rc = SetExtPatchFromCfg(io, a, kMediumEfuse)) return rc;
  for (const ExtPatchSlot& s : io->EfuseExtPatch) {
    if (!s.Applies || !s.Clear) continue;
    Say(io, kMsgNormal, "Clear External Patch 0x%08X.\n", s.PatchNumber);
    if (PG_Status rc = ComponentClearExternalPatch(io, a, kMediumEfuse, &s)) {
      Red(io, "Failed to clear Efuse ExtPatch.\n");
      return rc;
    }
  }
  Green(io, "Clear Efuse ExtPatch Successfully.\n");
  return E_PG_SUCCESS;
}

PG_Status RunAction(QmIoRequest* io, PgAdapter* a) {
  // A chain end every append refuses ends the job before its first step (a
  // typed NODEID entered in the ledger, an item's own failure text).
  if (AppendsFromCommandLine(io->PgAction))
    if (PG_Status rc = CheckChainEndsBeforeAppend(io, a)) return rc;
  switch (io->PgAction) {
    case 6: return ShowFuse(io, a);
    case 8: return WriteOneByte(io, a);
    case 9:
    case 10:
    case 11:
    case 12:
    case 13: return WriteOneRecord(io, a);
    case 14:
      Say(io, kMsgNormal, "Dump EFuse content to %s\n", io->Files.MapFile);
      return DumpEfuseToTextFile(io, a, io->Files.MapFile);
    case 15:
      Say(io, kMsgNormal, "Load EFuse content from %s\n", io->Files.MapFile);
      return LoadEFuse(io, a);
    case 16:
      Say(io, kMsgNormal, "Dump EFuse content to %s\n", io->Files.BinFile);
      return DumpEfuseToBinFile(io, a, io->Files.BinFile);
    case 30:
      PrintMsg(io, kMsgNormal, "Start Dump EFuse Content.\n");
      io->EfuseDumpAtEnd = 1;
      return E_PG_SUCCESS;
    case 31:
    case 38: return E_PG_SUCCESS;
    case 36: ShowNodeId(io); return E_PG_SUCCESS;
    case 37: ShowIds(io); return E_PG_SUCCESS;
    case 39: return EfuseClearPara(io, a, io->ClrParaTypeMask) ? E_PG_EFUSE_CLEAR_PARA : E_PG_SUCCESS;
    case 49: return WriteExtPatches(io, a);
    case 50: return ClearExtPatches(io, a);
    case 7: return ProgramEfuseFromCfg(io, a);
    case 32: return WriteEfuseNodeId(io, a);
    case 33: return WriteEfuseVidPid(io, a);
    case 34: return WriteEfuseBcdDevice(io, a);
    case 35: return CompareCfgWithEfuse(io, a);
    default:
      PrintMsg(io, kMsgNormal, "Not-Supported Command in EFuse Mode.\n");
      PrintMsg(io, kMsgNormal, "Please Type \"/h\" for more information.\n");
      return E_PG_INPUT_ARGS_ERROR;
  }
}

// Step 4: the item tables and the content check. 0, or the code and where the
// run goes on (*toCounter: the counter step, else the dump step).
PG_Status Prepare(QmIoRequest* io, PgAdapter* a, bool* toCounter) {
  *toCounter = true;
  InitEfuseItemTable(io);
  if (PG_Status rc = SetPatchTableFromExtPatchFile(io, a, kMediumEfuse)) {
    Red(io, "Failed to get ExtPatch from file.\n");
    return rc;
  }
  if (PG_Status rc = SetEFuseTableFromNic(io, a, 1)) return rc;
  if (io->PgAction == 7) {
    if (PG_Status rc = FillEfuseCfgCopy(io, a)) return rc;
  }
  *toCounter = false;
  if (PG_Status rc = CheckNICEfuseContent(io, a)) {
    io->EfuseIoErrFlags |= kEfuseErrPreRead;
    return rc;
  }
  return E_PG_SUCCESS;
}

// Step 6a: verify what area 0 grew by, then the version record.
PG_Status VerifyAndVersion(QmIoRequest* io, PgAdapter* a, std::uint16_t e0) {
  const std::uint16_t e1 = ChainEnd(io, a);
  if (e1 == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
  // A version record the parse found unfinished and cleared is written again.
  if (e1 <= e0 && !io->VersionRecordCleared) return E_PG_SUCCESS;
  if (e1 > e0) {
    if (PG_Status rc = CheckEfuseTable(io, a, e1)) return rc;
  }
  Say(io, kMsgTrace, "Write Efuse PG Version...\n");
  std::uint8_t record[kPgVersionRecordSize];
  BuildPgVersionRecord(io->RegMap.VersionInfo, record);
  const std::uint8_t* data = record + 3;
  const std::uint16_t at = EfuseSeekGphyUphyAndEndOfOtp(io, a, kOtpPlaAccess, io->RegMap.VersionInfo, data, 4,
                                                       kEfuseArea0, io->Fuse.EfuseSkipByte);
  if (at == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
  // The walker answers the last record of the key when it holds this tool's
  // version, else the chain end; the expected image tells which.
  const std::uint8_t* expected = ExpectedFuseImage(io);
  if (at + kPgVersionRecordSize <= kEfuseImageSize && std::memcmp(expected + at, record, kPgVersionRecordSize) == 0)
    return E_PG_SUCCESS;
  if (PG_Status rc = EfuseWritePLA(io, a, io->RegMap.VersionInfo, 4, data, kEfuseArea0)) {
    Say(io, kMsgNormal, "Write EFuse PG Version Fail.\n");
    return rc;
  }
  return E_PG_SUCCESS;
}

}  // namespace

PG_Status ProgramEfuse(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgNormal, "--- Program Efuse --- \n");
  if (io->Fuse.HwSuppOtpVer == 0) return E_PG_EFUSE_NOT_SUPPORT;
  // Without the configuration access the fuse can be neither read as it is
  // nor programmed (the controller refuses its commands): the job ends here,
  // as after a failed fuse read, with no fuse command sent.
  if (!PLAConfigEnable(io, a)) {
    StartNodeIdJob(io);
    PLAConfigDisable(io, a);
    SayColored(io, kMsgNormal, kColorError, "PG EFuse is Failed!!!\n");
    JobStepsOf(io).BlinkLED(io, a);
    return E_PG_EFUSE_READ_FAIL;
  }
  ShowEfuseIoErrStatus(io, a);
  ShowEfuseWriteCount(io, a);
  const std::uint16_t e0 = io->Fuse.EfuseLastEndByte;
  const std::uint32_t action = io->PgAction;
  io->VersionRecordCleared = 0;
  io->EfuseAppendResumed = 0;
  StartNodeIdJob(io);

  PG_Status result = E_PG_SUCCESS;
  bool toCounter = false;
  if (!SkipsPreparation(action)) result = Prepare(io, a, &toCounter);
  if (result == E_PG_SUCCESS && io->Caps.HwSuppInvalidCmdPatch) {
    if ((result = WrEfuseInvalidCmdPatch(io, a)) != E_PG_SUCCESS) Red(io, "Efuse Patch Inv Fail!!!\n");
  }
  if (result == E_PG_SUCCESS) {
    result = RunAction(io, a);
    if (result == E_PG_SUCCESS) result = VerifyAndVersion(io, a, e0);
  }
  // 7. The fuse shown at the end.
  if (!toCounter) {
    if (io->EfuseDumpAtEnd && DumpEFuse(io, a, true, false) != E_PG_SUCCESS) {
      Say(io, kMsgNormal, "Dump Efuse failed!!!\n");
      if (result == E_PG_SUCCESS) result = E_PG_EFUSE_READ_FAIL;
    }
    Say(io, kMsgNormal, "\n");
  }
  // 8. Counter and status.
  const std::uint16_t e2 = ChainEnd(io, a);
  // A run that took up a cut append wrote the fuse, though the cut may have
  // left the chain's end where it is now.
  const bool grew = e2 != kEfuseSeekReadFailed && (e2 > e0 || io->EfuseAppendResumed);
  if (e2 == kEfuseSeekReadFailed && result == E_PG_SUCCESS) result = E_PG_EFUSE_READ_FAIL;
  if (grew) {
    const PG_Status counted = CountEfuseWritingNum(io, a);
    if (result == E_PG_SUCCESS) result = counted;
  }
  const std::uint32_t end = e2 == kEfuseSeekReadFailed ? e0 : e2;
  Say(io, kMsgNormal, "EFuse Remain %d Bytes!!!\n", static_cast<int>(io->Fuse.EfuseAutoloadEnd) - static_cast<int>(end));
  if (io->EfuseIoErrFlags) WrEfuseIoErrToNic(io, a);
  ShowEfuseIoErrStatus(io, a);
  ShowEfuseWriteCount(io, a);
  // A switch that does not close is a clean-up write like the status byte
  // above: the register layer reports it and a lost adapter fails the job at
  // the end; the fuse is programmed and verified, so the result stays.
  PLAConfigDisable(io, a);
  // 9. Follow-ups of a successful run.
  if (result == E_PG_SUCCESS && action == 7) result = EfuseProgramFollowUp(io, a);
  if (result == E_PG_SUCCESS && action == 31) result = MediumOpsOf(io).CompareEepromEfuse(io, a);
  if (result == E_PG_SUCCESS && !io->UsbifNoAutoload && io->Caps.HwSuppAutoloadReset &&
      ((grew && action != 11 && action != 12) || action == 7 || action == 32))
    io->SwAutoloadPending = 1;
  // 10.
  std::uint8_t cfg = 0;
  if (!DirectRead(io, a, kAccessPla, kPlaConfigRegister, &cfg, 1)) {
    NoteAccessFailure(io, a);
    cfg = 0;
  }
  if (cfg == 0) Say(io, kRegisterTestMask, "EF Register Test\n");
  // An adapter that went away during the run has not been served, whatever the
  // steps before reported.
  if (result == E_PG_SUCCESS && io->HwLost) result = E_PG_EFUSE_READ_FAIL;
  // 11.
  if (result != E_PG_SUCCESS) {
    SayColored(io, kMsgNormal, kColorError, "PG EFuse is Failed!!!\n");
    JobStepsOf(io).BlinkLED(io, a);
  } else {
    SayColored(io, kMsgNormal, kColorSuccess, "PG EFuse is Successful!!!\n");
  }
  return result;
}

PG_Status SetEfuseOtpTable(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d SetEfuseOtpTable ====>\n", Nic(a));
  const bool open = PLAConfigEnable(io, a);
  InitEfuseItemTable(io);
  // Without the configuration access the fuse is not read: the tables stay
  // empty and the read has failed.
  PG_Status rc = E_PG_EFUSE_READ_FAIL;
  if (open) {
    SetPatchTableFromExtPatchFile(io, a, kMediumEfuse);
    rc = SetEFuseTableFromNic(io, a, 1);
  }
  PLAConfigDisable(io, a);
  Say(io, kMsgTrace, "#%d <==== SetEfuseOtpTable\n", Nic(a));
  return rc;
}

PG_Status WrEfuseInvalidCmdPatch(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d WrEfuseInvalidCmdPatch ====>\n", Nic(a));
  PG_Status rc = E_PG_SUCCESS;
  if (io->Caps.HwSuppInvalidCmdPatch) {
    for (const std::uint16_t pos : kInvalidCmdBytes) {
      std::uint8_t b = 0;
      if ((rc = EFuseRead(io, a, pos, &b)) != E_PG_SUCCESS) break;
      if (b == 0xFF && (rc = FuseZeroByte(io, a, pos)) != E_PG_SUCCESS) break;
    }
  }
  Say(io, kMsgTrace, "#%d <==== WrEfuseInvalidCmdPatch\n", Nic(a));
  return rc;
}

PG_Status Update_MAC_NODEID_EFUSE(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d Update_MAC_NODEID_EFUSE ====>\n", Nic(a));
  const bool read = SetEfuseOtpTable(io, a) == E_PG_SUCCESS;
  // The address registers take writes only with the configuration access
  // open: without it they are left alone and the step has failed. (The
  // reset that follows loads the node ID from the fuse all the same.)
  const bool open = PLAConfigEnable(io, a);
  if (!read || !open) {
    Say(io, kMsgNormal, "#%d Update_MAC_NODEID_EFUSE fail!!!\n", Nic(a));
  } else if (io->EfuseNicTable[kEfNodeId].Present) {
    // The address registers take the node ID the fuse holds, whichever
    // medium the run was for.
    for (ItemSlot* cfg : {&io->EfuseCfgTable[kSlotNodeId], &io->EepromCfgTable[kSlotNodeId]}) {
      cfg->Present = 1;
      cfg->DataLength = 6;
      std::memcpy(cfg->Data, io->EfuseNicTable[kEfNodeId].Data, 6);
    }
    Update_MAC_NODEID(io, a);
  }
  Say(io, kMsgTrace, "#%d <==== Update_MAC_NODEID_EFUSE\n", Nic(a));
  return open ? PG_Status{E_PG_SUCCESS} : PG_Status{PG_STATUS_REG_ACCESS};
}

}  // namespace otp
