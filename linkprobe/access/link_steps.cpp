/*
 * Plays per-chip register sequences, held as data tables, against a network adapter. FindSequence
 * picks the step list whose ranges hold the chip type, and RunSteps carries it out in order
 * through the PHY, MAC and GPHY OCP helpers. The StepContext is the state shared between steps: a
 * field saved by one step can be restored by a later one, and the last poll result stays there for
 * the caller. Checked reads return an empty optional on failure, so a read-modify-write can skip
 * its write instead of storing a wrong value.
 */
#include "linkprobe/access/link_steps.h"

#include <cstdio>

#include "linkprobe/access/driver_protocol.h"
#include "platform/system.h"

namespace lplink {
namespace {

// GPHY OCP window of the controller, a 32-bit MAC register: bit 31 is the
// ready flag, bits 16 to 30 the OCP address / 2, bits 0 to 15 the data.
constexpr std::uint16_t kGphyOcpWindow = 0xB8;
constexpr std::uint32_t kWindowFlag = 0x80000000u;
constexpr int kWindowPolls = 100;

// A PHY that stays in reset is given up after this many reads.
constexpr int kResetWaitReads = 500;
// Bit 15 is tested in both PHY register 0 and the GPHY OCP register of the reset waits; it reads 1
// while the reset is still running.
constexpr std::uint16_t kResetBit = 0x8000;

std::uint16_t ReadPhy(Direct_ADAPTER_INFO* adapter, std::uint16_t reg) { return Direct_ReadPhyUshort(adapter, reg); }

void WritePhy(Direct_ADAPTER_INFO* adapter, std::uint16_t reg, std::uint16_t value) {
  Direct_WritePhyUshort(adapter, reg, value);
}

void WriteMac16(Direct_ADAPTER_INFO* adapter, std::uint16_t address, std::uint16_t value) {
  // The low byte goes first, so 0x1234 is sent as 34 12 whatever the host byte order.
  std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  Direct_WriteMacReg(adapter, address, 2, bytes);
}

// Reads until bit 15 is clear: one read, then at most kResetWaitReads more,
// each after a pause; a PHY still in reset after that is reported and the
// sequence goes on.
template <typename ReadFn>
void WaitResetClear(ReadFn read, std::uint32_t pauseMs) {
  bool inReset = read();
  for (int n = 0; inReset && n < kResetWaitReads; ++n) {
    plat::Sleep(pauseMs);
    inReset = read();
  }
  if (inReset) std::printf("PHY RESET ERROR\n");
}

}  // namespace

HANDLE RecordHandle(const Direct_ADAPTER_INFO* adapter) { return adapter->DeviceHandle; }

std::uint16_t RecordBusType(const Direct_ADAPTER_INFO* adapter) { return adapter->BusType; }

std::uint16_t RecordPciDeviceId(const Direct_ADAPTER_INFO* adapter) { return adapter->PciDeviceId; }

// Both ends of a range are inclusive, so a single type is written with first equal to last. An
// empty list matches nothing.
bool InRanges(int chipType, std::span<const TypeRange> ranges) {
  for (const TypeRange& r : ranges) {
    if (chipType >= r.first && chipType <= r.last) return true;
  }
  return false;
}

std::optional<std::uint32_t> ReadMac(Direct_ADAPTER_INFO* adapter, std::uint16_t address, std::uint16_t width) {
  std::uint8_t bytes[4] = {};
  if (!Direct_GetMacReg(adapter, address, width, bytes)) return std::nullopt;
  std::uint32_t value = 0;
  // Assembles the bytes lowest first: 34 12 with width 2 gives 0x1234, and the upper half stays 0.
  for (std::uint16_t i = 0; i < width && i < 4; ++i) value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return value;
}

std::optional<std::uint16_t> ReadGphyOcpChecked(Direct_ADAPTER_INFO* adapter, std::uint16_t address) {
  if (!Direct_API_EnableQLMDiag(adapter)) return std::nullopt;
  const std::uint16_t bus = RecordBusType(adapter);
  // Off USB the driver request is tried first: the address goes in bytes 0 and 1, the data comes
  // back in bytes 2 and 3. Only a PCIe adapter uses that answer; a failed request or another bus
  // type falls through to the register window.
  if (bus != qmdrv::kBusUsb) {
    std::uint8_t payload[4] = {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8), 0, 0};
    std::uint32_t count = 0;
    if (Direct_API_GetOID(RecordHandle(adapter), qmdrv::kOidReadGphyOcp, payload, sizeof payload, &count) &&
        bus == qmdrv::kBusPcie) {
      plat::Sleep(1);
      return static_cast<std::uint16_t>(payload[2] | (payload[3] << 8));
    }
  }
  // Clearing bit 0 and shifting by 15 puts address / 2 into bits 16 to 30: 0xA400 becomes
  // 0x52000000. Bit 31 stays 0 for every address, so a flag seen later was not set by this
  // command.
  const std::uint32_t command = static_cast<std::uint32_t>(address & 0xFFFE) << 15;
  std::uint8_t commandBytes[4];
  for (int i = 0; i < 4; ++i) commandBytes[i] = static_cast<std::uint8_t>(command >> (8 * i));
  Direct_WriteMacReg(adapter, kGphyOcpWindow, 4, commandBytes);
  for (int n = 0; n < kWindowPolls; ++n) {
    plat::Sleep(1);
    std::optional<std::uint32_t> window = ReadMac(adapter, kGphyOcpWindow, 4);
    // A failed window read just uses up one of the polls. The cast drops the flag and address
    // bits: 0xD2001234 yields 0x1234.
    if (window && (*window & kWindowFlag)) return static_cast<std::uint16_t>(*window);
  }
  return std::nullopt;
}

std::optional<std::uint16_t> ReadMacOcpChecked(Direct_ADAPTER_INFO* adapter, std::uint16_t address) {
  constexpr std::uint16_t kMacOcpWindow = 0xB0;
  const std::uint32_t command = static_cast<std::uint32_t>(address / 2) << 16;
  std::uint8_t commandBytes[4];
  for (int i = 0; i < 4; ++i) commandBytes[i] = static_cast<std::uint8_t>(command >> (8 * i));
  // The write result is only kept here; the pause and read-back still run, so the same requests go
  // out either way.
  const bool written = Direct_WriteMacReg(adapter, kMacOcpWindow, 4, commandBytes) != 0;
  plat::Sleep(1);
  std::optional<std::uint32_t> window = ReadMac(adapter, kMacOcpWindow, 4);
  if (!written || !window) return std::nullopt;
  return static_cast<std::uint16_t>(*window);
}

std::uint16_t StatusPollPhy(Direct_ADAPTER_INFO* adapter, std::uint16_t reg, std::uint16_t bit, int limit,
                            std::uint16_t reselectPage) {
  std::uint16_t status = ReadPhy(adapter, reg);
  // Any one bit of the mask ends the poll. A limit of 50 means at most 51 reads and about 5 s of
  // pauses; 0 means a single read. The caller tells a timeout by testing the mask in the returned
  // status.
  for (int n = 0; !(status & bit) && n < limit; ++n) {
    if (reselectPage != kNoPage) WritePhy(adapter, 31, reselectPage);
    status = ReadPhy(adapter, reg);
    plat::Sleep(100);
  }
  return status;
}

void RunSteps(Direct_ADAPTER_INFO* adapter, std::span<const Step> steps, StepContext& context) {
  for (const Step& s : steps) {
    switch (s.op) {
      case StepOp::kPage:
      case StepOp::kPhyWrite:
        WritePhy(adapter, s.reg, s.value);
        break;
      case StepOp::kPhyOr:
        WritePhy(adapter, s.reg, static_cast<std::uint16_t>(ReadPhy(adapter, s.reg) | s.value));
        break;
      case StepOp::kPhyAnd:
        WritePhy(adapter, s.reg, static_cast<std::uint16_t>(ReadPhy(adapter, s.reg) & s.value));
        break;
      case StepOp::kPhyRead:
        ReadPhy(adapter, s.reg);
        break;
      case StepOp::kPause:
        plat::Sleep(s.value);
        break;
      case StepOp::kPhyResetWait:
        WaitResetClear([&] { return (ReadPhy(adapter, 0) & kResetBit) != 0; }, 5);
        break;
      case StepOp::kStatusPoll:
        context.status = StatusPollPhy(adapter, s.reg, s.value, context.pollLimit, s.aux);
        break;
      case StepOp::kSaveField:
        // The modulo keeps the index inside the four slots, so slot 5 shares storage with slot 1.
        context.saved[s.aux % 4] = static_cast<std::uint16_t>(ReadPhy(adapter, s.reg) & s.value);
        break;
      case StepOp::kRestoreField:
        // The mask selects the bits to keep, and the saved field is added into the cleared ones.
        // With 0x1234 in the register, mask 0x00FF and 0xAB00 saved, 0xAB34 is written. The masks
        // of save and restore must not overlap, or the addition would carry into neighbouring
        // bits.
        WritePhy(adapter, s.reg,
                 static_cast<std::uint16_t>((ReadPhy(adapter, s.reg) & s.value) + context.saved[s.aux % 4]));
        break;
      case StepOp::kGphyWrite:
        Direct_WriteGPHYOCP(adapter, s.reg, s.value);
        break;
      case StepOp::kGphyOr:
      case StepOp::kGphyAnd:
        // A value that could not be read is not written back changed: that
        // would put stale window contents into the PHY.
        if (std::optional<std::uint16_t> v = ReadGphyOcpChecked(adapter, s.reg)) {
          const std::uint16_t next = s.op == StepOp::kGphyOr ? (*v | s.value) : (*v & s.value);
          Direct_WriteGPHYOCP(adapter, s.reg, next);
        }
        break;
      case StepOp::kGphyResetWait:
        // A read that gives no value counts as "still in reset".
        WaitResetClear(
            [&] {
              // Through the window, one read can itself take 100 polls of 1 ms, so this wait can
              // last far longer than its own 1 ms pauses suggest.
              std::optional<std::uint16_t> v = ReadGphyOcpChecked(adapter, s.reg);
              return !v || (*v & kResetBit) != 0;
            },
            1);
        break;
      case StepOp::kMacWrite:
        WriteMac16(adapter, s.reg, s.value);
        break;
      case StepOp::kMacAnd:
        if (std::optional<std::uint32_t> v = ReadMac(adapter, s.reg, 2)) {
          WriteMac16(adapter, s.reg, static_cast<std::uint16_t>(*v & s.value));
        }
        break;
    }
  }
}

void RunSteps(Direct_ADAPTER_INFO* adapter, std::span<const Step> steps) {
  // The context lives for this run only: polls use the default limit, and status and saved fields
  // are gone on return. Callers that need them pass their own context.
  StepContext context;
  RunSteps(adapter, steps, context);
}

std::span<const Step> FindSequence(std::span<const SequenceRow> table, int chipType,
                                   std::span<const Step> otherwise) {
  for (const SequenceRow& row : table) {
    // The first match wins, so a narrow row must stand before a wider one that overlaps it. The
    // returned span points at the table's steps, which must outlive its use.
    if (InRanges(chipType, row.types)) return row.steps;
  }
  return otherwise;
}

}  // namespace lplink
