// The controller's two indirect windows, each one 32-bit MAC register:
//
//   MAC OCP (0xB0): bit 31 = write command, bits 16-30 = OCP address / 2,
//     bits 0-15 = data. A write command stores the data; a read command (bit 31
//     clear) latches the addressed word into the data bits.
//   GPHY OCP (0xB8): bit 31 = flag, same address and data fields. A read
//     command is written with the flag 0 and is done when the flag reads 1 (the
//     data bits then hold the word); a write command is written with the flag 1
//     and is done when the flag reads 0.
//
// "Busy" is counted in reads of the register, never in time: a command stays
// unfinished for `busy` reads and shows done on the next one. kNeverReady keeps
// it unfinished for good (a write then never lands). A GPHY command written
// while one is unfinished is a protocol fault (counted); the model's reading:
// the new command replaces it.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "simdrv/registers/phy.h"
#include "simdrv/registers/regspace.h"
#include "simdrv/transport/violations.h"

namespace simdrv {

inline constexpr std::uint32_t kMacOcpWindow = 0xB0;
inline constexpr std::uint32_t kGphyOcpWindow = 0xB8;
inline constexpr std::uint32_t kNeverReady = std::numeric_limits<std::uint32_t>::max();

class MacOcpWindow final : public RegisterHook {
 public:
  explicit MacOcpWindow(OcpStore* store) : store_(store) {}
  void OnWrite(std::uint32_t value, std::uint8_t* dword) override;
  void OnRead(std::uint8_t*) override {}

 private:
  OcpStore* store_;
};

class GphyOcpWindow final : public RegisterHook {
 public:
  GphyOcpWindow(OcpStore* store, Violations* violations) : store_(store), violations_(violations) {}
  void OnWrite(std::uint32_t value, std::uint8_t* dword) override;
  void OnRead(std::uint8_t* dword) override;

  void set_busy(std::uint32_t reads) { busy_ = reads; }
  std::uint32_t busy() const { return busy_; }
  bool command_pending() const { return pending_; }

 private:
  OcpStore* store_;
  Violations* violations_;
  std::uint32_t busy_ = 1;
  bool pending_ = false;
  bool isWrite_ = false;
  std::uint32_t readsLeft_ = 0;
  std::uint32_t command_ = 0;
};

}  // namespace simdrv
