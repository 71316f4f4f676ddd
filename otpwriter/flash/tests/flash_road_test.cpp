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
#include "otpwriter/flash/user_info.h"
#include "platform/testing/table_share.h"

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
  void StartFlashLine(std::string bench, const std::string& image = Pattern(kPartSize)) {
    if (fixtureDir_.empty()) {
      char tmpl[] = "/tmp/qm-flash-road-XXXXXX";
      fixtureDir_ = mkdtemp(tmpl);
    }
    fixture_ = fixtureDir_ + "/fixture.bin";
    expected_ = image;
    std::ofstream(fixture_, std::ios::binary | std::ios::trunc) << expected_;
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
    for (std::uint32_t at = 0; at < kPartSize; at += kSector) {
      const bool same = Medium(at, kSector) == Hex(expected_.substr(at, kSector));
      ASSERT_TRUE(same) << name << ": the medium differs in sector " << at / kSector;
    }
  }
  void TearDown() override {
    ToolProcessTest::TearDown();
    if (!fixtureDir_.empty()) {
      std::error_code ec;
      fs::remove_all(fixtureDir_, ec);
    }
  }
  void Blank(std::uint32_t at, std::uint32_t length) { expected_.replace(at, length, length, '\xFF'); }

  std::string fixtureDir_;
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
  std::size_t row = 0;
  for (const Style& style : styles) {
    for (const Road& r : roads) {
      const bool bitBang = style.args.size() == 1 && style.args[0] == "/legacywf";
      if (bitBang && !r.bitBang) continue;
      if (!plat::testing::TableShareKeeps(row++)) continue;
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

// ---- the DASH layout's items ----------------------------------------------

void PutLe32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// A DASH-layout part as the chip's firmware leaves it: the configuration
// sector (magic, one firmware part of 0x30000 bytes), the user information
// (protected record, SARP address, firmware version and build date), the
// bootloader and the two firmware parts.
std::string DashLayoutImage(bool magic) {
  std::string b(kPartSize, '\xFF');
  const std::size_t c = 32 * kSector;
  if (magic) {
    b.replace(c, 4, std::string("\0MLQ", 4));
    PutLe32(b, c + 32, 0x30000);
  }
  const std::size_t u = c + kSector;
  otp::QmIoRequest io{};
  io.CurChipType = 0x4003;
  otp::PgAdapter a{};
  std::uint8_t record[64] = {};
  std::memcpy(record, "admin", 5);
  std::memcpy(record + 16, "pass1234", 8);
  record[33] = 1;
  otp::encryptUserInfo(&io, &a, record);
  b.replace(u, 64, reinterpret_cast<const char*>(record), 64);
  b[u + 111] = '\x5A';
  for (int i = 0; i < 4; ++i) PutLe32(b, u + 140 + 4 * i, i < 3 ? i + 1 : 0x1F);
  PutLe32(b, u + 156, 20230927);
  const std::string boot("\x04\x00\x02\x01", 4);  // 1.2.4
  b.replace(c + 31 * kSector + 16, 4, boot);
  b.replace(c + 32 * kSector + 20, 8, std::string("\x03\x01\x05\x00\x2A\x00\x00\x00", 8));  // 3.1.5 Build 2A
  b.replace(c + (32 + 0x30) * kSector + 20, 8, std::string("\x03\x02\x06\x00\x2B\x00\x00\x00", 8));
  return b;
}

const std::string kDashBench = "[adapter]\nbus = usb\nmodel = 0x0404\nchip_code = 0x4003\nservice = qmusb\nflash = w25q40bv\n";

TEST_F(FlashRoad, DashLayoutReadShowsTheItems) {
  struct Road {
    const char* name;
    std::string image;
    std::vector<std::string> args;
    std::vector<const char*> shown;
    std::vector<const char*> absent;
  };
  const Road roads[] = {
      {"/r",
       DashLayoutImage(true),
       {"/r"},
       {"FLASH_USERNAME = admin\n", "FLASH_SARP_ADDR = 5A\n", "FLASH_FIRMWARE_VERSION = 1.2.3 Build 1F (31)\n",
        "FLASH_FIRMWARE_BUILDDATE = 20230927\n", "FLASH_PART_A_FIRMWARE_VERSION = 3.1.5 Build 2A\n",
        "FLASH_PART_B_FIRMWARE_VERSION = 3.2.6 Build 2B\n", "FLASH_BOOTLOADER_VERSION = 1.2.4\n"},
       {"FLASH_PASSWORD", "NODEID ="}},
      {"/info /shincfg", DashLayoutImage(true), {"/info", "/shincfg"}, {"FLASH_PASSWORD = pass1234\n"}, {}},
      {"no magic: part B at part A", DashLayoutImage(false), {"/r"},
       {"#0 Flash firmware configuration is empty.\n", "FLASH_PART_B_FIRMWARE_VERSION = 3.1.5 Build 2A\n"}, {}},
      {"blank", std::string(kPartSize, '\xFF'), {"/r"},
       {"#0 Flash firmware configuration is empty.\n#0 Not decryptUserInfo\n#0 Flash firmware configuration is empty.\n"},
       {"FLASH_"}},
      {"/b", DashLayoutImage(true), {"/b"}, {" Dump Flash to bin OK !!!\n", "FLASH_USERNAME = admin\n"}, {}},
  };
  for (const Road& r : roads) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(StartFlashLine(kDashBench, r.image));
    EXPECT_EQ(Run(r.args), 0);
    const std::string out = Stdout();
    EXPECT_EQ(Result(), 0x00) << out;
    EXPECT_NE(out.find("#0  PG Flash is Successful!!!\n"), std::string::npos) << out;
    for (const char* text : r.shown) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    for (const char* text : r.absent) EXPECT_EQ(out.find(text), std::string::npos) << text;
    // The log carries the lines the front end reads.
    if (std::string(r.name) == "/r") {
      EXPECT_NE(LogLines().find("FLASH_SARP_ADDR = 5A\n"), std::string::npos);
    }
    ExpectMedium(r.name);
    StopSim();
  }
}

// Families whose flash has no item layout read nothing and succeed: "/r" and
// "/info" take as many requests as "/nodeid", which does nothing there.
TEST_F(FlashRoad, ItemReadOnOtherFamiliesReadsNothing) {
  for (const char* chip : {"0x2001", "0x3101", "0x4101"}) {
    std::vector<std::string> requests;
    for (std::vector<std::string> args : {std::vector<std::string>{"/r"}, {"/info"}, {"/nodeid", "00E04C010203"}}) {
      SCOPED_TRACE(std::string(chip) + " " + args[0]);
      ASSERT_NO_FATAL_FAILURE(
          StartFlashLine("[adapter]\nbus = usb\nchip_code = " + std::string(chip) + "\nservice = qmusb\nflash = w25q40bv\n"));
      EXPECT_EQ(Run(args), 0);
      EXPECT_EQ(Result(), 0x00) << Stdout();
      EXPECT_NE(Stdout().find("#0  PG Flash is Successful!!!\n"), std::string::npos);
      EXPECT_EQ(Stdout().find("FLASH_"), std::string::npos);
      EXPECT_EQ(Stdout().find("NODEID ="), std::string::npos);
      requests.push_back(Get("requests"));
      StopSim();
    }
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_GT(std::stoul(requests[2]), 100u) << chip;  // the job's requests, counted
    EXPECT_EQ(requests[0], requests[2]) << chip;
    EXPECT_EQ(requests[1], requests[2]) << chip;
  }
}

// The management controller's items of a family-8 chip through the tool.
TEST_F(FlashRoad, ManagementControllerItems) {
  const std::string bench = "[adapter]\nbus = usb\nmodel = 0x0301\nchip_code = 0x0201\nservice = qmusb\n"
                            "mac = 00:E0:4C:01:02:03\n";
  struct Road {
    const char* name;
    std::string keys;
    std::vector<std::string> args;
    int result;
    std::vector<const char*> shown;
    const char* item;  // the item afterwards: "N=HEX"
  };
  const Road roads[] = {
      {"same NODEID", "", {"/nodeid", "00E04C010203"}, 0x00, {" Same NODEID exist!!!\n"}, "2=00E04C010203"},
      {"new NODEID", "", {"/nodeid", "00E04C0A0B0C"}, 0x00,
       {" Write NODEID to Flash\n", "Write Mac Address =  00 E0 4C 0A 0B 0C Successfully\n"}, "2=00E04C0A0B0C"},
      {"odd NODEID", "", {"/nodeid", "01E04C0A0B0C"}, 0x2C,
       {"Flash CFG NODEID Error!!!\n", "Write Mac Address To FLASH is Failed !!!\n"}, "2=00E04C010203"},
      {"VID fails, PID written", "dash_item_fail = 3:write\n", {"/vidpid", "1234", "5678"}, 0x2E,
       {"Failed to write VID.\n", "Write PID Successfully.\n"}, "4=7856"},
      {"PID fails", "dash_item_fail = 4\n", {"/vidpid", "1234", "5678"}, 0x2E,
       {"Write VID Successfully.\n", "Failed to write PID.\n"}, "3=3412"},
      {"product", "", {"/prodstr", "HELLO"}, 0x00, {" Write PRODUCT to Flash\n", "Write PRODUCT Successfully.\n"},
       "5=0C0348004500" "4C004C004F00"},
      {"product of 29", "", {"/prodstr", std::string(29, 'P')}, 0x2F,
       {"Failed: Product name too long\n", "Failed to write PRODUCT.\n"}, "5="},
      {"failed item reads leave zeros", "dash_item_fail = 1:read,3:read,5:read\n"
       "dash_item.1 = 01000000020000000300000004000000\n", {"/r"}, 0x00,
       {"VID = 00 00\n", "FLASH_FIRMWARE_VERSION = 0.0.0 Build 0\n", "FLASH_FIRMWARE_BUILDDATE = 0\n"}, "3="},
      {"read", "dash_item.1 = 0100000002000000030000001F000000E3070000\ndash_item.3 = 3F1D\n"
       "dash_item.5 = 0A0341004200430044\n", {"/r"}, 0x00,
       {"NODEID = 00 E0 4C 01 02 03\n", "VID = 1D 3F\n", "FLASH_PRODUCT = ABCD\n",
        "FLASH_FIRMWARE_VERSION = 1.2.3 Build 1F\n", "FLASH_FIRMWARE_BUILDDATE = 2019\n"}, "3=3F1D"},
      {"descriptor past 58 bytes", "dash_item.5 = 3B03410042\n", {"/r"}, 0x00, {"PID = 00 00\n"}, "5="},
      {"multicast NODEID", "dash_item.2 = 01E04C010203\n", {"/r"}, 0x4A, {"NODEID = 01 E0 4C 01 02 03\n"}, "2="},
  };
  for (const Road& r : roads) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(StartLine(bench + r.keys, 1, false));
    ASSERT_NO_FATAL_FAILURE(InstallDriverPackage(bench + r.keys));
    std::vector<std::string> args = {"/#", "0", "/flash"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    args.push_back("/log");
    EXPECT_EQ(RunTool(args), 0);
    const std::string out = Stdout();
    EXPECT_EQ(Result(), r.result) << out;
    for (const char* text : r.shown) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    if (std::string(r.name) == "descriptor past 58 bytes") {
      EXPECT_EQ(out.find("FLASH_PRODUCT"), std::string::npos);
    }
    const std::string item = r.item;
    const std::string code = item.substr(0, 1), want = item.substr(2);
    if (!want.empty()) {
      EXPECT_EQ(Get("dash_item." + code).substr(0, want.size()), want);
    }
    if (std::string(r.name) == "same NODEID" || std::string(r.name) == "odd NODEID") {
      EXPECT_EQ(Get("dash_item_writes"), "0");
    }
    StopSim();
  }
}

// A new node ID on the DASH chip is its management controller's item 2 (the
// adapter's current address, where "/nicmac" reads it): the next read shows
// it. The chip has no MAC address registers, so no PLA node-ID or MAC register
// is written; only the PLA configuration bracket around the update.
TEST_F(FlashRoad, FamilyEightNodeIdLandsInTheControllerNotInPlaRegisters) {
  const std::string bench = "[adapter]\nbus = usb\nmodel = 0x0301\nchip_code = 0x0201\nservice = qmusb\n"
                            "mac = 00:E0:4C:01:02:03\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(bench, 1, /*trace=*/true));
  ASSERT_NO_FATAL_FAILURE(InstallDriverPackage(bench));
  Mark();
  EXPECT_EQ(RunTool({"/#", "0", "/flash", "/nodeid", "00E04C0A0B0C", "/log"}), 0);
  EXPECT_EQ(Result(), 0x00) << Stdout();
  int itemWrites = 0, bracketWrites = 0;
  for (const BlockRequest& b : Since()) {
    if (!b.write) continue;
    if (b.space == 0 && b.address == 0x7350) {
      ++itemWrites;
      EXPECT_EQ(b.mask, 0x02);
      EXPECT_EQ(b.data, (std::vector<std::uint8_t>{0x00, 0xE0, 0x4C, 0x0A, 0x0B, 0x0C}));
      continue;
    }
    if (b.space == 1 && b.address == 0xE81C) {
      ++bracketWrites;
      continue;
    }
    const bool macRegister = (b.address >= 0xC000 && b.address < 0xC006) || (b.address >= 0xD000 && b.address < 0xD006) ||
                             (b.space == 0 && b.address >= 0xC2F0 && b.address < 0xC2F6);
    EXPECT_FALSE(macRegister) << b.Shape();
  }
  EXPECT_EQ(itemWrites, 1);
  EXPECT_EQ(bracketWrites, 2);  // configuration access on, then off
  // The next job reads the new address back from the controller.
  EXPECT_EQ(RunTool({"/#", "0", "/flash", "/r", "/log"}), 0);
  EXPECT_NE(Stdout().find("NODEID = 00 E0 4C 0A 0B 0C\n"), std::string::npos) << Stdout();
  EXPECT_EQ(Get("violations"), "0");
}

}  // namespace
}  // namespace otptest
