// Where the dialog's controls sit, in dialog units of the 611 x 438 dialog.
#pragma once

#include <span>
#include <string_view>

namespace otpui::window {

struct Rect {
  int x, y, w, h;
};

struct Placement {
  int id;
  Rect box;
  Rect label;  // the caption label of an edit or combo; w == 0 for none
};

struct GroupPlacement {
  std::string_view text;
  Rect box;
};

struct LabelPlacement {  // labels with an identifier that nothing addresses, and "Auto PG:"
  int id;
  std::string_view text;
  Rect box;
  bool hidden;
};

inline constexpr int kDialogWidthDu = 611;
inline constexpr int kDialogHeightDu = 438;

std::span<const Placement> Placements();
std::span<const GroupPlacement> Groups();
std::span<const LabelPlacement> FreeLabels();
const Placement* FindPlacement(int id);

}  // namespace otpui::window
