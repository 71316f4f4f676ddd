/*
 * Prints the command-line help twice, first to the console and then to the log. The text lies in
 * constant tables with one entry for each output line, and PrintUsage fixes their order.
 * UsagePrinter carries the request and the choice of output: Line fills in the wide argument and
 * calls the matching print function, and PageEnd holds the console between pages. Both copies
 * share the tables except for the /idnt lines, so an option added to a shared table appears in
 * both.
 */
#include <cstdint>

#include "otpwriter/core/print.h"
#include "otpwriter/core/startup.h"
#include "platform/host.h"

namespace otp {
namespace {

// What a usage line needs besides its text.
enum class Arg : std::uint8_t { None, ExeName, BrandName };

// An entry written with text alone gets Arg::None. The text is itself the format, so `arg` must
// name an argument exactly when the text has a %S, and a literal percent sign would need doubling.
struct UsageLine {
  const char* text;  // narrow format; %S takes the wide argument
  Arg arg = Arg::None;
};

// The closing line is kept apart because it differs between the copies. The indent of the
// continuation lines is fixed and does not follow the length of ExeName.
constexpr UsageLine kSynopsis[] = {
    {"\n"},
    {"Usage:\n"},
    {"\n"},
    {"  %S [/h][/?][/efuse | /eeprom | /flash][/s][/r][/w]\n", Arg::ExeName},
    {"             [/# NICNumber][/nodeid HexNODEID][/vidpid HexVID HexPID]\n"},
    {"             [/twsi | /93c46 | /93c56 | /93c66 | /eepsize HexLength]\n"},
    {"             [/cfgnchg][/manchg][/nicmac][/v][/vMAC][/d][/b][/cfgname]\n"},
    {"             [/barmac HexMACID][/mapmac][/fmac][/cpcfg CfgFileName]\n"},
    {"             [/efcpeep][/effreep][/eepfref][/lancfg HexCfgValue]\n"},
    {"             [/wr filename][/wr /dashfw filename][/verify filename][/verify /dashfw filename]\n"},
    {"             [/dump][/erase][/info]\n"},
    {"             [/rd SectorNumber][/er SectorNumber][/wrs SectorNumber filename]\n"},
    {"             [/rdb BlockNumber][/erb BlockNumber][/wrb BlockNumber filename]\n"},
    {"             [/fhsize Value]\n"},
    {"             [/nchkac][/nchkct][/nchkcs][/swrc][/cfgsnchg][/wrsn][/de]\n"},
    {"             [/bcddev HexBCDDev][/mgmtmac][/hardrst][/hdrst]\n"},
};
// The last synopsis line: the console names "/idnt", the log copy does not.
constexpr UsageLine kSynopsisEndConsole = {"             [/log][/rec][/idnt]\n"};
constexpr UsageLine kSynopsisEndLog = {"             [/log][/rec]\n"};

// Not part of kSynopsis, because the closing synopsis line, chosen at run time, has to come
// between the two.
constexpr UsageLine kOptionHead[] = {{"\n"}, {"Option:\n"}, {"\n"}};

// An entry is the switch, its description, sometimes an example, and a blank line. This page
// shares its screen with the synopsis and the option heading, as no pause comes between them, so
// lines added to either lengthen the same screen.
constexpr UsageLine kPage1[] = {
    {"  /?\n"}, {"   --- Display the help message\n"}, {"\n"},
    {"  /h\n"}, {"   --- Display the help message\n"}, {"\n"},
    {"  /efuse\n"}, {"   --- Programming EFUSE\n"}, {"       Example: %S /efuse /w\n", Arg::ExeName}, {"\n"},
    {"  /eeprom\n"}, {"   --- Programming EEPROM\n"}, {"       Example: %S /eeprom /w\n", Arg::ExeName}, {"\n"},
    {"  /flash\n"}, {"   --- Programming FLASH\n"}, {"       Example: %S /flash /info\n", Arg::ExeName}, {"\n"},
    {"  /s\n"}, {"   --- Search %S NIC adapters\n", Arg::BrandName}, {"\n"},
    {"  /w\n"}, {"   --- Write EEPROM or EFuse according to configuration file\n"}, {"\n"},
    {"  /r\n"}, {"   --- Read EEPROM or EFuse content to standard output\n"}, {"\n"},
    {"  /# NICNumber\n"}, {"   --- Select one of Multi_NIC\n"},
    {"       Example: %S /# 1 /efuse /w\n", Arg::ExeName}, {"\n"},
    {"  /nodeid HexNODEID\n"}, {"   --- Write EEPROM or EFuse NODEID\n"},
    {"       Example: %S /nodeid 02514D680001\n", Arg::ExeName}, {"\n"},
    {"  /vidpid HexVID HexPID\n"}, {"   --- Write EEPROM or EFuse VID and PID\n"},
    {"       Example: %S /vidpid 3F1D 7385\n", Arg::ExeName}, {"\n"},
};

// The 100 in the /eepsize example is hexadecimal, thus 256.
constexpr UsageLine kPage2[] = {
    {"  /twsi\n"}, {"   --- The EEPROM is a two-wire serial EEPROM\n"}, {"\n"},
    {"  /93c46\n"}, {"   --- The EEPROM is a 93C46\n"}, {"\n"},
    {"  /93c56\n"}, {"   --- The EEPROM is a 93C56\n"}, {"\n"},
    {"  /93c66\n"}, {"   --- The EEPROM is a 93C66\n"}, {"\n"},
    {"  /eepsize HexLength\n"}, {"   --- The Specified EEPROM size is user defined\n"},
    {"       Example: %S /eeprom /eepsize 100 /w\n", Arg::ExeName}, {"\n"},
    {"  /cfgnchg\n"}, {"   --- Don't change configuration file\n"}, {"\n"},
    {"  /manchg\n"}, {"   --- Don't change MAC address\n"}, {"\n"},
    {"  /nicmac\n"}, {"   --- Use MAC address from adapter\n"}, {"\n"},
    {"  /v\n"}, {"   --- View adapter information\n"}, {"\n"},
    {"  /vMAC\n"}, {"   --- View MAC adapter information\n"}, {"\n"},
};

// In the /lancfg example 80000001 is BIT31 plus BIT0: the clear flag together with LAN Disable.
constexpr UsageLine kPage3[] = {
    {"  /d\n"}, {"   --- Dump Efuse/EEPROM content to map file\n"}, {"\n"},
    {"  /b\n"}, {"   --- Dump Efuse/EEPROM/FLASH content to bin file\n"}, {"\n"},
    {"  /cfgname\n"}, {"   --- Dump configuration file name\n"}, {"\n"},
    {"  /barmac HexMACID\n"}, {"   --- Write EEPROM or EFuse MAC address\n"},
    {"       Example: %S /barmac 02514D680001\n", Arg::ExeName}, {"\n"},
    {"  /mapmac\n"}, {"   --- Write MAC address from map file\n"}, {"\n"},
    {"  /fmac\n"}, {"   --- Write MAC address from txt file\n"}, {"\n"},
    {"  /cpcfg CfgFileName\n"}, {"   --- Compare CfgFile with EEPROM/Efuse Content\n"},
    {"       Example: %S /efuse /cpcfg EF7320BvB.bak\n", Arg::ExeName}, {"\n"},
    {"  /efcpeep\n"}, {"   --- Compare Efuse and EEPROM Content\n"}, {"\n"},
    {"  /effreep\n"}, {"   --- Write Efuse from EEPROM\n"}, {"\n"},
    {"  /eepfref\n"}, {"   --- Write EEPROM from Efuse\n"}, {"\n"},
    {"  /lancfg HexCfgValue\n"}, {"   --- Set or Clear LAN configuration\n"},
    {"   ---   BIT0 : LAN Disable\n"}, {"   ---   BIT1 : PHY Disable\n"}, {"   ---   BIT2 : Link OK\n"},
    {"   ---   BIT31: Clear flag\n"}, {"       Example: %S /efuse /lancfg 80000001\n", Arg::ExeName}, {"\n"},
    {"  /swrc\n"}, {"   --- Software re-connection after PG EEPROM or EFUSE.\n"}, {"\n"},
};

// The quotes round the file names are escaped so that they are printed as part of the example
// command.
constexpr UsageLine kPage4[] = {
    {"  /wr filename\n"}, {"   --- Write Iso file Install packet to FLASH\n"},
    {"       Example: %S /flash /wr /msciso \"setup.iso\"\n", Arg::ExeName}, {"\n"},
    {"  /wr /dashfw filename\n"}, {"   --- Write dash firmware bin file to FLASH\n"},
    {"       Example: %S /flash /wr /dashfw \"dashfw.bin\"\n", Arg::ExeName}, {"\n"},
    {"  /verify filename\n"}, {"   --- Verify FLASH data from Iso file Install packet\n"}, {"\n"},
    {"  /verify /dashfw filename\n"}, {"   --- Verify FLASH data from dash firmware bin file\n"}, {"\n"},
    {"  /dump\n"}, {"   --- dump Efuse, EEPROM or FLASH to log file\n"}, {"\n"},
    {"  /erase\n"}, {"   --- Erase EEPROM to empty, keep eeprom status\n"}, {"\n"},
    {"  /info\n"}, {"   --- Obtain FLASH information\n"}, {"\n"},
    {"  /rd SectorNumber\n"}, {"   --- read FLASH sector number data to log file\n"}, {"\n"},
    {"  /er SectorNumber\n"}, {"   --- erase FLASH sector data\n"}, {"\n"},
    {"  /wrs SectorNumber filename\n"}, {"   --- Only write the specific sector\n"}, {"\n"},
    {"  /rdb BlockNumber\n"}, {"   --- read FLASH Block number data to log file\n"}, {"\n"},
    {"  /erb BlockNumber\n"}, {"   --- erase FLASH block data\n"}, {"\n"},
    {"  /wrb BlockNumber filename\n"}, {"   --- Only write the specific block\n"}, {"\n"},
    {"  /fhsize Value\n"}, {"   --- Assign flash size for unknown flash device\n"},
    {"       Example: %S /flash /info /fhsize 1024\n", Arg::ExeName}, {"\n"},
};

// Page 5 is cut in two where the /idnt entry belongs, so the log copy can insert it without a
// second table of the whole page.
constexpr UsageLine kPage5BeforeIdnt[] = {
    {"  /nchkac\n"}, {"   --- Bypass Check Power Status on Windows Platform\n"}, {"\n"},
    {"  /nchkct\n"}, {"   --- Bypass Check unknown content\n"}, {"\n"},
    {"  /nchkcs\n"}, {"   --- Bypass Check customize string length\n"}, {"\n"},
    {"  /bcddev HexBCDDev\n"}, {"   --- Write EEPROM or EFuse BCD Device\n"},
    {"       Example: %S /bcddev 3000\n", Arg::ExeName}, {"\n"},
    {"  /log\n"}, {"   --- Dump error message to log file\n"}, {"\n"},
    {"  /rec\n"}, {"   --- Recovery content from error case\n"}, {"\n"},
};
// Only the log copy has this entry.
constexpr UsageLine kIdntEntry[] = {
    {"  /idnt\n"}, {"\t--- Identify NIC, must select one NIC adapter\n"}, {"\n"},
};
// No page end follows this table, so the console is not cleared after the last lines.
constexpr UsageLine kPage5AfterIdnt[] = {
    {"  /cfgsnchg\n"}, {"   --- Increase serial number to CFG files\n"}, {"\n"},
    {"  /wrsn\n"}, {"   --- Force write serial number to Efuse or EEPROM\n"}, {"\n"},
    {"  /mgmtmac\n"}, {"   --- Write MAC address from NodeID CFG file\n"}, {"\n"},
    {"  /hardrst\n"}, {"   --- Set USB hard reset , must select one NIC adapter\n"}, {"\n"},
    {"  /hdrst\n"}, {"   --- USB hard reset after PG Efuse or EEPROM\n"}, {"\n"},
};

// One instance serves one output, fixed at construction. It keeps only the pointer to the request,
// which must not be null and must outlive the printer.
class UsagePrinter {
 public:
  UsagePrinter(QmIoRequest* io, bool toLog) : io_(io), toLog_(toLog) {}

  // Taking the array by reference lets N come from the table, so a table can grow without a count
  // to maintain.
  template <std::size_t N>
  void Lines(const UsageLine (&lines)[N]) {
    for (const UsageLine& line : lines) Line(line);
  }

  void Line(const UsageLine& line) {
    // An Arg::None line passes an empty string, which its text has no %S to use.
    const char16_t* arg = line.arg == Arg::ExeName ? io_->ExeName : line.arg == Arg::BrandName ? io_->BrandName : u"";
    if (toLog_) PrintMsgToLog(io_, kMsgNormal, io_->LogStream, line.text, arg);
    else PrintMsg(io_, kMsgNormal, line.text, arg);
  }

  // A page end pauses the console until ENTER and clears it; the log copy and
  // GUI runs (where nobody reads the console) do not pause.
  void PageEnd() {
    // The prompt below is itself a kMsgNormal message, so with that bit off there is no wait
    // either.
    if (toLog_ || io_->GuiMode || (io_->MsgMask & kMsgNormal) == 0) return;
    PrintMsg(io_, kMsgNormal, "\nPress ENTER to continue...\n");
    // The wait blocks, and a prompt still in the stream's buffer could stay unseen until after it.
    std::fflush(ConsoleStream());
    // Has to come before the clearing, or the page would vanish before it was read.
    plat::WaitForKey();
    plat::ClearScreen();
    PrintMsg(io_, kMsgNormal, "\n\n");
  }

 private:
  QmIoRequest* io_;
  bool toLog_;
};

// The order of calls is the order of the text. PageEnd is called for both copies and decides
// itself whether to pause, so `toLog` is tested here only for the /idnt differences.
void PrintUsage(QmIoRequest* io, bool toLog) {
  UsagePrinter p(io, toLog);
  p.Lines(kSynopsis);
  p.Line(toLog ? kSynopsisEndLog : kSynopsisEndConsole);
  p.Lines(kOptionHead);
  p.Lines(kPage1);
  p.PageEnd();
  p.Lines(kPage2);
  p.PageEnd();
  p.Lines(kPage3);
  p.PageEnd();
  p.Lines(kPage4);
  p.PageEnd();
  p.Lines(kPage5BeforeIdnt);
  if (toLog) p.Lines(kIdntEntry);
  p.Lines(kPage5AfterIdnt);
}

}  // namespace

// The console copy can wait at four page ends, and the log copy starts only after the last of
// them; a run ended at a pause has not yet logged the help.
void ShowUsage(QmIoRequest* io) {
  PrintUsage(io, false);
  PrintUsage(io, true);
}

}  // namespace otp
