// The controls of the main dialog: identifiers and the control table.
//
// The table is the one description of the dialog's controls; the headless
// backend builds its in-memory controls from it and a real window would create
// them from it. Captions keep their trailing blanks.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace otpui {

// Identifiers (the dialog template's numbers).
inline constexpr int IDC_DEVICE_SELECT = 1000;
// The numbers follow neither the table order nor the layout, so code that needs a set of controls
// lists the names instead of looping over a range.
inline constexpr int IDC_MODEL_SELECT = 1012;
inline constexpr int IDC_PROGRAM_ITEM = 1041;
inline constexpr int IDC_SEARCH = 1040;
inline constexpr int IDC_MAC_CURRENT = 1001;
inline constexpr int IDC_MAC_MINIMUM = 1002;
inline constexpr int IDC_MAC_MAXIMUM = 1013;
inline constexpr int IDC_FIX_MAC = 1043;
inline constexpr int IDC_MGMT_MAC = 1060;
inline constexpr int IDC_MANUFACTURER = 1010;
inline constexpr int IDC_PRODUCT = 1011;
inline constexpr int IDC_VID = 1008;
inline constexpr int IDC_PID = 1009;
inline constexpr int IDC_BCD_DEVICE = 1050;
inline constexpr int IDC_SN = 1003;
inline constexpr int IDC_STR_INDEX_USER_PG = 1076;
inline constexpr int IDC_INCREMENT = 1022;
inline constexpr int IDC_FORCE = 1026;
inline constexpr int IDC_WARNING_TEXT = 1063;
inline constexpr int IDC_SPI_FLASH_EN = 1017;
inline constexpr int IDC_EEPROM_EN = 1018;
inline constexpr int IDC_CTAPSHORT = 1054;
inline constexpr int IDC_LAN_WAKE_EN = 1056;
inline constexpr int IDC_LAN_DIS = 1047;
inline constexpr int IDC_LINK_OK = 1048;
inline constexpr int IDC_LPM_EN = 1053;
inline constexpr int IDC_LPM_BESL_EN = 1016;
inline constexpr int IDC_MDISWAP = 1066;
inline constexpr int IDC_SECUREBOOT = 1083;
inline constexpr int IDC_GPHY_FLOW_CONTROL = 1049;
inline constexpr int IDC_BOS_DESC_SUPERSPEED = 1023;
inline constexpr int IDC_ECM_FLOW_CONTROL = 1025;
inline constexpr int IDC_APPLE_LIGHTNING = 1059;
inline constexpr int IDC_NO_REMOTE_WAKEUP = 1019;
inline constexpr int IDC_DISABLE_U2SUSPHY = 1064;
inline constexpr int IDC_DOCK_DET_FLOW_CTRL = 1072;
inline constexpr int IDC_DOCK_DET_IP_RESET = 1073;
inline constexpr int IDC_UPS_USB_DISCONNECT = 1074;
inline constexpr int IDC_USB_ARCH_GPIO_EN = 1075;
inline constexpr int IDC_WU_EN = 1093;
inline constexpr int IDC_FACTORY_MODE_EN = 1094;
inline constexpr int IDC_LED_SEL_CFG = 1015;
inline constexpr int IDC_NWAY_LINK_CAPA = 1051;
inline constexpr int IDC_TXPOLSWAP = 1065;
inline constexpr int IDC_EXT_PATCH = 1004;
inline constexpr int IDC_USB_ARCH_MODE = 1078;
inline constexpr int IDC_NCM_OPT_FEATURE_EN = 1091;
inline constexpr int IDC_EEPROM_TYPE = 1089;
inline constexpr int IDC_MAC_CLONE = 1055;
inline constexpr int IDC_DOCKING = 1024;
inline constexpr int IDC_SELF_POWER = 1052;
inline constexpr int IDC_SW_RESET = 1021;
inline constexpr int IDC_ISO_LABEL = 1029;
inline constexpr int IDC_ISO_PATH = 1014;
inline constexpr int IDC_BROWSE_ISO = 4;
inline constexpr int IDC_BIN_LABEL = 1081;
inline constexpr int IDC_BIN_PATH = 1080;
inline constexpr int IDC_BROWSE_BIN = 9;
inline constexpr int IDC_FLASH_SIZE_LABEL = 1068;
inline constexpr int IDC_FLASH_SIZE = 1067;
inline constexpr int IDC_FLASH_SIZE_UNIT = 1069;
inline constexpr int IDC_USERNAME_LABEL = 1086;
inline constexpr int IDC_USERNAME = 1005;
inline constexpr int IDC_PASSWORD_LABEL = 1087;
inline constexpr int IDC_PASSWORD = 1084;
inline constexpr int IDC_SARP_ADDR_LABEL = 1088;
inline constexpr int IDC_SARP_ADDR = 1085;
inline constexpr int IDC_PASS_BITMAP = 1037;
inline constexpr int IDC_FAIL_BITMAP = 1039;
inline constexpr int IDC_RESULT_CODE = 1038;
inline constexpr int IDC_EXECUTE_LOG = 1027;
inline constexpr int IDC_PROGRESS = 1033;
inline constexpr int IDC_COMMAND = 1034;
inline constexpr int IDC_ENTER = 8;
inline constexpr int IDC_PROGRAM = 3;
inline constexpr int IDC_COMPARE = 1028;
inline constexpr int IDC_DUMP = 7;
inline constexpr int IDC_SAVE_CFG = 6;
// 2 is also the Windows IDCANCEL, the command a dialog receives for Esc, so that key and the
// button reach the same case in OnCommand.
inline constexpr int IDC_EXIT = 2;
inline constexpr int IDC_AUTOPG = 1061;

inline constexpr int IDD_MAIN = 102;
inline constexpr int IDD_PROGRESS = 106;
inline constexpr int IDS_ABOUTBOX = 101;
// Has to be a multiple of 16, because OnSysCommand clears the low four bits before comparing: 16
// is 0x0010 and survives the mask 0xFFF0, while 17 could not match.
inline constexpr int IDM_ABOUTBOX = 16;
// The bitmap rows of the control table give these two resources by name, as text in the caption
// field.
inline constexpr int IDB_PASS = 135;
inline constexpr int IDB_FAIL = 136;
inline constexpr int IDI_MAIN = 137;

enum class ControlKind { CheckBox, Edit, Button, Static, Combo, Bitmap, List, Progress };

// The table fills this struct by position. The four flags are neighbours of the same type, so
// exchanging two of them still compiles and silently changes a control.
struct ControlRow {
  int id;
  std::string_view name;
  ControlKind kind;
  std::string_view caption;  // caption or label
  std::string_view group;    // enclosing group box, empty for none
  // Counted in characters: 12 fits a MAC address of six bytes as two hex digits each, without
  // separators.
  int limit;                 // text limit set at initialisation, 0 for none
  bool hidden;               // created hidden
  // Set for the two path edits, whose text comes from the BROWSE buttons.
  bool disabled;             // created disabled
  bool readOnly;
  bool rightAligned;
  // Only IDC_FLASH_SIZE starts with a text, "0", and OnInitDialog writes the same value again.
  std::string_view initialText;
};

std::span<const ControlRow> ControlTable();
// Returns null when no row has the identifier.
const ControlRow* FindControl(int id);

// Labels and group boxes without identifier, and the labels whose identifiers
// no operation addresses.
struct UnboundLabel {
  int id;  // 0 (none) or the identifier that nothing addresses
  std::string_view text;
  // True for the title of a group box, false for a plain label.
  bool group;
  bool hidden;
};
std::span<const UnboundLabel> UnboundLabels();

// Captions of the fixed lists.
std::span<const std::string_view> MediumNames();       // IDC_MODEL_SELECT, index = MOD_SEL
// Index 0 programs everything; 1 and 2 restrict the run to VID and PID or to the node ID.
std::span<const std::string_view> ProgramItemNames();  // IDC_PROGRAM_ITEM

// These constants are positions in MediumNames, not independent codes: inserting a name in the
// middle of that list shifts each constant behind it.
inline constexpr int kMediumEepromAuto = 0;
inline constexpr int kMedium93C46 = 1;
inline constexpr int kMedium93C56 = 2;
inline constexpr int kMedium93C66 = 3;
inline constexpr int kMediumTwsi = 4;
inline constexpr int kMediumEfuse = 5;
// EnableControls compares the medium with this value to switch to the FLASH set of controls.
inline constexpr int kMediumFlash = 6;

inline constexpr std::string_view kDialogCaption = "OtptoolUI";
// The ampersand marks the next letter as the menu's keyboard mnemonic and is not displayed as a
// character.
inline constexpr std::string_view kAboutMenuText = "&About OtptoolUI...";
inline constexpr std::string_view kFileVersion = "2.0.54.0";

}  // namespace otpui
