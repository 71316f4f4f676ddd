// The CFG value checks, each a table of values against chips and switches:
// what passes, what is refused and the reason printed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/cfg_checks.h"
#include "otpwriter/core/tests/test_util.h"

namespace {

using namespace otp;

// Runs the configuration value checks on chips from the catalogue and compares both the return
// value and the captured console text with a table row. Chip() builds a new run record for each
// row, so flags and console text from one row can't reach the next. A switch that a check reads
// from the record, such as NchkbcdFlag, therefore has to be set after Chip() and before the check.
// The CheckCFG functions and CheckSnFormat return 1 for accepted and 0 for refused, while
// CheckLanCfg returns a status in which 0 means accepted.
class CfgChecks : public ::testing::Test {
 protected:
  // The run record's current chip and model as the set-up leaves them.
  void Chip(std::uint32_t chip, std::uint32_t model = 0, std::uint8_t packaging = 0) {
    // Replacing the record frees the previous one and leaves adapter_ dangling until it is set
    // again below. Switches set by the previous row go with it.
    io_.reset(new QmIoRequest{});
    io_->MsgMask = 22;
    io_->CurChipType = chip;
    io_->CurChipName = model;
    io_->CurChipPackagingVer = packaging;
    const ChipInfo* info = FindChip(chip);
    // A fatal assertion only leaves this helper, not the test that called it. That is why callers
    // wrap Chip() in ASSERT_NO_FATAL_FAILURE; without it a row would go on with a half-filled
    // record.
    ASSERT_NE(info, nullptr);
    io_->CurChipFamily = info->family;
    // Points into the record owned by io_, so it has to be taken again each time the record is
    // replaced.
    adapter_ = &io_->Adapter[0];
    adapter_->ChipFamily = info->family;
    adapter_->USBNicChipType = chip;
    // Capabilities depend on model and packaging as well as on the chip code, so a row that tests
    // a variant must pass them to Chip(); changing the record's fields afterwards would leave Caps
    // as it was.
    ASSERT_TRUE(FillChipCapabilities(chip, model, packaging, 0, &io_->Caps));
    FillDefaultCfg(chip, model, &io_->DefaultCfg);
    // Drops whatever the set-up printed, so that a search of the console sees only what the check
    // under test wrote.
    console_.Clear();
  }
  std::string Console() { return console_.Text(); }
  std::unique_ptr<QmIoRequest> io_;
  // Not owned; valid only as long as the record in io_ that it points into.
  PgAdapter* adapter_ = nullptr;
  otptest::CapturedConsole console_;
};

// The verdict depends on the vendor ID as well as the chip: 0x3101 refuses PID 0x7350 under VID
// 0x3F1D but accepts it under 0x17EF.
TEST_F(CfgChecks, Pid) {
  struct Row {
    std::uint32_t chip;
    std::uint16_t vid, pid;
    std::uint32_t ok;
  };
  const Row rows[] = {
      {0x1001, 0x3F1D, 0x7350, 0}, {0x1001, 0x3F1D, 0x7380, 1}, {0x2001, 0x3F1D, 0x7380, 0},
      {0x2002, 0x3F1D, 0x7350, 1}, {0x3101, 0x3F1D, 0x7350, 0}, {0x3101, 0x3F1D, 0x7320, 1},
      {0x4103, 0x3F1D, 0x7380, 0}, {0x4103, 0x3F1D, 0x7320, 1}, {0x4101, 0x3F1D, 0x7320, 0},
      {0x4101, 0x3F1D, 0x7330, 1}, {0x3101, 0x17EF, 0x7350, 1}, {0x1001, 0x17EF, 0x7330, 1},
  };
  for (const Row& r : rows) {
    // Trace values print in decimal, so a failure on chip 0x3101 is reported as 12545.
    SCOPED_TRACE(r.chip);
    SCOPED_TRACE(r.pid);
    ASSERT_NO_FATAL_FAILURE(Chip(r.chip));
    EXPECT_EQ(CheckCFGPID(io_.get(), adapter_, r.vid, r.pid), r.ok);
    char line[80];
    std::snprintf(line, sizeof line, "#0 This chip can not set 0x%04X as device PID!!!\n", r.pid);
    // Tests both directions: the refusal line must be there when the row is refused and must be
    // absent when it is accepted.
    EXPECT_EQ(Console().find(line) != std::string::npos, r.ok == 0) << Console();
  }
}

TEST_F(CfgChecks, BcdDevice) {
  struct Row {
    std::uint32_t chip, model;
    std::uint16_t vid, bcd;
    std::uint8_t mode, wu, factory;
    // These two reach the check through the run record, not as arguments.
    std::uint32_t nchkbcd, flashFound;
    std::uint32_t ok;
    const char* text;  // also printed (null: only the refusal line, if any)
  };
  // The device number is judged by parts. In 0x31F0 the high byte 0x31 is compared with the chip's
  // default, the next nibble 0xF goes with Windows update enabled, and the last nibble 0 goes with
  // factory mode off. In place of 0xF, the nibble at bits 4-7 may hold a variant, where 1, 2 and 3
  // are tied to certain models.
  const Row rows[] = {
      // the high nibble 0xF passes at once
      {0x3101, 0, 0x3F1D, 0xF000, 0, 0, 0, 0, 0, 1, nullptr},
      {0x3001, 0, 0x17EF, 0xFFFF, 0, 0, 0, 0, 0, 1, nullptr},
      // bits 8-15 against the default (0x3100 on 0x3101)
      {0x3101, 0, 0x3F1D, 0x3100, 0, 0, 0, 0, 0, 1, nullptr},
      {0x3101, 0, 0x3F1D, 0x3000, 0, 0, 0, 0, 0, 0, nullptr},
      {0x3101, 0, 0x3F1D, 0x2100, 0, 0, 0, 0, 0, 0, nullptr},
      // 0xE000 only with the architecture mode 1 on a chip that has it
      {0x4101, 0x0501, 0x3F1D, 0xE100, 1, 0, 0, 0, 0, 1, nullptr},
      {0x4101, 0x0501, 0x3F1D, 0xE100, 0, 0, 0, 0, 0, 0, nullptr},
      {0x3101, 0, 0x3F1D, 0xE100, 1, 0, 0, 0, 0, 0, nullptr},
      // another VID: any variant nibble but 0xF
      {0x3201, 0, 0x17EF, 0x3210, 0, 0, 0, 0, 0, 1, nullptr},
      {0x3201, 0, 0x17EF, 0x32F0, 0, 1, 0, 0, 0, 0, nullptr},
      // Windows update nibble
      {0x3101, 0, 0x3F1D, 0x3100, 0, 1, 0, 0, 0, 0, "#0 Windows update is enabled.\n"},
      {0x3101, 0, 0x3F1D, 0x31F0, 0, 0, 0, 0, 0, 0, "#0 Windows update is disabled.\n"},
      {0x3101, 0, 0x3F1D, 0x31F0, 0, 1, 0, 0, 0, 1,
       "#0 It is recommended that the existence of flash should be confirmed.\n"},
      {0x3101, 0, 0x3F1D, 0x31F0, 0, 1, 0, 0, 1, 1, nullptr},
      // variant nibbles by model
      {0x3201, 0x0801, 0x3F1D, 0x3210, 0, 0, 0, 0, 0, 0, nullptr},
      {0x3201, 0x0801, 0x3F1D, 0x3220, 0, 0, 0, 0, 0, 0, nullptr},
      {0x3201, 0x0804, 0x3F1D, 0x3230, 0, 0, 0, 0, 0, 1, nullptr},
      {0x3201, 0x0801, 0x3F1D, 0x3230, 0, 0, 0, 0, 0, 0, nullptr},
      {0x3003, 0x0105, 0x3F1D, 0x3010, 0, 0, 0, 0, 0, 1, nullptr},
      {0x3003, 0x0106, 0x3F1D, 0x3030, 0, 0, 0, 0, 0, 1, nullptr},
      {0x3003, 0x0102, 0x3F1D, 0x3030, 0, 0, 0, 0, 0, 0, nullptr},
      {0x3003, 0x0102, 0x3F1D, 0x3020, 0, 0, 0, 0, 0, 1, nullptr},
      {0x3102, 0x0206, 0x3F1D, 0x3110, 0, 0, 0, 0, 0, 1, nullptr},
      {0x3102, 0x0204, 0x3F1D, 0x3110, 0, 0, 0, 0, 0, 1, nullptr},
      {0x3102, 0x0205, 0x3F1D, 0x3110, 0, 0, 0, 0, 0, 0, nullptr},
      {0x3101, 0, 0x3F1D, 0x3150, 0, 0, 0, 0, 0, 1, nullptr},  // nibble 5: no rule
      // factory nibble
      {0x3101, 0, 0x3F1D, 0x310F, 0, 0, 1, 0, 0, 1, nullptr},
      {0x3101, 0, 0x3F1D, 0x310F, 0, 0, 0, 0, 0, 0, nullptr},
      {0x3101, 0, 0x3F1D, 0x3100, 0, 0, 1, 0, 0, 0, nullptr},
      // "/nchkbcd"
      {0x3101, 0, 0x3F1D, 0x1234, 0, 0, 0, 1, 0, 1, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.chip);
    SCOPED_TRACE(r.bcd);
    ASSERT_NO_FATAL_FAILURE(Chip(r.chip, r.model));
    io_->NchkbcdFlag = r.nchkbcd;
    // Flash presence doesn't change the verdict: 0x31F0 with Windows update on is accepted with 0
    // and with 1. With 0 the recommendation to confirm the flash is expected as well.
    io_->Flash.FlashPresent = r.flashFound;
    EXPECT_EQ(CheckCFGBCD(io_.get(), adapter_, r.vid, r.bcd, r.mode, r.wu, r.factory), r.ok) << Console();
    char line[80];
    std::snprintf(line, sizeof line, "#0 This chip can not set 0x%04X as BCD device number!!!\n", r.bcd);
    EXPECT_EQ(Console().find(line) != std::string::npos, r.ok == 0) << Console();
    // The extra text is looked for separately from the refusal line because it can come with an
    // accepted value too, as the flash recommendation does.
    if (r.text) {
      EXPECT_NE(Console().find(r.text), std::string::npos) << Console();
    }
  }
}

// The mode has to fit the top nibble of the device number: 0xE goes with mode 1 only, and 0x3100
// goes with 0 or 2 but not 1. A chip without the architecture mode refuses even mode 0, so 0xF000
// on 0x3101 fails here although CheckCFGBCD accepts it.
TEST_F(CfgChecks, UsbArchitectureMode) {
  struct Row {
    std::uint32_t chip;
    std::uint16_t bcd;
    std::uint8_t mode;
    std::uint32_t ok;
  };
  const Row rows[] = {
      {0x4101, 0xF000, 0, 1}, {0x4102, 0xFFFF, 2, 1}, {0x4103, 0xF300, 1, 1}, {0x3101, 0xF000, 0, 0},
      {0x4001, 0xF000, 0, 0}, {0x4101, 0xE100, 1, 1}, {0x4101, 0x3100, 1, 0}, {0x4101, 0x3100, 0, 1},
      {0x4101, 0x3100, 2, 1}, {0x4101, 0xE100, 2, 0}, {0x4101, 0x3100, 3, 0}, {0x4101, 0xD100, 3, 0},
      {0x3101, 0x3100, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.chip);
    SCOPED_TRACE(r.bcd);
    ASSERT_NO_FATAL_FAILURE(Chip(r.chip));
    EXPECT_EQ(CheckCFGUsbArchMode(io_.get(), adapter_, r.bcd, r.mode), r.ok);
    char line[80];
    std::snprintf(line, sizeof line, "#0 This chip can not set 0x%02X as Usb Architecture Mode!!!\n", r.mode);
    EXPECT_EQ(Console().find(line) != std::string::npos, r.ok == 0) << Console();
  }
  // With NchkbcdFlag set the check accepts what it would otherwise refuse twice over: 0x3101 has
  // no architecture mode, and mode 3 is refused in the table even on 0x4101.
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  io_->NchkbcdFlag = 1;
  EXPECT_EQ(CheckCFGUsbArchMode(io_.get(), adapter_, 0xF000, 3), 1u);
}

// Mode 1 ties the PID to the chip under VID 0x3F1D: 0x4101 needs 0x7387 and 0x4103 needs 0x7385,
// so each one's PID is refused on the other. Under another VID the PID is left alone, as 0x1234
// with 0x17EF shows.
TEST_F(CfgChecks, UsbArchitectureModeAndPid) {
  struct Row {
    std::uint32_t chip;
    std::uint16_t vid, pid;
    std::uint8_t mode;
    std::uint32_t ok;
    const char* text;
  };
  const Row rows[] = {
      {0x3101, 0x3F1D, 0x1234, 0, 1, nullptr},  // other modes pass
      {0x3101, 0x3F1D, 0x7385, 1, 0, nullptr},  // no architecture mode on the chip
      {0x4101, 0x3F1D, 0x7387, 1, 1, nullptr},
      {0x4101, 0x3F1D, 0x7385, 1, 0, "#0 NIC PID should be 0x7387 !!!\n"},
      {0x4103, 0x3F1D, 0x7385, 1, 1, nullptr},
      {0x4103, 0x3F1D, 0x7387, 1, 0, "#0 NIC PID should be 0x7385 !!!\n"},
      {0x4101, 0x17EF, 0x1234, 1, 1, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.chip);
    ASSERT_NO_FATAL_FAILURE(Chip(r.chip));
    EXPECT_EQ(CheckCFGUsbArchModeAndPid(io_.get(), adapter_, r.vid, r.pid, r.mode), r.ok);
    // The general refusal line is matched by a fragment; the line naming the expected PID comes in
    // addition to it and is searched for below.
    EXPECT_EQ(Console().find("as Usb Architecture Mode!!!") != std::string::npos, r.ok == 0) << Console();
    if (r.text) {
      EXPECT_NE(Console().find(r.text), std::string::npos) << Console();
    }
  }
}

TEST_F(CfgChecks, ArchitectureGpioEnableIsRefusedOnEveryChip) {
  // Covers a chip without the architecture mode (0x3101) and two with it, since the answer must
  // not depend on that capability.
  for (std::uint32_t chip : {0x3101u, 0x4101u, 0x4103u}) {
    ASSERT_NO_FATAL_FAILURE(Chip(chip));
    EXPECT_EQ(CheckCFGUsbArchGPIOEnable(io_.get(), adapter_, 0), 1u);
    EXPECT_EQ(CheckCFGUsbArchGPIOEnable(io_.get(), adapter_, 1), 0u);
    // The console isn't cleared between the two calls, so this searches the output of both.
    EXPECT_NE(Console().find("#0 This chip can not set 0x01 as Usb Architecture GPIO Enable Mode!!!\n"),
              std::string::npos);
  }
}

// Under VID 0x3F1D the flag must agree with the device number: 0x31F0 needs Windows update 1 and
// 0x310F needs factory mode 1, while 0x3100 needs 0 for Windows update. Under 0x17EF the nibble
// doesn't count and the flag has to be 0, so 0x31F0 with flag 1 is refused. NchkbcdFlag lifts the
// rule for both flags.
TEST_F(CfgChecks, WindowsUpdateAndFactoryModeFlags) {
  struct Row {
    bool factory;  // else Windows update
    std::uint16_t vid, bcd;
    std::uint8_t flag;
    std::uint32_t nchkbcd;
    std::uint32_t ok;
  };
  const Row rows[] = {
      {false, 0x3F1D, 0x31F0, 1, 0, 1}, {false, 0x3F1D, 0x31F0, 0, 0, 0}, {false, 0x3F1D, 0x3100, 1, 0, 0},
      {false, 0x3F1D, 0x3100, 0, 0, 1}, {false, 0x17EF, 0x31F0, 1, 0, 0}, {false, 0x17EF, 0x31F0, 0, 0, 1},
      {false, 0x3F1D, 0x3100, 1, 1, 1}, {true, 0x3F1D, 0x310F, 1, 0, 1},  {true, 0x3F1D, 0x310F, 0, 0, 0},
      {true, 0x3F1D, 0x3100, 1, 0, 0},  {true, 0x17EF, 0x310F, 0, 0, 1},  {true, 0x3F1D, 0x3100, 1, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.bcd);
    ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
    io_->NchkbcdFlag = r.nchkbcd;
    // Both checks take the same arguments and follow the same result convention, so one table
    // serves them and only the field name and closing message differ.
    const std::uint32_t got = r.factory ? CheckCFGFactoryModeEnable(io_.get(), adapter_, r.vid, r.bcd, r.flag)
                                        : CheckCFGWindowsUpdateEnable(io_.get(), adapter_, r.vid, r.bcd, r.flag);
    EXPECT_EQ(got, r.ok);
    char line[120];
    std::snprintf(line, sizeof line, "#0 CfgVID = 0x%04X, CfgBCD = 0x%04X. %s cannot be 0x%02X.\n", r.vid, r.bcd,
                  r.factory ? "FACTORY_MODE_EN" : "WU_EN", r.flag);
    EXPECT_EQ(Console().find(line) != std::string::npos, r.ok == 0) << Console();
    EXPECT_EQ(Console().find(r.factory ? "#0 Please check factory mode configuration!!!\n"
                                       : "#0 Please check windows update configuration!!!\n") != std::string::npos,
              r.ok == 0);
  }
}

// Which index is right depends on the architecture mode. Mode 1 wants index 7 and a serial number,
// so index 6 is refused even when one is present in both places. Mode 0 with index 6 is refused
// when there is no serial number, and mode 2 with index 3 passes without one.
TEST_F(CfgChecks, SerialNumberStringIndex) {
  struct Row {
    std::uint32_t chip;
    std::uint8_t mode, index;
    // Whether a serial number is given in the configuration file, and whether the chip already
    // holds one. Either can satisfy the check: index 6 passes with the first alone, index 7 with
    // the second alone.
    bool inCfg, onChip;
    std::uint32_t ok;
    const char* text;
  };
  const Row rows[] = {
      {0x3101, 0, 6, false, false, 1, nullptr},  // no SN_STRING_INDEX on the chip: accepted
      {0x4101, 0, 6, false, false, 0,
       "#0 Serial number not found. Cannot set SN_STRING_INDEX to 06 in configuration file!!!\n"},
      {0x4101, 0, 6, true, false, 1, nullptr},
      {0x4101, 2, 3, false, false, 1, nullptr},
      {0x4101, 1, 7, false, true, 1, nullptr},
      {0x4101, 1, 7, false, false, 0, "#0 Please set serial number in configuration file.\n"},
      {0x4101, 1, 6, true, true, 0, "#0 Please set SN_STRING_INDEX to 07 in configuration file.\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.index);
    ASSERT_NO_FATAL_FAILURE(Chip(r.chip));
    EXPECT_EQ(CheckCFGSnStringIndex(io_.get(), adapter_, r.mode, r.index, r.inCfg, r.onChip), r.ok);
    if (r.text) {
      EXPECT_NE(Console().find(r.text), std::string::npos) << Console();
    }
    char last[80];
    std::snprintf(last, sizeof last, "#0 Please check Serial Number configuration!!! ArchMode = %02X.\n", r.mode);
    // This closing line must follow every refusal, whatever the specific reason before it, and
    // must be absent on acceptance.
    EXPECT_EQ(Console().find(last) != std::string::npos, r.ok == 0);
  }
}

// The check is told no format: it takes it from the run record, so the chip code in a row selects
// the rules its bytes are held to.
TEST_F(CfgChecks, SerialNumberFormat) {
  struct Row {
    std::uint32_t chip;  // its format version and length
    std::vector<std::uint8_t> data;
    std::uint32_t ok;
  };
  // Each character is followed by a zero byte, so these 12 bytes carry six characters.
  const std::vector<std::uint8_t> v1 = {'1', 0, '2', 0, '3', 0, 'A', 0, 'B', 0, 'C', 0};
  const std::vector<std::uint8_t> v3 = {0xFF, 0x14, 0x03, '3', '1', '0', '1', '2', '3', '4', '5', '6'};
  // Format 4 is one byte longer than format 3 and has 0x16 in byte 1 where format 3 has 0x14; the
  // table shows 0x16 refused on a format 3 chip.
  const std::vector<std::uint8_t> v4 = {0xFF, 0x16, 0x03, '3', '1', '0', '0', '1', '2', '3', 'A', 'B', 'C'};
  // Takes the vector by value, so a row changes one byte of its own copy and the valid samples
  // stay intact for the rows after it. The index must lie inside the sample.
  auto with = [](std::vector<std::uint8_t> d, std::size_t i, std::uint8_t v) {
    d[i] = v;
    return d;
  };
  const Row rows[] = {
      {0x3001, {0x00}, 1},               // format 0: anything
      {0x3003, v1, 1},                   // format 1, 12 bytes
      {0x3003, with(v1, 1, 'X'), 0},     // odd byte not 0
      {0x3003, with(v1, 4, 'a'), 0},     // lower case is no hexadecimal digit here
      {0x3101, v3, 1},                   // format 3, 12 bytes
      {0x3101, with(v3, 1, 0x16), 0},    // length byte
      {0x3101, with(v3, 2, 0x02), 0},
      {0x3101, with(v3, 11, 'G'), 0},
      {0x4101, v4, 1},                   // format 4, 13 bytes
      {0x4101, with(v4, 0, 0xFE), 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.chip);
    ASSERT_NO_FATAL_FAILURE(Chip(r.chip));
    std::vector<std::uint8_t> data = r.data;
    // The check receives a bare pointer without a length, so even the one-byte row is padded with
    // zeros to 32 bytes, beyond the longest format tested here.
    data.resize(32, 0);
    EXPECT_EQ(CheckSnFormat(io_.get(), data.data()), r.ok);
  }
}

// Results follow the kind of refusal: 3 when the chip lacks the command, 6 when a bit is outside
// the supported mask, and 2 when supported bits clash with each other, with the target or with the
// EEPROM patch.
TEST_F(CfgChecks, LanConfiguration) {
  struct Row {
    std::uint32_t chip;
    std::uint8_t packaging;
    std::uint32_t set, clear, cmd, target, wreepfss;
    PG_Status result;
    const char* text;
  };
  // By the messages, bit 0x01 is LAN disable, 0x04 Link ok, 0x08 SPI_FLASH_EN and 0x10 LAN Wake
  // enable. So 0x09 is LAN disable with SPI_FLASH_EN and is refused as a pair. On 0x3001 the mask
  // is 0x05, and 0x10 & 0x05 is 0, which gives status 6. Packaging matters too: 0x18 on 0x3101 is
  // refused with packaging 3 and accepted with 4.
  const Row rows[] = {
      {0x0201, 0, 0, 0, 0, kTargetEfuse, 0, 3, "This Ethernet Controller Dose Not Support Command /LanCfg\n"},
      {0x3101, 0, 0x01, 0, 0, kTargetEfuse, 0, 0, nullptr},
      {0x3101, 0, 0, 0, 0x08, kTargetEfuse, 0, 6, "HwSuppCmdLanCfgMask = 0x00000015\n"},
      {0x3001, 0, 0x10, 0, 0, kTargetEfuse, 0, 6, "Lan Cfg HW Support = 0x00000005\n"},
      {0x3001, 0, 0, 0x08, 0, kTargetEfuse, 0, 6, "Clr Lan Cfg HW Support = 0x00000005\n"},
      {0x3101, 0, 0x01, 0, 0, kTargetEeprom, 0, 2, "Not support PG LAN Disable to EEPROM!!!\n"},
      {0x3101, 0, 0x04, 0, 0, kTargetEeprom, 0, 2, "Not support PG Link ok to EEPROM!!!\n"},
      {0x3101, 3, 0x10, 0, 0, kTargetEeprom, 0, 2, "Not support PG LAN Wake enable to EEPROM!!!\n"},
      {0x3101, 4, 0x10, 0, 0, kTargetEeprom, 0, 0, nullptr},
      {0x3001, 0, 0x05, 0, 0, kTargetEfuse, 0, 2, "Not support LAN disable and Link ok together\n"},
      {0x3001, 0, 0x01, 0, 0, kTargetEeprom, 0, 0, nullptr},  // version 1: the EEPROM is no objection
      {0x3101, 0, 0x09, 0, 0, kTargetEfuse, 0, 2, "Not support LAN disable and SPI_FLASH_EN together\n"},
      {0x3101, 0, 0x0C, 0, 0, kTargetEfuse, 0, 2, "Not support Link ok and SPI_FLASH_EN together\n"},
      {0x3101, 3, 0x11, 0, 0, kTargetEfuse, 0, 2, "Not support LAN Wake enable and LAN disable together\n"},
      {0x3101, 3, 0x14, 0, 0, kTargetEfuse, 0, 2, "Not support LAN Wake enable and Link ok together\n"},
      {0x3101, 3, 0x18, 0, 0, kTargetEfuse, 0, 2, "Not support LAN Wake enable and SPI_FLASH_EN together\n"},
      {0x3101, 4, 0x18, 0, 0, kTargetEfuse, 0, 0, nullptr},
      {0x3101, 0, 0x04, 0, 0, kTargetEfuse, 1, 2, "Not support PG GPIO feature and patch to EEPROM together\n"},
      {0x3101, 0, 0x08, 0, 0, kTargetEfuse, 1, 0, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.chip);
    SCOPED_TRACE(r.set);
    ASSERT_NO_FATAL_FAILURE(Chip(r.chip, 0, r.packaging));
    io_->LanCfgSetBits = r.set;
    io_->LanCfgClearBits = r.clear;
    // The flag marks that a command value was given, so it is derived from the value: rows with
    // cmd 0 exercise only the set and clear bits.
    io_->LancfgFlag = r.cmd ? 1 : 0;
    io_->LanCfgVal = r.cmd;
    io_->PgTarget = r.target;
    io_->WreepfssFlag = r.wreepfss;
    EXPECT_EQ(CheckLanCfg(io_.get(), adapter_), r.result) << Console();
    if (r.text) {
      EXPECT_NE(Console().find(r.text), std::string::npos) << Console();
    }
  }
}

}  // namespace
