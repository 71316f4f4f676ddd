// The EEPROM layout on the simulated part: the walker, the record writers with
// their odd neighbours and room checks, single bytes, the node ID, the status
// byte and the write counter; random contents under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "otpwriter/core/otp_record.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_records.h"
#include "otpwriter/eeprom/tests/eeprom_test_util.h"

namespace {

using namespace otp;
using namespace otptest;

class Records : public EepromSim {
 protected:
  // A 93C46 on `chip` whose chain (from byte 8) is `chain`, then 0xFF.
  void Chain(const Bytes& chain, std::uint32_t chip = 0x3001, bool trace = true) {
    ASSERT_NO_FATAL_FAILURE(SetUpPart(chip, "93c46", "", trace));
    Sized(kEeprom93C46, 128);
    io_->Caps.EepromPresent = 1;
    Put(0, Bytes{0x29, 0x81, 1, 2, 3, 4, 5, 6} + chain);
    ASSERT_NE(EepromConfigEnable(io_.get(), A()), 0);
  }
  std::uint16_t Seek(int type, std::uint16_t reg, const Bytes* data, std::uint16_t length, std::uint16_t start = 8) {
    return EepromSeekGphyUphyAndEndOfOtp(io_.get(), A(), type, reg, data ? data->data() : nullptr, length, start);
  }
  void Clean() {
    EXPECT_EQ(sim_.Violations(), "");
    EXPECT_EQ(Get("eeprom_blocked"), "0");
  }
};

// A PLA record of 3 data bytes at the odd end 9 takes bytes 9-14: words 4 to 7
// are written and bytes 8 and 15 keep their values.
TEST_F(Records, OddStartAndEnd) {
  ASSERT_NO_FATAL_FAILURE(Chain({0x00}));
  Put(15, {0x5A});  // no chain byte, but kept as it is
  const std::uint8_t data[3] = {0x11, 0x22, 0x33};
  Mark();
  ASSERT_EQ(EepromWritePLA(io_.get(), A(), 0xE822, 3, data), 0u);
  EXPECT_EQ(Part(8, 9), (Bytes{0x00, 0x22, 0xE8, 0x22, 0x11, 0x22, 0x33, 0x5A, 0xFF}));
  std::vector<std::uint32_t> words;
  for (const BlockRequest& r : Since())
    if (r.write && r.address == 0xDC80 && (r.U32At(0) & 0x40000000u)) words.push_back((r.U32At(0) >> 16) & 0xFF);
  EXPECT_EQ(words, (std::vector<std::uint32_t>{4, 5, 6, 7}));
  Clean();
}

// Each writer's record bytes as the part holds them.
TEST_F(Records, RecordBytes) {
  const std::uint8_t v2[2] = {0x34, 0x12};
  const std::uint8_t v1[1] = {0x77};
  const std::uint8_t d2[2] = {0xAB, 0xCD};
  struct Case {
    const char* name;
    PG_Status (*write)(QmIoRequest*, PgAdapter*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
    Bytes expected;
  };
  const Case cases[] = {
      {"GPHY", [](QmIoRequest* io, PgAdapter* a, const std::uint8_t* v, const std::uint8_t*, const std::uint8_t*) {
         return EepromWriteGPHY(io, a, 0xA408, v);
       }, {0x80, 0xA4, 0x08, 0x12, 0x34}},
      {"USB", [](QmIoRequest* io, PgAdapter* a, const std::uint8_t*, const std::uint8_t*, const std::uint8_t* d) {
         return EepromWriteUSB(io, a, 0xCFCC, 2, d);
       }, {0x41, 0xCF, 0xCC, 0xAB, 0xCD}},
      {"UPHY 2.0", [](QmIoRequest* io, PgAdapter* a, const std::uint8_t*, const std::uint8_t* v, const std::uint8_t*) {
         return EepromWriteUPHY20(io, a, 0x25, v);
       }, {0xA5, 0x77}},
      {"UPHY 3.0", [](QmIoRequest* io, PgAdapter* a, const std::uint8_t* v, const std::uint8_t*, const std::uint8_t*) {
         return EepromWriteUPHY30(io, a, 0x1C, v);
       }, {0x60, 0x1C, 0x12, 0x34}},
      {"SW-defined", [](QmIoRequest* io, PgAdapter* a, const std::uint8_t* v, const std::uint8_t*, const std::uint8_t*) {
         return EepromWriteSWDef(io, a, 0x23, v);
       }, {0xC3, 0x00, 0x34, 0x12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Chain({}));
    ASSERT_EQ(c.write(io_.get(), A(), v2, v1, d2), 0u);
    EXPECT_EQ(Part(8, static_cast<std::uint32_t>(c.expected.size()) + 1), c.expected + Bytes{0xFF});
    Clean();
    StopSim();
  }
}

// In place: a second PLA record for 0xDD90 of the same length replaces the
// first and the end stays; 0xEA08 is always appended.
TEST_F(Records, RewriteInPlace) {
  const Bytes dd90 = {0x21, 0xDD, 0x90, 0x01, 0x02};
  const Bytes ea08 = {0x27, 0xEA, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_NO_FATAL_FAILURE(Chain(dd90 + ea08));
  io_->EepromOverwrite = 1;
  const std::uint8_t v[2] = {0x0A, 0x0B};
  ASSERT_EQ(EepromWritePLA(io_.get(), A(), 0xDD90, 2, v), 0u);
  EXPECT_EQ(Part(8, 17), (Bytes{0x21, 0xDD, 0x90, 0x0A, 0x0B} + Bytes(ea08.begin() + 0, ea08.end()) + Bytes{0xFF}));
  const std::uint8_t m[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  ASSERT_EQ(EepromWritePLA(io_.get(), A(), 0xEA08, 8, m), 0u);
  EXPECT_EQ(Part(24, 12), (Bytes{0x27, 0xEA, 0x08, 9, 9, 9, 9, 9, 9, 9, 9, 0xFF}));
  // Without the switch the record is appended.
  io_->EepromOverwrite = 0;
  ASSERT_EQ(EepromWritePLA(io_.get(), A(), 0xDD90, 2, v), 0u);
  EXPECT_EQ(Part(35, 6), (Bytes{0x21, 0xDD, 0x90, 0x0A, 0x0B, 0xFF}));
  Clean();
}

// FE chips: a UPHY 2.0 record that would start at 0x2E goes to 0x30 behind
// two invalid commands; other families write it at 0x2E.
TEST_F(Records, Uphy20LineFiller) {
  const std::uint8_t v[1] = {0x42};
  for (std::uint32_t chip : {0x2002u, 0x3001u}) {
    SCOPED_TRACE(chip);
    ASSERT_NO_FATAL_FAILURE(Chain(Bytes(0x2E - 8, 0x00), chip));
    ASSERT_EQ(EepromWriteUPHY20(io_.get(), A(), 0x03, v), 0u);
    if (chip == 0x2002) {
      EXPECT_EQ(Part(0x2E, 5), (Bytes{0x00, 0x00, 0xA3, 0x42, 0xFF}));
    } else {
      EXPECT_EQ(Part(0x2E, 3), (Bytes{0xA3, 0x42, 0xFF}));
    }
    Clean();
    StopSim();
  }
}

// The walker's answers.
TEST_F(Records, Walker) {
  const Bytes usb1 = {0x41, 0xC0, 0x67, 0xE0, 0x00};
  const Bytes usb2 = {0x41, 0xC0, 0x67, 0xA0, 0x32};
  ASSERT_NO_FATAL_FAILURE(Chain(usb1 + Bytes{0x00} + usb2));
  const Bytes first = {0xE0, 0x00}, second = {0xA0, 0x32};
  EXPECT_EQ(Seek(kOtpUsbAccess, 0xC067, &second, 2), 14);
  EXPECT_EQ(Seek(kOtpUsbAccess, 0xC067, &first, 2), 19);
  EXPECT_EQ(Seek(kOtpUsbAccess, 0xC067, nullptr, 2), 14);
  EXPECT_EQ(Seek(kOtpUsbAccess, 0xC067, nullptr, 1), 19);  // another length is another key
  EXPECT_EQ(Seek(kOtpPlaAccess, 0xC067, nullptr, 2), 19);
  EXPECT_EQ(Seek(kOtpEndOfAutoload, 0, nullptr, 1), 19);
  // A start inside the chain walks only the rest; one at or above E starts over.
  EXPECT_EQ(Seek(kOtpUsbAccess, 0xC067, &first, 2, 13), 19);
  EXPECT_EQ(Seek(kOtpUsbAccess, 0xC067, &first, 2, 122), 19);
  EXPECT_EQ(Seek(kOtpUsbAccess, 0xC067, nullptr, 2, 122), 14);
  Clean();
}

// The key and data of every record class (chip 0x3103 knows all of them).
TEST_F(Records, WalkerKeysOfEveryClass) {
  const Bytes chain = Bytes{0x80, 0xA4, 0x08, 0x12, 0x34} +                          // GPHY at 8
                      Bytes{0xA5, 0x77} +                                            // UPHY 2.0 at 13
                      Bytes{0x60, 0x1C, 0x12, 0x34} +                                // UPHY 3.0 at 15
                      Bytes{0xC3, 0x00, 0x34, 0x12} +                                // SW-defined at 19
                      Bytes{0xE0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66} +              // MAC at 23
                      Bytes{0x81, 0xA4, 0x10, 1, 2, 3, 4, 5, 6} +                    // GPHY Access 1 at 30
                      Bytes{0x90, 0x01, 7, 8, 9, 10};                                // GPHY Access 2 at 39
  ASSERT_NO_FATAL_FAILURE(Chain(chain, 0x3103));
  struct Case {
    int type;
    std::uint16_t reg;
    Bytes data;
    bool withData;
    std::uint16_t length;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {kOtpGphyAccess, 0xA408, {0x34, 0x12}, true, 2, 8},
      {kOtpGphyAccess, 0xA408, {0x12, 0x34}, true, 2, 45},
      {kOtpGphyAccess, 0xA40A, {}, false, 2, 45},
      {kOtpUphy2Access, 0x05, {0x77}, true, 1, 13},
      {kOtpUphy3Access, 0x1C, {0x34, 0x12}, true, 2, 15},
      {kOtpSwDefinedAccess, 0x03, {}, false, 2, 45},
      {kOtpMacIdAccess, 0, {0x22, 0x11, 0x44, 0x33, 0x66, 0x55}, true, 6, 23},
      {kOtpGphyAccess1, 0xA410, {1, 2, 3, 4, 5, 6}, true, 8, 30},
      {kOtpGphyAccess1, 0xA410, {}, false, 4, 45},
      {kOtpGphyAccess2, 0, {7, 8, 9, 10}, true, 4, 39},
      {kOtpGphyAccess2, 0, {7, 8, 9, 11}, true, 4, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << std::hex << c.reg);
    EXPECT_EQ(Seek(c.type, c.reg, c.withData ? &c.data : nullptr, c.length), c.expected);
  }
  Clean();
}

// A word that does not take stops the record with the writer's text.
TEST_F(Records, FailedWordWrite) {
  ASSERT_NO_FATAL_FAILURE(Chain({}));
  ASSERT_EQ(Ctl("set 0 eeprom_wp 1"), "ok");
  const std::uint8_t v[2] = {1, 2};
  EXPECT_EQ(EepromWriteGPHY(io_.get(), A(), 0xA408, v), E_PG_EEPROM_WRITE);
  EXPECT_NE(Log().find("EepromWriteGPHY write data error!!!\n"), std::string::npos);
  EXPECT_EQ(EepromWriteNODEID(io_.get(), A(), 6, Bytes(6, 0x42).data()), E_PG_EEPROM_WRITE);
  EXPECT_NE(Log().find("EepromWriteNODEID write data error!!!\n"), std::string::npos);
}

// Without an end marker: the last valid match, else the size; a cancelled
// match is no answer. A failed read is its own answer.
TEST_F(Records, WalkerWithoutEndMarker) {
  const Bytes usb1 = {0x41, 0xC0, 0x67, 0xE0, 0x00};
  const Bytes usb2 = {0x41, 0xC0, 0x67, 0xA0, 0x32};
  Bytes chain = usb1 + usb2;
  chain.resize(120, 0x00);
  ASSERT_NO_FATAL_FAILURE(Chain(chain));
  const Bytes first = {0xE0, 0x00}, second = {0xA0, 0x32};
  EXPECT_EQ(Seek(kOtpUsbAccess, 0xC067, &second, 2), 13);
  EXPECT_EQ(Seek(kOtpUsbAccess, 0xC067, &first, 2), 128);
  EXPECT_EQ(Seek(kOtpEndOfAutoload, 0, nullptr, 1), 128);
  // Full: nothing is written.
  Mark();
  const std::uint8_t d[1] = {1};
  EXPECT_EQ(EepromWritePLA(io_.get(), A(), 0xE822, 1, d), E_PG_EEPROM_FULL);
  EXPECT_EQ(WriteCommands(), 0u);
  EXPECT_NE(Log().find("Wr PLA Eeprom is full!!!\n"), std::string::npos);
  ASSERT_EQ(Ctl("fail 0 always 31"), "ok");
  EXPECT_EQ(Seek(kOtpEndOfAutoload, 0, nullptr, 1), kEepromSeekReadFailed);
  EXPECT_EQ(EepromWritePLA(io_.get(), A(), 0xE822, 1, d), E_PG_EEPROM_READ_FAIL);
}

// The second room check: the end is inside but the record does not fit.
TEST_F(Records, RecordDoesNotFit) {
  ASSERT_NO_FATAL_FAILURE(Chain(Bytes(118 - 8, 0x00)));
  const std::uint8_t d[3] = {1, 2, 3};
  Mark();
  EXPECT_EQ(EepromWriteUSB(io_.get(), A(), 0xCFCC, 3, d), E_PG_EEPROM_FULL);
  EXPECT_EQ(WriteCommands(), 0u);
  EXPECT_NE(Log().find("Wr USB 2 Eeprom is full!!!\n"), std::string::npos);
  const std::uint8_t one[1] = {1};
  EXPECT_EQ(EepromWriteUSB(io_.get(), A(), 0xCFCC, 1, one), 0u);
  EXPECT_EQ(Part(118, 5), (Bytes{0x40, 0xCF, 0xCC, 0x01, 0xFF}));
}

// A neighbour word that cannot be read stops the record before any write.
TEST_F(Records, UnreadableNeighbourAbortsTheRecord) {
  ASSERT_NO_FATAL_FAILURE(Chain({0x00}));
  const std::uint8_t d[2] = {7, 8};
  // The walk reads bytes 8 and 9 (a command, a poll and a data read each),
  // then the odd start reads byte 8 again: its command fails.
  ASSERT_EQ(Ctl("fail-after 0 6 1 31"), "ok");
  Mark();
  EXPECT_EQ(EepromWritePLA(io_.get(), A(), 0xE822, 2, d), E_PG_EEPROM_READ_FAIL);
  EXPECT_EQ(WriteCommands(), 0u);
  EXPECT_EQ(Part(8, 8), (Bytes{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// Single bytes, the node ID, the status byte.
TEST_F(Records, SingleBytesNodeIdAndStatus) {
  ASSERT_NO_FATAL_FAILURE(Chain({0x41, 0xC0, 0x67, 0xE0, 0x00}));
  ASSERT_EQ(EepromWriteInvalidCommand(io_.get(), A(), 9), 0u);
  ASSERT_EQ(EepromWriteEndOfAutoload(io_.get(), A(), 10), 0u);
  EXPECT_EQ(Part(8, 4), (Bytes{0x41, 0x00, 0xFF, 0xE0}));
  const std::uint8_t mac[6] = {0x00, 0xE0, 0x4C, 0xAA, 0xBB, 0xCC};
  ASSERT_EQ(EepromWriteNODEID(io_.get(), A(), 6, mac), 0u);
  EXPECT_EQ(Part(0, 8), (Bytes{0x29, 0x81, 0x00, 0xE0, 0x4C, 0xAA, 0xBB, 0xCC}));
  io_->EepromIoErrFlags = 2;
  ASSERT_EQ(WrEepromIoErrToNic(io_.get(), A()), 0u);
  EXPECT_EQ(Part(125, 1), (Bytes{0xFD}));
  io_->EepromIoErrFlags = 8 | 1;
  ASSERT_EQ(WrEepromIoErrToNic(io_.get(), A()), 0u);
  EXPECT_EQ(Part(125, 1), (Bytes{0xF4}));
  // Unchanged: no write.
  Mark();
  ASSERT_EQ(WrEepromIoErrToNic(io_.get(), A()), 0u);
  EXPECT_EQ(WriteCommands(), 0u);
  io_->Caps.EepromPresent = 0;
  EXPECT_EQ(EepromWriteNODEID(io_.get(), A(), 6, mac), E_PG_WINDOWS_FAILED);
  EXPECT_EQ(EepromWritePLA(io_.get(), A(), 0xE822, 1, mac), E_PG_WINDOWS_FAILED);
  Clean();
}

// The thermometer counter and its display.
TEST_F(Records, WriteCounter) {
  ASSERT_NO_FATAL_FAILURE(Chain({}));
  io_->SwinfoFlag = 1;
  struct Step {
    int runs;
    Bytes counter;  // bytes S-2, S-1
    const char* line;
  };
  const Step steps[] = {{0, {0xFF, 0xFF}, "Eeprom Write Count = 0\n"},
                        {1, {0xFF, 0xFE}, "Eeprom Write Count = 1\n"},
                        {8, {0xFF, 0x00}, "Eeprom Write Count = 8\n"},
                        {9, {0xFE, 0x00}, "Eeprom Write Count = 9\n"},
                        {16, {0x00, 0x00}, "Eeprom Write Count = More than 16\n"},
                        {17, {0x00, 0x00}, "Eeprom Write Count = More than 16\n"}};
  int done = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.runs);
    for (; done < s.runs; ++done) ASSERT_EQ(CountEepromWritingNum(io_.get(), A()), 0u);
    EXPECT_EQ(Part(126, 2), s.counter);
    console_.Clear();
    ShowEepromWriteCount(io_.get(), A());
    EXPECT_NE(console_.Text().find(s.line), std::string::npos) << console_.Text();
  }
  io_->SwinfoFlag = 0;
  console_.Clear();
  ShowEepromWriteCount(io_.get(), A());
  EXPECT_EQ(console_.Text().find("Eeprom Write Count"), std::string::npos);
  Clean();
}

// Random contents: walks and writes stay inside the part, the images and the
// staging buffer, whatever the part holds.
TEST_F(Records, RandomContents) {
  ASSERT_NO_FATAL_FAILURE(Chain({}, 0x3001, false));
  std::mt19937 rng(1234);
  for (int round = 0; round < 6; ++round) {
    Bytes content(128);
    for (auto& b : content) b = static_cast<std::uint8_t>(rng());
    if (round % 2) content[8 + rng() % 100] = 0xFF;
    Put(0, content);
    const std::uint16_t end = Seek(kOtpEndOfAutoload, 0, nullptr, 1);
    EXPECT_LE(end, 128);
    const Bytes data = {content[20], content[21]};
    for (int type = 0; type <= 11; ++type) EXPECT_LE(Seek(type, 0xC067, &data, 2), 128);
    const std::uint8_t d[32] = {};
    const PG_Status rc = EepromWritePLA(io_.get(), A(), 0xE822, 32, d);
    EXPECT_TRUE(rc == 0 || rc == E_PG_EEPROM_FULL) << rc;
  }
  Clean();
}

}  // namespace
