// The whole fuse against the simulated fuse: the write counter and status
// byte, the display and the dump files, the map-file load, the content check
// with its "/rec" repair, and what dumps and verify cost in requests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "otpwriter/efuse/fuse_dump.h"
#include "otpwriter/efuse/fuse_records.h"
#include "otpwriter/efuse/tests/record_test_util.h"
#include "platform/testing/table_share.h"

namespace {

using namespace otp;
using namespace otptest;

class Dump : public RecordSim {
 protected:
  // The chip's file names are short names in the working folder: the tests
  // that use them run in a folder of their own.
  void EnterScratchFolder() {
    char tmpl[] = "/tmp/qm-efdump-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    scratch_ = tmpl;
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(scratch_.c_str()), 0);
  }
  void TearDown() override {
    RecordSim::TearDown();
    if (!scratch_.empty()) {
      EXPECT_EQ(chdir(cwd_), 0);
      std::filesystem::remove_all(scratch_);
    }
  }
  std::string scratch_;
  char cwd_[4096] = {};

  std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
};

// The entries of `bytes` from position `first` as the text dump writes them.
std::string DumpText(const Bytes& bytes, std::uint32_t first) {
  std::string out;
  char e[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if ((first + i) % 16 == 0 && i != 0) out += "\r\n";
    std::snprintf(e, sizeof e, "%02X ", bytes[i]);
    out += e;
  }
  return out;
}

TEST(WriteCount, ThermometerCount) {
  EXPECT_EQ(EfuseWriteCountOf(0xFF, 0xFF), 0u);
  EXPECT_EQ(EfuseWriteCountOf(0xF8, 0xFF), 3u);
  EXPECT_EQ(EfuseWriteCountOf(0x00, 0xFF), 8u);
  EXPECT_EQ(EfuseWriteCountOf(0x00, 0xFE), 9u);
  EXPECT_EQ(EfuseWriteCountOf(0x00, 0x80), 15u);
  EXPECT_EQ(EfuseWriteCountOf(0x00, 0x00), 17u);
}

// Counter bytes of chip 0x2001 (layout 1): first 191, second 190.
TEST_F(Dump, WriteCounterAfterRuns) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001));
  struct Step {
    int runs;  // runs so far
    std::uint8_t first, second;
    const char* line;
  } steps[] = {{0, 0xFF, 0xFF, "EFuse Write Count = 0\n"},
               {3, 0xF8, 0xFF, "EFuse Write Count = 3\n"},
               {9, 0x00, 0xFE, "EFuse Write Count = 9\n"},
               {16, 0x00, 0x00, "EFuse Write Count = More than 16\n"},
               {17, 0x00, 0x00, "EFuse Write Count = More than 16\n"}};
  int done = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.runs);
    for (; done < s.runs; ++done) ASSERT_EQ(CountEfuseWritingNum(io_.get(), A()), 0u);
    EXPECT_EQ(FuseAt(191), s.first);
    EXPECT_EQ(FuseAt(190), s.second);
    console_.Clear();
    ShowEfuseWriteCount(io_.get(), A());
    EXPECT_EQ(console_.Text(), s.line);
  }
  // A full counter is not written to.
  Mark();
  ASSERT_EQ(CountEfuseWritingNum(io_.get(), A()), 0u);
  EXPECT_EQ(ProgramCommands(), 0u);
}

// The counter where the chip's own identity puts it, on each layout with one.
TEST_F(Dump, WriteCounterPositionsAgreeWithTheChip) {
  for (std::uint32_t chip : {0x2001u, 0x3105u, 0x4101u}) {
    SCOPED_TRACE(Hex4(chip));
    ASSERT_NO_FATAL_FAILURE(SetUpChip(chip, "chip_code = " + std::to_string(chip) + "\nfuse_wrcnt = 5\n"));
    console_.Clear();
    ShowEfuseWriteCount(io_.get(), A());
    EXPECT_EQ(console_.Text(), "EFuse Write Count = 5\n");
    ASSERT_EQ(CountEfuseWritingNum(io_.get(), A()), 0u);
    console_.Clear();
    ShowEfuseWriteCount(io_.get(), A());
    EXPECT_EQ(console_.Text(), "EFuse Write Count = 6\n");
    StopSim();
  }
  // Dword-only fuses have no counter and no status byte.
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003));
  io_->DbginfoFlag = 1;
  io_->EfuseIoErrFlags = 7;
  Mark();
  EXPECT_EQ(CountEfuseWritingNum(io_.get(), A()), 0u);
  EXPECT_EQ(WrEfuseIoErrToNic(io_.get(), A()), 0u);
  ShowEfuseWriteCount(io_.get(), A());
  ShowEfuseIoErrStatus(io_.get(), A());
  EXPECT_EQ(Requests(), 0u);
  EXPECT_EQ(console_.Text(), "");
}

TEST_F(Dump, StatusByteLines) {
  struct Case {
    std::uint8_t status;
    const char* text;
  } cases[] = {{0xFF, "Error Status = \nNormal \n"},
               {0xFD, "Error Status = \nEFUSE_IO_ERR_RECOVERY \n"},
               {0xF8, "Error Status = \nEFUSE_IO_ERR_PRE_READ EFUSE_IO_ERR_RECOVERY EFUSE_IO_ERR_RECOVERY_COUNT_EXCEED \n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001, Preset(189, {c.status})));
    ShowEfuseIoErrStatus(io_.get(), A());
    EXPECT_EQ(console_.Text(), "");  // only with "/dbginfo"
    io_->DbginfoFlag = 1;
    ShowEfuseIoErrStatus(io_.get(), A());
    EXPECT_EQ(console_.Text(), c.text);
    EXPECT_EQ(Log(), c.text);
    StopSim();
  }
}

TEST_F(Dump, StatusByteTakesTheJobsFlags) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001));
  // No flags: the byte stays blank, nothing is programmed.
  Mark();
  ASSERT_EQ(WrEfuseIoErrToNic(io_.get(), A()), 0u);
  EXPECT_EQ(ProgramCommands(), 0u);
  io_->EfuseIoErrFlags = kEfuseErrPreRead;
  ASSERT_EQ(WrEfuseIoErrToNic(io_.get(), A()), 0u);
  EXPECT_EQ(FuseAt(189), 0xFE);
  io_->EfuseIoErrFlags = kEfuseErrRetryExceeded;
  ASSERT_EQ(WrEfuseIoErrToNic(io_.get(), A()), 0u);
  EXPECT_EQ(FuseAt(189), 0xFA);
}

// Chip 0x1001 hides the bytes below 0x20: the text dump starts with the entry
// at 0x20 and puts a line end before 0x30, 0x40, ...; area 1 only on request.
TEST_F(Dump, TextAndBinaryDumpFiles) {
  Bytes fuse(256, 0xFF);
  for (std::uint32_t p = 0; p < 256; ++p) fuse[p] = static_cast<std::uint8_t>(p * 7 + 1);
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x1001, Preset(0, fuse)));
  const std::string text = sim_.Root() + "/EF7310B.map";
  const std::string bin = sim_.Root() + "/EF7310B.bin";
  ASSERT_EQ(DumpEfuseToTextFile(io_.get(), A(), text.c_str()), 0u);
  ASSERT_EQ(DumpEfuseToBinFile(io_.get(), A(), bin.c_str()), 0u);
  const Bytes shown(fuse.begin() + 0x20, fuse.begin() + 192);
  const std::string expected = DumpText(shown, 0x20);
  EXPECT_EQ(ReadFile(text), expected);
  EXPECT_EQ(expected.substr(0, 3), "E1 ");            // the entry at 0x20
  EXPECT_EQ(expected.substr(45, 5), "4A \r\n");  // line end before 0x30
  EXPECT_EQ(ReadFile(bin), std::string(shown.begin(), shown.end()));
  io_->IntrblFlag = 1;
  ASSERT_EQ(DumpEfuseToTextFile(io_.get(), A(), text.c_str()), 0u);
  EXPECT_EQ(ReadFile(text), DumpText(Bytes(fuse.begin() + 0x20, fuse.end()), 0x20));
  // A file that cannot be written: 7 before the fuse is read (no request),
  // and nothing half written.
  for (bool textDump : {true, false}) {
    console_.Clear();
    const std::string missing = sim_.Root() + "/none/x.map";
    const std::size_t traced = sim_.TraceLines().size();
    EXPECT_EQ(textDump ? DumpEfuseToTextFile(io_.get(), A(), missing.c_str())
                       : DumpEfuseToBinFile(io_.get(), A(), missing.c_str()),
              E_PG_FILE_OPEN_ERROR);
    EXPECT_EQ(sim_.TraceLines().size(), traced) << "a request before the file was created";
    EXPECT_EQ(console_.Text(), "Error: Failed to open the file, " + missing + (textDump ? ".\n" : "\n"));
  }
  // A read that fails: its code, the file keeps its content and no temporary
  // file stays beside it.
  ASSERT_EQ(Ctl("fail 0 5 31 0xFF735016"), "ok");
  EXPECT_EQ(DumpEfuseToBinFile(io_.get(), A(), bin.c_str()), E_PG_EFUSE_READ_FAIL);
  EXPECT_EQ(ReadFile(bin), std::string(shown.begin(), shown.end()));
  for (const auto& e : std::filesystem::directory_iterator(sim_.Root()))
    EXPECT_EQ(e.path().filename().string().find(".qmtmp"), std::string::npos) << e.path();
}

TEST_F(Dump, DisplayTable) {
  Bytes fuse(256);
  for (std::uint32_t p = 0; p < 256; ++p) fuse[p] = static_cast<std::uint8_t>(p);
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x1001, Preset(0, fuse)));
  io_->PgAction = 14;
  ASSERT_EQ(DumpEFuse(io_.get(), A(), true, false), 0u);
  std::string expected;
  char e[8];
  for (std::uint32_t p = 0x20; p < 192; ++p) {
    if (p % 16 == 0) expected += "\n";
    std::snprintf(e, sizeof e, "%02X ", p);
    expected += e;
  }
  EXPECT_EQ(console_.Text(), expected + "\n");
  // Area 1 was not read by the dump action.
  EXPECT_EQ(ReadFuseImage(io_.get())[200], 0xFF);
  console_.Clear();
  io_->IcinfoFlag = 1;
  ASSERT_EQ(DumpEFuse(io_.get(), A(), true, false), 0u);
  std::string all;
  for (std::uint32_t p = 0; p < 256; ++p) {
    if (p == 192) all += "\n\nDump MCU Info";
    if (p % 16 == 0) all += "\n";
    std::snprintf(e, sizeof e, "%02X ", p);
    all += e;
  }
  EXPECT_EQ(console_.Text(), all + "\n");
}

TEST_F(Dump, DualBlockCopiesShown) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003, Preset(0x10, {0x12}) + Preset(0x414, {0x34})));
  io_->PgAction = 14;
  io_->IntrblFlag = 1;
  ASSERT_EQ(DumpEFuse(io_.get(), A(), true, false), 0u);
  const std::string text = console_.Text();
  const std::size_t b0 = text.find("\n\nDump Block0 Info\n");
  const std::size_t b1 = text.find("\n\nDump Block1 Info\n");
  ASSERT_NE(b0, std::string::npos);
  ASSERT_NE(b1, std::string::npos);
  // After the heading: line 0 (16 entries and a line end), then line 1.
  EXPECT_EQ(text.substr(b0 + 19 + 49, 3), "12 ");
  EXPECT_EQ(text.substr(b1 + 19 + 49 + 12, 3), "34 ");
  // The ordinary image sees both copies together.
  EXPECT_EQ(ReadFuseImage(io_.get())[0x14], 0x34);
}

// Area 1 is read up to its end marker, and to the end of the fuse under the
// reading actions with "/intrbl".
TEST_F(Dump, AreaOneReadToItsEnd) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001, Preset(200, {0x20, 0xD0, 0x00, 0x77, 0xFF, 0x11})));
  io_->PgAction = 7;
  ASSERT_EQ(DumpEFuse(io_.get(), A(), false, true), 0u);
  EXPECT_EQ(ReadFuseImage(io_.get())[203], 0x77);
  EXPECT_EQ(ReadFuseImage(io_.get())[205], 0xFF);
  EXPECT_EQ(ExpectedFuseImage(io_.get())[203], 0x77);
  io_->PgAction = 6;
  io_->IntrblFlag = 1;
  ASSERT_EQ(DumpEFuse(io_.get(), A(), false, false), 0u);
  EXPECT_EQ(ReadFuseImage(io_.get())[205], 0x11);
}

// A stray byte behind the chain: reported, or with "/rec" zeroed together with
// everything before it, so that the chain runs on past it.
TEST_F(Dump, StrayByteBehindTheChain) {
  const std::string fuse = Zeros(0, 0x50) + Preset(0x58, {0x3C});
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001, fuse, 0x50));
  ASSERT_EQ(DumpEFuse(io_.get(), A(), false, true), 0u);
  console_.Clear();
  Mark();
  EXPECT_EQ(CheckNICEfuseContent(io_.get(), A()), E_PG_EFUSE_CONTENT_ERROR);
  EXPECT_EQ(console_.Text(), "NIC Efuse Content Byte(0x58)=0x3C\nRemainder NIC Efuse Content error !!! \n");
  EXPECT_EQ(ProgramCommands(), 0u);

  io_->RecFlag = 1;
  console_.Clear();
  EXPECT_EQ(CheckNICEfuseContent(io_.get(), A()), 0u);
  EXPECT_EQ(Fuse(0x50, 10), Bytes(9, 0x00) + Bytes{0xFF});
  std::string lines = "Efuse(0058) = 0x3C\n";
  for (int p = 0x58; p >= 0x50; --p) {
    char l[64];
    std::snprintf(l, sizeof l, "Recover offset - 0x%X to 0x00 Successfully\n", p);
    lines += l;
  }
  EXPECT_EQ(console_.Text(), lines);
  EXPECT_EQ(io_->EfuseIoErrFlags, kEfuseErrRecovery);
  // The next record goes behind the repaired byte.
  const std::uint8_t d = 1;
  ASSERT_EQ(EfuseWritePLA(io_.get(), A(), 0xDC26, 1, &d, kEfuseArea0), 0u);
  EXPECT_EQ(Fuse(0x59, 5), (Bytes{0x20, 0xDC, 0x26, 0x01, 0xFF}));
}

TEST_F(Dump, StrayDwordOnDualBlockChip) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003, Zeros(0, 0x40) + Preset(0x4A, {0x3C}), 0x40));
  ASSERT_EQ(DumpEFuse(io_.get(), A(), false, true), 0u);
  io_->RecFlag = 1;
  console_.Clear();
  EXPECT_EQ(CheckNICEfuseContent(io_.get(), A()), 0u);
  EXPECT_EQ(Fuse(0x40, 13), Bytes(12, 0x00) + Bytes{0xFF});
  EXPECT_EQ(console_.Text(), "Efuse(004A) = 0x3C\n"
                             "Recover offset - 0x48 to 0x00 Successfully\n"
                             "Recover offset - 0x44 to 0x00 Successfully\n"
                             "Recover offset - 0x40 to 0x00 Successfully\n");
  StopSim();
  // A chain end off the dword grid cannot be repaired.
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003, Zeros(0, 0x42) + Preset(0x4A, {0x3C}), 0x42));
  ASSERT_EQ(DumpEFuse(io_.get(), A(), false, true), 0u);
  io_->RecFlag = 1;
  console_.Clear();
  EXPECT_EQ(CheckNICEfuseContent(io_.get(), A()), E_PG_EFUSE_NOT_DW_ALIGN);
  EXPECT_EQ(console_.Text(),
            "#0 Can not recovery Efuse !!! lastEndByte = 42\nRemainder NIC Efuse Content error !!! \n");
}

// A map file dumped from one chip loads into a blank one; a used or non-blank
// fuse is refused before anything is written.
TEST_F(Dump, LoadFromMapFile) {
  ASSERT_NO_FATAL_FAILURE(EnterScratchFolder());
  const Bytes chain = {0x00, 0x20, 0xDC, 0x26, 0x01, 0x25, 0xC0, 0x00, 0x02, 0x51, 0x4D, 0x68, 0x00, 0x01};
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001, Zeros(0, 0x10) + Preset(0x10, chain)));
  const std::string map = "EF7350B.map";
  ASSERT_EQ(DumpEfuseToTextFile(io_.get(), A(), map.c_str()), 0u);
  StopSim();

  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2001, variant == 2 ? Preset(0x50, {0x7F}) : ""));
    std::snprintf(io_->Files.MapFile, sizeof io_->Files.MapFile, "%s", map.c_str());
    io_->PgTarget = kTargetEfuse;
    A()->EfuseWrCnt = variant == 1 ? 1 : 0;
    Mark();
    const PG_Status rc = LoadEFuse(io_.get(), A());
    if (variant == 0) {
      EXPECT_EQ(rc, 0u);
      EXPECT_EQ(io_->EfuseMapEndOfAutoload, 0x1Eu);
      EXPECT_EQ(Fuse(0, 0x1F), Bytes(0x10, 0x00) + chain + Bytes{0xFF});
      EXPECT_EQ(ProgramCommands(), 0x1Eu);  // every byte of the map but the blank ones
    } else {
      EXPECT_EQ(rc, E_PG_EFUSE_NOT_EMPTY);
      EXPECT_EQ(ProgramCommands(), 0u);
      EXPECT_EQ(console_.Text(), variant == 1 ? "#0 Efuse WrCnt = 1.\nError: EFUSE not empty !!!\n"
                                              : "Error: EFUSE not empty !!! offset = 50, data = 7f\n"
                                                "Not support load from file !!!\n");
    }
    StopSim();
  }
}

// Chip 0x3201 may already hold the start of the map file: only the rest is
// written; a fuse that holds something else is refused.
TEST_F(Dump, LoadContinuesWhatChip3201Holds) {
  ASSERT_NO_FATAL_FAILURE(EnterScratchFolder());
  const Bytes head = {0x00, 0x20, 0xDC, 0x26, 0x01};
  const Bytes tail = {0x20, 0xDC, 0x2A, 0x02};
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x3201, Preset(0, head + tail)));
  ASSERT_EQ(DumpEfuseToTextFile(io_.get(), A(), "EF7320CvA.map"), 0u);
  StopSim();
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same);
    Bytes held = head;
    if (!same) held[4] = 0x00;
    ASSERT_NO_FATAL_FAILURE(SetUpChip(0x3201, Preset(0, held), 5));
    std::snprintf(io_->Files.MapFile, sizeof io_->Files.MapFile, "%s", "EF7320CvA.map");
    io_->PgTarget = kTargetEfuse;
    Mark();
    if (same) {
      EXPECT_EQ(LoadEFuse(io_.get(), A()), 0u);
      EXPECT_EQ(Fuse(0, 10), head + tail + Bytes{0xFF});
      EXPECT_EQ(ProgramCommands(), tail.size());
    } else {
      EXPECT_EQ(LoadEFuse(io_.get(), A()), E_PG_EFUSE_NOT_EMPTY);
      EXPECT_EQ(console_.Text(), "offset = 4 data mismatch !!!\nNot support load from file !!!\n");
      EXPECT_EQ(Log(), "offset = 4  data mismatch !!!\nNot support load from file !!!\n");
      EXPECT_EQ(ProgramCommands(), 0u);
    }
    StopSim();
  }
}

TEST_F(Dump, LoadRefusesMapOffTheDwordGrid) {
  ASSERT_NO_FATAL_FAILURE(EnterScratchFolder());
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4001));
  std::string text;
  // A map holds the fuse up to where area 1 begins (464 on this chip).
  for (std::uint32_t p = 0; p < 464; ++p) text += p < 0x1A2 ? "00 " : "FF ";
  const std::string map = "EF7330.map";
  WriteFile(map, text);
  std::snprintf(io_->Files.MapFile, sizeof io_->Files.MapFile, "%s", map.c_str());
  io_->PgTarget = kTargetEfuse;
  Mark();
  EXPECT_EQ(LoadEFuse(io_.get(), A()), E_PG_EFUSE_NOT_DW_ALIGN);
  EXPECT_EQ(console_.Text(), "#0 Efuse not DWORD Alignment!!! EfuseMapEndOfAutoload = 1a2\n");
  EXPECT_EQ(ProgramCommands(), 0u);
}

// Requests of the whole-fuse operations on a 2 KiB fuse (chip 0x4101). The
// tool's own time per request is a figure: perf/efuse_figures.
TEST_F(Dump, RequestsOnTwoKilobyteFuse) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4101));
  // A dword read is 8 requests: write enable (2), command, two polls (the
  // controller is busy at the first), data, write disable (2); a byte read on
  // this chip is a dword read.
  struct Case {
    const char* name;
    std::uint32_t action;
    bool intrbl;
    std::size_t requests;
  } cases[] = {
      {"dump, area 0", 14, false, 324 * 8},
      {"dump with /intrbl", 14, true, (324 + 752) * 8},
      {"verify", 7, false, (324 + 81) * 8},  // area 1 up to its end marker at 1376
      {"text dump", 14, false, 1296 * 8},
      {"text dump with /intrbl", 14, true, 2048 * 8},
  };
  const std::string file = sim_.Root() + "/EF7330B.map";
  for (const Case& c : plat::testing::TableShare(cases)) {
    SCOPED_TRACE(c.name);
    io_->PgAction = c.action;
    io_->IntrblFlag = c.intrbl;
    const std::string name = c.name;
    Mark();
    PG_Status rc = 0;
    if (name.rfind("dump", 0) == 0) rc = DumpEFuse(io_.get(), A(), false, true);
    if (name == "verify") rc = CheckEfuseTable(io_.get(), A(), 1287);
    if (name.rfind("text", 0) == 0) rc = DumpEfuseToTextFile(io_.get(), A(), file.c_str());
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(Requests(), c.requests);
  }
}

}  // namespace
