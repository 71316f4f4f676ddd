// EEPROM tests: an adapter of a chip with an EEPROM part on the simulated
// driver, the run record set up for that chip, and the part read back through
// the driver's control channel (not through the code under test).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/fuse_geometry.h"
#include "otpwriter/core/tests/sim_tool.h"
#include "platform/testing/hex_text.h"

namespace otptest {

using Bytes = std::vector<std::uint8_t>;
inline constexpr std::uint16_t kEepTcr = 0x5C10;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using plat::testing::HexText;

class EepromSim : public SimTool {
 protected:
  // `part`: the bench's eeprom value; `extra`: more bench lines.
  void SetUpPart(std::uint32_t chip, const std::string& part, const std::string& extra = "", bool trace = true) {
    const std::string bench = "[adapter]\npla.E610 = 0x5C100000\neeprom = " + part +
                              "\neeprom_chip = " + std::to_string(chip) + "\n" + extra + "\n";
    ASSERT_NO_FATAL_FAILURE(Start(bench, 1, trace));
    A()->TmpTCR = kEepTcr;
    const otp::ChipInfo* info = otp::FindChip(chip);
    ASSERT_NE(info, nullptr);
    io_->CurChipType = chip;
    io_->CurChipFamily = info->family;
    A()->USBNicChipType = chip;
    A()->ChipFamily = info->family;
    ASSERT_TRUE(otp::FillChipCapabilities(chip, 0, 3, 0, &io_->Caps));
    ASSERT_TRUE(otp::SetFuseGeometryForChip(&io_->Fuse, chip));
    io_->PgTarget = otp::kTargetEeprom;
  }
  // The part's size fixed as type detection would leave it.
  void Sized(std::uint32_t type, std::uint32_t size) {
    io_->EepromType = type;
    io_->EepromSize = static_cast<std::uint16_t>(size);
    io_->EepromUsableEnd = size - 6;
  }
  // Bytes of the part as it holds them.
  Bytes Part(std::uint32_t pos, std::uint32_t count) {
    std::string r = Ctl("media-read 0 eeprom " + std::to_string(pos) + " " + std::to_string(count));
    EXPECT_EQ(r.rfind("ok ", 0), 0u) << r;
    return r.size() > 3 ? FromHex(r, 3, count) : Bytes{};
  }
  void Put(std::uint32_t pos, const Bytes& bytes) {
    ASSERT_EQ(Ctl("media-write 0 eeprom " + std::to_string(pos) + " " + HexText(bytes)), "ok");
  }
  std::uint64_t Count(const std::string& key) { return std::stoull(Get(key)); }
  // Requests since Mark() that wrote the access register with a write command.
  std::size_t WriteCommands() {
    std::size_t n = 0;
    for (const BlockRequest& r : Since())
      if (r.write && r.space == 1 && r.address == 0xDC80 && (r.U32At(0) & 0x40000000u)) ++n;
    return n;
  }
};

}  // namespace otptest
