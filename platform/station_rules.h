// The station's rule of NODEIDs handed out, one copy for the tool and the
// dialog: what the CFG files of the tool's folder show spent, what the
// ledger (station_ledger.h) holds, the next NODEID a counter may hand out,
// and the ledger's loss while the files show NODEIDs handed out. The tool
// refuses by it; the dialog calls it as a preview of the tool's verdict, so
// that both name the same values.
//
// A CFG file (a chip CFG of any model and medium, or a NodeID file) shows
// spent the part of its range from its STARTID to below its NODEID: its
// counter has handed those out. A file without STARTID shows nothing. The
// first line of each keyword counts; a ';' in the first column makes a
// comment; the keyword is what stands before the '=' (leading '=' passed
// over) without its blanks, the value the next piece, six hexadecimal bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

// The counters of a CFG file's text (at most kStationCfgBytes are read of a
// file): NODEID and its range as 48-bit numbers (nothing for a missing line
// or one that is not six hexadecimal bytes), the SN line's value as written.
struct StationCounters {
  std::optional<std::uint64_t> node, start, end;
  std::optional<std::string> sn;
};
inline constexpr std::size_t kStationCfgBytes = 64 * 1024;
inline constexpr int kStationCfgFilesRead = 256;

StationCounters ParseStationCounters(std::string_view text);
// Twelve hexadecimal digits, blanks (space, tab, CR) passed over.
std::optional<std::uint64_t> StationMacNumber(std::string_view text);

// The part of a file's range that its counter has handed out: STARTID to
// below NODEID. Nothing for a file without STARTID or at its STARTID.
std::optional<std::pair<std::uint64_t, std::uint64_t>> StationSpentPart(const StationCounters& c);

struct StationCounterFile {
  std::string name;  // as it is on disk
  StationCounters counters;
};

// What the station has handed out: every CFG file's spent part and the
// ledger's NODEIDs.
struct StationHandedOut {
  std::vector<StationCounterFile> files;  // by name
  std::vector<std::uint64_t> ledger;      // sorted
  std::size_t ledgerBadLine = 0;          // the ledger's first line that is no entry
  bool ledgerRead = false;                // read (a missing file reads as empty)
  bool ledgerHoldsSome = false;           // searched for one NODEID: holds others
};

// The CFG files (".CFG" in any case) of `folder` with a NODEID line, and the
// ledger there. With `only`, the ledger is searched for that NODEID alone
// (a job's check: no copy of a large ledger), `ledger` then holding it or
// nothing.
StationHandedOut ReadStationHandedOut(std::string_view folder, std::optional<std::uint64_t> only = std::nullopt);

// Where `from` names a value's source: a file's name, or the ledger's
// (kStationLedgerName).
//
// Whether the station has handed out `id`: the ledger holds it or a file's
// spent part covers it (*from: the first such file by name, else the ledger).
bool StationHandedOutHolds(const StationHandedOut& h, std::uint64_t id, std::string* from = nullptr);

// The NODEID a counter at `node` may hand out: the lowest one from which the
// range up to `end` (without ENDID, up to the end of node's block of
// 2^24) reaches nothing handed out, past the furthest spent part or ledger
// entry the range meets; `node` itself when it reaches none. *from names
// where a moved value comes from (untouched otherwise). Nothing when that
// lies past `end` (or past the block): the range is used up.
std::optional<std::uint64_t> NextFreeStationNode(const StationHandedOut& h, std::uint64_t node,
                                                 std::optional<std::uint64_t> end, std::string* from = nullptr);

// The first and the last NODEID from `from` to `to` that the station has
// not handed out: what a counter moved from `from` past `to` leaves behind
// unspent. Nothing when the station has handed out every one of them.
std::optional<std::pair<std::uint64_t, std::uint64_t>> StationUnspentSpan(const StationHandedOut& h,
                                                                           std::uint64_t from, std::uint64_t to);

// The first file by name that shows NODEIDs handed out while the ledger,
// read, holds none: the ledger was deleted or emptied after the files handed
// them out. Empty otherwise (also while the ledger holds entries).
std::string StationFileOutlivingLedger(const StationHandedOut& h);

// The loss said, %s the file StationFileOutlivingLedger names.
inline constexpr char kStationLedgerMissingText[] =
    "The station's record of handed-out NODEIDs is missing (otptool.ledger), while %s shows NODEIDs handed out.";

}  // namespace plat
