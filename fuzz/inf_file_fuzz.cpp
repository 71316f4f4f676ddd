// INF files: the input as a driver package, opened as SetupAPI opens it
// (UTF-16 with or without a byte-order mark, or 8-bit text), its lines looked
// up by section and key and their fields read into small and large buffers.
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/inf.h"
#include "platform/utf16.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string path = plat::Utf8ToUtf16(qmfuzz::WriteScratchFile("fuzz.inf", data, size));
  std::uint32_t errorLine = 0;
  plat::HINF inf = plat::SetupOpenInfFileW(path.c_str(), nullptr, 2, &errorLine);
  if (inf == plat::kInvalidInf) return 0;
  const struct {
    const char16_t* section;
    const char16_t* key;
  } lookups[] = {{u"Version", u"DriverVer"}, {u"Version", u"Class"},    {u"Version", u"Provider"},
                 {u"Version", u"ClassGUID"}, {u"Strings", u"Company"}, {u"", u""}};
  for (const auto& l : lookups) {
    plat::INFCONTEXT context{};
    if (!plat::SetupFindFirstLineW(inf, l.section, l.key, &context)) continue;
    for (std::uint32_t field = 0; field < 5; ++field) {
      char16_t small[4];
      char16_t large[512];
      std::uint32_t required = 0;
      plat::SetupGetStringFieldW(&context, field, small, 4, &required);
      plat::SetupGetStringFieldW(&context, field, large, 512, &required);
      plat::SetupGetStringFieldW(&context, field, nullptr, 0, &required);
    }
  }
  plat::SetupCloseInfFile(inf);
  return 0;
}
