// The flash transport against the simulated flash: what goes over the wire
// byte for byte, the ping-pong of windows and engine buffers, the read engine's
// window, the length limits and the poll bounds.
#include <gtest/gtest.h>

#include "otpwriter/flash/tests/flash_test_util.h"

namespace otptest {
namespace {


using Bytes = std::vector<std::uint8_t>;

// The fixture adds nothing to FlashTool; it only gives these tests a suite name of their own.
class FlashTransport : public FlashTool {};

// The engine's byte order by its definition: bit i of the byte goes to bit 7 - i.
TEST(FlashBitOrder, TableReversesEveryByte) {
  for (unsigned v = 0; v < 256; ++v) {
    unsigned bitByBit = 0;
    // For example, 0x06 has bits 1 and 2 set; they go to bits 6 and 5, which gives 0x60.
    for (unsigned i = 0; i < 8; ++i) bitByBit |= ((v >> i) & 1u) << (7 - i);
    EXPECT_EQ(otp::ReverseBits(static_cast<std::uint8_t>(v)), bitByBit) << "byte " << v;
    // Reversing twice gives the byte back.
    EXPECT_EQ(otp::ReverseBits(otp::ReverseBits(static_cast<std::uint8_t>(v))), v) << "byte " << v;
  }
}

// Each packet is a run of commands, a count byte followed by that many bit-reversed bytes, then
// zero fill. 0x01 0x60 is the one-byte write enable 0x06. In the sector case 0x04 announces four
// bytes: opcode 0x20 reversed to 0x04, then address 40 * 4096 = 0x028000 reversed byte by byte to
// 0x40 0x01 0x00. A chip erase carries no address, so its second count is 1.
TEST_F(FlashTransport, ErasePacketsGoOutByteForByte) {
  struct Case {
    const char* part;
    int kind;  // 0 sector 40, 1 block 2, 2 chip
    Bytes packet;
  } cases[] = {
      {"w25q32bv", 0, {0x01, 0x60, 0x04, 0x04, 0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"w25q32bv", 1, {0x01, 0x60, 0x04, 0x1B, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"w25q32bv", 2, {0x01, 0x60, 0x01, 0x06, 0x00, 0x00, 0x00, 0x00}},
      {"m25px80", 2, {0x01, 0x60, 0x01, 0xE3, 0x00, 0x00, 0x00, 0x00}},
      {"s25fl208k", 2, {0x01, 0x60, 0x01, 0xE3, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    StartFlash(c.part, 0x3005, Style::kHw, "", true);
    ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
    // Erased flash reads 0xFF, so zeros are planted first; without them the checks below would
    // pass even if nothing was erased.
    SetMedium(40 * 4096, {0x00});
    SetMedium(2 * 65536 + 5, {0x00});
    // The mark stands after identification and setup, so that the single packet expected below is
    // the erase itself.
    Mark();
    const PG_Status s = c.kind == 0   ? otp::FlashEraseSector(io_.get(), A(), 40)
                             : c.kind == 1 ? otp::FlashEraseBlock(io_.get(), A(), 2)
                                           : otp::FlashErase(io_.get(), A());
    EXPECT_EQ(s, E_PG_SUCCESS) << c.part;
    auto packets = WritesTo(0x6000);
    ASSERT_EQ(packets.size(), 1u) << c.part;
    EXPECT_EQ(packets[0].data, c.packet) << c.part << " " << c.kind;
    auto lengths = WritesTo(0xD380);
    ASSERT_EQ(lengths.size(), 1u);
    // The length handed to the engine includes the zero fill: 12 bytes for an erase with an
    // address, 8 for a chip erase.
    EXPECT_EQ(lengths[0].U32At(0), c.packet.size());
    if (c.kind != 1) {
      EXPECT_EQ(Medium(40 * 4096, 1)[0], 0xFF);
    }
    // Byte 2 * 65536 + 5 = 131077 lies in block 2 (131072 to 196607) but outside sector 40 (163840
    // to 167935), so the sector case does not check it.
    if (c.kind != 0) {
      EXPECT_EQ(Medium(2 * 65536 + 5, 1)[0], 0xFF);
    }
    // The interface is off again: access bits, enable bit and bit 15 clear.
    EXPECT_EQ(std::stoul(Get("pla.E81C"), nullptr, 16) & 0x80C0u, 0u);
    EXPECT_EQ(std::stoul(Get("pla.E820"), nullptr, 16) & 0x080000u, 0u);
    EXPECT_EQ(Violations(), 0u);
    StopSim();
  }
}

// The engine packets above erase s25fl208k with 0xE3, which is 0xC7 reversed, while the software
// and bit-bang styles send it 0x60. m25px80 gets 0xC7 in all three styles, so the opcode depends
// on part and style together.
TEST_F(FlashTransport, ChipEraseOpcodeFollowsMakerAndStyle) {
  struct Case {
    const char* part;
    Style style;
    const char* transaction;  // as the driver's flash log shows it
  } cases[] = {{"s25fl208k", Style::kSw, "sw 60 000000 1"},    {"s25fl208k", Style::kBitBang, "port 60 000000 1"},
               {"m25px80", Style::kSw, "sw C7 000000 1"},      {"m25px80", Style::kBitBang, "port C7 000000 1"},
               {"w25q80bv", Style::kBitBang, "port 60 000000 1"}};
  for (const Case& c : cases) {
    StartFlash(c.part, 0x3005, c.style);
    ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
    SetMedium(12345, {0x00});
    EXPECT_EQ(otp::FlashErase(io_.get(), A()), E_PG_SUCCESS);
    EXPECT_EQ(Medium(12345, 1)[0], 0xFF);
    // The log is searched for the transaction rather than compared whole, so other flash traffic
    // in it does not matter.
    EXPECT_NE(FlashLog().find(c.transaction), std::string::npos) << c.part << " " << StyleName(c.style) << FlashLog();
    EXPECT_EQ(Violations(), 0u);
    StopSim();
  }
}

TEST_F(FlashTransport, SwEraseFrameOfSectorZero) {
  StartFlash("w25q80bv", 0x3005, Style::kSw, "", true);
  ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
  Mark();
  ASSERT_EQ(otp::FlashEraseSector(io_.get(), A(), 0), E_PG_SUCCESS);
  // One byte stands for one bit on the wire, most significant bit first: 0x40 sends a 0, 0x62 a 1,
  // 0x00 opens a command and 0x88 closes it. The first row holds write enable 0x06 (00000110) and
  // opens the next command; the second row holds sector erase 0x20 (00100000).
  Bytes frame = {0x00, 0x40, 0x40, 0x40, 0x40, 0x40, 0x62, 0x62, 0x40, 0x88, 0x00,
                 0x40, 0x40, 0x62, 0x40, 0x40, 0x40, 0x40, 0x40};
  // The 24 address bits of sector 0 are all zero. That makes 19 + 24 + 1 = 44 bytes with the
  // closing 0x88.
  frame.insert(frame.end(), 24, 0x40);
  frame.push_back(0x88);
  ASSERT_EQ(frame.size(), 44u);
  // Both windows idle and buffer 1 last: both windows written, then started.
  auto windows = WritesTo(0xD300);
  ASSERT_EQ(windows.size(), 1u);
  ASSERT_EQ(windows[0].length, 128u);
  Bytes expect = frame;
  // The 44-byte frame is filled to the 64 bytes of its window with 0x88, the idle byte, and the
  // other window follows as 64 zeros.
  expect.insert(expect.end(), 20, 0x88);
  expect.insert(expect.end(), 64, 0x00);
  EXPECT_EQ(windows[0].data, expect);
  EXPECT_EQ(Violations(), 0u);
}

TEST_F(FlashTransport, ReadEngineCountsDwordsAndReadsTheFamilyWindow) {
  struct Case {
    std::uint32_t chip;
    Style style;
    std::uint32_t length;
    // The engine takes the number of dwords less one: 512 bytes give 511 >> 2 = 127 and 64 bytes
    // give 63 >> 2 = 15.
    std::uint32_t count;
    std::uint16_t window;
  } cases[] = {{0x3005, Style::kHw, 512, 127, 0xC3F8},
               {0x2001, Style::kHw, 512, 127, 0xC800},
               {0x4001, Style::kSw, 64, 15, 0xC3F8}};
  for (const Case& c : cases) {
    StartFlash("w25q80bv", c.chip, c.style, "", true);
    const Bytes data = Pattern(c.length, c.chip);
    SetMedium(0x1200, data);
    Bytes got(c.length);
    Mark();
    // Block 0, sector 1, page 2 is address 4096 + 2 * 256 = 0x1200, where the pattern was put. A
    // page has 256 bytes, so the 512-byte cases are cut to that and count 255 >> 2 = 63.
    EXPECT_EQ(otp::FlashReadPage(io_.get(), A(), 0, 1, 2, got.data(), std::min<std::uint32_t>(c.length, 256)),
              E_PG_SUCCESS);
    std::uint32_t dwords = 0;
    bool window = false;
    for (const BlockRequest& r : Since()) {
      // Mask 0x02 enables only the second byte of the dword, so the count is taken from data[1].
      if (r.write && r.space == 1 && r.address == 0xDF00 && r.mask == 0x02) dwords = r.data[1];
      // A read may start below the window address and run across it, so the test is for overlap
      // and not for an equal address.
      if (!r.write && r.space == 0 && r.address <= c.window && c.window < r.address + r.length) window = true;
    }
    EXPECT_EQ(dwords, (std::min<std::uint32_t>(c.length, 256) - 1) >> 2) << c.chip;
    EXPECT_TRUE(window) << c.chip;
    got.assign(c.length, 0);
    EXPECT_EQ(otp::FlashReadBlock(io_.get(), A(), 0, got.data(), c.length), E_PG_SUCCESS);
    // This read covers the first bytes of the flash, below the pattern at 0x1200, so the expected
    // bytes come from the medium itself.
    Bytes expect = Medium(0, c.length);
    EXPECT_EQ(got, expect);
    // A read of exactly one chunk writes (length - 1) >> 2.
    Mark();
    Bytes chunk(io_->MaxFlashRdSize);
    // FlashReadRegister is called directly here, so the test has to turn the interface on before
    // it and off after it.
    otp::FlashConfigEnable(io_.get(), A(), 0);
    EXPECT_EQ(otp::FlashReadRegister(io_.get(), A(), 0x1200, chunk.data(), io_->MaxFlashRdSize), E_PG_SUCCESS);
    otp::FlashConfigDisableLight(io_.get(), A());
    for (const BlockRequest& r : Since())
      if (r.write && r.space == 1 && r.address == 0xDF00 && r.mask == 0x02) dwords = r.data[1];
    EXPECT_EQ(dwords, c.count);
    EXPECT_EQ(chunk, Bytes(data.begin(), data.begin() + io_->MaxFlashRdSize));
    EXPECT_EQ(Violations(), 0u) << FlashLog();
    StopSim();
  }
}

TEST_F(FlashTransport, LengthLimitsAreRefusedWithTheirMessages) {
  StartFlash("w25q80bv", 0x3005, Style::kHw);
  Bytes big(4097, 0);
  // Each length is one past its limit: 4097 and 513 for the engine, 65 for the software style. No
  // GetFlashInfo precedes them, so the refusal must not depend on an identified part.
  EXPECT_EQ(otp::FlashWriteRegisterHW(io_.get(), A(), big.data(), 4097), E_PG_FLASH_RWSIZE_MISMATCH);
  EXPECT_NE(Log().find("#0 Maximum flash write length is 4096\n"), std::string::npos);
  Bytes read(513);
  EXPECT_EQ(otp::FlashReadRegister(io_.get(), A(), 0, read.data(), 513), E_PG_FLASH_RWSIZE_MISMATCH);
  EXPECT_NE(Log().find("#0 Maximum flash read length is 512\n"), std::string::npos);
  StopSim();
  StartFlash("w25q80bv", 0x3005, Style::kSw);
  EXPECT_EQ(otp::FlashWriteRegisterSW(io_.get(), A(), big.data(), 65), E_PG_FLASH_RWSIZE_MISMATCH);
  EXPECT_NE(Log().find("#0 Maximum flash write length is 64\n"), std::string::npos);
}

TEST_F(FlashTransport, BusyThatNeverEndsStopsAtTheBound) {
  struct Case {
    const char* keys;
    Style style;
    int op;  // 0 erase (engine), 1 SW piece, 2 read engine
    PG_Status code;
    const char* message;
  } cases[] = {
      {"flash_engine_busy = never\n", Style::kHw, 0, E_PG_FLASH_ERASE_FAIL,
       "#0 Register W waveform complete flag not changed!!!\n#0 Flash status busy bit not cleared!!!\n"},
      {"flash_flag = 0x40\n", Style::kSw, 1, E_PG_FLASH_PROGRAM_FAILED,
       "#0 Register W waveform complete flag not changed!!!\n"},
      {"flash_read_busy = never\n", Style::kHw, 2, E_PG_FLASH_READ_FAIL,
       "#0 Register R waveform complete flag not changed!!!\n"},
  };
  for (const Case& c : cases) {
    StartFlash("w25q80bv", 0x3005, c.style, c.keys);
    // A small bound lets a flag that never changes end the poll quickly.
    otp::SetFlashPollLimitForTest(50);
    // Identification has to succeed even with the stuck flag configured, so that the failure comes
    // from the operation under test.
    ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
    Bytes piece(8, 0x88);
    Bytes out(64);
    const PG_Status s = c.op == 0   ? otp::FlashEraseSector(io_.get(), A(), 1)
                             : c.op == 1 ? otp::FlashWriteRegisterSW(io_.get(), A(), piece.data(), 8)
                                         : otp::FlashReadPage(io_.get(), A(), 0, 0, 0, out.data(), 64);
    EXPECT_EQ(s, c.code) << c.keys;
    // The erase case expects two messages back to back, so the status poll must still run after
    // the wait for the waveform flag has failed.
    EXPECT_NE(Log().find(c.message), std::string::npos) << c.keys;
    EXPECT_EQ(io_->Flash.FlashFatal, 0u);
    StopSim();
  }
}

TEST_F(FlashTransport, EngineBuffersPingPongFromBufferZero) {
  StartFlash("w25q80bv", 0x3005, Style::kHw, "flash_engine_busy = 3\n", true);
  ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
  // FlashBufSelect names the buffer used last. It is 1 after identification, so the next packet
  // goes to buffer 0.
  EXPECT_EQ(io_->Flash.FlashBufSelect, 1);
  otp::FlashConfigEnable(io_.get(), A(), 1);
  // A lone write enable: count 1, 0x06 reversed to 0x60, and two bytes of fill.
  const Bytes wren = {0x01, 0x60, 0x00, 0x00};
  Mark();
  EXPECT_EQ(otp::FlashWriteRegisterHW(io_.get(), A(), wren.data(), 4), E_PG_SUCCESS);
  EXPECT_EQ(io_->Flash.FlashBufSelect, 0);
  EXPECT_EQ(otp::FlashWriteRegisterHW(io_.get(), A(), wren.data(), 4), E_PG_SUCCESS);
  EXPECT_EQ(io_->Flash.FlashBufSelect, 1);
  // One packet at each address shows that the data really alternated, and not just the
  // FlashBufSelect value.
  EXPECT_EQ(WritesTo(0x6000).size(), 1u);
  EXPECT_EQ(WritesTo(0x7000).size(), 1u);
  // The completion flag is awaited before the interface is turned off.
  EXPECT_EQ(otp::ReadCompleteFlag(io_.get(), A(), 1), E_PG_SUCCESS);
  otp::FlashConfigDisable(io_.get(), A(), 1);
  EXPECT_EQ(Violations(), 0u);
}

}  // namespace
}  // namespace otptest
