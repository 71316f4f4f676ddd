// The cable status test: one golden trace per group of sequences (three
// fast-Ethernet families and gigabit set-ups A to J), with the status polls,
// the save and restore of group I and the two endings; then the faults.
#include <gtest/gtest.h>

#include "linkprobe/access/linkprobe_link.h"
#include "linkprobe/access/tests/link/chip_cases.h"
#include "linkprobe/access/tests/link/link_test_util.h"
#include "platform/system.h"

namespace linktest {
namespace {

using Lines = std::vector<std::string>;

Lines Join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Endings: the fast-Ethernet test leaves the diagnostic mode on, the gigabit
// test switches it off after the auto-negotiation restart.
const Lines kFeEnd = {"page 0", "read r0", "phydiag end", "nway"};
// These endings match TraceFrom(), which leaves out the "diag on" line that the raw Log() has
// between "phydiag end" and "nway". The two helpers below check the raw log for that reason.
const Lines kGigaEnd = {"phydiag end", "nway", "diag off"};

void ExpectFastEthernetEnding(const FakeChip& chip) {
  const Lines& log = chip.Log();
  // Guards the iterator arithmetic on the next line. ASSERT leaves only this helper, so the
  // calling test still goes on.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(Lines(log.end() - 3, log.end()), (Lines{"phydiag end", "diag on", "nway"}));
  EXPECT_EQ(chip.Count("diag off"), 0);
}

void ExpectGigabitEnding(const FakeChip& chip) {
  const Lines& log = chip.Log();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(Lines(log.end() - 4, log.end()), (Lines{"phydiag end", "diag on", "nway", "diag off"}));
}

TestResult RunCableTest(FakeChip& chip) {
  // Takes up what the cable test prints while it runs; the text is dropped here. A test that
  // checks the printed text makes its own Output and calls the API directly.
  Output out;
  return Direct_API_GetCableStatus(chip.adapter());
}

// ---- fast Ethernet ------------------------------------------------------------------------

TEST_F(LinkTest, CableFastEthernetFamily1) {
  auto chip = ChipOfType(7);
  // Scripted values are handed out one per read of that page and register, and the last one then
  // repeats. Here the first two polls find nothing and the third finds 00C0, the matching pattern.
  chip->ScriptPhy(2, 0, {0x0000, 0x0000, 0x00C0});
  EXPECT_EQ(RunCableTest(*chip), kCableStatusMatch);
  // The first poll has no pause, while each repeat is followed by one, even the repeat that
  // succeeds. Three reads therefore give two pauses. The "read r0" in kFeEnd comes after "page 0"
  // and so is not a poll.
  EXPECT_EQ(chip->TraceFrom("phydiag start"),
            Join({{"phydiag start"},
                  {"page 1", "r17 = 68A9", "r25 = 1F01", "page 2", "r0 = 0000", "r0 = 000E"},
                  {"read r0", "read r0", "pause 100", "read r0", "pause 100"},
                  {"page 1", "r25 = 0003"},
                  kFeEnd}));
  ExpectFastEthernetEnding(*chip);
}

TEST_F(LinkTest, CableFastEthernetFamily2SelectsPage2BeforeEveryFurtherRead) {
  auto chip = ChipOfType(12);
  chip->ScriptPhy(2, 0, {0x0000, 0x0000, 0x00C0});
  EXPECT_EQ(RunCableTest(*chip), kCableStatusMatch);
  // Unlike family 1, "page 2" comes before each poll here, the first one included. Afterwards r3
  // goes from 7A12 to 0012 and r25 from 0301 to 0003, written as fixed values with no read before
  // them.
  EXPECT_EQ(chip->TraceFrom("phydiag start"),
            Join({{"phydiag start"},
                  {"page 2", "r12 = 04B0", "page 1", "r3 = 7A12", "page 1", "r25 = 0301", "page 2", "r0 = 0000",
                   "r0 = 0008"},
                  {"page 2", "read r0", "page 2", "read r0", "pause 100", "page 2", "read r0", "pause 100"},
                  {"page 1", "r3 = 0012", "r25 = 0003"},
                  kFeEnd}));
  ExpectFastEthernetEnding(*chip);
}

// The types of this family share one order of steps and differ in the values for page 2 and in
// whether a 10 ms pause follows the two writes on page 0.
struct Family3Case {
  int type;
  bool pause;
  std::vector<std::uint16_t> page2;  // r16 to r26
};

TEST_F(LinkTest, CableFastEthernetFamily3) {
  const Family3Case cases[] = {
      {20, false, {0x6CC6, 0x1480, 0xB0C9, 0x812F, 0x0C4C, 0x81A6, 0x6120, 0x0082, 0x223E, 0x0B89, 0x7227}},
      {24, false, {0x6CC6, 0x1480, 0xB0C9, 0x812F, 0x0C4C, 0x81A6, 0x6120, 0x0082, 0x223E, 0x0B89, 0x7227}},
      {25, true, {0x6CFA, 0x1480, 0xB0C9, 0x812F, 0x0C4C, 0x8214, 0x616C, 0x00A5, 0x224E, 0x0B82, 0x7A27}},
      {26, true, {0x6CFA, 0x1480, 0xB0C9, 0x812F, 0x0C4C, 0x8214, 0x616C, 0x00A5, 0x224E, 0x0B82, 0x7A27}},
      {54, false, {0x6D00, 0x1480, 0xB0C9, 0x812F, 0x0C4C, 0x8220, 0x6176, 0x00A9, 0x2250, 0x0B82, 0x9227}},
  };
  for (const Family3Case& c : cases) {
    auto chip = ChipOfType(c.type);
    chip->ScriptPhy(2, 28, {0x0000, 0x1A00});
    EXPECT_EQ(RunCableTest(*chip), kCableStatusMatch) << c.type;
    Lines page2;
    // Eleven values fill r16 to r26 in order. Hex here formats a number to the given count of
    // digits, so the first line for type 20 reads "r16 = 6CC6".
    for (int i = 0; i < 11; ++i) page2.push_back("r" + std::to_string(16 + i) + " = " + Hex(c.page2[i], 4));
    Lines head = {"page 0", "r18 = 0712", "r24 = 0310"};
    if (c.pause) head.push_back("pause 10");
    head.push_back("page 2");
    // After the table is written, r16 is read back and written again with its top two bits set:
    // 6CC6 becomes ECC6 and 6D00 becomes ED00. The status is then polled in r28, where the second
    // read brings 1A00, so one pause is expected.
    EXPECT_EQ(chip->TraceFrom("phydiag start"),
              Join({{"phydiag start"},
                    head,
                    page2,
                    {"read r16", "r16 = " + Hex(c.page2[0] | 0xC000, 4)},
                    {"read r28", "read r28", "pause 100"},
                    {"page 0", "r18 = 0012", "r24 = 8310"},
                    kFeEnd}))
        << c.type;
    ExpectFastEthernetEnding(*chip);
  }
}

TEST_F(LinkTest, CableFastEthernetPatterns) {
  struct Row {
    int type;
    std::uint16_t page;
    std::uint16_t reg;
    std::uint16_t status;
    TestResult result;
  };
  // A single scripted status repeats for every poll. For r0, 00C0 matches, while 01C0 with bit 8
  // added and 0040 with bit 7 missing do not. For r28, 1A00 matches, while 1E00 with bit 10 added
  // and 1200 with bit 11 missing do not. Only the result is compared, not the number of polls.
  for (Row row : {Row{8, 2, 0, 0x00C0, kCableStatusMatch}, Row{8, 2, 0, 0x01C0, kCableStatusMismatch},
                  Row{11, 2, 0, 0x0040, kCableStatusMismatch}, Row{53, 2, 0, 0x00C0, kCableStatusMatch},
                  Row{18, 2, 0, 0x0140, kCableStatusMismatch}, Row{22, 2, 28, 0x1A00, kCableStatusMatch},
                  Row{22, 2, 28, 0x1E00, kCableStatusMismatch}, Row{54, 2, 28, 0x1200, kCableStatusMismatch}}) {
    auto chip = ChipOfType(row.type);
    chip->ScriptPhy(row.page, row.reg, {row.status});
    EXPECT_EQ(RunCableTest(*chip), row.result) << row.type << " " << std::hex << row.status;
  }
}

TEST_F(LinkTest, CableFastEthernetWithoutSequenceFailsAfterTheEndSteps) {
  // These two types take the fast-Ethernet path but have no register sequence, so nothing may
  // stand between the start and the end steps. The end steps must still run, or the PHY diagnostic
  // would be left started.
  for (int type : {27, 28}) {
    auto chip = ChipOfType(type);
    EXPECT_EQ(RunCableTest(*chip), kCableStatusMismatch) << type;
    EXPECT_EQ(chip->TraceFrom("phydiag start"), Join({{"phydiag start"}, kFeEnd})) << type;
    ExpectFastEthernetEnding(*chip);
  }
}

TEST_F(LinkTest, CableFastEthernetPollThatNeverSeesItsBitRuns50TimesAndFails) {
  auto chip = ChipOfType(7);
  int reads = 0;
  // The counter moves only on "read r0", since && skips it for other lines. Reads 1 to 51 fail:
  // the first poll and its 50 repeats. Read 52 belongs to the ending and succeeds.
  chip->failWhen = [&](const std::string& l) { return l == "read r0" && ++reads <= 51; };  // fails count as 0
  EXPECT_EQ(RunCableTest(*chip), kCableStatusMismatch);
  const Lines trace = chip->TraceFrom("phydiag start");
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "pause 100"), 50);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "read r0"), 52);  // 51 polls + the ending
}

// ---- gigabit ------------------------------------------------------------------------------

// Start, status poll and optional stop of the fixed-command pairs (S3).
Lines FixedPairs(bool stop, int extraReadsPair0) {
  Lines v;
  // The pair number fills both low hex digits: pair 2 gives 8322.
  const char* commands[] = {"r0 = 8300", "r0 = 8311", "r0 = 8322", "r0 = 8333"};
  for (int p = 0; p < 4; ++p) {
    v.push_back("page 3");
    v.push_back(commands[p]);
    v.push_back("read r28");
    // Only pair 0 gets repeats, because a script that starts with a "not ready" value uses it up
    // there. The pause follows the repeated read, so one extra read gives "read r28", "read r28",
    // "pause 100".
    for (int i = 0; p == 0 && i < extraReadsPair0; ++i) {
      v.push_back("read r28");
      v.push_back("pause 100");
    }
    if (stop) {
      v.push_back("page 3");
      v.push_back("r0 = 0000");
    }
  }
  return v;
}

// Start and status poll of the pairs that keep the high byte of r0 (S2),
// starting from r0 = 0x12xx.
Lines KeepHighBytePairs() {
  // The low byte is replaced by the pair number in both digits and bit 15 is set. From 1234, pair
  // 0 writes 9200; pair 1 then reads 9200 back and writes 9211.
  return {"page 3", "read r0", "r0 = 9200", "read r29", "page 3", "read r0", "r0 = 9211", "read r29",
          "page 3", "read r0", "r0 = 9222", "read r29", "page 3", "read r0", "r0 = 9233", "read r29"};
}

// Must run before the cable test and pairs with KeepHighBytePairs(), whose numbers hold only when
// r0 on page 3 starts with high byte 12. Each pair finds its status at the first poll, so no
// pauses are expected.
void ScriptGoodKeepHighByte(FakeChip& chip) {
  chip.SetPhy(3, 0, 0x1234);
  chip.ScriptPhy(3, 29, {0x1800, 0x1400, 0x1800, 0x1400});  // bit 12; 0800 / 0400 under 0C00
}

const Lines kRestoreOthers = {"page 0", "r0 = 0000", "r14 = 0000"};

TEST_F(LinkTest, CableGigabitGroupAStopsEveryPair) {
  auto chip = ChipOfType(1);
  // Pair 0 takes both 0000 and A000, which is why FixedPairs gets one extra read; pairs 1 to 3
  // take one value each. Even pairs need A000 and odd pairs 9000: both have bit 15 set, and they
  // differ in bits 13 and 12.
  chip->ScriptPhy(3, 28, {0x0000, 0xA000, 0x9000, 0xA000, 0x9000});
  EXPECT_EQ(RunCableTest(*chip), kCableStatusMatch);
  EXPECT_EQ(chip->TraceFrom("phydiag start"),
            Join({{"phydiag start", "page 3", "r14 = 0A00", "r6 = 5352"}, FixedPairs(true, 1), kRestoreOthers,
                  kGigaEnd}));
  ExpectGigabitEnding(*chip);
}

TEST_F(LinkTest, CableGigabitGroupB) {
  auto chip = ChipOfType(5);
  chip->ScriptPhy(3, 28, {0xA000, 0x9000, 0xA000, 0x9000});
  EXPECT_EQ(RunCableTest(*chip), kCableStatusMatch);
  EXPECT_EQ(chip->TraceFrom("phydiag start"),
            Join({{"phydiag start", "page 3", "r14 = 0800", "r6 = 5352"}, FixedPairs(false, 0), kRestoreOthers,
                  kGigaEnd}));
  ExpectGigabitEnding(*chip);
}

TEST_F(LinkTest, CableGigabitGroupC) {
  for (int type : {32, 35, 57, 60}) {
    auto chip = ChipOfType(type);
    // A000 is the good value for odd pairs here, though in groups A, B and J it is the good value
    // for even pairs, so a status has to be judged by the group's own pattern.
    chip->ScriptPhy(3, 28, {0xC000, 0xA000, 0xC000, 0xA000});  // bit 15; 4000 / 2000 under 6000
    EXPECT_EQ(RunCableTest(*chip), kCableStatusMatch) << type;
    EXPECT_EQ(chip->TraceFrom("phydiag start"),
              Join({{"phydiag start", "page 3", "r5 = 00A0", "r6 = 5258", "r14 = 0D00"}, FixedPairs(false, 0),
                    kRestoreOthers, kGigaEnd}))
        << type;
  }
}

TEST_F(LinkTest, CableGigabitGroupD) {
  auto chip = ChipOfType(36);
  // Both registers start with bit 0 set, to show that only single bits change: r20 goes from 0001
  // to 1001 and back, r9 from 0001 to 0041 and back. The restore reads each register again before
  // it clears the bit, and takes the pages in reverse order.
  chip->SetPhy(0, 20, 0x0001);
  chip->SetPhy(5, 9, 0x0001);
  ScriptGoodKeepHighByte(*chip);
  EXPECT_EQ(RunCableTest(*chip), kCableStatusMatch);
  EXPECT_EQ(chip->TraceFrom("phydiag start"),
            Join({{"phydiag start", "page 0", "r17 = 401C", "r12 = 0006", "read r20", "r20 = 1001", "page 5",
                   "read r9", "r9 = 0041"},
                  KeepHighBytePairs(),
                  {"page 5", "read r9", "r9 = 0001", "page 0", "read r20", "r20 = 0001", "r12 = 1006"},
                  kGigaEnd}));
  ExpectGigabitEnding(*chip);
}

TEST_F(LinkTest, CableGigabitGroupE) {
  auto chip = ChipOfType(61);
  ScriptGoodKeepHighByte(*chip);
  EXPECT_EQ(RunCableTest(*chip), kCableStatusMatch);
  // The page 7 value is reached by writing r30 and then r24, and the restore writes r30 = 002C
  // again before r24 goes from 005B to 004B. The page 3 set-up values are not written back.
  EXPECT_EQ(chip->TraceFrom("phydiag start"),
            Join({{"phydiag start", "page 0", "r12 = 0006", "page 7", "r30 = 002C", "r24 = 005B", "page 3",
                   "r1 = 31C0", "r2 = 5CFF", "r3 = 9BFF", "r4 = 012F", "r5 = 3070", "r6 = 5240", "r7 = 0050",
                   "r8 = F088", "r12 = 2B00", "r13 = 0205", "r14 = 0320"},
                  KeepHighBytePairs(),
                  {"page 0", "r12 = 1006", "page 7", "r30 = 002C", "r24 = 004B", "page 0"},
                  kGigaEnd}));
}

TEST_F(LinkTest, CableGigabitGroupFIncludingType19) {
  // Type 19 lies outside the 40 to 42 range but must follow the same steps. The restore writes
  // 9200 to r0 on page 0 and reads r0 just once at the end, without the polling that group G does
  // after the same write.
  for (int type : {19, 40, 42}) {
    auto chip = ChipOfType(type);
    ScriptGoodKeepHighByte(*chip);
    EXPECT_EQ(RunCableTest(*chip), kCableStatusMatch) << type;
    EXPECT_EQ(chip->TraceFrom("phydiag start"),
              Join({{"phydiag start", "page 7", "r30 = 0023", "r23 = 0117", "pause 1000", "page 2", "r5 = F568",
                     "r8 = 8030", "page 3", "r1 = 315E", "r2 = 64B0", "r3 = 995E", "r4 = 012C", "r5 = 3032",
                     "r13 = 0207", "r14 = 0300", "page 7", "r30 = 002C", "r24 = 005B", "r30 = 002F", "r23 = 1820",
                     "r30 = 002F", "r24 = 9BFC"},
                    KeepHighBytePairs(),
                    {"page 7", "r30 = 0023", "r23 = 0116", "page 0", "r0 = 9200", "page 2", "r5 = 8568", "page 7",
                     "r30 = 002C", "r24 = 00CB", "r30 = 002F", "r23 = 188F", "r30 = 002F", "r24 = 9BFB", "page 0",
                     "read r0"},
                    kGigaEnd}))
        << type;
    ExpectGigabitEnding(*chip);
  }
}

TEST_F(LinkTest, CableGigabitGroupGWaitsForThePhyReset) {
  auto chip = ChipOfType(43);
  // Bit 15 of 9200 says the reset is still running, and 1140 has it clear. Two busy reads
  // therefore cost two pauses of 5 ms, and the third read ends the wait. Page 3 has its own r0, so
  // the pair commands do not use up this script.
  chip->ScriptPhy(0, 0, {0x9200, 0x9200, 0x1140});
  ScriptGoodKeepHighByte(*chip);
  EXPECT_EQ(RunCableTest(*chip), kCableStatusMatch);
  EXPECT_EQ(chip->TraceFrom("phydiag start"),
            Join({{"phydiag start", "page 0", "r21 = 0006", "r0 = 9200", "read r0", "pause 5", "read r0", "pause 5",
                   "read r0", "pause 20", "page 7", "r30 = 002F", "r23 = D820", "r24 = 9BFC", "r30 = 002C",
                   "r24 = 005B", "r30 = 002D", "r24 = F060", "page 2", "page 0", "r16 = 012E", "page 3",
                   "r1 = 368A", "r2 = 5FD0", "r3 = 9B84", "r4 = 0226", "r5 = 307D", "r6 = 2B20", "r13 = 0207",
                   "r14 = 0320"},
                  KeepHighBytePairs(),
                  {"page 4", "page 7", "r30 = 002F", "r23 = D88F", "r24 = 9BFB", "r30 = 002C", "r24 = 008B",
                   "r30 = 002D", "r24 = F040", "page 2", "page 0", "r16 = 016E"},
                  kGigaEnd}));
}

TEST_F(LinkTest, CableGigabitGroupH) {
  for (int type : {45, 46, 55}) {
    auto chip = ChipOfType(type);
    // The first read already shows the reset as finished, so the trace goes straight to the 20 ms
    // pause with no 5 ms step.
    chip->ScriptPhy(0, 0, {0x1140});
    ScriptGoodKeepHighByte(*chip);
    EXPECT_EQ(RunCableTest(*chip), kCableStatusMatch) << type;
    EXPECT_EQ(chip->TraceFrom("phydiag start"),
              Join({{"phydiag start", "page 7", "r30 = 002F", "r23 = D820", "r24 = 9BFC", "r30 = 002C", "r24 = 004B",
                     "r30 = 002D", "r24 = F060", "page 0", "r21 = 0006", "r0 = 9200", "read r0", "pause 20",
                     "r16 = 092E", "page 3", "r1 = 328A"},
                    KeepHighBytePairs(),
                    {"page 7", "r30 = 002F", "r23 = D88F", "r24 = 9BFB", "r30 = 002C", "r24 = 008B", "r30 = 002D",
                     "r24 = F040", "page 0", "r16 = 096E"},
                    kGigaEnd}))
        << type;
  }
}

TEST_F(LinkTest, CableGigabitGroupISavesAndRestoresFourFields) {
  auto chip = ChipOfType(47);
  // First read: the value saved; second read: what the restore finds.
  chip->ScriptPhy(0xBCE, 21, {0x1234, 0xABCD});  // field 001F: 14
  chip->ScriptPhy(0xBCC, 16, {0x00F0, 0x0000});  // field 0030: 30
  chip->ScriptPhy(0xBCC, 18, {0x5A5A, 0x1200});  // field 00FF: 5A
  chip->ScriptPhy(0xBC4, 18, {0xFFFF, 0x0000});  // field 1800: 1800
  // Three reads are served: the one before the command is written, a poll that finds nothing, and
  // a poll that finds bit 15. That gives exactly one pause.
  chip->ScriptPhy(0xA42, 17, {0x0000, 0x0000, 0x8000});
  chip->ScriptPhy(0xA43, 20, {0x0048});
  EXPECT_EQ(RunCableTest(*chip), kCableStatusMatch);
  // The restore reads each register again and replaces only the saved field, so bits changed in
  // the meantime survive. For r21 on page BCE, 1234 & 001F is 14; the later ABCD loses its low
  // five bits, giving ABC0, and becomes ABD4. For r18 on page BCC, 1200 takes 5A and becomes 125A.
  EXPECT_EQ(chip->TraceFrom("phydiag start"),
            Join({{"phydiag start", "page BCE", "read r21", "page BCC", "read r16", "read r18", "page BC4",
                   "read r18", "page A43", "r19 = 803A", "r20 = 5CFA", "r19 = 803C", "r20 = EB1A", "r19 = 803E",
                   "r20 = 00E1", "r19 = 8040", "r20 = FB12", "r19 = 8042", "r20 = 01E0", "page C00", "r16 = 0020",
                   "r19 = 001C", "page A42", "r17 = 0000"},
                  // Only pair 0 gets a command; every pair reads its own result word.
                  {"read r17", "r17 = 00F1", "read r17", "read r17", "pause 100", "page A43", "r19 = 802A",
                   "read r20", "page A43", "r19 = 802E", "read r20", "page A43", "r19 = 8032", "read r20",
                   "page A43", "r19 = 8036", "read r20"},
                  {"page C00", "read r16", "r16 = 0020", "page BCE", "read r21", "r21 = ABD4", "page BCC",
                   "read r16", "r16 = 0030", "read r18", "r18 = 125A", "page BC4", "read r18", "r18 = 1800",
                   "page 0"},
                  kGigaEnd}));
  ExpectGigabitEnding(*chip);
}

TEST_F(LinkTest, CableGigabitGroupIResultWordOfEachPair) {
  for (int bad = 0; bad < 4; ++bad) {
    auto chip = ChipOfType(48);
    chip->ScriptPhy(0xA42, 17, {0x8000});
    // Each pair reads its result word once, so entry `bad` reaches exactly that pair. A word that
    // differs from 0048 by one bit is enough to fail the whole cable.
    std::vector<std::uint16_t> words(4, 0x0048);
    words[bad] = 0x0049;
    chip->ScriptPhy(0xA43, 20, words);
    EXPECT_EQ(RunCableTest(*chip), kCableStatusMismatch) << "pair " << bad;
  }
}

TEST_F(LinkTest, CableGigabitGroupJ) {
  // A wide spread of types that must all give the same trace. It differs from group B in the
  // set-up: r14 is written on page 0 instead of page 3, and r6 gets 52A0.
  for (int type : {29, 31, 49, 52, 56, 65, 71, 73, 77, 95, 98, 103}) {
    auto chip = ChipOfType(type);
    chip->ScriptPhy(3, 28, {0xA000, 0x9000, 0xA000, 0x9000});
    EXPECT_EQ(RunCableTest(*chip), kCableStatusMatch) << type;
    EXPECT_EQ(chip->TraceFrom("phydiag start"),
              Join({{"phydiag start", "page 0", "r14 = 0210", "page 3", "r6 = 52A0"}, FixedPairs(false, 0),
                    kRestoreOthers, kGigaEnd}))
        << type;
  }
}

// ---- faults and edges ------------------------------------------------------------------------

TEST_F(LinkTest, CableAnyPairThatDiffersFailsTheCable) {
  const std::uint16_t good[4] = {0xA000, 0x9000, 0xA000, 0x9000};
  for (int bad = 0; bad < 4; ++bad) {
    auto chip = ChipOfType(29);
    std::vector<std::uint16_t> statuses(good, good + 4);
    statuses[bad] = bad % 2 ? 0xA000 : 0x9000;  // the other parity's pattern
    chip->ScriptPhy(3, 28, statuses);
    EXPECT_EQ(RunCableTest(*chip), kCableStatusMismatch) << "pair " << bad;
  }
  auto d2 = ChipOfType(61);
  d2->SetPhy(3, 0, 0x1234);
  // The same check for the pairs read through r29: pair 0 gets 1400, the pattern of the odd pairs,
  // while the other three are good.
  d2->ScriptPhy(3, 29, {0x1400, 0x1400, 0x1800, 0x1400});  // pair 0 wrong
  EXPECT_EQ(RunCableTest(*d2), kCableStatusMismatch);
}

TEST_F(LinkTest, CableResetWaitOfGroupsGAndHIsBounded) {
  for (int type : {44, 46}) {
    auto chip = ChipOfType(type);
    // The single value repeats, so the wait runs to its limit: 500 reads with a pause after each
    // and one last read make 501. The test then prints its message and goes on, so good pairs
    // still give a match.
    chip->ScriptPhy(0, 0, {0x9200});  // stays in reset
    ScriptGoodKeepHighByte(*chip);
    Output out;
    EXPECT_EQ(Direct_API_GetCableStatus(chip->adapter()), kCableStatusMatch) << type;
    EXPECT_EQ(out.Text(), "PHY RESET ERROR\n");
    EXPECT_EQ(chip->Count("pause 5"), 500);
    const Lines trace = chip->TraceFrom("phydiag start");
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "read r0"), 501 + 4);  // the wait, then S2's reads of page 3
    ExpectGigabitEnding(*chip);
  }
}

TEST_F(LinkTest, CableGigabitStatusThatNeverComesTakesItsFullCountOnTheClock) {
  auto chip = ChipOfType(29);
  const std::uint64_t start = plat::GetTickCount64();
  EXPECT_EQ(RunCableTest(*chip), kCableStatusMismatch);
  // r28 is not scripted, so no poll succeeds. Each pair makes one read and 200 repeats, and a pair
  // that runs out does not stop the next. The pauses add up to 4 * 200 * 100 = 80000 ms, the least
  // the tick count must advance.
  EXPECT_EQ(chip->Count("read r28"), 4 * 201);
  EXPECT_EQ(chip->Count("pause 100"), 4 * 200);
  EXPECT_GE(plat::GetTickCount64() - start, 80000u);
  ExpectGigabitEnding(*chip);
}

TEST_F(LinkTest, CableGivesOneForUsbAdaptersWithoutPhyAccess) {
  for (int type : {81, 88, 104}) {
    auto chip = ChipOfType(type);
    EXPECT_EQ(RunCableTest(*chip), kCableStatusMismatch) << type;
    for (const std::string& line : chip->Log()) {
      // rfind with position 0 tests for a prefix. Only reads and the switch to diagnostic mode are
      // allowed, so any register write or PHY step in the log fails here.
      EXPECT_TRUE(line == "diag on" || line == "bcd" || line.rfind("pla r", 0) == 0 || line.rfind("usb r", 0) == 0)
          << line;
    }
  }
}

TEST_F(LinkTest, CableGivesOneForAnUnknownChip) {
  // The first row with type 0 is X648_R1, a PCIe chip. The only access expected is the 4-byte read
  // of the version register at 0040; an unknown chip must not be touched further.
  auto chip = ChipOfType(0);
  EXPECT_EQ(RunCableTest(*chip), kCableStatusMismatch);
  EXPECT_EQ(chip->Trace(), (Lines{"mac r 0040/4"}));
}

TEST_F(LinkTest, CableDoesNotLookAtTheCancelFlag) {
  auto chip = ChipOfType(1);
  chip->ScriptPhy(3, 28, {0xA000, 0x9000, 0xA000, 0x9000});
  g_QmlLqaExit = true;
  EXPECT_EQ(RunCableTest(*chip), kCableStatusMatch);
  // One read per pair shows that all four pairs were polled even though the flag was set before
  // the call.
  EXPECT_EQ(chip->Count("read r28"), 4);
}

}  // namespace
}  // namespace linktest
