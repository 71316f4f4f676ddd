// The eFuse of each chip: which fuse it has, how the tool reaches it and where
// its areas lie. The per-chip facts are one table row keyed by chip code; the
// area bounds follow from them (DeriveFuseGeometry), and the run record keeps
// the result for the current adapter together with the running chain ends.
#pragma once

#include <cstdint>
#include <span>

namespace otp {

// Access protocols of the fuse controller.
inline constexpr std::uint8_t kFuseAccessNone = 0;
inline constexpr std::uint8_t kFuseAccessWord = 1;   // 16-bit words in 17-bit rows with a spare bit
inline constexpr std::uint8_t kFuseAccessDword = 2;  // dwords, separate command register
inline constexpr std::uint8_t kFuseAccessByte = 3;   // 16-bit words with eLDO switching

// Positions at or above this are outside every fuse and every fuse image.
inline constexpr std::uint32_t kFuseIndexSpace = 2048;
// On dual-block chips the block-1 copy of position p sits at p + this.
inline constexpr std::uint32_t kDualBlockOffset = 1024;

// The fuse state of the current adapter in the run record. The first group is
// set per chip from the table below, the second derived from it, the running
// ends are kept by the eFuse code and cleared for each adapter.
struct FuseGeometry {
  std::uint8_t HwSuppOtpVer;            // OTP format version; 0 = no eFuse programming
  std::uint8_t HwSuppInternalEfuseVer;  // layout 0..5: area 1 and the status positions
  std::uint8_t EfuseAccessVer;          // kFuseAccess*
  std::uint8_t EfuseSuppPMR;            // program-margin reads supported
  std::uint32_t EfuseDwordOnly;
  std::uint32_t EfuseDualBlock;
  std::uint16_t EfuseSkipByte;
  std::uint16_t EfuseHideByte;
  std::uint16_t EfuseBlock1StartPos;
  std::uint16_t InternalEfuseSkipByte;
  std::uint16_t InternalEfuseSkipLastOfByte;
  // derived
  std::uint32_t EfuseTotalSize;
  std::uint32_t EfuseAutoloadEnd;    // exclusive end of area 0
  std::uint32_t InternalEfuseStart;  // first byte of area 1
  std::uint32_t InternalEfuseEnd;    // limit of area 1
  // running ends of the two record chains
  std::uint16_t EfuseLastEndByte;
  std::uint16_t InternalEfuseLastEndByte;
};

// One chip's fuse facts.
struct FuseChipRow {
  std::uint32_t chipCode;
  std::uint8_t otpVer;
  std::uint8_t layout;
  std::uint8_t accessVer;
  std::uint8_t pmr;
  std::uint8_t dwordOnly;
  std::uint8_t dualBlock;
  std::uint16_t skipByte;
  std::uint16_t hideByte;
  std::uint16_t block1StartPos;
  std::uint16_t internalSkip;
  std::uint16_t internalSkipLast;
};

// All 26 chip codes, in catalogue order.
std::span<const FuseChipRow> FuseChipTable();
const FuseChipRow* FindFuseChipRow(std::uint32_t chipCode);

// Fills the per-chip fields of `g` from the chip's row (all zero for an
// unknown code) and derives the area bounds; the running ends are left alone.
// False for an unknown chip code.
bool SetFuseGeometryForChip(FuseGeometry* g, std::uint32_t chipCode);

// EfuseTotalSize, EfuseAutoloadEnd, InternalEfuseStart and InternalEfuseEnd from
// the format version, the layout and the skips. Format version 0 leaves them.
void DeriveFuseGeometry(FuseGeometry* g);

// Where the IO-error status byte and the 16-bit write counter sit (between the
// end of area 0 and the layout base). Dword-only fuses have neither.
struct FuseStatusPositions {
  bool present;
  std::uint32_t statusByte;
  std::uint32_t counterFirst;   // the counter's first byte
  std::uint32_t counterSecond;  // the counter's second byte
};
FuseStatusPositions GetFuseStatusPositions(const FuseGeometry& g);

}  // namespace otp
