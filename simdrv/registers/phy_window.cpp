/*
 * Turns byte accesses in the window into 16-bit accesses to the GPHY OCP store, at the page plus
 * the window offset. Load and Store each look up the page anew, so a new base counts from the next
 * access.
 */
#include "simdrv/registers/phy_window.h"

namespace simdrv {

std::uint16_t PhyWindow::Page() const { return static_cast<std::uint16_t>(pla_->Peek(kPhyWindowBase, 2) & 0xF000); }

void PhyWindow::Load(std::uint32_t from, std::uint32_t to, std::uint8_t* bytes) {
  const std::uint16_t page = Page();
  // Whole words: a read of either byte of a word reads the word once.
  for (std::uint32_t w = from & ~1u; w < to; w += 2) {
    const std::uint16_t word = page ? ocp_->Read(static_cast<std::uint16_t>(page + w)) : 0;
    bytes[w] = static_cast<std::uint8_t>(word);
    bytes[w + 1] = static_cast<std::uint8_t>(word >> 8);
  }
}

void PhyWindow::Store(std::uint32_t from, std::uint32_t to, const std::uint8_t* bytes,
                      const std::vector<bool>& written) {
  const std::uint16_t page = Page();
  if (!page) return;
  for (std::uint32_t w = from & ~1u; w < to; w += 2) {
    // Here bytes is indexed by window offset but written from the start of the access: a one-byte
    // write at 0x435 has its flag in written[0].
    const bool low = w >= from && written[w - from];
    const bool high = w + 1 < to && w + 1 >= from && written[w + 1 - from];
    if (!low && !high) continue;
    const std::uint16_t address = static_cast<std::uint16_t>(page + w);
    // Peek fetches the byte to keep without running read hooks.
    const std::uint16_t held = ocp_->Peek(address);
    const std::uint16_t lo = low ? bytes[w] : static_cast<std::uint8_t>(held);
    const std::uint16_t hi = high ? bytes[w + 1] : static_cast<std::uint8_t>(held >> 8);
    ocp_->Write(address, static_cast<std::uint16_t>(lo | hi << 8));
  }
}

}  // namespace simdrv
