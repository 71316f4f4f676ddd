// The UI configuration file "..\QmOtptoolUI.cfg" (one folder above the tool).
#include <array>
#include <string_view>

#include "otptoolui/logic/dialog.h"
#include "otptoolui/logic/files.h"
#include "otptoolui/logic/messages.h"
#include "otptoolui/logic/text.h"

namespace otpui {

namespace {

constexpr const char* kAppStem = "QmOtptoolUI";

// Keys in the order reading tests them, with their record slot.
struct ReadKey {
  // Compared with the start of a line, case included, so no key may be the beginning of another.
  std::string_view key;
  UiKey slot;
};
// The size must match the number of rows: a row left out would become an entry with an empty key,
// which every line starts with.
constexpr std::array<ReadKey, 16> kReadOrder{{
    {"MOD_SEL", kModSel},         {"EnableUI", kEnableUI},       {"FixMacAddr", kFixMacAddr},
    {"MgmtMacAddr", kMgmtMacAddr}, {"SWReset", kSWReset},         {"Increment", kIncrement},
    {"Fource", kFource},           {"NotCheckAC", kNotCheckAC},   {"NotCheckStr", kNotCheckStr},
    {"NotCheckBCD", kNotCheckBCD}, {"ChkBetaPatch", kChkBetaPatch}, {"KeepAllLog", kKeepAllLog},
    {"MacAsSn", kMacAsSn},         {"SetU2SusPhy", kSetU2SusPhy}, {"U2UnDev", kU2UnDev},
    {"GrayOutMode", kGrayOutMode},
}};

// The values the dialog takes over after reading.
constexpr UiKey kCurrentValues[] = {kModSel,      kEnableUI,   kSWReset,    kNotCheckAC,  kNotCheckStr, kNotCheckBCD,
                                    kChkBetaPatch, kKeepAllLog, kMacAsSn,    kSetU2SusPhy, kU2UnDev,     kGrayOutMode};

// Keys a save rewrites, in the order lines are tested.
enum class SaveFrom { Check, Value, Medium };
struct SaveKey {
  std::string_view key;
  SaveFrom from;
  int control;  // check box for SaveFrom::Check
  UiKey slot;   // value for SaveFrom::Value
};
// KeepAllLog is read but has no row here, so a save passes its line through unchanged. As above,
// the size must match the number of rows.
constexpr std::array<SaveKey, 15> kSaveOrder{{
    {"FixMacAddr", SaveFrom::Check, IDC_FIX_MAC, kFixMacAddr},
    {"MgmtMacAddr", SaveFrom::Check, IDC_MGMT_MAC, kMgmtMacAddr},
    {"MOD_SEL", SaveFrom::Medium, 0, kModSel},
    {"EnableUI", SaveFrom::Value, 0, kEnableUI},
    {"SWReset", SaveFrom::Check, IDC_SW_RESET, kSWReset},
    {"Increment", SaveFrom::Check, IDC_INCREMENT, kIncrement},
    {"Fource", SaveFrom::Check, IDC_FORCE, kFource},
    {"NotCheckAC", SaveFrom::Value, 0, kNotCheckAC},
    {"NotCheckStr", SaveFrom::Value, 0, kNotCheckStr},
    {"NotCheckBCD", SaveFrom::Value, 0, kNotCheckBCD},
    {"ChkBetaPatch", SaveFrom::Value, 0, kChkBetaPatch},
    {"MacAsSn", SaveFrom::Value, 0, kMacAsSn},
    {"SetU2SusPhy", SaveFrom::Value, 0, kSetU2SusPhy},
    {"U2UnDev", SaveFrom::Value, 0, kU2UnDev},
    {"GrayOutMode", SaveFrom::Value, 0, kGrayOutMode},
}};

// Looks at the last character alone: "SWReset = 1" gives 1, "SWReset = 12" gives 2, and a line
// that ends in a blank or a letter gives 0.
int LastDigit(const std::string& line) {
  if (line.empty()) return 0;
  char c = line.back();
  return (c >= '0' && c <= '9') ? c - '0' : 0;
}

}  // namespace

// When the file cannot be read, two boxes are shown and the fresh record is returned; settings_
// and medium_ keep what they held.
UiConfig Dialog::ReadUiConfig() {
  UiConfig record{};
  auto lines = ReadTextLines(JoinPath(toolFolder_, Format("..\\%s.cfg", kAppStem)));
  if (!lines) {
    ui_.MessageBox(msg::kUiCfgLoad, BoxStyle::Ok, BoxIcon::None);
    ui_.MessageBox(Format(msg::kUiCfgName, kAppStem), BoxStyle::Ok, BoxIcon::None);
    return record;
  }
  // Neither loop stops at a match, so when a key occurs on several lines the last one wins.
  for (const std::string& line : *lines)
    for (const ReadKey& k : kReadOrder)
      if (line.starts_with(k.key)) record[k.slot] = LastDigit(line);
  // FixMacAddr, MgmtMacAddr, Increment and Fource are not copied; the caller gets them through the
  // returned record only.
  for (UiKey k : kCurrentValues) settings_[k] = record[k];
  medium_ = record[kModSel];
  return record;
}

namespace {

// Rewrites the UI configuration file line by line through `replace` (which
// returns true and sets the new line for a line it takes over).
template <typename Replace>
bool RewriteUiConfig(ControlPort& ui, const std::string& toolFolder, Replace replace) {
  const std::string path = JoinPath(toolFolder, Format("..\\%s.cfg", kAppStem));
  auto lines = ReadTextLines(path);
  if (!lines) {
    ui.MessageBox(msg::kUiCfgLoad, BoxStyle::Ok, BoxIcon::None);
    return false;
  }
  // The whole new text is gathered first and handed over in one call, so a line is never written
  // on its own. Only lines already in the file are rewritten: a key without a line is not added.
  std::string out;
  for (const std::string& line : *lines) {
    std::string replaced;
    // A replacement brings its own line end, while a line that is kept gets one here.
    out += replace(line, replaced) ? replaced : line + "\n";
  }
  if (!ReplaceTextFile(path, out)) {
    ui.MessageBox(msg::kUiCfgSaveFail, BoxStyle::Ok, BoxIcon::Error);
    return false;
  }
  return true;
}

}  // namespace

// Touches only lines that start with GUI_MODE. Any mode other than 1 is written as 0.
bool Dialog::WriteGuiMode(int mode) {
  return RewriteUiConfig(ui_, toolFolder_, [&](const std::string& line, std::string& out) {
    if (!line.starts_with("GUI_MODE")) return false;
    out = mode == 1 ? "GUI_MODE = 1\n" : "GUI_MODE = 0\n";
    return true;
  });
}

// The first key that matches decides the line; a line that matches none is kept as it stands.
bool Dialog::WriteUiConfig() {
  return RewriteUiConfig(ui_, toolFolder_, [&](const std::string& line, std::string& out) {
    for (const SaveKey& k : kSaveOrder) {
      if (!line.starts_with(k.key)) continue;
      int value = 0;
      switch (k.from) {
        case SaveFrom::Check: value = ui_.Checked(k.control) ? 1 : 0; break;
        // Taken from settings_, not from a control. The slots saved this way are all among those
        // ReadUiConfig copies there, so a value read earlier goes back to the file.
        case SaveFrom::Value: value = settings_[k.slot]; break;
        // No selection: the dialog's medium is written rather than -1.
        case SaveFrom::Medium: {
          int sel = ui_.ComboSelection(IDC_MODEL_SELECT);
          value = sel >= 0 ? sel : medium_;
          break;
        }
      }
      // The line is built anew and its old spacing and tail are lost: "SWReset=0" with the box
      // checked becomes "SWReset = 1". The key is copied into a string because %s needs a
      // terminated text.
      out = Format("%s = %d\n", std::string(k.key).c_str(), value);
      return true;
    }
    return false;
  });
}

// Each digit or letter shifts the byte by four bits and adds its value; another character, or a
// missing one, is skipped without a shift, so "4" gives 0x04.
std::string HexPairToChar(std::string_view text) {
  unsigned char byte = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    char c = i < text.size() ? text[i] : '\0';
    // The offsets map 'a' (97 - 87) and 'A' (65 - 55) to 10. Letters after F are not rejected.
    if (c >= '0' && c <= '9') byte = static_cast<unsigned char>((byte << 4) + (c - '0'));
    else if (c >= 'a' && c <= 'z') byte = static_cast<unsigned char>((byte << 4) + (c - 87));
    else if (c >= 'A' && c <= 'Z') byte = static_cast<unsigned char>((byte << 4) + (c - 55));
  }
  if (byte == 0) return {};
  // The byte as a Latin-1 character, in UTF-8.
  if (byte < 0x80) return std::string(1, static_cast<char>(byte));
  // Two UTF-8 bytes carry the upper two and the lower six bits: "E9" gives 0xC3 0xA9.
  return {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
}

}  // namespace otpui
