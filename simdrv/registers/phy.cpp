/*
 * Resolves each PHY register access to its storage and runs the hooks on the way. Read and Write
 * use the page last selected, go to the GPHY's OCP store where the register has a word there, and
 * otherwise run the PHY's own hooks and keep the word in regs_. PhyParameters builds its address
 * and data pair from hooks on the OCP store.
 */
#include "simdrv/registers/phy.h"

namespace simdrv {

std::uint64_t PhyFile::Slot(std::uint16_t page, std::uint16_t reg) const {
  const std::uint64_t key = Key(page, reg);
  if (page != kPhyExtensionPage || (reg & 31u) == kPhyExtensionSelect) return key;
  const auto select = regs_.find(Key(kPhyExtensionPage, kPhyExtensionSelect));
  const std::uint64_t extension = select == regs_.end() ? 0 : select->second;
  // The added 1 keeps extension page 0 apart from a plain key, whose upper bits are 0.
  return key | (extension + 1) << 21;  // page numbers take bits 5-20
}

std::uint16_t PhyFile::GetExtension(std::uint16_t extension, std::uint16_t reg) const {
  auto it = regs_.find(Key(kPhyExtensionPage, reg) | (std::uint64_t{extension} + 1) << 21);
  return it == regs_.end() ? 0 : it->second;
}

std::optional<std::uint16_t> PhyFile::GphyWord(std::uint16_t page, std::uint16_t reg) {
  reg &= 31u;
  if (page == 0 && reg < 16) return static_cast<std::uint16_t>(0xA400 + 2 * reg);
  // Page 0x0A43 r18 gives 0xA430 + 2 * 2 = 0xA434.
  if (page >= 0x0A40 && page <= 0x0A43 && reg >= 16 && reg < 24)
    return static_cast<std::uint16_t>(page * 16 + (reg - 16) * 2);
  return std::nullopt;
}

std::uint16_t PhyFile::Read(std::uint16_t reg) {
  if (reg == kPhyPageSelect) return page_;
  if (std::optional<std::uint16_t> word = SharedWord(page_, reg)) return gphy_->Read(*word);
  std::uint16_t word = Get(page_, reg);
  std::uint16_t before = word;
  hooks_.RunRead(Key(page_, reg), word);
  // A word changed by a hook is kept, so the next read starts from it.
  if (word != before) Set(page_, reg, word);
  return word;
}

void PhyFile::Write(std::uint16_t reg, std::uint16_t value) {
  if (reg == kPhyPageSelect) {
    page_ = value;
    return;
  }
  if (std::optional<std::uint16_t> word = SharedWord(page_, reg)) {
    gphy_->Write(*word, value);
    return;
  }
  std::uint16_t word = value;
  // Hooks work on a local copy and only their result is stored; a Get from inside a hook still
  // sees the old word.
  hooks_.RunWrite(Key(page_, reg), word);
  Set(page_, reg, word);
}

void PhyFile::Set(std::uint16_t page, std::uint16_t reg, std::uint16_t value) {
  if (reg == kPhyPageSelect) {
    page_ = value;
    return;
  }
  if (std::optional<std::uint16_t> word = SharedWord(page, reg)) {
    gphy_->Poke(*word, value);
    return;
  }
  regs_[Slot(page, reg & 31)] = value;
}

std::uint16_t PhyFile::Get(std::uint16_t page, std::uint16_t reg) const {
  if (reg == kPhyPageSelect) return page_;
  if (std::optional<std::uint16_t> word = SharedWord(page, reg)) return gphy_->Peek(*word);
  auto it = regs_.find(Slot(page, reg & 31));
  return it == regs_.end() ? 0 : it->second;
}

void PhyParameters::Attach(OcpStore& ocp) {
  // The handlers capture this object, so it must stay at its address for as long as the store can
  // run them.
  ocp.OnWrite(kPhyParamAddress, [this](std::uint16_t& word) { address_ = word; });
  ocp.OnWrite(kPhyParamData, [this](std::uint16_t& word) { values_[address_] = word; });
  ocp.OnRead(kPhyParamData, [this](std::uint16_t& word) { word = Get(address_); });
}

std::uint16_t PhyParameters::Get(std::uint16_t address) const {
  auto it = values_.find(address);
  return it == values_.end() ? 0 : it->second;
}

}  // namespace simdrv
