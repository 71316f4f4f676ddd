// What the EEPROM operations cost in register requests (each register request
// is two driver requests: Linkprobe's diagnostic-mode query and the block).
// Their wall time at a driver latency is a figure: perf/eeprom_figures.
#include <gtest/gtest.h>

#include <cstdio>

#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_write.h"
#include "otpwriter/eeprom/tests/eeprom_test_util.h"

namespace {

using namespace otp;
using namespace otptest;

class EepromRequests : public EepromSim {
 protected:
  std::size_t Registers() { return Since().size(); }
};

TEST_F(EepromRequests, PerOperation) {
  ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c66", "eeprom_straps = 2"));
  io_->PgAction = kPgActionEfCompareEeprom;
  ASSERT_NE(EepromConfigEnable(io_.get(), A()), 0);

  // Byte read: the command, one poll, the data read.
  Mark();
  std::uint8_t b = 0;
  ASSERT_EQ(EepromRead(io_.get(), A(), 7, &b), 0u);
  EXPECT_EQ(Registers(), 3u);
  // Word write: the command, one poll, and the read-back (three more).
  Mark();
  ASSERT_EQ(EepromWriteUshort(io_.get(), A(), 7, 0x1234), 0u);
  EXPECT_EQ(Registers(), 5u);
  // Probe of a blank 93C66 on an FE chip by an EEPROM write job, which
  // writes the part anyway: the two-wire strap (two reads), the 93C56/66
  // strap, words 0 and 56, index 252 (where a 93C46 taking these frames too
  // wide shows bit 15 of its word 0, to put word 0 back whole), the ID word
  // written and read back, the aliasing
  // test (word 128 read, written blank and read, word 0 read) and the two
  // restores. (GbE chips have the type named for such a job.)
  EepromConfigDisable(io_.get(), A());
  StopSim();
  ASSERT_NO_FATAL_FAILURE(SetUpPart(0x2002, "93c66", "eeprom_straps = 2"));
  ASSERT_NE(EepromConfigEnable(io_.get(), A()), 0);
  Mark();
  io_->PgTarget = kTargetEeprom;
  io_->PgAction = kPgActionWrite;
  ASSERT_EQ(CheckEepromType(io_.get(), A()), 0u);
  EXPECT_EQ(io_->EepromType, kEeprom93C66);
  const std::size_t probe = Registers();
  //  straps 2 + 1, reads w0 w56 3 + 3, index 252 3, ID 5 + 3, aliasing 3 + 5 + 3 + 3, restores 5 + 5
  EXPECT_EQ(probe, 44u);
  // Erase without "/eraseall": 253 words, then the odd byte 506 (read, write).
  Mark();
  ASSERT_EQ(EepromEraseAll(io_.get(), A()), 0u);
  EXPECT_EQ(Registers(), 253u * 5u + 3u + 5u);
  std::printf("requests per byte read 3, word write 5, probe %zu, erase %zu (register requests)\n", probe,
              std::size_t{253u * 5u + 8u});
}

// The erase of a whole 93C66 without "/eraseall": its driver requests, the
// same on a second erase.
TEST_F(EepromRequests, EraseOfAWholePart) {
  ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c66", "eeprom_straps = 2", false));
  Sized(kEeprom93C66, 512);
  io_->PgAction = kPgActionWrite;
  ASSERT_NE(EepromConfigEnable(io_.get(), A()), 0);
  std::size_t before = DriverRequests();
  ASSERT_EQ(EepromEraseAll(io_.get(), A()), 0u);
  const std::size_t requests = DriverRequests() - before;
  EXPECT_EQ(requests, 2u * (253u * 5u + 8u));
  before = DriverRequests();
  ASSERT_EQ(EepromEraseAll(io_.get(), A()), 0u);
  EXPECT_EQ(DriverRequests() - before, requests);
}

// A write job's size measurement cut off at each of its requests (the
// adapter removed there): whatever the cut left, the part holds its own bytes
// and blank ones, at most the ID word in word 0, never a byte the next run
// takes for stray content behind the chain (the aliasing test's probe once
// left 0x0000 in word 128 of a blank 93C66 cut before its restore).
TEST_F(EepromRequests, ASizeMeasurementCutAnywhereLeavesOnlyBlankBytes) {
  ASSERT_NO_FATAL_FAILURE(SetUpPart(0x2002, "93c66", "eeprom_straps = 2"));
  const std::uint64_t before = Count("requests");
  ASSERT_NE(EepromConfigEnable(io_.get(), A()), 0);
  io_->PgAction = kPgActionWrite;
  ASSERT_EQ(CheckEepromType(io_.get(), A()), 0u);
  const std::uint64_t probe = Count("requests") - before;
  EepromConfigDisable(io_.get(), A());
  StopSim();
  for (std::uint64_t k = 1; k <= probe; ++k) {
    SCOPED_TRACE(k);
    ASSERT_NO_FATAL_FAILURE(SetUpPart(0x2002, "93c66", "eeprom_straps = 2", false));
    ASSERT_EQ(Ctl("remove-after 0 " + std::to_string(Count("requests") + k)).rfind("ok", 0), 0u);
    if (EepromConfigEnable(io_.get(), A()) != 0) {
      io_->PgAction = kPgActionWrite;
      CheckEepromType(io_.get(), A());
    }
    const Bytes part = Part(0, 512);
    ASSERT_EQ(part.size(), 512u);
    const bool word0Blank = part[0] == 0xFF && part[1] == 0xFF;
    const bool word0Id = part[0] == 0x29 && part[1] == 0x81;
    EXPECT_TRUE(word0Blank || word0Id) << HexText(Bytes(part.begin(), part.begin() + 2));
    for (std::size_t i = 2; i < part.size(); ++i) ASSERT_EQ(part[i], 0xFF) << "byte " << i;
    StopSim();
  }
}

}  // namespace
