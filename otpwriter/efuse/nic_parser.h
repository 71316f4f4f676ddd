// The chip side of the eFuse item table: the parser that walks the record
// chain of area 0 and fills the NIC copy (the inverse of the item encoder),
// and the display of the NIC copy as EFUSE_ lines with its cross-item checks.
//
// The parser knows the records of the external patch file (consumed whole),
// the records the encoder writes (stored into items, the last record of an
// item winning), and the hardware settings of the patch table (recognised and
// passed over). Anything else is unrecognised content: it stops the parse with
// 64, or is passed over with "/nchkct", or with "/rec" zeroed in the fuse
// (never past the end of area 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/run_record.h"
#include "otpwriter/efuse/chain_ends.h"

namespace otp {

// This tool's programming and CFG versions.
inline constexpr std::uint8_t kToolPgMajor = 2;
inline constexpr std::uint8_t kToolPgMinor = 22;
inline constexpr std::uint16_t kToolCfgVersion = 1029;

// The eFuse actions that append records to the fuse from the command line
// ("/wpla" to "/wswdef", "/nodeid", "/vidpid", "/bcddev", "/wrextpat").
bool AppendsFromCommandLine(std::uint32_t action);

// With `dump` 1 the fuse is read first (into the read and expected images),
// with 0 the expected image is parsed. 0, 64, 75, 76, 84, the dump's code, or
// the code of the alignment, padding or key-count checks.
PG_Status SetEFuseTableFromNic(QmIoRequest* io, PgAdapter* adapter, std::uint32_t dump);
// One complete record of a chain (in `image`) decoded into the NIC copy of the
// eFuse or, with `eeprom`, of the EEPROM (whose slot numbers are the eFuse's
// less one from MAC_CLONE on): true when the record is recognised, as an item
// or as a known hardware setting. `secureBootChannel` carries the extended
// register byte from one record to the SECUREBOOT command after it.
bool DecodeNicRecord(QmIoRequest* io, PgAdapter* adapter, bool eeprom, const std::uint8_t* image,
                     const OtpRecord& record, std::uint8_t* secureBootChannel);
// After the walk: the SW feature byte split into DOCKING, SELF_POWER,
// MAC_CLONE and AUX_MAC_CLONE, and LINK_CAPA from GPHY_GBCR and
// GPHY_FLOW_CTRL. 0, or 84 (eFuse) / 115 (EEPROM) with the item that does not
// decode.
inline constexpr PG_Status kEepromLinkCapabilityError = 115;
PG_Status DeriveNicLinkItems(QmIoRequest* io, PgAdapter* adapter, bool eeprom);
// How the display of a NIC copy shows an item ("<MEDIUM>_<KEY> = ...").
enum class NicShow : std::uint8_t {
  kNothing,
  kValue,       // the decoded value's first byte
  kValue16,     // the decoded value, high byte first
  kByte,        // d[0]
  kHighLow,     // d[1] d[0]
  kPid,         // d[3] d[2] with the indirect write, else d[1] d[0]
  kExtPatch,
  kNodeId,
  kLed,
  kString,
  kSn,
  kFlowCtrl,
  kCtapShort,
  kMacAsSn,
  kSecureBoot,
  kSecureBoot1,
  kKey,
};
struct NicShowRow {
  NicShow form;
  bool hidden;  // only with "/shincfg"
};
// The line(s) of an item of the forms that both media show alike, `medium`
// ("EFUSE" or "EEPROM") before the key; false for the other forms, which the
// medium's display prints itself.
bool ShowNicItemLine(QmIoRequest* io, const char* medium, const char* key, NicShow form, const ItemSlot& item);

// "<title> =" with " V2.22(1.029)" for every version record (PLA 0xE818 or
// 0xD3A0) of the chain in `image` from `start` to `end`, or " N/A" without
// one. True when a version record was printed.
bool ShowPgVersionLine(QmIoRequest* io, const char* title, std::span<const std::uint8_t> image, std::size_t start,
                       std::size_t end);

// Before a CFG write burns anything: an SN the chip holds that the job leaves
// as it is (no changed SN in the CFG copy) and that is no serial number of
// the chip's form would fail the display at the job's end; its line and
// "Efuse SN Error!!! " are shown now, with a line that names the SN record
// the write cannot go on from (and "/rec" when that clears it: the chain's
// last record), and the job fails with 74 before a NODEID is spent or a byte
// burned. 0 otherwise.
PG_Status CheckKeptNicSn(QmIoRequest* io, PgAdapter* adapter);
// The chain ends a write refuses, their verdicts and lines: chain_ends.h.
// The NIC copy as EFUSE_ lines, the version records, the cross-item rules:
// 0, 70 or 74.
PG_Status ShowNicEfuseTable(QmIoRequest* io);
// " V2.22(1.029) " per version record of area 0, " N/A" without one. True when
// a version record was printed.
bool ShowEfusePgVersion(QmIoRequest* io);

}  // namespace otp
