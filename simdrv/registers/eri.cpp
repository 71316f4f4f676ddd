/*
 * Plays an indirect command and data register pair on top of RegSpace hooks. A write of the
 * command register goes to OnCommand, which carries out a write at once or notes a read; later
 * reads of that register go to OnStatusRead, which counts down the busy polls and then flips bit
 * 31. Values live in store_, which configuration keys can also fill and query. Attach has to run
 * before a command arrives, since pla_ is used without a check.
 */
#include "simdrv/registers/eri.h"

#include <cstdio>

#include "simdrv/transport/device.h"
#include "simdrv/registers/ocp_window.h"
#include "simdrv/registers/regspace.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {
constexpr std::uint32_t kCommandReg = 0xE8E4;
constexpr std::uint32_t kDataReg = 0xE8E0;
constexpr std::uint32_t kWriteFlag = 0x80000000u;

// "eri.OOO.AAA": offset and address, hex.
std::optional<std::uint32_t> ParseEriKey(const std::string& key) {
  if (key.rfind("eri.", 0) != 0) return std::nullopt;
  std::string rest = key.substr(4);
  std::size_t dot = rest.find('.');
  if (dot == std::string::npos) return std::nullopt;
  auto offset = ParseHex(rest.substr(0, dot), 0xFFF);
  auto address = ParseHex(rest.substr(dot + 1), 0xFFF);
  if (!offset || !address) return std::nullopt;
  // "eri.010.0A4" gives 0x004000A4, the same form Key() cuts out of a command word, so
  // configuration and commands meet in one store_ entry.
  return static_cast<std::uint32_t>(*offset) << 18 | static_cast<std::uint32_t>(*address);
}
}  // namespace

void EriChannel::OnCommand(std::uint32_t value) {
  if (pending_ && violations_) {
    char text[96];
    std::snprintf(text, sizeof text, "ERI command 0x%08X written while 0x%08X is unfinished", value, command_);
    violations_->Count(ViolationKind::kWindow, text);
  }
  command_ = value;
  write_ = (value & kWriteFlag) != 0;
  pending_ = true;
  readsLeft_ = busy_;
  if (write_) {
    // The data register is sampled here, so it has to be filled before the command is written; the
    // busy polls delay bit 31, not the store.
    store_[Key(value)] = pla_->Peek(kDataReg, 4);
    if (onWrite_) onWrite_(Key(value), store_[Key(value)]);
  }
}

void EriChannel::OnStatusRead(std::uint8_t* dword) {
  // An early return leaves dword as it came. With busy_ at 1, the first read uses up the countdown
  // and the second finishes the command.
  if (!pending_ || readsLeft_ == kNeverReady) return;
  if (readsLeft_ > 0) {
    --readsLeft_;
    return;
  }
  pending_ = false;
  if (write_) {
    PutU32(dword, command_ & ~kWriteFlag);
  } else {
    auto it = store_.find(Key(command_));
    std::uint32_t v = it == store_.end() ? 0 : it->second;
    // The hook gets the stored value, or 0 for an absent key, and may replace it for this read;
    // store_ is not changed.
    if (onRead_) onRead_(Key(command_), &v);
    pla_->Poke(kDataReg, 4, v);
    PutU32(dword, command_ | kWriteFlag);
  }
}

void EriChannel::Attach(RegSpace* pla, Violations* violations) {
  pla_ = pla;
  violations_ = violations;
  pla->AttachHook(kCommandReg, [this](std::uint32_t value, std::uint8_t*) { OnCommand(value); },
                  [this](std::uint8_t* dword) { OnStatusRead(dword); });
}

std::optional<bool> EriChannel::ApplyKey(const std::string& key, const std::string& value, std::string* error) {
  if (key == "eri_busy") {
    if (Lower(value) == "never") {
      busy_ = kNeverReady;
      return true;
    }
    auto v = ParseNumber(value, 1'000'000);
    if (!v) {
      *error = "eri_busy: expected a number of polls or never";
      return false;
    }
    busy_ = static_cast<std::uint32_t>(*v);
    return true;
  }
  if (auto k = ParseEriKey(key)) {
    auto v = ParseNumber(value, 0xFFFFFFFFu);
    if (!v) {
      *error = key + ": bad number '" + value + "'";
      return false;
    }
    store_[*k] = static_cast<std::uint32_t>(*v);
    return true;
  }
  return std::nullopt;
}

std::optional<std::string> EriChannel::Get(const std::string& key) const {
  if (key == "eri_busy") return busy_ == kNeverReady ? std::string("never") : std::to_string(busy_);
  if (auto k = ParseEriKey(key)) {
    auto it = store_.find(*k);
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", it == store_.end() ? 0u : it->second);
    return std::string(buf);
  }
  return std::nullopt;
}

void AttachEri(Device& device) {
  if (device.usb()) device.chip.eri.Attach(&device.chip.pla, &device.chip.violations);
}

}  // namespace simdrv
