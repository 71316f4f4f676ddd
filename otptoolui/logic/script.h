// Script automation of the dialog: one command per line, run against a
// backend (the window, or the headless controls in tests):
//   click ID | select ID INDEX | type ID TEXT | answer TEXT BUTTON
//   file PATH|cancel | wait-idle | sim CMD | snapshot FILE | screenshot FILE
// ID is a control's number or name ("IDC_PROGRAM"); BUTTON is OK, Yes or No;
// "\n" in an answer's TEXT is a line break. Blank lines and lines starting
// with '#' are skipped.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "otptoolui/logic/ports.h"

namespace otpui {

// The answers given ahead for the message boxes and file dialogs to come,
// kept alike by every backend.
class ScriptedAnswers {
 public:
  void ExpectBox(const std::string& text, BoxAnswer answer) { boxes_.emplace_back(text, answer); }
  // The answer for a box that shows `text`; nothing when the next expected
  // box is another one, or none is expected (the expectation stays).
  std::optional<BoxAnswer> TakeBox(const std::string& text);
  bool AllBoxesShown() const { return boxes_.empty(); }
  void QueueFile(std::optional<std::string> path) { files_.push_back(std::move(path)); }
  // The next file answer (a path, or nothing for a cancel); nothing at all
  // when none is queued.
  std::optional<std::optional<std::string>> TakeFile();

 private:
  std::deque<std::pair<std::string, BoxAnswer>> boxes_;
  std::deque<std::optional<std::string>> files_;
};

class ScriptTarget {
 public:
  virtual ~ScriptTarget() = default;
  // Each returns an error text, empty on success.
  virtual std::string Click(int id) = 0;
  virtual std::string Select(int id, int index) = 0;
  virtual std::string Type(int id, const std::string& text) = 0;
  // The next message box must show `text`; it is answered with `answer`.
  virtual void ExpectBox(const std::string& text, BoxAnswer answer) = 0;
  // The next file dialog is answered with `path` (nothing: cancelled).
  virtual void QueueFile(std::optional<std::string> path) = 0;
  virtual std::string WaitIdle() = 0;
  virtual std::string Snapshot() = 0;
  virtual std::string Screenshot(const std::string& path) = 0;
  // A message box no expectation covered, or an expectation left over
  // (`atEnd`); empty when there is none.
  virtual std::string BoxFault(bool atEnd) = 0;
  virtual bool Ended() const = 0;
  // Tool starts so far (for the figures of QM_UI_SCRIPT_FIGURES=1), -1 unknown.
  virtual int ToolStarts() const { return -1; }
  // After a command to the simulated driver: the window's notifier raises
  // the events of what it changed (a plug or unplug) before the dialog's
  // thread goes on, stamped and judged busy or not as things stand then,
  // however loaded the host. Targets without a notifier have nothing to raise.
  virtual void SettleDeviceEvents() {}
};

// With QM_UI_SCRIPT_FIGURES=1 every command prints one line to standard error:
// "figure line N: MS ms, T tool starts: COMMAND" (wall time of the command on
// the dialog's thread, the tool starts it caused).
// Runs the script file; the error text (with its line number), empty on success.
std::string RunScriptFile(const std::string& path, ScriptTarget& target);
// `final`: expectations left at the end are a fault (not so for the start-up part).
std::string RunScriptText(const std::string& text, ScriptTarget& target, bool final = true);

// The answers a script gives before its first other command cover the boxes
// and file dialogs of start-up: `startup` gets those lines, `rest` the script
// with them blanked (line numbers kept).
void SplitStartup(const std::string& text, std::string* startup, std::string* rest);

// Sends one command to the simulated driver through $QM_SIM_CTL; its reply line.
std::string SimControl(const std::string& command, bool* ok);

// The first line of a snapshot file: the run-timer divisor it was taken with.
std::string SnapshotHeader();

}  // namespace otpui
