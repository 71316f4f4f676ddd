/*
 * Simulates a PHY's cable test in several register layouts. AttachCableHooks hooks the start,
 * status and result registers of all layouts, and Cable::OnWrite and Cable::OnRead then act on
 * those of the selected one. A start write arms a countdown that status reads run down; after it
 * the done bit appears, with the configured pair states in the status field or in separate result
 * words. The bench keys at the end set the layout, the pair states and the countdown.
 */
#include "simdrv/network/cable.h"

#include <set>
#include <utility>

#include "simdrv/transport/device.h"
#include "simdrv/transport/util.h"

namespace simdrv {

struct CableLayout {
  const char* name;
  // A write of the start register with all start bits set starts a test.
  std::uint16_t startPage, startReg, startBits;
  bool pairInLowNibble;  // the start value names the pair; else all pairs at once
  std::uint16_t statusPage, statusReg, doneBit;
  // Result field of the status register (0: per-pair result words instead).
  std::uint16_t field, goodEven, goodOdd;
  int pairsTogether;  // without a pair in the start value: pairs 0..n-1 show together
};

namespace {

// Result words: pair p's word is read from (kWordPage, kWordReg) after
// (kWordPage, kWordSelectReg) = kWordSelectBase + 4p.
constexpr std::uint16_t kWordPage = 0x0A43;
constexpr std::uint16_t kWordSelectReg = 19;
constexpr std::uint16_t kWordReg = 20;
// Pair 2 is selected by 0x802A + 8 = 0x8032.
constexpr std::uint16_t kWordSelectBase = 0x802A;
constexpr std::uint16_t kWordGood = 0x0048;
constexpr std::uint16_t kWordOpen = 0x0060;
constexpr std::uint16_t kWordShort = 0x0050;

// In giga_r28, writing 0x8001 to page 3 register 0 tests pair 1. Once done, register 28 shows
// 0x8000 | 0x1000 = 0x9000 for a good pair, 0xB000 for a short and 0x8000 for an open one.
constexpr CableLayout kLayouts[] = {
    // name            start: page reg bits   per pair  status: page reg done    field   even    odd   together
    {"fe_r0",          2,      0,  0x0008,  false,     2,      0,  0x0040,  0x0180, 0x0080, 0x0080, 2},
    {"fe_r28",         2,      16, 0xC000,  false,     2,      28, 0x1000,  0x0E00, 0x0A00, 0x0A00, 2},
    {"giga_r28",       3,      0,  0x8000,  true,      3,      28, 0x8000,  0x3000, 0x2000, 0x1000, 1},
    {"giga_r28_wide",  3,      0,  0x8000,  true,      3,      28, 0x8000,  0x6000, 0x4000, 0x2000, 1},
    {"giga_r29",       3,      0,  0x8000,  true,      3,      29, 0x1000,  0x0C00, 0x0800, 0x0400, 1},
    {"giga_word",      0x0A42, 17, 0x00F1,  false,     0x0A42, 17, 0x8000,  0,      0,      0,      4},
};

std::optional<PairState> ParsePairState(const std::string& text) {
  std::string v = Lower(text);
  if (v == "good") return PairState::kGood;
  if (v == "open") return PairState::kOpen;
  if (v == "short") return PairState::kShort;
  return std::nullopt;
}

const char* PairStateText(PairState s) {
  switch (s) {
    case PairState::kGood: return "good";
    case PairState::kOpen: return "open";
    case PairState::kShort: return "short";
  }
  return "good";
}

}  // namespace

// The match is case-sensitive, so callers lower the name first. The result points into a static
// table and may be kept.
const CableLayout* FindCableLayout(const std::string& name) {
  for (const CableLayout& l : kLayouts)
    if (name == l.name) return &l;
  return nullptr;
}

// A test in progress is dropped, since its state belongs to the old layout's registers.
void Cable::set_layout(const CableLayout* layout) {
  layout_ = layout;
  running_ = false;
  done_ = false;
}

std::string Cable::layout_name() const { return layout_ ? layout_->name : "none"; }

// An open pair is an empty field and a short one a full field; good depends on the pair's parity.
// In giga_r29 good is 0x0800 for pair 0 and 0x0400 for pair 1. Needs a layout to be set.
std::uint16_t Cable::FieldOf(PairState state, int pair) const {
  switch (state) {
    case PairState::kGood: return pair % 2 == 0 ? layout_->goodEven : layout_->goodOdd;
    case PairState::kOpen: return 0;
    case PairState::kShort: return layout_->field;
  }
  return 0;
}

// Where pairs show together, the first one that is not good decides: in fe_r0, pair 0 good and
// pair 1 short give 0x0180, while pairs 2 and 3 have no effect.
std::uint16_t Cable::Result(int pair) const {
  if (layout_->pairInLowNibble) return FieldOf(pairs_[static_cast<std::size_t>(pair)], pair);
  for (int p = 0; p < layout_->pairsTogether && p < kPairs; ++p) {
    PairState s = pairs_[static_cast<std::size_t>(p)];
    if (s != PairState::kGood) return FieldOf(s, p);
  }
  return FieldOf(PairState::kGood, 0);
}

void Cable::OnWrite(std::uint16_t page, std::uint16_t reg, std::uint16_t& word) {
  if (!layout_ || page != layout_->startPage || reg != layout_->startReg) return;
  if ((word & layout_->startBits) != layout_->startBits) {
    // A write without all start bits ends the test, and status reads then show the stored word. In
    // fe_r28, 0x8000 alone does this because 0xC000 is needed.
    running_ = false;
    return;
  }
  running_ = true;
  done_ = false;
  readsLeft_ = busy_;
  // The remainder keeps a larger nibble inside the pair array.
  pair_ = layout_->pairInLowNibble ? (word & 0x0F) % kPairs : 0;
  ++tests_;
}

void Cable::OnRead(std::uint16_t page, std::uint16_t reg, std::uint16_t selectWord, std::uint16_t& word) {
  if (!layout_ || !running_) return;
  if (page == layout_->statusPage && reg == layout_->statusReg) {
    // A busy count of 2 makes two status reads show not done and the third done; 0 is done at the
    // first read. kNever is not counted down.
    if (!done_ && readsLeft_ != kNever) {
      if (readsLeft_ > 0) --readsLeft_;
      else done_ = true;
    }
    // The other bits stay as stored, which matters in fe_r0 and giga_word, where start and status
    // are the same register.
    word = static_cast<std::uint16_t>(word & ~(layout_->doneBit | layout_->field));
    if (done_) word = static_cast<std::uint16_t>(word | layout_->doneBit | (layout_->field ? Result(pair_) : 0));
    return;
  }
  // Result words appear only after a status read has shown done; reading them does not advance the
  // countdown. Before that, or with a select word that matches no pair, the stored word is
  // returned.
  if (layout_->field == 0 && done_ && page == kWordPage && reg == kWordReg) {
    for (int p = 0; p < kPairs; ++p) {
      if (selectWord != kWordSelectBase + 4 * p) continue;
      switch (pairs_[static_cast<std::size_t>(p)]) {
        case PairState::kGood: word = kWordGood; break;
        case PairState::kOpen: word = kWordOpen; break;
        case PairState::kShort: word = kWordShort; break;
      }
    }
  }
}

void AttachCableHooks(Device& d) {
  ChipModel& c = d.chip;
  // Layouts share registers, such as page 3 register 28. The sets give one hook per register; a
  // second one would count a single status read twice.
  std::set<std::pair<std::uint16_t, std::uint16_t>> starts, reads;
  for (const CableLayout& l : kLayouts) {
    starts.insert({l.startPage, l.startReg});
    reads.insert({l.statusPage, l.statusReg});
  }
  reads.insert({kWordPage, kWordReg});
  // With one PHY store (simdrv/registers/phy.h) a register of the GPHY's
  // standard pages is its OCP word: the test's hooks then sit on the word, and
  // run whichever path reaches it.
  for (auto [page, reg] : starts) {
    auto start = [&c, page = page, reg = reg](std::uint16_t& word) { c.cable.OnWrite(page, reg, word); };
    c.phy.OnWrite(page, reg, start);
    if (std::optional<std::uint16_t> ocp = PhyFile::GphyWord(page, reg)) {
      c.gphyOcp.OnWrite(*ocp, [&c, start](std::uint16_t& word) {
        // Asked at each access: with separate stores the OCP word is not the test's register and
        // must not start a test.
        if (c.phy.shares_gphy()) start(word);
      });
    }
  }
  for (auto [page, reg] : reads) {
    auto status = [&c, page = page, reg = reg](std::uint16_t& word) {
      // The select word is fetched at the time of the read, so it is the pair last chosen by the
      // driver.
      c.cable.OnRead(page, reg, c.phy.Get(kWordPage, kWordSelectReg), word);
    };
    c.phy.OnRead(page, reg, status);
    if (std::optional<std::uint16_t> ocp = PhyFile::GphyWord(page, reg)) {
      c.gphyOcp.OnRead(*ocp, [&c, status](std::uint16_t& word) {
        if (c.phy.shares_gphy()) status(word);
      });
    }
  }
}

// Returns nullopt for a key that is not handled here, false with error set for a bad value, and
// true once applied.
std::optional<bool> ApplyCableKey(Device& d, const std::string& key, const std::string& value, std::string* error) {
  Cable& cable = d.chip.cable;
  if (key == "cable" || key.rfind("cable.", 0) == 0) {
    auto state = ParsePairState(value);
    if (!state) {
      *error = key + ": expected good, open or short";
      return false;
    }
    if (key == "cable") {
      for (int p = 0; p < Cable::kPairs; ++p) cable.set_pair(p, *state);
      return true;
    }
    // Drops the six characters of "cable.", so "cable.2" leaves "2".
    auto pair = ParseNumber(key.substr(6), Cable::kPairs - 1);
    if (!pair) {
      *error = key + ": expected cable.0 .. cable.3";
      return false;
    }
    cable.set_pair(static_cast<int>(*pair), *state);
    return true;
  }
  if (key == "cable_layout") {
    std::string v = Lower(value);
    const CableLayout* layout = FindCableLayout(v);
    // The lookup gives null for "none" as well as for an unknown name, and only "none" may clear
    // the layout.
    if (!layout && v != "none") {
      *error = "cable_layout: unknown layout '" + value + "'";
      return false;
    }
    cable.set_layout(layout);
    return true;
  }
  if (key == "cable_busy") {
    if (Lower(value) == "never") {
      cable.set_busy(Cable::kNever);
      return true;
    }
    auto v = ParseNumber(value, 1'000'000);
    if (!v) {
      *error = "cable_busy: expected a number of reads or never";
      return false;
    }
    cable.set_busy(static_cast<std::uint32_t>(*v));
    return true;
  }
  return std::nullopt;
}

// Plain "cable" has no single value to report and gives nullopt, as does a bad pair number.
// cable_tests can be read here but is not a key of ApplyCableKey.
std::optional<std::string> GetCableKey(const Device& d, const std::string& key) {
  const Cable& cable = d.chip.cable;
  if (key == "cable_layout") return cable.layout_name();
  if (key == "cable_busy") return cable.busy() == Cable::kNever ? std::string("never") : std::to_string(cable.busy());
  if (key == "cable_tests") return std::to_string(cable.tests());
  if (key.rfind("cable.", 0) == 0) {
    auto pair = ParseNumber(key.substr(6), Cable::kPairs - 1);
    if (!pair) return std::nullopt;
    return std::string(PairStateText(cable.pair(static_cast<int>(*pair))));
  }
  return std::nullopt;
}

}  // namespace simdrv
