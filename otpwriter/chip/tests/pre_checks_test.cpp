// The checks before programming against the simulated fuse: the chip-sample
// pattern and the build, the Enter wait, the node ID file, the flash-switch
// refusals, the dummy-bit scan and its shared poll budget, and the component
// probe with the chain ends it leaves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "otpwriter/chip/pre_checks.h"
#include "otpwriter/efuse/tests/media_test_util.h"
#include "platform/system.h"

namespace {

using namespace otp;
using namespace otptest;

// Two pieces of process-wide state are touched by these tests, the Enter input and the working
// directory. The fixture puts both back after each test, so no test can change what the next one
// reads or where its files land.
class PreChecks : public MediaSim {
 protected:
  void TearDown() override {
    // A failed ASSERT leaves the test body before its own reset, so the Enter input is unhooked
    // here as well.
    otp::testing::SetEnterInput(nullptr);
    MediaSim::TearDown();
    // Stays empty unless EnterScratchFolder created a folder, so tests that never call it skip the
    // directory work.
    if (!scratch_.empty()) {
      // The process has to leave the folder before it is deleted; otherwise later tests would run
      // in a working directory that no longer exists.
      EXPECT_EQ(chdir(cwd_), 0);
      std::filesystem::remove_all(scratch_);
    }
  }
  // The ASSERTs return only from this helper, not from the calling test, so callers wrap the call
  // in ASSERT_NO_FATAL_FAILURE.
  void EnterScratchFolder() {
    // mkdtemp replaces the X characters in place, which is why this is a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qm-prechk-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Recorded before the directory change, so TearDown removes the folder even if chdir fails.
    scratch_ = tmpl;
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(scratch_.c_str()), 0);
  }
  std::string scratch_;
  char cwd_[4096] = {};
};

// Area-1 pattern records in order, as the chip's factory test leaves them.
std::string Patterns(std::uint32_t chip, const std::vector<std::uint8_t>& values) {
  std::string out;
  std::uint32_t pos = GeometryOfChip(chip).InternalEfuseStart;
  for (std::uint8_t v : values) {
    // A record takes four bytes with the pattern value last: {2, 3} puts 2 at start + 3 and 3 at
    // start + 7. An empty list yields no preset, hence a chip without a pattern.
    out += Preset(pos, {0x20, 0xE8, 0x14, v});
    pos += 4;
  }
  return out;
}

// The verdict comes from the last record and is then weighed against the build: an engineering
// sample is refused with 12 by the MP build, an MP sample with 181 by the ES build. The read-only
// flag turns either refusal into 0 while the sample text is still printed.
TEST_F(PreChecks, SamplePatternAgainstTheBuild) {
  struct Row {
    const char* name;
    std::uint32_t chip;
    std::vector<std::uint8_t> records;
    std::uint32_t mpBuild, readOnly, chkft;
    PG_Status result;
    // Expected in refused rows too: the sample kind is stored whether or not the run may go on.
    std::uint32_t engineering;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  };
  const std::string es = "#0 This is Engineering Sample !!!\n";
  const std::string useEs = " Please use ES OtpTool !!!\n";
  const std::string mp = "#0 This is MP Sample !!!\n";
  // Order matters in the record lists: {2, 3} ends as an engineering sample, {3, 1} as an MP one.
  // The accepted values depend on the chip: 0x3101 treats 0xF1 as no MP pattern, while 0x3103
  // accepts 0xF2 and treats 2 as an engineering sample.
  const Row rows[] = {
      {"mp chip, mp build", 0x3101, {2}, 1, 0, 0, 0, 0, {}, {es, useEs}},
      {"last record wins", 0x3101, {2, 3}, 1, 0, 0, 12, 1, {es, useEs, "\r\n"}, {"Can not find"}},
      {"es chip, read", 0x3101, {2, 3}, 1, 1, 0, 0, 1, {es, useEs}, {}},
      {"later mp record", 0x3101, {3, 1}, 1, 0, 0, 0, 0, {}, {es}},
      {"no pattern", 0x3101, {}, 1, 0, 0, 12, 1, {es, "#0 Can not find chip default pattern !!!\n"}, {}},
      {"other register kind", 0x3101, {0xF1}, 1, 0, 0, 12, 1, {es}, {}},
      {"mp chip, es build", 0x3101, {1}, 0, 0, 0, 181, 0, {mp, " Please use MP OtpTool !!!\n"}, {useEs}},
      {"mp chip, es build, read", 0x3101, {1}, 0, 1, 0, 0, 0, {mp}, {}},
      {"es chip, es build", 0x3101, {4}, 0, 0, 0, 0, 1, {es}, {mp, useEs}},
      {"chkft fail", 0x3101, {3}, 1, 0, 1, 12, 1, {"#0 Check FT Fail!!!\n"}, {es, useEs}},
      {"chkft pass", 0x3101, {2}, 1, 0, 1, 0, 0, {"#0 Check FT Pass!!!\n"}, {es}},
      {"chkft in the es build", 0x3101, {3}, 0, 0, 1, 0, 1, {es}, {"Check FT"}},
      {"second kind: 0xF2", 0x3103, {0xF2}, 1, 0, 0, 0, 0, {}, {es}},
      {"second kind: 0xF3", 0x3103, {0xF2, 0xF3}, 1, 0, 0, 12, 1, {es}, {}},
      {"second kind: 2", 0x3103, {2}, 1, 0, 0, 12, 1, {es}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Every row gets its own simulated chip, so the searches for absent text see only the output
    // of that row.
    ASSERT_NO_FATAL_FAILURE(SetupChip(r.chip, Patterns(r.chip, r.records)));
    io_->MpBuild = r.mpBuild;
    io_->ReadOnlyAction = r.readOnly;
    io_->ChkftFlag = r.chkft;
    EXPECT_EQ(CheckChipSamplePattern(io_.get(), A()), r.result) << Console();
    EXPECT_EQ(io_->EngineeringSample, r.engineering);
    for (const std::string& s : r.shown) EXPECT_NE(Console().find(s), std::string::npos) << s << Console();
    for (const std::string& s : r.absent) EXPECT_EQ(Console().find(s), std::string::npos) << s << Console();
    // The flag changes the output only in the MP build; the ES build row expects the usual sample
    // text and no verdict line.
    if (r.chkft && r.mpBuild) {
      // Nothing but the verdict line.
      EXPECT_EQ(Console(), std::string(r.result ? "#0 Check FT Fail!!!\n" : "#0 Check FT Pass!!!\n"));
    }
    StopSim();
  }
}

TEST_F(PreChecks, ChipDecidingByBytesIgnoresAreaOne) {
  struct Row {
    std::uint8_t last;  // byte 315
    std::vector<std::uint8_t> areaOne;
    std::uint32_t engineering;
  };
  // The two sources contradict each other on purpose: 0xF1 at byte 315 beats 0xF3 in area 1, and
  // 0xF3 beats 0xF1. With 0xF2 and an empty area 1 the chip still counts as MP, so the missing
  // record is not held against it.
  const Row rows[] = {{0xF1, {0xF3}, 0}, {0xF2, {}, 0}, {0xF3, {0xF1}, 1}, {0xF5, {0xF1}, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.last);
    const std::uint32_t start = GeometryOfChip(0x3106).InternalEfuseStart;
    // The area-1 records stand after bytes 312-315 when those lie in area 1.
    std::string bench = Preset(312, {0x20, 0xE8, 0x14, r.last});
    std::uint32_t pos = start == 312 ? 316 : start;
    for (std::uint8_t v : r.areaOne) {
      bench += Preset(pos, {0x20, 0xE8, 0x14, v});
      pos += 4;
    }
    ASSERT_NO_FATAL_FAILURE(SetupChip(0x3106, bench));
    // With the read-only flag engineering rows also return 0, so one expected result serves the
    // whole table and the stored sample kind tells the rows apart.
    io_->ReadOnlyAction = 1;
    EXPECT_EQ(CheckChipSamplePattern(io_.get(), A()), 0u);
    EXPECT_EQ(io_->EngineeringSample, r.engineering);
    StopSim();
  }
}

TEST_F(PreChecks, EnterWaitInConsoleModeEndsAtEnterOrAtTheEndOfInput) {
  // A newline ends the wait directly; the empty input and "abc" contain none, so there the wait
  // has to end at end of file instead of hanging.
  for (const char* input : {"\n", "", "abc"}) {
    SCOPED_TRACE(input);
    ASSERT_NO_FATAL_FAILURE(SetupChip(0x3101));
    io_->GuiMode = 0;
    io_->ReadOnlyAction = 1;
    std::FILE* in = std::tmpfile();
    std::fputs(input, in);
    // Writing left the position at the end of the file; without the rewind each input would look
    // empty.
    std::rewind(in);
    otp::testing::SetEnterInput(in);
    // The counter may already hold earlier sleeps, so only the difference across the call is
    // compared.
    const std::uint64_t t0 = plat::testing::SleptMilliseconds();
    EXPECT_EQ(CheckChipSamplePattern(io_.get(), A()), 0u);
    // The pause is the same 5000 ms for all three inputs, so it does not depend on how the wait
    // ends.
    EXPECT_EQ(plat::testing::SleptMilliseconds() - t0, 5000u);
    EXPECT_NE(Console().find("\nPress ENTER to continue...\n\n\n"), std::string::npos) << Console();
    // Unhooked before fclose, so the check is never left holding a closed stream.
    otp::testing::SetEnterInput(nullptr);
    std::fclose(in);
    StopSim();
  }
}

// A fuse that stays busy must surface as a read error. Taken for an empty area 1, it would mark
// the chip as an engineering sample and print the missing-pattern text.
TEST_F(PreChecks, WalkerReadFailureIsNoMissingPattern) {
  ASSERT_NO_FATAL_FAILURE(StartChipUntraced(0x3101, "fuse_busy = never\n"));
  EXPECT_EQ(CheckChipSamplePattern(io_.get(), A()), E_PG_EFUSE_READ_FAIL);
  EXPECT_EQ(io_->EngineeringSample, 0u);
  EXPECT_EQ(Console().find("Engineering Sample"), std::string::npos);
  EXPECT_EQ(Console().find("Can not find"), std::string::npos);
}

TEST_F(PreChecks, ParameterCheckSteps) {
  struct Row {
    const char* name;
    std::uint32_t chip;
    std::string fuse;
    // Pointer to the request flag that the row sets to 1; null leaves the request as set up.
    std::uint32_t QmIoRequest::*flag;
    PG_Status result;
    // Null means the row checks only the result.
    const char* text;
  };
  // The first two rows have no pattern in the fuse, which the sample check refuses in an MP build,
  // yet with either flag set the expected result is 0. The command flags are tried on a chip with
  // the feature and on one without it.
  const Row rows[] = {
      {"test mode", 0x3101, "", &QmIoRequest::TestmodeFlag, 0, " --- Test Mode ---\n"},
      {"new chip", 0x3101, "", &QmIoRequest::NewchipFlag, 0, " --- Test Mode ---\n"},
      {"pattern refused", 0x3101, Patterns(0x3101, {3}), nullptr, 12, "Please Contact Quelmar NIC FAE.. !!!\n"},
      {"wreffss without fss", 0x3001, Patterns(0x3001, {2}), &QmIoRequest::WreffssFlag, 3,
       "This Ethernet Controller Dose Not Support Command /wreffss\n"},
      {"wreepfss without fss", 0x3001, "", &QmIoRequest::WreepfssFlag, 3,
       "This Ethernet Controller Dose Not Support Command /wreepfss\n"},
      {"wreffhs without fhs", 0x3101, Patterns(0x3101, {2}), &QmIoRequest::WreffhsFlag, 3,
       "This Ethernet Controller Dose Not Support Command /wreffhs\n"},
      {"wreffhs with fhs", 0x3001, "", &QmIoRequest::WreffhsFlag, 0, nullptr},
      {"wreffss with fss", 0x3101, Patterns(0x3101, {2}), &QmIoRequest::WreffssFlag, 0, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(SetupChip(r.chip, r.fuse));
    // The contact line expected by the refused row contains this name.
    io_->BrandName = u"Quelmar";
    if (r.flag) io_.get()->*r.flag = 1;
    EXPECT_EQ(PgParaCheck(io_.get(), A()), r.result) << Console();
    if (r.text) {
      EXPECT_NE(Console().find(r.text), std::string::npos) << Console();
    }
    StopSim();
  }
}

// A mass-production 0x3101 hides its first 48 bytes; an engineering sample not.
TEST_F(PreChecks, MassProduction3101ChainStartsAtByte48) {
  for (std::uint8_t pattern : {2, 3}) {
    ASSERT_NO_FATAL_FAILURE(SetupChip(0x3101, Patterns(0x3101, {pattern})));
    // Keeps pattern 3 from being refused, so both passes get as far as the chain start.
    io_->ReadOnlyAction = 1;
    EXPECT_EQ(PgParaCheck(io_.get(), A()), 0u);
    // Pattern 2 moves both the skip and the hide value to 48; pattern 3 keeps the values from the
    // chip's geometry.
    EXPECT_EQ(io_->Fuse.EfuseSkipByte, pattern == 2 ? 48 : GeometryOfChip(0x3101).EfuseSkipByte);
    EXPECT_EQ(io_->Fuse.EfuseHideByte, pattern == 2 ? 48 : GeometryOfChip(0x3101).EfuseHideByte);
    StopSim();
  }
}

TEST_F(PreChecks, NodeIdFromTheChipTextFile) {
  ASSERT_NO_FATAL_FAILURE(EnterScratchFolder());
  struct Row {
    const char* content;  // null: no file
    PG_Status result;
    std::vector<std::uint8_t> id;
    const char* text;
  };
  // Digits are read in pairs, whatever the case, spacing or line breaks. Five bytes or a non-hex
  // digit give 6, a file that cannot be opened gives 7.
  const Row rows[] = {
      {"00 E0 4C 1A 2b 3C\n", 0, {0x00, 0xE0, 0x4C, 0x1A, 0x2B, 0x3C}, nullptr},
      {"00E04C\n1A2B3C", 0, {0x00, 0xE0, 0x4C, 0x1A, 0x2B, 0x3C}, nullptr},
      {"00 E0 4C 1A 2B\n", 6, {}, "Error: Error file format.\n"},
      {"00 E0 4C ZZ 2B 3C\n", 6, {}, "Error: Error file format.\n"},
      {nullptr, 7, {}, "Error: Failed to open the file, "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.result);
    ASSERT_NO_FATAL_FAILURE(SetupChip(0x3101, Patterns(0x3101, {2}), 0x0201));
    ASSERT_NE(io_->Files.TxtFile[0], '\0');
    io_->FmacFlag = 1;
    // Removes the file of the previous row; otherwise the row without content would still find
    // one.
    std::filesystem::remove(io_->Files.TxtFile);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // check opens the file.
    if (r.content) std::ofstream(io_->Files.TxtFile) << r.content;
    EXPECT_EQ(PgParaCheck(io_.get(), A()), r.result) << Console();
    EXPECT_NE(Console().find("Get NodeId from file\n"), std::string::npos);
    if (r.result == 0) {
      EXPECT_EQ(std::vector<std::uint8_t>(io_->NodeId, io_->NodeId + 6), r.id);
    } else {
      EXPECT_NE(Console().find(r.text), std::string::npos) << Console();
      EXPECT_NE(Console().find("Write NodeId From File Fail !!!\n"), std::string::npos);
      // A failed read leaves no partial ID: the five valid bytes of the short file must not show
      // up here.
      EXPECT_EQ(std::vector<std::uint8_t>(io_->NodeId, io_->NodeId + 6), std::vector<std::uint8_t>(6, 0));
    }
    StopSim();
  }
}

// A fresh chip of each identity carries the factory pattern of its kind.
TEST_F(PreChecks, FactoryPatternOfFreshChips) {
  struct Row {
    std::uint32_t chip;
    const char* ft2;
    std::uint32_t engineering;
    // Tells "es" from "none": both end as engineering samples, but only "none" prints the
    // missing-pattern line.
    bool found;
  };
  const Row rows[] = {
      {0x1001, "mp", 0, true}, {0x3005, "mp", 0, true}, {0x3005, "es", 1, true}, {0x3104, "mp", 0, true},
      {0x3106, "mp", 0, true}, {0x3106, "es", 1, true}, {0x3201, "none", 1, false}, {0x4003, "mp", 0, true},
      {0x4101, "es", 1, true}, {0x4103, "none", 1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.chip);
    SCOPED_TRACE(r.ft2);
    char bench[128];
    std::snprintf(bench, sizeof bench, "[adapter]\nbus = usb\nchip_code = 0x%04X\nft2 = %s\n", r.chip, r.ft2);
    ASSERT_NO_FATAL_FAILURE(StartBench(bench, r.chip, false));
    EXPECT_EQ(Get("ft2"), r.ft2);
    io_->ReadOnlyAction = 1;
    EXPECT_EQ(CheckChipSamplePattern(io_.get(), A()), 0u) << Console();
    EXPECT_EQ(io_->EngineeringSample, r.engineering);
    EXPECT_EQ(Console().find("Can not find chip default pattern") == std::string::npos, r.found) << Console();
    // The PLA configuration opened for the fuse reads is closed again.
    EXPECT_EQ(std::stoul(Get("pla.E81C 1"), nullptr, 16) & 0xC0, 0u);
    StopSim();
  }
}

// ---- the dummy-bit scan --------------------------------------------------------------

TEST_F(PreChecks, DummyBitScanPassesAFullAreaZero) {
  const FuseGeometry g = GeometryOfChip(0x3101);
  ASSERT_NO_FATAL_FAILURE(SetupChip(0x3101, Zeros(g.EfuseSkipByte, g.EfuseAutoloadEnd)));
  io_->MsgMask |= kMsgTrace;
  // This function returns 1 for a pass and 0 for a failure, the reverse of the PG_Status checks,
  // where 0 is success.
  EXPECT_EQ(CheckEfuseDummyBit(io_.get(), A()), 1u);
  // Only area 1 was scanned: one command per row of it.
  std::size_t commands = 0;
  // Counts writes to 0xDD00 whose first word has bit 31 set and bit 30 clear: 0x80000000 counts,
  // 0xC0000000 does not.
  for (const BlockRequest& b : Since())
    if (b.write && b.address == 0xDD00 && (b.U32At(0) & 0x80000000u) && !(b.U32At(0) & 0x40000000u)) ++commands;
  EXPECT_GT(commands, 0u);
  EXPECT_NE(Console().find("PLAConfigDisable"), std::string::npos);
}

// A programmed spare bit behind the chain only warns: the verdict stands.
TEST_F(PreChecks, SpareBitAtZeroOnlyWarns) {
  for (const char* spare : {"none", "10", "115"}) {
    SCOPED_TRACE(spare);
    ASSERT_NO_FATAL_FAILURE(
        StartBench(std::string("[adapter]\nbus = usb\nchip_code = 0x3101\nft2 = none\nfuse_spare = ") + spare + "\n",
                   0x3101, false));
    io_->ReadOnlyAction = 1;
    EXPECT_EQ(CheckChipSamplePattern(io_.get(), A()), 0u);
    // Follows from the missing factory pattern, so it is 1 for all three settings and the spare
    // bit has no part in it.
    EXPECT_EQ(io_->EngineeringSample, 1u);
    EXPECT_EQ(Console().find("#0 Check Efuse dummy bit failed!!!\n") != std::string::npos,
              std::string(spare) != "none")
        << Console();
    StopSim();
  }
}

TEST_F(PreChecks, DummyBitScanSkipsOtherAccessVersions) {
  ASSERT_NO_FATAL_FAILURE(SetupChip(0x4101));
  io_->MsgMask |= kMsgTrace;
  // Starts the request count after the setup traffic, so the zero below covers the scan alone.
  Mark();
  EXPECT_EQ(CheckEfuseDummyBit(io_.get(), A()), 1u);
  EXPECT_EQ(Requests(), 0u);
  EXPECT_NE(Console().find("Skip cmdDummyBitPos check...\n"), std::string::npos);
}

TEST_F(PreChecks, DummyBitScanSharesOnePollBudget) {
  ASSERT_NO_FATAL_FAILURE(StartChipUntraced(0x3101, "fuse_busy = 5000\n"));
  EXPECT_EQ(CheckEfuseDummyBit(io_.get(), A()), 0u);
  const std::string text = Console();
  // Both area scans end on the budget: area 0 when it runs out, area 1 at once.
  std::size_t n = 0;
  // Each search resumes one character after the last hit, so the loop counts every occurrence of
  // the message.
  for (std::size_t at = text.find("EFuse read access flag not changed.\n"); at != std::string::npos;
       at = text.find("EFuse read access flag not changed.\n", at + 1))
    ++n;
  EXPECT_EQ(n, 2u) << text;
}

// ---- the component probe ---------------------------------------------------------------

TEST_F(PreChecks, ComponentProbe) {
  struct Row {
    const char* name;
    std::uint32_t chip;
    std::string extra;
    std::uint32_t target, action, wreepfss;
    PG_Status result;
    std::uint32_t eepromFound;
  };
  // Whether a missing part matters depends on the run. An efuse run passes without an EEPROM until
  // the wreepfss flag makes it patch one, then it fails with 103. Missing flash stops only the
  // flash run, with 35.
  const Row rows[] = {
      {"efuse run, no eeprom", 0x3003, "", kTargetEfuse, 6, 0, 0, 0},
      {"efuse write patching the eeprom", 0x3003, "", kTargetEfuse, 7, 1, 103, 0},
      {"eeprom run", 0x3003, "", kTargetEeprom, 7, 0, 103, 0},
      // The type records come first; the probe still decides whether a part is there.
      {"eeprom type patched, then probed", 0x3005, "", kTargetEeprom, 7, 0, 103, 0},
      {"autoload from elsewhere", 0x3101, "pla.DC24 = 0x00020000\n", kTargetEeprom, 7, 0, 0, 0},
      // (the live LINK_OK bit of 0xE85B would name another autoload source)
      {"flash run without flash", 0x3101, "link = down\n", kTargetFlash, 18, 0, 35, 0},
      {"flash ignored by an efuse run", 0x3101, "link = down\n", kTargetEfuse, 6, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(SetupChip(r.chip, r.extra));
    io_->PgTarget = r.target;
    io_->PgAction = r.action;
    io_->WreepfssFlag = r.wreepfss;
    EXPECT_EQ(CheckEepromExist(io_.get(), A()), r.result) << Console();
    EXPECT_EQ(io_->EepromFound, r.eepromFound);
    EXPECT_EQ(io_->Flash.FlashPresent, 0u);
    if (r.result == E_PG_EEPROM_NOT_SUPPORT) {
      EXPECT_NE(Console().find("EEPROM does not exist!!!\n"), std::string::npos);
    }
    StopSim();
  }
}

TEST_F(PreChecks, ComponentProbeOfTheDashChipAsksNothing) {
  ASSERT_NO_FATAL_FAILURE(SetupChip(0x3003));
  // Only the chip type differs from the plain 0x3003, for which an EEPROM write run in the table
  // above ends in 103; here the probe returns 0 without a single request.
  io_->CurChipType = kDashChip;
  io_->PgTarget = kTargetEeprom;
  Mark();
  EXPECT_EQ(CheckEepromExist(io_.get(), A()), 0u);
  EXPECT_EQ(Requests(), 0u);
}

TEST_F(PreChecks, ComponentProbeLeavesTheChainEnds) {
  const FuseGeometry g = GeometryOfChip(0x3003);
  // One four-byte record opens each area, so each chain has to end exactly four bytes after its
  // start.
  ASSERT_NO_FATAL_FAILURE(SetupChip(0x3003, Preset(g.EfuseSkipByte, {0x20, 0xE8, 0x18, 0x16}) +
                                                Preset(g.InternalEfuseStart, {0x20, 0xE8, 0x14, 0x02})));
  // Cleared first, so the end checked below can only come from the probe.
  io_->Fuse.EfuseLastEndByte = 0;
  EXPECT_EQ(CheckEepromExist(io_.get(), A()), 0u);
  EXPECT_EQ(io_->Fuse.EfuseLastEndByte, g.EfuseSkipByte + 4);
  EXPECT_EQ(io_->Fuse.InternalEfuseLastEndByte, g.InternalEfuseStart + 4);
}

TEST_F(PreChecks, ComponentProbeReadFailureIsNoChainEnd) {
  ASSERT_NO_FATAL_FAILURE(StartChipUntraced(0x3003, "fuse_busy = never\n"));
  // A marker value: finding it unchanged after the failed read shows that the probe stored no
  // chain end.
  io_->Fuse.EfuseLastEndByte = 0x1234;
  EXPECT_EQ(CheckEepromExist(io_.get(), A()), E_PG_EFUSE_READ_FAIL);
  EXPECT_EQ(io_->Fuse.EfuseLastEndByte, 0x1234);
}

}  // namespace
