// Figures of the eFuse code on the simulated fuse, over the real transport
// (the tests' fixtures, otpwriter/efuse/tests): driver requests and time per
// request of the jobs of each access version, the tool's own CPU time per
// request of the whole-fuse operations on a 2 KiB fuse, and the requests of
// the patch step by chip class.
#include <ctime>

#include <chrono>
#include <string>

#include "otpwriter/chip/pre_checks.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/efuse/efuse_patch.h"
#include "otpwriter/efuse/fuse_dump.h"
#include "otpwriter/efuse/item_table.h"
#include "otpwriter/efuse/nic_parser.h"
#include "otpwriter/efuse/program_efuse.h"
#include "otpwriter/efuse/tests/media_test_util.h"
#include "perf/figures.h"
#include "perf/socket_floor.h"
#include "platform/textfile.h"

namespace {

using namespace otp;
using namespace otptest;

// Each test sets up a simulated chip, takes the request count and the clocks, runs one eFuse
// operation and hands the differences to figures::Row, which keeps them until the runner prints
// its tables. Preparation such as the EEPROM check comes before the starting count, so a row
// covers the operation alone. The two job tests share one table through this title and report
// through NoteJob; the whole-fuse and patch tests build their own rows, counting from Mark() to
// Requests(). A failed assertion leaves the test before its row is added.
const char* const kJobs =
    "Jobs by access version (driver requests; real time and process CPU of the job over its requests; floor = bare "
    "round trips)";
// The order must match the cells NoteJob builds, since a row is matched to its headings by
// position only.
const std::vector<std::string> kJobColumns = {"chip",           "access",       "job",
                                              "driver requests", "us per request", "CPU us/request",
                                              "floor CPU us/round trip", "CPU / floor CPU"};

class EfuseFigures : public MediaSim {
 protected:
  // `us` and `cpuUs` are totals of the whole job and are divided here: 200 requests in 5000 us
  // give a cell of 25.0. With no requests the three quotients become "-", and the division in each
  // is not evaluated.
  void NoteJob(std::uint32_t chip, const char* job, std::size_t requests, double us, double cpuUs) {
    // A job without requests has no time per request.
    const double n = static_cast<double>(requests);
    // The floor is taken at latency 0 because these jobs set no driver latency.
    const figures::RoundTrips& floor = figures::OwnFloor(0);
    figures::Row(kJobs, kJobColumns,
                 {figures::Cell("%04X", chip), figures::Cell("v%u", io_->Fuse.EfuseAccessVer), job,
                  std::to_string(requests), requests ? figures::Cell("%.1f", us / n) : "-",
                  requests ? figures::Cell("%.1f", cpuUs / n) : "-", figures::Cell("%.1f", floor.cpuUs),
                  requests ? figures::Ratio(cpuUs / n, floor.cpuUs) : "-"});
  }
  ScratchFolder folder_;
};

// The steady clock does not jump when the system time is set, and the double keeps fractions of a
// microsecond.
double MicrosecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

TEST_F(EfuseFigures, ReadDumpPlaWriteAndDummyBitScan) {
  ASSERT_TRUE(folder_.ok());
  for (std::uint32_t chip : {0x3101u, 0x4101u, 0x3105u}) {
    // Action 0 is this test's own marker for the dummy-bit scan, which is called directly; the
    // other three go through ProgramEfuse and get their labels from the same numbers below.
    for (std::uint32_t action : {6u, 14u, 9u, 0u}) {
      // Every action starts its own simulated chip, so no job sees what an earlier one left in the
      // fuse or the run record.
      ASSERT_NO_FATAL_FAILURE(StartChipUntraced(chip, ""));
      // Done before the counter is read, so its requests are not charged to the job.
      ASSERT_EQ(CheckEepromExist(io_.get(), A()), 0u);
      io_->PgAction = action;
      io_->PlaWriteAddress = 0xDD90;
      io_->PlaWriteCount = 2;
      const std::size_t before = DriverRequests();
      const double cpu0 = figures::OwnCpuUs();
      const auto t0 = std::chrono::steady_clock::now();
      // The scan returns a truth value, not a status, so true is turned into 0 and one assertion
      // serves both kinds of job.
      const PG_Status rc = action ? ProgramEfuse(io_.get(), A()) : (CheckEfuseDummyBit(io_.get(), A()) ? 0u : 1u);
      const double us = MicrosecondsSince(t0);
      // Both clocks are read before the check and before the closing request count, which keeps
      // that work out of the job's time.
      const double cpuUs = figures::OwnCpuUs() - cpu0;
      ASSERT_EQ(rc, 0u) << Console();
      NoteJob(chip, action == 6 ? "/r" : action == 14 ? "/d" : action == 9 ? "/wpla" : "dummy-bit", DriverRequests() - before,
              us, cpuUs);
      StopSim();
    }
  }
}

// A first "/w" and the NODEID-only run that follows it.
TEST_F(EfuseFigures, WriteJobs) {
  ASSERT_TRUE(folder_.ok());
  for (std::uint32_t chip : {0x3101u, 0x4101u, 0x3105u}) {
    ASSERT_NO_FATAL_FAILURE(StartChipUntraced(chip, ""));
    const char* cfg = "NODEID = 00 E0 4C 12 34 56\nPRODUCT = Ab\nSN = 12 34 56\nVERSION_INFO = 1.029\n";
    ASSERT_TRUE(plat::WriteFileAtomically(io_->Files.CfgFile, cfg, true));
    // Both jobs run on one chip without a restart, so the second meets the fuse as the first wrote
    // it. Swapping them or restarting in between would change what the second row measures.
    for (const char* job : {"/w first", "/w NODEID"}) {
      // Repeated for each job, again ahead of the starting count.
      ASSERT_EQ(CheckEepromExist(io_.get(), A()), 0u);
      io_->PgAction = 7;
      const std::size_t before = DriverRequests();
      const double cpu0 = figures::OwnCpuUs();
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
      const double us = MicrosecondsSince(t0);
      NoteJob(chip, job, DriverRequests() - before, us, figures::OwnCpuUs() - cpu0);
    }
    StopSim();
  }
}

// Seconds and nanoseconds are both brought to microseconds: 1 s and 500,000 ns give 1,000,500.
// Time the thread spends waiting for the driver does not count.
double ThreadCpuMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Whole-fuse operations on chip 0x4101: this thread's CPU time (the driver
// excluded) over the operation's requests.
TEST_F(EfuseFigures, WholeFuseOperationsOnATwoKilobyteFuse) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4101));
  // The start of `name` selects the operation in the loop below, so a new case must begin with
  // "dump" or "text" or be exactly "verify"; otherwise nothing runs and `rc` stays 0.
  struct Case {
    const char* name;
    std::uint32_t action;
    bool intrbl;
  } cases[] = {
      {"dump, area 0", 14, false},        {"dump with /intrbl", 14, true}, {"verify", 7, false},
      {"text dump", 14, false},           {"text dump with /intrbl", 14, true},
  };
  const std::string file = sim_.Root() + "/EF7330B.map";
  for (const Case& c : cases) {
    // The cases share one chip and one run record, so both fields are set on every pass; otherwise
    // /intrbl would carry over from the case before.
    io_->PgAction = c.action;
    io_->IntrblFlag = c.intrbl;
    const std::string name = c.name;
    // Starts the count that Requests() returns after the operation.
    Mark();
    const double t0 = ThreadCpuMicroseconds();
    PG_Status rc = 0;
    // rfind with position 0 matches only at the start of the name, so "text dump" does not also
    // run this branch.
    if (name.rfind("dump", 0) == 0) rc = DumpEFuse(io_.get(), A(), false, true);
    if (name == "verify") rc = CheckEfuseTable(io_.get(), A(), 1287);
    if (name.rfind("text", 0) == 0) rc = DumpEfuseToTextFile(io_.get(), A(), file.c_str());
    const double us = ThreadCpuMicroseconds() - t0;
    ASSERT_EQ(rc, 0u);
    const std::size_t n = Requests();
    const double perRequest = n ? us / static_cast<double>(n) : 0.0;
    const figures::RoundTrips& floor = figures::OwnFloor(0);
    figures::Row("Whole-fuse operations, chip 0x4101 (block requests; the tool's CPU time; floor = bare round trips)",
                 {"operation", "requests", "tool CPU us per request", "floor CPU us/round trip", "CPU / floor CPU"},
                 {c.name, std::to_string(n), figures::Cell("%.1f", perRequest), figures::Cell("%.1f", floor.cpuUs),
                  figures::Ratio(perRequest, floor.cpuUs)});
  }
}

// The patch step by chip class: the requests of its rules (presence walks and
// chain tests) and of its writes, first run and second run.
TEST_F(EfuseFigures, PatchStep) {
  for (const PatchStepChip& r : kPatchStepChips) {
    ASSERT_NO_FATAL_FAILURE(SetupChip(r.chip, "", r.model));
    io_->PgAction = 7;
    // Indexed by run: 0 is the first pass over the chip, 1 the second pass over what the first
    // wrote.
    std::size_t rules[2] = {}, writes[2] = {};
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(CheckEepromExist(io_.get(), A()), 0u);
      PLAConfigEnable(io_.get(), A());
      // Only the first run initialises the item table; the second goes on with the table as the
      // first left it.
      if (run == 0) InitEfuseItemTable(io_.get());
      ASSERT_EQ(SetEFuseTableFromNic(io_.get(), A(), 1), 0u);
      // Placed after the fuse has been parsed, so the parse is not counted as work of the rules.
      Mark();
      ASSERT_EQ(SetEfusePatchTable(io_.get(), A()), 0u);
      rules[run] = Requests();
      // Restarts the count, which separates the requests of the writes from those of the rules.
      Mark();
      ASSERT_EQ(PatchEfuse(io_.get(), A(), 0), 0u) << Console();
      writes[run] = Requests();
    }
    // Added once both runs are complete, because one row holds the four counts of a chip.
    figures::Row("The patch step (block requests)",
                 {"chip", "first run: rules", "first run: writes", "second run: rules", "second run: writes"},
                 {r.what, std::to_string(rules[0]), std::to_string(writes[0]), std::to_string(rules[1]),
                  std::to_string(writes[1])});
    StopSim();
  }
}

}  // namespace
