// Register sequences of the cable status test. Register numbers are decimal,
// values and pages hexadecimal, as the PHY documents give them.

#include "linkprobe/access/cable_test_tables.h"

namespace lplink::cable {
namespace {

// ---- fast Ethernet -------------------------------------------------------------
constexpr TypeRange kFe1Types[] = {{7, 11}};
// RunFastEthernet compares the status that the poll leaves in the context, so the steps after the
// poll are free to change page and rewrite r25. The poll itself needs page 2, where r0 was just
// written.
constexpr Step kFe1[] = {
    Page(1), W(17, 0x68A9), W(25, 0x1F01),
    Page(2), W(0, 0x0000),  W(0, 0x000E),
    StatusPoll(0, 1u << 6),
    Page(1), W(25, 0x0003),
};

constexpr TypeRange kFe2Types[] = {{12, 18}, {53, 53}};
constexpr Step kFe2[] = {
    Page(2), W(12, 0x04B0),
    Page(1), W(3, 0x7A12),
    Page(1), W(25, 0x0301),
    Page(2), W(0, 0x0000), W(0, 0x0008),
    Page(2), StatusPoll(0, 1u << 6, /*reselectPage=*/2),
    Page(1), W(3, 0x0012), W(25, 0x0003),
};

// The third family differs only in its page-2 values (and a pause for 25, 26).
constexpr TypeRange kFe3aTypes[] = {{20, 24}};
// r16 gets its plain value first and the Or comes only after r17 to r26 are loaded: 6CC6 | C000 =
// ECC6, so bit 15 is the one bit that this last step adds. Keep it directly before the poll.
constexpr Step kFe3a[] = {
    Page(0), W(18, 0x0712), W(24, 0x0310),
    Page(2),
    W(16, 0x6CC6), W(17, 0x1480), W(18, 0xB0C9), W(19, 0x812F), W(20, 0x0C4C), W(21, 0x81A6),
    W(22, 0x6120), W(23, 0x0082), W(24, 0x223E), W(25, 0x0B89), W(26, 0x7227),
    Or(16, 0xC000),
    StatusPoll(28, 1u << 12),
    Page(0), W(18, 0x0012), W(24, 0x8310),
};

constexpr TypeRange kFe3bTypes[] = {{25, 26}};
// Apart from the page-2 values, the pause must stay between the page-0 writes and the page-2
// block.
constexpr Step kFe3b[] = {
    Page(0), W(18, 0x0712), W(24, 0x0310), Pause(10),
    Page(2),
    W(16, 0x6CFA), W(17, 0x1480), W(18, 0xB0C9), W(19, 0x812F), W(20, 0x0C4C), W(21, 0x8214),
    W(22, 0x616C), W(23, 0x00A5), W(24, 0x224E), W(25, 0x0B82), W(26, 0x7A27),
    Or(16, 0xC000),
    StatusPoll(28, 1u << 12),
    Page(0), W(18, 0x0012), W(24, 0x8310),
};

constexpr TypeRange kFe3cTypes[] = {{54, 54}};
constexpr Step kFe3c[] = {
    Page(0), W(18, 0x0712), W(24, 0x0310),
    Page(2),
    W(16, 0x6D00), W(17, 0x1480), W(18, 0xB0C9), W(19, 0x812F), W(20, 0x0C4C), W(21, 0x8220),
    W(22, 0x6176), W(23, 0x00A9), W(24, 0x2250), W(25, 0x0B82), W(26, 0x9227),
    Or(16, 0xC000),
    StatusPoll(28, 1u << 12),
    Page(0), W(18, 0x0012), W(24, 0x8310),
};

// These types are listed so that the lookup ends on a row with hasTest false; RunFastEthernet then
// runs no steps and its initial mismatch stands.
constexpr TypeRange kFeNoTestTypes[] = {{27, 28}};

// Type 19 has no row because Direct_API_GetCableStatus sends it to the gigabit test. With mask
// 0180 a status of 00C0 gives 0080 and matches, while 0140 gives 0100 and does not. With mask
// 0E00, bits 11 and 9 must be set and bit 10 clear: 1A00 matches, 1C00 does not.
constexpr FastEthernetRow kFastEthernet[] = {
    {kFe1Types, kFe1, true, 0x0180, 0x0080},  {kFe2Types, kFe2, true, 0x0180, 0x0080},
    {kFe3aTypes, kFe3a, true, 0x0E00, 0x0A00}, {kFe3bTypes, kFe3b, true, 0x0E00, 0x0A00},
    {kFe3cTypes, kFe3c, true, 0x0E00, 0x0A00}, {kFeNoTestTypes, {}, false, 0, 0},
};

// ---- gigabit set-up -------------------------------------------------------------
constexpr TypeRange kSetupATypes[] = {{1, 4}};
constexpr Step kSetupA[] = {Page(3), W(14, 0x0A00), W(6, 0x5352)};

constexpr TypeRange kSetupBTypes[] = {{5, 5}};
// Type 5 is kept apart from types 1 to 4 by r14 alone, which lacks bit 9 here (0800 against 0A00).
constexpr Step kSetupB[] = {Page(3), W(14, 0x0800), W(6, 0x5352)};

constexpr TypeRange kSetupCTypes[] = {{32, 35}, {57, 60}};
constexpr Step kSetupC[] = {Page(3), W(5, 0x00A0), W(6, 0x5258), W(14, 0x0D00)};

constexpr TypeRange kSetupDTypes[] = {{36, 39}};
// The two Or steps change single bits and leave the rest of r20 and r9 alone; kRestoreD clears the
// same two bits.
constexpr Step kSetupD[] = {Page(0), W(17, 0x401C), W(12, 0x0006), Or(20, 0x1000), Page(5), Or(9, 0x0040)};

constexpr TypeRange kSetupETypes[] = {{61, 64}};
constexpr Step kSetupE[] = {
    Page(0), W(12, 0x0006),
    Page(7), W(30, 0x002C), W(24, 0x005B),
    Page(3), W(1, 0x31C0), W(2, 0x5CFF), W(3, 0x9BFF), W(4, 0x012F), W(5, 0x3070), W(6, 0x5240),
    W(7, 0x0050), W(8, 0xF088), W(12, 0x2B00), W(13, 0x0205), W(14, 0x0320),
};

constexpr TypeRange kSetupFTypes[] = {{19, 19}, {40, 42}};
// On page 7 each r23 or r24 value belongs to the r30 write before it: r24 takes 005B after r30 =
// 002C, but 9BFC after r30 = 002F. Moving a write away from its r30 value changes what it means.
constexpr Step kSetupF[] = {
    Page(7), W(30, 0x0023), W(23, 0x0117), Pause(1000),
    Page(2), W(5, 0xF568), W(8, 0x8030),
    Page(3), W(1, 0x315E), W(2, 0x64B0), W(3, 0x995E), W(4, 0x012C), W(5, 0x3032), W(13, 0x0207), W(14, 0x0300),
    Page(7), W(30, 0x002C), W(24, 0x005B), W(30, 0x002F), W(23, 0x1820), W(30, 0x002F), W(24, 0x9BFC),
};

constexpr TypeRange kSetupGTypes[] = {{43, 44}};
// Writing 9200 to r0 on page 0 sets the standard control register's reset bit (15) along with
// auto-negotiation enable (12) and restart (9). The values for pages 7 and 3 therefore follow the
// reset wait and the pause.
constexpr Step kSetupG[] = {
    Page(0), W(21, 0x0006), W(0, 0x9200), PhyResetWait(), Pause(20),
    Page(7), W(30, 0x002F), W(23, 0xD820), W(24, 0x9BFC), W(30, 0x002C), W(24, 0x005B), W(30, 0x002D),
    W(24, 0xF060),
    Page(2),
    Page(0), W(16, 0x012E),
    Page(3), W(1, 0x368A), W(2, 0x5FD0), W(3, 0x9B84), W(4, 0x0226), W(5, 0x307D), W(6, 0x2B20), W(13, 0x0207),
    W(14, 0x0320),
};

constexpr TypeRange kSetupHTypes[] = {{45, 46}, {55, 55}};
// Unlike group G, the page-7 values go in before the PHY reset; only r16 and the page-3 value
// follow it.
constexpr Step kSetupH[] = {
    Page(7), W(30, 0x002F), W(23, 0xD820), W(24, 0x9BFC), W(30, 0x002C), W(24, 0x004B), W(30, 0x002D),
    W(24, 0xF060),
    Page(0), W(21, 0x0006), W(0, 0x9200), PhyResetWait(), Pause(20), W(16, 0x092E),
    Page(3), W(1, 0x328A),
};

// Group I changes four bit fields that its restore puts back from slots 0-3.
constexpr TypeRange kSetupITypes[] = {{47, 48}};
// The saves come before the other writes. On page 0A43, r19 and r20 go in pairs, an address and
// then its value. Page 0A42 must stay selected at the end, since StartPair sets bits in r17
// without choosing a page; r17 is zeroed here, so that Or starts from 0000.
constexpr Step kSetupI[] = {
    Page(0x0BCE), Save(0, 21, 0x001F),
    Page(0x0BCC), Save(1, 16, 0x0030), Save(2, 18, 0x00FF),
    Page(0x0BC4), Save(3, 18, 0x1800),
    Page(0x0A43), W(19, 0x803A), W(20, 0x5CFA), W(19, 0x803C), W(20, 0xEB1A), W(19, 0x803E), W(20, 0x00E1),
    W(19, 0x8040), W(20, 0xFB12), W(19, 0x8042), W(20, 0x01E0),
    Page(0x0C00), W(16, 0x0020), W(19, 0x001C),
    Page(0x0A42), W(17, 0x0000),
};

// Every other gigabit type.
constexpr Step kSetupJ[] = {Page(0), W(14, 0x0210), Page(3), W(6, 0x52A0)};

// No type appears in two groups, so the order of the rows does not matter. Types without a row,
// such as 29 to 31, get kSetupJ.
constexpr SequenceRow kSetup[] = {
    {kSetupATypes, kSetupA}, {kSetupBTypes, kSetupB}, {kSetupCTypes, kSetupC},
    {kSetupDTypes, kSetupD}, {kSetupETypes, kSetupE}, {kSetupFTypes, kSetupF},
    {kSetupGTypes, kSetupG}, {kSetupHTypes, kSetupH}, {kSetupITypes, kSetupI},
};

// ---- gigabit pair tests --------------------------------------------------------------
constexpr TypeRange kStartResultWordTypes[] = {{47, 48}};
// The low byte of r0 is replaced by the pair code: with r0 = 0340, pair 2 writes 0300 | 8000 |
// 0022 = 8322.
constexpr TypeRange kStartKeepHighByteTypes[] = {{19, 19}, {36, 46}, {55, 55}, {61, 64}};

constexpr TypeRange kDecisionD1Types[] = {{32, 35}, {57, 60}};
// Must name the same types as kStartKeepHighByteTypes, because this mask is applied to the r29
// status which that start polls; the other patterns are for r28.
constexpr TypeRange kDecisionD2Types[] = {{19, 19}, {36, 46}, {55, 55}, {61, 64}};
// Must match kStartResultWordTypes: pairs 1 to 3 get no start of their own there, so only the
// separate result words can tell the pairs apart.
constexpr TypeRange kDecisionResultWordTypes[] = {{47, 48}};

constexpr TypeRange kStopEachPairTypes[] = {{1, 4}};

// ---- gigabit restore -----------------------------------------------------------------
constexpr TypeRange kRestoreDTypes[] = {{36, 39}};
// The masks are the complements of the set-up's Or values: ~0040 = FFBF and ~1000 = EFFF.
constexpr Step kRestoreD[] = {Page(5), And(9, 0xFFBF), Page(0), And(20, 0xEFFF), W(12, 0x1006)};

constexpr TypeRange kRestoreETypes[] = {{61, 64}};
constexpr Step kRestoreE[] = {Page(0), W(12, 0x1006), Page(7), W(30, 0x002C), W(24, 0x004B), Page(0)};

constexpr TypeRange kRestoreFTypes[] = {{19, 19}, {40, 42}};
constexpr Step kRestoreF[] = {
    Page(7), W(30, 0x0023), W(23, 0x0116),
    Page(0), W(0, 0x9200),
    Page(2), W(5, 0x8568),
    Page(7), W(30, 0x002C), W(24, 0x00CB), W(30, 0x002F), W(23, 0x188F), W(30, 0x002F), W(24, 0x9BFB),
    Page(0), Read(0),
};

constexpr TypeRange kRestoreGTypes[] = {{43, 44}};
// Relative to the set-up, r16 gains bit 6 (012E to 016E) and r24 under r30 = 002D loses bit 5
// (F060 to F040). Group H makes the same two changes.
constexpr Step kRestoreG[] = {
    Page(4),
    Page(7), W(30, 0x002F), W(23, 0xD88F), W(24, 0x9BFB), W(30, 0x002C), W(24, 0x008B), W(30, 0x002D),
    W(24, 0xF040),
    Page(2),
    Page(0), W(16, 0x016E),
};

constexpr TypeRange kRestoreITypes[] = {{47, 48}};
// Each Restore mask is the complement of the Save mask for its slot, as in 001F and FFE0, so bits
// outside the saved field are kept. The slots live in the StepContext, so RunGigabit must pass the
// same one to set-up and restore.
constexpr Step kRestoreI[] = {
    Page(0x0C00), And(16, 0xFFF8),
    Page(0x0BCE), Restore(0, 21, 0xFFE0),
    Page(0x0BCC), Restore(1, 16, 0xFFCF), Restore(2, 18, 0xFF00),
    Page(0x0BC4), Restore(3, 18, 0xE7FF),
    Page(0),
};

constexpr TypeRange kRestoreHTypes[] = {{45, 46}, {55, 55}};
constexpr Step kRestoreH[] = {
    Page(7), W(30, 0x002F), W(23, 0xD88F), W(24, 0x9BFB), W(30, 0x002C), W(24, 0x008B), W(30, 0x002D),
    W(24, 0xF040),
    Page(0), W(16, 0x096E),
};

// Also serves set-up groups A, B and C, which have no restore row. Zero in r0 clears the standard
// auto-negotiation enable bit, and RunGigabit calls Direct_API_NWAYReStart after these steps.
constexpr Step kRestoreOthers[] = {Page(0), W(0, 0x0000), W(14, 0x0000)};

constexpr SequenceRow kRestore[] = {
    {kRestoreDTypes, kRestoreD}, {kRestoreETypes, kRestoreE}, {kRestoreFTypes, kRestoreF},
    {kRestoreGTypes, kRestoreG}, {kRestoreITypes, kRestoreI}, {kRestoreHTypes, kRestoreH},
};

}  // namespace

// The span and the spans inside its rows point at constants with static storage, so callers may
// keep them.
std::span<const FastEthernetRow> FastEthernetTable() { return kFastEthernet; }

SequenceChoice GigabitSetup() { return {kSetup, kSetupJ}; }

SequenceChoice GigabitRestore() { return {kRestore, kRestoreOthers}; }

// Start and decision are chosen separately over a default. Type 1 keeps both defaults, type 33
// keeps the 8300 start but takes mask 6000, and type 40 changes both. In each pattern even pairs
// expect the upper of the two mask bits and odd pairs the lower: with 3000, a status of A000 gives
// 2000, which matches pairs 0 and 2 and fails 1 and 3.
PairTest GigabitPairTest(int chipType) {
  PairTest test{PairStart::kFixed8300, PairDecision::kStatusPattern, 0x3000, 0x2000, 0x1000};
  if (InRanges(chipType, kStartResultWordTypes)) test.start = PairStart::kResultWordPair0;
  if (InRanges(chipType, kStartKeepHighByteTypes)) test.start = PairStart::kKeepHighByte;

  if (InRanges(chipType, kDecisionD1Types)) {
    test.mask = 0x6000, test.evenPair = 0x4000, test.oddPair = 0x2000;
  } else if (InRanges(chipType, kDecisionD2Types)) {
    test.mask = 0x0C00, test.evenPair = 0x0800, test.oddPair = 0x0400;
  } else if (InRanges(chipType, kDecisionResultWordTypes)) {
    // The mask and patterns keep their defaults here, but PairMismatch returns before it would use
    // them.
    test.decision = PairDecision::kResultWord;
  }
  return test;
}

// RunGigabit asks this after the pair's decision, so clearing r0 cannot disturb the status already
// compared.
bool StopsEachPair(int chipType) { return InRanges(chipType, kStopEachPairTypes); }

}  // namespace lplink::cable
