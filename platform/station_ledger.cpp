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
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kEntryText = kStationLedgerEntryBytes - 1;  // "N " and the digits

// A serial number's entry without its line end: 'h' stands for a
// hexadecimal digit, every other character for itself.
constexpr std::string_view kSerialShape = "S hhhh hhhh hhhhhh";
static_assert(kStationSerialEntryBytes == kSerialShape.size() + 1);

// Whether `text` matches the start of `shape` (of any length up to the whole).
bool FitsShapeStart(std::string_view text, std::string_view shape) {
  if (text.size() > shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (shape[i] == 'h' ? DigitValue(text[i]) < 0 : text[i] != shape[i]) return false;
  return true;
}

// Whether `text` is the start of an entry's text (of any length up to a
// whole one, a NODEID's or a serial number's): what an append cut off
// leaves before its zeroed bytes.
bool EntryPrefix(std::string_view text) {
  if (FitsShapeStart(text, kSerialShape)) return true;
  if (text.size() > kEntryText) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool ok = i == 0 ? text[i] == 'N' : i == 1 ? text[i] == ' ' : DigitValue(text[i]) >= 0;
    if (!ok) return false;
  }
  return true;
}

// The hexadecimal number of `digits` (every one a digit, at most eight).
std::uint32_t HexNumber(std::string_view digits) {
  std::uint32_t n = 0;
  for (char c : digits) n = n << 4 | static_cast<std::uint32_t>(DigitValue(c));
  return n;
}

// The serial number's entry of `text` (a line without its line end), if it is one.
bool SerialEntryOf(std::string_view text, StationSerial* serial) {
  if (text.size() != kSerialShape.size() || !FitsShapeStart(text, kSerialShape)) return false;
  serial->vid = static_cast<std::uint16_t>(HexNumber(text.substr(2, 4)));
  serial->pid = static_cast<std::uint16_t>(HexNumber(text.substr(7, 4)));
  serial->serial = HexNumber(text.substr(12, 6));
  return true;
}

enum class LineKind { kEntry, kSerial, kNone, kBad };

// One line as read: the whole of it when short, else its first bytes and
// whether every byte past them is zero (a zeroed tail of any length is a
// torn append). Fed in parts, so that a search over pieces of the file and
// the read of the whole file judge a line alike.
class LedgerLine {
 public:
  void Add(std::string_view part) {
    const std::size_t room = kHead - size_;
    const std::size_t taken = std::min(room, part.size());
    std::copy_n(part.data(), taken, head_ + size_);
    size_ += taken;
    for (char c : part.substr(taken))
      if (c != '\0') zeroTail_ = false;
    long_ = long_ || part.size() > room;
  }
  // The line judged, `first` for the file's first line (which may start
  // with a byte-order mark). A complete entry counts whether or not its line
  // end follows (an editor may save the last line without one; an append
  // cut off just before its line end is on the safe side retired too).
  LineKind Judge(bool first, std::uint64_t* nodeId, StationSerial* serial = nullptr) const {
    if (long_ && !zeroTail_) return LineKind::kBad;
    std::string_view text(head_, size_);
    if (first && text.substr(0, 3) == kByteOrderMark) text.remove_prefix(3);
    // The text before any zeroed bytes; nothing but zeroed bytes may follow.
    const std::size_t zeros = text.find('\0');
    if (zeros != std::string_view::npos && text.find_first_not_of('\0', zeros) != std::string_view::npos)
      return LineKind::kBad;
    // A line of zeroed bytes only holds no text at all: a power loss leaves
    // that of whole entries too, so it is never taken for an empty line.
    if (zeros == 0) return LineKind::kBad;
    std::string_view start = text.substr(0, zeros);
    // A CR LF line (an append never writes a CR, so none before zeroed bytes).
    if (zeros == std::string_view::npos && !start.empty() && start.back() == '\r') start.remove_suffix(1);
    StationSerial held;
    if (SerialEntryOf(start, &held)) {
      if (serial) *serial = held;
      return LineKind::kSerial;
    }
    if (start.size() == kEntryText && start[0] == 'N' && start[1] == ' ') {
      std::uint64_t value = 0;
      bool digits = true;
      for (std::size_t i = 2; i < start.size() && digits; ++i) {
        const int d = DigitValue(start[i]);
        digits = d >= 0;
        value = value << 4 | static_cast<std::uint64_t>(d & 0xF);
      }
      if (digits) {
        *nodeId = value;
        return LineKind::kEntry;
      }
    }
    // A torn append: the start of an entry, then zeroed bytes or the file's
    // end (the next append gives it a line end of its own); an empty line
    // holds nothing.
    return EntryPrefix(start) ? LineKind::kNone : LineKind::kBad;
  }

 private:
  static constexpr std::size_t kHead = 32;
  char head_[kHead] = {};
  std::size_t size_ = 0;
  bool zeroTail_ = true;
  bool long_ = false;
};

}  // namespace

std::string StationLedgerEntry(std::uint64_t nodeId) {
  std::string entry = "N ";
  for (std::size_t i = kNodeIdDigits; i-- > 0;) entry += kDigits[(nodeId >> (4 * i)) & 0xF];
  entry += '\n';
  return entry;
}

namespace {

// The lines of `text`: the NODEIDs into *nodeIds, the serial numbers into
// *serials (either may be null); the number (from 1) of the first line that
// is neither an entry, nor torn, nor empty, or 0. With `strict` the parse
// stops there and both are emptied; else such lines are passed over.
std::size_t ParseLines(std::string_view text, std::vector<std::uint64_t>* nodeIds,
                       std::vector<StationSerial>* serials, bool strict) {
  if (nodeIds) nodeIds->clear();
  if (serials) serials->clear();
  if (nodeIds) nodeIds->reserve(text.size() / kStationLedgerEntryBytes + 1);
  std::size_t pos = 0, number = 0, firstBad = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    LedgerLine line;
    line.Add(text.substr(pos, stop - pos));
    std::uint64_t id = 0;
    StationSerial serial;
    ++number;
    switch (line.Judge(number == 1, &id, &serial)) {
      case LineKind::kEntry:
        if (nodeIds) nodeIds->push_back(id);
        break;
      case LineKind::kSerial:
        if (serials) serials->push_back(serial);
        break;
      case LineKind::kNone: break;
      case LineKind::kBad:
        if (firstBad == 0) firstBad = number;
        if (strict) {
          if (nodeIds) nodeIds->clear();
          if (serials) serials->clear();
          return number;
        }
        break;
    }
    pos = stop + 1;
  }
  return firstBad;
}

// The whole file into *bytes: a missing file is none (true, *exists false).
bool ReadWhole(std::string_view windowsPath, std::string* bytes, bool* exists) {
  bytes->clear();
  std::error_code ec;
  *exists = std::filesystem::exists(ResolvePath(windowsPath), ec) || ec;
  if (!*exists) return true;
  // One positioned read of the whole file: a million entries are 15 MB.
  ReadOnlyFile file;
  if (!file.Open(windowsPath) || file.Size() > kStationLedgerMaxBytes) return false;
  bytes->assign(static_cast<std::size_t>(file.Size()), '\0');
  return bytes->empty() || file.ReadAt(0, bytes->data(), bytes->size());
}

// The ledger file's entries of either kind (as ParseLines, strict); false
// when it cannot be read, is larger than the bound or holds a line that is
// no entry (its number into *badLine, else 0).
bool ReadLedgerFile(std::string_view windowsPath, std::vector<std::uint64_t>* nodeIds,
                    std::vector<StationSerial>* serials, std::size_t* badLine) {
  if (nodeIds) nodeIds->clear();
  if (serials) serials->clear();
  if (badLine) *badLine = 0;
  std::string bytes;
  bool exists = false;
  if (!ReadWhole(windowsPath, &bytes, &exists)) return false;
  const std::size_t bad = ParseLines(bytes, nodeIds, serials, true);
  if (badLine) *badLine = bad;
  return bad == 0;
}

// Appends one whole entry (`entry`, its line end included) and puts it on
// disk (the folder too when the file is new). A file whose last byte is no
// line end (a torn append) gets one first.
bool AppendLedgerEntry(std::string_view windowsPath, std::string entry) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(ResolvePath(windowsPath), ec);
  std::FILE* f = OpenFile(windowsPath, "a+b");
  if (!f) return false;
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

}  // namespace

std::size_t ParseStationLedger(std::string_view text, std::vector<std::uint64_t>* nodeIds) {
  return ParseLines(text, nodeIds, nullptr, true);
}

std::size_t ParseStationLedgerMarks(std::string_view text, std::vector<std::uint64_t>* nodeIds) {
  return ParseLines(text, nodeIds, nullptr, false);
}

bool ReadStationLedger(std::string_view windowsPath, std::vector<std::uint64_t>* nodeIds, std::size_t* badLine) {
  return ReadLedgerFile(windowsPath, nodeIds, nullptr, badLine);
}

bool ReadStationLedgerMarks(std::string_view windowsPath, std::vector<std::uint64_t>* nodeIds,
                            std::size_t* badLine) {
  nodeIds->clear();
  *badLine = 0;
  std::string bytes;
  bool exists = false;
  if (!ReadWhole(windowsPath, &bytes, &exists)) return false;
  *badLine = ParseStationLedgerMarks(bytes, nodeIds);
  return true;
}

bool StationLedgerHas(std::string_view windowsPath, std::uint64_t nodeId, bool* has, std::size_t* badLine) {
  *has = false;
  if (badLine) *badLine = 0;
  std::error_code ec;
  if (!std::filesystem::exists(ResolvePath(windowsPath), ec) && !ec) return true;
  ReadOnlyFile file;
  if (!file.Open(windowsPath) || file.Size() > kStationLedgerMaxBytes) return false;
  std::vector<char> piece(std::size_t{64} << 10);
  // The whole file is judged (a line that is no entry anywhere refuses the
  // ledger), each line as it is read, which may go on in the next piece.
  LedgerLine line;
  std::size_t number = 1;
  bool found = false;
  for (std::uint64_t offset = 0; offset < file.Size();) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), file.Size() - offset));
    if (!file.ReadAt(offset, piece.data(), n)) return false;
    offset += n;
    const std::string_view text(piece.data(), n);
    for (std::size_t pos = 0; pos < n;) {
      const std::size_t end = text.find('\n', pos);
      const std::size_t stop = end == std::string_view::npos ? n : end;
      line.Add(text.substr(pos, stop - pos));
      pos = stop + 1;
      if (end == std::string_view::npos) break;
      std::uint64_t id = 0;
      const LineKind kind = line.Judge(number == 1, &id);
      if (kind == LineKind::kBad) {
        if (badLine) *badLine = number;
        return false;
      }
      found = found || (kind == LineKind::kEntry && id == nodeId);
      line = LedgerLine();
      ++number;
    }
  }
  // The last line, when the file does not end with a line end (an entry
  // there counts).
  std::uint64_t id = 0;
  const LineKind last = file.Size() > 0 ? line.Judge(number == 1, &id) : LineKind::kNone;
  if (last == LineKind::kBad) {
    if (badLine) *badLine = number;
    return false;
  }
  *has = found || (last == LineKind::kEntry && id == nodeId);
  return true;
}

bool AppendStationLedger(std::string_view windowsPath, std::uint64_t nodeId) {
  return AppendLedgerEntry(windowsPath, StationLedgerEntry(nodeId));
}

// ---- serial numbers handed out --------------------------------------------------------

std::string StationSerialEntry(const StationSerial& s) {
  char text[kStationSerialEntryBytes + 1];
  std::snprintf(text, sizeof text, "S %04X %04X %06X\n", static_cast<unsigned>(s.vid), static_cast<unsigned>(s.pid),
                static_cast<unsigned>(s.serial & kLastSerialNumber));
  return text;
}

std::size_t ParseStationSerials(std::string_view text, std::vector<StationSerial>* serials) {
  return ParseLines(text, nullptr, serials, true);
}

bool ReadStationSerials(std::string_view windowsPath, std::vector<StationSerial>* serials, std::size_t* badLine) {
  return ReadLedgerFile(windowsPath, nullptr, serials, badLine);
}

bool AppendStationSerial(std::string_view windowsPath, const StationSerial& serial) {
  return AppendLedgerEntry(windowsPath, StationSerialEntry(serial));
}

std::optional<std::uint32_t> NextFreeStationSerial(const std::vector<StationSerial>& serials, std::uint16_t vid,
                                                   std::uint16_t pid, std::uint32_t from) {
  std::vector<std::uint32_t> held;
  for (const StationSerial& s : serials)
    if (s.vid == vid && s.pid == pid && s.serial >= from) held.push_back(s.serial);
  std::sort(held.begin(), held.end());
  std::uint32_t next = from;
  for (std::uint32_t h : held) {
    if (h > next) break;
    if (h == next) ++next;
  }
  if (next > kLastSerialNumber) return std::nullopt;
  return next;
}

}  // namespace plat
