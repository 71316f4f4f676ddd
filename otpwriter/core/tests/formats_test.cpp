// The shared formats: record classes and lengths, the bounded walker, mailbox
// and version records, the clear mask, CRC-32, keyword lookup, changed-item
// count, CFG line syntax and the hexadecimal helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <random>

#include "linkprobe/access/linkprobe.h"
#include "otpwriter/core/cfg_syntax.h"
#include "otpwriter/core/crc32.h"
#include "otpwriter/core/cut_note.h"
#include "otpwriter/core/hex_text.h"
#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/tests/formats_util.h"
#include "otpwriter/core/tests/test_util.h"

namespace {

using namespace otp;
using otptest::NewRecord;

// ---- record classes -----------------------------------------------------------------

// The version table row by row: {first, last, class for v0, v1, v2/6+, v3/4, v5}.
struct ClassRow {
  int first, last;
  std::uint8_t v0, v1, v2, v34, v5;
};
constexpr ClassRow kClassRows[] = {
    {0x00, 0x00, 0, 1, 1, 1, 1},   {0x01, 0x1F, 0, 0, 0, 0, 0},   {0x20, 0x3F, 0, 3, 3, 3, 3},
    {0x40, 0x5F, 0, 4, 4, 4, 4},   {0x60, 0x7F, 0, 0, 7, 7, 7},   {0x80, 0x80, 0, 5, 5, 5, 5},
    {0x81, 0x8F, 0, 5, 5, 5, 10},  {0x90, 0x9F, 0, 5, 5, 5, 11},  {0xA0, 0xBF, 0, 6, 6, 6, 6},
    {0xC0, 0xDF, 0, 8, 8, 8, 8},   {0xE0, 0xFE, 0, 0, 0, 9, 9},   {0xFF, 0xFF, 0, 2, 2, 2, 2},
};

std::uint8_t Expected(const ClassRow& r, int version) {
  switch (version) {
    case 0: return r.v0;
    case 1: return r.v1;
    case 3:
    case 4: return r.v34;
    case 5: return r.v5;
    default: return r.v2;
  }
}

TEST(OtpRecordClass, EveryHeaderUnderEveryVersionFollowsTheTable) {
  for (int version : {0, 1, 2, 3, 4, 5, 6, 7, 200, 255}) {
    for (const ClassRow& row : kClassRows)
      for (int h = row.first; h <= row.last; ++h)
        ASSERT_EQ(OtpDataTypeForVersion(static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(h)),
                  Expected(row, version))
            << "version " << version << " header " << std::hex << h;
  }
}

TEST(OtpRecordClass, ClassifierReadsTheChipsFormatVersion) {
  auto io = NewRecord();
  io->Fuse.HwSuppOtpVer = 5;
  EXPECT_EQ(GetOtpDataType(io.get(), 0x9F), kOtpGphyAccess2);
  io->Fuse.HwSuppOtpVer = 4;
  EXPECT_EQ(GetOtpDataType(io.get(), 0x9F), kOtpGphyAccess);
  io->Fuse.HwSuppOtpVer = 0;
  EXPECT_EQ(GetOtpDataType(io.get(), 0xFF), kOtpUnknownType);
}

struct LengthCase {
  std::uint8_t version;
  std::vector<std::uint8_t> bytes;
  std::uint8_t type;
  std::uint32_t length;
};

TEST(OtpRecordLength, EdgeCasesOfTheFormatVersions) {
  std::vector<std::uint8_t> gphy2(404, 0x11);
  gphy2[0] = 0x90;
  gphy2[1] = 200;
  const LengthCase cases[] = {
      {5, {0x80, 1, 2, 3, 4}, kOtpGphyAccess, 5},
      {5, std::vector<std::uint8_t>(17, 0x83), kOtpGphyAccess1, 17},
      {5, {0x90, 0x00, 1, 2}, kOtpGphyAccess2, 4},
      {5, gphy2, kOtpGphyAccess2, 404},
      {1, {0x60, 1, 2, 3}, kOtpUnknownType, 1},
      {1, {0xE0, 1, 2, 3, 4, 5, 6}, kOtpUnknownType, 1},
      {3, {0xE0, 1, 2, 3, 4, 5, 6}, kOtpMacIdAccess, 7},
      {4, {0x9F, 1, 2, 3, 4}, kOtpGphyAccess, 5},
      {2, {0x3F, 0xC0, 0x00}, kOtpPlaAccess, 35},
      {2, {0x40, 0xC0, 0x00, 9}, kOtpUsbAccess, 4},
      {2, {0xA5, 9}, kOtpUphy2Access, 2},
      {2, {0x60, 0x22, 1, 2}, kOtpUphy3Access, 4},
      {2, {0xC3, 0, 1, 2}, kOtpSwDefinedAccess, 4},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "version " << int(c.version) << " header " << std::hex << int(c.bytes[0]));
    OtpRecord r;
    ASSERT_TRUE(ReadOtpRecordAt(c.version, c.bytes, 0, c.bytes.size(), r));
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(r.complete, c.length <= c.bytes.size());
  }
}

TEST(OtpRecordLength, GphyAccess2ReachesFiveHundredFourteenBytes) {
  EXPECT_EQ(OtpRecordLength(kOtpGphyAccess2, 0x9F, 0xFF), 514u);
  EXPECT_EQ(OtpRecordLength(kOtpGphyAccess1, 0x8F, 0), 65u);
  EXPECT_EQ(OtpRecordLength(kOtpPlaAccess, 0x3F, 0), 35u);
}

TEST(OtpWalker, InvalidBytesThenEndLeaveTheAppendPositionAtTheMarker) {
  const std::vector<std::uint8_t> chain = {0x00, 0x00, 0x00, 0x00, 0xFF, 0x23, 0xE8};
  OtpChainWalker w(2, chain, 0, chain.size());
  OtpRecord r;
  int records = 0;
  while (w.Next(r))
    if (r.type != kOtpInvalidCommand) ++records;
  EXPECT_EQ(records, 0);
  EXPECT_EQ(w.StopReason(), OtpChainWalker::Stop::EndOfAutoload);
  EXPECT_EQ(w.Position(), 4u);
}

TEST(OtpWalker, ARecordAnnouncingMoreThanTheAreaIsReturnedIncompleteOnce) {
  // GPHY Access 2 announces 4 + 2 * 0xFF = 514 bytes inside a 12-byte buffer.
  const std::vector<std::uint8_t> chain = {0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04, 0x9F, 0xFF, 1, 2, 3};
  OtpChainWalker w(5, chain, 0, 4096);
  OtpRecord r;
  ASSERT_TRUE(w.Next(r));
  EXPECT_EQ(r.type, kOtpPlaAccess);
  EXPECT_TRUE(r.complete);
  ASSERT_TRUE(w.Next(r));
  EXPECT_EQ(r.type, kOtpGphyAccess2);
  EXPECT_EQ(r.length, 514u);
  EXPECT_FALSE(r.complete);
  EXPECT_FALSE(w.Next(r));
  EXPECT_EQ(w.StopReason(), OtpChainWalker::Stop::Truncated);
  EXPECT_EQ(w.Position(), 7u);
}

TEST(OtpWalker, CountByteOutsideTheAreaGivesAnIncompleteRecordOfUnknownLength) {
  const std::vector<std::uint8_t> chain = {0x00, 0x90};
  OtpRecord r;
  ASSERT_TRUE(ReadOtpRecordAt(5, chain, 1, 2, r));
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.length, 0u);
  EXPECT_FALSE(ReadOtpRecordAt(5, chain, 2, 2, r)) << "nothing is read at the area end";
}

TEST(OtpRecordFields, AddressesLengthTagsAndMatchValues) {
  // GPHY 0xA400 value 0x1234 stored high byte first; matched low byte first.
  const std::vector<std::uint8_t> gphy = {0x80, 0xA4, 0x00, 0x12, 0x34};
  OtpRecord r;
  ASSERT_TRUE(ReadOtpRecordAt(2, gphy, 0, gphy.size(), r));
  EXPECT_EQ(r.address, 0xA400u);
  EXPECT_EQ(r.lengthTag, 2u);
  std::array<std::uint8_t, 8> v{};
  ASSERT_EQ(OtpRecordMatchValue(gphy, r, v), 2u);
  EXPECT_EQ(v[0], 0x34);
  EXPECT_EQ(v[1], 0x12);

  const std::vector<std::uint8_t> mac = {0xE0, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};
  ASSERT_TRUE(ReadOtpRecordAt(3, mac, 0, mac.size(), r));
  ASSERT_EQ(OtpRecordMatchValue(mac, r, v), 6u);
  EXPECT_EQ(otptest::Hex({v.begin(), v.begin() + 6}), "12 34 56 78 9A BC");

  const std::vector<std::uint8_t> usb = {0x41, 0xC0, 0x50, 0xEF, 0x17};
  ASSERT_TRUE(ReadOtpRecordAt(2, usb, 0, usb.size(), r));
  ASSERT_EQ(OtpRecordMatchValue(usb, r, v), 2u);
  EXPECT_EQ(v[0], 0xEF);

  const std::vector<std::uint8_t> uphy2 = {0xB1, 0x5A};
  ASSERT_TRUE(ReadOtpRecordAt(2, uphy2, 0, uphy2.size(), r));
  EXPECT_EQ(r.address, 0x11u);
  EXPECT_EQ(r.lengthTag, 1u);
}

TEST(OtpRecordFields, MatchingRules) {
  auto rec = [](std::uint8_t version, std::vector<std::uint8_t> bytes) {
    OtpRecord r;
    EXPECT_TRUE(ReadOtpRecordAt(version, bytes, 0, bytes.size(), r));
    return r;
  };
  EXPECT_TRUE(OtpRecordsMatch(rec(2, {0x41, 0xC0, 0x50, 1, 2}), rec(2, {0x41, 0xC0, 0x50, 3, 4})));
  EXPECT_FALSE(OtpRecordsMatch(rec(2, {0x41, 0xC0, 0x50, 1, 2}), rec(2, {0x40, 0xC0, 0x50, 1})));
  EXPECT_FALSE(OtpRecordsMatch(rec(2, {0x41, 0xC0, 0x50, 1, 2}), rec(2, {0x21, 0xC0, 0x50, 1, 2})));
  EXPECT_TRUE(OtpRecordsMatch(rec(2, {0xA3, 1}), rec(2, {0xA3, 2})));
  EXPECT_FALSE(OtpRecordsMatch(rec(2, {0xA3, 1}), rec(2, {0xA4, 1})));
  EXPECT_TRUE(OtpRecordsMatch(rec(2, {0x60, 0x22, 1, 2}), rec(2, {0x60, 0x22, 3, 4})));
  EXPECT_FALSE(OtpRecordsMatch(rec(2, {0xC3, 0, 1, 2}), rec(2, {0xC3, 0, 1, 2}))) << "SW_DEFINED never matches";
  EXPECT_TRUE(OtpRecordsMatch(rec(5, {0x90, 0, 1, 2}), rec(5, {0x90, 0, 3, 4})));
  EXPECT_FALSE(OtpRecordsMatch(rec(5, {0x90, 0, 1, 2}), rec(5, {0x90, 1, 1, 2, 3, 4})));
}

// A record's bytes never say that it was cut off: every record of the chain's
// end, 0xFF values and addresses included, stands as written unless the note
// of the write that cut it says so (cut_note.h). The rows are records that a
// removal or a kill can leave and legal records alike.
TEST(OtpRecordCut, OnlyTheNoteOfTheWriteThatCutItMakesARecordCutOff) {
  const std::vector<std::uint8_t> blank(6, 0xFF);
  auto with = [&](std::vector<std::uint8_t> r) {
    r.insert(r.end(), blank.begin(), blank.end());
    return r;
  };
  struct Row {
    std::vector<std::uint8_t> area;     // the record at 0, the rest of the area after it
    std::vector<std::uint8_t> written;  // what the noted write at 0 meant to program; empty: no note
    bool cut;
  };
  const std::vector<std::uint8_t> pla = {0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04};
  const Row rows[] = {
      // Without a note nothing is cut off, whatever the bytes.
      {with({0x23, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), {}, false},
      {with({0x23, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), {}, false},
      {with({0x40, 0xD8, 0xFF, 0xFF}), {}, false},
      {with({0x60, 0x30, 0xFF, 0xFF}), {}, false},
      {with({0x60, 0x22, 0xFF, 0xFF}), {}, false},        // UPHY 3.0 0x22 = 0xFFFF
      {with({0x80, 0xBC, 0x06, 0xFF, 0xFF}), {}, false},  // GPHY 0xBC06 = 0xFFFF
      {with({0x20, 0xE8, 0xFF, 0xFF}), {}, false},        // PLA 0xE8FF = 0xFF
      {with({0x23, 0xE8, 0x18, 0x16, 0x02, 0x0A, 0xFF}), {}, false},  // CFG version 0xFF0A
      {with({0x2B, 0xCD, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), {}, false},
      {with({0xA3, 0xFF}), {}, false},
      // The noted write's first bytes, the rest unprogrammed: cut off.
      {with({0x23, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), pla, true},
      {with({0x23, 0xE8, 0x18, 0x16, 0x02, 0xFF, 0xFF}), pla, true},
      {with({0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0xFF}), pla, true},
      {with({0x60, 0x22, 0xFF, 0xFF}), {0x60, 0x22, 0x12, 0x34}, true},
      {with({0x60, 0x22, 0x12, 0xFF}), {0x60, 0x22, 0x12, 0xFF}, false},  // whole: its value is 0x12FF
      {with({0x60, 0x22, 0xFF, 0xFF}), {0x60, 0x22, 0xFF, 0xFF}, false},  // whole: 0xFFFF is what it meant
      // The note is of another write: another record, other bytes, no byte yet.
      {with({0x60, 0x22, 0xFF, 0xFF}), {0x60, 0x30, 0x12, 0x34}, false},
      {with({0x23, 0xE8, 0x18, 0x17, 0x02, 0xFF, 0xFF}), pla, false},
      {with({0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04}), pla, false},  // written whole
      {with({0x80, 0xBC, 0x06, 0xFF, 0xFF}), {0x80, 0xBC, 0x06, 0x12, 0x34, 0x60}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(otptest::Hex(row.area) + " written " + otptest::Hex(row.written));
    OtpRecord r;
    ASSERT_TRUE(ReadOtpRecordAt(2, row.area, 0, row.area.size(), r));
    CutNote note;
    note.bytes = row.written;
    EXPECT_EQ(!row.written.empty() && RecordCutByWrite(row.area, r, note), row.cut);
  }
  // A write of several records cuts only the one the cut lies in; one that
  // began behind the record, or never reached the medium, cuts none.
  const std::vector<std::uint8_t> two = {0x60, 0x22, 0x12, 0x34, 0x60, 0x30, 0xFF, 0xFF, 0xFF, 0xFF};
  CutNote note;
  note.bytes = {0x60, 0x22, 0x12, 0x34, 0x60, 0x30, 0x56, 0x78};
  OtpRecord first, second;
  ASSERT_TRUE(ReadOtpRecordAt(2, two, 0, two.size(), first));
  ASSERT_TRUE(ReadOtpRecordAt(2, two, 4, two.size(), second));
  EXPECT_FALSE(RecordCutByWrite(two, first, note));
  EXPECT_TRUE(RecordCutByWrite(two, second, note));
  note.offset = 4;
  note.bytes = {0x60, 0x30, 0x56, 0x78};
  EXPECT_FALSE(RecordCutByWrite(two, first, note));
  EXPECT_TRUE(RecordCutByWrite(two, second, note));
  note.offset = 6;
  note.bytes = {0x56, 0x78};
  std::size_t cut = 0;
  EXPECT_FALSE(WriteCutAt(two, 6, note.bytes, &cut)) << "no byte of it reached the medium";
  EXPECT_FALSE(WriteCutAt(two, 8, std::vector<std::uint8_t>(3, 0x00), &cut)) << "never past the medium";
  EXPECT_TRUE(WriteCutAt(two, 4, note.bytes = {0x60, 0x30, 0x56, 0x78}, &cut));
  EXPECT_EQ(cut, 2u);
}

// A board's note names what the board carries: its chip, the chip's own
// serial text and the medium's bytes before the write. The board finds its
// note wherever it is plugged and whatever its number in the run (the host's
// place is no part of it); another board of other earlier records (another
// MAC) finds none, even where the bytes at the write's offset would read as
// the noted write cut off; and one board's write neither replaces nor
// removes another board's note.
TEST(WriteNoteIdentity, EveryBoardHasANoteOfItsOwn) {
  otptest::InTempFolder folder;
  otptest::RecordPtr io = otptest::NewFeRecord();
  auto board = [](std::uint16_t hub, std::uint16_t port, std::uint32_t number) {
    PgAdapter a{};
    a.NicNumber = number;
    auto* info = reinterpret_cast<Direct_ADAPTER_INFO*>(a.AdapterInfo.bytes);
    info->BusType = 2;
    info->Location.Usb.Hub = hub;
    info->Location.Usb.Port = port;
    return a;
  };
  // Board A: one NODEID record (…01), then cut inside its second (…02) at
  // 0x32. Board B: two whole NODEID records, the second the legal …FF.
  using Bytes = std::vector<std::uint8_t>;
  auto medium = [](std::initializer_list<std::pair<std::size_t, Bytes>> at) {
    Bytes m(kEfuseImageSize, 0xFF);
    for (const auto& [pos, bytes] : at) std::copy(bytes.begin(), bytes.end(), m.begin() + pos);
    return m;
  };
  const Bytes head = {0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04};
  const Bytes second = {0x20, 0xC0, 0x05, 0x02};
  const Bytes a = medium({{0x10, head}, {0x2E, {0x20, 0xC0, 0x05, 0x01}}});
  const Bytes aCut = medium({{0x10, head}, {0x2E, {0x20, 0xC0, 0x05, 0x01}}, {0x32, {0x20, 0xC0, 0x05}}});
  const Bytes b = medium({{0x10, head}, {0x2E, {0x20, 0xC0, 0x05, 0xFE}}, {0x32, {0x20, 0xC0, 0x05, 0xFF}}});
  const PgAdapter atPort1 = board(1, 1, 0);
  ASSERT_TRUE(WriteNote(io.get(), &atPort1, NoteMedium::kEfuse).Put(a, 0x32, second.data(), second.size()));
  OtpRecord last;
  ASSERT_TRUE(ReadOtpRecordAt(2, aCut, 0x32, kEfuseImageSize, last));
  struct Row {
    const char* what;
    PgAdapter adapter;
    const Bytes* held;
    NoteMedium medium;
    bool finds;
  };
  const Row rows[] = {
      {"A at its place", board(1, 1, 0), &aCut, NoteMedium::kEfuse, true},
      {"A at another port", board(1, 2, 0), &aCut, NoteMedium::kEfuse, true},
      {"A on another hub, number 3", board(4, 7, 3), &aCut, NoteMedium::kEfuse, true},
      {"A where the host gives no place", board(0, 0, 1), &aCut, NoteMedium::kEfuse, true},
      {"B at A's place", board(1, 1, 0), &b, NoteMedium::kEfuse, false},
      {"A's EEPROM", board(1, 1, 0), &aCut, NoteMedium::kEeprom, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const WriteNote note(io.get(), &row.adapter, row.medium);
    const std::vector<CutNote> found = note.Read(*row.held);
    ASSERT_EQ(found.size(), row.finds ? 1u : 0u);
    CutNote cut;
    OtpRecord rec;
    ASSERT_TRUE(ReadOtpRecordAt(2, *row.held, 0x32, kEfuseImageSize, rec));
    EXPECT_EQ(RecordCutByThisTool(io.get(), &row.adapter, row.medium, *row.held, rec, &cut), row.finds);
    if (!row.finds) continue;
    EXPECT_EQ(found[0].offset, 0x32u);
    EXPECT_EQ(found[0].bytes, second);
    EXPECT_EQ(cut.file, found[0].file);
  }
  // B's bytes at 0x32 would read as A's write cut off; its earlier record
  // (…FE, not …01) tells it apart.
  CutNote bytesOnly;
  bytesOnly.offset = 0x32;
  bytesOnly.bytes = second;
  OtpRecord bLast;
  ASSERT_TRUE(ReadOtpRecordAt(2, b, 0x32, kEfuseImageSize, bLast));
  EXPECT_TRUE(RecordCutByWrite(b, bLast, bytesOnly));
  // B written at the same offset, at A's place: A's note stays, and goes
  // neither when B's write ends.
  const Bytes bBefore = medium({{0x10, head}, {0x2E, {0x20, 0xC0, 0x05, 0xFE}}});
  const Bytes bSecond = {0x20, 0xC0, 0x05, 0xFF};
  const WriteNote bNote(io.get(), &atPort1, NoteMedium::kEfuse);
  ASSERT_TRUE(bNote.Put(bBefore, 0x32, bSecond.data(), bSecond.size()));
  EXPECT_NE(bNote.FileNameAt(bBefore, 0x32, bSecond), WriteNote(io.get(), &atPort1, NoteMedium::kEfuse).FileNameAt(a, 0x32, second));
  bNote.Drop();
  EXPECT_EQ(WriteNote(io.get(), &atPort1, NoteMedium::kEfuse).Read(aCut).size(), 1u) << "B's write removed A's note";
  EXPECT_TRUE(WriteNote(io.get(), &atPort1, NoteMedium::kEfuse).Read(b).empty());
}

// The serial text names the board only where it is the chip's own: where the
// tool can write the SN over the serial text's register (an SN record applied
// there, or the SN a write job puts in the registers after programming: on
// 0x3101 widened from 0xC024 over the text at 0xC02C) the text reads the
// CFG's SN after a job and the chip's own after a power-up, so it is left
// out, and the board's note is found with either text; where no SN reaches
// it, two boards of the same bytes are told apart by it.
TEST(WriteNoteIdentity, TheSerialTextCountsWhereItIsTheChipsOwn) {
  otptest::InTempFolder folder;
  otptest::RecordPtr io = otptest::NewRecord();
  io->Fuse.EfuseSkipByte = 0x10;
  io->Fuse.EfuseAutoloadEnd = 0xC0;
  auto board = [](std::uint16_t reg, const char* text) {
    PgAdapter a{};
    a.ChipSnRegister = reg;
    for (int i = 0; i < 6; ++i) a.ChipSnText[2 * i] = static_cast<std::uint8_t>(text[i]);
    return a;
  };
  struct Row {
    std::uint32_t chip;
    std::uint16_t textReg, snReg, snLength;
    bool textCounts;
    std::uint32_t family = 0;  // family bits: 4 GbE, 16 2.5G
    std::uint8_t snFormat = 0;
  };
  const Row rows[] = {
      {0x3101, 0xC02C, 0xC026, 12, false},  // the SN record reaches the text
      {0x3005, 0xC02E, 0xC026, 9, false},   // its last byte does
      {0x3005, 0xC02E, 0xC026, 8, true},    // it ends right before the text
      {0x4001, 0xC048, 0, 0, true},         // no SN record
      {0x4101, 0xC04A, 0xC4B8, 12, true},   // the SN record elsewhere
      // The registers as the chips have them: the SN record at 0xC4B8, and
      // the SN the write job puts in the registers after programming,
      // widened from 0xC024 (GbE) or 0xC040 (2.5G), over the text.
      {0x3101, 0xC02C, 0xC4B8, 12, false, 4, 3},
      {0x3105, 0xC02E, 0xC4B8, 13, false, 4, 4},
      {0x4001, 0xC048, 0xC4B8, 12, false, 16, 3},
      {0x4101, 0xC04A, 0xC4B8, 13, false, 16, 4},
      {0x3003, 0xC02E, 0xC026, 12, false, 4, 1},  // form 1, as it is, from 0xC026
      {0x3001, 0xC040, 0, 0, true, 4, 0},         // no SN at all
  };
  const std::vector<std::uint8_t> image(kEfuseImageSize, 0xFF), write = {0x20, 0xC0, 0x05, 0x02};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.chip);
    io->CurChipType = row.chip;
    io->CurChipFamily = row.family;
    io->Caps.HwSuppSnFormatVer = row.snFormat;
    io->RegMap.Sn = row.snReg;
    io->Caps.HwSuppSnLen = static_cast<std::uint8_t>(row.snLength);
    const PgAdapter before = board(row.textReg, "12A6F8"), after = board(row.textReg, "000001");
    ASSERT_TRUE(WriteNote(io.get(), &before, NoteMedium::kEfuse).Put(image, 0x10, write.data(), write.size()));
    EXPECT_EQ(WriteNote(io.get(), &after, NoteMedium::kEfuse).Read(image).empty(), row.textCounts);
    EXPECT_EQ(WriteNote(io.get(), &before, NoteMedium::kEfuse).Read(image).size(), 1u);
    for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(e.path());
  }
}

// A note of the same identity at the same offset with other bytes is of a
// write that never reached this board there: the board's write there puts
// its own note and removes that one, so no note of other bytes (a NODEID
// spent by a cut before the first byte) can take the written record as cut
// off. A note of the same bytes is the same evidence: it stays, whoever
// wrote it. Notes of the earlier layouts are no notes.
TEST(WriteNoteIdentity, AWriteAtTheSameBytesReplacesOnlyANoteOfNoByteOfIt) {
  otptest::InTempFolder folder;
  otptest::RecordPtr io = otptest::NewFeRecord();
  const PgAdapter a{};
  const WriteNote note(io.get(), &a, NoteMedium::kEfuse);
  std::vector<std::uint8_t> image(kEfuseImageSize, 0xFF);
  const std::vector<std::uint8_t> spent = {0x20, 0xC0, 0x05, 0xFE}, next = {0x20, 0xC0, 0x05, 0xFF};
  ASSERT_TRUE(note.Put(image, 0x10, spent.data(), spent.size()));
  const std::string spentFile = note.FileNameAt(image, 0x10, spent);
  ASSERT_TRUE(note.Put(image, 0x10, next.data(), next.size()));
  EXPECT_FALSE(std::filesystem::exists(spentFile)) << "the note of the NODEID never written stays";
  note.Drop();
  std::copy(next.begin(), next.end(), image.begin() + 0x10);  // …FF written whole
  OtpRecord rec;
  ASSERT_TRUE(ReadOtpRecordAt(2, image, 0x10, kEfuseImageSize, rec));
  CutNote cut;
  EXPECT_FALSE(RecordCutByThisTool(io.get(), &a, NoteMedium::kEfuse, image, rec, &cut));
  // The same bytes again: the note there stays, and the write leaves it.
  std::fill(image.begin() + 0x10, image.begin() + 0x14, 0xFF);
  ASSERT_TRUE(note.Put(image, 0x10, next.data(), next.size()));
  const WriteNote other(io.get(), &a, NoteMedium::kEfuse);
  ASSERT_TRUE(other.Put(image, 0x10, next.data(), next.size()));
  other.Drop();
  EXPECT_EQ(note.Read(image).size(), 1u);
  // The same note under the earlier layout's magic, its CRC made whole, is
  // not read.
  const std::string file = note.FileNameAt(image, 0x10, next);
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  in.close();
  ASSERT_GT(bytes.size(), 10u);
  bytes[5] = '2';
  const std::uint32_t crc = Crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size() - 4);
  for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
  std::filesystem::remove(file);
  std::ofstream("otptool.cut.0123ABCD", std::ios::binary) << bytes;
  EXPECT_TRUE(note.Read(image).empty());
}

// Two boards of the same bytes before a write (two blank boards of one CFG),
// each given its own NODEID at the same offset: the first is cut off inside
// its write, the second's write there leaves the first's note, whose bytes
// stand cut off on the first board only, so the first board back finds its
// cut and the second's whole record stands. Only where the second's whole
// record would read as the first's write cut off (the noted bytes' beginning,
// then 0xFF) does the second's write remove that note.
TEST(WriteNoteIdentity, AnotherBoardsWriteKeepsANoteOfOtherBytes) {
  otptest::InTempFolder folder;
  otptest::RecordPtr io = otptest::NewFeRecord();
  using Bytes = std::vector<std::uint8_t>;
  const Bytes head = {0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04};
  Bytes blank(kEfuseImageSize, 0xFF);
  std::copy(head.begin(), head.end(), blank.begin() + 0x10);
  struct Row {
    Bytes first, second;
    bool firstNoteStays;
  };
  const Row rows[] = {
      {{0x20, 0xC0, 0x05, 0x01}, {0x20, 0xC0, 0x05, 0x02}, true},
      {{0x20, 0xC0, 0x05, 0x10}, {0x20, 0xC0, 0x05, 0x11}, true},
      {{0x20, 0xC0, 0x05, 0x01}, {0x20, 0xC0, 0x05, 0xFF}, false},  // …FF reads as …01 cut off
  };
  const PgAdapter a{}, b{};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.second));
    for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(e.path());
    // A: cut after the record's first three bytes.
    ASSERT_TRUE(WriteNote(io.get(), &a, NoteMedium::kEfuse).Put(blank, 0x17, row.first.data(), row.first.size()));
    Bytes aCut = blank;
    std::copy(row.first.begin(), row.first.begin() + 3, aCut.begin() + 0x17);
    // B: the same bytes before, its own value, written whole.
    const WriteNote bNote(io.get(), &b, NoteMedium::kEfuse);
    ASSERT_TRUE(bNote.Put(blank, 0x17, row.second.data(), row.second.size()));
    bNote.Drop();
    Bytes bWhole = blank;
    std::copy(row.second.begin(), row.second.end(), bWhole.begin() + 0x17);
    OtpRecord aRec, bRec;
    ASSERT_TRUE(ReadOtpRecordAt(2, aCut, 0x17, kEfuseImageSize, aRec));
    ASSERT_TRUE(ReadOtpRecordAt(2, bWhole, 0x17, kEfuseImageSize, bRec));
    CutNote cut;
    EXPECT_EQ(RecordCutByThisTool(io.get(), &a, NoteMedium::kEfuse, aCut, aRec, &cut), row.firstNoteStays)
        << "B's write removed A's note";
    EXPECT_FALSE(RecordCutByThisTool(io.get(), &b, NoteMedium::kEfuse, bWhole, bRec, &cut))
        << "A's note takes B's whole record as cut off";
  }
}

// A board finds its note however many other notes the folder holds (boards
// that never came back): the note's name begins with a key of the board's
// bytes before the write, so the search reads no other note.
TEST(WriteNoteIdentity, ABoardFindsItsNoteAmongManyStaleNotes) {
  otptest::InTempFolder folder;
  otptest::RecordPtr io = otptest::NewFeRecord();
  const PgAdapter a{};
  std::vector<std::uint8_t> image(kEfuseImageSize, 0xFF);
  const std::vector<std::uint8_t> write = {0x20, 0xC0, 0x05, 0x02};
  const WriteNote note(io.get(), &a, NoteMedium::kEfuse);
  ASSERT_TRUE(note.Put(image, 0x10, write.data(), write.size()));
  // 20,000 notes of other boards in the notes' folder (their content is
  // never read: empty).
  for (unsigned i = 0; i < 20000; ++i) {
    char name[60];
    std::snprintf(name, sizeof name, "otptool.cut/otptool.cut.%08X%08X", 0x9E3779B9u * (i + 1), i);
    std::ofstream{name};
  }
  std::copy(write.begin(), write.begin() + 3, image.begin() + 0x10);
  OtpRecord rec;
  ASSERT_TRUE(ReadOtpRecordAt(2, image, 0x10, kEfuseImageSize, rec));
  CutNote cut;
  const std::string file = note.FileNameAt(std::vector<std::uint8_t>(kEfuseImageSize, 0xFF), 0x10, write);
  EXPECT_TRUE(RecordCutByThisTool(io.get(), &a, NoteMedium::kEfuse, image, rec, &cut));
  EXPECT_EQ(cut.file, file);
  // A note an earlier build left in the tool's folder itself is found too.
  const std::string leaf = file.substr(file.rfind('/') + 1);
  std::filesystem::rename(file, leaf);
  EXPECT_TRUE(RecordCutByThisTool(io.get(), &a, NoteMedium::kEfuse, image, rec, &cut));
  EXPECT_EQ(cut.file, leaf);
}

// A write of several records that a cut stopped is found whole, wherever the
// cut fell: what is left of it runs from its start (past the bytes a zeroing
// of it already made 0x00) to the end of the record the cut lies in, in the
// medium's unit. Its records before the cut count too: on a dword-only fuse
// they share dwords with the cut one. A medium that differs anywhere, a write
// whole or never begun, one zeroed whole, or one with bytes right behind it,
// is no cut.
TEST(OtpRecordCut, ACutWriteIsFoundWholeWhereverTheCutFell) {
  // Three records: UPHY 3.0 (4 bytes), PLA (7), USB (5), then dword padding.
  const std::vector<std::uint8_t> write = {0x60, 0x22, 0x12, 0x34, 0x23, 0xE8, 0x18, 0x16,
                                           0x02, 0x05, 0x04, 0x41, 0xC0, 0x50, 0x34, 0x12};
  constexpr std::size_t at = 8;
  struct Row {
    std::size_t unit;
    std::size_t zeroed;   // leading bytes of the write already 0x00
    std::size_t burned;   // bytes of the write programmed, the rest 0xFF
    std::uint8_t behind;  // the byte right behind the write
    bool cut;
    std::size_t from, to, record;  // relative to the write
  };
  const Row rows[] = {
      {1, 0, 2, 0xFF, true, 0, 4, 0},      // inside the first record
      {1, 0, 4, 0xFF, true, 0, 4, 0},      // right after it: nothing of the next
      {1, 0, 6, 0xFF, true, 0, 11, 4},     // inside the second: the first counts too
      {1, 0, 12, 0xFF, true, 0, 16, 11},   // inside the third
      {4, 0, 8, 0xFF, true, 0, 12, 4},     // dword-only: to the dword past the cut record
      {4, 0, 12, 0xFF, true, 0, 16, 11},
      {1, 2, 6, 0xFF, true, 2, 11, 4},     // a zeroing cut off: it goes on behind its zeros
      {4, 4, 8, 0xFF, true, 4, 12, 4},
      {4, 5, 8, 0xFF, true, 4, 12, 4},     // a dword zeroed in part is zeroed again
      {1, 6, 6, 0xFF, false, 0, 0, 0},     // zeroed whole: nothing left
      {1, 0, 0, 0xFF, false, 0, 0, 0},     // never begun
      {1, 0, 16, 0xFF, false, 0, 0, 0},    // whole
      {1, 0, 6, 0x40, false, 0, 0, 0},     // something behind it
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("unit " + std::to_string(row.unit) + " zeroed " + std::to_string(row.zeroed) + " burned " +
                 std::to_string(row.burned));
    std::vector<std::uint8_t> medium(at + write.size() + 8, 0xFF);
    std::fill(medium.begin(), medium.begin() + at, 0x11);
    for (std::size_t i = 0; i < row.burned; ++i) medium[at + i] = i < row.zeroed ? 0x00 : write[i];
    for (std::size_t i = row.burned; i < row.zeroed; ++i) medium[at + i] = 0x00;
    medium[at + write.size()] = row.behind;
    CutNote note;
    note.offset = at;
    note.bytes = write;
    CutAppend cut;
    ASSERT_EQ(FindCutAppend(medium, note, 2, row.unit, &cut), row.cut);
    if (!row.cut) continue;
    EXPECT_EQ(cut.from, at + row.from);
    EXPECT_EQ(cut.to, at + row.to);
    EXPECT_EQ(cut.record.pos, at + row.record);
  }
  std::vector<std::uint8_t> medium(at + write.size() + 8, 0xFF);
  std::copy(write.begin(), write.begin() + 6, medium.begin() + at);
  CutNote note;
  note.offset = at;
  note.bytes = write;
  CutAppend cut;
  ASSERT_TRUE(FindCutAppend(medium, note, 2, 1, &cut));
  EXPECT_EQ(cut.record.type, kOtpPlaAccess) << "the cut record as the note's bytes give it";
  EXPECT_EQ(cut.record.address, 0xE818u);
  medium[at + 5] = 0x00;  // a zero inside what stands of the write: no zeroing of this tool's
  EXPECT_FALSE(FindCutAppend(medium, note, 2, 1, &cut));
  medium[at + 5] = write[5];
  medium[at + 1] = 0x21;  // another byte
  EXPECT_FALSE(FindCutAppend(medium, note, 2, 1, &cut));
  medium[at + 1] = write[1];
  note.offset = at + 2;  // a dword-only fuse's writes start on a dword
  EXPECT_FALSE(FindCutAppend(medium, note, 2, 4, &cut));
  note.offset = static_cast<std::uint32_t>(medium.size() - 4);  // past the medium
  EXPECT_FALSE(FindCutAppend(medium, note, 2, 1, &cut));
}

TEST(MailboxRecord, VendorId17EF) {
  MailboxWrite w{{0xEF, 0x17, 0x00, 0x00}, 0xC050, 0x3};
  std::uint8_t out[kMailboxRecordSize];
  BuildMailboxRecord(w, out);
  EXPECT_EQ(otptest::Hex({out, out + kMailboxRecordSize}), "27 EA 08 EF 17 00 00 50 C0 83 00");

  const std::vector<std::uint8_t> chain(out, out + kMailboxRecordSize);
  OtpRecord r;
  ASSERT_TRUE(ReadOtpRecordAt(2, chain, 0, chain.size(), r));
  MailboxWrite back{};
  ASSERT_TRUE(DecodeMailboxRecord(chain, r, back));
  EXPECT_EQ(back.target, 0xC050);
  EXPECT_EQ(back.nibble, 0x3);
  EXPECT_EQ(back.value[0], 0xEF);
  EXPECT_EQ(back.value[1], 0x17);

  // Four data bytes at 0xEA08 are a plain register write.
  const std::vector<std::uint8_t> plain = {0x23, 0xEA, 0x08, 1, 2, 3, 4};
  ASSERT_TRUE(ReadOtpRecordAt(2, plain, 0, plain.size(), r));
  EXPECT_FALSE(DecodeMailboxRecord(plain, r, back));
}

TEST(PgVersionRecord, BuildDecodeAndShow) {
  std::uint8_t out[kPgVersionRecordSize];
  BuildPgVersionRecord(0xE818, out);
  EXPECT_EQ(otptest::Hex({out, out + kPgVersionRecordSize}), "23 E8 18 16 02 05 04");
  const std::vector<std::uint8_t> chain(out, out + kPgVersionRecordSize);
  OtpRecord r;
  ASSERT_TRUE(ReadOtpRecordAt(2, chain, 0, chain.size(), r));
  PgVersion v{};
  ASSERT_TRUE(DecodePgVersionRecord(chain, r, 0xE818, v));
  EXPECT_FALSE(DecodePgVersionRecord(chain, r, 0xD3A0, v));
  char text[32];
  FormatPgVersion(v, text, sizeof text);
  EXPECT_STREQ(text, " V2.22(1.029) ");
  BuildPgVersionRecord(0xD3A0, out);
  EXPECT_EQ(otptest::Hex({out, out + 3}), "23 D3 A0");
}

TEST(ClearParaMask, BitsByClass) {
  const std::pair<std::uint8_t, std::uint8_t> rows[] = {
      {kOtpPlaAccess, 0x01},    {kOtpUsbAccess, 0x02},       {kOtpGphyAccess, 0x04},  {kOtpUphy2Access, 0x08},
      {kOtpUphy3Access, 0x10},  {kOtpSwDefinedAccess, 0x20}, {kOtpMacIdAccess, 0x80}, {kOtpGphyAccess1, 0},
      {kOtpGphyAccess2, 0},     {kOtpInvalidCommand, 0},     {kOtpUnknownType, 0}};
  for (auto [type, bit] : rows) EXPECT_EQ(ClearParaMaskBit(type), bit) << int(type);
  EXPECT_FALSE(ClearParaSelects(0x40, kOtpGphyAccess1));
  EXPECT_FALSE(ClearParaSelects(0xFF, kOtpGphyAccess2));
  EXPECT_TRUE(ClearParaSelects(0x81, kOtpMacIdAccess));
}

// ---- CRC-32 ------------------------------------------------------------------------------

TEST(Crc32, CheckValueAndAgreementWithABitwiseCrc) {
  const char* check = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const std::uint8_t*>(check), 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(nullptr, 10), 0u);
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data(600);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (std::size_t n = 0; n <= 40; ++n) EXPECT_EQ(Crc32(data.data(), n), otptest::BitwiseCrc32(data.data(), n)) << n;
  EXPECT_EQ(Crc32(data.data(), 568), otptest::BitwiseCrc32(data.data(), 568));
}

// ---- keyword lookup ------------------------------------------------------------------------

TEST(FindCfgKeyword, PrefixRuleCaseAndBlanks) {
  auto io = NewRecord();
  otptest::NameTables(io.get());
  io->PgTarget = kTargetEfuse;
  struct Case {
    const char* keyword;
    std::uint8_t slot;
  } cases[] = {{"NODEID ", 1},           {"nodeid", 1},      {"   NodeId   ", 1}, {"NODEIDX", 1},
               {"LAN_DIS_EEP_TYPE ", 16}, {"SECUREBOOT_1", 48}, {"SN_STRING_INDEX", 23}, {"SN ", 24},
               {"VERSION_INFO", 56},     {"NODE", 255},     {"", 255},           {"S", 255}};
  for (const Case& c : cases) {
    char text[64];
    std::snprintf(text, sizeof text, "%s", c.keyword);
    EXPECT_EQ(FindCfgKeyword(io.get(), text), c.slot) << c.keyword;
  }
  char lower[] = "vid = 12";
  FindCfgKeyword(io.get(), lower);
  EXPECT_STREQ(lower, "VID = 12") << "upper-cased in place";
}

TEST(FindCfgKeyword, TableFollowsTheTargetBits) {
  auto io = NewRecord();
  otptest::NameTables(io.get());
  char text[16];
  std::snprintf(text, sizeof text, "VERSION_INFO");
  io->PgTarget = kTargetEeprom;
  EXPECT_EQ(FindCfgKeyword(io.get(), text), 55);
  io->PgTarget = kTargetFlash;
  EXPECT_EQ(FindCfgKeyword(io.get(), text), 15);
  io->PgTarget = kTargetEfuse | kTargetEeprom;
  EXPECT_EQ(FindCfgKeyword(io.get(), text), 56);
  // More than 20 leading blanks are not skipped.
  std::string blanks(21, ' ');
  blanks += "NODEID";
  EXPECT_EQ(FindCfgKeyword(io.get(), blanks.data()), 255);
}

// ---- changed-item count ---------------------------------------------------------------------

struct CountCase {
  const char* name;
  std::uint32_t target;
  std::uint32_t action;
  bool wrsn;
  std::vector<std::pair<int, std::vector<std::uint8_t>>> cfg;
  std::vector<std::pair<int, std::vector<std::uint8_t>>> nic;
  bool patch;
  std::uint16_t count;
  std::vector<int> changed;
};

TEST(CountChangedItems, Rules) {
  const CountCase cases[] = {
      {"present in CFG only", kTargetEfuse, 6, false, {{4, {1, 2}}}, {}, false, 1, {4}},
      {"equal data", kTargetEfuse, 6, false, {{4, {1, 2}}}, {{4, {1, 2}}}, false, 0, {}},
      {"equal lead, other length", kTargetEfuse, 6, false, {{4, {1, 2}}}, {{4, {1, 2, 3}}}, false, 1, {4}},
      {"two empty items", kTargetEfuse, 6, false, {{4, {}}}, {{4, {}}}, false, 0, {}},
      {"key, write, first byte differs", kTargetEfuse, 7, false, {{52, {1, 9}}}, {{52, {2, 9}}}, false, 1, {52}},
      {"key, write, same first byte", kTargetEfuse, 7, false, {{52, {1, 9}}}, {{52, {1}}}, false, 0, {}},
      {"key, other action", kTargetEfuse, 6, false, {{52, {1}}}, {{52, {2}}}, false, 0, {}},
      {"key, not on chip", kTargetEfuse, 6, false, {{52, {1}}}, {}, false, 1, {52}},
      {"secureboot tie", kTargetEfuse, 6, false, {{48, {1}}, {49, {2}}}, {{48, {0}}, {49, {2}}}, false, 2, {48, 49}},
      {"eeprom secureboot tie", kTargetEeprom, 6, false, {{47, {1}}, {48, {2}}}, {{48, {2}}}, false, 2, {47, 48}},
      {"sn on chip kept", kTargetEfuse, 7, false, {{24, {'1'}}}, {{24, {'2'}}}, false, 0, {}},
      {"sn with /wrsn", kTargetEfuse, 7, true, {{24, {'1'}}}, {{24, {'2'}}}, false, 1, {24}},
      {"sn under /efcpeep", kTargetEfuse, 31, false, {{24, {'1'}}}, {{24, {'2'}}}, false, 1, {24}},
      {"sn on the eeprom", kTargetEeprom, 7, false, {{24, {'1'}}}, {{24, {'2'}}}, false, 0, {}},
      {"only version info", kTargetEfuse, 7, false, {{56, {'1'}}}, {}, false, 0, {}},
      {"version info and a patch", kTargetEfuse, 7, false, {{56, {'1'}}}, {}, true, 1, {56}},
      {"version info, other action", kTargetEfuse, 6, false, {{56, {'1'}}}, {}, false, 1, {56}},
      {"flash version info", kTargetFlash, 6, false, {{15, {'1'}}, {3, {1}}}, {}, false, 1, {3}},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto io = NewRecord();
    io->PgTarget = c.target;
    io->PgAction = c.action;
    io->WrsnFlag = c.wrsn;
    ItemSlot* cfg = c.target == kTargetEfuse ? io->EfuseCfgTable
                    : c.target == kTargetEeprom ? io->EepromCfgTable : io->FlashCfgTable;
    ItemSlot* nic = c.target == kTargetEfuse ? io->EfuseNicTable
                    : c.target == kTargetEeprom ? io->EepromNicTable : io->FlashNicTable;
    for (auto& [slot, data] : c.cfg) otptest::SetData(cfg[slot], data);
    for (auto& [slot, data] : c.nic) otptest::SetData(nic[slot], data);
    if (c.patch) io->EfusePatchTable[10].Present = 1;
    otptest::CapturedConsole console;
    EXPECT_EQ(CountChangedItems(io.get()), c.count);
    const std::uint32_t slots = c.target == kTargetEfuse ? 57 : c.target == kTargetEeprom ? 56 : 16;
    for (std::uint32_t i = 0; i < slots; ++i) {
      const bool expected = std::find(c.changed.begin(), c.changed.end(), int(i)) != c.changed.end();
      EXPECT_EQ(cfg[i].Changed != 0, expected) << "slot " << i;
    }
    char line[64];
    std::snprintf(line, sizeof line, "Num Of Chaged Item = 0x%X\n", c.count);
    EXPECT_EQ(console.Text(), line);
  }
}

TEST(CountChangedItems, StaleFlagsOfAbsentSlotsAreNotCounted) {
  auto io = NewRecord();
  io->PgTarget = kTargetEfuse;
  io->PgAction = 7;
  io->EfuseCfgTable[24].Changed = 1;  // left from an earlier count
  otptest::SetData(io->EfuseNicTable[24], {'1'});
  otptest::SetData(io->EfuseCfgTable[4], {1});
  otptest::CapturedConsole console;
  EXPECT_EQ(CountChangedItems(io.get()), 1);
}

// ---- CFG line syntax --------------------------------------------------------------------------

struct LineCase {
  const char* line;
  bool examined;
  std::uint8_t slot;  // 255: unknown keyword
  bool valuesOk;      // six NODEID values, or the VERSION_INFO check
};

TEST(CfgLineSyntax, NodeIdLines) {
  auto io = NewRecord();
  otptest::NameTables(io.get());
  io->PgTarget = kTargetEfuse;
  const LineCase cases[] = {
      {"NODEID = 12 34 56 78 9A BC\n", true, 1, true},
      {"nodeid = 12 34 56 78 9a bc\n", true, 1, true},
      {"NODEID    =  12 34 56 78 9A BC\n", true, 1, true},
      {"   NODEID = 12 34 56 78 9A BC\n", true, 1, true},
      {"NODEID=12\t34 56 78 9A BC\n", true, 1, true},
      {"NODEID = 12 34 56 78 9A BC", true, 1, true},  // last line without a line end
      {"NODEID = 12 34 56 78 9A BC \n", true, 1, false},
      {"NODEID = 12 34 56 78 9A BC\t\n", true, 1, false},
      {"NODEID = 12 34 56 78 9A BC DE\n", true, 1, false},
      {"NODEID = 12 34 56 78 9A\n", true, 1, false},
      {"NODEID = 12 34 56 78 9A BC;comment\n", true, 1, true},
      {"NODEID = 12 34 56 78 9A BC ;comment\n", true, 1, false},
      {"NODEID = 5 34 56 78 9A BC\n", true, 1, false},
      {"NODEID = 123 34 56 78 9A BC\n", true, 1, true},
      {"NODEID = 12 34 56 78 9A B\n", true, 1, false},
      {"NODEID = 12 34 56 78 9A BG\n", true, 1, false},
      {"NODEID\n", true, 1, false},
      {";NODEID = 12 34 56 78 9A BC\n", false, 255, false},
      {"     ;NODEID = 12 34 56 78 9A BC\n", false, 255, false},
      {"abcd\n", false, 255, false},
      {"\n", false, 255, false},
      {"FOO = 1\n", true, 255, false},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    char line[kCfgLineSize] = {};
    std::snprintf(line, sizeof line, "%s", c.line);
    ASSERT_EQ(PrepareCfgLine(line), c.examined);
    if (!c.examined) continue;
    CfgLineParts parts = SplitCfgLine(line);
    EXPECT_EQ(FindCfgKeyword(io.get(), parts.keyword), c.slot);
    if (c.slot != 1) continue;
    std::uint8_t v[6] = {};
    EXPECT_EQ(ParseCfgHexBytes(parts.values, v, 6), c.valuesOk);
  }
  // The value of a three-character token is its first two characters.
  std::uint8_t v[6];
  ASSERT_TRUE(ParseCfgHexBytes(" 123 34 56 78 9A bc\n", v, 6));
  EXPECT_EQ(v[0], 0x12);
  EXPECT_EQ(v[5], 0xBC);
}

TEST(CfgLineSyntax, SemicolonFromColumnSixEndsTheLine) {
  char line[kCfgLineSize] = "VID = 12 34;x\n";
  ASSERT_TRUE(PrepareCfgLine(line));
  EXPECT_STREQ(line, "VID = 12 34\r\n");
  char early[kCfgLineSize] = "VID =;12 34\n";
  EXPECT_FALSE(PrepareCfgLine(early));
}

TEST(CfgLineSyntax, VersionInfoValues) {
  struct Case {
    const char* values;
    CfgVersionCheck check;
  } cases[] = {{" 1.029\n", CfgVersionCheck::Ok},          {"1.029", CfgVersionCheck::Ok},
               {" 1.0291\n", CfgVersionCheck::Ok},         {" 1.028\n", CfgVersionCheck::Mismatch},
               {" 1.029 \n", CfgVersionCheck::ValueError}, {" 1.029 1\n", CfgVersionCheck::ValueError},
               {" \n", CfgVersionCheck::ValueError},       {nullptr, CfgVersionCheck::ValueError}};
  for (const Case& c : cases) EXPECT_EQ(CheckCfgVersionValue(c.values), c.check) << (c.values ? c.values : "null");
}

TEST(CfgLineSyntax, LongLinesAreReadInPieces) {
  std::FILE* f = std::tmpfile();
  std::string longLine(200, 'A');
  std::fputs((longLine + "\nNODEID = 1\n").c_str(), f);
  std::rewind(f);
  char line[kCfgLineSize];
  ASSERT_TRUE(ReadCfgLine(f, line));
  EXPECT_EQ(std::strlen(line), 159u);
  ASSERT_TRUE(ReadCfgLine(f, line));
  EXPECT_EQ(std::string(line), std::string(41, 'A') + "\n");
  ASSERT_TRUE(ReadCfgLine(f, line));
  EXPECT_STREQ(line, "NODEID = 1\n");
  EXPECT_FALSE(ReadCfgLine(f, line));
  std::fclose(f);
}

// A parser of the NODEID and VERSION_INFO lines over ParseCfgFile.
int NodeIdHandler(void* context, QmIoRequest*, PgAdapter*, std::uint8_t slot, char* values) {
  auto* node = static_cast<std::uint8_t*>(context);
  if (slot == 1 && !ParseCfgHexBytes(values, node, 6)) return kCfgValueError;
  return 0;
}

struct FileCase {
  const char* name;
  std::string text;
  PG_Status result;
  const char* message;
};

TEST(CfgFile, ParseResultsAndMessages) {
  otptest::TempFolder dir;
  const FileCase cases[] = {
      {"good", "; comment\r\nNODEID = 12 34 56 78 9A BC\r\nVERSION_INFO = 1.029\r\n", 0, ""},
      {"unknown", "NODEID = 12 34 56 78 9A BC\r\nfoo = 1\r\nVERSION_INFO = 1.029\r\n", 65, "Unknow keyword FOO \n"},
      {"value", "NODEID = 12 34 56 78 9A BC \r\nVERSION_INFO = 1.029\r\n", 14,
       "hit_num = NODEID\n"},
      {"version", "NODEID = 12 34 56 78 9A BC\r\nVERSION_INFO = 1.030\r\n", 15,
       "#3 Configuration Version does not correct!!!\n#3 Please Check CFG file. The Configuration Version = 1.029 .\n"},
      {"version value", "VERSION_INFO = 1.029 ;x\r\n", 14, "hit_num = VERSION_INFO\n"},
      {"no version", "NODEID = 12 34 56 78 9A BC\r\n", 15, "#3 Configuration Version does not exist!!!\n"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto io = NewRecord();
    otptest::NameTables(io.get());
    io->PgTarget = kTargetEfuse;
    PgAdapter adapter{};
    adapter.NicNumber = 3;
    const std::string path = dir / "EF1.cfg";
    otptest::WriteBytes(path, c.text);
    std::uint8_t node[6] = {};
    otptest::CapturedConsole console;
    EXPECT_EQ(ParseCfgFile(io.get(), &adapter, path.c_str(), 65, 56, true, NodeIdHandler, node), c.result);
    EXPECT_NE(console.Text().find(c.message), std::string::npos) << console.Text();
    if (c.result == 0) {
      EXPECT_EQ(otptest::Hex({node, node + 6}), "12 34 56 78 9A BC");
    }
  }
  // Another version, reported per medium: the hint, and the "hit_num" line
  // only for the media whose parsers name every failing line.
  struct VersionReportCase {
    const CfgVersionReport* report;
    const char* shown;
    bool hitNum;
  };
  const VersionReportCase reports[] = {
      {&kCfgVersionHintOnly, "#3 Please Check CFG file. The Configuration Version = 1.029 .\n", false},
      {&kCfgVersionHintAndHitNum, "#3 Please Check CFG file. The Configuration Version = 1.029 .\n", true},
      {&kCfgVersionEepromReport, "#3 Please Check Configuration Version = 1.029\n", true},
  };
  for (const VersionReportCase& r : reports) {
    SCOPED_TRACE(r.shown);
    auto io = NewRecord();
    otptest::NameTables(io.get());
    io->PgTarget = kTargetEfuse;
    PgAdapter adapter{};
    adapter.NicNumber = 3;
    const std::string path = dir / "EF1.cfg";
    otptest::WriteBytes(path, "VERSION_INFO = 1.030\r\nNODEID = 12 34 56 78 9A BC\r\n");
    std::uint8_t node[6] = {};
    otptest::CapturedConsole console;
    EXPECT_EQ(ParseCfgFile(io.get(), &adapter, path.c_str(), 65, 56, true, NodeIdHandler, node, "r+t", *r.report),
              E_PG_CONFIG_VERSION_MISMATCH);
    std::string expected = std::string("#3 Configuration Version does not correct!!!\n") + r.shown;
    if (r.hitNum) expected += "#3 Please Check CFG file " + path + ". hit_num = VERSION_INFO\n";
    EXPECT_EQ(console.Text(), expected);
    EXPECT_EQ(otptest::Hex({node, node + 6}), "00 00 00 00 00 00");  // the line after it is not read
  }
  auto io = NewRecord();
  otptest::CapturedConsole console;
  EXPECT_EQ(ParseCfgFile(io.get(), nullptr, (dir / "missing.cfg").c_str(), 65, 56, true, NodeIdHandler, nullptr),
            E_PG_FILE_NOT_FOUND);
  EXPECT_NE(console.Text().find("Can't open"), std::string::npos);
}

// ---- hexadecimal and file-name helpers ------------------------------------------------------------

TEST(HexText, AsciiHexToByte) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"1F", 0x1F}, {"a0", 0xA0}, {"FFx", 0xFF}, {"1G", -1}, {"G1", -1}, {"1", -1}, {"", -1}, {nullptr, -1}};
  for (const Case& c : cases) EXPECT_EQ(AsciiHexToByte(c.text), c.value) << (c.text ? c.text : "null");
}

TEST(HexText, ByteToAsciiHexWritesTheLowNibbleFirst) {
  char out[3] = {};
  EXPECT_EQ(ByteToAsciiHex(0x1F, out), 0);
  EXPECT_STREQ(out, "F1");
  ByteToAsciiHex(0xA0, out);
  EXPECT_STREQ(out, "0A");
}

TEST(HexText, GetFileName) {
  auto io = NewRecord();
  otptest::CapturedConsole console;
  EXPECT_EQ(std::u16string(GetFileName(io.get(), nullptr, u"C:\\fw\\image.bin")), u"image.bin");
  EXPECT_EQ(std::u16string(GetFileName(io.get(), nullptr, u"image.bin")), u"image.bin");
  EXPECT_EQ(std::u16string(GetFileName(io.get(), nullptr, u"C:\\fw\\")), u"");
  EXPECT_EQ(GetFileName(io.get(), nullptr, nullptr), nullptr);
}

TEST(HexText, CheckFirmwareFileName) {
  struct Case {
    const char16_t* chip;
    const char16_t* given;
    int valid;
  } cases[] = {
      {u"7330APFL.bin", u"", 1},
      {u"7330APFL.bin", u"C:\\fw\\7330apfl.BIN", 1},
      {u"7330APFL.bin", u"7330APFL", 1},
      {u"7330APFL.bin", u"7330APFL.bin.bin", 0},
      {u"7330APFL.bin", u"C:\\fw\\", 0},
      {u"7330APFL.bin", u"other.bin", 0},
      {u"7330APFL.bin", u"x\\abcdefghijklmnopqrstuvwxyz", 0},  // 26 characters
      {u"abcdefghijklmnopqrstu.bin", u"C:\\fw\\ABCDEFGHIJKLMNOPQRSTU.bin", 1},  // 25 characters
      {u"abcdefghijklmnopqrstu.bin", u"ABCDEFGHIJKLMNOPQRSTU", 1},
      {u"abcdefghijklmnopqrstuvwxyz", u"abcdefghijklmnopqrstuvwxyz", 0},  // 26 never match
      {u"", u"", 0},
      {u"", u"7330APFL.bin", 0},
  };
  for (const Case& c : cases) {
    auto io = NewRecord();
    std::u16string chip(c.chip), given(c.given);
    std::copy(chip.begin(), chip.end(), io->Files.DashFwFile);
    std::copy(given.begin(), given.end(), io->FlashDashFwFile);
    PgAdapter adapter{};
    adapter.NicNumber = 2;
    otptest::CapturedConsole console;
    EXPECT_EQ(CheckFirmwareFileName(io.get(), &adapter), c.valid);
    EXPECT_EQ(console.Text().find("#2 Invalid firmware file name !!!\n") != std::string::npos, c.valid == 0);
  }
}

}  // namespace
