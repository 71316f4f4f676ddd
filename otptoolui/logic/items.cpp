/*
 * Ties each configuration keyword to the dialog control that shows it, in one constant table.
 * Callers either walk the whole table in display order or look up a single keyword, and both ways
 * hand out views of the same static entries, so nothing is copied or freed.
 */
#include "otptoolui/logic/items.h"

#include "otptoolui/logic/controls.h"

namespace otpui {

namespace {
// Row order is the display order, and text rows must stay ahead of flag rows. Keywords need not
// match the control names: MANUFACTURE goes with IDC_MANUFACTURER, ECM_FLOW_CTRL with
// IDC_ECM_FLOW_CONTROL.
constexpr ItemControl kItems[] = {
    {"NODEID", IDC_MAC_CURRENT, false},
    {"STARTID", IDC_MAC_MINIMUM, false},
    {"ENDID", IDC_MAC_MAXIMUM, false},
    {"VID", IDC_VID, false},
    {"PID", IDC_PID, false},
    {"BCD_DEVICE", IDC_BCD_DEVICE, false},
    {"MANUFACTURE", IDC_MANUFACTURER, false},
    {"PRODUCT", IDC_PRODUCT, false},
    {"LED_SEL_CFG", IDC_LED_SEL_CFG, false},
    {"LINK_CAPA", IDC_NWAY_LINK_CAPA, false},
    {"SN", IDC_SN, false},
    {"TXPOLSWAP", IDC_TXPOLSWAP, false},
    {"EXT_PATCH", IDC_EXT_PATCH, false},
    {"USB_ARCH_MODE", IDC_USB_ARCH_MODE, false},
    {"EEPROM_TYPE", IDC_EEPROM_TYPE, false},
    {"NCM_OPT_FEATURE_EN", IDC_NCM_OPT_FEATURE_EN, false},
    {"LPM_BESL_EN", IDC_LPM_BESL_EN, true},
    {"LPM_EN", IDC_LPM_EN, true},
    {"SPI_FLASH_EN", IDC_SPI_FLASH_EN, true},
    {"EEPROM_EN", IDC_EEPROM_EN, true},
    {"NO_REMOTE_WAKEUP", IDC_NO_REMOTE_WAKEUP, true},
    {"BOS_DESC_SUPERSPEED", IDC_BOS_DESC_SUPERSPEED, true},
    {"DOCKING", IDC_DOCKING, true},
    {"SELF_POWER", IDC_SELF_POWER, true},
    {"MAC_CLONE", IDC_MAC_CLONE, true},
    {"ECM_FLOW_CTRL", IDC_ECM_FLOW_CONTROL, true},
    {"LAN_DIS", IDC_LAN_DIS, true},
    {"LINK_OK", IDC_LINK_OK, true},
    {"LAN_WAKE_EN", IDC_LAN_WAKE_EN, true},
    {"CTAPSHORT", IDC_CTAPSHORT, true},
    {"APPLE_LIGHTNING", IDC_APPLE_LIGHTNING, true},
    {"GPHY_FLOW_CTRL", IDC_GPHY_FLOW_CONTROL, true},
    {"DISABLE_U2SUSPHY", IDC_DISABLE_U2SUSPHY, true},
    {"MDISWAP", IDC_MDISWAP, true},
    {"DOCK_DET_FLOW_CTRL", IDC_DOCK_DET_FLOW_CTRL, true},
    {"DOCK_DET_IP_RESET", IDC_DOCK_DET_IP_RESET, true},
    {"UPS_USB_DISCONNECT", IDC_UPS_USB_DISCONNECT, true},
    {"USB_ARCH_GPIO_EN", IDC_USB_ARCH_GPIO_EN, true},
    {"StrIndexUserPG", IDC_STR_INDEX_USER_PG, true},
    {"SECUREBOOT", IDC_SECUREBOOT, true},
    {"WU_EN", IDC_WU_EN, true},
    {"FACTORY_MODE_EN", IDC_FACTORY_MODE_EN, true},
};
}  // namespace

std::span<const ItemControl> ItemControls() { return kItems; }

// Compares exactly, including case: "StrIndexUserPG" is found, "STRINDEXUSERPG" gives nullptr, so
// callers must test the result. The loop variable has to be a reference, since the address
// returned must be that of the table entry and not of a local copy.
const ItemControl* FindItem(std::string_view item) {
  for (const ItemControl& i : kItems)
    if (i.item == item) return &i;
  return nullptr;
}

}  // namespace otpui
