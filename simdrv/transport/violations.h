// Protocol faults of one adapter. Every request or register sequence that the
// chip (or the driver in front of it) would refuse, or that breaks one of its
// protocols, is counted here by the model that sees it, with the reason kept:
// a clean job ends with the count 0, and a test that finds more reads the last
// reason with `get NAME violation_last`.
//
// One counter per adapter; the kinds only give views (`fuse_violations`).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace simdrv {

enum class ViolationKind : std::uint8_t { kBlock, kFuse, kWindow, kFlash, kEeprom, kCount };

class Violations {
 public:
  void Count(ViolationKind kind, std::string why) {
    ++total_;
    ++byKind_[static_cast<std::size_t>(kind)];
    last_ = std::move(why);
  }
  std::uint64_t total() const { return total_; }
  std::uint64_t of(ViolationKind kind) const { return byKind_[static_cast<std::size_t>(kind)]; }
  const std::string& last() const { return last_; }

  // `get` keys: violations, violation_last, fuse_violations, flash_violations
  // (the EEPROM's share answers as `eeprom_violations` from the EEPROM model).
  std::optional<std::string> Get(const std::string& key) const {
    if (key == "violations") return std::to_string(total_);
    if (key == "violation_last") return last_.empty() ? std::string("none") : last_;
    if (key == "fuse_violations") return std::to_string(of(ViolationKind::kFuse));
    if (key == "flash_violations") return std::to_string(of(ViolationKind::kFlash));
    return std::nullopt;
  }

 private:
  std::uint64_t total_ = 0;
  std::array<std::uint64_t, static_cast<std::size_t>(ViolationKind::kCount)> byKind_{};
  std::string last_;
};

}  // namespace simdrv
