// Files that cannot be written: a read-only file, a read-only folder, a write
// that stops midway. The old file stays whole, the operator is told, and
// nothing goes on as if it had been saved.
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "otptoolui/logic/messages.h"
#include "otptoolui/tests/fixture.h"

namespace otpui::testing {
namespace {

namespace fs = std::filesystem;

// Takes the permission-override capabilities out of this thread's effective
// set, so that a folder without write permission refuses root too; put back
// when it goes.
class WithoutPermissionOverride {
 public:
  WithoutPermissionOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutPermissionOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// Files may grow to `bytes` and no further: a longer write fails midway (the
// signal that would end the process is ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_{};
};

enum class Fault { ReadOnlyFile, ReadOnlyFolder, StopsMidway };

class SaveFailures : public UiFixture, public ::testing::WithParamInterface<Fault> {
 protected:
  // One adapter on EFUSE; the UI configuration carries a long comment so that
  // it is the largest file the dialog writes.
  void Start() {
    std::string comments;
    for (int i = 0; i < 60; ++i) comments += "; line settings of station " + std::to_string(i) + ", kept as written\r\n";
    WriteFile("QmOtptoolUI.cfg", comments + kDefaultUiCfg);
    WriteFile("x64/EF7320BvB.CFG", FullCfg());
    Init(AdapterLine(0, "QML7320BvB"));
    // What the next save would change in both files.
    ui.SetText(IDC_MANUFACTURER, "Line 7");
    ui.SetCheck(IDC_SW_RESET, true);
    dialog_->OnCommand(IDC_SW_RESET);
    uiBefore_ = ReadFile("QmOtptoolUI.cfg");
    cfgBefore_ = ReadFile("x64/EF7320BvB.CFG");
  }

  // Runs `action` with the test's fault on `file` (relative to the start folder).
  void WithFault(const std::string& file, const std::function<void()>& action) {
    const Fault fault = GetParam();
    const std::string path = root_ + "/" + file;
    const std::string folder = fs::path(path).parent_path().string();
    switch (fault) {
      case Fault::ReadOnlyFile: {
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        action();
        ::chmod(path.c_str(), 0644);
        break;
      }
      case Fault::ReadOnlyFolder: {
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        {
          WithoutPermissionOverride dropped;
          action();
        }
        ::chmod(folder.c_str(), 0755);
        break;
      }
      case Fault::StopsMidway: {
        // For the UI configuration: room for the chip CFG written before it,
        // not for the UI configuration itself.
        ASSERT_LT(cfgBefore_.size() + 64, kMidwayLimit);
        ASSERT_GT(uiBefore_.size(), kMidwayLimit);
        FileSizeLimit limit(file.starts_with("x64/") ? 64 : kMidwayLimit);
        action();
        break;
      }
    }
  }

  // No temporary file of a failed replacement is left in either folder.
  void ExpectNoTemporaries() {
    for (const std::string& folder : {root_, root_ + "/x64"})
      for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".qmtmp"), std::string::npos) << entry.path();
  }

  static constexpr std::size_t kMidwayLimit = 2500;
  std::string uiBefore_, cfgBefore_;
};

TEST_P(SaveFailures, ChipCfgThatCannotBeWrittenStopsSaveCfgBeforeTheUiConfiguration) {
  Start();
  ui.ExpectBox(msg::kDisableUiQuestion, BoxAnswer::No);
  ui.ExpectBox(Format(msg::kCfgSaveFail, "EF7320BvB.CFG"));
  WithFault("x64/EF7320BvB.CFG", [&] { dialog_->OnCommand(IDC_SAVE_CFG); });
  EXPECT_TRUE(ui.AllExpectedShown());
  EXPECT_EQ(ReadFile("x64/EF7320BvB.CFG"), cfgBefore_);
  EXPECT_EQ(ReadFile("QmOtptoolUI.cfg"), uiBefore_);  // not saved after the failed CFG
  ExpectNoTemporaries();
}

TEST_P(SaveFailures, UiConfigurationThatCannotBeWrittenIsReportedAndKeptWhole) {
  Start();
  ui.ExpectBox(msg::kDisableUiQuestion, BoxAnswer::No);
  ui.ExpectBox(msg::kUiCfgSaveFail);
  WithFault("QmOtptoolUI.cfg", [&] { dialog_->OnCommand(IDC_SAVE_CFG); });
  EXPECT_TRUE(ui.AllExpectedShown());
  EXPECT_EQ(ReadFile("QmOtptoolUI.cfg"), uiBefore_);
  // The chip CFG before it was saved whole.
  EXPECT_NE(ReadFile("x64/EF7320BvB.CFG").find("MANUFACTURE = Line 7\r\n"), std::string::npos);
  ExpectNoTemporaries();
  // Exit cannot write GUI_MODE either: reported, the file still whole.
  ui.ExpectBox(msg::kUiCfgSaveFail);
  WithFault("QmOtptoolUI.cfg", [&] { dialog_->OnCommand(IDC_EXIT); });
  EXPECT_TRUE(ui.AllExpectedShown());
  EXPECT_EQ(ReadFile("QmOtptoolUI.cfg"), uiBefore_);
  EXPECT_TRUE(ui.Ended());
}

TEST_P(SaveFailures, ProgramWhoseCfgCannotBeWrittenStartsNothing) {
  Start();
  const std::size_t starts = runner.starts.size();
  ui.ExpectBox(Format(msg::kCfgSaveFail, "EF7320BvB.CFG"));
  WithFault("x64/EF7320BvB.CFG", [&] { dialog_->OnCommand(IDC_PROGRAM); });
  EXPECT_TRUE(ui.AllExpectedShown());
  EXPECT_EQ(runner.starts.size(), starts);  // the tool never reads a stale CFG
  EXPECT_FALSE(dialog_->Running());
  EXPECT_TRUE(ui.Timers().empty());
  EXPECT_FALSE(ui.Visible(IDC_PASS_BITMAP));
  EXPECT_FALSE(ui.Visible(IDC_FAIL_BITMAP));
  EXPECT_EQ(ui.Text(IDC_RESULT_CODE), "");
  EXPECT_EQ(ReadFile("x64/EF7320BvB.CFG"), cfgBefore_);
  EXPECT_FALSE(Exists("QmOtptool.LOG"));  // no history row
  ExpectNoTemporaries();
}

INSTANTIATE_TEST_SUITE_P(Faults, SaveFailures,
                         ::testing::Values(Fault::ReadOnlyFile, Fault::ReadOnlyFolder, Fault::StopsMidway),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                           switch (info.param) {
                             case Fault::ReadOnlyFile: return std::string("ReadOnlyFile");
                             case Fault::ReadOnlyFolder: return std::string("ReadOnlyFolder");
                             case Fault::StopsMidway: return std::string("StopsMidway");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace otpui::testing
