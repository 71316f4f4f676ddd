// Files that must survive a crash, and the lock that keeps a second instance of
// a tool out of its folder.
//
// A file that matters is replaced in steps: its new content goes to a temporary
// file beside it (same folder, so the rename cannot cross file systems), which is
// flushed to disk and renamed over the file under the name the file already has
// (found without regard to case, as on Windows), and then the folder itself is
// flushed so that the rename is on disk too. A crash between any two steps leaves
// either the old file or the new one. The steps are separate so that a caller
// that writes two files in order (a backup, then the file) can stop between them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace plat {

// Exclusive lock on a lock file, held by this object until Release or its end.
// The lock belongs to the open file, so a second holder in the same process is
// refused as well as one in another process; the system drops it when the
// process ends, however it ends.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Creates the file when missing and takes the lock without waiting. False
  // when another holder has it (errno EWOULDBLOCK) or the file cannot be
  // created or opened (errno says why).
  bool TryAcquire(std::string_view windowsPath);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The whole file in binary, at most `limit` bytes. False when it cannot be read
// or is longer.
bool ReadWholeFile(std::string_view windowsPath, std::string& bytes, std::size_t limit);

// The host path a replacement of `windowsPath` replaces: the file a symbolic
// link names (links followed to the end, whether that file exists or not), in
// its own folder; the path itself when it is no link or a chain of links that
// does not end. The temporary file, the rename, the
// stale temporary files and the folder flush below all go there, so the link
// stays a link and every name that reaches the file sees the new content.
std::string ReplacementTarget(std::string_view windowsPath);

// A new, empty temporary file in the folder of `windowsPath`, opened for binary
// writing; its host path goes to `tempPath`, its name is "." + the file's name
// + ".qmtmp" + six characters. nullptr on failure. The file stays locked
// (as FileLock locks) until the stream is closed: a file that is still being
// written is never taken for a stale one, while a killed writer's lock goes
// with its process.
std::FILE* CreateTempFileBeside(std::string_view windowsPath, std::string& tempPath);

// Writes a new file under exactly `name` in `windowsFolder` ("" the current
// folder), flushed to disk as FlushFileToDisk does, and then the folder
// flushed. For a program's own files under names it makes, which it writes
// once and never replaces: the name is not looked for without regard to case
// (that would read the whole folder). False, with errno, when a file of the
// name is there (EEXIST) or the bytes did not reach the disk; a file it began
// is removed again.
bool WriteNewFile(std::string_view windowsFolder, std::string_view name, std::string_view bytes);

// Keeps the lock of a temporary file from CreateTempFileBeside after its
// stream is closed, until the file is renamed or removed: the close comes
// before the rename (a close that fails leaves the old file in place).
class TempFileHold {
 public:
  TempFileHold() = default;
  ~TempFileHold();
  TempFileHold(const TempFileHold&) = delete;
  TempFileHold& operator=(const TempFileHold&) = delete;

  // False when the stream has no descriptor to share.
  bool Take(std::FILE* stream);
  void Release();

 private:
  int fd_ = -1;
};

// Writes the stream's buffer and makes the system put the data on disk.
// Failures can be injected, as a full disk (28) or a failing one (5) gives
// them: QM_FILE_FAIL="TEXT=ERRNO[@N][,...]" makes every flush of a file
// whose host path contains TEXT fail with that errno (from the N-th such
// flush of the process on), in this process and the child processes it
// starts (testing::InjectFlushFailure in-process). "TEXT=kill[@N]" lets that
// flush put the data on disk and then kills the process, as a power cut
// would.
bool FlushFileToDisk(std::FILE* file);

// Renames the temporary file (a host path from CreateTempFileBeside) over the
// file, under the name it already has. As on Windows, a file marked read-only
// (no write permission for anyone) is not replaced.
bool ReplaceWithTemp(const std::string& tempPath, std::string_view windowsPath);

// Deletes a temporary file left by a failed replacement (a host path).
bool RemoveTempFile(const std::string& tempPath);

// Deletes the temporary files that replacements of this file (by its name,
// without regard to case) left behind when their process was killed before
// the rename. Returns how many were removed. A temporary file whose stream
// is open in any process (its lock is held) is in use and stays: one tool
// folder's lock does not keep out a tool of another folder that reaches the
// same file through a link.
int RemoveStaleTempFilesOf(std::string_view windowsPath);

// Flushes the folder that holds the file, so that renames in it are on disk.
bool FlushFolderOf(std::string_view windowsPath);

// What a replacement of `windowsPath` would meet: nothing there, a regular
// file that it may replace (its size in *size), a regular file that has more
// than one name (hard links: a replacement would part them), or something it
// may not replace (a folder, a file marked read-only, a name that cannot be
// examined). A symbolic link is followed to the file it names.
enum class FilePlace { kAbsent, kReplaceable, kSharedByLinks, kNotReplaceable };
FilePlace ExamineFilePlace(std::string_view windowsPath, std::size_t* size);

// The name (last path component) under which `windowsPath` exists, or as given.
std::string ExistingFileName(std::string_view windowsPath);

namespace testing {
// Every later FlushFileToDisk of a file whose host path contains `pathPart`
// fails with `error`; an empty `pathPart` clears what was injected.
void InjectFlushFailure(const std::string& pathPart, int error);
}  // namespace testing

}  // namespace plat
