// The SPI NOR flash behind an adapter's chip: the part (its JEDEC ID, size and
// opcodes), its contents in the medium "flash", and the SPI bus that the chip's
// flash port, waveform windows, command engine and read engine drive
// (simdrv/registers/flash_port.h).
//
// The bus is byte-oriented here: Select() is CS# falling, Output() is the byte
// the part drives on MISO during the next byte period (mode 0: shifted out on
// falling clock edges, most significant bit first), Consume() is a byte clocked
// in on MOSI, Deselect() is CS# rising.
//
// Opcodes of every part: 0x9F JEDEC ID (3 bytes), 0x05 status (bit 0 WIP, bit 1
// WEL; repeats), 0x06 write enable, 0x20 4 KB sector erase (not on the M25P40),
// 0xD8 64 KB block erase, 0xC7 and 0x60 chip erase, 0x02 page program (the
// data ANDs into the page and wraps inside it; more than 256 bytes keep the
// last 256), 0x03 read (wraps at the end of the part). Program and erase need
// WEL and take effect at CS# rising on a whole byte; WEL clears when they
// finish. While WIP only 0x05 is accepted.
//
// The model's reading where the part's datasheet would decide:
//   - WIP lasts `flash_busy.page|sector|block|chip` status-register bytes read
//     after the command (`never`: for good; default 1, 2, 3, 4);
//   - `flash = none` is a bus with no part (MISO floats high: ID FF FF FF),
//     `flash = zero` a part whose MISO is stuck low (ID 00 00 00); neither
//     stores anything;
//   - `flash_stuck = ADDR:BIT,...`: cells that never program (stay 1);
//   - `flash_no_erase = ADDR,...`: bytes that erases leave as they are.
//
// Protocol faults count in the adapter's protocol-fault counter, kind flash
// (get NAME violations, flash_violations):
// program or erase without WEL, any opcode but 0x05 while WIP, an opcode the
// part lacks, CS# rising inside a byte; the flash port counts its own (no
// enables, bad waveform bytes, bad packets, lengths to busy registers).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "simdrv/transport/state.h"
#include "simdrv/transport/violations.h"

namespace simdrv {

struct Device;

// One row of the simulated part list.
struct FlashPartSpec {
  const char* name;  // the bench's `flash = NAME` (lower case)
  std::uint8_t id[3];
  std::uint32_t sizeKb;
  bool sectorErase;
};
std::span<const FlashPartSpec> FlashPartList();

// Who drives the bus; shown in the transaction log.
enum class FlashSource : std::uint8_t { kPort, kWindows, kEngine, kReadEngine };

inline constexpr std::uint32_t kFlashNever = 0xFFFFFFFFu;

class SpiFlash {
 public:
  enum class Kind : std::uint8_t { kAbsent, kNone, kZero, kPart };

  std::optional<bool> ApplyKey(const std::string& key, const std::string& value, std::string* error);
  std::optional<std::string> Get(const std::string& key) const;
  // Adds (or sizes) the medium "flash" for a part.
  bool PrepareMedium(std::vector<MediumSpec>* media, std::string* error) const;
  // The medium and the adapter's protocol-fault counter.
  void Attach(Medium* medium, Violations* violations) {
    medium_ = medium;
    violations_ = violations;
  }

  bool present() const { return kind_ != Kind::kAbsent; }
  std::uint32_t size() const { return kind_ == Kind::kPart ? sizeKb_ * 1024 : 0; }

  // ---- the bus ----
  void Select(FlashSource source);
  // CS# rising; `partialBits` clocks of an unfinished byte.
  void Deselect(std::uint32_t partialBits = 0);
  bool selected() const { return selected_; }
  std::uint8_t Output() const;
  void Consume(std::uint8_t in);
  // WIP as the status register shows it.
  bool busy() const { return busyLeft_ != 0; }
  // The chip's engines wait out WIP by reading the status register: false when
  // it never clears.
  bool WaitReady();
  // Power lost and back (a re-plug): a running program or erase ends where it
  // stood (what it changed stays), the write enable and any transaction are gone.
  void PowerCycle();

  void CountViolation(const std::string& what);
  std::uint64_t violations() const { return violations_ ? violations_->of(ViolationKind::kFlash) : 0; }
  std::string LogText() const;

 private:
  enum class Op : std::uint8_t { kNone, kId, kStatus, kWren, kSectorErase, kBlockErase, kChipErase, kProgram, kRead,
                                 kIgnored };
  void Finish();  // the running program or erase has completed
  void StartBusy(std::uint32_t count);
  void Erase(std::uint32_t address, std::uint32_t length);
  void CommitProgram();
  std::uint8_t StuckMask(std::uint32_t address) const;
  void Log(const std::string& line);

  Kind kind_ = Kind::kAbsent;
  std::uint8_t id_[3] = {0xFF, 0xFF, 0xFF};
  std::uint32_t sizeKb_ = 0;
  bool sectorErase_ = true;
  std::uint32_t busyPage_ = 1, busySector_ = 2, busyBlock_ = 3, busyChip_ = 4;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> stuck_;  // address, bit mask
  std::vector<std::uint32_t> noErase_;
  Medium* medium_ = nullptr;

  // bus and transaction
  bool selected_ = false;
  FlashSource source_ = FlashSource::kPort;
  Op op_ = Op::kNone;
  std::uint8_t opcode_ = 0;
  std::uint32_t bytes_ = 0;  // bytes clocked in this transaction
  std::uint32_t address_ = 0;
  std::uint32_t dataBytes_ = 0;
  std::uint8_t page_[256] = {};
  bool pageSet_[256] = {};
  bool wel_ = false;
  std::uint32_t busyLeft_ = 0;  // status bytes still showing WIP (kFlashNever: for good)
  Violations* violations_ = nullptr;
  std::deque<std::string> log_;
  // Operations that took effect, for the tests and the figures
  // (`flash_ops`: "SECTOR_ERASES BLOCK_ERASES CHIP_ERASES PAGE_PROGRAMS").
  std::uint64_t sectorErases_ = 0, blockErases_ = 0, chipErases_ = 0, pagePrograms_ = 0;
};

// Device wiring, as the fuse's.
bool PrepareFlashMedium(const Device& device, std::vector<MediumSpec>* media, std::string* error);
void AttachFlash(Device& device);

}  // namespace simdrv
