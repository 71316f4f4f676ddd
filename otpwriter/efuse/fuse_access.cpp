/*
 * Reads and programs the chip's fuse through controller registers, using one of three command
 * protocols chosen by the access version in io->Fuse. Byte calls dispatch on that version, and
 * under version 2 a byte read is cut out of a dword read; the dword, margin and hidden key calls
 * need version 2. A normal write goes from expected image and running end, through write enable,
 * command and busy wait, to a compare with what the fuse then returns. Hidden keys are judged by
 * the chip's compare flag instead. Several reads drop the write enable on exit, so it has to be
 * set after them and before a program command.
 */
#include "otpwriter/efuse/fuse_access.h"
#include "otpwriter/efuse/fuse_program.h"

#include <cstring>

#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/reg_poll.h"

namespace otp {
namespace {

// The command bits double as busy flags: writing the bit starts the operation, and the wait ends
// when the controller has cleared it. That is why the same constant is passed to IssueAndWait both
// inside the command and as the bit to wait on.
constexpr std::uint32_t kReadCmd = 0x80000000u;     // versions 1 and 3, bit 31 of 0xDD00
constexpr std::uint32_t kProgramCmd = 0x40000000u;  // versions 1 and 3, bit 30 of 0xDD00
constexpr std::uint32_t kEldoOn = 1u << 27;         // version 3
constexpr std::uint32_t kEldoOff = 1u << 28;        // version 3
constexpr std::uint16_t kDwReadCmd = 0x8000;        // version 2, 0xDD04
// The margin read is the read command plus bit 11, so it shares bit 15 with a plain read and
// completes on kDwReadBusy too. The dword index fills bits 0 to 8 and cannot reach bit 11.
constexpr std::uint16_t kDwMarginCmd = 0x8800;
constexpr std::uint16_t kDwProgramCmd = 0x4000;
constexpr std::uint32_t kDwReadBusy = 0x8000;
constexpr std::uint32_t kDwProgramBusy = 0x4000;

int Nic(const PgAdapter* adapter) { return static_cast<int>(adapter->NicNumber); }
std::uint8_t AccessVer(const QmIoRequest* io) { return io->Fuse.EfuseAccessVer; }

// Register accesses of the fuse: PLA space, type 1; a failure runs the presence
// check (and sets the latch when the adapter is gone).
bool ReadReg(QmIoRequest* io, PgAdapter* adapter, std::uint16_t address, std::uint16_t width, std::uint32_t* value) {
  return DirectReadValue(io, adapter, kAccessPla, address, width, value) != 0;
}

bool WriteReg(QmIoRequest* io, PgAdapter* adapter, std::uint16_t address, std::uint16_t width, std::uint32_t value) {
  return DirectWriteValue(io, adapter, kAccessPla, address, width, value) != 0;
}

// The controller's command register: 0xDD00 for versions 1 and 3 (command,
// data and the eLDO switches), 0xDD04 for version 2.
BusyReg CommandReg(const QmIoRequest* io) {
  // The last field lists the bits that must be clear before a new command may start. Read and
  // program share one register, so both busy bits count whichever command comes next.
  if (AccessVer(io) == kFuseAccessDword)
    return {kAccessPla, kFuseCommandReg, 2, kFusePollLimit, kCtlFuse, kDwReadBusy | kDwProgramBusy};
  std::uint32_t idle = kReadCmd | kProgramCmd;
  // Version 3 has the eLDO switches in the same register, and they clear themselves when done, so
  // a switch still in progress also counts as busy.
  if (AccessVer(io) == kFuseAccessByte) idle |= kEldoOn | kEldoOff;
  return {kAccessPla, kFuseDataReg, 4, kFusePollLimit, kCtlFuse, idle};
}

// A failed fuse access while the adapter is known to be gone tells the record
// writers to stop retrying.
PG_Status Finish(QmIoRequest* io, PG_Status rc) {
  // The flag is only set here, never cleared, and rc passes through unchanged. Nested accessors
  // may each call this for the same failure without harm.
  if (rc != E_PG_SUCCESS && io->HwLost) io->EfuseAccessLost = 1;
  return rc;
}

// Enter and Leave bracket a public accessor in the trace. An early return would lose the closing
// line, so the accessors carry rc down to a single exit; keep that shape when adding a check.
void Enter(QmIoRequest* io, PgAdapter* adapter, const char* name) { Say(io, kMsgTrace, "#%d %s ====>\n", Nic(adapter), name); }
void Leave(QmIoRequest* io, PgAdapter* adapter, const char* name) { Say(io, kMsgTrace, "#%d <==== %s\n", Nic(adapter), name); }

// Turns a byte position into the 9-bit index the version 2 commands carry. The low two bits are
// dropped and positions wrap at 2,048 bytes: 0x406 gives index 0x101, and 0x806 gives index 1.
std::uint32_t DwordIndex(std::uint16_t p) { return (p >> 2) & 0x1FFu; }
// Where a position's dword sits in a 2,048-byte image.
std::uint32_t ImageDwordPos(std::uint16_t p) { return 4 * DwordIndex(p); }

void StoreLe(std::uint8_t* image, std::uint32_t pos, std::uint32_t value) {
  // A dword that would not fit whole is dropped without an error, so an out-of-range position
  // leaves the image untouched and the caller is not told.
  if (pos + 4 > kEfuseImageSize) return;
  for (int i = 0; i < 4; ++i) image[pos + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Version 2: the command, the wait on its busy bit and the data register.
struct DwordExchange {
  // The four texts are used as format strings with fixed arguments: commandFailed gets the
  // position and the command, dataFailed the position and the value, pollFailed and timedOut none.
  // A text with other placeholders would read arguments that were not passed.
  const char* commandFailed;
  const char* pollFailed;
  const char* timedOut;
  const char* dataFailed;
  PG_Status code;
};

// Shared by plain and margin reads, which differ only in command bits and texts. It does not touch
// the write enable, so the caller must already have it in the state the command needs. On failure
// *value keeps its old content and m.code is returned.
PG_Status DwordCommandRead(QmIoRequest* io, PgAdapter* adapter, std::uint16_t p, std::uint16_t command,
                           const DwordExchange& m, std::uint32_t* value) {
  const std::uint32_t cmd = command | DwordIndex(p);
  switch (IssueAndWait(io, adapter, CommandReg(io), cmd, kDwReadBusy).how) {
    case Issue::kDone: break;
    case Issue::kNotIdle:
    case Issue::kWriteFailed:
      Say(io, kMsgNormal, m.commandFailed, p, cmd);
      return m.code;
    case Issue::kReadFailed:
      Say(io, kMsgNormal, m.pollFailed);
      return m.code;
    case Issue::kTimedOut:
      Say(io, kMsgNormal, m.timedOut);
      return m.code;
  }
  // The data register is read only after the busy bit has cleared; before that it need not hold
  // the result of this command.
  std::uint32_t v = 0;
  if (!ReadReg(io, adapter, kFuseDataReg, 4, &v)) {
    Say(io, kMsgNormal, m.dataFailed, p, v);
    return m.code;
  }
  *value = v;
  return E_PG_SUCCESS;
}

// Version 2: data to 0xDD00, program command to 0xDD04, wait for bit 14.
struct DwordProgram {
  // dataFailed is formatted with four arguments when withOld is true and with two otherwise, so
  // text and flag must be chosen together. commandFailed gets only the command word.
  const char* dataFailed;
  const char* commandFailed;
  const char* pollFailed = "Check EFuse write access flag failed.\n";
  const char* timedOut = "EFuse write access flag not changed.\n";
};
// The position p selects the dword to program, while the report arguments serve only the messages.
// They differ for the hidden key's second block, where p lies 1,024 bytes on but the message names
// the block 0 position.
PG_Status DwordCommandProgram(QmIoRequest* io, PgAdapter* adapter, std::uint16_t p, std::uint32_t data,
                              const DwordProgram& m, std::uint16_t reportP, std::uint32_t reportValue,
                              std::uint32_t reportWord, std::uint32_t reportOld, bool withOld) {
  // The data register is not written under a command still running.
  if (!EnsureControllerIdle(io, adapter, CommandReg(io))) {
    Say(io, kMsgNormal, m.commandFailed, kDwProgramCmd | DwordIndex(p));
    return E_PG_EFUSE_WRITE;
  }
  // The data has to be in place first, because writing the command starts programming with
  // whatever the data register holds at that moment.
  if (!WriteReg(io, adapter, kFuseDataReg, 4, data)) {
    if (withOld) Say(io, kMsgNormal, m.dataFailed, reportP, reportValue, reportWord, reportOld);
    else Say(io, kMsgNormal, m.dataFailed, reportP, reportValue);
    return E_PG_EFUSE_WRITE;
  }
  const std::uint32_t cmd = kDwProgramCmd | DwordIndex(p);
  switch (IssueAndWait(io, adapter, CommandReg(io), cmd, kDwProgramBusy).how) {
    case Issue::kDone: return E_PG_SUCCESS;
    case Issue::kNotIdle:
    case Issue::kWriteFailed: Say(io, kMsgNormal, m.commandFailed, cmd); return E_PG_EFUSE_WRITE;
    case Issue::kReadFailed: Say(io, kMsgNormal, "%s", m.pollFailed); return E_PG_EFUSE_WRITE;
    case Issue::kTimedOut: Say(io, kMsgNormal, "%s", m.timedOut); return E_PG_EFUSE_WRITE;
  }
  return E_PG_EFUSE_WRITE;
}

// Version 3: eLDO on or off: read 0xDD00, set the bit, write it back, wait for
// it to clear.
bool SwitchEldo(QmIoRequest* io, PgAdapter* adapter, std::uint32_t bit) {
  std::uint32_t v = 0;
  if (!ReadReg(io, adapter, kFuseDataReg, 4, &v)) return false;
  // The value just read is written back with the switch bit added, so the register's other bits
  // are kept. All failures, including a timeout, collapse into false; the caller prints the text.
  return IssueAndWait(io, adapter, CommandReg(io), v | bit, bit).how == Issue::kDone;
}

// Version 1 addresses 128 words, so positions wrap at 256 bytes. The word index goes into bits 16
// to 22 of the command, and bit 0 of the position picks the low or high byte of the returned word.
PG_Status ReadByteV1(QmIoRequest* io, PgAdapter* adapter, std::uint16_t p, std::uint8_t* value) {
  const std::uint32_t cmd = kReadCmd | (static_cast<std::uint32_t>((p >> 1) & 0x7F) << 16);
  switch (IssueAndWait(io, adapter, CommandReg(io), cmd, kReadCmd).how) {
    case Issue::kDone: break;
    case Issue::kNotIdle:
    case Issue::kWriteFailed: Say(io, kMsgNormal, "EFuseRead 1 reg=%x, data=%x\n", p, cmd); return E_PG_EFUSE_READ_FAIL;
    case Issue::kReadFailed:
    case Issue::kTimedOut: Say(io, kMsgNormal, "EFuse read access flag not changed.\n"); return E_PG_EFUSE_READ_FAIL;
  }
  std::uint32_t v = 0;
  if (!ReadReg(io, adapter, kFuseDataReg, 4, &v)) {
    Say(io, kMsgNormal, "EFuseRead 2 reg=%x, data=%x\n", p, v);
    return E_PG_EFUSE_READ_FAIL;
  }
  // The spare position follows from the word index the controller reports.
  const std::uint32_t row = (v & 0xFFFF) | ((v >> 23) & 1) << 16;
  // The 17-bit row is put together from register bits 0 to 15 and bit 23. Bits 16 to 20 return the
  // low five bits of the word index, which is enough because the spare pattern repeats every 32
  // words; word 18, for example, has its spare at bit 14.
  const std::uint16_t word = WordFromRow(row, SpareBitOfWord((v >> 16) & 0x1F));
  *value = static_cast<std::uint8_t>(p & 1 ? word >> 8 : word);
  return E_PG_SUCCESS;
}

PG_Status ReadByteV3(QmIoRequest* io, PgAdapter* adapter, std::uint16_t p, std::uint8_t* value) {
  // A version 3 read needs the write enable as well. Without it no command is issued, and the case
  // is reported like a command that could not be written.
  const bool enabled = EFuseWriteEnabled(io, adapter);
  PG_Status rc = E_PG_EFUSE_READ_FAIL;
  // Eight index bits give 256 words, so version 3 positions wrap at 512 bytes. Unlike version 1,
  // the word comes back in bits 0 to 15 with no spare bit to remove.
  const std::uint32_t cmd = kReadCmd | (static_cast<std::uint32_t>((p >> 1) & 0xFF) << 16);
  std::uint32_t v = 0;
  const Issue how = enabled ? IssueAndWait(io, adapter, CommandReg(io), cmd, kReadCmd).how : Issue::kWriteFailed;
  if (how == Issue::kNotIdle || how == Issue::kWriteFailed) {
    Say(io, kMsgNormal, "EFuseRead V3 1 reg=%x, data=%x\n", p, cmd);
  } else if (how != Issue::kDone) {
    Say(io, kMsgNormal, "EFuse read V3 access flag not changed.\n");
  } else if (!ReadReg(io, adapter, kFuseDataReg, 4, &v)) {
    Say(io, kMsgNormal, "EFuseRead V3 2 reg=%x, data=%x\n", p, v);
  } else {
    *value = static_cast<std::uint8_t>(p & 1 ? v >> 8 : v);
    rc = E_PG_SUCCESS;
  }
  // Reached on success and failure alike, so the write enable is off after each version 3 read.
  // EFuseWrite therefore enables after its first read, not before.
  DisableEFuseWrite(io, adapter);
  return rc;
}

// Program byte t (0 bits program) at p by the chip's protocol. `word` is the
// program word (versions 1 and 3) or data dword (version 2) for the messages.
// Without the write enable in place (`enabled` false) no program command is
// written: the byte fails as one whose command could not be written.
PG_Status ProgramByte(QmIoRequest* io, PgAdapter* adapter, std::uint16_t p, std::uint8_t d, std::uint8_t t,
                      std::uint8_t old, std::uint32_t* word, bool enabled) {
  // The neighbouring byte of the word is filled with 0xFF, and since only 0 bits program, it stays
  // as it is. For an odd position and t = 0xFE the word is 0xFEFF.
  const std::uint16_t w = static_cast<std::uint16_t>(p & 1 ? (t << 8) | 0xFF : 0xFF00 | t);
  switch (AccessVer(io)) {
    case kFuseAccessWord: {
      *word = w;
      const std::uint32_t cmd = V1ProgramCommand(p, t);
      if (!enabled) {
        Say(io, kMsgNormal, "EFuseWrite 1 reg=%x, data=%x, tmpWord=%x, tmpDataOld=%x\n", p, d, w, old);
        return E_PG_EFUSE_WRITE;
      }
      switch (IssueAndWait(io, adapter, CommandReg(io), cmd, kProgramCmd).how) {
        case Issue::kDone: return E_PG_SUCCESS;
        case Issue::kNotIdle:
        case Issue::kWriteFailed:
          Say(io, kMsgNormal, "EFuseWrite 1 reg=%x, data=%x, tmpWord=%x, tmpDataOld=%x\n", p, d, w, old);
          return E_PG_EFUSE_WRITE;
        case Issue::kReadFailed:
        case Issue::kTimedOut: Say(io, kMsgNormal, "EFuse write access flag not changed.\n"); return E_PG_EFUSE_WRITE;
      }
      return E_PG_EFUSE_WRITE;
    }
    case kFuseAccessDword: {
      // The other three bytes of the dword are 0xFF and stay untouched. Position 6 with t = 0xFE
      // gives shift 16 and data 0xFFFEFFFF.
      const std::uint32_t shift = 8 * (p % 4);
      const std::uint32_t data = (0xFFFFFFFFu & ~(0xFFu << shift)) | static_cast<std::uint32_t>(t) << shift;
      *word = data;
      if (!enabled) {
        Say(io, kMsgNormal, "EFuseWrite 1 EfCmd = %x\n", kDwProgramCmd | DwordIndex(p));
        return E_PG_EFUSE_WRITE;
      }
      return DwordCommandProgram(io, adapter, p, data,
                                 {"EFuseWrite 1 reg=%x, data=%x, tmpData=%x, tmpDataOld=%x\n", "EFuseWrite 1 EfCmd = %x\n"},
                                 p, d, data, old, true);
    }
    case kFuseAccessByte: {
      *word = w;
      if (!enabled) {
        Say(io, kMsgNormal, "EFuseWrite V3 1 reg=%x, data=%x, tmpWord=%x, tmpDataOld=%x\n", p, d, w, old);
        return E_PG_EFUSE_WRITE;
      }
      // Each version 3 byte is programmed between eLDO on and eLDO off. Each step waits for its
      // own bit to clear before the next starts, and the byte counts as programmed only once the
      // switch-off has completed too.
      if (!SwitchEldo(io, adapter, kEldoOn)) {
        Say(io, kMsgNormal, "EFuseWrite V3 1 reg=%x, Enable ELDO fail.\n", p);
        return E_PG_EFUSE_WRITE;
      }
      const std::uint32_t cmd = kProgramCmd | (static_cast<std::uint32_t>((p >> 1) & 0xFF) << 16) | w;
      switch (IssueAndWait(io, adapter, CommandReg(io), cmd, kProgramCmd).how) {
        case Issue::kDone: break;
        case Issue::kNotIdle:
        case Issue::kWriteFailed:
          Say(io, kMsgNormal, "EFuseWrite V3 1 reg=%x, data=%x, tmpWord=%x, tmpDataOld=%x\n", p, d, w, old);
          return E_PG_EFUSE_WRITE;
        case Issue::kReadFailed:
        case Issue::kTimedOut: Say(io, kMsgNormal, "Check EFuse write V3 access flag failed.\n"); return E_PG_EFUSE_WRITE;
      }
      if (!SwitchEldo(io, adapter, kEldoOff)) {
        Say(io, kMsgNormal, "EFuseWrite 1 reg=%x, Disable ELDO fail.\n", p);
        return E_PG_EFUSE_WRITE;
      }
      return E_PG_SUCCESS;
    }
    default:
      return E_PG_EFUSE_WRITE;
  }
}

// What refuses a dword program before any request: a controller without
// dword access (87), for the hidden key bank a chip without one (87), a
// position that is no multiple of 4 (67). 0 when none does.
PG_Status RefuseDwordProgram(QmIoRequest* io, PgAdapter* adapter, std::uint16_t p, bool keyBank) {
  if (AccessVer(io) != kFuseAccessDword) {
    Say(io, kMsgNormal, "#%d Not support DWORD Write Efuse!!!\n", Nic(adapter));
    return E_PG_EFUSE_CHANNEL_ACCESS;
  }
  if (keyBank && !io->Caps.HwSuppDashFw) {
    Say(io, kMsgNormal, "#%d Not support Write Efuse Bank 3!!!\n", Nic(adapter));
    return E_PG_EFUSE_CHANNEL_ACCESS;
  }
  // DwordIndex would silently drop the low two bits, so an unaligned position would program the
  // dword below it. Reads need no such check, since they pick the byte out of the dword
  // afterwards.
  if (p % 4 != 0) {
    Say(io, kMsgNormal, "Please use DWORD access Efuse!!! Reg = %x\n", p);
    return E_PG_EFUSE_WRITE;
  }
  return E_PG_SUCCESS;
}

// The hidden key bank (chip 0x4003): the program of one dword of one block,
// with the texts of that block, then the key-status handshake of 0xDD0C
// (bit 0 key info ready, bit 1 key compare failed).
struct HiddenBlock {
  DwordProgram program;
  const char* keyPollFailed;
  const char* keyPollFailedLog;
  const char* keyReadFailed;
  const char* compareFailed;
};
constexpr HiddenBlock kHiddenBlock0 = {
    {"EFuseWriteDword 1 reg=%x, dwdata=%x\n", "EFuseWriteDword 1 EfCmd = %x\n"},
    "Check EFuse key info flag failed.\n", "Check EFuse  key info flag failed.\n",
    "Check EFuse key info flag 1 failed.\n", "Compare EFuse key failed.\n"};
constexpr HiddenBlock kHiddenBlock1 = {
    {"EFuseWriteDword Block 1 reg=%x, dwdata=%x\n", "EFuseWriteDword Block 1 EfCmd = %x\n",
     "Check EFuse Block 1 write access flag failed.\n", "EFuse Block 1 write access flag not changed.\n"},
    "Check EFuse Block 1 key info flag failed.\n", "Check EFuse Block 1 key info flag failed.\n",
    "Check EFuse Block 1 key info flag 1 failed.\n", "Compare EFuse Block 1 key failed.\n"};
constexpr std::uint32_t kKeyInfoReady = 1u << 0;
constexpr std::uint32_t kKeyCompareFailed = 1u << 1;
// No idle bits are listed because this register is only polled and takes no command. It shares the
// poll limit of the command register.
constexpr BusyReg kKeyStatus = {kAccessPla, kFuseKeyStatusReg, 2, kFusePollLimit, kCtlFuse, 0};

// `index` is the dword index the command names (block 1: 1,024 bytes on).
PG_Status ProgramHiddenBlock(QmIoRequest* io, PgAdapter* adapter, std::uint16_t p, std::uint32_t x,
                             std::uint16_t index, const HiddenBlock& t) {
  // Relies on E_PG_SUCCESS being 0, so a non-zero code returns at once and the key status is not
  // looked at for a dword that was not programmed.
  if (PG_Status rc = DwordCommandProgram(io, adapter, index, x, t.program, p, x, 0, 0, false)) return rc;
  std::uint32_t status = 0;
  switch (PollUntil(io, adapter, kKeyStatus, [](std::uint32_t v) { return (v & kKeyInfoReady) != 0; }, &status)) {
    case Poll::kDone: break;
    case Poll::kReadFailed:
      PrintMsg(io, kMsgNormal, "%s", t.keyPollFailed);
      PrintMsgToLog(io, kMsgNormal, io->LogStream, "%s", t.keyPollFailedLog);
      return E_PG_EFUSE_WRITE;
    case Poll::kTimedOut:
      // This is the text of a program command that timed out as well, so the message alone does
      // not tell which of the two waits ran out.
      Say(io, kMsgNormal, "%s", t.program.timedOut);
      return E_PG_EFUSE_WRITE;
  }
  // The compare flag is taken from a fresh read made after the ready bit was seen, not from the
  // value the poll ended on.
  if (!ReadReg(io, adapter, kFuseKeyStatusReg, 2, &status)) {
    Say(io, kMsgNormal, "%s", t.keyReadFailed);
    return E_PG_EFUSE_WRITE;
  }
  if (status & kKeyCompareFailed) {
    Say(io, kMsgNormal, "%s", t.compareFailed);
    return E_PG_EFUSE_WRITE;
  }
  return E_PG_SUCCESS;
}

// Only a write that starts exactly at a running end moves it, and at most one of the two ends
// moves. With an end of 0x40, a byte written at 0x40 makes it 0x41, while a write at 0x42 or 0x3F
// leaves it alone.
void AdvanceRunningEnd(QmIoRequest* io, std::uint32_t pos, std::uint16_t step) {
  if (pos == io->Fuse.EfuseLastEndByte) io->Fuse.EfuseLastEndByte = static_cast<std::uint16_t>(pos + step);
  else if (pos == io->Fuse.InternalEfuseLastEndByte)
    io->Fuse.InternalEfuseLastEndByte = static_cast<std::uint16_t>(pos + step);
}

}  // namespace

// The spare bit climbs from 0 to 16 over words 0 to 16 and falls back to 1 at word 31. Word 15
// gives 15, word 16 gives 16 and word 17 gives 15 again.
std::uint32_t SpareBitOfWord(std::uint32_t wordIndex) {
  const std::uint32_t k = wordIndex % 32;
  return k < 16 ? k : 32 - k;
}

// Takes the spare bit out of a 17-bit row and closes the gap. For row 0x35 and spare 4, the low
// part is 5 and the part above the spare is 1, which gives 0x15; the spare's own value is ignored.
// The spare must be 0 to 16.
std::uint16_t WordFromRow(std::uint32_t row17, std::uint32_t spare) {
  const std::uint32_t low = row17 & ((1u << spare) - 1);
  const std::uint32_t high = (row17 & 0x1FFFFu) >> (spare + 1);
  return static_cast<std::uint16_t>(low | high << spare);
}

// The inverse of WordFromRow: it opens a gap at the spare position and leaves a 0 there. Word 0x15
// with spare 4 becomes 0x25. A caller that programs the row must set the spare bit itself, since a
// 0 would program it.
std::uint32_t RowFromWord(std::uint16_t word, std::uint32_t spare) {
  const std::uint32_t low = word & ((1u << spare) - 1);
  const std::uint32_t high = static_cast<std::uint32_t>(word) >> spare;
  return (low | high << (spare + 1)) & 0x1FFFFu;
}

std::uint32_t V1ProgramCommand(std::uint16_t p, std::uint8_t t) {
  // Traced for p = 0x25 and t = 0xFE: the word is 0xFEFF, the index 18 and the spare 14, so the
  // row is 0x1BEFF. Row bit 16 moves to command bit 23, the mark sets bit 14, and the command is
  // 0x4092FEFF.
  const std::uint16_t w = static_cast<std::uint16_t>(p & 1 ? (t << 8) | 0xFF : 0xFF00 | t);
  const std::uint32_t i = (p >> 1) & 0x7F;
  const std::uint32_t s = SpareBitOfWord(i);
  const std::uint32_t row = RowFromWord(w, s);
  // The spare bit is never programmed: its mark keeps it at 1.
  const std::uint32_t mark = s < 16 ? 1u << s : 1u << 23;
  return kProgramCmd | i << 16 | (row & 0xFFFF) | ((row >> 16) & 1) << 23 | mark;
}

// Returns true only if the enable was written or can be seen in the register. A failed read of the
// old value counts as 0, so the other bits are then written as 0.
bool EFuseWriteEnabled(QmIoRequest* io, PgAdapter* adapter) {
  Say(io, kMsgTrace, "#%d EnableEFuseWrite...\n", Nic(adapter));
  std::uint32_t v = 0;
  if (!ReadReg(io, adapter, kFuseWriteEnableReg, 1, &v)) v = 0;
  if (WriteReg(io, adapter, kFuseWriteEnableReg, 1, v | kFuseWriteEnableBits)) return true;
  // A write reported as failed may still have reached the chip, so the register is read back and
  // accepted if all enable bits are set. With the adapter gone this is skipped.
  return !io->HwLost && ReadReg(io, adapter, kFuseWriteEnableReg, 1, &v) &&
         (v & kFuseWriteEnableBits) == kFuseWriteEnableBits;
}

void EnableEFuseWrite(QmIoRequest* io, PgAdapter* adapter) { EFuseWriteEnabled(io, adapter); }

void DisableEFuseWrite(QmIoRequest* io, PgAdapter* adapter) {
  Say(io, kMsgTrace, "#%d DisableEFuseWrite...\n", Nic(adapter));
  std::uint32_t v = 0;
  if (!ReadReg(io, adapter, kFuseWriteEnableReg, 1, &v)) v = 0;
  // The mask clears bits 2, 6 and 7 and keeps the rest. The result of the write is not looked at,
  // so a failed disable does not change the caller's status code.
  WriteReg(io, adapter, kFuseWriteEnableReg, 1, v & 0x3B);
}

PG_Status EFuseRead(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint8_t* value) {
  Enter(io, adapter, "EFuseRead");
  PG_Status rc = E_PG_EFUSE_READ_FAIL;
  std::uint8_t byte = 0;
  switch (AccessVer(io)) {
    case kFuseAccessDword: {
      std::uint32_t dw = 0;
      rc = EFuseReadDword(io, adapter, position, &dw);
      // EFuseReadDword reads the dword that contains the position, and the shift picks the byte.
      // With position 6 and dword 0x44332211 the shift is 16 and the byte is 0x33.
      if (rc == E_PG_SUCCESS) byte = static_cast<std::uint8_t>(dw >> (8 * (position % 4)));
      break;
    }
    case kFuseAccessWord: rc = ReadByteV1(io, adapter, position, &byte); break;
    case kFuseAccessByte: rc = ReadByteV3(io, adapter, position, &byte); break;
    default: break;
  }
  // On failure *value keeps its old content, so callers must check the code before using it. An
  // unknown access version ends here with the read failure code set at the top.
  if (rc == E_PG_SUCCESS) {
    *value = byte;
    Say(io, kMsgTrace, "reg = %x, bytedata = %2.2X\n", position, byte);
  }
  Leave(io, adapter, "EFuseRead");
  return Finish(io, rc);
}

PG_Status EFuseReadDword(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint32_t* value) {
  Enter(io, adapter, "EFuseReadDword");
  // The enable comes before the version check and the disable is on the common exit, so the two
  // stay paired on each path. A caller that had the enable set finds it cleared afterwards.
  const bool enabled = EFuseWriteEnabled(io, adapter);
  PG_Status rc;
  std::uint32_t dw = 0;
  if (AccessVer(io) != kFuseAccessDword) {
    Say(io, kMsgNormal, "#%d Not support DWORD Read Efuse!!!\n", Nic(adapter));
    rc = E_PG_EFUSE_CHANNEL_ACCESS;
  } else if (!enabled) {
    // The controller refuses a read command without the write enable.
    Say(io, kMsgNormal, "EFuseRead 1 reg=%x, data=%x\n", position, kDwReadCmd | DwordIndex(position));
    rc = E_PG_EFUSE_READ_FAIL;
  } else {
    rc = DwordCommandRead(io, adapter, position, kDwReadCmd,
                          {"EFuseRead 1 reg=%x, data=%x\n", "EFuse read access flag not changed.\n",
                           "EFuse read access flag not changed.\n", "EFuseRead 2 dwReg=%x, data=%x\n",
                           E_PG_EFUSE_READ_FAIL},
                          &dw);
    if (rc == E_PG_SUCCESS) Say(io, kMsgTrace, "Reg = %x dwdata = %08x\n", position, dw);
    // On dual-block chips the two blocks' own copies of the dword just read are collected into the
    // per-block images. If either copy cannot be read, the whole call fails and the main dword is
    // withheld, although it was read correctly.
    if (rc == E_PG_SUCCESS && io->Fuse.EfuseDualBlock) {
      std::uint32_t b0 = 0, b1 = 0;
      if (!ReadReg(io, adapter, kFuseBlock0Reg, 4, &b0)) {
        Say(io, kMsgNormal, "EFuseRead 2 dwReg=%x, dwdataBk0=%x\n", position, b0);
        rc = E_PG_EFUSE_READ_FAIL;
      } else if (!ReadReg(io, adapter, kFuseBlock1Reg, 4, &b1)) {
        Say(io, kMsgNormal, "EFuseRead 2 dwReg=%x, dwdataBk1=%x\n", position, b1);
        rc = E_PG_EFUSE_READ_FAIL;
      } else {
        Say(io, kMsgTrace, " dwdataBk0 = %08x dwdataBk1 = %08x\n", b0, b1);
        StoreLe(io->EfuseBlockImage[0], ImageDwordPos(position), b0);
        StoreLe(io->EfuseBlockImage[1], ImageDwordPos(position), b1);
      }
    }
  }
  if (rc == E_PG_SUCCESS) *value = dw;
  DisableEFuseWrite(io, adapter);
  Leave(io, adapter, "EFuseReadDword");
  return Finish(io, rc);
}

// Does not set or clear the write enable. Both writers call it before they disable, so in those
// paths it runs with the enable still on.
PG_Status EFuseProgramMarginReadDword(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position,
                                      std::uint32_t* value) {
  Enter(io, adapter, "EFuseProgramMarginReadDword");
  PG_Status rc;
  std::uint32_t dw = 0;
  if (!io->Fuse.EfuseSuppPMR) {
    Say(io, kMsgNormal, "#%d Not support Program Margin Read Dword Efuse!!!\n", Nic(adapter));
    rc = E_PG_EFUSE_CHANNEL_ACCESS;
  } else if (AccessVer(io) != kFuseAccessDword) {
    Say(io, kMsgNormal, "#%d Not support DWORD Read Efuse!!!\n", Nic(adapter));
    rc = E_PG_EFUSE_CHANNEL_ACCESS;
  } else {
    rc = DwordCommandRead(io, adapter, position, kDwMarginCmd,
                          {"EFuseProgramMarginRead 1 reg=%x, data=%x\n",
                           "EFuse Program Margin read access flag not changed.\n",
                           "EFuse Program Margin read access flag not changed.\n",
                           "EFuseProgramMarginRead 2 dwReg=%x, data=%x\n", E_PG_EFUSE_READ_FAIL},
                          &dw);
  }
  if (rc == E_PG_SUCCESS) {
    *value = dw;
    Say(io, kMsgTrace, "Reg = %x dwdata = %08x\n", position, dw);
  }
  Leave(io, adapter, "EFuseProgramMarginReadDword");
  return Finish(io, rc);
}

PG_Status EFuseProgramMarginRead(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint8_t* value) {
  Enter(io, adapter, "EFuseProgramMarginRead");
  PG_Status rc;
  // The refusal is made here with its own text and the read failure code; the dword variant would
  // answer the same condition with E_PG_EFUSE_CHANNEL_ACCESS.
  if (!io->Fuse.EfuseSuppPMR || AccessVer(io) != kFuseAccessDword) {
    SayColored(io, kMsgNormal, kColorError, "#%d Not Support EFuse Program Margin Read!!!\n", Nic(adapter));
    rc = E_PG_EFUSE_READ_FAIL;
  } else {
    std::uint32_t dw = 0;
    rc = EFuseProgramMarginReadDword(io, adapter, position, &dw);
    if (rc == E_PG_SUCCESS) *value = static_cast<std::uint8_t>(dw >> (8 * (position % 4)));
  }
  Leave(io, adapter, "EFuseProgramMarginRead");
  return Finish(io, rc);
}

// Programs one byte and confirms it by reading it back. A 1 cannot be restored where the fuse
// already holds 0, and this is not refused in advance: with old 0x0F and value 0x1F nothing is
// programmed, and the compare afterwards fails the write.
PG_Status EFuseWrite(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint8_t value) {
  Enter(io, adapter, "EFuseWrite");
  const std::uint16_t p = position;
  const std::uint8_t d = value;
  PG_Status rc = E_PG_SUCCESS;
  std::uint8_t old = 0;
  std::uint32_t word = 0;
  if (io->Fuse.EfuseDwordOnly) {
    Say(io, kMsgNormal, "#%d Not support BYTE Write Efuse!!!\n", Nic(adapter));
    rc = E_PG_EFUSE_CHANNEL_ACCESS;
  } else {
    // The expected image and the running end move before the write succeeds:
    // the record writers zero a failed record and write it again elsewhere.
    if (p < kEfuseImageSize) ExpectedFuseImage(io)[p] = d;
    AdvanceRunningEnd(io, p, 1);
    rc = EFuseRead(io, adapter, p, &old);
  }
  if (rc == E_PG_SUCCESS) {
    Say(io, kMsgTrace, "#%d tmpData1 = %x\n", Nic(adapter), old);
    // 0 bits program: bits already 0 and bits that stay 1 are left alone.
    const std::uint8_t t = static_cast<std::uint8_t>(~old | d);
    PrintMsg(io, kMsgTrace, "#%d data = %x, tmpData2 = %x\n", Nic(adapter), d, t);
    PrintMsgToLog(io, kMsgTrace, io->LogStream, "#%d data= %x, tmpData2 = %x\n", Nic(adapter), d, t);
    // Must follow the read of the old byte, because under versions 2 and 3 that read clears the
    // write enable on its way out.
    const bool enabled = EFuseWriteEnabled(io, adapter);
    rc = ProgramByte(io, adapter, p, d, t, old, &word, enabled);
  }
  // The margin check runs while the enable is still set and asks for an exact match with the
  // wanted byte. A margin read that fails makes the write fail too, even if the byte was
  // programmed.
  if (rc == E_PG_SUCCESS && io->Fuse.EfuseSuppPMR && !io->NefmgrFlag) {
    std::uint8_t margin = 0;
    rc = EFuseProgramMarginRead(io, adapter, p, &margin);
    if (rc == E_PG_SUCCESS && margin != d) {
      Say(io, kMsgNormal, "EFuseWrite reg=%x, data=%x, tmpWord=%x, tmpDataOld=%x, tmpPMRData=%x \n", p, d, word, old,
          margin);
      rc = E_PG_EFUSE_PMR_CHECK_FAIL;
    }
  }
  if (rc == E_PG_SUCCESS) {
    DisableEFuseWrite(io, adapter);
    std::uint8_t back = 0;
    rc = EFuseRead(io, adapter, p, &back);
    if (rc == E_PG_SUCCESS && back != d) {
      Say(io, kMsgNormal, "EFuseWrite 2 reg=%x, data=%x, tmpWord=%x, tmpDataOld=%x, tmpData=%x \n", p, d, word, old,
          back);
      rc = E_PG_EFUSE_WRITE;
    }
  }
  Leave(io, adapter, "EFuseWrite");
  return Finish(io, rc);
}

PG_Status EFuseWriteDword(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint32_t value) {
  Enter(io, adapter, "EFuseWriteDword");
  const std::uint16_t p = position;
  const std::uint32_t x = value;
  // On these chips positions from 1,024 up address the second block. Their writes are checked
  // against that block's own data register as well, at the end of the function.
  const bool dualV3 = io->Fuse.EfuseDualBlock && io->Fuse.HwSuppOtpVer == 3;
  const bool enabled = EFuseWriteEnabled(io, adapter);
  PG_Status rc = RefuseDwordProgram(io, adapter, p, false);
  if (rc == E_PG_SUCCESS) {
    // The block-1 mirror of a dual-block chip is the same image position.
    const std::uint32_t e = dualV3 && p >= kDualBlockOffset ? p - kDualBlockOffset : p;
    StoreLe(ExpectedFuseImage(io), e, x);
    AdvanceRunningEnd(io, e, 4);
    Say(io, kMsgTrace, "#%d reg = %x, dwdata = %x\n", Nic(adapter), p, x);
    if (!enabled) {
      Say(io, kMsgNormal, "EFuseWriteDword 1 EfCmd = %x\n", kDwProgramCmd | DwordIndex(p));
      rc = E_PG_EFUSE_WRITE;
    }
  }
  // The value goes out as it is, without reading the old dword first. Bits that are 1 leave their
  // cells alone, and a cell already 0 where a 1 is wanted shows up as a mismatch in the read-back.
  if (rc == E_PG_SUCCESS) {
    rc = DwordCommandProgram(io, adapter, p, x, {"EFuseWriteDword 1 reg=%x, dwdata=%x\n", "EFuseWriteDword 1 EfCmd = %x\n"},
                             p, x, 0, 0, false);
  }
  if (rc == E_PG_SUCCESS) {
    Say(io, kMsgTrace, "Check Efuse data...\n");
    if (io->Fuse.EfuseSuppPMR && !io->NefmgrFlag) {
      std::uint32_t margin = 0;
      rc = EFuseProgramMarginReadDword(io, adapter, p, &margin);
      if (rc == E_PG_SUCCESS && margin != x) {
        PrintMsg(io, kMsgNormal, "EFuseWrite reg=%x, dwdata=%x, tmpPMRData=%x\n", p, x, margin);
        PrintMsgToLog(io, kMsgNormal, io->LogStream, "EFuseWrite reg=%x, data=%x, tmpPMRData=%x\n", p, x, margin);
        rc = E_PG_EFUSE_PMR_CHECK_FAIL;
      }
    }
  }
  if (rc == E_PG_SUCCESS) {
    std::uint32_t back = 0;
    // The read exchange is used directly because EFuseReadDword would clear the write enable and
    // refill the block images. Here the enable stays set until the common exit.
    rc = DwordCommandRead(io, adapter, p, kDwReadCmd,
                          {"EfWrDw EFuseRead 1 reg=%x, data=%x\n", "EfWrDw Check EFuse read access flag failed.\n",
                           "EfWrDw EFuse read access flag not changed.\n", "EfWrDw EFuseRead 2 reg=%x, data=%x\n",
                           E_PG_EFUSE_READ_FAIL},
                          &back);
    if (rc == E_PG_SUCCESS && back != x) {
      Say(io, kMsgNormal, "EFuseWriteDword 2 reg=%x, dwdata=%x, tmpData=%x \n", p, x, back);
      rc = E_PG_EFUSE_WRITE;
    }
  }
  if (rc == E_PG_SUCCESS && dualV3) {
    const bool block1 = p >= kDualBlockOffset;
    std::uint32_t copy = 0;
    // This depends on the read-back just above: the block register holds that block's copy of the
    // dword last read, so no other read command may come in between.
    if (!ReadReg(io, adapter, block1 ? kFuseBlock1Reg : kFuseBlock0Reg, 4, &copy)) {
      Say(io, kMsgNormal,
          block1 ? "EfWrDw EFuseRead Block 1 reg=%x, data=%x\n" : "EfWrDw EFuseRead Block 0 reg=%x, data=%x\n", p,
          copy);
      rc = E_PG_EFUSE_READ_FAIL;
    } else if (copy != x) {
      Say(io, kMsgNormal, "EFuseWriteDword 3 reg=%x, dwdata=%x, tmpData=%x \n", p, x, copy);
      rc = E_PG_EFUSE_WRITE;
    }
  }
  DisableEFuseWrite(io, adapter);
  Leave(io, adapter, "EFuseWriteDword");
  return Finish(io, rc);
}

// Splits a run into single bytes up to a multiple of 4, whole dwords, and a byte tail. Any whole
// dword in the run needs access version 2, and on dword-only chips start and length must both be
// multiples of 4, since byte writes are refused there.
PG_Status EFuseWriteTableEx(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint16_t length,
                            const std::uint8_t* data, std::uint16_t* written) {
  Enter(io, adapter, "EFuseWriteTableEx");
  std::uint32_t count = 0;
  PG_Status rc = E_PG_SUCCESS;
  // With no data or length 0 the loops do not run, and the call returns success with a written
  // count of 0.
  if (!data) length = 0;
  const std::uint32_t start = position;
  const std::uint32_t end = start + length;
  // Start 6 and length 9 give a lead of 2: bytes 6 and 7, one dword at 8, then bytes 12 to 14,
  // because 12 + 4 passes the end at 15. The clamp below covers runs that end before the first
  // boundary.
  std::uint32_t lead = (4 - start % 4) % 4;
  if (lead > length) lead = length;
  std::uint32_t p = start;
  for (; rc == E_PG_SUCCESS && p < start + lead; ++p) {
    rc = EFuseWrite(io, adapter, static_cast<std::uint16_t>(p), data[p - start]);
    if (rc == E_PG_SUCCESS) ++count;
  }
  for (; rc == E_PG_SUCCESS && p + 4 <= end; p += 4) {
    const std::uint8_t* b = data + (p - start);
    // The lowest address goes into the lowest byte, which matches how StoreLe lays out the image
    // and how EFuseRead picks a byte from a dword.
    const std::uint32_t dw = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                             static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    rc = EFuseWriteDword(io, adapter, static_cast<std::uint16_t>(p), dw);
    if (rc == E_PG_SUCCESS) count += 4;
  }
  for (; rc == E_PG_SUCCESS && p < end; ++p) {
    rc = EFuseWrite(io, adapter, static_cast<std::uint16_t>(p), data[p - start]);
    if (rc == E_PG_SUCCESS) ++count;
  }
  // Set on failure too, so the caller learns how far the run got. A dword that failed adds nothing
  // to the count, even if some of its bits were programmed.
  if (written) *written = static_cast<std::uint16_t>(count);
  Leave(io, adapter, "EFuseWriteTableEx");
  return rc;
}

PG_Status EFuseWriteBank3HideDword(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint32_t value) {
  Enter(io, adapter, "EFuseWriteBank3HideDword");
  const bool enabled = EFuseWriteEnabled(io, adapter);
  std::uint16_t p = position;
  const bool dualV3 = io->Fuse.EfuseDualBlock && io->Fuse.HwSuppOtpVer == 3;
  PG_Status rc = RefuseDwordProgram(io, adapter, p, true);
  if (rc == E_PG_SUCCESS) {
    // Either block's position is accepted and folded to block 0, so 0x410 and 0x10 program the
    // same pair of dwords, and the messages show 0x10.
    if (dualV3 && p >= kDualBlockOffset) p = static_cast<std::uint16_t>(p - kDualBlockOffset);
    Say(io, kMsgTrace, "#%d reg = %x, dwdata = %x\n", Nic(adapter), p, value);
    if (!enabled) {
      // The controller refuses a program command without the write enable.
      Say(io, kMsgNormal, kHiddenBlock0.program.commandFailed, kDwProgramCmd | DwordIndex(p));
      rc = E_PG_EFUSE_WRITE;
    } else {
      rc = ProgramHiddenBlock(io, adapter, p, value, p, kHiddenBlock0);
    }
    // The block-1 copy: the dword 1,024 bytes on, within the 2,048-byte space.
    if (rc == E_PG_SUCCESS && dualV3)
      rc = ProgramHiddenBlock(io, adapter, p, value, static_cast<std::uint16_t>((p + kDualBlockOffset) % kFuseIndexSpace),
                              kHiddenBlock1);
  }
  // The key is not in the expected image, and no read-back follows: the
  // chip's compare flag is the only check.
  DisableEFuseWrite(io, adapter);
  Leave(io, adapter, "EFuseWriteBank3HideDword");
  return rc;
}

}  // namespace otp
