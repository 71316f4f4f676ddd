/*
 * Turns an identified adapter into a ready run record, with QmIoRequest as the state shared by all
 * steps. The identity fields are copied from the adapter first, because the catalogue fill picks
 * capabilities and defaults by them. The command check then reads those capabilities, and file
 * names are derived only once it has passed. A nonzero code from any step ends the set-up at once,
 * so later fields are not filled. The variable dump stands apart and prints what an earlier
 * catalogue fill left in the record.
 */
#include "otpwriter/chip/setup.h"

#include <cstdio>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/identify.h"
#include "otpwriter/core/adapters.h"
#include "otpwriter/core/print_pair.h"

namespace otp {
namespace {

constexpr std::uint32_t kPgActionEepromEfuseCompare = 31;
constexpr std::uint32_t kEepromTypeTwoWire = 4;
constexpr std::uint32_t kEepromTypeUserSize = 5;
constexpr int kCfgVersion = 1029;
constexpr int kPgVersionMajor = 2;
constexpr int kPgVersionMinor = 22;

// N is deduced from the destination array, so snprintf gets its real size; a name that does not
// fit is cut and still terminated.
template <std::size_t N>
void SetName(char (&field)[N], const char* prefix, const char* stem, const char* extension) {
  std::snprintf(field, N, "%s%s%s", prefix, stem, extension);
}

}  // namespace

PG_Status SetupChipForAdapter(QmIoRequest* io, PgAdapter* a) {
  // The reset runs before the early returns too, so even a refused adapter starts from a reset
  // record.
  ResetIoRequest(io);
  // An adapter whose identification did not finish is never worked on: its
  // job ends with the identification's code.
  if (a->IdentifyStatus != E_PG_SUCCESS) return a->IdentifyStatus;
  if (a->USBNicChipType == 0) {
    SayColored(io, kMsgNormal, kColorError, "Unknown USB NIC or bcdDevice !!!\n");
    return E_PG_NOT_SUPPORT_NIC;
  }
  io->CurChipType = a->USBNicChipType;
  io->CurChipPackagingVer = a->ChipPackagingVer;
  io->CurChipName = a->ChipName;
  io->CurPCRID = a->PCRID;
  io->CurBcdDevID = a->BcdDevID;
  io->CurChipFamily |= a->ChipFamily;
  // A mask of 0 means no family filter. The test uses the adapter's own family bits and returns
  // before capabilities and file names are filled.
  if (io->NicFamilyMask != 0 && (io->NicFamilyMask & a->ChipFamily) == 0) return PG_STATUS_ADAPTER_SKIPPED;
  InitHwParaByChip(io);
  InitDefaultCfgByChip(io, a);
  if (PG_Status s = CheckCmdForChip(io)) return s;
  SetChipFileNames(io, a);
  return E_PG_SUCCESS;
}

void InitDefaultCfgByChip(QmIoRequest* io, PgAdapter*) { FillDefaultCfg(io->CurChipType, io->CurChipName, &io->DefaultCfg); }

// Needs InitHwParaByChip to have run for this chip, since several tests read Caps.
PG_Status CheckCmdForChip(QmIoRequest* io) {
  const std::uint32_t f = io->CurChipFamily;
  if ((f & kFamilyFe) && io->CurChipType == 0x2001 &&
      (io->PgAction == kPgActionEepromEfuseCompare || io->EffreepFlag))
    return E_PG_COMMAND_INVALID;
  // A chip with the DASH bit but neither the FE nor the GbE bit takes no EEPROM or fuse target; a
  // flash target passes this test.
  if (!(f & kFamilyFe) && !(f & kFamilyGbe) && (f & kFamilyDash) && (io->PgTarget & (kTargetEeprom | kTargetEfuse)))
    return E_PG_COMMAND_INVALID;
  if (io->EepromTypeGiven &&
      ((io->Caps.HwSuppEepromTypeDetect && io->EepromType == kEepromTypeUserSize) ||
       (io->EepromType == kEepromTypeTwoWire && !io->Caps.HwSuppTwsiEeprom)))
    return E_PG_COMMAND_INVALID;
  if (io->AplitnFlag && (!io->Caps.HwSuppAppleLightning || !io->Caps.HwSuppAplitn)) return E_PG_COMMAND_INVALID;
  return E_PG_SUCCESS;
}

void SetChipFileNames(QmIoRequest* io, PgAdapter* a) {
  ChipFileNames& n = io->Files;
  // Clearing first keeps the previous adapter's names out; a name not set below stays empty, which
  // the CfgFile test near the end relies on.
  n = ChipFileNames{};
  const char* stem = ChipFileStem(io->CurChipType, io->CurChipName);
  const std::uint32_t t = io->PgTarget;
  // The fuse wins when both bits are set, so fuse plus EEPROM gives names such as EF7320BvA.cfg.
  const char* prefix = (t & kTargetEfuse) ? "EF" : (t & kTargetEeprom) ? "EE" : nullptr;
  if (stem) {
    if (prefix) {
      SetName(n.CfgFile, prefix, stem, ".cfg");
      SetName(n.BakFile, prefix, stem, ".bak");
      SetName(n.MapFile, prefix, stem, ".map");
      SetName(n.TxtFile, prefix, stem, ".txt");
      SetName(n.BinFile, prefix, stem, ".bin");
    } else {
      SetName(n.BinFile, "FH", stem, ".bin");
      if (io->CurChipType == 0x4003) {
        SetName(n.CfgFile, "", "7330APFL", ".cfg");
        const char16_t kDashFw[] = u"7330APFL.bin";
        // std::size counts the terminating zero, so 13 units are copied for the 12 characters.
        for (std::size_t i = 0; i < std::size(kDashFw); ++i) n.DashFwFile[i] = kDashFw[i];
      }
    }
    SetName(n.EfuseExtPatchFile, "EF", stem, ".dat");
    SetName(n.EepromExtPatchFile, "EE", stem, ".dat");
  }
  // The node ID names need a target but no stem, so a chip without a stem still gets them.
  const char* nodePrefix = prefix ? prefix : (t & kTargetFlash) ? "FH" : nullptr;
  if (nodePrefix) {
    SetName(n.NodeIdCfgFile, nodePrefix, "NodeID", ".cfg");
    SetName(n.NodeIdBakFile, nodePrefix, "NodeID", ".bak");
  }

  // The mask is raised so that the model banner prints even when normal messages are switched off,
  // and is put back at the end.
  const std::uint32_t savedMask = io->MsgMask;
  io->MsgMask |= kMsgNormal;
  Say(io, kMsgNormal, "This is ");
  PrintModelName(io, a);
  Say(io, kMsgNormal, "\n");
  if (io->RdicverFlag) {
    PrintIcCodeName(io, a);
    Say(io, kMsgNormal, "\n");
  }
  if (io->CfgnameFlag && n.CfgFile[0]) Say(io, kMsgNormal, "Configuration File Name : %s \n", n.CfgFile);
  io->MsgMask = savedMask;
}

void DumpToolInternalVariables(QmIoRequest* io) {
  const FuseGeometry& g = io->Fuse;
  const ChipCapabilities& c = io->Caps;
  // The first pass prints to the console, the second to the log stream.
  for (int toLog = 0; toLog < 2; ++toLog) {
    auto line = [&](const char* format, auto value) {
      if (toLog) PrintMsgToLog(io, kMsgNormal, io->LogStream, format, value);
      else PrintMsg(io, kMsgNormal, format, value);
    };
    auto text = [&](const char* t) {
      if (toLog) PrintMsgToLog(io, kMsgNormal, io->LogStream, "%s", t);
      else PrintMsg(io, kMsgNormal, "%s", t);
    };
    text("Dump Tool Internal Variables \n");
    line("HwSuppOtpVer = %X \n", static_cast<unsigned>(g.HwSuppOtpVer));
    line("HwSuppZeroInvalidCmd = %X \n", static_cast<unsigned>(c.HwSuppZeroInvalidCmd));
    line("HwSuppLanCfgMask = %X \n", static_cast<unsigned>(c.HwSuppLanCfgMask));
    line("HwSuppLanCfgVer = %X \n", static_cast<unsigned>(c.HwSuppLanCfgVer));
    line("HwSuppInternalEfuseVer = %X \n", static_cast<unsigned>(g.HwSuppInternalEfuseVer));
    line("EfuseSkipByte = %X \n", static_cast<unsigned>(g.EfuseSkipByte));
    line("EfuseHideByte = %X \n", static_cast<unsigned>(g.EfuseHideByte));
    line("EfuseBlock1StartPos = %X \n", static_cast<unsigned>(g.EfuseBlock1StartPos));
    line("InternalEfuseSkipByte = %X \n", static_cast<unsigned>(g.InternalEfuseSkipByte));
    line("InternalEfuseSkipLastOfByte = %X \n", static_cast<unsigned>(g.InternalEfuseSkipLastOfByte));
    line("HwSuppInternalEepromVer = %X \n", static_cast<unsigned>(c.HwSuppInternalEepromVer));
    line("EepromSkipByte = %X \n", static_cast<unsigned>(c.EepromSkipByte));
    line("MaxRegSizeRW = %d \n", static_cast<int>(io->MaxRegSizeRW));
    line("MaxFlashRdSize = %d \n", static_cast<int>(io->MaxFlashRdSize));
    line("MaxFlashWrSize = %d \n", static_cast<int>(io->MaxFlashWrSize));
    line(toLog ? "Otptool CFG verion\t= %4.4d\n" : "Otptool CFG verion  = %4.4d\n", kCfgVersion);
    // Two values are printed here, which the one-value helper cannot take.
    if (toLog) PrintMsgToLog(io, kMsgNormal, io->LogStream, "OtpTool PG verion  = %d.%d\n", kPgVersionMajor, kPgVersionMinor);
    else PrintMsg(io, kMsgNormal, "OtpTool PG verion  = %d.%d\n", kPgVersionMajor, kPgVersionMinor);
    text("\n");
  }
}

}  // namespace otp
