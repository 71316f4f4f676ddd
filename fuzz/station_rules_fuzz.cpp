// The station's rule: the input as a CFG file's text (any keyword lines,
// comments, CR LF, blanks, values of any form), read for its counters; then
// the rule's answers over that file and a ledger made of the input's bytes.
// A file shows spent only STARTID to below NODEID; the next free NODEID
// reaches nothing handed out up to its end and lies at or past the counter;
// the unspent span lies inside the asked range and holds nothing handed out
// at its ends.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/station_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const plat::StationCounters c = plat::ParseStationCounters(text);
  const auto spent = plat::StationSpentPart(c);
  if (spent && (!c.node || !c.start || spent->first != *c.start || spent->second + 1 != *c.node)) std::abort();
  if (!c.node) return 0;
  plat::StationHandedOut h;
  h.files.push_back({"A.CFG", c});
  h.ledgerRead = true;
  // Ledger entries near the counter, from the input's bytes, sorted.
  for (std::size_t i = 0; i < size && i < 16; ++i) h.ledger.push_back(*c.node + data[i] % 32);
  std::sort(h.ledger.begin(), h.ledger.end());
  const std::uint64_t node = *c.node;
  const auto free = plat::NextFreeStationNode(h, node, c.end);
  if (free) {
    if (*free < node || (c.end && *free > *c.end && *free != node)) std::abort();
    if (plat::StationHandedOutHolds(h, *free)) std::abort();
    if (*free > node) {
      const auto span = plat::StationUnspentSpan(h, node, *free - 1);
      if (span && (span->first < node || span->second > *free - 1 || span->first > span->second ||
                   plat::StationHandedOutHolds(h, span->first) || plat::StationHandedOutHolds(h, span->second)))
        std::abort();
    }
  }
  return 0;
}
