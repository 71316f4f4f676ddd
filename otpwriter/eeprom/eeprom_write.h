// The EEPROM write layer: the one door to the part's words. Every word the
// tool writes to the part passes here, whatever job, switch or file it comes
// from, and for every write the layer, in this order:
//   1. refuses while the job's type switch verdict is contradicted (103), and
//      settles it first where it is unsettled (by reading, else by the size
//      probe below);
//   2. hands the NODEID the board loads from the part before and after the
//      write (core/loaded_node_id.h: the ID word, the node ID words, then the
//      chain, every record shape, the last writer of each address register
//      winning) to the station's rule (PassNodeIdChange,
//      core/cfg_writeback.h): a NODEID that was handed out before and that
//      the board does not load already is refused, nothing is written; a new
//      one is entered in the ledger; a write that hands out a NODEID of its
//      own (the node ID words' writer, EepromWriteNodeIdWords) takes the
//      station's hand-out step first (HandOutNodeId), here and nowhere else;
//   3. for an append to the record chain and for a map load, puts the
//      write-ahead note (core/cut_note.h) on disk before the first word and
//      drops it after the last;
//   4. writes the words by the word-write primitive, which only this layer
//      reaches (eeprom_word_command.h).
//
// The size probe is the one writer before the verdict: its words (the ID
// word and the blank value, each written back) are written by the probe's
// own entry points below, which are part of the layer; the door's writes
// cannot skip the verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "otpwriter/core/cut_note.h"
#include "otpwriter/core/run_record.h"

namespace otp {

// ---- the door ----

// Word `index` set to `value`: 0, 99, 108; 103 when the part contradicts the
// type switch (99 when it kept no measuring word); the ledger's code (14, 101, 7 ...) when the NODEID the write
// leaves is refused (nothing written).
PG_Status EepromWriteUshort(QmIoRequest* io, PgAdapter* adapter, std::uint16_t index, std::uint16_t value);
// `n` consecutive words from `first` as one write: the NODEID the part holds
// is looked at once, before the first word and after the last.
PG_Status EepromWriteWords(QmIoRequest* io, PgAdapter* adapter, std::uint16_t first, const std::uint16_t* words,
                           std::uint32_t n);
// EepromWriteWords with the words [keepFirst, keepEnd) left as the part holds
// them (a map loaded with "/manchg" around the part's node ID words): one
// write, the NODEID looked at once with those words the part's own.
// The write goes under a note (core/cut_note.h) that names the words as the
// part holds them before it and as they are written: put before the first
// word, gone after the last. A note of the same words that a cut run left,
// on a part that holds a mix of the words before and the written ones (one
// written word at least besides the ID word), shows this board as that
// run's: its NODEID is the board's own, and the words are written again. A
// part that holds none of them is refused as any board whose NODEID the
// ledger holds, with the line that names the cut write (0x65). 98 when a
// word cannot be read, 7 when the note cannot be put.
PG_Status EepromWriteWordsAround(QmIoRequest* io, PgAdapter* adapter, std::uint16_t first, const std::uint16_t* words,
                                 std::uint32_t n, std::uint16_t keepFirst, std::uint16_t keepEnd);
// The node ID words (from EepromNodeIdPos) set to `id`, a NODEID this write
// hands out (a CFG's, a typed one, the fuse's copied, the board's own kept):
// after the switch verdict and before the first word, the station's hand-out
// step (HandOutNodeId, core/cfg_writeback.h: refused when the station handed
// it out before and the board, as read in this job, does not carry it; else
// entered in the ledger and, in a job that advances the CFG, spent), then the
// NODEID the board loads after the write as for every write. No other code
// hands out a NODEID the part's words take. 0, 99 or 108 (a word's write),
// 103, 255 (no room for the words), or the ledger's code (nothing written).
PG_Status EepromWriteNodeIdWords(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t id[6]);
// 0 or 108; 103 when the part contradicts the type switch (nothing erased).
// Without "/eraseall" the last five bytes (status byte and write counter) stay.
PG_Status EepromEraseAll(QmIoRequest* io, PgAdapter* adapter);
// Raw chain bytes at `at` (odd starts and ends keep their neighbour bytes),
// noted before the first word (cut_note.h): 0, 98 (a neighbour read), 7 (no
// note), 255 (does not fit the part), the ledger's code (nothing written), or
// a write's code. The NODEID step walks the chain after the write: bytes
// behind the chain's end that it reaches (a record built there earlier,
// header last) are read first (98 when one cannot be).
PG_Status EepromWriteChainBytes(QmIoRequest* io, PgAdapter* adapter, std::uint32_t at, const std::uint8_t* bytes,
                                std::uint32_t length);

// A code with which the station's rule (or a ledger that cannot take the
// NODEID) refused a write before its first word: the writers above the door
// hand it on as it is, not as a failed write.
inline bool EepromWriteRefusedByLedger(PG_Status rc) {
  constexpr PG_Status kFlashNodeId = static_cast<PG_Status>(44);
  return rc == E_PG_FILE_OPEN_ERROR || rc == E_PG_CHECK_CFG_FILE || rc == E_PG_EEPROM_NODEID ||
         rc == E_PG_EFUSE_NODEID || rc == kFlashNodeId;
}

// Whether `image` (the part as read) is a board whose map load was cut off
// by this tool: a note of a map load (EepromWriteWordsAround) whose words the
// part holds as a mix of the words before it and the map's. *cut is the first
// byte at which the part is not yet the map's (a record the walk finds there
// is the cut one), *found the note.
bool EepromMapLoadCutOff(const QmIoRequest* io, const PgAdapter* adapter, std::span<const std::uint8_t> image,
                         std::size_t* cut, CutNote* found);

// ---- the switch verdict ----

// With access open, before the job's first read or write of content: the
// switch checked by reading (CheckEepromTypeSwitch) and, in a job that writes
// the part, a part that reading cannot tell measured now. 0; 103 with the
// part's warning when the part contradicts the switch, so every job kind ends
// alike before it has read or written any content; 99 (the write failure)
// when a measuring write never ended (the job's first write) or the part did
// not keep the measuring word (no word of the job is written).
PG_Status SettleEepromTypeSwitch(QmIoRequest* io, PgAdapter* adapter);

// ---- the size probe (its own entry points: nothing else writes by them) ----

// The size probe's outcome.
enum class EepromMeasure : std::uint8_t {
  kSized,    // *size is the part's
  kNotKept,  // word 0 does not keep the ID word (no part answers, or it takes no write or stores it wrongly)
  kUntold,   // the ID word's write never ended, or a read failed
};
// The part's size from the words that alias word 0: 128 when word 64 does,
// 256 when word 128 does, else 512; 128 too when, with the switch of a
// 93C56 or 93C66, the ID word reads back as a 93C46 answers that takes those
// frames two address bits too wide. Words 0, 64 and 128 end as they were
// (word 0 that does not keep the ID word is written back as reading showed
// it). *size is 0 unless kSized.
EepromMeasure EepromMeasureByAliasing(QmIoRequest* io, PgAdapter* adapter, std::uint32_t* size);
// A blank three-wire part without a switch: whether word 0 keeps the ID word
// (else 0, no part), and with `wide` (the 93C56 / 93C66 strap) whether word
// 128 aliases it. kEeprom93C46, kEeprom93C56, kEeprom93C66 or 0; word 0 (and
// 128) end as they were (`w0`).
std::uint32_t EepromProbeBlankType(QmIoRequest* io, PgAdapter* adapter, bool wide, std::uint16_t w0);

}  // namespace otp
