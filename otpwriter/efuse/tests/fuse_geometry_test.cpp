// The per-chip fuse geometry and the positions derived from it.
#include <gtest/gtest.h>

#include "otpwriter/chip/fuse_geometry.h"

namespace {

using namespace otp;

// Pins the numbers that the fuse code derives from a chip code. SetFuseGeometryForChip looks up a
// chip and fills a FuseGeometry, from which GetFuseStatusPositions then works out the status and
// counter bytes. Expected values are written out by hand, so a changed table row or formula shows
// up here. Some layouts are built without a chip, by setting the version fields and calling
// DeriveFuseGeometry directly.
TEST(FuseGeometryTable, DerivedAreasOfEveryChip) {
  struct Case {
    std::uint32_t first, last;
    std::uint32_t total, autoloadEnd, internalStart, internalEnd;
  } cases[] = {
      {0x1001, 0x2002, 256, 186, 200, 255},    {0x3001, 0x3004, 256, 186, 200, 255},
      {0x3005, 0x3102, 256, 186, 200, 248},    {0x3103, 0x3104, 2048, 1288, 1312, 2015},
      {0x3105, 0x3106, 320, 202, 218, 307},    {0x3201, 0x3201, 256, 186, 200, 248},
      {0x3202, 0x3203, 2048, 1288, 1312, 2015}, {0x3204, 0x3205, 320, 202, 218, 307},
      {0x4001, 0x4002, 1024, 460, 592, 991},   {0x4003, 0x4003, 1024, 380, 592, 991},
      {0x4101, 0x4103, 2048, 1288, 1376, 2015},
  };
  int rows = 0;
  for (const FuseChipRow& r : FuseChipTable()) {
    FuseGeometry g{};
    ASSERT_TRUE(SetFuseGeometryForChip(&g, r.chipCode));
    // This row is accepted by the setup but has no fuse, so its sizes stay 0. It must leave the
    // loop here, since no range below covers it and the found check would fail.
    if (r.chipCode == 0x0201) {
      EXPECT_EQ(g.EfuseTotalSize, 0u);
      EXPECT_EQ(g.InternalEfuseEnd, 0u);
      continue;
    }
    bool found = false;
    for (const Case& c : cases) {
      // Ranges include both ends: 0x2001 falls in 0x1001-0x2002 and expects an autoload end of
      // 186.
      if (r.chipCode < c.first || r.chipCode > c.last) continue;
      found = true;
      ++rows;
      EXPECT_EQ(g.EfuseTotalSize, c.total) << std::hex << r.chipCode;
      EXPECT_EQ(g.EfuseAutoloadEnd, c.autoloadEnd) << std::hex << r.chipCode;
      EXPECT_EQ(g.InternalEfuseStart, c.internalStart) << std::hex << r.chipCode;
      EXPECT_EQ(g.InternalEfuseEnd, c.internalEnd) << std::hex << r.chipCode;
    }
    EXPECT_TRUE(found) << std::hex << r.chipCode;
  }
  // 26 table rows less the one without a fuse. A chip matched by two overlapping ranges would be
  // counted twice and break this sum, so a new chip needs both counts and a range updated.
  EXPECT_EQ(rows, 25);
  EXPECT_EQ(FuseChipTable().size(), 26u);
  FuseGeometry g{};
  EXPECT_FALSE(SetFuseGeometryForChip(&g, 0x5001));
}

TEST(FuseGeometryTable, AccessFactsOfTheTestChips) {
  struct Case {
    std::uint32_t chip;
    std::uint8_t access, pmr;
    std::uint32_t dwordOnly, dual;
    std::uint16_t skip, block1;
  } cases[] = {{0x1001, 1, 0, 0, 0, 32, 0},    {0x3003, 1, 0, 0, 0, 0, 0},   {0x3105, 3, 0, 0, 0, 0, 0},
               {0x4101, 2, 1, 0, 0, 0, 0},     {0x4003, 2, 0, 1, 1, 0, 1024}, {0x3103, 2, 1, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    FuseGeometry g{};
    ASSERT_TRUE(SetFuseGeometryForChip(&g, c.chip));
    EXPECT_EQ(g.EfuseAccessVer, c.access) << std::hex << c.chip;
    EXPECT_EQ(g.EfuseSuppPMR, c.pmr) << std::hex << c.chip;
    EXPECT_EQ(g.EfuseDwordOnly, c.dwordOnly) << std::hex << c.chip;
    EXPECT_EQ(g.EfuseDualBlock, c.dual) << std::hex << c.chip;
    EXPECT_EQ(g.EfuseSkipByte, c.skip) << std::hex << c.chip;
    // Hide and skip counts share one expected value: 32 on 0x1001, 0 on the other chips here.
    EXPECT_EQ(g.EfuseHideByte, c.skip) << std::hex << c.chip;
    // 1024 is 0x400, so on the dual-block chip the block-1 copy of byte 0x40 lies at 0x440.
    EXPECT_EQ(g.EfuseBlock1StartPos, c.block1) << std::hex << c.chip;
  }
}

TEST(FuseGeometryTable, StatusPositionsByLayout) {
  // Format 1, layout 1, skip 0, area-1 skips 8 and 0: status 189, counter 191/190.
  FuseGeometry g{};
  ASSERT_TRUE(SetFuseGeometryForChip(&g, 0x2001));
  FuseStatusPositions s = GetFuseStatusPositions(g);
  EXPECT_TRUE(s.present);
  EXPECT_EQ(s.statusByte, 189u);
  EXPECT_EQ(s.counterFirst, 191u);
  EXPECT_EQ(s.counterSecond, 190u);
  struct Case {
    std::uint32_t chip;
    bool present;
    std::uint32_t status, first, second;
  } cases[] = {{0x4101, true, 1293, 1295, 1294}, {0x3105, true, 205, 207, 206}, {0x4003, false, 0, 0, 0}};
  for (const Case& c : cases) {
    // The same g is set up again for each chip, so a derived value left over from the previous one
    // would fail the checks.
    ASSERT_TRUE(SetFuseGeometryForChip(&g, c.chip));
    s = GetFuseStatusPositions(g);
    EXPECT_EQ(s.present, c.present);
    // In each present case the counter bytes directly follow the status byte, the first counter
    // being the higher: 1293, then 1294 (second) and 1295 (first).
    EXPECT_EQ(s.statusByte, c.status);
    EXPECT_EQ(s.counterFirst, c.first);
    EXPECT_EQ(s.counterSecond, c.second);
  }
  // Layout 0 counts from the end of the fuse; layouts 2 and 4 from area 0.
  FuseGeometry l0{};
  // The layout field stays 0 from the initialiser, which selects layout 0.
  l0.HwSuppOtpVer = 2;
  DeriveFuseGeometry(&l0);
  EXPECT_EQ(l0.EfuseAutoloadEnd, 250u);
  EXPECT_EQ(l0.InternalEfuseEnd, 250u);
  s = GetFuseStatusPositions(l0);
  EXPECT_EQ(s.statusByte, 253u);
  EXPECT_EQ(s.counterFirst, 255u);
  FuseGeometry l2{};
  l2.HwSuppOtpVer = 3;
  l2.HwSuppInternalEfuseVer = 2;
  DeriveFuseGeometry(&l2);
  s = GetFuseStatusPositions(l2);
  EXPECT_EQ(s.statusByte, 461u);
  EXPECT_EQ(s.counterFirst, 463u);
}

TEST(FuseGeometryTable, RunningEndsSurviveTheChipSetup) {
  FuseGeometry g{};
  // Both ends are nonzero because a reset to 0 would otherwise go unnoticed. They track where the
  // record chains stop, and both lie inside the areas of 0x4101: 77 is below 1288, and 1400 is
  // within 1376-2015.
  g.EfuseLastEndByte = 77;
  g.InternalEfuseLastEndByte = 1400;
  ASSERT_TRUE(SetFuseGeometryForChip(&g, 0x4101));
  EXPECT_EQ(g.EfuseLastEndByte, 77);
  EXPECT_EQ(g.InternalEfuseLastEndByte, 1400);
}

}  // namespace
