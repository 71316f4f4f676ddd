// A three-wire type switch against the simulated part, through the EEPROM
// access layer: the check by reading and the measurement before the first
// write (a board table: every row in the plain build, a share of them in the
// sanitizer builds).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_write.h"
#include "otpwriter/eeprom/tests/eeprom_test_util.h"
#include "platform/testing/table_share.h"

namespace {

using namespace otp;
using namespace otptest;

class TypeSwitch : public EepromSim {};

// A three-wire type switch against the part, on FE chips (the straps pick the
// frames) and on GbE and 2.5GbE chips with a 93C56 and a 93C66 (the same
// frames). A programmed part is checked by reading alone: no write command,
// and a part larger or smaller than the switch says ends 103 with its
// warning. A blank part is measured before the first write; one of another
// size fails that write with 103 and is left as it was, and so is every
// later write of the job. A part of the switch's size takes the write. On
// GbE and 2.5GbE chips a 93C46 switch reads a 93C56 or 93C66 in frames of
// another width: reading alone finds it, blank or programmed.
TEST_F(TypeSwitch, AgainstThePart) {
  struct Case {
    std::uint32_t chip;
    const char* part;
    std::uint32_t type;  // the switch
    bool programmed;     // ID word and node ID in words 0-3
    PG_Status rc;        // of the check by reading, then of the first write
    bool byReading = false;  // a blank part too is found by reading
  };
  const Case cases[] = {
      {0x1001, "93c46", kEeprom93C46, true, E_PG_SUCCESS},
      {0x1001, "93c56", kEeprom93C46, true, E_PG_EEPROM_NOT_SUPPORT},
      {0x1001, "93c66", kEeprom93C46, true, E_PG_EEPROM_NOT_SUPPORT},
      {0x2002, "93c46", kEeprom93C56, true, E_PG_EEPROM_NOT_SUPPORT},
      {0x2002, "93c56", kEeprom93C56, true, E_PG_SUCCESS},
      {0x2002, "93c66", kEeprom93C56, true, E_PG_EEPROM_NOT_SUPPORT},
      {0x2002, "93c56", kEeprom93C66, true, E_PG_EEPROM_NOT_SUPPORT},
      {0x2002, "93c66", kEeprom93C66, true, E_PG_SUCCESS},
      {0x3001, "93c56", kEeprom93C66, true, E_PG_EEPROM_NOT_SUPPORT},
      {0x3001, "93c66", kEeprom93C56, true, E_PG_EEPROM_NOT_SUPPORT},
      {0x3001, "93c56", kEeprom93C56, true, E_PG_SUCCESS},
      {0x4101, "93c56", kEeprom93C66, true, E_PG_EEPROM_NOT_SUPPORT},
      {0x4101, "93c66", kEeprom93C66, true, E_PG_SUCCESS},
      {0x1001, "93c46", kEeprom93C46, false, E_PG_SUCCESS},
      {0x1001, "93c56", kEeprom93C46, false, E_PG_EEPROM_NOT_SUPPORT},
      {0x2002, "93c46", kEeprom93C56, false, E_PG_EEPROM_NOT_SUPPORT},
      {0x3001, "93c56", kEeprom93C66, false, E_PG_EEPROM_NOT_SUPPORT},
      {0x4101, "93c56", kEeprom93C66, false, E_PG_EEPROM_NOT_SUPPORT},
      {0x4101, "93c66", kEeprom93C66, false, E_PG_SUCCESS},
      {0x3001, "93c56", kEeprom93C46, true, E_PG_EEPROM_NOT_SUPPORT, true},
      {0x3001, "93c66", kEeprom93C46, true, E_PG_EEPROM_NOT_SUPPORT, true},
      {0x4101, "93c56", kEeprom93C46, true, E_PG_EEPROM_NOT_SUPPORT, true},
      {0x4101, "93c66", kEeprom93C46, true, E_PG_EEPROM_NOT_SUPPORT, true},
      // (0x3001 keeps the frames its straps picked until the fuse's type
      // record changes them: a blank part tells nothing by reading there)
      {0x3001, "93c56", kEeprom93C46, false, E_PG_EEPROM_NOT_SUPPORT},
      {0x3001, "93c66", kEeprom93C46, false, E_PG_EEPROM_NOT_SUPPORT},
      {0x4101, "93c56", kEeprom93C46, false, E_PG_EEPROM_NOT_SUPPORT, true},
      {0x4101, "93c66", kEeprom93C46, false, E_PG_EEPROM_NOT_SUPPORT, true},
      {0x3001, "93c46", kEeprom93C46, true, E_PG_SUCCESS, true},
      {0x4101, "93c46", kEeprom93C46, false, E_PG_SUCCESS, true},
  };
  const Bytes head = {0x29, 0x81, 0x00, 0xE0, 0x4C, 0x00, 0x00, 0x10};
  for (const Case& c : plat::testing::TableShare(cases)) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chip << " " << c.part << " switch " << c.type
                                    << (c.programmed ? " programmed" : " blank"));
    ASSERT_NO_FATAL_FAILURE(SetUpPart(c.chip, c.part));
    io_->MsgMask = 0xFF;
    io_->PgAction = kPgActionWrite;
    io_->EepromType = c.type;
    io_->EepromTypeGiven = 1;
    if (c.programmed) Put(0, head);
    const std::string part = c.part;
    const std::uint32_t partSize = part == "93c46" ? 128 : part == "93c56" ? 256 : 512;
    const Bytes before = Part(0, partSize);
    EepromConfigEnable(io_.get(), A());
    ASSERT_EQ(CheckEepromType(io_.get(), A()), E_PG_SUCCESS);
    Mark();
    // A blank part tells nothing by reading.
    EXPECT_EQ(CheckEepromTypeSwitch(io_.get(), A()), c.programmed || c.byReading ? c.rc : E_PG_SUCCESS);
    EXPECT_EQ(WriteCommands(), 0u) << "the check by reading writes nothing";
    // Words 60 and 61 lie inside every part.
    EXPECT_EQ(EepromWriteUshort(io_.get(), A(), 60, 0x1234), c.rc);
    EXPECT_EQ(EepromWriteUshort(io_.get(), A(), 61, 0x5678), c.rc);
    EepromConfigDisable(io_.get(), A());
    Bytes expected = before;
    if (c.rc == E_PG_SUCCESS) {
      const Bytes words = {0x34, 0x12, 0x78, 0x56};
      std::copy(words.begin(), words.end(), expected.begin() + 120);
    }
    EXPECT_EQ(Part(0, partSize), expected);
    const std::string warning = std::string("Warning!!! EEPROM type may not be ") +
                                (c.type == kEeprom93C46 ? "93c46" : "93c56/66") + ".";
    EXPECT_EQ(Log().find(warning + "\nPlease check EEPROM type.\n") != std::string::npos, c.rc != E_PG_SUCCESS)
        << Log();
    EXPECT_EQ(Log().find("EEPROM does not exist!!!"), std::string::npos) << Log();
    EXPECT_EQ(sim_.Violations(), "");
    StopSim();
  }
}

// A switch decided on what the part answers, whatever word 0 holds: a part
// of the switch's size answers its words again one size further on, a part
// of half of it half a size further on. Parts with word 0 not the ID word
// (cleared words, a stray word, a part torn by a cut probe) on FE, GbE and
// 2.5GbE chips: a part that answers otherwise than the switch's size ends
// 103 by reading, before any write command; a part of the switch's size
// passes and takes the write; a part that answers one value throughout
// cannot be told by reading and is measured at the first write.
TEST_F(TypeSwitch, DecidedOnWhatThePartAnswers) {
  enum class Fill { kZeroThenA55A, kZero, kStrayWord200, kStrayWord0 };
  struct Case {
    std::uint32_t chip;
    const char* part;
    std::uint32_t type;  // the switch
    Fill fill;
    PG_Status byReading;  // of the check by reading
    PG_Status atWrite;    // of the first write
  };
  const Case cases[] = {
      {0x3001, "93c66", kEeprom93C56, Fill::kZeroThenA55A, E_PG_EEPROM_NOT_SUPPORT, E_PG_EEPROM_NOT_SUPPORT},
      {0x4101, "93c66", kEeprom93C56, Fill::kZeroThenA55A, E_PG_EEPROM_NOT_SUPPORT, E_PG_EEPROM_NOT_SUPPORT},
      {0x3001, "93c56", kEeprom93C66, Fill::kZeroThenA55A, E_PG_EEPROM_NOT_SUPPORT, E_PG_EEPROM_NOT_SUPPORT},
      {0x3001, "93c56", kEeprom93C56, Fill::kZeroThenA55A, E_PG_SUCCESS, E_PG_SUCCESS},
      {0x4101, "93c66", kEeprom93C66, Fill::kZeroThenA55A, E_PG_SUCCESS, E_PG_SUCCESS},
      {0x3001, "93c66", kEeprom93C56, Fill::kStrayWord200, E_PG_EEPROM_NOT_SUPPORT, E_PG_EEPROM_NOT_SUPPORT},
      {0x4101, "93c56", kEeprom93C56, Fill::kStrayWord0, E_PG_SUCCESS, E_PG_SUCCESS},
      {0x1001, "93c56", kEeprom93C46, Fill::kZeroThenA55A, E_PG_EEPROM_NOT_SUPPORT, E_PG_EEPROM_NOT_SUPPORT},
      {0x1001, "93c46", kEeprom93C56, Fill::kStrayWord0, E_PG_EEPROM_NOT_SUPPORT, E_PG_EEPROM_NOT_SUPPORT},
      {0x2002, "93c66", kEeprom93C56, Fill::kZero, E_PG_SUCCESS, E_PG_EEPROM_NOT_SUPPORT},
      {0x3001, "93c56", kEeprom93C56, Fill::kZero, E_PG_SUCCESS, E_PG_SUCCESS},
  };
  for (const Case& c : plat::testing::TableShare(cases)) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chip << " " << c.part << " switch " << c.type << " fill "
                                    << static_cast<int>(c.fill));
    ASSERT_NO_FATAL_FAILURE(SetUpPart(c.chip, c.part));
    io_->MsgMask = 0xFF;
    io_->EepromType = c.type;
    io_->EepromTypeGiven = 1;
    const std::string part = c.part;
    const std::uint32_t partSize = part == "93c46" ? 128 : part == "93c56" ? 256 : 512;
    Bytes fill(partSize, 0xFF);
    switch (c.fill) {
      case Fill::kZeroThenA55A:
        for (std::uint32_t i = 0; i < partSize; i += 2) {
          fill[i] = i == 0 ? 0x00 : 0x5A;
          fill[i + 1] = i == 0 ? 0x00 : 0xA5;
        }
        break;
      case Fill::kZero: std::fill(fill.begin(), fill.end(), 0x00); break;
      case Fill::kStrayWord200: fill[400] = 0x34, fill[401] = 0x12; break;
      case Fill::kStrayWord0: fill[0] = 0x34, fill[1] = 0x12; break;
    }
    Put(0, fill);
    // A job that only reads: the part is read on where words 0-3 hold one
    // value (a job that writes measures it instead).
    io_->PgAction = 6;
    EepromConfigEnable(io_.get(), A());
    ASSERT_EQ(CheckEepromType(io_.get(), A()), E_PG_SUCCESS);
    Mark();
    EXPECT_EQ(CheckEepromTypeSwitch(io_.get(), A()), c.byReading);
    EXPECT_EQ(WriteCommands(), 0u) << "the check by reading writes nothing";
    EXPECT_EQ(EepromWriteUshort(io_.get(), A(), 60, 0x1234), c.atWrite);
    EepromConfigDisable(io_.get(), A());
    Bytes expected = fill;
    if (c.atWrite == E_PG_SUCCESS) expected[120] = 0x34, expected[121] = 0x12;
    EXPECT_EQ(Part(0, partSize), expected);
    if (c.byReading != E_PG_SUCCESS) {
      EXPECT_EQ(WriteCommands(), 0u) << "a part found by reading is sent no write";
    }
    EXPECT_EQ(sim_.Violations(), "");
    StopSim();
  }
}

}  // namespace
