// Chip CFG files and NodeID files: writing them from the controls and reading
// them back into the controls.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "otptoolui/logic/dialog.h"
#include "otptoolui/logic/files.h"
#include "otptoolui/logic/items.h"
#include "otptoolui/logic/messages.h"
#include "otptoolui/logic/models.h"
#include "otptoolui/logic/text.h"
#include "platform/filelock.h"
#include "platform/serial_text.h"
#include "platform/station_ledger.h"
#include "platform/station_rules.h"
#include "platform/textfile.h"

namespace otpui {

namespace {

using F = Feature;

// k groups of two characters separated by one blank.
std::string Pairs(const std::string& text, int k) {
  std::string out;
  for (int i = 0; i < k; ++i) {
    if (i) out += ' ';
    out += text.substr(static_cast<std::size_t>(2 * i), 2);
  }
  return out;
}

bool IsHexText(const std::string& text) {
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Printable ASCII without ';' (which would start a comment in the tool's reader).
bool IsPlainText(const std::string& text) {
  for (char c : text)
    if (c < 0x20 || c > 0x7E || c == ';') return false;
  return true;
}

// A line as the dialog reads it: a ';' in the first column makes a comment;
// the keyword is the first piece of the line split at '=' (leading '='
// skipped) without its blanks, the value the next piece. False for a comment
// or a line without a keyword.
bool SplitCfgLine(const std::string& line, std::string* keyword, std::string* value) {
  if (!line.empty() && line[0] == ';') return false;
  std::size_t start = line.find_first_not_of('=');
  if (start == std::string::npos) return false;
  std::size_t eq = line.find('=', start);
  *keyword = RemoveBlanks(line.substr(start, eq == std::string::npos ? std::string::npos : eq - start));
  value->clear();
  if (eq != std::string::npos) {
    std::size_t end = line.find('=', eq + 1);
    *value = line.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
  }
  return !keyword->empty();
}

// The counters of a chip CFG or NodeID file, what the CFG files show spent,
// the ledger and the next free NODEID are the station's one rule
// (platform/station_rules.h), which the tool refuses by: the dialog's
// checks are a preview of the tool's verdict.
using Counters = plat::StationCounters;
using HandedOut = plat::StationHandedOut;

std::optional<std::uint64_t> MacNumber(const std::string& text) { return plat::StationMacNumber(text); }

std::string MacText(std::uint64_t value) { return Format("%012llX", static_cast<unsigned long long>(value)); }

Counters CountersOfFile(const std::string& path) {
  auto lines = ReadTextLines(path, plat::kStationCfgBytes);
  if (!lines) return Counters{};
  std::string text;
  for (const std::string& line : *lines) text += line + "\n";
  return plat::ParseStationCounters(text);
}

HandedOut HandedOutIn(const std::string& folder) { return plat::ReadStationHandedOut(folder); }

// The refusal of a ledger with a line that is no entry, or nothing.
std::string LedgerRefusal(const HandedOut& h) {
  if (!h.ledgerBadLine) return {};
  return Format(msg::kLedgerBadLine, plat::kStationLedgerName, h.ledgerBadLine);
}

// Where a value comes from, as the operator reads it: the file, or the
// station's record of MACs handed out.
std::string SourceText(const std::string& from) {
  return from == plat::kStationLedgerName ? Format(msg::kLedgerName, plat::kStationLedgerName) : from;
}

// The station's next free NODEID (plat::NextFreeStationNode), *from as the
// operator reads it.
std::optional<std::uint64_t> NextFreeNode(const HandedOut& h, std::uint64_t node, std::optional<std::uint64_t> end,
                                          std::string* from = nullptr) {
  std::string source;
  const auto next = plat::NextFreeStationNode(h, node, end, &source);
  if (from && !source.empty()) *from = SourceText(source);
  return next;
}

// A serial number as a number, the way the tool reads the CFG line: six
// hexadecimal digits, the first two characters of each of exactly three
// values. Nothing for a text the tool would refuse.
std::optional<std::uint32_t> SerialNumber(const std::string& text) { return plat::SerialTextNumber(text); }

}  // namespace

// Every write of a chip CFG or NodeID file goes through this check, before
// either file is written. A file's NODEID and serial number never move below
// what the file holds; a changed STARTID/ENDID pair enters a new range, whose
// NODEID may lie lower as long as it reaches nothing that a file has handed
// out. The file the tool takes its NODEID from (the NodeID file with the
// management MAC, else the chip CFG) reaches no number that any CFG file of
// the folder may have handed out, its own old range included: two counters
// over one range would give two boards one MAC address.
bool Dialog::CounterWritesAllowed(const std::vector<CounterWrite>& writes, bool saving) {
  const char* item = nullptr;
  std::string next, from, refusal;
  std::optional<HandedOut> handed;
  // A NODEID typed ahead of its file's counter within the range: the
  // NODEIDs between that the station never handed out are never handed out.
  struct Ahead {
    std::uint64_t typed, counter;
    std::pair<std::uint64_t, std::uint64_t> unspent;
    std::string file;
  };
  std::optional<Ahead> ahead;
  for (const CounterWrite& w : writes) {
    const Counters now = plat::ParseStationCounters(w.text);
    const Counters held = CountersOfFile(ToolPath(w.fileName));
    const bool newRange = held.start && held.end && (held.start != now.start || held.end != now.end);
    from = plat::ExistingFileName(ToolPath(w.fileName));
    // Within its range a file's NODEID only moves up; the file the tool
    // hands out from reaches nothing the station has handed out. The value
    // named is the one the controls show once the files are read again.
    std::optional<std::uint64_t> allowed;
    if (now.node && held.node && !newRange && *now.node < *held.node) allowed = *held.node;
    if (w.handsOut && now.node) {
      if (!handed) handed = HandedOutIn(toolFolder_);
      if (refusal = LedgerRefusal(*handed); !refusal.empty()) break;
      const std::uint64_t base = std::max(*now.node, allowed.value_or(*now.node));
      const std::optional<std::uint64_t> end = allowed ? held.end : now.end;
      const std::optional<std::uint64_t> free = NextFreeNode(*handed, base, end, &from);
      // A range with no NODEID left up to its ENDID hands out nothing more.
      if (!free) {
        refusal = Format(msg::kRangeUsedUp, MacText(*end).c_str());
        break;
      }
      if (*free != *now.node) allowed = *free;
      if (!allowed && !newRange && held.node && *now.node > *held.node && !ahead) {
        const auto counter = NextFreeNode(*handed, *held.node, held.end);
        if (counter && *now.node > *counter)
          if (const auto unspent = plat::StationUnspentSpan(*handed, *counter, *now.node - 1))
            ahead = Ahead{*now.node, *counter, *unspent, plat::ExistingFileName(ToolPath(w.fileName))};
      }
    }
    if (allowed) {
      item = "NODEID";
      next = MacText(*allowed);
      // The file the tool hands out from is what the edits show again: the
      // value named is its NODEID as they will show it (moved past what the
      // files and the ledger hold in its range), not one of the range typed.
      if (w.handsOut && held.node) {
        if (!handed) handed = HandedOutIn(toolFolder_);
        from = plat::ExistingFileName(ToolPath(w.fileName));
        if (const auto shown = NextFreeNode(*handed, *held.node, held.end, &from)) next = MacText(*shown);
      }
    }
    // The serial number the tool would count on from, as numbers.
    if (const auto heldSn = held.sn ? SerialNumber(*held.sn) : std::nullopt; !item && now.sn && heldSn) {
      const auto shownSn = SerialNumber(*now.sn);
      if (!shownSn) {
        refusal = Format(msg::kCfgFieldBad, "SN");
        break;
      }
      if (*shownSn < *heldSn) {
        item = "SN";
        next = RemoveBlanks(*held.sn);
      }
    }
    if (item) break;
  }
  if (!item && refusal.empty()) {
    if (!ahead) return true;
    const std::string question =
        Format(msg::kCounterTypedAhead, MacText(ahead->typed).c_str(), MacText(ahead->counter).c_str(),
               ahead->file.c_str(), MacText(ahead->unspent.first).c_str(), MacText(ahead->unspent.second).c_str(),
               saving ? "Save" : "Program", MacText(ahead->typed).c_str());
    if (ui_.MessageBox(question, BoxStyle::YesNoDefaultNo, BoxIcon::Question) == BoxAnswer::Yes) return true;
    SelectChipModel();
    return false;
  }
  ui_.MessageBox(item ? Format(msg::kBelowCfg, item, next.c_str(), from.c_str(), saving ? "save" : "Program")
                      : refusal,
                 BoxStyle::Ok, BoxIcon::Warning);
  // What the window shows again is what the next Program writes.
  SelectChipModel();
  return false;
}

bool Dialog::NodeIdsLeftFor(int boards) {
  const auto node = MacNumber(ui_.Text(IDC_MAC_CURRENT));
  const auto end = MacNumber(ui_.Text(IDC_MAC_MAXIMUM));
  if (!node || !end || boards <= 0) return true;
  const HandedOut handed = HandedOutIn(toolFolder_);
  if (!LedgerRefusal(handed).empty()) return true;  // refused with its own text
  const auto free = NextFreeNode(handed, *node, end);
  const std::uint64_t left = free ? *end - *free + 1 : 0;
  if (left >= static_cast<std::uint64_t>(boards)) return true;
  ui_.MessageBox(Format(msg::kRangeUsedUp, MacText(*end).c_str()), BoxStyle::Ok, BoxIcon::Warning);
  return false;
}

void Dialog::CheckLedgerKept() {
  const HandedOut handed = HandedOutIn(toolFolder_);
  if (!handed.ledger.empty()) ledgerMissingSaid_ = false;  // a later loss is said again
  if (const std::string file = plat::StationFileOutlivingLedger(handed); !file.empty()) SayLedgerMissing(file);
}

// The NODEID the controls show, moved past every number that the station may
// have handed out in its range: after a run with the management MAC the chip
// CFG stays behind the NodeID file that was advanced (and the other way
// round), a typed NODEID or another range may have handed out what lies
// ahead, and the next Program takes the edits.
void Dialog::ShowNextFreeNode() {
  const auto node = MacNumber(ui_.Text(IDC_MAC_CURRENT));
  if (!node) return;
  // A used-up range keeps what it shows: Program then refuses it.
  const HandedOut handed = HandedOutIn(toolFolder_);
  std::string from;
  const auto free = NextFreeNode(handed, *node, MacNumber(ui_.Text(IDC_MAC_MAXIMUM)), &from);
  if (!free || *free == *node) return;
  ui_.SetText(IDC_MAC_CURRENT, MacText(*free));
  // NODEIDs passed over that the station never handed out are retired by the
  // next Program: said once for each such move.
  const auto unspent = plat::StationUnspentSpan(handed, *node, *free - 1);
  if (!unspent) return;
  const std::string said = MacText(*node) + ">" + MacText(*free);
  if (said == passedOverSaid_) return;
  passedOverSaid_ = said;
  ui_.MessageBox(Format(msg::kCounterPassedOver, MacText(*node).c_str(), MacText(*free).c_str(), from.c_str(),
                        MacText(unspent->first).c_str(), MacText(unspent->second).c_str()),
                 BoxStyle::Ok, BoxIcon::Warning);
}

// A typed MAC that the ledger then holds moves every counter whose range
// holds it past it (the counter never hands out a number the station handed
// out), so the NODEIDs between that counter and the typed MAC are never
// handed out: one typo could retire a whole block. The operator is told
// first and may go back: once for the files whose counters stand alike (a
// station's model files often share one range), their names listed.
bool Dialog::TypedNodeIdAheadConfirmed(const std::string& typedText) {
  const auto typed = MacNumber(typedText);
  if (!typed) return true;
  HandedOut handed = HandedOutIn(toolFolder_);
  const std::vector<plat::StationCounterFile>& files = handed.files;  // by name
  HandedOut after = handed;
  after.ledger.insert(std::upper_bound(after.ledger.begin(), after.ledger.end(), *typed), *typed);
  struct Passed {
    std::uint64_t now;
    std::string next, names;
  };
  std::vector<Passed> passed;
  for (const plat::StationCounterFile& f : files) {
    const Counters& c = f.counters;
    if (!c.node || !c.end || *typed <= *c.node || *typed > *c.end) continue;
    // The counter as the edits would show it now, and after the typed MAC.
    const auto now = NextFreeNode(handed, *c.node, c.end);
    if (!now || *typed <= *now) continue;  // at the counter's own next nothing is passed over
    const auto moved = NextFreeNode(after, *c.node, c.end);
    const std::string next = moved ? MacText(*moved) : MacText(*typed + 1);
    auto same = std::find_if(passed.begin(), passed.end(),
                             [&](const Passed& p) { return p.now == *now && p.next == next; });
    if (same == passed.end()) passed.push_back({*now, next, f.name});
    else same->names += ", " + f.name;
  }
  for (const Passed& p : passed) {
    const std::string question = Format(msg::kTypedAheadOfCounter, MacText(*typed).c_str(), MacText(p.now).c_str(),
                                        p.names.c_str(), p.next.c_str(), MacText(p.now).c_str(),
                                        MacText(*typed - 1).c_str(), MacText(*typed).c_str());
    if (ui_.MessageBox(question, BoxStyle::YesNoDefaultNo, BoxIcon::Question) != BoxAnswer::Yes) return false;
  }
  return true;
}

// A typed "Program NODEID ONLY" MAC is written as it is, and the tool enters
// it into the ledger: it must be none the station may have handed out, unless
// the chosen board carries it already (programmed again with its own MAC).
// This is a preview of the tool's rule, not a second one: the list entry's
// MAC is only what the driver reports, so the dialog lets it through to the
// tool, which writes it only where the board's medium, read in that job,
// holds it, and refuses it otherwise.
bool Dialog::TypedNodeIdAllowed() {
  const std::string typed = ui_.Text(IDC_MAC_CURRENT);
  const auto node = MacNumber(typed);
  if (!node || ToUpperAscii(RemoveBlanks(typed)) == ToUpperAscii(SelectedAdapterMac())) return true;
  std::string from;
  const HandedOut handed = HandedOutIn(toolFolder_);
  if (const std::string refusal = LedgerRefusal(handed); !refusal.empty()) {
    ui_.MessageBox(refusal, BoxStyle::Ok, BoxIcon::Warning);
    return false;
  }
  if (!plat::StationHandedOutHolds(handed, *node, &from)) return true;
  ui_.MessageBox(Format(msg::kNodeIdHandedOut, MacText(*node).c_str(), SourceText(from).c_str()), BoxStyle::Ok,
                 BoxIcon::Warning);
  return false;
}

// The fields a CFG file is written from must have the form the tool reads;
// a field that has not stops the save before anything is written.
bool Dialog::CheckCfgFields(std::string* field) const {
  const std::string name = CurrentChipName();
  struct PairField {
    int control;
    std::size_t chars;
    const char* name;
  };
  std::vector<PairField> pairs;
  if (name == "QML7350BPU") {
    pairs = {{IDC_VID, 4, "VID"}, {IDC_PID, 4, "PID"}};
  } else if (medium_ == kMediumFlash) {
    for (auto [c, n] : {std::pair{IDC_USERNAME, "USERNAME"}, {IDC_PASSWORD, "PASSWORD"}, {IDC_SARP_ADDR, "SARP_ADDR"}})
      if (!IsPlainText(ui_.Text(c))) {
        *field = n;
        return false;
      }
    return true;
  } else {
    pairs = {{IDC_MAC_CURRENT, 12, "NODEID"}, {IDC_MAC_MINIMUM, 12, "STARTID"}, {IDC_MAC_MAXIMUM, 12, "ENDID"},
             {IDC_VID, 4, "VID"},             {IDC_PID, 4, "PID"},              {IDC_BCD_DEVICE, 4, "BCD_DEVICE"},
             {IDC_LED_SEL_CFG, InSetGPrime(name) ? 16u : 4u, "LED_SEL_CFG"}};
    if (name != "QML7320E") pairs.push_back({IDC_EXT_PATCH, 8, "EXT_PATCH"});
    for (auto [c, n] : {std::pair{IDC_MANUFACTURER, "MANUFACTURE"}, {IDC_PRODUCT, "PRODUCT"}, {IDC_SN, "SN"},
                        {IDC_NWAY_LINK_CAPA, "LINK_CAPA"}, {IDC_TXPOLSWAP, "TXPOLSWAP"},
                        {IDC_USB_ARCH_MODE, "USB_ARCH_MODE"}, {IDC_EEPROM_TYPE, "EEPROM_TYPE"},
                        {IDC_NCM_OPT_FEATURE_EN, "NCM_OPT_FEATURE_EN"}})
      if (!IsPlainText(ui_.Text(c))) {
        *field = n;
        return false;
      }
  }
  // The serial number is written only in the form the tool reads.
  if (Holds(static_cast<int>(F::AllowsSerialNumber)) && !SerialNumber(ui_.Text(IDC_SN))) {
    *field = "SN";
    return false;
  }
  for (const PairField& p : pairs) {
    const std::string t = ui_.Text(p.control);
    if (t.size() < p.chars || !IsHexText(t.substr(0, p.chars))) {
      *field = p.name;
      return false;
    }
  }
  return true;
}

bool Dialog::WriteChipCfg(bool saving) {
  const std::string name = CurrentChipName();
  std::string field;
  if (!CheckCfgFields(&field)) {
    ui_.MessageBox(Format(msg::kCfgFieldBad, field.c_str()), BoxStyle::Ok, BoxIcon::Error);
    return false;
  }
  auto text = [&](int id) { return ui_.Text(id); };
  auto flag = [&](int id) { return std::string(ui_.Checked(id) ? "01" : "00"); };
  auto holds = [&](F f) { return Holds(static_cast<int>(f)); };
  std::string out;

  if (name == "QML7350BPU") {
    out = "VID = " + Pairs(text(IDC_VID), 2) + "\nPID = " + Pairs(text(IDC_PID), 2);
    if (!versionText_.empty()) out += "\nVERSION_INFO = " + versionText_ + "\n";
    return WriteCfgFiles({{selection_.cfgFile, out, false}}, saving);
  }
  if (medium_ == kMediumFlash) {
    // The flash lines belong only in the DASH model's flash CFG file.
    if (selection_.cfgFile != "7330APFL.CFG") {
      ui_.MessageBox(msg::kNoFlashCfg, BoxStyle::Ok, BoxIcon::Error);
      return false;
    }
    if (!text(IDC_USERNAME).empty()) out += "USERNAME = " + text(IDC_USERNAME) + "\n";
    const std::string password = text(IDC_PASSWORD);
    if (!password.empty()) {
      out += "PASSWORD = ";
      for (std::size_t i = 0; i < 15; ++i)
        out += i < password.size() ? Format("%2X ", static_cast<unsigned char>(password[i])) : std::string("00 ");
      out += "00\n";
    }
    out += "SARP_ADDR = " + text(IDC_SARP_ADDR) + "\n";
    return WriteCfgFiles({{selection_.cfgFile, out, false}}, saving);
  }

  const bool efuse = medium_ == kMediumEfuse;
  const bool is7320E = name == "QML7320E";
  auto line = [&](bool cond, const std::string& l) {
    if (cond) out += l + "\n";
  };
  const bool mgmt = ui_.Checked(IDC_MGMT_MAC);
  std::string node = Pairs(text(IDC_MAC_CURRENT), 6), start = Pairs(text(IDC_MAC_MINIMUM), 6),
              end = Pairs(text(IDC_MAC_MAXIMUM), 6);
  if (mgmt) {
    // The edits show the NodeID file, from which the tool then takes NODEID
    // and its range, passing over these lines: the chip CFG keeps its own.
    const Counters held = CountersOfFile(ToolPath(selection_.cfgFile));
    if (held.node && held.start && held.end) {
      node = Pairs(MacText(*held.node), 6);
      start = Pairs(MacText(*held.start), 6);
      end = Pairs(MacText(*held.end), 6);
    }
  }
  line(true, "NODEID = " + node);
  line(true, "STARTID = " + start);
  line(true, "ENDID = " + end);
  line(true, "VID = " + Pairs(text(IDC_VID), 2));
  line(true, "PID = " + Pairs(text(IDC_PID), 2));
  line(true, "");
  line(true, ";Do not change following parameters without Quelmar approval");
  line(true, ";");
  line(true, "; 00: disable, 01: enable");
  line(holds(F::IsFastEthernetModel), "LPM_BESL_EN = " + flag(IDC_LPM_BESL_EN));
  line(holds(F::AllowsSelfPower), "LPM_EN = " + flag(IDC_LPM_EN));
  line(holds(F::AllowsSpiFlashEnable), "SPI_FLASH_EN = " + flag(IDC_SPI_FLASH_EN));
  line(holds(F::AllowsLanDisable), "LAN_DIS = " + flag(IDC_LAN_DIS));
  line(holds(F::AllowsLanDisable) && name != "QML7320BND", "LINK_OK = " + flag(IDC_LINK_OK));
  line(holds(F::AllowsLanWake), "LAN_WAKE_EN = " + flag(IDC_LAN_WAKE_EN));
  line(holds(F::AllowsCtapShort), "CTAPSHORT = " + flag(IDC_CTAPSHORT));
  line(holds(F::AllowsAppleLightning), "APPLE_LIGHTNING = " + flag(IDC_APPLE_LIGHTNING));
  line(efuse && holds(F::AllowsEepromEnable), "EEPROM_EN = " + flag(IDC_EEPROM_EN));
  line(!is7320E, "NO_REMOTE_WAKEUP = " + flag(IDC_NO_REMOTE_WAKEUP));
  line(holds(F::IsFastEthernetModel), "BOS_DESC_SUPERSPEED = " + flag(IDC_BOS_DESC_SUPERSPEED));
  line(holds(F::IsFastEthernetModel), "DOCKING = " + flag(IDC_DOCKING));
  line(holds(F::AllowsSelfPower), "SELF_POWER = " + flag(IDC_SELF_POWER));
  line(holds(F::AllowsMacClone), "MAC_CLONE = " + flag(IDC_MAC_CLONE));
  line(holds(F::AllowsEcmFlowControl), "ECM_FLOW_CTRL = " + flag(IDC_ECM_FLOW_CONTROL));
  line(settings_[kSetU2SusPhy] == 1 && holds(F::AllowsU2SuspendPhy), "DISABLE_U2SUSPHY = " + flag(IDC_DISABLE_U2SUSPHY));
  line(!InSetG(name), "GPHY_FLOW_CTRL = " + flag(IDC_GPHY_FLOW_CONTROL));
  line(true, ";LED_SEL_CFG = Low-Byte High-Byte");
  line(true, "LED_SEL_CFG =  " + Pairs(text(IDC_LED_SEL_CFG), InSetGPrime(name) ? 8 : 2));
  if (is7320E) {
    line(true, "");
  } else {
    const bool ten = name == "QML7310B" || name == "QML7350B" || name == "QML7320vA" || name == "QML7320vBSeries" ||
                     name == "QML7320AM" || name == "QML7320AD" || name == "QML7320AH";
    line(true, std::string(";Maximum MANUFACTURE string length allowed - ") + (ten ? "10" : "9") + " characters");
    line(true, "MANUFACTURE = " + text(IDC_MANUFACTURER));
    const char* productMax = name == "QML7310B" ? "14" : InSetGPrime(name) ? "22" : "19";
    line(true, std::string(";Maximum PRODUCT string length allowed - ") + productMax + " characters");
    line(true, "PRODUCT = " + text(IDC_PRODUCT));
  }
  line(holds(F::AllowsSerialNumber), ";Serial Number");
  line(holds(F::AllowsSerialNumber), "SN = " + text(IDC_SN));
  std::string bcd = text(IDC_BCD_DEVICE);
  if (ToUpperAscii(text(IDC_VID)) == "3F1D") {
    auto digit = [&](std::size_t pos, bool checked) {
      if (bcd.size() <= pos) return;
      if (checked && bcd[pos] == '0') bcd[pos] = 'F';
      else if (!checked && (bcd[pos] == 'F' || bcd[pos] == 'f')) bcd[pos] = '0';
    };
    digit(2, ui_.Checked(IDC_WU_EN));
    digit(3, ui_.Checked(IDC_FACTORY_MODE_EN));
  }
  line(true, "BCD_DEVICE = " + Pairs(bcd, 2));
  line(!InSetG(name), "LINK_CAPA = " + text(IDC_NWAY_LINK_CAPA));
  line(holds(F::IsMultiGigModel), "TXPOLSWAP = " + text(IDC_TXPOLSWAP));
  line(holds(F::IsMultiGigModel), "MDISWAP = " + flag(IDC_MDISWAP));
  line(holds(F::AllowsDockDetect), "DOCK_DET_FLOW_CTRL = " + flag(IDC_DOCK_DET_FLOW_CTRL));
  line(holds(F::AllowsDockDetect), "DOCK_DET_IP_RESET = " + flag(IDC_DOCK_DET_IP_RESET));
  line(holds(F::AllowsStringIndex),
       std::string("SN_STRING_INDEX = ") + (ui_.Checked(IDC_STR_INDEX_USER_PG) ? "06" : "07"));
  // QML7320E takes no serial number from the file (its serial controls stay
  // grey), and its string index would otherwise name the programmed one: the
  // descriptor names the chip's own serial instead.
  line(is7320E, "SN_STRING_INDEX = 07");
  line(holds(F::AllowsUsbArchMode), "UPS_USB_DISCONNECT = " + flag(IDC_UPS_USB_DISCONNECT));
  line(holds(F::AllowsUsbArchMode), "USB_ARCH_MODE = " + text(IDC_USB_ARCH_MODE));
  line(holds(F::IsDashModel), "SECUREBOOT = " + flag(IDC_SECUREBOOT));
  line(holds(F::AllowsEepromType), "EEPROM_TYPE = " + text(IDC_EEPROM_TYPE));
  line(!is7320E, "EXT_PATCH = " + Pairs(text(IDC_EXT_PATCH), 4));
  line(holds(F::AllowsUsbArchMode), "NCM_OPT_FEATURE_EN = " + text(IDC_NCM_OPT_FEATURE_EN));
  line(true, "WU_EN = " + flag(IDC_WU_EN));
  line(!is7320E, "FACTORY_MODE_EN = " + flag(IDC_FACTORY_MODE_EN));
  line(!versionText_.empty(), "VERSION_INFO = " + versionText_);

  // The tool hands out the NodeID file's NODEID with the management MAC, else the chip CFG's.
  std::vector<CounterWrite> writes = {{selection_.cfgFile, out, !mgmt}};
  if (mgmt)
    writes.push_back({ui_.ComboSelection(IDC_MODEL_SELECT) == kMediumEfuse ? "EFNodeID.CFG" : "EENodeID.CFG",
                      "NODEID = " + Pairs(text(IDC_MAC_CURRENT), 6) + "\nSTARTID = " + Pairs(text(IDC_MAC_MINIMUM), 6) +
                          "\nENDID = " + Pairs(text(IDC_MAC_MAXIMUM), 6),
                      true});
  return WriteCfgFiles(writes, saving);
}

// Every chip CFG and NodeID file the dialog writes is written here, after
// the counter check of all of them; each is replaced whole or kept as it was.
bool Dialog::WriteCfgFiles(const std::vector<CounterWrite>& writes, bool saving) {
  if (!CounterWritesAllowed(writes, saving) || !SerialWriteAllowed(writes, saving)) return false;
  for (const CounterWrite& w : writes)
    if (w.fileName.empty() || !ReplaceTextFile(ToolPath(w.fileName), w.text)) {
      ui_.MessageBox(Format(msg::kCfgSaveFail, w.fileName.c_str()), BoxStyle::Ok, BoxIcon::Error);
      return false;
    }
  return true;
}

// ---- serial numbers handed out ----------------------------------------------------

namespace {

// A VID or PID as a CFG line or an edit gives it: four hexadecimal digits.
std::optional<std::uint16_t> IdNumber(const std::string& text) {
  const std::string digits = RemoveBlanks(text);
  if (digits.size() != 4 || !IsHexText(digits)) return std::nullopt;
  return static_cast<std::uint16_t>(std::stoul(digits, nullptr, 16));
}

std::string SerialText(std::uint32_t serial) {
  return Format("%02X %02X %02X", static_cast<unsigned>(serial >> 16 & 0xFF), static_cast<unsigned>(serial >> 8 & 0xFF),
                static_cast<unsigned>(serial & 0xFF));
}

// The serial number the tool would hand out from a chip CFG's text, with its
// VID and PID (the first line of each keyword, as the dialog reads it).
std::optional<plat::StationSerial> SerialOf(const std::string& text) {
  std::string key, value;
  std::optional<std::string> sn, vid, pid;
  for (const std::string& line : SplitLines(text)) {
    if (!SplitCfgLine(line, &key, &value)) continue;
    if (key == "SN" && !sn) sn = value;
    else if (key == "VID" && !vid) vid = value;
    else if (key == "PID" && !pid) pid = value;
  }
  const auto number = sn ? SerialNumber(*sn) : std::nullopt;
  const auto v = vid ? IdNumber(*vid) : std::nullopt;
  const auto p = pid ? IdNumber(*pid) : std::nullopt;
  if (!number || !v || !p) return std::nullopt;
  return plat::StationSerial{*v, *p, *number};
}

// The serial numbers the station's ledger holds; nothing when it cannot be
// read (the tool refuses such a ledger).
std::optional<std::vector<plat::StationSerial>> SerialsIn(const std::string& folder) {
  std::vector<plat::StationSerial> held;
  if (!plat::ReadStationSerials(folder + "/" + plat::kStationLedgerName, &held)) return std::nullopt;
  return held;
}

}  // namespace

// A preview of the tool's rule (otpwriter/core/serial_handout.h), which
// passes over a held serial number by itself: the edits show what the next
// Program writes.
bool Dialog::SerialWriteAllowed(const std::vector<CounterWrite>& writes, bool saving) {
  if (!ui_.Checked(IDC_INCREMENT)) return true;
  for (const CounterWrite& w : writes) {
    const std::optional<plat::StationSerial> s = SerialOf(w.text);
    if (!s) continue;
    const auto held = SerialsIn(toolFolder_);
    if (!held) return true;
    const std::string vid = Format("%04X", static_cast<unsigned>(s->vid));
    const std::string pid = Format("%04X", static_cast<unsigned>(s->pid));
    const std::optional<std::uint32_t> next = plat::NextFreeStationSerial(*held, s->vid, s->pid, s->serial);
    if (next && *next == s->serial) {
      // The last serial number ends the counter's range: asked before it is handed out.
      if (s->serial != plat::kLastSerialNumber) continue;
      const std::string question =
          Format(msg::kSerialLast, SerialText(s->serial).c_str(), vid.c_str(), pid.c_str());
      if (ui_.MessageBox(question, BoxStyle::YesNo, BoxIcon::Question) == BoxAnswer::Yes) continue;
      return false;
    }
    ui_.MessageBox(next ? Format(msg::kSerialHandedOut, SerialText(s->serial).c_str(),
                                 Format(msg::kSerialLedgerName, plat::kStationLedgerName).c_str(),
                                 saving ? "save" : "Program")
                        : Format(msg::kSerialNoneLeft, SerialText(s->serial).c_str(), vid.c_str(), pid.c_str()),
                   BoxStyle::Ok, BoxIcon::Warning);
    // What the window shows again is what the next Program writes.
    SelectChipModel();
    return false;
  }
  return true;
}

void Dialog::ShowNextFreeSerial() {
  if (!ui_.Checked(IDC_INCREMENT) || !Holds(static_cast<int>(F::AllowsSerialNumber))) return;
  const auto shown = SerialNumber(ui_.Text(IDC_SN));
  const auto vid = IdNumber(ui_.Text(IDC_VID));
  const auto pid = IdNumber(ui_.Text(IDC_PID));
  if (!shown || !vid || !pid) return;
  const auto held = SerialsIn(toolFolder_);
  if (!held) return;
  // None left keeps what it shows: Program then refuses it.
  const auto next = plat::NextFreeStationSerial(*held, *vid, *pid, *shown);
  if (next && *next != *shown) ui_.SetText(IDC_SN, SerialText(*next));
}

int Dialog::ParseChipCfg(const std::string& fileName) {
  auto lines = ReadTextLines(ToolPath(fileName));
  if (!lines) {
    ui_.MessageBox(msg::kCfgLoad, BoxStyle::Ok, BoxIcon::None);
    return 0;
  }
  constexpr std::string_view kHexItems[] = {"NODEID",    "STARTID",   "ENDID",         "VID",         "PID",
                                            "BCD_DEVICE", "LED_SEL_CFG", "LINK_CAPA",  "TXPOLSWAP",   "EXT_PATCH",
                                            "USB_ARCH_MODE", "EEPROM_TYPE", "NCM_OPT_FEATURE_EN"};
  constexpr std::string_view kStringItems[] = {"MANUFACTURE", "PRODUCT", "SN"};
  std::string keyword, value;
  for (const std::string& line : *lines) {
    if (!SplitCfgLine(line, &keyword, &value)) continue;
    const std::string str = value.empty() ? std::string() : value.substr(1);
    bool done = false;
    for (std::string_view k : kHexItems)
      if (keyword == k) {
        ui_.SetText(FindItem(k)->control, RemoveBlanks(value));
        done = true;
      }
    for (std::string_view k : kStringItems)
      if (keyword == k) {
        ui_.SetText(FindItem(k)->control, str);
        done = true;
      }
    if (done) continue;
    if (keyword == "SARP_ADDR") {
      ui_.SetText(IDC_SARP_ADDR, str);
    } else if (keyword == "USERNAME") {
      if (str.size() > 15) {
        ui_.MessageBox(msg::kUserNameLong, BoxStyle::Ok, BoxIcon::None);
        return 0;
      }
      ui_.SetText(IDC_USERNAME, str);
    } else if (keyword == "PASSWORD") {
      std::string password;
      std::size_t pos = 0;
      while (pos < value.size()) {
        while (pos < value.size() && value[pos] == ' ') ++pos;
        if (pos >= value.size()) break;
        std::size_t end = value.find(' ', pos);
        if (end == std::string::npos) end = value.size();
        const std::string group = value.substr(pos, end - pos);
        if (group == "00") break;
        password += HexPairToChar(group);
        pos = end;
      }
      ui_.SetText(IDC_PASSWORD, password);
    } else if (keyword == "VERSION_INFO") {
      versionText_ = RemoveBlanks(value);
      versionValid_ = versionText_ == "1.029" ? 1 : 0;
    } else if (keyword == "SN_STRING_INDEX") {
      ui_.SetCheck(IDC_STR_INDEX_USER_PG, RemoveBlanks(value) != "07");
    } else if (const ItemControl* item = FindItem(keyword); item && item->flag && keyword != "StrIndexUserPG") {
      ui_.SetCheck(item->control, RemoveBlanks(value) != "00");
    }
  }
  if (versionValid_ == 0 && medium_ != kMediumFlash)
    ui_.MessageBox(Format(msg::kCfgVersion, fileName.c_str()), BoxStyle::Ok, BoxIcon::None);
  return 1;
}

}  // namespace otpui
