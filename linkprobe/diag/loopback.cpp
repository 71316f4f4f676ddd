// The MDI, multi-gigabit, LowGear and PCS loopback set-ups and undos and the
// link-speed setting: frames around the rows of loopback_tables.cpp, which one
// interpreter of the register notation runs.
//
// Unlike the register sequences of the link control, a failed read here gives
// 0, which is modified and written back; no failure stops a sequence except
// the checked PHY reset of the link-speed rows.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "linkprobe/access/internal.h"
#include "linkprobe/diag/diag.h"
#include "linkprobe/diag/loopback_tables.h"
#include "linkprobe/diag/loopback_notation.h"
#include "platform/system.h"

namespace lpdiag {
namespace {

using linkprobe::GetU16;
using linkprobe::GetU32;
using linkprobe::PutU16;
using linkprobe::PutU32;

constexpr std::uint16_t kColorRed = 12;
constexpr std::uint16_t kColorWhite = 15;
// Each poll follows a 1 ms sleep, so a reset gets at least about half a second.
constexpr int kResetPolls = 500;

// What a sequence runs with.
struct Context {
  Direct_ADAPTER_INFO* adapter;
  std::uint16_t forced;
  // The limit is 80: lo: operations and the first branch of Sel apply below it, hi: operations and
  // the second from 80 on. Entry points that take no such argument pass 0 and so land on the low
  // side.
  std::uint16_t param;
  std::uint32_t speed;  // the link-speed rows: 10 or 100
};

std::uint32_t Read(const Context& c, const Op& op) {
  switch (op.target) {
    case Target::kPhy: return Direct_ReadPhyUshort(c.adapter, op.reg);
    case Target::kOcp: return Direct_ReadGPHYOCP(c.adapter, op.reg);
    case Target::kMac:
    case Target::kMac32: {
      const std::uint16_t width = op.target == Target::kMac ? 2 : 4;
      std::uint8_t bytes[4] = {};  // a failed read gives 0
      Direct_GetMacReg(c.adapter, op.reg, width, bytes);
      return width == 2 ? GetU16(bytes) : GetU32(bytes);
    }
  }
  return 0;
}

void Write(const Context& c, const Op& op, std::uint32_t value) {
  switch (op.target) {
    case Target::kPhy: Direct_WritePhyUshort(c.adapter, op.reg, static_cast<std::uint16_t>(value)); return;
    case Target::kOcp: Direct_WriteGPHYOCP(c.adapter, op.reg, static_cast<std::uint16_t>(value)); return;
    case Target::kMac: {
      std::uint8_t bytes[2];
      PutU16(bytes, static_cast<std::uint16_t>(value));
      Direct_WriteMacReg(c.adapter, op.reg, 2, bytes);
      return;
    }
    case Target::kMac32: {
      std::uint8_t bytes[4];
      PutU32(bytes, value);
      Direct_WriteMacReg(c.adapter, op.reg, 4, bytes);
      return;
    }
  }
}

std::uint32_t Sel(const Context& c, std::uint32_t x) {
  // Bits 10 and 11 are the field. Below 80 both are set; from 80 on bit 11 is cleared and bit 10
  // set. With x = 0x1800 the result is 0x1C00 for param 79 and 0x1400 for param 80.
  return c.param < 80 ? (x | 0x0C00) : ((x & 0xF3FF) | 0x0400);
}

std::uint32_t ValueOf(const Context& c, const Op& op) {
  switch (op.value) {
    case Value::kAdvertised: return c.speed == 100 ? 0x1E1 : 0x61;
    case Value::kForcedControl: return c.speed == 100 ? 0x2100 : 0x100;
    case Value::kLiteral: break;
  }
  return op.orValue;
}

// lo: and hi: exclude each other, so a pair of them gives one operation for either param. f1: asks
// for exactly 1, whereas ForcedMatches accepts any nonzero value: forced = 2 selects the set rows
// but skips their f1: operations.
bool Applies(const Context& c, Condition cond) {
  switch (cond) {
    case Condition::kAlways: return true;
    case Condition::kParamLow: return c.param < 80;
    case Condition::kParamHigh: return c.param >= 80;
    case Condition::kForcedOne: return c.forced == 1;
  }
  return true;
}

// Runs the operations; false when a checked reset did not end.
bool Run(const Context& c, const std::vector<Op>& ops) {
  for (const Op& op : ops) {
    if (!Applies(c, op.condition)) continue;
    switch (op.action) {
      case Action::kWrite: Write(c, op, ValueOf(c, op)); break;
      case Action::kModify: Write(c, op, (Read(c, op) & op.andMask) | op.orValue); break;
      case Action::kSel: Write(c, op, Sel(c, Read(c, op))); break;
      case Action::kPoll:
      case Action::kCheck: {
        std::uint32_t value = Read(c, op);
        int polls = 0;
        // Bit 15 set means the reset is still running. The first read costs no sleep; after it
        // come at most 500 more, so a register that never clears is read 501 times.
        while ((value & 0x8000) && polls < kResetPolls) {
          plat::Sleep(1);
          value = Read(c, op);
          ++polls;
        }
        // A timed-out poll goes on to the next operation, while a timed-out check leaves the rest
        // of the sequence unrun and makes Run return false.
        if ((value & 0x8000) && op.action == Action::kCheck) return false;
        break;
      }
      // A wait has no register; its milliseconds travel in orValue.
      case Action::kWait: plat::Sleep(op.orValue); break;
    }
  }
  return true;
}

// The parsed rows, once.
struct ParsedRow {
  // Points into the table itself, so the rows that SequenceTable() hands out have to live as long
  // as the static list built in Parsed().
  const SequenceRow* row;
  std::vector<Op> ops;
};
const std::vector<ParsedRow>& Parsed() {
  // Built at the first call and const from then on, so the pointers to ops that Find returns stay
  // valid for later runs.
  static const std::vector<ParsedRow> parsed = [] {
    std::vector<ParsedRow> out;
    for (const SequenceRow& row : SequenceTable()) {
      // Every row parses (a test walks them all); a row that did not would
      // run nothing rather than part of itself.
      out.push_back({&row, ParseSequence(row.sequence).value_or(std::vector<Op>{})});
    }
    return out;
  }();
  return parsed;
}

bool ForcedMatches(Forced f, std::uint16_t forced) {
  // Compares two truth values: kSet with forced = 0 is true == false and fails, kSet with forced =
  // 3 matches. A value other than kAny and kSet matches forced = 0 alone.
  return f == Forced::kAny || (f == Forced::kSet) == (forced != 0);
}

// Walks the rows in table order and returns the first whose type ranges hold chipType, so
// overlapping ranges are settled by their order in the table. A row with speed 0 suits each speed;
// a row with a speed is skipped unless the caller names that one.
const std::vector<Op>* Find(Family family, int chipType, std::uint16_t forced, std::uint32_t speed) {
  const std::vector<Op>* fallback = nullptr;
  for (const ParsedRow& p : Parsed()) {
    const SequenceRow& r = *p.row;
    if (r.family != family || !ForcedMatches(r.forced, forced) || (r.speed != 0 && r.speed != speed)) continue;
    if (r.types.empty()) {
      // A row without types is only remembered, so a specific row further down still wins; among
      // several such rows the last is kept.
      fallback = &p.ops;
      continue;
    }
    if (lplink::InRanges(chipType, r.types)) return &p.ops;
  }
  return fallback;
}

bool RunFamily(Family family, int chipType, const Context& c) {
  const std::vector<Op>* ops = Find(family, chipType, c.forced, c.speed);
  // No matching row counts as success with nothing done; false comes only from a check operation
  // that timed out.
  return ops ? Run(c, *ops) : true;
}

void Red(const char* text) {
  plat::SetConsoleTextAttribute(kColorRed);
  std::printf("%s", text);
  plat::SetConsoleTextAttribute(kColorWhite);
}

// Diagnostic mode on, the PHY diagnostic bracket around the group's rows.
void Framed(Family family, int chipType, const Context& c) {
  Direct_API_EnableQLMDiag(c.adapter);
  Direct_API_PHYDiagStart(c.adapter);
  // The result is dropped, and the closing call below runs even after a sequence was cut short.
  RunFamily(family, chipType, c);
  Direct_API_PHYDiagEnd(c.adapter);
}

// The fiber flag has an effect only with ChipType 51 or 52; other types run the ordinary gigabit
// rows despite it.
bool IsFiber(int chipType, std::int32_t fiber) { return fiber != 0 && (chipType == 51 || chipType == 52); }

// The gigabit set-up: refused without a ChipType; a PCIe adapter must answer
// its configuration space first.
void GigaSetup(Direct_ADAPTER_INFO* adapter, std::uint16_t forced, std::int32_t fiber, int chipType,
               std::uint16_t param) {
  if (chipType == 0) {
    Red("Unknown chiptype!\n");
    return;
  }
  if (adapter && adapter->BusType == qmdrv::kBusPcie) {
    std::uint8_t config[256];
    // The bytes read are not used; the call only shows that the device answers, before diagnostic
    // mode is touched.
    if (Direct_GetPciConfigSpace(adapter, config) != 1) {
      std::printf("Direct_GetPciConfigSpace failed!\n");
      return;
    }
  }
  Framed(IsFiber(chipType, fiber) ? Family::kFiberSetup : Family::kGigaSetup, chipType, {adapter, forced, param, 0});
}

void GigaUndo(Direct_ADAPTER_INFO* adapter, std::uint16_t forced, std::int32_t fiber, int chipType) {
  // Unlike the set-up, the undo accepts 0 and identifies the chip itself, before the diagnostic
  // frame opens.
  if (chipType == 0) chipType = Direct_GetChipType(adapter);
  // forced picks the rows here too, so it should be the value given to the set-up. param is 0,
  // which runs lo: and skips hi: operations.
  Framed(IsFiber(chipType, fiber) ? Family::kFiberUndo : Family::kGigaUndo, chipType, {adapter, forced, 0, 0});
}

// The set-ups of the multi-gigabit loopbacks refuse a missing ChipType.
void RefusingSetup(Family family, Direct_ADAPTER_INFO* adapter, std::uint16_t forced, int chipType,
                   std::uint16_t param) {
  if (chipType == 0) {
    Red("Unknown chiptype!\n");
    return;
  }
  Framed(family, chipType, {adapter, forced, param, 0});
}

// LowGear identifies the ChipType inside its frame.
void LowGear(Family family, Direct_ADAPTER_INFO* adapter) {
  Direct_API_EnableQLMDiag(adapter);
  Direct_API_PHYDiagStart(adapter);
  const int chipType = Direct_GetChipType(adapter);
  RunFamily(family, chipType, {adapter, 0, 0, 0});
  Direct_API_PHYDiagEnd(adapter);
}

}  // namespace
}  // namespace lpdiag

using namespace lpdiag;

extern "C" {

void Direct_MDILoopbackTestStart(Direct_ADAPTER_INFO* adapter, std::uint16_t forced) {
  Direct_MDILoopbackTestStart_V2(adapter, forced, Direct_GetChipType(adapter), 0);
}

void Direct_MDILoopbackTestStart_V2(Direct_ADAPTER_INFO* adapter, std::uint16_t forced, std::int32_t chipType,
                                    std::uint16_t param) {
  GigaSetup(adapter, forced, 0, chipType, param);
}

void Direct_MDILoopbackTestStart_V3Fiber(Direct_ADAPTER_INFO* adapter, std::uint16_t forced, std::int32_t fiber,
                                         std::int32_t chipType, std::uint16_t param) {
  GigaSetup(adapter, forced, fiber, chipType, param);
}

void Direct_MDILoopbackTestFinish(Direct_ADAPTER_INFO* adapter, std::uint16_t forced) {
  Direct_MDILoopbackTestFinish_V2(adapter, forced, 0, 0);
}

void Direct_MDILoopbackTestFinish_V2(Direct_ADAPTER_INFO* adapter, std::uint16_t forced, std::int32_t chipType,
                                     std::uint16_t) {
  GigaUndo(adapter, forced, 0, chipType);
}

void Direct_MDILoopbackTestFinish_V3Fiber(Direct_ADAPTER_INFO* adapter, std::uint16_t forced, std::int32_t fiber,
                                          std::int32_t chipType) {
  GigaUndo(adapter, forced, fiber, chipType);
}

void Direct_MDILBK5GTestStart(Direct_ADAPTER_INFO* adapter, std::uint16_t forced, std::int32_t chipType,
                              std::uint16_t param) {
  RefusingSetup(Family::k5gSetup, adapter, forced, chipType, param);
}

void Direct_MDILBK5GTestFinish(Direct_ADAPTER_INFO* adapter, std::uint16_t forced, std::int32_t chipType) {
  if (chipType == 0) chipType = Direct_GetChipType(adapter);
  Framed(Family::k5gUndo, chipType, {adapter, forced, 0, 0});
}

void Direct_MDILBK2p5GigaTestStart(Direct_ADAPTER_INFO* adapter, std::uint16_t forced, std::int32_t chipType,
                                   std::uint16_t param) {
  RefusingSetup(Family::k2p5Setup, adapter, forced, chipType, param);
}

void Direct_MDILBK2p5GigaTestFinish(Direct_ADAPTER_INFO* adapter, std::uint16_t forced, std::int32_t chipType,
                                    std::uint16_t param) {
  Direct_API_EnableQLMDiag(adapter);
  Direct_API_PHYDiagStart(adapter);
  if (chipType == 0) chipType = Direct_GetChipType(adapter);
  // This undo passes param on, so lo: and hi: operations follow the caller's value; it has to be
  // the one used at the start for both halves to fit.
  RunFamily(Family::k2p5Undo, chipType, {adapter, forced, param, 0});
  Direct_API_PHYDiagEnd(adapter);
}

void Direct_MDILBKLowGearTestStart(Direct_ADAPTER_INFO* adapter) { LowGear(Family::kLowGearSetup, adapter); }

void Direct_MDILBKLowGearTestFinish(Direct_ADAPTER_INFO* adapter) { LowGear(Family::kLowGearUndo, adapter); }

void Direct_PCSLoopbackTestStart(Direct_ADAPTER_INFO* adapter, std::uint32_t speed, std::uint16_t forced,
                                 std::int32_t chipType) {
  if (chipType == 0) chipType = Direct_GetChipType(adapter);
  Direct_API_EnableQLMDiag(adapter);
  Direct_API_PHYDiagStart(adapter);
  // Only 10, 100 and 1000 Mbit/s have rows.
  if (speed == 10 || speed == 100 || speed == 1000) RunFamily(Family::kPcsSetup, chipType, {adapter, forced, 0, speed});
  Direct_API_PHYDiagEnd(adapter);
}

void Direct_PCSLoopbackTestEnd(Direct_ADAPTER_INFO* adapter, std::uint16_t forced, std::int32_t chipType) {
  if (chipType == 0) chipType = Direct_GetChipType(adapter);
  // The speed is not known here, so only undo rows without a speed can match.
  Framed(Family::kPcsUndo, chipType, {adapter, forced, 0, 0});
}

int Direct_API_SetLinkSpeed(Direct_ADAPTER_INFO* adapter, std::uint32_t speed, std::uint32_t forced) {
  const int chipType = Direct_GetChipType(adapter);
  if (chipType == 0) {
    Red("Unknown chiptype!\n");
    return 0;
  }
  return Direct_API_SetLinkSpeed_V2(adapter, speed, forced, chipType);
}

int Direct_API_SetLinkSpeed_V2(Direct_ADAPTER_INFO* adapter, std::uint32_t speed, std::uint32_t forced,
                               std::int32_t chipType) {
  // Only the low 16 bits count: 0x10000 becomes 0 and selects the unforced rows.
  const auto forced16 = static_cast<std::uint16_t>(forced & 0xFFFF);
  if (chipType == 0) {
    Red("Unknown chiptype!\n");
    return 0;
  }
  Direct_API_EnableQLMDiag(adapter);
  Direct_API_PHYDiagStart(adapter);
  switch (speed) {
    // The 1000 and 500 cases reuse loopback set-ups, which open and close a frame of their own
    // within this one.
    case 1000: Direct_MDILoopbackTestStart_V2(adapter, forced16, chipType, 0); break;
    case 500: Direct_MDILBKLowGearTestStart(adapter); break;
    case 100:
    case 10:
      // The one place where a failed check reaches a caller: the bracket is closed first, then 0
      // is returned.
      if (!RunFamily(Family::kSpeed, chipType, {adapter, forced16, 0, speed})) {
        std::printf("PHY reset is failed!!\n");
        Direct_API_PHYDiagEnd(adapter);
        return 0;
      }
      break;
    default:
      // The bracket is already open, so an unsupported speed must close it before leaving.
      Direct_API_PHYDiagEnd(adapter);
      std::printf("Set Error Speed\n");
      return 0;
  }
  Direct_API_PHYDiagEnd(adapter);
  return 1;
}

}  // extern "C"
