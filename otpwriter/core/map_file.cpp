/*
 * Reads a map file, a text of byte values, and takes from it what a run needs. For a target
 * without the eFuse bit that is just the node ID at its EEPROM position. For the eFuse, the values
 * fill two images in the run record, and a walk over the record chain then checks each record
 * against the external patches first and the known registers second. Along the way it collects
 * patch flags and, on request, the node ID, and it finally notes where the chain ended. An unknown
 * record stops the walk with an error unless the run's flags let it pass.
 */
#include "otpwriter/core/map_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/safe_file.h"
#include "platform/filelock.h"

namespace otp {
namespace {

// Accepted whatever the record's data length, unlike the node ID registers, which are tested
// separately.
constexpr std::uint16_t kPlaRegisters[] = {0xCD00, 0xD390, 0xD3A0, 0xDC00, 0xDC26, 0xDC2A, 0xDD8A, 0xDD90, 0xDD92,
                                           0xE040, 0xE818, 0xE822, 0xE83C, 0xE84C, 0xE85B, 0xEA08, 0xEA0C, 0xF800,
                                           0xF810, 0xF820, 0xF840, 0xF860, 0xFC26, 0xFC27, 0xFC38, 0xFC48};
constexpr std::uint16_t kUsbAnyLength[] = {0xB460, 0xB464, 0xB466, 0xB46C, 0xB800, 0xC067, 0xC09E, 0xC0B6,
                                           0xC0BC, 0xC0C3, 0xC0C9, 0xC187, 0xC207, 0xC8FA, 0xCFC0, 0xCFCA,
                                           0xCFCC, 0xCFCD, 0xCFEE, 0xCFEF, 0xCFF4, 0xD26C, 0xD300, 0xD320,
                                           0xD41A, 0xD802, 0xD81A, 0xD81F, 0xE600, 0xF800, 0xF810, 0xF820,
                                           0xF840, 0xF860, 0xFC26, 0xFC27, 0xFC38};
// Accepted with a single data byte. 0xC0B6 and 0xC0BC also stand in the table above and so pass at
// other lengths too.
constexpr std::uint16_t kUsbOneByte[] = {0xB41E, 0xC04A, 0xC0B6, 0xC0B8, 0xC0BC, 0xC424, 0xCC24, 0xCFDE,
                                         0xD332, 0xD334, 0xD420, 0xD823, 0xD827, 0xD841, 0xD842};
constexpr std::uint16_t kGphyRegisters[] = {0x2010, 0x2080, 0x2092, 0x2094, 0xA400,
                                            0xA408, 0xA412, 0xA430, 0xA432, 0xBC06};
constexpr std::uint16_t kUphy3Registers[] = {0x07, 0x22, 0x30};

constexpr std::uint16_t kNodeIdRegister = 0xC000;

template <std::size_t N>
bool In(const std::uint16_t (&table)[N], std::uint32_t reg) {
  return std::find(std::begin(table), std::end(table), reg) != std::end(table);
}

// A register of the chip's map; 0 means the chip has none and never matches.
bool Is(std::uint16_t mapped, std::uint32_t reg) { return mapped != 0 && mapped == reg; }

int Nic(const PgAdapter* adapter) { return adapter ? static_cast<int>(adapter->NicNumber) : 0; }

// A map holds the fuse from the chain start up to where area 1 begins: area 0
// and the status and counter bytes behind it, as the dump writes them. The walk
// itself stops earlier, at the end of area 0.
std::size_t MapEnd(const FuseGeometry& g) {
  // The result is an offset into the image, not a number of bytes; the caller subtracts the chain
  // start.
  const std::uint8_t v = g.HwSuppOtpVer;
  if (v <= 2) return 192;
  if (v == 3) return g.HwSuppInternalEfuseVer == 4 ? 384 : 464;
  if (v <= 5) return 1296;
  return 208;
}

// Reads `count` byte values into out[first...]; 0 or 6 with the offending
// position and value.
PG_Status ReadBytes(QmIoRequest* io, NumberReader& reader, std::uint8_t* out, std::uint8_t* copy,
                    std::size_t first, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t value = 0;
    const bool read = reader.Next(value);
    // Text that runs out and a value above 0xFF end the read alike. Values stored before that
    // point stay in the buffers.
    if (!read || value > 0xFF) {
      Say(io, kMsgNormal, "Offset %X data %X\n", static_cast<unsigned>(first + i), value);
      SayColored(io, kMsgNormal, kColorError, "Error: Error file format.\n");
      return E_PG_FORMAT_MISMATCH;
    }
    out[first + i] = static_cast<std::uint8_t>(value);
    if (copy) copy[first + i] = static_cast<std::uint8_t>(value);
  }
  return E_PG_SUCCESS;
}

}  // namespace

// An applying external patch of the eFuse table that stands at `r`.
const ExtPatchSlot* FindPatchAt(const QmIoRequest* io, std::span<const std::uint8_t> image, std::size_t areaEnd,
                                const OtpRecord& r, std::uint32_t& slotIndex) {
  return FindPatchIn(io->EfuseExtPatch, image, areaEnd, r, slotIndex);
}

// Finds the first slot, in index order, whose type, address and length tag equal the record's and
// whose whole data equals the image from the record's first byte on. `slotIndex` is set only on a
// match.
const ExtPatchSlot* FindPatchIn(const ExtPatchSlot* table, std::span<const std::uint8_t> image, std::size_t areaEnd,
                                const OtpRecord& r, std::uint32_t& slotIndex) {
  if (!r.complete) return nullptr;
  for (std::uint32_t k = 0; k < kExtPatchSlots; ++k) {
    const ExtPatchSlot& s = table[k];
    // The walk moves on by a matching patch's DataLength, so a slot of length zero must not match:
    // the position would never advance.
    if (!s.Applies || s.DataLength == 0 || s.DataLength > kPatchDataMax) continue;
    if (s.CmdTypeTag != r.type || s.CmdAddressTag != r.address || s.CmdLengthTag != r.lengthTag) continue;
    // A patch can be longer than the record it starts with, so its own end is checked against the
    // area and the image before memcmp reads that far.
    if (r.pos + s.DataLength > areaEnd || r.pos + s.DataLength > image.size()) continue;
    if (std::memcmp(image.data() + r.pos, s.Image + kPatchDataOffset, s.DataLength) != 0) continue;
    slotIndex = k;
    return &s;
  }
  return nullptr;
}

// Judges a record by its type, first register and data length; the data values play no part. Some
// registers are fixed, others come from the chip's map, where 0 stands for a register the chip
// lacks, and a few need a capability as well.
bool IsRecognisedMapRecord(const QmIoRequest* io, std::span<const std::uint8_t>, const OtpRecord& r) {
  if (!r.complete) return false;
  const ChipRegisterMap& m = io->RegMap;
  const ChipCapabilities& c = io->Caps;
  const std::uint32_t reg = r.address;
  const std::uint32_t n = r.dataLength;
  switch (r.type) {
    case kOtpPlaAccess:
      if (In(kPlaRegisters, reg) || Is(m.DockDetFlowCtrl, reg) || Is(m.DockDetIpReset, reg)) return true;
      // Limits the start and the length separately, so six bytes from 0xC003 pass although they
      // reach 0xC008; the walk drops the bytes behind 0xC005.
      if (reg >= kNodeIdRegister && reg <= kNodeIdRegister + 5 && n <= 6) return true;
      return reg == 0xE424 && c.HwSuppVidPidOnly == 1;
    case kOtpUsbAccess: {
      if (In(kUsbAnyLength, reg)) return true;
      if (n == 1) {
        if (In(kUsbOneByte, reg)) return true;
        // A one-byte record may set either half of these 16-bit registers, hence the second
        // address.
        for (std::uint16_t id : {m.Vid, m.Pid, m.BcdDevice})
          if (id != 0 && (reg == id || reg == id + 1u)) return true;
        if (Is(m.SnStringIndex, reg) || Is(m.NoRemoteWakeup, reg) || Is(m.SwFeature, reg)) return true;
      }
      if (n == 2) {
        if (Is(m.Vid, reg) || Is(m.Pid, reg) || Is(m.BcdDevice, reg)) return true;
        if (c.HwSuppNicDevIdProduct && Is(m.NicDevIdProduct, reg)) return true;
        if (c.HwSuppClrNicDevPid && Is(m.PidPatch, reg)) return true;
      }
      if (n == 4 && Is(m.Vid, reg)) return true;
      if (c.HwSuppStrDescVer != 0) {
        for (std::uint16_t base : {m.Product, m.Manufacture})
          if (base != 0 && (reg == base || reg == base + 1u || reg == base + 32u || reg == base + 33u)) return true;
      }
      // Tests where the record starts, not where it ends: with a length of 13, the registers Sn to
      // Sn + 12 are accepted.
      if (c.HwSuppSnFormatVer != 0 && m.Sn != 0 && reg >= m.Sn && reg < static_cast<std::uint32_t>(m.Sn) + c.HwSuppSnLen)
        return true;
      return false;
    }
    case kOtpGphyAccess: return In(kGphyRegisters, reg);
    case kOtpUphy3Access: return In(kUphy3Registers, reg);
    default: return false;  // the other classes only inside an external patch
  }
}

PG_Status GetInfoFromMap(QmIoRequest* io, PgAdapter* adapter) {
  const int nic = Nic(adapter);
  Say(io, kMsgTrace, "#%d GetInfoFromMap ====>\n", nic);
  if (io->MapmacFlag) Say(io, kMsgNormal, "Get NodeId from map file\n");
  // The returns below go through here, so the closing trace line pairs with the opening one on
  // failures too.
  auto leave = [&](PG_Status s) {
    Say(io, kMsgTrace, "#%d <==== GetInfoFromMap\n", nic);
    return s;
  };
  const char* fileName = io->Files.MapFile;
  std::string text;
  if (!fileName[0] || !plat::ReadWholeFile(fileName, text, kMaxTextFileBytes)) {
    SayColored(io, kMsgNormal, kColorError, "Error: Failed to open the file, %s.\n", fileName);
    return leave(E_PG_FILE_OPEN_ERROR);
  }
  NumberReader reader(text);

  if (!(io->PgTarget & kTargetEfuse)) {
    constexpr std::size_t kEepromMapBytes = 128;
    std::uint8_t bytes[kEepromMapBytes];
    // All 128 values must be read before the node ID is copied, so a short or malformed file
    // leaves io->NodeId as it was.
    if (PG_Status s = ReadBytes(io, reader, bytes, nullptr, 0, kEepromMapBytes)) return leave(s);
    const std::size_t pos = io->Caps.EepromNodeIdPos;
    // Guards the six-byte copy: the last position that fits is 122.
    if (pos + 6 > kEepromMapBytes) {
      SayColored(io, kMsgNormal, kColorError, "Error: Error file format.\n");
      return leave(E_PG_FORMAT_MISMATCH);
    }
    std::memcpy(io->NodeId, bytes + pos, 6);
    return leave(E_PG_SUCCESS);
  }

  // Bytes outside the range read from the file thus hold 0xFF instead of leftovers from an earlier
  // run.
  std::memset(io->EfuseImage, 0xFF, sizeof io->EfuseImage);
  std::memset(io->EfuseImageCopy, 0xFF, sizeof io->EfuseImageCopy);
  // Must come before the walk, which compares records with io->EfuseExtPatch; a failure here
  // returns before any map value is read.
  if (PG_Status s = SetPatchTableFromExtPatchFile(io, adapter, kMediumEfuse)) return leave(s);
  const std::size_t start = io->Fuse.EfuseSkipByte;
  const std::size_t areaEnd = std::min<std::size_t>(io->Fuse.EfuseAutoloadEnd, kEfuseImageSize);
  const std::size_t mapEnd = std::min<std::size_t>(MapEnd(io->Fuse), kEfuseImageSize);
  // The test keeps the unsigned subtraction from wrapping. A start of 16 and an end of 192 read
  // 176 values into offsets 16 to 191.
  if (start < mapEnd) {
    if (PG_Status s = ReadBytes(io, reader, io->EfuseImage, io->EfuseImageCopy, start, mapEnd - start))
      return leave(s);
  }

  const std::span<const std::uint8_t> image(io->EfuseImage, kEfuseImageSize);
  const std::uint8_t otpVer = io->Fuse.HwSuppOtpVer;
  std::size_t pos = start;
  PG_Status result = E_PG_SUCCESS;
  OtpRecord r;
  while (ReadOtpRecordAt(otpVer, image, pos, areaEnd, r)) {
    if (r.type == kOtpEndOfAutoload) break;
    if (r.type == kOtpInvalidCommand) {
      // An invalid command has no length to skip by, so the walk tries again at the next byte.
      ++pos;
      continue;
    }
    std::uint32_t slot = 0;
    // Patches are tried before the register tables because one may begin with a known register and
    // run over several records. Taken as a plain record, it would leave the walk inside the patch
    // and its number missing from NicExtPatchFlag.
    if (const ExtPatchSlot* patch = FindPatchAt(io, image, areaEnd, r, slot)) {
      Say(io, kMsgDetail, "#%d HitPatchNum = %d\n", nic, static_cast<int>(slot));
      io->NicExtPatchFlag |= patch->PatchNumber;
      Say(io, kMsgTrace, "NicExtPatchFlag = 0x%08X\n", io->NicExtPatchFlag);
      pos += patch->DataLength;
      continue;
    }
    if (r.type != kOtpUnknownType && IsRecognisedMapRecord(io, image, r)) {
      if (io->MapmacFlag && r.type == kOtpPlaAccess && r.address >= kNodeIdRegister &&
          r.address <= kNodeIdRegister + 5) {
        // Records are applied in chain order, so a later one overwrites the bytes of an earlier
        // one, and registers that no record names keep the NodeId bytes already there.
        for (std::uint32_t j = 0; j < r.dataLength; ++j) {
          const std::uint32_t at = r.address - kNodeIdRegister + j;
          // For six bytes from 0xC003, j = 0 to 2 fill NodeId[3] to NodeId[5], and j = 3 to 5 give
          // 6 to 8 and are dropped.
          if (at < 6) io->NodeId[at] = image[r.dataOffset + j];
        }
      }
      pos += r.length;
      continue;
    }
    SayColored(io, kMsgNormal, kColorError, "The content of EFuse in MAP file is not recongized!!!\n");
    const bool gphyBlock = r.type == kOtpGphyAccess1 || r.type == kOtpGphyAccess2;
    // NchkctFlag passes over any unrecognised record, RecFlag only over the two GPHY block types.
    // The message above is printed in either case.
    if (io->NchkctFlag || (gphyBlock && io->RecFlag)) {
      // A record that runs past the area (or whose length cannot be known)
      // ends the walk.
      if (!r.complete) {
        pos = areaEnd;
        break;
      }
      pos += r.length;
      continue;
    }
    Say(io, kMsgNormal, "MAP Efuse(%04X) = 0x%02X\n", static_cast<unsigned>(pos), static_cast<unsigned>(image[pos]));
    // `pos` stays on the offending record, so the end noted below points at it.
    result = E_PG_EFUSE_CONFIG;
    break;
  }
  // Set on success and on an unrecognised record alike: the offset of the end marker, of the
  // refused record, or the area end. The clipping also covers a chain start that lies behind the
  // area end.
  io->EfuseMapEndOfAutoload = static_cast<std::uint32_t>(std::min(pos, areaEnd));
  return leave(result);
}

}  // namespace otp
