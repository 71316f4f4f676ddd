/*
 * Builds OTP records as byte strings and places them in the record chain of the EEPROM, and keeps
 * the part's status byte and write counter. Each record writer fills a NewRecord and hands it to
 * AppendRecord, which asks the chain walker for a position and passes the bytes to
 * EepromWriteChainBytes. The walker reads the part itself on each call, so no position is kept
 * between calls. Edits of a single byte read the 16-bit word around it, change one half and write
 * it through EepromWriteUshort. EepromUsableEnd, called E below, bounds the chain and locates the
 * status and counter bytes behind it.
 */
#include "otpwriter/eeprom/eeprom_records.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_util.h"
#include "otpwriter/eeprom/eeprom_write.h"

namespace otp {
namespace {

constexpr std::uint16_t kIndirectWriteReg = 0xEA08;
// Sizes the walker's two buffers. A record longer than this is stepped over without being
// compared.
constexpr std::size_t kMaxRecord = 520;  // a GPHY Access 2 record announces up to 514 bytes

// A size above the image buffer counts as 0, which fails every range check made against it and
// keeps the walker from reading at all.
std::uint32_t PartSize(const QmIoRequest* io) {
  return io->EepromSize <= kEepromImageSize ? io->EepromSize : 0;
}

// `count` bytes of the part from `pos`; false when one cannot be read or lies
// outside the part.
bool ReadBytes(QmIoRequest* io, PgAdapter* a, std::uint32_t pos, std::uint32_t count, std::uint8_t* out) {
  if (pos + count > PartSize(io)) return false;
  for (std::uint32_t i = 0; i < count; ++i)
    if (EepromRead(io, a, static_cast<std::uint16_t>(pos + i), &out[i]) != E_PG_SUCCESS) return false;
  return true;
}

// The writers' table: record class, entry name, full messages, error message.
struct WriterText {
  // Also the class an in-place rewrite searches for, so it must agree with the header byte the
  // writer builds.
  std::uint8_t type;
  const char* name;
  // full1 is for a chain end beyond E, full2 for a chain end in range with too little room behind
  // it.
  const char* full1;
  const char* full2;
  const char* error;
};
constexpr WriterText kPla = {kOtpPlaAccess, "EepromWritePLA", "Wr PLA Eeprom is full!!!\n",
                             "Wr PLA 2 Eeprom is full!!!\n", "EepromWritePLA write data error!!!\n"};
constexpr WriterText kUsb = {kOtpUsbAccess, "EepromWriteUSB", "Wr USB Eeprom is full!!!\n",
                             "Wr USB 2 Eeprom is full!!!\n", "EepromWriteUSB write data error!!!\n"};
constexpr WriterText kGphy = {kOtpGphyAccess, "EepromWriteGPHY", "Wr Gphy Eeprom is full!!!\n",
                              "Wr Gphy 2 Eeprom is full!!!\n", "EepromWriteGPHY write data error!!!\n"};
constexpr WriterText kUphy20 = {kOtpUphy2Access, "EepromWriteUPHY20", "Wr Uphy20 Eeprom is full!!!\n",
                                "Wr Uphy20 2 Eeprom is full!!!\n", "EepromWriteUPHY20 write data error!!!\n"};
constexpr WriterText kUphy30 = {kOtpUphy3Access, "EepromWriteUPHY30", "Wr Uphy30 Eeprom is full!!!\n",
                                "Wr Uphy30 2 Eeprom is full!!!\n", "EepromWriteUPHY30 write data error!!!\n"};
constexpr WriterText kSwDef = {kOtpSwDefinedAccess, "EepromWriteSWDef", "Wr SWdef Eeprom is full!!!\n",
                               "Wr SWdef 2 Eeprom is full!!!\n", "EepromWriteSWDef write data error!!!\n"};

// One record to write: its bytes and the key an in-place rewrite looks for.
struct NewRecord {
  std::uint8_t bytes[3 + kPlaUsbWriteMax];
  std::uint16_t length = 0;
  std::uint16_t reg = 0;
  // Counts the value bytes only, without header and register: 2 for a GPHY record of five bytes.
  std::uint16_t keyLength = 0;
  // When false the record is appended even if EepromOverwrite is set.
  bool rewritable = true;
};

// Finds the chain end, moves back to an existing record of the same key if overwriting is on,
// checks the room and writes. No end marker is added: the chain stays closed because the byte
// behind the new record is expected to read 0xFF already.
PG_Status AppendRecord(QmIoRequest* io, PgAdapter* a, const WriterText& t, const NewRecord& r) {
  EepromTrace trace(io, a, t.name);
  if (!io->Caps.EepromPresent) return E_PG_WINDOWS_FAILED;
  const std::uint32_t e = io->EepromUsableEnd;
  std::uint32_t d = EepromChainEnd(io, a);
  // Tested before the comparison with E, since 0xFFFF would otherwise pass for a full part.
  if (d == kEepromSeekReadFailed) return E_PG_EEPROM_READ_FAIL;
  if (d > e) {
    SayColored(io, kMsgNormal, kColorError, "%s", t.full1);
    return E_PG_EEPROM_FULL;
  }
  // Null data accepts any value, so the walker answers with the last record of this key. Without
  // one it answers with the end marker, which equals d, and the record is appended as usual.
  if (io->EepromOverwrite && r.rewritable) {
    const std::uint16_t f = EepromSeekGphyUphyAndEndOfOtp(io, a, t.type, r.reg, nullptr, r.keyLength,
                                                          io->Caps.EepromSkipByte);
    if (f == kEepromSeekReadFailed) return E_PG_EEPROM_READ_FAIL;
    if (f < d) d = f;
  }
  // Zeroed because the filler bytes in front of the record must be 0x00, the invalid command. With
  // d = 0x2E the offset in the line is 14, filler is 2 and the record starts at 0x30.
  std::uint8_t bytes[16 + sizeof r.bytes] = {};
  std::uint32_t filler = 0;
  // FE chips: a UPHY 2.0 record never starts in the last two bytes of a
  // 16-byte line; it moves to the next line behind invalid commands.
  if (t.type == kOtpUphy2Access && (EepromFamily(io, a) & kFamilyFe) && (d & 0xF) >= 14) filler = 16 - (d & 0xF);
  std::memcpy(bytes + filler, r.bytes, r.length);
  const std::uint32_t length = filler + r.length;
  // The record may end exactly at E: the walker still looks at the byte at E and can find the end
  // marker there. With E = 506, five bytes fit at 501 but not at 502.
  if (d + length > e) {
    SayColored(io, kMsgNormal, kColorError, "%s", t.full2);
    return E_PG_EEPROM_FULL;
  }
  const PG_Status rc = EepromWriteChainBytes(io, a, d, bytes, length);
  // These codes leave unchanged and without the data error message; other failures are reported as
  // E_PG_EEPROM_WRITE.
  if (rc == E_PG_EEPROM_READ_FAIL || EepromWriteRefusedByLedger(rc)) return rc;
  if (rc != E_PG_SUCCESS) {
    Say(io, kMsgNormal, "%s", t.error);
    return E_PG_EEPROM_WRITE;
  }
  return E_PG_SUCCESS;
}

NewRecord PlaUsbRecord(std::uint8_t base, std::uint16_t reg, std::uint16_t n, const std::uint8_t* data) {
  NewRecord r;
  // The low bits hold the byte count less one: base 0x20 with four bytes gives 0x23. The register
  // follows high byte first, the data in the order given.
  r.bytes[0] = static_cast<std::uint8_t>(base | (n - 1));
  r.bytes[1] = static_cast<std::uint8_t>(reg >> 8);
  r.bytes[2] = static_cast<std::uint8_t>(reg);
  std::memcpy(r.bytes + 3, data, n);
  r.length = static_cast<std::uint16_t>(n + 3);
  r.reg = reg;
  r.keyLength = n;
  return r;
}

// A single byte of the part set to `value`.
PG_Status WriteOneByte(QmIoRequest* io, PgAdapter* a, std::uint16_t position, std::uint8_t value, const char* name) {
  EepromTrace trace(io, a, name);
  if (position >= PartSize(io)) return E_PG_WINDOWS_FAILED;
  // Even positions are the low half of a word, odd ones the high half. Position 9 is the high half
  // of word 4: value 0xFF turns 0x1234 into 0xFF34, and the neighbour keeps its 0x34.
  const auto index = static_cast<std::uint16_t>(position >> 1);
  std::uint16_t w = 0xFFFF;
  PG_Status rc = EepromReadUshort(io, a, index, &w);
  if (rc != E_PG_SUCCESS) return rc;
  w = position & 1 ? static_cast<std::uint16_t>((w & 0x00FF) | value << 8)
                   : static_cast<std::uint16_t>((w & 0xFF00) | value);
  return EepromWriteUshort(io, a, index, w);
}

// Clears the lowest 1 bit of the byte at `pos`: *done false when the byte had none.
PG_Status ClearLowestBit(QmIoRequest* io, PgAdapter* a, std::uint16_t pos, bool* done) {
  *done = false;
  std::uint8_t b = 0;
  PG_Status rc = EepromRead(io, a, pos, &b);
  if (rc != E_PG_SUCCESS || b == 0) return rc;
  *done = true;
  // Subtracting one flips the lowest 1 bit and the zeros below it, so the AND drops just that bit:
  // 0xF8 & 0xF7 = 0xF0.
  const std::uint8_t cleared = static_cast<std::uint8_t>(b & (b - 1));
  const auto index = static_cast<std::uint16_t>(pos >> 1);
  std::uint16_t w = 0xFFFF;
  rc = EepromReadUshort(io, a, index, &w);
  if (rc != E_PG_SUCCESS) return rc;
  w = pos & 1 ? static_cast<std::uint16_t>((w & 0x00FF) | cleared << 8) : static_cast<std::uint16_t>((w & 0xFF00) | cleared);
  return EepromWriteUshort(io, a, index, w);
}

// In a counter byte that loses its bits from the bottom up, this index is the number of bits
// already cleared: 0xF8 gives 3. Callers test for zero first, so -1 is not printed.
int LowestBit(std::uint8_t b) {
  for (int i = 0; i < 8; ++i)
    if (b & (1u << i)) return i;
  return -1;
}

}  // namespace

// One pass over the chain: each header byte gives the class and length, and the length gives the
// next header. A later record of the asked key replaces the verdict on an earlier one, so the
// answer cannot be given before the chain ends.
std::uint16_t EepromSeekGphyUphyAndEndOfOtp(QmIoRequest* io, PgAdapter* adapter, int type, std::uint16_t reg,
                                            const std::uint8_t* data, std::uint16_t length, std::uint16_t start) {
  EepromTrace trace(io, adapter, "EepromSeekGphyUphyAndEndOfOtp");
  const std::uint32_t size = PartSize(io);
  const std::uint32_t e = io->EepromUsableEnd < size ? io->EepromUsableEnd : (size ? size - 1 : 0);
  const std::uint16_t skip = io->Caps.EepromSkipByte;
  // A start outside the open range falls back to the chain's first byte. It has to be the first
  // byte of a record, because the walk takes whatever lies there as a header.
  std::uint32_t p = (start > skip && start < e) ? start : skip;
  std::uint16_t result = static_cast<std::uint16_t>(size);
  bool candidate = false;
  OtpRecord asked;
  asked.type = static_cast<std::uint8_t>(type);
  asked.address = reg;
  asked.lengthTag = length;
  asked.complete = true;
  std::uint8_t rec[kMaxRecord];
  while (size && p <= e) {
    if (!ReadBytes(io, adapter, p, 1, rec)) return kEepromSeekReadFailed;
    const std::uint8_t cls = GetOtpDataType(io, rec[0]);
    // This test precedes the comparison with the asked class, which is why asking for the end
    // marker's class yields the append position.
    if (cls == kOtpEndOfAutoload) {
      if (!candidate) result = static_cast<std::uint16_t>(p);
      return result;
    }
    std::uint32_t known = 1;  // bytes of the record read so far
    if (cls == kOtpGphyAccess2) {
      // The second header byte would lie outside the part, so the chain counts as having no end
      // marker.
      if (p + 1 >= size) break;
      if (!ReadBytes(io, adapter, p + 1, 1, rec + 1)) return kEepromSeekReadFailed;
      known = 2;
    }
    // At least 1, or a record of length 0 would hold the walk at the same position forever. For
    // GPHY Access 2 the length also depends on the second byte.
    const std::uint32_t len = std::max<std::uint32_t>(1, OtpRecordLength(cls, rec[0], known > 1 ? rec[1] : 0));
    if (cls == asked.type && p + len <= size && len <= kMaxRecord) {
      // The key lies in the first three bytes (header, register or count):
      // the rest of the record is read only for a record of the asked key.
      const std::uint32_t head = std::min<std::uint32_t>(len, 3);
      if (head > known && !ReadBytes(io, adapter, p + known, head - known, rec + known)) return kEepromSeekReadFailed;
      known = std::max(known, head);
      // Bytes not read yet are zeroed so that the parser does not see leftovers of an earlier
      // record in the same buffer.
      std::memset(rec + known, 0, len - known);
      OtpRecord found;
      const std::span<const std::uint8_t> bytes(rec, len);
      if (ReadOtpRecordAt(io->Fuse.HwSuppOtpVer, bytes, 0, len, found) && OtpRecordsMatch(found, asked)) {
        bool same = true;
        if (data) {
          if (len > known && !ReadBytes(io, adapter, p + known, len - known, rec + known)) return kEepromSeekReadFailed;
          // GPHY Access 1 compares the bytes after its register: the key's
          // length less two.
          const std::size_t want = cls == kOtpGphyAccess1 ? (length >= 2 ? length - 2u : 0u) : length;
          std::uint8_t value[kMaxRecord];
          const std::size_t n = OtpRecordMatchValue(bytes, found, value);
          // A record with fewer value bytes than asked is no match, and the length test keeps
          // memcmp within the bytes filled in.
          same = n >= want && std::memcmp(value, data, want) == 0;
        }
        // A later record of the same key with other data cancels the earlier match. With value 1
        // at position 20 and value 2 at 30, asking for 1 gives the end marker and asking for 2
        // gives 30.
        candidate = same;
        if (same) result = static_cast<std::uint16_t>(p);
      }
    }
    p += len;
  }
  // No end marker: a candidate that a later record cancelled is no answer.
  return candidate ? result : static_cast<std::uint16_t>(size);
}

std::uint16_t EepromChainEnd(QmIoRequest* io, PgAdapter* adapter) {
  // Register and length have no effect here, because no record is compared with this class.
  return EepromSeekGphyUphyAndEndOfOtp(io, adapter, kOtpEndOfAutoload, 0, nullptr, 1, io->Caps.EepromSkipByte);
}

PG_Status EepromAppendChainBytes(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t* bytes,
                                 std::uint32_t length, const EepromAppendText& text) {
  // Takes the bytes as they are and always appends: EepromOverwrite is not consulted and no
  // existing record is searched for.
  if (!io->Caps.EepromPresent || !bytes || length == 0 || length > kEepromImageSize) return E_PG_WINDOWS_FAILED;
  const std::uint32_t e = io->EepromUsableEnd;
  const std::uint32_t d = EepromChainEnd(io, adapter);
  if (d == kEepromSeekReadFailed) return E_PG_EEPROM_READ_FAIL;
  if (d > e || d + length > e) {
    SayColored(io, kMsgNormal, kColorError, "%s", d > e ? text.full : text.full2);
    return E_PG_EEPROM_FULL;
  }
  // The station's rule for the NODEID the board then loads ends the job with
  // its own code (the write layer's NODEID step).
  const PG_Status rc = EepromWriteChainBytes(io, adapter, d, bytes, length);
  if (rc == E_PG_SUCCESS || rc == E_PG_EEPROM_READ_FAIL || EepromWriteRefusedByLedger(rc)) return rc;
  SayColored(io, kMsgNormal, kColorError, "%s", text.dataError);
  return E_PG_EEPROM_WRITE;
}

PG_Status EepromWritePLA(QmIoRequest* io, PgAdapter* adapter, std::uint16_t reg, std::uint16_t length,
                         const std::uint8_t* data) {
  // A length of 0 would make the header byte 0xFF, the end marker, and one above the maximum would
  // overrun NewRecord::bytes.
  if (length == 0 || length > kPlaUsbWriteMax || !data) return E_PG_WINDOWS_FAILED;
  NewRecord r = PlaUsbRecord(0x20, reg, length, data);
  r.rewritable = reg != kIndirectWriteReg;  // the indirect-write register holds many records
  return AppendRecord(io, adapter, kPla, r);
}

PG_Status EepromWriteUSB(QmIoRequest* io, PgAdapter* adapter, std::uint16_t reg, std::uint16_t length,
                         const std::uint8_t* data) {
  if (length == 0 || length > kPlaUsbWriteMax || !data) return E_PG_WINDOWS_FAILED;
  return AppendRecord(io, adapter, kUsb, PlaUsbRecord(0x40, reg, length, data));
}

PG_Status EepromWriteGPHY(QmIoRequest* io, PgAdapter* adapter, std::uint16_t reg, const std::uint8_t value[2]) {
  NewRecord r;
  // The caller's value is low byte first, the record high byte first: register 0xA436 with value
  // {0x10, 0x20} becomes 80 A4 36 20 10.
  const std::uint8_t b[5] = {0x80, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg), value[1],
                             value[0]};
  std::memcpy(r.bytes, b, sizeof b);
  r.length = 5;
  r.reg = reg;
  r.keyLength = 2;
  return AppendRecord(io, adapter, kGphy, r);
}

PG_Status EepromWriteUPHY20(QmIoRequest* io, PgAdapter* adapter, std::uint8_t reg, const std::uint8_t value[1]) {
  NewRecord r;
  // The register shares the header byte and has five bits there, so 0x25 is written as register 5.
  // The search key below is masked the same way to agree with the header.
  r.bytes[0] = static_cast<std::uint8_t>(0xA0 | (reg & 0x1F));
  r.bytes[1] = value[0];
  r.length = 2;
  r.reg = reg & 0x1F;
  r.keyLength = 1;
  return AppendRecord(io, adapter, kUphy20, r);
}

PG_Status EepromWriteUPHY30(QmIoRequest* io, PgAdapter* adapter, std::uint8_t reg, const std::uint8_t value[2]) {
  NewRecord r;
  // The register has a byte of its own here, so all eight bits count. The value is swapped to high
  // byte first.
  const std::uint8_t b[4] = {0x60, reg, value[1], value[0]};
  std::memcpy(r.bytes, b, sizeof b);
  r.length = 4;
  r.reg = reg;
  r.keyLength = 2;
  return AppendRecord(io, adapter, kUphy30, r);
}

PG_Status EepromWriteSWDef(QmIoRequest* io, PgAdapter* adapter, std::uint8_t channel, const std::uint8_t value[2]) {
  NewRecord r;
  // Unlike the GPHY and UPHY 3.0 records, the value keeps the caller's byte order. The key fields
  // stay 0, as this record is not rewritten in place.
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(0xC0 | (channel & 0x1F)), 0x00, value[0], value[1]};
  std::memcpy(r.bytes, b, sizeof b);
  r.length = 4;
  r.rewritable = false;
  return AppendRecord(io, adapter, kSwDef, r);
}

PG_Status EepromWriteEndOfAutoload(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position) {
  // Put on a record's first byte, this ends the chain there: the walker no longer reaches the
  // records behind it, though their bytes remain.
  return WriteOneByte(io, adapter, position, 0xFF, "EepromWriteEndOfAutoload");
}

PG_Status EepromWriteInvalidCommand(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position) {
  return WriteOneByte(io, adapter, position, 0x00, "EepromWriteInvalidCommand");
}

PG_Status EepromWriteNODEID(QmIoRequest* io, PgAdapter* adapter, std::uint16_t length, const std::uint8_t* data) {
  EepromTrace trace(io, adapter, "EepromWriteNODEID");
  if (!io->Caps.EepromPresent || !data || length != 6) return E_PG_WINDOWS_FAILED;
  // One write of the NODEID's words, which hands the NODEID out in the write
  // layer: the station's rule sees the whole NODEID.
  const PG_Status rc = EepromWriteNodeIdWords(io, adapter, data);
  // E_PG_WINDOWS_FAILED means the node ID words do not fit in the part, so it is not reported as a
  // data error.
  if (rc == E_PG_SUCCESS || rc == E_PG_WINDOWS_FAILED) return rc;
  // A NODEID the station's rule refused (nothing written) keeps the rule's code.
  if (EepromWriteRefusedByLedger(rc)) return rc;
  Say(io, kMsgNormal, "EepromWriteNODEID write data error!!!\n");
  return E_PG_EEPROM_WRITE;
}

PG_Status WrEepromIoErrToNic(QmIoRequest* io, PgAdapter* adapter) {
  EepromTrace trace(io, adapter, "WrEepromIoErrToNic");
  // With E = 506 this is byte 509, the high half of word 254. Flags 0x05 then become the mask
  // 0x0500, and 0xFFFF turns into 0xFAFF.
  const std::uint32_t pos = io->EepromUsableEnd + 3;
  if (pos >= PartSize(io)) return E_PG_WINDOWS_FAILED;
  const auto index = static_cast<std::uint16_t>(pos >> 1);
  std::uint16_t w = 0xFFFF;
  const PG_Status rc = EepromReadUshort(io, adapter, index, &w);
  if (rc != E_PG_SUCCESS) return rc;
  const std::uint16_t bits = static_cast<std::uint16_t>((io->EepromIoErrFlags & 0x0F) << (pos & 1 ? 8 : 0));
  // Bits are only cleared, so errors noted by earlier runs stay recorded.
  const auto cleared = static_cast<std::uint16_t>(w & ~bits);
  // Nothing is written when no flag is set or each flagged bit is already 0.
  if (cleared == w) return E_PG_SUCCESS;
  return EepromWriteUshort(io, adapter, index, cleared);
}

PG_Status CountEepromWritingNum(QmIoRequest* io, PgAdapter* adapter) {
  EepromTrace trace(io, adapter, "CountEepromWritingNum");
  const std::uint32_t e = io->EepromUsableEnd;
  if (e + 5 >= PartSize(io)) return E_PG_WINDOWS_FAILED;
  bool done = false;
  // The byte at E+5 runs down first, FF, FE, FC and so on. Once it is 0, done stays false and the
  // byte at E+4 takes over. When both are 0 the call succeeds without a write, so the counter
  // stops after sixteen steps.
  const PG_Status rc = ClearLowestBit(io, adapter, static_cast<std::uint16_t>(e + 5), &done);
  if (rc != E_PG_SUCCESS || done) return rc;
  return ClearLowestBit(io, adapter, static_cast<std::uint16_t>(e + 4), &done);
}

void ShowEepromWriteCount(QmIoRequest* io, PgAdapter* adapter) {
  if (!io->SwinfoFlag) return;
  const std::uint32_t e = io->EepromUsableEnd;
  if (e + 5 >= PartSize(io)) return;
  std::uint8_t first = 0, upper = 0;
  if (EepromRead(io, adapter, static_cast<std::uint16_t>(e + 5), &first) != E_PG_SUCCESS) first = 0;
  // Any bit left here means the first eight steps are not used up, so the upper byte need not be
  // read: 0xF8 prints 3.
  if (first) {
    Say(io, kMsgNormal, "Eeprom Write Count = %d\n", LowestBit(first));
    return;
  }
  // The first byte stands for eight finished steps, so 0xFE here prints 8 + 1 = 9.
  if (EepromRead(io, adapter, static_cast<std::uint16_t>(e + 4), &upper) != E_PG_SUCCESS) upper = 0;
  if (upper) Say(io, kMsgNormal, "Eeprom Write Count = %d\n", 8 + LowestBit(upper));
  else Say(io, kMsgNormal, "Eeprom Write Count = More than %d\n", 16);
}

}  // namespace otp
