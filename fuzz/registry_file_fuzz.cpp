// Registry store files: the input as the values file of a key (and its
// subkey folders' names), read back through key information, subkey
// enumeration and value queries into small and large buffers.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/registry.h"
#include "platform/utf16.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = [] {
    const std::string root = qmfuzz::ScratchDir() + "/registry";
    ::setenv("QM_REGISTRY_DIR", root.c_str(), 1);
    plat::HKEY key = nullptr;
    if (plat::RegCreateKeyExW(plat::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Fuzz\\Sub", &key) == 0) plat::RegCloseKey(key);
    return root + "/HKLM/SOFTWARE/Fuzz";
  }();
  qmfuzz::Input in(data, size);
  // The first text names the value to look for beside the fixed ones.
  const std::u16string asked = plat::Utf8ToUtf16(in.Text());
  const std::vector<std::uint8_t> values = in.Rest();
  {
    std::FILE* f = std::fopen((folder + "/.values").c_str(), "wb");
    if (!f) return 0;
    if (!values.empty()) std::fwrite(values.data(), 1, values.size(), f);
    std::fclose(f);
  }
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Fuzz", &key) != 0) return 0;
  std::uint32_t subKeys = 0, valueCount = 0;
  plat::RegQueryInfoKeyW(key, &subKeys, &valueCount);
  for (std::uint32_t i = 0; i < 4; ++i) {
    char16_t name[256];
    std::uint32_t chars = 256;
    if (plat::RegEnumKeyExW(key, i, name, &chars) != 0) break;
  }
  for (const std::u16string& name : {asked, std::u16string(u"DriverDesc"), std::u16string(u"DrvOption"),
                                     std::u16string(u"ComponentId"), std::u16string()}) {
    std::uint32_t type = 0;
    std::uint8_t small[4];
    std::uint8_t large[1024];
    std::uint32_t n = sizeof small;
    plat::RegQueryValueExW(key, name.c_str(), &type, small, &n);
    n = sizeof large;
    plat::RegQueryValueExW(key, name.c_str(), &type, large, &n);
    n = 0;
    plat::RegQueryValueExW(key, name.c_str(), &type, nullptr, &n);
  }
  plat::RegCloseKey(key);
  return 0;
}
