// The EEPROM write layer (eeprom_write.h) and the word-write primitive that
// only it reaches (eeprom_word_command.h).
#include "otpwriter/eeprom/eeprom_write.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/cut_note.h"
#include "otpwriter/core/loaded_node_id.h"
#include "otpwriter/core/medium_ops.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/progress.h"
#include "otpwriter/core/reg_poll.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_util.h"
#include "otpwriter/eeprom/eeprom_word_command.h"

namespace otp {

PG_Status EepromWordCommand(QmIoRequest* io, PgAdapter* adapter, std::uint16_t index, std::uint16_t value,
                            bool measuring) {
  EepromTrace trace(io, adapter, "EepromWriteUshort");
  const int nic = EepromNic(adapter);
  Say(io, kMsgTrace, "#%d reg = %x, data = %x\n", nic, index, value);
  const std::size_t at = static_cast<std::size_t>(index & 0xFF) * 2;
  io->EepromImageCopy[at] = static_cast<std::uint8_t>(value);
  io->EepromImageCopy[at + 1] = static_cast<std::uint8_t>(value >> 8);
  const std::uint32_t command = kEepromWriteCmd | static_cast<std::uint32_t>(index & 0xFF) << 16 | value;
  if (EepromEngineHung(io, adapter)) return E_PG_EEPROM_WRITE;
  EepromForgetWordsRead(io);
  for (int attempt = 0;;) {
    switch (IssueAndWait(io, adapter, kEepromAccessEngine, command, kEepromWriteCmd).how) {
      case Issue::kDone: break;
      case Issue::kNotIdle:
      case Issue::kWriteFailed:
        PrintMsg(io, kMsgNormal, "Eeprom write short fail 1, reg = %x!!!\n", index);
        PrintMsgToLog(io, kMsgNormal, io->LogStream, "Eeprom write short fail 1, reg = %x !!!\n", index);
        return NoteEepromLost(io, E_PG_EEPROM_WRITE);
      case Issue::kReadFailed:
        Say(io, kMsgNormal, "Eeprom write short fail 2, reg = %x !!!\n", index);
        return NoteEepromLost(io, E_PG_EEPROM_WRITE);
      case Issue::kTimedOut:
        Say(io, kMsgNormal, "Eeprom write short access flag not changed.\n");
        return NoteEepromLost(io, E_PG_EEPROM_WRITE);
    }
    std::uint16_t back = 0xFFFF;
    const PG_Status rc = EepromReadUshort(io, adapter, index, &back);
    if (rc != E_PG_SUCCESS) return NoteEepromLost(io, rc);
    if (back == value) return E_PG_SUCCESS;
    if (measuring || io->HwLost) return NoteEepromLost(io, E_PG_EEPROM_WRITE);
    ++attempt;
    Say(io, kMsgNormal, "Write EEPROM retry %d times...\n", attempt);
    if (attempt >= kEepromWriteTries) {
      SayColored(io, kMsgNormal, kColorError, "Write EEPROM short Failed !!! retry times exceed\n");
      io->EepromIoErrFlags |= kEepromErrRetryExceeded;
      return NoteEepromLost(io, E_PG_EEPROM_ERASE_FAIL);
    }
    Say(io, kMsgNormal, "Write EEPROM short Failed !!! retry %d times...\n", attempt);
    io->EepromIoErrFlags |= kEepromErrRecovery;
  }
}

namespace {


std::uint32_t PartSize(const QmIoRequest* io) { return io->EepromSize <= kEepromImageSize ? io->EepromSize : 0; }

// ---- the size probe: its words are written by the primitive, measuring ----

// Writes 0xFFFF to word `far` while word 0 holds the ID word: true when word
// `far` is word 0 of a smaller part (word 0 then reads 0xFFFF as well).
// *saved is word `far` as it was. The probe writes the blank value: a job
// cut off before the word is written back leaves nothing but blank bytes
// there (a probe of 0x0000 left a byte that the run again refused as stray
// content behind the chain).
bool Aliases(QmIoRequest* io, PgAdapter* a, std::uint16_t far, std::uint16_t* saved) {
  std::uint16_t x = 0x0000, y = 0x0000;
  EepromReadUshort(io, a, far, saved);
  EepromWordCommand(io, a, far, 0xFFFF, true);
  EepromReadUshort(io, a, far, &x);
  EepromReadUshort(io, a, 0, &y);
  return x == y;
}

void WriteBack(QmIoRequest* io, PgAdapter* a, std::uint16_t index, std::uint16_t value) {
  EepromWordCommand(io, a, index, value, true);
}

// A 93C56 / 93C66 frame carries 8 address bits and a 93C46 takes 6, so on a
// chip whose frames follow the switch a 93C46 takes the frames of a larger
// switch two address bits too wide: its word is the index's top six bits
// (index / 4). A write frame gives it the index's last two bits as the
// word's bits 15-14 and the data's bits 15-2 as its bits 13-0 (the data's
// last two bits are clocked past the part's word). A read frame gets the
// word's bits 14-0 shifted up one and, last, bit 15 of the next word (of
// word 0 after word 63). So word 0's bits 14-0 read at index 0 (as bits
// 15-1) and its bit 15 at index 252 (as bit 0), and any word can be written.
constexpr std::uint16_t kWideWrapIndex = 252;

// What such a 93C46 answers at index `index` (bits 15-1) once `value` was
// written there.
constexpr std::uint16_t WideAnswer(std::uint16_t index, std::uint16_t value) {
  return static_cast<std::uint16_t>(((index & 3u) << 14 | value >> 2) << 1);
}

// Word 0 after the size probe wrote the ID word there.
enum class IdWord : std::uint8_t {
  kHeld,        // it reads back as written
  kWideFrames,  // it reads back as a 93C46 answers that takes the frames two address bits too wide
  kNotKept,     // it reads back otherwise: as before (no word reached the part), or stored wrongly
  kUntold,      // the write never ended, or a read failed: nothing to tell from
};

// The probe's first step: the ID word written to word 0 and read back, `w0`
// word 0 as read before. `wrap` (frames that can reach a 93C46 too wide;
// nullptr otherwise) is index 252 as read before. Word 0 that does not keep
// the ID word is written back as reading showed it:
// - answered as a 93C46 in frames too wide (index 1, the same word of it,
//   answers the same): word 0 whole, bits 14-0 from `w0` and bit 15 from
//   `wrap`, written at the index whose last two bits are its bits 15-14.
//   Both readings were taken before the probe wrote, so the word is the
//   part's own; nothing else of the part was written;
// - changed otherwise: `w0` written back at word 0, once (a part that stores
//   words wrongly may store that one wrongly too);
// - as before: nothing written.
IdWord WriteIdWord(QmIoRequest* io, PgAdapter* a, std::uint16_t w0, const std::uint16_t* wrap) {
  EepromWordCommand(io, a, 0, kEepromIdWord, true);
  if (EepromEngineHung(io, a)) return IdWord::kUntold;
  std::uint16_t back = 0xFFFF;
  if (EepromReadUshort(io, a, 0, &back) != E_PG_SUCCESS) return IdWord::kUntold;
  if (back == kEepromIdWord) return IdWord::kHeld;
  if (back == w0) return IdWord::kNotKept;
  std::uint16_t twin = 0xFFFF;
  if (wrap && (back & 0xFFFEu) == WideAnswer(0, kEepromIdWord) &&
      EepromReadUshort(io, a, 1, &twin) == E_PG_SUCCESS && twin == back) {
    const auto word = static_cast<std::uint16_t>((*wrap & 1u) << 15 | w0 >> 1);
    WriteBack(io, a, static_cast<std::uint16_t>(word >> 14), static_cast<std::uint16_t>(word << 2));
    return IdWord::kWideFrames;
  }
  WriteBack(io, a, 0, w0);
  return IdWord::kNotKept;
}

// ---- the switch verdict ----

// The measuring word did not read back as written, and not as a smaller part
// answers it: no part answers, or the part takes no write or stores it
// wrongly. The switch stays unconfirmed and no word of the job is written:
// 99 for this and every later write of the job.
PG_Status PartKeepsNoWord(QmIoRequest* io) {
  io->EepromSwitchCheck = kSwitchNotKept;
  SayColored(io, kMsgNormal, kColorError, "Write EEPROM short Failed !!! the EEPROM does not keep the word written\n");
  return E_PG_EEPROM_WRITE;
}

// Before the job's first write: the switch checked when the job has not done
// so, and the part measured (as the probe without a switch does) when
// reading could not tell. 0, or 103 for this and every later write of the
// job when the part contradicts the switch (a 93C46 that takes the frames of
// a larger switch too wide is measured as a 93C46), or 99 when it keeps no
// measuring word. A measuring write that never ends leaves the part busy,
// and this write fails as the job's first; a failed read (the adapter gone)
// tells nothing, and the job's writes fail on their own.
PG_Status SwitchVerdict(QmIoRequest* io, PgAdapter* a) {
  if (PG_Status rc = CheckEepromTypeSwitch(io, a)) return rc;
  if (io->EepromSwitchCheck == kSwitchSettled) return E_PG_SUCCESS;
  io->EepromSwitchCheck = kSwitchSettled;
  // The measurement's words are no words of the job: the image copy stays.
  std::uint8_t copy[kEepromImageSize];
  std::memcpy(copy, io->EepromImageCopy, sizeof copy);
  std::uint32_t measured = 0;
  const EepromMeasure m = EepromMeasureByAliasing(io, a, &measured);
  std::memcpy(io->EepromImageCopy, copy, sizeof copy);
  switch (m) {
    case EepromMeasure::kSized:
      return measured == EepromThreeWireSize(io->EepromType) ? E_PG_SUCCESS : EepromPartNotOfItsSwitch(io);
    case EepromMeasure::kNotKept: return PartKeepsNoWord(io);
    case EepromMeasure::kUntold: break;
  }
  return E_PG_SUCCESS;
}

// ---- the NODEID the board loads, before and after the write ----

// Bytes about to be written at `at` of the part: the station's rule
// (PassNodeIdChange) for the NODEID the board loads from the part after the
// write against the one it loads before (core/loaded_node_id.h: the ID word,
// the node ID words, then the chain, every record shape, the last writer of
// each address register winning), before the first word. The image before is
// the part as this job read and wrote it (EepromImageCopy): every byte up to
// where its chain ended when it was read; the bytes behind are read when the
// chain after the write reaches them (a record built there earlier, header
// last). 0, 98 (such a byte could not be read), or the rule's code.
PG_Status PassEepromBytesNodeId(QmIoRequest* io, PgAdapter* adapter, std::uint32_t at, const std::uint8_t* bytes,
                                std::uint32_t length) {
  const std::uint32_t size = PartSize(io);
  if (!bytes || at >= size || length > size - at) return E_PG_SUCCESS;
  const std::uint8_t version = io->Fuse.HwSuppOtpVer;
  const std::size_t nodeIdPos = io->Caps.EepromNodeIdPos;
  const std::size_t chainStart = io->Caps.EepromSkipByte;
  const std::size_t chainEnd = std::min<std::size_t>(io->EepromUsableEnd, size);
  std::uint8_t* part = io->EepromImageCopy;
  std::array<bool, kEepromImageSize> known{};
  {
    OtpChainWalker walk(version, {part, size}, chainStart, chainEnd);
    OtpRecord rec;
    while (walk.Next(rec)) {
    }
    std::fill_n(known.begin(), std::min<std::size_t>(walk.Position() + 1, size), true);
  }
  const LoadedNodeId before = EepromLoadedNodeId(version, {part, size}, nodeIdPos, chainStart, chainEnd);
  std::array<std::uint8_t, kEepromImageSize> image;
  std::copy_n(part, size, image.begin());
  std::copy_n(bytes, length, image.begin() + at);
  std::fill_n(known.begin() + at, length, true);
  // The first byte the walk over the image after the write takes that the
  // job has not read; size when there is none. Each round reads one word,
  // so the rounds end.
  const auto firstUnread = [&] {
    OtpChainWalker walk(version, {image.data(), size}, chainStart, chainEnd);
    OtpRecord rec;
    while (walk.Next(rec)) {
      const std::size_t last = std::min<std::size_t>(rec.pos + std::max<std::size_t>(rec.length, 1), chainEnd);
      for (std::size_t p = rec.pos; p < last; ++p)
        if (!known[p]) return p;
    }
    const std::size_t p = walk.Position();
    return p < size && !known[p] ? p : static_cast<std::size_t>(size);
  };
  for (std::size_t p = firstUnread(); p < size; p = firstUnread()) {
    std::uint16_t word = 0xFFFF;
    if (EepromReadUshort(io, adapter, static_cast<std::uint16_t>(p / 2), &word) != E_PG_SUCCESS)
      return E_PG_EEPROM_READ_FAIL;
    for (std::size_t b = (p & ~std::size_t{1}); b < (p | 1) + 1 && b < size; ++b) {
      part[b] = static_cast<std::uint8_t>(word >> (8 * (b & 1)));
      if (!known[b]) image[b] = part[b];
      known[b] = true;
    }
  }
  const LoadedNodeId after = EepromLoadedNodeId(version, {image.data(), size}, nodeIdPos, chainStart, chainEnd);
  return PassNodeIdChange(io, adapter, before.id.data(), after.id.data());
}

// ---- the map load's note ----

// A map load writes the part's words [first, first + count) as one write
// under one note (core/cut_note.h, medium kEepromMap): the words' bytes
// before the write, then the map's. Word 0 holds the ID word after every
// write and every size probe: it tells no write from another.
struct MapWords {
  std::span<const std::uint8_t> before, after;
};

MapWords SplitNote(const CutNote& n) {
  const std::size_t half = n.bytes.size() / 2;
  return {{n.bytes.data(), half}, {n.bytes.data() + half, half}};
}

// What the part's words `part` hold of the noted write `w` at word `first`:
// kMix when every word is the word before the write or the map's and one of
// them at least (not word 0) is the map's where it changed; kNone when every
// word is as before the write; else kOther.
enum class Held { kMix, kNone, kOther };
Held HeldOfWrite(std::span<const std::uint8_t> part, const MapWords& w, std::uint16_t first) {
  bool any = false, before = true;
  for (std::size_t b = 0; b + 1 < part.size(); b += 2) {
    const bool idWord = first + b / 2 == 0;
    const bool isBefore = part[b] == w.before[b] && part[b + 1] == w.before[b + 1];
    const bool isAfter = part[b] == w.after[b] && part[b + 1] == w.after[b + 1];
    if (idWord) continue;
    if (!isBefore && !isAfter) return Held::kOther;
    before = before && isBefore;
    any = any || (isAfter && !isBefore);
  }
  return any ? Held::kMix : before ? Held::kNone : Held::kOther;
}

}  // namespace

bool EepromMapLoadCutOff(const QmIoRequest* io, const PgAdapter* adapter, std::span<const std::uint8_t> image,
                         std::size_t* cut, CutNote* found) {
  for (CutNote& n : WriteNote(io, adapter, NoteMedium::kEepromMap).Read(image)) {
    const std::size_t half = n.bytes.size() / 2;
    if (n.bytes.size() % 4 != 0 || n.offset % 2 != 0 || n.offset > image.size() || half > image.size() - n.offset)
      continue;
    const MapWords w = SplitNote(n);
    const std::span<const std::uint8_t> part = image.subspan(n.offset, half);
    if (HeldOfWrite(part, w, static_cast<std::uint16_t>(n.offset / 2)) != Held::kMix) continue;
    std::size_t i = 0;
    while (i < half && part[i] == w.after[i]) ++i;
    if (i == half) continue;
    *cut = n.offset + i;
    *found = std::move(n);
    return true;
  }
  return false;
}

namespace {

// After the station's rule refused the map's NODEID as handed out: where a
// note of this board's shows this very write (`map` at word `first`) and the
// part (`part`, those words now) holds none of its words, the write was cut
// off after the ledger took its NODEID and before its first word, and the
// refusal says so and what finishes the board.
void SayMapNodeIdSpent(QmIoRequest* io, PgAdapter* a, const WriteNote& note, std::uint16_t first,
                       std::span<const std::uint8_t> part, std::span<const std::uint8_t> map) {
  const std::uint32_t size = PartSize(io);
  for (const CutNote& found : note.Read({io->EepromImageCopy, kEepromImageSize})) {
    if (found.offset != 2u * first || found.bytes.size() != 2 * map.size()) continue;
    const MapWords w = SplitNote(found);
    if (!std::equal(map.begin(), map.end(), w.after.begin()) || HeldOfWrite(part, w, first) != Held::kNone) continue;
    std::array<std::uint8_t, kEepromImageSize> image;
    std::copy_n(io->EepromImageCopy, kEepromImageSize, image.begin());
    std::copy(map.begin(), map.end(), image.begin() + 2 * first);
    const LoadedNodeId loaded =
        EepromLoadedNodeId(io->Fuse.HwSuppOtpVer, {image.data(), size}, io->Caps.EepromNodeIdPos,
                           io->Caps.EepromSkipByte, std::min<std::size_t>(io->EepromUsableEnd, size));
    SayNodeIdSpentByACutWriteLine(io, a, loaded.id.data());
    return;
  }
}

// The door: the verdict, the NODEID, then each word. `n` words from `first`
// as one write; the words [keepFirst, keepEnd) are left as the part holds
// them (not written, and the NODEID step takes them from the part). `progress`
// shows the erase's progress line after each word. `noted` (a map load): the
// write goes under the map load's note, put before its first word and gone
// after its last. A note of this very write that a cut run left, on a part
// that holds a mix of its words and the words before it, shows the part as
// that run's board: its NODEID met the station's rule when the note was put,
// and the write is finished as this board's own. A part that holds none of
// its words is told from no other board of the chip: the NODEID is not
// handed to it, and its refusal names the cut write.
PG_Status Door(QmIoRequest* io, PgAdapter* a, std::uint16_t first, const std::uint16_t* words, std::uint32_t n,
               bool progress, std::uint32_t keepFirst = 0, std::uint32_t keepEnd = 0, bool noted = false) {
  if (n == 0) return E_PG_SUCCESS;
  if (PG_Status rc = SwitchVerdict(io, a)) return rc;
  std::uint8_t bytes[kEepromImageSize];
  const std::uint32_t count = std::min<std::uint32_t>(n, kEepromImageSize / 2);
  const auto kept = [&](std::uint32_t i) { return first + i >= keepFirst && first + i < keepEnd; };
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = (2u * (first + i)) % kEepromImageSize;
    bytes[2 * i] = kept(i) ? io->EepromImageCopy[at] : static_cast<std::uint8_t>(words[i]);
    bytes[2 * i + 1] = kept(i) ? io->EepromImageCopy[at + 1] : static_cast<std::uint8_t>(words[i] >> 8);
  }
  const WriteNote note(io, a, NoteMedium::kEepromMap);
  CutNote own;
  bool resumed = false;
  if (noted) {
    if (n != count || 2u * (first + count) > PartSize(io)) return E_PG_WINDOWS_FAILED;
    // The words as the part holds them now (the job may not have read them).
    std::vector<std::uint8_t> noteBytes(4u * count);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint16_t w = 0xFFFF;
      if (EepromReadUshort(io, a, static_cast<std::uint16_t>(first + i), &w) != E_PG_SUCCESS)
        return E_PG_EEPROM_READ_FAIL;
      noteBytes[2 * i] = static_cast<std::uint8_t>(w);
      noteBytes[2 * i + 1] = static_cast<std::uint8_t>(w >> 8);
    }
    std::copy_n(bytes, 2 * count, noteBytes.begin() + 2 * count);
    const std::span<const std::uint8_t> part(noteBytes.data(), 2 * count), map(bytes, 2 * count);
    for (CutNote& found : note.Read({io->EepromImageCopy, kEepromImageSize})) {
      if (found.offset != 2u * first || found.bytes.size() != noteBytes.size()) continue;
      const MapWords w = SplitNote(found);
      if (!std::equal(map.begin(), map.end(), w.after.begin())) continue;
      if (HeldOfWrite(part, w, first) != Held::kMix) continue;
      own = std::move(found);
      resumed = true;
      io->EepromLoadResumed = 1;
      break;
    }
    // This write's note: the cut run's own where it is taken up (it is on
    // disk already), else one of the part's words as they are now.
    const std::vector<std::uint8_t>& put = resumed ? own.bytes : noteBytes;
    if (PG_Status rc = note.Begin(io, a, {io->EepromImageCopy, kEepromImageSize}, 2u * first, put.data(), put.size()))
      return rc;
    if (!resumed) {
      if (const PG_Status rc = PassEepromBytesNodeId(io, a, 2u * first, bytes, 2 * count)) {
        note.Drop();
        if (rc == E_PG_EEPROM_NODEID) SayMapNodeIdSpent(io, a, note, first, part, map);
        return rc;
      }
    }
  } else if (PG_Status rc = PassEepromBytesNodeId(io, a, 2u * first, bytes, 2 * count)) {
    return rc;
  }
  const int nic = EepromNic(a);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (kept(i)) continue;
    if (progress) Say(io, kMsgTrace, "#%d EepromEraseUshort ====>\n", nic);
    const PG_Status rc = EepromWordCommand(io, a, static_cast<std::uint16_t>(first + i), words[i], false);
    if (progress) Say(io, kMsgTrace, "#%d <==== EepromEraseUshort\n", nic);
    if (rc != E_PG_SUCCESS) return rc;
    if (!progress) continue;
    // Console only: the log never sees the progress line.
    PrintMsg(io, kMsgNormal, " %c Proceeding.....%2d%%\r", ProgressSpin(i), static_cast<int>((i + 1) * 200 / (2 * n)));
    std::fflush(ConsoleStream());
  }
  if (noted) {
    note.Drop();
    note.Drop(own);
  }
  return E_PG_SUCCESS;
}

}  // namespace

// ---- the door ----

PG_Status EepromWriteUshort(QmIoRequest* io, PgAdapter* adapter, std::uint16_t index, std::uint16_t value) {
  return Door(io, adapter, index, &value, 1, false);
}

PG_Status EepromWriteWords(QmIoRequest* io, PgAdapter* adapter, std::uint16_t first, const std::uint16_t* words,
                           std::uint32_t n) {
  return Door(io, adapter, first, words, n, false);
}

PG_Status EepromWriteWordsAround(QmIoRequest* io, PgAdapter* adapter, std::uint16_t first, const std::uint16_t* words,
                                 std::uint32_t n, std::uint16_t keepFirst, std::uint16_t keepEnd) {
  return Door(io, adapter, first, words, n, false, keepFirst, keepEnd, true);
}

PG_Status EepromWriteNodeIdWords(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t id[6]) {
  constexpr std::uint32_t kWords = 3;
  const std::uint32_t first = io->Caps.EepromNodeIdPos / 2u;
  if (!id || (first + kWords) * 2u > PartSize(io)) return E_PG_WINDOWS_FAILED;
  // The verdict first: a part that contradicts its switch hands nothing out.
  if (PG_Status rc = SwitchVerdict(io, adapter)) return rc;
  if (PG_Status rc = HandOutNodeId(io, adapter, id)) return rc;
  std::uint16_t words[kWords];
  for (std::uint32_t i = 0; i < kWords; ++i) words[i] = static_cast<std::uint16_t>(id[2 * i] | id[2 * i + 1] << 8);
  return Door(io, adapter, static_cast<std::uint16_t>(first), words, kWords, false);
}

PG_Status EepromEraseAll(QmIoRequest* io, PgAdapter* adapter) {
  EepromTrace trace(io, adapter, "EepromEraseAll");
  if (io->EepromSize < kEepromMinSize || io->EepromSize > kEepromImageSize) return E_PG_EEPROM_ERASE_FAIL;
  std::uint32_t n = io->EepromSize;
  if (!io->EepromEraseWhole) {
    n = io->EepromUsableEnd + 1;
    if (io->PgAction != kPgActionWrite) io->EepromIoErrFlags |= kEepromErrErased;
  }
  const std::uint32_t words = n / 2;
  std::uint16_t blank[kEepromImageSize / 2];
  std::fill(blank, blank + words, std::uint16_t{0xFFFF});
  // A part that contradicts the type switch is said as such.
  if (const PG_Status rc = Door(io, adapter, 0, blank, words, true))
    return rc == E_PG_EEPROM_NOT_SUPPORT ? rc : E_PG_EEPROM_ERASE_FAIL;
  if (n & 1) {
    std::uint16_t w = 0xFFFF;
    PG_Status rc = EepromReadUshort(io, adapter, static_cast<std::uint16_t>(words), &w);
    if (rc == E_PG_SUCCESS) rc = EepromWriteUshort(io, adapter, static_cast<std::uint16_t>(words), w | 0x00FF);
    if (rc != E_PG_SUCCESS) return rc;
  }
  return E_PG_SUCCESS;
}

PG_Status EepromWriteChainBytes(QmIoRequest* io, PgAdapter* adapter, std::uint32_t at, const std::uint8_t* bytes,
                                std::uint32_t length) {
  if (length == 0 || at + length > PartSize(io)) return E_PG_WINDOWS_FAILED;
  std::uint8_t* staging = io->EepromStaging;
  std::memset(staging, 0, sizeof io->EepromStaging);
  const std::uint32_t first = at & ~1u;
  std::uint32_t n = 0;
  if (at & 1) {
    std::uint8_t low = 0xFF;
    if (EepromRead(io, adapter, static_cast<std::uint16_t>(at - 1), &low) != E_PG_SUCCESS) return E_PG_EEPROM_READ_FAIL;
    staging[n++] = low;
  }
  std::memcpy(staging + n, bytes, length);
  n += length;
  if ((at + length) & 1) {
    std::uint8_t high = 0xFF;
    if (EepromRead(io, adapter, static_cast<std::uint16_t>(at + length), &high) != E_PG_SUCCESS)
      return E_PG_EEPROM_READ_FAIL;
    staging[n++] = high;
  }
  if (PG_Status rc = SwitchVerdict(io, adapter)) return rc;
  if (PG_Status rc = PassEepromBytesNodeId(io, adapter, at, bytes, length)) return rc;
  // The write's note (cut_note.h): on disk before the first word, or no word
  // is written; gone after the last.
  const WriteNote note(io, adapter, NoteMedium::kEeprom);
  if (const PG_Status rc = note.Begin(io, adapter, {io->EepromImageCopy, kEepromImageSize}, at, bytes, length))
    return rc;
  for (std::uint32_t i = 0; i < n; i += 2) {
    const auto word = static_cast<std::uint16_t>(staging[i] | staging[i + 1] << 8);
    const PG_Status rc = EepromWordCommand(io, adapter, static_cast<std::uint16_t>((first + i) >> 1), word, false);
    if (rc != E_PG_SUCCESS) return rc;
  }
  note.Drop();
  return E_PG_SUCCESS;
}

// ---- the switch verdict ----

PG_Status SettleEepromTypeSwitch(QmIoRequest* io, PgAdapter* adapter) {
  if (PG_Status rc = CheckEepromTypeSwitch(io, adapter)) return rc;
  if (io->EepromSwitchCheck != kSwitchMeasureAtWrite || !JobWritesEeprom(io)) return E_PG_SUCCESS;
  if (PG_Status rc = SwitchVerdict(io, adapter)) return rc;
  // A measuring write that never ended was the job's first write: the part
  // takes no command more, and the job ends at it.
  return EepromEngineHung(io, adapter) ? E_PG_EEPROM_WRITE : E_PG_SUCCESS;
}

// ---- the size probe ----

EepromMeasure EepromMeasureByAliasing(QmIoRequest* io, PgAdapter* a, std::uint32_t* size) {
  *size = 0;
  std::uint16_t w0 = 0xFFFF;
  if (EepromReadUshort(io, a, 0, &w0) != E_PG_SUCCESS) return EepromMeasure::kUntold;
  // The switch of a 93C56 or 93C66 can reach a 93C46 in frames too wide: the
  // index that shows its word 0's bit 15 is read first (the switch check has
  // read it already where the part answers one value throughout).
  std::uint16_t wrap = 0xFFFF;
  const bool wide = EepromThreeWireSize(io->EepromType) > EepromThreeWireSize(kEeprom93C46);
  if (wide && EepromReadUshort(io, a, kWideWrapIndex, &wrap) != E_PG_SUCCESS) return EepromMeasure::kUntold;
  switch (WriteIdWord(io, a, w0, wide ? &wrap : nullptr)) {
    case IdWord::kHeld: break;
    case IdWord::kWideFrames: *size = EepromThreeWireSize(kEeprom93C46); return EepromMeasure::kSized;
    case IdWord::kNotKept: return EepromMeasure::kNotKept;
    case IdWord::kUntold: return EepromMeasure::kUntold;
  }
  std::uint16_t w64 = 0xFFFF;
  if (Aliases(io, a, 64, &w64)) {
    WriteBack(io, a, 0, w0);
    *size = 128;
    return EepromMeasure::kSized;
  }
  WriteBack(io, a, 64, w64);
  std::uint16_t w128 = 0xFFFF;
  const bool aliased = Aliases(io, a, 128, &w128);
  WriteBack(io, a, 0, w0);
  if (aliased) {
    *size = 256;
    return EepromMeasure::kSized;
  }
  WriteBack(io, a, 128, w128);
  *size = 512;
  return EepromMeasure::kSized;
}

std::uint32_t EepromProbeBlankType(QmIoRequest* io, PgAdapter* a, bool wide, std::uint16_t w0) {
  // The first step is the measurement's: word 0 that does not keep the ID
  // word is put back as it read (a 93C46 taking the strap's frames too wide,
  // whole), and no part of the strap's types is found.
  std::uint16_t wrap = 0xFFFF;
  if (wide && EepromReadUshort(io, a, kWideWrapIndex, &wrap) != E_PG_SUCCESS) return 0;
  if (WriteIdWord(io, a, w0, wide ? &wrap : nullptr) != IdWord::kHeld) return 0;
  if (!wide) {
    WriteBack(io, a, 0, w0);
    return kEeprom93C46;
  }
  std::uint16_t w128 = 0xFFFF;
  const bool small = Aliases(io, a, 128, &w128);
  WriteBack(io, a, 0, w0);
  if (small) return kEeprom93C56;
  WriteBack(io, a, 128, w128);
  return kEeprom93C66;
}

}  // namespace otp
