// Busy times on the driver's clock: a fuse, EEPROM or flash command stays busy
// for a time, not for a number of polls, so how many polls see it busy follows
// from the requests the tool sends; a re-plug ends a running command.
// Every request goes through the real client to a qm-simdrv child process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "linkprobe/access/driver_protocol.h"
#include "platform/system.h"
#include "platform/testing/sim_harness.h"
#include "simdrv/tests/client.h"
#include "simdrv/transport/bench.h"
#include "simdrv/transport/device.h"

namespace {

using plat::testing::SimHarness;

constexpr const char* kClockUsb = "QuelMarUsbCard{11111111-2222-3333-4444-555555555571}";
constexpr std::uint16_t kClockFuseReg = 0xDD00;    // v1 command and result
constexpr std::uint16_t kClockEepromReg = 0xDC80;  // EEPROM command and data
constexpr std::uint16_t kClockOtherReg = 0xE610;   // a register without a model behind it
constexpr std::uint32_t kClockCommandBit = 0x80000000u;  // read command; reads set while it runs

std::string ClockBench(std::uint32_t requestUs) {
  std::string bench = "[driver]\n";
  if (requestUs != 0) bench += "request_us = " + std::to_string(requestUs) + "\n";
  return bench +
         "[adapter]\nbus = usb\nguid = {11111111-2222-3333-4444-555555555571}\nfuse = v1\nflash = w25q80bv\n";
}

class DriverClockTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (h_ != INVALID_HANDLE_VALUE) plat::CloseHandle(h_);
    sim_.Stop();
  }
  // requestUs 0: the bench leaves the default.
  void Start(std::uint32_t requestUs) {
    ASSERT_TRUE(sim_.StartWithBench(ClockBench(requestUs))) << sim_.Error();
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
  }
  void OpenDevice() {
    if (h_ != INVALID_HANDLE_VALUE) plat::CloseHandle(h_);
    h_ = simtest::Open(kClockUsb);
    ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(simtest::DiagOn(h_));
    // The fuse takes commands only with the PLA configuration enable (byte 0
    // of 0xE81C; the port in byte 1 is left alone).
    ASSERT_TRUE(simtest::BlockWrite(h_, 0xE81C, 4, 0x01, qmdrv::kSpacePla, {0xC0, 0, 0, 0}).ok);
  }
  std::string Ctl(const std::string& cmd) { return sim_.Control(cmd); }
  std::uint32_t Read(std::uint16_t reg) { return simtest::ReadDword(h_, reg); }

  // Starts a read command at `reg` and polls it, with `between` requests to
  // another register before each poll, until the command bit clears; returns
  // the polls that saw it set (-1 when it never cleared within `bound`).
  int BusyPolls(std::uint16_t reg, std::uint32_t command, int between, int bound = 200) {
    EXPECT_TRUE(simtest::WriteDword(h_, reg, command));
    for (int polls = 0; polls < bound; ++polls) {
      for (int i = 0; i < between; ++i) Read(kClockOtherReg);
      if ((Read(reg) & kClockCommandBit) == 0) return polls;
    }
    return -1;
  }

  SimHarness sim_;
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// A fuse row read (row 3) and an EEPROM word read (word 5; no part on the
// board: it answers 0xFFFF once done).
constexpr std::uint32_t kClockFuseRead = kClockCommandBit | 3u << 16;
constexpr std::uint32_t kClockEepromRead = kClockCommandBit | 5u << 16;

TEST_F(DriverClockTest, BusyPollsFollowTheRequestPattern) {
  struct Case {
    std::uint32_t requestUs;  // 0: the default (125)
    const char* key;
    const char* busy;
    const char* shown;  // what `get` answers for it
    std::uint16_t reg;
    std::uint32_t command;
    int between;
    int polls;
  };
  const Case cases[] = {
      // N requests' worth: N back-to-back polls, half as many with a request between.
      {0, "fuse_busy", "4", "4", kClockFuseReg, kClockFuseRead, 0, 4},
      {0, "fuse_busy", "4", "4", kClockFuseReg, kClockFuseRead, 1, 2},
      {0, "fuse_busy", "0", "0", kClockFuseReg, kClockFuseRead, 0, 0},
      {0, "eeprom_busy_read", "4", "4", kClockEepromReg, kClockEepromRead, 0, 4},
      {0, "eeprom_busy_read", "4", "4", kClockEepromReg, kClockEepromRead, 1, 2},
      // A time: a tool whose requests take half as long polls twice as often.
      {125, "fuse_busy", "1ms", "1000us", kClockFuseReg, kClockFuseRead, 0, 8},
      {250, "fuse_busy", "1ms", "1000us", kClockFuseReg, kClockFuseRead, 0, 4},
      {125, "eeprom_busy_read", "1000us", "1000us", kClockEepromReg, kClockEepromRead, 0, 8},
      {250, "eeprom_busy_read", "1000us", "1000us", kClockEepromReg, kClockEepromRead, 0, 4},
      {250, "eeprom_busy_read", "1000us", "1000us", kClockEepromReg, kClockEepromRead, 1, 2},
  };
  // One driver per request time: each case's command ends before the next.
  std::optional<std::uint32_t> running;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.busy + ", request_us " + std::to_string(c.requestUs) +
                 ", between " + std::to_string(c.between));
    if (running != c.requestUs) {
      ASSERT_NO_FATAL_FAILURE(Start(c.requestUs));
      running = c.requestUs;
    }
    ASSERT_EQ(Ctl(std::string("set 0 ") + c.key + " " + c.busy), "ok");
    EXPECT_EQ(Ctl(std::string("get 0 ") + c.key), std::string("ok ") + c.shown);
    EXPECT_EQ(BusyPolls(c.reg, c.command, c.between), c.polls);
    EXPECT_EQ(Ctl("get 0 violations"), "ok 0");
  }
}

TEST_F(DriverClockTest, TheClockMovesOnlyWithServedRequests) {
  ASSERT_NO_FATAL_FAILURE(Start(200));
  const std::string before = Ctl("get 0 clock_us");
  ASSERT_EQ(before.rfind("ok ", 0), 0u);
  const std::uint64_t t0 = std::stoull(before.substr(3));
  for (int i = 0; i < 5; ++i) Read(kClockOtherReg);
  EXPECT_EQ(Ctl("get 0 clock_us"), "ok " + std::to_string(t0 + 5 * 200));
  // A request failed at once never reached the bus.
  ASSERT_EQ(Ctl("fail 0 2 31"), "ok");
  EXPECT_EQ(Read(kClockOtherReg), 0xDEADBEEFu);
  EXPECT_EQ(Read(kClockOtherReg), 0xDEADBEEFu);
  EXPECT_EQ(Ctl("get 0 clock_us"), "ok " + std::to_string(t0 + 5 * 200));
  // The driver answers these from its own state.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(simtest::DiagOn(h_));
  EXPECT_EQ(Ctl("get 0 clock_us"), "ok " + std::to_string(t0 + 5 * 200));
  EXPECT_TRUE(simtest::WriteDword(h_, kClockOtherReg, 0));
  EXPECT_EQ(Ctl("get 0 clock_us"), "ok " + std::to_string(t0 + 6 * 200));
}

// A request held for a time comes back that much later on the driver's clock
// (a caller on the virtual clock waits for nothing). A caller on the real
// clock shares the host's time with the part: however fast its requests come,
// the part's clock is never ahead of the host's.
TEST_F(DriverClockTest, HeldTimeAndTheHostsClock) {
  ASSERT_NO_FATAL_FAILURE(Start(200));
  const std::uint64_t t0 = std::stoull(Ctl("get 0 clock_us").substr(3));
  ASSERT_EQ(Ctl("hang-at 0 1 5000"), "ok");
  Read(kClockOtherReg);
  Read(kClockOtherReg);
  EXPECT_EQ(Ctl("get 0 clock_us"), "ok " + std::to_string(t0 + 2 * 200 + 5000));
  EXPECT_EQ(Ctl("hang-at 0 0 x"), "error bad time");
  // Held on its way to the chip: the chip serves it that much later, and its
  // answer follows at once.
  ASSERT_EQ(Ctl("late-at 0 0 3000"), "ok");
  Read(kClockOtherReg);
  EXPECT_EQ(Ctl("get 0 clock_us"), "ok " + std::to_string(t0 + 3 * 200 + 5000 + 3000));
  EXPECT_EQ(Ctl("late-at 0 0 0"), "error bad time");
  EXPECT_EQ(Ctl("late-at 0 0").rfind("error", 0), 0u);
  struct RealClock {
    RealClock() { plat::testing::UseRealClock(true); }
    ~RealClock() { plat::testing::UseRealClock(false); }
  } real;
  for (int i = 0; i < 200; ++i) Read(kClockOtherReg);
  const std::uint64_t part = std::stoull(Ctl("get 0 clock_us").substr(3));
  EXPECT_LE(part, plat::ClockMicroseconds());
  EXPECT_GE(part + 1000000, plat::ClockMicroseconds());
}

// A command whose time is over has finished, polled or not: the next command
// is taken, not refused as written while one is busy.
TEST_F(DriverClockTest, ACommandWrittenAfterTheLastOnesTimeIsTaken) {
  struct Case {
    const char* key;
    std::uint16_t reg;
    std::uint32_t command;
    int between;      // requests between the two commands
    int violations;   // protocol faults counted
  };
  const Case cases[] = {
      {"fuse_busy", kClockFuseReg, kClockFuseRead, 3, 0},
      {"fuse_busy", kClockFuseReg, kClockFuseRead, 1, 1},
      {"eeprom_busy_read", kClockEepromReg, kClockEepromRead, 3, 0},
      {"eeprom_busy_read", kClockEepromReg, kClockEepromRead, 1, 1},
  };
  ASSERT_NO_FATAL_FAILURE(Start(0));
  int counted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + ", between " + std::to_string(c.between));
    // The v1 fuse reads without the write enable; the part-less EEPROM
    // answers every command.
    ASSERT_EQ(Ctl(std::string("set 0 ") + c.key + " 2"), "ok");
    ASSERT_TRUE(simtest::WriteDword(h_, c.reg, c.command));
    for (int i = 0; i < c.between; ++i) Read(kClockOtherReg);
    ASSERT_TRUE(simtest::WriteDword(h_, c.reg, c.command));
    counted += c.violations;
    EXPECT_EQ(Ctl("get 0 violations"), "ok " + std::to_string(counted));
    // Whichever command runs now ends before the next case.
    for (int i = 0; i < 4; ++i) Read(kClockOtherReg);
  }
}

// A command that never ends ends with the power: after a re-plug its busy bit
// reads clear and the next command runs as usual.
TEST_F(DriverClockTest, ARePlugEndsACommandThatNeverEnds) {
  struct Case {
    const char* key;
    std::uint16_t reg;
    std::uint32_t command;
  };
  const Case cases[] = {{"fuse_busy", kClockFuseReg, kClockFuseRead},
                        {"eeprom_busy_read", kClockEepromReg, kClockEepromRead}};
  ASSERT_NO_FATAL_FAILURE(Start(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_EQ(Ctl(std::string("set 0 ") + c.key + " never"), "ok");
    EXPECT_EQ(BusyPolls(c.reg, c.command, 0, 50), -1);
    ASSERT_EQ(Ctl("unplug 0"), "ok");
    ASSERT_EQ(Ctl("plug 0"), "ok");
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    EXPECT_EQ(Read(c.reg) & kClockCommandBit, 0u);
    ASSERT_EQ(Ctl(std::string("set 0 ") + c.key + " 1"), "ok");
    EXPECT_EQ(BusyPolls(c.reg, c.command, 0), 1);
    EXPECT_EQ(Ctl("get 0 violations"), "ok 0");
  }
}

// The SPI flash's busy times through the driver: a sector erase shipped to the
// command engine keeps its length register busy for the erase's time; a
// re-plug ends an erase that is running, timed or never ending.
class FlashClockTest : public DriverClockTest {
 protected:
  static constexpr std::uint16_t kLength0 = 0xD380;  // engine generation 3
  void EnableEngine() {
    ASSERT_TRUE(simtest::WriteDword(h_, 0xE81C, 0x000000C0));  // flash access
    ASSERT_TRUE(simtest::WriteDword(h_, 0xE820, 0x00080000));  // 0xE822 bit 3
    ASSERT_TRUE(simtest::WriteDword(h_, 0xE83C, 0x00030000));  // the command engine
    ASSERT_TRUE(simtest::WriteDword(h_, 0xE81C, 0x000080C0));
  }
  // Write enable and a sector erase at 0x1000 in buffer 0, bit-reversed, and
  // its length: the engine runs it.
  void ShipErase() {
    const std::vector<std::uint8_t> packet = {0x01, 0x60, 0x04, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    ASSERT_TRUE(simtest::BlockWrite(h_, 0x6000, 12, 0xFF, qmdrv::kSpacePla, packet).ok);
    ASSERT_TRUE(simtest::WriteDword(h_, kLength0, 12));
  }
  // Polls of the length register that saw the packet busy, `between` other
  // requests before each; -1 when it stayed busy for `bound` polls.
  int EnginePolls(int between, int bound = 200) {
    for (int polls = 0; polls < bound; ++polls) {
      for (int i = 0; i < between; ++i) Read(kClockOtherReg);
      if (Read(kLength0) == 0) return polls;
    }
    return -1;
  }
};

TEST_F(FlashClockTest, EngineBusyPollsFollowTheRequestPattern) {
  struct Case {
    std::uint32_t requestUs;  // 0: the default (125)
    const char* sector;
    int between;
    int polls;
  };
  // The engine's own time is 0: its busy time is the erase's.
  const Case cases[] = {
      {0, "4", 0, 4}, {0, "4", 1, 2}, {0, "1ms", 0, 8}, {0, "1ms", 1, 4}, {250, "1ms", 0, 4}, {250, "4", 0, 4},
  };
  std::optional<std::uint32_t> running;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("flash_busy.sector = ") + c.sector + ", request_us " + std::to_string(c.requestUs) +
                 ", between " + std::to_string(c.between));
    if (running != c.requestUs) {
      ASSERT_NO_FATAL_FAILURE(Start(c.requestUs));
      ASSERT_NO_FATAL_FAILURE(EnableEngine());
      ASSERT_EQ(Ctl("set 0 flash_engine_busy 0"), "ok");
      running = c.requestUs;
    }
    ASSERT_EQ(Ctl(std::string("set 0 flash_busy.sector ") + c.sector), "ok");
    ASSERT_NO_FATAL_FAILURE(ShipErase());
    EXPECT_EQ(EnginePolls(c.between), c.polls);
    EXPECT_EQ(Ctl("get 0 violations"), "ok 0") << Ctl("flash-log 0");
  }
}

TEST_F(FlashClockTest, ARePlugEndsARunningErase) {
  ASSERT_NO_FATAL_FAILURE(Start(0));
  for (const char* sector : {"50ms", "never"}) {
    SCOPED_TRACE(sector);
    ASSERT_NO_FATAL_FAILURE(EnableEngine());
    ASSERT_EQ(Ctl(std::string("set 0 flash_busy.sector ") + sector), "ok");
    ASSERT_NO_FATAL_FAILURE(ShipErase());
    EXPECT_EQ(EnginePolls(0, 50), -1);
    ASSERT_EQ(Ctl("unplug 0"), "ok");
    ASSERT_EQ(Ctl("plug 0"), "ok");
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    EXPECT_EQ(Ctl("get 0 flash_wip"), "ok 0");
    EXPECT_EQ(Read(kLength0), 0u);
    // The part takes the next erase at once.
    ASSERT_NO_FATAL_FAILURE(EnableEngine());
    ASSERT_EQ(Ctl("set 0 flash_busy.sector 2"), "ok");
    ASSERT_NO_FATAL_FAILURE(ShipErase());
    EXPECT_EQ(EnginePolls(0), 3);  // the erase's two and the engine's one
    EXPECT_EQ(Ctl("get 0 violations"), "ok 0") << Ctl("flash-log 0");
  }
}

TEST(DriverClockBench, RejectsBadTimes) {
  struct Case {
    const char* bench;
    bool parses;  // the [driver] section is checked by the parser, model keys by the device
  };
  const Case cases[] = {{"[driver]\nrequest_us = 0\n", false},
                        {"[driver]\nrequest_us = 12x\n", false},
                        {"[adapter]\nfuse = v1\nfuse_busy = 5s\n", true},
                        {"[adapter]\nfuse = v1\nfuse_busy = us\n", true},
                        {"[adapter]\neeprom_busy_write = -1ms\n", true},
                        {"[adapter]\neeprom_busy_read = 4000000000ms\n", true},
                        {"[adapter]\nflash = w25q80bv\nflash_busy.page = 5s\n", true},
                        {"[adapter]\nflash = w25q80bv\nflash_busy.chip = ms\n", true},
                        {"[adapter]\nflash_engine_busy = -3\n", true},
                        {"[adapter]\nflash_sw_busy = 1.5ms\n", true}};
  char tmpl[] = "/tmp/qm-clock-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bench);
    simdrv::Bench bench;
    std::string error;
    ASSERT_EQ(simdrv::ParseBench(c.bench, &bench, &error), c.parses) << error;
    if (!c.parses) continue;
    EXPECT_EQ(simdrv::Device::Create(bench.adapters.at(0), dir, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
  simdrv::Bench good;
  std::string error;
  ASSERT_TRUE(simdrv::ParseBench("[driver]\nrequest_us = 62\n[adapter]\nfuse = v1\nfuse_busy = 3ms\n"
                                 "flash = w25q80bv\nflash_busy.sector = 2ms\nflash_busy.chip = never\n"
                                 "flash_busy.page = 7\nflash_read_busy = 40us\n",
                                 &good, &error))
      << error;
  EXPECT_EQ(good.requestUs, 62u);
  auto device = simdrv::Device::Create(good.adapters.at(0), dir, &error);
  ASSERT_NE(device, nullptr) << error;
  EXPECT_EQ(device->Get("fuse_busy", ""), "3000us");
  EXPECT_EQ(device->Get("flash_busy.sector", ""), "2000us");
  EXPECT_EQ(device->Get("flash_busy.chip", ""), "never");
  EXPECT_EQ(device->Get("flash_busy.page", ""), "7");
  EXPECT_EQ(device->Get("flash_read_busy", ""), "40us");
  device.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
