// External patch files: blocks and their errors, slots, CRC forms, ICInfo,
// first-record tags, EXT_PATCH resolution, the CRC maintenance rewrite and the
// ICInfo generation.
#include <gtest/gtest.h>

#include <bit>
#include <unistd.h>

#include "otpwriter/core/crc32.h"
#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/safe_file.h"
#include "otpwriter/core/tests/formats_util.h"
#include "otpwriter/core/tests/test_util.h"

namespace {

using namespace otp;
using otptest::NewRecord;
using Bytes = std::vector<std::uint8_t>;

// The image bytes a CRC covers, built here from the description of the image.
std::uint32_t ExpectedCrc(std::uint32_t number, const Bytes& data, const Bytes* ic, bool beta) {
  // The order is ICInfo when given, the patch number least significant byte first, the data, then
  // a four-byte trailer that the beta form leaves out. Without an ICInfo the 48 zero bytes of the
  // image are not covered, so number 4 starts the input as 04 00 00 00.
  Bytes in;
  if (ic) in.insert(in.end(), ic->begin(), ic->end());
  for (int k = 0; k < 4; ++k) in.push_back(static_cast<std::uint8_t>(number >> (8 * k)));
  in.insert(in.end(), data.begin(), data.end());
  if (!beta) in.insert(in.end(), {0x5A, 0x5A, 0x79, 0x23});
  return otptest::BitwiseCrc32(in.data(), in.size());
}

// Patch files spell numbers most significant byte first, so 4 becomes "00 00 00 04", the reverse
// of the byte order in the image.
std::string Be(std::uint32_t v) {
  return otptest::Hex({static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                       static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

// The defaults give a well-formed block for patch number 1. Each test changes only the fields it
// is about, and Block() turns them into file text.
struct PatchText {
  std::uint32_t number = 1;
  Bytes data = {0x41, 0xC0, 0xB8, 0x01, 0x02};  // USB Access 0xC0B8, 2 bytes
  // Not owned: the vector must outlive each Block() call and hold at least 16 bytes, because
  // Block() splits it there.
  const Bytes* ic = nullptr;
  // A negative value leaves the PatSpFlag line out altogether, which is not the same input as a
  // line holding 00.
  int spFlag = -1;
  bool crcLine = true;
  bool betaCrc = false;
  // Added to the correct CRC, so any non-zero value yields a well-formed but wrong CRC32 line.
  int crcDelta = 0;
};

std::string Block(const PatchText& p) {
  std::string s = "##\r\n";
  s += "ExtPatch = " + Be(p.number) + "\r\n";
  // This line stands before PatSpFlag, ICInfo and PatchData, so a reader meets the CRC before the
  // bytes it covers and before the flag that allows the beta form.
  if (p.crcLine) s += "CRC32 = " + Be(ExpectedCrc(p.number, p.data, p.ic, p.betaCrc) + p.crcDelta) + "\r\n";
  if (p.spFlag >= 0) s += "PatSpFlag = " + otptest::Hex({static_cast<std::uint8_t>(p.spFlag)}) + "\r\n";
  if (p.ic) {
    // The first 16 bytes go on the keyword line and the rest on one continuation line, so a
    // 48-byte ICInfo also tests continuation lines of 32 bytes.
    s += "ICInfo = " + otptest::Hex(Bytes(p.ic->begin(), p.ic->begin() + 16)) + "\r\n";
    s += "       " + otptest::Hex(Bytes(p.ic->begin() + 16, p.ic->end())) + "\r\n";
  }
  // Data 16 bytes a line, continuation lines without '='.
  for (std::size_t i = 0; i < p.data.size(); i += 16) {
    // The end is clamped to the data size: 5 bytes give one short line, and 513 bytes give 32 full
    // lines plus one of a single byte.
    Bytes part(p.data.begin() + i, p.data.begin() + std::min(p.data.size(), i + 16));
    s += (i == 0 ? "PatchData = " : "            ") + otptest::Hex(part) + "\r\n";
  }
  // The same marker opens and closes a block. Its four characters are the last of the text, and
  // several tests cut or insert at size() - 4 because of that.
  s += "##\r\n";
  return s;
}

class ExtPatchFile : public ::testing::Test {
 protected:
  // The adapter values matter to the ICInfo test: TmpTCR 0x5C10 is the version its ICInfo names,
  // so the patch applies until the test changes the adapter.
  void SetUp() override {
    io_ = NewRecord();
    io_->Fuse.HwSuppOtpVer = 2;
    io_->PgTarget = kTargetEfuse;
    adapter_.NicNumber = 1;
    adapter_.ChipFamily = 4;
    adapter_.TmpTCR = 0x5C10;
    path_ = dir_ / "EF7320BvB.dat";
    std::snprintf(io_->Files.EfuseExtPatchFile, sizeof io_->Files.EfuseExtPatchFile, "%s", "unset");
  }
  // Clearing the console makes later text checks see this read alone. The record is kept, so a
  // second Read() in one test runs over the slots and flags the first one left.
  PG_Status Read(const std::string& text) {
    otptest::WriteBytes(path_, text);
    SetName(path_);
    console_.Clear();
    return SetPatchTableFromExtPatchFile(io_.get(), &adapter_, kMediumEfuse);
  }
  // The name field gets a bare file name, which is resolved against the working directory. chdir
  // acts on the whole process, so tests using this fixture cannot run side by side in threads.
  void SetName(const std::string& path) {
    // The name field is short; the tests run in the folder instead.
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    std::string name = path.substr(path.rfind('/') + 1);
    std::snprintf(io_->Files.EfuseExtPatchFile, sizeof io_->Files.EfuseExtPatchFile, "%s", name.c_str());
  }
  std::string Console() { return console_.Text(); }

  otptest::TempFolder dir_;
  otptest::RecordPtr io_;
  PgAdapter adapter_{};
  std::string path_;
  otptest::CapturedConsole console_;
};

TEST_F(ExtPatchFile, OneBlockFillsItsSlot) {
  PatchText p;
  p.number = 0x4;
  ASSERT_EQ(Read("; header\r\n" + Block(p)), 0u) << Console();
  // The slot index is the bit position of the number: 4 is bit 2, hence slot 2, and ExtPatchFlag
  // below gets the mask value 4 itself.
  const ExtPatchSlot& s = io_->EfuseExtPatch[2];
  EXPECT_EQ(s.PatchNumber, 4u);
  // The length counts the whole record: three header bytes, 41 C0 B8, and two payload bytes.
  // CmdLengthTag below counts the payload only.
  EXPECT_EQ(s.DataLength, 5);
  EXPECT_EQ(s.Applies, 1u);
  EXPECT_EQ(s.CmdTypeTag, 4u);
  EXPECT_EQ(s.CmdAddressTag, 0xC0B8u);
  EXPECT_EQ(s.CmdLengthTag, 2);
  EXPECT_EQ(io_->ExtPatchFlag, 4u);
  // Image: zero ICInfo, number little-endian, data, trailer, 0xFF.
  EXPECT_EQ(otptest::Hex(Bytes(s.Image + 44, s.Image + 66)),
            "00 00 00 00 04 00 00 00 41 C0 B8 01 02 5A 5A 79 23 FF FF FF FF FF");
  // The slot holds 48 zero ICInfo bytes, yet the expected CRC is built with none. This pins the
  // rule that an ICInfo the file did not give stays out of the CRC.
  EXPECT_EQ(PatchImageCrc(s, false), ExpectedCrc(4, p.data, nullptr, false));
}

TEST_F(ExtPatchFile, AnUnclosedLastBlockIsDropped) {
  PatchText a, b;
  b.number = 2;
  std::string text = Block(a) + Block(b);
  text.resize(text.size() - 4);  // the closing marker of the second block
  // Dropping the open block is not an error: the read succeeds and the closed block before it is
  // kept.
  ASSERT_EQ(Read(text), 0u);
  EXPECT_EQ(io_->EfuseExtPatch[0].PatchNumber, 1u);
  EXPECT_EQ(io_->EfuseExtPatch[1].PatchNumber, 0u);
  EXPECT_EQ(io_->ExtPatchFlag, 1u);
}

TEST_F(ExtPatchFile, NumbersThreeAndOneShareSlotZero) {
  PatchText one, three;
  three.number = 3;
  // 3 is binary 11 and its lowest set bit is bit 0, so it lands in the slot of number 1.
  ASSERT_EQ(Read(Block(one) + Block(three)), 0u);
  EXPECT_EQ(io_->EfuseExtPatch[0].PatchNumber, 3u) << "the later block replaces the earlier";
  // Number 3 is not a single bit: bit 0 cannot be resolved.
  io_->SetExtPatchFlag = 1;
  EXPECT_EQ(SetExtPatchFromCfg(io_.get(), &adapter_, kMediumEfuse), E_PG_FORMAT_MISMATCH);
  EXPECT_NE(Console().find("#1 Get Efuse patch failed!!!\n"), std::string::npos);
  EXPECT_NE(Console().find("#1 Failed to get ExtPatch from CFG.\n"), std::string::npos);

  // With the order reversed number 1 is stored last, so the slot holds a single-bit number again
  // and bit 0 resolves to a write.
  ASSERT_EQ(Read(Block(three) + Block(one)), 0u);
  EXPECT_EQ(io_->EfuseExtPatch[0].PatchNumber, 1u);
  EXPECT_EQ(SetExtPatchFromCfg(io_.get(), &adapter_, kMediumEfuse), 0u);
  EXPECT_EQ(io_->EfuseExtPatch[0].Write, 1u);
}

TEST_F(ExtPatchFile, ADoubledPatchTakesOneSlot) {
  PatchText p;
  p.number = 8;
  ASSERT_EQ(Read(Block(p) + Block(p)), 0u);
  EXPECT_EQ(io_->ExtPatchFlag, 8u);
  int filled = 0;
  // Counts occupied slots over the whole table, so a second copy stored in some other slot would
  // show up as 2.
  for (const ExtPatchSlot& s : io_->EfuseExtPatch) filled += s.PatchNumber != 0;
  EXPECT_EQ(filled, 1);
}

// One row is a block layout (spFlag, betaCrc, delta, crcLine), the two command switches, and the
// outcome expected from reading it.
struct CrcCase {
  const char* name;
  int spFlag;
  bool betaCrc;
  int delta;
  bool crcLine;
  bool chkbetapat;
  bool nchkcrc;
  PG_Status result;
  const char* message;
};

TEST_F(ExtPatchFile, CrcForms) {
  // The beta form passes only when the block has its PatSpFlag bit and /chkbetapat is on; either
  // alone fails. The normal form passes even for a beta patch. /nchkcrc lets a wrong CRC through.
  const CrcCase cases[] = {
      {"normal", -1, false, 0, true, false, false, 0, ""},
      {"beta without /chkbetapat", 1, true, 0, true, false, false, 6, "#1  PatchNumber 0x00000001 Compare CRC32 fail"},
      {"beta with /chkbetapat", 1, true, 0, true, true, false, 0, ""},
      {"beta form without the flag", -1, true, 0, true, true, false, 6, "Compare CRC32 fail"},
      {"normal CRC of a beta patch", 1, false, 0, true, true, false, 0, ""},
      {"wrong", -1, false, 1, true, false, false, 6, "Compare CRC32 fail"},
      {"wrong with /nchkcrc", -1, false, 1, true, false, true, 0, ""},
      {"missing", -1, false, 0, false, false, false, 6, "#1 PatchNumber 0x00000001 Get CRC32 fail !!!"},
  };
  for (const CrcCase& c : cases) {
    SCOPED_TRACE(c.name);
    PatchText p;
    p.spFlag = c.spFlag;
    p.betaCrc = c.betaCrc;
    p.crcDelta = c.delta;
    p.crcLine = c.crcLine;
    // The record is shared by all rows, so both switches are set anew each time; otherwise one
    // row's switch would leak into the next.
    io_->ChkbetapatFlag = c.chkbetapat;
    io_->NchkcrcFlag = c.nchkcrc;
    EXPECT_EQ(Read(Block(p)), c.result);
    // An empty message is found at position 0 of any text, so for rows without one this check
    // passes whatever was printed.
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    if (c.result) {
      // CRC failures are reported under hit_num 0, the same code as the other checks made when a
      // block closes, not under the code 3 of a malformed CRC32 line.
      EXPECT_NE(Console().find("hit_num = 0. Please check patch file"), std::string::npos);
    }
  }
}

struct ErrorCase {
  const char* name;
  std::string text;
  // The expected hit_num tells which keyword was refused.
  std::uint32_t hit;
  const char* message;
};

TEST_F(ExtPatchFile, FormatErrors) {
  // 513 bytes is one more than a patch may hold. The first byte is a plausible record header, so
  // the size is the only thing wrong.
  PatchText big;
  big.data = Bytes(513, 0x00);
  big.data[0] = 0x41;
  PatchText full;
  full.data = Bytes(512, 0x00);
  full.data[0] = 0x41;
  std::string overfull = Block(full);
  // Exactly 512 bytes are in place before this line, put in front of the closing marker, so the
  // overflow comes from a continuation line of its own.
  overfull.insert(overfull.size() - 4, "   00\r\n");
  Bytes ic47(47, 0);
  // The codes follow the keyword: 1 ExtPatch, 2 PatchData, 3 CRC32, 4 PatSpFlag, 5 ICInfo, 255 an
  // unknown keyword. Code 0 is for faults seen only once the block closes, such as number zero or
  // missing data.
  const ErrorCase cases[] = {
      {"513 data bytes", Block(big), 2, ""},
      {"a continuation after 512 bytes", overfull, 2, ""},
      {"keyword outside a block", "ExtPatch = 00 00 00 01\r\n", 1, ""},
      {"CRC32 outside a block", "CRC32 = 00 00 00 01\r\n", 3, ""},
      {"five number bytes", "##\r\nExtPatch = 00 00 00 00 01\r\n", 1, ""},
      {"blank after the number", "##\r\nExtPatch = 00 00 00 01 \r\n", 1, ""},
      {"flag of two bytes", "##\r\nPatSpFlag = 01 02\r\n", 4, ""},
      {"unknown keyword", "##\r\nPatchSize = 01\r\n", 255, ""},
      {"maintenance keyword in a medium file", "##\r\nEXTCFGNO = 00 00 00 01\r\n", 255, ""},
      {"data while ICInfo is short", "##\r\nICInfo = 00 00\r\nPatchData = 41 C0 B8 01 02\r\n", 2, ""},
      {"49 ICInfo bytes", "##\r\nICInfo = " + otptest::Hex(Bytes(49, 0)) + "\r\n", 5, ""},
      {"number zero", "##\r\nExtPatch = 00 00 00 00\r\nPatchData = 41 C0 B8 01 02\r\n##\r\n", 0,
       "#1 PatchNumber should greater than 0.\n"},
      {"no data", "##\r\nExtPatch = 00 00 00 01\r\n##\r\n", 0, "#1 Patch Length Should Greater than 0.\n"},
      {"47 ICInfo bytes after the data",
       "##\r\nExtPatch = 00 00 00 01\r\nPatchData = 41 C0 B8 01 02\r\nICInfo = " + otptest::Hex(ic47) + "\r\n##\r\n", 0,
       "#1 IcInfo length should be 48 bytes.\n"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.text), E_PG_CHECK_CFG_FILE);
    char hit[64];
    // The code is printed in hexadecimal, so 255 must appear as FF.
    std::snprintf(hit, sizeof hit, "hit_num = %X. Please check patch file \"", c.hit);
    EXPECT_NE(Console().find(hit), std::string::npos) << Console();
    EXPECT_NE(Console().find("txtbuf = "), std::string::npos);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
  }
  // The line is shown as scanned: its comment is cut at ';'.
  EXPECT_EQ(Read("##\r\nPatSpFlag = 01 02 ;two bytes\r\n"), E_PG_CHECK_CFG_FILE);
  EXPECT_NE(Console().find("txtbuf = PatSpFlag = 01 02 \n\nhit_num = 4."), std::string::npos) << Console();
  EXPECT_EQ(Console().find("two bytes"), std::string::npos) << Console();
  // The log carries its own wording of the zero-number line.
  std::FILE* log = std::tmpfile();
  io_->LogStream = log;
  Read("##\r\nExtPatch = 00 00 00 00\r\nPatchData = 41 C0 B8 01 02\r\n##\r\n");
  EXPECT_NE(otptest::ReadAll(log).find("#1 PatchNumber Should Greater than 0.\n"), std::string::npos);
  // Detached before fclose, because the record lives on in the fixture and would otherwise keep a
  // pointer to a closed stream.
  io_->LogStream = nullptr;
  std::fclose(log);
}

TEST_F(ExtPatchFile, IcInfoDecidesWhetherAPatchApplies) {
  IcInfoFields f;
  // Only the version is marked as given, so of the adapter's values just TmpTCR is compared.
  f.tcrGiven = true;
  f.version = 0x5C10;
  Bytes ic(48);
  EncodeIcInfo(f, ic.data());
  PatchText p;
  p.number = 2;
  p.ic = &ic;
  adapter_.PCRID = 0x77;  // not given in the ICInfo, so not compared
  ASSERT_EQ(Read(Block(p)), 0u) << Console();
  EXPECT_EQ(io_->EfuseExtPatch[1].Applies, 1u);
  EXPECT_EQ(io_->EfuseExtPatch[1].IcInfoGiven, 1u);
  EXPECT_EQ(PatchImageCrc(io_->EfuseExtPatch[1], false), ExpectedCrc(2, p.data, &ic, false));

  // A chip mismatch is not an error. The file still reads with result 0, but the slot is marked as
  // not applying, the number stays out of ExtPatchFlag and a skip line is printed.
  adapter_.TmpTCR = 0x5C20;
  ASSERT_EQ(Read(Block(p)), 0u);
  EXPECT_EQ(io_->EfuseExtPatch[1].Applies, 0u);
  // The flag was 2 after the first read, so this also shows that each read starts it afresh.
  EXPECT_EQ(io_->ExtPatchFlag, 0u);
  EXPECT_NE(Console().find("#1 Skip PatchNumber = 0x00000002.\n"), std::string::npos);

  // Data first, then an ICInfo of 47 bytes: the block is closed with it short.
  const std::string text = "##\r\nExtPatch = 00 00 00 02\r\nPatchData = 41 C0 B8 01 02\r\nICInfo = " +
                           otptest::Hex(Bytes(ic.begin(), ic.end() - 1)) + "\r\n##\r\n";
  EXPECT_EQ(Read(text), E_PG_CHECK_CFG_FILE);
  EXPECT_NE(Console().find("#1 IcInfo length should be 48 bytes.\n"), std::string::npos) << Console();
}

TEST(IcInfo, FieldsAndMatching) {
  IcInfoFields f;
  f.tcrGiven = true;
  f.version = 0x7CF0;
  f.pcrGiven = true;
  f.pcrId = 0xA5;
  f.intrGiven = true;
  f.intrFlag = 0xFEF0;
  f.intrSpGiven = true;
  f.intrSpFlag = 0x81;
  f.kxGiven = true;
  f.kxIdx = 0x3C;
  f.hwInfoRsvd = 0x3FFF;
  std::uint8_t ic[48];
  EncodeIcInfo(f, ic);
  // Word 0: 1 | 0xF << 1 | 0x1F << 5 | 1 << 10 | 0xA5 << 11 | 1 << 19 | 0xF << 20 | 0x7F << 24.
  EXPECT_EQ(otptest::Hex(Bytes(ic, ic + 8)), "FF 2F FD 7F 03 F3 FC FF");
  // Word 1 is 1 | 0x81 << 1 | 1 << 9 | 0x3C << 10 | 0x3FFF << 18 = 0xFFFCF303, stored least
  // significant byte first. The two words carry all the fields; the other 40 bytes stay zero.
  for (int i = 8; i < 48; ++i) EXPECT_EQ(ic[i], 0);
  IcInfoFields back = DecodeIcInfo(ic);
  EXPECT_EQ(back.version, 0x7CF0);
  EXPECT_EQ(back.pcrId, 0xA5);
  EXPECT_EQ(back.intrFlag, 0xFEF0);
  EXPECT_EQ(back.intrSpFlag, 0x81);
  EXPECT_EQ(back.kxIdx, 0x3C);
  EXPECT_EQ(back.hwInfoRsvd, 0x3FFF);

  PgAdapter a{};
  a.TmpTCR = 0x7CF0;
  a.PCRID = 0xA5;
  // Two fields are matched against this one value: its low 16 bits, FEF0, against intrFlag and its
  // top byte, 81, against intrSpFlag.
  a.ChipOptionBits = 0x8100FEF0;
  a.IcSubVer = 0x3C;
  EXPECT_TRUE(IcInfoApplies(back, a));
  // Each copy differs from the matching adapter in one value, so each failure is due to that field
  // alone.
  PgAdapter b = a;
  b.PCRID = 0xA4;
  EXPECT_FALSE(IcInfoApplies(back, b));
  b = a;
  b.ChipOptionBits = 0x8200FEF0;
  EXPECT_FALSE(IcInfoApplies(back, b));
  b = a;
  b.IcSubVer = 1;
  EXPECT_FALSE(IcInfoApplies(back, b));
  // Adapter and ICInfo agree on 0 here, and the patch must still be refused, so plain equality is
  // not enough for the version.
  IcInfoFields zero;
  zero.tcrGiven = true;  // version 0 never matches
  b = a;
  b.TmpTCR = 0;
  EXPECT_FALSE(IcInfoApplies(zero, b));
}

// data is the start of a patch; family and version select which record classes the chip accepts;
// the last three fields are the tags expected back.
struct FirstCase {
  Bytes data;
  std::uint32_t family;
  std::uint8_t version;
  PG_Status result;
  std::uint32_t type, address;
  std::uint16_t length;
};

TEST(FirstOtpCommand, TagsByClass) {
  // Rows to compare: A5 01 passes for family 8's neighbour 4 but is refused for 8, and 60 22 is
  // refused for 2 but passes for 16. 41 C0 50 succeeds with no payload present, since the header
  // alone decides the tags, while 41 C0 lacks a header byte and fails.
  const FirstCase cases[] = {
      {{0x23, 0xE8, 0x18, 1, 2, 3, 4}, 4, 2, 0, 3, 0xE818, 4},
      {{0x41, 0xC0, 0x50}, 4, 2, 0, 4, 0xC050, 2},
      {{0x41, 0xC0}, 4, 2, 6, 4, 0, 0},
      {{0x80, 0xA4, 0x00, 1, 2}, 4, 2, 0, 5, 0xA400, 2},
      {{0x83, 0xA4, 0x00}, 4, 5, 0, 10, 0xA400, 16},
      {{0xA5, 1}, 4, 2, 0, 6, 5, 1},
      {{0xA5, 1}, 8, 2, 2, 6, 0, 0},
      {{0x60, 0x22, 1, 2}, 2, 2, 2, 7, 0, 0},
      {{0x60, 0x22, 1, 2}, 16, 2, 0, 7, 0x22, 2},
      {{0xC3, 0, 1, 2}, 8, 2, 0, 8, 3, 2},
      {{0xE0, 1, 2, 3, 4, 5, 6}, 4, 3, 0, 9, 0, 6},
      {{0x90, 0x07}, 4, 5, 0, 11, 0, 16},
      {{0x10, 1, 2}, 4, 2, 6, 0, 0, 0},
      {{0xFF}, 4, 2, 6, 2, 0, 0},
      {{}, 4, 2, 255, 0, 0, 0},
  };
  for (const FirstCase& c : cases) {
    SCOPED_TRACE(c.data.empty() ? std::string("empty") : otptest::Hex(c.data));
    auto io = NewRecord();
    io->Fuse.HwSuppOtpVer = c.version;
    PgAdapter a{};
    a.ChipFamily = c.family;
    // 99 is a value no row expects, so an output the function leaves untouched is noticed.
    std::uint32_t type = 99, address = 99;
    std::uint16_t length = 99;
    otptest::CapturedConsole console;
    // An empty vector's data() may or may not be null, so null is passed explicitly to pin that
    // input.
    EXPECT_EQ(ComponentGetFirstOtpCommandInfo(io.get(), &a, static_cast<std::uint16_t>(c.data.size()),
                                              c.data.empty() ? nullptr : c.data.data(), &type, &address, &length),
              c.result);
    // The type is compared on success only. Address and length are compared in failing rows too,
    // where they must come back as 0.
    if (c.result == 0) {
      EXPECT_EQ(type, c.type);
    }
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(console.Text().find("Get First Otp Command Info failed!!!") != std::string::npos, c.result != 0);
  }
}

TEST_F(ExtPatchFile, MissingFileIsAnErrorOnlyForThePatchCommands) {
  // Read() is avoided here because it would create the file.
  SetName(dir_ / "EFnone.dat");
  EXPECT_EQ(SetPatchTableFromExtPatchFile(io_.get(), &adapter_, kMediumEfuse), 0u);
  EXPECT_EQ(Console().find("Can't open"), std::string::npos);
  // The same missing file that was passed over with result 0 becomes an error under this action.
  io_->PgAction = 49;
  EXPECT_EQ(SetPatchTableFromExtPatchFile(io_.get(), &adapter_, kMediumEfuse), E_PG_FILE_NOT_FOUND);
  EXPECT_NE(Console().find("Can't open EFnone.dat !!\n"), std::string::npos);
  // A medium outside the supported ones is refused with its own code, although the file is missing
  // as well.
  EXPECT_EQ(SetPatchTableFromExtPatchFile(io_.get(), &adapter_, 4), E_PG_NOT_SUPPORT_MODE);
}

// ---- EXT_PATCH resolution -----------------------------------------------------------------

struct ResolveCase {
  const char* name;
  std::uint32_t medium;
  std::uint32_t action;
  // Bit masks by patch bit: what the configuration sets, what it clears, and what the medium
  // already holds.
  std::uint32_t set, clr, onMedium;
  PG_Status result;
  std::uint32_t writes, clears;  // slot masks
};

TEST(SetExtPatchFromCfg, WriteAndClearFlags) {
  // On efuse only changes count: set 3 with bit 0 already there writes 2, and clear 6 with only
  // bit 1 there clears 2. On EEPROM the medium's state does not hold a request back: set 3 over 1
  // writes 3, and clear 4 over 0 clears 4. Bit 4 has no slot, so asking for it fails.
  const ResolveCase cases[] = {
      {"efuse new", kMediumEfuse, 6, 0x3, 0x0, 0x1, 0, 0x2, 0x0},
      {"efuse clear on fuse", kMediumEfuse, 6, 0x0, 0x6, 0x2, 0, 0x0, 0x2},
      {"eeprom write run", kMediumEeprom, 7, 0x3, 0x0, 0x1, 0, 0x3, 0x0},
      {"eeprom clear always", kMediumEeprom, 6, 0x0, 0x4, 0x0, 0, 0x0, 0x4},
      {"same bit both", kMediumEfuse, 6, 0x1, 0x1, 0x0, 6, 0x0, 0x0},
      {"missing slot", kMediumEfuse, 6, 0x10, 0x0, 0x0, 6, 0x0, 0x0},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto io = NewRecord();
    io->PgAction = c.action;
    ExtPatchSlot* table = c.medium == kMediumEfuse ? io->EfuseExtPatch : io->EepromExtPatch;
    // Only numbers 1, 2 and 4 get a slot, which makes set mask 0x10 point at an empty one.
    for (int k = 0; k < 3; ++k) {
      table[k].PatchNumber = 1u << k;
      table[k].Applies = 1;
    }
    io->SetExtPatchFlag = c.set;
    io->ClrExtPatchFlag = c.clr;
    ItemSlot& nic = c.medium == kMediumEfuse ? io->EfuseNicTable[0] : io->EepromNicTable[0];
    // The medium's current patch mask is the first byte of this four-byte item.
    otptest::SetData(nic, {static_cast<std::uint8_t>(c.onMedium), 0, 0, 0});
    otptest::CapturedConsole console;
    EXPECT_EQ(SetExtPatchFromCfg(io.get(), nullptr, c.medium), c.result);
    std::uint32_t writes = 0, clears = 0;
    // All 32 slots are scanned, not just the three filled, so a flag set on a wrong slot is
    // caught.
    for (int k = 0; k < 32; ++k) {
      writes |= table[k].Write ? 1u << k : 0;
      clears |= table[k].Clear ? 1u << k : 0;
    }
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(clears, c.clears);
    // The total counts requested patches, not writes: in the first row it is 2 though one slot is
    // written. It is set in the failing rows as well.
    EXPECT_EQ(io->TotalExtPatchNo, static_cast<std::uint32_t>(std::popcount(c.set)));
    if (c.set & c.clr) {
      EXPECT_NE(console.Text().find("Please do not set and clear the same external patch!!!"), std::string::npos);
    }
  }
}

// ---- CRC maintenance ---------------------------------------------------------------------------

class CrcMaintenance : public ::testing::Test {
 protected:
  // Unlike the medium files, this name field is UTF-16 and takes the full path. Widening char by
  // char is correct for ASCII paths only.
  void SetUp() override {
    io_ = NewRecord();
    path_ = dir_ / "EF7320BvB.dat";
    std::u16string wide;
    for (char c : path_) wide.push_back(static_cast<char16_t>(c));
    std::copy(wide.begin(), wide.end(), io_->ExtPatchFile);
  }
  // The hook is global to the process. Clearing it here covers a test that an ASSERT ends early,
  // which would otherwise leave faults on for later tests.
  void TearDown() override { otp::testing::SetSafeWriteFaultHook(nullptr); }

  otptest::TempFolder dir_;
  otptest::RecordPtr io_;
  std::string path_;
  otptest::CapturedConsole console_;
};

TEST_F(CrcMaintenance, AllBlocksGetTheirCrcLines) {
  PatchText a, b;
  a.crcDelta = 5;  // stale line
  b.number = 2;
  b.spFlag = 1;
  b.crcDelta = 7;
  PatchText c;
  c.number = 4;
  // This block's CRC is still worked out and printed, but no line is added to the file for it.
  c.crcLine = false;
  const std::string text = "; patches\r\n" + Block(a) + Block(b) + Block(c);
  otptest::WriteBytes(path_, text);
  io_->AllExtPatchFlag = 1;
  ASSERT_EQ(ExtPatchCrcMaintenance(io_.get()), 0u) << console_.Text();
  const std::uint32_t crcA = ExpectedCrc(1, a.data, nullptr, false);
  const std::uint32_t crcB = ExpectedCrc(2, b.data, nullptr, true);  // beta form for PatSpFlag bit 0
  const std::uint32_t crcC = ExpectedCrc(4, c.data, nullptr, false);
  PatchText fixedA = a, fixedB = b;
  fixedA.crcDelta = 0;
  fixedB.crcDelta = 0;
  // The rewritten line holds the beta form, which a normal read accepts only with /chkbetapat.
  fixedB.betaCrc = true;
  EXPECT_EQ(otptest::ReadBytes(path_), "; patches\r\n" + Block(fixedA) + Block(fixedB) + Block(c))
      << "CRC32 lines replaced, a block without one gets none";
  const std::string out = console_.Text();
  EXPECT_NE(out.find("Number = 00 00 00 01\nCRC32 = " + Be(crcA) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Number = 00 00 00 02\nCRC32 = " + Be(crcB) + "\n"), std::string::npos);
  EXPECT_NE(out.find("Number = 00 00 00 04\nCRC32 = " + Be(crcC) + "\n"), std::string::npos);
  EXPECT_EQ(otptest::Exists(dir_ / "temp.dat"), false);
  EXPECT_EQ(dir_.Names().size(), 1u) << "no temporary file is left";
}

TEST_F(CrcMaintenance, OneNumberAndExtCfgNo) {
  PatchText a, b;
  a.crcDelta = 1;
  b.number = 2;
  b.crcDelta = 1;
  std::string second = Block(b);
  // Both keywords have eight characters and the first match is the one at the line start, so the
  // rest of the block is unchanged.
  second.replace(second.find("ExtPatch"), 8, "EXTCFGNO");
  otptest::WriteBytes(path_, Block(a) + second + "##\r\nEXTCFGNO = 00 00 00 08\r\nMACADDRMASK = 00 11 22 33 44 55\r\nPatchData = 20 E8 18 00\r\n##\r\n");
  // Choosing one number must leave the others alone: the wrong CRC of block 1 has to survive in
  // the expected text.
  io_->ExtPatchCrcNo = 2;
  ASSERT_EQ(ExtPatchCrcMaintenance(io_.get()), 0u) << console_.Text();
  b.crcDelta = 0;
  std::string fixed = Block(b);
  fixed.replace(fixed.find("ExtPatch"), 8, "EXTCFGNO");
  EXPECT_EQ(otptest::ReadBytes(path_),
            Block(a) + fixed + "##\r\nEXTCFGNO = 00 00 00 08\r\nMACADDRMASK = 00 11 22 33 44 55\r\nPatchData = 20 E8 18 00\r\n##\r\n");
}

TEST_F(CrcMaintenance, FailuresLeaveTheFileUnchanged) {
  PatchText a;
  a.crcDelta = 1;
  const std::string good = Block(a);
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t number;
    PG_Status result;
    const char* message;
  } cases[] = {
      {"number not in the file", good, 9, 6, "Can't find in \""},
      {"MACADDRMASK of five bytes", good.substr(0, good.size() - 4) + "MACADDRMASK = 00 11 22 33 44\r\n##\r\n", 1, 192,
       "hit_num = 6."},
      {"format error", good + "##\r\nExtPatch = 01\r\n##\r\n", 1, 14, "hit_num = 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    otptest::WriteBytes(path_, c.text);
    io_->ExtPatchCrcNo = c.number;
    console_.Clear();
    EXPECT_EQ(ExtPatchCrcMaintenance(io_.get()), c.result);
    EXPECT_NE(console_.Text().find(c.message), std::string::npos) << console_.Text();
    EXPECT_EQ(otptest::ReadBytes(path_), c.text);
    EXPECT_EQ(dir_.Names().size(), 1u);
  }
  std::u16string missing = u"/nonexistent/EF.dat";
  // Cleared first because the new path may be shorter than the old one, whose tail would otherwise
  // remain in the name.
  std::fill(std::begin(io_->ExtPatchFile), std::end(io_->ExtPatchFile), u'\0');
  std::copy(missing.begin(), missing.end(), io_->ExtPatchFile);
  EXPECT_EQ(ExtPatchCrcMaintenance(io_.get()), E_PG_FILE_NOT_FOUND);
}

TEST_F(CrcMaintenance, ACrashAtAnyStepLeavesTheOldOrTheNewFile) {
  PatchText a;
  a.crcDelta = 3;
  const std::string before = Block(a);
  a.crcDelta = 0;
  const std::string after = Block(a);
  // Static so that the hook lambda can read it without a capture.
  static SafeWriteStep crashAt;
  for (SafeWriteStep step : {SafeWriteStep::CreateTemp, SafeWriteStep::WriteTemp, SafeWriteStep::FlushTemp,
                             SafeWriteStep::CloseTemp, SafeWriteStep::Rename, SafeWriteStep::FlushFolder}) {
    otptest::WriteBytes(path_, before);
    crashAt = step;
    otp::testing::SetSafeWriteFaultHook([](std::string_view, SafeWriteStep s) { return s == crashAt; });
    io_->ExtPatchCrcNo = 1;
    // The result is ignored on purpose: what counts is the file left on disk.
    ExtPatchCrcMaintenance(io_.get());
    otp::testing::SetSafeWriteFaultHook(nullptr);
    const std::string now = otptest::ReadBytes(path_);
    EXPECT_TRUE(now == before || now == after) << static_cast<int>(step);
    // A fault at Rename still leaves the old text, so the new text appears only once the rename is
    // done, and FlushFolder is the one step after it.
    EXPECT_EQ(now == after, step == SafeWriteStep::FlushFolder);
    // The next rewrite of the file removes the temporary file the killed one
    // left; the folder holds the patch file alone.
    otptest::WriteBytes(path_, before);
    // Runs with the hook removed and ExtPatchCrcNo still 1, as a restart after the crash would.
    ASSERT_EQ(ExtPatchCrcMaintenance(io_.get()), 0u);
    EXPECT_EQ(otptest::ReadBytes(path_), after);
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"EF7320BvB.dat"}) << static_cast<int>(step);
  }
}

// ---- ICInfo generation --------------------------------------------------------------------------

TEST(GenerateExtPatchHwInfo, PrintsTheDescriptor) {
  auto io = NewRecord();
  // Index 0 is the TCR value and index 4 the KX index; a value counts only if its given flag is
  // set.
  io->IcInfoGiven[0] = 1;
  io->IcInfoValue[0] = 0x5C10;
  io->IcInfoGiven[4] = 1;
  io->IcInfoValue[4] = 0x02;
  otptest::CapturedConsole console;
  ASSERT_EQ(GenerateExtPatchHwInfo(io.get()), 0u);
  // 0x5C10: bits 4-7 = 1, bits 10-14 = 0x17; word 0 = 1 | 1 << 1 | 0x17 << 5 = 0x2E3; word 1 = 1 << 9 | 2 << 10.
  std::string expected = "Generate Ext Patch HwInfo:\n\nICInfo =\nE3 02 00 00 00 0A 00 00";
  // The descriptor is printed 16 bytes a line, and the first byte of each line has no blank before
  // it.
  for (int i = 8; i < 16; ++i) expected += " 00";
  expected += "\n00";
  for (int i = 17; i < 32; ++i) expected += " 00";
  expected += "\n00";
  for (int i = 33; i < 48; ++i) expected += " 00";
  expected += "\n";
  EXPECT_EQ(console.Text(), expected);
}

TEST(GenerateExtPatchHwInfo, RejectsValuesOutsideTheirFields) {
  struct Case {
    int index;
    std::uint32_t value;
    const char* line;
  } cases[] = {{0, 0x0001, "Invalid TcrId = 1\n"},       {1, 0x100, "Invalid PcrId = 100\n"},
               {2, 0x0100, "Invalid IntrFlag = 100\n"},  {3, 0x1FF, "Invalid IntrSpFlag = 1FF\n"},
               {4, 0x100, "Invalid KXIdx = 100\n"},      {5, 0x4000, "Invalid HwInfoRsvd = 4000\n"}};
  // Each value has a bit its field cannot store: TcrId keeps bits 4-7 and 10-14, so bit 0 is lost;
  // IntrFlag keeps 4-7 and 9-15, so bit 8 is; the 8-bit fields end at FF and HwInfoRsvd at 3FFF.
  for (const Case& c : cases) {
    auto io = NewRecord();
    io->IcInfoGiven[c.index] = 1;
    io->IcInfoValue[c.index] = c.value;
    otptest::CapturedConsole console;
    EXPECT_EQ(GenerateExtPatchHwInfo(io.get()), E_PG_INPUT_ARGS_ERROR);
    // The whole output is compared, so a descriptor printed despite the error would fail the test.
    EXPECT_EQ(console.Text(), std::string(c.line) + "Generate Ext Patch HwInfo fail!!!\n");
  }
}

}  // namespace
