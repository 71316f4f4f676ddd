/*
 * Looks up a chip's fuse facts by chip code and turns them into byte positions: the total size,
 * the end of area 0, the bounds of area 1 and the places of the status byte and write counter.
 * SetFuseGeometryForChip copies the table row into the record and calls DeriveFuseGeometry, which
 * works only from fields already there. GetFuseStatusPositions builds on the derived sizes, so it
 * has to come after both.
 */
#include "otpwriter/chip/fuse_geometry.h"

#include <array>

namespace otp {
namespace {

// chip, format, layout, access, PMR, dword-only, dual, skip, hide, block-1 start,
// area-1 skip, area-1 skip at the end
constexpr std::array<FuseChipRow, 26> kRows{{
    {0x0201, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0x1001, 1, 1, 1, 0, 0, 0, 32, 32, 0, 8, 0},
    {0x2001, 1, 1, 1, 0, 0, 0, 0, 0, 0, 8, 0},
    {0x2002, 1, 1, 1, 0, 0, 0, 0, 0, 0, 8, 0},
    {0x3001, 2, 1, 1, 0, 0, 0, 0, 0, 0, 8, 0},
    {0x3002, 2, 1, 1, 0, 0, 0, 0, 0, 0, 8, 0},
    {0x3003, 2, 1, 1, 0, 0, 0, 0, 0, 0, 8, 0},
    {0x3004, 2, 1, 1, 0, 0, 0, 0, 0, 0, 8, 0},
    {0x3005, 2, 1, 1, 0, 0, 0, 0, 0, 0, 8, 7},
    {0x3101, 2, 1, 1, 0, 0, 0, 0, 0, 0, 8, 7},
    {0x3102, 2, 1, 1, 0, 0, 0, 0, 0, 0, 8, 7},
    {0x3103, 5, 3, 2, 1, 0, 0, 0, 0, 0, 16, 32},
    {0x3104, 5, 3, 2, 1, 0, 0, 0, 0, 0, 16, 32},
    {0x3105, 6, 5, 3, 0, 0, 0, 0, 0, 0, 10, 12},
    {0x3106, 6, 5, 3, 0, 0, 0, 0, 0, 0, 10, 12},
    {0x3201, 2, 1, 1, 0, 0, 0, 0, 0, 0, 8, 7},
    {0x3202, 5, 3, 2, 1, 0, 0, 0, 0, 0, 16, 32},
    {0x3203, 5, 3, 2, 1, 0, 0, 0, 0, 0, 16, 32},
    {0x3204, 6, 5, 3, 0, 0, 0, 0, 0, 0, 10, 12},
    {0x3205, 6, 5, 3, 0, 0, 0, 0, 0, 0, 10, 12},
    {0x4001, 3, 2, 2, 0, 1, 1, 0, 0, 1024, 128, 32},
    {0x4002, 3, 2, 2, 0, 1, 1, 0, 0, 1024, 128, 32},
    {0x4003, 3, 4, 2, 0, 1, 1, 0, 0, 1024, 208, 32},
    {0x4101, 4, 3, 2, 1, 0, 0, 0, 0, 0, 80, 32},
    {0x4102, 4, 3, 2, 1, 0, 0, 0, 0, 0, 80, 32},
    {0x4103, 4, 3, 2, 1, 0, 0, 0, 0, 0, 80, 32},
}};

// Base and last byte of area 1 by layout (layout 0 has no area 1 of its own).
struct LayoutBounds {
  std::uint32_t base;
  std::uint32_t last;
};
LayoutBounds BoundsOfLayout(std::uint8_t layout) {
  switch (layout) {
    case 1: return {192, 255};
    case 2: return {464, 1023};
    case 3: return {1296, 2047};
    case 4: return {384, 1023};
    default: return {208, 319};  // 5 and above
  }
}

}  // namespace

std::span<const FuseChipRow> FuseChipTable() { return kRows; }

const FuseChipRow* FindFuseChipRow(std::uint32_t chipCode) {
  for (const FuseChipRow& r : kRows)
    if (r.chipCode == chipCode) return &r;
  return nullptr;
}

// Chip 0x3105, for example, has format 6 and layout 5: 320 bytes in all, area 0 ending at 202,
// area 1 running from 208 + 10 = 218 to 319 - 12 = 307.
void DeriveFuseGeometry(FuseGeometry* g) {
  const std::uint8_t v = g->HwSuppOtpVer;
  const std::uint8_t l = g->HwSuppInternalEfuseVer;
  if (v == 0) return;
  if (v == 3) {
    g->EfuseTotalSize = 1024;
    // Area 0 has to stop below the base of area 1, which is 384 for layout 4 and 464 for layout 2.
    g->EfuseAutoloadEnd = l == 4 ? 380 : 460;
  } else if (v == 4 || v == 5) {
    g->EfuseTotalSize = 2048;
    g->EfuseAutoloadEnd = 1288;
  } else if (v >= 6) {
    g->EfuseTotalSize = 320;
    g->EfuseAutoloadEnd = 202;
  } else {
    g->EfuseTotalSize = 256;
    // Formats 1 and 2 arrive here; layout 1 has its area 1 at 192, hence the shorter area 0.
    g->EfuseAutoloadEnd = l == 1 ? 186 : 250;
  }
  if (l == 0) {
    g->InternalEfuseStart = g->EfuseSkipByte;
    g->InternalEfuseEnd = g->EfuseAutoloadEnd;
    return;
  }
  const LayoutBounds b = BoundsOfLayout(l);
  g->InternalEfuseStart = b.base + g->InternalEfuseSkipByte;
  // A skip larger than the area leaves an empty area rather than a wrapped one.
  g->InternalEfuseEnd = b.last >= g->InternalEfuseSkipLastOfByte ? b.last - g->InternalEfuseSkipLastOfByte : 0;
}

bool SetFuseGeometryForChip(FuseGeometry* g, std::uint32_t chipCode) {
  const FuseChipRow* r = FindFuseChipRow(chipCode);
  // The whole record is zeroed next, so the running ends are carried across by hand. They survive
  // an unknown chip code too, while every other field is then zero.
  const std::uint16_t lastEnd = g->EfuseLastEndByte;
  const std::uint16_t internalLastEnd = g->InternalEfuseLastEndByte;
  *g = FuseGeometry{};
  g->EfuseLastEndByte = lastEnd;
  g->InternalEfuseLastEndByte = internalLastEnd;
  if (!r) return false;
  g->HwSuppOtpVer = r->otpVer;
  g->HwSuppInternalEfuseVer = r->layout;
  g->EfuseAccessVer = r->accessVer;
  g->EfuseSuppPMR = r->pmr;
  g->EfuseDwordOnly = r->dwordOnly;
  g->EfuseDualBlock = r->dualBlock;
  g->EfuseSkipByte = r->skipByte;
  g->EfuseHideByte = r->hideByte;
  g->EfuseBlock1StartPos = r->block1StartPos;
  g->InternalEfuseSkipByte = r->internalSkip;
  g->InternalEfuseSkipLastOfByte = r->internalSkipLast;
  DeriveFuseGeometry(g);
  return true;
}

FuseStatusPositions GetFuseStatusPositions(const FuseGeometry& g) {
  // The zeros are not positions; test present before using them.
  if (g.EfuseDwordOnly || g.HwSuppOtpVer == 0) return {false, 0, 0, 0};
  const std::uint32_t end = g.EfuseAutoloadEnd;
  switch (g.HwSuppInternalEfuseVer) {
    // With layout 0 the three bytes are the last ones of the fuse.
    case 0: return {true, g.EfuseTotalSize - 3, g.EfuseTotalSize - 1, g.EfuseTotalSize - 2};
    case 2:
    case 4: return {true, end + 1, end + 3, end + 2};
    case 3: return {true, end + 5, end + 7, end + 6};
    // The first counter byte lies above the second: layout 1 with area 0 ending at 186 gives
    // status byte 189, second counter byte 190 and first counter byte 191, just below area 1 at
    // 192.
    default: return {true, end + 3, end + 5, end + 4};  // 1, 5 and above
  }
}

}  // namespace otp
