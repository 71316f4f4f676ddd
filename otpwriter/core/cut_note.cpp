#include "otpwriter/core/cut_note.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "linkprobe/access/linkprobe.h"
#include "otpwriter/core/crc32.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/safe_file.h"
#include "platform/filelock.h"
#include "platform/textfile.h"

namespace otp {
namespace {

// Note layout, all numbers low byte first:
//   "QMCUT2" | medium u8 | chip code u32 | chip serial text [12] | bus u16 |
//   place u32 | offset u32 | length u16 | bytes [length] | CRC-32 of
//   everything before it u32
// (A note of the first layout, "QMCUT1", named no place: it is no note.)
constexpr char kMagic[6] = {'Q', 'M', 'C', 'U', 'T', '2'};
constexpr std::size_t kIdentitySize = 12 + 2 + 4;
constexpr std::size_t kIdentityAt = sizeof kMagic + 1 + 4;
constexpr std::size_t kOffsetAt = kIdentityAt + kIdentitySize;
constexpr std::size_t kHeadSize = kOffsetAt + 4 + 2;
static_assert(kIdentityAt == 11 && kOffsetAt == 29 && kHeadSize == 35);
constexpr std::size_t kMaxNoteSize = kHeadSize + kCutNoteMaxBytes + 4;

void PutLe(std::string& out, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::uint32_t GetLe(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
void SetLe(std::uint8_t* p, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::uint16_t kUnknownPlace = 0xFFFF;

// The board's place on the host: the USB hub and port, or the PCIe I/O base;
// where the host gives none (port and hub unknown or zero, no I/O base), the
// adapter's number in the run, which still tells apart the boards of one run.
std::uint32_t PlaceOf(const PgAdapter* a, std::uint16_t* bus) {
  const auto* info = reinterpret_cast<const Direct_ADAPTER_INFO*>(a->AdapterInfo.bytes);
  *bus = info->BusType;
  const std::uint32_t byNumber = 0xFFFF0000u | (a->NicNumber & 0xFFFFu);
  if (info->BusType == 2) {
    const std::uint16_t port = info->Location.Usb.Port, hub = info->Location.Usb.Hub;
    const bool unknown = (port == kUnknownPlace && hub == kUnknownPlace) || (port == 0 && hub == 0);
    return unknown ? byNumber : static_cast<std::uint32_t>(hub) << 16 | port;
  }
  if (info->BusType == 1 && info->Location.IoBase != 0) return info->Location.IoBase;
  return byNumber;
}

}  // namespace

bool WriteCutAt(std::span<const std::uint8_t> medium, std::size_t at, std::span<const std::uint8_t> bytes,
                std::size_t* cut) {
  const std::size_t n = bytes.size();
  if (n == 0 || at > medium.size() || medium.size() - at < n) return false;
  const std::uint8_t* m = medium.data() + at;
  // The cut: where the unprogrammed tail begins.
  std::size_t k = n;
  while (k > 0 && m[k - 1] == 0xFF) --k;
  if (!std::equal(m, m + k, bytes.data())) return false;
  // A tail the write meant to leave 0xFF is no cut: the write is whole.
  if (std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(k), bytes.end(), [](std::uint8_t b) { return b == 0xFF; }))
    return false;
  // Nothing of the write reached the medium: there is no record of it.
  if (k == 0) return false;
  *cut = k;
  return true;
}

bool RecordCutByWrite(std::span<const std::uint8_t> medium, const OtpRecord& r, const CutNote& note) {
  std::size_t cut = 0;
  if (!r.complete || r.length == 0) return false;
  if (!WriteCutAt(medium, note.offset, note.bytes, &cut)) return false;
  const std::size_t at = note.offset + cut;
  return r.pos >= note.offset && r.pos < at && at < r.pos + r.length;
}

bool FindCutAppend(std::span<const std::uint8_t> medium, const CutNote& note, std::uint8_t otpVer, std::size_t unit,
                   CutAppend* out) {
  const std::size_t n = note.bytes.size();
  const std::size_t at = note.offset;
  if (n == 0 || unit == 0 || at % unit != 0 || at > medium.size() || medium.size() - at < n) return false;
  const std::uint8_t* m = medium.data() + at;
  // z: the first byte not zeroed; from there on the medium shows the write cut
  // off at k (nothing of it there, or all of it zeroed, is no cut).
  std::size_t z = 0;
  while (z < n && m[z] == 0x00) ++z;
  std::size_t cut = 0;
  if (!WriteCutAt(medium, at + z, std::span<const std::uint8_t>(note.bytes).subspan(z), &cut)) return false;
  const std::size_t k = z + cut;
  // A write cut off was the chain's last: nothing stands right behind it.
  if (at + n < medium.size() && medium[at + n] != 0xFF) return false;
  // The record of the write that holds its last programmed byte.
  OtpRecord rec;
  std::size_t r = 0;
  for (;;) {
    if (!ReadOtpRecordAt(otpVer, note.bytes, r, n, rec) || rec.length == 0 || !rec.complete) {
      // The note's bytes read as no whole record here: the rest of the write counts.
      rec = OtpRecord{};
      rec.pos = r;
      rec.length = static_cast<std::uint32_t>(n - r);
      break;
    }
    if (r + rec.length >= k) break;
    r += rec.length;
  }
  const std::size_t end = std::min(r + rec.length, n);
  rec.pos += at;
  rec.dataOffset += at;
  out->record = rec;
  out->from = at + z / unit * unit;
  out->to = at + std::min((end + unit - 1) / unit * unit, (n + unit - 1) / unit * unit);
  if (out->to > medium.size()) out->to = medium.size() / unit * unit;
  return out->from < out->to;
}

WriteNote::WriteNote(const QmIoRequest* io, const PgAdapter* a, NoteMedium medium)
    : chip_(io->CurChipType), medium_(medium) {
  static_assert(sizeof identity_ == kIdentitySize);
  std::memcpy(identity_, a->ChipSnText, sizeof a->ChipSnText);
  std::uint16_t bus = 0;
  const std::uint32_t place = PlaceOf(a, &bus);
  SetLe(identity_ + 12, bus, 2);
  SetLe(identity_ + 14, place, 4);
  std::uint8_t key[1 + 4 + sizeof identity_];
  key[0] = static_cast<std::uint8_t>(medium);
  for (int i = 0; i < 4; ++i) key[1 + i] = static_cast<std::uint8_t>(chip_ >> (8 * i));
  std::memcpy(key + 5, identity_, sizeof identity_);
  char name[32];
  std::snprintf(name, sizeof name, "otptool.cut.%08X", static_cast<unsigned>(Crc32(key, sizeof key)));
  file_ = name;
}

bool WriteNote::Put(std::uint32_t offset, const std::uint8_t* bytes, std::size_t length) const {
  if (length == 0 || length > kCutNoteMaxBytes) return false;
  std::string note(kMagic, sizeof kMagic);
  note.push_back(static_cast<char>(medium_));
  PutLe(note, chip_, 4);
  note.append(reinterpret_cast<const char*>(identity_), sizeof identity_);
  PutLe(note, offset, 4);
  PutLe(note, static_cast<std::uint32_t>(length), 2);
  note.append(reinterpret_cast<const char*>(bytes), length);
  PutLe(note, Crc32(reinterpret_cast<const std::uint8_t*>(note.data()), note.size()), 4);
  // In one step: a note that cannot be written leaves the one before it.
  return ReplaceFileSafely(file_, note);
}

namespace {
PG_Status Unwritable(QmIoRequest* io, const PgAdapter* a, const std::string& file) {
  SayColored(io, kMsgNormal, kColorError, "open file %s Failed\n", file.c_str());
  SayColored(io, kMsgNormal, kColorError, "#%d Write note can not be written, nothing more is written !!!\n",
             static_cast<int>(a->NicNumber));
  return E_PG_FILE_OPEN_ERROR;
}
}  // namespace

PG_Status WriteNote::Check(QmIoRequest* io, const PgAdapter* a) const {
  SafeFileWriter rehearsal;
  if (rehearsal.Begin(file_) && rehearsal.Rehearse(std::string(kMaxNoteSize, '\xFF'))) return E_PG_SUCCESS;
  return Unwritable(io, a, file_);
}

PG_Status WriteNote::Begin(QmIoRequest* io, const PgAdapter* a, std::uint32_t offset, const std::uint8_t* bytes,
                           std::size_t length) const {
  if (Put(offset, bytes, length)) return E_PG_SUCCESS;
  return Unwritable(io, a, file_);
}

void WriteNote::Drop() const { plat::RemoveFile(file_); }

bool WriteNote::Read(CutNote& out) const {
  std::string bytes;
  if (!plat::ReadWholeFile(file_, bytes, kMaxNoteSize) || bytes.size() < kHeadSize + 4) return false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t length = GetLe(p + kHeadSize - 2, 2);
  if (bytes.size() != kHeadSize + length + 4) return false;
  if (GetLe(p + kHeadSize + length, 4) != Crc32(p, kHeadSize + length)) return false;
  if (std::memcmp(p, kMagic, sizeof kMagic) != 0 || p[6] != static_cast<std::uint8_t>(medium_) ||
      GetLe(p + 7, 4) != chip_ || std::memcmp(p + kIdentityAt, identity_, sizeof identity_) != 0)
    return false;
  out.offset = GetLe(p + kOffsetAt, 4);
  out.bytes.assign(p + kHeadSize, p + kHeadSize + length);
  return true;
}

bool RecordCutByThisTool(const QmIoRequest* io, const PgAdapter* a, NoteMedium medium,
                         std::span<const std::uint8_t> image, const OtpRecord& r) {
  // Only the chain's last record, its last byte still unprogrammed, can be
  // cut off: a write that stops writes nothing behind it.
  const std::size_t end = r.pos + r.length;
  if (!r.complete || r.length == 0 || end > image.size() || image[end - 1] != 0xFF) return false;
  if (end < image.size() && image[end] != 0xFF) return false;
  CutNote note;
  return WriteNote(io, a, medium).Read(note) && RecordCutByWrite(image, r, note);
}

}  // namespace otp
