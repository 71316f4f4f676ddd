/*
 * Describes the main dialog as compile-time tables: one row per control that code addresses by
 * identifier, the labels that nothing addresses, and the captions of the two fixed lists. The
 * accessors at the end return read-only views of these tables, so callers copy nothing and there
 * is no state or call order to respect. The dialog walks the control rows to disable controls, set
 * text limits and apply colours, and it fills its combo boxes from the caption lists. In those
 * lists an entry's position is its meaning, so reordering one changes what a selection stands for.
 */
#include "otptoolui/logic/controls.h"

#include <array>

namespace otpui {

namespace {

using K = ControlKind;

// id, name, kind, caption, group, limit, hidden, disabled, readOnly, rightAligned, initial text
constexpr std::array<ControlRow, 80> kControls{{
    {IDC_DEVICE_SELECT, "IDC_DEVICE_SELECT", K::Combo, "Device Select", "", 0, false, false, false, false, ""},
    {IDC_MODEL_SELECT, "IDC_MODEL_SELECT", K::Combo, "Model Select", "", 0, false, false, false, false, ""},
    {IDC_PROGRAM_ITEM, "IDC_PROGRAM_ITEM", K::Combo, "Program Item", "", 0, false, false, false, false, ""},
    {IDC_SEARCH, "IDC_SEARCH", K::Button, "SEARCH", "", 0, false, false, false, false, ""},
    {IDC_MAC_CURRENT, "IDC_MAC_CURRENT", K::Edit, "CURRENT", "MAC ADDRESS", 12, false, false, false, false, ""},
    {IDC_MAC_MINIMUM, "IDC_MAC_MINIMUM", K::Edit, "MINIMUM", "MAC ADDRESS", 12, false, false, false, false, ""},
    {IDC_MAC_MAXIMUM, "IDC_MAC_MAXIMUM", K::Edit, "MAXIMUM", "MAC ADDRESS", 12, false, false, false, false, ""},
    {IDC_FIX_MAC, "IDC_FIX_MAC", K::CheckBox, "Fix MacAddress", "MAC ADDRESS", 0, false, false, false, false, ""},
    {IDC_MGMT_MAC, "IDC_MGMT_MAC", K::CheckBox, "Mgmt MacAddress", "MAC ADDRESS", 0, false, false, false, false, ""},
    {IDC_MANUFACTURER, "IDC_MANUFACTURER", K::Edit, "Manufacture", "Information", 19, false, false, false, false, ""},
    {IDC_PRODUCT, "IDC_PRODUCT", K::Edit, "Product", "Information", 30, false, false, false, false, ""},
    {IDC_VID, "IDC_VID", K::Edit, "Vendor", "ID", 4, false, false, false, false, ""},
    {IDC_PID, "IDC_PID", K::Edit, "Product", "ID", 4, false, false, false, false, ""},
    {IDC_BCD_DEVICE, "IDC_BCD_DEVICE", K::Edit, "bcdDevice", "ID", 4, false, false, false, false, ""},
    {IDC_SN, "IDC_SN", K::Edit, "SN", "SerialNumber", 0, false, false, false, false, ""},
    {IDC_STR_INDEX_USER_PG, "IDC_STR_INDEX_USER_PG", K::CheckBox, "StrIndexUserPG", "SerialNumber", 0, false, false, false, false, ""},
    {IDC_INCREMENT, "IDC_INCREMENT", K::CheckBox, "Increment", "SerialNumber", 0, false, false, false, false, ""},
    {IDC_FORCE, "IDC_FORCE", K::CheckBox, "Force", "SerialNumber", 0, false, false, false, false, ""},
    {IDC_WARNING_TEXT, "IDC_WARNING_TEXT", K::Static, "", "Characteristics", 0, false, false, false, false, ""},
    {IDC_SPI_FLASH_EN, "IDC_SPI_FLASH_EN", K::CheckBox, "SPI_FLASH_EN", "Characteristics", 0, false, false, false, false, ""},
    {IDC_EEPROM_EN, "IDC_EEPROM_EN", K::CheckBox, "EEPROM_EN", "Characteristics", 0, false, false, false, false, ""},
    {IDC_CTAPSHORT, "IDC_CTAPSHORT", K::CheckBox, "CTAPSHORT", "Characteristics", 0, false, false, false, false, ""},
    {IDC_LAN_WAKE_EN, "IDC_LAN_WAKE_EN", K::CheckBox, "LAN_WAKE_EN", "Characteristics", 0, false, false, false, false, ""},
    {IDC_LAN_DIS, "IDC_LAN_DIS", K::CheckBox, "LAN_DIS", "Characteristics", 0, false, false, false, false, ""},
    {IDC_LINK_OK, "IDC_LINK_OK", K::CheckBox, "LINK_OK", "Characteristics", 0, false, false, false, false, ""},
    {IDC_LPM_EN, "IDC_LPM_EN", K::CheckBox, "LPM_EN", "Characteristics", 0, false, false, false, false, ""},
    {IDC_LPM_BESL_EN, "IDC_LPM_BESL_EN", K::CheckBox, "LPM_BESL_EN", "Characteristics", 0, false, false, false, false, ""},
    {IDC_MDISWAP, "IDC_MDISWAP", K::CheckBox, "MDISWAP", "Characteristics", 0, false, false, false, false, ""},
    {IDC_SECUREBOOT, "IDC_SECUREBOOT", K::CheckBox, "SECUREBOOT", "Characteristics", 0, false, false, false, false, ""},
    {IDC_GPHY_FLOW_CONTROL, "IDC_GPHY_FLOW_CONTROL", K::CheckBox, "GPHY_FLOW_CONTROL", "Characteristics", 0, false, false, false, false, ""},
    {IDC_BOS_DESC_SUPERSPEED, "IDC_BOS_DESC_SUPERSPEED", K::CheckBox, "BOS_DESC_SUPERSPEED", "Characteristics", 0, false, false, false, false, ""},
    {IDC_ECM_FLOW_CONTROL, "IDC_ECM_FLOW_CONTROL", K::CheckBox, "ECM_FLOW_CONTROL", "Characteristics", 0, false, false, false, false, ""},
    {IDC_APPLE_LIGHTNING, "IDC_APPLE_LIGHTNING", K::CheckBox, "APPLE_LIGHTNING", "Characteristics", 0, false, false, false, false, ""},
    {IDC_NO_REMOTE_WAKEUP, "IDC_NO_REMOTE_WAKEUP", K::CheckBox, "NO_REMOTE_WAKEUP", "Characteristics", 0, false, false, false, false, ""},
    {IDC_DISABLE_U2SUSPHY, "IDC_DISABLE_U2SUSPHY", K::CheckBox, "DISABLE_U2SUSPHY", "Characteristics", 0, false, false, false, false, ""},
    {IDC_DOCK_DET_FLOW_CTRL, "IDC_DOCK_DET_FLOW_CTRL", K::CheckBox, "DOCK_DET_FLOW_CTRL ", "Characteristics", 0, false, false, false, false, ""},
    {IDC_DOCK_DET_IP_RESET, "IDC_DOCK_DET_IP_RESET", K::CheckBox, "DOCK_DET_IP_RESET ", "Characteristics", 0, false, false, false, false, ""},
    {IDC_UPS_USB_DISCONNECT, "IDC_UPS_USB_DISCONNECT", K::CheckBox, "UPS_USB_DISCONNECT ", "Characteristics", 0, false, false, false, false, ""},
    {IDC_USB_ARCH_GPIO_EN, "IDC_USB_ARCH_GPIO_EN", K::CheckBox, "USB_ARCH_GPIO_EN ", "Characteristics", 0, false, false, false, false, ""},
    {IDC_WU_EN, "IDC_WU_EN", K::CheckBox, "WU_EN", "Characteristics", 0, false, false, false, false, ""},
    {IDC_FACTORY_MODE_EN, "IDC_FACTORY_MODE_EN", K::CheckBox, "FACTORY_MODE_EN", "Characteristics", 0, false, false, false, false, ""},
    {IDC_LED_SEL_CFG, "IDC_LED_SEL_CFG", K::Edit, "LED_SEL_CFG", "Characteristics", 16, false, false, false, false, ""},
    {IDC_NWAY_LINK_CAPA, "IDC_NWAY_LINK_CAPA", K::Edit, "NWAY_LINK_CAPA", "Characteristics", 2, false, false, false, false, ""},
    {IDC_TXPOLSWAP, "IDC_TXPOLSWAP", K::Edit, "TXPOLSWAP", "Characteristics", 2, false, false, false, true, ""},
    {IDC_EXT_PATCH, "IDC_EXT_PATCH", K::Edit, "EXT_PATCH", "Characteristics", 8, false, false, false, false, ""},
    {IDC_USB_ARCH_MODE, "IDC_USB_ARCH_MODE", K::Edit, "USB_ARCH_MODE ", "Characteristics", 2, false, false, false, false, ""},
    {IDC_NCM_OPT_FEATURE_EN, "IDC_NCM_OPT_FEATURE_EN", K::Edit, "NCM_OPT_FEATURE_EN", "Characteristics", 2, false, false, false, false, ""},
    {IDC_EEPROM_TYPE, "IDC_EEPROM_TYPE", K::Edit, "EEPROM_TYPE", "Characteristics", 2, false, false, false, false, ""},
    {IDC_MAC_CLONE, "IDC_MAC_CLONE", K::CheckBox, "MAC_CLONE", "SW_FEATURE", 0, false, false, false, false, ""},
    {IDC_DOCKING, "IDC_DOCKING", K::CheckBox, "DOCKING", "SW_FEATURE", 0, false, false, false, false, ""},
    {IDC_SELF_POWER, "IDC_SELF_POWER", K::CheckBox, "SELF_POWER", "SW_FEATURE", 0, false, false, false, false, ""},
    {IDC_SW_RESET, "IDC_SW_RESET", K::CheckBox, "SW_Reset", "", 0, false, false, false, false, ""},
    {IDC_ISO_LABEL, "IDC_ISO_LABEL", K::Static, "ISO File Path", "Flash Settings", 0, false, false, false, false, ""},
    {IDC_ISO_PATH, "IDC_ISO_PATH", K::Edit, "", "Flash Settings", 0, false, true, false, false, ""},
    {IDC_BROWSE_ISO, "IDC_BROWSE_ISO", K::Button, "BROWSE", "Flash Settings", 0, false, false, false, false, ""},
    {IDC_BIN_LABEL, "IDC_BIN_LABEL", K::Static, "DASH bin File", "Flash Settings", 0, false, false, false, false, ""},
    {IDC_BIN_PATH, "IDC_BIN_PATH", K::Edit, "", "Flash Settings", 0, false, true, false, false, ""},
    {IDC_BROWSE_BIN, "IDC_BROWSE_BIN", K::Button, "BROWSE", "Flash Settings", 0, false, false, false, false, ""},
    {IDC_FLASH_SIZE_LABEL, "IDC_FLASH_SIZE_LABEL", K::Static, "Flash Size", "Flash Settings", 0, false, false, false, false, ""},
    {IDC_FLASH_SIZE, "IDC_FLASH_SIZE", K::Edit, "", "Flash Settings", 8, false, false, false, false, "0"},
    {IDC_FLASH_SIZE_UNIT, "IDC_FLASH_SIZE_UNIT", K::Static, "KB", "Flash Settings", 0, false, false, false, false, ""},
    {IDC_USERNAME_LABEL, "IDC_USERNAME_LABEL", K::Static, "USERNAME", "DASH characteristics", 0, false, false, false, false, ""},
    {IDC_USERNAME, "IDC_USERNAME", K::Edit, "", "DASH characteristics", 15, false, false, false, false, ""},
    {IDC_PASSWORD_LABEL, "IDC_PASSWORD_LABEL", K::Static, "PASSWORD", "DASH characteristics", 0, false, false, false, false, ""},
    {IDC_PASSWORD, "IDC_PASSWORD", K::Edit, "", "DASH characteristics", 15, false, false, false, false, ""},
    {IDC_SARP_ADDR_LABEL, "IDC_SARP_ADDR_LABEL", K::Static, "SARP_ADDR", "DASH characteristics", 0, false, false, false, false, ""},
    {IDC_SARP_ADDR, "IDC_SARP_ADDR", K::Edit, "", "DASH characteristics", 2, false, false, false, false, ""},
    {IDC_PASS_BITMAP, "IDC_PASS_BITMAP", K::Bitmap, "IDB_PASS", "RESULT", 0, true, false, false, false, ""},
    {IDC_FAIL_BITMAP, "IDC_FAIL_BITMAP", K::Bitmap, "IDB_FAIL", "RESULT", 0, true, false, false, false, ""},
    {IDC_RESULT_CODE, "IDC_RESULT_CODE", K::Edit, "", "RESULT", 0, false, false, true, false, ""},
    {IDC_EXECUTE_LOG, "IDC_EXECUTE_LOG", K::List, "", "EXECUTE LOG", 0, false, false, false, false, ""},
    {IDC_PROGRESS, "IDC_PROGRESS", K::Progress, "", "", 0, false, false, false, false, ""},
    {IDC_COMMAND, "IDC_COMMAND", K::Edit, "", "", 0, false, false, false, false, ""},
    {IDC_ENTER, "IDC_ENTER", K::Button, "ENTER", "", 0, false, false, false, false, ""},
    {IDC_PROGRAM, "IDC_PROGRAM", K::Button, "Program", "", 0, false, false, false, false, ""},
    {IDC_COMPARE, "IDC_COMPARE", K::Button, "Compare", "", 0, false, false, false, false, ""},
    {IDC_DUMP, "IDC_DUMP", K::Button, "Dump", "", 0, false, false, false, false, ""},
    {IDC_SAVE_CFG, "IDC_SAVE_CFG", K::Button, "Save CFG", "", 0, false, false, false, false, ""},
    {IDC_EXIT, "IDC_EXIT", K::Button, "EXIT", "", 0, false, false, false, false, ""},
    {IDC_AUTOPG, "IDC_AUTOPG", K::Button, "Start", "", 0, true, false, false, false, ""},
}};

// Each row here has id 0, so a label can be told apart only by its position: "Product" appears
// twice, once after the "Information" box and once after the "ID" box. The size is written by hand
// and has to follow the rows: a row too many does not compile, while a row too few leaves a blank
// entry with empty text at the end. The hidden "Auto PG:" goes with IDC_AUTOPG, which is also
// created hidden.
constexpr std::array<UnboundLabel, 25> kLabels{{
    {0, "Device Select", false, false},
    {0, "Model Select", false, false},
    {0, "Program Item", false, false},
    {0, "MAC ADDRESS", true, false},
    {0, "CURRENT", false, false},
    {0, "MINIMUM", false, false},
    {0, "MAXIMUM", false, false},
    {0, "Information", true, false},
    {0, "Manufacture", false, false},
    {0, "Product", false, false},
    {0, "ID", true, false},
    {0, "Vendor", false, false},
    {0, "Product", false, false},
    {0, "bcdDevice", false, false},
    {0, "SerialNumber", true, false},
    {0, "SN", false, false},
    {0, "Characteristics", true, false},
    {0, "LED_SEL_CFG", false, false},
    {0, "NWAY_LINK_CAPA", false, false},
    {0, "SW_FEATURE", true, false},
    {0, "Flash Settings", true, false},
    {0, "DASH characteristics", true, false},
    {0, "RESULT", true, false},
    {0, "EXECUTE LOG", true, false},
    {0, "Auto PG:", false, true},
}};

// These labels carry their own numbers, which differ from those of the edits they describe: 1077
// is the text beside the edit IDC_USB_ARCH_MODE, 1078. None of the five numbers has a row in
// kControls, so FindControl(1077) returns null. Keep new numbers clear of the IDC_ constants.
constexpr std::array<UnboundLabel, 5> kIdLabels{{
    {1070, "EXT_PATCH", false, false},
    {1077, "USB_ARCH_MODE ", false, false},
    {1079, "TXPOLSWAP", false, false},
    {1090, "EEPROM_TYPE", false, false},
    {1092, "NCM_OPT_FEATURE_EN", false, false},
}};

// A span needs one contiguous block, so the two lists are joined into a single array that
// UnboundLabels can return. The lambda is called on the spot and runs at compile time, so nothing
// has to be initialised at startup.
constexpr auto kAllLabels = [] {
  // The size is taken from the two source lists, 25 + 5 = 30 entries, so a row added to either one
  // needs no change here.
  std::array<UnboundLabel, kLabels.size() + kIdLabels.size()> all{};
  // The index runs on across both loops: it stands at 25 after the first, so the labels with
  // identifiers land at 25 to 29 and the last slot is filled exactly.
  std::size_t n = 0;
  for (const UnboundLabel& l : kLabels) all[n++] = l;
  for (const UnboundLabel& l : kIdLabels) all[n++] = l;
  return all;
}();

// The position in this list is the medium number. OnInitDialog adds the names to the combo in this
// order, and the index selected there is stored as the dialog's medium, so "EEPROM-Auto" is 0 and
// "FLASH" is 6. The kMedium constants in the header repeat these positions and must change
// together with the list.
constexpr std::array<std::string_view, 7> kMedia{"EEPROM-Auto", "EEPROM-93C46", "EEPROM-93C56", "EEPROM-93C66",
                                                 "EEPROM-TWSI", "EFUSE",        "FLASH"};
// The index is the program item: 0 for everything, 1 for VID and PID, 2 for the node ID. The
// dialog compares against the bare numbers 1 and 2, so a new item belongs at the end unless those
// comparisons change too.
constexpr std::array<std::string_view, 3> kItems{"Program ALL", "Program VIDPID ONLY", "Program NODEID ONLY"};

}  // namespace

// The view refers to a constant array that lives as long as the program, so a caller may keep it.
// Rows come in the order in which they are written above.
std::span<const ControlRow> ControlTable() { return kControls; }

// Searches the rows from the first and returns a pointer into the table itself, which stays valid
// for the whole run and must not be freed. If two rows had the same identifier, only the earlier
// one could be found.
const ControlRow* FindControl(int id) {
  // The loop variable has to be a reference: with a copy, the address returned would be that of a
  // local that is gone after the return.
  for (const ControlRow& row : kControls)
    if (row.id == id) return &row;
  // Null is the answer for an identifier without a row, such as 0 or the label number 1070, so a
  // caller has to test the result before using it.
  return nullptr;
}

// The labels without identifier come first, then the five with one, as kAllLabels joined them.
std::span<const UnboundLabel> UnboundLabels() { return kAllLabels; }
// The index into this view is the value to compare with the kMedium constants.
std::span<const std::string_view> MediumNames() { return kMedia; }
// The index into this view is the value that SelectProgramItem takes.
std::span<const std::string_view> ProgramItemNames() { return kItems; }

}  // namespace otpui
