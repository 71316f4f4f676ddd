// EEPROM contents through the EEPROM item code: the input's bytes stand in the
// part of the simulated adapter (one of the part sizes, on chips of each OTP
// format), and the tool parses them as it parses a chip's: the dump along the
// chain, the record walk into the NIC copy with "/swinfo", "/nchkct" or "/rec",
// the display of the items and versions, the check of the bytes behind the
// chain, and the comparison of the items with the (blank) fuse's. Nothing may
// read or write outside the part, the images or an item.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/model_adapter.h"
#include "linkprobe/access/linkprobe.h"
#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/fuse_geometry.h"
#include "otpwriter/chip/setup.h"
#include "otpwriter/core/adapters.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/tests/formats_util.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_compare.h"
#include "otpwriter/eeprom/eeprom_items.h"
#include "otpwriter/eeprom/eeprom_nic.h"

namespace {

constexpr std::uint32_t kChips[] = {0x2001, 0x3001, 0x3101, 0x4101, 0x3004};
struct PartKind {
  const char* name;
  std::uint32_t type;
  std::uint16_t size;
};
constexpr PartKind kParts[] = {{"93c46", otp::kEeprom93C46, 128},
                               {"93c56", otp::kEeprom93C56, 256},
                               {"93c66", otp::kEeprom93C66, 512}};
constexpr std::uint16_t kTcr = 0x5C10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qmfuzz::QuietConsole();
  qmfuzz::Input in(data, size);
  const std::uint32_t chip = kChips[in.U8() % std::size(kChips)];
  const PartKind part = kParts[in.U8() % std::size(kParts)];
  const std::uint8_t switches = in.U8();
  std::vector<std::uint8_t> image = in.Bytes(part.size);
  image.resize(part.size, 0xFF);
  const std::string fixture = qmfuzz::WriteScratchFile("eeprom.bin", image.data(), image.size());

  const std::string bench = "[adapter]\npla.E610 = 0x5C100000\nfuse_chip = " + std::to_string(chip) +
                            "\neeprom = " + part.name + "\neeprom_chip = " + std::to_string(chip) +
                            "\neeprom_file = " + fixture + "\n";
  qmfuzz::ModelBackend model;
  std::string error;
  if (!model.Start(bench, &error)) qmfuzz::Fatal("bench: " + error);  // the bench is ours: it must build

  otptest::RecordPtr io = otptest::NewRecord();
  otp::ResetIoRequest(io.get());
  io->MsgMask = 0;
  otp::ResetRegAccessState(io.get());
  const otp::ChipInfo* info = otp::FindChip(chip);
  io->CurChipType = chip;
  io->CurChipFamily = info ? info->family : 0;
  io->CurChipPackagingVer = 4;

  otp::PgAdapter& a = qmfuzz::OpenModelAdapter(model, io.get(), chip, kTcr);
  otp::InitHwParaByChip(io.get());
  otp::InitDefaultCfgByChip(io.get(), &a);
  io->PgTarget = otp::kTargetEeprom;
  io->PgAction = (switches & 0x10) ? 6 : 7;
  io->SwinfoFlag = switches & 0x01;
  io->NchkctFlag = switches & 0x02;
  io->RecFlag = switches & 0x04;
  io->ShincfgFlag = switches & 0x08;
  io->EepromType = part.type;
  io->EepromSize = part.size;
  io->EepromUsableEnd = static_cast<std::uint16_t>(part.size - 6);

  otp::EepromConfigEnable(io.get(), &a);
  otp::InitEepromItemTable(io.get());
  otp::DumpEeprom(io.get(), &a, true, true);
  if (otp::SetEepromTableFromNic(io.get(), &a) == E_PG_SUCCESS) otp::ShowNicEepromTable(io.get());
  otp::ShowEepromPgVersion(io.get());
  otp::CheckNICEepromContent(io.get(), &a);
  for (const otp::ItemSlot& s : io->EepromNicTable)
    if (s.DataLength > sizeof s.Data) __builtin_trap();
  otp::EepromConfigDisable(io.get(), &a);
  io->Caps.EepromPresent = 1;
  io->EepromFound = 1;
  otp::CompareEepromEfuse(io.get(), &a);
  for (const otp::ItemSlot& s : io->EepromNicTable)
    if (s.DataLength > sizeof s.Data) __builtin_trap();
  qmfuzz::CloseModelAdapter(a);
  return 0;
}
