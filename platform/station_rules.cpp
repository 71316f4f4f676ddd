/*
 * Works out, from the CFG files and the ledger of one folder, which NODEIDs are spent and where a
 * counter may go on. ReadStationHandedOut gathers both into one StationHandedOut, and the query
 * functions after it work on that snapshot without touching a file again. They depend on the order
 * it sets up: the files by name, so that the first match is a stable source to report, and the
 * ledger ascending, because it is searched by bisection. Spans include both their ends.
 */
#include "platform/station_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/station_ledger.h"
#include "platform/textfile.h"

namespace plat {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string WithoutBlanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (!Blank(c)) out.push_back(c);
  return out;
}

std::string LedgerPath(std::string_view folder) {
  if (folder.empty() || folder == ".") return kStationLedgerName;
  return std::string(folder) + "/" + kStationLedgerName;
}

// A ledger of no entries: no file, or a small one that holds none. A larger
// file is taken to hold entries here (it is not read whole for this).
bool LedgerHoldsNone(const std::string& path) {
  constexpr std::uintmax_t kReadWhole = 64 * 1024;
  std::error_code ec;
  const std::string host = ResolvePath(path);
  // A missing file counts as no entries, but a lookup that fails does not: exists() then returns
  // false with ec set, and the answer is false.
  if (!std::filesystem::exists(host, ec)) return !ec;
  const auto size = std::filesystem::file_size(host, ec);
  if (ec || size > kReadWhole) return false;
  std::vector<std::uint64_t> held;
  // An unreadable ledger or one with a bad line gives false as well, so damage is not mistaken for
  // emptiness.
  return ReadStationLedger(path, &held) && held.empty();
}

}  // namespace

std::optional<std::uint64_t> StationMacNumber(std::string_view text) {
  const std::string digits = WithoutBlanks(text);
  if (digits.size() != 12 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  // The check above leaves exactly twelve hexadecimal digits, so stoull finds a number to convert
  // and 48 bits cannot overflow its result.
  return std::stoull(digits, nullptr, 16);
}

StationCounters ParseStationCounters(std::string_view text) {
  StationCounters c;
  bool node = false, start = false, end = false, sn = false;
  while (!text.empty()) {
    const std::size_t lineEnd = text.find('\n');
    std::string_view line = text.substr(0, lineEnd);
    // A last line without '\n' has already been taken whole into `line`; the empty rest then ends
    // the loop.
    text = lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == ';') continue;
    const std::size_t from = line.find_first_not_of('=');
    if (from == std::string_view::npos) continue;
    line.remove_prefix(from);
    const std::size_t eq = line.find('=');
    const std::string keyword = WithoutBlanks(line.substr(0, eq));
    std::string_view value = eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
    // The value stops at the next '=': "=NODEID=00 11 22 33 44 55=x" gives the keyword NODEID and
    // the value "00 11 22 33 44 55".
    value = value.substr(0, value.find('='));
    // exchange marks the keyword as seen even when its value does not parse, so a malformed first
    // NODEID line leaves `node` empty and a later good one does not replace it.
    if (keyword == "NODEID" && !std::exchange(node, true)) c.node = StationMacNumber(value);
    else if (keyword == "STARTID" && !std::exchange(start, true)) c.start = StationMacNumber(value);
    else if (keyword == "ENDID" && !std::exchange(end, true)) c.end = StationMacNumber(value);
    else if (keyword == "SN" && !std::exchange(sn, true)) c.sn = std::string(value);
  }
  return c;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> StationSpentPart(const StationCounters& c) {
  if (!c.node || !c.start || *c.node <= *c.start) return std::nullopt;
  // With STARTID 0x100 and NODEID 0x105 the part is 0x100 to 0x104. NODEID is above STARTID here,
  // so the subtraction cannot wrap below zero.
  return std::pair{*c.start, *c.node - 1};
}

StationHandedOut ReadStationHandedOut(std::string_view folder, std::optional<std::uint64_t> only) {
  namespace fs = std::filesystem;
  StationHandedOut h;
  std::error_code ec;
  int examined = 0;
  std::vector<fs::path> paths;
  for (fs::directory_iterator it(ResolvePath(folder.empty() ? "." : folder), ec), end;
       !ec && it != end && examined < kStationCfgFilesRead; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < 4) continue;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Kept apart from `ec`, which the loop condition tests: one entry whose type cannot be read is
    // skipped without ending the walk.
    std::error_code typeError;
    if (ext != ".CFG" || !it->is_regular_file(typeError)) continue;
    ++examined;
    paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  for (const fs::path& path : paths) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(OpenFile(path.string(), "rb"), &std::fclose);
    if (!f) continue;
    std::string text(kStationCfgBytes, '\0');
    // Shrunk to the bytes really read, or a short file would be parsed with zero bytes after its
    // text.
    text.resize(std::fread(text.data(), 1, text.size(), f.get()));
    StationCounters c = ParseStationCounters(text);
    if (c.node) h.files.push_back({path.filename().string(), std::move(c)});
  }
  const std::string ledger = LedgerPath(folder);
  if (only) {
    bool has = false;
    h.ledgerRead = StationLedgerHas(ledger, *only, &has, &h.ledgerBadLine);
    if (h.ledgerRead && has) h.ledger.push_back(*only);
    // Nothing found of one NODEID says nothing of the rest: a ledger that
    // holds entries is marked by one that cannot be a NODEID handed out.
    if (h.ledgerRead && h.ledger.empty() && !LedgerHoldsNone(ledger)) h.ledgerHoldsSome = true;
  } else {
    h.ledgerRead = ReadStationLedger(ledger, &h.ledger, &h.ledgerBadLine);
    if (!h.ledgerRead) h.ledger.clear();
    // The ledger is read in the order of its appends; the bisections of the query functions need
    // it ascending.
    std::sort(h.ledger.begin(), h.ledger.end());
  }
  return h;
}

bool StationHandedOutHolds(const StationHandedOut& h, std::uint64_t id, std::string* from) {
  for (const StationCounterFile& f : h.files)
    if (const auto spent = StationSpentPart(f.counters); spent && spent->first <= id && id <= spent->second) {
      if (from) *from = f.name;
      return true;
    }
  if (std::binary_search(h.ledger.begin(), h.ledger.end(), id)) {
    if (from) *from = kStationLedgerName;
    return true;
  }
  return false;
}

std::optional<std::uint64_t> NextFreeStationNode(const StationHandedOut& h, std::uint64_t node,
                                                 std::optional<std::uint64_t> end, std::string* from) {
  constexpr std::uint64_t kBlock = 0xFFFFFF;
  // Without ENDID the range ends with the block: node 0x001122334455 gives 0x001122FFFFFF. An
  // ENDID below `node` makes `last` equal to `node`, and the final check then returns nothing.
  const std::uint64_t last = std::max(node, end.value_or(node | kBlock));
  std::uint64_t next = node;
  // The result goes past the furthest spent number in the range, not into the first gap. With node
  // 0x10, end 0x40 and ledger entries 0x18 and 0x30 it is 0x31, although 0x10 to 0x17 are unspent:
  // a counter only counts up and would run into 0x18.
  for (const StationCounterFile& f : h.files)
    if (const auto spent = StationSpentPart(f.counters);
        spent && spent->first <= last && spent->second >= node && *f.counters.node > next) {
      next = *f.counters.node;
      if (from) *from = f.name;
    }
  // The furthest ledger entry in the range.
  const auto past = std::upper_bound(h.ledger.begin(), h.ledger.end(), last);
  if (past != h.ledger.begin() && *(past - 1) >= node && *(past - 1) + 1 > next) {
    next = *(past - 1) + 1;
    if (from) *from = kStationLedgerName;
  }
  // Past ENDID, or without one past the counter's block (where it wraps).
  if (end ? next > *end : next > last) return std::nullopt;
  return next;
}

// Only the two ends of the result are sure to be unspent; spent numbers may lie between them. From
// 0x10 to 0x20 with 0x10 to 0x13, 0x15 and 0x1F to 0x20 held, the result is 0x14 to 0x1E.
std::optional<std::pair<std::uint64_t, std::uint64_t>> StationUnspentSpan(const StationHandedOut& h,
                                                                           std::uint64_t from, std::uint64_t to) {
  if (from > to) return std::nullopt;
  // What the station handed out between, as merged spans.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> held;
  for (const StationCounterFile& f : h.files)
    if (const auto spent = StationSpentPart(f.counters); spent && spent->first <= to && spent->second >= from)
      held.emplace_back(std::max(spent->first, from), std::min(spent->second, to));
  for (auto it = std::lower_bound(h.ledger.begin(), h.ledger.end(), from);
       it != h.ledger.end() && *it <= to; ++it)
    held.emplace_back(*it, *it);
  std::sort(held.begin(), held.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
  for (const auto& span : held) {
    // The + 1 also joins spans that merely touch. Without it the entries 0x10 and 0x11 would stay
    // apart, and a search from 0x10 would name 0x11, which is held, as its first unspent number.
    if (!merged.empty() && span.first <= merged.back().second + 1)
      merged.back().second = std::max(merged.back().second, span.second);
    else
      merged.push_back(span);
  }
  if (merged.empty()) return std::pair{from, to};
  const std::uint64_t first = merged.front().first <= from ? merged.front().second + 1 : from;
  if (first > to) return std::nullopt;  // one span covers all
  // Not below `first`: a single span reaching both ends has already returned above, so one that
  // reaches `to` starts after an unspent number.
  const std::uint64_t last = merged.back().second >= to ? merged.back().first - 1 : to;
  return std::pair{first, last};
}

std::string StationFileOutlivingLedger(const StationHandedOut& h) {
  // A ledger that could not be read gives no verdict here. After a search for one NODEID an empty
  // `ledger` proves nothing by itself, hence ledgerHoldsSome.
  if (!h.ledgerRead || !h.ledger.empty() || h.ledgerHoldsSome) return {};
  for (const StationCounterFile& f : h.files)
    if (StationSpentPart(f.counters)) return f.name;  // the files are by name
  return {};
}

}  // namespace plat
