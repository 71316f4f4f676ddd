// Identification of every chip code and model code on simulated adapters: each
// row is a bench section and the identity the three stages must find.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "linkprobe/access/linkprobe.h"
#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/identify.h"
#include "otpwriter/core/tests/test_util.h"
#include "platform/testing/sim_harness.h"
#include "platform/utf16.h"

namespace {

using namespace otp;
using plat::testing::SimHarness;

// One adapter and the identity expected for it. Tests that call Run directly, without Check, fill
// the expectations with zeros, and those are then not compared.
struct Row {
  std::string keys;  // bench lines of the adapter
  // Compared with USBNicChipType and ChipName. They are separate results: model 0x0101 occurs on
  // chip 0x3001 as well as on 0x3002.
  std::uint32_t chip, model;
  // 2 is Fast Ethernet, 4 gigabit, 8 the DASH chip and 16 the 2.5 gigabit chips.
  std::uint32_t family;
  // Two separate warnings: newer for a version value beyond the known ones, unknownSub for a
  // sub-version or option value that no rule names. In both cases a nearest chip and model is
  // still given.
  std::uint32_t newer, unknownSub;
  int packaging;  // -1: not checked
  int wrcnt;      // -1: not checked
  const char* sn = nullptr;  // expected ChipSnText as narrow text, null: not checked
};

// The request comes from calloc, so it has to go back through free; the default deleter would use
// delete on it, which is undefined.
struct Free {
  void operator()(QmIoRequest* p) const { std::free(p); }
};

// Runs real identification against simulated adapters. The member order matters: members are
// destroyed in reverse, so the simulator goes first, while the request and the console capture
// still exist.
class IdentifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Zeroed memory gives each test the same start: apart from the two fields set below, a switch
    // such as OemBrand or SwChipTypeGiven is off until a test sets it.
    io_.reset(static_cast<QmIoRequest*>(std::calloc(1, sizeof(QmIoRequest))));
    io_->MsgMask = kDefaultMsgMask;
    io_->MaxRegSizeRW = 4096;
  }

  // Starts the driver on one adapter per row and identifies each.
  void Run(const std::vector<Row>& rows, std::vector<PgAdapter>* out, std::vector<PG_Status>* codes) {
    // Results go out through pointers because ASSERT macros need a function returning void. One
    // bench holds the sections of all rows, so a single driver start serves the whole table.
    std::string bench;
    for (const Row& r : rows) bench += "[adapter]\n" + r.keys + "\n";
    ASSERT_TRUE(sim_.StartWithBench(bench)) << sim_.Error();
    const std::vector<std::string> names = sim_.DeviceNames();
    // The device names are paired with the rows by index, which makes sense only when the driver
    // shows exactly one device for each section.
    ASSERT_EQ(names.size(), rows.size());
    // Sized before the loop, so the references into the vector stay valid, and cleared, so nothing
    // is left of an earlier run.
    out->assign(rows.size(), PgAdapter{});
    codes->assign(rows.size(), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      PgAdapter& a = (*out)[i];
      // The adapter keeps the driver's information as raw bytes. Writing through this view puts
      // path and handle inside the record that IdentifyAdapter receives.
      auto* info = reinterpret_cast<Direct_ADAPTER_INFO*>(a.AdapterInfo.bytes);
      const std::u16string path = u"\\\\.\\" + plat::Utf8ToUtf16(names[i]);
      // The extra unit copies the terminating zero, and the factor turns UTF-16 units into bytes.
      std::memcpy(info->DevicePath, path.c_str(), (path.size() + 1) * sizeof(char16_t));
      info->BusType = 2;
      info->DeviceHandle = Direct_API_Open(path.c_str());
      ASSERT_NE(info->DeviceHandle, INVALID_HANDLE_VALUE);
      // Diagnostic access has to be on before identification reads any register, so a failure here
      // ends the run instead of giving a misleading identity.
      ASSERT_EQ(Direct_API_EnableQLMDiag(info), 1);
      (*codes)[i] = IdentifyAdapter(io_.get(), &a);
      // The record returned to the caller still holds the old handle value. Callers may look at
      // the identity but not use the record for further access.
      Direct_API_Close(info->DeviceHandle);
    }
    // Asked once after the loop, so a wrong access by any of the adapters fails the run even when
    // each identity is right.
    EXPECT_EQ(sim_.Violations(), "") << "protocol faults counted by the driver";
  }

  // Compares each result with its row. NewerChipRev and UnknownChipSubRev are compared in each
  // row, so a row expecting 0 also proves that no warning was raised.
  void Check(const std::vector<Row>& rows) {
    std::vector<PgAdapter> found;
    std::vector<PG_Status> codes;
    Run(rows, &found, &codes);
    // The second bound covers a Run that stopped early at an ASSERT: the vector may then be empty,
    // and the loop must not index it.
    for (std::size_t i = 0; i < rows.size() && i < found.size(); ++i) {
      const Row& r = rows[i];
      const PgAdapter& a = found[i];
      // Adds the bench lines of the row to a failure message; without them the failing adapter
      // could not be told from the others in the table.
      SCOPED_TRACE(r.keys);
      EXPECT_EQ(codes[i], 0u);
      EXPECT_EQ(a.USBNicChipType, r.chip);
      EXPECT_EQ(a.ChipName, r.model);
      EXPECT_EQ(a.ChipFamily, r.family);
      EXPECT_EQ(a.NewerChipRev, r.newer);
      EXPECT_EQ(a.UnknownChipSubRev, r.unknownSub);
      if (r.packaging >= 0) {
        EXPECT_EQ(a.ChipPackagingVer, r.packaging);
      }
      if (r.wrcnt >= 0) {
        EXPECT_EQ(a.EfuseWrCnt, r.wrcnt);
      }
      if (r.sn) {
        for (int k = 0; k < 6; ++k) {
          // The text is held as UTF-16 bytes, low byte first. For "0A1B2C", byte 0 is '0', byte 1
          // is 0 and byte 2 is 'A'. The expected text must have at least six characters.
          EXPECT_EQ(a.ChipSnText[2 * k], static_cast<std::uint8_t>(r.sn[k]));
          EXPECT_EQ(a.ChipSnText[2 * k + 1], 0);
        }
      }
    }
  }

  otptest::CapturedConsole console_;
  std::unique_ptr<QmIoRequest, Free> io_;
  SimHarness sim_;
};

// Builds the bench lines for a model code or name. Further keys follow the model line, each with
// its own line end, and refine it: M("0x0101", "chip_code = 0x3002\n") puts model 0x0101 on chip
// 0x3002.
std::string M(const char* model, const char* more = "") { return std::string("model = ") + model + "\n" + more; }

// Every model code identification can give, on every chip code.
TEST_F(IdentifyTest, EveryModelCodeOnEveryChipCode) {
  // The columns follow Row: keys, chip, model, family, the two flags, packaging, write counter and
  // serial text. A chip_code line moves a model to another chip than its usual one. The table has
  // 62 rows in one bench and the driver serves up to 64 adapters, so a longer table has to be
  // split as the raw register test does.
  const std::vector<Row> rows = {
      {M("0x0001"), 0x2001, 0x0001, 2, 0, 0, 1, 0},
      {M("0x0002"), 0x2002, 0x0002, 2, 0, 0, 4, 0},
      {M("0x0003", "chip_code = 0x2002\n"), 0x2002, 0x0003, 2, 0, 0, 1, -1},
      {M("0x0004"), 0x2002, 0x0004, 2, 0, 0, 4, -1},
      {M("0x0005", "fuse_wrcnt = 2\n"), 0x1001, 0x0005, 2, 0, 0, 4, 2},
      {M("QML7350BPU"), 0x2002, 0x0006, 2, 0, 0, -1, -1},
      {M("0x0101"), 0x3001, 0x0101, 4, 0, 0, 4, 0},
      {M("0x0101", "chip_code = 0x3002\npackaging = 5\n"), 0x3002, 0x0101, 4, 0, 0, 5, -1},
      {M("0x0102"), 0x3003, 0x0102, 4, 0, 0, -1, -1},
      {M("0x0103"), 0x3003, 0x0103, 4, 0, 0, -1, -1},
      {M("0x0104"), 0x3003, 0x0104, 4, 0, 0, -1, -1},
      {M("0x0105"), 0x3003, 0x0105, 4, 0, 0, -1, -1},
      {M("0x0107"), 0x3004, 0x0107, 4, 0, 0, -1, -1},
      {M("0x0108"), 0x3004, 0x0108, 4, 0, 0, -1, -1},
      {M("0x0109"), 0x3004, 0x0109, 4, 0, 0, -1, -1},
      {M("0x010A"), 0x3004, 0x010A, 4, 0, 0, -1, -1},
      {M("0x010B"), 0x3004, 0x010B, 4, 0, 0, -1, -1},
      {M("0x010C", "chip_sn = 0A1B2C\n"), 0x3005, 0x010C, 4, 0, 0, 4, -1, "0A1B2C"},
      {M("0x0110", "packaging = 5\n"), 0x3005, 0x0110, 4, 0, 0, 5, -1},
      {M("0x0201", "packaging = 2\n"), 0x3101, 0x0201, 4, 0, 0, 2, -1},
      {M("0x0202", "packaging = 3\n"), 0x3102, 0x0202, 4, 0, 0, 3, -1},
      {M("0x0203", "packaging = 4\n"), 0x3102, 0x0203, 4, 0, 0, 4, -1},
      {M("0x0204"), 0x3102, 0x0204, 4, 0, 0, 0, -1},
      {M("0x0205"), 0x3102, 0x0205, 4, 0, 0, -1, -1},
      {M("0x0206"), 0x3102, 0x0206, 4, 0, 0, -1, -1},
      {M("0x0207"), 0x3102, 0x0207, 4, 0, 0, -1, -1},
      {M("0x0208"), 0x3102, 0x0208, 4, 0, 0, -1, -1},
      {M("0x0209"), 0x3102, 0x0209, 4, 0, 1, -1, -1},
      {M("0x020A"), 0x3102, 0x020A, 4, 0, 0, -1, -1},
      {M("0x020B"), 0x3102, 0x020B, 4, 0, 0, -1, -1},
      {M("0x020C", "fuse_wrcnt = 15\n"), 0x3103, 0x020C, 4, 0, 0, -1, 15},
      {M("0x020E", "chip_code = 0x3104\n"), 0x3104, 0x020E, 4, 0, 0, -1, -1},
      {M("0x0210"), 0x3104, 0x0210, 4, 0, 0, -1, -1},
      {M("0x0214"), 0x3104, 0x0214, 4, 0, 0, -1, -1},
      {M("0x0215"), 0x3103, 0x0215, 4, 0, 0, -1, -1},
      {M("0x0216", "fuse_wrcnt = 9\n"), 0x3105, 0x0216, 4, 0, 0, -1, 9},
      {M("0x0218"), 0x3105, 0x0218, 4, 0, 0, -1, -1},
      {M("0x021A"), 0x3106, 0x021A, 4, 0, 0, -1, -1},
      {M("0x021E"), 0x3106, 0x021E, 4, 0, 0, -1, -1},
      {M("0x021F"), 0x3105, 0x021F, 4, 0, 0, -1, -1},
      {M("0x0301"), 0x0201, 0x0301, 8, 0, 0, 0, 16},
      {M("0x0401", "packaging = 7\n"), 0x4001, 0x0401, 16, 0, 0, 7, 16},
      {M("0x0402"), 0x4002, 0x0402, 16, 0, 0, 0, 16},
      {M("0x0403"), 0x4001, 0x0403, 16, 0, 0, -1, -1},
      {M("0x0404"), 0x4003, 0x0404, 16, 0, 0, 8, 16},
      {M("0x0501", "sn_index = 7\nfuse_wrcnt = 16\n"), 0x4101, 0x0501, 16, 0, 0, 4, 16},
      {M("0x0502", "packaging = 5\n"), 0x4102, 0x0502, 16, 0, 0, 5, -1},
      {M("0x0503"), 0x4101, 0x0503, 16, 0, 0, -1, -1},
      {M("0x0504"), 0x4102, 0x0504, 16, 0, 0, -1, -1},
      {M("0x0505"), 0x4101, 0x0505, 16, 0, 0, -1, -1},
      {M("0x0506"), 0x4102, 0x0506, 16, 0, 0, -1, -1},
      {M("0x0507"), 0x4101, 0x0507, 16, 0, 0, -1, -1},
      {M("0x0508"), 0x4102, 0x0508, 16, 0, 0, -1, -1},
      {M("0x0801", "packaging = 3\n"), 0x3201, 0x0801, 4, 0, 0, 3, -1},
      {M("0x0804"), 0x3201, 0x0804, 4, 0, 0, -1, -1},
      {M("0x0805"), 0x3201, 0x0805, 4, 0, 0, -1, -1},
      // a nonzero sub-version on the 0x6400 line is always flagged
      {M("0x0807"), 0x3202, 0x0807, 4, 0, 1, -1, -1},
      {M("0x080A"), 0x3203, 0x080A, 4, 0, 1, -1, -1},
      {M("0x080D"), 0x3204, 0x080D, 4, 0, 1, -1, -1},
      {M("0x0810"), 0x3205, 0x0810, 4, 0, 1, -1, -1},
      {M("0x0901"), 0x4103, 0x0901, 16, 0, 0, -1, -1},
      {M("0x0903", "chip_sn = 12ab56\n"), 0x4103, 0x0903, 16, 0, 0, -1, -1, "12ab56"},
  };
  Check(rows);
}

// Values outside the known rules: the nearest chip and model, flagged.
TEST_F(IdentifyTest, NewerRevisionsUnknownSubVersionsAndOptionValues) {
  // No row raises both flags. A newer_rev row moves to the last known chip of its line: model
  // 0x0001, normally on chip 0x2001, is found on 0x2002 with NewerChipRev set. An odd option value
  // keeps the chip and falls back to a default model. On model 0x0401, 0xD81E = 0x8142 lies
  // outside 0x8000 to 0x80FF and is flagged, while 0x8042 lies inside and names model 0x0403
  // without a flag.
  const std::vector<Row> rows = {
      {M("0x0101", "newer_rev = 1\n"), 0x3004, 0x0107, 4, 1, 0, -1, -1},
      {M("0x0001", "newer_rev = 1\n"), 0x2002, 0x0001, 2, 1, 0, -1, -1},
      {M("0x0202", "newer_rev = 1\n"), 0x3102, 0x0202, 4, 1, 0, -1, -1},
      {M("0x0801", "newer_rev = 1\n"), 0x3201, 0x0801, 4, 1, 0, -1, -1},
      {M("0x0401", "newer_rev = 1\n"), 0x4002, 0x0401, 16, 1, 0, -1, -1},
      {M("0x0501", "newer_rev = 1\n"), 0x4103, 0x0901, 16, 1, 0, -1, -1},
      {M("0x0102", "sub_ver = 2\n"), 0x3003, 0x0102, 4, 0, 1, -1, -1},
      {M("0x0202", "sub_ver = 0x23\n"), 0x3106, 0x0216, 4, 0, 1, -1, -1},
      {M("0x0801", "sub_ver = 0x05\n"), 0x3205, 0x080D, 4, 0, 1, -1, -1},
      {M("0x0501", "sub_ver = 3\n"), 0x4101, 0x0501, 16, 0, 1, -1, -1},
      {M("0x0401", "usb.D81E:2 = 0x8142\n"), 0x4001, 0x0401, 16, 0, 1, -1, -1},
      {M("0x0401", "usb.D81E:2 = 0x8042\n"), 0x4001, 0x0403, 16, 0, 0, -1, -1},
      {M("0x0107", "usb.D81A:2 = 0x0400\n"), 0x3004, 0x0107, 4, 0, 1, -1, -1},
      {M("0x0005", "usb.C2AC:2 = 0x0020\n"), 0x1001, 0x0005, 2, 0, 1, -1, -1},
      {M("0x0002", "usb.C2AC:2 = 0x0200\n"), 0x2002, 0x0001, 2, 0, 1, -1, -1},
      // bit 8 is not an option bit
      {M("0x0002", "usb.C2AC:2 = 0x0100\n"), 0x2002, 0x0002, 2, 0, 0, -1, -1},
      // the write counter: 0xFC at 191 gives 2; 0x00 at 1295 and 0x80 at 1294 give 15
      {M("0x0101", "fuse.BF = 0xFC\n"), 0x3001, 0x0101, 4, 0, 0, -1, 2},
      {M("0x020C", "fuse.50F = 0x00\nfuse.50E = 0x80\n"), 0x3103, 0x020C, 4, 0, 0, -1, 15},
      {M("0x0216", "fuse_wrcnt = 16\n"), 0x3105, 0x0216, 4, 0, 0, -1, 16},
  };
  // The write counter is the number of cleared bits. 0xFC has two zero bits and gives 2; 0x00 and
  // 0x80 have eight and seven and give 15 together.
  Check(rows);
}

TEST_F(IdentifyTest, UnknownVersionValueIsForcedByTheSwitchOrRefused) {
  // The switch is a fallback for a version value that identification does not know. The first
  // adapter has such a value, 0x1230; the second has a known one, to show that the switch does not
  // override a real identity.
  io_->SwChipTypeGiven = 1;
  io_->SwChipType = 2;
  std::vector<PgAdapter> found;
  std::vector<PG_Status> codes;
  // Run instead of Check: the zeros in the rows are placeholders, and the fields of interest are
  // compared one by one below.
  Run({{"bcd_device = 0x3000\npla.E612:2 = 0x1230\nfuse_chip = 0x3201\n", 0, 0, 0, 0, 0, -1, -1},
       {M("0x0101"), 0, 0, 0, 0, 0, -1, -1}},
      &found, &codes);
  // Stops before the indexing below if Run ended early and left the vector empty.
  ASSERT_EQ(found.size(), 2u);
  // the switch gives family 4, chip 0x3201 and NewerChipRev; the model comes from stage 2
  EXPECT_EQ(codes[0], 0u);
  EXPECT_EQ(found[0].USBNicChipType, 0x3201u);
  EXPECT_EQ(found[0].ChipFamily, 4u);
  // A forced chip is marked as newer, so later code can tell it from one found by its version
  // value.
  EXPECT_EQ(found[0].NewerChipRev, 1u);
  // a known version value ignores it
  EXPECT_EQ(found[1].USBNicChipType, 0x3001u);
  EXPECT_EQ(found[1].NewerChipRev, 0u);
}

// The DASH chip is recognised from a dword at USB 0x40. The raw table accepts 0x50000000 and
// 0x50200000 there; the 0x12340000 used here fits neither, so each attempt fails.
TEST_F(IdentifyTest, DashChipWithoutItsVersionDwordIsRetriedFiveTimesThenRefused) {
  std::vector<PgAdapter> found;
  std::vector<PG_Status> codes;
  Run({{"bcd_device = 0x0200\nusb.0040 = 0x12340000\n", 0, 0, 0, 0, 0, -1, -1}}, &found, &codes);
  EXPECT_EQ(codes[0], E_PG_NOT_SUPPORT_NIC);
  const std::string text = console_.Text();
  EXPECT_NE(text.find("Get chip type fail! Count = 5\n"), std::string::npos);
  // Together with the line above this fixes the number of attempts at exactly five: a fifth is
  // reported and a sixth is not.
  EXPECT_EQ(text.find("Get chip type fail! Count = 6\n"), std::string::npos);
  EXPECT_NE(text.find("Can Not Get TCR!!! \n"), std::string::npos);
}

// The brand setting filters by model, not by chip family: 0x0401 and 0x0503 are both 2.5 gigabit
// models, and just the second is accepted. The refusal of the first adapter leaves the next one
// unaffected.
TEST_F(IdentifyTest, OemBuildRefusesMakerModels) {
  io_->OemBrand = 1;
  std::vector<PgAdapter> found;
  std::vector<PG_Status> codes;
  Run({{M("0x0401"), 0, 0, 0, 0, 0, -1, -1}, {M("0x0503"), 0, 0, 0, 0, 0, -1, -1}}, &found, &codes);
  EXPECT_EQ(codes[0], E_PG_NOT_SUPPORT_NIC);
  EXPECT_EQ(codes[1], 0u);
  EXPECT_EQ(found[1].ChipName, 0x0503u);
}

TEST_F(IdentifyTest, FailedFuseReadStillCleansUpAndRestoresTheAccessVersion) {
  // Identification switches the fuse access to what the chip needs, v3 here, and must put the
  // caller's values back. Presets of 2 and 1 differ from the zeros of a fresh request and from v3,
  // so a restore that is skipped, or that just clears the fields, is noticed.
  io_->Fuse.EfuseAccessVer = 2;
  io_->Fuse.EfuseDwordOnly = 1;
  std::vector<PgAdapter> found;
  std::vector<PG_Status> codes;
  // a v3 fuse that never finishes a command
  Run({{M("0x0216", "fuse_busy = never\n"), 0, 0, 0, 0, 0, -1, -1}}, &found, &codes);
  // Any error status will do; the test is about the state left behind after the failure.
  EXPECT_NE(codes[0], 0u);
  EXPECT_EQ(io_->Fuse.EfuseAccessVer, 2u);
  EXPECT_EQ(io_->Fuse.EfuseDwordOnly, 1u);
  // bit 0x10 of PLA 0xE85B and bits 6-7 of PLA 0xE81C are cleared again
  EXPECT_EQ(std::stoul(sim_.Control("get 0 pla.E85B 1").substr(3), nullptr, 16) & 0x10, 0u);
  // 0xC0 covers bits 6 and 7; the other bits of the register are not judged.
  EXPECT_EQ(std::stoul(sim_.Control("get 0 pla.E81C 1").substr(3), nullptr, 16) & 0xC0, 0u);
}


// ---- identification from raw register values ---------------------------------------

namespace raw {

// Bench lines of an adapter given only by what its registers hold: the
// bcdDevice, the version register, the family's packaging register, the
// sub-version and the option registers, and a blank fuse of the chip's access
// protocol for the write counter. No identity key of the driver's model.
std::string Fe(unsigned tcr, unsigned dc00, unsigned c340, unsigned c2ac) {
  // The number after the colon is the register width in bytes, which is why two-byte values print
  // four hex digits and the one-byte value prints two. snprintf cuts text that does not fit
  // without any error here, so added lines may need a larger buffer.
  char b[200];
  std::snprintf(b, sizeof b,
                "bcd_device = 0x2000\npla.E612:2 = 0x%04X\npla.DC00:2 = 0x%04X\nusb.C340:1 = 0x%02X\n"
                "usb.C2AC:2 = 0x%04X\nfuse = v1\n",
                tcr, dc00, c340, c2ac);
  // Returning the array makes a std::string copy of it, so the local buffer does not outlive its
  // use.
  return b;
}
std::string Ge(unsigned tcr, unsigned sub, unsigned d81a, unsigned d81e, const char* fuse) {
  char b[200];
  std::snprintf(b, sizeof b,
                "bcd_device = 0x3000\npla.E612:2 = 0x%04X\nusb.CD14:1 = 0x%02X\nusb.D81A:2 = 0x%04X\n"
                "usb.D81E:2 = 0x%04X\nfuse = %s\n",
                tcr, sub, d81a, d81e, fuse);
  return b;
}
std::string G25(unsigned tcr, unsigned pcr, unsigned sub, unsigned d81a, unsigned d81e) {
  // The mask drops the low revision bits: 0x7400, 0x7410 and 0x7420 all become 0x7400, while
  // 0x7020 and 0x7030 become 0x7000. The result picks the register that holds pcr and whether a
  // fuse line is written.
  const bool line74 = (tcr & 0x7C00) == 0x7400;
  char b[220];
  std::snprintf(b, sizeof b,
                "bcd_device = 0x3000\npla.E612:2 = 0x%04X\npla.%s:2 = 0x%04X\nusb.D8A0:1 = 0x%02X\n"
                "usb.D81A:2 = 0x%04X\nusb.D81E:2 = 0x%04X\n%s",
                tcr, line74 ? "DD1C" : "DC48", pcr, sub, d81a, d81e, line74 ? "fuse = v2\n" : "");
  return b;
}

// A shorter Row for raw values. The test turns it into a Row with NewerChipRev expected as 0 and
// packaging and write counter unchecked.
struct Expect {
  std::string keys;
  std::uint32_t chip, model, family;
  std::uint32_t flagged;  // UnknownChipSubRev
};

// Typed from the identification rules: chip code by version value and
// sub-version, model by option registers, the masks at their edges.
std::vector<Expect> Table() {
  // Values just outside a mask must change nothing: 0x011F & 0xFEE0 is 0, and 0x311F & 0xFEE0 is
  // 0x3000. The first option register goes before the second: on 0x6010, m = 0x1000 with o =
  // 0x0200 gives model 0x0208, not the 0x0205 that o alone gives. In the sub-version, 0x10 moves
  // to the next chip, so 0x01 is 0x3103 and 0x11 is 0x3104. On 0x7030 the packaging value sits
  // above bit 0: 3 << 1 selects chip 0x4003, 2 << 1 stays on 0x4002.
  return {
      // Fast Ethernet: o = USB 0xC2AC & 0xFEE0, g = PLA 0xDC00 bit 3, h = USB 0xC340 bit 0
      {Fe(0x4800, 0, 0, 0), 0x1001, 0x0005, 2, 0},
      {Fe(0x4800, 0, 0, 0x011F), 0x1001, 0x0005, 2, 0},  // bits outside the mask
      {Fe(0x4800, 0, 0, 0x0020), 0x1001, 0x0005, 2, 1},
      {Fe(0x4800, 0, 1, 0), 0x1001, 0x0005, 2, 1},
      {Fe(0x4C00, 0x08, 0, 0), 0x2001, 0x0001, 2, 0},
      {Fe(0x4C00, 0x08, 1, 0), 0x2001, 0x0003, 2, 0},
      {Fe(0x4C00, 0, 0, 0), 0x2001, 0x0002, 2, 0},
      {Fe(0x4C00, 0, 1, 0), 0x2001, 0x0004, 2, 0},
      {Fe(0x4C00, 0, 0, 0x3000), 0x2001, 0x0006, 2, 0},
      {Fe(0x4C00, 0, 0, 0x311F), 0x2001, 0x0006, 2, 0},
      {Fe(0x4C00, 0, 0, 0x0020), 0x2001, 0x0001, 2, 1},
      {Fe(0x4C10, 0x08, 0, 0), 0x2002, 0x0001, 2, 0},
      {Fe(0x4C10, 0, 1, 0), 0x2002, 0x0004, 2, 0},
      {Fe(0x4C10, 0, 0, 0x3000), 0x2002, 0x0006, 2, 0},
      // Gigabit: m = USB 0xD81A & 0xFEF0, o = USB 0xD81E & 0xFF00
      {Ge(0x5C00, 0, 0, 0, "v1"), 0x3001, 0x0101, 4, 0},
      {Ge(0x5C00, 0, 0x010F, 0, "v1"), 0x3001, 0x0101, 4, 0},  // bits outside the mask
      {Ge(0x5C00, 0, 0x0010, 0, "v1"), 0x3001, 0x0101, 4, 1},
      {Ge(0x5C10, 0, 0, 0, "v1"), 0x3002, 0x0101, 4, 0},
      {Ge(0x5C20, 0, 0, 0, "v1"), 0x3003, 0x0102, 4, 0},
      {Ge(0x5C20, 0, 0x0010, 0, "v1"), 0x3003, 0x0103, 4, 0},
      {Ge(0x5C20, 0, 0x0200, 0, "v1"), 0x3003, 0x0104, 4, 0},
      {Ge(0x5C20, 0, 0x1000, 0, "v1"), 0x3003, 0x0105, 4, 0},
      {Ge(0x5C20, 0, 0x0020, 0, "v1"), 0x3003, 0x0102, 4, 1},
      {Ge(0x5C30, 0, 0, 0, "v1"), 0x3004, 0x0107, 4, 0},
      {Ge(0x5C30, 0, 0x0010, 0, "v1"), 0x3004, 0x0109, 4, 0},
      {Ge(0x5C30, 0, 0x0200, 0, "v1"), 0x3004, 0x0108, 4, 0},
      {Ge(0x5C30, 0, 0x1000, 0, "v1"), 0x3004, 0x010A, 4, 0},
      {Ge(0x5C30, 0, 0x2000, 0, "v1"), 0x3004, 0x010B, 4, 0},
      {Ge(0x5C30, 1, 0, 0x0200, "v1"), 0x3005, 0x0110, 4, 0},
      {Ge(0x5C30, 1, 0, 0, "v1"), 0x3005, 0x010C, 4, 0},
      {Ge(0x5C30, 1, 0, 0x00FF, "v1"), 0x3005, 0x010C, 4, 0},  // low byte outside the mask
      {Ge(0x6000, 0, 0, 0, "v1"), 0x3101, 0x0201, 4, 0},
      {Ge(0x6000, 0, 0, 0x0100, "v1"), 0x3101, 0x0201, 4, 1},
      {Ge(0x6010, 0, 0x1000, 0, "v1"), 0x3102, 0x0207, 4, 0},
      {Ge(0x6010, 0, 0x1000, 0x0200, "v1"), 0x3102, 0x0208, 4, 0},
      {Ge(0x6010, 0, 0x1000, 0x0100, "v1"), 0x3102, 0x0209, 4, 1},
      {Ge(0x6010, 0, 0x0010, 0, "v1"), 0x3102, 0x0203, 4, 0},
      {Ge(0x6010, 0, 0x0200, 0, "v1"), 0x3102, 0x020A, 4, 0},
      {Ge(0x6010, 0, 0, 0, "v1"), 0x3102, 0x0202, 4, 0},
      {Ge(0x6010, 0, 0, 0x0100, "v1"), 0x3102, 0x0204, 4, 0},
      {Ge(0x6010, 0, 0, 0x0200, "v1"), 0x3102, 0x0205, 4, 0},
      {Ge(0x6010, 0, 0, 0x0400, "v1"), 0x3102, 0x0206, 4, 0},
      {Ge(0x6010, 0, 0, 0x0800, "v1"), 0x3102, 0x020B, 4, 0},
      {Ge(0x6010, 0x01, 0x0200, 0, "v2"), 0x3103, 0x0214, 4, 0},
      {Ge(0x6010, 0x01, 0, 0, "v2"), 0x3103, 0x020C, 4, 0},
      {Ge(0x6010, 0x01, 0, 0x0100, "v2"), 0x3103, 0x020E, 4, 0},
      {Ge(0x6010, 0x01, 0, 0x0400, "v2"), 0x3103, 0x0210, 4, 0},
      {Ge(0x6010, 0x01, 0, 0x0800, "v2"), 0x3103, 0x0215, 4, 0},
      {Ge(0x6010, 0x11, 0, 0, "v2"), 0x3104, 0x020C, 4, 0},
      {Ge(0x6010, 0x02, 0x0200, 0, "v3"), 0x3105, 0x021E, 4, 0},
      {Ge(0x6010, 0x02, 0, 0, "v3"), 0x3105, 0x0216, 4, 0},
      {Ge(0x6010, 0x02, 0, 0x1000, "v3"), 0x3105, 0x0216, 4, 0},
      {Ge(0x6010, 0x02, 0, 0x0100, "v3"), 0x3105, 0x0218, 4, 0},
      {Ge(0x6010, 0x02, 0, 0x0400, "v3"), 0x3105, 0x021A, 4, 0},
      {Ge(0x6010, 0x02, 0, 0x0800, "v3"), 0x3105, 0x021F, 4, 0},
      {Ge(0x6010, 0x12, 0, 0, "v3"), 0x3106, 0x0216, 4, 0},
      {Ge(0x6400, 0, 0, 0, "v1"), 0x3201, 0x0801, 4, 0},
      {Ge(0x6400, 0, 0, 0x0200, "v1"), 0x3201, 0x0804, 4, 0},
      {Ge(0x6400, 0, 0x0200, 0, "v1"), 0x3201, 0x0805, 4, 0},
      // chip 0x3201 with a nonzero sub-version is always flagged
      {Ge(0x6400, 0x01, 0, 0, "v2"), 0x3202, 0x0807, 4, 1},
      {Ge(0x6400, 0x01, 0, 0x0200, "v2"), 0x3202, 0x080A, 4, 1},
      {Ge(0x6400, 0x11, 0, 0, "v2"), 0x3203, 0x0807, 4, 1},
      {Ge(0x6400, 0x02, 0, 0, "v3"), 0x3204, 0x080D, 4, 1},
      {Ge(0x6400, 0x02, 0, 0x0200, "v3"), 0x3204, 0x0810, 4, 1},
      {Ge(0x6400, 0x12, 0, 0, "v3"), 0x3205, 0x080D, 4, 1},
      // 2.5 Gigabit: t = USB 0xD81A & 0xFEF0, w = USB 0xD81E; OEM 0x8000-0x80FF
      {G25(0x7020, 0, 0, 0x1000, 0x00FF), 0x4001, 0x0402, 16, 0},
      {G25(0x7020, 0, 0, 0, 0), 0x4001, 0x0401, 16, 0},
      {G25(0x7020, 0, 0, 0x010F, 0x00FF), 0x4001, 0x0401, 16, 0},  // bits outside the mask, w still low
      {G25(0x7020, 0, 0, 0, 0x0100), 0x4001, 0x0401, 16, 1},
      {G25(0x7020, 0, 0, 0, 0x8000), 0x4001, 0x0403, 16, 0},
      {G25(0x7020, 0, 0, 0, 0x80FF), 0x4001, 0x0403, 16, 0},
      {G25(0x7020, 0, 0, 0, 0x8100), 0x4001, 0x0401, 16, 1},
      {G25(0x7020, 0, 0, 0x0010, 0), 0x4001, 0x0401, 16, 1},
      {G25(0x7030, 2 << 1, 0, 0, 0x8042), 0x4002, 0x0403, 16, 0},
      {G25(0x7030, 0, 0, 0, 0), 0x4002, 0x0401, 16, 0},
      {G25(0x7030, 3 << 1, 0, 0, 0), 0x4003, 0x0404, 16, 0},
      {G25(0x7030, 3 << 1, 0, 0, 0x0100), 0x4003, 0x0404, 16, 1},
      {G25(0x7400, 0, 0, 0x1000, 0), 0x4101, 0x0502, 16, 0},
      {G25(0x7400, 0, 0, 0x1000, 0x0200), 0x4101, 0x0508, 16, 0},
      {G25(0x7400, 0, 0, 0x1000, 0x0400), 0x4101, 0x0501, 16, 1},
      {G25(0x7400, 0, 0, 0x0010, 0), 0x4101, 0x0504, 16, 0},
      {G25(0x7400, 0, 0, 0, 0), 0x4101, 0x0501, 16, 0},
      {G25(0x7400, 0, 0, 0, 0x80FF), 0x4101, 0x0503, 16, 0},
      {G25(0x7400, 0, 0, 0, 0x0100), 0x4101, 0x0505, 16, 0},
      {G25(0x7400, 0, 0, 0, 0x0200), 0x4101, 0x0506, 16, 0},
      {G25(0x7400, 0, 0, 0, 0x0800), 0x4101, 0x0507, 16, 0},
      {G25(0x7400, 0, 3, 0, 0), 0x4101, 0x0501, 16, 1},  // sub-version above 2
      {G25(0x7410, 0, 1, 0, 0), 0x4102, 0x0501, 16, 0},
      {G25(0x7420, 0, 0, 0, 0), 0x4103, 0x0901, 16, 0},
      {G25(0x7420, 0, 0, 0, 0x0100), 0x4103, 0x0903, 16, 0},
      {G25(0x7420, 0, 0, 0, 0x8000), 0x4103, 0x0901, 16, 1},
      // the DASH chip: its version dword at USB 0x40
      {"bcd_device = 0x0200\nusb.0040 = 0x50000000\n", 0x0201, 0x0301, 8, 0},
      {"bcd_device = 0x0100\nusb.0040 = 0x50200000\n", 0x0201, 0x0301, 8, 0},
  };
}

}  // namespace raw

// Unlike the model tests, nothing here tells the simulator which model it is. The identity can
// come only from the register values, so a mistake shared by the model keys and the identification
// code would show.
TEST_F(IdentifyTest, RawRegisterValuesGiveTheChipAndModelTheRulesName) {
  const std::vector<raw::Expect> table = raw::Table();
  // The driver serves up to 64 adapters: two benches.
  for (std::size_t first = 0; first < table.size(); first += 48) {
    std::vector<Row> rows;
    // Both bounds are needed: 48 limits a full bench, and the table size ends the last, shorter
    // one.
    for (std::size_t i = first; i < table.size() && i < first + 48; ++i) {
      const raw::Expect& e = table[i];
      // The helpers leave out the bus line, so it is added here for each adapter. The fixed 0
      // expects that no version value in the table counts as newer.
      rows.push_back({"bus = usb\n" + e.keys, e.chip, e.model, e.family, 0, e.flagged, -1, -1});
    }
    Check(rows);
    // The same harness serves both benches, so the running driver has to end before the next Check
    // starts one with other adapters.
    sim_.Stop();
  }
}

}  // namespace
