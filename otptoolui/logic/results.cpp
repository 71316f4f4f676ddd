// Completing a run: the timer, reading the tool's log, showing the result,
// failure-log copies and the history log.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "otptoolui/logic/dialog.h"
#include "otptoolui/logic/files.h"
#include "otptoolui/logic/items.h"
#include "otptoolui/logic/messages.h"
#include "otptoolui/logic/stamps.h"
#include "otptoolui/logic/models.h"
#include "otptoolui/logic/text.h"
#include "platform/textfile.h"

namespace otpui {

namespace {

constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kRed = 0x0000FF;
constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::size_t kMaxLogBytes = 64u << 20;
// The code shown for a failed run whose log gives none.
constexpr const char* kNoResultCode = "0xFF";

// How a dumped line's value is taken.
enum class Take { Mac, Last5First4, Flag, Rest, RestKeep, Last2, Sn, StrIndex, FlashUser, FlashSarp };
// Both tries EFUSE_ and then EEPROM_ before the key, EfuseOnly just EFUSE_, and Whole takes the
// key as it stands. EEPROM_EN therefore matches only as EFUSE_EEPROM_EN.
enum class Prefix { Both, EfuseOnly, Whole };
struct DumpKey {
  std::string_view key;
  Prefix prefix;
  bool always;  // also without the dump-or-compare flag
  Take take;
  std::size_t keep;  // characters kept (0: all)
};
// The first row whose key begins the line takes it, so a key that begins another key needs care.
// SN begins SN_STRING_INDEX: SN asks for a line of exactly 19 characters after EFUSE_ (20 after
// EEPROM_), and EFUSE_SN_STRING_INDEX alone has 21, so that line passes on to its own row.
constexpr DumpKey kDumpKeys[] = {
    {"NODEID", Prefix::Both, true, Take::Mac, 12},
    {"VID", Prefix::Both, false, Take::Last5First4, 4},
    {"PID", Prefix::Both, false, Take::Last5First4, 4},
    {"LPM_BESL_EN", Prefix::Both, false, Take::Flag, 0},
    {"LPM_EN", Prefix::Both, false, Take::Flag, 0},
    {"SPI_FLASH_EN", Prefix::Both, false, Take::Flag, 0},
    {"EEPROM_EN", Prefix::EfuseOnly, false, Take::Flag, 0},
    {"NO_REMOTE_WAKEUP", Prefix::Both, false, Take::Flag, 0},
    {"BOS_DESC_SUPERSPEED", Prefix::Both, false, Take::Flag, 0},
    {"DOCKING", Prefix::Both, false, Take::Flag, 0},
    {"SELF_POWER", Prefix::Both, false, Take::Flag, 0},
    {"MAC_CLONE", Prefix::Both, false, Take::Flag, 0},
    {"ECM_FLOW_CTRL", Prefix::Both, false, Take::Flag, 0},
    {"LED_SEL_CFG", Prefix::Both, false, Take::Rest, 16},
    {"GPHY_FLOW_CTRL", Prefix::Both, false, Take::Flag, 0},
    {"MANUFACTURE", Prefix::Both, false, Take::RestKeep, 18},
    {"PRODUCT", Prefix::Both, false, Take::RestKeep, 29},
    {"LAN_DIS", Prefix::Both, false, Take::Flag, 0},
    {"LINK_OK", Prefix::Both, false, Take::Flag, 0},
    {"LAN_WAKE_EN", Prefix::Both, false, Take::Flag, 0},
    {"CTAPSHORT", Prefix::Both, false, Take::Flag, 0},
    {"APPLE_LIGHTNING", Prefix::Both, false, Take::Flag, 0},
    {"DISABLE_U2SUSPHY", Prefix::Both, false, Take::Flag, 0},
    {"SN", Prefix::Both, true, Take::Sn, 8},
    {"BCD_DEVICE", Prefix::Both, false, Take::Rest, 4},
    {"LINK_CAPA", Prefix::Both, false, Take::Last2, 0},
    {"MDISWAP", Prefix::Both, false, Take::Flag, 0},
    {"TXPOLSWAP", Prefix::Both, false, Take::Rest, 2},
    {"EXT_PATCH", Prefix::Both, false, Take::Rest, 8},
    {"DOCK_DET_FLOW_CTRL", Prefix::Both, false, Take::Flag, 0},
    {"DOCK_DET_IP_RESET", Prefix::Both, false, Take::Flag, 0},
    {"UPS_USB_DISCONNECT", Prefix::Both, false, Take::Flag, 0},
    {"USB_ARCH_GPIO_EN", Prefix::Both, false, Take::Flag, 0},
    {"USB_ARCH_MODE", Prefix::Both, false, Take::Rest, 2},
    {"SN_STRING_INDEX", Prefix::Both, false, Take::StrIndex, 0},
    {"SECUREBOOT", Prefix::Both, false, Take::Flag, 0},
    {"FLASH_USERNAME", Prefix::Whole, false, Take::FlashUser, 0},
    {"FLASH_SARP_ADDR", Prefix::Whole, false, Take::FlashSarp, 0},
    {"EEPROM_TYPE", Prefix::EfuseOnly, false, Take::Rest, 2},
    {"NCM_OPT_FEATURE_EN", Prefix::Both, false, Take::Rest, 2},
    {"WU_EN", Prefix::Both, false, Take::Flag, 0},
    {"FACTORY_MODE_EN", Prefix::Both, false, Take::Flag, 0},
};
// Adding or removing a row stops the build until this count is changed with it.
static_assert(std::size(kDumpKeys) == 42);

// Gives the text after the first "= " at or beyond the key. A key logged without a value gives an
// empty string, which then clears the item.
std::string RestAfter(const std::string& line, std::size_t keyEnd) {
  std::size_t eq = line.find("= ", keyEnd);
  return eq == std::string::npos ? std::string() : line.substr(eq + 2);
}

// A result line of the form "#HH Result = 0xHH".
bool IsResultLine(const std::string& line, int* adapter) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  // The 3 characters of "#HH", 12 of " Result = 0x" and 2 code digits make 17. The size is tested
  // first, which keeps the fixed indices after it inside the line.
  if (line.size() != 17 || line[0] != '#' || !hex(line[1]) || !hex(line[2]) || line.compare(3, 12, " Result = 0x") != 0 ||
      !hex(line[15]) || !hex(line[16]))
    return false;
  *adapter = static_cast<int>(std::stoul(line.substr(1, 2), nullptr, 16));
  // The adapter number is hexadecimal: "#0A Result = 0x00" gives 10. When the form does not match,
  // *adapter keeps its old value.
  return true;
}

// The tool's refusal in a log: its lines that say nothing is written, and
// what to set that follows them. Empty when the run refused nothing.
std::string RefusalOf(const std::vector<std::string>& lines) {
  std::string out;
  for (std::string line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool refusal = line.find("nothing is written !!!") != std::string::npos;
    // These lines count only once a refusal has been collected; on their own they do not make the
    // run a refused one.
    const bool named = !out.empty() && (line.find("Please set NODEID = ") != std::string::npos ||
                                        line.find("No NODEID is left up to ENDID in ") != std::string::npos);
    if (!refusal && !named) continue;
    if (out.find(line) != std::string::npos) continue;  // said again for another board
    out += (out.empty() ? "" : "\n") + line;
  }
  return out;
}

}  // namespace

// Shows one bitmap but does not hide the other, so a caller that may follow an opposite result has
// to hide that one itself, as the single-adapter pass and finalVerdict do.
void Dialog::ShowResult(bool pass, const std::string& code, std::uint32_t colour) {
  ui_.Show(pass ? IDC_PASS_BITMAP : IDC_FAIL_BITMAP, true);
  ui_.SetText(IDC_RESULT_CODE, code);
  resultColour_ = colour;
  ui_.SetTextColor(IDC_RESULT_CODE, colour);
}

// Returns the verdict of ParseRunLog unchanged, 1 for pass and 0 for fail. The log is read again
// for the refusal because ParseRunLog hands back no lines; if it cannot be read, no box appears.
int Dialog::ParseRunResults(bool dumpOrCompare, int mode) {
  const int verdict = ParseRunLog(dumpOrCompare, mode);
  // A refused run shows why where the operator looks, not only far down the
  // execute log under a bare red code.
  if (!verdict) {
    if (auto lines = ReadTextLines(ToolPath("otptool.log"), kMaxLogBytes))
      if (const std::string refusal = RefusalOf(*lines); !refusal.empty())
        ui_.MessageBox(refusal, BoxStyle::Ok, BoxIcon::Warning);
  }
  return verdict;
}

// Refills the execute log list and returns 1 for pass, 0 for fail. Mode 1 is a run over all
// adapters, mode 2 a typed command and mode 0 a run on the selected adapter. dumpOrCompare matters
// in mode 0 only, where it lets every key of kDumpKeys be taken instead of just NODEID and SN.
int Dialog::ParseRunLog(bool dumpOrCompare, int mode) {
  ui_.ListReset(IDC_EXECUTE_LOG);
  int verdict = 1;
  int insert = 0;
  const std::string logPath = ToolPath("otptool.log");

  if (mode == 1) {
    ReparseAdapterList();
    Hold(100);
    // Binary mode keeps the CR LF pairs that both passes below search for. The deleter closes the
    // file on every way out.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(plat::OpenFile(logPath, "rb"), &std::fclose);
    if (!file) {
      ShowResult(false, kNoResultCode, kRed);
      return 0;
    }
    std::string bytes;
    char buf[65536];
    std::size_t n;
    while (bytes.size() < kMaxLogBytes && (n = std::fread(buf, 1, sizeof(buf), file.get())) > 0) bytes.append(buf, n);
    // The device combo has one entry for "all" ahead of the adapters, which is not counted here.
    const int listed = ui_.ComboCount(IDC_DEVICE_SELECT) - 1;

    // Forward pass over the read-back values.
    int current = 0;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
      std::size_t end = bytes.find("\r\n", pos);
      std::string line = bytes.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      pos = end == std::string::npos ? bytes.size() : end + 2;
      // Read-backs belong to the last adapter named above them, or to adapter 0 before the first
      // such line. The number is taken from two characters at index 16, so "*** NicNumber = 3"
      // selects 3. If one adapter logs both EFUSE and EEPROM values, the later line wins.
      if (line.starts_with("*** NicNumber")) {
        // An adapter number outside the table leaves the read-backs alone.
        int nic = LeadingDecimal(RemoveBlanks(line.size() > 16 ? line.substr(16, 2) : std::string()));
        current = (nic >= 0 && nic < kMaxAdapters) ? nic : -1;
      } else if (current >= 0 && (line.starts_with("EFUSE_NODEID") || line.starts_with("EEPROM_NODEID"))) {
        readback_[static_cast<std::size_t>(current)].nodeId = RemoveBlanks(Right(line, 17));
      } else if (current >= 0 && ((line.starts_with("EFUSE_SN") && line.size() == 19) ||
                                  (line.starts_with("EEPROM_SN") && line.size() == 20))) {
        readback_[static_cast<std::size_t>(current)].sn = RemoveBlanks(Right(line, 8));
      }
    }

    // Backward pass over the result lines that close the log.
    const int want = listed <= 0 ? 1 : listed;
    std::string lastCode;  // of the log's last result line
    std::array<bool, kMaxAdapters> seen{};
    int handled = 0, lineEnds = 0;
    // Walks from the end of the log to each line end and looks at the line that starts right after
    // it. Rows are thus met last to first, and with several failures the code left on display is
    // that of the failing line nearest the top.
    for (std::size_t i = bytes.size(); i >= 2 && handled < want; --i) {
      if (bytes[i - 2] != '\r' || bytes[i - 1] != '\n') continue;
      // The last three line ends are passed over: they close the last result line and the two
      // lines after it. The fourth from the end is the one the last result line starts behind.
      if (++lineEnds <= 3) continue;
      std::size_t end = bytes.find("\r\n", i);
      std::string line = bytes.substr(i, end == std::string::npos ? std::string::npos : end - i);
      int adapter = 0;
      if (!IsResultLine(line, &adapter)) break;  // only result lines belong here
      ++handled;
      if (lastCode.empty()) lastCode = Right(line, 4);
      std::string shown = line;
      // A result for a number without a row is still listed, but changes neither the verdict nor
      // any row. The second bound keeps the index inside adapters_ should rowCount_ be larger.
      if (adapter < kMaxAdapters && adapter < std::min(rowCount_, kMaxAdapters)) {
        AdapterEntry& row = adapters_[static_cast<std::size_t>(adapter)];
        seen[static_cast<std::size_t>(adapter)] = true;
        // An adapter that is not known is skipped whatever its code, and leaves the verdict alone.
        // The first 13 characters are kept, so "#02 Result = 0xFF" is listed as "#02 Result =
        // skip".
        if (row.known == 0) {
          shown = Left(line, 13) + "skip";
          row.result = "SKIP   ";
        } else if (Right(line, 2) == "00") {
          // The result texts are padded to seven characters, and AppendHistoryLog compares with
          // exactly "SUCCESS"; change them in both places together.
          row.result = "SUCCESS";
        } else {
          row.result = "FAIL   ";
          verdict = 0;
          ui_.SetText(IDC_RESULT_CODE, Right(line, 4));
          ui_.Show(IDC_FAIL_BITMAP, true);
        }
      }
      ui_.ListInsert(IDC_EXECUTE_LOG, insert++, shown);
      i -= 1;  // past the CR of this line end
    }
    // A usable adapter of the run without a result line did not pass.
    for (int r = 0; r < std::min(rowCount_, kMaxAdapters); ++r) {
      AdapterEntry& row = adapters_[static_cast<std::size_t>(r)];
      if (row.known && !seen[static_cast<std::size_t>(r)]) {
        row.result = "FAIL   ";
        verdict = 0;
        ui_.Show(IDC_FAIL_BITMAP, true);
      }
    }
    // With no rows the loops above find nothing to fail, so an empty adapter list has to be turned
    // into a failure here.
    if (rowCount_ == 0) verdict = 0;
    resultColour_ = verdict ? kBlack : kRed;
    ui_.SetTextColor(IDC_RESULT_CODE, resultColour_);
    if (verdict) {
      ui_.Show(IDC_PASS_BITMAP, true);
      // The branch after this one takes an empty code field to mean that no failing line set it,
      // which holds only if the field was cleared before the run.
      ui_.SetText(IDC_RESULT_CODE, "0x00");
    } else if (ui_.Text(IDC_RESULT_CODE).empty()) {
      // No failing line of a listed adapter gave a code: a log that lists no
      // adapter shows its last result line's, an adapter without a line 0xFF.
      const bool lineCode = rowCount_ == 0 && !lastCode.empty() && lastCode != "0x00";
      ShowResult(false, lineCode ? lastCode : kNoResultCode, kRed);
    }
    return verdict;
  }

  auto lines = ReadTextLines(logPath, kMaxLogBytes);
  if (!lines) {
    ShowResult(false, kNoResultCode, kRed);
    return 0;
  }

  if (mode == 2) {
    std::string code;
    ui_.ListReset(IDC_EXECUTE_LOG);
    for (const std::string& line : *lines) {
      if (line == "Parse arguments Failed!") {
        ShowResult(false, "0XFF", kRed);
        // One failing line settles the verdict; later passing lines do not raise it again.
        verdict = 0;
      } else if (!line.empty() && line[0] == '#' && line.size() >= 4 && line.substr(4).starts_with("Result")) {
        const std::string last = Right(line, 4);
        ui_.SetText(IDC_RESULT_CODE, last);
        // Both 0x00 and 0x05 count as passed for a typed command, while modes 0 and 1 accept only
        // a zero code.
        if (last != "0x00" && last != "0x05") {
          ShowResult(false, last, kRed);
          verdict = 0;
        } else {
          code = last;
        }
      }
      ui_.ListInsert(IDC_EXECUTE_LOG, insert++, line);
    }
    if (verdict) ShowResult(true, code, kGreen);
    return verdict;
  }

  // Mode 0: one adapter.
  AdapterEntry* row = (deviceIndex_ >= 1 && deviceIndex_ <= std::min(rowCount_, kMaxAdapters))
                          ? &adapters_[static_cast<std::size_t>(deviceIndex_ - 1)]
                          : nullptr;
  // Starts from the serial number in the adapter's row, so a log without an SN line does not leave
  // the one of an earlier run for the history row. deviceIndex_ counts from 1, and 0 stands for
  // all adapters.
  values_.text["SN"] = row ? Left(row->serial, 8) : std::string();
  bool sawResult = false;
  for (const std::string& line : *lines) {
    if (!line.empty() && line[0] == '#') {
      const std::string rest = line.size() > 4 ? line.substr(4) : std::string();
      if (rest.starts_with("Result")) {
        sawResult = true;
        const std::string code = Right(line, 4);
        const bool pass = code == "0x00";
        // Hides the opposite bitmap first, because a log with several result lines may turn from
        // one to the other. The last result line decides the verdict.
        ui_.Show(pass ? IDC_FAIL_BITMAP : IDC_PASS_BITMAP, false);
        ShowResult(pass, code, pass ? kBlack : kRed);
        if (row) row->result = pass ? "SUCCESS" : "FAIL   ";
        verdict = pass ? 1 : 0;
      }
    } else {
      for (const DumpKey& k : kDumpKeys) {
        if (!k.always && !dumpOrCompare) continue;
        std::size_t keyEnd = 0;
        bool match = false;
        for (std::string_view prefix : {std::string_view("EFUSE_"), std::string_view("EEPROM_")}) {
          if (k.prefix == Prefix::Whole && prefix != "EFUSE_") continue;
          if (k.prefix == Prefix::EfuseOnly && prefix != "EFUSE_") continue;
          const std::string full = (k.prefix == Prefix::Whole ? std::string() : std::string(prefix)) + std::string(k.key);
          if (line.starts_with(full)) {
            keyEnd = full.size();
            match = true;
            // A line of another length is no serial number; the search goes on with the next
            // prefix and then the later keys.
            if (k.take == Take::Sn && line.size() != (prefix == "EFUSE_" ? 19u : 20u)) match = false;
            if (match) break;
          }
        }
        if (!match) continue;
        const std::string item(k.key);
        const std::string rest = RestAfter(line, keyEnd);
        switch (k.take) {
          // The last 17 characters hold six pairs and five blanks: "00 11 22 33 44 55" becomes
          // "001122334455".
          case Take::Mac: values_.text[item] = Left(RemoveBlanks(Right(line, 17)), 12); break;
          // Two pairs with a blank between them: a line ending in "12 34" gives "1234".
          case Take::Last5First4: values_.text[item] = Left(RemoveBlanks(Right(line, 5)), 4); break;
          // Only the last character counts: a value ending in 0 gives 0, any other ending gives 1.
          case Take::Flag: values_.flag[item] = (!line.empty() && line.back() != '0') ? 1 : 0; break;
          case Take::Rest: values_.text[item] = Left(RemoveBlanks(rest), static_cast<long>(k.keep)); break;
          case Take::RestKeep: values_.text[item] = Left(rest, static_cast<long>(k.keep)); break;
          case Take::Last2: values_.text[item] = RemoveBlanks(Right(line, 2)); break;
          case Take::Sn: values_.text[item] = Right(line, 8); break;
          // Stored as a flag under another name than the key: an index ending in 7 gives 0, any
          // other gives 1.
          case Take::StrIndex: values_.flag["StrIndexUserPG"] = (!line.empty() && line.back() == '7') ? 0 : 1; break;
          case Take::FlashUser:
            // The flash values go straight to their controls instead of values_, which is why they
            // appear although CompleteRun does not call ShowDumpedValues for the flash medium. The
            // password is emptied so that an old one does not stand beside the new user name.
            ui_.SetText(IDC_USERNAME, RemoveBlanks(rest));
            ui_.SetText(IDC_PASSWORD, "");
            break;
          case Take::FlashSarp: ui_.SetText(IDC_SARP_ADDR, RemoveBlanks(rest)); break;
        }
        break;
      }
    }
    ui_.ListInsert(IDC_EXECUTE_LOG, insert++, line);
  }
  // Every run of one adapter logs its result line: a log without one did not pass.
  if (!sawResult) {
    verdict = 0;
    ShowResult(false, kNoResultCode, kRed);
    if (row) row->result = "FAIL   ";
  }
  return verdict;
}

// Fills the controls from values_, so it must follow a ParseRunResults call that took the dump
// keys.
void Dialog::ShowDumpedValues() {
  const std::string node = values_.text["NODEID"];
  ui_.SetText(IDC_MAC_CURRENT, node);
  // The range keeps the first 8 digits of the address and spans the last 4: "001122334455" gives
  // "001122330001" to "00112233FFFF".
  ui_.SetText(IDC_MAC_MINIMUM, Left(node, 8) + "0001");
  ui_.SetText(IDC_MAC_MAXIMUM, Left(node, 8) + "FFFF");
  for (const ItemControl& item : ItemControls()) {
    // These three have been set above from the dumped address; the loop would overwrite the range
    // derived there.
    if (item.item == "NODEID" || item.item == "STARTID" || item.item == "ENDID") continue;
    if (item.flag) ui_.SetCheck(item.control, values_.flag[std::string(item.item)] != 0);
    else ui_.SetText(item.control, values_.text[std::string(item.item)]);
  }
}

// Fourteen digits from year to second, so stamps sort by time. CompleteRun takes it once per run
// and uses it for both the copied log's name and the history row, which ties the two together.
std::string Dialog::TimeStamp() const {
  std::tm t = host_.LocalTime();
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &t);
  return buf;
}

bool Dialog::CopyLogFile(const std::string& stamp) {
  std::error_code ec;
  const std::string target = plat::ResolvePath(JoinPath(toolFolder_, "..\\ErrMessage\\" + stamp + ".LOG"));
  // Two copies within the same second share a name, and the later replaces the earlier. copy_file
  // creates no folders, so a missing ErrMessage folder ends in the warning box; the error code
  // keeps a failure from throwing.
  std::filesystem::copy_file(plat::ResolvePath(ToolPath("otptool.log")), target,
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    ui_.MessageBox(msg::kLogCopyFail, BoxStyle::Ok, BoxIcon::Warning);
    return false;
  }
  return true;
}

// Builds one tab-separated row per adapter, or a single one for the selected adapter. It takes
// results and old addresses from adapters_ and, for a run over all, new values from readback_, so
// it has to run before a new scan can replace the rows. mac is used only for a single adapter that
// succeeded.
bool Dialog::AppendHistoryLog(const std::string& stamp, const std::string& mac, const std::string& action, int verdict,
                              bool selectAll) {
  (void)verdict;  // not written
  std::tm t = host_.LocalTime();
  char date[16], time[16];
  std::strftime(date, sizeof(date), "%Y/%m/%d", &t);
  std::strftime(time, sizeof(time), "%H:%M:%S", &t);
  std::string text;
  const bool serial = Holds(static_cast<int>(Feature::AllowsSerialNumber));
  auto row = [&](int i) {
    const AdapterEntry& a = adapters_[static_cast<std::size_t>(i)];
    std::string pre;
    for (char c : a.mac)
      if (c != ':') pre.push_back(c);
    const std::string serialText = serial ? RemoveBlanks(a.serial) : a.serial;
    std::string result = a.result, now, sn;
    // The order of these cases matters. A skipped adapter comes first and shows no serial number;
    // the flash medium comes before success, so its rows repeat the old address. Only a success on
    // another medium shows a new address, and a failure falls back to the old one.
    if (selectAll && a.known == 0) {
      result = "SKIP   ";
      now = pre;
      sn = "   N/A";
    } else if (medium_ == kMediumFlash) {
      now = pre;
      sn = serialText;
    } else if (result == "SUCCESS" && !selectAll) {
      now = mac;
      sn = serial ? RemoveBlanks(values_.text["SN"]) : "   N/A";
    } else if (result == "SUCCESS") {
      now = readback_[static_cast<std::size_t>(i)].nodeId;
      sn = serial ? readback_[static_cast<std::size_t>(i)].sn : "   N/A";
    } else {
      now = pre;
      sn = serialText;
    }
    text += stamp + "\t" + result + "\t" + action + "\t" + std::to_string(i) + "\t" + pre + "\t" + now + "\t" + sn +
            "\t" + date + "\t" + time + "\n";
  };
  const int stored = std::min(rowCount_, kMaxAdapters);
  // An index outside the stored rows, such as 0 for "all", adds no row.
  if (!selectAll) {
    if (deviceIndex_ >= 1 && deviceIndex_ <= stored) row(deviceIndex_ - 1);
  } else {
    for (int i = 0; i < stored; ++i) row(i);
  }
  return AppendHistoryRows(text);
}

// Shared by the run rows and the ledger notice, so both start a new file with the same heading.
// The caller supplies whole lines, each with its own line end.
bool Dialog::AppendHistoryRows(const std::string& rows) {
  const std::string path = JoinPath(toolFolder_, "..\\QmOtptool.LOG");
  std::string text;
  if (!FileExists(path))
    text += "Serial No.\t\tRESULT\tACTION\t\tNO.\tPreMacAddress\tNowMacAddress\tNic SN\tDate\t\tTime\n" +
            std::string(118, '=') + "\n";
  text += rows;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(plat::OpenFile(path, "at"), &std::fclose);
  bool ok = file && std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  // The data may still be in the stream's buffer, and the deleter ignores what fclose returns, so
  // a full disk would go unnoticed without this flush. It is called even after a short write.
  if (file) ok = std::fflush(file.get()) == 0 && ok;
  if (!ok) ui_.MessageBox(msg::kHistoryFail, BoxStyle::Ok, BoxIcon::Warning);
  return ok;
}

// A loss of the station's ledger is said where the operator looks (a box,
// naming what to do) and where the line's history is kept (a row of the
// history log in the shape of every other row: stamp, "WARNING", the text in
// the ACTION column, no board, no MACs, no serial number, date and time),
// once: the next scans say nothing more until the ledger has been seen
// holding entries again.
void Dialog::SayLedgerMissing(const std::string& cfgFile) {
  if (ledgerMissingSaid_) return;
  // Set before the box opens, so a scan that runs while it is on screen does not say the same
  // again.
  ledgerMissingSaid_ = true;
  const std::string notice = Format(msg::kLedgerMissing, cfgFile.c_str());
  std::tm t = host_.LocalTime();
  char date[16], time[16];
  std::strftime(date, sizeof(date), "%Y/%m/%d", &t);
  std::strftime(time, sizeof(time), "%H:%M:%S", &t);
  AppendHistoryRows(TimeStamp() + "\tWARNING\t" + notice + "\t-\t-\t-\t   N/A\t" + date + "\t" + time + "\n");
  ui_.MessageBox(Format(msg::kLedgerMissingToDo, notice.c_str()), BoxStyle::Ok, BoxIcon::Warning);
}

// Empty when all adapters are selected or the index has no row; otherwise the row's address
// without colons.
std::string Dialog::SelectedAdapterMac() const {
  std::string mac;
  if (deviceIndex_ >= 1 && deviceIndex_ <= std::min(rowCount_, kMaxAdapters))
    for (char c : adapters_[static_cast<std::size_t>(deviceIndex_ - 1)].mac)
      if (c != ':') mac.push_back(c);
  return mac;
}

// Timer ids name the kind of run: 2 program, 3 typed command, 4 dump, 5 compare. Each tick moves
// the progress bar and polls the worker; the run is completed here, in the dialog's handler, and
// not by the worker itself.
void Dialog::OnTimer(int id) {
  if (id < 2 || id > 5) return;
  ui_.ProgressSetPos(IDC_PROGRESS, progressPos_);
  ++progressPos_;
  if (!worker_) return;
  if (!worker_->done.load()) return;
  CompleteRun(id);
}

void Dialog::CompleteRun(int id) {
  // Stopped before anything that waits or opens a box, since another tick arriving then would find
  // the worker still marked done and complete the run twice.
  ui_.KillTimer(id);
  ui_.ProgressSetPos(IDC_PROGRESS, medium_ == kMediumFlash ? 50 : 80);
  if (id == 2 && medium_ != kMediumFlash) Hold(3000);
  ui_.RedrawNow(IDC_PROGRESS);
  progressPos_ = 0;
  // The join comes before the worker's fields are copied and the worker is destroyed, so its
  // thread can no longer be using them.
  worker_->thread.join();
  ui_.Enable(IDC_SEARCH, true);
  ui_.Enable(IDC_ENTER, true);
  const bool startFailed = worker_->startFailed;
  const ToolProcess lingering = worker_->lingering;
  worker_.reset();
  if (startFailed) ui_.MessageBox(msg::kToolNotStarted, BoxStyle::Ok, BoxIcon::Error);
  if (lingering) {
    ui_.MessageBox(msg::kTimeoutRun, BoxStyle::Ok, BoxIcon::None);
    // The tool outlived its time limit, so its handle is kept open in lingering_ rather than
    // closed here.
    lingering_ = lingering;
  }
  const bool failedRun = startFailed || lingering;
  // A run that did not start or did not end in time fails whatever the log says. A code already on
  // display is kept and turned red, and the pass bitmap that parsing may have shown is hidden
  // again.
  auto finalVerdict = [&](int v) {
    if (!failedRun) return v;
    const std::string code = ui_.Text(IDC_RESULT_CODE);
    ShowResult(false, code.empty() ? kNoResultCode : code, kRed);
    ui_.Show(IDC_PASS_BITMAP, false);
    return 0;
  };
  auto finish = [&] {
    ui_.ProgressSetPos(IDC_PROGRESS, 100);
    ui_.ProgressSetPos(IDC_PROGRESS, 100);
    EndBusy();
  };

  if (id == 3) {
    EnableControls(true);
    // A typed command changes no model: its controls take the layout again.
    RestoreLayout();
    ui_.SetResultFont(IDC_RESULT_CODE);
    finalVerdict(ParseRunResults(false, 2));
    Stamp(Format("verdict %d", id));
    finish();
    ScanIfDevicesChanged();
    Stamp(Format("run-end %d", id));
    return;
  }
  if (id == 2) {
    ui_.SetResultFont(IDC_RESULT_CODE);
    const bool all = deviceIndex_ == 0;
    const int verdict = finalVerdict(ParseRunResults(false, all ? 1 : 0));
    Stamp(Format("verdict %d", id));
    const std::string stamp = TimeStamp();
    // Failed programs always leave a copy of their log; passed ones only with the keep-all
    // setting.
    if (verdict == 0 || settings_[kKeepAllLog] == 1) CopyLogFile(stamp);
    // After a whole program the NODEID the tool reported; NODEID ONLY logs no
    // item line, so it is the MAC sent; VIDPID ONLY leaves the adapter's own.
    std::string mac;
    if (!all && runItem_ == 2) mac = runNodeId_;
    else if (!all && runItem_ == 1) mac = SelectedAdapterMac();
    else if (!all) mac = values_.text["NODEID"];
    // Written before ScanAdapters below, while the rows still hold this run's results and the
    // addresses from before it.
    AppendHistoryLog(stamp, mac, "PROGRAM", verdict, all);
    finish();
    ScanAdapters();
    EnableControls(true);
    SelectProgramItem(0);
    LayoutForChip();
    Stamp(Format("run-end %d", id));
    return;
  }
  // Dump (4) and Compare (5).
  EnableControls(true);
  LayoutForChip();
  ui_.SetResultFont(IDC_RESULT_CODE);
  const int verdict = finalVerdict(ParseRunResults(true, 0));
  Stamp(Format("verdict %d", id));
  const std::string stamp = TimeStamp();
  if (verdict == 0) CopyLogFile(stamp);
  if (id == 4) {
    // After a failed dump the text controls are emptied, so old values cannot be taken for the
    // board's. Check boxes stay as they are.
    if (verdict == 0) {
      for (const ItemControl& item : ItemControls())
        if (!item.flag) ui_.SetText(item.control, "");
    } else if (medium_ != kMediumFlash) {
      ShowDumpedValues();
    }
  }
  // Neither dump nor compare changes the address, so the adapter's own is passed and a success
  // shows the same one in both MAC columns.
  AppendHistoryLog(stamp, SelectedAdapterMac(), id == 4 ? "DUMP   " : "COMPARE", verdict, false);
  finish();
  if (id == 4) Hold(1000);
  // A board that came or went during the run: the list shows the fixture as it is.
  ScanIfDevicesChanged();
  Stamp(Format("run-end %d", id));
}

}  // namespace otpui
