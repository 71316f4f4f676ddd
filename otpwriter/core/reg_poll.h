// Commands to a controller and the bounded waits on their busy bits: the fuse
// controller, the EEPROM access engine and the key region write a command word
// into a register and wait for its busy bit through here, so that each rule
// about commands (the bound, waiting out a command whose answer was lost, the
// idle check before a job's first command) stands in one place.
//
// Callers keep their messages and result codes; these helpers only read and
// write registers through the register access layer (a failed access has run
// the presence check).
#pragma once

#include <cstdint>

#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/run_record.h"
#include "platform/system.h"

namespace otp {

// Controllers whose idle state a job checks before its first command
// (bits of QmIoRequest::CommandIdleSeen).
inline constexpr std::uint8_t kCtlFuse = 0x01;
inline constexpr std::uint8_t kCtlEeprom = 0x02;

// The time a wait on a controller may take besides its count of reads. A
// command of these controllers takes microseconds (an EEPROM write cycle at
// most some 10 ms); the count alone would let a controller that never gets
// idle hold a job, or an adapter listing, for 10,000 reads: seconds, or
// minutes on a slow bus. At a line's 125 us a read the 10,000 reads take
// 1.25 s, so there the count ends a wait; on a slower bus the time does.
inline constexpr std::uint32_t kCommandWaitMs = 2000;

// The register a controller shows its busy bits in, and the bound of a wait:
// `limit` reads, and the busy bit must read clear before the last of them;
// and `timeMs` on the platform clock (plat::ClockMicroseconds) from the first
// read, decided by a read begun at or after it. `idleMask` holds every busy
// bit of the controller.
struct BusyReg {
  std::uint8_t type;
  std::uint16_t reg;
  std::uint16_t width;
  std::uint32_t limit;
  std::uint8_t controller;
  std::uint32_t idleMask;
  std::uint32_t timeMs = kCommandWaitMs;
};

enum class Poll { kDone, kTimedOut, kReadFailed };

// Reads the register until done(value), `limit` reads or a read begun
// `timeMs` or more after the first one. A value that is done only at the last
// permitted read counts as timed out; a value read once the time is up still
// counts. The time decides on a read begun after it: a read begun before it
// that came back late (a slow bus, a host under load) is followed by one
// more. *last keeps the last value read.
template <class Done>
Poll PollUntil(QmIoRequest* io, PgAdapter* adapter, const BusyReg& r, Done done, std::uint32_t* last) {
  const std::uint64_t start = plat::ClockMicroseconds();
  const std::uint64_t boundUs = std::uint64_t{r.timeMs} * 1000;
  for (std::uint32_t n = 1; n <= r.limit; ++n) {
    const std::uint64_t began = plat::ClockMicroseconds();
    std::uint32_t v = 0;
    if (!DirectReadValue(io, adapter, r.type, r.reg, r.width, &v)) return Poll::kReadFailed;
    *last = v;
    if (done(v)) return n < r.limit ? Poll::kDone : Poll::kTimedOut;
    if (began - start >= boundUs) return Poll::kTimedOut;
  }
  return Poll::kTimedOut;
}

// Polls until (value & bits) == 0.
Poll WaitBitsClear(QmIoRequest* io, PgAdapter* adapter, const BusyReg& r, std::uint32_t bits, std::uint32_t* last);

// A command whose write or poll failed may still run in the controller: the
// write may have reached it with its answer lost or short, and a failed poll
// read leaves the command it polled. Its busy bit is waited out (within the
// bound) so that the next command never lands in a running one. True when the
// bit was seen clear; with the adapter gone there is nothing to wait for
// (false).
bool WaitOutCommand(QmIoRequest* io, PgAdapter* adapter, const BusyReg& r, std::uint32_t busy);

// Before a job's first command to an adapter's controller: its busy bits
// waited out (a command of an earlier run, killed or cut off by a power loss,
// may still be running). Later commands to the same adapter skip it: each of
// them waits its own end. True when the controller is idle; false at once for
// a controller left hung (below).
bool EnsureControllerIdle(QmIoRequest* io, PgAdapter* adapter, const BusyReg& r);

// A controller whose command did not end (its wait ran out, or it was not seen
// idle after a failed write or poll, or before the job's first command) is
// left alone for the rest of the job: IssueAndWait and EnsureControllerIdle
// refuse it without a request (kNotIdle). Not with the adapter gone: nothing
// is written to a lost adapter anyway.
bool ControllerHung(const QmIoRequest* io, const PgAdapter* adapter, std::uint8_t controller);

enum class Issue { kDone, kNotIdle, kWriteFailed, kReadFailed, kTimedOut };
struct Issued {
  Issue how;
  bool idle;          // the busy bit was seen clear at the end (always for kDone)
  std::uint32_t last;  // the last value polled
};

// Write the command, then wait it out: the controller's idle check before a
// job's first command, the write of `cmd`, then the poll until (value & busy)
// == 0. A failed write or poll read waits the command out before it returns.
Issued IssueAndWait(QmIoRequest* io, PgAdapter* adapter, const BusyReg& r, std::uint32_t cmd, std::uint32_t busy);

}  // namespace otp
