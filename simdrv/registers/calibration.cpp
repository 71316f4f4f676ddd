/*
 * Models a calibration run that is clocked by register reads instead of time. Attach hooks the
 * 0xE460 dword of the PLA space: a write with bit 0 set starts a run, and each read after it
 * either uses up one busy read or ends the run by patching the done bit and the result into the
 * dword. The bench keys supply the busy count and the result.
 */
#include "simdrv/registers/calibration.h"

#include <cstdio>

#include "simdrv/registers/ocp_window.h"
#include "simdrv/registers/regspace.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {
constexpr std::uint32_t kControlReg = 0xE460;  // bit 0 start, bit 1 done; 0xE462 the result
constexpr std::uint32_t kSettingReg = 0xE464;
constexpr std::uint16_t kSetting = 0xD5A0;
}  // namespace

void Calibration::OnControlWrite(std::uint32_t value, std::uint8_t* dword) {
  if (!(value & 0x01)) return;
  // A fault is only counted. The start goes ahead, and one made during a run begins the busy count
  // again.
  if (violations_ && (running_ || pla_->Peek(kSettingReg, 2) != kSetting)) {
    violations_->Count(ViolationKind::kWindow, running_ ? "calibration started while a run is unfinished"
                                                        : "calibration started without the setting at PLA 0xE464");
  }
  running_ = true;
  ++runs_;
  readsLeft_ = busy_;
  // Drops the done bit of an earlier run, which would otherwise make the new run look finished at
  // once.
  dword[0] = static_cast<std::uint8_t>(dword[0] & ~0x02);
}

void Calibration::OnControlRead(std::uint8_t* dword) {
  if (!running_ || readsLeft_ == kNeverReady) return;
  // With a busy count of 1, the first read takes readsLeft_ to 0 and returns, and the second one
  // ends the run.
  if (readsLeft_ > 0) {
    --readsLeft_;
    return;
  }
  running_ = false;
  dword[0] = static_cast<std::uint8_t>((dword[0] & ~0x01) | 0x02);
  // Bytes 2 and 3 are 0xE462, low byte first: 0x5A3C is stored as 0x3C, 0x5A.
  dword[2] = static_cast<std::uint8_t>(value_);
  dword[3] = static_cast<std::uint8_t>(value_ >> 8);
}

void Calibration::Attach(RegSpace* pla, Violations* violations) {
  pla_ = pla;
  violations_ = violations;
  pla->AttachHook(kControlReg, [this](std::uint32_t value, std::uint8_t* dword) { OnControlWrite(value, dword); },
                  [this](std::uint8_t* dword) { OnControlRead(dword); });
}

std::optional<bool> Calibration::ApplyKey(const std::string& key, const std::string& value, std::string* error) {
  if (key == "calib_busy") {
    if (Lower(value) == "never") {
      busy_ = kNeverReady;
      return true;
    }
    auto v = ParseNumber(value, 1'000'000);
    if (!v) {
      *error = "calib_busy: expected a number of reads or never";
      return false;
    }
    busy_ = static_cast<std::uint32_t>(*v);
    return true;
  }
  if (key == "calib_value") {
    auto v = ParseNumber(value, 0xFFFF);
    if (!v) {
      *error = "calib_value: expected a 16-bit number";
      return false;
    }
    value_ = static_cast<std::uint16_t>(*v);
    return true;
  }
  return std::nullopt;
}

std::optional<std::string> Calibration::Get(const std::string& key) const {
  if (key == "calib_busy") return busy_ == kNeverReady ? std::string("never") : std::to_string(busy_);
  if (key == "calib_value") {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value_);
    return std::string(text);
  }
  if (key == "calib_runs") return std::to_string(runs_);
  return std::nullopt;
}

}  // namespace simdrv
