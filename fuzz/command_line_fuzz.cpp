// The command line: the input as an argument vector (arguments end at NUL
// bytes, characters are 16-bit little-endian), parsed into a fresh run record
// after the executable's name, which also picks the brand.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "otpwriter/core/args.h"
#include "otpwriter/core/tests/formats_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qmfuzz::QuietConsole();
  std::vector<std::u16string> args{u"Otpwriter64"};
  std::u16string current;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (c == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) args.push_back(current);
  if (args.size() > 64) args.resize(64);
  std::vector<char16_t*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  otptest::RecordPtr io = otptest::NewRecord();
  otp::SelectBrandByExeName(io.get(), argv[0]);
  otp::ParseArguments(static_cast<int>(args.size()), argv.data(), io.get());
  return 0;
}
