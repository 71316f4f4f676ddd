// The flash item table and the flash CFG reader over small fixture files, and
// the profile copy into a user-information sector.
#include "otpwriter/flash/flash_items.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/print.h"
#include "otpwriter/core/tests/test_util.h"

namespace otptest {
namespace {

using namespace otp;
namespace fs = std::filesystem;

// Fixture that runs each test inside a fresh temporary directory, because the reader is given bare
// file names and the tests write their CFG files by bare name too. Job() builds the run record and
// item table, Write() lays down a file, and Cfg(), Data(), Log() and console_ show what the reader
// left behind.
class FlashItems : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qm-flash-items-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // The old directory is saved before the change so that TearDown can return to it.
    old_ = fs::current_path();
    fs::current_path(dir_);
    // One log stream serves the whole test: Job() hands the same stream to each new record and
    // clears only the console.
    log_ = std::tmpfile();
  }
  void TearDown() override {
    // Leave the directory first, then delete it. The error_code overload keeps a failed removal
    // from throwing out of the teardown.
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    std::fclose(log_);
  }
  // A run record for a flash job on `chip` of `family`, the table initialised.
  void Job(std::uint32_t chip, std::uint32_t family, bool dash) {
    // A new value-initialised record replaces the last one, so switches, file names and table rows
    // from an earlier Job() in the same test do not carry over. Files on disk do.
    io_.reset(new QmIoRequest{});
    io_->MsgMask = kMsgNormal | kMsgTrace;
    io_->LogStream = log_;
    io_->PgTarget = kTargetFlash;
    io_->CurChipType = chip;
    io_->Caps.DashLayout = dash ? 1 : 0;
    // The user rows of the DASH layout are expected one sector after this one, at 33.
    io_->Flash.DashCfgSector = dash ? 32 : 0;
    adapter_ = PgAdapter{};
    adapter_.ChipFamily = family;
    std::snprintf(io_->Files.CfgFile, sizeof io_->Files.CfgFile, "%s", "7330APFL.cfg");
    // This comes after the fields above because the row positions depend on them. A test that
    // changes such a field afterwards has to call InitFlashTable again, as the table test does for
    // SingleFWSize.
    InitFlashTable(io_.get(), &adapter_);
    console_.Clear();
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // reader runs. An existing file of that name is replaced, and binary mode keeps the line ends as
  // given.
  void Write(const std::string& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }
  std::string Log() { return ReadAll(log_); }
  const ItemSlot& Cfg(std::uint8_t row) { return io_->FlashCfgTable[row]; }
  // Copies just DataLength bytes, so a row that was never filled compares equal to an empty
  // vector. The case tables use {} in that sense.
  static std::vector<std::uint8_t> Data(const ItemSlot& s) { return {s.Data, s.Data + s.DataLength}; }

  std::string dir_;
  fs::path old_;
  std::FILE* log_ = nullptr;
  std::unique_ptr<QmIoRequest> io_;
  PgAdapter adapter_{};
  CapturedConsole console_;
};

TEST_F(FlashItems, TableRowsNamesAndDashPositions) {
  Job(0x4003, kFamily2500, true);
  // The firmware size places the second part: 0x50000 bytes / 4096 = 0x50 sectors, so row 13 is
  // expected at 64 + 0x50 = 144 while row 12 stays at 64.
  io_->Flash.SingleFWSize = 0x50000;
  InitFlashTable(io_.get(), &adapter_);
  struct Row {
    std::uint8_t row;
    const char* name;
    std::uint32_t sector, offset;
  } rows[] = {{0, "NODEID", 0, 0},
              {5, "PRODUCT", 0, 0},
              {6, "USERNAME", 33, 0},
              {7, "PASSWORD", 33, 16},
              {8, "", 0, 0},
              {9, "SARP_ADDR", 33, 111},
              {10, "FIRMWARE_VERSION", 33, 140},
              {11, "FIRMWARE_BUILDDATE", 33, 156},
              {12, "PART_A_FIRMWARE_VERSION", 64, 20},
              {13, "PART_B_FIRMWARE_VERSION", 64 + 0x50, 20},
              {14, "BOOTLOADER_VERSION", 63, 16},
              {15, "VERSION_INFO", 0, 0}};
  for (const Row& r : rows) {
    // The CFG table and the chip's table must agree row by row in name and position.
    for (const ItemSlot* t : {io_->FlashCfgTable, io_->FlashNicTable}) {
      EXPECT_STREQ(t[r.row].Name, r.name);
      // The stored length leaves out the terminator: 6 for NODEID, 0 for the nameless row 8.
      EXPECT_EQ(std::uint32_t{t[r.row].NameLength}, std::strlen(r.name));
      EXPECT_EQ(std::uint32_t{t[r.row].FlashSector}, r.sector) << r.name;
      EXPECT_EQ(std::uint32_t{t[r.row].FlashOffset}, r.offset) << r.name;
    }
  }
  // Families other than 16 keep every row at sector 0, offset 0.
  Job(0x3101, kFamilyGbe, false);
  // Rows 6 and 9 are good probes because the DASH layout gives them non-zero places, sector 33 and
  // offset 111.
  EXPECT_EQ(std::uint32_t{io_->FlashCfgTable[6].FlashSector}, 0u);
  EXPECT_EQ(std::uint32_t{io_->FlashCfgTable[9].FlashOffset}, 0u);
}

// The flash CFG's rules: the whole file's result, the texts it printed, and
// what the CFG copy holds afterwards.
TEST_F(FlashItems, CfgFileCases) {
  // Base for the range cases. A STARTID equal to it passes, 12 35 00 lies above 12 34 56 and
  // fails; an ENDID of 12 33 FF lies below and fails. NODEID must come first in the file, and its
  // row stays filled when a later line fails.
  const std::string node = "NODEID = 00 E0 4C 12 34 56\n";
  // Added to the cases without the DASH layout, where a file lacking a version is refused even if
  // its other lines are good.
  const std::string v = "VERSION_INFO = 1.029\n";
  // A password line needs 16 byte tokens, of which at most 15 may be non-zero. The first zero ends
  // the password, so in 61 62 00 43 the 43 at index 3 is illegal.
  const std::string pw = "PASSWORD = ";
  struct Case {
    const char* name;
    bool dash;
    std::uint32_t family;
    std::string text;
    PG_Status code;
    // Null means that no text is checked, not that the console must be silent.
    const char* shown;
    std::uint8_t row;  // a row to look at
    std::vector<std::uint8_t> data;
  };
  std::string product28(28, 'A'), product29(29, 'B');
  // The first byte counts the whole record: 2 + 28 * 2 = 58. The 3 is the USB string descriptor
  // type. An empty product name therefore gives just 02 03.
  std::vector<std::uint8_t> descriptor28 = {58, 3};
  // Each character takes two bytes, low byte first.
  for (int i = 0; i < 28; ++i) descriptor28.insert(descriptor28.end(), {'A', 0});
  // Points that are easy to miss: 1.0291 is accepted where 1.030 is not; VID is written high byte
  // first but stored low byte first, so 3F 1D becomes 1D 3F; an unknown keyword stops the reading,
  // so the SARP_ADDR after FOO leaves row 9 empty.
  const Case cases[] = {
      {"empty, DASH layout", true, kFamily2500, "", E_PG_SUCCESS, nullptr, 15, {}},
      {"empty, no DASH layout", false, kFamilyGbe, "", E_PG_CONFIG_VERSION_MISMATCH,
       "#0 Configuration Version does not exist!!!\n", 15, {}},
      {"version 1.0291", false, kFamilyGbe, "VERSION_INFO = 1.0291\n", E_PG_SUCCESS, nullptr, 15,
       {0x16, 0x02, 0x05, 0x04}},
      {"version 1.030", false, kFamilyGbe, "VERSION_INFO = 1.030\n", E_PG_CONFIG_VERSION_MISMATCH,
       "#0 Configuration Version does not correct!!!\n#0 Please Check CFG file. The Configuration Version = 1.029 .\n"
       "#0 Please Check CFG file 7330APFL.cfg. hit_num = VERSION_INFO\n",
       15, {}},
      {"STARTID = NODEID", false, kFamilyGbe, node + "STARTID = 00 E0 4C 12 34 56\nENDID = 00 E0 4C 12 34 56\n" + v,
       E_PG_SUCCESS, nullptr, 0, {0x00, 0xE0, 0x4C, 0x12, 0x34, 0x56}},
      {"STARTID before NODEID", false, kFamilyGbe, "STARTID = 00 E0 4C 12 34 56\n" + node + v, E_PG_FORMAT_MISMATCH,
       "The NODEID is empty !!\n", 0, {}},
      {"STARTID above", false, kFamilyGbe, node + "STARTID = 00 E0 4C 12 35 00\n" + v, E_PG_FORMAT_MISMATCH,
       "STARTID's boundary - Please check the STARTID\n", 0, {0x00, 0xE0, 0x4C, 0x12, 0x34, 0x56}},
      {"ENDID below", false, kFamilyGbe, node + "ENDID = 00 E0 4C 12 33 FF\n" + v, E_PG_FORMAT_MISMATCH,
       "ENDID's boundary - Please check the ENDID\n", 0, {0x00, 0xE0, 0x4C, 0x12, 0x34, 0x56}},
      {"ENDID bad token", false, kFamilyGbe, node + "ENDID = 00 E0 4C 12 3\n" + v, E_PG_CHECK_CFG_FILE,
       "hit_num = ENDID\n", 0, {0x00, 0xE0, 0x4C, 0x12, 0x34, 0x56}},
      {"VID PID high byte first", false, kFamilyGbe, "VID = 3F 1D\nPID = 73 20\n" + v, E_PG_SUCCESS, nullptr, 3,
       {0x1D, 0x3F}},
      {"PRODUCT of 28", false, kFamilyDash, "PRODUCT = " + product28 + "\n" + v, E_PG_SUCCESS, nullptr, 5,
       descriptor28},
      {"PRODUCT of 29", false, kFamilyDash, "PRODUCT = " + product29 + "\n" + v, E_PG_CHECK_CFG_FILE,
       "Failed: Product name too long\n", 5, {}},
      {"PRODUCT empty", false, kFamilyDash, "PRODUCT = \n" + v, E_PG_SUCCESS, nullptr, 5, {0x02, 0x03}},
      {"PRODUCT without its blank", false, kFamilyDash, "PRODUCT =AB\n" + v, E_PG_CHECK_CFG_FILE, "hit_num = PRODUCT\n",
       5, {}},
      {"PRODUCT with a comment", false, kFamilyDash, "PRODUCT = AB;note\n" + v, E_PG_CHECK_CFG_FILE,
       "hit_num = PRODUCT\n", 5, {}},
      {"PRODUCT elsewhere ignored", false, kFamilyGbe, "PRODUCT = " + product29 + "\n" + v, E_PG_SUCCESS, nullptr, 5,
       {}},
      {"USERNAME with a comment keeps the CR", true, kFamily2500, "USERNAME = admin;note\n", E_PG_SUCCESS, nullptr, 6,
       {'a', 'd', 'm', 'i', 'n', '\r', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"USERNAME of 16", true, kFamily2500, "USERNAME = abcdefghijklmnop\n", E_PG_CHECK_CFG_FILE,
       "Failed: Unavailable user name length.\nMaximum length allowed - 15 characters\n", 6, {}},
      {"USERNAME empty", true, kFamily2500, "USERNAME = \n", E_PG_CHECK_CFG_FILE,
       "Failed: Unavailable user name length.\n", 6, {}},
      {"USERNAME with a blank", true, kFamily2500, "USERNAME = ad min\n", E_PG_CHECK_CFG_FILE,
       "Failed: Invalid user name.\n#0 Character 2 is illegal. data = 20\n", 6, {}},
      {"PASSWORD gap", true, kFamily2500, pw + "61 62 00 43 00 00 00 00 00 00 00 00 00 00 00 00\n", E_PG_CHECK_CFG_FILE,
       "Failed: Invalid Password.\n#0 Byte 3 is illegal. data = 43\n", 7, {}},
      {"PASSWORD blank", true, kFamily2500, pw + "61 20 62 00 00 00 00 00 00 00 00 00 00 00 00 00\n", E_PG_CHECK_CFG_FILE,
       "#0 Byte 1 is illegal. data = 20\n", 7, {}},
      {"PASSWORD of 16", true, kFamily2500, pw + "61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61\n", E_PG_CHECK_CFG_FILE,
       "Failed: Unavailable Password length.\nMaximum length allowed - 15 Bytes\n", 7, {}},
      {"PASSWORD zero first", true, kFamily2500, pw + "00 61 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
       E_PG_CHECK_CFG_FILE, "Failed: Unavailable Password length.\n", 7, {}},
      {"PASSWORD of 15 tokens", true, kFamily2500, pw + "61 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
       E_PG_CHECK_CFG_FILE, "hit_num = PASSWORD\n", 7, {}},
      {"SARP_ADDR", true, kFamily2500, "SARP_ADDR = 5A\n", E_PG_SUCCESS, nullptr, 9, {0x5A}},
      {"versions are read from the chip", true, kFamily2500, "FIRMWARE_VERSION = anything at all\n", E_PG_SUCCESS,
       nullptr, 10, {}},
      {"unknown keyword", true, kFamily2500, "USERNAME = admin\nFOO = 1\nSARP_ADDR = 5A\n",
       E_PG_EFUSE_UNKNOWN_KEYWORD, "Unknow keyword FOO", 9, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The family is given apart from the layout because it decides on PRODUCT: with the same chip
    // number, a name of 29 characters is an error for kFamilyDash and ignored for kFamilyGbe.
    Job(c.dash ? 0x4003 : 0x3101, c.family, c.dash);
    Write("7330APFL.cfg", c.text);
    EXPECT_EQ(SetFlashTableFromCfg(io_.get(), &adapter_), c.code) << console_.Text();
    if (c.shown) {
      EXPECT_NE(console_.Text().find(c.shown), std::string::npos) << console_.Text();
    }
    EXPECT_EQ(Data(Cfg(c.row)), c.data);
    // Present has to follow the data: a line that fails must not leave its own row marked as
    // filled.
    EXPECT_EQ(std::uint32_t{Cfg(c.row).Present}, c.data.empty() ? 0u : 1u);
    // Every failing line, a VERSION_INFO of another version too, is named
    // after its own messages; a missing version or an unknown keyword is not.
    const bool failingLine = c.code == E_PG_CHECK_CFG_FILE || c.code == E_PG_FORMAT_MISMATCH ||
                             (c.code == E_PG_CONFIG_VERSION_MISMATCH && c.text.find("VERSION_INFO") != std::string::npos);
    // Compared as two booleans, so the hint must also be absent from the cases that pass.
    EXPECT_EQ(console_.Text().find("#0 Please Check CFG file 7330APFL.cfg. hit_num = ") != std::string::npos,
              failingLine);
  }
}

// The password's log copy has its own wording.
TEST_F(FlashItems, PasswordFailureLogText) {
  Job(0x4003, kFamily2500, true);
  Write("7330APFL.cfg", "PASSWORD = 61 62 00 43 00 00 00 00 00 00 00 00 00 00 00 00\n");
  EXPECT_EQ(SetFlashTableFromCfg(io_.get(), &adapter_), E_PG_CHECK_CFG_FILE);
  // The missing full stop and the spelling "charactor" belong to the expected log text; the
  // console's version of this message differs in both.
  EXPECT_NE(Log().find("Failed: Invalid Password\n#0 Byte 3 charactor is illegal. data = 43\n"), std::string::npos)
      << Log();
}

// The file the front end writes for the DASH model (upper-case name, read-only
// on the line host) parses; a missing file gives 8.
TEST_F(FlashItems, FrontEndFileAndMissingFile) {
  Job(0x4003, kFamily2500, true);
  // The directory is still empty here, which gives the missing-file result.
  EXPECT_EQ(SetFlashTableFromCfg(io_.get(), &adapter_), E_PG_FILE_NOT_FOUND);
  EXPECT_NE(console_.Text().find("Can't open 7330APFL.cfg !!\n"), std::string::npos);
  // The copy has an upper-case extension while Job() asks for "7330APFL.cfg", so on a
  // case-sensitive file system the reader has to match the name without regard to case.
  fs::copy_file(std::string(QM_UI_GOLDEN_DIR) + "/7330APFL-admin.CFG", "7330APFL.CFG");
  ASSERT_EQ(::chmod("7330APFL.CFG", 0444), 0);
  Job(0x4003, kFamily2500, true);
  ASSERT_EQ(SetFlashTableFromCfg(io_.get(), &adapter_), E_PG_SUCCESS) << console_.Text();
  // Both text fields fill 16 bytes: five characters and eleven zeros.
  EXPECT_EQ(Data(Cfg(6)), (std::vector<std::uint8_t>{'a', 'd', 'm', 'i', 'n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Data(Cfg(7)), (std::vector<std::uint8_t>{0x61, 0x64, 0x6D, 0x69, 0x6E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Data(Cfg(9)), std::vector<std::uint8_t>{0x20});
  EXPECT_EQ(std::uint32_t{Cfg(15).Present}, 0u);  // the DASH layout adds no version record
}

// "/cpcfg" names the CFG file; "/mgmtmac" takes NODEID from the NodeID file
// and ignores the CFG file's; "/manchg" keeps the chip's NODEID; without the
// flash target nothing is read.
TEST_F(FlashItems, FileChoicesAndNodeIdSwitches) {
  const std::string v = "VERSION_INFO = 1.029\n";
  Job(0x3101, kFamilyGbe, false);
  io_->PgAction = 35;
  const std::u16string other = u"other.cfg";
  // The length + 1 takes the terminating zero along: 10 units of 2 bytes for "other.cfg".
  std::memcpy(io_->CpCfgFileName, other.c_str(), (other.size() + 1) * sizeof(char16_t));
  // No 7330APFL.cfg exists yet, so success and the value 11 can only come from this file.
  Write("other.cfg", "SARP_ADDR = 11\n" + v);
  EXPECT_EQ(SetFlashTableFromCfg(io_.get(), &adapter_), E_PG_SUCCESS) << console_.Text();
  EXPECT_EQ(Data(Cfg(9)), std::vector<std::uint8_t>{0x11});

  Job(0x3101, kFamilyGbe, false);
  io_->MgmtmacFlag = 1;
  Write("FHNodeID.cfg", "NODEID = 00 E0 4C 00 00 07\nSTARTID = 00 E0 4C 00 00 01\nVID = 12 34\n");
  // This STARTID lies above both NODEIDs and would fail the range check, so success shows that the
  // CFG file's STARTID is skipped along with its NODEID.
  Write("7330APFL.cfg", "NODEID = 00 E0 4C 99 99 99\nSTARTID = 00 E0 4C FF FF FF\n" + v);
  EXPECT_EQ(SetFlashTableFromCfg(io_.get(), &adapter_), E_PG_SUCCESS) << console_.Text();
  EXPECT_NE(console_.Text().find("#0 Get Mac Address From FHNodeID.cfg.\n"), std::string::npos);
  EXPECT_EQ(Data(Cfg(0)), (std::vector<std::uint8_t>{0x00, 0xE0, 0x4C, 0x00, 0x00, 0x07}));
  EXPECT_EQ(std::uint32_t{Cfg(3).Present}, 0u);  // other keywords of the NodeID file are skipped

  Job(0x3101, kFamilyGbe, false);
  io_->MgmtmacFlag = 1;
  // 08 is above 07, so the range check applies to the NodeID file as well, and the message must
  // name that file.
  Write("FHNodeID.cfg", "NODEID = 00 E0 4C 00 00 07\nSTARTID = 00 E0 4C 00 00 08\n");
  EXPECT_EQ(SetFlashTableFromCfg(io_.get(), &adapter_), E_PG_FORMAT_MISMATCH);
  EXPECT_NE(console_.Text().find("#0 Please Check CFG file FHNodeID.cfg. hit_num = STARTID\n"), std::string::npos);
  // VID was a known keyword and merely skipped; a word outside the table still ends the run.
  Write("FHNodeID.cfg", "BOGUS = 1\n");
  EXPECT_EQ(SetFlashTableFromCfg(io_.get(), &adapter_), E_PG_EFUSE_UNKNOWN_KEYWORD);

  Job(0x3101, kFamilyGbe, false);
  io_->ManchgFlag = 1;
  const std::uint8_t chipNode[6] = {0x00, 0xE0, 0x4C, 0xAA, 0xBB, 0xCC};
  // Stands in for a NODEID read from the chip. It is set after Job(), which builds the table, and
  // needs its length and Present flag as well as the bytes.
  std::memcpy(io_->FlashNicTable[0].Data, chipNode, 6);
  io_->FlashNicTable[0].DataLength = 6;
  io_->FlashNicTable[0].Present = 1;
  Write("7330APFL.cfg", "NODEID = 00 E0 4C 01 02 03\n" + v);
  EXPECT_EQ(SetFlashTableFromCfg(io_.get(), &adapter_), E_PG_SUCCESS);
  EXPECT_EQ(Data(Cfg(0)), std::vector<std::uint8_t>(chipNode, chipNode + 6));

  Job(0x3101, kFamilyGbe, false);
  io_->PgTarget = kTargetEfuse;
  // A valid CFG file is still on disk from the step before, so the refusal comes from the target
  // and not from a missing file.
  EXPECT_EQ(SetFlashTableFromCfg(io_.get(), &adapter_), E_PG_NOT_SUPPORT_MODE);
  EXPECT_NE(console_.Text().find("Write CFG to Flash Failed - Test PG mode Fail!!!\n"), std::string::npos);
  EXPECT_NE(Log().find("#0 SeEFlashTableFromCfg ====>\n"), std::string::npos);
}

// Only the rows with a place in the DASH layout reach the image: NODEID, VID
// and PID stay out of the user name.
TEST_F(FlashItems, ProfileCopyTakesOnlyPositionedRows) {
  Job(0x4003, kFamily2500, true);
  Write("7330APFL.cfg", "NODEID = 00 E0 4C 01 02 03\nVID = 12 34\nPID = 56 78\nUSERNAME = root\nSARP_ADDR = 7E\n");
  ASSERT_EQ(SetFlashTableFromCfg(io_.get(), &adapter_), E_PG_SUCCESS) << console_.Text();
  // The filler differs from both zero and the row data, so a stray write anywhere in the sector
  // shows up in the comparison.
  std::vector<std::uint8_t> image(4096, 0xEE);
  EXPECT_EQ(UpdateProfileFromCfg(io_.get(), &adapter_, image.data()), E_PG_SUCCESS);
  std::vector<std::uint8_t> want(4096, 0xEE);
  // The remaining 12 bytes are zero, and the copy must write them too: the whole 16-byte field
  // replaces the filler.
  const std::uint8_t user[16] = {'r', 'o', 'o', 't'};
  std::memcpy(want.data(), user, 16);
  want[111] = 0x7E;
  EXPECT_EQ(image, want);
  // Offsets are printed in hex, so 111 appears as 6f. The log writes "i = 6" where the console has
  // "i= 6".
  EXPECT_NE(console_.Text().find("#0 i= 6 Offset = 0\n#0 i= 9 Offset = 6f\n"), std::string::npos) << console_.Text();
  EXPECT_NE(Log().find("#0 i = 6 Offset = 0\n"), std::string::npos);
  // A row whose data would run past the sector.
  io_->FlashCfgTable[9].DataLength = 4096;
  // Row 9 starts at 111, and 111 + 4096 = 4207 is past the 4096-byte sector, so the copy has to
  // refuse with 49.
  EXPECT_EQ(UpdateProfileFromCfg(io_.get(), &adapter_, image.data()), static_cast<PG_Status>(49));
  EXPECT_NE(console_.Text().find("#0 Update Profile From Cfg Fail\n"), std::string::npos);
}

}  // namespace
}  // namespace otptest
