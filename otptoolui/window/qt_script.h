// Scripts against the window: input goes through the real widgets (mouse
// clicks, key strokes, the combo's own list), boxes and file dialogs are
// answered as they open.
#pragma once

#include <cstdint>
#include <functional>

#include "otptoolui/logic/dialog.h"
#include "otptoolui/logic/script.h"
#include "otptoolui/window/qt_controls.h"

namespace otpui::window {

class QtScript : public ScriptTarget {
 public:
  QtScript(Dialog& dialog, QtControls& controls) : dialog_(dialog), ui_(controls) { ui_.SetAutomated(true); }

  std::string Click(int id) override;
  std::string Select(int id, int index) override;
  std::string Type(int id, const std::string& text) override;
  void ExpectBox(const std::string& text, BoxAnswer answer) override { ui_.ExpectBox(text, answer); }
  void QueueFile(std::optional<std::string> path) override { ui_.QueueFile(std::move(path)); }
  std::string WaitIdle() override;
  std::string Snapshot() override;
  std::string Screenshot(const std::string& path) override;
  std::string BoxFault(bool atEnd) override;
  bool Ended() const override { return ui_.Window().Ended(); }
  int ToolStarts() const override { return dialog_.ToolStarts(); }
  void SettleDeviceEvents() override {
    if (settle_) settle_();
  }
  // How the window's notifier raises the events its sources hold.
  void SettleEventsWith(std::function<void()> settle) { settle_ = std::move(settle); }

 private:
  std::string Usable(int id) const;
  Dialog& dialog_;
  QtControls& ui_;
  std::function<void()> settle_;
};

// The snapshot of the window in the headless format.
std::string WindowSnapshot(const QtControls& ui);

}  // namespace otpui::window
