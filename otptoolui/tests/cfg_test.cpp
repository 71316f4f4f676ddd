// Chip CFG files written from the controls (golden files, each read back by
// the tool's own line reader) and read back into the controls.
#include <cstdlib>
#include <memory>
#include <set>

#include "otptoolui/logic/messages.h"
#include "otptoolui/tests/fixture.h"
#include "otpwriter/core/cfg_syntax.h"
#include "platform/textfile.h"

namespace otpui::testing {
namespace {

// Reads a written file with the tool's line reader: every line that is not a
// comment has a known keyword, and hexadecimal values have the count the
// tool's parsers take.
void ExpectToolReads(const std::string& path) {
  // Number of hexadecimal bytes by keyword: NODEID = 02 C0 DE 68 00 01 has six. LED_SEL_CFG is
  // missing here because it may have two lengths.
  static const std::map<std::string, std::size_t> kHexCounts = {
      {"NODEID", 6}, {"STARTID", 6}, {"ENDID", 6}, {"VID", 2}, {"PID", 2}, {"BCD_DEVICE", 2}, {"EXT_PATCH", 4},
      {"LINK_CAPA", 1}, {"TXPOLSWAP", 1}, {"USB_ARCH_MODE", 1}, {"EEPROM_TYPE", 1}, {"NCM_OPT_FEATURE_EN", 1},
      {"SN_STRING_INDEX", 1}, {"PASSWORD", 16}, {"SARP_ADDR", 1}};
  // Values of these keywords are not checked as one-byte flags. A new keyword whose value is not a
  // single byte needs an entry here or in the table above, or the last branch below rejects it.
  static const std::set<std::string> kText = {"MANUFACTURE", "PRODUCT", "SN", "USERNAME", "VERSION_INFO", "LED_SEL_CFG"};
  // The pointer closes the file also when a failing ASSERT leaves the function early.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(plat::OpenFile(path, "r+t"), &std::fclose);
  ASSERT_TRUE(file) << path;
  char line[otp::kCfgLineSize];
  int examined = 0;
  while (otp::ReadCfgLine(file.get(), line)) {
    if (!otp::PrepareCfgLine(line)) continue;
    otp::CfgLineParts parts = otp::SplitCfgLine(line);
    std::string keyword = RemoveBlanks(parts.keyword);
    // Stops here because the parsers below are handed this pointer.
    ASSERT_NE(parts.values, nullptr) << keyword;
    ++examined;
    // Sixteen is the largest count in the table (PASSWORD); a longer value needs a larger buffer.
    std::uint8_t bytes[16];
    if (keyword == "VERSION_INFO") {
      EXPECT_EQ(otp::CheckCfgVersionValue(parts.values), otp::CfgVersionCheck::Ok);
    } else if (keyword == "LED_SEL_CFG") {
      // Both lengths occur in the tests below: A97C is two bytes, 151202120C123012 is eight.
      EXPECT_TRUE(otp::ParseCfgHexBytes(parts.values, bytes, 2) || otp::ParseCfgHexBytes(parts.values, bytes, 8))
          << parts.values;
    } else if (auto it = kHexCounts.find(keyword); it != kHexCounts.end()) {
      EXPECT_TRUE(otp::ParseCfgHexBytes(parts.values, bytes, it->second)) << keyword << "=" << parts.values;
    } else if (!kText.count(keyword)) {
      EXPECT_TRUE(otp::ParseCfgHexBytes(parts.values, bytes, 1)) << keyword << "=" << parts.values;  // flags
    }
  }
  // Without this, an empty file or one of comments only would pass, as the loop would have checked
  // nothing.
  EXPECT_GT(examined, 0);
}

// Tests open a dialog on one adapter, set the edits and boxes, save with WriteChipCfg and compare
// the file, or go the other way with ParseChipCfg and look at the controls.
class Cfg : public UiFixture {
 protected:
  // A dialog with one adapter of `model` on `medium`; its chip CFG file is read
  // first when `cfg` is given.
  void Open(const std::string& model, int medium, const std::string& cfgName = "", const std::string& cfg = "",
            const std::string& extraSettings = "") {
    // The medium and the extra settings come after the defaults because a later line of a key
    // wins.
    std::string settings = kDefaultUiCfg;
    settings += "MOD_SEL = " + std::to_string(medium) + "\r\n" + extraSettings;
    WriteFile("QmOtptoolUI.cfg", settings);
    // Without a chip CFG file the dialog shows a box while it starts, so the box is announced
    // before Init. On flash none is announced.
    if (!cfgName.empty()) WriteFile("x64/" + cfgName, cfg);
    else if (medium != kMediumFlash) ui.ExpectBox(msg::kCfgLoad);
    Init(AdapterLine(0, model));
  }
  // Puts a valid value into the edits the chip CFG is written from and sets the check boxes alike.
  // Tests that need another value set it after this call, which would otherwise overwrite it.
  void FillAll(bool checks) {
    ui.SetText(IDC_MAC_CURRENT, "02C0DE680001");
    ui.SetText(IDC_MAC_MINIMUM, "02C0DE680001");
    ui.SetText(IDC_MAC_MAXIMUM, "02C0DE68FFFF");
    ui.SetText(IDC_VID, "3F1D");
    ui.SetText(IDC_PID, "7320");
    ui.SetText(IDC_BCD_DEVICE, "3000");
    ui.SetText(IDC_MANUFACTURER, "Quelmar");
    ui.SetText(IDC_PRODUCT, "USB 10/100/1000 LAN");
    ui.SetText(IDC_SN, "00 00 01");
    ui.SetText(IDC_LED_SEL_CFG, "A97C");
    ui.SetText(IDC_NWAY_LINK_CAPA, "06");
    ui.SetText(IDC_EXT_PATCH, "00000000");
    ui.SetText(IDC_TXPOLSWAP, "A0");
    ui.SetText(IDC_USB_ARCH_MODE, "00");
    ui.SetText(IDC_EEPROM_TYPE, "00");
    ui.SetText(IDC_NCM_OPT_FEATURE_EN, "00");
    // These two boxes keep their state. The management MAC box sends the NODEID lines to a file of
    // their own, so a test that wants it checks it itself.
    for (const ControlRow& row : ControlTable())
      if (row.kind == ControlKind::CheckBox && row.id != IDC_MGMT_MAC && row.id != IDC_FIX_MAC)
        ui.SetCheck(row.id, checks);
  }
  // Compares the saved file byte for byte, line ends included, and then lets the tool's reader
  // parse it.
  void ExpectGolden(const std::string& written, const std::string& golden) {
    const std::string goldenPath = std::string(QM_GOLDEN_DIR) + "/" + golden;
    const std::string bytes = ReadFile("x64/" + written);
    // With the variable set, the golden file is first replaced by what was written, so the
    // comparison below then holds by itself. The temporary stream is closed at the end of this
    // statement, before the file is opened for reading.
    if (std::getenv("QM_UPDATE_GOLDEN")) std::ofstream(goldenPath, std::ios::binary) << bytes;
    std::ifstream in(goldenPath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    EXPECT_EQ(bytes, s.str()) << golden;
    ExpectToolReads(root_ + "/x64/" + written);
  }
};

TEST_F(Cfg, EfuseFor7320vAWithEveryBoxChecked) {
  Open("QML7320vA", kMediumEfuse, "EF7320vA.CFG", "VERSION_INFO = 1.029\r\n");
  FillAll(true);
  ui.SetText(IDC_LED_SEL_CFG, "A93C");
  ASSERT_TRUE(dialog_->WriteChipCfg());
  ExpectGolden("EF7320vA.CFG", "EF7320vA-all.CFG");
}

TEST_F(Cfg, EepromFor7320vAWithAndWithoutU2SuspendPhy) {
  Open("QML7320vA", kMedium93C46, "EE7320vA.CFG", "VERSION_INFO = 1.029\r\n");
  FillAll(true);
  ASSERT_TRUE(dialog_->WriteChipCfg());
  ExpectGolden("EE7320vA.CFG", "EE7320vA.CFG");
  // Only this setting changes between the two saves, so the golden files differ by its effect
  // alone.
  dialog_->Setting(kSetU2SusPhy) = 1;
  ASSERT_TRUE(dialog_->WriteChipCfg());
  ExpectGolden("EE7320vA.CFG", "EE7320vA-u2.CFG");
}

TEST_F(Cfg, EepromFor7330B) {
  Open("QML7330B", kMediumTwsi, "EE7330B.CFG", "VERSION_INFO = 1.029\r\n");
  FillAll(false);
  // This model's LED value has eight bytes, where the 7320 models here take two.
  ui.SetText(IDC_LED_SEL_CFG, "151202120C123012");
  ui.SetCheck(IDC_STR_INDEX_USER_PG, true);
  ASSERT_TRUE(dialog_->WriteChipCfg());
  ExpectGolden("EE7330B.CFG", "EE7330B.CFG");
}

TEST_F(Cfg, EfuseFor7320E) {
  Open("QML7320E", kMediumEfuse, "EF7320E.CFG", "VERSION_INFO = 1.029\r\n");
  FillAll(false);
  ui.SetText(IDC_LED_SEL_CFG, "782F");
  ui.SetText(IDC_BCD_DEVICE, "31FD");
  ASSERT_TRUE(dialog_->WriteChipCfg());
  ExpectGolden("EF7320E.CFG", "EF7320E.CFG");
}

TEST_F(Cfg, OnlyVidAndPidFor7350BPUWithAndWithoutVersion) {
  // No CFG file is given, so the dialog has read no version and the first save has none to carry.
  Open("QML7350BPU", kMediumEfuse);
  ui.SetText(IDC_VID, "3F1D");
  ui.SetText(IDC_PID, "7410");
  ui.SetCheck(IDC_MGMT_MAC, true);
  ASSERT_TRUE(dialog_->WriteChipCfg());
  ExpectGolden("EF7350BPU.CFG", "EF7350BPU.CFG");
  // Even with the management MAC box checked, this model gets no NodeID file.
  EXPECT_FALSE(Exists("x64/EFNodeID.CFG"));
  WriteFile("x64/EF7350BPU.CFG", "VERSION_INFO = 1.029\r\n");
  // Reading the file gives the dialog a version, which the second save then writes.
  dialog_->ParseChipCfg("EF7350BPU.CFG");
  ASSERT_TRUE(dialog_->WriteChipCfg());
  ExpectGolden("EF7350BPU.CFG", "EF7350BPU-version.CFG");
}

TEST_F(Cfg, FlashFileOfTheDashModel) {
  Open("QML7330AP", kMediumFlash, "7330APFL.CFG", "SARP_ADDR = 10\r\n");
  ui.SetText(IDC_SARP_ADDR, "20");
  ASSERT_TRUE(dialog_->WriteChipCfg());
  // With no user name or password entered, the address is the only line.
  EXPECT_EQ(ReadFile("x64/7330APFL.CFG"), "SARP_ADDR = 20\r\n");
  ui.SetText(IDC_USERNAME, "admin");
  ui.SetText(IDC_PASSWORD, "admin");
  ASSERT_TRUE(dialog_->WriteChipCfg());
  ExpectGolden("7330APFL.CFG", "7330APFL-admin.CFG");
  // The five letters of admin are 61 64 6D 69 6E; zero bytes fill the value up to the sixteen that
  // the reader expects.
  EXPECT_NE(ReadFile("x64/7330APFL.CFG").find("PASSWORD = 61 64 6D 69 6E 00 00 00 00 00 00 00 00 00 00 00\r\n"),
            std::string::npos);
  // Read back: the password stops at its first zero byte.
  ui.SetText(IDC_PASSWORD, "");
  dialog_->ParseChipCfg("7330APFL.CFG");
  EXPECT_EQ(ui.Text(IDC_PASSWORD), "admin");
  EXPECT_EQ(ui.Text(IDC_USERNAME), "admin");
}

TEST_F(Cfg, WakeAndFactoryBitsOfBcdDevice) {
  struct Case {
    const char* vid;
    const char* bcd;
    bool wu, factory;
    const char* line;
  };
  // With VID 3F1D in either letter case, the third digit of the written value follows the wake
  // box: checked, 3100 becomes 31 F0; clear, 31F0 becomes 31 00. In the last row another VID
  // leaves 3100 as typed although both boxes are checked.
  const Case cases[] = {{"3F1D", "3100", true, false, "BCD_DEVICE = 31 F0"},
                        {"3f1d", "31Ff", false, true, "BCD_DEVICE = 31 0f"},
                        {"3F1D", "31F0", false, false, "BCD_DEVICE = 31 00"},
                        {"3F2B", "3100", true, true, "BCD_DEVICE = 31 00"}};
  Open("QML7320BvB", kMediumEfuse, "EF7320BvB.CFG", "VERSION_INFO = 1.029\r\n");
  for (const Case& c : cases) {
    FillAll(false);
    ui.SetText(IDC_VID, c.vid);
    ui.SetText(IDC_BCD_DEVICE, c.bcd);
    ui.SetCheck(IDC_WU_EN, c.wu);
    ui.SetCheck(IDC_FACTORY_MODE_EN, c.factory);
    ASSERT_TRUE(dialog_->WriteChipCfg());
    // The line ends on both sides make this a match of the whole line, not of a part of it.
    EXPECT_NE(ReadFile("x64/EF7320BvB.CFG").find(std::string("\r\n") + c.line + "\r\n"), std::string::npos) << c.bcd;
    // The bits go into the file only; the edit keeps what was typed.
    EXPECT_EQ(ui.Text(IDC_BCD_DEVICE), c.bcd);
  }
}

TEST_F(Cfg, BadFieldsWriteNothing) {
  struct Case {
    int control;
    const char* text;
    const char* field;
  };
  // The faults in turn: five bytes instead of six, a letter that is no hexadecimal digit, two
  // bytes instead of four, a semicolon, and a character outside ASCII.
  const Case cases[] = {{IDC_MAC_CURRENT, "02C0DE6800", "NODEID"}, {IDC_VID, "3G1D", "VID"},
                        {IDC_EXT_PATCH, "0000", "EXT_PATCH"},      {IDC_MANUFACTURER, "Quel;mar", "MANUFACTURE"},
                        {IDC_PRODUCT, "LAN\xc3\xa9", "PRODUCT"}};
  Open("QML7320BvB", kMediumEfuse, "EF7320BvB.CFG", "VERSION_INFO = 1.029\r\n");
  for (const Case& c : cases) {
    // Restores the field the previous case spoiled, so each case has a single bad field.
    FillAll(false);
    ui.SetText(c.control, c.text);
    ui.ExpectBox(Format(msg::kCfgFieldBad, c.field));
    EXPECT_FALSE(dialog_->WriteChipCfg()) << c.field;
    EXPECT_EQ(ReadFile("x64/EF7320BvB.CFG"), "VERSION_INFO = 1.029\r\n");
  }
}

TEST_F(Cfg, FlashSaveForAModelWithoutFlashFileWritesNothing) {
  // The medium is flash but the file at hand is the model's EEPROM file. Saving must refuse with a
  // box and not put flash values into it.
  Open("QML7330B", kMediumFlash, "EE7330B.CFG", "VERSION_INFO = 1.029\r\n");
  ui.SetText(IDC_SARP_ADDR, "20");
  ui.ExpectBox(msg::kNoFlashCfg);
  EXPECT_FALSE(dialog_->WriteChipCfg());
  EXPECT_EQ(ReadFile("x64/EE7330B.CFG"), "VERSION_INFO = 1.029\r\n");
}

TEST_F(Cfg, ReplacedUnderItsNameWithOtherCaseVariantsRemoved) {
  Open("QML7320BvB", kMediumEfuse, "EF7320BvB.cfg", "VERSION_INFO = 1.029\r\n");
  // Written after Open, so the save has to find this spelling in the folder by itself.
  WriteFile("x64/ef7320bvb.CFG", "stale");
  FillAll(false);
  ASSERT_TRUE(dialog_->WriteChipCfg());
  EXPECT_TRUE(Exists("x64/EF7320BvB.CFG"));
  // Needs a file system that tells upper from lower case; elsewhere this name would find the file
  // just written.
  EXPECT_FALSE(Exists("x64/EF7320BvB.cfg"));
  EXPECT_FALSE(Exists("x64/ef7320bvb.CFG"));
}

TEST_F(Cfg, NodeIdFileWithManagementMac) {
  Open("QML7320BvB", kMediumEfuse, "EF7320BvB.CFG", "VERSION_INFO = 1.029\r\n");
  FillAll(false);
  ui.SetCheck(IDC_MGMT_MAC, true);
  ASSERT_TRUE(dialog_->WriteChipCfg());
  // Compares the whole file: three lines of six bytes, with no line end after the last.
  EXPECT_EQ(ReadFile("x64/EFNodeID.CFG"),
            "NODEID = 02 C0 DE 68 00 01\r\nSTARTID = 02 C0 DE 68 00 01\r\nENDID = 02 C0 DE 68 FF FF");
}

TEST_F(Cfg, ReadingQuirks) {
  Open("QML7320BvB", kMediumEfuse, "EF7320BvB.CFG", "VERSION_INFO = 1.029\r\n");
  // Each line tries one rule of the reader. The character right after the equals sign is skipped,
  // so =ABC gives BC, and a value ends at a second equals sign, so a = b gives "a ". Blanks around
  // NODEID do no harm, but the tab after VID keeps that line from being taken.
  WriteFile("x64/quirks.CFG",
            "MANUFACTURE =ABC\r\n"
            "  NODEID  = 11 22 33 44 55 66\r\n"
            "VID\t= 12 34\r\n"
            "LAN_DIS_EEP_TYPE = 01\r\n"
            "UNKNOWN_KEY = 01\r\n"
            ";PID = 99 99\r\n"
            "WU_EN = 1\r\n"
            "LAN_DIS = 00\r\n"
            "SN_STRING_INDEX = 07\r\n"
            "PASSWORD = 41 42 00 43\r\n"
            "PRODUCT = a = b\r\n");
  // The controls start with values the file would change, so a line that is skipped and one that
  // is read can be told apart.
  ui.SetText(IDC_VID, "keep");
  ui.SetCheck(IDC_LAN_DIS, true);
  ui.SetCheck(IDC_STR_INDEX_USER_PG, true);
  // The result is 1 although the file holds an unknown keyword; 0 is returned for the long user
  // name below.
  EXPECT_EQ(dialog_->ParseChipCfg("quirks.CFG"), 1);
  EXPECT_EQ(ui.Text(IDC_MANUFACTURER), "BC");
  EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "112233445566");
  EXPECT_EQ(ui.Text(IDC_VID), "keep");
  EXPECT_TRUE(ui.Checked(IDC_WU_EN));
  EXPECT_FALSE(ui.Checked(IDC_LAN_DIS));
  EXPECT_FALSE(ui.Checked(IDC_STR_INDEX_USER_PG));
  EXPECT_EQ(ui.Text(IDC_PASSWORD), "AB");
  EXPECT_EQ(ui.Text(IDC_PRODUCT), "a ");

  // These are sixteen characters, one more than a user name may have; the fifteen in the next file
  // are accepted.
  WriteFile("x64/user.CFG", "USERNAME = abcdefghijklmnop\r\nSARP_ADDR = 99\r\n");
  ui.SetText(IDC_USERNAME, "old");
  ui.ExpectBox(msg::kUserNameLong);
  EXPECT_EQ(dialog_->ParseChipCfg("user.CFG"), 0);
  EXPECT_EQ(ui.Text(IDC_USERNAME), "old");
  WriteFile("x64/user16.CFG", "USERNAME = abcdefghijklmno\r\n");
  EXPECT_EQ(dialog_->ParseChipCfg("user16.CFG"), 1);
  EXPECT_EQ(ui.Text(IDC_USERNAME), "abcdefghijklmno");
}

TEST_F(Cfg, VersionMessageTwiceWithManagementMacAndVersionCarriedAcrossFiles) {
  // Must exist before Open: with MgmtMacAddr = 1 the dialog reads it on start, and the MAC address
  // checked below comes from it.
  WriteFile("x64/EENodeID.CFG", "NODEID = 02 C0 DE 68 00 09\r\n");
  std::string settings = "MgmtMacAddr = 1\r\n";
  ui.ExpectBox(Format(msg::kCfgVersion, "EE7320BvB.CFG"));
  ui.ExpectBox(Format(msg::kCfgVersion, "EENodeID.CFG"));
  Open("QML7320BvB", kMedium93C46, "EE7320BvB.CFG", "VERSION_INFO = 1.028\r\n", settings);
  EXPECT_EQ(ui.Text(IDC_MAC_CURRENT), "02C0DE680009");
  // A file with the right version, then one without: no message, and the
  // version travels into the next saved file.
  WriteFile("x64/a.CFG", "VERSION_INFO = 1.029\r\n");
  WriteFile("x64/b.CFG", "VID = 3F 1D\r\n");
  dialog_->ParseChipCfg("a.CFG");
  dialog_->ParseChipCfg("b.CFG");
  FillAll(false);
  ui.SetCheck(IDC_MGMT_MAC, false);
  ASSERT_TRUE(dialog_->WriteChipCfg());
  // The version comes from a.CFG; reading b.CFG, which has none, did not clear it.
  EXPECT_NE(ReadFile("x64/EE7320BvB.CFG").find("\r\nVERSION_INFO = 1.029\r\n"), std::string::npos);
}

// One digit is enough for a byte, 00 gives an empty string, and a byte above 7F becomes two bytes
// of UTF-8, as E9 does.
TEST_F(Cfg, HexPairToCharTakesTheByteAsLatin1) {
  EXPECT_EQ(HexPairToChar("41"), "A");
  EXPECT_EQ(HexPairToChar("4a"), "J");
  EXPECT_EQ(HexPairToChar("00"), "");
  EXPECT_EQ(HexPairToChar("4"), "\x04");
  EXPECT_EQ(HexPairToChar("E9"), "\xc3\xa9");
  EXPECT_EQ(HexPairToChar("-4"), "\x04");
}

// The chip CFG files a station is installed with (otptoolui/station/cfg):
// each is what the dialog writes for a board of its model (packaging 3) on
// its medium from that model's defaults, with a MAC range of its own, so that
// no two files of a station hand out one MAC address.
struct StationFile {
  // The file name without its EF or EE in front and the .CFG behind.
  const char* stem;
  const char* model;  // the detected model name of a board
  const char* range;  // the fourth byte of NODEID, STARTID and ENDID
};
// Each row uses up two range bytes, its own and the next: 68 stands for 68 and 69. A new row
// therefore needs a byte at least two away from the others.
constexpr StationFile kStationFiles[] = {
    {"7320BvA", "QML7320BvA", "68"}, {"7320BvB", "QML7320BvB", "6A"}, {"7320E", "QML7320E", "6C"},
    {"7350B", "QML7350B", "36"},     {"7320vA", "QML7320vA", "6E"},   {"7330AP", "QML7330AP", "70"}};

TEST_F(Cfg, StationFilesAreTheModelDefaultsWithRangesOfTheirOwn) {
  std::set<std::string> ranges;
  for (const StationFile& f : kStationFiles) {
    for (int medium : {kMediumEfuse, kMedium93C66}) {
      const bool efuse = medium == kMediumEfuse;
      const std::string name = std::string(efuse ? "EF" : "EE") + f.stem + ".CFG";
      // The range byte of the EEPROM file is the eFuse file's plus one.
      const int byte = std::stoi(f.range, nullptr, 16) + (efuse ? 0 : 1);
      // For 7320BvA the byte is 104, giving 02C0DE68 for the eFuse file, and 105, giving 02C0DE69
      // for the EEPROM file.
      const std::string prefix = Format("02C0DE%02X", byte);
      // The set lives across both loops, so a prefix used by another model or medium fails here.
      EXPECT_TRUE(ranges.insert(prefix).second) << name << ": range " << prefix << " taken";
      // The previous dialog goes before the settings and CFG file of the next one are written.
      dialog_.reset();
      Open(f.model, medium, name, "VERSION_INFO = 1.029\r\n");
      // Another selection would make the save go to another file, and the comparison below would
      // read the wrong one.
      ASSERT_EQ(dialog_->Selection().cfgFile, name);
      dialog_->ShowDumpedValues();  // the model's defaults into the controls
      // Set after the defaults are shown, so that this file's own range is what gets saved.
      ui.SetText(IDC_MAC_CURRENT, prefix + "0001");
      ui.SetText(IDC_MAC_MINIMUM, prefix + "0001");
      ui.SetText(IDC_MAC_MAXIMUM, prefix + "FFFF");
      ASSERT_TRUE(dialog_->WriteChipCfg()) << name;
      std::string written = ReadFile("x64/" + name);
      // Takes out only the carriage return of each pair, since the station files are kept with
      // plain line feeds.
      for (std::size_t at; (at = written.find("\r\n")) != std::string::npos;) written.erase(at, 1);
      const std::string shipped = std::string(QM_STATION_CFG_DIR) + "/" + name;
      if (std::getenv("QM_UPDATE_GOLDEN")) std::ofstream(shipped, std::ios::binary) << written;
      std::ifstream in(shipped, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      EXPECT_EQ(text.str(), written) << name;
      // Checks the file the dialog wrote, which still has its carriage returns.
      ExpectToolReads(root_ + "/x64/" + name);
    }
  }
}

}  // namespace
}  // namespace otpui::testing
