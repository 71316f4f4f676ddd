#include "otpwriter/core/reg_poll.h"

#include "otpwriter/core/print_pair.h"

namespace otp {
namespace {

// The line of a controller found busy before the job's first command: a
// command of an earlier job that never ended, which only a power loss ends.
// Without it the job would end with a bare read or write failure, job after
// job.
struct StillBusyLine {
  std::uint8_t controller;
  const char* text;
};
constexpr StillBusyLine kStillBusy[] = {
    {kCtlFuse, "#%d EFuse controller is still busy with an earlier command, re-plug the adapter to clear it !!!\n"},
    {kCtlEeprom,
     "#%d EEPROM access engine is still busy with an earlier command, re-plug the adapter to clear it !!!\n"},
};

void SayStillBusy(const QmIoRequest* io, const PgAdapter* adapter, std::uint8_t controller) {
  for (const StillBusyLine& l : kStillBusy)
    if (l.controller == controller) Say(io, kMsgNormal, l.text, static_cast<int>(adapter->NicNumber));
}

}  // namespace

Poll WaitBitsClear(QmIoRequest* io, PgAdapter* adapter, const BusyReg& r, std::uint32_t bits, std::uint32_t* last) {
  return PollUntil(io, adapter, r, [bits](std::uint32_t v) { return (v & bits) == 0; }, last);
}

bool WaitOutCommand(QmIoRequest* io, PgAdapter* adapter, const BusyReg& r, std::uint32_t busy) {
  if (io->HwLost) return false;
  std::uint32_t v = 0;
  return WaitBitsClear(io, adapter, r, busy, &v) == Poll::kDone;
}

bool EnsureControllerIdle(QmIoRequest* io, PgAdapter* adapter, const BusyReg& r) {
  // What was seen on one board says nothing of another: the identification
  // sends fuse commands to every adapter in turn.
  if (io->CommandIdleAdapter != adapter) {
    if (io->CommandIdleAdapter) {
      io->CommandIdleSeen = 0;
      io->CommandHung = 0;
    }
    io->CommandIdleAdapter = adapter;
  }
  // A controller left busy is not written to again this job, nor waited for.
  if (io->CommandHung & r.controller) return false;
  if (io->CommandIdleSeen & r.controller) return true;
  std::uint32_t v = 0;
  if (WaitBitsClear(io, adapter, r, r.idleMask, &v) != Poll::kDone) {
    if (!io->HwLost) {
      io->CommandHung |= r.controller;
      SayStillBusy(io, adapter, r.controller);
    }
    return false;
  }
  io->CommandIdleSeen |= r.controller;
  return true;
}

bool ControllerHung(const QmIoRequest* io, const PgAdapter* adapter, std::uint8_t controller) {
  return io->CommandIdleAdapter == adapter && (io->CommandHung & controller) != 0;
}

Issued IssueAndWait(QmIoRequest* io, PgAdapter* adapter, const BusyReg& r, std::uint32_t cmd, std::uint32_t busy) {
  Issued out{Issue::kDone, true, 0};
  if (!EnsureControllerIdle(io, adapter, r)) {
    out.how = Issue::kNotIdle;
    out.idle = false;
    return out;
  }
  if (!DirectWriteValue(io, adapter, r.type, r.reg, r.width, cmd)) {
    out.how = Issue::kWriteFailed;
    out.idle = WaitOutCommand(io, adapter, r, busy);
    return out;
  }
  switch (WaitBitsClear(io, adapter, r, busy, &out.last)) {
    case Poll::kDone: break;
    case Poll::kReadFailed:
      out.how = Issue::kReadFailed;
      out.idle = WaitOutCommand(io, adapter, r, busy);
      break;
    case Poll::kTimedOut:
      out.how = Issue::kTimedOut;
      out.idle = false;
      break;
  }
  // A command that did not end leaves the controller busy: nothing more is
  // written to it this job (a command written under a running one is lost,
  // and the values read after it are not the fuse's or the part's).
  if (!out.idle && !io->HwLost) io->CommandHung |= r.controller;
  return out;
}

}  // namespace otp
