// The key region of chip 0x4003 against the simulated fuse with its hidden
// key bank: the count from the slot markers, a key written into a slot, and
// the key-status handshake with its compare failure. A key dword goes to the
// bank through the fuse's write layer (FuseMarkHiddenDword), as every fuse
// byte does.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "otpwriter/core/crc32.h"
#include "otpwriter/core/switch_verdict.h"
#include "otpwriter/efuse/fuse_door.h"
#include "otpwriter/efuse/fuse_records.h"
#include "otpwriter/efuse/key_region.h"
#include "otpwriter/efuse/tests/record_test_util.h"

namespace {

using namespace otp;
using namespace otptest;

class Keys : public RecordSim {
 protected:
  // The KEY item as the CFG parser builds it: slot, CRC-32 of the length byte
  // and the characters (low byte first), length, characters, 0x00 up to whole
  // dwords after byte 0.
  static Bytes KeyItem(std::uint8_t slot, const std::string& key) {
    Bytes crcInput{static_cast<std::uint8_t>(key.size())};
    crcInput.insert(crcInput.end(), key.begin(), key.end());
    const std::uint32_t crc = Crc32(crcInput.data(), crcInput.size());
    Bytes item{slot};
    for (int i = 0; i < 4; ++i) item.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    item.insert(item.end(), crcInput.begin(), crcInput.end());
    while ((item.size() - 1) % 4 != 0) item.push_back(0x00);
    return item;
  }
  std::string HiddenDword(int index) { return Get("fuse_key." + std::to_string(index)); }
  std::uint8_t Count() {
    std::uint8_t n = 0xEE;
    EXPECT_EQ(EfuseGetNumberOfKey(io_.get(), A(), &n), 0u);
    return n;
  }
};

TEST_F(Keys, CountFromTheMarkers) {
  struct Case {
    std::string fuse;
    std::uint8_t count;
  } cases[] = {{"", 0},
               {Preset(0x1C0, {0, 0, 0, 0}), 1},
               {Preset(0x1C4, {0, 0, 0, 0}), 2},
               {Preset(0x1C0, {0, 0, 0, 0}) + Preset(0x1C4, {0, 0, 0, 0}), 2},
               {Preset(0x1C0, {0, 0, 0, 1}), 0}};  // only a marker read as zero counts
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fuse);
    ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003, c.fuse));
    EXPECT_EQ(Count(), c.count);
    StopSim();
  }
  // A chip without the key region.
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4101));
  std::uint8_t n = 0xEE;
  EXPECT_EQ(EfuseGetNumberOfKey(io_.get(), A(), &n), E_PG_EFUSE_FATAL);
  EXPECT_EQ(n, 0xEE);
  EXPECT_EQ(console_.Text(), "#0 Get number of key from Efuse fail !!!\n");
  StopSim();
  // A marker that cannot be read counts as used, with the read's code.
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003));
  // The write enable's write (whose failure is not reported), then the read
  // command.
  ASSERT_EQ(Ctl("fail 0 2 31 0xFF735015"), "ok");
  EXPECT_EQ(EfuseGetNumberOfKey(io_.get(), A(), &n), E_PG_EFUSE_READ_FAIL);
  EXPECT_EQ(n, 2);
}

// Each request of a hidden dword's program in turn failing or answered short:
// a program command whose write or poll failed still runs in the controller
// and is waited out before the failure returns, and no command goes out
// without the write enable in place; the next program works and the
// controller counts no protocol fault. A dword of zeros can be programmed
// again and again.
TEST_F(Keys, ProgramWithAFailedAnswerIsWaitedOut) {
  for (const char* fault : {"short-at 0 %zu 4", "fail-at 0 %zu 31"}) {
    SCOPED_TRACE(fault);
    ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003, "fuse_busy = 2"));
    const std::size_t before = DriverRequests();
    ASSERT_EQ(FuseMarkHiddenDword(io_.get(), A(), 0x198, 0), 0u);
    const std::size_t requests = DriverRequests() - before;
    ASSERT_GT(requests, 4u);
    for (std::size_t k = 0; k < requests; ++k) {
      char command[48];
      std::snprintf(command, sizeof command, fault, k);
      SCOPED_TRACE(command);
      ASSERT_EQ(Ctl(command), "ok");
      FuseMarkHiddenDword(io_.get(), A(), 0x19C, 0);
      ASSERT_EQ(Ctl("clear 0"), "ok");  // a fault the program did not reach
      ASSERT_EQ(sim_.Violations(), "") << console_.Text();
      EXPECT_EQ(io_->HwLost, 0u);
      EXPECT_EQ(FuseMarkHiddenDword(io_.get(), A(), 0x1A0, 0), 0u) << console_.Text();
      ASSERT_EQ(sim_.Violations(), "") << console_.Text();
      console_.Clear();
    }
    EXPECT_EQ(HiddenDword(8), "0x00000000");
    StopSim();
  }
}

// A 16-character key: 21 key bytes padded to 24, six hidden dwords from 0x198,
// each written to both blocks; slot 1 is exactly full.
TEST_F(Keys, SixteenCharacterKeyFillsSlotOne) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003));
  const Bytes item = KeyItem(1, "Abcdefgh12345678");
  ASSERT_EQ(item.size(), 25u);
  Mark();
  ASSERT_EQ(EfuseWriteKeyRegion(io_.get(), A(), 1, item.data(), static_cast<std::uint16_t>(item.size())), 0u);
  // Program commands: the marker and its copy, then six key dwords twice.
  std::vector<std::uint32_t> indexes;
  for (const BlockRequest& r : Since())
    if (r.write && r.address == 0xDD04 && (r.U32At(0) & 0xC000) == 0x4000) indexes.push_back(r.U32At(0) & 0x1FF);
  std::vector<std::uint32_t> expected = {0x70, 0x170};
  for (std::uint32_t i = 0; i < 6; ++i) {
    expected.push_back(0x66 + i);
    expected.push_back(0x166 + i);
  }
  EXPECT_EQ(indexes, expected);
  for (int i = 0; i < 6; ++i) {
    char want[16];
    const std::uint32_t dw = item[1 + 4 * i] | item[2 + 4 * i] << 8 | item[3 + 4 * i] << 16 |
                             static_cast<std::uint32_t>(item[4 + 4 * i]) << 24;
    std::snprintf(want, sizeof want, "0x%08X", dw);
    EXPECT_EQ(HiddenDword(6 + i), want) << i;       // block 0
    EXPECT_EQ(HiddenDword(12 + 6 + i), want) << i;  // block 1
  }
  EXPECT_EQ(HiddenDword(5), "0xFFFFFFFF");
  // The ordinary fuse does not show the key; the marker is programmed.
  EXPECT_EQ(Fuse(0x198, 4), Bytes(4, 0xFF));
  EXPECT_EQ(Fuse(0x1C0, 4), Bytes(4, 0x00));
  EXPECT_EQ(Get("fuse.5C0"), "0x00");
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(console_.Text(), "");
  // The key does not touch the expected image.
  EXPECT_EQ(Expected(0x198, 4), Bytes(4, 0xFF));

  // Slot 2 takes up to 48 bytes from 0x180.
  const Bytes second = KeyItem(2, "Zyx9");
  ASSERT_EQ(EfuseWriteKeyRegion(io_.get(), A(), 2, second.data(), static_cast<std::uint16_t>(second.size())), 0u);
  EXPECT_NE(HiddenDword(0), "0xFFFFFFFF");
  EXPECT_EQ(Count(), 2);
}

TEST_F(Keys, RefusedKeys) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003));
  const Bytes item = KeyItem(1, "Abcdefgh12345678");
  Mark();
  EXPECT_EQ(EfuseWriteKeyRegion(io_.get(), A(), 3, item.data(), 25), E_PG_WINDOWS_FAILED);
  EXPECT_EQ(EfuseWriteKeyRegion(io_.get(), A(), 1, item.data(), 1), E_PG_WINDOWS_FAILED);
  EXPECT_EQ(Requests(), 0u);
  // 25 key bytes do not fit slot 1.
  Bytes longer = item;
  longer.push_back(0);
  EXPECT_EQ(EfuseWriteKeyRegion(io_.get(), A(), 1, longer.data(), 26), E_PG_EFUSE_FULL);
  EXPECT_EQ(console_.Text(), "\n EFuse is Full\n");
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(Requests(), 0u);
  // The retry limit of the job is already spent.
  io_->EfuseRetryCount = 4;
  console_.Clear();
  EXPECT_EQ(EfuseWriteKeyRegion(io_.get(), A(), 1, item.data(), 25), E_PG_EFUSE_RETRY_EXCEED);
  EXPECT_EQ(console_.Text(), "Write Efuse Failed !!! retry times exceed\n");
  EXPECT_EQ(io_->EfuseIoErrFlags, kEfuseErrRetryExceeded);
  EXPECT_EQ(Requests(), 0u);
  StopSim();
  // A chip without the DASH firmware has no key bank to write (0x1D0 lies
  // between its chain areas: the key region's positions are in its area 0,
  // where the door refuses any key dword).
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4001));
  Mark();
  EXPECT_EQ(EfuseWriteKeyRegion(io_.get(), A(), 1, item.data(), 25), E_PG_WINDOWS_FAILED);
  EXPECT_EQ(FuseMarkHiddenDword(io_.get(), A(), 0x1D0, 0), E_PG_EFUSE_CHANNEL_ACCESS);
  EXPECT_EQ(console_.Text(), "#0 Not support Write Efuse Bank 3!!!\n");
  console_.Clear();
  EXPECT_EQ(FuseMarkHiddenDword(io_.get(), A(), 0x198, 0), E_PG_WINDOWS_FAILED);
  EXPECT_EQ(console_.Text(), "");
  EXPECT_EQ(ProgramCommands(), 0u);
  StopSim();
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003));
  EXPECT_EQ(FuseMarkHiddenDword(io_.get(), A(), 0x19A, 0), E_PG_EFUSE_WRITE);
  EXPECT_EQ(console_.Text(), "Please use DWORD access Efuse!!! Reg = 19a\n");
}

// A key while the job's EEPROM type switch is unread or contradicted: the
// whole key (marker and data) and a single key dword alike are refused with
// the door's line before any program command; no marker, no hidden dword is
// programmed and the slot stays free.
TEST_F(Keys, KeyWithTheSwitchUnsettledWritesNoFuseByte) {
  const Bytes item = KeyItem(1, "Abcdefgh12345678");
  const std::uint8_t verdicts[] = {kSwitchUnread, kSwitchContradicted};
  const bool wholeKey[] = {true, false};
  for (const std::uint8_t verdict : verdicts) {
    for (const bool whole : wholeKey) {
      SCOPED_TRACE(std::string(verdict == kSwitchUnread ? "unread" : "contradicted") + (whole ? " key" : " dword"));
      ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003));
      io_->EepromSwitchCheck = verdict;
      Mark();
      const PG_Status rc = whole ? EfuseWriteKeyRegion(io_.get(), A(), 1, item.data(), 25)
                                 : FuseMarkHiddenDword(io_.get(), A(), 0x198, 0x12345678);
      EXPECT_EQ(rc, E_PG_EEPROM_NOT_SUPPORT);
      EXPECT_NE(console_.Text().find("#0 The EEPROM type switch is not settled, no eFuse byte is written !!!\n"),
                std::string::npos)
          << console_.Text();
      EXPECT_EQ(ProgramCommands(), 0u);
      for (int i = 0; i < 24; ++i) EXPECT_EQ(HiddenDword(i), "0xFFFFFFFF") << i;
      EXPECT_EQ(Fuse(0x1C0, 8), Bytes(8, 0xFF));
      EXPECT_EQ(Get("fuse.5C0"), "0xFF");
      io_->EepromSwitchCheck = kSwitchSettled;
      EXPECT_EQ(Count(), 0);
      StopSim();
    }
  }
}

// A mark never reaches a chain area: a key dword at a position of area 0 or
// area 1, or at the block-1 copy of one, is refused before any request, and so
// is a marker dword other than 0 there; a key dword in the key region passes.
TEST_F(Keys, MarksStayOutsideTheChainAreas) {
  struct Case {
    bool hidden;  // a key dword, else a marker dword of the ordinary fuse
    std::uint16_t position;
    std::uint32_t value;
    PG_Status rc;
  } cases[] = {
      {true, 0x000, 0x12345678, E_PG_WINDOWS_FAILED},   // area 0
      {true, 0x178, 0, E_PG_WINDOWS_FAILED},            // the last dword of area 0, even zero
      {true, 0x250, 0x12345678, E_PG_WINDOWS_FAILED},   // area 1
      {true, 0x400, 0x12345678, E_PG_WINDOWS_FAILED},   // block 1's copy of dword 0
      {true, 0x5A0, 0x12345678, E_PG_SUCCESS},          // block 1's copy of a key dword
      {false, 0x400, 0x12345678, E_PG_WINDOWS_FAILED},  // a marker over block 1's copy of dword 0
      {false, 0x650, 1, E_PG_WINDOWS_FAILED},           // ... of a dword of area 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hidden ? "key dword at " : "marker at ") + Hex4(c.position));
    ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003));
    Mark();
    const PG_Status rc = c.hidden ? FuseMarkHiddenDword(io_.get(), A(), c.position, c.value)
                                  : FuseMarkDword(io_.get(), A(), c.position, c.value);
    EXPECT_EQ(rc, c.rc) << console_.Text();
    if (c.rc == E_PG_SUCCESS) {
      EXPECT_EQ(HiddenDword(8), "0x12345678");
      EXPECT_EQ(HiddenDword(12 + 8), "0x12345678");
    } else {
      EXPECT_EQ(Requests(), 0u);
      EXPECT_EQ(console_.Text(), "");
    }
    EXPECT_EQ(Fuse(0x000, 4), Bytes(4, 0xFF));
    EXPECT_EQ(Fuse(0x250, 4), Bytes(4, 0xFF));
    StopSim();
  }
}

// The chip compares what its bank holds with what was sent: a second,
// different key over the same slot fails, counts against the job's retries,
// and the slot stays used.
TEST_F(Keys, KeyCompareFailure) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003));
  const Bytes first = KeyItem(1, "Abcdefgh12345678");
  ASSERT_EQ(EfuseWriteKeyRegion(io_.get(), A(), 1, first.data(), 25), 0u);
  EXPECT_EQ(Get("fuse_violations"), "0");
  // Each failed try zeroes the same block-1 copy again: the second and later
  // zeroings are programs into a programmed dword, which the chip refuses
  // (the dword is zero already, so the writer's read-back still holds).
  AllowViolations();
  const Bytes other = KeyItem(1, "Qrstuvwx87654321");
  EXPECT_EQ(EfuseWriteKeyRegion(io_.get(), A(), 1, other.data(), 25), E_PG_EFUSE_WRITE);
  char line[80];
  const std::uint32_t dw = other[1] | other[2] << 8 | other[3] << 16 | static_cast<std::uint32_t>(other[4]) << 24;
  std::snprintf(line, sizeof line, "#0 Key data Error. offset = 198, data = %08X\n", dw);
  EXPECT_EQ(console_.Text(), std::string("Compare EFuse key failed.\n") + line);
  EXPECT_EQ(Log(), std::string("Compare EFuse key failed.\n") + line);
  EXPECT_EQ(io_->EfuseRetryCount, 1u);
  EXPECT_EQ(Count(), 1);
  // Three more failures spend the job's retries.
  for (int i = 0; i < 3; ++i) EfuseWriteKeyRegion(io_.get(), A(), 1, other.data(), 25);
  EXPECT_EQ(io_->EfuseRetryCount, 4u);
  EXPECT_EQ(io_->EfuseIoErrFlags & kEfuseErrRetryExceeded, kEfuseErrRetryExceeded);
}

}  // namespace
