/*
 * Reads text files into lines and replaces a file whole under an exact name. Reading gathers the
 * bytes up to the limit and passes them to SplitLines, so text from a file and text in memory are
 * cut by one rule. Replacing keeps a fixed order: write, rename to the spelling asked for, then
 * delete names that differ from it in case alone.
 */
#include "otptoolui/logic/files.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/textfile.h"

namespace otpui {

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// The byte limit may fall inside a line; the last element is then just the start of that line.
std::optional<std::vector<std::string>> ReadTextLines(const std::string& path, std::size_t maxBytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(plat::OpenFile(path, "rt"), &std::fclose);
  if (!file) return std::nullopt;
  std::string bytes;
  char buf[65536];
  std::size_t n;
  while (bytes.size() < maxBytes && (n = std::fread(buf, 1, std::min(sizeof(buf), maxBytes - bytes.size()), file.get())) > 0)
    bytes.append(buf, n);
  return SplitLines(bytes);
}

// A final "\n" adds no empty line, but blank lines inside count: "a\n\nb\n" gives "a", "" and "b".
// Empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text, pos, end - pos);
    pos = end + 1;
  }
  return lines;
}

bool ReplaceTextFile(const std::string& path, const std::string& content) {
  namespace fs = std::filesystem;
  if (!plat::WriteFileAtomically(path, content, true)) return false;
  std::error_code ec;
  // The file was written under the name it already had; give it the exact name.
  const std::string written = plat::ResolvePath(path);
  // With slashes only, filename() finds the last part on platforms where a backslash is no
  // separator: "cfg\A.cfg" gives "A.cfg".
  std::string slashed = path;
  for (char& ch : slashed)
    if (ch == '\\') ch = '/';
  const std::string givenName = fs::path(slashed).filename().string();
  fs::path folder = fs::path(written).parent_path();
  fs::path target = folder / givenName;
  if (fs::path(written) != target) {
    fs::rename(written, target, ec);
    if (ec) return false;
  }
  // A bare file name leaves the folder empty, and an empty path cannot be listed.
  for (const auto& entry : fs::directory_iterator(folder.empty() ? fs::path(".") : folder, ec)) {
    std::string name = entry.path().filename().string();
    // The first test spares the file just written; for "A.cfg" it keeps "A.cfg" and removes
    // "a.cfg".
    if (name != givenName && SameIgnoringCase(name, givenName)) fs::remove(entry.path(), ec);
  }
  return true;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(plat::ResolvePath(path), ec);
}

}  // namespace otpui
