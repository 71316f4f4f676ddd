/*
 * Turns the bytes of a record chain into typed records, and builds and decodes two fixed PLA
 * records. The header byte and format version give a class, the class gives a length, and
 * ReadOtpRecordAt checks that length against the area before it fills in an OtpRecord.
 * OtpChainWalker repeats this from record to record and is the only holder of state: its position
 * and its stop reason. An OtpRecord carries offsets rather than data, so matching and decoding
 * need the buffer it was read from.
 */
#include "otpwriter/core/otp_record.h"

#include <algorithm>
#include <cstdio>

namespace otp {

std::uint8_t OtpDataTypeForVersion(std::uint8_t otpVer, std::uint8_t h) {
  // This test precedes the 0xFF one, so under version 0 even 0xFF is a single unknown byte and a
  // walk runs on to the area end.
  if (otpVer == 0) return kOtpUnknownType;  // a chip without an OTP format has no chain
  // Must come before the ranges: 0xFF would otherwise fall into the 0xE0 class below.
  if (h == 0xFF) return kOtpEndOfAutoload;
  if (h == 0x00) return kOtpInvalidCommand;
  if (h < 0x80) {
    if (h >= 0x20 && h <= 0x3F) return kOtpPlaAccess;
    if (h >= 0x40 && h <= 0x5F) return kOtpUsbAccess;
    if (h >= 0x60) return otpVer == 1 ? kOtpUnknownType : kOtpUphy3Access;
    return kOtpUnknownType;
  }
  if (h >= 0xA0 && h <= 0xBF) return kOtpUphy2Access;
  if (h >= 0xC0 && h <= 0xDF) return kOtpSwDefinedAccess;
  if (h >= 0xE0) return (otpVer >= 3 && otpVer <= 5) ? kOtpMacIdAccess : kOtpUnknownType;
  // 0x80-0x9F
  if (otpVer == 5) {
    // Version 5 alone splits this range, which changes lengths too: 0x85 opens a 25-byte record
    // here (5 + 5 x 4) but a 5-byte one under the other versions.
    if (h == 0x80) return kOtpGphyAccess;
    return h <= 0x8F ? kOtpGphyAccess1 : kOtpGphyAccess2;
  }
  return kOtpGphyAccess;
}

std::uint8_t GetOtpDataType(const QmIoRequest* io, std::uint8_t header) {
  return OtpDataTypeForVersion(io->Fuse.HwSuppOtpVer, header);
}

const char* OtpDataTypeName(std::uint8_t type) {
  switch (type) {
    case kOtpEndOfAutoload: return "End Of Autoload";
    case kOtpPlaAccess: return "PLA Access";
    case kOtpUsbAccess: return "USB Access";
    case kOtpGphyAccess: return "GPHY Access";
    case kOtpUphy2Access: return "UPHY 2.0 Access";
    case kOtpUphy3Access: return "UPHY 3.0 Access";
    case kOtpSwDefinedAccess: return "SW_DEFINED_TYPE Access";
    case kOtpMacIdAccess: return "EEPROM MACID Access V2";
    case kOtpGphyAccess1: return "GPHY Access 1";
    case kOtpGphyAccess2: return "GPHY Access 2";
    default: return "UNKNOWN_TYPE";
  }
}

std::uint32_t OtpRecordLength(std::uint8_t type, std::uint8_t h, std::uint8_t next) {
  switch (type) {
    case kOtpEndOfAutoload: return 0;
    case kOtpPlaAccess:
    // Header, two register bytes and n + 1 data bytes, n being the low five bits: 0x27 gives 4 + 7
    // = 11.
    case kOtpUsbAccess: return 4u + (h & 0x1Fu);
    case kOtpGphyAccess: return 5;
    case kOtpUphy2Access: return 2;
    case kOtpUphy3Access:
    case kOtpSwDefinedAccess: return 4;
    case kOtpMacIdAccess: return 7;
    case kOtpGphyAccess1: return 5u + (h & 0x0Fu) * 4u;
    // Header, count byte and (next + 1) x 2 data bytes: a count of 3 gives 10.
    case kOtpGphyAccess2: return 4u + 2u * next;
    default: return 1;
  }
}

bool ReadOtpRecordAt(std::uint8_t otpVer, std::span<const std::uint8_t> buffer, std::size_t pos,
                     std::size_t areaEnd, OtpRecord& r) {
  const std::size_t end = std::min(areaEnd, buffer.size());
  // Cleared before the range check, so a false return leaves no fields of an earlier record
  // behind.
  r = OtpRecord{};
  if (pos >= end) return false;
  const std::uint8_t* p = buffer.data() + pos;
  const std::size_t room = end - pos;
  r.pos = pos;
  r.header = p[0];
  r.type = OtpDataTypeForVersion(otpVer, p[0]);
  // The count byte is read below only because this case has already left.
  if (r.type == kOtpGphyAccess2 && room < 2) {
    // The count byte lies outside the area: the length cannot be known.
    r.length = 0;
    r.complete = false;
    return true;
  }
  r.length = OtpRecordLength(r.type, p[0], r.type == kOtpGphyAccess2 ? p[1] : 0);
  r.complete = r.length <= room;
  // Leaving here protects the reads of p[1] and p[2] below; the caller still gets header, type and
  // announced length.
  if (!r.complete) return true;
  const std::uint8_t h = p[0];
  switch (r.type) {
    case kOtpPlaAccess:
    case kOtpUsbAccess:
      r.address = (p[1] << 8) | p[2];
      r.lengthTag = (h & 0x1Fu) + 1;
      r.dataOffset = pos + 3;
      r.dataLength = r.lengthTag;
      break;
    case kOtpGphyAccess:
      r.address = (p[1] << 8) | p[2];
      r.lengthTag = 2;
      r.dataOffset = pos + 3;
      r.dataLength = 2;
      break;
    case kOtpUphy2Access:
      r.address = h & 0x1Fu;
      r.lengthTag = 1;
      r.dataOffset = pos + 1;
      r.dataLength = 1;
      break;
    case kOtpUphy3Access:
      r.address = p[1];
      r.lengthTag = 2;
      r.dataOffset = pos + 2;
      r.dataLength = 2;
      break;
    case kOtpSwDefinedAccess:
      r.address = h & 0x1Fu;
      r.lengthTag = 2;
      r.dataOffset = pos + 2;  // after the 0x00 byte: value low, value high
      r.dataLength = 2;
      break;
    case kOtpMacIdAccess:
      r.lengthTag = 6;
      r.dataOffset = pos + 1;
      r.dataLength = 6;
      break;
    case kOtpGphyAccess1:
      r.address = (p[1] << 8) | p[2];
      r.lengthTag = ((h & 0x0Fu) + 1) * 4;
      // The tag serves comparison, while the stored bytes are what remains after header and
      // register: 0x81 has length 9, tag 8 and 6 data bytes.
      r.dataOffset = pos + 3;
      r.dataLength = r.length - 3;
      break;
    case kOtpGphyAccess2:
      r.lengthTag = (p[1] + 1u) * 2;
      r.dataOffset = pos + 2;
      r.dataLength = r.lengthTag;
      break;
    default:
      break;
  }
  return true;
}

OtpChainWalker::OtpChainWalker(std::uint8_t otpVer, std::span<const std::uint8_t> buffer, std::size_t start,
                               std::size_t areaEnd)
    : otpVer_(otpVer), buffer_(buffer), pos_(start), end_(std::min(areaEnd, buffer.size())) {}

bool OtpChainWalker::Next(OtpRecord& record) {
  // A stop is final. After a truncated record has been handed out, this makes the following call
  // return false.
  if (stop_ != Stop::None) return false;
  if (!ReadOtpRecordAt(otpVer_, buffer_, pos_, end_, record)) {
    stop_ = Stop::AreaEnd;
    return false;
  }
  // The position stays on the marker, and `record` describes it although the result is false.
  if (record.type == kOtpEndOfAutoload) {
    stop_ = Stop::EndOfAutoload;
    return false;
  }
  if (!record.complete) {
    stop_ = Stop::Truncated;
    return true;
  }
  // Each class that gets here is at least one byte long, so the walk always advances.
  pos_ += record.length;
  return true;
}

std::size_t OtpRecordMatchValue(std::span<const std::uint8_t> buffer, const OtpRecord& r,
                                std::span<std::uint8_t> out) {
  if (!r.complete || r.dataOffset + r.dataLength > buffer.size()) return 0;
  const std::uint8_t* d = buffer.data() + r.dataOffset;
  const std::size_t n = std::min<std::size_t>(r.dataLength, out.size());
  const bool swapPairs = r.type == kOtpGphyAccess || r.type == kOtpUphy3Access || r.type == kOtpMacIdAccess;
  // i ^ 1 takes d[1], d[0], d[3], d[2] and so on. The swapped classes hold 2 or 6 bytes, so the
  // partner index stays inside the value even when `out` has an odd size.
  for (std::size_t i = 0; i < n; ++i) out[i] = swapPairs ? d[i ^ 1u] : d[i];
  return n;
}

bool OtpRecordsMatch(const OtpRecord& a, const OtpRecord& b) {
  if (!a.complete || !b.complete || a.type != b.type) return false;
  switch (a.type) {
    case kOtpPlaAccess:
    case kOtpUsbAccess: return a.address == b.address && a.lengthTag == b.lengthTag;
    case kOtpGphyAccess:
    case kOtpUphy2Access:
    case kOtpUphy3Access: return a.address == b.address;
    case kOtpGphyAccess1: return a.address == b.address && a.lengthTag == b.lengthTag;
    case kOtpMacIdAccess:
    // The MAC tag is fixed at 6, so two complete MAC records always match; GPHY Access 2 records
    // match on size alone, whatever they hold.
    case kOtpGphyAccess2: return a.lengthTag == b.lengthTag;
    default: return false;  // SW_DEFINED_TYPE and the single bytes are never matched
  }
}

// The register goes high byte first, the target low byte first: nibble 0x3 and target 0xFC28 end
// the record with 28 FC 83 00.
void BuildMailboxRecord(const MailboxWrite& w, std::uint8_t out[kMailboxRecordSize]) {
  const std::uint16_t type = static_cast<std::uint16_t>(0x80 | (w.nibble & 0x0F));
  out[0] = kMailboxHeader;
  out[1] = static_cast<std::uint8_t>(kMailboxRegister >> 8);
  out[2] = static_cast<std::uint8_t>(kMailboxRegister & 0xFF);
  for (int k = 0; k < 4; ++k) out[3 + k] = w.value[k];
  out[7] = static_cast<std::uint8_t>(w.target & 0xFF);
  out[8] = static_cast<std::uint8_t>(w.target >> 8);
  out[9] = static_cast<std::uint8_t>(type & 0xFF);
  out[10] = static_cast<std::uint8_t>(type >> 8);
}

bool DecodeMailboxRecord(std::span<const std::uint8_t> buffer, const OtpRecord& r, MailboxWrite& w) {
  // Exactly 8 data bytes are required, so a 7-byte write to the same register is not recognised.
  // `w` is untouched on false.
  if (!r.complete || r.type != kOtpPlaAccess || r.address != kMailboxRegister || r.dataLength != 8) return false;
  if (r.dataOffset + 8 > buffer.size()) return false;
  const std::uint8_t* d = buffer.data() + r.dataOffset;
  for (int k = 0; k < 4; ++k) w.value[k] = d[k];
  w.target = static_cast<std::uint16_t>(d[4] | (d[5] << 8));
  w.nibble = static_cast<std::uint8_t>(d[6] & 0x0F);
  return true;
}

void BuildPgVersionRecord(std::uint16_t reg, std::uint8_t out[kPgVersionRecordSize]) {
  out[0] = 0x23;  // PLA Access, 4 data bytes
  out[1] = static_cast<std::uint8_t>(reg >> 8);
  out[2] = static_cast<std::uint8_t>(reg & 0xFF);
  out[3] = kPgMinorVersion;
  out[4] = kPgMajorVersion;
  out[5] = static_cast<std::uint8_t>(kCfgVersion & 0xFF);
  out[6] = static_cast<std::uint8_t>(kCfgVersion >> 8);
}

bool DecodePgVersionRecord(std::span<const std::uint8_t> buffer, const OtpRecord& r, std::uint16_t reg,
                           PgVersion& v) {
  // Class, register and size decide alone; the version values are not checked.
  if (!r.complete || r.type != kOtpPlaAccess || r.address != reg || r.dataLength != 4) return false;
  if (r.dataOffset + 4 > buffer.size()) return false;
  const std::uint8_t* d = buffer.data() + r.dataOffset;
  v.minor = d[0];
  v.major = d[1];
  v.cfg = static_cast<std::uint16_t>(d[2] | (d[3] << 8));
  return true;
}

void FormatPgVersion(const PgVersion& v, char* out, std::size_t size) {
  // The CFG number is split at the thousands, so 1029 prints as 1.029.
  std::snprintf(out, size, " V%d.%02d(%d.%03d) ", v.major, v.minor, v.cfg / 1000, v.cfg % 1000);
}

// Bits do not follow the class numbers: 0x40 selects nothing and the MAC has 0x80, so mask 0x81
// selects PLA and MAC records.
std::uint8_t ClearParaMaskBit(std::uint8_t type) {
  switch (type) {
    case kOtpPlaAccess: return 0x01;
    case kOtpUsbAccess: return 0x02;
    case kOtpGphyAccess: return 0x04;
    case kOtpUphy2Access: return 0x08;
    case kOtpUphy3Access: return 0x10;
    case kOtpSwDefinedAccess: return 0x20;
    case kOtpMacIdAccess: return 0x80;
    default: return 0;
  }
}

}  // namespace otp
