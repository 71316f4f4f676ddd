/*
 * Keeps the settings of the board's EEPROM part and answers for its words. ApplyKey takes the
 * bench's keys, the kind among them, and PrepareMedium derives the size of the medium "eeprom"
 * from that kind, so the kind has to be set before the media open. ReadWord and WriteWord then
 * work on the medium's bytes, and Get reports settings, counters and single words. Injected faults
 * act at access time: stuck bits on the way out, wrong values and write protection on the way in.
 */
#include "simdrv/media/eeprom.h"

#include <algorithm>
#include <cstdio>

#include "simdrv/transport/device.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {

// `words` counts 16-bit words, so the medium takes twice as many bytes: 64 words make 128 bytes.
// The names are lower case because ApplyKey lowers the value before it compares.
struct KindRow {
  const char* name;
  EepromKind kind;
  std::uint32_t words;
  EepromBus bus;
};
constexpr KindRow kKinds[] = {
    {"93c46", EepromKind::k93C46, 64, EepromBus::k93C46},
    {"93c56", EepromKind::k93C56, 128, EepromBus::k93C56Or66},
    {"93c66", EepromKind::k93C66, 256, EepromBus::k93C56Or66},
    {"twsi128", EepromKind::kTwsi128, 64, EepromBus::kTwsi},
    {"twsi256", EepromKind::kTwsi256, 128, EepromBus::kTwsi},
    {"twsi512", EepromKind::kTwsi512, 256, EepromBus::kTwsi},
};

// kNone has no row, so nullptr is the answer for "no part" and callers have to test for it.
const KindRow* FindKind(EepromKind kind) {
  for (const KindRow& k : kKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

// "N" (requests' worth), "Nus", "Nms" or "never".
bool ParseEepromBusy(const std::string& value, BusyTime* out) {
  auto v = BusyTime::Parse(value);
  // On a bad value *out is left alone, so the busy time set earlier stays in force.
  if (!v) return false;
  *out = *v;
  return true;
}

}  // namespace

std::uint32_t EepromPart::Words() const {
  const KindRow* k = FindKind(kind_);
  return k ? k->words : 0;
}

// Without a part this still names a bus, k93C46; a caller that has to tell the two cases apart
// asks present().
EepromBus EepromPart::Bus() const {
  const KindRow* k = FindKind(kind_);
  return k ? k->bus : EepromBus::k93C46;
}

// Three outcomes: nullopt for a key that is not handled here, false with *error filled for a bad
// value, true when the key was applied.
std::optional<bool> EepromPart::ApplyKey(const std::string& key, const std::string& value, std::string* error) {
  if (key == "eeprom") {
    const std::string v = Lower(value);
    if (v == "none") {
      kind_ = EepromKind::kNone;
      return true;
    }
    for (const KindRow& k : kKinds) {
      if (v != k.name) continue;
      kind_ = k.kind;
      return true;
    }
    *error = "eeprom: expected none, 93c46, 93c56, 93c66, twsi128, twsi256 or twsi512";
    return false;
  }
  if (key == "eeprom_straps") {
    auto v = ParseNumber(value, 0xFF);
    // 0x0B is bits 0, 1 and 3: a value of 0x09 passes, 0x04 fails on bit 2.
    if (!v || (*v & ~0x0Bu)) {
      *error = "eeprom_straps: expected a value of bits 0, 1 and 3";
      return false;
    }
    straps_ = static_cast<std::uint8_t>(*v);
    return true;
  }
  if (key == "eeprom_busy_read" || key == "eeprom_busy_write") {
    if (!ParseEepromBusy(value, key == "eeprom_busy_read" ? &busyRead_ : &busyWrite_)) {
      *error = key + ": expected N (requests), Nus, Nms or never";
      return false;
    }
    return true;
  }
  if (key == "eeprom_mismatch") {
    const std::size_t colon = value.find(':');
    // The test for the colon comes before substr: npos + 1 wraps to 0, so without it a lone number
    // would pass as the count. "5:2" makes the next two writes of word 5 store a wrong value.
    auto word = colon == std::string::npos ? std::nullopt : ParseNumber(value.substr(0, colon), 255);
    auto count = colon == std::string::npos ? std::nullopt : ParseNumber(value.substr(colon + 1), 1'000'000);
    if (!word || !count) {
      *error = "eeprom_mismatch: expected WORD:K";
      return false;
    }
    // WriteWord compares this with the wrapped index, so on a 64-word part a word of 64 or more
    // never matches.
    mismatchWord_ = static_cast<std::uint32_t>(*word);
    mismatchLeft_ = static_cast<std::uint32_t>(*count);
    return true;
  }
  if (key == "eeprom_stuck") {
    // "BYTE.BIT=V[,BYTE.BIT=V...]" or "none".
    stuck_.clear();
    if (Lower(value) == "none") return true;
    std::string text = value;
    std::replace(text.begin(), text.end(), ',', ' ');
    for (const std::string& item : SplitWords(text)) {
      const std::size_t dot = item.find('.');
      const std::size_t eq = item.find('=');
      auto byte = dot == std::string::npos ? std::nullopt : ParseNumber(item.substr(0, dot), 511);
      // `eq < dot` guards the unsigned length eq - dot - 1, which would wrap to a huge count for
      // text such as "1=2.3". "5.2=0" gives byte 5, bit 2, value 0.
      auto bit = (dot == std::string::npos || eq == std::string::npos || eq < dot)
                     ? std::nullopt
                     : ParseNumber(item.substr(dot + 1, eq - dot - 1), 7);
      auto v = eq == std::string::npos ? std::nullopt : ParseNumber(item.substr(eq + 1), 1);
      if (!byte || !bit || !v) {
        *error = "eeprom_stuck: expected BYTE.BIT=V (byte 0..511, bit 0..7, V 0 or 1), comma-separated, or none";
        // Drops the items already taken, so a bad list leaves no stuck bits instead of its first
        // half.
        stuck_.clear();
        return false;
      }
      stuck_.push_back({static_cast<std::uint32_t>(*byte), static_cast<std::uint32_t>(*bit),
                        static_cast<std::uint32_t>(*v)});
    }
    return true;
  }
  if (key == "eeprom_wp") {
    auto v = ParseNumber(value, 1);
    if (!v) {
      *error = "eeprom_wp must be 0 or 1";
      return false;
    }
    writeProtect_ = *v != 0;
    return true;
  }
  if (key == "eeprom_chip") {
    auto v = ParseNumber(value, 0xFFFF);
    if (!v) {
      *error = "eeprom_chip: expected a chip code";
      return false;
    }
    chip_ = static_cast<std::uint32_t>(*v);
    return true;
  }
  if (key == "eeprom_file") {
    // Read by PrepareMedium only, so the key has to come before the media are prepared.
    fixture_ = value;
    return true;
  }
  if (key == "eeprom_autoload") {
    // The result is dropped: the key succeeds even when the part had nothing to load.
    Autoload();
    return true;
  }
  return std::nullopt;
}

std::optional<std::string> EepromPart::Get(const std::string& key) const {
  if (key == "eeprom") {
    const KindRow* k = FindKind(kind_);
    return std::string(k ? k->name : "none");
  }
  if (key == "eeprom_straps") return std::to_string(StrapBits());
  if (key == "eeprom_busy_read") return busyRead_.Text();
  if (key == "eeprom_busy_write") return busyWrite_.Text();
  if (key == "eeprom_mismatch") return std::to_string(mismatchWord_) + ":" + std::to_string(mismatchLeft_);
  if (key == "eeprom_wp") return std::to_string(writeProtect_ ? 1 : 0);
  if (key == "eeprom_reads") return std::to_string(reads_);
  if (key == "eeprom_writes") return std::to_string(writes_);
  if (key == "eeprom_blocked") return std::to_string(blocked_);
  if (key == "eeprom_unreached") return std::to_string(unreached_);
  if (key == "eeprom_violations") return std::to_string(violations_);
  if (key == "eeprom_autoloads") return std::to_string(autoloads_);
  if (key == "eeprom_pending") return std::to_string(op_ != Op::kNone ? 1 : 0);
  // present() and device_ are tested first, so Reachable() runs only for a part that is attached
  // to a device.
  if (key == "eeprom_reachable") return std::to_string(present() && device_ && Reachable() ? 1 : 0);
  if (key == "eeprom_enabled") return std::to_string(present() && device_ && Enabled() ? 1 : 0);
  if (key.rfind("eeprom.", 0) == 0) {
    // eeprom.W: word W as the part holds it (no wrap: W below the part's size).
    auto w = ParseHex(key.substr(7), 255);
    // The index is hexadecimal: eeprom.10 is word 16. On a 64-word part eeprom.40 gives nullopt,
    // where ReadWord(64) would answer with word 0.
    if (!w || *w >= Words()) return std::nullopt;
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", ReadWord(static_cast<std::uint32_t>(*w)));
    return std::string(buf);
  }
  return std::nullopt;
}

// A listed medium of size 0 takes the part's size; any other size must match exactly, because
// ReadWord indexes the bytes without a bounds check of its own.
bool EepromPart::PrepareMedium(std::vector<MediumSpec>* media, std::string* error) const {
  if (!present()) return true;
  const std::size_t size = Words() * 2;
  for (MediumSpec& m : *media) {
    if (m.name != "eeprom") continue;
    if (m.size == 0) m.size = size;
    if (m.size != size) {
      *error = "medium eeprom: the part takes " + std::to_string(size) + " bytes";
      return false;
    }
    if (!fixture_.empty()) m.fixture = fixture_;
    return true;
  }
  // Filled with 0xFF, so a word never written reads 0xFFFF.
  media->push_back(MediumSpec{"eeprom", size, 0xFF, fixture_});
  return true;
}

std::uint16_t EepromPart::ReadWord(std::uint32_t index) const {
  const std::uint32_t words = Words();
  // The test for 0 words also keeps the modulo below from dividing by zero.
  if (!medium_ || words == 0) return 0xFFFF;
  const std::uint32_t w = index % words;
  const std::vector<std::uint8_t>& b = medium_->bytes();
  std::uint16_t value = static_cast<std::uint16_t>(b[2 * w] | b[2 * w + 1] << 8);
  for (const StuckBit& s : stuck_) {
    if (s.byte / 2 != w) continue;
    // An odd byte is the high half of its word: byte 5, bit 2 belongs to word 2 and gives the mask
    // 0x0400. Only the returned value changes; the medium keeps the stored bit, which shows again
    // once the list is cleared.
    const std::uint16_t mask = static_cast<std::uint16_t>(1u << (s.bit + 8 * (s.byte & 1)));
    value = static_cast<std::uint16_t>(s.value ? value | mask : value & ~mask);
  }
  return value;
}

void EepromPart::WriteWord(std::uint32_t index, std::uint16_t value) {
  const std::uint32_t words = Words();
  // A protected write is lost without an error and, since it returns here, uses up none of the
  // mismatch count.
  if (!medium_ || words == 0 || writeProtect_) return;
  const std::uint32_t w = index % words;
  // Each matching write uses up one count, so a writer that retries succeeds after K attempts.
  // 0x1234 is stored as 0x1335.
  if (mismatchLeft_ > 0 && w == mismatchWord_) {
    --mismatchLeft_;
    value = static_cast<std::uint16_t>(value ^ 0x0101);  // a wrong value: one bit of each byte flipped
  }
  // Low byte first, the order in which ReadWord joins them.
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  medium_->Write(2 * w, bytes, 2);
}

bool PrepareEepromMedium(const Device& device, std::vector<MediumSpec>* media, std::string* error) {
  // No medium is needed when usb() is false, and that counts as success.
  if (!device.usb()) return true;
  return device.chip.eeprom.PrepareMedium(media, error);
}

}  // namespace simdrv
