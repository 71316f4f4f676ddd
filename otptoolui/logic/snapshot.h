// The text snapshot of the dialog's controls, one line per control of the
// control table, shared by every backend so that their snapshots compare
// byte for byte.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "otptoolui/logic/controls.h"

namespace otpui {

// The state of one control, as every backend keeps or shows it: the headless
// controls store it, the window reads it from its widgets.
struct ControlState {
  ControlKind kind{};
  std::string text;  // combo: the selected entry; list: empty
  bool enabled = true;
  bool visible = true;
  bool checked = false;
  int limit = 0;                   // the text limit for typing (0: none)
  std::vector<std::string> items;  // combo entries or list lines
  int selection = -1;              // combo only
  int horizontalExtent = 0;        // list only
  int progressLow = 0, progressHigh = 100, progressPos = 0;
  std::uint32_t colour = 0;  // text colour 0x00BBGGRR set by the dialog (0: the default)
  bool resultFont = false;
};

// The state the control table gives a control when the dialog is created.
ControlState InitialState(const ControlRow& row);

// One line per control: id, name, enabled, visible, check, text and items.
std::string FormatSnapshot(const std::function<ControlState(int id)>& state);

// The divisor of the run timers (QM_UI_TIMER_SCALE, tests only; default 1).
int TimerScale();

}  // namespace otpui
