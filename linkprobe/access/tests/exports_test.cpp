// The shared library exports the Direct_ names of its public headers (and the
// cancel flag of its link waits), nothing of the code linked into it.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Defined global symbols of an ELF64 shared object's dynamic symbol table.
std::set<std::string> ExportedNames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr eh;
  std::memcpy(&eh, image.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
  auto section = [&](std::size_t i) {
    Elf64_Shdr sh{};
    std::size_t at = eh.e_shoff + i * eh.e_shentsize;
    if (at + sizeof sh <= image.size()) std::memcpy(&sh, image.data() + at, sizeof sh);
    return sh;
  };
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh = section(i);
    if (sh.sh_type != SHT_DYNSYM) continue;
    Elf64_Shdr strtab = section(sh.sh_link);
    for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      if (sh.sh_offset + off + sizeof sym > image.size()) break;
      std::memcpy(&sym, image.data() + sh.sh_offset + off, sizeof sym);
      if (sym.st_shndx == SHN_UNDEF) continue;
      int bind = ELF64_ST_BIND(sym.st_info);
      if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
      std::size_t at = strtab.sh_offset + sym.st_name;
      if (at >= image.size()) continue;
      names.insert(std::string(image.data() + at, strnlen(image.data() + at, image.size() - at)));
    }
  }
  return names;
}

TEST(ExportsTest, OnlyTheLibrarysOwnNamesAreExported) {
  const std::set<std::string> expected = {
      // transport and diagnostic mode
      "Direct_API_GetOID", "Direct_API_SetOID", "Direct_API_EnableQLMDiag", "Direct_API_DisableQLMDiag",
      "Direct_IsUsbDevice", "Direct_API_PHYDiagStart", "Direct_API_PHYDiagEnd", "Direct_API_PHYAccessStart",
      "Direct_API_PHYAccessEnd", "Direct_API_ERIAccessStart", "Direct_API_ERIAccessEnd", "Direct_API_Usb_EnterPGMode",
      "Direct_API_Usb_LeavePGMode", "Direct_API_UsbExtDbgFlag",
      // discovery and adapter information
      "Direct_API_GetIODeviceObject", "Direct_API_Open", "Direct_API_Close", "Direct_API_GetAdapterInfo",
      "Direct_API_GetAdapterInfoEx", "Direct_API_GetAdapterInfoV2", "Direct_GetFullPnpId2CoFriName",
      "Direct_GetUSBPortAndHubNo", "Direct_GetUSBDrvInstanceInfo", "Direct_API_GetStatistics",
      "Direct_IsNetCxDriver",
      // registers, PHY and bus
      "Direct_ReadPhyUshort", "Direct_WritePhyUshort", "Direct_API_WriteRegister", "Direct_API_ReadRegister",
      "Direct_API_WriteUSBRegister", "Direct_API_ReadUSBRegister", "Direct_API_DirectWriteRegister",
      "Direct_API_DirectReadRegister", "Direct_API_USBIOWriteRegister", "Direct_API_USBIOReadRegister",
      "Direct_API_USBDirectIOWriteRegister", "Direct_API_USBDirectIOReadRegister", "Direct_API_ReadbcdDevice",
      "Direct_API_ReadbcdUSB", "Direct_API_ReadDriverVer", "Direct_USBDefineMask", "Direct_USBDirectRead",
      "Direct_USBDirectWrite", "Direct_GetMacReg", "Direct_WriteMacReg", "Direct_ReadMACOCP", "Direct_WriteMACOCP",
      "Direct_ReadGPHYOCP", "Direct_WriteGPHYOCP", "Direct_WritePciConfigSpace", "Direct_GetPciConfigSpace",
      "Direct_API_WritePCIePhy", "Direct_API_GetSrcMac", "Direct_API_SetPktFilterType", "Direct_API_TriggerHW",
      "Direct_API_Qlm_DumpDrvInternalVar",
      // link
      "Direct_IsLink", "Direct_API_IsLink"};
  std::set<std::string> exported = ExportedNames(LINKPROBE_LIBRARY_PATH);
  ASSERT_FALSE(exported.empty()) << LINKPROBE_LIBRARY_PATH;
  for (const std::string& name : expected) EXPECT_TRUE(exported.count(name)) << name << " is not exported";
  for (const std::string& name : exported) {
    // Symbols the toolchain itself adds (sanitizer bookkeeping, _init/_fini).
    if (name.rfind("__", 0) == 0 || name == "_init" || name == "_fini") continue;
    EXPECT_TRUE(name.rfind("Direct_", 0) == 0 || name == "g_QmlLqaExit") << name << " should not be exported";
  }
}

}  // namespace
