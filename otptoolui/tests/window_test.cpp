// The window: built from the control table, only user input reaching the
// logic, limits on typing only, no default button, Esc and the close box as
// EXIT, and the same scripts giving the same snapshots as the headless
// backend. Runs under a display (xvfb-run).
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QStyle>
#include <QStyleOption>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <set>

#include "otptoolui/logic/messages.h"
#include "otptoolui/logic/script.h"
#include "otptoolui/testing/headless_script.h"
#include "otptoolui/tests/fixture.h"
#include "otptoolui/window/layout.h"
#include "otptoolui/window/qt_controls.h"
#include "otptoolui/window/qt_script.h"
#include "platform/textfile.h"
#include "platform/registry.h"

namespace otpui::testing {
namespace {

using window::QtControls;
using window::QtScript;

class Window : public UiFixture {
 protected:
  void TearDown() override {
    if (qt_) {
      EXPECT_TRUE(qt_->Faults().empty()) << qt_->Faults().front();
      EXPECT_TRUE(qt_->AllExpectedShown());
    }
    script_.reset();
    dialog_.reset();
    qt_.reset();
    UiFixture::TearDown();
  }
  // The window over the recording runner, automated; `lines` are the adapters the start-up scan finds.
  // `startupBox`, when given, is a message box the start-up scan shows.
  Dialog& OpenWindow(const std::string& lines, const std::string& services = "## ServiceKeyCount = 00\r\n",
                     const char* startupBox = nullptr) {
    qt_ = std::make_unique<QtControls>();
    dialog_ = std::make_unique<Dialog>(*qt_, runner, host, root_);
    qt_->Attach(*dialog_);
    script_ = std::make_unique<QtScript>(*dialog_, *qt_);
    if (startupBox) qt_->ExpectBox(startupBox, BoxAnswer::Ok);
    runner.logs.push_back(services);
    runner.logs.push_back(ScanLog(lines));
    EXPECT_TRUE(dialog_->OnInitDialog());
    qt_->Window().show();
    QApplication::processEvents();
    return *dialog_;
  }
  template <class W>
  W* Get(int id) {
    return qobject_cast<W*>(qt_->Widget(id));
  }

  std::unique_ptr<QtControls> qt_;
  std::unique_ptr<QtScript> script_;
};

TEST_F(Window, BuiltFromTheControlTableInTheDialogFont) {
  QtControls qt;
  EXPECT_EQ(QFontInfo(qt.Window().font()).family(), "Liberation Sans");
  EXPECT_EQ(qt.Window().font().pointSize(), 8);
  EXPECT_EQ(qt.Window().windowTitle(), "OtptoolUI");
  EXPECT_FALSE(qt.Window().windowIcon().isNull());
  // 611 x 438 dialog units by the font's own metrics (about 6 x 13 pixels a unit pair).
  const auto& u = qt.Units();
  EXPECT_GE(u.baseX, 5);
  EXPECT_LE(u.baseX, 7);
  EXPECT_GE(u.baseY, 12);
  EXPECT_LE(u.baseY, 15);
  EXPECT_EQ(qt.Window().width(), u.X(611));
  EXPECT_EQ(qt.Window().height(), u.Y(438));
  for (const ControlRow& row : ControlTable()) {
    SCOPED_TRACE(std::string(row.name));
    QWidget* w = qt.Widget(row.id);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName().toStdString(), row.name);
    EXPECT_EQ(w->isHidden(), row.hidden);
    EXPECT_EQ(w->isEnabled(), !row.disabled);
    switch (row.kind) {
      case ControlKind::CheckBox: ASSERT_NE(qobject_cast<QCheckBox*>(w), nullptr); break;
      case ControlKind::Button: {
        auto* b = qobject_cast<QPushButton*>(w);
        ASSERT_NE(b, nullptr);
        EXPECT_FALSE(b->isDefault());
        EXPECT_FALSE(b->autoDefault());
        break;
      }
      case ControlKind::Edit: {
        auto* e = qobject_cast<QLineEdit*>(w);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->isReadOnly(), row.readOnly);
        EXPECT_EQ((e->alignment() & Qt::AlignRight) != 0, row.rightAligned);
        EXPECT_EQ(e->maxLength(), 32767);  // never cut by the widget
        break;
      }
      case ControlKind::Combo: ASSERT_NE(qobject_cast<QComboBox*>(w), nullptr); break;
      case ControlKind::Static:
      case ControlKind::Bitmap: ASSERT_NE(qobject_cast<QLabel*>(w), nullptr); break;
      case ControlKind::List:
        ASSERT_NE(qobject_cast<QListWidget*>(w), nullptr);
        EXPECT_FALSE(qobject_cast<QListWidget*>(w)->isSortingEnabled());
        break;
      case ControlKind::Progress: ASSERT_NE(qobject_cast<QProgressBar*>(w), nullptr); break;
    }
    if (row.kind == ControlKind::CheckBox || row.kind == ControlKind::Button || row.kind == ControlKind::Static) {
      EXPECT_EQ(qt.Text(row.id), row.caption);
    }
    // Inside the dialog.
    EXPECT_LE(w->geometry().right(), qt.Window().width());
    EXPECT_LE(w->geometry().bottom(), qt.Window().height());
  }
  // Every group box of the template, and every caption label.
  std::set<std::string> groups, labels;
  for (QGroupBox* g : qt.Window().findChildren<QGroupBox*>()) groups.insert(g->title().toStdString());
  for (QLabel* l : qt.Window().findChildren<QLabel*>()) labels.insert(l->text().toStdString());
  for (const UnboundLabel& l : UnboundLabels()) {
    SCOPED_TRACE(std::string(l.text));
    if (l.group) {
      EXPECT_EQ(groups.count(std::string(l.text)), 1u);
    } else {
      EXPECT_EQ(labels.count(std::string(l.text)), 1u);
    }
  }
  // PASS and FAIL are two different pictures in the same place.
  const QPixmap pass = qobject_cast<QLabel*>(qt.Widget(IDC_PASS_BITMAP))->pixmap();
  const QPixmap fail = qobject_cast<QLabel*>(qt.Widget(IDC_FAIL_BITMAP))->pixmap();
  ASSERT_FALSE(pass.isNull());
  EXPECT_NE(pass.toImage(), fail.toImage());
  EXPECT_EQ(qt.Widget(IDC_PASS_BITMAP)->geometry(), qt.Widget(IDC_FAIL_BITMAP)->geometry());
}

// What the operator reads: every caption whole in the dialog's font, no
// control over another, each control inside its group's frame (below the
// title the toolkit draws) and everything inside the dialog.
TEST_F(Window, EveryCaptionFitsItsControlAndNothingOverlaps) {
  QtControls qt;
  qt.Window().show();
  QApplication::processEvents();
  QWidget& dialog = qt.Window();
  const QRect inside = dialog.rect();
  struct Piece {
    std::string name;
    QWidget* widget;
    std::string group;
  };
  std::vector<Piece> pieces;
  for (const ControlRow& row : ControlTable()) {
    if (row.id == IDC_AUTOPG) continue;  // created hidden, never shown
    pieces.push_back({std::string(row.name), qt.Widget(row.id), std::string(row.group)});
    if (auto* l = dialog.findChild<QLabel*>(QString::fromUtf8(std::string(row.name) + " caption")))
      pieces.push_back({std::string(row.name) + " caption", l, std::string(row.group)});
  }
  for (const window::LabelPlacement& l : window::FreeLabels()) {
    if (l.hidden) continue;
    auto* w = dialog.findChild<QLabel*>(QString("label %1").arg(l.id));
    ASSERT_NE(w, nullptr) << l.text;
    pieces.push_back({std::string(l.text), w, "Characteristics"});
  }
  std::map<std::string, QGroupBox*> groups;
  for (QGroupBox* g : dialog.findChildren<QGroupBox*>()) groups[g->title().toStdString()] = g;
  ASSERT_EQ(groups.size(), window::Groups().size());

  // Captions by the font's metrics against the room their control gives them.
  auto fits = [](const std::string& what, const QString& text, const QFontMetrics& fm, int room) {
    const int need = fm.horizontalAdvance(text);
    EXPECT_LE(need, room) << what << " \"" << text.toStdString() << "\" needs " << need << " px, has " << room;
  };
  for (const Piece& p : pieces) {
    QWidget* w = p.widget;
    const QFontMetrics fm(w->font());
    if (auto* c = qobject_cast<QCheckBox*>(w)) {
      QStyleOptionButton opt;
      opt.initFrom(c);
      opt.text = c->text();
      fits(p.name, c->text(), fm, c->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, c).width());
    } else if (auto* b = qobject_cast<QPushButton*>(w)) {
      fits(p.name, b->text(), fm, b->width() - 2 * b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b));
    } else if (auto* l = qobject_cast<QLabel*>(w); l && l->pixmap().isNull() && !l->text().isEmpty()) {
      if (l->wordWrap()) {
        EXPECT_LE(l->heightForWidth(l->width()), l->height()) << p.name;
      } else {
        fits(p.name, l->text(), fm, l->contentsRect().width());
      }
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      QStyleOptionComboBox opt;
      opt.initFrom(c);
      const int room = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c).width();
      std::span<const std::string_view> items;
      if (p.name == "IDC_MODEL_SELECT") items = MediumNames();
      if (p.name == "IDC_PROGRAM_ITEM") items = ProgramItemNames();
      for (std::string_view item : items) fits(p.name, QString::fromUtf8(std::string(item)), fm, room);
    }
  }
  for (const auto& [title, g] : groups) {
    QStyleOptionGroupBox opt;
    opt.initFrom(g);
    opt.text = g->title();
    opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    opt.textAlignment = g->alignment();
    const QRect label = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
    EXPECT_LE(QFontMetrics(g->font()).horizontalAdvance(g->title()), label.width()) << title;
    EXPECT_TRUE(inside.contains(g->geometry())) << title << " leaves the dialog";
    for (const auto& [other, h] : groups) {
      if (other != title) {
        EXPECT_FALSE(g->geometry().intersects(h->geometry())) << title << " over " << other;
      }
    }
  }

  // Rectangles: inside the dialog, inside the own group's frame and clear of
  // every other group and control. PASS and FAIL share their place.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    const QRect r = p.widget->geometry();
    EXPECT_TRUE(inside.contains(r)) << p.name << " leaves the dialog";
    for (const auto& [title, g] : groups) {
      const QRect frame = g->contentsRect().translated(g->pos());
      if (title == p.group) {
        EXPECT_TRUE(frame.contains(r)) << p.name << " is not inside " << title;
      } else {
        EXPECT_FALSE(g->geometry().intersects(r)) << p.name << " lies over " << title;
      }
    }
    for (std::size_t j = i + 1; j < pieces.size(); ++j) {
      const Piece& q = pieces[j];
      if ((p.name == "IDC_PASS_BITMAP" && q.name == "IDC_FAIL_BITMAP")) continue;
      EXPECT_FALSE(r.intersects(q.widget->geometry())) << p.name << " over " << q.name;
    }
  }
}

TEST_F(Window, ColoursFromColorRefsAndTheResultFont) {
  QtControls qt;
  struct Case {
    std::uint32_t ref;
    QColor colour;
  } cases[] = {{0x000000FFu, QColor(255, 0, 0)}, {0x0000FF00u, QColor(0, 255, 0)}, {0x00FF0000u, QColor(0, 0, 255)},
               {0x00000000u, QColor(0, 0, 0)}};
  for (const Case& c : cases) {
    qt.SetTextColor(IDC_RESULT_CODE, c.ref);
    EXPECT_EQ(qt.Widget(IDC_RESULT_CODE)->palette().color(QPalette::Text), c.colour) << std::hex << c.ref;
  }
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  qt.SetResultFont(IDC_RESULT_CODE);
  const QFont f = qt.Widget(IDC_RESULT_CODE)->font();
  EXPECT_TRUE(f.bold());
  EXPECT_EQ(QFontInfo(f).family(), "Liberation Sans");
  EXPECT_EQ(f.pixelSize(), 100);  // a 112-pixel cell
  // The warning line is red once the dialog is attached.
  OpenWindow(AdapterLine(0, "QML7320BvB"));
  EXPECT_EQ(Get<QLabel>(IDC_WARNING_TEXT)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_EQ(qt_->Text(IDC_WARNING_TEXT), msg::kWarning);
}

TEST_F(Window, FileFiltersInQtForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"PGISO(*.iso)|*.iso|All Files(*.*)|*.*||", "PGISO(*.iso) (*.iso);;All Files(*.*) (*)"},
      {"PGBIN(*.bin)|*.bin|asf table(.tab)|*.tab|All Files(*.*)|*.*||",
       "PGBIN(*.bin) (*.bin);;asf table(.tab) (*.tab);;All Files(*.*) (*)"},
      {"Two(*.a;*.b)|*.a;*.b||", "Two(*.a;*.b) (*.a *.b)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(window::TranslateFilter(c.in), c.out) << c.in;
}

TEST_F(Window, TypingStopsAtTheLimitButTextsReadStayWhole) {
  const std::string maker = "Quelmar Semiconductor Co.";            // 25 characters
  const std::string product = "USB 10/100/1000 LAN Adapter Deluxe!";  // 35 characters
  ASSERT_EQ(maker.size(), 25u);
  ASSERT_EQ(product.size(), 35u);
  std::string cfg = FullCfg();
  cfg.replace(cfg.find("MANUFACTURE = Quelmar"), 21, "MANUFACTURE = " + maker);
  cfg.replace(cfg.find("PRODUCT = USB 10/100/1000 LAN"), 29, "PRODUCT = " + product);
  WriteFile("x64/EF7320BvB.CFG", cfg);
  OpenWindow(AdapterLine(0, "QML7320BvB"));
  EXPECT_EQ(qt_->Text(IDC_MANUFACTURER), maker);
  EXPECT_EQ(qt_->Text(IDC_PRODUCT), product);
  EXPECT_EQ(qt_->Limit(IDC_MANUFACTURER), 19);
  // Typing more into the long text is refused; shortening it is not.
  auto* edit = Get<QLineEdit>(IDC_MANUFACTURER);
  edit->setFocus();
  edit->end(false);
  QTest::keyClicks(edit, "xyz");
  EXPECT_EQ(qt_->Text(IDC_MANUFACTURER), maker);
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(qt_->Text(IDC_MANUFACTURER), maker.substr(0, 24));
  // Fresh typing stops at each limit of the table.
  struct Case {
    int id;
    const char* typed;
    const char* kept;
  } cases[] = {{IDC_VID, "12345", "1234"},
               {IDC_MAC_MINIMUM, "0011223344556677", "001122334455"},
               {IDC_MANUFACTURER, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRS"},
               {IDC_NWAY_LINK_CAPA, "123", "12"}};
  for (const Case& c : cases) {
    EXPECT_EQ(script_->Type(c.id, c.typed), "");
    EXPECT_EQ(qt_->Text(c.id), c.kept) << FindControl(c.id)->name;
  }
  // A paste past the limit is refused whole.
  EXPECT_EQ(script_->Type(IDC_SN, "12 34 56"), "");
  EXPECT_EQ(qt_->Text(IDC_SN), "12 34 56");  // no limit
}

TEST_F(Window, EnterInAnEditStartsAndClosesNothing) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  OpenWindow(AdapterLine(0, "QML7320BvB"));
  const std::size_t starts = runner.starts.size();
  for (int id : {IDC_COMMAND, IDC_MAC_MINIMUM, IDC_MAC_MAXIMUM, IDC_SN}) {
    auto* edit = Get<QLineEdit>(id);
    ASSERT_TRUE(edit->isEnabled()) << FindControl(id)->name;
    EXPECT_EQ(script_->Type(id, id == IDC_COMMAND ? "/s" : "02C0DE680001"), "");
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Enter);
    QApplication::processEvents();
    EXPECT_FALSE(qt_->Window().Ended());
    EXPECT_TRUE(qt_->Window().isVisible());
    EXPECT_FALSE(dialog_->Running());
  }
  EXPECT_EQ(runner.starts.size(), starts);
}

// A driver service whose DrvOption the front end raises at start and restores at EXIT.
void MakeService(const std::u16string& name, std::uint32_t value) {
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::RegCreateKeyExW(plat::HKEY_LOCAL_MACHINE, (u"SYSTEM\\CurrentControlSet\\Services\\" + name).c_str(),
                                  &key),
            0);
  ASSERT_EQ(plat::RegSetValueExW(key, u"DrvOption", plat::REG_DWORD, reinterpret_cast<const std::uint8_t*>(&value), 4),
            0);
  plat::RegCloseKey(key);
}

std::uint32_t ServiceOption(const std::u16string& name) {
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, (u"SYSTEM\\CurrentControlSet\\Services\\" + name).c_str(), &key))
    return 0xDEAD;
  std::uint32_t type = 0, value = 0, size = 4;
  plat::RegQueryValueExW(key, u"DrvOption", &type, reinterpret_cast<std::uint8_t*>(&value), &size);
  plat::RegCloseKey(key);
  return value;
}

TEST_F(Window, EscAndTheCloseBoxAreExit) {
  for (const char* way : {"Esc", "close box"}) {
    SCOPED_TRACE(way);
    WriteFile("QmOtptoolUI.cfg", std::string(kDefaultUiCfg));
    MakeService(u"QmUsbNet", 0);
    runner.starts.clear();
    // Raising DrvOption at start resets the adapters once ("/rest") before the scan.
    runner.logs.push_back("## ServiceKeyCount = 01\r\n- QmUsbNet\r\n");
    runner.logs.push_back("");
    OpenWindow(AdapterLine(0, "QML7320BvB"), "## ServiceKeyCount = 01\r\n- QmUsbNet\r\n");
    runner.logs.clear();
    EXPECT_EQ(ServiceOption(u"QmUsbNet"), 1u);
    EXPECT_NE(ReadFile("QmOtptoolUI.cfg").find("GUI_MODE = 1"), std::string::npos);
    const std::size_t before = runner.starts.size();
    if (std::string(way) == "Esc") {
      QTest::keyClick(&qt_->Window(), Qt::Key_Escape);
    } else {
      QCloseEvent close;
      QApplication::sendEvent(&qt_->Window(), &close);
    }
    EXPECT_TRUE(qt_->Window().Ended());
    EXPECT_EQ(qt_->Window().Result(), IDC_EXIT);
    EXPECT_EQ(ServiceOption(u"QmUsbNet"), 0u);
    ASSERT_EQ(runner.starts.size(), before + 1);
    EXPECT_EQ(runner.starts.back().parameters, "/rest /all /nchkdss");
    EXPECT_NE(ReadFile("QmOtptoolUI.cfg").find("GUI_MODE = 0"), std::string::npos);
    script_.reset();
    dialog_.reset();
    qt_.reset();
  }
}

TEST_F(Window, ProgrammaticChangesRaiseNothing) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  WriteFile("x64/EE7320BvB.CFG", FullCfg());
  Dialog& d = OpenWindow(AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB"));
  ASSERT_EQ(d.DeviceIndex(), 0);
  // Set by the program: no handler runs (a program item with Select All would be refused with a box).
  qt_->ComboSelect(IDC_PROGRAM_ITEM, 1);
  qt_->ComboSelect(IDC_MODEL_SELECT, 2);
  qt_->ComboSelect(IDC_DEVICE_SELECT, 1);
  qt_->SetCheck(IDC_SW_RESET, true);
  QApplication::processEvents();
  EXPECT_EQ(d.ProgramItem(), 0);
  EXPECT_EQ(d.Medium(), kMediumEfuse);
  EXPECT_EQ(d.DeviceIndex(), 0);
  EXPECT_EQ(d.Settings()[kSWReset], 0);
  EXPECT_EQ(qt_->ComboSelection(IDC_PROGRAM_ITEM), 1);
  qt_->ComboSelect(IDC_PROGRAM_ITEM, 0);
  // By the user: each reaches its handler once.
  EXPECT_EQ(script_->Click(IDC_SW_RESET), "");  // unchecks
  EXPECT_EQ(d.Settings()[kSWReset], 0);
  EXPECT_EQ(script_->Click(IDC_SW_RESET), "");
  EXPECT_EQ(d.Settings()[kSWReset], 1);
  EXPECT_EQ(script_->Select(IDC_DEVICE_SELECT, 0), "");
  qt_->ExpectBox(msg::kItemWithSelectAll, BoxAnswer::Ok);
  EXPECT_EQ(script_->Select(IDC_PROGRAM_ITEM, 2), "");
  EXPECT_EQ(qt_->ComboSelection(IDC_PROGRAM_ITEM), 0);
  EXPECT_EQ(script_->Select(IDC_MODEL_SELECT, kMedium93C56), "");
  EXPECT_EQ(d.Medium(), kMedium93C56);
}

// A question whose Yes retires NODEIDs has "No" for its default button: the
// key Return on it goes back with nothing run (once it retired 8,192
// NODEIDs). A "/nodeid" typed in the command box ahead of a counter asks it.
TEST_F(Window, ReturnOnATypedAheadQuestionIsNo) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  WriteFile("x64/otptool.ledger", "N 0E0000000001\n");
  OpenWindow(AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB"));
  const std::size_t starts = runner.starts.size();
  EXPECT_EQ(script_->Type(IDC_COMMAND, "/# 1 /efuse /nodeid 02C0DE682001"), "");
  qt_->ExpectBox("NODEID 02C0DE682001 lies ahead of the NODEID 02C0DE680001 of EF7320BvB.CFG: its next Program then "
                 "writes 02C0DE682002, and 02C0DE680001 to 02C0DE682000 are never handed out. Program NODEID "
                 "02C0DE682001?",
                 BoxAnswer::Return);
  EXPECT_EQ(script_->Click(IDC_ENTER), "");
  EXPECT_TRUE(qt_->AllExpectedShown());
  EXPECT_EQ(runner.starts.size(), starts);
  EXPECT_EQ(ReadFile("x64/otptool.ledger"), "N 0E0000000001\n");
}

TEST_F(Window, EveryButtonCheckBoxAndComboReachesItsEntryPoint) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  WriteFile("x64/EE7320BvB.CFG", FullCfg());
  WriteFile("pick.iso", "iso");
  Dialog& d = OpenWindow(AdapterLine(0, "QML7320BvB"));
  ASSERT_EQ(d.DeviceIndex(), 1);
  // Every check box the dialog leaves usable toggles under a real click.
  int toggled = 0;
  for (const ControlRow& row : ControlTable()) {
    if (row.kind != ControlKind::CheckBox || !qt_->Enabled(row.id) || !qt_->Visible(row.id)) continue;
    const bool before = qt_->Checked(row.id);
    EXPECT_EQ(script_->Click(row.id), "");
    EXPECT_NE(qt_->Checked(row.id), before) << row.name;
    EXPECT_EQ(script_->Click(row.id), "");
    ++toggled;
  }
  EXPECT_GE(toggled, 15);
  EXPECT_EQ(script_->Select(IDC_DEVICE_SELECT, 1), "");
  WriteFile("x64/EF7320BvB.bak", FullCfg());
  for (int id : {IDC_DUMP, IDC_COMPARE, IDC_PROGRAM}) {
    const std::size_t starts = runner.starts.size();
    runner.logs.push_back("#00 Result = 0x00\r\n");
    runner.logs.push_back("## ServiceKeyCount = 00\r\n");
    runner.logs.push_back(ScanLog(AdapterLine(0, "QML7320BvB")));
    ASSERT_EQ(script_->Click(id), "") << FindControl(id)->name;
    EXPECT_TRUE(d.Running() || runner.starts.size() > starts) << FindControl(id)->name;
    EXPECT_EQ(script_->WaitIdle(), "");
    EXPECT_GT(runner.starts.size(), starts) << FindControl(id)->name;
    runner.logs.clear();
  }
  // Buttons, by what their handler does.
  std::size_t starts = runner.starts.size();
  runner.logs.push_back("## ServiceKeyCount = 00\r\n");
  runner.logs.push_back(ScanLog(AdapterLine(0, "QML7320BvB")));
  EXPECT_EQ(script_->Click(IDC_SEARCH), "");
  EXPECT_EQ(runner.starts.size(), starts + 2);  // service keys, then the search
  EXPECT_EQ(runner.starts.back().parameters, "/s");
  qt_->ExpectBox(msg::kEmptyCommand, BoxAnswer::Ok);
  EXPECT_EQ(script_->Click(IDC_ENTER), "");
  qt_->ExpectBox(msg::kDisableUiQuestion, BoxAnswer::No);
  EXPECT_EQ(script_->Click(IDC_SAVE_CFG), "");
  // The flash medium opens the file buttons.
  EXPECT_EQ(script_->Select(IDC_MODEL_SELECT, kMediumFlash), "");
  qt_->QueueFile(root_ + "/pick.iso");
  EXPECT_EQ(script_->Click(IDC_BROWSE_ISO), "");
  EXPECT_EQ(qt_->Text(IDC_ISO_PATH), plat::WindowsPathOf(root_ + "/pick.iso"));
  qt_->QueueFile(std::nullopt);
  EXPECT_EQ(script_->Click(IDC_BROWSE_BIN), "");
  EXPECT_EQ(qt_->Text(IDC_BIN_PATH), "");
  // The hidden Start button cannot be pressed.
  EXPECT_NE(script_->Click(IDC_AUTOPG), "");
  // About from the context menu, as system command 16.
  qt_->ExpectBox("OtptoolUI, Version 2.0.54.0", BoxAnswer::Ok);
  QTimer::singleShot(0, [] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      ASSERT_EQ(menu->actions().size(), 1);
      EXPECT_EQ(menu->actions().front()->text(), "&About OtptoolUI...");
      QTest::keyClick(menu, Qt::Key_Down);
      QTest::keyClick(menu, Qt::Key_Return);
    }
  });
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), qt_->Window().mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(&qt_->Window(), &menuEvent);
  EXPECT_TRUE(qt_->AllExpectedShown());
  // EXIT ends the dialog.
  EXPECT_EQ(script_->Click(IDC_EXIT), "");
  EXPECT_TRUE(qt_->Window().Ended());
}

std::string ResultTail(const std::vector<std::string>& results) {
  std::string s;
  for (const std::string& r : results) s += r + "\r\n";
  return s + std::string(73, '*') + "\r\n\r\n";
}

// The rows of the history log below its two header lines.
std::vector<std::string> HistoryRows(const std::string& log) {
  std::vector<std::string> rows;
  std::istringstream in(log);
  std::string line;
  for (int n = 0; std::getline(in, line); ++n)
    if (n >= 2) rows.push_back(line);
  return rows;
}

// Select All over twelve adapters, adapter 3 one the tool cannot name (the
// real tool names every chip it identifies, so the recording runner answers
// here), run through the window: one "/all" run; the result line of adapter
// 10 ("#0A") is adapter 10's, not adapter 0's; adapter 3's line reads "skip"
// and its history row "SKIP   " with "   N/A"; the twelve rows share one
// stamp; adapter 1's failure shows its code in red, a passing run's in black.
TEST_F(Window, SelectAllOverTwelveAdaptersWithAnUnknownCard) {
  std::string lines;
  for (int i = 0; i < 12; ++i) lines += AdapterLine(i, i == 3 ? "UNKNOWN" : "QML7320BvB");
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  std::filesystem::create_directories(root_ + "/ErrMessage");
  Dialog& d = OpenWindow(lines, "## ServiceKeyCount = 00\r\n", msg::kUnknownCard);
  ASSERT_EQ(d.DeviceIndex(), 0);  // eleven usable adapters: "Select All"
  std::string log = ScanLog(lines);
  for (int i = 0; i < 12; ++i)
    if (i != 3)
      log += Format("*** NicNumber = %d ***\r\nEFUSE_NODEID = 02 C0 DE 68 01 %02X\r\nEFUSE_SN = 00 01 %02X\r\n", i, i, i);
  auto program = [&](const std::string& runLog) {
    const std::size_t before = runner.starts.size();
    runner.logs = {runLog, "## ServiceKeyCount = 00\r\n", ScanLog(lines)};
    qt_->ExpectBox(msg::kUnknownCard, BoxAnswer::Ok);  // the rescan after Program
    EXPECT_EQ(script_->Click(IDC_PROGRAM), "");
    EXPECT_EQ(script_->WaitIdle(), "");
    std::vector<std::string> started;
    for (std::size_t i = before; i < runner.starts.size(); ++i) started.push_back(runner.starts[i].parameters);
    return started;
  };
  std::vector<std::string> results;
  for (int i = 0; i < 12; ++i) results.push_back(Format("#%02X Result = 0x%s", i, i == 1 ? "1C" : "00"));
  const std::string failedLog = log + ResultTail(results);
  const std::vector<std::string> started = program(failedLog);
  // One run over all adapters, then the rescan (service keys, search).
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[0].rfind("/all /efuse /w ", 0), 0u) << started[0];
  EXPECT_EQ(started[0].find("/# "), std::string::npos) << started[0];
  EXPECT_EQ(started[1], "/drvsrvkey");
  EXPECT_EQ(started[2], "/s");
  const std::vector<std::string> list = qt_->State(IDC_EXECUTE_LOG).items;
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list[0], "#0B Result = 0x00");
  EXPECT_EQ(list[1], "#0A Result = 0x00");
  EXPECT_EQ(list[8], "#03 Result = skip");
  EXPECT_EQ(list[10], "#01 Result = 0x1C");
  EXPECT_EQ(list[11], "#00 Result = 0x00");
  EXPECT_EQ(qt_->Text(IDC_RESULT_CODE), "0x1C");
  EXPECT_TRUE(Get<QLabel>(IDC_FAIL_BITMAP)->isVisible());
  EXPECT_FALSE(Get<QLabel>(IDC_PASS_BITMAP)->isVisible());
  EXPECT_EQ(Get<QLineEdit>(IDC_RESULT_CODE)->palette().color(QPalette::Text), QColor(255, 0, 0));
  EXPECT_EQ(ReadFile("ErrMessage/20240502140309.LOG"), failedLog);
  std::vector<std::string> rows = HistoryRows(ReadFile("QmOtptool.LOG"));
  ASSERT_EQ(rows.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const std::string& row = rows[static_cast<std::size_t>(i)];
    const std::string mac = Format("02514D1000%02X", i + 1);
    EXPECT_EQ(row.rfind("20240502140309\t", 0), 0u) << row;  // one stamp for the whole run
    EXPECT_TRUE(row.ends_with("\t2024/05/02\t14:03:09\r")) << row;
    if (i == 3) {
      EXPECT_EQ(row, "20240502140309\tSKIP   \tPROGRAM\t3\t" + mac + "\t" + mac + "\t   N/A\t2024/05/02\t14:03:09\r");
    } else if (i == 1) {
      EXPECT_EQ(row.rfind("20240502140309\tFAIL   \tPROGRAM\t1\t" + mac + "\t" + mac + "\t", 0), 0u) << row;
    } else {
      EXPECT_EQ(row, Format("20240502140309\tSUCCESS\tPROGRAM\t%d\t%s\t02C0DE6801%02X\t0001%02X\t2024/05/02\t14:03:09\r", i,
                            mac.c_str(), i, i));
    }
  }
  // Every adapter passes this time: black, PASS, twelve more rows of a new stamp.
  host.time.tm_sec = 10;
  std::vector<std::string> passed(12);
  for (int i = 0; i < 12; ++i) passed[static_cast<std::size_t>(i)] = Format("#%02X Result = 0x00", i);
  EXPECT_EQ(program(log + ResultTail(passed)).size(), 3u);
  EXPECT_EQ(qt_->Text(IDC_RESULT_CODE), "0x00");
  EXPECT_TRUE(Get<QLabel>(IDC_PASS_BITMAP)->isVisible());
  EXPECT_EQ(Get<QLineEdit>(IDC_RESULT_CODE)->palette().color(QPalette::Text), QColor(0, 0, 0));
  rows = HistoryRows(ReadFile("QmOtptool.LOG"));
  ASSERT_EQ(rows.size(), 24u);
  for (std::size_t i = 12; i < 24; ++i) EXPECT_EQ(rows[i].rfind("20240502140310\t", 0), 0u) << rows[i];
  EXPECT_EQ(rows[15], "20240502140310\tSKIP   \tPROGRAM\t3\t02514D100004\t02514D100004\t   N/A\t2024/05/02\t14:03:10\r");
  EXPECT_FALSE(Exists("ErrMessage/20240502140310.LOG"));  // a passing run leaves no copy
}

// A check box without a handler of its own reaches the logic through what
// the logic reads when it saves or runs: every usable box, clicked for real,
// changes what Save CFG writes (the chip CFG or the UI settings), and a
// second click writes it back as it was.
TEST_F(Window, EveryCheckBoxClickReachesWhatSaveCfgWrites) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  OpenWindow(AdapterLine(0, "QML7320BvB"));
  auto saved = [&] {
    qt_->ExpectBox(msg::kDisableUiQuestion, BoxAnswer::No);
    EXPECT_EQ(script_->Click(IDC_SAVE_CFG), "");
    return ReadFile("x64/EF7320BvB.CFG") + "\n----\n" + ReadFile("QmOtptoolUI.cfg");
  };
  const std::string before = saved();
  int boxes = 0;
  for (const ControlRow& row : ControlTable()) {
    if (row.kind != ControlKind::CheckBox || !qt_->Enabled(row.id) || !qt_->Visible(row.id)) continue;
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(script_->Click(row.id), "");
    EXPECT_NE(saved(), before);
    EXPECT_EQ(script_->Click(row.id), "");
    EXPECT_EQ(saved(), before);
    ++boxes;
  }
  EXPECT_GE(boxes, 15);
  EXPECT_TRUE(runner.starts.size() == 2u);  // the start-up scan only
}

// ---- conformance: the same script, both backends, equal snapshots ----

struct Backend {
  std::string folder;
  std::vector<std::string> snapshots;
  std::string error;
  std::vector<std::string> starts;  // the tool's parameters, in order
  std::string state;                // what the snapshot leaves out, at the end
};

// The parts of every control's state that the snapshot does not show.
template <class Controls>
std::string HiddenState(const Controls& ui) {
  std::ostringstream out;
  for (const ControlRow& row : ControlTable()) {
    const ControlState s = ui.State(row.id);
    out << row.name << " kind " << static_cast<int>(s.kind) << " limit " << s.limit << " extent "
        << s.horizontalExtent << " progress " << s.progressLow << '-' << s.progressHigh << '@' << s.progressPos
        << " colour " << s.colour << (s.resultFont ? " result font" : "") << '\n';
  }
  return out.str();
}

// A click or a key on Program that reaches the window during the hold after
// a run (the dialog's thread is held, the window's queue keeps the input):
// the operator reacted to what the window showed before, so the input is
// dropped once the hold ends, and no second run starts. Two boards: after
// the rescan the list is back at "Select All", so the stray input would
// program both again.
TEST_F(Window, InputQueuedDuringTheHoldAfterARunIsDropped) {
  struct Case {
    const char* name;
    int command;
    std::uint32_t hold;
    bool key;  // else a mouse click
  };
  const Case cases[] = {{"Program, a click", IDC_PROGRAM, 3000, false},
                        {"Program, the space bar", IDC_PROGRAM, 3000, true},
                        {"Dump, a click", IDC_DUMP, 1000, false}};
  const std::string lines = AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB");
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  std::filesystem::create_directories(root_ + "/ErrMessage");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWindow(lines);
    ASSERT_EQ(script_->Select(IDC_DEVICE_SELECT, 1), "");
    QWidget* program = qt_->Widget(IDC_PROGRAM);
    // Input put in the window's queue, as the window system would.
    auto queueInput = [&](bool key) {
      const QPointF at(program->width() / 2.0, program->height() / 2.0);
      if (key) {
        QCoreApplication::postEvent(program, new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " "));
        QCoreApplication::postEvent(program, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " "));
      } else {
        const QPointF global = program->mapToGlobal(at);
        QCoreApplication::postEvent(program, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                                             Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(program, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                             Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
      }
    };
    int posted = 0;
    host.onSleep = [&](std::uint32_t ms) {
      if (ms != c.hold) return;
      queueInput(c.key);
      ++posted;
    };
    const std::size_t before = runner.starts.size();
    if (c.command == IDC_PROGRAM)
      runner.logs = {"#00 Result = 0x00\r\n", "## ServiceKeyCount = 00\r\n", ScanLog(lines)};
    else
      runner.logs = {"EFUSE_NODEID = 02 C0 DE 68 00 01\r\n#00 Result = 0x00\r\n"};
    EXPECT_EQ(script_->Click(c.command), "");
    EXPECT_EQ(script_->WaitIdle(), "");
    QApplication::processEvents();
    EXPECT_EQ(script_->WaitIdle(), "");
    EXPECT_EQ(posted, 1);
    std::vector<std::string> started;
    for (std::size_t i = before; i < runner.starts.size(); ++i) started.push_back(runner.starts[i].parameters);
    EXPECT_FALSE(started.empty());
    EXPECT_EQ(started.size(), c.command == IDC_PROGRAM ? 3u : 1u) << ::testing::PrintToString(started);
    for (std::size_t i = 1; i < started.size(); ++i)
      EXPECT_EQ(started[i].find("/w "), std::string::npos) << started[i];
    // Input that comes once the hold has ended is acted on: "Select All" programs both boards.
    host.onSleep = nullptr;
    runner.logs = {"#00 Result = 0x00\r\n#01 Result = 0x00\r\n", "## ServiceKeyCount = 00\r\n", ScanLog(lines)};
    ASSERT_EQ(script_->Select(IDC_DEVICE_SELECT, 0), "");
    const std::size_t after = runner.starts.size();
    queueInput(c.key);
    EXPECT_EQ(script_->WaitIdle(), "");
    EXPECT_GT(runner.starts.size(), after);
    if (runner.starts.size() > after) {
      EXPECT_EQ(runner.starts[after].parameters.rfind("/all /efuse /w ", 0), 0u) << runner.starts[after].parameters;
    }
    script_.reset();
    dialog_.reset();
    qt_.reset();
  }
}

// Files of a fresh front-end folder, and the tool's logs in start order.
void Prepare(const std::string& root) {
  std::filesystem::create_directories(root + "/x64");
  std::filesystem::create_directories(root + "/ErrMessage");
  std::ofstream(root + "/QmOtptoolUI.cfg", std::ios::binary) << kDefaultUiCfg;
  for (const char* name : {"EF7320BvB.CFG", "EE7320BvB.CFG", "EF7320BvB.bak", "EE7320BvB.bak", "EF7350B.CFG",
                           "EE7350B.CFG", "EE7350B.bak"})
    std::ofstream(root + "/x64/" + name, std::ios::binary) << FullCfg();
  std::ofstream(root + "/x64/7330APFL.CFG", std::ios::binary) << FullCfg();
  std::ofstream(root + "/x64/EF7330AP.CFG", std::ios::binary) << FullCfg();
  // A station that keeps its ledger (one entry outside every range here).
  std::ofstream(root + "/x64/otptool.ledger", std::ios::binary) << "N 0E0000000001\n";
}

std::deque<std::string> ConformanceLogs() {
  const std::string scan = ScanLog(AdapterLine(0, "QML7320BvB"));
  const std::string services = "## ServiceKeyCount = 00\r\n";
  std::deque<std::string> logs{services, scan};
  // Dump, Compare, Program (with its rescan), a typed command.
  logs.push_back(
      "EFUSE_NODEID = AA BB CC DD EE FF\r\nEFUSE_VID = 3F 1D\r\nEFUSE_PID = 73 20\r\nEFUSE_LPM_EN = 01\r\n"
      "EFUSE_SN = 12 34 56\r\n#00 Result = 0x00\r\n");
  logs.push_back("#00 Result = 0x0F\r\n");
  logs.push_back("#00 Result = 0x00\r\n");
  logs.push_back(services);
  logs.push_back(scan);
  logs.push_back("#00 Result = 0x05\r\n");
  return logs;
}

// Flash runs of the DASH model: Program of the firmware (with its rescan), a
// Dump of the profile the adapter holds, a Compare that fails.
std::deque<std::string> DashFlashLogs() {
  const std::string scan = ScanLog(AdapterLine(0, "QML7330AP", 8, "00 00 00"));
  const std::string services = "## ServiceKeyCount = 00\r\n";
  return {services, scan, "#00 Result = 0x00\r\n", services, scan,
          "FLASH_USERNAME = admin7\r\nFLASH_PASSWORD = \r\nFLASH_SARP_ADDR = 5A\r\n#00 Result = 0x00\r\n",
          "#0  Flash Verify Failed !!!\r\n#00 Result = 0x22\r\n"};
}

// Flash runs of a model without DASH: the install packet written (with the
// rescan after it) and compared.
std::deque<std::string> IsoFlashLogs() {
  const std::string scan = ScanLog(AdapterLine(0, "QML7320BvB"));
  const std::string services = "## ServiceKeyCount = 00\r\n";
  return {services, scan, "#0  Flash Write OK !!! Download Iso----Succeed!\r\n#00 Result = 0x00\r\n", services, scan,
          "#0  Flash Verify OK !!!\r\n#00 Result = 0x00\r\n"};
}

// EEPROM runs of MODEL, each answered as the tool does: Program ALL (with
// the rescan after it), Dump, Compare, Program VIDPID ONLY and Program NODEID
// ONLY (each with its rescan).
std::deque<std::string> EepromLogs(const std::string& model) {
  const std::string scan = ScanLog(AdapterLine(0, model));
  const std::string services = "## ServiceKeyCount = 00\r\n";
  const std::string passed = "#00 Result = 0x00\r\n";
  return {services, scan, passed, services, scan,
          "EEPROM_NODEID = 02 C0 DE 68 00 01\r\nEEPROM_VID = 3F 1D\r\nEEPROM_PID = 73 20\r\n"
          "EEPROM_MANUFACTURE = Line 7\r\nEEPROM_PRODUCT = USB 10/100/1000 LAN\r\n" + passed,
          "#00 Result = 0x0F\r\n", passed, services, scan, passed, services, scan};
}

// A script with the tool's logs it is answered with. "@FILES@" in the script
// stands for a folder both backends share (the images the file dialogs pick).
struct ConformanceCase {
  std::string script;
  std::deque<std::string> (*logs)();
  std::vector<std::string> starts = {};  // the tool's parameters, in order (when given)
  std::string cfg = {};                  // a CFG file the script writes, and lines it must hold
  std::vector<std::string> cfgLines = {};
};

template <class Make>
Backend RunBackend(const ConformanceCase& c, const std::string& files, Make make) {
  Backend b;
  char tmpl[] = "/tmp/otpui-conf-XXXXXX";
  b.folder = ::mkdtemp(tmpl);
  Prepare(b.folder);
  // Snapshots go to numbered files in the folder.
  std::string text = c.script;
  for (std::size_t at = 0; (at = text.find("@FILES@", at)) != std::string::npos;) text.replace(at, 7, files);
  for (std::size_t at = 0, n = 0; (at = text.find("snapshot\n", at)) != std::string::npos; ++n) {
    const std::string file = b.folder + "/snap" + std::to_string(n);
    text.replace(at, 9, "snapshot " + file + "\n");
    b.snapshots.push_back(file);
  }
  RecordingRunner runner;
  runner.logs = c.logs();
  HeadlessHost host;
  b.error = make(b.folder, runner, host, text, &b.state);
  for (const auto& s : runner.starts) b.starts.push_back(s.parameters);
  return b;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string RunHeadless(const std::string& folder, RecordingRunner& runner, HeadlessHost& host,
                        const std::string& text, std::string* state) {
  HeadlessControls ui;
  Dialog dialog(ui, runner, host, folder);
  dialog.ApplyControlColours();  // as the window's Attach does
  HeadlessScript script(dialog, ui);
  std::string startup, rest;
  SplitStartup(text, &startup, &rest);
  if (std::string e = RunScriptText(startup, script, false); !e.empty()) return e;
  dialog.OnInitDialog();
  const std::string error = RunScriptText(rest, script);
  *state = HiddenState(ui);
  return error;
}

std::string RunWindow(const std::string& folder, RecordingRunner& runner, HeadlessHost& host,
                      const std::string& text, std::string* state) {
  QtControls ui;
  Dialog dialog(ui, runner, host, folder);
  ui.Attach(dialog);
  QtScript script(dialog, ui);
  std::string startup, rest;
  SplitStartup(text, &startup, &rest);
  if (std::string e = RunScriptText(startup, script, false); !e.empty()) return e;
  ui.Window().show();
  dialog.OnInitDialog();
  const std::string error = RunScriptText(rest, script);
  *state = HiddenState(ui);
  return error;
}

class Conformance : public ::testing::TestWithParam<ConformanceCase> {};

TEST_P(Conformance, SameScriptSameSnapshots) {
  ::setenv("QM_AC_POWER", "online", 1);
  char tmpl[] = "/tmp/otpui-conf-files-XXXXXX";
  const std::string files = ::mkdtemp(tmpl);
  for (const char* name : {"7330APFL.bin", "asf.tab", "Line 7.iso"}) std::ofstream(files + "/" + name) << name;
  Backend headless = RunBackend(GetParam(), files, RunHeadless);
  Backend window = RunBackend(GetParam(), files, RunWindow);
  EXPECT_EQ(headless.error, "");
  EXPECT_EQ(window.error, "");
  ASSERT_EQ(headless.snapshots.size(), window.snapshots.size());
  ASSERT_FALSE(headless.snapshots.empty());
  for (std::size_t i = 0; i < headless.snapshots.size(); ++i) {
    const std::string a = Slurp(headless.snapshots[i]);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, Slurp(window.snapshots[i])) << "snapshot " << i;
  }
  // Limits, the list's extent, the progress bar, colours and the result font too.
  EXPECT_EQ(headless.state, window.state);
  // Where the case names them, the runs the scripts reached.
  if (!GetParam().starts.empty()) {
    std::vector<std::string> expected;
    for (std::string start : GetParam().starts) {
      for (std::size_t at = 0; (at = start.find("@FILES@", at)) != std::string::npos;)
        start.replace(at, 7, plat::WindowsPathOf(files));
      expected.push_back(start);
    }
    EXPECT_EQ(headless.starts, expected);
  }
  ASSERT_EQ(headless.starts.size(), window.starts.size());
  for (std::size_t i = 0; i < headless.starts.size(); ++i)
    EXPECT_EQ(headless.starts[i], window.starts[i]);
  // The CFG files the runs wrote are the same too.
  for (const char* name :
       {"x64/EF7320BvB.CFG", "x64/EE7320BvB.CFG", "x64/EE7350B.CFG", "x64/7330APFL.CFG", "QmOtptoolUI.cfg"})
    EXPECT_EQ(Slurp(headless.folder + "/" + name), Slurp(window.folder + "/" + name)) << name;
  for (const std::string& line : GetParam().cfgLines)
    EXPECT_NE(Slurp(headless.folder + "/" + GetParam().cfg).find(line + "\r\n"), std::string::npos)
        << GetParam().cfg << " lacks " << line;
  std::filesystem::remove_all(headless.folder);
  std::filesystem::remove_all(window.folder);
  std::filesystem::remove_all(files);
}

std::vector<ConformanceCase> Cases() {
  std::vector<ConformanceCase> cases = {
    // Start-up, then every medium.
    {"snapshot\n"
    "select IDC_MODEL_SELECT 0\nsnapshot\nselect IDC_MODEL_SELECT 1\nsnapshot\nselect IDC_MODEL_SELECT 2\nsnapshot\n"
    "select IDC_MODEL_SELECT 3\nsnapshot\nselect IDC_MODEL_SELECT 4\nsnapshot\nselect IDC_MODEL_SELECT 6\nsnapshot\n"
    "select IDC_MODEL_SELECT 5\nsnapshot\n",
     ConformanceLogs},
    // Device and program-item changes on EFUSE and on an EEPROM medium.
    {"select IDC_PROGRAM_ITEM 1\nsnapshot\nselect IDC_PROGRAM_ITEM 2\nsnapshot\nselect IDC_PROGRAM_ITEM 0\nsnapshot\n"
    "select IDC_DEVICE_SELECT 0\nsnapshot\nanswer You can't select program specific item in PROGRAM ALL option. OK\n"
    "select IDC_PROGRAM_ITEM 2\nsnapshot\nselect IDC_DEVICE_SELECT 1\nselect IDC_MODEL_SELECT 2\n"
    "select IDC_PROGRAM_ITEM 2\nsnapshot\n",
     ConformanceLogs},
    // Editing, Save CFG and the typed words.
    {"type IDC_MAC_MINIMUM 02C0DE680010\ntype IDC_PRODUCT A product name typed longer than thirty\n"
    "click IDC_INCREMENT\nclick IDC_FORCE\nclick IDC_FIX_MAC\nanswer Do you want to disable UI before save? No\nclick IDC_SAVE_CFG\n"
    "snapshot\ntype IDC_COMMAND DisableUI\nclick IDC_ENTER\nsnapshot\ntype IDC_COMMAND EnableUI\nclick IDC_ENTER\n"
    "snapshot\n",
     ConformanceLogs},
    // Save CFG on EEPROM media, the second time disabling the UI.
    {"select IDC_MODEL_SELECT 2\ntype IDC_VID 0BDA\nanswer Do you want to disable UI before save? No\n"
    "click IDC_SAVE_CFG\nsnapshot\nselect IDC_MODEL_SELECT 0\ntype IDC_SN 00 00 09\n"
    "answer Do you want to disable UI before save? Yes\nclick IDC_SAVE_CFG\nsnapshot\n",
     ConformanceLogs},
    // Completions from the fixture logs: Dump, Compare, Program, a typed command.
    {"click IDC_DUMP\nwait-idle\nsnapshot\nclick IDC_COMPARE\nwait-idle\nsnapshot\nclick IDC_PROGRAM\nwait-idle\n"
    "snapshot\ntype IDC_COMMAND /#0 /efuse /d\nclick IDC_ENTER\nwait-idle\nsnapshot\n",
     ConformanceLogs},
    // The flash medium on the DASH model: the firmware and its profile
    // programmed, the profile dumped over typed text, a failed Compare.
    {"select IDC_MODEL_SELECT 6\nsnapshot\nfile @FILES@/7330APFL.bin\nclick IDC_BROWSE_BIN\n"
     "type IDC_USERNAME admin7\ntype IDC_PASSWORD Secret-7\ntype IDC_SARP_ADDR 5A\nclick IDC_PROGRAM\nwait-idle\n"
     "snapshot\nselect IDC_DEVICE_SELECT 1\ntype IDC_USERNAME other\ntype IDC_SARP_ADDR 11\nclick IDC_DUMP\n"
     "wait-idle\nsnapshot\nselect IDC_DEVICE_SELECT 1\nfile @FILES@/7330APFL.bin\nclick IDC_BROWSE_BIN\n"
     "click IDC_COMPARE\nwait-idle\nsnapshot\nselect IDC_DEVICE_SELECT 1\nfile @FILES@/asf.tab\n"
     "click IDC_BROWSE_BIN\nsnapshot\n",
     DashFlashLogs,
     {"/drvsrvkey", "/s", "/# 0 /flash /wr /dashfw \"@FILES@\\7330APFL.bin\"  /log", "/drvsrvkey", "/s",
      "/# 0  /chkbetapat /flash /info /log ",
      "/# 0  /chkbetapat /flash /verify /dashfw \"@FILES@\\7330APFL.bin\"  /log"}},
    // The flash medium without DASH: an install packet (a path with a blank)
    // programmed and compared.
    {"select IDC_MODEL_SELECT 6\nfile @FILES@/Line 7.iso\nclick IDC_BROWSE_ISO\nsnapshot\nclick IDC_PROGRAM\n"
     "wait-idle\nsnapshot\nselect IDC_DEVICE_SELECT 1\nfile @FILES@/Line 7.iso\nclick IDC_BROWSE_ISO\n"
     "click IDC_COMPARE\nwait-idle\nsnapshot\n",
     IsoFlashLogs,
     {"/drvsrvkey", "/s", "/# 0 /flash /wr /msciso \"@FILES@\\Line 7.iso\"  /log", "/drvsrvkey", "/s",
      "/# 0  /chkbetapat /flash /verify /msciso \"@FILES@\\Line 7.iso\"  /log"}},
  };
  // Every EEPROM medium on one adapter: a device change, Program ALL with a
  // typed value (the CFG written first), Dump over typed text, a failing
  // Compare, then the VID/PID and NODEID items programmed alone.
  struct Eeprom {
    int medium;
    std::deque<std::string> (*logs)();
    const char *program, *dump, *compare, *item;  // the tool's words for the medium
    const char* cfg;
  };
  const Eeprom media[] = {
      {0, [] { return EepromLogs("QML7350B"); }, "/eeprom /w /log", "/eeprom /r /log",
       "/eeprom /cpcfg EE7350B.bak /log", "/eeprom ", "x64/EE7350B.CFG"},
      {1, [] { return EepromLogs("QML7320BvB"); }, "/eeprom /93c46 /w /log", "/eeprom /r /93C46 /log",
       "/eeprom /cpcfg EE7320BvB.bak /log /93C46", "/eeprom /93c46 ", "x64/EE7320BvB.CFG"},
      {2, [] { return EepromLogs("QML7320BvB"); }, "/eeprom /93c56 /w /log", "/eeprom /r /93C56 /log",
       "/eeprom /cpcfg EE7320BvB.bak /log /93C56", "/eeprom /93c56 ", "x64/EE7320BvB.CFG"},
      {3, [] { return EepromLogs("QML7320BvB"); }, "/eeprom /93c66 /w /log", "/eeprom /r /93C66 /log",
       "/eeprom /cpcfg EE7320BvB.bak /log /93C66", "/eeprom /93c66 ", "x64/EE7320BvB.CFG"},
      {4, [] { return EepromLogs("QML7320BvB"); }, "/eeprom /twsi /w /log", "/eeprom /r /TWSI /log",
       "/eeprom /cpcfg EE7320BvB.bak /log /TWSI", "/eeprom /twsi ", "x64/EE7320BvB.CFG"},
  };
  for (const Eeprom& e : media) {
    const std::string m = std::to_string(e.medium);
    cases.push_back(
        {"select IDC_MODEL_SELECT " + m + "\nsnapshot\nselect IDC_DEVICE_SELECT 0\nsnapshot\nselect IDC_DEVICE_SELECT 1\n"
         "type IDC_MANUFACTURER Line " + m + "\ntype IDC_VID 0BDA\nanswer Do you want to disable UI before save? No\n"
         "click IDC_SAVE_CFG\nsnapshot\nclick IDC_PROGRAM\nwait-idle\nsnapshot\n"
         "select IDC_DEVICE_SELECT 1\ntype IDC_MANUFACTURER Other\nclick IDC_DUMP\nwait-idle\nsnapshot\n"
         "select IDC_DEVICE_SELECT 1\nclick IDC_COMPARE\nwait-idle\nsnapshot\nselect IDC_DEVICE_SELECT 1\n"
         "select IDC_PROGRAM_ITEM 1\nsnapshot\ntype IDC_VID 0BDB\ntype IDC_PID 8153\nclick IDC_PROGRAM\nwait-idle\n"
         "snapshot\nselect IDC_DEVICE_SELECT 1\nselect IDC_PROGRAM_ITEM 2\ntype IDC_MAC_CURRENT 02C0DE6800AA\n"
         // The typed MAC lies ahead of the fixture files' counters, which stand
         // alike: the dialog asks once, naming them all.
         "answer NODEID 02C0DE6800AA lies ahead of the NODEID 02C0DE680001 of 7330APFL.CFG, EE7320BvB.CFG, "
         "EE7350B.CFG, EF7320BvB.CFG, EF7330AP.CFG, EF7350B.CFG: its next Program then writes 02C0DE6800AB, and "
         "02C0DE680001 to 02C0DE6800A9 are never handed out. Program NODEID 02C0DE6800AA? Yes\n"
         "click IDC_PROGRAM\nwait-idle\nsnapshot\n",
         e.logs,
         {"/drvsrvkey", "/s", std::string("/# 0 ") + e.program + " /chkbetapat", "/drvsrvkey", "/s",
          std::string("/# 0  /chkbetapat ") + e.dump, std::string("/# 0  /chkbetapat ") + e.compare,
          std::string("/# 0 ") + e.item + " /chkbetapat /vidpid 0BDB 8153 /log", "/drvsrvkey", "/s",
          std::string("/# 0 ") + e.item + " /chkbetapat /nodeid 02C0DE6800AA /log", "/drvsrvkey", "/s"},
         e.cfg,
         {"MANUFACTURE = Line " + m, "VID = 0B DA"}});
  }
  // EEPROM-Auto refuses a model of its table: no Program, Dump or Compare starts.
  cases.push_back({"select IDC_MODEL_SELECT 0\nselect IDC_DEVICE_SELECT 1\n"
                   "answer QML7320B doesn't support EEPROM-Auto, Please Re-select Model OK\nclick IDC_PROGRAM\n"
                   "snapshot\nanswer QML7320B doesn't support EEPROM-Auto, Please Re-select Model OK\nclick IDC_DUMP\n"
                   "answer QML7320B doesn't support EEPROM-Auto, Please Re-select Model OK\nclick IDC_COMPARE\n"
                   "snapshot\n",
                   [] { return EepromLogs("QML7320BvB"); }, {"/drvsrvkey", "/s"}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Scripts, Conformance, ::testing::ValuesIn(Cases()));

}  // namespace
}  // namespace otpui::testing

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QFont font("Liberation Sans");
  font.setPointSize(8);
  QApplication::setFont(font);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
