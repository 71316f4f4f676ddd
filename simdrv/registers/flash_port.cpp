/*
 * Turns register accesses into traffic with the SPI flash part over four ways: a bit-banged port,
 * two waveform windows, a packet engine with two buffers and a read engine. Attach sets d_ and
 * hooks the registers, so it comes before any use of the chip. Port and windows work bit by bit
 * through the Bus methods and share csHigh_ and bitIndex_; the engines call BusDeselect and then
 * pass whole bytes. Transfers run at once inside the register write, while separate busy times
 * decide what later reads show.
 */
#include "simdrv/registers/flash_port.h"

#include <cstdio>

#include "simdrv/media/spi_flash.h"
#include "simdrv/transport/device.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {

constexpr std::uint32_t kConfigReg = 0xE81C;  // byte 0 bits 6-7 access, byte 1 the port, bit 15
constexpr std::uint32_t kEnableReg = 0xE822;  // bit 3 (dword 0xE820, byte 2)
constexpr std::uint32_t kSelectReg = 0xE83C;
constexpr std::uint32_t kPinReg = 0xE84C;  // bit 4
constexpr std::uint32_t kWindow0 = 0xD300;
constexpr std::uint32_t kWindowSize = 64;
constexpr std::uint32_t kFlag0 = 0xD380;
constexpr std::uint32_t kLength0Low = 0xD390;
constexpr std::uint32_t kReadCtl = 0xDF00;
constexpr std::uint32_t kReadAddr = 0xDF04;  // bytes 4-6 address, byte 7 bit 7 start
constexpr std::uint32_t kSelectWindows = 0x10000;
// The two bits are compared as one field: 0x10000 picks the windows, 0x20000 or 0x30000 the packet
// engine depending on generation, so windows and engine are never on together.
constexpr std::uint32_t kSelectMask = 0x30000;
constexpr std::uint32_t kFlagIdle = 0x80;
constexpr std::uint32_t kMaxPacket = 4096;
// The read engine's buffer: one run fetches at most 512 bytes (0xDF01 = 127).
// The register would take 255 (1,024 bytes); the model's reading is that the
// engine has no room for more than its buffer, so a longer run is refused.
constexpr std::uint32_t kMaxReadRun = 512;

constexpr int kSourcePort = 0;
constexpr int kSourceWindows = 1;

// Engine generation and buffers by chip code (0: no identity given).
struct ChipFlashRow {
  // Both ends of the range are inclusive. bufferA and bufferB are the PLA addresses of packets 0
  // and 1, fe moves the read engine's target from 0xC000 to 0xC800, and pins adds kPinReg bit 4 to
  // the needed enables.
  std::uint32_t first, last;
  std::uint32_t generation;
  std::uint32_t bufferA, bufferB;
  bool fe, pins;
};
constexpr ChipFlashRow kChipRows[] = {
    {0x1001, 0x2002, 1, 0x6000, 0x7000, true, false},
    {0x3001, 0x3003, 1, 0x6000, 0x7000, false, false},
    {0x3004, 0x3004, 2, 0x6000, 0x7000, false, false},
    {0x3005, 0x3205, 3, 0x6000, 0x7000, false, true},
    {0x4001, 0x4103, 4, 0x2000, 0x3000, false, true},
};

// Mirrors the bit order, as engine packets hold their bytes reversed: 0x40 has bit 6 set, which
// lands on 0x80 >> 6, giving opcode 0x02.
std::uint8_t Reverse(std::uint8_t b) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1u << i)) r = static_cast<std::uint8_t>(r | (0x80u >> i));
  return r;
}

}  // namespace

std::optional<bool> FlashPort::ApplyKey(const std::string& key, const std::string& value, std::string* error) {
  struct BusyKey {
    const char* name;
    // A pointer to member lets one loop parse all three busy times; the parsed value is assigned
    // only after it proved valid, so a bad one leaves the old time in place.
    BusyTime FlashPort::*field;
  };
  static const BusyKey kKeys[] = {{"flash_sw_busy", &FlashPort::swTime_},
                                  {"flash_engine_busy", &FlashPort::engineTime_},
                                  {"flash_read_busy", &FlashPort::readTime_}};
  for (const BusyKey& k : kKeys) {
    if (key != k.name) continue;
    auto v = BusyTime::Parse(value);
    if (!v) {
      *error = key + ": expected N (requests), Nus, Nms or never";
      return false;
    }
    this->*(k.field) = *v;
    return true;
  }
  if (key == "flash_flag") {
    if (Lower(value) == "none") {
      stuckFlag_.reset();
      return true;
    }
    auto v = ParseNumber(value, 0xFFFFFFFFu);
    if (!v) {
      *error = "flash_flag: a number or none";
      return false;
    }
    // Overrides what the second window's flag reads as, whether or not that window is busy; see
    // ShowFlagOrLength.
    stuckFlag_ = static_cast<std::uint32_t>(*v);
    return true;
  }
  return std::nullopt;
}

std::optional<std::string> FlashPort::Get(const std::string& key) const {
  if (key == "flash_sw_busy") return swTime_.Text();
  if (key == "flash_engine_busy") return engineTime_.Text();
  if (key == "flash_read_busy") return readTime_.Text();
  if (key == "flash_flag") return stuckFlag_ ? std::to_string(*stuckFlag_) : std::string("none");
  return std::nullopt;
}

const DriverClock& FlashPort::Clock() const { return d_->chip.clock; }

FlashPort::Facts FlashPort::ChipFacts() const {
  const std::uint32_t code = d_->chip.identityChip;
  for (const ChipFlashRow& r : kChipRows)
    if (code >= r.first && code <= r.last) return {r.generation, r.bufferA, r.bufferB, r.fe, r.pins};
  // Code 0 and codes in the gaps between rows, such as 0x2003, are treated as generation 3 without
  // the extra pin enable.
  return {3, 0x6000, 0x7000, false, false};
}

bool FlashPort::InterfaceOn() const {
  const RegSpace& pla = d_->chip.pla;
  // Both access bits have to be set; one alone leaves the interface off.
  if ((pla.Peek(kConfigReg, 1) & 0xC0) != 0xC0) return false;
  if (!(pla.Peek(kEnableReg, 1) & 0x08)) return false;
  return !ChipFacts().pins || (pla.Peek(kPinReg, 1) & 0x10);
}

bool FlashPort::WindowsOn() const {
  const RegSpace& pla = d_->chip.pla;
  // Bit 15 of the config dword is also bit 7 of the port byte, the drive bit in OnPortWrite, so
  // dropping it turns off windows and packet engine too.
  return InterfaceOn() && (pla.Peek(kConfigReg, 4) & 0x8000) && (pla.Peek(kSelectReg, 4) & kSelectMask) == kSelectWindows;
}

bool FlashPort::EngineOn() const {
  const RegSpace& pla = d_->chip.pla;
  const std::uint32_t need = ChipFacts().generation < 2 ? 0x20000u : 0x30000u;
  return InterfaceOn() && (pla.Peek(kConfigReg, 4) & 0x8000) && (pla.Peek(kSelectReg, 4) & kSelectMask) == need;
}

// ---- the pins -------------------------------------------------------------------

void FlashPort::BusSelect(int source) {
  // A second select is ignored, so it can't restart a command or lose the bits of a half-sent
  // byte.
  if (!csHigh_) return;
  csHigh_ = false;
  selectedBy_ = source;
  d_->chip.flash.Select(source == kSourcePort ? FlashSource::kPort : FlashSource::kWindows);
  bitIndex_ = 0;
  outReg_ = d_->chip.flash.Output();
  // The first output bit is on the line before any clock edge, so MISO can be read right after
  // select.
  miso_ = (outReg_ & 0x80) != 0;
}

void FlashPort::BusDeselect() {
  if (csHigh_) return;
  csHigh_ = true;
  // bitIndex_ is passed on before it is cleared: it tells the part how many bits of an unfinished
  // byte were clocked in, 0 at a byte boundary.
  d_->chip.flash.Deselect(bitIndex_);
  bitIndex_ = 0;
  miso_ = true;
}

void FlashPort::BusFall() {
  if (csHigh_) return;
  // A new byte is fetched only at bit 0, then sent highest bit first: bitIndex_ 0 shows bit 7,
  // bitIndex_ 7 shows bit 0.
  if (bitIndex_ == 0) outReg_ = d_->chip.flash.Output();
  miso_ = ((outReg_ >> (7 - bitIndex_)) & 1) != 0;
}

void FlashPort::BusRise(bool mosi) {
  if (csHigh_) return;
  // inReg_ needs no clearing between bytes, because eight shifts push the old bits out; the part
  // gets the byte on the eighth rising edge.
  inReg_ = static_cast<std::uint8_t>((inReg_ << 1) | (mosi ? 1 : 0));
  if (++bitIndex_ == 8) {
    bitIndex_ = 0;
    d_->chip.flash.Consume(inReg_);
  }
}

void FlashPort::OnPortWrite(std::uint8_t port) {
  const std::uint8_t old = port_;
  port_ = port;
  const bool drive = port & 0x80;
  // With the drive bit clear, chip select counts as high and the clock as low, so letting go of
  // the port also ends a running command. From 0x80, writing 0xB0 clocks in a 1 and writing 0xA0 a
  // 0.
  const bool cs = drive ? (port & 0x40) != 0 : true;
  const bool sck = drive && (port & 0x20);
  const bool mosi = (port & 0x10) != 0;
  const bool oldCs = (old & 0x80) ? (old & 0x40) != 0 : true;
  const bool oldSck = (old & 0x80) && (old & 0x20);
  if (cs == oldCs && (sck == oldSck || cs)) return;  // no edge reaches the part
  if (!InterfaceOn()) {
    d_->chip.flash.CountViolation("flash port used without its enables");
    return;
  }
  if (Playing()) {
    d_->chip.flash.CountViolation("flash port used while a window or packet plays");
    return;
  }
  if (!cs && csHigh_) {
    BusSelect(kSourcePort);
    // The selecting write sets the clock's starting level without clocking a bit, even if it
    // raises the clock as well.
    sck_ = sck;
    return;
  }
  if (sck != sck_) {
    sck_ = sck;
    if (sck) BusRise(mosi);
    else BusFall();
  }
  // Done after the clock edge, so a write that changes both still delivers its bit before the part
  // is deselected.
  if (cs) BusDeselect();
}

void FlashPort::OnWayWrite() {
  if (WindowsOn()) return;
  windowOn_[0] = windowOn_[1] = false;
  // Only a selection made by a window is dropped; one held by the bit-bang port outlasts changes
  // to these enables.
  if (!csHigh_ && selectedBy_ == kSourceWindows) BusDeselect();
}

// The chip's pins belong to a waveform window or an engine packet for as long as
// its flag or length register shows it busy: the bit-bang port and the read
// engine have to wait for it.
bool FlashPort::Playing() const {
  for (int i = 0; i < 2; ++i)
    if (WindowBusy(i) || EngineBusy(i)) return true;
  return false;
}

// ---- waveform windows -------------------------------------------------------------

void FlashPort::PlayWindow(int window) {
  std::uint8_t bytes[kWindowSize];
  d_->chip.pla.ReadBlock(kWindow0 + kWindowSize * static_cast<std::uint32_t>(window), bytes);
  // Each 0x62 or 0x40 is a full clock cycle sending a 1 or a 0, so one flash byte takes eight
  // waveform bytes. Opcode 0x06 is 40 40 40 40 40 62 62 40. Without a closing 0x88 the part stays
  // selected and bitIndex_ is kept, so the next window can carry on even in mid-byte.
  for (std::uint8_t b : bytes) {
    switch (b) {
      case 0x00:
        BusSelect(kSourceWindows);
        break;
      case 0x88:
        BusDeselect();
        break;
      case 0x62:
      case 0x40:
        if (csHigh_) {
          d_->chip.flash.CountViolation("waveform clock while deselected");
          break;
        }
        BusFall();
        BusRise(b == 0x62);
        break;
      default: {
        char buf[40];
        std::snprintf(buf, sizeof buf, "bad waveform byte %02X", b);
        d_->chip.flash.CountViolation(buf);
        break;
      }
    }
  }
}

// ---- flags and length registers --------------------------------------------------

// Index 0/1: 0xD380/0xD384 (`lengthRegister` false) or 0xD390/0xD394 (true).
std::uint32_t FlashPort::ShowFlagOrLength(int index, bool lengthRegister) const {
  const Facts f = ChipFacts();
  // Below generation 3 the engine has length registers of its own; from 3 on it shares the flag
  // registers, which belong to it unless the windows are selected. The meanings are opposite: a
  // busy engine shows its length and an idle one 0, while a busy window shows 0 and an idle one
  // 0x80.
  const bool engineHere = lengthRegister ? f.generation < 3 : f.generation >= 3 && !WindowsOn();
  if (engineHere) return EngineBusy(index) ? engineLen_[index] : 0;
  if (lengthRegister) return 0;
  if (index == 1 && stuckFlag_) return *stuckFlag_;
  return WindowBusy(index) ? 0 : kFlagIdle;
}

void FlashPort::OnFlagOrLength(int index, std::uint32_t value, bool lengthRegister) {
  const Facts f = ChipFacts();
  const bool engineHere = lengthRegister ? f.generation < 3 : f.generation >= 3 && !WindowsOn();
  SpiFlash& flash = d_->chip.flash;
  if (engineHere) {
    if (value == 0 && !EngineOn()) return;  // the borrow's clearing
    if (!EngineOn()) {
      flash.CountViolation("engine length without its enables");
      return;
    }
    // Tested before the zero check below, so writing 0 to a busy register is counted too and can't
    // cancel the packet.
    if (EngineBusy(index)) {
      flash.CountViolation("length written to a busy engine register");
      return;
    }
    if (value == 0) return;
    RunPacket(index, value);
    return;
  }
  if (lengthRegister) return;
  if (!WindowsOn()) {
    if (value != 0) flash.CountViolation("waveform flag written without its enables");
    return;
  }
  if (value != 0) {
    flash.CountViolation("waveform flag written with a value other than 0");
    return;
  }
  if (WindowBusy(index)) {
    flash.CountViolation("waveform window started while it plays");
    return;
  }
  PlayWindow(index);
  // The window has already been played in full; this only sets how long its flag shows busy. A
  // zero time leaves it idle at once.
  windowOn_[index] = !swTime_.zero();
  windowBusy_[index].Start(Clock(), swTime_);
}

// Resets the pins and running operations but keeps the busy times and stuck flag set through
// ApplyKey, which are settings and not chip state.
void FlashPort::PowerCycle() {
  for (int i = 0; i < 2; ++i) {
    windowOn_[i] = false;
    engineLen_[i] = 0;
  }
  readOn_ = false;
  csHigh_ = true;
  sck_ = false;
  bitIndex_ = 0;
  inReg_ = 0;
  outReg_ = 0xFF;
  miso_ = true;
}

// ---- command engine ------------------------------------------------------------

void FlashPort::RunPacket(int buffer, std::uint32_t length) {
  SpiFlash& flash = d_->chip.flash;
  const Facts f = ChipFacts();
  // The packet shows busy for the engine's own time plus the part's busy
  // times it waited out (`waitedUs`), from the end of this request; the
  // engine runs its buffers in turn, so a packet behind a running one starts
  // once that one is done.
  std::uint64_t waitedUs = EngineBusy(1 - buffer) && !engineBusy_[1 - buffer].never()
                               ? engineBusy_[1 - buffer].LeftAfterRequest(Clock())
                               : 0;
  // Can be called again as waitedUs grows, each call replacing the busy time set before. With 300
  // us left on the other buffer and a 50 us wait in this packet, the last call adds 350 us to the
  // engine's own time.
  auto busyFor = [&](const BusyTime& own) {
    engineLen_[buffer] = own.zero() && waitedUs == 0 ? 0 : length;
    engineBusy_[buffer].Start(Clock(), own, waitedUs);
  };
  busyFor(engineTime_);
  // Has to come before ReadBlock, as p holds just kMaxPacket bytes. The refused packet still shows
  // busy for the engine's own time.
  if (length > kMaxPacket) {
    flash.CountViolation("engine packet longer than its buffer");
    return;
  }
  // The engine runs its buffers in turn: a packet behind one that waits for
  // a part that never leaves WIP never starts, and sends the part nothing.
  if (engineLen_[1 - buffer] != 0 && engineBusy_[1 - buffer].never()) {
    busyFor(BusyTime{BusyTime::Unit::kNever, 0});
    return;
  }
  std::uint8_t p[kMaxPacket];
  d_->chip.pla.ReadBlock(buffer == 0 ? f.bufferA : f.bufferB, std::span<std::uint8_t>(p, length));
  BusDeselect();  // the engine takes the pins
  std::uint32_t pos = 0;
  auto bad = [&](const char* what) { flash.CountViolation(std::string("bad engine packet: ") + what); };
  while (true) {
    if (pos + 2 > length) return bad("no 00 00 end");
    const std::uint8_t header = p[pos];
    // A zero header alone is no end mark: a program of one data byte also has header 0, followed
    // by 0x40, the reversed 0x02.
    if (header == 0 && p[pos + 1] == 0) return;
    const std::uint8_t opcode = Reverse(p[pos + 1]);
    std::uint32_t spiBytes = header;
    std::uint32_t filler = 0;
    // Header counts all SPI bytes of a sub-command, except for page program (0x02), where it is
    // the data count less one. Header 0xFF means 256 data bytes, 260 with opcode and address, plus
    // a filler as the count is even: pos moves on by 262.
    if (opcode == 0x02) {
      const std::uint32_t n = header + 1u;
      spiBytes = 4 + n;
      filler = n % 2 == 0 ? 1 : 0;
    }
    if (spiBytes == 0) return bad("empty sub-command");
    // Keeps the byte loop and the filler check below inside the bytes that were read from the
    // buffer.
    if (pos + 1 + spiBytes + filler > length) return bad("sub-command past the length");
    flash.Select(FlashSource::kEngine);
    for (std::uint32_t i = 0; i < spiBytes; ++i) flash.Consume(Reverse(p[pos + 1 + i]));
    flash.Deselect();
    if (filler && p[pos + 1 + spiBytes] != 0xFF) bad("filler is not FF");
    pos += 1 + spiBytes + filler;
    // The next sub-command starts only once the part is ready, so a program followed by another
    // command in one packet adds its wait to the time shown.
    const std::optional<std::uint64_t> waited = flash.WaitReady();
    if (!waited) {
      busyFor(BusyTime{BusyTime::Unit::kNever, 0});  // the part never leaves WIP
      return;
    }
    waitedUs += *waited;
    busyFor(engineTime_);
  }
}

// ---- read engine -----------------------------------------------------------------

void FlashPort::StartRead() {
  RegSpace& pla = d_->chip.pla;
  SpiFlash& flash = d_->chip.flash;
  const Facts f = ChipFacts();
  if (!InterfaceOn()) {
    flash.CountViolation("read engine started without its enables");
    return;
  }
  if (Playing()) {
    flash.CountViolation("read engine started while a window or packet plays");
    return;
  }
  // The register holds dwords less one: 0 fetches 4 bytes, 127 fetches 512.
  const std::uint32_t count = (pla.Peek(kReadCtl + 1, 1) + 1) * 4;
  if (count > kMaxReadRun) {
    flash.CountViolation("read engine run longer than its buffer");
    return;
  }
  const std::uint32_t index = pla.Peek(kReadCtl + 2, 2) & 0x3FF;
  // The top byte is masked off because it carries the start bit, not address bits.
  const std::uint32_t address = pla.Peek(kReadAddr, 4) & 0xFFFFFF;
  const std::uint32_t base = (f.fe ? 0xC800u : 0xC000u) + 4 * index;
  if (base + count > kRegSpaceSize) {
    flash.CountViolation("read engine window past the USB space");
    return;
  }
  BusDeselect();
  std::vector<std::uint8_t> data(count);
  flash.Select(FlashSource::kReadEngine);
  flash.Consume(0x03);
  flash.Consume(static_cast<std::uint8_t>(address >> 16));
  flash.Consume(static_cast<std::uint8_t>(address >> 8));
  flash.Consume(static_cast<std::uint8_t>(address));
  for (std::uint32_t i = 0; i < count; ++i) {
    // Output comes first, then a dummy byte is clocked in to move the part on to the next address.
    data[i] = flash.Output();
    flash.Consume(0);
  }
  flash.Deselect();
  // The data goes to the USB space, not to PLA where the control registers are, and is in place
  // even while the start bit still reads as busy.
  for (std::uint32_t i = 0; i < count; ++i) d_->chip.usb.Poke(base + i, 1, data[i]);
  readOn_ = !readTime_.zero();
  readBusy_.Start(Clock(), readTime_);
}

void FlashPort::Attach(Device& device) {
  d_ = &device;
  RegSpace& pla = device.chip.pla;
  // Taken from the register, so the first port write is compared with the levels already there and
  // not seen as a false edge.
  port_ = static_cast<std::uint8_t>(pla.Peek(kConfigReg + 1, 1));
  pla.AttachHook(
      kConfigReg,
      [this](std::uint32_t value, std::uint8_t*) {
        // Goes first so that a write which turns the windows off ends their busy state before
        // OnPortWrite asks Playing().
        OnWayWrite();
        OnPortWrite(static_cast<std::uint8_t>(value >> 8));
      },
      [this](std::uint8_t* dword) {
        // Bit 3 of the port byte is the part's output, which reads high while it is deselected.
        dword[1] = static_cast<std::uint8_t>((dword[1] & ~0x08) | (miso_ || csHigh_ ? 0x08 : 0));
      });
  // kEnableReg is byte 2 of its dword, so the hook goes on the aligned address 0xE820.
  for (std::uint32_t reg : {kEnableReg & ~3u, kSelectReg, kPinReg})
    pla.AttachHook(reg, [this](std::uint32_t, std::uint8_t*) { OnWayWrite(); }, nullptr);
  for (std::uint32_t a = kWindow0; a < kWindow0 + 2 * kWindowSize; a += 4) {
    const int window = a < kWindow0 + kWindowSize ? 0 : 1;
    pla.AttachHook(
        a,
        [this, window](std::uint32_t, std::uint8_t*) {
          // Only counted: the old contents were sent when the flag was written, so the new ones
          // don't alter that transfer.
          if (WindowBusy(window) && WindowsOn())
            d_->chip.flash.CountViolation("waveform window rewritten while it plays");
        },
        nullptr);
  }
  for (int i = 0; i < 2; ++i) {
    for (bool lengthRegister : {false, true}) {
      const std::uint32_t reg = (lengthRegister ? kLength0Low : kFlag0) + 4 * static_cast<std::uint32_t>(i);
      pla.AttachHook(
          reg,
          [this, i, lengthRegister](std::uint32_t value, std::uint8_t* dword) {
            OnFlagOrLength(i, value, lengthRegister);
            // Replaces the written value with the state to show, so a 0 written to a flag with
            // zero busy time comes back as 0x80.
            PutU32(dword, ShowFlagOrLength(i, lengthRegister));
          },
          [this, i, lengthRegister](std::uint8_t* dword) { PutU32(dword, ShowFlagOrLength(i, lengthRegister)); });
    }
  }
  pla.AttachHook(
      kReadAddr,
      [this](std::uint32_t value, std::uint8_t* dword) {
        if (!(value & 0x80000000u)) return;
        if (ReadBusy()) {
          d_->chip.flash.CountViolation("read engine started while busy");
          return;
        }
        StartRead();
        // Clears the start bit when nothing is left running, which covers a zero busy time as well
        // as a start that StartRead refused.
        if (!ReadBusy()) dword[3] = static_cast<std::uint8_t>(dword[3] & 0x7F);
      },
      [this](std::uint8_t* dword) {
        if (ReadBusy()) dword[3] = static_cast<std::uint8_t>(dword[3] | 0x80);
        else dword[3] = static_cast<std::uint8_t>(dword[3] & 0x7F);
      });
}

void AttachFlashPort(Device& device) {
  if (device.usb()) device.chip.flashPort.Attach(device);
}

}  // namespace simdrv
