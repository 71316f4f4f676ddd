// Fuse images through the eFuse code: the input's bytes stand in the fuse of
// the simulated chip (one of the fuse kinds: version 1 with and without a
// skipped head, version 3, dual block, 2 KiB), and the tool's eFuse code reads
// them as it reads a chip's: the whole-fuse dump and its display, the record
// walker of both areas for every record class, the check of the bytes behind
// the chain, the verify against the expected image, the bookkeeping bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/model_adapter.h"
#include "linkprobe/access/linkprobe.h"
#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/fuse_geometry.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/tests/formats_util.h"
#include "otpwriter/efuse/fuse_access.h"
#include "otpwriter/efuse/fuse_dump.h"
#include "otpwriter/efuse/fuse_records.h"

namespace {

constexpr std::uint32_t kChips[] = {0x2001, 0x1001, 0x3105, 0x4003, 0x3103};
constexpr std::uint16_t kTcr = 0x5C10;  // the version register the bench sets

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qmfuzz::QuietConsole();
  const qmfuzz::ToolFolder folder;  // write notes the fuse's reading looks for: none but this input's
  qmfuzz::Input in(data, size);
  const std::uint32_t chip = kChips[in.U8() % std::size(kChips)];
  const std::uint16_t chainEnd = in.U16();
  const std::uint16_t start = in.U16();
  otp::FuseGeometry g{};
  if (!otp::SetFuseGeometryForChip(&g, chip)) return 0;
  const std::vector<std::uint8_t> image = in.Bytes(g.EfuseTotalSize);

  std::string bench = "[adapter]\npla.E610 = 0x5C100000\nfuse_chip = " + std::to_string(chip) + "\n";
  char line[40];
  for (std::size_t p = 0; p < image.size(); ++p) {
    if (image[p] == 0xFF) continue;
    std::snprintf(line, sizeof line, "fuse.%X = 0x%02X\n", static_cast<unsigned>(p), image[p]);
    bench += line;
  }
  qmfuzz::ModelBackend model;
  std::string error;
  if (!model.Start(bench, &error)) qmfuzz::Fatal("bench: " + error);  // the bench is ours: it must build

  otptest::RecordPtr io = otptest::NewRecord();
  io->MsgMask = 0;
  otp::ResetRegAccessState(io.get());
  otp::ResetFuseState(io.get());
  otp::SetFuseGeometryForChip(&io->Fuse, chip);
  const otp::ChipInfo* info = otp::FindChip(chip);
  io->CurChipType = chip;
  io->CurChipFamily = info ? info->family : 0;
  io->Fuse.EfuseLastEndByte = static_cast<std::uint16_t>(chainEnd % (g.EfuseAutoloadEnd + 8));
  io->Fuse.InternalEfuseLastEndByte = static_cast<std::uint16_t>(start % g.EfuseTotalSize);

  otp::PgAdapter& a = qmfuzz::OpenModelAdapter(model, io.get(), chip, kTcr);

  io->PgAction = 7;
  otp::DumpEFuse(io.get(), &a, true, true);
  for (int type = 0; type < 12; ++type) {
    for (std::uint8_t area = 0; area < 2; ++area) {
      const std::uint16_t found = otp::EfuseSeekGphyUphyAndEndOfOtp(io.get(), &a, type, in.U16(), nullptr, 1 + in.U8(),
                                                                      area, start);
      if (found != otp::kEfuseSeekReadFailed && found > g.EfuseTotalSize) __builtin_trap();
    }
  }
  otp::CheckNICEfuseContent(io.get(), &a);
  otp::CheckEfuseTable(io.get(), &a, static_cast<std::uint16_t>(g.EfuseAutoloadEnd));
  otp::ShowEfuseWriteCount(io.get(), &a);
  otp::ShowEfuseIoErrStatus(io.get(), &a);
  qmfuzz::CloseModelAdapter(a);
  return 0;
}
