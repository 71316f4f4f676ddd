// The run record: the one record of an Otpwriter run that every operation takes
// first. It is allocated zero-filled once by the entry point; a parallel run gives
// each worker a byte copy, so it holds no owning pointers and must stay trivially
// copyable. The pointers it does hold point at constant texts of the program or
// at the shared log stream, which the entry point owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "otpwriter/core/pg_status.h"
#include "otpwriter/chip/chip_record.h"
#include "otpwriter/chip/fuse_geometry.h"
#include "otpwriter/flash/flash_record.h"
#include "platform/host.h"

namespace otp {

inline constexpr std::size_t kMaxAdapters = 16;
inline constexpr std::size_t kMaxPath = 260;

// The adapter records of Linkprobe are exchanged whole with the driver; here they
// are kept as their raw bytes (the first field is the device handle).
inline constexpr std::size_t kAdapterInfoSize = 1024;
inline constexpr std::size_t kAdapterInfoV2Size = 1632;
struct AdapterInfoBytes {
  alignas(8) std::uint8_t bytes[kAdapterInfoSize];
};
struct AdapterInfoV2Bytes {
  alignas(8) std::uint8_t bytes[kAdapterInfoV2Size];
};
static_assert(sizeof(AdapterInfoBytes) == kAdapterInfoSize);
static_assert(sizeof(AdapterInfoV2Bytes) == kAdapterInfoV2Size);

// Breakpoint registers saved around the instruction-SRAM patching.
struct BreakpointBackupBlock {
  std::uint16_t PlaBpEn;
  std::uint16_t PlaBp[16];
  std::uint16_t PlaBpBa;
  std::uint8_t PlaCfd6;
  std::uint8_t PlaCd54;
  std::uint16_t UsbBpEn;
  std::uint16_t UsbBp[16];
  std::uint16_t UsbBpBa;
  std::uint8_t UsbCfd7;
  std::uint8_t Complete;  // every register above was read: the block may be written back
};

// One adapter, index = its number after ordering.
struct PgAdapter {
  std::uint32_t NicNumber;  // printed as "#%d" in every trace
  AdapterInfoBytes AdapterInfo;
  AdapterInfoV2Bytes AdapterInfoV2;
  // identity, written by chip identification
  std::uint32_t USBNicChipType;
  std::uint32_t ChipName;
  std::uint16_t TmpTCR;
  std::uint16_t ICVerID;
  std::uint32_t ChipFamily;
  std::uint32_t ChipOptionBits;
  std::uint32_t PCRID;
  std::uint8_t ChipPackagingVer;
  std::uint16_t BcdDevID;
  std::uint32_t NewerChipRev;
  std::uint32_t UnknownChipSubRev;
  std::uint8_t ChipSnText[12];
  std::uint8_t ChipSnTextSpare[12];  // cleared together with ChipSnText
  std::uint8_t SnStringIndex;
  std::uint8_t UsbFeatureOptFlag;
  std::uint8_t EfuseWrCnt;
  std::uint8_t AccessRetryCount;
  std::uint8_t IcSubVer;
  BreakpointBackupBlock BreakpointBackup;
  std::uint32_t DiagOn;
  std::uint32_t HandleOpen;
  // 0, or the failure code of an identification that did not finish: the
  // adapter keeps its place in the list, closed, and a job on it ends with
  // this code without a request.
  std::uint32_t IdentifyStatus;
  // The USB register ChipSnText was read from, 0: the chip has no serial text.
  std::uint16_t ChipSnRegister;
};
static_assert(offsetof(PgAdapter, AdapterInfo) == 8);
static_assert(offsetof(PgAdapter, AdapterInfoV2) == 8 + kAdapterInfoSize);

// ---- shared record formats whose space the run record reserves ---------------

// One configuration item of a medium's item table. Packed to 2-byte units so
// that a table of slots has the slot size of the layout, 2,622 bytes.
#pragma pack(push, 2)
struct ItemSlot {
  char Name[32];
  std::uint32_t NameLength;
  std::uint32_t FlashSector;
  std::uint32_t FlashOffset;
  std::uint32_t Present;
  std::uint32_t Changed;
  std::uint16_t DataLength;
  std::uint16_t ValueLength;
  std::uint8_t Value[4];
  std::uint32_t ByteKnown[512];
  std::uint8_t Data[514];
};
#pragma pack(pop)
static_assert(sizeof(ItemSlot) == 2622);
static_assert(offsetof(ItemSlot, ByteKnown) == 60);
static_assert(offsetof(ItemSlot, Data) == 2108);

// One external patch of a medium. The patch image is contiguous because its
// CRC runs over it: ICInfo (48 bytes), patch number (u32, little-endian), data
// (512 bytes, 0xFF beyond the data length) and the 4-byte trailer, which stands
// directly after the last data byte.
inline constexpr std::size_t kPatchImageSize = 48 + 4 + 512 + 4;
struct ExtPatchSlot {
  std::uint32_t PatchNumber;
  std::uint32_t FileCrc;
  std::uint16_t DataLength;
  std::uint32_t CmdAddressTag;
  std::uint32_t CmdTypeTag;
  std::uint16_t CmdLengthTag;
  std::uint32_t Applies;
  std::uint32_t Write;
  std::uint32_t Clear;
  std::uint32_t IcInfoGiven;
  std::uint8_t PatSpFlag;
  std::uint8_t Image[kPatchImageSize];
};
static_assert(offsetof(ExtPatchSlot, Image) == 41);
static_assert(sizeof(ExtPatchSlot) == 612);

inline constexpr std::size_t kEfuseItemSlots = 57;
inline constexpr std::size_t kEepromItemSlots = 56;
inline constexpr std::size_t kFlashItemSlots = 16;
inline constexpr std::size_t kEfusePatchSlots = 73;
inline constexpr std::size_t kEepromPatchSlots = 9;
inline constexpr std::size_t kExtPatchSlots = 32;
inline constexpr std::size_t kEfuseImageSize = 2048;
inline constexpr std::size_t kEepromImageSize = 512;
inline constexpr std::size_t kDriverReportSize = 304;
inline constexpr std::size_t kRegDataSize = 4096;
inline constexpr std::size_t kPlaUsbWriteMax = 32;
inline constexpr std::size_t kProductTextMax = 31;

// A driver service name of the adapters; an empty name marks a free entry.
struct DrvServiceEntry {
  char16_t ServiceName[32];
};

// Entry of the UI configuration file's keyword table.
struct UiKeyword {
  char Keyword[32];
  std::uint32_t Length;
};

// PgTarget bits.
inline constexpr std::uint32_t kTargetEeprom = 1;
inline constexpr std::uint32_t kTargetEfuse = 2;
inline constexpr std::uint32_t kTargetFlash = 4;

// FlashImageFlags bits.
inline constexpr std::uint32_t kImageFile = 1;
inline constexpr std::uint32_t kImageDashFw = 2;

// Message mask bits.
inline constexpr std::uint32_t kMsgResult = 0x02;
inline constexpr std::uint32_t kMsgTrace = 0x08;
inline constexpr std::uint32_t kMsgNormal = 0x10;
inline constexpr std::uint32_t kMsgExtPatch = 0x20;
inline constexpr std::uint32_t kMsgDump = 0x40;
inline constexpr std::uint32_t kMsgDetail = 0x80;
inline constexpr std::uint32_t kMsgAlways = 0xFFFFFFFFu;
inline constexpr std::uint32_t kDefaultMsgMask = 22;

struct QmIoRequest {
  // ---- 1. adapter records ----
  PgAdapter Adapter[kMaxAdapters];
  // ---- 2. worker thread identifiers ----
  std::uint32_t WorkerThreadId[kMaxAdapters];
  // ---- 3. device-object list filled by discovery ----
  AdapterInfoBytes DeviceObject[kMaxAdapters];
  // ---- 4. extended adapter information ----
  AdapterInfoV2Bytes DeviceObjectV2[kMaxAdapters];
  // ---- 5. worker thread handles ----
  void* WorkerThread[kMaxAdapters];

  // ---- 6. command fields ----
  std::uint32_t PgAction;
  std::uint32_t FlashAction;
  std::uint32_t ReservedAction;
  std::uint32_t PgTarget;
  std::uint32_t OsCode;
  std::uint32_t CurChipType;  // chip code of the current adapter
  std::uint32_t CurChipName;  // model code of the current adapter
  std::uint32_t CurPCRID;             // option bits of the current adapter
  std::uint16_t CurBcdDevID;          // bcdDevice of the current adapter
  std::uint8_t CurChipPackagingVer;   // packaging code of the current adapter
  std::uint32_t SwChipType;   // "/swchiptype"
  DefaultCfgRecord DefaultCfg;  // the current chip's CFG defaults
  UiKeyword UiKeywordTable[2];
  plat::SystemInfo SystemInfo;

  // ---- 7. brand and names ----
  ChipRegisterMap RegMap;  // the current chip's registers
  std::uint32_t SwChipTypeGiven;
  std::uint32_t OemBrand;
  char16_t ExeName[kMaxPath];
  const char16_t* BrandName;
  const char16_t* BannerLine;
  const char16_t* NoticeLine;
  std::uint32_t MpBuild;

  // ---- 8. medium areas ----
  // eFuse
  std::uint8_t EfuseImage[kEfuseImageSize];
  std::uint8_t EfuseImageCopy[kEfuseImageSize];
  std::uint8_t EfuseBlockImage[2][kEfuseImageSize];  // block-0 / block-1 copies read on dual-block chips
  std::uint32_t EfuseAccessLost;  // a fuse access failed while the hardware-lost latch was set
  std::uint32_t EfuseRetryCount;  // failed record writes of this adapter's job
  std::uint32_t EfuseIoErrFlags;  // fuse error flags of this adapter's job
  std::uint32_t EfuseMapEndOfAutoload;  // where the walk of a loaded map file ended
  ItemSlot EfuseCfgTable[kEfuseItemSlots];
  ItemSlot EfuseNicTable[kEfuseItemSlots];
  ItemSlot EfusePatchTable[kEfusePatchSlots];
  ExtPatchSlot EfuseExtPatch[kExtPatchSlots];
  // SPI flash
  ItemSlot FlashCfgTable[kFlashItemSlots];
  ItemSlot FlashNicTable[kFlashItemSlots];
  char16_t FlashImageFile[kMaxPath];
  char16_t FlashDashFwFile[kMaxPath];
  char16_t FlashAsfTableFile[kMaxPath];
  std::uint32_t FlashImageFlags;
  std::uint32_t FlashSectorNumber;
  std::uint32_t FlashBlockNumber;
  std::uint32_t FlashSizeKb;
  std::uint32_t FlashSizeGiven;
  std::uint32_t FlashWaveformHw;
  std::uint32_t FlashSwWaveform;
  std::uint32_t FlashBlockUnit;
  std::uint32_t MaxFlashRdSize;
  std::uint32_t MaxFlashWrSize;
  FlashJobState Flash;  // the flash state of the current adapter's job
  // EEPROM. Names of the existing fields as the EEPROM code calls them:
  // EepromOverwrite = EepromRewriteInPlace, EepromState = EepromExists,
  // SelfPowerEnableRequest/SelfPowerDisableRequest = SelfPowerEnReq/
  // SelfPowerDisReq, EepromTypeRequestA/B = EepromFuseType93Pending/
  // EepromFuseTypeTwsiPending; of the capabilities Caps.EepromPresent =
  // HwSuppEeprom, Caps.HwSuppTwsiEeprom = HwSuppTwsi,
  // Caps.HwSuppEepromTypeDetect = HwSuppEepromTypeVer, Caps.HwSuppVidPidOnly =
  // HwSuppIdOnlyEeprom.
  std::uint8_t EepromImage[kEepromImageSize];
  ItemSlot EepromCfgTable[kEepromItemSlots];
  ItemSlot EepromNicTable[kEepromItemSlots];
  ItemSlot EepromPatchTable[kEepromPatchSlots];
  ExtPatchSlot EepromExtPatch[kExtPatchSlots];
  std::uint16_t EepromSize;
  std::uint32_t EepromOverwrite;
  std::uint32_t EepromIoErrFlags;
  std::uint32_t SelfPowerEnableRequest;
  std::uint32_t SelfPowerDisableRequest;
  std::uint32_t EepromTypeRequestA;
  std::uint32_t EepromTypeRequestB;
  std::uint32_t EepromType;  // 1 93C46, 2 93C56, 3 93C66, 4 two-wire, 5 user size
  std::uint32_t EepromUserSize;
  std::uint32_t EepromTypeGiven;
  std::uint32_t EepromEraseWhole;  // "/eraseall"
  std::uint32_t EepfrefFlag;       // "/eepfref"
  std::uint32_t EepromState;
  std::uint32_t EepromUsableEnd;  // EepromSize - 6: the first byte after the record area
  std::int32_t EepromHwLost;      // an access failed while the hardware-lost latch was set
  std::uint16_t EepromPadmuxSave[3];  // PLA 0xDC06, 0xDC08, 0xDC0A as saved at the opening
  std::uint8_t EepromImageCopy[kEepromImageSize];  // updated with every word written
  std::uint8_t EepromStaging[kEepromImageSize];    // a record with its odd neighbour bytes
  std::uint16_t EepromChainEnd;  // the chain end the closing walk of the EEPROM job starts from
  std::uint8_t EepromPgRetry;    // failed program attempts of this adapter's job
  std::uint8_t EepromSwitchCheck;  // a three-wire type switch against the part: 0 settled, 1 measure at the
                                   // first write, 2 contradicted, 3 not yet read, 4 no measuring word kept
  // The words the switch check read, by word index, for the job's own reads
  // of the part: kept until the job's next write command (which may change
  // any word through the index's wrap) and the next adapter's job.
  std::uint16_t EepromWordsRead[kEepromImageSize / 2];
  std::uint8_t EepromWordRead[kEepromImageSize / 2];  // 1: EepromWordsRead holds the word
  std::uint8_t EepromKeepReads;                       // 1 while the switch check reads

  // ---- 9. result slots ----
  PG_Status ResultCode[kMaxAdapters];

  // ---- 10. driver report ----
  std::uint8_t DriverReport[kDriverReportSize];

  // ---- 11. command values ----
  std::uint32_t RegAccessType;
  std::uint32_t RegAddress;
  std::uint32_t RegLength;
  std::uint8_t RegData[kRegDataSize];
  std::uint32_t PhyBase;
  std::uint32_t PhyOffset;
  std::uint32_t PhyValue;
  std::uint32_t PlaWriteAddress;
  std::uint8_t PlaWriteData[kPlaUsbWriteMax];
  std::uint32_t PlaWriteCount;
  std::uint32_t UsbWriteAddress;
  std::uint8_t UsbWriteData[kPlaUsbWriteMax];
  std::uint32_t UsbWriteCount;
  std::uint32_t GphyWriteRegister;
  std::uint16_t GphyWriteValue;
  std::uint32_t UphyWriteKind;  // 1 UPHY 3.0, 0 UPHY 2.0
  std::uint32_t UphyWriteRegister;
  std::uint16_t UphyWriteValue;
  std::uint32_t SwDefChannel;
  std::uint8_t SwDefData[2];
  std::uint32_t CompareOffset;  // "/c"
  std::uint32_t CompareValue;
  std::uint8_t NodeId[6];
  char VidText[5];
  char PidText[5];
  char BcdDevText[5];
  char ProductText[kProductTextMax + 1];
  std::uint32_t LanCfgVal;
  std::uint32_t LanCfgClrVal;  // 1 when the value asks for the bits to be cleared
  std::uint32_t LancfgFlag;
  std::uint32_t ClrParaTypeMask;
  std::uint32_t ClrParaRegister;
  std::uint32_t ClrParaAllRegisters;
  std::uint32_t ResetFlagValue;
  char16_t ExtPatchFile[kMaxPath];
  std::uint32_t ExtPatchCrcNo;
  std::uint32_t AllExtPatchFlag;
  std::uint32_t IcInfoValue[6];  // TcrId, PcrId, IntrFlag, IntrSpFlag, KXIdx, HwInfoRsvd
  std::uint32_t IcInfoGiven[6];
  char16_t CpCfgFileName[kMaxPath];
  std::uint32_t ExtPatchFlag;     // patches of the file that apply to the adapter (OR of their numbers)
  std::uint32_t SetExtPatchFlag;  // patches to write, from the CFG's EXT_PATCH
  std::uint32_t ClrExtPatchFlag;  // patches to invalidate, from the CFG's EXT_PATCH
  std::uint32_t NicExtPatchFlag;  // patches found in a loaded map file
  std::uint32_t ExtPatchFlagFromCmd;     // "/wrextpat": the patch numbers to write
  std::uint32_t ClrExtPatchFlagFromCmd;  // "/clrextpat": the patch numbers to clear
  std::uint32_t TotalExtPatchNo;
  std::uint32_t TotalClrExtPatchNo;
  ExtPatchSlot MaintExtPatch[kExtPatchSlots];

  // ---- 12. run state of the console tool core ----
  std::uint32_t CurChipFamily;
  std::uint32_t NicFamilyMask;  // "/nic7350", "/nic7320"
  std::uint32_t NicIndex;
  std::uint32_t NicCount;
  std::uint32_t NicIndexGiven;
  std::uint32_t NicCommand;
  std::uint32_t CurNicIndex;
  std::uint16_t MaxRegSizeRW;
  std::uint32_t GphyReadByBlock;  // GPHY registers are read with one byte-enabled block
  FuseGeometry Fuse;              // eFuse of the current chip
  ChipCapabilities Caps;          // what the current chip can do
  std::uint32_t HwLost;  // hardware-lost latch
  std::uint8_t CommandIdleSeen;  // controllers seen idle before this job's first command (reg_poll.h)
  const PgAdapter* CommandIdleAdapter;  // whose controllers those are; null: the next adapter's
  std::uint8_t CommandHung;  // controllers whose command never ended: no further command this job (reg_poll.h)
  std::uint32_t FakeChip;             // the chip failed the instruction-SRAM check
  std::uint32_t PlaIsramPending;      // the PLA patch image is still to be submitted
  std::uint32_t UsbIsramPending;      // the USB patch image is still to be submitted
  // driver checks and device control of the current adapter's job
  std::uint32_t DriverVersion;        // as the driver reports it (0xA0001 ...)
  std::uint8_t DriSuppPGModeVer;      // 0 none, 1 programming mode, 2 from 0xA0001 on Windows 10 or later
  std::uint32_t SuppPGMode;           // the driver's USB programming-mode requests are sent
  std::uint32_t SwAutoloadPending;    // the medium changed: programming-mode exit runs the autoload
  std::uint32_t IsDash;               // chip 0x4003 runs DASH firmware
  std::uint32_t bFWDashEnable;        // the firmware was enabled at programming-mode entry
  std::uint32_t DashDrvReadyRestore;  // the firmware's driver-ready flag must be set again
  std::uint32_t EriOpen;              // an ERI access bracket is open
  DrvServiceEntry DrvService[kMaxAdapters];  // the adapters' driver service names, distinct
  std::uint32_t DrvServiceCount;
  // options of the command line
  std::uint32_t AllNics;
  std::uint32_t ParallelRun;
  std::uint32_t LogResults;
  std::uint32_t ChkSelectiveSuspend;
  std::uint32_t DbgMsgGiven;
  std::uint32_t ReadOnlyAction;
  std::uint32_t ReadOnlyFlash;
  std::uint32_t EffreepFlag;
  std::uint32_t MapmacFlag;
  std::uint32_t FmacFlag;
  std::uint32_t RecFlag;
  std::uint32_t IcinfoFlag;
  std::uint32_t CfgnchgFlag;
  std::uint32_t ManchgFlag;
  std::uint32_t NicmacFlag;
  std::uint32_t CfgnameFlag;
  std::uint32_t CfgsnchgFlag;
  std::uint32_t WrsnFlag;
  std::uint32_t MgmtmacFlag;
  std::uint32_t NchkacFlag;
  std::uint32_t NchkctFlag;
  std::uint32_t NchkcsFlag;
  std::uint32_t NchkverFlag;
  std::uint32_t NchkcrcFlag;
  std::uint32_t NchkbcdFlag;
  std::uint32_t SwrcFlag;
  std::uint32_t HdrstFlag;
  std::uint32_t LegacywfFlag;
  std::uint32_t SwwfFlag;
  std::uint32_t IntrblFlag;
  std::uint32_t TestmodeFlag;
  std::uint32_t NewchipFlag;
  std::uint32_t RdicverFlag;
  std::uint32_t SwinfoFlag;
  std::uint32_t DbginfoFlag;
  std::uint32_t ShincfgFlag;
  std::uint32_t UsbifFlag;
  std::uint32_t UsbifNoAutoload;  // the second flag of "/usbif"
  std::uint32_t ClrifFlag;
  std::uint32_t IftypecFlag;
  std::uint32_t WreepfssFlag;
  std::uint32_t WreffssFlag;
  std::uint32_t WreffhsFlag;
  std::uint32_t NoburstFlag;
  std::uint32_t NoefpatFlag;
  std::uint32_t PacdromFlag;
  std::uint32_t DpresusFlag;
  std::uint32_t U2undevFlag;
  std::uint32_t AplitnFlag;
  std::uint32_t MacassnFlag;
  std::uint32_t Du2sphyFlag;
  std::uint32_t GptlowFlag;
  std::uint32_t NpacodeFlag;
  std::uint32_t ChkfkicFlag;
  std::uint32_t RtrnfailFlag;
  std::uint32_t ChkftFlag;
  std::uint32_t NefmgrFlag;
  std::uint32_t PgcomptmFlag;
  std::uint32_t ErallregnFlag;
  std::uint32_t ChkbetapatFlag;
  std::uint32_t GuiMode;
  std::uint32_t GuiDbgLevGiven;
  // output
  std::uint32_t MsgMask;
  std::uint32_t DbgMsgLev;
  std::uint32_t GuiDbgLev;
  std::FILE* LogStream;
  // file names
  const char* UiCfgFileName;
  ChipFileNames Files;  // the current chip's file names
  const struct JobSteps* JobOps;  // the job steps of the run (constant table), null: the defaults
  // the EEPROM and flash operations the eFuse code and the checks before
  // programming call (constant table), null: the defaults (no EEPROM, no flash)
  const struct MediumOps* MediumOpsTable;
  // checks before programming of the current adapter's job
  std::uint32_t EngineeringSample;  // the chip carries the engineering-sample pattern
  std::uint32_t EepromFound;        // an EEPROM answered
  // eFuse area-0 chain end before the checks wrote anything (EEPROM type
  // records): what the EEPROM job's closing measures the fuse's growth from
  std::uint16_t EfuseChainEndAtStart;
  // LAN configuration bits the CFG file and "/lancfg" ask for (0x01 LAN
  // disable, 0x04 link OK, 0x08 SPI flash enable, 0x10 LAN wake enable)
  std::uint32_t LanCfgSetBits;
  std::uint32_t LanCfgClearBits;
  // eFuse programming flow of the current adapter's job
  std::uint32_t EfuseDumpAtEnd;     // the fuse is shown at the end of the run
  std::uint32_t NodeIdCopyToEeprom; // the EEPROM's node ID differs from the fuse's
  std::uint8_t NicPgVersionMajor;   // of the last version record parsed
  std::uint8_t NicPgVersionMinor;
  std::uint16_t NicCfgVersion;
  // node ID of the current adapter's job (cfg_writeback.h): the job has begun
  // writing the CFG's NODEID to the medium, which NODEID, and whether the
  // CFG write-back has run and what it gave
  std::uint32_t NodeIdSpent;
  std::uint8_t SpentNodeId[6];
  std::uint32_t CfgWrittenBack;
  std::uint32_t CfgWriteBackResult;
  // the NODEID a medium's writer of this job has been let write (checked
  // against the station ledger and entered), and whether "/manchg" found the
  // board's own NODEID on its medium and kept it
  std::uint32_t NodeIdHandedOut;
  std::uint8_t HandedOutNodeId[6];
  std::uint32_t ManchgKeptNodeId;
  // the ENDID of the file the job's NODEID comes from, as its parse read it
  std::uint32_t CfgEndIdGiven;
  std::uint8_t CfgEndId[6];
  // the job has said that the station's ledger holds nothing while its CFG
  // files show NODEIDs handed out
  std::uint32_t LedgerMissingSaid;
  // the serial number this job's counter ("/cfgsnchg") handed out
  // (serial_handout.h): whether it has, the CFG's serial number it counted
  // from, the one written (past those the ledger holds) and its VID and PID
  std::uint32_t SnHandedOut;
  std::uint32_t SnFromCfg;
  std::uint32_t HandedOutSn;
  std::uint16_t HandedOutSnVid;
  std::uint16_t HandedOutSnPid;
  // the adapter whose information could not be read while the adapters were
  // searched (its place in the driver's list) plus one; 0: none
  std::uint32_t LostAdapterSlot;
  // the fuse's parse cleared a version record that a write left unfinished:
  // the job writes the version record again
  std::uint32_t VersionRecordCleared;
  // the fuse's parse left a record its note shows cut off out, to be zeroed
  // once the job's EEPROM type switch is settled (the EEPROM write job)
  std::uint32_t EfuseCutAwaitsVerdict;
  // the job took up an append of this tool's that a cut stopped (its note
  // found): it wrote the fuse and counts as a run that did, wherever the cut
  // left the chain's end
  std::uint32_t EfuseAppendResumed;
  // the job wrote again a map load of this tool's that a cut stopped on this
  // board (its note found): it counts as a run that wrote the part (the
  // write counter), wherever the cut left the chain's end
  std::uint32_t EepromLoadResumed;
};

static_assert(std::is_trivially_copyable_v<QmIoRequest>, "workers get byte copies of the run record");
static_assert(std::is_standard_layout_v<QmIoRequest>);
static_assert(offsetof(QmIoRequest, Adapter) == 0);
static_assert(offsetof(QmIoRequest, WorkerThreadId) == kMaxAdapters * sizeof(PgAdapter));
static_assert(offsetof(QmIoRequest, DeviceObject) < offsetof(QmIoRequest, DeviceObjectV2));
static_assert(offsetof(QmIoRequest, WorkerThread) < offsetof(QmIoRequest, PgAction));
static_assert(offsetof(QmIoRequest, FlashAction) == offsetof(QmIoRequest, PgAction) + 4);
static_assert(offsetof(QmIoRequest, PgTarget) == offsetof(QmIoRequest, PgAction) + 12);
static_assert(offsetof(QmIoRequest, SystemInfo) < offsetof(QmIoRequest, OemBrand));
static_assert(offsetof(QmIoRequest, MpBuild) < offsetof(QmIoRequest, EfuseImage));
static_assert(offsetof(QmIoRequest, EepromState) < offsetof(QmIoRequest, ResultCode));
static_assert(offsetof(QmIoRequest, ResultCode) < offsetof(QmIoRequest, DriverReport));
static_assert(offsetof(QmIoRequest, DriverReport) < offsetof(QmIoRequest, RegAccessType));
static_assert(offsetof(QmIoRequest, MaintExtPatch) < offsetof(QmIoRequest, CurChipFamily));
static_assert(offsetof(QmIoRequest, MsgMask) < offsetof(QmIoRequest, LogStream));
static_assert(offsetof(QmIoRequest, LogStream) < offsetof(QmIoRequest, UiCfgFileName));

}  // namespace otp
