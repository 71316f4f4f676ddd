// The tool started as a real process (the fake tool), its pick by host and
// name, and the time-out on the platform clock.
#include <chrono>
#include <thread>

#include "otptoolui/logic/messages.h"
#include "otptoolui/logic/platform_ports.h"
#include "otptoolui/tests/fixture.h"
#include "platform/process.h"
#include "platform/system.h"

namespace otpui::testing {
namespace {

TEST(ToolPick, ByArchitectureOsAndOwnName) {
  struct Case {
    HostArch arch;
    plat::OsVersion os;
    const char* own;
    const char* exe;
    const char* folder;
  };
  const Case cases[] = {
      {HostArch::Arm64, {10, 0, 19045}, "OtptoolUI.exe", "OtpwriterArm64.exe", "Arm64"},
      {HostArch::Arm64, {6, 3, 9600}, "OtptoolUI.exe", "Otpwriter64.exe", "x64"},
      {HostArch::X64, {10, 0, 19045}, "OtptoolUI.exe", "Otpwriter64.exe", "x64"},
      {HostArch::X64, {6, 3, 9600}, "OtptoolUI.exe", "Otpwriter64.exe", "x64"},
      {HostArch::X86, {10, 0, 19045}, "OtptoolUI.exe", "Otpwriter32.exe", "x86"},
      {HostArch::X86, {6, 3, 9600}, "OtptoolUI.exe", "Otpwriter32.exe", "x86"},
      {HostArch::Arm64, {10, 0, 19045}, "OtptoolUI-test.exe", "ESOtpwriterArm64.exe", "Arm64"},
      {HostArch::Arm64, {6, 3, 9600}, "OtptoolUI-test.exe", "ESOtpwriter64.exe", "x64"},
      {HostArch::X64, {10, 0, 19045}, "OtptoolUI-test.exe", "ESOtpwriter64.exe", "x64"},
      {HostArch::X64, {6, 3, 9600}, "OtptoolUI-test", "ESOtpwriter64.exe", "x64"},
      {HostArch::X86, {10, 0, 19045}, "c:\\tools\\otptoolui-TEST.EXE", "ESOtpwriter32.exe", "x86"},
      {HostArch::X86, {6, 3, 9600}, "OtptoolUI-test.exe", "ESOtpwriter32.exe", "x86"},
  };
  for (const Case& c : cases) {
    plat::testing::SetOsVersion(c.os);
    ToolChoice t = PickTool(c.arch, c.own);
    EXPECT_EQ(t.executable, c.exe) << c.own << " " << c.os.major << "." << c.os.minor;
    EXPECT_EQ(t.subfolder, c.folder) << c.own;
  }
  plat::testing::ClearOsVersion();
}

class Runner : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    plat::testing::SetProcessWaitGrace(5000);
    // The tool in its folder, without ".exe", and two decoys that must never start.
    for (const char* place : {"x64", ".", "path"}) {
      std::filesystem::create_directories(root_ + "/" + place);
      std::filesystem::copy_file(QM_FAKE_TOOL, root_ + "/" + place + "/Otpwriter64");
    }
    oldPath_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (root_ + "/path:" + oldPath_).c_str(), 1);
    dialog_ = std::make_unique<Dialog>(ui, real_, host, root_);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    WriteFile("release", "");
    dialog_.reset();
    // Every process started was reaped, or will be once it ends.
    for (int i = 0; i < 2000 && plat::testing::UnreapedProcesses() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(Exists("fake_tool.calls")) << "decoy in the start folder started";
    EXPECT_FALSE(Exists("path/fake_tool.calls")) << "decoy on PATH started";
    plat::testing::SetProcessWaitGrace(3000);
    UiFixture::TearDown();
  }
  // A tool that never ends: every wait runs out at once on the virtual clock.
  void Hang() {
    WriteFile("x64/fake_tool.cfg", "hang=" + root_ + "/release\n");
    plat::testing::SetProcessWaitGrace(0);
  }
  void WaitForCalls(std::size_t n) {
    for (int i = 0; i < 5000 && Calls().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    std::istringstream in(ReadFile("x64/fake_tool.calls"));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  PlatformToolRunner real_;
  std::string oldPath_;
};

TEST_F(Runner, RunStartsTheToolInItsFolderWithStdinAtEofAndOneArgumentPerQuotedPath) {
  WriteFile("x64/fake_tool.cfg", "log=" + root_ + "/runlog\n");
  WriteFile("runlog", "#00 Result = 0x05\r\n");
  ui.SetText(IDC_COMMAND, "/flash /wr /msciso \"/x/a b.iso\"");
  dialog_->OnEnterCommand();
  FinishRun(*dialog_, ui);
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], root_ + "/x64\tOtpwriter64\t[/flash]\t[/wr]\t[/msciso]\t[/x/a b.iso]\t[/log]\tstdin=EOF");
  EXPECT_EQ(ui.Text(IDC_RESULT_CODE), "0x05");
  EXPECT_EQ(dialog_->ToolStarts(), 1);
}

TEST_F(Runner, OldLogIsRemovedBeforeEveryStart) {
  // The tool writes no log: the run must not read the one an earlier start left.
  WriteFile("x64/otptool.log", "#00 Result = 0x00\r\n");
  ui.SetText(IDC_COMMAND, "/efuse /r");
  dialog_->OnEnterCommand();
  FinishRun(*dialog_, ui);
  EXPECT_FALSE(Exists("x64/otptool.log"));
  EXPECT_FALSE(ui.Visible(IDC_PASS_BITMAP) && ui.Text(IDC_RESULT_CODE) == "0x00");
}

TEST_F(Runner, ToolThatCannotStartIsReported) {
  std::filesystem::remove(root_ + "/x64/Otpwriter64");
  ui.SetText(IDC_COMMAND, "/efuse /r");
  ui.ExpectBox(msg::kToolNotStarted);
  dialog_->OnEnterCommand();
  FinishRun(*dialog_, ui);
  EXPECT_EQ(ui.State(IDC_RESULT_CODE).colour, 0x0000FFu);
  EXPECT_FALSE(dialog_->Busy());
}

TEST_F(Runner, TimeOutAfter240StepsFailsAndBlocksTheNextStartWhileTheToolLives) {
  Hang();
  // The run's waits are the runner thread's.
  const std::uint64_t before = plat::testing::LatestVirtualMilliseconds();
  ui.SetText(IDC_COMMAND, "/efuse /r");
  ui.ExpectBox(msg::kTimeoutRun);
  dialog_->OnEnterCommand();
  FinishRun(*dialog_, ui);
  EXPECT_GE(plat::testing::LatestVirtualMilliseconds() - before, 240ull * 5000);
  EXPECT_LT(plat::testing::LatestVirtualMilliseconds() - before, 241ull * 5000);
  EXPECT_TRUE(ui.Visible(IDC_FAIL_BITMAP));
  EXPECT_FALSE(ui.Visible(IDC_PASS_BITMAP));

  // The hung tool still runs: no second tool starts.
  ui.ExpectBox(msg::kToolStillRunning);
  ui.SetText(IDC_COMMAND, "/efuse /r");
  dialog_->OnEnterCommand();
  EXPECT_TRUE(ui.Timers().empty());
  WaitForCalls(1);
  EXPECT_EQ(Calls().size(), 1u);

  // Once it has ended, tools start again.
  WriteFile("release", "");
  WriteFile("x64/fake_tool.cfg", "");
  plat::testing::SetProcessWaitGrace(5000);
  for (int i = 0; i < 5000 && plat::testing::UnreapedProcesses() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ui.SetText(IDC_COMMAND, "/efuse /r");
  dialog_->OnEnterCommand();
  FinishRun(*dialog_, ui);
  EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(Runner, ScanSharesOneBudgetOf240WaitsAcrossItsTries) {
  Hang();
  ::setenv("QM_OS_VERSION", "6.1", 1);  // no service-key query
  ui.ExpectBox(msg::kTimeoutScan);
  // The scan waits on this thread; its clock may lag the latest of the
  // process's threads, so its own sleeps are counted.
  const std::uint64_t before = plat::testing::SleptMilliseconds();
  dialog_->ScanAdapters();
  ::unsetenv("QM_OS_VERSION");
  EXPECT_GE(plat::testing::SleptMilliseconds() - before, 240ull * 5000);
  EXPECT_LT(plat::testing::SleptMilliseconds() - before, 241ull * 5000);
  WaitForCalls(1);
  EXPECT_EQ(Calls().size(), 1u);
  EXPECT_FALSE(dialog_->Busy());
  EXPECT_TRUE(ui.Enabled(IDC_SEARCH));
}

}  // namespace
}  // namespace otpui::testing
