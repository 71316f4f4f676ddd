/*
 * Simulates a SPI NOR flash at the level of chip select and whole bytes, with its contents kept in
 * the medium "flash". A transaction runs from Select through one Output and then one Consume per
 * byte to Deselect; Output must come first because it answers from the count of bytes already
 * consumed. Consume only decodes and collects, and programs and erases take effect in Deselect.
 * The medium changes at once there, while the busy time and the write enable latch run on and are
 * brought up to date by Settle. ApplyKey chooses the part, its timing and its defects.
 */
#include "simdrv/media/spi_flash.h"

#include <algorithm>
#include <cstdio>

#include "simdrv/transport/device.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {

constexpr std::uint32_t kPage = 256;
constexpr std::uint32_t kSector = 4096;
constexpr std::uint32_t kBlock = 65536;
constexpr std::size_t kLogLines = 256;

// The parts the simulated adapters can carry, as their datasheets give them.
constexpr FlashPartSpec kParts[] = {
    {"s25fl204k", {0x01, 0x40, 0x13}, 512, true},    {"s25fl208k", {0x01, 0x40, 0x14}, 1024, true},
    {"s25fl216k", {0x01, 0x40, 0x15}, 2048, true},   {"xt25f08b", {0x0B, 0x40, 0x14}, 1024, true},
    {"xt25f16b", {0x0B, 0x40, 0x15}, 2048, true},    {"en25qh16", {0x1C, 0x70, 0x15}, 2048, true},
    {"at26df081a", {0x1F, 0x45, 0x01}, 1024, true},  {"m25p40", {0x20, 0x20, 0x13}, 512, false},
    {"m25px80", {0x20, 0x71, 0x14}, 1024, true},     {"m25px16", {0x20, 0x71, 0x15}, 2048, true},
    {"md25d80", {0x51, 0x40, 0x14}, 1024, true},     {"md25d16", {0x51, 0x40, 0x15}, 2048, true},
    {"bh25d80a", {0x68, 0x40, 0x14}, 1024, true},    {"bh25d16a", {0x68, 0x40, 0x15}, 2048, true},
    {"p25q80h", {0x85, 0x60, 0x14}, 1024, true},     {"p25q16h", {0x85, 0x60, 0x15}, 2048, true},
    {"fmf2504", {0xA1, 0x31, 0x13}, 512, true},      {"fm25q08a", {0xA1, 0x40, 0x14}, 1024, true},
    {"sst25vf080b", {0xBF, 0x8E, 0x14}, 1024, true}, {"mx25l4006e", {0xC2, 0x20, 0x13}, 512, true},
    {"mx25l8006e", {0xC2, 0x20, 0x14}, 1024, true},  {"mx25l1606e", {0xC2, 0x20, 0x15}, 2048, true},
    {"mx25l3205d", {0xC2, 0x20, 0x16}, 4096, true},  {"mx25l6405d", {0xC2, 0x20, 0x17}, 8192, true},
    {"mx25l12833f", {0xC2, 0x20, 0x18}, 16384, true}, {"mx25v8035f", {0xC2, 0x23, 0x14}, 1024, true},
    {"mx25v1635f", {0xC2, 0x23, 0x15}, 2048, true},  {"mx25l3236d", {0xC2, 0x5E, 0x16}, 4096, true},
    {"gd25q80b", {0xC8, 0x40, 0x14}, 1024, true},    {"gd25q16b", {0xC8, 0x40, 0x15}, 2048, true},
    {"gd25q32b", {0xC8, 0x40, 0x16}, 4096, true},    {"by25q16a", {0xE0, 0x40, 0x15}, 2048, true},
    {"w25x40cv", {0xEF, 0x30, 0x13}, 512, true},     {"w25x80a", {0xEF, 0x30, 0x14}, 1024, true},
    {"w25x16", {0xEF, 0x30, 0x15}, 2048, true},      {"w25q40bv", {0xEF, 0x40, 0x13}, 512, true},
    {"w25q80bv", {0xEF, 0x40, 0x14}, 1024, true},    {"w25q16cv", {0xEF, 0x40, 0x15}, 2048, true},
    {"w25q32bv", {0xEF, 0x40, 0x16}, 4096, true},    {"pm25lq032c", {0x7F, 0x9D, 0x46}, 4096, true},
};
// ApplyKey lowers the requested name before comparing, so names in the table must be lower case. A
// part added to the table needs this count raised too.
static_assert(std::size(kParts) == 40);

// "A,B,..." of numbers; `each` parses one item.
template <typename F>
bool ParseList(const std::string& value, F each) {
  if (Lower(value) == "none" || value.empty()) return true;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    if (!each(value.substr(start, comma - start))) return false;
    start = comma + 1;
  }
  return true;
}

const char* SourceName(FlashSource s) {
  switch (s) {
    case FlashSource::kPort: return "port";
    case FlashSource::kWindows: return "sw";
    case FlashSource::kEngine: return "hw";
    case FlashSource::kReadEngine: return "rd";
  }
  return "?";
}

}  // namespace

std::span<const FlashPartSpec> FlashPartList() { return kParts; }

// Returns nullopt for a key that is not a flash key, false with the error text for a bad value,
// true when applied. The checks in each branch come before its assignments, so a refused value
// leaves the settings as they were.
std::optional<bool> SpiFlash::ApplyKey(const std::string& key, const std::string& value, std::string* error) {
  auto fixedSize = [&](std::uint32_t kb) {
    // The medium is sized when the adapter is built; a part of another size
    // cannot be fitted later.
    if (medium_ && medium_->size() != kb * 1024u) {
      *error = key + ": the flash medium holds " + std::to_string(medium_->size()) + " bytes";
      return false;
    }
    return true;
  };
  if (key == "flash") {
    std::string v = Lower(value);
    // Neither choice is a part: "none" answers 0xFF to every byte and "zero" answers 0x00, and
    // Consume ignores what is sent. The id is filled to match, so that flash_id reads back the
    // same.
    if (v == "none" || v == "zero") {
      kind_ = v == "none" ? Kind::kNone : Kind::kZero;
      std::uint8_t b = v == "none" ? 0xFF : 0x00;
      id_[0] = id_[1] = id_[2] = b;
      return true;
    }
    for (const FlashPartSpec& p : kParts) {
      if (v != p.name) continue;
      if (!fixedSize(p.sizeKb)) return false;
      kind_ = Kind::kPart;
      std::copy(p.id, p.id + 3, id_);
      sizeKb_ = p.sizeKb;
      sectorErase_ = p.sectorErase;
      return true;
    }
    *error = "flash: unknown part '" + value + "'";
    return false;
  }
  if (key == "flash_id") {
    auto bytes = ParseHexBytes(value.rfind("0x", 0) == 0 ? value.substr(2) : value);
    if (!bytes || bytes->size() != 3) {
      *error = "flash_id: expected six hex digits";
      return false;
    }
    // Without a part chosen before, the size starts at 512 KiB; an existing part keeps its size. A
    // flash_size given ahead of flash_id is therefore lost unless a part was already set.
    if (kind_ != Kind::kPart) {
      if (!fixedSize(512)) return false;
      sizeKb_ = 512;
    }
    kind_ = Kind::kPart;
    std::copy(bytes->begin(), bytes->end(), id_);
    sectorErase_ = true;
    return true;
  }
  if (key == "flash_size") {  // KiB, for a part given by `flash_id`
    // A multiple of 4 KiB keeps the size a whole number of erase sectors: 1024 passes, 6 does not.
    auto v = ParseNumber(value, 65536);
    if (!v || *v == 0 || *v % 4 != 0) {
      *error = "flash_size: KiB, a multiple of 4, at most 65536";
      return false;
    }
    if (!fixedSize(static_cast<std::uint32_t>(*v))) return false;
    sizeKb_ = static_cast<std::uint32_t>(*v);
    return true;
  }
  struct BusyKey {
    const char* name;
    BusyTime SpiFlash::*field;
  };
  // The member pointers let the four duration keys share one parser and one error text.
  static const BusyKey kBusy[] = {{"flash_busy.page", &SpiFlash::busyPage_},
                                  {"flash_busy.sector", &SpiFlash::busySector_},
                                  {"flash_busy.block", &SpiFlash::busyBlock_},
                                  {"flash_busy.chip", &SpiFlash::busyChip_}};
  for (const BusyKey& b : kBusy) {
    if (key != b.name) continue;
    auto v = BusyTime::Parse(value);
    if (!v) {
      *error = key + ": expected N (requests), Nus, Nms or never";
      return false;
    }
    this->*(b.field) = *v;
    return true;
  }
  if (key == "flash_stuck") {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> list;
    // The bit number is stored as a mask, so an item ending in ":3" keeps 0x08. The list is built
    // aside and moved in only when every item parsed.
    bool ok = ParseList(value, [&](const std::string& item) {
      std::size_t colon = item.find(':');
      if (colon == std::string::npos) return false;
      auto a = ParseNumber(item.substr(0, colon), 0xFFFFFF);
      auto b = ParseNumber(item.substr(colon + 1), 7);
      if (!a || !b) return false;
      list.emplace_back(static_cast<std::uint32_t>(*a), static_cast<std::uint8_t>(1u << *b));
      return true;
    });
    if (!ok) {
      *error = "flash_stuck: ADDR:BIT,...";
      return false;
    }
    stuck_ = std::move(list);
    return true;
  }
  if (key == "flash_no_erase") {
    std::vector<std::uint32_t> list;
    bool ok = ParseList(value, [&](const std::string& item) {
      auto a = ParseNumber(item, 0xFFFFFF);
      if (a) list.push_back(static_cast<std::uint32_t>(*a));
      return a.has_value();
    });
    if (!ok) {
      *error = "flash_no_erase: ADDR,...";
      return false;
    }
    noErase_ = std::move(list);
    return true;
  }
  return std::nullopt;
}

// flash_ops lists the counts in the order sector erases, block erases, chip erases, page programs.
// flash_status_last is the last status byte actually clocked out, which can be older than the
// current state.
std::optional<std::string> SpiFlash::Get(const std::string& key) const {
  if (key == "flash_id") {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X", id_[0], id_[1], id_[2]);
    return std::string(buf);
  }
  if (key == "flash_size") return std::to_string(sizeKb_);
  if (key == "flash_wip") return std::to_string(busy());
  if (key == "flash_wel") return std::to_string(WelShown());
  if (key == "flash_status_last") {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", lastStatus_);
    return std::string(buf);
  }
  if (key == "flash_busy.page") return busyPage_.Text();
  if (key == "flash_busy.sector") return busySector_.Text();
  if (key == "flash_busy.block") return busyBlock_.Text();
  if (key == "flash_busy.chip") return busyChip_.Text();
  if (key == "flash_ops")
    return std::to_string(sectorErases_) + " " + std::to_string(blockErases_) + " " + std::to_string(chipErases_) +
           " " + std::to_string(pagePrograms_);
  return std::nullopt;
}

// Without a part there is nothing to derive a size from, so a flash medium listed with size 0 is
// an error, while one with its own size is accepted. With a part, an existing entry is resized and
// a missing one is added.
bool SpiFlash::PrepareMedium(std::vector<MediumSpec>* media, std::string* error) const {
  if (kind_ != Kind::kPart) {
    for (const MediumSpec& m : *media) {
      if (m.name == "flash" && m.size == 0) {
        *error = "medium flash: no flash part to size it";
        return false;
      }
    }
    return true;
  }
  for (MediumSpec& m : *media) {
    if (m.name != "flash") continue;
    m.size = size();  // a fixture may be shorter; the part decides the size
    return true;
  }
  media->push_back(MediumSpec{"flash", size(), 0xFF, ""});
  return true;
}

// The log gets the violation even when no counter is attached.
void SpiFlash::CountViolation(const std::string& what) {
  if (violations_) violations_->Count(ViolationKind::kFlash, "flash: " + what);
  Log("violation: " + what);
}

void SpiFlash::Log(const std::string& line) {
  log_.push_back(line);
  while (log_.size() > kLogLines) log_.pop_front();
}

std::string SpiFlash::LogText() const {
  std::string out = std::to_string(log_.size());
  for (const std::string& l : log_) out += "; " + l;
  return out;
}

// A select while already selected is ignored, so the running transaction keeps its source and its
// bytes. pageSet_ must be cleared here: page_ keeps old data, and a stale flag would program it
// again.
void SpiFlash::Select(FlashSource source) {
  if (selected_) return;
  Settle();
  selected_ = true;
  source_ = source;
  op_ = Op::kNone;
  opcode_ = 0;
  bytes_ = 0;
  address_ = 0;
  dataBytes_ = 0;
  std::fill(std::begin(pageSet_), std::end(pageSet_), false);
}

// Gives the byte the part drives during the coming eight clocks, before Consume counts them. The
// opcode byte itself is answered with 0xFF because op_ is still kNone.
std::uint8_t SpiFlash::Output() const {
  if (kind_ == Kind::kZero) return 0x00;
  if (kind_ != Kind::kPart || !selected_) return 0xFF;
  switch (op_) {
    case Op::kId:
      // After the opcode bytes_ is 1, so the next byte shows id_[0] and the third one after it
      // id_[2]; further clocks read 0xFF.
      return bytes_ >= 1 && bytes_ <= 3 ? id_[bytes_ - 1] : 0xFF;
    case Op::kStatus:
      // Bit 0 is busy and bit 1 is the write enable latch, so a running erase shows 0x03. The
      // value is held for Consume, which records it once the byte has really been clocked.
      latchedStatus_ = static_cast<std::uint8_t>((busy() ? 0x01 : 0) | (WelShown() ? 0x02 : 0));
      return latchedStatus_;
    case Op::kRead: {
      if (bytes_ < 4 || !medium_) return 0xFF;
      std::uint8_t b = 0xFF;
      // A read runs on across pages and wraps at the end of the part: on 512 KiB, the byte after
      // 0x07FFFF is the one at 0.
      medium_->Read((address_ + dataBytes_) % size(), &b, 1);
      return b;
    }
    default:
      return 0xFF;
  }
}

void SpiFlash::Consume(std::uint8_t in) {
  if (!selected_ || kind_ != Kind::kPart) return;
  const std::uint32_t index = bytes_++;
  if (index == 0) {
    // An operation whose time has run out must be closed before the busy test, or this opcode
    // would meet a stale state.
    Settle();
    opcode_ = in;
    // Only the status read is accepted during an operation. Anything else, reads and the id
    // included, counts as a violation, and the rest of the transaction is ignored.
    if (busy() && in != 0x05) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "opcode %02X while busy", in);
      CountViolation(buf);
      op_ = Op::kIgnored;
      return;
    }
    switch (in) {
      case 0x9F: op_ = Op::kId; break;
      case 0x05: op_ = Op::kStatus; break;
      case 0x06: op_ = Op::kWren; break;
      case 0x20: op_ = Op::kSectorErase; break;
      case 0xD8: op_ = Op::kBlockErase; break;
      case 0xC7:
      case 0x60: op_ = Op::kChipErase; break;
      case 0x02: op_ = Op::kProgram; break;
      case 0x03: op_ = Op::kRead; break;
      default: op_ = Op::kIgnored; break;
    }
    // Opcode 0x20 is refused on a part without sector erase, such as m25p40, in the same way as an
    // unknown opcode.
    if (op_ == Op::kIgnored || (op_ == Op::kSectorErase && !sectorErase_)) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "opcode %02X not on this part", in);
      CountViolation(buf);
      op_ = Op::kIgnored;
    }
    return;
  }
  switch (op_) {
    case Op::kStatus:
      lastStatus_ = latchedStatus_;
      return;
    case Op::kSectorErase:
    case Op::kBlockErase:
    case Op::kProgram:
    case Op::kRead:
      if (index <= 3) {
        // The address arrives high byte first: 0x01, 0x23, 0x45 build 0x012345.
        address_ = (address_ << 8) | in;
        return;
      }
      if (op_ == Op::kProgram) {
        // Program data wraps inside its 256-byte page instead of reaching the next one: from
        // address 0x0000FE the third byte lands at offset 0. Beyond 256 bytes, later data replaces
        // earlier data at the same offset.
        const std::uint32_t at = (address_ + dataBytes_) % kPage;
        page_[at] = in;
        pageSet_[at] = true;
      }
      ++dataBytes_;
      return;
    default:
      return;
  }
}

// Rising chip select is what executes a command. partialBits counts clocks beyond the last whole
// byte; with any of them, a write enable, program or erase is dropped and counted as a violation.
void SpiFlash::Deselect(std::uint32_t partialBits) {
  if (!selected_) return;
  selected_ = false;
  if (kind_ != Kind::kPart) return;
  Settle();
  char line[80];
  // A sector erase sent by the engine at 0x012000 logs as "hw 20 012000 4": source, opcode,
  // address, bytes clocked.
  std::snprintf(line, sizeof line, "%s %02X %06X %u", SourceName(source_), opcode_, address_, bytes_);
  const bool whole = partialBits == 0;
  const Op op = op_;
  op_ = Op::kNone;
  if (bytes_ == 0 && whole) return;  // select without clocks
  Log(line);
  if (!whole && (op == Op::kWren || op == Op::kSectorErase || op == Op::kBlockErase || op == Op::kChipErase ||
                 op == Op::kProgram)) {
    CountViolation("CS# rising inside a byte");
    return;
  }
  auto needWel = [&](const char* what) {
    if (wel_) return true;
    CountViolation(std::string(what) + " without write enable");
    return false;
  };
  switch (op) {
    case Op::kWren:
      // Trailing bytes after the opcode leave the latch unset, with no violation counted.
      if (bytes_ == 1) wel_ = true;
      return;
    case Op::kSectorErase:
    case Op::kBlockErase:
      if (bytes_ != 4) {
        CountViolation("erase without a 24-bit address");
        return;
      }
      if (!needWel("erase")) return;
      if (op == Op::kSectorErase) {
        // The address may point anywhere in the sector and is rounded down: 0x012345 erases
        // 0x012000 to 0x012FFF. Bits above the part's size are dropped first.
        Erase(address_ % size() / kSector * kSector, kSector);
        ++sectorErases_;
        StartBusy(busySector_);
      } else {
        // The length is capped so that a part smaller than 64 KiB is erased once over its whole
        // size.
        Erase(address_ % size() / kBlock * kBlock, std::min(kBlock, size()));
        ++blockErases_;
        StartBusy(busyBlock_);
      }
      return;
    case Op::kChipErase:
      if (bytes_ != 1) return;
      if (!needWel("chip erase")) return;
      Erase(0, size());
      ++chipErases_;
      StartBusy(busyChip_);
      return;
    case Op::kProgram:
      if (bytes_ < 4) {
        CountViolation("page program without a 24-bit address");
        return;
      }
      if (!needWel("page program")) return;
      CommitProgram();
      ++pagePrograms_;
      StartBusy(busyPage_);
      return;
    default:
      return;
  }
}

// The clock is used without a null check, so it must be attached before the first program or
// erase. A zero duration finishes on the spot and never shows busy.
void SpiFlash::StartBusy(const BusyTime& duration) {
  running_ = true;
  busy_.Start(*clock_, duration);
  if (duration.zero()) Finish();
}

// Clearing the latch at the end of an operation is what makes every program and erase need a write
// enable of its own.
void SpiFlash::Finish() {
  running_ = false;
  wel_ = false;
}

// Nothing runs when the time expires; the end is noticed on the next call that settles.
void SpiFlash::Settle() {
  if (running_ && !busy()) Finish();
}

// An operation cut short has already written its result in Deselect, so only the volatile state is
// dropped here.
void SpiFlash::PowerCycle() {
  Finish();
  selected_ = false;
  op_ = Op::kNone;
  bytes_ = 0;
}

// Returns 0 when idle and nullopt when the operation can never end. Otherwise it closes the
// operation at once and returns the time that was left; the caller has to account for that time.
std::optional<std::uint64_t> SpiFlash::WaitReady() {
  Settle();
  if (!running_) return 0;
  if (busy_.never()) return std::nullopt;
  const std::uint64_t left = busy_.LeftAfterRequest(*clock_);
  Finish();
  return left;
}

void SpiFlash::Erase(std::uint32_t address, std::uint32_t length) {
  if (!medium_ || length == 0) return;
  std::vector<std::uint8_t> keep;
  // Bytes that refuse to erase are read before the blanking and put back in the same single write.
  // Both loops use the same order and test, which keeps keep[k] matched to its address.
  for (std::uint32_t a : noErase_) {
    if (a >= address && a < address + length) {
      std::uint8_t b = 0xFF;
      medium_->Read(a, &b, 1);
      keep.push_back(b);
    }
  }
  std::vector<std::uint8_t> blank(length, 0xFF);
  std::size_t k = 0;
  for (std::uint32_t a : noErase_)
    if (a >= address && a < address + length) blank[a - address] = keep[k++];
  medium_->Write(address, blank.data(), blank.size());
}

// Several entries for one address add up: bits 0 and 3 give 0x09.
std::uint8_t SpiFlash::StuckMask(std::uint32_t address) const {
  std::uint8_t m = 0;
  for (const auto& s : stuck_)
    if (s.first == address) m |= s.second;
  return m;
}

void SpiFlash::CommitProgram() {
  if (!medium_) return;
  const std::uint32_t base = address_ % size() / kPage * kPage;
  std::uint8_t cur[kPage];
  medium_->Read(base, cur, kPage);
  for (std::uint32_t i = 0; i < kPage; ++i) {
    if (!pageSet_[i]) continue;
    // Programming only turns 1 into 0, hence the AND with the old content: 0xF0 over 0x3C leaves
    // 0x30. Stuck bits are then forced to 1, and bytes that were not sent keep their value.
    cur[i] = static_cast<std::uint8_t>((cur[i] & page_[i]) | StuckMask(base + i));
  }
  medium_->Write(base, cur, kPage);
}

bool PrepareFlashMedium(const Device& device, std::vector<MediumSpec>* media, std::string* error) {
  return device.chip.flash.PrepareMedium(media, error);
}

// FindMedium has to find the opened medium, so this comes after PrepareFlashMedium has put it on
// the list.
void AttachFlash(Device& device) {
  device.chip.flash.Attach(device.FindMedium("flash"), &device.chip.violations, &device.chip.clock);
}

}  // namespace simdrv
