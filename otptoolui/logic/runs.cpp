// Starting the tool: scans, resets, driver service keys and DrvOption, and the
// four runs with their command lines.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "otptoolui/logic/dialog.h"
#include "otptoolui/logic/files.h"
#include "otptoolui/logic/messages.h"
#include "otptoolui/logic/models.h"
#include "otptoolui/logic/stamps.h"
#include "otptoolui/logic/text.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/textfile.h"
#include "platform/utf16.h"

namespace otpui {

Dialog::~Dialog() {
  if (worker_ && worker_->thread.joinable()) worker_->thread.join();
  if (lingering_) runner_.Close(lingering_);
}

bool Dialog::WorkerFinished() const { return !worker_ || worker_->done.load(); }

void Dialog::EndBusy() {
  if (beforeIdle_) beforeIdle_();
  busy_ = 0;
}

void Dialog::Hold(std::uint32_t milliseconds) {
  host_.Sleep(milliseconds);
  ui_.DropQueuedInput();
}

// ---- starting the tool ------------------------------------------------------

bool Dialog::ToolMayStart() {
  if (!lingering_) return true;
  if (runner_.Wait(lingering_, 0)) {
    runner_.Close(lingering_);
    lingering_ = {};
    return true;
  }
  // A tool that timed out still runs: a second one would work the same adapters.
  ui_.MessageBox(msg::kToolStillRunning, BoxStyle::Ok, BoxIcon::Warning);
  return false;
}

// One start with its waits. `waitBudget` counts the wait steps left (shared by
// the tries of a scan). False when the tool did not start or did not end.
bool Dialog::StartAndWait(const std::string& parameters, const char* timeoutMessage, int* waitBudget) {
  // Nothing of an earlier start may pass for this one's result.
  plat::RemoveFile(ToolPath("otptool.log"));
  if (!ToolMayStart()) return false;
  ToolProcess process = runner_.Start(ToolPath(tool_.executable), parameters, toolFolder_);
  ++toolStarts_;
  Stamp("tool-start");
  if (!process) {
    ui_.MessageBox(msg::kToolNotStarted, BoxStyle::Ok, BoxIcon::Error);
    return false;
  }
  while (*waitBudget > 0) {
    --*waitBudget;
    if (runner_.Wait(process, kWaitStepMs)) {
      Stamp("tool-exit");
      runner_.Close(process);
      ui_.DropQueuedInput();
      return true;
    }
  }
  ui_.DropQueuedInput();
  ui_.MessageBox(timeoutMessage, BoxStyle::Ok, BoxIcon::None);
  // Still running: it stays tracked so that no second tool starts meanwhile.
  lingering_ = process;
  return false;
}

void Dialog::ResetAdapters() {
  std::string params = "/rest /all /nchkdss";
  if (settings_[kNotCheckAC]) params += " /nchkac";
  int budget = kMaxWaitSteps;
  StartAndWait(params, msg::kTimeoutReset, &budget);
}

// ---- adapter lines ------------------------------------------------------------

namespace {

// Splits at `first` for the first piece and at `later` for the rest; runs of
// delimiters count as one, and an empty piece ends the line.
std::vector<std::string> SplitPieces(const std::string& line, char first, char later) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  char delim = first;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == delim) ++pos;
    std::size_t end = line.find(delim, pos);
    if (end == std::string::npos) end = line.size();
    if (end == pos) break;
    pieces.push_back(line.substr(pos, end - pos));
    pos = end;
    delim = later;
  }
  return pieces;
}

bool IsHexPair(std::string_view s) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  return s.size() >= 2 && hex(s[0]) && hex(s[1]);
}

}  // namespace

// Only a line of the adapter form ("#HH " and a MAC address in parentheses)
// makes a row; at most 16 rows are stored, the count goes on.
bool Dialog::ParseAdapterLine(const std::string& line, bool setKnown) {
  if (line.empty() || line[0] != '#') return false;
  if (line.size() < 4 || !IsHexPair(std::string_view(line).substr(1, 2)) || line[3] != ' ') return false;
  std::size_t open = line.find('(');
  std::size_t close = open == std::string::npos ? open : line.find(')', open);
  if (open == std::string::npos || close == std::string::npos || close - open != 18) return false;

  std::vector<std::string> pieces = SplitPieces(line, '(', '-');
  AdapterEntry row;
  if (pieces.size() > 1) row.mac = Left(Right(pieces[1], 19), 17);
  if (pieces.size() > 2) row.model = RemoveBlanks(pieces[2]);
  if (setKnown) row.known = row.model == "UNKNOWN" ? 0 : 1;
  std::size_t next = 4;
  if (pieces.size() > 3) {
    row.packaging = LeadingDecimal(RemoveBlanks(pieces[3]));
    if (row.model == "QML7310B" || row.model == "QML7350B" || row.model == "QML7320vA") {
      row.serial = "N/A";
    } else if (pieces.size() > 4) {
      row.serial = pieces[4].size() >= 2 ? pieces[4].substr(1, pieces[4].size() - 2) : std::string();
      next = 5;
    } else {
      row.serial = "N/A";
    }
  }
  if (pieces.size() > next + 2) row.efuseState = LeadingDecimal(RemoveBlanks(pieces[next + 2]));
  if (rowCount_ < kMaxAdapters) adapters_[static_cast<std::size_t>(rowCount_)] = row;
  ++rowCount_;
  return true;
}

// A board that came or went while a scan ran is listed though gone (or is
// missing), and the events of that busy time reach no handler: the list is
// read again while devices came or went during the scan, a few passes at
// most (a fixture that keeps changing is caught before a command instead).
void Dialog::ScanAdapters() {
  for (int pass = 0; pass < kMaxScanPasses; ++pass) {
    ScanOnce();
    if (exiting_ || !devicesChanged_ || !devicesChanged_(scanStart_.load())) break;
  }
}

void Dialog::ScanOnce() {
  busy_ = 1;
  scanStart_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch()).count();
  Stamp("scan-begin");
  if (RaiseDriverOption() == 0) ResetAdapters();
  ui_.Enable(IDC_SEARCH, false);
  adapters_.assign(kMaxAdapters, AdapterEntry{});
  mixedModels_ = false;

  const std::string params = settings_[kNotCheckAC] ? "/nchkac /s" : "/s";
  int budget = kMaxWaitSteps;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (budget == 0) {
      ui_.MessageBox(msg::kTimeoutScan, BoxStyle::Ok, BoxIcon::None);
      continue;
    }
    StartAndWait(params, msg::kTimeoutScan, &budget);
    auto lines = ReadTextLines(ToolPath("otptool.log"));
    if (!lines) {
      rowCount_ = unknownCount_ = usableCount_ = 0;
      EndBusy();
      ui_.Enable(IDC_SEARCH, true);
      Stamp("scan-end");
      return;
    }
    rowCount_ = unknownCount_ = usableCount_ = 0;
    adapters_.assign(kMaxAdapters, AdapterEntry{});
    bool sawHash = false;
    for (const std::string& line : *lines) {
      if (!line.empty() && line[0] == '#') sawHash = true;
      ParseAdapterLine(line, false);
    }
    Hold(50);
    if (sawHash) break;
  }

  ui_.ComboReset(IDC_DEVICE_SELECT);
  ui_.ComboAdd(IDC_DEVICE_SELECT, "Select All");
  const std::string* previousKnown = nullptr;
  const int stored = std::min(rowCount_, kMaxAdapters);
  for (int j = 0; j < stored; ++j) {
    AdapterEntry& row = adapters_[static_cast<std::size_t>(j)];
    if (row.model == "UNKNOWN") {
      ++unknownCount_;
      row.known = 0;
      ui_.MessageBox(msg::kUnknownCard, BoxStyle::Ok, BoxIcon::None);
    } else {
      row.known = 1;
      if (row.model == "NotSupportThisAdapter!!!") ui_.MessageBox(msg::kNotSupportCard, BoxStyle::Ok, BoxIcon::None);
      if (previousKnown && *previousKnown != row.model) mixedModels_ = true;
      previousKnown = &row.model;
    }
    ui_.ComboAdd(IDC_DEVICE_SELECT, Format("%02d %s (%s)", j, row.model.c_str(), row.mac.c_str()));
  }
  usableCount_ = rowCount_ - unknownCount_;
  if (rowCount_ > 0 && usableCount_ != 0) {
    ui_.Enable(IDC_PROGRAM, true);
    ui_.ComboSelect(IDC_DEVICE_SELECT, usableCount_ == 1 ? 1 : 0);
    deviceIndex_ = ui_.ComboSelection(IDC_DEVICE_SELECT);
  } else {
    ui_.Enable(IDC_PROGRAM, false);
    ui_.ComboReset(IDC_DEVICE_SELECT);
    for (const char* m : {"QML7350B", "QML7350BNM", "QML7350BM", "QML7320vA"}) ui_.ComboAdd(IDC_DEVICE_SELECT, m);
    ui_.ComboSelect(IDC_DEVICE_SELECT, 0);
  }
  ui_.Enable(IDC_COMPARE, false);
  ui_.Enable(IDC_DUMP, false);
  ui_.Enable(IDC_SEARCH, true);
  // The list is rebuilt and the edits are refilled from the CFG file: a
  // specific program item would run with values the operator did not type.
  SelectProgramItem(0);
  LayoutForChip();
  SelectChipModel();
  CheckLedgerKept();
  EndBusy();
  Stamp("scan-end");
}

void Dialog::ReparseAdapterList() {
  adapters_.assign(kMaxAdapters, AdapterEntry{});
  rowCount_ = 0;
  auto lines = ReadTextLines(ToolPath("otptool.log"));
  if (!lines) return;
  int empties = 0;
  bool reachedEnd = true;
  for (const std::string& line : *lines) {
    if (line.empty() && ++empties == 2) {
      reachedEnd = false;
      break;
    }
    ParseAdapterLine(line, true);
  }
  if (reachedEnd) Hold(50);
}

// ---- driver service keys and DrvOption ------------------------------------------

int Dialog::QueryDriverServiceKeys(int* count) {
  if (!plat::IsWindowsVersionOrGreater(10, 0) && !plat::IsWindowsVersionOrGreater(6, 2)) return 1;
  const std::string params = settings_[kNotCheckAC] ? "/nchkac /drvsrvkey" : "/drvsrvkey";
  int budget = kMaxWaitSteps;
  StartAndWait(params, msg::kTimeoutService, &budget);
  auto lines = ReadTextLines(ToolPath("otptool.log"));
  if (!lines) return 1;
  int expected = 0;
  bool announced = false;
  for (const std::string& line : *lines) {
    if (line.starts_with("## ServiceKeyCount = ")) {
      expected = LeadingDecimal(Right(line, 2));
      if (expected != 0) announced = true;
    } else if (announced && line.size() > 2 && line.starts_with("- ")) {
      std::string name = line.substr(2);
      bool known = false;
      for (const ServiceKey& k : serviceKeys_) known = known || k.name == name;
      // A name that does not fit the table, or a table that is full, is not stored.
      if (!known && name.size() <= static_cast<std::size_t>(kMaxServiceNameChars) &&
          serviceKeys_.size() < static_cast<std::size_t>(kMaxServiceKeys))
        serviceKeys_.push_back(ServiceKey{name, {}, {}});
    }
  }
  if (static_cast<int>(serviceKeys_.size()) < expected)
    ui_.MessageBox(msg::kServiceParse, BoxStyle::Ok, BoxIcon::None);
  if (count) *count = static_cast<int>(serviceKeys_.size());
  return 1;
}

namespace {

// One "DrvOption" value of an open key: raise bit 0 or restore the saved value.
// -1: a write failed; 0: a value was written; 1: nothing written.
int DrvOptionValue(plat::HKEY key, bool raise, std::uint32_t& saved, bool& savedFlag) {
  std::uint32_t type = 0, value = 0, size = sizeof(value);
  long rc = plat::RegQueryValueExW(key, u"DrvOption", &type, reinterpret_cast<std::uint8_t*>(&value), &size);
  if (rc != plat::kErrorSuccess || type != plat::REG_DWORD || size != sizeof(value)) return 1;
  std::uint32_t target = value;
  if (raise) {
    if (!savedFlag) {
      saved = value;
      savedFlag = true;
    }
    target = value | 1u;
  } else {
    if (!savedFlag) return 1;
    target = saved;
  }
  if (target == value) return 1;
  rc = plat::RegSetValueExW(key, u"DrvOption", plat::REG_DWORD, reinterpret_cast<const std::uint8_t*>(&target),
                            sizeof(target));
  return rc == plat::kErrorSuccess ? 0 : -1;
}

}  // namespace

int Dialog::DriverOptionPass(bool raise) {
  int result = 1;
  for (ServiceKey& entry : serviceKeys_) {
    if (raise && entry.name.find("cx") != std::string::npos) continue;
    std::u16string path = u"SYSTEM\\CurrentControlSet\\Services\\" + plat::Utf8ToUtf16(entry.name);
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, path.c_str(), &key) != plat::kErrorSuccess) continue;
    int r = DrvOptionValue(key, raise, entry.saved[0], entry.savedFlag[0]);
    if (r < 0) {
      plat::RegCloseKey(key);
      return 0;
    }
    if (r == 0) result = 0;
    std::uint32_t subKeys = 0;
    if (plat::RegQueryInfoKeyW(key, &subKeys, nullptr) != plat::kErrorSuccess) {
      plat::RegCloseKey(key);
      return 0;
    }
    if (subKeys > 0 && (raise || entry.savedFlag[1])) {
      plat::HKEY params = nullptr;
      if (plat::RegOpenKeyExW(key, u"Parameters", &params) == plat::kErrorSuccess) {
        r = DrvOptionValue(params, raise, entry.saved[1], entry.savedFlag[1]);
        plat::RegCloseKey(params);
        if (r < 0) {
          plat::RegCloseKey(key);
          return 0;
        }
        if (r == 0) result = 0;
      }
    }
    plat::RegCloseKey(key);
  }
  return result;
}

int Dialog::RaiseDriverOption() {
  if (!plat::IsWindowsVersionOrGreater(10, 0) && !plat::IsWindowsVersionOrGreater(6, 2)) return 1;
  int count = 0;
  QueryDriverServiceKeys(&count);
  return DriverOptionPass(true);
}

int Dialog::RestoreDriverOption() {
  if (!plat::IsWindowsVersionOrGreater(10, 0) && !plat::IsWindowsVersionOrGreater(6, 2)) return 1;
  return DriverOptionPass(false);
}

}  // namespace otpui
