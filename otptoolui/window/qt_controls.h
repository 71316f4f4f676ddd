// The dialog as a Qt Widgets window: the control layer's port built from the
// control table. Only user signals reach the logic: `clicked` of buttons and
// check boxes, `activated` of combo boxes (the end of a selection); every
// programmatic change raises nothing. Text limits bind typing only.
#pragma once

#include <QDialog>
#include <QPointer>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "otptoolui/logic/controls.h"
#include "otptoolui/logic/ports.h"
#include "otptoolui/logic/script.h"
#include "otptoolui/logic/snapshot.h"

class QTimer;
class QWidget;

namespace otpui {
class Dialog;
}

namespace otpui::window {

// The top-level window: no default button, Enter does nothing, Esc and the
// close box are the cancel command, the context menu holds the About item.
class DialogWindow : public QDialog {
 public:
  explicit DialogWindow(QWidget* parent = nullptr);
  std::function<void()> onCancel;
  std::function<void(std::uint32_t)> onSysCommand;
  void End(int result);
  bool Ended() const { return ended_; }
  int Result() const { return result_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 public:
  void reject() override;

 private:
  bool ended_ = false;
  int result_ = 0;
};

// "PGISO(*.iso)|*.iso|All Files(*.*)|*.*||" as a Qt filter
// "PGISO(*.iso) (*.iso);;All Files(*.*) (*)".
std::string TranslateFilter(const std::string& filter);

// Pixels of a length in dialog units, by the dialog font's metrics.
struct DialogUnits {
  int baseX = 6, baseY = 13;
  int X(int du) const { return (du * baseX + 2) / 4; }
  int Y(int du) const { return (du * baseY + 4) / 8; }
};

class QtControls : public ControlPort {
 public:
  QtControls();
  ~QtControls() override;

  DialogWindow& Window() { return *window_; }
  QWidget* Widget(int id) const;
  const DialogUnits& Units() const { return units_; }
  // Wires the widgets' user signals and the window's commands to the dialog.
  void Attach(Dialog& dialog);
  // Every call of the dialog's handlers from the event loop goes through
  // here: one that comes while queued input is being dropped waits until
  // the event loop runs again, so that no handler runs inside another.
  void Deliver(std::function<void()> call);
  // A run timer, or a handler call waiting for the event loop.
  bool AnyTimerActive() const;

  // ---- automation: answers for the boxes and file dialogs to come ----
  void ExpectBox(const std::string& text, BoxAnswer answer) { answers_.ExpectBox(text, answer); }
  void QueueFile(std::optional<std::string> path) { answers_.QueueFile(std::move(path)); }
  void SetAutomated(bool on) { automated_ = on; }
  std::vector<std::string>& Faults() { return faults_; }
  bool AllExpectedShown() const { return answers_.AllBoxesShown(); }

  // ---- ControlPort ----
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
  void ShowAbout() override;
  void SetTimer(int id, std::uint32_t milliseconds) override;
  void KillTimer(int id) override;
  void EndDialog(int result) override;
  void DropQueuedInput() override;

  // The text limit an edit holds for typing (0: none).
  int Limit(int id) const;
  // The control's state as its widget shows it.
  ControlState State(int id) const;

 private:
  void Build();
  template <class W>
  W* As(int id) const;

  QPointer<DialogWindow> window_;
  std::map<int, QWidget*> widgets_;
  std::map<int, QTimer*> timers_;
  int listExtent_ = 0;
  DialogUnits units_;
  Dialog* dialog_ = nullptr;

  // While true, the application's input events are dropped (DropQueuedInput).
  bool dropping_ = false;
  QObject* inputGate_ = nullptr;
  std::deque<std::function<void()>> deferred_;
  QTimer* deferredTimer_ = nullptr;

  bool automated_ = false;
  ScriptedAnswers answers_;
  std::vector<std::string> faults_;
};

}  // namespace otpui::window
