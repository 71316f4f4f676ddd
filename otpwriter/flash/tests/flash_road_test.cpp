// The flash roads "/# 0 /flash ..." through the tool as a process on a line
// host: the tool in its folder, the vendor driver package installed, a part on
// the simulated driver with a patterned medium. Each road ends with the tool's
// exit code, its lines and the adapter's result line in the log; the medium is
// then compared byte for byte with what the road should have left, and the
// driver counted no protocol fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "otpwriter/chip/tests/devctl_util.h"

namespace otptest {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kPartSize = 512 * 1024;  // the W25Q40BV of the bench
constexpr std::uint32_t kSector = 4096;
constexpr std::uint32_t kBlock = 65536;

// Every sector of the fixture differs from the others and from blank.
std::string Pattern(std::uint32_t size) {
  std::string bytes(size, '\0');
  for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i & 0xFF) ^ (i >> 12) ^ 0x5A);
  return bytes;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The dump line of 16 bytes as the tool writes it.
std::string DumpLine(const std::string& bytes, std::uint32_t at) {
  std::string line;
  char h[4];
  for (std::uint32_t i = at; i < at + 16; ++i) {
    std::snprintf(h, sizeof h, "%02X ", static_cast<unsigned char>(bytes[i]));
    line += h;
  }
  return line + "\n";
}

class FlashRoad : public ToolProcessTest {
 protected:
  // A fresh line with one adapter of `bench` (the part's medium the pattern
  // unless the bench gives its own).
  void StartFlashLine(std::string bench) {
    fixture_ = sim_.Root() + "/fixture.bin";
    expected_ = Pattern(kPartSize);
    std::ofstream(fixture_, std::ios::binary) << expected_;
    bench += "medium.flash.file = " + fixture_ + "\n";
    ASSERT_NO_FATAL_FAILURE(StartLine(bench, 1, false));
    ASSERT_NO_FATAL_FAILURE(InstallDriverPackage(bench));
  }
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"/#", "0", "/flash"});
    args.push_back("/log");
    return RunTool(args);
  }
  // The adapter's result code from the log's result line; -1 without one.
  int Result() {
    const std::string log = ToolLog();
    const std::size_t at = log.rfind("#00 Result = 0x");
    if (at == std::string::npos) return -1;
    return std::stoi(log.substr(at + 15, 2), nullptr, 16);
  }
  // The log with its Windows line ends as "\n".
  std::string LogLines() {
    std::string text = ToolLog();
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
  }
  std::string Medium(std::uint32_t at, std::uint32_t length) {
    const std::string r = Ctl("media-read 0 flash " + std::to_string(at) + " " + std::to_string(length));
    return r.rfind("ok ", 0) == 0 ? r.substr(3) : r;
  }
  void ExpectMedium(const std::string& name) {
    // In pieces: one control answer of the whole part would be a megabyte.
    for (std::uint32_t at = 0; at < kPartSize; at += kBlock)
      ASSERT_EQ(Medium(at, kBlock), Hex(expected_.substr(at, kBlock))) << name << " block " << at / kBlock;
  }
  void Blank(std::uint32_t at, std::uint32_t length) { expected_.replace(at, length, length, '\xFF'); }

  std::string fixture_;
  std::string expected_;
};

const std::string kW25Q40 = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\nflash = w25q40bv\n";

// Every road in each transfer style: the command engine, the waveform windows
// ("/swwf") and the bit-bang port ("/legacywf"; only the short roads: it needs
// a thousand times the requests).
TEST_F(FlashRoad, DumpsErasesAndBinDumpInEveryStyle) {
  enum Effect { kNone, kSector3, kBlock1, kAll };
  struct Road {
    std::vector<std::string> args;
    int result;
    const char* shown;
    Effect effect;
    bool bitBang;
  };
  const Road roads[] = {
      {{"/rd", "127"}, 0x00, " Dump Flash Sector(127) OK !!!\n", kNone, true},
      {{"/rd", "128"}, 0x26, "The Sector number is larger than flash sector size !!!\n", kNone, false},
      {{"/rdb", "7"}, 0x00, " Dump Flash Block(7) OK !!!\n", kNone, false},
      {{"/rdb", "8"}, 0x26, "The Block number is larger than flash block size !!!\n", kNone, false},
      {{"/er", "128"}, 0x26, "The Sector number is larger than flash sector size !!!\n", kNone, false},
      {{"/erb", "8"}, 0x26, "The Block number is larger than flash block size !!!\n", kNone, false},
      {{"/er", "3"}, 0x00, "#0  PG Flash is Successful!!!\n", kSector3, true},
      {{"/erb", "1"}, 0x00, "#0  PG Flash is Successful!!!\n", kBlock1, true},
      {{"/dump"}, 0x00, " Dump Flash OK !!!\n", kNone, false},
      {{"/b"}, 0x00, " Dump Flash to bin OK !!!\n", kNone, false},
      {{"/erase"}, 0x00, "#0  Erase Flash OK !!! Verify----Succeed!\n", kAll, false},
  };
  struct Style {
    const char* name;
    std::vector<std::string> args;
    const char* banner;
  };
  const Style styles[] = {
      {"engine", {}, "#0  Use block unit,\n"},
      {"windows", {"/swwf"}, "#0  SW waveform gen, Use block unit,\n"},
      {"bit-bang", {"/legacywf"}, "#0  Legacy waveform mode, SW waveform gen, Use block unit,\n"},
  };
  for (const Style& style : styles) {
    for (const Road& r : roads) {
      const bool bitBang = style.args.size() == 1 && style.args[0] == "/legacywf";
      if (bitBang && !r.bitBang) continue;
      std::string name = style.name;
      for (const std::string& a : r.args) name += " " + a;
      SCOPED_TRACE(name);
      ASSERT_NO_FATAL_FAILURE(StartFlashLine(kW25Q40));
      std::vector<std::string> args = style.args;
      args.insert(args.end(), r.args.begin(), r.args.end());
      EXPECT_EQ(Run(args), 0);
      const std::string out = Stdout();
      EXPECT_EQ(Result(), r.result) << out;
      EXPECT_NE(out.find(r.shown), std::string::npos) << out;
      EXPECT_NE(out.find(style.banner), std::string::npos) << out;
      EXPECT_NE(out.find("#0  Flash ID : W25Q40BV\n"), std::string::npos) << out;
      if (r.result != 0) {
        EXPECT_NE(out.find("#0  PG Flash is Failed!!!\n"), std::string::npos);
      }
      if (r.args[0] == "/rd" && r.result == 0) {
        EXPECT_NE(LogLines().find("Flash sector = 127\n" + DumpLine(expected_, 127 * kSector)), std::string::npos);
      }
      if (r.args[0] == "/rdb" && r.result == 0) {
        EXPECT_NE(LogLines().find("Flash block = 7\n" + DumpLine(expected_, 7 * kBlock)), std::string::npos);
      }
      if (r.effect == kSector3) Blank(3 * kSector, kSector);
      if (r.effect == kBlock1) Blank(kBlock, kBlock);
      if (r.effect == kAll) Blank(0, kPartSize);
      ExpectMedium(name);
      if (r.args[0] == "/b") {
        const std::string file = ReadText(root_ + "/x64/FH7320BvA.bin");
        EXPECT_EQ(file.size(), kPartSize);
        EXPECT_TRUE(file == expected_) << "the bin dump differs from the medium";
      }
      StopSim();
    }
  }
}

TEST_F(FlashRoad, PartSizeAboveTheAddressRangeIsRefusedByTheParser) {
  ASSERT_NO_FATAL_FAILURE(StartFlashLine(kW25Q40));
  EXPECT_EQ(Run({"/fhsize", "16385", "/rd", "0"}), 6);
  EXPECT_EQ(Result(), 0x06);
  EXPECT_NE(Stdout().find("Parse arguments Failed!\n"), std::string::npos) << Stdout();
  EXPECT_EQ(Stdout().find("Dump Flash Sector"), std::string::npos) << Stdout();
  ExpectMedium("/fhsize 16385");
  StopSim();
}

// A part without the sector erase: the sector erase is refused, the block and
// chip erases work.
TEST_F(FlashRoad, PartWithoutSectorErase) {
  struct Road {
    std::vector<std::string> args;
    int result;
    const char* shown;
  };
  const Road roads[] = {
      {{"/er", "0"}, 0x2A, "#0 Not support EraseSector(SE:20H)\n"},
      {{"/erb", "0"}, 0x00, "#0  PG Flash is Successful!!!\n"},
      {{"/erase"}, 0x00, "#0  Erase Flash OK !!! Verify----Succeed!\n"},
  };
  for (const Road& r : roads) {
    SCOPED_TRACE(r.args[0]);
    ASSERT_NO_FATAL_FAILURE(StartFlashLine("[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\nflash = m25p40\n"));
    EXPECT_EQ(Run(r.args), 0);
    EXPECT_EQ(Result(), r.result) << Stdout();
    EXPECT_NE(Stdout().find("#0  Flash ID : M25P40\n"), std::string::npos) << Stdout();
    EXPECT_NE(Stdout().find(r.shown), std::string::npos) << Stdout();
    if (r.args[0] == "/erb") Blank(0, kBlock);
    if (r.args[0] == "/erase") Blank(0, kPartSize);
    ExpectMedium(r.args[0]);
    StopSim();
  }
}

// The DASH layout's chip keeps its firmware in the part: no erase reaches it.
TEST_F(FlashRoad, DashLayoutRefusesTheErases) {
  struct Road {
    std::vector<std::string> args;
    const char* shown;
  };
  const Road roads[] = {
      {{"/er", "1"}, "#0 Not support Flash EraseSector !!!\n"},
      {{"/erb", "1"}, "#0 Not support Flash EraseBlock !!!\n"},
      {{"/erase"}, "#0 Not support Flash erase !!!\n"},
  };
  for (const Road& r : roads) {
    SCOPED_TRACE(r.args[0]);
    ASSERT_NO_FATAL_FAILURE(
        StartFlashLine("[adapter]\nbus = usb\nmodel = 0x0404\nchip_code = 0x4003\nservice = qmusb\nflash = w25q40bv\n"));
    EXPECT_EQ(Run(r.args), 0);
    EXPECT_EQ(Result(), 0x03) << Stdout();
    EXPECT_NE(Stdout().find(r.shown), std::string::npos) << Stdout();
    ExpectMedium(r.args[0]);
    StopSim();
  }
}

}  // namespace
}  // namespace otptest
