// The eFuse item table: 57 item slots, one per CFG keyword, kept as the CFG
// copy (what the CFG file asks for) and the NIC copy (what the fuse holds).
// Slot i means the same item in both copies; slot 15 has no keyword and is
// never matched by one. The data layouts of the items (what both copies hold
// and what becomes the OTP records):
//
//   EXT_PATCH            the patch mask, u32 low byte first (4)
//   NODEID               six bytes in the order typed (6); STARTID, ENDID store nothing
//   VID, PID, BCD_DEVICE u16 low byte first (2); on chips with the indirect
//                        write (HwSuppVidPidMailbox) one mailbox entry (8):
//                        VID target 0xC050 enables 0x3, PID 0xC050 enables 0xC,
//                        BCD_DEVICE 0xC054 enables 0x3; value = the u16
//   NIC_DEV_ID_PRODUCT   the PID, u16 low byte first (2)
//   CLR_NIC_DEV_PID      NIC copy only: the chip's PID-patch register value (2)
//   LED_SEL_CFG          2 bytes (LED form 1) or 8 bytes (form 2 and above)
//   NO_REMOTE_WAKEUP     one byte by chip code (1/0, 9/0, 9/8 or 0x89/0x88)
//   MANUFACTURE, PRODUCT string descriptor: form 1 "len 03 c 00 c 00 ...",
//                        form 2 and above "FF len 03 c c ..." (len = 2n + 2)
//   slot 15              the GPIO patch 00 00 00 00 00 D8 84 00 (8)
//   LAN_DIS_EEP_TYPE     bit 1 set (1)
//   SPI_FLASH_LAN_WAKE_EN bit 3 SPI flash enable, bit 1 LAN wake enable (1)
//   SN_STRING_INDEX      the index OR 0x80 (1); value = the index
//   SN                   format 1 the six digits each with 0x00 (12); 2 FF 0E 03
//                        + digits (9); 3 FF 14 03 + 3 bcdDevice characters +
//                        digits (12); 4 and above FF 16 03 + 4 + digits (13)
//   GPHY_FLOW_CTRL       PHY advertisement u16 low first: 0x0DE1 / 0x01E1
//   GPHY_GBCR            u16 low first (2)
//   CTAPSHORT            u16 low first: 0x0840 / 0x0800
//   MAC_AS_SN            EF BE or EF FE
//   DOCK_DET_FLOW_CTRL   0x80 / 0x00; DOCK_DET_IP_RESET 1 / 0; value = the flag
//   UPS_USB_DISCONNECT 0x10, USB_ARCH_GPIO_EN 0x20, USB_ARCH_MODE 0x00/0x80/0x40
//   USB_FEATURE_OPTION   the OR of those three
//   SECUREBOOT           0x73 or 0x00; value = the byte; SECUREBOOT_1 38 11 02 80
//   EEPROM_TYPE          0x00 / 0x02 / 0x01 for 0 / 1 / 2; EEPROM_CONFIG 0x50
//   KEY                  slot, CRC-32 (4), length, characters (n + 6; padded on
//                        dword-only chips); the NIC copy holds the used key count
//   VERSION_INFO         16 02 05 04
//   other flags          one byte 0 / 1
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

enum EfuseSlot : std::uint8_t {
  kEfExtPatch = 0,
  kEfNodeId = 1,
  kEfStartId = 2,
  kEfEndId = 3,
  kEfVid = 4,
  kEfPid = 5,
  kEfNicDevIdProduct = 6,
  kEfClrNicDevPid = 7,
  kEfLpmBeslEn = 8,
  kEfEepromEn = 9,
  kEfLedSelCfg = 10,
  kEfNoRemoteWakeup = 11,
  kEfBosDescSuperspeed = 12,
  kEfManufacture = 13,
  kEfProduct = 14,
  kEfGpioPatch = 15,
  kEfLanDis = 16,
  kEfLanDisEepType = 17,
  kEfLinkOk = 18,
  kEfSpiFlashEn = 19,
  kEfLanWakeEn = 20,
  kEfSpiFlashLanWakeEn = 21,
  kEfDocking = 22,
  kEfSnStringIndex = 23,
  kEfSn = 24,
  kEfEcmFlowCtrl = 25,
  kEfGphyFlowCtrl = 26,
  kEfBcdDevice = 27,
  kEfSwFeature = 28,
  kEfGphyGbcr = 29,
  kEfLinkCapa = 30,
  kEfSelfPower = 31,
  kEfLpmEn = 32,
  kEfBcdToSnNum = 33,
  kEfMacClone = 34,
  kEfAuxMacClone = 35,
  kEfCtapShort = 36,
  kEfAppleLightning = 37,
  kEfMacAsSn = 38,
  kEfDisableU2SusPhy = 39,
  kEfMdiSwap = 40,
  kEfTxPolSwap = 41,
  kEfDockDetFlowCtrl = 42,
  kEfDockDetIpReset = 43,
  kEfUpsUsbDisconnect = 44,
  kEfUsbArchGpioEn = 45,
  kEfUsbArchMode = 46,
  kEfUsbFeatureOption = 47,
  kEfSecureBoot = 48,
  kEfSecureBoot1 = 49,
  kEfEepromType = 50,
  kEfEepromConfig = 51,
  kEfKey = 52,
  kEfNcmOptFeatureEn = 53,
  kEfWuEn = 54,
  kEfFactoryModeEn = 55,
  kEfVersionInfo = 56,
};

// The keyword of a slot ("" for slot 15 and for numbers outside the table).
const char* EfuseItemKeyword(std::uint32_t slot);

// Clears both copies completely and writes each slot's keyword and name
// length into both.
void InitEfuseItemTable(QmIoRequest* io);

}  // namespace otp
