/*
 * Builds OTP records, appends them to the fuse's chain, searches the chain and invalidates records
 * in it. A writer checks its arguments and fills a job for one append loop, which finds the
 * chain's end, lays the record out for that position, checks alignment and room, and writes it. A
 * failed write is zeroed and tried again at a newly searched end; the retry count and the error
 * flags live in the request. Clearing walks area 0, reads register bytes only where a record may
 * be selected, and zeroes whole records with their padding.
 */
#include "otpwriter/efuse/fuse_records.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <span>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/cut_note.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_poll.h"
#include "otpwriter/efuse/chain_ends.h"
#include "otpwriter/efuse/fuse_access.h"
#include "otpwriter/efuse/fuse_door.h"

namespace otp {
namespace {

constexpr std::uint32_t kChip7350A = 0x2001;  // USB records at odd positions only

int Nic(const PgAdapter* adapter) { return static_cast<int>(adapter->NicNumber); }
void Enter(QmIoRequest* io, PgAdapter* a, const char* name) { Say(io, kMsgTrace, "#%d %s ====>\n", Nic(a), name); }
void Leave(QmIoRequest* io, PgAdapter* a, const char* name) { Say(io, kMsgTrace, "#%d <==== %s\n", Nic(a), name); }

// A chip type of 0 on the adapter means it has none of its own; the request's current type is used
// then. Family below follows the same rule.
std::uint32_t ChipCode(const QmIoRequest* io, const PgAdapter* a) {
  return a->USBNicChipType ? a->USBNicChipType : io->CurChipType;
}
std::uint32_t Family(const QmIoRequest* io, const PgAdapter* a) {
  return a->ChipFamily ? a->ChipFamily : io->CurChipFamily;
}

// Positions a walk may look at: the fuse, never past the 2,048-byte images.
std::uint32_t FuseSpan(const QmIoRequest* io) {
  return std::min<std::uint32_t>(io->Fuse.EfuseTotalSize, kFuseIndexSpace);
}

// Any non-zero area selects the internal one, here and in the two helpers below.
std::uint32_t AreaFirst(const QmIoRequest* io, std::uint8_t area) {
  return area ? io->Fuse.InternalEfuseStart : io->Fuse.EfuseSkipByte;
}
std::uint32_t AreaLimit(const QmIoRequest* io, std::uint8_t area) {
  return area ? io->Fuse.InternalEfuseEnd : io->Fuse.EfuseAutoloadEnd;
}
// The search for the chain's end may start here instead of at the area's beginning, which spares
// reading the earlier records again.
std::uint16_t RunningEnd(const QmIoRequest* io, std::uint8_t area) {
  return area ? io->Fuse.InternalEfuseLastEndByte : io->Fuse.EfuseLastEndByte;
}

// The fuse bytes one walk has read: each byte is read once, through EFuseRead,
// and only positions below `end` are ever read.
class FuseWindow {
 public:
  FuseWindow(QmIoRequest* io, PgAdapter* adapter, std::uint32_t end)
      : io_(io), adapter_(adapter), end_(std::min<std::uint32_t>(end, kFuseIndexSpace)) {
    // A byte not yet read looks blank (0xFF), so whatever a decode depends on must be loaded
    // first.
    bytes_.fill(0xFF);
  }
  std::uint32_t End() const { return end_; }
  // 0, or the read's code; positions outside the window are not read.
  PG_Status Load(std::uint32_t pos) {
    // A position behind the end succeeds without a read, so a caller may ask for the bytes of a
    // record that runs out of the area.
    if (pos >= end_ || known_[pos]) return E_PG_SUCCESS;
    std::uint8_t b = 0;
    // A failed read leaves the position unknown, so a later Load reads it again.
    if (PG_Status rc = EFuseRead(io_, adapter_, static_cast<std::uint16_t>(pos), &b)) return rc;
    bytes_[pos] = b;
    known_[pos] = true;
    return E_PG_SUCCESS;
  }
  PG_Status LoadRange(std::uint32_t pos, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i)
      if (PG_Status rc = Load(pos + i)) return rc;
    return E_PG_SUCCESS;
  }
  std::uint8_t At(std::uint32_t pos) const { return pos < end_ ? bytes_[pos] : 0xFF; }
  std::span<const std::uint8_t> Span() const { return {bytes_.data(), end_}; }

 private:
  QmIoRequest* io_;
  PgAdapter* adapter_;
  std::uint32_t end_;
  std::array<std::uint8_t, kFuseIndexSpace> bytes_;
  std::bitset<kFuseIndexSpace> known_;
};

// Reads the header at `pos` (and the count byte of a GPHY Access 2 record) and
// decodes the record within the window. 0 or the read's code.
PG_Status ReadHeader(FuseWindow& win, std::uint8_t otpVer, std::uint32_t pos, OtpRecord& rec) {
  if (PG_Status rc = win.Load(pos)) return rc;
  // The length of this type depends on the byte behind the header, so that byte must be in the
  // window before the record is decoded.
  if (OtpDataTypeForVersion(otpVer, win.At(pos)) == kOtpGphyAccess2)
    if (PG_Status rc = win.Load(pos + 1)) return rc;
  ReadOtpRecordAt(otpVer, win.Span(), pos, win.End(), rec);
  return E_PG_SUCCESS;
}

// Reads the bytes that name a complete record's register and decodes it again.
PG_Status ReadKey(FuseWindow& win, std::uint8_t otpVer, OtpRecord& rec) {
  // Counts the register bytes that follow the header. A UPHY 2.0 record keeps its register in the
  // header's low five bits, so it stays at 0 and needs no further read.
  std::uint32_t keyBytes = 0;
  switch (rec.type) {
    case kOtpPlaAccess:
    case kOtpUsbAccess:
    case kOtpGphyAccess:
    case kOtpGphyAccess1: keyBytes = 2; break;
    case kOtpUphy3Access:
    case kOtpGphyAccess2: keyBytes = 1; break;
    default: break;
  }
  if (PG_Status rc = win.LoadRange(rec.pos + 1, keyBytes)) return rc;
  // The second decode overwrites rec, so its position is kept aside first.
  const std::size_t pos = rec.pos;
  ReadOtpRecordAt(otpVer, win.Span(), pos, win.End(), rec);
  return E_PG_SUCCESS;
}

// PLA, USB and GPHY Access 1 records must agree in register and length: a 4-byte record does not
// answer a search for 2 bytes at the same register. For the other types only one of the two
// counts, and the remaining argument is ignored.
bool KeyMatches(const OtpRecord& rec, int reg, std::uint16_t length) {
  const std::uint32_t r = static_cast<std::uint32_t>(reg);
  switch (rec.type) {
    case kOtpPlaAccess:
    case kOtpUsbAccess:
    case kOtpGphyAccess1: return rec.lengthTag == length && rec.address == r;
    case kOtpGphyAccess:
    case kOtpUphy2Access:
    case kOtpUphy3Access: return rec.address == r;
    case kOtpMacIdAccess:
    case kOtpGphyAccess2: return rec.lengthTag == length;
    default: return false;  // SW-defined records and single bytes never match
  }
}

// Messages of one writer.
struct WriterText {
  // The texts by cause: `full` when the chain's end lies beyond the area's limit, `full2` when the
  // record is longer than the room left, `failed` when it is not dword-aligned, `dataError` when
  // the write broke off.
  const char* name;
  const char* full;
  const char* full2;
  const char* failed;
  const char* dataError;
};

// kRaw: bytes in the chip's write mode; kChain: bytes one by one (dwords on
// dword-only chips).
enum class RecordKind { kPla, kUsb, kGphy, kUphy20, kUphy30, kSwDef, kRaw, kChain };

// The pointers are borrowed and must stay valid until the writer returns, because a retry builds
// the record from them again.
struct WriterJob {
  RecordKind kind;
  WriterText text;
  std::uint8_t area;
  std::uint16_t reg;
  std::uint16_t n;            // data bytes (PLA, USB, raw)
  const std::uint8_t* data;   // n bytes; UPHY 2.0: 1 byte; GPHY, UPHY 3.0, SW-defined: value low, high
  bool allRed;                // every message red (external patches)
  // The NODEID that the record carries: checked against the station ledger
  // and spent once the record's note is on disk, just before its first byte
  // (HandOutNodeId).
  const std::uint8_t* nodeId = nullptr;
};

void Fail(QmIoRequest* io, const char* text) { SayColored(io, kMsgNormal, kColorError, "%s", text); }
void DataError(QmIoRequest* io, const WriterJob& job) {
  if (job.allRed) Fail(io, job.text.dataError);
  else Say(io, kMsgNormal, "%s", job.text.dataError);
}

// On dword-only chips 5 becomes 8 and 8 stays 8; on other chips the length is left as it is.
void PadToDword(const QmIoRequest* io, std::uint32_t* len) {
  if (io->Fuse.EfuseDwordOnly) *len = (*len + 3) & ~3u;
}

// Builds the record (with its padding) that goes to position m. The staging
// buffer is zero-filled first, so padding is 0x00.
std::uint32_t BuildRecord(const QmIoRequest* io, const PgAdapter* a, const WriterJob& job, std::uint32_t m,
                          std::uint8_t* out) {
  std::memset(out, 0, kEfuseStagingSize);
  const std::uint16_t r = job.reg;
  std::uint32_t len = 0;
  switch (job.kind) {
    case RecordKind::kPla:
    case RecordKind::kUsb: {
      // At the even position 0x40 the zero byte takes 0x40 and the header lands on 0x41. At an odd
      // position nothing is put in front.
      std::uint32_t at = 0;
      // Chip 0x2001 takes USB records only at odd positions.
      if (job.kind == RecordKind::kUsb && ChipCode(io, a) == kChip7350A && m % 2 == 0) out[at++] = 0x00;
      // The low five bits hold the count less one, which is why the writers accept 1 to 32 bytes:
      // 4 PLA bytes give 0x23, 32 USB bytes give 0x5F.
      out[at++] = static_cast<std::uint8_t>((job.kind == RecordKind::kPla ? 0x20 : 0x40) | (job.n - 1));
      out[at++] = static_cast<std::uint8_t>(r >> 8);
      out[at++] = static_cast<std::uint8_t>(r & 0xFF);
      std::memcpy(out + at, job.data, job.n);
      len = at + job.n;
      PadToDword(io, &len);
      break;
    }
    // The value arrives low byte first and is stored high byte first. Value 0x1234 for register
    // 0x0A42 becomes 80 0A 42 12 34, followed by three zero bytes on dword-only chips.
    case RecordKind::kGphy:
      out[0] = 0x80;
      out[1] = static_cast<std::uint8_t>(r >> 8);
      out[2] = static_cast<std::uint8_t>(r & 0xFF);
      out[3] = job.data[1];
      out[4] = job.data[0];
      len = 5;
      PadToDword(io, &len);
      break;
    case RecordKind::kUphy20: {
      std::uint32_t at = 0;
      const bool fe = (Family(io, a) & kFamilyFe) != 0;
      // Position 14 of a 16-byte block gets two zero bytes and position 15 gets one, so for m =
      // 0x1E the header moves to 0x20. A dword-aligned start is never 14 or 15, so dword-only
      // chips do not need this.
      if (fe && !io->Fuse.EfuseDwordOnly && (m & 0x0F) >= 14) at = 16 - (m & 0x0F);  // not in a block's last 2 bytes
      out[at++] = static_cast<std::uint8_t>(0xA0 + (r & 0x1F));
      out[at++] = job.data[0];
      // Two zero bytes fill the record to a dword. The other branch makes it three bytes, an odd
      // length, on chip 0x2001.
      if (io->Fuse.EfuseDwordOnly) at += 2;
      else if (fe && ChipCode(io, a) == kChip7350A) at += 1;
      len = at;
      break;
    }
    // Header, register and two value bytes already make a dword, so no padding is needed.
    case RecordKind::kUphy30:
      out[0] = 0x60;
      out[1] = static_cast<std::uint8_t>(r & 0xFF);
      out[2] = job.data[1];
      out[3] = job.data[0];
      len = 4;
      break;
    // Unlike the PHY records, this one stores the value low byte first, behind a zero byte.
    case RecordKind::kSwDef:
      out[0] = static_cast<std::uint8_t>(0xC0 + (r & 0x1F));
      out[1] = 0x00;
      out[2] = job.data[0];
      out[3] = job.data[1];
      len = 4;
      break;
    // The caller's bytes are already finished records, so neither header nor padding is added. On
    // dword-only chips an uneven length is therefore refused by the alignment check, not rounded
    // up.
    case RecordKind::kRaw:
    case RecordKind::kChain:
      std::memcpy(out, job.data, job.n);
      len = job.n;
      break;
  }
  return len;
}

// Zeroes a record that failed: on dword-only chips the dwords written and the
// failing one (their block-1 copies on dual-block chips), else every byte.
PG_Status ZeroFailedRecord(QmIoRequest* io, PgAdapter* a, std::uint32_t m, std::uint32_t len, std::uint32_t written) {
  FuseZeroRun run(io, a);
  if (io->Fuse.EfuseDwordOnly) {
    // Rounds down to the dword that failed and includes it: 5 of 12 bytes written gives 4 + 4 = 8
    // bytes to zero. The minimum keeps a failure in the last dword, or after it, inside the
    // record.
    const std::uint32_t count = std::min(len, (written & ~3u) + 4);
    if (PG_Status rc = run.Begin(m, count)) return rc;
    for (std::uint32_t k = 0; k < count; k += 4)
      if (PG_Status rc = run.Dword(static_cast<std::uint16_t>(m + k))) return rc;
    return E_PG_SUCCESS;
  }
  // With byte access the whole planned length is zeroed, including bytes the write never reached;
  // `written` plays no part here.
  if (PG_Status rc = run.Begin(m, len)) return rc;
  for (std::uint32_t k = 0; k < len; ++k)
    if (PG_Status rc = run.Byte(static_cast<std::uint16_t>(m + k))) return rc;
  return E_PG_SUCCESS;
}

// After a failed write that left the adapter reachable: count it, zero what was
// written, and decide whether another attempt may follow (0) or not.
PG_Status AfterFailedWrite(QmIoRequest* io, PgAdapter* a, std::uint32_t m, std::uint32_t len, std::uint32_t written) {
  // The count belongs to the request, so failures of different records add up towards one limit.
  ++io->EfuseRetryCount;
  PrintMsg(io, kMsgNormal, "Do Efuse erase...\n");
  // Zeroing comes before the limit test, so a record given up for too many retries is not left
  // half written in the chain.
  if (ZeroFailedRecord(io, a, m, len, written) != E_PG_SUCCESS) {
    Fail(io, "Erase Efuse Failed !!!\n");
    return E_PG_EFUSE_ERASE_FAIL;
  }
  // The comparison is strict: failure number kEfuseRetryLimit still earns another attempt, and the
  // next one ends the job.
  if (io->EfuseRetryCount > kEfuseRetryLimit) {
    Fail(io, "Write Efuse Failed !!! retry times exceed\n");
    io->EfuseIoErrFlags |= kEfuseErrRetryExceeded;
    return E_PG_EFUSE_RETRY_EXCEED;
  }
  SetConsoleColor(kColorError);
  PrintMsg(io, kMsgNormal, "Write Efuse Failed !!! retry %d-times start...\n", static_cast<int>(io->EfuseRetryCount));
  SetConsoleColor(kColorNormal);
  io->EfuseIoErrFlags |= kEfuseErrRecovery;
  return E_PG_SUCCESS;
}

// The append position of an area's chain, searched from `start`. 0 or 66.
PG_Status SeekEnd(QmIoRequest* io, PgAdapter* a, std::uint8_t area, std::uint16_t start, std::uint32_t* m) {
  // The search stops at the end marker before it compares any type, so asking for that type can
  // never match. The answer is the chain's end, or EfuseTotalSize when no end was found.
  const std::uint16_t pos = EfuseSeekGphyUphyAndEndOfOtp(io, a, kOtpEndOfAutoload, 0, nullptr, 1, area, start);
  if (pos == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
  *m = pos;
  return E_PG_SUCCESS;
}

// Invalidates an older area-0 record of the same UPHY register before a new
// one is appended at m.
PG_Status ClearOlderUphy(QmIoRequest* io, PgAdapter* a, std::uint8_t type, std::uint32_t maskBit, std::uint16_t reg,
                         std::uint32_t m) {
  // The older record may stand anywhere in the chain, so this search starts at the area's
  // beginning and not at the running end. The length of 2 is not compared for UPHY types.
  const std::uint16_t at =
      EfuseSeekGphyUphyAndEndOfOtp(io, a, type, reg, nullptr, 2, kEfuseArea0, io->Fuse.EfuseSkipByte);
  if (at == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
  // Without a match the search answers the chain's end, which is m itself. With the end at 0x120,
  // a result of 0x80 is an older record to clear, while 0x120 means there is none.
  if (at >= m) return E_PG_SUCCESS;
  // The clear takes its register from the request and does nothing while the type mask there is 0,
  // so both are set before the call.
  io->ClrParaTypeMask = maskBit;
  io->ClrParaRegister = reg;
  return EfuseClearPara(io, a, maskBit);
}

// One writer: walk to the end, build, check the room, write, and on a failure
// zero the record and append it again at the new end of the chain.
PG_Status AppendRecord(QmIoRequest* io, PgAdapter* a, const WriterJob& job) {
  const std::uint8_t area = job.area;
  // Kept for the whole job: after a failure the search starts from here again and finds the end
  // behind the zeroed bytes.
  const std::uint16_t s = RunningEnd(io, area);
  const std::uint32_t limit = AreaLimit(io, area);
  std::uint32_t m = 0;
  if (PG_Status rc = SeekEnd(io, a, area, s, &m)) return rc;
  // An end exactly at the limit passes this test and fails the room check below instead, with the
  // second text.
  if (m > limit) {
    Fail(io, job.text.full);
    return E_PG_EFUSE_FULL;
  }
  // Whatever job appends, it goes on from no chain end "/w" refuses.
  if (PG_Status rc = CheckChainEndsBeforeAppend(io, a)) return rc;
  std::uint8_t staging[kEfuseStagingSize];
  FuseAppend append(io, a);
  // An older record of the register is zeroed only where the new one's note
  // can be written.
  const bool clearsOlder = (job.kind == RecordKind::kUphy20 || job.kind == RecordKind::kUphy30) && area == kEfuseArea0;
  if (clearsOlder)
    if (PG_Status rc = append.Check()) return rc;
  // The record is built anew on every pass because its layout depends on m: a USB record on chip
  // 0x2001 or a UPHY 2.0 record may need leading zero bytes at one position and none at the next.
  for (;;) {
    if (job.kind == RecordKind::kUphy20 && area == kEfuseArea0)
      if (PG_Status rc = ClearOlderUphy(io, a, kOtpUphy2Access, 0x08, job.reg, m)) return rc;
    const std::uint32_t len = BuildRecord(io, a, job, m, staging);
    // Nothing of the new record has been written yet, so a misaligned one leaves no trace in the
    // chain.
    if (CheckEfuseAlign(io, a, m, len) != E_PG_SUCCESS) {
      Fail(io, job.text.failed);
      return E_PG_EFUSE_NOT_DW_ALIGN;
    }
    // m is at most limit here, so the unsigned difference cannot wrap. The record may end exactly
    // at the limit: with limit 0x200 and m = 0x1FB, 5 bytes fit and 6 do not.
    if (limit - m < len) {
      Fail(io, job.text.full2);
      return E_PG_EFUSE_FULL;
    }
    if (job.kind == RecordKind::kUphy30 && area == kEfuseArea0)
      if (PG_Status rc = ClearOlderUphy(io, a, kOtpUphy3Access, 0x10, job.reg, m)) return rc;
    std::uint32_t written = 0;
    const bool bytesOnly = job.kind == RecordKind::kUphy20 || job.kind == RecordKind::kChain;
    if (PG_Status rc = append.Begin(m, staging, len, job.nodeId)) return rc;
    const PG_Status wrc = append.WriteAll(bytesOnly ? FuseWriteMode::kBytes : FuseWriteMode::kChipMode, &written);
    // A success code alone is not enough; every byte of the record must be counted as written.
    if (wrc == E_PG_SUCCESS && written == len) return E_PG_SUCCESS;
    DataError(io, job);
    // A vanished adapter is not written to again, nor a controller whose
    // command never ended.
    if (io->EfuseAccessLost || ControllerHung(io, a, kCtlFuse)) return E_PG_EFUSE_WRITE;
    // A return of 0 means that the failed bytes are zeroed and another attempt is allowed; any
    // other code ends the job.
    if (PG_Status rc = AfterFailedWrite(io, a, m, len, written)) return rc;
    if (PG_Status rc = SeekEnd(io, a, area, s, &m)) return rc;
    if (m > limit) {
      Fail(io, job.text.full);
      return E_PG_EFUSE_FULL;
    }
  }
}

// Chip 0x2001, even data length: the first data byte goes alone into a
// one-byte USB record at an odd position, so that the rest has an odd length.
PG_Status WriteUsbFirstByteAlone(QmIoRequest* io, PgAdapter* a, const WriterJob& job) {
  const std::uint8_t area = job.area;
  const std::uint16_t s = RunningEnd(io, area);
  const std::uint32_t limit = AreaLimit(io, area);
  if (PG_Status rc = CheckChainEndsBeforeAppend(io, a)) return rc;
  for (;;) {
    // Searched afresh on every pass, since a failed attempt leaves zeroed bytes that the next one
    // has to go behind.
    std::uint32_t m = 0;
    if (PG_Status rc = SeekEnd(io, a, area, s, &m)) return rc;
    if (m > limit) {
      Fail(io, "Wr USB add Efuse is full!!!\n");
      return E_PG_EFUSE_FULL;
    }
    const std::uint32_t pad = m % 2 == 0 ? 1 : 0;
    // Room for both records is checked before the first is written, so the value is not split for
    // lack of space. With n = 4 and m = 0x40 that is 1 padding byte, 4 bytes for the first record
    // and 3 + 3 for the second: 11 bytes. The first record takes 0x41 to 0x44, and the second
    // starts at 0x45, odd again, without padding.
    const std::uint32_t need = pad + 4 + (job.n - 1u) + 3;
    if (limit - m < need) {
      Fail(io, "Wr USB add 2 Efuse is full!!!\n");
      return E_PG_EFUSE_FULL;
    }
    // The padding byte and the record are one append, under one note.
    const std::uint8_t append[5] = {0x00, 0x40, static_cast<std::uint8_t>(job.reg >> 8),
                                    static_cast<std::uint8_t>(job.reg & 0xFF), job.data[0]};
    // With pad 1 all five bytes are announced; with pad 0 the pointer skips the leading zero and
    // four remain.
    FuseAppend door(io, a);
    if (PG_Status rc = door.Begin(m, append + 1 - pad, 4 + pad, nullptr)) return rc;
    std::uint32_t written = 0;
    if (pad) {
      // Only the record itself is retried; a failure of the padding byte ends the writer at once.
      if (door.Write(m, 1, FuseWriteMode::kEachByte, &written) != E_PG_SUCCESS) {
        Say(io, kMsgNormal, "%s", job.text.dataError);
        return E_PG_EFUSE_WRITE;
      }
      // From here m names the record's header, so a failure below zeroes the four record bytes and
      // leaves the padding alone, which is 0x00 already.
      ++m;
    }
    if (door.Write(m, 4, FuseWriteMode::kBytes, &written) == E_PG_SUCCESS && written == 4) return E_PG_SUCCESS;
    Say(io, kMsgNormal, "%s", job.text.dataError);
    if (io->EfuseAccessLost || ControllerHung(io, a, kCtlFuse)) return E_PG_EFUSE_WRITE;
    if (PG_Status rc = AfterFailedWrite(io, a, m, 4, written)) return rc;
  }
}

constexpr WriterText kPlaText = {"EfuseWritePLA", "Wr PLA Efuse is full!!!\n", "Wr PLA 2 Efuse is full!!!\n",
                                 "Wr PLA failed!!!\n", "EfuseWritePLA write data error!!!\n"};
constexpr WriterText kUsbText = {"EfuseWriteUSB", "Wr USB even Efuse is full!!!\n",
                                 "Wr USB even 2 Efuse is full!!!\n", "Wr USB failed!!!\n",
                                 "EfuseWriteUSB write data error!!!\n"};
constexpr WriterText kGphyText = {"EfuseWriteGPHY", "Wr Gphy Efuse is full!!!\n", "Wr Gphy 2 Efuse is full!!!\n",
                                  "Wr Gphy failed!!!\n", "EfuseWriteGPHY write data error!!!\n"};
constexpr WriterText kUphy20Text = {"EfuseWriteUPHY20", "Wr Uphy20 Efuse is full!!!\n",
                                    "Wr Uphy20 2 Efuse is full!!!\n", "Wr Uphy20 failed!!!\n",
                                    "EfuseWriteUPHY20 write data error!!!\n"};
constexpr WriterText kUphy30Text = {"EfuseWriteUPHY30", "Wr Uphy30 Efuse is full!!!\n",
                                    "Wr Uphy30 2 Efuse is full!!!\n", "Wr Uphy30 failed!!!\n",
                                    "EfuseWriteUPHY30 write data error!!!\n"};
constexpr WriterText kSwDefText = {"EfuseWriteSWDef", "Wr SWdef Efuse is full!!!\n", "Wr SWdef 2 Efuse is full!!!\n",
                                   "Wr SWdef failed!!!\n", "EfuseWriteSWDef write data error!!!\n"};

bool AreaValid(std::uint8_t area) { return area == kEfuseArea0 || area == kEfuseArea1; }

PG_Status RunWriter(QmIoRequest* io, PgAdapter* a, const WriterJob& job) {
  Enter(io, a, job.text.name);
  const PG_Status rc = AppendRecord(io, a, job);
  Leave(io, a, job.text.name);
  return rc;
}

// ---- clearing ------------------------------------------------------------------

struct ClearRule {
  // A type mask and a range are alternatives: with byRange set, the mask is not looked at.
  std::uint32_t mask;  // by type: the clear-para type mask
  bool byRange;        // by range: USB records within [first, last]
  std::uint32_t first;
  std::uint32_t last;
};

// Whether the complete record `rec` (register bytes read) is selected.
bool Selected(const QmIoRequest* io, const OtpRecord& rec, const ClearRule& rule) {
  const bool all = io->ClrParaAllRegisters != 0;
  const std::uint32_t reg = io->ClrParaRegister;
  if (rule.byRange) {
    // With "all registers" set, a range selects nothing.
    if (rec.type != kOtpUsbAccess || all) return false;
    // The record must lie in the range with its last byte too: 4 bytes at 0xD010 end at 0xD013, so
    // a range up to 0xD012 leaves the record alone.
    return rec.address >= rule.first && rec.address + rec.lengthTag - 1 <= rule.last;
  }
  if ((rule.mask & ClearParaMaskBit(rec.type)) == 0) return false;
  switch (rec.type) {
    case kOtpPlaAccess:
    case kOtpUsbAccess:
    case kOtpGphyAccess: return all || rec.address == reg;
    case kOtpUphy2Access:
    // These types carry the register in the header's low five bits, so the header itself is
    // compared.
    case kOtpSwDefinedAccess: return all || (rec.header & 0x1Fu) == (reg & 0xFFu);
    case kOtpUphy3Access: return all || rec.address == (reg & 0xFFu);
    // Once the mask admits this type, the record is selected whatever register the request names.
    case kOtpMacIdAccess: return true;
    default: return false;
  }
}

// The walk of area 0 shared by the two clear routines.
PG_Status ClearWalk(QmIoRequest* io, PgAdapter* a, const ClearRule& rule, std::uint32_t* failedAt) {
  const std::uint8_t otpVer = io->Fuse.HwSuppOtpVer;
  const std::uint32_t end = std::min<std::uint32_t>(io->Fuse.EfuseAutoloadEnd, FuseSpan(io));
  const std::uint32_t family = Family(io, a);
  // The window ends with the area, so no read of the walk goes beyond it.
  FuseWindow win(io, a, end);
  std::uint32_t c = io->Fuse.EfuseSkipByte;
  while (c < end) {
    OtpRecord rec;
    if (PG_Status rc = ReadHeader(win, otpVer, c, rec)) return rc;
    if (rec.type == kOtpEndOfAutoload) return E_PG_SUCCESS;
    // As in the patch clear, a UPHY record on a family outside these masks ends the walk with an
    // argument error; records zeroed before it stay zeroed.
    if (rec.type == kOtpUphy2Access && !(family & (kFamilyFe | kFamilyGbe | kFamily2500))) return E_PG_INPUT_ARGS_ERROR;
    if (rec.type == kOtpUphy3Access && !(family & (kFamilyGbe | kFamily2500))) return E_PG_INPUT_ARGS_ERROR;
    if (rec.length == 0 || !rec.complete) return E_PG_SUCCESS;  // runs past the area: the chain ends here
    // The register bytes are read only for types the rule can select; for the rest the header is
    // enough to step over the record.
    const bool candidate = rule.byRange ? rec.type == kOtpUsbAccess : (rule.mask & ClearParaMaskBit(rec.type)) != 0;
    if (candidate)
      if (PG_Status rc = ReadKey(win, otpVer, rec)) return rc;
    if (!candidate || !Selected(io, rec, rule)) {
      c += rec.length;
      continue;
    }
    // On dword-only chips the padding is zeroed with its record. A 5-byte GPHY record at 0x40
    // gives a count of 8, the bytes 0x45 to 0x47 are checked as padding, and the walk goes on at
    // 0x48.
    std::uint32_t count = rec.length;
    PadToDword(io, &count);
    if (c + count > end) return E_PG_SUCCESS;  // its padding would leave the area
    // Both checks come before the zeroing, so a refused record stays whole. They do not set
    // failedAt, which then remains at the caller's 0 in the error message.
    if (PG_Status rc = CheckEfuseAlign(io, a, c, count)) return rc;
    if (PG_Status rc = CheckEfusePaddingData(io, a, c + rec.length, count - rec.length)) return rc;
    if (!io->ClrParaAllRegisters)
      Say(io, kMsgNormal, "Clear Reg 0x%lX\n", rule.byRange ? rec.address : io->ClrParaRegister);
    if (PG_Status rc = EfuseInvalidateRun(io, a, c, count, failedAt)) return rc;
    c += count;
  }
  return E_PG_SUCCESS;
}

// 0x00 over one byte of `run` (the door let the run through), up to three
// tries: 0, the read's code, 72.
PG_Status InvalidCmdInRun(QmIoRequest* io, PgAdapter* adapter, FuseZeroRun& run, std::uint16_t position) {
  Enter(io, adapter, "EfuseWriteInvalidCmd");
  // This code stands if none of the three tries reads back 0x00.
  PG_Status rc = E_PG_EFUSE_RETRY_EXCEED;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The write's own verdict does not matter: what the fuse reads back does.
    (void)run.Byte(position);
    std::uint8_t b = 0xFF;
    // A failed read ends the tries at once and its own code is returned, since the byte's state is
    // then unknown.
    if (PG_Status read = EFuseRead(io, adapter, position, &b)) {
      rc = read;
      break;
    }
    if (b == 0x00) {
      rc = E_PG_SUCCESS;
      break;
    }
  }
  Leave(io, adapter, "EfuseWriteInvalidCmd");
  return rc;
}

}  // namespace

// Walks the chain by its headers and answers one position: the last matching record, else the
// chain's end, else EfuseTotalSize when the walk met no end, or kEfuseSeekReadFailed. A match and
// an end look alike, so a caller that searches for a record has to compare the result with the end
// it knows.
std::uint16_t EfuseSeekGphyUphyAndEndOfOtp(QmIoRequest* io, PgAdapter* adapter, int type, int reg,
                                           const std::uint8_t* data, std::uint16_t length, std::uint8_t area,
                                           std::uint16_t start) {
  Enter(io, adapter, "EfuseSeekGphyUphyAndEndOfOtp");
  const std::uint8_t otpVer = io->Fuse.HwSuppOtpVer;
  const std::uint32_t first = AreaFirst(io, area);
  const std::uint32_t limit = AreaLimit(io, area);
  // A start is used only strictly inside the area; one on or outside its bounds falls back to the
  // area's beginning. It must be the first byte of a record, because the walk decodes a header
  // there.
  std::uint32_t o = start > first && start < limit ? start : first;
  std::uint32_t r = io->Fuse.EfuseTotalSize;
  bool matched = false;
  // Headers are read up to the limit itself, record bytes no further.
  FuseWindow win(io, adapter, std::min(limit + 1, FuseSpan(io)));
  std::uint8_t value[kEfuseStagingSize];
  while (o < win.End()) {
    OtpRecord rec;
    if (ReadHeader(win, otpVer, o, rec) != E_PG_SUCCESS) {
      r = kEfuseSeekReadFailed;
      break;
    }
    if (rec.type == kOtpEndOfAutoload) {
      // Reached with a match, the walk keeps the position stored for it, not the end.
      if (!matched) r = o;
      break;
    }
    if (rec.length == 0) break;  // a count byte outside the area: no length, no chain beyond
    // A record cut off by the area's end is never a match, because its bytes cannot all be read.
    if (rec.complete && rec.type == type) {
      if (ReadKey(win, otpVer, rec) != E_PG_SUCCESS) {
        r = kEfuseSeekReadFailed;
        break;
      }
      if (KeyMatches(rec, reg, length)) {
        if (data) {
          if (win.LoadRange(static_cast<std::uint32_t>(rec.dataOffset), rec.dataLength) != E_PG_SUCCESS) {
            r = kEfuseSeekReadFailed;
            break;
          }
          const std::size_t have = OtpRecordMatchValue(win.Span(), rec, value);
          const std::size_t n = std::min<std::size_t>(have, length);
          // The latest record of the register decides. If an older one holds 0x12 and a newer one
          // 0x34, a search for 0x12 turns matched off again, and the chain's end is returned in
          // place of the older record.
          matched = std::memcmp(value, data, n) == 0;
        } else {
          // Without data the register alone decides, and each later match replaces the earlier
          // one.
          matched = true;
        }
        if (matched) r = o;
      }
    }
    o += rec.length;
    if (o > limit) break;
  }
  Leave(io, adapter, "EfuseSeekGphyUphyAndEndOfOtp");
  return static_cast<std::uint16_t>(r);
}

// Works out which NODEID the chain would load before and after the bytes are put in, and passes
// both on for judgement. The new state is made in a local copy, so neither the fuse nor the
// expected image changes here.
PG_Status PassFuseBytesNodeId(QmIoRequest* io, PgAdapter* adapter, std::uint32_t at, const std::uint8_t* bytes,
                              std::uint32_t len) {
  const std::span<const std::uint8_t> fuse(ExpectedFuseImage(io), kEfuseImageSize);
  // Bytes that do not fit the image are not compared and count as passed. Subtracting first keeps
  // a large length from wrapping the sum.
  if (at >= fuse.size() || len > fuse.size() - at) return E_PG_SUCCESS;
  const std::uint32_t end = io->Fuse.EfuseAutoloadEnd;
  std::uint8_t before[6];
  FuseImageNodeId(io, fuse, end, before);
  std::array<std::uint8_t, kEfuseImageSize> image;
  std::copy(fuse.begin(), fuse.end(), image.begin());
  std::copy(bytes, bytes + len, image.begin() + at);
  std::uint8_t after[6];
  FuseImageNodeId(io, image, end, after);
  return PassNodeIdChange(io, adapter, before, after);
}

PG_Status EfuseWritePLA(QmIoRequest* io, PgAdapter* adapter, std::uint16_t reg, std::uint16_t length,
                        const std::uint8_t* data, std::uint8_t area) {
  // The count field of the header has five bits, so 32 bytes is the most one record can carry. An
  // OTP version of 0 is refused as well, and the USB writer has the same limits.
  if (!io->Fuse.HwSuppOtpVer || length < 1 || length > 32 || !data || !AreaValid(area)) return E_PG_WINDOWS_FAILED;
  return RunWriter(io, adapter, {RecordKind::kPla, kPlaText, area, reg, length, data, false});
}

// As EfuseWritePLA, but for area 0 only and with the NODEID attached, so that it is handed out
// only when the record is about to be written.
PG_Status EfuseWriteNodeIdPLA(QmIoRequest* io, PgAdapter* adapter, std::uint16_t reg, std::uint16_t length,
                              const std::uint8_t* data, const std::uint8_t id[6]) {
  if (!io->Fuse.HwSuppOtpVer || length < 1 || length > 32 || !data || !id) return E_PG_WINDOWS_FAILED;
  return RunWriter(io, adapter, {RecordKind::kPla, kPlaText, kEfuseArea0, reg, length, data, false, id});
}

PG_Status EfuseWriteUSB(QmIoRequest* io, PgAdapter* adapter, std::uint16_t reg, std::uint16_t length,
                        const std::uint8_t* data, std::uint8_t area) {
  if (!io->Fuse.HwSuppOtpVer || length < 1 || length > 32 || !data || !AreaValid(area)) return E_PG_WINDOWS_FAILED;
  WriterJob job{RecordKind::kUsb, kUsbText, area, reg, length, data, false};
  Enter(io, adapter, job.text.name);
  PG_Status rc = E_PG_SUCCESS;
  // An even data length makes an even-odd problem on this chip: header and register take 3 bytes,
  // so only an odd data length gives a record of even size that leaves the next position odd
  // again.
  if (ChipCode(io, adapter) == kChip7350A && length % 2 == 0) {
    rc = WriteUsbFirstByteAlone(io, adapter, job);
    // The rest follows one register higher: 4 bytes for 0xD000 become 1 byte at 0xD000 and 3 bytes
    // at 0xD001. If the first record failed, the changed job is not used.
    ++job.reg;
    ++job.data;
    --job.n;
  }
  if (rc == E_PG_SUCCESS) rc = AppendRecord(io, adapter, job);
  Leave(io, adapter, job.text.name);
  return rc;
}

PG_Status EfuseWriteGPHY(QmIoRequest* io, PgAdapter* adapter, std::uint16_t reg, const std::uint8_t value[2]) {
  if (!io->Fuse.HwSuppOtpVer || !value) return E_PG_WINDOWS_FAILED;
  return RunWriter(io, adapter, {RecordKind::kGphy, kGphyText, kEfuseArea0, reg, 2, value, false});
}

PG_Status EfuseWriteUPHY20(QmIoRequest* io, PgAdapter* adapter, std::uint8_t reg, std::uint8_t data,
                           std::uint8_t area) {
  if (!io->Fuse.HwSuppOtpVer || !AreaValid(area)) return E_PG_WINDOWS_FAILED;
  // &data points to this function's own parameter, which lives until RunWriter returns, so retries
  // may read it again.
  return RunWriter(io, adapter, {RecordKind::kUphy20, kUphy20Text, area, reg, 1, &data, false});
}

PG_Status EfuseWriteUPHY30(QmIoRequest* io, PgAdapter* adapter, std::uint8_t reg, const std::uint8_t value[2],
                           std::uint8_t area) {
  if (!io->Fuse.HwSuppOtpVer || !value || !AreaValid(area)) return E_PG_WINDOWS_FAILED;
  return RunWriter(io, adapter, {RecordKind::kUphy30, kUphy30Text, area, reg, 2, value, false});
}

PG_Status EfuseWriteSWDef(QmIoRequest* io, PgAdapter* adapter, std::uint8_t channel, const std::uint8_t value[2]) {
  if (!io->Fuse.HwSuppOtpVer || !value) return E_PG_WINDOWS_FAILED;
  return RunWriter(io, adapter, {RecordKind::kSwDef, kSwDefText, kEfuseArea0, channel, 2, value, false});
}

// Takes whole records ready for the chain, at most a staging buffer full, and writes them to area
// 0 in the chip's write mode. Calls AppendRecord directly, so there are no trace lines, and all
// its messages are red.
PG_Status EfuseAppendChainBytes(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t* bytes,
                                std::uint16_t length, const EfuseAppendText& text) {
  if (!bytes || length == 0 || length > kEfuseStagingSize) return E_PG_WINDOWS_FAILED;
  const WriterText t{"EfuseAppendChainBytes", text.full, text.full2, text.failed, text.dataError};
  return AppendRecord(io, adapter, {RecordKind::kRaw, t, kEfuseArea0, 0, length, bytes, true});
}

// Differs from EfuseAppendChainBytes in three ways: it serves either area, writes in byte mode,
// and traces its entry and exit.
PG_Status EfuseAppendCannedChain(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t* bytes,
                                 std::uint16_t length, std::uint8_t area) {
  if (!bytes || length == 0 || length > kEfuseStagingSize || !AreaValid(area)) return E_PG_WINDOWS_FAILED;
  static constexpr WriterText kChainText = {"EfuseAppendCannedChain", "Wr patch chain Efuse is full!!!\n",
                                            "Wr patch chain 2 Efuse is full!!!\n", "Wr patch chain failed!!!\n",
                                            "EfuseAppendCannedChain write data error!!!\n"};
  return RunWriter(io, adapter, {RecordKind::kChain, kChainText, area, 0, length, bytes, false});
}

// Opens a run for this one byte. For several bytes use EfuseInvalidateRun, which has them judged
// together.
PG_Status EfuseWriteInvalidCmd(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position) {
  FuseZeroRun run(io, adapter);
  if (PG_Status refused = run.Begin(position, 1)) return refused;
  return InvalidCmdInRun(io, adapter, run, position);
}

PG_Status EfuseInvalidateRun(QmIoRequest* io, PgAdapter* adapter, std::uint32_t position, std::uint32_t count,
                             std::uint32_t* failedAt) {
  if (count == 0) return E_PG_SUCCESS;
  // One run: the NODEID the chain loads is judged before its first byte and
  // with all of it zero, never in between.
  const std::uint32_t copy = io->Fuse.EfuseDwordOnly && io->Fuse.EfuseDualBlock ? io->Fuse.EfuseBlock1StartPos : 0;
  std::uint32_t span = count;
  // The run is opened for whole dwords, since the loop below zeroes whole dwords: a count of 5
  // touches 8 bytes.
  PadToDword(io, &span);
  FuseZeroRun run(io, adapter);
  if (PG_Status rc = run.Begin(position, span)) {
    if (failedAt) *failedAt = position + copy;
    return rc;
  }
  if (io->Fuse.EfuseDwordOnly) {
    for (std::uint32_t k = 0; k < count; k += 4) {
      const std::uint32_t at = position + k;
      if (PG_Status rc = run.Dword(static_cast<std::uint16_t>(at))) {
        if (failedAt) *failedAt = at + copy;
        return rc;
      }
    }
    return E_PG_SUCCESS;
  }
  // Byte access checks each byte by reading it back, with up to three tries. The first byte that
  // fails stops the run and leaves the earlier ones zeroed.
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t at = position + k;
    if (PG_Status rc = InvalidCmdInRun(io, adapter, run, static_cast<std::uint16_t>(at))) {
      if (failedAt) *failedAt = at;
      return rc;
    }
  }
  return E_PG_SUCCESS;
}

// The request's type mask only decides whether anything is done; the types to clear come from the
// `mask` argument, and the registers from the request.
PG_Status EfuseClearPara(QmIoRequest* io, PgAdapter* adapter, std::uint32_t mask) {
  if (io->ClrParaTypeMask == 0) return E_PG_SUCCESS;
  Enter(io, adapter, "EfuseClearPara");
  Say(io, kMsgNormal, "Efuse clear para - 0x%1x\n", mask);
  std::uint32_t failedAt = 0;
  const PG_Status rc = ClearWalk(io, adapter, {mask, false, 0, 0}, &failedAt);
  if (rc != E_PG_SUCCESS)
    SayColored(io, kMsgNormal, kColorError, "Clear Efuse Parameters Fail, Flag = 0x%lX offset = 0x%lX\n", mask,
               failedAt);
  Leave(io, adapter, "EfuseClearPara");
  return rc;
}

// Runs whatever type mask the request holds. The USB mask serves the messages, as a range rule
// selects by record type and address.
PG_Status EfuseClearParaFromRegToReg(QmIoRequest* io, PgAdapter* adapter, std::uint32_t first,
                                     std::uint32_t last) {
  constexpr std::uint32_t kUsbMask = 0x02;
  Enter(io, adapter, "EfuseClearParaFromRegToReg");
  Say(io, kMsgNormal, "Efuse clear para - 0x%lX from reg 0x%lX to reg 0x%lX\n", kUsbMask, first, last);
  std::uint32_t failedAt = 0;
  const PG_Status rc = ClearWalk(io, adapter, {kUsbMask, true, first, last}, &failedAt);
  if (rc != E_PG_SUCCESS)
    SayColored(io, kMsgNormal, kColorError, "Clear Efuse Parameters Fail, Flag = 0x%lX offset = 0x%lX\n", kUsbMask,
               failedAt);
  Leave(io, adapter, "EfuseClearParaFromRegToReg");
  return rc;
}

PG_Status EfuseReplaceByteData(QmIoRequest* io, PgAdapter* adapter) {
  Enter(io, adapter, "EfuseReplaceByteData");
  PG_Status rc = E_PG_SUCCESS;
  if (io->Fuse.EfuseDwordOnly) {
    PrintMsg(io, kMsgTrace, "#%d Not Support byte replace\n", Nic(adapter));
    PrintMsgToLog(io, kMsgTrace, io->LogStream, "#%d  Not Support byte replace\n", Nic(adapter));
    rc = E_PG_EFUSE_FATAL;
  } else {
    const std::uint8_t otpVer = io->Fuse.HwSuppOtpVer;
    FuseWindow win(io, adapter, std::min<std::uint32_t>(io->Fuse.EfuseAutoloadEnd, FuseSpan(io)));
    std::uint32_t c = io->Fuse.EfuseSkipByte;
    while (c < win.End()) {
      OtpRecord rec;
      if ((rc = ReadHeader(win, otpVer, c, rec)) != E_PG_SUCCESS) break;
      if (rec.type == kOtpEndOfAutoload || rec.length == 0) break;
      c += rec.length;
    }
  }
  Leave(io, adapter, "EfuseReplaceByteData");
  return rc;
}

// Start and length must both be multiples of 4 on dword-only chips: 0x42 with 4 bytes fails, and
// so does 0x40 with 6. Other chips accept any pair.
PG_Status CheckEfuseAlign(QmIoRequest* io, PgAdapter* adapter, std::uint32_t start, std::uint32_t length) {
  if (!io->Fuse.EfuseDwordOnly || (start % 4 == 0 && length % 4 == 0)) return E_PG_SUCCESS;
  SetConsoleColor(kColorError);
  PrintMsg(io, kMsgNormal, "#%d Efuse OTP format error, lastEndByte = %x, len = %x\n", Nic(adapter), start, length);
  SetConsoleColor(kColorNormal);
  PrintMsgToLog(io, kMsgNormal, io->LogStream, "#%d Efuse OTP format error, lastEndByte = %x len = %x\n",
                Nic(adapter), start, length);
  return E_PG_EFUSE_NOT_DW_ALIGN;
}

// Makes sure that the bytes about to be zeroed with a record are really padding. A byte that
// decodes as the header of a usable record stops the clear, because zeroing it would destroy data
// that belongs to something else.
PG_Status CheckEfusePaddingData(QmIoRequest* io, PgAdapter* adapter, std::uint32_t position, std::uint32_t count) {
  if (!io->Fuse.EfuseDwordOnly) return E_PG_SUCCESS;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t at = position + i;
    // Padding that would lie outside the fuse or its image counts as bad padding and is not read.
    if (at >= FuseSpan(io)) return E_PG_EFUSE_CHK_PADDING;
    std::uint8_t b = 0;
    if (PG_Status rc = EFuseRead(io, adapter, static_cast<std::uint16_t>(at), &b)) return rc;
    const std::uint8_t type = GetOtpDataType(io, b);
    // Only bytes that decode as an unknown type or as an invalid command, such as 0x00, pass as
    // padding. A blank byte that decodes as the end marker does not.
    if (type != kOtpUnknownType && type != kOtpInvalidCommand) {
      Say(io, kMsgTrace, "#%d Check Efuse Padding Data Failed!!! type = %X, offset = %X, data = %2.2X\n", Nic(adapter),
          type, at, b);
      return E_PG_EFUSE_CHK_PADDING;
    }
  }
  return E_PG_SUCCESS;
}

}  // namespace otp
