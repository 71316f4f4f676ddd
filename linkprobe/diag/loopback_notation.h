// The register notation of loopback_tables.h, parsed into operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lpdiag {

enum class Target : std::uint8_t { kPhy, kOcp, kMac, kMac32 };
enum class Action : std::uint8_t {
  kWrite,   // value
  kModify,  // (read & andMask) | orValue
  kSel,     // sel(read)
  kPoll,    // reads while bit 15 is set, 500 at most
  kCheck,   // as kPoll; still set at the end fails the sequence
  kWait,    // pause orValue ms
};
enum class Value : std::uint8_t { kLiteral, kAdvertised, kForcedControl };
enum class Condition : std::uint8_t { kAlways, kParamLow, kParamHigh, kForcedOne };

struct Op {
  Target target = Target::kPhy;
  Action action = Action::kWrite;
  std::uint16_t reg = 0;
  std::uint32_t andMask = 0xFFFFFFFFu;
  std::uint32_t orValue = 0;  // the value of a write, the OR of a modify, the ms of a wait
  Value value = Value::kLiteral;
  Condition condition = Condition::kAlways;
};

// Nothing when the text is not in the notation.
std::optional<std::vector<Op>> ParseSequence(std::string_view text);

}  // namespace lpdiag
