// The chip's EEPROM access engine: PLA 0xDC80, the family's access enable and
// the interface selection in front of the part (simdrv/media/eeprom.h).
//
// The model's reading of what the chip leaves open:
// - Access enable. FE chips reach the part only while the pad multiplexing
//   registers PLA 0xDC06, 0xDC08, 0xDC0A hold the EEPROM values kept in PLA
//   0xD03E, 0xD038 or 0xD03A, and 0xD03C: 0xDC08 must hold 0xD038 on chip
//   0x2001 while every breakpoint register BP_0..BP_7 (0xFC28-0xFC36) reads 0
//   in both the PLA and the USB space, else 0xD03A. At reset the sources and
//   the pad registers hold distinct values, so the part is not reachable
//   until the tool copies them. GbE and 2.5GbE chips: PLA 0xDC84 bit 0.
// - Interface selection. 2.5GbE: PLA 0xDC48 bits 6-8 = 0x80 picks the
//   three-wire interface (PLA 0xDC00 bit 0 must be 0; 0xDC26 bit 0 picks
//   93C56/93C66 over 93C46), 0x100 the two-wire interface (0xDC00 bit 0 must
//   be 1). Chips 0x3103-0x3106 and 0x3201-0x3205: PLA 0xDC2A 0 93C46, 1
//   two-wire, 2 93C56/93C66. Other chips: the straps in PLA 0xDC00 pick the
//   two-wire interface (bit 0 alone); otherwise 0xDC26 bit 0 picks the frame
//   width, set 93C56/93C66 frames (8 address bits), clear 93C46 frames (6),
//   whatever the other straps say: the tool's type switch clears it.
// - Frames of the wrong width. The part takes a frame bit by bit as it comes.
//   A 93C56/93C66 given a 93C46 frame takes two more address bits from the
//   clocks the engine means for data (DI low): it reads word 4 x index, and
//   the engine samples two floating bits (1), the part's dummy 0, then the
//   word's bits 15-3; a write ends before the part has its 16 data bits, so
//   nothing is programmed. A 93C46 given a 93C56 frame takes the first six
//   address bits (word index / 4); on a read its dummy 0 and bit 15 go out
//   during the last two address clocks, so the engine samples bits 14-0 and
//   bit 15 of the next word; on a write it programs the last two address
//   bits and data bits 15-2.
// - The straps come up in PLA 0xDC00 bits 0, 1, 3, and from them 0xDC26 bit
//   0, 0xDC2A, 0xDC48 bits 6-8 and 0xDC90 (0x50 with a two-wire part), before
//   the fuse autoload, whose select records then change them. A board
//   without a part (and without `eeprom_straps`) leaves them as they are.
// - The chip's own autoload does not need the tool's access enable; it needs
//   the selected interface to match the part.
// - Protocol faults (`eeprom_violations`, also in the adapter's protocol
//   fault counter): a command written while another is still running, a
//   write of both command bits, a command on a board with a part that the
//   access enable or the selected interface keeps from it (also counted
//   alone, `eeprom_unreached`).
#include "simdrv/media/chip_chain.h"
#include "simdrv/media/eeprom.h"
#include "simdrv/registers/ocp_window.h"
#include "simdrv/registers/regspace.h"
#include "simdrv/transport/device.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {

constexpr std::uint32_t kAccessReg = 0xDC80;
constexpr std::uint32_t kReadCmd = 0x80000000u;
constexpr std::uint32_t kWriteCmd = 0x40000000u;
constexpr std::uint32_t kStrapReg = 0xDC00;
constexpr std::uint32_t kPinSelReg = 0xDC26;
constexpr std::uint32_t kTypeSelReg = 0xDC2A;
constexpr std::uint32_t kIfSelReg = 0xDC48;
constexpr std::uint32_t kEepromEnableReg = 0xDC84;
constexpr std::uint32_t kTimingReg = 0xDC90;
constexpr std::uint32_t kTwsiTiming = 0x50;
constexpr std::uint32_t kUsbAutoloadDword = 0xCFFC;  // 0xCFFE bit 1 is byte 2 bit 1

constexpr std::uint32_t kFamilyFe = 2;
constexpr std::uint32_t kFamilyGbe = 4;
constexpr std::uint32_t kFamily2500 = 16;

// Pad multiplexing: register, its EEPROM value source, reset values of both.
struct PadRow {
  std::uint32_t pad;
  std::uint32_t source;
  std::uint16_t padReset;
  std::uint16_t sourceReset;
};
constexpr PadRow kPads[] = {
    {0xDC06, 0xD03E, 0x0606, 0x3E3E},
    {0xDC08, 0xD03A, 0x0808, 0x3A3A},
    {0xDC0A, 0xD03C, 0x0A0A, 0x3C3C},
};
constexpr std::uint32_t kPadAltSource = 0xD038;  // 0xDC08 on chip 0x2001 without breakpoints
constexpr std::uint16_t kPadAltReset = 0x3838;
constexpr std::uint32_t kBpFirst = 0xFC28;
constexpr std::uint32_t kBpCount = 8;

bool InRange(std::uint32_t code, std::uint32_t first, std::uint32_t last) { return code >= first && code <= last; }

}  // namespace

std::uint32_t EepromPart::ChipCode() const {
  if (chip_) return chip_;
  return device_ ? device_->chip.identityChip : 0;
}

// By chip code; a device without one counts as GbE.
std::uint32_t EepromPart::Family() const {
  const std::uint32_t code = ChipCode();
  if (InRange(code, 0x1001, 0x2FFF)) return kFamilyFe;
  if (InRange(code, 0x4001, 0x4FFF)) return kFamily2500;
  return kFamilyGbe;
}

std::uint8_t EepromPart::StrapBits() const {
  if (straps_) return *straps_;
  switch (Bus()) {
    case EepromBus::kTwsi: return present() ? 0x01 : 0x00;
    case EepromBus::k93C56Or66: return 0x02;
    default: return 0x00;
  }
}

void EepromPart::PresetStraps(RegSpace* pla) const {
  // A board without a part keeps the registers the identity gave the chip.
  if (!present() && !straps_) return;
  const std::uint8_t s = StrapBits();
  const bool twsi = (s & 0x0B) == 0x01;
  const bool c5666 = (s & 0x0B) == 0x02;
  pla->Poke(kStrapReg, 1, (pla->Peek(kStrapReg, 1) & ~0x0Bu) | s);
  pla->Poke(kPinSelReg, 1, (pla->Peek(kPinSelReg, 1) & ~1u) | (c5666 ? 1u : 0u));
  pla->Poke(kTypeSelReg, 1, twsi ? 1u : c5666 ? 2u : 0u);
  pla->Poke(kIfSelReg, 2, (pla->Peek(kIfSelReg, 2) & 0xFE3Fu) | (twsi ? 0x100u : 0x80u));
  pla->Poke(kTimingReg, 1, twsi ? kTwsiTiming : 0u);
}

bool EepromPart::Reachable() const {
  const std::optional<EepromBus> selected = Selected();
  return selected && *selected == Bus();
}

EepromPart::Path EepromPart::PathOfCommand() const {
  if (!present()) return Path::kNoPart;
  if (!Enabled()) return Path::kBlocked;
  const std::optional<EepromBus> selected = Selected();
  if (!selected) return Path::kBlocked;
  if (*selected == Bus()) return Path::kWhole;
  if (*selected == EepromBus::k93C46 && Bus() == EepromBus::k93C56Or66) return Path::kNarrowFrames;
  if (*selected == EepromBus::k93C56Or66 && Bus() == EepromBus::k93C46) return Path::kWideFrames;
  return Path::kBlocked;  // two-wire against three-wire
}

std::optional<EepromBus> EepromPart::Selected() const {
  if (!device_) return std::nullopt;
  RegSpace& pla = device_->chip.pla;
  const std::uint32_t code = ChipCode();
  std::optional<EepromBus> selected;
  if (Family() == kFamily2500) {
    const std::uint32_t ifSel = pla.Peek(kIfSelReg, 2) & 0x1C0u;
    const bool pin = pla.Peek(kStrapReg, 1) & 1u;
    if (ifSel == 0x80 && !pin) selected = (pla.Peek(kPinSelReg, 1) & 1u) ? EepromBus::k93C56Or66 : EepromBus::k93C46;
    if (ifSel == 0x100 && pin) selected = EepromBus::kTwsi;
  } else if (InRange(code, 0x3103, 0x3106) || InRange(code, 0x3201, 0x3205)) {
    switch (pla.Peek(kTypeSelReg, 1)) {
      case 0: selected = EepromBus::k93C46; break;
      case 1: selected = EepromBus::kTwsi; break;
      case 2: selected = EepromBus::k93C56Or66; break;
      default: break;
    }
  } else if ((pla.Peek(kStrapReg, 1) & 0x0Bu) == 0x01) {
    selected = EepromBus::kTwsi;
  } else {
    selected = (pla.Peek(kPinSelReg, 1) & 1u) ? EepromBus::k93C56Or66 : EepromBus::k93C46;
  }
  return selected;
}

bool EepromPart::Enabled() const {
  if (!device_) return false;
  ChipModel& c = device_->chip;
  if (Family() != kFamilyFe) return (c.pla.Peek(kEepromEnableReg, 1) & 1u) != 0;
  bool noBreakpoints = true;
  for (std::uint32_t i = 0; i < kBpCount; ++i)
    noBreakpoints = noBreakpoints && c.pla.Peek(kBpFirst + 2 * i, 2) == 0 && c.usb.Peek(kBpFirst + 2 * i, 2) == 0;
  for (const PadRow& p : kPads) {
    std::uint32_t source = p.source;
    if (p.pad == 0xDC08 && ChipCode() == 0x2001 && noBreakpoints) source = kPadAltSource;
    if (c.pla.Peek(p.pad, 2) != c.pla.Peek(source, 2)) return false;
  }
  return true;
}

void EepromPart::OnCommand(std::uint32_t value, std::uint8_t* dword) {
  const bool read = value & kReadCmd;
  const bool write = value & kWriteCmd;
  if (!read && !write) return;
  if (op_ != Op::kNone) {
    if (Running()) {
      Violation("EEPROM command written while the last one runs");
    } else {
      // Its time was over: it finished, its word read or written; the
      // register takes the new command.
      std::uint8_t scratch[4] = {};
      Complete(scratch);
    }
  }
  if (read && write) {
    Violation("EEPROM command with both the read and the write bit");
    dword[3] = static_cast<std::uint8_t>(dword[3] & 0x3F);
    op_ = Op::kNone;
    return;
  }
  op_ = read ? Op::kRead : Op::kWrite;
  index_ = (value >> 16) & 0xFF;
  data_ = static_cast<std::uint16_t>(value);
  busy_.Start(device_->chip.clock, read ? busyRead_ : busyWrite_);
  path_ = PathOfCommand();
  if (path_ == Path::kBlocked) {
    ++unreached_;
    Violation("EEPROM command that does not reach the part");
  }
}

void EepromPart::PowerCycle() {
  op_ = Op::kNone;
  if (!device_) return;
  RegSpace& pla = device_->chip.pla;
  pla.Poke(kAccessReg, 4, pla.Peek(kAccessReg, 4) & ~(kReadCmd | kWriteCmd));
  // Powered up again: after the fuse's autoload, the part's.
  Autoload();
}

void EepromPart::Violation(const char* why) {
  ++violations_;
  if (device_) device_->chip.violations.Count(ViolationKind::kEeprom, why);
}

void EepromPart::OnPoll(std::uint8_t* dword) {
  if (op_ == Op::kNone) return;
  if (Running()) return;
  Complete(dword);
}

bool EepromPart::Running() const { return op_ != Op::kNone && busy_.Busy(device_->chip.clock); }

void EepromPart::Complete(std::uint8_t* dword) {
  std::uint16_t word = data_;
  if (path_ == Path::kNoPart || path_ == Path::kBlocked) {
    ++blocked_;
    if (op_ == Op::kRead) word = 0xFFFF;
  } else if (path_ == Path::kNarrowFrames) {
    if (op_ == Op::kRead) {
      ++reads_;
      word = static_cast<std::uint16_t>(0xC000u | ReadWord((index_ & 0x3Fu) << 2) >> 3);
    }
  } else if (path_ == Path::kWideFrames) {
    const std::uint32_t at = (index_ >> 2) & 0x3Fu;
    if (op_ == Op::kRead) {
      ++reads_;
      word = static_cast<std::uint16_t>((ReadWord(at) << 1) | (ReadWord((at + 1) & 0x3Fu) >> 15));
    } else {
      ++writes_;
      WriteWord(at, static_cast<std::uint16_t>((index_ & 3u) << 14 | data_ >> 2));
    }
  } else if (op_ == Op::kRead) {
    ++reads_;
    word = ReadWord(index_);
  } else {
    ++writes_;
    WriteWord(index_, data_);
  }
  const std::uint32_t value = index_ << 16 | word;  // command bits clear: done
  for (int i = 0; i < 4; ++i) dword[i] = static_cast<std::uint8_t>(value >> (8 * i));
  op_ = Op::kNone;
}

bool EepromPart::Autoload() {
  if (!present() || !medium_ || !device_ || !Reachable()) return false;
  if (ReadWord(0) != 0x8129) return false;
  ++autoloads_;
  ChipModel& c = device_->chip;
  const std::vector<std::uint8_t>& b = medium_->bytes();
  for (std::uint32_t k = 0; k < 6; ++k) {
    c.pla.Poke(0xC000 + k, 1, b[2 + k]);
    c.pla.Poke(0xD000 + k, 1, b[2 + k]);
  }
  // The record chain from byte 8 to the end of the record area (size - 6),
  // in the chain format of the chip the part answers (of its fuse where the
  // chip code names none).
  const std::uint8_t format = ChipChainFormat(ChipCode()) != 0 ? ChipChainFormat(ChipCode()) : c.fuse.OtpFormat();
  const std::uint32_t end = static_cast<std::uint32_t>(b.size()) - 6;
  LoadChipChain(format, [&b](std::uint32_t p) { return b[p]; }, 8, end, {&c.pla, &c.usb, &c.gphyOcp});
  return true;
}

void EepromPart::Attach(Device& device) {
  device_ = &device;
  medium_ = device.FindMedium("eeprom");
  ChipModel& c = device.chip;
  if (present() && Family() == kFamilyFe) {
    for (const PadRow& p : kPads) {
      if (c.pla.Peek(p.pad, 2) == 0) c.pla.Poke(p.pad, 2, p.padReset);
      if (c.pla.Peek(p.source, 2) == 0) c.pla.Poke(p.source, 2, p.sourceReset);
    }
    if (c.pla.Peek(kPadAltSource, 2) == 0) c.pla.Poke(kPadAltSource, 2, kPadAltReset);
  }
  c.pla.AttachHook(kAccessReg, [this](std::uint32_t value, std::uint8_t* dword) { OnCommand(value, dword); },
                   [this](std::uint8_t* dword) { OnPoll(dword); });
  // The autoload request: the fuse's hook on this dword runs first.
  c.usb.AttachHook(kUsbAutoloadDword,
                   [this](std::uint32_t value, std::uint8_t*) {
                     if ((value >> 16) & 0x02) Autoload();
                   },
                   nullptr);
  Autoload();
}

void PresetEepromStraps(Device& device) {
  if (device.usb()) device.chip.eeprom.PresetStraps(&device.chip.pla);
}

void AttachEeprom(Device& device) {
  if (device.usb()) device.chip.eeprom.Attach(device);
}

}  // namespace simdrv
