// Files as the Windows C runtime and file system give them to the tools.
//
// - Paths may use '\' or '/' as separator ("..\QmOtptoolUI.cfg").
// - File names are found without regard to case, and a file that exists under
//   another case ("EF1234.CFG" for "EF1234.cfg") is opened, rewritten or removed
//   under the name it already has: on Windows it is one file.
// - Text mode (any mode without 'b'): every "\n" written becomes CR LF on disk
//   and every CR LF read comes back as "\n"; a lone CR passes unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The host path for a Windows path: separators turned into '/', and every
// component that does not exist under its own spelling replaced by the entry of
// its folder that matches it without regard to (ASCII) case. Components that
// match nothing are kept as given, so a new file is created under that name.
std::string ResolvePath(std::string_view windowsPath);

// The Windows form of a host path, as a Windows file dialog gives it: every
// '/' turned into '\' (ResolvePath turns them back). A program that takes
// switches beginning with '/' then cannot read an absolute host path as one.
std::string WindowsPathOf(std::string_view hostPath);

// fopen with the C runtime's modes "r", "w", "a", each optionally with '+',
// and 't' or 'b'. Without 'b' the stream is in text mode as above.
// Returns nullptr (errno set) when the file cannot be opened; a file without
// write permission is not opened for writing, even for root.
std::FILE* OpenFile(std::string_view windowsPath, const char* mode);

// The descriptor under a stream that OpenFile gave, text mode included; -1
// for none.
int DescriptorOf(std::FILE* file);

// The names of the regular files in a folder ("" for the current one) that
// begin with `prefix` without regard to case, at most `limit` of them, in the
// folder's own order; none when the folder cannot be read.
std::vector<std::string> FilesBeginningWith(std::string_view windowsFolder, std::string_view prefix,
                                            std::size_t limit);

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

// An existing file opened for reading only, shared with every other reader
// and writer (the image writers' files: nothing is ever written to them).
// Reads are positioned, so there is no file pointer to share or to lose, and
// a read that gets fewer bytes than asked for is a failure.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile() { Close(); }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // False when the file does not exist, is no regular file or cannot be read.
  bool Open(std::string_view windowsPath);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // The size as it was when the file was opened.
  std::uint64_t Size() const { return size_; }
  // Exactly `length` bytes from `offset` on; false on an error or a short read
  // (an offset at or past the end included).
  bool ReadAt(std::uint64_t offset, void* dest, std::size_t length) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace plat
