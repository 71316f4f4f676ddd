// How a fault sweep picks the requests it faults, and how its shards split
// them: every run of the whole sweep in exactly one shard, none twice.
#include "platform/testing/sweep_sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Sets (or, with nullptr, clears) one variable for a test's scope.
class EnvVar {
 public:
  // The old value is copied into a string because setenv may invalidate the pointer getenv
  // returned. The name is kept as a bare pointer and must outlive the object.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (had_) ::setenv(name_, old_.c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

using Indices = std::vector<std::size_t>;

TEST(SweepSample, EvenRunsAndStrides) {
  EnvVar stride("QM_FAULT_SWEEP_STRIDE", nullptr);
  EXPECT_EQ(plat::testing::SweepSample(0, 9, 5), (Indices{0, 2, 4, 6, 8}));
  // The added 1 and 2 shift the picks to the odd requests, so this call and the one before cover 0
  // to 9 with no overlap.
  EXPECT_EQ(plat::testing::SweepSample(0, 9, 5, 1, 2), (Indices{1, 3, 5, 7, 9}));
  EXPECT_EQ(plat::testing::SweepSample(10, 12, 50), (Indices{10, 11, 12})) << "no more runs than requests";
  EXPECT_TRUE(plat::testing::SweepSample(5, 4, 3).empty());
  // Nested on top of stride: destructors run in reverse, so this one clears the variable again
  // before stride restores the value from outside the test.
  EnvVar every("QM_FAULT_SWEEP_STRIDE", "1");
  EXPECT_EQ(plat::testing::SweepSample(3, 7, 1, 2, 6), (Indices{3, 4, 5, 6, 7})) << "stride 1: every request";
}

TEST(SweepShard, TheShardsTogetherMakeTheSweepOnce) {
  Indices whole;
  for (std::size_t k = 100; k < 137; ++k) whole.push_back(k);
  {
    EnvVar none("QM_FAULT_SWEEP_SHARD", nullptr);
    EXPECT_EQ(plat::testing::SweepShard(whole), whole);
  }
  // 37 indices do not divide evenly by 2, 7 or 36, and 50 shards must leave some empty.
  for (const int n : {1, 2, 7, 36, 37, 50}) {
    Indices joined;
    for (int i = 0; i < n; ++i) {
      const std::string name = std::to_string(i) + "/" + std::to_string(n);
      EnvVar shard("QM_FAULT_SWEEP_SHARD", name.c_str());
      const Indices part = plat::testing::SweepShard(whole);
      // The bound is the size divided by n, rounded up: for 7 shards (37 + 6) / 7 = 6, so no shard
      // carries much more than its share.
      EXPECT_LE(part.size(), (whole.size() + n - 1) / n) << name;
      joined.insert(joined.end(), part.begin(), part.end());
    }
    std::sort(joined.begin(), joined.end());
    // Comparing sorted lists catches a lost index as well as one that two shards both took.
    EXPECT_EQ(joined, whole) << n << " shards";
  }
}

TEST(SweepShard, ANameItCannotReadKeepsNothing) {
  const Indices whole{1, 2, 3, 4};
  // Shards count from 0, so "4/4" is already out of range. An unreadable name selects nothing;
  // just the empty one means the whole sweep.
  for (const char* name : {"", "x", "1", "1/", "/4", "4/4", "5/4", "1/0", "1/4x", "-1/4", "1 /4"}) {
    EnvVar shard("QM_FAULT_SWEEP_SHARD", name);
    const Indices kept = plat::testing::SweepShard(whole);
    if (*name == '\0') {
      EXPECT_EQ(kept, whole) << "unset or empty: the whole sweep";
    } else {
      EXPECT_TRUE(kept.empty()) << "\"" << name << "\"";
    }
  }
}

}  // namespace
