#include "otptoolui/window/qt_script.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QTimer>

#include "otptoolui/logic/snapshot.h"

namespace otpui::window {

namespace {

void Key(QWidget* w, int key, const QString& text = QString(), Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(w, &release);
}

}  // namespace

std::string QtScript::Usable(int id) const {
  QWidget* w = ui_.Widget(id);
  if (w->isHidden() || !w->isEnabled()) return std::string(FindControl(id)->name) + " is not usable";
  return {};
}

std::string QtScript::Click(int id) {
  auto* b = qobject_cast<QAbstractButton*>(ui_.Widget(id));
  if (!b) return std::string(FindControl(id)->name) + " cannot take this input";
  if (std::string r = Usable(id); !r.empty()) return r;
  // A mouse press and release in the middle of the button.
  // A check box takes clicks on its box and caption only: aim at the box.
  const bool check = qobject_cast<QCheckBox*>(b) != nullptr;
  const QPointF at(check ? 6.0 : b->width() / 2.0, b->height() / 2.0);
  const QPointF global = b->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(b, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(b, &release);
  return {};
}

std::string QtScript::Select(int id, int index) {
  auto* c = qobject_cast<QComboBox*>(ui_.Widget(id));
  if (!c) return std::string(FindControl(id)->name) + " cannot take this input";
  if (std::string r = Usable(id); !r.empty()) return r;
  if (index < 0 || index >= c->count()) return "no entry " + std::to_string(index);
  // Through the combo's own list: open it, move to the entry, press Enter.
  c->showPopup();
  QAbstractItemView* view = c->view();
  view->setCurrentIndex(c->model()->index(index, c->modelColumn(), c->rootModelIndex()));
  Key(view, Qt::Key_Return);
  if (view->isVisible()) c->hidePopup();
  return {};
}

std::string QtScript::Type(int id, const std::string& text) {
  auto* e = qobject_cast<QLineEdit*>(ui_.Widget(id));
  if (!e) return std::string(FindControl(id)->name) + " cannot take this input";
  if (std::string r = Usable(id); !r.empty()) return r;
  if (e->isReadOnly()) return std::string(FindControl(id)->name) + " is read-only";
  e->setFocus();
  // Select everything, then key strokes replace it.
  Key(e, Qt::Key_A, QString(), Qt::ControlModifier);
  if (!e->text().isEmpty()) Key(e, Qt::Key_Delete);
  for (QChar ch : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))
    Key(e, Qt::Key_unknown, QString(ch));
  return {};
}

std::string QtScript::WaitIdle() {
  QElapsedTimer clock;
  clock.start();
  // Idle: no scan or run and no run timer, and every device change made so
  // far (by the script, or by the driver during a run) has been raised and
  // handled. The notifier raises what its sources hold before the check, so
  // no lag of its reader lets an event slip past the wait: one that starts a
  // rescan makes the dialog busy again, and the wait goes on.
  auto busy = [this] { return dialog_.Busy() || dialog_.Running() || ui_.AnyTimerActive(); };
  // Each wait below sleeps until an event comes, this tick at the latest.
  // (The overload of processEvents with a time drops WaitForMoreEvents: with
  // it this loop spun, polling the window system's queue some hundred
  // thousand times a second, on the processor the tool and the driver of a
  // run need.)
  QTimer tick;
  tick.start(20);
  for (;;) {
    if (!busy()) {
      SettleDeviceEvents();
      QCoreApplication::sendPostedEvents();
      QApplication::processEvents();
      if (!busy()) break;
    }
    // Runs end on their own (the tool's waits are bounded); five minutes is far beyond any.
    if (clock.elapsed() > 300000) return "the dialog did not become idle";
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return {};
}

std::string WindowSnapshot(const QtControls& ui) {
  return FormatSnapshot([&ui](int id) { return ui.State(id); });
}

std::string QtScript::Snapshot() {
  QApplication::processEvents();
  return WindowSnapshot(ui_);
}

std::string QtScript::Screenshot(const std::string& path) {
  QApplication::processEvents();
  const QString file = QString::fromUtf8(path.c_str());
  QDir().mkpath(QFileInfo(file).absolutePath());
  if (!ui_.Window().grab().save(file, "PNG")) return "cannot write " + path;
  return {};
}

std::string QtScript::BoxFault(bool atEnd) {
  auto& faults = ui_.Faults();
  if (!faults.empty()) {
    std::string f = faults.front();
    faults.erase(faults.begin());
    return f;
  }
  if (atEnd && !ui_.AllExpectedShown()) return "an expected message box was not shown";
  return {};
}

}  // namespace otpui::window
