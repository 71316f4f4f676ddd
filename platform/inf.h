// The Windows folder and its driver packages, as the driver-installation check
// reads them: the folder (QM_WINDOWS_DIR; without it the folder cannot be had),
// file search with wildcards in it, and the INF reader of SetupAPI for the
// lines of a section.
//
// INF files are 8-bit text or UTF-16LE with a byte-order mark. A line is
// "key = field1, field2, ..." (or fields alone); ';' starts a comment outside
// double quotes; quotes group a field and are removed. A file opened with
// kInfStyleWin4 must have a [Version] section with a Signature line, as
// SetupAPI requires. Files are read up to 1 MiB.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

namespace plat {

// The Windows folder as a path; its length in characters, or the size needed
// (with the NUL) when `size` is too small, or 0 when there is none.
std::uint32_t GetWindowsDirectoryW(char16_t* buffer, std::uint32_t size);

struct WIN32_FIND_DATAW {
  std::uint32_t dwFileAttributes;
  char16_t cFileName[260];
};
// Files of one folder whose names match the pattern's last component ('*' and
// '?', without regard to case), in name order. INVALID_HANDLE_VALUE (last error
// 2) when none matches.
HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data);
bool FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
bool FindClose(HANDLE find);

inline constexpr std::uint32_t kInfStyleWin4 = 2;
struct InfObject;
using HINF = InfObject*;
inline HINF const kInvalidInf = nullptr;
struct INFCONTEXT {
  HINF inf;
  std::uint32_t section;
  std::uint32_t line;
};

// A bare file name is looked for in the INF folder of the Windows folder; a
// path is used as given. nullptr (last error set) when it cannot be opened.
HINF SetupOpenInfFileW(const char16_t* fileName, const char16_t* infClass, std::uint32_t style,
                       std::uint32_t* errorLine);
// The first line of `section` whose key is `key` (both without regard to case).
bool SetupFindFirstLineW(HINF inf, const char16_t* section, const char16_t* key, INFCONTEXT* context);
// Field `index` of the line (0 the key, 1 the first value). `required` gets the
// size with the NUL; false (last error 122) when the buffer is too small.
bool SetupGetStringFieldW(const INFCONTEXT* context, std::uint32_t index, char16_t* buffer, std::uint32_t size,
                          std::uint32_t* required);
void SetupCloseInfFile(HINF inf);

}  // namespace plat
