// The driver's latency as a request pays it: bare round trips on one adapter
// at latency_us 0, 125 and 300, and what each latency adds to the wall time of
// a round trip. The latencies take turns over eight rounds; a latency's figure
// is its quietest round (the lowest mean), so that another program's burst on
// the host does not count as the driver's. A latency is faithful when it adds
// its value within 10 % in that round; the program fails otherwise. Beside it:
// the median round trip, the mean over all rounds, and the CPU per round trip
// of the caller and of the driver (the driver's shows what the wait costs it,
// the spin before each deadline included).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "perf/figures.h"
#include "perf/socket_floor.h"
#include "platform/testing/sim_harness.h"

namespace {

const char* const kLatencyBench = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";
constexpr int kRounds = 8;
constexpr unsigned kLatencies[] = {0, 125, 300};

TEST(DriverLatency, EachLatencyAddsItsValueWithinTenPercent) {
  plat::testing::SimHarness sim;
  ASSERT_TRUE(sim.StartWithBench(kLatencyBench)) << sim.Error();
  std::map<unsigned, std::vector<figures::RoundTrips>> rounds;
  for (int round = 0; round < kRounds; ++round) {
    for (const unsigned latency : kLatencies) {
      SCOPED_TRACE(latency);
      ASSERT_EQ(sim.Control("latency " + std::to_string(latency)), "ok");
      figures::RoundTrips r;
      std::string error;
      ASSERT_TRUE(figures::MeasureRoundTrips(sim, latency ? 400 : 1000, &r, &error)) << error;
      rounds[latency].push_back(r);
    }
  }
  // The quietest round of a latency, and the mean over all its rounds.
  auto quietest = [&](unsigned latency) {
    figures::RoundTrips best = rounds[latency][0];
    for (const figures::RoundTrips& r : rounds[latency])
      if (r.wallUs < best.wallUs) best = r;
    return best;
  };
  auto overall = [&](unsigned latency) {
    double wall = 0, count = 0;
    for (const figures::RoundTrips& r : rounds[latency]) {
      wall += r.wallUs * static_cast<double>(r.count);
      count += static_cast<double>(r.count);
    }
    return wall / count;
  };
  const figures::RoundTrips floor = quietest(0);
  for (const unsigned latency : kLatencies) {
    const figures::RoundTrips r = quietest(latency);
    const double added = r.wallUs - floor.wallUs;
    figures::Row("Bare round trips on one adapter (the quietest of 8 rounds; added: wall per round trip beyond "
                 "latency 0)",
                 {"latency_us", "round trips", "wall us", "added us", "added / latency_us",
                  "median added / latency_us", "all rounds: added / latency_us", "caller CPU us", "driver CPU us"},
                 {std::to_string(latency), std::to_string(r.count), figures::Cell("%.1f", r.wallUs),
                  latency ? figures::Cell("%.1f", added) : "-", figures::Ratio(added, latency),
                  figures::Ratio(r.medianWallUs - floor.medianWallUs, latency),
                  figures::Ratio(overall(latency) - overall(0), latency), figures::Cell("%.1f", r.cpuUs),
                  figures::Cell("%.1f", r.driverCpuUs)});
    if (latency) {
      // The median tells the driver's wait from the host's other load: a
      // median within the bound beside a mean outside it is a busy host.
      const std::string median = "; median " + figures::Ratio(r.medianWallUs - floor.medianWallUs, latency) + " of it";
      EXPECT_GE(added, 0.9 * latency) << "the latency " << latency << " is not waited out" << median;
      EXPECT_LE(added, 1.1 * latency) << "the latency " << latency << " costs more wall time than it says" << median;
    }
  }
  EXPECT_EQ(sim.Violations(), "");
}

}  // namespace
