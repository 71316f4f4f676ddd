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
// Busy: a program or erase runs for `flash_busy.page|sector|block|chip` on the
// driver's clock (transport/driver_clock.h) from the end of the request whose
// CS# rising started it, polled or not; a status byte shows WIP as it is at
// the time of the request that clocks it out. A re-plug ends it.
//
// The model's reading where the part's datasheet would decide:
//   - the busy times: N requests' worth (default 1, 2, 3, 4), Nus, Nms or
//     `never` (for good); 0 is over at once;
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

#include "simdrv/transport/driver_clock.h"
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

class SpiFlash {
 public:
  enum class Kind : std::uint8_t { kAbsent, kNone, kZero, kPart };

  std::optional<bool> ApplyKey(const std::string& key, const std::string& value, std::string* error);
  std::optional<std::string> Get(const std::string& key) const;
  // Adds (or sizes) the medium "flash" for a part.
  bool PrepareMedium(std::vector<MediumSpec>* media, std::string* error) const;
  // The medium, the adapter's protocol-fault counter and its clock.
  void Attach(Medium* medium, Violations* violations, const DriverClock* clock) {
    medium_ = medium;
    violations_ = violations;
    clock_ = clock;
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
  // WIP as the status register shows it now.
  bool busy() const { return running_ && busy_.Busy(*clock_); }
  // The chip's engines wait out WIP by reading the status register: the time
  // that takes from the end of the request being served; nullopt when it
  // never clears. The part is idle after it.
  std::optional<std::uint64_t> WaitReady();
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
  void Settle();  // finishes it once its time is over
  bool WelShown() const { return wel_ && !(running_ && !busy()); }
  void StartBusy(const BusyTime& duration);
  void Erase(std::uint32_t address, std::uint32_t length);
  void CommitProgram();
  std::uint8_t StuckMask(std::uint32_t address) const;
  void Log(const std::string& line);

  Kind kind_ = Kind::kAbsent;
  std::uint8_t id_[3] = {0xFF, 0xFF, 0xFF};
  std::uint32_t sizeKb_ = 0;
  bool sectorErase_ = true;
  BusyTime busyPage_{BusyTime::Unit::kRequests, 1};
  BusyTime busySector_{BusyTime::Unit::kRequests, 2};
  BusyTime busyBlock_{BusyTime::Unit::kRequests, 3};
  BusyTime busyChip_{BusyTime::Unit::kRequests, 4};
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
  bool running_ = false;  // a program or erase was started and has not finished
  BusySpan busy_;
  Violations* violations_ = nullptr;
  const DriverClock* clock_ = nullptr;
  std::deque<std::string> log_;
  // Operations that took effect, for the tests and the figures
  // (`flash_ops`: "SECTOR_ERASES BLOCK_ERASES CHIP_ERASES PAGE_PROGRAMS").
  std::uint64_t sectorErases_ = 0, blockErases_ = 0, chipErases_ = 0, pagePrograms_ = 0;
  // The status byte the part last put on the bus in full (`get
  // flash_status_last`): what the latest status read saw, whenever the
  // host's reads came. `latchedStatus_` is the byte whose clocks have begun.
  mutable std::uint8_t latchedStatus_ = 0;
  std::uint8_t lastStatus_ = 0;
};

// Device wiring, as the fuse's.
bool PrepareFlashMedium(const Device& device, std::vector<MediumSpec>* media, std::string* error);
void AttachFlash(Device& device);

}  // namespace simdrv
