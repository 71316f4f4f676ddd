/*
 * Turns a chip code, a model code and a packaging code into names, capability values, register
 * addresses and default configuration. The facts sit in constant tables keyed by code, and lookups
 * return a pointer into them, or null for an unknown code. InitHwParaByChip applies this to a
 * request: it fills the capabilities first, because the register map is then cut down according to
 * them. FillDefaultCfg works separately, from its own table plus the model's VID and PID. Nothing
 * here keeps mutable state, so results depend only on the arguments and on what the caller's
 * structure already holds.
 */
#include "otpwriter/chip/catalogue.h"

#include <array>
#include <cstring>

#include "otpwriter/core/run_record.h"

namespace otp {
namespace {

// ---- chip codes --------------------------------------------------------------

constexpr std::array<ChipInfo, 26> kChips{{
    // code   family TCR     IC name    stem
    {0x0201, 8, 0x0000, "KX2230B", nullptr},
    {0x1001, 2, 0x4800, "KX2210B", "7310B"},
    {0x2001, 2, 0x4C00, "KX2210A", "7350B"},
    {0x2002, 2, 0x4C00, "KX2210B", "7350B"},
    {0x3001, 4, 0x5C00, "KX2220A", "7320vA"},
    {0x3002, 4, 0x5C00, "KX2220B", "7320vA"},
    {0x3003, 4, 0x5C00, "KX2220C", "7320vB"},
    {0x3004, 4, 0x5C00, "KX2220D", "7320vC"},
    {0x3005, 4, 0x5C00, "KX2280A", "7320vD"},
    {0x3101, 4, 0x6000, "KX2240A", "7320BvA"},
    {0x3102, 4, 0x6000, "KX2240B", "7320BvB"},
    {0x3103, 4, 0x6000, "KX2290A", "7320BvC"},
    {0x3104, 4, 0x6000, "KX2290B", "7320BvC"},
    {0x3105, 4, 0x6000, "KX2300A", "7320BvC"},
    {0x3106, 4, 0x6000, "KX2300B", "7320BvC"},
    {0x3201, 4, 0x6400, "KX2270A", "7320CvA"},
    {0x3202, 4, 0x6400, "KX2290A", "7320CvB"},
    {0x3203, 4, 0x6400, "KX2290B", "7320CvB"},
    {0x3204, 4, 0x6400, "KX2300A", "7320CvB"},
    {0x3205, 4, 0x6400, "KX2300B", "7320CvB"},
    {0x4001, 16, 0x7000, "KX2250A", "7330"},
    {0x4002, 16, 0x7000, "KX2250B", "7330"},
    {0x4003, 16, 0x7000, "KX2250B", "7330AP"},
    {0x4101, 16, 0x7400, "KX2260A", "7330B"},
    {0x4102, 16, 0x7400, nullptr, "7330B"},  // named by the IC sub-version
    {0x4103, 16, 0x7400, nullptr, "7320DvA"},
}};

// ---- model codes -------------------------------------------------------------

constexpr std::uint32_t kSkipPhy = kModelSkipPhyPatch;
constexpr std::uint32_t kDD92 = kModelDD92Patch;
constexpr std::uint32_t kIdOnly = kModelIdOnly;
constexpr std::uint32_t kMacForced = kModelMacCloneForced;
constexpr std::uint32_t kAuxMac = kModelAuxMacClone;
constexpr std::uint32_t kOemDrv = kModelOemDriver;
constexpr std::uint32_t kLan19 = kModelLanCfg19;
constexpr std::uint32_t kLan0D = kModelLanCfg0DPkg3;
constexpr std::uint32_t kOem = kModelOem;

// A null stem makes ChipFileStem use the chip's stem, and a zero VID or PID makes FillDefaultCfg
// use the general value. Names repeat (0x010C and 0x0110 share one), so only the code identifies a
// model. Keep the array size equal to the row count: a larger size would add zeroed rows, and a
// lookup of code 0 would then find one with a null name.
constexpr std::array<ModelInfo, 62> kModels{{
    // code   name                stem        flags                     VID     PID
    {0x0001, "QML7350B", nullptr, 0, 0, 0},
    {0x0002, "QML7350BN", nullptr, 0, 0, 0},
    {0x0003, "QML7350BM", nullptr, kOemDrv, 0, 0},
    {0x0004, "QML7350BNM", nullptr, kOemDrv, 0, 0},
    {0x0005, "QML7310B", nullptr, 0, 0, 0},
    {0x0006, "QML7350BPU", "7350BPU", kIdOnly, 0, 0},
    {0x0101, "QML7320vA", nullptr, 0, 0, 0},
    {0x0102, "QML7320vBSeries", nullptr, 0, 0, 0},
    {0x0103, "QML7320AM", nullptr, kDD92 | kOemDrv, 0, 0},
    {0x0104, "QML7370vA", "7370vA", kSkipPhy, 0, 0},
    {0x0105, "QML7320AD", nullptr, kMacForced, 0, 0},
    {0x0106, "QML7320AH", nullptr, 0, 0, 0},
    {0x0107, "QML7320vC", nullptr, 0, 0, 0},
    {0x0108, "QML7370vB", "7370vB", kSkipPhy, 0, 0},
    {0x0109, "QML7320AMvB", nullptr, kDD92 | kOemDrv, 0, 0},
    {0x010A, "QML7320ADvB", nullptr, kMacForced, 0, 0},
    {0x010B, "QML7320AHvB", nullptr, kMacForced, 0, 0},
    {0x010C, "QML7320vD", nullptr, 0, 0, 0},
    {0x0110, "QML7320vD", nullptr, 0, 0, 0},
    {0x0201, "QML7320BvA", nullptr, 0, 0, 0},
    {0x0202, "QML7320BvB", nullptr, 0, 0, 0},
    {0x0203, "QML7320BM", nullptr, kDD92 | kOemDrv, 0, 0},
    {0x0204, "QML7320BDvA", nullptr, 0, 0, 0},
    {0x0205, "QML7320BHvA", nullptr, 0, 0, 0},
    {0x0206, "QML7320BND", nullptr, kLan19, 0, 0},
    {0x0207, "QML7360vA", "7360vA", 0, 0, 0},
    {0x0208, "QML7360AHvA", "7360vA", 0, 0, 0},
    {0x0209, "QML7360vASeries", "7360vA", 0, 0, 0},
    {0x020A, "QML7370BvB", "7370BvB", kSkipPhy, 0, 0},
    {0x020B, "QML7320BLvA", nullptr, 0, 0, 0},
    {0x020C, "QML7320BvC", nullptr, 0, 0, 0},
    {0x020E, "QML7320BDvB", nullptr, 0, 0, 0},
    {0x0210, "QML7320BNDvB", nullptr, kLan19, 0, 0},
    {0x0214, "QML7370BvC", "7370BvC", 0, 0, 0},
    {0x0215, "QML7320BLvB", nullptr, 0, 0, 0},
    {0x0216, "QML7320E", "7320E", 0, 0, 0},
    {0x0218, "QML7320BvC", nullptr, 0, 0, 0},
    {0x021A, "QML7320BvC", nullptr, kLan19, 0, 0},
    {0x021E, "QML7370BvC", "7370BvC", 0, 0, 0},
    {0x021F, "QML7320BvC", nullptr, 0, 0, 0},
    {0x0301, "QML7410EPU", nullptr, 0, 0, 0},
    {0x0401, "QML7330", nullptr, 0, 0, 0},
    {0x0402, "QML7330AG", "7330AG", 0, 0, 0},
    {0x0403, "J7500U", "J7500U", kOem, 0, 0x7B30},
    {0x0404, "QML7330AP", nullptr, 0, 0, 0},
    {0x0501, "QML7330B", nullptr, 0, 0, 0},
    {0x0502, "QML7330BG", "7330BG", 0, 0, 0},
    {0x0503, "J7600U", "J7600U", kOem, 0x3F2B, 0x7B40},
    {0x0504, "QML7330BM", nullptr, 0, 0, 0},
    {0x0505, "QML7330BD", nullptr, kAuxMac, 0, 0},
    {0x0506, "QML7330B", nullptr, 0, 0, 0},
    {0x0507, "QML7330BL", nullptr, 0, 0, 0},
    {0x0508, "QML7330BGH", "7330BG", 0, 0, 0},
    {0x0801, "QML7320CvA", nullptr, 0, 0, 0},
    {0x0804, "QML7320CHvA", nullptr, kLan0D, 0, 0},
    {0x0805, "QML7370CvA", "7370CvA", 0, 0, 0},
    {0x0807, "QML7320CvB", nullptr, 0, 0, 0},
    {0x080A, "QML7320CHvB", nullptr, 0, 0, 0},
    {0x080D, "QML7320CvB", nullptr, 0, 0, 0},
    {0x0810, "QML7320CHvB", nullptr, 0, 0, 0},
    {0x0901, "QML7320DvA", nullptr, 0, 0, 0},
    {0x0903, "QML7320DDvA", nullptr, 0, 0, 0},
}};

// Chips whose MAC_CLONE support depends on the model: the models that have it.
struct ModelOnChips {
  // Both ends of the chip range are included, and codes are compared as plain numbers, so a range
  // also covers any code later added between its ends.
  std::uint32_t firstChip, lastChip, model;
};
// Consulted only for chips whose macClone column is BM; an entry for a chip with kYes or kNo there
// would have no effect. On chip 0x3102, model 0x0207 is listed and gets 1, while model 0x020A is
// not and gets 0.
constexpr ModelOnChips kMacCloneModels[] = {
    {0x3102, 0x3102, 0x0202}, {0x3102, 0x3102, 0x0203}, {0x3102, 0x3102, 0x0207}, {0x3103, 0x3104, 0x020C},
    {0x3105, 0x3106, 0x0216}, {0x3201, 0x3201, 0x0801}, {0x3202, 0x3203, 0x0807}, {0x3204, 0x3205, 0x080D},
    {0x4001, 0x4002, 0x0401}, {0x4001, 0x4002, 0x0402}, {0x4101, 0x4102, 0x0501}, {0x4101, 0x4102, 0x0502},
    {0x4103, 0x4103, 0x0901},
};
// Models that lose DISABLE_U2SUSPHY or the FSS commands on the chips that
// otherwise have them.
constexpr ModelOnChips kNoU2SusPhyModels[] = {{0x3003, 0x3004, 0x0104}, {0x3003, 0x3004, 0x0108}};
// A match forces the FSS value to 0 whatever the chip's row says: model 0x020A on chip 0x3101 goes
// from 2 to 0.
constexpr ModelOnChips kNoFssModels[] = {
    {0x3003, 0x3004, 0x0104}, {0x3003, 0x3004, 0x0108}, {0x3101, 0x3102, 0x020A}};

// ---- capabilities ------------------------------------------------------------

// Values that depend on the packaging code or the model.
enum : std::uint8_t {
  // This and kYes must stay 0 and 1, because FillChipCapabilities copies them straight into
  // EepromPresent and HwSuppMacClone as the result.
  kNo = 0,
  kYes = 1,
  kPkgAbove2 = 2,    // 1 when ChipPackagingVer is 3 or more
  // For the columns resolved through ByPackaging, twsi and dockDet. The eepromPresent column
  // resolves only kPkgAbove2, so this rule would be copied from there as the number 3.
  kPkgAbove3 = 3,    // 1 when ChipPackagingVer is 4 or more
  // Meaningful in the macClone column only; ByPackaging answers 0 for it.
  kByModel = 4,      // by kMacCloneModels
};

// Register-map groups.
enum : std::uint8_t { kMapNone, kMapFe, kMapGbeA, kMapGbeB, kMap2500A, kMap2500B };

// One chip's row of kCaps. The rows are initialised by position and nearly all fields have the
// same type, so a field added or moved here needs the same change in every row; otherwise the
// later values slide into the wrong fields and the compiler has no reason to object.
struct CapRow {
  std::uint32_t code;
  std::uint8_t gphyBlock, invalidCmdPatch, efusePatchVer, dashFw;
  std::uint8_t eepromTypeDetect, eepromPresent, twsi;
  std::uint8_t lanCfgMask, lanCfgVer;
  std::uint8_t snFormatVer, snLen, snIndex, strDescVer, manufactureLen, productLen, manufactureMaxLen,
      productMaxLen;
  std::uint8_t appleLightning, aplitn, appleLightningCfg, swFeatureVer, spiLanWakeReg, docking, macClone, lpmEnCfg,
      disableU2SusPhy, lanDisRecord, noSpiFlashEn, noGphyFlowCtrl, noLinkCapa, nicDevIdProduct, clrNicDevPid,
      usbArchMode, ledCfgVer, dockDet;
  std::uint8_t ft2Pattern, fssCmd, fhsCmd, usbIsramPatch, bsffVer, e84cBit4;
  // Used directly as the index into kMaps, so the order of the kMap constants must match the order
  // of the rows there.
  std::uint8_t regMap;
};

constexpr std::uint8_t P2 = kPkgAbove2;
constexpr std::uint8_t P3 = kPkgAbove3;
constexpr std::uint8_t BM = kByModel;

// Columns: GPHY by block, invalid-command patch, eFuse patch version, DASH
// firmware | EEPROM type detection, EEPROM present, two-wire EEPROM | LanCfg
// mask, LanCfg version | SN format, SN length, SN index, string descriptor
// form, MANUFACTURE and PRODUCT limits, the same under "/nchkcs" | APPLE_
// LIGHTNING form, "/aplitn", APPLE_LIGHTNING from CFG, SW_FEATURE layout, SPI/
// LAN wake register, DOCKING, MAC_CLONE, LPM_EN from CFG, DISABLE_U2SUSPHY,
// LanCfg record, no SPI_FLASH_EN, no GPHY_FLOW_CTRL, no LINK_CAPA,
// NIC_DEV_ID_PRODUCT, CLR_NIC_DEV_PID, USB_ARCH_MODE, LED form, DOCK_DET |
// chip-sample pattern, FSS, FHS, USB ISRAM patch, flash-borrow generation,
// PLA 0xE84C bit 4 | register map.
constexpr std::array<CapRow, 26> kCaps{{
    {0x0201, 0, 0, 0, 0, /**/ 0, kNo, kNo, /**/ 0x00, 0, /**/ 0, 0, 0, 0, 0, 0, 0, 0,
     /**/ 0, 0, 0, 0, 0, 0, kNo, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kNo, /**/ 0, 0, 0, 0, 0, 0, kMapNone},
    {0x1001, 0, 1, 1, 0, /**/ 0, kYes, kYes, /**/ 0x05, 1, /**/ 0, 0, 0, 1, 22, 30, 36, 62,
     /**/ 0, 0, 0, 1, 0, 1, kNo, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, kNo, /**/ 1, 0, 0, 0, 1, 0, kMapFe},
    {0x2001, 0, 0, 1, 0, /**/ 0, kNo, kYes, /**/ 0x05, 1, /**/ 0, 0, 0, 1, 22, 40, 36, 62,
     /**/ 0, 0, 0, 1, 0, 1, kNo, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, kNo, /**/ 1, 0, 0, 0, 1, 0, kMapFe},
    {0x2002, 0, 0, 1, 0, /**/ 0, kYes, kYes, /**/ 0x05, 1, /**/ 0, 0, 0, 1, 22, 40, 36, 62,
     /**/ 0, 0, 0, 1, 0, 1, kNo, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, kNo, /**/ 1, 0, 0, 0, 1, 0, kMapFe},
    {0x3001, 0, 0, 2, 0, /**/ 1, kYes, kYes, /**/ 0x05, 1, /**/ 0, 0, 0, 1, 22, 40, 22, 58,
     /**/ 0, 0, 0, 2, 0, 0, kYes, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, kNo, /**/ 0, 0, 1, 0, 1, 0, kMapGbeA},
    {0x3002, 0, 0, 2, 0, /**/ 1, kYes, kYes, /**/ 0x05, 1, /**/ 0, 0, 0, 1, 22, 40, 22, 58,
     /**/ 0, 0, 0, 2, 0, 0, kYes, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, kNo, /**/ 0, 0, 1, 0, 1, 0, kMapGbeA},
    {0x3003, 0, 0, 2, 0, /**/ 1, kYes, kYes, /**/ 0x05, 1, /**/ 1, 12, 0, 1, 22, 40, 22, 58,
     /**/ 0, 0, 0, 2, 0, 0, kYes, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, kNo, /**/ 1, 1, 0, 1, 1, 0, kMapGbeA},
    {0x3004, 0, 0, 2, 0, /**/ 1, kYes, kYes, /**/ 0x05, 1, /**/ 2, 9, 0, 2, 20, 40, 20, 56,
     /**/ 1, 1, 0, 2, 0, 0, kYes, 0, 1, 1, 0, 0, 0, 1, 0, 0, 1, kNo, /**/ 1, 1, 0, 0, 2, 0, kMapGbeA},
    {0x3005, 1, 0, 2, 0, /**/ 1, kYes, kYes, /**/ 0x05, 1, /**/ 4, 13, 0, 2, 20, 40, 20, 56,
     /**/ 1, 1, 0, 2, 1, 0, kYes, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, kNo, /**/ 2, 0, 0, 0, 3, 1, kMapGbeB},
    {0x3101, 1, 0, 2, 0, /**/ 1, P2, kNo, /**/ 0x1D, 2, /**/ 3, 12, 0, 2, 20, 40, 20, 56,
     /**/ 2, 0, 1, 3, 1, 0, kYes, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, kNo, /**/ 1, 2, 0, 0, 3, 1, kMapGbeA},
    {0x3102, 1, 0, 2, 0, /**/ 1, P2, kNo, /**/ 0x1D, 2, /**/ 3, 12, 0, 2, 20, 40, 20, 56,
     /**/ 2, 0, 1, 3, 1, 0, BM, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, kNo, /**/ 1, 2, 0, 0, 3, 1, kMapGbeA},
    {0x3103, 1, 0, 2, 0, /**/ 2, kNo, kNo, /**/ 0x1D, 4, /**/ 4, 13, 1, 2, 20, 40, 20, 56,
     /**/ 0, 0, 0, 3, 1, 0, BM, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, P3, /**/ 2, 0, 0, 0, 3, 1, kMapGbeB},
    {0x3104, 1, 0, 2, 0, /**/ 2, kNo, kNo, /**/ 0x1D, 4, /**/ 4, 13, 1, 2, 20, 40, 20, 56,
     /**/ 0, 0, 0, 3, 1, 0, BM, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, P3, /**/ 2, 0, 0, 0, 3, 1, kMapGbeB},
    {0x3105, 1, 0, 2, 0, /**/ 2, P2, P2, /**/ 0x1D, 4, /**/ 4, 13, 1, 2, 20, 40, 20, 56,
     /**/ 0, 0, 0, 2, 1, 0, BM, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, P3, /**/ 2, 0, 0, 0, 3, 1, kMapGbeB},
    {0x3106, 1, 0, 2, 0, /**/ 2, P2, P2, /**/ 0x1D, 4, /**/ 4, 13, 1, 2, 20, 40, 20, 56,
     /**/ 0, 0, 0, 2, 1, 0, BM, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, P3, /**/ 2, 0, 0, 0, 3, 1, kMapGbeB},
    {0x3201, 1, 0, 2, 0, /**/ 2, P2, P2, /**/ 0x1D, 4, /**/ 3, 12, 1, 2, 20, 40, 20, 56,
     /**/ 0, 0, 0, 3, 1, 0, BM, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, P3, /**/ 1, 0, 0, 0, 3, 1, kMapGbeB},
    {0x3202, 1, 0, 2, 0, /**/ 2, kNo, kNo, /**/ 0x1D, 4, /**/ 4, 13, 1, 2, 20, 40, 20, 56,
     /**/ 0, 0, 0, 3, 1, 0, BM, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, P3, /**/ 2, 0, 0, 0, 3, 1, kMapGbeB},
    {0x3203, 1, 0, 2, 0, /**/ 2, kNo, kNo, /**/ 0x1D, 4, /**/ 4, 13, 1, 2, 20, 40, 20, 56,
     /**/ 0, 0, 0, 3, 1, 0, BM, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, P3, /**/ 2, 0, 0, 0, 3, 1, kMapGbeB},
    {0x3204, 1, 0, 2, 0, /**/ 2, P2, P2, /**/ 0x1D, 4, /**/ 4, 13, 1, 2, 20, 40, 20, 56,
     /**/ 0, 0, 0, 2, 1, 0, BM, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, P3, /**/ 2, 0, 0, 0, 3, 1, kMapGbeB},
    {0x3205, 1, 0, 2, 0, /**/ 2, P2, P2, /**/ 0x1D, 4, /**/ 4, 13, 1, 2, 20, 40, 20, 56,
     /**/ 0, 0, 0, 2, 1, 0, BM, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, P3, /**/ 2, 0, 0, 0, 3, 1, kMapGbeB},
    {0x4001, 1, 0, 0, 0, /**/ 0, kYes, kYes, /**/ 0x05, 3, /**/ 3, 12, 0, 3, 20, 46, 20, 56,
     /**/ 2, 0, 1, 3, 1, 0, BM, 0, 0, 0, 0, 1, 1, 1, 0, 0, 2, kNo, /**/ 1, 0, 0, 0, 4, 1, kMap2500A},
    {0x4002, 1, 0, 0, 0, /**/ 0, kYes, kYes, /**/ 0x05, 3, /**/ 3, 12, 0, 3, 20, 46, 20, 56,
     /**/ 2, 0, 1, 3, 1, 0, BM, 0, 0, 0, 0, 1, 1, 1, 0, 0, 2, kNo, /**/ 1, 0, 0, 0, 4, 1, kMap2500A},
    {0x4003, 1, 0, 0, 1, /**/ 0, kYes, kYes, /**/ 0x05, 3, /**/ 3, 12, 0, 3, 20, 46, 20, 56,
     /**/ 2, 0, 1, 3, 1, 0, kYes, 0, 0, 0, 1, 1, 1, 1, 0, 0, 2, kNo, /**/ 1, 0, 0, 0, 4, 1, kMap2500A},
    {0x4101, 1, 0, 0, 0, /**/ 2, kYes, kYes, /**/ 0x05, 3, /**/ 4, 13, 1, 4, 20, 46, 20, 56,
     /**/ 0, 0, 0, 3, 1, 0, BM, 0, 0, 0, 0, 1, 1, 0, 0, 1, 2, kYes, /**/ 1, 0, 0, 0, 4, 1, kMap2500B},
    {0x4102, 1, 0, 0, 0, /**/ 2, kYes, kYes, /**/ 0x05, 3, /**/ 4, 13, 1, 4, 20, 46, 20, 56,
     /**/ 0, 0, 0, 3, 1, 0, BM, 0, 0, 0, 0, 1, 1, 0, 0, 1, 2, kYes, /**/ 1, 0, 0, 0, 4, 1, kMap2500B},
    {0x4103, 1, 0, 0, 0, /**/ 2, kYes, kYes, /**/ 0x05, 3, /**/ 4, 13, 1, 4, 20, 46, 20, 56,
     /**/ 0, 0, 0, 3, 1, 0, BM, 0, 0, 0, 0, 1, 1, 0, 0, 1, 2, kYes, /**/ 1, 0, 0, 0, 4, 1, kMap2500B},
}};

// Register maps by group. The string registers of the first three groups
// follow the string-descriptor form (see FillRegisterMap); the conditional
// registers are filled only where the chip has the feature.
struct MapRow {
  ChipRegisterMap map;
  bool stringsByForm;
};
// One row for each register-map group, in the order of the kMap constants. A row holds the
// addresses for the whole group; FillRegisterMap then clears those that a particular chip,
// packaging or capability set does not have. Zero stands for a register that is absent.
constexpr MapRow kMaps[] = {
    // VID     PID     patch   BCD     NICDEV  PRODUCT MANUF   SN      SNIDX   NORWU   SWFEAT  VERINFO DOCKFC  DOCKIP  BUFA    BUFB
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
    {{0xC050, 0xC052, 0, 0xC054, 0, 0, 0, 0, 0, 0xD801, 0xC2E5, 0xE818, 0, 0, 0x6000, 0x7000}, true},
    {{0xC050, 0xC052, 0, 0xC054, 0xC05C, 0, 0, 0, 0, 0xD80A, 0xCFDB, 0xE818, 0, 0, 0x6000, 0x7000}, true},
    {{0xC050, 0xC05C, 0xC052, 0xC054, 0, 0, 0, 0, 0xC05A, 0xD80A, 0xCFDB, 0xE818, 0xDC6A, 0xD3B2, 0x6000, 0x7000},
     true},
    {{0xC008, 0xC00A, 0, 0xC00C, 0xC014, 0xC430, 0xC400, 0xC4C0, 0, 0xD80A, 0xCFDB, 0xD3A0, 0, 0, 0x2000, 0x3000},
     false},
    {{0xC008, 0xC014, 0, 0xC00C, 0, 0xC930, 0xC900, 0xC9C0, 0xC012, 0xD80A, 0xCFDB, 0xD3A0, 0xDC6B, 0xD3AC, 0x2000,
      0x3000},
     false},
};

// ---- CFG defaults ------------------------------------------------------------

constexpr const char* kProducts[] = {"USB 10/100 LAN", "USB 10/100/1000 LAN", "USB 10/100/1G/2.5G LAN"};
// Replaces the 16-bit LED value on the chips whose led8 column is 1; those rows have 0 in the LED
// column.
constexpr std::uint8_t kLed8[8] = {0x20, 0x02, 0x08, 0x02, 0x02, 0x02, 0x01, 0x02};

// Holds only the defaults that differ between chips. The ones shared by all chips with a row, such
// as EepromEn and the manufacturer string, are set in FillDefaultCfg itself.
struct DefaultRow {
  std::uint32_t code;
  std::uint16_t pid, bcd, led;
  std::uint8_t snIndex, linkCapa, lpmEn, ctapShort, led8, txPolSwap, wuEn;
  std::uint16_t nicDevIdProduct;
  std::uint8_t product;  // index into kProducts
};
// Chip 0x0201 has no row, hence one row fewer than kCaps. Chip 0x4103 differs from its neighbours:
// it has PID 0x7320 and product text 1, where 0x4102 has 0x7330 and text 2, though both use NIC
// device ID 0x7330.
constexpr std::array<DefaultRow, 25> kDefaults{{
    // code   PID     BCD     LED    SNIDX CAPA LPM CTAP LED8 TXPOL WU NICDEV  PRODUCT
    {0x1001, 0x7380, 0x2000, 0xA90C, 0, 4, 1, 0, 0, 0x00, 0, 0x7350, 0},
    {0x2001, 0x7350, 0x2000, 0xA90C, 0, 4, 1, 0, 0, 0x00, 0, 0x7350, 0},
    {0x2002, 0x7350, 0x2000, 0xA90C, 0, 4, 1, 0, 0, 0x00, 0, 0x7350, 0},
    {0x3001, 0x7320, 0x3000, 0xA90C, 0, 6, 0, 0, 0, 0x00, 0, 0x7320, 1},
    {0x3002, 0x7320, 0x3000, 0xA90C, 0, 6, 0, 0, 0, 0x00, 0, 0x7320, 1},
    {0x3003, 0x7320, 0x3000, 0xA90C, 0, 6, 0, 0, 0, 0x00, 0, 0x7320, 1},
    {0x3004, 0x7320, 0x3000, 0xA90C, 0, 6, 0, 0, 0, 0x00, 0, 0x7320, 1},
    {0x3005, 0x7320, 0x3000, 0xA90C, 6, 6, 0, 1, 0, 0x00, 0, 0x7320, 1},
    {0x3101, 0x7320, 0x3100, 0xA90C, 0, 6, 0, 1, 0, 0x00, 0, 0x7320, 1},
    {0x3102, 0x7320, 0x3100, 0xA90C, 0, 6, 0, 1, 0, 0x00, 0, 0x7320, 1},
    {0x3103, 0x7320, 0x3100, 0xA90C, 6, 6, 0, 1, 0, 0x00, 0, 0x7320, 1},
    {0x3104, 0x7320, 0x3100, 0xA90C, 6, 6, 0, 1, 0, 0x00, 0, 0x7320, 1},
    {0x3105, 0x7320, 0x3100, 0xA90C, 6, 6, 0, 1, 0, 0x00, 0, 0x7320, 1},
    {0x3106, 0x7320, 0x31FD, 0x782F, 7, 6, 0, 1, 0, 0x00, 1, 0x7320, 1},
    {0x3201, 0x7320, 0x3200, 0xA90C, 6, 6, 0, 1, 0, 0x00, 0, 0x7320, 1},
    {0x3202, 0x7320, 0x3200, 0xA90C, 6, 6, 0, 1, 0, 0x00, 0, 0x7320, 1},
    {0x3203, 0x7320, 0x3200, 0xA90C, 6, 6, 0, 1, 0, 0x00, 0, 0x7320, 1},
    {0x3204, 0x7320, 0x3200, 0xA90C, 6, 6, 0, 1, 0, 0x00, 0, 0x7320, 1},
    {0x3205, 0x7320, 0x3200, 0xA90C, 6, 6, 0, 1, 0, 0x00, 0, 0x7320, 1},
    {0x4001, 0x7330, 0x3000, 0x0000, 0, 6, 0, 0, 1, 0x50, 0, 0x7330, 2},
    {0x4002, 0x7330, 0x3000, 0x0000, 0, 6, 0, 0, 1, 0x50, 0, 0x7330, 2},
    {0x4003, 0x7390, 0x3000, 0x0000, 0, 6, 0, 0, 1, 0x50, 0, 0x7330, 2},
    {0x4101, 0x7330, 0x3100, 0x0000, 7, 4, 0, 0, 1, 0xA0, 0, 0x7330, 2},
    {0x4102, 0x7330, 0x3100, 0x0000, 7, 4, 0, 0, 1, 0xA0, 0, 0x7330, 2},
    {0x4103, 0x7320, 0x3300, 0x0000, 7, 4, 0, 0, 1, 0xA0, 0, 0x7330, 1},
}};

// Linear search shared by the code-keyed tables; the row type only needs a member called code. The
// first match wins, so a second row with the same code would never be reached. The pointer refers
// to a constant table, so it stays valid and the caller must not free it.
template <typename Row, std::size_t N>
const Row* FindRow(const std::array<Row, N>& rows, std::uint32_t code) {
  for (const Row& r : rows)
    if (r.code == code) return &r;
  return nullptr;
}

// Turns a table rule into 0 or 1. Packaging code 3 satisfies kPkgAbove2 but not kPkgAbove3, which
// needs 4 or more. Rules not listed, kNo among them, give 0.
std::uint32_t ByPackaging(std::uint8_t rule, std::uint8_t packaging) {
  switch (rule) {
    case kYes: return 1;
    case kPkgAbove2: return packaging >= 3 ? 1 : 0;
    case kPkgAbove3: return packaging >= 4 ? 1 : 0;
    default: return 0;
  }
}

// True if any entry has this model and a chip range containing this chip. A model may have several
// entries, so the search goes on after one whose range does not fit: model 0x0108 can be listed
// for one range and still miss on chip 0x3001, which lies below 0x3003.
template <std::size_t N>
bool ModelOn(const ModelOnChips (&list)[N], std::uint32_t chip, std::uint32_t model) {
  for (const ModelOnChips& m : list)
    if (chip >= m.firstChip && chip <= m.lastChip && model == m.model) return true;
  return false;
}

// Each listed mask loses bit 3 (0x08): 0x1D becomes 0x15, 0x19 becomes 0x11, 0x0D becomes 0x05,
// and 0x05 has no such bit to lose. Any other mask gives 0, so a new mask value in kCaps needs a
// case here as well.
std::uint32_t CmdLanCfgMaskOf(std::uint32_t mask) {
  switch (mask) {
    case 0x1D: return 0x15;
    case 0x19: return 0x11;
    case 0x0D:
    case 0x05: return 0x05;
    default: return 0;
  }
}

}  // namespace

// The spans only view the constant tables, so they can be kept for as long as the program runs.
std::span<const ChipInfo> ChipTable() { return kChips; }
std::span<const ModelInfo> ModelTable() { return kModels; }
const ChipInfo* FindChip(std::uint32_t chipCode) { return FindRow(kChips, chipCode); }
const ModelInfo* FindModel(std::uint32_t modelCode) { return FindRow(kModels, modelCode); }

// An unknown code still yields printable text, so callers who need to tell known from unknown
// should use FindModel instead.
const char* ModelName(std::uint32_t modelCode) {
  const ModelInfo* m = FindModel(modelCode);
  return m ? m->name : "UNKNOWN";
}

const char* IcCodeName(std::uint32_t chipCode, std::uint8_t icSubVer) {
  const ChipInfo* c = FindChip(chipCode);
  if (!c) return "KXUnkown";
  if (c->icName) return c->icName;
  // Reached for chips 0x4102 and 0x4103, whose rows have a null name. Sub-version 0 and 1 have
  // their own names; 2 and everything above share the last one.
  return icSubVer == 0 ? "KX2260B" : icSubVer == 1 ? "KX2260C" : "KX2260E";
}

// The model's stem takes precedence over the chip's: chip 0x3102 with model 0x0207 gives "7360vA",
// with model 0x0202 it gives "7320BvB". The chip is checked first, so an unknown chip, or 0x0201
// with its null stem, gives null even when the model has a stem. Callers must handle null.
const char* ChipFileStem(std::uint32_t chipCode, std::uint32_t modelCode) {
  const ChipInfo* c = FindChip(chipCode);
  if (!c || !c->stem) return nullptr;
  const ModelInfo* m = FindModel(modelCode);
  return m && m->stem ? m->stem : c->stem;
}

// Gives 0 for an unknown chip, the same answer as for a known chip without block reads.
std::uint32_t GphyReadByBlockOf(std::uint32_t chipCode) {
  const CapRow* r = FindRow(kCaps, chipCode);
  return r ? r->gphyBlock : 0;
}

// Writes over the structure the caller passes in and does not clear it first. Several fields are
// written only under a condition, so whatever they held before remains otherwise. An unknown chip
// returns false and leaves the structure untouched.
bool FillChipCapabilities(std::uint32_t chip, std::uint32_t model, std::uint8_t packaging,
                          std::uint32_t eraseAllRegionsGiven, ChipCapabilities* caps) {
  const CapRow* r = FindRow(kCaps, chip);
  if (!r) return false;
  const ModelInfo* mi = FindModel(model);
  // An unknown model counts as one without flags; the chip's own columns still apply in full.
  const std::uint32_t mf = mi ? mi->flags : 0;
  ChipCapabilities& c = *caps;

  c.HwSuppZeroInvalidCmd = 1;
  c.HwSuppInvalidCmdPatch = r->invalidCmdPatch;
  c.HwSuppEfusePatchVer = r->efusePatchVer;
  c.HwSuppSkipPhyPatch = (mf & kModelSkipPhyPatch) ? 1 : 0;
  c.HwSuppDD92Patch = (mf & kModelDD92Patch) ? 1 : 0;
  c.HwSuppDashFw = r->dashFw;

  c.HwSuppInternalEepromVer = 0;
  // On the DASH chip these two positions keep the values the caller had.
  if (chip != kDashChip) {
    c.EepromSkipByte = 8;
    c.EepromNodeIdPos = 2;
  }
  c.HwSuppEepromTypeDetect = r->eepromTypeDetect;
  // Only kPkgAbove2 is resolved here, and other values pass through as they are. Chip 0x3105 gets
  // 1 with packaging code 3 and 0 with packaging code 2.
  c.EepromPresent = r->eepromPresent == kPkgAbove2 ? ByPackaging(kPkgAbove2, packaging) : r->eepromPresent;
  c.HwSuppTwsiEeprom = ByPackaging(r->twsi, packaging);

  std::uint32_t lanMask = r->lanCfgMask;
  // Only the full mask 0x1D is narrowed by the model; the flags do nothing on chips with another
  // mask. On chip 0x3103, model 0x0206 gives 0x19, and so a command mask of 0x11. Model 0x0804
  // gives 0x0D and 0x05, but only with packaging code 3; with any other it keeps 0x1D and 0x15.
  // The command mask is derived afterwards so that it follows the narrowed value.
  if (lanMask == 0x1D) {
    if (mf & kModelLanCfg19) lanMask = 0x19;
    if ((mf & kModelLanCfg0DPkg3) && packaging == 3) lanMask = 0x0D;
  }
  c.HwSuppLanCfgMask = lanMask;
  c.HwSuppCmdLanCfgMask = CmdLanCfgMaskOf(lanMask);
  c.HwSuppLanCfgVer = r->lanCfgVer;

  c.HwSuppSnFormatVer = r->snFormatVer;
  c.HwSuppSnLen = r->snLen;
  c.HwSuppSnIndex = r->snIndex;
  c.HwSuppStrDescVer = r->strDescVer;
  c.HwSuppManufactureLen = r->manufactureLen;
  c.HwSuppProductLen = r->productLen;
  c.HwSuppManufactureMaxLen = r->manufactureMaxLen;
  c.HwSuppProductMaxLen = r->productMaxLen;

  c.HwSuppAppleLightning = r->appleLightning;
  c.HwSuppAplitn = r->aplitn;
  c.HwSuppAppleLightningCfg = r->appleLightningCfg;
  // These four fields are written for ID-only models alone. For every other model the caller's
  // values stand, so they must hold sensible defaults beforehand.
  if (mf & kModelIdOnly) {
    c.HwSuppVidPidOnly = 1;
    c.HwSuppVidPidMailbox = 1;
    c.HwSuppLpmEnNic = 0;
    c.HwSuppAutoloadReset = 0;
  }
  c.HwSuppSwFeatureVer = r->swFeatureVer;
  c.HwSuppSpiLanWakeReg = r->spiLanWakeReg;
  c.HwSuppDocking = r->docking;
  // Three outcomes: BM asks the model list, while kYes and kNo are copied as 1 and 0 without
  // looking at the model.
  c.HwSuppMacClone = r->macClone == kByModel ? (ModelOn(kMacCloneModels, chip, model) ? 1 : 0) : r->macClone;
  c.HwSuppMacCloneForced = (mf & kModelMacCloneForced) ? 1 : 0;
  c.HwSuppAuxMacClone = (mf & kModelAuxMacClone) ? 1 : 0;
  c.HwSuppLpmEnCfg = r->lpmEnCfg;
  // The chip must have the feature and the model must not be excluded. Model 0x0104 loses it on
  // chip 0x3003 but keeps it on 0x3001, which is outside the listed range.
  c.HwSuppDisableU2SusPhy = (r->disableU2SusPhy && !ModelOn(kNoU2SusPhyModels, chip, model)) ? 1 : 0;
  c.HwSuppLanDisRecord = r->lanDisRecord;
  c.HwSuppNoSpiFlashEn = r->noSpiFlashEn;
  c.HwSuppNoGphyFlowCtrl = r->noGphyFlowCtrl;
  c.HwSuppNoLinkCapa = r->noLinkCapa;
  c.HwSuppNicDevIdProduct = r->nicDevIdProduct;
  c.HwSuppClrNicDevPid = r->clrNicDevPid;
  c.HwSuppUsbArchMode = r->usbArchMode;
  c.HwSuppLedCfgVer = r->ledCfgVer;
  // One column decides both dock capabilities. Chip 0x3103 has them from packaging code 4 on, and
  // chips 0x4101 to 0x4103 have them with any packaging.
  c.HwSuppDockDetFlowCtrl = ByPackaging(r->dockDet, packaging);
  c.HwSuppDockDetIpReset = c.HwSuppDockDetFlowCtrl;

  c.HwSuppFt2Pattern = r->ft2Pattern;
  // The column holds a variant number rather than a yes or no, 1 or 2 on the chips that have it,
  // so it must be passed on unchanged when the model is not excluded.
  c.HwSuppFssCmd = ModelOn(kNoFssModels, chip, model) ? 0 : r->fssCmd;
  c.HwSuppFhsCmd = r->fhsCmd;
  c.HwSuppOemDriver = (mf & kModelOemDriver) ? 1 : 0;
  c.HwSuppUsbIsramPatch = r->usbIsramPatch;
  c.HwSuppBsffVer = r->bsffVer;
  // Depends on the model alone: no chip row can switch flash support off.
  c.HwSuppFlash = (mf & kModelIdOnly) ? 0 : 1;
  c.HwSuppE84CBit4 = r->e84cBit4;
  // Changes the erase setting for this one chip, and only if the caller did not give it; a given
  // value, and the setting on all other chips, is left alone.
  if (chip == 0x4003 && !eraseAllRegionsGiven) c.FlashEraseAllRegions = 0;
  c.DashLayout = chip == 0x4003 ? 1 : 0;
  c.IsoRefused = chip == 0x4003 ? 1 : 0;
  return true;
}

// Needs capabilities already filled for the same chip, because they select string addresses and
// decide which registers remain. The map is cleared first, so an unknown chip ends with all
// addresses zero rather than those of an earlier chip.
void FillRegisterMap(std::uint32_t chip, const ChipCapabilities& caps, ChipRegisterMap* map) {
  *map = ChipRegisterMap{};
  const CapRow* r = FindRow(kCaps, chip);
  if (!r) return;
  const MapRow& row = kMaps[r->regMap];
  ChipRegisterMap m = row.map;
  if (row.stringsByForm && r->regMap != kMapNone) {
    // Form 2 places the three strings at other addresses than the remaining forms in these groups.
    // Chip 0x3004 has form 2 and a serial number format, giving product 0xC428 and serial 0xC4B8.
    // Chip 0x3001 has form 1 and format 0, giving product 0xC100 and no serial register.
    const bool compact = caps.HwSuppStrDescVer == 2;
    m.Product = compact ? 0xC428 : 0xC100;
    m.Manufacture = compact ? 0xC3F8 : 0xC0DC;
    m.Sn = caps.HwSuppSnFormatVer ? (compact ? 0xC4B8 : 0xC026) : 0;
  }
  // Clears the addresses the group has but this chip does not. Chip 0x3105 with packaging code 3
  // loses the PID patch and both dock registers but keeps serial index 0xC05A; with packaging code
  // 4 the dock registers 0xDC6A and 0xD3B2 stay too. The tests read the capabilities, not the
  // chip's row, so a change the caller made to them takes effect here.
  if (!caps.HwSuppClrNicDevPid) m.PidPatch = 0;
  if (!caps.HwSuppSnIndex) m.SnStringIndex = 0;
  if (!caps.HwSuppDockDetFlowCtrl) m.DockDetFlowCtrl = 0;
  if (!caps.HwSuppDockDetIpReset) m.DockDetIpReset = 0;
  *map = m;
}

// Clears the whole record before filling it, so fields not set below are zero and nothing from an
// earlier chip or model survives.
void FillDefaultCfg(std::uint32_t chip, std::uint32_t model, DefaultCfgRecord* cfg) {
  *cfg = DefaultCfgRecord{};
  const DefaultRow* r = FindRow(kDefaults, chip);
  if (!r) return;  // the DASH chip and unknown codes: all zero
  const ModelInfo* mi = FindModel(model);
  // VID and PID fall back separately. Model 0x0403 sets only a PID, giving 0x3F1D with 0x7B30;
  // model 0x0503 sets both, giving 0x3F2B with 0x7B40. A model with neither takes its PID from the
  // chip's row.
  cfg->Vid = mi && mi->vid ? mi->vid : 0x3F1D;
  cfg->Pid = mi && mi->pid ? mi->pid : r->pid;
  cfg->BcdDevice = r->bcd;
  cfg->EepromEn = 1;
  cfg->LedSelCfg = r->led;
  cfg->SnStringIndex = r->snIndex;
  cfg->LinkCapa = r->linkCapa;
  cfg->LpmEn = r->lpmEn;
  cfg->CtapShort = r->ctapShort;
  if (r->led8) std::memcpy(cfg->LedSelCfg8, kLed8, sizeof kLed8);
  cfg->TxPolSwap = r->txPolSwap;
  cfg->WuEn = r->wuEn;
  cfg->NicDevIdProduct = r->nicDevIdProduct;
  // The size of the literal includes its terminating zero, so eight bytes are copied.
  std::memcpy(cfg->Manufacture, "Quelmar", sizeof "Quelmar");
  const char* product = kProducts[r->product];
  // Copies the terminating zero as well and checks no length. The longest text has 22 characters,
  // so the field must hold at least 23 bytes; a longer entry in kProducts needs that checked
  // again.
  std::memcpy(cfg->Product, product, std::strlen(product) + 1);
}

// Expects the chip, model and packaging codes and the flags of the request to be set already.
// CurChipName carries the numeric model code, despite its name. The capabilities already in the
// request act as defaults for the fields the chip and model do not decide.
void InitHwParaByChip(QmIoRequest* io) {
  const std::uint32_t chip = io->CurChipType;
  FillChipCapabilities(chip, io->CurChipName, io->CurChipPackagingVer, io->ErallregnFlag, &io->Caps);
  io->MaxRegSizeRW = 4096;
  io->GphyReadByBlock = GphyReadByBlockOf(chip);
  // Other chips keep the block unit the request came with.
  if (chip == kDashChip) io->FlashBlockUnit = 0;
  // Either flag alone is enough to bring both flash transfer limits down to 64, from 8192 for
  // writes and 512 for reads.
  const bool sw = io->SwwfFlag || io->LegacywfFlag;
  io->MaxFlashWrSize = sw ? 64 : 8192;
  io->MaxFlashRdSize = sw ? 64 : 512;
  // Must follow the capability step above; with capabilities left from another chip, the map would
  // keep or drop the wrong registers.
  FillRegisterMap(chip, io->Caps, &io->RegMap);
  SetFuseGeometryForChip(&io->Fuse, chip);
}

}  // namespace otp
