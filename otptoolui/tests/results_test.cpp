// Completing runs: the log read in its three modes, the result display, the
// progress bar, failure-log copies and the history log.
#include "otptoolui/logic/messages.h"
#include "otptoolui/tests/fixture.h"

namespace otpui::testing {
namespace {

// Drives a Dialog against a scripted tool: RunWith queues the logs the tool will leave, starts an
// action, lets it finish and drops what wasn't used. Other tests write x64/otptool.log themselves
// and call ParseRunResults directly, with a second argument of 0 for one adapter and 1 for Select
// All.
class Results : public UiFixture {
 protected:
  // The base set-up runs first, as root_ is used right after it. The ErrMessage folder has to
  // exist for log copies to succeed; KeepAllLogCopiesEveryProgramRunAndFailedCopiesAreReported
  // removes it to make one fail.
  void SetUp() override {
    UiFixture::SetUp();
    std::filesystem::create_directories(root_ + "/ErrMessage");
  }
  // Runs `action` with `log` as the tool's log; the rescan after Program finds `rescan`.
  void RunWith(void (Dialog::*action)(), const std::string& log, const std::string& rescan = "") {
    // The order matters, as each start of the tool takes the next log: the run itself, then the
    // rescan's service keys, then its adapter search. Program uses all three, Dump just the first.
    runner.logs.push_back(log);
    runner.logs.push_back("## ServiceKeyCount = 00\r\n");
    // Without a `rescan` text the search finds the adapters of the start-up scan again, so the run
    // leaves the adapter list as it was.
    runner.logs.push_back(ScanLog(rescan.empty() ? initLines_ : rescan));
    (dialog_.get()->*action)();
    FinishRun(*dialog_, ui);
    // Logs that the action didn't use must go, or the next RunWith would start with a stale one.
    runner.logs.clear();
  }
  std::vector<std::string> ListLines() const { return ui.State(IDC_EXECUTE_LOG).items; }
};

// Twenty-six value lines and one result line, 27 in all, which is the count the list box must
// show. Some values are longer than their fields, and some keys come under both the EFUSE_ and the
// EEPROM_ prefix, to show what is cut and which one counts.
const char* kDumpLog =
    "EFUSE_NODEID = AA BB CC DD EE FF\r\n"
    "EFUSE_VID = 3F 1D\r\n"
    "EFUSE_PID = 73 20\r\n"
    "EFUSE_LPM_EN = 01\r\n"
    "EEPROM_EEPROM_EN = 01\r\n"
    "EFUSE_EEPROM_EN = 00\r\n"
    "EFUSE_LED_SEL_CFG = A9 7C 00 00 00 00 00 00 11\r\n"
    "EFUSE_GPHY_FLOW_CTRL = 01\r\n"
    "EFUSE_MANUFACTURE = Quelmar Semiconductor Corp\r\n"
    "EFUSE_PRODUCT = USB 10/100/1000 LAN Adapter Deluxe\r\n"
    "EFUSE_LAN_DIS_EEP_TYPE = 01\r\n"
    "EFUSE_CTAPSHORT = 01 00\r\n"
    "EFUSE_APPLE_LIGHTNING = 00 01\r\n"
    "EFUSE_SN = 12 34 56\r\n"
    "EFUSE_SN_STRING_INDEX = 07\r\n"
    "EFUSE_BCD_DEVICE = 31 00\r\n"
    "EFUSE_LINK_CAPA = 06\r\n"
    "EFUSE_TXPOLSWAP = A0\r\n"
    "EFUSE_EXT_PATCH = 01 02 03 04\r\n"
    "EFUSE_SECUREBOOT_1 = 01\r\n"
    "EFUSE_EEPROM_TYPE = 02\r\n"
    "EEPROM_EEPROM_TYPE = 03\r\n"
    "EFUSE_NCM_OPT_FEATURE_EN = 01\r\n"
    "EFUSE_USB_ARCH_MODE = 02\r\n"
    "EFUSE_WU_EN = 01\r\n"
    "EFUSE_FACTORY_MODE_EN = 00\r\n"
    "#00 Result = 0x00\r\n";

TEST_F(Results, DumpShowsEveryKeyAndAPassingResult) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB"));
  RunWith(&Dialog::OnDump, kDumpLog);
  ChipValues& v = dialog_->Values();
  EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "AABBCCDDEEFF");
  // The limits keep the first four bytes of the MAC just read and set the last two to 0001 and
  // FFFF.
  EXPECT_EQ(ui.Text(IDC_MAC_MINIMUM), "AABBCCDD0001");
  EXPECT_EQ(ui.Text(IDC_MAC_MAXIMUM), "AABBCCDDFFFF");
  EXPECT_EQ(ui.Text(IDC_VID), "3F1D");
  // The log gives nine bytes and the field takes eight, that is 16 hex digits, so the trailing 11
  // is cut.
  EXPECT_EQ(ui.Text(IDC_LED_SEL_CFG), "A97C000000000000");
  // Cut to 18 characters; the product string below is cut to 29.
  EXPECT_EQ(ui.Text(IDC_MANUFACTURER), "Quelmar Semiconduc");
  EXPECT_EQ(ui.Text(IDC_PRODUCT), "USB 10/100/1000 LAN Adapter D");
  EXPECT_EQ(ui.Text(IDC_SN), "12 34 56");
  EXPECT_EQ(ui.Text(IDC_BCD_DEVICE), "3100");
  EXPECT_EQ(ui.Text(IDC_NWAY_LINK_CAPA), "06");
  EXPECT_EQ(ui.Text(IDC_EXT_PATCH), "01020304");
  EXPECT_EQ(ui.Text(IDC_EEPROM_TYPE), "02");  // only the EFUSE_ form
  EXPECT_EQ(ui.Text(IDC_USB_ARCH_MODE), "02");
  // The log has 01 under EEPROM_EEPROM_EN and 00 under EFUSE_EEPROM_EN; the flag must end up as
  // the EFUSE_ one.
  EXPECT_EQ(v.flag["EEPROM_EN"], 0);
  EXPECT_EQ(v.flag["LPM_EN"], 1);
  EXPECT_EQ(v.flag["GPHY_FLOW_CTRL"], 1);
  EXPECT_EQ(v.flag["LAN_DIS"], 1);      // from LAN_DIS_EEP_TYPE
  EXPECT_EQ(v.flag["CTAPSHORT"], 0);    // "01 00": the last character counts
  EXPECT_EQ(v.flag["APPLE_LIGHTNING"], 1);
  EXPECT_EQ(v.flag["SECUREBOOT"], 1);   // from SECUREBOOT_1
  // The serial's string index of 07 in the log must not switch this flag on.
  EXPECT_EQ(v.flag["StrIndexUserPG"], 0);
  EXPECT_EQ(v.flag["WU_EN"], 1);
  EXPECT_TRUE(ui.Checked(IDC_WU_EN));
  EXPECT_FALSE(ui.Checked(IDC_STR_INDEX_USER_PG));
  EXPECT_TRUE(ui.Visible(IDC_PASS_BITMAP));
  EXPECT_EQ(ui.Text(IDC_RESULT_CODE), "0x00");
  // A passing Dump leaves the result colour at 0, whereas a passing typed command sets 0x00FF00.
  EXPECT_EQ(dialog_->ResultColour(), 0x000000u);
  EXPECT_TRUE(ui.State(IDC_RESULT_CODE).resultFont);
  // After Dump the list box holds the whole log, not just the result lines as after Select All.
  EXPECT_EQ(ListLines().size(), 27u);
  EXPECT_FALSE(Exists("ErrMessage/20240502140309.LOG"));  // Dump copies only on failure
  EXPECT_EQ(host.sleeps.back(), 1000u);
  const auto& progress = ui.ProgressHistory(IDC_PROGRESS);
  ASSERT_GE(progress.size(), 3u);
  // Counted from the end, so that steps shown earlier don't matter: 80 is the third from last and
  // 100 the last. Flash runs show 50 in the same place.
  EXPECT_EQ(progress[progress.size() - 3], 80);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(ui.Redraws(IDC_PROGRESS), 1);
}

TEST_F(Results, LfOnlyDumpLogReadsLikeCrLf) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB"));
  WriteFile("x64/otptool.log", kDumpLog);
  // The values are emptied before each of the two parses; otherwise the second could pass on what
  // the first, or the start-up scan, had left.
  dialog_->Values() = ChipValues{};
  ASSERT_EQ(dialog_->ParseRunResults(true, 0), 1);
  const ChipValues crlf = dialog_->Values();
  std::string lf;
  for (const char* p = kDumpLog; *p; ++p)
    if (*p != '\r') lf.push_back(*p);
  dialog_->Values() = ChipValues{};
  WriteFile("x64/otptool.log", lf);
  ASSERT_EQ(dialog_->ParseRunResults(true, 0), 1);
  EXPECT_EQ(dialog_->Values().text, crlf.text);
  EXPECT_EQ(dialog_->Values().flag, crlf.flag);
  // at() throws on a missing key, where operator[] would add it as 0. So the 0 expected for
  // FACTORY_MODE_EN below really was read from the log.
  EXPECT_EQ(dialog_->Values().flag.at("WU_EN"), 1);
  EXPECT_EQ(dialog_->Values().flag.at("FACTORY_MODE_EN"), 0);
}

TEST_F(Results, SerialLinesNeedTheirExactLengthAndNodeIdIsReadWithoutDumpFlag) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB"));
  struct Case {
    const char* line;
    const char* sn;
  };
  // The length goes with the prefix: "EFUSE_SN = 12 34 56" has 19 characters, "EEPROM_SN = AB CD
  // EF" has 20. The third line has 20 under the EFUSE_ prefix and is refused. It follows a case
  // that stored AB CD EF, so getting 12 A6 F8 shows that a parse starts again from the adapter's
  // own serial.
  const Case cases[] = {{"EFUSE_SN = 12 34 56", "12 34 56"},
                        {"EEPROM_SN = AB CD EF", "AB CD EF"},
                        {"EFUSE_SN = 12 34 567", "12 A6 F8"},  // 20 characters: the adapter's own serial stays
                        {"EEPROM_SN = 12 34 56 (1193046)", "12 A6 F8"}};
  for (const Case& c : cases) {
    WriteFile("x64/otptool.log", std::string(c.line) + "\r\nEFUSE_NODEID = 11 22 33 44 55 66\r\nEFUSE_VID = 99 99\r\n"
                                                   "#00 Result = 0x00\r\n");
    // A marker that can't come from the log: if the VID line were read without the dump flag, it
    // would turn into 9999.
    dialog_->Values().text["VID"] = "keep";
    EXPECT_EQ(dialog_->ParseRunResults(false, 0), 1);
    EXPECT_EQ(dialog_->Values().text["SN"], c.sn) << c.line;
    EXPECT_EQ(dialog_->Values().text["NODEID"], "112233445566");
    EXPECT_EQ(dialog_->Values().text["VID"], "keep");  // dumped keys only after Dump and Compare
  }
}

TEST_F(Results, OneAdapterLogWithoutResultLineFails) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB"));
  // The log has a good value line but no result line, and that alone makes the run fail.
  WriteFile("x64/otptool.log", "EFUSE_NODEID = 11 22 33 44 55 66\r\n");
  EXPECT_EQ(dialog_->ParseRunResults(true, 0), 0);
  EXPECT_TRUE(ui.Visible(IDC_FAIL_BITMAP));
  EXPECT_EQ(dialog_->ResultColour(), 0x0000FFu);
  // A log that is missing altogether gives the same verdict, 0.
  std::filesystem::remove(root_ + "/x64/otptool.log");
  EXPECT_EQ(dialog_->ParseRunResults(true, 0), 0);
}

TEST_F(Results, TypedCommandPassesOn05AndFailsOnParseError) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB"));
  struct Case {
    std::string log;
    int verdict;
    const char* code;
    std::uint32_t colour;
  };
  // A typed command also passes on 0x05, and on an empty log, which leaves the code field empty.
  // The code shown for a parse error is "0XFF" with a capital X, unlike the "0xFF" of a failed
  // Select All.
  const Case cases[] = {{"#00 Result = 0x05\r\n", 1, "0x05", 0x00FF00},
                        {"Parse arguments Failed!\r\n", 0, "0XFF", 0x0000FF},
                        {"#00 Result = 0x07\r\n", 0, "0x07", 0x0000FF},
                        {"", 1, "", 0x00FF00}};
  for (const Case& c : cases) {
    // Set again for each case, so that every run starts with a command in the field whatever the
    // run before did to it.
    ui.SetText(IDC_COMMAND, "/efuse /r");
    RunWith(&Dialog::OnEnterCommand, c.log);
    EXPECT_EQ(ui.Text(IDC_RESULT_CODE), c.code) << c.log;
    EXPECT_EQ(dialog_->ResultColour(), c.colour) << c.log;
    EXPECT_EQ(ui.Visible(IDC_PASS_BITMAP), c.verdict == 1) << c.log;
    EXPECT_EQ(ui.State(IDC_PROGRESS).progressPos, 100);
  }
  EXPECT_FALSE(Exists("QmOtptool.LOG"));  // typed commands leave no history row
}

// Builds the block that closes a Select All log: the result lines, a row of 73 asterisks and an
// empty line, all with CR LF endings, which the Select All parse needs in order to find the
// results.
std::string ResultTail(const std::vector<std::string>& results) {
  std::string s;
  for (const std::string& r : results) s += r + "\r\n";
  return s + std::string(73, '*') + "\r\n\r\n";
}

TEST_F(Results, SelectAllOverTwelveAdaptersAttributesEachResultLine) {
  std::string lines;
  for (int i = 0; i < 12; ++i) lines += AdapterLine(i, i == 3 ? "UNKNOWN" : "QML7320BvB");
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  // Registered before Init, because the box comes up during the start-up scan, which meets the
  // UNKNOWN adapter 3.
  ui.ExpectBox(msg::kUnknownCard);
  Init(lines);
  std::string log = ScanLog(lines);
  // The NicNumber line is decimal and the result lines are hex, so adapter 10 appears as
  // "NicNumber = 10" and later as "#0A". Its number is also the last byte of its NODEID and
  // serial, which lets a mix-up between rows show.
  for (int i = 0; i < 12; ++i)
    log += Format("*** NicNumber = %d ***\r\nEFUSE_NODEID = 02 51 4D 10 01 %02X\r\nEFUSE_SN = 00 00 %02X\r\n", i, i, i);
  std::vector<std::string> results;
  for (int i = 0; i < 12; ++i) results.push_back(Format("#%02X Result = 0x%s", i, i == 1 ? "1C" : "00"));
  ui.ExpectBox(msg::kUnknownCard);  // the rescan
  RunWith(&Dialog::OnProgram, log + ResultTail(results));
  // Each row's verdict from its own line: "#0A" and "#0B" are rows 10 and 11.
  std::vector<std::vector<std::string>> rows;
  std::istringstream history(ReadFile("QmOtptool.LOG"));
  for (std::string row; std::getline(history, row);) {
    std::vector<std::string> fields;
    std::istringstream split(row);
    for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
    // Nine tab-separated fields mark a data row. The heading splits into more because of its
    // doubled tabs, and the line of equals signs is a single field, so both drop out.
    if (fields.size() == 9) rows.push_back(fields);
  }
  ASSERT_EQ(rows.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::string>& f = rows[static_cast<std::size_t>(i)];
    EXPECT_EQ(f[3], std::to_string(i));
    // Adapter 3 is SKIP although the tool reported 0x00 for it, because its model is unknown. The
    // texts are padded to seven characters.
    EXPECT_EQ(f[1], i == 1 ? "FAIL   " : i == 3 ? "SKIP   " : "SUCCESS");
    if (i == 10) {
      EXPECT_EQ(f[5], "02514D10010A");  // its read-back NODEID
    }
  }
  const auto list = ListLines();
  ASSERT_EQ(list.size(), 12u);  // as many lines as adapters listed besides "Select All"
  // The last result line of the log stands first, so row r is at index 11 - r: adapter 3 is found
  // at 8.
  EXPECT_EQ(list.front(), "#0B Result = 0x00");
  EXPECT_EQ(list[1], "#0A Result = 0x00");
  EXPECT_EQ(list[8], "#03 Result = skip");
  // Adapter 1 is the one that failed, and its code stays on show although ten more adapters report
  // 0x00 after it.
  EXPECT_EQ(ui.Text(IDC_RESULT_CODE), "0x1C");
  EXPECT_TRUE(ui.Visible(IDC_FAIL_BITMAP));
  EXPECT_EQ(dialog_->ResultColour(), 0x0000FFu);
  EXPECT_EQ(dialog_->Readbacks()[10].nodeId, "02514D10010A");
  // Readbacks hold the serial without blanks, while the one-adapter values keep them, as in "12 34
  // 56".
  EXPECT_EQ(dialog_->Readbacks()[10].sn, "00000A");
  EXPECT_TRUE(Exists("ErrMessage/20240502140309.LOG"));
  // The copy must equal the run's own log, byte for byte, and not the log of the rescan that
  // follows the run.
  EXPECT_EQ(ReadFile("ErrMessage/20240502140309.LOG"), log + ResultTail(results));
  EXPECT_EQ(host.sleeps[host.sleeps.size() - 1], 50u);  // the rescan
  bool sawProgramSleep = false;
  // Searched for in the whole list, because the rescan adds its own waits after the one for
  // Program.
  for (std::uint32_t s : host.sleeps) sawProgramSleep = sawProgramSleep || s == 3000;
  EXPECT_TRUE(sawProgramSleep);
}

TEST_F(Results, SelectAllSkipsUnknownRowsAndFailsKnownRowsWithoutResult) {
  const std::string lines = AdapterLine(0, "QML7320BvB") + AdapterLine(1, "UNKNOWN") + AdapterLine(2, "QML7320BvB");
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  ui.ExpectBox(msg::kUnknownCard);
  Init(lines);
  // All three results: the unknown adapter's line shows "skip", the run passes.
  WriteFile("x64/otptool.log",
            ScanLog(lines) + ResultTail({"#00 Result = 0x00", "#01 Result = 0x00", "#02 Result = 0x00"}));
  // The unknown adapter doesn't spoil the verdict: the run passes when the known adapters 0 and 2
  // do.
  EXPECT_EQ(dialog_->ParseRunResults(false, 1), 1);
  EXPECT_EQ(ListLines(), (std::vector<std::string>{"#02 Result = 0x00", "#01 Result = skip", "#00 Result = 0x00"}));
  EXPECT_EQ(dialog_->Adapters()[1].result, "SKIP   ");
  // A known adapter without a result line, and a foreign line in the tail.
  WriteFile("x64/otptool.log", ScanLog(lines) + ResultTail({"garbage", "#01 Result = 0x00", "#02 Result = 0x00"}));
  // "garbage" stands where the line of adapter 0 should be. That adapter becomes FAIL and the
  // whole run with it, while adapter 2 still gets its own result.
  EXPECT_EQ(dialog_->ParseRunResults(false, 1), 0);
  EXPECT_EQ(dialog_->Adapters()[0].result, "FAIL   ");
  EXPECT_EQ(dialog_->Adapters()[2].result, "SUCCESS");
  // Numbers outside the table touch nothing; an LF-only log has no result lines.
  WriteFile("x64/otptool.log", ScanLog(lines) + ResultTail({"#00 Result = 0x00", "#1F Result = 0x01",
                                                            "#02 Result = 0x00"}));
  EXPECT_EQ(dialog_->ParseRunResults(false, 1), 1);  // the unknown adapter 1 needs no result
  // The parses before this one had a line for adapter 1. The empty text shows that each parse
  // clears the old results, and that #1F, which is 31, lands on no row.
  EXPECT_EQ(dialog_->Adapters()[1].result, "");
  std::string lf = ScanLog(lines) + ResultTail({"#00 Result = 0x00", "#01 Result = 0x00", "#02 Result = 0x00"});
  std::string lfOnly;
  for (char c : lf)
    if (c != '\r') lfOnly.push_back(c);
  WriteFile("x64/otptool.log", lfOnly);
  EXPECT_EQ(dialog_->ParseRunResults(false, 1), 0);
}

// A Select All run whose log lists no adapter, or leaves a listed adapter
// without its result line, still shows FAIL with a code.
TEST_F(Results, FailedSelectAllShowsFailAndACode) {
  const std::string lines = AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB");
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(lines);
  struct Case {
    std::string log;
    const char* code;
  };
  // A failing code from the tool is kept, as with 0x1C. Where the log offers no failing code,
  // whether it says 0x00, lacks result lines or leaves an adapter out, 0xFF stands in, so that
  // FAIL isn't shown beside a passing code.
  const Case cases[] = {
      {ScanLog("") + ResultTail({"#00 Result = 0x1C"}), "0x1C"},  // the tool found no adapter
      {ScanLog("") + ResultTail({"#00 Result = 0x00"}), "0xFF"},
      {ScanLog(""), "0xFF"},
      {ScanLog(lines) + ResultTail({"garbage", "#01 Result = 0x00"}), "0xFF"},  // adapter 0 has no line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    // Both pictures and the code are reset, so each case has to set them itself and can't pass on
    // what the case before left.
    ui.Show(IDC_PASS_BITMAP, false);
    ui.Show(IDC_FAIL_BITMAP, false);
    ui.SetText(IDC_RESULT_CODE, "");
    WriteFile("x64/otptool.log", c.log);
    EXPECT_EQ(dialog_->ParseRunResults(false, 1), 0);
    EXPECT_TRUE(ui.Visible(IDC_FAIL_BITMAP));
    EXPECT_FALSE(ui.Visible(IDC_PASS_BITMAP));
    EXPECT_EQ(ui.Text(IDC_RESULT_CODE), c.code);
    EXPECT_EQ(dialog_->ResultColour(), 0x0000FFu);
  }
  // Through a whole run: the FAIL picture, the code, the copy; no history row.
  Init(lines);
  RunWith(&Dialog::OnProgram, ScanLog("") + ResultTail({"#00 Result = 0x1C"}));
  EXPECT_TRUE(ui.Visible(IDC_FAIL_BITMAP));
  EXPECT_EQ(ui.Text(IDC_RESULT_CODE), "0x1C");
  EXPECT_TRUE(Exists("ErrMessage/20240502140309.LOG"));
  // Each history row of a Program run contains this word, so its absence means that no row was
  // written.
  EXPECT_EQ(ReadFile("QmOtptool.LOG").find("PROGRAM"), std::string::npos);
}

// The history row of an item-only run: NODEID ONLY logs no NODEID item line,
// so its new MAC is the one sent; VIDPID ONLY writes none.
TEST_F(Results, HistoryRowOfAnItemOnlyRun) {
  struct Case {
    int item;
    const char* log;
    const char* row;
  };
  const Case cases[] = {
      {2, "#00 Write Mac Address = 02C0DE6800AA Successfully\r\n#00 Result = 0x00\r\n",
       "20240502140309\tSUCCESS\tPROGRAM\t0\t02514D100001\t02C0DE6800AA\t12A6F8\t"},
      {1, "#00 Result = 0x00\r\n", "20240502140309\tSUCCESS\tPROGRAM\t0\t02514D100001\t02514D100001\t12A6F8\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    // Starts each case with no history, so a row from the case before can't satisfy the search.
    std::filesystem::remove(root_ + "/QmOtptool.LOG");
    WriteFile("x64/EF7320BvB.CFG", FullCfg());
    Init(AdapterLine(0, "QML7320BvB"));
    // Three different MACs are in play: the adapter's own 02514D100001, this default and the typed
    // 02C0DE6800AA. The row therefore shows which one was taken.
    ASSERT_EQ(dialog_->Values().text["NODEID"], "02C0DE680001");  // the model's default
    Select(IDC_PROGRAM_ITEM, c.item);
    // Typed in both cases, though the VIDPID ONLY row must not show it. In the box expected for
    // NODEID ONLY, 00AB is the address after the typed one, and 0001 to 00A9 is the stretch
    // between the file's counter and it.
    ui.Type(IDC_MAC_CURRENT, "02C0DE6800AA");
    ui.Type(IDC_VID, "3F1D");
    ui.Type(IDC_PID, "7320");
    // The typed MAC lies ahead of the file's counter: the dialog asks first.
    if (c.item == 2)
      ui.ExpectBox(Format(msg::kTypedAheadOfCounter, "02C0DE6800AA", "02C0DE680001", "EF7320BvB.CFG", "02C0DE6800AB",
                          "02C0DE680001", "02C0DE6800A9", "02C0DE6800AA"),
                   BoxAnswer::Yes);
    RunWith(&Dialog::OnProgram, c.log);
    const std::string history = ReadFile("QmOtptool.LOG");
    EXPECT_NE(history.find(c.row), std::string::npos) << history;
  }
}

TEST_F(Results, HistoryRowsOfOneRunAndOfSelectAll) {
  const std::string lines = AdapterLine(0, "QML7320BvB") + AdapterLine(1, "UNKNOWN") + AdapterLine(2, "QML7320BvB");
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  ui.ExpectBox(msg::kUnknownCard);
  Init(lines);
  std::string log = ScanLog(lines);
  // The unknown adapter 1 gets no read-back lines, as its history row must fall back on what the
  // scan knew.
  for (int i : {0, 2})
    log += Format("*** NicNumber = %d ***\r\nEFUSE_NODEID = 02 51 4D 10 01 %02X\r\nEFUSE_SN = 00 00 %02X\r\n", i, i, i);
  ui.ExpectBox(msg::kUnknownCard);
  RunWith(&Dialog::OnProgram, log + ResultTail({"#00 Result = 0x00", "#01 Result = 0x00", "#02 Result = 0x00"}));
  const std::string header =
      "Serial No.\t\tRESULT\tACTION\t\tNO.\tPreMacAddress\tNowMacAddress\tNic SN\tDate\t\tTime\r\n" +
      std::string(118, '=') + "\r\n";
  const std::string when = "\t2024/05/02\t14:03:09\r\n";
  // For adapters 0 and 2 the second MAC is the one read back in the run, such as 02514D100102 for
  // adapter 2. Adapter 1 shows its scanned MAC twice and N/A for its serial. The heading is
  // written once, ahead of the first row.
  EXPECT_EQ(ReadFile("QmOtptool.LOG"),
            header + "20240502140309\tSUCCESS\tPROGRAM\t0\t02514D100001\t02514D100100\t000000" + when +
                "20240502140309\tSKIP   \tPROGRAM\t1\t02514D100002\t02514D100002\t   N/A" + when +
                "20240502140309\tSUCCESS\tPROGRAM\t2\t02514D100003\t02514D100102\t000002" + when);
  EXPECT_FALSE(Exists("ErrMessage/20240502140309.LOG"));

  // A failed one-adapter run: the adapter's own MAC in both columns, its serial without blanks.
  Select(IDC_DEVICE_SELECT, 3);
  // One second later than the first run, so that this run's serial number and log copy get a name
  // of their own, ending in 140310.
  host.time.tm_sec = 10;
  ui.ExpectBox(msg::kUnknownCard);
  RunWith(&Dialog::OnProgram, "#02 Result = 0x1C\r\n");
  const std::string all = ReadFile("QmOtptool.LOG");
  EXPECT_NE(all.find("20240502140310\tFAIL   \tPROGRAM\t2\t02514D100003\t02514D100003\t12A6F8\t2024/05/02\t14:03:10\r\n"),
            std::string::npos)
      << all;
  EXPECT_TRUE(Exists("ErrMessage/20240502140310.LOG"));
}

TEST_F(Results, KeepAllLogCopiesEveryProgramRunAndFailedCopiesAreReported) {
  // Written before Init, since the dialog is to start with KeepAllLog switched on. Without it a
  // passing run leaves no copy, as HistoryRowsOfOneRunAndOfSelectAll checks.
  WriteFile("QmOtptoolUI.cfg", std::string(kDefaultUiCfg) + "KeepAllLog = 1\r\n");
  WriteFile("x64/EF7320vA.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320vA"));
  RunWith(&Dialog::OnProgram, "EFUSE_NODEID = 02 51 4D 10 00 07\r\n#00 Result = 0x00\r\n");
  EXPECT_TRUE(Exists("ErrMessage/20240502140309.LOG"));
  // The new MAC, 02514D100007, comes from the log's NODEID line. The serial column reads N/A on
  // this model, for which AllowsSerialNumber is false.
  EXPECT_NE(ReadFile("QmOtptool.LOG").find("\tSUCCESS\tPROGRAM\t0\t02514D100001\t02514D100007\t   N/A\t"),
            std::string::npos);

  std::filesystem::remove_all(root_ + "/ErrMessage");
  // With the folder gone the copy can't be written, and the user must be told even though the run
  // itself passed.
  ui.ExpectBox(msg::kLogCopyFail);
  RunWith(&Dialog::OnProgram, "#00 Result = 0x00\r\n");
}

TEST_F(Results, FailedDumpEmptiesTheValueEditsAndKeepsTheChecks) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB"));
  // Set by hand before the run, so that the check below can tell a mark that was kept from one
  // that was cleared.
  ui.SetCheck(IDC_LAN_DIS, true);
  RunWith(&Dialog::OnDump, "#00 Result = 0x0B\r\n");
  // A sample of the value edits: after a failed read they must be empty and not go on showing
  // values from the configuration or the scan.
  for (int id : {IDC_MAC_CURRENT, IDC_VID, IDC_SN, IDC_NCM_OPT_FEATURE_EN}) EXPECT_EQ(ui.Text(id), "") << id;
  EXPECT_TRUE(ui.Checked(IDC_LAN_DIS));
  EXPECT_EQ(ui.Text(IDC_RESULT_CODE), "0x0B");
  EXPECT_TRUE(Exists("ErrMessage/20240502140309.LOG"));
  // Nothing was read back, so the adapter's own MAC fills both columns and the serial is the
  // scanned one without blanks.
  EXPECT_NE(ReadFile("QmOtptool.LOG").find("\tFAIL   \tDUMP   \t0\t02514D100001\t02514D100001\t12A6F8\t"),
            std::string::npos);
}

TEST_F(Results, FlashRunsShowFiftyThenHundred) {
  WriteFile("QmOtptoolUI.cfg", std::string(kDefaultUiCfg) + "MOD_SEL = 6\r\n");
  // The file says 10 and the log 22, so the 22 expected below must have come from the dump.
  WriteFile("x64/7330APFL.CFG", "SARP_ADDR = 10\r\n");
  Init(AdapterLine(0, "QML7330AP"));
  RunWith(&Dialog::OnDump, "FLASH_USERNAME = admin\r\nFLASH_SARP_ADDR = 22\r\n#00 Result = 0x00\r\n");
  EXPECT_EQ(ui.Text(IDC_USERNAME), "admin");
  EXPECT_EQ(ui.Text(IDC_SARP_ADDR), "22");
  const auto& progress = ui.ProgressHistory(IDC_PROGRESS);
  EXPECT_EQ(progress[progress.size() - 3], 50);
  EXPECT_EQ(progress.back(), 100);
  // FLASH rows keep the adapter's MAC and its serial text.
  EXPECT_NE(ReadFile("QmOtptool.LOG").find("\tSUCCESS\tDUMP   \t0\t02514D100001\t02514D100001\t12A6F8\t"),
            std::string::npos);
}

}  // namespace
}  // namespace otpui::testing

namespace otpui::testing {
namespace {

TEST_F(Results, SelectAllParseOfAMegabyteLogOverSixteenAdapters) {
  std::string lines;
  for (int i = 0; i < 16; ++i) lines += AdapterLine(i, "QML7320BvB");
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(lines);
  std::string log = ScanLog(lines);
  std::vector<std::string> results;
  for (int i = 0; i < 16; ++i) {
    // Adapter 15 is "NicNumber = 15" but ends its NODEID in 0F, which is the value looked up in
    // Readbacks[15] at the end.
    log += Format("*** NicNumber = %d ***\r\nEFUSE_NODEID = 02 51 4D 10 02 %02X\r\nEFUSE_SN = 00 01 %02X\r\n", i, i, i);
    results.push_back(Format("#%02X Result = 0x00", i));
  }
  while (log.size() < (1u << 20)) log += "#00 EFuse write item PRODUCT offset 0x0040 length 0x20 ok\r\n";
  // The filler lines ahead of this block also begin with "#00" but carry no result. The 16 list
  // entries expected below show that they aren't taken for result lines.
  WriteFile("x64/otptool.log", log + ResultTail(results));
  EXPECT_EQ(dialog_->ParseRunResults(false, 1), 1);
  EXPECT_EQ(ListLines().size(), 16u);
  EXPECT_EQ(dialog_->Readbacks()[15].nodeId, "02514D10020F");
}

TEST_F(Results, ToolStartsPerAction) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  // Taken before Init, so that the difference is what the start-up scan alone costs: one start for
  // the service keys and one for the search.
  std::size_t n = runner.starts.size();
  Init(AdapterLine(0, "QML7320BvB"));
  const std::size_t startUp = runner.starts.size() - n;
  // Returns how many times the tool was started during the action, by comparing the length of the
  // runner's list before and after it.
  auto count = [&](auto&& action) {
    const std::size_t before = runner.starts.size();
    action();
    return runner.starts.size() - before;
  };
  const std::size_t program = count([&] { RunWith(&Dialog::OnProgram, "#00 Result = 0x00\r\n"); });
  const std::size_t dump = count([&] { RunWith(&Dialog::OnDump, "#00 Result = 0x00\r\n"); });
  WriteFile("x64/EF7320BvB.bak", FullCfg());
  const std::size_t compare = count([&] { RunWith(&Dialog::OnCompare, "#00 Result = 0x00\r\n"); });
  ui.SetText(IDC_COMMAND, "/efuse /r");
  const std::size_t enter = count([&] { RunWith(&Dialog::OnEnterCommand, "#00 Result = 0x00\r\n"); });
  const std::size_t search = count([&] {
    // Search has no run of its own in front, so the queue holds just the two scan logs. RunWith
    // would put a run log first and shift them.
    runner.logs = {"## ServiceKeyCount = 00\r\n", ScanLog(initLines_)};
    dialog_->OnCommand(IDC_SEARCH);
  });
  const std::size_t exit = count([&] { dialog_->OnExit(); });
  EXPECT_EQ(startUp, 2u);
  EXPECT_EQ(program, 3u);  // the run, then the rescan's service keys and search
  EXPECT_EQ(dump, 1u);
  EXPECT_EQ(compare, 1u);
  EXPECT_EQ(enter, 1u);
  EXPECT_EQ(search, 2u);
  EXPECT_EQ(exit, 0u);     // nothing to restore (one more for a scan or EXIT that changed DrvOption)
}

}  // namespace
}  // namespace otpui::testing

namespace otpui::testing {
namespace {

TEST_F(Results, NicNumbersOutsideTheTableLeaveTheReadbacksAlone) {
  const std::string lines = AdapterLine(0, "QML7320BvB");
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(lines);
  // The table has places 0 to 15, so 16 is the first number outside it.
  WriteFile("x64/otptool.log", ScanLog(lines) +
                                   "*** NicNumber = 0 ***\r\nEFUSE_NODEID = 02 51 4D 10 09 00\r\n"
                                   "*** NicNumber = 16 ***\r\nEFUSE_NODEID = 02 51 4D 10 09 16\r\nEFUSE_SN = 99 99 99\r\n" +
                                   ResultTail({"#00 Result = 0x00"}));
  EXPECT_EQ(dialog_->ParseRunResults(false, 1), 1);
  // If the block of adapter 16 were credited to the last valid adapter, this would end in 0916 and
  // the serial below would be 999999 instead of empty.
  EXPECT_EQ(dialog_->Readbacks()[0].nodeId, "02514D100900");
  EXPECT_EQ(dialog_->Readbacks()[0].sn, "");
  // The re-parse stopped at the log's second empty line (no 50 ms wait), then 100 ms.
  EXPECT_EQ(host.sleeps.back(), 100u);
  EXPECT_EQ(host.sleeps[host.sleeps.size() - 2], 50u);  // the start-up scan
}

}  // namespace
}  // namespace otpui::testing

namespace otpui::testing {
namespace {

TEST_F(Results, HistoryThatCannotBeWrittenIsReported) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB"));
  std::filesystem::create_directories(root_ + "/QmOtptool.LOG");  // in the way of the file
  // The failed history write is reported in a box, but it doesn't touch the verdict: the pass
  // picture must still be showing after the run.
  ui.ExpectBox(msg::kHistoryFail);
  RunWith(&Dialog::OnDump, "#00 Result = 0x00\r\n");
  EXPECT_TRUE(ui.Visible(IDC_PASS_BITMAP));
}

}  // namespace
}  // namespace otpui::testing
