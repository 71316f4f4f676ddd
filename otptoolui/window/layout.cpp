#include "otptoolui/window/layout.h"

#include <array>

#include "otptoolui/logic/controls.h"

namespace otpui::window {

namespace {

constexpr Rect kNone{0, 0, 0, 0};

// Edit and combo captions sit left of their control; the id labels of the
// characteristics edits are listed with FreeLabels instead.
constexpr std::array<Placement, 80> kPlacements{{
    {IDC_DEVICE_SELECT, {55, 6, 200, 120}, {7, 8, 46, 8}},
    {IDC_MODEL_SELECT, {308, 6, 90, 120}, {262, 8, 44, 8}},
    {IDC_PROGRAM_ITEM, {450, 6, 95, 120}, {404, 8, 44, 8}},
    {IDC_SEARCH, {552, 5, 52, 14}, kNone},
    {IDC_MAC_CURRENT, {55, 34, 80, 12}, {14, 36, 40, 8}},
    {IDC_MAC_MINIMUM, {55, 48, 80, 12}, {14, 50, 40, 8}},
    {IDC_MAC_MAXIMUM, {55, 62, 80, 12}, {14, 64, 40, 8}},
    {IDC_FIX_MAC, {14, 78, 80, 10}, kNone},
    {IDC_MGMT_MAC, {100, 78, 90, 10}, kNone},
    {IDC_MANUFACTURER, {55, 106, 145, 12}, {14, 108, 40, 8}},
    {IDC_PRODUCT, {55, 120, 145, 12}, {14, 122, 40, 8}},
    {IDC_VID, {40, 150, 24, 12}, {14, 152, 26, 8}},
    {IDC_PID, {98, 150, 24, 12}, {70, 152, 28, 8}},
    {IDC_BCD_DEVICE, {168, 150, 30, 12}, {128, 152, 38, 8}},
    {IDC_SN, {40, 178, 100, 12}, {14, 180, 24, 8}},
    {IDC_STR_INDEX_USER_PG, {14, 194, 70, 10}, kNone},
    {IDC_INCREMENT, {90, 194, 55, 10}, kNone},
    {IDC_FORCE, {150, 194, 45, 10}, kNone},
    {IDC_WARNING_TEXT, {218, 34, 188, 18}, kNone},
    {IDC_SPI_FLASH_EN, {218, 56, 94, 10}, kNone},
    {IDC_EEPROM_EN, {314, 56, 94, 10}, kNone},
    {IDC_CTAPSHORT, {218, 68, 94, 10}, kNone},
    {IDC_LAN_WAKE_EN, {314, 68, 94, 10}, kNone},
    {IDC_LAN_DIS, {218, 80, 94, 10}, kNone},
    {IDC_LINK_OK, {314, 80, 94, 10}, kNone},
    {IDC_LPM_EN, {218, 92, 94, 10}, kNone},
    {IDC_LPM_BESL_EN, {314, 92, 94, 10}, kNone},
    {IDC_MDISWAP, {218, 104, 94, 10}, kNone},
    {IDC_SECUREBOOT, {314, 104, 94, 10}, kNone},
    {IDC_GPHY_FLOW_CONTROL, {218, 116, 94, 10}, kNone},
    {IDC_BOS_DESC_SUPERSPEED, {314, 116, 94, 10}, kNone},
    {IDC_ECM_FLOW_CONTROL, {218, 128, 94, 10}, kNone},
    {IDC_APPLE_LIGHTNING, {314, 128, 94, 10}, kNone},
    {IDC_NO_REMOTE_WAKEUP, {218, 140, 94, 10}, kNone},
    {IDC_DISABLE_U2SUSPHY, {314, 140, 94, 10}, kNone},
    {IDC_DOCK_DET_FLOW_CTRL, {218, 152, 94, 10}, kNone},
    {IDC_DOCK_DET_IP_RESET, {314, 152, 94, 10}, kNone},
    {IDC_UPS_USB_DISCONNECT, {218, 164, 94, 10}, kNone},
    {IDC_USB_ARCH_GPIO_EN, {314, 164, 94, 10}, kNone},
    {IDC_WU_EN, {218, 176, 94, 10}, kNone},
    {IDC_FACTORY_MODE_EN, {314, 176, 94, 10}, kNone},
    {IDC_LED_SEL_CFG, {290, 192, 80, 12}, {218, 194, 70, 8}},
    {IDC_NWAY_LINK_CAPA, {290, 206, 24, 12}, {218, 208, 70, 8}},
    {IDC_TXPOLSWAP, {382, 206, 24, 12}, kNone},
    {IDC_EXT_PATCH, {290, 220, 50, 12}, kNone},
    {IDC_USB_ARCH_MODE, {382, 220, 24, 12}, kNone},
    {IDC_NCM_OPT_FEATURE_EN, {290, 234, 24, 12}, kNone},
    {IDC_EEPROM_TYPE, {382, 234, 24, 12}, kNone},
    {IDC_MAC_CLONE, {14, 224, 60, 10}, kNone},
    {IDC_DOCKING, {78, 224, 55, 10}, kNone},
    {IDC_SELF_POWER, {136, 224, 62, 10}, kNone},
    {IDC_SW_RESET, {14, 244, 60, 10}, kNone},
    {IDC_ISO_LABEL, {420, 34, 60, 8}, kNone},
    {IDC_ISO_PATH, {420, 44, 130, 12}, kNone},
    {IDC_BROWSE_ISO, {554, 43, 46, 14}, kNone},
    {IDC_BIN_LABEL, {420, 60, 60, 8}, kNone},
    {IDC_BIN_PATH, {420, 70, 130, 12}, kNone},
    {IDC_BROWSE_BIN, {554, 69, 46, 14}, kNone},
    {IDC_FLASH_SIZE_LABEL, {420, 88, 40, 8}, kNone},
    {IDC_FLASH_SIZE, {462, 86, 50, 12}, kNone},
    {IDC_FLASH_SIZE_UNIT, {516, 88, 20, 8}, kNone},
    {IDC_USERNAME_LABEL, {420, 120, 50, 8}, kNone},
    {IDC_USERNAME, {476, 118, 120, 12}, kNone},
    {IDC_PASSWORD_LABEL, {420, 134, 50, 8}, kNone},
    {IDC_PASSWORD, {476, 132, 120, 12}, kNone},
    {IDC_SARP_ADDR_LABEL, {420, 148, 50, 8}, kNone},
    {IDC_SARP_ADDR, {476, 146, 24, 12}, kNone},
    {IDC_PASS_BITMAP, {420, 178, 187, 18}, kNone},
    {IDC_FAIL_BITMAP, {420, 178, 187, 18}, kNone},
    {IDC_RESULT_CODE, {420, 198, 187, 69}, kNone},
    {IDC_EXECUTE_LOG, {14, 288, 584, 96}, kNone},
    {IDC_PROGRESS, {14, 388, 584, 10}, kNone},
    {IDC_COMMAND, {7, 414, 190, 14}, kNone},
    {IDC_ENTER, {200, 414, 44, 14}, kNone},
    {IDC_PROGRAM, {300, 412, 56, 18}, kNone},
    {IDC_COMPARE, {360, 412, 56, 18}, kNone},
    {IDC_DUMP, {420, 412, 56, 18}, kNone},
    {IDC_SAVE_CFG, {480, 412, 56, 18}, kNone},
    {IDC_EXIT, {548, 412, 56, 18}, kNone},
    {IDC_AUTOPG, {270, 244, 40, 12}, kNone},
}};

constexpr std::array<GroupPlacement, 10> kGroups{{
    {"MAC ADDRESS", {7, 22, 200, 70}},
    {"Information", {7, 94, 200, 44}},
    {"ID", {7, 140, 200, 28}},
    {"SerialNumber", {7, 170, 200, 38}},
    {"Characteristics", {212, 22, 200, 232}},
    {"SW_FEATURE", {7, 212, 200, 28}},
    {"Flash Settings", {416, 22, 188, 82}},
    {"DASH characteristics", {416, 108, 188, 56}},
    {"RESULT", {416, 166, 195, 104}},
    {"EXECUTE LOG", {7, 276, 598, 126}},
}};

constexpr std::array<LabelPlacement, 6> kFreeLabels{{
    {1079, "TXPOLSWAP", {330, 208, 50, 8}, false},
    {1070, "EXT_PATCH", {218, 222, 70, 8}, false},
    {1077, "USB_ARCH_MODE ", {330, 222, 50, 8}, false},
    {1092, "NCM_OPT_FEATURE_EN", {218, 236, 70, 8}, false},
    {1090, "EEPROM_TYPE", {330, 236, 50, 8}, false},
    {0, "Auto PG:", {218, 246, 40, 8}, true},
}};

}  // namespace

std::span<const Placement> Placements() { return kPlacements; }
std::span<const GroupPlacement> Groups() { return kGroups; }
std::span<const LabelPlacement> FreeLabels() { return kFreeLabels; }

const Placement* FindPlacement(int id) {
  for (const Placement& p : kPlacements)
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace otpui::window
