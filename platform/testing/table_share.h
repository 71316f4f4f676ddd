// Which rows of a long table a test runs. The tests that drive the tool or a
// job over a table of boards, parts or styles cost several times more in the
// sanitizer builds (every request passes instrumented code on both sides of
// the driver's socket), so there they run a share of the rows: every N-th
// (N = QM_TABLE_SHARE, else the build's default, QM_TABLE_SHARE_DEFAULT),
// starting at row QM_TABLE_SHARE_PHASE (default 0). The plain build's default
// is 1: every row, and scripts/run-tests' plain part runs those test programs
// (label "tables"), so each row still runs in CI.
//
// The tests that share their rows here run in both parts, and are listed in
// shared_table_tests.txt; each other test of those programs runs whole in one
// part only (cmake/table_parts.cmake). One that shares without being listed
// might never run whole, so TableShare fails it in a build that shares.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <set>
#include <span>
#include <string>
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

// A test's key in shared_table_tests.txt: "Suite.Name", without the
// instantiation's prefix of a parameterised suite ("Jobs/") and the
// parameter's suffix ("/3").
inline std::string SharedTableTestKey(std::string suite, std::string name) {
  if (const std::size_t slash = suite.rfind('/'); slash != std::string::npos) suite.erase(0, slash + 1);
  if (const std::size_t slash = name.find('/'); slash != std::string::npos) name.erase(slash);
  return suite + "." + name;
}

// The keys listed in shared_table_tests.txt (QM_SHARED_TABLE_TESTS): one a
// line, '#' starting a comment line.
inline const std::set<std::string>& SharedTableTests() {
  static const std::set<std::string> keys = [] {
    std::set<std::string> out;
#ifdef QM_SHARED_TABLE_TESTS
    std::ifstream in(QM_SHARED_TABLE_TESTS);
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (!line.empty() && line[0] != '#') out.insert(line);
    }
#endif
    return out;
  }();
  return keys;
}

// In a board-table program (QM_TABLES_PROGRAM) that runs a share of the rows:
// the running test must be listed, or the plain part skips it.
inline void CheckSharedTableTestListed(std::size_t every) {
#ifdef QM_TABLES_PROGRAM
  if (every <= 1) return;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!test) return;
  const std::string key = SharedTableTestKey(test->test_suite_name(), test->name());
  if (SharedTableTests().count(key) != 0) return;
  static std::string said;  // once a test
  if (said == key) return;
  said = key;
  ADD_FAILURE() << key << " runs a share of its rows in this build but is not listed in shared_table_tests.txt:"
                << " the plain part of the tests would skip it, and its other rows would run nowhere";
#else
  (void)every;
#endif
}

// Whether row `index` of a table runs: every N-th from the phase's row on
// (phase 0: the first row always runs). For nested loops, count the rows of
// the whole product.
inline bool TableShareKeeps(std::size_t index) {
  std::size_t every = TableShareSetting("QM_TABLE_SHARE", QM_TABLE_SHARE_DEFAULT);
  if (every == 0) every = 1;
  CheckSharedTableTestListed(every);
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
