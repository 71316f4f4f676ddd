// Model selection, defaults, the control layout and the input checks.
#include "otptoolui/logic/messages.h"
#include "otptoolui/tests/fixture.h"

namespace otpui::testing {
namespace {

// Tests start a dialog for chosen adapter lines and a medium, then look at the selection, the
// values, the enabled controls or the boxes raised.
class Chip : public UiFixture {
 protected:
  // Each named file gets the full content of FullCfg. A test that leaves out a file the dialog
  // will look for has to announce the box before calling this.
  void Open(const std::string& lines, int medium, std::initializer_list<const char*> files) {
    WriteFile("QmOtptoolUI.cfg", std::string(kDefaultUiCfg) + "MOD_SEL = " + std::to_string(medium) + "\r\n");
    for (const char* f : files) WriteFile(std::string("x64/") + f, FullCfg());
    Init(lines);
  }
  // Fills the edits with a placeholder and does not empty them, so that ValidateInputs finds
  // missing only what a case empties afterwards.
  void ClearFields() {
    for (int id : {IDC_MAC_CURRENT, IDC_MAC_MINIMUM, IDC_MAC_MAXIMUM, IDC_VID, IDC_PID, IDC_MANUFACTURER, IDC_PRODUCT,
                   IDC_LED_SEL_CFG, IDC_BCD_DEVICE, IDC_NWAY_LINK_CAPA, IDC_EXT_PATCH, IDC_TXPOLSWAP, IDC_USB_ARCH_MODE,
                   IDC_EEPROM_TYPE, IDC_NCM_OPT_FEATURE_EN})
      ui.SetText(id, "x");
  }
};

TEST_F(Chip, SelectionByDetectedNameAndMedium) {
  Open(AdapterLine(0, "QML7320AD"), kMediumEfuse, {"EF7320vB.CFG"});
  // The detected name is not the model name: QML7320AD belongs to a series, and the CFG, .bak and
  // compare command all follow from the series.
  EXPECT_EQ(dialog_->Selection().model, "QML7320vBSeries");
  EXPECT_EQ(dialog_->Selection().cfgFile, "EF7320vB.CFG");
  EXPECT_EQ(dialog_->Selection().compareCommand, "/efuse /cpcfg EF7320vB.bak /log");
  EXPECT_EQ(dialog_->Selection().bakFile, "EF7320vB.bak");
  EXPECT_TRUE(ui.Checked(IDC_MAC_CLONE));
  EXPECT_EQ(dialog_->Values().text["PID"], "7320");
  EXPECT_EQ(dialog_->Values().text["SN"], "00 00 01");
  EXPECT_EQ(dialog_->Values().text["EXT_PATCH"], "00000000");
  EXPECT_EQ(dialog_->Values().flag["EEPROM_EN"], 1);
}

TEST_F(Chip, FlashSelections) {
  // No file and no announced box: this model has no CFG file on flash, so there is nothing to
  // miss.
  Open(AdapterLine(0, "QML7320CHvB"), kMediumFlash, {});
  EXPECT_EQ(dialog_->Selection().model, "QML7320CvB");
  EXPECT_EQ(dialog_->Selection().cfgFile, "");
  // A second dialog in one test needs the fixture set up again. The controls and the runner are
  // replaced too, so that boxes, starts and logs of the first part do not count in the second.
  UiFixture::TearDown();
  UiFixture::SetUp();
  ui = HeadlessControls();
  runner = RecordingRunner();
  Open(AdapterLine(0, "QML7320CvA"), kMediumFlash, {"EE7320CvA.CFG"});
  EXPECT_EQ(dialog_->Selection().cfgFile, "EE7320CvA.CFG");
  EXPECT_EQ(dialog_->Values().text["BCD_DEVICE"], "3200");
}

TEST_F(Chip, UnknownNameGivesAnEmptySelectionAndOnlyCommonDefaults) {
  Open(AdapterLine(0, "QML7410EPU"), kMediumEfuse, {});
  EXPECT_EQ(dialog_->Selection().model, "");
  EXPECT_EQ(dialog_->Selection().cfgFile, "");
  EXPECT_EQ(dialog_->Values().text["EXT_PATCH"], "00000000");
  // EXT_PATCH has a default without any model, but PID has none, so it has no entry at all.
  EXPECT_EQ(dialog_->Values().text.count("PID"), 0u);
}

TEST_F(Chip, SelectAllTakesTheFirstKnownRow) {
  ui.ExpectBox(msg::kUnknownCard);
  ui.ExpectBox(msg::kCfgLoad);  // "UNKNOWN" selects EF7350B.CFG
  Open(AdapterLine(0, "UNKNOWN", 1) + AdapterLine(1, "QML7320BvB", 4), kMediumEfuse, {"EF7320BvB.CFG"});
  // One usable adapter: entry 1 is selected, even though it is the UNKNOWN row.
  EXPECT_EQ(ui.ComboSelection(IDC_DEVICE_SELECT), 1);
  EXPECT_EQ(dialog_->CurrentChipName(), "UNKNOWN");
  EXPECT_EQ(dialog_->Selection().cfgFile, "EF7350B.CFG");
  // Entry 0 is Select All. It takes its name and packaging from the second adapter, as the first
  // is UNKNOWN.
  ui.ComboSelect(IDC_DEVICE_SELECT, 0);
  EXPECT_EQ(dialog_->CurrentChipName(), "QML7320BvB");
  EXPECT_EQ(dialog_->CurrentChipPackaging(), 4);
}

TEST_F(Chip, LayoutRows) {
  // Both files exist because the test changes the medium later, and a missing one would raise a
  // box.
  Open(AdapterLine(0, "QML7320BND", 2), kMediumEfuse, {"EF7320BvB.CFG", "EE7320BvB.CFG"});
  // Checked first, so that the test shows the layout clears a box it disables.
  ui.SetCheck(IDC_LINK_OK, true);
  dialog_->LayoutForChip();
  EXPECT_TRUE(ui.Enabled(IDC_LAN_DIS));
  EXPECT_FALSE(ui.Enabled(IDC_LINK_OK));
  EXPECT_FALSE(ui.Checked(IDC_LINK_OK));
  EXPECT_TRUE(ui.Enabled(IDC_EEPROM_EN));
  EXPECT_TRUE(ui.Enabled(IDC_CTAPSHORT));
  EXPECT_FALSE(ui.Enabled(IDC_USB_ARCH_GPIO_EN));
  EXPECT_EQ(ui.Text(IDC_WARNING_TEXT), msg::kWarning);
  // The medium number serves as the index in this list.
  Select(IDC_MODEL_SELECT, kMedium93C46);
  EXPECT_FALSE(ui.Enabled(IDC_LAN_DIS));  // set B on EEPROM media
  EXPECT_FALSE(ui.Enabled(IDC_EEPROM_EN));
  dialog_->Setting(kEnableUI) = 0;
  // A changed setting reaches the controls only when the layout is done again.
  dialog_->LayoutForChip();
  EXPECT_FALSE(ui.Enabled(IDC_VID));
  EXPECT_TRUE(ui.Enabled(IDC_MAC_CURRENT));  // GrayOutMode 0
}

TEST_F(Chip, LayoutFor7350BPU) {
  Open(AdapterLine(0, "QML7350BPU"), kMediumEfuse, {"EF7350BPU.CFG"});
  EXPECT_EQ(ui.Text(IDC_WARNING_TEXT), msg::kWarning7350BPU);
  // VID stays open for this model while the MAC address is closed, in line with its CFG file,
  // which holds only VID and PID.
  EXPECT_TRUE(ui.Enabled(IDC_VID));
  EXPECT_TRUE(ui.Enabled(IDC_SAVE_CFG));
  EXPECT_FALSE(ui.Enabled(IDC_MAC_CURRENT));
  EXPECT_FALSE(ui.Enabled(IDC_LAN_DIS));
}

// Each case empties some edits and lists the boxes that must follow. No box means the result 1,
// and one or more mean 0.
TEST_F(Chip, ValidateInputsRows) {
  struct Case {
    std::string model;
    int medium;
    int item;
    std::vector<int> empty;
    std::vector<const char*> messages;
  };
  // Models differ in what they require: QML7330 passes without a MAC address, while QML7320vA is
  // refused. Two missing common fields raise one box together, but the three special fields of
  // QML7330B raise one each. Item 2 asks QML7350BPU for VID and PID and QML7320BvB for the MAC
  // address.
  const Case cases[] = {
      {"QML7330", kMediumEfuse, 0, {IDC_MAC_CURRENT, IDC_NWAY_LINK_CAPA}, {}},
      {"QML7320vA", kMediumEfuse, 0, {IDC_MAC_CURRENT, IDC_NWAY_LINK_CAPA}, {msg::kAllInfo}},
      {"QML7320E", kMediumEfuse, 0, {IDC_MANUFACTURER}, {}},
      {"QML7320BvB", kMediumEfuse, 0, {IDC_MANUFACTURER}, {msg::kAllInfo}},
      {"QML7350BPU", kMediumEfuse, 2, {IDC_PID}, {msg::kVidPidMissing}},
      {"QML7320BvB", kMediumEfuse, 2, {IDC_MAC_CURRENT}, {msg::kMacMissing}},
      {"QML7320BvB", kMediumEfuse, 3, {}, {msg::kItemError}},
      {"QML7330B", kMedium93C46, 0, {IDC_TXPOLSWAP, IDC_USB_ARCH_MODE, IDC_NCM_OPT_FEATURE_EN},
       {msg::kTxPolSwap, msg::kUsbArchMode, msg::kNcm}},
      {"QML7330BG", kMediumEfuse, 0, {IDC_EEPROM_TYPE}, {msg::kEepromType}},
      {"QML7330AP", kMediumFlash, 0, {IDC_BIN_PATH, IDC_SARP_ADDR, IDC_FLASH_SIZE},
       {msg::kBinMissing, msg::kSarpMissing, msg::kFlashSizeMissing}},
      {"QML7330B", kMediumFlash, 0, {IDC_ISO_PATH}, {msg::kIsoMissing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + " item " + std::to_string(c.item));
    // Every case gets its own dialog, controls and runner, so an expected box cannot carry over to
    // the next case.
    UiFixture::TearDown();
    UiFixture::SetUp();
    ui = HeadlessControls();
    runner = RecordingRunner();
    WriteFile("QmOtptoolUI.cfg", std::string(kDefaultUiCfg) + "MOD_SEL = " + std::to_string(c.medium) + "\r\n");
    // The CFG files for all the cases are written, so that starting the dialog raises no box about
    // a missing one.
    for (const char* f : {"EF7330.CFG", "EF7320vA.CFG", "EF7320E.CFG", "EF7320BvB.CFG", "EF7350BPU.CFG", "EE7330B.CFG",
                          "EF7330BG.CFG", "7330APFL.CFG"})
      WriteFile(std::string("x64/") + f, FullCfg());
    Init(AdapterLine(0, c.model));
    ClearFields();
    ui.SetText(IDC_BIN_PATH, "b");
    ui.SetText(IDC_ISO_PATH, "i");
    ui.SetText(IDC_SARP_ADDR, "1");
    // Comes last, because the fills above would undo it.
    for (int id : c.empty) ui.SetText(id, "");
    for (const char* m : c.messages) ui.ExpectBox(m);
    EXPECT_EQ(dialog_->ValidateInputs(c.item), c.messages.empty() ? 1 : 0);
  }
}

TEST_F(Chip, SaveCfgAsksToDisableTheUiAndPersistsTheAnswer) {
  Open(AdapterLine(0, "QML7320BvB"), kMediumEfuse, {"EF7320BvB.CFG"});
  // The answer Yes is what turns EnableUI to 0 in the checks below.
  ui.ExpectBox(msg::kDisableUiQuestion, BoxAnswer::Yes);
  dialog_->OnCommand(IDC_SAVE_CFG);
  EXPECT_EQ(dialog_->Settings()[kEnableUI], 0);
  // The setting is written to the settings file at once, not only kept in the dialog.
  EXPECT_NE(ReadFile("QmOtptoolUI.cfg").find("\r\nEnableUI = 0\r\n"), std::string::npos);
  // The chip CFG file is saved as well; the question does not replace the save.
  EXPECT_NE(ReadFile("x64/EF7320BvB.CFG").find("NODEID = 02 C0 DE 68 00 01\r\n"), std::string::npos);
  EXPECT_FALSE(ui.Enabled(IDC_VID));
  // No question once the UI is disabled.
  dialog_->OnCommand(IDC_SAVE_CFG);
}

}  // namespace
}  // namespace otpui::testing
