// Small helpers shared by the link-control and cable-test tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "linkprobe/access/linkprobe_link.h"

namespace linktest {

// The lines strictly between the first `from` and the next `to`.
inline std::vector<std::string> Between(const std::vector<std::string>& lines, const std::string& from,
                                        const std::string& to) {
  std::vector<std::string> out;
  auto it = std::find(lines.begin(), lines.end(), from);
  if (it == lines.end()) return {"<no " + from + ">"};
  for (++it; it != lines.end() && *it != to; ++it) out.push_back(*it);
  if (it == lines.end()) out.push_back("<no " + to + ">");
  return out;
}

inline bool InTypes(int type, std::initializer_list<std::pair<int, int>> ranges) {
  for (auto [a, b] : ranges) {
    if (type >= a && type <= b) return true;
  }
  return false;
}

// Standard output of the code under test, captured for the life of the object.
class Output {
 public:
  Output() { ::testing::internal::CaptureStdout(); }
  ~Output() { Text(); }
  // The capture ends at the first call; later calls (a failing check's
  // message, say) give the same text. Asking gtest twice would crash.
  std::string Text() {
    if (!taken_) {
      std::fflush(stdout);
      taken_ = true;
      text_ = ::testing::internal::GetCapturedStdout();
    }
    return text_;
  }

 private:
  bool taken_ = false;
  std::string text_;
};

// Every test starts and ends with the cancel flag clear.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { g_QmlLqaExit = false; }
  void TearDown() override { g_QmlLqaExit = false; }
};

inline std::string Dots(int n) { return std::string(static_cast<std::size_t>(n), '.'); }

}  // namespace linktest
