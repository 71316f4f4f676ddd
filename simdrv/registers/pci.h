// PCI configuration space (256 bytes: vendor ID at 0, device ID at 2, revision
// at 8) and the PCIe PHY register store of a PCIe controller.
#pragma once

#include <array>
#include <cstdint>
#include <map>

namespace simdrv {

inline constexpr std::size_t kPciConfigSize = 256;

class PciConfig {
 public:
  void Init(std::uint16_t vendorId, std::uint16_t deviceId, std::uint8_t revision);
  // Width 1, 2 or 4 inside the 256 bytes, else false.
  bool Write(std::uint32_t offset, std::uint32_t width, std::uint32_t value);
  std::uint32_t Read(std::uint32_t offset, std::uint32_t width) const;
  const std::array<std::uint8_t, kPciConfigSize>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, kPciConfigSize> bytes_{};
};

class PciePhy {
 public:
  void Write(std::uint16_t reg, std::uint16_t value) { regs_[reg] = value; }
  std::uint16_t Read(std::uint16_t reg) const {
    auto it = regs_.find(reg);
    return it == regs_.end() ? 0 : it->second;
  }
  std::uint32_t writes() const { return writes_; }
  void CountWrite() { ++writes_; }

 private:
  std::map<std::uint16_t, std::uint16_t> regs_;
  std::uint32_t writes_ = 0;
};

}  // namespace simdrv
