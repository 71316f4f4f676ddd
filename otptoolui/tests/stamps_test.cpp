// The timing stamps of the figures: each is taken at the moment it names
// (scan bounds around the scan's tool starts, the tool's exit as the wait sees
// it, the verdict once it is on the controls), and the file of QM_UI_STAMPS
// holds exactly what was stamped.
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "otptoolui/logic/stamps.h"
#include "otptoolui/testing/headless_script.h"
#include "otptoolui/tests/fixture.h"
#include "platform/system.h"

namespace otpui::testing {
namespace {

// A runner whose tool ends only when the test says so (the gate starts open).
class GatedRunner : public RecordingRunner {
 public:
  bool Wait(ToolProcess process, std::uint32_t milliseconds) override {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    // Bounded: a test that forgets to open the gate fails rather than hangs.
    changed_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
    waiting_ = false;
    return open_ && RecordingRunner::Wait(process, milliseconds);
  }
  void Shut() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  bool AwaitWaiting() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return waiting_; });
  }
  // Lets the tool end; the moment the gate opened.
  std::int64_t Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t now = plat::MonotonicNanoseconds();
    open_ = true;
    changed_.notify_all();
    return now;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  bool waiting_ = false;
};

const char* const kDumpPassLog = "EFUSE_NODEID = 02 C0 DE 68 00 01\r\n#00 Result = 0x00\r\n";

// One stamp and, for those taken on the test's (the dialog's) thread, what
// the dialog showed at that moment.
struct Taken {
  std::string what;
  std::int64_t ns = 0;
  bool uiThread = false;
  std::size_t starts = 0;     // tool starts the runner had seen
  int listed = 0;             // entries of the device list
  bool busy = false;
  bool passShown = false;
  std::string resultCode;
};

class Stamps : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    std::filesystem::create_directories(root_ + "/ErrMessage");
    ::unsetenv("QM_UI_STAMPS");
    uiThread_ = std::this_thread::get_id();
    SetStampHook([this](const std::string& what, std::int64_t ns) {
      Taken t;
      t.what = what;
      t.ns = ns;
      if (std::this_thread::get_id() == uiThread_) {
        t.uiThread = true;
        t.starts = gated.starts.size();
        t.listed = ui.ComboCount(IDC_DEVICE_SELECT);
        t.busy = dialog_ && dialog_->Busy();
        t.passShown = ui.Visible(IDC_PASS_BITMAP);
        t.resultCode = ui.Text(IDC_RESULT_CODE);
      }
      std::lock_guard<std::mutex> lock(takenMutex_);
      taken_.push_back(t);
    });
  }
  void TearDown() override {
    SetStampHook({});
    ::unsetenv("QM_UI_STAMPS");
    UiFixture::TearDown();
  }
  // As UiFixture::Init, with the gated runner.
  Dialog& InitGated(const std::string& adapterLines) {
    dialog_ = std::make_unique<Dialog>(ui, gated, host, root_);
    gated.logs.push_back("## ServiceKeyCount = 00\r\n");
    gated.logs.push_back(ScanLog(adapterLines));
    EXPECT_TRUE(dialog_->OnInitDialog());
    return *dialog_;
  }
  std::vector<Taken> TakenSoFar() {
    std::lock_guard<std::mutex> lock(takenMutex_);
    return taken_;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const Taken& t : TakenSoFar()) names.push_back(t.what);
    return names;
  }
  const Taken* Find(const std::vector<Taken>& all, const std::string& what) {
    for (const Taken& t : all)
      if (t.what == what) return &t;
    return nullptr;
  }
  void ClearTaken() {
    std::lock_guard<std::mutex> lock(takenMutex_);
    taken_.clear();
  }

  GatedRunner gated;
  std::thread::id uiThread_;
  std::mutex takenMutex_;
  std::vector<Taken> taken_;
};

TEST_F(Stamps, ScanBoundsHoldItsToolStartsAndEndWithTheListFilled) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  InitGated(AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB"));
  const std::vector<Taken> all = TakenSoFar();
  // The scan of start-up: its service query and its search.
  EXPECT_EQ(Names(), (std::vector<std::string>{"scan-begin", "tool-start", "tool-exit", "tool-start", "tool-exit",
                                               "scan-end"}));
  ASSERT_EQ(all.size(), 6u);
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LE(all[i - 1].ns, all[i].ns) << i;
  // The scan begins busy, before its first start and with nothing listed;
  // each tool-start follows its start at once; the scan ends busy-free with
  // the list filled.
  EXPECT_EQ(all[0].starts, 0u);
  EXPECT_EQ(all[0].listed, 0);
  EXPECT_TRUE(all[0].busy);
  EXPECT_EQ(all[1].starts, 1u);
  EXPECT_EQ(all[3].starts, 2u);
  EXPECT_EQ(all[4].listed, 0);
  EXPECT_EQ(all[5].starts, 2u);
  EXPECT_EQ(all[5].listed, 3);
  EXPECT_FALSE(all[5].busy);
  for (const Taken& t : all) EXPECT_TRUE(t.uiThread) << t.what;  // a scan blocks the dialog's thread

  // SEARCH: one more scan, stamped the same way.
  ClearTaken();
  gated.logs.push_back("## ServiceKeyCount = 00\r\n");
  gated.logs.push_back(ScanLog(AdapterLine(0, "QML7320BvB")));
  dialog_->OnCommand(IDC_SEARCH);
  EXPECT_EQ(Names(), (std::vector<std::string>{"scan-begin", "tool-start", "tool-exit", "tool-start", "tool-exit",
                                               "scan-end"}));
  EXPECT_EQ(TakenSoFar().back().listed, 2);
  EXPECT_EQ(TakenSoFar().back().starts, 4u);
}

TEST_F(Stamps, ToolExitIsTheEndOfTheWaitAndVerdictTheResultOnTheControls) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  InitGated(AdapterLine(0, "QML7320BvB"));
  ClearTaken();
  gated.Shut();
  gated.logs.push_back(kDumpPassLog);
  dialog_->OnDump();
  ASSERT_TRUE(gated.AwaitWaiting());
  // The tool runs: its start is stamped, its exit not yet; a timer tick
  // before the exit shows nothing.
  dialog_->OnTimer(4);  // Dump's timer
  EXPECT_EQ(Names(), (std::vector<std::string>{"run-start 4", "tool-start"}));
  const std::int64_t opened = gated.Open();
  FinishRun(*dialog_, ui);
  const std::vector<Taken> all = TakenSoFar();
  EXPECT_EQ(Names(), (std::vector<std::string>{"run-start 4", "tool-start", "tool-exit", "verdict 4", "run-end 4"}));
  ASSERT_EQ(all.size(), 5u);
  const Taken& start = all[0];
  EXPECT_TRUE(start.uiThread);
  EXPECT_TRUE(start.busy);
  EXPECT_FALSE(start.passShown);
  EXPECT_EQ(start.resultCode, "");
  // tool-start and tool-exit come from the run's worker, the exit after the gate opened.
  EXPECT_FALSE(all[1].uiThread);
  EXPECT_FALSE(all[2].uiThread);
  EXPECT_GE(all[2].ns, opened);
  const Taken& verdict = all[3];
  EXPECT_TRUE(verdict.uiThread);
  EXPECT_GE(verdict.ns, all[2].ns);
  EXPECT_TRUE(verdict.passShown);
  EXPECT_EQ(verdict.resultCode, "0x00");
  EXPECT_FALSE(all[4].busy);
  EXPECT_GE(all[4].ns, verdict.ns);
}

TEST_F(Stamps, ProgramVerdictComesBeforeItsRescanAndRunEndAfter) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  InitGated(AdapterLine(0, "QML7320BvB"));
  ClearTaken();
  gated.logs.push_back("EFUSE_NODEID = 02 C0 DE 68 00 01\r\n#00 Result = 0x1C\r\n");
  gated.logs.push_back("## ServiceKeyCount = 00\r\n");
  gated.logs.push_back(ScanLog(AdapterLine(0, "QML7320BvB")));
  dialog_->OnProgram();
  FinishRun(*dialog_, ui);
  EXPECT_EQ(Names(), (std::vector<std::string>{"run-start 2", "tool-start", "tool-exit", "verdict 2", "scan-begin",
                                               "tool-start", "tool-exit", "tool-start", "tool-exit", "scan-end",
                                               "run-end 2"}));
  const std::vector<Taken> all = TakenSoFar();
  ASSERT_EQ(all.size(), 11u);
  // A failed run's verdict: the code on the controls, no PASS.
  EXPECT_FALSE(all[3].passShown);
  EXPECT_TRUE(ui.Visible(IDC_FAIL_BITMAP));
  EXPECT_EQ(all[3].resultCode, "0x1C");
  EXPECT_EQ(all[3].starts, 1u + 2u);  // start-up's two starts and the run's
}

TEST_F(Stamps, TheFileHoldsEveryStampInOrderOnTheMonotonicClock) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  const std::string file = root_ + "/stamps.txt";
  ::setenv("QM_UI_STAMPS", file.c_str(), 1);
  const std::int64_t before = plat::MonotonicNanoseconds();
  InitGated(AdapterLine(0, "QML7320BvB"));
  const std::int64_t after = plat::MonotonicNanoseconds();
  ::unsetenv("QM_UI_STAMPS");
  std::string expected;
  for (const Taken& t : TakenSoFar()) expected += std::to_string(t.ns) + " " + t.what + "\n";
  EXPECT_EQ(ReadFile("stamps.txt"), expected);
  const std::vector<Taken> all = TakenSoFar();
  ASSERT_FALSE(all.empty());
  EXPECT_GE(all.front().ns, before);
  EXPECT_LE(all.back().ns, after);
  // Without the variable nothing is written.
  std::filesystem::remove(file);
  dialog_->OnCommand(IDC_SEARCH);
  EXPECT_FALSE(Exists("stamps.txt"));
}

TEST_F(Stamps, ScriptLinesAreStampedAtTheirStart) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  InitGated(AdapterLine(0, "QML7320BvB"));
  ClearTaken();
  gated.logs.push_back(ScanLog(AdapterLine(0, "QML7320BvB")));
  gated.logs.push_front("## ServiceKeyCount = 00\r\n");
  HeadlessScript script(*dialog_, ui);
  EXPECT_EQ(RunScriptText("click IDC_SEARCH\n\n# a comment\nwait-idle\n", script), "");
  EXPECT_EQ(Names(), (std::vector<std::string>{"line 1", "scan-begin", "tool-start", "tool-exit", "tool-start",
                                               "tool-exit", "scan-end", "line 4"}));
}

}  // namespace
}  // namespace otpui::testing
