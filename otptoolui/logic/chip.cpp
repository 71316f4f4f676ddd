// The current chip: model selection, defaults, control layout and input checks.
#include <vector>

#include "otptoolui/logic/dialog.h"
#include "otptoolui/logic/items.h"
#include "otptoolui/logic/messages.h"
#include "otptoolui/logic/models.h"
#include "otptoolui/logic/text.h"

namespace otpui {

namespace {

using F = Feature;

// ---- model defaults ----------------------------------------------------------
struct TextDefault {
  // Both views point at string literals, which live for the whole run, so the table can hold them
  // without copying. ApplyModelDefaults makes owning strings only when it writes to values_.
  std::string_view item, value;
};
struct FlagDefault {
  std::string_view item;
  int value;
};
// Shared flag block for table rows that name kF1. Only EEPROM_EN starts at 1. A flag not listed
// here is not reset by this block, so it keeps whatever values_.flag already holds unless the
// row's own flags set it.
constexpr FlagDefault kF1[] = {{"LPM_BESL_EN", 0}, {"SPI_FLASH_EN", 0}, {"EEPROM_EN", 1},
                               {"NO_REMOTE_WAKEUP", 0}, {"BOS_DESC_SUPERSPEED", 0}, {"APPLE_LIGHTNING", 0}};
// Counterpart of kF1 that leaves out LPM_BESL_EN and BOS_DESC_SUPERSPEED and adds LAN_DIS, LINK_OK
// and LAN_WAKE_EN. A row uses one block or the other, or none.
constexpr FlagDefault kF2[] = {{"SPI_FLASH_EN", 0}, {"EEPROM_EN", 1}, {"NO_REMOTE_WAKEUP", 0}, {"LAN_DIS", 0},
                               {"LINK_OK", 0},      {"LAN_WAKE_EN", 0}, {"APPLE_LIGHTNING", 0}};

// One row of defaults shared by every model name in models. Names are compared whole and
// case-sensitively with selection_.model, so a new chip revision needs its own entry even when its
// values equal those of a listed one.
struct ModelDefaults {
  std::vector<std::string_view> models;
  std::vector<TextDefault> texts;
  // The span does not own its elements. It may only refer to arrays with static storage such as
  // kF1 and kF2, because the table outlives every call. It is empty for QML7350BPU and QML7320E.
  std::span<const FlagDefault> common;  // F1 or F2
  // Written after common, so an entry here wins when both name the same item.
  std::vector<FlagDefault> flags;
};

// Expands to three comma-separated entries inside a row's text list, so it works only within such
// braces. NODEID starts equal to STARTID, and the range 0001 to FFFF in the last four hex digits
// spans 65535 addresses.
#define MAC350 {"NODEID", "02C0DE360001"}, {"STARTID", "02C0DE360001"}, {"ENDID", "02C0DE36FFFF"}
#define MAC320 {"NODEID", "02C0DE680001"}, {"STARTID", "02C0DE680001"}, {"ENDID", "02C0DE68FFFF"}
#define LED25 {"LED_SEL_CFG", "151202120C123012"}

// The table is a function-local static: it is built on the first call and the same object is
// returned by reference afterwards, so callers may keep references into it. ApplyModelDefaults
// stops at the first match, so a model name listed in two rows would only ever use the earlier
// one.
const std::vector<ModelDefaults>& DefaultsTable() {
  static const std::vector<ModelDefaults> kTable = {
      {{"QML7310B"},
       {MAC350, {"VID", "3F1D"}, {"PID", "7380"}, {"BCD_DEVICE", "2000"}, {"MANUFACTURE", "Quelmar"},
        {"PRODUCT", "USB 10/100 LAN"}, {"LED_SEL_CFG", "A93C"}, {"LINK_CAPA", "04"}},
       kF1, {}},
      {{"QML7350B"},
       {MAC350, {"VID", "3F1D"}, {"PID", "7350"}, {"BCD_DEVICE", "2000"}, {"MANUFACTURE", "Quelmar"},
        {"PRODUCT", "USB 10/100 LAN"}, {"LED_SEL_CFG", "A93C"}, {"LINK_CAPA", "04"}},
       kF1, {{"LPM_EN", 1}}},
      {{"QML7350BPU"}, {{"VID", "3F1D"}, {"PID", "7410"}}, {}, {}},
      {{"QML7320vA"},
       {MAC320, {"VID", "3F1D"}, {"PID", "7320"}, {"BCD_DEVICE", "3000"}, {"MANUFACTURE", "Quelmar"},
        {"PRODUCT", "USB 10/100/1000 LAN"}, {"LED_SEL_CFG", "A93C"}, {"LINK_CAPA", "06"}},
       kF1, {}},
      {{"QML7320vBSeries", "QML7320vC", "QML7320vD", "QML7370vA", "QML7370vB"},
       {MAC320, {"VID", "3F1D"}, {"PID", "7320"}, {"BCD_DEVICE", "3000"}, {"MANUFACTURE", "Quelmar"},
        {"PRODUCT", "USB 10/100/1000 LAN"}, {"SN", "00 00 01"}, {"LED_SEL_CFG", "A97C"}, {"LINK_CAPA", "06"}},
       kF1, {}},
      {{"QML7320BvA", "QML7320BvB", "QML7320BvC", "QML7360vA", "QML7370BvB", "QML7370BvC"},
       {MAC320, {"VID", "3F1D"}, {"PID", "7320"}, {"BCD_DEVICE", "3100"}, {"MANUFACTURE", "Quelmar"},
        {"PRODUCT", "USB 10/100/1000 LAN"}, {"SN", "00 00 01"}, {"LED_SEL_CFG", "A97C"}, {"LINK_CAPA", "06"},
        {"EEPROM_TYPE", "00"}},
       kF1, {{"CTAPSHORT", 1}, {"StrIndexUserPG", 1}}},
      {{"QML7320CvA", "QML7320CvB", "QML7370CvA"},
       {MAC320, {"VID", "3F1D"}, {"PID", "7320"}, {"BCD_DEVICE", "3200"}, {"MANUFACTURE", "Quelmar"},
        {"PRODUCT", "USB 10/100/1000 LAN"}, {"SN", "00 00 01"}, {"LED_SEL_CFG", "A97C"}, {"LINK_CAPA", "06"},
        {"EEPROM_TYPE", "00"}},
       kF1, {{"CTAPSHORT", 1}, {"StrIndexUserPG", 1}}},
      {{"QML7330", "QML7330AG"},
       {MAC320, {"VID", "3F1D"}, {"PID", "7330"}, {"BCD_DEVICE", "3000"}, {"MANUFACTURE", "Quelmar"},
        {"PRODUCT", "USB 10/100/1G/2.5G LAN"}, {"SN", "00 00 01"}, LED25, {"TXPOLSWAP", "50"}, {"USB_ARCH_MODE", "00"}},
       kF2, {}},
      {{"QML7330AP"},
       {MAC320, {"VID", "3F1D"}, {"PID", "7390"}, {"BCD_DEVICE", "3000"}, {"MANUFACTURE", "Quelmar"},
        {"PRODUCT", "USB 10/100/1G/2.5G LAN"}, {"SN", "00 00 01"}, LED25, {"TXPOLSWAP", "50"}, {"USB_ARCH_MODE", "00"}},
       kF2, {}},
      {{"J7500U"},
       {MAC320, {"VID", "3F1D"}, {"PID", "7B30"}, {"BCD_DEVICE", "3000"}, {"MANUFACTURE", "Quelmar"},
        {"PRODUCT", "USB 10/100/1G/2.5G LAN"}, {"SN", "00 00 01"}, LED25, {"TXPOLSWAP", "50"}, {"USB_ARCH_MODE", "00"}},
       kF2, {}},
      {{"QML7330B"},
       {MAC320, {"VID", "3F1D"}, {"PID", "7330"}, {"BCD_DEVICE", "3100"}, {"MANUFACTURE", "Quelmar"},
        {"PRODUCT", "USB 10/100/1G/2.5G LAN"}, {"SN", "00 00 01"}, LED25, {"TXPOLSWAP", "A0"}, {"USB_ARCH_MODE", "00"},
        {"NCM_OPT_FEATURE_EN", "00"}},
       kF2, {{"StrIndexUserPG", 0}}},
      {{"QML7330BG"},
       {MAC320, {"VID", "3F1D"}, {"PID", "7330"}, {"BCD_DEVICE", "3100"}, {"MANUFACTURE", "Quelmar"},
        {"PRODUCT", "USB 10/100/1G/2.5G LAN"}, {"SN", "00 00 01"}, LED25, {"TXPOLSWAP", "A0"}, {"USB_ARCH_MODE", "00"},
        {"NCM_OPT_FEATURE_EN", "00"}, {"EEPROM_TYPE", "00"}},
       kF2, {{"StrIndexUserPG", 0}}},
      {{"J7600U"},
       {MAC320, {"VID", "3F2B"}, {"PID", "7B40"}, {"BCD_DEVICE", "3100"}, {"MANUFACTURE", "Quelmar"},
        {"PRODUCT", "USB 10/100/1G/2.5G LAN"}, {"SN", "00 00 01"}, LED25, {"TXPOLSWAP", "A0"}, {"USB_ARCH_MODE", "00"},
        {"NCM_OPT_FEATURE_EN", "00"}},
       kF2, {{"StrIndexUserPG", 0}}},
      {{"QML7320DvA"},
       {MAC320, {"VID", "3F1D"}, {"PID", "7320"}, {"BCD_DEVICE", "3300"}, {"MANUFACTURE", "Quelmar"},
        {"PRODUCT", "USB 10/100/1000 LAN"}, {"SN", "00 00 01"}, LED25, {"TXPOLSWAP", "A0"}, {"USB_ARCH_MODE", "00"},
        {"NCM_OPT_FEATURE_EN", "00"}},
       kF2, {{"StrIndexUserPG", 0}}},
      {{"QML7320E"},
       {MAC320, {"VID", "3F1D"}, {"PID", "7320"}, {"BCD_DEVICE", "31FD"}, {"LED_SEL_CFG", "782F"}},
       {}, {{"SPI_FLASH_EN", 0}, {"LAN_WAKE_EN", 0}}},
  };
  return kTable;
}

#undef MAC350
#undef MAC320
#undef LED25

// ---- layout ------------------------------------------------------------------
enum class Rule {
  Off,         // disabled
  On,          // enabled
  E,           // EnableUI
  PredE,       // the feature and EnableUI
  Pred,        // the feature
  ENot7320E,   // EnableUI, off for "QML7320E"
  MacCurrent,  // EnableUI or GrayOutMode 0
  NotGE,       // off for set G, else EnableUI
  NotGPrimeE,  // off for set G', else EnableUI
  U2,          // SetU2SusPhy, the feature and EnableUI
  PathOff,     // emptied and disabled
  Kept,        // left as it is
};
// Ties a group of controls to one rule per medium. LayoutForChip picks the column from medium_ and
// applies the result to every control in the group, so controls that differ in even one medium
// need separate rows.
struct LayoutRow {
  std::vector<int> controls;
  Rule efuse, flash, eeprom;
  // Read only by the rules PredE, Pred and U2. Rows using other rules still have to name a
  // feature, and there F::IsDashModel is just a filler with no effect on the outcome.
  Feature feature;
};

// LayoutForChip walks the rows in order and each control's last Enable call wins, so a control
// should appear in one row only. The QML7350BPU branch also uses this table as its list of
// controls to disable, so a control added here is covered there too.
const std::vector<LayoutRow>& LayoutTable() {
  static const std::vector<LayoutRow> kTable = {
      {{IDC_ISO_LABEL}, Rule::Off, Rule::On, Rule::Off, F::IsDashModel},
      {{IDC_ISO_PATH}, Rule::PathOff, Rule::Kept, Rule::PathOff, F::IsDashModel},
      {{IDC_BROWSE_ISO, IDC_FLASH_SIZE, IDC_BROWSE_BIN}, Rule::Off, Rule::E, Rule::Off, F::IsDashModel},
      {{IDC_FLASH_SIZE_LABEL, IDC_FLASH_SIZE_UNIT, IDC_BIN_LABEL}, Rule::Off, Rule::On, Rule::Off, F::IsDashModel},
      {{IDC_BIN_PATH}, Rule::PathOff, Rule::Kept, Rule::PathOff, F::IsDashModel},
      {{IDC_USERNAME, IDC_PASSWORD, IDC_SARP_ADDR}, Rule::Off, Rule::PredE, Rule::Off, F::IsDashModel},
      {{IDC_USERNAME_LABEL, IDC_PASSWORD_LABEL, IDC_SARP_ADDR_LABEL}, Rule::Off, Rule::Pred, Rule::Off, F::IsDashModel},
      {{IDC_FIX_MAC, IDC_MGMT_MAC}, Rule::E, Rule::Off, Rule::E, F::IsDashModel},
      {{IDC_LPM_BESL_EN, IDC_BOS_DESC_SUPERSPEED, IDC_DOCKING}, Rule::PredE, Rule::Off, Rule::PredE,
       F::IsFastEthernetModel},
      {{IDC_LPM_EN, IDC_SELF_POWER}, Rule::PredE, Rule::Off, Rule::PredE, F::AllowsSelfPower},
      {{IDC_SPI_FLASH_EN}, Rule::PredE, Rule::Off, Rule::PredE, F::AllowsSpiFlashEnable},
      {{IDC_EEPROM_EN}, Rule::PredE, Rule::Off, Rule::Off, F::AllowsEepromEnable},
      {{IDC_NO_REMOTE_WAKEUP, IDC_MANUFACTURER, IDC_PRODUCT, IDC_SW_RESET, IDC_EXT_PATCH, IDC_FACTORY_MODE_EN},
       Rule::ENot7320E, Rule::Off, Rule::E, F::IsDashModel},
      {{IDC_ECM_FLOW_CONTROL}, Rule::PredE, Rule::Off, Rule::PredE, F::AllowsEcmFlowControl},
      {{IDC_MAC_CURRENT}, Rule::MacCurrent, Rule::Off, Rule::MacCurrent, F::IsDashModel},
      {{IDC_MAC_MINIMUM, IDC_MAC_MAXIMUM, IDC_VID, IDC_PID, IDC_BCD_DEVICE, IDC_LED_SEL_CFG, IDC_PROGRAM_ITEM,
        IDC_WU_EN},
       Rule::E, Rule::Off, Rule::E, F::IsDashModel},
      {{IDC_MODEL_SELECT, IDC_SAVE_CFG}, Rule::E, Rule::E, Rule::E, F::IsDashModel},
      {{IDC_SN, IDC_FORCE, IDC_INCREMENT}, Rule::PredE, Rule::Off, Rule::PredE, F::AllowsSerialNumber},
      {{IDC_GPHY_FLOW_CONTROL, IDC_NWAY_LINK_CAPA}, Rule::NotGE, Rule::Off, Rule::NotGPrimeE, F::IsDashModel},
      {{IDC_MAC_CLONE}, Rule::PredE, Rule::Off, Rule::PredE, F::AllowsMacClone},
      {{IDC_APPLE_LIGHTNING}, Rule::PredE, Rule::Off, Rule::PredE, F::AllowsAppleLightning},
      {{IDC_LAN_DIS, IDC_LINK_OK}, Rule::PredE, Rule::Off, Rule::PredE, F::AllowsLanDisable},
      {{IDC_LAN_WAKE_EN}, Rule::PredE, Rule::Off, Rule::PredE, F::AllowsLanWake},
      {{IDC_CTAPSHORT}, Rule::PredE, Rule::Off, Rule::PredE, F::AllowsCtapShort},
      {{IDC_DISABLE_U2SUSPHY}, Rule::U2, Rule::Off, Rule::U2, F::AllowsU2SuspendPhy},
      {{IDC_TXPOLSWAP, IDC_MDISWAP}, Rule::PredE, Rule::Off, Rule::PredE, F::IsMultiGigModel},
      {{IDC_DOCK_DET_FLOW_CTRL, IDC_DOCK_DET_IP_RESET}, Rule::PredE, Rule::Off, Rule::PredE, F::AllowsDockDetect},
      {{IDC_UPS_USB_DISCONNECT, IDC_USB_ARCH_MODE, IDC_NCM_OPT_FEATURE_EN}, Rule::PredE, Rule::Off, Rule::PredE,
       F::AllowsUsbArchMode},
      {{IDC_USB_ARCH_GPIO_EN}, Rule::Off, Rule::Off, Rule::Off, F::IsDashModel},
      {{IDC_STR_INDEX_USER_PG}, Rule::PredE, Rule::Off, Rule::PredE, F::AllowsStringIndex},
      {{IDC_SECUREBOOT}, Rule::PredE, Rule::Off, Rule::PredE, F::IsDashModel},
      {{IDC_EEPROM_TYPE}, Rule::PredE, Rule::Off, Rule::Off, F::AllowsEepromType},
  };
  return kTable;
}

}  // namespace

// ---- current chip --------------------------------------------------------------

std::string Dialog::CurrentChipName() const {
  // rowCount_ may exceed the number of adapters kept, so the index limit is the smaller of the
  // two. With a rowCount_ above kMaxAdapters, indices still stop at kMaxAdapters - 1.
  const int stored = std::min(rowCount_, kMaxAdapters);
  // Without a usable adapter the name is simply the text selected in the device list, or an empty
  // string when nothing is selected. Callers must therefore cope with names that match no known
  // model.
  if (usableCount_ == 0 || stored == 0) {
    int sel = ui_.ComboSelection(IDC_DEVICE_SELECT);
    return sel >= 0 ? ui_.ComboItem(IDC_DEVICE_SELECT, sel) : std::string();
  }
  int sel = ui_.ComboSelection(IDC_DEVICE_SELECT);
  // List entry 0 is not an adapter, so positions are shifted by one: selection 3 means
  // adapters_[2]. Selection 0, no selection, or a position past the stored rows falls through to
  // the search below.
  if (sel > 0 && sel <= stored) return adapters_[static_cast<std::size_t>(sel - 1)].model;
  for (int i = 0; i < stored; ++i)
    if (adapters_[static_cast<std::size_t>(i)].model != "UNKNOWN") return adapters_[static_cast<std::size_t>(i)].model;
  // Reached when every stored adapter is "UNKNOWN", so that is the name returned.
  return adapters_[0].model;
}

// Follows the same selection steps as CurrentChipName and must stay in step with it: Holds passes
// both results to FeatureHolds, and a different choice of row would pair one adapter's name with
// another's packaging. With no usable adapter the result is 0.
int Dialog::CurrentChipPackaging() const {
  const int stored = std::min(rowCount_, kMaxAdapters);
  if (usableCount_ == 0 || stored == 0) return 0;
  int sel = ui_.ComboSelection(IDC_DEVICE_SELECT);
  if (sel > 0 && sel <= stored) return adapters_[static_cast<std::size_t>(sel - 1)].packaging;
  for (int i = 0; i < stored; ++i)
    if (adapters_[static_cast<std::size_t>(i)].model != "UNKNOWN") return adapters_[static_cast<std::size_t>(i)].packaging;
  return adapters_[0].packaging;
}

// Takes the Feature as an int, so callers cast. Name and packaging are looked up again on each
// call, which makes the answer follow the current device selection and medium rather than the
// model saved in selection_.
bool Dialog::Holds(int featureIndex) const {
  return FeatureHolds(static_cast<Feature>(featureIndex), CurrentChipName(), CurrentChipPackaging(),
                      medium_ == kMediumEfuse);
}

// ---- selection and defaults ----------------------------------------------------

void Dialog::SelectChipModel() {
  // Start from a fresh selection, because several paths below fill only some fields. Without the
  // reset, file names or commands from the previously chosen chip would remain.
  selection_ = ChipSelection{};
  const int stored = std::min(rowCount_, kMaxAdapters);
  // This is the selection shown in the list, kept apart from medium_. It decides only which NodeID
  // file is read near the end; the chip files depend on medium_.
  const int listMedium = ui_.ComboSelection(IDC_MODEL_SELECT);
  if (stored > 0 && usableCount_ > 0) {
    const std::string name = CurrentChipName();
    // A name that is not in the catalogue skips all file handling and leaves selection_ as reset,
    // but ApplyModelDefaults still runs afterwards.
    if (const CatalogueRow* row = FindCatalogueRow(name)) {
      selection_.model = std::string(row->model);
      const std::string stem(row->stem);
      if (medium_ == kMediumEfuse) {
        ParseChipCfg("EF" + stem + ".CFG");
        selection_.cfgFile = "EF" + stem + ".CFG";
        // A stem of 7350B gives EF7350B.CFG for the settings, EF7350B.bak for the backup, and the
        // command "/efuse /cpcfg EF7350B.bak /log". The backup name appears in both the command
        // and bakFile, so change them together.
        selection_.compareCommand = "/efuse /cpcfg EF" + stem + ".bak /log";
        selection_.bakFile = "EF" + stem + ".bak";
      } else if (medium_ == kMediumFlash && row->model == "QML7330AP") {
        ParseChipCfg("7330APFL.CFG");
        selection_.cfgFile = "7330APFL.CFG";
      } else if (medium_ == kMediumFlash &&
                 (row->model == "QML7320BvC" || row->model == "QML7320CvB" || row->model == "QML7320E")) {
        // nothing read
      } else {
        // Taken for every medium other than efuse and flash, and also for flash on models not
        // singled out above.
        ParseChipCfg("EE" + stem + ".CFG");
        selection_.cfgFile = "EE" + stem + ".CFG";
        selection_.compareCommand = "/eeprom /cpcfg EE" + stem + ".bak /log";
        selection_.bakFile = "EE" + stem + ".bak";
      }
      // Tests the detected name, not row->model, so the two can differ here.
      if (name == "QML7320AD") ui_.SetCheck(IDC_MAC_CLONE, true);
    }
    // Runs after the configuration file has been parsed, so a default replaces any value already
    // stored in values_ under the same key. The branch without an adapter does not apply these
    // defaults.
    ApplyModelDefaults();
  } else {
    const int sel = ui_.ComboSelection(IDC_DEVICE_SELECT);
    const std::string text = sel >= 0 ? ui_.ComboItem(IDC_DEVICE_SELECT, sel) : std::string();
    struct Manual {
      // Must equal the length of prefix, since Left cuts the list text to this many characters
      // before comparing. "QML7320vA" has 9, so any list text beginning with those 9 characters
      // selects that entry.
      std::size_t chars;
      std::string_view prefix, model, stem;
    };
    constexpr Manual kManual[] = {
        {8, "QML7350B", "QML7350B", "7350B"}, {9, "QML7320vA", "QML7320vA", "7320vA"}, {9, "QML7330AP", "QML7330AP", "7330AP"}};
    for (const Manual& m : kManual) {
      if (Left(text, static_cast<long>(m.chars)) != m.prefix) continue;
      selection_.model = std::string(m.model);
      if (medium_ == kMediumEfuse) {
        selection_.cfgFile = "EF" + std::string(m.stem) + ".CFG";
        ParseChipCfg(selection_.cfgFile);
      } else if (medium_ != kMediumFlash) {
        // For flash neither branch runs: the model is set but no file is named or read.
        selection_.cfgFile = "EE" + std::string(m.stem) + ".CFG";
        ParseChipCfg(selection_.cfgFile);
      }
      break;
    }
    // The literal text "NULL" is stored whether or not an entry matched, so code reading these
    // fields must compare with that word rather than test for an empty string.
    selection_.compareCommand = "NULL";
    selection_.bakFile = "NULL";
  }
  // Read after the chip's own file, and in both the adapter and the manual case.
  if (ui_.Checked(IDC_MGMT_MAC)) ParseChipCfg(listMedium == kMediumEfuse ? "EFNodeID.CFG" : "EENodeID.CFG");
  if (medium_ != kMediumFlash && CurrentChipName() != "QML7350BPU") {
    ShowNextFreeNode();
    ShowNextFreeSerial();
  }
}

// Depends on selection_.model, so SelectChipModel has to set it first. Items that the matching row
// does not list are left alone: for QML7350BPU only VID and PID come from the table.
void Dialog::ApplyModelDefaults() {
  for (const ModelDefaults& d : DefaultsTable()) {
    bool match = false;
    for (std::string_view m : d.models) match = match || m == selection_.model;
    if (!match) continue;
    for (const TextDefault& t : d.texts) values_.text[std::string(t.item)] = std::string(t.value);
    for (const FlagDefault& f : d.common) values_.flag[std::string(f.item)] = f.value;
    for (const FlagDefault& f : d.flags) values_.flag[std::string(f.item)] = f.value;
    break;
  }
  // These three are set for every model, even when no row matched.
  values_.text["EXT_PATCH"] = "00000000";
  values_.flag["WU_EN"] = 0;
  values_.flag["FACTORY_MODE_EN"] = 0;
}

// ---- layout ----------------------------------------------------------------------

void Dialog::LayoutForChip() {
  const bool e = settings_[kEnableUI] != 0;
  const std::string name = CurrentChipName();
  // Entry 0 of the device list is not an adapter, so only a position above 0 counts as a choice.
  const bool adapterChosen = ui_.ComboSelection(IDC_DEVICE_SELECT) > 0;
  const bool compare = usableCount_ > 0 && programItem_ == 0 && adapterChosen;
  ui_.Enable(IDC_COMPARE, compare);
  // Dump needs everything compare needs, and GrayOutMode must be 0 as well.
  ui_.Enable(IDC_DUMP, compare && !settings_[kGrayOutMode]);

  // This model skips the rules entirely. The table's controls are disabled first and VID, PID and
  // the save button are then set from EnableUI, an order that matters because the loop covers
  // those three too. The model list is left untouched, so the user can still switch away if it was
  // enabled.
  if (name == "QML7350BPU") {
    ui_.SetText(IDC_WARNING_TEXT, msg::kWarning7350BPU);
    ui_.SetText(IDC_ISO_PATH, "");
    ui_.SetText(IDC_BIN_PATH, "");
    for (const LayoutRow& row : LayoutTable())
      for (int c : row.controls)
        if (c != IDC_MODEL_SELECT) ui_.Enable(c, false);
    ui_.Enable(IDC_VID, e);
    ui_.Enable(IDC_PID, e);
    ui_.Enable(IDC_SAVE_CFG, e);
    return;
  }
  ui_.SetText(IDC_WARNING_TEXT, msg::kWarning);
  for (const LayoutRow& row : LayoutTable()) {
    // Any medium that is neither efuse nor flash uses the eeprom column.
    const Rule rule = medium_ == kMediumEfuse ? row.efuse : medium_ == kMediumFlash ? row.flash : row.eeprom;
    const bool pred = Holds(static_cast<int>(row.feature));
    for (int c : row.controls) {
      bool on = false;
      switch (rule) {
        case Rule::Off: on = false; break;
        case Rule::On: on = true; break;
        case Rule::E: on = e; break;
        case Rule::PredE: on = pred && e; break;
        case Rule::Pred: on = pred; break;
        case Rule::ENot7320E: on = e && name != "QML7320E"; break;
        // With EnableUI 0 the current MAC field stays editable as long as GrayOutMode is 0; once
        // GrayOutMode is set, it follows EnableUI.
        case Rule::MacCurrent: on = e || !settings_[kGrayOutMode]; break;
        case Rule::NotGE: on = !InSetG(name) && e; break;
        case Rule::NotGPrimeE: on = !InSetGPrime(name) && e; break;
        case Rule::U2: on = settings_[kSetU2SusPhy] == 1 && pred && e; break;
        case Rule::PathOff: ui_.SetText(c, ""); on = false; break;
        // Continues the loop over controls, skipping the Enable call below. A break here would
        // reach that call with on still false and disable the control.
        case Rule::Kept: continue;
      }
      ui_.Enable(c, on);
    }
  }
  // Must come after the table loop, which can enable IDC_LINK_OK through its PredE rule. The box
  // is also unchecked, so a disabled control does not keep a tick the user cannot remove.
  if (medium_ == kMediumEfuse && name == "QML7320BND") {
    ui_.SetCheck(IDC_LINK_OK, false);
    ui_.Enable(IDC_LINK_OK, false);
  }
}

// ---- input checks ------------------------------------------------------------------

int Dialog::ValidateInputs(int programItem) {
  auto box = [&](const char* text) { ui_.MessageBox(text, BoxStyle::Ok, BoxIcon::None); };
  auto empty = [&](int id) { return ui_.Text(id).empty(); };
  const std::string name = CurrentChipName();
  // For flash the checks depend only on the chip, and programItem is ignored. Missing paths or
  // addresses are reported one box at a time without stopping, so a QML7330AP with nothing filled
  // in shows three messages before returning 0.
  if (medium_ == kMediumFlash) {
    int result = 1;
    if (name == "QML7330AP") {
      if (empty(IDC_BIN_PATH)) { box(msg::kBinMissing); result = 0; }
      if (empty(IDC_SARP_ADDR)) { box(msg::kSarpMissing); result = 0; }
    } else if (empty(IDC_ISO_PATH)) {
      box(msg::kIsoMissing);
      result = 0;
    }
    if (empty(IDC_FLASH_SIZE)) {
      box(msg::kFlashSizeMissing);
      return 0;
    }
    return result;
  }
  // QML7350BPU needs only VID and PID whatever the item, matching LayoutForChip, which leaves no
  // other value field enabled for it.
  if (name == "QML7350BPU" || programItem == 1) {
    if (empty(IDC_PID) || empty(IDC_VID)) {
      box(msg::kVidPidMissing);
      return 0;
    }
    return 1;
  }
  if (programItem == 2) {
    if (empty(IDC_MAC_CURRENT)) {
      box(msg::kMacMissing);
      return 0;
    }
    return 1;
  }
  // Only items 0, 1 and 2 are known; 1 and 2 have returned by now, so anything else is refused.
  // Item 0 goes on to the full check.
  if (programItem != 0) {
    box(msg::kItemError);
    return 0;
  }
  int result = 1;
  constexpr int kAll[] = {IDC_MAC_CURRENT, IDC_MAC_MINIMUM, IDC_MAC_MAXIMUM, IDC_VID,            IDC_PID,      IDC_MANUFACTURER,
                          IDC_PRODUCT,     IDC_LED_SEL_CFG, IDC_BCD_DEVICE,  IDC_NWAY_LINK_CAPA, IDC_EXT_PATCH};
  bool anyEmpty = false;
  for (int c : kAll) anyEmpty = anyEmpty || empty(c);
  // One message covers all eleven fields, however many are empty.
  if (anyEmpty) {
    // The last condition goes with Rule::NotGE, which keeps IDC_NWAY_LINK_CAPA disabled for set G
    // on efuse, where the user could not fill it in. Being exempt waives only this message; the
    // feature checks below still run.
    const bool exempt = name == "QML7320DvA" || name == "QML7320DDvA" || name == "QML7320E" || name == "QML7330BGH" ||
                        (empty(IDC_NWAY_LINK_CAPA) && InSetG(name));
    if (!exempt) {
      box(msg::kAllInfo);
      result = 0;
    }
  }
  // Each of these fields is required only when the chip has the feature. They are tested
  // separately and never return early, so every missing one gets its own message, while a single
  // failure is enough to make the result 0.
  if (Holds(static_cast<int>(F::IsMultiGigModel)) && empty(IDC_TXPOLSWAP)) { box(msg::kTxPolSwap); result = 0; }
  if (Holds(static_cast<int>(F::AllowsUsbArchMode)) && empty(IDC_USB_ARCH_MODE)) { box(msg::kUsbArchMode); result = 0; }
  if (Holds(static_cast<int>(F::AllowsEepromType)) && empty(IDC_EEPROM_TYPE)) { box(msg::kEepromType); result = 0; }
  if (Holds(static_cast<int>(F::AllowsUsbArchMode)) && empty(IDC_NCM_OPT_FEATURE_EN)) { box(msg::kNcm); result = 0; }
  return result;
}

}  // namespace otpui
