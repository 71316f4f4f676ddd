/*
 * Plays the chip's self-clearing control bits and the state of its DASH firmware, so that polling
 * loops see a bit change after a set number of reads. Attach hooks the register dwords: a write
 * hook arms a countdown or asks for a reset, and a read hook uses up a step and rewrites the bytes
 * about to be read. Firmware commands arrive through the ERI hooks, become a single pending
 * change, and land in Tick on a later read. Bench keys set the counts and states directly.
 */
#include "simdrv/registers/devctl.h"

#include "simdrv/transport/device.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {

// Hooks sit on whole dwords, so a register at dword + 2 appears in byte 2 and its bit 0 is bit 16
// of the written value.
constexpr std::uint32_t kUsbResetDword = 0xCFFC;  // 0xCFFE: bit 0 reset, bit 1 autoload (byte 2)
constexpr std::uint32_t kUsbFeResetDword = 0xD800;
constexpr std::uint32_t kUsbGbeResetDword = 0xD430;
constexpr std::uint32_t kPlaMacResetDword = 0xE810;  // bit 28
constexpr std::uint32_t kUsbMcuDword = 0xE404;       // bit 0
constexpr std::uint32_t kPlaBorrowStatusDword = 0xE84C;  // 0xE84E bit 9 = bit 25; FIFO bits 28-29
constexpr std::uint32_t kPlaBorrowRequestDword = 0xE8DC;  // 0xE8DE bit 15 = bit 31
constexpr std::uint32_t kPlaPreBorrowDword = 0xE858;      // 0xE85A bit 3 = bit 19
constexpr std::uint32_t kPlaTxFifoDword = 0xE610;         // bit 11
constexpr std::uint32_t kUsbDashDword = 0xD850;           // bit 14 DASH part

constexpr std::uint32_t kOobStatus = 0x128;
constexpr std::uint32_t kOobReady = 0x124;
constexpr std::uint32_t kOobCommand = 0x180;
constexpr std::uint32_t kOobDoorbell = 0x30;
// An ERI key carries the offset above bit 18 and the register below it: 0x10 << 18 | 0x108 is
// 0x400108. The other OOB registers have offset 0, so their keys are the bare addresses.
constexpr std::uint32_t kOobCpuReset = 0x10u << 18 | 0x108;

std::optional<std::uint32_t> ParseCount(const std::string& value) {
  if (Lower(value) == "never") return kDevCtlNever;
  // The limit of 1,000,000 keeps a typed number from ever equalling kDevCtlNever.
  auto v = ParseNumber(value, 1'000'000);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::string CountText(std::uint32_t v) { return v == kDevCtlNever ? std::string("never") : std::to_string(v); }

// One read of a self-clearing bit: true while it stays set.
bool Countdown(std::uint32_t* left) {
  // The "never" value must not be decremented, or it would turn into a very long but finite count.
  // Zero stays zero, so a count of 2 gives true, true, then false on each later call.
  if (*left == kDevCtlNever) return true;
  if (*left == 0) return false;
  --*left;
  return true;
}

}  // namespace

// Each query uses up one "connecting" answer, whatever the link does. With connect_after at 1, the
// first query after a restart gives 1 and the second gives 2 or 7.
std::uint32_t DevControl::ConnectionStatus(bool linkUp) {
  if (Countdown(&connectLeft_)) return 1;
  return linkUp ? 2u : 7u;
}

void DevControl::Tick() {
  // A pending change waits out its polls here. With dash_polls at 2, two reads still show the old
  // state; the third applies the change before its value is built, so it already shows the new
  // one.
  if (change_ == Change::kNone || Countdown(&changeLeft_)) return;
  switch (change_) {
    case Change::kEnable: fwEnabled_ = true; break;
    case Change::kDisable: fwEnabled_ = false; break;
    case Change::kSetReady: drvReady_ = true; break;
    case Change::kClearReady: drvReady_ = false; break;
    case Change::kStart: running_ = true; break;
    case Change::kNone: break;
  }
  change_ = Change::kNone;
}

void DevControl::DashCommand(std::uint8_t command) {
  ++cmds_;
  Change c = Change::kNone;
  // A command that does not fit the present state is counted but otherwise ignored, and leaves an
  // earlier pending change alone. After a CPU release, 0x56 is therefore lost until enough polls
  // have set running_. An accepted command replaces the pending change and starts the count
  // afresh.
  if (command == 0x55 && fwEnabled_) c = Change::kDisable;
  else if (command == 0x56 && running_ && !cpuHeld_) c = Change::kEnable;
  else if (command == 0x05 && fwEnabled_) c = Change::kSetReady;
  else if (command == 0x06) c = Change::kClearReady;
  if (c == Change::kNone) return;
  change_ = c;
  changeLeft_ = dashPolls_;
}

void DevControl::OnEriWrite(std::uint32_t key, std::uint32_t value) {
  if (!dash_) return;
  // The doorbell takes the command byte stored at that moment, so 0x180 has to be written before
  // 0x30.
  if (key == kOobDoorbell && (value & 1)) {
    DashCommand(static_cast<std::uint8_t>(commandByte_));
  } else if (key == kOobCommand) {
    commandByte_ = value & 0xFF;
  } else if (key == kOobCpuReset) {
    // The hold acts at once and drops the pending change, which could otherwise enable firmware on
    // a held CPU. The release needs a held CPU and only schedules the start; running_ follows
    // after dash_polls reads.
    if ((value & 7) == 3) {
      cpuHeld_ = true;
      running_ = false;
      fwEnabled_ = false;
      drvReady_ = false;
      change_ = Change::kNone;
    } else if ((value & 7) == 4 && cpuHeld_) {
      cpuHeld_ = false;
      change_ = Change::kStart;
      changeLeft_ = dashPolls_;
    }
  }
}

void DevControl::OnEriRead(std::uint32_t key, std::uint32_t* value) {
  if (!dash_) return;
  // Status and ready reads share one countdown, so a read of either register moves the pending
  // change on, whichever of them will show it.
  if (key == kOobStatus || key == kOobReady) Tick();
  if (key == kOobStatus) *value = (*value & ~3u) | (fwEnabled_ ? 1u : 0u) | (running_ ? 2u : 0u);
  else if (key == kOobReady) *value = (*value & ~1u) | (drvReady_ ? 1u : 0u);
  else if (key == kOobCpuReset) *value = (*value & ~3u) | (cpuHeld_ ? 3u : 0u);
  else if (key == kOobDoorbell) *value &= ~1u;  // the firmware takes the doorbell at once
}

// The hooks capture this object and the USB space by pointer, so both must stay in place as long
// as the hooks can run.
void DevControl::Attach(Device& d) {
  ChipModel& c = d.chip;
  c.usb.AttachHook(kUsbResetDword,
                   [this](std::uint32_t value, std::uint8_t* dword) {
                     const std::uint8_t b = static_cast<std::uint8_t>(value >> 16);
                     if (b & 0x01) {
                       // The stored bit is cleared right away, so it does not read back as set.
                       // The reset itself is only flagged here; TakeReset hands it over later.
                       dword[2] = static_cast<std::uint8_t>(dword[2] & ~0x01);
                       RequestReset();
                     }
                     if (b & 0x02) {
                       ++autoloadsStarted_;
                       autoloadActive_ = true;
                       // With autoload_busy at 3, three reads show the bit set and the fourth
                       // shows it clear. A new request during the wait starts the count again.
                       autoloadLeft_ = autoloadBusy_;
                     }
                   },
                   [this](std::uint8_t* dword) {
                     if (!autoloadActive_) return;
                     if (Countdown(&autoloadLeft_)) {
                       dword[2] = static_cast<std::uint8_t>(dword[2] | 0x02);
                     } else {
                       dword[2] = static_cast<std::uint8_t>(dword[2] & ~0x02);
                       autoloadActive_ = false;
                     }
                   });
  // A reset bit acts when a write sets it; a write of another byte of its
  // dword (USB 0xD802 next to 0xD800) leaves it alone.
  RegSpace* usb = &c.usb;
  auto resetBit = [this, usb](std::size_t byte, std::uint8_t bit) {
    return [this, usb, byte, bit](std::uint32_t, std::uint8_t* dword) {
      if (!(usb->WrittenLanes() & (1u << byte)) || !(dword[byte] & bit)) return;
      dword[byte] = static_cast<std::uint8_t>(dword[byte] & ~bit);
      RequestReset();
    };
  };
  // These two reset bits exist only on USB devices, while the hook on 0xCFFC is attached for each
  // device.
  if (d.usb()) {
    c.usb.AttachHook(kUsbFeResetDword, resetBit(0, 0x01), nullptr);
    c.usb.AttachHook(kUsbGbeResetDword, resetBit(0, 0x04), nullptr);
  }
  c.pla.AttachHook(kPlaMacResetDword,
                   [this](std::uint32_t value, std::uint8_t*) {
                     if (value & (1u << 28)) macResetLeft_ = macResetBusy_;
                   },
                   [this](std::uint8_t* dword) {
                     // Bit 28 of the dword is bit 4 of byte 3. Reads use up the count only while
                     // that bit is stored as set, so polling before a reset costs nothing.
                     if (!(dword[3] & 0x10)) return;
                     if (!Countdown(&macResetLeft_)) dword[3] = static_cast<std::uint8_t>(dword[3] & ~0x10);
                   });
  // No write arms this one: the mcu_busy key sets the remaining reads directly, and once they are
  // used up the bit reads clear until the key is set again.
  c.usb.AttachHook(kUsbMcuDword, nullptr, [this](std::uint8_t* dword) {
    dword[0] = static_cast<std::uint8_t>(Countdown(&mcuLeft_) ? dword[0] | 1 : dword[0] & ~1);
  });
  // Stopping transmit and receive (0xE858 bit 19, also written as 0xE85A bit
  // 3) drains the FIFOs and readies the flash for borrowing; so does the
  // borrow request itself.
  auto borrowRequest = [this](std::uint32_t bitInDword) {
    return [this, bitInDword](std::uint32_t value, std::uint8_t*) {
      const bool on = (value >> bitInDword) & 1u;
      // Writing the bit as 0 undoes neither flag. A repeated request while borrowing does not
      // restart the wait, so a driver that writes the bit in each polling round still gets its
      // answer.
      if (on) drained_ = true;
      if (on && !borrowing_) {
        borrowing_ = true;
        bsffLeft_ = bsffBusy_;
      }
    };
  };
  c.pla.AttachHook(kPlaBorrowRequestDword, borrowRequest(31), nullptr);
  c.pla.AttachHook(kPlaPreBorrowDword, borrowRequest(19), nullptr);
  c.pla.AttachHook(kPlaBorrowStatusDword, nullptr, [this](std::uint8_t* dword) {
    std::uint8_t b = dword[3];
    // fifo_busy wins over a drained FIFO; with neither, the stored bits stay. The borrow bit is
    // independent of both: with bsff_busy at 2 it reads clear twice after the request, then set.
    if (fifoBusy_) b = static_cast<std::uint8_t>(b & ~0x30);
    else if (drained_) b = static_cast<std::uint8_t>(b | 0x30);
    if (borrowing_) b = static_cast<std::uint8_t>(Countdown(&bsffLeft_) ? b & ~0x02 : b | 0x02);
    dword[3] = b;
  });
  c.pla.AttachHook(kPlaTxFifoDword, nullptr, [this](std::uint8_t* dword) {
    if (fifoBusy_) dword[1] = static_cast<std::uint8_t>(dword[1] & ~0x08);
    else if (drained_) dword[1] = static_cast<std::uint8_t>(dword[1] | 0x08);
  });
  c.eri.SetHooks([this](std::uint32_t key, std::uint32_t value) { OnEriWrite(key, value); },
                 [this](std::uint32_t key, std::uint32_t* value) { OnEriRead(key, value); });
  // ShowDash does nothing while usb_ is null, so a dash key applied before Attach reaches the
  // register only through this call.
  usb_ = &c.usb;
  ShowDash();
}

void DevControl::ShowDash() {
  if (!usb_) return;
  // Only the low two bytes are touched. Setting the part turns 0x8000 into 0x4000; removing it
  // clears bit 14 alone and leaves bit 15 as stored.
  std::uint32_t v = usb_->Peek(kUsbDashDword, 2);
  v = dash_ ? (v | 0x4000u) & ~0x8000u : v & ~0x4000u;
  usb_->Poke(kUsbDashDword, 2, v);
}

std::optional<bool> DevControl::ApplyKey(Device&, const std::string& key, const std::string& value,
                                         std::string* error) {
  struct CountKey {
    const char* name;
    std::uint32_t DevControl::*field;
  };
  // Most of these are starting values, copied when the next write, command or restart arms a
  // countdown, so changing one does not alter a wait under way. mcu_busy is the live count itself.
  static const CountKey kCounts[] = {{"autoload_busy", &DevControl::autoloadBusy_},
                                     {"mac_reset_busy", &DevControl::macResetBusy_},
                                     {"mcu_busy", &DevControl::mcuLeft_},
                                     {"bsff_busy", &DevControl::bsffBusy_},
                                     {"dash_polls", &DevControl::dashPolls_},
                                     {"connect_after", &DevControl::connectAfter_}};
  for (const CountKey& k : kCounts) {
    if (key != k.name) continue;
    auto v = ParseCount(value);
    if (!v) {
      *error = key + ": expected a number or never";
      return false;
    }
    this->*(k.field) = *v;
    // Arms the present countdown too, so the key works without a restart.
    if (key == "connect_after") connectLeft_ = *v;
    return true;
  }
  struct FlagKey {
    const char* name;
    bool DevControl::*field;
  };
  static const FlagKey kFlags[] = {{"fifo_busy", &DevControl::fifoBusy_},
                                   {"dash", &DevControl::dash_},
                                   {"restart_hang", &DevControl::restartHang_}};
  for (const FlagKey& k : kFlags) {
    if (key != k.name) continue;
    auto v = ParseNumber(value, 1);
    if (!v) {
      *error = key + ": expected 0 or 1";
      return false;
    }
    this->*(k.field) = *v != 0;
    if (key == "dash") ShowDash();
    return true;
  }
  if (key == "dash_fw") {
    auto v = ParseNumber(value, 1);
    if (!v) {
      *error = "dash_fw: expected 0 or 1";
      return false;
    }
    // Puts the whole firmware state in one of two consistent forms: enabled, ready and running, or
    // disabled with the CPU held. The pending change is dropped so that it cannot alter the state
    // just set.
    fwEnabled_ = *v != 0;
    drvReady_ = fwEnabled_;
    cpuHeld_ = !fwEnabled_;
    running_ = fwEnabled_;
    change_ = Change::kNone;
    return true;
  }
  if (key == "dash_cpu") {
    const std::string v = Lower(value);
    if (v != "held" && v != "running") {
      *error = "dash_cpu: expected held or running";
      return false;
    }
    // Takes effect without polls and leaves the enabled state alone. Since dash_fw overwrites both
    // fields, it has to come first: dash_fw = 0, then dash_cpu = running, gives disabled firmware
    // that accepts 0x56.
    cpuHeld_ = v == "held";
    running_ = !cpuHeld_;
    return true;
  }
  return std::nullopt;
}

// Looking at a value here uses up no polls, and the counts shown are the configured ones, not what
// is left of a wait.
std::optional<std::string> DevControl::Get(const std::string& key) const {
  if (key == "resets") return std::to_string(resets_);
  if (key == "autoloads_started") return std::to_string(autoloadsStarted_);
  if (key == "dash") return std::to_string(dash_);
  if (key == "dash_fw") return std::to_string(fwEnabled_);
  if (key == "dash_ready") return std::to_string(drvReady_);
  // Shows the hold alone: right after a release this says "running" although the status register's
  // running bit still waits for its polls.
  if (key == "dash_cpu") return std::string(cpuHeld_ ? "held" : "running");
  if (key == "dash_cmds") return std::to_string(cmds_);
  if (key == "dash_polls") return CountText(dashPolls_);
  if (key == "autoload_busy") return CountText(autoloadBusy_);
  if (key == "mac_reset_busy") return CountText(macResetBusy_);
  if (key == "bsff_busy") return CountText(bsffBusy_);
  if (key == "borrowed") return std::to_string(borrowing_);
  if (key == "fifo_busy") return std::to_string(fifoBusy_);
  if (key == "connect_after") return CountText(connectAfter_);
  if (key == "restart_hang") return std::to_string(restartHang_);
  return std::nullopt;
}

void AttachDevControl(Device& device) { device.chip.devctl.Attach(device); }

std::optional<bool> ApplyDevControlKey(Device& device, const std::string& key, const std::string& value,
                                       std::string* error) {
  return device.chip.devctl.ApplyKey(device, key, value, error);
}

std::optional<std::string> GetDevControlKey(const Device& device, const std::string& key) {
  return device.chip.devctl.Get(key);
}

}  // namespace simdrv
