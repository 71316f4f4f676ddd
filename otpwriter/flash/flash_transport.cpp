#include "otpwriter/flash/flash_transport.h"

#include <atomic>
#include <cstring>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/devctl_util.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/flash/flash_record.h"
#include "platform/system.h"

namespace otp {
namespace {

using devctl::Nic;

constexpr std::uint16_t kPinReg = 0xE84C;
constexpr std::uint16_t kAccessReg = 0xE81C;
constexpr std::uint16_t kSelectReg = 0xE83C;
constexpr std::uint16_t kEnableReg = 0xE822;
constexpr std::uint16_t kPortReg = 0xE81D;
constexpr std::uint16_t kWindow0 = 0xD300;
constexpr std::uint16_t kWindow1 = 0xD340;
constexpr std::uint16_t kFlag0 = 0xD380;
constexpr std::uint16_t kFlag1 = 0xD384;
constexpr std::uint16_t kLengthLow0 = 0xD390;
constexpr std::uint16_t kLengthLow1 = 0xD394;
constexpr std::uint16_t kReadCtl0 = 0xDF00;
constexpr std::uint16_t kReadCount = 0xDF01;
constexpr std::uint16_t kReadIndex = 0xDF02;
constexpr std::uint16_t kReadAddress = 0xDF04;
constexpr std::uint16_t kReadStart = 0xDF06;
constexpr std::uint32_t kFlagIdle = 0x80;
constexpr std::uint32_t kWindowSize = 64;

// Port values.
constexpr std::uint8_t kPortSelect = 0x80;
constexpr std::uint8_t kPortDeselect = 0xC0;
constexpr std::uint8_t kPortClockHigh = 0x20;
constexpr std::uint8_t kPortMosi = 0x10;
constexpr std::uint8_t kPortMiso = 0x08;
constexpr int kIdReadAttempts = 3;

std::atomic<std::uint32_t> gPollLimit{kFlashPollRounds};

bool Rd(QmIoRequest* io, PgAdapter* a, std::uint8_t type, std::uint16_t address, std::uint16_t width,
        std::uint32_t* v) {
  return DirectReadValue(io, a, type, address, width, v) == 1;
}
bool Wr(QmIoRequest* io, PgAdapter* a, std::uint8_t type, std::uint16_t address, std::uint16_t width,
        std::uint32_t v) {
  return DirectWriteValue(io, a, type, address, width, v) == 1;
}
// Read, OR in `set`, AND with ~`clear`, write back.
bool Modify(QmIoRequest* io, PgAdapter* a, std::uint16_t address, std::uint16_t width, std::uint32_t set,
            std::uint32_t clear) {
  std::uint32_t v = 0;
  if (!Rd(io, a, kAccessPla, address, width, &v)) return false;
  return Wr(io, a, kAccessPla, address, width, (v | set) & ~clear);
}

// The way's select, bits 16-17 of PLA 0xE83C: the windows, or the command
// engine of the chip's generation.
constexpr std::uint32_t kSelectField = 0x30000;
std::uint32_t SelectBits(const QmIoRequest* io) {
  if (io->FlashSwWaveform) return 0x10000;
  return io->Caps.HwSuppBsffVer < 2 ? 0x20000 : 0x30000;
}

// Any failure of a transport routine with the adapter gone sets FlashFatal,
// so that no writer retries on a lost adapter.
void NoteIfLost(QmIoRequest* io) {
  if (io->HwLost) io->Flash.FlashFatal = 1;
}

// A failed access of a routine that carries on.
void CarryFailure(QmIoRequest* io) {
  ++io->Flash.CarriedFailures;
  NoteIfLost(io);
}

// A write of the port sets pin levels: the same value written again changes
// nothing on the pins. So a write that failed (whether or not it reached the
// pins) is written again until it takes, and the part sees its edge once.
// When it never takes, the port is torn: the operation drives no further edge
// (the part would take the bits after it one place off, a command of another
// opcode) and reads nothing, its remaining accesses count as failed, and the
// part's state is unknown again (the next command waits for it to be idle).
// A deselect is still written (CS# high drops the torn command); the next
// enable opens the port again once CS# is known to be high.
constexpr int kPortAttempts = 3;

void Tear(QmIoRequest* io) {
  CarryFailure(io);
  io->Flash.PortTorn = 1;
  io->Flash.FlashIdleSeen = 0;
}

void Port(QmIoRequest* io, PgAdapter* a, std::uint8_t value) {
  const bool deselect = (value & 0x40) != 0;
  if (io->Flash.PortTorn && !deselect) {
    CarryFailure(io);
    return;
  }
  for (int attempt = 0; attempt < kPortAttempts && !io->HwLost; ++attempt) {
    if (Wr(io, a, kAccessPla, kPortReg, 1, value)) {
      if (deselect) io->Flash.PortHeld = 0;
      return;
    }
  }
  Tear(io);
  if (deselect) io->Flash.PortHeld = 1;
}

void SendBits(QmIoRequest* io, PgAdapter* a, std::uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    const std::uint8_t d = (value >> i) & 1 ? kPortMosi : 0;
    Port(io, a, kPortSelect | d);
    Port(io, a, kPortSelect | kPortClockHigh | d);
  }
}

// *firstAnsweredUs (when given): the platform clock once the byte's first
// request (its first falling clock) was answered.
std::uint8_t ReceiveByte(QmIoRequest* io, PgAdapter* a, std::uint64_t* firstAnsweredUs = nullptr) {
  std::uint8_t v = 0;
  for (int i = 0; i < 8; ++i) {
    Port(io, a, kPortSelect);
    if (i == 0 && firstAnsweredUs) *firstAnsweredUs = plat::ClockMicroseconds();
    Port(io, a, kPortSelect | kPortClockHigh);
    std::uint32_t r = 0xFF;  // a failed read counts as MISO 1
    if (io->Flash.PortTorn) CarryFailure(io);
    else if (!Rd(io, a, kAccessPla, kPortReg, 1, &r)) Tear(io);
    v = static_cast<std::uint8_t>((v << 1) | ((r & kPortMiso) ? 1 : 0));
  }
  return v;
}

void WaveBits(std::uint8_t* out, std::uint32_t value, int bits) {
  for (int i = bits - 1, k = 0; i >= 0; --i, ++k) out[k] = (value >> i) & 1 ? kWaveOne : kWaveZero;
}

// The length registers of the engine's generation.
void LengthRegisters(const QmIoRequest* io, std::uint16_t* l0, std::uint16_t* l1) {
  const bool low = io->Caps.HwSuppBsffVer < 3;
  *l0 = low ? kLengthLow0 : kFlag0;
  *l1 = low ? kLengthLow1 : kFlag1;
}

void BusyTimeout(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgNormal, "#%d Flash status busy bit not cleared!!!\n", Nic(a));
}

// A page or an erase whose end was not seen certainly within its bound (a
// host stalled around the command's end or the read that found it done):
// it passed on the second bound, and the log says which.
void NoteSecondBound(QmIoRequest* io, PgAdapter* a, const std::optional<FlashWaitFor>& named) {
  if (named)
    Say(io, kMsgNormal, "#%d Flash %s 0x%06X passed only on the second bound\n", Nic(a), named->what,
        static_cast<unsigned>(named->address));
}

// The command engine waits out the part's busy time after each command it
// sends: an engine still busy at the bound is a part that stayed busy.
void WaveformTimeout(QmIoRequest* io, PgAdapter* a, bool engine = false) {
  Say(io, kMsgNormal, "#%d Register W waveform complete flag not changed!!!\n", Nic(a));
  if (engine) BusyTimeout(io, a);
}

// The engine routines' failure: FlashFatal when the adapter is gone.
PG_Status Fail(QmIoRequest* io, PG_Status code) {
  NoteIfLost(io);
  return code;
}

// Polls one flag until it reads idle: true, or false after a failed read or
// at the bound (the message printed).
bool WaitFlag(QmIoRequest* io, PgAdapter* a, std::uint16_t flag, PG_Status* code) {
  for (FlashWait wait(kFlashTransferWaitMs); wait.Next();) {
    std::uint32_t v = 0;
    if (!Rd(io, a, kAccessPla, flag, 4, &v)) {
      *code = E_PG_FLASH_PROGRAM_FAILED;
      return false;
    }
    if (v == kFlagIdle) return true;
  }
  WaveformTimeout(io, a);
  NoteFlashPartHung(io);
  *code = E_PG_FLASH_PROGRAM_FAILED;
  return false;
}

bool WriteWindow(QmIoRequest* io, PgAdapter* a, std::uint16_t window, const std::uint8_t* bytes,
                 std::uint32_t length) {
  return DirectWriteBuffer(io, a, kAccessPla, window, bytes, static_cast<std::uint16_t>(length)) == 1;
}

PG_Status WriteRegisterSW(QmIoRequest* io, PgAdapter* a, const std::uint8_t* piece, std::uint32_t length) {
  const std::uint32_t max = io->MaxFlashWrSize;
  if (length > max || max > 2 * kWindowSize) {
    SayColored(io, kMsgNormal, kColorError, "#%d Maximum flash write length is %d\n", Nic(a), static_cast<int>(max));
    return E_PG_FLASH_RWSIZE_MISMATCH;
  }
  // The piece, 0x88 up to the chunk size, and after it bytes that select
  // without a clock: a window of them changes nothing on the wire.
  std::uint8_t tx[2 * kWindowSize];
  std::memset(tx, kWaveSelect, sizeof tx);
  std::memset(tx, kWaveDeselect, max);
  std::memcpy(tx, piece, length);
  const std::uint8_t* first = tx;
  const std::uint8_t* second = tx + kWindowSize;
  for (FlashWait wait(kFlashTransferWaitMs); wait.Next();) {
    std::uint32_t f0 = 0, f1 = 0;
    if (!Rd(io, a, kAccessPla, kFlag0, 4, &f0) || !Rd(io, a, kAccessPla, kFlag1, 4, &f1))
      return E_PG_FLASH_PROGRAM_FAILED;
    PG_Status code = E_PG_SUCCESS;
    if (f0 == kFlagIdle && f1 == 0) {
      if (!WriteWindow(io, a, kWindow0, first, kWindowSize) || !Wr(io, a, kAccessPla, kFlag0, 4, 0))
        return E_PG_FLASH_PROGRAM_FAILED;
      if (!WaitFlag(io, a, kFlag1, &code)) return code;
      if (!WriteWindow(io, a, kWindow1, second, kWindowSize) || !Wr(io, a, kAccessPla, kFlag1, 4, 0))
        return E_PG_FLASH_PROGRAM_FAILED;
      io->Flash.FlashBufSelect = 1;
      return E_PG_SUCCESS;
    }
    if (f1 == kFlagIdle && f0 == 0) {
      if (!WriteWindow(io, a, kWindow1, first, kWindowSize) || !Wr(io, a, kAccessPla, kFlag1, 4, 0))
        return E_PG_FLASH_PROGRAM_FAILED;
      if (!WaitFlag(io, a, kFlag0, &code)) return code;
      if (!WriteWindow(io, a, kWindow0, second, kWindowSize) || !Wr(io, a, kAccessPla, kFlag0, 4, 0))
        return E_PG_FLASH_PROGRAM_FAILED;
      io->Flash.FlashBufSelect = 0;
      return E_PG_SUCCESS;
    }
    if (f0 == kFlagIdle && f1 == kFlagIdle) {
      if (io->Flash.FlashBufSelect == 1) {
        // Both windows are written before either starts: window 1 must not
        // replay what an earlier piece left in it.
        if (!WriteWindow(io, a, kWindow0, tx, 2 * kWindowSize) || !Wr(io, a, kAccessPla, kFlag0, 4, 0) ||
            !Wr(io, a, kAccessPla, kFlag1, 4, 0))
          return E_PG_FLASH_PROGRAM_FAILED;
      } else {
        if (!WriteWindow(io, a, kWindow1, first, kWindowSize) || !Wr(io, a, kAccessPla, kFlag1, 4, 0) ||
            !WriteWindow(io, a, kWindow0, second, kWindowSize) || !Wr(io, a, kAccessPla, kFlag0, 4, 0))
          return E_PG_FLASH_PROGRAM_FAILED;
      }
      return E_PG_SUCCESS;
    }
    // Both playing, or a flag that is neither idle nor playing: poll on.
  }
  WaveformTimeout(io, a);
  NoteFlashPartHung(io);
  return E_PG_FLASH_PROGRAM_FAILED;
}

PG_Status WriteRegisterHW(QmIoRequest* io, PgAdapter* a, const std::uint8_t* packet, std::uint32_t length) {
  if (length > kMaxEnginePacket) {
    SayColored(io, kMsgNormal, kColorError, "#%d Maximum flash write length is %d\n", Nic(a),
               static_cast<int>(kMaxEnginePacket));
    return E_PG_FLASH_RWSIZE_MISMATCH;
  }
  std::uint16_t l0 = 0, l1 = 0;
  LengthRegisters(io, &l0, &l1);
  const std::uint16_t buffer[2] = {io->RegMap.FlashBufferA, io->RegMap.FlashBufferB};
  const std::uint16_t lengthReg[2] = {l0, l1};
  for (FlashWait wait(kFlashTransferWaitMs); wait.Next();) {
    std::uint32_t v0 = 0, v1 = 0;
    if (!Rd(io, a, kAccessPla, l0, 4, &v0) || !Rd(io, a, kAccessPla, l1, 4, &v1)) return E_PG_FLASH_PROGRAM_FAILED;
    int target = -1;
    if (v0 != 0 && v1 == 0) target = 1;
    else if (v0 == 0 && v1 != 0) target = 0;
    else if (v0 == 0 && v1 == 0) target = io->Flash.FlashBufSelect == 1 ? 0 : 1;
    if (target < 0) continue;
    if (!WriteWindow(io, a, buffer[target], packet, length) || !Wr(io, a, kAccessPla, lengthReg[target], 4, length))
      return E_PG_FLASH_PROGRAM_FAILED;
    io->Flash.FlashBufSelect = static_cast<std::uint8_t>(target);
    return E_PG_SUCCESS;
  }
  WaveformTimeout(io, a, true);
  NoteFlashPartHung(io);
  return E_PG_FLASH_PROGRAM_FAILED;
}

PG_Status ReadRegister(QmIoRequest* io, PgAdapter* a, std::uint32_t address, std::uint8_t* dest,
                       std::uint32_t length) {
  if (length > io->MaxFlashRdSize || length == 0) {
    SayColored(io, kMsgNormal, kColorError, "#%d Maximum flash read length is %d\n", Nic(a),
               static_cast<int>(io->MaxFlashRdSize));
    return E_PG_FLASH_RWSIZE_MISMATCH;
  }
  std::uint16_t base = 0;
  std::uint32_t index = 0;
  if (a->ChipFamily & kFamilyFe) {
    base = 0xC800;
  } else if (a->ChipFamily & (kFamilyGbe | kFamily2500)) {
    base = 0xC000;
    index = 254;
  }
  std::uint32_t ctl = 0;
  if (!Wr(io, a, kAccessPla, kReadCtl0, 1, 0) || !Wr(io, a, kAccessPla, kReadCount, 1, (length - 1) >> 2) ||
      !Rd(io, a, kAccessPla, kReadIndex, 4, &ctl) ||
      !Wr(io, a, kAccessPla, kReadIndex, 4, (ctl & ~0x3FFu) | index) ||
      !Wr(io, a, kAccessPla, kReadAddress, 4, address) || !Modify(io, a, kReadStart, 4, 0x8000, 0))
    return E_PG_FLASH_READ_FAIL;
  bool done = false;
  for (FlashWait wait(kFlashTransferWaitMs); !done && wait.Next();) {
    std::uint32_t v = 0;
    if (!Rd(io, a, kAccessPla, kReadStart, 4, &v)) return E_PG_FLASH_READ_FAIL;
    done = (v & 0x8000) == 0;
  }
  if (!done) {
    Say(io, kMsgNormal, "#%d Register R waveform complete flag not changed!!!\n", Nic(a));
    NoteFlashPartHung(io);
    return E_PG_FLASH_READ_FAIL;
  }
  if (!DirectRead(io, a, kAccessUsb, static_cast<std::uint16_t>(base + 4 * index), dest,
                  static_cast<std::uint16_t>(length))) {
    NoteAccessFailure(io, a);
    return E_PG_FLASH_READ_FAIL;
  }
  return E_PG_SUCCESS;
}

}  // namespace

std::uint32_t FlashPollLimit() { return gPollLimit.load(std::memory_order_relaxed); }

std::uint32_t FlashChipEraseWaitMs(const QmIoRequest* io) {
  // Sectors of 4 KiB; 256 of them are a MiB.
  const std::uint64_t ms = static_cast<std::uint64_t>(io->Flash.FlashSectorCount) * kFlashChipEraseMsPerMiB / 256;
  if (ms < kFlashChipEraseMinMs) return kFlashChipEraseMinMs;
  return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ms);
}

bool FlashWait::Next() {
  const std::uint64_t now = plat::ClockMicroseconds();
  if (polls_++ == 0) {
    // Without a start the part's state is what the first read finds.
    latestUs_ = start_ && start_->latestUs < now ? start_->latestUs : now;
    earliestUs_ = start_ && start_->earliestUs < latestUs_ ? start_->earliestUs : latestUs_;
    beganUs_ = sampledFromUs_ = now;
    sampledToUs_.reset();
    return true;
  }
  const std::uint64_t boundUs = std::uint64_t{bound_} * 1000;
  // The last read found the part busy. It fails the wait when it sampled the
  // part certainly at or past the bound of its latest start; a read that
  // sampled it before that and came back late (a slow bus, a host under load)
  // decides nothing: one more read does.
  const std::uint64_t from = sampledFromUs_ > latestUs_ ? sampledFromUs_ : latestUs_;
  if (polls_ > FlashPollLimit() || from - latestUs_ >= boundUs) return false;
  // The next read, begun now, samples the part `lead` after it begins, and
  // the reads follow each other every `period`: the shortest seen, as a
  // stall of the last read is not one of the next.
  const std::uint64_t lead = sampledFromUs_ - beganUs_;
  const std::uint64_t period = now - beganUs_;
  if (lead < leadUs_) leadUs_ = lead;
  if (period < periodUs_) periodUs_ = period;
  const std::uint64_t sampleAt = now + leadUs_ - latestUs_;
  if (sampleAt < boundUs) {
    const std::uint64_t leftUs = boundUs - sampleAt;
    std::uint64_t napMs = 0;
    if (leftUs < periodUs_) {
      // The read after this one would sample up to a whole read past the
      // bound: this one waits instead, to sample as the bound is reached
      // (within the millisecond the sleeps are counted in).
      napMs = (leftUs + 999) / 1000;
    } else if (polls_ > kQuickPolls) {
      napMs = step_ < leftUs / 1000 ? step_ : leftUs / 1000;
      if (step_ < 64) step_ *= 2;
    }
    if (napMs > 0) plat::Sleep(static_cast<std::uint32_t>(napMs));
  }
  beganUs_ = sampledFromUs_ = plat::ClockMicroseconds();
  sampledToUs_.reset();
  return true;
}

bool FlashWait::Done() {
  const std::uint64_t to = sampledToUs_ ? *sampledToUs_ : plat::ClockMicroseconds();
  return to <= earliestUs_ || to - earliestUs_ <= std::uint64_t{bound_} * 1000;
}

void NoteFlashPartHung(QmIoRequest* io) { io->Flash.FlashPartHung = 1; }
void SetFlashPollLimitForTest(std::uint32_t rounds) { gPollLimit.store(rounds, std::memory_order_relaxed); }

void FlashConfigEnable(QmIoRequest* io, PgAdapter* a, std::uint8_t full) {
  Say(io, kMsgTrace, "#%d FlashConfigEnable...\n", Nic(a));
  // The full enable selects the job's way alone: a job of the other style
  // killed before its disable leaves its select behind, and the two together
  // would select neither (or the engine in place of the windows).
  const std::uint32_t select = SelectBits(io);
  bool ok = (!io->Caps.HwSuppE84CBit4 || Modify(io, a, kPinReg, 1, 0x10, 0)) && Modify(io, a, kAccessReg, 1, 0xC0, 0) &&
            (!full || Modify(io, a, kSelectReg, 4, select, kSelectField & ~select)) &&
            Modify(io, a, kEnableReg, 1, 0x08, 0) &&
            (!full || Modify(io, a, kAccessReg, 4, 0x8000, 0));
  if (!ok) {
    CarryFailure(io);
    Say(io, kMsgAlways, "#%d FlashConfigEnable fail!!!\n", Nic(a));
    return;
  }
  // A torn port opens again with the enable of the next operation, once CS#
  // is known to be high.
  if (io->Flash.PortHeld) Port(io, a, kPortDeselect);
  if (!io->Flash.PortHeld) io->Flash.PortTorn = 0;
}

void FlashConfigDisable(QmIoRequest* io, PgAdapter* a, std::uint8_t full) {
  PrintMsg(io, kMsgTrace, "#%d FlashConfigDisable...\n", Nic(a));
  PrintMsgToLog(io, kMsgTrace, io->LogStream, "#%d FlashConfigDisable....\n", Nic(a));
  bool ok = (!full || Modify(io, a, kAccessReg, 4, 0, 0x8000)) && Modify(io, a, kEnableReg, 1, 0, 0x08) &&
            (!full || Modify(io, a, kSelectReg, 4, 0, SelectBits(io))) && Modify(io, a, kAccessReg, 1, 0, 0xC0);
  if (!ok) {
    NoteIfLost(io);
    Say(io, kMsgAlways, "#%d FlashConfigDisable fail!!!\n", Nic(a));
  }
}

void FlashConfigDisableLight(QmIoRequest* io, PgAdapter* a) {
  if (!Modify(io, a, kEnableReg, 1, 0, 0x08) || !Modify(io, a, kAccessReg, 1, 0, 0xC0))
    Say(io, kMsgAlways, "#%d FlashConfigDisable fail!!!\n", Nic(a));
}

void FlashChipSelect(QmIoRequest* io, PgAdapter* a, std::uint8_t* out, std::uint8_t level, std::uint32_t waveform) {
  Say(io, kMsgTrace, "#%d FlashChipSelect...\n", Nic(a));
  if (waveform) *out = level == kCsSelect ? kWaveSelect : kWaveDeselect;
  else Port(io, a, static_cast<std::uint8_t>(level + 0x80));
}

void FlashSetCommand(QmIoRequest* io, PgAdapter* a, std::uint8_t* out, std::uint8_t opcode, std::uint32_t waveform) {
  Say(io, kMsgTrace, "#%d FlashSetCommand...\n", Nic(a));
  if (waveform) WaveBits(out, opcode, 8);
  else SendBits(io, a, opcode, 8);
}

void FlashSetAddress(QmIoRequest* io, PgAdapter* a, std::uint8_t* out, std::uint32_t address, std::uint32_t waveform) {
  Say(io, kMsgTrace, "#%d FlashSetAddress...\n", Nic(a));
  if (waveform) WaveBits(out, address & 0xFFFFFF, 24);
  else SendBits(io, a, address & 0xFFFFFF, 24);
}

void FlashSetData(QmIoRequest* io, PgAdapter* a, std::uint8_t* out, const std::uint8_t* data, std::uint32_t count,
                  std::uint32_t waveform) {
  Say(io, kMsgTrace, "#%d FlashSetData...\n", Nic(a));
  for (std::uint32_t i = 0; i < count; ++i) {
    if (waveform) WaveBits(out + 8 * i, data[i], 8);
    else SendBits(io, a, data[i], 8);
  }
}

void FlashGetData(QmIoRequest* io, PgAdapter* a, std::uint8_t* dest, std::uint32_t count) {
  Say(io, kMsgTrace, "#%d FlashGetData...\n", Nic(a));
  for (std::uint32_t i = 0; i < count; ++i) dest[i] = ReceiveByte(io, a);
}

bool FlashWaitNotBusy(QmIoRequest* io, PgAdapter* a, std::uint32_t boundMs, std::optional<FlashStart> start,
                      std::optional<FlashWaitFor> named) {
  for (FlashWait wait(boundMs, start); wait.Next();) {
    std::uint8_t status = 0xFF;
    std::uint64_t fromUs = 0, toUs = 0;
    FlashReadStatus(io, a, &status, &fromUs, &toUs);
    wait.Sampled(fromUs, toUs);
    if (!(status & 0x01)) {
      if (!wait.Done()) NoteSecondBound(io, a, named);
      return true;
    }
    // A torn port reads nothing more in this operation.
    if (io->HwLost || io->Flash.PortTorn) return false;
  }
  BusyTimeout(io, a);
  NoteFlashPartHung(io);
  return false;
}

// Whether the flag registers show the waveform windows: always on the chips
// whose engine has length registers of its own; on the others only while the
// interface is on with the windows selected (as a killed waveform run leaves
// it). A window plays only while that way is open: closing it (a job's
// disable, also on its error path) stops the window, so with the way closed
// no window is left to wait for. Only reads.
static bool WindowsShown(QmIoRequest* io, PgAdapter* a, bool* shown) {
  *shown = true;
  if (io->Caps.HwSuppBsffVer < 3) return true;
  std::uint32_t access = 0, enable = 0, select = 0;
  if (!Rd(io, a, kAccessPla, kAccessReg, 4, &access) || !Rd(io, a, kAccessPla, kEnableReg, 1, &enable) ||
      !Rd(io, a, kAccessPla, kSelectReg, 4, &select))
    return false;
  *shown = (access & 0xC0) == 0xC0 && (access & 0x8000) && (enable & 0x08) && (select & 0x30000) == 0x10000;
  return true;
}

bool FlashWindowsIdle(QmIoRequest* io, PgAdapter* a, std::uint32_t boundMs, bool* shown) {
  // A failed read tells nothing of the windows: the port's own accesses fail
  // the same way and say so.
  if (!WindowsShown(io, a, shown)) {
    *shown = false;
    return true;
  }
  if (!*shown) return true;
  for (FlashWait wait(boundMs); wait.Next();) {
    std::uint32_t f0 = 0, f1 = 0;
    if (!Rd(io, a, kAccessPla, kFlag0, 4, &f0) || !Rd(io, a, kAccessPla, kFlag1, 4, &f1)) return true;
    if (f0 == kFlagIdle && f1 == kFlagIdle) return true;
  }
  WaveformTimeout(io, a, true);
  NoteFlashPartHung(io);
  return false;
}

bool FlashEngineIdle(QmIoRequest* io, PgAdapter* a, std::uint32_t boundMs) {
  std::uint16_t l0 = 0, l1 = 0;
  LengthRegisters(io, &l0, &l1);
  for (FlashWait wait(boundMs); wait.Next();) {
    std::uint32_t v0 = 0, v1 = 0;
    // A failed read tells nothing of the engine: the port's own accesses
    // fail the same way and say so.
    if (!Rd(io, a, kAccessPla, l0, 4, &v0) || !Rd(io, a, kAccessPla, l1, 4, &v1)) return true;
    if (v0 == 0 && v1 == 0) return true;
  }
  WaveformTimeout(io, a, true);
  NoteFlashPartHung(io);
  return false;
}

bool FlashPortFree(QmIoRequest* io, PgAdapter* a) {
  bool windows = false;
  if (!FlashWindowsIdle(io, a, kFlashTransferWaitMs, &windows)) return false;
  // With the windows selected on a chip whose engine shares their
  // registers, no packet plays (and the registers show the windows).
  if (windows && io->Caps.HwSuppBsffVer >= 3) return true;
  return FlashEngineIdle(io, a, kFlashChipEraseMinMs);
}

int FlashReadDID(QmIoRequest* io, PgAdapter* a, std::uint8_t* maker, std::uint16_t* device) {
  Say(io, kMsgTrace, "#%d FlashReadDID ====>\n", Nic(a));
  std::uint8_t id[3] = {0xFF, 0xFF, 0xFF};
  bool open = false;
  // A failed enable (the set-up) or a port access that never took, with the
  // adapter still there: the ID read is made again from the enable on, a few
  // times (a torn transaction's bytes are not the part's). Without the
  // interface, with the adapter gone or failed each time, the ID reads as a
  // bus without a part.
  for (int attempt = 0; attempt < kIdReadAttempts; ++attempt) {
    std::uint32_t carried = io->Flash.CarriedFailures;
    FlashConfigEnable(io, a, 0);
    open = io->Flash.CarriedFailures == carried;
    if (open) {
      carried = io->Flash.CarriedFailures;
      Port(io, a, kPortDeselect);
      Port(io, a, kPortSelect);
      SendBits(io, a, 0x9F, 8);
      for (std::uint8_t& b : id) b = ReceiveByte(io, a);
      Port(io, a, kPortDeselect);
      if (io->Flash.CarriedFailures != carried) {
        std::memset(id, 0xFF, sizeof id);
        open = false;
      }
    }
    FlashConfigDisableLight(io, a);
    if (open || io->HwLost) break;
  }
  *maker = id[0];
  *device = static_cast<std::uint16_t>(id[1] | (id[2] << 8));
  PrintMsg(io, kMsgTrace, "#%d <=== FlashReadDID\n", Nic(a));
  PrintMsgToLog(io, kMsgTrace, io->LogStream, "#%d <==== FlashReadDID\n", Nic(a));
  return 1;
}

void FlashReadStatus(QmIoRequest* io, PgAdapter* a, std::uint8_t* status, std::uint64_t* sampledFromUs,
                     std::uint64_t* sampledToUs) {
  Say(io, kMsgTrace, "#%d FlashReadStatus ====>\n", Nic(a));
  Port(io, a, kPortSelect);
  SendBits(io, a, 0x05, 8);
  // The part takes its status for the byte as the byte's first clock falls:
  // the first request of the byte.
  if (sampledFromUs) *sampledFromUs = plat::ClockMicroseconds();
  *status = ReceiveByte(io, a, sampledToUs);
  Port(io, a, kPortDeselect);
  Say(io, kMsgTrace, "#%d <==== FlashReadStatus\n", Nic(a));
}

PG_Status ReadCompleteFlag(QmIoRequest* io, PgAdapter* a, std::uint8_t engine, std::uint32_t boundMs,
                           std::optional<FlashWaitFor> named) {
  Say(io, kMsgTrace, "#%d ReadCompleteFlag ====>\n", Nic(a));
  std::uint16_t r0 = kFlag0, r1 = kFlag1;
  if (engine) LengthRegisters(io, &r0, &r1);
  const std::uint32_t idle = engine ? 0 : kFlagIdle;
  PG_Status s = E_PG_FLASH_PROGRAM_FAILED;
  bool done = false;
  bool readFailed = false;
  for (FlashWait wait(boundMs); !done && wait.Next();) {
    std::uint32_t v0 = 0, v1 = 0;
    if (!Rd(io, a, kAccessPla, r0, 4, &v0) || !Rd(io, a, kAccessPla, r1, 4, &v1)) {
      readFailed = true;
      break;
    }
    if (v0 == idle && v1 == idle) {
      io->Flash.FlashBufSelect = 1;
      s = E_PG_SUCCESS;
      done = true;
      if (!wait.Done()) NoteSecondBound(io, a, named);
    }
  }
  if (!done && !readFailed) {
    WaveformTimeout(io, a, engine != 0);
    NoteFlashPartHung(io);
  }
  Say(io, kMsgTrace, "#%d <==== ReadCompleteFlag\n", Nic(a));
  return s == E_PG_SUCCESS ? s : Fail(io, s);
}

PG_Status FlashWriteRegisterSW(QmIoRequest* io, PgAdapter* a, const std::uint8_t* piece, std::uint32_t length) {
  Say(io, kMsgTrace, "#%d FlashWriteRegisterSW ====>\n", Nic(a));
  const PG_Status s = WriteRegisterSW(io, a, piece, length);
  Say(io, kMsgTrace, "#%d <==== FlashWriteRegisterSW\n", Nic(a));
  return s == E_PG_SUCCESS ? s : Fail(io, s);
}

PG_Status FlashWriteRegisterHW(QmIoRequest* io, PgAdapter* a, const std::uint8_t* packet, std::uint32_t length) {
  Say(io, kMsgTrace, "#%d FlashWriteRegisterHW ====>\n", Nic(a));
  const PG_Status s = WriteRegisterHW(io, a, packet, length);
  Say(io, kMsgTrace, "#%d <==== FlashWriteRegisterHW\n", Nic(a));
  return s == E_PG_SUCCESS ? s : Fail(io, s);
}

PG_Status FlashReadRegister(QmIoRequest* io, PgAdapter* a, std::uint32_t address, std::uint8_t* dest,
                            std::uint32_t length) {
  Say(io, kMsgTrace, "#%d FlashReadRegister ====>\n", Nic(a));
  const PG_Status s = ReadRegister(io, a, address, dest, length);
  Say(io, kMsgTrace, "#%d <==== FlashReadRegister\n", Nic(a));
  return s == E_PG_SUCCESS ? s : Fail(io, s);
}

}  // namespace otp
