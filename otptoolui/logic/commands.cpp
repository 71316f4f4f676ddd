// The four runs the operator starts and their command lines.
#include <array>
#include <chrono>

#include "otptoolui/logic/dialog.h"
#include "otptoolui/logic/files.h"
#include "otptoolui/logic/messages.h"
#include "otptoolui/logic/models.h"
#include "otptoolui/logic/stamps.h"
#include "otptoolui/logic/text.h"
#include "platform/textfile.h"

namespace otpui {

namespace {

// Timer ids, one for each kind of run. StartRun puts the id in the "run-start" stamp, starts the
// timer with it and picks the timer's interval partly by it.
constexpr int kTimerProgram = 2;
constexpr int kTimerEnter = 3;
constexpr int kTimerDump = 4;
constexpr int kTimerCompare = 5;

// Models that EEPROM-Auto refuses, with the message and whether Dump and
// Compare refuse them too.
struct AutoRefusal {
  // Eleven is the length of the longest list below. A shorter list leaves empty views at its end,
  // which RefuseEepromAuto steps over. A longer list needs a larger array.
  std::array<std::string_view, 11> models;
  const char* message;
  // True refuses the model for Program, Dump and Compare alike; false refuses it for Program
  // alone.
  bool dumpAndCompare;
};
constexpr AutoRefusal kEepromAuto[] = {
    {{"QML7320vA", "QML7320vBSeries", "QML7320AM", "QML7320AD", "QML7320vC", "QML7320vD", "QML7320AMvB", "QML7320ADvB",
      "QML7320AH", "QML7320AHvB"},
     "QML7320 doesn't support EEPROM-Auto, Please Re-select Model", true},
    {{"QML7370vA", "QML7370vB"}, "QML7370 doesn't support EEPROM-Auto, Please Re-select Model", true},
    {{"QML7320BvA", "QML7320BvB", "QML7320BM", "QML7320BDvA", "QML7320BND", "QML7320BHvA", "QML7320BLvA", "QML7320BvC",
      "QML7320BDvB", "QML7320BNDvB", "QML7320BLvB"},
     "QML7320B doesn't support EEPROM-Auto, Please Re-select Model", true},
    {{"QML7320CvA", "QML7320CHvA", "QML7320CvB", "QML7320CHvB"},
     "QML7320C doesn't support EEPROM-Auto, Please Re-select Model", true},
    {{"QML7370CvA"}, "QML7370C doesn't support EEPROM-Auto, Please Re-select Model", true},
    {{"QML7360vA", "QML7360AHvA", "QML7360vASeries"}, "QML7360 doesn't support EEPROM-Auto, Please Re-select Model", true},
    {{"QML7370BvB", "QML7370BvC"}, "QML7370B doesn't support EEPROM-Auto, Please Re-select Model", true},
    {{"QML7330B", "QML7330BG", "QML7330BD", "QML7330BL", "QML7330BM", "QML7330BH", "QML7330BGH"},
     "QML7330B doesn't support EEPROM-Auto, Please Re-select Model", false},
    {{"QML7320DvA", "QML7320DDvA"}, "QML7320D doesn't support EEPROM-Auto, Please Re-select Model", false},
    {{"J7600U"}, "J7600U doesn't support EEPROM-Auto, Please Re-select Model", false},
    {{"QML7320E"}, "QML7320E doesn't support EEPROM-Auto, Please Re-select Model", false},
};

// Models held to the "at most one pin function" rule in OnProgram, and only when the medium is
// eFuse. A model not listed here gets the simpler LAN_DIS with LINK_OK test instead, whatever the
// medium.
constexpr std::string_view kPinRuleModels[] = {
    "QML7320BvA", "QML7320BvB",  "QML7320BM",   "QML7320BDvA", "QML7320BND",  "QML7320BHvA",     "QML7320BLvA",
    "QML7320CvA", "QML7320CHvA", "QML7360vA",   "QML7360vASeries", "QML7360AHvA", "QML7370BvB",  "QML7370CvA",
    "QML7320BvC", "QML7320BDvB", "QML7320BNDvB", "QML7320BLvB", "QML7370BvC", "QML7320CvB",      "QML7320CHvB",
    "QML7320E"};

// Program ALL tails and medium words by medium 0-5.
constexpr const char* kProgramTail[] = {"/eeprom /w /log",       "/eeprom /93c46 /w /log", "/eeprom /93c56 /w /log",
                                        "/eeprom /93c66 /w /log", "/eeprom /twsi /w /log",  "/efuse /w /log"};
// Each word ends in a space because further switches follow it. The seventh entry is empty, so a
// medium past eFuse adds no switch of its own.
constexpr const char* kMediumWord[] = {"/eeprom ",       "/eeprom /93c46 ", "/eeprom /93c56 ", "/eeprom /93c66 ",
                                       "/eeprom /twsi ", "/efuse ",         ""};
// Indexed by medium like the tables above, but without a flash entry: OnDump must build the flash
// command itself and never reach this table with it.
constexpr const char* kDumpTail[] = {"/eeprom /r /log",       "/eeprom /r /93C46 /log", "/eeprom /r /93C56 /log",
                                     "/eeprom /r /93C66 /log", "/eeprom /r /TWSI /log",  "/efuse /r /log"};
// Appended straight after the compare command held in selection_, hence the leading spaces. The
// first and last entries add nothing to that command.
constexpr const char* kCompareSuffix[] = {"", " /93C46", " /93C56", " /93C66", " /TWSI", ""};

}  // namespace

// Every handler that indexes a medium table calls this first. It keeps medium_ within the range
// those tables and the flash branches cover; any other value ends the run with a message.
bool Dialog::AllowedMedium() {
  if (medium_ >= kMediumEepromAuto && medium_ <= kMediumFlash) return true;
  ui_.MessageBox(msg::kSelectMedium, BoxStyle::Ok, BoxIcon::Warning);
  return false;
}

// Returns true when the run must stop, with the message already shown. Names are compared whole,
// so a new variant of a chip is accepted until it is added to the table.
bool Dialog::RefuseEepromAuto(const AdapterEntry& row, bool program) {
  if (medium_ != kMediumEepromAuto) return false;
  for (const AutoRefusal& r : kEepromAuto) {
    if (!program && !r.dumpAndCompare) continue;
    for (std::string_view m : r.models)
      if (!m.empty() && m == row.model) {
        ui_.MessageBox(r.message, BoxStyle::Ok, BoxIcon::None);
        return true;
      }
  }
  return false;
}

// An empty or "0" size gives no switch at all; "8" gives "/fhsize 8". There are no spaces around
// the result, so the caller has to supply them.
std::string Dialog::FlashSizePart() const {
  const std::string size = ui_.Text(IDC_FLASH_SIZE);
  return (size.empty() || size == "0") ? std::string() : "/fhsize " + size;
}

// Every switch starts with a space because the result is appended to a complete tail. With
// software reset set and the force box ticked on a chip that allows serial numbers, "/eeprom /w
// /log" becomes "/eeprom /w /log /swrc /wrsn".
std::string Dialog::ProgramSwitches() const {
  std::string s;
  if (settings_[kSWReset] == 1) s += " /swrc";
  if (settings_[kNotCheckStr] == 1) s += " /nchkcs";
  if (settings_[kNotCheckBCD] == 1) s += " /nchkbcd";
  if (settings_[kChkBetaPatch] == 1) s += " /chkbetapat";
  if (settings_[kU2UnDev] == 1) s += " /u2undev";
  if (settings_[kMacAsSn] == 1) s += " /macassn";
  // The two serial number boxes count only when the chip has the feature; a tick left over from
  // another chip is ignored.
  if (Holds(static_cast<int>(Feature::AllowsSerialNumber))) {
    if (ui_.Checked(IDC_INCREMENT)) s += " /cfgsnchg";
    if (ui_.Checked(IDC_FORCE)) s += " /wrsn";
  }
  return s;
}

// A command line must fit the launch block whole; a quote inside a path would
// change how the tool splits it.
bool Dialog::RunCommandChecks(const std::string& commandLine) {
  // Only the length is tested here, and a line of exactly kMaxCommandChars passes. Quotes are
  // tested where a path is put in, since the finished line holds quotes of its own.
  if (commandLine.size() > kMaxCommandChars) {
    ui_.MessageBox(msg::kCommandTooLong, BoxStyle::Ok, BoxIcon::Error);
    return false;
  }
  return true;
}

// Builds the line in order: general switches, target adapter, MAC switches, then the part for the
// chosen item and medium. Refusals come before anything is written to disk, and StartRun is
// reached only when all of them have passed.
void Dialog::OnProgram() {
  if (Running()) {
    ui_.MessageBox(msg::kRunInProgress, BoxStyle::Ok, BoxIcon::Warning);
    return;
  }
  // Taken before any checks or message boxes, so that ListStillCurrent can later compare against
  // the list as it stood when the operator pressed the button.
  const std::int64_t listScan = scanStart_.load();
  ui_.Show(IDC_PASS_BITMAP, false);
  ui_.Show(IDC_FAIL_BITMAP, false);
  ui_.SetText(IDC_RESULT_CODE, "");
  if (rowCount_ > kMaxAdapters) {
    ui_.MessageBox(msg::kTooMany, BoxStyle::Ok, BoxIcon::None);
    return;
  }
  if (!AllowedMedium()) return;
  // What the list shows is what runs: a rescan or a completion may have
  // changed either list without its handler.
  programItem_ = ui_.ComboSelection(IDC_PROGRAM_ITEM);
  if (ui_.ComboSelection(IDC_DEVICE_SELECT) == 0 && (programItem_ == 1 || programItem_ == 2)) {
    // One VID/PID or one MAC address for every adapter: the handler's refusal.
    ui_.MessageBox(msg::kItemWithSelectAll, BoxStyle::Ok, BoxIcon::None);
    SelectProgramItem(0);
    LayoutForChip();
    SelectChipModel();
    return;
  }
  if (!ValidateInputs(programItem_)) return;
  // Position 0 in the list is Select All; position n stands for adapters_[n - 1].
  deviceIndex_ = ui_.ComboSelection(IDC_DEVICE_SELECT);
  if (deviceIndex_ < 0 || usableCount_ == 0 || rowCount_ == 0) return;

  std::string cmd;
  if (testmode_ == 1) cmd += "/testmode ";
  if (nchkct_ == 1) cmd += "/nchkct ";
  if (settings_[kNotCheckAC] == 1) cmd += "/nchkac ";
  if (deviceIndex_ != 0) {
    // The tool counts adapters from zero: the third adapter has list position 3 and becomes "/# 2
    // ".
    cmd += Format("/# %d ", deviceIndex_ - 1);
  } else {
    // Select All sends one command line for all boards, so it cannot serve different models.
    if (mixedModels_) {
      ui_.MessageBox(msg::kMultiType, BoxStyle::Ok, BoxIcon::None);
      return;
    }
    cmd += "/all ";
  }
  // For Select All the last row speaks for all of them, which holds because mixed models were
  // refused above. With 4 rows the index is 3. The earlier test for an empty list keeps it from
  // becoming -1.
  const int rowIndex = deviceIndex_ != 0 ? deviceIndex_ - 1 : std::min(rowCount_, kMaxAdapters) - 1;
  const AdapterEntry& row = adapters_[static_cast<std::size_t>(rowIndex)];
  if (row.model == "NotSupportThisAdapter!!!") {
    ui_.MessageBox(msg::kNotSupported, BoxStyle::Ok, BoxIcon::None);
    return;
  }
  if (RefuseEepromAuto(row, true)) return;

  // Pin rules.
  if (NameInSet(kPinRuleModels, row.model) && medium_ == kMediumEfuse) {
    const bool under40 = row.packaging <= 3;
    // At most one of these boxes may be ticked. LAN_WAKE_EN joins the count only for packaging
    // values up to 3.
    std::vector<int> counted = {IDC_LAN_DIS, IDC_LINK_OK, IDC_SPI_FLASH_EN};
    if (under40) counted.push_back(IDC_LAN_WAKE_EN);
    int checked = 0, only = 0;
    for (int c : counted)
      if (ui_.Checked(c)) {
        ++checked;
        only = c;
      }
    if (checked > 1) {
      ui_.MessageBox(under40 ? msg::kPinUnder40 : msg::kPinOver48, BoxStyle::Ok, BoxIcon::None);
      return;
    }
    // A lone LAN_DIS, LINK_OK or LAN_WAKE_EN takes the EEPROM_EN tick away, while a lone
    // SPI_FLASH_EN leaves it. The box changes at once, even if a later check stops the run.
    if (checked == 1 && only != IDC_SPI_FLASH_EN) ui_.SetCheck(IDC_EEPROM_EN, false);
  } else if (!NameInSet(kPinRuleModels, row.model) && ui_.Checked(IDC_LAN_DIS) && ui_.Checked(IDC_LINK_OK)) {
    ui_.MessageBox(msg::kLanDisLinkOk, BoxStyle::Ok, BoxIcon::None);
    return;
  }

  if (ui_.Checked(IDC_FIX_MAC)) cmd += "/manchg ";
  if (ui_.Checked(IDC_MGMT_MAC)) cmd += "/mgmtmac ";

  const std::string model = CurrentChipName();
  // Needed for the VID/PID and NODEID items, which do not go through ProgramSwitches. It has a
  // space on both sides because it stands between the medium word and the next switch.
  const std::string beta = settings_[kChkBetaPatch] == 1 ? " /chkbetapat " : "";
  // Stays false for the ISO image and for the VID/PID and NODEID items, which run without new CFG
  // files.
  bool writeCfg = false;
  if (programItem_ == 0) {
    if (medium_ == kMediumFlash) {
      const std::string size = FlashSizePart();
      if (model == "QML7330AP") {
        const std::string bin = ui_.Text(IDC_BIN_PATH);
        if (bin.find('"') != std::string::npos) {
          ui_.MessageBox(msg::kPathQuote, BoxStyle::Ok, BoxIcon::Error);
          return;
        }
        // The path goes as chosen; only the test for ".tab" looks at a lower-cased copy.
        const bool table = ToLowerAscii(bin).ends_with(".tab");
        // With a path of C:\a.TAB and size 8 this gives /flash /update_asftable "C:\a.TAB" /fhsize
        // 8 /log. The quotes keep a path with spaces in one piece.
        cmd += std::string(table ? "/flash /update_asftable " : "/flash /wr /dashfw ") + "\"" + bin + "\" " + size +
               " /log";
        writeCfg = true;
      } else {
        const std::string iso = ui_.Text(IDC_ISO_PATH);
        if (iso.find('"') != std::string::npos) {
          ui_.MessageBox(msg::kPathQuote, BoxStyle::Ok, BoxIcon::Error);
          return;
        }
        cmd += "/flash /wr /msciso \"" + iso + "\" " + size + " /log";
      }
    } else {
      // The index is in range because AllowedMedium has passed and flash took the other branch.
      cmd += kProgramTail[medium_];
      cmd += ProgramSwitches();
      writeCfg = true;
    }
  } else if (programItem_ == 1) {
    cmd += std::string(kMediumWord[medium_]) + beta + "/vidpid " + ui_.Text(IDC_VID) + " " + ui_.Text(IDC_PID) +
           " /log";
  } else {
    cmd += std::string(kMediumWord[medium_]) + beta + "/nodeid " + ui_.Text(IDC_MAC_CURRENT) + " /log";
  }
  // A Select All hands each board the next NODEID: with fewer left up to
  // ENDID than boards, the last ones would start and end in a bare 0x06.
  if (programItem_ == 0 && writeCfg && medium_ != kMediumFlash && deviceIndex_ == 0 && !ui_.Checked(IDC_FIX_MAC) &&
      !NodeIdsLeftFor(usableCount_))
    return;
  if (!RunCommandChecks(cmd)) return;
  // A refused command writes nothing: the list is checked before the CFG files.
  if (!ListStillCurrent(listScan)) return;
  if (writeCfg && !WriteChipCfg()) return;
  // These two checks concern item 2 alone, for which writeCfg is false, so a refusal here leaves
  // no CFG files behind.
  if (programItem_ == 2 && !TypedNodeIdAllowed()) return;
  if (programItem_ == 2 && !TypedNodeIdAheadConfirmed(ui_.Text(IDC_MAC_CURRENT))) return;
  // Records what this run programs, since the controls may show something else by the time it
  // ends. The node id is empty for the other items.
  runItem_ = programItem_;
  runNodeId_ = programItem_ == 2 ? ui_.Text(IDC_MAC_CURRENT) : std::string();
  StartRun(cmd, kTimerProgram);
}

namespace {
// Takes the list position, which must be at least 1; both callers make sure of that. Position 2 in
// test mode gives "/testmode /# 1 ".
std::string DumpPrefix(int testmode, int nchkct, const UiConfig& s, int deviceIndex) {
  std::string cmd = testmode == 1 ? Format("/testmode /# %d ", deviceIndex - 1) : Format("/# %d ", deviceIndex - 1);
  if (nchkct == 1) cmd += "/nchkct ";
  if (s[kNotCheckAC] == 1) cmd += "/nchkac ";
  if (s[kNotCheckBCD] == 1) cmd += "/nchkbcd ";
  if (s[kChkBetaPatch] == 1) cmd += " /chkbetapat ";
  return cmd;
}
}  // namespace

// Reads one adapter, so Select All is not possible. Unlike OnProgram it relies on the stored
// deviceIndex_ and does not read the list again.
void Dialog::OnDump() {
  if (Running()) {
    ui_.MessageBox(msg::kRunInProgress, BoxStyle::Ok, BoxIcon::Warning);
    return;
  }
  const std::int64_t listScan = scanStart_.load();
  if (!AllowedMedium()) return;
  // Position 0, Select All, ends here without a message, as does a position beyond the rows held
  // in adapters_.
  if (deviceIndex_ < 1 || deviceIndex_ > std::min(rowCount_, kMaxAdapters)) return;
  if (RefuseEepromAuto(adapters_[static_cast<std::size_t>(deviceIndex_ - 1)], false)) return;
  ui_.Show(IDC_PASS_BITMAP, false);
  ui_.Show(IDC_FAIL_BITMAP, false);
  ui_.SetText(IDC_RESULT_CODE, "");
  std::string cmd = DumpPrefix(testmode_, nchkct_, settings_, deviceIndex_);
  if (medium_ == kMediumFlash)
    cmd += std::string(CurrentChipName() == "QML7330AP" ? "/flash /info /log " : "/flash /b /log ") + FlashSizePart();
  else
    cmd += kDumpTail[medium_];
  if (!RunCommandChecks(cmd)) return;
  if (!ListStillCurrent(listScan)) return;
  StartRun(cmd, kTimerDump);
}

// Follows the same steps as OnDump but needs something to compare with: the chosen BIN or ISO file
// for flash, or the backup file of the selected chip for the other media.
void Dialog::OnCompare() {
  if (Running()) {
    ui_.MessageBox(msg::kRunInProgress, BoxStyle::Ok, BoxIcon::Warning);
    return;
  }
  const std::int64_t listScan = scanStart_.load();
  if (!AllowedMedium()) return;
  if (deviceIndex_ < 1 || deviceIndex_ > std::min(rowCount_, kMaxAdapters)) return;
  if (RefuseEepromAuto(adapters_[static_cast<std::size_t>(deviceIndex_ - 1)], false)) return;
  ui_.Show(IDC_PASS_BITMAP, false);
  ui_.Show(IDC_FAIL_BITMAP, false);
  ui_.SetText(IDC_RESULT_CODE, "");
  std::string cmd = DumpPrefix(testmode_, nchkct_, settings_, deviceIndex_);
  if (ui_.Checked(IDC_MGMT_MAC)) cmd += "/mgmtmac ";
  if (medium_ == kMediumFlash) {
    const bool dash = CurrentChipName() == "QML7330AP";
    const std::string path = ui_.Text(dash ? IDC_BIN_PATH : IDC_ISO_PATH);
    if (path.find('"') != std::string::npos) {
      ui_.MessageBox(msg::kPathQuote, BoxStyle::Ok, BoxIcon::Error);
      return;
    }
    cmd += std::string("/flash /verify ") + (dash ? "/dashfw " : "/msciso ") + "\"" + path + "\" " + FlashSizePart() +
           " /log";
  } else {
    // The base command comes from the chip selection and the table only narrows the EEPROM type,
    // such as " /93C56" for medium 2.
    cmd += selection_.compareCommand + kCompareSuffix[medium_];
    if (settings_[kNotCheckStr] == 1) cmd += " /nchkcs";
    if (settings_[kMacAsSn] == 1) cmd += " /macassn";
    if (settings_[kU2UnDev] == 1) cmd += " /u2undev";
    // The backup file is looked for in the tool folder before the start, so a missing one gives a
    // clear message and no run.
    if (selection_.bakFile.empty() || !FileExists(ToolPath(selection_.bakFile))) {
      ui_.MessageBox(msg::kNoBak, BoxStyle::Ok, BoxIcon::None);
      return;
    }
  }
  if (!RunCommandChecks(cmd)) return;
  if (!ListStillCurrent(listScan)) return;
  StartRun(cmd, kTimerCompare);
}

namespace {
// The MAC after a command line's "/nodeid" (any case), or nothing.
std::string TypedNodeIdOf(const std::string& command) {
  // Only the search uses the lower-cased copy. Lowering ASCII letters keeps every position, so the
  // offset found also fits the original, from which the MAC is cut as typed.
  const std::string lower = ToLowerAscii(command);
  const std::size_t at = lower.find("/nodeid ");
  if (at == std::string::npos) return {};
  // 8 is the length of "/nodeid " with its space; further spaces are skipped. In "/eeprom /NODEID
  // 001122334455 /w" the switch is at 8 and the MAC starts at 17.
  const std::size_t from = command.find_first_not_of(' ', at + 8);
  if (from == std::string::npos) return {};
  // Without a later space, find returns npos and the length becomes huge; substr then cuts at the
  // end of the text, which is the result wanted.
  return command.substr(from, command.find(' ', from) - from);
}
}  // namespace

// Treats the text as a switch word, then as a word for the UI mode, and otherwise as a command
// line for the tool. The words must match exactly, including case, and carry no slash.
void Dialog::OnEnterCommand() {
  if (Running()) {
    ui_.MessageBox(msg::kRunInProgress, BoxStyle::Ok, BoxIcon::Warning);
    return;
  }
  ui_.Show(IDC_PASS_BITMAP, false);
  ui_.Show(IDC_FAIL_BITMAP, false);
  ui_.ListReset(IDC_EXECUTE_LOG);
  ui_.SetText(IDC_RESULT_CODE, "");
  const std::string text = ui_.Text(IDC_COMMAND);
  if (text.empty()) {
    ui_.MessageBox(msg::kEmptyCommand, BoxStyle::Ok, BoxIcon::None);
    return;
  }
  struct Word {
    std::string_view word;
    int* target;
  };
  // Points at the live members, so a match changes the commands built from then on. A word can
  // only set its switch to 1; typing it again does not clear it.
  const Word words[] = {{"testmode", &testmode_},
                        {"nchkct", &nchkct_},
                        {"nchkac", &settings_[kNotCheckAC]},
                        {"nchkcs", &settings_[kNotCheckStr]},
                        {"nchkbcd", &settings_[kNotCheckBCD]},
                        {"chkbetapat", &settings_[kChkBetaPatch]},
                        {"u2undev", &settings_[kU2UnDev]},
                        {"macassn", &settings_[kMacAsSn]}};
  for (const Word& w : words)
    if (text == w.word) {
      *w.target = 1;
      ui_.SetText(IDC_COMMAND, "");
      return;
    }
  if (text == "EnableUI") {
    settings_[kEnableUI] = 1;
    EnableControls(true);
    deviceIndex_ = ui_.ComboSelection(IDC_DEVICE_SELECT);
    LayoutForChip();
    OnSelectionEnded(IDC_PROGRAM_ITEM);
    ui_.SetText(IDC_ISO_PATH, "");
    ui_.SetText(IDC_BIN_PATH, "");
  } else if (text == "DisableUI") {
    settings_[kEnableUI] = 0;
    EnableControls(true);
    RestoreLayout();
  } else if (text == "GrayOutMode") {
    settings_[kGrayOutMode] = 1;
    EnableControls(true);
    RestoreLayout();
  } else {
    // The added switch counts towards the length limit, so the check runs on the complete line.
    const std::string cmd = text + " /log";
    if (!RunCommandChecks(cmd)) return;
    // A typed "/nodeid" moves counters as the one of "Program NODEID ONLY".
    if (const std::string typed = TypedNodeIdOf(text); !typed.empty() && !TypedNodeIdAheadConfirmed(typed)) return;
    StartRun(cmd, kTimerEnter);
  }
  // Reached after a UI word or once StartRun returns. The refusals above return earlier and leave
  // the text in place for correction.
  ui_.SetText(IDC_COMMAND, "");
}

// Shared end of all four handlers. It starts the tool on a worker thread and returns at once;
// progress and completion are followed through the timer set at the end. Callers must have made
// sure that no run is active.
void Dialog::StartRun(const std::string& commandLine, int timerId) {
  // Removed first so that a log from an earlier run cannot be taken for the result of this one. It
  // is gone even when ToolMayStart then refuses.
  plat::RemoveFile(ToolPath("otptool.log"));
  if (!ToolMayStart()) return;
  auto worker = std::make_unique<Worker>();
  // The Worker lives on the heap, so this pointer stays valid when ownership moves to worker_
  // below. worker_ must keep it until the thread has finished.
  Worker* w = worker.get();
  // Local copies, captured by value, so the thread does not depend on tool_ or toolFolder_ staying
  // unchanged.
  const std::string program = ToolPath(tool_.executable);
  const std::string folder = toolFolder_;
  busy_ = 1;
  // The steady clock is not moved by changes to the system time, so it suits measuring how long
  // the run takes.
  runStart_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch()).count();
  ++toolStarts_;
  Stamp(Format("run-start %d", timerId));
  // Captures this for runner_ and Stamp, so the dialog must outlive the thread.
  w->thread = std::thread([this, w, program, commandLine, folder] {
    ToolProcess process = runner_.Start(program, commandLine, folder);
    if (process) {
      Stamp("tool-start");
      bool ended = false;
      // Waits in short steps up to a fixed total of kMaxWaitSteps times kWaitStepMs, so a tool
      // that hangs cannot hold the thread forever.
      for (int step = 0; step < kMaxWaitSteps && !ended; ++step) ended = runner_.Wait(process, kWaitStepMs);
      if (ended) Stamp("tool-exit");
      // Only a process that has ended is closed. One that outlasts the wait is handed over in
      // lingering, still open.
      if (ended) runner_.Close(process);
      else w->lingering = process;
    } else {
      w->startFailed = true;
    }
    // Set last and on every path, after lingering or startFailed has been stored.
    w->done = true;
  });
  worker_ = std::move(worker);
  progressPos_ = 1;
  EnableControls(false);
  // One tool at a time: no search and no typed command while this one runs.
  ui_.Enable(IDC_SEARCH, false);
  ui_.Enable(IDC_ENTER, false);
  // Typed commands and flash runs get an interval of 7000 ms, the others 1000 ms.
  ui_.SetTimer(timerId, (timerId == kTimerEnter || medium_ == kMediumFlash) ? 7000 : 1000);
  ui_.ProgressSetRange(IDC_PROGRESS, 0, 100);
}

}  // namespace otpui
