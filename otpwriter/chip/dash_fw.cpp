/*
 * Switches the DASH firmware and its driver-ready flag by writing a command byte, ringing a
 * doorbell and polling a status register until the firmware reacts. The four switching operations
 * read the present state first and return early or skip steps that are already done. QmIoRequest
 * carries the state they share: EriOpen, which makes the bracket helpers idempotent, and
 * DashDrvReadyRestore, which links ClearDashDrvReady to a later SetDashDrvReady. Both ready-flag
 * operations do nothing while DASH is disabled, so the clear has to come before DisableDash and
 * the set after EnableDash.
 */
#include "otpwriter/chip/dash_fw.h"

#include "otpwriter/chip/devctl_util.h"
#include "platform/system.h"

namespace otp {
namespace {

using devctl::Info;
using devctl::Nic;

constexpr std::uint16_t kOobStatus = 0x128;  // bit 0 DASH enabled, bit 1 running after a CPU release
constexpr std::uint16_t kOobReady = 0x124;   // bit 0 driver ready
constexpr std::uint16_t kOobCommand = 0x180;
constexpr std::uint16_t kOobDoorbell = 0x30;
constexpr std::uint16_t kOobCpuReset = 0x108;
constexpr std::uint16_t kCpuResetOffset = 0x10;
constexpr std::uint32_t kCmdDisable = 0x55;
constexpr std::uint32_t kCmdEnable = 0x56;
constexpr std::uint32_t kCmdSetReady = 0x05;
constexpr std::uint32_t kCmdClearReady = 0x06;
// With kPollGapMs this bounds a wait to 101 * 30 = 3030 ms of sleep, plus the time of the register
// reads.
constexpr int kPolls = 101;
constexpr std::uint32_t kPollGapMs = 30;
constexpr std::uint32_t kCommandSettleMs = 2;
constexpr std::uint8_t kEriType = 2;

// Does nothing when the bracket is already open, so callers need not know how the previous step
// left it. A failed start is only traced and leaves EriOpen 0, so the next call tries again.
void OpenBracket(QmIoRequest* io, PgAdapter* a) {
  if (io->EriOpen) return;
  if (Direct_API_ERIAccessStart(Info(a)) == 1) io->EriOpen = 1;
  else Say(io, kMsgTrace, "#%d API_ERIAccessStart fail\n", Nic(a));
}

void CloseBracket(QmIoRequest* io, PgAdapter* a) {
  if (!io->EriOpen) return;
  // Cleared before the end call, so a failed end is not repeated by the next CloseBracket and the
  // next OpenBracket starts afresh.
  io->EriOpen = 0;
  if (Direct_API_ERIAccessEnd(Info(a)) != 1) Say(io, kMsgTrace, "#%d API_ERIAccessEnd fail\n", Nic(a));
}

PG_Status Read(QmIoRequest* io, PgAdapter* a, std::uint16_t reg, std::uint32_t* v, std::uint16_t offset = 0) {
  return ReadERIChannel(io, a, kEriType, offset, reg, v);
}
PG_Status Write(QmIoRequest* io, PgAdapter* a, std::uint16_t reg, std::uint32_t v, std::uint16_t offset = 0) {
  return WriteERIChannel(io, a, kEriType, offset, reg, v);
}

// Polls `reg` until (value & mask) == want: open, read, close, test, sleep.
// 1 reached, 0 timed out, or the failed read's code (negative marker below).
enum class PollResult { kReached, kTimedOut, kFailed };
// Returns with the bracket closed on every path and does not hold it during the sleep; a caller
// that goes on with register accesses must open it again. *failure is written only for kFailed.
PollResult Poll(QmIoRequest* io, PgAdapter* a, std::uint16_t reg, std::uint32_t mask, std::uint32_t want,
                PG_Status* failure) {
  for (int i = 0; i < kPolls; ++i) {
    OpenBracket(io, a);
    std::uint32_t v = 0;
    PG_Status s = Read(io, a, reg, &v);
    CloseBracket(io, a);
    if (s != E_PG_SUCCESS) {
      *failure = s;
      return PollResult::kFailed;
    }
    if ((v & mask) == want) return PollResult::kReached;
    plat::Sleep(kPollGapMs);
  }
  return PollResult::kTimedOut;
}

// Writes the command byte and rings the doorbell; the bracket is closed after.
PG_Status SendCommand(QmIoRequest* io, PgAdapter* a, std::uint32_t command) {
  // The command byte must be in place before the doorbell announces it. The doorbell is read first
  // so that setting bit 0 keeps its other bits. The caller must have opened the bracket, as
  // nothing here does.
  PG_Status s = Write(io, a, kOobCommand, command);
  std::uint32_t bell = 0;
  if (s == E_PG_SUCCESS) s = Read(io, a, kOobDoorbell, &bell);
  if (s == E_PG_SUCCESS) s = Write(io, a, kOobDoorbell, bell | 1u);
  CloseBracket(io, a);
  if (s == E_PG_SUCCESS) plat::Sleep(kCommandSettleMs);
  return s;
}

// The common way out of the four switching operations: it closes the bracket if it is still open,
// so they can return from any step, and passes the status through unchanged.
PG_Status Exit(QmIoRequest* io, PgAdapter* a, const char* name, PG_Status s) {
  CloseBracket(io, a);
  Say(io, kMsgTrace, "#%d <==== %s, PG_Status = 0x%08X\n", Nic(a), name, static_cast<unsigned>(s));
  return s;
}

}  // namespace

std::uint32_t CheckDashFWState(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d CheckDashFWState ====>\n", Nic(a));
  OpenBracket(io, a);
  // Only a successful read with either of the low two reset bits set turns this to 0. A failed
  // read, or a status poll that fails or times out, leaves it 1.
  std::uint32_t enabled = 1;
  std::uint32_t cpu = 0;
  if (Read(io, a, kOobCpuReset, &cpu, kCpuResetOffset) == E_PG_SUCCESS) {
    CloseBracket(io, a);
    if ((cpu & 3u) != 0) {
      enabled = 0;
    } else {
      PG_Status failure = E_PG_SUCCESS;
      if (Poll(io, a, kOobStatus, 1, 1, &failure) != PollResult::kReached)
        Say(io, kMsgTrace, "#%d FW Dash enable state mismatch (CPU ON but FW DashEn Time out)\n", Nic(a));
    }
  }
  CloseBracket(io, a);
  Say(io, kMsgTrace, "#%d bFWDashEnable = %X\n", Nic(a), enabled);
  Say(io, kMsgTrace, "#%d <==== CheckDashFWState\n", Nic(a));
  return enabled;
}

PG_Status DisableDash(QmIoRequest* io, PgAdapter* a) {
  const char* name = "DisableDash";
  Say(io, kMsgTrace, "#%d DisableDash ====>\n", Nic(a));
  OpenBracket(io, a);
  std::uint32_t status = 0;
  // The if-with-initializer form relies on success being 0: any other status enters the branch.
  if (PG_Status s = Read(io, a, kOobStatus, &status)) return Exit(io, a, name, s);
  if (status & 1u) {
    if (PG_Status s = SendCommand(io, a, kCmdDisable)) return Exit(io, a, name, s);
    PG_Status failure = E_PG_SUCCESS;
    PollResult r = Poll(io, a, kOobStatus, 1, 0, &failure);
    if (r == PollResult::kFailed) return Exit(io, a, name, failure);
    if (r == PollResult::kTimedOut) Say(io, kMsgTrace, "#%d Dash disable not ready.\n", Nic(a));
  } else {
    devctl::SayPairColored(io, kMsgTrace, kColorWarning, "#%d FW Dash enable state mismatch (CPU ON but FW OFF)\n",
                           "#%d FW Dash enable state mismatch (CPU ON but but FW OFF)\n", Nic(a));
    devctl::SayPairColored(io, kMsgTrace, kColorWarning, "#%d Set CPU long reset.\n", "#%d Set CPU long reset.\n",
                           Nic(a));
  }
  // Needed after the command path, where SendCommand and Poll have closed the bracket; on the
  // mismatch path it is still open and this does nothing.
  OpenBracket(io, a);
  std::uint32_t cpu = 0;
  if (PG_Status s = Read(io, a, kOobCpuReset, &cpu, kCpuResetOffset)) return Exit(io, a, name, s);
  // Puts the CPU in reset only if both low bits are clear; otherwise the register is left as it
  // is. The low three bits are replaced and the rest kept: 0x10C gives 0x108 | 3 = 0x10B.
  if ((cpu & 3u) == 0) {
    if (PG_Status s = Write(io, a, kOobCpuReset, (cpu & ~7u) | 3u, kCpuResetOffset)) return Exit(io, a, name, s);
  }
  return Exit(io, a, name, E_PG_SUCCESS);
}

PG_Status EnableDash(QmIoRequest* io, PgAdapter* a) {
  const char* name = "EnableDash";
  Say(io, kMsgTrace, "#%d EnableDash ====>\n", Nic(a));
  OpenBracket(io, a);
  std::uint32_t status = 0;
  if (PG_Status s = Read(io, a, kOobStatus, &status)) return Exit(io, a, name, s);
  if (status & 1u) return Exit(io, a, name, E_PG_SUCCESS);
  std::uint32_t cpu = 0;
  if (PG_Status s = Read(io, a, kOobCpuReset, &cpu, kCpuResetOffset)) return Exit(io, a, name, s);
  // The reverse of the step in DisableDash: 0x10B becomes 0x108 | 4 = 0x10C, whose clear low two
  // bits CheckDashFWState takes as a running CPU. With only one of the two bits set, nothing is
  // written.
  if ((cpu & 3u) == 3u) {
    if (PG_Status s = Write(io, a, kOobCpuReset, (cpu & ~7u) | 4u, kCpuResetOffset)) return Exit(io, a, name, s);
  }
  CloseBracket(io, a);
  PG_Status failure = E_PG_SUCCESS;
  // Bit 1 is awaited before the enable command is sent, so that the released firmware is running
  // to take it. A time-out is traced and the command is still sent.
  PollResult r = Poll(io, a, kOobStatus, 2, 2, &failure);
  if (r == PollResult::kFailed) return Exit(io, a, name, failure);
  if (r == PollResult::kTimedOut)
    Say(io, kMsgTrace, "#%d FW Dash enable state mismatch (CPU ON but FW runing Time out)\n", Nic(a));
  // Poll closed the bracket, and SendCommand expects it open.
  OpenBracket(io, a);
  if (PG_Status s = SendCommand(io, a, kCmdEnable)) return Exit(io, a, name, s);
  r = Poll(io, a, kOobStatus, 1, 1, &failure);
  if (r == PollResult::kFailed) return Exit(io, a, name, failure);
  if (r == PollResult::kTimedOut)
    Say(io, kMsgTrace, "#%d FW Dash enable state mismatch (CPU ON but FW DashEn Time out)\n", Nic(a));
  return Exit(io, a, name, E_PG_SUCCESS);
}

PG_Status SetDashDrvReady(QmIoRequest* io, PgAdapter* a) {
  const char* name = "SetDashDrvReady";
  Say(io, kMsgTrace, "#%d SetDashDrvReady ====>\n", Nic(a));
  OpenBracket(io, a);
  std::uint32_t status = 0, ready = 0;
  if (PG_Status s = Read(io, a, kOobStatus, &status)) return Exit(io, a, name, s);
  if (PG_Status s = Read(io, a, kOobReady, &ready)) return Exit(io, a, name, s);
  // Sets the flag only if DASH is enabled, the flag is clear and ClearDashDrvReady left a request.
  // Returning here keeps that request for a later call.
  if (!(status & 1u) || (ready & 1u) || !io->DashDrvReadyRestore) return Exit(io, a, name, E_PG_SUCCESS);
  // Used up before the command is sent, so a failed command is not tried again by the next call.
  io->DashDrvReadyRestore = 0;
  if (PG_Status s = SendCommand(io, a, kCmdSetReady)) return Exit(io, a, name, s);
  PG_Status failure = E_PG_SUCCESS;
  PollResult r = Poll(io, a, kOobReady, 1, 1, &failure);
  if (r == PollResult::kFailed) return Exit(io, a, name, failure);
  if (r == PollResult::kTimedOut) Say(io, kMsgTrace, "#%d Dash driver ready flag not set.\n", Nic(a));
  return Exit(io, a, name, E_PG_SUCCESS);
}

PG_Status ClearDashDrvReady(QmIoRequest* io, PgAdapter* a) {
  const char* name = "ClearDashDrvReady";
  Say(io, kMsgTrace, "#%d ClearDashDrvReady ====>\n", Nic(a));
  OpenBracket(io, a);
  std::uint32_t status = 0, ready = 0;
  if (PG_Status s = Read(io, a, kOobStatus, &status)) return Exit(io, a, name, s);
  if (PG_Status s = Read(io, a, kOobReady, &ready)) return Exit(io, a, name, s);
  if (!(status & 1u) || !(ready & 1u)) return Exit(io, a, name, E_PG_SUCCESS);
  // Recorded only when the flag was found set, so a driver that was not ready before is not marked
  // ready afterwards. It is set ahead of the command and stays set even if the command fails.
  io->DashDrvReadyRestore = 1;
  if (PG_Status s = SendCommand(io, a, kCmdClearReady)) return Exit(io, a, name, s);
  PG_Status failure = E_PG_SUCCESS;
  PollResult r = Poll(io, a, kOobReady, 1, 0, &failure);
  if (r == PollResult::kFailed) return Exit(io, a, name, failure);
  if (r == PollResult::kTimedOut) Say(io, kMsgTrace, "#%d Dash driver ready flag not clear\n", Nic(a));
  return Exit(io, a, name, E_PG_SUCCESS);
}

}  // namespace otp
