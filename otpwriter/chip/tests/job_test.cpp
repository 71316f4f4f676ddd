// A whole adapter job through the serial run, step by step with the requests
// and the simulated waiting time of each step; and the start-up path that
// switches selective suspend off, restarts the adapters and ends with 28.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "otpwriter/chip/device_steps.h"
#include "otpwriter/chip/tests/devctl_util.h"
#include "otpwriter/core/adapters.h"
#include "otpwriter/core/runs.h"
#include "platform/registry.h"

namespace otptest {
namespace {

using namespace otp;
namespace fs = std::filesystem;

// ---- one job, measured ---------------------------------------------------------------

struct StepCost {
  std::string name;
  std::uint64_t requests;
  std::uint64_t waitMs;
  std::uint32_t result;
};
plat::testing::SimHarness* g_sim = nullptr;
std::vector<StepCost> g_costs;
JobSteps g_real;

std::uint64_t DriverRequests() {
  std::string r = g_sim->Control("get 0 requests");
  return r.rfind("ok ", 0) == 0 ? std::stoull(r.substr(3)) : 0;
}

template <typename F>
auto Measure(const char* name, F&& f) {
  const std::uint64_t r0 = DriverRequests();
  const std::uint64_t t0 = plat::GetTickCount64();
  auto result = f();
  g_costs.push_back({name, DriverRequests() - r0, plat::GetTickCount64() - t0, static_cast<std::uint32_t>(result)});
  return result;
}

#define QM_MEASURED(field, ...)                                                   \
  [](QmIoRequest* io, PgAdapter* a __VA_OPT__(, ) __VA_ARGS__) {                  \
    return Measure(#field, [&] { return g_real.field(io, a QM_ARGS_##field); }); \
  }
#define QM_ARGS_CheckDriverVersion , os
#define QM_ARGS_CheckDriverInstall , os, ok
#define QM_ARGS_GetDrvInternalVarReport
#define QM_ARGS_CheckFakeChip
#define QM_ARGS_EnterPGMode
#define QM_ARGS_QM_ISRAM_SubmitPatchCode
#define QM_ARGS_PgParaCheck
#define QM_ARGS_CheckEepromExist
#define QM_ARGS_ProgramEfuse
#define QM_ARGS_LeavePGMode

// The steps other parts of the tool own stand in as passing steps here.
PG_Status Passes(QmIoRequest*, PgAdapter*) { return E_PG_SUCCESS; }
// The medium's programming asks for the autoload at exit, as the media do.
PG_Status ProgramsTheMedium(QmIoRequest* io, PgAdapter*) {
  io->SwAutoloadPending = 1;
  return E_PG_SUCCESS;
}

class JobTest : public DevCtlTest {};

TEST_F(JobTest, WholeJobUpToTheMediumAndBackOut) {
  ASSERT_NO_FATAL_FAILURE(Start("[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\nconnect_after = 2\n"));
  g_sim = &sim_;
  // The tool's own discovery and identification, on a fresh run record.
  ASSERT_EQ(ToolDiscovery(), 0u) << Console();
  io_->PgTarget = kTargetEfuse;
  io_->PgAction = 7;

  JobSteps base = DefaultJobSteps();
  base.PgParaCheck = Passes;
  base.CheckEepromExist = Passes;
  base.ProgramEfuse = ProgramsTheMedium;
  g_real = DeviceJobSteps(base);
  JobSteps measured = g_real;
  measured.CheckDriverVersion = QM_MEASURED(CheckDriverVersion, std::uint32_t os);
  measured.CheckDriverInstall = QM_MEASURED(CheckDriverInstall, std::uint32_t os, std::uint32_t* ok);
  measured.GetDrvInternalVarReport = QM_MEASURED(GetDrvInternalVarReport);
  measured.CheckFakeChip = QM_MEASURED(CheckFakeChip);
  measured.EnterPGMode = QM_MEASURED(EnterPGMode);
  measured.QM_ISRAM_SubmitPatchCode = QM_MEASURED(QM_ISRAM_SubmitPatchCode);
  measured.PgParaCheck = QM_MEASURED(PgParaCheck);
  measured.CheckEepromExist = QM_MEASURED(CheckEepromExist);
  measured.ProgramEfuse = QM_MEASURED(ProgramEfuse);
  measured.LeavePGMode = QM_MEASURED(LeavePGMode);
  io_->JobOps = &measured;
  g_costs.clear();

  EXPECT_EQ(SerialPG(io_.get()), 0u);
  EXPECT_EQ(io_->ResultCode[0], 0u);
  std::vector<std::string> order;
  for (const StepCost& c : g_costs) order.push_back(c.name);
  EXPECT_EQ(order, (std::vector<std::string>{"CheckDriverVersion", "CheckDriverInstall", "GetDrvInternalVarReport",
                                             "CheckFakeChip", "EnterPGMode", "QM_ISRAM_SubmitPatchCode", "PgParaCheck",
                                             "CheckEepromExist", "ProgramEfuse", "LeavePGMode"}));
  // Programming mode was entered and left through the driver, the autoload ran,
  // and the adapter reset restarted it through the device console.
  EXPECT_EQ(Get("pg_enters"), "1");
  EXPECT_EQ(Get("pg_leaves"), "1");
  EXPECT_EQ(Get("autoloads_started"), "1");
  EXPECT_EQ(Get("resets"), "1");
  EXPECT_EQ(io_->Adapter[0].HandleOpen, 0u);
  std::string report = "step requests wait_ms result\n";
  for (const StepCost& c : g_costs) {
    char line[128];
    std::snprintf(line, sizeof line, "%-26s %6llu %8llu %u\n", c.name.c_str(), static_cast<unsigned long long>(c.requests),
                  static_cast<unsigned long long>(c.waitMs), c.result);
    report += line;
    RecordProperty(c.name + "_requests", static_cast<int>(c.requests));
    RecordProperty(c.name + "_wait_ms", static_cast<int>(c.waitMs));
  }
  std::printf("%s", report.c_str());
  g_sim = nullptr;
}

// ---- a fake chip through the job ---------------------------------------------------------

// "/chkfkic": a chip whose instruction SRAM reads back otherwise ends its job
// with 180 and both lines; a genuine chip without images is not checked.
TEST_F(JobTest, ChkfkicFindsAFakeChipAndSkipsAChipWithoutImages) {
  struct Case {
    const char* bench;
    PG_Status result;
    std::vector<std::string> lines;
  } cases[] = {
      {"model = 0x0102\nisram_fake = pla:0x20\n", 180,
       {"Check Remainder PLA_ISRAM fail!!! offset = F800.\n", "Submit patch code Failed!!!\n", "Check Chip ISRAM Fail!!!\n"}},
      {"model = 0x0102\nisram_fake = usb\n", 180,
       {"Check Remainder USB_ISRAM fail!!! offset = F800\n", "Submit patch code Failed!!!\n", "Check Chip ISRAM Fail!!!\n"}},
      {"model = 0x0102\n", 0, {}},
      {"model = 0x0201\npackaging = 2\n", 0, {"Skip check ISRAM!!!\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bench);
    ASSERT_NO_FATAL_FAILURE(Start(std::string("[adapter]\nbus = usb\nservice = qmusb\n") + c.bench));
    ASSERT_EQ(ToolDiscovery(), 0u) << Console();
    io_->PgTarget = kTargetEfuse;
    io_->PgAction = 7;
    io_->ChkfkicFlag = 1;
    JobSteps base = DefaultJobSteps();
    base.PgParaCheck = Passes;
    base.CheckEepromExist = Passes;
    base.ProgramEfuse = ProgramsTheMedium;
    JobSteps steps = DeviceJobSteps(base);
    io_->JobOps = &steps;
    console_.Clear();
    EXPECT_EQ(SerialPG(io_.get()), 0u);
    EXPECT_EQ(io_->ResultCode[0], c.result);
    const std::string text = Console();
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      at = text.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << " in order in:\n" << text;
    }
    if (c.result == 0) {
      EXPECT_EQ(text.find("ISRAM fail"), std::string::npos) << text;
    }
    // The job still left programming mode.
    EXPECT_EQ(Get("pg_leaves"), "1");
    StopSim();
  }
}

// ---- start-up with selective suspend on ------------------------------------------------

using StartupSuspendTest = ToolProcessTest;

TEST_F(StartupSuspendTest, SwitchedOffRestartedEndsWith28ThenTheNextStartProceeds) {
  ASSERT_NO_FATAL_FAILURE(Start("[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\ndrv_option = 0\n"
                                "param_drv_option = 4\n"));
  root_ = sim_.Root() + "/line";
  fs::create_directories(root_ + "/x64");
  fs::copy_file(OTPWRITER_EXE, root_ + "/x64/Otpwriter64");
  std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=0\r\n";
  // The test's own handle is let go: the tool opens the adapter itself.
  for (Direct_ADAPTER_INFO& info : open_) Direct_API_Close(info.DeviceHandle);
  open_.clear();

  EXPECT_EQ(RunTool({"/efuse", "/w", "/log"}), 28);
  const std::u16string svc = u"SYSTEM\\CurrentControlSet\\Services\\qmusb";
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, svc.c_str(), &key), 0);
  std::uint8_t b[4] = {};
  std::uint32_t size = 4;
  ASSERT_EQ(plat::RegQueryValueExW(key, u"DrvOption", nullptr, b, &size), 0);
  EXPECT_EQ(b[0], 1);
  plat::RegCloseKey(key);
  ASSERT_EQ(plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, (svc + u"\\Parameters").c_str(), &key), 0);
  ASSERT_EQ(plat::RegQueryValueExW(key, u"DrvOption", nullptr, b, &size), 0);
  EXPECT_EQ(b[0], 5);
  plat::RegCloseKey(key);
  EXPECT_EQ(Get("resets"), "1");  // restarted through the device console
  std::string log = ToolLog();
  EXPECT_NE(log.find("Must disable NIC selective suspend feature !!!"), std::string::npos) << log;

  const int second = RunTool({"/efuse", "/w", "/log"});
  EXPECT_NE(second, 28);
  EXPECT_EQ(second, 0);
  log = ToolLog();
  EXPECT_EQ(log.find("Must disable NIC selective suspend feature"), std::string::npos) << log;
  EXPECT_EQ(Get("pg_enters"), "1");
  EXPECT_EQ(Get("pg_leaves"), "1");
}

// ---- the direct adapter commands and a job through the tool itself ----------------------

class ToolCommandTest : public StartupSuspendTest {
 protected:
  int Counter(const std::string& key) { return std::stoi(Get(key)); }
};

// Each command against one adapter of the simulated driver: the resets of the
// chip (the device object goes and comes back), the device console's restart,
// the LED blinks, and a job that runs the device-control steps, reads the fuse
// and leaves through the adapter restart.
TEST_F(ToolCommandTest, ResetCommandsAndAJobRunTheDeviceControlSteps) {
  ASSERT_NO_FATAL_FAILURE(Start("[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\npla.DD90 = 0x00000CFF\n"));
  root_ = sim_.Root() + "/line";
  fs::create_directories(root_ + "/x64");
  fs::copy_file(OTPWRITER_EXE, root_ + "/x64/Otpwriter64");
  std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=0\r\n";
  for (Direct_ADAPTER_INFO& info : open_) Direct_API_Close(info.DeviceHandle);
  open_.clear();

  struct Row {
    std::vector<std::string> args;
    int exit;
    int resets;           // chip resets and restarts the command causes
    const char* extDbg;   // the debug flag the driver holds afterwards, null: not checked
    int ledWrites;        // writes of the LED register
    const char* text;     // on the console
  };
  const Row rows[] = {
      {{"/rst", "/#", "0"}, 5, 1, nullptr, 0, "Software Reset\n"},
      {{"/rest", "/#", "0"}, 5, 1, nullptr, 0, "Disable/Enable Nic\n"},
      {{"/hardrst", "/#", "0"}, 5, 1, "4", 0, "Hard Reset\nReset Flag = 0x00000004\n"},
      {{"/extrst", "1", "/#", "0"}, 5, 0, "1", 0, "External Reset\nReset Flag = 0x00000001\n"},
      {{"/idnt", "/#", "0"}, 5, 0, nullptr, 100, "This is QML7320BvA\n"},
      {{"/efuse", "/r", "/#", "0", "/log"}, 0, 1, nullptr, 0, "PG EFuse is Successful!!!\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args[0]);
    const int resets = Counter("resets");
    const std::size_t mark = sim_.TraceLines().size();
    EXPECT_EQ(RunTool(r.args), r.exit) << Stdout();
    EXPECT_EQ(Counter("resets") - resets, r.resets);
    EXPECT_EQ(Get("plugged"), "1");
    EXPECT_EQ(Get("open"), "0");  // every command lets its adapter go
    if (r.extDbg) {
      EXPECT_EQ(Get("ext_dbg"), r.extDbg);
    }
    int led = 0;
    for (const BlockRequest& b : BlockRequests(sim_.TraceLines(), mark))
      if (b.write && b.space == 1 && b.address == 0xDD90) ++led;
    EXPECT_EQ(led, r.ledWrites);
    EXPECT_NE(Stdout().find(r.text), std::string::npos) << Stdout();
  }
  // The job went through the driver checks (no driver package on this host),
  // programming mode, the checks before programming and the eFuse medium.
  EXPECT_NE(Stdout().find("Inbox Driver. Please Update Driver!"), std::string::npos);
  EXPECT_NE(Stdout().find("--- Program Efuse --- \n"), std::string::npos);
  EXPECT_NE(ToolLog().find("*** NicNumber = 0 ***"), std::string::npos);
  // The LED blinked back to where it started.
  EXPECT_EQ(Get("pla.DD90"), "0x00000CFF");
}

}  // namespace
}  // namespace otptest
