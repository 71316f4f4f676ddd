/*
 * Checks file helpers that give Windows file behaviour on a POSIX host: CR LF text mode, names
 * matched without regard to case, backslash paths, replacement in one step and moves that refuse
 * to overwrite. Each test works in its own temporary folder. Put and Bytes bypass the helpers with
 * plain binary streams, so the expectations compare what is really on disk.
 */
#include "platform/filelock.h"
#include "platform/textfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qm_textfile_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Files a test made read-only go too, since deleting on POSIX needs write permission on the
  // folder, not on the file.
  void TearDown() override { fs::remove_all(dir_); }

  // A missing file reads as an empty string, so a test that must tell the two apart has to check
  // existence itself.
  std::string Bytes(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }

  std::string dir_;
};

TEST_F(TextFileTest, TextModeWritesCrLfAndReadsItBackAsNewline) {
  // A mode without "b" means text. The three newlines each gain a CR on disk, so 12 characters
  // become 15 bytes.
  std::FILE* f = plat::OpenFile(dir_ + "/a.log", "w+");
  ASSERT_NE(f, nullptr);
  std::fputs("one\ntwo\n\nend", f);
  std::fclose(f);
  EXPECT_EQ(Bytes("a.log"), "one\r\ntwo\r\n\r\nend");

  f = plat::OpenFile(dir_ + "/a.log", "r+t");
  ASSERT_NE(f, nullptr);
  char line[32];
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "one\n");
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "two\n");
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "\n");
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "end");
  EXPECT_EQ(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
}

TEST_F(TextFileTest, LoneCrStaysAndCrLfAcrossTheReadBufferIsJoined) {
  // A CR LF pair that straddles the 4,096-byte read-ahead must still become "\n".
  std::string bytes(4095, 'x');
  // The CR is byte 4,096, the last of the first read-ahead, and its LF opens the next one. The
  // reader must hold the CR back until it sees what follows. The CR between A and B has no LF
  // after it and stays.
  bytes += "\r\nA\rB\r\n";
  Put("b.txt", bytes);
  std::FILE* f = plat::OpenFile(dir_ + "/b.txt", "r");
  ASSERT_NE(f, nullptr);
  std::string text;
  // An int, so that EOF stays distinct from the byte values.
  int ch;
  while ((ch = std::fgetc(f)) != EOF) text.push_back(static_cast<char>(ch));
  std::fclose(f);
  EXPECT_EQ(text, std::string(4095, 'x') + "\nA\rB\n");
}

TEST_F(TextFileTest, BinaryModeKeepsBytesAndAppendAddsAtTheEnd) {
  std::FILE* f = plat::OpenFile(dir_ + "/c.bin", "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("a\nb", f);
  std::fclose(f);
  EXPECT_EQ(Bytes("c.bin"), "a\nb");
  // Reopened without "b", the file is now in text mode: the appended newlines become CR LF, while
  // the bare one written before stays as it is.
  f = plat::OpenFile(dir_ + "/c.bin", "a+");
  ASSERT_NE(f, nullptr);
  std::fputs("\nz\n", f);
  std::fclose(f);
  EXPECT_EQ(Bytes("c.bin"), "a\nb\r\nz\r\n");
}

TEST_F(TextFileTest, NamesAreFoundWithoutRegardToCaseAndKeepTheirSpelling) {
  fs::create_directories(dir_ + "/Tool/X64");
  Put("Tool/QMOTPTOOLUI.CFG", "GUI_MODE=1\r\n");
  Put("Tool/X64/EF7320BvB.CFG", "old\r\n");
  // Backslashes, another case in folder and file, a ".." step.
  EXPECT_EQ(plat::ResolvePath(dir_ + "\\tool\\x64\\..\\QmOtptoolUI.cfg"), dir_ + "/Tool/X64/../QMOTPTOOLUI.CFG");
  std::FILE* f = plat::OpenFile(dir_ + "/tool/x64/ef7320bvb.cfg", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("new\n", f);
  std::fclose(f);
  // Rewritten under the name it already had; no second file.
  EXPECT_EQ(Bytes("Tool/X64/EF7320BvB.CFG"), "new\r\n");
  // One entry in the folder proves that the write reused the existing file and did not create a
  // lower-case twin beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/Tool/X64"), fs::directory_iterator()), 1);
  // A name that matches nothing is created as given.
  EXPECT_EQ(plat::ResolvePath(dir_ + "/Tool/New.log"), dir_ + "/Tool/New.log");
  EXPECT_TRUE(plat::RemoveFile(dir_ + "/TOOL/qmotptoolui.cfg"));
  EXPECT_FALSE(fs::exists(dir_ + "/Tool/QMOTPTOOLUI.CFG"));
  EXPECT_FALSE(plat::RemoveFile(dir_ + "/Tool/missing.cfg"));
}

TEST_F(TextFileTest, WindowsFormOfAHostPathResolvesBackToIt) {
  fs::create_directories(dir_ + "/Fw Dir");
  Put("Fw Dir/7330ApFl.Bin", "image");
  const std::string host = dir_ + "/Fw Dir/7330ApFl.Bin";
  const std::string windows = plat::WindowsPathOf(host);
  EXPECT_EQ(windows.find('/'), std::string::npos) << windows;
  EXPECT_EQ(windows.front(), '\\');
  // The tail is 20 characters long: 1 + 6 for the folder and 1 + 12 for the file. The part before
  // it depends on the temporary folder's name.
  EXPECT_EQ(windows.substr(windows.size() - 20), "\\Fw Dir\\7330ApFl.Bin");  // case and blanks kept
  EXPECT_EQ(plat::ResolvePath(windows), host);
  std::string bytes;
  ASSERT_TRUE(plat::ReadWholeFile(windows, bytes, 64));
  EXPECT_EQ(bytes, "image");
}

TEST_F(TextFileTest, AtomicWriteReplacesTheFileUnderItsOwnNameAndLeavesNoTemporary) {
  Put("EF7320BvB.CFG", "NODEID = 02 51 4D 68 00 01\r\n");
  // The last argument selects text mode, turning "\n" into CR LF; with false, as for raw.bin
  // below, the bytes go out unchanged.
  ASSERT_TRUE(plat::WriteFileAtomically(dir_ + "\\ef7320bvb.cfg", "NODEID = 02 51 4D 68 00 02\n", true));
  EXPECT_EQ(Bytes("EF7320BvB.CFG"), "NODEID = 02 51 4D 68 00 02\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  // The explicit length keeps the zero byte, at which a plain literal would end.
  ASSERT_TRUE(plat::WriteFileAtomically(dir_ + "/raw.bin", std::string("\n\0\n", 3), false));
  EXPECT_EQ(Bytes("raw.bin"), std::string("\n\0\n", 3));
  // A folder that does not exist: refused, nothing written.
  EXPECT_FALSE(plat::WriteFileAtomically(dir_ + "/no/such/file", "x", true));
  // A read-only file keeps its content and its mode; no temporary is left.
  ASSERT_EQ(::chmod((dir_ + "/EF7320BvB.CFG").c_str(), 0444), 0);
  // POSIX lets a rename replace a read-only file when the folder is writable, so the refusal has
  // to come from the helper itself.
  EXPECT_FALSE(plat::WriteFileAtomically(dir_ + "/EF7320BvB.CFG", "NODEID = 02 51 4D 68 00 03\n", true));
  EXPECT_EQ(Bytes("EF7320BvB.CFG"), "NODEID = 02 51 4D 68 00 02\r\n");
  EXPECT_EQ(fs::status(dir_ + "/EF7320BvB.CFG").permissions(), fs::perms(0444));
  // Two entries: the CFG file and raw.bin.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
  // A writable one keeps its mode across the replacement.
  ASSERT_EQ(::chmod((dir_ + "/raw.bin").c_str(), 0640), 0);
  ASSERT_TRUE(plat::WriteFileAtomically(dir_ + "/raw.bin", "x", false));
  // A newly created temporary would have a mode of its own, so the old file's mode must be carried
  // over.
  EXPECT_EQ(fs::status(dir_ + "/raw.bin").permissions(), fs::perms(0640));
}

TEST_F(TextFileTest, ReadOnlyFileReadsExactlyAndNeverWrites) {
  Put("IMAGE.ISO", "0123456789");
  ASSERT_EQ(::chmod((dir_ + "/IMAGE.ISO").c_str(), 0444), 0);  // read-only files open too
  plat::ReadOnlyFile f;
  ASSERT_TRUE(f.Open(dir_ + "\\image.iso"));  // found without regard to case
  EXPECT_EQ(f.Size(), 10u);
  char buf[8] = {};
  ASSERT_TRUE(f.ReadAt(3, buf, 4));
  EXPECT_EQ(std::string(buf, 4), "3456");
  ASSERT_TRUE(f.ReadAt(6, buf, 4));  // up to the last byte
  EXPECT_EQ(std::string(buf, 4), "6789");
  // Bytes 7 to 10 would be needed but the last is 9. A read that cannot be filled fails as a whole
  // and is not reported as a partial one.
  EXPECT_FALSE(f.ReadAt(7, buf, 4));   // short
  EXPECT_FALSE(f.ReadAt(10, buf, 1));  // at the end
  EXPECT_FALSE(f.ReadAt(1000, buf, 1));
  plat::ReadOnlyFile second;  // a second reader of the same file at once
  ASSERT_TRUE(second.Open(dir_ + "/IMAGE.ISO"));
  EXPECT_TRUE(second.ReadAt(0, buf, 1));
  f.Close();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(f.ReadAt(0, buf, 1));
  EXPECT_EQ(Bytes("IMAGE.ISO"), "0123456789");
  // A closed object may be opened again; here both attempts fail because of the path.
  EXPECT_FALSE(f.Open(dir_ + "/missing.iso"));
  EXPECT_FALSE(f.Open(dir_));  // a folder is no file
}

TEST_F(TextFileTest, MissingFileAndBadModeFail) {
  // "r+" needs an existing file and does not create one.
  EXPECT_EQ(plat::OpenFile(dir_ + "/missing.cfg", "r+t"), nullptr);
  EXPECT_EQ(plat::OpenFile(dir_ + "/x", "q"), nullptr);
  EXPECT_EQ(plat::OpenFile(dir_ + "/x", ""), nullptr);
}

}  // namespace

namespace {

// A plain POSIX rename would overwrite an existing target, and on a case-sensitive disk would not
// even notice one spelled differently. The helper therefore has to look for the target without
// regard to case first.
TEST_F(TextFileTest, MoveNeverReplacesAnExistingFileOfAnyCase) {
  Put("counter_MAC01.log", "new");
  Put("COUNTER_mac02.log", "old");
  // The target exists under another case: nothing moves, nothing is lost.
  EXPECT_FALSE(plat::MoveFileNoReplace(dir_ + "/counter_MAC01.log", dir_ + "/counter_mac02.LOG"));
  EXPECT_EQ(Bytes("counter_MAC01.log"), "new");
  EXPECT_EQ(Bytes("COUNTER_mac02.log"), "old");
  // This target differs in more than case from both files present, so the move goes through and
  // takes the spelling given.
  EXPECT_TRUE(plat::MoveFileNoReplace(dir_ + "/counter_MAC01.log", dir_ + "/counter_Mac01_loop3.log"));
  EXPECT_FALSE(fs::exists(dir_ + "/counter_MAC01.log"));
  EXPECT_EQ(Bytes("counter_Mac01_loop3.log"), "new");
  EXPECT_FALSE(plat::MoveFileNoReplace(dir_ + "/missing.log", dir_ + "/other.log"));
}

}  // namespace
