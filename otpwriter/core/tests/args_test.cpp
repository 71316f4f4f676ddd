/*
 * Runs the command-line parser over a large table of argument vectors and checks the status, the
 * request fields and the printed text, then tests the hexadecimal and upper-casing helpers
 * directly. The case lists are joined by Cases, and one loop feeds their rows to Parse. Parse
 * starts from a zeroed request apart from the message mask and log stream, so other values a check
 * finds set come from the parser. A second table pairs plain on/off switches with their fields.
 * The last parser test compares the switches used in both tables with the program's own switch
 * table, so a new switch needs a row in one of them.
 */
#include "otpwriter/core/args.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "otpwriter/core/tests/test_util.h"
#include "otpwriter/core/text_util.h"
#include "platform/utf16.h"

namespace {

using otp::QmIoRequest;
using R = QmIoRequest;
using Check = std::function<void(const R&)>;

// One row holds the arguments after the program name, the expected status and an optional check of
// the request. The check also runs when the status is an error, so a row can show which fields a
// refused argument left untouched. With a null message the console must stay empty.
struct ArgCase {
  std::vector<std::u16string> args;
  PG_Status code;
  Check check;
  const char* message = nullptr;  // console and log text the parse prints
};

// Owns what a test may look at once the parse is over. The request comes from calloc, so its
// deleter is free and not delete, and no constructor or destructor of R runs.
struct ParseResult {
  PG_Status code;
  std::unique_ptr<R, void (*)(void*)> io{nullptr, std::free};
  std::vector<std::u16string> argv;  // after the parse (upper-casing in place)
  std::string console;
  std::string log;
};

// Does one complete parse with its own request, log file and argument strings, so no state passes
// from one row to the next.
ParseResult Parse(const std::vector<std::u16string>& args, const std::u16string& exe = u"Otpwriter64") {
  ParseResult r;
  // Zeroed memory is the starting point the checks count on: a field expected to be 0 was either
  // left alone or set to 0, and a default such as MaxRegSizeRW 4096 must have been written by the
  // parser.
  r.io.reset(static_cast<R*>(std::calloc(1, sizeof(R))));
  r.io->MsgMask = otp::kDefaultMsgMask;
  // The parser logs through LogStream, so it gets a temporary file whose text can be read back and
  // compared. The file disappears when it is closed.
  std::FILE* log = std::tmpfile();
  r.io->LogStream = log;
  // The program name takes index 0, as in a real argv, so the arguments of a row start at index 1.
  r.argv.push_back(exe);
  r.argv.insert(r.argv.end(), args.begin(), args.end());
  // The pointers are taken only after r.argv is complete, because a later insertion could move the
  // strings and leave the pointers dangling. They point into the strings themselves, which is how
  // upper-casing done by the parser becomes visible in r.argv.
  std::vector<char16_t*> argv;
  for (auto& a : r.argv) argv.push_back(a.data());
  // Created right before the parse and read right after it, so the captured text belongs to this
  // parse.
  otptest::CapturedConsole console;
  r.code = otp::ParseArguments(static_cast<int>(argv.size()), argv.data(), r.io.get());
  r.console = console.Text();
  // The log has to be read before fclose, since closing a tmpfile deletes it.
  r.log = otptest::ReadAll(log);
  std::fclose(log);
  // The request outlives the log file, so the pointer is cleared rather than left pointing to a
  // closed stream.
  r.io->LogStream = nullptr;
  return r;
}

std::string Narrow(const char16_t* s) { return plat::Utf16ToUtf8(s); }
// Copies n bytes into a vector so that gtest can compare and print them as one value. The braces
// select the iterator-pair constructor, because pointers do not convert to bytes. n must stay
// within the array p points into.
std::vector<std::uint8_t> Bytes(const std::uint8_t* p, std::size_t n) { return {p, p + n}; }

// These two names lie on either side of the file name limit. 259 characters plus the terminator
// fill 260 units and "/cpcfg" accepts them; 260 characters leave no room for the terminator and
// are refused with 6.
const std::u16string kPath260(260, u'f');
const std::u16string kPath259(259, u'f');

// With no arguments the parser falls back to action 7 on the EEPROM, the same action "/w" selects.
// The two targets "/efuse" and "/eeprom" can be combined, and PgTarget then holds both bits, 3.
// "/flash" cannot be combined with either and gives 2, while a second action gives 1.
std::vector<ArgCase> DefaultAndTargetCases() {
  return {
      // ---- defaults and targets ----
      {{}, 0, [](const R& r) {
         // This row pins the defaults that are not zero, so a change to one of them shows here
         // first. FlashAction stays 0 because the default action applies to the EEPROM.
         EXPECT_EQ(r.PgAction, 7u);
         EXPECT_EQ(r.FlashAction, 0u);
         EXPECT_EQ(r.PgTarget, otp::kTargetEeprom);
         EXPECT_EQ(r.ChkSelectiveSuspend, 1u);
         EXPECT_EQ(r.MpBuild, 1u);
         EXPECT_EQ(r.MaxRegSizeRW, 4096u);
         EXPECT_EQ(r.FlashWaveformHw, 1u);
         EXPECT_EQ(r.FlashBlockUnit, 1u);
         EXPECT_EQ(r.FlashSwWaveform, 0u);
         EXPECT_EQ(r.ReadOnlyAction, 0u);
       }},
      {{u"/efuse"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 7u); EXPECT_EQ(r.PgTarget, otp::kTargetEfuse); }},
      {{u"/eeprom"}, 0, [](const R& r) { EXPECT_EQ(r.PgTarget, otp::kTargetEeprom); }},
      {{u"/efuse", u"/eeprom"}, 0, [](const R& r) { EXPECT_EQ(r.PgTarget, 3u); }},
      {{u"/flash", u"/efuse", u"/info"}, 2, nullptr},
      {{u"/eeprom", u"/FLASH", u"/info"}, 2, nullptr},
      {{u"/efuse", u"/r", u"/w"}, 1, nullptr},
      {{u"/W", u"/LOG"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 7u); EXPECT_EQ(r.LogResults, 1u); }},
      // A second "/w" is a second action; "/w" after "/effreep" or "/eepfref" is not.
      {{u"/w", u"/w"}, 1, nullptr},
      {{u"/efuse", u"/effreep", u"/w", u"/w"}, 1, nullptr},
      {{u"/eeprom", u"/eepfref", u"/w"}, 0, [](const R& r) { EXPECT_EQ(r.EepfrefFlag, 1u); }},
      {{u"/d", u"/w"}, 1, nullptr},
  };
}

// The status for a missing operand depends on the switch: "/c" without its two values gives 1, but
// "/wpla" without its data gives 6. A value that is present but malformed or too large gives 6 in
// these rows, for example "zz" or the address 10000, which needs more than 16 bits.
std::vector<ArgCase> PgActionCases1() {
  return {
      // ---- PG actions ----
      {{u"/h"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 1u); EXPECT_EQ(r.PgTarget, 0u); }},
      {{u"/?"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 1u); }},
      {{u"/h", u"/?"}, 1, nullptr},
      {{u"/r"}, 0, [](const R& r) {
         // "/r" fills both PgAction and FlashAction, as it exists for all media, and also sets the
         // two fields that "/nchkver" and "/nchkct" set. ReadOnlyFlash stays 0 because "/flash"
         // was not given.
         EXPECT_EQ(r.PgAction, 6u);
         EXPECT_EQ(r.FlashAction, 6u);
         EXPECT_EQ(r.NchkverFlag, 1u);
         EXPECT_EQ(r.NchkctFlag, 1u);
         EXPECT_EQ(r.ReadOnlyAction, 1u);
         EXPECT_EQ(r.ReadOnlyFlash, 0u);
       }},
      {{u"/c", u"10", u"5a"}, 0, [](const R& r) {
         // Operands of "/c" are hexadecimal, so the text 10 means 16. Unlike "/r", this action
         // leaves NchkctFlag at 0.
         EXPECT_EQ(r.PgAction, 8u);
         EXPECT_EQ(r.CompareOffset, 0x10u);
         EXPECT_EQ(r.CompareValue, 0x5Au);
         EXPECT_EQ(r.NchkverFlag, 1u);
         EXPECT_EQ(r.NchkctFlag, 0u);
       }},
      {{u"/c", u"10"}, 1, nullptr},
      {{u"/c"}, 1, nullptr},
      {{u"/c", u"zz", u"1"}, 6, nullptr},
      {{u"/wpla", u"E818", u"aabbcc"}, 0, [](const R& r) {
         // The byte count follows from the digits: aabbcc has six digits, hence three bytes. An
         // odd number of digits, as in AABBC, is refused with 6.
         EXPECT_EQ(r.PgAction, 9u);
         EXPECT_EQ(r.PlaWriteAddress, 0xE818u);
         EXPECT_EQ(r.PlaWriteCount, 3u);
         EXPECT_EQ(Bytes(r.PlaWriteData, 3), (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC}));
       }},
      {{u"/wpla", u"E818", u"AABBC"}, 6, nullptr},
      {{u"/wpla", u"10000", u"AA"}, 6, nullptr},
      {{u"/wpla", u"E818", std::u16string(64, u'1')}, 0, [](const R& r) {
         // The data is limited to 32 bytes. 64 digits fill it exactly, up to index 31; 66 digits
         // would make 33 bytes, and that row also checks that the refused parse left the count at
         // 0.
         EXPECT_EQ(r.PlaWriteCount, 32u);
         EXPECT_EQ(r.PlaWriteData[31], 0x11);
       }},
      {{u"/wpla", u"E818", std::u16string(66, u'1')}, 6, [](const R& r) { EXPECT_EQ(r.PlaWriteCount, 0u); }},
      {{u"/wpla", u"E818"}, 6, nullptr},
      {{u"/wusb", u"C000", u"0102"}, 0, [](const R& r) {
         // "/wusb" takes longer data than "/wpla". Its refused row has 8200 digits, which is
         // beyond the 8192 characters WHexStrToBytes accepts.
         EXPECT_EQ(r.PgAction, 10u);
         EXPECT_EQ(r.UsbWriteAddress, 0xC000u);
         EXPECT_EQ(Bytes(r.UsbWriteData, 2), (std::vector<std::uint8_t>{1, 2}));
         EXPECT_EQ(r.UsbWriteCount, 2u);
       }},
      {{u"/wusb", u"C000", std::u16string(8200, u'A')}, 6, nullptr},
      {{u"/wgphy", u"1F", u"FFFF"}, 0, [](const R& r) {
         EXPECT_EQ(r.PgAction, 11u);
         EXPECT_EQ(r.GphyWriteRegister, 0x1Fu);
         EXPECT_EQ(r.GphyWriteValue, 0xFFFF);
       }},
      {{u"/wgphy", u"1F", u"10000"}, 6, nullptr},
      {{u"/wuphy", u"1", u"20", u"ABCD"}, 0, [](const R& r) {
         // The first operand decides how wide the value may be: kind 1 takes ABCD, while kind 0
         // stops at FF and refuses 100. Kind 2 is refused, and so is a register of 100 for kind 1.
         EXPECT_EQ(r.PgAction, 12u);
         EXPECT_EQ(r.UphyWriteKind, 1u);
         EXPECT_EQ(r.UphyWriteRegister, 0x20u);
         EXPECT_EQ(r.UphyWriteValue, 0xABCD);
       }},
      {{u"/wuphy", u"0", u"20", u"FF"}, 0, [](const R& r) { EXPECT_EQ(r.UphyWriteValue, 0xFF); }},
      {{u"/wuphy", u"0", u"20", u"100"}, 6, nullptr},
      {{u"/wuphy", u"2", u"20", u"1"}, 6, nullptr},
      {{u"/wuphy", u"1", u"100", u"1"}, 6, nullptr},
      {{u"/wswdef", u"3", u"12ab"}, 0, [](const R& r) {
         // "/wswdef" needs exactly two bytes. Four digits pass, while the three of 12A and the six
         // of 12ABCD in the next list are refused.
         EXPECT_EQ(r.PgAction, 13u);
         EXPECT_EQ(r.SwDefChannel, 3u);
         EXPECT_EQ(Bytes(r.SwDefData, 2), (std::vector<std::uint8_t>{0x12, 0xAB}));
       }},
  };
}

// Several actions refuse "/all" with 2, among them "/d", "/l" and "/b". Action switches that exist
// for more than one medium set PgAction and FlashAction together, even when no target was named.
std::vector<ArgCase> PgActionCases2() {
  return {
      {{u"/wswdef", u"3", u"12A"}, 6, nullptr},
      {{u"/wswdef", u"3", u"12ABCD"}, 6, nullptr},
      {{u"/d"}, 0, [](const R& r) {
         EXPECT_EQ(r.PgAction, 14u);
         EXPECT_EQ(r.NchkverFlag, 1u);
         EXPECT_EQ(r.NchkctFlag, 1u);
         EXPECT_EQ(r.ReadOnlyAction, 0u);
       }},
      {{u"/d", u"/all"}, 2, nullptr},
      {{u"/l"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 15u); EXPECT_EQ(r.NchkverFlag, 0u); }},
      {{u"/l", u"/all"}, 2, nullptr},
      {{u"/b"}, 0, [](const R& r) {
         EXPECT_EQ(r.PgAction, 16u);
         EXPECT_EQ(r.FlashAction, 16u);
         EXPECT_EQ(r.ReadOnlyAction, 1u);
         EXPECT_EQ(r.NchkverFlag, 1u);
       }},
      {{u"/b", u"/all"}, 2, nullptr},
      {{u"/b", u"/r"}, 1, nullptr},
      {{u"/erase"}, 0, [](const R& r) {
         // "/erase" and "/eraseall" share action 23 and differ only in EepromEraseWhole, so code
         // that handles the action has to look at that field too.
         EXPECT_EQ(r.PgAction, 23u);
         EXPECT_EQ(r.FlashAction, 23u);
         EXPECT_EQ(r.NchkverFlag, 1u);
         EXPECT_EQ(r.EepromEraseWhole, 0u);
       }},
      // An erase after a write is refused like a write after an erase.
      {{u"/w", u"/erase"}, 1, nullptr},
      {{u"/erase", u"/w"}, 1, nullptr},
      {{u"/w", u"/eraseall"}, 1, nullptr},
      {{u"/w", u"/dump"}, 1, nullptr},
      {{u"/w", u"/de"}, 1, nullptr},
      {{u"/flash", u"/info", u"/erase"}, 1, nullptr},
      {{u"/eraseall"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 23u); EXPECT_EQ(r.EepromEraseWhole, 1u); }},
      {{u"/dump"}, 0, [](const R& r) {
         // The two action fields need not carry the same number: "/dump" is 30 in PgAction and 26
         // in FlashAction. "/de" gives the same pair.
         EXPECT_EQ(r.PgAction, 30u);
         EXPECT_EQ(r.FlashAction, 26u);
         EXPECT_EQ(r.NchkctFlag, 1u);
         EXPECT_EQ(r.ReadOnlyAction, 1u);
       }},
      {{u"/de"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 30u); EXPECT_EQ(r.FlashAction, 26u); }},
      {{u"/icinfo"}, 0, [](const R& r) {
         // "/icinfo" switches the default target from EEPROM to eFuse. An explicit "/eeprom" is
         // not overridden but refused with 3 and a message.
         EXPECT_EQ(r.PgAction, 30u);
         EXPECT_EQ(r.PgTarget, otp::kTargetEfuse);
         EXPECT_EQ(r.IcinfoFlag, 1u);
       }},
      {{u"/eeprom", u"/icinfo"}, 3, nullptr, "Command is not supported for PG EEPROM.\n"},
      {{u"/efcpeep"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 31u); }},
  };
}

// Operands of fixed length are checked strictly here: a node ID has twelve characters, and the
// VID, PID and bcdDevice texts have four. One character more or less in a node ID gives 6, while a
// wrong length in the four-character texts gives 1.
std::vector<ArgCase> PgActionCases3() {
  return {
      {{u"/nodeid", u"02514d680001"}, 0, [](const R& r) {
         // Twelve digits become six bytes in the order written, so 02514d680001 starts with 0x02
         // and ends with 0x01.
         EXPECT_EQ(r.PgAction, 32u);
         EXPECT_EQ(r.FlashAction, 32u);
         EXPECT_EQ(Bytes(r.NodeId, 6), (std::vector<std::uint8_t>{0x02, 0x51, 0x4D, 0x68, 0x00, 0x01}));
       }},
      // Pairs with letters beyond F: the value of their leading hexadecimal digits.
      {{u"/nodeid", u"001G4CZZg501"}, 0, [](const R& r) {
         // The text splits into 00, 1G, 4C, ZZ, g5 and 01. 1G yields 1, because reading stops at
         // the G, and both ZZ and g5 yield 0, because their first character is no hexadecimal
         // digit. Such a text is accepted, not refused.
         EXPECT_EQ(Bytes(r.NodeId, 6), (std::vector<std::uint8_t>{0x00, 0x01, 0x4C, 0x00, 0x00, 0x01}));
       }},
      {{u"/nodeid"}, 1, nullptr},
      {{u"/nodeid", u"02514D68000"}, 6, nullptr},
      {{u"/nodeid", u"02514D6800011"}, 6, nullptr},
      {{u"/flash", u"/info", u"/nodeid", u"001122334455"}, 1, nullptr},
      {{u"/barmac", u"001122334455"}, 0, [](const R& r) {
         // "/barmac" uses the same action and the same NodeId field as "/nodeid", so the last pair
         // 55 arrives at index 5.
         EXPECT_EQ(r.PgAction, 32u);
         EXPECT_EQ(r.NodeId[5], 0x55);
       }},
      {{u"/nodeid", u"001122334455", u"/all"}, 2, nullptr},
      {{u"/mapmac"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 32u); EXPECT_EQ(r.MapmacFlag, 1u); EXPECT_EQ(r.FlashAction, 0u); }},
      {{u"/fmac"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 32u); EXPECT_EQ(r.FmacFlag, 1u); }},
      {{u"/vidpid", u"3f1d", u"7385"}, 0, [](const R& r) {
         EXPECT_EQ(r.PgAction, 33u);
         EXPECT_EQ(r.FlashAction, 33u);
         // The texts are stored in upper case whatever the user typed, so 3f1d is kept as 3F1D.
         EXPECT_STREQ(r.VidText, "3F1D");
         EXPECT_STREQ(r.PidText, "7385");
       }},
      {{u"/vidpid", u"F1D", u"7385"}, 1, nullptr},
      {{u"/vidpid", u"3F1D", u"73850"}, 1, nullptr},
      {{u"/vidpid", u"3F1D"}, 1, nullptr},
      {{u"/bcddev", u"3000"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 34u); EXPECT_STREQ(r.BcdDevText, "3000"); }},
      {{u"/bcddev", u"300"}, 1, nullptr},
      {{u"/bcddev"}, 1, nullptr},
      {{u"/cpcfg", u"EF7320BvB.bak"}, 0, [](const R& r) {
         EXPECT_EQ(r.PgAction, 35u);
         EXPECT_EQ(Narrow(r.CpCfgFileName), "EF7320BvB.bak");
       }},
      {{u"/cpcfg"}, 6, nullptr},
      {{u"/cpcfg", kPath259}, 0, [](const R& r) { EXPECT_EQ(plat::U16Length(r.CpCfgFileName, 260), 259u); }},
      {{u"/cpcfg", kPath260}, 6, nullptr},
      {{u"/cpcfg", u"x.bak", u"/all"}, 2, nullptr},
      {{u"/v"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 36u); EXPECT_EQ(r.AllNics, 1u); }},
      {{u"/v", u"/#", u"1"}, 0, [](const R& r) { EXPECT_EQ(r.AllNics, 0u); EXPECT_EQ(r.NicIndex, 1u); }},
      {{u"/vMAC"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 37u); EXPECT_EQ(r.AllNics, 1u); }},
      {{u"/vmac", u"/v"}, 1, nullptr},
      {{u"/rec"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 38u); EXPECT_EQ(r.RecFlag, 1u); }},
      {{u"/clrpara", u"3"}, 0, [](const R& r) {
         // The first operand is required and the register is optional. Without a register
         // ClrParaAllRegisters becomes 1; with e818 it stays 0 and the register is stored.
         EXPECT_EQ(r.PgAction, 39u);
         EXPECT_EQ(r.ClrParaTypeMask, 3u);
         EXPECT_EQ(r.ClrParaAllRegisters, 1u);
         EXPECT_EQ(r.NchkverFlag, 1u);
       }},
      {{u"/clrpara", u"3", u"e818"}, 0, [](const R& r) {
         EXPECT_EQ(r.ClrParaRegister, 0xE818u);
         EXPECT_EQ(r.ClrParaAllRegisters, 0u);
       }},
      {{u"/clrpara", u"3", u"/log"}, 0, [](const R& r) {
         // A switch that follows the first operand is not taken for the register. It is parsed as
         // usual, so "/log" still takes effect here, whereas the plain word xyz counts as a bad
         // register and gives 6.
         EXPECT_EQ(r.ClrParaAllRegisters, 1u);
         EXPECT_EQ(r.LogResults, 1u);
       }},
      {{u"/clrpara", u"3", u"xyz"}, 6, nullptr},
      {{u"/clrpara"}, 6, nullptr},
  };
}

// Many actions here need to know which adapter they are for. Without "/#" or "/all", rows such as
// "/rst" and "/rreg" end with 2 and a message. "/effreep" and "/eepfref" each belong to one medium
// and are refused with 3 on the other.
std::vector<ArgCase> PgActionCases4() {
  return {
      // "/effreep" and "/eepfref" go with "/w" in either order.
      {{u"/efuse", u"/effreep", u"/w"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 7u); EXPECT_EQ(r.EffreepFlag, 1u); }},
      {{u"/efuse", u"/w", u"/effreep"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 7u); EXPECT_EQ(r.EffreepFlag, 1u); }},
      {{u"/r", u"/effreep"}, 1, nullptr},
      {{u"/effreep"}, 3, nullptr, "Command is not supported for PG EEPROM.\n"},
      {{u"/eeprom", u"/eepfref"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 7u); EXPECT_EQ(r.EepfrefFlag, 1u); }},
      {{u"/d", u"/eepfref"}, 1, nullptr},
      {{u"/efuse", u"/eepfref"}, 3, nullptr, "Command is not supported for PG EFUSE.\n"},
      {{u"/s"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 40u); EXPECT_EQ(r.PgTarget, 0u); }},
      {{u"/rst", u"/#", u"0"}, 0, [](const R& r) {
         // An action on the adapter itself clears the target to 0 and sets NicCommand, although
         // the default target is the EEPROM.
         EXPECT_EQ(r.PgAction, 41u);
         EXPECT_EQ(r.NicCommand, 1u);
         EXPECT_EQ(r.PgTarget, 0u);
       }},
      {{u"/rst"}, 2, nullptr, "Please select one NIC adapter.\n"},
      {{u"/rest", u"/all"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 42u); EXPECT_EQ(r.NicCommand, 1u); }},
      {{u"/idnt", u"/#", u"2"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 43u); EXPECT_EQ(r.NicIndex, 2u); }},
      {{u"/compat"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 44u); EXPECT_EQ(r.PgTarget, 1u); EXPECT_EQ(r.NicCommand, 0u); }},
      {{u"/qlmdbg", u"/all"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 45u); EXPECT_EQ(r.NicCommand, 1u); }},
      {{u"/hardrst", u"/#", u"0"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 46u); EXPECT_EQ(r.ResetFlagValue, 4u); }},
      {{u"/extrst", u"8", u"/#", u"0"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 47u); EXPECT_EQ(r.ResetFlagValue, 8u); }},
      {{u"/extrst"}, 6, nullptr},
      {{u"/rreg", u"1", u"e818", u"4", u"/#", u"0"}, 0, [](const R& r) {
         // Address and length are hexadecimal. The length may go up to 1000, which is 4096, and
         // 1001 is refused. The address must fit in 16 bits, so 10000 is refused as well.
         EXPECT_EQ(r.PgAction, 2u);
         EXPECT_EQ(r.RegAccessType, 1u);
         EXPECT_EQ(r.RegAddress, 0xE818u);
         EXPECT_EQ(r.RegLength, 4u);
         EXPECT_EQ(r.NicCommand, 1u);
         EXPECT_EQ(r.PgTarget, 0u);
       }},
      {{u"/rreg", u"1", u"E818", u"4"}, 2, nullptr, "Please select one NIC adapter.\n"},
      {{u"/rreg", u"7", u"E818", u"1000", u"/all"}, 0, [](const R& r) { EXPECT_EQ(r.RegLength, 4096u); }},
      // Only access types 0 to 7 exist.
      {{u"/rreg", u"8", u"E818", u"4", u"/all"}, 6, nullptr},
      {{u"/rreg", u"FF", u"E818", u"4", u"/all"}, 6, nullptr},
      {{u"/rreg", u"1", u"E818", u"1001", u"/all"}, 6, nullptr},
      {{u"/rreg", u"1", u"10000", u"4", u"/all"}, 6, nullptr},
      {{u"/rreg", u"1", u"E818"}, 6, nullptr},
      {{u"/wreg", u"1", u"E818", u"4", u"/#", u"0"}, 0, [](const R& r) {
         EXPECT_EQ(r.PgAction, 3u);
         // Without data, "/wreg" fills the requested length with FF. The fifth byte is compared
         // too, to show that the fill stops after the four bytes asked for.
         EXPECT_EQ(Bytes(r.RegData, 5), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
       }},
      {{u"/wreg", u"1", u"E818", u"4", u"AABB", u"/#", u"0"}, 6, nullptr},
      {{u"/wreg", u"1", u"E818", u"2", u"aabb", u"/#", u"0"}, 0, [](const R& r) {
         // Given data must match the length: AABB is two bytes, so it is accepted for length 2 and
         // refused for length 4.
         EXPECT_EQ(Bytes(r.RegData, 3), (std::vector<std::uint8_t>{0xAA, 0xBB, 0x00}));
       }},
      {{u"/wreg", u"1", u"0", u"1000", std::u16string(8192, u'5'), u"/all"}, 0, [](const R& r) {
         // This is the largest write: 8192 digits make 4096 bytes, so index 4095 is the last one
         // filled.
         EXPECT_EQ(r.RegData[4095], 0x55);
       }},
      {{u"/wreg", u"8", u"E818", u"4", u"/all"}, 6, nullptr},
      {{u"/rregphy", u"a40", u"10", u"/all"}, 0, [](const R& r) {
         EXPECT_EQ(r.PgAction, 4u);
         EXPECT_EQ(r.PhyBase, 0xA40u);
         EXPECT_EQ(r.PhyOffset, 0x10u);
       }},
      {{u"/rregphy", u"a40", u"10000", u"/all"}, 6, nullptr},
      {{u"/wregphy", u"A40", u"10", u"1234", u"/all"}, 0, [](const R& r) {
         EXPECT_EQ(r.PgAction, 5u);
         EXPECT_EQ(r.PhyValue, 0x1234u);
       }},
  };
}

// Missing operands are again reported per switch: "/prodstr", "/wrextpat" and "/clrextpat" give 1,
// while "/extpatcrc" without its number and "/chiprlidx" without its value give 6. The product
// text may have 31 characters; 32 are refused with 1.
std::vector<ArgCase> PgActionCases5() {
  return {
      {{u"/wregphy", u"A40", u"10", u"10000", u"/all"}, 6, nullptr},
      {{u"/wregphy", u"A40", u"10", u"1"}, 2, nullptr, "Please select one NIC adapter.\n"},
      {{u"/prodstr", u"USB Ethernet"}, 0, [](const R& r) {
         EXPECT_EQ(r.PgAction, 48u);
         EXPECT_EQ(r.FlashAction, 48u);
         EXPECT_STREQ(r.ProductText, "USB Ethernet");
       }},
      {{u"/prodstr", std::u16string(31, u'p')}, 0, [](const R& r) { EXPECT_EQ(std::strlen(r.ProductText), 31u); }},
      {{u"/prodstr", std::u16string(32, u'p')}, 1, nullptr},
      {{u"/prodstr"}, 1, nullptr},
      {{u"/wrextpat", u"4"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 49u); EXPECT_EQ(r.ExtPatchFlagFromCmd, 4u); }},
      {{u"/wrextpat"}, 1, nullptr},
      {{u"/wrextpat", u"xyz"}, 6, nullptr},
      {{u"/clrextpat", u"8"}, 0, [](const R& r) {
         EXPECT_EQ(r.PgAction, 50u);
         EXPECT_EQ(r.ClrExtPatchFlagFromCmd, 8u);
       }},
      {{u"/clrextpat"}, 1, nullptr},
      {{u"/extpatcrc", u"EF7320BvB.dat", u"2"}, 0, [](const R& r) {
         EXPECT_EQ(r.PgAction, 51u);
         EXPECT_EQ(Narrow(r.ExtPatchFile), "EF7320BvB.dat");
         EXPECT_EQ(r.ExtPatchCrcNo, 2u);
         EXPECT_EQ(r.AllExtPatchFlag, 0u);
         EXPECT_EQ(r.PgTarget, 0u);
       }},
      {{u"/extpatcrc", u"EF7320BvB.dat"}, 6, nullptr},
      {{u"/allextpatcrc", u"EE7320BvB.dat"}, 0, [](const R& r) {
         EXPECT_EQ(r.PgAction, 51u);
         // "/allextpatcrc" shares action 51 with "/extpatcrc" and takes no number. AllExtPatchFlag
         // is what tells the two apart.
         EXPECT_EQ(r.AllExtPatchFlag, 1u);
       }},
      {{u"/extpatinfo", u"/chiptcrid", u"7c00", u"/chippcrid", u"12", u"/chipintrflag", u"f0",
        u"/chipintrspflag", u"3", u"/chiprlidx", u"4", u"/chiphwrsvd", u"3FFF"}, 0, [](const R& r) {
         EXPECT_EQ(r.PgAction, 52u);
         EXPECT_EQ(r.PgTarget, 0u);
         // The expected values stand in the order of the indexes in IcInfoValue, which here is
         // also the order of the switches. IcInfoGiven is checked beside each value, since a
         // stored 0 alone could not be told from a value that was not given.
         const std::uint32_t values[6] = {0x7C00, 0x12, 0xF0, 3, 4, 0x3FFF};
         for (int i = 0; i < 6; ++i) {
           EXPECT_EQ(r.IcInfoValue[i], values[i]);
           EXPECT_EQ(r.IcInfoGiven[i], 1u);
         }
       }},
      {{u"/extpatinfo", u"/chiprlidx"}, 6, nullptr},
      {{u"/drvsrvkey"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 53u); }},
  };
}

// The flash has no default action: "/flash" alone gives 17, whereas an empty command line means
// action 7. The image options "/msciso" and "/dashfw" only add to an action, so with a file name
// but no action they give 2.
std::vector<ArgCase> FlashActionCases1() {
  return {
      // ---- flash actions ----
      {{u"/flash"}, 17, nullptr},
      {{u"/flash", u"/r"}, 0, [](const R& r) {
         EXPECT_EQ(r.PgAction, 6u);
         EXPECT_EQ(r.FlashAction, 6u);
         EXPECT_EQ(r.ReadOnlyAction, 1u);
         EXPECT_EQ(r.ReadOnlyFlash, 1u);
       }},
      {{u"/flash", u"/info", u"/r"}, 1, nullptr},
      {{u"/flash", u"/wr", u"img.iso", u"/all"}, 0, [](const R& r) {
         EXPECT_EQ(r.FlashAction, 18u);
         // ParallelRun depends on the action as well as on "/all". Writing an image to several
         // adapters sets it, while reading a sector or asking for "/info" leaves it at 0.
         EXPECT_EQ(r.ParallelRun, 1u);
         EXPECT_EQ(r.FlashImageFlags, otp::kImageFile);
         EXPECT_EQ(Narrow(r.FlashImageFile), "img.iso");
       }},
      {{u"/flash", u"/rd", u"5", u"/all"}, 0, [](const R& r) {
         EXPECT_EQ(r.FlashAction, 19u);
         // Sector and block numbers are decimal, unlike the register operands, so 1A is refused
         // with 6.
         EXPECT_EQ(r.FlashSectorNumber, 5u);
         EXPECT_EQ(r.ParallelRun, 0u);
       }},
      {{u"/flash", u"/wr"}, 6, nullptr},
      {{u"/flash", u"/wr", u"/msciso", u"a.iso"}, 0, [](const R& r) {
         EXPECT_EQ(r.FlashAction, 18u);
         // "/wr /msciso a.iso" ends in the same state as "/wr a.iso": the same flag and the same
         // file field. "/dashfw" uses its own flag and its own field.
         EXPECT_EQ(r.FlashImageFlags, otp::kImageFile);
         EXPECT_EQ(Narrow(r.FlashImageFile), "a.iso");
       }},
      {{u"/flash", u"/wr", u"/dashfw", u"fw.bin"}, 0, [](const R& r) {
         EXPECT_EQ(r.FlashImageFlags, otp::kImageDashFw);
         EXPECT_EQ(Narrow(r.FlashDashFwFile), "fw.bin");
       }},
      {{u"/flash", u"/verify", u"/dashfw"}, 0, [](const R& r) {
         EXPECT_EQ(r.FlashAction, 27u);
         EXPECT_EQ(r.FlashImageFlags, otp::kImageDashFw);
         // The file after "/dashfw" may be left out when verifying. The parse still succeeds, and
         // the empty name is how later code can tell.
         EXPECT_EQ(r.FlashDashFwFile[0], 0);
       }},
      {{u"/flash", u"/msciso", u"a.iso"}, 2, nullptr},
      {{u"/flash", u"/dashfw"}, 2, nullptr},
      {{u"/flash", u"/msciso"}, 6, nullptr},
      {{u"/flash", u"/wr", u"x.iso", u"/rd", u"1"}, 1, nullptr},
      {{u"/flash", u"/rdb", u"3"}, 0, [](const R& r) { EXPECT_EQ(r.FlashAction, 20u); EXPECT_EQ(r.FlashBlockNumber, 3u); }},
      {{u"/flash", u"/rd", u"x"}, 6, nullptr},
      {{u"/flash", u"/rd", u"1A"}, 6, nullptr},
      {{u"/flash", u"/wrs", u"2", u"s.bin"}, 0, [](const R& r) {
         EXPECT_EQ(r.FlashAction, 21u);
         EXPECT_EQ(r.FlashSectorNumber, 2u);
         EXPECT_EQ(Narrow(r.FlashImageFile), "s.bin");
       }},
      {{u"/flash", u"/wrs", u"2"}, 6, nullptr},
      {{u"/flash", u"/wrb", u"1", u"b.bin", u"/all"}, 0, [](const R& r) {
         EXPECT_EQ(r.FlashAction, 22u);
         EXPECT_EQ(r.FlashBlockNumber, 1u);
         EXPECT_EQ(r.ParallelRun, 1u);
       }},
      {{u"/flash", u"/er", u"7"}, 0, [](const R& r) { EXPECT_EQ(r.FlashAction, 24u); EXPECT_EQ(r.FlashSectorNumber, 7u); }},
  };
}

// The flash size is decimal: 16384 is accepted, while 511 and 16385 are refused with 6. "/fhsize",
// "/legacywf" and the flash-only actions are refused on other media, the options with 3 and a
// message, the actions with 2 and none.
std::vector<ArgCase> FlashActionCases2() {
  return {
      {{u"/flash", u"/erb", u"1", u"/all"}, 0, [](const R& r) { EXPECT_EQ(r.FlashAction, 25u); EXPECT_EQ(r.ParallelRun, 1u); }},
      {{u"/flash", u"/verify", u"a.iso"}, 0, [](const R& r) { EXPECT_EQ(r.FlashAction, 27u); }},
      {{u"/flash", u"/verify"}, 6, nullptr},
      {{u"/flash", u"/info"}, 0, [](const R& r) {
         EXPECT_EQ(r.FlashAction, 28u);
         EXPECT_EQ(r.ReadOnlyFlash, 1u);
         EXPECT_EQ(r.PgAction, 0u);
       }},
      {{u"/flash", u"/info", u"/all"}, 0, [](const R& r) { EXPECT_EQ(r.ParallelRun, 0u); }},
      {{u"/flash", u"/update_asftable", u"asf.tab"}, 0, [](const R& r) {
         EXPECT_EQ(r.FlashAction, 29u);
         EXPECT_EQ(Narrow(r.FlashAsfTableFile), "asf.tab");
       }},
      {{u"/flash", u"/update_asftable"}, 0, [](const R& r) { EXPECT_EQ(r.FlashAsfTableFile[0], 0); }},
      {{u"/flash", u"/erase", u"/all"}, 0, [](const R& r) { EXPECT_EQ(r.FlashAction, 23u); EXPECT_EQ(r.ParallelRun, 1u); }},
      {{u"/flash", u"/dump"}, 0, [](const R& r) { EXPECT_EQ(r.FlashAction, 26u); }},
      // A flash-only action without the flash target is refused, whatever the
      // target; the switches shared with the other media stay theirs.
      {{u"/wr", u"img.iso", u"/all"}, 2, nullptr},
      {{u"/info"}, 2, nullptr},
      {{u"/eeprom", u"/rd", u"5"}, 2, nullptr},
      {{u"/efuse", u"/verify", u"a.iso"}, 2, nullptr},
      {{u"/update_asftable", u"/#", u"0"}, 2, nullptr},
      {{u"/erase", u"/all"}, 0, [](const R& r) {
         // "/erase" is shared by the media, so without "/flash" it is no error but goes to the
         // default target, the EEPROM.
         EXPECT_EQ(r.PgAction, 23u);
         EXPECT_EQ(r.PgTarget, otp::kTargetEeprom);
       }},
      // The EEPROM runs adapter after adapter.
      {{u"/eeprom", u"/w", u"/all"}, 0, [](const R& r) {
         EXPECT_EQ(r.PgAction, 7u);
         EXPECT_EQ(r.ParallelRun, 0u);
         EXPECT_EQ(r.AllNics, 1u);
       }},
      {{u"/flash", u"/info", u"/fhsize", u"1024"}, 0, [](const R& r) {
         EXPECT_EQ(r.FlashSizeKb, 1024u);
         EXPECT_EQ(r.FlashSizeGiven, 1u);
       }},
      {{u"/flash", u"/info", u"/fhsize", u"511"}, 6, nullptr},
      {{u"/flash", u"/info", u"/fhsize", u"16385"}, 6, nullptr},
      {{u"/flash", u"/info", u"/fhsize", u"16384"}, 0, [](const R& r) { EXPECT_EQ(r.FlashSizeKb, 16384u); }},
      {{u"/flash", u"/info", u"/fhsize"}, 6, nullptr},
      {{u"/efuse", u"/fhsize", u"512"}, 3, nullptr, "Command is not supported for PG EFUSE.\n"},
      {{u"/eeprom", u"/fhsize", u"512"}, 3, nullptr, "Command is not supported for PG EEPROM.\n"},
      {{u"/flash", u"/info", u"/legacywf"}, 0, [](const R& r) {
         // Both "/legacywf" and "/swwf" turn FlashSwWaveform on, but only "/legacywf" also clears
         // FlashWaveformHw, which is 1 by default.
         EXPECT_EQ(r.FlashSwWaveform, 1u);
         EXPECT_EQ(r.FlashWaveformHw, 0u);
       }},
      {{u"/flash", u"/info", u"/swwf"}, 0, [](const R& r) {
         EXPECT_EQ(r.FlashSwWaveform, 1u);
         EXPECT_EQ(r.FlashWaveformHw, 1u);
       }},
      {{u"/efuse", u"/legacywf"}, 3, nullptr, "Command is not supported for PG EFUSE.\n"},
      {{u"/legacywf"}, 3, nullptr, "Command is not supported for PG EEPROM.\n"},
  };
}

// Adapter numbers are decimal and the last "/#" wins. Negative text and numbers too large for 32
// bits, such as 99999999999, are refused with 6. "/#" and "/all" exclude each other and give 2.
std::vector<ArgCase> SelectionAndOutputCases() {
  return {
      // ---- adapter selection and output ----
      {{u"/#", u"12"}, 0, [](const R& r) { EXPECT_EQ(r.NicIndex, 12u); EXPECT_EQ(r.NicIndexGiven, 1u); }},
      {{u"/#", u"3", u"/#", u"5"}, 0, [](const R& r) { EXPECT_EQ(r.NicIndex, 5u); }},
      {{u"/#"}, 6, nullptr},
      {{u"/#", u"x"}, 6, nullptr},
      {{u"/#", u"-1"}, 6, nullptr},
      {{u"/#", u"99999999999"}, 6, nullptr},
      {{u"/#", u"1", u"/all"}, 2, nullptr},
      {{u"/all"}, 0, [](const R& r) { EXPECT_EQ(r.AllNics, 1u); }},
      {{u"/dbgmsg", u"c8"}, 0, [](const R& r) { EXPECT_EQ(r.DbgMsgLev, 0xC8u); EXPECT_EQ(r.DbgMsgGiven, 1u); }},
      {{u"/dbgmsg"}, 6, nullptr},
      {{u"/dbgmsg", u"0x8"}, 6, nullptr},
      {{u"/lancfg", u"80000001"}, 0, [](const R& r) {
         // The top bit of the value is split off into LanCfgClrVal and the rest goes to LanCfgVal,
         // so 80000001 gives 1 and 1. After the split 80000000 leaves 0, which is why it is
         // refused with the same message as 0.
         EXPECT_EQ(r.LanCfgVal, 1u);
         EXPECT_EQ(r.LanCfgClrVal, 1u);
         EXPECT_EQ(r.LancfgFlag, 1u);
       }},
      {{u"/lancfg", u"5"}, 0, [](const R& r) { EXPECT_EQ(r.LanCfgVal, 5u); EXPECT_EQ(r.LanCfgClrVal, 0u); }},
      {{u"/lancfg", u"0"}, 6, nullptr,
       "For cmd /LanCfg, Please Assign a Value And This Value Should Greater than 0\n"},
      {{u"/lancfg", u"80000000"}, 6, nullptr,
       "For cmd /LanCfg, Please Assign a Value And This Value Should Greater than 0\n"},
      {{u"/lancfg"}, 1, nullptr},
  };
}

// "/eepsize" is hexadecimal: 100 means 256 bytes, e is the smallest size at 14 and 200 the largest
// at 512. D is 13 and 201 is 513, so both are refused, and their rows check that the request was
// not changed. FFFFFFFFF does not fit in 32 bits.
std::vector<ArgCase> EepromAndChipCases() {
  return {
      // ---- EEPROM type and size ----
      {{u"/eepsize", u"100"}, 0, [](const R& r) {
         // A size given by the user comes with its own type, 5, next to the types 1 to 4 of the
         // named switches.
         EXPECT_EQ(r.EepromUserSize, 0x100u);
         EXPECT_EQ(r.EepromType, 5u);
         EXPECT_EQ(r.EepromTypeGiven, 1u);
       }},
      {{u"/eepsize", u"200"}, 0, [](const R& r) { EXPECT_EQ(r.EepromUserSize, 0x200u); }},
      {{u"/eepsize", u"80"}, 0, [](const R& r) { EXPECT_EQ(r.EepromUserSize, 0x80u); }},
      // From the 14 bytes the layout needs up to the 512 of the image.
      {{u"/eepsize", u"e"}, 0, [](const R& r) { EXPECT_EQ(r.EepromUserSize, 14u); }},
      {{u"/eepsize", u"D"}, 6, [](const R& r) { EXPECT_EQ(r.EepromTypeGiven, 0u); }},
      {{u"/eepsize", u"0"}, 6, nullptr},
      {{u"/eepsize", u"101"}, 0, [](const R& r) { EXPECT_EQ(r.EepromUserSize, 0x101u); }},
      {{u"/eepsize", u"201"}, 6, [](const R& r) { EXPECT_EQ(r.EepromUserSize, 0u); }},
      {{u"/eepsize", u"202"}, 6, nullptr},
      {{u"/eepsize", u"1G0"}, 6, nullptr},
      {{u"/eepsize", u"FFFFFFFFF"}, 6, nullptr},
      {{u"/eepsize"}, 6, nullptr},
      {{u"/93c46"}, 0, [](const R& r) { EXPECT_EQ(r.EepromType, 1u); EXPECT_EQ(r.EepromTypeGiven, 1u); }},
      {{u"/93C56"}, 0, [](const R& r) { EXPECT_EQ(r.EepromType, 2u); EXPECT_EQ(r.EepromTypeGiven, 1u); }},
      {{u"/93c66"}, 0, [](const R& r) { EXPECT_EQ(r.EepromType, 3u); EXPECT_EQ(r.EepromTypeGiven, 1u); }},
      {{u"/twsi"}, 0, [](const R& r) { EXPECT_EQ(r.EepromType, 4u); EXPECT_EQ(r.EepromTypeGiven, 1u); }},
      {{u"/eeprom", u"/93c46", u"/efuse"}, 3, nullptr, "Command is not supported for PG EFUSE.\n"},
      {{u"/efuse", u"/eepsize", u"100"}, 3, nullptr, "Command is not supported for PG EFUSE.\n"},
      {{u"/flash", u"/info", u"/twsi"}, 3, nullptr, "Command is not supported for PG FLASH.\n"},
      // ---- chip and family overrides ----
      {{u"/swchiptype", u"3101"}, 0, [](const R& r) { EXPECT_EQ(r.SwChipType, 0x3101u); EXPECT_EQ(r.SwChipTypeGiven, 1u); }},
      {{u"/swchiptype"}, 6, nullptr},
      {{u"/nic7350", u"/nic7320"}, 0, [](const R& r) { EXPECT_EQ(r.NicFamilyMask, 6u); }},
      {{u"/nic7350"}, 0, [](const R& r) { EXPECT_EQ(r.NicFamilyMask, 2u); }},
  };
}

// These rows cover switches that exclude each other, such as "/usbif" with "/clrif", and switches
// that touch more than one field: "/newchip" also sets TestmodeFlag. "/nchkdss" clears a field
// that is 1 by default, so it cannot stand in kFlags. Words that are not known switches give 4,
// including a bare "/" and "w" without its slash.
std::vector<ArgCase> CombinationCases() {
  return {
      // ---- combinations of options ----
      {{u"/wreepfss", u"/wreffss"}, 2, nullptr},
      {{u"/wreffss", u"/wreffhs"}, 2, nullptr},
      {{u"/usbif", u"/clrif"}, 2, nullptr},
      {{u"/usbif"}, 0, [](const R& r) { EXPECT_EQ(r.UsbifFlag, 1u); EXPECT_EQ(r.UsbifNoAutoload, 1u); }},
      {{u"/nchkdss"}, 0, [](const R& r) { EXPECT_EQ(r.ChkSelectiveSuspend, 0u); }},
      {{u"/newchip"}, 0, [](const R& r) { EXPECT_EQ(r.NewchipFlag, 1u); EXPECT_EQ(r.TestmodeFlag, 1u); }},
      {{u"/efuse", u"/intrbl"}, 0, [](const R& r) { EXPECT_EQ(r.IntrblFlag, 1u); }},
      {{u"/eeprom", u"/intrbl"}, 3, nullptr, "Command is not supported for PG EEPROM.\n"},
      {{u"/na", u"/atlpat"}, 0, [](const R& r) { EXPECT_EQ(r.PgAction, 7u); EXPECT_EQ(r.PgTarget, 1u); }},
      // ---- not switches ----
      {{u"stray"}, 4, nullptr},
      {{u"/w", u"stray"}, 4, nullptr},
      {{u"/unknown"}, 4, nullptr},
      {{u"/"}, 4, nullptr},
      {{u"/wX"}, 4, nullptr},
      {{u"w"}, 4, nullptr},
  };
}

// The table is built in parts: as one function it took the compiler several
// times longer (a minute under the sanitizers).
std::vector<ArgCase> Cases() {
  // Joins the parts into one table. A new part has to be added to the list below; otherwise its
  // rows neither run nor count as coverage in EverySwitchIsCoveredByTheTables.
  std::vector<ArgCase> all;
  for (auto part : {DefaultAndTargetCases, PgActionCases1, PgActionCases2, PgActionCases3, PgActionCases4, PgActionCases5, FlashActionCases1, FlashActionCases2, SelectionAndOutputCases, EepromAndChipCases, CombinationCases}) {
    std::vector<ArgCase> cases = part();
    // The rows are moved because each holds strings and a function object, and the local vector is
    // dropped right after.
    all.insert(all.end(), std::make_move_iterator(cases.begin()), std::make_move_iterator(cases.end()));
  }
  return all;
}

TEST(ParseArguments, TableOfArgumentVectors) {
  for (const ArgCase& c : Cases()) {
    std::string label;
    // The label names the failing row in the gtest output. Arguments are cut to 20 bytes, since
    // some rows carry thousands of digits.
    for (const auto& a : c.args) label += Narrow(a.c_str()).substr(0, 20) + " ";
    SCOPED_TRACE(label);
    ParseResult r = Parse(c.args);
    EXPECT_EQ(r.code, c.code);
    // Runs whatever the status was, so rows with an error code can check the request as well.
    if (c.check) c.check(*r.io);
    if (c.message) {
      // An expected message must reach the console and the log alike, and nothing else may be
      // printed. Rows without a message only require an empty console.
      EXPECT_EQ(r.console, c.message);
      EXPECT_EQ(r.log, c.message);
    } else {
      EXPECT_EQ(r.console, "");
    }
  }
}

// Every on/off switch sets its own flag and nothing else it should not.
struct FlagCase {
  const char16_t* name;
  // A pointer to member lets one loop read a different field for each switch. It fits only fields
  // of type std::uint32_t.
  std::uint32_t R::*field;
};

// Switches belong here only if their field is 0 without them and 1 with them, and if "/efuse"
// accepts them. Switches that take an operand, depend on another medium or clear a field need a
// row in the case lists instead.
const FlagCase kFlags[] = {
    {u"/cfgnchg", &R::CfgnchgFlag},   {u"/manchg", &R::ManchgFlag},     {u"/nicmac", &R::NicmacFlag},
    {u"/cfgname", &R::CfgnameFlag},   {u"/cfgsnchg", &R::CfgsnchgFlag}, {u"/wrsn", &R::WrsnFlag},
    {u"/mgmtmac", &R::MgmtmacFlag},   {u"/nchkac", &R::NchkacFlag},     {u"/nchkct", &R::NchkctFlag},
    {u"/nchkcs", &R::NchkcsFlag},     {u"/nchkver", &R::NchkverFlag},   {u"/nchkcrc", &R::NchkcrcFlag},
    {u"/nchkbcd", &R::NchkbcdFlag},   {u"/swrc", &R::SwrcFlag},         {u"/hdrst", &R::HdrstFlag},
    {u"/testmode", &R::TestmodeFlag}, {u"/rdicver", &R::RdicverFlag},   {u"/swinfo", &R::SwinfoFlag},
    {u"/dbginfo", &R::DbginfoFlag},   {u"/shincfg", &R::ShincfgFlag},   {u"/clrif", &R::ClrifFlag},
    {u"/iftypec", &R::IftypecFlag},   {u"/wreepfss", &R::WreepfssFlag}, {u"/wreffss", &R::WreffssFlag},
    {u"/wreffhs", &R::WreffhsFlag},   {u"/noburst", &R::NoburstFlag},   {u"/noefpat", &R::NoefpatFlag},
    {u"/pacdrom", &R::PacdromFlag},   {u"/dpresus", &R::DpresusFlag},   {u"/u2undev", &R::U2undevFlag},
    {u"/aplitn", &R::AplitnFlag},     {u"/macassn", &R::MacassnFlag},   {u"/du2sphy", &R::Du2sphyFlag},
    {u"/gptlow", &R::GptlowFlag},     {u"/npacode", &R::NpacodeFlag},   {u"/chkfkic", &R::ChkfkicFlag},
    {u"/rtrnfail", &R::RtrnfailFlag}, {u"/chkft", &R::ChkftFlag},       {u"/nefmgr", &R::NefmgrFlag},
    {u"/pgcomptm", &R::PgcomptmFlag}, {u"/erallregn", &R::ErallregnFlag}, {u"/chkbetapat", &R::ChkbetapatFlag},
    {u"/all", &R::AllNics},           {u"/log", &R::LogResults},
};

TEST(ParseArguments, EveryOnOffSwitchSetsItsFlagInAnyCase) {
  for (const FlagCase& f : kFlags) {
    SCOPED_TRACE(Narrow(f.name));
    // WStrToUpper writes into its argument, so it works on a copy and not on the literal in the
    // table.
    std::u16string upper = f.name;
    otp::WStrToUpper(upper.data());
    for (const std::u16string& spelling : {std::u16string(f.name), upper}) {
      // The parse without the switch proves that the field is 0 to begin with. Otherwise a field
      // with a default of 1 would pass even if the switch did nothing.
      ParseResult without = Parse({u"/efuse"});
      ParseResult with = Parse({u"/efuse", spelling});
      EXPECT_EQ(without.code, 0u);
      EXPECT_EQ((*without.io).*(f.field), 0u);
      EXPECT_EQ(with.code, 0u);
      EXPECT_EQ((*with.io).*(f.field), 1u);
    }
  }
}

TEST(ParseArguments, FlashRefusesTheOptionsOfTheOtherMedia) {
  const char16_t* refused[] = {u"/93c46", u"/93c56",  u"/93c66",  u"/twsi",    u"/cfgnchg", u"/manchg",
                               u"/cfgsnchg", u"/wrsn", u"/cfgname", u"/intrbl", u"/usbif",   u"/wreepfss",
                               u"/wreffss",  u"/wreffhs"};
  for (const char16_t* name : refused) {
    SCOPED_TRACE(Narrow(name));
    // "/info" supplies a valid flash action. Without one the parse could end with 17, as for
    // "/flash" alone, and would not show that the option itself is refused.
    ParseResult r = Parse({u"/flash", u"/info", name});
    EXPECT_EQ(r.code, 3u);
    EXPECT_EQ(r.console, "Command is not supported for PG FLASH.\n");
  }
  // "/eepsize" stands apart from the loop because it takes an operand.
  ParseResult r = Parse({u"/flash", u"/info", u"/eepsize", u"100"});
  EXPECT_EQ(r.code, 3u);
}

// The parser changes the caller's strings, so argv must be writable. Index 0 is the program name,
// which puts the two values at 2 and 4, behind their switches.
TEST(ParseArguments, HexValuesAreUpperCasedInPlace) {
  ParseResult r = Parse({u"/nodeid", u"02514d6800ab", u"/dbgmsg", u"ff"});
  ASSERT_EQ(r.code, 0u);
  EXPECT_EQ(r.argv[2], u"02514D6800AB");
  EXPECT_EQ(r.argv[4], u"FF");
}

// Guards against switches that are added without a test. Names are compared in lower case, since
// the rows spell them in mixed case while the parser accepts either.
TEST(ParseArguments, EverySwitchIsCoveredByTheTables) {
  std::set<std::u16string> used;
  // Collects whatever starts with a slash, including rows for unknown switches such as "/unknown".
  // That does no harm, because only names from the switch table are looked up in the set.
  auto add = [&](const std::u16string& a) {
    if (!a.empty() && a[0] == u'/') {
      std::u16string lower = a;
      for (auto& ch : lower)
        if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch + 32);
      used.insert(lower);
    }
  };
  for (const ArgCase& c : Cases())
    for (const auto& a : c.args) add(a);
  for (const FlagCase& f : kFlags) add(f.name);
  // The fixed count makes adding or removing a switch a deliberate change: this number has to be
  // updated together with the rows.
  EXPECT_EQ(otp::SwitchTable().size(), 136u);
  std::set<std::u16string> names;
  for (const otp::SwitchEntry& s : otp::SwitchTable()) {
    std::u16string lower = s.name;
    for (auto& ch : lower)
      if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch + 32);
    // insert reports false for a name that is already present, so two entries that differ only in
    // case are caught too.
    EXPECT_TRUE(names.insert(lower).second) << "twice: " << Narrow(s.name);
    EXPECT_TRUE(used.count(lower)) << "not tested: " << Narrow(s.name);
    std::u16string upper = s.name;
    otp::WStrToUpper(upper.data());
    // Compares addresses and not names: the lookup must return this very table entry, which also
    // shows that no earlier entry hides it.
    EXPECT_EQ(otp::FindSwitch(upper.c_str()), &s);
  }
}

// ---- text helpers ----------------------------------------------------------------

TEST(TextHelpers, HexToIntReadsFromTheLastCharacter) {
  bool valid = false;
  EXPECT_EQ(otp::WHexStrToInt(u"1fF", &valid), 0x1FFu);
  EXPECT_TRUE(valid);
  EXPECT_EQ(otp::WHexStrToInt(u"FFFFFFFF", &valid), 0xFFFFFFFFu);
  EXPECT_TRUE(valid);
  // Length alone does not make a number too large. Sixteen digits with leading zeros are valid,
  // while 100000000 with nine significant digits exceeds 32 bits and is refused below.
  EXPECT_EQ(otp::WHexStrToInt(u"0000000000000010", &valid), 0x10u);
  EXPECT_TRUE(valid);
  // Empty text, a letter beyond F, an overflow and a leading space are all invalid. The result is
  // 0 in each case, so a caller needs the flag to tell an error from a real zero.
  for (const char16_t* bad : {u"", u"1G", u"100000000", u" 1"}) {
    EXPECT_EQ(otp::WHexStrToInt(bad, &valid), 0u);
    EXPECT_FALSE(valid);
  }
  EXPECT_EQ(otp::WHexStrToInt(nullptr, &valid), 0u);
}

TEST(TextHelpers, UpperCaseInPlace) {
  // The brace comes directly after z in ASCII, so it shows that the range check ends at the right
  // character. The arrays are writable copies, as the conversion happens in place.
  char narrow[] = "abz-AZ09{";
  EXPECT_STREQ(otp::StrToUpper(narrow), "ABZ-AZ09{");
  char16_t wide[] = u"e8a0/x";
  EXPECT_EQ(std::u16string(otp::WStrToUpper(wide)), u"E8A0/X");
  EXPECT_EQ(otp::StrToUpper(nullptr), nullptr);
  EXPECT_EQ(otp::WStrToUpper(nullptr), nullptr);
}

TEST(TextHelpers, HexBytesCountsBeforeItConvertsAndRefusesLongText) {
  std::uint16_t count = 0;
  // Without an output buffer the function only counts. AABBC has two full pairs, so the count is
  // 2, and the odd digit is no error here, although "/wpla" refuses the same text.
  EXPECT_EQ(otp::WHexStrToBytes(u"AABBC", nullptr, &count), 1);
  EXPECT_EQ(count, 2u);
  std::uint8_t out[4] = {9, 9, 9, 9};
  // A count that is not zero limits the conversion: with 1 only AA is written and the second byte
  // keeps its 9.
  count = 1;
  EXPECT_EQ(otp::WHexStrToBytes(u"AABBCC", out, &count), 1);
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[1], 9);  // only the counted pairs
  // A count of 0 together with a buffer does not mean "convert nothing"; the first pair is still
  // written. The buffer therefore has to be large enough for the text.
  count = 0;
  EXPECT_EQ(otp::WHexStrToBytes(u"AABB", out, &count), 1);
  EXPECT_EQ(out[0], 0xAA);
  // The limit is 8192 characters, which is 4096 bytes. One character more returns 0.
  std::u16string longText(8193, u'A');
  EXPECT_EQ(otp::WHexStrToBytes(longText.c_str(), nullptr, &count), 0);
  std::u16string maxText(8192, u'A');
  EXPECT_EQ(otp::WHexStrToBytes(maxText.c_str(), nullptr, &count), 1);
  EXPECT_EQ(count, 4096u);
}

TEST(TextHelpers, MacNeedsExactlyTwelveCharacters) {
  // The array starts with ones so that an untouched byte can be told from a converted 0. Eleven
  // characters return 0 and leave the first byte alone.
  std::uint8_t mac[6] = {1, 1, 1, 1, 1, 1};
  EXPECT_EQ(otp::WHexStrToMac(u"02514D68000", mac), 0);
  EXPECT_EQ(mac[0], 1);
  EXPECT_EQ(otp::WHexStrToMac(u"0aE04C68zz1g", mac), 1);
  // Length is the only condition, not the digits: zz becomes 0 and 1g becomes 1, just as in the
  // "/nodeid" row with letters beyond F.
  EXPECT_EQ(std::vector<std::uint8_t>(mac, mac + 6), (std::vector<std::uint8_t>{0x0A, 0xE0, 0x4C, 0x68, 0x00, 0x01}));
}

}  // namespace
