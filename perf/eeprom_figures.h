// The EEPROM figure program (eeprom_figures.cpp, eeprom_items_figures.cpp):
// driver requests, wall and CPU time of EEPROM operations over the real
// transport, without driver latency and at 125 us a request.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "perf/figures.h"
#include "perf/socket_floor.h"

namespace eeprom_figures {

inline constexpr int kLatencies[] = {0, 125};

// Runs `op` and adds its row: driver requests, wall time, time per request,
// the process's CPU per request beside bare round trips at the same latency.
// Every request waits at least the latency.
template <typename Fixture, typename F>
void Measure(Fixture& f, const std::string& what, int latencyUs, F&& op) {
  const figures::RoundTrips& floor = figures::OwnFloor(static_cast<unsigned>(latencyUs));
  ASSERT_EQ(f.Ctl("latency " + std::to_string(latencyUs)), "ok");
  const std::size_t before = f.DriverRequests();
  const double cpu0 = figures::OwnCpuUs();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(op(), 0u);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const double cpuUs = figures::OwnCpuUs() - cpu0;
  const std::size_t requests = f.DriverRequests() - before;
  EXPECT_GE(ms, static_cast<double>(requests) * latencyUs / 1000.0);
  ASSERT_GT(requests, 0u);
  const double n = static_cast<double>(requests);
  figures::Row("EEPROM operations in the tool's process (driver requests; wall and process CPU of the operation; "
               "floor = bare round trips at the same latency)",
               {"operation", "latency_us", "driver requests", "wall ms", "us per request", "wall / latency_us",
                "CPU us/request", "floor CPU us/round trip", "CPU / floor CPU"},
               {what, std::to_string(latencyUs), std::to_string(requests), figures::Cell("%.1f", ms),
                figures::Cell("%.1f", ms * 1000.0 / n), figures::Ratio(ms * 1000.0 / n, latencyUs),
                figures::Cell("%.1f", cpuUs / n), figures::Cell("%.1f", floor.cpuUs),
                figures::Ratio(cpuUs / n, floor.cpuUs)});
  ASSERT_EQ(f.Ctl("latency 0"), "ok");
}

}  // namespace eeprom_figures
