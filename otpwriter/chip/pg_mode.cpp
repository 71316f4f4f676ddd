/*
 * Brackets a programming job on an adapter: EnterPGMode quiets the chip and LeavePGMode brings it
 * back. The steps pick their registers by CurChipType or CurChipFamily, several of them from small
 * tables, and a chip without an entry counts as success with no access made. Entry and exit are
 * tied together by the run record: IsDash and bFWDashEnable, noted on entry, decide on exit
 * whether the firmware is started again. Entry goes on past failing steps, while exit runs to its
 * end and returns the first failure it tracks. SWReset stands apart and closes the adapter.
 */
#include "otpwriter/chip/pg_mode.h"

#include <memory>
#include <new>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/dash_fw.h"
#include "otpwriter/chip/devctl_util.h"
#include "otpwriter/chip/isram.h"
#include "otpwriter/core/adapters.h"
#include "otpwriter/core/runs.h"
#include "platform/system.h"

namespace otp {
namespace {

using devctl::ChipRange;
using devctl::ClearBits;
using devctl::Info;
using devctl::InRanges;
using devctl::Modify;
using devctl::Nic;
using devctl::ReadReg;
using devctl::SetBits;
using devctl::Space;
using devctl::WriteReg;

constexpr Space kPla = Space::kPla;
constexpr Space kUsb = Space::kUsb;

constexpr std::uint16_t kGphyBase = 0xA000;
constexpr std::uint16_t kGphyBmcr = 0xB400;
constexpr std::uint16_t kGphyAldps = 0xB430;
constexpr std::uint16_t kBmcrPowerDown = 0x1800;  // auto-negotiation enable, power down
// Differs from kBmcrPowerDown only in bit 11, so writing it lifts the power-down and leaves
// auto-negotiation enabled.
constexpr std::uint16_t kBmcrPowerUp = 0x1000;
constexpr int kLinkDownChecks = 20;
constexpr std::uint32_t kLinkDownGapMs = 100;
constexpr int kFifoPolls = 101;
constexpr int kMacResetPolls = 101;
constexpr int kAutoloadPolls = 50;
constexpr std::uint32_t kAutoloadGapMs = 100;
// Size of the fill buffer in ClearNicDMem and the ceiling for one chunk there, so a write cannot
// read past the buffer's end.
constexpr std::size_t kDMemSource = 4096;
constexpr std::uint16_t kUsbFeatureOpt = 0xD334;

bool IsEthernetFamily(std::uint32_t f) { return (f & (kFamilyFe | kFamilyGbe | kFamily2500)) != 0; }

bool Gen3x(std::uint32_t c) { return InRanges(c, {{0x3001, 0x3005}, {0x3101, 0x3106}, {0x3201, 0x3205}}); }
bool Gen4x(std::uint32_t c) { return InRanges(c, {{0x4001, 0x4003}, {0x4101, 0x4103}}); }

// The per-chip MCU register mask: one register set (and for some chips a PLA
// bit) on entry, cleared on exit.
struct McuMaskRow {
  // Unused slots stay zero-initialised, and McuMaskOf skips a range whose first is 0.
  ChipRange chips[4];
  std::uint16_t usbReg;
  std::uint8_t usbBits;
  std::uint16_t plaReg;  // 0: none
  std::uint8_t plaBits;
};
constexpr McuMaskRow kMcuMask[] = {
    {{{0x3005, 0x3005}}, 0xD37A, 0x0F, 0, 0},
    {{{0x3103, 0x3104}, {0x3202, 0x3203}}, 0xD37E, 0x0F, 0, 0},
    {{{0x3105, 0x3106}, {0x3204, 0x3205}}, 0xD380, 0x0C, 0xE85B, 0x10},
};

// Both ends of a range are inclusive: chip 0x3203 falls in the second range of the second row and
// gets 0xD37E with bits 0x0F. Without the test of c.first, a chip code of 0 would match an empty
// slot.
const McuMaskRow* McuMaskOf(std::uint32_t chip) {
  for (const McuMaskRow& r : kMcuMask)
    for (const ChipRange& c : r.chips)
      if (c.first && chip >= c.first && chip <= c.last) return &r;
  return nullptr;
}

// The USB register goes first in both directions, and the PLA bit is touched only when that access
// succeeded and the row has one. After a failure on the PLA side the USB bits therefore stay as
// just changed.
PG_Status McuMask(QmIoRequest* io, PgAdapter* a, bool enable) {
  const McuMaskRow* r = McuMaskOf(io->CurChipType);
  if (!r) return E_PG_SUCCESS;
  bool ok = enable ? SetBits(io, a, kUsb, r->usbReg, 1, r->usbBits) : ClearBits(io, a, kUsb, r->usbReg, 1, r->usbBits);
  if (ok && r->plaReg)
    ok = enable ? SetBits(io, a, kPla, r->plaReg, 1, r->plaBits) : ClearBits(io, a, kPla, r->plaReg, 1, r->plaBits);
  if (ok) return E_PG_SUCCESS;
  SayColored(io, kMsgNormal, kColorError,
             enable ? "#%d Enable MCU reg mask fail !!!\n" : "#%d Disable MCU reg mask fail !!!\n", Nic(a));
  return PG_STATUS_REG_ACCESS;
}

// One step of a power-saving sequence: a 1- or 2-byte PLA register written
// with a value, or read and merged (AND keep, OR set).
struct PowerStep {
  // 0 marks the end of a list: shorter step lists are zero-filled, and PowerSaving stops at the
  // first such entry.
  std::uint16_t reg;
  std::uint8_t width;
  bool merge;
  std::uint16_t keep;
  std::uint16_t value;  // the value written, or the bits OR-ed in
};
struct PowerRow {
  int kind;  // 0 family 2, 1 the early gigabit chips, 2 other family 4, 3 family 16
  PowerStep disable[5];
  PowerStep enable[5];
};
constexpr PowerStep W(std::uint16_t r, std::uint16_t v) { return {r, 2, false, 0, v}; }
// The new value is (old & keep) | set. M(0xE84C, 1, 0xFF, 0xC0) keeps the whole byte and sets bits
// 6 and 7, while M(0xE84C, 1, 0x3F, 0) clears the same two.
constexpr PowerStep M(std::uint16_t r, std::uint8_t w, std::uint16_t keep, std::uint16_t set) {
  return {r, w, true, keep, set};
}
// PowerSaving uses the kind as the index into this table, so the rows must stay in the order of
// their kind values.
constexpr PowerRow kPower[] = {
    {0,
     {M(0xE84C, 1, 0x3F, 0), W(0xE0C0, 0x0181), W(0xE0C2, 0x0101), W(0xE022, 0x0009)},
     {M(0xE84C, 1, 0xFF, 0xC0), W(0xE0C0, 0x4F07), W(0xE0C2, 0x0701), W(0xE022, 0x000F)}},
    {1,
     {M(0xE84C, 1, 0xBF, 0), W(0xE0C0, 0x0080), W(0xE0CA, 0), W(0xE0CC, 0x0100), W(0xE0CE, 0)},
     {W(0xE0C0, 0x0F87), W(0xE0CA, 0x8007), W(0xE0CC, 0x0107), W(0xE0CE, 0x1939)}},
    {2, {M(0xE0CA, 2, 0x7FFF, 0)}, {M(0xE0CA, 2, 0xFFFF, 0x8000)}},
    {3,
     {M(0xE0CA, 2, 0x7FFF, 0)},
     {W(0xE0C0, 0x0403), M(0xE0CA, 2, 0xFF00, 0x0003), M(0xE0CA, 2, 0xFFFF, 0x8000), M(0xE0CE, 2, 0xFFFF, 0x0040)}},
};

// Returns a row index of kPower, or -1 when no family bit matches. The families are tested in
// order, and only the gigabit family is split further by chip: 0x3001 gives 1, 0x3005 gives 2.
int PowerKind(std::uint32_t family, std::uint32_t chip) {
  if (family & kFamilyFe) return 0;
  if (family & kFamilyGbe) return InRanges(chip, {{0x3001, 0x3004}, {0x3101, 0x3102}}) ? 1 : 2;
  if (family & kFamily2500) return 3;
  return -1;
}

// Runs the chosen list in table order and stops at the first failing access. Steps already made
// are not undone.
PG_Status PowerSaving(QmIoRequest* io, PgAdapter* a, bool enable) {
  const int kind = PowerKind(io->CurChipFamily, io->CurChipType);
  if (kind < 0) return E_PG_SUCCESS;
  for (const PowerStep& s : enable ? kPower[kind].enable : kPower[kind].disable) {
    if (s.reg == 0) break;
    const bool ok = s.merge ? Modify(io, a, kPla, s.reg, s.width, s.keep, s.value)
                            : WriteReg(io, a, kPla, s.reg, s.width, s.value);
    if (!ok) {
      Say(io, kMsgNormal, enable ? "#%d Enable power saving mode fail!!!\n" : "#%d Disable power saving mode fail!!!\n",
          Nic(a));
      return PG_STATUS_REG_ACCESS;
    }
  }
  return E_PG_SUCCESS;
}

// The NIC data memory cleared by the chips that have one: base and length.
struct DMemRow {
  ChipRange chips;
  std::uint16_t base;
  std::uint16_t length;
};
// Lengths are in bytes. An address written is base plus offset cut to 16 bits, so a row has to end
// within the 64 KB register space; the last one ends at 0x9BFF.
constexpr DMemRow kDMem[] = {
    {{0x3101, 0x3102}, 0xC4F8, 513},
    {{0x3201, 0x3201}, 0xC4F8, 584},
    {{0x4001, 0x4003}, 0x9000, 3072},
};

// Polls a PLA register until (value & mask) == want; false on a failed read.
bool PollPla(QmIoRequest* io, PgAdapter* a, std::uint16_t reg, std::uint16_t width, std::uint32_t mask,
             std::uint32_t want, int polls, std::uint32_t gapMs, bool* reached) {
  *reached = false;
  // The return value and *reached answer different questions: false means a read failed, true with
  // *reached still false means the polls ran out. Callers have to look at both. The gap follows
  // each miss, so 101 polls of 10 ms wait a little over a second.
  for (int i = 0; i < polls; ++i) {
    std::uint32_t v = 0;
    if (!ReadReg(io, a, kPla, reg, width, &v)) return false;
    if ((v & mask) == want) {
      *reached = true;
      return true;
    }
    plat::Sleep(gapMs);
  }
  return true;
}

// Stops the traffic in a fixed order: two PLA register changes, the FIFO waits, the MAC reset or
// its substitute, then the bit pulses. A failed register access ends the sequence at once, whereas
// a wait that merely times out is traced and the sequence goes on.
bool TxRxFlowSteps(QmIoRequest* io, PgAdapter* a) {
  const std::uint32_t chip = io->CurChipType;
  const bool early = chip == 0x1001 || chip == 0x2001 || chip == 0x2002;
  if (!ClearBits(io, a, kPla, 0xC010, 4, 0x0F)) return false;
  if (!SetBits(io, a, kPla, 0xE858, 4, 0x80000)) return false;
  // The FIFOs are waited for only while the link is up. This is why EnterPGMode runs the sequence
  // before it powers the PHY down.
  if (Direct_API_IsLink(Info(a))) {
    // A failed poll read is a wait that did not end: its time-out note comes
    // before the sequence's failure line.
    bool reached = false;
    for (int i = 0; i < kFifoPolls && !reached; ++i) {
      std::uint32_t tx = 0, fifo = 0;
      if (!ReadReg(io, a, kPla, 0xE610, 4, &tx) || !ReadReg(io, a, kPla, 0xE84C, 4, &fifo)) {
        Say(io, kMsgTrace, "#%d Tx FiFo not empty.\n", Nic(a));
        return false;
      }
      // Both bits must be set in the same round: bit 11 of 0xE610 and bit 29 of 0xE84C. The
      // receive wait below looks at bit 28 of 0xE84C alone.
      reached = (tx & (1u << 11)) && (fifo & (1u << 29));
      plat::Sleep(1);
    }
    if (!reached) Say(io, kMsgTrace, "#%d Tx FiFo not empty.\n", Nic(a));
    const bool rxRead = PollPla(io, a, 0xE84C, 4, 1u << 28, 1u << 28, kFifoPolls, 1, &reached);
    if (!rxRead || !reached) Say(io, kMsgTrace, "#%d Rx FiFo not empty.\n", Nic(a));
    if (!rxRead) return false;
  }
  // 0xE813 is the top byte of the 32-bit register at 0xE810, so the 0x10 written there is bit 28
  // of that register, the bit then polled until it reads 0.
  if (early || InRanges(chip, {{0x3001, 0x3005}, {0x3101, 0x3106}, {0x3201, 0x3205}})) {
    if (!WriteReg(io, a, kPla, 0xE813, 1, 0x10)) return false;
    bool reached = false;
    const bool resetRead = PollPla(io, a, 0xE810, 4, 1u << 28, 0, kMacResetPolls, 10, &reached);
    if (!resetRead || !reached) Say(io, kMsgTrace, "#%d MAC rst fail.\n", Nic(a));
    if (!resetRead) return false;
  } else {
    // The 0x4xxx chips get no reset here, only bits 26 and 27 cleared. In the byte at 0xE813 these
    // are bits 2 and 3, the ones DisableTxRx removes with its mask 0xF3.
    if (!ClearBits(io, a, kPla, 0xE810, 4, (1u << 26) | (1u << 27))) return false;
  }
  if (!early) {
    // The order makes a pulse: the two bits go low and then high, and are left set. The 0xD406 bit
    // below is pulsed the other way and is left clear.
    if (!ClearBits(io, a, kUsb, 0xD4B0, 2, 0x3) || !SetBits(io, a, kUsb, 0xD4B0, 2, 0x3)) return false;
  }
  if (InRanges(chip, {{0x4001, 0x4003}})) {
    if (!SetBits(io, a, kUsb, 0xD406, 2, 0x8) || !ClearBits(io, a, kUsb, 0xD406, 2, 0x8)) return false;
  }
  std::uint32_t v = 0;
  if (!ReadReg(io, a, kPla, 0xC0B4, 4, &v)) return false;
  // Both writes start from the one value read, so bit 0 goes low and then high while the other
  // bits are written back as they were read.
  if (!WriteReg(io, a, kPla, 0xC0B4, 4, v & ~1u) || !WriteReg(io, a, kPla, 0xC0B4, 4, v | 1u)) return false;
  return true;
}

// CheckIsDash and the firmware's stop at entry (chip 0x4003).
void StopDashAtEntry(QmIoRequest* io, PgAdapter* a) {
  std::uint32_t v = 0;
  const bool ok = ReadReg(io, a, kUsb, 0xD850, 2, &v);
  // Bit 14 must be set and bit 15 clear: 0x4000 gives 1, 0xC000 gives 0. A failed read also gives
  // 0, and the firmware is then left alone here and in LeavePGMode.
  io->IsDash = ok && (v & 0x4000u) && !(v & 0x8000u) ? 1 : 0;
  Say(io, kMsgTrace, "#%d IsDash = %X, bStatus = %01X\n", Nic(a), io->IsDash, ok ? 1u : 0u);
  if (!io->IsDash) return;
  // Kept in the run record because LeavePGMode restarts the firmware only if this was 1.
  io->bFWDashEnable = CheckDashFWState(io, a);
  if (io->bFWDashEnable == 1) {
    ClearDashDrvReady(io, a);
    DisableDash(io, a);
  } else if (io->ReadOnlyFlash) {
    // Firmware found not running is started, given three seconds, and then taken down through the
    // same ready-clear and disable as above. bFWDashEnable is not updated here, so the value noted
    // before the start is what stands.
    EnableDash(io, a);
    plat::Sleep(3000);
    io->DashDrvReadyRestore = 1;
    SetDashDrvReady(io, a);
    ClearDashDrvReady(io, a);
    DisableDash(io, a);
  }
}

// Checks up to 20 times, 100 ms apart, so about two seconds at most. A link that stays up only
// brings the warning; the job continues.
void WaitLinkDown(QmIoRequest* io, PgAdapter* a) {
  for (int i = 0; i < kLinkDownChecks; ++i) {
    if (!Direct_API_IsLink(Info(a))) return;
    plat::Sleep(kLinkDownGapMs);
  }
  SayColored(io, kMsgNormal, kColorWarning, " Unplug LAN cable is preferred\n");
}

// True only when all four conditions hold: an EEPROM or eFuse target, one of the four listed
// actions, the USB patch capability and SwrcFlag. LeavePGMode then leaves the breakpoints
// untouched.
bool KeepsBreakpoints(const QmIoRequest* io) {
  const bool target = (io->PgTarget & (kTargetEeprom | kTargetEfuse)) != 0;
  const std::uint32_t act = io->PgAction;
  const bool action = act == 7 || act == 32 || act == 33 || act == 34;
  return target && action && io->Caps.HwSuppUsbIsramPatch == 1 && io->SwrcFlag;
}

}  // namespace

PG_Status EnableMcuRegMask(QmIoRequest* io, PgAdapter* a) { return McuMask(io, a, true); }
PG_Status DisableMcuRegMask(QmIoRequest* io, PgAdapter* a) { return McuMask(io, a, false); }

// The two older families have both registers zeroed whole, the 2500 family loses just bit 0 of
// 0xCFD8, and others are not accessed. A failure is only logged, since there is no result to
// return.
void DisableU1U2(QmIoRequest* io, PgAdapter* a) {
  const std::uint32_t f = io->CurChipFamily;
  bool ok = true;
  if (f & (kFamilyFe | kFamilyGbe)) ok = WriteReg(io, a, kUsb, 0xD490, 4, 0) && WriteReg(io, a, kUsb, 0xD494, 2, 0);
  else if (f & kFamily2500) ok = ClearBits(io, a, kUsb, 0xCFD8, 2, 0x1);
  if (!ok) Say(io, kMsgNormal, "#%d Disable U1U2 fail\n", Nic(a));
}

// Clears bit 2 of the PHY register by read and write-back, then on the listed chips bit 3 of USB
// register 0xD848. The steps are chained, so a failed one skips the rest, and the 10 ms pause
// comes only after full success.
void DisableALDPS(QmIoRequest* io, PgAdapter* a) {
  std::uint16_t v = 0;
  bool ok = ReadGPhyUshort(io, a, kGphyBase, kGphyAldps, &v) == E_PG_SUCCESS &&
            WriteGPhyUshort(io, a, kGphyBase, kGphyAldps, static_cast<std::uint16_t>(v & ~0x4u)) == E_PG_SUCCESS;
  const std::uint32_t c = io->CurChipType;
  if (ok && (c == 0x3005 || InRanges(c, {{0x3101, 0x3106}, {0x3201, 0x3205}, {0x4001, 0x4003}, {0x4101, 0x4103}})))
    ok = ClearBits(io, a, kUsb, 0xD848, 2, 0x8);
  if (!ok) {
    devctl::SayPair(io, kMsgNormal, "#%d Disable ALDPS fail!!!\n", "#%d Disable ALDPS fail\n", Nic(a));
    return;
  }
  plat::Sleep(10);
}

// The result is the reverse of the PG_Status functions around it: 1 is success here, so it must
// not be compared with E_PG_SUCCESS.
int DisableTxRx(QmIoRequest* io, PgAdapter* a) {
  const std::uint32_t f = io->CurChipFamily;
  bool ok = true;
  if (f & (kFamilyFe | kFamilyGbe)) ok = WriteReg(io, a, kPla, 0xE813, 1, 0x10);
  else if (f & kFamily2500) ok = Modify(io, a, kPla, 0xE813, 1, 0xF3, 0);
  if (ok) return 1;
  devctl::SayPair(io, kMsgNormal, "#%d Disable TxRx fail!!!\n", "#%d Disable TxRx Fail!!!\n", Nic(a));
  return 0;
}

PG_Status DisableTxRxFlow(QmIoRequest* io, PgAdapter* a) {
  const std::uint32_t c = io->CurChipType;
  if (!(c == 0x1001 || c == 0x2001 || c == 0x2002 || Gen3x(c) || Gen4x(c))) return E_PG_SUCCESS;
  if (TxRxFlowSteps(io, a)) return E_PG_SUCCESS;
  devctl::SayPair(io, kMsgNormal, "#%d Disable TxRx Flow fail!!!\n", "#%d Disable TxRx Flow Fail!!!\n", Nic(a));
  return PG_STATUS_REG_ACCESS;
}

PG_Status DisablePowerSavingMode(QmIoRequest* io, PgAdapter* a) { return PowerSaving(io, a, false); }
PG_Status EnablePowerSavingMode(QmIoRequest* io, PgAdapter* a) { return PowerSaving(io, a, true); }

// Overwrites the chip's data memory with 0xFF bytes in chunks the register access can carry,
// stopping at the first failed write. Chips without a row in kDMem are passed over as a success.
PG_Status ClearNicDMem(QmIoRequest* io, PgAdapter* a) {
  const DMemRow* row = nullptr;
  for (const DMemRow& r : kDMem)
    if (io->CurChipType >= r.chips.first && io->CurChipType <= r.chips.last) row = &r;
  if (!row) {
    Say(io, kMsgTrace, "#%d Bypass clearing Nic DMem.\n", Nic(a));
    return E_PG_SUCCESS;
  }
  std::unique_ptr<std::uint8_t[]> source(new (std::nothrow) std::uint8_t[kDMemSource]);
  if (!source) {
    SayColored(io, kMsgNormal, kColorError, "#%d Allocate memory Failed\n", Nic(a));
    return E_PG_OUT_OF_MEMORY;
  }
  std::fill(source.get(), source.get() + kDMemSource, 0xFF);
  // A MaxRegSizeRW of 0 means no limit but the buffer. The length then splits into whole chunks
  // and a rest: 584 bytes at 512 a chunk give one write at 0xC4F8 and a last one of 72 bytes at
  // 0xC6F8. With no limit, whole is 0 and the rest is the entire area in one write.
  const std::uint32_t chunk = io->MaxRegSizeRW ? std::min<std::uint32_t>(io->MaxRegSizeRW, kDMemSource) : kDMemSource;
  const std::uint32_t whole = row->length / chunk;
  const std::uint32_t rest = row->length % chunk;
  auto write = [&](std::uint32_t offset, std::uint32_t length) {
    const std::uint16_t at = static_cast<std::uint16_t>(row->base + offset);
    if (DirectWrite(io, a, kAccessUsb, at, source.get(), static_cast<std::uint16_t>(length))) return true;
    NoteAccessFailure(io, a);
    devctl::SayPair(io, kMsgNormal, "#%d ClearNicDMem fail!!! Status = %X\n", "#%d ClearNicDMem fail, Status = %X\n",
                    Nic(a), 0u);
    return false;
  };
  for (std::uint32_t i = 0; i < whole; ++i)
    if (!write(i * chunk, chunk)) return PG_STATUS_DMEM_CLEAR;
  if (rest && !write(whole * chunk, rest)) return PG_STATUS_DMEM_CLEAR;
  return E_PG_SUCCESS;
}

// Triggers the chip's autoload, waits for it to finish and then repairs the identity registers.
// Chips without the capability or outside the listed ranges return success without a trigger.
PG_Status SWAutoload(QmIoRequest* io, PgAdapter* a) {
  if (!io->Caps.HwSuppAutoloadReset) return E_PG_SUCCESS;
  const std::uint32_t c = io->CurChipType;
  auto fail = [&](PG_Status code) {
    Say(io, kMsgNormal, "#%d SWAutoload fail!!!\n", Nic(a));
    return code;
  };
  // On this chip bit 1 of 0xE822 is cleared before the trigger, and written only if it was set.
  // The access is made between PLAConfigEnable and PLAConfigDisable.
  if (c == 0x3201) {
    std::uint32_t v = 0;
    bool ok = PLAConfigEnable(io, a) && ReadReg(io, a, kPla, 0xE822, 1, &v);
    if (ok && (v & 0x2)) ok = WriteReg(io, a, kPla, 0xE822, 1, v & ~0x2u);
    // The configuration switch is put back on every path, the failed one too.
    PLAConfigDisable(io, a);
    if (!ok) return fail(PG_STATUS_REG_ACCESS);
  }
  if (!InRanges(c, {{0x3101, 0x3106}, {0x3201, 0x3205}, {0x4001, 0x4003}, {0x4101, 0x4103}})) {
    Say(io, kMsgTrace, "#%d Bypass SWAutoload\n", Nic(a));
    return E_PG_SUCCESS;
  }
  // The same bit is trigger and busy flag: it is set here and the autoload counts as done once it
  // reads back 0. The loop sleeps before each read, so the first look comes after 100 ms and the
  // last after about five seconds.
  if (!SetBits(io, a, kUsb, 0xCFFE, 1, 0x2)) return fail(PG_STATUS_AUTOLOAD_NOT_DONE);
  bool done = false;
  for (int i = 0; i < kAutoloadPolls && !done; ++i) {
    plat::Sleep(kAutoloadGapMs);
    std::uint32_t v = 0;
    if (!ReadReg(io, a, kUsb, 0xCFFE, 1, &v)) return fail(PG_STATUS_AUTOLOAD_NOT_DONE);
    done = !(v & 0x2);
  }
  if (!done) return fail(PG_STATUS_AUTOLOAD_NOT_DONE);
  // With either flag set the function ends here, and the identity registers are neither compared
  // nor written back.
  if (io->SwrcFlag || io->HdrstFlag) return E_PG_SUCCESS;
  // The autoload reloaded the identity registers from the media: those read at
  // identification are put back where they differ.
  std::uint32_t v = 0;
  // A register address of 0 in RegMap means there is nothing to restore for this field; the serial
  // index below is guarded in the same way.
  if (io->RegMap.BcdDevice) {
    if (!ReadReg(io, a, kUsb, io->RegMap.BcdDevice, 2, &v)) return fail(PG_STATUS_REG_ACCESS);
    if (v != a->BcdDevID) {
      devctl::SayPair(io, kMsgTrace, "#%d BCDDEV = %x pAdapter->BcdDevID = %x\n",
                      "#%d BCDDEV = %x, pAdapter->BcdDevID = %x\n", Nic(a), v, static_cast<unsigned>(a->BcdDevID));
      if (!WriteReg(io, a, kUsb, io->RegMap.BcdDevice, 2, a->BcdDevID)) return fail(PG_STATUS_REG_ACCESS);
    }
  }
  if (io->Caps.HwSuppSnIndex && io->RegMap.SnStringIndex) {
    if (!ReadReg(io, a, kUsb, io->RegMap.SnStringIndex, 1, &v)) return fail(PG_STATUS_REG_ACCESS);
    if (v != a->SnStringIndex) {
      Say(io, kMsgTrace, "#%d SnStringIndex = %x, pAdapter->SnStringIndex = %x\n", Nic(a), v,
          static_cast<unsigned>(a->SnStringIndex));
      if (!WriteReg(io, a, kUsb, io->RegMap.SnStringIndex, 1, a->SnStringIndex)) return fail(PG_STATUS_REG_ACCESS);
    }
  }
  if (InRanges(c, {{0x4101, 0x4103}})) {
    if (!ReadReg(io, a, kUsb, kUsbFeatureOpt, 1, &v)) return fail(PG_STATUS_REG_ACCESS);
    if (v != a->UsbFeatureOptFlag) {
      Say(io, kMsgTrace, "#%d UsbFeatureOptFlag = %x, pAdapter->UsbFeatureOptFlag = %x\n", Nic(a), v,
          static_cast<unsigned>(a->UsbFeatureOptFlag));
      if (!WriteReg(io, a, kUsb, kUsbFeatureOpt, 1, a->UsbFeatureOptFlag)) return fail(PG_STATUS_REG_ACCESS);
    }
  }
  return E_PG_SUCCESS;
}

// Picks the reset register, sets its bit and closes the adapter. When neither family nor chip
// matches, reg stays 0, no reset is written and the adapter is still closed.
PG_Status SWReset(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d SWReset...\n", Nic(a));
  const std::uint32_t f = io->CurChipFamily;
  const std::uint32_t c = io->CurChipType;
  std::uint16_t reg = 0;
  std::uint16_t width = 1;
  std::uint32_t bit = 0;
  if (f & kFamilyFe) {
    reg = 0xD800, bit = 0x1;
  } else if (c == 0x3001 || c == 0x3002 || c == 0x3004 || c == 0x3003) {
    reg = 0xD430, width = 2, bit = 0x4;
  } else if (f & (kFamilyGbe | kFamily2500)) {
    reg = 0xCFFE, bit = 0x1;
  }
  bool ok = true;
  if (reg) {
    std::uint32_t v = 0;
    // This chip needs bit 8 of 0xD81C set first; if that fails, the reset is not attempted.
    if (c == 0x3003) ok = SetBits(io, a, kUsb, 0xD81C, 2, 0x100);
    if (ok) ok = ReadReg(io, a, kUsb, reg, width, &v);
    if (ok) {
      // The chip resets under this request: its failure is no failure. The
      // driver instance that held diagnostic mode goes with the old device,
      // so there is no diagnostic mode left to switch off; only the handle
      // is closed.
      std::uint8_t raw[2] = {static_cast<std::uint8_t>(v | bit), static_cast<std::uint8_t>((v | bit) >> 8)};
      DirectWrite(io, a, kAccessUsbTolerant, reg, raw, width);
      a->DiagOn = 0;
    }
  }
  // Must come after DiagOn is cleared, and runs on the failed paths too, so the caller must not go
  // on using the adapter whatever the result. A failed register access outranks the close's own
  // result.
  const PG_Status closed = APIDisQlmDiagEndAPIClose(io, a);
  return ok ? closed : PG_Status{PG_STATUS_REG_ACCESS};
}

// The order matters in places: the MCU mask is set before the other register work, and the PHY is
// powered down after the traffic has been stopped, just ahead of the wait for the link to drop.
PG_Status EnterPGMode(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d EnterPGMode ====>\n", Nic(a));
  if (io->SuppPGMode) Direct_API_Usb_EnterPGMode(Info(a));
  const std::uint32_t c = io->CurChipType;
  if (IsEthernetFamily(io->CurChipFamily)) {
    EnableMcuRegMask(io, a);
    if (io->Caps.HwSuppDashFw) StopDashAtEntry(io, a);
    if (InRanges(c, {{0x3003, 0x3005}, {0x3101, 0x3106}, {0x3201, 0x3205}, {0x4001, 0x4003}}))
      ClearBits(io, a, kPla, 0xC0B0, 1, 0x2);
    if (io->Caps.HwSuppE84CBit4) SetBits(io, a, kPla, 0xE84C, 1, 0x10);
    DisableU1U2(io, a);
    DisableALDPS(io, a);
    DisableTxRxFlow(io, a);
    DisablePowerSavingMode(io, a);
    ClearNicDMem(io, a);
    Say(io, kMsgTrace, "#%d DisableGphy...\n", Nic(a));
    if (WriteGPhyUshort(io, a, kGphyBase, kGphyBmcr, kBmcrPowerDown) != E_PG_SUCCESS)
      Say(io, kMsgNormal, "#%d DisableGphy fail!!!\n", Nic(a));
  }
  WaitLinkDown(io, a);
  Say(io, kMsgTrace, "#%d <==== EnterPGMode\n", Nic(a));
  return E_PG_SUCCESS;
}

// Undoes the entry roughly in reverse: breakpoints, pending autoload, PHY, power saving, firmware,
// and the MCU mask last. Within this part only the autoload's code reaches the result; the other
// steps are carried on past.
PG_Status LeavePGMode(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d LeavePGMode ====>\n", Nic(a));
  PG_Status result = E_PG_SUCCESS;
  const std::uint32_t c = io->CurChipType;
  if (IsEthernetFamily(io->CurChipFamily)) {
    if (!KeepsBreakpoints(io)) {
      if (c == 0x3103 || c == 0x3104 || c == 0x3202 || c == 0x3203) QM_ISRAM_RestoreBP(io, a);
      else QM_ISRAM_DisableBP(io, a);
    }
    if (io->SwAutoloadPending) result = SWAutoload(io, a);
    Say(io, kMsgTrace, "#%d EnableGphy...\n", Nic(a));
    if (WriteGPhyUshort(io, a, kGphyBase, kGphyBmcr, kBmcrPowerUp) != E_PG_SUCCESS)
      Say(io, kMsgNormal, "#%d EnableGphy fail!!!\n", Nic(a));
    EnablePowerSavingMode(io, a);
    if (io->Caps.HwSuppDashFw && io->IsDash) {
      if (c == 0x4003 && !ClearBits(io, a, kPla, 0xDC68, 2, 0x1))
        devctl::SayPair(io, kMsgTrace, "#%d SetMacSpiRelease fail!!!\n", "#%d DashSetMacSpiRelease fail!!!\n", Nic(a));
      // Restarts the firmware only if it ran at entry and is stopped now, so firmware already
      // running again is not enabled twice.
      if (CheckDashFWState(io, a) == 0 && io->bFWDashEnable == 1) {
        EnableDash(io, a);
        SetDashDrvReady(io, a);
      }
    }
    DisableMcuRegMask(io, a);
  }
  // The driver's programming mode left on, or a reset that failed, is a
  // failure of leaving as much as the autoload's: the first one is the result.
  if (io->SuppPGMode && !Direct_API_Usb_LeavePGMode(Info(a)) && result == E_PG_SUCCESS) result = E_PG_WINDOWS_FAILED;
  // Runs whatever happened before, so the adapter gets its reset after a failure too.
  const PG_Status reset = AutoloadResetAdapter(io, a, JobStepsOf(io));
  if (result == E_PG_SUCCESS) result = reset;
  Say(io, kMsgTrace, "#%d <==== LeavePGMode\n", Nic(a));
  return result;
}

}  // namespace otp
