// The register access layer against the simulated driver through Linkprobe:
// block shapes, splits, byte enables, dumps, retries, the presence check and
// its latch, GPHY, ERI, the configuration switches and the mailbox entry.
#include <gtest/gtest.h>

#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/tests/sim_tool.h"
#include "platform/system.h"

namespace {

using namespace otp;
using otptest::BlockRequest;
using otptest::Shapes;
using Strings = std::vector<std::string>;

// Both adapters hold the same dword, so a test can switch from one to the other and expect the
// same version. Its upper half, the word at 0xE612, reads as 0x5C10 and has to agree with kTcr.
constexpr char kTwoAdapters[] = R"(
[adapter]
pla.E610 = 0x5C100000
[adapter]
pla.E610 = 0x5C100000
)";
constexpr std::uint16_t kTcr = 0x5C10;
// The rule stays in force until it is cleared, so each retry of a read fails as well. A number in
// place of "always" limits it to that many requests.
constexpr char kReadFail[] = "fail 0 always 31 0xFF735016";

// Two simulated adapters share one io_, and with it the message mask, the block size limit and the
// HwLost latch. Start has to succeed before A() is used. CheckHwRetry compares TmpTCR with the
// version read from the chip, so without these assignments a presence check would report another
// chip.
class RegAccess : public otptest::SimTool {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start(kTwoAdapters, 2));
    A(0)->TmpTCR = kTcr;
    A(1)->TmpTCR = kTcr;
  }
};

TEST(RegAccessTables, ByteEnables) {
  struct Case {
    std::uint16_t address, length;
    // The low nibble enables bytes of the first dword and the high nibble bytes of the last.
    // 0xE86D for 2 bytes starts at lane 1 and gives 0x06; 0xE86E for 4 bytes runs over into the
    // next dword and gives 0x3C. For 4094 bytes at 0x1002 only the ends count: lanes 2 and 3 of
    // the first dword, all four of the last, so 0xFC. Length 0 enables nothing.
    std::uint8_t mask;
  } cases[] = {{0xE86D, 2, 0x06}, {0xE86E, 4, 0x3C}, {0xC000, 8, 0xFF}, {0xE81D, 1, 0x02}, {0xC002, 6, 0xFC},
               {0x0003, 1, 0x08}, {0x0002, 3, 0x1C}, {0x1000, 0, 0x00}, {0x1001, 4, 0x1E}, {0x1002, 4094, 0xFC}};
  for (const Case& c : cases) EXPECT_EQ(GetByteEnable(c.address, c.length), c.mask) << std::hex << c.address;
}

TEST(RegAccessTables, SpacesOfAccessTypes) {
  // Types 1, 3 and 5 select space 1. Type 7 maps to 0, so the space is not simply the lowest bit
  // of the type.
  const std::uint8_t expected[8] = {0, 1, 0, 1, 0, 1, 0, 0};
  for (std::uint8_t t = 0; t < 8; ++t) EXPECT_EQ(SpaceOfAccessType(t), expected[t]) << int(t);
}

TEST(RegAccessTables, EriCommandWords) {
  struct Case {
    std::uint16_t offset, addr;
    bool write;
    // The offset goes in from bit 18 up: 16 << 18 is 0x00400000, which turns 0x0002F108 into
    // 0x0042F108. A write adds bit 31. The last row holds the limit: of offset 0x1FFF only 12 bits
    // are kept, so bits 30 and 31 stay clear for a read.
    std::uint32_t word;
  } cases[] = {{0, 0x128, false, 0x0002F128}, {16, 0x108, false, 0x0042F108}, {16, 0x108, true, 0x8042F108},
               {0x1FFF, 0xFFFF, false, 0x3FFEFFFF}};
  for (const Case& c : cases) EXPECT_EQ(EriCommandWord(c.offset, c.addr, c.write), c.word);
}

// A shape reads as direction and space, then address, length in decimal and byte enables. Blocks
// start at the dword below the address, which adds up to 3 bytes and can push a request over
// maxSize: 62 bytes at 0x2003 become 65 from 0x2000, sent as 64 and 1. Reads carry enables 00.
// Writes mask the bytes that are not the caller's, F8 at the front and 01 in the tail. A length
// above maxSize is refused before anything is sent.
TEST_F(RegAccess, BlockShapesAndSplits) {
  struct Case {
    bool write;
    std::uint8_t type;
    std::uint16_t address, length, maxSize;
    Strings shapes;
  } cases[] = {
      {false, 1, 0x1001, 4096, 4096, {"R1:1000/4096/00", "R1:2000/1/00"}},
      {false, 0, 0x2003, 62, 64, {"R0:2000/64/00", "R0:2040/1/00"}},
      {false, 1, 0x3002, 4000, 4096, {"R1:3000/4002/00"}},
      {true, 1, 0xE81D, 1, 4096, {"W1:E81C/4/02"}},
      {true, 0, 0xC002, 6, 4096, {"W0:C000/8/FC"}},
      {true, 1, 0x1002, 4096, 4096, {"W1:1000/4096/FC", "W1:2000/2/03"}},
      {true, 0, 0x2003, 62, 64, {"W0:2000/64/F8", "W0:2040/1/01"}},
      {false, 1, 0x1000, 65, 64, {}},
      {true, 1, 0x1000, 65, 64, {}},
  };
  for (const Case& c : cases) {
    io_->MaxRegSizeRW = c.maxSize;
    // The eight extra 0xEE bytes are a guard: a read that copied its aligned block instead of the
    // requested bytes would overwrite them.
    std::vector<std::uint8_t> buf(c.length + 8, 0xEE);
    for (std::size_t i = 0; i < c.length; ++i) buf[i] = static_cast<std::uint8_t>(i * 7 + 1);
    Mark();
    int ok = c.write ? DirectWrite(io_.get(), A(), c.type, c.address, buf.data(), c.length)
                     : DirectRead(io_.get(), A(), c.type, c.address, buf.data(), c.length);
    // An empty shape list stands for a refused access, so it also decides the expected return
    // value.
    EXPECT_EQ(ok, c.shapes.empty() ? 0 : 1) << std::hex << c.address;
    EXPECT_EQ(Shapes(Since()), c.shapes) << std::hex << c.address;
    // Nothing is written beyond the caller's bytes.
    for (std::size_t i = c.length; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE);
  }
  // The refusal of an oversized length prints nothing, unlike an access past the end of the
  // register space, which is reported like a failed one.
  EXPECT_EQ(console_.Text(), "");
}

TEST_F(RegAccess, WrittenBytesLandAndReadBack) {
  const std::uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(DirectWrite(io_.get(), A(), kAccessPla, 0xC002, data, 6), 1);
  // The data starts at lane 2 of 0xC000, so 01 02 fill its upper half and 03 to 06 the next dword.
  // The two bytes below 0xC002 stay 0.
  EXPECT_EQ(Get("pla.C000"), "0x02010000");
  EXPECT_EQ(Get("pla.C004"), "0x06050403");
  // Across the split of a 64-byte limit.
  io_->MaxRegSizeRW = 64;
  std::vector<std::uint8_t> in(62), out(62, 0);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(0xA0 + i);
  ASSERT_EQ(DirectWrite(io_.get(), A(), kAccessUsb, 0x2003, in.data(), 62), 1);
  ASSERT_EQ(DirectRead(io_.get(), A(), kAccessUsb, 0x2003, out.data(), 62), 1);
  EXPECT_EQ(out, in);
  // The first byte, 0xA0, belongs at 0x2003, the top lane of this dword. The three lanes below it
  // are masked out of the write and keep their zeros.
  EXPECT_EQ(Get("usb.2000"), "0xA0000000");
  // Values of 1 to 4 bytes, little-endian; other widths send nothing.
  io_->MaxRegSizeRW = 4096;
  // Only the low three bytes of the value are sent: EF CD AB go to 0xC009 to 0xC00B, and the 0x99
  // is dropped. The two-byte read at 0xC00A then finds CD AB, which is 0xABCD.
  ASSERT_EQ(DirectWriteValue(io_.get(), A(), kAccessPla, 0xC009, 3, 0x99ABCDEF), 1);
  EXPECT_EQ(Get("pla.C008"), "0xABCDEF00");
  std::uint32_t v = 0x77;
  ASSERT_EQ(DirectReadValue(io_.get(), A(), kAccessPla, 0xC00A, 2, &v), 1);
  EXPECT_EQ(v, 0xABCDu);
  Mark();
  EXPECT_EQ(DirectReadValue(io_.get(), A(), kAccessPla, 0xC008, 5, &v), 0);
  EXPECT_EQ(DirectWriteValue(io_.get(), A(), kAccessPla, 0xC008, 0, 1), 0);
  EXPECT_TRUE(Since().empty());
  // A refused width leaves the caller's variable as the last good read set it.
  EXPECT_EQ(v, 0xABCDu);
}

TEST_F(RegAccess, ToleratedFailureReportsSkipped) {
  ASSERT_EQ(Ctl(kReadFail), "ok");
  std::uint8_t b[2] = {9, 9};
  // The tolerant type returns 1 although the request failed, so the return value alone does not
  // tell the caller that the data is missing. The buffer is zero-filled, which is why the dump
  // shows 00 00 and not the 9s, and there is no second attempt.
  EXPECT_EQ(DirectRead(io_.get(), A(), kAccessUsbTolerant, 0x1000, b, 2), 1);
  const std::string expected = "#0 DirectRead Type = 0, Len = 2, address = 1000, Value = \n 00 00--- Status = 0(skipped) ---\n";
  EXPECT_EQ(console_.Text(), expected);
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(Since().size(), 1u);
}

TEST_F(RegAccess, ReadRetriesFiveTimesOrOnce) {
  ASSERT_EQ(Ctl(kReadFail), "ok");
  std::uint8_t b[1];
  Mark();
  EXPECT_EQ(DirectRead(io_.get(), A(), kAccessPla, 0xE81C, b, 1), 0);
  EXPECT_EQ(Since().size(), 5u);
  std::string attempt = "#0 DirectRead Type = 1, Len = 1, address = E81C, Value = \n 00--- Status = 0 ---\n";
  std::string console, log;
  for (int i = 1; i <= 5; ++i) {
    // Console and log differ by one character here: the console's retry line has a space before
    // its line break. The retry line follows every failed attempt, the fifth too, although no
    // further request comes after it.
    console += attempt + "#0 DirectRead Rety " + std::to_string(i) + " times!!! \n";
    log += attempt + "#0 DirectRead Rety " + std::to_string(i) + " times!!!\n";
  }
  EXPECT_EQ(console_.Text(), console);
  EXPECT_EQ(Log(), log);

  console_.Clear();
  Mark();
  EXPECT_EQ(DirectRead(io_.get(), A(), kAccessPlaOnce, 0xE81C, b, 1), 0);
  EXPECT_EQ(Since().size(), 1u);
  EXPECT_EQ(console_.Text(), attempt + "#0 DirectRead Rety 1 times!!! \n");
}

TEST_F(RegAccess, ReadSucceedsOnThirdAttempt) {
  ASSERT_EQ(Ctl("set 0 pla.E818 0x04050216"), "ok");
  // The count of 2 lets the third request through. The register's dword 0x04050216 then arrives
  // little-endian, 0x16 first and 0x04 last.
  ASSERT_EQ(Ctl("fail 0 2 31 0xFF735016"), "ok");
  std::uint8_t b[4] = {};
  Mark();
  EXPECT_EQ(DirectRead(io_.get(), A(), kAccessPla, 0xE818, b, 4), 1);
  EXPECT_EQ(b[0], 0x16);
  EXPECT_EQ(b[3], 0x04);
  auto reqs = Since();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_FALSE(reqs[0].ok);
  EXPECT_FALSE(reqs[1].ok);
  EXPECT_TRUE(reqs[2].ok);
  const std::string failed = "#0 DirectRead Type = 1, Len = 4, address = E818, Value = \n 00 00 00 00--- Status = 0 ---\n";
  // The successful third attempt prints nothing, since the detail bit is not set in MsgMask.
  EXPECT_EQ(console_.Text(), failed + "#0 DirectRead Rety 1 times!!! \n" + failed + "#0 DirectRead Rety 2 times!!! \n");
}

// A block answer shorter than the block is a failed read: retried where the
// access type retries, a failure where it does not, never its zeros (or the
// request's own bytes) taken for the register's value.
TEST_F(RegAccess, ShortBlockAnswerIsAFailedRead) {
  struct Case {
    std::uint8_t type;
    int result;
    std::size_t requests;
  } cases[] = {{kAccessPla, 1, 2}, {kAccessPlaOnce, 0, 1}};
  // The short answer hits one block read only. The retrying type gets the true value with its
  // second request, while the single-attempt type has nothing left to try and returns 0.
  ASSERT_EQ(Ctl("set 0 pla.E818 0x04050216"), "ok");
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // The diagnostic-mode request before the block is answered whole (100
    // bytes are more than it has); the block read stops at 100 bytes.
    ASSERT_EQ(Ctl("short 0 2 100"), "ok");
    std::uint8_t b[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    Mark();
    EXPECT_EQ(DirectRead(io_.get(), A(), c.type, 0xE818, b, 4), c.result);
    EXPECT_EQ(Since().size(), c.requests);
    if (c.result == 1) {
      EXPECT_EQ(b[0], 0x16);
      EXPECT_EQ(b[3], 0x04);
    }
    std::uint32_t value = 0x12345678;
    ASSERT_EQ(Ctl("short 0 2 100"), "ok");
    // The single-attempt type is used so that no retry can hide the short answer. The variable
    // must keep its old value, because the caller would take anything else for register contents.
    EXPECT_EQ(DirectReadValue(io_.get(), A(), kAccessPlaOnce, 0xE818, 4, &value), 0);
    EXPECT_EQ(value, 0x12345678u);
    // Removes what may be left of the fault, so that the next row starts from an undisturbed
    // adapter.
    ASSERT_EQ(Ctl("clear 0"), "ok");
    console_.Clear();
  }
}

TEST_F(RegAccess, DetailMaskDumpsSuccessfulAccesses) {
  // The detail bit makes successful accesses print the dump that otherwise only failures print.
  // The length is in hex, so 18 bytes show as 12, and the dump breaks its line after 16 bytes.
  io_->MsgMask = 22 | kMsgDetail;
  std::uint8_t data[18];
  for (int i = 0; i < 18; ++i) data[i] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(DirectWrite(io_.get(), A(), kAccessUsb, 0x3000, data, 18), 1);
  EXPECT_EQ(console_.Text(),
            "#0 DirectWrite Type = 0, Len = 12, address = 3000, Value = \n"
            " 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n 10 11--- Status = 1 ---\n");
}

// Writes get one attempt even with the access type that reads five times. The retry line is
// printed all the same, so its presence does not mean that a second request was sent.
TEST_F(RegAccess, FailedWriteIsNotRepeated) {
  ASSERT_EQ(Ctl("fail 0 always 31 0xFF735015"), "ok");
  const std::uint8_t v = 0x5A;
  Mark();
  EXPECT_EQ(DirectWrite(io_.get(), A(), kAccessPla, 0xE81D, &v, 1), 0);
  EXPECT_EQ(Since().size(), 1u);
  EXPECT_EQ(console_.Text(),
            "#0 DirectWrite Type = 1, Len = 1, address = E81D, Value = \n 5A--- Status = 0 ---\n"
            "#0 DirectWrite Rety 1 times!!! \n");
  EXPECT_EQ(Log(), "#0 DirectWrite Type = 1, Len = 1, address = E81D, Value = \n 5A--- Status = 0 ---\n"
                   "#0 DirectWrite Rety 1 times!!!\n");
  console_.Clear();
  // The tolerant type turns the failed write into a return of 1, prints "(skipped)" and leaves out
  // the retry line.
  EXPECT_EQ(DirectWrite(io_.get(), A(), kAccessPlaTolerant, 0xE81D, &v, 1), 1);
  EXPECT_EQ(console_.Text(),
            "#0 DirectWrite Type = 1, Len = 1, address = E81D, Value = \n 5A--- Status = 0(skipped) ---\n");
}

TEST_F(RegAccess, PresenceCheckOfPresentAdapter) {
  io_->MsgMask = 22 | kMsgTrace;
  EXPECT_EQ(CheckHwRetry(io_.get(), A()), 1);
  EXPECT_EQ(console_.Text(),
            "#0 CheckHwRetry ====>\n#0 TmpTCR = 5C00,Value = 5C10\n#0 Check RecoveryRetry 1 times...\n"
            "#0 <==== CheckHwRetry\n");
  // The count belongs to the adapter and also rises on a successful check. It is carried into the
  // next call, which therefore reports "RecoveryRetry 2 times".
  EXPECT_EQ(A()->AccessRetryCount, 1);
  EXPECT_EQ(io_->HwLost, 0u);
  // Another version value than the identified one means another chip.
  A()->TmpTCR = 0x4C10;
  console_.Clear();
  io_->MsgMask = 22;
  EXPECT_EQ(CheckHwRetry(io_.get(), A()), 0);
  EXPECT_EQ(console_.Text(),
            "#0 Get chip type fail! Retry 1 times...\n#0 Check RecoveryRetry 2 times...\n#0 CheckHwRetry fail!!!\n");
}

TEST_F(RegAccess, RemovedAdapterSetsLatchForItsJobOnly) {
  ASSERT_EQ(Ctl("remove-after 0 0"), "ok");
  // The failed write itself triggers the presence check. That check cannot read the version
  // either, and this is what sets the latch.
  EXPECT_EQ(DirectWriteUshort(io_.get(), A(0), kAccessPla, 0xE86C, 0xA000), 0);
  EXPECT_EQ(io_->HwLost, 1u);
  const std::string text = console_.Text();
  EXPECT_NE(text.find("#0 ReadUshort TCR fail\n#0 Get chip type fail! Retry 1 times...\n"
                      "#0 Check RecoveryRetry 1 times...\n#0 CheckHwRetry fail!!!\n"),
            std::string::npos);
  // The next adapter's job starts with the latch cleared and reaches its chip.
  ResetRegAccessState(io_.get());
  // HwLost lives in io_, which both adapters share. Without the reset the second adapter's job
  // would begin with the first one's latch set and lose its read retries.
  EXPECT_EQ(io_->HwLost, 0u);
  EXPECT_EQ(io_->MaxRegSizeRW, 4096u);
  EXPECT_EQ(DirectWriteUshort(io_.get(), A(1), kAccessPla, 0xE86C, 0xA000), 1);
  EXPECT_EQ(Get("pla.E86C", 1), "0x0000A000");
  EXPECT_EQ(io_->HwLost, 0u);
}

// An access that would run past 0xFFFF sends nothing and reads like a failed
// one: its dump (a read's buffer zero-filled), its status and retry lines, by
// the access type's attempts.
TEST_F(RegAccess, AccessPastTheRegisterSpaceIsRefusedAndReported) {
  Mark();
  std::uint8_t buf[4] = {1, 2, 3, 4};
  // 0xFFFE plus 4 ends at 0x10002, beyond the 64K space. The zero-filled dump shows that the
  // caller's 1 2 3 4 are overwritten although no request went out.
  EXPECT_EQ(DirectRead(io_.get(), A(), kAccessPlaOnce, 0xFFFE, buf, 4), 0);
  EXPECT_EQ(console_.Text(),
            "#0 DirectRead Type = 1, Len = 4, address = FFFE, Value = \n 00 00 00 00--- Status = 0 ---\n"
            "#0 DirectRead Rety 1 times!!! \n");
  console_.Clear();
  EXPECT_EQ(DirectRead(io_.get(), A(), kAccessUsbTolerant, 0xFFFD, buf, 4), 1);
  EXPECT_EQ(console_.Text(),
            "#0 DirectRead Type = 0, Len = 4, address = FFFD, Value = \n 00 00 00 00--- Status = 0(skipped) ---\n");
  console_.Clear();
  const std::uint8_t data[2] = {0xAB, 0xCD};
  EXPECT_EQ(DirectWrite(io_.get(), A(), kAccessUsb, 0xFFFF, data, 2), 0);
  EXPECT_EQ(console_.Text(),
            "#0 DirectWrite Type = 0, Len = 2, address = FFFF, Value = \n AB CD--- Status = 0 ---\n"
            "#0 DirectWrite Rety 1 times!!! \n");
  EXPECT_TRUE(Since().empty());
  // The last dword of the space is still reached.
  EXPECT_EQ(DirectRead(io_.get(), A(), kAccessPla, 0xFFFC, buf, 4), 1);
}

// With the latch set (the adapter was found gone) a failed read is not
// repeated: one request, one retry line.
TEST_F(RegAccess, LatchedAdapterReadIsNotRetried) {
  ASSERT_EQ(Ctl("fail 0 always 31 0xFF735016"), "ok");
  std::uint8_t buf[2] = {};
  io_->HwLost = 1;
  Mark();
  EXPECT_EQ(DirectRead(io_.get(), A(), kAccessPla, 0xE612, buf, 2), 0);
  EXPECT_EQ(Since().size(), 1u);
  EXPECT_NE(console_.Text().find("#0 DirectRead Rety 1 times!!! \n"), std::string::npos);
  EXPECT_EQ(console_.Text().find("Rety 2 times"), std::string::npos);
  // The same failing read gets its five attempts back once the latch is cleared, so the latch
  // alone had cut them to one.
  io_->HwLost = 0;
  Mark();
  EXPECT_EQ(DirectRead(io_.get(), A(), kAccessPla, 0xE612, buf, 2), 0);
  EXPECT_EQ(Since().size(), 5u);
}

TEST_F(RegAccess, DashAdapterPresenceUsesRawVersionRead) {
  A()->BcdDevID = 0x0200;
  A()->TmpTCR = 0x5C10;
  // The version sits in the upper half of this dword, as it does at 0xE610, and has to match
  // TmpTCR. With this BcdDevID the check reads it from the USB space with a single request and
  // does not touch the PLA register.
  ASSERT_EQ(Ctl("set 0 usb.0040 0x5C100000"), "ok");
  Mark();
  EXPECT_EQ(CheckHwRetry(io_.get(), A()), 1);
  EXPECT_EQ(Shapes(Since()), (Strings{"R0:0040/4/00"}));
}

TEST_F(RegAccess, GphyOddRegisterStraddlesTwoWords) {
  // PLA 0xB448-0xB44F behind the base 0xA000 are the PHY's OCP words 0xA448-0xA44E.
  for (const char* key : {"ocp.A448 0xBBAA", "ocp.A44A 0xDDCC", "ocp.A44C 0x3344", "ocp.A44E 0x1122"})
    ASSERT_EQ(Ctl(std::string("set 0 ") + key), "ok");
  std::uint16_t v = 0;
  Mark();
  EXPECT_EQ(ReadGPhyUshort(io_.get(), A(), 0xA000, 0xB44B, &v), 0u);
  // The register covers the high byte of 0xA44A, DD, and the low byte of 0xA44C, 44. Little-endian
  // that is 0x44DD. Two word reads are needed, after the write to 0xE86C that sets the base.
  EXPECT_EQ(v, 0x44DD);
  EXPECT_EQ(Shapes(Since()), (Strings{"W1:E86C/4/03", "R1:B448/4/00", "R1:B44C/2/00"}));
  EXPECT_EQ(ReadGPhyUshort(io_.get(), A(), 0xA000, 0xB44A, &v), 0u);
  EXPECT_EQ(v, 0xDDCC);
  // One byte-enabled block when the chip reads GPHY registers that way.
  io_->GphyReadByBlock = 1;
  struct Case {
    std::uint16_t reg;
    const char* shape;
    // The enables cover whole 16-bit words, not just the two bytes wanted. 0xB449 touches the
    // words at lanes 0 and 2 and gives 0F, not 06; 0xB44B touches those at lanes 2 and 4, giving
    // 3C and a block of 8 bytes. The base is written again for each read.
    std::uint16_t value;
  } cases[] = {{0xB448, "R1:B448/4/03", 0xBBAA}, {0xB449, "R1:B448/4/0F", 0xCCBB},
               {0xB44A, "R1:B448/4/0C", 0xDDCC}, {0xB44B, "R1:B448/8/3C", 0x44DD}};
  for (const Case& c : cases) {
    Mark();
    EXPECT_EQ(ReadGPhyUshort(io_.get(), A(), 0xA000, c.reg, &v), 0u);
    EXPECT_EQ(v, c.value) << std::hex << c.reg;
    EXPECT_EQ(Shapes(Since()), (Strings{"W1:E86C/4/03", c.shape}));
  }
}

TEST_F(RegAccess, GphyOddWriteKeepsNeighbourBytes) {
  // PLA 0xB448-0xB44F behind the base 0xA000 are the PHY's OCP words 0xA448-0xA44E.
  for (const char* key : {"ocp.A448 0xBBAA", "ocp.A44A 0xDDCC", "ocp.A44C 0x3344", "ocp.A44E 0x1122"})
    ASSERT_EQ(Ctl(std::string("set 0 ") + key), "ok");
  EXPECT_EQ(WriteGPhyUshort(io_.get(), A(), 0xA000, 0xB44B, 0x9876), 0u);
  // The low byte 0x76 replaces the high byte of 0xA44A and the high byte 0x98 the low byte of
  // 0xA44C. CC and 33 have to survive, since they belong to the neighbouring registers.
  EXPECT_EQ(Get("ocp.A44A"), "0x76CC");
  EXPECT_EQ(Get("ocp.A448"), "0xBBAA");
  EXPECT_EQ(Get("ocp.A44C"), "0x3398");
  EXPECT_EQ(Get("ocp.A44E"), "0x1122");
  ASSERT_EQ(Ctl("fail 0 always 31 0xFF735015"), "ok");
  // The base address write comes first, so with all writes failing the call ends there and its
  // message names the base.
  EXPECT_EQ(WriteGPhyUshort(io_.get(), A(), 0xA000, 0xB44A, 1), PG_STATUS_GPHY_WRITE);
  EXPECT_NE(console_.Text().find("Write base addr failed. Write GPHY failed!!!\n"), std::string::npos);
}

int g_sleeps = 0;
// Counts the waits of a polling loop. The counter is shared, so a test sets it to 0 before each
// call it measures.
void CountSleep(std::uint32_t) { ++g_sleeps; }

TEST_F(RegAccess, EriReadAndWrite) {
  // Three polls answer busy and the fourth is ready, which gives the six requests counted below.
  // The offset 16 passed to the calls is the 10 in the probe's key "eri.10.108", as that key is in
  // hex.
  ASSERT_EQ(Ctl("set 0 eri_busy 3"), "ok");
  EXPECT_EQ(WriteERIChannel(io_.get(), A(), 0, 16, 0x108, 0xCAFE1234), 0u);
  EXPECT_EQ(Get("eri.10.108"), "0xCAFE1234");
  std::uint32_t v = 0;
  Mark();
  EXPECT_EQ(ReadERIChannel(io_.get(), A(), 0, 16, 0x108, &v), 0u);
  EXPECT_EQ(v, 0xCAFE1234u);
  auto reqs = Since();
  ASSERT_EQ(reqs.size(), 6u);  // command, four polls, data
  EXPECT_EQ(reqs[0].U32At(0), 0x0042F108u);
  EXPECT_EQ(reqs[5].Shape(), "R1:E8E0/4/00");
}

TEST_F(RegAccess, EriTimesOutAfter51Polls) {
  ASSERT_EQ(Ctl("set 0 eri_busy never"), "ok");
  g_sleeps = 0;
  plat::SetSleepHook(CountSleep);
  std::uint32_t v = 0x77;
  io_->MsgMask = 22 | kMsgTrace;
  Mark();
  EXPECT_EQ(ReadERIChannel(io_.get(), A(), 0, 0, 0x128, &v), PG_STATUS_ERI_READ);
  // One command and 51 polls, each with its own sleep. The data register is not read after a
  // timeout, so v keeps its 0x77.
  EXPECT_EQ(Since().size(), 1u + 51u);
  EXPECT_EQ(g_sleeps, 51);
  EXPECT_EQ(v, 0x77u);
  EXPECT_NE(console_.Text().find("#0 ERI read not ready\n#0 <==== ReadERIChannel, PG_Status = 0x000000B6\n"),
            std::string::npos);
  g_sleeps = 0;
  // The read never finished on the chip: the write's command meets it
  // unfinished, which the chip counts.
  AllowViolations();
  EXPECT_EQ(WriteERIChannel(io_.get(), A(), 0, 0, 0x128, 1), PG_STATUS_ERI_WRITE);
  EXPECT_EQ(Get("violations"), "1");
  EXPECT_EQ(g_sleeps, 51);
  // The hook would otherwise stay installed for later tests. The checks before this point are
  // EXPECTs, so a failed one still gets here.
  plat::SetSleepHook(nullptr);
  EXPECT_NE(console_.Text().find("#0 ERI write not ready\n"), std::string::npos);
}

TEST_F(RegAccess, ConfigurationSwitches) {
  ASSERT_EQ(Ctl("set 0 pla.E81C:1 0x25"), "ok");
  PLAConfigEnable(io_.get(), A());
  // Enabling sets the top two bits, 0x25 | 0xC0 = 0xE5, and disabling clears them; the low bits
  // stay. The USB switch does the same with bit 15 of 0xD428 and leaves the upper half, 0x1234,
  // alone.
  EXPECT_EQ(Get("pla.E81C 1"), "0xE5");
  PLAConfigDisable(io_.get(), A());
  EXPECT_EQ(Get("pla.E81C 1"), "0x25");
  ASSERT_EQ(Ctl("set 0 usb.D428 0x12340001"), "ok");
  EXPECT_EQ(USBConfigEnable(io_.get(), A()), 1);
  EXPECT_EQ(Get("usb.D428"), "0x12348001");
  EXPECT_EQ(USBConfigDisable(io_.get(), A()), 1);
  EXPECT_EQ(Get("usb.D428"), "0x12340001");
  ASSERT_EQ(Ctl(kReadFail), "ok");
  EXPECT_EQ(USBConfigEnable(io_.get(), A()), 0);
  EXPECT_EQ(Get("usb.D428"), "0x12340001");
}

// A switch whose read failed does not know the register's other bits: it
// writes nothing (no made-up value lands in the register) and reports the
// failure, whether every attempt of the read failed or was answered short.
TEST_F(RegAccess, ConfigurationSwitchWritesNothingAfterAFailedRead) {
  for (const char* fault : {"fail 0 5 31", "short 0 5 4"}) {
    for (const bool enable : {true, false}) {
      SCOPED_TRACE(std::string(fault) + (enable ? " enable" : " disable"));
      ASSERT_EQ(Ctl("clear 0"), "ok");
      // The starting value is the opposite of what the switch would produce, so a write that
      // slipped through would show in the register afterwards.
      ASSERT_EQ(Ctl(enable ? "set 0 pla.E81C:1 0x25" : "set 0 pla.E81C:1 0xE5"), "ok");
      ASSERT_EQ(Ctl(fault), "ok");
      Mark();
      const int ok = enable ? PLAConfigEnable(io_.get(), A()) : PLAConfigDisable(io_.get(), A());
      EXPECT_EQ(ok, 0);
      // Without a request the loop below would pass without having checked anything.
      ASSERT_FALSE(Since().empty());
      for (const BlockRequest& b : Since()) EXPECT_NE(b.Shape().substr(0, 6), "W1:E81") << b.Shape();
      ASSERT_EQ(Ctl("clear 0"), "ok");
      EXPECT_EQ(Get("pla.E81C 1"), enable ? "0x25" : "0xE5");
      // Failed reads alone do not mark the adapter as lost while it is still there.
      EXPECT_EQ(io_->HwLost, 0u);
    }
  }
  // A read that works switches and reports it.
  EXPECT_EQ(PLAConfigEnable(io_.get(), A()), 1);
  EXPECT_EQ(Get("pla.E81C 1"), "0xE5");
}

TEST_F(RegAccess, DashDirWriteReportsFailures) {
  const std::uint8_t data[3] = {1, 2, 3};
  Mark();
  EXPECT_EQ(DashDirWrite(io_.get(), A(), 0, 0x0102, data, 3), 0);
  ASSERT_EQ(Since().size(), 1u);
  // The index 0x0102 carries the space in its high byte and the byte enables in its low byte,
  // hence W1 and 02. A failure is reported once, without a repeat.
  EXPECT_EQ(Since()[0].Shape(), "W1:7350/3/02");
  EXPECT_EQ(console_.Text(), "#0 DashDirWrite Fail!\n#0 DashDirectWrite fail! Reg = 0x7350, wIndex = 0x102, len = 3\n");
  // The log text breaks the line before "Reg" and ends without a line break, while the console
  // keeps the message on one line.
  EXPECT_EQ(Log(), "#0 DashDirWrite Fail!\n#0 DashDirectWrite fail!\n Reg = 0x7350, wIndex = 0x102, len = 3");
}

TEST_F(RegAccess, MailboxEntries) {
  struct Case {
    std::uint16_t address;
    std::vector<std::uint8_t> data;
    std::uint8_t nibble;
    int ok;
    std::vector<std::uint8_t> stored;
  } cases[] = {
      {0xC050, {0xEF, 0x17}, 0x3, 1, {0xEF, 0x17, 0, 0, 0x50, 0xC0, 0x83, 0}},
      {0xC052, {0x34, 0x12}, 0xC, 1, {0, 0, 0x34, 0x12, 0x50, 0xC0, 0x8C, 0}},
      {0xC050, {1, 2, 3, 4}, 0xF, 1, {1, 2, 3, 4, 0x50, 0xC0, 0x8F, 0}},
      {0xC053, {1, 2}, 0x3, 0, {}},
  };
  for (const Case& c : cases) {
    MailboxEntry e{};
    console_.Clear();
    EXPECT_EQ(FillPlaAccessUsbMailBox(io_.get(), A(), &e, c.address, c.data.data(),
                                      static_cast<std::uint16_t>(c.data.size()), c.nibble),
              c.ok);
    if (!c.ok) {
      EXPECT_EQ(console_.Text(), "#0 FillPlaAccessUsbMailBox = 0\n");
      continue;
    }
    std::uint8_t bytes[8];
    MailboxBytes(e, bytes);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 8), c.stored);
  }
  // A null entry is refused with 0 as well.
  EXPECT_EQ(FillPlaAccessUsbMailBox(io_.get(), A(), nullptr, 0xC050, nullptr, 0, 3), 0);
}

}  // namespace
