// Replacing files that a production line depends on (CFG files, their backups,
// NodeID files, external patch files) so that a crash at any moment leaves the
// old content or the new one, never a truncated file: the content goes to a
// temporary file in the same folder, is flushed to disk, renamed over the file
// under the name it already has, and the folder is flushed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace otp {

// Largest text file the tool reads whole (CFG, NodeID and patch files are a
// few kilobytes).
inline constexpr std::size_t kMaxTextFileBytes = 1u << 20;

// Steps of a replacement, in order.
enum class SafeWriteStep { CreateTemp, WriteTemp, FlushTemp, CloseTemp, Rename, FlushFolder };

// Replaces the file's content by `bytes` (written as they are). False when any
// step fails; the file then keeps its old content.
bool ReplaceFileSafely(std::string_view fileName, std::string_view bytes);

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
