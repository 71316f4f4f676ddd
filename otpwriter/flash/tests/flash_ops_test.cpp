// Part identification, erases, reads and the writers against the simulated
// flash: every part of the driver's list identified, engine shipments by size,
// writers in the three styles leaving the medium equal to the data.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>

#include "otpwriter/flash/tests/flash_test_util.h"
#include "platform/system.h"
#include "simdrv/media/spi_flash.h"
#include "platform/testing/table_share.h"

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

// The maker lines by maker byte and the part lines by the driver's part name,
// as the operator reads them.
const std::map<std::uint8_t, std::string> kMakerLines = {
    {0x01, "SPANSION"}, {0x0B, "XTX"},        {0x1C, "EON"},  {0x1F, "ATMEL"}, {0x20, "Numonyx(Micron)"},
    {0x51, "GigaDevice"}, {0x68, "HUAHONG"},  {0x85, "PUYA"}, {0xA1, "SHANGHAI_FUDAN"}, {0xBF, "SST"},
    {0xC2, "MXIC"},     {0xC8, "GigaDevice"}, {0xE0, "BOYA"}, {0xEF, "Winbond"}, {0x7F, "ISSI"}};
const std::map<std::string, std::string> kPartLines = {
    {"s25fl204k", "S25FL204K"},    {"s25fl208k", "S25FL208K"},     {"s25fl216k", "S25FL216K"},
    {"xt25f08b", "XT25F08B"},      {"xt25f16b", "XT25F16B"},       {"en25qh16", "EN25QH16/EN25QH16B"},
    {"at26df081a", "AT26DF081A"},  {"m25p40", "M25P40"},           {"m25px80", "M25PX80"},
    {"m25px16", "M25PX16"},        {"md25d80", "MD25D80"},         {"md25d16", "MD25D16"},
    {"bh25d80a", "BH25D80A"},      {"bh25d16a", "BH25D16A"},       {"p25q80h", "P25Q80H"},
    {"p25q16h", "P25Q16H"},        {"fmf2504", "FMF2504"},         {"fm25q08a", "FM25Q08A"},
    {"sst25vf080b", "SST25VF080B"}, {"mx25l4006e", "MX25L4006E"},  {"mx25l8006e", "MX25L8006E"},
    {"mx25l1606e", "MX25L1606E"},  {"mx25l3205d", "MX25L3205D"},   {"mx25l6405d", "MX25L6405D"},
    {"mx25l12833f", "MX25L12833F"}, {"mx25v8035f", "MX25V8035F"},  {"mx25v1635f", "MX25V1635F"},
    {"mx25l3236d", "MX25L3236D"},  {"gd25q80b", "GD25Q80B"},       {"gd25q16b", "GD25Q16B"},
    {"gd25q32b", "GD25Q32B"},      {"by25q16a", "BY25Q16A"},       {"w25x40cv", "W25X40CV"},
    {"w25x80a", "W25X80A"},        {"w25x16", "W25X16"},           {"w25q40bv", "W25Q40BV"},
    {"w25q80bv", "W25Q80BV"},      {"w25q16cv", "W25Q16CV/W25Q16JV"}, {"w25q32bv", "W25Q32BV"},
    {"pm25lq032c", "Pm25LQ032C"}};

TEST_F(FlashOps, EveryPartOfTheDriversListIsIdentified) {
  // The driver's list and the tool's table are written apart; each part of
  // the one must be found in the other with its size, its maker line, its
  // part line and its two ID values (ISSI: memory type and maker, then the
  // capacity; other makers: the maker, then memory type and capacity).
  StartFlash("none");
  ASSERT_EQ(simdrv::FlashPartList().size(), otp::FlashPartTable().size());
  ASSERT_EQ(kPartLines.size(), simdrv::FlashPartList().size());
  for (const simdrv::FlashPartSpec& p : simdrv::FlashPartList()) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(Ctl(std::string("set 0 flash ") + p.name), "ok");
    otp::ResetIoRequest(io_.get());
    io_->CurChipType = 0x3005;
    otp::InitHwParaByChip(io_.get());
    console_.Clear();
    EXPECT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
    const bool issi = p.id[0] == 0x7F;
    const unsigned maker = issi ? (p.id[1] << 8 | p.id[0]) : p.id[0];
    const unsigned device = issi ? p.id[2] : (p.id[1] << 8 | p.id[2]);
    ASSERT_EQ(kMakerLines.count(p.id[0]), 1u);
    ASSERT_EQ(kPartLines.count(p.name), 1u);
    char ids[96];
    std::snprintf(ids, sizeof ids, "#0  Flash Manufacturer ID : 0x%X\n#0  Flash Device ID : 0x%X\n", maker, device);
    const std::string expected = "#0  Flash Manufacturer : \n#0 " + kMakerLines.at(p.id[0]) + "\n#0  Flash ID : " +
                                 kPartLines.at(p.name) + "\n" + ids;
    EXPECT_EQ(console_.Text(), expected);
    EXPECT_EQ(io_->Flash.FlashMakerId, maker);
    EXPECT_EQ(io_->Flash.FlashDeviceId, device);
    EXPECT_EQ(io_->Flash.FlashSectorCount, p.sizeKb / 4);
    EXPECT_EQ(io_->Flash.FlashBlockCount, p.sizeKb / 64);
    EXPECT_EQ(io_->Flash.FlashLastSector, p.sizeKb / 4 - 1);
    EXPECT_EQ(io_->Flash.FlashSectorEraseOk, p.sectorErase ? 1u : 0u);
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
  for (const Case& c : plat::testing::TableShare(cases)) {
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

// What the flash operations cost in register requests, per style, with the
// busy flags at their default (busy for one read) and the part's status busy
// for two reads after an erase. A read-engine run is ten: 0xDF00, 0xDF01,
// 0xDF02 read and written, 0xDF04, 0xDF06 read and written, two polls of
// 0xDF06 and the one read of the data window. The light enable is six
// (0xE84C, 0xE81C, 0xE822, each read and written), the light disable four;
// the full enable ten, the full disable eight. A bit-bang byte out is 16 port
// writes, a byte in 8 x (two port writes and a read); a status read 42
// (select, 0x05, one byte in, deselect). An engine shipment is four (both
// length registers read, buffer and length written), its completion wait
// four (both registers read twice); a window shipment is five (both flags
// read, the two windows written at once, both flags written) and the wait for
// both windows four.
TEST_F(FlashOps, RequestsPerOperationAndStyle) {
  struct Case {
    Style style;
    const char* op;
    std::size_t expected;
  } cases[] = {
      {Style::kHw, "read sector", 6 + 8 * 10 + 4},
      {Style::kSw, "read sector", 6 + 64 * 10 + 4},
      {Style::kBitBang, "read page", 6 + 1 + 4 * 16 + 256 * 24 + 1 + 4},
      // The part's busy times are times on the driver's clock (the defaults:
      // a page 1, a sector 2 requests' worth, an engine packet or a window 1
      // more): a wait takes as many polls as fit in them. The engine erase:
      // three polls of both length registers.
      {Style::kHw, "erase sector", 10 + 4 + 3 * 2 + 8},
      // The two windows' flags are idle at the first poll (the second window's
      // start took the first one's time); the erase is over at the first
      // status read.
      {Style::kSw, "erase sector", 10 + 5 + 2 + 42 + 8},
      {Style::kBitBang, "erase sector", 10 + (1 + 16 + 1 + 1 + 4 * 16 + 1) + 42 + 8},
      // The erase, then 15 pages in one shipment (one poll) and the last
      // alone, then eight polls until the 15 programs, the engine's own time
      // and the last page's packet, which runs after them, are over.
      {Style::kHw, "write sector", 28 + 10 + 2 + 2 + 2 + 2 + 8 * 2 + 8},
      // The erase, then 16 page frames of 2,092 bytes in 64-byte pieces.
      {Style::kSw, "write sector", 3431},
      // The erase, then one page on the port.
      {Style::kBitBang, "write page", 4386},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(StyleName(c.style)) + " " + c.op);
    StartFlash("w25q80bv", 0x3005, c.style, "", true);
    ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
    const Bytes data = Pattern(4096, 7);
    SetMedium(3 * 4096, data);
    Bytes got(4096);
    const std::string op = c.op;
    // The job's one idle check before its first command is counted by
    // FlashIdle; here each operation's own requests.
    io_->Flash.FlashIdleSeen = 1;
    Mark();
    if (op == "read sector") {
      EXPECT_EQ(otp::FlashReadSector(io_.get(), A(), 0, 3, got.data()), E_PG_SUCCESS);
      EXPECT_EQ(got, data);
    } else if (op == "read page") {
      got.resize(256);
      EXPECT_EQ(otp::FlashReadPage(io_.get(), A(), 0, 3, 0, got.data(), 256), E_PG_SUCCESS);
      EXPECT_EQ(got, Bytes(data.begin(), data.begin() + 256));
    } else if (op == "erase sector") {
      EXPECT_EQ(otp::FlashEraseSector(io_.get(), A(), 3), E_PG_SUCCESS);
      EXPECT_EQ(Medium(3 * 4096, 16), Bytes(16, 0xFF));
    } else if (op == "write sector") {
      EXPECT_EQ(otp::FlashWriteSector(io_.get(), A(), 1, 0, 5, data.data(), 4096), E_PG_SUCCESS);
      EXPECT_EQ(Medium(5 * 4096, 4096), data);
    } else {
      EXPECT_EQ(otp::FlashWriteSector(io_.get(), A(), 1, 0, 5, data.data(), 256), E_PG_SUCCESS);
      EXPECT_EQ(Medium(5 * 4096, 256), Bytes(data.begin(), data.begin() + 256));
    }
    EXPECT_EQ(Since().size(), c.expected);
    EXPECT_EQ(Violations(), 0u) << FlashLog();
    StopSim();
  }
}

}  // namespace
}  // namespace otptest

namespace {

using Bytes = std::vector<std::uint8_t>;
using otptest::Style;

// One fault a run at every request of an operation's `requests`: every
// request fails once; the answers of every other one (the register requests:
// each follows a query of the driver's) are lost, of every fourth short.
// Every eighth in the sanitizer builds (platform/testing/table_share.h).
std::vector<std::string> OneFaultAtEveryRequest(std::size_t requests) {
  std::vector<std::string> setups;
  std::size_t row = 0;
  for (std::size_t k = 0; k < requests; ++k) {
    for (const char* fault : {"fail-at", "lose-at", "short-at"}) {
      if ((fault[0] == 'l' && k % 2 == 0) || (fault[0] == 's' && k % 4 != 1)) continue;
      if (!plat::testing::TableShareKeeps(row++)) continue;
      setups.push_back(std::string(fault) + " 0 " + std::to_string(k) + (fault[0] == 's' ? " 0" : " 31"));
    }
  }
  return setups;
}

class FlashIdle : public otptest::FlashTool {
 protected:
  std::string Text() { return console_.Text(); }
  // A write of the port: byte 1 of PLA 0xE81C.
  static bool PortWrite(const otptest::BlockRequest& r) {
    return r.write && r.address == 0xE81C && r.mask == 0x02 && r.data.size() >= 2;
  }
  // One page of a job on the identified part, on the port or in windows, not
  // flushed: its requests from Mark().
  PG_Status PortPage(std::uint32_t page, const Bytes& data) {
    io_->Flash.FlashIdleSeen = 1;
    io_->Flash.FlashCfgEnablePending = 1;
    io_->Flash.FlashPageFlush = 0;
    io_->Flash.FlashBufSelect = 1;
    io_->Flash.FlashPartHung = 0;
    console_.Clear();
    Mark();
    return otp::FlashWritePage(io_.get(), A(), 0, 1, page, data.data(), static_cast<std::uint32_t>(data.size()));
  }
  // The request that ends a page's or an erase's command among its requests:
  // the port's deselect after the write enable's, or the second-last flag
  // write (the frame's last window, with the deselect).
  static std::size_t CommandEnd(const std::vector<otptest::BlockRequest>& requests, Style style) {
    if (style == Style::kBitBang) {
      std::size_t deselects = 0;
      for (std::size_t i = 0; i < requests.size(); ++i)
        if (PortWrite(requests[i]) && requests[i].data[1] == 0xC0 && ++deselects == 2) return i;
    } else {
      std::vector<std::size_t> flags;
      for (std::size_t i = 0; i < requests.size(); ++i)
        if (requests[i].write && (requests[i].address == 0xD380 || requests[i].address == 0xD384)) flags.push_back(i);
      if (flags.size() >= 2) return flags[flags.size() - 2];
    }
    ADD_FAILURE() << "no command's end";
    return 0;
  }
  // A new job on the same adapter reads the part's ID: `info` its result. A
  // failure is the busy text after `boundMs`, with nothing written to the
  // adapter (only the registers of the wait were read).
  void ExpectNextJobsIdRead(PG_Status info, std::uint64_t boundMs) {
    io_->Flash = otp::FlashJobState{};
    const std::uint64_t t0 = plat::GetTickCount64();
    Mark();
    EXPECT_EQ(otp::GetFlashInfo(io_.get(), A()), info) << Text();
    if (info == E_PG_SUCCESS) {
      EXPECT_EQ(io_->Flash.FlashDeviceId, 0x4014u) << Text();
      return;
    }
    EXPECT_NE(Text().find("#0 Flash status busy bit not cleared!!!\n"), std::string::npos) << Text();
    EXPECT_EQ(Text().find("Unknown Manufacturer"), std::string::npos) << Text();
    EXPECT_EQ(io_->Flash.FlashPartHung, 1u);
    EXPECT_GE(plat::GetTickCount64() - t0, boundMs);
    for (const otptest::BlockRequest& r : Since()) EXPECT_FALSE(r.write) << r.address;
  }
};

// A run killed right after it sent a sector erase leaves the part busy. The
// next job's first erase, write or read waits for the part to be idle
// (bit-bang and waveform styles read its status) instead of sending a command
// into the running erase.
TEST_F(FlashIdle, FirstCommandOfAJobWaitsForAnIdlePart) {
  for (Style style : {Style::kBitBang, Style::kSw}) {
    for (int op = 0; op < 3; ++op) {
      SCOPED_TRACE(testing::Message() << otptest::StyleName(style) << " op " << op);
      // Long enough to outlast the killed run's last requests and the new
      // job's first ones: a time on the driver's clock, which its requests move.
      StartFlash("w25q80bv", 0x3005, style, "flash_busy.sector = 20ms\n");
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
      ASSERT_EQ(Get("flash_wip"), "1");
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


// A run killed right after it shipped an erase packet leaves the engine
// playing it. The next job's first use of the port (the ID read) waits for the
// engine, bounded as a chip erase, instead of driving the pins under the
// packet; an engine that stays busy ends the ID read with the busy text and
// nothing sent to the part.
TEST_F(FlashIdle, FirstUseOfThePortWaitsForAPlayingPacket) {
  struct Case {
    const char* busy;
    PG_Status info;
  } cases[] = {{"20ms", E_PG_SUCCESS}, {"never", E_PG_FLASH_READ_FAIL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.busy);
    StartFlash("w25q80bv", 0x3005, Style::kHw, std::string("flash_busy.sector = ") + c.busy + "\n", true);
    ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
    // The killed run's packet: write enable, sector erase at 0x1000.
    otp::FlashConfigEnable(io_.get(), A(), 1);
    const std::uint8_t packet[12] = {1, otp::ReverseBits(0x06), 4, otp::ReverseBits(0x20), 0, otp::ReverseBits(0x10), 0,
                                     0, 0, 0, 0, 0};
    ASSERT_EQ(otp::FlashWriteRegisterHW(io_.get(), A(), packet, sizeof packet), E_PG_SUCCESS);
    // A new job on the same adapter; a failure read only the engine's length
    // registers, for the bound's time.
    ExpectNextJobsIdRead(c.info, otp::kFlashChipEraseMinMs);
    if (c.info == E_PG_SUCCESS) {
      Bytes back(256);
      EXPECT_EQ(otp::FlashReadPage(io_.get(), A(), 0, 2, 0, back.data(), 256), E_PG_SUCCESS);
    }
    EXPECT_EQ(Violations(), 0u) << FlashLog();
    StopSim();
  }
}

// A run killed right after it started a waveform window leaves the window
// playing. The next job's first use of the port (the ID read), in every
// style, waits for both window flags to show idle (on gen-3 chips the flags
// show the windows only while the interface is on with the windows selected,
// as the killed run left it; before, always) instead of driving the pins
// under the window; a window that never ends fails the ID read with the busy
// text, nothing written at all.
TEST_F(FlashIdle, FirstUseOfThePortWaitsForAPlayingWindow) {
  struct Case {
    std::uint32_t chip;
    const char* busy;
    PG_Status info;
  } cases[] = {{0x3005, "20ms", E_PG_SUCCESS}, {0x3005, "never", E_PG_FLASH_READ_FAIL},
               {0x4101, "20ms", E_PG_SUCCESS}, {0x2001, "20ms", E_PG_SUCCESS}};
  for (const Case& c : cases) {
    for (Style style : {Style::kBitBang, Style::kSw, Style::kHw}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.chip << std::dec << " " << c.busy << " "
                                      << otptest::StyleName(style));
      StartFlash("w25q80bv", c.chip, style, std::string("flash_sw_busy = ") + c.busy + "\n", true);
      // The killed run's window: the interface on with the windows selected, a
      // window of deselect bytes started, never waited out.
      const auto set = [&](std::uint16_t reg, std::uint16_t width, std::uint32_t bits, std::uint32_t clear = 0) {
        std::uint32_t v = 0;
        ASSERT_EQ(otp::DirectReadValue(io_.get(), A(), otp::kAccessPla, reg, width, &v), 1);
        ASSERT_EQ(otp::DirectWriteValue(io_.get(), A(), otp::kAccessPla, reg, width, (v | bits) & ~clear), 1);
      };
      if (io_->Caps.HwSuppE84CBit4) set(0xE84C, 1, 0x10);
      set(0xE81C, 1, 0xC0);
      set(0xE83C, 4, 0x10000, 0x20000);
      set(0xE822, 1, 0x08);
      set(0xE81C, 4, 0x8000);
      for (std::uint16_t at = 0; at < 64; at += 4) set(static_cast<std::uint16_t>(0xD300 + at), 4, 0x88888888);
      ASSERT_EQ(otp::DirectWriteValue(io_.get(), A(), otp::kAccessPla, 0xD380, 4, 0), 1);
      // A new job on the same adapter; a failure read only the enables and
      // the flags, for the bound's time.
      ExpectNextJobsIdRead(c.info, otp::kFlashTransferWaitMs);
      EXPECT_EQ(Violations(), 0u) << FlashLog();
      StopSim();
    }
  }
}

// One failed, short or lost answer at any request of a sector erase on the
// bit-bang port (write enable, opcode, address, status reads): the failed
// write of the port is written again (the same level twice is one edge), so
// no bit reaches the part out of place: it takes no command outside its set
// and erases no other sector. The erase goes through (the one erase that took
// effect is of sector 5) or ends with 42, never with a protocol fault.
TEST_F(FlashIdle, FaultAtAnyRequestOfABitBangEraseSendsNoTornCommand) {
  StartFlash("w25q80bv", 0x3005, Style::kBitBang);
  ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
  const otp::FlashJobState identified = io_->Flash;
  const Bytes zeros(4096, 0x00);
  const std::size_t before = DriverRequests();
  ASSERT_EQ(otp::FlashEraseSector(io_.get(), A(), 5), E_PG_SUCCESS);
  const std::size_t requests = DriverRequests() - before;
  ASSERT_GT(requests, 100u);
  // "SECTOR BLOCK CHIP PAGES": the erases that took effect.
  const auto sectorErases = [&] { return std::stoul(Get("flash_ops")); };
  std::size_t met = 0;
  for (const std::string& setup : OneFaultAtEveryRequest(requests)) {
    SCOPED_TRACE(setup);
    SetMedium(0x5000, zeros);
    io_->Flash = identified;  // the next erase waits for the part to be idle first
    const std::uint64_t retries = A()->AccessRetryCount;
    const std::uint64_t faults = Violations();
    const unsigned long erases = sectorErases();
    ASSERT_EQ(Ctl(setup), "ok");
    const PG_Status s = otp::FlashEraseSector(io_.get(), A(), 5);
    ASSERT_EQ(Ctl("clear 0"), "ok");
    if (A()->AccessRetryCount != retries) ++met;
    EXPECT_TRUE(s == E_PG_SUCCESS || s == E_PG_FLASH_ERASE_FAIL) << s;
    const unsigned long erased = sectorErases() - erases;
    EXPECT_EQ(erased, s == E_PG_SUCCESS ? 1u : erased) << "erases that took effect";
    EXPECT_LE(erased, 1u);
    EXPECT_EQ(Medium(0x5000, 1)[0], erased ? 0xFF : 0x00) << "the sector erased";
    EXPECT_EQ(io_->HwLost, 0u);
    EXPECT_EQ(Violations(), faults) << FlashLog();
  }
  EXPECT_GT(met, 0u);
}

// One failed, short or lost answer at any request of a page's window frame
// (a sector write of a 64-byte page: its erase, the frame's windows, the
// status reads): whether the window of a failed piece played is not known, so
// the frame is ended with its windows played out and a window of deselects;
// every window holds whole SPI bytes, so CS# never rises inside a byte and
// the part takes no torn command. The writer's erase and retry, or its code,
// end the write; no protocol fault either way.
TEST_F(FlashIdle, FaultDuringAPageFrameEndsItBetweenTwoBytes) {
  StartFlash("w25q80bv", 0x3005, Style::kSw);
  ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
  const otp::FlashJobState identified = io_->Flash;
  const Bytes data = Pattern(64, 9);
  const std::size_t before = DriverRequests();
  ASSERT_EQ(otp::FlashWriteSector(io_.get(), A(), 0, 0, 5, data.data(), 64), E_PG_SUCCESS);
  const std::size_t requests = DriverRequests() - before;
  ASSERT_GT(requests, 100u);
  std::size_t runs = 0, met = 0, failedWrites = 0;
  for (const std::string& setup : OneFaultAtEveryRequest(requests)) {
    SCOPED_TRACE(setup);
    ++runs;
    io_->Flash = identified;
    const std::uint64_t retries = A()->AccessRetryCount;
    ASSERT_EQ(Ctl(setup), "ok");
    const PG_Status s = otp::FlashWriteSector(io_.get(), A(), 0, 0, 5, data.data(), 64);
    ASSERT_EQ(Ctl("clear 0"), "ok");
    if (A()->AccessRetryCount != retries) ++met;
    EXPECT_TRUE(s == E_PG_SUCCESS || s == E_PG_FLASH_PROGRAM_FAILED || s == E_PG_FLASH_ERASE_FAIL) << s;
    if (s == E_PG_SUCCESS) {
      EXPECT_EQ(Medium(5 * 4096, 64), data);
    } else {
      ++failedWrites;
    }
    EXPECT_EQ(io_->HwLost, 0u);
    ASSERT_EQ(Violations(), 0u) << FlashLog();
  }
  EXPECT_GT(met, 0u);
  EXPECT_LT(failedWrites, runs) << "the writer's retry rescued no run";
}

// The flash waits against the parts' data-sheet times (W25Q40-class figures),
// on the one clock that the tool's sleeps and the part's busy time share: each
// operation in each transfer style passes at its typical and its maximum time,
// and a part busy just past the tool's bound fails with the operation's code
// and the busy text. "Just past": the bound plus 10 ms, more than one status
// read on the port takes (42 requests of 125 us).
TEST_F(FlashIdle, BoundsOfEveryOperationInEveryStyle) {
  enum Op { kPage, kSector, kBlock, kChip };
  struct Row {
    Op op;
    const char* name;
    const char* key;
    std::uint64_t typicalUs, maximumUs;
    PG_Status code;
  } rows[] = {
      {kPage, "page program", "flash_busy.page", 700, 3000, E_PG_FLASH_PROGRAM_FAILED},
      {kSector, "sector erase", "flash_busy.sector", 45000, 400000, E_PG_FLASH_ERASE_FAIL},
      {kBlock, "block erase", "flash_busy.block", 150000, 1000000, E_PG_FLASH_ERASE_FAIL},
      {kChip, "chip erase", "flash_busy.chip", 2000000, 6000000, E_PG_FLASH_ERASE_FAIL},
  };
  std::size_t row = 0;
  for (const Row& r : rows) {
    for (Style style : {Style::kBitBang, Style::kSw, Style::kHw}) {
      // The engine waits out each page it programs, and a sector's pages go
      // out as a packet of 15 and the flushed sixteenth behind it, which the
      // one completion wait after the flushed page covers: the engine's page
      // bound is that wait's, per 16 pages (a whole sector here).
      std::uint64_t boundMs = r.op == kPage ? (style == Style::kHw ? otp::kFlashTransferWaitMs : otp::kFlashPageWaitMs)
                              : r.op == kSector ? otp::kFlashSectorWaitMs
                              : r.op == kBlock  ? otp::kFlashBlockWaitMs
                                                : otp::kFlashChipEraseMinMs;
      const std::uint64_t pastUs = (boundMs + 10) * 1000;
      for (std::uint64_t us : {r.typicalUs, r.maximumUs, pastUs}) {
        if (!plat::testing::TableShareKeeps(row++)) continue;
        SCOPED_TRACE(testing::Message() << r.name << " " << otptest::StyleName(style) << " " << us << " us");
        StartFlash("w25q40bv", 0x3005, style, std::string(r.key) + " = " + std::to_string(us) + "us\n");
        ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
        const Bytes data = Pattern(r.op == kPage && style == Style::kHw ? 16 * 256 : 256, 7);
        const std::uint64_t t0 = plat::GetTickCount64();
        const PG_Status s = r.op == kPage     ? otp::FlashWriteSector(io_.get(), A(), 0, 0, 2, data.data(),
                                                                       static_cast<std::uint32_t>(data.size()))
                            : r.op == kSector ? otp::FlashEraseSector(io_.get(), A(), 5)
                            : r.op == kBlock  ? otp::FlashEraseBlock(io_.get(), A(), 1)
                                              : otp::FlashErase(io_.get(), A());
        const std::uint64_t spent = plat::GetTickCount64() - t0;
        const bool passes = us != pastUs;
        EXPECT_EQ(s, passes ? E_PG_SUCCESS : r.code) << Text();
        const bool busyText = Text().find("#0 Flash status busy bit not cleared!!!\n") != std::string::npos;
        EXPECT_EQ(busyText, !passes) << Text();
        EXPECT_EQ(Text().find("Flash verify Failed"), std::string::npos) << Text();
        if (passes) {
          EXPECT_EQ(io_->Flash.FlashPartHung, 0u);
          if (r.op == kPage) {
            EXPECT_EQ(Medium(2 * 4096, data.size()), data);
          }
        } else {
          // The bound ended the wait, not a count of reads (a page on the
          // bit-bang port takes half a second to send).
          EXPECT_GE(spent, boundMs);
          EXPECT_LT(spent, boundMs + 1000);
          EXPECT_EQ(io_->Flash.FlashPartHung, 1u);
        }
        EXPECT_EQ(Violations(), 0u) << FlashLog();
        StopSim();
      }
    }
  }
}

// In the window style the part's program or erase begins as the frame's last
// window plays, and the status is read on the port only once the windows'
// flags show idle: with the flags busy for 10 ms after a window starts, the
// status wait begins some 12 ms after the command. The bound runs from the
// command all the same, so a page or an erase 10 ms past its bound fails (it
// passed when the bound ran from the wait's first read), and a page of the
// parts' maximum time passes.
TEST_F(FlashIdle, WindowStyleBoundsRunFromTheCommand) {
  struct Row {
    const char* name;
    const char* key;
    std::uint64_t us;
    bool passes;
  } rows[] = {
      {"page program at the parts' maximum", "flash_busy.page", 3000, true},
      {"page program past the bound", "flash_busy.page", (otp::kFlashPageWaitMs + 10) * 1000, false},
      {"sector erase past the bound", "flash_busy.sector", (otp::kFlashSectorWaitMs + 10) * 1000, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    StartFlash("w25q40bv", 0x3005, Style::kSw,
               "flash_sw_busy = 10ms\n" + std::string(r.key) + " = " + std::to_string(r.us) + "us\n");
    ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
    const bool page = r.key == std::string("flash_busy.page");
    const Bytes data = Pattern(256, 3);
    const PG_Status s = page ? otp::FlashWriteSector(io_.get(), A(), 0, 0, 2, data.data(), 256)
                             : otp::FlashEraseSector(io_.get(), A(), 5);
    EXPECT_EQ(s, r.passes ? E_PG_SUCCESS : page ? E_PG_FLASH_PROGRAM_FAILED : E_PG_FLASH_ERASE_FAIL) << Text();
    EXPECT_EQ(Text().find("#0 Flash status busy bit not cleared!!!\n") == std::string::npos, r.passes) << Text();
    EXPECT_EQ(io_->Flash.FlashPartHung, r.passes ? 0u : 1u);
    if (r.passes) {
      EXPECT_EQ(Medium(2 * 4096, data.size()), data);
    }
    EXPECT_EQ(Violations(), 0u) << FlashLog();
    StopSim();
  }
}

// A status read of the page wait that began before the bound and came back
// after it (the driver holds one of its requests for 30 ms) decides nothing:
// the part, done within 3 ms, is read once more and the page passes. A hold
// at each of 42 requests in turn from where the wait's reads begin, in the two
// styles that wait on the port; a bus of 10 us a request, so that the first
// reads still find the part busy.
TEST_F(FlashIdle, ReadHeldPastThePageBoundDecidesNothing) {
  for (Style style : {Style::kBitBang, Style::kSw}) {
    SCOPED_TRACE(otptest::StyleName(style));
    StartFlash("w25q40bv", 0x3005, style, "flash_busy.page = 0\n[driver]\nrequest_us = 10\n");
    ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
    const Bytes data = Pattern(16, 5);
    std::uint32_t page = 0;
    // With the part done at once the wait is one status read: the last 42
    // requests of the page.
    const std::size_t before = DriverRequests();
    io_->Flash.FlashIdleSeen = 1;
    ASSERT_EQ(otp::FlashWritePage(io_.get(), A(), 0, 1, page++, data.data(), 16), E_PG_SUCCESS);
    const std::size_t firstRead = DriverRequests() - before - 42;
    ASSERT_EQ(Ctl("set 0 flash_busy.page 3ms"), "ok");
    for (std::size_t k = firstRead; k < firstRead + 42; ++k) {
      SCOPED_TRACE(testing::Message() << "held request " << k - firstRead << " of the first status read");
      io_->Flash.FlashIdleSeen = 1;
      io_->Flash.FlashPartHung = 0;
      console_.Clear();
      ASSERT_EQ(Ctl("hang-at 0 " + std::to_string(k) + " 30000"), "ok");
      const std::uint64_t t0 = plat::GetTickCount64();
      EXPECT_EQ(otp::FlashWritePage(io_.get(), A(), 0, 1, page, data.data(), 16), E_PG_SUCCESS) << Text();
      EXPECT_GE(plat::GetTickCount64() - t0, 30u);
      EXPECT_EQ(io_->Flash.FlashPartHung, 0u);
      EXPECT_EQ(Text().find("busy bit not cleared"), std::string::npos) << Text();
      EXPECT_EQ(Medium(4096 + 256 * page, 16), data);
      ++page;
    }
    EXPECT_EQ(Violations(), 0u) << FlashLog();
    StopSim();
  }
}

// The page bound in the two styles that wait on the port runs from when the
// part can have started (once the request that ends the command is
// answered: the deselect on the port, the frame's last window) to the
// request of the deciding status read that has the part take its status. A
// page of 0.9 times the bound passes, even when the request that ends its
// command reaches the part 10 ms late (its way is not the part's time); one
// of 1.25 times fails, on a bus of 125 us a request and on one of 250 us,
// where a status read (42 requests) takes 10.5 ms: the read that decides
// samples the part as the bound is reached, not a read's time later.
TEST_F(FlashIdle, PageBoundFromTheCommandsAnswerToTheSample) {
  struct Row {
    std::uint32_t requestUs;
    int percent;  // the page's time in percent of the bound
    std::uint32_t lateUs;  // the command's last request reaches the part this late
    bool passes;
  } rows[] = {
      {125, 90, 0, true},  {125, 90, 10000, true}, {125, 125, 0, false},
      {250, 90, 0, true},  {250, 90, 10000, true}, {250, 125, 0, false},
  };
  const std::uint64_t boundUs = otp::kFlashPageWaitMs * 1000;
  for (Style style : {Style::kBitBang, Style::kSw}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << otptest::StyleName(style) << " bus " << r.requestUs << " us, page " << r.percent
                                      << "% of the bound, command's end " << r.lateUs << " us late");
      StartFlash("w25q40bv", 0x3005, style,
                 "flash_busy.page = 0\n[driver]\nrequest_us = " + std::to_string(r.requestUs) + "\n", true);
      ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
      const Bytes data = Pattern(16, 11);
      // A page with the part done at once: the request that ends its command
      // is the one before the status read (the port's deselect), or the
      // second-last flag write (the frame's last window, with the deselect).
      const std::size_t before = DriverRequests();
      ASSERT_EQ(PortPage(0, data), E_PG_SUCCESS);
      const std::vector<otptest::BlockRequest> calm = Since();
      // Each register request follows a query of the driver's.
      ASSERT_EQ(2 * calm.size(), DriverRequests() - before);
      const std::size_t end = CommandEnd(calm, style);
      if (style == Style::kBitBang) {
        ASSERT_EQ(end, calm.size() - 43) << "the deselect before the status read";
      }
      ASSERT_EQ(Ctl("set 0 flash_busy.page " + std::to_string(boundUs * r.percent / 100) + "us"), "ok");
      if (r.lateUs) {
        ASSERT_EQ(Ctl("late-at 0 " + std::to_string(2 * end + 1) + " " + std::to_string(r.lateUs)), "ok");
      }
      const PG_Status s = PortPage(1, data);
      EXPECT_EQ(2 * Since().size(), DriverRequests() - before - 2 * calm.size());
      EXPECT_EQ(s, r.passes ? E_PG_SUCCESS : E_PG_FLASH_PROGRAM_FAILED) << Text();
      EXPECT_EQ(Text().find("#0 Flash status busy bit not cleared!!!\n") == std::string::npos, r.passes) << Text();
      EXPECT_EQ(io_->Flash.FlashPartHung, r.passes ? 0u : 1u);
      const bool sawBusy = (std::stoul(Get("flash_status_last"), nullptr, 16) & 0x01) != 0;
      EXPECT_EQ(sawBusy, !r.passes);
      if (r.passes) {
        EXPECT_EQ(Medium(4096 + 256, 16), data);
      }
      EXPECT_EQ(Violations(), 0u) << FlashLog();
      StopSim();
    }
  }
}

// The page bound decided on what is certain, with the host stalled after a
// clock reading (the driver holds the request after it on its way to the
// part): after the one before the request that ends the command, after the
// one that begins a status read, and after the one before the request at
// which a status read has the part take its status; each status read of the
// calm page in turn. A bus of 125 us a request (a status read is 42 of them,
// 5.25 ms, a quarter of the bound).
// - a page of 0.9 times the bound passes whatever the stall (2 ms or 30 ms);
// - one of 1.25 times fails wherever the stall is 2 ms: the stall of one
//   read does not move the read that samples the part as the bound is
//   reached, and a read that sampled it before the bound, however late it
//   came back, is followed by one more;
// - a page whose end was not seen certainly within the bound of its earliest
//   start passes, named in the log: with the command's end held 30 ms; a page
//   of half the bound, quiet, passes without it.
TEST_F(FlashIdle, PageBoundDecidesOnWhatIsCertain) {
  enum class At { kNone, kCommandEnd, kReadStart, kReadSample };
  struct Row {
    At at;
    std::uint32_t stallUs;
    int percent;  // the page's time in percent of the bound
    bool passes;
    int named;  // 1: named in the log as passed on the second bound, 0: not, -1: either
    bool lastButOne = false;  // only the status read before the calm page's last
  } rows[] = {
      {At::kNone, 0, 50, true, 0},          {At::kNone, 0, 125, false, 0},
      {At::kCommandEnd, 2000, 90, true, -1}, {At::kCommandEnd, 30000, 90, true, 1},
      {At::kCommandEnd, 2000, 125, false, 0}, {At::kReadStart, 2000, 90, true, -1},
      {At::kReadStart, 30000, 90, true, -1}, {At::kReadStart, 2000, 125, false, 0},
      {At::kReadSample, 2000, 90, true, -1}, {At::kReadSample, 30000, 90, true, -1},
      {At::kReadSample, 2000, 125, false, 0},
      // The read before the last samples the part 8 ms late, past the bound
      // but begun before it: it decides nothing, and the read after it finds
      // the part done, not certainly in time.
      {At::kReadSample, 8000, 125, true, 1, true},
  };
  constexpr std::size_t kStatusRead = 42;
  constexpr std::size_t kSampleAt = 17;  // the select and the opcode's 16 edges before it
  const char* const names[] = {"no stall", "command's end", "a status read's start", "a status read's sample"};
  const std::uint64_t boundUs = otp::kFlashPageWaitMs * 1000;
  for (Style style : {Style::kBitBang, Style::kSw}) {
    StartFlash("w25q40bv", 0x3005, style, "flash_busy.page = 0\n[driver]\nrequest_us = 125\n", true);
    ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
    const Bytes data = Pattern(16, 13);
    std::uint32_t page = 0;
    for (const Row& r : rows) {
      ASSERT_EQ(Ctl("set 0 flash_busy.page " + std::to_string(boundUs * r.percent / 100) + "us"), "ok");
      // The calm page of this time: where its command ends and where its
      // status reads begin (the port's select after the deselect, and in the
      // window style after the polls of the windows' flags).
      const bool calmPasses = r.percent < 100;
      ASSERT_EQ(PortPage(page, data), calmPasses ? E_PG_SUCCESS : E_PG_FLASH_PROGRAM_FAILED) << Text();
      ++page;
      // A part left busy is over before the next page.
      plat::Sleep(otp::kFlashPageWaitMs);
      const std::vector<otptest::BlockRequest> calm = Since();
      const std::size_t end = CommandEnd(calm, style);
      const auto port = [&](std::size_t i) { return PortWrite(calm[i]); };
      std::size_t first = end + 1;
      while (first < calm.size() && !port(first)) ++first;
      // The status reads, each from the port's select to its deselect (a
      // failed page switches the interface off after them).
      std::size_t reads = 0;
      while (first + (reads + 1) * kStatusRead <= calm.size() && port(first + reads * kStatusRead) &&
             calm[first + reads * kStatusRead].data[1] == 0x80 && port(first + (reads + 1) * kStatusRead - 1) &&
             calm[first + (reads + 1) * kStatusRead - 1].data[1] == 0xC0)
        ++reads;
      ASSERT_TRUE(first + reads * kStatusRead == calm.size() || !calmPasses) << "status reads to the page's end";
      ASSERT_GE(reads, 3u);
      std::vector<std::size_t> stalls;
      std::vector<std::size_t> readOf;  // the status read each stall is in
      if (r.at == At::kCommandEnd) stalls.push_back(end);
      for (std::size_t k = r.lastButOne ? reads - 2 : 0; k < reads && r.at != At::kNone && r.at != At::kCommandEnd;
           ++k) {
        stalls.push_back(first + k * kStatusRead + (r.at == At::kReadSample ? kSampleAt : 0));
        readOf.push_back(k);
        if (r.lastButOne) break;
      }
      if (r.at == At::kNone) stalls.push_back(0);
      for (std::size_t k = 0; k < stalls.size(); ++k) {
        SCOPED_TRACE(testing::Message() << otptest::StyleName(style) << ", page " << r.percent << "% of the bound, "
                                        << names[static_cast<int>(r.at)] << " held " << r.stallUs << " us"
                                        << (r.at == At::kReadStart || r.at == At::kReadSample
                                                ? ", status read " + std::to_string(readOf[k])
                                                : std::string()));
        if (r.at != At::kNone) {
          ASSERT_EQ(Ctl("late-at 0 " + std::to_string(2 * stalls[k] + 1) + " " + std::to_string(r.stallUs)), "ok");
        }
        const PG_Status s = PortPage(page, data);
        const std::vector<otptest::BlockRequest> held = Since();
        EXPECT_EQ(s, r.passes ? E_PG_SUCCESS : E_PG_FLASH_PROGRAM_FAILED) << Text();
        EXPECT_EQ(Text().find("#0 Flash status busy bit not cleared!!!\n") == std::string::npos, r.passes) << Text();
        EXPECT_EQ(io_->Flash.FlashPartHung, r.passes ? 0u : 1u);
        char note[64];
        std::snprintf(note, sizeof note, "#0 Flash page 0x%06X passed only on the second bound\n", 4096 + 256 * page);
        if (r.named >= 0) {
          EXPECT_EQ(Text().find(note) != std::string::npos, r.named == 1) << Text();
        }
        if (r.lastButOne) {
          // The stalled read was followed by another.
          EXPECT_GE(held.size(), stalls[k] - kSampleAt + 2 * kStatusRead) << Text();
        }
        if (r.passes) {
          EXPECT_EQ(Medium(4096 + 256 * page, 16), data);
        }
        ++page;
        plat::Sleep(otp::kFlashPageWaitMs);
        ASSERT_LT(page, 256u);
      }
    }
    EXPECT_EQ(Violations(), 0u) << FlashLog();
    StopSim();
  }
}

// The sector erase's bound decided on what is certain in every style: in
// the window and bit-bang styles its command's end held 300 ms (the clock
// read before it stalled), in the engine's the request of the read that
// finds the engine idle answered 300 ms late (its bound runs from the wait's
// first read). An erase of 0.9 times the bound passes, named in the log as
// passed on the second bound; one of half the bound passes without it; one
// of 1.25 times fails, also with its command's end held 2 ms.
TEST_F(FlashIdle, EraseBoundDecidesOnWhatIsCertainInEveryStyle) {
  struct Row {
    int percent;
    std::uint32_t stallUs;
    bool passes;
    bool named;
  } rows[] = {{50, 0, true, false}, {90, 0, true, false}, {90, 1, true, true}, {125, 0, false, false}, {125, 2, false, false}};
  const std::uint64_t boundUs = otp::kFlashSectorWaitMs * 1000;
  for (Style style : {Style::kBitBang, Style::kSw, Style::kHw}) {
    StartFlash("w25q40bv", 0x3005, style, "[driver]\nrequest_us = 125\n", true);
    ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
    std::uint32_t sector = 1;
    for (const Row& r : rows) {
      const bool engine = style == Style::kHw;
      // 1: the stall of a 0.9 row (300 ms, longer than the bound's tenth), 2: 2 ms.
      const std::uint32_t stallUs = r.stallUs == 1 ? 300000 : r.stallUs == 2 ? 2000 : 0;
      if (engine && r.stallUs == 2) continue;  // the engine's bound has no command's end
      SCOPED_TRACE(testing::Message() << otptest::StyleName(style) << ", erase " << r.percent << "% of the bound, held "
                                      << stallUs << " us");
      ASSERT_EQ(Ctl("set 0 flash_busy.sector " + std::to_string(boundUs * r.percent / 100) + "us"), "ok");
      const auto erase = [&](std::uint32_t at) {
        io_->Flash.FlashIdleSeen = 1;
        io_->Flash.FlashPartHung = 0;
        console_.Clear();
        Mark();
        return otp::FlashEraseSector(io_.get(), A(), at);
      };
      // The calm erase of this time: where the stall goes.
      ASSERT_EQ(erase(sector++), r.percent < 100 ? E_PG_SUCCESS : E_PG_FLASH_ERASE_FAIL) << Text();
      plat::Sleep(otp::kFlashSectorWaitMs);
      const std::vector<otptest::BlockRequest> calm = Since();
      std::string fault;
      if (stallUs && !engine) {
        fault = "late-at 0 " + std::to_string(2 * CommandEnd(calm, style) + 1) + " " + std::to_string(stallUs);
      } else if (stallUs) {
        // The engine's last read before the interface's disable (four
        // registers read and written).
        ASSERT_GE(calm.size(), 9u);
        const otptest::BlockRequest& last = calm[calm.size() - 9];
        ASSERT_TRUE(!last.write && (last.address == 0xD384 || last.address == 0xD394)) << last.Shape();
        fault = "hang-at 0 " + std::to_string(2 * (calm.size() - 9) + 1) + " " + std::to_string(stallUs);
      }
      if (!fault.empty()) {
        ASSERT_EQ(Ctl(fault), "ok");
      }
      const std::uint32_t at = sector++;
      const PG_Status s = erase(at);
      EXPECT_EQ(s, r.passes ? E_PG_SUCCESS : E_PG_FLASH_ERASE_FAIL) << Text();
      EXPECT_EQ(Text().find("#0 Flash status busy bit not cleared!!!\n") == std::string::npos, r.passes) << Text();
      char note[64];
      std::snprintf(note, sizeof note, "#0 Flash erase 0x%06X passed only on the second bound\n", at * 4096);
      EXPECT_EQ(Text().find(note) != std::string::npos, r.named) << Text();
      plat::Sleep(otp::kFlashSectorWaitMs);
    }
    EXPECT_EQ(Violations(), 0u) << FlashLog();
    StopSim();
  }
}

// The page bound on the host's real clock, where the part's time is the
// host's (its driver clock never ahead of the host's after a request), at a
// driver latency of 0 and of 125 us, twice each:
// - a page of 0.5 and 0.9 times the bound passes however late the host's
//   reads come back: the bound runs from the command's answer, and the wait
//   decides on a read that sampled the part after the bound;
// - a page of 1.1 times the bound passes only when the read that decides saw
//   the part idle (a host slow enough for the part to end first): that read
//   samples the part as the bound is reached, not a status read's time (42
//   requests) after it, so on a quiet host it fails at 125 us as at 0;
// - a page of twice the bound fails: its verdict is the status byte's, and of
//   five runs at 125 us at least one fails (a host stalled for longer than
//   the bound's margin can sample the part after its end).
// Short pages (16 bytes) keep the rows to a few seconds.
TEST_F(FlashIdle, PageBoundOnTheRealClock) {
  struct RealClock {
    RealClock() { plat::testing::UseRealClock(true); }
    ~RealClock() { plat::testing::UseRealClock(false); }
  } real;
  const std::uint32_t boundUs = otp::kFlashPageWaitMs * 1000;
  for (Style style : {Style::kBitBang, Style::kSw}) {
    for (std::uint32_t latency : {0u, 125u}) {
      StartFlash("w25q40bv", 0x3005, style, "[driver]\nlatency_us = " + std::to_string(latency) + "\n");
      ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
      std::uint32_t sector = 0;
      for (int tenths : {5, 9, 11, 20}) {
        int failed = 0;
        const int runs = tenths == 20 ? 5 : 2;
        for (int repeat = 0; repeat < runs; ++repeat) {
          SCOPED_TRACE(testing::Message() << otptest::StyleName(style) << " latency " << latency << " page "
                                          << tenths << "/10 of the bound, run " << repeat);
          ASSERT_EQ(Ctl("set 0 flash_busy.page " + std::to_string(boundUs / 10 * tenths) + "us"), "ok");
          // Each row a job of its own on the identified part.
          io_->Flash.FlashPartHung = 0;
          io_->Flash.FlashIdleSeen = 0;
          console_.Clear();
          const Bytes data = Pattern(16, static_cast<std::uint32_t>(tenths * 10 + repeat));
          // A blank sector of its own for each row.
          ++sector;
          const PG_Status s = otp::FlashWriteSector(io_.get(), A(), 0, 0, sector, data.data(), 16);
          const std::uint64_t partUs = std::stoull(Get("clock_us"));
          EXPECT_LE(partUs, plat::ClockMicroseconds()) << "the part ran ahead of the host";
          const bool sawBusy = (std::stoul(Get("flash_status_last"), nullptr, 16) & 0x01) != 0;
          const bool passes = tenths < 10 || !sawBusy;
          EXPECT_EQ(s, passes ? E_PG_SUCCESS : E_PG_FLASH_PROGRAM_FAILED) << Text();
          failed += passes ? 0 : 1;
          EXPECT_EQ(io_->Flash.FlashPartHung, passes ? 0u : 1u);
          if (passes) {
            EXPECT_EQ(Medium(sector * 4096, 16), data);
          } else {
            // A part left busy is over before the next row.
            plat::Sleep(otp::kFlashPageWaitMs / 5);
          }
        }
        if (tenths == 20 && latency > 0) {
          EXPECT_GT(failed, 0) << "a page of twice the bound passed every run";
        }
      }
      EXPECT_EQ(Violations(), 0u) << FlashLog();
      StopSim();
    }
  }
}
}  // namespace
