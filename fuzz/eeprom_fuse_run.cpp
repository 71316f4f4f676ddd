#include "fuzz/eeprom_fuse_run.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/model_adapter.h"
#include "linkprobe/access/linkprobe.h"
#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/fuse_geometry.h"
#include "otpwriter/chip/pg_mode.h"
#include "otpwriter/chip/setup.h"
#include "otpwriter/core/adapters.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/tests/formats_util.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_compare.h"
#include "otpwriter/eeprom/eeprom_fuse_records.h"
#include "otpwriter/eeprom/eeprom_items.h"
#include "otpwriter/efuse/fuse_access.h"
#include "otpwriter/efuse/fuse_records.h"
#include "otpwriter/efuse/item_table.h"
#include "otpwriter/efuse/nic_parser.h"

namespace qmfuzz {
namespace {

constexpr std::uint16_t kTcr = 0x5C10;  // the version register the bench sets

// A broken check: says which (standard error is unbuffered, and stays open
// when the console is quiet) and traps.
[[noreturn]] void Broken(int line) {
  std::fprintf(stderr, "eeprom_fuse: check at eeprom_fuse_run.cpp:%d broken\n", line);
  __builtin_trap();
}

// Whether logical fuse position p lies in one of the fuse's areas (either
// block's copy on a dual-block fuse).
bool InAreas(const otp::FuseGeometry& g, std::uint32_t p) {
  auto in = [&](std::uint32_t q) {
    return (q >= g.EfuseSkipByte && q < g.EfuseAutoloadEnd) || (q >= g.InternalEfuseStart && q < g.InternalEfuseEnd);
  };
  return in(p) || (g.EfuseDualBlock && p >= otp::kDualBlockOffset && in(p - otp::kDualBlockOffset));
}

// The bytes that differ between two fuse snapshots; traps on one outside the
// areas, or (zerosOnly) on one that became anything but 0x00.
std::uint32_t Changed(const otp::FuseGeometry& g, const std::vector<std::uint8_t>& before,
                      const std::vector<std::uint8_t>& after, bool zerosOnly) {
  if (before.size() != after.size()) Broken(__LINE__);
  std::uint32_t n = 0;
  for (std::uint32_t p = 0; p < before.size(); ++p) {
    if (before[p] == after[p]) continue;
    if (!InAreas(g, p)) Broken(__LINE__);
    if (zerosOnly && after[p] != 0x00) Broken(__LINE__);
    ++n;
  }
  return n;
}

// Bytes that became something other than 0x00 (written records, not
// invalidations).
std::uint32_t Added(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after) {
  std::uint32_t n = 0;
  for (std::size_t p = 0; p < before.size() && p < after.size(); ++p)
    if (before[p] != after[p] && after[p] != 0x00) ++n;
  return n;
}

bool OneOf(PG_Status rc, std::initializer_list<int> codes) {
  for (int c : codes)
    if (static_cast<int>(rc) == c) return true;
  return false;
}

void CheckItems(const otp::QmIoRequest* io) {
  for (const otp::ItemSlot& s : io->EfuseNicTable)
    if (s.DataLength > sizeof s.Data || s.ValueLength > sizeof s.Value) Broken(__LINE__);
  for (const otp::ItemSlot& s : io->EepromNicTable)
    if (s.DataLength > sizeof s.Data || s.ValueLength > sizeof s.Value) Broken(__LINE__);
}

// The EEPROM CFG's items the conflict rules read (kept by eFuse slot number).
void SetCfgItem(otp::QmIoRequest* io, std::uint8_t slot, std::uint8_t value) {
  otp::ItemSlot& s = io->EepromCfgTable[slot];
  s.Present = 1;
  s.DataLength = 1;
  s.Data[0] = value;
  s.ValueLength = 1;
  s.Value[0] = value;
}

// The running chain ends as the presence check leaves them: false when the
// fuse cannot be walked.
bool WalkChainEnds(otp::QmIoRequest* io, otp::PgAdapter* a) {
  const std::uint16_t e0 = otp::EfuseSeekGphyUphyAndEndOfOtp(io, a, otp::kOtpEndOfAutoload, 0, nullptr, 1,
                                                              otp::kEfuseArea0, io->Fuse.EfuseSkipByte);
  const std::uint16_t e1 = otp::EfuseSeekGphyUphyAndEndOfOtp(
      io, a, otp::kOtpEndOfAutoload, 0, nullptr, 1, otp::kEfuseArea1,
      static_cast<std::uint16_t>(io->Fuse.InternalEfuseStart));
  if (e0 == otp::kEfuseSeekReadFailed || e1 == otp::kEfuseSeekReadFailed) return false;
  io->Fuse.EfuseLastEndByte = e0;
  io->Fuse.InternalEfuseLastEndByte = e1;
  return true;
}

}  // namespace

EepromFuseOutcome RunEepromFuse(const std::uint8_t* data, std::size_t size, bool show) {
  EepromFuseOutcome out;
  Input in(data, size);
  const EepromFuseChip chip = kEepromFuseChips[in.U8() % std::size(kEepromFuseChips)];
  const EepromFusePart part = kEepromFuseParts[in.U8() % std::size(kEepromFuseParts)];
  const std::uint8_t switches = in.U8();
  const std::uint8_t cfgPresent = in.U8();
  std::uint8_t cfgValues[4];
  for (std::uint8_t& v : cfgValues) v = in.U8();
  otp::FuseGeometry g{};
  if (!otp::SetFuseGeometryForChip(&g, chip.code)) Fatal("no fuse geometry");
  const std::uint32_t room = g.EfuseTotalSize > g.EfuseSkipByte ? g.EfuseTotalSize - g.EfuseSkipByte : 0;
  const std::uint16_t fuseLength = in.U16();
  const std::vector<std::uint8_t> fuse = in.Bytes(fuseLength < room ? fuseLength : room);
  std::vector<std::uint8_t> eeprom = in.Bytes(part.size);
  eeprom.resize(part.size, 0xFF);
  out.chip = chip.code;

  const std::string fixture = WriteScratchFile("eeprom.bin", eeprom.data(), eeprom.size());
  std::string bench = "[adapter]\npla.E610 = 0x5C100000\nfuse_chip = " + std::to_string(chip.code) +
                      "\neeprom = " + part.model + "\neeprom_chip = " + std::to_string(chip.code) +
                      "\neeprom_file = " + fixture + "\n";
  char line[40];
  for (std::size_t i = 0; i < fuse.size(); ++i) {
    if (fuse[i] == 0xFF) continue;
    std::snprintf(line, sizeof line, "fuse.%X = 0x%02X\n", static_cast<unsigned>(g.EfuseSkipByte + i), fuse[i]);
    bench += line;
  }
  ModelBackend model;
  std::string error;
  if (!model.Start(bench, &error)) Fatal("bench: " + error);  // the bench is ours: it must build

  const ToolFolder folder;  // the write notes of this input alone
  // The run record as the identification and the per-adapter set-up leave it
  // for an EEPROM job with a type switch.
  otptest::RecordPtr io = otptest::NewRecord();
  otp::ResetIoRequest(io.get());
  io->MsgMask = show ? otp::kMsgNormal : 0;
  otp::ResetRegAccessState(io.get());
  otp::ResetFuseState(io.get());
  const otp::ChipInfo* info = otp::FindChip(chip.code);
  io->CurChipType = chip.code;
  io->CurChipFamily = info ? info->family : 0;
  io->CurChipPackagingVer = chip.packaging;
  otp::PgAdapter& a = OpenModelAdapter(model, io.get(), chip.code, kTcr);
  a.ChipPackagingVer = chip.packaging;
  otp::InitHwParaByChip(io.get());
  otp::InitDefaultCfgByChip(io.get(), &a);
  io->PgTarget = otp::kTargetEeprom;
  io->PgAction = (switches & 0x01) ? otp::kPgActionWrite : 6;
  io->NoefpatFlag = (switches & 0x02) ? 1 : 0;
  io->ShincfgFlag = (switches & 0x04) ? 1 : 0;
  io->EepromType = part.type;
  io->EepromTypeGiven = part.type != 0 ? 1 : 0;
  io->EepromSize = part.size;
  io->EepromUsableEnd = static_cast<std::uint16_t>(part.size - otp::kEepromTrailBytes);
  io->EepromFound = 1;
  otp::InitEepromItemTable(io.get());
  static constexpr std::uint8_t kCfgSlots[] = {otp::kEfNoRemoteWakeup, otp::kEfSpiFlashEn, otp::kEfSnStringIndex,
                                               otp::kEfEcmFlowCtrl};
  for (std::size_t i = 0; i < std::size(kCfgSlots); ++i)
    if (cfgPresent & (1u << i)) SetCfgItem(io.get(), kCfgSlots[i], cfgValues[i]);

  // The fuse is reached only with the PLA configuration on, as the job has it.
  otp::PLAConfigEnable(io.get(), &a);
  if (!WalkChainEnds(io.get(), &a)) Broken(__LINE__);  // the model's fuse always reads
  const std::uint32_t nchkct = io->NchkctFlag;
  io->NchkctFlag = 1;
  otp::InitEfuseItemTable(io.get());
  if (otp::SetEFuseTableFromNic(io.get(), &a, 1) == E_PG_SUCCESS) {
    for (const otp::ItemSlot& s : io->EfuseNicTable)
      if (s.Present) ++out.fuseItems;
  }
  io->NchkctFlag = nchkct;
  CheckItems(io.get());

  // The type records: a second run after a 0 finds nothing to change.
  const std::vector<std::uint8_t> start = model.FuseBytes(0, otp::kFuseIndexSpace);
  const PG_Status type = otp::PatchEepromType(io.get(), &a);
  out.typeResult = type;
  if (!OneOf(type, {E_PG_SUCCESS, E_PG_EFUSE_READ_FAIL, E_PG_EFUSE_WRITE, E_PG_EFUSE_FULL, E_PG_EFUSE_RETRY_EXCEED,
                    E_PG_EFUSE_NOT_DW_ALIGN, E_PG_EFUSE_CHK_PADDING, E_PG_EFUSE_FATAL, PG_STATUS_AUTOLOAD_NOT_DONE,
                    PG_STATUS_REG_ACCESS}))
    Broken(__LINE__);
  otp::PLAConfigEnable(io.get(), &a);  // the autoload of the reloading chips may have left it
  const std::vector<std::uint8_t> typed = model.FuseBytes(0, otp::kFuseIndexSpace);
  out.typeBytes = Changed(g, start, typed, false);
  // A select record and the two-wire timing record, 4 bytes each (8 with the
  // dword padding): whatever else changed was invalidated.
  if (Added(start, typed) > 16) Broken(__LINE__);
  out.requestA = io->EepromTypeRequestA != 0;
  out.requestB = io->EepromTypeRequestB != 0;
  if (type == E_PG_SUCCESS) {
    if (!WalkChainEnds(io.get(), &a)) Broken(__LINE__);
    if (otp::PatchEepromType(io.get(), &a) != E_PG_SUCCESS) Broken(__LINE__);
    otp::PLAConfigEnable(io.get(), &a);
    if (Changed(g, typed, model.FuseBytes(0, otp::kFuseIndexSpace), false) != 0) Broken(__LINE__);
  }

  // The settings the EEPROM takes over: invalidations only.
  if (!WalkChainEnds(io.get(), &a)) Broken(__LINE__);
  const std::vector<std::uint8_t> cleared0 = model.FuseBytes(0, otp::kFuseIndexSpace);
  const PG_Status clear = otp::ClearEepromConflictParaInEfuse(io.get(), &a);
  out.clearResult = clear;
  if (!OneOf(clear, {E_PG_SUCCESS, E_PG_EFUSE_CLEAR_PARA, E_PG_EFUSE_READ_FAIL, E_PG_EFUSE_RETRY_EXCEED,
                     E_PG_EFUSE_WRITE}))
    Broken(__LINE__);
  const std::vector<std::uint8_t> cleared = model.FuseBytes(0, otp::kFuseIndexSpace);
  out.clearBytes = Changed(g, cleared0, cleared, true);
  if (io->NoefpatFlag && out.clearBytes != 0) Broken(__LINE__);
  CheckItems(io.get());
  if (clear == E_PG_SUCCESS) {
    if (otp::ClearEepromConflictParaInEfuse(io.get(), &a) != E_PG_SUCCESS) Broken(__LINE__);
    if (Changed(g, cleared, model.FuseBytes(0, otp::kFuseIndexSpace), true) != 0) Broken(__LINE__);
  }
  otp::PLAConfigDisable(io.get(), &a);

  // The comparison reads both media afresh and writes neither.
  const std::vector<std::uint8_t> fuseBefore = model.FuseBytes(0, otp::kFuseIndexSpace);
  const std::vector<std::uint8_t> partBefore = model.MediumBytes(0, "eeprom");
  const PG_Status compare = otp::CompareEepromEfuse(io.get(), &a);
  out.compareResult = compare;
  if (!OneOf(compare, {E_PG_SUCCESS, E_PG_EEPROM_COMPARE_FAIL, E_PG_EFUSE_READ_FAIL, E_PG_EEPROM_READ_FAIL,
                       E_PG_EFUSE_CONFIG, E_PG_EEPROM_CONFIG, E_PG_EFUSE_CONTENT_ERROR, E_PG_EEPROM_CONTENT_ERROR}))
    Broken(__LINE__);
  if (model.FuseBytes(0, otp::kFuseIndexSpace) != fuseBefore) Broken(__LINE__);
  if (model.MediumBytes(0, "eeprom") != partBefore) Broken(__LINE__);
  CheckItems(io.get());

  if (model.Violations(0) != 0) {
    std::fprintf(stderr, "eeprom_fuse: protocol fault: %s\n", model.LastViolation(0).c_str());
    Broken(__LINE__);
  }
  CloseModelAdapter(a);
  return out;
}

}  // namespace qmfuzz
