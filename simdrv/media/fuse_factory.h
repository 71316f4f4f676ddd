// What the maker's factory test leaves in a chip's eFuse before the chip
// reaches a production line: the chip-sample (FT2) pattern in area 1, a PLA
// record at 0xE814 with one data byte that tells a mass-production chip from
// an engineering sample. A fresh fuse of every chip identity (`model`,
// `chip_code`) carries it; the fuse is programmed with it at power-up, as the
// bench's fuse presets are (programming is idempotent, so a fuse that already
// holds it is left as it is).
//
//   ft2 = mp | es | none     the pattern's verdict (default mp); none: a blank
//                            area 1 (tests that need one say so)
//
// The pattern byte by the chip's pattern kind: 1 (mass production) or 3
// (engineering sample) on the chips of kind 1, 0xF1 or 0xF3 on the chips of
// kind 2; chips without a pattern kind get nothing. Chip 0x3106 also carries
// the record at fuse bytes 312-315, which decides for it.
//
// A mass-production 0x3101 hides the first 48 fuse bytes from the tool, which
// writes its chain from byte 48: the factory fills bytes 0-47 with invalid
// commands (0x00), so that the chip's autoload, which walks area 0 from byte
// 0, passes them and reaches the chain written from byte 48.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace simdrv {

struct Device;

enum class Ft2Kind : std::uint8_t { kMassProduction, kEngineeringSample, kNone };

// The factory bytes (position, value) of a chip code under a pattern kind.
std::vector<std::pair<std::uint32_t, std::uint8_t>> FactoryFuseBytes(std::uint32_t chipCode, Ft2Kind kind);

// Adds the factory bytes of the device's chip identity to its fuse presets.
void AddFactoryPattern(Device& device);

std::optional<bool> ApplyFactoryKey(Device& device, const std::string& key, const std::string& value,
                                    std::string* error);
std::optional<std::string> GetFactoryKey(const Device& device, const std::string& key);

}  // namespace simdrv
