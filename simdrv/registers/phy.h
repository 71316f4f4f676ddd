// The PHY as the driver's PHY requests see it: 32 registers per page, register
// 31 selecting the page for the accesses that follow; and the GPHY OCP store
// (64 Ki 16-bit words) that the GPHY OCP requests and the 0xB8 window reach.
//
// Classic PHY page 7 is an extension window: register 30 selects an
// extension page and every other register of page 7 (not 30, not 31) is that
// extension page's own; the hooks of page 7 see all extension pages alike.
//
// Both carry word hooks: handlers keyed by register that see every write after
// it is stored and every read before it is answered, and may change the stored
// word (self-clearing bits, status computed from the link, test commands).
// Presets and inspection (Set, Get, Peek) run no hooks.
//
// A GPHY chip (`phy = gphy`, set by the chip presets) has one store: its
// standard registers are GPHY OCP words, page 0 r0-15 = OCP 0xA400 + 2r and
// pages 0x0A40-0x0A43 r16-23 = OCP page x 16 + (r - 16) x 2 (page 0x0A40 r16
// is the BMCR at 0xA400, page 0x0A43 r16 the word at 0xA430). A PHY access to
// one of them is the OCP word's access: the OCP word's hooks run, once; the
// PHY's own hooks of those registers serve the classic PHY (separate stores)
// only. Other pages and registers stay the PHY's own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace simdrv {

inline constexpr std::uint16_t kPhyPageSelect = 31;
inline constexpr std::uint16_t kPhyExtensionPage = 7;
inline constexpr std::uint16_t kPhyExtensionSelect = 30;

// A table of register key -> handlers; several handlers of one key run in the
// order they were attached.
class WordHooks {
 public:
  using Handler = std::function<void(std::uint16_t& word)>;
  void OnWrite(std::uint32_t key, Handler handler) { writes_[key].push_back(std::move(handler)); }
  void OnRead(std::uint32_t key, Handler handler) { reads_[key].push_back(std::move(handler)); }
  void RunWrite(std::uint32_t key, std::uint16_t& word) const { Run(writes_, key, word); }
  void RunRead(std::uint32_t key, std::uint16_t& word) const { Run(reads_, key, word); }

 private:
  using Table = std::unordered_map<std::uint32_t, std::vector<Handler>>;
  static void Run(const Table& table, std::uint32_t key, std::uint16_t& word) {
    auto it = table.find(key);
    if (it == table.end()) return;
    for (const Handler& h : it->second) h(word);
  }
  Table writes_;
  Table reads_;
};

class OcpStore;

class PhyFile {
 public:
  // The GPHY OCP word of a PHY register of the shared ranges (see above).
  static std::optional<std::uint16_t> GphyWord(std::uint16_t page, std::uint16_t reg);
  // One store with the GPHY's OCP words (nullptr: the PHY's own store only).
  void ShareWithGphy(OcpStore* ocp) { gphy_ = ocp; }
  bool shares_gphy() const { return gphy_ != nullptr; }

  // Accesses of the driver's PHY requests (hooks run).
  std::uint16_t Read(std::uint16_t reg);
  void Write(std::uint16_t reg, std::uint16_t value);
  std::uint16_t page() const { return page_; }

  // Handlers for register `reg` of page `page` (not register 31).
  void OnWrite(std::uint16_t page, std::uint16_t reg, WordHooks::Handler handler) {
    hooks_.OnWrite(Key(page, reg), std::move(handler));
  }
  void OnRead(std::uint16_t page, std::uint16_t reg, WordHooks::Handler handler) {
    hooks_.OnRead(Key(page, reg), std::move(handler));
  }

  // Presets and inspection by (page, register); page 7 at the extension
  // page register 30 selects now.
  void Set(std::uint16_t page, std::uint16_t reg, std::uint16_t value);
  std::uint16_t Get(std::uint16_t page, std::uint16_t reg) const;
  // A register of an extension page of page 7.
  std::uint16_t GetExtension(std::uint16_t extension, std::uint16_t reg) const;

 private:
  static std::uint32_t Key(std::uint16_t page, std::uint16_t reg) { return std::uint32_t{page} << 5 | (reg & 31u); }
  // Where the register is stored: page 7's registers per extension page.
  std::uint64_t Slot(std::uint16_t page, std::uint16_t reg) const;
  // The OCP word standing for (page, reg) while the store is shared.
  std::optional<std::uint16_t> SharedWord(std::uint16_t page, std::uint16_t reg) const {
    return gphy_ ? GphyWord(page, reg) : std::nullopt;
  }
  OcpStore* gphy_ = nullptr;
  std::uint16_t page_ = 0;
  std::unordered_map<std::uint64_t, std::uint16_t> regs_;
  WordHooks hooks_;
};

class OcpStore {
 public:
  OcpStore() : words_(0x10000, 0) {}
  // OCP addresses are byte addresses of 16-bit words; bit 0 is ignored.
  // Accesses of the driver (requests and windows; hooks run):
  std::uint16_t Read(std::uint16_t address) {
    std::uint16_t& word = words_[address & 0xFFFEu];
    hooks_.RunRead(address & 0xFFFEu, word);
    return word;
  }
  void Write(std::uint16_t address, std::uint16_t value) {
    std::uint16_t& word = words_[address & 0xFFFEu];
    word = value;
    hooks_.RunWrite(address & 0xFFFEu, word);
  }
  // Presets and inspection (no hooks).
  std::uint16_t Peek(std::uint16_t address) const { return words_[address & 0xFFFEu]; }
  void Poke(std::uint16_t address, std::uint16_t value) { words_[address & 0xFFFEu] = value; }

  void OnWrite(std::uint16_t address, WordHooks::Handler handler) { hooks_.OnWrite(address & 0xFFFEu, std::move(handler)); }
  void OnRead(std::uint16_t address, WordHooks::Handler handler) { hooks_.OnRead(address & 0xFFFEu, std::move(handler)); }

 private:
  std::vector<std::uint16_t> words_;
  WordHooks hooks_;
};

// The GPHY's indirect parameters: a write of GPHY OCP 0xB87C takes a
// parameter address, and 0xB87E then reads and writes the 16-bit parameter
// under it. The model's reading: the address does not move on by itself.
inline constexpr std::uint16_t kPhyParamAddress = 0xB87C;
inline constexpr std::uint16_t kPhyParamData = 0xB87E;

class PhyParameters {
 public:
  void Attach(OcpStore& ocp);
  std::uint16_t Get(std::uint16_t address) const;
  void Set(std::uint16_t address, std::uint16_t value) { values_[address] = value; }

 private:
  std::uint16_t address_ = 0;
  std::unordered_map<std::uint16_t, std::uint16_t> values_;
};

}  // namespace simdrv
