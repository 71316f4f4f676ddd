#include "otpwriter/efuse/chain_ends.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "otpwriter/core/loaded_node_id.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/efuse/fuse_access.h"
#include "otpwriter/efuse/item_table.h"

namespace otp {
namespace {

int Nic(const PgAdapter* a) { return static_cast<int>(a->NicNumber); }

struct RefusedText {
  const char* record;
  const char* why;
};
constexpr RefusedText kRefusedTexts[] = {
    {"SN record", "is no serial number of this chip"},
    {"PG version record", "may be unfinished, its write note is missing"},
    {"Record", "ends inside a dword, its write note is missing"},
    {"Record", "is not recognised"},
};
static_assert(std::size(kRefusedTexts) == static_cast<std::size_t>(Refused::kUnknown) + 1);
constexpr const char* kWayOutTexts[] = {"", " (\"/rec\" clears it)", " (\"/w /wrsn\" finishes the board)"};
static_assert(std::size(kWayOutTexts) == static_cast<std::size_t>(WayOut::kWrsn) + 1);

// The last record of the area chain [first, end) that `match` takes, and
// whether it is the chain's last record (nothing but invalid-command bytes
// behind it up to the end marker). False when the chain holds none.
template <class Match>
bool LastRecordOf(std::span<const std::uint8_t> image, std::uint8_t otpVer, std::uint32_t first, std::uint32_t end,
                  Match match, OtpRecord* out, bool* atEnd) {
  OtpChainWalker walk(otpVer, image, first, std::min<std::size_t>(end, image.size()));
  OtpRecord rec;
  bool found = false;
  *atEnd = false;
  while (walk.Next(rec)) {
    if (rec.type == kOtpInvalidCommand || rec.type == kOtpEndOfAutoload) continue;
    const bool taken = match(rec);
    if (taken) {
      *out = rec;
      found = true;
    }
    *atEnd = taken;
  }
  *atEnd = *atEnd && walk.StopReason() == OtpChainWalker::Stop::EndOfAutoload;
  return found;
}


bool HexDigit(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool IsSnOfChipForm(const QmIoRequest* io, const std::uint8_t* data) {
  const std::uint32_t n = io->Caps.HwSuppSnLen;
  const std::uint8_t format = io->Caps.HwSuppSnFormatVer;
  if (format == 0) return true;
  if (!data) return false;
  if (format == 1) {
    for (std::uint32_t i = 0; i < n; ++i)
      if ((i % 2 == 1) ? data[i] != 0 : !HexDigit(data[i])) return false;
    return true;
  }
  if (n < 3) return false;
  if (data[0] != 0xFF || data[1] != static_cast<std::uint8_t>(2 * n - 4) || data[2] != 3) return false;
  for (std::uint32_t i = 3; i < n; ++i)
    if (!HexDigit(data[i])) return false;
  return true;
}

void SayRefused(QmIoRequest* io, const PgAdapter* a, Refused kind, std::uint32_t pos, WayOut way) {
  const RefusedText& t = kRefusedTexts[static_cast<std::size_t>(kind)];
  SayColored(io, kMsgNormal, kColorError, "#%d %s at 0x%04X %s, the write cannot go on%s\n", Nic(a), t.record, pos,
             t.why, kWayOutTexts[static_cast<std::size_t>(way)]);
}
void SayRefusedCleared(QmIoRequest* io, const PgAdapter* a, Refused kind, std::uint32_t pos) {
  const RefusedText& t = kRefusedTexts[static_cast<std::size_t>(kind)];
  Say(io, kMsgNormal, "#%d %s at 0x%04X %s: cleared\n", Nic(a), t.record, pos, t.why);
}

// A USB record of the SN registers.
bool IsSnRecord(const QmIoRequest* io, const OtpRecord& rec) {
  const ChipRegisterMap& m = io->RegMap;
  const std::uint32_t length = io->Caps.HwSuppSnLen;
  return io->Caps.HwSuppSnFormatVer != 0 && m.Sn != 0 && rec.complete && rec.type == kOtpUsbAccess &&
         rec.address >= m.Sn && rec.address < static_cast<std::uint32_t>(m.Sn) + length && rec.dataLength <= length;
}


bool LastSnRecord(const QmIoRequest* io, std::span<const std::uint8_t> image, OtpRecord* out, bool* atEnd) {
  return LastRecordOf(
      image, io->Fuse.HwSuppOtpVer, io->Fuse.EfuseSkipByte, io->Fuse.EfuseAutoloadEnd,
      [&](const OtpRecord& rec) { return IsSnRecord(io, rec); }, out, atEnd);
}

namespace {

// The SN that area 0's chain in `image` holds, placed as the parse places
// it: false when the chain holds no SN, or (forms above 2) not every byte of
// it.
bool ChainSn(const QmIoRequest* io, std::span<const std::uint8_t> image, std::uint8_t* sn, std::uint32_t size) {
  const std::uint32_t length = io->Caps.HwSuppSnLen;
  std::array<bool, 64> known{};
  if (length > size || length > known.size()) return false;
  std::fill(sn, sn + size, 0x00);
  OtpChainWalker walk(io->Fuse.HwSuppOtpVer, image, io->Fuse.EfuseSkipByte,
                      std::min<std::size_t>(io->Fuse.EfuseAutoloadEnd, image.size()));
  OtpRecord rec;
  bool any = false;
  while (walk.Next(rec)) {
    if (!IsSnRecord(io, rec)) continue;
    const std::uint32_t at = rec.address - io->RegMap.Sn;
    for (std::uint32_t i = 0; i < rec.dataLength && at + i < length && rec.dataOffset + i < image.size(); ++i) {
      sn[at + i] = image[rec.dataOffset + i];
      known[at + i] = true;
    }
    any = true;
  }
  if (!any) return false;
  if (io->Caps.HwSuppSnFormatVer > 2)
    return std::all_of(known.begin(), known.begin() + length, [](bool k) { return k; });
  return true;
}

}  // namespace

PG_Status ShowEfuseSn(QmIoRequest* io, const std::uint8_t* data, std::uint32_t size) {
  Say(io, kMsgNormal, "EFUSE_SN = ");
  const std::uint8_t* d = data;
  const std::uint8_t format = io->Caps.HwSuppSnFormatVer;
  if (IsSnOfChipForm(io, d)) {
    std::uint8_t c[6];
    if (format == 1) {
      for (int k = 0; k < 3; ++k) {
        c[2 * k] = d[4 * k];
        c[2 * k + 1] = d[4 * k + 2];
      }
    } else {
      const std::uint32_t from = format >= 4 ? 7 : format == 3 ? 6 : 3;
      std::memcpy(c, d + from, 6);
    }
    Say(io, kMsgNormal, "%c%c %c%c %c%c\n", c[0], c[1], c[2], c[3], c[4], c[5]);
    return E_PG_SUCCESS;
  }
  std::string hex;
  char entry[8];
  for (std::uint32_t i = 0; i < io->Caps.HwSuppSnLen && i < size; ++i) {
    std::snprintf(entry, sizeof entry, "%2.2X ", d[i]);
    hex += entry;
  }
  Say(io, kMsgNormal, "%s\n", hex.c_str());
  SetConsoleColor(kColorError);
  PrintMsg(io, kMsgNormal, "Efuse SN Error!!! \n");
  SetConsoleColor(kColorNormal);
  PrintMsgToLog(io, kMsgNormal, io->LogStream, "Efuse SN Error!!!\n");
  return E_PG_EFUSE_CONTENT_ERROR;
}

bool TornLookingFuseVersionRecord(const QmIoRequest* io, std::span<const std::uint8_t> image, OtpRecord* out,
                                  bool* atEnd) {
  if (!TornLookingVersionRecord(io, image, io->Fuse.EfuseSkipByte, io->Fuse.EfuseAutoloadEnd, out, atEnd))
    return false;
  if (!io->Fuse.EfuseDwordOnly) return true;
  const std::uint32_t to = static_cast<std::uint32_t>(out->pos + out->length);
  const std::uint32_t padded = (to + 3) & ~3u;
  for (std::uint32_t at = to; at < padded && at < image.size(); ++at)
    if (image[at] != 0xFF) return false;
  return true;
}

// On a dword-only fuse, the last record of the area chain [first, end) when
// the chain ends inside a dword: the dword behind the record was never
// programmed, so it has no padding, and every append to the area fails (86).
// A write is padded to the dword, so records that share a dword went in one
// write: the bytes that go with it start at the last record (or invalid-
// command byte) that starts a dword, the write that was cut.
bool InDwordChainEnd(QmIoRequest* io, std::uint32_t first, std::uint32_t end, RefusedEnd* out) {
  if (!io->Fuse.EfuseDwordOnly || first >= end) return false;
  OtpChainWalker walk(io->Fuse.HwSuppOtpVer, std::span<const std::uint8_t>(ReadFuseImage(io), kEfuseImageSize), first,
                      std::min<std::uint32_t>(end, kEfuseImageSize));
  OtpRecord rec;
  bool found = false;
  std::uint32_t dwordStart = first;
  while (walk.Next(rec)) {
    if (rec.type == kOtpEndOfAutoload) continue;
    if (rec.pos % 4 == 0) dwordStart = static_cast<std::uint32_t>(rec.pos);
    if (rec.type == kOtpInvalidCommand) continue;
    out->rec = rec;
    out->from = dwordStart;
    found = true;
  }
  return found && walk.StopReason() == OtpChainWalker::Stop::EndOfAutoload && walk.Position() % 4 != 0;
}

std::vector<ChainArea> ChainAreas(const FuseGeometry& g) {
  std::vector<ChainArea> out{{g.EfuseSkipByte, g.EfuseAutoloadEnd}};
  if (g.HwSuppInternalEfuseVer != 0 && g.InternalEfuseStart < g.InternalEfuseEnd)
    out.push_back({g.InternalEfuseStart, g.InternalEfuseEnd});
  return out;
}

// Where zeroing the chain end `e` of an area that ends at `end` stops: its
// record's end, on a dword-only fuse the end of that dword (the bytes behind
// it 0x00 as padding, or 0xFF never programmed). 0 where it cannot be zeroed
// alone: on a dword-only fuse, bytes that start inside a dword share it with
// what stands before.
std::uint32_t ClearableTo(const QmIoRequest* io, const std::uint8_t* image, const RefusedEnd& e, std::uint32_t end) {
  std::uint32_t to = static_cast<std::uint32_t>(e.rec.pos + e.rec.length);
  if (io->Fuse.EfuseDwordOnly) {
    if (e.from % 4 != 0) return 0;
    const std::uint32_t padded = (to + 3) & ~3u;
    for (std::uint32_t at = to; at < padded; ++at)
      if (at >= kEfuseImageSize || (image[at] != 0x00 && image[at] != 0xFF)) return 0;
    to = padded;
  }
  return to <= end ? to : 0;
}

WayOut WayOutOf(const QmIoRequest* io, const std::uint8_t* image, Refused kind, const OtpRecord& rec, bool atEnd) {
  if (atEnd)
    return ClearableTo(io, image, EndOfRecord(rec), io->Fuse.EfuseAutoloadEnd) != 0 ? WayOut::kRec : WayOut::kNone;
  return kind == Refused::kSn ? WayOut::kWrsn : WayOut::kNone;
}

bool TornLookingVersionRecord(const QmIoRequest* io, std::span<const std::uint8_t> image, std::uint32_t start,
                              std::uint32_t end, OtpRecord* out, bool* atEnd) {
  const std::uint16_t reg = io->RegMap.VersionInfo;
  if (reg == 0) return false;
  const bool found = LastRecordOf(
      image, io->Fuse.HwSuppOtpVer, start, end,
      [&](const OtpRecord& rec) {
        return rec.complete && rec.type == kOtpPlaAccess && rec.dataLength == 4 && rec.address == reg;
      },
      out, atEnd);
  return found && image[out->dataOffset + 3] == 0xFF;
}

void SayTornVersionRecord(QmIoRequest* io, const PgAdapter* a, std::uint32_t pos, bool recClears) {
  SayRefused(io, a, Refused::kVersion, pos, recClears ? WayOut::kRec : WayOut::kNone);
}

void SayTornVersionRecordCleared(QmIoRequest* io, const PgAdapter* a, std::uint32_t pos) {
  SayRefusedCleared(io, a, Refused::kVersion, pos);
}

void NameInDwordChainEnds(QmIoRequest* io, PgAdapter* a) {
  for (const ChainArea& area : ChainAreas(io->Fuse)) {
    RefusedEnd e;
    if (!InDwordChainEnd(io, area.first, area.end, &e)) continue;
    SayRefused(io, a, Refused::kInDword, static_cast<std::uint32_t>(e.rec.pos),
               ClearableTo(io, ReadFuseImage(io), e, area.end) != 0 ? WayOut::kRec : WayOut::kNone);
  }
}

PG_Status CheckChainEndsBeforeAppend(QmIoRequest* io, PgAdapter* a) {
  const std::span<const std::uint8_t> image(ExpectedFuseImage(io), kEfuseImageSize);
  OtpRecord rec;
  bool atEnd = false;
  if (!io->NchkverFlag && TornLookingFuseVersionRecord(io, image, &rec, &atEnd)) {
    SayRefused(io, a, Refused::kVersion, static_cast<std::uint32_t>(rec.pos),
               WayOutOf(io, image.data(), Refused::kVersion, rec, atEnd));
    return E_PG_EFUSE_VERSION_NEWER;
  }
  // A job that writes an SN of its own goes on: its record follows and is the
  // SN the chip reads.
  const ItemSlot& cfg = io->EfuseCfgTable[kEfSn];
  if (io->Caps.HwSuppSnFormatVer == 0 || (cfg.Present && cfg.Changed)) return E_PG_SUCCESS;
  std::uint8_t sn[sizeof cfg.Data];
  if (!ChainSn(io, image, sn, sizeof sn) || IsSnOfChipForm(io, sn)) return E_PG_SUCCESS;
  const PG_Status rc = ShowEfuseSn(io, sn, sizeof sn);
  if (LastSnRecord(io, image, &rec, &atEnd))
    SayRefused(io, a, Refused::kSn, static_cast<std::uint32_t>(rec.pos),
               WayOutOf(io, image.data(), Refused::kSn, rec, atEnd));
  return rc != E_PG_SUCCESS ? rc : E_PG_EFUSE_CONTENT_ERROR;
}

bool FuseImageNodeId(const QmIoRequest* io, std::span<const std::uint8_t> image, std::uint32_t end,
                     std::uint8_t id[6]) {
  const std::uint32_t stop =
      std::min<std::uint32_t>({end, io->Fuse.EfuseAutoloadEnd, static_cast<std::uint32_t>(image.size())});
  const LoadedNodeId loaded = FuseLoadedNodeId(io->Fuse.HwSuppOtpVer, image, io->Fuse.EfuseSkipByte, stop);
  std::copy(loaded.id.begin(), loaded.id.end(), id);
  return loaded.written != 0;
}

}  // namespace otp
