// Start-up, the UI configuration file, enabling rules, device change and exit.
#include <deque>
#include <functional>

#include "otptoolui/logic/messages.h"
#include "otptoolui/tests/fixture.h"

namespace otpui::testing {
namespace {

using Dialogs = UiFixture;

// Drops each CR and keeps the rest, so "A\r\nB\r\n" becomes "A\nB\n" and one literal can serve
// both line-end forms.
std::string Lf(std::string crlf) {
  std::string out;
  for (char c : crlf)
    if (c != '\r') out.push_back(c);
  return out;
}

// The file mixes the forms a save must cope with: a comment that looks like a key, an empty line,
// a key without blanks around "=", a line ended by LF alone and a line that is no setting. Known
// keys come back as "Key = value" with CR LF, the others keep their text, and keys absent from the
// file are not added.
TEST_F(Dialogs, SaveRewritesOnlyItsKeysAndKeepsEveryOtherLine) {
  WriteFile("QmOtptoolUI.cfg",
            "; comment = 7\r\n\r\nGUI_DBG_LEV = 3\r\nKeepAllLog = 1\r\nMOD_SEL = 6 \r\nFixMacAddr = 1\r\nEnableUI=1\r\n"
            "ChkBetaPatch = 1\nSWReset = 0\r\nunknown line\r\n");
  // Medium 0 takes its chip values from the EE file, where the default MOD_SEL = 5 takes them from
  // the EF file. Without it start-up would raise a load box that TearDown reports as unexpected.
  WriteFile("x64/EE7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB"));
  EXPECT_EQ(dialog_->Medium(), 0);  // a blank after the 6 reads as 0
  EXPECT_TRUE(ui.Checked(IDC_FIX_MAC));
  EXPECT_EQ(dialog_->Settings()[kKeepAllLog], 1);
  // SetCheck changes the control only; the OnCommand after it hands the click to the dialog, as a
  // window would.
  ui.SetCheck(IDC_SW_RESET, true);
  dialog_->OnCommand(IDC_SW_RESET);
  ASSERT_TRUE(dialog_->WriteUiConfig());
  EXPECT_EQ(ReadFile("QmOtptoolUI.cfg"),
            "; comment = 7\r\n\r\nGUI_DBG_LEV = 3\r\nKeepAllLog = 1\r\nMOD_SEL = 0\r\nFixMacAddr = 1\r\nEnableUI = 1\r\n"
            "ChkBetaPatch = 1\r\nSWReset = 1\r\nunknown line\r\n");
  // A finished save leaves no temporary file beside the configuration.
  EXPECT_FALSE(Exists("QmOtptoolUI.tmp"));
}

TEST_F(Dialogs, CrLfAndLfOnlyFilesReadAlike) {
  for (bool lfOnly : {false, true}) {
    SCOPED_TRACE(lfOnly);
    // The appended lines repeat keys the default text already holds, and the last one wins:
    // MOD_SEL is 5 first and 3 later, and reads as 3. FixMacAddr is not repeated and keeps its 0.
    std::string cfg = std::string(kDefaultUiCfg) + "MOD_SEL = 3\r\nNotCheckBCD = 1\r\nMgmtMacAddr = 1\r\nGrayOutMode = 1\r\n";
    WriteFile("QmOtptoolUI.cfg", lfOnly ? Lf(cfg) : cfg);
    // Make without OnInitDialog is enough here: the file is read directly, so no tool output has
    // to be queued.
    Make();
    UiConfig record = dialog_->ReadUiConfig();
    EXPECT_EQ(record[kModSel], 3);
    EXPECT_EQ(record[kNotCheckBCD], 1);
    EXPECT_EQ(record[kMgmtMacAddr], 1);
    EXPECT_EQ(record[kChkBetaPatch], 1);
    EXPECT_EQ(record[kFixMacAddr], 0);
    // GrayOutMode is looked up in the dialog's settings, not in the returned record; the read
    // fills both.
    EXPECT_EQ(dialog_->Settings()[kGrayOutMode], 1);
  }
}

// GUI_MODE follows the life of the dialog: start-up turns the 0 of the default file into 1, and
// leaving turns it back into 0.
TEST_F(Dialogs, GuiModeIsRewrittenButNeverAdded) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB"));
  // The line ends on both sides of the searched text pin the whole line, so neither a longer key
  // nor a longer value can match.
  EXPECT_NE(ReadFile("QmOtptoolUI.cfg").find("\r\nGUI_MODE = 1\r\n"), std::string::npos);
  dialog_->OnCancel();
  EXPECT_NE(ReadFile("QmOtptoolUI.cfg").find("\r\nGUI_MODE = 0\r\n"), std::string::npos);
  EXPECT_TRUE(ui.Ended());
  EXPECT_EQ(ui.EndResult(), IDC_EXIT);

  // With no GUI_MODE line to rewrite, the write still reports success and the file keeps its exact
  // bytes.
  WriteFile("QmOtptoolUI.cfg", "MOD_SEL = 5\r\n");
  Make();
  ASSERT_TRUE(dialog_->WriteGuiMode(1));
  EXPECT_EQ(ReadFile("QmOtptoolUI.cfg"), "MOD_SEL = 5\r\n");
}

// A failed read returns a record of zeros but leaves the dialog's own settings alone, so
// ChkBetaPatch and EnableUI keep the 1 they got at construction.
TEST_F(Dialogs, MissingUiConfigIsReportedAndKeepsTheConstructionValues) {
  std::filesystem::remove(root_ + "/QmOtptoolUI.cfg");
  Make();
  // Boxes are announced before the call that shows them. TearDown fails the test for a box that
  // was not announced and for an announced one that never came.
  ui.ExpectBox(msg::kUiCfgLoad);
  ui.ExpectBox("UI cfg name: QmOtptoolUI");
  UiConfig record = dialog_->ReadUiConfig();
  for (int v : record) EXPECT_EQ(v, 0);
  EXPECT_EQ(dialog_->Settings()[kChkBetaPatch], 1);
  EXPECT_EQ(dialog_->Settings()[kEnableUI], 1);
  // The write needs the existing file as its base: it shows the load box again, returns false and
  // creates nothing.
  ui.ExpectBox(msg::kUiCfgLoad);
  EXPECT_FALSE(dialog_->WriteGuiMode(0));
  EXPECT_FALSE(Exists("QmOtptoolUI.cfg"));
}

// The medium list has seven entries, so 8 matches none and the combo stays at -1. The save must
// then write the dialog's own medium; taking the combo's index would replace the 8 with -1.
TEST_F(Dialogs, NoMediumSelectedSavesTheDialogsMedium) {
  WriteFile("QmOtptoolUI.cfg", std::string(kDefaultUiCfg) + "MOD_SEL = 8\r\n");
  WriteFile("x64/EE7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB"));
  EXPECT_EQ(ui.ComboSelection(IDC_MODEL_SELECT), -1);
  ASSERT_TRUE(dialog_->WriteUiConfig());
  EXPECT_NE(ReadFile("QmOtptoolUI.cfg").find("\r\nMOD_SEL = 8\r\n"), std::string::npos);
  // ...and no run starts on a medium outside the list.
  ui.ExpectBox(msg::kSelectMedium);
  dialog_->OnProgram();
  // The two starts are those of start-up, the service-key query and the scan; the refused Program
  // adds none.
  EXPECT_EQ(runner.starts.size(), 2u);
}

TEST_F(Dialogs, AcOfflineStopsStartUpWithOnlyExitEnabled) {
  ::setenv("QM_AC_POWER", "offline", 1);
  // Init expects OnInitDialog to succeed, so a start-up that is meant to stop is driven by hand.
  Make();
  ui.ExpectBox(msg::kPlugAc);
  EXPECT_FALSE(dialog_->OnInitDialog());
  EXPECT_TRUE(runner.starts.empty());
  EXPECT_NE(ReadFile("QmOtptoolUI.cfg").find("GUI_MODE = 0"), std::string::npos);
  // The stop comes before the medium list is filled and before the first tool start.
  EXPECT_EQ(ui.ComboCount(IDC_MODEL_SELECT), 0);
  for (const ControlRow& row : ControlTable()) EXPECT_EQ(ui.Enabled(row.id), row.id == IDC_EXIT) << row.name;
}

TEST_F(Dialogs, AcUnknownIsANoticeAndStartUpGoesOn) {
  ::setenv("QM_AC_POWER", "unknown", 1);
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  // Must precede Init, which runs the whole start-up and with it the power check.
  ui.ExpectBox(msg::kPowerUnknown);
  Init(AdapterLine(0, "QML7320BvB"));
  EXPECT_EQ(runner.starts.size(), 2u);
  EXPECT_NE(ReadFile("QmOtptoolUI.cfg").find("GUI_MODE = 1"), std::string::npos);
  EXPECT_EQ(ui.ComboCount(IDC_MODEL_SELECT), 7);
  EXPECT_EQ(ui.Text(IDC_FLASH_SIZE), "0");
  EXPECT_EQ(ui.State(IDC_VID).limit, 4);
  EXPECT_EQ(ui.State(IDC_EXECUTE_LOG).horizontalExtent, 600);
}

// Both values have to match. Type 5 scans with event 0x8000 or 0x8004 but not with 0x8001 or
// 0x0007, and event 0x8000 with type 2 does not scan either.
TEST_F(Dialogs, DeviceChangeRescansOnlyForInterfaceArrivalAndRemovalWhenIdle) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB"));
  struct Case {
    std::uint32_t event, type;
    bool scans;
  };
  const Case cases[] = {{0x8000, 5, true}, {0x8004, 5, true}, {0x8000, 2, false}, {0x8001, 5, false}, {0x0007, 5, false}};
  for (const Case& c : cases) {
    const std::size_t before = runner.starts.size();
    // The "x" is a marker: a rescan empties the path, so its survival shows that the event was
    // ignored. It is set anew for each case because a scanning case removes it.
    ui.SetText(IDC_ISO_PATH, "x");
    EXPECT_EQ(dialog_->OnDeviceChange(c.event, c.type), 0);
    EXPECT_EQ(runner.starts.size() > before, c.scans) << std::hex << c.event << " " << c.type;
    EXPECT_EQ(ui.Text(IDC_ISO_PATH).empty(), c.scans);
  }
  // EnableUI 0: no path is emptied.
  dialog_->Setting(kEnableUI) = 0;
  ui.SetText(IDC_ISO_PATH, "x");
  dialog_->OnDeviceChange(0x8000, 5);
  EXPECT_EQ(ui.Text(IDC_ISO_PATH), "x");
  // Once EXIT has begun, arrivals scan no more.
  dialog_->OnExit();
  // Counted after OnExit, so that a tool started by the exit itself would not be taken for a scan.
  const std::size_t before = runner.starts.size();
  dialog_->OnDeviceChange(0x8000, 5);
  EXPECT_EQ(runner.starts.size(), before);
}

// A scan or run ends busy only after the device events of its time have been
// handed over (the window's notifier raises them then): the hook runs at the
// end of every busy time, each time while the dialog is still busy.
TEST_F(Dialogs, BusyEndsAfterTheDeviceEventsOfItsTime) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Make();
  std::vector<bool> busyAtHook;
  // The hook has to be in place before start-up. Init creates and starts the dialog in one go, so
  // this test calls Make and queues the two logs itself.
  dialog_->SetBeforeIdle([this, &busyAtHook] { busyAtHook.push_back(dialog_->Busy()); });
  runner.logs.push_back("## ServiceKeyCount = 00\r\n");
  runner.logs.push_back(ScanLog(AdapterLine(0, "QML7320BvB")));
  ASSERT_TRUE(dialog_->OnInitDialog());
  // One entry for the whole of start-up: the service query and the scan share a single busy time.
  // The stored value is true because Busy() is still set when the hook runs.
  EXPECT_EQ(busyAtHook, std::vector<bool>{true});
  EXPECT_FALSE(dialog_->Busy());
  // A run of the command line.
  ui.SetText(IDC_COMMAND, "/efuse /r");
  dialog_->OnEnterCommand();
  EXPECT_TRUE(dialog_->Busy());
  FinishRun(*dialog_, ui);
  // The second entry comes from FinishRun, which brings the run's end to the dialog; until then
  // the dialog stays busy.
  EXPECT_EQ(busyAtHook, (std::vector<bool>{true, true}));
  EXPECT_FALSE(dialog_->Busy());
  // A scan whose tool leaves no log ends early, and the same way.
  dialog_->OnCommand(IDC_SEARCH);
  EXPECT_EQ(busyAtHook, (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(dialog_->Busy());
}

TEST_F(Dialogs, TypedDisableUiAndEnableUi) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB"));
  // The word is handled inside the dialog and takes effect before OnEnterCommand returns, so no
  // FinishRun follows. It greys the fields such as VID but leaves PROGRAM usable.
  ui.SetText(IDC_COMMAND, "DisableUI");
  dialog_->OnEnterCommand();
  EXPECT_EQ(dialog_->Settings()[kEnableUI], 0);
  EXPECT_FALSE(ui.Enabled(IDC_VID));
  EXPECT_TRUE(ui.Enabled(IDC_PROGRAM));
  // Set while the UI is disabled, so the empty path checked below can only come from EnableUI.
  ui.SetText(IDC_ISO_PATH, "x");
  ui.SetText(IDC_COMMAND, "EnableUI");
  dialog_->OnEnterCommand();
  EXPECT_EQ(dialog_->Settings()[kEnableUI], 1);
  EXPECT_TRUE(ui.Enabled(IDC_VID));
  EXPECT_EQ(ui.Text(IDC_ISO_PATH), "");
  EXPECT_EQ(ui.Text(IDC_COMMAND), "");
  EXPECT_EQ(runner.starts.size(), 2u);  // words start no tool
}

// A typed command leaves the controls as the model's layout has them (as Dump
// and Compare do), also with a specific program item chosen.
TEST_F(Dialogs, TypedCommandsKeepTheModelsLayout) {
  struct Case {
    const char* text;
    int item;
  };
  const Case cases[] = {{"/efuse /r", 0}, {"GrayOutMode", 0}, {"/efuse /r", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile("x64/EF7320BvB.CFG", FullCfg());
    Init(AdapterLine(0, "QML7320BvB"));
    // Item 0 is the state after start-up, so only a specific item needs a selection. It is made
    // before the snapshot, which then holds the narrower layout of that item.
    if (c.item) Select(IDC_PROGRAM_ITEM, c.item);
    std::map<int, bool> before;
    for (const ControlRow& row : ControlTable()) before[row.id] = ui.Enabled(row.id);
    // These two must be off beforehand. Otherwise a run that ended by simply enabling every
    // control could pass the comparison below.
    ASSERT_FALSE(before[IDC_USB_ARCH_GPIO_EN]);  // off on every medium
    ASSERT_FALSE(before[IDC_UPS_USB_DISCONNECT]);
    ui.SetText(IDC_COMMAND, c.text);
    runner.logs.push_back("#00 Result = 0x00\r\n");
    dialog_->OnEnterCommand();
    FinishRun(*dialog_, ui);
    // Empties what a case left unread, since the next Init queues its service listing and scan log
    // and needs them read first.
    runner.logs.clear();
    for (const ControlRow& row : ControlTable()) {
      if (row.id == IDC_DUMP && std::string(c.text) == "GrayOutMode") continue;  // GrayOutMode's own rule
      EXPECT_EQ(ui.Enabled(row.id), before[row.id]) << row.name;
    }
  }
}

TEST_F(Dialogs, DeviceChangeIgnoredWhileBusyAndNoScanWhileExiting) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB"));
  runner.hang = true;  // the run's tool never ends: the dialog stays busy
  ::setenv("QM_OS_VERSION", "6.1", 1);
  ui.SetText(IDC_COMMAND, "/efuse /r");
  dialog_->OnEnterCommand();
  // Waits for the worker thread to give up on the hung tool. The dialog is still busy afterwards,
  // because the end of the run reaches it only through FinishRun.
  for (int i = 0; i < 100000 && !dialog_->WorkerFinished(); ++i) std::this_thread::yield();
  // Read after the wait, so the start made by the run is already counted and a further one would
  // have to come from the device change.
  std::size_t before = runner.starts.size();
  EXPECT_TRUE(dialog_->Busy());
  dialog_->OnDeviceChange(0x8000, 5);
  EXPECT_EQ(runner.starts.size(), before);
  // SEARCH, EXIT and Esc are refused while a run is under way.
  ui.ExpectBox(msg::kRunInProgress);
  dialog_->OnCommand(IDC_SEARCH);
  ui.ExpectBox(msg::kRunInProgress);
  dialog_->OnCancel();
  EXPECT_FALSE(ui.Ended());
  // The time-out is reported on the dialog's side, inside FinishRun, and not when the worker stops
  // waiting.
  ui.ExpectBox(msg::kTimeoutRun);
  FinishRun(*dialog_, ui);
  EXPECT_FALSE(dialog_->Busy());
  runner.hang = false;
  ::unsetenv("QM_OS_VERSION");
}

// Walks one dialog through several layouts, so the order of the steps matters: each selection or
// typed word stays in force for the checks after it.
TEST_F(Dialogs, EnableControlsAroundARunAndInFlashMode) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  // Two adapters, so that "Select All" is the current row after start-up and row 1 is the first
  // board.
  Init(AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB"));
  // Turning the controls off includes EXIT. Turning them on again does not enable everything but
  // applies the rules for the current selection, as DUMP shows.
  dialog_->EnableControls(false);
  for (int id : {IDC_PROGRAM, IDC_DUMP, IDC_COMPARE, IDC_SAVE_CFG, IDC_VID, IDC_LAN_DIS, IDC_EXIT})
    EXPECT_FALSE(ui.Enabled(id)) << id;
  dialog_->EnableControls(true);
  EXPECT_TRUE(ui.Enabled(IDC_PROGRAM));
  EXPECT_FALSE(ui.Enabled(IDC_DUMP));  // "Select All"
  Select(IDC_DEVICE_SELECT, 1);
  dialog_->EnableControls(true);
  EXPECT_TRUE(ui.Enabled(IDC_DUMP));
  ui.SetText(IDC_COMMAND, "GrayOutMode");
  dialog_->OnEnterCommand();
  // GrayOutMode takes away DUMP although a single board is chosen; COMPARE is not affected.
  EXPECT_FALSE(ui.Enabled(IDC_DUMP));
  EXPECT_TRUE(ui.Enabled(IDC_COMPARE));

  ui.ExpectBox(msg::kCfgLoad);  // no EE7320BvB.CFG for FLASH
  // FLASH reverses the field groups: VID, the current MAC and the serial number go off, while the
  // flash size, user name and management MAC come on. The missing chip file raises a box but does
  // not stop the change of layout.
  Select(IDC_MODEL_SELECT, kMediumFlash);
  dialog_->EnableControls(true);
  for (int id : {IDC_VID, IDC_MAC_CURRENT, IDC_LAN_DIS, IDC_SN, IDC_WU_EN}) EXPECT_FALSE(ui.Enabled(id)) << id;
  for (int id : {IDC_FLASH_SIZE, IDC_USERNAME, IDC_SARP_ADDR, IDC_BROWSE_BIN, IDC_BROWSE_ISO, IDC_MODEL_SELECT,
                 IDC_MGMT_MAC})
    EXPECT_TRUE(ui.Enabled(id)) << id;
}

// A specific item is meant for one board. With "Select All" current the choice is undone in the
// control and in the dialog, both back to 0; after row 1 is chosen the same kind of choice is
// accepted.
TEST_F(Dialogs, ProgramItemWithSelectAllIsRefused) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB"));
  ui.ExpectBox(msg::kItemWithSelectAll);
  Select(IDC_PROGRAM_ITEM, 1);
  EXPECT_EQ(ui.ComboSelection(IDC_PROGRAM_ITEM), 0);
  EXPECT_EQ(dialog_->ProgramItem(), 0);
  Select(IDC_DEVICE_SELECT, 1);
  Select(IDC_PROGRAM_ITEM, 2);
  EXPECT_TRUE(ui.Enabled(IDC_MAC_CURRENT));
  EXPECT_FALSE(ui.Enabled(IDC_VID));
  // The field does not show the NODEID of the chip file: choosing the item leaves it empty for the
  // operator to fill.
  EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "");
  EXPECT_FALSE(ui.Enabled(IDC_SAVE_CFG));
}

TEST_F(Dialogs, BrowseAboutAndInertControls) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB"));
  // File answers are queued ahead and used up in order, one per browse command. The chosen path is
  // stored with backslashes.
  ui.QueueFileAnswer(std::string("/images/pkg.iso"));
  dialog_->OnCommand(IDC_BROWSE_ISO);
  EXPECT_EQ(ui.Text(IDC_ISO_PATH), "\\images\\pkg.iso");
  // No value stands for a cancelled file dialog; the path keeps what it had, here the empty text.
  ui.QueueFileAnswer(std::nullopt);
  dialog_->OnCommand(IDC_BROWSE_BIN);
  EXPECT_EQ(ui.Text(IDC_BIN_PATH), "");
  ASSERT_EQ(ui.FileRequests().size(), 2u);
  EXPECT_EQ(ui.FileRequests()[0].filter, "PGISO(*.iso)|*.iso|All Files(*.*)|*.*||");
  EXPECT_EQ(ui.FileRequests()[1].extension, "PGBIN");
  EXPECT_EQ(ui.FileRequests()[1].filter, "PGBIN(*.bin)|*.bin|asf table(.tab)|*.tab|All Files(*.*)|*.*||");
  EXPECT_EQ(dialog_->OnCtlColor(IDC_WARNING_TEXT), 0x0000FFu);
  // A returned 0 and no returned value are different answers: the result code gets the colour 0,
  // while for VID the dialog gives no colour at all.
  EXPECT_EQ(dialog_->OnCtlColor(IDC_RESULT_CODE), 0u);
  EXPECT_FALSE(dialog_->OnCtlColor(IDC_VID).has_value());
  dialog_->OnSysCommand(0x0013);
  EXPECT_EQ(ui.AboutShown(), 1);
  dialog_->OnSysCommand(0xF060);
  EXPECT_EQ(ui.AboutShown(), 1);
  // AUTOPG is hidden and its command does nothing; comparing snapshots covers the state of the
  // controls without naming each one.
  const std::string before = ui.Snapshot();
  dialog_->OnCommand(IDC_AUTOPG);
  EXPECT_EQ(ui.Snapshot(), before);
  EXPECT_FALSE(ui.Visible(IDC_AUTOPG));
}

// With no known chip the device list holds model names instead of adapters. There is no "Select
// All" row, so index 1 is already the second model, and PROGRAM stays off.
TEST_F(Dialogs, NoUsableAdapterOffersTheFourModels) {
  WriteFile("x64/EF7320vA.CFG", FullCfg());
  ui.ExpectBox(msg::kUnknownCard);
  ui.ExpectBox(msg::kCfgLoad);  // the first model offered, "QML7350B", has no EF7350B.CFG here
  Init(AdapterLine(0, "UNKNOWN"));
  ASSERT_EQ(ui.ComboCount(IDC_DEVICE_SELECT), 4);
  EXPECT_EQ(ui.ComboItem(IDC_DEVICE_SELECT, 1), "QML7350BNM");
  EXPECT_FALSE(ui.Enabled(IDC_PROGRAM));
  // The third index finds its EF7320vA.CFG written above, so no further load box is announced.
  Select(IDC_DEVICE_SELECT, 3);
  EXPECT_EQ(dialog_->CurrentChipName(), "QML7320vA");
  dialog_->SelectChipModel();
  EXPECT_EQ(dialog_->Selection().cfgFile, "EF7320vA.CFG");
  // The command is the text "NULL", not an empty string.
  EXPECT_EQ(dialog_->Selection().compareCommand, "NULL");
}

}  // namespace
}  // namespace otpui::testing

namespace otpui::testing {
namespace {

TEST_F(Dialogs, SearchAndEnterAreDisabledDuringARun) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB"));
  ui.SetText(IDC_COMMAND, "/efuse /r");
  dialog_->OnEnterCommand();
  // Checked before FinishRun. The dialog learns of the run's end only there, so these checks do
  // not depend on how fast the worker is.
  EXPECT_FALSE(ui.Enabled(IDC_SEARCH));
  EXPECT_FALSE(ui.Enabled(IDC_ENTER));
  EXPECT_FALSE(ui.Enabled(IDC_PROGRAM));
  FinishRun(*dialog_, ui);
  EXPECT_TRUE(ui.Enabled(IDC_SEARCH));
  EXPECT_TRUE(ui.Enabled(IDC_ENTER));
}

// Type imitates the keyboard and stops at the control's limit: VID takes four characters, so
// "3F1D99" is cut to "3F1D". The serial number takes all 40, and SetText stores its 25 characters
// without a cut.
TEST_F(Dialogs, TypingHonoursLimitsButProgrammaticSetsDoNot) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB"));
  ui.Type(IDC_VID, "3F1D99");
  EXPECT_EQ(ui.Text(IDC_VID), "3F1D");
  ui.Type(IDC_SN, std::string(40, '7'));
  EXPECT_EQ(ui.Text(IDC_SN).size(), 40u);
  ui.SetText(IDC_MANUFACTURER, std::string(25, 'Q'));
  EXPECT_EQ(ui.Text(IDC_MANUFACTURER).size(), 25u);
}

TEST_F(Dialogs, ServiceNamesThatDoNotFitAreNotStored) {
  // A name of 32 characters is too long and is skipped; 31 is the longest that fits. The k name
  // therefore takes index 0, svc00 to svc30 take 1 to 31, and the table of 32 is full before
  // svc31.
  std::string listing = "## ServiceKeyCount = 36\r\n- " + std::string(32, 's') + "\r\n- " + std::string(31, 'k') + "\r\n";
  for (int i = 0; i < 34; ++i) listing += Format("- svc%02d\r\n", i);
  listing += "- svc00\r\n";
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  ui.ExpectBox(msg::kServiceParse);  // 32 stored, 36 announced
  Init(AdapterLine(0, "QML7320BvB"), listing);
  const auto& keys = dialog_->ServiceKeys();
  ASSERT_EQ(keys.size(), 32u);
  EXPECT_EQ(keys[0].name, std::string(31, 'k'));
  EXPECT_EQ(keys[31].name, "svc30");
}

TEST_F(Dialogs, OnlyAdapterLinesMakeRowsAndSixteenAreStored) {
  // Neither line may count: the first has an index but no adapter layout, the second has the
  // layout but "ZZ" is no hexadecimal index.
  std::string lines = "#00 not an adapter line\r\n#ZZ X (02:51:4D:10:00:01) - QML7320BvB - 03\r\n";
  for (int i = 0; i < 17; ++i) lines += AdapterLine(i, "QML7320BvB");
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(lines);
  // The count covers the adapters found, not those stored: 17 against 16. That difference is what
  // lets Program refuse below without starting a tool.
  EXPECT_EQ(dialog_->AdapterCount(), 17);
  EXPECT_EQ(ui.ComboCount(IDC_DEVICE_SELECT), 17);  // "Select All" and the 16 stored rows
  // AdapterLine prints index + 1 in hexadecimal as the last MAC byte, so index 15 gives 16,
  // printed as 10.
  EXPECT_EQ(dialog_->Adapters()[15].mac, "02:51:4D:10:00:10");
  ui.ExpectBox(msg::kTooMany);
  const std::size_t before = runner.starts.size();
  dialog_->OnProgram();
  EXPECT_EQ(runner.starts.size(), before);
}

TEST_F(Dialogs, ServiceQueryAndResetTimeOutsKeepTheToolTracked) {
  Make();
  runner.hang = true;
  ui.ExpectBox(msg::kTimeoutService);
  int count = -1;
  EXPECT_EQ(dialog_->QueryDriverServiceKeys(&count), 1);
  // The query polls 240 times before it gives up and returns 1.
  EXPECT_EQ(runner.waits, 240);
  ui.ExpectBox(msg::kToolStillRunning);
  // The timed-out tool may still be at work, so the reset only reports it and starts nothing. Once
  // the tool has ended, the same call goes through.
  dialog_->ResetAdapters();
  EXPECT_EQ(runner.starts.size(), 1u);
  runner.hang = false;
  dialog_->ResetAdapters();
  ASSERT_EQ(runner.starts.size(), 2u);
  EXPECT_EQ(runner.starts[1].parameters, "/rest /all /nchkdss");
  runner.hang = true;
  ui.ExpectBox(msg::kTimeoutReset);
  dialog_->ResetAdapters();
  runner.hang = false;
}

// Every wait of the dialog's thread (a wait for the tool in a scan, the
// holds after a Program or a Dump, the short waits of a log read) ends with
// the input that came meanwhile dropped, before the dialog does anything
// else: the operator's reaction to what the window showed before is no
// command for what it shows next. The run's own tool waits on the worker
// thread, while the window takes input.
TEST_F(Dialogs, EveryWaitOfTheDialogsThreadDropsTheInputOfItsTime) {
  // One operation per case. The logs are listed in the order in which the tool starts consume
  // them, so a Program has its run result first, then the service listing and the scan of the
  // rescan that follows.
  struct Case {
    const char* name;
    int device;
    std::function<void(Dialog&)> act;
    std::deque<std::string> logs;
    bool run;
    std::vector<std::string> waits;  // the holds and the tool starts waited for, in order
  };
  const std::string lines = AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB");
  const std::string services = "## ServiceKeyCount = 00\r\n";
  const Case cases[] = {
      {"one-board Program", 1, [](Dialog& d) { d.OnProgram(); }, {"#00 Result = 0x00\r\n", services, ScanLog(lines)},
       true, {"sleep 3000", "/drvsrvkey", "/s", "sleep 50"}},
      {"Select All Program", 0, [](Dialog& d) { d.OnProgram(); },
       {"#00 Result = 0x00\r\n#01 Result = 0x00\r\n", services, ScanLog(lines)}, true,
       {"sleep 3000", "sleep 50", "sleep 100", "/drvsrvkey", "/s", "sleep 50"}},
      {"Dump", 1, [](Dialog& d) { d.OnDump(); }, {"EFUSE_NODEID = 02 C0 DE 68 00 01\r\n#00 Result = 0x00\r\n"}, true,
       {"sleep 1000"}},
      {"Compare", 1, [](Dialog& d) { d.OnCompare(); }, {"#00 Result = 0x00\r\n"}, true, {}},
      {"Search", 1, [](Dialog& d) { d.OnCommand(IDC_SEARCH); }, {services, ScanLog(lines)}, false,
       {"/drvsrvkey", "/s", "sleep 50"}},
  };
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  WriteFile("x64/EF7320BvB.bak", FullCfg());
  std::filesystem::create_directories(root_ + "/ErrMessage");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Init(lines);
    Select(IDC_DEVICE_SELECT, c.device);
    // What the dialog's thread did, in order: "sleep N", each tool start by
    // its parameters, and "drop".
    std::vector<std::string> trace;
    // Index of the first tool start not yet in the trace. Starts have no hook of their own, so
    // they are copied in at the next sleep or drop, which keeps the order right.
    std::size_t seen = runner.starts.size();
    auto startsSoFar = [&] {
      for (; seen < runner.starts.size(); ++seen) trace.push_back(runner.starts[seen].parameters);
    };
    host.onSleep = [&](std::uint32_t ms) {
      startsSoFar();
      trace.push_back("sleep " + std::to_string(ms));
    };
    ui.onDropQueuedInput = [&] {
      startsSoFar();
      trace.push_back("drop");
    };
    runner.logs = c.logs;
    c.act(*dialog_);
    if (c.run) {
      ASSERT_TRUE(dialog_->Running());
      // The worker's start may already have happened, but it enters the trace only through a hook
      // or the call below. An empty trace thus means that the dialog's thread has neither slept
      // nor dropped input.
      EXPECT_TRUE(trace.empty()) << ::testing::PrintToString(trace);
      FinishRun(*dialog_, ui);
    }
    // Picks up starts with no sleep or drop after them. Compare has neither, so its run's start
    // gets into the trace only here.
    startsSoFar();
    if (c.run) {
      // The run's own start comes first; the worker thread waited for it.
      ASSERT_FALSE(trace.empty());
      EXPECT_NE(trace.front().find(" /efuse "), std::string::npos) << trace.front();
      trace.erase(trace.begin());
    }
    // Each wait is followed by a drop before anything else happens.
    std::vector<std::string> expected;
    // For Dump this gives "sleep 1000", "drop"; for Compare it gives an empty list, as the
    // dialog's thread has nothing to wait for.
    for (const std::string& w : c.waits) {
      expected.push_back(w);
      expected.push_back("drop");
    }
    EXPECT_EQ(trace, expected);
    EXPECT_FALSE(dialog_->Busy());
    // Both hooks refer to locals of this pass of the loop and must be gone before those are.
    host.onSleep = nullptr;
    ui.onDropQueuedInput = nullptr;
    dialog_.reset();
    runner.starts.clear();
  }
}

}  // namespace
}  // namespace otpui::testing
