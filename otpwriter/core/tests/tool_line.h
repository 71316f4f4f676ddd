// A line host for the console tool: a fresh simulated driver with a bench, the
// tool copied into its folder, the vendor driver package in the Windows
// folder. Tests run the real tool as a process on it and read its console, its
// log and the chips; stopping the line checks that every run kept the chips'
// protocols.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "otpwriter/core/tests/spawn_tool.h"
#include "platform/testing/sim_harness.h"

namespace otptest {

// The result code of adapter `nic` in the log's last result line of it; -1
// without one.
inline int LastResult(const std::string& log, int nic) {
  char key[24];
  std::snprintf(key, sizeof key, "#%02d Result = 0x", nic);
  const std::size_t at = log.rfind(key);
  if (at == std::string::npos || at + std::strlen(key) + 2 > log.size()) return -1;
  return std::stoi(log.substr(at + std::strlen(key), 2), nullptr, 16);
}

// Needs OTPWRITER_EXE and QM_OEMINF_EXE defined by the test target.
class ToolLine : public ::testing::Test {
 protected:
  void StartLine(const std::string& bench, const std::string& tool = "Otpwriter64", bool trace = false) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(sim_.StartWithBench(bench, trace)) << sim_.Error();
    root_ = sim_.Root() + "/line";
    fs::create_directories(root_ + "/x64");
    fs::copy_file(OTPWRITER_EXE, root_ + "/x64/" + tool, fs::copy_options::overwrite_existing);
    tool_ = tool;
    std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=0\r\n";
    const std::string benchFile = sim_.Root() + "/line.bench";
    std::ofstream(benchFile) << bench;
    const std::string cmd = std::string(QM_OEMINF_EXE) + " " + sim_.WindowsDir() + "/INF " + benchFile;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void TearDown() override { StopLine(); }
  // Ends the line's bench; every run on it kept the chip's protocols.
  void StopLine() {
    if (!sim_.Running()) return;
    EXPECT_EQ(sim_.Violations(), "") << "protocol faults counted by the driver";
    sim_.Stop();
  }

  // The tool's peak memory is its own where the target defines
  // QM_PEAK_RSS_EXE (SpawnTool's peak probe), else the larger of its own and
  // this process's.
  int RunTool(const std::vector<std::string>& args) {
#ifdef QM_PEAK_RSS_EXE
    const char* probe = QM_PEAK_RSS_EXE;
#else
    const char* probe = nullptr;
#endif
    const ToolExit r =
        SpawnTool(root_ + "/x64/" + tool_, tool_, args, root_ + "/stdout.txt", "", "online", fileSizeLimit_, probe);
    wallMs_ = r.wallMs;
    peakKb_ = r.peakKb;
    cpuMs_ = r.cpuMs;
    userMs_ = r.userMs;
    return r.code;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Stdout() { return Read(root_ + "/stdout.txt"); }
  std::string Log() { return Read(root_ + "/x64/otptool.log"); }
  // A value of adapter 0 (or `nic`) as the driver shows it, without "ok ".
  std::string Get(const std::string& key, int nic = 0) {
    const std::string r = sim_.Control("get " + std::to_string(nic) + " " + key);
    return r.rfind("ok ", 0) == 0 ? r.substr(3) : r;
  }

  plat::testing::SimHarness sim_;
  std::string root_;
  std::string tool_;
  double wallMs_ = 0;
  long peakKb_ = 0;
  double cpuMs_ = 0;   // the last run's user + system time
  double userMs_ = 0;  // of which user time
  rlim_t fileSizeLimit_ = 0;  // the tool's file-size limit in bytes, 0: none
};

}  // namespace otptest
