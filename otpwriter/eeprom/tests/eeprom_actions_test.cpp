// The EEPROM dispatcher's single-register and whole-part actions on the
// simulated part: their lines, results and bad input, the map and binary
// files, the compatibility patch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "otpwriter/core/medium_ops.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_actions.h"
#include "otpwriter/eeprom/eeprom_patch.h"
#include "otpwriter/eeprom/eeprom_records.h"
#include "otpwriter/eeprom/tests/eeprom_test_util.h"

namespace {

using namespace otp;
using namespace otptest;
namespace fs = std::filesystem;

// The item table's two operations the actions reach, as test doubles over the
// part: the dump reads every byte, the node-ID write puts the node ID words.
PG_Status DumpPart(QmIoRequest* io, PgAdapter* a, bool, bool keepCopy) {
  for (std::uint16_t i = 0; i < io->EepromSize; ++i) {
    if (const PG_Status rc = EepromRead(io, a, i, &io->EepromImage[i])) return rc;
    if (keepCopy) io->EepromImageCopy[i] = io->EepromImage[i];
  }
  return E_PG_SUCCESS;
}
int g_nodeIdWrites = 0;
PG_Status WriteNodeId(QmIoRequest* io, PgAdapter* a, std::uint8_t item) {
  ++g_nodeIdWrites;
  return item == 1 ? EepromWriteNODEID(io, a, 6, io->NodeId) : E_PG_WINDOWS_FAILED;
}

class Actions : public EepromSim {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qm-eeactions-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = fs::current_path();
    fs::current_path(dir_);
    ops_ = DefaultMediumOps();
    ops_.DumpEeprom = DumpPart;
    ops_.WriteOtpData2Eeprom = WriteNodeId;
    g_nodeIdWrites = 0;
  }
  void TearDown() override {
    StopSim();
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  // `part` ("93c46", "93c56", "93c66") on `chip`, the given bytes from 0.
  void Part(std::uint32_t chip, const std::string& part, const Bytes& content, const std::string& extra = "") {
    ASSERT_NO_FATAL_FAILURE(SetUpPart(chip, part, extra));
    const std::uint32_t size = part == "93c46" ? 128 : part == "93c56" ? 256 : 512;
    Sized(part == "93c46" ? kEeprom93C46 : part == "93c56" ? kEeprom93C56 : kEeprom93C66, size);
    io_->Caps.EepromPresent = 1;
    io_->MediumOpsTable = &ops_;
    std::strcpy(io_->Files.MapFile, "EEtest.map");
    std::strcpy(io_->Files.BinFile, "EEtest.bin");
    if (!content.empty()) Put(0, content);
    ASSERT_NE(EepromConfigEnable(io_.get(), A()), 0);
    console_.Clear();
  }
  PG_Status Run(std::uint32_t action) {
    const EepromAction* e = FindEepromAction(action);
    EXPECT_NE(e, nullptr) << action;
    return e ? e->run(io_.get(), A()) : E_PG_WINDOWS_FAILED;
  }
  std::string FileText(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }
  Bytes EeprPart(std::uint32_t pos, std::uint32_t n) { return EepromSim::Part(pos, n); }

  MediumOps ops_{};
  std::string dir_;
  fs::path old_;
};

const Bytes kHead = {0x29, 0x81, 0x00, 0xE0, 0x4C, 0x11, 0x22, 0x33};

// "/c": the offset must lie in the record area and the value in a byte.
TEST_F(Actions, WriteByte) {
  ASSERT_NO_FATAL_FAILURE(Part(0x3001, "93c46", kHead));
  struct Case {
    std::uint32_t offset, value;
    PG_Status rc;
    const char* line;
  };
  const Case cases[] = {
      {0x7A, 0x55, E_PG_INPUT_ARGS_ERROR, "Write Failed - Invalid EEPROM offset!\n"},
      {0x10, 0x155, E_PG_INPUT_ARGS_ERROR, "Write Failed - Invalid EEPROM value!\n"},
      {0x79, 0x55, E_PG_SUCCESS, "Write 0x55 to offset 0x79 Successfully.\n"},
      {0x08, 0xA4, E_PG_SUCCESS, "Write 0xA4 to offset 0x08 Successfully.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    io_->CompareOffset = c.offset;
    io_->CompareValue = c.value;
    Mark();
    EXPECT_EQ(Run(8), c.rc);
    EXPECT_TRUE(Logged(c.line)) << Log();
    EXPECT_EQ(WriteCommands(), c.rc == E_PG_SUCCESS ? 1u : 0u);
  }
  // 0x79 is the high byte of word 0x3C, 0x08 the low byte of word 4.
  EXPECT_EQ(EeprPart(0x78, 2), (Bytes{0xFF, 0x55}));
  EXPECT_EQ(EeprPart(0x08, 2), (Bytes{0xA4, 0xFF}));
  EXPECT_TRUE(FindEepromAction(8)->versionStep);
}

// "/wpla E818 160205": the register line, the values after a break, the
// result; counts outside 1-32 write nothing.
TEST_F(Actions, WritePla) {
  ASSERT_NO_FATAL_FAILURE(Part(0x3001, "93c46", kHead));
  io_->PlaWriteAddress = 0xE818;
  const std::uint8_t data[3] = {0x16, 0x02, 0x05};
  std::memcpy(io_->PlaWriteData, data, 3);
  io_->PlaWriteCount = 3;
  ASSERT_EQ(Run(9), 0u);
  EXPECT_NE(Log().find("PLAMACOCP access - Offset 0xE818\n Value = \n0x16 0x02 0x05 \nWrite Successfully\n"),
            std::string::npos)
      << Log();
  EXPECT_EQ(EeprPart(8, 7), (Bytes{0x22, 0xE8, 0x18, 0x16, 0x02, 0x05, 0xFF}));
  for (const std::uint32_t n : {0u, 33u}) {
    io_->PlaWriteCount = n;
    Mark();
    EXPECT_EQ(Run(9), E_PG_INPUT_ARGS_ERROR);
    EXPECT_EQ(WriteCommands(), 0u);
  }
  // Nine bytes break the value line before the ninth.
  io_->PlaWriteCount = 9;
  std::memset(io_->PlaWriteData, 0x11, 9);
  ASSERT_EQ(Run(9), 0u);
  EXPECT_TRUE(Logged(" Value = \n0x11 0x11 0x11 0x11 0x11 0x11 0x11 0x11 \n0x11 \nWrite Successfully\n")) << Log();
}

// "/wusb D81A": on GbE chips the reserved bits must match the adapter's
// options; above four bytes, or on FE chips, the register is written as given.
TEST_F(Actions, WriteUsbReservedBits) {
  struct Case {
    std::uint32_t chip;
    Bytes data;
    bool refused;
  };
  const Case cases[] = {
      {0x3001, {0x25}, true},   // upper nibble 2 against 3
      {0x3001, {0x3F}, false},  // same upper nibble
      {0x3001, {0x30, 0x02}, true},   // bit 9 differs
      {0x3001, {0x35, 0x01}, false},  // bit 8 is free
      {0x3001, {0x3A, 0x00}, false},
      {0x3001, Bytes(5, 0x00), false},
      {0x2002, {0x25}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(HexText(c.data) + " on " + std::to_string(c.chip));
    ASSERT_NO_FATAL_FAILURE(Part(c.chip, "93c56", kHead));
    A()->PCRID = 0x0035;
    io_->UsbWriteAddress = 0xD81A;
    std::memcpy(io_->UsbWriteData, c.data.data(), c.data.size());
    io_->UsbWriteCount = static_cast<std::uint32_t>(c.data.size());
    Mark();
    EXPECT_EQ(Run(10), c.refused ? E_PG_INPUT_ARGS_ERROR : E_PG_SUCCESS);
    EXPECT_EQ(WriteCommands() == 0, c.refused);
    EXPECT_EQ(Logged("Can not modify reserved bit for USBMACOCP access - Offset 0xD81A\n"), c.refused);
    EXPECT_EQ(Logged("USBMACOCP access - Offset 0xD81A\n Value = \n"), !c.refused);
    StopSim();
  }
}

// "/wgphy", "/wuphy" and "/wswdef": the writes, their lines and the refusals.
TEST_F(Actions, WriteGphyUphySwDef) {
  ASSERT_NO_FATAL_FAILURE(Part(0x3101, "93c56", kHead));
  io_->GphyWriteRegister = 0xA408;
  io_->GphyWriteValue = 0x1234;
  ASSERT_EQ(Run(11), 0u);
  EXPECT_TRUE(Logged("GPHY access - Offset 0xA408\n Value = 0x12 0x34 \nWrite Successfully\n")) << Log();
  io_->UphyWriteKind = 1;
  io_->UphyWriteRegister = 0x16;
  io_->UphyWriteValue = 0xABCD;
  ASSERT_EQ(Run(12), 0u);
  EXPECT_TRUE(Logged("UPHY 3.0 access - Offset 0x16\n Value = 0xAB 0xCD \nWrite Successfully\n")) << Log();
  io_->UphyWriteKind = 0;
  io_->UphyWriteRegister = 0x05;
  io_->UphyWriteValue = 0x77;
  ASSERT_EQ(Run(12), 0u);
  EXPECT_TRUE(Logged("UPHY 2.0 access - Offset 0x05\n Value = 0x77 \nWrite Successfully\n")) << Log();
  io_->SwDefChannel = 3;
  io_->SwDefData[0] = 0x12;
  io_->SwDefData[1] = 0x34;
  ASSERT_EQ(Run(13), 0u);
  EXPECT_TRUE(Logged("SW define type access - channel type 0x03\n Value = 0x12 0x34 \nWrite Successfully\n"));
  const Bytes written = Bytes{0x80, 0xA4, 0x08, 0x12, 0x34} + Bytes{0x60, 0x16, 0xAB, 0xCD} + Bytes{0xA5, 0x77} +
                        Bytes{0xC3, 0x00, 0x12, 0x34} + Bytes{0xFF};
  EXPECT_EQ(EeprPart(8, static_cast<std::uint32_t>(written.size())), written);

  // Refused: a UPHY 2.0 register or SW-defined channel above 0x1F, UPHY 3.0
  // on an FE chip, the guarded GPHY register of 0x4103.
  struct Refusal {
    std::uint32_t chip, action, kind, reg;
    const char* line;
  };
  const Refusal refusals[] = {
      {0x3101, 12, 0, 0x20, "Write Failed\n"},
      {0x2002, 12, 1, 0x16, "Write Failed\n"},
      {0x3101, 12, 2, 0x01, "Write Failed\n"},
      {0x3101, 13, 0, 0x20, "Write Failed\n"},
      {0x4103, 11, 0, 0xA5D4, "Can not modify reserved bit for GPHY OTP access - Offset 0xA5D4\n"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.line);
    StopSim();
    ASSERT_NO_FATAL_FAILURE(Part(r.chip, "93c56", kHead));
    io_->UphyWriteKind = r.kind;
    io_->UphyWriteRegister = r.reg;
    io_->SwDefChannel = r.reg;
    io_->GphyWriteRegister = r.reg;
    Mark();
    EXPECT_EQ(Run(r.action), E_PG_INPUT_ARGS_ERROR);
    EXPECT_EQ(WriteCommands(), 0u);
    EXPECT_TRUE(Logged(r.line)) << Log();
  }
}

// "/d" on a 256-byte part: 16 lines of 16 values, CR LF between them, none
// after the last; "/b" the bytes themselves; "/l" of that map rewrites words
// 0-124 only.
TEST_F(Actions, DumpAndLoadTheMap) {
  Bytes content(256);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + 1);
  content[0] = 0x29;
  content[1] = 0x81;
  ASSERT_NO_FATAL_FAILURE(Part(0x3001, "93c56", content));
  ASSERT_EQ(Run(14), 0u);
  EXPECT_TRUE(Logged("Dump EEPROM content to EEtest.map\n"));
  std::string expected;
  char entry[8];
  for (std::size_t i = 0; i < 256; ++i) {
    if (i && i % 16 == 0) expected += "\r\n";
    std::snprintf(entry, sizeof entry, "%02X ", content[i]);
    expected += entry;
  }
  EXPECT_EQ(FileText("EEtest.map"), expected);
  ASSERT_EQ(Run(16), 0u);
  const std::string bin = FileText("EEtest.bin");
  EXPECT_EQ(Bytes(bin.begin(), bin.end()), content);

  // Loaded onto a blank part: the record area and the three bytes behind it
  // (words 0-124), never the status byte and the write counter.
  Put(0, Bytes(256, 0xFF));
  Mark();
  ASSERT_EQ(Run(15), 0u);
  EXPECT_TRUE(Logged("Load EEPROM content from EEtest.map\n"));
  EXPECT_EQ(WriteCommands(), 125u);
  EXPECT_EQ(EeprPart(0, 250), Bytes(content.begin(), content.begin() + 250));
  EXPECT_EQ(EeprPart(250, 6), Bytes(6, 0xFF));
}

// Bad maps write nothing: a short file, a token that is no number, a value
// above a byte, an overflowing token, no file. A foreign ID code is mended;
// "/manchg" keeps the part's node ID.
TEST_F(Actions, LoadRefusesBadMaps) {
  ASSERT_NO_FATAL_FAILURE(Part(0x3001, "93c46", kHead));
  std::string good;
  for (int i = 0; i < 128; ++i) good += "AB ";
  struct Case {
    const char* name;
    std::string text;
    PG_Status rc;
    const char* data;
  };
  const Case cases[] = {
      {"short", "29 81 00", E_PG_FORMAT_MISMATCH, "data 0\n"},
      {"no number", "29 81 ZZ" + good, E_PG_FORMAT_MISMATCH, "data 81\n"},
      {"above a byte", "29 100 " + good, E_PG_FORMAT_MISMATCH, "data 100\n"},
      {"overflowing", "29 1234567890ABCDEF1234" + good, E_PG_FORMAT_MISMATCH, "data FFFFFFFF\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream("EEtest.map", std::ios::binary) << c.text;
    Mark();
    EXPECT_EQ(Run(15), c.rc);
    EXPECT_EQ(WriteCommands(), 0u);
    EXPECT_TRUE(Logged(c.data)) << Log();
    EXPECT_TRUE(Logged("Error: Error file format.\n"));
  }
  fs::remove("EEtest.map");
  EXPECT_EQ(Run(15), E_PG_FILE_OPEN_ERROR);
  EXPECT_TRUE(Logged("Error: Failed to open the file, EEtest.map.\n"));

  std::ofstream("EEtest.map", std::ios::binary) << good;
  io_->ManchgFlag = 1;
  ASSERT_EQ(Run(15), 0u);
  EXPECT_TRUE(Logged("Error: ID Code in map file mismatch.\n"));
  EXPECT_EQ(EeprPart(0, 10), (Bytes{0x29, 0x81, 0x00, 0xE0, 0x4C, 0x11, 0x22, 0x33, 0xAB, 0xAB}));
}

// A dump whose file cannot be made reads nothing; one that loses the part
// keeps the old file.
TEST_F(Actions, DumpFailures) {
  ASSERT_NO_FATAL_FAILURE(Part(0x3001, "93c46", kHead));
  fs::create_directory("EEdir.map");
  for (const char* name : {"no/such/EE.map", "EEdir.map"}) {
    SCOPED_TRACE(name);
    std::strcpy(io_->Files.MapFile, name);
    Mark();
    EXPECT_EQ(Run(14), E_PG_FILE_OPEN_ERROR);
    EXPECT_TRUE(Since().empty());
    EXPECT_TRUE(Logged(std::string("Error: Failed to open the file, ") + name + ".\n"));
  }
  EXPECT_TRUE(fs::is_directory("EEdir.map"));
  fs::remove("EEdir.map");
  std::ofstream("EEtest.bin", std::ios::binary) << "old";
  AllowViolations();
  ASSERT_EQ(Ctl("fail-after 0 20 100000 31"), "ok");
  EXPECT_NE(Run(16), 0u);
  EXPECT_EQ(FileText("EEtest.bin"), "old");
}

// "/erase" keeps the status byte and the write counter.
TEST_F(Actions, EraseKeepsTheLastFiveBytes) {
  ASSERT_NO_FATAL_FAILURE(Part(0x3001, "93c46", Bytes(128, 0x00)));
  ASSERT_EQ(Run(23), 0u);
  EXPECT_TRUE(Logged("Erase EEPROM.\n"));
  EXPECT_EQ(EeprPart(0, 123), Bytes(123, 0xFF));
  EXPECT_EQ(EeprPart(123, 5), Bytes(5, 0x00));
}

// "/compat": the chain and the node ID the chip runs with; a second run finds
// the same patch; a 93C46 has no room; an unreadable MAC register stops before
// the node ID is written.
TEST_F(Actions, CompatibilityPatch) {
  std::size_t macAt = 0;
  const std::span<const std::uint8_t> chain = EepromPatchChain(EepromChain::kCompat);
  const Bytes bytes(chain.begin(), chain.end());
  ASSERT_NO_FATAL_FAILURE(Part(0x3001, "93c56", kHead + Bytes{0x00}, "pla.C000 = 0x44332211\npla.C004 = 0x6655"));
  ASSERT_EQ(DumpPart(io_.get(), A(), false, true), 0u);
  ASSERT_EQ(Run(44), 0u);
  EXPECT_TRUE(Logged("Write Patch to Eeprom Successfully!!!\n"));
  EXPECT_EQ(EeprPart(9, static_cast<std::uint32_t>(bytes.size()) + 1), bytes + Bytes{0xFF});
  EXPECT_EQ(EeprPart(2, 6), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
  ASSERT_EQ(DumpPart(io_.get(), A(), false, true), 0u);
  Mark();
  ASSERT_EQ(Run(44), 0u);
  EXPECT_TRUE(Logged("Same patch exist!!!\n"));
  EXPECT_EQ(EeprPart(9 + static_cast<std::uint32_t>(bytes.size()), 1), Bytes{0xFF});
  EXPECT_EQ(g_nodeIdWrites, 2);
  StopSim();

  ASSERT_NO_FATAL_FAILURE(Part(0x3001, "93c46", kHead));
  Mark();
  EXPECT_EQ(Run(44), E_PG_EEPROM_FULL);
  EXPECT_EQ(WriteCommands(), 0u);
  EXPECT_TRUE(Logged("Can not Write the patch, Eeprom is full!!!\n"));
  EXPECT_NE(console_.Text().find("Can not Write the patch. Eeprom is full!!\n"), std::string::npos);
  StopSim();

  // Where the MAC registers are read, from a clean run of a part that holds
  // the patch; then the same run with every request from there failing.
  for (const bool fail : {false, true}) {
    ASSERT_NO_FATAL_FAILURE(Part(0x3001, "93c66", kHead + bytes));
    ASSERT_EQ(DumpPart(io_.get(), A(), false, true), 0u);
    g_nodeIdWrites = 0;
    Mark();
    if (!fail) {
      ASSERT_EQ(Run(44), 0u);
      const std::vector<BlockRequest> all = Since();
      for (std::size_t i = 0; i < all.size() && macAt == 0; ++i)
        if (all[i].address == 0xC000) macAt = i;  // faults count block requests
      ASSERT_GT(macAt, 0u);
    } else {
      AllowViolations();
      ASSERT_EQ(Ctl("fail-after 0 " + std::to_string(macAt) + " 100000 31"), "ok");
      EXPECT_EQ(Run(44), PG_STATUS_REG_ACCESS);
      ASSERT_EQ(Ctl("clear 0"), "ok");
      EXPECT_EQ(g_nodeIdWrites, 0);
      EXPECT_TRUE(Logged("Write Patch to Eeprom failed!!!\n"));
      EXPECT_EQ(EeprPart(2, 6), Bytes(kHead.begin() + 2, kHead.end()));
    }
    StopSim();
  }
}

// Any action the EEPROM lacks ("/prodstr X" among them): the refusal, 2.
TEST_F(Actions, NotSupported) {
  ASSERT_NO_FATAL_FAILURE(Part(0x3001, "93c46", kHead));
  EXPECT_EQ(FindEepromAction(48), nullptr);
  EXPECT_EQ(FindEepromAction(2), nullptr);
  EXPECT_EQ(EepromActionNotSupported(io_.get(), A()), E_PG_INPUT_ARGS_ERROR);
  EXPECT_TRUE(Logged("Not-Supported Command in EEPROM Mode.\n"));
  EXPECT_FALSE(Logged("Please Type"));
  EXPECT_NE(console_.Text().find("Please Type \"/h\" for more information.\n"), std::string::npos);
}

}  // namespace
