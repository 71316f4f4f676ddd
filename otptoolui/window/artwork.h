// The dialog's pictures, drawn by the program itself: the icon and the PASS
// and FAIL bitmaps. This is the one place they are made.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace otpui::window {

QIcon MainIcon();
// A result bitmap of the given size in pixels: PASS on green, FAIL on red.
QPixmap ResultBitmap(bool pass, int width, int height);

}  // namespace otpui::window
