// The simulated SPI flash and the chip's ways onto it, on a device built in the
// test's process: the port, the waveform windows, the command engine and the
// read engine driven through PLA register writes as the tool's requests would.
// Busy times run on the adapter's driver clock, which only the driver's
// requests move: here the tests move it themselves where time has to pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "simdrv/transport/bench.h"
#include "simdrv/transport/device.h"

namespace simdrv {
namespace {

namespace fs = std::filesystem;

class FlashSim : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qm-flash-sim-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    dev_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // One USB adapter with `keys` (one "key = value" per line).
  void Make(const std::string& keys) {
    Bench bench;
    std::string error;
    ASSERT_TRUE(ParseBench("[adapter]\nguid = {11111111-2222-3333-4444-555555555501}\n" + keys, &bench, &error))
        << error;
    dev_ = Device::Create(bench.adapters[0], dir_, &error);
    ASSERT_TRUE(dev_) << error;
  }
  RegSpace& Pla() { return dev_->chip.pla; }
  // `requests` requests' worth of time passes on the driver's clock.
  void Pass(int requests) {
    for (int i = 0; i < requests; ++i) dev_->chip.clock.Advance();
  }
  // A poller right after the request that started a command: the starting
  // request's time passes, then each poll is a request (with `between` other
  // requests after it) until `busy` is false. The polls that saw it busy;
  // -1 when it stayed busy for `bound` polls.
  template <typename Busy>
  int BusyPolls(Busy busy, int between = 0, int bound = 1000) {
    Pass(1);
    for (int polls = 0; polls < bound; ++polls) {
      if (!busy()) return polls;
      Pass(1 + between);
    }
    return -1;
  }
  int BusyRegPolls(std::uint32_t reg, std::uint32_t idle, int between = 0, int bound = 1000) {
    return BusyPolls([&] { return ReadReg(reg) != idle; }, between, bound);
  }
  std::uint64_t Violations() { return dev_->chip.flash.violations(); }
  std::vector<std::uint8_t> Flash(std::size_t offset, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    EXPECT_TRUE(dev_->FindMedium("flash")->Read(offset, out.data(), n));
    return out;
  }
  void EnableInterface() {
    Pla().Write(0xE81C, 1, Pla().Peek(0xE81C, 1) | 0xC0);
    Pla().Write(0xE822, 1, Pla().Peek(0xE822, 1) | 0x08);
  }
  void EnableFull(std::uint32_t select) {
    EnableInterface();
    Pla().Write(0xE83C, 4, Pla().Peek(0xE83C, 4) | select);
    Pla().Write(0xE81C, 4, Pla().Peek(0xE81C, 4) | 0x8000);
  }
  // Bit-bang helpers on the port 0xE81D.
  void Port(std::uint8_t v) { Pla().Write(0xE81D, 1, v); }
  void SendByte(std::uint8_t b) {
    for (int i = 7; i >= 0; --i) {
      std::uint8_t d = (b >> i) & 1 ? 0x10 : 0;
      Port(0x80 | d);
      Port(0xA0 | d);
    }
  }
  std::uint8_t ReceiveByte() {
    std::uint8_t v = 0;
    for (int i = 0; i < 8; ++i) {
      Port(0x80);
      Port(0xA0);
      std::uint32_t r = 0;
      Pla().Read(0xE81C, 4, &r);
      v = static_cast<std::uint8_t>(v << 1 | ((r >> 11) & 1));
    }
    return v;
  }
  std::vector<std::uint8_t> BitBang(std::vector<std::uint8_t> out, std::size_t in) {
    Port(0xC0);
    Port(0x80);
    for (std::uint8_t b : out) SendByte(b);
    std::vector<std::uint8_t> got;
    for (std::size_t i = 0; i < in; ++i) got.push_back(ReceiveByte());
    Port(0xC0);
    return got;
  }
  // Waveform bytes of one SPI byte.
  static void Wave(std::vector<std::uint8_t>* f, std::uint8_t b) {
    for (int i = 7; i >= 0; --i) f->push_back((b >> i) & 1 ? 0x62 : 0x40);
  }
  // Plays a frame through window 0 (64 bytes at a time, padded with 0x88).
  void PlayFrame(std::vector<std::uint8_t> frame) {
    for (std::size_t at = 0; at < frame.size(); at += 64) {
      std::uint8_t w[64];
      for (std::size_t i = 0; i < 64; ++i) w[i] = at + i < frame.size() ? frame[at + i] : 0x88;
      Pla().WriteBlock(0xD300, w, 0xFF);
      Pla().Write(0xD380, 4, 0);
      ASSERT_GE(BusyRegPolls(0xD380, 0x80), 0);
    }
  }
  static std::uint8_t Rev(std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
      if (b & (1 << i)) r |= static_cast<std::uint8_t>(0x80 >> i);
    return r;
  }
  // Writes a packet to buffer 0 (0x6000) and its length to 0xD380.
  void Ship(std::vector<std::uint8_t> p) {
    while (p.size() % 4) p.push_back(0);
    Pla().WriteBlock(0x6000, p, 0xFF);
    Pla().Write(0xD380, 4, static_cast<std::uint32_t>(p.size()));
  }
  std::uint32_t ReadReg(std::uint32_t a) {
    std::uint32_t v = 0;
    Pla().Read(a, 4, &v);
    return v;
  }

  std::string dir_;
  std::unique_ptr<Device> dev_;
};

TEST_F(FlashSim, PortReadsTheJedecIdOnlyWithItsEnables) {
  Make("flash = pm25lq032c\n");
  EXPECT_EQ(dev_->FindMedium("flash")->size(), 4u << 20);
  EXPECT_EQ(BitBang({0x9F}, 3), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF}));
  EXPECT_GT(Violations(), 0u);
  const std::uint64_t before = Violations();
  EnableInterface();
  EXPECT_EQ(BitBang({0x9F}, 3), (std::vector<std::uint8_t>{0x7F, 0x9D, 0x46}));
  EXPECT_EQ(Violations(), before);
}

TEST_F(FlashSim, NoPartAndStuckLowPartAnswerAllOnesAndAllZeros) {
  for (auto [key, id] : {std::pair{"none", 0xFF}, std::pair{"zero", 0x00}}) {
    Make(std::string("flash = ") + key + "\n");
    EnableInterface();
    std::uint8_t b = static_cast<std::uint8_t>(id);
    EXPECT_EQ(BitBang({0x9F}, 3), (std::vector<std::uint8_t>{b, b, b})) << key;
    EXPECT_EQ(dev_->FindMedium("flash"), nullptr);
    dev_.reset();
  }
}

TEST_F(FlashSim, BitBangProgramNeedsWriteEnableAndWaitsOutWip) {
  Make("flash = w25q40bv\nflash_busy.page = 3\n");
  EnableInterface();
  BitBang({0x02, 0x00, 0x01, 0x00, 0x12}, 0);  // no WEL
  EXPECT_EQ(Violations(), 1u);
  EXPECT_EQ(Flash(0x100, 1)[0], 0xFF);
  BitBang({0x06}, 0);
  EXPECT_EQ(BitBang({0x05}, 1)[0], 0x02);  // WEL
  BitBang({0x02, 0x00, 0x01, 0xFF, 0x12, 0x34}, 0);  // wraps inside the page
  EXPECT_EQ(Flash(0x1FF, 1)[0], 0x12);
  EXPECT_EQ(Flash(0x100, 1)[0], 0x34);
  EXPECT_EQ(BitBang({0x03, 0x00, 0x01, 0x00}, 1)[0], 0xFF);  // read while busy: refused
  EXPECT_EQ(Violations(), 2u);
  // Busy for its time, however often the status is read meanwhile: the
  // request that raised CS# and three more.
  EXPECT_EQ(BitBang({0x05}, 3), (std::vector<std::uint8_t>{0x03, 0x03, 0x03}));
  Pass(3);
  EXPECT_EQ(BitBang({0x05}, 1)[0], 0x03);
  Pass(1);
  EXPECT_EQ(BitBang({0x05}, 1)[0], 0x00);
  EXPECT_EQ(BitBang({0x03, 0x00, 0x01, 0xFE}, 3), (std::vector<std::uint8_t>{0xFF, 0x12, 0xFF}));
  EXPECT_EQ(BitBang({0x03, 0x00, 0x01, 0x00}, 1)[0], 0x34);
  BitBang({0x06}, 0);
  BitBang({0x02, 0x00, 0x01, 0xFF, 0xF0}, 0);  // programming ANDs
  EXPECT_EQ(Flash(0x1FF, 1)[0], 0x10);
}

TEST_F(FlashSim, StuckCellsNeverProgramAndReadsWrapAtTheEnd) {
  Make("flash = w25q40bv\nflash_busy.page = 0\nflash_stuck = 0x7FFFF:0,0x10:7\n");
  EnableInterface();
  BitBang({0x06}, 0);
  BitBang({0x02, 0x07, 0xFF, 0xFF, 0x00}, 0);
  EXPECT_EQ(Flash(0x7FFFF, 1)[0], 0x01);
  BitBang({0x06}, 0);
  BitBang({0x02, 0x00, 0x00, 0x10, 0x00}, 0);
  EXPECT_EQ(Flash(0x10, 1)[0], 0x80);
  dev_->FindMedium("flash")->Write(0, std::vector<std::uint8_t>{0x3C}.data(), 1);
  EXPECT_EQ(BitBang({0x03, 0x07, 0xFF, 0xFF}, 2), (std::vector<std::uint8_t>{0x01, 0x3C}));
  EXPECT_EQ(Violations(), 0u);
}

TEST_F(FlashSim, SectorEraseIsRefusedOnTheM25p40ButBlockEraseWorks) {
  Make("flash = m25p40\nflash_busy.sector = 0\nflash_busy.block = 0\nflash_busy.page = 0\n");
  dev_->FindMedium("flash")->Write(0x1000, std::vector<std::uint8_t>{0}.data(), 1);
  EnableInterface();
  BitBang({0x06}, 0);
  BitBang({0x20, 0x00, 0x10, 0x00}, 0);
  EXPECT_EQ(Violations(), 1u);
  EXPECT_EQ(Flash(0x1000, 1)[0], 0x00);
  BitBang({0x06}, 0);
  BitBang({0xD8, 0x00, 0x00, 0x00}, 0);
  EXPECT_EQ(Flash(0x1000, 1)[0], 0xFF);
}

TEST_F(FlashSim, WindowsPlayWaveformFramesOnlyWhenSelected) {
  Make("chip_code = 0x3001\nflash = w25q40bv\nflash_busy.sector = 2\nflash_sw_busy = 2\n");
  dev_->FindMedium("flash")->Write(0x3000, std::vector<std::uint8_t>{0x55}.data(), 1);
  std::vector<std::uint8_t> frame = {0x00};
  Wave(&frame, 0x06);
  frame.push_back(0x88);
  frame.push_back(0x00);
  Wave(&frame, 0x20);
  for (std::uint8_t a : {0x00, 0x30, 0x00}) Wave(&frame, a);
  frame.push_back(0x88);
  ASSERT_EQ(frame.size(), 44u);
  EXPECT_EQ(ReadReg(0xD380), 0x80u);
  Pla().Write(0xD380, 4, 0);  // the borrow's clearing does nothing
  EXPECT_EQ(Violations(), 0u);
  EnableFull(0x10000);
  PlayFrame(frame);
  EXPECT_EQ(Flash(0x3000, 1)[0], 0xFF);
  EXPECT_EQ(Violations(), 0u);
  // A bad byte and a clock without select count.
  std::vector<std::uint8_t> bad = {0x40, 0x17};
  PlayFrame(bad);
  EXPECT_EQ(Violations(), 2u);
}

TEST_F(FlashSim, EnginePacketsEraseAndProgramWithReversedBytes) {
  Make("chip_code = 0x3005\nflash = mx25l8006e\nflash_engine_busy = 2\n");
  Pla().Write(0xE84C, 1, Pla().Peek(0xE84C, 1) | 0x10);
  dev_->FindMedium("flash")->Write(40 * 4096 + 7, std::vector<std::uint8_t>{0}.data(), 1);
  EnableFull(0x30000);
  Ship({0x01, 0x60, 0x04, 0x04, 0x40, 0x01, 0x00, 0x00, 0x00});  // sector 40
  EXPECT_EQ(ReadReg(0xD380), 12u);
  // The engine waits out the erase (two requests' worth), then its own two.
  EXPECT_EQ(BusyRegPolls(0xD380, 0), 4);
  EXPECT_EQ(Flash(40 * 4096 + 7, 1)[0], 0xFF);
  // Two bytes at 0x000102: header 1, filler FF.
  Ship({0x01, 0x60, 0x01, 0x40, 0x00, 0x80, 0x40, Rev(0xA5), Rev(0x3C), 0xFF, 0x00, 0x00});
  EXPECT_EQ(BusyRegPolls(0xD380, 0), 3);
  EXPECT_EQ(Flash(0x102, 2), (std::vector<std::uint8_t>{0xA5, 0x3C}));
  EXPECT_EQ(Violations(), 0u);
  // Without write enable, and a packet without its end.
  Ship({0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(BusyRegPolls(0xD380, 0), 2);
  EXPECT_EQ(Violations(), 1u);
  Ship({0x05, 0x60});
  EXPECT_EQ(BusyRegPolls(0xD380, 0), 2);
  EXPECT_EQ(Violations(), 2u);
}

TEST_F(FlashSim, EngineStaysBusyWhenThePartNeverFinishesAndRefusesALengthMeanwhile) {
  Make("chip_code = 0x3001\nflash = w25q80bv\nflash_busy.chip = never\n");
  EnableFull(0x20000);
  std::vector<std::uint8_t> p = {0x01, 0x60, 0x01, 0x06, 0x00, 0x00, 0x00, 0x00};
  Pla().WriteBlock(0x6000, p, 0xFF);
  Pla().Write(0xD390, 4, 8);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(ReadReg(0xD390), 8u);
    Pass(1000);
  }
  Pla().Write(0xD390, 4, 8);
  EXPECT_EQ(Violations(), 1u);
}

// The engine runs its buffers in turn: a packet behind one whose part never
// leaves WIP never starts, and sends the part nothing.
TEST_F(FlashSim, PacketBehindAStuckOneNeverStarts) {
  Make("chip_code = 0x3001\nflash = w25q80bv\nflash_busy.sector = never\n");
  EnableFull(0x20000);
  // WREN, then a sector erase at 0x1000.
  std::vector<std::uint8_t> erase = {0x01, Rev(0x06), 0x04, Rev(0x20), 0x00, Rev(0x10), 0x00, 0x00, 0x00, 0x00};
  while (erase.size() % 4) erase.push_back(0);
  Pla().WriteBlock(0x6000, erase, 0xFF);
  Pla().Write(0xD390, 4, static_cast<std::uint32_t>(erase.size()));
  const std::vector<std::uint8_t> wren = {0x01, Rev(0x06), 0x00, 0x00};
  Pla().WriteBlock(0x7000, wren, 0xFF);
  Pla().Write(0xD394, 4, 4);
  EXPECT_EQ(ReadReg(0xD390), erase.size());
  EXPECT_EQ(ReadReg(0xD394), 4u);
  EXPECT_EQ(Violations(), 0u) << dev_->chip.flash.LogText();
}

// Power lost and back ends a program that would never end, and the engine
// that waited for it.
TEST_F(FlashSim, PowerCycleEndsARunningCommand) {
  Make("chip_code = 0x3001\nflash = w25q40bv\nflash_busy.page = never\n");
  EnableInterface();
  BitBang({0x06}, 0);
  BitBang({0x02, 0x00, 0x01, 0x00, 0x12}, 0);
  EXPECT_EQ(BitBang({0x05}, 1)[0] & 0x01, 0x01);
  dev_->chip.flash.PowerCycle();
  dev_->chip.flashPort.PowerCycle();
  EXPECT_EQ(BitBang({0x05}, 1)[0], 0x00);  // idle, write enable gone
  EXPECT_EQ(Flash(0x100, 1)[0], 0x12);     // what the program changed stays
  EXPECT_EQ(BitBang({0x03, 0x00, 0x01, 0x00}, 1)[0], 0x12);
  EXPECT_EQ(Violations(), 0u) << dev_->chip.flash.LogText();
}

// A busy time is a time, not a number of polls: a poller that sends another
// request between its polls sees it busy for fewer polls, one whose requests
// take longer too; a bare N is N requests' worth.
TEST_F(FlashSim, BusyTimesFollowTheRequestPattern) {
  enum class Way { kPortProgram, kEngineErase, kWindow, kReadEngine };
  struct Case {
    const char* keys;
    Way way;
    std::uint32_t requestUs;
    int between;
    int polls;
  };
  const Case cases[] = {
      {"flash_busy.page = 1ms\n", Way::kPortProgram, 125, 0, 8},
      {"flash_busy.page = 1ms\n", Way::kPortProgram, 125, 1, 4},
      {"flash_busy.page = 1ms\n", Way::kPortProgram, 250, 0, 4},
      {"flash_busy.page = 4\n", Way::kPortProgram, 125, 0, 4},
      {"flash_busy.page = 4\n", Way::kPortProgram, 125, 1, 2},
      {"flash_busy.page = 4\n", Way::kPortProgram, 250, 0, 4},
      {"flash_busy.sector = 500us\nflash_engine_busy = 0\n", Way::kEngineErase, 125, 0, 4},
      {"flash_busy.sector = 500us\nflash_engine_busy = 0\n", Way::kEngineErase, 125, 3, 1},
      {"flash_busy.sector = 2\nflash_engine_busy = 1ms\n", Way::kEngineErase, 125, 0, 10},
      {"flash_sw_busy = 1ms\n", Way::kWindow, 125, 0, 8},
      {"flash_sw_busy = 1ms\n", Way::kWindow, 125, 1, 4},
      {"flash_read_busy = 3\n", Way::kReadEngine, 125, 0, 3},
      {"flash_read_busy = 3\n", Way::kReadEngine, 125, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.keys << "request_us " << c.requestUs << ", between " << c.between);
    const char* chip = c.way == Way::kWindow ? "0x3001" : "0x3005";
    ASSERT_NO_FATAL_FAILURE(Make(std::string("chip_code = ") + chip + "\nflash = w25q80bv\n" + c.keys));
    dev_->chip.clock.SetRequestUs(c.requestUs);
    Pla().Write(0xE84C, 1, Pla().Peek(0xE84C, 1) | 0x10);
    int polls = -2;
    switch (c.way) {
      case Way::kPortProgram:
        EnableInterface();
        BitBang({0x06}, 0);
        BitBang({0x02, 0x00, 0x01, 0x00, 0x12}, 0);
        polls = BusyPolls([&] { return (BitBang({0x05}, 1)[0] & 0x01) != 0; }, c.between);
        break;
      case Way::kEngineErase:
        EnableFull(0x30000);
        Ship({0x01, 0x60, 0x04, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00});  // WREN, sector at 0x001000
        polls = BusyRegPolls(0xD380, 0, c.between);
        break;
      case Way::kWindow: {
        EnableFull(0x10000);
        const std::vector<std::uint8_t> idle(64, 0x88);
        Pla().WriteBlock(0xD300, idle, 0xFF);
        Pla().Write(0xD380, 4, 0);
        polls = BusyRegPolls(0xD380, 0x80, c.between);
        break;
      }
      case Way::kReadEngine:
        EnableInterface();
        Pla().Write(0xDF01, 1, 15);
        Pla().Write(0xDF02, 2, 0);
        Pla().Write(0xDF04, 4, 0x80000000u);
        polls = BusyPolls([&] { return (ReadReg(0xDF04) & 0x80000000u) != 0; }, c.between);
        break;
    }
    EXPECT_EQ(polls, c.polls);
    EXPECT_EQ(Violations(), 0u) << dev_->chip.flash.LogText();
    dev_.reset();
  }
}

// The engine runs its buffers in turn: a packet shipped while the other
// buffer's runs starts when that one is done, and shows busy until then plus
// its own erase.
TEST_F(FlashSim, APacketBehindARunningOneEndsAfterIt) {
  ASSERT_NO_FATAL_FAILURE(Make("chip_code = 0x3005\nflash = w25q80bv\nflash_busy.sector = 2\nflash_engine_busy = 0\n"));
  Pla().Write(0xE84C, 1, Pla().Peek(0xE84C, 1) | 0x10);
  EnableFull(0x30000);
  // WREN and a sector erase at 0x001000, then at 0x002000.
  const std::vector<std::uint8_t> first = {0x01, 0x60, 0x04, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const std::vector<std::uint8_t> second = {0x01, 0x60, 0x04, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  Pla().WriteBlock(0x6000, first, 0xFF);
  Pla().WriteBlock(0x7000, second, 0xFF);
  Pla().Write(0xD380, 4, 12);
  Pass(1);
  Pla().Write(0xD384, 4, 12);
  // The first erase has one request's worth left after this request, the
  // second its own two.
  EXPECT_EQ(BusyRegPolls(0xD384, 0), 3);
  EXPECT_EQ(ReadReg(0xD380), 0u);
  EXPECT_EQ(Violations(), 0u) << dev_->chip.flash.LogText();
}

// A program or erase whose time is over has finished, its status polled or
// not: the next command is taken and the write enable is gone; one sent
// inside the time is a protocol fault and does nothing.
TEST_F(FlashSim, ACommandAfterTheBusyTimeIsTakenOneInsideItCounts) {
  struct Case {
    int passed;  // requests after the one that raised CS#
    std::uint64_t violations;
  };
  for (const Case c : {Case{2, 0}, Case{1, 1}, Case{0, 1}}) {
    SCOPED_TRACE(c.passed);
    ASSERT_NO_FATAL_FAILURE(Make("flash = w25q40bv\nflash_busy.sector = 2\nflash_busy.page = 0\n"));
    EnableInterface();
    BitBang({0x06}, 0);
    BitBang({0x20, 0x00, 0x00, 0x00}, 0);
    Pass(1 + c.passed);
    BitBang({0x06}, 0);
    EXPECT_EQ(Violations(), c.violations) << dev_->chip.flash.LogText();
    EXPECT_EQ(BitBang({0x05}, 1)[0], c.violations ? 0x03 : 0x02);
    BitBang({0x02, 0x00, 0x00, 0x10, 0x5A}, 0);
    EXPECT_EQ(Flash(0x10, 1)[0], c.violations ? 0xFF : 0x5A);
    dev_.reset();
  }
}

TEST_F(FlashSim, ReadEngineFillsTheUsbWindowOfTheFamily) {
  for (auto [chip, base] : {std::pair{"0x3005", 0xC3F8u}, std::pair{"0x2001", 0xC800u}}) {
    Make(std::string("chip_code = ") + chip + "\nflash = w25q80bv\nflash_read_busy = 3\n");
    Pla().Write(0xE84C, 1, Pla().Peek(0xE84C, 1) | 0x10);
    std::vector<std::uint8_t> data(64);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    dev_->FindMedium("flash")->Write(0x12340, data.data(), data.size());
    EnableInterface();
    Pla().Write(0xDF01, 1, 15);
    Pla().Write(0xDF02, 2, base == 0xC3F8u ? 254 : 0);
    Pla().Write(0xDF04, 4, 0x012340);
    Pla().Write(0xDF04, 4, 0x80012340);
    EXPECT_EQ(BusyPolls([&] { return (ReadReg(0xDF04) & 0x80000000u) != 0; }), 3) << chip;
    std::vector<std::uint8_t> got(64);
    dev_->chip.usb.ReadBlock(base, got);
    EXPECT_EQ(got, data) << chip;
    EXPECT_EQ(Violations(), 0u);
    dev_.reset();
  }
}

// The pins belong to a window or packet while its flag or length shows busy: a
// bit-bang edge or a read-engine start then counts and does nothing; once the
// flag reads idle both work. A read run takes at most the engine's 512 bytes.
// A window plays only while its way is open: clearing any of the bits that
// open it stops a window that would never end (its flag idle once the way is
// open again) and releases CS# that the window held low, so the write enable
// the window sent takes effect and the port can read the status at once.
TEST_F(FlashSim, ClosingTheWayStopsAPlayingWindow) {
  struct Case {
    const char* name;
    std::uint32_t reg, width, bits;
  } cases[] = {{"access bits", 0xE81C, 1, 0xC0}, {"enable bit", 0xE822, 1, 0x08}, {"bit 15", 0xE81C, 4, 0x8000},
               {"select", 0xE83C, 4, 0x10000}, {"flash pins", 0xE84C, 1, 0x10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make("chip_code = 0x3005\nflash = w25q80bv\nflash_sw_busy = never\n");
    Pla().Write(0xE84C, 1, Pla().Peek(0xE84C, 1) | 0x10);
    EnableFull(0x10000);
    std::vector<std::uint8_t> w = {0x00};  // select, write enable, CS# left low
    Wave(&w, 0x06);
    w.resize(64, 0x00);
    Pla().WriteBlock(0xD300, w, 0xFF);
    Pla().Write(0xD380, 4, 0);
    Pass(1000);
    EXPECT_EQ(ReadReg(0xD380), 0u) << "still playing";
    Pla().Write(c.reg, c.width, Pla().Peek(c.reg, c.width) & ~c.bits);
    Pla().Write(c.reg, c.width, Pla().Peek(c.reg, c.width) | c.bits);
    EXPECT_EQ(ReadReg(0xD380), 0x80u) << "the flag of a stopped window";
    EXPECT_EQ(BitBang({0x05}, 1), (std::vector<std::uint8_t>{0x02})) << "write enable latched at CS# high";
    EXPECT_EQ(Violations(), 0u) << dev_->chip.flash.LogText();
    dev_.reset();
  }
}

TEST_F(FlashSim, PortAndReadEngineWaitForABusyWindowOrPacket) {
  auto startRead = [&](std::uint8_t dwordsLess1) {
    Pla().Write(0xDF01, 1, dwordsLess1);
    Pla().Write(0xDF02, 2, 0);
    Pla().Write(0xDF04, 4, 0x80000000u);
    ASSERT_GE(BusyPolls([&] { return (ReadReg(0xDF04) & 0x80000000u) != 0; }), 0);
  };
  struct Case {
    const char* name;
    const char* keys;
    std::uint32_t select;
    std::uint32_t busyReg;  // read until it shows idle
    std::uint32_t idle;
  };
  const Case cases[] = {
      {"window", "chip_code = 0x3001\nflash = w25q80bv\nflash_sw_busy = 2\n", 0x10000, 0xD380, 0x80},
      {"packet", "chip_code = 0x3001\nflash = w25q80bv\nflash_engine_busy = 2\n", 0x20000, 0xD390, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.keys);
    EnableFull(c.select);
    auto begin = [&] {
      if (c.select == 0x10000) {
        std::vector<std::uint8_t> w(64, 0x88);
        Pla().WriteBlock(0xD300, w, 0xFF);
        Pla().Write(0xD380, 4, 0);
      } else {
        std::vector<std::uint8_t> p = {0x01, 0x60, 0x00, 0x00};  // write enable, end
        Pla().WriteBlock(0x6000, p, 0xFF);
        Pla().Write(0xD390, 4, 4);
      }
    };
    begin();
    EXPECT_EQ(Violations(), 0u);
    Port(0xC0);  // CS# up, then down: two edges
    Port(0x80);
    EXPECT_EQ(Violations(), 2u) << "bit-bang while busy";
    startRead(15);
    EXPECT_EQ(Violations(), 3u) << "read engine while busy";
    ASSERT_GE(BusyRegPolls(c.busyReg, c.idle), 0);
    EXPECT_EQ(BitBang({0x9F}, 3), (std::vector<std::uint8_t>{0xEF, 0x40, 0x14}));
    startRead(127);
    EXPECT_EQ(Violations(), 3u) << "512 bytes after the window is idle";
    startRead(128);
    EXPECT_EQ(Violations(), 4u) << "516 bytes: longer than the engine's buffer";
    dev_.reset();
  }
}

TEST_F(FlashSim, MediumWritesChangedPagesBackAndKeepsThemAcrossRestarts) {
  Make("flash = w25q40bv\nflash_busy.page = 0\n");
  EnableInterface();
  BitBang({0x06}, 0);
  BitBang({0x02, 0x05, 0x00, 0x00, 0xC3}, 0);
  dev_->FlushMedia();
  dev_.reset();
  Make("flash = w25q40bv\n");
  EXPECT_EQ(Flash(0x50000, 2), (std::vector<std::uint8_t>{0xC3, 0xFF}));
}

}  // namespace
}  // namespace simdrv
