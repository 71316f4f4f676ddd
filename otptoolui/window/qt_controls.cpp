/*
 * Builds the dialog's widgets from the control table and the layout, and carries calls both ways
 * between them and the dialog logic. The constructor creates everything, then Attach must connect
 * the dialog before user input can reach it. From there clicks, selections, timers and window
 * commands pass through Deliver, which runs them at once or, while DropQueuedInput is emptying the
 * queues, stores them for a zero timer. The logic answers through the port methods, which find
 * their widget by control id. Message boxes and file dialogs run their own event loop, and in
 * automated mode a timer shot inside that loop gives the scripted answer.
 */
#include "otptoolui/window/qt_controls.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QValidator>

#include "otptoolui/logic/dialog.h"
#include "otptoolui/logic/snapshot.h"
#include "otptoolui/window/artwork.h"
#include "otptoolui/window/layout.h"

namespace otpui::window {

namespace {

// Text crosses between the logic and Qt as UTF-8. The length is passed along, so a string_view
// needs no terminator.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

// The text limit of an edit as the dialog manager keeps it: typing and pasting
// cannot make the text longer than the limit, but a longer text set by the
// program stays whole and may still be shortened by the user.
class TypingLimit : public QValidator {
 public:
  // Starting from the present length lets a text that is already over the limit be edited. The
  // edit is the parent and deletes the validator with itself.
  TypingLimit(QLineEdit* edit, int limit) : QValidator(edit), limit_(limit), accepted_(edit->text().size()) {
    // The length before each change: the widget validates its text already changed.
    QObject::connect(edit, &QLineEdit::textChanged, this, [this](const QString& t) { accepted_ = t.size(); });
  }
  State validate(QString& input, int&) const override {
    // A change is refused only if it is over the limit and also longer than before. With a limit
    // of 8 and a text of 12 set by the program, deleting one character gives 11, which passes and
    // becomes the new accepted_. Typing one more gives 12, above both 8 and 11, and is refused.
    if (input.size() > limit_ && input.size() > accepted_) return Invalid;
    return Acceptable;
  }
  int limit() const { return limit_; }

 private:
  int limit_;
  qsizetype accepted_;
};

// Red sits in the lowest byte: 0x0000FF is pure red and 0xFF0000 pure blue, the reverse of the
// usual RGB notation. ToColorRef packs the bytes in the same order.
QColor FromColorRef(std::uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
std::uint32_t ToColorRef(const QColor& c) {
  return static_cast<std::uint32_t>(c.red()) | static_cast<std::uint32_t>(c.green()) << 8 |
         static_cast<std::uint32_t>(c.blue()) << 16;
}

// Arial (here its metric twin), bold, a 112-pixel character cell: the em of a
// face whose ascent and descent are 1854 and 434 of 2048 units is 100.
QFont ResultFont() {
  QFont font("Liberation Sans");
  font.setBold(true);
  font.setPixelSize(112 * 2048 / (1854 + 434));
  return font;
}

QMessageBox::Icon BoxIconOf(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Error: return QMessageBox::Critical;
    case BoxIcon::Question: return QMessageBox::Question;
    case BoxIcon::Warning: return QMessageBox::Warning;
    case BoxIcon::Information: return QMessageBox::Information;
    case BoxIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

// The operator's input: keys, mouse buttons, the wheel, the context menu, touch.
bool IsUserInput(QEvent::Type type) {
  // Mouse moves, focus changes, paints and timers are not listed, so they still get through while
  // the gate is closed.
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      return true;
    default:
      return false;
  }
}

// Drops every input event of the application while its flag is set.
class InputGate : public QObject {
 public:
  // Keeps a reference to the owner's flag, not a copy, so a change of the flag works at once. The
  // filter must therefore be removed before the owner goes away.
  InputGate(const bool& closed, QObject* parent) : QObject(parent), closed_(closed) {}
  bool eventFilter(QObject*, QEvent* event) override { return closed_ && IsUserInput(event->type()); }

 private:
  const bool& closed_;
};

}  // namespace

// ---- the window ----------------------------------------------------------------

DialogWindow::DialogWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle(Q(kDialogCaption));
  setWindowIcon(MainIcon());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
}

void DialogWindow::End(int result) {
  // Set before done(), so that a close event or a reject() arriving from now on sees an ended
  // dialog and does not send the cancel command again. done() also emits finished, on which main
  // leaves the event loop.
  ended_ = true;
  result_ = result;
  done(result);
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
  // Enter starts and closes nothing; Esc is the cancel command.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // The key is consumed without reaching QDialog, whose own handler would click a default
    // button.
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    reject();
    return;
  }
  QDialog::keyPressEvent(event);
}

void DialogWindow::reject() {
  // The base method is deliberately not called, since it would close the window. Cancelling only
  // asks the dialog, and the window stays open until End is called.
  if (ended_) return;
  if (onCancel) onCancel();
}

void DialogWindow::closeEvent(QCloseEvent* event) {
  // Once the dialog has ended, the window may really close. Before that QDialog's handler is
  // bypassed too, as it would call reject() and the cancel would arrive twice.
  if (ended_) {
    event->accept();
    return;
  }
  // The close box is the cancel command; the dialog ends only through EndDialog.
  event->ignore();
  if (onCancel) onCancel();
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* event) {
  // This window system has no system menu: the About item is in the context menu.
  QMenu menu(this);
  QAction* about = menu.addAction(Q(kAboutMenuText));
  // exec() returns null when the menu is dismissed, which matches no action, so only a real choice
  // of the item sends the command.
  if (menu.exec(event->globalPos()) == about && onSysCommand) onSysCommand(IDM_ABOUTBOX);
}

std::string TranslateFilter(const std::string& filter) {
  // Cuts the text at every bar and then reads the parts in pairs of description and pattern.
  // "Images|*.bin;*.iso||" gives "Images", "*.bin;*.iso" and an empty part, and the result is
  // "Images (*.bin *.iso)". A last part without a partner is left out.
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < filter.size()) {
    std::size_t bar = filter.find('|', at);
    if (bar == std::string::npos) bar = filter.size();
    parts.push_back(filter.substr(at, bar - at));
    at = bar + 1;
  }
  std::string out;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].empty()) break;  // the closing "||"
    std::string pattern = parts[i + 1];
    std::string qtPattern;
    std::size_t from = 0;
    // Patterns are separated by semicolons here but by spaces in Qt. A trailing semicolon makes
    // one more round with an empty piece, which is skipped.
    while (from <= pattern.size()) {
      std::size_t semi = pattern.find(';', from);
      if (semi == std::string::npos) semi = pattern.size();
      std::string one = pattern.substr(from, semi - from);
      // In Windows filters "*.*" means every file, but Qt would match it literally and hide names
      // without a dot.
      if (one == "*.*") one = "*";
      if (!one.empty()) qtPattern += (qtPattern.empty() ? "" : " ") + one;
      from = semi + 1;
    }
    if (!out.empty()) out += ";;";
    out += parts[i] + " (" + qtPattern + ")";
  }
  return out;
}

// ---- the controls ----------------------------------------------------------------

QtControls::QtControls() : window_(new DialogWindow) {
  Build();
  inputGate_ = new InputGate(dropping_, window_);
  // Installed on the application, the filter sees the events of message boxes and file dialogs as
  // well as those of the window. A QApplication must therefore exist before this object is made.
  QCoreApplication::instance()->installEventFilter(inputGate_);
  deferredTimer_ = new QTimer(window_);
  deferredTimer_->setSingleShot(true);
  deferredTimer_->setInterval(0);
  QObject::connect(deferredTimer_, &QTimer::timeout, window_, [this] {
    // If the timer fires inside DropQueuedInput, the flag ends the loop at once and the calls stay
    // queued until that function restarts the timer. Each call is taken off the queue before it
    // runs, so a nested event loop cannot run it a second time.
    while (!deferred_.empty() && !dropping_) {
      std::function<void()> call = std::move(deferred_.front());
      deferred_.pop_front();
      Deliver(std::move(call));
    }
  });
}

QtControls::~QtControls() {
  // The gate refers to dropping_ and is a child of the window, so it is detached before the window
  // is deleted. Deleting the window also deletes the widgets and timers, whose raw pointers sit in
  // the maps. The QPointer reads as null if the window is already gone.
  QCoreApplication::instance()->removeEventFilter(inputGate_);
  delete window_.data();
}

void QtControls::Deliver(std::function<void()> call) {
  if (dropping_) {
    deferred_.push_back(std::move(call));
    return;
  }
  call();
}

// The window system's queue and the application's posted events are worked
// off with the gate closed: the input in them is dropped, everything else
// (painting, a device event, a timer) is handled or, when it would call the
// dialog, waits for the event loop.
void QtControls::DropQueuedInput() {
  // processEvents below can lead back here. The inner call leaves at once, so the flag is cleared
  // only by the outer one, when both queues have been worked off.
  if (dropping_) return;
  dropping_ = true;
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  dropping_ = false;
  // The waiting calls are not run here, because the caller may itself be one of the dialog's
  // handlers. The timer starts them once control is back in an event loop.
  if (!deferred_.empty()) deferredTimer_->start();
}

void QtControls::Build() {
  QFont font("Liberation Sans");
  font.setPointSize(8);
  window_->setFont(font);
  // Dialog units from the font as the dialog manager measures it.
  const QFontMetrics fm(font);
  const QString alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // The average width of the 52 letters, rounded: an advance of 312 pixels gives 312 / 26 = 12,
  // then 13 / 2 = 6, while 338 gives 13, then 14 / 2 = 7.
  units_.baseX = (fm.horizontalAdvance(alphabet) / 26 + 1) / 2;
  units_.baseY = fm.height();
  // With base units of 6 and 13, the 611 x 438 dialog becomes 917 x 712 pixels. Every position
  // below uses the same units, so the font must be settled first.
  window_->setFixedSize(units_.X(kDialogWidthDu), units_.Y(kDialogHeightDu));

  auto place = [&](QWidget* w, const Rect& r) {
    w->setGeometry(units_.X(r.x), units_.Y(r.y), units_.X(r.w), units_.Y(r.h));
  };
  for (const GroupPlacement& g : Groups()) {
    auto* box = new QGroupBox(Q(g.text), window_);
    place(box, g.box);
    // The controls are siblings of the group boxes, not children, so the boxes go to the bottom of
    // the stacking order where they cannot cover what they frame.
    box->lower();
  }
  for (const LabelPlacement& l : FreeLabels()) {
    auto* label = new QLabel(Q(l.text), window_);
    label->setObjectName(QString("label %1").arg(l.id));
    place(label, l.box);
    label->setVisible(!l.hidden);
  }
  // The caption label of an edit or combo is named after its control.
  auto caption = [&](const ControlRow& row, const Rect& r) {
    auto* l = new QLabel(Q(row.caption), window_);
    l->setObjectName(Q(row.name) + " caption");
    place(l, r);
  };
  for (const ControlRow& row : ControlTable()) {
    // Each row of the control table needs an entry in the layout, since the geometry at the end of
    // the loop is read from it. A new control must be added in both places.
    const Placement* at = FindPlacement(row.id);
    QWidget* w = nullptr;
    switch (row.kind) {
      case ControlKind::CheckBox: w = new QCheckBox(Q(row.caption), window_); break;
      case ControlKind::Button: {
        auto* b = new QPushButton(Q(row.caption), window_);
        // No default button: Enter must never press one.
        b->setAutoDefault(false);
        b->setDefault(false);
        w = b;
        break;
      }
      case ControlKind::Static: {
        auto* l = new QLabel(Q(row.caption), window_);
        l->setWordWrap(true);
        w = l;
        break;
      }
      case ControlKind::Edit: {
        auto* e = new QLineEdit(Q(row.initialText), window_);
        e->setReadOnly(row.readOnly);
        if (row.rightAligned) e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (row.id == IDC_RESULT_CODE) e->setAlignment(Qt::AlignCenter);
        w = e;
        if (!row.caption.empty() && at && at->label.w > 0) caption(row, at->label);
        break;
      }
      case ControlKind::Combo: {
        auto* c = new QComboBox(window_);
        c->setEditable(false);
        w = c;
        if (at && at->label.w > 0) caption(row, at->label);
        break;
      }
      case ControlKind::Bitmap: {
        auto* l = new QLabel(window_);
        // The picture is made at the control's size in pixels. A label that holds a pixmap is also
        // how Text and SetText tell a bitmap from a text label.
        l->setPixmap(ResultBitmap(row.id == IDC_PASS_BITMAP, units_.X(at->box.w), units_.Y(at->box.h)));
        w = l;
        break;
      }
      case ControlKind::List: {
        auto* l = new QListWidget(window_);
        l->setSortingEnabled(false);
        l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        l->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        w = l;
        break;
      }
      case ControlKind::Progress: {
        auto* p = new QProgressBar(window_);
        p->setTextVisible(false);
        p->setRange(0, 100);
        p->setValue(0);
        w = p;
        break;
      }
    }
    w->setObjectName(Q(row.name));
    // Twelve units at a vertical base of 13 give (12 * 13 + 4) / 8 = 20 pixels, whatever height
    // the placement holds.
    if (row.kind == ControlKind::Combo) {
      // A combo's rectangle includes its drop-down; the box itself is one line high.
      w->setGeometry(units_.X(at->box.x), units_.Y(at->box.y), units_.X(at->box.w), units_.Y(12));
    } else {
      place(w, at->box);
    }
    w->setVisible(!row.hidden);
    w->setEnabled(!row.disabled);
    // The port methods look ids up in this map with at(), so an id that is not in the control
    // table throws std::out_of_range.
    widgets_[row.id] = w;
  }
  // Only timer ids 2 to 5 exist; SetTimer and KillTimer ignore others. The timers repeat until
  // they are stopped.
  for (int id = 2; id <= 5; ++id) {
    auto* t = new QTimer(window_);
    timers_[id] = t;
  }
}

void QtControls::Attach(Dialog& dialog) {
  // Call this once: a second call would connect the buttons, combos and timers again and every
  // action would run twice. The lambdas hold the dialog by reference, so it must be alive whenever
  // events are processed.
  dialog_ = &dialog;
  for (const ControlRow& row : ControlTable()) {
    QWidget* w = widgets_.at(row.id);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      QObject::connect(b, &QAbstractButton::clicked, window_,
                       [this, &dialog, id = row.id] { Deliver([&dialog, id] { dialog.OnCommand(id); }); });
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      QObject::connect(c, &QComboBox::activated, window_,
                       [this, &dialog, id = row.id] { Deliver([&dialog, id] { dialog.OnSelectionEnded(id); }); });
    }
  }
  for (auto& [id, t] : timers_)
    QObject::connect(t, &QTimer::timeout, window_,
                     [this, &dialog, id = id] { Deliver([&dialog, id] { dialog.OnTimer(id); }); });
  window_->onCancel = [this, &dialog] { Deliver([&dialog] { dialog.OnCancel(); }); };
  window_->onSysCommand = [this, &dialog](std::uint32_t c) { Deliver([&dialog, c] { dialog.OnSysCommand(c); }); };
  dialog.ApplyControlColours();
}

bool QtControls::AnyTimerActive() const {
  for (const auto& [id, t] : timers_)
    if (t->isActive()) return true;
  return !deferred_.empty();
}

QWidget* QtControls::Widget(int id) const {
  // Gives null for an unknown id, where the port methods would throw.
  auto it = widgets_.find(id);
  return it == widgets_.end() ? nullptr : it->second;
}

template <class W>
W* QtControls::As(int id) const {
  // Null when the widget is of another class, which callers use to turn a call on the wrong kind
  // of control into a no-op. An unknown id still throws.
  return qobject_cast<W*>(widgets_.at(id));
}

int QtControls::Limit(int id) const {
  auto* e = As<QLineEdit>(id);
  // TypingLimit declares no Q_OBJECT, so qobject_cast cannot identify it and dynamic_cast is
  // needed. An edit without a validator ends as 0.
  auto* limit = e ? dynamic_cast<const TypingLimit*>(e->validator()) : nullptr;
  return limit ? limit->limit() : 0;
}

ControlState QtControls::State(int id) const {
  QWidget* w = widgets_.at(id);
  ControlState s;
  // The at() above has already thrown for an unknown id, and the widgets come from the control
  // table, so the lookup finds a row.
  s.kind = FindControl(id)->kind;
  s.enabled = w->isEnabled();
  // isHidden tells what was set on the control itself. isVisible would be false for every control
  // as long as the window is not shown.
  s.visible = !w->isHidden();
  s.checked = Checked(id);
  s.text = Text(id);
  s.limit = Limit(id);
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    for (int i = 0; i < c->count(); ++i) s.items.push_back(S(c->itemText(i)));
    s.selection = c->currentIndex();
  } else if (auto* l = qobject_cast<QListWidget*>(w)) {
    for (int i = 0; i < l->count(); ++i) s.items.push_back(S(l->item(i)->text()));
    // One extent is kept for the whole object, not one for each list.
    s.horizontalExtent = listExtent_;
  } else if (auto* p = qobject_cast<QProgressBar*>(w)) {
    s.progressLow = p->minimum();
    s.progressHigh = p->maximum();
    s.progressPos = p->value();
  }
  // Only a colour the dialog set; the style's own colours count as none.
  if (w->testAttribute(Qt::WA_SetPalette)) s.colour = ToColorRef(w->palette().color(QPalette::Text));
  s.resultFont = w->font() == ResultFont();
  return s;
}

std::string QtControls::Text(int id) const {
  QWidget* w = widgets_.at(id);
  if (auto* e = qobject_cast<QLineEdit*>(w)) return S(e->text());
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentIndex() >= 0 ? S(c->currentText()) : std::string();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return S(b->text());
  // A bitmap reports an empty text, as do the list and the progress bar, which fall through to the
  // end.
  if (auto* l = qobject_cast<QLabel*>(w)) return l->pixmap().isNull() ? S(l->text()) : std::string();
  return {};
}

void QtControls::SetText(int id, const std::string& text) {
  QWidget* w = widgets_.at(id);
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(Q(text));
    // setText leaves the cursor at the end, and a text wider than the edit would then show its
    // tail. The textChanged it emits also tells TypingLimit the new length.
    e->setCursorPosition(0);
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(Q(text));
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    if (l->pixmap().isNull()) l->setText(Q(text));
  }
}

void QtControls::Enable(int id, bool on) { widgets_.at(id)->setEnabled(on); }
bool QtControls::Enabled(int id) const { return widgets_.at(id)->isEnabled(); }
void QtControls::Show(int id, bool on) { widgets_.at(id)->setVisible(on); }
bool QtControls::Visible(int id) const { return !widgets_.at(id)->isHidden(); }
bool QtControls::Checked(int id) const {
  auto* b = As<QAbstractButton>(id);
  return b && b->isChecked();
}
void QtControls::SetCheck(int id, bool on) {
  if (auto* b = As<QAbstractButton>(id)) b->setChecked(on);
}

void QtControls::SetLimit(int id, int chars) {
  auto* e = As<QLineEdit>(id);
  if (!e) return;
  // Not setMaxLength: it would cut a longer text the program sets.
  delete e->validator();
  e->setValidator(chars > 0 ? new TypingLimit(e, chars) : nullptr);
}

void QtControls::ComboReset(int id) {
  if (auto* c = As<QComboBox>(id)) c->clear();
}
void QtControls::ComboAdd(int id, const std::string& text) {
  auto* c = As<QComboBox>(id);
  if (!c) return;
  // Read before adding, because afterwards an index of 0 set by Qt looks the same as an entry
  // really chosen.
  const int before = c->currentIndex();
  c->addItem(Q(text));
  // Adding to an empty combo selects the entry; the dialog manager does not.
  if (before < 0) c->setCurrentIndex(-1);
}
int QtControls::ComboCount(int id) const {
  auto* c = As<QComboBox>(id);
  return c ? c->count() : 0;
}
int QtControls::ComboSelection(int id) const {
  auto* c = As<QComboBox>(id);
  return c ? c->currentIndex() : -1;
}
void QtControls::ComboSelect(int id, int index) {
  auto* c = As<QComboBox>(id);
  if (!c) return;
  // An index outside the list clears the selection. Nothing reaches the dialog, as setCurrentIndex
  // does not emit activated.
  c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
}
std::string QtControls::ComboItem(int id, int index) const {
  auto* c = As<QComboBox>(id);
  return c && index >= 0 && index < c->count() ? S(c->itemText(index)) : std::string();
}

void QtControls::ListReset(int id) {
  // The extent in listExtent_ survives, so lines inserted after a reset get the same minimum
  // width.
  if (auto* l = As<QListWidget>(id)) l->clear();
}
void QtControls::ListInsert(int id, int index, const std::string& text) {
  auto* l = As<QListWidget>(id);
  if (!l) return;
  auto* item = new QListWidgetItem(Q(text));
  // The horizontal extent: every line is at least that wide, so the list
  // scrolls sideways over it.
  const int width = std::max(listExtent_, l->fontMetrics().horizontalAdvance(item->text()) + 8);
  item->setSizeHint(QSize(width, l->fontMetrics().height() + 2));
  // A negative index or one past the end appends the line.
  if (index < 0 || index > l->count()) l->addItem(item);
  else l->insertItem(index, item);
}
void QtControls::ListSetHorizontalExtent(int id, int pixels) {
  // Stored first for lines to come, then applied to those present. Lines are only ever widened
  // here: one at 400 stays at 400 when the extent becomes 300.
  listExtent_ = pixels;
  if (auto* l = As<QListWidget>(id))
    for (int i = 0; i < l->count(); ++i)
      l->item(i)->setSizeHint(QSize(std::max(pixels, l->item(i)->sizeHint().width()), l->fontMetrics().height() + 2));
}

void QtControls::ProgressSetRange(int id, int low, int high) {
  if (auto* p = As<QProgressBar>(id)) p->setRange(low, high);
}
void QtControls::ProgressSetPos(int id, int pos) {
  // QProgressBar ignores a value outside its range, so without the clamp 120 of 100 would leave
  // the bar where it was instead of full.
  if (auto* p = As<QProgressBar>(id)) p->setValue(std::clamp(pos, p->minimum(), p->maximum()));
}
// repaint() draws at once, where update() would wait for the event loop and show nothing while a
// handler is still working.
void QtControls::RedrawNow(int id) { widgets_.at(id)->repaint(); }

void QtControls::SetTextColor(int id, std::uint32_t colour) {
  QWidget* w = widgets_.at(id);
  // Edits and lists draw with Text, labels with WindowText, so both roles are set. Setting a
  // palette also raises the WA_SetPalette attribute by which State recognises a colour set here.
  QPalette pal = w->palette();
  pal.setColor(QPalette::Text, FromColorRef(colour));
  pal.setColor(QPalette::WindowText, FromColorRef(colour));
  w->setPalette(pal);
}

void QtControls::SetResultFont(int id) { widgets_.at(id)->setFont(ResultFont()); }

BoxAnswer QtControls::MessageBox(const std::string& text, BoxStyle style, BoxIcon icon) {
  QMessageBox box(BoxIconOf(icon), Q(kDialogCaption), Q(text),
                  IsYesNo(style) ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, window_);
  if (style == BoxStyle::YesNoDefaultNo) {
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
  }
  if (automated_) {
    // The shot is queued now and fires inside exec() below, when the box is up. The box is
    // captured by reference, which holds because exec() does not return before the box is closed.
    QTimer::singleShot(0, &box, [this, &box, text, style] {
      QMessageBox::StandardButton press = IsYesNo(style) ? QMessageBox::No : QMessageBox::Ok;
      if (const std::optional<BoxAnswer> a = answers_.TakeBox(text)) {
        if (*a == BoxAnswer::Return) {
          // The key as the operator presses it: the box's default button.
          QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
          QCoreApplication::sendEvent(box.focusWidget() ? box.focusWidget() : &box, &down);
          return;
        }
        if (IsYesNo(style)) press = *a == BoxAnswer::Yes ? QMessageBox::Yes : QMessageBox::No;
      } else {
        // An unexpected box is recorded as a fault and still closed with No or Ok, so the script
        // is not left hanging in it.
        faults_.push_back("unexpected message box: " + text);
      }
      if (QAbstractButton* b = box.button(press)) b->click();
    });
  }
  const int r = box.exec();
  // Whatever is not Yes counts as No, including a box closed without pressing a button.
  if (IsYesNo(style)) return r == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
  return BoxAnswer::Ok;
}

std::optional<std::string> QtControls::OpenFileDialog(const std::string& defaultExtension,
                                                       const std::string& initialName, const std::string& filter) {
  QFileDialog dlg(window_, QString(), QString(), Q(TranslateFilter(filter)));
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setOption(QFileDialog::ReadOnly, false);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setDefaultSuffix(Q(defaultExtension));
  dlg.selectFile(Q(initialName));
  if (automated_) {
    QTimer::singleShot(0, &dlg, [this, &dlg] {
      // Two levels of optional: an empty outer one means no answer was queued, which is a fault.
      // An empty inner one is a queued cancel, and a string is the file to choose.
      const std::optional<std::optional<std::string>> queued = answers_.TakeFile();
      if (!queued) {
        faults_.push_back("unexpected file dialog");
        dlg.reject();
        return;
      }
      const std::optional<std::string>& answer = *queued;
      if (!answer) {
        dlg.reject();
      } else if (!QFileInfo::exists(Q(*answer))) {
        // Caught beforehand, because the dialog would refuse a missing file with a warning of its
        // own and stay open.
        faults_.push_back("no such file for the file dialog: " + *answer);
        dlg.reject();
      } else {
        // Chosen through the dialog itself, as the operator would.
        dlg.selectFile(Q(*answer));
        // QFileDialog's accept is protected, so it is invoked by name through the meta-object.
        QMetaObject::invokeMethod(&dlg, "accept", Qt::DirectConnection);
      }
    });
  }
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
  return S(dlg.selectedFiles().front());
}

void QtControls::ShowAbout() {
  // Goes through MessageBox, so in automated mode the About text needs an expected answer like any
  // other box.
  MessageBox(std::string("OtptoolUI, Version ") + std::string(kFileVersion), BoxStyle::Ok, BoxIcon::Information);
}

void QtControls::SetTimer(int id, std::uint32_t milliseconds) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  // The scale shortens waits, and the lower bound of 1 keeps a short one from becoming 0, which
  // would fire on every pass of the event loop: 50 ms at a scale of 100 becomes 1. Starting a
  // running timer restarts it with the new interval.
  it->second->start(static_cast<int>(std::max<std::uint32_t>(1, milliseconds / static_cast<std::uint32_t>(TimerScale()))));
}

void QtControls::KillTimer(int id) {
  auto it = timers_.find(id);
  if (it != timers_.end()) it->second->stop();
}

// Only closes the window. The widgets live until the destructor, so the dialog can still read and
// set them afterwards.
void QtControls::EndDialog(int result) { window_->End(result); }

}  // namespace otpui::window
