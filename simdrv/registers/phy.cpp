#include "simdrv/registers/phy.h"

namespace simdrv {

std::uint64_t PhyFile::Slot(std::uint16_t page, std::uint16_t reg) const {
  const std::uint64_t key = Key(page, reg);
  if (page != kPhyExtensionPage || (reg & 31u) == kPhyExtensionSelect) return key;
  const auto select = regs_.find(Key(kPhyExtensionPage, kPhyExtensionSelect));
  const std::uint64_t extension = select == regs_.end() ? 0 : select->second;
  return key | (extension + 1) << 21;  // page numbers take bits 5-20
}

std::uint16_t PhyFile::GetExtension(std::uint16_t extension, std::uint16_t reg) const {
  auto it = regs_.find(Key(kPhyExtensionPage, reg) | (std::uint64_t{extension} + 1) << 21);
  return it == regs_.end() ? 0 : it->second;
}

std::uint16_t PhyFile::Read(std::uint16_t reg) {
  if (reg == kPhyPageSelect) return page_;
  std::uint16_t word = Get(page_, reg);
  std::uint16_t before = word;
  hooks_.RunRead(Key(page_, reg), word);
  if (word != before) Set(page_, reg, word);
  return word;
}

void PhyFile::Write(std::uint16_t reg, std::uint16_t value) {
  if (reg == kPhyPageSelect) {
    page_ = value;
    return;
  }
  std::uint16_t word = value;
  hooks_.RunWrite(Key(page_, reg), word);
  Set(page_, reg, word);
}

void PhyFile::Set(std::uint16_t page, std::uint16_t reg, std::uint16_t value) {
  if (reg == kPhyPageSelect) {
    page_ = value;
    return;
  }
  regs_[Slot(page, reg & 31)] = value;
}

std::uint16_t PhyFile::Get(std::uint16_t page, std::uint16_t reg) const {
  if (reg == kPhyPageSelect) return page_;
  auto it = regs_.find(Slot(page, reg & 31));
  return it == regs_.end() ? 0 : it->second;
}

void PhyParameters::Attach(OcpStore& ocp) {
  ocp.OnWrite(kPhyParamAddress, [this](std::uint16_t& word) { address_ = word; });
  ocp.OnWrite(kPhyParamData, [this](std::uint16_t& word) { values_[address_] = word; });
  ocp.OnRead(kPhyParamData, [this](std::uint16_t& word) { word = Get(address_); });
}

std::uint16_t PhyParameters::Get(std::uint16_t address) const {
  auto it = values_.find(address);
  return it == values_.end() ? 0 : it->second;
}

}  // namespace simdrv
