#include "simdrv/registers/phy.h"

namespace simdrv {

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
  regs_[Key(page, reg & 31)] = value;
}

std::uint16_t PhyFile::Get(std::uint16_t page, std::uint16_t reg) const {
  if (reg == kPhyPageSelect) return page_;
  auto it = regs_.find(Key(page, reg & 31));
  return it == regs_.end() ? 0 : it->second;
}

}  // namespace simdrv
