// Faults of the fuse and of the adapter, as the fuse operations meet them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "otpwriter/core/reg_poll.h"
#include "otpwriter/efuse/fuse_program.h"
#include "otpwriter/efuse/tests/fuse_test_util.h"
#include "platform/testing/table_share.h"

namespace {

using namespace otp;
using namespace otptest;

class FuseFault : public FuseSim {};

TEST_F(FuseFault, ReadSucceedsOnThirdAttempt) {
  ASSERT_NO_FATAL_FAILURE(StartChip(0x4101, "fuse.0010 = 0x3C"));
  // The first two data-register reads fail; the third answers.
  ASSERT_EQ(Ctl("fail 0 2 31 0xFF735016"), "ok");
  std::uint8_t b = 0;
  EXPECT_EQ(EFuseRead(io_.get(), A(), 0x10, &b), 0u);
  EXPECT_EQ(b, 0x3C);
  const std::string text = console_.Text();
  EXPECT_NE(text.find("#0 DirectRead Rety 1 times!!! \n"), std::string::npos);
  EXPECT_NE(text.find("#0 DirectRead Rety 2 times!!! \n"), std::string::npos);
  EXPECT_EQ(text.find("Rety 3"), std::string::npos);
  EXPECT_EQ(io_->HwLost, 0u);
  EXPECT_EQ(io_->EfuseAccessLost, 0u);
}

// Removal in the middle of each primitive: the latch and the fuse-access-lost
// flag are set, the dword primitives included, and nothing is tried again in
// that job; the next adapter's job starts clean.
TEST_F(FuseFault, RemovedAdapterEndsTheJobsFuseAccess) {
  struct Case {
    const char* name;
    std::uint32_t after;  // requests served before the adapter vanishes
    PG_Status rc;
  } cases[] = {{"read", 3, E_PG_EFUSE_READ_FAIL}, {"write", 14, E_PG_EFUSE_WRITE}, {"dword", 4, E_PG_EFUSE_WRITE},
               {"readdword", 5, E_PG_EFUSE_READ_FAIL}, {"margin", 1, E_PG_EFUSE_READ_FAIL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartChip(0x4101, "", 2));
    ASSERT_EQ(Ctl("remove-after 0 " + std::to_string(c.after)), "ok");
    std::uint8_t b = 0;
    std::uint32_t dw = 0;
    PG_Status rc = 0;
    std::string op = c.name;
    if (op == "read") rc = EFuseRead(io_.get(), A(0), 0x20, &b);
    if (op == "write") rc = EFuseWrite(io_.get(), A(0), 0x20, 0x5A);
    if (op == "dword") rc = EFuseWriteDword(io_.get(), A(0), 0x20, 0x5A5A5A5A);
    if (op == "readdword") rc = EFuseReadDword(io_.get(), A(0), 0x20, &dw);
    if (op == "margin") rc = EFuseProgramMarginReadDword(io_.get(), A(0), 0x20, &dw);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(io_->HwLost, 1u);
    EXPECT_EQ(io_->EfuseAccessLost, 1u);
    EXPECT_NE(console_.Text().find("#0 CheckHwRetry fail!!!\n"), std::string::npos);
    // Next adapter.
    ResetRegAccessState(io_.get());
    ResetFuseState(io_.get());
    EXPECT_EQ(io_->HwLost, 0u);
    EXPECT_EQ(io_->EfuseAccessLost, 0u);
    EXPECT_EQ(EFuseWriteDword(io_.get(), A(1), 0x20, 0x5A5A5A5A), 0u);
    EXPECT_EQ(Get("fuse.20", 1), "0x5A");
    EXPECT_EQ(io_->HwLost, 0u);
    StopSim();
  }
}

TEST_F(FuseFault, WeakBitFailsTheProgramMarginCheck) {
  ASSERT_NO_FATAL_FAILURE(StartChip(0x4101, "fuse_weak = 0x104:2,0x108:0"));
  EXPECT_EQ(EFuseWrite(io_.get(), A(), 0x104, 0xFB), E_PG_EFUSE_PMR_CHECK_FAIL);
  EXPECT_EQ(console_.Text(), "EFuseWrite reg=104, data=fb, tmpWord=fffffffb, tmpDataOld=ff, tmpPMRData=ff \n");
  // The normal read sees the bit programmed.
  EXPECT_EQ(Get("fuse.104"), "0xFB");
  console_.Clear();
  EXPECT_EQ(EFuseWriteDword(io_.get(), A(), 0x108, 0xFFFFFF00), E_PG_EFUSE_PMR_CHECK_FAIL);
  EXPECT_EQ(console_.Text(), "EFuseWrite reg=108, dwdata=ffffff00, tmpPMRData=ffffff01\n");
  EXPECT_EQ(Log(), "EFuseWrite reg=104, data=fb, tmpWord=fffffffb, tmpDataOld=ff, tmpPMRData=ff \n"
                   "EFuseWrite reg=108, data=ffffff00, tmpPMRData=ffffff01\n");
  // "/nefmgr" leaves the margin check out.
  io_->NefmgrFlag = 1;
  EXPECT_EQ(EFuseWrite(io_.get(), A(), 0x105, 0x00), 0u);
}

TEST_F(FuseFault, StuckBitFailsTheReadBack) {
  ASSERT_NO_FATAL_FAILURE(StartChip(0x2001, "fuse_stuck = 0x30:4"));
  EXPECT_EQ(EFuseWrite(io_.get(), A(), 0x30, 0x00), E_PG_EFUSE_WRITE);
  EXPECT_EQ(console_.Text(), "EFuseWrite 2 reg=30, data=0, tmpWord=ff00, tmpDataOld=ff, tmpData=10 \n");
  EXPECT_EQ(Get("fuse.30"), "0x10");
}

TEST_F(FuseFault, ProgrammedBitsCannotComeBack) {
  ASSERT_NO_FATAL_FAILURE(StartChip(0x3105, "fuse.0011 = 0x00\nfuse.0012 = 0x5A"));
  EXPECT_EQ(EFuseWrite(io_.get(), A(), 0x11, 0xFF), E_PG_EFUSE_WRITE);
  EXPECT_EQ(console_.Text(), "EFuseWrite 2 reg=11, data=ff, tmpWord=ffff, tmpDataOld=0, tmpData=0 \n");
  // A byte equal to the content programs nothing and succeeds.
  EXPECT_EQ(EFuseWrite(io_.get(), A(), 0x12, 0x5A), 0u);
  EXPECT_EQ(Get("fuse.12"), "0x5A");
  EXPECT_EQ(Get("fuse_eldo"), "0");
}

TEST_F(FuseFault, WriteEnableGatesProgramming) {
  ASSERT_NO_FATAL_FAILURE(StartChip(0x4101));
  AllowViolations();
  // A program command while the write enable is off is refused and counted.
  const std::uint8_t data[4] = {0, 0, 0, 0};
  ASSERT_EQ(DirectWrite(io_.get(), A(), kAccessPla, kFuseDataReg, data, 4), 1);
  ASSERT_EQ(DirectWriteUshort(io_.get(), A(), kAccessPla, kFuseCommandReg, 0x4000 | (0x40 >> 2)), 1);
  std::uint8_t st[2];
  ASSERT_EQ(DirectRead(io_.get(), A(), kAccessPla, kFuseCommandReg, st, 2), 1);
  EXPECT_EQ(st[1] & 0x40, 0) << "the refused command never shows busy";
  EXPECT_EQ(Get("fuse.40"), "0xFF");
  EXPECT_EQ(Get("fuse_violations"), "1");
  EXPECT_EQ(Get("violation_last"), "fuse program without the write enable (0x4010 at 0xDD04)");
}

TEST_F(FuseFault, UnalignedDwordWriteTouchesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartChip(0x4101));
  Mark();
  EXPECT_EQ(EFuseWriteDword(io_.get(), A(), 0x1A2, 0), E_PG_EFUSE_WRITE);
  EXPECT_EQ(console_.Text(), "Please use DWORD access Efuse!!! Reg = 1a2\n");
  EXPECT_EQ(Shapes(Since()), kEnable + kDisable);
  EXPECT_EQ(Get("fuse_commands"), "0");
}

// The wait gives up when the busy bit clears only at its 10,000th read.
TEST_F(FuseFault, BusyBoundary) {
  struct Case {
    const char* busy;
    PG_Status rc;
    std::size_t polls;
  } cases[] = {{"9998", 0, 9999}, {"9999", E_PG_EFUSE_READ_FAIL, 10000}, {"never", E_PG_EFUSE_READ_FAIL, 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.busy);
    // Ten thousand polls: counted by the driver rather than traced.
    ASSERT_NO_FATAL_FAILURE(StartChip(0x2001, std::string("fuse_busy = ") + c.busy, 1, false));
    std::uint8_t b = 0x77;
    std::size_t before = DriverRequests();
    EXPECT_EQ(EFuseRead(io_.get(), A(), 0x40, &b), c.rc);
    // Every register access is a diagnostic-mode request and the access itself;
    // one of them writes the read command, the rest read.
    std::size_t accesses = (DriverRequests() - before) / 2;
    std::size_t polls = accesses - 1;
    EXPECT_EQ(polls, c.rc == 0 ? c.polls + 1 : c.polls);
    if (c.rc) {
      EXPECT_EQ(console_.Text(), "EFuse read access flag not changed.\n");
      EXPECT_EQ(b, 0x77);
    } else {
      EXPECT_EQ(b, 0xFF);
    }
    StopSim();
  }
}

TEST_F(FuseFault, BusyNeverClearingOnEveryVersion) {
  struct Case {
    std::uint32_t chip;
    bool dwordWrite;
    PG_Status rc;
    const char* message;
  } cases[] = {{0x2001, false, E_PG_EFUSE_READ_FAIL, "EFuse read access flag not changed.\n"},
               {0x3105, false, E_PG_EFUSE_READ_FAIL, "EFuse read V3 access flag not changed.\n"},
               {0x4101, false, E_PG_EFUSE_READ_FAIL, "EFuse read access flag not changed.\n"},
               {0x4101, true, E_PG_EFUSE_WRITE, "EFuse write access flag not changed.\n"}};
  for (const Case& c : plat::testing::TableShare(cases)) {
    SCOPED_TRACE(c.chip);
    ASSERT_NO_FATAL_FAILURE(StartChip(c.chip, "fuse_busy = never"));
    const PG_Status rc = c.dwordWrite ? EFuseWriteDword(io_.get(), A(), 0x40, 0) : EFuseWrite(io_.get(), A(), 0x40, 0);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(console_.Text(), c.message);
    // The program took effect at its command; only its end never showed.
    EXPECT_EQ(Get("fuse.40"), c.dwordWrite ? "0x00" : "0xFF");
    EXPECT_EQ(io_->HwLost, 0u);
    EXPECT_EQ(io_->EfuseAccessLost, 0u);
    StopSim();
  }
}

TEST_F(FuseFault, DualBlockMirrorAndInvalidation) {
  ASSERT_NO_FATAL_FAILURE(StartChip(0x4003));
  ASSERT_EQ(EFuseWriteDword(io_.get(), A(), 4, 0x11223344), 0u);
  // The block-1 copy at 1,036 updates image bytes 12-15 and is checked at 0xDD16.
  ASSERT_EQ(EFuseWriteDword(io_.get(), A(), 1036, 0x55667788), 0u);
  EXPECT_EQ(ExpectedFuseImage(io_.get())[12], 0x88);
  std::uint32_t dw = 0;
  ASSERT_EQ(EFuseReadDword(io_.get(), A(), 4, &dw), 0u);
  EXPECT_EQ(dw, 0x11223344u);
  EXPECT_EQ(io_->EfuseBlockImage[0][4], 0x44);
  EXPECT_EQ(io_->EfuseBlockImage[1][7], 0xFF);
  ASSERT_EQ(EFuseReadDword(io_.get(), A(), 12, &dw), 0u);
  EXPECT_EQ(io_->EfuseBlockImage[1][15], 0x55);
  // Invalidating: zero only the block-1 copy; every later read sees zeros.
  ASSERT_EQ(EFuseWriteDword(io_.get(), A(), 1028, 0), 0u);
  ASSERT_EQ(EFuseReadDword(io_.get(), A(), 4, &dw), 0u);
  EXPECT_EQ(dw, 0u);
  EXPECT_EQ(io_->EfuseBlockImage[0][4], 0x44);
  EXPECT_EQ(io_->EfuseBlockImage[1][4], 0x00);
  EXPECT_EQ(ExpectedFuseImage(io_.get())[4], 0x00);
  // A block-1 copy that differs from the value fails the block check.
  ASSERT_EQ(Ctl("set 0 fuse.0408 0x00"), "ok");
  console_.Clear();
  EXPECT_EQ(EFuseWriteDword(io_.get(), A(), 8, 0x000000FF), E_PG_EFUSE_WRITE);
  EXPECT_EQ(console_.Text(), "EFuseWriteDword 2 reg=8, dwdata=ff, tmpData=0 \n");
}

TEST_F(FuseFault, KeyBankIsHiddenFromOrdinaryReads) {
  ASSERT_NO_FATAL_FAILURE(StartChip(0x4003));
  EnableEFuseWrite(io_.get(), A());
  ASSERT_EQ(DirectWriteUlong(io_.get(), A(), kAccessPla, kFuseDataReg, 0xA5A55A5A), 1);
  ASSERT_EQ(DirectWriteUshort(io_.get(), A(), kAccessPla, kFuseCommandReg, 0x4000 | (0x198 >> 2)), 1);
  std::uint8_t st[2] = {};
  // Busy at the first poll, done at the second.
  ASSERT_EQ(DirectRead(io_.get(), A(), kAccessPla, kFuseCommandReg, st, 2), 1);
  EXPECT_EQ(st[1] & 0x40, 0x40);
  ASSERT_EQ(DirectRead(io_.get(), A(), kAccessPla, kFuseCommandReg, st, 2), 1);
  EXPECT_EQ(st[1] & 0x40, 0);
  ASSERT_EQ(DirectRead(io_.get(), A(), kAccessPla, kFuseKeyStatusReg, st, 2), 1);
  EXPECT_EQ(st[0] & 0x03, 0x01);  // ready, compare passed
  EXPECT_EQ(Get("fuse_key.6"), "0xA5A55A5A");
  std::uint32_t dw = 0;
  ASSERT_EQ(EFuseReadDword(io_.get(), A(), 0x198, &dw), 0u);
  EXPECT_EQ(dw, 0xFFFFFFFFu);
  // A second, different key in the same dword fails the chip's compare.
  EnableEFuseWrite(io_.get(), A());
  ASSERT_EQ(DirectWriteUlong(io_.get(), A(), kAccessPla, kFuseDataReg, 0xFFFFFFFF), 1);
  ASSERT_EQ(DirectWriteUshort(io_.get(), A(), kAccessPla, kFuseCommandReg, 0x4000 | (0x198 >> 2)), 1);
  ASSERT_EQ(DirectRead(io_.get(), A(), kAccessPla, kFuseCommandReg, st, 2), 1);
  ASSERT_EQ(DirectRead(io_.get(), A(), kAccessPla, kFuseCommandReg, st, 2), 1);
  ASSERT_EQ(DirectRead(io_.get(), A(), kAccessPla, kFuseKeyStatusReg, st, 2), 1);
  EXPECT_EQ(st[0] & 0x03, 0x03);
}

TEST_F(FuseFault, FixtureFilePersistenceAndAutoload) {
  // A v2 fuse image with a NODEID record and a mailbox VID record in area 0.
  std::vector<std::uint8_t> image(2048, 0xFF);
  const std::uint8_t chain[] = {0x25, 0xC0, 0x00, 0x02, 0x51, 0x4D, 0x12, 0x34, 0x56,
                                0x27, 0xEA, 0x08, 0xEF, 0x17, 0x00, 0x00, 0x50, 0xC0, 0x83, 0x00,
                                0x00, 0x41, 0xD4, 0x00, 0x77, 0x66};
  std::copy(std::begin(chain), std::end(chain), image.begin());
  // The image in a folder of the test's own, removed however the test ends.
  char folder[] = "/tmp/qm-fuse-fixture-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::unique_ptr<char, void (*)(char*)> removed(folder, [](char* dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  const std::string path = std::string(folder) + "/fuse.bin";
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  ASSERT_NO_FATAL_FAILURE(StartChip(0x4101, "fuse_file = " + path));
  EXPECT_EQ(Get("pla.C000"), "0x124D5102");
  EXPECT_EQ(Get("pla.C004"), "0x00005634");
  EXPECT_EQ(Get("usb.C050"), "0x000017EF");
  EXPECT_EQ(Get("usb.D400"), "0x00006677");
  EXPECT_EQ(Get("fuse_autoloads"), "1");
  // The autoload request reloads the registers and clears once it ran.
  ASSERT_EQ(Ctl("set 0 pla.C000 0"), "ok");
  ASSERT_EQ(DirectWriteUchar(io_.get(), A(), kAccessUsb, 0xCFFE, 0x02), 1);
  EXPECT_EQ(Get("pla.C000"), "0x124D5102");
  std::uint8_t request = 0xFF;
  ASSERT_EQ(DirectRead(io_.get(), A(), kAccessUsb, 0xCFFE, &request, 1), 1);
  EXPECT_EQ(request & 0x02, 0);
  EXPECT_EQ(Get("fuse_autoloads"), "2");
  std::uint8_t b = 0;
  ASSERT_EQ(EFuseRead(io_.get(), A(), 3, &b), 0u);
  EXPECT_EQ(b, 0x02);
  // What the tool programs survives a driver restart.
  ASSERT_EQ(EFuseWrite(io_.get(), A(), 0x40, 0x21), 0u);
  for (auto& info : open_) Direct_API_Close(info.DeviceHandle);
  open_.clear();
  ASSERT_TRUE(sim_.Restart());
  EXPECT_EQ(Get("fuse.40"), "0x21");
  EXPECT_EQ(Get("fuse.3"), "0x02");
  EXPECT_EQ(Get("pla.C000"), "0x124D5102");
}

// A sequence that leaves out one step of the fuse protocol gets the wrong byte,
// a failed write or a time-out, and the chip counts the fault.
TEST_F(FuseFault, SkippedProtocolStepFailsAndIsCounted) {
  struct Case {
    const char* name;
    std::uint32_t chip;
    const char* fault;  // violation_last
  } cases[] = {
      {"no PLA configuration enable", 0x4101, "fuse command without the PLA configuration enable (0x8004 at 0xDD04)"},
      {"v1 read without the configuration", 0x2001, "fuse command without the PLA configuration enable (0x80080000 at 0xDD00)"},
      {"v2 read without the write enable", 0x4101, "fuse read without the write enable (0x8004 at 0xDD04)"},
      {"v3 read without the write enable", 0x3105, "fuse read without the write enable (0x80080000 at 0xDD00)"},
      {"v2 result read without a poll", 0x4101, "fuse command written while one is busy (0x8005 at 0xDD04)"},
      {"partial dword on a DWORD-only fuse", 0x4003,
       "second program into a programmed dword of a DWORD-only fuse (0x4008 at 0xDD04)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    // Busy is a time on the driver's clock: the skipped poll's command runs
    // for three requests, the result read and the next command fall in it.
    const std::string busy = name == "v2 result read without a poll" ? "\nfuse_busy = 3" : "";
    ASSERT_NO_FATAL_FAILURE(StartChip(c.chip, "fuse.0010 = 0x3C\nfuse.0011 = 0x3C\nfuse.0014 = 0x5A" + busy));
    AllowViolations();
    std::uint8_t b = 0;
    std::uint32_t v = 0;
    if (name == "no PLA configuration enable" || name == "v1 read without the configuration") {
      PLAConfigDisable(io_.get(), A());
      // The refused command never shows busy and leaves the data register as
      // it was: the byte read is not the fuse's.
      EXPECT_EQ(EFuseRead(io_.get(), A(), 0x10, &b), 0u);
      EXPECT_NE(b, 0x3C);
    }
    if (name == "v2 read without the write enable") {
      ASSERT_EQ(DirectWriteUshort(io_.get(), A(), kAccessPla, kFuseCommandReg, 0x8000 | (0x10 >> 2)), 1);
      ASSERT_EQ(DirectReadValue(io_.get(), A(), kAccessPla, kFuseCommandReg, 2, &v), 1);
      EXPECT_EQ(v & 0x8000, 0u);
      ASSERT_EQ(DirectReadValue(io_.get(), A(), kAccessPla, kFuseDataReg, 4, &v), 1);
      EXPECT_NE(v & 0xFF, 0x3Cu);
    }
    if (name == "v3 read without the write enable") {
      ASSERT_EQ(DirectWriteUlong(io_.get(), A(), kAccessPla, kFuseDataReg, 0x80000000u | (0x10 >> 1) << 16), 1);
      ASSERT_EQ(DirectReadValue(io_.get(), A(), kAccessPla, kFuseDataReg, 4, &v), 1);
      EXPECT_NE(v & 0xFF, 0x3Cu);
    }
    if (name == "v2 result read without a poll") {
      EnableEFuseWrite(io_.get(), A());
      ASSERT_EQ(DirectWriteUshort(io_.get(), A(), kAccessPla, kFuseCommandReg, 0x8000 | (0x10 >> 2)), 1);
      ASSERT_EQ(DirectReadValue(io_.get(), A(), kAccessPla, kFuseDataReg, 4, &v), 1);
      EXPECT_NE(v & 0xFF, 0x3Cu) << "the result is not there before the command is done";
      // The next command while the first is busy is ignored: the register
      // still shows the first one.
      ASSERT_EQ(DirectWriteUshort(io_.get(), A(), kAccessPla, kFuseCommandReg, 0x8000 | (0x14 >> 2)), 1);
      ASSERT_EQ(DirectReadValue(io_.get(), A(), kAccessPla, kFuseCommandReg, 2, &v), 1);
      EXPECT_EQ(v, 0x8004u);
      ASSERT_EQ(DirectReadValue(io_.get(), A(), kAccessPla, kFuseCommandReg, 2, &v), 1);
      ASSERT_EQ(DirectReadValue(io_.get(), A(), kAccessPla, kFuseDataReg, 4, &v), 1);
      EXPECT_EQ(v & 0xFF, 0x3Cu) << "the first command's result";
      DisableEFuseWrite(io_.get(), A());
    }
    if (name == "partial dword on a DWORD-only fuse") {
      // A record of 1 byte without its padding, and the next record after it in
      // the same dword: the second program is refused and the read-back fails.
      ASSERT_EQ(EFuseWriteDword(io_.get(), A(), 0x20, 0xFFFFFF11u), 0u);
      EXPECT_EQ(EFuseWriteDword(io_.get(), A(), 0x20, 0xFF221111u), E_PG_EFUSE_WRITE);
      EXPECT_EQ(Get("fuse.22"), "0xFF");
    }
    EXPECT_EQ(Get("fuse_violations"), "1");
    EXPECT_EQ(Get("violations"), "1");
    EXPECT_EQ(Get("violation_last"), c.fault);
    StopSim();
  }
}

// A program is done at its command: the fuse holds the bits before the busy
// bit clears.
TEST_F(FuseFault, ProgramTakesEffectAtItsCommand) {
  ASSERT_NO_FATAL_FAILURE(StartChip(0x4101, "fuse_busy = 3"));
  EnableEFuseWrite(io_.get(), A());
  ASSERT_EQ(DirectWriteUlong(io_.get(), A(), kAccessPla, kFuseDataReg, 0xFFFFFF00u), 1);
  ASSERT_EQ(DirectWriteUshort(io_.get(), A(), kAccessPla, kFuseCommandReg, 0x4000 | (0x40 >> 2)), 1);
  EXPECT_EQ(Get("fuse.40"), "0x00");
  EXPECT_EQ(Get("fuse_pending"), "1");
  std::uint32_t v = 0;
  for (int poll = 0; poll < 3; ++poll) {
    ASSERT_EQ(DirectReadValue(io_.get(), A(), kAccessPla, kFuseCommandReg, 2, &v), 1);
    EXPECT_EQ(v & 0x4000, 0x4000u) << poll;
  }
  ASSERT_EQ(DirectReadValue(io_.get(), A(), kAccessPla, kFuseCommandReg, 2, &v), 1);
  EXPECT_EQ(v & 0x4000, 0u);
  DisableEFuseWrite(io_.get(), A());
}

// A poll read that fails is never taken for "not busy": the command is still
// running on the chip (busy at its first poll), and the wait ends the
// operation with its failure instead of reading a result that is not there.
TEST_F(FuseFault, FailedPollReadIsNotTakenAsDone) {
  struct Case {
    std::uint32_t chip;
    const char* message;
  } cases[] = {{0x2001, "EFuse read access flag not changed.\n"},
               {0x4101, "EFuse Program Margin read access flag not changed.\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    ASSERT_NO_FATAL_FAILURE(StartChip(c.chip, "fuse.0040 = 0x3C"));
    const bool margin = c.chip == 0x4101;
    if (margin) EnableEFuseWrite(io_.get(), A());
    // The command is a write; the next five reads (the first poll and its
    // retries) fail.
    ASSERT_EQ(Ctl("fail 0 5 31 0xFF735016"), "ok");
    console_.Clear();
    std::uint8_t b = 0x77;
    std::uint32_t dw = 0x77777777;
    const PG_Status rc = margin ? EFuseProgramMarginReadDword(io_.get(), A(), 0x40, &dw) : EFuseRead(io_.get(), A(), 0x40, &b);
    EXPECT_EQ(rc, E_PG_EFUSE_READ_FAIL);
    EXPECT_NE(console_.Text().find(c.message), std::string::npos) << console_.Text();
    EXPECT_EQ(b, 0x77);
    EXPECT_EQ(dw, 0x77777777u);
    StopSim();
  }
}

// Each request of a byte write in turn failing or answered short, on every
// access version: a command whose write was answered short runs in the
// controller, and one whose poll failed still runs. The failure returns only
// once the busy bit reads clear, so the next command never lands in a running
// one (the controller counts that as a protocol fault) and the next byte's
// write and read work.
TEST_F(FuseFault, CommandWithAFailedAnswerIsWaitedOut) {
  struct Chip {
    std::uint32_t code;
    const char* access;
  };
  for (const Chip& chip :
       plat::testing::TableShare({Chip{0x2001, "word"}, Chip{0x4101, "dword"}, Chip{0x3105, "byte"}})) {
    for (const char* fault : {"short-at 0 %zu 4", "fail-at 0 %zu 31"}) {
      SCOPED_TRACE(chip.access);
      ASSERT_NO_FATAL_FAILURE(StartChip(chip.code, "fuse_busy = 2"));
      const std::size_t before = DriverRequests();
      ASSERT_EQ(EFuseWrite(io_.get(), A(), 0x20, 0x5A), 0u);
      const std::size_t requests = DriverRequests() - before;
      ASSERT_GT(requests, 4u);
      // Two fresh bytes a request, within the smallest fuse.
      std::uint16_t p = 0x22;
      for (std::size_t k = 0; k < requests; ++k, p = static_cast<std::uint16_t>(p + 2)) {
        char command[48];
        std::snprintf(command, sizeof command, fault, k);
        SCOPED_TRACE(command);
        ASSERT_EQ(Ctl(command), "ok");
        EFuseWrite(io_.get(), A(), p, 0x5A);
        ASSERT_EQ(Ctl("clear 0"), "ok");  // a fault the write did not reach
        ASSERT_EQ(sim_.Violations(), "") << console_.Text();
        EXPECT_EQ(io_->HwLost, 0u);
        EXPECT_EQ(EFuseWrite(io_.get(), A(), static_cast<std::uint16_t>(p + 1), 0xA5), 0u) << console_.Text();
        std::uint8_t b = 0;
        EXPECT_EQ(EFuseRead(io_.get(), A(), static_cast<std::uint16_t>(p + 1), &b), 0u);
        EXPECT_EQ(b, 0xA5);
        ASSERT_EQ(sim_.Violations(), "") << console_.Text();
        console_.Clear();
      }
      StopSim();
    }
  }
}

}  // namespace

namespace {

using namespace otp;
using namespace otptest;

class FuseIdle : public FuseSim {};

// A run killed (or cut off by a power loss) right after it wrote a command
// leaves the command running. The next job's first command waits for the
// controller to be idle, on every access version, instead of landing in the
// running one; a controller that never gets idle fails the first command
// without writing it, within the poll bound.
TEST_F(FuseIdle, FirstCommandWaitsForAnIdleController) {
  struct Chip {
    std::uint32_t code;
    std::uint16_t reg;
    std::uint16_t width;
    std::uint32_t command;
  };
  const Chip chips[] = {{0x2001, kFuseDataReg, 4, 0x80010000u},
                        {0x4101, kFuseCommandReg, 2, 0x8001u},
                        {0x3105, kFuseDataReg, 4, 0x80010000u}};
  for (const Chip& c : chips) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    ASSERT_NO_FATAL_FAILURE(StartChip(c.code, "fuse_busy = 5", 1, false));
    // The killed run's last command: written, never polled.
    EnableEFuseWrite(io_.get(), A());
    ASSERT_EQ(DirectWriteValue(io_.get(), A(), kAccessPla, c.reg, c.width, c.command), 1);
    // A new job.
    ResetRegAccessState(io_.get());
    ResetFuseState(io_.get());
    std::uint8_t b = 0;
    EXPECT_EQ(EFuseRead(io_.get(), A(), 0x20, &b), 0u) << console_.Text();
    EXPECT_EQ(EFuseWrite(io_.get(), A(), 0x21, 0x5A), 0u) << console_.Text();
    EXPECT_EQ(sim_.Violations(), "");
    StopSim();
  }
}

// The idle seen on one board says nothing of the next one's: the adapters are
// identified in turn, each with its own first command, and a killed run may
// have left any of them busy.
TEST_F(FuseIdle, EachAdapterIsCheckedIdleBeforeItsFirstCommand) {
  ASSERT_NO_FATAL_FAILURE(StartChip(0x4101, "fuse_busy = 5", 2, false));
  EnableEFuseWrite(io_.get(), A(1));
  ASSERT_EQ(DirectWriteValue(io_.get(), A(1), kAccessPla, kFuseCommandReg, 2, 0x8001u), 1);
  ResetRegAccessState(io_.get());
  ResetFuseState(io_.get());
  for (int i : {0, 1, 0}) {
    SCOPED_TRACE(i);
    std::uint8_t b = 0xEE;
    EXPECT_EQ(EFuseRead(io_.get(), A(i), 0x20, &b), 0u) << console_.Text();
    EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(EFuseWrite(io_.get(), A(i), static_cast<std::uint16_t>(0x22 + i), 0x5A), 0u) << console_.Text();
  }
  EXPECT_EQ(sim_.Violations(), "");
}

TEST_F(FuseIdle, ControllerThatNeverGetsIdleGetsNoCommand) {
  ASSERT_NO_FATAL_FAILURE(StartChip(0x4101, "fuse_busy = never", 1, false));
  EnableEFuseWrite(io_.get(), A());
  ASSERT_EQ(DirectWriteValue(io_.get(), A(), kAccessPla, kFuseCommandReg, 2, 0x8001u), 1);
  ResetRegAccessState(io_.get());
  ResetFuseState(io_.get());
  const std::size_t before = DriverRequests();
  std::uint32_t dw = 0;
  EXPECT_EQ(EFuseReadDword(io_.get(), A(), 0x20, &dw), E_PG_EFUSE_READ_FAIL);
  // Enable (2 requests each way), the bounded idle check, the disable; every
  // register request is two driver requests.
  EXPECT_EQ(DriverRequests() - before, 2u * (2u + kFusePollLimit + 2u));
  EXPECT_NE(Log().find("EFuseRead 1 reg=20, data=8008\n"), std::string::npos) << console_.Text();
  EXPECT_EQ(sim_.Violations(), "");
}

// A program that never ends leaves the controller busy until the adapter
// loses power: its own job fails with the write's text, and every later job
// on that adapter finds the controller busy at its first command and fails
// with the read code. That job says once why, and what clears it; the
// controller gets no command from it. On every access version.
TEST_F(FuseIdle, ControllerLeftBusySaysAReplugClearsIt) {
  const char* kStillBusy = "#0 EFuse controller is still busy with an earlier command, re-plug the adapter to clear it !!!\n";
  for (std::uint32_t chip : {0x2001u, 0x4101u, 0x3105u}) {
    SCOPED_TRACE(testing::Message() << std::hex << chip);
    // A slow bus (2 ms a request): each wait ends at its time, after 500 reads.
    ASSERT_NO_FATAL_FAILURE(StartChip(chip, "fuse_busy.program = never\n[driver]\nrequest_us = 2000", 1, false));
    EXPECT_EQ(EFuseWrite(io_.get(), A(), 0x21, 0x5A), E_PG_EFUSE_WRITE) << console_.Text();
    EXPECT_EQ(console_.Text().find(kStillBusy), std::string::npos) << console_.Text();
    // The next jobs.
    for (int job = 0; job < 2; ++job) {
      SCOPED_TRACE(job);
      ResetRegAccessState(io_.get());
      ResetFuseState(io_.get());
      console_.Clear();
      std::uint8_t b = 0;
      EXPECT_EQ(EFuseRead(io_.get(), A(), 0x20, &b), E_PG_EFUSE_READ_FAIL);
      const std::size_t before = DriverRequests();
      EXPECT_EQ(EFuseRead(io_.get(), A(), 0x22, &b), E_PG_EFUSE_READ_FAIL);
      EXPECT_NE(EFuseWrite(io_.get(), A(), 0x23, 0x5A), 0u);
      const std::string text = console_.Text();
      const std::size_t at = text.find(kStillBusy);
      EXPECT_NE(at, std::string::npos) << text;
      EXPECT_EQ(text.find(kStillBusy, at + 1), std::string::npos) << "said once a job\n" << text;
      EXPECT_LE(DriverRequests() - before, 16u) << "the controller left alone";
    }
    EXPECT_EQ(sim_.Violations(), "");
    StopSim();
  }
}

// The fuse program wait against a program pulse's times (typical 100 us,
// maximum 1 ms), on the one clock that the tool's polls and the controller's
// busy time share, on each access version: each passes; a program busy just
// past the tool's bound (the first of its count of reads, 1.25 s at the bench's
// 125 us a read, and its time, kCommandWaitMs) fails with the write code and
// the busy text.
TEST_F(FuseFault, ProgramTimesAgainstTheBound) {
  const std::uint64_t boundMs = std::min<std::uint64_t>(kCommandWaitMs, kFusePollLimit * 125 / 1000);
  const std::uint64_t pastUs = (boundMs + 10) * 1000;
  for (std::uint32_t chip : {0x2001u, 0x3101u, 0x4101u}) {
    for (std::uint64_t us : {std::uint64_t{100}, std::uint64_t{1000}, pastUs}) {
      SCOPED_TRACE(testing::Message() << std::hex << chip << std::dec << " " << us << " us");
      ASSERT_NO_FATAL_FAILURE(StartChip(chip, "fuse_busy.program = " + std::to_string(us) + "us", 1, false));
      const std::uint64_t t0 = plat::GetTickCount64();
      const PG_Status rc = io_->Fuse.EfuseDwordOnly ? EFuseWriteDword(io_.get(), A(), 0x40, 0xFFFFFFA5)
                                                    : EFuseWrite(io_.get(), A(), 0x40, 0xA5);
      const std::uint64_t spent = plat::GetTickCount64() - t0;
      EXPECT_EQ(Get("fuse.40"), "0xA5");
      if (us != pastUs) {
        EXPECT_EQ(rc, 0u) << console_.Text();
        EXPECT_EQ(console_.Text().find("flag not changed"), std::string::npos) << console_.Text();
      } else {
        EXPECT_EQ(rc, E_PG_EFUSE_WRITE) << console_.Text();
        EXPECT_NE(console_.Text().find("EFuse write access flag not changed.\n"), std::string::npos)
            << console_.Text();
        EXPECT_GE(spent, boundMs);
        EXPECT_LT(spent, boundMs + 1000);
      }
      EXPECT_EQ(sim_.Violations(), "");
      StopSim();
    }
  }
}
}  // namespace

namespace {

using namespace otp;
using namespace otptest;

// A poll of a fuse program that began before the wait's time bound and came
// back after it (the driver holds one request for 2.5 s, past kCommandWaitMs)
// decides nothing: the program, done within 1 ms, is polled once more and
// the write passes. A hold at each of the write's first requests in turn, on
// each access version.
TEST_F(FuseFault, PollHeldPastTheBoundDecidesNothing) {
  const std::string hold = std::to_string((kCommandWaitMs + 500) * 1000);
  for (std::uint32_t chip : {0x2001u, 0x3101u, 0x4101u}) {
    ASSERT_NO_FATAL_FAILURE(StartChip(chip, "fuse_busy.program = 1ms", 1, false));
    for (std::uint32_t k = 0; k < 8; ++k) {
      SCOPED_TRACE(testing::Message() << std::hex << chip << std::dec << " held request " << k);
      // A fresh dword of the fuse for each hold.
      const std::uint16_t at = static_cast<std::uint16_t>(0x40 + 4 * k);
      console_.Clear();
      ASSERT_EQ(Ctl("hang-at 0 " + std::to_string(k) + " " + hold), "ok");
      const PG_Status rc = io_->Fuse.EfuseDwordOnly ? EFuseWriteDword(io_.get(), A(), at, 0xFFFFFFA5)
                                                    : EFuseWrite(io_.get(), A(), at, 0xA5);
      EXPECT_EQ(rc, 0u) << console_.Text();
      EXPECT_EQ(console_.Text().find("flag not changed"), std::string::npos) << console_.Text();
      char key[16];
      std::snprintf(key, sizeof key, "fuse.%X", at);
      EXPECT_EQ(Get(key), "0xA5");
    }
    EXPECT_EQ(sim_.Violations(), "");
    StopSim();
  }
}

}  // namespace
