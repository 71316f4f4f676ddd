// The object directory "\Device" as the native API shows it. On this host the
// directory is the folder named by QM_DEVICE_DIR: every socket in it is an
// object of type "Device"; a regular file is an object whose type is the file's
// first line (so tests can lay out names and types that no driver would
// create); sub-folders are of type "Directory"; names beginning with '.' are
// the simulated driver's own files and are not listed. Entries come in name
// order, so listings are stable.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

namespace plat {

struct UNICODE_STRING {
  std::uint16_t Length = 0;         // bytes, without terminator
  std::uint16_t MaximumLength = 0;  // bytes
  char16_t* Buffer = nullptr;
};

struct OBJECT_DIRECTORY_INFORMATION {
  UNICODE_STRING Name;
  UNICODE_STRING TypeName;
};

inline constexpr std::uint32_t kObjCaseInsensitive = 0x40;

struct OBJECT_ATTRIBUTES {
  std::uint32_t Length = sizeof(OBJECT_ATTRIBUTES);
  HANDLE RootDirectory = nullptr;
  const UNICODE_STRING* ObjectName = nullptr;
  std::uint32_t Attributes = 0;
};

// The ntdll entry points that device discovery looks up at run time.
struct NtDirectoryApi {
  NTSTATUS (*NtOpenDirectoryObject)(HANDLE* directory, std::uint32_t access, const OBJECT_ATTRIBUTES* attributes);
  // Fills `buffer` with OBJECT_DIRECTORY_INFORMATION entries, a zeroed entry,
  // then the strings. kMoreEntries when not every entry fitted.
  NTSTATUS (*NtQueryDirectoryObject)(HANDLE directory, void* buffer, std::uint32_t length, bool returnSingleEntry,
                                     bool restartScan, std::uint32_t* context, std::uint32_t* returnLength);
  NTSTATUS (*NtClose)(HANDLE handle);
  void (*RtlInitUnicodeString)(UNICODE_STRING* target, const char16_t* source);
  std::int32_t (*RtlCompareUnicodeString)(const UNICODE_STRING* a, const UNICODE_STRING* b, bool caseInsensitive);
};

enum class NtdllLoad { kOk, kModuleMissing, kEntryPointMissing };

// Looks up the entry points. kModuleMissing sets *error to the Windows code.
NtdllLoad LoadNtDirectoryApi(const NtDirectoryApi** api, std::uint32_t* error);

std::uint32_t LsaNtStatusToWinError(NTSTATUS status);

namespace testing {
// Makes the next LoadNtDirectoryApi calls fail the given way (kOk restores).
void SetNtdllLoadResult(NtdllLoad result);
}  // namespace testing

}  // namespace plat
