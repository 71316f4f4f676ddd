// After a programming run: the node ID goes into the chip's MAC address
// registers, and the CFG file (or, with "/mgmtmac", the NodeID file) gets the
// next NODEID, and on request the next serial number, for the next adapter.
//
// A production line depends on this write: a truncated CFG programs chips with
// missing items, and a NODEID that does not advance gives the next adapter the
// same MAC address. So the file is read whole first; its ".bak" copy and then
// the new file are each written to a temporary file in the same folder, flushed
// and renamed over the old name (the name the file already has, whatever its
// case), and the folder is flushed. The file is rewritten only after its backup
// is complete, and a run that should have advanced NODEID but found no NODEID
// line fails instead of reporting success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "otpwriter/core/run_record.h"

namespace otp {

// Writes the node ID (the target's CFG NODEID, or what the chip holds) into
// the MAC address registers by the adapter's family. Failures are printed.
void Update_MAC_NODEID(QmIoRequest* io, PgAdapter* adapter);

// Update_MAC_NODEID, then the write-back unless "/cfgnchg" or it has run in
// this job already (SpendNodeId). 0, or 7 when a file could not be read or
// written, 14 when NODEID should have advanced but the file has no NODEID line.
PG_Status UpdateCfgFile(QmIoRequest* io, PgAdapter* adapter);

// Where the backup of `file` (the CFG or the NodeID file) is written and read:
// beside the file it backs up. For a file in the tool's folder that is `bak`
// (its ".bak" name there); for one reached through a symbolic link, the
// folder of the file the link names, under that file's name with ".bak" for
// its extension (".bak" added where that would be the file itself).
std::string BackupFileOf(const char* file, const char* bak);
// What "/cpcfg NAME" compares with: for NAME the CFG's ".bak" name (without
// regard to case), the CFG's backup where the write-back keeps it; otherwise
// NAME itself.
std::string CompareFileOf(const QmIoRequest* io, const std::string& name);

// A NODEID is spent once the job has begun writing it to the medium: a job
// that fails or dies afterwards may have left it on the board. So the CFG is
// written back before the first byte of the NODEID is written, and never
// again in the same job; a job that writes no new NODEID spends none.
//
// True for a job whose end advances the CFG: "/w" on the eFuse (without
// "/effreep") or the EEPROM (without "/eepfref"), without "/cfgnchg".
bool JobWritesBackCfg(const QmIoRequest* io);
// Before such a job's first write to any medium: the CFG file (and with
// "/mgmtmac" the NodeID file) is a file the write-back reads (at most
// kMaxTextFileBytes) and may replace, its ".bak" is absent or such a file, and
// their folder takes a temporary file. 0, or 7 with the write-back's message.
PG_Status CheckCfgWriteBack(QmIoRequest* io, PgAdapter* adapter);
// Called by HandOutNodeId just before a medium's writer writes `id`: when
// `id` is the CFG's NODEID of such a job, the write-back runs now (once a job)
// and the NODEID is marked spent. 0, or the write-back's code: then nothing of the
// NODEID may be written.
PG_Status SpendNodeId(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t id[6]);
// The station ledger (platform/station_ledger.h, in the tool's folder): every
// NODEID this station's tool has handed out, whichever file, range, model,
// medium or command it came from. A number in it is never written again,
// except to a board that carries it already (the job's medium, read in this
// job, holds it): a board programmed again with its own MAC. What the driver
// reports is not what the board carries.
//
// The rule itself: every writer of a NODEID (the eFuse's NODEID record, the
// EEPROM's NODEID words, the flash's NODEID item, whatever switch or file it
// came from) calls this just before the NODEID's first byte. A NODEID the
// ledger holds and the board does not carry is refused ("#%d NODEID .. was
// handed out by this station before, nothing is written !!!", the medium's
// NODEID code for "/nodeid", else 14); a new one is entered into the ledger
// on disk (7 when it cannot be); then SpendNodeId. Once a job per NODEID.
PG_Status HandOutNodeId(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t id[6]);
// A write that hands out no NODEID of its own (a map file loaded, one byte
// or one register record written) yet changes the NODEID the medium holds,
// from `before` (as read in this job; nullptr: the medium held none) to
// `after`: the rule above for `after`, which the board does not carry. A
// NODEID the medium held already, or none after (all 0x00 or all 0xFF), is
// let through untouched.
PG_Status PassNodeIdChange(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t* before,
                           const std::uint8_t after[6]);
// The checks below are the same rule looked at before a job writes anything,
// so that a refusal leaves the board untouched.
//
// The NODEID the job is about to hand out (`id`) is not in the ledger, or
// the board carries it. 0; or `code` with the line above; or 7 when the
// ledger cannot be read.
PG_Status CheckNodeIdNotHandedOut(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t id[6], PG_Status code);
// After the CFG's parse of a write job that hands out the CFG's (or NodeID
// file's) NODEID ("/manchg" too, on a board without a NODEID of its own):
// CheckNodeIdNotHandedOut of that NODEID, code 14; a refusal also names the
// value to set in the file (the next one up to ENDID the ledger does not
// hold), or says that none is left.
PG_Status CheckCfgNodeIdNotHandedOut(QmIoRequest* io, PgAdapter* adapter);
// "/nodeid": CheckNodeIdNotHandedOut of the typed NODEID.
PG_Status CheckTypedNodeId(QmIoRequest* io, PgAdapter* adapter, PG_Status code);
// A NODEID as the station's lines show it: "%2.2X" of the six bytes, one
// blank between them.
std::string NodeIdText(const std::uint8_t n[6]);
// The line that follows a refusal of `id` as handed out where this board's
// note shows a write that spent it cut off before its first byte (of the
// fuse or of the EEPROM): nothing on the board tells it from another one, so
// it is not taken as the board's; the line says so and what finishes the
// board, a map (the job's "/l") or a NODEID typed.
void SayNodeIdSpentByACutWriteLine(QmIoRequest* io, const PgAdapter* adapter, const std::uint8_t id[6]);
// Enters `id` into the ledger, on disk. 0, or 7 ("open file otptool.ledger
// Failed").
PG_Status EnterNodeIdInLedger(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t id[6]);
// Before a job that may write a NODEID writes anything (with the notes'
// check): the lock file takes the NODEID's mark and the ledger its entry, as
// the appends will open and flush them, and the folder takes what the entry
// and the files written with it need (the mark, the entry, the log's line,
// the CFG and its backup): that space stays held until EnterNodeIdInLedger
// or EndNodeIdJob, so that the job's notes and log cannot use it up on a
// nearly full disk. 0, or 7 with "open file otptool.lck Failed" or "open
// file otptool.ledger Failed" and a line that nothing is written.
PG_Status CheckLedgerTakesEntry(QmIoRequest* io, PgAdapter* adapter);

// The job's write-back ran and failed.
bool CfgWriteBackFailed(const QmIoRequest* io);
// A medium's job starts: no NODEID spent, no write-back run yet.
void StartNodeIdJob(QmIoRequest* io);
// An adapter's job has ended (however): the disk space CheckLedgerTakesEntry
// held goes, and the marks a cut run left in the lock file are done with
// (NoteBoardJobEnded).
void EndNodeIdJob();
// A write job that keeps the NODEID the board carries ("/manchg" on a board
// with its own, "/nicmac", "/effreep", "/eepfref"), once its tables hold it:
// a kept NODEID that lies in the STARTID-ENDID range of a CFG file of the
// tool's folder and that the ledger does not hold (a board programmed at
// another station) is entered, so that no counter of this station hands it
// out again. 0, or 7 as EnterNodeIdInLedger.
PG_Status EnterKeptNodeId(QmIoRequest* io, PgAdapter* adapter);
// The same job's kept NODEID against the ledger, as its writer will judge it
// (HandOutNodeId), looked at with the job's other checks before its first
// write of any medium: one the station handed out before and the board, as
// read in this job, does not carry is refused there and then (the line
// above, 14), so that the job writes nothing. Only reads the ledger. 0; or 14;
// or 7 when the ledger cannot be read.
PG_Status CheckKeptNodeId(QmIoRequest* io, PgAdapter* adapter);
// For a failed job that spent its NODEID: "#%d NODEID .. was written to this
// adapter and is spent", so that the NODEID can be retired.
void ReportSpentNodeId(QmIoRequest* io, PgAdapter* adapter);

// NODEID plus one over bytes 3 to 5 (byte 3 skips 0xFF: 0xFD, 0xFE, 0x00);
// bytes 0 to 2 never change. True when the count wrapped to 00 00 00.
bool AdvanceNodeId(const std::uint8_t current[6], std::uint8_t next[6]);

// Six serial-number characters plus one in upper-case hexadecimal text: '9'
// becomes 'A', 'F' becomes '0' with a carry, the first wraps.
void AdvanceSerialText(char text[6]);

// Where the six counted characters stand in the SN item data for a serial
// number format (1 wide text, 2, 3, 4 and above). False for format 0.
bool SerialTextPositions(std::uint8_t format, std::size_t positions[6]);

// Rewrites a NODEID line (six bytes) or an SN line (six characters, when the
// keyword is SN) after its '=': the keyword and blanks before the value are
// kept, the new value ends with a line end, and a comment that followed the
// old value is kept as a comment line of its own. At most 80 columns are
// examined for the '='. `size` is the buffer size. 0, or 1 (line unchanged,
// "This character should be '='" on the console) when there is no '='.
int RewriteCfgLine(char* line, std::size_t size, const std::uint8_t value[6]);
// The same with the value's form given: the write-back passes the form of the
// item that the CFG keyword lookup found on the line, so that a line the
// parser reads as SN ("SNX = ...") gets the serial form.
enum class CfgLineForm { ByKeyword, NodeId, Serial };
int RewriteCfgLineAs(char* line, std::size_t size, const std::uint8_t value[6], CfgLineForm form);

// The text of a CFG or NodeID file (text-mode view) with its NODEID and SN
// lines rewritten; lines are chosen by the CFG parser's own rules.
struct CfgRewritePlan {
  bool nodeId = false;
  std::uint8_t nodeIdValue[6] = {};
  bool sn = false;
  std::uint8_t snValue[6] = {};
  // snValue as a number, the serial number the board carries after the job
  // plus one: an SN line holding it or a higher one is left as it is (the
  // counter never moves back to a number a board holds).
  std::optional<std::uint32_t> snNext;
};
struct CfgRewriteOutcome {
  std::string text;
  int nodeIdLines = 0;  // NODEID lines rewritten
  int snLines = 0;
};
CfgRewriteOutcome RewriteCfgText(QmIoRequest* io, std::string_view text, const CfgRewritePlan& plan);

}  // namespace otp
