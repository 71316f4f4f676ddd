// Record writes that meet a faulty fuse or a vanishing adapter: the zeroing
// and rewrite at the new chain end, the retry limit of the job, the error
// flags that end in the status byte, and the walker's read failures.
#include <gtest/gtest.h>

#include "otpwriter/core/otp_record.h"
#include "otpwriter/efuse/fuse_dump.h"
#include "otpwriter/efuse/fuse_records.h"
#include "otpwriter/efuse/tests/record_test_util.h"

namespace {

using namespace otp;
using namespace otptest;

class RecordFaults : public RecordSim {};

const Bytes kVersionData = {0x16, 0x02, 0x05, 0x04};
const Bytes kVersionRecord = {0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04};

// A program pulse that does not take: the record is zeroed and written again
// behind it; the verify passes since the zeros are expected too; the flag
// reaches the status byte.
TEST_F(RecordFaults, FailedRecordIsZeroedAndAppendedAgain) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001, Zeros(0, 0x40), 0x40));
  ASSERT_EQ(DumpEFuse(io_.get(), A(), false, true), 0u);
  ASSERT_EQ(Ctl("set 0 fuse_dropped_programs 1"), "ok");
  console_.Clear();
  ASSERT_EQ(EfuseWritePLA(io_.get(), A(), 0xE818, 4, kVersionData.data(), kEfuseArea0), 0u);
  EXPECT_EQ(Fuse(0x40, 15), Bytes(7, 0x00) + kVersionRecord + Bytes{0xFF});
  EXPECT_EQ(io_->EfuseRetryCount, 1u);
  EXPECT_EQ(io_->EfuseIoErrFlags, kEfuseErrRecovery);
  EXPECT_EQ(console_.Text(),
            "EFuseWrite 2 reg=40, data=23, tmpWord=ff23, tmpDataOld=ff, tmpData=ff \n"
            "EfuseWritePLA write data error!!!\n"
            "Do Efuse erase...\n"
            "Write Efuse Failed !!! retry 1-times start...\n");
  EXPECT_EQ(Log(),
            "EFuseWrite 2 reg=40, data=23, tmpWord=ff23, tmpDataOld=ff, tmpData=ff \n"
            "EfuseWritePLA write data error!!!\n");
  EXPECT_EQ(CheckEfuseTable(io_.get(), A(), 0x4D), 0u);

  ASSERT_EQ(WrEfuseIoErrToNic(io_.get(), A()), 0u);
  EXPECT_EQ(FuseAt(189), 0xFD);
  io_->DbginfoFlag = 1;
  console_.Clear();
  ShowEfuseIoErrStatus(io_.get(), A());
  EXPECT_EQ(console_.Text(), "Error Status = \nEFUSE_IO_ERR_RECOVERY \n");

  // A byte changed behind the tool's back fails the verify.
  ASSERT_EQ(Ctl("set 0 fuse.60 0x00"), "ok");
  console_.Clear();
  EXPECT_EQ(CheckEfuseTable(io_.get(), A(), 0x60), kEfuseVerifyMismatch);
  EXPECT_EQ(console_.Text(), "#0 Error occur at byte 60 value is 0 after pg complete.\n"
                             "#0 The value of byte 60 should be ff.\n");
}

// The retry counter belongs to the adapter's job: the fourth failure ends
// with 72 whichever records failed before.
TEST_F(RecordFaults, FourthFailedWriteOfTheJobEndsWith72) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x3002, Zeros(0, 0x20), 0x20));
  const std::uint8_t value[2] = {0x34, 0x12};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Ctl("set 0 fuse_dropped_programs 1"), "ok");
    PG_Status rc = 0;
    if (i == 0) rc = EfuseWriteGPHY(io_.get(), A(), 0xA410, value);
    if (i == 1) rc = EfuseWriteSWDef(io_.get(), A(), 3, value);
    if (i == 2) rc = EfuseWriteUSB(io_.get(), A(), 0xC050, 2, value, kEfuseArea0);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(io_->EfuseRetryCount, static_cast<std::uint32_t>(i + 1));
  }
  // 5 + 5, 4 + 4, 5 + 5 bytes: the fourth record would go to 0x3C.
  EXPECT_EQ(EfuseSeekGphyUphyAndEndOfOtp(io_.get(), A(), kOtpEndOfAutoload, 0, nullptr, 1, 0, 0), 0x3C);
  ASSERT_EQ(Ctl("set 0 fuse_dropped_programs 1"), "ok");
  console_.Clear();
  EXPECT_EQ(EfuseWritePLA(io_.get(), A(), 0xE818, 4, kVersionData.data(), kEfuseArea0), E_PG_EFUSE_RETRY_EXCEED);
  EXPECT_EQ(io_->EfuseRetryCount, 4u);
  EXPECT_EQ(io_->EfuseIoErrFlags, kEfuseErrRecovery | kEfuseErrRetryExceeded);
  EXPECT_EQ(Fuse(0x3C, 8), Bytes(7, 0x00) + Bytes{0xFF});
  EXPECT_NE(console_.Text().find("Do Efuse erase...\nWrite Efuse Failed !!! retry times exceed\n"), std::string::npos);
  EXPECT_NE(Log().find("Write Efuse Failed !!! retry times exceed\n"), std::string::npos);
  // Status byte: bits 1 and 2 cleared.
  ASSERT_EQ(WrEfuseIoErrToNic(io_.get(), A()), 0u);
  EXPECT_EQ(FuseAt(189), 0xF9);
}

// On the dual-block chip a record is zeroed through its block-1 copy, so a bit
// that will not program in block 0 still lets the record be written again.
TEST_F(RecordFaults, DualBlockRecordZeroedThroughBlockOne) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003, Zeros(0, 0x40) + "fuse_stuck = 0x41:0\n", 0x40));
  ASSERT_EQ(EfuseWritePLA(io_.get(), A(), 0xE818, 4, kVersionData.data(), kEfuseArea0), 0u);
  EXPECT_EQ(Fuse(0x40, 13), Bytes(4, 0x00) + kVersionRecord + Bytes({0x00, 0xFF}));
  EXPECT_EQ(Get("fuse.440"), "0x00");
  EXPECT_EQ(Get("fuse.444"), "0xFF");
  EXPECT_EQ(io_->EfuseIoErrFlags, kEfuseErrRecovery);
  EXPECT_EQ(Expected(0x40, 12), Bytes(4, 0x00) + kVersionRecord + Bytes{0x00});
}

// A bit that can be neither programmed nor zeroed: 76, the record half zeroed.
TEST_F(RecordFaults, RecordThatCannotBeZeroed) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001, Zeros(0, 0x40) + "fuse_stuck = 0x41:0\n", 0x40));
  EXPECT_EQ(EfuseWritePLA(io_.get(), A(), 0xE818, 4, kVersionData.data(), kEfuseArea0), E_PG_EFUSE_ERASE_FAIL);
  EXPECT_NE(console_.Text().find("Do Efuse erase...\n"), std::string::npos);
  EXPECT_NE(console_.Text().find("Erase Efuse Failed !!!\n"), std::string::npos);
  EXPECT_NE(Log().find("Erase Efuse Failed !!!\n"), std::string::npos);
  EXPECT_EQ(Fuse(0x40, 3), (Bytes{0x00, 0x01, 0xFF}));
  EXPECT_EQ(io_->EfuseRetryCount, 1u);
}

// The adapter vanishes in the middle of the record: 67 at once, nothing is
// zeroed, nothing retried.
TEST_F(RecordFaults, RemovedAdapterEndsTheWriteAtOnce) {
  // The walk's read, the first byte (or the first dword's blank check and
  // program), then part of the next: the requests before the adapter goes
  // (on the dword-only fuse the second dword's blank check is done, its
  // program is not).
  const std::pair<std::uint32_t, int> cases[] = {{0x2001u, 31}, {0x4003u, 75}};
  for (const auto& [chip, requests] : cases) {
    SCOPED_TRACE(Hex4(chip));
    ASSERT_NO_FATAL_FAILURE(SetUpChip(chip, Zeros(0, 0x40), 0x40));
    ASSERT_EQ(Ctl("remove-after 0 " + std::to_string(requests)), "ok");
    EXPECT_EQ(EfuseWritePLA(io_.get(), A(), 0xE818, 4, kVersionData.data(), kEfuseArea0), E_PG_EFUSE_WRITE);
    EXPECT_EQ(io_->EfuseAccessLost, 1u);
    EXPECT_EQ(io_->EfuseRetryCount, 0u);
    EXPECT_EQ(console_.Text().find("Do Efuse erase"), std::string::npos);
    EXPECT_NE(console_.Text().find("EfuseWritePLA write data error!!!\n"), std::string::npos);
    EXPECT_EQ(FuseAt(0x40), 0x23);
    StopSim();
  }
}

// A read that fails inside a walk is no "full" and no "present": the callers
// fail with 66 and write nothing.
TEST_F(RecordFaults, WalkerReadFailureIsReported) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x3002, Zeros(0, 0x20) + Preset(0x20, {0xA5, 0x11}), 0x22));
  // The failed polls leave a command running on the chip, and the next case's
  // command meets it busy: refused and counted, as the chip would.
  AllowViolations();
  struct Case {
    const char* name;
    PG_Status rc;
  } cases[] = {{"seek", 0}, {"pla", E_PG_EFUSE_READ_FAIL}, {"uphy20", E_PG_EFUSE_READ_FAIL},
               {"clear", E_PG_EFUSE_READ_FAIL}, {"content", E_PG_EFUSE_READ_FAIL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string op = c.name;
    const std::uint8_t d = 0x22;
    // Five failed attempts: the register layer gives the read up, the adapter
    // is still there.
    ASSERT_EQ(Ctl("fail 0 5 31 0xFF735016"), "ok");
    console_.Clear();
    Mark();
    if (op == "seek") {
      EXPECT_EQ(EfuseSeekGphyUphyAndEndOfOtp(io_.get(), A(), kOtpEndOfAutoload, 0, nullptr, 1, 0, 0),
                kEfuseSeekReadFailed);
    }
    if (op == "pla") {
      EXPECT_EQ(EfuseWritePLA(io_.get(), A(), 0xE818, 1, &d, kEfuseArea0), c.rc);
    }
    if (op == "uphy20") {
      EXPECT_EQ(EfuseWriteUPHY20(io_.get(), A(), 5, d, kEfuseArea0), c.rc);
    }
    if (op == "clear") {
      io_->ClrParaTypeMask = 0x08;
      io_->ClrParaRegister = 5;
      EXPECT_EQ(EfuseClearPara(io_.get(), A(), 0x08), c.rc);
      EXPECT_NE(console_.Text().find("Clear Efuse Parameters Fail, Flag = 0x8 offset = 0x0\n"), std::string::npos);
    }
    if (op == "content") {
      EXPECT_EQ(CheckNICEfuseContent(io_.get(), A()), c.rc);
    }
    EXPECT_EQ(console_.Text().find("full"), std::string::npos);
    EXPECT_EQ(ProgramCommands(), 0u);
    EXPECT_EQ(io_->HwLost, 0u);
  }
  EXPECT_EQ(Fuse(0x20, 3), (Bytes{0xA5, 0x11, 0xFF}));
}

}  // namespace
namespace {

// A dword-only fuse whose chain ends at a 0xFF byte with programmed bytes
// behind it in the same dword: the record's first dword would be a second
// program into a programmed dword, which the chip refuses. The writer leaves
// that dword unprogrammed, zeroes it through its block-1 copy and appends the
// record behind it; the chip counts no protocol fault (checked at tear-down).
TEST_F(RecordFaults, PartlyProgrammedDwordAtTheChainEndIsNotProgrammedAgain) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4001, Zeros(0, 0x40) + Preset(0x42, {0x00, 0x01}), 0x40));
  ASSERT_EQ(EfuseSeekGphyUphyAndEndOfOtp(io_.get(), A(), kOtpEndOfAutoload, 0, nullptr, 1, kEfuseArea0, 0), 0x40);
  console_.Clear();
  ASSERT_EQ(EfuseWritePLA(io_.get(), A(), 0xE818, 4, kVersionData.data(), kEfuseArea0), 0u) << console_.Text();
  EXPECT_EQ(Get("fuse.440"), "0x00");
  EXPECT_EQ(Fuse(0x40, 13), Bytes(4, 0x00) + kVersionRecord + Bytes({0x00, 0xFF}));
  EXPECT_EQ(io_->EfuseRetryCount, 1u);
  EXPECT_EQ(io_->EfuseIoErrFlags, kEfuseErrRecovery);
  EXPECT_NE(console_.Text().find("EfuseWritePLA write data error!!!\nDo Efuse erase...\n"), std::string::npos)
      << console_.Text();
  EXPECT_EQ(Get("fuse_violations"), "0");
}

}  // namespace

