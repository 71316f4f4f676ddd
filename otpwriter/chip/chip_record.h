// The current chip's records in the run record: what the chip can do (its
// capability fields), where its registers are (the register map), the default
// of every CFG item, and the names of the files the job reads and writes. They
// are set at the start of every adapter's job from the catalogue tables and
// are plain data, so the run record stays trivially copyable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace otp {

// USB register numbers of the current chip; 0 = the chip has none.
struct ChipRegisterMap {
  std::uint16_t Vid;
  std::uint16_t Pid;
  std::uint16_t PidPatch;
  std::uint16_t BcdDevice;
  std::uint16_t NicDevIdProduct;
  std::uint16_t Product;
  std::uint16_t Manufacture;
  std::uint16_t Sn;
  std::uint16_t SnStringIndex;
  std::uint16_t NoRemoteWakeup;
  std::uint16_t SwFeature;
  std::uint16_t VersionInfo;
  std::uint16_t DockDetFlowCtrl;
  std::uint16_t DockDetIpReset;
  std::uint16_t FlashBufferA;
  std::uint16_t FlashBufferB;
};

inline constexpr std::size_t kDefaultManufactureSize = 36;
inline constexpr std::size_t kDefaultProductSize = 62;
inline constexpr std::size_t kDefaultKeySize = 25;

// One default per CFG item, in item order.
struct DefaultCfgRecord {
  std::uint16_t Vid;
  std::uint16_t Pid;
  std::uint16_t BcdDevice;
  std::uint8_t LpmBeslEn;
  std::uint8_t SpiFlashEn;
  std::uint8_t EepromEn;
  std::uint16_t LedSelCfg;  // 2-byte form; its high byte is the first byte of the CFG line
  std::uint8_t NoRemoteWakeup;
  std::uint8_t BosDescSuperspeed;
  std::uint8_t Docking;
  std::uint8_t SnStringIndex;
  std::uint8_t EcmFlowCtrl;
  std::uint8_t GphyFlowCtrl;
  std::uint8_t LanDis;
  std::uint8_t LinkOk;
  std::uint8_t LinkCapa;
  std::uint8_t SelfPower;
  std::uint8_t LpmEn;
  std::uint8_t LanWakeEn;
  std::uint8_t MacClone;
  std::uint8_t AuxMacClone;
  std::uint8_t CtapShort;
  std::uint8_t AppleLightning;
  std::uint8_t LedSelCfg8[8];  // 8-byte form
  std::uint8_t DisableU2SusPhy;
  std::uint8_t MdiSwap;
  std::uint8_t TxPolSwap;
  std::uint8_t DockDetFlowCtrl;
  std::uint8_t DockDetIpReset;
  std::uint8_t UpsUsbDisconnect;
  std::uint8_t UsbArchGpioEn;
  std::uint8_t UsbArchMode;
  std::uint8_t SecureBoot;
  std::uint8_t EepromType;
  std::uint8_t NcmOptFeatureEn;
  std::uint8_t WuEn;
  std::uint8_t FactoryModeEn;
  std::uint16_t NicDevIdProduct;
  char Manufacture[kDefaultManufactureSize];
  char Product[kDefaultProductSize];
  char Key[kDefaultKeySize];
  std::uint32_t ExtPatch;
};

// The capability fields of the current chip that are not kept elsewhere (the
// fuse geometry, MaxRegSizeRW, GphyReadByBlock and the flash chunk sizes have
// their own places in the run record).
struct ChipCapabilities {
  std::uint32_t HwSuppZeroInvalidCmd;
  std::uint8_t HwSuppInvalidCmdPatch;
  std::uint8_t HwSuppEfusePatchVer;
  std::uint32_t HwSuppSkipPhyPatch;
  std::uint32_t HwSuppDD92Patch;
  std::uint32_t HwSuppDashFw;
  // EEPROM
  std::uint8_t HwSuppInternalEepromVer;
  std::uint16_t EepromSkipByte;
  std::uint16_t EepromNodeIdPos;
  std::uint8_t HwSuppEepromTypeDetect;
  std::uint32_t EepromPresent;  // the run record's only EEPROM-support flag (1 after the per-adapter reset)
  std::uint32_t HwSuppTwsiEeprom;
  // LAN configuration
  std::uint32_t HwSuppLanCfgMask;
  std::uint32_t HwSuppCmdLanCfgMask;
  std::uint8_t HwSuppLanCfgVer;
  // USB strings and serial number
  std::uint8_t HwSuppSnFormatVer;
  std::uint8_t HwSuppSnLen;
  std::uint32_t HwSuppSnIndex;
  std::uint8_t HwSuppStrDescVer;
  std::uint8_t HwSuppManufactureLen;
  std::uint8_t HwSuppProductLen;
  std::uint8_t HwSuppManufactureMaxLen;
  std::uint8_t HwSuppProductMaxLen;
  // CFG item support
  std::uint8_t HwSuppAppleLightning;
  std::uint32_t HwSuppAplitn;
  std::uint32_t HwSuppAppleLightningCfg;
  std::uint8_t HwSuppVidPidOnly;
  std::uint32_t HwSuppVidPidMailbox;
  std::uint32_t HwSuppLpmEnNic;
  std::uint32_t HwSuppAutoloadReset;
  std::uint8_t HwSuppSwFeatureVer;
  std::uint8_t HwSuppSpiLanWakeReg;
  std::uint32_t HwSuppDocking;
  std::uint32_t HwSuppMacClone;
  std::uint32_t HwSuppMacCloneForced;
  std::uint32_t HwSuppAuxMacClone;
  std::uint32_t HwSuppLpmEnCfg;
  std::uint32_t HwSuppDisableU2SusPhy;
  std::uint32_t HwSuppLanDisRecord;
  std::uint32_t HwSuppNoSpiFlashEn;
  std::uint32_t HwSuppNoGphyFlowCtrl;
  std::uint32_t HwSuppNoLinkCapa;
  std::uint32_t HwSuppNicDevIdProduct;
  std::uint32_t HwSuppClrNicDevPid;
  std::uint32_t HwSuppUsbArchMode;
  std::uint32_t HwSuppLedCfgVer;
  std::uint32_t HwSuppDockDetFlowCtrl;
  std::uint32_t HwSuppDockDetIpReset;
  // checks and device control
  std::uint32_t HwSuppFt2Pattern;
  std::uint8_t HwSuppFssCmd;
  std::uint8_t HwSuppFhsCmd;
  std::uint32_t HwSuppOemDriver;
  std::uint8_t HwSuppUsbIsramPatch;
  std::uint8_t HwSuppBsffVer;
  std::uint32_t HwSuppFlash;
  std::uint32_t HwSuppE84CBit4;
  std::uint32_t FlashEraseAllRegions;
  std::uint32_t DashLayout;  // the flash has the DASH layout (chip 0x4003)
  std::uint32_t IsoRefused;  // install-packet images are refused (chip 0x4003)
  // parse option of the chip-side parsers; cleared with HwSuppAutoloadReset
  std::uint32_t ChipSideParseOption;
};

// The names of the files an adapter's job may use; an empty name is one the
// job does not use. Kept as text in the record so that every worker's copy
// carries its own names.
inline constexpr std::size_t kChipFileNameSize = 24;
// The firmware name holds the longest name that the "/dashfw" check accepts
// (25 characters) and its terminator.
inline constexpr std::size_t kFirmwareNameSize = 26;
struct ChipFileNames {
  char CfgFile[kChipFileNameSize];
  char BakFile[kChipFileNameSize];
  char MapFile[kChipFileNameSize];
  char TxtFile[kChipFileNameSize];
  char BinFile[kChipFileNameSize];
  char NodeIdCfgFile[kChipFileNameSize];
  char NodeIdBakFile[kChipFileNameSize];
  char EfuseExtPatchFile[kChipFileNameSize];
  char EepromExtPatchFile[kChipFileNameSize];
  char16_t DashFwFile[kFirmwareNameSize];
};

}  // namespace otp
