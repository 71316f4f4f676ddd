// Map files: the input as the chip's map file, read for every format version,
// medium and the flags that change how it is read (its end of autoload, node
// ID and serial number positions, the "/mapmac" and "/rec" reads).
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "otpwriter/core/map_file.h"
#include "otpwriter/core/tests/formats_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qmfuzz::QuietConsole();
  static otptest::RecordPtr io = otptest::NewRecord();
  static const bool inScratch = ::chdir(qmfuzz::ScratchDir().c_str()) == 0;
  (void)inScratch;
  qmfuzz::Input in(data, size);
  std::memset(io.get(), 0, sizeof *io);
  io->MsgMask = otp::kDefaultMsgMask;
  const std::uint8_t flags = in.U8();
  io->PgTarget = flags & 1 ? otp::kTargetEeprom : otp::kTargetEfuse;
  io->NchkctFlag = (flags >> 1) & 1;
  io->RecFlag = (flags >> 2) & 1;
  io->MapmacFlag = (flags >> 3) & 1;
  io->Fuse.HwSuppOtpVer = static_cast<std::uint8_t>((flags >> 4) % 7);
  io->Fuse.EfuseSkipByte = static_cast<std::uint16_t>(in.U8() % 40);
  io->Fuse.EfuseAutoloadEnd = in.U16() % 3000;
  io->Caps.EepromNodeIdPos = static_cast<std::uint16_t>(in.U8() % 140);
  io->Caps.HwSuppSnFormatVer = static_cast<std::uint8_t>(in.U8() % 5);
  io->Caps.HwSuppSnLen = in.U8();
  io->RegMap.Sn = 0xC4B8;
  io->RegMap.Vid = 0xC050;
  std::snprintf(io->Files.MapFile, sizeof io->Files.MapFile, "FUZZ.map");
  const std::vector<std::uint8_t> text = in.Rest();
  qmfuzz::WriteScratchFile("FUZZ.map", text.data(), text.size());
  otp::PgAdapter adapter{};
  otp::GetInfoFromMap(io.get(), &adapter);
  if (io->EfuseMapEndOfAutoload > otp::kEfuseImageSize) __builtin_trap();
  return 0;
}
