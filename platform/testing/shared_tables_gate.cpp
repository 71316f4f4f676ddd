// Part of every board-table test program (label "tables"). In
// scripts/run-tests' plain part (QM_SHARED_TABLES_ONLY=1) such a program runs
// only its tests listed in shared_table_tests.txt, those that run a share of
// their rows in the sanitizer part (table_share.h): here every row of them
// runs. Its other tests run whole in the sanitizer part and are skipped here.
// CTest runs one test a process, so the gate looks at the tests the filter
// selects.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/testing/table_share.h"

namespace {

class SharedTablesGate : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* only = std::getenv("QM_SHARED_TABLES_ONLY");
    if (!only || std::string(only) != "1") return;
    const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
      const ::testing::TestSuite* suite = unit->GetTestSuite(i);
      for (int j = 0; j < suite->total_test_count(); ++j) {
        const ::testing::TestInfo* test = suite->GetTestInfo(j);
        if (test->should_run() &&
            plat::testing::SharedTableTests().count(
                plat::testing::SharedTableTestKey(test->test_suite_name(), test->name())) != 0)
          return;
      }
    }
    // The runner counts a test skipped by its environment as passed: the line
    // CTest takes for a skip (SKIP_REGULAR_EXPRESSION) is written here.
    std::printf("[  SKIPPED ] runs whole in the sanitizer part of the tests\n");
    std::fflush(stdout);
    GTEST_SKIP() << "runs whole in the sanitizer part of the tests";
  }
};

[[maybe_unused]] ::testing::Environment* const kGate =
    ::testing::AddGlobalTestEnvironment(new SharedTablesGate);

}  // namespace
