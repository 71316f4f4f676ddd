// The counters of the chip CFG and NodeID files: whichever command writes a
// file (Save CFG, Program, the management MAC box, a model change), its
// NODEID and serial number never move below what it holds, and no file hands
// out a NODEID that a CFG file of the folder may have handed out. The tool's
// write-back is played by the test: it advances the file the run took its
// NODEID from.
#include <algorithm>
#include <optional>
#include <set>
#include <sstream>

#include "otptoolui/logic/messages.h"
#include "otptoolui/tests/fixture.h"
#include "platform/station_rules.h"
#include "platform/testing/station_rule_cases.h"

namespace otpui::testing {
namespace {

constexpr const char* kChip = "x64/EF7320BvB.CFG";
constexpr const char* kNodeFile = "x64/EFNodeID.CFG";
// The station's ledger as the tool writes it: one line a NODEID handed out.
constexpr const char* kLedger = "x64/otptool.ledger";
// The ledger as a refusal names it.
const std::string kLedgerWords = Format(msg::kLedgerName, "otptool.ledger");
std::string Ledger(std::initializer_list<const char*> nodes) {
  std::string text;
  for (const char* n : nodes) text += std::string("N ") + n + "\n";
  return text;
}

std::string Spaced(const std::string& mac) {
  return Format("%.2s %.2s %.2s %.2s %.2s %.2s", mac.c_str(), mac.c_str() + 2, mac.c_str() + 4, mac.c_str() + 6,
                mac.c_str() + 8, mac.c_str() + 10);
}

// FullCfg with another NODEID, range and serial number.
std::string ChipCfg(const std::string& node, const std::string& sn = "00 00 01",
                    const std::string& start = "02C0DE680001", const std::string& end = "02C0DE68FFFF") {
  std::string cfg = FullCfg();
  cfg.replace(0, cfg.find("VID"), "NODEID = " + Spaced(node) + "\r\nSTARTID = " + Spaced(start) + "\r\nENDID = " +
                                       Spaced(end) + "\r\n");
  cfg.replace(cfg.find("SN = 00 00 01"), 13, "SN = " + sn);
  return cfg;
}

std::string NodeFile(const std::string& node, const std::string& start = "02C0DE680001",
                     const std::string& end = "02C0DE68FFFF") {
  return "NODEID = " + Spaced(node) + "\r\nSTARTID = " + Spaced(start) + "\r\nENDID = " + Spaced(end);
}

class CounterFiles : public UiFixture {
 protected:
  void Settings(const std::string& lines) { WriteFile("QmOtptoolUI.cfg", std::string(kDefaultUiCfg) + lines); }
  // The value of the file's first `keyword` line, blanks removed ("" without one).
  std::string Value(const std::string& rel, const std::string& keyword) {
    std::istringstream in(ReadFile(rel));
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(keyword + " = ")) {
        if (line.ends_with('\r')) line.pop_back();
        return RemoveBlanks(line.substr(keyword.size() + 3));
      }
    return "";
  }
  // The tool's write-back: NODEID plus one in the file the run took it from.
  void Advance(const std::string& rel) {
    std::string text = ReadFile(rel);
    const std::string node = Value(rel, "NODEID");
    const std::string next = Format("%012llX", std::stoull(node, nullptr, 16) + 1);
    text.replace(text.find(Spaced(node)), 17, Spaced(next));
    WriteFile(rel, text);
  }
  // Starts Program on board `board` (its result line in the log); false when nothing started.
  bool Program(int board = 0) {
    runner.logs = {Format("#%02X Result = 0x00\r\n", board), "## ServiceKeyCount = 00\r\n", ScanLog(initLines_)};
    programStart_ = runner.starts.size();
    dialog_->OnProgram();
    if (!dialog_->Running()) runner.logs.clear();
    return dialog_->Running();
  }
  // Lets the run end (and the rescan after it); the parameters of the run.
  std::string Finish() {
    FinishRun(*dialog_, ui);
    runner.logs.clear();
    return runner.starts.size() > programStart_ ? runner.starts[programStart_].parameters : std::string();
  }
  std::size_t programStart_ = 0;
  // Save CFG, answering the question before it; `refusal`: the box it shows then.
  void SaveCfg(BoxAnswer disableUi = BoxAnswer::No, const std::string& refusal = "") {
    ui.ExpectBox(msg::kDisableUiQuestion, disableUi);
    if (!refusal.empty()) ui.ExpectBox(refusal);
    dialog_->OnCommand(IDC_SAVE_CFG);
  }
  // A station that keeps its ledger (one entry outside every range here):
  // its loss is said only where a test removes it (seedLedger_ false).
  Dialog& Init(const std::string& adapterLines) {
    if (seedLedger_ && !Exists(kLedger)) WriteFile(kLedger, Ledger({"0E0000000001"}));
    return UiFixture::Init(adapterLines);
  }
  bool seedLedger_ = true;
  void Box(bool checked) {
    ui.SetCheck(IDC_MGMT_MAC, checked);
    dialog_->OnCommand(IDC_MGMT_MAC);
  }
};

// A Dump shows the board's NODEID and serial number; Save CFG from there
// would write them back into the CFG file and the next Program would hand
// them out again. Save CFG refuses as Program does, writes neither file,
// shows the CFG file again and leaves the window enabled.
TEST_F(CounterFiles, SaveCfgNeverMovesTheCfgCountersBack) {
  struct Case {
    const char* node;
    const char* sn;
    BoxAnswer disableUi;
    const char* refusedItem;  // nullptr: saved
    const char* named;
  };
  const Case cases[] = {{"02C0DE680001", "00 00 03", BoxAnswer::No, "NODEID", "02C0DE680003"},
                        {"02C0DE680001", "00 00 01", BoxAnswer::Yes, "NODEID", "02C0DE680003"},
                        {"02C0DE680003", "00 00 02", BoxAnswer::No, "SN", "000003"},
                        {"02C0DE680003", "00 00 03", BoxAnswer::No, nullptr, ""},
                        {"02C0DE680009", "00 00 04", BoxAnswer::No, nullptr, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.node) + " " + c.sn);
    Settings("Increment = 1\r\n");
    WriteFile(kChip, ChipCfg("02C0DE680003", "00 00 03"));
    Init(AdapterLine(0, "QML7320BvB"));
    const std::string settings = ReadFile("QmOtptoolUI.cfg");
    ui.Type(IDC_MAC_CURRENT, c.node);
    ui.Type(IDC_SN, c.sn);
    // Typed ahead of the counter: the NODEIDs between are retired, asked first.
    const std::string ahead =
        std::string(c.node) == "02C0DE680009"
            ? Format(msg::kCounterTypedAhead, c.node, "02C0DE680003", "EF7320BvB.CFG", "02C0DE680003", "02C0DE680008",
                     "Save", c.node)
            : "";
    ui.ExpectBox(msg::kDisableUiQuestion, c.disableUi);
    if (c.refusedItem) ui.ExpectBox(Format(msg::kBelowCfg, c.refusedItem, c.named, "EF7320BvB.CFG", "save"));
    if (!ahead.empty()) ui.ExpectBox(ahead, BoxAnswer::Yes);
    dialog_->OnCommand(IDC_SAVE_CFG);
    EXPECT_TRUE(ui.AllExpectedShown());
    if (c.refusedItem) {
      EXPECT_EQ(ReadFile(kChip), ChipCfg("02C0DE680003", "00 00 03"));
      EXPECT_EQ(ReadFile("QmOtptoolUI.cfg"), settings);
      EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "02C0DE680003");
      EXPECT_EQ(ui.Text(IDC_SN), "00 00 03");
      EXPECT_EQ(dialog_->Settings()[kEnableUI], 1);
      EXPECT_TRUE(ui.Enabled(IDC_MAC_MINIMUM));
      // The values shown now are saved as they are.
      SaveCfg();
    }
    EXPECT_EQ(Value(kChip, "NODEID"), c.refusedItem ? "02C0DE680003" : c.node);
    EXPECT_EQ(Value(kChip, "SN"), c.refusedItem ? "000003" : RemoveBlanks(c.sn));
    EXPECT_FALSE(Exists(kNodeFile));
    dialog_.reset();
  }
}

// "Mgmt MacAddress" checked and unchecked between Programs, without a NodeID
// file at first: the tool advances the NodeID file with the box and the chip
// CFG without it, so the file not used stays behind. The edits show the next
// NODEID neither file has handed out, no write moves a file back, and every
// Program hands out a NODEID of its own.
TEST_F(CounterFiles, ManagementMacBoxBetweenProgramsHandsOutEachNodeIdOnce) {
  WriteFile(kChip, ChipCfg("02C0DE680004"));  // three boards programmed
  Init(AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB"));
  std::vector<std::string> handedOut;
  std::string chipBefore = Value(kChip, "NODEID"), nodeBefore;
  const bool steps[] = {true, false, true, false, true, true, false};
  for (bool mgmt : steps) {
    SCOPED_TRACE(handedOut.size());
    Box(mgmt);
    if (mgmt && !Exists(kNodeFile)) ui.ExpectBox(msg::kCfgLoad);
    Select(IDC_DEVICE_SELECT, 2);
    const std::string shown = ui.Text(IDC_MAC_CURRENT);
    ASSERT_TRUE(Program(1));
    const char* from = mgmt ? kNodeFile : kChip;
    EXPECT_EQ(Value(from, "NODEID"), shown);
    handedOut.push_back(shown);
    // Neither file went back, whichever was written.
    EXPECT_GE(Value(kChip, "NODEID"), chipBefore);
    if (!nodeBefore.empty()) {
      EXPECT_GE(Value(kNodeFile, "NODEID"), nodeBefore);
    }
    EXPECT_EQ(Value(kChip, "STARTID"), "02C0DE680001");
    Advance(from);
    const std::string command = Finish();
    EXPECT_EQ(command.find("/mgmtmac") != std::string::npos, mgmt) << command;
    chipBefore = Value(kChip, "NODEID");
    nodeBefore = Value(kNodeFile, "NODEID");
  }
  EXPECT_EQ(std::set<std::string>(handedOut.begin(), handedOut.end()).size(), handedOut.size())
      << ::testing::PrintToString(handedOut);
  EXPECT_EQ(handedOut.front(), "02C0DE680004");
  EXPECT_EQ(handedOut.back(), Format("02C0DE68%04zX", 4 + handedOut.size() - 1));
}

// With the box and a NodeID file behind the chip CFG, or none at all: a
// value below the chip CFG's (typed, or shown by a Dump) would hand out a
// NODEID the chip CFG has handed out. Refused before either file is written;
// the files are shown again, at the next NODEID no file has handed out.
TEST_F(CounterFiles, ManagementMacNeverHandsOutWhatTheChipCfgHandedOut) {
  struct Case {
    const char* nodeFile;  // nullptr: none
    const char* typed;
  };
  const Case cases[] = {{nullptr, "02C0DE680005"}, {"02C0DE680006", "02C0DE680006"}, {"02C0DE680003", "02C0DE680006"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodeFile ? c.nodeFile : "no NodeID file");
    Settings("MgmtMacAddr = 1\r\n");
    WriteFile(kChip, ChipCfg("02C0DE680007"));
    if (c.nodeFile) WriteFile(kNodeFile, NodeFile(c.nodeFile));
    else ui.ExpectBox(msg::kCfgLoad);
    Init(AdapterLine(0, "QML7320BvB"));
    EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "02C0DE680007");  // past the chip CFG's spent part
    ui.Type(IDC_MAC_CURRENT, c.typed);
    ui.ExpectBox(Format(msg::kBelowCfg, "NODEID", "02C0DE680007", "EF7320BvB.CFG", "Program"));
    if (!c.nodeFile) ui.ExpectBox(msg::kCfgLoad);
    EXPECT_FALSE(Program());
    EXPECT_EQ(ReadFile(kChip), ChipCfg("02C0DE680007"));
    EXPECT_EQ(Exists(kNodeFile), c.nodeFile != nullptr);
    EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "02C0DE680007");
    ASSERT_TRUE(Program());
    EXPECT_EQ(Value(kNodeFile, "NODEID"), "02C0DE680007");
    EXPECT_EQ(Value(kChip, "NODEID"), "02C0DE680007");  // the chip CFG never moved
    Advance(kNodeFile);
    EXPECT_EQ(Finish(), "/# 0 /mgmtmac /efuse /w /log /chkbetapat");
    // Unchecked, the chip CFG hands out past what the NodeID file gave.
    Box(false);
    Select(IDC_DEVICE_SELECT, 1);
    EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "02C0DE680008");
    dialog_.reset();
    std::filesystem::remove(root_ + "/" + kNodeFile);
  }
}

// The tool takes NODEID and its range from the NodeID file with the box and
// passes over the chip CFG's lines: the chip CFG keeps its own counter and
// range, whatever range the NodeID file holds.
TEST_F(CounterFiles, ChipCfgKeepsItsOwnCounterWithTheManagementMac) {
  Settings("MgmtMacAddr = 1\r\n");
  WriteFile(kChip, ChipCfg("02C0DE680007"));
  WriteFile(kNodeFile, NodeFile("02C0DE990005", "02C0DE990001", "02C0DE99FFFF"));
  Init(AdapterLine(0, "QML7320BvB"));
  EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "02C0DE990005");
  ASSERT_TRUE(Program());
  EXPECT_EQ(Value(kChip, "NODEID"), "02C0DE680007");
  EXPECT_EQ(Value(kChip, "STARTID"), "02C0DE680001");
  EXPECT_EQ(Value(kChip, "ENDID"), "02C0DE68FFFF");
  EXPECT_EQ(ReadFile(kNodeFile), NodeFile("02C0DE990005", "02C0DE990001", "02C0DE99FFFF"));
  Advance(kNodeFile);
  Finish();
  Box(false);
  Select(IDC_DEVICE_SELECT, 1);
  EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "02C0DE680007");
  EXPECT_EQ(ui.Text(IDC_MAC_MINIMUM), "02C0DE680001");
}

// A deliberately new range is entered with a changed STARTID/ENDID pair: its
// NODEID may lie below the file's as long as the new range reaches nothing
// the old one handed out. The serial number never moves back.
TEST_F(CounterFiles, ANewRangeIsEnteredWithAChangedStartAndEndPair) {
  struct Case {
    const char* node;
    const char* start;
    const char* end;
    const char* sn;
    const char* refusedItem;
    const char* named;
    bool usedUp = false;  // refused: no NODEID left that reaches nothing handed out up to ENDID
  };
  const Case cases[] = {
      {"02C0DE660001", "02C0DE660001", "02C0DE66FFFF", "00 00 10", nullptr, ""},
      {"02C0DE680010", "02C0DE680001", "02C0DE6800FF", "00 00 10", nullptr, ""},
      {"02C0DE680005", "02C0DE680000", "02C0DE68FFFF", "00 00 10", "NODEID", "02C0DE680010"},
      {"02C0DE670001", "02C0DE670001", "02C0DE680001", "00 00 10", "NODEID", "", true},
      {"02C0DE68000F", "02C0DE680001", "02C0DE68FFFF", "00 00 10", "NODEID", "02C0DE680010"},
      {"02C0DE660001", "02C0DE660001", "02C0DE66FFFF", "00 00 01", "SN", "000010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.node) + " " + c.start + " " + c.end);
    WriteFile(kChip, ChipCfg("02C0DE680010", "00 00 10"));
    Init(AdapterLine(0, "QML7320BvB"));
    ui.Type(IDC_MAC_CURRENT, c.node);
    ui.Type(IDC_MAC_MINIMUM, c.start);
    ui.Type(IDC_MAC_MAXIMUM, c.end);
    ui.Type(IDC_SN, c.sn);
    SaveCfg(BoxAnswer::No, c.usedUp        ? Format(msg::kRangeUsedUp, c.end)
                           : c.refusedItem ? Format(msg::kBelowCfg, c.refusedItem, c.named, "EF7320BvB.CFG", "save")
                                           : "");
    if (c.refusedItem) {
      EXPECT_EQ(ReadFile(kChip), ChipCfg("02C0DE680010", "00 00 10"));
    } else {
      EXPECT_EQ(Value(kChip, "NODEID"), c.node);
      EXPECT_EQ(Value(kChip, "STARTID"), c.start);
      EXPECT_EQ(Value(kChip, "ENDID"), c.end);
      EXPECT_EQ(Value(kChip, "SN"), RemoveBlanks(c.sn));
    }
    dialog_.reset();
  }
}

// Another model's or medium's file over the same range (as a model change
// whose file could not be read leaves it: the edits keep the other model's
// values): what one file handed out, the other does not hand out. A file of
// a range of its own changes nothing.
TEST_F(CounterFiles, FilesOfOtherModelsAndMediaShareNoNodeId) {
  Settings("MOD_SEL = 4\r\n");
  WriteFile(kChip, ChipCfg("02C0DE680005"));                  // eFuse, handed out 01 to 04
  WriteFile("x64/EE7320BvB.CFG", ChipCfg("02C0DE680003"));    // the EEPROM's file over the same range
  WriteFile("x64/EF7320BvA.CFG", ChipCfg("02C0DE690050", "00 00 01", "02C0DE690001", "02C0DE69FFFF"));
  Init(AdapterLine(0, "QML7320BvB"));
  ASSERT_EQ(dialog_->Selection().cfgFile, "EE7320BvB.CFG");
  EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "02C0DE680005");
  ui.Type(IDC_MAC_CURRENT, "02C0DE680004");
  ui.ExpectBox(Format(msg::kBelowCfg, "NODEID", "02C0DE680005", "EF7320BvB.CFG", "Program"));
  EXPECT_FALSE(Program());
  EXPECT_EQ(Value("x64/EE7320BvB.CFG", "NODEID"), "02C0DE680003");
  ASSERT_TRUE(Program());
  EXPECT_EQ(Value("x64/EE7320BvB.CFG", "NODEID"), "02C0DE680005");
  Advance("x64/EE7320BvB.CFG");
  EXPECT_EQ(Finish(), "/# 0 /eeprom /twsi /w /log /chkbetapat");
  // Back on the eFuse: its file is behind what the EEPROM's handed out.
  ui.ComboSelect(IDC_MODEL_SELECT, kMediumEfuse);
  dialog_->OnSelectionEnded(IDC_MODEL_SELECT);
  EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "02C0DE680006");
}

// A new range forgets what the file's old range handed out; the station's
// ledger does not. The old range typed back is refused and named after the
// ledger, with a value the files and the ledger allow, and after Save CFG the
// box says to save again; the value it names is then saved as it is.
TEST_F(CounterFiles, TheLedgerKeepsWhatANewRangeForgets) {
  WriteFile(kLedger, Ledger({"02C0DE680001", "02C0DE680002"}));
  WriteFile(kChip, ChipCfg("02C0DE680003"));
  Init(AdapterLine(0, "QML7320BvB"));
  ui.Type(IDC_MAC_CURRENT, "02C0DE680100");
  ui.Type(IDC_MAC_MINIMUM, "02C0DE680100");
  ui.Type(IDC_MAC_MAXIMUM, "02C0DE6801FF");
  SaveCfg();
  EXPECT_EQ(Value(kChip, "NODEID"), "02C0DE680100");
  const std::string newRange = ReadFile(kChip);
  ui.Type(IDC_MAC_CURRENT, "02C0DE680001");
  ui.Type(IDC_MAC_MINIMUM, "02C0DE680001");
  ui.Type(IDC_MAC_MAXIMUM, "02C0DE68FFFF");
  // Refused: the file is shown again, and the box names what the edits then
  // show (the new range's NODEID), not the old range's value.
  SaveCfg(BoxAnswer::No, Format(msg::kBelowCfg, "NODEID", "02C0DE680100", "EF7320BvB.CFG", "save"));
  EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "02C0DE680100");
  EXPECT_EQ(ReadFile(kChip), newRange);
  ui.Type(IDC_MAC_CURRENT, "02C0DE680003");
  ui.Type(IDC_MAC_MINIMUM, "02C0DE680001");
  ui.Type(IDC_MAC_MAXIMUM, "02C0DE68FFFF");
  SaveCfg();
  EXPECT_EQ(Value(kChip, "NODEID"), "02C0DE680003");
  // Another model's file given the range: the same.
  WriteFile("x64/EF7320BvA.CFG", ChipCfg("02C0DE690001", "00 00 01", "02C0DE690001", "02C0DE69FFFF"));
  WriteFile(kLedger, Ledger({"02C0DE680001", "02C0DE680002", "02C0DE680003", "02C0DE690001"}));
  ui.Type(IDC_MAC_CURRENT, "02C0DE690001");
  ui.Type(IDC_MAC_MINIMUM, "02C0DE690001");
  ui.Type(IDC_MAC_MAXIMUM, "02C0DE69FFFF");
  SaveCfg(BoxAnswer::No, Format(msg::kBelowCfg, "NODEID", "02C0DE680004", kLedgerWords.c_str(), "save"));
  EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "02C0DE680004");
  EXPECT_EQ(Value(kChip, "NODEID"), "02C0DE680003");
}

// After Programs with and without the box, the chip CFG moved to a new range:
// the NodeID file, created over the chip CFG's old range, must not hand out
// what the chip CFG handed out there. The edits show, and Program writes,
// the next NODEID the ledger does not hold.
TEST_F(CounterFiles, TheManagementMacBoxAfterANewRangeSkipsWhatTheLedgerHolds) {
  Settings("MgmtMacAddr = 1\r\n");
  WriteFile(kLedger, Ledger({"02C0DE680004", "02C0DE680005", "02C0DE680006"}));
  WriteFile(kChip, ChipCfg("02C0DE681000", "00 00 01", "02C0DE681000", "02C0DE68FFFF"));
  WriteFile(kNodeFile, NodeFile("02C0DE680006"));
  Init(AdapterLine(0, "QML7320BvB"));
  EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "02C0DE680007");
  ui.Type(IDC_MAC_CURRENT, "02C0DE680006");
  ui.ExpectBox(Format(msg::kBelowCfg, "NODEID", "02C0DE680007", kLedgerWords.c_str(), "Program"));
  EXPECT_FALSE(Program());
  EXPECT_EQ(ReadFile(kNodeFile), NodeFile("02C0DE680006"));
  ASSERT_TRUE(Program());
  EXPECT_EQ(Value(kNodeFile, "NODEID"), "02C0DE680007");
  EXPECT_EQ(Finish(), "/# 0 /mgmtmac /efuse /w /log /chkbetapat");
}

// "Program NODEID ONLY" writes the typed MAC as it is: one the station may
// have handed out (in the ledger, or in a CFG file's spent part) is refused
// before any tool starts, unless the chosen board carries it already. The
// tool enters a typed MAC into the ledger, so the counter skips it later.
TEST_F(CounterFiles, ATypedNodeIdOnlyMacIsNoneTheStationHandedOut) {
  WriteFile(kLedger, Ledger({"02C0DE680001", "02C0DE680009", "02514D100001"}));
  WriteFile(kChip, ChipCfg("02C0DE680003"));
  // The NODEID shown goes past the ledger's ...09: said once.
  ui.ExpectBox(Format(msg::kCounterPassedOver, "02C0DE680003", "02C0DE68000A", kLedgerWords.c_str(), "02C0DE680003",
                      "02C0DE680008"));
  Init(AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB"));
  EXPECT_TRUE(ui.AllExpectedShown());
  struct Case {
    int board;
    const char* typed;
    const char* from;  // nullptr: the run starts
  };
  const Case cases[] = {{2, "02C0DE680009", kLedgerWords.c_str()},
                        {2, "02C0DE680002", "EF7320BvB.CFG"},
                        {2, "02514D100001", kLedgerWords.c_str()},
                        {1, "02514D100001", nullptr},  // board 0's own MAC
                        {2, "02C0DE680005", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Select(IDC_DEVICE_SELECT, c.board);
    Select(IDC_PROGRAM_ITEM, 2);
    ui.Type(IDC_MAC_CURRENT, c.typed);
    if (c.from) ui.ExpectBox(Format(msg::kNodeIdHandedOut, c.typed, c.from));
    EXPECT_EQ(Program(c.board - 1), c.from == nullptr);
    if (!c.from) {
      WriteFile(kLedger, ReadFile(kLedger) + "N " + c.typed + "\n");  // the tool's entry
      EXPECT_EQ(Finish(), Format("/# %d /efuse  /chkbetapat /nodeid %s /log", c.board - 1, c.typed));
    }
    EXPECT_EQ(ReadFile(kChip), ChipCfg("02C0DE680003"));
  }
  // Program ALL: the counter's range reaches the typed ...05 and ...09, so it
  // goes past them.
  Select(IDC_DEVICE_SELECT, 1);
  EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "02C0DE68000A");
  ASSERT_TRUE(Program());
  EXPECT_EQ(Value(kChip, "NODEID"), "02C0DE68000A");
}

// The station's rule as the dialog previews it, on the table the tool's door
// runs too (otpwriter/core/tests/writeback_test.cpp): "Program NODEID ONLY"
// refuses before any tool starts exactly what the tool would refuse, naming
// where the station handed it out, and starts the tool for the rest.
TEST_F(CounterFiles, TheDialogPreviewsTheToolsVerdicts) {
  seedLedger_ = false;
  WriteFile(kChip, ChipCfg("02C0DE690001", "00 00 01", "02C0DE690001", "02C0DE69FFFF"));
  Init(AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB"));
  bool lossSaid = false;
  for (const plat::testing::StationRuleCase& c : plat::testing::kStationRuleCases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"EF7320BvA.CFG", "EE7320BvA.CFG", "ef7320bva.cfg", "otptool.ledger"})
      std::filesystem::remove(root_ + "/x64/" + name);
    if (c.ledger) WriteFile(kLedger, c.ledger);
    for (const auto& f : c.files)
      if (f[0]) WriteFile(std::string("x64/") + f[0], f[1]);
    Select(IDC_DEVICE_SELECT, 2);
    Select(IDC_PROGRAM_ITEM, 2);
    ui.Type(IDC_MAC_CURRENT, c.typed);
    const std::string from = c.from && std::string(c.from) == "otptool.ledger" ? kLedgerWords : c.from ? c.from : "";
    if (c.from) ui.ExpectBox(Format(msg::kNodeIdHandedOut, c.typed, from.c_str()));
    EXPECT_EQ(Program(1), c.from == nullptr);
    EXPECT_TRUE(ui.AllExpectedShown());
    if (!c.from) {
      // The scan after the run finds the ledger lost while a file shows
      // NODEIDs handed out: said once, until a ledger with entries is seen.
      const plat::StationHandedOut h = plat::ReadStationHandedOut(root_ + "/x64");
      const std::string lost = plat::StationFileOutlivingLedger(h);
      if (!lost.empty() && !lossSaid)
        ui.ExpectBox(Format(msg::kLedgerMissingToDo, Format(msg::kLedgerMissing, lost.c_str()).c_str()));
      lossSaid = h.ledger.empty() && (lossSaid || !lost.empty());
      EXPECT_EQ(Finish(), Format("/# 1 /efuse  /chkbetapat /nodeid %s /log", c.typed));
      EXPECT_TRUE(ui.AllExpectedShown());
    }
  }
}

// A refusal names the value the edits show once the files are read again,
// one the files and the ledger allow, and where it comes from: the file
// written, another file whose spent part the range meets, or the ledger.
TEST_F(CounterFiles, ARefusalNamesTheValueTheEditsShowAndWhereItComesFrom) {
  struct Case {
    const char* otherFile;  // the EEPROM's file over the same range, nullptr: none
    std::initializer_list<const char*> ledger;
    const char* named;
    const char* from;
  };
  const Case cases[] = {{nullptr, {"0E0000000001"}, "02C0DE680003", "EF7320BvB.CFG"},
                        {"02C0DE680005", {"0E0000000001"}, "02C0DE680005", "EE7320BvB.CFG"},
                        {nullptr, {"02C0DE680003", "02C0DE680004"}, "02C0DE680005", kLedgerWords.c_str()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    WriteFile(kChip, ChipCfg("02C0DE680003"));
    if (c.otherFile) WriteFile("x64/EE7320BvB.CFG", ChipCfg(c.otherFile));
    WriteFile(kLedger, Ledger(c.ledger));
    Init(AdapterLine(0, "QML7320BvB"));
    ui.Type(IDC_MAC_CURRENT, "02C0DE680002");
    ui.ExpectBox(Format(msg::kBelowCfg, "NODEID", c.named, c.from, "Program"));
    EXPECT_FALSE(Program());
    EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), c.named);
    EXPECT_EQ(ReadFile(kChip), ChipCfg("02C0DE680003"));
    dialog_.reset();
    std::filesystem::remove(root_ + "/x64/EE7320BvB.CFG");
  }
}

// A serial number counts as a number, as the tool takes it from the CFG
// line (three values, the first two characters of each) or, typed in another
// form, by its hexadecimal digits with blanks and leading zeros ignored: a
// shorter text is no way past the file's serial number. A text that is no
// number at all cannot be compared and is refused.
TEST_F(CounterFiles, SerialNumbersCompareAsNumbers) {
  struct Case {
    const char* typed;
    const char* refusal;  // nullptr: saved
  };
  const std::string below = Format(msg::kBelowCfg, "SN", "000002", "EF7320BvB.CFG", "save");
  const std::string notNumber = Format(msg::kCfgFieldBad, "SN");
  // Only what the tool reads is saved: three values, each from two
  // hexadecimal digits (the rest of a value is not read), nothing after.
  const Case cases[] = {
      {"0001", notNumber.c_str()},     {"00 01", notNumber.c_str()},    {"1", notNumber.c_str()},
      {"00 00 01", below.c_str()},     {"000 000 001", below.c_str()},  {"0000000001", notNumber.c_str()},
      {"0x02", notNumber.c_str()},     {"", notNumber.c_str()},         {"0002", notNumber.c_str()},
      {"00 00 02", nullptr},           {"0A", notNumber.c_str()},       {"00 01 00", nullptr},
      {"00 0 002", notNumber.c_str()}, {"00 00 02 03", notNumber.c_str()}, {"00 00 0g", notNumber.c_str()},
      {"00 00 0a", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("typed '") + c.typed + "'");
    WriteFile(kChip, ChipCfg("02C0DE680003", "00 00 02"));
    Init(AdapterLine(0, "QML7320BvB"));
    ui.Type(IDC_SN, c.typed);
    SaveCfg(BoxAnswer::No, c.refusal ? c.refusal : "");
    if (c.refusal) {
      EXPECT_EQ(ReadFile(kChip), ChipCfg("02C0DE680003", "00 00 02"));
      // A text the tool cannot read stays to be mended, as any bad field; one
      // below the file's is replaced by the file's.
      EXPECT_EQ(ui.Text(IDC_SN), c.refusal == notNumber ? std::string(c.typed) : "00 00 02");
    } else {
      EXPECT_EQ(Value(kChip, "SN"), RemoveBlanks(c.typed));
    }
    dialog_.reset();
  }
}

// A range whose NODEID lies past its ENDID is used up: Program and Save CFG
// refuse it before any tool starts, and the NODEID shown is never moved past
// the ENDID to one that another file has not handed out. NODEID at ENDID is
// the range's last one.
TEST_F(CounterFiles, AUsedUpRangeIsRefusedBeforeAnyToolStarts) {
  struct Case {
    const char* name;
    const char* node;       // the chip CFG's (or, with `nodeFile`, the NodeID file's)
    const char* otherNode;  // the EEPROM file's over the same range; nullptr: none
    bool nodeFile;
    bool program;  // else Save CFG
    const char* shown;
    bool refused;
  };
  const Case cases[] = {
      {"past ENDID", "02C0DE680202", nullptr, false, true, "02C0DE680202", true},
      {"past ENDID, Save CFG", "02C0DE680202", nullptr, false, false, "02C0DE680202", true},
      {"NodeID file past ENDID", "02C0DE680202", nullptr, true, true, "02C0DE680202", true},
      {"at ENDID", "02C0DE680201", nullptr, false, true, "02C0DE680201", false},
      {"the rest spent by another file", "02C0DE680150", "02C0DE680202", false, true, "02C0DE680150", true},
      {"another file short of ENDID", "02C0DE680150", "02C0DE680201", false, true, "02C0DE680201", false},
  };
  const std::string start = "02C0DE680100", end = "02C0DE680201";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.nodeFile) {
      Settings("MgmtMacAddr = 1\r\n");
      WriteFile(kChip, ChipCfg("02C0DE680100", "00 00 01", start, end));
      WriteFile(kNodeFile, NodeFile(c.node, start, end));
    } else {
      WriteFile(kChip, ChipCfg(c.node, "00 00 01", start, end));
    }
    if (c.otherNode) WriteFile("x64/EE7320BvB.CFG", ChipCfg(c.otherNode, "00 00 01", start, end));
    Init(AdapterLine(0, "QML7320BvB"));
    EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), c.shown);
    const std::string chip = ReadFile(kChip);
    const std::string refusal = c.refused ? Format(msg::kRangeUsedUp, end.c_str()) : "";
    if (c.program) {
      if (!refusal.empty()) ui.ExpectBox(refusal);
      EXPECT_EQ(Program(), !c.refused);
      if (!c.refused) Finish();
    } else {
      SaveCfg(BoxAnswer::No, refusal);
    }
    EXPECT_TRUE(ui.AllExpectedShown());
    if (c.refused) {
      EXPECT_EQ(runner.starts.size(), 2u);  // the start-up scan's only
      EXPECT_EQ(ReadFile(kChip), chip);
      if (c.nodeFile) {
        EXPECT_EQ(ReadFile(kNodeFile), NodeFile(c.node, start, end));
      }
    }
    dialog_.reset();
    runner.starts.clear();
    std::filesystem::remove(root_ + "/" + kNodeFile);
    std::filesystem::remove(root_ + "/x64/EE7320BvB.CFG");
    Settings("");
  }
}

// A ledger copied as text or saved by an editor keeps its entries (the
// edits skip them); a ledger with a line that is no entry stops Program,
// Save CFG and NODEID ONLY before any tool starts, naming the line, and is
// never read as fewer NODEIDs.
TEST_F(CounterFiles, TheLedgerIsReadAsWrittenOrRefused) {
  const struct {
    std::string ledger;
    const char* shown;   // the NODEID the edits show
    std::size_t bad;     // the line named, 0: none
  } cases[] = {
      {"N 02C0DE680003\r\nN 02C0DE680004\r\n", "02C0DE680005", 0},
      {"\xEF\xBB\xBFN 02c0de680003\nN 02C0DE680004\n", "02C0DE680005", 0},
      {"N 02C0DE680003\nN 02C0DE68 0004\n", "02C0DE680003", 2},
      {"N 02C0DE680003\r\n# 02C0DE680004\r\n", "02C0DE680003", 2},
      // The last entry saved without its line end counts.
      {"N 02C0DE680003\nN 02C0DE680004", "02C0DE680005", 0},
      // Zeroed bytes alone (a power loss) are no ledger to read.
      {std::string(15, '\0'), "02C0DE680003", 1},
      {"N 02C0DE680003\n" + std::string(15, '\0'), "02C0DE680003", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ledger));
    WriteFile(kChip, ChipCfg("02C0DE680003"));
    WriteFile(kLedger, c.ledger);
    Init(AdapterLine(0, "QML7320BvB"));
    EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), c.shown);
    const std::string refusal = c.bad ? Format(msg::kLedgerBadLine, "otptool.ledger", c.bad) : "";
    if (c.bad) {
      ui.ExpectBox(refusal);
      EXPECT_FALSE(Program());
      SaveCfg(BoxAnswer::No, refusal);
      Select(IDC_DEVICE_SELECT, 1);
      Select(IDC_PROGRAM_ITEM, 2);
      ui.Type(IDC_MAC_CURRENT, "02C0DE689000");
      ui.ExpectBox(refusal);
      EXPECT_FALSE(Program());
      EXPECT_TRUE(ui.AllExpectedShown());
      EXPECT_EQ(runner.starts.size(), 2u);  // the start-up scan's only
      EXPECT_EQ(ReadFile(kChip), ChipCfg("02C0DE680003"));
    } else {
      ASSERT_TRUE(Program());
      EXPECT_EQ(Value(kChip, "NODEID"), c.shown);
      Finish();
    }
    EXPECT_EQ(ReadFile(kLedger), c.ledger);
    dialog_.reset();
    runner.starts.clear();
  }
}

// A typed NODEID ONLY MAC ahead of a counter in its range moves that counter
// past it once the ledger holds it: before the run the dialog says which
// NODEIDs the counter then never hands out, and the operator may go back.
// A MAC outside every counter's range, or the counter's own next, asks
// nothing.
TEST_F(CounterFiles, ATypedMacAheadOfACounterIsConfirmedFirst) {
  WriteFile(kChip, ChipCfg("02C0DE680005"));
  WriteFile("x64/EE7320BvB.CFG", ChipCfg("02C0DE690001", "00 00 01", "02C0DE690001", "02C0DE69FFFF"));
  Init(AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB"));
  const struct {
    const char* typed;
    const char* question;  // nullptr: none
    BoxAnswer answer;
  } cases[] = {
      {"02C0DE688000",
       "NODEID 02C0DE688000 lies ahead of the NODEID 02C0DE680005 of EF7320BvB.CFG: its next Program then writes "
       "02C0DE688001, and 02C0DE680005 to 02C0DE687FFF are never handed out. Program NODEID 02C0DE688000?",
       BoxAnswer::No},
      {"02C0DE690003",
       "NODEID 02C0DE690003 lies ahead of the NODEID 02C0DE690001 of EE7320BvB.CFG: its next Program then writes "
       "02C0DE690004, and 02C0DE690001 to 02C0DE690002 are never handed out. Program NODEID 02C0DE690003?",
       BoxAnswer::Yes},
      {"02C0DE680005", nullptr, BoxAnswer::Yes},  // the counter's own next
      {"02C0DE6A0001", nullptr, BoxAnswer::Yes},  // in no counter's range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Select(IDC_DEVICE_SELECT, 2);
    Select(IDC_PROGRAM_ITEM, 2);
    ui.Type(IDC_MAC_CURRENT, c.typed);
    if (c.question) ui.ExpectBox(c.question, c.answer);
    const bool starts = c.answer == BoxAnswer::Yes;
    EXPECT_EQ(Program(1), starts);
    EXPECT_TRUE(ui.AllExpectedShown());
    if (starts) {
      WriteFile(kLedger, ReadFile(kLedger) + "N " + c.typed + "\n");  // the tool's entry
      EXPECT_EQ(Finish(), Format("/# 1 /efuse  /chkbetapat /nodeid %s /log", c.typed));
    }
    EXPECT_EQ(Value(kChip, "NODEID"), "02C0DE680005");
  }
  // Going back retired nothing: the counter goes on from where it stood.
  Select(IDC_DEVICE_SELECT, 1);
  Select(IDC_PROGRAM_ITEM, 0);
  EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "02C0DE680006");
}

// A station's model files often share one range, and their counters then
// stand alike: they are named in one question, in the order of their names;
// a file whose range does not hold the typed MAC is not named.
TEST_F(CounterFiles, CountersThatStandAlikeAreAskedAboutOnce) {
  WriteFile(kChip, ChipCfg("02C0DE680005"));
  WriteFile("x64/EE7320BvB.CFG", ChipCfg("02C0DE680005"));
  WriteFile("x64/EF7350B.CFG", ChipCfg("02C0DE680015", "00 00 01", "02C0DE680010"));
  WriteFile("x64/EE7350B.CFG", ChipCfg("02C0DE690001", "00 00 01", "02C0DE690001", "02C0DE69FFFF"));
  // EF7350B.CFG has handed out ...10 to ...14: the NODEID shown goes past them.
  ui.ExpectBox(Format(msg::kCounterPassedOver, "02C0DE680005", "02C0DE680015", "EF7350B.CFG", "02C0DE680005",
                      "02C0DE68000F"));
  Init(AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB"));
  Select(IDC_DEVICE_SELECT, 2);
  Select(IDC_PROGRAM_ITEM, 2);
  ui.Type(IDC_MAC_CURRENT, "02C0DE680020");
  ui.ExpectBox("NODEID 02C0DE680020 lies ahead of the NODEID 02C0DE680015 of EE7320BvB.CFG, EF7320BvB.CFG, "
               "EF7350B.CFG: its next Program then writes 02C0DE680021, and 02C0DE680015 to 02C0DE68001F are never "
               "handed out. Program NODEID 02C0DE680020?",
               BoxAnswer::No);
  EXPECT_FALSE(Program(1));  // "No" goes back: nothing runs
  EXPECT_TRUE(ui.AllExpectedShown());
}

// A counter moved past NODEIDs the station never handed out retires them:
// whichever path moves it, the operator hears which ones first. The NODEID
// shown, moved past a NODEID typed ahead ("/flash /nodeid", a command box's
// "/nodeid"), is said once; a command box's "/nodeid" ahead of a counter asks
// as "Program NODEID ONLY" does; a NODEID typed ahead into the edit asks
// before Save CFG writes it. Each question's default button is "No": one
// Return goes back with nothing written or run.
TEST_F(CounterFiles, ACounterMovedPastUnspentNodeIdsSaysWhich) {
  WriteFile(kChip, ChipCfg("02C0DE6801F3"));
  WriteFile(kLedger, Ledger({"02C0DE6801FA"}));
  ui.ExpectBox("The NODEID shown moves from 02C0DE6801F3 to 02C0DE6801FB, past what " + kLedgerWords +
               " holds: 02C0DE6801F3 to 02C0DE6801F9 are never handed out.");
  Init(AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB"));
  EXPECT_TRUE(ui.AllExpectedShown());
  EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "02C0DE6801FB");
  // Read again: said once.
  Select(IDC_DEVICE_SELECT, 2);
  Select(IDC_DEVICE_SELECT, 1);
  EXPECT_EQ(ui.UnexpectedBoxes().size(), 0u);

  // The command box: the same question as "Program NODEID ONLY", Return answers No.
  const std::string question =
      "NODEID 02C0DE6801FE lies ahead of the NODEID 02C0DE6801FB of EF7320BvB.CFG: its next Program then writes "
      "02C0DE6801FF, and 02C0DE6801FB to 02C0DE6801FD are never handed out. Program NODEID 02C0DE6801FE?";
  ui.SetText(IDC_COMMAND, "/# 1 /efuse /nodeid 02C0DE6801FE");
  ui.ExpectBox(question, BoxAnswer::Return);
  const std::size_t starts = runner.starts.size();
  dialog_->OnEnterCommand();
  EXPECT_TRUE(ui.AllExpectedShown());
  EXPECT_FALSE(dialog_->Running());
  EXPECT_EQ(runner.starts.size(), starts);
  ASSERT_FALSE(ui.Boxes().empty());
  EXPECT_EQ(ui.Boxes().back().style, BoxStyle::YesNoDefaultNo);
  // "Program NODEID ONLY" asks alike, No the default.
  Select(IDC_DEVICE_SELECT, 2);
  Select(IDC_PROGRAM_ITEM, 2);
  ui.Type(IDC_MAC_CURRENT, "02C0DE6801FE");
  ui.ExpectBox(question, BoxAnswer::Return);
  EXPECT_FALSE(Program(1));
  EXPECT_TRUE(ui.AllExpectedShown());

  // CURRENT typed far ahead and saved: asked, Return keeps the file.
  Select(IDC_PROGRAM_ITEM, 0);
  Select(IDC_DEVICE_SELECT, 1);
  const std::string saveQuestion =
      "NODEID 02C0DE688000 lies ahead of the NODEID 02C0DE6801FB of EF7320BvB.CFG: 02C0DE6801FB to 02C0DE687FFF are "
      "never handed out. Save NODEID 02C0DE688000?";
  for (const BoxAnswer answer : {BoxAnswer::Return, BoxAnswer::Yes}) {
    ui.Type(IDC_MAC_CURRENT, "02C0DE688000");
    ui.ExpectBox(msg::kDisableUiQuestion, BoxAnswer::No);
    ui.ExpectBox(saveQuestion, answer);
    dialog_->OnCommand(IDC_SAVE_CFG);
    EXPECT_TRUE(ui.AllExpectedShown());
    EXPECT_EQ(ui.Boxes().back().style, BoxStyle::YesNoDefaultNo);
    EXPECT_EQ(Value(kChip, "NODEID"), answer == BoxAnswer::Yes ? "02C0DE688000" : "02C0DE6801F3");
  }
  EXPECT_EQ(ui.UnexpectedBoxes().size(), 0u);
}

// A run the tool refused ends in a red code; its reason, far down the log,
// is shown in a box too (the tool's own lines, what to set included).
TEST_F(CounterFiles, ARefusedRunShowsTheToolsReason) {
  std::filesystem::create_directories(root_ + "/ErrMessage");
  WriteFile(kChip, ChipCfg("02C0DE680003"));
  Init(AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB"));
  Select(IDC_DEVICE_SELECT, 1);
  const std::string refusal =
      "#00 NODEID 02 C0 DE 68 00 03 was handed out by this station before, nothing is written !!!\n"
      "#00 Please set NODEID = 02 C0 DE 68 00 05 in EF7320BvB.CFG, the next one this station has not handed out !!!";
  std::string log = "#00 Efuse read OK\r\n";
  for (std::size_t at = 0, end; at < refusal.size(); at = end + 1) {
    end = std::min(refusal.find('\n', at), refusal.size());
    log += refusal.substr(at, end - at) + "\r\n";
  }
  runner.logs = {log + "#00 Result = 0x0E\r\n", "## ServiceKeyCount = 00\r\n", ScanLog(initLines_)};
  dialog_->OnProgram();
  ASSERT_TRUE(dialog_->Running());
  ui.ExpectBox(refusal);
  FinishRun(*dialog_, ui);
  EXPECT_TRUE(ui.AllExpectedShown());
  EXPECT_EQ(ui.Text(IDC_RESULT_CODE), "0x0E");
  // A failure that refused nothing shows no box.
  runner.logs = {"#00 Efuse write fail\r\n#00 Result = 0x06\r\n", "## ServiceKeyCount = 00\r\n", ScanLog(initLines_)};
  Select(IDC_DEVICE_SELECT, 1);
  dialog_->OnProgram();
  ASSERT_TRUE(dialog_->Running());
  FinishRun(*dialog_, ui);
  EXPECT_EQ(ui.Text(IDC_RESULT_CODE), "0x06");
  EXPECT_EQ(ui.UnexpectedBoxes().size(), 0u);
}

// A Select All hands each board the next NODEID: with fewer left up to ENDID
// than boards it is refused before any tool starts, with the used-up range's
// line, instead of starting and ending a board in a bare 0x06. As many as
// boards, or "Fix MacAddress" (boards keep their own), start.
TEST_F(CounterFiles, ASelectAllOverMoreBoardsThanNodeIdsLeftIsRefused) {
  const struct {
    const char* node;
    bool fixMac;
    bool starts;
  } cases[] = {{"02C0DE68FFFE", false, false}, {"02C0DE68FFFD", false, true}, {"02C0DE68FFFE", true, true}};
  std::filesystem::create_directories(root_ + "/ErrMessage");  // the runs log one board's result only
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    WriteFile(kChip, ChipCfg(c.node));
    Init(AdapterLine(0, "QML7320BvB") + AdapterLine(1, "QML7320BvB") + AdapterLine(2, "QML7320BvB"));
    Select(IDC_DEVICE_SELECT, 0);
    ui.SetCheck(IDC_FIX_MAC, c.fixMac);
    if (!c.starts) ui.ExpectBox(Format(msg::kRangeUsedUp, "02C0DE68FFFF"));
    EXPECT_EQ(Program(), c.starts);
    EXPECT_TRUE(ui.AllExpectedShown());
    if (c.starts) Finish();
    else EXPECT_EQ(ReadFile(kChip), ChipCfg(c.node));
    ui.SetCheck(IDC_FIX_MAC, false);
    dialog_.reset();
    runner.starts.clear();
  }
}

// A ledger deleted or emptied while a CFG file shows NODEIDs handed out (its
// STARTID below its NODEID): the station no longer remembers what a new
// range or another file would hand out again. The dialog says so once, in a
// box that names what to do (not a line at the end of the previous run's
// log) and as a row of the history log in the shape of every other row, not
// again at each scan;
// a ledger that holds entries, or a fresh station whose files have handed out
// nothing, hears nothing. A ledger lost later in the session is said again.
TEST_F(CounterFiles, ALostLedgerIsSaidOnce) {
  seedLedger_ = false;
  std::string notice = Format(msg::kLedgerMissing, "EF7320BvB.CFG");
  const auto said = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = text.find(notice); at != std::string::npos; at = text.find(notice, at + 1)) ++n;
    return n;
  };
  std::size_t boxMark = 0;  // the boxes shown before the case
  const auto listed = [&] {
    std::string all;
    for (std::size_t i = boxMark; i < ui.Boxes().size(); ++i)
      if (const ShownBox& box = ui.Boxes()[i]; box.text == Format(msg::kLedgerMissingToDo, notice.c_str())) all += box.text + "\n";
    for (const std::string& line : ui.State(IDC_EXECUTE_LOG).items) EXPECT_EQ(said(line), 0u);
    return said(all);
  };
  const auto rescan = [&] {
    runner.logs = {"## ServiceKeyCount = 00\r\n", ScanLog(initLines_)};
    dialog_->ScanAdapters();
    runner.logs.clear();
  };
  const struct {
    const char* name;
    const char* node;              // the chip CFG's NODEID (STARTID ...0001)
    std::optional<std::string> ledger;  // nothing: no ledger file
    bool spoken;
    const char* nodeFile = nullptr;     // the NodeID file's NODEID (STARTID ...0001), nullptr: none
    std::size_t badLine = 0;            // the ledger's line that is no entry, 0: none
  } cases[] = {
      {"deleted", "02C0DE680004", std::nullopt, true},
      {"emptied", "02C0DE680004", std::string(), true},
      {"kept", "02C0DE680004", Ledger({"02C0DE680001", "02C0DE680002", "02C0DE680003"}), false},
      {"fresh station", "02C0DE680001", std::nullopt, false},
      {"the NodeID file has handed out", "02C0DE680001", std::nullopt, true, "02C0DE680003"},
      {"a line that is no entry (refused elsewhere)", "02C0DE680004", std::string("N 02C0DE68 0001\n"), false, nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(root_ + "/" + kLedger);
    std::filesystem::remove(root_ + "/" + kNodeFile);
    std::filesystem::remove(root_ + "/QmOtptool.LOG");
    WriteFile(kChip, ChipCfg(c.node));
    if (c.ledger) WriteFile(kLedger, *c.ledger);
    if (c.nodeFile) WriteFile(kNodeFile, NodeFile(c.nodeFile));
    notice = Format(msg::kLedgerMissing, c.nodeFile ? "EFNodeID.CFG" : "EF7320BvB.CFG");
    boxMark = ui.Boxes().size();
    if (c.spoken) ui.ExpectBox(Format(msg::kLedgerMissingToDo, notice.c_str()));
    Init(AdapterLine(0, "QML7320BvB"));
    EXPECT_TRUE(ui.AllExpectedShown());
    EXPECT_EQ(listed(), c.spoken ? 1u : 0u);
    EXPECT_EQ(said(ReadFile("QmOtptool.LOG")), c.spoken ? 1u : 0u);
    if (c.spoken) {  // a row of the history log's shape: nine columns, the text in the ACTION column
      std::istringstream history(ReadFile("QmOtptool.LOG"));
      std::vector<std::string> rows;  // past the header's two lines
      for (std::string line; std::getline(history, line);) rows.push_back(line);
      ASSERT_EQ(rows.size(), 3u);
      rows.erase(rows.begin(), rows.begin() + 2);
      EXPECT_EQ(std::count(rows[0].begin(), rows[0].end(), '\t'), 8);
      EXPECT_NE(rows[0].find("\tWARNING\t" + notice + "\t-\t-\t-\t   N/A\t2024/05/02\t14:03:09"), std::string::npos)
          << rows[0];
    }
    // Further scans and a run say nothing more.
    rescan();
    rescan();
    EXPECT_EQ(listed(), c.spoken ? 1u : 0u);
    if (c.badLine) {  // Program is refused before any tool starts
      ui.ExpectBox(Format(msg::kLedgerBadLine, "otptool.ledger", c.badLine));
      EXPECT_FALSE(Program());
      EXPECT_TRUE(ui.AllExpectedShown());
    } else {
      ASSERT_TRUE(Program());
      Finish();
    }
    EXPECT_EQ(listed(), c.spoken ? 1u : 0u);
    EXPECT_EQ(said(ReadFile("QmOtptool.LOG")), c.spoken ? 1u : 0u);
    dialog_.reset();
    runner.starts.clear();
  }

  // Seen holding entries, then deleted in the session: said at the next scan.
  std::filesystem::remove(root_ + "/QmOtptool.LOG");
  WriteFile(kChip, ChipCfg("02C0DE680004"));
  WriteFile(kLedger, Ledger({"02C0DE680003"}));
  boxMark = ui.Boxes().size();
  Init(AdapterLine(0, "QML7320BvB"));
  EXPECT_EQ(listed(), 0u);
  std::filesystem::remove(root_ + "/" + kLedger);
  ui.ExpectBox(Format(msg::kLedgerMissingToDo, notice.c_str()));
  rescan();
  EXPECT_EQ(listed(), 1u);
  rescan();
  EXPECT_EQ(said(ReadFile("QmOtptool.LOG")), 1u);
}

// ---- serial numbers handed out ----------------------------------------------------

// The ledger's serial numbers' entries as the tool writes them, for VID
// 3F 1D and PID 73 20 (the test files' product).
std::string Serials(std::initializer_list<const char*> serials) {
  std::string text;
  for (const char* s : serials) text += std::string("S 3F1D 7320 ") + s + "\n";
  return text;
}

// One product's files (VID 3F 1D, PID 73 20), each starting at 00 00 01,
// with "Increment": the edits show, and Program writes, the next serial
// number the station has not handed out for that product, after a model or
// medium change too; a held one typed is refused and named; without
// "Increment" the counter hands out nothing and the SN is shown as the file
// has it.
TEST_F(CounterFiles, OneProductsFilesShowTheNextSerialNumberNotHandedOut) {
  Settings("Increment = 1\r\n");
  WriteFile(kChip, ChipCfg("02C0DE680001"));
  WriteFile("x64/EE7320BvB.CFG", ChipCfg("02C0DE690001", "00 00 01", "02C0DE690001", "02C0DE69FFFF"));
  // The eFuse's board got 00 00 01 (the tool entered it, and NODEID ...01).
  WriteFile(kLedger, Ledger({"02C0DE680001"}) + Serials({"000001"}));
  WriteFile(kChip, ChipCfg("02C0DE680002", "00 00 02"));
  Init(AdapterLine(0, "QML7320BvB"));
  EXPECT_EQ(ui.Text(IDC_SN), "00 00 02");
  // Model Select to the EEPROM: its file stands at 00 00 01, which the
  // eFuse's board holds.
  ui.ComboSelect(IDC_MODEL_SELECT, kMedium93C46);
  dialog_->OnSelectionEnded(IDC_MODEL_SELECT);
  ASSERT_EQ(dialog_->Selection().cfgFile, "EE7320BvB.CFG");
  EXPECT_EQ(ui.Text(IDC_SN), "00 00 02");
  ASSERT_TRUE(Program());
  EXPECT_EQ(Value("x64/EE7320BvB.CFG", "SN"), "000002");
  EXPECT_NE(Finish().find(" /cfgsnchg"), std::string::npos);
  // The tool entered 00 00 02; the file's line typed back to 00 00 01 (a new
  // serial start, typed while the dialog was closed) is shown past both.
  WriteFile(kLedger, Ledger({"02C0DE680001", "02C0DE690001"}) + Serials({"000001", "000002"}));
  std::string typedBack = ReadFile("x64/EE7320BvB.CFG");
  typedBack.replace(typedBack.find("SN = 00 00 02"), 13, "SN = 00 00 01");
  WriteFile("x64/EE7320BvB.CFG", typedBack);
  dialog_->OnSelectionEnded(IDC_MODEL_SELECT);
  EXPECT_EQ(ui.Text(IDC_SN), "00 00 03");
  // A held serial number typed above the file's is refused, named, and the
  // edits show the next one again.
  WriteFile(kLedger, Ledger({"02C0DE680001", "02C0DE690001"}) + Serials({"000001", "000002", "000005"}));
  ui.Type(IDC_SN, "00 00 05");
  ui.ExpectBox(Format(msg::kSerialHandedOut, "00 00 05", Format(msg::kSerialLedgerName, "otptool.ledger").c_str(),
                      "Program"));
  EXPECT_FALSE(Program());
  EXPECT_EQ(ReadFile("x64/EE7320BvB.CFG"), typedBack);
  EXPECT_EQ(ui.Text(IDC_SN), "00 00 03");
  ui.Type(IDC_SN, "00 00 05");
  SaveCfg(BoxAnswer::No, Format(msg::kSerialHandedOut, "00 00 05",
                                Format(msg::kSerialLedgerName, "otptool.ledger").c_str(), "save"));
  EXPECT_EQ(ReadFile("x64/EE7320BvB.CFG"), typedBack);
  // Another product's serial numbers are its own. (The NODEIDs the files
  // show handed out stay in the ledger: one without them is a lost ledger.)
  const std::string nodeIds = Ledger({"02C0DE680001", "02C0DE690001"});
  WriteFile(kLedger, nodeIds + "S 3F1D 7330 000003\nS 17EF 7320 000003\n");
  dialog_->OnSelectionEnded(IDC_MODEL_SELECT);
  EXPECT_EQ(ui.Text(IDC_SN), "00 00 01");
  // Without "Increment" the file's serial number goes on every board as it is.
  WriteFile(kLedger, nodeIds + Serials({"000001"}));
  ui.SetCheck(IDC_INCREMENT, false);
  dialog_->OnCommand(IDC_INCREMENT);
  dialog_->OnSelectionEnded(IDC_MODEL_SELECT);
  EXPECT_EQ(ui.Text(IDC_SN), "00 00 01");
  ASSERT_TRUE(Program());
  EXPECT_EQ(Finish().find(" /cfgsnchg"), std::string::npos);
}

// The last serial number, FF FF FF, ends the counter's range: Save CFG and
// Program ask before it is handed out ("No" writes nothing), and once the
// station has handed it out for the product, both refuse before any tool
// starts (before, Save CFG took FF FF FF without a word and the tool's
// counter wrapped to 00 00 00).
TEST_F(CounterFiles, TheLastSerialNumberIsAskedForAndThenRefused) {
  Settings("Increment = 1\r\n");
  WriteFile(kChip, ChipCfg("02C0DE680001", "00 00 05"));
  Init(AdapterLine(0, "QML7320BvB"));
  const std::string question = Format(msg::kSerialLast, "FF FF FF", "3F1D", "7320");
  ui.Type(IDC_SN, "FF FF FF");
  ui.ExpectBox(msg::kDisableUiQuestion, BoxAnswer::No);
  ui.ExpectBox(question, BoxAnswer::No);
  dialog_->OnCommand(IDC_SAVE_CFG);
  EXPECT_EQ(Value(kChip, "SN"), "000005");
  ui.ExpectBox(msg::kDisableUiQuestion, BoxAnswer::No);
  ui.ExpectBox(question, BoxAnswer::Yes);
  dialog_->OnCommand(IDC_SAVE_CFG);
  EXPECT_EQ(Value(kChip, "SN"), "FFFFFF");
  ui.ExpectBox(question, BoxAnswer::Yes);
  ASSERT_TRUE(Program());
  // The tool handed it out (and NODEID ...01); its SN line stays at it.
  Advance(kChip);
  WriteFile(kLedger, Ledger({"02C0DE680001"}) + Serials({"FFFFFF"}));
  EXPECT_NE(Finish().find(" /cfgsnchg"), std::string::npos);
  const std::string none = Format(msg::kSerialNoneLeft, "FF FF FF", "3F1D", "7320");
  ui.ExpectBox(none);
  EXPECT_FALSE(Program());
  EXPECT_EQ(ui.Text(IDC_SN), "FF FF FF");
  SaveCfg(BoxAnswer::No, none);
  EXPECT_EQ(Value(kChip, "SN"), "FFFFFF");
}

}  // namespace

}  // namespace otpui::testing
