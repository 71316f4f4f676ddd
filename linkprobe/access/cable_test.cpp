// Cable status test of a PCIe controller's PHY: set-up, test command, status
// poll (once for fast-Ethernet PHYs, once per wire pair for gigabit PHYs),
// comparison, restore and auto-negotiation restart. The sequences are the
// tables of cable_test_tables.cpp.

#include <cstdint>

#include "linkprobe/access/cable_test_tables.h"
#include "linkprobe/access/driver_protocol.h"
#include "linkprobe/access/link_steps.h"
#include "linkprobe/access/linkprobe_link.h"

using namespace lplink;
using namespace lplink::cable;

namespace {

constexpr int kChipType19 = 19;  // fast-Ethernet class, but a gigabit PHY
constexpr int kPairs = 4;

void WritePhy(Direct_ADAPTER_INFO* adapter, std::uint16_t reg, std::uint16_t value) {
  Direct_WritePhyUshort(adapter, reg, value);
}

TestResult RunFastEthernet(Direct_ADAPTER_INFO* adapter, int chipType) {
  bool mismatch = true;  // a type without a sequence never passes
  for (const FastEthernetRow& row : FastEthernetTable()) {
    if (!InRanges(chipType, row.types)) continue;
    if (row.hasTest) {
      StepContext context;
      context.pollLimit = kFastEthernetPolls;
      RunSteps(adapter, row.steps, context);
      mismatch = (context.status & row.mask) != row.expected;
    }
    break;
  }
  constexpr Step kEnd[] = {Page(0), Read(0)};
  RunSteps(adapter, kEnd);
  Direct_API_PHYDiagEnd(adapter);
  Direct_API_NWAYReStart(adapter);
  return mismatch ? kCableStatusMismatch : kCableStatusMatch;
}

// Starts pair p's test and polls its status; the status of the poll.
std::uint16_t StartPair(Direct_ADAPTER_INFO* adapter, PairStart start, int pair, StepContext& context) {
  const std::uint16_t pairCode = static_cast<std::uint16_t>(0x11 * pair);
  switch (start) {
    case PairStart::kResultWordPair0:
      if (pair == 0) {
        const Step command[] = {Or(17, 0x00F1), StatusPoll(17, 1u << 15)};
        RunSteps(adapter, command, context);
      }
      return context.status;
    case PairStart::kKeepHighByte: {
      WritePhy(adapter, 31, 3);
      const std::uint16_t r0 = Direct_ReadPhyUshort(adapter, 0);
      WritePhy(adapter, 0, static_cast<std::uint16_t>((r0 & 0xFF00) | 0x8000 | pairCode));
      return StatusPollPhy(adapter, 29, 1u << 12, context.pollLimit, kNoPage);
    }
    case PairStart::kFixed8300:
      WritePhy(adapter, 31, 3);
      WritePhy(adapter, 0, static_cast<std::uint16_t>(0x8300 + pairCode));
      return StatusPollPhy(adapter, 28, 1u << 15, context.pollLimit, kNoPage);
  }
  return 0;
}

bool PairMismatch(Direct_ADAPTER_INFO* adapter, const PairTest& test, int pair, std::uint16_t status) {
  if (test.decision == PairDecision::kResultWord) {
    WritePhy(adapter, 31, 0x0A43);
    WritePhy(adapter, 19, static_cast<std::uint16_t>(0x802A + 4 * pair));
    return Direct_ReadPhyUshort(adapter, 20) != 0x0048;
  }
  const std::uint16_t expected = (pair % 2 == 0) ? test.evenPair : test.oddPair;
  return (status & test.mask) != expected;
}

TestResult RunGigabit(Direct_ADAPTER_INFO* adapter, int chipType) {
  StepContext context;
  context.pollLimit = kGigabitPolls;
  const SequenceChoice setup = GigabitSetup();
  RunSteps(adapter, FindSequence(setup.rows, chipType, setup.otherwise), context);

  const PairTest test = GigabitPairTest(chipType);
  // Any pair that differs fails the cable, not only the last one.
  bool mismatch = false;
  for (int pair = 0; pair < kPairs; ++pair) {
    const std::uint16_t status = StartPair(adapter, test.start, pair, context);
    if (PairMismatch(adapter, test, pair, status)) mismatch = true;
    if (StopsEachPair(chipType)) {
      WritePhy(adapter, 31, 3);
      WritePhy(adapter, 0, 0x0000);
    }
  }

  const SequenceChoice restore = GigabitRestore();
  RunSteps(adapter, FindSequence(restore.rows, chipType, restore.otherwise), context);

  Direct_API_PHYDiagEnd(adapter);
  Direct_API_NWAYReStart(adapter);
  Direct_API_DisableQLMDiag(adapter);
  return mismatch ? kCableStatusMismatch : kCableStatusMatch;
}

}  // namespace

extern "C" LINKPROBE_API TestResult Direct_API_GetCableStatus(Direct_ADAPTER_INFO* adapter) {
  const int chipType = Direct_GetChipType(adapter);
  if (RecordBusType(adapter) == qmdrv::kBusUsb || chipType == kChipTypeNone) return kCableStatusMismatch;

  Direct_API_EnableQLMDiag(adapter);
  Direct_API_PHYDiagStart(adapter);

  const std::uint32_t chipClass = Direct_API_ChkBusTypeAndGigaCap(chipType);
  if ((chipClass & kChipClassGiga) || chipType == kChipType19) return RunGigabit(adapter, chipType);
  if (chipClass & kChipClassPcie) return RunFastEthernet(adapter, chipType);
  // Only PCIe types reach here, and each has one of the two tests.
  Direct_API_PHYDiagEnd(adapter);
  return kCableStatusMismatch;
}
