/*
 * Turns a PG_Status code into a result line a person can read. A constant table ties each listed
 * code to its symbolic name, a console text and a log text. FindPgResult searches the table by
 * code, and ShowPgResult passes the row it finds to PrintResultLine, once for the console and once
 * more when a log stream is given. The table is built at compile time and never changes, so
 * pointers and spans into it stay valid for the whole run and threads can read it together without
 * a lock.
 */
#include "otpwriter/core/pg_status.h"

#include <array>

#include "otpwriter/core/print.h"

namespace {

// Builds a row whose console and log texts are the same. The # operator turns the enumerator's own
// spelling into the printed name, so renaming an enumerator also changes the output. A row with
// two different texts, or with no name, has to be written out in braces.
#define PG_ROW(code, text) {code, #code, text, text}

// The size is given by hand and has to follow the rows: one row too many does not compile, while
// one too few compiles and leaves a value-initialized row at the end, which a search could then
// match.
constexpr std::array<PgResultText, 93> kResults = {{
    PG_ROW(E_PG_ACTION_CONFLICT, "Input arguments conflict"),
    PG_ROW(E_PG_INPUT_ARGS_ERROR, "Input arguments error"),
    PG_ROW(E_PG_COMMAND_INVALID, "Input arguments invalid"),
    PG_ROW(E_PG_COMMAND_UNKNOWN, "Input arguments unknown"),
    PG_ROW(E_PG_COMMAND_OTHER, "Used for other command"),
    PG_ROW(E_PG_FORMAT_MISMATCH, "Efuse/EEPROM content format mismatch"),
    PG_ROW(E_PG_FILE_OPEN_ERROR, "Open file error"),
    PG_ROW(E_PG_FILE_NOT_FOUND, "File not found"),
    PG_ROW(E_PG_OUT_OF_MEMORY, "Out of memory"),
    PG_ROW(E_PG_USER_ABORT, "User abort"),
    PG_ROW(E_PG_OS_NOT_SUPPORT, "OS not support"),
    PG_ROW(E_PG_CHIP_NOT_TESTED, "Chip need pass CP/FT test"),
    PG_ROW(E_PG_CHECK_AC_POWER, "Check AC power used"),
    PG_ROW(E_PG_CHECK_CFG_FILE, "Check config file fail"),
    PG_ROW(E_PG_CONFIG_VERSION_MISMATCH, "Config file version mismatch"),
    PG_ROW(E_PG_DEBUG_MODE, "Used for debug only"),
    PG_ROW(E_PG_NOT_SUPPORT_MODE, "Not support PG mode"),
    PG_ROW(E_PG_NIC_NOT_EXIST, "NIC not exist"),
    PG_ROW(E_PG_NOT_SUPPORT_NIC, "NIC Adapter not support"),
    PG_ROW(E_PG_OBTAIN_NIC_INFO_ERROR, "Can't obtain adapter info"),
    PG_ROW(E_PG_GET_IODEVICE_FAIL, "Get IO Device Fail"),
    PG_ROW(E_PG_API_OPEN_ERROR, "API Open fail"),
    PG_ROW(E_PG_API_CLOSE_ERROR, "API Close fail"),
    PG_ROW(E_PG_API_ENABLE_DIAG, "Enable API Diag fail"),
    PG_ROW(E_PG_API_BCDDEVICE, "Read bcdDevice fail"),
    PG_ROW(E_PG_API_DRIVERVER, "Read driver version fail"),
    PG_ROW(E_PG_CHECK_DRIVER_INST, "NIC driver does not exist"),
    PG_ROW(E_PG_REGISTRY_ERROR, "Registry setting error"),
    PG_ROW(E_PG_API_DISABLE_DIAG, "Disable API Diag fail"),
    PG_ROW(E_PG_FLASH_CONFIG_ERROR, "Flash config error"),
    PG_ROW(E_PG_FLASH_READ_FAIL, "Read Flash fail"),
    PG_ROW(E_PG_FLASH_PROGRAM_FAILED, "Programming Flash fail"),
    PG_ROW(E_PG_FLASH_NOT_SUPPORT, "Flash not support"),
    PG_ROW(E_PG_FLASH_RETRY_EXCEED, "Flash write fail retry exceed"),
    PG_ROW(E_PG_FLASH_EFUSE_VERSION_UNKNOWN, "Version unknown"),
    PG_ROW(E_PG_FLASH_SIZE_MISMATCH, "Flash size mismatch"),
    PG_ROW(E_PG_FLASH_RWSIZE_MISMATCH, "Flash Read/Write size mismatch"),
    PG_ROW(E_PG_FLASH_VERIFY_ERROR, "Verify Flash fail"),
    PG_ROW(E_PG_FLASH_UPDATE_FAIL, "Update Flash fail"),
    PG_ROW(E_PG_FLASH_ERASE_FAIL, "Erase Flash fail"),
    PG_ROW(E_PG_FLASH_GEN_ISO_ERROR, "Generate Iso file from installer fail"),
    PG_ROW(E_PG_EFUSE_CONFIG, "Efuse config fail"),
    PG_ROW(E_PG_EFUSE_UNKNOWN_KEYWORD, "Efuse unknown keyword"),
    PG_ROW(E_PG_EFUSE_READ_FAIL, "Efuse read fail"),
    PG_ROW(E_PG_EFUSE_WRITE, "Efuse write fail"),
    PG_ROW(E_PG_EFUSE_FULL, "Efuse is full"),
    PG_ROW(E_PG_EFUSE_NODEID, "Efuse write NODEID fail"),
    PG_ROW(E_PG_EFUSE_VIDPID, "Efuse write VID/PID fail"),
    PG_ROW(E_PG_EFUSE_NOT_SUPPORT, "Efuse not support"),
    PG_ROW(E_PG_EFUSE_RETRY_EXCEED, "Efuse write fail retry exceed"),
    PG_ROW(E_PG_EFUSE_COMPARE_FAIL, "Efuse compare from CFG file fail"),
    PG_ROW(E_PG_EFUSE_CONTENT_ERROR, "Efuse content invalid"),
    PG_ROW(E_PG_EFUSE_VERSION_NEWER, "Efuse version newer than this one"),
    PG_ROW(E_PG_EFUSE_ERASE_FAIL, "Efuse erase fail"),
    PG_ROW(E_PG_EFUSE_CLEAR_PARA, "Efuse clear parameter fail"),
    PG_ROW(E_PG_EFUSE_RECOVERY_ERROR, "Efuse recovery fail"),
    PG_ROW(E_PG_EFUSE_NOT_EMPTY, "Efuse not empty"),
    PG_ROW(E_PG_EFUSE_NOT_INITIAL, "Efuse not initial"),
    PG_ROW(E_PG_EFUSE_FATAL, "Efuse fatal error"),
    PG_ROW(E_PG_EFUSE_LAN_CFG_ERROR, "Efuse Lan config. error"),
    PG_ROW(E_PG_EFUSE_BCD_DEVICE, "Efuse write BCD_DEVICE fail"),
    // The link-capability code carries the BCD_DEVICE text; the front end knows it so.
    PG_ROW(E_PG_EFUSE_LINK_CAPABILITY, "Efuse write BCD_DEVICE fail"),
    PG_ROW(E_PG_EFUSE_CAN_NOT_PG_FW, "Efuse can not PG firmware"),
    PG_ROW(E_PG_EFUSE_NOT_DW_ALIGN, "Efuse not DWORD alignment"),
    PG_ROW(E_PG_EFUSE_CHANNEL_ACCESS, "Efuse channel access"),
    PG_ROW(E_PG_EFUSE_CHK_PADDING, "Efuse check padding data fail"),
    PG_ROW(E_PG_EFUSE_PMR_CHECK_FAIL, "Efuse PMR check data fail"),
    PG_ROW(E_PG_EFUSE_IMR_CHECK_FAIL, "Efuse IMR check data fail"),
    PG_ROW(E_PG_EEPROM_CONFIG, "EEPROM config fail"),
    PG_ROW(E_PG_EEPROM_UNKNOWN_KEYWORD, "EEPROM unknown keyword"),
    PG_ROW(E_PG_EEPROM_READ_FAIL, "EEPROM read fail"),
    PG_ROW(E_PG_EEPROM_WRITE, "EEPROM write fail"),
    PG_ROW(E_PG_EEPROM_FULL, "EEPROM is full"),
    PG_ROW(E_PG_EEPROM_NODEID, "EEPROM write NODEID fail"),
    PG_ROW(E_PG_EEPROM_VIDPID, "EEPROM write VID/PID fail"),
    PG_ROW(E_PG_EEPROM_NOT_SUPPORT, "EEPROM not support"),
    PG_ROW(E_PG_EEPROM_RETRY_EXCEED, "EEPROM write fail retry exceed"),
    PG_ROW(E_PG_EEPROM_COMPARE_FAIL, "EEPROM compare from CFG file fail"),
    PG_ROW(E_PG_EEPROM_CONTENT_ERROR, "EEPROM content invalid"),
    PG_ROW(E_PG_EEPROM_VERSION_NEWER, "EEPROM version newer than this one"),
    PG_ROW(E_PG_EEPROM_ERASE_FAIL, "EEPROM erase fail"),
    PG_ROW(E_PG_EEPROM_CLEAR_PARA, "EEPROM clear parameter fail"),
    PG_ROW(E_PG_EEPROM_RECOVERY_ERROR, "EEPROM recovery fail"),
    PG_ROW(E_PG_EEPROM_LAN_CFG_ERROR, "EEPROM Lan config. error"),
    {E_PG_UEFI_GET_CARDS_FAIL, "E_PG_UEFI_GET_CARDS_FAIL", "Get cards fail", "Read cards fail"},
    PG_ROW(E_PG_GUI_UNKNOWN_KEYWORD, "GUI unknown keyword used"),
    PG_ROW(E_PG_FAKE_CHIP_CHECK, "Fake chip"),
    PG_ROW(E_PG_CHIP_PATTERN_CHECK, "Chip pattern check fail"),
    PG_ROW(E_PG_CHECK_EXTEND_PATCH_CONTENT, "Check extend patch content fail"),
    PG_ROW(E_PG_API_NOT_SUPPORT, "API not support"),
    PG_ROW(E_PG_CHECK_EXT_PATCH_CFG_CONTENT, "Check extend patch cfg content fail"),
    PG_ROW(E_PG_CFG_EXT_PATCH_NO_EXCEEDED, "CFG extend patch number exceeded"),
    // The generic failure prints its text without the "Error (" prefix.
    {E_PG_WINDOWS_FAILED, nullptr, "Windows PG Failed", "Windows PG Failed"},
}};

#undef PG_ROW

// Passes no run record, so the message mask cannot hold the line back. The text is handed in
// separately because the console and log texts of a row may differ. toLog picks the destination,
// and stream matters only when it is true.
void PrintResultLine(const PgResultText& row, const char* text, bool toLog, std::FILE* stream) {
  // A named row prints as "Error (E_PG_USER_ABORT): User abort"; a row whose name is null prints
  // its text alone.
  if (row.name) {
    if (toLog) otp::PrintMsgToLog(nullptr, otp::kMsgAlways, stream, "Error (%s): %s\n", row.name, text);
    else otp::PrintMsg(nullptr, otp::kMsgAlways, "Error (%s): %s\n", row.name, text);
  } else {
    if (toLog) otp::PrintMsgToLog(nullptr, otp::kMsgAlways, stream, "%s\n", text);
    else otp::PrintMsg(nullptr, otp::kMsgAlways, "%s\n", text);
  }
}

}  // namespace

// The span refers to the static table itself, so the caller neither owns nor frees anything.
std::span<const PgResultText> PgResultTable() { return kResults; }

// Linear search that returns the first row with the code, so a second row for the same code would
// never be reached. An unlisted code gives nullptr, which callers have to test for.
const PgResultText* FindPgResult(PG_Status code) {
  for (const PgResultText& row : kResults)
    if (row.code == code) return &row;
  return nullptr;
}

// A code without a row prints nothing at all, on the console or in the log; only the colour is
// switched and restored. A null stream leaves out the log line.
void ShowPgResult(PG_Status code, std::FILE* stream) {
  otp::SetConsoleColor(otp::kColorResult);
  if (const PgResultText* row = FindPgResult(code)) {
    // The text ends in a newline, so the print layer writes the line out at once instead of
    // holding it as unfinished; it is therefore written before the colour changes back.
    PrintResultLine(*row, row->consoleText, false, stream);
    if (stream) PrintResultLine(*row, row->logText, true, stream);
  }
  // Stands outside the lookup so that the normal colour returns whether or not a row was found.
  otp::SetConsoleColor(otp::kColorNormal);
}
