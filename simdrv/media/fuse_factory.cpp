/*
 * Builds the bytes a factory test leaves in the fuse as position and value pairs and hands them to
 * the fuse as ordinary presets. The ft2 key only stores a verdict in the device; FactoryFuseBytes
 * turns it and the chip code into bytes, and AddFactoryPattern feeds those to the fuse controller.
 * The verdict has to be set before AddFactoryPattern runs, since changing it later touches no
 * preset.
 */
#include "simdrv/media/fuse_factory.h"

#include <cstdio>

#include "simdrv/transport/device.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {

// Chips with a pattern: the pattern kind and the first byte of area 1.
struct FactoryRow {
  std::uint32_t first, last;
  std::uint8_t kind;  // 1: values 1..4, 2: values 0xF1..0xF4
  std::uint32_t areaOne;
};
// The ranges are inclusive and must not overlap: the lookup does not stop at a match, so a chip in
// two rows would get two records.
constexpr FactoryRow kRows[] = {
    {0x1001, 0x2002, 1, 200}, {0x3003, 0x3004, 1, 200},  {0x3005, 0x3005, 2, 200},  {0x3101, 0x3102, 1, 200},
    {0x3103, 0x3104, 2, 1312}, {0x3105, 0x3106, 2, 218}, {0x3201, 0x3201, 1, 200},  {0x3202, 0x3203, 2, 1312},
    {0x3204, 0x3205, 2, 218},  {0x4001, 0x4003, 1, 592}, {0x4101, 0x4103, 1, 1376},
};

constexpr std::uint32_t kChipByBytes = 0x3106;
constexpr std::uint32_t kBytesRecord = 312;
constexpr std::uint32_t kChipHiddenHead = 0x3101;
constexpr std::uint32_t kHiddenHead = 48;

void AddRecord(std::vector<std::pair<std::uint32_t, std::uint8_t>>* out, std::uint32_t pos, std::uint8_t value) {
  const std::uint8_t rec[4] = {0x20, 0xE8, 0x14, value};
  for (std::uint32_t i = 0; i < 4; ++i) out->emplace_back(pos + i, rec[i]);
}

}  // namespace

std::vector<std::pair<std::uint32_t, std::uint8_t>> FactoryFuseBytes(std::uint32_t chip, Ft2Kind kind) {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> out;
  if (kind == Ft2Kind::kNone) return out;
  for (const FactoryRow& r : kRows) {
    if (chip < r.first || chip > r.last) continue;
    const bool mp = kind == Ft2Kind::kMassProduction;
    // Engineering sample on kind 2: 0xF0 + 3 = 0xF3; on kind 1 it is 0x03. kNone has returned
    // already, so a false mp means engineering sample.
    const std::uint8_t value = static_cast<std::uint8_t>((r.kind == 2 ? 0xF0 : 0x00) + (mp ? 1 : 3));
    AddRecord(&out, r.areaOne, value);
    if (chip == kChipByBytes) AddRecord(&out, kBytesRecord, value);
    if (chip == kChipHiddenHead && mp)
      for (std::uint32_t p = 0; p < kHiddenHead; ++p) out.emplace_back(p, 0x00);
  }
  return out;
}

void AddFactoryPattern(Device& d) {
  const Ft2Kind kind = static_cast<Ft2Kind>(d.chip.ft2);
  std::string ignored;
  char key[16];
  for (const auto& [pos, value] : FactoryFuseBytes(d.chip.identityChip, kind)) {
    // The key carries the position in hex, the value goes as decimal text: byte 200 with 0xF1
    // becomes fuse.C8 and 241.
    std::snprintf(key, sizeof key, "fuse.%X", pos);
    d.chip.fuse.ApplyKey(key, std::to_string(value), &ignored);
  }
}

// nullopt means the key is not handled here; false means a bad value, which leaves the stored
// verdict as it was.
std::optional<bool> ApplyFactoryKey(Device& d, const std::string& key, const std::string& value, std::string* error) {
  if (key != "ft2") return std::nullopt;
  const std::string v = Lower(value);
  if (v == "mp") d.chip.ft2 = static_cast<std::uint8_t>(Ft2Kind::kMassProduction);
  else if (v == "es") d.chip.ft2 = static_cast<std::uint8_t>(Ft2Kind::kEngineeringSample);
  else if (v == "none") d.chip.ft2 = static_cast<std::uint8_t>(Ft2Kind::kNone);
  else {
    *error = "ft2: expected mp, es or none";
    return false;
  }
  return true;
}

std::optional<std::string> GetFactoryKey(const Device& d, const std::string& key) {
  if (key != "ft2") return std::nullopt;
  switch (static_cast<Ft2Kind>(d.chip.ft2)) {
    case Ft2Kind::kMassProduction: return std::string("mp");
    case Ft2Kind::kEngineeringSample: return std::string("es");
    case Ft2Kind::kNone: return std::string("none");
  }
  return std::nullopt;
}

}  // namespace simdrv
