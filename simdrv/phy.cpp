/*
 * Serves the paged PHY registers from a sparse map, so a register that was never written reads 0,
 * and keeps register 31 apart as the current page.
 */
#include "simdrv/phy.h"

namespace simdrv {

std::uint16_t PhyFile::Read(std::uint16_t reg) const {
  if (reg == kPhyPageSelect) return page_;
  return Get(page_, reg);
}

void PhyFile::Write(std::uint16_t reg, std::uint16_t value) {
  if (reg == kPhyPageSelect) {
    page_ = value;
    return;
  }
  Set(page_, reg, value);
}

void PhyFile::Set(std::uint16_t page, std::uint16_t reg, std::uint16_t value) {
  // Register 31 moves the current page here too, whatever page was passed.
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
