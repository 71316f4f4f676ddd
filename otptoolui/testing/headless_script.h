// Scripts against the headless controls: the same commands the window takes,
// raised as the window would raise them (a click toggles a check box first;
// a selection sets the combo, then reports its end).
#pragma once

#include "otptoolui/logic/dialog.h"
#include "otptoolui/logic/script.h"
#include "otptoolui/testing/headless.h"

namespace otpui::testing {

class HeadlessScript : public ScriptTarget {
 public:
  HeadlessScript(Dialog& dialog, HeadlessControls& controls) : dialog_(dialog), ui_(controls) {}

  std::string Click(int id) override;
  std::string Select(int id, int index) override;
  std::string Type(int id, const std::string& text) override;
  void ExpectBox(const std::string& text, BoxAnswer answer) override { ui_.ExpectBox(text, answer); }
  void QueueFile(std::optional<std::string> path) override { ui_.QueueFileAnswer(std::move(path)); }
  std::string WaitIdle() override;
  std::string Snapshot() override { return ui_.Snapshot(); }
  // The headless controls have no picture: nothing is written.
  std::string Screenshot(const std::string&) override { return {}; }
  std::string BoxFault(bool atEnd) override;
  bool Ended() const override { return ui_.Ended(); }
  int ToolStarts() const override { return dialog_.ToolStarts(); }

 private:
  Dialog& dialog_;
  HeadlessControls& ui_;
  std::size_t unexpectedSeen_ = 0;
};

}  // namespace otpui::testing
