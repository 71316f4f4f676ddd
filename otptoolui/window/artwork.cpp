/*
 * Draws the icon and the result bitmaps with QPainter at run time, so no image files are loaded.
 * Both functions work on a local pixmap and return the finished picture by value, keeping no
 * shared state. Qt needs its GUI application object to exist before either is called.
 */
#include "otptoolui/window/artwork.h"

#include <QFont>
#include <QPainter>

namespace otpui::window {

QIcon MainIcon() {
  // A white chip outline with eight pins on a dark blue square.
  QIcon icon;
  // Each size is drawn afresh, so lines stay sharp: the pen is 1, 2 and 3 pixels wide.
  for (int size : {16, 32, 48}) {
    QPixmap pm(size, size);
    pm.fill(QColor(0x1F, 0x3A, 0x68));
    QPainter p(&pm);
    p.setPen(QPen(Qt::white, std::max(1, size / 16)));
    const int m = size / 4;
    p.drawRect(m, m, size - 2 * m - 1, size - 2 * m - 1);
    for (int i = 0; i < 4; ++i) {
      // Centres each pin in a quarter of the chip's side; at size 16, m is 4 and the pins fall at
      // 5, 7, 9 and 11.
      const int at = m + (size - 2 * m) * (2 * i + 1) / 8;
      p.drawLine(at, m / 2, at, m);
      p.drawLine(at, size - m, at, size - m / 2 - 1);
    }
    // Painting ends before the icon takes its copy of the pixmap.
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

QPixmap ResultBitmap(bool pass, int width, int height) {
  // A pixmap with a zero side is null and cannot be painted on, hence the minimum of 1.
  QPixmap pm(std::max(1, width), std::max(1, height));
  pm.fill(pass ? QColor(0x00, 0xA0, 0x3C) : QColor(0xD0, 0x10, 0x10));
  QPainter p(&pm);
  QFont font("Liberation Sans");
  font.setBold(true);
  // The text follows the height alone: 18 gives 13 pixels, and a narrow width may clip it.
  font.setPixelSize(std::max(8, height * 3 / 4));
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(pm.rect(), Qt::AlignCenter, pass ? "PASS" : "FAIL");
  p.end();
  return pm;
}

}  // namespace otpui::window
