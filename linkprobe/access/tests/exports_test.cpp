// The shared library exports exactly the Direct_ names of its public
// headers (linkprobe.h, linkprobe_link.h and diag/diag.h) and the cancel flag of its link
// waits, nothing of the code linked into it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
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

// The names that the public headers declare with LINKPROBE_API.
std::set<std::string> DeclaredNames() {
  std::set<std::string> names;
  for (const char* header : {"linkprobe.h", "linkprobe_link.h", "../diag/diag.h", "../diag/registry_options.h",
                             "../diag/host_queries.h", "../diag/udp_test.h",
                             "../diag/asf_test.h"}) {
    std::ifstream in(std::string(LINKPROBE_HEADER_DIR) + "/" + header);
    EXPECT_TRUE(in.good()) << header;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Join the lines of each declaration: from LINKPROBE_API to the name's '(',
    // ';' or '[' (not the macro's own definition).
    static const std::regex kDeclaration(R"(LINKPROBE_API\s+(?!__attribute__)[^;(]*?\b(\w+)\s*[(;\[])");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kDeclaration); it != std::sregex_iterator(); ++it) {
      names.insert((*it)[1].str());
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
      // link state
      "Direct_IsLink", "Direct_API_IsLink",
      // chip type and capability predicates (linkprobe_link.h)
      "Direct_GetChipType", "Direct_API_ChkBusTypeAndGigaCap", "Direct_API_ChkRmcpCap", "Direct_API_ChkLowGearCap",
      "Direct_API_Chk5GCap", "Direct_API_ChkGigaChipByDID",
      // link, speed and PHY control
      "Direct_API_NWAYReStart", "Direct_API_GetLinkSpeed", "Direct_API_GetLinkCapability", "Direct_CheckLinkSpeed",
      "Direct_CheckLinkSpeed_V2", "Direct_CheckLinkSpeed_V3", "Direct_CfgPhySpeed", "Direct_API_SetForceSpeed",
      "Direct_API_DisableForceMode_1", "Direct_API_DisableForceMode", "Direct_DisableALDPS", "Direct_DisableLowgear",
      "Direct_EnableLowgear", "Direct_debug_dumpPhyReg",
      // cable status test
      "Direct_API_GetCableStatus",
      // diagnostics (diag/diag.h): test frames, traffic test, MAC loopback
      "Direct_API_SetMPCpRxPkt", "Direct_API_SendPkt", "Direct_API_RecvPkt", "Direct_API_MDILoopbackTest_V2",
      "Direct_API_MDILoopbackTest", "Direct_API_MacLbkCfg",
      // driver registry options (diag/registry_options.h)
      "Direct_API_SetHWOption", "Direct_API_SetHWMode", "Direct_API_DisSS", "Direct_API_SetDrvMode",
      "Direct_API_PowerFuncOffLineqaOn", "Direct_API_RestorePowerFuncLineqaOff",
      // host network, power-management and verifier queries (diag/host_queries.h)
      "IpAddrFromFile", "IsDriVerifierEn", "Direct_GetConnName", "del_Adapter_Address", "del_Adapter_Address_v2",
      "get_Adapter_Address", "get_sock_port", "SavePowerManagementSetting", "RestorePowerManagementSetting",
      "EnPowerManagementOption1AndOption2", "Direct_GetRxBrdPckNum", "Driect_IsDriverVerifierEn",
      // gigabit, multi-gigabit, LowGear and PCS loopbacks; link speed
      "Direct_MDILoopbackTestStart", "Direct_MDILoopbackTestStart_V2", "Direct_MDILoopbackTestStart_V3Fiber",
      "Direct_MDILoopbackTestFinish", "Direct_MDILoopbackTestFinish_V2", "Direct_MDILoopbackTestFinish_V3Fiber",
      "Direct_MDILBK5GTestStart", "Direct_MDILBK5GTestFinish", "Direct_MDILBK2p5GigaTestStart",
      "Direct_MDILBK2p5GigaTestFinish", "Direct_MDILBKLowGearTestStart", "Direct_MDILBKLowGearTestFinish",
      "Direct_PCSLoopbackTestStart", "Direct_PCSLoopbackTestEnd", "Direct_API_SetLinkSpeed",
      "Direct_API_SetLinkSpeed_V2",
      // the UDP broadcast test (diag/udp_test.h)
      "Direct_MP_MDILoopbackTest", "g_PktTotalNum", "g_PktSqu",
      // the ASF 2.0 session test (diag/asf_test.h)
      "Direct_API_AsfRmcpTest",
      // the cancel flag of the link waits
      "g_QmlLqaExit"};
  // The list is the headers' own: every LINKPROBE_API name they declare.
  EXPECT_EQ(DeclaredNames(), expected);
  std::set<std::string> exported = ExportedNames(LINKPROBE_LIBRARY_PATH);
  ASSERT_FALSE(exported.empty()) << LINKPROBE_LIBRARY_PATH;
  for (const std::string& name : expected) EXPECT_TRUE(exported.count(name)) << name << " is not exported";
  for (const std::string& name : exported) {
    // Symbols the toolchain itself adds (sanitizer bookkeeping, _init/_fini).
    if (name.rfind("__", 0) == 0 || name == "_init" || name == "_fini") continue;
    EXPECT_TRUE(expected.count(name)) << name << " should not be exported";
  }
}

// Every function that the two public headers declare is exported, and the
// names resolve through the dynamic loader as a client would find them.
TEST(ExportsTest, HeaderFunctionsResolveByTheirUndecoratedNames) {
  void* library = dlopen(LINKPROBE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name : {"Direct_API_GetOID", "Direct_API_UsbExtDbgFlag", "Direct_API_GetIODeviceObject",
                           "Direct_ReadPhyUshort", "Direct_API_IsLink", "Direct_GetChipType",
                           "Direct_CheckLinkSpeed_V2", "Direct_API_GetCableStatus"}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  // The cancel flag is one byte of data that a client can set.
  auto* flag = static_cast<volatile bool*>(dlsym(library, "g_QmlLqaExit"));
  ASSERT_NE(flag, nullptr);
  EXPECT_FALSE(*flag);
  dlclose(library);
}

// g_QmlLqaExit is a data object of the size of a bool, not a function.
TEST(ExportsTest, CancelFlagIsABoolSizedObject) {
  std::ifstream in(LINKPROBE_LIBRARY_PATH, std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(image.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr eh;
  std::memcpy(&eh, image.data(), sizeof eh);
  bool found = false;
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, image.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
    if (sh.sh_type != SHT_DYNSYM) continue;
    Elf64_Shdr strtab;
    std::memcpy(&strtab, image.data() + eh.e_shoff + sh.sh_link * eh.e_shentsize, sizeof strtab);
    for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, image.data() + sh.sh_offset + off, sizeof sym);
      if (std::string(image.data() + strtab.sh_offset + sym.st_name) != "g_QmlLqaExit") continue;
      found = true;
      EXPECT_EQ(ELF64_ST_TYPE(sym.st_info), STT_OBJECT);
      EXPECT_EQ(sym.st_size, sizeof(bool));
      EXPECT_NE(sym.st_shndx, SHN_UNDEF);
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
