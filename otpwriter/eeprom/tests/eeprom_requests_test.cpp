// What the EEPROM operations cost in register requests (each register request
// is two driver requests: Linkprobe's diagnostic-mode query and the block).
// Their wall time at a driver latency is a figure: perf/eeprom_figures.
#include <gtest/gtest.h>

#include <cstdio>

#include "otpwriter/eeprom/eeprom_access.h"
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
  // strap, words 0 and 56, the ID word written and read back, the aliasing
  // test (two writes, three reads) and the two restores. (GbE chips have the
  // type named for such a job.)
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
  //  straps 2 + 1, reads w0 w56 3 + 3, ID 5 + 3, aliasing 5 + 3 + 5 + 3 + 3, restores 5 + 5
  EXPECT_EQ(probe, 46u);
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

}  // namespace
