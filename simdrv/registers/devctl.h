// The chip's control registers that programming-mode entry and exit use, and
// the DASH management firmware of chip 0x4003:
//
//   USB 0xCFFE bit 0, USB 0xD800 bit 0, USB 0xD430 bit 2   MAC/chip reset: the
//        device resets under the request that set it (the request fails, the
//        device disappears and comes back with a fresh driver instance)
//   USB 0xCFFE bit 1   autoload (the fuse reloads the identity registers); it
//        reads set `autoload_busy` more times, then clear (kNever: for good)
//   PLA 0xE810 bit 28  MAC reset in progress: clears after `mac_reset_busy` reads
//   USB 0xE404 bit 0   MCU busy: the next `mcu_busy` reads show it set
//   PLA 0xE84E bit 9   flash ready to borrow: set `bsff_busy` reads after
//        transmit and receive stop or a borrow request (PLA 0xE8DE bit 15)
//   PLA 0xE610 bit 11, PLA 0xE84C bits 28-29   transmit / receive FIFOs empty
//        once transmit and receive are stopped (PLA 0xE858 bit 19), unless
//        `fifo_busy = 1`
//   USB 0xD850 bits 14-15   DASH part (`dash = 1` sets bit 14)
//
// The DASH firmware sits behind the ERI channel (OOB registers, offset 0):
//   0x128 status (bit 0 DASH enabled, bit 1 running after a CPU release),
//   0x124 bit 0 driver ready, 0x180 command byte, 0x30 bit 0 doorbell,
//   0x108 at offset 0x10: CPU reset control (bits 0-1 zero: the CPU runs;
//   value & ~7 | 3 holds it in long reset; | 4 releases it).
// A command takes effect after `dash_polls` reads of the register it changes
// (kNever: never); its enabled state survives resets and re-plugs, so it is
// kept across programming jobs.
//
// Bench keys (also `set`): autoload_busy, mac_reset_busy, mcu_busy, bsff_busy,
// fifo_busy, dash, dash_fw (0|1: firmware enabled), dash_cpu (held|running),
// dash_polls, connect_after, restart_hang. Counts and polls are numbers or
// "never". `get` also shows resets, autoloads_started, dash_ready, dash_cmds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace simdrv {

struct Device;
class RegSpace;

inline constexpr std::uint32_t kDevCtlNever = 0xFFFFFFFFu;

class DevControl {
 public:
  std::optional<bool> ApplyKey(Device& d, const std::string& key, const std::string& value, std::string* error);
  std::optional<std::string> Get(const std::string& key) const;
  void Attach(Device& d);

  // A reset that the last request asked for: taken once by the server.
  bool TakeReset() {
    bool r = resetRequested_;
    resetRequested_ = false;
    return r;
  }
  void CountReset() { ++resets_; }

  // Connection status as the host reports it (2 connected, 7 media
  // disconnected, 1 connecting): after a restart the adapter shows
  // "connecting" for `connect_after` status queries (kNever: for good).
  void Restarted() { connectLeft_ = connectAfter_; }
  std::uint32_t ConnectionStatus(bool linkUp);
  // The device console's restart never ends (`restart_hang = 1`).
  bool restartHang() const { return restartHang_; }

  // ERI hooks: a stored OOB register was written / is about to be read.
  void OnEriWrite(std::uint32_t key, std::uint32_t value);
  void OnEriRead(std::uint32_t key, std::uint32_t* value);

 private:
  void RequestReset() { resetRequested_ = true; }
  void ShowDash();
  void DashCommand(std::uint8_t command);
  void Tick();

  std::uint32_t autoloadBusy_ = 0;
  std::uint32_t autoloadLeft_ = 0;
  std::uint32_t macResetBusy_ = 1;
  std::uint32_t macResetLeft_ = 0;
  std::uint32_t bsffBusy_ = 2;
  std::uint32_t bsffLeft_ = 0;
  bool borrowing_ = false;
  bool drained_ = false;
  bool fifoBusy_ = false;
  bool resetRequested_ = false;
  std::uint32_t resets_ = 0;
  std::uint32_t autoloadsStarted_ = 0;
  bool autoloadActive_ = false;
  std::uint32_t mcuLeft_ = 0;
  std::uint32_t connectAfter_ = 1;
  std::uint32_t connectLeft_ = 0;
  bool restartHang_ = false;

  // DASH firmware
  bool dash_ = false;
  bool fwEnabled_ = false;
  bool cpuHeld_ = false;
  bool running_ = true;
  bool drvReady_ = false;
  std::uint32_t dashPolls_ = 2;
  std::uint32_t cmds_ = 0;
  std::uint32_t commandByte_ = 0;
  RegSpace* usb_ = nullptr;
  // the firmware's pending change and the polls left until it shows
  enum class Change { kNone, kEnable, kDisable, kSetReady, kClearReady, kStart } change_ = Change::kNone;
  std::uint32_t changeLeft_ = 0;
};

void AttachDevControl(Device& device);
std::optional<bool> ApplyDevControlKey(Device& device, const std::string& key, const std::string& value,
                                       std::string* error);
std::optional<std::string> GetDevControlKey(const Device& device, const std::string& key);

}  // namespace simdrv
