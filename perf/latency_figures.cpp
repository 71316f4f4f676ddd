// The driver's latency as a request pays it: bare round trips on one adapter
// at latency_us 0, 125 and 300, and what each latency adds to the wall time of
// a round trip, on average and in the median. A latency is faithful when it
// adds its value within 10 % on average; the program fails otherwise. The driver's CPU per round trip shows what the wait
// costs it (the spin before each deadline).
#include <gtest/gtest.h>

#include <string>

#include "perf/figures.h"
#include "perf/socket_floor.h"
#include "platform/testing/sim_harness.h"

namespace {

const char* const kLatencyBench = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";

TEST(DriverLatency, EachLatencyAddsItsValueWithinTenPercent) {
  plat::testing::SimHarness sim;
  ASSERT_TRUE(sim.StartWithBench(kLatencyBench)) << sim.Error();
  figures::RoundTrips floor;
  for (const unsigned latency : {0u, 125u, 300u}) {
    SCOPED_TRACE(latency);
    ASSERT_EQ(sim.Control("latency " + std::to_string(latency)), "ok");
    figures::RoundTrips r;
    std::string error;
    ASSERT_TRUE(figures::MeasureRoundTrips(sim, latency ? 2000 : 5000, &r, &error)) << error;
    if (latency == 0) floor = r;
    const double added = r.wallUs - floor.wallUs;
    figures::Row("Bare round trips on one adapter (added: wall per round trip beyond latency 0)",
                 {"latency_us", "round trips", "wall us", "added us", "added / latency_us", "median added / latency_us",
                  "caller CPU us", "driver CPU us"},
                 {std::to_string(latency), std::to_string(r.count), figures::Cell("%.1f", r.wallUs),
                  latency ? figures::Cell("%.1f", added) : "-", figures::Ratio(added, latency),
                  figures::Ratio(r.medianWallUs - floor.medianWallUs, latency), figures::Cell("%.1f", r.cpuUs),
                  figures::Cell("%.1f", r.driverCpuUs)});
    if (latency) {
      EXPECT_GE(added, 0.9 * latency) << "the latency is not waited out";
      EXPECT_LE(added, 1.1 * latency) << "the latency costs more wall time than it says";
    }
  }
  EXPECT_EQ(sim.Violations(), "");
}

}  // namespace
