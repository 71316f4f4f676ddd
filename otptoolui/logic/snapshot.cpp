/*
 * Turns the control table into start states and snapshot text, and reads the timer divisor from
 * the environment.
 */
#include "otptoolui/logic/snapshot.h"

#include <cstdlib>
#include <sstream>

namespace otpui {

ControlState InitialState(const ControlRow& row) {
  ControlState s;
  s.kind = row.kind;
  s.visible = !row.hidden;
  s.enabled = !row.disabled;
  // These kinds show their caption; the others start with the row's initial text. Check mark,
  // items and selection keep the defaults of ControlState.
  const bool captioned = row.kind == ControlKind::Button || row.kind == ControlKind::CheckBox ||
                         row.kind == ControlKind::Static;
  s.text = std::string(captioned ? row.caption : row.initialText);
  return s;
}

// Lines follow the table's order, whatever `state` returns, which keeps snapshots comparable.
std::string FormatSnapshot(const std::function<ControlState(int id)>& state) {
  std::ostringstream out;
  for (const ControlRow& row : ControlTable()) {
    const ControlState s = state(row.id);
    out << row.id << ' ' << row.name << (s.enabled ? " on" : " off") << (s.visible ? " shown" : " hidden");
    if (row.kind == ControlKind::CheckBox) out << (s.checked ? " [x]" : " [ ]");
    out << " \"" << s.text << '"';
    if (!s.items.empty()) {
      out << " {";
      for (std::size_t i = 0; i < s.items.size(); ++i) out << (i ? "|" : "") << s.items[i];
      // A list that is not a combo prints -1, so its selection never shows.
      out << "} sel " << (row.kind == ControlKind::Combo ? s.selection : -1);
    }
    out << '\n';
  }
  return out.str();
}

int TimerScale() {
  const char* v = std::getenv("QM_UI_TIMER_SCALE");
  if (!v || !*v) return 1;
  char* end = nullptr;
  // "10" gives 10, while "0", "2000" and "10x" give 1.
  const long n = std::strtol(v, &end, 10);
  // Anything but a plain number from 1 to 1000 leaves the timers as they are.
  return (*end == '\0' && n >= 1 && n <= 1000) ? static_cast<int>(n) : 1;
}

}  // namespace otpui
