// The record walker and writers against the simulated fuse: where records go,
// their bytes and padding, the room and alignment checks, the walker's answers,
// and the clearing of records.
#include <gtest/gtest.h>

#include <array>

#include "otpwriter/core/otp_record.h"
#include "otpwriter/efuse/fuse_records.h"
#include "otpwriter/efuse/tests/record_test_util.h"

namespace {

using namespace otp;
using namespace otptest;

class Records : public RecordSim {};

const Bytes kVersionData = {0x16, 0x02, 0x05, 0x04};

// The version record 23 E8 18 16 02 05 04 at the chain end 0x40, on a byte
// chip, a dword chip written with block writes and the dword-only chip (one
// 0x00 of padding); the walker finds it by its data, and a later record of the
// same key with other data hides it.
TEST_F(Records, PlaRecordAtChainEnd) {
  struct Case {
    std::uint32_t chip;
    Bytes bytes;
  } cases[] = {
      {0x2001, {0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04}},
      {0x4101, {0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04}},
      {0x4003, {0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex4(c.chip));
    ASSERT_NO_FATAL_FAILURE(SetUpChip(c.chip, Zeros(0, 0x40), 0x40));
    const std::uint32_t len = static_cast<std::uint32_t>(c.bytes.size());
    ASSERT_EQ(EfuseWritePLA(io_.get(), A(), 0xE818, 4, kVersionData.data(), kEfuseArea0), 0u);
    EXPECT_EQ(Fuse(0x3F, len + 2), Bytes{0x00} + c.bytes + Bytes{0xFF});
    EXPECT_EQ(Expected(0x40, len), c.bytes);
    EXPECT_EQ(io_->Fuse.EfuseLastEndByte, 0x40 + len);
    EXPECT_EQ(console_.Text(), "");

    const std::uint16_t s = io_->Fuse.EfuseSkipByte;
    EXPECT_EQ(EfuseSeekGphyUphyAndEndOfOtp(io_.get(), A(), kOtpPlaAccess, 0xE818, kVersionData.data(), 4, 0, s), 0x40);
    EXPECT_EQ(EfuseSeekGphyUphyAndEndOfOtp(io_.get(), A(), kOtpPlaAccess, 0xE818, nullptr, 4, 0, s), 0x40);
    // Another length or register is another key.
    EXPECT_EQ(EfuseSeekGphyUphyAndEndOfOtp(io_.get(), A(), kOtpPlaAccess, 0xE818, nullptr, 2, 0, s), 0x40 + len);
    EXPECT_EQ(EfuseSeekGphyUphyAndEndOfOtp(io_.get(), A(), kOtpPlaAccess, 0xE81A, nullptr, 4, 0, s), 0x40 + len);

    const Bytes later = {0x16, 0x02, 0x05, 0x05};
    ASSERT_EQ(EfuseWritePLA(io_.get(), A(), 0xE818, 4, later.data(), kEfuseArea0), 0u);
    const std::uint32_t end = 0x40 + 2 * len;
    EXPECT_EQ(EfuseSeekGphyUphyAndEndOfOtp(io_.get(), A(), kOtpPlaAccess, 0xE818, kVersionData.data(), 4, 0, s), end);
    EXPECT_EQ(EfuseSeekGphyUphyAndEndOfOtp(io_.get(), A(), kOtpPlaAccess, 0xE818, later.data(), 4, 0, s), 0x40 + len);
    EXPECT_EQ(EfuseSeekGphyUphyAndEndOfOtp(io_.get(), A(), kOtpEndOfAutoload, 0, nullptr, 1, 0, s), end);
    StopSim();
  }
}

TEST_F(Records, DwordOnlyChainEndOffAlignment) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003, Zeros(0, 0x42), 0x42));
  Mark();
  EXPECT_EQ(EfuseWritePLA(io_.get(), A(), 0xE818, 4, kVersionData.data(), kEfuseArea0), E_PG_EFUSE_NOT_DW_ALIGN);
  EXPECT_EQ(console_.Text(), "#0 Efuse OTP format error, lastEndByte = 42, len = 8\nWr PLA failed!!!\n");
  EXPECT_EQ(Log(), "#0 Efuse OTP format error, lastEndByte = 42 len = 8\nWr PLA failed!!!\n");
  EXPECT_EQ(ProgramCommands(), 0u);
  EXPECT_EQ(Fuse(0x42, 8), Bytes(8, 0xFF));
}

// Chip 0x2001 keeps USB records at odd positions with odd lengths: two bytes at
// 0xC050 become two one-byte records.
TEST_F(Records, UsbRecordsOfChip2001StartOdd) {
  const Bytes data = {0xDA, 0x0B};
  // Chain end 0x30 (even): a 0x00 first.
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001, Zeros(0, 0x30), 0x30));
  ASSERT_EQ(EfuseWriteUSB(io_.get(), A(), 0xC050, 2, data.data(), kEfuseArea0), 0u);
  EXPECT_EQ(Fuse(0x30, 10), (Bytes{0x00, 0x40, 0xC0, 0x50, 0xDA, 0x40, 0xC0, 0x51, 0x0B, 0xFF}));
  StopSim();
  // Chain end 0x31 (odd): the byte at 0x30 belongs to the chain and stays.
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001, Zeros(0, 0x2D) + Preset(0x2D, {0x20, 0xE8, 0x18, 0xAA}), 0x31));
  Mark();
  ASSERT_EQ(EfuseWriteUSB(io_.get(), A(), 0xC050, 2, data.data(), kEfuseArea0), 0u);
  EXPECT_EQ(Fuse(0x30, 10), (Bytes{0xAA, 0x40, 0xC0, 0x50, 0xDA, 0x40, 0xC0, 0x51, 0x0B, 0xFF}));
  EXPECT_EQ(ProgramCommands(), 8u);
  StopSim();
  // An odd length at an even end: one 0x00, then the record.
  const Bytes three = {1, 2, 3};
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001, Zeros(0, 0x30), 0x30));
  ASSERT_EQ(EfuseWriteUSB(io_.get(), A(), 0xC050, 3, three.data(), kEfuseArea0), 0u);
  EXPECT_EQ(Fuse(0x30, 8), (Bytes{0x00, 0x42, 0xC0, 0x50, 1, 2, 3, 0xFF}));
}

TEST_F(Records, Usb2001RoomForBothRecords) {
  // Area 0 ends at 186: from 0xB0 (176, even) 1 + 4 + 1 + 3 = 9 bytes fit ...
  const Bytes data = {0xDA, 0x0B};
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001, Zeros(0, 0xB0), 0xB0));
  EXPECT_EQ(EfuseWriteUSB(io_.get(), A(), 0xC050, 2, data.data(), kEfuseArea0), 0u);
  StopSim();
  // ... from 0xB2 they do not: nothing is written.
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001, Zeros(0, 0xB2), 0xB2));
  Mark();
  EXPECT_EQ(EfuseWriteUSB(io_.get(), A(), 0xC050, 2, data.data(), kEfuseArea0), E_PG_EFUSE_FULL);
  EXPECT_EQ(console_.Text(), "Wr USB add 2 Efuse is full!!!\n");
  EXPECT_EQ(ProgramCommands(), 0u);
}

// A UPHY 2.0 record must not begin in the last two bytes of a 16-byte block of
// an FE chip; chip 0x2001 puts a 0x00 behind it; other chips need no padding,
// the dword-only chip pads to a dword.
TEST_F(Records, Uphy20Padding) {
  struct Case {
    std::uint32_t chip;
    std::uint32_t end;
    Bytes bytes;  // from `end`
  } cases[] = {
      {0x1001, 0x3E, {0x00, 0x00, 0xA5, 0x3C, 0xFF}},
      {0x2001, 0x3E, {0x00, 0x00, 0xA5, 0x3C, 0x00, 0xFF}},
      {0x2001, 0x3D, {0xA5, 0x3C, 0x00, 0xFF}},
      {0x3002, 0x3E, {0xA5, 0x3C, 0xFF}},
      {0x4003, 0x3C, {0xA5, 0x3C, 0x00, 0x00, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex4(c.chip) + " at " + Hex4(c.end));
    ASSERT_NO_FATAL_FAILURE(SetUpChip(c.chip, Zeros(0, c.end), c.end));
    ASSERT_EQ(EfuseWriteUPHY20(io_.get(), A(), 5, 0x3C, kEfuseArea0), 0u);
    EXPECT_EQ(Fuse(c.end, static_cast<std::uint32_t>(c.bytes.size())), c.bytes);
    EXPECT_EQ(console_.Text(), "");
    StopSim();
  }
}

// The other writers' layouts: values are given low byte first.
TEST_F(Records, GphyUphy30AndSwDefinedRecords) {
  const std::uint8_t value[2] = {0x34, 0x12};
  struct Case {
    std::uint32_t chip;
    int writer;  // 0 GPHY, 1 UPHY 3.0, 2 SW-defined
    Bytes bytes;
  } cases[] = {
      {0x3002, 0, {0x80, 0xA4, 0x10, 0x12, 0x34, 0xFF}},
      {0x4003, 0, {0x80, 0xA4, 0x10, 0x12, 0x34, 0x00, 0x00, 0x00, 0xFF}},
      {0x3002, 1, {0x60, 0x1B, 0x12, 0x34, 0xFF}},
      {0x4101, 2, {0xC7, 0x00, 0x34, 0x12, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex4(c.chip) + " writer " + std::to_string(c.writer));
    ASSERT_NO_FATAL_FAILURE(SetUpChip(c.chip, Zeros(0, 0x20), 0x20));
    PG_Status rc = 0;
    if (c.writer == 0) rc = EfuseWriteGPHY(io_.get(), A(), 0xA410, value);
    if (c.writer == 1) rc = EfuseWriteUPHY30(io_.get(), A(), 0x1B, value, kEfuseArea0);
    if (c.writer == 2) rc = EfuseWriteSWDef(io_.get(), A(), 7, value);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(Fuse(0x20, static_cast<std::uint32_t>(c.bytes.size())), c.bytes);
    StopSim();
  }
}

// The self-power disable chain of chip 0x2002 as four USB records.
TEST_F(Records, SelfPowerDisableChain) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2002, Zeros(0, 0x20), 0x20));
  struct Rec {
    std::uint16_t reg;
    Bytes data;
  } recs[] = {{0xC067, {0xA0, 0x32}}, {0xC187, {0x80, 0x32}}, {0xC207, {0xA0, 0x32}}, {0xFC26, {0x00, 0xA0}}};
  for (const Rec& r : recs) ASSERT_EQ(EfuseWriteUSB(io_.get(), A(), r.reg, 2, r.data.data(), kEfuseArea0), 0u);
  const Bytes chain = {0x41, 0xC0, 0x67, 0xA0, 0x32, 0x41, 0xC1, 0x87, 0x80, 0x32,
                       0x41, 0xC2, 0x07, 0xA0, 0x32, 0x41, 0xFC, 0x26, 0x00, 0xA0};
  EXPECT_EQ(Fuse(0x20, 21), chain + Bytes{0xFF});
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(EfuseSeekGphyUphyAndEndOfOtp(io_.get(), A(), kOtpUsbAccess, recs[i].reg, recs[i].data.data(), 2, 0, 0),
              0x20 + 5 * i);
}

TEST_F(Records, AreaOneChain) {
  // Chip 0x2001: area 1 is 200-254; its own running end.
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001, Zeros(200, 210)));
  io_->Fuse.InternalEfuseLastEndByte = 210;
  const std::uint8_t d = 0x77;
  ASSERT_EQ(EfuseWritePLA(io_.get(), A(), 0xD000, 1, &d, kEfuseArea1), 0u);
  EXPECT_EQ(Fuse(210, 5), (Bytes{0x20, 0xD0, 0x00, 0x77, 0xFF}));
  EXPECT_EQ(io_->Fuse.InternalEfuseLastEndByte, 214);
  EXPECT_EQ(EfuseSeekGphyUphyAndEndOfOtp(io_.get(), A(), kOtpPlaAccess, 0xD000, &d, 1, 1, 0), 210);
  // Area 0 is untouched.
  EXPECT_EQ(EfuseSeekGphyUphyAndEndOfOtp(io_.get(), A(), kOtpEndOfAutoload, 0, nullptr, 1, 0, 0), 0);
}

TEST_F(Records, FullAreas) {
  // No end marker in area 0 (its limit 186 included): the walker gives the fuse
  // size and the writer reports "full" before writing.
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001, Zeros(0, 187)));
  EXPECT_EQ(EfuseSeekGphyUphyAndEndOfOtp(io_.get(), A(), kOtpEndOfAutoload, 0, nullptr, 1, 0, 0), 256);
  Mark();
  const std::uint8_t d = 1;
  EXPECT_EQ(EfuseWritePLA(io_.get(), A(), 0xD000, 1, &d, kEfuseArea0), E_PG_EFUSE_FULL);
  EXPECT_EQ(console_.Text(), "Wr PLA Efuse is full!!!\n");
  EXPECT_EQ(ProgramCommands(), 0u);
  StopSim();
  // An end marker with too little room behind it.
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001, Zeros(0, 183), 183));
  Mark();
  EXPECT_EQ(EfuseWriteGPHY(io_.get(), A(), 0xA410, std::array<std::uint8_t, 2>{1, 2}.data()), E_PG_EFUSE_FULL);
  EXPECT_EQ(console_.Text(), "Wr Gphy 2 Efuse is full!!!\n");
  EXPECT_EQ(ProgramCommands(), 0u);
  // Bad arguments: 255 without a message.
  console_.Clear();
  EXPECT_EQ(EfuseWritePLA(io_.get(), A(), 0xD000, 0, &d, kEfuseArea0), E_PG_WINDOWS_FAILED);
  EXPECT_EQ(EfuseWritePLA(io_.get(), A(), 0xD000, 33, &d, kEfuseArea0), E_PG_WINDOWS_FAILED);
  io_->Fuse.HwSuppOtpVer = 0;
  EXPECT_EQ(EfuseWriteSWDef(io_.get(), A(), 1, std::array<std::uint8_t, 2>{1, 2}.data()), E_PG_WINDOWS_FAILED);
  EXPECT_EQ(console_.Text(), "");
}

// Walks begin at the running end only when it lies inside the area.
TEST_F(Records, WalkerStartPosition) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001, Zeros(0, 0x10) + Preset(0x10, {0x20, 0xE8, 0x18, 0x01}) + Zeros(0x14, 0x20)));
  const std::uint8_t d = 1;
  EXPECT_EQ(EfuseSeekGphyUphyAndEndOfOtp(io_.get(), A(), kOtpPlaAccess, 0xE818, &d, 1, 0, 0), 0x10);
  // From behind the record it is not seen.
  EXPECT_EQ(EfuseSeekGphyUphyAndEndOfOtp(io_.get(), A(), kOtpPlaAccess, 0xE818, &d, 1, 0, 0x14), 0x20);
  // A start outside the area begins at its first byte.
  EXPECT_EQ(EfuseSeekGphyUphyAndEndOfOtp(io_.get(), A(), kOtpPlaAccess, 0xE818, &d, 1, 0, 200), 0x10);
}

// A UPHY record of a register already in area 0 replaces the older one.
TEST_F(Records, UphyRecordsReplaceOlderOnes) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x3002, Zeros(0, 0x10), 0x10));
  ASSERT_EQ(EfuseWriteUPHY20(io_.get(), A(), 5, 0x11, kEfuseArea0), 0u);
  ASSERT_EQ(EfuseWriteUPHY20(io_.get(), A(), 6, 0x66, kEfuseArea0), 0u);
  ASSERT_EQ(EfuseWriteUPHY20(io_.get(), A(), 5, 0x22, kEfuseArea0), 0u);
  EXPECT_EQ(Fuse(0x10, 7), (Bytes{0x00, 0x00, 0xA6, 0x66, 0xA5, 0x22, 0xFF}));
  EXPECT_EQ(console_.Text(), "Efuse clear para - 0x8\nClear Reg 0x5\n");
  EXPECT_EQ(io_->ClrParaTypeMask, 0x08u);
  EXPECT_EQ(io_->ClrParaRegister, 5u);
  const std::uint8_t v1[2] = {0x01, 0x00}, v2[2] = {0x02, 0x00};
  ASSERT_EQ(EfuseWriteUPHY30(io_.get(), A(), 0x1B, v1, kEfuseArea0), 0u);
  ASSERT_EQ(EfuseWriteUPHY30(io_.get(), A(), 0x1B, v2, kEfuseArea0), 0u);
  EXPECT_EQ(Fuse(0x16, 9), (Bytes{0, 0, 0, 0, 0x60, 0x1B, 0x00, 0x02, 0xFF}));
  // Area 1 records are left alone.
  io_->Fuse.InternalEfuseLastEndByte = 200;
  ASSERT_EQ(EfuseWriteUPHY20(io_.get(), A(), 6, 0x67, kEfuseArea1), 0u);
  EXPECT_EQ(Fuse(0x12, 2), (Bytes{0xA6, 0x66}));
}

TEST_F(Records, ClearParaByType) {
  // PLA records at 0xDC26 of 1, 2 and 4 bytes, one at 0xDC2A and a USB record
  // at 0xDC26.
  const Bytes chain = {0x20, 0xDC, 0x26, 0x01,                    // 0x20
                       0x21, 0xDC, 0x2A, 0x01, 0x02,              // 0x24
                       0x41, 0xDC, 0x26, 0x05, 0x06,              // 0x29
                       0x21, 0xDC, 0x26, 0x03, 0x04,              // 0x2E
                       0x23, 0xDC, 0x26, 0x07, 0x08, 0x09, 0x0A};  // 0x33
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001, Zeros(0, 0x20) + Preset(0x20, chain), 0x3A));
  // Nothing happens while the run's clear mask is 0.
  Mark();
  EXPECT_EQ(EfuseClearPara(io_.get(), A(), 0x01), 0u);
  EXPECT_EQ(Requests(), 0u);
  io_->ClrParaTypeMask = 0x01;
  io_->ClrParaRegister = 0xDC26;
  EXPECT_EQ(EfuseClearPara(io_.get(), A(), 0x01), 0u);
  Bytes after = chain;
  for (std::size_t i : {0, 1, 2, 3, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}) after[i] = 0;
  EXPECT_EQ(Fuse(0x20, static_cast<std::uint32_t>(chain.size())), after);
  EXPECT_EQ(console_.Text(), "Efuse clear para - 0x1\nClear Reg 0xDC26\nClear Reg 0xDC26\nClear Reg 0xDC26\n");
  // Every register of the masked class.
  io_->ClrParaAllRegisters = 1;
  EXPECT_EQ(EfuseClearPara(io_.get(), A(), 0x02), 0u);
  for (std::size_t i = 9; i < 14; ++i) after[i] = 0;
  EXPECT_EQ(Fuse(0x20, static_cast<std::uint32_t>(chain.size())), after);
}

TEST_F(Records, ClearParaOnDwordOnlyChip) {
  // A GPHY record padded to 8 bytes and a 1-byte PLA record (4 bytes), both at
  // 0xDC26; a MAC record (7 + 1); then the same GPHY record with a bad pad.
  const Bytes chain = {0x80, 0xDC, 0x26, 0x12, 0x34, 0x00, 0x00, 0x00,   // 0x10
                       0x20, 0xDC, 0x26, 0x01,                           // 0x18
                       0xE0, 1, 2, 3, 4, 5, 6, 0x00};                    // 0x1C
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003, Zeros(0, 0x10) + Preset(0x10, chain), 0x24));
  io_->ClrParaTypeMask = 0x85;
  io_->ClrParaRegister = 0xDC26;
  EXPECT_EQ(EfuseClearPara(io_.get(), A(), 0x85), 0u);
  EXPECT_EQ(Fuse(0x10, 0x15), Bytes(0x14, 0x00) + Bytes{0xFF});
  // The zeros went to the block-1 copy.
  EXPECT_EQ(Get("fuse.410"), "0x00");
  StopSim();

  const Bytes bad = {0x80, 0xDC, 0x26, 0x12, 0x34, 0x00, 0x20, 0x00};
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003, Zeros(0, 0x10) + Preset(0x10, bad), 0x18));
  io_->ClrParaTypeMask = 0x04;
  io_->ClrParaRegister = 0xDC26;
  io_->MsgMask = 22 | kMsgTrace;
  EXPECT_EQ(EfuseClearPara(io_.get(), A(), 0x04), E_PG_EFUSE_CHK_PADDING);
  const std::string text = console_.Text();
  EXPECT_NE(text.find("#0 Check Efuse Padding Data Failed!!! type = 3, offset = 16, data = 20\n"), std::string::npos);
  EXPECT_NE(text.find("Clear Efuse Parameters Fail, Flag = 0x4 offset = 0x0\n"), std::string::npos);
  EXPECT_EQ(Fuse(0x10, 8), bad);
}

TEST_F(Records, ClearParaFromRegToReg) {
  const Bytes chain = {0x41, 0xC0, 0x50, 1, 2,           // 0xC050-0xC051
                       0x43, 0xC0, 0x52, 1, 2, 3, 4,     // 0xC052-0xC055: past 0xC054
                       0x40, 0xC0, 0x54, 9,              // 0xC054
                       0x21, 0xC0, 0x50, 7, 7};          // PLA: never by range
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x3002, Zeros(0, 0x10) + Preset(0x10, chain)));
  EXPECT_EQ(EfuseClearParaFromRegToReg(io_.get(), A(), 0xC050, 0xC054), 0u);
  Bytes after = chain;
  for (std::size_t i : {0, 1, 2, 3, 4, 12, 13, 14, 15}) after[i] = 0;
  EXPECT_EQ(Fuse(0x10, static_cast<std::uint32_t>(chain.size())), after);
  EXPECT_EQ(console_.Text(),
            "Efuse clear para - 0x2 from reg 0xC050 to reg 0xC054\nClear Reg 0xC050\nClear Reg 0xC054\n");
}

TEST_F(Records, UphyRecordOnChipWithoutUphy) {
  // A UPHY 3.0 record on an FE chip stops the clearing walk with 2.
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x3002, Preset(0, {0x60, 0x1B, 0x00, 0x01})));
  A()->ChipFamily = kFamilyFe;
  io_->ClrParaTypeMask = 0x01;
  EXPECT_EQ(EfuseClearPara(io_.get(), A(), 0x01), E_PG_INPUT_ARGS_ERROR);
  EXPECT_EQ(console_.Text(), "Efuse clear para - 0x1\nClear Efuse Parameters Fail, Flag = 0x1 offset = 0x0\n");
}

TEST_F(Records, InvalidCommandAndReplaceByteData) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001, Preset(0, {0x20, 0xE8, 0x18, 0x01}) + "fuse_stuck = 0x05:1\n"));
  EXPECT_EQ(EfuseWriteInvalidCmd(io_.get(), A(), 0x01), 0u);
  EXPECT_EQ(FuseAt(0x01), 0x00);
  // A bit that will not program: three tries, then 72.
  Mark();
  EXPECT_EQ(EfuseWriteInvalidCmd(io_.get(), A(), 0x05), E_PG_EFUSE_RETRY_EXCEED);
  EXPECT_EQ(ProgramCommands(), 3u);
  EXPECT_EQ(FuseAt(0x05), 0x02);
  EXPECT_EQ(EfuseReplaceByteData(io_.get(), A()), 0u);
  StopSim();
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003));
  io_->MsgMask = 22 | kMsgTrace;
  Mark();
  EXPECT_EQ(EfuseReplaceByteData(io_.get(), A()), E_PG_EFUSE_FATAL);
  EXPECT_EQ(Requests(), 0u);
  EXPECT_NE(console_.Text().find("#0 Not Support byte replace\n"), std::string::npos);
  EXPECT_NE(Log().find("#0  Not Support byte replace\n"), std::string::npos);
}

TEST_F(Records, AlignmentAndPaddingChecks) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003, Preset(0x20, {0x00, 0xA3, 0x22, 0x00})));
  EXPECT_EQ(CheckEfuseAlign(io_.get(), A(), 0x20, 8), 0u);
  EXPECT_EQ(CheckEfuseAlign(io_.get(), A(), 0x20, 6), E_PG_EFUSE_NOT_DW_ALIGN);
  EXPECT_EQ(CheckEfusePaddingData(io_.get(), A(), 0x20, 1), 0u);
  EXPECT_EQ(CheckEfusePaddingData(io_.get(), A(), 0x22, 2), E_PG_EFUSE_CHK_PADDING);  // 0x22 opens a PLA record
  StopSim();
  // Other chips: nothing to check.
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4101, Preset(0x20, {0x22})));
  EXPECT_EQ(CheckEfuseAlign(io_.get(), A(), 0x21, 3), 0u);
  EXPECT_EQ(CheckEfusePaddingData(io_.get(), A(), 0x20, 1), 0u);
}

}  // namespace
