#include "otpwriter/eeprom/eeprom_access.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/medium_ops.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/progress.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/reg_poll.h"
#include "otpwriter/core/switch_verdict.h"
#include "otpwriter/eeprom/eeprom_util.h"
#include "otpwriter/eeprom/eeprom_write.h"

namespace otp {
namespace {

constexpr std::uint16_t kStrapReg = 0xDC00;
constexpr std::uint16_t kPinSelReg = 0xDC26;
constexpr std::uint16_t kIfSelReg = 0xDC48;
constexpr std::uint16_t kEnableReg = 0xDC84;
constexpr std::uint16_t kPadRegs[3] = {0xDC06, 0xDC08, 0xDC0A};
constexpr std::uint16_t kPadSourceBp = 0xD038;   // 0xDC08 on chip 0x2001 without breakpoints
constexpr std::uint16_t kPadSource08 = 0xD03A;
constexpr std::uint16_t kPadSource0A = 0xD03C;
constexpr std::uint16_t kPadSource06 = 0xD03E;
constexpr std::uint16_t kBreakpoint0 = 0xFC28;
constexpr int kBreakpoints = 8;
constexpr std::uint16_t kProbeWord = 56;

// The access register: command, busy bits and data in one dword.
constexpr BusyReg kAccess = kEepromAccessEngine;

// A command written and waited out. One that does not end (timed out, or not
// seen idle after a failed write or poll; the controller busy before the job's
// first command) leaves the controller hung in the register layer, which
// sends it nothing more; with the adapter gone there is nothing to wait for.
Issue Command(QmIoRequest* io, PgAdapter* a, std::uint32_t command, std::uint32_t busy) {
  return IssueAndWait(io, a, kAccess, command, busy).how;
}

bool Hung(const QmIoRequest* io, const PgAdapter* a) { return EepromEngineHung(io, a); }

PG_Status NoteLost(QmIoRequest* io, PG_Status rc) { return NoteEepromLost(io, rc); }

// The data word of a read command for word `index`: 0 or 98 (time-out text
// given), *value preset to 0xFFFF.
PG_Status ReadWordRaw(QmIoRequest* io, PgAdapter* a, std::uint16_t index, const char* timeoutText,
                      std::uint16_t* value) {
  *value = 0xFFFF;
  if (Hung(io, a)) return E_PG_EEPROM_READ_FAIL;
  const std::size_t at = index & 0xFF;
  if (io->EepromWordRead[at]) {
    *value = io->EepromWordsRead[at];
    return E_PG_SUCCESS;
  }
  const std::uint32_t command = kEepromReadCmd | static_cast<std::uint32_t>(index & 0xFF) << 16;
  switch (Command(io, a, command, kEepromReadCmd)) {
    case Issue::kDone: break;
    case Issue::kTimedOut:
      Say(io, kMsgNormal, "%s\n", timeoutText);
      return E_PG_EEPROM_READ_FAIL;
    case Issue::kNotIdle:
    case Issue::kWriteFailed:
    case Issue::kReadFailed: return E_PG_EEPROM_READ_FAIL;
  }
  std::uint32_t v = 0;
  if (!DirectReadValue(io, a, kAccessPla, kEepromAccessReg, 4, &v)) return E_PG_EEPROM_READ_FAIL;
  *value = static_cast<std::uint16_t>(v);
  if (io->EepromKeepReads) {
    io->EepromWordsRead[at] = *value;
    io->EepromWordRead[at] = 1;
  }
  return E_PG_SUCCESS;
}

// One register of 1 or 2 bytes changed by `keep` and `set`.
int Modify(QmIoRequest* io, PgAdapter* a, std::uint16_t reg, std::uint16_t width, std::uint32_t keep,
           std::uint32_t set) {
  std::uint32_t v = 0;
  if (!DirectReadValue(io, a, kAccessPla, reg, width, &v)) return 0;
  return DirectWriteValue(io, a, kAccessPla, reg, width, (v & keep) | set);
}

// A 16-bit register copied from another.
int CopyWord(QmIoRequest* io, PgAdapter* a, std::uint16_t from, std::uint16_t to) {
  std::uint32_t v = 0;
  if (!DirectReadValue(io, a, kAccessPla, from, 2, &v)) return 0;
  return DirectWriteValue(io, a, kAccessPla, to, 2, v);
}

// Chip 0x2001 with every breakpoint register 0 in both spaces.
bool NoBreakpoints(QmIoRequest* io, PgAdapter* a) {
  if (EepromChip(io, a) != 0x2001) return false;
  for (int i = 0; i < kBreakpoints; ++i) {
    const auto reg = static_cast<std::uint16_t>(kBreakpoint0 + 2 * i);
    for (std::uint8_t space : {kAccessPla, kAccessUsb}) {
      std::uint32_t v = 0;
      if (!DirectReadValue(io, a, space, reg, 2, &v) || v != 0) return false;
    }
  }
  return true;
}

bool Foreign(std::uint16_t w0, std::uint16_t wx) {
  auto blank = [](std::uint16_t w) { return w == 0 || w == 0xFFFF; };
  return !blank(w0) && !blank(wx) && w0 != kEepromIdWord;
}

// Words 0 and 56 of the selected part; true when the content is foreign.
bool ProbeContent(QmIoRequest* io, PgAdapter* a, std::uint16_t* w0, const char* warning) {
  std::uint16_t wx = 0xFFFF;
  EepromReadUshort(io, a, 0, w0);
  EepromReadUshort(io, a, kProbeWord, &wx);
  PrintMsg(io, kMsgTrace, "Word0 = %x, Wordx = %x\n", *w0, wx);
  if (!Foreign(*w0, wx)) return false;
  SayColored(io, kMsgTrace, kColorWarning, "%s\n", warning);
  SayColored(io, kMsgTrace, kColorWarning, "Please check EEPROM type.\n");
  return true;
}

// The 93C56 / 93C66 strap.
bool Strap5666(QmIoRequest* io, PgAdapter* a) {
  const std::uint32_t f = EepromFamily(io, a);
  std::uint32_t v = 0;
  if (f & kFamily2500) return DirectReadValue(io, a, kAccessPla, kPinSelReg, 1, &v) && (v & 1);
  if (f & (kFamilyFe | kFamilyGbe)) return DirectReadValue(io, a, kAccessPla, kStrapReg, 1, &v) && (v & 0x0B) == 0x02;
  return false;
}

}  // namespace

PG_Status EepromPartNotOfItsSwitch(QmIoRequest* io) {
  io->EepromSwitchCheck = kSwitchContradicted;
  SayColored(io, kMsgNormal, kColorWarning, "%s\n",
             io->EepromType == kEeprom93C46 ? "Warning!!! EEPROM type may not be 93c46."
             : io->EepromType == kEepromTwsi ? "Warning!!! EEPROM type may not be twsi."
                                             : "Warning!!! EEPROM type may not be 93c56/66.");
  SayColored(io, kMsgNormal, kColorWarning, "Please check EEPROM type.\n");
  return E_PG_EEPROM_NOT_SUPPORT;
}

namespace {

PG_Status NotOfItsType(QmIoRequest* io) { return EepromPartNotOfItsSwitch(io); }
std::uint32_t ThreeWireSize(std::uint32_t type) { return EepromThreeWireSize(type); }

// Words `at` to `at` + 3 equal `head`; false too when a read failed.
bool Repeats(QmIoRequest* io, PgAdapter* a, const std::uint16_t (&head)[4], std::uint16_t at, bool* readFailed) {
  bool same = true;
  for (std::uint16_t k = 0; k < 4; ++k) {
    std::uint16_t w = 0xFFFF;
    if (EepromReadUshort(io, a, static_cast<std::uint16_t>(at + k), &w) != E_PG_SUCCESS) *readFailed = true;
    same = same && w == head[k];
  }
  return same && !*readFailed;
}

// The part's size in bytes by reading alone, for a part whose word 0 holds
// the ID word: words 0-3 (ID word, node ID) come again where the part wraps,
// so the first of `sizes` (ascending) at whose end the words repeat, else
// the last. 0 when reading cannot tell: word 0 without the ID word, or a read
// failed.
std::uint32_t SizeByReading(QmIoRequest* io, PgAdapter* a, std::initializer_list<std::uint32_t> sizes) {
  std::uint16_t head[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  for (std::uint16_t k = 0; k < 4; ++k)
    if (EepromReadUshort(io, a, k, &head[k]) != E_PG_SUCCESS) return 0;
  if (head[0] != kEepromIdWord) return 0;
  bool readFailed = false;
  for (const std::uint32_t size : sizes) {
    if (size == *(sizes.end() - 1)) return size;
    if (Repeats(io, a, head, static_cast<std::uint16_t>(size / 2), &readFailed)) return size;
    if (readFailed) return 0;
  }
  return 0;
}

bool RepeatsAt(QmIoRequest* io, PgAdapter* a, const std::uint16_t* window, std::uint16_t n, std::uint16_t at,
               bool* readFailed);

// A word no missing part answers: neither blank (0xFFFF) nor cleared.
bool Answers(std::uint16_t w) { return w != 0xFFFF && w != 0x0000; }

// On the 93C56 / 93C66 strap, words 0-3 (not all one value) read again at
// word 128 on a part that wraps there: one that does not is a 93C66, told by
// reading. False when the words repeat (either part) or a read failed.
bool ContentBeyond256(QmIoRequest* io, PgAdapter* a) {
  std::uint16_t head[4];
  for (std::uint16_t k = 0; k < 4; ++k)
    if (EepromReadUshort(io, a, k, &head[k]) != E_PG_SUCCESS) return false;
  if (head[1] == head[0] && head[2] == head[0] && head[3] == head[0]) return false;
  bool readFailed = false;
  return !RepeatsAt(io, a, head, 4, 128, &readFailed) && !readFailed;
}

// The type without a switch. A part whose word 0 holds the ID word is sized
// by reading; any other is probed by writing (its word 0 and the words that
// alias it, each written back) only where reading cannot tell (a part whose
// word 0 holds other content answers, and on the 93C46 strap has one size; on
// the 93C56 / 93C66 strap content that does not come again at word 128 is a
// 93C66), and only in a job that writes the part anyway: in
// any other job reading cannot tell a blank part from none, and it is taken
// as none, and *untold is set (a two-wire part is measured likewise only in a
// job that writes it). 0 when no part is found.
std::uint32_t ProbeType(QmIoRequest* io, PgAdapter* a, std::uint32_t* twsiSize, bool* untold) {
  std::uint16_t w0 = 0xFFFF;
  const bool writes = JobWritesEeprom(io);
  if (IsTwsiEeprom(io, a)) {
    SetEepromInterfaceType(io, a, kEepromTwsi);
    if (ProbeContent(io, a, &w0, "Warning!!! EEPROM type may not be twsi.")) return 0;
    *untold = w0 != kEepromIdWord && !writes;
    return CheckTwsiEepromSize(io, a, twsiSize) == E_PG_SUCCESS && *twsiSize ? kEepromTwsi : 0;
  }
  if (Strap5666(io, a)) {
    SetEepromInterfaceType(io, a, kEeprom93C56);
    if (ProbeContent(io, a, &w0, "Warning!!! EEPROM type may not be 93c56/66.")) return 0;
    if (w0 == kEepromIdWord) {
      const std::uint32_t size = SizeByReading(io, a, {256, 512});
      return size == 256 ? kEeprom93C56 : size == 512 ? kEeprom93C66 : 0;
    }
    if (Answers(w0) && ContentBeyond256(io, a)) return kEeprom93C66;
    *untold = !writes;
    return writes ? EepromProbeBlankType(io, a, true, w0) : 0;
  }
  SetEepromInterfaceType(io, a, kEeprom93C46);
  if (ProbeContent(io, a, &w0, "Warning!!! EEPROM type may not be 93c46.")) return 0;
  // Content that is no ID word is a part that answers, and the strap has
  // one size: nothing to measure (the content is the job's to judge).
  if (w0 == kEepromIdWord || Answers(w0)) return kEeprom93C46;
  *untold = !writes;
  return writes ? EepromProbeBlankType(io, a, false, w0) : 0;
}

// A 93C56 or 93C66 read in the frames of a 93C46 (6 address bits) takes two
// more address bits from the clocks meant for data: the engine samples two
// floating bits (1) and the part's dummy 0 ahead of each word. Every word of
// the switch's 64 reads so: the part is larger than the switch says. One
// word that does not (a 93C46 holds any value) ends the reading; a failed
// read tells nothing.
bool InNarrowFrames(QmIoRequest* io, PgAdapter* a) {
  constexpr std::uint16_t kLeadMask = 0xE000;
  constexpr std::uint16_t kLead = 0xC000;
  for (std::uint16_t k = 0; k < 64; ++k) {
    std::uint16_t w = 0xFFFF;
    if (EepromReadUshort(io, a, k, &w) != E_PG_SUCCESS || (w & kLeadMask) != kLead) return false;
  }
  return true;
}

// Words `at` to `at` + n - 1 (n at most 4) equal `window`; false too when a
// read failed.
bool RepeatsAt(QmIoRequest* io, PgAdapter* a, const std::uint16_t* window, std::uint16_t n, std::uint16_t at,
               bool* readFailed) {
  bool same = true;
  for (std::uint16_t k = 0; k < n; ++k) {
    std::uint16_t w = 0xFFFF;
    if (EepromReadUshort(io, a, static_cast<std::uint16_t>(at + k), &w) != E_PG_SUCCESS) *readFailed = true;
    same = same && w == window[k];
  }
  return same && !*readFailed;
}

// A part of the switch's size, read in the switch's frames, answers words
// 0-3 again at every multiple of its size that the word index reaches, so
// content found at one of them in place of the lead (words 0-3, one value)
// tells the switch wrong for certain: the part is larger (a part whose lower
// half is erased and whose upper half holds content). A job that writes the
// part reads these words (12 at most) before it scans on, as the largest
// part's content is found there in a few reads. *readFailed: a read failed,
// which tells nothing.
PG_Status LeadAtEveryTwin(QmIoRequest* io, PgAdapter* a, const std::uint16_t (&lead)[4], std::uint16_t words,
                          bool* readFailed) {
  for (std::uint32_t at = words; at < 256; at += words) {
    const bool same = RepeatsAt(io, a, lead, 4, static_cast<std::uint16_t>(at), readFailed);
    if (*readFailed) return E_PG_SUCCESS;
    if (!same) return NotOfItsType(io);
  }
  return E_PG_SUCCESS;
}

// With the switch of a 93C66, the part whose words 0 to `first` - 1 hold one
// value and whose word `first` holds another (`word`) is a 93C66, told by
// reading for certain when two words show it. In the frames of a 93C56 or
// 93C66 (the switch's) the parts that can answer are: a 93C66, which answers
// every word index as its own; a 93C56, which wraps at word 128 and answers
// word k + 128 as word k; a 93C46, which takes those frames 2 address bits
// too wide (a 2.5GbE chip selects the frames by the switch) and answers the
// four words 4j to 4j + 3 alike, from its word j; and no part (or one the
// selection does not reach), which answers 0xFFFF throughout. Where the
// straps select the frames of a 93C46 instead (FE and GbE chips), any part
// answers word k + 128 as word k. No part is larger, as the word index
// holds 256 words. So a word that differs from its partner 128 words away
// rules out the 93C56, the missing part and the frames of a 93C46, and an
// aligned group of four words that are not alike rules out the 93C46 in the
// wide frames: what is left is a 93C66. A part that shows neither (or a
// failed read) is left to the measurement.
bool ReadAsA93C66(QmIoRequest* io, PgAdapter* a, std::uint16_t first, std::uint16_t word) {
  if (io->EepromType != kEeprom93C66 || first == 0 || first > 255) return false;
  std::uint16_t w = 0xFFFF;
  // Word `first` - 128 read the lead's value on the way to `first`.
  if (first < 128) {
    if (EepromReadUshort(io, a, static_cast<std::uint16_t>(first + 128), &w) != E_PG_SUCCESS || w == word)
      return false;
  }
  // Word `first` - 1 read the lead's value and lies in the same group unless
  // `first` begins one.
  if (first % 4 != 0) return true;
  for (std::uint16_t k = 1; k < 4; ++k) {
    if (EepromReadUshort(io, a, static_cast<std::uint16_t>(first + k), &w) != E_PG_SUCCESS) return false;
    if (w != word) return true;
  }
  return false;
}

// The switch against the part, by reading alone, in the switch's frames. A
// part of the switch's size answers every word again one size further on
// (its index wraps there), whatever it holds; a part of half that size
// answers it again half a size further on. So the first words that do not
// all hold one value (words 0-3, else the first word beyond them that differs
// from word 0) are read again there: not answered again at the switch's
// size, the part is larger; answered again at half of it, smaller. A part
// that answers one value over twice the switch's size (blank, or cleared)
// cannot be told by reading: it is measured before the job's first write, in
// a job that writes it. On GbE and 2.5GbE chips a 93C56 or 93C66 read in the
// frames of a 93C46 is found by its answers (InNarrowFrames). A read that
// failed tells nothing. 0 or 103.
//
// Where words 0-3 hold one value, a job that writes the part takes from this
// reading only what is certain and measures the rest before its first write
// (the probe writes a blank part's words and writes them back): a larger
// part (content where a part of the switch's size repeats the lead or the
// word found) ends it with 103 and no write; a part that answers the word
// found again half the switch's size further on may be smaller, or of the
// switch's size holding that word twice, so it is measured; and a part that
// reads as of the switch's size is one only where no larger part can answer
// so, that is with the switch of a 93C66 (ReadAsA93C66), so any other is
// measured too (a larger part can hold its content twice).
PG_Status ReadTheSwitch(QmIoRequest* io, PgAdapter* a) {
  io->EepromSwitchCheck = kSwitchMeasureAtWrite;
  const auto words = static_cast<std::uint16_t>(ThreeWireSize(io->EepromType) / 2);
  if (words == 0) return E_PG_SUCCESS;
  std::uint16_t window[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  for (std::uint16_t k = 0; k < 4; ++k)
    if (EepromReadUshort(io, a, k, &window[k]) != E_PG_SUCCESS) return E_PG_SUCCESS;
  constexpr std::uint16_t kLeadMask = 0xE000;
  constexpr std::uint16_t kLead = 0xC000;
  if (io->EepromType == kEeprom93C46 && !(EepromFamily(io, a) & kFamilyFe) && (window[0] & kLeadMask) == kLead &&
      InNarrowFrames(io, a))
    return NotOfItsType(io);
  const bool oneLead = window[1] == window[0] && window[2] == window[0] && window[3] == window[0];
  const bool certainOnly = oneLead && JobWritesEeprom(io);
  // The word index holds 256 words: no part is larger than a 93C66. A job
  // that only reads scans twice the switch's size; one that writes the part
  // scans the whole index, which tells the larger part by its content
  // wherever it lies before the measurement would write.
  const std::uint16_t span = words < 128 && !certainOnly ? static_cast<std::uint16_t>(2 * words) : 256;
  std::uint16_t first = 0;  // the window's first word
  std::uint16_t n = 4;
  const std::uint16_t value = window[0];
  if (oneLead) {
    if (certainOnly) {
      bool readFailed = false;
      if (PG_Status rc = LeadAtEveryTwin(io, a, window, words, &readFailed)) return rc;
      if (readFailed) return E_PG_SUCCESS;
    }
    first = span;
    for (std::uint16_t k = 4; k < span; ++k) {
      std::uint16_t w = 0xFFFF;
      if (EepromReadUshort(io, a, k, &w) != E_PG_SUCCESS) return E_PG_SUCCESS;
      if (w != value) {
        first = k;
        window[0] = w;
        break;
      }
    }
    if (first == span) return E_PG_SUCCESS;  // one value throughout: reading cannot tell
    // A part of the switch's size would have answered this word at its
    // twin below the switch's size.
    if (first >= words) return NotOfItsType(io);
    n = 1;
  }
  bool readFailed = false;
  const bool larger = words < 256 && !RepeatsAt(io, a, window, n, static_cast<std::uint16_t>(first + words), &readFailed);
  if (readFailed) return E_PG_SUCCESS;
  if (larger) return NotOfItsType(io);
  const auto half = static_cast<std::uint16_t>(words / 2);
  const bool smaller = io->EepromType != kEeprom93C46 && first < half &&
                       RepeatsAt(io, a, window, std::min<std::uint16_t>(n, static_cast<std::uint16_t>(half - first)),
                                 static_cast<std::uint16_t>(first + half), &readFailed);
  if (readFailed) return E_PG_SUCCESS;
  if (smaller) return certainOnly ? E_PG_SUCCESS : NotOfItsType(io);
  if (certainOnly && !ReadAsA93C66(io, a, first, window[0])) return E_PG_SUCCESS;
  io->EepromSwitchCheck = kSwitchSettled;
  return E_PG_SUCCESS;
}

// ReadTheSwitch with the words it reads kept for the job's own reads of the
// part, so that the content the check has read is not read twice.
PG_Status SwitchByReading(QmIoRequest* io, PgAdapter* a) {
  io->EepromKeepReads = 1;
  const PG_Status rc = ReadTheSwitch(io, a);
  io->EepromKeepReads = 0;
  return rc;
}

PG_Status DetectType(QmIoRequest* io, PgAdapter* a) {
  io->EepromSwitchCheck = kSwitchSettled;
  std::uint32_t twsiSize = 0;
  const bool known = io->EepromType != 0 || io->EepromTypeGiven;
  // "/twsi": the part is measured. Without two-wire support nothing can
  // measure it: no usable size. A failed measurement is this adapter's; the
  // switch stays for the adapters after it (the per-adapter reset keeps a
  // given type), so the type is not cleared here.
  const bool twsiFailed = known && io->EepromType == kEepromTwsi &&
                          (!io->Caps.HwSuppTwsiEeprom || CheckTwsiEepromSize(io, a, &twsiSize) != E_PG_SUCCESS ||
                           twsiSize == 0);
  // A three-wire switch names the size the layout is written for. On FE
  // chips the straps pick the frames, and on GbE and 2.5GbE chips a 93C56
  // and a 93C66 take the same frames, so the switch can name another size
  // than the part has. Nothing is probed here: the job checks the switch
  // against the part by reading (CheckEepromTypeSwitch) and, when reading
  // cannot tell, the part is measured before the job's first write, so a job
  // that only reads writes nothing.
  if (known && ThreeWireSize(io->EepromType) != 0 && (EepromFamily(io, a) & (kFamilyFe | kFamilyGbe | kFamily2500)))
    io->EepromSwitchCheck = kSwitchUnread;
  if (!known) {
    const std::uint8_t ver = io->Caps.HwSuppEepromTypeDetect;
    const bool efuseWrite = (io->PgTarget & kTargetEfuse) && io->PgAction == kPgActionWrite && io->WreepfssFlag;
    if (ver == 1 && !IsTwsiEeprom(io, a) &&
        ((EepromIsTarget(io) && io->PgAction != kPgActionEfCompareEeprom) || efuseWrite)) {
      SayColored(io, kMsgNormal, kColorError, "\n Please Assign EEPROM Type (Using /93c46, /93c56 or /93c66).\n");
      io->EepromHwLost = 0;
      return E_PG_EEPROM_CONFIG;
    }
    if (ver == 2 && !EepromTypeOptionValid(io)) {
      SayColored(io, kMsgNormal, kColorError,
                 "\n Please Assign EEPROM Type (Using /93c46, /93c56, /93c66 or /twsi).\n");
      io->EepromHwLost = 0;
      return E_PG_EEPROM_CONFIG;
    }
    bool untold = false;
    io->EepromType = ProbeType(io, a, &twsiSize, &untold);
    // An EEPROM job that only reads cannot size a part without the ID word
    // (blank, or none at all): the type must be named, with the line the
    // chip's other jobs ask for it with (the one that names "/twsi" where
    // the straps pick a two-wire part). Every such job asks, the compare
    // with the fuse too; an engine left busy has said why it read nothing.
    if (untold && !Hung(io, a) && EepromIsTarget(io)) {
      const bool twoWire = ver == 2 || IsTwsiEeprom(io, a);
      SayColored(io, kMsgNormal, kColorError,
                 twoWire ? "\n Please Assign EEPROM Type (Using /93c46, /93c56, /93c66 or /twsi).\n"
                         : "\n Please Assign EEPROM Type (Using /93c46, /93c56 or /93c66).\n");
      io->EepromHwLost = 0;
      return E_PG_EEPROM_CONFIG;
    }
  }
  std::uint32_t size = ThreeWireSize(io->EepromType);
  if (io->EepromType == kEepromTwsi) size = twsiSize;
  if (io->EepromType == kEepromUserSize) size = io->EepromUserSize;
  // The images and the 8-bit word index hold 512 bytes; the layout needs 14.
  if (twsiFailed || size < kEepromMinSize || size > kEepromImageSize) {
    SayColored(io, kMsgNormal, kColorWarning, "EEPROM does not exist!!!\n");
    return E_PG_EEPROM_NOT_SUPPORT;
  }
  io->EepromSize = static_cast<std::uint16_t>(size);
  io->EepromUsableEnd = size - kEepromTrailBytes;
  return E_PG_SUCCESS;
}

}  // namespace

bool EepromIsTarget(const QmIoRequest* io) { return !(io->PgTarget & (kTargetEfuse | kTargetFlash)); }

PG_Status EepromRead(QmIoRequest* io, PgAdapter* adapter, std::uint16_t address, std::uint8_t* value) {
  EepromTrace trace(io, adapter, "EepromRead");
  std::uint16_t word = 0xFFFF;
  const PG_Status rc = ReadWordRaw(io, adapter, static_cast<std::uint16_t>(address >> 1),
                                   "Eeprom read R access flag not changed.", &word);
  *value = static_cast<std::uint8_t>(address & 1 ? word >> 8 : word);
  return NoteLost(io, rc);
}

PG_Status EepromReadUshort(QmIoRequest* io, PgAdapter* adapter, std::uint16_t index, std::uint16_t* value) {
  EepromTrace trace(io, adapter, "EepromReadUshort");
  const PG_Status rc = ReadWordRaw(io, adapter, index, "Eeprom read short R access flag not changed.", value);
  if (rc == E_PG_SUCCESS) {
    Say(io, kMsgTrace, "#%d reg = %x, data = %x\n", EepromNic(adapter), index, *value);
  } else {
    Say(io, kMsgNormal, "#%d  Read reg = %x, data = %x Failed\n", EepromNic(adapter), index, *value);
  }
  return NoteLost(io, rc);
}

// ---- opening and closing ----

int StorePADMUXSetting(QmIoRequest* io, PgAdapter* adapter) {
  Say(io, kMsgTrace, "#%d StorePADMUXSetting...\n", EepromNic(adapter));
  int ok = 1;
  for (int i = 0; i < 3; ++i) {
    io->EepromPadmuxSave[i] = 0;
    std::uint32_t v = 0;
    if (DirectReadValue(io, adapter, kAccessPla, kPadRegs[i], 2, &v)) {
      io->EepromPadmuxSave[i] = static_cast<std::uint16_t>(v);
    } else {
      Say(io, kMsgNormal, "#%d StorePADMUXSetting fail!!!\n", EepromNic(adapter));
      ok = 0;
    }
  }
  return ok;
}

int WritePADMUXSetting(QmIoRequest* io, PgAdapter* adapter) {
  Say(io, kMsgTrace, "#%d WritePADMUXSetting...\n", EepromNic(adapter));
  const std::uint16_t source08 = NoBreakpoints(io, adapter) ? kPadSourceBp : kPadSource08;
  if (CopyWord(io, adapter, source08, 0xDC08) && CopyWord(io, adapter, kPadSource0A, 0xDC0A) &&
      CopyWord(io, adapter, kPadSource06, 0xDC06))
    return 1;
  Say(io, kMsgNormal, "#%d WritePADMUXSetting fail!!!\n", EepromNic(adapter));
  return 0;
}

int RestorePADMUXSetting(QmIoRequest* io, PgAdapter* adapter) {
  Say(io, kMsgTrace, "#%d RestorePADMUXSetting...\n", EepromNic(adapter));
  for (int i = 0; i < 3; ++i) {
    if (!DirectWriteValue(io, adapter, kAccessPla, kPadRegs[i], 2, io->EepromPadmuxSave[i])) {
      Say(io, kMsgNormal, "#%d RestorePADMUXSetting fail!!!\n", EepromNic(adapter));
      return 0;
    }
  }
  return 1;
}

int SetEepromInterfaceType(QmIoRequest* io, PgAdapter* adapter, std::uint32_t type) {
  if (!(EepromFamily(io, adapter) & kFamily2500) || type < kEeprom93C46 || type > kEepromTwsi) return 1;
  return Modify(io, adapter, kIfSelReg, 2, 0xFE3F, type == kEepromTwsi ? 0x100 : 0x80);
}

int SetEepromPinSelect(QmIoRequest* io, PgAdapter* adapter, std::uint32_t type) {
  if (!(EepromFamily(io, adapter) & kFamily2500) || type < kEeprom93C46 || type > kEepromTwsi) return 1;
  if (type == kEepromTwsi) return Modify(io, adapter, kPinSelReg, 1, ~1u, 0) && Modify(io, adapter, kStrapReg, 1, ~1u, 1);
  return Modify(io, adapter, kStrapReg, 1, ~1u, 0) &&
         Modify(io, adapter, kPinSelReg, 1, ~1u, type == kEeprom93C46 ? 0 : 1);
}

std::uint32_t EepromConfigEnable(QmIoRequest* io, PgAdapter* adapter) {
  Say(io, kMsgTrace, "#%d EepromConfigEnable...\n", EepromNic(adapter));
  const std::uint32_t f = EepromFamily(io, adapter);
  int ok = 1;
  if (f & kFamilyFe) {
    StorePADMUXSetting(io, adapter);  // a failed save is reported and the opening goes on
    ok = WritePADMUXSetting(io, adapter);
  } else if (f & (kFamilyGbe | kFamily2500)) {
    ok = Modify(io, adapter, kEnableReg, 1, ~0u, 1);
    if (ok && (f & kFamily2500))
      ok = SetEepromInterfaceType(io, adapter, io->EepromType) && SetEepromPinSelect(io, adapter, io->EepromType);
  }
  if (!ok) Say(io, kMsgNormal, "#%d EepromConfigEnable fail!!!\n", EepromNic(adapter));
  return ok;
}

std::uint32_t EepromConfigDisable(QmIoRequest* io, PgAdapter* adapter) {
  Say(io, kMsgTrace, "#%d EepromConfigDisable...\n", EepromNic(adapter));
  const std::uint32_t f = EepromFamily(io, adapter);
  int ok = 1;
  if (f & kFamilyFe) ok = RestorePADMUXSetting(io, adapter);
  else if (f & (kFamilyGbe | kFamily2500)) ok = Modify(io, adapter, kEnableReg, 1, ~1u, 0);
  if (!ok) Say(io, kMsgNormal, "#%d EepromConfigDisable fail!!!\n", EepromNic(adapter));
  return ok;
}

// ---- type detection ----

int IsTwsiEeprom(QmIoRequest* io, PgAdapter* adapter) {
  if (!io->Caps.HwSuppTwsiEeprom) return 0;
  const std::uint32_t f = EepromFamily(io, adapter);
  std::uint32_t v = 0;
  if (!DirectReadValue(io, adapter, kAccessPla, kStrapReg, 1, &v)) return 0;
  if (f & kFamily2500) return (v & 1) ? 1 : 0;
  if (!(f & (kFamilyFe | kFamilyGbe))) return 0;
  if (!DirectReadValue(io, adapter, kAccessPla, kStrapReg, 1, &v)) return 0;
  return (v & 0x0B) == 0x01 ? 1 : 0;
}

int EepromTypeOptionValid(const QmIoRequest* io) {
  if (EepromIsTarget(io)) return io->PgAction == kPgActionEfCompareEeprom ? 1 : 0;
  if ((io->PgTarget & kTargetEfuse) && io->PgAction == kPgActionWrite && io->WreepfssFlag) return 0;
  return 1;
}

PG_Status CheckEepromType(QmIoRequest* io, PgAdapter* adapter) {
  EepromTrace trace(io, adapter, "CheckEepromType");
  return DetectType(io, adapter);
}

PG_Status CheckTwsiSwitch(QmIoRequest* io, PgAdapter* adapter) {
  if (!io->EepromTypeGiven || io->EepromType != kEepromTwsi || !io->Caps.HwSuppTwsiEeprom) return E_PG_SUCCESS;
  if (IsTwsiEeprom(io, adapter)) return E_PG_SUCCESS;
  return NotOfItsType(io);
}

PG_Status CheckEepromTypeSwitch(QmIoRequest* io, PgAdapter* adapter) {
  if (io->EepromSwitchCheck == kSwitchContradicted) return E_PG_EEPROM_NOT_SUPPORT;
  if (io->EepromSwitchCheck == kSwitchNotKept) return E_PG_EEPROM_WRITE;
  if (io->EepromSwitchCheck != kSwitchUnread) return E_PG_SUCCESS;
  return SwitchByReading(io, adapter);
}

PG_Status CheckTwsiEepromSize(QmIoRequest* io, PgAdapter* adapter, std::uint32_t* size) {
  Say(io, kMsgTrace, "#%d CheckTwsiEepromSize....\n", EepromNic(adapter));
  *size = SizeByReading(io, adapter, {128, 256, 512});
  if (*size) return E_PG_SUCCESS;
  // "/twsi" names no size: a part reading cannot size is measured (written
  // and written back) only in a job that writes the part anyway; a job that
  // only reads writes nothing for it and ends here.
  if (JobWritesEeprom(io) && EepromMeasureByAliasing(io, adapter, size) == EepromMeasure::kSized) return E_PG_SUCCESS;
  *size = 0;
  if (io->EepromTypeGiven) Say(io, kMsgNormal, "#%d CheckTwsiEepromSize fail!!!\n", EepromNic(adapter));
  return E_PG_EEPROM_NOT_SUPPORT;
}

bool EepromEngineHung(const QmIoRequest* io, const PgAdapter* adapter) {
  return ControllerHung(io, adapter, kEepromAccessEngine.controller);
}

void EepromForgetWordsRead(QmIoRequest* io) { std::memset(io->EepromWordRead, 0, sizeof io->EepromWordRead); }

PG_Status NoteEepromLost(QmIoRequest* io, PG_Status rc) {
  if (rc != E_PG_SUCCESS && io->HwLost) io->EepromHwLost = 1;
  return rc;
}

std::uint32_t EepromThreeWireSize(std::uint32_t type) {
  switch (type) {
    case kEeprom93C46: return 128;
    case kEeprom93C56: return 256;
    case kEeprom93C66: return 512;
    default: return 0;
  }
}

}  // namespace otp
