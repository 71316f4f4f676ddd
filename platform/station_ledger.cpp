#include "platform/station_ledger.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/filelock.h"
#include "platform/textfile.h"

namespace plat {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr std::size_t kNodeIdDigits = 12;
static_assert(kStationLedgerEntryBytes == 2 + kNodeIdDigits + 1);

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One line without its '\n': an entry, or nothing.
bool ParseEntry(std::string_view line, std::uint64_t* nodeId) {
  if (line.size() != kStationLedgerEntryBytes - 1 || line[0] != 'N' || line[1] != ' ') return false;
  std::uint64_t value = 0;
  for (std::size_t i = 2; i < line.size(); ++i) {
    const int d = DigitValue(line[i]);
    if (d < 0) return false;
    value = value << 4 | static_cast<std::uint64_t>(d);
  }
  *nodeId = value;
  return true;
}

}  // namespace

std::string StationLedgerEntry(std::uint64_t nodeId) {
  std::string entry = "N ";
  for (std::size_t i = kNodeIdDigits; i-- > 0;) entry += kDigits[(nodeId >> (4 * i)) & 0xF];
  entry += '\n';
  return entry;
}

std::vector<std::uint64_t> ParseStationLedger(std::string_view text) {
  std::vector<std::uint64_t> ids;
  ids.reserve(text.size() / kStationLedgerEntryBytes);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    // A last line without its line end is a torn append: no entry.
    if (end == std::string_view::npos) break;
    std::uint64_t id = 0;
    if (ParseEntry(text.substr(pos, end - pos), &id)) ids.push_back(id);
    pos = end + 1;
  }
  return ids;
}

bool ReadStationLedger(std::string_view windowsPath, std::vector<std::uint64_t>* nodeIds) {
  nodeIds->clear();
  std::error_code ec;
  if (!std::filesystem::exists(ResolvePath(windowsPath), ec) && !ec) return true;
  // One positioned read of the whole file: a million entries are 15 MB.
  ReadOnlyFile file;
  if (!file.Open(windowsPath) || file.Size() > kStationLedgerMaxBytes) return false;
  std::string bytes(static_cast<std::size_t>(file.Size()), '\0');
  if (!bytes.empty() && !file.ReadAt(0, bytes.data(), bytes.size())) return false;
  *nodeIds = ParseStationLedger(bytes);
  return true;
}

bool StationLedgerHas(std::string_view windowsPath, std::uint64_t nodeId, bool* has) {
  *has = false;
  std::error_code ec;
  if (!std::filesystem::exists(ResolvePath(windowsPath), ec) && !ec) return true;
  ReadOnlyFile file;
  if (!file.Open(windowsPath) || file.Size() > kStationLedgerMaxBytes) return false;
  const std::string entry = StationLedgerEntry(nodeId);
  const std::string_view wanted(entry);
  std::vector<char> piece(std::size_t{64} << 10);
  // The line read so far (it may go on in the next piece): its length, and
  // whether it is the start of the entry. Only a line with its line end is
  // an entry, as in ParseStationLedger.
  std::size_t lineBytes = 0;
  bool asEntry = true;
  for (std::uint64_t offset = 0; offset < file.Size();) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), file.Size() - offset));
    if (!file.ReadAt(offset, piece.data(), n)) return false;
    offset += n;
    const std::string_view text(piece.data(), n);
    for (std::size_t pos = 0; pos < n;) {
      const std::size_t end = text.find('\n', pos);
      const std::size_t stop = end == std::string_view::npos ? n : end + 1;
      const std::string_view part = text.substr(pos, stop - pos);
      asEntry = asEntry && lineBytes + part.size() <= wanted.size() && wanted.substr(lineBytes, part.size()) == part;
      lineBytes += part.size();
      if (end != std::string_view::npos) {
        if (asEntry && lineBytes == wanted.size()) {
          *has = true;
          return true;
        }
        lineBytes = 0;
        asEntry = true;
      }
      pos = stop;
    }
  }
  return true;
}

bool AppendStationLedger(std::string_view windowsPath, std::uint64_t nodeId) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(ResolvePath(windowsPath), ec);
  std::FILE* f = OpenFile(windowsPath, "a+b");
  if (!f) return false;
  std::string entry = StationLedgerEntry(nodeId);
  // The torn piece of an append cut off stays a line of its own.
  if (std::fseek(f, -1, SEEK_END) == 0) {
    const int last = std::fgetc(f);
    if (last != '\n') entry.insert(entry.begin(), '\n');
  }
  bool ok = std::fseek(f, 0, SEEK_END) == 0 && std::fwrite(entry.data(), 1, entry.size(), f) == entry.size();
  ok = FlushFileToDisk(f) && ok;
  ok = std::fclose(f) == 0 && ok;
  if (ok && !existed) ok = FlushFolderOf(windowsPath);
  return ok;
}

}  // namespace plat
