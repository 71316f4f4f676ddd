#include "otpwriter/chip/pre_checks.h"

#include <initializer_list>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/map_file.h"
#include "otpwriter/core/medium_ops.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/efuse/fuse_access.h"
#include "otpwriter/efuse/fuse_walk.h"
#include "platform/system.h"

namespace otp {
namespace {

constexpr std::uint16_t kPatternRegister = 0xE814;
constexpr std::uint32_t kChipByBytes = 0x3106;  // decides by fuse bytes 312-315
constexpr std::uint16_t kPatternBytes = 312;
constexpr std::uint32_t kChipHidesHead = 0x3101;
constexpr std::uint16_t kHiddenHead = 48;
constexpr std::uint32_t kEsWaitMs = 5000;
constexpr std::uint32_t kReadCommand = 0x80000000u;

std::FILE* g_enterInput = nullptr;

int Nic(const PgAdapter* a) { return static_cast<int>(a->NicNumber); }
void Enter(QmIoRequest* io, PgAdapter* a, const char* name) { Say(io, kMsgTrace, "#%d %s ====>\n", Nic(a), name); }
void Leave(QmIoRequest* io, PgAdapter* a, const char* name) { Say(io, kMsgTrace, "#%d <==== %s\n", Nic(a), name); }

bool InRange(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return v >= lo && v <= hi; }

// The pattern of a chip: mass production, engineering sample with the pattern,
// engineering sample without it.
enum class Sample { kMassProduction, kEngineeringFound, kEngineeringNotFound };

// Waits for the Enter key; the end of input ends the wait as well.
void WaitForEnter() {
  std::FILE* in = g_enterInput ? g_enterInput : stdin;
  for (;;) {
    const int c = std::fgetc(in);
    if (c == '\n' || c == EOF) return;
  }
}

// The verdict by the last area-1 pattern record. 0 or 66.
PG_Status PatternFromAreaOne(QmIoRequest* io, PgAdapter* a, Sample* sample) {
  const std::uint8_t base = io->Caps.HwSuppFt2Pattern == 2 ? 0xF0 : 0x00;
  const std::uint16_t start = static_cast<std::uint16_t>(io->Fuse.InternalEfuseStart);
  const std::uint16_t end = EfuseSeekGphyUphyAndEndOfOtp(io, a, kOtpEndOfAutoload, 0, nullptr, 1, kEfuseArea1, start);
  if (end == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
  int last = 0;  // 1..4: the pattern value the last record holds
  for (int k = 1; k <= 4; ++k) {
    const std::uint8_t value = static_cast<std::uint8_t>(base + k);
    const std::uint16_t at = EfuseSeekGphyUphyAndEndOfOtp(io, a, kOtpPlaAccess, kPatternRegister, &value, 1,
                                                         kEfuseArea1, start);
    if (at == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
    if (at != end) last = k;
  }
  *sample = last == 0 ? Sample::kEngineeringNotFound : last >= 3 ? Sample::kEngineeringFound : Sample::kMassProduction;
  return E_PG_SUCCESS;
}

// Chip 0x3106: fuse bytes 312-315. 0 or the read's code.
PG_Status PatternFromBytes(QmIoRequest* io, PgAdapter* a, Sample* sample) {
  std::uint8_t b[4] = {};
  for (std::uint16_t i = 0; i < 4; ++i)
    if (PG_Status rc = EFuseRead(io, a, static_cast<std::uint16_t>(kPatternBytes + i), &b[i])) return rc;
  *sample = Sample::kEngineeringNotFound;
  if (b[0] == 0x20 && b[1] == 0xE8 && b[2] == 0x14) {
    if (b[3] == 0xF1 || b[3] == 0xF2) *sample = Sample::kMassProduction;
    else if (b[3] == 0xF3 || b[3] == 0xF4) *sample = Sample::kEngineeringFound;
  }
  return E_PG_SUCCESS;
}

// One area's dummy-bit scan over the even positions [from, to). False when a
// row's spare bit is programmed, the poll budget ran out or an access failed.
bool ScanArea(QmIoRequest* io, PgAdapter* a, std::uint32_t from, std::uint32_t to, std::uint32_t* budget) {
  for (std::uint32_t p = from & ~1u; p < to; p += 2) {
    if (*budget == 0) {
      Say(io, kMsgNormal, "EFuse read access flag not changed.\n");
      return false;
    }
    const std::uint32_t command = kReadCommand | ((p & 0xFE) << 15);
    if (!DirectWriteUlong(io, a, kAccessPla, kFuseDataReg, command)) return false;
    std::uint32_t d = kReadCommand;
    while (d & kReadCommand) {
      if (*budget == 0) {
        Say(io, kMsgNormal, "EFuse read access flag not changed.\n");
        return false;
      }
      --*budget;
      if (!DirectReadValue(io, a, kAccessPla, kFuseDataReg, 4, &d)) return false;
    }
    if (!DirectReadValue(io, a, kAccessPla, kFuseDataReg, 4, &d)) return false;
    const std::uint32_t row = ((d >> 23) & 1u) << 16 | (d & 0xFFFFu);
    if (((row >> SpareBitOfWord(p / 2)) & 1u) == 0) return false;
  }
  return true;
}

// "/fmac": six hexadecimal tokens of the chip's text file. 0, 6 or 7.
PG_Status NodeIdFromTextFile(QmIoRequest* io) {
  Say(io, kMsgNormal, "Get NodeId from file\n");
  std::FILE* f = std::fopen(io->Files.TxtFile, "r");
  if (!f) {
    SayColored(io, kMsgNormal, kColorError, "Error: Failed to open the file, %s.\n", io->Files.TxtFile);
    return E_PG_FILE_OPEN_ERROR;
  }
  PG_Status rc = E_PG_SUCCESS;
  std::uint8_t id[6] = {};
  for (std::uint8_t& byte : id) {
    unsigned v = 0;
    if (std::fscanf(f, "%2X", &v) != 1 || v > 0xFF) {
      rc = E_PG_FORMAT_MISMATCH;
      break;
    }
    byte = static_cast<std::uint8_t>(v);
  }
  std::fclose(f);
  if (rc != E_PG_SUCCESS) {
    Say(io, kMsgNormal, "Error: Error file format.\n");
    return rc;
  }
  for (int i = 0; i < 6; ++i) io->NodeId[i] = id[i];
  return E_PG_SUCCESS;
}

}  // namespace

namespace testing {
void SetEnterInput(std::FILE* input) { g_enterInput = input; }
}  // namespace testing

PG_Status CheckChipSamplePattern(QmIoRequest* io, PgAdapter* a) {
  const int nic = Nic(a);
  if (io->Caps.HwSuppFt2Pattern == 0) {
    Say(io, kMsgTrace, "#%d Bypass Check FT2 Efuse Pattern.\n", nic);
    return E_PG_SUCCESS;
  }
  Sample sample = Sample::kEngineeringNotFound;
  // The fuse controller answers only while the PLA configuration is open, as
  // for every other fuse read of the job; it is closed again on every path.
  PG_Status rc = PLAConfigEnable(io, a) ? PatternFromAreaOne(io, a, &sample) : PG_Status{E_PG_EFUSE_READ_FAIL};
  PLAConfigDisable(io, a);
  // A fuse that cannot be read is never taken for one without a pattern.
  if (rc != E_PG_SUCCESS) return rc;
  if (sample == Sample::kEngineeringNotFound && !CheckEfuseDummyBit(io, a))
    SayColored(io, kMsgNormal, kColorWarning, "#%d Check Efuse dummy bit failed!!!\n", nic);
  if (io->CurChipType == kChipByBytes) {
    rc = PLAConfigEnable(io, a) ? PatternFromBytes(io, a, &sample) : PG_Status{E_PG_EFUSE_READ_FAIL};
    PLAConfigDisable(io, a);
    if (rc != E_PG_SUCCESS) return rc;
  }
  const bool engineering = sample != Sample::kMassProduction;
  io->EngineeringSample = engineering ? 1 : 0;

  if (io->ChkftFlag && io->MpBuild) {
    SayColored(io, kMsgAlways, kColorError, engineering ? "#%d Check FT Fail!!!\n" : "#%d Check FT Pass!!!\n", nic);
    return engineering ? E_PG_CHIP_NOT_TESTED : E_PG_SUCCESS;
  }
  if (engineering) {
    SayColored(io, kMsgAlways, kColorWarning, "#%d This is Engineering Sample !!!\n", nic);
    if (sample == Sample::kEngineeringNotFound) {
      SayColored(io, kMsgNormal, kColorWarning, "#%d Can not find chip default pattern !!!\n", nic);
      if (!io->GuiMode) {
        Say(io, kMsgNormal, "\nPress ENTER to continue...\n");
        WaitForEnter();
        Say(io, kMsgNormal, "\n\n");
      }
      plat::Sleep(kEsWaitMs);
    }
  }
  if (io->MpBuild) {
    if (!engineering) return E_PG_SUCCESS;
    SayColored(io, kMsgNormal, kColorError, " Please use ES OtpTool !!!\n");
    SayColored(io, kMsgNormal, kColorError,
               " For ES OtpTool, please change OtpTool file name with \"ES\" prefix.\n");
    SayColored(io, kMsgNormal, kColorError, "\r\n");
    return io->ReadOnlyAction ? E_PG_SUCCESS : E_PG_CHIP_NOT_TESTED;
  }
  if (engineering) return E_PG_SUCCESS;
  SayColored(io, kMsgAlways, kColorError, "#%d This is MP Sample !!!\n", nic);
  SayColored(io, kMsgNormal, kColorError, " Please use MP OtpTool !!!\n");
  SayColored(io, kMsgNormal, kColorError, "\r\n");
  return io->ReadOnlyAction ? E_PG_SUCCESS : E_PG_CHIP_PATTERN_CHECK;
}

void ModifyHwParaByChip(QmIoRequest* io, PgAdapter* a) {
  Enter(io, a, "ModifyHwParaByChip");
  if (io->CurChipType == kChipHidesHead && !io->EngineeringSample) {
    io->Fuse.EfuseSkipByte = kHiddenHead;
    io->Fuse.EfuseHideByte = kHiddenHead;
  }
  Leave(io, a, "ModifyHwParaByChip");
}

PG_Status PgParaCheck(QmIoRequest* io, PgAdapter* a) {
  Enter(io, a, "PgParaCheck");
  auto leave = [&](PG_Status rc) {
    Leave(io, a, "PgParaCheck");
    return rc;
  };
  if (io->TestmodeFlag || io->NewchipFlag) {
    SayColored(io, kMsgNormal, kColorWarning, " --- Test Mode ---\n");
  } else if (PG_Status rc = CheckChipSamplePattern(io, a)) {
    SayColored(io, kMsgNormal, kColorError, "Default Efuse Format Mismatch... !!!\n");
    PrintMsgW(io, kMsgNormal, u"Please Contact %s NIC FAE.. !!!\n", io->BrandName ? io->BrandName : u"");
    PrintMsgToLogW(io, kMsgNormal, io->LogStream, u"Please Contact %s NIC FAE.. !!!\n",
                   io->BrandName ? io->BrandName : u"");
    return leave(rc);
  }
  ModifyHwParaByChip(io, a);
  if (io->MapmacFlag) {
    if (PG_Status rc = GetInfoFromMap(io, a)) {
      Say(io, kMsgNormal, "Write NodeId From Map File Fail !!!\n");
      return leave(rc);
    }
  } else if (io->FmacFlag) {
    if (PG_Status rc = NodeIdFromTextFile(io)) {
      Say(io, kMsgNormal, "Write NodeId From File Fail !!!\n");
      return leave(rc);
    }
  }
  const char* missing = nullptr;
  if (!io->Caps.HwSuppFssCmd && io->WreepfssFlag) missing = "/wreepfss";
  else if (!io->Caps.HwSuppFssCmd && io->WreffssFlag) missing = "/wreffss";
  else if (!io->Caps.HwSuppFhsCmd && io->WreffhsFlag) missing = "/wreffhs";
  if (missing) {
    Say(io, kMsgNormal, "This Ethernet Controller Dose Not Support Command %s\n", missing);
    return leave(E_PG_COMMAND_INVALID);
  }
  return leave(E_PG_SUCCESS);
}

std::uint32_t CheckEfuseDummyBit(QmIoRequest* io, PgAdapter* a) {
  if (io->Fuse.EfuseAccessVer > kFuseAccessWord) {
    Say(io, kMsgTrace, "Skip cmdDummyBitPos check...\n");
    return 1;
  }
  const FuseGeometry& g = io->Fuse;
  // The configuration is open before the walks too: they read the fuse.
  if (!PLAConfigEnable(io, a)) {
    PLAConfigDisable(io, a);
    return 0;
  }
  const std::uint16_t a0 = EfuseSeekGphyUphyAndEndOfOtp(io, a, kOtpEndOfAutoload, 0, nullptr, 1, kEfuseArea0,
                                                       g.EfuseSkipByte);
  const std::uint16_t a1 = EfuseSeekGphyUphyAndEndOfOtp(io, a, kOtpEndOfAutoload, 0, nullptr, 1, kEfuseArea1,
                                                       static_cast<std::uint16_t>(g.InternalEfuseStart));
  if (a0 == kEfuseSeekReadFailed || a1 == kEfuseSeekReadFailed) {
    PLAConfigDisable(io, a);
    return 0;
  }
  std::uint32_t budget = kFusePollLimit;  // shared by both areas
  const bool area0 = ScanArea(io, a, a0 + 1u, g.EfuseAutoloadEnd, &budget);
  const bool area1 = ScanArea(io, a, a1 + 1u, g.EfuseTotalSize, &budget);
  PLAConfigDisable(io, a);
  return area0 && area1 ? 1 : 0;
}

PG_Status CheckEepromExist(QmIoRequest* io, PgAdapter* a) {
  const std::uint32_t chip = io->CurChipType;
  if (chip == kDashChip) return E_PG_SUCCESS;
  io->EfuseChainEndAtStart = io->Fuse.EfuseLastEndByte;
  if (io->Fuse.HwSuppOtpVer) {
    // Without the configuration access the walks would read what the
    // controller refuses: no chain end, as after a failed read.
    const std::uint16_t e0 =
        PLAConfigEnable(io, a) ? EfuseSeekGphyUphyAndEndOfOtp(io, a, kOtpEndOfAutoload, 0, nullptr, 1, kEfuseArea0,
                                                              io->Fuse.EfuseSkipByte)
                               : kEfuseSeekReadFailed;
    const std::uint16_t e1 =
        e0 == kEfuseSeekReadFailed
            ? e0
            : EfuseSeekGphyUphyAndEndOfOtp(io, a, kOtpEndOfAutoload, 0, nullptr, 1, kEfuseArea1,
                                           static_cast<std::uint16_t>(io->Fuse.InternalEfuseStart));
    PLAConfigDisable(io, a);
    // A walk that could not read the fuse leaves no chain end behind.
    if (e0 == kEfuseSeekReadFailed || e1 == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
    io->Fuse.EfuseLastEndByte = e0;
    io->Fuse.InternalEfuseLastEndByte = e1;
    io->EfuseChainEndAtStart = e0;
  }
  const bool newGbe = InRange(chip, 0x3101, 0x3106) || InRange(chip, 0x3201, 0x3205);
  if (newGbe) {
    const bool small = io->CurChipPackagingVer <= 3;
    for (const std::uint16_t reg : {std::uint16_t{0xDC26}, std::uint16_t{0xE85B}, std::uint16_t{0xE822}}) {
      if (reg == 0xE822 && !small) break;
      std::uint8_t b = 0;
      if (!DirectRead(io, a, kAccessPla, reg, &b, 1)) {
        NoteAccessFailure(io, a);
        b = 0;
      }
      if (b & 0x02) return E_PG_SUCCESS;  // the chip autoloads from elsewhere
    }
  }
  const MediumOps& ops = MediumOpsOf(io);
  if (io->Caps.HwSuppFlash > 0) {
    const PG_Status rc = ops.GetFlashInfo(io, a);
    // The one flash-present flag of the job: what the flash operations and
    // the CFG checks read.
    io->Flash.FlashPresent = rc == E_PG_SUCCESS ? 1 : 0;
    if (rc != E_PG_SUCCESS && (io->PgTarget & kTargetFlash)) return rc;
  }
  // A job that leaves the EEPROM alone probes nothing of it.
  if (io->Caps.EepromPresent == 0 || !JobTouchesEeprom(io)) return E_PG_SUCCESS;
  Enter(io, a, "CheckEepromExist");
  // "/twsi" is checked against the board first: a part the switch does not
  // name is neither sent a command nor given a type record (the job goes on
  // as without a part).
  PG_Status probe = ops.CheckTwsiSwitch ? ops.CheckTwsiSwitch(io, a) : E_PG_SUCCESS;
  // The chips whose fuse selects the part's interface get their type records
  // first; the part is then probed like on every other chip, which sets its
  // size. An EEPROM job with a type switch writes no record here: with a
  // three-wire switch it probes nothing and checks the switch against the
  // part before it writes any medium; with "/twsi" the live registers select
  // the two-wire part, which is sized here (by reading alone in a job that
  // only reads). The records are written after.
  constexpr std::uint32_t kLastSwitchType = 4;  // 93C46, 93C56, 93C66, two-wire
  const bool settledByTheJob = (io->PgTarget & (kTargetEfuse | kTargetFlash)) == 0 && io->EepromTypeGiven &&
                               io->EepromType >= 1 && io->EepromType <= kLastSwitchType &&
                               io->Caps.HwSuppEepromTypeDetect;
  if (probe == E_PG_SUCCESS && (chip == 0x3005 || InRange(chip, 0x3103, 0x3106) || InRange(chip, 0x3201, 0x3205)) &&
      !settledByTheJob) {
    const PG_Status patched = PLAConfigEnable(io, a) ? ops.PatchEepromType(io, a) : PG_Status{E_PG_EFUSE_READ_FAIL};
    PLAConfigDisable(io, a);
    if (patched != E_PG_SUCCESS) {
      Leave(io, a, "CheckEepromExist");
      return patched;
    }
  }
  if (probe == E_PG_SUCCESS) {
    ops.EepromConfigEnable(io, a);
    probe = ops.CheckEepromType(io, a);
    ops.EepromConfigDisable(io, a);
  }
  PG_Status rc = E_PG_SUCCESS;
  if (probe == E_PG_SUCCESS) io->EepromFound = 1;
  else if ((io->PgTarget & kTargetEeprom) || (io->PgAction == 7 && io->WreepfssFlag)) rc = probe;
  Leave(io, a, "CheckEepromExist");
  return rc;
}

}  // namespace otp
