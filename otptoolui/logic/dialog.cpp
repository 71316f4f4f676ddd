// The dialog: construction, initialisation, small handlers, enabling rules,
// device change and exit.
#include "otptoolui/logic/dialog.h"

#include "otptoolui/logic/messages.h"
#include "otptoolui/logic/models.h"
#include "otptoolui/logic/text.h"
#include "platform/host.h"
#include "platform/system.h"
#include "platform/textfile.h"

namespace otpui {

namespace {

// These are the Windows numbers for WM_DEVICECHANGE events and for the device interface type;
// OnDeviceChange compares its raw arguments with them, so they cannot be renumbered.
constexpr std::uint32_t kDbtDeviceArrival = 0x8000;
constexpr std::uint32_t kDbtDeviceRemoveComplete = 0x8004;
constexpr std::uint32_t kDbtDevtypDeviceInterface = 5;

// The parameter controls that EnableControls sets to "enable and EnableUI".
constexpr int kParameterControls[] = {
    IDC_MODEL_SELECT, IDC_PROGRAM_ITEM,   IDC_SAVE_CFG,      IDC_MAC_CURRENT,  IDC_MAC_MINIMUM,
    IDC_MAC_MAXIMUM,  IDC_VID,            IDC_PID,           IDC_BCD_DEVICE,   IDC_MANUFACTURER,
    IDC_PRODUCT,      IDC_SN,             IDC_LED_SEL_CFG,   IDC_NWAY_LINK_CAPA, IDC_TXPOLSWAP,
    IDC_EXT_PATCH,    IDC_USB_ARCH_MODE,  IDC_EEPROM_TYPE,   IDC_NCM_OPT_FEATURE_EN, IDC_FIX_MAC,
    IDC_MGMT_MAC,     IDC_SW_RESET,       IDC_INCREMENT,     IDC_FORCE};
// The feature check boxes 1016-1019, 1023-1025, 1047-1049, 1052-1056, 1059,
// 1064, 1066, 1072-1076, 1083, 1093, 1094.
constexpr int kFeatureBoxes[] = {
    IDC_LPM_BESL_EN,     IDC_SPI_FLASH_EN,     IDC_EEPROM_EN,         IDC_NO_REMOTE_WAKEUP, IDC_BOS_DESC_SUPERSPEED,
    IDC_DOCKING,         IDC_ECM_FLOW_CONTROL, IDC_LAN_DIS,           IDC_LINK_OK,          IDC_GPHY_FLOW_CONTROL,
    IDC_SELF_POWER,      IDC_LPM_EN,           IDC_CTAPSHORT,         IDC_MAC_CLONE,        IDC_LAN_WAKE_EN,
    IDC_APPLE_LIGHTNING, IDC_DISABLE_U2SUSPHY, IDC_MDISWAP,           IDC_DOCK_DET_FLOW_CTRL, IDC_DOCK_DET_IP_RESET,
    IDC_UPS_USB_DISCONNECT, IDC_USB_ARCH_GPIO_EN, IDC_STR_INDEX_USER_PG, IDC_SECUREBOOT,    IDC_WU_EN,
    IDC_FACTORY_MODE_EN};
// With FLASH selected, EnableControls sets these last, after it has switched the chip parameters
// off.
constexpr int kFlashControls[] = {IDC_FLASH_SIZE, IDC_USERNAME,        IDC_USERNAME_LABEL, IDC_PASSWORD,  IDC_PASSWORD_LABEL,
                                  IDC_SARP_ADDR,  IDC_SARP_ADDR_LABEL, IDC_BROWSE_BIN,     IDC_BROWSE_ISO};
// All five are also in kParameterControls; the other 19 of its 24 entries are disabled for FLASH.
constexpr int kFlashKeepEnabled[] = {IDC_MODEL_SELECT, IDC_PROGRAM_ITEM, IDC_SAVE_CFG, IDC_FIX_MAC, IDC_MGMT_MAC};
// Disabled by EnableProgramItemControls for every item.
constexpr int kItemDisabled[] = {IDC_BCD_DEVICE,     IDC_MAC_MINIMUM, IDC_MAC_MAXIMUM,   IDC_MANUFACTURER,
                                 IDC_PRODUCT,        IDC_LED_SEL_CFG, IDC_NWAY_LINK_CAPA, IDC_TXPOLSWAP,
                                 IDC_EXT_PATCH,      IDC_USB_ARCH_MODE, IDC_EEPROM_TYPE, IDC_NCM_OPT_FEATURE_EN,
                                 IDC_FIX_MAC,        IDC_MGMT_MAC};
// Emptied when a specific program item is chosen.
constexpr int kItemEmptied[] = {IDC_MAC_CURRENT, IDC_MAC_MINIMUM, IDC_MAC_MAXIMUM,   IDC_VID,       IDC_PID,
                                IDC_BCD_DEVICE,  IDC_MANUFACTURER, IDC_PRODUCT,      IDC_LED_SEL_CFG, IDC_NWAY_LINK_CAPA,
                                IDC_TXPOLSWAP,   IDC_EXT_PATCH,   IDC_USB_ARCH_MODE, IDC_EEPROM_TYPE, IDC_NCM_OPT_FEATURE_EN};

bool Contains(std::span<const int> ids, int id) {
  for (int i : ids)
    if (i == id) return true;
  return false;
}

}  // namespace

HostArch EffectiveArch(HostArch reported) {
  // Before Windows 10 an ARM64 host runs the 32-bit front end under WOW64, which reports 64-bit.
  if (reported == HostArch::Arm64 && !plat::IsWindowsVersionOrGreater(10, 0)) return HostArch::X64;
  return reported;
}

// Example: on an x64 host "C:\Tools\MyEsTool.exe" is cut to "MyEsTool.exe", whose upper-case form
// contains "ES", so the result is "ESOtpwriter64.exe" in subfolder "x64". The prefix changes the
// executable only, not the subfolder.
ToolChoice PickTool(HostArch arch, const std::string& ownModuleName) {
  ToolChoice choice;
  switch (EffectiveArch(arch)) {
    case HostArch::Arm64: choice = {"OtpwriterArm64.exe", "Arm64"}; break;
    case HostArch::X64: choice = {"Otpwriter64.exe", "x64"}; break;
    case HostArch::X86: choice = {"Otpwriter32.exe", "x86"}; break;
  }
  std::string name = ownModuleName;
  // Either kind of separator ends the folder part, so "ES" in a folder name does not count. A name
  // without any separator is used whole.
  std::size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (ToUpperAscii(name).find("ES") != std::string::npos) choice.executable = "ES" + choice.executable;
  return choice;
}

// The three ports are kept as references, so they must outlive the dialog. The default settings
// are in place before any configuration is read, and host_ is bound before PickTool asks it for
// the architecture and module name.
Dialog::Dialog(ControlPort& controls, ToolRunner& runner, HostPort& host, std::string startFolder)
    : ui_(controls), runner_(runner), host_(host), startFolder_(std::move(startFolder)) {
  settings_.fill(0);
  settings_[kChkBetaPatch] = 1;
  settings_[kEnableUI] = 1;
  tool_ = PickTool(host_.Arch(), host_.ModuleName());
  toolFolder_ = startFolder_ + "/" + tool_.subfolder;
  // The tool runs in its own folder, where it finds its log and CFG files.
  plat::SetCurrentDirectory(toolFolder_);
  // All 16 slots exist from the start, so the size of this vector is not the number of adapters
  // found; AdapterCount gives that.
  adapters_.resize(kMaxAdapters);
}

std::string Dialog::ToolPath(const std::string& fileName) const { return JoinPath(toolFolder_, fileName); }

// Returns false only when the machine is not on mains power. In that case the lists stay unfilled,
// no scan runs and WriteGuiMode(1) is not reached.
bool Dialog::OnInitDialog() {
  ui_.ListSetHorizontalExtent(IDC_EXECUTE_LOG, 600);
  UiConfig record = ReadUiConfig();

  if (!settings_[kNotCheckAC]) {
    plat::SystemPowerStatus power{};
    // A failed query only informs the operator; initialisation then goes on as if power were
    // connected.
    if (!plat::GetSystemPowerStatus(&power)) {
      ui_.MessageBox(msg::kPowerUnknown, BoxStyle::Ok, BoxIcon::Question);
    } else if (power.ACLineStatus != 1) {
      // Windows reports 1 for mains power, 0 for battery and 255 for unknown, so an unknown state
      // is refused as well.
      ui_.MessageBox(msg::kPlugAc, BoxStyle::Ok, BoxIcon::Error);
      // Only EXIT stays usable: nothing was scanned and no run may start.
      for (const ControlRow& row : ControlTable())
        if (row.id != IDC_EXIT) ui_.Enable(row.id, false);
      return false;
    }
  }

  // Emptying the list first keeps a repeated initialisation from adding the names twice.
  ui_.ComboReset(IDC_MODEL_SELECT);
  for (std::string_view m : MediumNames()) ui_.ComboAdd(IDC_MODEL_SELECT, std::string(m));
  ui_.ComboSelect(IDC_MODEL_SELECT, medium_);
  ui_.ComboReset(IDC_PROGRAM_ITEM);
  for (std::string_view m : ProgramItemNames()) ui_.ComboAdd(IDC_PROGRAM_ITEM, std::string(m));
  SelectProgramItem(0);

  ui_.SetCheck(IDC_SW_RESET, settings_[kSWReset] != 0);
  ui_.SetCheck(IDC_INCREMENT, record[kIncrement] != 0);
  ui_.SetCheck(IDC_FORCE, record[kFource] != 0);
  // The two MAC boxes need exactly 1, whereas Increment and Force accept any nonzero value: a
  // stored 2 ticks those but not these.
  ui_.SetCheck(IDC_FIX_MAC, record[kFixMacAddr] == 1);
  ui_.SetCheck(IDC_MGMT_MAC, record[kMgmtMacAddr] == 1);
  ui_.SetText(IDC_WARNING_TEXT, msg::kWarning);

  ScanAdapters();
  // OnExit writes the matching 0 when the dialog closes.
  WriteGuiMode(1);

  for (const ControlRow& row : ControlTable())
    if (row.limit > 0) ui_.SetLimit(row.id, row.limit);
  ui_.SetText(IDC_FLASH_SIZE, "0");
  return true;
}

void Dialog::OnCommand(int id) {
  switch (id) {
    case IDC_PROGRAM: OnProgram(); break;
    case IDC_DUMP: OnDump(); break;
    case IDC_ENTER: OnEnterCommand(); break;
    case IDC_COMPARE: OnCompare(); break;
    case IDC_EXIT: OnCancel(); break;
    case IDC_SEARCH:
      // A scan would replace the adapter list while the tool still works on an entry of it, so the
      // request is refused during a run.
      if (Running()) {
        ui_.MessageBox(msg::kRunInProgress, BoxStyle::Ok, BoxIcon::Warning);
        break;
      }
      ScanAdapters();
      // The chosen image paths are dropped with the old list, so the operator has to pick the
      // files again.
      if (settings_[kEnableUI]) {
        ui_.SetText(IDC_ISO_PATH, "");
        ui_.SetText(IDC_BIN_PATH, "");
      }
      break;
    case IDC_SAVE_CFG: OnSaveCfg(); break;
    case IDC_SW_RESET: settings_[kSWReset] = ui_.Checked(IDC_SW_RESET) ? 1 : 0; break;
    // The host's file dialog gives a host path; the control and the tool's
    // command line take its Windows form (an absolute host path begins with
    // '/' and the tool would read it as a switch).
    case IDC_BROWSE_ISO: {
      auto path = ui_.OpenFileDialog("PGISO", "*.iso", "PGISO(*.iso)|*.iso|All Files(*.*)|*.*||");
      // Cancelling returns no path and leaves the earlier choice as it was.
      if (!path) break;
      ui_.Show(IDC_ISO_LABEL, true);
      ui_.SetText(IDC_ISO_PATH, plat::WindowsPathOf(*path));
      ui_.Show(IDC_ISO_PATH, true);
      ui_.Show(IDC_BROWSE_ISO, true);
      // A file dialog can change the process's current directory, and the tool looks for its log
      // and CFG files there, so it is set back.
      plat::SetCurrentDirectory(toolFolder_);
      ui_.Show(IDC_FLASH_SIZE, true);
      ui_.Show(IDC_FLASH_SIZE_LABEL, true);
      ui_.Show(IDC_FLASH_SIZE_UNIT, true);
      break;
    }
    case IDC_BROWSE_BIN: {
      auto path = ui_.OpenFileDialog("PGBIN", "*.bin",
                                     "PGBIN(*.bin)|*.bin|asf table(.tab)|*.tab|All Files(*.*)|*.*||");
      if (!path) break;
      ui_.Show(IDC_BIN_LABEL, true);
      ui_.SetText(IDC_BIN_PATH, plat::WindowsPathOf(*path));
      ui_.Show(IDC_BIN_PATH, true);
      ui_.Show(IDC_BROWSE_BIN, true);
      plat::SetCurrentDirectory(toolFolder_);
      break;
    }
    default: break;  // IDC_AUTOPG and the rest have no effect
  }
}

void Dialog::OnSelectionEnded(int id) {
  if (id == IDC_MODEL_SELECT) {
    medium_ = ui_.ComboSelection(IDC_MODEL_SELECT);
    LayoutForChip();
    SelectChipModel();
    // A new medium falls back to "Program ALL", whatever item was chosen before.
    SelectProgramItem(0);
  } else if (id == IDC_DEVICE_SELECT) {
    deviceIndex_ = ui_.ComboSelection(IDC_DEVICE_SELECT);
    LayoutForChip();
    // The item's rules depend on the device, so its handler runs again. Example: with item 1
    // chosen, switching to device index 0 shows the message and returns the item to 0.
    OnSelectionEnded(IDC_PROGRAM_ITEM);
    if (settings_[kEnableUI]) {
      ui_.SetText(IDC_ISO_PATH, "");
      ui_.SetText(IDC_BIN_PATH, "");
    }
  } else if (id == IDC_PROGRAM_ITEM) {
    programItem_ = ui_.ComboSelection(IDC_PROGRAM_ITEM);
    if (programItem_ == 0) {
      LayoutForChip();
      SelectChipModel();
    } else if (programItem_ == 1 || programItem_ == 2) {
      // Index 0 is "Select All", and VID/PID or node ID programming needs one particular board.
      if (deviceIndex_ == 0) {
        ui_.MessageBox(msg::kItemWithSelectAll, BoxStyle::Ok, BoxIcon::None);
        SelectProgramItem(0);
        return;
      }
      // The limits go on before the fields are emptied; Save CFG is then disabled, so the blank
      // values cannot be saved over a chip CFG.
      EnableProgramItemControls();
      for (int c : kItemEmptied) ui_.SetText(c, "");
      ui_.Enable(IDC_COMPARE, false);
      ui_.Enable(IDC_DUMP, false);
      ui_.Enable(IDC_SAVE_CFG, false);
    }
  }
}

std::optional<std::uint32_t> Dialog::OnCtlColor(int id) const {
  if (id == IDC_RESULT_CODE) return resultColour_;
  // Windows colour values keep red in the lowest byte, so 0x0000FF is red and 0xFF0000 would be
  // blue.
  if (id == IDC_WARNING_TEXT) return 0x0000FFu;  // RGB(255, 0, 0)
  return std::nullopt;
}

void Dialog::ApplyControlColours() {
  for (const ControlRow& row : ControlTable())
    if (auto colour = OnCtlColor(row.id)) ui_.SetTextColor(row.id, *colour);
}

void Dialog::OnSysCommand(std::uint32_t command) {
  // Windows uses the low four bits of a system command itself, so they are masked off: 0x0012
  // becomes 0x0010, which is IDM_ABOUTBOX.
  if ((command & 0xFFF0) == IDM_ABOUTBOX) ui_.ShowAbout();
}

void Dialog::OnCancel() { OnExit(); }

void Dialog::OnExit() {
  // A reset while the tool runs would restart the adapters under it.
  if (Running()) {
    ui_.MessageBox(msg::kRunInProgress, BoxStyle::Ok, BoxIcon::Warning);
    return;
  }
  // Set before the reset, because restarting adapters raises device events and OnDeviceChange
  // would otherwise answer them with a scan while closing.
  exiting_ = true;
  if (RestoreDriverOption() == 0) ResetAdapters();
  WriteGuiMode(0);
  ui_.EndDialog(IDC_EXIT);
}

int Dialog::OnDeviceChange(std::uint32_t event, std::uint32_t deviceType) {
  // Events during a scan or run are dropped here; ScanIfDevicesChanged catches up on them once a
  // Dump, Compare or typed command has ended.
  if (busy_.load() || (event != kDbtDeviceArrival && event != kDbtDeviceRemoveComplete) ||
      deviceType != kDbtDevtypDeviceInterface)
    return 0;
  if (!exiting_) ScanAdapters();
  if (settings_[kEnableUI]) {
    ui_.SetText(IDC_ISO_PATH, "");
    ui_.SetText(IDC_BIN_PATH, "");
  }
  return 0;
}

void Dialog::ScanIfDevicesChanged() {
  // The callback is tested before the call because calling an empty std::function throws.
  if (!exiting_ && devicesChanged_ && devicesChanged_(runStart_)) ScanAdapters();
}

// The tool takes its adapter by number: on a list that no longer matches the
// fixture, "/# N" names whichever board is now N-th. A message box shown while
// the command was prepared lets device events in (a rescan meanwhile), and a
// change may not have been handled yet when the operator clicked.
bool Dialog::ListStillCurrent(std::int64_t listScan) {
  // listScan is the start time of the scan the operator chose from. A different value now means
  // the list was rebuilt in between, so the chosen row may name another board.
  const bool rescanned = scanStart_.load() != listScan;
  const bool changed = !rescanned && devicesChanged_ && devicesChanged_(scanStart_.load());
  if (!rescanned && !changed) return true;
  // A list that was already rescanned is fresh and needs no second scan; in both cases the command
  // is refused and the operator chooses again.
  if (changed) ScanAdapters();
  ui_.MessageBox(msg::kListChanged, BoxStyle::Ok, BoxIcon::Warning);
  return false;
}

void Dialog::EnableControls(bool enable) {
  // Device selection and EXIT follow enable alone, while the parameters also need the EnableUI
  // setting.
  const bool u = enable && settings_[kEnableUI];
  ui_.Enable(IDC_DEVICE_SELECT, enable);
  ui_.Enable(IDC_EXIT, enable);
  for (int c : kParameterControls) ui_.Enable(c, u);
  for (int c : kFeatureBoxes) ui_.Enable(c, u);
  ui_.Enable(IDC_PROGRAM, enable && usableCount_ > 0);
  // Compare and Dump work on one board. With two usable boards and index 0, Program is enabled and
  // these two are not.
  ui_.Enable(IDC_COMPARE, enable && usableCount_ > 0 && deviceIndex_ != 0);
  ui_.Enable(IDC_DUMP, enable && usableCount_ > 0 && deviceIndex_ != 0 && !settings_[kGrayOutMode]);
  // This has to come last, as it overrides the states set above. While a run disables everything,
  // u is false and the FLASH controls go off too.
  if (medium_ == kMediumFlash) {
    for (int c : kParameterControls)
      if (!Contains(kFlashKeepEnabled, c)) ui_.Enable(c, false);
    for (int c : kFeatureBoxes) ui_.Enable(c, false);
    for (int c : kFlashControls) ui_.Enable(c, u);
  }
}

void Dialog::EnableProgramItemControls() {
  if (programItem_ == 0) {
    ui_.Enable(IDC_MAC_CURRENT, false);
    ui_.Enable(IDC_VID, false);
    ui_.Enable(IDC_PID, false);
  } else if (programItem_ == 1) {
    ui_.Enable(IDC_VID, true);
    ui_.Enable(IDC_PID, true);
    ui_.Enable(IDC_MAC_CURRENT, false);
  } else if (programItem_ == 2) {
    ui_.Enable(IDC_MAC_CURRENT, true);
    ui_.Enable(IDC_VID, false);
    ui_.Enable(IDC_PID, false);
  }
  // Runs after the branches for each item, so whichever item is chosen, only VID and PID or the
  // current MAC can remain enabled from this method.
  for (int c : kItemDisabled) ui_.Enable(c, false);
  for (int c : kFeatureBoxes) ui_.Enable(c, false);
}

void Dialog::SelectProgramItem(int item) {
  // The combo and the field are set together because the rest of the dialog reads programItem_. No
  // control is enabled or disabled here.
  ui_.ComboSelect(IDC_PROGRAM_ITEM, item);
  programItem_ = item;
}

// A specific program item keeps its limits over the model's layout, as its
// handler left them.
void Dialog::RestoreLayout() {
  // The layout has to come first, since it would otherwise undo the item's limits. Unlike the
  // item's handler, this keeps the texts already typed.
  LayoutForChip();
  if (programItem_ == 1 || programItem_ == 2) {
    EnableProgramItemControls();
    ui_.Enable(IDC_SAVE_CFG, false);
  }
}

void Dialog::OnSaveCfg() {
  if (!ValidateInputs(programItem_)) return;
  // The old value is kept so that a refused or failed write can put it back after a Yes.
  const int enableUi = settings_[kEnableUI];
  if (settings_[kEnableUI] &&
      ui_.MessageBox(msg::kDisableUiQuestion, BoxStyle::YesNo, BoxIcon::Question) == BoxAnswer::Yes)
    settings_[kEnableUI] = 0;
  // Nothing saved, nothing disabled: the operator checks the values shown.
  if (WriteChipCfg(true)) WriteUiConfig();
  else settings_[kEnableUI] = enableUi;
  // Runs whether or not the files were written, because the EnableUI setting may have changed.
  LayoutForChip();
}

}  // namespace otpui
