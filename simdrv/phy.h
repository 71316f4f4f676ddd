// The PHY as the driver's PHY requests see it: 32 registers per page, register
// 31 selecting the page for the accesses that follow; and the GPHY OCP store
// (64 Ki 16-bit words) that the GPHY OCP requests and the 0xB8 window reach.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace simdrv {

inline constexpr std::uint16_t kPhyPageSelect = 31;

class PhyFile {
 public:
  std::uint16_t Read(std::uint16_t reg) const;
  void Write(std::uint16_t reg, std::uint16_t value);
  std::uint16_t page() const { return page_; }

  // Presets and inspection by (page, register).
  void Set(std::uint16_t page, std::uint16_t reg, std::uint16_t value);
  std::uint16_t Get(std::uint16_t page, std::uint16_t reg) const;

 private:
  static std::uint32_t Key(std::uint16_t page, std::uint16_t reg) { return std::uint32_t{page} << 5 | reg; }
  std::uint16_t page_ = 0;
  std::unordered_map<std::uint32_t, std::uint16_t> regs_;
};

class OcpStore {
 public:
  OcpStore() : words_(0x10000, 0) {}
  // OCP addresses are byte addresses of 16-bit words; bit 0 is ignored.
  std::uint16_t Read(std::uint16_t address) const { return words_[address & 0xFFFEu]; }
  void Write(std::uint16_t address, std::uint16_t value) { words_[address & 0xFFFEu] = value; }

 private:
  std::vector<std::uint16_t> words_;
};

}  // namespace simdrv
