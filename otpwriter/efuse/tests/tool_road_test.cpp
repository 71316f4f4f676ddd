// The road "/# 0 /efuse" with each action's switch, through the tool as a
// process on a line host: the tool in its folder, the vendor driver package in
// the Windows folder, a fresh chip of a model on the simulated driver. Each run
// ends with the tool's exit code, its lines on the console and the result line
// in the log; a clean run leaves the chip with no protocol fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <span>
#include <fstream>
#include <sstream>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/fuse_geometry.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/patch_chains.h"
#include "otpwriter/core/tests/tool_line.h"
#include "platform/testing/hex_text.h"
#include "platform/testing/table_share.h"


namespace {

namespace fs = std::filesystem;
using plat::testing::HexText;

struct LedgerRow {
  const char* name;
  std::string node;                // the CFG's NODEID, "" leaves the CFG as it is
  const char* driverMac;           // the MAC the driver reports for the board, null: its own
  std::vector<std::string> args;   // after "/# N /MEDIUM"
  int result;
  bool mediumChanges;
  std::string ledgerAdds;          // entries the job appends
  std::string nodeAfter;           // the CFG's NODEID afterwards, "" : as before
  const char* said = nullptr;      // a line the console shows
};

struct Left;
struct RoadFigures;

class ToolRoad : public otptest::ToolLine {
 protected:
  void TearDown() override {
    ToolLine::TearDown();
    for (const std::string& dir : scratch_) fs::remove_all(dir);
  }

  // A 256-byte part that holds `head` and 0xFF after it.
  static std::string PartImage(std::span<const unsigned char> head) {
    std::string part(256, '\xFF');
    part.replace(0, head.size(), reinterpret_cast<const char*>(head.data()), head.size());
    return part;
  }
  // The part image as a bench's "eeprom_file", in a folder removed with the test.
  std::string PartFile(const std::string& part) {
    char tmpl[] = "/tmp/qm-eeprom-XXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    scratch_.push_back(tmpl);
    const std::string path = std::string(tmpl) + "/part.bin";
    std::ofstream(path, std::ios::binary) << part;
    return path;
  }

  // Puts adapter `nic` back as a removal road test tries a cut from: its
  // fuse as `fuse` ("ok HEX" of media-read), plugged, and a station that has
  // handed out nothing and noted nothing since (the ledger would refuse the
  // NODEID the second time; what is tried is the note).
  void BackToTheAttemptsStart(int nic, const std::string& fuse) {
    const std::string n = std::to_string(nic);
    EXPECT_EQ(sim_.Control("media-write " + n + " efuse 0 " + fuse.substr(3)), "ok");
    if (Get("plugged", nic) == "0") {
      EXPECT_EQ(sim_.Control("plug " + n).rfind("ok", 0), 0u);
    }
    fs::remove(root_ + "/x64/otptool.ledger");
    fs::remove_all(root_ + "/x64/otptool.cut");
  }
  // BackToTheAttemptsStart with the board plugged again, whatever it was:
  // the chip powers up from that fuse and the job runs the same requests
  // each time, so a request number of one run is the same request in the
  // next.
  void PoweredUpFrom(int nic, const std::string& fuse) {
    BackToTheAttemptsStart(nic, fuse);
    const std::string n = std::to_string(nic);
    EXPECT_EQ(sim_.Control("unplug " + n).rfind("ok", 0), 0u);
    EXPECT_EQ(sim_.Control("plug " + n).rfind("ok", 0), 0u);
  }
  // A removal at every request of `job` (below).
  void RemovalAtEveryRequest(int nic, const std::string& medium, const std::vector<std::string>& job,
                             const std::function<void()>& fresh, const std::function<void(const Left&)>& rerun, RoadFigures* figures);
  // Two blank 0x3101 boards; board 0 given the NODEID 02C0DE680009 and
  // dumped: its map (EF7320BvA.map) is what the map load tests load.
  void StartTwoBoardsAndAMap();
  // The first removal point in (unchanged, changed] at which `cuts` holds,
  // found by halving: a job's later requests cut it too.
  template <class Cuts>
  static int FirstCut(int unchanged, int changed, Cuts cuts) {
    while (changed - unchanged > 1) {
      const int k = unchanged + (changed - unchanged) / 2;
      (cuts(k) ? changed : unchanged) = k;
    }
    return changed;
  }

  // The NODEID writers' table of one medium (below).
  template <class Cfg>
  void RunLedgerRows(std::span<const LedgerRow> rows, const std::string& x64, const std::string& cfgName, Cfg cfg,
                     const std::vector<std::string>& medium, const std::string& mediumRead, std::string* ledger);

  std::vector<std::string> scratch_;
};

const std::string kBench = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";
// ID word, node ID, then a USB record of the VID (0xC050 = 12 34), the
// version record and the end marker.
const unsigned char kPartHead[] = {0x29, 0x81, 0x00, 0xE0, 0x4C, 0x68, 0x00, 0x01, 0x41, 0xC0,
                                   0x50, 0x34, 0x12, 0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04};

using otptest::LastResult;

// The tool's peak memory is its own, whatever the test process holds: with
// 256 MiB of the test's own touched, an adapter listing reports far less
// (the tool alone is a few MiB), and the listing still ends as it does.
TEST_F(ToolRoad, PeakMemoryIsTheToolsOwn) {
  ASSERT_NO_FATAL_FAILURE(StartLine(kBench));
  const int code = RunTool({"/s"});
  const std::string listing = Stdout();
  ASSERT_NE(listing.find("#00 QuelMar USB GbE Family Controller"), std::string::npos) << listing;
  const long alone = peakKb_;
  std::vector<char> held(256u << 20);
  for (std::size_t i = 0; i < held.size(); i += 4096) held[i] = static_cast<char>(i >> 12);
  ASSERT_EQ(RunTool({"/s"}), code) << Stdout();
  EXPECT_EQ(Stdout(), listing);
  EXPECT_GT(peakKb_, 0);
  EXPECT_LT(peakKb_, 128L << 10) << "the test process's memory counted as the tool's";
  EXPECT_LT(peakKb_, 2 * alone + 1024);
  // The test's memory stays in use to the end.
  long sum = 0;
  for (std::size_t i = 0; i < held.size(); i += 1 << 20) sum += held[i];
  EXPECT_GE(sum, 0);
}

TEST_F(ToolRoad, EveryActionSwitch) {
  struct Row {
    std::vector<std::string> args;
    const char* shown;
    const char* logged;  // the result line, null: none (success)
  };
  const Row rows[] = {
      {{"/r"}, "EFuse PG Version(CFG Version) = N/A\n", nullptr},
      {{"/c", "30", "5A"}, "Write 0x5A to offset 0x30 Successfully.\n", nullptr},
      {{"/wpla", "DD90", "0CA9"}, "PLAMACOCP access - Offset 0xDD90 Value = \n0x0C 0xA9 \nWrite Successfully\n", nullptr},
      {{"/wusb", "D842", "01"}, "USBMACOCP access - Offset 0xD842", nullptr},
      {{"/wgphy", "A408", "0DE1"}, "GPHY access - Offset 0xA408 Value = 0xE1 0x0D \n", nullptr},
      {{"/wuphy", "1", "22", "1234"}, "UPHY 3.0 access - Offset 0x22 Value = 0x34 0x12 \n", nullptr},
      {{"/wswdef", "3", "1234"}, "SW define type access - channel type 0x03 Value = 0x12 0x34 \n", nullptr},
      {{"/d"}, "Dump EFuse content to EF7320BvA.map\n", nullptr},
      {{"/b"}, "Dump EFuse content to EF7320BvA.bin\n", nullptr},
      {{"/icinfo"}, "Start Dump EFuse Content.\n", nullptr},
      {{"/dump"}, "Start Dump EFuse Content.\n", nullptr},
      {{"/v"}, "NODE ID: 00 00 00 00 00 00\n", nullptr},
      {{"/vMAC"}, "VID: 3F 1D\nPID: 73 20\n", nullptr},
      {{"/rec"}, "PG EFuse is Successful!!!\n", nullptr},
      {{"/clrpara", "2"}, "PG EFuse is Successful!!!\n", nullptr},
      {{"/efcpeep"}, "This chip does not support EEPROM.\nContent Compare Failed !!!\n", "Error (E_PG_EEPROM_COMPARE_FAIL)"},
      {{"/erase"}, "Not-Supported Command in EFuse Mode.\n", "Error (E_PG_INPUT_ARGS_ERROR)"},
      {{"/w"}, "Can't open EF7320BvA.cfg !!\n", "Error (E_PG_FILE_NOT_FOUND)"},
  };
  for (const Row& r : plat::testing::TableShare(rows)) {
    SCOPED_TRACE(r.args[0]);
    ASSERT_NO_FATAL_FAILURE(StartLine(kBench));
    std::vector<std::string> args = {"/#", "0", "/efuse"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    args.push_back("/log");
    EXPECT_EQ(RunTool(args), 0) << Stdout();
    const std::string out = Stdout();
    EXPECT_NE(out.find(r.shown), std::string::npos) << out;
    EXPECT_EQ(out.find("Inbox Driver"), std::string::npos);
    EXPECT_EQ(out.find("Engineering Sample"), std::string::npos);
    if (r.logged) {
      EXPECT_NE(Log().find(r.logged), std::string::npos) << Log();
      EXPECT_NE(out.find("PG EFuse is Failed!!!\n"), std::string::npos);
    } else {
      EXPECT_EQ(Log().find("Error ("), std::string::npos) << Log();
      EXPECT_NE(out.find("PG EFuse is Successful!!!\n"), std::string::npos) << out;
    }
    StopLine();
  }
}

// The mass-production chip's chain starts behind its hidden head; what the
// tool writes there is what the chip's autoload applies.
TEST_F(ToolRoad, WrittenRecordReachesTheAutoload) {
  ASSERT_NO_FATAL_FAILURE(StartLine(kBench));
  ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/wpla", "DD90", "0CA9", "/log"}), 0) << Stdout();
  EXPECT_EQ(Get("fuse.30"), "0x21");
  ASSERT_EQ(sim_.Control("unplug 0").rfind("ok", 0), 0u);
  ASSERT_EQ(sim_.Control("plug 0").rfind("ok", 0), 0u);
  EXPECT_EQ(Get("pla.DD90").substr(6), "A90C");
}

// The typed record writers on a board of each kind of fuse (the FE chips
// without UPHY 3.0): every record written is one this tool reads back as its
// own (the next job's parse, which is the parse of "/w" too, and "/r" take the
// chain) and one the chip loads at its power-up. The second UPHY 3.0 record
// of a register zeroes the first, which lies before the NODEID record: while
// the zeroing is under way the first record's remaining bytes read as other
// headers, and those cover the NODEID record behind them; the zeroing is one
// write for the station's ledger, which leaves the board's own NODEID as it
// is, and so is the chain.
TEST_F(ToolRoad, TypedRecordsAreTheToolsOwnChainAndTheChipLoadsThem) {
  struct Row {
    const char* chip;
    bool uphy30;  // the chip takes UPHY 3.0 records ("/wuphy 1")
  };
  const Row rows[] = {{"0x3001", true}, {"0x1001", false}, {"0x2001", false}, {"0x3101", true},
                      {"0x3103", true}, {"0x3105", true},  {"0x4001", true}};
  for (const Row& r : plat::testing::TableShare(rows)) {
    SCOPED_TRACE(r.chip);
    ASSERT_NO_FATAL_FAILURE(StartLine(std::string("[adapter]\nbus = usb\nchip_code = ") + r.chip + "\nservice = qmusb\n"));
    std::vector<std::vector<std::string>> jobs;
    if (r.uphy30) jobs.push_back({"/wuphy", "1", "30", "4934"});
    jobs.push_back({"/wpla", "DD90", "0CA9"});
    jobs.push_back({"/wusb", "C207", "A1B2C3"});
    jobs.push_back({"/wgphy", "BC06", "01D0"});
    jobs.push_back({"/nodeid", "02C0DE680009"});
    if (r.uphy30) jobs.push_back({"/wuphy", "1", "30", "4BE4"});
    for (const std::vector<std::string>& job : jobs) {
      SCOPED_TRACE(job[0] + " " + job[1]);
      std::vector<std::string> args = {"/#", "0", "/efuse"};
      args.insert(args.end(), job.begin(), job.end());
      args.push_back("/log");
      EXPECT_EQ(RunTool(args), 0);
      EXPECT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
      EXPECT_EQ(Stdout().find("not recongized"), std::string::npos) << Stdout();
    }
    EXPECT_EQ(RunTool({"/#", "0", "/efuse", "/r", "/log"}), 0);
    EXPECT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
    EXPECT_EQ(Stdout().find("not recongized"), std::string::npos) << Stdout();
    EXPECT_NE(Stdout().find("EFUSE_NODEID = 02 C0 DE 68 00 09\n"), std::string::npos) << Stdout();
    ASSERT_EQ(sim_.Control("unplug 0").rfind("ok", 0), 0u);
    ASSERT_EQ(sim_.Control("plug 0").rfind("ok", 0), 0u);
    EXPECT_EQ(Get("pla.DD90"), "0x0000A90C");
    EXPECT_EQ(Get("usb.C207"), "0x00C3B2A1");
    EXPECT_EQ(Get("pla.C000"), "0x68DEC002");
    EXPECT_EQ(Get("pla.C004").substr(6), "0900");
    StopLine();
  }
}

// The builds against the chip's pattern.
TEST_F(ToolRoad, BuildAgainstTheSample) {
  struct Row {
    const char* tool;
    const char* ft2;
    std::vector<std::string> args;
    const char* shown;
    const char* logged;
  };
  const Row rows[] = {
      {"ESOtpwriter64", "mp", {"/c", "30", "5A"}, "#0 This is MP Sample !!!\n", "E_PG_CHIP_PATTERN_CHECK"},
      {"ESOtpwriter64", "mp", {"/r"}, " Please use MP OtpTool !!!\n", nullptr},
      {"ESOtpwriter64", "es", {"/c", "30", "5A"}, "#0 This is Engineering Sample !!!\n", nullptr},
      {"Otpwriter64", "es", {"/d"}, " Please use ES OtpTool !!!\n", "E_PG_CHIP_NOT_TESTED"},
      {"Otpwriter64", "es", {"/r", "/chkft"}, "#0 Check FT Fail!!!\n", "E_PG_CHIP_NOT_TESTED"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.tool) + " " + r.ft2 + " " + r.args[0]);
    ASSERT_NO_FATAL_FAILURE(StartLine(kBench + "ft2 = " + r.ft2 + "\n", r.tool));
    std::vector<std::string> args = {"/#", "0", "/efuse"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    args.push_back("/log");
    EXPECT_EQ(RunTool(args), 0);
    EXPECT_NE(Stdout().find(r.shown), std::string::npos) << Stdout();
    if (r.logged) {
      EXPECT_NE(Log().find(r.logged), std::string::npos) << Log();
    } else {
      EXPECT_NE(Stdout().find("PG EFuse is Successful!!!\n"), std::string::npos) << Stdout();
    }
    StopLine();
  }
}

// An eFuse write that would patch the EEPROM on a chip without one ends in the
// checks before programming; a plain eFuse run on the same chip goes on.
TEST_F(ToolRoad, EepromPatchingWriteNeedsTheEeprom) {
  const std::string bench = "[adapter]\nbus = usb\nchip_code = 0x3003\nservice = qmusb\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(bench));
  EXPECT_EQ(RunTool({"/#", "0", "/efuse", "/w", "/wreepfss", "/log"}), 0);
  // The chip's part cannot be probed: the type has to be named.
  EXPECT_NE(Stdout().find(" Please Assign EEPROM Type (Using /93c46, /93c56 or /93c66).\nCheck Component Failed !!!\n"),
            std::string::npos)
      << Stdout();
  EXPECT_EQ(Stdout().find("--- Program Efuse ---"), std::string::npos);
  EXPECT_NE(Log().find("Error (E_PG_EEPROM_CONFIG)"), std::string::npos) << Log();
  StopLine();
  ASSERT_NO_FATAL_FAILURE(StartLine(bench));
  EXPECT_EQ(RunTool({"/#", "0", "/efuse", "/r", "/log"}), 0);
  EXPECT_NE(Stdout().find("PG EFuse is Successful!!!\n"), std::string::npos) << Stdout();
}

// The EEPROM probe of the checks before programming on the read road: a chip
// that needs the type named, a chip without a part, and a type given on the
// command line (the probe then passes without a part).
TEST_F(ToolRoad, EepromProbeOfTheReadRoad) {
  struct Row {
    const char* chip;
    const char* part;
    std::vector<std::string> extra;
    const char* shown;    // on the console, null: nothing to look for
    const char* result;   // the log's result line
    bool checkFails;
  };
  const Row rows[] = {
      {"0x4101", "93c56", {}, "\n Please Assign EEPROM Type (Using /93c46, /93c56, /93c66 or /twsi).\n",
       "#00 Result = 0x60", true},
      // (reading cannot tell a missing part from a blank one: the type is asked for)
      {"0x2002", "none", {}, "\n Please Assign EEPROM Type (Using /93c46, /93c56 or /93c66).\nCheck Component Failed !!!\n",
       "#00 Result = 0x60", true},
      {"0x2002", "none", {"/93c46"}, nullptr, "#00 Result = 0x", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.chip) + " " + r.part);
    ASSERT_NO_FATAL_FAILURE(StartLine(std::string("[adapter]\nbus = usb\nchip_code = ") + r.chip +
                                      "\nservice = qmusb\neeprom = " + r.part + "\n"));
    std::vector<std::string> args = {"/#", "0", "/eeprom", "/r"};
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    args.push_back("/log");
    EXPECT_EQ(RunTool(args), 0);
    const std::string out = Stdout();
    if (r.shown) {
      EXPECT_NE(out.find(r.shown), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("Check Component Failed !!!\n") != std::string::npos, r.checkFails) << out;
    const std::string log = Log();
    const std::size_t at = log.rfind(r.result);
    ASSERT_NE(at, std::string::npos) << log;
    if (!r.checkFails) {
      EXPECT_EQ(log.find("#00 Result = 0x67"), std::string::npos) << log;
    }
    StopLine();
  }
}

// "/effreep": the eFuse is programmed with what the adapter's EEPROM holds.
TEST_F(ToolRoad, EfuseFromTheEepromChain) {
  const std::string fixture = PartFile(PartImage(kPartHead));
  ASSERT_NO_FATAL_FAILURE(StartLine("[adapter]\nbus = usb\nchip_code = 0x2002\nservice = qmusb\neeprom = 93c56\n"
                                    "eeprom_file = " + fixture + "\n"));
  EXPECT_EQ(RunTool({"/#", "0", "/efuse", "/effreep", "/log"}), 0);
  const std::string out = Stdout();
  EXPECT_NE(out.find("PG EFuse is Successful!!!\n"), std::string::npos) << out;
  EXPECT_NE(out.find("EFUSE_VID = 12 34\n"), std::string::npos) << out;
  EXPECT_NE(out.find("EFUSE_NODEID = 00 E0 4C 68 00 01\n"), std::string::npos) << out;
}

// "/efuse /w" on an adapter with an EEPROM brings the EEPROM in line with the
// fuse: the LAN configuration record the run asks to clear is cut from the
// EEPROM chain, a LED_SEL_CFG record it holds is rewritten in place with the
// CFG's value, the fuse's node ID replaces the EEPROM's; an erased EEPROM is
// left alone, not measured and not followed up on (reading cannot tell it
// from none); an EEPROM without room for the run's patches (the ID-only
// model's HID chain on a 93C56) fails the run though the fuse was
// programmed, and the CFG does not advance.
TEST_F(ToolRoad, EfuseWriteFollowsUpOnTheEeprom) {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes id = {0x29, 0x81, 0x00, 0xE0, 0x4C, 0x00, 0x00, 0x99};
  const Bytes lanDisable = {0x40, 0xD8, 0x02, 0x01};
  const Bytes led = {0x21, 0xDD, 0x90, 0xA9, 0x0C};
  const Bytes olderVersion = {0x23, 0xE8, 0x18, 0x15, 0x02, 0x05, 0x04};
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Row {
    const char* name;
    const char* identity;  // the bench line of the adapter's identity
    const char* part;
    Bytes content;                  // from byte 0; the rest of the part erased
    std::vector<std::string> args;  // after "/w"
    std::string cfgExtra;
    const char* result;             // the log's result line
    std::vector<const char*> shown;
    Bytes after;                    // the part from byte 0 after the run (its first bytes)
  };
  const std::vector<Row> rows = {
      {"LAN disable, LED, node ID", "chip_code = 0x3001", "93c56", cat({id, lanDisable, led, olderVersion}), {"/lancfg", "1"},
       "LED_SEL_CFG = A9 0D\r\n", "#00 Result = 0x00",
       {"Eeprom Clear Lan Cfg disable Lan\n", "---Clear conflict parameter in EEPROM---\n",
        " Clear EEPROM: LED_SEL_CFG\n", "Copy NODEID to EEPROM...\n", "PG EFuse is Successful!!!\n"},
       {}},
      {"erased part", "chip_code = 0x3001", "93c56", {}, {}, "", "#00 Result = 0x00",
       {"EEPROM does not exist!!!\n", "PG EFuse is Successful!!!\n"}, Bytes(256, 0xFF)},
      {"no room for the HID chain", "model = QML7350BPU", "93c56", id, {}, "",
       "#00 Result = 0x64", {"EEPROM does not have enough space to PG.\n", "PG EFuse is Failed!!!\n"},
       cat({id, Bytes(248, 0xFF)})},
  };
  char tmpl[] = "/tmp/qm-eefollow-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string part(r.part == std::string("93c46") ? 128 : 256, '\xFF');
    std::copy(r.content.begin(), r.content.end(), part.begin());
    const std::string fixture = std::string(tmpl) + "/part.bin";
    std::ofstream(fixture, std::ios::binary | std::ios::trunc) << part;
    ASSERT_NO_FATAL_FAILURE(StartLine(std::string("[adapter]\nbus = usb\n") + r.identity +
                                      "\nservice = qmusb\neeprom = " + r.part + "\neeprom_file = " + fixture + "\n"));
    std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=1\r\n";
    // The first run names the chip's CFG file and programs nothing.
    ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/w", "/log"}), 0);
    const std::size_t at = Stdout().find("Can't open EF");
    ASSERT_NE(at, std::string::npos) << Stdout();
    const std::string cfgName = Stdout().substr(at + 11, Stdout().find(" !!", at) - at - 11);
    const std::string cfg = "NODEID = 00 E0 4C 00 00 10\r\n" + r.cfgExtra + "VERSION_INFO = 1.029\r\n";
    std::ofstream(root_ + "/x64/" + cfgName, std::ios::binary) << cfg;
    std::vector<std::string> args = {"/#", "0", "/efuse", "/w"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    args.push_back("/log");
    const unsigned long requestsBefore = std::stoul(Get("requests"));
    ASSERT_EQ(RunTool(args), 0);
    std::printf("/efuse /w with the EEPROM follow-up (%s): %lu requests\n", r.name,
                std::stoul(Get("requests")) - requestsBefore);
    const std::string out = Stdout();
    for (const char* line : r.shown) EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // A part without the ID word is not in use: the write neither measures
    // it by writing nor follows up on it.
    if (r.content.empty()) {
      EXPECT_EQ(out.find("---Clear conflict parameter in EEPROM---"), std::string::npos) << out;
      EXPECT_EQ(Get("eeprom_writes"), "0");
    }
    const std::string log = Log();
    EXPECT_NE(log.find(r.result), std::string::npos) << log;
    const std::string read = sim_.Control("media-read 0 eeprom 0 " + std::to_string(part.size()));
    ASSERT_EQ(read.rfind("ok ", 0), 0u) << read;
    Bytes now;
    for (std::size_t i = 0; i + 1 < read.size() - 3; i += 2)
      now.push_back(static_cast<std::uint8_t>(std::stoul(read.substr(3 + i, 2), nullptr, 16)));
    ASSERT_EQ(now.size(), part.size());
    if (r.name == std::string("LAN disable, LED, node ID")) {
      // The LAN-disable record is cut; the LED record keeps its place with the
      // value the fuse got; the fuse's node ID.
      Bytes ledNow = led;
      ledNow[4] = now[12];
      const Bytes expected = cat({{0x29, 0x81, 0x00, 0xE0, 0x4C, 0x00, 0x00, 0x10}, ledNow, olderVersion, {0xFF}});
      EXPECT_EQ(Bytes(now.begin(), now.begin() + static_cast<long>(expected.size())), expected);
      EXPECT_NE(now[12], 0x0C);
      EXPECT_EQ(log.find("Write EEPROM"), std::string::npos);
      EXPECT_EQ(Read(root_ + "/x64/" + cfgName), "NODEID = 00 E0 4C 00 00 11\r\n" + r.cfgExtra + "VERSION_INFO = 1.029\r\n");
    } else {
      EXPECT_EQ(Bytes(now.begin(), now.begin() + static_cast<long>(r.after.size())), r.after);
    }
    if (std::string(r.result) != "#00 Result = 0x00") {
      EXPECT_EQ(Read(root_ + "/x64/" + cfgName), cfg);
      // The fuse was programmed all the same.
      EXPECT_NE(out.find("EFuse Write Count = 1\n"), std::string::npos) << out;
      EXPECT_EQ(out.find("Update Efuse/Eeprom CFG file..."), std::string::npos) << out;
      EXPECT_NE(log.find("EEPROM does not have enough space to PG\r\n"), std::string::npos) << log;
    }
    StopLine();
  }
  fs::remove_all(tmpl);
}

// "/efcpeep": the adapter's EEPROM against its fuse, item by item. The part
// holds the node ID, the VID record and the version record; the fuse holds the
// node ID and the version record, and in the second row the VID record too.
TEST_F(ToolRoad, EepromComparedWithTheFuse) {
  const std::uint32_t chip = 0x2002;
  const std::string part = PartImage(kPartHead);
  const std::string fixture = PartFile(part);
  otp::FuseGeometry g{};
  ASSERT_TRUE(otp::SetFuseGeometryForChip(&g, chip));
  using Bytes = std::vector<std::uint8_t>;
  const Bytes node = {0x25, 0xC0, 0x00, 0x00, 0xE0, 0x4C, 0x68, 0x00, 0x01};
  const Bytes version = {0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04};
  const Bytes vid = {0x41, 0xC0, 0x50, 0x34, 0x12};
  auto chain = [](std::initializer_list<Bytes> records) {
    Bytes out;
    for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
  };
  struct Row {
    Bytes fuse;
    std::vector<std::string> shown;
    const char* logged;  // the result line, null: none (success)
  };
  const Row rows[] = {
      {chain({node, version}),
       {"VID = 12 34   EEPROM\nVID = N/A  EFUSE\n  Fail!!!\n", "Content Compare Failed !!!\nPG EFuse is Failed!!!\n"},
       "Error (E_PG_EEPROM_COMPARE_FAIL)"},
      {chain({node, vid, version}),
       {"\nCompare EEPROM and Efuse content ...\nEXT_PATCH = N/A  EEPROM\nEXT_PATCH = N/A  EFUSE\n  Pass!!!\n"
        "NODEID = 00 E0 4C 68 00 01   EEPROM\nNODEID = 00 E0 4C 68 00 01   EFUSE\n  Pass!!!\n"
        "VID = 12 34   EEPROM\nVID = 12 34   EFUSE\n  Pass!!!\n",
        "VERSION_INFO = V2.22(1.029)  EEPROM\nVERSION_INFO = V2.22(1.029)  EFUSE\n  Pass!!!\n"
        "Content Compare Pass!!!\nPG EFuse is Successful!!!\n"},
       nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.logged ? r.logged : "pass");
    std::string presets;
    char line[40];
    for (std::size_t i = 0; i < r.fuse.size(); ++i) {
      std::snprintf(line, sizeof line, "fuse.%X = 0x%02X\n", static_cast<unsigned>(g.EfuseSkipByte + i), r.fuse[i]);
      presets += line;
    }
    ASSERT_NO_FATAL_FAILURE(StartLine("[adapter]\nbus = usb\nchip_code = 0x2002\nservice = qmusb\neeprom = 93c56\n"
                                      "eeprom_file = " + fixture + "\n" + presets));
    EXPECT_EQ(RunTool({"/#", "0", "/efuse", "/efcpeep", "/log"}), 0);
    std::printf("/efcpeep job: requests %s, peak memory %ld KB\n", Get("requests").c_str(), peakKb_);
    const std::string out = Stdout();
    for (const std::string& text : r.shown) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    const std::string log = Log();
    if (r.logged) {
      EXPECT_NE(log.find(r.logged), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("Error ("), std::string::npos) << log;
    }
    // The comparison's lines reach the log too, without the console's header.
    EXPECT_NE(log.find("NODEID = 00 E0 4C 68 00 01   EEPROM\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Compare EEPROM and Efuse content ..."), std::string::npos) << log;
    // The part keeps what it held (the presence check's size probe restores
    // what it writes).
    EXPECT_EQ(sim_.Control("media-read 0 eeprom 0 256"), "ok " + HexText(part));
    StopLine();
  }
}

// scripts/with-sim as the line host: the vendor driver package by default, the
// inbox driver with the switch; a job runs end to end on every adapter of the
// demo bench either way, and keeps every chip's protocols.
TEST(WithSim, JobsRunEndToEndOnTheLineHost) {
  const std::string simdrv = std::getenv("QM_SIMDRV_PATH") ? std::getenv("QM_SIMDRV_PATH") : "";
  ASSERT_FALSE(simdrv.empty());
  char tmpl[] = "/tmp/qm-withsim-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  fs::create_directories(root + "/x64");
  fs::copy_file(OTPWRITER_EXE, root + "/x64/Otpwriter64");
  std::ofstream(root + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=0\r\n";
  const std::string devcon = fs::path(simdrv).parent_path().parent_path().string() + "/tools/devcon";
  for (const std::string option : {"", "--inbox-driver "}) {
    SCOPED_TRACE(option);
    const std::string cmd = "QM_AC_POWER=online QM_OEMINF_PATH=" + std::string(QM_OEMINF_EXE) + " QM_DEVCON_DIR=" +
                            devcon + " " + QM_REPO_DIR + "/scripts/with-sim " + option + QM_REPO_DIR +
                            "/benches/demo.bench -- sh -c '" + root + "/x64/Otpwriter64 /efuse /r /all /log < /dev/null > " +
                            root + "/out.txt 2>&1; rc=$?; for i in 0 1 2; do $QM_SIM_CTL get $i violations; done > " +
                            root + "/violations.txt; exit $rc'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(root + "/out.txt", std::ios::binary);
    const std::string out((std::istreambuf_iterator<char>(in)), {});
    std::size_t ok = 0, inbox = 0;
    for (std::size_t at = out.find("PG EFuse is Successful!!!"); at != std::string::npos;
         at = out.find("PG EFuse is Successful!!!", at + 1))
      ++ok;
    for (std::size_t at = out.find("Inbox Driver"); at != std::string::npos; at = out.find("Inbox Driver", at + 1))
      ++inbox;
    EXPECT_EQ(ok, 3u) << out;
    EXPECT_EQ(inbox, option.empty() ? 0u : 3u) << out;
    std::ifstream v(root + "/violations.txt", std::ios::binary);
    const std::string violations((std::istreambuf_iterator<char>(v)), {});
    EXPECT_EQ(violations, "ok 0\nok 0\nok 0\n") << "protocol faults counted by the driver";
  }
  fs::remove_all(root);
}

// Three adapters of one line in one run: each takes the NODEID the previous
// one left in the CFG file.
TEST_F(ToolRoad, AllAdaptersTakeConsecutiveNodeIds) {
  const std::string one = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(one + one + one));
  std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=1\r\n";
  const std::string cfg = "NODEID = 00 E0 4C 00 00 10\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  std::ofstream(root_ + "/x64/EF7320BvA.cfg", std::ios::binary) << cfg;
  ASSERT_EQ(RunTool({"/all", "/efuse", "/w", "/log"}), 0);
  for (int n = 0; n < 3; ++n) {
    const std::string r = sim_.Control("get " + std::to_string(n) + " pla.C005 1");
    EXPECT_EQ(std::stoul(r.substr(3), nullptr, 16), 0x10u + n) << Stdout();
  }
  EXPECT_EQ(Read(root_ + "/x64/EF7320BvA.cfg"), "NODEID = 00 E0 4C 00 00 13\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n");
}

// The adapter goes away at any point of a write job: the run never reports
// success. A NODEID the job began to write is spent: the CFG has advanced
// past it and the log names it; a job lost before that leaves the CFG as it
// was. Either way the chip holds no NODEID the CFG hands out next.
TEST_F(ToolRoad, LostAdapterNeverAdvancesTheCfg) {
  const std::string cfg = "NODEID = 00 E0 4C 00 00 10\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  const std::string advanced = "NODEID = 00 E0 4C 00 00 11\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  int lost = 0;
  for (int k : {20, 200, 600, 1500, 4000}) {
    SCOPED_TRACE(k);
    ASSERT_NO_FATAL_FAILURE(StartLine(kBench));
    std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=1\r\n";
    std::ofstream(root_ + "/x64/EF7320BvA.cfg", std::ios::binary) << cfg;
    ASSERT_EQ(sim_.Control("remove-after 0 " + std::to_string(k)).rfind("ok", 0), 0u);
    RunTool({"/#", "0", "/efuse", "/w", "/log"});
    const std::string log = Log();
    const bool success = log.find("#00 Result = 0x00") != std::string::npos;
    const bool spent = log.find("#0 NODEID 00 E0 4C 00 00 10 was written to this adapter and is spent") !=
                       std::string::npos;
    if (!success) {
      ++lost;
      EXPECT_EQ(Stdout().find("PG EFuse is Successful!!!"), std::string::npos) << Stdout();
      EXPECT_EQ(Read(root_ + "/x64/EF7320BvA.cfg"), spent ? advanced : cfg) << log;
    }
    if (Read(root_ + "/x64/EF7320BvA.cfg") == cfg) {
      // What the fuse's records give, as "/v" shows it.
      if (Get("plugged") == "0") {
        ASSERT_EQ(sim_.Control("plug 0").rfind("ok", 0), 0u);
      }
      RunTool({"/#", "0", "/efuse", "/v"});
      EXPECT_NE(Stdout().find("NODE ID: "), std::string::npos) << Stdout();
      EXPECT_EQ(Stdout().find("NODE ID: 00 E0 4C 00 00 10"), std::string::npos)
          << "the fuse holds the NODEID the CFG hands out\n" << log;
    }
    sim_.Stop();
  }
  EXPECT_GE(lost, 3);
}

// The CFG write-back cannot replace the ".bak" (a folder of that name; on
// Windows a file another program holds open does the same): a serial run over
// three boards writes no fuse, and every board's result line says 0x07.
TEST_F(ToolRoad, UnreplaceableBackupWritesNoFuse) {
  const std::string one = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(one + one + one));
  std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=1\r\n";
  const std::string cfg = "NODEID = 00 E0 4C 00 00 10\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  std::ofstream(root_ + "/x64/EF7320BvA.cfg", std::ios::binary) << cfg;
  fs::create_directory(root_ + "/x64/EF7320BvA.bak");
  std::string before[3];
  for (int n = 0; n < 3; ++n) before[n] = sim_.Control("media-read " + std::to_string(n) + " efuse 0 512");
  RunTool({"/all", "/efuse", "/w", "/log"});
  const std::string log = Log();
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(sim_.Control("media-read " + std::to_string(n) + " efuse 0 512"), before[n]) << "a fuse was written";
    EXPECT_NE(log.find("#0" + std::to_string(n) + " Result = 0x07"), std::string::npos) << log;
  }
  EXPECT_NE(log.find("open file EF7320BvA.bak Failed"), std::string::npos) << log;
  EXPECT_EQ(Read(root_ + "/x64/EF7320BvA.cfg"), cfg);
}

// Two boards of a chip without a serial text (0x2001) in one serial write
// run: a removal of board 0 at a point of its job, board 1's whole job in the
// same run, then board 0 plugged again and its job run again, which finishes
// it (0x00): the record the removal cut is found by board 0's own note, which
// board 1's writes neither replace nor remove.
TEST_F(ToolRoad, RemovedBoardKeepsItsNoteWhileAnotherBoardOfItsTypeIsWritten) {
  const std::string board = "[adapter]\nbus = usb\nmodel = QML7350B\nservice = qmusb\nhub = 3\n";
  const std::string bench = board + "port = 1\n" + board + "port = 2\n";
  const std::string cfg = "NODEID = 00 E0 4C 00 00 10\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  // The requests of board 0's whole job.
  ASSERT_NO_FATAL_FAILURE(StartLine(bench));
  std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=1\r\n";
  std::ofstream(root_ + "/x64/EF7350B.cfg", std::ios::binary) << cfg;
  ASSERT_EQ(RunTool({"/all", "/efuse", "/w", "/log"}), 0) << Stdout();
  const int requests = std::stoi(Get("requests"));
  StopLine();
  int cut = 0;
  for (int k = requests / 4; k < requests; k += requests / 10) {
    SCOPED_TRACE(k);
    ASSERT_NO_FATAL_FAILURE(StartLine(bench));
    std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=1\r\n";
    std::ofstream(root_ + "/x64/EF7350B.cfg", std::ios::binary) << cfg;
    ASSERT_EQ(sim_.Control("remove-after 0 " + std::to_string(k)).rfind("ok", 0), 0u);
    RunTool({"/all", "/efuse", "/w", "/log"});
    EXPECT_NE(Log().find("#01 Result = 0x00"), std::string::npos) << Log();
    ASSERT_EQ(sim_.Control("plug 0").rfind("ok", 0), 0u);
    RunTool({"/#", "0", "/efuse", "/w", "/log"});
    EXPECT_NE(Log().find("#00 Result = 0x00"), std::string::npos) << Stdout();
    if (Stdout().find("is unfinished !!!") != std::string::npos) ++cut;
    StopLine();
  }
  EXPECT_GE(cut, 1) << "no removal cut a record";
}

// Two boards of a chip without a serial text (0x2001) on a host that gives
// no place (no hub, no port): board 1 is removed at a point of its job ("/# 1");
// then board 0 goes and board 1, plugged again, is "/# 0" of the next run,
// which finishes it (0x00): its note is found by what it carries, whatever
// its number.
TEST_F(ToolRoad, ACutBoardFindsItsNoteUnderAnotherNumber) {
  const std::string board = "[adapter]\nbus = usb\nmodel = QML7350B\nservice = qmusb\nhub = 0\nport = 0\n";
  const std::string bench = board + "mac = 02:51:4D:60:00:01\n" + board + "mac = 02:51:4D:60:00:02\n";
  const std::string cfg = "NODEID = 00 E0 4C 00 00 10\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  auto fresh = [&] {
    ASSERT_NO_FATAL_FAILURE(StartLine(bench));
    std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=1\r\n";
    std::ofstream(root_ + "/x64/EF7350B.cfg", std::ios::binary) << cfg;
  };
  ASSERT_NO_FATAL_FAILURE(fresh());
  ASSERT_EQ(RunTool({"/#", "1", "/efuse", "/w", "/log"}), 0) << Stdout();
  const int requests = std::stoi(Get("requests", 1));
  StopLine();
  int cut = 0;
  for (int k = requests / 4; k < requests; k += requests / 8) {
    SCOPED_TRACE(k);
    ASSERT_NO_FATAL_FAILURE(fresh());
    ASSERT_EQ(sim_.Control("remove-after 1 " + std::to_string(k)).rfind("ok", 0), 0u);
    RunTool({"/#", "1", "/efuse", "/w", "/log"});
    ASSERT_EQ(sim_.Control("unplug 0").rfind("ok", 0), 0u);
    ASSERT_EQ(sim_.Control("plug 1").rfind("ok", 0), 0u);
    RunTool({"/#", "0", "/efuse", "/w", "/log"});
    EXPECT_NE(Log().find("#00 Result = 0x00"), std::string::npos) << Stdout();
    if (Stdout().find("is unfinished !!!") != std::string::npos) ++cut;
    StopLine();
  }
  EXPECT_GE(cut, 1) << "no removal cut a record";
}

// A note left by board A (0x2001: written once as …01, then removed inside
// its second NODEID record, …02) is no evidence for board B in the same slot,
// written twice (…FE, then …FF), whose chain ends at the same offset in the
// legal, whole record that reads as A's write cut off (its byte 0xFF), but
// whose earlier NODEID record differs: "/r" finds nothing unfinished, "/rec"
// leaves B's fuse and MAC as they were. A, back in the slot, is finished by
// its note.
TEST_F(ToolRoad, AnotherBoardsNoteIsNoEvidence) {
  const std::string board = "[adapter]\nbus = usb\nmodel = QML7350B\nservice = qmusb\nhub = 3\nport = 1\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(board + "mac = 02:51:4D:60:00:01\n" + board + "mac = 02:51:4D:60:00:02\n"));
  std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=1\r\n";
  auto cfg = [&](const char* last) {
    std::ofstream(root_ + "/x64/EF7350B.cfg", std::ios::binary)
        << "NODEID = 00 E0 4C 00 00 " << last << "\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  };
  auto fuse = [&](int n) { return sim_.Control("media-read " + std::to_string(n) + " efuse 0 256"); };
  auto notes = [&] {
    int n = 0;
    std::error_code none;
    for (const auto& e : fs::directory_iterator(root_ + "/x64/otptool.cut", none))
      n += e.path().filename().string().rfind("otptool.cut.", 0) == 0 ? 1 : 0;
    return n;
  };
  // B, in the slot alone: …FE, then …FF.
  ASSERT_EQ(sim_.Control("unplug 0").rfind("ok", 0), 0u);
  for (const char* id : {"FE", "FF"}) {
    cfg(id);
    ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/w", "/log"}), 0) << Stdout();
    ASSERT_NE(Log().find("#00 Result = 0x00"), std::string::npos) << Log();
  }
  const std::string bFuse = fuse(1);
  ASSERT_EQ(sim_.Control("unplug 1").rfind("ok", 0), 0u);
  ASSERT_EQ(sim_.Control("plug 0").rfind("ok", 0), 0u);
  // A: …01, then its second job removed in its last append, the NODEID's.
  cfg("01");
  ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/w", "/log"}), 0) << Stdout();
  const std::string once = fuse(0);
  ASSERT_EQ(once.rfind("ok ", 0), 0u);
  const int before = std::stoi(Get("requests"));
  cfg("02");
  ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/w", "/log"}), 0) << Stdout();
  const int second = std::stoi(Get("requests")) - before;
  // The first removal point at which A's fuse changes cuts the job inside
  // its NODEID record, the one record it appends: found by halving the
  // range. Each attempt starts from A's fuse after its first job, and from a
  // station that has handed out nothing since (the ledger would refuse …02
  // the second time; what is tried here is the note).
  auto attempt = [&](int k) {
    BackToTheAttemptsStart(0, once);
    cfg("02");
    EXPECT_EQ(sim_.Control("remove-after 0 " + std::to_string(k)).rfind("ok", 0), 0u);
    RunTool({"/#", "0", "/efuse", "/w", "/log"});
    EXPECT_EQ(sim_.Control("clear 0").rfind("ok", 0), 0u);
    return fuse(0) != once;
  };
  const bool cut = attempt(FirstCut(1, second - 1, attempt)) && notes() > 0;
  ASSERT_TRUE(cut) << "no removal cut A's NODEID record";
  // B back in the slot (A, removed, is gone from it).
  ASSERT_EQ(Get("plugged"), "0");
  ASSERT_EQ(sim_.Control("plug 1").rfind("ok", 0), 0u);
  ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/r", "/log"}), 0) << Stdout();
  EXPECT_EQ(Stdout().find("is unfinished"), std::string::npos) << Stdout();
  RunTool({"/#", "0", "/efuse", "/rec", "/log"});
  EXPECT_EQ(fuse(1), bFuse) << "B's fuse was changed\n" << Stdout();
  RunTool({"/#", "0", "/efuse", "/v"});
  EXPECT_NE(Stdout().find("NODE ID: 00 E0 4C 00 00 FF"), std::string::npos) << Stdout();
  // A back in the slot: its job again ends 0x00.
  ASSERT_EQ(sim_.Control("unplug 1").rfind("ok", 0), 0u);
  ASSERT_EQ(sim_.Control("plug 0").rfind("ok", 0), 0u);
  cfg("03");
  RunTool({"/#", "0", "/efuse", "/w", "/log"});
  EXPECT_NE(Log().find("#00 Result = 0x00"), std::string::npos) << Stdout();
}

// A power-up shows what the media give: the serial text register (0x3101:
// 0xC02C) the write job rewrote with the CFG's SN reads the chip's own text
// again (the SN record goes to 0xC4B8), and a fuse made blank leaves the MAC
// the bench gives. A board whose second job was removed inside its NODEID
// record, noted while its text read the CFG's SN, is finished when it comes
// back reading its own: the text the job rewrites is no part of its note.
TEST_F(ToolRoad, APowerUpShowsTheChipsOwnTextAndACutBoardStillFindsItsNote) {
  ASSERT_NO_FATAL_FAILURE(StartLine(kBench + "chip_sn = 12A701\nmac = 02:51:4D:50:00:01\n"));
  std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=1\r\n";
  auto cfg = [&](const char* last) {
    std::ofstream(root_ + "/x64/EF7320BvA.cfg", std::ios::binary)
        << "NODEID = 00 E0 4C 00 00 " << last << "\r\nSN = 00 00 01\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  };
  auto fuse = [&] { return sim_.Control("media-read 0 efuse 0 256"); };
  auto replug = [&] {
    EXPECT_EQ(sim_.Control("unplug 0").rfind("ok", 0), 0u);
    EXPECT_EQ(sim_.Control("plug 0").rfind("ok", 0), 0u);
  };
  auto listing = [&] {
    RunTool({"/s"});
    return Stdout();
  };
  cfg("01");
  ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/w", "/log"}), 0) << Stdout();
  ASSERT_NE(Log().find("#00 Result = 0x00"), std::string::npos) << Log();
  EXPECT_NE(listing().find("(00:E0:4C:00:00:01) - QML7320BvA - 00 - 00 00 01 -"), std::string::npos) << Stdout();
  replug();
  EXPECT_NE(listing().find("(00:E0:4C:00:00:01) - QML7320BvA - 00 - 12 A7 01 -"), std::string::npos) << Stdout();
  const std::string once = fuse();
  ASSERT_EQ(once.rfind("ok ", 0), 0u);
  // The second job, removed at request k: each attempt starts from the fuse
  // after the first job and a job that writes nothing, which puts the CFG's
  // SN in the registers again, as a line's second job meets it.
  const int before = std::stoi(Get("requests"));
  cfg("02");
  ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/w", "/log"}), 0) << Stdout();
  const int second = std::stoi(Get("requests")) - before;
  auto attempt = [&](int k) {
    BackToTheAttemptsStart(0, once);
    cfg("01");
    RunTool({"/#", "0", "/efuse", "/w", "/log"});
    EXPECT_NE(Stdout().find("No Item Need To Be Modified!!!"), std::string::npos) << Stdout();
    EXPECT_NE(listing().find(" - 00 00 01 - "), std::string::npos) << Stdout();
    cfg("02");
    EXPECT_EQ(sim_.Control("remove-after 0 " + std::to_string(k)).rfind("ok", 0), 0u);
    RunTool({"/#", "0", "/efuse", "/w", "/log"});
    EXPECT_EQ(sim_.Control("clear 0").rfind("ok", 0), 0u);
    return fuse() != once;
  };
  ASSERT_TRUE(attempt(FirstCut(1, second - 1, attempt))) << "no removal cut the NODEID record";
  ASSERT_EQ(Get("plugged"), "0");
  ASSERT_EQ(sim_.Control("plug 0").rfind("ok", 0), 0u);
  EXPECT_NE(listing().find(" - 12 A7 01 - "), std::string::npos) << Stdout();
  RunTool({"/#", "0", "/efuse", "/w", "/log"});
  EXPECT_NE(Stdout().find("is unfinished !!!"), std::string::npos) << Stdout();
  EXPECT_NE(Log().find("#00 Result = 0x00"), std::string::npos) << Stdout();
  // The fuse made blank: the MAC the bench gives, after a power-up.
  ASSERT_EQ(sim_.Control("media-write 0 efuse 0 " + std::string(once.size() - 3, 'F')), "ok");
  replug();
  EXPECT_NE(listing().find("(02:51:4D:50:00:01) - QML7320BvA - 00 - 12 A7 01 -"), std::string::npos) << Stdout();
}

// A write job whose note cannot be written (a folder where its file would go,
// or a disk that fails its flush, as a full one does) fails with 0x07 and its
// line before a byte reaches the fuse: the fuse as it was, no NODEID spent
// (the CFG as it was, no NODEID named in the log).
TEST_F(ToolRoad, AWriteThatCannotBeNotedBurnsNothing) {
  const std::string cfg = "NODEID = 00 E0 4C 00 00 10\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  auto fresh = [&] {
    ASSERT_NO_FATAL_FAILURE(StartLine(kBench));
    std::ofstream(root_ + "/x64/EF7320BvA.cfg", std::ios::binary) << cfg;
  };
  // The name of the job's first note, the one before the first byte: the
  // note the line "open file .. Failed" names when the N-th note cannot be
  // written, for the last N that leaves the fuse as it was.
  std::string note;
  for (int n = 1; n <= 6; ++n) {
    ASSERT_NO_FATAL_FAILURE(fresh());
    const std::string blank = sim_.Control("media-read 0 efuse 0 512");
    setenv("QM_FILE_FAIL", ("otptool.cut=28@" + std::to_string(n)).c_str(), 1);
    RunTool({"/#", "0", "/efuse", "/w", "/log"});
    unsetenv("QM_FILE_FAIL");
    const std::string out = Stdout();
    const std::size_t at = out.find("open file otptool.cut.");
    const bool unchanged = sim_.Control("media-read 0 efuse 0 512") == blank;
    StopLine();
    if (!unchanged) break;
    if (at != std::string::npos) note = out.substr(at + 10, out.find(' ', at + 10) - at - 10);
  }
  ASSERT_EQ(note.size(), 28u) << "no note named: " << note;
  struct Row {
    const char* what;
    bool folder;             // a folder of the note's name
    const char* flushFault;  // QM_FILE_FAIL
  };
  const Row rows[] = {{"a folder in the note's place", true, nullptr},
                      {"the note's flush fails, disk full", false, "otptool.cut=28"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(fresh());
    if (row.folder) fs::create_directories(root_ + "/x64/otptool.cut/" + note);
    const std::string before = sim_.Control("media-read 0 efuse 0 512");
    if (row.flushFault) setenv("QM_FILE_FAIL", row.flushFault, 1);
    RunTool({"/#", "0", "/efuse", "/w", "/log"});
    unsetenv("QM_FILE_FAIL");
    const std::string log = Log();
    EXPECT_NE(log.find("#00 Result = 0x07"), std::string::npos) << log;
    EXPECT_NE(Stdout().find("#0 Write note can not be written, nothing more is written !!!\n"), std::string::npos)
        << Stdout();
    EXPECT_EQ(sim_.Control("media-read 0 efuse 0 512"), before) << "a byte was burned without its note";
    EXPECT_EQ(Read(root_ + "/x64/EF7320BvA.cfg"), cfg) << "a NODEID was spent";
    EXPECT_EQ(log.find("NODEID 00 E0 4C 00 00 10"), std::string::npos) << log;
    StopLine();
  }
}

// A file-size limit too small for a note ("ulimit -f 1": 1,024 bytes) fails
// the note's rehearsal as a full disk does: the job ends 0x07 with its line
// before a byte reaches the fuse or a NODEID is spent, the tool exits by
// itself (no signal), and no note, whole or begun, is left behind.
TEST_F(ToolRoad, AFileSizeLimitIsANoteThatCannotBeWritten) {
  const std::string cfg = "NODEID = 00 E0 4C 00 00 10\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(kBench));
  std::ofstream(root_ + "/x64/EF7320BvA.cfg", std::ios::binary) << cfg;
  const std::string before = sim_.Control("media-read 0 efuse 0 512");
  fileSizeLimit_ = 1024;
  const int code = RunTool({"/#", "0", "/efuse", "/w", "/log"});
  fileSizeLimit_ = 0;
  EXPECT_EQ(code, 0) << "the tool did not end by itself\n" << Stdout();
  EXPECT_NE(Stdout().find("#0 Write note can not be written, nothing more is written !!!\n"), std::string::npos)
      << Stdout();
  EXPECT_NE(Log().find("#00 Result = 0x07"), std::string::npos) << Log();
  EXPECT_EQ(sim_.Control("media-read 0 efuse 0 512"), before) << "a byte was burned";
  EXPECT_EQ(Read(root_ + "/x64/EF7320BvA.cfg"), cfg) << "a NODEID was spent";
  for (const auto& e : fs::directory_iterator(root_ + "/x64"))
    EXPECT_NE(e.path().filename().string().rfind(".otptool.cut", 0), 0u) << "left behind: " << e.path();
  std::error_code none;
  for (const auto& e : fs::directory_iterator(root_ + "/x64/otptool.cut", none))
    ADD_FAILURE() << "left behind: " << e.path();
}

// The note of every append of the job fails in turn (the N-th note's flush
// and every later one): each run ends 0x07, and the CFG has gone past the
// NODEID only when the NODEID's record was begun under its note: a job
// stopped at the NODEID's note has spent none.
TEST_F(ToolRoad, ANoteThatFailsAtAnyAppendSpendsNoNodeIdItDidNotBegin) {
  const std::string cfg = "NODEID = 00 E0 4C 00 00 10\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  const std::string advanced = "NODEID = 00 E0 4C 00 00 11\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  int stoppedBefore = 0, stoppedAfter = 0;
  for (int n = 1; n <= 40; ++n) {
    SCOPED_TRACE(n);
    ASSERT_NO_FATAL_FAILURE(StartLine(kBench));
    std::ofstream(root_ + "/x64/EF7320BvA.cfg", std::ios::binary) << cfg;
    setenv("QM_FILE_FAIL", ("otptool.cut=28@" + std::to_string(n)).c_str(), 1);
    const int code = RunTool({"/#", "0", "/efuse", "/w", "/log"});
    unsetenv("QM_FILE_FAIL");
    if (Log().find("#00 Result = 0x00") != std::string::npos) {
      EXPECT_EQ(code, 0);
      EXPECT_GE(stoppedBefore, 1) << "no note failed before the NODEID's";
      EXPECT_GE(stoppedAfter, 1) << "no note failed after the NODEID's";
      return;
    }
    EXPECT_NE(Log().find("#00 Result = 0x07"), std::string::npos) << Log();
    const bool spent = Read(root_ + "/x64/EF7320BvA.cfg") == advanced;
    EXPECT_TRUE(spent || Read(root_ + "/x64/EF7320BvA.cfg") == cfg);
    RunTool({"/#", "0", "/efuse", "/v"});
    const bool onFuse = Stdout().find("NODE ID: 00 E0 4C 00 00 10") != std::string::npos;
    EXPECT_EQ(spent, onFuse) << "a NODEID spent without its record, or written unspent";
    ++(onFuse ? stoppedAfter : stoppedBefore);
    StopLine();
  }
  ADD_FAILURE() << "the job has more appends than tried";
}

// The NODEID is named in the log, on disk, before the ledger retires it,
// and the "NODEID .. is being written" line before its first byte: a log
// that cannot be flushed ends the job there, the NODEID's record not written
// (from the ledger's entry on, the NODEID is spent: the CFG is past it, or
// names it when its write-back is what the job did not reach).
TEST_F(ToolRoad, TheNodeIdLineIsOnDiskBeforeTheNodeId) {
  const std::string cfg = "NODEID = 00 E0 4C 00 00 10\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  const std::string advanced = "NODEID = 00 E0 4C 00 00 11\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  struct Row {
    const char* fault;
    const char* lastLine;   // the line whose flush failed
    const char* ledger;     // the ledger afterwards
    bool cfgAdvanced;
  };
  const Row rows[] = {
      {"otptool.log=5", "#0 NODEID 00 E0 4C 00 00 10 is entered in this station's record of handed-out NODEIDs\n", "",
       false},
      {"otptool.log=5@2", "#0 NODEID 00 E0 4C 00 00 10 is being written to this adapter\n", "N 00E04C000010\n", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fault);
    ASSERT_NO_FATAL_FAILURE(StartLine(kBench));
    std::ofstream(root_ + "/x64/EF7320BvA.cfg", std::ios::binary) << cfg;
    setenv("QM_FILE_FAIL", r.fault, 1);
    RunTool({"/#", "0", "/efuse", "/w", "/log"});
    unsetenv("QM_FILE_FAIL");
    const std::string out = Stdout();
    const std::size_t line = out.find(r.lastLine);
    ASSERT_NE(line, std::string::npos) << out;
    EXPECT_EQ(out.find("open file otptool.log Failed\n", line), line + std::strlen(r.lastLine)) << out;
    EXPECT_NE(Log().find("#00 Result = 0x07"), std::string::npos) << Log();
    EXPECT_EQ(Read(root_ + "/x64/otptool.ledger"), r.ledger);
    EXPECT_EQ(Read(root_ + "/x64/EF7320BvA.cfg"), r.cfgAdvanced ? advanced : cfg);
    // What the fuse's records give, as "/v" shows it.
    RunTool({"/#", "0", "/efuse", "/v"});
    EXPECT_NE(Stdout().find("NODE ID: "), std::string::npos) << Stdout();
    EXPECT_EQ(Stdout().find("NODE ID: 00 E0 4C 00 00 10"), std::string::npos) << "the NODEID reached the fuse";
    StopLine();
  }
}

// A run killed anywhere from the ledger's entry on (the power cut right
// after the entry reached the disk, before or after the CFG's replacement)
// leaves the NODEID it retired named in its log, never in the ledger alone,
// and the next run names it again in its own; the NODEID not on the fuse.
// Killed before the entry, nothing is retired and nothing named after.
TEST_F(ToolRoad, ARunKilledAfterTheLedgersEntryNamesTheNodeIdInItsLog) {
  const std::string cfg = "NODEID = 00 E0 4C 00 00 10\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  const std::string advanced = "NODEID = 00 E0 4C 00 00 11\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  const char* named = "#0 NODEID 00 E0 4C 00 00 10 is entered in this station's record of handed-out NODEIDs";
  const char* cutRun = "NODEID 00 E0 4C 00 00 10 was handed out by a run that was cut off, it is spent";
  struct Row {
    const char* kill;  // QM_FILE_FAIL: the flush after which the run dies
    const char* ledger;
    bool cfgAdvanced;
  };
  const Row rows[] = {
      {"otptool.log=kill", "N 02C0DE680001\n", false},
      {"otptool.lck=kill@2", "N 02C0DE680001\n", false},  // the first flush: the rehearsal
      {"otptool.ledger=kill@3", "N 02C0DE680001\nN 00E04C000010\n", false},
      {"EF7320BvA.bak.qmtmp=kill", "N 02C0DE680001\nN 00E04C000010\n", false},
      {"otptool.log=kill@2", "N 02C0DE680001\nN 00E04C000010\n", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kill);
    ASSERT_NO_FATAL_FAILURE(StartLine(kBench));
    std::ofstream(root_ + "/x64/EF7320BvA.cfg", std::ios::binary) << cfg;
    std::ofstream(root_ + "/x64/otptool.ledger", std::ios::binary) << "N 02C0DE680001\n";
    setenv("QM_FILE_FAIL", r.kill, 1);
    RunTool({"/#", "0", "/efuse", "/w", "/log"});
    unsetenv("QM_FILE_FAIL");
    EXPECT_NE(Log().find(named), std::string::npos) << Log();
    EXPECT_EQ(Log().find("Result = "), std::string::npos) << "the run went on after the kill";
    EXPECT_EQ(Read(root_ + "/x64/otptool.ledger"), r.ledger);
    EXPECT_EQ(Read(root_ + "/x64/EF7320BvA.cfg"), r.cfgAdvanced ? advanced : cfg);
    // The next run names what the cut run retired (its log is recreated),
    // and only that; the run after it, the cut one's marks gone, no more.
    const bool retired = std::string(r.ledger).find("00E04C000010") != std::string::npos;
    RunTool({"/#", "0", "/efuse", "/v", "/log"});
    EXPECT_EQ(Stdout().find("NODE ID: 00 E0 4C 00 00 10"), std::string::npos) << "the NODEID reached the fuse";
    EXPECT_EQ(Log().find(cutRun) != std::string::npos, retired) << Log();
    EXPECT_EQ(Log().find("02 C0 DE 68 00 01"), std::string::npos) << "an earlier run's NODEID named";
    RunTool({"/#", "0", "/efuse", "/v", "/log"});
    EXPECT_EQ(Log().find(cutRun), std::string::npos) << Log();
    StopLine();
  }
}

// A CFG longer than the write-back reads (1 MiB) is refused before anything
// is written, not after the fuse is burned, and is no failed open.
TEST_F(ToolRoad, OversizedCfgWritesNoFuse) {
  ASSERT_NO_FATAL_FAILURE(StartLine(kBench));
  std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=1\r\n";
  std::string cfg = "NODEID = 00 E0 4C 00 00 10\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  while (cfg.size() <= (1u << 20)) cfg += "; padding of a CFG file that grew beyond what the tool rewrites\r\n";
  std::ofstream(root_ + "/x64/EF7320BvA.cfg", std::ios::binary) << cfg;
  const std::string before = sim_.Control("media-read 0 efuse 0 512");
  RunTool({"/#", "0", "/efuse", "/w", "/log"});
  EXPECT_EQ(sim_.Control("media-read 0 efuse 0 512"), before) << Stdout();
  EXPECT_NE(Log().find("#00 Result = 0x07"), std::string::npos) << Log();
  // It opened: only the refusal is said.
  EXPECT_NE(Log().find("#0 CFG file can not be updated, nothing is written !!!"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("open file"), std::string::npos) << Log();
  EXPECT_EQ(Read(root_ + "/x64/EF7320BvA.cfg"), cfg);
}

// A write job of one adapter through the tool programs the chip. (Its wall
// time at a driver latency is a figure: perf/tool_figures.)
TEST_F(ToolRoad, WriteJobProgramsTheChip) {
  ASSERT_NO_FATAL_FAILURE(StartLine(kBench));
  std::ofstream(root_ + "/x64/EF7320BvA.cfg", std::ios::binary)
      << "NODEID = 00 E0 4C 00 00 10\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/w", "/log"}), 0);
  EXPECT_NE(Stdout().find("PG EFuse is Successful!!!\n"), std::string::npos) << Stdout();
}

// One serial "/all /efuse /w" run over 16 adapters: every adapter programmed,
// NODEIDs in a row.
TEST_F(ToolRoad, SixteenAdapterWriteRunProgramsEveryAdapter) {
  std::string bench;
  for (int i = 0; i < 16; ++i) bench += kBench;
  ASSERT_NO_FATAL_FAILURE(StartLine(bench));
  std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=1\r\n";
  std::ofstream(root_ + "/x64/EF7320BvA.cfg", std::ios::binary)
      << "NODEID = 00 E0 4C 00 01 00\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  ASSERT_EQ(RunTool({"/all", "/efuse", "/w", "/log"}), 0);
  std::size_t ok = 0;
  for (std::size_t at = Stdout().find("PG EFuse is Successful!!!"); at != std::string::npos;
       at = Stdout().find("PG EFuse is Successful!!!", at + 1))
    ++ok;
  EXPECT_EQ(ok, 16u) << Stdout();
  for (int n = 0; n < 16; ++n) {
    const std::string r = sim_.Control("get " + std::to_string(n) + " pla.C005 1");
    EXPECT_EQ(std::stoul(r.substr(3), nullptr, 16), static_cast<unsigned long>(n)) << n;
  }
}

// ---- the factory road: "/w" with the front end's CFG file --------------------

// Two hexadecimal digits.
std::string Hex2(unsigned v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02X", v & 0xFFu);
  return b;
}

class FactoryRoad : public ToolRoad, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  // The line host with one adapter of the chip, the tool's folder as the front
  // end installs it, and the chip's CFG file name as the tool asks for it.
  void StartChipLine(std::uint32_t chip) {
    char bench[160];
    std::snprintf(bench, sizeof bench, "[adapter]\nbus = usb\nchip_code = 0x%04X\nservice = qmusb\n", chip);
    ASSERT_NO_FATAL_FAILURE(StartLine(bench));
    std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=1\r\n";
    // Chips of a newer revision than the tool knows are listed with "/newchip".
    if (RunTool(Args({"/w"})) != 0) newChip_ = true;
    ASSERT_EQ(RunTool(Args({"/w"})), 0);
    const std::string out = Stdout();
    const std::size_t at = out.find("Can't open EF");
    ASSERT_NE(at, std::string::npos) << out;
    cfgName_ = out.substr(at + 11, out.find(" !!", at) - at - 11);
    bakName_ = cfgName_.substr(0, cfgName_.rfind('.')) + ".bak";
  }
  std::vector<std::string> Args(std::vector<std::string> more) {
    std::vector<std::string> args = {"/#", "0", "/efuse"};
    if (newChip_) args.push_back("/newchip");
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("/log");
    return args;
  }
  // The CFG in the front end's line form for the chip: CR LF, "KEY = value",
  // header comments.
  std::string CfgText(std::uint32_t chip, const std::string& nodeId) {
    otp::ChipCapabilities caps{};
    std::string t = "; QmOtptoolUI configuration\r\n; chip " + Hex2(chip >> 8) + Hex2(chip) + "\r\n";
    t += "NODEID = " + nodeId + "\r\n";
    t += "STARTID = 00 E0 4C 00 00 00\r\nENDID = 00 E0 4C FF FF FF\r\n";
    otp::DefaultCfgRecord d{};
    otp::FillDefaultCfg(chip, 0, &d);
    t += "VID = " + Hex2(d.Vid >> 8) + " " + Hex2(d.Vid) + "\r\n";
    t += "PID = " + Hex2(d.Pid >> 8) + " " + Hex2(d.Pid) + "\r\n";
    otp::FillChipCapabilities(chip, 0, 0, 0, &caps);
    if (caps.HwSuppLedCfgVer == 1) t += "LED_SEL_CFG = A9 0D\r\n";
    if (caps.HwSuppLedCfgVer >= 2) t += "LED_SEL_CFG = 21 02 08 02 02 02 01 02\r\n";
    t += "MANUFACTURE = Acme\r\nPRODUCT = Line Adapter\r\n";
    if (caps.HwSuppSnFormatVer) t += "SN = 12 34 56\r\n";
    t += "VERSION_INFO = 1.029\r\n";
    return t;
  }
  // Fuse bytes [from, to) as the chip holds them.
  std::vector<std::uint8_t> FuseBytes(std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint8_t> out;
    char key[24];
    for (std::uint32_t i = from; i < to; ++i) {
      std::snprintf(key, sizeof key, "fuse.%X", i);
      out.push_back(static_cast<std::uint8_t>(std::stoul(Get(key), nullptr, 16)));
    }
    return out;
  }
  // The append position of area 0.
  std::uint32_t Area0End() {
    otp::FuseGeometry g{};
    otp::SetFuseGeometryForChip(&g, GetParam());
    const std::vector<std::uint8_t> area = FuseBytes(0, g.EfuseAutoloadEnd);
    otp::OtpChainWalker walk(g.HwSuppOtpVer, area, g.EfuseSkipByte, area.size());
    otp::OtpRecord rec;
    while (walk.Next(rec)) {
    }
    return static_cast<std::uint32_t>(walk.Position());
  }
  // The number of "Program %ld Bytes to EFuse." in the run's output.
  long ProgrammedBytes() {
    const std::string out = Stdout();
    const std::size_t end = out.find(" Bytes to EFuse.\n");
    const std::size_t at = end == std::string::npos ? end : out.rfind("Program ", end);
    return at == std::string::npos ? -1 : std::stol(out.substr(at + 8, end - at - 8));
  }
  // The "EFUSE_" lines of a "/r" run, but NODEID.
  std::string ShownItems() {
    if (RunTool(Args({"/r"})) != 0) return "(run failed)";
    std::string out = Stdout(), items;
    for (std::size_t at = out.find("EFUSE_"); at != std::string::npos; at = out.find("EFUSE_", at + 1)) {
      const std::string line = out.substr(at, out.find('\n', at) - at);
      if (line.rfind("EFUSE_NODEID", 0) != 0) items += line + "\n";
    }
    return items;
  }
  // Area 0 as hexadecimal text, byte by byte as the chip holds it.
  std::string FuseHex() {
    otp::FuseGeometry g{};
    otp::SetFuseGeometryForChip(&g, GetParam());
    std::string out;
    char key[24];
    for (std::uint32_t i = 0; i < g.EfuseAutoloadEnd; ++i) {
      std::snprintf(key, sizeof key, "fuse.%X", i);
      out += Hex2(static_cast<unsigned>(std::stoul(Get(key), nullptr, 16)));
    }
    return out;
  }
  std::string cfgName_;
  std::string bakName_;
  bool newChip_ = false;
};

// The fixed patches the first run writes on a fresh chip, in slot order, at
// the start of area 0 (the chips not listed write none there).
std::vector<std::uint8_t> FixedPatchesOf(std::uint32_t chip) {
  const std::vector<std::uint8_t> uphy30 = {0x60, 0x30, 0x49, 0x34}, cfc0 = {0x41, 0xCF, 0xC0, 0x00, 0x00},
                                  c0c3 = {0x40, 0xC0, 0xC3, 0x00};
  auto cat = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  switch (chip) {
    case 0x3001:
    case 0x3002: return cat({uphy30, cfc0, c0c3});
    case 0x3003:
      return cat({uphy30, {0x40, 0xB4, 0x66, 0x01}, {0x40, 0xB4, 0x64, 0x01}, {0x40, 0xB4, 0x60, 0x00}, c0c3});
    case 0x3101: return {0x40, 0xD8, 0x27, 0x00, 0x60, 0x07, 0x16, 0x60};
    case 0x3102:
      return cat({{0x40, 0xB4, 0x6C, 0x00}, {0x60, 0x22, 0x08, 0x37}, {0x40, 0xD8, 0x23, 0x99},
                  {0x40, 0xD8, 0x27, 0x00}, {0x60, 0x07, 0x16, 0x60}});
    default: return {};
  }
}

TEST_P(FactoryRoad, ProgramsTheCfgAndAdvancesTheNodeId) {
  const std::uint32_t chip = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartChipLine(chip));
  const std::string x64 = root_ + "/x64/";
  const std::string cfg = CfgText(chip, "00 E0 4C 12 34 FE");
  std::ofstream(x64 + cfgName_, std::ios::binary) << cfg;
  otp::FuseGeometry g{};
  otp::SetFuseGeometryForChip(&g, chip);
  const std::uint32_t start = Area0End();
  ASSERT_EQ(RunTool(Args({"/w"})), 0);
  const std::string firstRequests = Get("requests");
  const std::string out = Stdout();
  // The chip's fixed patches first; the count announced is what area 0 grew by.
  const std::vector<std::uint8_t> patches = FixedPatchesOf(chip);
  EXPECT_EQ(FuseBytes(start, start + static_cast<std::uint32_t>(patches.size())), patches);
  EXPECT_EQ(ProgrammedBytes(), static_cast<long>(Area0End() - start)) << out;
  // The area-1 chain of the 2.5G chips.
  if (chip >= 0x4001 && chip <= 0x4102) {
    const auto chain = otp::PatchChainBytes(chip <= 0x4003 ? otp::PatchChain::kArea1Autoload7330
                                                           : otp::PatchChain::kArea1Autoload7330B);
    const std::vector<std::uint8_t> area1 = FuseBytes(g.InternalEfuseStart, g.InternalEfuseEnd);
    EXPECT_NE(std::search(area1.begin(), area1.end(), chain.begin(), chain.end()), area1.end());
  }
  ASSERT_NE(out.find("PG EFuse is Successful!!!\n"), std::string::npos) << out;
  const std::string log = Log();
  const std::size_t result = log.rfind("#00 Result");
  ASSERT_NE(result, std::string::npos) << log;
  EXPECT_EQ(log.substr(result, log.find('\r', result) - result), "#00 Result = 0x00");
  EXPECT_EQ(Read(x64 + bakName_), cfg);
  std::string advanced = cfg;
  advanced.replace(advanced.find("12 34 FE"), 8, "12 34 FF");
  EXPECT_EQ(Read(x64 + cfgName_), advanced);
  for (unsigned i = 0; i < 6; ++i) {
    const std::string r = sim_.Control("get 0 pla.C00" + std::to_string(i) + " 1");
    const unsigned expected[6] = {0x00, 0xE0, 0x4C, 0x12, 0x34, 0xFE};
    EXPECT_EQ(std::stoul(r.substr(3), nullptr, 16), expected[i]) << i;
  }

  const std::string firstItems = ShownItems();
  EXPECT_NE(firstItems.find("EFUSE_PRODUCT = Line Adapter"), std::string::npos) << firstItems;

  // The fuse now holds the CFG: the compare with the old file succeeds.
  ASSERT_EQ(RunTool(Args({"/cpcfg", bakName_})), 0);
  EXPECT_NE(Stdout().find("Compare Successfully!!!\n"), std::string::npos) << Stdout();

  // A second run marks no patch and appends only the NODEID record from its
  // first new byte; "/r" shows the same items.
  const std::string before = FuseHex();
  const std::uint32_t end1 = Area0End();
  const std::vector<std::uint8_t> area1 = FuseBytes(g.InternalEfuseStart, g.InternalEfuseEnd);
  const unsigned long requestsBefore = std::stoul(Get("requests"));
  ASSERT_EQ(RunTool(Args({"/w"})), 0);
  std::printf("factory road chip %04X: first /w %s requests, second /w %lu requests\n", chip, firstRequests.c_str(),
              std::stoul(Get("requests")) - requestsBefore);
  ASSERT_NE(Stdout().find("PG EFuse is Successful!!!\n"), std::string::npos) << Stdout();
  EXPECT_EQ(Area0End() - end1, 4u);
  EXPECT_EQ(ProgrammedBytes(), 4);
  EXPECT_EQ(FuseBytes(g.InternalEfuseStart, g.InternalEfuseEnd), area1);  // no area-1 chain or repair again
  EXPECT_NE(Stdout().find(" Write NODEID to EFuse\n"), std::string::npos);
  EXPECT_EQ(Stdout().find(" Write PRODUCT to EFuse\n"), std::string::npos);
  const std::string after = FuseHex();
  std::size_t first = 0;
  while (first < before.size() && before[first] == after[first]) ++first;
  ASSERT_LT(first, after.size());
  // PLA record 20 C0 05 FF: one byte at 0xC005.
  EXPECT_EQ(after.substr(first / 2 * 2, 8), "20C005FF") << after;
  EXPECT_EQ(ShownItems(), firstItems);
}

std::vector<std::uint32_t> FuseChips() {
  std::vector<std::uint32_t> out;
  for (const otp::ChipInfo& c : otp::ChipTable()) {
    otp::FuseGeometry g{};
    otp::SetFuseGeometryForChip(&g, c.code);
    if (g.HwSuppOtpVer != 0 && c.tcrFamily != 0) out.push_back(c.code);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(EveryChip, FactoryRoad, ::testing::ValuesIn(FuseChips()),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "Chip%04X", info.param);
                           return std::string(name);
                         });

}  // namespace

namespace {

// The hardware-patch switches of "/w" through the tool: each run succeeds and
// leaves the patch its switch asks for in the fuse (or in the live registers).
class PatchRoad : public ToolRoad {
 protected:
  void StartChip(std::uint32_t chip) {
    char bench[160];
    std::snprintf(bench, sizeof bench, "[adapter]\nbus = usb\nchip_code = 0x%04X\nservice = qmusb\n", chip);
    ASSERT_NO_FATAL_FAILURE(StartLine(bench));
    std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=1\r\n";
    ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/w", "/log"}), 0);
    const std::string out = Stdout();
    const std::size_t at = out.find("Can't open EF");
    ASSERT_NE(at, std::string::npos) << out;
    cfgName_ = out.substr(at + 11, out.find(" !!", at) - at - 11);
    chip_ = chip;
  }
  std::string AreaHex() {
    otp::FuseGeometry g{};
    otp::SetFuseGeometryForChip(&g, chip_);
    std::string out;
    char key[24], hex[4];
    for (std::uint32_t i = 0; i < g.EfuseAutoloadEnd; ++i) {
      std::snprintf(key, sizeof key, "fuse.%X", i);
      std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(std::stoul(Get(key), nullptr, 16)));
      out += hex;
    }
    return out;
  }
  std::string cfgName_;
  std::uint32_t chip_ = 0;
};

TEST_F(PatchRoad, SwitchesOfTheWriteRun) {
  const std::string fss = HexText(otp::PatchChainBytes(otp::PatchChain::kForceSuperSpeed3003));
  const std::string typeC = HexText(otp::PatchChainBytes(otp::PatchChain::kTypeC3003));
  const std::string cdRom = HexText(otp::PatchChainBytes(otp::PatchChain::kCdRom));
  struct Row {
    std::uint32_t chip;
    std::vector<std::string> switches;
    std::vector<std::string> inFuse;     // hexadecimal record text area 0 holds
    std::vector<std::string> notInFuse;  // and does not
    const char* shown;                   // a console line, null: none
    std::vector<std::pair<std::string, std::string>> live;  // live registers and their values after the run
  };
  const std::vector<Row> rows = {
      {0x3003, {}, {"40B46401", "40B46601"}, {"41CFC00000"}, nullptr, {{"usb.B466 1", "0x01"}, {"usb.C052 2", "0x0000"}}},
      {0x3003, {"/usbif"}, {"40D41A32", "40C0BC06", "80BC0601D0"}, {}, nullptr, {{"usb.B466 1", "0x00"}}},
      {0x3003, {"/usbif", "/iftypec"}, {typeC}, {}, nullptr, {}},
      {0x3003, {"/wreffss"}, {fss}, {}, nullptr, {}},
      {0x3003, {"/pacdrom"}, {cdRom}, {}, nullptr, {}},
      {0x3003, {"/noburst"}, {"41CFC00000"}, {"40B46401"}, nullptr, {}},
      {0x3003, {"/clrif"}, {"40B46401"}, {}, "Efuse Clear USB-IF\n", {}},
      {0x3003, {"/noefpat"}, {}, {"60304934", "40B46401"}, "#0 Skip PatchEfuse...\n", {}},
      {0x3001, {"/wreffhs"}, {"40B80000", "42C0B60C0001", "40C0BC06"}, {}, nullptr, {}},
      {0x3001, {"/u2undev"}, {"40FC27A0", "47F80001E002C200BAEC11"}, {}, nullptr, {}},
      {0x3004, {"/dpresus"}, {"40D81A"}, {}, nullptr, {}},
      {0x3003, {"/swrc"}, {}, {}, nullptr, {{"usb.C052 2", "0x7321"}}},
      {0x3003, {"/hdrst"}, {}, {}, nullptr, {{"usb.C052 2", "0x7321"}}},
      {0x3003, {"/wrsn"}, {}, {}, nullptr, {{"usb.C026 2", "0x0031"}, {"usb.C028 2", "0x0032"}}},
      {0x3003, {"/lancfg", "4"}, {"20E85B02"}, {}, nullptr, {}},
  };
  for (const Row& r : plat::testing::TableShare(rows)) {
    SCOPED_TRACE(r.switches.empty() ? std::string("(none)") : r.switches[0]);
    ASSERT_NO_FATAL_FAILURE(StartChip(r.chip));
    std::ofstream(root_ + "/x64/" + cfgName_, std::ios::binary)
        << "NODEID = 00 E0 4C 00 00 10\r\nPID = 73 21\r\n" << (r.chip == 0x3003 ? "SN = 12 34 56\r\n" : "")
        << "VERSION_INFO = 1.029\r\n";
    std::vector<std::string> args = {"/#", "0", "/efuse", "/w"};
    args.insert(args.end(), r.switches.begin(), r.switches.end());
    args.push_back("/log");
    ASSERT_EQ(RunTool(args), 0);
    const std::string out = Stdout();
    EXPECT_NE(out.find("PG EFuse is Successful!!!\n"), std::string::npos) << out;
    const std::string area = AreaHex();
    for (const std::string& h : r.inFuse) EXPECT_NE(area.find(h), std::string::npos) << h << "\n" << area;
    for (const std::string& h : r.notInFuse) EXPECT_EQ(area.find(h), std::string::npos) << h << "\n" << area;
    if (r.shown) {
      EXPECT_NE(out.find(r.shown), std::string::npos) << out;
    }
    for (const auto& [key, value] : r.live) EXPECT_EQ(Get(key), value) << key;
    StopLine();
  }
}

// The station's ledger keeps every NODEID the tool has handed out, whichever
// file it came from: a CFG whose NODEID the station handed out before (a
// range typed back, another model's file over the same range, a NodeID file,
// a typed "/nodeid") writes nothing, unless the board carries that MAC
// already; a ledger that cannot take the NODEID ends the job before the
// NODEID is spent.
TEST_F(ToolRoad, ANodeIdTheStationHandedOutIsNeverHandedOutAgain) {
  const std::string bva = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";
  const std::string bvb = "[adapter]\nbus = usb\nmodel = QML7320BvB\nservice = qmusb\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(bva + bvb + bva));
  std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=1\r\n";
  const std::string x64 = root_ + "/x64/";
  auto cfg = [](const char* node) {
    return std::string("NODEID = ") + node + "\r\nSTARTID = 02 C0 DE 68 00 01\r\nENDID = 02 C0 DE 68 FF FF\r\n" +
           "PRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  };
  auto fuses = [&] {
    std::string all;
    for (int n = 0; n < 3; ++n) all += sim_.Control("media-read " + std::to_string(n) + " efuse 0 512");
    return all;
  };
  // Two models' files over one range: the typed "/all" gives ...01 to the
  // first board, refuses it to the second, whose file stays where it was,
  // and gives the third board the first file's next, ...02.
  std::ofstream(x64 + "EF7320BvA.cfg", std::ios::binary) << cfg("02 C0 DE 68 00 01");
  std::ofstream(x64 + "EF7320BvB.cfg", std::ios::binary) << cfg("02 C0 DE 68 00 01");
  const std::string board1 = sim_.Control("media-read 1 efuse 0 512");
  RunTool({"/all", "/efuse", "/w", "/log"});
  EXPECT_NE(Log().find("#00 Result = 0x00"), std::string::npos) << Log();
  EXPECT_NE(Log().find("#01 Result = 0x0E"), std::string::npos) << Log();
  EXPECT_NE(Log().find("#02 Result = 0x00"), std::string::npos) << Log();
  EXPECT_NE(Stdout().find("#1 NODEID 02 C0 DE 68 00 01 was handed out by this station before, nothing is written !!!\n"),
            std::string::npos)
      << Stdout();
  EXPECT_EQ(sim_.Control("media-read 1 efuse 0 512"), board1);
  EXPECT_EQ(Read(x64 + "EF7320BvB.cfg"), cfg("02 C0 DE 68 00 01"));
  const std::string ledger = "N 02C0DE680001\nN 02C0DE680002\n";
  EXPECT_EQ(Read(x64 + "otptool.ledger"), ledger);

  // The old range typed back into the file, a NodeID file over it, a typed
  // NODEID: each is refused on board 2 (which carries ...02) with nothing
  // written.
  struct Row {
    const char* file;
    std::string text;
    std::vector<std::string> args;
    const char* result;
  };
  const Row rows[] = {
      {"EF7320BvA.cfg", cfg("02 C0 DE 68 00 01"), {"/#", "2", "/efuse", "/w", "/log"}, "#02 Result = 0x0E"},
      {"EFNodeID.cfg", "NODEID = 02 C0 DE 68 00 01\r\n", {"/#", "2", "/mgmtmac", "/efuse", "/w", "/log"},
       "#02 Result = 0x0E"},
      {"EF7320BvA.cfg", cfg("02 C0 DE 68 00 09"), {"/#", "2", "/efuse", "/nodeid", "02C0DE680001", "/log"},
       "#02 Result = 0x45"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args[2]);
    std::ofstream(x64 + r.file, std::ios::binary) << r.text;
    const std::string before = fuses();
    RunTool(r.args);
    EXPECT_NE(Log().find(r.result), std::string::npos) << Log();
    EXPECT_NE(Stdout().find("#2 NODEID 02 C0 DE 68 00 01 was handed out by this station before"), std::string::npos)
        << Stdout();
    EXPECT_EQ(fuses(), before);
    EXPECT_EQ(Read(x64 + r.file), r.text);
    EXPECT_EQ(Read(x64 + "otptool.ledger"), ledger);
  }

  // A typed NODEID enters the ledger: the counter that reaches it later
  // refuses it. (The file's counter goes back to its start first: at ...09
  // it shows ...03 handed out, which the station refuses as the ledger's.)
  std::ofstream(x64 + "EF7320BvA.cfg", std::ios::binary) << cfg("02 C0 DE 68 00 01");
  ASSERT_EQ(RunTool({"/#", "1", "/efuse", "/nodeid", "02C0DE680003", "/log"}), 0) << Stdout();
  EXPECT_EQ(Read(x64 + "otptool.ledger"), ledger + "N 02C0DE680003\n");
  std::ofstream(x64 + "EF7320BvA.cfg", std::ios::binary) << cfg("02 C0 DE 68 00 03");
  const std::string board0 = sim_.Control("media-read 0 efuse 0 512");
  RunTool({"/#", "0", "/efuse", "/w", "/log"});
  EXPECT_NE(Log().find("#00 Result = 0x0E"), std::string::npos) << Log();
  EXPECT_EQ(sim_.Control("media-read 0 efuse 0 512"), board0);

  // Board 0 carries 02C0DE680001: programming it again with its own MAC is
  // the one reuse taken.
  std::ofstream(x64 + "EF7320BvA.cfg", std::ios::binary) << cfg("02 C0 DE 68 00 01");
  EXPECT_EQ(RunTool({"/#", "0", "/efuse", "/w", "/log"}), 0) << Stdout();
  EXPECT_NE(Log().find("#00 Result = 0x00"), std::string::npos) << Log();

  // A ledger that cannot take the NODEID: the CFG does not advance and the
  // NODEID never reaches the fuse.
  std::ofstream(x64 + "EF7320BvA.cfg", std::ios::binary) << cfg("02 C0 DE 68 00 04");
  setenv("QM_FILE_FAIL", "otptool.ledger=28", 1);
  RunTool({"/#", "2", "/efuse", "/w", "/log"});
  unsetenv("QM_FILE_FAIL");
  EXPECT_NE(Stdout().find("open file otptool.ledger Failed\n"), std::string::npos) << Stdout();
  EXPECT_NE(Log().find("#02 Result = 0x07"), std::string::npos) << Log();
  EXPECT_EQ(Read(x64 + "EF7320BvA.cfg"), cfg("02 C0 DE 68 00 04"));
  EXPECT_EQ(Stdout().find("NODEID 02 C0 DE 68 00 04 is being written"), std::string::npos) << Stdout();
  RunTool({"/#", "2", "/efuse", "/v"});
  EXPECT_NE(Stdout().find("NODE ID: 02 C0 DE 68 00 02"), std::string::npos) << Stdout();
}


// A ledger deleted or emptied while the folder's CFG files show NODEIDs
// handed out (a STARTID below the NODEID): the write job says so in its log,
// one line a job however many boards it writes, before its first entry
// starts the ledger anew. A ledger that holds entries, or a fresh station
// whose files have handed out nothing, is not spoken of.
TEST_F(ToolRoad, ALostLedgerIsSaidOnceAJob) {
  const std::string bva = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(bva + bva + bva + bva + bva + bva));
  const std::string x64 = root_ + "/x64/";
  auto cfg = [](const char* node) {
    return std::string("NODEID = ") + node + "\r\nSTARTID = 02 C0 DE 68 00 01\r\nENDID = 02 C0 DE 68 FF FF\r\n" +
           "PRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  };
  const std::string line =
      "The station's record of handed-out NODEIDs is missing (otptool.ledger), while EF7320BvA.cfg shows NODEIDs "
      "handed out.";
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* node;                   // the CFG's NODEID before the job
    std::optional<std::string> ledger;  // nothing: no ledger file
    std::size_t said;
    std::string ledgerAfter;
  };
  const Row rows[] = {
      {"deleted, two boards", {"/all", "/efuse", "/w", "/log"}, "02 C0 DE 68 00 04", std::nullopt, 1,
       "N 02C0DE680004\nN 02C0DE680005\n"},
      {"emptied", {"/#", "2", "/efuse", "/w", "/log"}, "02 C0 DE 68 00 08", std::string(), 1, "N 02C0DE680008\n"},
      {"kept", {"/#", "3", "/efuse", "/w", "/log"}, "02 C0 DE 68 00 0A", std::string("N 02C0DE680009\n"), 0,
       "N 02C0DE680009\nN 02C0DE68000A\n"},
      {"fresh station", {"/#", "4", "/efuse", "/w", "/log"}, "02 C0 DE 68 00 01", std::nullopt, 0,
       "N 02C0DE680001\n"},
      {"deleted, a typed NODEID", {"/#", "5", "/efuse", "/nodeid", "02C0DE689000", "/log"}, "02 C0 DE 68 00 04",
       std::nullopt, 1, "N 02C0DE689000\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::ofstream(x64 + "EF7320BvA.cfg", std::ios::binary) << cfg(r.node);
    fs::remove(x64 + "otptool.ledger");
    if (r.ledger) std::ofstream(x64 + "otptool.ledger", std::ios::binary) << *r.ledger;
    // The first job writes boards 0 and 1; each other job writes a board of its own.
    if (r.args[0] == "/all") {
      for (int n = 2; n < 6; ++n) ASSERT_EQ(sim_.Control("unplug " + std::to_string(n)), "ok");
    }
    RunTool(r.args);
    if (r.args[0] == "/all") {
      for (int n = 2; n < 6; ++n) ASSERT_EQ(sim_.Control("plug " + std::to_string(n)), "ok");
    }
    // Every board of the job passes.
    const auto results = [&](const std::string& what) {
      std::size_t n = 0;
      for (std::size_t at = Log().find(what); at != std::string::npos; at = Log().find(what, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(results("Result = 0x00"), r.args[0] == "/all" ? 2u : 1u) << Log();
    EXPECT_EQ(results("Result = 0x"), results("Result = 0x00")) << Log();
    EXPECT_EQ(count(Log()), r.said) << Log();
    EXPECT_EQ(count(Stdout()), r.said) << Stdout();
    // Said before the entry that starts the ledger, and before the NODEID is written.
    if (r.said) {
      EXPECT_LT(Stdout().find(line), Stdout().find("is being written")) << Stdout();
    }
    EXPECT_EQ(Read(x64 + "otptool.ledger"), r.ledgerAfter);
  }
}

// One job of a ledger table: what the station's folder holds before it, the
// job, and what it leaves.
// Runs the rows on adapter 0: the CFG `cfgName` of the folder `x64` written
// from `cfg`, the job "/# 0 MEDIUM... ROW-ARGS /log", and what it leaves: its
// result, whether the medium (`mediumRead`, a media-read command) changed,
// the line it says, the ledger (kept in *ledger) and the CFG.
template <class Cfg>
void ToolRoad::RunLedgerRows(std::span<const LedgerRow> rows, const std::string& x64, const std::string& cfgName,
                             Cfg cfg, const std::vector<std::string>& medium, const std::string& mediumRead,
                             std::string* ledger) {
  const std::string ownMac = Get("mac", 0);
  for (const LedgerRow& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string text = r.node.empty() ? Read(x64 + cfgName) : cfg(r.node);
    std::ofstream(x64 + cfgName, std::ios::binary) << text;
    if (r.driverMac) {
      ASSERT_EQ(sim_.Control(std::string("set 0 mac ") + r.driverMac), "ok");
    }
    const std::string before = sim_.Control(mediumRead);
    std::vector<std::string> args = {"/#", "0"};
    args.insert(args.end(), medium.begin(), medium.end());
    args.insert(args.end(), r.args.begin(), r.args.end());
    args.push_back("/log");
    RunTool(args);
    if (r.driverMac) {
      ASSERT_EQ(sim_.Control("set 0 mac " + ownMac), "ok");
    }
    EXPECT_EQ(LastResult(Log(), 0), r.result) << Stdout();
    EXPECT_EQ(sim_.Control(mediumRead) != before, r.mediumChanges) << Stdout();
    if (r.said) {
      EXPECT_NE(Stdout().find(r.said), std::string::npos) << Stdout();
    }
    *ledger += r.ledgerAdds;
    EXPECT_EQ(Read(x64 + "otptool.ledger"), *ledger);
    EXPECT_EQ(Read(x64 + cfgName), r.nodeAfter.empty() ? text : cfg(r.nodeAfter));
  }
}


// Every job that writes a NODEID to the fuse, whatever its switch: a NODEID
// the station handed out (a retired board holds 02C0DE680001) is written
// only to a board whose fuse, read in this job, holds it, never on the
// driver's report; "/manchg" on a board without a NODEID of its own hands out
// the file's NODEID like "/w" (entered, the file advanced); each refusal
// leaves the fuse, the file and the ledger as they were.
TEST_F(ToolRoad, EveryNodeIdWriteOfTheFuseMeetsTheLedger) {
  const std::string bva = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(bva + bva));
  const std::string x64 = root_ + "/x64/";
  auto cfg = [](const std::string& node) {
    return "NODEID = " + node + "\r\nSTARTID = 02 C0 DE 68 00 01\r\nENDID = 02 C0 DE 68 FF FF\r\n" +
           "PRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  };
  std::string ledger = "N 02C0DE680001\n";
  std::ofstream(x64 + "otptool.ledger", std::ios::binary) << ledger;
  const std::string retired = "02 C0 DE 68 00 01";
  const LedgerRow rows[] = {
      {"/manchg on a blank board", retired, nullptr, {"/w", "/manchg"}, 0x0E, false, "", "",
       "#0 NODEID 02 C0 DE 68 00 01 was handed out by this station before, nothing is written !!!\n"},
      {"/cfgnchg", retired, nullptr, {"/w", "/cfgnchg"}, 0x0E, false, "", ""},
      {"/w, the driver reporting the MAC", retired, "02:C0:DE:68:00:01", {"/w"}, 0x0E, false, "", ""},
      {"/nodeid, the driver reporting the MAC", "", "02:C0:DE:68:00:01", {"/nodeid", "02C0DE680001"}, 0x45, false,
       "", ""},
      {"/manchg hands out the file's NODEID", "02 C0 DE 68 00 02", nullptr, {"/w", "/manchg"}, 0x00, true,
       "N 02C0DE680002\n", "02 C0 DE 68 00 03"},
      {"/manchg keeps the board's own", "02 C0 DE 68 00 03", nullptr, {"/w", "/manchg"}, 0x00, false, "", ""},
      {"the board's own typed back", "02 C0 DE 68 00 02", nullptr, {"/w"}, 0x00, false, "", "02 C0 DE 68 00 03"},
      {"/nodeid of the board's own", "", nullptr, {"/nodeid", "02C0DE680002"}, 0x00, false, "", ""},
  };
  RunLedgerRows(rows, x64, "EF7320BvA.cfg", cfg, {"/efuse"}, "media-read 0 efuse 0 512", &ledger);
  RunTool({"/#", "0", "/efuse", "/v"});
  EXPECT_NE(Stdout().find("NODE ID: 02 C0 DE 68 00 02"), std::string::npos) << Stdout();
  // The board the retired MAC was refused to was never given one.
  RunTool({"/#", "1", "/efuse", "/v"});
  EXPECT_NE(Stdout().find("NODE ID: 00 00 00 00 00 00"), std::string::npos) << Stdout();
}

// The same rule on the EEPROM's NODEID words.
TEST_F(ToolRoad, EveryNodeIdWriteOfTheEepromMeetsTheLedger) {
  const std::string board = "[adapter]\nbus = usb\nchip_code = 0x3001\nservice = qmusb\neeprom = 93c56\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(board + board));
  const std::string x64 = root_ + "/x64/";
  auto cfg = [](const std::string& node) { return "NODEID = " + node + "\r\nVERSION_INFO = 1.029\r\n"; };
  std::string ledger = "N 02C0DE691000\n";
  std::ofstream(x64 + "otptool.ledger", std::ios::binary) << ledger;
  const std::string retired = "02 C0 DE 69 10 00";
  const LedgerRow rows[] = {
      {"/manchg on a blank part", retired, nullptr, {"/w", "/manchg"}, 0x0E, false, "", "",
       "#0 NODEID 02 C0 DE 69 10 00 was handed out by this station before, nothing is written !!!\n"},
      {"/cfgnchg", retired, nullptr, {"/w", "/cfgnchg"}, 0x0E, false, "", ""},
      {"/w, the driver reporting the MAC", retired, "02:C0:DE:69:10:00", {"/w"}, 0x0E, false, "", ""},
      {"/nodeid, the driver reporting the MAC", "", "02:C0:DE:69:10:00", {"/nodeid", "02C0DE691000"}, 101, false,
       "", ""},
      {"/manchg hands out the file's NODEID", "02 C0 DE 69 10 01", nullptr, {"/w", "/manchg"}, 0x00, true,
       "N 02C0DE691001\n", "02 C0 DE 69 10 02"},
      {"/manchg keeps the board's own", "02 C0 DE 69 10 02", nullptr, {"/w", "/manchg"}, 0x00, false, "", ""},
  };
  RunLedgerRows(rows, x64, "EE7320vA.cfg", cfg, {"/eeprom", "/93c56"}, "media-read 0 eeprom 0 256", &ledger);
  EXPECT_EQ(sim_.Control("media-read 0 eeprom 2 6"), "ok 02C0DE691001");
}

// "/flash /nodeid" on the DASH chip writes a NODEID like the others: one the
// station handed out is refused, a new one is entered. On a chip that keeps
// no NODEID in its flash, the job says that it wrote none.
TEST_F(ToolRoad, TheFlashNodeIdMeetsTheLedger) {
  ASSERT_NO_FATAL_FAILURE(StartLine("[adapter]\nbus = usb\nmodel = 0x0301\nchip_code = 0x0201\nservice = qmusb\n"
                                    "mac = 00:E0:4C:01:02:03\n"));
  const std::string x64 = root_ + "/x64/";
  std::ofstream(x64 + "otptool.ledger", std::ios::binary) << "N 02C0DE680001\n";
  RunTool({"/#", "0", "/flash", "/nodeid", "02C0DE680001", "/log"});
  EXPECT_EQ(LastResult(Log(), 0), 0x2C) << Stdout();
  EXPECT_NE(Stdout().find("#0 NODEID 02 C0 DE 68 00 01 was handed out by this station before, nothing is written !!!\n"),
            std::string::npos)
      << Stdout();
  EXPECT_EQ(Get("dash_item.2").substr(0, 12), "00E04C010203");
  EXPECT_EQ(Read(x64 + "otptool.ledger"), "N 02C0DE680001\n");
  RunTool({"/#", "0", "/flash", "/nodeid", "02C0DE680005", "/log"});
  EXPECT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
  EXPECT_EQ(Get("dash_item.2").substr(0, 12), "02C0DE680005");
  EXPECT_EQ(Read(x64 + "otptool.ledger"), "N 02C0DE680001\nN 02C0DE680005\n");
  // The board holds it now: the same NODEID again is its own.
  RunTool({"/#", "0", "/flash", "/nodeid", "02C0DE680005", "/log"});
  EXPECT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
  EXPECT_NE(Stdout().find(" Same NODEID exist!!!\n"), std::string::npos) << Stdout();
  EXPECT_EQ(Read(x64 + "otptool.ledger"), "N 02C0DE680001\nN 02C0DE680005\n");
  StopLine();

  ASSERT_NO_FATAL_FAILURE(StartLine("[adapter]\nbus = usb\nmodel = QML7330AP\nservice = qmusb\nflash = w25q40bv\n"));
  RunTool({"/#", "0", "/flash", "/nodeid", "02C0DE680007", "/log"});
  EXPECT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
  EXPECT_NE(Stdout().find("#0 This chip keeps no NODEID in its flash, no NODEID is written.\n"), std::string::npos)
      << Stdout();
  EXPECT_FALSE(fs::exists(root_ + "/x64/otptool.ledger"));
}

// The writes that hand out no NODEID of their own (a map file loaded, one
// byte, a record of the address registers) meet the same rule where they
// change the NODEID a medium holds: one the station handed out is written
// only to a board whose medium holds it already, a new one is entered. So a
// map can go back onto its own board, but neither a retired board's map nor
// one map onto two boards, nor one byte or register record that makes a
// retired MAC. Each refusal leaves the medium and the ledger as they were.
TEST_F(ToolRoad, EveryRawWriteThatMakesANodeIdMeetsTheLedger) {
  const std::string bva = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";
  const std::string ee = "[adapter]\nbus = usb\nchip_code = 0x3001\nservice = qmusb\neeprom = 93c56\n";
  // Board 5's fuse holds a record of the address registers but its header
  // byte: "/c" of that byte would complete it. The chain starts at 0x30 (the
  // chip keeps its first 48 bytes hidden).
  const std::uint32_t s = 0x30;
  const std::uint8_t tail[] = {0xC0, 0x00, 0x02, 0xC0, 0xDE, 0x68, 0x00, 0x01};
  std::string torn = bva;
  for (std::uint32_t i = 0; i < sizeof tail; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "fuse.%X = 0x%02X\n", static_cast<unsigned>(s + 1 + i), tail[i]);
    torn += line;
  }
  char header[8];
  std::snprintf(header, sizeof header, "%X", static_cast<unsigned>(s));
  ASSERT_NO_FATAL_FAILURE(StartLine(bva + bva + bva + ee + ee + torn));
  const std::string x64 = root_ + "/x64/";
  std::string ledger = "N 02C0DE680001\n";
  std::ofstream(x64 + "otptool.ledger", std::ios::binary) << ledger;
  std::ofstream(x64 + "EE7320vA.cfg", std::ios::binary) << "NODEID = 02 C0 DE 69 10 00\r\nVERSION_INFO = 1.029\r\n";
  // A map from elsewhere: board 0's dump with another NODEID in its record.
  auto otherMap = [&] {
    const std::string map = Read(x64 + "EF7320BvA.map");
    const std::regex id("02 (\r\n)?C0 (\r\n)?DE (\r\n)?68 (\r\n)?00 (\r\n)?09");
    std::ofstream(x64 + "EF7320BvA.map", std::ios::binary)
        << std::regex_replace(map, id, "02 $01C0 $02DE $0368 $0400 $0530");
  };
  constexpr int kAny = -1;
  struct Row {
    const char* name;
    int nic;
    std::vector<std::string> args;  // after "/# N /MEDIUM"
    int result;
    int mediumChanges;              // 0, 1 or kAny
    std::string ledgerAdds;
    const char* said = nullptr;
    std::function<void()> before = nullptr;
  };
  const char* refused01 = "NODEID 02 C0 DE 68 00 01 was handed out by this station before, nothing is written !!!\n";
  const Row rows[] = {
      {"fuse /wpla of a retired MAC", 0, {"/wpla", "C000", "02C0DE680001"}, 0x45, 0, "", refused01},
      {"fuse /wpla of a new MAC", 0, {"/wpla", "C000", "02C0DE680009"}, 0x00, 1, "N 02C0DE680009\n"},
      {"fuse /d", 0, {"/d"}, 0x00, 0, ""},
      {"fuse /wpla of one byte the fuse holds", 0, {"/wpla", "C005", "09"}, 0x00, 1, ""},
      {"fuse /wpla of one byte making a retired MAC", 0, {"/wpla", "C005", "01"}, 0x45, 0, "", refused01},
      {"fuse /l of the map onto another board", 1, {"/l"}, 0x45, 0, "",
       "NODEID 02 C0 DE 68 00 09 was handed out by this station before, nothing is written !!!\n"},
      {"fuse /l of a map from elsewhere", 1, {"/l"}, 0x00, 1, "N 02C0DE680030\n", nullptr, otherMap},
      {"fuse /l of that map onto a second board", 2, {"/l"}, 0x45, 0, "",
       "NODEID 02 C0 DE 68 00 30 was handed out by this station before, nothing is written !!!\n"},
      {"EEPROM /w", 3, {"/w"}, 0x00, 1, "N 02C0DE691000\n"},
      {"EEPROM /c of a NODEID byte, a new MAC", 3, {"/c", "7", "01"}, 0x00, 1, "N 02C0DE691001\n"},
      {"EEPROM /c of a NODEID byte, a retired MAC", 3, {"/c", "7", "00"}, 0x65, 0, "",
       "NODEID 02 C0 DE 69 10 00 was handed out by this station before, nothing is written !!!\n"},
      {"EEPROM /d", 3, {"/d"}, 0x00, 0, ""},
      {"EEPROM /l onto another board", 4, {"/l"}, 0x65, 0, "",
       "NODEID 02 C0 DE 69 10 01 was handed out by this station before, nothing is written !!!\n"},
      {"EEPROM /l /manchg onto another board", 4, {"/l", "/manchg"}, 0x00, 1, ""},
      {"EEPROM /wpla of a retired MAC", 4, {"/wpla", "C000", "02C0DE691000"}, 0x65, 0, "",
       "NODEID 02 C0 DE 69 10 00 was handed out by this station before, nothing is written !!!\n"},
      {"EEPROM /l onto its own board", 3, {"/l"}, 0x00, kAny, ""},
      {"fuse /c completing a record of a retired MAC", 5, {"/c", header, "25"}, 0x45, 0, "", refused01},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.before) r.before();
    const bool fuse = r.nic < 3 || r.nic == 5;
    const std::string medium = std::to_string(r.nic) + (fuse ? " efuse 0 512" : " eeprom 0 256");
    const std::string before = sim_.Control("media-read " + medium);
    std::vector<std::string> args = {"/#", std::to_string(r.nic), fuse ? "/efuse" : "/eeprom"};
    if (!fuse) args.push_back("/93c56");
    args.insert(args.end(), r.args.begin(), r.args.end());
    args.push_back("/log");
    RunTool(args);
    EXPECT_EQ(LastResult(Log(), r.nic), r.result) << Stdout();
    if (r.mediumChanges != kAny) {
      EXPECT_EQ(sim_.Control("media-read " + medium) != before, r.mediumChanges == 1) << Stdout();
    }
    if (r.said) {
      EXPECT_NE(Stdout().find("#" + std::to_string(r.nic) + " " + r.said), std::string::npos) << Stdout();
    }
    ledger += r.ledgerAdds;
    EXPECT_EQ(Read(x64 + "otptool.ledger"), ledger);
  }
  // What each board carries now.
  const std::pair<int, const char*> carried[] = {
      {0, "NODE ID: 02 C0 DE 68 00 09"}, {1, "NODE ID: 02 C0 DE 68 00 30"}, {2, "NODE ID: 00 00 00 00 00 00"}};
  for (const auto& [nic, shown] : carried) {
    RunTool({"/#", std::to_string(nic), "/efuse", "/v"});
    EXPECT_NE(Stdout().find(shown), std::string::npos) << Stdout();
  }
  EXPECT_EQ(sim_.Control("media-read 3 eeprom 2 6"), "ok 02C0DE691001");
  EXPECT_EQ(sim_.Control("media-read 4 eeprom 2 6"), "ok FFFFFFFFFFFF");
}

void ToolRoad::StartTwoBoardsAndAMap() {
  const std::string bva = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(bva + bva));
  ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/wpla", "C000", "02C0DE680009", "/log"}), 0);
  ASSERT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
  ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/d", "/log"}), 0);
  ASSERT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
}

// A map load ("/l") is one append under one note, like every append: cut
// off at any request (the board removed), the ordinary rerun, the same "/l"
// on the board plugged again, finishes it with the map's NODEID, which the cut
// run entered in the ledger for this board (or, cut before its first byte,
// loads it whole); the fuse then holds what a load never cut holds. 24
// removal points spread over the load's requests (a share of them in the
// sanitizer builds).
TEST_F(ToolRoad, ACutMapLoadIsFinishedByTheRerun) {
  ASSERT_NO_FATAL_FAILURE(StartTwoBoardsAndAMap());
  const std::string x64 = root_ + "/x64/";
  const std::string blank = sim_.Control("media-read 1 efuse 0 512");
  auto fresh = [&] {
    EXPECT_EQ(sim_.Control("media-write 1 efuse 0 " + blank.substr(3)), "ok");
    if (Get("plugged", 1) == "0") {
      EXPECT_EQ(sim_.Control("plug 1").rfind("ok", 0), 0u);
    }
    fs::remove(x64 + "otptool.ledger");
    fs::remove_all(x64 + "otptool.cut");
  };
  fresh();
  ASSERT_EQ(RunTool({"/#", "1", "/efuse", "/l", "/log"}), 0);
  ASSERT_EQ(LastResult(Log(), 1), 0x00) << Stdout();
  const std::string whole = sim_.Control("media-read 1 efuse 0 512");
  ASSERT_EQ(whole.substr(0, 2 + 2 * 0x50), sim_.Control("media-read 0 efuse 0 512").substr(0, 2 + 2 * 0x50));
  const int requests = std::stoi(Get("requests", 1));
  // The chain area (area 0 ends at 0xBA), as media-read shows it.
  auto chain = [](const std::string& fuse) { return fuse.substr(3, 2 * 0xBA); };
  // The map's bytes go to the fuse between the first removal point that
  // leaves any of them and the first that leaves them all.
  auto chainAfterCutAt = [&](int k) {
    fresh();
    EXPECT_EQ(sim_.Control("remove-after 1 " + std::to_string(k)).rfind("ok", 0), 0u);
    RunTool({"/#", "1", "/efuse", "/l", "/log"});
    return chain(sim_.Control("media-read 1 efuse 0 512"));
  };
  const int first = FirstCut(0, requests, [&](int k) { return chainAfterCutAt(k) != chain(blank); });
  const int last = FirstCut(first - 1, requests, [&](int k) { return chainAfterCutAt(k) == chain(whole); });
  std::vector<int> points;
  const int step = std::max(1, (last - first) / 16);
  for (int k = std::max(1, first - 1); k <= last; k += step) points.push_back(k);
  for (int i = 0; i < 4; ++i) points.push_back(1 + (requests - 1) * i / 4);
  int cutInside = 0;
  for (const int k : plat::testing::TableShare(std::span<const int>(points))) {
    SCOPED_TRACE("removed after request " + std::to_string(k));
    fresh();
    ASSERT_EQ(sim_.Control("remove-after 1 " + std::to_string(k)).rfind("ok", 0), 0u);
    RunTool({"/#", "1", "/efuse", "/l", "/log"});
    const std::string cut = sim_.Control("media-read 1 efuse 0 512");
    if (chain(cut) != chain(blank) && chain(cut) != chain(whole)) ++cutInside;
    ASSERT_EQ(sim_.Control("plug 1").rfind("ok", 0), 0u);
    RunTool({"/#", "1", "/efuse", "/l", "/log"});
    if (chain(cut) == chain(whole)) {
      // The map was whole before the removal (the job's closing bytes may
      // not be): the rerun finds the fuse not empty and writes nothing.
      EXPECT_EQ(sim_.Control("media-read 1 efuse 0 512"), cut);
      continue;
    }
    if (cut == blank && LastResult(Log(), 1) == 0x45) {
      // Removed after the ledger took the map's NODEID and before its first
      // byte: nothing on the board tells it from a blank board of the same
      // bytes, so the NODEID is not taken as its own; the line names it.
      EXPECT_NE(Stdout().find("#1 NODEID 02 C0 DE 68 00 09 was handed out by this station before"),
                std::string::npos) << Stdout();
      EXPECT_NE(Stdout().find("#1 NODEID 02 C0 DE 68 00 09 was spent by a cut write of which this board holds no "
                              "byte, a map with a NODEID this station has not handed out finishes the board !!!\n"),
                std::string::npos) << Stdout();
      EXPECT_EQ(sim_.Control("media-read 1 efuse 0 512"), blank);
      continue;
    }
    EXPECT_EQ(LastResult(Log(), 1), 0x00) << Stdout();
    EXPECT_EQ(chain(sim_.Control("media-read 1 efuse 0 512")), chain(whole)) << Stdout();
    if (cut != blank) {
      EXPECT_NE(Stdout().find("#1 Map load at 0x"), std::string::npos) << Stdout();
    }
    std::error_code none;
    int notes = 0;
    for (const auto& e : fs::directory_iterator(x64 + "otptool.cut", none))
      notes += e.path().filename().string().rfind("otptool.cut.", 0) == 0 ? 1 : 0;
    EXPECT_EQ(notes, 0);
  }
  EXPECT_GE(cutInside, 1) << "no removal cut the load";
}

// The request numbers of a `watch` list ("get NAME media_changes" and
// "file_changes"), as numbers of the job's own requests: `from` requests
// came before it.
std::vector<long> JobRequestNumbers(const std::string& list, long from) {
  std::vector<long> out;
  std::stringstream in(list == "ok" ? std::string() : list);
  for (std::string n; std::getline(in, n, ',');) out.push_back(std::stol(n) - from);
  return out;
}

// What a removal left the next run: the medium the board keeps and the
// station's files (the ledger, the notes).
struct Left {
  std::string media, ledger;
  std::vector<std::string> notes;
  bool operator==(const Left&) const = default;
};

// What a removal road tried.
struct RoadFigures {
  std::string whole;       // the medium after the clean job
  std::vector<long> bytes;  // the clean job's requests that changed the medium
  std::vector<long> files;  // the clean job's requests before which the files had changed
  std::size_t cuts = 0;    // removal points of the whole table
  bool wholeTable = false; // all of them were tried (no sanitizer share)
};

// A removal at any request of a job, tried as the map load tests do: what a
// removal leaves the next run is the medium the board keeps and the
// station's files (the notes, the ledger). One clean job, watched by the
// simulated driver, gives the requests during which the medium changed and
// those before which the files had changed; between two such points every
// removal leaves the same. So the job is cut at both ends of every stretch of
// requests that changes nothing (before and after each byte, before and
// after each file change), and the two ends of a stretch must leave the same
// medium and files, which a removal inside it leaves too. Each write of the
// medium is also cut with its answer lost: carried out, the adapter gone
// before it answered. For each state left that no cut before left, the board
// is plugged again and `rerun` runs the ordinary rerun and judges it.
// `medium` is the media-read argument after the adapter ("efuse 0 512").
void ToolRoad::RemovalAtEveryRequest(int nic, const std::string& medium, const std::vector<std::string>& job,
                                     const std::function<void()>& fresh,
                                     const std::function<void(const Left&)>& rerun, RoadFigures* figures) {
  const std::string x64 = root_ + "/x64/";
  const std::string n1 = std::to_string(nic);
  const std::string read = "media-read " + n1 + " " + medium;
  auto notes = [&] {
    std::vector<std::string> names;
    std::error_code none;
    for (const auto& e : fs::directory_iterator(x64 + "otptool.cut", none)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  // The clean job, watched. (A chip's first job after the bench's start
  // runs a few requests more than the next ones: one job first.)
  fresh();
  RunTool(job);
  fresh();
  ASSERT_EQ(sim_.Control("watch " + n1 + " " + x64 + "otptool.cut " + x64 + "otptool.ledger"), "ok");
  const long before = std::stol(Get("requests", nic));
  ASSERT_EQ(RunTool(job), 0);
  ASSERT_EQ(LastResult(Log(), nic), 0x00) << Stdout();
  EXPECT_EQ(Get("violations", nic), "0");
  figures->whole = sim_.Control(read);
  const long n = std::stol(Get("requests", nic)) - before;
  const std::vector<long> bytes = JobRequestNumbers(Get("media_changes", nic), before);
  const std::vector<long> files = JobRequestNumbers(Get("file_changes", nic), before);
  figures->bytes = bytes;
  figures->files = files;
  ASSERT_FALSE(bytes.empty());
  ASSERT_FALSE(files.empty());
  // A removal after k requests (k < n) leaves the media as request k left
  // them and the files as they were before request k + 1: it leaves what a
  // removal after k + 1 leaves unless request k + 1 changed a medium or the
  // files changed before request k + 2.
  std::vector<char> changes(static_cast<std::size_t>(n), 0);  // [k]: after k and after k + 1 differ
  for (const long j : bytes) {
    ASSERT_TRUE(j >= 1 && j <= n) << j;
    changes[static_cast<std::size_t>(j - 1)] = 1;
  }
  for (const long j : files) {
    ASSERT_TRUE(j >= 1 && j <= n) << j;
    if (j >= 2) changes[static_cast<std::size_t>(j - 2)] = 1;
  }
  struct Stretch {
    long first, last;
  };
  std::vector<Stretch> stretches;
  for (long k = 0, first = 0; k < n; ++k) {
    if (!changes[static_cast<std::size_t>(k)] && k != n - 1) continue;
    stretches.push_back({first, k});
    first = k + 1;
  }
  // Every removal point lies in one stretch.
  long covered = 0;
  for (const Stretch& s : stretches) covered += s.last - s.first + 1;
  ASSERT_EQ(covered, n);
  struct Cut {
    long after;         // requests served before the removal
    long lost;          // >= 0: that request (from 0) is carried out, its answer lost
    std::size_t stretch;
  };
  std::vector<Cut> cuts;
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    cuts.push_back({stretches[i].first, -1, i});
    if (stretches[i].last != stretches[i].first) cuts.push_back({stretches[i].last, -1, i});
  }
  for (const long j : bytes) cuts.push_back({j, j - 1, stretches.size()});
  std::map<std::size_t, Left> firstEnd;  // what each stretch's first cut left
  std::vector<Left> rerunFrom;           // the states the rerun was run from
  const std::vector<Cut> share = plat::testing::TableShare(std::span<const Cut>(cuts));
  for (const Cut& c : share) {
    SCOPED_TRACE("removed after request " + std::to_string(c.after) +
                 (c.lost >= 0 ? ", the answer to request " + std::to_string(c.lost + 1) + " lost" : ""));
    fresh();
    if (c.lost >= 0) {
      ASSERT_EQ(sim_.Control("lose-at " + n1 + " " + std::to_string(c.lost) + " 1167"), "ok");
    }
    ASSERT_EQ(sim_.Control("remove-after " + n1 + " " + std::to_string(c.after)), "ok");
    ASSERT_EQ(sim_.Control("watch " + n1), "ok");
    RunTool(job);
    // The cut run made the clean run's requests up to the removal: its
    // bytes are the clean run's up to there.
    std::vector<long> upTo;
    for (const long j : bytes)
      if (j <= c.after) upTo.push_back(j);
    ASSERT_EQ(JobRequestNumbers(Get("media_changes", nic), 0), upTo);
    const Left left{sim_.Control(read), Read(x64 + "otptool.ledger"), notes()};
    if (c.stretch < stretches.size()) {
      // Both ends of a stretch leave the same.
      const auto [it, first] = firstEnd.emplace(c.stretch, left);
      if (!first) {
        EXPECT_TRUE(it->second == left) << "stretch " << stretches[c.stretch].first << "-" << stretches[c.stretch].last;
      }
    }
    // The rerun from a state a cut before left was checked already.
    if (std::find(rerunFrom.begin(), rerunFrom.end(), left) != rerunFrom.end()) continue;
    rerunFrom.push_back(left);
    ASSERT_EQ(sim_.Control("plug " + n1).rfind("ok", 0), 0u);
    rerun(left);
  }
  figures->cuts = cuts.size();
  figures->wholeTable = share.size() == cuts.size();
  std::printf("%s: %ld requests, %zu stretches, %zu cuts, %zu states run again\n", medium.c_str(), n,
              stretches.size(), cuts.size(), rerunFrom.size());
}

// A removal at any request of a map load ("/l") is finished by the ordinary
// rerun, the same "/l" on the board plugged again, or named by it.
TEST_F(ToolRoad, ARemovalAtEveryRequestOfAMapLoadIsFinishedOrNamed) {
  ASSERT_NO_FATAL_FAILURE(StartTwoBoardsAndAMap());
  const std::string x64 = root_ + "/x64/";
  const std::string blank = sim_.Control("media-read 1 efuse 0 512");
  const std::vector<std::string> load = {"/#", "1", "/efuse", "/l", "/log"};
  const std::string ledgerOfTheLoad = "N 02C0DE680009\n";
  RoadFigures road;
  int finished = 0, named = 0, whole0 = 0;  // outcomes of the rerun
  auto rerun = [&](const Left& left) {
    RunTool(load);
    const int result = LastResult(Log(), 1);
    const std::string now = sim_.Control("media-read 1 efuse 0 512");
    const std::string& whole = road.whole;
    if (left.media.substr(0, 3 + 2 * 0xBA) == whole.substr(0, 3 + 2 * 0xBA) && left.notes.empty()) {
      // The load was whole and its note gone before the removal (the job's
      // closing bytes may not be): the rerun finds the fuse not empty and
      // writes nothing.
      EXPECT_EQ(now, left.media);
      EXPECT_NE(Stdout().find("Error: EFUSE not empty !!!"), std::string::npos) << Stdout();
      ++whole0;
    } else if (result == 0x45) {
      // Removed after the ledger took the map's NODEID and before its first
      // byte: named, nothing written.
      EXPECT_EQ(left.media, blank);
      EXPECT_NE(Stdout().find("#1 NODEID 02 C0 DE 68 00 09 was spent by a cut write of which this board holds no "
                              "byte, a map with a NODEID this station has not handed out finishes the board !!!\n"),
                std::string::npos) << Stdout();
      EXPECT_EQ(now, blank);
      ++named;
    } else {
      EXPECT_EQ(result, 0x00) << Stdout();
      EXPECT_EQ(now, whole) << Stdout();
      std::error_code none;
      EXPECT_TRUE(fs::is_empty(x64 + "otptool.cut", none) || !fs::exists(x64 + "otptool.cut"));
      EXPECT_EQ(Read(x64 + "otptool.ledger"), ledgerOfTheLoad);
      EXPECT_EQ(Get("violations", 1), "0");
      ++finished;
    }
  };
  ASSERT_NO_FATAL_FAILURE(RemovalAtEveryRequest(1, "efuse 0 512", load, [&] { PoweredUpFrom(1, blank); }, rerun, &road));
  // The map's NODEID record alone is eight bytes, each a request of its own;
  // the note and the ledger's entry came before the first.
  EXPECT_GE(road.bytes.size(), 8u);
  ASSERT_GE(road.files.size(), 2u);
  EXPECT_LE(road.files.front(), road.bytes.front());
  // The cuts reached every kind of outcome (in the whole table): one state
  // at least for each byte, before the ledger's entry and after the note's
  // removal.
  if (road.wholeTable) {
    EXPECT_GE(finished, static_cast<int>(road.bytes.size()));
    EXPECT_GE(named, 1);
    EXPECT_GE(whole0, 1);
  }
  std::printf("map load: finished %d, named %d, whole %d\n", finished, named, whole0);
}

// The EEPROM map load ("/eeprom /93c56 /l") goes under one note too: the
// part's words before the load and the map's. Cut off at any request (the
// board removed), the same command on the board plugged again finishes it
// (the part as an uncut load leaves it, the map's NODEID loaded after a
// re-plug, the ledger holding it once) where the part holds words of the cut
// load, or, where it holds none, refuses the NODEID the cut run spent and
// says so and what finishes the board.
TEST_F(ToolRoad, ARemovalAtEveryRequestOfAnEepromMapLoadIsFinishedOrNamed) {
  const std::string ee = "[adapter]\nbus = usb\nchip_code = 0x3001\nservice = qmusb\neeprom = 93c56\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(ee + ee));
  const std::string x64 = root_ + "/x64/";
  // Board 0's map, its NODEID changed to one this station never handed out.
  std::ofstream(x64 + "EE7320vA.cfg", std::ios::binary) << "NODEID = 02 C0 DE 69 10 00\r\nVERSION_INFO = 1.029\r\n";
  ASSERT_EQ(RunTool({"/#", "0", "/eeprom", "/93c56", "/w", "/log"}), 0);
  ASSERT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
  ASSERT_EQ(RunTool({"/#", "0", "/eeprom", "/93c56", "/d", "/log"}), 0);
  ASSERT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
  std::string mapName;
  for (const auto& e : fs::directory_iterator(x64))
    if (e.path().extension() == ".map") mapName = e.path().string();
  ASSERT_FALSE(mapName.empty());
  const std::string map = Read(mapName);
  const std::regex id("02 (\r\n)?C0 (\r\n)?DE (\r\n)?69 (\r\n)?10 (\r\n)?00");
  const std::string newMap = std::regex_replace(map, id, "02 $01C0 $02DE $0369 $0410 $0505");
  ASSERT_NE(newMap, map);
  std::ofstream(mapName, std::ios::binary) << newMap;
  const std::string blank = sim_.Control("media-read 1 eeprom 0 256");
  const std::vector<std::string> load = {"/#", "1", "/eeprom", "/93c56", "/l", "/log"};
  auto fresh = [&] {
    EXPECT_EQ(sim_.Control("media-write 1 eeprom 0 " + blank.substr(3)), "ok");
    BackToTheAttemptsStart(1, sim_.Control("media-read 1 efuse 0 512"));
    EXPECT_EQ(sim_.Control("unplug 1").rfind("ok", 0), 0u);
    EXPECT_EQ(sim_.Control("plug 1").rfind("ok", 0), 0u);
  };
  RoadFigures road;
  int finished = 0, named = 0, whole0 = 0;  // outcomes of the rerun
  // The part but its last two bytes (the write counter).
  auto content = [](const std::string& part) { return part.substr(0, part.size() - 4); };
  auto rerun = [&](const Left& left) {
    RunTool(load);
    const int result = LastResult(Log(), 1);
    const std::string now = sim_.Control("media-read 1 eeprom 0 256");
    if (content(left.media) == content(road.whole) && left.notes.empty()) {
      // The load was whole and its note gone before the removal, the write
      // counter not yet counted: the rerun loads the same map onto its own
      // board (0x00), the counter one run short.
      EXPECT_EQ(result, 0x00) << Stdout();
      EXPECT_EQ(now, left.media);
      EXPECT_EQ(Read(x64 + "otptool.ledger"), "N 02C0DE691005\n");
      ++whole0;
      return;
    }
    if (result == 0x65) {
      // Removed after the ledger took the map's NODEID and before a word of
      // the map that tells this board from another (the ID word does not):
      // named, nothing written.
      EXPECT_NE(Stdout().find("#1 NODEID 02 C0 DE 69 10 05 was spent by a cut write of which this board holds no "
                              "byte, a map with a NODEID this station has not handed out finishes the board !!!\n"),
                std::string::npos) << Stdout();
      EXPECT_EQ(left.media.substr(7), blank.substr(7));
      EXPECT_EQ(now, left.media);
      EXPECT_EQ(Read(x64 + "otptool.ledger"), "N 02C0DE691005\n");
      ++named;
      return;
    }
    EXPECT_EQ(result, 0x00) << Stdout();
    EXPECT_EQ(now, road.whole) << Stdout();
    std::error_code none;
    EXPECT_TRUE(fs::is_empty(x64 + "otptool.cut", none) || !fs::exists(x64 + "otptool.cut"));
    EXPECT_EQ(Read(x64 + "otptool.ledger"), "N 02C0DE691005\n");
    EXPECT_EQ(Get("violations", 1), "0");
    EXPECT_EQ(sim_.Control("unplug 1").rfind("ok", 0), 0u);
    EXPECT_EQ(sim_.Control("plug 1").rfind("ok", 0), 0u);
    EXPECT_EQ(Get("mac", 1), "02:C0:DE:69:10:05");
    ++finished;
  };
  ASSERT_NO_FATAL_FAILURE(RemovalAtEveryRequest(1, "eeprom 0 256", load, fresh, rerun, &road));
  // The ID word, the NODEID's three words and the rest, each a request.
  EXPECT_GE(road.bytes.size(), 4u);
  if (road.wholeTable) {
    EXPECT_GE(finished, 4);
    EXPECT_GE(named, 1);
    EXPECT_GE(whole0, 1);
  }
  std::printf("EEPROM map load: finished %d, named %d, whole %d\n", finished, named, whole0);
}

// A write cut off after the station's ledger took its NODEID and before its
// first byte leaves a board that holds none of it, which nothing tells from
// another blank board of the chip: the NODEID is not handed to it on a guess.
// The same command again is refused as handed out and says that a cut write
// spent it and what finishes the board, which then does; a board whose fuse
// holds bytes where that write goes is refused without that line.
TEST_F(ToolRoad, AWriteCutBeforeItsFirstByteNamesTheNodeIdItSpent) {
  ASSERT_NO_FATAL_FAILURE(StartTwoBoardsAndAMap());
  const std::string x64 = root_ + "/x64/";
  const std::string map = Read(x64 + "EF7320BvA.map");
  const std::regex id("02 (\r\n)?C0 (\r\n)?DE (\r\n)?68 (\r\n)?00 (\r\n)?09");
  const std::string newMap = std::regex_replace(map, id, "02 $01C0 $02DE $0368 $0400 $0531");
  ASSERT_NE(newMap, map);
  const std::string blank = sim_.Control("media-read 1 efuse 0 512");
  struct Row {
    const char* name;
    std::vector<std::string> args;      // after "/# 1 /efuse"
    std::vector<std::string> finisher;  // what the line says finishes the board
    const char* spent;                  // the NODEID the cut write spent
    const char* finishes;               // the line's words for it
    const char* loaded;                 // what the finished board loads
  };
  const Row rows[] = {
      {"map load", {"/l"}, {"/l"}, "02 C0 DE 68 00 09", "a map with a NODEID", "NODE ID: 02 C0 DE 68 00 31"},
      {"typed NODEID", {"/nodeid", "00E04C68AB02"}, {"/nodeid", "00E04C68AB03"}, "00 E0 4C 68 AB 02", "a NODEID",
       "NODE ID: 00 E0 4C 68 AB 03"},
      {"typed address registers", {"/wpla", "C000", "02C0DE68AB04"}, {"/wpla", "C000", "02C0DE68AB05"},
       "02 C0 DE 68 AB 04", "a NODEID", "NODE ID: 02 C0 DE 68 AB 05"},
  };
  auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = {"/#", "1", "/efuse"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("/log");
    RunTool(all);
    return LastResult(Log(), 1);
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::ofstream(x64 + "EF7320BvA.map", std::ios::binary) << map;
    // One clean run: the request before the first byte, once the ledger
    // holds the NODEID. (A chip's first job after the bench's start runs a
    // few requests more than the next ones: one job first.)
    PoweredUpFrom(1, blank);
    run(r.args);
    PoweredUpFrom(1, blank);
    ASSERT_EQ(sim_.Control("watch 1 " + x64 + "otptool.ledger"), "ok");
    const long before = std::stol(Get("requests", 1));
    ASSERT_EQ(run(r.args), 0x00) << Stdout();
    EXPECT_EQ(Get("violations", 1), "0");
    const std::vector<long> bytes = JobRequestNumbers(Get("media_changes", 1), before);
    const std::vector<long> ledger = JobRequestNumbers(Get("file_changes", 1), before);
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(ledger.size(), 1u);
    ASSERT_LE(ledger[0], bytes[0]) << "the ledger took the NODEID after the first byte";
    // Removed right before the first byte: the board holds none of the
    // write, the ledger the NODEID, the notes' folder the write's note.
    PoweredUpFrom(1, blank);
    ASSERT_EQ(sim_.Control("remove-after 1 " + std::to_string(bytes[0] - 1)), "ok");
    ASSERT_EQ(sim_.Control("watch 1"), "ok");
    run(r.args);
    // It made the clean run's requests up to there.
    ASSERT_EQ(Get("requests", 1), std::to_string(bytes[0] - 1));
    ASSERT_TRUE(JobRequestNumbers(Get("media_changes", 1), 0).empty());
    ASSERT_EQ(sim_.Control("media-read 1 efuse 0 512"), blank);
    ASSERT_NE(Read(x64 + "otptool.ledger").find(std::regex_replace(r.spent, std::regex(" "), "")), std::string::npos);
    ASSERT_EQ(sim_.Control("plug 1").rfind("ok", 0), 0u);
    const std::string line = std::string("#1 NODEID ") + r.spent +
                             " was spent by a cut write of which this board holds no byte, " + r.finishes +
                             " this station has not handed out finishes the board !!!\n";
    // The same command again: refused, and the line names the case.
    EXPECT_EQ(run(r.args), 0x45) << Stdout();
    EXPECT_NE(Stdout().find(std::string("#1 NODEID ") + r.spent + " was handed out by this station before"),
              std::string::npos) << Stdout();
    EXPECT_NE(Stdout().find(line), std::string::npos) << Stdout();
    EXPECT_EQ(sim_.Control("media-read 1 efuse 0 512"), blank);
    // What the line says finishes it.
    std::ofstream(x64 + "EF7320BvA.map", std::ios::binary) << newMap;
    EXPECT_EQ(run(r.finisher), 0x00) << Stdout();
    EXPECT_EQ(Get("violations", 1), "0");
    RunTool({"/#", "1", "/efuse", "/v"});
    EXPECT_NE(Stdout().find(r.loaded), std::string::npos) << Stdout();
    // The board now holds bytes where the cut write goes: no such line.
    std::ofstream(x64 + "EF7320BvA.map", std::ios::binary) << map;
    EXPECT_NE(run(r.args), 0x00) << Stdout();
    EXPECT_EQ(Stdout().find("was spent by a cut write"), std::string::npos) << Stdout();
  }
}

// The operator's first move after a typed NODEID write cut off inside its
// record (the board removed) is the same command again: the cut write's note
// names that NODEID for this board, which the cut run entered in the ledger,
// so the rerun is the board's own write (0x00), not a NODEID another board
// holds (0x45); the board then loads it and the ledger holds it once.
TEST_F(ToolRoad, TheRerunOfACutTypedNodeIdIsTheBoardsOwnWrite) {
  const std::string bva = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(bva));
  const std::string x64 = root_ + "/x64/";
  const std::vector<std::string> typed = {"/#", "0", "/efuse", "/nodeid", "00E04C68AB02", "/log"};
  const std::string blank = sim_.Control("media-read 0 efuse 0 512");
  ASSERT_EQ(RunTool(typed), 0);
  ASSERT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
  const int requests = std::stoi(Get("requests"));
  auto cutAt = [&](int k) {
    BackToTheAttemptsStart(0, blank);
    EXPECT_EQ(sim_.Control("remove-after 0 " + std::to_string(k)).rfind("ok", 0), 0u);
    RunTool(typed);
    return sim_.Control("media-read 0 efuse 0 512") != blank;
  };
  // The first removal point that leaves a byte of the record: its first.
  const int k = FirstCut(0, requests, cutAt);
  ASSERT_TRUE(cutAt(k));
  ASSERT_EQ(Read(x64 + "otptool.ledger"), "N 00E04C68AB02\n");
  ASSERT_EQ(sim_.Control("plug 0").rfind("ok", 0), 0u);
  RunTool(typed);
  EXPECT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
  EXPECT_NE(Stdout().find("is unfinished !!!"), std::string::npos) << Stdout();
  EXPECT_EQ(Stdout().find("was handed out by this station before"), std::string::npos) << Stdout();
  EXPECT_EQ(Read(x64 + "otptool.ledger"), "N 00E04C68AB02\n");
  RunTool({"/#", "0", "/efuse", "/v"});
  EXPECT_NE(Stdout().find("NODE ID: 00 E0 4C 68 AB 02"), std::string::npos) << Stdout();
}

// A ledger that cannot take the NODEID's entry (a full or failing disk, a
// link to a folder that is gone) ends the job before its first byte, on the
// fuse and the EEPROM, for "/w" and "/nodeid" alike.
TEST_F(ToolRoad, ALedgerThatCannotTakeTheEntryStopsTheJobBeforeAnyByte) {
  const std::string bva = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";
  const std::string ee = "[adapter]\nbus = usb\nchip_code = 0x3001\nservice = qmusb\neeprom = 93c56\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(bva + ee));
  const std::string x64 = root_ + "/x64/";
  const std::string efCfg = "NODEID = 02 C0 DE 68 00 04\r\nSTARTID = 02 C0 DE 68 00 01\r\nENDID = 02 C0 DE 68 FF FF\r\n"
                            "PRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  const std::string eeCfg = "NODEID = 02 C0 DE 69 00 04\r\nVERSION_INFO = 1.029\r\n";
  std::ofstream(x64 + "EF7320BvA.cfg", std::ios::binary) << efCfg;
  std::ofstream(x64 + "EE7320vA.cfg", std::ios::binary) << eeCfg;
  struct Row {
    const char* name;
    const char* fileFail;  // QM_FILE_FAIL, null: the ledger a link to a folder that is gone
    std::vector<std::string> args;
    const char* medium;    // "N MEDIUM 0 LENGTH"
    const char* failed = "otptool.ledger";  // the file "open file .. Failed" names
  };
  const Row rows[] = {
      {"fuse /w, full disk", "otptool.ledger=28", {"/#", "0", "/efuse", "/w"}, "0 efuse 0 512"},
      // The mark that goes into the lock file before the entry is rehearsed too.
      {"fuse /w, the lock file on a full disk", "otptool.lck=28", {"/#", "0", "/efuse", "/w"}, "0 efuse 0 512",
       "otptool.lck"},
      {"EEPROM /w, the lock file on a failing disk", "otptool.lck=5", {"/#", "1", "/eeprom", "/93c56", "/w"},
       "1 eeprom 0 256", "otptool.lck"},
      {"fuse /w, dangling link", nullptr, {"/#", "0", "/efuse", "/w"}, "0 efuse 0 512"},
      {"fuse /nodeid, full disk", "otptool.ledger=28", {"/#", "0", "/efuse", "/nodeid", "02C0DE680009"},
       "0 efuse 0 512"},
      {"EEPROM /w, failing disk", "otptool.ledger=5", {"/#", "1", "/eeprom", "/93c56", "/w"}, "1 eeprom 0 256"},
      {"EEPROM /w, dangling link", nullptr, {"/#", "1", "/eeprom", "/93c56", "/w"}, "1 eeprom 0 256"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove(x64 + "otptool.ledger");
    if (r.fileFail) {
      std::ofstream(x64 + "otptool.ledger", std::ios::binary) << "N 02C0DE680001\n";
      setenv("QM_FILE_FAIL", r.fileFail, 1);
    } else {
      fs::create_symlink(root_ + "/gone/otptool.ledger", x64 + "otptool.ledger");
    }
    const std::string before = sim_.Control(std::string("media-read ") + r.medium);
    std::vector<std::string> args = r.args;
    args.push_back("/log");
    RunTool(args);
    unsetenv("QM_FILE_FAIL");
    const int nic = r.args[1] == "0" ? 0 : 1;
    EXPECT_EQ(LastResult(Log(), nic), 0x07) << Stdout();
    EXPECT_NE(Stdout().find(std::string("open file ") + r.failed + " Failed\n"), std::string::npos) << Stdout();
    EXPECT_NE(Stdout().find("The station ledger can not take a NODEID, nothing is written !!!"), std::string::npos)
        << Stdout();
    EXPECT_EQ(sim_.Control(std::string("media-read ") + r.medium), before) << "no byte before the ledger's entry";
    EXPECT_EQ(Read(x64 + "EF7320BvA.cfg"), efCfg);
    EXPECT_EQ(Read(x64 + "EE7320vA.cfg"), eeCfg);
  }
  fs::remove(x64 + "otptool.ledger");
}

// A board given a NODEID by another station of the line (another folder, its
// own ledger), inside this station's range and ahead of its counter:
// "/manchg" keeps it and enters it, with the entry's line, so that this
// station's counter never hands it to a second board; the next blank boards
// get the counter's NODEID and then are told the next free one. Every
// board's fuse read back.
TEST_F(ToolRoad, AKeptNodeIdOfAnotherStationIsEnteredAndNeverHandedOutAgain) {
  const std::string bva = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(bva + bva + bva));
  const std::string x64 = root_ + "/x64/";
  auto cfg = [](const char* node) {
    return std::string("NODEID = ") + node + "\r\nSTARTID = 02 C0 DE 68 00 01\r\nENDID = 02 C0 DE 68 FF FF\r\n" +
           "PRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  };
  // The other station programs board 0 with ...05 from its own files: its
  // ledger is not this station's.
  std::ofstream(x64 + "EF7320BvA.cfg", std::ios::binary) << cfg("02 C0 DE 68 00 05");
  RunTool({"/#", "0", "/efuse", "/w", "/log"});
  ASSERT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
  fs::remove(x64 + "otptool.ledger");
  // This station, its counter at ...04.
  std::ofstream(x64 + "EF7320BvA.cfg", std::ios::binary) << cfg("02 C0 DE 68 00 04");
  RunTool({"/#", "0", "/efuse", "/w", "/manchg", "/log"});
  EXPECT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
  EXPECT_NE(Stdout().find("#0 NODEID 02 C0 DE 68 00 05 is entered in this station's record of handed-out NODEIDs"),
            std::string::npos)
      << Stdout();
  EXPECT_EQ(Read(x64 + "otptool.ledger"), "N 02C0DE680005\n");
  EXPECT_EQ(Read(x64 + "EF7320BvA.cfg"), cfg("02 C0 DE 68 00 04"));
  // Programmed again: kept, not entered twice.
  RunTool({"/#", "0", "/efuse", "/w", "/manchg", "/log"});
  EXPECT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
  EXPECT_EQ(Read(x64 + "otptool.ledger"), "N 02C0DE680005\n");
  // The next blank board gets ...04; the one after is not given ...05.
  RunTool({"/#", "1", "/efuse", "/w", "/log"});
  EXPECT_EQ(LastResult(Log(), 1), 0x00) << Stdout();
  const std::string blank = sim_.Control("media-read 2 efuse 0 512");
  RunTool({"/#", "2", "/efuse", "/w", "/log"});
  EXPECT_EQ(LastResult(Log(), 2), 0x0E) << Stdout();
  EXPECT_NE(Stdout().find("#2 Please set NODEID = 02 C0 DE 68 00 06 in EF7320BvA.cfg"), std::string::npos)
      << Stdout();
  EXPECT_EQ(sim_.Control("media-read 2 efuse 0 512"), blank);
  std::ofstream(x64 + "EF7320BvA.cfg", std::ios::binary) << cfg("02 C0 DE 68 00 06");
  RunTool({"/#", "2", "/efuse", "/w", "/log"});
  EXPECT_EQ(LastResult(Log(), 2), 0x00) << Stdout();
  const char* held[] = {"02 C0 DE 68 00 05", "02 C0 DE 68 00 04", "02 C0 DE 68 00 06"};
  for (int n = 0; n < 3; ++n) {
    RunTool({"/#", std::to_string(n), "/efuse", "/v"});
    EXPECT_NE(Stdout().find(std::string("NODE ID: ") + held[n]), std::string::npos) << n << Stdout();
  }
  EXPECT_EQ(Read(x64 + "otptool.ledger"), "N 02C0DE680005\nN 02C0DE680004\nN 02C0DE680006\n");
}

// A kept NODEID (given by another station) is entered only once the fuse
// write's checks that need no write have passed: a "/manchg" whose items do
// not fit the fuse's room ends with "Efuse does not have enough space to
// PG." and enters nothing; one that fits enters it before its first byte.
TEST_F(ToolRoad, AKeptNodeIdIsEnteredOnlyOnceTheFuseWriteFits) {
  const std::string bva = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(bva));
  const std::string x64 = root_ + "/x64/";
  auto cfg = [](const char* node, char product) {
    return std::string("NODEID = ") + node + "\r\nSTARTID = 02 C0 DE 68 00 01\r\nENDID = 02 C0 DE 68 FF FF\r\n" +
           "PRODUCT = " + std::string(19, product) + "\r\nMANUFACTURE = Line\r\nVERSION_INFO = 1.029\r\n";
  };
  // The other station programs the board with ...05 from its own files.
  std::ofstream(x64 + "EF7320BvA.cfg", std::ios::binary) << cfg("02 C0 DE 68 00 05", 'o');
  RunTool({"/#", "0", "/efuse", "/w", "/log"});
  ASSERT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
  const char* entered = "#0 NODEID 02 C0 DE 68 00 05 is entered in this station's record of handed-out NODEIDs";
  struct Run {
    char product;  // a PRODUCT other than the fuse's takes its room again
    int result;
    bool enters;
  };
  // Each PRODUCT record takes 25 bytes of the 79 the other station left:
  // the first three fit, the fourth does not.
  const Run runs[] = {{'P', 0x00, true}, {'Q', 0x00, true}, {'R', 0x00, true}, {'S', 0x44, false}};
  for (const Run& r : runs) {
    SCOPED_TRACE(r.product);
    fs::remove(x64 + "otptool.ledger");
    std::ofstream(x64 + "EF7320BvA.cfg", std::ios::binary) << cfg("02 C0 DE 68 00 04", r.product);
    const std::string before = sim_.Control("media-read 0 efuse 0 512");
    RunTool({"/#", "0", "/efuse", "/w", "/manchg", "/log"});
    EXPECT_EQ(LastResult(Log(), 0), r.result) << Stdout();
    EXPECT_EQ(Stdout().find(entered) != std::string::npos, r.enters) << Stdout();
    EXPECT_EQ(Read(x64 + "otptool.ledger"), r.enters ? "N 02C0DE680005\n" : "");
    EXPECT_EQ(Read(x64 + "EF7320BvA.cfg"), cfg("02 C0 DE 68 00 04", r.product));
    if (!r.enters) {
      EXPECT_NE(Stdout().find("Efuse does not have enough space to PG.\n"), std::string::npos) << Stdout();
      EXPECT_EQ(sim_.Control("media-read 0 efuse 0 512"), before) << "no fuse byte";
    }
    EXPECT_EQ(Get("violations"), "0") << Get("violation_last");
  }
}

// The same on the EEPROM, for each job that keeps the part's NODEID: it is
// entered once, the part read back holding it, and this station's counter
// reaching it is refused.
TEST_F(ToolRoad, AKeptEepromNodeIdOfAnotherStationIsEntered) {
  const std::string board = "[adapter]\nbus = usb\nchip_code = 0x3001\nservice = qmusb\neeprom = 93c56\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(board));
  const std::string x64 = root_ + "/x64/";
  auto cfg = [](const char* node) {
    return std::string("NODEID = ") + node + "\r\nSTARTID = 02 C0 DE 69 10 01\r\nENDID = 02 C0 DE 69 FF FF\r\n" +
           "VERSION_INFO = 1.029\r\n";
  };
  std::ofstream(x64 + "EE7320vA.cfg", std::ios::binary) << cfg("02 C0 DE 69 10 05");
  RunTool({"/#", "0", "/eeprom", "/93c56", "/w", "/log"});  // the other station
  ASSERT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
  const std::vector<std::vector<std::string>> jobs = {{"/w", "/manchg"}, {"/w", "/nicmac"}};
  for (const auto& job : jobs) {
    SCOPED_TRACE(job[1]);
    fs::remove(x64 + "otptool.ledger");
    std::ofstream(x64 + "EE7320vA.cfg", std::ios::binary) << cfg("02 C0 DE 69 10 04");
    std::vector<std::string> args = {"/#", "0", "/eeprom", "/93c56"};
    args.insert(args.end(), job.begin(), job.end());
    args.push_back("/log");
    RunTool(args);
    EXPECT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
    EXPECT_NE(Stdout().find("#0 NODEID 02 C0 DE 69 10 05 is entered in this station's record of handed-out NODEIDs"),
              std::string::npos)
        << Stdout();
    EXPECT_EQ(Read(x64 + "otptool.ledger"), "N 02C0DE691005\n");
    EXPECT_EQ(Read(x64 + "EE7320vA.cfg"), cfg("02 C0 DE 69 10 04"));
    EXPECT_EQ(sim_.Control("media-read 0 eeprom 2 6"), "ok 02C0DE691005");
  }
  // The counter that reaches it is refused before the part is touched.
  std::ofstream(x64 + "EE7320vA.cfg", std::ios::binary) << cfg("02 C0 DE 69 10 05");
  const std::string before = sim_.Control("media-read 0 eeprom 0 256");
  ASSERT_EQ(sim_.Control("media-write 0 eeprom 2 FFFFFFFFFFFF"), "ok");
  const std::string blank = sim_.Control("media-read 0 eeprom 0 256");
  RunTool({"/#", "0", "/eeprom", "/93c56", "/w", "/log"});
  EXPECT_EQ(LastResult(Log(), 0), 0x0E) << Stdout();
  EXPECT_EQ(sim_.Control("media-read 0 eeprom 0 256"), blank);
  EXPECT_NE(before, blank);
}

// The marks a cut run left in the lock file: a line that is no mark is named
// and passed over (every mark still named), and runs that end no job (a
// scan) leave them, named again, until a job of a board ends.
TEST_F(ToolRoad, ACutRunsMarksAreNamedUntilAJobEnds) {
  const std::string bva = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(bva));
  const std::string x64 = root_ + "/x64/";
  std::ofstream(x64 + "otptool.ledger", std::ios::binary) << "N 02C0DE680001\nN 02C0DE680002\n";
  std::ofstream(x64 + "otptool.lck", std::ios::binary) << "N 02C0DE680001\nX\nN 02C0DE680002\n";
  const char* first = "NODEID 02 C0 DE 68 00 01 was handed out by a run that was cut off, it is spent";
  const char* second = "NODEID 02 C0 DE 68 00 02 was handed out by a run that was cut off, it is spent";
  const char* junk = "otptool.lck line 2 is no NODEID mark, it is passed over";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    RunTool({"/s", "/log"});
    EXPECT_NE(Stdout().find(first), std::string::npos) << Stdout();
    EXPECT_NE(Stdout().find(second), std::string::npos) << Stdout();
    EXPECT_NE(Stdout().find(junk), std::string::npos) << Stdout();
  }
  RunTool({"/#", "0", "/efuse", "/v", "/log"});
  EXPECT_NE(Log().find(first), std::string::npos) << Log();
  EXPECT_NE(Log().find(second), std::string::npos) << Log();
  RunTool({"/#", "0", "/efuse", "/v", "/log"});
  EXPECT_EQ(Log().find("was handed out by a run that was cut off"), std::string::npos) << Log();
  EXPECT_EQ(Read(x64 + "otptool.lck"), "");
}

// A CFG left at a NODEID the station handed out (a run killed between the
// ledger and the file, a range typed back) tells the operator what to set:
// the next NODEID up to ENDID the ledger does not hold, in the file it came
// from, or that the range is used up. Set as told, the board is finished.
TEST_F(ToolRoad, ARefusedCfgNodeIdNamesTheValueToSet) {
  const std::string bva = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(bva));
  const std::string x64 = root_ + "/x64/";
  auto cfg = [](const char* node, const char* end) {
    return std::string("NODEID = ") + node + "\r\nSTARTID = 02 C0 DE 68 00 01\r\nENDID = " + end +
           "\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  };
  const std::string ledger = "N 02C0DE680001\nN 02C0DE680002\nN 02C0DE680004\nN 02C0DE680003\n";
  std::ofstream(x64 + "otptool.ledger", std::ios::binary) << ledger;
  struct Row {
    const char* name;
    const char* file;
    std::string text;
    std::vector<std::string> args;
    const char* said;
  };
  const Row rows[] = {
      {"the CFG", "EF7320BvA.cfg", cfg("02 C0 DE 68 00 02", "02 C0 DE 68 FF FF"), {"/w"},
       "#0 Please set NODEID = 02 C0 DE 68 00 05 in EF7320BvA.cfg, the next one this station has not handed out !!!\n"},
      {"the NodeID file", "EFNodeID.cfg", "NODEID = 02 C0 DE 68 00 01\r\nENDID = 02 C0 DE 68 00 09\r\n",
       {"/mgmtmac", "/w"},
       "#0 Please set NODEID = 02 C0 DE 68 00 05 in EFNodeID.cfg, the next one this station has not handed out !!!\n"},
      {"a used-up range", "EF7320BvA.cfg", cfg("02 C0 DE 68 00 01", "02 C0 DE 68 00 04"), {"/w"},
       "#0 No NODEID is left up to ENDID in EF7320BvA.cfg, please enter a new range !!!\n"},
  };
  const std::string blank = sim_.Control("media-read 0 efuse 0 512");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::ofstream(x64 + r.file, std::ios::binary) << r.text;
    std::vector<std::string> args = {"/#", "0", "/efuse"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    args.push_back("/log");
    RunTool(args);
    EXPECT_EQ(LastResult(Log(), 0), 0x0E) << Stdout();
    EXPECT_NE(Stdout().find(r.said), std::string::npos) << Stdout();
    EXPECT_EQ(sim_.Control("media-read 0 efuse 0 512"), blank);
    EXPECT_EQ(Read(x64 + r.file), r.text);
    EXPECT_EQ(Read(x64 + "otptool.ledger"), ledger);
  }
  std::ofstream(x64 + "EF7320BvA.cfg", std::ios::binary) << cfg("02 C0 DE 68 00 05", "02 C0 DE 68 FF FF");
  RunTool({"/#", "0", "/efuse", "/w", "/log"});
  EXPECT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
  EXPECT_EQ(Read(x64 + "otptool.ledger"), ledger + "N 02C0DE680005\n");
  EXPECT_EQ(Read(x64 + "EF7320BvA.cfg"), cfg("02 C0 DE 68 00 06", "02 C0 DE 68 FF FF"));
}

// A ledger copied as text or saved by an editor (CR LF, lower-case digits,
// a byte-order mark) keeps every NODEID it holds; a ledger with a line that
// is no entry ends the job before anything is written, naming the line,
// whatever the NODEID comes from.
TEST_F(ToolRoad, ALedgerIsReadAsWrittenOrRefusedNeverReadAsFewerNodeIds) {
  const std::string bva = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";
  ASSERT_NO_FATAL_FAILURE(StartLine(bva + bva));
  std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=1\r\n";
  const std::string x64 = root_ + "/x64/";
  const std::string cfg = "NODEID = 02 C0 DE 68 00 01\r\nSTARTID = 02 C0 DE 68 00 01\r\nENDID = 02 C0 DE 68 FF FF\r\n"
                          "PRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
  const std::vector<std::string> write = {"/#", "1", "/efuse", "/w", "/log"};
  const std::vector<std::string> typed = {"/#", "1", "/efuse", "/nodeid", "02C0DE680001", "/log"};
  const struct Row {
    std::string ledger;
    std::vector<std::string> args;
    const char* result;
    const char* said;
  } rows[] = {
      {"N 02C0DE680001\r\n", write, "#01 Result = 0x0E", "#1 NODEID 02 C0 DE 68 00 01 was handed out by this station"},
      {"N 02c0de680001\n", write, "#01 Result = 0x0E", "#1 NODEID 02 C0 DE 68 00 01 was handed out by this station"},
      {"\xEF\xBB\xBFN 02C0DE680001\r\n", write, "#01 Result = 0x0E",
       "#1 NODEID 02 C0 DE 68 00 01 was handed out by this station"},
      {"\xEF\xBB\xBFN 02C0DE680001\r\n", typed, "#01 Result = 0x45",
       "#1 NODEID 02 C0 DE 68 00 01 was handed out by this station"},
      {"N 02C0DE680007\nN 02C0DE68 0001\n", write, "#01 Result = 0x07",
       "#1 otptool.ledger line 2 is no NODEID entry, nothing is written !!!\n"},
      {"N 02C0DE680007\r\nN 02C0DE680008\r\n\r\n; handed out\r\n", typed, "#01 Result = 0x07",
       "#1 otptool.ledger line 4 is no NODEID entry, nothing is written !!!\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.ledger) + " " + r.args[3]);
    std::ofstream(x64 + "EF7320BvA.cfg", std::ios::binary) << cfg;
    std::ofstream(x64 + "otptool.ledger", std::ios::binary) << r.ledger;
    const std::string before = sim_.Control("media-read 1 efuse 0 512");
    RunTool(r.args);
    EXPECT_NE(Log().find(r.result), std::string::npos) << Log();
    EXPECT_NE(Stdout().find(r.said), std::string::npos) << Stdout();
    EXPECT_EQ(sim_.Control("media-read 1 efuse 0 512"), before);
    EXPECT_EQ(Read(x64 + "EF7320BvA.cfg"), cfg);
    EXPECT_EQ(Read(x64 + "otptool.ledger"), r.ledger);
  }
  StopLine();  // every run kept the chip's protocols
}


// ---- serial numbers handed out ------------------------------------------------------

// Three 0x3101 boards with 93C46 parts and one station, the counter
// ("/cfgsnchg") on each medium.
class SerialRoad : public ToolRoad {
 protected:
  void StartBoards(int boards) {
    std::string bench;
    for (int i = 0; i < boards; ++i)
      bench += "[adapter]\nbus = usb\nmodel = QML7320BvA\npackaging = 3\nservice = qmusb\neeprom = 93c46\n";
    ASSERT_NO_FATAL_FAILURE(StartLine(bench));
    x64_ = root_ + "/x64/";
  }
  // A station CFG file of the product VID 3F 1D, PID 73 20 at SN `sn`, its
  // MAC range its own (the eFuse's 02 C0 DE 68, the EEPROM's 69).
  void PutCfg(const std::string& file, const std::string& sn) {
    const std::string range = file.rfind("EF", 0) == 0 ? "02 C0 DE 68 " : "02 C0 DE 69 ";
    std::ofstream(x64_ + file, std::ios::binary)
        << "NODEID = " + range + "00 01\r\nSTARTID = " + range + "00 01\r\nENDID = " + range + "FF FF\r\n" +
               "VID = 3F 1D\r\nPID = 73 20\r\nPRODUCT = Line\r\nSN = " + sn + "\r\nVERSION_INFO = 1.029\r\n";
  }
  // The file's SN line typed to `sn`, the rest as it stands.
  void TypeSn(const std::string& file, const std::string& sn) {
    std::string text = Read(x64_ + file);
    const std::size_t at = text.find("SN = ");
    ASSERT_NE(at, std::string::npos);
    text.replace(at + 5, 8, sn);
    std::ofstream(x64_ + file, std::ios::binary) << text;
  }
  std::string SnLine(const std::string& file) {
    const std::string text = Read(x64_ + file);
    const std::size_t at = text.find("SN = ");
    return at == std::string::npos ? "" : text.substr(at + 5, text.find('\r', at) - at - 5);
  }
  // The medium of board `nic` as the driver holds it ("eeprom" or "efuse").
  std::string Medium(int nic, const std::string& medium) {
    return sim_.Control("media-read " + std::to_string(nic) + " " + medium + " 0 " +
                        (medium == "eeprom" ? "128" : "512"));
  }
  // The serial number the board's medium holds as the tool's read shows it
  // ("00 00 01"; "" : none). The tool's console and log are then the read's.
  std::string ReadSn(int nic, const std::string& medium) {
    std::vector<std::string> args = {"/#", std::to_string(nic), "/" + medium};
    if (medium == "eeprom") args.push_back("/93c46");
    args.insert(args.end(), {"/r", "/log"});
    RunTool(args);  // a blank part reads as no chain: no serial number
    const std::string key = medium == "eeprom" ? "\nEEPROM_SN = " : "\nEFUSE_SN = ";
    const std::string log = Log();
    const std::size_t at = log.find(key);
    return at == std::string::npos ? "" : log.substr(at + key.size(), 8);
  }
  static std::string RemoveBlanks(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
  }
  // The ledger's serial numbers' lines.
  std::string SerialLines() {
    std::string out;
    std::istringstream in(Read(x64_ + "otptool.ledger"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("S ", 0) == 0) out += line + "\n";
    return out;
  }
  int Job(int nic, const std::string& medium, std::vector<std::string> more) {
    std::vector<std::string> args = {"/#", std::to_string(nic), "/" + medium};
    if (medium == "eeprom") args.push_back("/93c46");
    args.insert(args.end(), {"/w", "/cfgsnchg", "/log"});
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args);
  }
  std::string Result(int nic) {
    const std::string log = Log();
    const std::string key = "#0" + std::to_string(nic) + " Result = 0x";
    const std::size_t at = log.find(key);
    return at == std::string::npos ? "" : log.substr(at + key.size(), 2);
  }
  // The last serial number and the counter's wrap, on `medium` from `file`.
  void LastSerialNumberIsARangesEnd(const std::string& medium, const std::string& file);

  std::string x64_;
};

void SerialRoad::LastSerialNumberIsARangesEnd(const std::string& medium, const std::string& file) {
  ASSERT_NO_FATAL_FAILURE(StartBoards(3));
  PutCfg(file, "FF FF FF");
  // Board 0, "Force": the last serial number; the line stays at it, with a word.
  ASSERT_EQ(Job(0, medium, {"/wrsn"}), 0) << Stdout();
  EXPECT_EQ(Result(0), "00") << Log();
  EXPECT_EQ(SnLine(file), "FF FF FF");
  EXPECT_NE(Stdout().find("#0 Warning: SN FF FF FF is the last serial number, the SN line of " + file +
                          " stays at it !!!\n"),
            std::string::npos)
      << Stdout();
  EXPECT_NE(Log().find("#0 SN FF FF FF is entered in this station's record of handed-out serial numbers (VID 3F1D, "
                       "PID 7320)"),
            std::string::npos)
      << Log();
  EXPECT_EQ(SerialLines(), "S 3F1D 7320 FFFFFF\n");
  EXPECT_EQ(ReadSn(0, medium), "FF FF FF");
  // Boards 1 and 2 are refused before anything is written: no serial number
  // is left.
  const std::string none = "No SN is left after FF FF FF for VID 3F1D, PID 7320, please enter a new serial start in ";
  for (int nic : {1, 2}) {
    SCOPED_TRACE(nic);
    const std::string before = Medium(nic, medium);
    Job(nic, medium, nic == 1 ? std::vector<std::string>{"/wrsn"} : std::vector<std::string>{});
    EXPECT_EQ(Result(nic), "0E") << Log();
    EXPECT_NE(Stdout().find("#" + std::to_string(nic) + " " + none + file + " !!!\n"), std::string::npos)
        << Stdout();
    EXPECT_EQ(Medium(nic, medium), before);
    EXPECT_EQ(SnLine(file), "FF FF FF");
    if (nic == 1) {
      // Board 0 programmed again keeps its own: the line stays where it is.
      ASSERT_EQ(Job(0, medium, {"/manchg"}), 0) << Stdout();
      EXPECT_EQ(SnLine(file), "FF FF FF");
      EXPECT_EQ(ReadSn(0, medium), "FF FF FF");
    }
  }
  EXPECT_EQ(SerialLines(), "S 3F1D 7320 FFFFFF\n");
  // A new serial start typed into the file: the next board gets it.
  TypeSn(file, "00 00 01");
  ASSERT_EQ(Job(2, medium, {}), 0) << Stdout();
  EXPECT_EQ(SnLine(file), "00 00 02");
  EXPECT_EQ(SerialLines(), "S 3F1D 7320 FFFFFF\nS 3F1D 7320 000001\n");
  EXPECT_EQ(ReadSn(0, medium), "FF FF FF");
  EXPECT_EQ(ReadSn(1, medium), "");
  EXPECT_EQ(ReadSn(2, medium), "00 00 01");
}

// The last serial number, FF FF FF, ends the counter's range as ENDID ends
// a NODEID range: it is handed out once, the line stays at it and says so,
// the next board is refused before anything is written, and a board
// programmed again never moves the line back to 00 00 00 (before, the line
// wrapped and board 2 got the serial number board 1 held).
TEST_F(SerialRoad, TheLastSerialNumberEndsTheCountersRangeOnTheEeprom) {
  LastSerialNumberIsARangesEnd("eeprom", "EE7320BvA.CFG");
}
TEST_F(SerialRoad, TheLastSerialNumberEndsTheCountersRangeOnTheEfuse) {
  LastSerialNumberIsARangesEnd("efuse", "EF7320BvA.CFG");
}

// One product (VID 3F 1D, PID 73 20), four station files that all start at
// 00 00 01: each serial number reaches one board only. A file's counter
// passes over what another file (or its own line typed back) handed out, and
// says so; a board programmed again with its own serial number is the one
// reuse taken. Every board's medium is read back.
TEST_F(SerialRoad, OneProductsFilesNeverHandOutOneSerialNumberTwice) {
  ASSERT_NO_FATAL_FAILURE(StartBoards(5));
  for (const char* f : {"EF7320BvA.CFG", "EE7320BvA.CFG"}) PutCfg(f, "00 00 01");
  const struct {
    int nic;
    const char* medium;
    const char* file;
    const char* typed;   // the file's SN line typed before the job, null: as it stands
    std::vector<std::string> more;
    const char* serial;  // what the board's medium holds after the job
    const char* passed;  // the serial number passed over, null: none
    const char* lineAfter;
    bool carried = false;  // the board carries it already: nothing new is handed out
  } rows[] = {
      {0, "efuse", "EF7320BvA.CFG", nullptr, {}, "00 00 01", nullptr, "00 00 02"},
      {1, "eeprom", "EE7320BvA.CFG", nullptr, {}, "00 00 02", "00 00 01", "00 00 03"},
      // The start typed back into the file.
      {2, "efuse", "EF7320BvA.CFG", "00 00 01", {}, "00 00 03", "00 00 01", "00 00 04"},
      // Board 0 again with "Force" and the line typed back to its own: it
      // carries it, nothing new is handed out.
      {0, "efuse", "EF7320BvA.CFG", "00 00 01", {"/wrsn", "/manchg"}, "00 00 01", nullptr, "00 00 02", true},
      {3, "eeprom", "EE7320BvA.CFG", nullptr, {"/wrsn"}, "00 00 04", "00 00 03", "00 00 05"},
      // A serial number past the held ones is taken as it stands.
      {4, "efuse", "EF7320BvA.CFG", "00 00 09", {}, "00 00 09", nullptr, "00 00 0A"},
  };
  std::string ledger;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.nic) + " " + r.medium);
    if (r.typed) {
      ASSERT_NO_FATAL_FAILURE(TypeSn(r.file, r.typed));
    }
    ASSERT_EQ(Job(r.nic, r.medium, r.more), 0) << Stdout();
    EXPECT_EQ(Result(r.nic), "00") << Log();
    EXPECT_EQ(SnLine(r.file), r.lineAfter);
    const std::string passed = std::string("#") + std::to_string(r.nic) + " SN " + (r.passed ? r.passed : "") +
                               " was handed out by this station before (VID 3F1D, PID 7320), SN ";
    EXPECT_EQ(Stdout().find(passed) != std::string::npos, r.passed != nullptr) << Stdout();
    if (!r.carried) ledger += "S 3F1D 7320 " + RemoveBlanks(r.serial) + "\n";
    EXPECT_EQ(SerialLines(), ledger);
    EXPECT_EQ(ReadSn(r.nic, r.medium), r.serial);
  }
  // No two boards hold one serial number, on either medium.
  const char* serials[] = {"00 00 01", "00 00 02", "00 00 03", "00 00 04", "00 00 09"};
  for (int nic = 0; nic < 5; ++nic) {
    const bool efuse = nic % 2 == 0;
    EXPECT_EQ(ReadSn(nic, efuse ? "efuse" : "eeprom"), serials[nic]) << nic;
    EXPECT_EQ(ReadSn(nic, efuse ? "eeprom" : "efuse"), "") << nic;
  }
}

// A fuse write job that keeps a NODEID from the board meets the station's
// ledger before its first fuse byte: the board's part holds 02 C0 DE 69 10 05
// (this station's EEPROM job handed it out) and "/nicmac" takes it for a fuse
// that does not carry it: refused (0x0E) with the fuse, the part, the CFG and
// the ledger as they were. The same NODEID kept where the board carries it
// ("/effreep" from the part, "/manchg" and "/nicmac" from a fuse that holds
// it) or one the ledger does not hold still writes.
TEST_F(ToolRoad, AKeptNodeIdTheLedgerRefusesEndsTheFuseJobBeforeItsFirstByte) {
  const std::string x64 = root_ + "/x64/";
  const std::string range = "STARTID = 02 C0 DE 69 10 01\r\nENDID = 02 C0 DE 69 FF FF\r\nVERSION_INFO = 1.029\r\n";
  const std::string efCfg = "NODEID = 02 C0 DE 69 10 04\r\n" + range;
  const char* refused = "#0 NODEID 02 C0 DE 69 10 05 was handed out by this station before, nothing is written !!!";
  struct Case {
    const char* keep;
    bool ledgered;     // the ledger holds the part's NODEID
    bool fuseCarries;  // the fuse was programmed with it before ("/effreep")
    bool refused;
  };
  const Case cases[] = {
      {"/nicmac", true, false, true},   {"/nicmac", false, false, false}, {"/nicmac", true, true, false},
      {"/effreep", true, false, false}, {"/manchg", true, true, false},
  };
  for (const Case& c : plat::testing::TableShare(cases)) {
    SCOPED_TRACE(std::string(c.keep) + (c.ledgered ? " ledgered" : " new") + (c.fuseCarries ? " on its fuse" : ""));
    ASSERT_NO_FATAL_FAILURE(
        StartLine("[adapter]\nbus = usb\nchip_code = 0x3001\nservice = qmusb\neeprom = 93c56\n"));
    const std::string ledger = root_ + "/x64/otptool.ledger";
    std::ofstream(root_ + "/x64/EE7320vA.cfg", std::ios::binary) << "NODEID = 02 C0 DE 69 10 05\r\n" + range;
    RunTool({"/#", "0", "/eeprom", "/93c56", "/w", "/log"});
    ASSERT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
    ASSERT_EQ(Read(ledger), "N 02C0DE691005\n");
    // The folder's CFG files, their counters below the part's NODEID.
    std::ofstream(root_ + "/x64/EE7320vA.cfg", std::ios::binary) << efCfg;
    std::ofstream(root_ + "/x64/EF7320vA.cfg", std::ios::binary) << efCfg;
    if (c.fuseCarries) {
      RunTool({"/#", "0", "/efuse", "/w", "/effreep", "/log"});
      ASSERT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
    }
    if (!c.ledgered) fs::remove(ledger);
    ASSERT_EQ(sim_.Control("unplug 0"), "ok");
    ASSERT_EQ(sim_.Control("plug 0"), "ok");
    const std::string ledgerBefore = Read(ledger);
    const std::string fuseBefore = sim_.Control("media-read 0 efuse 0 512");
    const std::string partBefore = sim_.Control("media-read 0 eeprom 0 256");
    // "/wreffhs" asks for patch records, which the fuse takes before the items.
    RunTool({"/#", "0", "/efuse", "/w", c.keep, "/wreffhs", "/log"});
    EXPECT_EQ(Get("violations"), "0") << Get("violation_last");
    EXPECT_EQ(Read(root_ + "/x64/EF7320vA.cfg"), efCfg) << "a kept NODEID advances no counter";
    EXPECT_EQ(sim_.Control("media-read 0 eeprom 0 256"), partBefore);
    if (c.refused) {
      EXPECT_EQ(LastResult(Log(), 0), 0x0E) << Stdout();
      EXPECT_NE(Stdout().find(std::string(refused) + "\n"), std::string::npos) << Stdout();
      EXPECT_NE(Log().find(refused), std::string::npos) << Log();
      EXPECT_EQ(sim_.Control("media-read 0 efuse 0 512"), fuseBefore) << "no fuse byte";
      EXPECT_EQ(Read(ledger), ledgerBefore);
      StopLine();
      continue;
    }
    EXPECT_EQ(LastResult(Log(), 0), 0x00) << Stdout();
    EXPECT_EQ(Stdout().find(refused), std::string::npos) << Stdout();
    RunTool({"/#", "0", "/efuse", "/v"});
    EXPECT_NE(Stdout().find("NODE ID: 02 C0 DE 69 10 05"), std::string::npos) << Stdout();
    // One the station's range reaches and its ledger lacks is entered now.
    EXPECT_EQ(Read(ledger), "N 02C0DE691005\n");
    StopLine();
  }
}

}  // namespace
