// Figures of the console tool as a process on a line host (the tests' line,
// otpwriter/core/tests/tool_line.h): the driver's requests, the wall time
// from the tool's start to its exit, the tool's CPU time and peak memory (its
// own: the tool runs as the child of the small qm-peak-rss process, since a
// child of this process takes this process's peak over at its exec), of
// eFuse, EEPROM and flash jobs at the driver latencies a production line sees, each
// beside bare round trips on the same driver (perf/socket_floor.h); and a
// parallel flash run on sixteen adapters against one, beside sixteen bare
// connections at once against one.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "otpwriter/core/tests/tool_line.h"
#include "otpwriter/core/tests/formats_util.h"
#include "perf/figures.h"
#include "perf/socket_floor.h"
#include "platform/station_ledger.h"

namespace {

const std::string kBench = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";
const char* const kEfuseCfg = "NODEID = 00 E0 4C 00 00 10\r\nPRODUCT = Line\r\nVERSION_INFO = 1.029\r\n";
const char* const kEepromCfg = "NODEID = 00 E0 4C 00 00 10\r\nVERSION_INFO = 1.029\r\n";

std::string Driver(int latencyUs) { return "[driver]\nlatency_us = " + std::to_string(latencyUs) + "\n"; }

class ToolFigures : public otptest::ToolLine {
 protected:
  // The driver's requests of every adapter of the line so far.
  unsigned long Requests(int adapters = 1) {
    unsigned long n = 0;
    for (int i = 0; i < adapters; ++i) n += std::stoul(Get("requests", i));
    return n;
  }
  // A row for the last run, beside bare round trips on the same driver at the
  // same latency, sent once the tool has ended: the tool's CPU per request
  // against the transport's floor, its wall per request against the latency.
  void Note(const std::string& job, int latencyUs, unsigned long requests) {
    ASSERT_GT(requests, 0u);
    EXPECT_GT(cpuMs_, 0.0) << "no CPU time of the tool";
    figures::RoundTrips floor;
    std::string error;
    ASSERT_TRUE(figures::MeasureRoundTrips(sim_, latencyUs >= 1000 ? 500 : 2000, &floor, &error)) << error;
    const double n = static_cast<double>(requests);
    const double wallUs = wallMs_ * 1000.0 / n;
    const double cpuUs = cpuMs_ * 1000.0 / n;
    figures::Row("Jobs of the tool as a process (requests of every adapter; wall from start to exit; tool CPU = "
                 "user + system of the tool process; floor = bare round trips on the same driver)",
                 {"job", "latency_us", "requests", "wall ms", "wall us/request", "wall / latency_us",
                  "wall / floor wall", "tool CPU us/request", "of which user", "floor CPU us/round trip",
                  "tool CPU / floor CPU", "tool peak RSS KiB"},
                 {job, std::to_string(latencyUs), std::to_string(requests), figures::Cell("%.0f", wallMs_),
                  figures::Cell("%.1f", wallUs), figures::Ratio(wallUs, latencyUs), figures::Ratio(wallUs, floor.wallUs),
                  figures::Cell("%.1f", cpuUs), figures::Cell("%.1f", userMs_ * 1000.0 / n), figures::Cell("%.1f", floor.cpuUs),
                  figures::Ratio(cpuUs, floor.cpuUs),
                  std::to_string(peakKb_)});
  }
  static std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(ToolFigures, EfuseReadJob) {
  for (int latency : {0, 300}) {
    ASSERT_NO_FATAL_FAILURE(StartLine(Driver(latency) + kBench));
    ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/r", "/log"}), 0);
    ASSERT_NE(Stdout().find("PG EFuse is Successful!!!\n"), std::string::npos) << Stdout();
    Note("/efuse /r", latency, Requests());
    StopLine();
  }
}

TEST_F(ToolFigures, EfuseWriteJob) {
  for (int latency : {0, 300, 1000}) {
    ASSERT_NO_FATAL_FAILURE(StartLine(Driver(latency) + kBench));
    std::ofstream(root_ + "/x64/EF7320BvA.cfg", std::ios::binary) << kEfuseCfg;
    ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/w", "/log"}), 0);
    ASSERT_NE(Stdout().find("PG EFuse is Successful!!!\n"), std::string::npos) << Stdout();
    Note("/efuse /w", latency, Requests());
    StopLine();
  }
}

// One serial run over sixteen adapters, each taking the next NODEID.
TEST_F(ToolFigures, SixteenAdapterEfuseWriteRun) {
  for (int latency : {0, 300}) {
    std::string bench = Driver(latency);
    for (int i = 0; i < 16; ++i) bench += kBench;
    ASSERT_NO_FATAL_FAILURE(StartLine(bench));
    std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=1\r\n";
    std::ofstream(root_ + "/x64/EF7320BvA.cfg", std::ios::binary) << kEfuseCfg;
    ASSERT_EQ(RunTool({"/all", "/efuse", "/w", "/log"}), 0);
    ASSERT_EQ(Count(Stdout(), "PG EFuse is Successful!!!"), 16u) << Stdout();
    Note("/all /efuse /w over 16 adapters", latency, Requests(16));
    StopLine();
  }
}

// What the station ledger adds to a job: the same eFuse write job with no
// ledger and with one of a million entries (none of them the CFG's NODEID),
// the quietest of five runs each at latency 0; and the ledger's read alone,
// as the tool and the dialog read it.
TEST_F(ToolFigures, EfuseWriteJobWithAMillionEntryLedger) {
  constexpr int kEntries = 1000000;
  std::string ledger;
  ledger.reserve(kEntries * plat::kStationLedgerEntryBytes);
  for (int i = 0; i < kEntries; ++i) ledger += plat::StationLedgerEntry(0x02C0DE000000ull + static_cast<unsigned>(i) * 2 + 1);
  double quietest[2] = {1e9, 1e9};
  for (int round = 0; round < 5; ++round)
    for (int withLedger : {0, 1}) {
      ASSERT_NO_FATAL_FAILURE(StartLine(Driver(0) + kBench));
      std::ofstream(root_ + "/x64/EF7320BvA.cfg", std::ios::binary) << kEfuseCfg;
      if (withLedger) {
        // On disk already, as a station's ledger is: the job's own flush then
        // writes only its entry.
        const std::string path = root_ + "/x64/" + plat::kStationLedgerName;
        std::ofstream(path, std::ios::binary) << ledger;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(::fsync(::fileno(f)), 0);
        std::fclose(f);
      }
      ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/w", "/log"}), 0) << Stdout();
      quietest[withLedger] = std::min(quietest[withLedger], wallMs_);
      StopLine();
    }
  double readMs = 1e9;
  {
    otptest::TempFolder dir;
    const std::string path = dir.path() + "/" + plat::kStationLedgerName;
    std::ofstream(path, std::ios::binary) << ledger;
    for (int round = 0; round < 5; ++round) {
      std::vector<std::uint64_t> ids;
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_TRUE(plat::ReadStationLedger(path, &ids));
      readMs = std::min(readMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      ASSERT_EQ(ids.size(), static_cast<std::size_t>(kEntries));
    }
  }
  figures::Row("The station ledger of a million entries (15 MB), quietest of five, latency 0",
               {"job", "wall ms without", "wall ms with", "added ms", "ledger read alone ms"},
               {"/# 0 /efuse /w", figures::Cell("%.1f", quietest[0]), figures::Cell("%.1f", quietest[1]),
                figures::Cell("%.1f", quietest[1] - quietest[0]), figures::Cell("%.1f", readMs)});
}

// EEPROM jobs on chip 0x3001 with a part of each size.
TEST_F(ToolFigures, EepromJobs) {
  struct Row {
    const char* name;
    const char* part;
    const char* type;
    std::vector<std::string> args;
    const char* extra;
    int latency;
  };
  const Row rows[] = {
      {"/eeprom /w 93C46", "93c46", "/93c46", {"/w"}, "", 0},
      {"/eeprom /w 93C66", "93c66", "/93c66", {"/w"}, "", 0},
      {"/eeprom /w 93C66", "93c66", "/93c66", {"/w"}, "", 125},
      {"/eeprom /r 93C56 (blank)", "93c56", "/93c56", {"/r"}, "", 0},
      {"/eeprom /dump 93C56", "93c56", "/93c56", {"/dump"}, "", 0},
      {"/eeprom /d 93C56", "93c56", "/93c56", {"/d"}, "", 0},
      {"/eeprom /w 93C56, four attempts", "93c56", "/93c56", {"/w"}, "eeprom_stuck = 2.0=1\n", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(StartLine(Driver(r.latency) + "[adapter]\nbus = usb\nchip_code = 0x3001\nservice = qmusb\n" +
                                      "eeprom = " + r.part + "\n" + r.extra));
    std::ofstream(root_ + "/x64/EE7320vA.cfg", std::ios::binary) << kEepromCfg;
    std::vector<std::string> args = {"/#", "0", "/eeprom", r.type};
    args.insert(args.end(), r.args.begin(), r.args.end());
    args.push_back("/log");
    ASSERT_EQ(RunTool(args), 0);
    Note(r.name, r.latency, Requests());
    StopLine();
  }
}

// Flash image writes on a W25Q40BV through the command engine and through the
// waveform windows, and the bin dump of the part. The packet is our own
// pattern with the two values the image header reads (as the flash image
// road test builds it).
TEST_F(ToolFigures, FlashJobs) {
  const std::string bench = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\nflash = w25q40bv\n";
  std::string packet(36000, '\0');
  for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<char>(i * 13 + i / 509);
  const char values[8] = {0x10, 0, 0, 0, 0x00, 0x08, 0, 0};
  std::copy(values, values + 4, packet.begin() + 32848);
  std::copy(values + 4, values + 8, packet.begin() + 32934);
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* shown;
    int latency;
  };
  const Row rows[] = {
      {"/flash /wr IMG.iso (engine)", {"/wr", "IMG.iso"}, "Flash Write OK !!!", 0},
      {"/flash /wr IMG.iso (engine)", {"/wr", "IMG.iso"}, "Flash Write OK !!!", 125},
      {"/flash /swwf /wr IMG.iso (windows)", {"/swwf", "/wr", "IMG.iso"}, "Flash Write OK !!!", 0},
      {"/flash /b (bin dump of 512 KiB)", {"/b"}, " Dump Flash to bin OK !!!", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(StartLine(Driver(r.latency) + bench));
    std::ofstream(root_ + "/x64/IMG.iso", std::ios::binary) << packet;
    std::vector<std::string> args = {"/#", "0", "/flash"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    args.push_back("/log");
    ASSERT_EQ(RunTool(args), 0);
    ASSERT_NE(Stdout().find(r.shown), std::string::npos) << Stdout();
    Note(r.name, r.latency, Requests());
    StopLine();
  }
}

// A parallel run ("/all /flash /wr /msciso", a 96 KiB install packet) on one
// adapter and on sixteen at latency 125 us: sixteen workers at once take
// about the time of one, as sixteen bare connections at once do. The rounds
// alternate one and sixteen; each row is the quietest round of its count,
// beside bare round trips on the same driver, one connection and sixteen
// at once. Fails when sixteen against one take more than 1.5 times what
// sixteen bare connections against one take (the floor: on two cores the
// bare round trips alone take some 1.7 times as long on sixteen).
TEST_F(ToolFigures, ParallelFlashWriteOnSixteenAdapters) {
  constexpr int kLatency = 125;
  constexpr int kRounds = 3;
  const std::string adapter = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\nflash = w25q40bv\n";
  std::string packet(96 * 1024, '\0');
  for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<char>(i * 13 + i / 509);
  const char values[8] = {0x10, 0, 0, 0, 0x00, 0x08, 0, 0};
  std::copy(values, values + 4, packet.begin() + 32848);
  std::copy(values + 4, values + 8, packet.begin() + 32934);
  struct Best {
    double wallMs = 0, cpuMs = 0, driverMs = 0;
    unsigned long requests = 0;
  };
  std::map<int, Best> best;
  std::map<int, figures::RoundTrips> floor;
  for (int round = 0; round < kRounds; ++round) {
    for (int adapters : {1, 16}) {
      std::string bench = Driver(kLatency);
      for (int i = 0; i < adapters; ++i) bench += adapter;
      ASSERT_NO_FATAL_FAILURE(StartLine(bench));
      std::ofstream(root_ + "/x64/IMG.iso", std::ios::binary) << packet;
      const long driver = figures::DriverPid(sim_);
      const double driver0 = figures::ProcessTotalCpuUs(driver);
      ASSERT_EQ(RunTool({"/all", "/flash", "/wr", "/msciso", "IMG", "/log"}), 0);
      const double driverMs = (figures::ProcessTotalCpuUs(driver) - driver0) / 1000.0;
      ASSERT_EQ(Count(Stdout(), "Flash Write OK !!!"), static_cast<std::size_t>(adapters)) << Stdout();
      Best& b = best[adapters];
      if (round == 0 || wallMs_ < b.wallMs) b = Best{wallMs_, cpuMs_, driverMs, Requests(adapters)};
      figures::RoundTrips f;
      std::string error;
      ASSERT_TRUE(figures::MeasureParallelRoundTrips(sim_, adapters, 1000, &f, &error)) << error;
      if (round == 0 || f.wallUs < floor[adapters].wallUs) floor[adapters] = f;
      StopLine();
    }
  }
  for (int adapters : {1, 16}) {
    const Best& b = best[adapters];
    const figures::RoundTrips& f = floor[adapters];
    const double perAdapter = static_cast<double>(b.requests) / adapters;
    figures::Row("Parallel run \"/all /flash /wr /msciso\" (96 KiB) at latency 125 us, the quietest of " +
                     std::to_string(kRounds) + " rounds (floor = bare round trips, one connection per adapter, all at once)",
                 {"adapters", "requests per adapter", "wall ms", "wall / one adapter's", "wall us per request of an adapter",
                  "floor wall us/round trip", "floor / one connection's", "wall ratio / floor ratio", "tool CPU ms",
                  "tool CPU us/request",
                  "driver CPU us/request", "floor CPU us/round trip"},
                 {std::to_string(adapters), figures::Cell("%.0f", perAdapter), figures::Cell("%.0f", b.wallMs),
                  figures::Ratio(b.wallMs, best[1].wallMs), figures::Cell("%.1f", b.wallMs * 1000.0 / perAdapter),
                  figures::Cell("%.1f", f.wallUs), figures::Ratio(f.wallUs, floor[1].wallUs),
                  figures::Ratio(b.wallMs / best[1].wallMs, f.wallUs / floor[1].wallUs), figures::Cell("%.0f", b.cpuMs),
                  figures::Cell("%.1f", b.cpuMs * 1000.0 / static_cast<double>(b.requests)),
                  figures::Cell("%.1f", b.driverMs * 1000.0 / static_cast<double>(b.requests)), figures::Cell("%.1f", f.cpuUs)});
  }
  const double floorRatio = floor[16].wallUs / floor[1].wallUs;
  EXPECT_LE(best[16].wallMs / best[1].wallMs, 1.5 * std::max(1.0, floorRatio))
      << "sixteen adapters in parallel against one, beside sixteen bare connections against one ("
      << floorRatio << ")";
}

}  // namespace
