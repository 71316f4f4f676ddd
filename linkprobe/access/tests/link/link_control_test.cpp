// Link speed and capability, the link-speed waits (polls, cancel flag,
// time-out messages), the PHY speed-status switch, forced speed and the
// per-ChipType sequences for auto-negotiation, ALDPS and LowGear.
#include <gtest/gtest.h>

#include <ostream>
#include <thread>

#include "linkprobe/access/linkprobe_link.h"
#include "linkprobe/access/tests/link/chip_cases.h"
#include "linkprobe/access/tests/link/link_test_util.h"
#include "platform/system.h"

namespace linktest {
namespace {

using Lines = std::vector<std::string>;

// ---- auto-negotiation restart and link speed ---------------------------------------

using NwayTest = LinkTest;

// The restart is a 12-byte request whose payload starts at byte 8, so bytes 8 to 11 must be zero.
// The order matters too: the diagnostic mode is switched on before the restart goes out.
TEST_F(NwayTest, DiagnosticModeThenRestartWithAZeroPayload) {
  auto chip = ChipOfType(1);
  EXPECT_EQ(Direct_API_NWAYReStart(chip->adapter()), 1);
  EXPECT_EQ(chip->Log(), (Lines{"diag on", "nway"}));
  const auto requests = chip->Backend().Requests();
  // An assertion, not an expectation, because the loop below indexes up to byte 11 and must not
  // run on a shorter request.
  ASSERT_EQ(requests.back().input.size(), 12u);
  for (int i = 8; i < 12; ++i) EXPECT_EQ(requests.back().input[i], 0) << i;
}

// The failing request is itself logged, so a log holding just "diag on" shows that the restart is
// not attempted after that failure. The second half lets the diagnostic mode succeed and fails the
// restart instead; both failures give 0.
TEST_F(NwayTest, FailedDiagnosticModeOrRestartGivesZero) {
  auto chip = ChipOfType(1);
  chip->failWhen = [](const std::string& l) { return l == "diag on"; };
  EXPECT_EQ(Direct_API_NWAYReStart(chip->adapter()), 0);
  EXPECT_EQ(chip->Log(), (Lines{"diag on"}));
  chip->failWhen = [](const std::string& l) { return l == "nway"; };
  EXPECT_EQ(Direct_API_NWAYReStart(chip->adapter()), 0);
}

// The driver's 25000000 divided by 10000 gives 2500 Mbit/s. When the query fails the function
// returns 0 and does not touch the caller's variable, which is why it is preset to 7 before both
// calls.
TEST_F(LinkTest, LinkSpeedIsTheDriverAnswerOver10000) {
  auto chip = ChipOfType(1);
  chip->linkSpeedUnits = {25000000};
  std::uint32_t speed = 7;
  EXPECT_EQ(Direct_API_GetLinkSpeed(chip->adapter(), &speed), 1);
  EXPECT_EQ(speed, 2500u);
  EXPECT_EQ(chip->Log(), (Lines{"linkspeed"}));
  EXPECT_EQ(chip->Backend().Requests().back().input[8], 'y');

  chip->failWhen = [](const std::string& l) { return l == "linkspeed"; };
  speed = 7;
  EXPECT_EQ(Direct_API_GetLinkSpeed(chip->adapter(), &speed), 0);
  EXPECT_EQ(speed, 7u);
}

// ---- link capability -----------------------------------------------------------------

struct CapabilityCase {
  int type;
  // Contents of PHY register 9, where 0x0200 advertises 1000 full and 0x0100 advertises 1000 half.
  std::uint16_t gbcr;
  // Contents of PHY register 4. Bits 7 and 8 (0x0080, 0x0100) mean 100 Mbit/s, and bits 5 and 6
  // (0x0020, 0x0040) mean 10 Mbit/s.
  std::uint16_t anar;
  int result;
  // Expected output in Mbit/s. The rows with result 0 expect 0 here as well, so the output is
  // written on that path too.
  std::uint32_t capability;
  // Expected accesses between the diagnostic brackets. They show whether the search stopped after
  // register 9 or went on to register 4.
  Lines phyAccesses;
};

// Readable (and stable) names of the cases in test listings.
void PrintTo(const CapabilityCase& c, std::ostream* os) {
  *os << "type " << c.type << " GBCR 0x" << std::hex << c.gbcr << " ANAR 0x" << c.anar << std::dec;
}

class CapabilityTest : public LinkTest, public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(CapabilityTest, GigabitAdvertisementFirstThenAnar) {
  const CapabilityCase& c = GetParam();
  auto chip = ChipOfType(c.type);
  chip->SetPhy(0, 9, c.gbcr);
  chip->SetPhy(0, 4, c.anar);
  // A start value that is no possible answer, so a row expecting 0 proves that the function wrote
  // the zero itself.
  std::uint32_t capability = 55;
  EXPECT_EQ(Direct_API_GetLinkCapability(chip->adapter(), &capability), c.result);
  EXPECT_EQ(capability, c.capability);
  EXPECT_EQ(Between(chip->Trace(), "phydiag start", "phydiag end"), c.phyAccesses);
  EXPECT_EQ(chip->Trace().back(), "phydiag end");
}

const Lines kGbcr = {"page 0", "read r9"};
const Lines kAnar = {"page 0", "read r4"};
// Page 0 is selected again before the second read, although the first read already selected it.
const Lines kBoth = {"page 0", "read r9", "page 0", "read r4"};

// Two rows worth tracing: 0x0C00 sets bits 10 and 11 but neither 8 nor 9, so register 4 is read
// and its 0x0080 gives 100. For type 7 the 0x0200 in register 9 would mean 1000, yet the answer is
// 100 because that register is skipped.
INSTANTIATE_TEST_SUITE_P(
    Rows, CapabilityTest,
    ::testing::Values(CapabilityCase{1, 0x0200, 0x0000, 1, 1000, kGbcr},  // 1000 full
                      CapabilityCase{1, 0x0100, 0x0000, 1, 1000, kGbcr},  // 1000 half
                      CapabilityCase{1, 0x0000, 0x0100, 1, 100, kBoth},   // no gigabit mode: ANAR decides
                      CapabilityCase{1, 0x0C00, 0x0080, 1, 100, kBoth},   // other GBCR bits do not count
                      CapabilityCase{1, 0x0000, 0x0020, 1, 10, kBoth},
                      CapabilityCase{1, 0x0000, 0x001F, 0, 0, kBoth},     // nothing advertised
                      CapabilityCase{7, 0x0200, 0x0080, 1, 100, kAnar},   // fast Ethernet: no GBCR read
                      CapabilityCase{7, 0x0000, 0x0040, 1, 10, kAnar},
                      CapabilityCase{7, 0x0000, 0x0000, 0, 0, kAnar},
                      CapabilityCase{81, 0x0200, 0x0000, 1, 1000, kGbcr}));

// ---- the version-2 link-speed wait -----------------------------------------------------

// Runs the V2 wait with an unreachable wanted speed and records the current
// speed at each pause; the cancel flag ends the wait after `polls` polls.
std::vector<std::uint32_t> SpeedsAfterPolls(FakeChip& chip, int chipType, int polls, int usePhyStatus = 1,
                                            bool v3 = false) {
  std::vector<std::uint32_t> seen;
  std::uint32_t current = 0;
  // The hook runs inside the wait's own pause, after a poll has stored its speed, so it sees the
  // value that poll left behind. Pauses of other lengths, such as those inside register accesses,
  // are not counted as polls.
  chip.onSleep = [&](std::uint32_t ms) {
    if (ms != 100) return;
    seen.push_back(current);
    // Setting the flag during pause number `polls` stops the wait before another read, so the
    // result has exactly `polls` entries.
    if (static_cast<int>(seen.size()) == polls) g_QmlLqaExit = true;
  };
  Output out;
  // 0xFFFF matches no speed that the status bits in these tests stand for, so the wait cannot end
  // by success. The V3 call takes no chip type, and chipType is ignored on that branch.
  const int r = v3 ? Direct_CheckLinkSpeed_V3(chip.adapter(), 0xFFFF, &current, usePhyStatus)
                   : Direct_CheckLinkSpeed_V2(chip.adapter(), 0xFFFF, &current, usePhyStatus, chipType);
  EXPECT_EQ(r, 1);  // cancelled waits return 1
  // The hook captures locals of this function by reference, and the chip outlives the call.
  // Leaving it set would let a later pause write through dangling references.
  chip.onSleep = nullptr;
  // The flag is global. If it stayed set, the next wait would end before its first poll.
  g_QmlLqaExit = false;
  return seen;
}

// The three scripted reads are no link, link without a speed bit, and link with the 1000 bit (0x02
// + 0x10). Two polls miss, which gives two dots and two pauses, and the third ends the wait
// without a pause.
TEST_F(LinkTest, V2PcieMacStatusReachesTheSpeedAfterSomePolls) {
  auto chip = ChipOfType(1);
  chip->ScriptMac(kPcieMac, 0x6C, {0x00, 0x02, 0x12});
  // Empties the log so that the trace below holds the accesses of the wait alone.
  chip->ClearLog();
  std::uint32_t current = 0;
  Output out;
  EXPECT_EQ(Direct_CheckLinkSpeed_V2(chip->adapter(), 1000, &current, 1, 1), 1);
  EXPECT_EQ(out.Text(), "..");
  EXPECT_EQ(current, 1000u);
  EXPECT_EQ(chip->Trace(), (Lines{"phydiag start", "mac r 006C/4", "pause 100", "mac r 006C/4", "pause 100",
                                  "mac r 006C/4", "phydiag end"}));
}

// With several speed bits set the last one applied wins: 0x1A is link + 0x10 + 0x08, so 1000 is
// stored first and then replaced by 100. Without link bit 0x02 the speed bits are ignored, so 0x1C
// gives 0.
TEST_F(LinkTest, V2PcieMacStatusLaterBitsOverride) {
  struct Row {
    std::uint32_t status;
    std::uint32_t speed;
  };
  // link bit 0x02; 0x10 1000, 0x08 100, 0x04 10, applied in that order.
  for (Row row : {Row{0x12, 1000}, Row{0x0A, 100}, Row{0x06, 10}, Row{0x1E, 10}, Row{0x1A, 100}, Row{0x16, 10},
                  Row{0x10, 0}, Row{0x1C, 0}}) {
    auto chip = ChipOfType(1);
    chip->ScriptMac(kPcieMac, 0x6C, {row.status});
    EXPECT_EQ(SpeedsAfterPolls(*chip, 1, 1), (std::vector<std::uint32_t>{row.speed})) << std::hex << row.status;
  }
}

TEST_F(LinkTest, V2PcieWanted500EndsAtOnceOnBit19WithLink) {
  auto chip = ChipOfType(1);
  // The first value must not end the wait although bit 19 is set, because link bit 0x02 is
  // missing. The second has both, and bit 19 beats the 0x10 bit that would otherwise report 1000.
  chip->ScriptMac(kPcieMac, 0x6C, {0x80000, 0x80012});  // bit 19 without link, then with link and 1000
  chip->ClearLog();
  std::uint32_t current = 0;
  {
    // The block ends this capture before SpeedsAfterPolls creates its own further down.
    Output out;
    EXPECT_EQ(Direct_CheckLinkSpeed_V2(chip->adapter(), 500, &current, 1, 1), 1);
  }
  EXPECT_EQ(current, 500u);
  EXPECT_EQ(chip->Trace(), (Lines{"phydiag start", "mac r 006C/4", "pause 100", "mac r 006C/4", "phydiag end"}));

  // Any other wanted speed ignores bit 19.
  auto other = ChipOfType(1);
  other->ScriptMac(kPcieMac, 0x6C, {0x80012});
  EXPECT_EQ(SpeedsAfterPolls(*other, 1, 1), (std::vector<std::uint32_t>{1000}));
}

TEST_F(LinkTest, V2GphyStatusOfThe25GControllers) {
  struct Row {
    std::uint16_t status;  // link 0x04, g bits 4-5, e bits 9-10
    std::uint32_t speed;   // 0 = left as it was
  };
  // Take 0x0224: bit 2 is link, bits 4-5 hold 2 and bits 9-10 hold 1, which is 5000. With bits
  // 9-10 at 0 the same 2 in bits 4-5 means 1000 (0x0024). Values of 2 or 3 in bits 9-10 match no
  // speed, so the earlier one stays.
  const Row rows[] = {
      {0x0224, 5000}, {0x0214, 2500}, {0x0234, 1250}, {0x0204, 0},     // e = 1
      {0x0004, 10},   {0x0014, 100},  {0x0024, 1000}, {0x0034, 500},   // e = 0
      {0x0424, 0},    {0x0614, 0},                                     // e = 2, 3
      {0x0220, 0},    {0x0020, 0},                                     // no link
  };
  for (int type : {73, 97, 100, 103}) {
    for (const Row& row : rows) {
      auto chip = ChipOfType(type);
      // The first poll brings 100 Mbit/s, so "left as it was" shows as 100.
      chip->ScriptGphy(0xA434, {0x0014, row.status});
      // A row speed of 0 stands for "not changed", so the second entry is then expected to repeat
      // the 100 from the first poll.
      EXPECT_EQ(SpeedsAfterPolls(*chip, type, 2), (std::vector<std::uint32_t>{100, row.speed ? row.speed : 100}))
          << "type " << type << " status " << std::hex << row.status;
      // One PHY status read per poll, and none of the MAC status register that other PCIe types
      // use.
      EXPECT_EQ(chip->Count("gphy r A434"), 2);
      EXPECT_EQ(chip->Count("mac r 006C/4"), 0);
    }
  }
}

// With the driver request failing, the read falls back to the register window, and a window that
// does not become ready holds just a stale value. The wait must notice the failed read and keep
// its starting 0, not report 5000 from that value.
TEST_F(LinkTest, V2IgnoresAGphyStatusWhoseWindowNeverBecameReady) {
  auto chip = ChipOfType(73);
  chip->gphyOidFails = true;
  chip->gphyWindowNeverReady = true;
  chip->gphyWindowStale = 0x0224;  // would read as a 5000 Mbit/s link
  EXPECT_EQ(SpeedsAfterPolls(*chip, 73, 2), (std::vector<std::uint32_t>{0, 0}));
  // The plain read returns the stale value like any other result, so its caller cannot tell that
  // the read failed.
  EXPECT_EQ(Direct_ReadGPHYOCP(chip->adapter(), 0xA434), 0x0224);  // what the plain read would have used

  auto ready = ChipOfType(73);
  ready->gphyOidFails = true;  // the window alone, ready at once
  ready->SetGphy(0xA434, 0x0224);
  EXPECT_EQ(SpeedsAfterPolls(*ready, 73, 1), (std::vector<std::uint32_t>{5000}));
}

// The counterpart of the PHY status test: these types take 0x12 (link + 1000) from MAC register
// 0x6C and do not touch PHY register 0xA434.
TEST_F(LinkTest, V2OtherPcieTypesReadTheMacStatus) {
  for (int type : {1, 71, 77, 95}) {
    auto chip = ChipOfType(type);
    chip->ScriptMac(kPcieMac, 0x6C, {0x12});
    EXPECT_EQ(SpeedsAfterPolls(*chip, type, 1), (std::vector<std::uint32_t>{1000})) << type;
    EXPECT_EQ(chip->Count("gphy r A434"), 0);
  }
}

// Link is bit 0x04 here, and bit 0x20 wins over 0x10, so 0x34 gives 1000. On the types that read
// 0xA434 the same value means 500, so the two decoders cannot be swapped. 0x30 has no link and
// leaves the 100 of the first poll.
TEST_F(LinkTest, V2Usb88ReadsPhyRegister26) {
  struct Row {
    std::uint16_t status;
    std::uint32_t speed;
  };
  for (Row row : {Row{0x24, 1000}, Row{0x34, 1000}, Row{0x14, 100}, Row{0x04, 10}, Row{0x30, 0}}) {
    auto chip = ChipOfType(88);
    chip->ScriptPhy(0, 26, {0x14, row.status});
    EXPECT_EQ(SpeedsAfterPolls(*chip, 88, 2), (std::vector<std::uint32_t>{100, row.speed ? row.speed : 100}))
        << std::hex << row.status;
    // This type is on USB but does not use the MAC status register that type 89 polls.
    EXPECT_EQ(chip->Count("pla r E908+2"), 0);
  }
}

TEST_F(LinkTest, V2UsbMacStatusWithTheOcpImageAsSecondSource) {
  struct Row {
    // Second status source, which uses the same bit layout as PHY register 0xA434: 0x0224 is 5000
    // and 0x0214 is 2500.
    std::uint16_t e908;
    std::uint32_t b434;
    std::uint32_t speed;  // 0 = left as it was
    bool readsImage;
  };
  // In the first seven rows 0xE908 carries the link bit 0x02 and its own speed. In the others it
  // is 0, so whatever speed appears must come from the image. 0x0220 lacks the image's link bit
  // 0x04 and changes nothing.
  const Row rows[] = {
      {0x0402, 0, 2500, true}, {0x0202, 0, 1250, true}, {0x0102, 0, 500, true},
      {0x0012, 0, 1000, true}, {0x000A, 0, 100, true},  {0x0006, 0, 10, true},
      {0x0412, 0, 1000, true},  // a later bit overrides: 1000, not 2500
      {0x0000, 0x0224, 5000, true}, {0x0000, 0x0214, 2500, true}, {0x0000, 0x0024, 1000, true},
      {0x0000, 0x0014, 0, true},    {0x0000, 0x0220, 0, true},    {0x0000, 0x0234, 0, true},
  };
  for (const Row& row : rows) {
    auto chip = ChipOfType(89);
    chip->ScriptMac(kPlaSpace, 0xE908, {0x000A, row.e908});  // 100 first
    chip->ScriptMac(kPlaSpace, 0xB434, {0, row.b434});
    EXPECT_EQ(SpeedsAfterPolls(*chip, 89, 2), (std::vector<std::uint32_t>{100, row.speed ? row.speed : 100}))
        << std::hex << row.e908 << " " << row.b434;
    // The wanted speed is not met in either poll, so both go on to the image and select its window
    // once each.
    EXPECT_EQ(chip->Count("pla w E86C = A000"), 2);
  }
}

// 0x0412 decodes to 1000 because bit 0x10 overrides 0x400. Wanting 1000, the wait ends after that
// single read. Wanting 2500, it goes on to the image, where 0x0214 gives 2500, and ends in the
// same poll.
TEST_F(LinkTest, V2UsbEndsWithoutTheImageWhenMacStatusGivesTheWantedSpeed) {
  auto chip = ChipOfType(89);
  chip->ScriptMac(kPlaSpace, 0xE908, {0x0412});
  chip->ClearLog();
  std::uint32_t current = 0;
  EXPECT_EQ(Direct_CheckLinkSpeed_V2(chip->adapter(), 1000, &current, 1, 89), 1);
  EXPECT_EQ(chip->Trace(), (Lines{"phydiag start", "pla r E908+2", "phydiag end"}));

  auto image = ChipOfType(89);
  image->ScriptMac(kPlaSpace, 0xE908, {0x0412});
  image->ScriptMac(kPlaSpace, 0xB434, {0x0214});
  image->ClearLog();
  EXPECT_EQ(Direct_CheckLinkSpeed_V2(image->adapter(), 2500, &current, 1, 89), 1);
  EXPECT_EQ(current, 2500u);
  EXPECT_EQ(image->Trace(), (Lines{"phydiag start", "pla r E908+2", "pla w E86C = A000", "pla r B434+4",
                                   "phydiag end"}));
}

// The bus type is checked after the diagnostic start has been sent. The call then returns 0
// straight away, with no pause and no dots.
TEST_F(LinkTest, V2UnknownBusTypeFailsWithoutTheDiagnosticEnd) {
  FakeChip chip(3);
  std::uint32_t current = 0;
  Output out;
  EXPECT_EQ(Direct_CheckLinkSpeed_V2(chip.adapter(), 1000, &current, 1, 1), 0);
  EXPECT_EQ(out.Text(), "Check Link Speed Failed!  BusType = Unknown\n");
  EXPECT_EQ(chip.Trace(), (Lines{"phydiag start"}));
}

// With usePhyStatus 0 the speed comes from the driver's link-speed query, so a bus type that the
// status path rejects works here. The scripted 10000000 over 10000 gives the wanted 1000 on the
// second query.
TEST_F(LinkTest, V2WithoutPhyStatusUsesTheNdisLinkSpeedOnAnyBus) {
  FakeChip chip(3);
  chip.linkSpeedUnits = {0, 10000000};
  std::uint32_t current = 0;
  {
    Output out;
    EXPECT_EQ(Direct_CheckLinkSpeed_V2(chip.adapter(), 1000, &current, 0, 1), 1);
  }
  EXPECT_EQ(current, 1000u);
  EXPECT_EQ(chip.Trace(), (Lines{"phydiag start", "linkspeed", "pause 100", "linkspeed", "phydiag end"}));

  // A failed query leaves the speed as it was.
  FakeChip failing(qmdrv::kBusPcie);
  failing.linkSpeedUnits = {1000000, 10000000};
  int queries = 0;
  // The && is evaluated left to right, so the counter grows for link-speed queries alone, and the
  // second of them fails. The entries are 100, then 100 again from the failed query, then 1000.
  failing.failWhen = [&](const std::string& l) { return l == "linkspeed" && ++queries == 2; };
  EXPECT_EQ(SpeedsAfterPolls(failing, 1, 3, 0), (std::vector<std::uint32_t>{100, 100, 1000}));
}

// The flag is tested before the first poll, so no status is read, yet the diagnostic start still
// gets its matching end. A cancelled wait returns 1, the same value as a speed that was reached.
TEST_F(LinkTest, V2CancelledBeforeTheCallSendsOnlyTheBrackets) {
  auto chip = ChipOfType(1);
  chip->ClearLog();
  g_QmlLqaExit = true;
  std::uint32_t current = 0;
  EXPECT_EQ(Direct_CheckLinkSpeed_V2(chip->adapter(), 1000, &current, 1, 1), 1);
  EXPECT_EQ(chip->Log(), (Lines{"phydiag start", "phydiag end"}));
}

TEST_F(LinkTest, V2CancelFlagEndsTheWaitWithinOnePoll) {
  auto chip = ChipOfType(1);
  chip->ClearLog();
  int pauses = 0;
  chip->onSleep = [&](std::uint32_t ms) {
    if (ms == 100 && ++pauses == 3) g_QmlLqaExit = true;
  };
  std::uint32_t current = 0;
  Output out;
  EXPECT_EQ(Direct_CheckLinkSpeed_V2(chip->adapter(), 1000, &current, 1, 1), 1);
  EXPECT_EQ(chip->Count("mac r 006C/4"), 3);
  // Kept in a local so that both iterators below belong to the same vector.
  const Lines trace = chip->Trace();
  EXPECT_EQ(Lines(trace.end() - 2, trace.end()), (Lines{"pause 100", "phydiag end"}));
}

// The flag is raised by a second thread while the waiting thread is inside its first pause, and
// the wait must see it before reading again.
TEST_F(LinkTest, V2CancelFlagSetFromAnotherThread) {
  auto chip = ChipOfType(1);
  std::atomic<bool> started{false};
  chip->onSleep = [&](std::uint32_t ms) {
    if (ms != 100 || started) return;
    started = true;
    // Joining here finishes the write before the pause returns, which makes the expected count of
    // one read certain.
    std::thread([] { g_QmlLqaExit = true; }).join();
  };
  std::uint32_t current = 0;
  Output out;
  EXPECT_EQ(Direct_CheckLinkSpeed_V2(chip->adapter(), 1000, &current, 1, 1), 1);
  EXPECT_EQ(chip->Count("mac r 006C/4"), 1);
}

// Status 0x02 is link without a speed bit, so the speed stays 0 and the wait runs through 100
// polls with 100 pauses of 100 ms, at least 10000 ms. `current` starts at the wanted 1000 to prove
// that it is cleared first.
TEST_F(LinkTest, V2TimeOutOnPcieAfter100Polls) {
  auto chip = ChipOfType(1);
  chip->ScriptMac(kPcieMac, 0x6C, {0x02});
  chip->ClearLog();
  const std::uint64_t start = plat::GetTickCount64();
  std::uint32_t current = 1000;  // a leftover equal to the wanted speed does not count
  Output out;
  EXPECT_EQ(Direct_CheckLinkSpeed_V2(chip->adapter(), 1000, &current, 1, 1), 0);
  EXPECT_EQ(out.Text(), Dots(100) + "Set Link Speed Time Out phystatus=(0x2), Current Speed = 0M\n");
  EXPECT_EQ(current, 0u);
  EXPECT_EQ(chip->Count("mac r 006C/4"), 100);
  EXPECT_EQ(chip->Count("pause 100"), 100);
  EXPECT_GE(plat::GetTickCount64() - start, 10000u);
  EXPECT_EQ(chip->Log().back(), "phydiag end");
  const auto& colours = chip->Colours();
  // Guards the end() - 2 below. The last two colours set must be 12 and then 15.
  ASSERT_GE(colours.size(), 2u);
  EXPECT_EQ(std::vector<std::uint16_t>(colours.end() - 2, colours.end()), (std::vector<std::uint16_t>{12, 15}));
}

// On USB the time-out text has a second line with the image value. Status 0x000A is link + 100, so
// the speed shown is 100M, which is still not the wanted 1000.
TEST_F(LinkTest, V2TimeOutOnUsbShowsTheImage) {
  auto chip = ChipOfType(89);
  chip->ScriptMac(kPlaSpace, 0xE908, {0x000A});
  chip->ScriptMac(kPlaSpace, 0xB434, {0x0014});
  std::uint32_t current = 0;
  Output out;
  EXPECT_EQ(Direct_CheckLinkSpeed_V2(chip->adapter(), 1000, &current, 1, 89), 0);
  EXPECT_EQ(out.Text(), Dots(100) + "Set Link Speed Time Out phystatus=(0xa), Current Speed = 100M\n" +
                            "GPHY status 0xB434= (0x14)\n");
}

// The message shows just the low byte of the status, treated as signed: 0x12A0 becomes 0xA0, which
// widens to 0xffffffa0. Link bit 0x04 is clear in it, so the speed is 0.
TEST_F(LinkTest, V2TimeOutOnUsb88ShowsTheSignExtendedLowByte) {
  auto chip = ChipOfType(88);
  chip->ScriptPhy(0, 26, {0x12A0});
  std::uint32_t current = 0;
  Output out;
  EXPECT_EQ(Direct_CheckLinkSpeed_V2(chip->adapter(), 1000, &current, 1, 88), 0);
  EXPECT_EQ(out.Text(), Dots(100) + "Set Link Speed Time Out phystatus=(0xffffffa0), Current Speed = 0M\n" +
                            "GPHY status 0xB434= (0x0)\n");
}

// Without the PHY status the message has no status field, only the speed from the driver query:
// 1000000 / 10000 = 100.
TEST_F(LinkTest, V2TimeOutWithoutPhyStatus) {
  auto chip = ChipOfType(1);
  chip->linkSpeedUnits = {1000000};
  std::uint32_t current = 0;
  Output out;
  EXPECT_EQ(Direct_CheckLinkSpeed_V2(chip->adapter(), 1000, &current, 0, 1), 0);
  EXPECT_EQ(out.Text(), Dots(100) + "Set Link Speed Time Out (100)\n");
  const auto& colours = chip->Colours();
  EXPECT_EQ(std::vector<std::uint16_t>(colours.end() - 2, colours.end()), (std::vector<std::uint16_t>{12, 15}));
}

// V2 takes the chip type from its caller, while this entry point reads it from the chip. Those
// identification reads fall between the diagnostic start and the first status poll, so they belong
// to the expected trace.
TEST_F(LinkTest, CheckLinkSpeedDerivesTheTypeAfterTheDiagnosticStart) {
  auto chip = ChipOfType(73);
  chip->ScriptGphy(0xA434, {0x0224});
  chip->ClearLog();
  std::uint32_t current = 0;
  EXPECT_EQ(Direct_CheckLinkSpeed(chip->adapter(), 5000, &current, 1), 1);
  EXPECT_EQ(current, 5000u);
  EXPECT_EQ(chip->Trace(), (Lines{"phydiag start", "mac r 0040/4", kOcpCommand, kOcpRead, "gphy r A434",
                                  "phydiag end"}));
}

// ---- the version-3 wait --------------------------------------------------------------------

TEST_F(LinkTest, V3FirstSetBitDecidesWithoutBrackets) {
  struct Row {
    std::uint16_t status;
    std::uint32_t speed;
  };
  // V3 tests 0x0400, 0x10, 0x08 and 0x04 in that order and stops at the first one set. So 0x0412
  // is 2500 here, where V2 on USB gives 1000, and 0x0016 is 1000 where V2 gives 10. Link bit 0x02
  // is still required: 0x0410 gives 0.
  for (Row row : {Row{0x0412, 2500}, Row{0x0016, 1000}, Row{0x000E, 100}, Row{0x0006, 10}, Row{0x0410, 0},
                  Row{0x0002, 0}}) {
    auto pcie = ChipOfType(1);
    pcie->ScriptMac(kPcieMac, 0x6C, {row.status});
    pcie->ClearLog();
    EXPECT_EQ(SpeedsAfterPolls(*pcie, 0, 1, 1, true), (std::vector<std::uint32_t>{row.speed})) << row.status;
    // The PCIe status is read 2 bytes wide here, against 4 in V2, and no diagnostic start or end
    // surrounds the polls.
    EXPECT_EQ(pcie->Trace(), (Lines{"mac r 006C/2", "pause 100"}));

    auto usb = ChipOfType(81);
    usb->ScriptMac(kPlaSpace, 0xE908, {row.status});
    usb->ClearLog();
    EXPECT_EQ(SpeedsAfterPolls(*usb, 0, 1, 1, true), (std::vector<std::uint32_t>{row.speed})) << row.status;
    EXPECT_EQ(usb->Trace(), (Lines{"pla r E908+2", "pause 100"}));
  }
}

// `current` already holds the wanted 2500. The pause after the first read, which shows no link,
// proves that this old value is cleared and not taken as success.
TEST_F(LinkTest, V3StartsFromZeroAndReachesTheSpeed) {
  auto chip = ChipOfType(1);
  chip->ScriptMac(kPcieMac, 0x6C, {0x00, 0x0412});
  chip->ClearLog();
  std::uint32_t current = 2500;
  Output out;
  EXPECT_EQ(Direct_CheckLinkSpeed_V3(chip->adapter(), 2500, &current, 1), 1);
  EXPECT_EQ(out.Text(), ".");
  EXPECT_EQ(chip->Trace(), (Lines{"mac r 006C/2", "pause 100", "mac r 006C/2"}));
}

// The speed is zeroed before the flag is tested, so the preset 55 is lost even though nothing is
// polled. Unlike V2 there are no brackets, so the log stays empty.
TEST_F(LinkTest, V3CancelledBeforeTheCallReturnsWithSpeedZeroAndNoRequest) {
  auto chip = ChipOfType(1);
  chip->ClearLog();
  g_QmlLqaExit = true;
  std::uint32_t current = 55;
  EXPECT_EQ(Direct_CheckLinkSpeed_V3(chip->adapter(), 1000, &current, 1), 1);
  EXPECT_EQ(current, 0u);
  EXPECT_TRUE(chip->Log().empty());
}

TEST_F(LinkTest, V3CancelFlagEndsTheWaitWithinOnePoll) {
  auto chip = ChipOfType(81);
  chip->ClearLog();
  int pauses = 0;
  chip->onSleep = [&](std::uint32_t ms) {
    if (ms == 100 && ++pauses == 5) g_QmlLqaExit = true;
  };
  std::uint32_t current = 0;
  Output out;
  EXPECT_EQ(Direct_CheckLinkSpeed_V3(chip->adapter(), 1000, &current, 1), 1);
  EXPECT_EQ(chip->Count("pla r E908+2"), 5);
  // The last log entry is the pause in which the flag was set; nothing is sent after it.
  EXPECT_EQ(chip->Log().back(), "pause 100");
}

// V3 prints the status in decimal after a line break: 0x0410 is 1024 + 16 = 1040. V2 prints
// hexadecimal without the break. With usePhyStatus 0 the text is the same as V2's.
TEST_F(LinkTest, V3TimeOutMessages) {
  auto chip = ChipOfType(1);
  chip->ScriptMac(kPcieMac, 0x6C, {0x0410});
  std::uint32_t current = 0;
  {
    Output out;
    EXPECT_EQ(Direct_CheckLinkSpeed_V3(chip->adapter(), 1000, &current, 1), 0);
    EXPECT_EQ(out.Text(), Dots(100) + "\nSet Link Speed Time Out phystatus=(1040), Current Speed = 0M\n");
  }
  auto colours = chip->Colours();
  EXPECT_EQ(std::vector<std::uint16_t>(colours.end() - 2, colours.end()), (std::vector<std::uint16_t>{12, 15}));

  chip->linkSpeedUnits = {1000000};
  Output out;
  EXPECT_EQ(Direct_CheckLinkSpeed_V3(chip->adapter(), 1000, &current, 0), 0);
  EXPECT_EQ(out.Text(), Dots(100) + "Set Link Speed Time Out (100)\n");
}

// V2 rejects this bus type at once, but V3 polls to the time-out with nothing to read. The log
// size of 100 shows that the pauses are its sole entries.
TEST_F(LinkTest, V3OtherBusTypesReadNothing) {
  FakeChip chip(3);
  std::uint32_t current = 0;
  Output out;
  EXPECT_EQ(Direct_CheckLinkSpeed_V3(chip.adapter(), 1000, &current, 1), 0);
  EXPECT_EQ(out.Text(), Dots(100) + "\nSet Link Speed Time Out phystatus=(0), Current Speed = 0M\n");
  EXPECT_EQ(chip.Count("pause 100"), 100);
  EXPECT_EQ(chip.Log().size(), 100u);
}

// ---- PHY speed-status bits --------------------------------------------------------------

TEST_F(LinkTest, CfgPhySpeedClearsOrSetsBits2And3ThenResetsThePhy) {
  struct Row {
    int disable;
    std::uint16_t before;
    std::uint16_t after;
    const char* word;
  };
  for (Row row : {Row{1, 0x00FF, 0x00F3, "Disable"}, Row{0, 0x0030, 0x003C, "Enable"}}) {
    auto chip = ChipOfType(73);
    chip->SetGphy(0xA442, row.before);
    chip->ClearLog();
    Output out;
    EXPECT_EQ(Direct_CfgPhySpeed(chip->adapter(), row.disable), 1);
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "\nRead phy_speed_status gphy ocp 0xA442=(%x), \n%s phy_speed_status"
                  "\nRead phy_speed_status gphy ocp 0xA442=(%x), \nphy_reset and nway\npause 500ms",
                  row.before, row.word, row.after);
    EXPECT_EQ(out.Text(), expected);
    EXPECT_EQ(chip->Trace(), (Lines{"phydiag start", "gphy r A442", "gphy w A442 = " + Hex(row.after, 4),
                                    "gphy r A442", "gphy w A400 = 9200", "pause 500", "phydiag end", "diag off"}));
    // The trace leaves out "diag on", so the full log is checked to show that the diagnostic mode
    // came first.
    EXPECT_EQ(chip->Log().front(), "diag on");
  }
}

// Switching the diagnostic mode off is the last request of the sequence, and its failure alone
// turns the return value into 0.
TEST_F(LinkTest, CfgPhySpeedReturnsTheDiagnosticOffResult) {
  auto chip = ChipOfType(73);
  chip->failWhen = [](const std::string& l) { return l == "diag off"; };
  Output out;
  EXPECT_EQ(Direct_CfgPhySpeed(chip->adapter(), 1), 0);
}

TEST_F(LinkTest, CfgPhySpeedDoesNotWriteBackAValueItCouldNotRead) {
  auto chip = ChipOfType(73);
  chip->gphyOidFails = true;
  chip->gphyWindowNeverReady = true;
  chip->gphyWindowStale = 0x1234;
  chip->ClearLog();
  Output out;
  Direct_CfgPhySpeed(chip->adapter(), 1);
  for (const std::string& line : chip->Log()) {
    // A window write puts 0x8000 plus half the register address in the upper 16 bits and the data
    // in the lower ones. Half of 0xA442 is 0x5221, so a write to it would begin with D221. rfind
    // with position 0 tests whether the line starts with that text.
    EXPECT_EQ(line.rfind("mac w 00B8/4 = D221", 0), std::string::npos) << line;  // a write of 0xA442
  }
  // By the same rule half of 0xA400 is 0x5200, which gives D200, followed by the data 9200.
  EXPECT_GE(chip->Count("mac w 00B8/4 = D2009200"), 1);  // the PHY reset still goes out
}

// ---- forced speed -------------------------------------------------------------------------

TEST_F(LinkTest, SetForceSpeedWritesTheBmcrOfTheSpeed) {
  struct Row {
    std::uint32_t speed;
    int result;
    Lines writes;
  };
  // In the standard control register 0x0100 is full duplex, 0x2000 selects 100 and 0x0040 selects
  // 1000, so 1000 full is 0x0140. Auto-negotiation (0x1000) is off in the three values. For other
  // speeds page 0 is still selected, but nothing is written and the result is 0.
  for (const Row& row : {Row{10, 1, {"r0 = 0100"}}, Row{100, 1, {"r0 = 2100"}}, Row{1000, 1, {"r0 = 0140"}},
                         Row{500, 0, {}}, Row{2500, 0, {}}, Row{0, 0, {}}}) {
    auto chip = ChipOfType(1);
    chip->ClearLog();
    EXPECT_EQ(Direct_API_SetForceSpeed(chip->adapter(), row.speed), row.result);
    Lines expected = {"phydiag start", "page 0"};
    expected.insert(expected.end(), row.writes.begin(), row.writes.end());
    expected.push_back("phydiag end");
    EXPECT_EQ(chip->Trace(), expected) << row.speed;
  }
}

// ---- per-ChipType sequences -----------------------------------------------------------------

// The PHY accesses of an operation: between the diagnostic start and end, with
// the diagnostic mode switched on right before the start.
Lines SequenceOf(const FakeChip& chip) {
  const Lines& log = chip.Log();
  auto start = std::find(log.begin(), log.end(), "phydiag start");
  // The order of the conditions matters: the begin and end tests come first so that `start - 1` is
  // not read when there is no entry before it.
  EXPECT_TRUE(start != log.begin() && start != log.end() && *(start - 1) == "diag on");
  EXPECT_EQ(chip.Trace().back(), "phydiag end");
  return Between(chip.Trace(), "phydiag start", "phydiag end");
}

// Register contents that make every read-modify-write visible.
void Prime(FakeChip& chip) {
  // With bit 0 already set, a kept value shows up as 8001 after bit 15 is added; a blind write
  // would give 8000.
  chip.SetGphy(0xA5B4, 0x0001);
  chip.ScriptGphy(0xA400, {0x1140});  // reset already over
  // 0x0007 becomes 0x0003 when bit 2 is cleared, so the written value proves that the neighbouring
  // bits survive. The 0xA430 and 0xB430 values work the same way.
  chip.SetPhy(0xA43, 16, 0x0007);
  chip.SetGphy(0xA430, 0x0007);
  chip.SetMac(kPlaSpace, 0xB430, 0x0007, 2);
  // Clearing bit 0 gives 0x0002 and clearing bits 0 and 1 gives 0x0000, so the two LowGear
  // variants can be told apart.
  chip.SetGphy(0xA5EA, 0x0003);
  chip.SetMac(kPlaSpace, 0xB5EA, 0x0003, 2);
}

// The ranges include both ends, and a type that is in none of them falls through to the plain
// reset of register 0 on page 0. `waits` selects the variant that polls the reset bit, which
// matters just for types 72-77 and 97-100.
Lines ExpectedDisableForceMode(int t, bool waits) {
  if (InTypes(t, {{28, 28}, {47, 52}, {56, 56}, {65, 71}, {95, 96}, {103, 103}})) return {"page A40", "r16 = 9200"};
  if (InTypes(t, {{72, 77}, {97, 100}})) {
    Lines v = {"gphy r A5B4", "gphy w A5B4 = 8001", "gphy w A400 = 9200"};
    if (waits) v.push_back("gphy r A400");
    return v;
  }
  if (InTypes(t, {{78, 87}, {104, 104}})) return {"pla w E86C = A000", "pla w B400 = 9200"};
  // The USB write of 0xB5B4 is not preceded by a read, so 8000 is expected here and not the 8001
  // of the PHY path above.
  if (InTypes(t, {{89, 94}, {101, 102}})) return {"pla w E86C = A000", "pla w B5B4 = 8000", "pla w B400 = 9200"};
  if (t == 0) return {};
  return {"page 0", "r0 = 9200"};
}

// The two variants are compared on freshly primed chips. Register 0xA400 reads 0x1140 with reset
// bit 15 clear, so the waiting variant adds a single read.
TEST_F(LinkTest, DisableForceModeForEveryType) {
  for (int type : ProducibleTypes()) {
    for (bool waits : {false, true}) {
      auto chip = ChipOfType(type);
      Prime(*chip);
      EXPECT_EQ(waits ? Direct_API_DisableForceMode_1(chip->adapter()) : Direct_API_DisableForceMode(chip->adapter()),
                1);
      EXPECT_EQ(SequenceOf(*chip), ExpectedDisableForceMode(type, waits)) << "type " << type << " wait " << waits;
    }
  }
}

TEST_F(LinkTest, DisableForceMode1ResetWaitClearsOnTheLastRead) {
  auto chip = ChipOfType(73);
  // 500 reads still show reset bit 15 (0x9200) and the 501st shows it clear. That last read still
  // counts as success, so no error text is printed.
  std::vector<std::uint16_t> reads(500, 0x9200);
  reads.push_back(0x1140);
  chip->ScriptGphy(0xA400, reads);
  Output out;
  EXPECT_EQ(Direct_API_DisableForceMode_1(chip->adapter()), 1);
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(chip->Count("gphy r A400"), 501);
}

// The scripted value repeats, so the reset bit stays set for all 501 reads. Giving up prints a
// message but does not fail the call: it returns 1 and still sends the diagnostic end.
TEST_F(LinkTest, DisableForceMode1ResetWaitGivesUpAfter500Reads) {
  auto chip = ChipOfType(73);
  chip->ScriptGphy(0xA400, {0x9200});
  const std::uint64_t start = plat::GetTickCount64();
  Output out;
  EXPECT_EQ(Direct_API_DisableForceMode_1(chip->adapter()), 1);
  EXPECT_EQ(out.Text(), "PHY RESET ERROR\n");
  EXPECT_EQ(chip->Count("gphy r A400"), 501);
  EXPECT_GE(plat::GetTickCount64() - start, 500u);
  EXPECT_EQ(chip->Trace().back(), "phydiag end");
}

TEST_F(LinkTest, DisableForceMode1CountsAnUnreadableResetBitAsStillInReset) {
  auto chip = ChipOfType(73);
  chip->gphyOidFails = true;
  chip->gphyWindowNeverReady = true;
  Output out;
  EXPECT_EQ(Direct_API_DisableForceMode_1(chip->adapter()), 1);
  EXPECT_EQ(out.Text(), "PHY RESET ERROR\n");
}

// Some groups write a fixed value (registers 24 and 21), others clear bit 2 of the value read,
// 0007 to 0003. Type 103 sits with the 0xA430 group here, though it uses page A40 for the force
// mode. Types outside the ranges send nothing between the brackets.
Lines ExpectedDisableAldps(int t) {
  if (InTypes(t, {{19, 26}})) return {"page 0", "r24 = 0310"};
  if (InTypes(t, {{27, 28}, {47, 52}, {56, 56}, {65, 71}, {95, 96}})) return {"page A43", "read r16", "r16 = 0003"};
  if (InTypes(t, {{43, 46}, {55, 55}})) return {"page 0", "r21 = 0006"};
  if (InTypes(t, {{72, 77}, {97, 100}, {103, 103}})) return {"gphy r A430", "gphy w A430 = 0003", "pause 20"};
  if (InTypes(t, {{78, 80}})) return {"pla w E86C = 2000", "pla w B010 = 310"};
  if (InTypes(t, {{81, 87}, {89, 94}, {101, 102}, {104, 104}})) {
    return {"pla w E86C = A000", "pla r B430+2", "pla w B430 = 3"};
  }
  return {};
}

TEST_F(LinkTest, DisableAldpsForEveryType) {
  for (int type : ProducibleTypes()) {
    auto chip = ChipOfType(type);
    Prime(*chip);
    Direct_DisableALDPS(chip->adapter());
    EXPECT_EQ(SequenceOf(*chip), ExpectedDisableAldps(type)) << "type " << type;
  }
}

// A failed read must not lead to a write computed from a made-up or stale value. On USB the
// sequence stops after the read, while on the PHY path the write is dropped but the 20 ms pause
// still follows.
TEST_F(LinkTest, DisableAldpsLeavesARegisterItCouldNotRead) {
  auto usb = ChipOfType(81);
  usb->failWhen = [](const std::string& l) { return l == "pla r B430+2"; };
  Output out;
  Direct_DisableALDPS(usb->adapter());
  EXPECT_EQ(SequenceOf(*usb), (Lines{"pla w E86C = A000", "pla r B430+2"}));

  auto gphy = ChipOfType(73);
  gphy->gphyOidFails = true;
  gphy->gphyWindowNeverReady = true;
  gphy->gphyWindowStale = 0x1234;
  Direct_DisableALDPS(gphy->adapter());
  EXPECT_EQ(gphy->Count("pause 20"), 1);  // the sequence goes on
  for (const std::string& line : gphy->Log()) {
    // Half of 0xA430 is 0x5218, so a window write to it would begin with D218.
    EXPECT_EQ(line.rfind("mac w 00B8/4 = D218", 0), std::string::npos) << line;  // a write of 0xA430
  }
}

// Type 77 and the USB types 93 and 94 clear bits 0 and 1 of the second register (0003 to 0000),
// the others just bit 0 (0003 to 0002). The closing 1200 lacks reset bit 15 of 9200, so
// negotiation restarts without a PHY reset.
Lines ExpectedDisableLowGear(int t) {
  if (InTypes(t, {{72, 76}, {97, 100}, {103, 103}})) {
    return {"gphy w A428 = 0000", "gphy r A5EA", "gphy w A5EA = 0002", "gphy w A400 = 1200"};
  }
  if (t == 77) return {"gphy w A428 = 0000", "gphy r A5EA", "gphy w A5EA = 0000", "gphy w A400 = 1200"};
  if (InTypes(t, {{89, 92}, {101, 102}})) {
    // The 4-byte read at 0xB5E8 covers 0xB5EA in its upper half, and just that half is written
    // back.
    return {"pla w E86C = A000", "pla w B428 = 0", "pla r B5E8+4", "pla w B5EA = 2", "pla w B400 = 1200"};
  }
  if (InTypes(t, {{93, 94}})) {
    return {"pla w E86C = A000", "pla w B428 = 0", "pla r B5E8+4", "pla w B5EA = 0", "pla w B400 = 1200"};
  }
  return {};
}

// Enabling covers fewer types than disabling: type 77 and the USB types have a disable sequence
// but send nothing here.
Lines ExpectedEnableLowGear(int t) {
  if (InTypes(t, {{72, 76}, {97, 100}, {103, 103}})) {
    return {"gphy w A428 = 0200", "gphy r A5EA", "gphy w A5EA = 0003", "gphy w A400 = 1200"};
  }
  return {};
}

TEST_F(LinkTest, LowGearForEveryType) {
  for (int type : ProducibleTypes()) {
    auto off = ChipOfType(type);
    Prime(*off);
    Direct_DisableLowgear(off->adapter());
    EXPECT_EQ(SequenceOf(*off), ExpectedDisableLowGear(type)) << "disable, type " << type;

    auto on = ChipOfType(type);
    Prime(*on);
    // Replaces the 0003 from Prime, in which bit 0 is already set. Starting from 0002, the
    // expected write of 0003 shows the bit being added.
    on->SetGphy(0xA5EA, 0x0002);
    Direct_EnableLowgear(on->adapter());
    EXPECT_EQ(SequenceOf(*on), ExpectedEnableLowGear(type)) << "enable, type " << type;
  }
}

// ---- PHY status dump ----------------------------------------------------------------------

TEST_F(LinkTest, DumpPrintsSevenGphyRegistersInOrder) {
  auto chip = ChipOfType(73);
  const std::uint16_t addresses[] = {0xA600, 0xA708, 0xA434, 0xA5D6, 0xA414, 0xA5D4, 0xA412};
  // The registers get different values, 0x1A0 to 0x1A6, so a label printed with the wrong
  // register's value would break the text comparison.
  for (int i = 0; i < 7; ++i) chip->SetGphy(addresses[i], static_cast<std::uint16_t>(0x1A0 + i));
  chip->ClearLog();
  Output out;
  Direct_debug_dumpPhyReg(chip->adapter());
  EXPECT_EQ(out.Text(),
            "\npcs_status gphy ocp 0xA600=(1a0), "
            "\nnway_cs gphy ocp 0xA708=(1a1), "
            "\nphy link/link down status, gphy ocp 0xA434=(1a2), "
            "\nLP 2.5G capability status, gphy ocp 0xA5D6=(1a3), "
            "\nLP 1G capability status, gphy ocp 0xA414=(1a4), "
            "\nDUT 2.5G capability status, gphy ocp 0xA5D4=(1a5), "
            "\nDUT 1G capability status, gphy ocp 0xA412=(1a6), "
            "\n");
  EXPECT_EQ(chip->Trace(), (Lines{"phydiag start", "gphy r A600", "gphy r A708", "gphy r A434", "gphy r A5D6",
                                  "gphy r A414", "gphy r A5D4", "gphy r A412", "phydiag end"}));
}

}  // namespace
}  // namespace linktest
