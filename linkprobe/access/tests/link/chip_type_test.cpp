// Direct_GetChipType over every row of the PCIe and USB decisions, with the
// reads each row may make, and the class values and predicates.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>

#include "linkprobe/access/linkprobe_link.h"
#include "linkprobe/access/tests/link/chip_cases.h"

namespace linktest {
namespace {

// Taking the first list by value lets a test pass a braced literal and gives the function its own
// copy to extend. The second list follows it, so the order of reads is kept.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class PcieChipTypeTest : public ::testing::TestWithParam<ChipCase> {};

// MakeChip loads the registers from the case, and the decision then runs against them. The trace
// is compared whole, so an extra, missing or reordered read fails the test even when the type is
// right.
TEST_P(PcieChipTypeTest, DecidesTypeWithOnlyTheNamedReads) {
  const ChipCase& c = GetParam();
  auto chip = MakeChip(c);
  EXPECT_EQ(Direct_GetChipType(chip->adapter()), c.expectedType);
  EXPECT_EQ(chip->Trace(), Concat({"mac r 0040/4"}, c.extraReads));
}

// The case name becomes part of the test name, so names must be unique within the table and use
// only letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(AllRows, PcieChipTypeTest, ::testing::ValuesIn(PcieCases()),
                         [](const auto& info) { return info.param.name; });

class UsbChipTypeTest : public ::testing::TestWithParam<ChipCase> {};

TEST_P(UsbChipTypeTest, DecidesTypeWithOnlyTheNamedReads) {
  const ChipCase& c = GetParam();
  auto chip = MakeChip(c);
  EXPECT_EQ(Direct_GetChipType(chip->adapter()), c.expectedType);
  // On USB the first traced line is the bcdDevice query instead of MAC register 0x40. The
  // diagnostic-mode requests are absent here because Trace() drops them.
  EXPECT_EQ(chip->Trace(), Concat({"bcd"}, c.extraReads));
}

INSTANTIATE_TEST_SUITE_P(AllRows, UsbChipTypeTest, ::testing::ValuesIn(UsbCases()),
                         [](const auto& info) { return info.param.name; });

// The set folds together cases that give the same type, so each count is 0 or 1. The comparison
// works both ways: a type without a case fails, and so does a case that gives 6, 9 or 72.
TEST(ChipTypeCoverage, EveryTypeButTheNeverProducedOnesHasACase) {
  std::set<int> produced;
  for (int t : ProducibleTypes()) produced.insert(t);
  for (int t = 0; t <= 104; ++t) {
    const bool never = t == 6 || t == 9 || t == 72;
    EXPECT_EQ(produced.count(t) == 1, !never) << "ChipType " << t;
  }
}

TEST(ChipType, UsbSendsTheUsbDiagnosticModeAgainThenBcdDeviceWithItsBuffer) {
  auto chip = MakeChip(UsbCases().front());  // bcdDevice 0x0200
  EXPECT_EQ(Direct_GetChipType(chip->adapter()), 88);
  // This compares the full log, not Trace(), because the repeated ON request is the very thing
  // under test.
  EXPECT_EQ(chip->Log(), (std::vector<std::string>{"diag on", "diag on", "bcd"}));
  const auto requests = chip->Backend().Requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::uint32_t on = qmdrv::BuildDiagModeOnCode();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(requests[i].input.size(), 12u);
    // The OID is stored low byte first at the start of the buffer, so its first three bytes must
    // be 01 50 73. The fourth byte is not compared.
    EXPECT_EQ(requests[i].input[0] | requests[i].input[1] << 8 | requests[i].input[2] << 16, 0x735001);
  }
  // The bcdDevice query carries the 4 bytes that the ON request left.
  ASSERT_EQ(requests[2].input.size(), 12u);
  // The payload starts at byte 8, after the OID header. The fake copies each request into its
  // reply, so the ON code survives there for the next query to carry.
  std::uint32_t payload = 0;
  for (int i = 0; i < 4; ++i) payload |= static_cast<std::uint32_t>(requests[2].input[8 + i]) << (8 * i);
  EXPECT_EQ(payload, on);
}

TEST(ChipType, PcieDerivationCostsAsManyRequestsAsItsReads) {
  // Diagnostic mode, then each MAC read sends two ON requests of its own.
  auto simple = MakeChip(PcieCases().front());
  Direct_GetChipType(simple->adapter());
  // The four are one ON request for the decision itself, two for the MAC read, and the read.
  EXPECT_EQ(simple->Log().size(), 4u);

  for (const ChipCase& c : PcieCases()) {
    if (c.name != "X540_ocp7_R0") continue;
    auto chip = MakeChip(c);
    EXPECT_EQ(Direct_GetChipType(chip->adapter()), 95);
    // The log holds pauses as well as requests, so the 1 ms pauses are subtracted to leave only
    // what was sent to the driver.
    EXPECT_EQ(chip->Log().size() - static_cast<std::size_t>(chip->Count("pause 1")), 11u);
  }
}

// ---- failures: an adapter that does not answer is type 0 -----------------------

struct FailCase {
  // Name of a ChipCase in either the PCIe or the USB table.
  std::string chipCase;
  // The exact log line of the request to refuse, spelled as FakeChip writes it.
  std::string failingLine;
};

void PrintTo(const FailCase& f, std::ostream* os) { *os << f.chipCase << " failing " << f.failingLine; }

class ChipTypeFailureTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(ChipTypeFailureTest, AFailedReadTheDecisionNeedsGivesZero) {
  const FailCase& f = GetParam();
  const ChipCase* found = nullptr;
  for (const auto* cases : {&PcieCases(), &UsbCases()}) {
    for (const ChipCase& c : *cases) {
      if (c.name == f.chipCase) found = &c;
    }
  }
  // Stops the test on a misspelled case name, before the pointer is used below.
  ASSERT_NE(found, nullptr);
  auto chip = MakeChip(*found);
  chip->failWhen = [&](const std::string& line) { return line == f.failingLine; };
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Direct_GetChipType(chip->adapter()), 0);
  ::testing::internal::GetCapturedStdout();
  // A refused request is still logged, so a count of one shows that the decision reached this read
  // and did not retry it. Without this check, a zero returned for some other reason would pass
  // too.
  EXPECT_EQ(chip->Count(f.failingLine), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ChipTypeFailureTest,
    ::testing::Values(FailCase{"X000_R0", "mac r 0040/4"},           // would decide type 1 on zeros
                      FailCase{"X2C0_R1_F1_00", "mac r 00F1/1"},     // would decide 41
                      FailCase{"X508_7368rev8_R0", "pci r"},         // would decide 49
                      FailCase{"X540_7470revA_R0", "pci r"},         // would decide 51
                      FailCase{"X540_ocp0_R0", kOcpRead},            // would decide 51
                      FailCase{"X608_ocp0_R0", kOcpCommand},         // the command did not reach the window
                      FailCase{"X640_ocp0_R0", kOcpRead},            // would decide 75
                      FailCase{"H02", "bcd"},                        //
                      FailCase{"H20_4800_r0", kReadE612},            //
                      FailCase{"H30_7000_r00", kReadD81E},           // would decide 90
                      FailCase{"H31_7400_r00", kReadD81E}),          // would decide 91
    [](const auto& info) { return "fail" + std::to_string(info.index); });

// Refusing every ON request makes the first one fail. The one-line log shows that neither bus goes
// on to a register or bcdDevice read.
TEST(ChipType, FailedDiagnosticModeGivesZeroWithNothingElseSent) {
  for (const ChipCase* c : {&PcieCases().front(), &UsbCases().front()}) {
    auto chip = MakeChip(*c);
    chip->failWhen = [](const std::string& line) { return line == "diag on"; };
    EXPECT_EQ(Direct_GetChipType(chip->adapter()), 0);
    EXPECT_EQ(chip->Log(), (std::vector<std::string>{"diag on"}));
  }
}

TEST(ChipType, UsbSecondDiagnosticModeFailureGivesZero) {
  auto chip = MakeChip(UsbCases().front());
  int ons = 0;
  // The counter moves only on "diag on" lines, because && skips the increment for other requests.
  // The first ON succeeds, the second is refused, and no "bcd" follows.
  chip->failWhen = [&](const std::string& line) { return line == "diag on" && ++ons == 2; };
  EXPECT_EQ(Direct_GetChipType(chip->adapter()), 0);
  EXPECT_EQ(chip->Log(), (std::vector<std::string>{"diag on", "diag on"}));
}

TEST(ChipType, OtherBusTypesGiveZeroAfterTheDiagnosticMode) {
  FakeChip chip(3);
  // The version register holds 0x3C000000, a value that could be decoded. The type must still be
  // 0, and the log shows that the register was not even read.
  chip.SetMac(kPcieMac, 0x40, PcieVersion(0x3C0, 0), 4);
  EXPECT_EQ(Direct_GetChipType(chip.adapter()), 0);
  EXPECT_EQ(chip.Log(), (std::vector<std::string>{"diag on"}));
}

// ---- class values and predicates -------------------------------------------------

TEST(ChipClass, EveryValueFrom0To105) {
  // The index is the chip type, ten to a row: type 77 is the eighth entry of the row marked 70 and
  // gives 113. Entry 105 lies past the last type and must be 0.
  constexpr std::uint32_t kExpected[106] = {
      0,  3,  3,  3,  3,  3,  0,  4,  4,   4,    // 0..
      4,  4,  4,  4,  4,  4,  4,  4,  4,   4,    // 10..
      4,  4,  4,  4,  4,  4,  4,  4,  4,   5,    // 20..
      5,  5,  5,  5,  5,  5,  5,  5,  5,   5,    // 30..
      5,  5,  5,  5,  5,  5,  5,  5,  5,   5,    // 40..
      5,  5,  5,  4,  4,  5,  5,  5,  5,   5,    // 50..
      5,  5,  5,  5,  5,  5,  5,  5,  5,   5,    // 60..
      5,  5,  37, 37, 37, 37, 37, 113, 8,  8,    // 70..
      8,  17, 17, 17, 17, 17, 17, 17, 17,  49,   // 80..
      49, 49, 49, 113, 113, 5, 5, 37, 37,  37,   // 90..
      37, 49, 49, 5,  17, 0,                     // 100..105
  };
  for (int t = 0; t <= 105; ++t) EXPECT_EQ(Direct_API_ChkBusTypeAndGigaCap(t), kExpected[t]) << "ChipType " << t;
  EXPECT_EQ(Direct_API_ChkBusTypeAndGigaCap(-1), 0u);
  EXPECT_EQ(Direct_API_ChkBusTypeAndGigaCap(1000), 0u);
}

// Both ends of a range are included, so {51, 52} adds two types and {61, 71} adds eleven.
std::set<int> TypesIn(std::initializer_list<std::pair<int, int>> ranges) {
  std::set<int> s;
  for (auto [a, b] : ranges) {
    for (int t = a; t <= b; ++t) s.insert(t);
  }
  return s;
}

TEST(ChipPredicates, RmcpLowGearAnd5GForEveryType) {
  const std::set<int> rmcp = TypesIn({{61, 71}});
  const std::set<int> lowGear = TypesIn({{51, 52}, {68, 77}, {89, 104}});
  const std::set<int> fiveG = {77, 93, 94};
  // The loop starts below the first type and ends above the last, so values outside the range must
  // answer 0 as well.
  for (int t = -1; t <= 106; ++t) {
    EXPECT_EQ(Direct_API_ChkRmcpCap(t), rmcp.count(t) ? 1 : 0) << t;
    EXPECT_EQ(Direct_API_ChkLowGearCap(t), lowGear.count(t) ? 1 : 0) << t;
    EXPECT_EQ(Direct_API_Chk5GCap(t), fiveG.count(t) ? 1 : 0) << t;
  }
  EXPECT_EQ(Direct_API_Chk5GCap(78), 0);
}

TEST(ChipPredicates, ClassBitsAgreeWithThe5GAndGigabitDecisions) {
  for (int t = 0; t <= 105; ++t) {
    const std::uint32_t v = Direct_API_ChkBusTypeAndGigaCap(t);
    // For example, 113 is 0x71 and has bit 0x40, while 49 (0x31), 37 (0x25) and 17 (0x11) do not.
    // In the class table 113 stands at 77, 93 and 94, the same types the 5G predicate accepts.
    EXPECT_EQ((v & 0x40) != 0, Direct_API_Chk5GCap(t) == 1) << t;
  }
}

TEST(ChipPredicates, GigabitDeviceIds) {
  const std::set<std::uint16_t> giga = {0x7B10, 0x7B20, 0x7B30, 0x7420, 0x7320,
                                        0x7330, 0x7430, 0x7450, 0x7410, 0x7460};
  // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the loop
  // would not end. ASSERT stops at the first wrong ID instead of reporting thousands.
  for (std::uint32_t id = 0; id <= 0xFFFF; ++id) {
    const auto did = static_cast<std::uint16_t>(id);
    ASSERT_EQ(Direct_API_ChkGigaChipByDID(did), giga.count(did) ? 1 : 0) << std::hex << id;
  }
}

}  // namespace
}  // namespace linktest
