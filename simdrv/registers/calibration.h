// The USB PHY calibration of a GbE controller (chip 0x3002): PLA 0xE464
// takes the calibration setting, PLA 0xE460 bit 0 starts a run, bit 1 reads
// set once the run is done, and PLA 0xE462 (16 bits) then holds the result.
//
// Busy is counted in reads of the 0xE460 dword: `busy` reads after the start
// still show bit 1 clear (kNeverReady: for good), the next one shows it set,
// with 0xE462 = `calib_value`; bit 0 clears itself at the end. The model's
// reading of what the chip refuses: a start while PLA 0xE464 does not hold
// 0xD5A0 (the setting the run needs) and a start while a run is unfinished are
// protocol faults (counted); the run goes on with the old setting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "simdrv/transport/violations.h"

namespace simdrv {

class RegSpace;

class Calibration {
 public:
  std::optional<bool> ApplyKey(const std::string& key, const std::string& value, std::string* error);
  std::optional<std::string> Get(const std::string& key) const;
  void Attach(RegSpace* pla, Violations* violations);

 private:
  void OnControlWrite(std::uint32_t value, std::uint8_t* dword);
  void OnControlRead(std::uint8_t* dword);

  RegSpace* pla_ = nullptr;
  Violations* violations_ = nullptr;
  std::uint32_t busy_ = 1;
  std::uint16_t value_ = 0x5A3C;
  bool running_ = false;
  std::uint32_t readsLeft_ = 0;
  std::uint32_t runs_ = 0;
};

}  // namespace simdrv
