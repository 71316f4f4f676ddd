// The registry under HKEY_LOCAL_MACHINE, as the tools and the simulated driver
// share it on this host: one persistent hierarchical key store in the folder
// named by QM_REGISTRY_DIR (default: $HOME/.qm-registry).
//
// Layout: every key is a folder (HKLM/SYSTEM/CurrentControlSet/...); its values
// are the file ".values" in that folder. Key and value names are found without
// regard to (ASCII) case, as on Windows, and keep the case they were created
// with. Subkeys are enumerated by index in name order (case-insensitive), which
// stays stable while the key is unchanged.
//
// Several processes may use the store at once: every change takes the lock file
// ".lock" of the store, and a values file is replaced in one step (a temporary
// file beside it, flushed, renamed, the folder flushed), so a reader sees the
// old values or the new ones and a crash leaves one of the two.
//
// Failures can be injected per operation: in-process with
// testing::InjectRegistryFailure, and for child processes with
// QM_REGISTRY_FAIL="OP[@TEXT]=CODE[,...]" (OP one of open, create, queryinfo,
// enumkey, queryvalue, setvalue; with @TEXT only for keys whose path contains
// TEXT, without regard to case; the operation then fails with Windows error
// CODE every time).
#pragma once

#include <cstdint>
#include <string>

namespace plat {

struct RegKeyObject;
using HKEY = RegKeyObject*;
// The predefined root; the only one the suite uses.
extern HKEY const HKEY_LOCAL_MACHINE;

inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_DWORD = 4;

// Results are Windows error codes (0 success).
inline constexpr long kErrorSuccess = 0;
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorAccessDenied = 5;
inline constexpr long kErrorInvalidHandle = 6;
inline constexpr long kErrorInvalidParameter = 87;
inline constexpr long kErrorMoreData = 234;
inline constexpr long kErrorNoMoreItems = 259;

// Opens an existing key below `parent` ("A\B\C"; empty: the parent itself).
long RegOpenKeyExW(HKEY parent, const char16_t* subKey, HKEY* result);
// Opens the key, creating it and any missing key above it.
long RegCreateKeyExW(HKEY parent, const char16_t* subKey, HKEY* result);
long RegCloseKey(HKEY key);
// Number of subkeys and of values (either pointer may be null).
long RegQueryInfoKeyW(HKEY key, std::uint32_t* subKeys, std::uint32_t* values);
// Name of the subkey at `index`; *nameChars holds the buffer's size in
// characters and receives the name's length (without the NUL).
// kErrorNoMoreItems past the last subkey, kErrorMoreData when it does not fit.
long RegEnumKeyExW(HKEY key, std::uint32_t index, char16_t* name, std::uint32_t* nameChars);
// A value's type and data. *size holds the buffer's size in bytes and receives
// the data's size; data may be null to ask for the size. kErrorMoreData when
// the buffer is too small. REG_SZ data is UTF-16 with its terminating zero as
// it was written.
long RegQueryValueExW(HKEY key, const char16_t* valueName, std::uint32_t* type, std::uint8_t* data,
                      std::uint32_t* size);
long RegSetValueExW(HKEY key, const char16_t* valueName, std::uint32_t type, const std::uint8_t* data,
                    std::uint32_t size);
// Removes a key and everything below it (the simulated driver withdraws the
// keys of its adapters with it).
long RegDeleteTreeW(HKEY parent, const char16_t* subKey);

// The host folder of the store.
std::string RegistryRoot();

namespace testing {
enum class RegOp { kOpen, kCreate, kQueryInfo, kEnumKey, kQueryValue, kSetValue };
// The next `count` calls of `op` (on keys whose path contains `pathPart`,
// without regard to case; empty: any key) fail with `code`; count < 0: always.
void InjectRegistryFailure(RegOp op, long code, int count, const std::u16string& pathPart = u"");
void ClearRegistryFailures();
}  // namespace testing

}  // namespace plat
