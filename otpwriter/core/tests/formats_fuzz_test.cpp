// Every parser of the shared formats fed malformed input: random bytes, binary
// junk, overlong lines, missing values and huge counts, mixed with pieces of
// valid syntax so that the parsers get deep. Deterministic seeds; the test
// passes when nothing crashes and, under AddressSanitizer, nothing is read or
// written past a buffer.
#include <gtest/gtest.h>

#include <random>
#include <unistd.h>

#include "otpwriter/core/cfg_syntax.h"
#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/hex_text.h"
#include "otpwriter/core/map_file.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/tests/formats_util.h"
#include "otpwriter/core/tests/test_util.h"

namespace {

using namespace otp;
using Rng = std::mt19937;

// "90 FF" is more than filler: under format version 5 it starts a GPHY Access 2 record announcing
// 4 + 2 * 0xFF = 514 bytes, and "27 EA 08" starts a mailbox record without its data.
const char* const kPieces[] = {
    "##",          "##\r\n",        "ExtPatch = ", "EXTCFGNO = ", "CRC32 = ",     "PatSpFlag = ", "ICInfo = ",
    "PatchData = ", "MACADDRMASK = ", "NODEID = ", "nodeid=",     "SN = ",        "VERSION_INFO = ", "1.029",
    "VID = ",      "KEY = ",        "=",           ";",           " ;c",          "\n",           "\r\n",
    "\r",          " ",             "\t",          "FF",          "00",           "0x",           "1",
    "123",         "ZZ",            "9F",          "E0",          "90 FF",        "27 EA 08",     "          ",
};

// maxLength bounds only the drawn target, which may be 0. The last append can overshoot it by up
// to 298 bytes, so callers with a fixed buffer must cut the result.
std::string Junk(Rng& rng, std::size_t maxLength) {
  std::string s;
  const std::size_t n = rng() % (maxLength + 1);
  while (s.size() < n) {
    switch (rng() % 5) {
      case 0: s.push_back(static_cast<char>(rng() & 0xFF)); break;  // binary, NUL included
      case 1: s += std::string(rng() % 300, static_cast<char>('A' + rng() % 26)); break;  // overlong
      default: {
        s += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
        // Exactly a blank, two digits and the terminator; the 0xFF mask below keeps the number to
        // two digits.
        char hex[4];
        for (int k = rng() % 6; k > 0; --k) {
          std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned>(rng() & 0xFF));
          s += hex;
        }
      }
    }
  }
  return s;
}

// Decoders run on every record the walker returns, incomplete ones included, and their results are
// ignored; only the bounds of complete records are asserted.
TEST(FormatsFuzz, RecordWalkerStaysInsideItsBuffer) {
  Rng rng(1);
  for (int round = 0; round < 4000; ++round) {
    std::vector<std::uint8_t> buffer(rng() % 80);
    // A quarter of the bytes are forced to 0x90-0x9F, whose record length under version 5 comes
    // from the next byte and easily exceeds this buffer of at most 79 bytes.
    for (auto& b : buffer) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0x90 + rng() % 16 : rng() & 0xFF);
    const std::uint8_t version = static_cast<std::uint8_t>(rng() % 8);
    // The start may lie up to two bytes past the buffer, and the area end before the start or far
    // behind the buffer, so neither limit alone is enough for the walker.
    const std::size_t start = rng() % (buffer.size() + 3);
    const std::size_t areaEnd = rng() % (buffer.size() + 600);
    OtpChainWalker walker(version, buffer, start, areaEnd);
    OtpRecord r;
    int steps = 0;
    while (walker.Next(r)) {
      // With at most 79 bytes to walk, 200 steps can only mean that the walker stopped advancing.
      ASSERT_LT(++steps, 200);
      std::uint8_t value[600];
      OtpRecordMatchValue(buffer, r, value);
      MailboxWrite m;
      DecodeMailboxRecord(buffer, r, m);
      PgVersion v;
      DecodePgVersionRecord(buffer, r, 0xE818, v);
      // An incomplete record keeps its announced length, 514 for instance, so the limits hold for
      // complete ones only.
      if (r.complete) {
        ASSERT_LE(r.pos + r.length, std::min(areaEnd, buffer.size()));
        ASSERT_LE(r.dataOffset + r.dataLength, buffer.size());
      }
    }
  }
}

TEST(FormatsFuzz, CfgLinesAndFiles) {
  otptest::TempFolder dir;
  // The parser gets the bare name EF.cfg while the file is written through dir; both meet only
  // with the folder as working directory.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  auto io = otptest::NewRecord();
  otptest::NameTables(io.get());
  io->PgTarget = kTargetEfuse;
  Rng rng(2);
  otptest::CapturedConsole console;
  for (int round = 0; round < 3000; ++round) {
    std::string text = Junk(rng, 170);
    char line[kCfgLineSize] = {};
    // Copied by length because the junk may hold NULs; the last byte stays zero, so the line is
    // terminated even when the text is cut.
    std::memcpy(line, text.data(), std::min(text.size(), sizeof line - 1));
    char copy[kCfgLineSize];
    // Taken before PrepareCfgLine, which edits its line in place, so that the calls below get the
    // raw text.
    std::memcpy(copy, line, sizeof line);
    if (PrepareCfgLine(line)) {
      CfgLineParts parts = SplitCfgLine(line);
      std::uint8_t values[48];
      ParseCfgHexBytes(parts.values, values, 1 + rng() % 48);
      CheckCfgVersionValue(parts.values);
      FindCfgKeyword(io.get(), parts.keyword);
    }
    AsciiHexToByte(copy);
    char big[2 * kCfgLineSize] = {};
    std::memcpy(big, copy, sizeof copy);
    const std::uint8_t value[6] = {1, 2, 3, 4, 5, 6};
    RewriteCfgLine(big, sizeof big, value);
    ASSERT_LT(std::strlen(big), sizeof big);
  }
  // Slot 1 is NODEID in the eFuse table and needs six bytes; other keywords return 0, which lets
  // the parse go on.
  auto handler = [](void*, QmIoRequest*, PgAdapter*, std::uint8_t slot, char* values) {
    std::uint8_t b[6];
    return (slot == 1 && !ParseCfgHexBytes(values, b, 6)) ? kCfgValueError : 0;
  };
  for (int round = 0; round < 300; ++round) {
    otptest::WriteBytes(dir / "EF.cfg", Junk(rng, 2000));
    console.Clear();
    ParseCfgFile(io.get(), nullptr, "EF.cfg", 65, 56, true, handler, nullptr);
    CfgRewritePlan plan;
    plan.nodeId = true;
    plan.sn = true;
    RewriteCfgText(io.get(), otptest::ReadBytes(dir / "EF.cfg"), plan);
  }
}

TEST(FormatsFuzz, PatchFilesAndTheirMaintenance) {
  otptest::TempFolder dir;
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  auto io = otptest::NewRecord();
  io->NchkcrcFlag = 1;  // let malformed blocks reach the first-record decoder
  std::snprintf(io->Files.EfuseExtPatchFile, sizeof io->Files.EfuseExtPatchFile, "EF.dat");
  const std::string path = dir / "EF.dat";
  // No terminator is copied, so the field must still be zero behind the path.
  std::copy(path.begin(), path.end(), io->ExtPatchFile);
  PgAdapter adapter{};
  Rng rng(3);
  otptest::CapturedConsole console;
  for (int round = 0; round < 600; ++round) {
    std::string text;
    // One to four blocks, since b counts down through 0.
    for (int b = rng() % 4; b >= 0; --b) {
      text += "##\r\n" + Junk(rng, 400);
      std::string data = "PatchData =";
      for (int k = rng() % 700; k > 0; --k) data += rng() % 40 ? " 41" : "\r\n ";  // up to and past 512 bytes
      // One block in three gets no closing marker, so its data runs straight into the next block
      // or the end of the file.
      text += data + "\r\n" + (rng() % 3 ? "##\r\n" : "");
    }
    otptest::WriteBytes(path, text);
    io->Fuse.HwSuppOtpVer = static_cast<std::uint8_t>(rng() % 7);
    io->AllExtPatchFlag = rng() % 2;
    io->ExtPatchCrcNo = 1u << (rng() % 4);
    console.Clear();
    SetPatchTableFromExtPatchFile(io.get(), &adapter, kMediumEfuse);
    for (const ExtPatchSlot& s : io->EfuseExtPatch) ASSERT_LE(s.DataLength, kPatchDataMax);
    // Runs on the same malformed file, whatever the parse above made of it.
    ExtPatchCrcMaintenance(io.get());
  }
}

TEST(FormatsFuzz, MapFiles) {
  otptest::TempFolder dir;
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  auto io = otptest::NewRecord();
  std::snprintf(io->Files.MapFile, sizeof io->Files.MapFile, "EF.map");
  PgAdapter adapter{};
  Rng rng(4);
  otptest::CapturedConsole console;
  for (int round = 0; round < 500; ++round) {
    std::string text;
    const int count = static_cast<int>(rng() % 1400);
    for (int i = 0; i < count; ++i) {
      char b[16];
      switch (rng() % 12) {
        case 0: std::snprintf(b, sizeof b, "%X ", static_cast<unsigned>(rng())); break;  // huge numbers
        // No blank follows, so the character sticks to the next token, as in "G41"; a NUL adds
        // nothing at all.
        case 1: std::snprintf(b, sizeof b, "%c", static_cast<char>(rng() & 0xFF)); break;
        case 2: std::snprintf(b, sizeof b, "9%c ", "0123456789ABCDEF"[rng() % 16]); break;
        default: std::snprintf(b, sizeof b, "%2.2X ", static_cast<unsigned>(rng() & 0xFF)); break;
      }
      text += b;
    }
    otptest::WriteBytes(dir / "EF.map", text);
    // Target, format version, limits and flags are redrawn each round, so one record meets many
    // combinations; an autoload end below the skip bytes, such as 10 against 30, is among them.
    io->PgTarget = rng() % 4 ? kTargetEfuse : kTargetEeprom;
    io->Fuse.HwSuppOtpVer = static_cast<std::uint8_t>(rng() % 7);
    io->Fuse.EfuseSkipByte = static_cast<std::uint16_t>(rng() % 40);
    io->Fuse.EfuseAutoloadEnd = static_cast<std::uint32_t>(rng() % 3000);  // also past the image
    io->Caps.EepromNodeIdPos = static_cast<std::uint16_t>(rng() % 140);
    io->Caps.HwSuppSnFormatVer = static_cast<std::uint8_t>(rng() % 5);
    io->Caps.HwSuppSnLen = static_cast<std::uint8_t>(rng());
    io->RegMap.Sn = 0xC4B8;
    io->RegMap.Vid = 0xC050;
    io->NchkctFlag = rng() % 2;
    io->RecFlag = rng() % 2;
    io->MapmacFlag = rng() % 2;
    console.Clear();
    GetInfoFromMap(io.get(), &adapter);
    // Must hold even when EfuseAutoloadEnd was drawn beyond the image.
    ASSERT_LE(io->EfuseMapEndOfAutoload, kEfuseImageSize);
  }
}

}  // namespace
