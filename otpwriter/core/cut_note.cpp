#include "otpwriter/core/cut_note.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <string>
#include <strings.h>
#include <vector>

#include "linkprobe/access/linkprobe.h"
#include "otpwriter/core/crc32.h"
#include "otpwriter/core/live_sn.h"
#include "otpwriter/core/print_pair.h"
#include "platform/filelock.h"
#include "platform/textfile.h"

namespace otp {
namespace {

// Note layout, all numbers low byte first:
//   "QMCUT3" | medium u8 | chip code u32 | the chip's own serial text [12] |
//   offset u32 | before length u16 | length u16 | the medium's bytes before
//   the write [before length] | the write's bytes [length] | CRC-32 of
//   everything before it u32
// (Notes of the earlier layouts, "QMCUT1" and "QMCUT2", named the board by its
// place on the host: they are no notes.)
constexpr char kMagic[6] = {'Q', 'M', 'C', 'U', 'T', '3'};
constexpr std::size_t kMediumAt = sizeof kMagic;
constexpr std::size_t kChipAt = kMediumAt + 1;
constexpr std::size_t kSerialAt = kChipAt + 4;
constexpr std::size_t kOffsetAt = kSerialAt + 12;
constexpr std::size_t kBeforeLengthAt = kOffsetAt + 4;
constexpr std::size_t kLengthAt = kBeforeLengthAt + 2;
constexpr std::size_t kHeadSize = kLengthAt + 2;
static_assert(kChipAt == 7 && kSerialAt == 11 && kOffsetAt == 23 && kBeforeLengthAt == 27 && kHeadSize == 31);
// The bytes before a write are at most a whole image of either medium.
constexpr std::size_t kMaxBefore = kEfuseImageSize > kEepromImageSize ? kEfuseImageSize : kEepromImageSize;
constexpr std::size_t kMaxNoteSize = kHeadSize + kMaxBefore + kCutNoteMaxBytes + 4;
constexpr char kNotePrefix[] = "otptool.cut.";
// Characters of a note's name after the prefix: the place key (8 hex
// digits, see PlaceKeys) and 8 of a hash over the whole identity, the offset
// and the bytes to come.
constexpr std::size_t kPlaceDigits = 8;
constexpr std::size_t kNameDigits = 16;

// The notes' folder in the tool's folder: the notes of boards that never came
// back stay out of the tool's folder, which every job's station files look
// through. Notes of builds before it stand in the tool's folder itself and
// are still read there.
constexpr char kNotesFolder[] = "otptool.cut";

// A note's file name without its folder.
std::string_view LeafOf(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The notes of the notes' folder (as paths from the tool's folder) and of the
// tool's folder. While this process holds the tool's folder (one tool at a
// time), they are listed once and then kept by its own puts and drops: a job
// pays for the notes of boards that never came back once, not at every
// append. Otherwise every look lists the folders.
std::vector<std::string> ListNotes(std::string_view prefix) {
  std::vector<std::string> paths = plat::FilesBeginningWith(kNotesFolder, prefix, SIZE_MAX);
  for (std::string& name : paths) name = std::string(kNotesFolder) + "/" + name;
  std::vector<std::string> older = plat::FilesBeginningWith("", prefix, SIZE_MAX);
  paths.insert(paths.end(), older.begin(), older.end());
  return paths;
}

struct NoteIndex {
  bool held = false;
  bool listed = false;
  bool folderMade = false;
  std::vector<std::string> names;  // paths from the tool's folder
};
NoteIndex& Index() {
  static NoteIndex index;
  return index;
}

bool BeginsWith(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && ::strncasecmp(name.data(), prefix.data(), prefix.size()) == 0;
}

// The notes whose names begin with `prefix` (without regard to case).
std::vector<std::string> NotesNamed(std::string_view prefix) {
  NoteIndex& index = Index();
  if (!index.held) return ListNotes(prefix);
  if (!index.listed) {
    index.names = ListNotes(kNotePrefix);
    index.listed = true;
  }
  std::vector<std::string> found;
  for (const std::string& path : index.names)
    if (BeginsWith(LeafOf(path), prefix)) found.push_back(path);
  return found;
}

// The notes' folder is there, its entry on disk. Once a process where it
// holds the tool's folder.
bool MakeNotesFolder() {
  NoteIndex& index = Index();
  if (index.held && index.folderMade) return true;
  std::error_code ec;
  const std::string path = plat::ResolvePath(kNotesFolder);
  if (!std::filesystem::is_directory(path, ec)) {
    std::filesystem::create_directory(path, ec);
    if (ec || !plat::FlushFolderOf(kNotesFolder)) return false;
  }
  index.folderMade = index.held;
  return true;
}

void NoteWritten(const std::string& name) {
  NoteIndex& index = Index();
  if (index.held && index.listed) index.names.push_back(name);
}

void RemoveNote(const std::string& name) {
  plat::RemoveFile(name);
  NoteIndex& index = Index();
  std::erase_if(index.names, [&](const std::string& n) { return ::strcasecmp(n.c_str(), name.c_str()) == 0; });
}

void PutLe(std::string& out, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::uint32_t GetLe(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// FNV-1a, 64 bits: the note's file name.
std::uint64_t Fnv64(std::string_view bytes) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const char c : bytes) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001B3ull;
  }
  return h;
}

// FNV-1a, 32 bits, continued from `h`: the place key.
std::uint32_t Fnv32(std::uint32_t h, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x01000193u;
  }
  return h;
}

std::uint32_t WithOffset(std::uint32_t h, std::uint32_t offset) {
  const std::uint8_t le[4] = {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                              static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24)};
  return Fnv32(h, le, sizeof le);
}

// The place key of a note's name, from its hex digits; false for a name that
// is no note's.
bool PlaceKeyOfName(std::string_view path, std::uint32_t* key) {
  const std::string_view name = LeafOf(path);
  const std::size_t prefix = sizeof kNotePrefix - 1;
  if (name.size() != prefix + kNameDigits) return false;
  std::uint32_t v = 0;
  for (std::size_t i = prefix; i < prefix + kPlaceDigits; ++i) {
    const char c = name[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  *key = v;
  return true;
}

// Whether `written`, standing whole on a medium, reads as a cut-off write of
// `noted` (as FindCutAppend reads a medium: bytes zeroed from the start, then
// the noted bytes' next ones, then 0xFF where the noted write programs
// something).
bool ReadsAsCutOf(std::span<const std::uint8_t> written, std::span<const std::uint8_t> noted) {
  if (noted.empty()) return false;
  std::vector<std::uint8_t> medium(written.begin(), written.end());
  if (medium.size() < noted.size()) medium.resize(noted.size(), 0xFF);
  std::size_t z = 0;
  while (z < noted.size() && medium[z] == 0x00) ++z;
  std::size_t cut = 0;
  return WriteCutAt(medium, z, noted.subspan(z), &cut);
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
  // The serial text is the chip's own unless this tool can write the SN over
  // its register: an SN record applied there, or the SN a write job puts in
  // the registers once the medium is programmed (0x3101: at 0xC024, widened,
  // through 0xC037, over the text at 0xC02C). There the text reads the CFG's
  // SN after the first job and the chip's own again after a power-up.
  std::memset(serial_, 0, sizeof serial_);
  const std::uint32_t text = a->ChipSnRegister, textEnd = text + sizeof serial_;
  const std::uint32_t sn = io->RegMap.Sn, snEnd = sn + io->Caps.HwSuppSnLen;
  bool rewritten = sn != 0 && sn < textEnd && text < snEnd;
  std::uint32_t liveFrom = 0, liveTo = 0;
  const std::uint32_t family = a->ChipFamily ? a->ChipFamily : io->CurChipFamily;
  if (LiveSnRegisters(io->CurChipType, family, io->Caps.HwSuppSnFormatVer, io->Caps.HwSuppSnLen, &liveFrom, &liveTo))
    rewritten = rewritten || (liveFrom < textEnd && text < liveTo);
  static_assert(sizeof serial_ == sizeof a->ChipSnText);
  if (text != 0 && !rewritten) std::memcpy(serial_, a->ChipSnText, sizeof serial_);
  const std::uint32_t none = 0;
  if (medium == NoteMedium::kEeprom || medium == NoteMedium::kEepromMap) {
    areas_[0] = {0, static_cast<std::uint32_t>(kEepromImageSize)};
    areas_[1] = {none, none};
    return;
  }
  // The chain areas of the fuse: area 0, and area 1 where the chip has one of
  // its own. Bytes between them (the write counter among them) name nothing.
  const FuseGeometry& g = io->Fuse;
  const auto clamp = [](std::uint32_t v) { return std::min<std::uint32_t>(v, kEfuseImageSize); };
  Area area0{clamp(g.EfuseSkipByte), clamp(g.EfuseAutoloadEnd)};
  Area area1{none, none};
  if (g.HwSuppInternalEfuseVer != 0 && g.InternalEfuseStart != g.EfuseSkipByte)
    area1 = {clamp(g.InternalEfuseStart), clamp(g.InternalEfuseEnd)};
  if (area0.end < area0.start) area0.end = area0.start;
  if (area1.end < area1.start) area1.end = area1.start;
  if (area1.start < area0.start) std::swap(area0, area1);
  areas_[0] = area0;
  areas_[1] = area1;
}

void WriteNote::BytesBefore(std::span<const std::uint8_t> medium, std::uint32_t offset, std::string& out) const {
  for (const Area& area : areas_) {
    const std::size_t to = std::min<std::size_t>({area.end, offset, medium.size()});
    if (area.start < to) out.append(reinterpret_cast<const char*>(medium.data()) + area.start, to - area.start);
  }
}

std::uint32_t WriteNote::PlaceHead() const {
  std::string head;
  head.push_back(static_cast<char>(medium_));
  PutLe(head, chip_, 4);
  head.append(reinterpret_cast<const char*>(serial_), sizeof serial_);
  return Fnv32(0x811C9DC5u, reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
}

std::uint32_t WriteNote::PlaceKeyAt(std::span<const std::uint8_t> medium, std::uint32_t offset) const {
  std::string before;
  BytesBefore(medium, offset, before);
  return WithOffset(Fnv32(PlaceHead(), reinterpret_cast<const std::uint8_t*>(before.data()), before.size()), offset);
}

std::vector<std::uint32_t> WriteNote::PlaceKeys(std::span<const std::uint8_t> medium) const {
  // The bytes before a write at any offset are a beginning of the chain
  // areas' bytes laid end to end, so one pass hashes them for every offset.
  std::string all;
  BytesBefore(medium, static_cast<std::uint32_t>(medium.size()), all);
  std::vector<std::uint32_t> prefix(all.size() + 1);
  prefix[0] = PlaceHead();
  for (std::size_t i = 0; i < all.size(); ++i)
    prefix[i + 1] = Fnv32(prefix[i], reinterpret_cast<const std::uint8_t*>(all.data()) + i, 1);
  std::vector<std::uint32_t> keys;
  keys.reserve(medium.size());
  for (std::uint32_t offset = 0; offset < medium.size(); ++offset) {
    std::size_t length = 0;
    for (const Area& area : areas_) {
      const std::size_t to = std::min<std::size_t>({area.end, offset, medium.size()});
      if (area.start < to) length += to - area.start;
    }
    keys.push_back(WithOffset(prefix[length], offset));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::string WriteNote::FileNameAt(std::span<const std::uint8_t> medium, std::uint32_t offset,
                                  std::span<const std::uint8_t> bytes) const {
  std::string key;
  key.push_back(static_cast<char>(medium_));
  PutLe(key, chip_, 4);
  key.append(reinterpret_cast<const char*>(serial_), sizeof serial_);
  PutLe(key, offset, 4);
  std::string before;
  BytesBefore(medium, offset, before);
  PutLe(key, static_cast<std::uint32_t>(before.size()), 2);
  key += before;
  key.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The place key first: a board finds the notes of its bytes before a write
  // by their names alone, however many other notes the folder holds.
  char name[40];
  std::snprintf(name, sizeof name, "%s%08X%08X", kNotePrefix, static_cast<unsigned>(PlaceKeyAt(medium, offset)),
                static_cast<unsigned>(Fnv64(key) & 0xFFFFFFFFu));
  return std::string(kNotesFolder) + "/" + name;
}

bool WriteNote::Parse(const std::string& file, CutNote& out, std::string& before) const {
  std::string bytes;
  if (!plat::ReadWholeFile(file, bytes, kMaxNoteSize) || bytes.size() < kHeadSize + 4) return false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t beforeLength = GetLe(p + kBeforeLengthAt, 2), length = GetLe(p + kLengthAt, 2);
  const std::size_t body = kHeadSize + beforeLength + length;
  if (length == 0 || bytes.size() != body + 4 || GetLe(p + body, 4) != Crc32(p, body)) return false;
  if (std::memcmp(p, kMagic, sizeof kMagic) != 0 || p[kMediumAt] != static_cast<std::uint8_t>(medium_) ||
      GetLe(p + kChipAt, 4) != chip_ || std::memcmp(p + kSerialAt, serial_, sizeof serial_) != 0)
    return false;
  out.offset = GetLe(p + kOffsetAt, 4);
  before.assign(reinterpret_cast<const char*>(p + kHeadSize), beforeLength);
  out.bytes.assign(p + kHeadSize + beforeLength, p + body);
  out.file = file;
  return true;
}

bool WriteNote::Put(std::span<const std::uint8_t> medium, std::uint32_t offset, const std::uint8_t* bytes,
                    std::size_t length) const {
  put_.clear();
  if (length == 0 || length > kCutNoteMaxBytes) return false;
  const std::span<const std::uint8_t> written(bytes, length);
  const std::string file = FileNameAt(medium, offset, written);
  std::string before;
  BytesBefore(medium, offset, before);
  // The notes of this identity at this offset (found by their place key):
  // one of the same bytes is this very evidence, left by this board or by
  // one that carried the same bytes before the same write; it stays as it
  // is, and this write leaves it behind (it may be the other board's). A
  // note of other bytes is this board's own of a write that never reached
  // its medium here, or the note of a board of the same bytes before it
  // that was cut off there (two blank boards of one CFG, each with its own
  // NODEID): it is no note of this write, and it stays, since the medium
  // it stands for decides (the note whose bytes stand cut off there is the
  // evidence). Only a note that would take this write's record, whole, as
  // its own cut-off write goes once this note is on disk: no note of other
  // bytes ever takes this write's record as cut off.
  std::vector<std::string> others;
  std::string theirs;
  char place[sizeof kNotePrefix + kPlaceDigits];
  std::snprintf(place, sizeof place, "%s%08X", kNotePrefix, static_cast<unsigned>(PlaceKeyAt(medium, offset)));
  for (const std::string& name : NotesNamed(place)) {
    CutNote note;
    if (!Parse(name, note, theirs) || note.offset != offset || theirs != before) continue;
    if (note.bytes.size() == length && std::equal(written.begin(), written.end(), note.bytes.begin())) {
      if (name == file) return true;
      continue;
    }
    if (ReadsAsCutOf(written, note.bytes)) others.push_back(name);
  }
  std::string note(kMagic, sizeof kMagic);
  note.push_back(static_cast<char>(medium_));
  PutLe(note, chip_, 4);
  note.append(reinterpret_cast<const char*>(serial_), sizeof serial_);
  PutLe(note, offset, 4);
  PutLe(note, static_cast<std::uint32_t>(before.size()), 2);
  PutLe(note, static_cast<std::uint32_t>(length), 2);
  note += before;
  note.append(reinterpret_cast<const char*>(bytes), length);
  PutLe(note, Crc32(reinterpret_cast<const std::uint8_t*>(note.data()), note.size()), 4);
  put_ = file;
  // A new file of its own name, whole and on disk before the write's first
  // byte, or none: a note cut off while it was written stands for a write
  // that never began, and its check sum refuses it. A note of this name is
  // one of these very bytes (the name hashes them), found above.
  if (!MakeNotesFolder() || !plat::WriteNewFile(kNotesFolder, LeafOf(file), note)) {
    put_.clear();
    return false;
  }
  NoteWritten(file);
  for (const std::string& name : others) RemoveNote(name);
  return true;
}

namespace {
PG_Status Unwritable(QmIoRequest* io, const PgAdapter* a, const std::string& file) {
  SayColored(io, kMsgNormal, kColorError, "open file %s Failed\n", std::string(LeafOf(file)).c_str());
  SayColored(io, kMsgNormal, kColorError, "#%d Write note can not be written, nothing more is written !!!\n",
             static_cast<int>(a->NicNumber));
  return E_PG_FILE_OPEN_ERROR;
}
}  // namespace

PG_Status WriteNote::Check(QmIoRequest* io, const PgAdapter* a) const {
  // A note of the greatest size, written and removed again, under the name
  // of a write of no bytes
  // (no note is of no bytes). One a rehearsal left behind, killed, goes first.
  const std::string file = FileNameAt({}, 0, {});
  const std::string_view leaf = LeafOf(file);
  const std::string bytes(kMaxNoteSize, '\xFF');
  bool written = MakeNotesFolder() && plat::WriteNewFile(kNotesFolder, leaf, bytes);
  if (!written && errno == EEXIST) written = plat::RemoveFile(file) && plat::WriteNewFile(kNotesFolder, leaf, bytes);
  if (written && plat::RemoveFile(file)) return E_PG_SUCCESS;
  return Unwritable(io, a, file);
}

PG_Status WriteNote::Begin(QmIoRequest* io, const PgAdapter* a, std::span<const std::uint8_t> medium,
                           std::uint32_t offset, const std::uint8_t* bytes, std::size_t length) const {
  if (Put(medium, offset, bytes, length)) return E_PG_SUCCESS;
  return Unwritable(io, a, FileNameAt(medium, offset, {bytes, length}));
}

void WriteNote::Drop() const {
  if (!put_.empty()) RemoveNote(put_);
}

void WriteNote::Drop(const CutNote& found) const {
  if (!found.file.empty()) RemoveNote(found.file);
}

std::vector<CutNote> WriteNote::Read(std::span<const std::uint8_t> medium) const {
  std::vector<CutNote> found;
  const std::vector<std::uint32_t> keys = PlaceKeys(medium);
  std::string noted, held;
  for (const std::string& name : NotesNamed(kNotePrefix)) {
    // Only a name of this board's bytes before some offset is read.
    std::uint32_t key = 0;
    if (!PlaceKeyOfName(name, &key) || !std::binary_search(keys.begin(), keys.end(), key)) continue;
    CutNote note;
    if (!Parse(name, note, noted)) continue;
    // The board's bytes before the write, as this medium holds them now.
    held.clear();
    BytesBefore(medium, note.offset, held);
    if (held == noted) found.push_back(std::move(note));
  }
  return found;
}

bool RecordCutByThisTool(const QmIoRequest* io, const PgAdapter* a, NoteMedium medium,
                         std::span<const std::uint8_t> image, const OtpRecord& r, CutNote* found) {
  // Only the chain's last record, its last byte still unprogrammed, can be
  // cut off: a write that stops writes nothing behind it.
  const std::size_t end = r.pos + r.length;
  if (!r.complete || r.length == 0 || end > image.size() || image[end - 1] != 0xFF) return false;
  if (end < image.size() && image[end] != 0xFF) return false;
  for (CutNote& note : WriteNote(io, a, medium).Read(image)) {
    if (!RecordCutByWrite(image, r, note)) continue;
    *found = std::move(note);
    return true;
  }
  return false;
}

void HoldNotesFolder() {
  NoteIndex& index = Index();
  index.held = true;
  index.listed = false;
  index.names.clear();
}

}  // namespace otp
