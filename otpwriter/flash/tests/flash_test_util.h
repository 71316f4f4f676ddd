// Flash tests against the simulated driver: one adapter of a chip code with a
// flash part, the run record set up for it as the chip set-up would, in one of
// the three styles, and the medium and the driver's flash counters at hand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/adapters.h"
#include "otpwriter/core/tests/sim_tool.h"
#include "otpwriter/flash/flash_ops.h"
#include "otpwriter/flash/flash_transport.h"

namespace otptest {

enum class Style { kHw, kSw, kBitBang };
inline const char* StyleName(Style s) { return s == Style::kHw ? "hw" : s == Style::kSw ? "sw" : "bit-bang"; }

class FlashTool : public SimTool {
 protected:
  static constexpr std::size_t kChunk = 8192;  // bytes per control line
  // `keys`: further bench lines of the adapter.
  void StartFlash(const std::string& part, std::uint32_t chip = 0x3005, Style style = Style::kHw,
                  const std::string& keys = "", bool trace = false) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", chip);
    Start("[adapter]\nchip_code = " + std::string(code) + "\nflash = " + part + "\n" + keys, 1, trace);
    otp::QmIoRequest* io = io_.get();
    io->SwwfFlag = style == Style::kSw;
    io->LegacywfFlag = style == Style::kBitBang;
    io->FlashWaveformHw = style == Style::kBitBang ? 0 : 1;
    otp::ResetIoRequest(io);
    io->CurChipType = chip;
    otp::InitHwParaByChip(io);
    A()->ChipFamily = chip < 0x3000 ? otp::kFamilyFe : chip < 0x4000 ? otp::kFamilyGbe : otp::kFamily2500;
    io->CurChipFamily = A()->ChipFamily;
    // The version bits the presence check compares with.
    A()->TmpTCR = static_cast<std::uint32_t>(std::stoul(Get("pla.E612 2"), nullptr, 16)) & 0x7CF0u;
  }
  void TearDown() override {
    otp::SetFlashPollLimitForTest(otp::kFlashPollRounds);
    SimTool::TearDown();
  }
  std::vector<std::uint8_t> Medium(std::size_t offset, std::size_t length) {
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < length; at += kChunk) {
      const std::size_t n = std::min<std::size_t>(length - at, kChunk);
      std::string r = Ctl("media-read 0 flash " + std::to_string(offset + at) + " " + std::to_string(n));
      EXPECT_EQ(r.rfind("ok ", 0), 0u) << r;
      auto part = FromHex(r.substr(3), 0, n);
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }
  void SetMedium(std::size_t offset, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      std::string hex;
      char b[3];
      for (std::size_t i = at; i < bytes.size() && i < at + kChunk; ++i) {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        hex += b;
      }
      ASSERT_EQ(Ctl("media-write 0 flash " + std::to_string(offset + at) + " " + hex), "ok");
    }
  }
  std::uint64_t Violations() { return std::stoull(Get("flash_violations")); }
  std::string FlashLog() { return Ctl("flash-log 0"); }
  // Deterministic test bytes.
  static std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
      x = x * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(x >> 16);
    }
    return v;
  }
  // Block writes of the requests since Mark() to PLA `address`.
  std::vector<BlockRequest> WritesTo(std::uint16_t address) {
    std::vector<BlockRequest> out;
    for (const BlockRequest& r : Since())
      if (r.write && r.space == 1 && r.address == address) out.push_back(r);
    return out;
  }
};

}  // namespace otptest
