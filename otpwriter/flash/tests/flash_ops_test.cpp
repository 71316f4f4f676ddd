// Part identification, erases, reads and the writers against the simulated
// flash: every part of the driver's list identified, engine shipments by size,
// writers in the three styles leaving the medium equal to the data.
#include <gtest/gtest.h>

#include <cctype>

#include "otpwriter/flash/tests/flash_test_util.h"
#include "simdrv/media/spi_flash.h"

namespace otptest {
namespace {

using Bytes = std::vector<std::uint8_t>;

class FlashOps : public FlashTool {
 protected:
  std::vector<std::uint32_t> Shipments() {
    std::vector<std::uint32_t> out;
    for (const BlockRequest& r : Since())
      if (r.write && r.space == 1 && (r.address == 0xD380 || r.address == 0xD384)) out.push_back(r.U32At(0));
    return out;
  }
  // The access bits and the enable bit (bit 15 of 0xE81C is also the port's
  // bit 7, which every bit-bang write sets).
  bool InterfaceOff() {
    return (std::stoul(Get("pla.E81C"), nullptr, 16) & 0xC0u) == 0 &&
           (std::stoul(Get("pla.E820"), nullptr, 16) & 0x080000u) == 0;
  }
};

TEST_F(FlashOps, EveryPartOfTheDriversListIsIdentified) {
  // The driver's list and the tool's table are written apart; each part of
  // the one must be found in the other with its size.
  StartFlash("none");
  ASSERT_EQ(simdrv::FlashPartList().size(), otp::FlashPartTable().size());
  for (const simdrv::FlashPartSpec& p : simdrv::FlashPartList()) {
    ASSERT_EQ(Ctl(std::string("set 0 flash ") + p.name), "ok");
    otp::ResetIoRequest(io_.get());
    io_->CurChipType = 0x3005;
    otp::InitHwParaByChip(io_.get());
    console_.Clear();
    EXPECT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS) << p.name;
    std::string upper = p.name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string text = console_.Text();
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(text.find("#0  FLASH ID : "), std::string::npos) << p.name;
    EXPECT_NE(text.find(upper), std::string::npos) << p.name << "\n" << text;
    EXPECT_EQ(text.find("UNKNOWN"), std::string::npos) << p.name;
    EXPECT_EQ(io_->Flash.FlashSectorCount, p.sizeKb / 4) << p.name;
    EXPECT_EQ(io_->Flash.FlashBlockCount, p.sizeKb / 64) << p.name;
    EXPECT_EQ(io_->Flash.FlashLastSector, p.sizeKb / 4 - 1) << p.name;
    EXPECT_EQ(io_->Flash.FlashSectorEraseOk, p.sectorErase ? 1u : 0u) << p.name;
    EXPECT_EQ(io_->Flash.FlashPresent, 1u);
  }
  EXPECT_EQ(Violations(), 0u);
}

TEST_F(FlashOps, UnlistedAndMissingPartsAndTheSizeOption) {
  struct Case {
    const char* key;
    const char* value;
    std::uint32_t fhsize;  // 0: not given
    PG_Status code;
    std::vector<std::string> lines;
    std::uint32_t sectors, blocks;
  } cases[] = {
      {"flash_id", "EF4017", 0, E_PG_SUCCESS,
       {"#0 Winbond\n", "#0  Flash ID : Unknown Device\n", "#0  Flash Manufacturer ID : 0xEF\n",
        "#0  Flash Device ID : 0x4017\n"}, 128, 8},
      {"flash_id", "EF4017", 1000, E_PG_SUCCESS, {"#0  Flash ID : Unknown Device\n"}, 250, 15},
      {"flash_id", "EF4017", 1026, E_PG_SUCCESS, {}, 256, 16},
      {"flash_id", "123456", 2048, E_PG_SUCCESS,
       {"#0 Unknown Manufacturer\n", "#0  Flash Manufacturer ID : 0x3412\n", "#0  Flash Device ID : 0x56\n"}, 512, 32},
      {"flash", "pm25lq032c", 0, E_PG_SUCCESS,
       {"#0 ISSI\n", "#0  Flash Manufacturer ID : 0x9D7F\n", "#0  Flash Device ID : 0x46\n"}, 1024, 64},
      {"flash", "w25q32bv", 4096, E_PG_SUCCESS, {"#0 Use flash size as OtpTool assigned.\n"}, 1024, 64},
      {"flash", "none", 0, E_PG_FLASH_NOT_SUPPORT, {"#0 Unknown Manufacturer\n"}, 0, 0},
      {"flash", "zero", 0, E_PG_FLASH_NOT_SUPPORT, {"#0 Unknown Manufacturer\n", "#0  Flash Device ID : 0x0\n"}, 0, 0},
  };
  StartFlash("none");
  for (const Case& c : cases) {
    ASSERT_EQ(Ctl(std::string("set 0 ") + c.key + " " + c.value), "ok");
    otp::ResetIoRequest(io_.get());
    io_->CurChipType = 0x3005;
    otp::InitHwParaByChip(io_.get());
    io_->FlashSizeGiven = c.fhsize != 0;
    io_->FlashSizeKb = c.fhsize;
    console_.Clear();
    EXPECT_EQ(otp::GetFlashInfo(io_.get(), A()), c.code) << c.value;
    const std::string text = console_.Text();
    for (const std::string& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << c.value << ": " << line << text;
    EXPECT_EQ(io_->Flash.FlashSectorCount, c.sectors) << c.value << " " << c.fhsize;
    EXPECT_EQ(io_->Flash.FlashBlockCount, c.blocks) << c.value << " " << c.fhsize;
    EXPECT_EQ(io_->Flash.FlashPresent, c.code == E_PG_SUCCESS ? 1u : 0u);
  }
}

TEST_F(FlashOps, EnginePagesAreStagedAndShippedBySize) {
  StartFlash("w25q80bv", 0x3005, Style::kHw, "", true);
  ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
  struct Case {
    std::uint32_t length;
    std::vector<std::uint32_t> shipments;
  } cases[] = {{255, {264}}, {100, {112}}, {300, {320}}, {4096, {3964, 268}}, {0, {}}};
  std::uint32_t sector = 0;
  for (const Case& c : cases) {
    const Bytes data = Pattern(c.length, c.length);
    Mark();
    if (c.length > 0 && c.length <= 256) {
      io_->Flash.FlashPageFlush = 1;
      EXPECT_EQ(otp::FlashWritePage(io_.get(), A(), 0, sector, 0, data.data(), c.length), E_PG_SUCCESS);
    } else {
      EXPECT_EQ(otp::FlashWriteSector(io_.get(), A(), 0, 0, sector, data.data(), c.length), E_PG_SUCCESS);
    }
    EXPECT_EQ(Shipments(), c.shipments) << c.length;
    EXPECT_EQ(Medium(sector * 4096, c.length), data) << c.length;
    EXPECT_TRUE(InterfaceOff()) << c.length;
    EXPECT_EQ(io_->Flash.FlashStagedPages, 0);
    ++sector;
  }
  // Without a flush a full page waits in the staging area.
  const Bytes page = Pattern(256, 7);
  Mark();
  EXPECT_EQ(otp::FlashWritePage(io_.get(), A(), 0, 9, 0, page.data(), 256), E_PG_SUCCESS);
  EXPECT_TRUE(Shipments().empty());
  EXPECT_EQ(io_->Flash.FlashStagedPages, 1);
  EXPECT_EQ(Medium(9 * 4096, 1)[0], 0xFF);
  EXPECT_EQ(Violations(), 0u);
}

TEST_F(FlashOps, WritersInEveryStyleLeaveTheMediumEqualToTheData) {
  struct Case {
    Style style;
    bool block;
    std::uint32_t length;
  } cases[] = {{Style::kHw, false, 300},     {Style::kHw, false, 4096},    {Style::kHw, true, 65536},
               {Style::kSw, false, 300},     {Style::kSw, false, 4096},    {Style::kSw, true, 65536},
               {Style::kBitBang, false, 300}, {Style::kBitBang, false, 4096}, {Style::kHw, true, 70000 - 65536}};
  for (const Case& c : cases) {
    StartFlash("w25q80bv", 0x3005, c.style);
    ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
    SetMedium(1 * 65536 + 3 * 4096, Bytes(64, 0x00));  // not blank: the erase-first must clear it
    SetMedium(2 * 65536 + 9, Bytes(8, 0x00));
    const Bytes data = Pattern(c.length, c.length + static_cast<int>(c.style));
    const PG_Status s = c.block ? otp::FlashWriteBlock(io_.get(), A(), 1, 2, data.data(), c.length)
                                : otp::FlashWriteSector(io_.get(), A(), 1, 1, 3, data.data(), c.length);
    EXPECT_EQ(s, E_PG_SUCCESS) << StyleName(c.style) << " " << c.length;
    const std::uint32_t at = c.block ? 2 * 65536 : 65536 + 3 * 4096;
    const std::uint32_t span = c.block ? 65536 : 4096;
    Bytes expect = data;
    expect.resize(span, 0xFF);
    EXPECT_EQ(Medium(at, span), expect) << StyleName(c.style) << " " << c.length;
    // What was read back through the flash code equals it too.
    Bytes back(span);
    EXPECT_EQ(c.block ? otp::FlashReadBlock(io_.get(), A(), 2, back.data(), span)
                      : otp::FlashReadSector(io_.get(), A(), 1, 3, back.data()),
              E_PG_SUCCESS);
    EXPECT_EQ(back, expect);
    EXPECT_TRUE(InterfaceOff());
    EXPECT_EQ(Violations(), 0u) << FlashLog();
    StopSim();
  }
}

TEST_F(FlashOps, SectorWriteOfNothingWritesNothing) {
  StartFlash("w25q80bv", 0x3005, Style::kHw, "", true);
  ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
  Mark();
  EXPECT_EQ(otp::FlashWriteSector(io_.get(), A(), 0, 0, 1, nullptr, 0), E_PG_SUCCESS);
  EXPECT_TRUE(Since().empty());
}

TEST_F(FlashOps, M25p40RefusesTheSectorEraseBeforeEnablingAnything) {
  StartFlash("m25p40", 0x3005, Style::kHw, "", true);
  ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
  SetMedium(0x10000, {0x12});
  Mark();
  EXPECT_EQ(otp::FlashEraseSector(io_.get(), A(), 16), E_PG_FLASH_ERASE_FAIL);
  EXPECT_TRUE(Since().empty());
  EXPECT_NE(Log().find("#0 Not support EraseSector(SE:20H)\n"), std::string::npos);
  const Bytes data = Pattern(4096, 3);
  EXPECT_EQ(otp::FlashWriteSector(io_.get(), A(), 1, 1, 0, data.data(), 4096), E_PG_FLASH_ERASE_FAIL);
  EXPECT_EQ(otp::FlashEraseBlock(io_.get(), A(), 1), E_PG_SUCCESS);
  EXPECT_EQ(Medium(0x10000, 1)[0], 0xFF);
  EXPECT_EQ(otp::FlashErase(io_.get(), A()), E_PG_SUCCESS);
  EXPECT_EQ(Violations(), 0u);
}

}  // namespace
}  // namespace otptest

namespace {

using Bytes = std::vector<std::uint8_t>;
using otptest::Style;

class FlashIdle : public otptest::FlashTool {};

// A run killed right after it sent a sector erase leaves the part busy. The
// next job's first erase, write or read waits for the part to be idle
// (bit-bang and waveform styles read its status) instead of sending a command
// into the running erase.
TEST_F(FlashIdle, FirstCommandOfAJobWaitsForAnIdlePart) {
  for (Style style : {Style::kBitBang, Style::kSw}) {
    for (int op = 0; op < 3; ++op) {
      SCOPED_TRACE(testing::Message() << otptest::StyleName(style) << " op " << op);
      StartFlash("w25q80bv", 0x3005, style, "flash_busy.sector = 6\n");
      ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
      // The killed run's erase, on the port, never waited out.
      otp::FlashConfigEnable(io_.get(), A(), 1);
      otp::FlashChipSelect(io_.get(), A(), nullptr, otp::kCsSelect, 0);
      otp::FlashSetCommand(io_.get(), A(), nullptr, 0x06, 0);
      otp::FlashChipSelect(io_.get(), A(), nullptr, otp::kCsDeselect, 0);
      otp::FlashChipSelect(io_.get(), A(), nullptr, otp::kCsSelect, 0);
      otp::FlashSetCommand(io_.get(), A(), nullptr, 0x20, 0);
      otp::FlashSetAddress(io_.get(), A(), nullptr, 0x1000, 0);
      otp::FlashChipSelect(io_.get(), A(), nullptr, otp::kCsDeselect, 0);
      otp::FlashConfigDisable(io_.get(), A(), 1);
      // A new job on the same part.
      io_->Flash.FlashIdleSeen = 0;
      const Bytes data(256, 0x3C);
      Bytes back(256);
      const PG_Status s = op == 0   ? otp::FlashEraseSector(io_.get(), A(), 5)
                          : op == 1 ? otp::FlashWriteSector(io_.get(), A(), 0, 0, 2, data.data(), 256)
                                    : otp::FlashReadPage(io_.get(), A(), 0, 2, 0, back.data(), 256);
      EXPECT_EQ(s, E_PG_SUCCESS);
      EXPECT_EQ(Violations(), 0u) << FlashLog();
      StopSim();
    }
  }
}

}  // namespace
