// The EEPROM figure program (eeprom_figures.cpp, eeprom_items_figures.cpp):
// driver requests and wall time of EEPROM operations over the real transport,
// without driver latency and at 125 us a request.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "perf/figures.h"

namespace eeprom_figures {

inline constexpr int kLatencies[] = {0, 125};

// Runs `op` and adds its row: driver requests, wall time, time per request.
// Every request waits at least the latency.
template <typename Fixture, typename F>
void Measure(Fixture& f, const std::string& what, int latencyUs, F&& op) {
  ASSERT_EQ(f.Ctl("latency " + std::to_string(latencyUs)), "ok");
  const std::size_t before = f.DriverRequests();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(op(), 0u);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const std::size_t requests = f.DriverRequests() - before;
  EXPECT_GE(ms, static_cast<double>(requests) * latencyUs / 1000.0);
  figures::Row("EEPROM operations in the tool's process (driver requests; wall of the operation)",
               {"operation", "latency_us", "driver requests", "wall ms", "us per request"},
               {what, std::to_string(latencyUs), std::to_string(requests), figures::Cell("%.1f", ms),
                figures::Cell("%.1f", requests ? ms * 1000.0 / static_cast<double>(requests) : 0.0)});
  ASSERT_EQ(f.Ctl("latency 0"), "ok");
}

}  // namespace eeprom_figures
