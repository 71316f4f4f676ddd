/*
 * Turns the text of a register sequence into a flat list of Op records. ParseSequence splits the
 * text at semicolons, and ParseOne matches each piece against the notation by eating recognised
 * prefixes from the front of a string view. A piece must be used up to its end, and one bad piece
 * rejects the whole text, so a caller gets a complete sequence or none. No state is kept between
 * calls.
 */
#include "linkprobe/diag/loopback_notation.h"

#include <string>

namespace lpdiag {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool Consume(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// A decimal or 0x-hexadecimal number, consumed from the front.
std::optional<std::uint32_t> Number(std::string_view& s) {
  int base = 10;
  if (Consume(s, "0x") || Consume(s, "0X")) base = 16;
  // Digits by hand: the library exports nothing of the standard library.
  std::uint64_t v = 0;
  std::size_t n = 0;
  for (; n < s.size(); ++n) {
    const char c = s[n];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) break;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Tested after each digit, so v cannot overflow its 64 bits before the limit is seen.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  // Catches a bare "0x" as well as text that starts with no digit.
  if (n == 0) return std::nullopt;
  s.remove_prefix(n);
  return static_cast<std::uint32_t>(v);
}

// "P16", "O[0xA400]", "M[0xB400]", "M32[0x40]".
bool Register(std::string_view& s, Op* op) {
  if (Consume(s, "P")) {
    auto n = Number(s);
    if (!n || *n > 31) return false;
    op->target = Target::kPhy;
    op->reg = static_cast<std::uint16_t>(*n);
    return true;
  }
  if (Consume(s, "O[")) op->target = Target::kOcp;
  else if (Consume(s, "M32[")) op->target = Target::kMac32;
  else if (Consume(s, "M[")) op->target = Target::kMac;
  else return false;
  auto n = Number(s);
  if (!n || *n > 0xFFFF || !Consume(s, "]")) return false;
  op->reg = static_cast<std::uint16_t>(*n);
  return true;
}

// "name(X)" with nothing after it.
bool Call(std::string_view s, std::string_view name, Op* op) {
  // s is a copy, so a failed try leaves the caller's text whole for the next form.
  if (!Consume(s, name) || !Consume(s, "(") || !Register(s, op)) return false;
  return s == ")";
}

std::optional<std::vector<Op>> ParseOne(std::string_view s) {
  Op op;
  if (Consume(s, "lo:")) op.condition = Condition::kParamLow;
  else if (Consume(s, "hi:")) op.condition = Condition::kParamHigh;
  else if (Consume(s, "f1:")) op.condition = Condition::kForcedOne;

  if (Consume(s, "wait ")) {
    auto n = Number(s);
    if (!n || !s.empty()) return std::nullopt;
    op.action = Action::kWait;
    op.orValue = *n;
    return std::vector<Op>{op};
  }
  if (Call(s, "reset", &op)) {
    // One piece becomes two operations: set bit 15, then poll it. Both copies carry the condition
    // prefix, so they run or are skipped together.
    Op set = op, poll = op;
    set.action = Action::kModify;
    set.orValue = 0x8000;
    poll.action = Action::kPoll;
    return std::vector<Op>{set, poll};
  }
  for (auto [name, action] : {std::pair{"poll", Action::kPoll}, {"check", Action::kCheck}}) {
    if (Call(s, name, &op)) {
      op.action = action;
      return std::vector<Op>{op};
    }
  }
  if (Call(s, "BMCR", &op)) {
    // Clears the bits 0x3140 and then sets 0x0140: a register of 0x1234 becomes 0x0234, then
    // 0x0374.
    op.action = Action::kModify;
    op.andMask = 0xCEBF;
    op.orValue = 0x0140;
    return std::vector<Op>{op};
  }
  if (!Register(s, &op)) return std::nullopt;
  if (Consume(s, "|=")) {
    op.action = Action::kModify;
  } else if (Consume(s, "&=")) {
    op.action = Action::kModify;
    auto m = Number(s);
    if (!m || !s.empty()) return std::nullopt;
    op.andMask = *m;
    return std::vector<Op>{op};
  } else if (Consume(s, "=&")) {
    // "=&0xFF00|0x12" keeps the high byte and sets 0x12; the number after the bar is read below.
    // This form has to be tried before the plain "=", which is its prefix.
    auto m = Number(s);
    if (!m || !Consume(s, "|")) return std::nullopt;
    op.action = Action::kModify;
    op.andMask = *m;
  } else if (Consume(s, "=")) {
    if (s == "sel") {
      op.action = Action::kSel;
      return std::vector<Op>{op};
    }
    if (s == "A" || s == "F") {
      op.value = s == "A" ? Value::kAdvertised : Value::kForcedControl;
      return std::vector<Op>{op};
    }
  } else {
    return std::nullopt;
  }
  auto v = Number(s);
  if (!v || !s.empty()) return std::nullopt;
  op.orValue = *v;
  return std::vector<Op>{op};
}

}  // namespace

std::optional<std::vector<Op>> ParseSequence(std::string_view text) {
  std::vector<Op> ops;
  // Empty text gives an empty list, not a failure.
  while (!text.empty()) {
    std::size_t end = text.find(';');
    std::string_view one = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A separator always has an operation after it.
    if (one.empty() || (end != std::string_view::npos && Trim(text).empty())) return std::nullopt;
    auto parsed = ParseOne(one);
    if (!parsed) return std::nullopt;
    ops.insert(ops.end(), parsed->begin(), parsed->end());
  }
  return ops;
}

}  // namespace lpdiag
