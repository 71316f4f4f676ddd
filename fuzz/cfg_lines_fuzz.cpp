// CFG files: every line through the line preparation, the split into keyword
// and values, the hex value parser, the version check and the keyword lookup of
// both media's tables, the NODEID line rewrite; then the whole input as a CFG
// file through the file reader and the write-back's rewrite.
#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "otpwriter/core/cfg_syntax.h"
#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/hex_text.h"
#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/tests/formats_util.h"

namespace {

int CheckNodeId(void*, otp::QmIoRequest*, otp::PgAdapter*, std::uint8_t slot, char* values) {
  std::uint8_t b[6];
  return (slot == 1 && !otp::ParseCfgHexBytes(values, b, 6)) ? otp::kCfgValueError : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qmfuzz::QuietConsole();
  static otptest::RecordPtr io = [] {
    otptest::RecordPtr r = otptest::NewRecord();
    otptest::NameTables(r.get());
    return r;
  }();
  static const bool inScratch = ::chdir(qmfuzz::ScratchDir().c_str()) == 0;
  (void)inScratch;
  if (size == 0) return 0;
  io->PgTarget = data[0] & 1 ? otp::kTargetEfuse : otp::kTargetEeprom;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.find('\n', at), text.size());
    char line[otp::kCfgLineSize] = {};
    std::memcpy(line, text.data() + at, std::min(end - at, sizeof line - 1));
    at = end + 1;
    char copy[otp::kCfgLineSize];
    std::memcpy(copy, line, sizeof line);
    if (otp::PrepareCfgLine(line)) {
      otp::CfgLineParts parts = otp::SplitCfgLine(line);
      std::uint8_t values[48];
      otp::ParseCfgHexBytes(parts.values, values, 1 + data[0] % 48);
      otp::CheckCfgVersionValue(parts.values);
      otp::FindCfgKeyword(io.get(), parts.keyword);
    }
    otp::AsciiHexToByte(copy);
    char big[2 * otp::kCfgLineSize] = {};
    std::memcpy(big, copy, sizeof copy);
    const std::uint8_t value[6] = {1, 2, 3, 4, 5, 6};
    otp::RewriteCfgLine(big, sizeof big, value);
  }

  qmfuzz::WriteScratchFile("FUZZ.cfg", text);
  otp::ParseCfgFile(io.get(), nullptr, "FUZZ.cfg", 65, 56, true, CheckNodeId, nullptr);
  otp::CfgRewritePlan plan;
  plan.nodeId = true;
  plan.sn = (data[0] & 2) != 0;
  otp::RewriteCfgText(io.get(), text, plan);
  return 0;
}
