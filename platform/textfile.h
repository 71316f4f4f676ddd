// Files as the Windows C runtime and file system give them to the tools.
//
// - Paths may use '\' or '/' as separator ("..\QmOtptoolUI.cfg").
// - File names are found without regard to case, and a file that exists under
//   another case ("EF1234.CFG" for "EF1234.cfg") is opened, rewritten or removed
//   under the name it already has: on Windows it is one file.
// - Text mode (any mode without 'b'): every "\n" written becomes CR LF on disk
//   and every CR LF read comes back as "\n"; a lone CR passes unchanged.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace plat {

// The host path for a Windows path: separators turned into '/', and every
// component that does not exist under its own spelling replaced by the entry of
// its folder that matches it without regard to (ASCII) case. Components that
// match nothing are kept as given, so a new file is created under that name.
std::string ResolvePath(std::string_view windowsPath);

// fopen with the C runtime's modes "r", "w", "a", each optionally with '+',
// and 't' or 'b'. Without 'b' the stream is in text mode as above.
// Returns nullptr (errno set) when the file cannot be opened; a file without
// write permission is not opened for writing, even for root.
std::FILE* OpenFile(std::string_view windowsPath, const char* mode);

// Deletes the file; false when there was nothing to delete or it failed.
bool RemoveFile(std::string_view windowsPath);

// Replaces the whole file in one step: the content goes to a temporary file in
// the same folder, which is flushed to disk and then renamed over the file (under
// the name the file already has). With `textMode` every "\n" is stored as CR LF.
// As on Windows, a file marked read-only (no write permission for anyone) is
// not replaced: false, and the file keeps its content.
bool WriteFileAtomically(std::string_view windowsPath, std::string_view content, bool textMode);

// Moves a file to a new name that must not exist yet (MoveFile without
// MOVEFILE_REPLACE_EXISTING): false, and nothing changed, when the target
// exists or the move fails.
bool MoveFileNoReplace(std::string_view fromWindowsPath, std::string_view toWindowsPath);

}  // namespace plat
