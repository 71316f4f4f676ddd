// Map files: the EEPROM node ID, the eFuse image with its record check,
// external patch hits and the node ID of "/mapmac".
#include <gtest/gtest.h>

#include <unistd.h>

#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/map_file.h"
#include "otpwriter/core/tests/formats_util.h"
#include "otpwriter/core/tests/test_util.h"

namespace {

using namespace otp;
using otptest::NewRecord;
using Bytes = std::vector<std::uint8_t>;

// Each byte takes three characters (two hex digits and a space) and each sixteenth byte is
// followed by CR LF, so within the first row byte i begins at character 3 * i. The EEPROM test
// relies on this to overwrite one number in place.
std::string MapText(const Bytes& bytes) {
  std::string s;
  char b[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, "%2.2X ", bytes[i]);
    s += b;
    if (i % 16 == 15) s += "\r\n";
  }
  return s;
}

// The fixture gives each test a fresh folder, a zeroed record set up for the eFuse target, and a
// captured console. Tests write a map file, load it and look at the return code, the record and
// the console text.
class MapFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record holds a bare file name, so the loader finds the map only while the working
    // directory is this test's folder.
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    io_ = NewRecord();
    io_->PgTarget = kTargetEfuse;
    io_->Fuse.HwSuppOtpVer = 2;
    // A skip of 0 and an autoload end of 192 make the plain map 192 numbers long, the default size
    // of Load.
    io_->Fuse.EfuseSkipByte = 0;
    io_->Fuse.EfuseAutoloadEnd = 192;
    io_->RegMap.Vid = 0xC050;
    io_->RegMap.Pid = 0xC052;
    io_->RegMap.BcdDevice = 0xC054;
    io_->Caps.EepromNodeIdPos = 2;
    std::snprintf(io_->Files.MapFile, sizeof io_->Files.MapFile, "EF7320BvB.map");
    adapter_.NicNumber = 0;
    adapter_.ChipFamily = 4;
  }
  // Records go to the front and the rest stays 0xFF. `total` must be at least the size of
  // `records`, since std::copy does not check the room. Earlier console output is dropped, so a
  // test reads the messages of this load only.
  PG_Status Load(const Bytes& records, std::size_t total = 192) {
    Bytes image(total, 0xFF);
    std::copy(records.begin(), records.end(), image.begin());
    otptest::WriteBytes(dir_ / "EF7320BvB.map", MapText(image));
    console_.Clear();
    return GetInfoFromMap(io_.get(), &adapter_);
  }

  otptest::TempFolder dir_;
  otptest::RecordPtr io_;
  PgAdapter adapter_{};
  otptest::CapturedConsole console_;
};

// The EEPROM map is taken by position: the six bytes at EepromNodeIdPos, here offsets 2 to 7,
// become the node ID. The other loads break the format in three ways: one number too few, a number
// too large for a byte, and text that is not hex.
TEST_F(MapFile, EepromTargetTakesTheNodeId) {
  io_->PgTarget = kTargetEeprom;
  Bytes eeprom(128, 0);
  for (int i = 0; i < 6; ++i) eeprom[2 + i] = static_cast<std::uint8_t>(0x10 + i);
  otptest::WriteBytes(dir_ / "EF7320BvB.map", MapText(eeprom));
  ASSERT_EQ(GetInfoFromMap(io_.get(), &adapter_), 0u);
  // The braces hold two pointers, so they pick the vector's range constructor and copy the six
  // bytes of NodeId.
  EXPECT_EQ(otptest::Hex({io_->NodeId, io_->NodeId + 6}), "10 11 12 13 14 15");

  otptest::WriteBytes(dir_ / "EF7320BvB.map", MapText(Bytes(127, 0)));
  EXPECT_EQ(GetInfoFromMap(io_.get(), &adapter_), E_PG_FORMAT_MISMATCH);
  std::string text = MapText(Bytes(128, 0));
  // Character 15 is where byte 5 starts, so its "00" becomes "100". The message must then name
  // offset 5 and the value as it was written.
  text.replace(3 * 5, 2, "100");
  otptest::WriteBytes(dir_ / "EF7320BvB.map", text);
  console_.Clear();
  EXPECT_EQ(GetInfoFromMap(io_.get(), &adapter_), E_PG_FORMAT_MISMATCH);
  EXPECT_NE(console_.Text().find("Offset 5 data 100\nError: Error file format.\n"), std::string::npos)
      << console_.Text();
  otptest::WriteBytes(dir_ / "EF7320BvB.map", "00 11 zz");
  EXPECT_EQ(GetInfoFromMap(io_.get(), &adapter_), E_PG_FORMAT_MISMATCH);
}

// The folder is new and nothing is written to it, so opening the map fails.
TEST_F(MapFile, MissingFile) {
  EXPECT_EQ(GetInfoFromMap(io_.get(), &adapter_), E_PG_FILE_OPEN_ERROR);
  EXPECT_NE(console_.Text().find("Error: Failed to open the file, EF7320BvB.map.\n"), std::string::npos);
}

// One row of the record check. `nchkct` is copied to NchkctFlag before the load, and `end` is
// compared only when `result` is 0.
struct RecordCase {
  const char* name;
  Bytes records;
  bool nchkct;
  PG_Status result;
  std::uint32_t end;
};

// In the 0x4n and 0x2n rows the low digit of the header is the number of data bytes less one,
// followed by a two-byte address, high byte first. The first row thus has records of 4, 7, 1 and 5
// bytes, and the walk ends at 17. A GPHY row takes 5 bytes: header, address and one 16-bit value.
TEST_F(MapFile, RecordCheck) {
  const RecordCase cases[] = {
      {"known records", {0x40, 0xC0, 0xB8, 0x01, 0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04, 0x00, 0x41, 0xC0, 0x50, 0xEF, 0x17},
       false, 0, 17},
      {"C0B8 with two bytes", {0x41, 0xC0, 0xB8, 0x01, 0x02}, false, 64, 0},
      {"C0B8 with two bytes, /nchkct", {0x41, 0xC0, 0xB8, 0x01, 0x02}, true, 0, 5},
      {"VID + 1 with one byte", {0x40, 0xC0, 0x51, 0x17}, false, 0, 4},
      {"VID with four bytes", {0x43, 0xC0, 0x50, 1, 2, 3, 4}, false, 0, 7},
      {"GPHY", {0x80, 0xA4, 0x00, 0x12, 0x34}, false, 0, 5},
      {"unknown GPHY register", {0x80, 0xA4, 0x02, 0x12, 0x34}, false, 64, 0},
      {"UPHY 2.0 outside a patch", {0xA1, 0x55}, false, 64, 0},
      {"unknown header, /nchkct", {0x05, 0x40, 0xC0, 0xB8, 0x01}, true, 0, 5},
      {"E424 without VID/PID-only", {0x21, 0xE4, 0x24, 1, 2}, false, 64, 0},
  };
  // The rows share one record, so the flag is set anew for each row and a /nchkct row cannot
  // affect the next.
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    io_->NchkctFlag = c.nchkct;
    EXPECT_EQ(Load(c.records), c.result) << console_.Text();
    if (c.result == 0) {
      EXPECT_EQ(io_->EfuseMapEndOfAutoload, c.end);
    }
    // A rejected map must also say where the walk stopped. Each failing row has its unknown record
    // at the very start, hence address 0000.
    if (c.result == 64) {
      EXPECT_NE(console_.Text().find("The content of EFuse in MAP file is not recongized!!!\nMAP Efuse(0000) = 0x"),
                std::string::npos)
          << console_.Text();
    }
  }
  // 0x21 opens the last row, which ended in 64: both images are filled even when the record check
  // rejects the map.
  EXPECT_EQ(io_->EfuseImage[0], 0x21);
  EXPECT_EQ(io_->EfuseImageCopy[0], 0x21);
  EXPECT_EQ(io_->EfuseImage[191], 0xFF);
  EXPECT_EQ(io_->EfuseImage[192], 0xFF) << "beyond the area stays erased";
}

// The map runs to where area 1 begins (the bytes the dump writes); the record
// walk stops at the end of area 0.
TEST_F(MapFile, MapReachesTheAreaOneBaseAndTheWalkStopsAtAreaZeroEnd) {
  // Each mapEnd is autoloadEnd rounded up to a multiple of 16: 186 gives 192 and 1288 gives 1296.
  struct Case {
    std::uint8_t otpVer, layout;
    std::uint32_t skip, autoloadEnd, mapEnd;
  } cases[] = {{1, 1, 32, 186, 192}, {2, 1, 0, 186, 192}, {3, 4, 0, 380, 384}, {3, 2, 0, 460, 464},
               {4, 3, 0, 1288, 1296}, {6, 5, 0, 202, 208}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.otpVer) * 10 + c.layout);
    io_->Fuse.HwSuppOtpVer = c.otpVer;
    io_->Fuse.HwSuppInternalEfuseVer = c.layout;
    io_->Fuse.EfuseSkipByte = static_cast<std::uint16_t>(c.skip);
    io_->Fuse.EfuseAutoloadEnd = c.autoloadEnd;
    // The map's first number belongs to address EfuseSkipByte. In the first case the file holds
    // 192 - 32 = 160 numbers, and address 186 is number 154 of it.
    const std::size_t numbers = c.mapEnd - c.skip;
    // Invalid commands to the end of area 0; behind it a GPHY record of an
    // unknown register, which the walk must not reach.
    Bytes map(numbers, 0x00);
    map[c.autoloadEnd - c.skip] = 0x80;
    // A marker in the last number shows that the bytes between the two ends are stored, though
    // they are not checked as records.
    map[numbers - 1] = 0x5A;
    EXPECT_EQ(Load(map, numbers), 0u) << console_.Text();
    EXPECT_EQ(io_->EfuseImage[c.mapEnd - 1], 0x5A);
    EXPECT_EQ(io_->EfuseMapEndOfAutoload, c.autoloadEnd);
    EXPECT_EQ(Load(Bytes(numbers - 1, 0x00), numbers - 1), E_PG_FORMAT_MISMATCH) << "one number short";
  }
}

// The same kinds of records pass or fail depending on what the chip's fields allow, so each step
// changes a field and loads again.
TEST_F(MapFile, ChipFieldsWidenTheCheck) {
  io_->Caps.HwSuppVidPidOnly = 1;
  EXPECT_EQ(Load({0x21, 0xE4, 0x24, 1, 2}), 0u);
  io_->Caps.HwSuppSnFormatVer = 4;
  io_->Caps.HwSuppSnLen = 13;
  io_->RegMap.Sn = 0xC4B8;
  // The serial number covers 13 bytes from 0xC4B8, so its last address is 0xC4C4. A record
  // starting there passes although its five bytes run beyond it: the start address decides. 0xC4C5
  // fails.
  EXPECT_EQ(Load({0x44, 0xC4, 0xC4, 1, 2, 3, 4, 5}), 0u) << "inside the serial number";
  EXPECT_EQ(Load({0x40, 0xC4, 0xC5, 1}), 64u) << "one past it";
  io_->RegMap.Pid = 0;
  // A zero register field means that the chip has none. Taken as a real address, it would let this
  // record for address 0 pass as a PID.
  EXPECT_EQ(Load({0x41, 0x00, 0x00, 1, 2}), 64u) << "a register the chip lacks matches nothing";
}

TEST_F(MapFile, NodeIdRecordsWithMapmac) {
  io_->MapmacFlag = 1;
  // The first record writes six bytes from 0xC000, the second one byte at 0xC005. Records apply in
  // map order, so the later 0x99 replaces 0x33 as the last byte of the node ID.
  ASSERT_EQ(Load({0x25, 0xC0, 0x00, 0x02, 0x51, 0x4D, 0x11, 0x22, 0x33, 0x20, 0xC0, 0x05, 0x99}), 0u)
      << console_.Text();
  EXPECT_EQ(otptest::Hex({io_->NodeId, io_->NodeId + 6}), "02 51 4D 11 22 99");
  EXPECT_NE(console_.Text().find("Get NodeId from map file\n"), std::string::npos);
  EXPECT_EQ(Load({0x26, 0xC0, 0x00, 1, 2, 3, 4, 5, 6, 7}), 64u) << "seven node-ID bytes are not the node ID";
}

// The patch file must carry the CRC that the shared code computes, so the test builds the patch
// image first, then writes the file, then loads a map with two copies of the patch.
TEST_F(MapFile, ExternalPatchesAreRecognisedWholeAndEveryCopyCounts) {
  // A patch of a UPHY 2.0 record and an SW_DEFINED_TYPE record, which the
  // table knows only inside a patch.
  const Bytes patch = {0xA1, 0x55, 0xC3, 0x00, 0x01, 0x02};
  // The CRC covers the built image, not the bare patch bytes, and is written into the file with
  // its highest byte first.
  std::uint32_t crc = 0;
  {
    ExtPatchSlot slot{};
    BuildPatchImage(slot, nullptr, 4, patch.data(), static_cast<std::uint16_t>(patch.size()));
    crc = PatchImageCrc(slot, false);
  }
  char block[256];
  std::snprintf(block, sizeof block, "##\r\nExtPatch = 00 00 00 04\r\nCRC32 = %02X %02X %02X %02X\r\nPatchData = %s\r\n##\r\n",
                crc >> 24, (crc >> 16) & 0xFF, (crc >> 8) & 0xFF, crc & 0xFF, otptest::Hex(patch).c_str());
  otptest::WriteBytes(dir_ / "EF7320BvB.dat", block);
  std::snprintf(io_->Files.EfuseExtPatchFile, sizeof io_->Files.EfuseExtPatchFile, "EF7320BvB.dat");
  // The patch, an invalid command, the patch again.
  Bytes records(2 * patch.size() + 1, 0x00);
  std::copy(patch.begin(), patch.end(), records.begin());
  // The second copy starts at 7, behind six patch bytes and one invalid command. The walk
  // therefore ends at 6 + 1 + 6 = 13.
  std::copy(patch.begin(), patch.end(), records.begin() + static_cast<std::ptrdiff_t>(patch.size() + 1));
  // The hit lines are looked for on the console, so the detail bit is added to the default mask.
  io_->MsgMask |= kMsgDetail;
  ASSERT_EQ(Load(records), 0u) << console_.Text();
  EXPECT_EQ(io_->NicExtPatchFlag, 4u);
  const std::string out = console_.Text();
  const std::size_t first = out.find("#0 HitPatchNum = 2\n");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("#0 HitPatchNum = 2\n", first + 1), std::string::npos) << "the second copy hits too";
  EXPECT_EQ(io_->EfuseMapEndOfAutoload, 13u);
  // Without the patch file the same records are unknown.
  otptest::WriteBytes(dir_ / "EF7320BvB.dat", "");
  // Emptying the file and loading again shows that no patch is kept from the load before.
  EXPECT_EQ(Load(records), 64u);
}

}  // namespace
