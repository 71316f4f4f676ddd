// External patch files: the input as the eFuse or EEPROM patch file, read into
// the patch slots (blocks, their first records, CRC checks) and then through
// the CRC maintenance that rewrites the file's CRC32 lines.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/tests/formats_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qmfuzz::QuietConsole();
  static otptest::RecordPtr io = otptest::NewRecord();
  static const bool inScratch = ::chdir(qmfuzz::ScratchDir().c_str()) == 0;
  (void)inScratch;
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  std::memset(io.get(), 0, sizeof *io);
  io->MsgMask = otp::kDefaultMsgMask;
  io->NchkcrcFlag = flags & 1;
  io->AllExtPatchFlag = (flags >> 1) & 1;
  io->ExtPatchCrcNo = 1u << ((flags >> 2) & 3);
  io->Fuse.HwSuppOtpVer = static_cast<std::uint8_t>((flags >> 4) % 7);
  const std::uint32_t medium = flags & 0x80 ? otp::kMediumEfuse : otp::kMediumEeprom;
  std::snprintf(io->Files.EfuseExtPatchFile, sizeof io->Files.EfuseExtPatchFile, "FUZZ.dat");
  std::snprintf(io->Files.EepromExtPatchFile, sizeof io->Files.EepromExtPatchFile, "FUZZ.dat");
  const std::string path = qmfuzz::WriteScratchFile("FUZZ.dat", data + 1, size - 1);
  std::copy(path.begin(), path.end(), io->ExtPatchFile);
  otp::PgAdapter adapter{};
  otp::SetPatchTableFromExtPatchFile(io.get(), &adapter, medium);
  for (const otp::ExtPatchSlot& s : io->EfuseExtPatch) {
    if (s.DataLength > otp::kPatchDataMax) __builtin_trap();
  }
  otp::ExtPatchCrcMaintenance(io.get());
  return 0;
}
