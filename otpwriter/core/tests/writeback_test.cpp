// The CFG write-back: counting, line rewrite, the files it writes and what a
// crash or a failure at any step leaves behind; the single-instance lock; the
// MAC registers against the simulated driver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <filesystem>

#include "linkprobe/access/linkprobe.h"
#include "otpwriter/core/cfg_syntax.h"
#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/safe_file.h"
#include "otpwriter/core/startup.h"
#include "otpwriter/core/tests/formats_util.h"
#include "otpwriter/core/tests/sim_tool.h"
#include "otpwriter/core/tests/test_util.h"
#include "platform/filelock.h"
#include "platform/host.h"
#include "platform/testing/station_rule_cases.h"

namespace {

using namespace otp;
using otptest::NewRecord;
using Bytes = std::vector<std::uint8_t>;

TEST(AdvanceNodeId, CarriesOverTheLastThreeBytes) {
  struct Case {
    Bytes in, out;
    bool wrapped;
  } cases[] = {
      {{0x12, 0x34, 0x56, 0x00, 0x00, 0x00}, {0x12, 0x34, 0x56, 0x00, 0x00, 0x01}, false},
      {{0x12, 0x34, 0x56, 0x00, 0xFF, 0xFF}, {0x12, 0x34, 0x56, 0x01, 0x00, 0x00}, false},
      {{0x12, 0x34, 0x56, 0xFD, 0xFF, 0xFF}, {0x12, 0x34, 0x56, 0xFE, 0x00, 0x00}, false},
      {{0x12, 0x34, 0x56, 0xFE, 0xFF, 0xFF}, {0x12, 0x34, 0x56, 0x00, 0x00, 0x00}, true},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}, true},
      {{0x00, 0x00, 0x00, 0x00, 0x12, 0xFE}, {0x00, 0x00, 0x00, 0x00, 0x12, 0xFF}, false},
  };
  for (const auto& c : cases) {
    std::uint8_t next[6];
    EXPECT_EQ(AdvanceNodeId(c.in.data(), next), c.wrapped);
    EXPECT_EQ(otptest::Hex({next, next + 6}), otptest::Hex(c.out));
  }
}

TEST(AdvanceSerialText, HexadecimalTextWithCarry) {
  const std::pair<const char*, const char*> cases[] = {
      {"00009F", "0000A0"}, {"FFFFFF", "000000"}, {"000009", "00000A"}, {"0000FF", "000100"}, {"12345E", "12345F"}};
  for (auto [in, out] : cases) {
    char text[7] = {};
    std::memcpy(text, in, 6);
    AdvanceSerialText(text);
    EXPECT_STREQ(text, out) << in;
  }
  std::size_t pos[6];
  EXPECT_FALSE(SerialTextPositions(0, pos));
  ASSERT_TRUE(SerialTextPositions(1, pos));
  EXPECT_EQ(pos[5], 10u);
  ASSERT_TRUE(SerialTextPositions(2, pos));
  EXPECT_EQ(pos[0], 3u);
  ASSERT_TRUE(SerialTextPositions(3, pos));
  EXPECT_EQ(pos[0], 6u);
  ASSERT_TRUE(SerialTextPositions(7, pos));
  EXPECT_EQ(pos[5], 12u);
}

TEST(RewriteCfgLine, Cases) {
  const std::uint8_t node[6] = {0x12, 0x34, 0x56, 0x00, 0x00, 0x01};
  const std::uint8_t sn[6] = {'0', '0', '0', '0', 'A', '0'};
  struct Case {
    const char* line;
    const std::uint8_t* value;
    int result;
    const char* out;
  } cases[] = {
      {"NODEID = 12 34 56 00 00 00\n", node, 0, "NODEID = 12 34 56 00 00 01\n"},
      {"NODEID=12 34 56 00 00 00\n", node, 0, "NODEID=12 34 56 00 00 01\n"},
      {"  nodeid   =   12 34 56 00 00 00\n", node, 0, "  nodeid   =   12 34 56 00 00 01\n"},
      {"NODEID = 12 34 56 00 00 00 ; next one\n", node, 0, "NODEID = 12 34 56 00 00 01\n; next one\n"},
      {"NODEID = 12 34 56 00 00 00;next one\n", node, 0, "NODEID = 12 34 56 00 00 01\n;next one\n"},
      {"NODEID = 12 34 56 00 00 00", node, 0, "NODEID = 12 34 56 00 00 01\n"},
      {"NODEID = 1\n", node, 0, "NODEID = 12 34 56 00 00 01\n"},
      {"NODEID : 12 34 56 00 00 00\n", node, 1, "NODEID : 12 34 56 00 00 00\n"},
      {"SN = 30 30 30 30 39 46\n", sn, 0, "SN = 00 00 A0\n"},
      {"  sn= 00 00 9F ;serial\n", sn, 0, "  sn= 00 00 A0\n;serial\n"},
  };
  for (const auto& c : cases) {
    char line[320] = {};
    std::snprintf(line, sizeof line, "%s", c.line);
    otptest::CapturedConsole console;
    EXPECT_EQ(RewriteCfgLine(line, sizeof line, c.value), c.result) << c.line;
    EXPECT_STREQ(line, c.out);
    EXPECT_EQ(console.Text(), c.result ? "This character should be '='\n" : "");
  }
  // An '=' beyond the 80 examined columns is not found.
  std::string far = "NODEID" + std::string(80, ' ') + "= 12 34 56 00 00 00\n";
  char line[320] = {};
  std::snprintf(line, sizeof line, "%s", far.c_str());
  otptest::CapturedConsole console;
  EXPECT_EQ(RewriteCfgLine(line, sizeof line, node), 1);
  // A long comment after a short value is cut to the buffer, never past it.
  std::string longComment = "NODEID = 1;" + std::string(150, 'c') + "\n";
  char small[160] = {};
  std::snprintf(small, sizeof small, "%s", longComment.c_str());
  EXPECT_EQ(RewriteCfgLine(small, sizeof small, node), 0);
  EXPECT_EQ(std::strlen(small), 159u);
}

// ---- the write-back in a folder -----------------------------------------------------------

const char kCfg[] =
    "; EF7320BvB.cfg\r\n"
    "NODEID = 12 34 56 00 00 0F\r\n"
    "VID = 17 EF\r\n"
    "SN = 30 30 30 30 39 46\r\n"
    "VERSION_INFO = 1.029\r\n";

class WriteBack : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    io_ = NewRecord();
    otptest::NameTables(io_.get());
    io_->PgTarget = kTargetEfuse;
    io_->PgAction = 7;
    std::snprintf(io_->Files.CfgFile, sizeof io_->Files.CfgFile, "EF7320BvB.cfg");
    std::snprintf(io_->Files.BakFile, sizeof io_->Files.BakFile, "EF7320BvB.bak");
    std::snprintf(io_->Files.NodeIdCfgFile, sizeof io_->Files.NodeIdCfgFile, "EFNodeID.cfg");
    std::snprintf(io_->Files.NodeIdBakFile, sizeof io_->Files.NodeIdBakFile, "EFNodeID.bak");
    otptest::SetData(io_->EfuseCfgTable[1], {0x12, 0x34, 0x56, 0x00, 0x00, 0x0F});
    otptest::SetData(io_->EfuseCfgTable[24], {'0', '0', '0', '0', '9', 'F'});
    io_->Caps.HwSuppSnFormatVer = 0;
    adapter_.NicNumber = 0;
  }
  void TearDown() override { otp::testing::SetSafeWriteFaultHook(nullptr); }

  // One job's write-back at its end.
  PG_Status Run() {
    console_.Clear();
    StartNodeIdJob(io_.get());
    return UpdateCfgFile(io_.get(), &adapter_);
  }
  std::string Cfg(const char* name = "EF7320BvB.cfg") { return otptest::ReadBytes(dir_ / name); }

  // The NODEID the CFG parser reads from a file; empty when it does not parse.
  std::string ParsedNodeId(const std::string& name) {
    std::uint8_t node[6] = {};
    auto handler = [](void* ctx, QmIoRequest*, PgAdapter*, std::uint8_t slot, char* values) {
      if (slot == 1 && !ParseCfgHexBytes(values, static_cast<std::uint8_t*>(ctx), 6)) return kCfgValueError;
      return 0;
    };
    otptest::CapturedConsole quiet;
    if (ParseCfgFile(io_.get(), &adapter_, name.c_str(), 65, 56, true, handler, node) != 0) return "";
    return otptest::Hex({node, node + 6});
  }

  otptest::TempFolder dir_;
  otptest::RecordPtr io_;
  PgAdapter adapter_{};
  otptest::CapturedConsole console_;
};

TEST_F(WriteBack, AdvancesNodeIdAndKeepsEverythingElse) {
  otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
  ASSERT_EQ(Run(), 0u) << console_.Text();
  std::string expected = kCfg;
  expected.replace(expected.find("00 00 0F"), 8, "00 00 10");
  EXPECT_EQ(Cfg(), expected);
  EXPECT_EQ(Cfg("EF7320BvB.bak"), kCfg) << "the backup is the old file byte for byte";
  EXPECT_EQ(console_.Text(), "Update Efuse/Eeprom CFG file...\n");
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"EF7320BvB.bak", "EF7320BvB.cfg"}));
  EXPECT_EQ(ParsedNodeId("EF7320BvB.cfg"), "12 34 56 00 00 10");
}

TEST_F(WriteBack, LinesAreChosenByTheParsersRules) {
  otptest::WriteBytes(dir_ / "EF7320BvB.cfg",
                      ";NODEID = 00 00 00 00 00 00\r\n"
                      "  nodeid = 12 34 56 00 00 0F ;comment\r\n"
                      "VID = 17 EF;NODEID in a comment\r\n"
                      "VERSION_INFO = 1.029\r\n");
  ASSERT_EQ(Run(), 0u) << console_.Text();
  EXPECT_EQ(Cfg(),
            ";NODEID = 00 00 00 00 00 00\r\n"
            "  nodeid = 12 34 56 00 00 10\r\n"
            ";comment\r\n"
            "VID = 17 EF;NODEID in a comment\r\n"
            "VERSION_INFO = 1.029\r\n");
  EXPECT_EQ(ParsedNodeId("EF7320BvB.cfg"), "12 34 56 00 00 10");
}

TEST_F(WriteBack, AnUpperCaseCfgIsRewrittenInPlace) {
  otptest::WriteBytes(dir_ / "EF7320BVB.CFG", kCfg);
  ASSERT_EQ(Run(), 0u) << console_.Text();
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"EF7320BVB.CFG", "EF7320BvB.bak"}));
  EXPECT_NE(Cfg("EF7320BVB.CFG").find("NODEID = 12 34 56 00 00 10\r\n"), std::string::npos);
}

TEST_F(WriteBack, MissingNodeIdLineFails) {
  const std::string text = "VID = 17 EF\r\nVERSION_INFO = 1.029\r\n";
  otptest::WriteBytes(dir_ / "EF7320BvB.cfg", text);
  EXPECT_EQ(Run(), E_PG_CHECK_CFG_FILE);
  EXPECT_NE(console_.Text().find("#0 No NODEID line to advance in EF7320BvB.cfg !!!\n"), std::string::npos);
  EXPECT_EQ(Cfg(), text);
}

struct SwitchCase {
  const char* name;
  std::uint32_t QmIoRequest::*flag;
  bool boardsOwn = false;  // the CFG's parse kept the NODEID the board's medium holds
};

TEST_F(WriteBack, SwitchesThatKeepNodeId) {
  const SwitchCase cases[] = {{"/nicmac", &QmIoRequest::NicmacFlag},
                              {"/manchg", &QmIoRequest::ManchgFlag, true},
                              {"/effreep", &QmIoRequest::EffreepFlag}};
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
    io_.get()->*c.flag = 1;
    StartNodeIdJob(io_.get());
    io_->ManchgKeptNodeId = c.boardsOwn;  // as the job's parse leaves it
    EXPECT_EQ(UpdateCfgFile(io_.get(), &adapter_), 0u);
    EXPECT_EQ(Cfg(), kCfg);
    EXPECT_EQ(Cfg("EF7320BvB.bak"), kCfg);
    io_.get()->*c.flag = 0;
    io_->ManchgKeptNodeId = 0;
  }
}

// "/manchg" on a board without a NODEID of its own writes the file's: the
// file hands out the next one, as without the switch.
TEST_F(WriteBack, ManchgOnABoardWithoutItsOwnNodeIdAdvances) {
  otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
  io_->ManchgFlag = 1;
  EXPECT_EQ(Run(), 0u);
  EXPECT_NE(Cfg().find("NODEID = 12 34 56 00 00 10\r\n"), std::string::npos) << Cfg();
  EXPECT_EQ(Cfg("EF7320BvB.bak"), kCfg);
}

TEST_F(WriteBack, CfgnchgLeavesTheFiles) {
  otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
  io_->CfgnchgFlag = 1;
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(console_.Text(), "Configure File Is Not Changed\n");
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"EF7320BvB.cfg"});
}

TEST_F(WriteBack, SerialNumberWithCfgsnchg) {
  otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
  io_->Caps.HwSuppSnFormatVer = 4;  // characters 7 to 12
  otptest::SetData(io_->EfuseCfgTable[24], {'Q', 'M', 'X', '1', '2', '3', '4', '5', '6', '7', '8', 'F', 'F'});
  io_->CfgsnchgFlag = 1;
  ASSERT_EQ(Run(), 0u);
  EXPECT_NE(Cfg().find("SN = 56 79 00\r\n"), std::string::npos) << Cfg();
  io_->CfgsnchgFlag = 0;
  otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
  ASSERT_EQ(Run(), 0u);
  EXPECT_NE(Cfg().find("SN = 30 30 30 30 39 46\r\n"), std::string::npos);
}

// The serial-number counter counts on from the serial number the board
// carries after the job, and never moves below what the file holds: a board
// that kept its own, lower serial number (programmed again without
// "/wrsn") leaves the line as it stands, whether the job's CFG copy holds
// the board's number (EEPROM) or the file's (eFuse).
TEST_F(WriteBack, TheSerialNumberCounterNeverMovesBack) {
  const struct {
    const char* name;
    const char* held;   // the file's SN line
    const char* cfg;    // the job's CFG copy of SN
    const char* board;  // the board's own before the job, nullptr: none
    bool wrsn;
    const char* after;
  } cases[] = {
      {"board keeps its lower SN, copy holds it", "00 00 04", "000001", "000001", false, "00 00 04"},
      {"board keeps its lower SN, copy holds the file's", "00 00 04", "000004", "000001", false, "00 00 04"},
      {"board forced to the file's SN", "00 00 04", "000004", "000001", true, "00 00 05"},
      {"blank board", "00 00 04", "000004", nullptr, false, "00 00 05"},
      {"board holds the file's SN", "00 00 04", "000004", "000004", false, "00 00 05"},
      {"board holds a higher SN", "00 00 04", "000009", "000009", false, "00 00 0A"},
      {"the last SN ends the range: the line stays", "FF FF FF", "FFFFFF", nullptr, false, "FF FF FF"},
      {"board keeps the last SN, the line lower", "00 00 01", "000001", "FFFFFF", false, "00 00 01"},
      {"lower-case digits on the board count as hexadecimal", "00 00 04", "000004", "00000f", false, "00 00 10"},
      {"a line the parser refuses is rewritten", "00 0 004", "000004", nullptr, false, "00 00 05"},
  };
  io_->Caps.HwSuppSnFormatVer = 4;  // characters 7 to 12
  io_->CfgsnchgFlag = 1;
  auto data = [](const char* digits) {
    std::vector<std::uint8_t> d = {'Q', 'M', 'X', '1', '2', '3', '4'};
    d.insert(d.end(), digits, digits + 6);
    return d;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    otptest::WriteBytes(dir_ / "EF7320BvB.cfg", std::string("NODEID = 12 34 56 00 00 0F\r\nSN = ") + c.held +
                                                    "\r\nVERSION_INFO = 1.029\r\n");
    otptest::SetData(io_->EfuseCfgTable[24], data(c.cfg));
    io_->EfuseNicTable[24] = ItemSlot{};
    if (c.board) otptest::SetData(io_->EfuseNicTable[24], data(c.board));
    io_->WrsnFlag = c.wrsn ? 1 : 0;
    ASSERT_EQ(Run(), 0u) << console_.Text();
    EXPECT_EQ(Cfg(), std::string("NODEID = 12 34 56 00 00 10\r\nSN = ") + c.after + "\r\nVERSION_INFO = 1.029\r\n");
    // The job that wrote the last serial number says that the line stays.
    const bool last = std::string(c.board && !c.wrsn ? c.board : c.cfg) == "FFFFFF";
    EXPECT_EQ(console_.Text().find("#0 Warning: SN FF FF FF is the last serial number, the SN line of EF7320BvB.cfg "
                                   "stays at it !!!\n") != std::string::npos,
              last && (!c.board || c.wrsn))
        << console_.Text();
  }
}

// The keyword lookup reads "SNX" as SN: the line gets the serial form, which
// the SN item's parse accepts, never six NODEID bytes.
TEST_F(WriteBack, SerialFormFollowsTheKeywordLookupThatChoseTheLine) {
  otptest::WriteBytes(dir_ / "EF7320BvB.cfg", "NODEID = 12 34 56 00 00 0F\r\nSNX = 30 30 30 30 39 46\r\nVERSION_INFO = 1.029\r\n");
  io_->Caps.HwSuppSnFormatVer = 4;
  otptest::SetData(io_->EfuseCfgTable[24], {'Q', 'M', 'X', '1', '2', '3', '4', '5', '6', '7', '8', 'F', 'F'});
  io_->CfgsnchgFlag = 1;
  ASSERT_EQ(Run(), 0u) << console_.Text();
  EXPECT_EQ(Cfg(), "NODEID = 12 34 56 00 00 10\r\nSNX = 56 79 00\r\nVERSION_INFO = 1.029\r\n");
  // The SN item's value form: three pairs of characters.
  auto handler = [](void*, QmIoRequest*, PgAdapter*, std::uint8_t slot, char* values) {
    std::uint8_t pairs[3];
    if (slot == 24 && !ParseCfgHexBytes(values, pairs, 3)) return kCfgValueError;
    return 0;
  };
  otptest::CapturedConsole quiet;
  EXPECT_EQ(ParseCfgFile(io_.get(), &adapter_, "EF7320BvB.cfg", 65, 56, true, handler, nullptr), 0u);
}

TEST_F(WriteBack, WrapAroundWarns) {
  otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
  otptest::SetData(io_->EfuseCfgTable[1], {0x12, 0x34, 0x56, 0xFE, 0xFF, 0xFF});
  ASSERT_EQ(Run(), 0u);
  EXPECT_NE(console_.Text().find("#0 Warning: NODEID wraps around to 12 34 56 00 00 00 !!!\n"), std::string::npos);
  EXPECT_NE(Cfg().find("NODEID = 12 34 56 00 00 00\r\n"), std::string::npos);
}

TEST_F(WriteBack, MgmtmacAdvancesTheNodeIdFile) {
  otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
  const std::string nodeFile = "NODEID = 12 34 56 00 00 0F\r\nSTARTID = 12 34 56 00 00 00\r\nENDID = 12 34 56 00 FF FF\r\n";
  otptest::WriteBytes(dir_ / "EFNodeID.CFG", nodeFile);
  io_->MgmtmacFlag = 1;
  ASSERT_EQ(Run(), 0u) << console_.Text();
  EXPECT_EQ(Cfg(), kCfg) << "the CFG's NODEID stays";
  EXPECT_EQ(Cfg("EFNodeID.CFG"), "NODEID = 12 34 56 00 00 10\r\nSTARTID = 12 34 56 00 00 00\r\nENDID = 12 34 56 00 FF FF\r\n");
  EXPECT_EQ(Cfg("EFNodeID.bak"), nodeFile);
}

// Two tool folders sharing one CFG (and with "/mgmtmac" one NodeID file)
// through symbolic links: the write-back replaces the file each link names,
// in that file's own folder; the links stay links, so the other folder's next
// run takes the advanced NODEID. Each backup goes beside the file it backs
// up, never into the folder of the link, and the compare reads it there.
TEST_F(WriteBack, ALinkedCfgIsReplacedWhereItLivesAndStaysLinked) {
  std::filesystem::create_directory(dir_ / "shared");
  otptest::WriteBytes(std::filesystem::path(dir_.path()) / "shared" / "EF7320BvB.cfg", kCfg);
  std::filesystem::create_symlink("shared/EF7320BvB.cfg", dir_ / "EF7320BvB.cfg");
  ASSERT_EQ(Run(), 0u) << console_.Text();
  std::string advanced = kCfg;
  advanced.replace(advanced.find("00 00 0F"), 8, "00 00 10");
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "EF7320BvB.cfg"));
  EXPECT_EQ(Cfg("shared/EF7320BvB.cfg"), advanced);
  EXPECT_EQ(Cfg(), advanced);
  EXPECT_EQ(Cfg("shared/EF7320BvB.bak"), kCfg);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"EF7320BvB.cfg", "shared"}));
  EXPECT_EQ(CompareFileOf(io_.get(), "ef7320bvb.BAK"), dir_.path() + "/shared/EF7320BvB.bak");
  EXPECT_EQ(CompareFileOf(io_.get(), "other.bak"), "other.bak");

  const std::string nodeFile = "NODEID = 12 34 56 00 00 0F\r\n";
  otptest::WriteBytes(std::filesystem::path(dir_.path()) / "shared" / "EFNodeID.cfg", nodeFile);
  std::filesystem::create_symlink("shared/EFNodeID.cfg", dir_ / "EFNodeID.cfg");
  io_->MgmtmacFlag = 1;
  ASSERT_EQ(Run(), 0u) << console_.Text();
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "EFNodeID.cfg"));
  EXPECT_EQ(Cfg("shared/EFNodeID.cfg"), "NODEID = 12 34 56 00 00 10\r\n");
  EXPECT_EQ(Cfg("shared/EFNodeID.bak"), nodeFile);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "EFNodeID.bak"));
}

// The backup of a file reached through a link takes the name of the file the
// link names; a file in the tool's folder keeps its ".bak" name there.
TEST_F(WriteBack, ABackupIsNamedAfterTheFileItBacksUp) {
  std::filesystem::create_directory(dir_ / "line");
  const std::string line = dir_.path() + "/line/";
  for (const char* name : {"station7.cfg", "station8", "old.bak"}) otptest::WriteBytes(line + name, kCfg);
  struct Row {
    const char* target;  // what EF7320BvB.cfg links to; null: no link
    std::string backup;
  };
  const Row rows[] = {{nullptr, "EF7320BvB.bak"},
                      {"line/station7.cfg", line + "station7.bak"},
                      {"line/station8", line + "station8.bak"},
                      {"line/old.bak", line + "old.bak.bak"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.backup);
    std::filesystem::remove(dir_ / "EF7320BvB.cfg");
    if (r.target) std::filesystem::create_symlink(r.target, dir_ / "EF7320BvB.cfg");
    else otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
    EXPECT_EQ(BackupFileOf(io_->Files.CfgFile, io_->Files.BakFile), r.backup);
  }
  ASSERT_EQ(Run(), 0u) << console_.Text();
  EXPECT_EQ(Cfg("line/old.bak.bak"), kCfg);
  EXPECT_EQ(Cfg("line/old.bak"), std::string(kCfg).replace(std::string(kCfg).find("00 00 0F"), 8, "00 00 10"));
}

// A backup that is a symbolic link to a file not there yet is written where
// the link points; the link stays a link (a dump through a link alike).
TEST_F(WriteBack, ABackupLinkToAMissingFileIsWrittenWhereItPoints) {
  std::filesystem::create_directory(dir_ / "shared");
  otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
  std::filesystem::create_symlink("shared/EF7320BvB.bak", dir_ / "EF7320BvB.bak");
  ASSERT_EQ(Run(), 0u) << console_.Text();
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "EF7320BvB.bak"));
  EXPECT_EQ(Cfg("shared/EF7320BvB.bak"), kCfg);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"EF7320BvB.bak", "EF7320BvB.cfg", "shared"}));
}

// A NodeID file with a second name is refused like the CFG: nothing written.
TEST_F(WriteBack, ANodeIdFileWithASecondNameIsRefusedBeforeTheJob) {
  otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
  otptest::WriteBytes(dir_ / "EFNodeID.cfg", "NODEID = 12 34 56 00 00 0F\r\n");
  std::filesystem::create_hard_link(dir_ / "EFNodeID.cfg", dir_ / "EFNodeID-line2.cfg");
  io_->MgmtmacFlag = 1;
  console_.Clear();
  EXPECT_EQ(CheckCfgWriteBack(io_.get(), &adapter_), E_PG_FILE_OPEN_ERROR);
  EXPECT_EQ(console_.Text(), "#0 CFG file can not be updated, nothing is written !!!\n");
}

TEST_F(WriteBack, ReadOnlyBackupNeverEmptiesOrRevertsTheCfg) {
  otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
  otptest::WriteBytes(dir_ / "EF7320BvB.bak", "NODEID = 00 00 00 00 00 01\r\n");
  ASSERT_EQ(::chmod((dir_ / "EF7320BvB.bak").c_str(), 0444), 0);
  EXPECT_EQ(Run(), E_PG_FILE_OPEN_ERROR);
  EXPECT_NE(console_.Text().find("open file EF7320BvB.bak Failed\n"), std::string::npos);
  EXPECT_EQ(Cfg(), kCfg);
  EXPECT_EQ(Cfg("EF7320BvB.bak"), "NODEID = 00 00 00 00 00 01\r\n");
  EXPECT_EQ(dir_.Names().size(), 2u) << "no temporary file is left";
}

TEST_F(WriteBack, UnreadableCfgIsNotTouched) {
  EXPECT_EQ(Run(), E_PG_FILE_OPEN_ERROR);
  EXPECT_NE(console_.Text().find("open file EF7320BvB.cfg Failed\n"), std::string::npos);
  EXPECT_TRUE(dir_.Names().empty());
}

TEST_F(WriteBack, ACrashBetweenAnyTwoStepsLeavesAParsingCfgAndACompleteBackup) {
  static std::string crashFile;
  static SafeWriteStep crashStep;
  const std::string previousBak = "NODEID = 12 34 56 00 00 0E\r\nVERSION_INFO = 1.029\r\n";
  std::string advanced = kCfg;
  advanced.replace(advanced.find("00 00 0F"), 8, "00 00 10");
  for (const char* file : {"EF7320BvB.bak", "EF7320BvB.cfg"}) {
    for (SafeWriteStep step : {SafeWriteStep::CreateTemp, SafeWriteStep::WriteTemp, SafeWriteStep::FlushTemp,
                               SafeWriteStep::CloseTemp, SafeWriteStep::Rename, SafeWriteStep::FlushFolder}) {
      SCOPED_TRACE(::testing::Message() << file << " step " << static_cast<int>(step));
      for (const std::string& name : dir_.Names()) std::remove((dir_ / name).c_str());
      otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
      otptest::WriteBytes(dir_ / "EF7320BvB.bak", previousBak);
      crashFile = file;
      crashStep = step;
      otp::testing::SetSafeWriteFaultHook(
          [](std::string_view name, SafeWriteStep s) { return name == crashFile && s == crashStep; });
      Run();
      otp::testing::SetSafeWriteFaultHook(nullptr);
      const std::string cfg = Cfg();
      const std::string bak = Cfg("EF7320BvB.bak");
      EXPECT_TRUE(cfg == kCfg || cfg == advanced);
      EXPECT_FALSE(ParsedNodeId("EF7320BvB.cfg").empty());
      EXPECT_TRUE(bak == previousBak || bak == kCfg) << "the backup is always a complete file";
      if (cfg == advanced) {
        EXPECT_EQ(bak, kCfg) << "a new CFG only after a complete backup";
      }
      const bool bakDone = std::string(file) == "EF7320BvB.cfg" || step == SafeWriteStep::FlushFolder;
      EXPECT_EQ(bak == kCfg, bakDone);
      // The next write-back removes what the killed one left of its own, and
      // only that: another file's temporary file stays.
      otptest::WriteBytes(dir_ / ".EFNodeID.cfg.qmtmpAbC123", "another file's\r\n");
      ASSERT_EQ(Run(), 0u) << console_.Text();
      EXPECT_EQ(dir_.Names(), (std::vector<std::string>{".EFNodeID.cfg.qmtmpAbC123", "EF7320BvB.bak", "EF7320BvB.cfg"}));
    }
  }
}

// Before a write job's first write: the CFG and its ".bak" must be files the
// write-back can replace, the CFG no longer than it reads; a missing CFG is
// left to the parser.
TEST_F(WriteBack, FilesThatCannotBeWrittenBackAreFoundBeforeTheJob) {
  struct Row {
    const char* what;
    void (*make)(const std::filesystem::path& dir);
    PG_Status code;
    const char* named;
    const char* unsaid = nullptr;
  };
  const Row rows[] = {
      {"files in order", [](const std::filesystem::path&) {}, E_PG_SUCCESS, nullptr},
      {"no .bak yet", [](const std::filesystem::path& d) { std::filesystem::remove(d / "EF7320BvB.bak"); },
       E_PG_SUCCESS, nullptr},
      {"no CFG", [](const std::filesystem::path& d) { std::filesystem::remove(d / "EF7320BvB.cfg"); }, E_PG_SUCCESS,
       nullptr},
      {".bak is a folder",
       [](const std::filesystem::path& d) {
         std::filesystem::remove(d / "EF7320BvB.bak");
         std::filesystem::create_directory(d / "EF7320BvB.bak");
       },
       E_PG_FILE_OPEN_ERROR, "open file EF7320BvB.bak Failed\n"},
      {".bak read-only",
       [](const std::filesystem::path& d) { std::filesystem::permissions(d / "EF7320BvB.bak", std::filesystem::perms::owner_read); },
       E_PG_FILE_OPEN_ERROR, "open file EF7320BvB.bak Failed\n"},
      // A CFG refused for its size or its names opened well: only the
      // refusal is said.
      {"CFG over 1 MiB",
       [](const std::filesystem::path& d) {
         otptest::WriteBytes(d / "EF7320BvB.cfg", std::string(kCfg) + std::string((1u << 20), ';'));
       },
       E_PG_FILE_OPEN_ERROR, "#0 CFG file can not be updated, nothing is written !!!\n", "open file"},
      // Two tool folders sharing one CFG through a hard link: the replacement
      // would give this folder a new file and leave the other on the old NODEID.
      {"CFG with a second name",
       [](const std::filesystem::path& d) {
         std::filesystem::create_directory(d / "other");
         std::filesystem::create_hard_link(d / "EF7320BvB.cfg", d / "other" / "EF7320BvB.cfg");
       },
       E_PG_FILE_OPEN_ERROR, "#0 CFG file can not be updated, nothing is written !!!\n", "open file"},
      {".bak with a second name",
       [](const std::filesystem::path& d) {
         std::filesystem::create_directory(d / "other");
         std::filesystem::create_hard_link(d / "EF7320BvB.bak", d / "other" / "EF7320BvB.bak");
       },
       E_PG_SUCCESS, nullptr},
      {"CFG through a symbolic link",
       [](const std::filesystem::path& d) {
         std::filesystem::create_directory(d / "other");
         std::filesystem::rename(d / "EF7320BvB.cfg", d / "other" / "EF7320BvB.cfg");
         std::filesystem::create_symlink("other/EF7320BvB.cfg", d / "EF7320BvB.cfg");
       },
       E_PG_SUCCESS, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove_all(dir_ / "EF7320BvB.bak");
    std::filesystem::remove_all(dir_ / "other");
    std::filesystem::remove(dir_ / "EF7320BvB.cfg");
    otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
    otptest::WriteBytes(dir_ / "EF7320BvB.bak", kCfg);
    r.make(dir_.path());
    console_.Clear();
    EXPECT_EQ(CheckCfgWriteBack(io_.get(), &adapter_), r.code);
    if (r.named) {
      EXPECT_NE(console_.Text().find(r.named), std::string::npos) << console_.Text();
    }
    if (r.unsaid) {
      EXPECT_EQ(console_.Text().find(r.unsaid), std::string::npos) << console_.Text();
    }
    // Nothing is left behind by the probe.
    for (const std::string& name : dir_.Names()) EXPECT_EQ(name.find(".qmtmp"), std::string::npos) << name;
    if (std::filesystem::exists(dir_ / "EF7320BvB.bak"))
      std::filesystem::permissions(dir_ / "EF7320BvB.bak", std::filesystem::perms::owner_all);
  }
  // A job that writes back nothing is not held up.
  std::filesystem::remove_all(dir_ / "EF7320BvB.bak");
  std::filesystem::create_directory(dir_ / "EF7320BvB.bak");
  io_->CfgnchgFlag = 1;
  EXPECT_EQ(CheckCfgWriteBack(io_.get(), &adapter_), E_PG_SUCCESS);
  io_->CfgnchgFlag = 0;
  io_->PgAction = 6;
  EXPECT_EQ(CheckCfgWriteBack(io_.get(), &adapter_), E_PG_SUCCESS);
}

// The write-back runs when the job starts writing the CFG's NODEID, once a
// job; the job's end does not advance it again. Another NODEID (the chip's
// own, a command line's) spends nothing.
TEST_F(WriteBack, SpendingTheNodeIdWritesBackOnce) {
  otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
  std::string advanced = kCfg;
  advanced.replace(advanced.find("00 00 0F"), 8, "00 00 10");
  StartNodeIdJob(io_.get());
  const std::uint8_t other[6] = {0x12, 0x34, 0x56, 0x00, 0x00, 0x01};
  EXPECT_EQ(SpendNodeId(io_.get(), &adapter_, other), E_PG_SUCCESS);
  EXPECT_EQ(io_->NodeIdSpent, 0u);
  EXPECT_EQ(Cfg(), kCfg);
  const std::uint8_t own[6] = {0x12, 0x34, 0x56, 0x00, 0x00, 0x0F};
  EXPECT_EQ(SpendNodeId(io_.get(), &adapter_, own), E_PG_SUCCESS);
  EXPECT_EQ(SpendNodeId(io_.get(), &adapter_, own), E_PG_SUCCESS);  // a retry of the same record
  EXPECT_EQ(io_->NodeIdSpent, 1u);
  EXPECT_EQ(Cfg(), advanced);
  EXPECT_EQ(Cfg("EF7320BvB.bak"), kCfg);
  EXPECT_EQ(UpdateCfgFile(io_.get(), &adapter_), E_PG_SUCCESS);
  EXPECT_EQ(Cfg(), advanced);
  EXPECT_EQ(Cfg("EF7320BvB.bak"), kCfg);
  // A failed job names the NODEID it spent.
  console_.Clear();
  ReportSpentNodeId(io_.get(), &adapter_);
  EXPECT_EQ(console_.Text(), "#0 NODEID 12 34 56 00 00 0F was written to this adapter and is spent\n");
  // "/manchg" that kept the board's own NODEID keeps the NODEID line: nothing
  // is spent.
  StartNodeIdJob(io_.get());
  io_->ManchgFlag = 1;
  io_->ManchgKeptNodeId = 1;
  EXPECT_EQ(SpendNodeId(io_.get(), &adapter_, own), E_PG_SUCCESS);
  EXPECT_EQ(io_->NodeIdSpent, 0u);
  EXPECT_EQ(io_->CfgWrittenBack, 0u);
}

// The one rule every medium's NODEID writer calls just before the NODEID's
// first byte: a NODEID the station's ledger holds goes only to a board whose
// medium, read in this job, holds it (never on the driver's report); a new
// one is entered before anything else happens; the CFG's NODEID of a "/w"
// is spent. Rows: the medium, the job, what the ledger and the board hold.
TEST_F(WriteBack, EveryNodeIdWriteMeetsTheLedgerWhereItReachesTheMedium) {
  enum class Held { kNowhere, kJobsMedium, kFuseOnly, kEepromOnly };
  struct Row {
    const char* name;
    std::uint32_t target;
    std::uint32_t action;       // PgAction, or FlashAction for the flash
    std::uint32_t QmIoRequest::*flag;  // a switch, or null
    bool typed;                 // the typed NODEID (…01), else the CFG's (…0F)
    bool ledgered;
    Held held;
    bool driverReportsIt;
    int result;
    bool entered;
    bool advanced;
  };
  using R = QmIoRequest;
  const Row rows[] = {
      {"fuse /w, new", kTargetEfuse, 7, nullptr, false, false, Held::kNowhere, false, 0, true, true},
      {"fuse /w, ledgered, the driver's word", kTargetEfuse, 7, nullptr, false, true, Held::kNowhere, true, 14, false,
       false},
      {"fuse /w, ledgered, the fuse holds it", kTargetEfuse, 7, nullptr, false, true, Held::kJobsMedium, false, 0,
       false, true},
      {"fuse /w /manchg, blank board", kTargetEfuse, 7, &R::ManchgFlag, false, false, Held::kNowhere, false, 0, true,
       true},
      {"fuse /w /manchg, blank board, ledgered", kTargetEfuse, 7, &R::ManchgFlag, false, true, Held::kNowhere, false,
       14, false, false},
      {"fuse /w /cfgnchg, ledgered", kTargetEfuse, 7, &R::CfgnchgFlag, false, true, Held::kNowhere, false, 14, false,
       false},
      {"fuse /nodeid, ledgered, the driver's word", kTargetEfuse, 32, nullptr, true, true, Held::kNowhere, true, 69,
       false, false},
      {"fuse /effreep, the EEPROM copied from holds it", kTargetEfuse, 7, &R::EffreepFlag, false, true,
       Held::kEepromOnly, false, 0, false, false},
      {"EEPROM /w, ledgered, the fuse only", kTargetEeprom, 7, nullptr, false, true, Held::kFuseOnly, false, 14, false,
       false},
      {"EEPROM /eepfref, the fuse copied from holds it", kTargetEeprom, 7, &R::EepfrefFlag, false, true,
       Held::kFuseOnly, false, 0, false, false},
      {"EEPROM /nodeid, new", kTargetEeprom, 32, nullptr, true, false, Held::kNowhere, false, 0, true, false},
      {"EEPROM /nodeid, ledgered, the driver's word", kTargetEeprom, 32, nullptr, true, true, Held::kNowhere, true,
       101, false, false},
      {"flash /nodeid, new", kTargetFlash, 32, nullptr, true, false, Held::kNowhere, false, 0, true, false},
      {"flash /nodeid, ledgered", kTargetFlash, 32, nullptr, true, true, Held::kNowhere, true, 44, false, false},
      {"flash /nodeid, ledgered, the controller holds it", kTargetFlash, 32, nullptr, true, true, Held::kJobsMedium,
       false, 0, false, false},
  };
  const std::vector<std::uint8_t> cfgId = {0x12, 0x34, 0x56, 0x00, 0x00, 0x0F};
  const std::vector<std::uint8_t> typedId = {0x12, 0x34, 0x56, 0x00, 0x00, 0x01};
  auto* info = reinterpret_cast<Direct_ADAPTER_INFO*>(adapter_.AdapterInfo.bytes);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
    otptest::WriteBytes(dir_ / "EE7320BvB.cfg", kCfg);
    std::filesystem::remove(dir_ / "otptool.ledger");
    const std::vector<std::uint8_t>& id = r.typed ? typedId : cfgId;
    const std::string entry = r.typed ? "N 123456000001\n" : "N 12345600000F\n";
    if (r.ledgered) otptest::WriteBytes(dir_ / "otptool.ledger", entry);
    io_->PgTarget = r.target;
    io_->PgAction = r.target == kTargetFlash ? 0 : r.action;
    io_->FlashAction = r.target == kTargetFlash ? r.action : 0;
    std::snprintf(io_->Files.CfgFile, sizeof io_->Files.CfgFile,
                  r.target == kTargetEeprom ? "EE7320BvB.cfg" : "EF7320BvB.cfg");
    std::snprintf(io_->Files.BakFile, sizeof io_->Files.BakFile,
                  r.target == kTargetEeprom ? "EE7320BvB.bak" : "EF7320BvB.bak");
    otptest::SetData(io_->EepromCfgTable[1], cfgId);
    for (ItemSlot* nic : {io_->EfuseNicTable, io_->EepromNicTable, io_->FlashNicTable}) {
      nic[0] = ItemSlot{};
      nic[1] = ItemSlot{};
    }
    if (r.held == Held::kJobsMedium) {
      ItemSlot* nic = r.target == kTargetFlash ? &io_->FlashNicTable[0]
                      : r.target == kTargetEeprom ? &io_->EepromNicTable[1]
                                                  : &io_->EfuseNicTable[1];
      otptest::SetData(*nic, id);
    }
    if (r.held == Held::kFuseOnly) otptest::SetData(io_->EfuseNicTable[1], id);
    if (r.held == Held::kEepromOnly) otptest::SetData(io_->EepromNicTable[1], id);
    std::memset(info->MacAddress, 0, 6);
    if (r.driverReportsIt) std::memcpy(info->MacAddress, id.data(), 6);
    if (r.flag) io_.get()->*r.flag = 1;
    StartNodeIdJob(io_.get());  // the parse of a blank board kept nothing for "/manchg"
    console_.Clear();
    EXPECT_EQ(HandOutNodeId(io_.get(), &adapter_, id.data()), r.result) << console_.Text();
    // A retry of the same record in the job: the same answer, nothing more entered.
    EXPECT_EQ(HandOutNodeId(io_.get(), &adapter_, id.data()), r.result);
    if (r.flag) io_.get()->*r.flag = 0;
    const std::string ledger = r.ledgered ? entry : "";
    EXPECT_EQ(otptest::ReadBytes(dir_ / "otptool.ledger"), r.entered ? ledger + entry : ledger);
    const char* cfg = r.target == kTargetEeprom ? "EE7320BvB.cfg" : "EF7320BvB.cfg";
    EXPECT_EQ(Cfg(cfg) != kCfg, r.advanced) << Cfg(cfg);
    if (r.result == 14 || r.result == 69 || r.result == 101 || r.result == 44) {
      EXPECT_NE(console_.Text().find("was handed out by this station before, nothing is written !!!"), std::string::npos)
          << console_.Text();
    }
  }
  // A ledger that cannot take the entry: 7, nothing spent.
  otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
  std::filesystem::remove(dir_ / "otptool.ledger");
  io_->PgTarget = kTargetEfuse;
  io_->PgAction = 7;
  io_->FlashAction = 0;
  std::snprintf(io_->Files.CfgFile, sizeof io_->Files.CfgFile, "EF7320BvB.cfg");
  std::snprintf(io_->Files.BakFile, sizeof io_->Files.BakFile, "EF7320BvB.bak");
  StartNodeIdJob(io_.get());
  plat::testing::InjectFlushFailure("otptool.ledger", 28);
  EXPECT_EQ(CheckLedgerTakesEntry(io_.get(), &adapter_), E_PG_FILE_OPEN_ERROR);
  EXPECT_EQ(HandOutNodeId(io_.get(), &adapter_, cfgId.data()), E_PG_FILE_OPEN_ERROR);
  plat::testing::InjectFlushFailure("", 0);
  EXPECT_EQ(Cfg(), kCfg);
  EXPECT_EQ(io_->NodeIdSpent, 0u);
  EXPECT_EQ(CheckLedgerTakesEntry(io_.get(), &adapter_), E_PG_SUCCESS);
}

// A write job that keeps the NODEID its board carries (a board programmed at
// another station of the line, whose range this station's files share)
// enters it when it lies in a STARTID-ENDID range of the tool's folder, with
// the entry's line, so that no counter here hands it out again; the job's
// writer then takes it as the board's. Rows: the medium, the switch, the
// kept NODEID and whether it is entered.
TEST_F(WriteBack, AKeptNodeIdInAFolderRangeIsEntered) {
  using R = QmIoRequest;
  const Bytes inRange = {0x00, 0xE0, 0x4C, 0x68, 0x00, 0x05};
  const Bytes outside = {0x00, 0xE0, 0x4C, 0x69, 0x00, 0x05};
  const Bytes zero(6, 0x00);
  const Bytes ones(6, 0xFF);
  struct Row {
    const char* name;
    std::uint32_t target;
    std::uint32_t QmIoRequest::*flag;  // null: a plain "/w"
    bool manchgKept;                   // the parse kept the board's NODEID for "/manchg"
    const Bytes* id;
    bool entered;
  };
  const Row rows[] = {
      {"fuse /manchg, the board's own", kTargetEfuse, &R::ManchgFlag, true, &inRange, true},
      {"EEPROM /manchg, the board's own", kTargetEeprom, &R::ManchgFlag, true, &inRange, true},
      {"fuse /nicmac", kTargetEfuse, &R::NicmacFlag, false, &inRange, true},
      {"EEPROM /nicmac", kTargetEeprom, &R::NicmacFlag, false, &inRange, true},
      {"fuse /effreep", kTargetEfuse, &R::EffreepFlag, false, &inRange, true},
      {"EEPROM /eepfref", kTargetEeprom, &R::EepfrefFlag, false, &inRange, true},
      {"fuse /manchg, outside every range", kTargetEfuse, &R::ManchgFlag, true, &outside, false},
      {"fuse /nicmac, registers that read zero", kTargetEfuse, &R::NicmacFlag, false, &zero, false},
      {"EEPROM /eepfref, a blank fuse", kTargetEeprom, &R::EepfrefFlag, false, &ones, false},
      {"fuse /manchg, a blank board (the CFG's is handed out by its writer)", kTargetEfuse, &R::ManchgFlag, false,
       &inRange, false},
      {"fuse /w (the CFG's is handed out by its writer)", kTargetEfuse, nullptr, false, &inRange, false},
      {"fuse /effreep on an EEPROM job is no copy", kTargetEeprom, &R::EffreepFlag, false, &inRange, false},
  };
  // This station's files: the range the other station shares, its counter
  // behind the kept NODEID.
  otptest::WriteBytes(dir_ / "EF7320BvA.CFG",
                      "NODEID = 00 E0 4C 68 00 04\r\nSTARTID = 00 E0 4C 68 00 01\r\nENDID = 00 E0 4C 68 00 FF\r\n");
  const std::string entry = "N 00E04C680005\n";
  const char* line = "#0 NODEID 00 E0 4C 68 00 05 is entered in this station's record of handed-out NODEIDs";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(dir_ / "otptool.ledger");
    io_->PgTarget = r.target;
    io_->PgAction = 7;
    ItemSlot* cfg = r.target == kTargetEeprom ? io_->EepromCfgTable : io_->EfuseCfgTable;
    ItemSlot* nic = r.target == kTargetEeprom ? io_->EepromNicTable : io_->EfuseNicTable;
    otptest::SetData(cfg[1], *r.id);
    nic[1] = ItemSlot{};
    if (r.flag == &R::ManchgFlag && r.manchgKept) otptest::SetData(nic[1], *r.id);
    if (r.flag == &R::EffreepFlag) otptest::SetData(io_->EepromNicTable[1], *r.id);
    if (r.flag == &R::EepfrefFlag) otptest::SetData(io_->EfuseNicTable[1], *r.id);
    if (r.flag) io_.get()->*r.flag = 1;
    for (int job = 0; job < 2; ++job) {  // the same board twice: entered once
      if (job == 1 && r.entered) otptest::SetData(nic[1], *r.id);  // the first job wrote it
      StartNodeIdJob(io_.get());
      io_->ManchgKeptNodeId = r.manchgKept;
      console_.Clear();
      EXPECT_EQ(EnterKeptNodeId(io_.get(), &adapter_), E_PG_SUCCESS) << console_.Text();
      EXPECT_EQ(console_.Text().find(line) != std::string::npos, r.entered && job == 0) << console_.Text();
      EXPECT_EQ(otptest::ReadBytes(dir_ / "otptool.ledger"), r.entered ? entry : "");
      // The job's writer of the kept NODEID lets it through.
      if (r.entered) {
        EXPECT_EQ(HandOutNodeId(io_.get(), &adapter_, r.id->data()), E_PG_SUCCESS) << console_.Text();
      }
    }
    if (r.flag) io_.get()->*r.flag = 0;
    // A ledgered one the board does not carry stays refused, "/nicmac" or not
    // (the address registers are no proof of what the board carries).
    if (r.entered && r.flag == &R::NicmacFlag) {
      nic[1] = ItemSlot{};
      io_->NicmacFlag = 1;
      StartNodeIdJob(io_.get());
      EXPECT_EQ(EnterKeptNodeId(io_.get(), &adapter_), E_PG_SUCCESS);
      EXPECT_EQ(HandOutNodeId(io_.get(), &adapter_, r.id->data()), E_PG_CHECK_CFG_FILE);
      io_->NicmacFlag = 0;
    }
    nic[1] = ItemSlot{};
    io_->EepromNicTable[1] = ItemSlot{};
    io_->EfuseNicTable[1] = ItemSlot{};
    if (!r.entered) continue;
    // A writer that writes the board's own again enters it as well (the DASH
    // chip's NODEID item kept by "/nicmac" is written through HandOutNodeId).
    std::filesystem::remove(dir_ / "otptool.ledger");
    StartNodeIdJob(io_.get());
    otptest::SetData(cfg[1], outside);  // no CFG NODEID of this job: nothing to write back
    otptest::SetData(nic[1], *r.id);
    EXPECT_EQ(HandOutNodeId(io_.get(), &adapter_, r.id->data()), E_PG_SUCCESS) << console_.Text();
    EXPECT_EQ(otptest::ReadBytes(dir_ / "otptool.ledger"), entry);
    nic[1] = ItemSlot{};
    // A blank board's "/w" from a CFG whose counter reaches it is refused
    // and told the next NODEID the station has not handed out.
    otptest::SetData(cfg[1], inRange);
    StartNodeIdJob(io_.get());
    console_.Clear();
    EXPECT_EQ(HandOutNodeId(io_.get(), &adapter_, inRange.data()), E_PG_CHECK_CFG_FILE);
    EXPECT_EQ(otptest::ReadBytes(dir_ / "otptool.ledger"), entry);
  }
}

// Address registers that read zero ("/nicmac" on a board without a MAC) and
// a cleared record give no NODEID: nothing is entered, so the next such
// board is not refused.
TEST_F(WriteBack, TheFlashNodeIdItemKeptByNicmacIsEntered) {
  otptest::WriteBytes(dir_ / "EF7320BvA.CFG",
                      "NODEID = 00 E0 4C 68 00 04\r\nSTARTID = 00 E0 4C 68 00 01\r\nENDID = 00 E0 4C 68 00 FF\r\n");
  const Bytes id = {0x00, 0xE0, 0x4C, 0x68, 0x00, 0x05};
  io_->PgTarget = kTargetFlash;
  io_->PgAction = 0;
  io_->FlashAction = 7;
  io_->NicmacFlag = 1;
  otptest::SetData(io_->FlashNicTable[0], id);  // the controller's item, read in this job
  otptest::SetData(io_->FlashCfgTable[0], id);
  StartNodeIdJob(io_.get());
  EXPECT_EQ(HandOutNodeId(io_.get(), &adapter_, id.data()), E_PG_SUCCESS) << console_.Text();
  EXPECT_EQ(otptest::ReadBytes(dir_ / "otptool.ledger"), "N 00E04C680005\n");
  StartNodeIdJob(io_.get());
  EXPECT_EQ(HandOutNodeId(io_.get(), &adapter_, id.data()), E_PG_SUCCESS) << console_.Text();
  EXPECT_EQ(otptest::ReadBytes(dir_ / "otptool.ledger"), "N 00E04C680005\n");
  io_->NicmacFlag = 0;
  io_->FlashNicTable[0] = ItemSlot{};
}

TEST_F(WriteBack, AnAllZeroNodeIdIsNoNodeId) {
  otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
  io_->PgTarget = kTargetEfuse;
  io_->PgAction = 7;
  io_->NicmacFlag = 1;
  for (const Bytes& id : {Bytes(6, 0x00), Bytes(6, 0xFF)}) {
    for (int board = 0; board < 2; ++board) {
      SCOPED_TRACE(board);
      otptest::SetData(io_->EfuseCfgTable[1], id);
      StartNodeIdJob(io_.get());
      console_.Clear();
      EXPECT_EQ(CheckNodeIdNotHandedOut(io_.get(), &adapter_, id.data(), E_PG_CHECK_CFG_FILE), E_PG_SUCCESS);
      EXPECT_EQ(HandOutNodeId(io_.get(), &adapter_, id.data()), E_PG_SUCCESS) << console_.Text();
      EXPECT_FALSE(std::filesystem::exists(dir_ / "otptool.ledger"));
    }
  }
  io_->NicmacFlag = 0;
  // A ledger that holds one from before refuses no such board either.
  otptest::WriteBytes(dir_ / "otptool.ledger", "N 000000000000\n");
  StartNodeIdJob(io_.get());
  const Bytes zero(6, 0x00);
  EXPECT_EQ(CheckNodeIdNotHandedOut(io_.get(), &adapter_, zero.data(), E_PG_CHECK_CFG_FILE), E_PG_SUCCESS);
}

// The rehearsal before a job's first byte covers the lock file's mark as
// well as the ledger's entry: a lock file that cannot be put on disk ends the
// job there.
TEST_F(WriteBack, TheRehearsalCoversTheLockFilesMark) {
  otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
  otptest::WriteBytes(dir_ / "otptool.lck", "");
  StartNodeIdJob(io_.get());
  plat::testing::InjectFlushFailure("otptool.lck", 28);
  console_.Clear();
  EXPECT_EQ(CheckLedgerTakesEntry(io_.get(), &adapter_), E_PG_FILE_OPEN_ERROR);
  plat::testing::InjectFlushFailure("", 0);
  EXPECT_NE(console_.Text().find("open file otptool.lck Failed\n"), std::string::npos) << console_.Text();
  EXPECT_NE(console_.Text().find("#0 The station ledger can not take a NODEID, nothing is written !!!"),
            std::string::npos)
      << console_.Text();
  EXPECT_EQ(CheckLedgerTakesEntry(io_.get(), &adapter_), E_PG_SUCCESS);
  EndNodeIdJob();
}

// On a nearly full disk the space the rehearsal proved stays held for the
// entry: whatever the job writes in between (its notes, its log) fills the
// disk, and the mark, the ledger's entry and the CFG's write-back still go
// on disk. A small file system of its own (tmpfs in a user and mount
// namespace, in a child process); skipped where the host allows none.
TEST_F(WriteBack, TheSpaceTheRehearsalProvedIsKeptForTheEntry) {
  const std::filesystem::path small = dir_ / "small";
  std::filesystem::create_directory(small);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    auto write = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY);
      const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
    if (!write("/proc/self/setgroups", "deny") || !write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n") ||
        ::mount("none", small.c_str(), "tmpfs", 0, "size=64k") != 0 || ::chdir(small.c_str()) != 0)
      ::_exit(77);
    otptest::WriteBytes(small / "EF7320BvB.cfg", kCfg);
    otptest::WriteBytes(small / "otptool.ledger", "N 02C0DE680001\n");
    otptest::WriteBytes(small / "otptool.lck", "");
    StartNodeIdJob(io_.get());
    if (CheckLedgerTakesEntry(io_.get(), &adapter_) != E_PG_SUCCESS) ::_exit(10);
    // The job's notes and log take every page that is left.
    const int fill = ::open("filler", O_WRONLY | O_CREAT, 0644);
    const std::string page(4096, 'x');
    while (::write(fill, page.data(), page.size()) > 0) {
    }
    ::fsync(fill);
    ::close(fill);
    const Bytes id = {0x12, 0x34, 0x56, 0x00, 0x00, 0x0F};
    if (HandOutNodeId(io_.get(), &adapter_, id.data()) != E_PG_SUCCESS) ::_exit(11);
    if (otptest::ReadBytes(small / "otptool.ledger") != "N 02C0DE680001\nN 12345600000F\n") ::_exit(12);
    if (otptest::ReadBytes(small / "otptool.lck") != "N 12345600000F\n") ::_exit(13);
    if (otptest::ReadBytes(small / "EF7320BvB.cfg").find("NODEID = 12 34 56 00 00 10") == std::string::npos)
      ::_exit(14);
    EndNodeIdJob();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs of its own here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: rehearsal, 11: hand-out, 12: ledger, 13: mark, 14: CFG";
}

// The station's rule as the tool applies it, on the table the dialog's
// preview runs too (otptoolui/tests/counters_test.cpp): a typed "/nodeid"
// that a CFG file of the folder shows spent, or that the ledger holds, is
// refused (0x45 on the eFuse) whether or not the ledger is there; any other
// is entered and let through. Before, the tool went by the ledger alone:
// with the ledger deleted it wrote NODEIDs the files show handed out.
TEST_F(WriteBack, TheToolRefusesWhatTheStationHandedOutAsTheDialogDoes) {
  const std::uint8_t kEfuseNodeIdFailed = 69;
  otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
  for (const plat::testing::StationRuleCase& c : plat::testing::kStationRuleCases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"EF7320BvA.CFG", "EE7320BvA.CFG", "ef7320bva.cfg", "otptool.ledger"})
      std::filesystem::remove(dir_ / name);
    if (c.ledger) otptest::WriteBytes(dir_ / "otptool.ledger", c.ledger);
    for (const auto& f : c.files)
      if (f[0]) otptest::WriteBytes(dir_ / f[0], f[1]);
    io_->PgTarget = kTargetEfuse;
    io_->PgAction = 32;
    const std::uint64_t typed = std::stoull(c.typed, nullptr, 16);
    for (int i = 0; i < 6; ++i) io_->NodeId[i] = static_cast<std::uint8_t>(typed >> (8 * (5 - i)));
    for (ItemSlot* nic : {io_->EfuseNicTable, io_->EepromNicTable, io_->FlashNicTable}) nic[1] = ItemSlot{};
    StartNodeIdJob(io_.get());
    console_.Clear();
    EXPECT_EQ(CheckTypedNodeId(io_.get(), &adapter_, static_cast<PG_Status>(kEfuseNodeIdFailed)),
              c.from ? kEfuseNodeIdFailed : 0)
        << console_.Text();
    EXPECT_EQ(HandOutNodeId(io_.get(), &adapter_, io_->NodeId), c.from ? kEfuseNodeIdFailed : 0) << console_.Text();
    const std::string entry = std::string("N ") + c.typed + "\n";
    const std::string ledger = c.ledger ? c.ledger : "";
    EXPECT_EQ(otptest::ReadBytes(dir_ / "otptool.ledger"), c.from ? ledger : ledger + entry);
    if (c.from) {
      EXPECT_NE(console_.Text().find("was handed out by this station before, nothing is written !!!"),
                std::string::npos);
    }
  }
  io_->PgAction = 7;
}

// A refused CFG NODEID names what to set: the value the dialog shows for
// that file (past every NODEID handed out in the range, not the first gap
// among them), and the file as it is named on disk.
TEST_F(WriteBack, ARefusedCfgNodeIdNamesTheDialogsValueAndTheFileOnDisk) {
  otptest::WriteBytes(dir_ / "EF7320BvB.CFG",
                      "NODEID = 12 34 56 00 00 0F\r\nSTARTID = 12 34 56 00 00 01\r\nENDID = 12 34 56 00 00 FF\r\n");
  otptest::WriteBytes(dir_ / "otptool.ledger", "N 12345600000F\nN 123456000010\nN 123456000014\n");
  std::snprintf(io_->Files.CfgFile, sizeof io_->Files.CfgFile, "EF7320BvB.cfg");
  StartNodeIdJob(io_.get());  // then the CFG's parse gives its ENDID
  io_->CfgEndIdGiven = 1;
  const std::uint8_t end[6] = {0x12, 0x34, 0x56, 0x00, 0x00, 0xFF};
  std::memcpy(io_->CfgEndId, end, 6);
  console_.Clear();
  EXPECT_EQ(CheckCfgNodeIdNotHandedOut(io_.get(), &adapter_), E_PG_CHECK_CFG_FILE);
  EXPECT_NE(console_.Text().find(
                "#0 Please set NODEID = 12 34 56 00 00 15 in EF7320BvB.CFG, the next one this station has not handed out"),
            std::string::npos)
      << console_.Text();
  // The last one up to ENDID held: none is left.
  otptest::WriteBytes(dir_ / "otptool.ledger", "N 12345600000F\nN 1234560000FF\n");
  console_.Clear();
  EXPECT_EQ(CheckCfgNodeIdNotHandedOut(io_.get(), &adapter_), E_PG_CHECK_CFG_FILE);
  EXPECT_NE(console_.Text().find("#0 No NODEID is left up to ENDID in EF7320BvB.CFG, please enter a new range !!!"),
            std::string::npos)
      << console_.Text();
  io_->CfgEndIdGiven = 0;
}

TEST_F(WriteBack, StaleTemporaryFilesAreFoundWithoutRegardToCase) {
  otptest::WriteBytes(dir_ / "EF7320BVB.CFG", kCfg);
  otptest::WriteBytes(dir_ / ".ef7320bvb.cfg.qmtmpX1y2Z3", "NODEID = 00");
  otptest::WriteBytes(dir_ / ".EF7320BvB.bak.qmtmp000000", "half a backup");
  otptest::WriteBytes(dir_ / ".EF7320BvB.cfg.qmtmp0000000", "not one of ours: one character too many");
  ASSERT_EQ(Run(), 0u) << console_.Text();
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{".EF7320BvB.cfg.qmtmp0000000", "EF7320BVB.CFG", "EF7320BvB.bak"}));
}

// The tool killed (SIGKILL, a process of its own) inside the write-back,
// between a temporary file's creation and its rename, for the ".bak" and for
// the CFG; then the next job as a station runs it. What the kill left stays
// until a job that writes that CFG back, which removes it and says nothing
// of it; after a write-back of that CFG none is left, and the CFG counts on
// from what the killed job left.
TEST_F(WriteBack, WhatAKilledWriteBackLeftIsGoneAfterTheNextWriteBackOfItsFile) {
  static std::string killFile;
  static SafeWriteStep killStep;
  enum class Next { kSameCfg, kOtherModelsCfg, kReadJob, kJobFailingBeforeItsWriteBack };
  struct Row {
    const char* what;
    Next next;
    bool leftAfterNext;  // the killed job's temporary files after the next job
  };
  const Row rows[] = {
      {"a write job of the same CFG", Next::kSameCfg, false},
      {"a write job of another model's CFG", Next::kOtherModelsCfg, true},
      {"a read job", Next::kReadJob, true},
      {"a write job that fails before its write-back", Next::kJobFailingBeforeItsWriteBack, false},
  };
  const std::string otherCfg = "NODEID = 12 34 56 00 01 00\r\nVERSION_INFO = 1.029\r\n";
  auto temporaries = [&] {
    std::vector<std::string> left;
    for (const std::string& name : dir_.Names())
      if (name.find(".qmtmp") != std::string::npos) left.push_back(name);
    return left;
  };
  for (const char* file : {"EF7320BvB.bak", "EF7320BvB.cfg"}) {
    for (SafeWriteStep step : {SafeWriteStep::FlushTemp, SafeWriteStep::Rename}) {
      for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "killed at " << file << " step " << static_cast<int>(step) << ", then "
                                          << row.what);
        for (const std::string& name : dir_.Names()) std::remove((dir_ / name).c_str());
        otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
        otptest::WriteBytes(dir_ / "EF7320BvA.cfg", otherCfg);
        killFile = file;
        killStep = step;
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
          otp::testing::SetSafeWriteFaultHook([](std::string_view name, SafeWriteStep s) {
            if (name == killFile && s == killStep) ::raise(SIGKILL);
            return false;
          });
          Run();
          ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the job was not killed";
        const std::vector<std::string> killedLeft = temporaries();
        ASSERT_EQ(killedLeft.size(), 1u);
        EXPECT_EQ(killedLeft[0].rfind(std::string(".") + file + ".qmtmp", 0), 0u) << killedLeft[0];
        EXPECT_EQ(Cfg(), kCfg) << "killed before the CFG's rename";

        StartNodeIdJob(io_.get());
        switch (row.next) {
          case Next::kSameCfg: ASSERT_EQ(Run(), 0u) << console_.Text(); break;
          case Next::kOtherModelsCfg:
            std::snprintf(io_->Files.CfgFile, sizeof io_->Files.CfgFile, "EF7320BvA.cfg");
            std::snprintf(io_->Files.BakFile, sizeof io_->Files.BakFile, "EF7320BvA.bak");
            ASSERT_EQ(Run(), 0u) << console_.Text();
            EXPECT_EQ(Cfg("EF7320BvA.bak"), otherCfg);
            std::snprintf(io_->Files.CfgFile, sizeof io_->Files.CfgFile, "EF7320BvB.cfg");
            std::snprintf(io_->Files.BakFile, sizeof io_->Files.BakFile, "EF7320BvB.bak");
            break;
          case Next::kReadJob:
            io_->PgAction = 1;
            console_.Clear();
            EXPECT_EQ(CheckCfgWriteBack(io_.get(), &adapter_), E_PG_SUCCESS);
            io_->PgAction = 7;
            break;
          case Next::kJobFailingBeforeItsWriteBack:
            // The job's checks before its first write pass; it fails later
            // (a board refused), before any NODEID is spent.
            console_.Clear();
            EXPECT_EQ(CheckCfgWriteBack(io_.get(), &adapter_), E_PG_SUCCESS);
            EXPECT_EQ(Cfg(), kCfg);
            break;
        }
        EXPECT_EQ(temporaries(), row.leftAfterNext ? killedLeft : std::vector<std::string>{});
        EXPECT_EQ(console_.Text().find("qmtmp"), std::string::npos) << console_.Text();

        // The next write-back of that CFG (the NODEID its parse gave, 0F,
        // advanced): nothing of the killed job is left.
        ASSERT_EQ(Run(), 0u) << console_.Text();
        EXPECT_EQ(console_.Text(), "Update Efuse/Eeprom CFG file...\n");
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
        EXPECT_NE(Cfg().find("NODEID = 12 34 56 00 00 10\r\n"), std::string::npos) << Cfg();
        EXPECT_EQ(Cfg("EF7320BvB.bak"), row.next == Next::kSameCfg ? Cfg() : kCfg);
      }
    }
  }
}

// A temporary file is stale only when its writer is gone: a process that
// writes the same file now (a tool of another folder reaching it through a
// link; the folder lock keeps out only a second tool of the same folder)
// keeps its own, from its creation to its rename.
TEST_F(WriteBack, ATemporaryFileItsWriterStillHoldsIsNotStale) {
  otptest::WriteBytes(dir_ / "EF7320BvB.cfg", kCfg);
  otptest::WriteBytes(dir_ / ".EF7320BvB.cfg.qmtmpK1LLED", "a killed writer's");
  std::string held;
  std::FILE* writing = plat::CreateTempFileBeside("EF7320BvB.cfg", held);
  ASSERT_NE(writing, nullptr);
  EXPECT_EQ(plat::RemoveStaleTempFilesOf("EF7320BvB.cfg"), 1);
  EXPECT_TRUE(std::filesystem::exists(held)) << "a file its writer holds is no stale one";
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".EF7320BvB.cfg.qmtmpK1LLED"));
  std::fclose(writing);
  // A name of that form that is no file the sweep can wait on (a pipe) is
  // looked at without waiting.
  ASSERT_EQ(::mkfifo((dir_ / ".EF7320BvB.cfg.qmtmpP1PE00").c_str(), 0644), 0);
  EXPECT_EQ(plat::RemoveStaleTempFilesOf("EF7320BvB.cfg"), 2) << "its writer is gone";
  EXPECT_FALSE(std::filesystem::exists(held));
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"EF7320BvB.cfg"});

  // Two writers of one file, each sweeping before it writes: the first
  // still puts its content in place, also when the second sweeps between
  // its close and its rename.
  for (SafeWriteStep sweptAt : {SafeWriteStep::WriteTemp, SafeWriteStep::Rename}) {
    SCOPED_TRACE(static_cast<int>(sweptAt));
    static SafeWriteStep sweepStep;
    sweepStep = sweptAt;
    SafeFileWriter first;
    ASSERT_TRUE(first.Begin("EF7320BvB.cfg"));
    otp::testing::SetSafeWriteFaultHook([](std::string_view name, SafeWriteStep s) {
      if (s == sweepStep) {
        SafeFileWriter second;  // abandoned: sweeps, then removes its own file
        EXPECT_TRUE(second.Begin(name));
      }
      return false;
    });
    EXPECT_TRUE(first.Commit("the first writer's\r\n"));
    otp::testing::SetSafeWriteFaultHook(nullptr);
    EXPECT_EQ(Cfg(), "the first writer's\r\n");
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"EF7320BvB.cfg"});
  }
}

// ---- single instance ---------------------------------------------------------------------------

TEST(InstanceLock, ASecondHolderIsRefusedUntilRelease) {
  otptest::TempFolder dir;
  plat::FileLock first, second;
  ASSERT_TRUE(first.TryAcquire(dir / "otptool.lck"));
  EXPECT_FALSE(second.TryAcquire(dir / "otptool.lck"));
  first.Release();
  EXPECT_TRUE(second.TryAcquire(dir / "otptool.lck"));
}

TEST(InstanceLock, TheToolRefusesASecondInstanceInItsFolder) {
  otptest::TempFolder dir;
  ASSERT_EQ(::chdir(std::filesystem::temp_directory_path().c_str()), 0);
  std::string cwd;
  ASSERT_TRUE(plat::GetCurrentDirectory(cwd));
  plat::testing::SetModuleFileName(dir / "Otpwriter64");
  otptest::WriteBytes(dir / "otptool.log", "the first instance's log\r\n");
  plat::FileLock held;
  ASSERT_TRUE(held.TryAcquire(dir / kLockFileName));
  char16_t arg0[] = u"Otpwriter64";
  char16_t arg1[] = u"/efuse";
  char16_t* argv[] = {arg0, arg1};
  otptest::CapturedConsole console;
  EXPECT_EQ(OtpwriterMain(2, argv, DefaultRunSteps()), static_cast<int>(E_PG_FILE_OPEN_ERROR));
  EXPECT_NE(console.Text().find("Another Otpwriter is running in this folder"), std::string::npos);
  EXPECT_EQ(otptest::ReadBytes(dir / "otptool.log"), "the first instance's log\r\n") << "the log is left alone";
  std::string now;
  ASSERT_TRUE(plat::GetCurrentDirectory(now));
  EXPECT_EQ(now, cwd);
  held.Release();
  plat::testing::ClearModuleFileName();
}

// A lock file the tool cannot create or open (a read-only folder, here a
// folder of that name) is no other instance: the tool says what happened.
TEST(InstanceLock, ALockFileThatCannotBeOpenedIsNoOtherInstance) {
  otptest::TempFolder dir;
  ASSERT_EQ(::chdir(std::filesystem::temp_directory_path().c_str()), 0);
  plat::testing::SetModuleFileName(dir / "Otpwriter64");
  std::filesystem::create_directory(dir / kLockFileName);
  char16_t arg0[] = u"Otpwriter64";
  char16_t arg1[] = u"/efuse";
  char16_t* argv[] = {arg0, arg1};
  otptest::CapturedConsole console;
  EXPECT_EQ(OtpwriterMain(2, argv, DefaultRunSteps()), static_cast<int>(E_PG_FILE_OPEN_ERROR));
  EXPECT_NE(console.Text().find("The file otptool.lck was not opened\n"), std::string::npos) << console.Text();
  EXPECT_EQ(console.Text().find("Another Otpwriter"), std::string::npos) << console.Text();
  plat::testing::ClearModuleFileName();
}

// ---- MAC registers ---------------------------------------------------------------------------------

constexpr char kOneAdapter[] = R"(
[adapter]
pla.E610 = 0x5C100000
)";

class MacRegisters : public otptest::SimTool {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start(kOneAdapter, 1));
    A()->TmpTCR = 0x5C10;
    io_->PgTarget = kTargetEfuse;
  }
  std::string Read(std::uint8_t type, std::uint16_t reg, std::uint16_t n) {
    std::uint8_t b[8] = {};
    EXPECT_EQ(DirectRead(io_.get(), A(), type, reg, b, n), 1);
    return otptest::Hex({b, b + n});
  }
};

TEST_F(MacRegisters, GigabitChipsGetTheCfgNodeId) {
  A()->ChipFamily = 4;
  otptest::SetData(io_->EfuseCfgTable[1], {0x02, 0x51, 0x4D, 0x68, 0x00, 0x01});
  Mark();
  Update_MAC_NODEID(io_.get(), A());
  EXPECT_EQ(otptest::Shapes(Since()),
            (std::vector<std::string>{"W1:D000/4/0F", "W1:C000/4/0F", "W1:D004/4/03", "W1:C004/4/03"}));
  EXPECT_EQ(Read(kAccessPla, 0xD000, 6), "02 51 4D 68 00 01");
  EXPECT_EQ(Read(kAccessPla, 0xC000, 6), "02 51 4D 68 00 01");
}

TEST_F(MacRegisters, WithoutACfgNodeIdTheChipsOwnIsWrittenBack) {
  A()->ChipFamily = 16;
  std::uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_EQ(DirectWrite(io_.get(), A(), kAccessPla, 0xD000, mac, 6), 1);
  Mark();
  Update_MAC_NODEID(io_.get(), A());
  EXPECT_EQ(otptest::Shapes(Since()).front(), "R1:D000/4/00");
  EXPECT_EQ(Read(kAccessPla, 0xC000, 6), "02 11 22 33 44 55");
}

TEST_F(MacRegisters, OtherFamiliesAreLeftAlone) {
  A()->ChipFamily = 8;
  otptest::SetData(io_->EfuseCfgTable[1], {1, 2, 3, 4, 5, 6});
  Mark();
  Update_MAC_NODEID(io_.get(), A());
  EXPECT_TRUE(Since().empty());
}

}  // namespace

namespace {

using namespace otp;

constexpr char kFastEthernetUsbMac[] = R"(
[adapter]
pla.E610 = 0x5C100000
usb.C2F4 = 0x00010000
)";

class FastEthernetMac : public otptest::SimTool {};

TEST_F(FastEthernetMac, RegistersFollowBit16OfC2F4) {
  for (bool usbMac : {false, true}) {
    SCOPED_TRACE(usbMac ? "USB MAC registers" : "PLA MAC registers");
    ASSERT_NO_FATAL_FAILURE(Start(usbMac ? kFastEthernetUsbMac : kOneAdapter, 1));
    A()->TmpTCR = 0x5C10;
    A()->ChipFamily = 2;
    io_->PgTarget = kTargetEeprom;
    otptest::SetData(io_->EepromCfgTable[1], {0x02, 0x51, 0x4D, 0x68, 0x00, 0x02});
    Mark();
    Update_MAC_NODEID(io_.get(), A());
    const std::vector<std::string> shapes = otptest::Shapes(Since());
    auto has = [&](const char* shape) { return std::find(shapes.begin(), shapes.end(), shape) != shapes.end(); };
    EXPECT_TRUE(has("R0:C2F4/4/00"));
    EXPECT_EQ(has("W0:C2F0/4/0F"), usbMac);
    EXPECT_EQ(has("W1:D000/4/0F"), !usbMac);
    EXPECT_TRUE(has("W1:C000/4/0F"));
    EXPECT_TRUE(has("W1:C004/4/03"));
    std::uint8_t b[6] = {};
    ASSERT_EQ(DirectRead(io_.get(), A(), kAccessPla, 0xC000, b, 6), 1);
    EXPECT_EQ(otptest::Hex({b, b + 6}), "02 51 4D 68 00 02");
    EXPECT_EQ(console_.Text().find("Update_MAC_NODEID fail"), std::string::npos);
    TearDown();
    open_.clear();
    log_ = nullptr;
  }
}

}  // namespace
