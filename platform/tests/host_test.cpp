/*
 * Checks the host calls: module path, current folder, power state, system information, console and
 * control events. Much of what they touch belongs to the whole process (the module name override,
 * the current folder, an environment variable, the control handler), so the tests that change it
 * put it back before they end.
 */
#include "platform/host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(Host, ModulePathIsTheRunningExecutableUnlessOverridden) {
  std::string path;
  ASSERT_TRUE(plat::GetModuleFileName(path));
  EXPECT_NE(path.find("platform_host_tests"), std::string::npos);
  plat::testing::SetModuleFileName("/x/y/Otpwriter64");
  ASSERT_TRUE(plat::GetModuleFileName(path));
  EXPECT_EQ(path, "/x/y/Otpwriter64");
  plat::testing::ClearModuleFileName();
}

TEST(Host, CurrentFolderIsSavedAndRestoredBeyond260Characters) {
  std::string saved;
  ASSERT_TRUE(plat::GetCurrentDirectory(saved));
  char tmpl[] = "/tmp/qm_host_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string deep = tmpl;
  // Twelve levels of 31 characters each, slash included, add 372 to the 19 of the template: 391 in
  // all, well beyond 260.
  for (int i = 0; i < 12; ++i) {
    deep += "/" + std::string(30, static_cast<char>('a' + i));
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  }
  ASSERT_GT(deep.size(), 300u);
  ASSERT_TRUE(plat::SetCurrentDirectory(deep));
  std::string now;
  ASSERT_TRUE(plat::GetCurrentDirectory(now));
  EXPECT_EQ(now, deep);
  // Goes back before the tree is deleted, so that the process is not left in a folder that no
  // longer exists.
  ASSERT_TRUE(plat::SetCurrentDirectory(saved));
  ASSERT_TRUE(plat::GetCurrentDirectory(now));
  EXPECT_EQ(now, saved);
  std::system((std::string("rm -rf ") + tmpl).c_str());
}

TEST(Host, AcPowerFollowsTheOverride) {
  plat::SystemPowerStatus s{};
  ::setenv("QM_AC_POWER", "offline", 1);
  ASSERT_TRUE(plat::GetSystemPowerStatus(&s));
  EXPECT_EQ(s.ACLineStatus, 0);
  ::setenv("QM_AC_POWER", "online", 1);
  ASSERT_TRUE(plat::GetSystemPowerStatus(&s));
  EXPECT_EQ(s.ACLineStatus, 1);
  ::setenv("QM_AC_POWER", "unknown", 1);
  EXPECT_FALSE(plat::GetSystemPowerStatus(&s));
  ::unsetenv("QM_AC_POWER");
  EXPECT_FALSE(plat::GetSystemPowerStatus(nullptr));
}

TEST(Host, SystemInformationNamesTheArchitecture) {
  plat::SystemInfo info{};
  plat::GetNativeSystemInfo(&info);
#if defined(__x86_64__)
  EXPECT_EQ(info.wProcessorArchitecture, plat::kProcessorArchitectureAmd64);
#elif defined(__aarch64__)
  EXPECT_EQ(info.wProcessorArchitecture, plat::kProcessorArchitectureArm64);
#endif
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  EXPECT_GT(info.dwPageSize, 0u);
}

TEST(Host, ClearScreenAndKeyWaitDoNothingWithoutATerminal) {
  if (::isatty(STDIN_FILENO) == 1 || ::isatty(STDOUT_FILENO) == 1) GTEST_SKIP() << "runs under a terminal";
  EXPECT_EQ(plat::WaitForKey(), -1);
  plat::ClearScreen();
}

// Atomic because the handler writes them on its own thread while the test reads them.
std::atomic<int> g_events{0};
std::atomic<std::uint32_t> g_lastType{99};
int CountingHandler(std::uint32_t type) {
  g_lastType = type;
  ++g_events;
  return 1;
}

TEST(Host, ControlSignalsReachTheHandlerOnItsOwnThreadAndTheProcessGoesOn) {
  ASSERT_TRUE(plat::SetConsoleCtrlHandler(CountingHandler, true));
  ASSERT_EQ(std::raise(SIGINT), 0);
  // Events are handled in order: once this one is handled, SIGINT was too.
  plat::testing::RaiseConsoleCtrlEvent(plat::kCtrlLogoffEvent);
  // SIGINT and the logoff event make two. The counter is not reset, so SIGTERM and the break event
  // bring it to four below.
  EXPECT_EQ(g_events.load(), 2);
  EXPECT_EQ(g_lastType.load(), plat::kCtrlLogoffEvent);
  ASSERT_EQ(std::raise(SIGTERM), 0);
  plat::testing::RaiseConsoleCtrlEvent(plat::kCtrlBreakEvent);
  EXPECT_EQ(g_events.load(), 4);
  plat::SetConsoleCtrlHandler(nullptr, false);
}

}  // namespace
