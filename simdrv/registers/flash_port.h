// The chip's ways onto its SPI flash (simdrv/media/spi_flash.h), PLA space:
//
//   0xE81C bits 6-7, 0xE822 bit 3    flash interface access: the port and the
//        read engine need both (and 0xE84C bit 4 on chips with flash pins,
//        0x3005 and later)
//   0xE81C bit 15, 0xE83C bits 16-17 the waveform windows (0x10000) or the
//        command engine (0x20000 on engine generation 1, 0x30000 above) also
//        need bit 15 and their select
//   0xE81D  bit-bang port: bit 7 the port drives the pins, bit 6 CS#, bit 5
//        SCK, bit 4 MOSI; reads show MISO in bit 3. Mode 0: the part samples on
//        rising SCK and shifts out on falling SCK.
//   0xD300, 0xD340  waveform windows 0 and 1 (64 bytes); flags 0xD380, 0xD384
//        (0x80 idle; writing 0 plays the window). One byte per clock: 0x62 data
//        1, 0x40 data 0, 0x00 CS# low, 0x88 CS# high. The model plays a window
//        at its start, in start order, and shows it busy for `flash_sw_busy`
//        from the end of the request that started it. A window plays only
//        while its way is open (the interface on, bit 15, the windows
//        selected): closing the way by any of those bits stops a window still
//        playing (its flag idle) and releases CS# that the windows held low.
//        (The chip's reading: the windows are a part of the flash interface
//        and clock the pins through it; the flags of chips of the third and
//        later generations show the windows only while they are selected, so
//        a window that outlived its way could be seen by no one and would hold
//        the pins for good.)
//   engine buffers 0 and 1 (0x6000/0x7000, 0x2000/0x3000 on chips 0x4001 and
//        later), length registers 0xD390/0xD394 (generations 1-2) or
//        0xD380/0xD384 (3 and later): a length written to a free register runs
//        the packet in that buffer: sub-commands of a header and bit-reversed
//        SPI bytes (page program: header n - 1, opcode 0x02, address, n bytes,
//        0xFF filler when n is even; otherwise the header counts the SPI bytes),
//        "00 00" ends it. The engine waits out WIP after each sub-command and
//        shows the length for the part's busy times of its sub-commands plus
//        `flash_engine_busy`, then 0; a part that never leaves WIP keeps it
//        busy for good. (The model sends the whole packet at its start and
//        counts the part's busy times into the engine's: the pins are the
//        engine's for that time, so nothing else sees the part meanwhile.)
//   0xDF00-0xDF07  read engine: 0xDF01 dwords - 1, 0xDF02 bits 0-9 the start
//        dword index, 0xDF04 the 24-bit address, 0xDF07 bit 7 start / busy
//        (for `flash_read_busy`); the data land in USB space at 0xC800 +
//        4 x index (FE chips) or 0xC000 + 4 x index.
//
// Writes of 0 to the flags and length registers while their way is not
// selected do nothing (the flash borrow clears them so). Everything else done
// without its enables, a bad waveform byte or packet, a length to a busy
// register, a window rewritten while it plays, a bit-bang edge or read-engine
// start while a window or packet still shows busy, and a read-engine run of
// more than 512 bytes count as violations.
// Chip facts (generation, buffers, FE, flash pins) follow the chip code of the
// identity keys; without one the adapter is a generation-3 GbE chip.
//
// Busy times are on the adapter's driver clock (transport/driver_clock.h). Keys
// (also `set`): flash_sw_busy, flash_engine_busy, flash_read_busy (N requests'
// worth, Nus, Nms or never; default 1; 0 is over at once), flash_flag = V|none
// (window 1's flag reads V for good).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "simdrv/transport/driver_clock.h"

namespace simdrv {

struct Device;

class FlashPort {
 public:
  std::optional<bool> ApplyKey(const std::string& key, const std::string& value, std::string* error);
  std::optional<std::string> Get(const std::string& key) const;
  void Attach(Device& device);
  // Power lost and back: windows, engines and the read engine idle, the pins
  // released.
  void PowerCycle();

 private:
  struct Facts {
    std::uint32_t generation;
    std::uint32_t bufferA, bufferB;
    bool fe;
    bool pins;
  };
  Facts ChipFacts() const;
  bool InterfaceOn() const;
  bool WindowsOn() const;
  bool EngineOn() const;
  bool Playing() const;
  bool WindowBusy(int window) const { return windowOn_[window] && windowBusy_[window].Busy(Clock()); }
  bool EngineBusy(int buffer) const { return engineLen_[buffer] != 0 && engineBusy_[buffer].Busy(Clock()); }
  bool ReadBusy() const { return readOn_ && readBusy_.Busy(Clock()); }
  const DriverClock& Clock() const;

  // the shared pins
  void BusSelect(int source);
  void BusDeselect();
  void BusFall();
  void BusRise(bool mosi);

  void OnPortWrite(std::uint8_t port);
  // After a write to an enable or the way's select: a closed way stops the
  // windows.
  void OnWayWrite();
  void PlayWindow(int window);
  void OnFlagOrLength(int index, std::uint32_t value, bool lengthRegister);
  std::uint32_t ShowFlagOrLength(int index, bool lengthRegister) const;
  void RunPacket(int buffer, std::uint32_t length);
  void StartRead();

  Device* d_ = nullptr;
  std::uint8_t port_ = 0;
  bool csHigh_ = true;
  int selectedBy_ = 0;  // the source that drove CS# low (kSourcePort, kSourceWindows)
  bool sck_ = false;
  std::uint32_t bitIndex_ = 0;
  std::uint8_t inReg_ = 0;
  std::uint8_t outReg_ = 0xFF;
  bool miso_ = true;

  // What runs: a window played, a packet (its length, 0: none) or a read
  // engine run, each busy for its span.
  bool windowOn_[2] = {false, false};
  BusySpan windowBusy_[2];
  std::uint32_t engineLen_[2] = {0, 0};
  BusySpan engineBusy_[2];
  bool readOn_ = false;
  BusySpan readBusy_;

  BusyTime swTime_{BusyTime::Unit::kRequests, 1};
  BusyTime engineTime_{BusyTime::Unit::kRequests, 1};
  BusyTime readTime_{BusyTime::Unit::kRequests, 1};
  std::optional<std::uint32_t> stuckFlag_;
};

void AttachFlashPort(Device& device);

}  // namespace simdrv
