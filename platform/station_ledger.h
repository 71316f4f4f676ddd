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
// nothing; the entries of serial numbers (below) are passed over by the
// NODEID readers. Any other line makes the ledger unreadable, a line of
// nothing but zeroed bytes among them (a power loss may leave that of whole
// entries): it is never read as fewer NODEIDs than it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// ---- serial numbers handed out --------------------------------------------------------
//
// The ledger also remembers every serial number the tool's counter
// ("/cfgsnchg") has handed out, with the VID and PID of the board it went
// to: boards of one VID and PID that carry one serial number are one device
// to the host, and the CFG files of one product (one model's eFuse and
// EEPROM files, its variants) each count on their own and may start alike.
// Entry: "S ", the VID and the PID as four upper-case hexadecimal digits
// each, a blank after each, the serial number's six, then '\n' (19 bytes):
// "S 3F1D 7320 000001". Read as the NODEID entries are (CR LF, lower case,
// torn appends alike); a ledger of NODEID entries alone reads as one that
// has handed out no serial number, and the NODEID readers pass these lines
// over.
inline constexpr std::size_t kStationSerialEntryBytes = 19;
// The last serial number the six characters of an SN line can hold: the
// counter's range ends there, it never wraps to 00 00 00.
inline constexpr std::uint32_t kLastSerialNumber = 0xFFFFFF;

struct StationSerial {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::uint32_t serial = 0;
  bool operator==(const StationSerial&) const = default;
};

// The entry of one serial number, line end included.
std::string StationSerialEntry(const StationSerial& serial);

// The serial numbers of the ledger's text into *serials, in the order they
// were appended. 0, or the number of the first line that is no entry of
// either kind; *serials is then empty.
std::size_t ParseStationSerials(std::string_view text, std::vector<StationSerial>* serials);

// The ledger file's serial numbers into *serials, as ReadStationLedger reads
// its NODEIDs (a missing file holds none).
bool ReadStationSerials(std::string_view windowsPath, std::vector<StationSerial>* serials,
                        std::size_t* badLine = nullptr);

// Appends the entry of `serial` and puts it on disk, as AppendStationLedger.
bool AppendStationSerial(std::string_view windowsPath, const StationSerial& serial);

// The first serial number from `from` on, up to kLastSerialNumber, that
// `serials` does not hold for `vid` and `pid`; nothing when every one is held.
// The one rule of the tool, which passes over a held serial number, and of
// the dialog, which shows the counter past them.
std::optional<std::uint32_t> NextFreeStationSerial(const std::vector<StationSerial>& serials, std::uint16_t vid,
                                                   std::uint16_t pid, std::uint32_t from);

}  // namespace plat
