// The text snapshot of the dialog's controls, one line per control of the
// control table, shared by every backend so that their snapshots compare
// byte for byte.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "otptoolui/logic/controls.h"

namespace otpui {

struct ControlView {
  bool enabled = true;
  bool visible = true;
  bool checked = false;
  std::string text;                // combo: the selected entry; list: empty
  std::vector<std::string> items;  // combo entries or list lines
  int selection = -1;
};

// One line per control: id, name, enabled, visible, check, text and items.
std::string FormatSnapshot(const std::function<ControlView(const ControlRow&)>& view);

// The divisor of the run timers (QM_UI_TIMER_SCALE, tests only; default 1).
int TimerScale();

}  // namespace otpui
