// The chip catalogue: every chip code and model code the tool knows, with
// what each chip can do, where its registers are, its CFG defaults and the
// stem of its file names. All per-chip facts live in the tables of
// catalogue.cpp (the fuse facts in fuse_geometry.cpp); the code elsewhere asks
// these lookups instead of switching on chip codes.
#pragma once

#include <cstdint>
#include <span>

#include "otpwriter/chip/chip_record.h"

namespace otp {

struct QmIoRequest;

// Family bits.
inline constexpr std::uint32_t kFamilyFe = 2;
inline constexpr std::uint32_t kFamilyGbe = 4;
inline constexpr std::uint32_t kFamilyDash = 8;
inline constexpr std::uint32_t kFamily2500 = 16;

inline constexpr std::uint32_t kDashChip = 0x0201;

// One model: its code, its printed name (exact), the file stem when it is not
// the chip's, and the per-model catalogue exceptions.
struct ModelInfo {
  std::uint32_t code;
  const char* name;
  const char* stem;  // null: the chip's stem
  std::uint32_t flags;
  std::uint16_t vid;  // CFG default VID, 0: the chip's
  std::uint16_t pid;  // CFG default PID, 0: the chip's
};

// ModelInfo::flags
inline constexpr std::uint32_t kModelSkipPhyPatch = 1u << 0;
inline constexpr std::uint32_t kModelDD92Patch = 1u << 1;
inline constexpr std::uint32_t kModelIdOnly = 1u << 2;  // VID/PID/VERSION_INFO only, no flash, no autoload reset
inline constexpr std::uint32_t kModelMacCloneForced = 1u << 3;
inline constexpr std::uint32_t kModelAuxMacClone = 1u << 4;
inline constexpr std::uint32_t kModelOemDriver = 1u << 7;
inline constexpr std::uint32_t kModelLanCfg19 = 1u << 8;
inline constexpr std::uint32_t kModelLanCfg0DPkg3 = 1u << 9;  // 0x0D with packaging 3
inline constexpr std::uint32_t kModelOem = 1u << 10;          // the OEM brand's model

// One chip code: family, version-register family value, IC code name, file
// stem (null for the DASH chip).
struct ChipInfo {
  std::uint32_t code;
  std::uint32_t family;
  std::uint16_t tcrFamily;  // version register & 0x7C00 (0 for the DASH chip)
  const char* icName;
  const char* stem;
};

// The 26 chip codes in catalogue order, and the 62 model codes.
std::span<const ChipInfo> ChipTable();
std::span<const ModelInfo> ModelTable();
const ChipInfo* FindChip(std::uint32_t chipCode);
const ModelInfo* FindModel(std::uint32_t modelCode);

// The printed names: "UNKNOWN" / "KXUnkown" for codes the tool cannot name.
const char* ModelName(std::uint32_t modelCode);
const char* IcCodeName(std::uint32_t chipCode, std::uint8_t icSubVer);

// The file stem of a chip and model; null for the DASH chip and unknown codes.
const char* ChipFileStem(std::uint32_t chipCode, std::uint32_t modelCode);

// Capability fields and register map of a chip, model and packaging code;
// fields the catalogue does not set for the chip keep what `caps` holds (the
// per-adapter reset values). False for an unknown chip code.
bool FillChipCapabilities(std::uint32_t chipCode, std::uint32_t modelCode, std::uint8_t packaging,
                          std::uint32_t eraseAllRegionsGiven, ChipCapabilities* caps);
void FillRegisterMap(std::uint32_t chipCode, const ChipCapabilities& caps, ChipRegisterMap* map);
// 1 when the chip's GPHY registers are read with one byte-enabled block.
std::uint32_t GphyReadByBlockOf(std::uint32_t chipCode);

// The default CFG record of a chip and model (all zero for the DASH chip).
void FillDefaultCfg(std::uint32_t chipCode, std::uint32_t modelCode, DefaultCfgRecord* cfg);

// InitHwParaByChip: the capability fields, flash chunk sizes, register map and
// fuse geometry of the run record's current chip.
void InitHwParaByChip(QmIoRequest* io);

}  // namespace otp
