// Flash tests against the simulated driver: one adapter of a chip code with a
// flash part, the run record set up for it as the chip set-up would, in one of
// the three styles, and the medium and the driver's flash counters at hand.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/adapters.h"
#include "otpwriter/core/tests/sim_tool.h"
#include "otpwriter/flash/flash_dispatch.h"
#include "otpwriter/flash/flash_ops.h"
#include "otpwriter/flash/flash_transport.h"
#include "otpwriter/flash/user_info.h"

namespace otptest {

enum class Style { kHw, kSw, kBitBang };

// Deterministic test bytes.
inline std::vector<std::uint8_t> PatternBytes(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return v;
}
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
  static std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed) { return PatternBytes(n, seed); }
  // Block writes of the requests since Mark() to PLA `address`.
  std::vector<BlockRequest> WritesTo(std::uint16_t address) {
    std::vector<BlockRequest> out;
    for (const BlockRequest& r : Since())
      if (r.write && r.space == 1 && r.address == address) out.push_back(r);
    return out;
  }
};

using Bytes = std::vector<std::uint8_t>;

// Flash image tests: a fresh folder as the current folder for the image
// files, the part identified, the dispatcher at hand, the console's lines and
// the part's operation counters.
class FlashFileTool : public FlashTool {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qm-flash-images-XXXXXX";
    dir_ = mkdtemp(tmpl);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    FlashTool::TearDown();
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void Begin(const std::string& keys = "", Style style = Style::kHw, std::uint32_t chip = 0x3005,
             const std::string& part = "w25q40bv") {
    StartFlash(part, chip, style, keys);
    ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS);
    io_->FlashBlockUnit = 1;
    io_->GuiMode = 1;
  }
  void Put(const std::string& name, const Bytes& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static void SetField(char16_t (&field)[otp::kMaxPath], const std::u16string& name) {
    std::fill(std::begin(field), std::end(field), u'\0');
    std::copy(name.begin(), name.end(), field);
  }
  PG_Status Dispatch(std::uint32_t action, std::uint32_t number = 0) {
    io_->FlashAction = action;
    io_->FlashSectorNumber = number;
    io_->FlashBlockNumber = number;
    console_.Clear();
    return otp::PgFlash(io_.get(), A());
  }
  std::string Text() { return console_.Text(); }
  bool Shows(const std::string& text) { return Text().find(text) != std::string::npos; }
  std::size_t Count(const std::string& text) {
    std::size_t n = 0;
    const std::string t = Text();
    for (std::size_t at = t.find(text); at != std::string::npos; at = t.find(text, at + 1)) ++n;
    return n;
  }
  // "SECTOR BLOCK CHIP PAGES" erases and programs that took effect.
  std::string Ops() { return Get("flash_ops"); }
  // The bench key of a cell at `address` that never programs a bit that
  // `written`, the byte written there, clears.
  static std::string StuckKey(std::uint8_t written, std::uint32_t address) {
    int bit = 0;
    while (bit < 8 && (written >> bit & 1)) ++bit;
    EXPECT_LT(bit, 8) << "the byte written is blank";
    return "flash_stuck = " + std::to_string(address) + ":" + std::to_string(bit) + "\n";
  }

  std::string dir_;
  std::filesystem::path old_;
};

// A DASH firmware image of our own, the one place the tests and the figures
// take one from (no product's bytes): file sector 0 the configuration sector
// (00 'M' 'L' 'Q', then at 32 the size of one firmware part, u32 LE, here the
// file size / 2 rounded down to sectors), file sector 1 the user information
// with a record stored as chip 0x4003 stores it (USERNAME "operator",
// PASSWORD "line-7", flag byte 0) or, with `recordDecrypts` false, 64 bytes
// that do not decrypt, byte 90 carrying isConfBackup in bit 1, file sector 2
// a copy of sector 1, and Pattern bytes (seed `seed`) everywhere else.
inline Bytes DashTestImage(std::size_t size, bool recordDecrypts, bool confBackup, std::uint32_t seed) {
  Bytes image = PatternBytes(size, seed);
  if (size >= 64) {
    image[0] = 0x00;
    image[1] = 'M';
    image[2] = 'L';
    image[3] = 'Q';
    const auto part = static_cast<std::uint32_t>(size / 2 / 4096 * 4096);
    for (int i = 0; i < 4; ++i) image[32 + i] = static_cast<std::uint8_t>(part >> (8 * i));
  }
  if (size >= 3 * 4096) {
    std::uint8_t* record = image.data() + 4096;
    if (recordDecrypts) {
      std::memset(record, 0, otp::kUserInfoSize);
      std::memcpy(record, "operator", 8);
      std::memcpy(record + 16, "line-7", 6);
      auto io = std::make_unique<otp::QmIoRequest>();
      io->CurChipType = 0x4003;
      otp::encryptUserInfo(io.get(), &io->Adapter[0], record);
    }
    image[4096 + 90] = static_cast<std::uint8_t>(confBackup ? image[4096 + 90] | 0x02 : image[4096 + 90] & ~0x02);
    std::copy(image.begin() + 4096, image.begin() + 8192, image.begin() + 8192);
  }
  return image;
}

}  // namespace otptest
