// The comparison of the EEPROM with the eFuse: the item lines and verdicts on
// NIC copies filled directly, and the whole operation on fixture parts and
// fuses of the simulated driver (both media read, nothing written).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "otpwriter/core/otp_record.h"
#include "otpwriter/eeprom/eeprom_compare.h"
#include "otpwriter/eeprom/tests/eeprom_items_util.h"
#include "otpwriter/efuse/item_table.h"
#include "platform/system.h"

namespace {

using namespace otp;
using namespace otptest;

// Colour changes marked in the console text where they happen ("<4>").
void MarkColour(std::uint16_t colour) {
  // Prints are buffered, so they are flushed before the mark goes out; otherwise "<4>" could land
  // ahead of text printed before the colour change.
  std::FILE* console = ConsoleStream();
  FlushPrints(console);
  std::fprintf(console, "<%u>", static_cast<unsigned>(colour));
}

// Knows just the three colours the comparison is expected to use. A mark of another colour would
// stay in the text and make the log check in Shown() fail.
std::string WithoutMarks(std::string text) {
  for (const char* mark : {"<4>", "<14>", "<15>"})
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.erase(at, std::string(mark).size());
  return text;
}

// Counts by stepping one character past each hit, so overlapping matches count too.
std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const std::string kHeader = "\nCompare EEPROM and Efuse content ...\n";
// The colour goes back to 15 after the newline, so the closing mark stands at the start of the
// next line. The two leading spaces matter: counting "  Pass!!!\n" finds item lines but not
// "Content Compare Pass!!!", which has a single space there.
const std::string kPass = "<14>  Pass!!!\n<15>";
const std::string kFail = "<4>  Fail!!!\n<15>";
const std::string kVerdictPass = "<14>Content Compare Pass!!!\n<15>";
const std::string kVerdictFail = "<4>Content Compare Failed !!!\n<15>";

// The three lines of one item.
std::string Item(const std::string& key, const std::string& eeprom, const std::string& efuse, bool pass) {
  // The value is taken exactly as printed. Byte lists end in a space of their own, so "01 " gives
  // "LAN_DIS = 01   EEPROM" with three spaces, while "N/A" is followed by two.
  return key + " = " + eeprom + "  EEPROM\n" + key + " = " + efuse + "  EFUSE\n" + (pass ? kPass : kFail);
}

// The items compared on every chip, in their order.
const std::vector<std::string> kAlwaysKeys = {
    "EXT_PATCH", "NODEID", "VID", "PID", "LPM_BESL_EN", "LED_SEL_CFG", "NO_REMOTE_WAKEUP", "BOS_DESC_SUPERSPEED",
    "MANUFACTURE", "PRODUCT", "LAN_DIS", "LINK_OK", "SPI_FLASH_EN", "LAN_WAKE_EN", "DOCKING", "SN",
    "ECM_FLOW_CTRL", "GPHY_FLOW_CTRL", "BCD_DEVICE", "LINK_CAPA", "SELF_POWER", "LPM_EN", "MAC_CLONE",
    "CTAPSHORT", "APPLE_LIGHTNING", "DISABLE_U2SUSPHY", "MDISWAP", "TXPOLSWAP", "DOCK_DET_FLOW_CTRL",
    "DOCK_DET_IP_RESET", "UPS_USB_DISCONNECT", "USB_ARCH_GPIO_EN", "USB_ARCH_MODE", "NCM_OPT_FEATURE_EN",
    "VERSION_INFO"};

// Works on the two NIC item tables in memory. A test calls Chip(), then Blank(), fills slots with
// Ee(), Ef() or Both(), runs Compare() and reads the result through Shown().
class EepromCompare : public EepromItems {
 protected:
  void SetUp() override { plat::SetConsoleColorHook(MarkColour); }
  void TearDown() override {
    // The hook is held outside the fixture, so it is removed here; left in place, it would put
    // marks into the console text of later tests.
    plat::SetConsoleColorHook(nullptr);
    EepromItems::TearDown();
  }
  // Both NIC copies without any item, the chip's switches of the rows off.
  void Blank() {
    // Called again before each table row, because the rows change the switches and ShincfgFlag as
    // well as the slots. String descriptor form 1 and SN form 1 are the baseline that rows
    // override.
    InitEepromItemTable(io_.get());
    InitEfuseItemTable(io_.get());
    io_->Caps.HwSuppVidPidMailbox = 0;
    io_->Caps.HwSuppNicDevIdProduct = 0;
    io_->Caps.HwSuppDashFw = 0;
    io_->Caps.HwSuppStrDescVer = 1;
    io_->Caps.HwSuppSnFormatVer = 1;
    io_->ShincfgFlag = 0;
  }
  // A value of -1 leaves the slot without a decoded value byte; 0 is a real value and is stored.
  // Data and value are set apart because some items show one and compare the other.
  static void Fill(ItemSlot& s, const Bytes& data, int value) {
    Store(s, data.data(), static_cast<std::uint16_t>(data.size()));
    if (value >= 0) SetValueByte(s, static_cast<std::uint8_t>(value));
  }
  void Ee(std::uint8_t slot, const Bytes& data, int value = -1) { Fill(io_->EepromNicTable[slot], data, value); }
  void Ef(std::uint8_t slot, const Bytes& data, int value = -1) { Fill(io_->EfuseNicTable[slot], data, value); }
  // The two tables number their slots separately, so the same item needs one slot constant for
  // each side.
  void Both(std::uint8_t eeSlot, std::uint8_t efSlot, const Bytes& data, int value = -1) {
    Ee(eeSlot, data, value);
    Ef(efSlot, data, value);
  }
  // The console with its colour marks; the log must be the same text without
  // the marks and the console-only header.
  std::string Shown() {
    // The checks are EXPECTs, so the console text is returned even when one fails and the caller
    // can still report its own mismatch. The NUL check guards the two-byte strings, whose zero
    // bytes must not reach the log.
    const std::string console = Console();
    const std::string log = Log();
    EXPECT_EQ(console.rfind(kHeader, 0), 0u) << console;
    EXPECT_EQ(kHeader + log, WithoutMarks(console));
    EXPECT_EQ(log.find('\0'), std::string::npos);
    return console;
  }
  // Both the fixture's handle and the chip's LogStream must point to the new file. Pending prints
  // are flushed first, since the old stream is closed right after. The console is emptied too, so
  // that both texts cover the same run.
  void FreshLog() {
    FlushPrints(log_);
    std::fclose(log_);
    log_ = std::tmpfile();
    io_->LogStream = log_;
    console_.Clear();
  }
  // CompareNicCopies is expected to print item lines and the verdict but no header, so the header
  // is printed here to let Shown() treat both ways of running the comparison alike.
  PG_Status Compare() {
    FreshLog();
    PrintMsg(io_.get(), kMsgNormal, "%s", kHeader.c_str());
    return CompareNicCopies(io_.get());
  }
};

// Blank copies: every item N/A on both sides and passed.
TEST_F(EepromCompare, BlankCopiesPassEveryItem) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  Blank();
  // The full text is matched, which fixes the order of the items and also proves that no switched
  // row appears while its switch is off.
  EXPECT_EQ(Compare(), E_PG_SUCCESS);
  std::string expected = kHeader;
  for (const std::string& key : kAlwaysKeys) expected += Item(key, "N/A", "N/A", true);
  expected += kVerdictPass;
  EXPECT_EQ(Shown(), expected);
}

// Rows by row: the lines of the item, and what must not be shown.
TEST_F(EepromCompare, ItemLinesAndVerdicts) {
  // Entries of `shown` are searched as substrings. Several Item() texts joined in one entry
  // therefore also require those items to stand directly after one another.
  struct Case {
    const char* name;
    std::function<void()> fill;
    PG_Status rc;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  // 0x16 is 22, the length of a USB string descriptor with ten two-byte characters (2 + 10 * 2),
  // though the characters are held here in one byte each. Three leading bytes and the prefix
  // "4013" are skipped, leaving "ABCDEF", shown as "AB CD EF".
  const Bytes sn4 = {0xFF, 0x16, 0x03, '4', '0', '1', '3', 'A', 'B', 'C', 'D', 'E', 'F'};
  const Case cases[] = {
      {"LAN_DIS in the EEPROM only", [&] { Ee(kEeLanDis, {0x01}); }, E_PG_EEPROM_COMPARE_FAIL,
       {"LAN_DIS = 01   EEPROM\nLAN_DIS = N/A  EFUSE\n<4>  Fail!!!\n<15>", kVerdictFail}, {}},
      {"fuse only, holding the default", [&] { Ef(kEfLinkCapa, {0x06}); }, E_PG_EEPROM_COMPARE_FAIL,
       {Item("LINK_CAPA", "N/A", "06 ", false)}, {}},
      {"node ID, patch mask, version", [&] {
         Both(kEeNodeId, kEfNodeId, {0x00, 0xE0, 0x4C, 0x11, 0x22, 0x33});
         // The patch mask is a little-endian 32-bit value: bytes 01 02 00 80 are shown highest
         // first as "80 00 02 01", without the trailing space of byte lists. The node ID above
         // keeps its stored order.
         Both(kEeExtPatch, kEfExtPatch, {0x01, 0x02, 0x00, 0x80});
         // 0x16 is 22 and follows the 2 of the second byte, giving V2.22. The last two bytes form
         // 0x0405, which is 1029 and is shown as 1.029.
         Both(kEeVersionInfo, kEfVersionInfo, {0x16, 0x02, 0x05, 0x04});
         Both(kEeLedSelCfg, kEfLedSelCfg, {0xA9, 0x0C});
       },
       E_PG_SUCCESS,
       {Item("NODEID", "00 E0 4C 11 22 33 ", "00 E0 4C 11 22 33 ", true),
        Item("EXT_PATCH", "80 00 02 01", "80 00 02 01", true),
        Item("VERSION_INFO", "V2.22(1.029)", "V2.22(1.029)", true), Item("LED_SEL_CFG", "A9 0C ", "A9 0C ", true),
        kVerdictPass},
       {}},
      {"a difference early and late: every item still shown", [&] {
         // The first and the last item differ, so a comparison that stopped at the first failure
         // would lose MDISWAP and VERSION_INFO from the text.
         Ee(kEeExtPatch, {0x01, 0x00, 0x00, 0x00});
         Ef(kEfExtPatch, {0x02, 0x00, 0x00, 0x00});
         Ee(kEeVersionInfo, {0x16, 0x02, 0x05, 0x04});
         Ef(kEfVersionInfo, {0x15, 0x02, 0x05, 0x04});
       },
       E_PG_EEPROM_COMPARE_FAIL,
       {Item("EXT_PATCH", "00 00 00 01", "00 00 00 02", false), Item("MDISWAP", "N/A", "N/A", true),
        Item("VERSION_INFO", "V2.22(1.029)", "V2.21(1.029)", false) + kVerdictFail},
       {}},
      {"VID and PID, two bytes each", [&] {
         // IDs are stored low byte first and shown high byte first: DA 0B becomes "0B DA ".
         Both(kEeVid, kEfVid, {0xDA, 0x0B}, -1);
         Ee(kEePid, {0x20, 0x73});
         Ef(kEfPid, {0x21, 0x73});
         Both(kEeBcdDevice, kEfBcdDevice, {0x00, 0x31});
       },
       E_PG_EEPROM_COMPARE_FAIL,
       {Item("VID", "0B DA ", "0B DA ", true), Item("PID", "73 20 ", "73 21 ", false),
        Item("BCD_DEVICE", "31 00 ", "31 00 ", true)},
       {}},
      {"indirect ID write: PID from data[2], VID from data[0]", [&] {
         // With this switch the VID is bytes 0-1 and the PID bytes 2-3 of the same eight-byte
         // layout. The other bytes are made to differ between the sides, for instance 8F against
         // 83, and the items must still pass.
         io_->Caps.HwSuppVidPidMailbox = 1;
         Ee(kEeVid, {0x34, 0x12, 0x78, 0x56, 0x50, 0xC0, 0x8F, 0x00});
         Ef(kEfVid, {0x34, 0x12, 0x00, 0x00, 0x50, 0xC0, 0x83, 0x00});
         Ee(kEePid, {0x34, 0x12, 0x78, 0x56, 0x50, 0xC0, 0x8F, 0x00});
         Ef(kEfPid, {0x00, 0x00, 0x78, 0x56, 0x50, 0xC0, 0x8C, 0x00});
       },
       E_PG_SUCCESS, {Item("VID", "12 34 ", "12 34 ", true), Item("PID", "56 78 ", "56 78 ", true)}, {}},
      {"indirect ID write: PID differs in data[3]", [&] {
         // Just the high byte of the PID differs, 56 against 57, so comparing data[2] alone would
         // wrongly pass.
         io_->Caps.HwSuppVidPidMailbox = 1;
         Ee(kEePid, {0x00, 0x00, 0x78, 0x56, 0x50, 0xC0, 0x8C, 0x00});
         Ef(kEfPid, {0x00, 0x00, 0x78, 0x57, 0x50, 0xC0, 0x8C, 0x00});
       },
       E_PG_EEPROM_COMPARE_FAIL, {Item("PID", "56 78 ", "57 78 ", false)}, {}},
      {"NIC_DEV_ID_PRODUCT on chips that have it, with the indirect offset", [&] {
         io_->Caps.HwSuppNicDevIdProduct = 1;
         // The switch moves this item to bytes 2-3 as well: 30 73 is shown as "73 30 ", and the
         // differing first two bytes, 00 00 against 11 11, have no effect.
         io_->Caps.HwSuppVidPidMailbox = 1;
         Ee(kEeNicDevIdProduct, {0x00, 0x00, 0x30, 0x73});
         Ef(kEfNicDevIdProduct, {0x11, 0x11, 0x30, 0x73});
       },
       E_PG_SUCCESS,
       {Item("PID", "N/A", "N/A", true) + Item("NIC_DEV_ID_PRODUCT", "73 30 ", "73 30 ", true) +
        Item("LPM_BESL_EN", "N/A", "N/A", true)},
       {}},
      {"no NIC_DEV_ID_PRODUCT, SECUREBOOT or GPHY_GBCR lines without their switches", [&] {
         // Each of these items is one-sided or different, so success shows that the rows are left
         // out of the verdict and not merely left unprinted.
         Ee(kEeNicDevIdProduct, {0x30, 0x73});
         Ee(kEeSecureBoot, {0x73}, 1);
         Ee(kEeGphyGbcr, {0x00, 0x02});
         Ef(kEfGphyGbcr, {0x00, 0x00});
       },
       E_PG_SUCCESS, {kVerdictPass}, {"NIC_DEV_ID_PRODUCT", "SECUREBOOT", "GPHY_GBCR"}},
      {"GPHY_GBCR with \"/shincfg\"", [&] {
         io_->ShincfgFlag = 1;
         Ee(kEeGphyGbcr, {0x00, 0x02});
         Ef(kEfGphyGbcr, {0x00, 0x00});
       },
       E_PG_EEPROM_COMPARE_FAIL,
       {Item("BCD_DEVICE", "N/A", "N/A", true) + Item("GPHY_GBCR", "02 00 ", "00 00 ", false) +
        Item("LINK_CAPA", "N/A", "N/A", true)},
       {}},
      {"SECUREBOOT on chips that have it", [&] {
         // The slots also carry decoded values 1 and 0, yet the expected lines show the data bytes
         // 73 and 00.
         io_->Caps.HwSuppDashFw = 1;
         Ee(kEeSecureBoot, {0x73}, 1);
         Ef(kEfSecureBoot, {0x00}, 0);
       },
       E_PG_EEPROM_COMPARE_FAIL,
       {Item("USB_ARCH_MODE", "N/A", "N/A", true) + Item("SECUREBOOT", "73 ", "00 ", false) +
        Item("NCM_OPT_FEATURE_EN", "N/A", "N/A", true)},
       {}},
      {"GPHY_FLOW_CTRL shows 01 on both sides, yet the bytes differ", [&] {
         // No value byte is stored, so the shown 01 is derived from the data. 0D and 0C differ in
         // their lowest bit, which does not change the shown value but must still fail the item.
         Ee(kEeGphyFlowCtrl, {0xE1, 0x0D});
         Ef(kEfGphyFlowCtrl, {0xE1, 0x0C});
         Both(kEeCtapShort, kEfCtapShort, {0x40, 0x08});
       },
       E_PG_EEPROM_COMPARE_FAIL,
       {Item("GPHY_FLOW_CTRL", "01 ", "01 ", false), Item("CTAPSHORT", "01 ", "01 ", true)}, {"(Data:"}},
      {"GPHY_FLOW_CTRL and CTAPSHORT with their bytes under \"/shincfg\"", [&] {
         io_->ShincfgFlag = 1;
         // The raw bytes are appended high byte first, E1 0D as "0D E1". The shown value turns to
         // 00 when the second byte drops from 0D to 01, and for CTAPSHORT when the first byte
         // loses 0x40.
         Ee(kEeGphyFlowCtrl, {0xE1, 0x0D});
         Ef(kEfGphyFlowCtrl, {0xE1, 0x01});
         Ee(kEeCtapShort, {0x40, 0x08});
         Ef(kEfCtapShort, {0x00, 0x08});
       },
       E_PG_EEPROM_COMPARE_FAIL,
       {Item("GPHY_FLOW_CTRL", "01 (Data: 0D E1)", "00 (Data: 01 E1)", false),
        Item("CTAPSHORT", "01 (Data: 08 40)", "00 (Data: 08 00)", false)},
       {}},
      {"decoded values shown, register bytes compared", [&] {
         // The verdict follows the data, not the printed value. NO_REMOTE_WAKEUP prints 01 twice
         // but fails on 09 against 01, while USB_ARCH_GPIO_EN prints 01 and 00 but passes because
         // both hold 0x20.
         Ee(kEeNoRemoteWakeup, {0x09}, 1);
         Ef(kEfNoRemoteWakeup, {0x01}, 1);
         Ee(kEeDockDetFlowCtrl, {0x80}, 1);
         Ef(kEfDockDetFlowCtrl, {0x80}, 1);
         Ee(kEeUsbArchGpioEn, {0x20}, 1);
         Ef(kEfUsbArchGpioEn, {0x20}, 0);
       },
       E_PG_EEPROM_COMPARE_FAIL,
       {Item("NO_REMOTE_WAKEUP", "01 ", "01 ", false), Item("DOCK_DET_FLOW_CTRL", "01 ", "01 ", true),
        Item("USB_ARCH_GPIO_EN", "01 ", "00 ", true)},
       {}},
      {"two-byte character strings shown as text", [&] {
         // The first byte is the descriptor length, 0x0A for 2 + 4 * 2, and the second is the type
         // 3. The text starts behind them and its zero high bytes are not printed.
         Both(kEeManufacture, kEfManufacture, {0x0A, 0x03, 'Q', 0, 'M', 0, 'a', 0, 'r', 0});
         Ee(kEeProduct, {0x08, 0x03, 'L', 0, 'A', 0, 'N', 0});
         Ef(kEfProduct, {0x08, 0x03, 'L', 0, 'A', 0, 'X', 0});
       },
       E_PG_EEPROM_COMPARE_FAIL,
       {Item("MANUFACTURE", "QMar", "QMar", true), Item("PRODUCT", "LAN", "LAX", false)}, {}},
      {"compact strings from their fourth byte", [&] {
         io_->Caps.HwSuppStrDescVer = 2;
         Both(kEeManufacture, kEfManufacture, {0xFF, 0x0A, 0x03, 'Q', 'M', 'a', 'r'});
       },
       E_PG_SUCCESS, {Item("MANUFACTURE", "QMar", "QMar", true)}, {}},
      {"strings compare the EEPROM item's bytes only", [&] {
         // An empty item is present, so it prints as "" and not as "N/A", and with no bytes to
         // compare it passes against "X". For MANUFACTURE the four EEPROM bytes match the start of
         // the fuse item, whose length byte is kept at 04 for that reason.
         Ee(kEeProduct, {});
         Ef(kEfProduct, {0x04, 0x03, 'X', 0});
         Ee(kEeManufacture, {0x04, 0x03, 'Q', 0});
         Ef(kEfManufacture, {0x04, 0x03, 'Q', 0, 'M', 0});
       },
       E_PG_SUCCESS, {Item("MANUFACTURE", "Q", "QM", true), Item("PRODUCT", "", "X", true)}, {}},
      {"SN of form 4", [&] {
         io_->Caps.HwSuppSnFormatVer = 4;
         Both(kEeSn, kEfSn, sn4);
       },
       E_PG_SUCCESS, {Item("SN", "AB CD EF", "AB CD EF", true)}, {}},
      {"SN of form 3", [&] {
         io_->Caps.HwSuppSnFormatVer = 3;
         // Form 3 has a three-character prefix, "401", so the serial starts at the seventh byte.
         // The sides differ in the last character alone, F against 0.
         Ee(kEeSn, {0xFF, 0x14, 0x03, '4', '0', '1', 'A', 'B', 'C', 'D', 'E', 'F'});
         Ef(kEfSn, {0xFF, 0x14, 0x03, '4', '0', '1', 'A', 'B', 'C', 'D', 'E', '0'});
       },
       E_PG_EEPROM_COMPARE_FAIL, {Item("SN", "AB CD EF", "AB CD E0", false)}, {}},
      {"SN of form 2", [&] {
         io_->Caps.HwSuppSnFormatVer = 2;
         // Form 2 has no prefix: the six characters follow the three leading bytes directly.
         Both(kEeSn, kEfSn, {0xFF, 0x0E, 0x03, '1', '2', '3', '4', '5', '6'});
       },
       E_PG_SUCCESS, {Item("SN", "12 34 56", "12 34 56", true)}, {}},
      {"SN of the first form", [&] {
         io_->Caps.HwSuppSnFormatVer = 1;
         // The first form has no leading bytes at all. Its characters take two bytes each from the
         // start of the item.
         Both(kEeSn, kEfSn, {'1', 0, '2', 0, '3', 0, '4', 0, '5', 0, '6', 0});
       },
       E_PG_SUCCESS, {Item("SN", "12 34 56", "12 34 56", true)}, {}},
      {"SN of the first form on a chip that knows no form", [&] {
         // Form 0 is still shown the way the first form is. The failure comes from the fuse side
         // having no SN.
         io_->Caps.HwSuppSnFormatVer = 0;
         Ee(kEeSn, {'1', 0, '2', 0, '3', 0, '4', 0, '5', 0, '6', 0});
       },
       E_PG_EEPROM_COMPARE_FAIL, {Item("SN", "12 34 56", "N/A", false)}, {}},
  };
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Blank();
    c.fill();
    EXPECT_EQ(Compare(), c.rc);
    const std::string shown = Shown();
    for (const std::string& text : c.shown) EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
    for (const std::string& text : c.hidden) EXPECT_EQ(shown.find(text), std::string::npos) << text;
    // Every compared item keeps its three lines, and the verdict closes.
    const std::size_t items = CountOf(shown, "  EEPROM\n");
    EXPECT_EQ(CountOf(shown, "  EFUSE\n"), items);
    EXPECT_EQ(CountOf(shown, "  Pass!!!\n") + CountOf(shown, "  Fail!!!\n"), items);
    // A lower bound, because rows that turn on a switch add items to the fixed list.
    EXPECT_GE(items, kAlwaysKeys.size());
    const std::string& verdict = c.rc == E_PG_SUCCESS ? kVerdictPass : kVerdictFail;
    // The min keeps the start position from wrapping below zero when the output is shorter than
    // the verdict.
    EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), verdict.size())), verdict);
    // The return code must agree with the item lines in both directions: success exactly when no
    // item failed.
    EXPECT_EQ(CountOf(shown, "  Fail!!!\n") == 0, c.rc == E_PG_SUCCESS);
  }
}

// Item data as the parsers could leave them at their longest: the reads stay
// inside the slots' buffers.
TEST_F(EepromCompare, LongestItemsStayInsideTheirSlots) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  Blank();
  for (std::uint8_t slot = 0; slot < kEepromItemSlots; ++slot) {
    ItemSlot& ee = io_->EepromNicTable[slot];
    std::memset(ee.Data, 'A', sizeof ee.Data);
    ee.Present = 1;
    // The length is far beyond the Data buffer, so the comparison and the print must limit
    // themselves to the buffer size instead of relying on this field.
    ee.DataLength = 0xFFFF;
  }
  for (ItemSlot& ef : io_->EfuseNicTable) {
    std::memset(ef.Data, 'A', sizeof ef.Data);
    ef.Present = 1;
    ef.DataLength = 0xFFFF;
  }
  // Both sides hold the same bytes throughout, so any failed item would mean that something other
  // than the slot data was compared.
  EXPECT_EQ(Compare(), E_PG_SUCCESS);
  const std::string shown = Shown();
  // The whole descriptor from its third byte, in pieces the print buffer holds.
  const std::string text(sizeof(ItemSlot{}.Data) - 2, 'A');
  // The descriptor form uses two-byte characters, yet each 'A' is expected. Printing therefore
  // drops zero bytes and does not skip every second byte.
  EXPECT_NE(shown.find("MANUFACTURE = " + text + "  EEPROM\n"), std::string::npos);
}

// The whole operation on the simulated chip: both media read afresh.
class EepromCompareSim : public EepromCompare {
 protected:
  // `chip` with its EEPROM holding `chain` behind the node ID `id` and its
  // fuse area 0 holding `fuse`.
  void Pair(const Bytes& chain, const Bytes& fuse, std::uint32_t chip = 0x3101) {
    // The records are placed at the chip's EfuseSkipByte, the offset where its area 0 starts.
    const FuseGeometry g = GeometryOfChip(chip);
    ASSERT_NO_FATAL_FAILURE(Chip(chip, 0, 4, "93c56", Preset(g.EfuseSkipByte, fuse)));
    Holds(chain, kId);
    ASSERT_NE(EepromConfigDisable(io_.get(), A()), 0u);
    // EepromFound is set by hand because no detection runs here. Trace output is turned off, since
    // the test without an EEPROM matches the console text in full.
    io_->PgTarget = kTargetEfuse;
    io_->PgAction = 31;
    io_->EepromFound = 1;
    io_->MsgMask &= ~kMsgTrace;
  }
  // Mark() comes last before the call, so Since() and the write checks see the operation's own
  // requests and none from the setup.
  PG_Status Run() {
    FreshLog();
    Mark();
    return CompareEepromEfuse(io_.get(), A());
  }
  // Nothing was written to either medium.
  void NothingWritten() {
    // An EEPROM command is itself a register write to 0xDC80, reads included, so counting register
    // writes would not do. Bit 0x40000000 picks out the write commands; the fuse is covered by its
    // program commands.
    std::size_t writes = 0;
    for (const BlockRequest& r : Since())
      if (r.write && r.space == 1 && r.address == 0xDC80 && (r.U32At(0) & 0x40000000u)) ++writes;
    EXPECT_EQ(writes, 0u);
    EXPECT_EQ(ProgramCommands(), 0u);
  }
  // A PLA record of `data` at `reg`.
  static Bytes Pla(std::uint16_t reg, const Bytes& data) {
    // The low bits of the first byte hold the length minus one, so `data` must not be empty. The
    // six-byte node ID at 0xC000 becomes 25 C0 00 followed by the ID.
    return Bytes{static_cast<std::uint8_t>(0x20 | (data.size() - 1)), static_cast<std::uint8_t>(reg >> 8),
                 static_cast<std::uint8_t>(reg)} +
           data;
  }
  // One data byte makes the length field 0, so the first byte is plain 0x40; MDISWAP on is 40 D8
  // 42 01.
  static Bytes Usb(std::uint16_t reg, std::uint8_t value) {
    return {0x40, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg), value};
  }
  const Bytes kId = {0x00, 0xE0, 0x4C, 0x01, 0x02, 0x03};
};

TEST_F(EepromCompareSim, SameNodeIdPassesAndAnEepromOnlyItemFails) {
  struct Case {
    const char* name;
    Bytes chain;
    Bytes fuse;
    PG_Status rc;
    std::string item;
  };
  const Bytes node = Pla(0xC000, kId);
  const Case cases[] = {
      {"the same node ID", {}, node, E_PG_SUCCESS,
       Item("NODEID", "00 E0 4C 01 02 03 ", "00 E0 4C 01 02 03 ", true)},
      {"MDISWAP in the EEPROM only", Usb(0xD842, 0x01), node, E_PG_EEPROM_COMPARE_FAIL,
       Item("MDISWAP", "01 ", "N/A", false)},
      {"the same MDISWAP and version", Usb(0xD842, 0x01) + Pla(0xE818, {0x16, 0x02, 0x05, 0x04}),
       node + Usb(0xD842, 0x01) + Pla(0xE818, {0x16, 0x02, 0x05, 0x04}), E_PG_SUCCESS,
       Item("MDISWAP", "01 ", "01 ", true)},
      {"another node ID in the fuse", {}, Pla(0xC000, {0x00, 0xE0, 0x4C, 0x01, 0x02, 0x04}),
       E_PG_EEPROM_COMPARE_FAIL, Item("NODEID", "00 E0 4C 01 02 03 ", "00 E0 4C 01 02 04 ", false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a chip of its own, stopped at the end of the loop body, so fuse and EEPROM
    // contents do not carry over.
    ASSERT_NO_FATAL_FAILURE(Pair(c.chain, c.fuse));
    EXPECT_EQ(Run(), c.rc);
    const std::string shown = Shown();
    EXPECT_NE(shown.find(c.item), std::string::npos) << shown;
    // Exactly one failing item is allowed, so a difference in one record must not disturb the
    // items parsed around it.
    EXPECT_EQ(CountOf(shown, "  Fail!!!\n"), c.rc == E_PG_SUCCESS ? 0u : 1u) << shown;
    NothingWritten();
    Clean();
    StopSim();
  }
}

// No EEPROM interface, no EEPROM found: the fail verdict, nothing read.
TEST_F(EepromCompareSim, NoEepromFailsWithoutAReading) {
  struct Case {
    std::uint32_t present;
    std::uint32_t found;
    std::string console;
  };
  // The first row leaves EepromFound at 1 to show that the missing interface alone is enough and
  // brings its own message; the second has the interface and gets the verdict only.
  const Case cases[] = {
      {0, 1, kHeader + "This chip does not support EEPROM.\n" + kVerdictFail},
      {1, 0, kHeader + kVerdictFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.present);
    ASSERT_NO_FATAL_FAILURE(Pair({}, Pla(0xC000, kId)));
    // Set after Pair(), which would otherwise put EepromFound back to 1.
    io_->Caps.EepromPresent = c.present;
    io_->EepromFound = c.found;
    EXPECT_EQ(Run(), E_PG_EEPROM_COMPARE_FAIL);
    EXPECT_EQ(Shown(), c.console);
    // Not a single register request is allowed, so both checks have to come before either medium
    // is touched.
    EXPECT_TRUE(Since().empty());
    StopSim();
  }
}

// A medium that cannot be parsed: its loader's code after the fail verdict;
// a fuse that fails leaves the EEPROM unread.
TEST_F(EepromCompareSim, LoaderFailureGivesItsCode) {
  // A null `message` means that no text is required for that row. `eepromRead` tells whether
  // EEPROM read commands must have been issued.
  struct Case {
    const char* name;
    Bytes chain;
    Bytes fuse;
    PG_Status rc;
    const char* message;
    bool eepromRead;
  };
  const Case cases[] = {
      {"unrecognised EEPROM record", Bytes{0x1F}, Pla(0xC000, {0x00, 0xE0, 0x4C, 0x01, 0x02, 0x03}),
       E_PG_EEPROM_CONFIG, "The content of Eeprom is not recongized!!!\n", true},
      {"unrecognised fuse record", {}, Bytes{0x1F}, E_PG_EFUSE_CONFIG, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Pair(c.chain, c.fuse));
    EXPECT_EQ(Run(), c.rc);
    const std::string shown = Shown();
    if (c.message) {
      EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
    }
    EXPECT_EQ(shown.substr(shown.size() - kVerdictFail.size()), kVerdictFail);
    // The comparison must not start on a partly loaded table, so the fail verdict appears without
    // any item lines.
    EXPECT_EQ(CountOf(shown, "  EEPROM\n"), 0u);
    bool read = false;
    for (const BlockRequest& r : Since())
      if (r.write && r.space == 1 && r.address == 0xDC80 && (r.U32At(0) & 0x80000000u)) read = true;
    // Bit 0x80000000 written to 0xDC80 marks a read command. Its absence in the fuse row shows
    // that the fuse is loaded first and its failure ends the operation.
    EXPECT_EQ(read, c.eepromRead);
    NothingWritten();
    StopSim();
  }
}

}  // namespace
