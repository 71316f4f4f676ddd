// A front end in a fresh start folder with its tool folder "x64", the headless
// controls, a recording runner and a fixed clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "otptoolui/logic/dialog.h"
#include "otptoolui/logic/text.h"
#include "otptoolui/testing/headless.h"

namespace otpui::testing {

// Tests append lines to this text to change a setting, which works because the last line for a key
// wins. Only EnableUI and ChkBetaPatch are on, and MOD_SEL = 5 makes the EF chip file the one
// looked for.
inline constexpr const char* kDefaultUiCfg =
    "; OtptoolUI settings\r\n"
    "MOD_SEL = 5\r\n"
    "FixMacAddr = 0\r\n"
    "MgmtMacAddr = 0\r\n"
    "EnableUI = 1\r\n"
    "SWReset = 0\r\n"
    "Increment = 0\r\n"
    "Fource = 0\r\n"
    "NotCheckAC = 0\r\n"
    "NotCheckStr = 0\r\n"
    "NotCheckBCD = 0\r\n"
    "ChkBetaPatch = 1\r\n"
    "KeepAllLog = 0\r\n"
    "MacAsSn = 0\r\n"
    "SetU2SusPhy = 0\r\n"
    "U2UnDev = 0\r\n"
    "GrayOutMode = 0\r\n"
    "GUI_MODE = 0\r\n"
    "GUI_DBG_LEV = 0\r\n";

// An adapter line as the tool's search prints it.
inline std::string AdapterLine(int index, const std::string& model, int packaging = 3,
                               const std::string& serial = "12 A6 F8") {
  // These three models print "N/A" and ignore the serial argument.
  const bool noSerial = model == "QML7310B" || model == "QML7350B" || model == "QML7320vA";
  // Index and last MAC byte are hexadecimal, the byte one higher: index 15 prints as #0F with a
  // MAC ending in 10.
  return Format("#%02X QuelMar USB GbE Family Controller (02:51:4D:10:00:%02X) - %s - %02X - %s - 0003 - 0002 - 01\r\n",
                index, index + 1, model.c_str(), packaging, noSerial ? "N/A" : serial.c_str());
}

inline std::string ScanLog(const std::string& adapterLines) {
  return "Quelmar, Otpwriter, v2.0.22.2,09/27/2023\r\n\r\nPower Status: AC Power\r\n" + adapterLines + "\r\n";
}

// A chip CFG file that fills every field the Program checks need.
inline std::string FullCfg(const std::string& led = "A9 7C") {
  // NODEID equals STARTID and so lies inside the range up to ENDID.
  return "NODEID = 02 C0 DE 68 00 01\r\nSTARTID = 02 C0 DE 68 00 01\r\nENDID = 02 C0 DE 68 FF FF\r\n"
         "VID = 3F 1D\r\nPID = 73 20\r\nLED_SEL_CFG =  " + led + "\r\nMANUFACTURE = Quelmar\r\n"
         "PRODUCT = USB 10/100/1000 LAN\r\nSN = 00 00 01\r\nBCD_DEVICE = 31 00\r\nLINK_CAPA = 06\r\n"
         "EXT_PATCH = 00 00 00 00\r\nTXPOLSWAP = A0\r\nUSB_ARCH_MODE = 00\r\nNCM_OPT_FEATURE_EN = 00\r\n"
         "EEPROM_TYPE = 00\r\nVERSION_INFO = 1.029\r\n";
}

// Tests share no files, as each gets its own folder. The dialog works on ui, runner and host, so
// dialog_ is declared last and would be destroyed first even without TearDown.
class UiFixture : public ::testing::Test {
 protected:
  // Sets its variables anew for each test, so a changed QM_AC_POWER does not reach the next one. A
  // test that sets another variable has to unset it itself.
  void SetUp() override {
    char tmpl[] = "/tmp/otpui-XXXXXX";
    // mkdtemp writes the chosen name into its argument, hence a local array and not a literal.
    root_ = ::mkdtemp(tmpl);
    std::filesystem::create_directories(root_ + "/x64");
    std::filesystem::create_directories(root_ + "/registry");
    ::setenv("QM_REGISTRY_DIR", (root_ + "/registry").c_str(), 1);
    ::setenv("QM_AC_POWER", "online", 1);
    WriteFile("QmOtptoolUI.cfg", kDefaultUiCfg);
  }
  void TearDown() override {
    // Destroyed before the checks, so a box raised on the way out still counts.
    dialog_.reset();
    // The message is built only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(ui.UnexpectedBoxes().empty()) << "unexpected box: " << ui.UnexpectedBoxes().front();
    EXPECT_TRUE(ui.AllExpectedShown());
    std::error_code ec;
    // The error_code form keeps a failed clean-up from throwing.
    std::filesystem::remove_all(root_, ec);
  }

  void WriteFile(const std::string& rel, const std::string& bytes) {
    // Binary mode keeps CR LF as given; an existing file is replaced.
    std::ofstream(root_ + "/" + rel, std::ios::binary) << bytes;
  }
  // A missing file reads as empty text; Exists tells the two apart.
  std::string ReadFile(const std::string& rel) const {
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(root_ + "/" + rel); }

  Dialog& Make() {
    // The new dialog is built before the old one is destroyed. Controls, runner and host carry
    // over with their recorded starts and texts.
    dialog_ = std::make_unique<Dialog>(ui, runner, host, root_);
    return *dialog_;
  }
  // Initialises the dialog with a service-key listing and a scan that finds `adapterLines`.
  Dialog& Init(const std::string& adapterLines, const std::string& services = "## ServiceKeyCount = 00\r\n") {
    Make();
    initLines_ = adapterLines;
    // Start-up queries the service keys before it scans, so the logs are queued in that order.
    runner.logs.push_back(services);
    runner.logs.push_back(ScanLog(adapterLines));
    EXPECT_TRUE(dialog_->OnInitDialog());
    return *dialog_;
  }
  // Parameters of the last tool start.
  std::string LastCommand() const { return runner.starts.empty() ? std::string() : runner.starts.back().parameters; }
  void Select(int combo, int index) {
    // The control changes first, since the dialog is told only which combo it was.
    ui.ComboSelect(combo, index);
    dialog_->OnSelectionEnded(combo);
  }

  std::string root_;
  std::string initLines_;
  HeadlessControls ui;
  RecordingRunner runner;
  HeadlessHost host;
  std::unique_ptr<Dialog> dialog_;
};

}  // namespace otpui::testing
