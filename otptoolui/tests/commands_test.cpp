// Command lines of the runs, byte for byte, and the refusals that start nothing.
#include <chrono>
#include <functional>

#include "otptoolui/logic/messages.h"
#include "otptoolui/tests/fixture.h"

namespace otpui::testing {
namespace {

class Commands : public UiFixture {
 protected:
  void Settings(const std::string& lines) {
    std::string cfg = kDefaultUiCfg;
    cfg += lines;  // later lines of a key win
    WriteFile("QmOtptoolUI.cfg", cfg);
  }
  // Starts the run of `action`, lets it end and returns its command line.
  std::string Run(void (Dialog::*action)(), const std::string& log = "#00 Result = 0x00\r\n") {
    const std::size_t before = runner.starts.size();
    runner.logs.push_back(log);
    // The rescan after a Program run finds the same adapters.
    runner.logs.push_back("## ServiceKeyCount = 00\r\n");
    runner.logs.push_back(ScanLog(initLines_));
    (dialog_.get()->*action)();
    FinishRun(*dialog_, ui);
    if (runner.starts.size() <= before) {
      runner.logs.clear();
      return "<no start>";
    }
    if (action != &Dialog::OnProgram) runner.logs.clear();
    return runner.starts[before].parameters;
  }
};

TEST_F(Commands, ProgramEfuseOneAdapterCarriesItsSwitches) {
  Settings("SWReset = 1\r\nIncrement = 1\r\n");
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB"));
  EXPECT_EQ(Run(&Dialog::OnProgram), "/# 0 /efuse /w /log /swrc /chkbetapat /cfgsnchg");
  EXPECT_EQ(runner.starts[2].program, root_ + "/x64/Otpwriter64.exe");
  EXPECT_EQ(runner.starts[2].folder, root_ + "/x64");
}

TEST_F(Commands, ProgramAllOnTwsiWithFixedMac) {
  Settings("MOD_SEL = 4\r\nNotCheckAC = 1\r\nChkBetaPatch = 0\r\nFixMacAddr = 1\r\n");
  WriteFile("x64/EE7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB"));
  EXPECT_EQ(runner.starts[0].parameters, "/nchkac /drvsrvkey");
  EXPECT_EQ(runner.starts[1].parameters, "/nchkac /s");
  EXPECT_EQ(Run(&Dialog::OnProgram, ScanLog(initLines_) + "#00 Result = 0x00\r\n#01 Result = 0x00\r\n" +
                                        std::string(73, '*') + "\r\n\r\n"),
            "/nchkac /all /manchg /eeprom /twsi /w /log");
}

TEST_F(Commands, ProgramVidPidOnlyOnTheSecondAdapter) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB"));
  Select(IDC_DEVICE_SELECT, 2);
  Select(IDC_PROGRAM_ITEM, 1);
  ui.Type(IDC_VID, "3F1D");
  ui.Type(IDC_PID, "7320");
  EXPECT_EQ(Run(&Dialog::OnProgram), "/# 1 /efuse  /chkbetapat /vidpid 3F1D 7320 /log");
}

std::string ResultLines(int adapters) {
  std::string s;
  for (int i = 0; i < adapters; ++i) s += Format("#%02X Result = 0x00\r\n", i);
  return s + std::string(73, '*') + "\r\n\r\n";
}

// After an item-only run the list shows "Program ALL" again, and the next
// Program must be that whole program: with one adapter on it, and with three,
// where the rescan picks "Select All".
TEST_F(Commands, ProgramAfterAnItemOnlyRunRunsWhatTheListShows) {
  struct Case {
    int adapters, item;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {1, 1, "/# 0 /efuse  /chkbetapat /vidpid 3F1D 7320 /log", "/# 0 /efuse /w /log /chkbetapat"},
      {1, 2, "/# 0 /efuse  /chkbetapat /nodeid 02C0DE6800AA /log", "/# 0 /efuse /w /log /chkbetapat"},
      {3, 1, "/# 1 /efuse  /chkbetapat /vidpid 3F1D 7320 /log", "/all /efuse /w /log /chkbetapat"},
      {3, 2, "/# 1 /efuse  /chkbetapat /nodeid 02C0DE6800AA /log", "/all /efuse /w /log /chkbetapat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    WriteFile("x64/EF7320BvB.CFG", FullCfg());
    std::string lines;
    for (int i = 0; i < c.adapters; ++i) lines += AdapterLine(i, "QML7320BvB");
    Init(lines);
    Select(IDC_DEVICE_SELECT, c.adapters == 1 ? 1 : 2);
    Select(IDC_PROGRAM_ITEM, c.item);
    ui.Type(c.item == 1 ? IDC_VID : IDC_MAC_CURRENT, c.item == 1 ? "3F1D" : "02C0DE6800AA");
    if (c.item == 1) ui.Type(IDC_PID, "7320");
    // The typed MAC lies ahead of the file's counter: the dialog asks first.
    if (c.item == 2)
      ui.ExpectBox(Format(msg::kTypedAheadOfCounter, "02C0DE6800AA", "02C0DE680001", "EF7320BvB.CFG", "02C0DE6800AB",
                          "02C0DE680001", "02C0DE6800A9", "02C0DE6800AA"),
                   BoxAnswer::Yes);
    EXPECT_EQ(Run(&Dialog::OnProgram, Format("#%02X Result = 0x00\r\n", c.adapters == 1 ? 0 : 1)), c.first);
    EXPECT_EQ(ui.ComboItem(IDC_PROGRAM_ITEM, ui.ComboSelection(IDC_PROGRAM_ITEM)), "Program ALL");
    EXPECT_EQ(dialog_->ProgramItem(), 0);
    EXPECT_EQ(Run(&Dialog::OnProgram, ScanLog(lines) + ResultLines(c.adapters)), c.second);
    EXPECT_TRUE(ui.Visible(IDC_PASS_BITMAP));
    runner.logs.clear();
  }
}

// A rescan rebuilds the list and refills the edits from the CFG file: it
// returns the item to "Program ALL", so that the next Program runs what the
// window shows, never an item-only run with a value the operator did not
// type (one board: the same board stays chosen; two: "Select All").
TEST_F(Commands, RescanReturnsAnItemOnlyChoiceToProgramAll) {
  struct Case {
    int adapters, item;
    const char* program;
  };
  const Case cases[] = {{1, 2, "/# 0 /efuse /w /log /chkbetapat"},
                        {1, 1, "/# 0 /efuse /w /log /chkbetapat"},
                        {2, 2, "/all /efuse /w /log /chkbetapat"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapters * 10 + c.item);
    WriteFile("x64/EF7320BvB.CFG", FullCfg());
    std::string lines;
    for (int i = 0; i < c.adapters; ++i) lines += AdapterLine(i, "QML7320BvB");
    Init(lines);
    Select(IDC_DEVICE_SELECT, 1);
    Select(IDC_PROGRAM_ITEM, c.item);
    ui.Type(c.item == 1 ? IDC_PID : IDC_MAC_CURRENT, c.item == 1 ? "7321" : "02C0DE6800AA");
    runner.logs = {"## ServiceKeyCount = 00\r\n", ScanLog(lines)};
    dialog_->OnCommand(IDC_SEARCH);
    EXPECT_EQ(ui.ComboSelection(IDC_DEVICE_SELECT), c.adapters == 1 ? 1 : 0);
    EXPECT_EQ(ui.ComboSelection(IDC_PROGRAM_ITEM), 0);
    EXPECT_EQ(dialog_->ProgramItem(), 0);
    EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "02C0DE680001");  // the CFG's, as "Program ALL" reads it
    EXPECT_EQ(ui.Text(IDC_PID), "7320");
    EXPECT_EQ(Run(&Dialog::OnProgram, ScanLog(lines) + ResultLines(c.adapters)), c.program);
    runner.logs.clear();
  }
}

// The list may still show an item of one adapter at "Select All" without its
// handler having run: Program refuses as the handler does.
TEST_F(Commands, ItemOnlyListWithSelectAllIsRefused) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  const std::string lines = AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB");
  Init(lines);
  Select(IDC_DEVICE_SELECT, 1);
  Select(IDC_PROGRAM_ITEM, 2);
  ui.Type(IDC_MAC_CURRENT, "02C0DE6800AA");
  ui.ComboSelect(IDC_DEVICE_SELECT, 0);
  ui.ExpectBox(msg::kItemWithSelectAll);
  EXPECT_EQ(Run(&Dialog::OnProgram), "<no start>");
  EXPECT_EQ(ui.ComboSelection(IDC_PROGRAM_ITEM), 0);
  EXPECT_EQ(dialog_->ProgramItem(), 0);
  EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "02C0DE680001");  // the CFG's, as "Program ALL" reads it
  EXPECT_EQ(Run(&Dialog::OnProgram, ScanLog(lines) + ResultLines(2)), "/all /efuse /w /log /chkbetapat");
}

// Program ALL writes the CFG file from the edits and the tool advances it
// from there: edits below the file's NODEID or serial number (the board's
// values a Dump shows, or a value typed) would hand out values again. Program
// refuses, writes nothing and shows the file's values again; equal or higher
// values go.
TEST_F(Commands, ProgramAllNeverMovesTheCfgCountersBack) {
  struct Case {
    const char* nodeId;
    const char* sn;
    const char* refusedItem;  // nullptr: the run starts
    bool ahead = false;       // typed ahead of the counter: asked first
  };
  const Case cases[] = {{"02C0DE680000", "00 00 01", "NODEID"}, {"02C0DE67FFFF", "00 00 09", "NODEID"},
                        {"02C0DE680001", "00 00 00", "SN"},     {"02c0de680001", "00 00 01", nullptr},
                        {"02C0DE680002", "00 00 02", nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodeId);
    Settings("Increment = 1\r\n");
    WriteFile("x64/EF7320BvB.CFG", FullCfg());
    Init(AdapterLine(0, "QML7320BvB"));
    ui.Type(IDC_MAC_CURRENT, c.nodeId);
    ui.Type(IDC_SN, c.sn);
    if (c.refusedItem) {
      ui.ExpectBox(Format(msg::kBelowCfg, c.refusedItem,
                          std::string(c.refusedItem) == "SN" ? "000001" : "02C0DE680001", "EF7320BvB.CFG", "Program"));
      EXPECT_EQ(Run(&Dialog::OnProgram), "<no start>");
      EXPECT_EQ(ReadFile("x64/EF7320BvB.CFG"), FullCfg());
      EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "02C0DE680001");
      EXPECT_EQ(ui.Text(IDC_SN), "00 00 01");
      // What the window shows now is what the next Program writes.
      EXPECT_EQ(Run(&Dialog::OnProgram), "/# 0 /efuse /w /log /chkbetapat /cfgsnchg");
    } else {
      // One NODEID passed over is retired too: asked, Yes goes.
      if (c.ahead) {
        ui.ExpectBox(Format(msg::kCounterTypedAhead, c.nodeId, "02C0DE680001", "EF7320BvB.CFG", "02C0DE680001",
                            "02C0DE680001", "Program", c.nodeId),
                     BoxAnswer::Yes);
        // The file then shows ...01 handed out, and this fixture keeps no ledger.
        ui.ExpectBox(Format(msg::kLedgerMissingToDo, Format(msg::kLedgerMissing, "EF7320BvB.CFG").c_str()));
      }
      EXPECT_EQ(Run(&Dialog::OnProgram), "/# 0 /efuse /w /log /chkbetapat /cfgsnchg");
    }
    // The file the run started from holds the NODEID the window showed.
    EXPECT_EQ(ReadFile("x64/EF7320BvB.CFG").substr(0, 26),
              "NODEID = " + (c.refusedItem ? std::string("02 C0 DE 68 00 01")
                                           : Format("%.2s %.2s %.2s %.2s %.2s %.2s", c.nodeId, c.nodeId + 2,
                                                    c.nodeId + 4, c.nodeId + 6, c.nodeId + 8, c.nodeId + 10)));
    runner.logs.clear();
  }
}

// The same with the management MAC: the NodeID file holds the counter.
TEST_F(Commands, ProgramAllWithManagementMacComparesTheNodeIdFile) {
  Settings("MgmtMacAddr = 1\r\n");
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  WriteFile("x64/EFNodeID.CFG", "NODEID = 02 C0 DE 68 00 40\r\nSTARTID = 02 C0 DE 68 00 01\r\nENDID = 02 C0 DE 68 FF FF");
  // A station without a ledger whose NodeID file has handed out: said first.
  ui.ExpectBox(Format(msg::kLedgerMissingToDo, Format(msg::kLedgerMissing, "EFNodeID.CFG").c_str()));
  Init(AdapterLine(0, "QML7320BvB"));
  ui.Type(IDC_MAC_CURRENT, "02C0DE680030");
  ui.ExpectBox(Format(msg::kBelowCfg, "NODEID", "02C0DE680040", "EFNodeID.CFG", "Program"));
  EXPECT_EQ(Run(&Dialog::OnProgram), "<no start>");
  EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "02C0DE680040");
  EXPECT_EQ(Run(&Dialog::OnProgram), "/# 0 /mgmtmac /efuse /w /log /chkbetapat");
}

// A board that comes or goes during a Dump, Compare or typed command (its
// events reach no handler while the dialog is busy): once the run has ended
// the dialog asks whether devices came or went since the run began and, when
// they did, scans again. A reset that brings the board back (the tool's own)
// changes nothing; Program scans after every run anyway, and only once.
TEST_F(Commands, DeviceChangeDuringARunScansAgainAfterIt) {
  auto now = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  struct Case {
    const char* name;
    void (Dialog::*action)();
    bool changed;  // what the notifier answers
    int scans;     // scans after the run
  };
  const Case cases[] = {{"dump", &Dialog::OnDump, true, 1},
                        {"dump, reset only", &Dialog::OnDump, false, 0},
                        {"compare", &Dialog::OnCompare, true, 1},
                        {"command", &Dialog::OnEnterCommand, true, 1},
                        {"command, reset only", &Dialog::OnEnterCommand, false, 0},
                        {"program", &Dialog::OnProgram, true, 1},
                        {"program, reset only", &Dialog::OnProgram, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("x64/EF7320BvB.CFG", FullCfg());
    WriteFile("x64/EF7320BvB.bak", FullCfg());
    const std::string two = AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB");
    Init(two);
    // The board goes while the run is under way (after its start, at
    // `changedAt`): the notifier answers for the time asked about.
    std::vector<std::int64_t> asked;
    bool started = false;
    std::int64_t changedAt = 0;
    dialog_->SetDevicesChanged([&](std::int64_t since) {
      if (!started) return false;
      asked.push_back(since);
      return c.changed && since <= changedAt;
    });
    Select(IDC_DEVICE_SELECT, 1);
    ui.SetText(IDC_COMMAND, "/# 0 /efuse /r");
    const std::int64_t before = now();
    runner.logs = {"#00 Result = 0x00\r\n", "## ServiceKeyCount = 00\r\n",
                   ScanLog(AdapterLine(0, "QML7320BvB"))};
    const std::size_t starts = runner.starts.size();
    (dialog_.get()->*c.action)();
    ASSERT_TRUE(dialog_->Running());
    started = true;
    changedAt = now();
    FinishRun(*dialog_, ui);
    // The run, then the service query and the search of each scan.
    EXPECT_EQ(runner.starts.size(), starts + 1 + 2 * c.scans);
    EXPECT_EQ(dialog_->AdapterCount(), c.scans ? 1 : 2);
    if (c.scans) {
      EXPECT_EQ(runner.starts.back().parameters, "/s");
    }
    if (c.action != &Dialog::OnProgram) {
      // Once after the run, and once after each scan it caused.
      ASSERT_EQ(asked.size(), 1u + static_cast<std::size_t>(c.scans));
      EXPECT_GE(asked[0], before);  // since the run began
      EXPECT_LE(asked[0], now());
    }
    runner.logs.clear();
  }
}

// A scan during which a board came or went (its events reach no handler
// while the dialog is busy) may list a board that is gone, and "/# N" on its
// entry would name another board: the list is read again while devices came
// or went during the scan, a few passes at most.
TEST_F(Commands, ScanDuringWhichDevicesCameOrWentIsReadAgain) {
  struct Case {
    const char* name;
    int changedAnswers;  // how many of the notifier's answers say "changed"
    int scans;
  };
  const Case cases[] = {{"no change", 0, 1}, {"one change", 1, 2}, {"keeps changing", 99, kMaxScanPasses}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("x64/EF7320BvB.CFG", FullCfg());
    Init(AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB") + AdapterLine(2, "QML7320BvB"));
    std::vector<std::int64_t> asked;
    dialog_->SetDevicesChanged([&](std::int64_t since) {
      asked.push_back(since);
      return static_cast<int>(asked.size()) <= c.changedAnswers;
    });
    // Board 0 went during the first scan: the scans after it find two boards.
    runner.logs.clear();
    for (int pass = 0; pass < c.scans; ++pass) {
      runner.logs.push_back("## ServiceKeyCount = 00\r\n");
      runner.logs.push_back(ScanLog(pass == 0 ? initLines_ : AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB")));
    }
    const std::size_t starts = runner.starts.size();
    dialog_->OnCommand(IDC_SEARCH);
    EXPECT_EQ(runner.starts.size(), starts + 2 * static_cast<std::size_t>(c.scans));
    // Asked after each scan, since that scan began.
    ASSERT_EQ(asked.size(), static_cast<std::size_t>(c.scans));
    EXPECT_EQ(asked.back(), dialog_->LastScanStart());
    EXPECT_EQ(dialog_->AdapterCount(), c.scans == 1 ? 3 : 2);
    EXPECT_EQ(ui.ComboCount(IDC_DEVICE_SELECT), c.scans == 1 ? 4 : 3);
    EXPECT_FALSE(dialog_->Busy());
    runner.logs.clear();
  }
}

// A board that came or went after the list was read, its event not handled
// yet when the operator clicks (or not handled at all): a command on a list
// entry starts nothing; the list is read again and the operator is told to
// choose again. Select All counts too: the list decides whether the models
// are one.
TEST_F(Commands, CommandOnAListThatNoLongerShowsTheFixtureStartsNothing) {
  struct Case {
    const char* name;
    void (Dialog::*action)();
    int entry;
  };
  const Case cases[] = {{"dump", &Dialog::OnDump, 2},
                        {"compare", &Dialog::OnCompare, 2},
                        {"program one", &Dialog::OnProgram, 2},
                        {"program all", &Dialog::OnProgram, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("x64/EF7320BvB.CFG", FullCfg());
    WriteFile("x64/EF7320BvB.bak", FullCfg());
    Init(AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB"));
    Select(IDC_DEVICE_SELECT, c.entry);
    std::vector<std::int64_t> asked;
    dialog_->SetDevicesChanged([&](std::int64_t since) {
      asked.push_back(since);
      return asked.size() == 1;  // board 0 went before the click
    });
    const std::int64_t listScan = dialog_->LastScanStart();
    // An edit a Program would write: a refused command writes no CFG file.
    const std::string cfgBefore = ReadFile("x64/EF7320BvB.CFG");
    ui.SetText(IDC_PRODUCT, "Edited Before The Click");
    runner.logs = {"## ServiceKeyCount = 00\r\n", ScanLog(AdapterLine(0, "QML7320BvB"))};
    const std::size_t starts = runner.starts.size();
    ui.ExpectBox(msg::kListChanged);
    (dialog_.get()->*c.action)();
    EXPECT_FALSE(dialog_->Running());
    // The scan again, and no run.
    ASSERT_EQ(runner.starts.size(), starts + 2);
    EXPECT_EQ(runner.starts.back().parameters, "/s");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0], listScan);  // since the list the operator chose from was read
    EXPECT_EQ(dialog_->AdapterCount(), 1);
    EXPECT_EQ(ui.ComboSelection(IDC_DEVICE_SELECT), 1);
    EXPECT_TRUE(ui.AllExpectedShown());
    EXPECT_EQ(ReadFile("x64/EF7320BvB.CFG"), cfgBefore);
    runner.logs.clear();
  }
}

TEST_F(Commands, DumpAndCompareOnEfuse) {
  Settings("NotCheckStr = 1\r\n");
  WriteFile("x64/EF7320vB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320AD"));
  EXPECT_EQ(Run(&Dialog::OnDump), "/# 0  /chkbetapat /efuse /r /log");
  WriteFile("x64/EF7320vB.bak", FullCfg());
  EXPECT_EQ(Run(&Dialog::OnCompare), "/# 0  /chkbetapat /efuse /cpcfg EF7320vB.bak /log /nchkcs");
}

TEST_F(Commands, CompareWithoutBakFileStartsNothing) {
  WriteFile("x64/EF7320vB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320AD"));
  ui.ExpectBox(msg::kNoBak);
  EXPECT_EQ(Run(&Dialog::OnCompare), "<no start>");
}

TEST_F(Commands, FlashDumpAndProgram) {
  Settings("MOD_SEL = 6\r\nChkBetaPatch = 0\r\n");
  WriteFile("x64/7330APFL.CFG", "SARP_ADDR = 10\r\n");
  Init(AdapterLine(0, "QML7330AP"));
  EXPECT_EQ(Run(&Dialog::OnDump), "/# 0 /flash /info /log ");
}

TEST_F(Commands, FlashProgramQuotesTheIsoPathAsOneArgument) {
  Settings("MOD_SEL = 6\r\n");
  WriteFile("x64/EE7330B.CFG", FullCfg("15 12 02 12 0C 12 30 12"));
  Init(AdapterLine(0, "QML7330B"));
  ui.SetText(IDC_ISO_PATH, "/x/a b.iso");
  EXPECT_EQ(Run(&Dialog::OnProgram), "/# 0 /flash /wr /msciso \"/x/a b.iso\"  /log");
  ui.SetText(IDC_FLASH_SIZE, "4096");
  EXPECT_EQ(Run(&Dialog::OnProgram), "/# 0 /flash /wr /msciso \"/x/a b.iso\" /fhsize 4096 /log");
  ui.SetText(IDC_ISO_PATH, "/x/a\"b.iso");
  ui.ExpectBox(msg::kPathQuote);
  EXPECT_EQ(Run(&Dialog::OnProgram), "<no start>");
}

TEST_F(Commands, DashImageOrAsfTableByLowerCasedCopyOfThePath) {
  Settings("MOD_SEL = 6\r\n");
  WriteFile("x64/7330APFL.CFG", "SARP_ADDR = 10\r\n");
  Init(AdapterLine(0, "QML7330AP"));
  ui.SetText(IDC_BIN_PATH, "/f/Table.TAB");
  EXPECT_EQ(Run(&Dialog::OnProgram), "/# 0 /flash /update_asftable \"/f/Table.TAB\"  /log");
  ui.SetText(IDC_BIN_PATH, "/f/Fw.BIN");
  EXPECT_EQ(Run(&Dialog::OnProgram), "/# 0 /flash /wr /dashfw \"/f/Fw.BIN\"  /log");
  EXPECT_EQ(ReadFile("x64/7330APFL.CFG"), "SARP_ADDR = 10\r\n");
}

TEST_F(Commands, EleventhAdapterIsRowTen) {
  std::string lines;
  for (int i = 0; i < 12; ++i) lines += AdapterLine(i, "QML7320BvB");
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(lines);
  Select(IDC_DEVICE_SELECT, 11);
  EXPECT_EQ(ui.ComboItem(IDC_DEVICE_SELECT, 11), "10 QML7320BvB (02:51:4D:10:00:0B)");
  EXPECT_EQ(Run(&Dialog::OnProgram, "#0A Result = 0x00\r\n"), "/# 10 /efuse /w /log /chkbetapat");
}

TEST_F(Commands, RefusalsStartNothing) {
  struct Case {
    std::string lines;
    std::string medium;
    std::function<void(HeadlessControls&)> prepare;
    const char* message;
  };
  const Case cases[] = {
      {AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320CvA"), "5", nullptr, msg::kMultiType},
      {AdapterLine(0, "QML7320BvB"), "0", nullptr, "QML7320B doesn't support EEPROM-Auto, Please Re-select Model"},
      {AdapterLine(0, "QML7320BvB", 3), "5",
       [](HeadlessControls& c) {
         c.SetCheck(IDC_LAN_DIS, true);
         c.SetCheck(IDC_LAN_WAKE_EN, true);
       },
       msg::kPinUnder40},
      {AdapterLine(0, "QML7320BvB", 5), "5",
       [](HeadlessControls& c) {
         c.SetCheck(IDC_LINK_OK, true);
         c.SetCheck(IDC_SPI_FLASH_EN, true);
       },
       msg::kPinOver48},
      {AdapterLine(0, "QML7330"), "1",
       [](HeadlessControls& c) {
         c.SetCheck(IDC_LAN_DIS, true);
         c.SetCheck(IDC_LINK_OK, true);
       },
       msg::kLanDisLinkOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TearDown();
    SetUp();
    ui = HeadlessControls();
    runner = RecordingRunner();
    Settings("MOD_SEL = " + c.medium + "\r\n");
    for (const char* f : {"x64/EF7320BvB.CFG", "x64/EF7320CvA.CFG", "x64/EE7320BvB.CFG", "x64/EE7330.CFG"})
      WriteFile(f, FullCfg());
    Init(c.lines);
    if (c.prepare) c.prepare(ui);
    ui.ExpectBox(c.message);
    EXPECT_EQ(Run(&Dialog::OnProgram), "<no start>");
  }
}

TEST_F(Commands, NotSupportedAdapterIsRefused) {
  WriteFile("x64/EF7320vB.CFG", FullCfg());
  const std::string line =
      "#00 QuelMar USB GbE Family Controller (02:51:4D:10:00:01) - Not Support This Adapter!!!\r\n";
  ui.ExpectBox(msg::kNotSupportCard);
  Init(line);
  EXPECT_EQ(dialog_->Adapters()[0].model, "NotSupportThisAdapter!!!");
  for (int id : {IDC_MAC_CURRENT, IDC_MAC_MINIMUM, IDC_MAC_MAXIMUM, IDC_VID, IDC_PID, IDC_MANUFACTURER, IDC_PRODUCT,
                 IDC_LED_SEL_CFG, IDC_BCD_DEVICE, IDC_NWAY_LINK_CAPA, IDC_EXT_PATCH})
    ui.SetText(id, "00");
  ui.ExpectBox(msg::kNotSupported);
  EXPECT_EQ(Run(&Dialog::OnProgram), "<no start>");
}

TEST_F(Commands, PinRuleUnchecksEepromEnable) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB", 3));
  ui.SetCheck(IDC_EEPROM_EN, true);
  ui.SetCheck(IDC_LAN_DIS, true);
  EXPECT_EQ(Run(&Dialog::OnProgram), "/# 0 /efuse /w /log /chkbetapat");
  EXPECT_FALSE(ui.Checked(IDC_EEPROM_EN));
}

TEST_F(Commands, TypedWordsAndCommands) {
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(AdapterLine(0, "QML7320BvB"));
  ui.ExpectBox(msg::kEmptyCommand);
  dialog_->OnEnterCommand();
  ui.SetText(IDC_COMMAND, "NCHKAC");
  EXPECT_EQ(Run(&Dialog::OnEnterCommand), "NCHKAC /log");
  EXPECT_EQ(ui.Timers().size(), 0u);
  ui.SetText(IDC_COMMAND, "nchkac");
  dialog_->OnEnterCommand();
  EXPECT_EQ(ui.Text(IDC_COMMAND), "");
  for (const char* word : {"testmode", "nchkct", "nchkbcd"}) {
    ui.SetText(IDC_COMMAND, word);
    dialog_->OnEnterCommand();
  }
  EXPECT_EQ(Run(&Dialog::OnDump), "/testmode /# 0 /nchkct /nchkac /nchkbcd  /chkbetapat /efuse /r /log");
}

TEST_F(Commands, TooLongCommandLineIsRefusedNotCut) {
  Settings("MOD_SEL = 6\r\n");
  WriteFile("x64/EE7330B.CFG", FullCfg("15 12 02 12 0C 12 30 12"));
  Init(AdapterLine(0, "QML7330B"));
  ui.SetText(IDC_ISO_PATH, "/" + std::string(250, 'a') + ".iso");
  ui.ExpectBox(msg::kCommandTooLong);
  EXPECT_EQ(Run(&Dialog::OnProgram), "<no start>");
}

}  // namespace
}  // namespace otpui::testing
