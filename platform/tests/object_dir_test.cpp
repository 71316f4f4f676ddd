/*
 * Checks the NT object-directory calls, which here list the folder named by QM_DEVICE_DIR as
 * \Device. The fixture makes a fresh folder per test, and a file in it stands for an object, with
 * the type as its content. A listing runs through the function table from LoadNtDirectoryApi: fill
 * in the name, open, query, close. The variable and the scripted load result belong to the whole
 * process, so TearDown resets both.
 */
#include "platform/object_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/utf16.h"

namespace {

namespace fs = std::filesystem;

class ObjectDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qm-objdir-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("QM_DEVICE_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    ::unsetenv("QM_DEVICE_DIR");
    plat::testing::SetNtdllLoadResult(plat::NtdllLoad::kOk);
  }
  void AddObject(const std::string& name, const std::string& type) {
    std::ofstream(dir_ + "/" + name) << type << "\n";
  }
  // Lists through the native-style calls the way discovery does.
  NTSTATUS List(std::uint32_t bufferSize, std::vector<std::pair<std::string, std::string>>* out) {
    const plat::NtDirectoryApi* api = nullptr;
    std::uint32_t err = 0;
    EXPECT_EQ(plat::LoadNtDirectoryApi(&api, &err), plat::NtdllLoad::kOk);
    plat::UNICODE_STRING name;
    api->RtlInitUnicodeString(&name, u"\\Device");
    plat::OBJECT_ATTRIBUTES attrs;
    attrs.ObjectName = &name;
    attrs.Attributes = plat::kObjCaseInsensitive;
    HANDLE dir = nullptr;
    NTSTATUS s = api->NtOpenDirectoryObject(&dir, 0x20003, &attrs);
    if (s != 0) return s;
    // 64-bit elements align the buffer for the entry structs laid over it. The extra element
    // covers the division's remainder: 512 bytes give 65 elements, or 520 bytes.
    std::vector<std::uint64_t> buffer(bufferSize / 8 + 1);
    std::uint32_t context = 0, returned = 0;
    s = api->NtQueryDirectoryObject(dir, buffer.data(), bufferSize, false, true, &context, &returned);
    api->NtClose(dir);
    auto* info = reinterpret_cast<plat::OBJECT_DIRECTORY_INFORMATION*>(buffer.data());
    // An entry with a null name ends the list. Any status but success skips the loop, so out stays
    // empty on kMoreEntries too. Length counts bytes, hence the halving: "Serial0" has 14 bytes
    // and 7 units.
    for (; s == 0 && info->Name.Buffer; ++info) {
      out->emplace_back(plat::Utf16ToUtf8({info->Name.Buffer, info->Name.Length / 2u}),
                        plat::Utf16ToUtf8({info->TypeName.Buffer, info->TypeName.Length / 2u}));
    }
    return s;
  }
  std::string dir_;
};

TEST_F(ObjectDirTest, ListsEntriesInNameOrderWithTypesAndHidesDotFiles) {
  // B is added before A, so the expected order has to come from the listing and not from creation.
  AddObject("QuelMarUsbCard{B}", "Device");
  AddObject("QuelMarUsbCard{A}", "Device");
  AddObject("Serial0", "SymbolicLink");
  AddObject(".netclass", "friendly=x");
  fs::create_directory(dir_ + "/Sub");
  std::vector<std::pair<std::string, std::string>> entries;
  ASSERT_EQ(List(131072, &entries), ntstatus::kSuccess);
  std::vector<std::pair<std::string, std::string>> want = {
      {"QuelMarUsbCard{A}", "Device"}, {"QuelMarUsbCard{B}", "Device"}, {"Serial0", "SymbolicLink"},
      {"Sub", "Directory"}};
  EXPECT_EQ(entries, want);
}

TEST_F(ObjectDirTest, ABufferTooSmallForAllEntriesAnnouncesMoreEntries) {
  // Each name has 19 characters, 38 bytes in UTF-16, so 40 names need 1,520 bytes for their text
  // alone, far beyond the 512 offered.
  for (int i = 0; i < 40; ++i) AddObject("QuelMarUsbCard{" + std::to_string(100 + i) + "}", "Device");
  std::vector<std::pair<std::string, std::string>> entries;
  EXPECT_EQ(List(512, &entries), ntstatus::kMoreEntries);
}

TEST_F(ObjectDirTest, OpeningAnUnknownDirectoryOrAMissingFolderFails) {
  const plat::NtDirectoryApi* api = nullptr;
  std::uint32_t err = 0;
  ASSERT_EQ(plat::LoadNtDirectoryApi(&api, &err), plat::NtdllLoad::kOk);
  plat::UNICODE_STRING name;
  api->RtlInitUnicodeString(&name, u"\\Driver");
  plat::OBJECT_ATTRIBUTES attrs;
  attrs.ObjectName = &name;
  HANDLE dir = nullptr;
  EXPECT_EQ(api->NtOpenDirectoryObject(&dir, 0x20003, &attrs), ntstatus::kObjectNameNotFound);
  ::setenv("QM_DEVICE_DIR", (dir_ + "/absent").c_str(), 1);
  // attrs holds a pointer to name, so refilling name redirects the next open. The table was loaded
  // before the variable changed, so this open fails only if the folder is looked up after loading.
  api->RtlInitUnicodeString(&name, u"\\Device");
  NTSTATUS s = api->NtOpenDirectoryObject(&dir, 0x20003, &attrs);
  EXPECT_NE(s, ntstatus::kSuccess);
  EXPECT_EQ(plat::LsaNtStatusToWinError(s), 3u);
}

TEST_F(ObjectDirTest, LoadFailuresCanBeScriptedForDiscoveryTests) {
  const plat::NtDirectoryApi* api = nullptr;
  std::uint32_t err = 0;
  plat::testing::SetNtdllLoadResult(plat::NtdllLoad::kModuleMissing);
  EXPECT_EQ(plat::LoadNtDirectoryApi(&api, &err), plat::NtdllLoad::kModuleMissing);
  EXPECT_EQ(err, winerr::kModNotFound);
  // api started out null and a failed load must leave it so.
  EXPECT_EQ(api, nullptr);
  plat::testing::SetNtdllLoadResult(plat::NtdllLoad::kEntryPointMissing);
  EXPECT_EQ(plat::LoadNtDirectoryApi(&api, &err), plat::NtdllLoad::kEntryPointMissing);
}

TEST_F(ObjectDirTest, PrefixComparisonIsCaseSensitiveUnlessAsked) {
  const plat::NtDirectoryApi* api = nullptr;
  std::uint32_t err = 0;
  ASSERT_EQ(plat::LoadNtDirectoryApi(&api, &err), plat::NtdllLoad::kOk);
  plat::UNICODE_STRING a, b;
  api->RtlInitUnicodeString(&a, u"QuelMarCard");
  api->RtlInitUnicodeString(&b, u"quelmarcard");
  // The order of the two strings is left open; just equal or not equal counts.
  EXPECT_NE(api->RtlCompareUnicodeString(&a, &b, false), 0);
  EXPECT_EQ(api->RtlCompareUnicodeString(&a, &b, true), 0);
}

}  // namespace
