/*
 * Holds the fixed keyword list of the eFuse items and uses it both to answer lookups by slot
 * number and to label the CFG and NIC copies of the table.
 */
#include "otpwriter/efuse/item_table.h"

#include <array>

#include "otpwriter/core/item_slot.h"

namespace otp {
namespace {

// Position is the slot number, so the order must match EfuseSlot: "SN" is entry 24, as kEfSn is.
// The empty entry 15 keeps the later keywords in place.
constexpr std::array<const char*, kEfuseItemSlots> kKeywords = {
    "EXT_PATCH",        "NODEID",              "STARTID",         "ENDID",
    "VID",              "PID",                 "NIC_DEV_ID_PRODUCT", "CLR_NIC_DEV_PID",
    "LPM_BESL_EN",      "EEPROM_EN",           "LED_SEL_CFG",     "NO_REMOTE_WAKEUP",
    "BOS_DESC_SUPERSPEED", "MANUFACTURE",      "PRODUCT",         "",
    "LAN_DIS",          "LAN_DIS_EEP_TYPE",    "LINK_OK",         "SPI_FLASH_EN",
    "LAN_WAKE_EN",      "SPI_FLASH_LAN_WAKE_EN", "DOCKING",       "SN_STRING_INDEX",
    "SN",               "ECM_FLOW_CTRL",       "GPHY_FLOW_CTRL",  "BCD_DEVICE",
    "SW_FEATURE",       "GPHY_GBCR",           "LINK_CAPA",       "SELF_POWER",
    "LPM_EN",           "BCD_TO_SN_NUM",       "MAC_CLONE",       "AUX_MAC_CLONE",
    "CTAPSHORT",        "APPLE_LIGHTNING",     "MAC_AS_SN",       "DISABLE_U2SUSPHY",
    "MDISWAP",          "TXPOLSWAP",           "DOCK_DET_FLOW_CTRL", "DOCK_DET_IP_RESET",
    "UPS_USB_DISCONNECT", "USB_ARCH_GPIO_EN",  "USB_ARCH_MODE",   "USB_FEATURE_OPTION",
    "SECUREBOOT",       "SECUREBOOT_1",        "EEPROM_TYPE",     "EEPROM_CONFIG",
    "KEY",              "NCM_OPT_FEATURE_EN",  "WU_EN",           "FACTORY_MODE_EN",
    "VERSION_INFO",
};
// A larger slot count would still compile without this, leaving null pointers at the end of the
// array.
static_assert(kEfuseItemSlots == 57);

}  // namespace

// Slot 56 gives "VERSION_INFO", 57 and above give "", so the result is never null.
const char* EfuseItemKeyword(std::uint32_t slot) { return slot < kKeywords.size() ? kKeywords[slot] : ""; }

void InitEfuseItemTable(QmIoRequest* io) {
  for (std::uint32_t i = 0; i < kEfuseItemSlots; ++i) {
    SetItemSlotName(io->EfuseCfgTable[i], kKeywords[i]);
    SetItemSlotName(io->EfuseNicTable[i], kKeywords[i]);
  }
}

}  // namespace otp
