// The chip's eFuse controller: the fuse storage as the chip has it and the PLA
// registers through which the tool reaches it. Written from the chip's side of
// the protocol:
//
//   0xE85B  write enable: program commands take effect only while bits 0xC4 are
//           all set. Bit 0x02 of the same byte is the live LINK_OK bit.
//   0xDD00  v1 / v3: command and result. Bit 31 read, bit 30 program, v3 also
//           bit 27 eLDO on and bit 28 eLDO off (only the command bits count,
//           whatever else the write carries). v1: the result holds row bits
//           0-15, row bit 16 in bit 23 and the row index in bits 16-22; v3 the
//           word in bits 0-15 and the index in bits 16-23.
//           v2: data latch and read result.
//   0xDD04  v2: command (bit 15 read, 0x8800 program-margin read, bit 14
//           program, bits 0-8 the dword index).
//   0xDD0C  v2 with a key bank: bit 0 key info ready, bit 1 key compare failed.
//   0xDD12 / 0xDD16  dual-block chips: block-0 / block-1 dword of the last read.
//   v1 rows listed by "fuse_spare = ROW,...|none" read their spare bit as 0.
//   0xE81C  comes up with a bit of 0x3F set (the configuration switches keep
//           the low bits).
//   USB 0xCFFE bit 1: autoload request; reads clear once the autoload ran.
//
// Storage (the medium "efuse", one file per adapter in the state folder):
//   v1      128 rows of 17 bits, one little-endian u32 per row
//   v2      512 dwords
//   v2dual  block 0 (dwords 0-255) and block 1 (dwords 256-511), then the
//           hidden key bank (24 dwords: key dwords 0x180-0x1AF of each block)
//   v3      160 16-bit words
// A blank fuse reads all ones; a program command only turns 1 bits into 0.
// In a program command a 0 bit programs; a v1 row's spare bit is never used.
//
// Dual-block chips: a read of dword i shows block 0 in 0xDD12, block 1 in
// 0xDD16, and block 0 AND block 1 in 0xDD00. The tool invalidates a record by
// zeroing only its block-1 copy and expects every later read to see zeros, and
// it checks ordinary writes against block 0 alone; the AND is the one model
// that satisfies both.
//
// Dropped programs: the next N program commands complete as usual but leave
// the fuse as it was (a programming pulse that did not take); the bits can be
// programmed by a later command.
//
// Busy: a command is busy for `fuse_busy` on the driver's clock
// (transport/driver_clock.h; default 1, one request's worth: a tool that reads
// the result without polling reads it too early); the first read of its
// register once that time is over completes it, and a command written after it
// finds the controller idle. `never`: never done. `fuse_busy.program` (same
// forms) gives programs a time of their own (the reads keep `fuse_busy`). A
// program takes effect at its command; the busy bit only tells when the pulse
// is over.
//
// A chip without the controller (`fuse = none`, the default): the command and
// busy bits of 0xDD00 and 0xDD04 never read set; the rest of the registers
// keep what is written.
//
// What the controller refuses (each one counted as a protocol fault, the
// command not run, the register showing what it showed before the write):
//   - any command while the PLA configuration enable (PLA 0xE81C bits 0xC0)
//     is off;
//   - a command written while another one is still busy;
//   - v2 and v3: a read or program-margin read while the write enable
//     (0xE85B bits 0xC4) is off; every version: a program while it is off;
//   - v3: a program while the eLDO is off;
//   - DWORD-only fuses (v2dual): a program into a dword that already holds
//     programmed bits. Such a fuse takes one pulse per dword, so a record
//     that does not fill its last dword (no padding) or a byte-wise write
//     leaves a partial dword whose rest can never be programmed: the second
//     program is the one refused. (The invalidation zeroes the block-1 copy,
//     which is still blank.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simdrv/transport/driver_clock.h"
#include "simdrv/transport/state.h"
#include "simdrv/transport/violations.h"

namespace simdrv {

struct Device;
class RegSpace;
class Link;

enum class FuseKind : std::uint8_t { kNone, kV1, kV2, kV2Dual, kV3 };

// A bit of the fuse as the tool sees it: byte position and bit 0-7.
struct FuseBitRef {
  std::uint32_t position = 0;
  std::uint32_t bit = 0;
};

// The record chain format version of a chip code (0: none known), for the
// fuse and the EEPROM alike.
std::uint8_t ChipChainFormat(std::uint32_t chipCode);

class FuseController {
 public:
  FuseKind kind() const { return kind_; }
  bool present() const { return kind_ != FuseKind::kNone; }
  std::size_t StorageSize() const;

  // Bench / `set` keys; nullopt when the key is not a fuse key.
  std::optional<bool> ApplyKey(const std::string& key, const std::string& value, std::string* error);
  std::optional<std::string> Get(const std::string& key) const;

  // Adds (or sizes) the medium "efuse" that the fuse lives in.
  bool PrepareMedium(std::vector<MediumSpec>* media, std::string* error) const;
  // Connects the controller to the chip's registers and its medium, then
  // powers up: the bench presets are programmed and the autoload runs.
  void Attach(RegSpace* pla, RegSpace* usb, const Link* link, Medium* medium, Violations* violations,
              const DriverClock* clock);

  // The byte a normal read of `position` returns (0xFF outside the fuse).
  std::uint8_t LogicalByte(std::uint32_t position) const;
  // Programs a byte the way the chip would (0 bits of `value` program).
  void ProgramLogicalByte(std::uint32_t position, std::uint8_t value);
  // Walks area 0 as the chip loads it (media/chip_chain.h; no PHY records).
  void Autoload();
  // The chip's record chain format version (0: no chain), the same for its
  // EEPROM.
  std::uint8_t OtpFormat() const { return otpVer_; }
  // The adapter lost power (removed and plugged back): a command in flight is
  // over, its busy bit reads clear and the eLDO is off.
  // The fuse keeps what was programmed before the power went, and the
  // power-up autoload applies it to the registers again.
  void PowerCycle();

  std::uint64_t commands() const { return commands_; }

 private:
  enum class Op : std::uint8_t { kNone, kRead, kMarginRead, kProgram, kEldoOn, kEldoOff };
  struct Pending {
    Op op = Op::kNone;
    std::uint32_t index = 0;
    std::uint32_t pattern = 0;   // program: 0 bits program
    std::uint32_t command = 0;   // the register value that started it
    BusySpan busy;
    bool keySame = false;  // key-bank program: the bank now holds what was sent
  };

  // Physical units: v1 rows, v2 dwords, v3 words.
  std::uint32_t Unit(std::uint32_t index) const;
  void SetUnit(std::uint32_t index, std::uint32_t value);
  std::uint32_t UnitCount() const;
  std::uint32_t FaultMask(const std::vector<FuseBitRef>& bits, std::uint32_t index) const;
  void Program(std::uint32_t index, std::uint32_t pattern);
  // A program command's effect (Program unless the command is dropped).
  void ProgramCommand(std::uint32_t index, std::uint32_t pattern);
  bool WriteEnabled() const;
  bool InKeyRange(std::uint32_t dwordIndex) const;
  std::uint32_t HiddenSlot(std::uint32_t dwordIndex) const;

  // Starts a command unless the controller refuses it (see above); a refused
  // command leaves `dword` as the register showed it before the write.
  void Start(Op op, std::uint32_t index, std::uint32_t pattern, std::uint32_t command, std::uint8_t* dword,
             bool commandRegister);
  // Why the controller refuses this command now, or nullptr.
  const char* Refusal(Op op, std::uint32_t index) const;
  void OnDataWrite(std::uint32_t value, std::uint8_t* dword);
  void OnCommandWrite(std::uint32_t value, std::uint8_t* dword);
  // One read of the register the pending command is polled at.
  void Tick(std::uint8_t* dword, bool commandRegister);
  void Complete(std::uint8_t* dword);
  // A command whose time is over completes before the next command's write.
  void SettleDone();

  FuseKind kind_ = FuseKind::kNone;
  BusyTime busy_{BusyTime::Unit::kRequests, 1};
  std::optional<BusyTime> programBusy_;
  std::uint8_t otpVer_ = 0;
  std::uint32_t area0Start_ = 0;
  std::uint32_t area0End_ = 0;
  bool keyBank_ = false;
  std::vector<FuseBitRef> stuck_;
  std::vector<FuseBitRef> weak_;
  std::vector<std::uint32_t> spareZero_;  // v1 rows whose spare bit reads 0 ("fuse_spare")
  std::uint32_t droppedPrograms_ = 0;  // program commands still to be ignored
  // "fuse_disturb": one bit that reads programmed once `disturbAfter_` more
  // program commands have run (a write that disturbs a neighbour).
  std::vector<FuseBitRef> disturb_;
  std::uint32_t disturbAfter_ = 0;
  void Disturb();
  std::vector<std::pair<std::uint32_t, std::uint8_t>> presets_;
  std::string fixture_;

  RegSpace* pla_ = nullptr;
  RegSpace* usb_ = nullptr;
  const Link* link_ = nullptr;
  Medium* medium_ = nullptr;
  Violations* violations_ = nullptr;
  const DriverClock* clock_ = nullptr;
  Pending pending_;
  // What 0xDD00 and 0xDD04 showed after the controller last changed them.
  std::uint32_t shownData_ = 0;
  std::uint32_t shownCommand_ = 0;
  bool eldo_ = false;
  bool autoloadPending_ = false;
  std::uint64_t commands_ = 0;
  std::uint64_t autoloads_ = 0;
};

// Device wiring: the medium spec before the media open, the hooks after.
bool PrepareFuseMedium(const Device& device, std::vector<MediumSpec>* media, std::string* error);
void AttachFuse(Device& device);

}  // namespace simdrv
