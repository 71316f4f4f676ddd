// Tests above the fuse protocol: an adapter of a chip on the simulated driver
// with the run record set up for that chip (geometry, chip code, family), fuse
// contents given as bench presets, and the fuse read back through the driver's
// control channel (not through the code under test).
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/efuse/tests/fuse_test_util.h"
#include "platform/textfile.h"

namespace otptest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Bench lines that program fuse bytes at power-up.
inline std::string Preset(std::uint32_t pos, const Bytes& bytes) {
  std::string out;
  char line[40];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(line, sizeof line, "fuse.%X = 0x%02X\n", static_cast<unsigned>(pos + i), bytes[i]);
    out += line;
  }
  return out;
}
// A chain of invalid commands (0x00) over [from, to): the chain then ends at `to`.
inline std::string Zeros(std::uint32_t from, std::uint32_t to) {
  return Preset(from, Bytes(to > from ? to - from : 0, 0x00));
}

// The image of a fuse that holds `bytes` at `pos` and 0xFF elsewhere: what a
// write's note takes as the bytes before it.
inline Bytes ImageWith(std::uint32_t pos, const Bytes& bytes) {
  Bytes image(otp::kEfuseImageSize, 0xFF);
  std::copy(bytes.begin(), bytes.end(), image.begin() + pos);
  return image;
}

// Whether a note of a write is left in the current folder.
// A write note left in the notes' folder (or, from earlier builds, the tool's).
inline bool NoteLeft() {
  return !plat::FilesBeginningWith("otptool.cut", "otptool.cut.", 8).empty() ||
         !plat::FilesBeginningWith("", "otptool.cut.", 8).empty();
}

class RecordSim : public FuseSim {
 protected:
  // The chip's adapter with the run record of its job; the running end of
  // area 0 at `chainEnd` as the set-up's walk would leave it.
  void SetUpChip(std::uint32_t chip, const std::string& extra = "", std::uint32_t chainEnd = 0) {
    ASSERT_NO_FATAL_FAILURE(StartChip(chip, extra));
    const otp::ChipInfo* info = otp::FindChip(chip);
    ASSERT_NE(info, nullptr);
    io_->CurChipType = chip;
    io_->CurChipFamily = info->family;
    A()->USBNicChipType = chip;
    A()->ChipFamily = info->family;
    io_->Caps.HwSuppDashFw = chip == 0x4003 ? 1 : 0;
    io_->Fuse.EfuseLastEndByte = static_cast<std::uint16_t>(chainEnd);
  }
  // Fuse bytes as the chip holds them, through the control channel.
  Bytes Fuse(std::uint32_t pos, std::uint32_t count) {
    Bytes out;
    char key[16];
    for (std::uint32_t i = 0; i < count; ++i) {
      std::snprintf(key, sizeof key, "fuse.%X", pos + i);
      out.push_back(static_cast<std::uint8_t>(std::stoul(Get(key), nullptr, 16)));
    }
    return out;
  }
  std::uint8_t FuseAt(std::uint32_t pos) { return Fuse(pos, 1)[0]; }
  Bytes Expected(std::uint32_t pos, std::uint32_t count) {
    const std::uint8_t* e = otp::ExpectedFuseImage(io_.get());
    return Bytes(e + pos, e + pos + count);
  }
  // Program commands the chip saw since Mark(): writes of a program command to
  // 0xDD04 (version 2) or 0xDD00 (versions 1 and 3).
  std::size_t ProgramCommands() {
    std::size_t n = 0;
    for (const BlockRequest& r : Since()) {
      if (!r.write || r.space != 1) continue;
      const std::uint32_t v = r.U32At(0);
      if (r.address == 0xDD04 && (v & 0x4000) && !(v & 0x8000)) ++n;
      if (r.address == 0xDD00 && io_->Fuse.EfuseAccessVer != otp::kFuseAccessDword && (v & 0x40000000u)) ++n;
    }
    return n;
  }
  std::size_t Requests() { return Since().size(); }
};

inline std::string Hex4(std::uint32_t v) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

}  // namespace otptest
