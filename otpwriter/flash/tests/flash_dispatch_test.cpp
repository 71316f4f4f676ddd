// The flash dispatcher's actions against the simulated flash (dumps, erases,
// the bin dump, the banner and the verdicts), and the faults: removal in every
// style, failed shipments with their retries, an erase that does not take, a
// failed ID read.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "otpwriter/flash/flash_dispatch.h"
#include "otpwriter/flash/flash_items.h"
#include "otpwriter/flash/tests/flash_test_util.h"

namespace otptest {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Runs the dispatcher against the simulated flash with a fresh temporary folder as the working
// directory. The tests name their bin and CFG files relatively, so those files land there and
// vanish with it. A test starts the simulation, calls Identify and then drives single actions
// through Run.
class FlashDispatch : public FlashTool {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place with the unique suffix.
    char tmpl[] = "/tmp/qm-flash-dispatch-XXXXXX";
    dir_ = mkdtemp(tmpl);
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // The order matters: the base class finishes first, then the process leaves the temporary
    // folder, and only then is the folder deleted. The working directory belongs to the whole
    // process, so without the restore the next test would start in a deleted folder.
    FlashTool::TearDown();
    fs::current_path(old_);
    std::error_code ec;
    // The error_code overload reports through ec instead of throwing, so a failed removal does not
    // fail the test.
    fs::remove_all(dir_, ec);
  }
  // Part identification as the checks before programming run it.
  void Identify() { ASSERT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_SUCCESS); }
  // Sector and block number get the same value, so a caller need not know which of the two the
  // action reads. The console is cleared first, so text checks made afterwards see this run's
  // output alone; the log is left as it is.
  PG_Status Run(std::uint32_t action, std::uint32_t number = 0) {
    io_->FlashAction = action;
    io_->FlashSectorNumber = number;
    io_->FlashBlockNumber = number;
    console_.Clear();
    return otp::PgFlash(io_.get(), A());
  }
  // The simulator hands the register back as hexadecimal text. Tests compare two readings rather
  // than fixed values, since what counts is whether the run changed it.
  std::uint32_t Led() { return static_cast<std::uint32_t>(std::stoul(Get("pla.DD90"), nullptr, 16)); }

  std::string dir_;
  fs::path old_;
};

// Builds the dump text the log must contain: two upper-case digits and a space per byte, with a
// newline after every sixteenth. Byte 0x0A becomes "0A " and 4096 bytes give 256 lines. A length
// that is no multiple of 16 ends without a newline.
std::string HexLines(const Bytes& bytes) {
  std::string out;
  // Room for two digits, the space and the terminating zero.
  char b[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, "%02X ", bytes[i]);
    out += b;
    if (i % 16 == 15) out += "\n";
  }
  return out;
}

// Checks both sides of the part's end: sector 127 and block 7 are the last that exist, sector 128
// and block 8 the first that do not. The refused erases run while the last sector still holds
// data, so an erase that went through by mistake would show there.
TEST_F(FlashDispatch, SectorAndBlockDumpsAndErasesStayInsideThePart) {
  StartFlash("w25q40bv", 0x3005, Style::kHw, "pla.DD90:2 = 0x0CFF\n");  // 128 sectors, 8 blocks
  Identify();
  io_->GuiMode = 1;  // no console pause
  const Bytes data = Pattern(4096, 127);
  SetMedium(127 * 4096, data);
  const std::uint32_t led = Led();
  EXPECT_EQ(Run(19, 127), E_PG_SUCCESS);
  std::string log = Log();
  EXPECT_NE(log.find("Flash sector = 127\n" + HexLines(data)), std::string::npos);
  EXPECT_NE(console_.Text().find(" Dump Flash Sector(127) OK !!!\n"), std::string::npos);
  EXPECT_NE(console_.Text().find("#0  PG Flash is Successful!!!\n"), std::string::npos);
  EXPECT_EQ(Led(), led);
  struct Case {
    std::uint32_t action, number;
    const char* message;
  } refused[] = {{19, 128, "The Sector number is larger than flash sector size !!!\n"},
                 {20, 8, "The Block number is larger than flash block size !!!\n"},
                 {24, 128, "The Sector number is larger than flash sector size !!!\n"},
                 {25, 8, "The Block number is larger than flash block size !!!\n"}};
  for (const Case& c : refused) {
    // Taken anew for each case, because each refusal changes the register again.
    const std::uint32_t before = Led();
    EXPECT_EQ(Run(c.action, c.number), E_PG_FLASH_SIZE_MISMATCH) << c.action;
    EXPECT_NE(console_.Text().find(c.message), std::string::npos) << c.action;
    EXPECT_NE(console_.Text().find("#0  PG Flash is Failed!!!\n"), std::string::npos);
    EXPECT_NE(Led(), before) << "the LED toggles after a failure";
  }
  EXPECT_EQ(Medium(0, 4096), Bytes(4096, 0xFF));
  EXPECT_EQ(Medium(127 * 4096, 4096), data) << "nothing erased";
  EXPECT_EQ(Run(20, 7), E_PG_SUCCESS);
  // Block 7 covers bytes 0x70000 to 0x7FFFF and so includes sector 127 at 0x7F000. The expected
  // text therefore holds the pattern as well as blank bytes.
  EXPECT_NE(Log().find("Flash block = 7\n" + HexLines(Medium(7 * 65536, 65536))), std::string::npos);
  EXPECT_EQ(Run(24, 127), E_PG_SUCCESS);
  EXPECT_EQ(Medium(127 * 4096, 4096), Bytes(4096, 0xFF));
  // One programmed byte inside block 3 makes the erase visible; on a blank block the check after
  // it would pass without any erase.
  SetMedium(3 * 65536 + 17, {0x00});
  EXPECT_EQ(Run(25, 3), E_PG_SUCCESS);
  EXPECT_EQ(Medium(3 * 65536 + 17, 1)[0], 0xFF);
  EXPECT_EQ(Violations(), 0u);
}

// GuiMode is not set here, unlike in the dump test before, so the pauses happen and need input.
TEST_F(FlashDispatch, BlockDumpOnTheConsolePausesEveryFourKilobytes) {
  StartFlash("w25q40bv");
  Identify();
  std::FILE* keys = std::tmpfile();
  // 64 newlines are more than the 15 pauses expected, so a dump that paused too often would show
  // up in the count instead of running out of input.
  std::fputs(std::string(64, '\n').c_str(), keys);
  std::rewind(keys);
  std::FILE* saved = stdin;
  stdin = keys;
  EXPECT_EQ(Run(20, 1), E_PG_SUCCESS);
  // The real stdin goes back before the temporary file is closed, so that the global never points
  // to a closed stream.
  stdin = saved;
  std::fclose(keys);
  const std::string text = console_.Text();
  std::size_t pauses = 0;
  // The search resumes one character after the last hit, so each prompt is counted once.
  for (std::size_t at = text.find("Press ENTER to continue..."); at != std::string::npos;
       at = text.find("Press ENTER to continue...", at + 1))
    ++pauses;
  // 64 KB in pieces of 4 KB makes 16 pieces, with a pause between neighbours and none after the
  // last.
  EXPECT_EQ(pauses, 15u);
}

TEST_F(FlashDispatch, WholeDumpsAndTheBinFileEqualTheMedium) {
  StartFlash("w25q40bv");
  Identify();
  const Bytes data = Pattern(512 * 1024, 5);
  // The part is filled in eight steps of 64 KB, which covers all 512 KB, so a dump that skips or
  // swaps blocks cannot equal the data.
  for (std::size_t at = 0; at < data.size(); at += 65536)
    SetMedium(at, Bytes(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at) + 65536));
  std::snprintf(io_->Files.BinFile, sizeof io_->Files.BinFile, "FH7350B.bin");
  EXPECT_EQ(Run(16), E_PG_SUCCESS);
  EXPECT_NE(console_.Text().find("Dump Flash content to FH7350B.bin\n"), std::string::npos);
  EXPECT_NE(console_.Text().find("#0 FlashSize for use = 512KBytes\n"), std::string::npos);
  // The steps are eighths of the part, cut to whole percents: 1/8 is 12.5 and shows as 12, 3/8 is
  // 37.5 and shows as 37. The character in front changes with each step.
  EXPECT_NE(console_.Text().find(" / Proceeding.....12%\r - Proceeding.....25%\r \\ Proceeding.....37%\r"),
            std::string::npos);
  EXPECT_NE(console_.Text().find("Proceeding.....100%\r"), std::string::npos);
  EXPECT_EQ(Log().find("Proceeding"), std::string::npos) << "the progress line is the console's only";
  std::ifstream in("FH7350B.bin", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file, data);
  io_->ParallelRun = 1;
  EXPECT_EQ(Run(26), E_PG_SUCCESS);
  EXPECT_EQ(console_.Text().find("Proceeding"), std::string::npos) << "no progress in a parallel run";
  // Back to a single run before the later cases, which expect their console text as a normal run
  // prints it.
  io_->ParallelRun = 0;
  EXPECT_NE(Log().find("Flash block = 7\n"), std::string::npos);
  EXPECT_NE(console_.Text().find(" Dump Flash OK !!!\n"), std::string::npos);
  // Without a part nothing is written and no file appears.
  io_->Flash.FlashPresent = 0;
  // A name not used so far, so the existence check cannot be met by the dump written above.
  std::snprintf(io_->Files.BinFile, sizeof io_->Files.BinFile, "FHnone.bin");
  EXPECT_EQ(Run(16), E_PG_FLASH_NOT_SUPPORT);
  EXPECT_FALSE(fs::exists("FHnone.bin"));
  // A name that cannot be written gives 7, found before the part is read: the
  // only requests are those of the failure's LED toggle. A folder or a file
  // marked read-only under the name stays as it was.
  io_->Flash.FlashPresent = 1;
  fs::create_directory("FHdir.bin");
  std::ofstream("FHro.bin", std::ios::binary) << "old";
  fs::permissions("FHro.bin", fs::perms::owner_read);
  for (const char* name : {"nodir/FH.bin", "FHdir.bin", "FHro.bin"}) {
    SCOPED_TRACE(name);
    console_.Clear();
    std::snprintf(io_->Files.BinFile, sizeof io_->Files.BinFile, "%s", name);
    const std::uint64_t before = std::stoull(Get("requests"));
    EXPECT_EQ(Run(16), E_PG_FILE_OPEN_ERROR);
    EXPECT_NE(console_.Text().find(std::string("--- Dump Flash to bin --- \nError: Failed to open the file, ") + name +
                                   "\n"),
              std::string::npos)
        << console_.Text();
    EXPECT_EQ(console_.Text().find("Failed to write"), std::string::npos) << console_.Text();
    EXPECT_EQ(std::stoull(Get("requests")), before + 2);
  }
  EXPECT_TRUE(fs::is_directory("FHdir.bin"));
  fs::permissions("FHro.bin", fs::perms::owner_all);
  std::ifstream ro("FHro.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ro), {}), "old");
  EXPECT_EQ(Violations(), 0u);
  // A dump whose read fails leaves no file either.
  std::snprintf(io_->Files.BinFile, sizeof io_->Files.BinFile, "FHfail.bin");
  // The read never leaves its busy state, and the lowered poll limit below makes the wait end
  // quickly with a read failure.
  ASSERT_EQ(Ctl("set 0 flash_read_busy never"), "ok");
  otp::SetFlashPollLimitForTest(20);
  EXPECT_EQ(Run(16), E_PG_FLASH_READ_FAIL);
  EXPECT_FALSE(fs::exists("FHfail.bin"));
}

// "/b" through a symbolic link writes the file the link names, to the end of
// a chain of links, whether it exists or not yet, in that file's own folder,
// as the CFG write-back does: the links stay links. A link whose file can
// have no place (its folder missing, a loop of links) ends 7 before the part
// is read, the link left as it was.
TEST_F(FlashDispatch, BinDumpThroughASymbolicLinkWritesTheFileItNames) {
  StartFlash("w25q40bv");
  Identify();
  const Bytes data = Pattern(512 * 1024, 9);
  for (std::size_t at = 0; at < data.size(); at += 65536)
    SetMedium(at, Bytes(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at) + 65536));
  fs::create_directory("dumps");
  std::ofstream("dumps/old.bin", std::ios::binary) << "old";
  struct Row {
    const char* link;
    const char* names;     // what the link names (relative to its folder)
    const char* written;   // the file that gets the dump; nullptr: none
  } rows[] = {
      {"FHmissing.bin", "dumps/new.bin", "dumps/new.bin"},
      {"FHold.bin", "dumps/old.bin", "dumps/old.bin"},
      {"FHchain.bin", "FHhop.bin", "dumps/chained.bin"},
      {"FHnofolder.bin", "nofolder/x.bin", nullptr},
      {"FHloop.bin", "FHloop.bin", nullptr},
  };
  // Makes the middle link of the chain: FHchain.bin names FHhop.bin, which names
  // dumps/chained.bin, a file that does not exist yet. It must be in place before that row runs.
  fs::create_symlink("dumps/chained.bin", "FHhop.bin");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.link);
    fs::create_symlink(r.names, r.link);
    std::snprintf(io_->Files.BinFile, sizeof io_->Files.BinFile, "%s", r.link);
    console_.Clear();
    const std::uint64_t before = std::stoull(Get("requests"));
    EXPECT_EQ(Run(16), r.written ? E_PG_SUCCESS : E_PG_FILE_OPEN_ERROR) << console_.Text();
    // An ASSERT, since read_symlink below throws if the dump has replaced the link by a plain
    // file.
    ASSERT_TRUE(fs::is_symlink(r.link));
    EXPECT_EQ(fs::read_symlink(r.link), fs::path(r.names));
    if (r.written) {
      std::ifstream in(r.written, std::ios::binary);
      EXPECT_TRUE(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) == data);
    } else {
      EXPECT_NE(console_.Text().find(std::string("Error: Failed to open the file, ") + r.link + "\n"),
                std::string::npos)
          << console_.Text();
      EXPECT_EQ(std::stoull(Get("requests")), before + 2) << "no read of the part";
    }
  }
  // The missing folder must not be created just to give the dump a place.
  EXPECT_FALSE(fs::exists("nofolder"));
  // No temporary file may be left in the working folder, whether the row succeeded or was refused.
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().find(".qmtmp"), std::string::npos) << e.path();
  EXPECT_EQ(Violations(), 0u);
}

// Runs the same whole-part erase twice, once with a byte that the simulated flash refuses to
// erase. The success line alone would not prove the blank check; the second pass shows that it
// finds a leftover and names its block.
TEST_F(FlashDispatch, EraseBlankChecksAndReportsAByteThatStayed) {
  for (bool stuck : {false, true}) {
    StartFlash("w25q40bv", 0x3005, Style::kHw, stuck ? "flash_no_erase = 0x10005\n" : "");
    Identify();
    // 0x10005 is byte 5 of block 1 (65536 + 5), which is why the failure names block 1. The other
    // byte, 0x7FFFF, is the last of the 512 KB, so the erase has to reach the very end.
    SetMedium(0x10005, {0x00});
    SetMedium(0x7FFFF, {0x00});
    const PG_Status s = Run(23);
    if (stuck) {
      EXPECT_EQ(s, E_PG_FLASH_ERASE_FAIL);
      EXPECT_NE(console_.Text().find("#0 Verify flash data, block = 1, result = 0\n"), std::string::npos);
      EXPECT_NE(console_.Text().find("#0 Flash verify Failed !!!\n"), std::string::npos);
    } else {
      EXPECT_EQ(s, E_PG_SUCCESS);
      EXPECT_NE(console_.Text().find("#0  Erase Flash OK !!! Verify----Succeed!\n"), std::string::npos);
      EXPECT_EQ(Medium(0, 512 * 1024), Bytes(512 * 1024, 0xFF));
    }
    EXPECT_EQ(Violations(), 0u);
    StopSim();
  }
}

// Each row pairs a chip, a waveform style and an action with the exact code and a text that must
// appear. The erases refused on 0x4003 are numbers 23 to 25, which the tests above run
// successfully on 0x3005; action 99 stands for a number the dispatcher does not know.
TEST_F(FlashDispatch, BannerRefusalsAndActionsNotCarriedYet) {
  struct Case {
    std::uint32_t chip;
    Style style;
    std::uint32_t action;
    PG_Status code;
    const char* text;
  } cases[] = {
      {0x3005, Style::kBitBang, 19, E_PG_SUCCESS, "#0  Legacy waveform mode, SW waveform gen, Use block unit,\n"},
      {0x3005, Style::kSw, 19, E_PG_SUCCESS, "#0  SW waveform gen, Use block unit,\n"},
      {0x4003, Style::kHw, 23, E_PG_COMMAND_INVALID, "#0 Not support Flash erase !!!\n"},
      {0x4003, Style::kHw, 24, E_PG_COMMAND_INVALID, "#0 Not support Flash EraseSector !!!\n"},
      {0x4003, Style::kHw, 25, E_PG_COMMAND_INVALID, "#0 Not support Flash EraseBlock !!!\n"},
      {0x3005, Style::kHw, 99, E_PG_INPUT_ARGS_ERROR, "#0 Please Type \"/h\" for more information.\n"},
      {0x3005, Style::kHw, 28, E_PG_SUCCESS, "#0  PG Flash is Successful!!!\n"},
      {0x3005, Style::kHw, 27, E_PG_NOT_SUPPORT_MODE, "#0  PG Flash is Failed!!!\n"},
      {0x3005, Style::kHw, 32, E_PG_SUCCESS, "#0  PG Flash is Successful!!!\n"},
  };
  for (const Case& c : cases) {
    StartFlash("w25q40bv", c.chip, c.style);
    // Keeps the dump rows from waiting for a key on the console.
    io_->GuiMode = 1;
    Identify();
    EXPECT_EQ(Run(c.action), c.code) << c.chip << " " << c.action;
    EXPECT_NE(console_.Text().find(c.text), std::string::npos) << c.action << "\n" << console_.Text();
    EXPECT_EQ(Violations(), 0u);
    StopSim();
  }
}

// ---- faults ------------------------------------------------------------------

TEST_F(FlashDispatch, RemovalInTheMiddleFailsInEveryStyleWithoutHanging) {
  // The field after is the number of requests the adapter still answers before it disappears. It
  // grows with the style because software waveforms need more requests for the same work: 8 for a
  // hardware erase, 60 for a bit-banged one, 300 for a bit-banged write.
  struct Case {
    Style style;
    int op;  // 0 sector erase, 1 sector write
    std::uint32_t after;
  } cases[] = {{Style::kHw, 0, 8},      {Style::kSw, 0, 20},      {Style::kBitBang, 0, 60},
               {Style::kHw, 1, 12},     {Style::kSw, 1, 60},      {Style::kBitBang, 1, 300}};
  for (const Case& c : cases) {
    StartFlash("w25q40bv", 0x3005, c.style);
    Identify();
    const Bytes data = Pattern(300, 1);
    // Armed after Identify, so that the countdown covers only the operation under test.
    ASSERT_EQ(Ctl("remove-after 0 " + std::to_string(c.after)), "ok");
    const PG_Status s = c.op == 0 ? otp::FlashEraseSector(io_.get(), A(), 2)
                                  : otp::FlashWriteSector(io_.get(), A(), 0, 0, 2, data.data(), 300);
    EXPECT_NE(s, E_PG_SUCCESS) << StyleName(c.style) << " " << c.op;
    // The loss is also recorded in the state, not just returned as a failure code.
    EXPECT_EQ(io_->HwLost, 1u);
    StopSim();
  }
}

TEST_F(FlashDispatch, FailedAnswersNeverSucceed) {
  struct Case {
    Style style;
    const char* fault;
  } cases[] = {{Style::kHw, "fail 0 always 31"}, {Style::kSw, "fail 0 always 31"},
               {Style::kBitBang, "fail 0 always 31"}, {Style::kBitBang, "fail 0 5 31 0xFF735016"},
               {Style::kHw, "fail 0 5 31 0xFF735016"}};
  for (const Case& c : cases) {
    StartFlash("w25q40bv", 0x3005, c.style);
    Identify();
    const Bytes data = Pattern(4096, 9);
    Bytes back(4096);
    ASSERT_EQ(Ctl(c.fault), "ok") << c.fault;
    EXPECT_NE(otp::FlashReadSector(io_.get(), A(), 0, 1, back.data()), E_PG_SUCCESS) << c.fault << StyleName(c.style);
    // The fault is set again before each operation, so that each one meets it in full, whatever
    // the one before has used up.
    ASSERT_EQ(Ctl(c.fault), "ok");
    EXPECT_NE(otp::FlashWriteSector(io_.get(), A(), 1, 0, 1, data.data(), 4096), E_PG_SUCCESS) << c.fault;
    ASSERT_EQ(Ctl(c.fault), "ok");
    EXPECT_NE(otp::FlashErase(io_.get(), A()), E_PG_SUCCESS) << c.fault;
    // Looked for in the log, which gathers the output of all three operations of this row.
    EXPECT_NE(Log().find("#0 FlashConfigEnable fail!!!\n"), std::string::npos) << c.fault;
    ASSERT_EQ(Ctl("clear 0"), "ok");
    StopSim();
  }
}

// The item read of the DASH layout loses its adapter or gets short answers at
// every stage (configuration sector, user information, version sectors): the
// job fails with the read's code, never with success.
TEST_F(FlashDispatch, ItemReadFaultsFailTheJob) {
  StartFlash("w25q40bv", 0x4003);
  Identify();
  // A first run without faults measures how many requests the job takes. The count starts after
  // Identify, and the fault runs arm their fault at the same point, so the fractions of n refer to
  // the same stretch of work.
  const std::size_t before = DriverRequests();
  ASSERT_EQ(Run(6), E_PG_SUCCESS) << console_.Text();
  const std::size_t n = DriverRequests() - before;
  // Guards the fractions below: with n = 9 they give 1, 1, 3, 5, 7 and 8, none of them zero and
  // all less than n, so the removal always falls inside the job.
  ASSERT_GT(n, 8u);
  std::vector<std::string> faults;
  for (std::size_t k : {std::size_t{1}, n / 5, 2 * n / 5, 3 * n / 5, 4 * n / 5, 9 * n / 10})
    faults.push_back("remove-after 0 " + std::to_string(k));
  // The last fault keeps the adapter present but cuts its answers short from the start.
  faults.push_back("short 0 always 2");
  StopSim();
  for (const std::string& fault : faults) {
    SCOPED_TRACE(fault);
    StartFlash("w25q40bv", 0x4003);
    Identify();
    // An operation broken off halfway can leave the simulated flash in the middle of a sequence,
    // so rule violations are not counted against these runs.
    AllowViolations();
    ASSERT_EQ(Ctl(fault), "ok");
    EXPECT_NE(Run(6), E_PG_SUCCESS) << console_.Text();
    EXPECT_NE(console_.Text().find("#0  PG Flash is Failed!!!\n"), std::string::npos);
    StopSim();
  }
}

// "/nicmac": NODEID from the chip's MAC registers (families 2, 4, 16) or from
// the management controller (family 8, whose failed request keeps the CFG's).
TEST_F(FlashDispatch, NodeIdFromTheAdapter) {
  // The first row's registers are read lowest byte first: 0x124CE000 gives 00 E0 4C 12 and 0x5634
  // gives 34 56. The third row's request fails, so its expected bytes are those of NIC.cfg.
  struct Case {
    std::uint32_t chip;
    std::uint32_t family;
    const char* keys;
    std::vector<std::uint8_t> node;
  } cases[] = {
      {0x3005, otp::kFamilyGbe, "pla.C000 = 0x124CE000\npla.C004:2 = 0x5634\n", {0x00, 0xE0, 0x4C, 0x12, 0x34, 0x56}},
      {0x0201, otp::kFamilyDash, "dash_item.2 = 00E04CABCDEF\n", {0x00, 0xE0, 0x4C, 0xAB, 0xCD, 0xEF}},
      {0x0201, otp::kFamilyDash, "dash_item_fail = 2\n", {0x00, 0xE0, 0x4C, 0x01, 0x02, 0x03}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    StartFlash("w25q40bv", c.chip, Style::kHw, c.keys);
    // The family is set by hand after the start, so each row takes the source belonging to that
    // family.
    A()->ChipFamily = c.family;
    io_->PgTarget = otp::kTargetFlash;
    io_->NicmacFlag = 1;
    std::snprintf(io_->Files.CfgFile, sizeof io_->Files.CfgFile, "%s", "NIC.cfg");
    // This NODEID differs from both adapter addresses in the table, so the result tells which
    // source was used.
    std::ofstream("NIC.cfg") << "NODEID = 00 E0 4C 01 02 03\nVERSION_INFO = 1.029\n";
    // The table is initialised before the CFG is loaded into it; the NODEID row is then read back
    // from the same table.
    otp::InitFlashTable(io_.get(), A());
    ASSERT_EQ(otp::SetFlashTableFromCfg(io_.get(), A()), E_PG_SUCCESS) << console_.Text();
    const otp::ItemSlot& row = io_->FlashCfgTable[otp::kFlashRowNodeId];
    EXPECT_EQ(Bytes(row.Data, row.Data + 6), c.node);
    EXPECT_EQ(std::uint32_t{row.Present}, 1u);
    EXPECT_EQ(std::uint32_t{row.DataLength}, 6u);
    StopSim();
  }
}

// Calls GetFlashInfo directly, because Identify asserts success and here the ID read has to fail.
// The part must then be marked as absent, not just reported as an error.
TEST_F(FlashDispatch, FailedIdReadIsNoPart) {
  StartFlash("w25q40bv");
  ASSERT_EQ(Ctl("fail 0 always 31"), "ok");
  EXPECT_EQ(otp::GetFlashInfo(io_.get(), A()), E_PG_FLASH_NOT_SUPPORT);
  EXPECT_NE(console_.Text().find("#0 Unknown Manufacturer\n"), std::string::npos);
  EXPECT_EQ(io_->Flash.FlashPresent, 0u);
}

// Fails the engine shipments of page writes: the console stream watches the
// trace and arms a failing register write just before each one.
class ShipmentFaults : public FlashDispatch {
 protected:
  // The write callback of the console stream, called with self as the cookie while the driver is
  // printing. A marker is searched for in the piece just received, so it must arrive whole. The
  // page flag limits the fault to register writes inside a page write; others, such as those that
  // enable the interface, go through.
  static ssize_t Watch(void* self, const char* text, size_t size) {
    auto* t = static_cast<ShipmentFaults*>(self);
    const std::string s(text, size);
    t->seen_ += s;
    if (s.find("FlashWritePage ====>") != std::string::npos) t->inPage_ = true;
    if (s.find("<==== FlashWritePage") != std::string::npos) t->inPage_ = false;
    if (t->inPage_ && s.find("FlashWriteRegisterHW ====>") != std::string::npos) {
      t->Ctl("fail 0 1 31 0xFF735015");
      ++t->armed_;
    }
    // Reports the whole piece as taken; a smaller value would count as a write error on the
    // stream.
    return static_cast<ssize_t>(size);
  }
  void Watching() {
    cookie_io_functions_t f{};
    f.write = &ShipmentFaults::Watch;
    watch_ = fopencookie(this, "w", f);
    // Without a buffer the text reaches Watch while the driver is still at the trace line, before
    // the register write it announces. With buffering the fault would be armed too late.
    std::setvbuf(watch_, nullptr, _IONBF, 0);
    otp::SetConsoleStream(watch_);
    // The markers Watch looks for are trace lines, so the trace bit is added to the mask and the
    // other bits stay.
    io_->MsgMask |= otp::kMsgTrace;
  }
  void TearDown() override {
    // The console is detached before the stream is closed, so that output during the remaining
    // teardown does not go to a closed stream. The test for null covers a test that never called
    // Watching.
    otp::SetConsoleStream(nullptr);
    if (watch_) std::fclose(watch_);
    FlashDispatch::TearDown();
  }
  std::FILE* watch_ = nullptr;
  std::string seen_;
  bool inPage_ = false;
  int armed_ = 0;
};

TEST_F(ShipmentFaults, SectorGivesUpAtOnceAndTheBlockRetriesFourTimes) {
  StartFlash("w25q40bv");
  Identify();
  // Starts only after Identify, so seen_ and armed_ cover the writes alone.
  Watching();
  const Bytes data = Pattern(8192, 2);
  EXPECT_EQ(otp::FlashWriteSector(io_.get(), A(), 0, 1, 0, data.data(), 4096), E_PG_FLASH_PROGRAM_FAILED);
  // One armed fault means one attempt: with the block unit in use the sector write leaves retrying
  // to its caller.
  EXPECT_EQ(armed_, 1);
  EXPECT_EQ(io_->Flash.FlashStagedPages, 0);
  EXPECT_EQ(io_->Flash.FlashCfgEnablePending, 1u);
  // Only the text is cleared, while armed_ keeps counting across the calls.
  seen_.clear();
  EXPECT_EQ(otp::FlashWriteBlock(io_.get(), A(), 0, 1, data.data(), 8192), E_PG_FLASH_RETRY_EXCEED);
  // Three retries are announced, one after each of the first three failures; the fourth failure
  // reports that the limit is exceeded.
  for (int k = 1; k <= 3; ++k)
    EXPECT_NE(seen_.find("#0 Write block Failed !!! retry " + std::to_string(k) + "-times start...\n"),
              std::string::npos);
  EXPECT_NE(seen_.find("#0 Write block Failed !!! retry times exceed\n"), std::string::npos);
  // One attempt of the sector write plus four of the block write.
  EXPECT_EQ(armed_, 5);
  // Sectors retry themselves when the block does not.
  io_->FlashBlockUnit = 0;
  // Cleared again, so the sector messages below must come from this last call.
  seen_.clear();
  EXPECT_EQ(otp::FlashWriteSector(io_.get(), A(), 0, 1, 0, data.data(), 4096), E_PG_FLASH_RETRY_EXCEED);
  EXPECT_NE(seen_.find("#0 Write sector Failed !!! retry 3-times start...\n"), std::string::npos);
  EXPECT_NE(seen_.find("#0 Write sector Failed !!! retry times exceed\n"), std::string::npos);
  // The interface is off after the last failure.
  EXPECT_EQ(std::stoul(Get("pla.E81C"), nullptr, 16) & 0xC0u, 0u);
}

// The number of busy answers is varied from none to five, so a write may neither depend on seeing
// a busy state nor go on before it ends. The count also seeds the pattern, which gives each run
// its own data.
TEST_F(FlashDispatch, WaveformPagesArriveIntactAtAnyWindowBusyCount) {
  for (int busy : {0, 1, 2, 5}) {
    StartFlash("w25q40bv", 0x3005, Style::kSw, "flash_sw_busy = " + std::to_string(busy) + "\n");
    Identify();
    const Bytes data = Pattern(4096, static_cast<std::uint32_t>(busy));
    EXPECT_EQ(otp::FlashWriteSector(io_.get(), A(), 1, 0, 5, data.data(), 4096), E_PG_SUCCESS) << busy;
    EXPECT_EQ(Medium(5 * 4096, 4096), data) << busy;
    EXPECT_EQ(Violations(), 0u) << busy << FlashLog();
    StopSim();
  }
}

}  // namespace
}  // namespace otptest
