// The MCU's instruction SRAM and hardware breakpoints, present in both the PLA
// and the USB register space at the same addresses:
//
//   0xF800-0xFBFF  instruction SRAM, bytes (the patch images start at 0xF800)
//   0xFC26         BP_BA, the breakpoint base (16 bits)
//   0xFC28 + 2n    BP_0 ... BP_15 (16 bits each; 8-breakpoint chips have
//                  BP_EN at 0xFC38 in place of BP_8, 16-breakpoint chips
//                  have it at 0xFC48)
//
// They hold what is written, byte by byte, in the register space itself. A
// genuine chip reads every byte back as written; a fake chip (`isram_fake =
// pla|usb[:OFFSET]`) has one byte, at 0xF800 + OFFSET of that space (default
// offset 0; an offset of 0x426 or more names a breakpoint register byte), that
// reads back with all its bits turned over, whatever was written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "simdrv/registers/regspace.h"

namespace simdrv {

struct Device;

inline constexpr std::uint32_t kIsramBegin = 0xF800;
inline constexpr std::uint32_t kIsramEnd = 0xFC4A;  // past BP_EN of the 16-breakpoint chips

// The one byte of a fake chip that reads back otherwise.
class FakeIsramByte final : public RegisterWindow {
 public:
  void Load(std::uint32_t from, std::uint32_t to, std::uint8_t* bytes) override;
  void Store(std::uint32_t from, std::uint32_t to, const std::uint8_t* bytes, const std::vector<bool>& written) override;

 private:
  std::optional<std::uint8_t> held_;  // the byte as written (the bench's until then)
};

struct FakeIsram {
  bool usb = false;
  std::uint32_t offset = 0;
  FakeIsramByte byte;
};

std::optional<bool> ApplyIsramKey(Device& device, const std::string& key, const std::string& value,
                                  std::string* error);
std::optional<std::string> GetIsramKey(const Device& device, const std::string& key);

}  // namespace simdrv
