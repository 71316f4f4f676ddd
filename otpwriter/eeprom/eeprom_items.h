// The EEPROM item table: 56 item slots, one per CFG keyword, kept as the CFG
// copy (what the CFG file or the eFuse asks for) and the NIC copy (what the
// EEPROM holds). Slots 9, 49, 50 and 51 have no keyword; 49 and 50 hold the
// EEPROM's interface-select and configuration records in the NIC copy. The
// item data are those of the eFuse table (item_table.h) in the same chip-side
// form, so the two NIC copies compare byte by byte; from MAC_CLONE on an
// eFuse slot is the EEPROM slot plus one (the eFuse has BCD_TO_SN_NUM at 33).
//
// The operations on the table: the CFG parser and the copy from the eFuse
// (eeprom_cfg.cpp), the chip-side parser, content check and display
// (eeprom_nic.cpp), and the item writers (eeprom_item_writers.cpp).
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

enum EepromSlot : std::uint8_t {
  kEeExtPatch = 0,
  kEeNodeId = 1,
  kEeStartId = 2,
  kEeEndId = 3,
  kEeVid = 4,
  kEePid = 5,
  kEeNicDevIdProduct = 6,
  kEeClrNicDevPid = 7,
  kEeLpmBeslEn = 8,
  kEeLedSelCfg = 10,
  kEeNoRemoteWakeup = 11,
  kEeBosDescSuperspeed = 12,
  kEeManufacture = 13,
  kEeProduct = 14,
  kEeGpioPatch = 15,
  kEeLanDis = 16,
  kEeLanDisEepType = 17,
  kEeLinkOk = 18,
  kEeSpiFlashEn = 19,
  kEeLanWakeEn = 20,
  kEeSpiFlashLanWakeEn = 21,
  kEeDocking = 22,
  kEeSnStringIndex = 23,
  kEeSn = 24,
  kEeEcmFlowCtrl = 25,
  kEeGphyFlowCtrl = 26,
  kEeBcdDevice = 27,
  kEeSwFeature = 28,
  kEeGphyGbcr = 29,
  kEeLinkCapa = 30,
  kEeSelfPower = 31,
  kEeLpmEn = 32,
  kEeMacClone = 33,
  kEeAuxMacClone = 34,
  kEeCtapShort = 35,
  kEeAppleLightning = 36,
  kEeMacAsSn = 37,
  kEeDisableU2SusPhy = 38,
  kEeMdiSwap = 39,
  kEeTxPolSwap = 40,
  kEeDockDetFlowCtrl = 41,
  kEeDockDetIpReset = 42,
  kEeUpsUsbDisconnect = 43,
  kEeUsbArchGpioEn = 44,
  kEeUsbArchMode = 45,
  kEeUsbFeatureOption = 46,
  kEeSecureBoot = 47,
  kEeSecureBoot1 = 48,
  kEeInterfaceType = 49,  // no keyword: PLA 0xDC2A in the NIC copy
  kEeConfig = 50,         // no keyword: PLA 0xDC90 in the NIC copy
  kEeNcmOptFeatureEn = 52,
  kEeWuEn = 53,
  kEeFactoryModeEn = 54,
  kEeVersionInfo = 55,
};

// The keyword of a slot ("" for the four without one).
const char* EepromItemKeyword(std::uint32_t slot);
// The eFuse slot of the same item.
std::uint8_t EepromToEfuseSlot(std::uint8_t slot);

// Zero-fills both copies and writes the 52 keywords.
void InitEepromItemTable(QmIoRequest* io);

// The CFG copy from the NodeID file ("/mgmtmac") and the CFG file, checked
// and completed with the derived items: 0, 2, 3, 6, 8, 14, 15, 17, 97.
// Needs the NIC copy parsed and, with "/manchg", open EEPROM access.
PG_Status SetEepromTableFromCfg(QmIoRequest* io, PgAdapter* adapter);
// The CFG copy from the eFuse NIC copy ("/eepfref"): 0, 184, or the LAN
// configuration check's code.
PG_Status SetEepromTableFromEFuse(QmIoRequest* io, PgAdapter* adapter);

}  // namespace otp
