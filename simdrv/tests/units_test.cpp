// The driver's modules on their own: bench parsing, the byte-enable rule,
// the persistence of media and the latency's deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "simdrv/transport/bench.h"
#include "simdrv/transport/device.h"
#include "simdrv/transport/latency.h"
#include "simdrv/registers/regspace.h"
#include "simdrv/transport/state.h"
#include "simdrv/transport/trace.h"
#include "platform/testing/sim_harness.h"

namespace simdrv {
namespace {

namespace fs = std::filesystem;

// Scratch directory for one test: made in the constructor, removed with its contents in the
// destructor. Each object deletes the path it holds, so a copy would remove the directory while
// the original still uses it; declare one per test and pass around only path().
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the unique suffix over the X characters in place, so this has to be a
    // writable array and not a pointer to a literal.
    char tmpl[] = "/tmp/qm-simdrv-unit-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // The overload taking an error_code doesn't report a failed removal by throwing, which from a
    // destructor would end the whole test run.
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Bench, ParsesSectionsAndKeepsModelKeysInOrder) {
  Bench bench;
  std::string error;
  ASSERT_TRUE(ParseBench(R"(
# comment
[driver]
latency_us = 250
[adapter]
BUS = PCIe
name = Some NIC
hub = 3
pla.E610 = 1
mac.00B8 = 2
medium.efuse.size = 0x200
medium.efuse.fill = 0
[netdevice]
desc = Other
[adapter]
)",
                         &bench, &error))
      << error;
  EXPECT_EQ(bench.latencyUs, 250u);
  ASSERT_EQ(bench.adapters.size(), 2u);
  const AdapterSpec& a = bench.adapters[0];
  EXPECT_EQ(a.bus, Bus::kPcie);
  EXPECT_EQ(a.name.value(), "Some NIC");
  EXPECT_EQ(a.hub.value(), 3);
  // Only pla.E610 and mac.00B8 count as model keys; bus, name and hub go into their own fields,
  // and the two medium.efuse keys merge into one media entry.
  ASSERT_EQ(a.modelKeys.size(), 2u);
  // Keys come out in lower case, as BUS also shows, while the value of name keeps its capitals.
  EXPECT_EQ(a.modelKeys[0].key, "pla.e610");
  EXPECT_EQ(a.modelKeys[1].line, 10);
  ASSERT_EQ(a.media.size(), 1u);
  EXPECT_EQ(a.media[0].size, 0x200u);
  EXPECT_EQ(a.media[0].fill, 0);
  // Adapters and netdevices share one sequence counted from 0, which keeps their order in the text
  // although they are stored in separate vectors: adapter 0, netdevice 1, adapter 2. The [driver]
  // section takes no number.
  EXPECT_EQ(bench.netdevices.at(0).sequence, 1);
  EXPECT_EQ(bench.adapters[1].sequence, 2);
  // The last section is empty, so this is the default bus.
  EXPECT_EQ(bench.adapters[1].bus, Bus::kUsb);
}

TEST(Bench, RejectsBrokenInput) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Messages are matched as substrings, so the parser may add detail after them. The two medium
  // cases leave the line number out of the match.
  const Case cases[] = {
      {"bus = usb\n", "line 1: key outside a section"},
      {"[adapter]\nbus = firewire\n", "line 2: bus must be usb or pcie"},
      {"[adapter]\nguid = 1234\n", "line 2: guid must look like"},
      {"[adapter]\nport = 99999\n", "line 2: port"},
      {"[adapter]\nno equals sign\n", "line 2: expected key = value"},
      {"[gadget]\n", "line 1: unknown section"},
      {"[netdevice]\ncolour = red\n", "line 2: unknown netdevice key"},
      {"[adapter]\nmedium.efuse.fill = 1\n", "medium efuse has no size"},
      {"[adapter]\nmedium.Bad-Name.size = 1\n", "bad medium name"},
  };
  for (const Case& c : cases) {
    Bench bench;
    std::string error;
    EXPECT_FALSE(ParseBench(c.text, &bench, &error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " -> " << error;
  }
}

// Model keys are checked in two stages: ParseBench stores them unjudged, and Device::Create
// refuses the bad ones. Each text must therefore parse before the device is tried.
TEST(Bench, DeviceRejectsBadModelKeys) {
  TempDir dir;
  const char* bad[] = {"pla.10000 = 1", "pla.FFFE = 1", "pla.0000:3 = 1", "pla.E610:1 = 0x100",
                       "phy.0.32 = 1",  "mac = 01:02",  "link = maybe",   "gphy_window_busy = soon",
                       "vendor_id = 0x10000"};
  for (const char* line : bad) {
    Bench bench;
    std::string error;
    ASSERT_TRUE(ParseBench(std::string("[adapter]\n") + line + "\n", &bench, &error)) << error;
    EXPECT_EQ(Device::Create(bench.adapters[0], dir.path(), &error), nullptr) << line;
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << line << " -> " << error;
  }
}

// The mask's low four bits select bytes of the first dword and its high four bits those of the
// last; dwords between are always enabled. Length 6 with 0x3C: C enables bytes 2 and 3, 3 enables
// bytes 4 and 5, giving "..xxxx". With a single dword the high bits are ignored, so length 4 with
// 0xF6 gives ".xx.".
TEST(ByteEnable, FirstAndLastDwordFollowTheMask) {
  struct Case {
    std::uint32_t length;
    std::uint8_t mask;
    const char* enabled;  // one character per block byte
  };
  const Case cases[] = {
      {4, 0x01, "x..."},        {4, 0xF6, ".xx."},        {3, 0x0F, "xxx"},
      {6, 0x3C, "..xxxx"},      {8, 0x81, "x......x"},    {12, 0x00, "....xxxx...."},
      {10, 0x3F, "xxxxxxxxxx"}, {9, 0xF0, "....xxxxx"},   {1, 0x01, "x"},
  };
  for (const Case& c : cases) {
    std::string got;
    // Two bytes past the block are asked for as well: they must be off even where the mask has a
    // bit for them, as for byte 3 of length 3 with 0x0F.
    for (std::uint32_t i = 0; i < c.length + 2; ++i) got += ByteEnabled(c.length, c.mask, i) ? 'x' : '.';
    EXPECT_EQ(got, std::string(c.enabled) + "..") << "length " << c.length << " mask " << int(c.mask);
  }
  // A block may end exactly at 0x10000: 0xFFFC + 4 fits, one byte more doesn't.
  EXPECT_EQ(CheckBlock(0xFFFC, 4), BlockCheck::kOk);
  EXPECT_EQ(CheckBlock(0xFFFC, 5), BlockCheck::kPastEnd);
  EXPECT_EQ(CheckBlock(0x0001, 4), BlockCheck::kUnaligned);
  EXPECT_EQ(CheckBlock(0, 0), BlockCheck::kBadLength);
  EXPECT_EQ(CheckBlock(0, 4097), BlockCheck::kBadLength);
}

TEST(Medium, InitialisesPersistsAndReloads) {
  TempDir dir;
  std::string error;
  MediumSpec spec{"eeprom", 16, 0xFF, ""};
  auto m = Medium::Open(dir.path(), "{GUID}", spec, &error);
  ASSERT_TRUE(m) << error;
  EXPECT_EQ(m->bytes(), std::vector<std::uint8_t>(16, 0xFF));
  EXPECT_TRUE(fs::exists(dir.path() + "/{GUID}.eeprom"));
  const std::uint8_t data[] = {1, 2, 3};
  // Bytes 13 to 15 are the last three of 16, so this write just fits.
  ASSERT_TRUE(m->Write(13, data, 3));
  EXPECT_FALSE(m->Write(14, data, 3));  // past the end: refused, nothing written
  EXPECT_TRUE(m->dirty());
  ASSERT_TRUE(m->Flush(&error)) << error;
  EXPECT_FALSE(m->dirty());
  // No temporary file is left behind.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);

  // The second object has only the flushed file to read from, so the values below prove what
  // reached the disk. Byte 12, next to the write, must still hold the fill.
  auto again = Medium::Open(dir.path(), "{GUID}", spec, &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->bytes()[13], 1);
  EXPECT_EQ(again->bytes()[15], 3);
  EXPECT_EQ(again->bytes()[12], 0xFF);
  // Another adapter's medium is separate.
  auto other = Medium::Open(dir.path(), "{OTHER}", spec, &error);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->bytes()[13], 0xFF);
}

TEST(Medium, FixturesAndSizeChanges) {
  TempDir dir;
  std::string fixture = dir.path() + "/fixture.bin";
  {
    std::ofstream out(fixture, std::ios::binary);
    out.write("\x11\x22\x33", 3);
  }
  std::string error;
  auto m = Medium::Open(dir.path(), "{G}", MediumSpec{"flash", 8, 0xFF, fixture}, &error);
  ASSERT_TRUE(m) << error;
  // The fixture's three bytes go to the start and the fill value takes the other five.
  EXPECT_EQ(m->bytes(), (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // A stored image wins over the fixture.
  const std::uint8_t z = 0;
  // Zero differs from the fixture's first byte, 0x11, so the reopened medium shows which source
  // was used.
  ASSERT_TRUE(m->Write(0, &z, 1));
  ASSERT_TRUE(m->Flush(&error));
  m = Medium::Open(dir.path(), "{G}", MediumSpec{"flash", 8, 0xFF, fixture}, &error);
  EXPECT_EQ(m->bytes()[0], 0);
  // A stored image of another size starts over.
  m = Medium::Open(dir.path(), "{G}", MediumSpec{"flash", 4, 0x00, ""}, &error);
  ASSERT_TRUE(m);
  // Had any of the old image been kept, byte 1 would be 0x22.
  EXPECT_EQ(m->bytes(), std::vector<std::uint8_t>(4, 0));
  // A fixture larger than the medium, or missing, is an error.
  EXPECT_FALSE(Medium::Open(dir.path(), "{H}", MediumSpec{"flash", 2, 0xFF, fixture}, &error));
  // The {H} medium has no stored image, which would otherwise take precedence and keep the fixture
  // from being read.
  EXPECT_NE(error.find("larger"), std::string::npos);
  EXPECT_FALSE(Medium::Open(dir.path(), "{H}", MediumSpec{"flash", 8, 0xFF, dir.path() + "/none"}, &error));
  // The medium's name becomes part of the file name, so one that would lead out of the directory
  // is refused.
  EXPECT_FALSE(Medium::Open(dir.path(), "{H}", MediumSpec{"../x", 8, 0xFF, ""}, &error));
}

// The code is written in hex and the status in decimal. An empty answer still leaves the space
// before it, so the line keeps its number of separators.
TEST(TraceFormat, FieldsAndEmptyAnswer) {
  const std::uint8_t req[] = {0x0B, 0xA0};
  EXPECT_EQ(Trace::FormatLine("Dev", 0x12C818, req, 0, req), "Dev 12C818 0BA0 0 0BA0\n");
  EXPECT_EQ(Trace::FormatLine("Dev", 0x12C81C, req, 1167, {}), "Dev 12C81C 0BA0 1167 \n");
}

// A buffer's zero bytes at its end past its first 64 are written "*N", and
// the tests' reader gives back every byte of it.
TEST(TraceFormat, ZeroTailPastTheFirstBytesIsCountedAndReadBackWhole) {
  auto hex = [](const std::vector<std::uint8_t>& b) {
    std::string s;
    char two[3];
    for (std::uint8_t v : b) {
      std::snprintf(two, sizeof two, "%02X", v);
      s += two;
    }
    return s;
  };
  // The last non-zero byte decides where the count starts, but never before byte 64. For block
  // that is byte 27, so 64 bytes are written and 4102 - 64 = 4038 counted; for late it is byte
  // 100, so 101 are written and 4001 counted. A buffer of 64 zeros or fewer has no count.
  std::vector<std::uint8_t> block(4102, 0);
  block[0] = 0x16;
  block[27] = 0xA5;
  std::vector<std::uint8_t> late = block;
  late[100] = 0x01;
  std::vector<std::uint8_t> lastByte = block;
  lastByte.back() = 0x7E;
  const struct {
    std::vector<std::uint8_t> buffer;
    std::string written;  // the request field as written
  } cases[] = {
      {block, hex(std::vector<std::uint8_t>(block.begin(), block.begin() + 64)) + "*4038"},
      {late, hex(std::vector<std::uint8_t>(late.begin(), late.begin() + 101)) + "*4001"},
      {lastByte, hex(lastByte)},
      {std::vector<std::uint8_t>(70, 0), std::string(128, '0') + "*6"},
      {std::vector<std::uint8_t>(64, 0), std::string(128, '0')},
      {std::vector<std::uint8_t>(12, 0), std::string(24, '0')},
  };
  for (const auto& c : cases) {
    const std::string line = Trace::FormatLine("Dev", 0x12C820, c.buffer, 0, c.buffer);
    EXPECT_EQ(line, "Dev 12C820 " + c.written + " 0 " + c.written + "\n");
    const std::string whole = "Dev 12C820 " + hex(c.buffer) + " 0 " + hex(c.buffer);
    // The reader takes a line without its newline, hence the shortened view.
    EXPECT_EQ(plat::testing::ExpandTraceLine(std::string_view(line).substr(0, line.size() - 1)), whole);
  }
  // A failed request's empty answer, and text that only looks like a count.
  EXPECT_EQ(plat::testing::ExpandTraceLine("Dev 12C81C 00*2 1167 "), "Dev 12C81C 000000 1167 ");
  // A star counts only with digits after it; otherwise the text comes back unchanged.
  EXPECT_EQ(plat::testing::ExpandTraceLine("a*b *"), "a*b *");
}

// The share of a wait that is spun follows the thread's wake-ups: one that
// came after the deadline raises it (the next sleep ends earlier), one in
// time lowers it, and it stays between a few microseconds and a busy host's
// wake-up delay.
TEST(DeadlineSpin, LateWakeUpsSpinMoreAndTimelyOnesLessWithinBounds) {
  // The calls go in pairs: WakeAt gives the time to sleep until, which is the deadline less the
  // spin, and Woke reports when the thread really woke, which adjusts the next spin.
  DeadlineSpin spin;
  const Nanoseconds deadline = 1'000'000'000;
  const Nanoseconds start = spin.spinNs();
  EXPECT_EQ(spin.WakeAt(deadline), deadline - start);
  spin.Woke(deadline + 1, deadline);
  EXPECT_GT(spin.spinNs(), start);
  const Nanoseconds raised = spin.spinNs();
  // Waking exactly at the deadline counts as in time.
  spin.Woke(deadline, deadline);
  EXPECT_LT(spin.spinNs(), raised);
  // Enough late wake-ups to reach the upper bound, at most 100 microseconds; one more must then
  // change nothing. The loop further down finds the lower bound the same way.
  for (int i = 0; i < 1000; ++i) spin.Woke(deadline + 1, deadline);
  const Nanoseconds most = spin.spinNs();
  EXPECT_LE(most, 100'000);
  spin.Woke(deadline + 1, deadline);
  EXPECT_EQ(spin.spinNs(), most);
  for (int i = 0; i < 1000; ++i) spin.Woke(deadline - 1, deadline);
  const Nanoseconds least = spin.spinNs();
  // The spin never shrinks to zero, so the sleep is always set to end before the deadline.
  EXPECT_GT(least, 0);
  spin.Woke(deadline - 1, deadline);
  EXPECT_EQ(spin.spinNs(), least);
  EXPECT_LT(least, start);
}

}  // namespace
}  // namespace simdrv
