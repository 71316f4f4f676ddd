// Otpwriter: the console programming tool.
#include <string>
#include <vector>

#include "otpwriter/core/startup.h"
#include "platform/utf16.h"

int main(int argc, char** argv) {
  // The tool works on UTF-16 arguments, as Windows hands them over.
  std::vector<std::u16string> wide;
  wide.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) wide.push_back(plat::Utf8ToUtf16(argv[i]));
  std::vector<char16_t*> wargv;
  for (std::u16string& arg : wide) wargv.push_back(arg.data());
  wargv.push_back(nullptr);
  return otp::OtpwriterMain(argc, wargv.data(), otp::ToolRunSteps());
}
