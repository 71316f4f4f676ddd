// What the EEPROM actions and clears cost in register requests (a register
// request is two driver requests). The wall time of "/d" at a driver latency
// is a figure: perf/eeprom_figures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_actions.h"
#include "otpwriter/eeprom/eeprom_clear.h"
#include "otpwriter/eeprom/tests/eeprom_test_util.h"

namespace {

using namespace otp;
using namespace otptest;
namespace fs = std::filesystem;

class FlowRequests : public EepromSim {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qm-eeflow-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    StopSim();
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  // A 93C66 on 0x3001 whose chain is `records` copies of a 4-byte PLA record,
  // the last one LAN disable's USB 0xD802 = 01.
  void FullPart(std::size_t records, bool trace) {
    ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c66", "", trace));
    Sized(kEeprom93C66, 512);
    io_->Caps.EepromPresent = 1;
    std::strcpy(io_->Files.MapFile, "EEfig.map");
    Bytes chain = {0x29, 0x81, 1, 2, 3, 4, 5, 6};
    for (std::size_t i = 0; i + 1 < records; ++i) chain = chain + Bytes{0x20, 0xE0, static_cast<std::uint8_t>(i), 0x01};
    chain = chain + Bytes{0x40, 0xD8, 0x02, 0x01};
    Put(0, chain);
    ASSERT_NE(EepromConfigEnable(io_.get(), A()), 0);
  }
  std::size_t Registers() { return Since().size(); }
  std::string dir_;
  fs::path old_;
};

TEST_F(FlowRequests, PerAction) {
  ASSERT_NO_FATAL_FAILURE(FullPart(100, true));  // 400 chain bytes
  // "/d": every word once (command, one poll, the data).
  Mark();
  ASSERT_EQ(FindEepromAction(14)->run(io_.get(), A()), 0u);
  const std::size_t dump = Registers();
  EXPECT_EQ(dump, 256u * 3u);
  // "/l" of that map: words 0-252, each read for the load's write-ahead note
  // (the words as the part holds them before the write: the job's reads need
  // not have covered them), then written and read back (the NODEID the part
  // loads before is worked out from the image the dump read).
  Mark();
  ASSERT_EQ(FindEepromAction(15)->run(io_.get(), A()), 0u);
  const std::size_t load = Registers();
  EXPECT_EQ(load, 253u * 3u + 253u * 5u);
  // "/clrpara 2" for every register over the 400-byte chain: each header
  // read (and the end marker), the one USB record's four bytes invalidated
  // (a read of the word, the write with its poll and read-back), and one word
  // behind the old chain end read by the write layer's NODEID step, which the
  // chain after the write reaches.
  io_->ClrParaTypeMask = kClearUsb;
  io_->ClrParaAllRegisters = 1;
  Mark();
  ASSERT_EQ(EepromClearPara(io_.get(), A(), kClearUsb), 0u);
  const std::size_t clear = Registers();
  EXPECT_EQ(clear, 101u * 3u + 4u * (3u + 5u) + 3u);
  // The LAN disable cut at the end of a fresh chain: two walks, the image up
  // to the end, four end markers, the tail's words.
  StopSim();
  ASSERT_NO_FATAL_FAILURE(FullPart(100, true));
  Mark();
  ASSERT_EQ(EepromClearLanCfgDisableLan(io_.get(), A()), 0u);
  const std::size_t cut = Registers();
  EXPECT_LT(cut, 2u * 101u * 9u + 205u * 3u + 4u * 8u + 3u * 5u);
  std::printf("register requests: /d %zu, /l %zu, /clrpara %zu over 400 bytes, cut at 404 %zu\n", dump, load, clear,
              cut);
  RecordProperty("dump_requests", static_cast<int>(dump));
  RecordProperty("cut_requests", static_cast<int>(cut));
}

// "/d" of a whole 93C66: its driver requests, the same on a second dump.
TEST_F(FlowRequests, DumpOfAWholePart) {
  ASSERT_NO_FATAL_FAILURE(FullPart(100, false));
  std::size_t before = DriverRequests();
  ASSERT_EQ(FindEepromAction(14)->run(io_.get(), A()), 0u);
  const std::size_t requests = DriverRequests() - before;
  EXPECT_EQ(requests, 2u * 256u * 3u);
  before = DriverRequests();
  ASSERT_EQ(FindEepromAction(14)->run(io_.get(), A()), 0u);
  EXPECT_EQ(DriverRequests() - before, requests);
}

}  // namespace
