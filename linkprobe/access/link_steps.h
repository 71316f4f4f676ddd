// Shared pieces of the chip-type, link-control and cable-test code: reading the
// adapter record, ChipType ranges, reads that say whether they worked, and a
// small interpreter for the per-chip register sequences, which are kept as
// data tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "linkprobe/access/linkprobe.h"

namespace lplink {

// ---- the adapter record ------------------------------------------------------
HANDLE RecordHandle(const Direct_ADAPTER_INFO* adapter);
std::uint16_t RecordBusType(const Direct_ADAPTER_INFO* adapter);
std::uint16_t RecordPciDeviceId(const Direct_ADAPTER_INFO* adapter);

// ---- ChipType ranges -----------------------------------------------------------
struct TypeRange {
  int first;
  int last;
};
bool InRanges(int chipType, std::span<const TypeRange> ranges);

// ---- reads that report failure ----------------------------------------------
// MAC register of 2 or 4 bytes; nothing when the read failed.
std::optional<std::uint32_t> ReadMac(Direct_ADAPTER_INFO* adapter, std::uint16_t address, std::uint16_t width);

// The same requests as Direct_ReadGPHYOCP, but a window read whose ready flag
// never rose gives nothing instead of the stale window contents.
std::optional<std::uint16_t> ReadGphyOcpChecked(Direct_ADAPTER_INFO* adapter, std::uint16_t address);

// The same requests as Direct_ReadMACOCP (command, 1 ms pause, read-back);
// nothing when either request failed.
std::optional<std::uint16_t> ReadMacOcpChecked(Direct_ADAPTER_INFO* adapter, std::uint16_t address);

// ---- register sequences -------------------------------------------------------
enum class StepOp : std::uint8_t {
  kPage,           // PHY register 31 = value
  kPhyWrite,       // PHY register reg = value
  kPhyOr,          // PHY register reg |= value (read, combine, write back)
  kPhyAnd,         // PHY register reg &= value
  kPhyRead,        // read PHY register reg, value not used
  kPause,          // pause value ms
  kPhyResetWait,   // PHY r0 bit 15 clears: 5 ms between reads, 500 reads at most
  kStatusPoll,     // status poll on PHY register reg, bit mask value (see below)
  kSaveField,      // saved[aux] = PHY register reg & value
  kRestoreField,   // PHY register reg = (reg & value) + saved[aux]
  kGphyWrite,      // GPHY OCP reg = value
  kGphyOr,         // GPHY OCP reg |= value
  kGphyAnd,        // GPHY OCP reg &= value
  kGphyResetWait,  // GPHY OCP 0xA400 bit 15 clears: 1 ms between reads, 500 reads at most
  kMacWrite,       // 16-bit MAC register reg = value
  kMacAnd,         // 16-bit MAC register reg &= value
};

inline constexpr std::uint16_t kNoPage = 0xFFFF;

struct Step {
  StepOp op;
  std::uint16_t reg = 0;
  std::uint16_t value = 0;
  // kSaveField / kRestoreField: the save slot. kStatusPoll: the page selected
  // again before every further read, or kNoPage.
  std::uint16_t aux = kNoPage;
};

constexpr Step Page(std::uint16_t page) { return {StepOp::kPage, 31, page}; }
constexpr Step W(std::uint16_t reg, std::uint16_t value) { return {StepOp::kPhyWrite, reg, value}; }
constexpr Step Or(std::uint16_t reg, std::uint16_t bits) { return {StepOp::kPhyOr, reg, bits}; }
constexpr Step And(std::uint16_t reg, std::uint16_t mask) { return {StepOp::kPhyAnd, reg, mask}; }
constexpr Step Read(std::uint16_t reg) { return {StepOp::kPhyRead, reg, 0}; }
constexpr Step Pause(std::uint16_t ms) { return {StepOp::kPause, 0, ms}; }
constexpr Step PhyResetWait() { return {StepOp::kPhyResetWait, 0, 0}; }
constexpr Step StatusPoll(std::uint16_t reg, std::uint16_t bit, std::uint16_t reselectPage = kNoPage) {
  return {StepOp::kStatusPoll, reg, bit, reselectPage};
}
constexpr Step Save(std::uint16_t slot, std::uint16_t reg, std::uint16_t mask) {
  return {StepOp::kSaveField, reg, mask, slot};
}
constexpr Step Restore(std::uint16_t slot, std::uint16_t reg, std::uint16_t keepMask) {
  return {StepOp::kRestoreField, reg, keepMask, slot};
}
constexpr Step GphyW(std::uint16_t address, std::uint16_t value) { return {StepOp::kGphyWrite, address, value}; }
constexpr Step GphyOr(std::uint16_t address, std::uint16_t bits) { return {StepOp::kGphyOr, address, bits}; }
constexpr Step GphyAnd(std::uint16_t address, std::uint16_t mask) { return {StepOp::kGphyAnd, address, mask}; }
constexpr Step GphyResetWait() { return {StepOp::kGphyResetWait, 0xA400, 0}; }
constexpr Step MacW(std::uint16_t address, std::uint16_t value) { return {StepOp::kMacWrite, address, value}; }
constexpr Step MacAnd(std::uint16_t address, std::uint16_t mask) { return {StepOp::kMacAnd, address, mask}; }

// What a sequence leaves behind for its caller.
struct StepContext {
  // Status poll: read the register once; while the bit is clear, read it again
  // and pause 100 ms, at most pollLimit times. status is the last value read.
  int pollLimit = 50;
  std::uint16_t status = 0;
  std::uint16_t saved[4] = {};
};

// Runs the steps in order. A failed access prints its own message and the
// sequence goes on; a failed PHY read counts as 0. A read-modify-write whose
// MAC or GPHY OCP read failed leaves that register alone.
void RunSteps(Direct_ADAPTER_INFO* adapter, std::span<const Step> steps, StepContext& context);
void RunSteps(Direct_ADAPTER_INFO* adapter, std::span<const Step> steps);

// The status poll of the cable test (see StepContext).
std::uint16_t StatusPollPhy(Direct_ADAPTER_INFO* adapter, std::uint16_t reg, std::uint16_t bit, int limit,
                            std::uint16_t reselectPage);

// A row of a per-ChipType sequence table.
struct SequenceRow {
  std::span<const TypeRange> types;
  std::span<const Step> steps;
};
// The steps of the first row whose ranges hold the type; `otherwise` when none
// does.
std::span<const Step> FindSequence(std::span<const SequenceRow> table, int chipType,
                                   std::span<const Step> otherwise = {});

}  // namespace lplink
