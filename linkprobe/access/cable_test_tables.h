// The cable status test's register sequences, per ChipType, as data.
#pragma once

#include <cstdint>
#include <span>

#include "linkprobe/access/link_steps.h"

namespace lplink::cable {

// Fast-Ethernet PHYs: one sequence with one status poll, then one comparison.
struct FastEthernetRow {
  std::span<const TypeRange> types;
  std::span<const Step> steps;  // holds the status poll
  bool hasTest;                 // false: no sequence, the result is a mismatch
  std::uint16_t mask;           // mismatch when (status & mask) != expected
  std::uint16_t expected;
};
std::span<const FastEthernetRow> FastEthernetTable();

// Gigabit PHYs: set-up, then per wire pair a start and a decision, then a
// restore. The tables are looked up by ChipType; "otherwise" rows apply to
// every gigabit type that no row names.
struct SequenceChoice {
  std::span<const SequenceRow> rows;
  std::span<const Step> otherwise;
};
SequenceChoice GigabitSetup();
SequenceChoice GigabitRestore();

enum class PairStart : std::uint8_t {
  kResultWordPair0,  // pair 0 only: r17 |= 00F1 on the page the set-up left, poll r17 bit 15
  kKeepHighByte,     // page 3; r0 = (r0 & FF00) | 8000 | 11 x p; poll r29 bit 12
  kFixed8300,        // page 3; r0 = 8300 + 11 x p; poll r28 bit 15
};

enum class PairDecision : std::uint8_t {
  kStatusPattern,  // (status & mask) against the even- or odd-pair pattern
  kResultWord,     // page 0A43; r19 = 802A + 4 x p; r20 must read 0048
};

struct PairTest {
  PairStart start;
  PairDecision decision;
  std::uint16_t mask = 0;
  std::uint16_t evenPair = 0;  // expected for pairs 0 and 2
  std::uint16_t oddPair = 0;   // expected for pairs 1 and 3
};

// The start and decision of a gigabit ChipType.
PairTest GigabitPairTest(int chipType);
// Types whose pair test is stopped after every pair (page 3; r0 = 0000).
bool StopsEachPair(int chipType);

inline constexpr int kFastEthernetPolls = 50;
inline constexpr int kGigabitPolls = 200;

}  // namespace lplink::cable
