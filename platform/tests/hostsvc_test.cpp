// The host services of the platform layer: the registry store, the Windows
// folder's INF files, helper processes and WMI's query form.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/device_io.h"
#include "platform/inf.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/utf16.h"
#include "platform/wmi.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a registry store and a Windows folder of its own under a new folder in /tmp,
// both named through environment variables. Only win/inf is created here, and it starts without
// files; the registry's folder is left to the store.
class TempDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qm_hostsvc_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::setenv("QM_REGISTRY_DIR", (root_ + "/reg").c_str(), 1);
    ::setenv("QM_WINDOWS_DIR", (root_ + "/win").c_str(), 1);
    fs::create_directories(root_ + "/win/inf");
  }
  void TearDown() override {
    // Injected failures belong to the process, not to the folder, so they are cleared here even
    // when a test stopped early at an ASSERT; otherwise they could hit the next test.
    plat::testing::ClearRegistryFailures();
    ::unsetenv("QM_REGISTRY_FAIL");
    fs::remove_all(root_);
  }
  std::string root_;
};

// Stores a string as REG_SZ with its terminating zero. The size is given in bytes, two for each
// UTF-16 unit: "one" and its zero make 4 units, so 8 bytes.
long SetSz(plat::HKEY k, const char16_t* name, const std::u16string& v) {
  std::u16string z = v;
  z.push_back(0);
  return plat::RegSetValueExW(k, name, plat::REG_SZ, reinterpret_cast<const std::uint8_t*>(z.data()),
                              static_cast<std::uint32_t>(z.size() * 2));
}

// ---- registry ------------------------------------------------------------------

using Registry = TempDirs;

TEST_F(Registry, KeysAndValuesWithoutRegardToCase) {
  plat::HKEY k = nullptr;
  // Opening never creates the key; it has to fail until RegCreateKeyExW has made it.
  EXPECT_EQ(plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, u"SYSTEM\\Test", &k), plat::kErrorFileNotFound);
  // Creates the missing levels in one call. Only the backslash separates keys, so the '/' is part
  // of the last key's name and must survive the way the store keeps it.
  ASSERT_EQ(plat::RegCreateKeyExW(plat::HKEY_LOCAL_MACHINE, u"SYSTEM\\Test\\{Abc}/x", &k), 0);
  ASSERT_EQ(SetSz(k, u"Name", u"one"), 0);
  const std::uint8_t d[4] = {1, 2, 3, 4};
  ASSERT_EQ(plat::RegSetValueExW(k, u"Num", plat::REG_DWORD, d, 4), 0);
  // A REG_DWORD must be exactly 4 bytes. The refused value must not be stored either, as the count
  // of two values at the end shows.
  EXPECT_EQ(plat::RegSetValueExW(k, u"Bad", plat::REG_DWORD, d, 3), plat::kErrorInvalidParameter);
  plat::RegCloseKey(k);
  ASSERT_EQ(plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, u"system\\TEST\\{ABC}/X", &k), 0);
  std::uint32_t type = 0, size = 0;
  // Without a data buffer the call only reports the type and the size needed.
  ASSERT_EQ(plat::RegQueryValueExW(k, u"name", &type, nullptr, &size), 0);
  EXPECT_EQ(type, plat::REG_SZ);
  EXPECT_EQ(size, 8u);  // "one" and its zero
  std::uint8_t small[4];
  size = sizeof small;
  // 4 bytes are too few for the 8 stored: the call fails but sets size to the 8 needed, so a
  // caller can retry with a larger buffer.
  EXPECT_EQ(plat::RegQueryValueExW(k, u"Name", nullptr, small, &size), plat::kErrorMoreData);
  EXPECT_EQ(size, 8u);
  std::uint8_t num[4] = {};
  size = 4;
  ASSERT_EQ(plat::RegQueryValueExW(k, u"NUM", &type, num, &size), 0);
  EXPECT_EQ(type, plat::REG_DWORD);
  EXPECT_EQ(num[3], 4);
  EXPECT_EQ(plat::RegQueryValueExW(k, u"absent", nullptr, nullptr, &size), plat::kErrorFileNotFound);
  // Overwriting keeps one value.
  ASSERT_EQ(SetSz(k, u"NAME", u"two"), 0);
  // Both start at 9, a wrong answer, so the results must have been written by the call.
  std::uint32_t subKeys = 9, values = 9;
  ASSERT_EQ(plat::RegQueryInfoKeyW(k, &subKeys, &values), 0);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 2u);
  plat::RegCloseKey(k);
}

TEST_F(Registry, SubkeysEnumerateInAStableOrder) {
  plat::HKEY root = nullptr;
  ASSERT_EQ(plat::RegCreateKeyExW(plat::HKEY_LOCAL_MACHINE, u"Class", &root), 0);
  for (const char16_t* n : {u"0010", u"0002", u"b", u"A"}) {
    plat::HKEY k = nullptr;
    ASSERT_EQ(plat::RegCreateKeyExW(root, n, &k), 0);
    plat::RegCloseKey(k);
  }
  std::vector<std::u16string> names;
  for (std::uint32_t i = 0;; ++i) {
    char16_t name[16];
    // In and out: the buffer's room before the call, the name's length without its zero after it.
    // It must be set anew for each index, or the next name would be measured against the last
    // one's length.
    std::uint32_t chars = 16;
    long rc = plat::RegEnumKeyExW(root, i, name, &chars);
    if (rc == plat::kErrorNoMoreItems) break;
    ASSERT_EQ(rc, 0);
    names.emplace_back(name, chars);
  }
  // The order does not follow creation (0010, 0002, b, A). An index loop relies on it staying the
  // same from one call to the next.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"0002", u"0010", u"A", u"b"}));
  char16_t tiny[2];
  std::uint32_t chars = 2;
  EXPECT_EQ(plat::RegEnumKeyExW(root, 0, tiny, &chars), plat::kErrorMoreData);
  plat::RegCloseKey(root);
}

TEST_F(Registry, FailuresInjectedPerOperation) {
  plat::HKEY k = nullptr;
  ASSERT_EQ(plat::RegCreateKeyExW(plat::HKEY_LOCAL_MACHINE, u"SYSTEM\\Services\\qm", &k), 0);
  // Makes one value write fail with code 5, only under a key whose path contains the given text,
  // in any letter case. The first SetSz below uses it up and the second succeeds.
  plat::testing::InjectRegistryFailure(plat::testing::RegOp::kSetValue, 5, 1, u"services\\QM");
  EXPECT_EQ(SetSz(k, u"v", u"1"), 5);
  EXPECT_EQ(SetSz(k, u"v", u"1"), 0);
  plat::RegCloseKey(k);
  ::setenv("QM_REGISTRY_FAIL", "open@services=1234", 1);
  // The variable names an operation, a piece of the key's path and the code to return. Opening
  // SYSTEM alone passes, since its path does not contain "services".
  EXPECT_EQ(plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, u"SYSTEM\\Services\\qm", &k), 1234);
  EXPECT_EQ(plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, u"SYSTEM", &k), 0);
  plat::RegCloseKey(k);
}

// Four processes each add 25 values to one key at the same time. If a writer read the key and
// wrote it back without a lock, it would drop values of the others and the count would fall short
// of 100.
TEST_F(Registry, ProcessesWritingAtOnceLoseNothing) {
  plat::HKEY k = nullptr;
  ASSERT_EQ(plat::RegCreateKeyExW(plat::HKEY_LOCAL_MACHINE, u"Shared", &k), 0);
  plat::RegCloseKey(k);
  constexpr int kProcs = 4, kValues = 25;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      plat::HKEY key = nullptr;
      // The child leaves through _exit, so it neither runs the remaining tests nor flushes the
      // parent's buffered output a second time. Its exit code tells the failed step: 1 for opening
      // the key, 2 for writing a value.
      if (plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, u"Shared", &key)) ::_exit(1);
      for (int i = 0; i < kValues; ++i) {
        const std::u16string name = plat::Utf8ToUtf16("p" + std::to_string(p) + "v" + std::to_string(i));
        if (SetSz(key, name.c_str(), u"x")) ::_exit(2);
      }
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ASSERT_EQ(plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, u"Shared", &k), 0);
  std::uint32_t values = 0;
  ASSERT_EQ(plat::RegQueryInfoKeyW(k, nullptr, &values), 0);
  EXPECT_EQ(values, static_cast<std::uint32_t>(kProcs * kValues));
  plat::RegCloseKey(k);
}

// ---- Windows folder and INF files ---------------------------------------------------

using Inf = TempDirs;

TEST_F(Inf, OemInfFilesAndTheirVersionSection) {
  char16_t dir[260];
  const std::uint32_t n = plat::GetWindowsDirectoryW(dir, 260);
  ASSERT_GT(n, 0u);
  // On success the result is the length without the zero; when the buffer is too small it is the
  // room needed, zero included, hence n + 1.
  EXPECT_EQ(plat::GetWindowsDirectoryW(dir, 3), n + 1);
  // 8-bit and UTF-16 files; only OEM*.INF match, in name order.
  std::ofstream(root_ + "/win/inf/oem12.inf", std::ios::binary)
      << "; comment\r\n[Version]\r\nSignature=\"$Windows NT$\"\r\nCatalogFile = \"qm, usb.cat\" ; x\r\n"
         "DriverVer=04/27/2015,10.1.2\r\n";
  // Builds UTF-16 little endian by hand: the byte order mark FF FE, then each ASCII character
  // followed by a zero byte.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("[version]\r\nsignature=$Chicago$\r\ncatalogfile=second.cat\r\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  std::ofstream(root_ + "/win/inf/OEM2.INF", std::ios::binary) << utf16;
  std::ofstream(root_ + "/win/inf/other.inf", std::ios::binary) << "[Version]\r\n";
  std::ofstream(root_ + "/win/inf/oem9.inf", std::ios::binary) << "[Strings]\r\nx=1\r\n";
  // The folder on disk is "inf" and the files differ in letter case, so the pattern only matches
  // if case is ignored along the path as well as in the name.
  const std::u16string pattern = std::u16string(dir, n) + u"\\INF\\OEM*.INF";
  plat::WIN32_FIND_DATAW data{};
  HANDLE h = plat::FindFirstFileW(pattern.c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<std::string> names{plat::Utf16ToUtf8(data.cFileName)};
  while (plat::FindNextFileW(h, &data)) names.push_back(plat::Utf16ToUtf8(data.cFileName));
  plat::FindClose(h);
  // Names sort by their characters as stored: the upper-case O comes before the lower-case o, and
  // oem12 before oem9 because 1 comes before 9. Package numbers are not compared as numbers.
  EXPECT_EQ(names, (std::vector<std::string>{"OEM2.INF", "oem12.inf", "oem9.inf"}));

  plat::HINF inf = plat::SetupOpenInfFileW(u"oem12.inf", nullptr, plat::kInfStyleWin4, nullptr);
  ASSERT_NE(inf, plat::kInvalidInf);
  plat::INFCONTEXT ctx{};
  ASSERT_TRUE(plat::SetupFindFirstLineW(inf, u"version", u"catalogfile", &ctx));
  char16_t field[64];
  std::uint32_t need = 0;
  ASSERT_TRUE(plat::SetupGetStringFieldW(&ctx, 1, field, 64, &need));
  // The quotes are taken off, the comma inside them does not split the field, and the comment
  // after ';' is dropped.
  EXPECT_EQ(std::u16string(field), u"qm, usb.cat");
  ASSERT_TRUE(plat::SetupFindFirstLineW(inf, u"Version", u"DriverVer", &ctx));
  ASSERT_TRUE(plat::SetupGetStringFieldW(&ctx, 1, field, 64, &need));
  // Here the comma is not quoted, so it ends field 1 and the version behind it is left out.
  EXPECT_EQ(std::u16string(field), u"04/27/2015");
  EXPECT_FALSE(plat::SetupGetStringFieldW(&ctx, 1, field, 4, &need));
  // The field has 10 characters, so 11 with its zero; the failed call still reports that.
  EXPECT_EQ(need, 11u);
  plat::SetupCloseInfFile(inf);
  inf = plat::SetupOpenInfFileW(u"oem2.inf", nullptr, plat::kInfStyleWin4, nullptr);
  ASSERT_NE(inf, plat::kInvalidInf);
  ASSERT_TRUE(plat::SetupFindFirstLineW(inf, u"Version", u"CatalogFile", &ctx));
  ASSERT_TRUE(plat::SetupGetStringFieldW(&ctx, 1, field, 64, &need));
  EXPECT_EQ(std::u16string(field), u"second.cat");
  plat::SetupCloseInfFile(inf);
  // Without a [Version] signature the file is no INF of this style.
  EXPECT_EQ(plat::SetupOpenInfFileW(u"oem9.inf", nullptr, plat::kInfStyleWin4, nullptr), plat::kInvalidInf);
  EXPECT_EQ(plat::SetupOpenInfFileW(u"missing.inf", nullptr, plat::kInfStyleWin4, nullptr), plat::kInvalidInf);
}

TEST_F(Inf, NoWindowsFolderAndNoPackages) {
  plat::WIN32_FIND_DATAW data{};
  char16_t dir[260];
  const std::uint32_t n = plat::GetWindowsDirectoryW(dir, 260);
  // The inf folder exists but holds no matching file, which is reported as error 2, file not
  // found.
  EXPECT_EQ(plat::FindFirstFileW((std::u16string(dir, n) + u"\\INF\\OEM*.INF").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(plat::GetLastError(), 2u);
  ::unsetenv("QM_WINDOWS_DIR");
  EXPECT_EQ(plat::GetWindowsDirectoryW(dir, 260), 0u);
}

// ---- processes ---------------------------------------------------------------------

TEST(Process, StartWaitAndExitCodeThroughTheShell) {
  plat::SHELLEXECUTEINFOW info{};
  // Asks for the process handle in hProcess; without it there would be nothing to wait on or to
  // read the exit code from.
  info.fMask = plat::kSeeMaskNoCloseProcess;
  info.lpFile = u"sh.exe";  // found as "sh" on PATH
  // The double quotes keep "exit 7" together as the one argument that -c takes.
  info.lpParameters = u"-c \"exit 7\"";
  info.nShow = plat::kSwHide;
  ASSERT_TRUE(plat::ShellExecuteExW(&info));
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(plat::WaitForSingleObject(info.hProcess, 5000), plat::kWaitObject0);
  std::uint32_t code = 0;
  ASSERT_TRUE(plat::GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(plat::CloseHandle(info.hProcess));
  EXPECT_EQ(plat::testing::UnreapedProcesses(), 0u);
  // info still holds the old handle value after the close, and a wait on it must fail instead of
  // finding the ended process.
  EXPECT_EQ(plat::WaitForSingleObject(info.hProcess, 1), plat::kWaitFailed);
}

TEST(Process, TimeOutsCostVirtualTimeAndTheChildIsStillReaped) {
  // With so short a grace the wait gives up long before the child's 0.3 seconds are over, although
  // it asks for 5000 ms. The tick count must still advance by the full 5000, which the test itself
  // does not spend waiting.
  plat::testing::SetProcessWaitGrace(5);
  plat::SHELLEXECUTEINFOW info{};
  info.fMask = plat::kSeeMaskNoCloseProcess;
  info.lpFile = u"sh";
  info.nShow = plat::kSwHide;
  info.lpParameters = u"-c \"sleep 0.3\"";
  ASSERT_TRUE(plat::ShellExecuteExW(&info));
  const std::uint64_t t0 = plat::GetTickCount64();
  EXPECT_EQ(plat::WaitForSingleObject(info.hProcess, 5000), plat::kWaitTimeout);
  EXPECT_EQ(plat::GetTickCount64() - t0, 5000u);
  EXPECT_TRUE(plat::CloseHandle(info.hProcess));
  // The handle was closed while the child still ran, so the child can only be collected once it
  // ends. Polls every millisecond, for about 3 seconds at the least before giving up.
  for (int i = 0; i < 3000 && plat::testing::UnreapedProcesses() != 0; ++i) ::usleep(1000);
  EXPECT_EQ(plat::testing::UnreapedProcesses(), 0u);
  // The grace holds for the whole process; a later test that waits for a child needs the longer
  // one.
  plat::testing::SetProcessWaitGrace(3000);
}

TEST(Process, MissingProgramFailsWithFileNotFound) {
  plat::SHELLEXECUTEINFOW info{};
  info.fMask = plat::kSeeMaskNoCloseProcess;
  info.lpFile = u"no-such-program-anywhere.exe";
  EXPECT_FALSE(plat::ShellExecuteExW(&info));
  EXPECT_EQ(plat::GetLastError(), 2u);
  EXPECT_EQ(info.hProcess, nullptr);
}

// ---- WMI ---------------------------------------------------------------------------

TEST(Wmi, LikeAndTheQueryForm) {
  EXPECT_TRUE(plat::wmi::WqlLike(u"USB\\VID_3F1D&PID_7320\\01", u"usb\\vid_3f1d&pid_7320\\01"));
  // '%' stands for any run of characters and '_' for exactly one: here '%' covers the vendor and
  // product part, and '_' the final 1.
  EXPECT_TRUE(plat::wmi::WqlLike(u"USB\\VID_3F1D&PID_7320\\01", u"USB\\%\\0_"));
  // The pattern must cover the whole text; without the last D it is a mere prefix and does not
  // match.
  EXPECT_FALSE(plat::wmi::WqlLike(u"USB\\VID_3F1D", u"USB\\VID_3F1"));
  plat::wmi::Locator* loc = nullptr;
  ASSERT_EQ(plat::wmi::CreateLocator(&loc), 0);
  plat::wmi::Services* svc = nullptr;
  EXPECT_NE(plat::wmi::ConnectServer(loc, u"ROOT\\default", &svc), 0);
  ASSERT_EQ(plat::wmi::ConnectServer(loc, u"root\\cimv2", &svc), 0);
  plat::wmi::Enumerator* e = nullptr;
  // The namespace is accepted but the class is not: a query outside the supported form is an
  // error, not an empty result.
  EXPECT_EQ(plat::wmi::ExecQuery(svc, u"WQL", u"SELECT * FROM Win32_Process", 0, &e), plat::wmi::kWbemEInvalidQuery);
  ::unsetenv("QM_DEVICE_DIR");
  ASSERT_EQ(plat::wmi::ExecQuery(svc, u"WQL",
                                 u"SELECT * FROM Win32_NetworkAdapter where (PNPDeviceID LIKE \"USB\\\\X\")", 0, &e),
            0);
  plat::wmi::Object* o = nullptr;
  std::uint32_t got = 9;
  // An empty result is not a failure: the query succeeds, and the first Next says there is
  // nothing, with got set from 9 to 0.
  EXPECT_EQ(plat::wmi::Next(e, plat::wmi::kInfinite, &o, &got), plat::wmi::kFalse);  // no driver: no adapters
  EXPECT_EQ(got, 0u);
  plat::wmi::Release(e);
  plat::wmi::Release(svc);
  plat::wmi::Release(loc);
  ::setenv("QM_WMI_FAIL", "connect=0x80041003", 1);
  ASSERT_EQ(plat::wmi::CreateLocator(&loc), 0);
  // The code has its top bit set and the result type is signed, so it is compared as an unsigned
  // 32-bit value.
  EXPECT_EQ(static_cast<std::uint32_t>(plat::wmi::ConnectServer(loc, u"root\\cimv2", &svc)), 0x80041003u);
  plat::wmi::Release(loc);
  ::unsetenv("QM_WMI_FAIL");
}

}  // namespace
