// The loopback set-ups and undos, the LowGear and PCS sequences and the
// link-speed sequences, one table of rows in a small register notation that
// loopback.cpp interprets.
//
// Notation: operations separated by ';'.
//   Pn=v  O[a]=v  M[a]=v  M32[a]=v   write PHY register n (register 31 is the
//                                    page select), GPHY OCP register a, the
//                                    16-bit or 32-bit MAC register a
//   X|=m  X&=m                       read, OR / AND, write back
//   X=&m|v                           read, AND m, OR v, write back
//   X=sel                            read x, write sel(x): x | 0x0C00 when
//                                    `param` is below 80, else
//                                    (x & 0xF3FF) | 0x0400
//   X=A  X=F                         the advertisement / forced control value
//                                    of the chosen speed (link-speed rows)
//   BMCR(X)                          X=&0xCEBF|0x0140
//   reset(X)                         X|=0x8000, then poll(X)
//   poll(X)                          read X; while bit 15 reads set, read again
//                                    1 ms apart, at most 500 times
//   check(X)                         as poll(X), but a reset still running at
//                                    the 500th read fails the sequence
//   wait n                           pause n ms
// An operation may carry a condition before ':': "lo" (`param` below 80),
// "hi" (`param` 80 or more), "f1" (`forced` equal to 1).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "linkprobe/access/link_steps.h"

namespace lpdiag {

enum class Family : std::uint8_t {
  kGigaSetup,
  kGigaUndo,
  kFiberSetup,  // ChipType 51, 52 with `fiber` set
  kFiberUndo,
  k5gSetup,
  k5gUndo,
  k2p5Setup,
  k2p5Undo,
  kLowGearSetup,
  kLowGearUndo,
  kPcsSetup,
  kPcsUndo,
  kSpeed,  // Direct_API_SetLinkSpeed_V2 at 10 or 100 Mbit/s
};

enum class Forced : std::uint8_t { kAny, kSet, kZero };

struct SequenceRow {
  Family family;
  std::vector<lplink::TypeRange> types;  // empty: every ChipType no other row of the family takes
  Forced forced;
  std::uint32_t speed;  // 0: any speed
  std::string sequence;
};

// Every row, in one table.
const std::vector<SequenceRow>& SequenceTable();

}  // namespace lpdiag
