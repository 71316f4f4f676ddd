/*
 * Presents one host folder as an object directory through a table of function pointers shaped like
 * the native calls. A caller gets the table from LoadNtDirectoryApi, opens a directory, queries it
 * repeatedly with the same context variable, and closes it. The handle keeps the folder path and a
 * magic number; the scan position lives in the caller's context, and each query reads the folder
 * again. The only shared mutable state is the load result, an atomic that tests set to make the
 * lookup fail.
 */
#include "platform/object_dir.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/device_io.h"
#include "platform/utf16.h"

namespace plat {
namespace {

std::atomic<NtdllLoad> g_loadResult{NtdllLoad::kOk};

struct DirectoryHandle {
  static constexpr std::uint32_t kMagic = 0x4F424A44;  // "OBJD"
  std::uint32_t magic = kMagic;
  std::string folder;
};

struct Entry {
  std::u16string name;
  std::u16string type;
};

std::u16string View(const UNICODE_STRING* s) {
  if (!s || !s->Buffer) return {};
  return std::u16string(s->Buffer, s->Length / sizeof(char16_t));
}

char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

NTSTATUS OpenDirectory(HANDLE* directory, std::uint32_t, const OBJECT_ATTRIBUTES* attributes) {
  if (!directory || !attributes || !attributes->ObjectName) return ntstatus::kInvalidParameter;
  std::u16string name = View(attributes->ObjectName);
  std::u16string folded = name;
  bool ci = (attributes->Attributes & kObjCaseInsensitive) != 0;
  // Fold raises letters, so the insensitive test is against the upper-case spelling: \device
  // becomes \DEVICE and matches, while without the attribute only \Device does.
  if (ci) std::transform(folded.begin(), folded.end(), folded.begin(), Fold);
  // The only directory this host has is the device directory.
  if (folded != (ci ? u"\\DEVICE" : u"\\Device")) return ntstatus::kObjectNameNotFound;
  struct stat st{};
  std::string folder = DeviceDirectory();
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ntstatus::kObjectPathNotFound;
  auto* handle = new DirectoryHandle();
  handle->folder = folder;
  *directory = handle;
  return ntstatus::kSuccess;
}

std::vector<Entry> ListFolder(const std::string& folder) {
  std::vector<Entry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return entries;
  while (dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name.empty() || name[0] == '.') continue;
    std::string full = folder + "/" + name;
    struct stat st{};
    // lstat does not follow links, so a symbolic link is listed as one, not as what it points to.
    // An entry that vanished since readdir is skipped.
    if (::lstat(full.c_str(), &st) != 0) continue;
    std::string type;
    if (S_ISSOCK(st.st_mode)) {
      type = "Device";
    } else if (S_ISDIR(st.st_mode)) {
      type = "Directory";
    } else if (S_ISLNK(st.st_mode)) {
      type = "SymbolicLink";
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(full);
      std::getline(in, type);
      if (type.size() > 64) type.resize(64);
    } else {
      continue;
    }
    entries.push_back({Utf8ToUtf16(name), Utf8ToUtf16(type)});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// Returns as many entries as fit from index *context on, and moves *context past them. With five
// entries, a start of 2 and room for two, *context becomes 4 and the status is kMoreEntries; the
// next call returns the last entry with kSuccess, the one after it kNoMoreEntries. The index
// refers to a fresh sorted listing, so files added or removed between calls shift what it points
// at.
NTSTATUS QueryDirectory(HANDLE directory, void* buffer, std::uint32_t length, bool returnSingleEntry, bool restartScan,
                        std::uint32_t* context, std::uint32_t* returnLength) {
  auto* handle = static_cast<DirectoryHandle*>(directory);
  if (!handle || handle->magic != DirectoryHandle::kMagic || !buffer || !context) return ntstatus::kInvalidParameter;
  std::vector<Entry> entries = ListFolder(handle->folder);
  std::uint32_t start = restartScan ? 0 : *context;
  if (start >= entries.size()) return ntstatus::kNoMoreEntries;
  std::size_t maxCount = returnSingleEntry ? 1 : entries.size() - start;

  // Entries first, then a zeroed terminator entry, then the strings, as the
  // native call lays them out.
  auto fits = [&](std::size_t count) {
    // The extra one is the terminator entry. With 64-bit pointers an entry takes 32 bytes, so one
    // object A of type Device needs 2 * 32 + (2 + 7) * 2 = 82 bytes.
    std::size_t bytes = (count + 1) * sizeof(OBJECT_DIRECTORY_INFORMATION);
    for (std::size_t i = 0; i < count; ++i) {
      const Entry& e = entries[start + i];
      bytes += (e.name.size() + 1 + e.type.size() + 1) * sizeof(char16_t);
    }
    return bytes <= length;
  };
  std::size_t count = 0;
  while (count < maxCount && fits(count + 1)) ++count;
  // Not even one entry fits. *context is left alone, so a retry with a larger buffer resumes at
  // the same entry.
  if (count == 0) return ntstatus::kBufferTooSmall;

  std::memset(buffer, 0, length);
  auto* info = static_cast<OBJECT_DIRECTORY_INFORMATION*>(buffer);
  // count + 1 steps over the terminator, which the memset has already zeroed. The strings lie in
  // the caller's own buffer, so the Buffer pointers are valid only as long as it is.
  auto* strings = reinterpret_cast<char16_t*>(info + count + 1);
  auto place = [&](UNICODE_STRING* target, const std::u16string& s) {
    std::memcpy(strings, s.data(), s.size() * sizeof(char16_t));
    strings[s.size()] = 0;
    target->Buffer = strings;
    target->Length = static_cast<std::uint16_t>(s.size() * sizeof(char16_t));
    target->MaximumLength = static_cast<std::uint16_t>((s.size() + 1) * sizeof(char16_t));
    strings += s.size() + 1;
  };
  for (std::size_t i = 0; i < count; ++i) {
    place(&info[i].Name, entries[start + i].name);
    place(&info[i].TypeName, entries[start + i].type);
  }
  *context = static_cast<std::uint32_t>(start + count);
  if (returnLength) {
    *returnLength = static_cast<std::uint32_t>(reinterpret_cast<std::uint8_t*>(strings) -
                                               static_cast<std::uint8_t*>(buffer));
  }
  return (start + count < entries.size()) ? ntstatus::kMoreEntries : ntstatus::kSuccess;
}

NTSTATUS CloseDirectory(HANDLE handle) {
  auto* d = static_cast<DirectoryHandle*>(handle);
  if (!d || d->magic != DirectoryHandle::kMagic) return ntstatus::kInvalidParameter;
  d->magic = 0;
  delete d;
  return ntstatus::kSuccess;
}

void InitString(UNICODE_STRING* target, const char16_t* source) {
  std::size_t n = source ? U16Length(source, 32766) : 0;
  // The string is borrowed, not copied, so source must outlive target. For 32766 characters Length
  // is 65532 and MaximumLength 65534, which both still fit in 16 bits.
  target->Buffer = const_cast<char16_t*>(source);
  target->Length = static_cast<std::uint16_t>(n * sizeof(char16_t));
  target->MaximumLength = static_cast<std::uint16_t>(source ? (n + 1) * sizeof(char16_t) : 0);
}

// Returns only the sign of the order. When one string is a prefix of the other the shorter comes
// first: HID against HID0 gives -1.
std::int32_t CompareString(const UNICODE_STRING* a, const UNICODE_STRING* b, bool caseInsensitive) {
  std::size_t na = a->Length / sizeof(char16_t), nb = b->Length / sizeof(char16_t);
  std::size_t n = std::min(na, nb);
  for (std::size_t i = 0; i < n; ++i) {
    char16_t ca = caseInsensitive ? Fold(a->Buffer[i]) : a->Buffer[i];
    char16_t cb = caseInsensitive ? Fold(b->Buffer[i]) : b->Buffer[i];
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

const NtDirectoryApi kApi = {OpenDirectory, QueryDirectory, CloseDirectory, InitString, CompareString};

}  // namespace

// On failure *api is null. *error is written only for a missing module; with a missing entry point
// it keeps the caller's value.
NtdllLoad LoadNtDirectoryApi(const NtDirectoryApi** api, std::uint32_t* error) {
  NtdllLoad r = g_loadResult.load();
  *api = nullptr;
  if (r == NtdllLoad::kModuleMissing) {
    if (error) *error = winerr::kModNotFound;
    return r;
  }
  if (r == NtdllLoad::kEntryPointMissing) return r;
  *api = &kApi;
  return NtdllLoad::kOk;
}

std::uint32_t LsaNtStatusToWinError(NTSTATUS status) {
  switch (status) {
    case ntstatus::kSuccess: return 0;
    case ntstatus::kObjectNameNotFound: return winerr::kFileNotFound;
    case ntstatus::kObjectPathNotFound: return 3;  // ERROR_PATH_NOT_FOUND
    case ntstatus::kAccessDenied: return winerr::kAccessDenied;
    case ntstatus::kInvalidParameter: return winerr::kInvalidParameter;
    case ntstatus::kBufferTooSmall: return winerr::kInsufficientBuffer;
    default: return 317;  // ERROR_MR_MID_NOT_FOUND, what Windows gives for an unmapped status
  }
}

namespace testing {
void SetNtdllLoadResult(NtdllLoad result) { g_loadResult.store(result); }
}  // namespace testing

}  // namespace plat
