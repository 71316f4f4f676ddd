/*
 * Runs command lines through plat::RunCommandLine and opens files through plat::OpenFile, with a
 * new folder in /tmp for each test. The fixture sends the command log into that folder; the tests
 * set the exit codes and the verifier's text through environment variables, then read the written
 * files back as raw bytes. A changed exit list is followed by ResetCommandExits before the next
 * command runs, since the calls take their codes from the list in turn.
 */
#include "platform/command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/textfile.h"

namespace {

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qm-cmd-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("QM_COMMAND_LOG", (dir_ + "/log").c_str(), 1);
    ::unsetenv("QM_COMMAND_EXIT");
    ::unsetenv("QM_VERIFIER_TEXT");
    plat::testing::ResetCommandExits();
  }
  void TearDown() override {
    ::unsetenv("QM_COMMAND_LOG");
    ::unsetenv("QM_COMMAND_EXIT");
    ::unsetenv("QM_VERIFIER_TEXT");
    // rmdir removes only an empty folder, so a test that leaves a file under a new name needs that
    // name removed here too. Removing a file the test never made just fails and is ignored.
    std::remove((dir_ + "/log").c_str());
    std::remove((dir_ + "/ans.txt").c_str());
    std::remove((dir_ + "/ro.txt").c_str());
    ::rmdir(dir_.c_str());
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

// Nothing reaches a shell: the line is recorded as given, known commands take
// their exit codes in turn, others exit 9009.
TEST_F(CommandLineTest, RecordsLinesAndTakesExitCodesInTurn) {
  ::setenv("QM_COMMAND_EXIT", "3,0,7", 1);
  plat::testing::ResetCommandExits();
  const std::string marker = dir_ + "/marker";
  EXPECT_EQ(plat::RunCommandLine(u"netsh a \"b c\""), 3);
  EXPECT_EQ(plat::RunCommandLine(u"touch " + std::u16string(marker.begin(), marker.end()) + u" & echo x"), 9009);
  EXPECT_EQ(plat::RunCommandLine(u"powershell -command x"), 0);
  EXPECT_EQ(plat::RunCommandLine(u"netsh again"), 7);
  // The list "3,0,7" went to netsh, powershell and netsh; the unknown touch took no entry, or
  // powershell would have got 7. Past the end of the list a known command exits 0.
  EXPECT_EQ(plat::RunCommandLine(u"netsh after the list"), 0);
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);  // never run
  EXPECT_EQ(Read("log"), "netsh a \"b c\"\ntouch " + marker +
                             " & echo x\npowershell -command x\nnetsh again\nnetsh after the list\n");
}

TEST_F(CommandLineTest, VerifierQueryWritesItsAnswerThroughTheFileLayer) {
  const std::u16string line = u"chcp 437 & verifier /query > \"" +
                              std::u16string(dir_.begin(), dir_.end()) + u"\\ans.txt\"";
  EXPECT_EQ(plat::RunCommandLine(line), 0);
  EXPECT_EQ(Read("ans.txt"), "");  // no text: no answer
  ::setenv("QM_VERIFIER_TEXT", "No drivers.\n", 1);
  ::setenv("QM_COMMAND_EXIT", "2", 1);
  plat::testing::ResetCommandExits();
  EXPECT_EQ(plat::RunCommandLine(line), 2);
  EXPECT_EQ(Read("ans.txt"), "");  // a failing command writes nothing
  EXPECT_EQ(plat::RunCommandLine(line), 0);
  // The text set ends in \n alone, but the file holds \r\n: the answer is written in text mode,
  // and Read opens it as binary to see that.
  EXPECT_EQ(Read("ans.txt"), "No drivers.\r\n");
}

// A file without write permission does not open for writing, even for root.
TEST_F(CommandLineTest, ReadOnlyFileRefusesWriteModes) {
  const std::string path = dir_ + "/ro.txt";
  std::ofstream(path) << "x";
  ::chmod(path.c_str(), 0444);
  for (const char* mode : {"r+", "r+t", "w", "a", "wb"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(plat::OpenFile(path, mode), nullptr);
  }
  std::FILE* f = plat::OpenFile(path, "r");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(Read("ro.txt"), "x");
}

}  // namespace
