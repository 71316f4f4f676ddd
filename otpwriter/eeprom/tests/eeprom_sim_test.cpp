// The simulated EEPROM and its access engine, driven through the register
// access layer alone: wrap, access enables, interface selection, busy reads,
// stored faults, the autoload from the part and `fail-after`.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "otpwriter/core/reg_access.h"
#include "otpwriter/eeprom/tests/eeprom_test_util.h"

namespace {

using namespace otp;
using namespace otptest;

class SimPart : public EepromSim {
 protected:
  std::uint32_t Reg(std::uint16_t reg, std::uint16_t width = 4, std::uint8_t space = kAccessPla) {
    std::uint32_t v = 0;
    EXPECT_EQ(DirectReadValue(io_.get(), A(), space, reg, width, &v), 1);
    return v;
  }
  void SetReg(std::uint16_t reg, std::uint16_t width, std::uint32_t v, std::uint8_t space = kAccessPla) {
    ASSERT_EQ(DirectWriteValue(io_.get(), A(), space, reg, width, v), 1);
  }
  // One command and the reads until the command bit clears (at most `limit`).
  std::uint32_t Command(std::uint32_t command, int* polls = nullptr, int limit = 100) {
    SetReg(0xDC80, 4, command);
    const std::uint32_t bit = command & 0xC0000000u;
    int n = 0;
    std::uint32_t v = 0;
    do {
      v = Reg(0xDC80);
      ++n;
    } while ((v & bit) && n < limit);
    if (polls) *polls = n;
    return v;
  }
  std::uint16_t ReadWord(std::uint32_t index) { return static_cast<std::uint16_t>(Command(0x80000000u | index << 16)); }
  void WriteWord(std::uint32_t index, std::uint16_t value) { Command(0x40000000u | index << 16 | value); }
  void EnableGbe() { SetReg(0xDC84, 1, 1); }
};

// The word index wraps at the part's size: the last word of the part is
// followed by word 0 again.
TEST_F(SimPart, WordIndexWrapsAtThePartsSize) {
  struct Case {
    const char* part;
    std::uint32_t words;
  };
  const Case cases[] = {{"93c46", 64}, {"93c56", 128}, {"93c66", 256}, {"twsi128", 64}, {"twsi256", 128}, {"twsi512", 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, c.part));
    EnableGbe();
    EXPECT_EQ(Part(0, 2), (Bytes{0xFF, 0xFF}));
    WriteWord(c.words - 1, 0x1234);
    if (c.words < 256) WriteWord(c.words, 0xA55A);  // word 0
    else WriteWord(0, 0xA55A);
    EXPECT_EQ(Part(0, 2), (Bytes{0x5A, 0xA5}));
    EXPECT_EQ(Part(2 * (c.words - 1), 2), (Bytes{0x34, 0x12}));
    EXPECT_EQ(ReadWord(c.words - 1), 0x1234);
    EXPECT_EQ(sim_.Violations(), "");
    EXPECT_EQ(Get("eeprom_blocked"), "0");
    StopSim();
  }
}

// Without the family's enable, or with another interface selected, reads give
// 0xFFFF, writes are lost and each such command counts as blocked.
TEST_F(SimPart, PartAnswersOnlyWhenEnabledAndSelected) {
  // Word 0 holds 29 81, the rest is blank; the case reads word 0 and writes
  // 0x4455 to word 1. A command that the access enable or the interface keeps
  // from the part reads FFFF, writes nothing and is a protocol fault. Frames
  // of the wrong width reach the part as it takes them: a 93C56 given 93C46
  // frames answers 1, 1, its dummy 0 and bits 15-3 (D025) and programs
  // nothing; a 93C46 given 93C56 frames answers bits 14-0 and bit 15 of the
  // next word (0253) and programs the index's low bits and data bits 15-2
  // (0x5115) into word 1 / 4 = 0.
  struct Case {
    const char* name;
    std::uint32_t chip;
    const char* part;
    std::string bench;
    std::string extra;
    bool enable;
    std::uint16_t read;
    Bytes after;  // bytes 0-3
    bool blocked;
  };
  const Bytes written = {0x29, 0x81, 0x55, 0x44};
  const Bytes untouched = {0x29, 0x81, 0xFF, 0xFF};
  const Case cases[] = {
      {"GbE enabled", 0x3001, "93c56", "", "", true, 0x8129, written, false},
      {"GbE without DC84", 0x3001, "93c56", "", "", false, 0xFFFF, untouched, true},
      {"GbE, 93C46 frames for a 93C56", 0x3001, "93c56", "eeprom_straps = 0", "", true, 0xD025, untouched, false},
      {"GbE, 93C46 select bit for a 93C56", 0x3001, "93c56", "", "pla.DC26:1 = 0", true, 0xD025, untouched, false},
      {"GbE, 93C56 select bit for a 93C46", 0x3001, "93c46", "", "pla.DC26:1 = 1", true, 0x0253,
       Bytes{0x15, 0x51, 0xFF, 0xFF}, false},
      {"two-wire strap on a GbE chip", 0x3001, "twsi256", "", "", true, 0x8129, written, false},
      {"0x3103 type select 2 for 93C66", 0x3103, "93c66", "", "", true, 0x8129, written, false},
      {"0x3103 type select 1 for 93C66", 0x3103, "93c66", "", "pla.DC2A:1 = 1", true, 0xFFFF, untouched, true},
      {"2.5GbE three-wire", 0x4101, "93c46", "", "", true, 0x8129, written, false},
      {"2.5GbE 93C46 pin select for a 93C56", 0x4101, "93c56", "", "pla.DC26:1 = 0", true, 0xD025, untouched, false},
      {"2.5GbE two-wire interface for 93C46", 0x4101, "93c46", "", "pla.DC48:2 = 0x100", true, 0xFFFF, untouched,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bench's register lines apply before the straps: a later `set` puts
    // the selection the case asks for.
    ASSERT_NO_FATAL_FAILURE(SetUpPart(c.chip, c.part, c.bench));
    if (!c.extra.empty()) {
      const auto eq = c.extra.find(" = ");
      ASSERT_EQ(Ctl("set 0 " + c.extra.substr(0, eq) + " " + c.extra.substr(eq + 3)), "ok");
    }
    Put(0, {0x29, 0x81});
    if (c.enable) EnableGbe();
    if (c.blocked) AllowViolations();
    EXPECT_EQ(ReadWord(0), c.read);
    WriteWord(1, 0x4455);
    EXPECT_EQ(Part(0, 4), c.after);
    EXPECT_EQ(Get("eeprom_blocked"), c.blocked ? "2" : "0");
    EXPECT_EQ(Get("eeprom_violations"), c.blocked ? "2" : "0");
    EXPECT_EQ(Get("eeprom_unreached"), c.blocked ? "2" : "0");
    StopSim();
  }
}

// The selection comes up from the straps and then takes the fuse autoload's
// select records: 0xDC2A = 2 on chip 0x3103 selects 93C56/93C66.
TEST_F(SimPart, FuseSelectRecordsChangeTheSelection) {
  const std::string fuse = "fuse_chip = 0x3103\nfuse.0 = 0x20\nfuse.1 = 0xDC\nfuse.2 = 0x2A\nfuse.3 = 0x02\n";
  struct Case {
    const char* part;
    const char* reachable;
  };
  const Case cases[] = {{"twsi256", "0"}, {"93c66", "1"}, {"93c46", "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3103, c.part, fuse));
    EXPECT_EQ(Get("pla.DC2A 1"), "0x02");
    EXPECT_EQ(Get("eeprom_reachable"), c.reachable);
    StopSim();
    ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3103, c.part));
    EXPECT_EQ(Get("eeprom_reachable"), "1");
    StopSim();
  }
}

// The EEPROM loads after the fuse: its record for a register the fuse also
// sets wins.
TEST_F(SimPart, EepromAutoloadFollowsTheFuse) {
  const std::string fuse = "fuse_chip = 0x3001\nfuse.0 = 0x21\nfuse.1 = 0xDD\nfuse.2 = 0x90\nfuse.3 = 0x11\n"
                           "fuse.4 = 0x22\nfuse.5 = 0x20\nfuse.6 = 0xDD\nfuse.7 = 0x8A\nfuse.8 = 0x33\n";
  ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c46", fuse));
  EXPECT_EQ(Get("pla.DD90 2"), "0x2211");
  Put(0, Bytes{0x29, 0x81, 0, 0, 0, 0, 0, 0, 0x21, 0xDD, 0x90, 0xAB, 0xCD, 0xFF});
  // The autoload request runs both loads again, the fuse first.
  ASSERT_EQ(DirectWriteValue(io_.get(), A(), kAccessUsb, 0xCFFE, 1, 0x02), 1);
  EXPECT_EQ(Get("eeprom_autoloads"), "1");
  EXPECT_EQ(Get("pla.DD90 2"), "0xCDAB");
  EXPECT_EQ(Get("pla.DD8A 1"), "0x33");
}

// A plug powers the chip up: the select registers come up from the straps
// again, whatever a tool left in them, before the fuse's autoload and the
// part's; the part is then reached in its own frames and loads its node ID.
TEST_F(SimPart, PlugBringsTheStrapsUpAgain) {
  ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c56"));
  Put(0, Bytes{0x29, 0x81, 0x00, 0xE0, 0x4C, 0x11, 0x22, 0x33, 0xFF});
  EXPECT_EQ(Get("pla.DC26 1"), "0x01");
  SetReg(0xDC26, 1, 0x00);
  EXPECT_EQ(Get("eeprom_reachable"), "0");
  ASSERT_EQ(Ctl("unplug 0"), "ok");
  ASSERT_EQ(Ctl("plug 0"), "ok");
  EXPECT_EQ(Get("pla.DC26 1"), "0x01");
  EXPECT_EQ(Get("eeprom_reachable"), "1");
  EXPECT_EQ(Get("pla.C000"), "0x114CE000");
  EXPECT_EQ(sim_.Violations(), "");
}

// FE chips: the pad registers must hold the EEPROM values of their sources;
// 0xDC08's source is 0xD038 on chip 0x2001 without breakpoints, else 0xD03A.
TEST_F(SimPart, FePadMultiplexingEnablesThePart) {
  struct Case {
    std::uint32_t chip;
    bool breakpoint;
    std::uint16_t source08;
  };
  const Case cases[] = {{0x2002, false, 0xD03A}, {0x2001, false, 0xD038}, {0x2001, true, 0xD03A}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chip << " bp " << c.breakpoint);
    ASSERT_NO_FATAL_FAILURE(SetUpPart(c.chip, "93c46", c.breakpoint ? "usb.FC30:2 = 0x1234" : ""));
    AllowViolations();  // the two reads the pads keep from the part
    Put(0, {0x29, 0x81});
    EXPECT_EQ(ReadWord(0), 0xFFFF) << "pads at reset";
    // The wrong source for 0xDC08 keeps the part away.
    const std::uint16_t wrong = c.source08 == 0xD038 ? 0xD03A : 0xD038;
    SetReg(0xDC06, 2, Reg(0xD03E, 2));
    SetReg(0xDC0A, 2, Reg(0xD03C, 2));
    SetReg(0xDC08, 2, Reg(wrong, 2));
    EXPECT_EQ(ReadWord(0), 0xFFFF);
    SetReg(0xDC08, 2, Reg(c.source08, 2));
    EXPECT_EQ(ReadWord(0), 0x8129);
    EXPECT_EQ(Get("eeprom_violations"), "2");
    StopSim();
  }
}

// Busy reads show the command bit; "never" never finishes and the write never
// lands.
TEST_F(SimPart, BusyReadsAndNever) {
  ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c46", "eeprom_busy_read = 3\neeprom_busy_write = never"));
  EnableGbe();
  Put(4, {0x11, 0x22});
  int polls = 0;
  EXPECT_EQ(static_cast<std::uint16_t>(Command(0x80020000u, &polls)), 0x2211);
  EXPECT_EQ(polls, 4);
  const std::uint32_t v = Command(0x40020000u | 0x7777, &polls, 50);
  EXPECT_EQ(polls, 50);
  EXPECT_TRUE(v & 0x40000000u);
  EXPECT_EQ(Part(4, 2), (Bytes{0x11, 0x22}));
  // A second command while the write still runs is a protocol fault.
  EXPECT_EQ(Get("eeprom_violations"), "0");
  AllowViolations();
  SetReg(0xDC80, 4, 0x80010000u);
  EXPECT_EQ(Get("eeprom_violations"), "1");
  EXPECT_EQ(Get("violation_last"), "EEPROM command written while the last one runs");
  SetReg(0xDC80, 4, 0xC0010000u);
  EXPECT_EQ(Get("eeprom_violations"), "3");
  EXPECT_EQ(Get("eeprom_unreached"), "0") << "neither was kept from the part";
  EXPECT_EQ(Get("violations"), "3");
  EXPECT_EQ(Get("violation_last"), "EEPROM command with both the read and the write bit");
}

// Stored faults: a word that stores wrong values for K writes, stuck bits,
// write protection.
TEST_F(SimPart, StoredFaults) {
  ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c56", "eeprom_mismatch = 5:2\neeprom_stuck = 12.3=0,13.0=1"));
  EnableGbe();
  WriteWord(5, 0x1234);
  EXPECT_NE(ReadWord(5), 0x1234);
  WriteWord(5, 0x1234);
  EXPECT_NE(ReadWord(5), 0x1234);
  WriteWord(5, 0x1234);
  EXPECT_EQ(ReadWord(5), 0x1234);
  WriteWord(6, 0x00FF);
  EXPECT_EQ(ReadWord(6), 0x01F7);
  ASSERT_EQ(Ctl("set 0 eeprom_wp 1"), "ok");
  WriteWord(7, 0x0000);
  EXPECT_EQ(ReadWord(7), 0xFFFF);
}

// Power-up and the autoload request load a part that starts with the ID word:
// node ID, PLA, USB, indirect-write and GPHY records. A part behind another
// interface selection is not loaded.
TEST_F(SimPart, AutoloadFromThePart) {
  const Bytes image = Bytes{0x29, 0x81, 0x00, 0xE0, 0x4C, 0x11, 0x22, 0x33} +
                      Bytes{0x21, 0xDD, 0x90, 0xAB, 0xCD} +                           // PLA 0xDD90 = AB CD
                      Bytes{0x40, 0xCF, 0xEF, 0x01} +                                 // USB 0xCFEF = 01
                      Bytes{0x00} +                                                   // invalid byte
                      Bytes{0x27, 0xEA, 0x08, 0x78, 0x56, 0x00, 0x00, 0x28, 0xFC, 0x83, 0x00} +  // USB 0xFC28 = 5678
                      Bytes{0x80, 0xA4, 0x08, 0x12, 0x34} + Bytes{0xFF};               // GPHY 0xA408 = 0x1234
  // The image in a folder of the test's own, removed however the test ends.
  char folder[] = "/tmp/qm-eeprom-autoload-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::unique_ptr<char, void (*)(char*)> removed(folder, [](char* dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  const std::string file = std::string(folder) + "/part.bin";
  std::FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(image.data(), 1, image.size(), f);
  std::fclose(f);
  ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c46", "eeprom_file = " + file));
  EXPECT_EQ(Get("eeprom_autoloads"), "1");
  EXPECT_EQ(Get("pla.C000"), "0x114CE000");
  EXPECT_EQ(Get("pla.D004 2"), "0x3322");
  EXPECT_EQ(Get("pla.DD90 2"), "0xCDAB");
  EXPECT_EQ(Get("usb.CFEC"), "0x01000000");
  EXPECT_EQ(Get("usb.FC28 2"), "0x5678");
  EXPECT_EQ(Get("ocp.A408"), "0x1234");
  // The autoload request runs it again.
  SetReg(0xCFFE, 1, 0x02, kAccessUsb);
  EXPECT_EQ(Get("eeprom_autoloads"), "2");
  StopSim();

  ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c46", "eeprom_file = " + file + "\neeprom_straps = 2"));
  EXPECT_EQ(Get("eeprom_autoloads"), "0");
  EXPECT_EQ(Get("pla.C000"), "0x00000000");
}

// `fail-after`: K requests pass, then COUNT fail, while the chip-version read
// of the presence check still answers.
TEST_F(SimPart, FailAfterSparesTheVersionRead) {
  ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c46"));
  ASSERT_EQ(Ctl("fail-after 0 2 3 31"), "ok");
  std::uint32_t v = 0;
  EXPECT_EQ(DirectReadValue(io_.get(), A(), kAccessPla, 0xDC84, 1, &v), 1);
  EXPECT_EQ(DirectReadValue(io_.get(), A(), kAccessPla, 0xDC84, 1, &v), 1);
  EXPECT_EQ(DirectReadValue(io_.get(), A(), kAccessPlaOnce, 0xE610, 4, &v), 1);
  EXPECT_EQ(v >> 16, 0x5C10u);
  std::uint8_t b[4];
  EXPECT_EQ(DirectRead(io_.get(), A(), kAccessPlaOnce, 0xDC84, b, 1), 0);
  EXPECT_EQ(DirectRead(io_.get(), A(), kAccessPlaOnce, 0xDC84, b, 1), 0);
  EXPECT_EQ(DirectRead(io_.get(), A(), kAccessPlaOnce, 0xDC84, b, 1), 0);
  EXPECT_EQ(DirectRead(io_.get(), A(), kAccessPlaOnce, 0xDC84, b, 1), 1);
}

}  // namespace
