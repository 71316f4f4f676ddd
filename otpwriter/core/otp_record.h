// The OTP record chain: the configuration format that the chip walks at power-up
// in its eFuse and its EEPROM, and that external patches and map files carry.
//
// A chain is a run of records, each opened by a header byte whose class (by the
// chip's OTP format version) fixes its length and layout; 0xFF ends the chain,
// 0x00 and unknown headers are single bytes that every walker skips. Records are
// untrusted bytes: ReadOtpRecordAt never reads past the area or the buffer it is
// given, whatever length a header announces (a GPHY Access 2 record announces up
// to 514 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "otpwriter/core/run_record.h"

namespace otp {

// Record classes as GetOtpDataType returns them.
enum OtpDataType : std::uint8_t {
  kOtpUnknownType = 0,
  kOtpInvalidCommand = 1,
  kOtpEndOfAutoload = 2,
  kOtpPlaAccess = 3,
  kOtpUsbAccess = 4,
  kOtpGphyAccess = 5,
  kOtpUphy2Access = 6,
  kOtpUphy3Access = 7,
  kOtpSwDefinedAccess = 8,
  kOtpMacIdAccess = 9,
  kOtpGphyAccess1 = 10,
  kOtpGphyAccess2 = 11,
};

// Class of header byte `header` under OTP format version `otpVer`.
std::uint8_t OtpDataTypeForVersion(std::uint8_t otpVer, std::uint8_t header);
// The same by the current chip's format version (HwSuppOtpVer); no side effects.
std::uint8_t GetOtpDataType(const QmIoRequest* io, std::uint8_t header);

// The class name that the chip-side displays print after "OTP Data Type = OTP "
// (classes 2 to 11; "UNKNOWN_TYPE" for the others).
const char* OtpDataTypeName(std::uint8_t type);

// Total length of a record of class `type` opened by `header`; `next` is the
// byte after the header (read only for GPHY Access 2). 1 for classes 0 and 1,
// 0 for the end of the chain. Up to 514, so wider than 8 bits.
std::uint32_t OtpRecordLength(std::uint8_t type, std::uint8_t header, std::uint8_t next);

// One record found in a chain. `address`, `lengthTag`, `dataOffset` and
// `dataLength` are meaningful only for a complete record.
struct OtpRecord {
  std::size_t pos = 0;         // header position in the buffer
  std::uint8_t header = 0;
  std::uint8_t type = kOtpUnknownType;
  std::uint32_t length = 0;    // total length as announced (0 when it cannot be known)
  bool complete = false;       // all `length` bytes lie inside the area
  // The register (classes 3, 4, 5, 10: the two bytes after the header, high
  // first; 6, 8: the header's low five bits; 7: the register byte; 9, 11: 0).
  std::uint32_t address = 0;
  // The data length that patches and matching compare: n for PLA and USB, 2 for
  // GPHY, UPHY 3.0 and SW_DEFINED_TYPE, 1 for UPHY 2.0, 6 for the MAC, the
  // (nibble + 1) x 4 bytes of GPHY Access 1, (k + 1) x 2 for GPHY Access 2.
  std::uint32_t lengthTag = 0;
  std::size_t dataOffset = 0;  // the value bytes after the register, in stored order
  std::uint32_t dataLength = 0;
};

// Decodes the record at `pos` of `buffer`, within the area that ends at
// `areaEnd` (clipped to the buffer). False when `pos` is not inside the area.
// A record whose announced bytes run past the area is returned incomplete.
bool ReadOtpRecordAt(std::uint8_t otpVer, std::span<const std::uint8_t> buffer, std::size_t pos,
                     std::size_t areaEnd, OtpRecord& record);

// Steps through a chain from `start` to the area end, with the lengths of the
// class table: one byte for unknown and invalid bytes, the record's length
// otherwise. The walk ends at the end marker, at the area end, or after a
// record that runs past the area (returned once, incomplete).
class OtpChainWalker {
 public:
  enum class Stop { None, EndOfAutoload, AreaEnd, Truncated };

  OtpChainWalker(std::uint8_t otpVer, std::span<const std::uint8_t> buffer, std::size_t start,
                 std::size_t areaEnd);
  // The next record, skipping nothing: invalid and unknown bytes are returned
  // as one-byte records. False when the walk has ended.
  bool Next(OtpRecord& record);
  // Where the walk stands: after the end, the position of the end marker (the
  // append position), the area end, or the truncated record's header.
  std::size_t Position() const { return pos_; }
  Stop StopReason() const { return stop_; }

 private:
  std::uint8_t otpVer_;
  std::span<const std::uint8_t> buffer_;
  std::size_t pos_;
  std::size_t end_;
  Stop stop_ = Stop::None;
};

// The value bytes of a complete record in low-byte-first order for matching:
// the 16-bit values of GPHY and UPHY 3.0 records and the MAC words of the MAC
// record are swapped pair by pair, other classes are copied in stored order.
// Returns the number of bytes written (at most `out.size()`).
std::size_t OtpRecordMatchValue(std::span<const std::uint8_t> buffer, const OtpRecord& record,
                                std::span<std::uint8_t> out);

// Whether two complete records stand for the same item (what the writers look
// for before they append): same class, register (classes 3-7, 10) and length
// (classes 3, 4, 9-11). SW_DEFINED_TYPE records never match.
bool OtpRecordsMatch(const OtpRecord& a, const OtpRecord& b);

// ---- indirect write through the mailbox --------------------------------------
inline constexpr std::uint16_t kMailboxRegister = 0xEA08;
inline constexpr std::uint8_t kMailboxHeader = 0x27;  // PLA Access, 8 data bytes
inline constexpr std::size_t kMailboxRecordSize = 11;

struct MailboxWrite {
  std::uint8_t value[4];  // value[k] belongs to target register byte k
  std::uint16_t target;   // a multiple of 4
  std::uint8_t nibble;    // byte enables: 0x3, 0xC or 0xF
};
// 27 EA 08, the four value bytes, the target and the type word 0x80 | nibble,
// both low byte first.
void BuildMailboxRecord(const MailboxWrite& write, std::uint8_t out[kMailboxRecordSize]);
// True when `record` (complete) is a mailbox write; fills `write`.
bool DecodeMailboxRecord(std::span<const std::uint8_t> buffer, const OtpRecord& record, MailboxWrite& write);

// ---- programming-version record -------------------------------------------------
inline constexpr std::uint8_t kPgMinorVersion = 0x16;  // 22
inline constexpr std::uint8_t kPgMajorVersion = 0x02;
inline constexpr std::uint16_t kCfgVersion = 0x0405;   // 1029, "1.029"
inline constexpr std::size_t kPgVersionRecordSize = 7;

struct PgVersion {
  std::uint8_t major;
  std::uint8_t minor;
  std::uint16_t cfg;
};
// PLA Access, 4 data bytes at `reg`: minor, major, CFG version low byte first.
void BuildPgVersionRecord(std::uint16_t reg, std::uint8_t out[kPgVersionRecordSize]);
// True when `record` (complete) is a version record at `reg`.
bool DecodePgVersionRecord(std::span<const std::uint8_t> buffer, const OtpRecord& record, std::uint16_t reg,
                           PgVersion& version);
// " V%d.%02d(%d.%03d) " into `out` (at least 24 characters), e.g. " V2.22(1.029) ".
void FormatPgVersion(const PgVersion& version, char* out, std::size_t size);

// ---- clear-parameter type mask -----------------------------------------------------
// The bit of the clear mask that selects a class; 0 for classes no mask selects
// (GPHY Access 1 and 2 are never cleared by type).
std::uint8_t ClearParaMaskBit(std::uint8_t type);
inline bool ClearParaSelects(std::uint8_t mask, std::uint8_t type) { return (mask & ClearParaMaskBit(type)) != 0; }

}  // namespace otp
