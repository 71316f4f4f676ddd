/*
 * Stands in for the window, the host and the tool so that the dialog can run in memory.
 * HeadlessControls keeps a ControlState per control, which the dialog changes through the port
 * calls and a test reads back directly or through Snapshot. Message boxes and file dialogs return
 * at once with scripted answers and are recorded. RecordingRunner notes each start instead of
 * launching a program, and FinishRun takes the place of the timer events that drive a run to its
 * end.
 */
#include "otptoolui/testing/headless.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "otptoolui/logic/snapshot.h"
#include "otptoolui/logic/text.h"

namespace otpui::testing {

HeadlessControls::HeadlessControls() {
  // Only ids from the control table get an entry; the at() calls below throw for any other id.
  for (const ControlRow& row : ControlTable()) controls_[row.id] = InitialState(row);
}

void HeadlessControls::ExpectBox(const std::string& text, BoxAnswer answer) { answers_.ExpectBox(text, answer); }

void HeadlessControls::Type(int id, const std::string& text) {
  ControlState& s = controls_.at(id);
  // The limit counts bytes: with a limit of 4, "12345" is stored as "1234". A limit of 0 leaves
  // the text whole.
  s.text = s.limit > 0 ? text.substr(0, static_cast<std::size_t>(s.limit)) : text;
}

std::string HeadlessControls::Snapshot() const {
  return FormatSnapshot([this](int id) { return controls_.at(id); });
}

std::string HeadlessControls::Text(int id) const { return controls_.at(id).text; }
void HeadlessControls::SetText(int id, const std::string& text) { controls_.at(id).text = text; }
void HeadlessControls::Enable(int id, bool on) { controls_.at(id).enabled = on; }
bool HeadlessControls::Enabled(int id) const { return controls_.at(id).enabled; }
void HeadlessControls::Show(int id, bool on) { controls_.at(id).visible = on; }
bool HeadlessControls::Visible(int id) const { return controls_.at(id).visible; }
bool HeadlessControls::Checked(int id) const { return controls_.at(id).checked; }
void HeadlessControls::SetCheck(int id, bool on) { controls_.at(id).checked = on; }
void HeadlessControls::SetLimit(int id, int chars) { controls_.at(id).limit = chars; }
void HeadlessControls::ComboReset(int id) {
  controls_.at(id).items.clear();
  controls_.at(id).selection = -1;
  controls_.at(id).text.clear();
}
void HeadlessControls::ComboAdd(int id, const std::string& text) { controls_.at(id).items.push_back(text); }
int HeadlessControls::ComboCount(int id) const { return static_cast<int>(controls_.at(id).items.size()); }
int HeadlessControls::ComboSelection(int id) const { return controls_.at(id).selection; }
// An index outside the entries clears both the selection and the text, so the two always agree
// after this call.
void HeadlessControls::ComboSelect(int id, int index) {
  ControlState& s = controls_.at(id);
  s.selection = (index >= 0 && index < static_cast<int>(s.items.size())) ? index : -1;
  s.text = s.selection >= 0 ? s.items[static_cast<std::size_t>(s.selection)] : std::string();
}
std::string HeadlessControls::ComboItem(int id, int index) const {
  const ControlState& s = controls_.at(id);
  return (index >= 0 && index < static_cast<int>(s.items.size())) ? s.items[static_cast<std::size_t>(index)]
                                                                   : std::string();
}
void HeadlessControls::ListReset(int id) { controls_.at(id).items.clear(); }
void HeadlessControls::ListInsert(int id, int index, const std::string& text) {
  auto& items = controls_.at(id).items;
  // A negative index appends and one past the end is clamped: with three lines, both -1 and 7
  // insert at position 3.
  std::size_t at = index < 0 ? items.size() : std::min(items.size(), static_cast<std::size_t>(index));
  items.insert(items.begin() + static_cast<long>(at), text);
}
void HeadlessControls::ListSetHorizontalExtent(int id, int pixels) { controls_.at(id).horizontalExtent = pixels; }
void HeadlessControls::ProgressSetRange(int id, int low, int high) {
  controls_.at(id).progressLow = low;
  controls_.at(id).progressHigh = high;
}
void HeadlessControls::ProgressSetPos(int id, int pos) {
  controls_.at(id).progressPos = pos;
  // Repeated positions are kept too, so the history shows each call and not just each change.
  progressHistory_[id].push_back(pos);
}
void HeadlessControls::RedrawNow(int id) {
  controls_.at(id);  // an unknown id fails as for every other control call
  ++redraws_[id];
}
void HeadlessControls::SetTextColor(int id, std::uint32_t colour) { controls_.at(id).colour = colour; }
void HeadlessControls::SetResultFont(int id) { controls_.at(id).resultFont = true; }

BoxAnswer HeadlessControls::MessageBox(const std::string& text, BoxStyle style, BoxIcon icon) {
  // Recorded before the answer is looked up, so Boxes() holds expected and unexpected boxes alike,
  // in the order shown.
  boxes_.push_back({text, style, icon});
  // An answer of Return stands for the Return key and becomes the default answer of the box's
  // style.
  if (auto answer = answers_.TakeBox(text)) return *answer == BoxAnswer::Return ? DefaultAnswer(style) : *answer;
  unexpected_.push_back(text);
  // A box without an expectation does not stop the dialog: it gets No where the style asks yes or
  // no, otherwise Ok.
  return IsYesNo(style) ? BoxAnswer::No : BoxAnswer::Ok;
}

std::optional<std::string> HeadlessControls::OpenFileDialog(const std::string& defaultExtension,
                                                              const std::string& initialName,
                                                              const std::string& filter) {
  fileRequests_.push_back({defaultExtension, initialName, filter});
  auto answer = answers_.TakeFile();
  // The outer optional tells whether an answer was queued, the inner one whether it holds a path.
  // The dialog gets an empty result in both empty cases.
  return answer ? *answer : std::nullopt;
}

// A fixed time makes any text built from it repeatable. tm counts months from 0, so 4 is May, and
// years from 1900. Fields not set here, such as the weekday, stay 0.
HeadlessHost::HeadlessHost() {
  time.tm_year = 2024 - 1900;
  time.tm_mon = 4;
  time.tm_mday = 2;
  time.tm_hour = 14;
  time.tm_min = 3;
  time.tm_sec = 9;
}

ToolProcess RecordingRunner::Start(const std::string& program, const std::string& parameters,
                                   const std::string& folder) {
  // Recorded before the failure check, so a failed start is listed as well.
  starts.push_back({program, parameters, folder});
  // Returns before the logs are touched, so a failed start uses none up.
  if (failStart) return {};
  if (!logs.empty()) {
    // The temporary stream closes at the end of the statement, so the log is complete before Start
    // returns.
    std::ofstream(folder + "/otptool.log", std::ios::binary) << logs.front();
    logs.pop_front();
  }
  // The handle is the number of starts so far, failed ones included: 1 for the first, 2 for the
  // second.
  return ToolProcess{starts.size()};
}

// Returns at once whatever time is given; with hang set, each wait reports that the process has
// not ended.
bool RecordingRunner::Wait(ToolProcess, std::uint32_t) {
  ++waits;
  return !hang;
}

// Gives up silently after 100000 rounds, for instance when the run never ends, so Timers() may
// still hold an entry on return.
void FinishRun(Dialog& dialog, HeadlessControls& controls) {
  // The worker only waits for the (recorded or real) process; poll until the
  // run's timer has been killed by the completion.
  for (int guard = 0; guard < 100000 && !controls.Timers().empty(); ++guard) {
    // The id is copied because OnTimer may kill the timer and erase its map entry. With several
    // timers, the lowest id is fired; the interval is not waited for.
    const int id = controls.Timers().begin()->first;
    dialog.OnTimer(id);
    if (!controls.Timers().empty() && !dialog.WorkerFinished())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the worker thread, not the clock
  }
}

}  // namespace otpui::testing
