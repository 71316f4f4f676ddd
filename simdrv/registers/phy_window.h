// The USB chip's window to the PHY: PLA 0xB000-0xBFFF shows a 4 KiB page of the
// GPHY OCP registers, the page that the base in PLA 0xE86C selects (0xA000
// gives OCP 0xA000-0xAFFF: PLA 0xB400 is the BMCR at OCP 0xA400, 0xB434 the
// PHY status at 0xA434). Every register of the window reads and writes the
// one GPHY OCP store of the chip, with its hooks, so the window, the GPHY OCP
// requests and the MAC 0xB8 window all see the same PHY.
//
// The model's reading of what the register fixes: the page is the base's top
// four bits (base & 0xF000); the base register comes up 0 and a base of 0
// selects no page: until the driver writes a base, window reads give 0 and
// window writes reach nothing. A write of one byte of a 16-bit OCP word
// writes the word with the other byte as the PHY holds it.
#pragma once

#include <cstdint>

#include "simdrv/registers/phy.h"
#include "simdrv/registers/regspace.h"

namespace simdrv {

inline constexpr std::uint32_t kPhyWindowBegin = 0xB000;
inline constexpr std::uint32_t kPhyWindowSize = 0x1000;
inline constexpr std::uint32_t kPhyWindowBase = 0xE86C;  // PLA, 16 bits

class PhyWindow final : public RegisterWindow {
 public:
  PhyWindow(const RegSpace* pla, OcpStore* ocp) : pla_(pla), ocp_(ocp) {}
  // The OCP address of the window's first byte, 0 while no page is selected.
  std::uint16_t Page() const;
  void Load(std::uint32_t from, std::uint32_t to, std::uint8_t* bytes) override;
  void Store(std::uint32_t from, std::uint32_t to, const std::uint8_t* bytes, const std::vector<bool>& written) override;

 private:
  const RegSpace* pla_;
  OcpStore* ocp_;
};

}  // namespace simdrv
