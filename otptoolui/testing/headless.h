// The headless backend of the dialog: in-memory controls built from the
// control table, scripted message-box answers, queued file-dialog answers,
// manual timers, and a text snapshot of every control.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "otptoolui/logic/controls.h"
#include "otptoolui/logic/dialog.h"
#include "otptoolui/logic/ports.h"
#include "otptoolui/logic/script.h"
#include "otptoolui/logic/snapshot.h"

namespace otpui::testing {

struct ShownBox {
  std::string text;
  BoxStyle style;
  BoxIcon icon;
};

class HeadlessControls : public ControlPort {
 public:
  HeadlessControls();

  // ---- the test's side ----------------------------------------------------
  // Expects a message box with exactly this text next; it is answered with `answer`.
  void ExpectBox(const std::string& text, BoxAnswer answer = BoxAnswer::Ok);
  // Boxes shown that no expectation covered (a test fails when this is not empty).
  const std::vector<std::string>& UnexpectedBoxes() const { return unexpected_; }
  const std::vector<ShownBox>& Boxes() const { return boxes_; }
  bool AllExpectedShown() const { return answers_.AllBoxesShown(); }
  void QueueFileAnswer(std::optional<std::string> path) { answers_.QueueFile(std::move(path)); }
  struct FileRequest {
    std::string extension, initial, filter;
  };
  const std::vector<FileRequest>& FileRequests() const { return fileRequests_; }
  // Typing honours the text limit; SetText (programmatic) does not.
  void Type(int id, const std::string& text);
  const std::map<int, std::uint32_t>& Timers() const { return timers_; }
  bool Ended() const { return ended_; }
  int EndResult() const { return endResult_; }
  int AboutShown() const { return about_; }
  ControlState& State(int id) { return controls_.at(id); }
  const ControlState& State(int id) const { return controls_.at(id); }
  // Every position the progress bar was set to, and the redraws asked for.
  const std::vector<int>& ProgressHistory(int id) { return progressHistory_[id]; }
  int Redraws(int id) const { return redraws_.count(id) ? redraws_.at(id) : 0; }
  // One line per control: id, name, enabled, visible, check, text and items.
  std::string Snapshot() const;
  // Runs each time the dialog drops the input that came while its thread was held.
  std::function<void()> onDropQueuedInput;

  // ---- ControlPort ----------------------------------------------------------
  std::string Text(int id) const override;
  void SetText(int id, const std::string& text) override;
  void Enable(int id, bool on) override;
  bool Enabled(int id) const override;
  void Show(int id, bool on) override;
  bool Visible(int id) const override;
  bool Checked(int id) const override;
  void SetCheck(int id, bool on) override;
  void SetLimit(int id, int chars) override;
  void ComboReset(int id) override;
  void ComboAdd(int id, const std::string& text) override;
  int ComboCount(int id) const override;
  int ComboSelection(int id) const override;
  void ComboSelect(int id, int index) override;
  std::string ComboItem(int id, int index) const override;
  void ListReset(int id) override;
  void ListInsert(int id, int index, const std::string& text) override;
  void ListSetHorizontalExtent(int id, int pixels) override;
  void ProgressSetRange(int id, int low, int high) override;
  void ProgressSetPos(int id, int pos) override;
  void RedrawNow(int id) override;
  void SetTextColor(int id, std::uint32_t colour) override;
  void SetResultFont(int id) override;
  BoxAnswer MessageBox(const std::string& text, BoxStyle style, BoxIcon icon) override;
  std::optional<std::string> OpenFileDialog(const std::string& defaultExtension, const std::string& initialName,
                                            const std::string& filter) override;
  void ShowAbout() override { ++about_; }
  void SetTimer(int id, std::uint32_t milliseconds) override { timers_[id] = milliseconds; }
  void KillTimer(int id) override { timers_.erase(id); }
  void EndDialog(int result) override {
    ended_ = true;
    endResult_ = result;
  }
  void DropQueuedInput() override {
    if (onDropQueuedInput) onDropQueuedInput();
  }

 private:
  std::map<int, ControlState> controls_;
  std::map<int, std::vector<int>> progressHistory_;
  std::map<int, int> redraws_;
  ScriptedAnswers answers_;
  std::vector<std::string> unexpected_;
  std::vector<ShownBox> boxes_;
  std::vector<FileRequest> fileRequests_;
  std::map<int, std::uint32_t> timers_;
  bool ended_ = false;
  int endResult_ = 0;
  int about_ = 0;
};

// Local time, architecture and module name as the test sets them; sleeps recorded.
class HeadlessHost : public HostPort {
 public:
  std::tm time{};
  HostArch arch = HostArch::X64;
  std::string module = "OtptoolUI.exe";
  std::vector<std::uint32_t> sleeps;
  // Runs at each sleep, on the dialog's thread: what happens during a hold.
  std::function<void(std::uint32_t)> onSleep;

  HeadlessHost();
  std::tm LocalTime() const override { return time; }
  HostArch Arch() const override { return arch; }
  std::string ModuleName() const override { return module; }
  void Sleep(std::uint32_t milliseconds) override {
    sleeps.push_back(milliseconds);
    if (onSleep) onSleep(milliseconds);
  }
};

// A runner that starts nothing: it records each start and, when asked, writes
// a chosen log into the tool folder as the tool would.
class RecordingRunner : public ToolRunner {
 public:
  struct Start {
    std::string program, parameters, folder;
  };
  std::vector<Start> starts;
  // Logs written at the next starts, in order (none left: no log written).
  std::deque<std::string> logs;
  bool failStart = false;
  bool hang = false;  // the process never ends

  ToolProcess Start(const std::string& program, const std::string& parameters, const std::string& folder) override;
  bool Wait(ToolProcess process, std::uint32_t milliseconds) override;
  void Close(ToolProcess) override { ++closes; }
  int waits = 0;
  int closes = 0;
};

// Drives a run to its end: fires the run's timer until the dialog completes it.
void FinishRun(Dialog& dialog, HeadlessControls& controls);

}  // namespace otpui::testing
