// The cable status test against the simulated PHY's cable model: a good cable
// passes, a fault on any pair fails, for fast-Ethernet and gigabit families;
// the gigabit test ends with the diagnostic mode off, the fast-Ethernet one
// with it on; a status that never comes takes its full count of polls on the
// virtual clock.
#include <string>
#include <vector>

#include "linkprobe/access/tests/link_e2e/link_e2e_util.h"

namespace linke2e {
namespace {

struct Fault {
  const char* key;  // "" for a good cable
  const char* state;
  TestResult expected;
};

struct Family {
  const char* chip;
  int type;
  bool gigabit;
  int tests;  // test commands the PHY sees in one cable test
  std::vector<Fault> faults;
};

const std::vector<Family>& Families() {
  static const std::vector<Family> families = {
      // fast Ethernet: status in page 2 r0, or page 2 r28
      {"pcie-308", 7, false, 1, {{"", "", 0}, {"cable.0", "open", 1}, {"cable.1", "short", 1}, {"cable.2", "open", 0}}},
      {"pcie-348-r5", 17, false, 1, {{"", "", 0}, {"cable.0", "short", 1}}},
      {"pcie-408", 20, false, 1, {{"", "", 0}, {"cable.0", "open", 1}}},
      // gigabit: per-pair status in page 3 r28 or r29, or per-pair result words
      {"pcie-000", 1, true, 4, {{"", "", 0}, {"cable.0", "open", 1}, {"cable.3", "short", 1}}},
      {"pcie-3c0", 32, true, 4, {{"", "", 0}, {"cable.0", "short", 1}}},
      {"pcie-280", 36, true, 4, {{"", "", 0}, {"cable.0", "open", 1}, {"cable.2", "short", 1}}},
      {"pcie-2c8", 43, true, 4, {{"", "", 0}, {"cable.0", "short", 1}}},
      {"pcie-4c0", 47, true, 1, {{"", "", 0}, {"cable.0", "open", 1}, {"cable.3", "open", 1}}},
      {"pcie-540", 51, true, 4, {{"", "", 0}, {"cable.1", "open", 1}}},
  };
  return families;
}

using CableE2e = SimLinkTest;

TEST_F(CableE2e, GoodCablesPassAndAFaultOnAnyPairFails) {
  for (const Family& f : Families()) {
    SCOPED_TRACE(f.chip);
    ASSERT_NO_FATAL_FAILURE(StartText(std::string("[adapter]\nbus = pcie\nchip = ") + f.chip + "\n", 1));
    ASSERT_EQ(Direct_GetChipType(First()), f.type);
    for (const Fault& fault : f.faults) {
      SCOPED_TRACE(std::string(fault.key) + " " + fault.state);
      ASSERT_EQ(Control("set 0 cable good"), "ok");
      if (*fault.key) {
        ASSERT_EQ(Control(std::string("set 0 ") + fault.key + " " + fault.state), "ok");
      }
      const int testsBefore = std::stoi(Get("cable_tests"));
      CountPauses();
      Output out;
      EXPECT_EQ(Direct_API_GetCableStatus(First()), fault.expected);
      EXPECT_EQ(out.Text(), "");
      EXPECT_EQ(std::stoi(Get("cable_tests")) - testsBefore, f.tests);
      EXPECT_EQ(Get("diag"), f.gigabit ? "0" : "1");
      // The restart at the end brings the link down for a new negotiation.
      EXPECT_EQ(Get("link"), "down");
      Direct_API_EnableQLMDiag(First());
    }
    StopSim();
  }
}

TEST_F(CableE2e, AStatusThatNeverComesRunsItsFullCountOnTheClock) {
  struct Row {
    const char* chip;
    int pauses;  // 100 ms pauses of the status polls
  };
  const Row rows[] = {{"pcie-308", 50}, {"pcie-000", 4 * 200}, {"pcie-4c0", 200}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.chip);
    ASSERT_NO_FATAL_FAILURE(StartText(std::string("[adapter]\nbus = pcie\ncable_busy = never\nchip = ") + r.chip + "\n", 1));
    CountPauses();
    EXPECT_EQ(Direct_API_GetCableStatus(First()), 1);
    EXPECT_EQ(Pauses::of100, r.pauses);
    StopSim();
  }
}

TEST_F(CableE2e, UsbAdaptersAndChipsWithoutATestFail) {
  ASSERT_NO_FATAL_FAILURE(StartText("[adapter]\nbus = usb\nchip = usb-30-5c00\n[adapter]\nbus = pcie\nchip = pcie-508-7470\nmac = 02:51:4D:00:00:09\n", 2));
  EXPECT_EQ(Direct_API_GetCableStatus(ByMac(1)), 1);
  EXPECT_EQ(Direct_API_GetCableStatus(ByMac(9)), 1);
  EXPECT_EQ(Get("cable_tests", 1), "0");
}

}  // namespace
}  // namespace linke2e
