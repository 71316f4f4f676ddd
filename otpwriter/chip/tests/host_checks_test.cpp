// Driver and host checks, selective suspend and the adapter restart, against
// the simulated driver, its registry keys and the host's Windows folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "otpwriter/chip/host_checks.h"
#include "otpwriter/chip/selective_suspend.h"
#include "otpwriter/chip/tests/devctl_util.h"
#include "otpwriter/chip/devctl_util.h"
#include "platform/registry.h"
#include "platform/wmi.h"
#include "platform/utf16.h"

namespace otptest {
namespace {

using namespace otp;
namespace fs = std::filesystem;

// ---- driver version and programming-mode level -------------------------------------

struct VersionCase {
  // Windows code as GetWindowsVersionCode gives it: 4 to 6 for the 6.x versions, 7 and 8 for
  // version 10, split at build 22000.
  std::uint32_t os;
  std::uint32_t chip;  // its family decides
  bool oemChip;
  // Becomes the VID_ part of the bench's instance_id. With OS 8 and chip 0x3105, a 4A21 adapter
  // passes at 0x80013, while 3F1D still fails at 0xA0000.
  const char* vendor;
  std::uint32_t version;
  // 0 when the version is accepted, 27 when it is too low for the row's OS, chip and vendor.
  PG_Status result;
  std::uint8_t level;
};

// The verdict and the level are separate answers, so a row can pass one and not the other. For OS
// 8, chip 0x3105 and vendor 4A21, version 0x80013 gives 0 and 0x80012 gives 27, yet the level is 1
// in both rows. For OS 4 and chip 0x2001, 0x6000A is accepted with level 0, and 0x6000B raises the
// level to 1. Moving a limit in either function means moving the pair of rows around it.
TEST_F(DevCtlTest, DriverVersionMinimumAndLevelTable) {
  const VersionCase cases[] = {
      // Windows 11, gigabit adapter of the maker
      {8, 0x3105, false, "3F1D", 0xA0000, 27, 0},
      {8, 0x3105, true, "3F1D", 0xA0000, 27, 0},
      {8, 0x3105, true, "4A21", 0x80013, 0, 1},
      {8, 0x3105, true, "4A21", 0x80012, 27, 1},
      {8, 0x3105, false, "3F1D", 0xA0001, 0, 2},
      // Windows 10, Fast Ethernet
      {7, 0x2001, false, "3F1D", 0x9FFFF, 27, 0},
      {7, 0x2001, true, "4A21", 0x8000A, 0, 1},
      {7, 0x2001, true, "4A21", 0x80009, 27, 0},
      // the DASH chip alone
      {7, 0x0201, false, "3F1D", 0x8000A, 0, 1},
      {7, 0x0201, false, "3F1D", 0x80009, 27, 0},
      // older Windows
      {4, 0x2001, false, "3F1D", 0x6000A, 0, 0},
      {4, 0x2001, false, "3F1D", 0x6000B, 0, 1},
      {4, 0x3003, false, "3F1D", 0x60001, 0, 1},
      {5, 0x2001, false, "3F1D", 0x70009, 27, 0},
      {5, 0x3003, false, "3F1D", 0x70001, 0, 1},
      {6, 0x2001, false, "3F1D", 0x80007, 0, 0},
      {6, 0x3003, false, "3F1D", 0x80001, 0, 0},
      {6, 0x3003, false, "3F1D", 0x80002, 0, 1},
  };
  // Version and instance id are bench text, so each row needs its own simulator run, ended by
  // StopSim before the next Start.
  for (const VersionCase& c : cases) {
    char extra[160];
    std::snprintf(extra, sizeof extra, "driver_version = 0x%X\ninstance_id = USB\\VID_%s&PID_7320\\1\n", c.version,
                  c.vendor);
    // An ASSERT inside a helper leaves just that helper; this wrapper makes the test stop too,
    // instead of going on without an adapter.
    ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3003", extra)));
    ASSERT_NO_FATAL_FAILURE(FillAdapterInfo(1));
    const otp::ChipInfo* info = otp::FindChip(c.chip);
    ASSERT_NE(info, nullptr);
    // The bench describes a 0x3003 adapter in each row. The row's chip is written into the records
    // by hand, with the family in both the request and the adapter, so that the two never
    // disagree.
    io_->CurChipType = c.chip;
    io_->CurChipFamily = info->family;
    A()->ChipFamily = info->family;
    io_->Caps.HwSuppOemDriver = c.oemChip;
    const std::string what = std::to_string(c.os) + " " + info->icName + " " + std::to_string(c.version);
    EXPECT_EQ(CheckDriverVersion(io_.get(), A(), c.os), c.result) << what;
    // No row expects 9, so a call that leaves the level unwritten fails the comparison.
    std::uint8_t level = 9;
    GetDriSuppPGModeVer(io_.get(), A(), c.os, &level);
    EXPECT_EQ(level, c.level) << what;
    StopSim();
  }
}

TEST_F(DevCtlTest, UnreadableDriverVersionGives26) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3003")));
  // The fault is set after Start, so the start itself is not disturbed. Status 26 keeps "could not
  // be read" apart from 27, which means "read, but too low".
  ASSERT_EQ(Ctl("fail 0 always 31 0x00010116"), "ok");
  EXPECT_EQ(CheckDriverVersion(io_.get(), A(), 7), 26u);
}

TEST(OsCode, ByVersionAndBuild) {
  struct Case {
    plat::OsVersion v;
    std::uint32_t code;
  };
  // The last three cases pin the split inside version 10: build 21999 still gives 7, build 22000
  // gives 8. Versions 6.2 and 6.3 share code 6.
  for (const Case& c : {Case{{6, 0, 6000}, 4}, Case{{6, 1, 7601}, 5}, Case{{6, 2, 9200}, 6}, Case{{6, 3, 9600}, 6},
                        Case{{10, 0, 19045}, 7}, Case{{10, 0, 22000}, 8}, Case{{10, 0, 21999}, 7}}) {
    plat::testing::SetOsVersion(c.v);
    std::uint32_t code = 0;
    // This function answers 1 on success, unlike the PG_Status functions, where 0 is success.
    EXPECT_EQ(GetWindowsVersionCode(&code), 1u);
    EXPECT_EQ(code, c.code) << c.v.major << "." << c.v.minor << "." << c.v.build;
  }
  // The override outlives the loop and would reach later tests. The loop uses EXPECT, not ASSERT,
  // so a failed case cannot skip this call.
  plat::testing::ClearOsVersion();
}

// ---- the driver catalog and the installation check ------------------------------------

TEST(DriverCatalog, ShapeOfTheTable) {
  // These are the table sizes before filtering; the candidate counts below are what architecture,
  // family and the OEM flag leave of them.
  EXPECT_EQ(DriverCatalogEntries(4), 3u);
  EXPECT_EQ(DriverCatalogEntries(5), 5u);
  EXPECT_EQ(DriverCatalogEntries(6), 12u);
  EXPECT_EQ(DriverCatalogEntries(7), 12u);
  const auto x64 = plat::kProcessorArchitectureAmd64;
  // OS 6 on x64 for a maker's gigabit adapter: entry 11 is OEM-only.
  auto c6 = DriverCatalogCandidates(6, x64, kFamilyGbe, false, u"");
  // Twelve entries less the OEM-only one. That one is last, so indexes 4 and 5 below still mean
  // table entries 4 and 5.
  EXPECT_EQ(c6.size(), 11u);
  EXPECT_EQ(c6[4].minimum.year, 2013);
  EXPECT_EQ(c6[4].pgMode.month, 4);
  // An entry listed under one OS code can name another to be judged by: this one is in the OS 6
  // list and carries 7.
  EXPECT_EQ(c6[5].judgeOsCode, 7u);
  EXPECT_EQ(DriverCatalogCandidates(6, x64, kFamilyGbe, true, u"").size(), 12u);
  // ARM hosts skip entries 4 to 11 on OS 6, and 6 to 11 on OS 7 (ARM64 too).
  EXPECT_EQ(DriverCatalogCandidates(6, plat::kProcessorArchitectureArm, kFamilyGbe, true, u"").size(), 4u);
  // The OEM flag is true in both ARM calls, so the architecture alone removes entries: 12 - 8 = 4
  // for OS 6, and 12 - 6 = 6 for OS 7.
  EXPECT_EQ(DriverCatalogCandidates(7, plat::kProcessorArchitectureArm64, kFamilyGbe, true, u"").size(), 6u);
  // Fast Ethernet names and dates differ from the gigabit ones.
  auto fe = DriverCatalogCandidates(4, x64, kFamilyFe, false, u"");
  auto gb = DriverCatalogCandidates(4, x64, kFamilyGbe, false, u"");
  EXPECT_NE(fe[2].name, gb[2].name);
  EXPECT_EQ(fe[2].pgMode.month, 6);
  EXPECT_EQ(gb[2].pgMode.day, 20);
  // OS 8: the service name.
  auto c8 = DriverCatalogCandidates(8, x64, kFamilyGbe, false, u"qmusb");
  // ASSERT, because the next line indexes the list. For OS 8 the one candidate is built from the
  // service name plus ".cat" instead of being looked up by entry.
  ASSERT_EQ(c8.size(), 1u);
  EXPECT_EQ(c8[0].name, "qmusb.cat");
  EXPECT_TRUE(DriverCatalogCandidates(8, x64, kFamilyGbe, false, u"").empty());
}

// Adds what an installation check reads from the host: INF files in the simulated Windows folder,
// and catalog names taken from the real table so that a package can match it.
class InstallTest : public DevCtlTest {
 protected:
  // The date is month first, as in "04/27/2015". Binary mode keeps the line ends exactly as
  // written, and a file of the same name is replaced. The catalog line carries a trailing ";"
  // remark on purpose: the reader has to separate it from the name before comparing, or no package
  // here would match.
  void WriteInf(const std::string& name, const std::string& catalog, const std::string& date) {
    std::ofstream(sim_.WindowsDir() + "/INF/" + name, std::ios::binary)
        << "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Net\r\nCatalogFile=" << catalog
        << " ; the package's catalog\r\nDriverVer=" << date << ",1.2.3.4\r\n";
  }
  // The arguments must agree with the tests that use it, which run with OS code 7 and the gigabit
  // chip 0x3105; a name from another list need not match there. The entry has to be below the size
  // of that list.
  std::string GigabitName(std::size_t entry) {
    return DriverCatalogCandidates(7, plat::kProcessorArchitectureAmd64, kFamilyGbe, false, u"")[entry].name;
  }
};

TEST_F(InstallTest, InboxDriverWithoutAnyPackage) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3105", "driver_version = 0xA0001\n")));
  SetChip(0x3105);
  // The level follows this field, not the bench: the second half changes the field alone, to
  // 0x90000, and the programming mode is no longer allowed.
  io_->DriverVersion = 0xA0001;
  int dateOk = 0;
  // The return value 1 says that the check ran. The verdict is in dateOk and SuppPGMode, both
  // still 0 before the call.
  EXPECT_EQ(CheckDriverInstall(io_.get(), A(), &dateOk, 7), 1);
  EXPECT_EQ(dateOk, 1);
  EXPECT_EQ(io_->SuppPGMode, 1u);
  EXPECT_EQ(io_->DriSuppPGModeVer, 2);
  EXPECT_NE(Console().find(" No OEM driver packages on this machine. \n"), std::string::npos);
  EXPECT_NE(Console().find(" Inbox Driver. Please Update Driver! \n"), std::string::npos);
  // Below level 2 the programming mode is not allowed.
  io_->SuppPGMode = 0;
  // The version is now too low for level 2, but dateOk still becomes 1: with no package there is
  // no date to fail.
  io_->DriverVersion = 0x90000;
  dateOk = 0;
  EXPECT_EQ(CheckDriverInstall(io_.get(), A(), &dateOk, 7), 1);
  EXPECT_EQ(dateOk, 1);
  EXPECT_EQ(io_->SuppPGMode, 0u);
}

TEST_F(InstallTest, PackageOfAnotherCatalogIsAnInboxDriver) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3105")));
  SetChip(0x3105);
  io_->DriverVersion = 0xA0001;
  // A package file exists this time, so the "no OEM packages" branch is not what leads to the
  // inbox answer; the catalog name is simply not among the candidates.
  WriteInf("oem3.inf", "someoneelse.cat", "01/01/2020");
  int dateOk = 0;
  EXPECT_EQ(CheckDriverInstall(io_.get(), A(), &dateOk, 7), 1);
  EXPECT_EQ(dateOk, 1);
  EXPECT_EQ(io_->SuppPGMode, 1u);
  EXPECT_NE(Console().find(" Inbox Driver."), std::string::npos);
}

TEST_F(InstallTest, OldPackageDateEndsTheListWithoutTheFlag) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3105")));
  SetChip(0x3105);
  io_->DriverVersion = 0xA0001;
  // The upper-case file name must be found like a lower-case one. The driver version is the one
  // that allows programming mode in the inbox tests, so the old date alone turns the result.
  WriteInf("OEM7.INF", GigabitName(0), "03/01/2015");
  int dateOk = 0;
  EXPECT_EQ(CheckDriverInstall(io_.get(), A(), &dateOk, 7), 1);
  EXPECT_EQ(dateOk, 0);
  EXPECT_EQ(io_->SuppPGMode, 0u);
  // Without the inbox message the zero flag can be put down to a matched package with an old date.
  EXPECT_EQ(Console().find("Inbox Driver"), std::string::npos);
  // Through the job step the run sees the date mismatch.
  std::uint32_t flag = 7;
  // A date mismatch is not an error of the step: it returns 0 and reports through the flag. The
  // preset 7 shows that the 0 was written.
  EXPECT_EQ(CheckDriverInstallStep(io_.get(), A(), 7, &flag), 0u);
  EXPECT_EQ(flag, 0u);
}

TEST_F(InstallTest, NewPackageAllowsProgrammingMode) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3105")));
  SetChip(0x3105);
  io_->DriverVersion = 0xA0001;
  // This package alone would end as an inbox driver. It must not decide the result when a second
  // one names a listed catalog.
  WriteInf("oem1.inf", "unrelated.cat", "01/01/2020");
  WriteInf("oem2.inf", GigabitName(1), "04/27/2015");
  int dateOk = 0;
  EXPECT_EQ(CheckDriverInstall(io_.get(), A(), &dateOk, 7), 1);
  EXPECT_EQ(dateOk, 1);
  EXPECT_EQ(io_->SuppPGMode, 1u);
  EXPECT_NE(Console().find(" Count = 1, CatalogFile = " + GigabitName(1)), std::string::npos);
}

TEST_F(InstallTest, NoWindowsFolderFails) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3105")));
  SetChip(0x3105);
  ::unsetenv("QM_WINDOWS_DIR");
  int dateOk = 0;
  EXPECT_EQ(CheckDriverInstall(io_.get(), A(), &dateOk, 7), 0);
  EXPECT_NE(Console().find(" Get Windows Directory failed! \n"), std::string::npos);
  std::uint32_t flag = 1;
  // The check's 0 means that it could not run, and the step turns this into status 27, unlike the
  // date mismatch, which leaves the status 0.
  EXPECT_EQ(CheckDriverInstallStep(io_.get(), A(), 7, &flag), 27u);
}

TEST_F(InstallTest, DriverReportAndFakeChip) {
  struct Case {
    const char* extra;
    int report;
    // In the row without a report this value is not compared; its 1 just keeps the console check
    // below from running.
    int genuine;
  };
  for (const Case& c : {Case{"", 1, 1}, Case{"report_version = 2\n", 0, 1}, Case{"fake_chip = 1\n", 1, 0}}) {
    ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3105", c.extra)));
    SetChip(0x3105);
    EXPECT_EQ(GetDrvInternalVarReport(io_.get(), A()), c.report) << c.extra;
    // The genuineness question is put only after the driver has delivered its report.
    if (c.report) {
      EXPECT_EQ(CheckFakeChip(io_.get(), A()), c.genuine) << c.extra;
    }
    if (!c.genuine) {
      EXPECT_NE(Console().find("#0 Driver check chip ISRAM Fail!!!\n"), std::string::npos);
    }
    StopSim();
  }
}

// ---- selective suspend ------------------------------------------------------------

std::u16string ClassKey(const std::string& driverKey) {
  // Takes the class GUID with its four-digit instance, such as "{...}\0007", and gives the path
  // below HKEY_LOCAL_MACHINE.
  return u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + plat::Utf8ToUtf16(driverKey);
}

std::string RegString(const std::u16string& key, const char16_t* name) {
  plat::HKEY k = nullptr;
  if (plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, key.c_str(), &k)) return "<no key>";
  char16_t buf[128] = {};
  // The registry counts bytes, not characters: 128 UTF-16 units make 256.
  std::uint32_t size = sizeof buf;
  long rc = plat::RegQueryValueExW(k, name, nullptr, reinterpret_cast<std::uint8_t*>(buf), &size);
  plat::RegCloseKey(k);
  return rc ? "<none>" : plat::Utf16ToUtf8(buf);
}

std::string RegDword(const std::u16string& key, const char16_t* name) {
  plat::HKEY k = nullptr;
  if (plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, key.c_str(), &k)) return "<no key>";
  std::uint8_t b[4] = {};
  std::uint32_t size = 4;
  long rc = plat::RegQueryValueExW(k, name, nullptr, b, &size);
  plat::RegCloseKey(k);
  // A DWORD is stored low byte first, so the bytes 3, 0, 0, 0 read as "3".
  return rc ? "<none>" : std::to_string(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
}

class SuspendTest : public DevCtlTest {
 protected:
  // Adapters found without identification: their records hold the driver's
  // adapter information.
  void Find(int count) {
    // Needs the simulator running with at least this many adapters, so the tests call it after
    // Start.
    FillAdapterInfo(count);
    io_->NicCount = static_cast<std::uint32_t>(count);
    // The DrvOption path works for this code; DrvOptionCases shows that code 5 has nothing to do.
    io_->OsCode = 7;
    io_->MsgMask |= kMsgTrace;
    // Selects the device console for the restart tests: DevconFileName gives devcon64.exe for
    // AMD64.
    io_->SystemInfo.wProcessorArchitecture = plat::kProcessorArchitectureAmd64;
  }
};

TEST_F(SuspendTest, ClassKeysOfListedAdaptersAreSwitchedOff) {
  ASSERT_NO_FATAL_FAILURE(Start("[adapter]\nbus = usb\ndriver_key = {4d36e972-e325-11ce-bfc1-08002be10318}\\0007\n"
                                "component_id = usb\\vid_3f1d&pid_7385&rev_3000\nselective_suspend = 1\n"
                                "[adapter]\nbus = usb\ncomponent_id = usb\\vid_1234&pid_0001\nselective_suspend = 1\n"
                                "[adapter]\nbus = usb\ncomponent_id = usb\\vid_3f1d&pid_7320\nselective_suspend = 0\n"
                                "[adapter]\nbus = usb\ncomponent_id = usb\\vid_3f1d&pid_7330\nselective_suspend = none\n",
                                4));
  const std::u16string first = ClassKey("{4d36e972-e325-11ce-bfc1-08002be10318}\\0007");
  ASSERT_EQ(RegString(first, u"*SelectiveSuspend"), "1");
  // 0 means that something was changed, 1 that nothing needed changing.
  EXPECT_EQ(DisableSelectiveSuspendOld(io_.get()), 0u);
  EXPECT_EQ(RegString(first, u"*SelectiveSuspend"), "0");
  // An adapter outside the table keeps its setting; "0" and absent stay.
  EXPECT_EQ(RegString(ClassKey("{4d36e972-e325-11ce-bfc1-08002be10318}\\0001"), u"*SelectiveSuspend"), "1");
  EXPECT_EQ(RegString(ClassKey("{4d36e972-e325-11ce-bfc1-08002be10318}\\0003"), u"*SelectiveSuspend"), "<none>");
  // The next run finds nothing to change.
  EXPECT_EQ(DisableSelectiveSuspendOld(io_.get()), 1u);
}

TEST_F(SuspendTest, RegistryFailuresCountAsAChange) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3105")));
  plat::testing::InjectRegistryFailure(plat::testing::RegOp::kOpen, 5, 1);
  // A pass that hits an error must not answer 1, since that would claim there was nothing to
  // change.
  EXPECT_EQ(DisableSelectiveSuspendOld(io_.get()), 0u);
  EXPECT_NE(Console().find("Error RegOpenKey DRIVER_KEY!!! retCode = 5\n"), std::string::npos);
  plat::testing::InjectRegistryFailure(plat::testing::RegOp::kQueryInfo, 5, 1);
  EXPECT_EQ(DisableSelectiveSuspendOld(io_.get()), 0u);
  plat::testing::ClearRegistryFailures();
}

TEST_F(SuspendTest, DrvOptionCases) {
  ASSERT_NO_FATAL_FAILURE(Start("[adapter]\nbus = usb\nservice = qmusbcx\ndrv_option = 0\n"
                                "[adapter]\nbus = usb\nservice = qmusb\ndrv_option = 0\ndrv_mode = 1\nparam_drv_option = 2\n"
                                "[adapter]\nbus = usb\nservice = qmusb\n",
                                3));
  Find(3);
  std::uint32_t n = 0;
  // Three adapters give two names, because equal service names are stored once. The names have to
  // be collected before the DrvOption pass that works through them.
  ASSERT_EQ(GetDriverServiceNameEx(io_.get(), 3, &n), 1);
  EXPECT_EQ(n, 2u);  // two adapters share "qmusb"
  EXPECT_EQ(DisableSelectiveSuspendByDrvOptionEx(io_.get()), 0u);
  const std::u16string svc = u"SYSTEM\\CurrentControlSet\\Services\\";
  // "cx" services are skipped.
  EXPECT_EQ(RegDword(svc + u"qmusbcx", u"DrvOption"), "0");
  EXPECT_NE(Console().find("ServiceName = qmusbcx. Skip disabling SS.\n"), std::string::npos);
  // DrvMode 1 keeps the key's DrvOption; its Parameters subkey is still set.
  EXPECT_EQ(RegDword(svc + u"qmusb", u"DrvOption"), "0");
  // The bench starts this value at 2, so 3 proves a write even though the parent key was left
  // alone.
  EXPECT_EQ(RegDword(svc + u"qmusb\\Parameters", u"DrvOption"), "3");
  EXPECT_NE(Console().find("Set KeyValue2 = 3\n"), std::string::npos);
  EXPECT_EQ(DisableSelectiveSuspendByDrvOptionEx(io_.get()), 1u);
  // Other OS codes have nothing to do.
  io_->OsCode = 5;
  EXPECT_EQ(DisableSelectiveSuspendByDrvOptionEx(io_.get()), 1u);
}

TEST_F(SuspendTest, ServiceNamesFailForAMissingName) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3105")));
  // The preset 5 shows that the count is reset to 0 even when the call fails.
  std::uint32_t n = 5;
  EXPECT_EQ(GetDriverServiceNameEx(io_.get(), 0, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_NE(Console().find("Invalid adapater num 0.\n"), std::string::npos);
  EXPECT_EQ(GetDriverServiceNameEx(io_.get(), 1, &n), 0);  // not read from the driver yet
  EXPECT_NE(Console().find("Adapter 0 Cannot find driver service name.\n"), std::string::npos);
  // Loads the driver's adapter information, which holds the service name; the same call then
  // succeeds.
  Find(1);
  EXPECT_EQ(GetDriverServiceNameEx(io_.get(), 1, &n), 1);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(plat::Utf16ToUtf8(io_->DrvService[0].ServiceName), "qmusb");
}

// ---- restart -----------------------------------------------------------------------

TEST_F(SuspendTest, RestartThroughTheDeviceConsole) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3105", "connect_after = 3\n")));
  Find(1);
  A()->DiagOn = 1;
  // Marks the adapter as open, so the 0 expected after the restart proves that the reset itself
  // dropped the state.
  A()->HandleOpen = 1;
  open_.clear();
  EXPECT_EQ(ResetQlmAdapter(io_.get(), A(), 2), 0u);
  EXPECT_EQ(Get("resets"), "1");
  EXPECT_EQ(A()->HandleOpen, 0u);
  // The "@" makes the device console take the text as a device instance id instead of a hardware
  // id pattern.
  EXPECT_NE(Console().find("#0 Parameter = restart \"@USB\\VID_"), std::string::npos);
  // Mode 3 also waits until the host shows the adapter connected: three
  // "connecting" answers, so three sleeps of 500 ms.
  const std::uint64_t t0 = plat::GetTickCount64();
  EXPECT_EQ(ResetQlmAdapter(io_.get(), A(), 3), 0u);
  EXPECT_EQ(Get("resets"), "2");
  const std::uint64_t spent = plat::GetTickCount64() - t0;
  EXPECT_GE(spent, 1500u);  // and the device console's real run time
  EXPECT_LT(spent, 1500u + 5000u);
  // Both restarts ended before their waits returned: their processes are reaped.
  EXPECT_EQ(plat::testing::UnreapedProcesses(), 0u);
}

TEST_F(SuspendTest, AdapterThatNeverConnectsTimesOut) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3105", "connect_after = never\n")));
  Find(1);
  const std::uint64_t t0 = plat::GetTickCount64();
  EXPECT_EQ(ResetQlmAdapter(io_.get(), A(), 1), 255u);
  // 31 sleeps of 500 ms, 15.5 s in total, before the wait gives up with 255.
  EXPECT_EQ(plat::GetTickCount64() - t0, 31u * 500u);
  EXPECT_NE(Console().find("Enable adapter time out!\n"), std::string::npos);
  // The time-out is told to the user on the console and kept out of the log.
  EXPECT_EQ(Log().find("Enable adapter time out!"), std::string::npos);
  // Media disconnected counts as connected.
  ASSERT_EQ(Ctl("set 0 connect_after 0"), "ok");
  ASSERT_EQ(Ctl("set 0 link down"), "ok");
  EXPECT_EQ(IsAdapterConnected(io_.get(), devctl::Info(A())->PnpInstanceId), 1);
}

TEST_F(SuspendTest, WmiFailuresAnswerNotConnected) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3105")));
  Find(1);
  using plat::wmi::testing::Step;
  for (Step s : {Step::kLocator, Step::kConnect, Step::kBlanket, Step::kQuery}) {
    plat::wmi::testing::InjectWmiFailure(s, static_cast<plat::wmi::HRESULT>(0x80041003u), 1);
    EXPECT_EQ(IsAdapterConnected(io_.get(), devctl::Info(A())->PnpInstanceId), 0);
    // Each early exit has to undo the COM initialization it made; a depth above 0 would mean a
    // leak on that path.
    EXPECT_EQ(plat::wmi::testing::ComInitDepth(), 0);
  }
  // COM that never initializes: ten tries 2 s apart, then the query anyway.
  plat::wmi::testing::InjectWmiFailure(Step::kCoInit, static_cast<plat::wmi::HRESULT>(0x80004005u), 10);
  const std::uint64_t t0 = plat::GetTickCount64();
  EXPECT_EQ(IsAdapterConnected(io_.get(), devctl::Info(A())->PnpInstanceId), 1);
  // Ten times 2000 ms: the sleep follows the tenth failed try as well.
  EXPECT_EQ(plat::GetTickCount64() - t0, 20000u);
  plat::wmi::testing::ClearWmiFailures();
  EXPECT_NE(Console().find("Could not connect. Error code = 0x80041003\n"), std::string::npos);
}

TEST_F(SuspendTest, DeviceConsoleThatNeverEndsGives255AndIsReaped) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3105", "restart_hang = 1\n")));
  Find(1);
  plat::testing::SetProcessWaitGrace(1);
  const std::uint64_t t0 = plat::GetTickCount64();
  EXPECT_EQ(ResetQlmAdapter(io_.get(), A(), 2), 255u);
  // 120 waits of 5 s are ten minutes on the platform clock.
  EXPECT_EQ(plat::GetTickCount64() - t0, 120u * 5000u);
  const std::string text = Console();
  EXPECT_NE(text.find("#0 Waiting for Reset adapter. Retry 120 time(s)...\n"), std::string::npos);
  EXPECT_NE(text.find("#0 Reset adapter error!\n"), std::string::npos);
  EXPECT_EQ(Get("resets"), "0");
}

TEST_F(SuspendTest, MissingDeviceConsoleGives120RetriesAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3105")));
  Find(1);
  io_->SystemInfo.wProcessorArchitecture = 0x77;  // devcon32, which this host does not have on PATH under that name
  // Copied into a string, because setenv can invalidate the pointer that getenv returned.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  const std::uint64_t t0 = plat::GetTickCount64();
  EXPECT_EQ(ResetQlmAdapter(io_.get(), A(), 2), 255u);
  ::setenv("PATH", path.c_str(), 1);
  // No time passes: a console that cannot be started is not waited for, though the message still
  // reports 120 retries.
  EXPECT_EQ(plat::GetTickCount64(), t0);
  EXPECT_NE(Console().find("#0 devcon32.exe ErrorCode = 2\n"), std::string::npos);
  EXPECT_NE(Console().find("Retry 120 time(s)"), std::string::npos);
}

TEST(DeviceConsole, NameByHostArchitecture) {
  // The arguments are Windows processor architecture values: 12 is ARM64, 5 ARM, 9 AMD64 and 0
  // x86, whose name is also the fallback for unknown values.
  EXPECT_EQ(std::u16string(DevconFileName(12)), u"devconARM64.exe");
  EXPECT_EQ(std::u16string(DevconFileName(5)), u"devconARM32.exe");
  EXPECT_EQ(std::u16string(DevconFileName(9)), u"devcon64.exe");
  EXPECT_EQ(std::u16string(DevconFileName(0)), u"devcon32.exe");
  // Pins the size of the id table, so adding or removing an adapter id has to be matched here.
  EXPECT_EQ(SelectiveSuspendIdCount(), 63u);
}

}  // namespace
}  // namespace otptest
