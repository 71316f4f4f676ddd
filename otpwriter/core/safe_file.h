// Replacing files that a production line depends on (CFG files, their backups,
// NodeID files, external patch files, dumps) so that a crash at any moment
// leaves the old content or the new one, never a truncated file: the content
// goes to a temporary file in the same folder, is flushed to disk, renamed over
// the file under the name it already has, and the folder is flushed. A
// temporary file that a killed process left is removed by the next
// replacement of the same file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/filelock.h"

namespace otp {

// Largest text file the tool reads whole (CFG, NodeID and patch files are a
// few kilobytes).
inline constexpr std::size_t kMaxTextFileBytes = 1u << 20;

// Steps of a replacement, in order.
enum class SafeWriteStep { CreateTemp, WriteTemp, FlushTemp, CloseTemp, Rename, FlushFolder };

// Replaces the file's content by `bytes` (written as they are). False when any
// step fails; the file then keeps its old content.
bool ReplaceFileSafely(std::string_view fileName, std::string_view bytes);

// The same in two parts, for a writer that must know the file can be written
// before it produces the content (a dump creates its file before it reads the
// fuse): Begin fails when the name cannot be replaced (a folder, a file
// marked read-only), removes the temporary files an earlier, killed
// replacement of this file left (never one another process is writing now),
// and creates the new temporary file; Commit
// writes the content and puts it in place. A writer that is not committed
// removes its temporary file when it ends.
class SafeFileWriter {
 public:
  SafeFileWriter() = default;
  ~SafeFileWriter();
  SafeFileWriter(const SafeFileWriter&) = delete;
  SafeFileWriter& operator=(const SafeFileWriter&) = delete;

  bool Begin(std::string_view fileName);
  bool Commit(std::string_view bytes);
  // Instead of Commit: writes the content to the temporary file and flushes
  // it to disk, then removes it, the file left as it is. True when the
  // content could be written (a full or failing disk fails here).
  bool Rehearse(std::string_view bytes);
  // Instead of Commit: writes the content to the temporary file and flushes
  // it to disk, and keeps it there until the writer ends (or Begins again),
  // the file left as it is: the disk space it proved stays held for what
  // is written once it is released. False (nothing kept) as for Rehearse.
  bool Reserve(std::string_view bytes);

 private:
  void Abandon();
  std::string fileName_;
  std::string temp_;
  std::FILE* file_ = nullptr;
  plat::TempFileHold hold_;  // the temporary file's lock between close and rename
  bool stopped_ = false;  // a test's simulated death: nothing is cleaned up
};

// "\n" as CR LF, as a text-mode stream writes it.
std::string ToTextModeBytes(std::string_view text);
// CR LF as "\n", as a text-mode stream reads it (a lone CR stays).
std::string FromTextModeBytes(std::string_view bytes);

namespace testing {
// Test seam: called before every step of every replacement; when it returns
// true the replacement stops right there, as if the process had died, leaving
// whatever is on disk at that moment. nullptr removes the hook.
using SafeWriteFaultHook = bool (*)(std::string_view fileName, SafeWriteStep step);
void SetSafeWriteFaultHook(SafeWriteFaultHook hook);
}  // namespace testing

}  // namespace otp
