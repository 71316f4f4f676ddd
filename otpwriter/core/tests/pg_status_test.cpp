/*
 * Checks the status codes against their result lines, using an expected table written out by hand.
 * Each listed code goes through ShowPgResult with a captured console and a temporary log, and both
 * texts and the colour changes are compared. Further tests look from the other side: the program's
 * table may hold no code missing here, and chosen codes outside it must print nothing. The colours
 * arrive through a hook that appends to a global list, so the list has to be cleared before each
 * call that is measured. A new status line needs a row here and a new count.
 */
#include "otpwriter/core/pg_status.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "otpwriter/core/tests/test_util.h"
#include "platform/system.h"

namespace {

// Console and log texts are kept apart because they may differ: code 128 says "Get cards fail" on
// the console and "Read cards fail" in the log.
struct Expected {
  PG_Status code;
  const char* console;  // the line as the console shows it
  const char* log;      // the line in the log
};

// For the usual case of one text in both places. It expands to a braced row with the line given
// twice, so a change to the text cannot reach only one of the two.
#define SAME(code, line) {code, line, line}

// The texts are spelled out rather than taken from PgResultTable, as a comparison of the table
// with itself would prove nothing. The numbers have gaps, such as 29, 30 and 44 to 63. Lines are
// compared whole, with spelling, punctuation and the final newline.
const std::vector<Expected> kExpected = {
    SAME(1, "Error (E_PG_ACTION_CONFLICT): Input arguments conflict\n"),
    SAME(2, "Error (E_PG_INPUT_ARGS_ERROR): Input arguments error\n"),
    SAME(3, "Error (E_PG_COMMAND_INVALID): Input arguments invalid\n"),
    SAME(4, "Error (E_PG_COMMAND_UNKNOWN): Input arguments unknown\n"),
    SAME(5, "Error (E_PG_COMMAND_OTHER): Used for other command\n"),
    SAME(6, "Error (E_PG_FORMAT_MISMATCH): Efuse/EEPROM content format mismatch\n"),
    SAME(7, "Error (E_PG_FILE_OPEN_ERROR): Open file error\n"),
    SAME(8, "Error (E_PG_FILE_NOT_FOUND): File not found\n"),
    SAME(9, "Error (E_PG_OUT_OF_MEMORY): Out of memory\n"),
    SAME(10, "Error (E_PG_USER_ABORT): User abort\n"),
    SAME(11, "Error (E_PG_OS_NOT_SUPPORT): OS not support\n"),
    SAME(12, "Error (E_PG_CHIP_NOT_TESTED): Chip need pass CP/FT test\n"),
    SAME(13, "Error (E_PG_CHECK_AC_POWER): Check AC power used\n"),
    SAME(14, "Error (E_PG_CHECK_CFG_FILE): Check config file fail\n"),
    SAME(15, "Error (E_PG_CONFIG_VERSION_MISMATCH): Config file version mismatch\n"),
    SAME(16, "Error (E_PG_DEBUG_MODE): Used for debug only\n"),
    SAME(17, "Error (E_PG_NOT_SUPPORT_MODE): Not support PG mode\n"),
    SAME(18, "Error (E_PG_NIC_NOT_EXIST): NIC not exist\n"),
    SAME(19, "Error (E_PG_NOT_SUPPORT_NIC): NIC Adapter not support\n"),
    SAME(20, "Error (E_PG_OBTAIN_NIC_INFO_ERROR): Can't obtain adapter info\n"),
    SAME(21, "Error (E_PG_GET_IODEVICE_FAIL): Get IO Device Fail\n"),
    SAME(22, "Error (E_PG_API_OPEN_ERROR): API Open fail\n"),
    SAME(23, "Error (E_PG_API_CLOSE_ERROR): API Close fail\n"),
    SAME(24, "Error (E_PG_API_ENABLE_DIAG): Enable API Diag fail\n"),
    SAME(25, "Error (E_PG_API_BCDDEVICE): Read bcdDevice fail\n"),
    SAME(26, "Error (E_PG_API_DRIVERVER): Read driver version fail\n"),
    SAME(27, "Error (E_PG_CHECK_DRIVER_INST): NIC driver does not exist\n"),
    SAME(28, "Error (E_PG_REGISTRY_ERROR): Registry setting error\n"),
    SAME(31, "Error (E_PG_API_DISABLE_DIAG): Disable API Diag fail\n"),
    SAME(32, "Error (E_PG_FLASH_CONFIG_ERROR): Flash config error\n"),
    SAME(33, "Error (E_PG_FLASH_READ_FAIL): Read Flash fail\n"),
    SAME(34, "Error (E_PG_FLASH_PROGRAM_FAILED): Programming Flash fail\n"),
    SAME(35, "Error (E_PG_FLASH_NOT_SUPPORT): Flash not support\n"),
    SAME(36, "Error (E_PG_FLASH_RETRY_EXCEED): Flash write fail retry exceed\n"),
    SAME(37, "Error (E_PG_FLASH_EFUSE_VERSION_UNKNOWN): Version unknown\n"),
    SAME(38, "Error (E_PG_FLASH_SIZE_MISMATCH): Flash size mismatch\n"),
    SAME(39, "Error (E_PG_FLASH_RWSIZE_MISMATCH): Flash Read/Write size mismatch\n"),
    SAME(40, "Error (E_PG_FLASH_VERIFY_ERROR): Verify Flash fail\n"),
    SAME(41, "Error (E_PG_FLASH_UPDATE_FAIL): Update Flash fail\n"),
    SAME(42, "Error (E_PG_FLASH_ERASE_FAIL): Erase Flash fail\n"),
    SAME(43, "Error (E_PG_FLASH_GEN_ISO_ERROR): Generate Iso file from installer fail\n"),
    SAME(64, "Error (E_PG_EFUSE_CONFIG): Efuse config fail\n"),
    SAME(65, "Error (E_PG_EFUSE_UNKNOWN_KEYWORD): Efuse unknown keyword\n"),
    SAME(66, "Error (E_PG_EFUSE_READ_FAIL): Efuse read fail\n"),
    SAME(67, "Error (E_PG_EFUSE_WRITE): Efuse write fail\n"),
    SAME(68, "Error (E_PG_EFUSE_FULL): Efuse is full\n"),
    SAME(69, "Error (E_PG_EFUSE_NODEID): Efuse write NODEID fail\n"),
    SAME(70, "Error (E_PG_EFUSE_VIDPID): Efuse write VID/PID fail\n"),
    SAME(71, "Error (E_PG_EFUSE_NOT_SUPPORT): Efuse not support\n"),
    SAME(72, "Error (E_PG_EFUSE_RETRY_EXCEED): Efuse write fail retry exceed\n"),
    SAME(73, "Error (E_PG_EFUSE_COMPARE_FAIL): Efuse compare from CFG file fail\n"),
    SAME(74, "Error (E_PG_EFUSE_CONTENT_ERROR): Efuse content invalid\n"),
    SAME(75, "Error (E_PG_EFUSE_VERSION_NEWER): Efuse version newer than this one\n"),
    SAME(76, "Error (E_PG_EFUSE_ERASE_FAIL): Efuse erase fail\n"),
    SAME(77, "Error (E_PG_EFUSE_CLEAR_PARA): Efuse clear parameter fail\n"),
    SAME(78, "Error (E_PG_EFUSE_RECOVERY_ERROR): Efuse recovery fail\n"),
    SAME(79, "Error (E_PG_EFUSE_NOT_EMPTY): Efuse not empty\n"),
    SAME(80, "Error (E_PG_EFUSE_NOT_INITIAL): Efuse not initial\n"),
    SAME(81, "Error (E_PG_EFUSE_FATAL): Efuse fatal error\n"),
    SAME(82, "Error (E_PG_EFUSE_LAN_CFG_ERROR): Efuse Lan config. error\n"),
    SAME(83, "Error (E_PG_EFUSE_BCD_DEVICE): Efuse write BCD_DEVICE fail\n"),
    SAME(84, "Error (E_PG_EFUSE_LINK_CAPABILITY): Efuse write BCD_DEVICE fail\n"),
    SAME(85, "Error (E_PG_EFUSE_CAN_NOT_PG_FW): Efuse can not PG firmware\n"),
    SAME(86, "Error (E_PG_EFUSE_NOT_DW_ALIGN): Efuse not DWORD alignment\n"),
    SAME(87, "Error (E_PG_EFUSE_CHANNEL_ACCESS): Efuse channel access\n"),
    SAME(88, "Error (E_PG_EFUSE_CHK_PADDING): Efuse check padding data fail\n"),
    SAME(89, "Error (E_PG_EFUSE_PMR_CHECK_FAIL): Efuse PMR check data fail\n"),
    SAME(90, "Error (E_PG_EFUSE_IMR_CHECK_FAIL): Efuse IMR check data fail\n"),
    SAME(96, "Error (E_PG_EEPROM_CONFIG): EEPROM config fail\n"),
    SAME(97, "Error (E_PG_EEPROM_UNKNOWN_KEYWORD): EEPROM unknown keyword\n"),
    SAME(98, "Error (E_PG_EEPROM_READ_FAIL): EEPROM read fail\n"),
    SAME(99, "Error (E_PG_EEPROM_WRITE): EEPROM write fail\n"),
    SAME(100, "Error (E_PG_EEPROM_FULL): EEPROM is full\n"),
    SAME(101, "Error (E_PG_EEPROM_NODEID): EEPROM write NODEID fail\n"),
    SAME(102, "Error (E_PG_EEPROM_VIDPID): EEPROM write VID/PID fail\n"),
    SAME(103, "Error (E_PG_EEPROM_NOT_SUPPORT): EEPROM not support\n"),
    SAME(104, "Error (E_PG_EEPROM_RETRY_EXCEED): EEPROM write fail retry exceed\n"),
    SAME(105, "Error (E_PG_EEPROM_COMPARE_FAIL): EEPROM compare from CFG file fail\n"),
    SAME(106, "Error (E_PG_EEPROM_CONTENT_ERROR): EEPROM content invalid\n"),
    SAME(107, "Error (E_PG_EEPROM_VERSION_NEWER): EEPROM version newer than this one\n"),
    SAME(108, "Error (E_PG_EEPROM_ERASE_FAIL): EEPROM erase fail\n"),
    SAME(109, "Error (E_PG_EEPROM_CLEAR_PARA): EEPROM clear parameter fail\n"),
    SAME(110, "Error (E_PG_EEPROM_RECOVERY_ERROR): EEPROM recovery fail\n"),
    SAME(111, "Error (E_PG_EEPROM_LAN_CFG_ERROR): EEPROM Lan config. error\n"),
    {128, "Error (E_PG_UEFI_GET_CARDS_FAIL): Get cards fail\n", "Error (E_PG_UEFI_GET_CARDS_FAIL): Read cards fail\n"},
    SAME(144, "Error (E_PG_GUI_UNKNOWN_KEYWORD): GUI unknown keyword used\n"),
    SAME(180, "Error (E_PG_FAKE_CHIP_CHECK): Fake chip\n"),
    SAME(181, "Error (E_PG_CHIP_PATTERN_CHECK): Chip pattern check fail\n"),
    SAME(184, "Error (E_PG_CHECK_EXTEND_PATCH_CONTENT): Check extend patch content fail\n"),
    SAME(186, "Error (E_PG_API_NOT_SUPPORT): API not support\n"),
    SAME(192, "Error (E_PG_CHECK_EXT_PATCH_CFG_CONTENT): Check extend patch cfg content fail\n"),
    SAME(193, "Error (E_PG_CFG_EXT_PATCH_NO_EXCEEDED): CFG extend patch number exceeded\n"),
    SAME(255, "Windows PG Failed\n"),
};
#undef SAME

// Colours in the order they were set. The list is global so that the free function used as the
// hook can reach it.
std::vector<std::uint16_t> g_colours;
void RecordColour(std::uint16_t c) { g_colours.push_back(c); }

// Installs the colour hook around each test. Tests that call ShowPgResult repeatedly also clear
// the list themselves, or the colours of earlier codes would add up.
class ShowPgResultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_colours.clear();
    plat::SetConsoleColorHook(RecordColour);
  }
  // Left in place, the hook would go on recording the colours of tests that run later in this
  // program.
  void TearDown() override { plat::SetConsoleColorHook(nullptr); }
};

// Runs every expected row. A code that the program's table lacks fails here, as its line would be
// absent.
TEST_F(ShowPgResultTest, EveryCodePrintsItsLineOnConsoleAndLog) {
  // Guards the expected table itself: a row dropped by mistake would otherwise just mean one check
  // fewer.
  EXPECT_EQ(kExpected.size(), 93u);  // 92 named codes and 255
  // Equal sizes, together with the line check below and the test for other codes, leave no room
  // for a missing, extra or doubled row.
  EXPECT_EQ(PgResultTable().size(), kExpected.size());
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.code);
    // A new capture and a new log for each code, so the comparison sees this code's line and
    // nothing from the one before.
    otptest::CapturedConsole console;
    std::FILE* log = std::tmpfile();
    // Cleared right before the call, so the list holds only what ShowPgResult sets.
    g_colours.clear();
    ShowPgResult(e.code, log);
    EXPECT_EQ(console.Text(), e.console);
    EXPECT_EQ(otptest::ReadAll(log), e.log);
    // The whole sequence is compared: 12 is set first, then 15, once each. A missing 15 would
    // leave the console in the colour of the error line.
    EXPECT_EQ(g_colours, (std::vector<std::uint16_t>{12, 15}));
    // A file from tmpfile is deleted when it is closed, so the log has to be read before this.
    std::fclose(log);
  }
}

// Looks from the program's table to the expected one, the direction the row test does not cover. A
// code added to the program without a row here fails and is named in the message.
TEST_F(ShowPgResultTest, TableHasNoOtherCodes) {
  std::set<PG_Status> expected;
  for (const Expected& e : kExpected) expected.insert(e.code);
  for (const PgResultText& row : PgResultTable()) EXPECT_TRUE(expected.count(row.code)) << row.code;
}

// Codes with no row, 0 among them, must not yield an empty or made-up line, yet the colour still
// has to end at 15.
TEST_F(ShowPgResultTest, SilentCodesPrintNothingAndLeaveColourFifteen) {
  // The codes are picked from the gaps between the table's rows and from its two ends: 29 and 30
  // lie between 28 and 31, and 254 is just below 255.
  for (PG_Status code : {0u, 29u, 30u, 44u, 160u, 176u, 177u, 178u, 182u, 183u, 185u, 194u, 254u}) {
    SCOPED_TRACE(code);
    otptest::CapturedConsole console;
    std::FILE* log = std::tmpfile();
    g_colours.clear();
    ShowPgResult(code, log);
    EXPECT_EQ(console.Text(), "");
    EXPECT_EQ(otptest::ReadAll(log), "");
    // Calling back() on an empty vector is undefined, so the test stops here if no colour was set.
    ASSERT_FALSE(g_colours.empty());
    // Only the last colour counts for a silent code; whether others were set before it is left
    // open, unlike the exact pair for printed codes.
    EXPECT_EQ(g_colours.back(), 15);
    std::fclose(log);
  }
}

// A null log is a valid argument: the log line is dropped and the console line stays. The call
// takes no run record, so there is no message mask that could hide the result.
TEST_F(ShowPgResultTest, WithoutAStreamOnlyTheConsoleGetsTheLineWhateverTheMask) {
  otptest::CapturedConsole console;
  ShowPgResult(E_PG_CHECK_AC_POWER, nullptr);
  EXPECT_EQ(console.Text(), "Error (E_PG_CHECK_AC_POWER): Check AC power used\n");
}

}  // namespace
