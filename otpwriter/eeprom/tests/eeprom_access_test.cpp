// EEPROM access over the real transport against the simulated part: type
// detection on each family, word write retries and time-outs, erase, opening
// and closing, and the hardware-lost bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>

#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/reg_poll.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_write.h"
#include "otpwriter/eeprom/tests/eeprom_test_util.h"

namespace {

using namespace otp;
using namespace otptest;

class Access : public EepromSim {
 protected:
  PG_Status Detect() {
    EepromConfigEnable(io_.get(), A());
    const PG_Status rc = CheckEepromType(io_.get(), A());
    EepromConfigDisable(io_.get(), A());
    return rc;
  }
  std::size_t AccessRequests() {
    std::size_t n = 0;
    for (const BlockRequest& r : Since())
      if (r.space == 1 && r.address == 0xDC80) ++n;
    return n;
  }
};

struct PartKind {
  const char* name;
  std::uint32_t type;
  std::uint32_t size;
};
const PartKind kParts[] = {{"93c46", kEeprom93C46, 128},   {"93c56", kEeprom93C56, 256},   {"93c66", kEeprom93C66, 512},
                       {"twsi128", kEepromTwsi, 128}, {"twsi256", kEepromTwsi, 256}, {"twsi512", kEepromTwsi, 512}};

// Every part on each family, blank and programmed: a programmed part (the ID
// word in word 0) is sized by reading, in a job that only reads; a blank part
// is probed by a job that writes it, which writes and restores. The chip's
// registers are as before once access is closed.
TEST_F(Access, DetectsEveryPartOnEveryFamilyAndRestoresIt) {
  struct Chip {
    std::uint32_t code;
    const char* extra;
  };
  const Chip chips[] = {{0x2002, ""}, {0x2001, ""}, {0x2001, "pla.FC2A:2 = 0x0101"}, {0x3001, ""}, {0x4001, ""}};
  for (const Chip& chip : chips) {
    for (const PartKind& part : kParts) {
      for (bool programmed : {false, true}) {
        SCOPED_TRACE(testing::Message() << std::hex << chip.code << " " << chip.extra << " " << part.name
                                        << (programmed ? " programmed" : " blank"));
        ASSERT_NO_FATAL_FAILURE(SetUpPart(chip.code, part.name, chip.extra));
        // A programmed part is sized by reading in the compare, which only
        // reads; a blank one is probed by an EEPROM write job, which writes
        // the part anyway. A chip that needs the type named for that job
        // says so and sends the part nothing.
        io_->PgTarget = kTargetEeprom;
        io_->PgAction = programmed ? kPgActionEfCompareEeprom : kPgActionWrite;
        Bytes content(part.size, 0xFF);
        if (programmed) {
          for (std::uint32_t i = 0; i < part.size; ++i) content[i] = static_cast<std::uint8_t>(i * 7 + 3);
          content[0] = 0x29;
          content[1] = 0x81;
          Put(0, content);
        }
        const std::string before06 = Get("pla.DC06"), before08 = Get("pla.DC08"), before84 = Get("pla.DC84");
        Mark();
        const PG_Status rc = Detect();
        if (!programmed && rc == E_PG_EEPROM_CONFIG) {
          EXPECT_NE(Log().find("Please Assign EEPROM Type"), std::string::npos) << Log();
          EXPECT_EQ(WriteCommands(), 0u);
          EXPECT_EQ(Part(0, part.size), content);
          EXPECT_EQ(sim_.Violations(), "");
          StopSim();
          continue;
        }
        ASSERT_EQ(rc, 0u) << console_.Text();
        EXPECT_EQ(io_->EepromType, part.type);
        EXPECT_EQ(io_->EepromSize, part.size);
        EXPECT_EQ(io_->EepromUsableEnd, part.size - 6);
        EXPECT_EQ(WriteCommands() > 0, !programmed);
        EXPECT_EQ(Part(0, part.size), content);
        EXPECT_EQ(Get("pla.DC06"), before06);
        EXPECT_EQ(Get("pla.DC08"), before08);
        EXPECT_EQ(Get("pla.DC84"), before84);
        EXPECT_EQ(sim_.Violations(), "");
        EXPECT_EQ(Get("eeprom_blocked"), "0");
        StopSim();
      }
    }
  }
}

// Foreign content is left alone: a warning, 103, no write; the ID word in word
// 0 never counts as foreign.
TEST_F(Access, ForeignContentIsNotProbed) {
  struct Case {
    const char* part;
    Bytes w0;
    const char* warning;
    PG_Status rc;
  };
  const Case cases[] = {
      {"93c46", {0x34, 0x12}, "Warning!!! EEPROM type may not be 93c46.", E_PG_EEPROM_NOT_SUPPORT},
      {"93c66", {0x34, 0x12}, "Warning!!! EEPROM type may not be 93c56/66.", E_PG_EEPROM_NOT_SUPPORT},
      {"twsi256", {0x34, 0x12}, "Warning!!! EEPROM type may not be twsi.", E_PG_EEPROM_NOT_SUPPORT},
      {"93c66", {0x29, 0x81}, nullptr, E_PG_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, c.part));
    io_->MsgMask = 0xFF;
    io_->PgAction = kPgActionEfCompareEeprom;
    Put(0, c.w0);
    Put(112, {0x78, 0x56});
    Mark();
    EXPECT_EQ(Detect(), c.rc);
    if (c.warning) {
      EXPECT_EQ(WriteCommands(), 0u);
      EXPECT_NE(Log().find(std::string(c.warning) + "\nPlease check EEPROM type.\n"), std::string::npos) << Log();
      EXPECT_NE(Log().find("EEPROM does not exist!!!"), std::string::npos);
    }
    EXPECT_EQ(Part(0, 2), c.w0);
    StopSim();
  }
}

// No part at all: 103. The type switches probe nothing and pass even without
// a part, on a part of another size too (the job checks a three-wire switch
// against the part, below); "/twsi" measures the part, and fails on a chip
// without two-wire support.
TEST_F(Access, TypeSwitchesAndAbsentParts) {
  struct Case {
    const char* name;
    std::uint32_t chip;
    const char* part;
    std::uint32_t type;  // given, 0 = probe
    std::uint32_t userSize;
    PG_Status rc;
    std::uint32_t size;
    bool accesses;
    std::uint32_t action = kPgActionEfCompareEeprom;
  };
  const Case cases[] = {
      // Reading cannot tell no part from a blank one: the compare asks for
      // the type, as every job that only reads does.
      {"no part", 0x2002, "none", 0, 0, E_PG_EEPROM_CONFIG, 0, true},
      {"/93c46 without a part", 0x2002, "none", kEeprom93C46, 0, E_PG_SUCCESS, 128, false},
      {"FE /93c46 on a 93C46", 0x1001, "93c46", kEeprom93C46, 0, E_PG_SUCCESS, 128, false},
      {"FE /93c46 on a 93C56", 0x1001, "93c56", kEeprom93C46, 0, E_PG_SUCCESS, 128, false},
      {"FE /93c56 on a 93C46", 0x2002, "93c46", kEeprom93C56, 0, E_PG_SUCCESS, 256, false},
      {"FE /93c66 on a 93C66", 0x2002, "93c66", kEeprom93C66, 0, E_PG_SUCCESS, 512, false},
      {"/93c46 on a GbE chip without a part", 0x3001, "none", kEeprom93C46, 0, E_PG_SUCCESS, 128, false},
      {"/93c56", 0x3001, "none", kEeprom93C56, 0, E_PG_SUCCESS, 256, false},
      {"/93c66", 0x4101, "none", kEeprom93C66, 0, E_PG_SUCCESS, 512, false},
      {"/eepsize 100", 0x3001, "none", kEepromUserSize, 0x100, E_PG_SUCCESS, 0x100, false},
      {"/twsi measures", 0x4101, "twsi512", kEepromTwsi, 0, E_PG_SUCCESS, 512, true, kPgActionWrite},
      {"/twsi without a part", 0x4101, "none", kEepromTwsi, 0, E_PG_EEPROM_NOT_SUPPORT, 0, true},
      {"/twsi without two-wire support", 0x3101, "twsi256", kEepromTwsi, 0, E_PG_EEPROM_NOT_SUPPORT, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(SetUpPart(c.chip, c.part));
    io_->PgAction = c.action;
    io_->EepromType = c.type;
    io_->EepromTypeGiven = c.type ? 1 : 0;
    io_->EepromUserSize = c.userSize;
    Mark();
    EepromConfigEnable(io_.get(), A());
    Mark();
    EXPECT_EQ(CheckEepromType(io_.get(), A()), c.rc);
    EXPECT_EQ(AccessRequests() > 0, c.accesses);
    if (c.rc == E_PG_SUCCESS) {
      EXPECT_EQ(io_->EepromSize, c.size);
      EXPECT_EQ(io_->EepromUsableEnd, c.size - 6);
    }
    StopSim();
  }
}

// A blank 93C46 behind the 93C56/66 strap of an FE chip takes the strap's
// frames two address bits too wide. A writing job without a switch probes
// it: the ID word written at word 0 reads back as such a 93C46 answers it,
// and its word 0 is put back whole as it read before; no part of the
// strap's types is found, and the part is as it was.
TEST_F(Access, BlankProbeOfAPartInFramesTooWideLeavesThePart) {
  for (std::uint32_t chip : {0x2002u, 0x2001u}) {
    SCOPED_TRACE(testing::Message() << std::hex << chip);
    ASSERT_NO_FATAL_FAILURE(SetUpPart(chip, "93c46", "eeprom_straps = 2"));
    io_->PgTarget = kTargetEeprom;
    io_->PgAction = kPgActionWrite;
    const Bytes blank(128, 0xFF);
    ASSERT_EQ(Part(0, 128), blank);
    Mark();
    const PG_Status rc = Detect();
    EXPECT_NE(rc, E_PG_SUCCESS) << console_.Text();
    EXPECT_GT(WriteCommands(), 0u);
    EXPECT_EQ(Part(0, 128), blank);
    EXPECT_EQ(sim_.Violations(), "");
    StopSim();
  }
}

// A failed "/twsi" measurement fails this adapter only: the switch stays for
// the next adapter, whose part is measured.
TEST_F(Access, FailedTwsiMeasurementKeepsTheSwitch) {
  ASSERT_NO_FATAL_FAILURE(SetUpPart(0x4101, "twsi256", "eeprom_wp = 1"));
  io_->EepromType = kEepromTwsi;
  io_->EepromTypeGiven = 1;
  EXPECT_EQ(Detect(), E_PG_EEPROM_NOT_SUPPORT);
  EXPECT_NE(Log().find("#0 CheckTwsiEepromSize fail!!!\n"), std::string::npos);
  EXPECT_EQ(io_->EepromType, kEepromTwsi);
  ASSERT_EQ(Ctl("set 0 eeprom_wp 0"), "ok");
  EXPECT_EQ(Detect(), E_PG_SUCCESS);
  EXPECT_EQ(io_->EepromSize, 256);
}

// Chips that need the type named: 96 with their text. "/efcpeep" reads the
// part first; a blank part cannot be sized by reading, and it asks with the
// same text.
TEST_F(Access, PleaseAssignTheType) {
  const char* k93 = "\n Please Assign EEPROM Type (Using /93c46, /93c56 or /93c66).\n";
  const char* kAll = "\n Please Assign EEPROM Type (Using /93c46, /93c56, /93c66 or /twsi).\n";
  struct Case {
    std::uint32_t chip;
    std::uint32_t target;
    std::uint32_t action;
    std::uint32_t wreepfss;
    const char* text;
  };
  const Case cases[] = {
      {0x3001, kTargetEeprom, 6, 0, k93},    {0x3001, kTargetEfuse, 7, 1, k93},
      {0x4101, kTargetEeprom, 6, 0, kAll},   {0x4101, kTargetEfuse, 7, 1, kAll},
      {0x3001, kTargetEeprom, 31, 0, k93},   {0x4101, kTargetEeprom, 31, 0, kAll},
      {0x4101, kTargetEfuse, 7, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chip << " action " << std::dec << c.action);
    ASSERT_NO_FATAL_FAILURE(SetUpPart(c.chip, "93c56"));
    io_->PgTarget = c.target;
    io_->PgAction = c.action;
    io_->WreepfssFlag = c.wreepfss;
    io_->EepromHwLost = 1;
    const PG_Status rc = Detect();
    if (c.text) {
      EXPECT_EQ(rc, E_PG_EEPROM_CONFIG);
      EXPECT_EQ(io_->EepromHwLost, 0);
      EXPECT_NE(Log().find(c.text), std::string::npos) << Log();
    } else if (c.target == kTargetEfuse && !c.wreepfss) {
      // The eFuse write without "/wreepfss" writes only a part in use: a
      // blank part is none to it, and it is told so.
      EXPECT_EQ(rc, E_PG_EEPROM_NOT_SUPPORT);
      EXPECT_EQ(Log().find("Please Assign"), std::string::npos) << Log();
    } else {
      EXPECT_EQ(rc, E_PG_SUCCESS);
      EXPECT_EQ(io_->EepromType, kEeprom93C56);
    }
    StopSim();
  }
}

// A word that reads back wrong is written again up to three times.
TEST_F(Access, WordWriteRetries) {
  struct Case {
    std::uint32_t wrong;
    PG_Status rc;
    std::uint32_t flags;
    std::size_t writes;
  };
  const Case cases[] = {{0, 0, 0, 1}, {3, 0, kEepromErrRecovery, 4},
                        {4, E_PG_EEPROM_ERASE_FAIL, kEepromErrRecovery | kEepromErrRetryExceeded, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wrong);
    ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c46", "eeprom_mismatch = 9:" + std::to_string(c.wrong)));
    EepromConfigEnable(io_.get(), A());
    Mark();
    EXPECT_EQ(EepromWriteUshort(io_.get(), A(), 9, 0xBEEF), c.rc);
    EXPECT_EQ(io_->EepromIoErrFlags, c.flags);
    EXPECT_EQ(WriteCommands(), c.writes);
    EXPECT_EQ(io_->EepromImageCopy[18], 0xEF);
    EXPECT_EQ(io_->EepromImageCopy[19], 0xBE);
    const std::string log = Log();
    if (c.wrong == 3) {
      EXPECT_NE(log.find("Write EEPROM short Failed !!! retry 3 times..."), std::string::npos);
      EXPECT_EQ(log.find("retry times exceed"), std::string::npos);
      EXPECT_EQ(Part(18, 2), (Bytes{0xEF, 0xBE}));
    }
    if (c.wrong == 4) {
      EXPECT_NE(log.find("Write EEPROM retry 4 times...\nWrite EEPROM short Failed !!! retry times exceed\n"),
                std::string::npos)
          << log;
      EXPECT_EQ(log.find("retry 4 times...\nWrite EEPROM short Failed !!! retry 4"), std::string::npos);
    }
    StopSim();
  }
}

// Polls end after 10,000 reads whatever the last one shows.
TEST_F(Access, PollLimit) {
  struct Case {
    const char* key;
    const char* busy;
    bool write;
    PG_Status rc;
    const char* text;
  };
  const Case cases[] = {
      {"eeprom_busy_read", "9998", false, E_PG_SUCCESS, nullptr},
      {"eeprom_busy_read", "9999", false, E_PG_EEPROM_READ_FAIL, "Eeprom read short R access flag not changed.\n"},
      {"eeprom_busy_write", "9998", true, E_PG_SUCCESS, nullptr},
      {"eeprom_busy_write", "9999", true, E_PG_EEPROM_WRITE, "Eeprom write short access flag not changed.\n"},
      {"eeprom_busy_write", "never", true, E_PG_EEPROM_WRITE, "Eeprom write short access flag not changed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.busy);
    ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c46", std::string(c.key) + " = " + c.busy, false));
    EepromConfigEnable(io_.get(), A());
    const std::size_t before = DriverRequests();
    std::uint16_t v = 0;
    // A word of the record area: the NODEID words would meet the station's
    // rule first (eeprom_write.h).
    const PG_Status rc = c.write ? EepromWriteUshort(io_.get(), A(), 12, 0x1234) : EepromReadUshort(io_.get(), A(), 12, &v);
    EXPECT_EQ(rc, c.rc);
    if (c.text) {
      EXPECT_NE(Log().find(c.text), std::string::npos);
    }
    if (std::string(c.busy) == "never") {
      // Linkprobe puts the driver in diagnostic mode before each register
      // request: one command and 10,000 polls are 2 x 10,001 requests.
      EXPECT_EQ(DriverRequests() - before, 2u * (1u + 10000u));
    }
    if (!c.write && rc != 0) {
      EXPECT_EQ(v, 0xFFFF);
    }
    StopSim();
  }
}

// A run killed right after it wrote a word leaves the part busy. The next
// job's first command waits for the access engine to be idle instead of
// landing in the running write; an engine that never gets idle takes no
// command and stops the job's commands, within the poll bound.
TEST_F(Access, FirstCommandWaitsForAnIdleEngine) {
  struct Case {
    const char* busy;
    PG_Status rc;
  };
  for (const Case& c : {Case{"5", E_PG_SUCCESS}, Case{"never", E_PG_EEPROM_READ_FAIL}}) {
    SCOPED_TRACE(c.busy);
    ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c46", std::string("eeprom_busy_write = ") + c.busy, false));
    Sized(kEeprom93C46, 128);
    EepromConfigEnable(io_.get(), A());
    // The killed run's last command: a write of word 3, never polled.
    ASSERT_EQ(DirectWriteValue(io_.get(), A(), kAccessPla, kEepromAccessReg, 4, kEepromWriteCmd | 3u << 16 | 0x1234),
              1);
    ResetRegAccessState(io_.get());
    const std::size_t before = DriverRequests();
    std::uint16_t v = 0;
    EXPECT_EQ(EepromReadUshort(io_.get(), A(), 3, &v), c.rc) << console_.Text();
    if (c.rc == E_PG_SUCCESS) {
      EXPECT_EQ(v, 0x1234);
    } else {
      // The bounded idle check and nothing else; no later command either.
      EXPECT_EQ(DriverRequests() - before, 2u * kEepromPollLimit);
      EXPECT_TRUE(ControllerHung(io_.get(), A(), kCtlEeprom));
      EXPECT_EQ(EepromWriteUshort(io_.get(), A(), 4, 0x1), E_PG_EEPROM_WRITE);
    }
    EXPECT_EQ(sim_.Violations(), "");
    StopSim();
  }
}

// An access engine that a killed run left busy for good: each later job
// finds it busy at its first command, says once why and what clears it, and
// sends it nothing more (a re-plug ends the command: PowerCycleEndsARunningCommand).
TEST_F(Access, EngineLeftBusySaysAReplugClearsIt) {
  const char* kStillBusy =
      "#0 EEPROM access engine is still busy with an earlier command, re-plug the adapter to clear it !!!\n";
  ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c46", "eeprom_busy_write = never", false));
  Sized(kEeprom93C46, 128);
  EepromConfigEnable(io_.get(), A());
  ASSERT_EQ(DirectWriteValue(io_.get(), A(), kAccessPla, kEepromAccessReg, 4, kEepromWriteCmd | 3u << 16 | 0x1234),
            1);
  for (int job = 0; job < 2; ++job) {
    SCOPED_TRACE(job);
    ResetRegAccessState(io_.get());
    console_.Clear();
    std::uint16_t v = 0;
    EXPECT_EQ(EepromReadUshort(io_.get(), A(), 3, &v), E_PG_EEPROM_READ_FAIL);
    const std::size_t before = DriverRequests();
    EXPECT_EQ(EepromReadUshort(io_.get(), A(), 4, &v), E_PG_EEPROM_READ_FAIL);
    EXPECT_EQ(EepromWriteUshort(io_.get(), A(), 5, 0x1), E_PG_EEPROM_WRITE);
    EXPECT_EQ(DriverRequests(), before) << "the engine left alone";
    const std::string text = console_.Text();
    const std::size_t at = text.find(kStillBusy);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(kStillBusy, at + 1), std::string::npos) << "said once a job\n" << text;
  }
  EXPECT_EQ(sim_.Violations(), "");
  StopSim();
}

// A power cycle (re-plug) ends a running command: the access register no
// longer shows it, so the next job's idle check finds the engine idle.
TEST_F(Access, PowerCycleEndsARunningCommand) {
  ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c46", "eeprom_busy_write = never", false));
  EepromConfigEnable(io_.get(), A());
  ASSERT_EQ(DirectWriteValue(io_.get(), A(), kAccessPla, kEepromAccessReg, 4, kEepromWriteCmd | 3u << 16 | 0x1234),
            1);
  const auto shown = [&] { return std::stoul(Get("pla.DC80 4"), nullptr, 16); };
  EXPECT_NE(shown() & (kEepromReadCmd | kEepromWriteCmd), 0u);
  ASSERT_EQ(Ctl("unplug 0"), "ok");
  ASSERT_EQ(Ctl("plug 0"), "ok");
  EXPECT_EQ(shown() & (kEepromReadCmd | kEepromWriteCmd), 0u);
}

// Without "/eraseall" the last five bytes stay; outside a program action the
// erase is noted. The progress line is on the console only.
TEST_F(Access, Erase) {
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole);
    ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c46"));
    Put(0, Bytes(128, 0x00));
    Sized(kEeprom93C46, 128);
    io_->EepromEraseWhole = whole ? 1 : 0;
    io_->PgAction = 23;
    EepromConfigEnable(io_.get(), A());
    Mark();
    ASSERT_EQ(EepromEraseAll(io_.get(), A()), 0u);
    if (whole) {
      EXPECT_EQ(Part(0, 128), Bytes(128, 0xFF));
      EXPECT_EQ(WriteCommands(), 64u);
      EXPECT_EQ(io_->EepromIoErrFlags, 0u);
    } else {
      Bytes kept(128, 0xFF);
      std::fill(kept.begin() + 123, kept.end(), 0x00);
      EXPECT_EQ(Part(0, 128), kept);
      EXPECT_EQ(WriteCommands(), 62u);
      EXPECT_EQ(io_->EepromIoErrFlags, kEepromErrErased);
    }
    EXPECT_NE(console_.Text().find(" / Proceeding..... 1%\r - Proceeding..... 3%\r \\ Proceeding"), std::string::npos);
    EXPECT_NE(console_.Text().find(" / Proceeding.....100%\r"), std::string::npos);
    EXPECT_EQ(Log().find("Proceeding"), std::string::npos);
    StopSim();
  }
  // In a program action the erase is no error of the job.
  ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c46"));
  Sized(kEeprom93C46, 128);
  io_->PgAction = kPgActionWrite;
  EepromConfigEnable(io_.get(), A());
  ASSERT_EQ(EepromEraseAll(io_.get(), A()), 0u);
  EXPECT_EQ(io_->EepromIoErrFlags, 0u);
}

// Opening and closing by family: the enable bit, the interface and pin
// selection of the 2.5GbE chips, the pad registers of the FE chips.
TEST_F(Access, OpeningAndClosing) {
  struct Case {
    std::uint32_t type;
    const char* dc48;
    const char* dc00;
    const char* dc26;
  };
  const Case cases[] = {{kEeprom93C46, "0x0080", "0x00", "0x00"},
                        {kEeprom93C66, "0x0080", "0x00", "0x01"},
                        {kEepromTwsi, "0x0100", "0x01", "0x00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_NO_FATAL_FAILURE(SetUpPart(0x4101, "twsi512", "pla.DC48:2 = 0xFFFF"));
    io_->EepromType = c.type;
    ASSERT_NE(EepromConfigEnable(io_.get(), A()), 0);
    EXPECT_EQ(Get("pla.DC84 1"), "0x01");
    EXPECT_EQ(Get("pla.DC48 2"), c.type == kEepromTwsi ? "0xFF3F" : "0xFEBF");
    EXPECT_EQ(Get("pla.DC00 1"), c.dc00);
    EXPECT_EQ(Get("pla.DC26 1"), c.dc26);
    ASSERT_NE(EepromConfigDisable(io_.get(), A()), 0);
    EXPECT_EQ(Get("pla.DC84 1"), "0x00");
    StopSim();
    (void)c.dc48;
  }
  // FE: saved, written from the sources, restored; a failed write is reported.
  ASSERT_NO_FATAL_FAILURE(SetUpPart(0x2002, "93c46"));
  const std::string pads = Get("pla.DC06 2") + Get("pla.DC08 2") + Get("pla.DC0A 2");
  ASSERT_NE(EepromConfigEnable(io_.get(), A()), 0);
  EXPECT_EQ(Get("pla.DC06 2"), Get("pla.D03E 2"));
  EXPECT_EQ(Get("pla.DC08 2"), Get("pla.D03A 2"));
  EXPECT_EQ(Get("pla.DC0A 2"), Get("pla.D03C 2"));
  ASSERT_NE(EepromConfigDisable(io_.get(), A()), 0);
  EXPECT_EQ(Get("pla.DC06 2") + Get("pla.DC08 2") + Get("pla.DC0A 2"), pads);
  ASSERT_EQ(Ctl("fail 0 1 31"), "ok");
  EXPECT_EQ(EepromConfigDisable(io_.get(), A()), 0);
  EXPECT_NE(Log().find("#0 RestorePADMUXSetting fail!!!\n#0 EepromConfigDisable fail!!!\n"), std::string::npos);
}

// Each request of a word write and of a word read in turn failing or
// answered short: a command whose write was answered short has reached the
// part and runs, and one whose poll failed still runs. The failure returns
// only once the busy bit reads clear, so the next command of the job never
// lands in a running one (the part counts that as a protocol fault) and the
// next word is written.
TEST_F(Access, CommandWithAFailedAnswerIsWaitedOut) {
  for (bool write : {true, false}) {
    SCOPED_TRACE(write ? "write" : "read");
    ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c66", "eeprom_busy_write = 3\neeprom_busy_read = 3"));
    Sized(kEeprom93C66, 512);
    EepromConfigEnable(io_.get(), A());
    std::uint16_t w = 0;
    const auto op = [&](std::uint16_t index) {
      return write ? EepromWriteUshort(io_.get(), A(), index, 0xBEEF) : EepromReadUshort(io_.get(), A(), index, &w);
    };
    const std::size_t before = DriverRequests();
    ASSERT_EQ(op(9), 0u);
    const std::size_t requests = DriverRequests() - before;
    ASSERT_GT(requests, 3u);
    std::uint16_t index = 10;
    for (const char* fault : {"short-at 0 %zu 4", "fail-at 0 %zu 31"}) {
      for (std::size_t k = 0; k < requests; ++k, index = static_cast<std::uint16_t>(index + 2)) {
        char command[48];
        std::snprintf(command, sizeof command, fault, k);
        SCOPED_TRACE(command);
        ASSERT_EQ(Ctl(command), "ok");
        op(index);
        ASSERT_EQ(Ctl("clear 0"), "ok");  // a fault the operation did not reach
        EXPECT_FALSE(ControllerHung(io_.get(), A(), kCtlEeprom));
        EXPECT_EQ(io_->HwLost, 0u);
        ASSERT_EQ(sim_.Violations(), "");
        EXPECT_EQ(EepromWriteUshort(io_.get(), A(), static_cast<std::uint16_t>(index + 1), 0x1234), 0u);
        EXPECT_EQ(Part(2 * (index + 1), 2), (Bytes{0x34, 0x12}));
        ASSERT_EQ(sim_.Violations(), "");
      }
    }
    EepromConfigDisable(io_.get(), A());
    StopSim();
  }
}

// A failed access leaves 0xFF / 0xFFFF; with the adapter gone the latch and
// EepromHwLost are set, no retry runs, and the next adapter's reset clears
// both.
TEST_F(Access, FailedAccessesAndTheLatch) {
  ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c46", "eeprom_mismatch = 2:9"));
  EepromConfigEnable(io_.get(), A());
  Put(4, {0x12, 0x34});
  ASSERT_EQ(Ctl("fail-after 0 0 1 31"), "ok");
  std::uint8_t b = 0;
  EXPECT_EQ(EepromRead(io_.get(), A(), 5, &b), E_PG_EEPROM_READ_FAIL);
  EXPECT_EQ(b, 0xFF);
  EXPECT_EQ(io_->HwLost, 0u);
  EXPECT_EQ(io_->EepromHwLost, 0);
  EXPECT_EQ(EepromRead(io_.get(), A(), 5, &b), 0u);
  EXPECT_EQ(b, 0x34);

  ASSERT_EQ(Ctl("fail 0 always 31"), "ok");
  std::uint16_t w = 0;
  EXPECT_EQ(EepromReadUshort(io_.get(), A(), 2, &w), E_PG_EEPROM_READ_FAIL);
  EXPECT_EQ(w, 0xFFFF);
  EXPECT_EQ(io_->HwLost, 1u);
  EXPECT_EQ(io_->EepromHwLost, 1);
  ASSERT_EQ(Ctl("clear 0"), "ok");
  Mark();
  EXPECT_EQ(EepromWriteUshort(io_.get(), A(), 2, 0x5555), E_PG_EEPROM_WRITE);
  EXPECT_EQ(WriteCommands(), 1u);
  EXPECT_EQ(Log().find("Write EEPROM retry"), std::string::npos);
  ResetRegAccessState(io_.get());
  EXPECT_EQ(io_->HwLost, 0u);
  EXPECT_EQ(io_->EepromHwLost, 0);
}

// The EEPROM write wait against a three-wire part's write cycle (typical
// 2 ms, maximum 6 ms), on the one clock that the tool's polls and the part's
// busy time share, on each three-wire size: each passes; a write busy just past
// the tool's bound (the first of its count of reads, 1.25 s at the bench's
// 125 us a read, and its time, kCommandWaitMs) fails with the write code and
// the busy text.
TEST_F(Access, WriteCycleTimesAgainstTheBound) {
  const std::uint64_t boundMs = std::min<std::uint64_t>(kCommandWaitMs, kEepromPollLimit * 125 / 1000);
  const std::uint64_t pastUs = (boundMs + 10) * 1000;
  for (const char* part : {"93c46", "93c56", "93c66"}) {
    for (std::uint64_t us : {std::uint64_t{2000}, std::uint64_t{6000}, pastUs}) {
      SCOPED_TRACE(testing::Message() << part << " " << us << " us");
      ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, part, "eeprom_busy_write = " + std::to_string(us) + "us", false));
      EepromConfigEnable(io_.get(), A());
      const std::uint64_t t0 = plat::GetTickCount64();
      const PG_Status rc = EepromWriteUshort(io_.get(), A(), 12, 0x1234);  // outside the NODEID words
      const std::uint64_t spent = plat::GetTickCount64() - t0;
      if (us != pastUs) {
        EXPECT_EQ(rc, E_PG_SUCCESS) << Log();
        std::uint16_t v = 0;
        EXPECT_EQ(EepromReadUshort(io_.get(), A(), 12, &v), E_PG_SUCCESS);
        EXPECT_EQ(v, 0x1234);
      } else {
        EXPECT_EQ(rc, E_PG_EEPROM_WRITE);
        EXPECT_NE(Log().find("Eeprom write short access flag not changed.\n"), std::string::npos) << Log();
        EXPECT_GE(spent, boundMs);
        EXPECT_LT(spent, boundMs + 1000);
      }
      EXPECT_EQ(sim_.Violations(), "");
      StopSim();
    }
  }
}
}  // namespace
