#include "otptoolui/logic/snapshot.h"

#include <cstdlib>
#include <sstream>

namespace otpui {

std::string FormatSnapshot(const std::function<ControlView(const ControlRow&)>& view) {
  std::ostringstream out;
  for (const ControlRow& row : ControlTable()) {
    const ControlView s = view(row);
    out << row.id << ' ' << row.name << (s.enabled ? " on" : " off") << (s.visible ? " shown" : " hidden");
    if (row.kind == ControlKind::CheckBox) out << (s.checked ? " [x]" : " [ ]");
    out << " \"" << s.text << '"';
    if (!s.items.empty()) {
      out << " {";
      for (std::size_t i = 0; i < s.items.size(); ++i) out << (i ? "|" : "") << s.items[i];
      out << "} sel " << s.selection;
    }
    out << '\n';
  }
  return out.str();
}

int TimerScale() {
  const char* v = std::getenv("QM_UI_TIMER_SCALE");
  if (!v || !*v) return 1;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  // Anything but a plain number from 1 to 1000 leaves the timers as they are.
  return (*end == '\0' && n >= 1 && n <= 1000) ? static_cast<int>(n) : 1;
}

}  // namespace otpui
