// The chip's external configuration EEPROM: the part on the board (a 93C46,
// 93C56 or 93C66 three-wire part or a two-wire part of 128, 256 or 512 bytes)
// and the chip's access engine in front of it.
//
// The part (media side, eeprom.cpp) lives in the medium "eeprom" of the part's
// size, little-endian words: word w is bytes 2w (low) and 2w + 1 (high). A word
// index beyond the part wraps at its size (64, 128 or 256 words): a 93C56
// answers word 128 with word 0, which the tool's size detection relies on.
//
// The access engine (register side, registers/eeprom_port.cpp):
//   PLA 0xDC80  bit 31 read command, bit 30 write command (each reads back 1
//               while the command runs), bits 16-23 word index, bits 0-15 the
//               data word (the word read, or the word to write).
//   The part answers only while the family's access enable holds and the
//   selected interface reaches it (see eeprom_port.cpp for the reading of the
//   selection). Otherwise a read gives 0xFFFF and a write is lost;
//   `eeprom_blocked` counts such commands, and on a board with a part each
//   is a protocol fault. Three-wire frames of the wrong width reach the part
//   and are taken as it takes them (eeprom_port.cpp).
//   PLA 0xDC00 bits 0, 1, 3, 0xDC26 bit 0, 0xDC2A and 0xDC90 come up from the
//   straps before the fuse autoload, which may then change them; a plug
//   (power-up) brings them up again.
//
// Autoload: after the fuse autoload (power-up and USB 0xCFFE bit 1) a part
// reachable through the selected interface whose word 0 is 0x8129 loads bytes
// 2-7 (the node ID) into PLA 0xC000-0xC005 and 0xD000-0xD005 and then walks
// its chain from byte 8 as the chip does (media/chip_chain.h: PLA, USB, the
// indirect write at PLA 0xEA08, GPHY and MACID Access V2 records, in the
// chain format of the chip the part answers).
//
// Busy: a command runs for `eeprom_busy_read` / `eeprom_busy_write` on the
// driver's clock (transport/driver_clock.h; default 0), then the first read of
// 0xDC80 completes it; a command written after that time finds the engine idle.
//
// Faults: busy time per command, words that store a wrong value for their
// next K writes, stuck bits, write protection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simdrv/transport/driver_clock.h"
#include "simdrv/transport/state.h"

namespace simdrv {

struct Device;
class RegSpace;
class OcpStore;

enum class EepromKind : std::uint8_t { kNone, k93C46, k93C56, k93C66, kTwsi128, kTwsi256, kTwsi512 };

// The interface the chip's selection names: what kind of part it talks to.
enum class EepromBus : std::uint8_t { k93C46, k93C56Or66, kTwsi };

class EepromPart {
 public:
  bool present() const { return kind_ != EepromKind::kNone; }
  EepromKind kind() const { return kind_; }
  std::uint32_t Words() const;  // 0 without a part
  EepromBus Bus() const;

  // Bench / `set` keys; nullopt when the key is not an EEPROM key.
  std::optional<bool> ApplyKey(const std::string& key, const std::string& value, std::string* error);
  std::optional<std::string> Get(const std::string& key) const;

  // Adds (or sizes) the medium "eeprom".
  bool PrepareMedium(std::vector<MediumSpec>* media, std::string* error) const;

  // ---- the part ----
  // Word `index` as the part answers it (the index wraps at the part's size).
  std::uint16_t ReadWord(std::uint32_t index) const;
  // Stores a word the way the part does (wrong value, stuck bits, protection).
  void WriteWord(std::uint32_t index, std::uint16_t value);

  // ---- the access engine (eeprom_port.cpp) ----
  // Before the fuse autoload: the strap registers.
  void PresetStraps(RegSpace* pla) const;
  // After the fuse autoload: the register hooks, then the power-up autoload.
  void Attach(Device& device);
  // The autoload from the part; false when nothing was loaded.
  bool Autoload();
  // The power went (the adapter was unplugged): a command still running
  // ended with it, its word not written, and the access register shows no
  // command. At the power-up (after the fuse's) the part's autoload runs.
  void PowerCycle();

 private:
  enum class Op : std::uint8_t { kNone, kRead, kWrite };
  // How a command reaches the part: whole, not at all (no part, or an
  // interface or access enable that does not reach it), or in three-wire
  // frames of the wrong width (93C46 frames with 6 address bits to a
  // 93C56/93C66, or 93C56/93C66 frames with 8 to a 93C46).
  enum class Path : std::uint8_t { kWhole, kNoPart, kBlocked, kNarrowFrames, kWideFrames };
  struct StuckBit {
    std::uint32_t byte = 0;
    std::uint32_t bit = 0;
    std::uint32_t value = 0;
  };

  std::uint8_t StrapBits() const;  // PLA 0xDC00 bits 0, 1, 3
  std::optional<EepromBus> Selected() const;  // the interface the chip's selection names
  bool Reachable() const;          // the selected interface matches the part
  Path PathOfCommand() const;
  bool Enabled() const;            // the family's access enable holds
  std::uint32_t Family() const;
  std::uint32_t ChipCode() const;
  void OnCommand(std::uint32_t value, std::uint8_t* dword);
  void OnPoll(std::uint8_t* dword);
  void Violation(const char* why);
  void Complete(std::uint8_t* dword);
  bool Running() const;  // a command is still within its busy time

  EepromKind kind_ = EepromKind::kNone;
  std::optional<std::uint8_t> straps_;
  BusyTime busyRead_;
  BusyTime busyWrite_;
  std::uint32_t mismatchWord_ = 0;
  std::uint32_t mismatchLeft_ = 0;
  std::vector<StuckBit> stuck_;
  bool writeProtect_ = false;
  std::uint32_t chip_ = 0;  // `eeprom_chip`; 0: the identity's chip code
  std::string fixture_;

  Device* device_ = nullptr;
  Medium* medium_ = nullptr;
  Op op_ = Op::kNone;
  std::uint32_t index_ = 0;
  std::uint16_t data_ = 0;
  BusySpan busy_;
  Path path_ = Path::kWhole;

  std::uint64_t reads_ = 0;
  std::uint64_t writes_ = 0;
  std::uint64_t blocked_ = 0;
  std::uint64_t unreached_ = 0;  // commands kept from the part, counted when written, with their protocol fault
                                 // (blocked_ counts them, and those of a board without a part, when they end)
  std::uint64_t violations_ = 0;
  std::uint64_t autoloads_ = 0;
};

// Device wiring: the medium before the media open, the straps before the fuse
// attaches, the hooks after it.
bool PrepareEepromMedium(const Device& device, std::vector<MediumSpec>* media, std::string* error);
void PresetEepromStraps(Device& device);
void AttachEeprom(Device& device);

}  // namespace simdrv
