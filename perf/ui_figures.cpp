// Figures of the front end's logic (the headless controls of the tests'
// fixture, otptoolui/tests/fixture.h): the time a scan with the real tool on
// the simulated driver keeps the UI thread and the tool's CPU per request it
// costs, and the time of the Select All parse of a megabyte log.
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "otptoolui/logic/messages.h"
#include "otptoolui/logic/platform_ports.h"
#include "otptoolui/tests/scan_fixture.h"
#include "perf/figures.h"
#include "perf/socket_floor.h"
#include "platform/process.h"
#include "platform/testing/sim_harness.h"

namespace otpui::testing {
namespace {

double MillisecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

class ScanFigures : public ScanFixture {
 protected:
  // A scan of `bench` (a file, or the bench's text): its row.
  // `noCfg`: the line's folder holds no CFG file of the adapters' model.
  void Scan(const std::string& what, const std::string& bench, bool file, int adapters, int refused, bool noCfg = false) {
    ASSERT_TRUE(Start(bench, file));
    for (int i = 0; i < refused; ++i) ui.ExpectBox(msg::kNotSupportCard);
    if (noCfg) ui.ExpectBox(msg::kCfgLoad);
    const int before = dialog_->ToolStarts();
    const unsigned long requestsBefore = DriverRequests();
    const double childCpu0 = ChildrenCpuUs();
    const auto t0 = std::chrono::steady_clock::now();
    dialog_->ScanAdapters();
    const double ms = MillisecondsSince(t0);
    const double toolCpuUs = ChildrenCpuUs() - childCpu0;
    const unsigned long requests = DriverRequests() - requestsBefore;
    ASSERT_EQ(dialog_->AdapterCount(), adapters);
    const double perRequest = requests ? toolCpuUs / static_cast<double>(requests) : 0.0;
    const figures::RoundTrips& floor = figures::OwnFloor(0);
    figures::Row("Scans with the real tool (latency 0; the UI thread is blocked for the scan; tool CPU = user + "
                 "system of the processes the scan ran; floor = bare round trips)",
                 {"scan", "adapters", "tool starts", "UI thread ms", "driver requests", "tool CPU ms", "tool CPU us/request",
                  "floor CPU us/round trip", "tool CPU / floor CPU"},
                 {what, std::to_string(adapters), std::to_string(dialog_->ToolStarts() - before),
                  figures::Cell("%.1f", ms), std::to_string(requests), figures::Cell("%.1f", toolCpuUs / 1000.0),
                  figures::Cell("%.1f", perRequest),
                  figures::Cell("%.1f", floor.cpuUs), figures::Ratio(perRequest, floor.cpuUs)});
  }
  // The driver's requests of every adapter so far.
  unsigned long DriverRequests() {
    unsigned long n = 0;
    for (int i = 0;; ++i) {
      const std::string r = sim_.Control("get " + std::to_string(i) + " requests");
      if (r.rfind("ok ", 0) != 0) break;  // past the last adapter
      n += std::stoul(r.substr(3));
    }
    return n;
  }
  // User + system time of the ended child processes (the tool runs of a scan
  // are waited for before it returns).
  static double ChildrenCpuUs() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  }
};

TEST_F(ScanFigures, DemoBench) { Scan("demo.bench", QM_BENCH_DIR "/demo.bench", true, 3, 0); }

TEST_F(ScanFigures, SixteenAdaptersOneRefused) {
  std::string bench;
  for (int i = 0; i < 15; ++i) bench += UsbAdapter(i);
  bench += UsbAdapter(15, "model = 0x0201\nchip_code = 0x3101\nnewer_rev = 1\n");
  Scan("16 adapters, one the tool refuses", bench, false, 16, 1);
}

TEST_F(ScanFigures, SixteenBenchAsShipped) {
  Scan("sixteen.bench (16 adapters without an eFuse)", QM_BENCH_DIR "/sixteen.bench", true, 16, 0, true);
}

class ParseFigures : public UiFixture {};

TEST_F(ParseFigures, SelectAllParseOfAMegabyteLog) {
  std::string lines;
  for (int i = 0; i < 16; ++i) lines += AdapterLine(i, "QML7320BvB");
  WriteFile("x64/EF7320BvB.CFG", FullCfg());
  Init(lines);
  std::string log = ScanLog(lines);
  std::string results;
  for (int i = 0; i < 16; ++i) {
    log += Format("*** NicNumber = %d ***\r\nEFUSE_NODEID = 02 51 4D 10 02 %02X\r\nEFUSE_SN = 00 01 %02X\r\n", i, i, i);
    results += Format("#%02X Result = 0x00\r\n", i);
  }
  while (log.size() < (1u << 20)) log += "#00 EFuse write item PRODUCT offset 0x0040 length 0x20 ok\r\n";
  log += results + std::string(73, '*') + "\r\n\r\n";
  WriteFile("x64/otptool.log", log);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(dialog_->ParseRunResults(false, 1), 1);
  const double ms = MillisecondsSince(t0);
  ASSERT_EQ(dialog_->Readbacks()[15].nodeId, "02514D10020F");
  figures::Row("Parse of the tool's log", {"log", "bytes", "ms"},
               {"Select All over 16 adapters", std::to_string(log.size()), figures::Cell("%.2f", ms)});
}

}  // namespace
}  // namespace otpui::testing
