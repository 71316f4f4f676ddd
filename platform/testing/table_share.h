// Which rows of a long table a test runs. The tests that drive the tool or a
// job over a table of boards, parts or styles cost several times more in the
// sanitizer builds (every request passes instrumented code on both sides of
// the driver's socket), so there they run a share of the rows: every N-th
// (N = QM_TABLE_SHARE, else the build's default, QM_TABLE_SHARE_DEFAULT),
// starting at row QM_TABLE_SHARE_PHASE (default 0). The plain build's default
// is 1: every row, and scripts/run-tests' plain part runs those test programs
// (label "tables"), so each row still runs in CI.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <vector>

#ifndef QM_TABLE_SHARE_DEFAULT
#define QM_TABLE_SHARE_DEFAULT 1
#endif

namespace plat::testing {

inline std::size_t TableShareSetting(const char* name, std::size_t byDefault) {
  if (const char* env = std::getenv(name); env && *env) {
    const long n = std::strtol(env, nullptr, 10);
    if (n >= 0) return static_cast<std::size_t>(n);
  }
  return byDefault;
}

// Whether row `index` of a table runs: every N-th from the phase's row on
// (phase 0: the first row always runs). For nested loops, count the rows of
// the whole product.
inline bool TableShareKeeps(std::size_t index) {
  std::size_t every = TableShareSetting("QM_TABLE_SHARE", QM_TABLE_SHARE_DEFAULT);
  if (every == 0) every = 1;
  const std::size_t phase = TableShareSetting("QM_TABLE_SHARE_PHASE", 0) % every;
  return index % every == phase;
}

// The rows of `rows` that run.
template <class Row>
std::vector<Row> TableShare(std::span<const Row> rows) {
  std::vector<Row> kept;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (TableShareKeeps(i)) kept.push_back(rows[i]);
  return kept;
}

template <class Row>
std::vector<Row> TableShare(std::initializer_list<Row> rows) {
  return TableShare(std::span<const Row>(rows.begin(), rows.size()));
}

template <class Row>
std::vector<Row> TableShare(const std::vector<Row>& rows) {
  return TableShare(std::span<const Row>(rows));
}

template <class Row, std::size_t N>
std::vector<Row> TableShare(const Row (&rows)[N]) {
  return TableShare(std::span<const Row>(rows, N));
}

}  // namespace plat::testing
