// Shared pieces of the diagnostics tests: the simulated driver with the
// adapters opened through the shared library (the link tests' fixture), the
// working folder that receives the counter logs, injected random draws and
// the request trace split into fields.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "linkprobe/access/tests/link_e2e/link_e2e_util.h"
#include "linkprobe/diag/diag.h"
#include "platform/random.h"

namespace diagtest {

using linke2e::HexByteAt;
using linke2e::HexU16;
using linke2e::HexU32;
using linke2e::Output;

// Draws the tests fix; once they run out each draw answers its own number,
// which is never rejected, so draws can be counted.
struct Draws {
  static inline std::deque<std::uint32_t> queue;
  static inline std::uint64_t taken = 0;
  static bool Hook(std::uint32_t* value) {
    ++taken;
    if (queue.empty()) {
      *value = static_cast<std::uint32_t>(taken * 2654435761u % 4000000000u);
      return true;
    }
    *value = queue.front();
    queue.pop_front();
    return true;
  }
};

// One trace line as its fields.
struct TraceLine {
  std::string object;
  std::uint32_t code = 0;
  std::string request;  // hex
  std::uint32_t status = 0;
  std::string answer;   // hex
  std::uint32_t oid() const { return HexU32(request, 0); }
};

inline TraceLine Parse(const std::string& line) {
  TraceLine t;
  std::vector<std::string> f;
  std::size_t at = 0;
  while (at <= line.size()) {
    std::size_t blank = line.find(' ', at);
    if (blank == std::string::npos) blank = line.size();
    f.push_back(line.substr(at, blank - at));
    at = blank + 1;
  }
  if (f.size() < 4) return t;
  t.object = f[0];
  t.code = static_cast<std::uint32_t>(std::stoul(f[1], nullptr, 16));
  t.request = f[2];
  t.status = static_cast<std::uint32_t>(std::stoul(f[3]));
  if (f.size() > 4) t.answer = f[4];
  return t;
}

class DiagTest : public linke2e::SimLinkTest {
 protected:
  void SetUp() override {
    SimLinkTest::SetUp();
    char tmpl[] = "/tmp/qm-diag-cwd-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    cwd_ = tmpl;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(cwd_);
    Draws::queue.clear();
    Draws::taken = 0;
    plat::SetRandomHook(&Draws::Hook);
  }
  void TearDown() override {
    plat::SetRandomHook(nullptr);
    SimLinkTest::TearDown();
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(cwd_, ec);
  }

  // Requests since the last call, as fields.
  std::vector<TraceLine> Trace() {
    std::vector<std::string> lines = sim_.TraceLines();
    std::vector<TraceLine> out;
    if (lines.size() < seen_) seen_ = 0;  // a new driver, a new trace
    for (std::size_t i = seen_; i < lines.size(); ++i) out.push_back(Parse(lines[i]));
    seen_ = lines.size();
    return out;
  }
  void SkipTrace() { Trace(); }

  std::vector<std::string> Logs() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(cwd_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string FileBytes(const std::string& name) const {
    std::ifstream in(cwd_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string cwd_;

 private:
  std::filesystem::path old_;
  std::size_t seen_ = 0;
};

}  // namespace diagtest
