// EEPROM contents through the code that removes configuration from the
// record chain: the input's bytes stand in the EEPROM part of the simulated
// chip (93C46, 93C56 or 93C66 on an FE, GbE or 2.5GbE chip), and the tool
// clears records by class and register and cuts the LAN-configuration records
// out, as "/clrpara" and the eFuse program flow do; the rest of the input is
// loaded as a map file ("/l"). Nothing may be read or written outside the
// part, the record area or the images: the status byte and the write counter
// behind the record area never change.
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/model_adapter.h"
#include "linkprobe/access/linkprobe.h"
#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/fuse_geometry.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/tests/formats_util.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_actions.h"
#include "otpwriter/eeprom/eeprom_clear.h"

namespace {

constexpr std::uint32_t kChips[] = {0x2002, 0x3001, 0x3103, 0x4101};
struct Part {
  const char* name;
  std::uint32_t type;
  std::uint32_t size;
};
constexpr Part kParts[] = {{"93c46", otp::kEeprom93C46, 128}, {"93c56", otp::kEeprom93C56, 256},
                           {"93c66", otp::kEeprom93C66, 512}};
constexpr std::uint16_t kTcr = 0x5C10;  // the version register the bench sets

// The six bytes behind the record area, read through the tool's own access.
bool Trailer(otp::QmIoRequest* io, otp::PgAdapter* a, std::uint16_t out[3]) {
  const std::uint32_t first = io->EepromUsableEnd / 2;
  for (std::uint32_t i = 0; i < 3; ++i)
    if (otp::EepromReadUshort(io, a, static_cast<std::uint16_t>(first + i), &out[i]) != 0) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qmfuzz::QuietConsole();
  qmfuzz::Input in(data, size);
  const std::uint32_t chip = kChips[in.U8() % std::size(kChips)];
  const Part& part = kParts[in.U8() % std::size(kParts)];
  const std::uint32_t mask = in.U8();
  const std::uint32_t reg = in.U16();
  const bool all = in.U8() & 1;
  const std::uint8_t lanCfgVer = in.U8() % 5;
  const std::vector<std::uint8_t> content = in.Bytes(part.size);
  const std::vector<std::uint8_t> mapText = in.Rest();

  const std::string bench = "[adapter]\npla.E610 = 0x5C100000\neeprom = " + std::string(part.name) +
                            "\neeprom_chip = " + std::to_string(chip) + "\n";
  qmfuzz::ModelBackend model;
  std::string error;
  if (!model.Start(bench, &error)) qmfuzz::Fatal("bench: " + error);  // the bench is ours: it must build
  if (!model.LoadMedium(0, "eeprom", content)) qmfuzz::Fatal("the bench has no EEPROM");

  otptest::RecordPtr io = otptest::NewRecord();
  io->MsgMask = 0;
  otp::ResetRegAccessState(io.get());
  const otp::ChipInfo* info = otp::FindChip(chip);
  io->CurChipType = chip;
  io->CurChipFamily = info ? info->family : 0;
  if (!otp::FillChipCapabilities(chip, 0, 3, 0, &io->Caps)) qmfuzz::Fatal("no capabilities");
  otp::SetFuseGeometryForChip(&io->Fuse, chip);
  io->Caps.EepromPresent = 1;
  io->Caps.HwSuppLanCfgVer = lanCfgVer;
  io->EepromType = part.type;
  io->EepromSize = static_cast<std::uint16_t>(part.size);
  io->EepromUsableEnd = part.size - otp::kEepromTrailBytes;
  io->ClrParaTypeMask = mask;
  io->ClrParaRegister = reg;
  io->ClrParaAllRegisters = all ? 1 : 0;
  io->LanCfgSetBits = 0x1F;

  otp::PgAdapter& a = qmfuzz::OpenModelAdapter(model, io.get(), chip, kTcr);

  otp::EepromConfigEnable(io.get(), &a);
  std::uint16_t before[3] = {}, after[3] = {};
  if (!Trailer(io.get(), &a, before)) __builtin_trap();
  const PG_Status clear = otp::EepromClearPara(io.get(), &a, mask);
  if (clear != 0 && clear != E_PG_INPUT_ARGS_ERROR) __builtin_trap();  // the part never fails here
  if (otp::EepromClearLanCfgSpiFlashLanWake(io.get(), &a) != 0) __builtin_trap();
  if (otp::PatchEeprom(io.get(), &a, 1) != 0) __builtin_trap();  // the cuts of the version; no patches
  if (!Trailer(io.get(), &a, after) || std::memcmp(before, after, sizeof before) != 0) __builtin_trap();
  const std::string map = qmfuzz::WriteScratchFile("eeprom.map", mapText.data(), mapText.size());
  const qmfuzz::ToolFolder folder;  // an empty station ledger: the map's NODEID is new
  const PG_Status load = otp::LoadEepromMap(io.get(), &a, map.c_str());
  if (load != 0 && load != E_PG_FORMAT_MISMATCH) __builtin_trap();
  if (!Trailer(io.get(), &a, after) || std::memcmp(before, after, sizeof before) != 0) __builtin_trap();
  otp::EepromConfigDisable(io.get(), &a);
  qmfuzz::CloseModelAdapter(a);
  return 0;
}
