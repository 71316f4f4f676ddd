// External patches, file side: the per-chip patch file, its 32 slots per
// medium, the patch image and its CRC-32, the ICInfo hardware descriptor, the
// resolution of the CFG item EXT_PATCH, and the maintenance commands that
// rewrite the CRC32 lines ("/extpatcrc", "/allextpatcrc") and build an ICInfo
// ("/extpatinfo").
//
// Patch file: blocks between "##" marker lines, each with the lines
//   ExtPatch  = 4 bytes (the number, most significant first, nonzero)
//   CRC32     = 4 bytes
//   PatSpFlag = 1 byte (bit 0: beta patch, its CRC leaves the trailer out)
//   ICInfo    = 48 bytes, may go on over the following lines
//   PatchData = 1 to 512 bytes of OTP records, may go on over following lines
// A block that is not closed before the end of the file is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

inline constexpr std::uint32_t kMediumEeprom = 1;
inline constexpr std::uint32_t kMediumEfuse = 2;

inline constexpr std::size_t kIcInfoSize = 48;
inline constexpr std::size_t kPatchNumberOffset = 48;
inline constexpr std::size_t kPatchDataOffset = 52;
inline constexpr std::size_t kPatchDataMax = 512;
inline constexpr std::uint8_t kPatchTrailer[4] = {0x5A, 0x5A, 0x79, 0x23};

// Hit numbers of the patch-file errors.
inline constexpr std::uint32_t kHitExtPatch = 1;
inline constexpr std::uint32_t kHitPatchData = 2;
inline constexpr std::uint32_t kHitCrc32 = 3;
inline constexpr std::uint32_t kHitPatSpFlag = 4;
inline constexpr std::uint32_t kHitIcInfo = 5;
inline constexpr std::uint32_t kHitMacAddrMask = 6;
inline constexpr std::uint32_t kHitUnknownKeyword = 255;

// Fills a slot's image: ICInfo (zero when absent), the number little-endian,
// the data, 0xFF up to the end of the data area and the trailer directly after
// the last data byte. Also sets PatchNumber, DataLength and IcInfoGiven.
void BuildPatchImage(ExtPatchSlot& slot, const std::uint8_t* icInfo, std::uint32_t number, const std::uint8_t* data,
                     std::uint16_t length);
// CRC-32 over the image: from the ICInfo when one is given, else from the
// number, through the data, and the trailer unless `beta`.
std::uint32_t PatchImageCrc(const ExtPatchSlot& slot, bool beta);

// The ICInfo descriptor (bytes 8 to 47 are zero).
struct IcInfoFields {
  bool tcrGiven = false;
  std::uint16_t version = 0;  // bits 4-7 and 10-14 of the chip's version value
  bool pcrGiven = false;
  std::uint8_t pcrId = 0;
  bool intrGiven = false;
  std::uint16_t intrFlag = 0;  // bits 4-7 and 9-15
  bool intrSpGiven = false;
  std::uint8_t intrSpFlag = 0;
  bool kxGiven = false;
  std::uint8_t kxIdx = 0;
  std::uint16_t hwInfoRsvd = 0;  // 14 bits
};
IcInfoFields DecodeIcInfo(const std::uint8_t icInfo[kIcInfoSize]);
void EncodeIcInfo(const IcInfoFields& fields, std::uint8_t out[kIcInfoSize]);
// Whether a patch with this descriptor is meant for the adapter as identified.
bool IcInfoApplies(const IcInfoFields& fields, const PgAdapter& adapter);

// Register, class and data length of the first record of patch data.
// 0, 2 (UPHY record on a chip without UPHY), 6 (unknown class or too short),
// 255 (no data).
PG_Status ComponentGetFirstOtpCommandInfo(QmIoRequest* io, PgAdapter* adapter, std::uint16_t length,
                                          const std::uint8_t* data, std::uint32_t* typeTag,
                                          std::uint32_t* addressTag, std::uint16_t* lengthTag);

// Reads the medium's patch file (2 eFuse, 1 EEPROM) into its 32 slots and sets
// ExtPatchFlag to the patches that apply. A missing file is no error, except
// under "/wrextpat" and "/clrextpat".
PG_Status SetPatchTableFromExtPatchFile(QmIoRequest* io, PgAdapter* adapter, std::uint32_t medium);

// Resolves the CFG's set and clear masks (SetExtPatchFlag, ClrExtPatchFlag)
// against the slots: write and clear flags, TotalExtPatchNo and
// TotalClrExtPatchNo. 0 or 6.
PG_Status SetExtPatchFromCfg(QmIoRequest* io, PgAdapter* adapter, std::uint32_t medium);

// "/extpatcrc" and "/allextpatcrc": computes the CRCs of the file's blocks,
// prints them and rewrites the file's CRC32 lines (crash-safe).
PG_Status ExtPatchCrcMaintenance(QmIoRequest* io);

// "/extpatinfo": the ICInfo of the command-line values. 0 or 2.
PG_Status GenerateExtPatchHwInfo(QmIoRequest* io);

}  // namespace otp
