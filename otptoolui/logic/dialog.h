// The main dialog's logic: state, handlers and every operation behind them.
// It reaches the window only through ControlPort, the tool only through
// ToolRunner and the host only through HostPort and the platform layer
// (registry, power status, OS version, files).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "otptoolui/logic/controls.h"
#include "otptoolui/logic/ports.h"

namespace otpui {

// Where the front end runs: the folder it was started from and the tool it picked.
struct ToolChoice {
  std::string executable;  // file name, e.g. "Otpwriter64.exe"
  std::string subfolder;   // "Arm64", "x64" or "x86"
};
// The tool by host architecture and the front end's own file name ("ES" rule).
ToolChoice PickTool(HostArch arch, const std::string& ownModuleName);
// ARM64 counts only on Windows 10 or later.
HostArch EffectiveArch(HostArch reported);

inline constexpr int kMaxAdapters = 16;
inline constexpr int kMaxServiceKeys = 32;
inline constexpr int kMaxServiceNameChars = 31;
inline constexpr int kWaitStepMs = 5000;
inline constexpr int kMaxWaitSteps = 240;
inline constexpr std::size_t kMaxCommandChars = 259;
// Scans in a row while devices come or go during each.
inline constexpr int kMaxScanPasses = 3;

struct AdapterEntry {
  std::string mac;
  std::string model;
  std::string result;
  std::string serial;
  int packaging = 0;
  int efuseState = 0;
  int known = 0;
};

struct ServiceKey {
  std::string name;
  std::array<std::uint32_t, 2> saved{};  // the key, its Parameters subkey
  std::array<bool, 2> savedFlag{};
};

struct ChipSelection {
  std::string model;
  std::string cfgFile;
  std::string bakFile;
  std::string compareCommand;
};

// One value per configuration item: texts by item name, flags by item name.
struct ChipValues {
  std::map<std::string, std::string> text;
  std::map<std::string, int> flag;
};

struct Readback {
  std::string nodeId;
  std::string sn;
};

// The UI configuration record, in its order.
enum UiKey {
  kModSel, kFixMacAddr, kMgmtMacAddr, kEnableUI, kSWReset, kIncrement, kFource, kNotCheckAC, kNotCheckStr,
  kNotCheckBCD, kChkBetaPatch, kKeepAllLog, kMacAsSn, kSetU2SusPhy, kU2UnDev, kGrayOutMode, kUiKeyCount
};
using UiConfig = std::array<int, kUiKeyCount>;

class Dialog {
 public:
  // `startFolder` is the folder the front end was started from.
  Dialog(ControlPort& controls, ToolRunner& runner, HostPort& host, std::string startFolder);
  ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // ---- events ----------------------------------------------------------
  bool OnInitDialog();
  void OnCommand(int id);          // buttons and check boxes
  void OnSelectionEnded(int id);   // combo boxes
  void OnTimer(int id);
  int OnDeviceChange(std::uint32_t event, std::uint32_t deviceType);
  void OnSysCommand(std::uint32_t command);
  // The text colour of a control that the dialog draws itself (the result
  // code and the red warning line); nothing for the others.
  std::optional<std::uint32_t> OnCtlColor(int id) const;
  // Gives every control the colour OnCtlColor has for it, as the window does
  // when it is first drawn.
  void ApplyControlColours();
  void OnCancel();                 // Esc, close box, EXIT

  // ---- operations (also used by tests) -----------------------------------
  UiConfig ReadUiConfig();
  bool WriteGuiMode(int mode);
  bool WriteUiConfig();
  void ScanAdapters();
  void ResetAdapters();
  void ReparseAdapterList();
  int QueryDriverServiceKeys(int* count);
  int RaiseDriverOption();
  int RestoreDriverOption();
  void OnProgram();
  void OnDump();
  void OnCompare();
  void OnEnterCommand();
  void OnExit();
  void OnSaveCfg();
  void EnableControls(bool enable);
  void EnableProgramItemControls();
  void LayoutForChip();
  // The layout of the model, then the limits of a specific program item.
  void RestoreLayout();
  // Selects `item` in IDC_PROGRAM_ITEM and makes it the program item.
  void SelectProgramItem(int item);
  void SelectChipModel();
  void ApplyModelDefaults();
  int ValidateInputs(int programItem);
  // `saving`: Save CFG (a refusal says to save again), else a Program.
  bool WriteChipCfg(bool saving = false);
  int ParseChipCfg(const std::string& fileName);
  // A chip CFG or NodeID file about to be written; `handsOut`: the tool takes
  // the NODEID of the next Program from it.
  struct CounterWrite {
    std::string fileName;
    std::string text;
    bool handsOut;
  };
  // The one check before a chip CFG or NodeID file is written: false, after a
  // message and with the CFG files read into the controls again, when a write
  // would move a file's NODEID or serial number below what it holds, or
  // would hand out a NODEID that a CFG file of the folder may have handed out
  // or that the station's ledger holds.
  bool CounterWritesAllowed(const std::vector<CounterWrite>& writes, bool saving);
  // Moves the NODEID the controls show past every NODEID a CFG file of the
  // folder may have handed out in the range the controls show.
  void ShowNextFreeNode();
  // With "Increment": false, after a message, when the chip CFG about to be
  // written would have the tool hand out a serial number the station's
  // ledger holds for the file's VID and PID (the CFG files are then read
  // into the controls again), when none is left up to FF FF FF, or when it
  // holds the last one, FF FF FF, and the operator goes back.
  bool SerialWriteAllowed(const std::vector<CounterWrite>& writes, bool saving);
  // With "Increment": moves the serial number the controls show past every
  // one the station's ledger holds for the VID and PID the controls show.
  void ShowNextFreeSerial();
  // False, after a message, when the typed "Program NODEID ONLY" MAC is one
  // the station may have handed out and is not the chosen board's list entry
  // (whether the board carries it is the tool's to decide, by its medium).
  bool TypedNodeIdAllowed();
  // False when the typed "Program NODEID ONLY" MAC lies ahead of a CFG
  // file's counter in its range and the operator, told which NODEIDs that
  // counter would then never hand out, chooses to go back.
  // False, after "No NODEID is left up to ENDID", when fewer NODEIDs are
  // left from the one shown up to ENDID than `boards`.
  bool NodeIdsLeftFor(int boards);
  // `typed`: the MAC typed (the edit's, or a command box's "/nodeid").
  bool TypedNodeIdAheadConfirmed(const std::string& typed);
  int ParseRunResults(bool dumpOrCompare, int mode);
  int ParseRunLog(bool dumpOrCompare, int mode);
  void ShowDumpedValues();
  bool AppendHistoryLog(const std::string& stamp, const std::string& mac, const std::string& action, int verdict,
                        bool selectAll);
  // Appends rows to the history log, its header first when the file is new;
  // false, after a message, when it cannot be written.
  bool AppendHistoryRows(const std::string& rows);
  std::string CurrentChipName() const;
  int CurrentChipPackaging() const;
  bool Holds(int featureIndex) const;

  // ---- state, read by tests -----------------------------------------------
  const ToolChoice& Tool() const { return tool_; }
  const std::string& ToolFolder() const { return toolFolder_; }
  std::string ToolPath(const std::string& fileName) const;
  const std::vector<AdapterEntry>& Adapters() const { return adapters_; }
  int AdapterCount() const { return rowCount_; }
  int UnknownCount() const { return unknownCount_; }
  int UsableCount() const { return usableCount_; }
  bool MixedModels() const { return mixedModels_; }
  const std::vector<ServiceKey>& ServiceKeys() const { return serviceKeys_; }
  const ChipSelection& Selection() const { return selection_; }
  ChipValues& Values() { return values_; }
  const std::array<Readback, kMaxAdapters>& Readbacks() const { return readback_; }
  int Medium() const { return medium_; }
  int ProgramItem() const { return programItem_; }
  int DeviceIndex() const { return deviceIndex_; }
  const UiConfig& Settings() const { return settings_; }
  int& Setting(UiKey key) { return settings_[key]; }
  bool Busy() const { return busy_.load(); }
  // Runs just before a scan or run stops being busy. The device notifier
  // hands it the events its sources hold by then, so that a change made
  // while busy counts as one whatever the lag of the thread that reads them.
  void SetBeforeIdle(std::function<void()> beforeIdle) { beforeIdle_ = std::move(beforeIdle); }
  // Whether devices came or went from the given time (steady clock,
  // nanoseconds) on, every change made by then raised first. Asked once a
  // scan, a Dump, a Compare or a typed command has ended: when they did, the
  // list is scanned again (the events of a busy time reach no handler); and
  // before a command on a list entry starts: when they did since the last
  // scan began, the list is scanned again and the command starts nothing.
  void SetDevicesChanged(std::function<bool(std::int64_t)> changed) { devicesChanged_ = std::move(changed); }
  // When the last scan began (steady clock, nanoseconds; 0 before the first):
  // device events from before it are already in its result.
  std::int64_t LastScanStart() const { return scanStart_.load(); }
  bool Running() const { return worker_ != nullptr; }
  bool WorkerFinished() const;
  bool Exiting() const { return exiting_; }
  std::uint32_t ResultColour() const { return resultColour_; }
  const std::string& VersionText() const { return versionText_; }
  int VersionValid() const { return versionValid_; }
  int Testmode() const { return testmode_; }
  int Nchkct() const { return nchkct_; }
  // Number of tool starts since construction, and the wait steps of the last scan.
  int ToolStarts() const { return toolStarts_; }

 private:
  // The worker thread of a run: it starts the tool and waits for it.
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
    ToolProcess lingering;  // the start timed out: the tool may still run
    bool startFailed = false;
  };

  // tool starts
  bool StartAndWait(const std::string& parameters, const char* timeoutMessage, int* waitBudget);
  bool ToolMayStart();
  void StartRun(const std::string& commandLine, int timerId);
  bool ParseAdapterLine(const std::string& line, bool setKnown);
  bool RunCommandChecks(const std::string& commandLine);
  bool AllowedMedium();
  bool RefuseEepromAuto(const AdapterEntry& row, bool program);
  std::string FlashSizePart() const;
  std::string MediumWord() const;
  std::string ProgramSwitches() const;
  int DriverOptionPass(bool raise);

  // completion
  void CompleteRun(int timerId);
  std::string TimeStamp() const;
  // The chosen adapter's MAC address without ":" (empty with "Select All").
  std::string SelectedAdapterMac() const;
  bool CopyLogFile(const std::string& stamp);
  void ShowResult(bool pass, const std::string& code, std::uint32_t colour);

  // CFG files
  bool CheckCfgFields(std::string* message) const;
  // After a scan has read the files: whether the station's ledger holds no
  // NODEID (deleted or emptied) while a CFG file of the folder shows NODEIDs
  // handed out (its STARTID below its NODEID); said once (SayLedgerMissing).
  void CheckLedgerKept();
  void SayLedgerMissing(const std::string& cfgFile);
  // Writes the files in order once CounterWritesAllowed has passed them all.
  bool WriteCfgFiles(const std::vector<CounterWrite>& writes, bool saving);

  ControlPort& ui_;
  ToolRunner& runner_;
  HostPort& host_;
  std::string startFolder_;
  std::string toolFolder_;
  ToolChoice tool_;

  UiConfig settings_{};
  int medium_ = 0;
  int programItem_ = 0;
  // The Program run under way: its program item and, for NODEID ONLY, the MAC it sent.
  int runItem_ = 0;
  std::string runNodeId_;
  int deviceIndex_ = 0;
  int testmode_ = 0;
  int nchkct_ = 0;
  bool exiting_ = false;
  // The loss of the station's ledger has been said (CheckLedgerKept).
  bool ledgerMissingSaid_ = false;
  // The last move of the NODEID shown past unspent NODEIDs that was said
  // (ShowNextFreeNode), so that reading the files again says it once.
  std::string passedOverSaid_;
  int progressPos_ = 0;
  std::uint32_t resultColour_ = 0;
  std::atomic<int> busy_{0};
  std::atomic<std::int64_t> scanStart_{0};
  // When the last run began (steady clock, nanoseconds).
  std::int64_t runStart_ = 0;
  std::function<bool(std::int64_t)> devicesChanged_;
  // After a Dump, Compare or typed command: the list again when devices came or went.
  void ScanIfDevicesChanged();
  // One scan; ScanAdapters repeats it while devices come or go during it.
  void ScanOnce();
  // Before a command on a list entry starts: true when the list the operator
  // chose from (the scan that began at `listScan`) is still the fixture's.
  // Otherwise, after the list is scanned again where devices came or went,
  // a message: the command starts nothing.
  bool ListStillCurrent(std::int64_t listScan);
  std::function<void()> beforeIdle_;
  // The end of a busy time: the device events of that time first.
  void EndBusy();
  // Holds the dialog's thread (the host's sleep); the input that came
  // meanwhile is dropped. Every wait of the dialog's thread, this one and the
  // waits for the tool, ends so.
  void Hold(std::uint32_t milliseconds);

  std::vector<AdapterEntry> adapters_;
  int rowCount_ = 0;
  int unknownCount_ = 0;
  int usableCount_ = 0;
  bool mixedModels_ = false;
  std::vector<ServiceKey> serviceKeys_;

  ChipSelection selection_;
  ChipValues values_;
  std::array<Readback, kMaxAdapters> readback_{};
  std::string versionText_;
  int versionValid_ = 0;

  std::unique_ptr<Worker> worker_;
  ToolProcess lingering_;  // a tool start that timed out and may still run
  int toolStarts_ = 0;
};

}  // namespace otpui
