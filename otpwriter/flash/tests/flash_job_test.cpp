// The flash roads through the serial run with the tool's own job steps:
// discovery and identification, the checks before programming with the part
// identification, programming-mode entry, the flash borrow, the flash
// dispatcher as the medium step, and programming-mode exit, against the
// simulated adapter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "otpwriter/chip/device_steps.h"
#include "otpwriter/chip/tests/devctl_util.h"
#include "otpwriter/core/adapters.h"
#include "otpwriter/core/runs.h"
#include "otpwriter/flash/flash_ops.h"
#include "otpwriter/flash/flash_transport.h"
#include "platform/system.h"
#include "platform/testing/hex_text.h"
#include "platform/testing/sim_harness.h"
#include "otpwriter/medium_steps.h"
#include "platform/testing/table_share.h"

namespace otptest {
namespace {

using namespace otp;
namespace fs = std::filesystem;

PG_Status Passes(QmIoRequest*, PgAdapter*) { return E_PG_SUCCESS; }


class FlashJob : public DevCtlTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qm-flash-job-XXXXXX";
    dir_ = mkdtemp(tmpl);
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    DevCtlTest::TearDown();
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // One job of `action` on a fresh adapter with a 512 KiB part; the run's
  // result and the adapter's.
  // `legacy` selects the bit-bang style, `sw` the waveform windows; neither
  // the command engine.
  PG_Status RunJob(const std::string& keys, std::uint32_t action, std::uint32_t number, bool legacy,
                   PG_Status* slot, const char16_t* image = nullptr, bool sw = false) {
    Start("[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\nflash = w25q40bv\n" + keys);
    if (HasFatalFailure()) return 255;
    EXPECT_EQ(ToolDiscovery(), 0u) << Console();
    // What the command line leaves for "/flash" and the action.
    io_->PgTarget = kTargetFlash;
    io_->FlashAction = action;
    io_->FlashSectorNumber = number;
    io_->FlashBlockNumber = number;
    io_->FlashWaveformHw = legacy ? 0 : 1;
    io_->LegacywfFlag = legacy ? 1 : 0;
    io_->SwwfFlag = sw ? 1 : 0;
    io_->FlashBlockUnit = 1;
    io_->GuiMode = 1;
    if (image) {
      io_->FlashImageFlags = kImageFile;
      std::copy(image, image + std::char_traits<char16_t>::length(image), io_->FlashImageFile);
    }
    UseToolSteps();
    const PG_Status run = SerialPG(io_.get());
    *slot = io_->ResultCode[0];
    CloseOpenAdapters();
    return run;
  }
  // What the entry point closes at the end of a run (a job that resets the
  // adapter has closed it already).
  void CloseOpenAdapters() {
    for (std::uint32_t i = 0; i < io_->NicCount; ++i)
      if (io_->Adapter[i].HandleOpen) APIDisQlmDiagEndAPIClose(io_.get(), &io_->Adapter[i]);
  }
  // The tool's own job steps and media operations, as its runs name them;
  // the parameter checks (which want a line host's driver package and the
  // factory pattern) pass here: the tool's roads run them.
  void UseToolSteps() {
    steps_ = ToolJobSteps();
    steps_.PgParaCheck = Passes;
    io_->JobOps = &steps_;
    io_->MediumOpsTable = &ToolMediumOps();
  }
  std::string dir_;
  fs::path old_;
  JobSteps steps_{};
};

TEST_F(FlashJob, RoadsOfTheDumpsErasesAndBinDump) {
  struct Road {
    const char* name;
    std::uint32_t action, number;
    bool legacy;
    PG_Status slot;
    const char* text;
  } roads[] = {
      {"/rd 127", 19, 127, false, E_PG_SUCCESS, "Flash sector = 127\n"},
      {"/rd 128", 19, 128, false, E_PG_FLASH_SIZE_MISMATCH, "The Sector number is larger than flash sector size !!!\n"},
      {"/er 128", 24, 128, false, E_PG_FLASH_SIZE_MISMATCH, "The Sector number is larger than flash sector size !!!\n"},
      {"/erb 8", 25, 8, false, E_PG_FLASH_SIZE_MISMATCH, "The Block number is larger than flash block size !!!\n"},
      {"/er 3", 24, 3, false, E_PG_SUCCESS, "#0  PG Flash is Successful!!!\n"},
      {"/legacywf /erb 1", 25, 1, true, E_PG_SUCCESS, " Legacy waveform mode, SW waveform gen, Use block unit,"},
      {"/erase", 23, 0, false, E_PG_SUCCESS, "#0  Erase Flash OK !!! Verify----Succeed!\n"},
      {"/b", 16, 0, false, E_PG_SUCCESS, " Dump Flash to bin OK !!!\n"},
  };
  for (const Road& r : plat::testing::TableShare(roads)) {
    PG_Status slot = 255;
    const std::string marks = "medium.flash.file = " + dir_ + "/fixture.bin\n";
    std::ofstream(dir_ + "/fixture.bin", std::ios::binary) << std::string(512 * 1024, '\x5A');
    EXPECT_EQ(RunJob(marks, r.action, r.number, r.legacy, &slot), 0u) << r.name;
    EXPECT_EQ(slot, r.slot) << r.name << "\n" << Console();
    EXPECT_NE((Console() + Log()).find(r.text), std::string::npos) << r.name;
    EXPECT_EQ(Get("pg_enters"), "1") << r.name;
    EXPECT_EQ(Get("pg_leaves"), "1") << r.name;
    EXPECT_EQ(sim_.Violations(), "") << r.name << " " << Ctl("flash-log 0");
    const std::string m = Ctl("media-read 0 flash 0 16");
    const bool erased = r.action == 23;
    EXPECT_EQ(m, std::string("ok ") + (erased ? std::string(32, 'F') : "5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A")) << r.name;
    if (r.action == 16) {
      std::ifstream in(io_->Files.BinFile, std::ios::binary);
      const std::string file((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(file, std::string(512 * 1024, '\x5A'));
    }
    StopSim();
  }
}

// A part that never ends a page program or an erase, in the engine's style
// and in the legacy (bit-bang) style: the job ends within the operation's time
// bound on the platform clock, fails with the flash code and its text, and no
// command reaches the part while its status shows busy (no retry either).
// A write ends at the busy failure: the part that never finished is not read
// back, so the job's words are the busy text, not "Flash verify Failed".
TEST_F(FlashJob, PartThatStaysBusyEndsTheJobWithinItsTimeBound) {
  // An install packet of our bytes with its two header values in place.
  std::string file(40000, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 13 + 1);
  const char values[8] = {0x10, 0, 0, 0, 0x00, 0x08, 0, 0};
  std::copy(values, values + 4, file.begin() + 32848);
  std::copy(values + 4, values + 8, file.begin() + 32934);
  std::ofstream(dir_ + "/IMG.iso", std::ios::binary) << file;
  struct Case {
    const char* keys;
    std::uint32_t action, number;
    bool legacy;
    const char16_t* image;
    std::uint64_t boundMs;
    bool sw = false;
  } cases[] = {
      {"flash_busy.page = never", 18, 0, false, u"IMG", kFlashTransferWaitMs},
      {"flash_busy.page = never", 18, 0, true, u"IMG", kFlashPageWaitMs},
      {"flash_busy.page = never", 18, 0, false, u"IMG", kFlashPageWaitMs, true},
      {"flash_busy.sector = never", 24, 3, false, nullptr, kFlashSectorWaitMs},
      {"flash_busy.sector = never", 24, 3, true, nullptr, kFlashSectorWaitMs},
      {"flash_busy.chip = never", 23, 0, false, nullptr, kFlashChipEraseMinMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.keys << " action " << c.action
                                    << (c.legacy ? " legacy" : c.sw ? " waveform" : " engine"));
    PG_Status slot = 255;
    const std::uint64_t t0 = plat::GetTickCount64();
    EXPECT_EQ(RunJob(std::string(c.keys) + "\n", c.action, c.number, c.legacy, &slot, c.image, c.sw), 0u);
    const std::uint64_t spent = plat::GetTickCount64() - t0;
    EXPECT_EQ(slot, c.action == 18 ? E_PG_FLASH_PROGRAM_FAILED : E_PG_FLASH_ERASE_FAIL) << Console();
    const std::string text = Console() + Log();
    EXPECT_NE(text.find("#0 Flash status busy bit not cleared!!!\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Flash verify Failed"), std::string::npos) << text;
    // One wait ran out, and nothing waited after it; the job's own sleeps
    // (programming mode) are short.
    EXPECT_GE(spent, c.boundMs);
    EXPECT_LT(spent, c.boundMs + 5000);
    EXPECT_LT(DriverRequests(0), 20000u);
    EXPECT_EQ(sim_.Violations(), "") << Ctl("flash-log 0");
    StopSim();
  }
}

// The driver wedges in the middle of a job (`hang 0 always` at the job's
// first wait, after discovery and the checks): every request it holds is
// given up at the request time limit (lowered here) and fails as a lost
// adapter; the job runs its clean-up and ends with the lost-adapter code
// instead of waiting for ever.
const plat::testing::SimHarness* gWedgeSim = nullptr;
void WedgeAtFirstSleep(std::uint32_t) {
  if (const plat::testing::SimHarness* sim = gWedgeSim) {
    gWedgeSim = nullptr;
    sim->Control("hang 0 always");
  }
}

TEST_F(FlashJob, RequestThatNeverCompletesFailsTheBoardAsLost) {
  ::setenv("QM_REQUEST_TIMEOUT_MS", "300", 1);
  gWedgeSim = &sim_;
  plat::SetSleepHook(WedgeAtFirstSleep);
  PG_Status slot = 255;
  const std::int64_t t0 = plat::MonotonicNanoseconds();
  RunJob("", 19, 3, false, &slot);
  const std::int64_t ms = (plat::MonotonicNanoseconds() - t0) / 1000000;
  plat::SetSleepHook(nullptr);
  ::unsetenv("QM_REQUEST_TIMEOUT_MS");
  EXPECT_EQ(gWedgeSim, nullptr) << "the job never waited";
  EXPECT_EQ(slot, E_PG_NIC_NOT_EXIST) << Console();
  // One request given up at the limit; the adapter is lost from then on.
  EXPECT_GE(ms, 300);
  EXPECT_LT(ms, 5000);
}

// "Total Spent Time" is the real time the run took, also on the virtual
// clock: here every request of the adapter takes 2 ms of real time.
TEST_F(FlashJob, TotalSpentTimeIsTheRealTimeOfTheRun) {
  PG_Status slot = 255;
  const std::int64_t t0 = plat::MonotonicNanoseconds();
  RunJob("latency_us = 2000\n", 19, 3, false, &slot);
  const double seconds = static_cast<double>(plat::MonotonicNanoseconds() - t0) / 1e9;
  EXPECT_EQ(slot, E_PG_SUCCESS) << Console();
  ASSERT_GE(seconds, 1.5);
  const std::size_t at = Console().find("Total Spent Time: ");
  ASSERT_NE(at, std::string::npos) << Console();
  const double shown = std::stod(Console().substr(at + 18));
  EXPECT_GE(shown, 1.0);
  EXPECT_LE(shown, seconds + 0.5);
  EXPECT_EQ(sim_.Violations(), "");
}

TEST_F(FlashJob, EraseOverAllAdaptersRunsInParallelOnEachCopy) {
  const std::string adapter = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\nflash = w25q40bv\n";
  Start(adapter + adapter, 2);
  ASSERT_FALSE(HasFatalFailure());
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Ctl("media-write " + std::to_string(i) + " flash 4096 00"), "ok");
  ASSERT_EQ(ToolDiscovery(), 0u) << Console();
  ASSERT_EQ(io_->NicCount, 2u);
  io_->PgTarget = kTargetFlash;
  io_->FlashAction = 23;
  io_->FlashWaveformHw = 1;
  io_->FlashBlockUnit = 1;
  io_->AllNics = 1;
  io_->ParallelRun = 1;
  UseToolSteps();
  // Each worker's job ends with the adapter reset, which closes its handle.
  EXPECT_EQ(ParallelPG(io_.get()), 0u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(io_->ResultCode[i], 0u) << i;
    EXPECT_EQ(Ctl("media-read " + std::to_string(i) + " flash 4096 1"), "ok FF") << i;
  }
  EXPECT_EQ(sim_.Violations(), "");
  EXPECT_EQ(Console().find("Proceeding"), std::string::npos);
  // The two workers reached the driver at once: requests of one adapter came
  // in while one of the other was being served.
  EXPECT_GT(std::stoull(Get("overlapped", 0)) + std::stoull(Get("overlapped", 1)), 0u);
}

// An install packet written and verified on 16 adapters at once, each worker
// on its own copy; then one adapter removed in the middle of its write.
TEST_F(FlashJob, InstallPacketOnSixteenAdaptersInParallel) {
  constexpr int kAdapters = 16;
  const std::string adapter = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\nflash = w25q40bv\n";
  std::string bench;
  for (int i = 0; i < kAdapters; ++i) bench += adapter;
  Start(bench, kAdapters, false);
  ASSERT_FALSE(HasFatalFailure());
  for (Direct_ADAPTER_INFO& info : open_) Direct_API_Close(info.DeviceHandle);
  open_.clear();
  // The packet: our bytes, the two header values in place.
  std::string file(40000, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 + i / 251);
  const char values[8] = {0x10, 0, 0, 0, 0x00, 0x08, 0, 0};
  std::copy(values, values + 4, file.begin() + 32848);
  std::copy(values + 4, values + 8, file.begin() + 32934);
  std::ofstream(dir_ + "/IMG.iso", std::ios::binary) << file;
  std::string image(4096, '\xFF');
  std::copy(values, values + 8, image.begin());
  image += file;
  const auto medium = [&](int i, std::size_t at, std::size_t n) {
    std::string hex;
    for (std::size_t k = 0; k < n; k += 8192)
      hex += Ctl("media-read " + std::to_string(i) + " flash " + std::to_string(at + k) + " " +
                 std::to_string(std::min<std::size_t>(8192, n - k)))
                 .substr(3);
    return hex;
  };
  const std::string imageHex = plat::testing::HexText(image);
  const auto run = [&](std::uint32_t action) {
    io_.reset(new QmIoRequest{});
    io_->MsgMask = 22;
    io_->LogStream = log_;
    io_->OsCode = 7;
    io_->SystemInfo.wProcessorArchitecture = plat::kProcessorArchitectureAmd64;
    ResetRegAccessState(io_.get());
    EXPECT_EQ(EnumerateAdapters(io_.get(), 1), 0u) << Console();
    EXPECT_EQ(io_->NicCount, static_cast<std::uint32_t>(kAdapters));
    io_->PgTarget = kTargetFlash;
    io_->FlashAction = action;  // "/flash /wr /msciso IMG /all /log", "/flash /verify /msciso IMG /all /log"
    io_->FlashImageFlags = kImageFile;
    const std::u16string name = u"IMG";
    std::copy(name.begin(), name.end(), io_->FlashImageFile);
    io_->FlashWaveformHw = 1;
    io_->FlashBlockUnit = 1;
    io_->AllNics = 1;
    io_->ParallelRun = 1;
    io_->LogResults = 1;
    UseToolSteps();
    EXPECT_EQ(ParallelPG(io_.get()), 0u);
  };
  run(18);
  for (int i = 0; i < kAdapters; ++i) {
    EXPECT_EQ(io_->ResultCode[i], 0u) << i;
    EXPECT_EQ(medium(i, 0, image.size()), imageHex) << i;
    EXPECT_EQ(medium(i, image.size(), 16), std::string(32, 'F')) << i;
  }
  const std::size_t perJob = DriverRequests(0);
  EXPECT_EQ(Console().find("Proceeding"), std::string::npos);
  // The sixteen workers overlap at the driver: most adapters had requests
  // arrive while another adapter's was in flight (a lock around every request
  // in the tool would leave every count at 0).
  int overlapping = 0;
  for (int i = 0; i < kAdapters; ++i)
    if (std::stoull(Get("overlapped", i)) > 0) ++overlapping;
  EXPECT_GE(overlapping, kAdapters / 2);
  run(27);
  for (int i = 0; i < kAdapters; ++i) EXPECT_EQ(io_->ResultCode[i], 0u) << i;
  EXPECT_EQ(sim_.Violations(), "");

  // Adapter 5 goes in the middle of its write; the other 15 pass.
  AllowViolations();
  const std::size_t before = DriverRequests(5);
  ASSERT_EQ(Ctl("remove-after 5 " + std::to_string(perJob / 2)), "ok");
  for (int i = 0; i < kAdapters; ++i) {
    if (i != 5) {
      ASSERT_EQ(Ctl("media-write " + std::to_string(i) + " flash 8192 00"), "ok");
    }
  }
  run(18);
  EXPECT_GT(DriverRequests(5), before);
  for (int i = 0; i < kAdapters; ++i) {
    if (i == 5) {
      EXPECT_TRUE(io_->ResultCode[i] == E_PG_NIC_NOT_EXIST || io_->ResultCode[i] == E_PG_FLASH_PROGRAM_FAILED ||
                  io_->ResultCode[i] == E_PG_FLASH_ERASE_FAIL)
          << io_->ResultCode[i];
      EXPECT_NE(Console().find("#5 PG Flash Failed !!! Not retry \n"), std::string::npos);
      continue;
    }
    EXPECT_EQ(io_->ResultCode[i], 0u) << i;
    EXPECT_EQ(medium(i, 0, image.size()), imageHex) << i;
  }
}

}  // namespace
}  // namespace otptest
