// The chip-side parser where it touches the fuse: the "/rec" zeroing of
// unrecognised records on byte and dword fuses, the status byte it leaves, and
// random fuse contents of every access version, with and without "/rec".
#include <gtest/gtest.h>

#include <random>

#include "otpwriter/efuse/fuse_dump.h"
#include "otpwriter/efuse/item_table.h"
#include "otpwriter/efuse/nic_parser.h"
#include "otpwriter/efuse/tests/media_test_util.h"
#include "platform/testing/table_share.h"

namespace {

using namespace otp;
using namespace otptest;

class ParserSim : public MediaSim {};

TEST_F(ParserSim, RecoveryZeroesAnUnrecognisedRecord) {
  const FuseGeometry g = GeometryOfChip(0x3101);
  const std::uint32_t at = g.EfuseSkipByte;
  ASSERT_NO_FATAL_FAILURE(SetupChip(0x3101, Preset(at, {0xA3, 0x5A, 0x41, 0xD8, 0x42, 0x01})));
  InitEfuseItemTable(io_.get());
  io_->RecFlag = 1;
  EXPECT_EQ(SetEFuseTableFromNic(io_.get(), A(), 1), 0u) << Console();
  EXPECT_EQ(Fuse(at, 2), (Bytes{0x00, 0x00}));
  char line[64];
  for (std::uint32_t p : {at, at + 1}) {
    std::snprintf(line, sizeof line, "Recover 0x%04X to 0x00 Successfully\n", p);
    EXPECT_NE(Console().find(line), std::string::npos) << Console();
  }
  EXPECT_NE(Console().find("Do recovering...\n"), std::string::npos);
  EXPECT_EQ(std::uint32_t{io_->EfuseNicTable[kEfMdiSwap].Present}, 1u);
  EXPECT_EQ(io_->EfuseIoErrFlags & 2u, 2u);
  // The expected image follows the fuse, so the verify after programming agrees.
  EXPECT_EQ(Expected(at, 2), (Bytes{0x00, 0x00}));
  // The status byte takes the recovery, and "/dbginfo" shows it.
  EXPECT_EQ(WrEfuseIoErrToNic(io_.get(), A()), 0u);
  io_->DbginfoFlag = 1;
  console_.Clear();
  ShowEfuseIoErrStatus(io_.get(), A());
  EXPECT_NE(Console().find("EFUSE_IO_ERR_RECOVERY"), std::string::npos) << Console();
}

TEST_F(ParserSim, RecoveryOnADwordFuseZeroesTheBlockOneCopy) {
  const FuseGeometry g = GeometryOfChip(0x4001);
  const std::uint32_t at = g.EfuseSkipByte;
  ASSERT_NO_FATAL_FAILURE(SetupChip(0x4001, Preset(at, {0xA3, 0x5A, 0x00, 0x00, 0x40, 0xD8, 0x42, 0x01})));
  InitEfuseItemTable(io_.get());
  io_->RecFlag = 1;
  EXPECT_EQ(SetEFuseTableFromNic(io_.get(), A(), 1), 0u) << Console();
  char line[64];
  std::snprintf(line, sizeof line, "Recover 0x%04X to 0x00 Successfully\n", at);
  EXPECT_NE(Console().find(line), std::string::npos) << Console();
  std::snprintf(line, sizeof line, "Recover 0x%04X to 0x00 Successfully\n", at + 1);
  EXPECT_EQ(Console().find(line), std::string::npos);
  EXPECT_EQ(Fuse(at, 4), (Bytes{0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(std::uint32_t{io_->EfuseNicTable[kEfMdiSwap].Present}, 1u);
}

TEST_F(ParserSim, RecoveryStopsAtBadPadding) {
  const FuseGeometry g = GeometryOfChip(0x4001);
  const std::uint32_t at = g.EfuseSkipByte;
  ASSERT_NO_FATAL_FAILURE(SetupChip(0x4001, Preset(at, {0xA3, 0x5A, 0x40, 0xD8, 0x42, 0x01, 0x00, 0x00})));
  InitEfuseItemTable(io_.get());
  io_->RecFlag = 1;
  EXPECT_EQ(SetEFuseTableFromNic(io_.get(), A(), 1), E_PG_EFUSE_CHK_PADDING) << Console();
  EXPECT_EQ(Fuse(at, 4), (Bytes{0xA3, 0x5A, 0x40, 0xD8}));
}

// "/swinfo" shows a record of any length whole: a GPHY Access 2 record of 124
// bytes on a chip of the fifth record format, console and log alike.
TEST_F(ParserSim, SwinfoShowsALongRecordWhole) {
  const FuseGeometry g = GeometryOfChip(0x3103);
  ASSERT_EQ(g.HwSuppOtpVer, 5);
  const std::uint32_t at = g.EfuseSkipByte;
  Bytes rec = {0x90, 60, 0x00, 0x00};
  for (int i = 0; i < 120; ++i) rec.push_back(static_cast<std::uint8_t>(0x10 + i));
  ASSERT_NO_FATAL_FAILURE(SetupChip(0x3103, Preset(at, rec)));
  InitEfuseItemTable(io_.get());
  io_->SwinfoFlag = 1;
  io_->NchkctFlag = 1;
  console_.Clear();
  SetEFuseTableFromNic(io_.get(), A(), 1);
  const std::string line = SwinfoGphyLines("Efuse", at, rec);
  EXPECT_NE(Console().find(line), std::string::npos) << Console();
  EXPECT_NE(Log().find(line), std::string::npos);
}

// Random area-0 contents: the parse reads nothing outside the image and area
// and "/rec" writes nothing at or past the end of area 0.
TEST_F(ParserSim, RandomFusesOfEveryAccessVersion) {
  std::mt19937 rng(20261212);
  for (std::uint32_t chip : plat::testing::TableShare({0x3101u, 0x4101u, 0x3105u, 0x4001u})) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(chip);
      SCOPED_TRACE(round);
      const FuseGeometry g = GeometryOfChip(chip);
      Bytes area(g.EfuseAutoloadEnd - g.EfuseSkipByte);
      for (std::uint8_t& b : area) b = static_cast<std::uint8_t>(rng());
      ASSERT_NO_FATAL_FAILURE(SetupChip(chip, Preset(g.EfuseSkipByte, area)));
      const std::uint32_t behind = std::min<std::uint32_t>(g.EfuseTotalSize, 2048) - g.EfuseAutoloadEnd;
      const Bytes before = Fuse(g.EfuseAutoloadEnd, std::min<std::uint32_t>(behind, 64));
      InitEfuseItemTable(io_.get());
      io_->RecFlag = round != 0 ? 1 : 0;
      io_->NchkctFlag = round == 0 ? 1 : 0;
      const PG_Status rc = SetEFuseTableFromNic(io_.get(), A(), 1);
      EXPECT_NE(rc, E_PG_EFUSE_CONFIG);  // unrecognised content is passed over or zeroed
      EXPECT_EQ(Fuse(g.EfuseAutoloadEnd, std::min<std::uint32_t>(behind, 64)), before);
      const PG_Status shown = ShowNicEfuseTable(io_.get());
      EXPECT_TRUE(shown == 0 || shown == E_PG_EFUSE_VIDPID || shown == E_PG_EFUSE_CONTENT_ERROR) << shown;
      StopSim();
    }
  }
}

}  // namespace
