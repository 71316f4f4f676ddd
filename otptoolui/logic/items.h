// Configuration items and the controls that show them.
#pragma once

#include <span>
#include <string_view>

namespace otpui {

struct ItemControl {
  std::string_view item;  // CFG keyword and ChipValues key
  int control;
  bool flag;              // check box (else an edit)
};
// The 16 text items, then the 26 flags, each in the order values are shown.
std::span<const ItemControl> ItemControls();
const ItemControl* FindItem(std::string_view item);

}  // namespace otpui
