/*
 * Holds the dialog's geometry as constant tables and hands out read-only views of them. Controls,
 * group frames and free-standing labels have separate tables, tied together only by their
 * coordinates, which all count from the same dialog origin. Callers either walk a whole table or
 * look up one control by its id. Nothing is computed or changed at run time, so the calls may come
 * in any order.
 */
#include "otptoolui/window/layout.h"

#include <array>

#include "otptoolui/logic/controls.h"

namespace otpui::window {

namespace {

// Fills the caption slot of a control that has no caption rectangle of its own. Rectangles read x,
// y, width, height: the device combo's caption starts at 7 and is 46 wide, so it ends at 53, just
// before the combo at 55.
constexpr Rect kNone{0, 0, 0, 0};

// Edit and combo captions sit left of their control; the id labels of the
// characteristics edits are listed with FreeLabels instead. Three columns of
// groups above, the log and the result below; every caption has the room its
// text takes in the dialog font (the window test measures it), and each
// control lies inside its group's frame, below the title the toolkit draws
// there.
constexpr std::array<Placement, 80> kPlacements{{
    {IDC_DEVICE_SELECT, {55, 6, 200, 120}, {7, 8, 46, 8}},
    {IDC_MODEL_SELECT, {305, 6, 90, 120}, {259, 8, 44, 8}},
    {IDC_PROGRAM_ITEM, {447, 6, 100, 120}, {399, 8, 46, 8}},
    {IDC_SEARCH, {552, 5, 52, 14}, kNone},
    // MAC ADDRESS
    {IDC_MAC_CURRENT, {55, 34, 80, 12}, {12, 36, 40, 8}},
    {IDC_MAC_MINIMUM, {55, 48, 80, 12}, {12, 50, 40, 8}},
    {IDC_MAC_MAXIMUM, {55, 62, 80, 12}, {12, 64, 40, 8}},
    {IDC_FIX_MAC, {12, 78, 80, 10}, kNone},
    {IDC_MGMT_MAC, {100, 78, 90, 10}, kNone},
    // Information
    {IDC_MANUFACTURER, {58, 109, 140, 12}, {12, 111, 44, 8}},
    {IDC_PRODUCT, {58, 123, 140, 12}, {12, 125, 44, 8}},
    // ID
    {IDC_VID, {40, 156, 24, 12}, {12, 158, 26, 8}},
    {IDC_PID, {100, 156, 24, 12}, {68, 158, 30, 8}},
    {IDC_BCD_DEVICE, {168, 156, 30, 12}, {128, 158, 38, 8}},
    // SerialNumber
    {IDC_SN, {40, 189, 100, 12}, {12, 191, 24, 8}},
    {IDC_STR_INDEX_USER_PG, {12, 204, 72, 10}, kNone},
    {IDC_INCREMENT, {90, 204, 52, 10}, kNone},
    {IDC_FORCE, {148, 204, 45, 10}, kNone},
    // Characteristics: the warning, two columns of switches, the edits.
    {IDC_WARNING_TEXT, {212, 34, 222, 18}, kNone},
    {IDC_SPI_FLASH_EN, {212, 56, 110, 10}, kNone},
    {IDC_EEPROM_EN, {324, 56, 110, 10}, kNone},
    {IDC_CTAPSHORT, {212, 68, 110, 10}, kNone},
    {IDC_LAN_WAKE_EN, {324, 68, 110, 10}, kNone},
    {IDC_LAN_DIS, {212, 80, 110, 10}, kNone},
    {IDC_LINK_OK, {324, 80, 110, 10}, kNone},
    {IDC_LPM_EN, {212, 92, 110, 10}, kNone},
    {IDC_LPM_BESL_EN, {324, 92, 110, 10}, kNone},
    {IDC_MDISWAP, {212, 104, 110, 10}, kNone},
    {IDC_SECUREBOOT, {324, 104, 110, 10}, kNone},
    {IDC_GPHY_FLOW_CONTROL, {212, 116, 110, 10}, kNone},
    {IDC_BOS_DESC_SUPERSPEED, {324, 116, 110, 10}, kNone},
    {IDC_ECM_FLOW_CONTROL, {212, 128, 110, 10}, kNone},
    {IDC_APPLE_LIGHTNING, {324, 128, 110, 10}, kNone},
    {IDC_NO_REMOTE_WAKEUP, {212, 140, 110, 10}, kNone},
    {IDC_DISABLE_U2SUSPHY, {324, 140, 110, 10}, kNone},
    {IDC_DOCK_DET_FLOW_CTRL, {212, 152, 110, 10}, kNone},
    {IDC_DOCK_DET_IP_RESET, {324, 152, 110, 10}, kNone},
    {IDC_UPS_USB_DISCONNECT, {212, 164, 110, 10}, kNone},
    {IDC_USB_ARCH_GPIO_EN, {324, 164, 110, 10}, kNone},
    {IDC_WU_EN, {212, 176, 110, 10}, kNone},
    {IDC_FACTORY_MODE_EN, {324, 176, 110, 10}, kNone},
    {IDC_LED_SEL_CFG, {304, 192, 90, 12}, {212, 194, 90, 8}},
    {IDC_NWAY_LINK_CAPA, {304, 206, 24, 12}, {212, 208, 90, 8}},
    {IDC_TXPOLSWAP, {412, 206, 22, 12}, kNone},
    {IDC_EXT_PATCH, {304, 220, 60, 12}, kNone},
    {IDC_USB_ARCH_MODE, {304, 234, 24, 12}, kNone},
    {IDC_EEPROM_TYPE, {412, 234, 22, 12}, kNone},
    {IDC_NCM_OPT_FEATURE_EN, {304, 248, 24, 12}, kNone},
    // SW_FEATURE
    {IDC_MAC_CLONE, {12, 235, 60, 10}, kNone},
    {IDC_DOCKING, {76, 235, 55, 10}, kNone},
    {IDC_SELF_POWER, {134, 235, 64, 10}, kNone},
    {IDC_SW_RESET, {445, 256, 60, 10}, kNone},
    // Flash Settings
    {IDC_ISO_LABEL, {448, 34, 100, 10}, kNone},
    {IDC_ISO_PATH, {448, 45, 104, 12}, kNone},
    {IDC_BROWSE_ISO, {555, 44, 43, 14}, kNone},
    {IDC_BIN_LABEL, {448, 60, 100, 10}, kNone},
    {IDC_BIN_PATH, {448, 71, 104, 12}, kNone},
    {IDC_BROWSE_BIN, {555, 70, 43, 14}, kNone},
    {IDC_FLASH_SIZE_LABEL, {448, 88, 44, 10}, kNone},
    {IDC_FLASH_SIZE, {494, 86, 50, 12}, kNone},
    {IDC_FLASH_SIZE_UNIT, {548, 88, 20, 10}, kNone},
    // DASH characteristics
    {IDC_USERNAME_LABEL, {448, 121, 48, 10}, kNone},
    {IDC_USERNAME, {498, 120, 98, 12}, kNone},
    {IDC_PASSWORD_LABEL, {448, 135, 48, 10}, kNone},
    {IDC_PASSWORD, {498, 134, 98, 12}, kNone},
    {IDC_SARP_ADDR_LABEL, {448, 149, 48, 10}, kNone},
    {IDC_SARP_ADDR, {498, 148, 24, 12}, kNone},
    // RESULT
    {IDC_PASS_BITMAP, {413, 282, 187, 18}, kNone},
    {IDC_FAIL_BITMAP, {413, 282, 187, 18}, kNone},
    {IDC_RESULT_CODE, {413, 302, 187, 69}, kNone},
    // EXECUTE LOG, the progress bar below it, the command line and the buttons.
    {IDC_EXECUTE_LOG, {12, 282, 388, 104}, kNone},
    {IDC_PROGRESS, {7, 393, 398, 10}, kNone},
    {IDC_COMMAND, {7, 414, 190, 14}, kNone},
    {IDC_ENTER, {200, 414, 44, 14}, kNone},
    {IDC_PROGRAM, {300, 412, 56, 18}, kNone},
    {IDC_COMPARE, {360, 412, 56, 18}, kNone},
    {IDC_DUMP, {420, 412, 56, 18}, kNone},
    {IDC_SAVE_CFG, {480, 412, 56, 18}, kNone},
    {IDC_EXIT, {548, 412, 56, 18}, kNone},
    {IDC_AUTOPG, {480, 178, 40, 12}, kNone},
}};

// Moving a frame does not move what is inside it, because the controls carry dialog coordinates
// too; shift their rows by the same amount. The columns leave gaps of 4: the first ends at 7 + 196
// = 203, the second runs from 207 to 439, and the third from 443 to 604. The array size is written
// out, so a new frame needs it raised, and a removed one needs it lowered or a blank entry stays
// at the end.
constexpr std::array<GroupPlacement, 10> kGroups{{
    {"MAC ADDRESS", {7, 22, 196, 72}},
    {"Information", {7, 97, 196, 44}},
    {"ID", {7, 144, 196, 30}},
    {"SerialNumber", {7, 177, 196, 42}},
    {"Characteristics", {207, 22, 232, 242}},
    {"SW_FEATURE", {7, 222, 196, 28}},
    {"Flash Settings", {443, 22, 161, 82}},
    {"DASH characteristics", {443, 108, 161, 58}},
    {"RESULT", {409, 270, 195, 133}},
    {"EXECUTE LOG", {7, 270, 398, 120}},
}};

// These captions have their own rows, so moving an edit in kPlacements means moving its label here
// as well. TXPOLSWAP starts at 340 and is 70 wide, ending at 410, two units before its edit at
// 412. The trailing space in "USB_ARCH_MODE " is part of the text, and a comparison has to include
// it. The last entry has id 0, so ids alone do not identify every label by a control number.
constexpr std::array<LabelPlacement, 6> kFreeLabels{{
    {1079, "TXPOLSWAP", {340, 208, 70, 8}, false},
    {1070, "EXT_PATCH", {212, 222, 90, 8}, false},
    {1077, "USB_ARCH_MODE ", {212, 236, 90, 8}, false},
    {1092, "NCM_OPT_FEATURE_EN", {212, 250, 90, 8}, false},
    {1090, "EEPROM_TYPE", {340, 236, 70, 8}, false},
    {0, "Auto PG:", {448, 180, 30, 8}, true},
}};

}  // namespace

// The view points into a constant array that lives as long as the program, so callers may keep it.
// Rows come in table order. The PASS and FAIL bitmaps have the same rectangle, so showing both at
// once would lay one over the other.
std::span<const Placement> Placements() { return kPlacements; }
// Gives the frames only; no entry names the controls it encloses, and that relation has to be read
// from the rectangles.
std::span<const GroupPlacement> Groups() { return kGroups; }
// Captions stored beside their control in Placements() are not repeated here, so drawing all the
// captions takes both tables.
std::span<const LabelPlacement> FreeLabels() { return kFreeLabels; }

// Returns a pointer into the table itself, not a copy, so it stays valid and must not be freed.
// Frames and free labels are not searched.
const Placement* FindPlacement(int id) {
  // A linear scan is enough for 80 rows and lets them stay grouped by screen area instead of
  // sorted by id. If an id were listed twice, the first row would win.
  for (const Placement& p : kPlacements)
    if (p.id == id) return &p;
  // An id without a row gives null, which the caller has to check before reading the rectangles.
  return nullptr;
}

}  // namespace otpui::window
