// The station's ledger: every NODEID the station's tool has handed out, kept
// in the tool's folder beside the CFG files. A CFG file knows only where its
// counter stands now; a new range, another model's file, a NodeID file or a
// typed "/nodeid" forget what was handed out before. The ledger does not: it
// is only ever appended to, so a number once in it stays there. The tool
// appends to it and consults it; the dialog reads it. This is the one reader
// and writer of its format.
//
// Format: one entry a line, "N " and the NODEID's twelve upper-case
// hexadecimal digits, then '\n' (15 bytes, no CR). A line that is not exactly
// that is passed over: a kill or a power loss mid-append leaves at most a
// torn last line (a prefix of an entry, or zeroed bytes), which is no entry,
// and the next append starts on a line of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The ledger's name in the tool's folder.
inline constexpr char kStationLedgerName[] = "otptool.ledger";
inline constexpr std::size_t kStationLedgerEntryBytes = 15;
// A ledger is read whole up to this size (over four million entries); a
// larger one is not read (the tool then refuses to hand out a NODEID).
inline constexpr std::size_t kStationLedgerMaxBytes = std::size_t{64} << 20;

// The entry of one NODEID (its six bytes as a 48-bit number, first byte
// highest), line end included.
std::string StationLedgerEntry(std::uint64_t nodeId);

// The NODEIDs of the ledger's text, in the order they were appended.
std::vector<std::uint64_t> ParseStationLedger(std::string_view text);

// The ledger file's NODEIDs into *nodeIds. A missing file is an empty
// ledger; false when the file cannot be read or is larger than the bound.
bool ReadStationLedger(std::string_view windowsPath, std::vector<std::uint64_t>* nodeIds);

// Whether the ledger file holds the entry of `nodeId` into *has: one pass
// over the file in pieces, to the first such line. A missing file holds
// nothing; false when the file cannot be read or is larger than the bound.
// A job's check: unlike ReadStationLedger it keeps no copy of the ledger
// (fresh memory for a copy of a large one costs more than the search).
bool StationLedgerHas(std::string_view windowsPath, std::uint64_t nodeId, bool* has);

// Appends the entry of `nodeId` and puts it on disk (the folder too when the
// file is new). A file whose last byte is no line end (a torn append) gets one
// first. False when it cannot be opened, written or flushed.
bool AppendStationLedger(std::string_view windowsPath, std::uint64_t nodeId);

}  // namespace plat
