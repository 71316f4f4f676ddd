// The UI configuration file: the input as the file the front end writes, read
// by the tool's start-up (GUI mode, debug level, comments, long lines).
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "otpwriter/core/startup.h"
#include "otpwriter/core/tests/formats_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qmfuzz::QuietConsole();
  static otptest::RecordPtr io = otptest::NewRecord();
  static const std::string path = qmfuzz::ScratchDir() + "/FuzzUI.cfg";
  qmfuzz::WriteScratchFile("FuzzUI.cfg", data, size);
  std::memset(io.get(), 0, sizeof *io);
  io->MsgMask = otp::kDefaultMsgMask;
  io->UiCfgFileName = path.c_str();
  otp::ParseUiConfiguration(io.get());
  return 0;
}
