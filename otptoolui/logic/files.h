// Text files of the front end: reading lines in text mode, and replacing a file
// whole, atomically, under the exact name given.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace otpui {

// The file's lines without their line ends (text mode: CR LF read as one line
// end), or nothing when it cannot be opened. At most `maxBytes` are read.
std::optional<std::vector<std::string>> ReadTextLines(const std::string& path, std::size_t maxBytes = 1u << 22);

// The lines of a text with "\n" line ends (as read in text mode, or as the
// dialog is about to write it), without their line ends.
std::vector<std::string> SplitLines(const std::string& text);

// Replaces the file by `content` ("\n" stored as CR LF) in one step under the
// exact name of `path`; other case variants of that name in its folder (which
// Windows would see as the same file) are removed. False when it failed; the
// old file is then unchanged.
bool ReplaceTextFile(const std::string& path, const std::string& content);

// True when a file of that name exists, without regard to case.
bool FileExists(const std::string& path);

}  // namespace otpui
