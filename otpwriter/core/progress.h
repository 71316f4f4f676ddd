// The turning character of the console's progress lines (" %c Proceeding.....").
// Every medium shows the same cycle, '/' first.
#pragma once

#include <cstdint>

namespace otp {

// The character of the `line`th progress line of a sequence (0 the first).
inline char ProgressSpin(std::uint32_t line) {
  static constexpr char kCycle[3] = {'/', '-', '\\'};
  return kCycle[line % 3];
}

}  // namespace otp
