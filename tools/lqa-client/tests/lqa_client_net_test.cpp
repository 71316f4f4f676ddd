// The production-line client on the network bench through scripts/with-sim:
// the driver, the management firmware and the client in their own private
// network. On a machine that does not let an unprivileged user create it,
// with-sim says so and exits 77: the test is then skipped with that message.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/lqa-client/tests/run_command.h"

namespace {

namespace fs = std::filesystem;

using SimRun = lqatest::CommandRun;

class LqaClientNet : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qm-lqa-net-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    cwd_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(cwd_, ec);
  }
  SimRun WithSim(const std::string& args) {
    const std::string command = "cd '" + cwd_ + "' && QM_NETNS_PATH='" QM_NETNS_PATH "' QM_ASF_FW_PATH='" QM_ASF_FW_PATH
                                "' QM_OEMINF_PATH='" QM_OEMINF_PATH "' '" WITH_SIM_PATH "' '" QM_BENCHES_DIR
                                "/diag-net.bench' -- '" LQA_CLIENT_PATH "' " + args + " 2>&1";
    return lqatest::RunShell(command);
  }
  std::string cwd_;
};

TEST_F(LqaClientNet, UdpBroadcastAndAsfSessionOnTheNetworkBench) {
  std::ofstream(cwd_ + "/LINEQA.CFG") << "ipaddr=127.0.0.5\n";
  SimRun r = WithSim(
      "0 get_Adapter_Address -- Direct_MDILoopbackTestStart_V2 0 65 0 -- "
      "Direct_MP_MDILoopbackTest 1000 100 0 3 1 0 0 - -- Direct_MDILoopbackTestFinish_V2 0 65 0 -- "
      "Direct_GetRxBrdPckNum");
  if (r.exitCode == 77) GTEST_SKIP() << r.output;
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const char* line : {"address 127.0.0.5\n", "RxBroadcaseValue: 100\n", "Direct_MP_MDILoopbackTest = 0\n",
                           "g_PktTotalNum = 100\n", "Direct_GetRxBrdPckNum = 100\n"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << r.output;
  EXPECT_TRUE(fs::exists(cwd_ + "/counter_MAC02514D000001.log"));

  // The session with the management firmware; a version it does not have.
  r = WithSim("1 Direct_API_AsfRmcpTest 1 0 1 1.2.3.4439 -- Direct_API_AsfRmcpTest 1 1 1 1.2.3.9");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Dash Firmware Version: 1.2.3.4439\nASF 2.0 Close Session Pass\n"
                          "Direct_API_AsfRmcpTest = 0\n"),
            std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Direct_API_AsfRmcpTest = 19\n"), std::string::npos) << r.output;

  // USB ChipType 89 polls its counter every tenth datagram; through the open
  // loop of adapter 1 no datagram comes back: 37.
  r = WithSim("2 Direct_MP_MDILoopbackTest 1000 40 0 3 0 0 1 127.0.0.6");
  EXPECT_NE(r.output.find("Direct_MP_MDILoopbackTest = 0\n"), std::string::npos) << r.output;
  r = WithSim("1 Direct_MP_MDILoopbackTest 1000 40 0 3 1 0 1 127.0.0.7");
  EXPECT_NE(r.output.find("packet <41> is lost/ timeout\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("receive 0 packages, package number is INCORRECT\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Direct_MP_MDILoopbackTest = 37\n"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::exists(cwd_ + "/counter_Mac02514D000002_loop3_speed1000.log"));
}

// A bench with a management-firmware responder is refused outside the private network.
TEST_F(LqaClientNet, ResponderBenchesNeedThePrivateNetwork) {
  std::ofstream(cwd_ + "/plain.bench") << "# with-sim: asf-fw --ip 127.0.0.100\n[adapter]\nbus = pcie\n";
  const SimRun r = lqatest::RunShell("'" WITH_SIM_PATH "' --inbox-driver '" + cwd_ + "/plain.bench' -- true 2>&1");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.output.find("with-sim: the bench starts a management-firmware responder: it runs only with --netns"),
            std::string::npos) << r.output;
}

}  // namespace
