// The register notation of the loopback tables: every row of the table is in
// it, and text outside it is refused whole.
#include <gtest/gtest.h>

#include "linkprobe/diag/loopback_notation.h"
#include "linkprobe/diag/loopback_tables.h"

namespace lpdiag {
namespace {

TEST(LoopbackNotation, EveryRowOfTheTableParses) {
  int rows = 0;
  for (const SequenceRow& row : SequenceTable()) {
    SCOPED_TRACE(row.sequence);
    auto ops = ParseSequence(row.sequence);
    // Stops here on a refused row, because the next line dereferences the result; the trace names
    // the row.
    ASSERT_TRUE(ops.has_value());
    EXPECT_FALSE(ops->empty());
    ++rows;
  }
  // Without a floor on the count, an empty table would pass with no row parsed.
  EXPECT_GT(rows, 100);
}

TEST(LoopbackNotation, OperationsAndTheirFields) {
  auto ops = ParseSequence("P31=0xA40; reset(P16); BMCR(M[0xB400]); O[0xA400]=&0xEEFF|0x100; hi:M32[0x40]&=0xFFFDFFFF; "
                           "lo:P16=sel; f1:M[0xE854]|=0xC00; P4=A; P0=F; check(P0); wait 1000");
  ASSERT_TRUE(ops.has_value());
  // Eleven statements give twelve operations because reset becomes two, so each later index is one
  // above its statement's position.
  ASSERT_EQ(ops->size(), 12u);
  const Op& page = (*ops)[0];
  EXPECT_EQ(page.target, Target::kPhy);
  EXPECT_EQ(page.reg, 31);
  EXPECT_EQ(page.orValue, 0xA40u);
  EXPECT_EQ((*ops)[1].action, Action::kModify);  // reset: bit 15 set ...
  EXPECT_EQ((*ops)[1].orValue, 0x8000u);
  EXPECT_EQ((*ops)[2].action, Action::kPoll);    // ... then polled
  EXPECT_EQ((*ops)[3].target, Target::kMac);
  // The mask clears bits 13, 12, 8 and 6 (0xFFFF - 0xCEBF = 0x3140); the OR sets 8 and 6 again,
  // which in a BMCR means 1000 Mb/s full duplex without autonegotiation.
  EXPECT_EQ((*ops)[3].andMask, 0xCEBFu);
  EXPECT_EQ((*ops)[3].orValue, 0x0140u);
  EXPECT_EQ((*ops)[4].target, Target::kOcp);
  EXPECT_EQ((*ops)[4].andMask, 0xEEFFu);
  EXPECT_EQ((*ops)[5].target, Target::kMac32);
  // The prefix before the colon ends up in the condition, apart from target and action.
  EXPECT_EQ((*ops)[5].condition, Condition::kParamHigh);
  EXPECT_EQ((*ops)[6].action, Action::kSel);
  EXPECT_EQ((*ops)[6].condition, Condition::kParamLow);
  EXPECT_EQ((*ops)[7].condition, Condition::kForcedOne);
  EXPECT_EQ((*ops)[8].value, Value::kAdvertised);
  EXPECT_EQ((*ops)[9].value, Value::kForcedControl);
  EXPECT_EQ((*ops)[10].action, Action::kCheck);
  EXPECT_EQ((*ops)[11].action, Action::kWait);
  EXPECT_EQ((*ops)[11].orValue, 1000u);
}

TEST(LoopbackNotation, TextOutsideTheNotationIsRefused) {
  // Includes values one past the limit (P32, M[0x10000]), empty statements after a semicolon, and
  // valid beginnings with trailing text (0x1G, sel2).
  for (const char* bad : {"P32=1", "P1=", "Q1=2", "O[0xA400=1", "P1=2;", "P1=2;; P2=3", "wait", "reset(P1",
                          "P1=0x1G", "M[0x10000]=1", "xx:P1=1", "P1=sel2"}) {
    EXPECT_FALSE(ParseSequence(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace lpdiag
