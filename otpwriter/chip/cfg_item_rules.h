// The CFG line rules and derived items that the eFuse and the EEPROM CFG
// parsers share. Both item tables hold the same items in the same chip-side
// form; the EEPROM table lacks five of the eFuse's items and numbers the items
// from MAC_CLONE on one lower. The rules name an item by its eFuse slot
// (item_table.h), and a medium's CfgMedium maps that slot to its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "otpwriter/core/cfg_syntax.h"
#include "otpwriter/core/run_record.h"

namespace otp {

struct CfgMedium {
  QmIoRequest* io;
  ItemSlot* cfg;
  const ItemSlot* nic;
  // The medium's slot of an eFuse slot; kNoSlot for an item it lacks.
  std::uint8_t (*slotOf)(std::uint8_t efuseSlot);

  bool Has(std::uint8_t efuseSlot) const;
  ItemSlot& Cfg(std::uint8_t efuseSlot) const { return cfg[slotOf(efuseSlot)]; }
  const ItemSlot& Nic(std::uint8_t efuseSlot) const { return nic[slotOf(efuseSlot)]; }
};

CfgMedium EfuseCfgMedium(QmIoRequest* io);
CfgMedium EepromCfgMedium(QmIoRequest* io);

// ---- the files ---------------------------------------------------------------------

// Which file a parse is in: the lines' handlers read it.
struct CfgFilePass {
  const char* fileName = "";
  bool nodeIdFile = false;  // the NodeID file: only NODEID, STARTID and ENDID act
};
// With "/mgmtmac" the NodeID file `nodeIdName` (no VERSION_INFO needed), then
// the CFG file `cfgName`, each line to `line` with `context`; `pass` tells
// which file runs, `versionReport` how another version is reported. 0 or the
// first file's failure.
PG_Status ParseNodeIdAndCfgFiles(QmIoRequest* io, PgAdapter* adapter, const std::string& cfgName,
                                 const std::string& nodeIdName, PG_Status unknownKeyword, std::uint8_t versionSlot,
                                 const CfgVersionReport& versionReport, CfgFilePass& pass, CfgLineHandler line,
                                 void* context);

// ---- the lines (0: go on or passed over, kCfgValueError, or a code) ----------------

// The drop rule: a value equal to the chip's default is left out while the
// medium does not hold the item. True: the caller stores the item.
bool KeepUnlessDefault(const CfgMedium& m, std::uint8_t efuseSlot, bool equalsDefault);
// A flag item by its rule (fixed on / off data); false when the drop rule left
// it out or the item has no flag rule.
bool StoreCfgFlag(const CfgMedium& m, std::uint8_t efuseSlot, std::uint8_t flag);
// The line of a flag item; *known false when the slot has no flag rule.
int CfgFlagLine(const CfgMedium& m, std::uint8_t efuseSlot, const char* values, bool* known);
// NO_REMOTE_WAKEUP: the flag, stored as the register byte of chip `chip`.
int CfgNoRemoteWakeupLine(const CfgMedium& m, std::uint32_t chip, const char* values);
// VID, PID, BCD_DEVICE: two bytes high first; the indirect-write record on
// chips that write the IDs through the mailbox.
int CfgIdLine(const CfgMedium& m, PgAdapter* adapter, std::uint8_t efuseSlot, const char* values);
// LED_SEL_CFG in the chip's LED form.
int CfgLedLine(const CfgMedium& m, const char* values);
// SN_STRING_INDEX: 3, 6 or 7, stored with bit 7 set.
int CfgSnIndexLine(const CfgMedium& m, const char* values);
// LAN_DIS and LINK_OK feed only the LAN configuration bits; *seen is set
// unless "/lancfg" passes the line over.
int CfgLanBitLine(const CfgMedium& m, std::uint8_t efuseSlot, const char* values, bool* seen);

// One byte with a range and a data map: TXPOLSWAP, USB_ARCH_MODE, SECUREBOOT,
// EEPROM_TYPE, NCM_OPT_FEATURE_EN (the decoded value is the byte typed, but
// for TXPOLSWAP and NCM_OPT_FEATURE_EN).
int CfgMappedByteLine(const CfgMedium& m, std::uint8_t efuseSlot, const char* values);
// SN: the three digit pairs in the chip's SN form; "/macassn" passes the line
// over. With `keepMediumSn` an SN the medium holds stays unless "/wrsn".
int CfgSnLine(const CfgMedium& m, PgAdapter* adapter, const CfgFilePass& pass, bool keepMediumSn,
              const char* values);
// LINK_CAPA: 2 and 4 on every chip, 6 on GbE and 2.5G families, 7 on 2.5G
// chips other than 0x4103 (chip code `chip`).
int CfgLinkCapaLine(const CfgMedium& m, PgAdapter* adapter, std::uint32_t chip, const char* values);

// ---- after the last line ------------------------------------------------------------

// The bcdDevice that a model takes when the CFG gives none.
struct ModelBcd {
  std::uint32_t firstChip, lastChip;
  std::uint32_t firstModel, lastModel;
  std::uint16_t bcd;
};
// Unless "/nchkbcd": BCD_DEVICE absent from the CFG copy takes the first
// matching row's value for chip `chip` and the current model.
void DeriveModelBcd(const CfgMedium& m, std::uint32_t chip, std::span<const ModelBcd> rows);
// "/macassn" on chips 0x3003, 0x3004, 0x3101 and 0x3102: MAC_AS_SN set; false
// on other chips.
bool DeriveMacAsSn(const CfgMedium& m, std::uint32_t chip);
// SN forms 3 and above: the bcdDevice characters (of the CFG, else the
// medium's, else the default bcdDevice) written into the SN's data. The
// number of characters written, 0 without an SN of those forms.
int DeriveSnPrefix(const CfgMedium& m);

// A register read of a derived item. The chip's value replaces the file's: a
// failed read is noted and ends the parse.
bool ReadForDerivation(QmIoRequest* io, PgAdapter* adapter, std::uint8_t space, std::uint16_t reg,
                       std::uint8_t* out);
// "/nicmac": NODEID from the chip's address registers; 0 or PG_STATUS_REG_ACCESS.
PG_Status DeriveNodeIdFromChip(const CfgMedium& m, PgAdapter* adapter);
// SW_FEATURE from DOCKING, SELF_POWER, MAC_CLONE and AUX_MAC_CLONE by the
// chip's layout (from the chip's register on layout 3 and above), with the
// self-power requests of layouts 1 and 2. MAC_CLONE and DOCKING that the chip
// lacks are dropped, with their first data byte zeroed when `zeroDropped`.
// 0 or PG_STATUS_REG_ACCESS.
PG_Status DeriveSwFeature(const CfgMedium& m, PgAdapter* adapter, bool zeroDropped);
// GPHY_GBCR and GPHY_FLOW_CTRL from LINK_CAPA.
void DeriveLinkCapa(const CfgMedium& m, PgAdapter* adapter);
// USB_FEATURE_OPTION as the OR of its three parts.
void DeriveUsbFeatureOption(const CfgMedium& m);
// APPLE_LIGHTNING as the chip and "/aplitn" allow it.
void DeriveAppleLightning(const CfgMedium& m);
// SPI_FLASH_LAN_WAKE_EN from SPI_FLASH_EN and LAN_WAKE_EN on the chips whose
// register holds both (chip code `chip`).
void DeriveSpiLanWake(const CfgMedium& m, std::uint32_t chip);
// NIC_DEV_ID_PRODUCT from PID, VID and PID merged into one indirect-write
// record, LPM_EN dropped where the CFG may not set it.
void DeriveIdItems(const CfgMedium& m, PgAdapter* adapter);

}  // namespace otp
