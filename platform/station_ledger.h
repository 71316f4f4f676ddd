// The station's ledger: every NODEID the station's tool has handed out, kept
// in the tool's folder beside the CFG files. A CFG file knows only where its
// counter stands now; a new range, another model's file, a NodeID file or a
// typed "/nodeid" forget what was handed out before. The ledger does not: it
// is only ever appended to, so a number once in it stays there. The tool
// appends to it and consults it; the dialog reads it. This is the one reader
// and writer of its format.
//
// Format: one entry a line, "N " and the NODEID's twelve upper-case
// hexadecimal digits, then '\n' (15 bytes, no CR). Read, an entry may also
// have lower-case digits and end in CR LF, and the first line may start with
// a byte-order mark (a ledger copied as text or saved by an editor). A
// complete entry counts with or without its line end (the last line of a file
// an editor saved). A kill or a power loss mid-append leaves at most a torn
// line (the start of an entry, then zeroed bytes or the file's end), which is
// no entry, and the next append starts on a line of its own. Empty lines hold
// nothing. Any other line makes the ledger unreadable, a line of nothing but
// zeroed bytes among them (a power loss may leave that of whole entries): it
// is never read as fewer NODEIDs than it holds.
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

// The NODEIDs of the ledger's text into *nodeIds, in the order they were
// appended. Returns 0, or the number (from 1) of the first line that is
// neither an entry, nor torn, nor empty; *nodeIds is then empty.
std::size_t ParseStationLedger(std::string_view text, std::vector<std::uint64_t>* nodeIds);

// The same, passing over the lines that are no entry (the marks a run keeps
// in its lock file: each one readable is named, whatever else the file
// holds): every entry into *nodeIds, and the number of the first line that
// is no entry, or 0.
std::size_t ParseStationLedgerMarks(std::string_view text, std::vector<std::uint64_t>* nodeIds);

// The ledger file's NODEIDs into *nodeIds. A missing file is an empty
// ledger; false when the file cannot be read, is larger than the bound or
// holds a line that is no entry (its number into *badLine, else 0).
bool ReadStationLedger(std::string_view windowsPath, std::vector<std::uint64_t>* nodeIds,
                       std::size_t* badLine = nullptr);

// ParseStationLedgerMarks of a file (a missing one holds none): false only
// when it cannot be read or is larger than the bound.
bool ReadStationLedgerMarks(std::string_view windowsPath, std::vector<std::uint64_t>* nodeIds,
                            std::size_t* badLine);

// Whether the ledger file holds the entry of `nodeId` into *has: one pass
// over the whole file in pieces. A missing file holds nothing; false as for
// ReadStationLedger. A job's check: unlike ReadStationLedger it keeps no copy
// of the ledger (fresh memory for a copy of a large one costs more than the
// search).
bool StationLedgerHas(std::string_view windowsPath, std::uint64_t nodeId, bool* has,
                      std::size_t* badLine = nullptr);

// Appends the entry of `nodeId` and puts it on disk (the folder too when the
// file is new). A file whose last byte is no line end (a torn append) gets one
// first. False when it cannot be opened, written or flushed.
bool AppendStationLedger(std::string_view windowsPath, std::uint64_t nodeId);

}  // namespace plat
