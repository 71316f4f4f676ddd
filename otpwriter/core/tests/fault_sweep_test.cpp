// A fault sweep over whole jobs of the tool on the demonstration bench. A clean
// run of each job gives the requests it sends; then, for every one of them,
// the job runs again with that request failing at once (error 31), answered
// short (4 bytes) or with the adapter vanishing under it. Every faulted run
// must
//  - end (a run that outlives its time is a hang) and exit without a crash,
//  - never show result 0x00 for an adapter that the fault reached and the job
//    had selected, and never exit 0 from a job that does not program unless
//    the adapter's result line carries the failure,
//  - never send an adapter the job did not select (nor the fault hit) a
//    request the clean run did not send it: a job runs on its own board.
// A job that writes an install packet to a flash must also never pass with
// the flash holding anything but what the clean run left. After every run of
// a writing job (eFuse "/w", the serial "/all /efuse /w" over three identical
// boards, EEPROM "/w", flash "/wr"): no two adapters hold one NODEID, none
// holds a NODEID at or beyond the one the CFG hands out next, and every
// NODEID the CFG went past is on a board that passed or named in the log as
// spent (a failed board may lack it: skipped, never repeated). The EEPROM
// write job, read back through the driver's media after every run, must
// advance its CFG as the clean run did when it passes, leave the old CFG as
// ".bak" exactly when the CFG changed, move the write counter only over the
// whole chain, show in the status byte only the recoveries it made, pass only
// with the clean run's records, and leave no protocol fault behind but the
// commands that a failed access enable kept from the part. Each job
// runs on its own bench. Each case prints its runs and outcomes. KillSweep
// kills the tool in mid-job instead and runs the job again.
//
// In the correctness run each fault type of a job runs a fixed number of
// faulted runs (QM_FAULT_SWEEP_RUNS, the build's default: 24, the sanitizer
// builds 2), spread evenly over the clean run's requests; each fault type
// starts a third of the spacing further on, so the three together meet three
// times as many of the job's phases. QM_FAULT_SWEEP_STRIDE=N sweeps every
// N-th request instead (N = 1: all of them); scripts/fault-sweep runs the
// whole sweep that way, split into shards (QM_FAULT_SWEEP_SHARD=I/N).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/sim_harness.h"
#include "platform/testing/sweep_sample.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A run that takes longer than this (real time: the tool's waits are virtual,
// a whole job takes well under a second) is a hang.
constexpr unsigned kHangSeconds = 120;

// Faulted runs per fault type of a job (QM_FAULT_SWEEP_RUNS, else the
// build's default), unless QM_FAULT_SWEEP_STRIDE names a stride. The EEPROM
// write job (about 11,600 requests) spends two thirds of them over the whole
// job and one third over the programming of the part itself, from its first
// record word to its last write command (the chain, the parse that reads it
// back, the counter and the status byte), where a fault decides the CFG, its
// ".bak" and the counter.
std::size_t RunsPerFault() { return plat::testing::SweepRuns(QM_FAULT_SWEEP_DEFAULT_RUNS); }

// The request indices in [from, to] that a fault type's runs meet, each fault
// type a third of the spacing further on.
// The lost answers fall between the failures and the short answers.
std::vector<std::size_t> Sample(std::size_t from, std::size_t to, std::size_t runs, int faultType) {
  const std::size_t phase = faultType == 3 ? 1 : 2 * static_cast<std::size_t>(faultType);
  return plat::testing::SweepSample(from, to, runs, phase, 6);
}

// What a run reports about the medium: the EFUSE_ lines, the hex dump lines
// and the result lines of its log.
// A failed register access shows its data too ("#N DirectWrite Type = ...,
// Value = ", hex lines, then "--- Status = ..." at the end of the last one):
// that is the register layer's account of the failure, not the medium's
// content, and is left out. A writing job's log carries so many other lines
// of hex that `withHex` false leaves every hex line out.
std::vector<std::string> ReportedData(const std::string& out, bool withHex = true) {
  std::vector<std::string> data;
  const std::size_t log = out.find("--- log ---\n");
  std::istringstream lines(log == std::string::npos ? std::string() : out.substr(log));
  bool access = false;  // inside a register access's data
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find(" Type = ") != std::string::npos && line.find(", Value = ") != std::string::npos &&
        (line.find("DirectRead") != std::string::npos || line.find("DirectWrite") != std::string::npos)) {
      access = line.find("--- Status = ") == std::string::npos;
      continue;
    }
    if (access) {
      access = line.find("--- Status = ") == std::string::npos;
      continue;
    }
    const bool hex = !line.empty() && line.find_first_not_of("0123456789ABCDEF ") == std::string::npos;
    if ((hex && withHex) || line.rfind("EFUSE_", 0) == 0 || line.find("Result = ") != std::string::npos)
      data.push_back(line);
  }
  return data;
}

// Bytes [from, to) of a medium image as upper-case hex.
std::string Hex(const std::string& bytes, std::size_t from, std::size_t to) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = from; i < to && i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// How a writing job cut on its board (adapter 0) is run again: in its slot;
// at another port (the bench's adapter 1, the same chip at another port: the
// board's media copied there, adapter 0 unplugged), as a line retests a
// board on another fixture; or after another board of its type (adapter 1,
// at adapter 0's place) was written in the slot while the board was out.
enum class Rerun { kInSlot, kAtAnotherPort, kAfterAnotherBoard };

struct Job {
  const char* name;
  std::vector<std::string> args;
  int selected;       // the adapter the job runs on; -1: every adapter
  bool programming;   // exit code 0 is a programming run's
  bool writesCfg = false;  // programs adapter 0 (every adapter of a serial job) from kCfgText, advancing its NODEID
  const char* bench = "benches/demo.bench";  // the line the job runs on (under the source tree)
  bool writesPacket = false;  // writes kPacketName to adapter 0's flash
  bool writesEeprom = false;  // programs adapter 0's blank 93C56 from kEeCfgText and advances its NODEID
  const char* cfgName = nullptr;  // a writesCfg job's CFG file and text, else kCfgName and kCfgText
  const char* cfgText = nullptr;
  // A serial job that is run again after a removal or a kill, as the eFuse
  // and the EEPROM write on adapter 0 are: the run again must finish every board.
  bool runsAgain = false;
  // The job runs one in `share` of the faulted runs per fault type (its runs
  // are long); a stride sweeps it whole.
  std::size_t share = 1;
  Rerun rerun = Rerun::kInSlot;
  bool writesNodeIds() const { return writesCfg || writesEeprom || writesPacket; }
  const char* CfgName() const;
  const char* CfgText() const;
  // The CFG's ".bak": its name with the extension ".bak".
  std::string BakName() const {
    const std::string name = CfgName();
    return name.substr(0, name.rfind('.')) + ".bak";
  }
};

// Adapter 0's CFG file (model QML7320BvA), in the front end's form; every run
// of a writing job starts from it.
const char kCfgName[] = "EF7320BvA.CFG";
const char kCfgText[] =
    "; QmOtptoolUI configuration\r\nNODEID = 00 E0 4C 68 00 01\r\nSTARTID = 00 E0 4C 68 00 00\r\n"
    "ENDID = 00 E0 4C 68 FF FF\r\nVID = 3F 1D\r\nPID = 73 20\r\nPRODUCT = Sweep Adapter\r\n"
    "SN = 00 00 01\r\nVERSION_INFO = 1.029\r\n";

// The CFG files of the dword-only chip 0x4001 (model QML7330, on
// benches/dual-block.bench) and of the two 0x2001 boards (QML7350B, on
// benches/fe-line.bench): the same NODEIDs, what the chip takes of the rest.
const char k4001CfgName[] = "EF7330.cfg";
const char k4001CfgText[] =
    "; QmOtptoolUI configuration\r\nNODEID = 00 E0 4C 68 00 01\r\nSTARTID = 00 E0 4C 68 00 00\r\n"
    "ENDID = 00 E0 4C 68 FF FF\r\nPRODUCT = Sweep Adapter\r\nSN = 00 00 01\r\nVERSION_INFO = 1.029\r\n";
const char kFeCfgName[] = "EF7350B.cfg";
const char kFeCfgText[] =
    "; QmOtptoolUI configuration\r\nNODEID = 00 E0 4C 68 00 01\r\nSTARTID = 00 E0 4C 68 00 00\r\n"
    "ENDID = 00 E0 4C 68 FF FF\r\nPRODUCT = Sweep Adapter\r\nVERSION_INFO = 1.029\r\n";

// Adapter 0's EEPROM CFG file on the EEPROM bench (chip 0x3001, a blank
// 93C56): the node ID, the IDs, a product string and the version, as the front
// end writes it. The CFG's ".bak" holds it after a run that advanced it.
const char kEeCfgName[] = "EE7320vA.cfg";
const char kEeBakName[] = "EE7320vA.bak";
const char kEeCfgText[] =
    "NODEID = 00 E0 4C 68 00 01\r\nVID = 3F 1D\r\nPID = 73 20\r\nPRODUCT = Sweep Adapter\r\n"
    "VERSION_INFO = 1.029\r\n";
constexpr std::size_t kEeSize = 256;  // the 93C56
// The part's layout at its end: the status byte at size - 3, the write counter
// in the last two bytes; the records stand below size - 6.
constexpr std::size_t kEeRecords = kEeSize - 6;
constexpr std::size_t kEeStatus = kEeSize - 3;
constexpr std::size_t kFuseChecked = 256;  // bytes of the fuse compared after an EEPROM run

// The install packet a flash job writes (bytes of our own): the two values
// the tool copies into its header sector at 32848 (volume size) and 32934
// (sector size), a pattern elsewhere. The flash then holds the header sector
// (those 8 bytes, then blank), the file, and blank after it.
const char kPacketName[] = "PKT.iso";
constexpr std::size_t kPacketBytes = 33000;
constexpr std::size_t kFlashChecked = 4096 + kPacketBytes + 64;  // bytes of the flash compared after a run
std::string Packet() {
  std::string bytes(kPacketBytes, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 509);
  const char values[8] = {0x10, 0, 0, 0, 0x00, 0x08, 0, 0};
  bytes.replace(32848, 4, values, 4);
  bytes.replace(32934, 4, values + 4, 4);
  return bytes;
}

const Job kJobs[] = {
    {"List", {"/s"}, -1, false},
    {"EfuseRead", {"/#", "0", "/efuse", "/r"}, 0, true},
    {"ReadRegister", {"/rreg", "1", "E610", "4", "/#", "0"}, 0, false},
    {"SerialAll", {"/all", "/efuse", "/r"}, -1, true},
    {"EfuseWrite", {"/#", "0", "/efuse", "/w"}, 0, true, true},
    {"SerialWrite", {"/all", "/efuse", "/w"}, -1, true, true, "benches/line.bench"},
    {"FlashWrite", {"/#", "0", "/flash", "/wr", "/msciso", kPacketName}, 0, true, false, "benches/flash.bench", true},
    {"EepromRead", {"/#", "0", "/eeprom", "/r", "/93C56"}, 0, true, false, "benches/eeprom-matrix.bench"},
    {"EepromWrite", {"/#", "0", "/eeprom", "/w", "/93C56"}, 0, true, false, "benches/eeprom-matrix.bench", false,
     true},
    {"EfuseWriteDwordOnly", {"/#", "0", "/efuse", "/w"}, 0, true, true, "benches/dual-block.bench", false, false,
     k4001CfgName, k4001CfgText, false, 3},
    {"SerialWriteNoSerialText", {"/all", "/efuse", "/w"}, -1, true, true, "benches/fe-line.bench", false, false,
     kFeCfgName, kFeCfgText, true, 3},
    // The jobs run again elsewhere: removals and kills only, at a sixth of
    // the runs.
    {"EfuseWriteAtAnotherPort", {"/#", "0", "/efuse", "/w"}, 0, true, true, "benches/moved-3101.bench", false, false,
     nullptr, nullptr, false, 6, Rerun::kAtAnotherPort},
    {"EfuseWriteAfterAnotherBoard", {"/#", "0", "/efuse", "/w"}, 0, true, true, "benches/slot-3101.bench", false,
     false, nullptr, nullptr, false, 6, Rerun::kAfterAnotherBoard},
    {"EfuseWriteDwordOnlyAtAnotherPort", {"/#", "0", "/efuse", "/w"}, 0, true, true, "benches/moved-4001.bench", false,
     false, k4001CfgName, k4001CfgText, false, 6, Rerun::kAtAnotherPort},
    {"EfuseWriteDwordOnlyAfterAnotherBoard", {"/#", "0", "/efuse", "/w"}, 0, true, true, "benches/slot-4001.bench",
     false, false, k4001CfgName, k4001CfgText, false, 6, Rerun::kAfterAnotherBoard},
    {"EepromWriteAtAnotherPort", {"/#", "0", "/eeprom", "/w", "/93C56"}, 0, true, false, "benches/moved-eeprom.bench",
     false, true, nullptr, nullptr, false, 6, Rerun::kAtAnotherPort},
    {"EepromWriteAfterAnotherBoard", {"/#", "0", "/eeprom", "/w", "/93C56"}, 0, true, false,
     "benches/slot-eeprom.bench", false, true, nullptr, nullptr, false, 6, Rerun::kAfterAnotherBoard},
    {"EfuseWriteNoSerialTextAfterAnotherBoard", {"/#", "0", "/efuse", "/w"}, 0, true, true,
     "benches/slot-2001.bench", false, false, kFeCfgName, kFeCfgText, false, 6, Rerun::kAfterAnotherBoard},
    // The install packet written in the window style (page frames of 64-byte
    // windows), at a quarter of the runs.
    {"FlashWriteWindows", {"/#", "0", "/flash", "/wr", "/msciso", kPacketName, "/swwf"}, 0, true, false,
     "benches/flash.bench", true, false, nullptr, nullptr, false, 4},
};
// The jobs before the ones run again elsewhere.
constexpr int kSlotJobs = 11;
// The jobs run again elsewhere end before this one; the window-style packet
// job after them.
constexpr int kWindowsJob = static_cast<int>(std::size(kJobs)) - 1;


const char* Job::CfgName() const { return writesEeprom ? kEeCfgName : cfgName ? cfgName : kCfgName; }
const char* Job::CfgText() const { return writesEeprom ? kEeCfgText : cfgText ? cfgText : kCfgText; }

// kLose: the request is carried out, its answer lost (the driver's
// `lose-at`); swept over the writing jobs only, with half the runs.
enum class Fault { kFail, kShort, kRemove, kLose };
const char* FaultName(Fault f) {
  switch (f) {
    case Fault::kFail: return "Fail";
    case Fault::kShort: return "Short";
    case Fault::kRemove: return "Remove";
    case Fault::kLose: return "Lose";
  }
  return "";
}

std::size_t RunsOf(const Job& job, Fault f) {
  const std::size_t runs = std::max<std::size_t>(1, RunsPerFault() / job.share);
  return f == Fault::kLose ? std::max<std::size_t>(1, runs / 2) : runs;
}

// The jobs that write a medium (and are run again in their slot).
std::vector<int> WritingJobs() {
  std::vector<int> out;
  for (int i = 0; i < kSlotJobs; ++i)
    if (kJobs[i].writesCfg || kJobs[i].writesPacket || kJobs[i].writesEeprom) out.push_back(i);
  return out;
}

struct Request {
  int adapter;       // bench index
  std::string key;   // I/O control code and request bytes (see RequestKey); empty where no check needs it
};

// Adapter 0's PLA register write whose address and length (little-endian
// hex, from the address on, e.g. "80DC0400") start with `at`: its data as
// hex, or nothing for any other request. The key: its OID, 4 bytes, the
// address, the length, the mask, space 1, then the data.
std::optional<std::string> PlaWriteData(const Request& r, std::string_view at) {
  if (r.adapter != 0 || r.key.size() < 7 + 28 || r.key.compare(7, 8, "155073FF") != 0 ||
      r.key.compare(7 + 16, at.size(), at) != 0 || r.key.compare(7 + 26, 2, "01") != 0)
    return std::nullopt;
  return r.key.substr(7 + 28);
}

// A request's key from its trace line after the object name ("CODE REQUEST
// STATUS ANSWER"): the code, the request's first 32 bytes as hex (what the
// checks read and the messages show), and a 64-bit FNV-1a hash of all of it,
// which stands for the rest of a buffer of several kilobytes. An
// adapter-information request carries the caller's record (its handle
// differs from run to run): the code alone stands for it.
std::string RequestKey(std::string_view rest) {
  const std::size_t codeEnd = rest.find(' ');
  const std::string_view code = rest.substr(0, codeEnd);
  if (code == "12C820" || code == "12C830" || code == "12C83C") return std::string(code);
  std::string_view request = codeEnd == std::string_view::npos ? std::string_view() : rest.substr(codeEnd + 1);
  request = request.substr(0, request.find(' '));
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : request) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char tail[24];
  std::snprintf(tail, sizeof tail, "#%016llX", static_cast<unsigned long long>(hash));
  return std::string(code) + " " + std::string(request.substr(0, 64)) + tail;
}

struct Outcome {
  bool ended = false;    // exited by itself
  bool crashed = false;  // a signal other than the hang alarm
  int exitCode = -1;
  std::string out;
  std::map<int, std::string> results;  // slot -> "0x11"
  std::vector<Request> requests;
  bool faultReached = false;
  std::string cfgAfter;  // the CFG file after a writing job's run
  std::string flash;     // a packet job's adapter 0 flash after the run (hex)
  std::string part;      // an EEPROM job's adapter 0 part after the run, as bytes
  std::string fuse;      // and the first kFuseChecked bytes of its fuse (hex)
  bool bakExists = false;
  std::string bakAfter;  // the CFG's ".bak" after an EEPROM job's run
  std::vector<std::string> violations;  // each adapter's protocol-fault count after the run, "ok 0" when clean
  std::string unreached;                // an EEPROM job's: adapter 0's EEPROM commands kept from the part ("ok N")
  std::vector<std::string> nodeIds;     // a writing job's: the NODEID each adapter holds (hex), empty: none
  // A removal in a job that programs adapter 0 from its CFG: the job run again
  // on the board, plugged again (RunsAgain).
  bool ranAgain = false;
  std::string againResult;  // the run again's verdict (AgainVerdict), "0x00" when it finished every board
  std::string againOut;
  std::string cfgAgain;     // the CFG after the run again
};

// Whether a faulted run of the job is followed by the job run again on the
// board: a removal in a job that programs adapter 0 from its CFG (the eFuse
// and the EEPROM write). The run again must finish the board.
bool RunsAgain(const Job& job, Fault fault) {
  return fault == Fault::kRemove && (job.selected == 0 || job.runsAgain) && (job.writesCfg || job.writesEeprom);
}

// The boards a writing job programs: every adapter of a serial job's bench.
int Boards(const Job& job, std::size_t adapters) { return job.selected < 0 ? static_cast<int>(adapters) : 1; }

// The verdict of a run again from its log: "0x00" when every board the job
// programs ended 0x00, else the first other result (or "none").
std::string AgainVerdict(const std::string& log, int boards) {
  std::string verdict = "0x00";
  for (int b = 0; b < boards; ++b) {
    char line[24];
    std::snprintf(line, sizeof line, "#%02X Result = ", static_cast<unsigned>(b));
    const std::size_t at = log.rfind(line);
    const std::string result = at == std::string::npos ? "none" : log.substr(at + 13, 4);
    if (result != "0x00") return result;
  }
  return verdict;
}

// The NODEIDs of the sweep's CFG files: 00 E0 4C 68 and a 16-bit count.
constexpr char kNodeIdPrefix[] = "00E04C68";
constexpr unsigned kFirstNodeId = 1;  // the count the CFG files start with

// The NODEID a medium holds (its hex image): the six bytes of kNodeIdPrefix
// and a count, byte-aligned; a record torn before its last bytes (left 0xFF)
// holds none. Empty when there is none, "several" when there are more.
std::string HeldNodeId(const std::string& hex) {
  std::string found;
  for (std::size_t at = hex.find(kNodeIdPrefix); at != std::string::npos; at = hex.find(kNodeIdPrefix, at + 2)) {
    if (at % 2 != 0 || at + 12 > hex.size()) continue;
    const std::string id = hex.substr(at, 12);
    if (id.compare(8, 2, "FF") == 0 || id.compare(10, 2, "FF") == 0) continue;
    if (!found.empty() && found != id) return "several";
    found = id;
  }
  return found;
}

// The NODEID a "/v" line "NODE ID: xx xx xx xx xx xx" at `text` shows, as
// HeldNodeId gives it; empty when `text` holds no such line.
std::string ShownNodeId(const char* text) {
  unsigned b[6];
  if (std::sscanf(text, "NODE ID: %2x %2x %2x %2x %2x %2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return {};
  char hex[16];
  std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return HeldNodeId(hex);
}

// The count of the NODEID on the CFG's NODEID line, -1 when it has none.
int CfgNodeCount(const std::string& cfg) {
  unsigned b[6];
  const std::size_t at = cfg.find("NODEID = ");
  if (at == std::string::npos ||
      std::sscanf(cfg.c_str() + at, "NODEID = %2x %2x %2x %2x %2x %2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
    return -1;
  return static_cast<int>(b[4] << 8 | b[5]);
}

// The NODEID rules after a writing job's run; empty when they hold, else
// what broke.
std::string NodeIdProblem(const Job& job, const Outcome& o) {
  const int next = job.writesPacket ? static_cast<int>(kFirstNodeId) : CfgNodeCount(o.cfgAfter);
  if (next < static_cast<int>(kFirstNodeId)) return "the CFG lost its NODEID line";
  std::map<std::string, int> holders;
  for (std::size_t i = 0; i < o.nodeIds.size(); ++i) {
    const std::string& id = o.nodeIds[i];
    if (id.empty()) continue;
    if (id == "several") return "adapter " + std::to_string(i) + " holds several NODEIDs";
    if (holders.count(id)) return "adapters " + std::to_string(holders[id]) + " and " + std::to_string(i) + " both hold " + id;
    holders[id] = static_cast<int>(i);
    const int count = static_cast<int>(std::stoul(id.substr(8), nullptr, 16));
    if (id.compare(0, 8, kNodeIdPrefix) == 0 && count >= next)
      return "adapter " + std::to_string(i) + " holds " + id + ", which the CFG hands out next";
  }
  for (int count = static_cast<int>(kFirstNodeId); count < next; ++count) {
    char id[24], named[80];
    std::snprintf(id, sizeof id, "%s%04X", kNodeIdPrefix, static_cast<unsigned>(count));
    std::snprintf(named, sizeof named, "NODEID 00 E0 4C 68 %02X %02X was written to this adapter and is spent",
                  static_cast<unsigned>(count >> 8), static_cast<unsigned>(count & 0xFF));
    const bool spent = o.out.find(named) != std::string::npos;
    const auto holder = holders.find(id);
    if (holder != holders.end()) {
      const auto result = o.results.find(holder->second);
      const bool passed = result != o.results.end() && result->second == "0x00";
      if (!passed && !spent) return std::string("failed adapter holds ") + id + ", but the log does not name it spent";
    } else if (!spent) {
      return std::string("the CFG went past ") + id + ", which no adapter holds and the log does not name spent";
    }
  }
  return {};
}

class FaultSweep : public ::testing::TestWithParam<std::tuple<int, Fault>> {
 protected:
  void SetUp() override {
    std::string tmpl = plat::testing::ScratchBase() + "/qm_sweep_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ + "/x64");
    fs::copy_file(OTPWRITER_EXE, root_ + "/x64/Otpwriter");
    std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=0\r\n";
  }
  void TearDown() override { fs::remove_all(root_); }

  // One run of the job; `setup` (a control command, or empty) is sent once
  // the driver is up.
  Outcome Run(const Job& job, const std::string& setup, int faultAdapter = -1, std::size_t faultIndex = 0,
              Fault fault = Fault::kFail) {
    Outcome o;
    plat::testing::SimHarness sim;
    EXPECT_TRUE(sim.StartWithBenchFile(std::string(QM_SOURCE_DIR) + "/" + job.bench, true)) << sim.Error();
    if (!sim.Running()) return o;
    std::map<std::string, int> index;
    {
      std::istringstream list(sim.Control("list"));
      std::string word;
      list >> word;  // "ok"
      for (int i = 0; list >> word; ++i) index[word] = i;
    }
    if (!setup.empty()) {
      EXPECT_EQ(sim.Control(setup), "ok") << setup;
    }

    const std::string cfgPath = root_ + "/x64/" + job.CfgName();
    const std::string bakPath = root_ + "/x64/" + kEeBakName;
    if (job.writesCfg) std::ofstream(cfgPath, std::ios::binary) << job.CfgText();
    // A CFG written afresh is a station that has handed out nothing yet: its
    // ledger starts empty with it (the run again below keeps it).
    if (job.writesCfg || job.writesEeprom) fs::remove(root_ + "/x64/otptool.ledger");
    if (job.writesEeprom) {
      std::ofstream(cfgPath, std::ios::binary) << kEeCfgText;
      fs::remove(bakPath);
    }
    if (job.writesPacket) std::ofstream(root_ + "/x64/" + kPacketName, std::ios::binary) << Packet();

    std::vector<std::string> args{"Otpwriter"};
    args.insert(args.end(), job.args.begin(), job.args.end());
    args.push_back("/log");
    const std::string outPath = root_ + "/out.txt";
    const std::string logPath = root_ + "/x64/otptool.log";
    fs::remove(logPath);
    const pid_t pid = StartTool(args, outPath);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    for (std::size_t i = 0; i < index.size(); ++i) o.violations.push_back(sim.Control("get " + std::to_string(i) + " violations"));
    o.ended = WIFEXITED(status);
    o.crashed = WIFSIGNALED(status) && WTERMSIG(status) != SIGALRM;
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    {
      std::ifstream in(outPath, std::ios::binary);
      o.out.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The result lines are the log's, which the front end reads.
    std::string log;
    {
      std::ifstream in(logPath, std::ios::binary);
      log.assign(std::istreambuf_iterator<char>(in), {});
    }
    o.out += "--- log ---\n" + log;
    if (job.writesCfg || job.writesEeprom) {
      std::ifstream in(cfgPath, std::ios::binary);
      o.cfgAfter.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (job.writesEeprom) {
      o.bakExists = fs::exists(bakPath);
      std::ifstream in(bakPath, std::ios::binary);
      o.bakAfter.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      unsigned slot = 0;
      char value[8] = {};
      if (std::sscanf(line.c_str(), "#%2x Result = %6s", &slot, value) == 2) o.results[static_cast<int>(slot)] = value;
    }
    // The trace carries every request's whole buffer (megabytes per job):
    // it is read once, line by line, and a request's key is built only where
    // a check looks at it: every request of the clean run, and in a faulted
    // run those of the adapters the job did not select (the faulted one and
    // the selected one are only counted).
    std::size_t seenOnFaulted = 0;
    {
      std::ifstream trace(sim.TracePath(), std::ios::binary);
      for (std::string line; std::getline(trace, line);) {
        const std::string_view text(line);
        const std::size_t objectEnd = text.find(' ');
        if (objectEnd == std::string_view::npos) continue;
        auto it = index.find(std::string(text.substr(0, objectEnd)));
        const int adapter = it == index.end() ? -1 : it->second;
        if (adapter == faultAdapter) ++seenOnFaulted;
        const bool keyed = faultAdapter < 0 || (job.selected >= 0 && adapter != job.selected && adapter != faultAdapter);
        o.requests.push_back({adapter, keyed ? RequestKey(text.substr(objectEnd + 1)) : std::string()});
      }
    }
    if (faultAdapter >= 0) {
      if (fault == Fault::kRemove) {
        o.faultReached = sim.Control("get " + std::to_string(faultAdapter) + " plugged") == "ok 0";
      } else {
        o.faultReached = seenOnFaulted > faultIndex;
      }
    }
    // A removed adapter is plugged again to read what its media hold.
    if ((job.writesPacket || job.writesEeprom) && sim.Control("get 0 plugged") == "ok 0") {
      EXPECT_EQ(sim.Control("plug 0"), "ok");
    }
    if (job.writesEeprom) {
      const std::string r = sim.Control("media-read 0 eeprom 0 " + std::to_string(kEeSize));
      EXPECT_EQ(r.rfind("ok ", 0), 0u) << r;
      for (std::size_t i = 3; r.rfind("ok ", 0) == 0 && i + 1 < r.size(); i += 2)
        o.part.push_back(static_cast<char>(std::stoi(r.substr(i, 2), nullptr, 16)));
      const std::string f = sim.Control("media-read 0 efuse 0 " + std::to_string(kFuseChecked));
      EXPECT_EQ(f.rfind("ok ", 0), 0u) << f;
      o.fuse = f;
      o.unreached = sim.Control("get 0 eeprom_unreached");
    }
    if (job.writesPacket) {
      for (std::size_t at = 0; at < kFlashChecked; at += 16384) {
        const std::size_t n = std::min<std::size_t>(16384, kFlashChecked - at);
        const std::string r = sim.Control("media-read 0 flash " + std::to_string(at) + " " + std::to_string(n));
        o.flash += r.rfind("ok ", 0) == 0 ? r.substr(3) : "(" + r + ")";
      }
    }
    // What every adapter of a writing job's bench holds: its EEPROM's NODEID
    // behind the ID word, else the NODEID its fuse's records give, as the
    // tool's "/v" shows it after the run (the faults cleared, every adapter
    // plugged).
    if (job.writesNodeIds()) {
      for (std::size_t i = 0; i < index.size(); ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(sim.Control("clear " + n), "ok");
        if (sim.Control("get " + n + " plugged") == "ok 0") {
          EXPECT_EQ(sim.Control("plug " + n), "ok");
        }
      }
      std::map<int, std::string> shown;
      if (job.writesCfg) shown = ShownNodeIds(sim, index.size());
      for (std::size_t i = 0; i < index.size(); ++i) {
        const std::string part = sim.Control("media-read " + std::to_string(i) + " eeprom 0 8");
        std::string id = part.rfind("ok 2981", 0) == 0 ? HeldNodeId(part.substr(7)) : std::string();
        if (id.empty()) id = shown[static_cast<int>(i)];
        o.nodeIds.push_back(id);
      }
    }
    if (RunsAgain(job, fault) && o.faultReached) {
      o.ranAgain = true;
      int at = 0;
      const std::string moved = BeforeRunAgain(job, sim, args, &at);
      EXPECT_EQ(moved, "");
      o.againOut = Spawn(args, root_ + "/again.txt");
      std::ifstream in(logPath, std::ios::binary);
      const std::string log(std::istreambuf_iterator<char>(in), {});
      o.againResult = AgainVerdict(log, Boards(job, index.size()));
      o.againOut += "--- log ---\n" + log;
      std::ifstream cfg(cfgPath, std::ios::binary);
      o.cfgAgain.assign(std::istreambuf_iterator<char>(cfg), {});
    }
    return o;
  }

  // Before a cut job is run again on its board (adapter 0, its faults
  // cleared): the board taken to another port (adapter 1), or set aside while
  // another board of its type (adapter 1, in its slot) is written from the
  // same CFG. *at: the adapter the board is then. Empty, or what went wrong.
  std::string BeforeRunAgain(const Job& job, plat::testing::SimHarness& sim, const std::vector<std::string>& args,
                             int* at) {
    *at = 0;
    if (job.rerun == Rerun::kInSlot) return {};
    EXPECT_EQ(sim.Control("clear 0"), "ok");
    const bool plugged = sim.Control("get 0 plugged") == "ok 1";
    if (plugged) {
      EXPECT_EQ(sim.Control("unplug 0"), "ok");
    }
    if (job.rerun == Rerun::kAtAnotherPort) {
      // The board's fuse and part, byte for byte, at the other port.
      EXPECT_EQ(sim.Control("unplug 1"), "ok");
      for (const char* medium : {"efuse", "eeprom"}) {
        for (std::size_t from = 0;; from += 32) {
          const std::string where = " " + std::string(medium) + " " + std::to_string(from);
          const std::string r = sim.Control("media-read 0" + where + " 32");
          if (r.rfind("ok ", 0) != 0) break;
          const std::string w = sim.Control("media-write 1" + where + " " + r.substr(3));
          if (w != "ok") return "media-write 1" + where + ": " + w;
        }
      }
      EXPECT_EQ(sim.Control("plug 1"), "ok");
      *at = 1;
      return {};
    }
    // Another board in the slot, its job whole.
    const std::string out = Spawn(args, root_ + "/between.txt");
    std::ifstream in(root_ + "/x64/otptool.log", std::ios::binary);
    const std::string log(std::istreambuf_iterator<char>(in), {});
    const std::string verdict = AgainVerdict(log, 1);
    EXPECT_EQ(sim.Control("unplug 1"), "ok");
    EXPECT_EQ(sim.Control("plug 0"), "ok");
    if (verdict != "0x00") return "the other board's job in the slot ended " + verdict + "\n" + out + log;
    return {};
  }

  // The NODEID "/all /efuse /v" shows for each adapter of the bench (every
  // one plugged, its faults cleared). The tool's reading of a fuse depends on
  // the fuse alone, and most runs leave fuses that an earlier run of the
  // sweep left too: the read-back runs only when some adapter's fuse is one
  // the sweep has not yet had shown, and its answers are kept per fuse.
  std::map<int, std::string> ShownNodeIds(plat::testing::SimHarness& sim, std::size_t adapters) {
    std::vector<std::string> fuses(adapters);
    bool known = true;
    for (std::size_t i = 0; i < adapters; ++i) {
      // The whole fuse, in steps of 32 bytes up to its end (every fuse's
      // size is a multiple of 32).
      for (std::size_t at = 0;; at += 32) {
        const std::string r =
            sim.Control("media-read " + std::to_string(i) + " efuse " + std::to_string(at) + " 32");
        if (r.rfind("ok ", 0) != 0) break;
        fuses[i] += r.substr(3);
      }
      EXPECT_FALSE(fuses[i].empty()) << "adapter " << i << " has no fuse to read";
      known = known && shownByFuse_.count({i, fuses[i]}) != 0;
    }
    if (!known) {
      const std::string out = Spawn({"Otpwriter", "/all", "/efuse", "/v"}, root_ + "/shown.txt");
      std::map<int, std::string> shown;
      int card = -1;
      std::istringstream lines(out);
      for (std::string line; std::getline(lines, line);) {
        if (std::sscanf(line.c_str(), "Current select card #%d", &card) == 1) continue;
        if (card >= 0 && line.rfind("NODE ID: ", 0) == 0) shown[card] = ShownNodeId(line.c_str());
      }
      // A run that did not end shows nothing: nothing is kept from it.
      if (!out.empty()) {
        for (std::size_t i = 0; i < adapters; ++i) shownByFuse_[{i, fuses[i]}] = shown[static_cast<int>(i)];
      }
      ++readBacks_;
      return shown;
    }
    std::map<int, std::string> shown;
    for (std::size_t i = 0; i < adapters; ++i) shown[static_cast<int>(i)] = shownByFuse_.at({i, fuses[i]});
    return shown;
  }

  // Starts the tool in its folder with `args` (argv[0] first), its console
  // output to `outPath`, an alarm ending it after kHangSeconds. The sweep's
  // properties are crashes, hangs and verdicts; leaks are checked by the
  // tests of the paths that close adapters.
  pid_t StartTool(std::vector<std::string> args, const std::string& outPath) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
      int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = ::open("/dev/null", O_RDONLY);
      if (out < 0 || in < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(in, STDIN_FILENO) < 0 ||
          ::chdir((root_ + "/x64").c_str()) != 0) {
        ::_exit(127);
      }
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::alarm(kHangSeconds);
      ::execve((root_ + "/x64/Otpwriter").c_str(), argv.data(), environ);
      ::_exit(127);
    }
    return pid;
  }

  // Runs the tool in its folder with `args` (argv[0] first), its console
  // output to `outPath`; returns that output ("" after a hang or crash).
  std::string Spawn(std::vector<std::string> args, const std::string& outPath) {
    const pid_t pid = StartTool(args, outPath);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "the read-back run did not end";
    std::ifstream in(outPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string root_;
  // What "/v" showed for an adapter's fuse: (adapter, fuse as hex) -> NODEID.
  std::map<std::pair<std::size_t, std::string>, std::string> shownByFuse_;
  int readBacks_ = 0;  // runs of "/v" the sweep made
};

TEST_P(FaultSweep, EveryRequestOfTheJob) {
  const Job& job = kJobs[std::get<0>(GetParam())];
  const Fault fault = std::get<1>(GetParam());

  const Outcome clean = Run(job, "");
  ASSERT_TRUE(clean.ended) << clean.out;
  // The job follows the chip's protocol on every adapter of its bench.
  ASSERT_FALSE(clean.violations.empty());
  for (std::size_t i = 0; i < clean.violations.size(); ++i) {
    EXPECT_EQ(clean.violations[i], "ok 0") << "adapter " << i << "\n" << clean.out;
  }
  if (job.writesCfg) {
    // Every board programmed from the CFG, one NODEID each, in a row.
    const int boards = job.selected < 0 ? static_cast<int>(clean.nodeIds.size()) : 1;
    for (int b = 0; b < boards; ++b) {
      ASSERT_EQ(clean.results.count(b), 1u) << clean.out;
      ASSERT_EQ(clean.results.at(b), "0x00") << clean.out;
      char id[24];
      std::snprintf(id, sizeof id, "%s%04X", kNodeIdPrefix, kFirstNodeId + static_cast<unsigned>(b));
      ASSERT_EQ(clean.nodeIds.at(static_cast<std::size_t>(b)), id) << "board " << b << "\n" << clean.out;
    }
    ASSERT_EQ(CfgNodeCount(clean.cfgAfter), static_cast<int>(kFirstNodeId) + boards) << clean.cfgAfter;
  }
  if (job.writesEeprom) {
    ASSERT_EQ(clean.nodeIds.at(0), std::string(kNodeIdPrefix) + "0001") << clean.out;
  }
  // The EEPROM job's clean run: the part holds the ID word, the CFG's node ID,
  // the counter's first run and a status byte without error; the CFG advanced
  // with the old one kept as ".bak".
  const std::string eeNodeId = "00E04C680001";
  std::string eeAdvanced = kEeCfgText;
  if (job.writesEeprom) {
    eeAdvanced.replace(eeAdvanced.find("00 01\r\n"), 5, "00 02");
    ASSERT_EQ(clean.results.count(0), 1u) << clean.out;
    ASSERT_EQ(clean.results.at(0), "0x00") << clean.out;
    ASSERT_EQ(clean.cfgAfter, eeAdvanced) << clean.out;
    ASSERT_TRUE(clean.bakExists);
    ASSERT_EQ(clean.bakAfter, kEeCfgText);
    ASSERT_EQ(clean.part.size(), kEeSize);
    ASSERT_EQ(Hex(clean.part, 0, 8), "2981" + eeNodeId);
    ASSERT_EQ(Hex(clean.part, kEeSize - 2, kEeSize), "FFFE") << "the counter's first run";
    ASSERT_EQ(Hex(clean.part, kEeStatus, kEeStatus + 1), "FF") << "no error";
  }
  if (job.writesPacket) {
    ASSERT_EQ(clean.results.count(0), 1u) << clean.out;
    ASSERT_EQ(clean.results.at(0), "0x00") << clean.out;
    std::string expected = "1000000000080000" + std::string(2 * (4096 - 8), 'F');
    for (unsigned char b : Packet()) {
      static const char* digits = "0123456789ABCDEF";
      expected += digits[b >> 4];
      expected += digits[b & 15];
    }
    expected += std::string(2 * (kFlashChecked - 4096 - kPacketBytes), 'F');
    ASSERT_TRUE(clean.flash == expected) << "the clean run did not leave the packet in the flash";
  }
  ASSERT_FALSE(clean.requests.empty());
  std::map<int, std::map<std::string, int>> cleanRequests;
  for (const Request& r : clean.requests) ++cleanRequests[r.adapter][r.key];

  int runs = 0, reached = 0, hangs = 0, crashes = 0, zeroVerdicts = 0, strayRuns = 0, advancedOnFailure = 0,
      wrongFlash = 0, faultedViolations = 0, recoveries = 0, duplicates = 0, ranAgain = 0, notFinished = 0;
  std::map<int, int> costs;  // NODEIDs a removal cost beyond the board's -> runs
  std::map<std::string, int> verdicts;  // exit code and the faulted slot's result
  std::vector<std::size_t> localIndex(clean.requests.size());
  std::map<int, std::size_t> perAdapter;
  for (std::size_t k = 0; k < clean.requests.size(); ++k) localIndex[k] = perAdapter[clean.requests[k].adapter]++;

  std::vector<std::size_t> sampled;  // indices into clean.requests
  const int faultType = static_cast<int>(fault);
  if (!job.writesEeprom) {
    sampled = Sample(0, clean.requests.size() - 1, RunsOf(job, fault), faultType);
  } else {
    const std::size_t partRuns = RunsOf(job, fault) / 3;
    sampled = Sample(0, clean.requests.size() - 1, RunsOf(job, fault) - partRuns, faultType);
    // The part's programming: adapter 0's write commands (PLA 0xDC80, bit 30)
    // from the first whose word is not the erase's 0xFFFF to the last.
    std::size_t first = clean.requests.size(), last = 0;
    for (std::size_t k = 0; k < clean.requests.size(); ++k) {
      const std::optional<std::string> written = PlaWriteData(clean.requests[k], "80DC0400");
      if (!written || written->size() < 8) continue;
      const std::string data = written->substr(0, 8);  // little-endian: word, index, command
      if ((std::stoul(data.substr(6, 2), nullptr, 16) & 0x40) == 0) continue;
      if (data.substr(0, 4) != "FFFF" && first == clean.requests.size()) first = k;
      last = k;
    }
    ASSERT_LT(first, last) << "no record word written in the clean run";
    const std::vector<std::size_t> part = Sample(first, last, partRuns, faultType);
    sampled.insert(sampled.end(), part.begin(), part.end());
    // And every write of the access enable (PLA 0xDC84): the job goes on
    // when one fails.
    std::size_t enables = 0;
    for (std::size_t k = 0; k < clean.requests.size(); ++k) {
      if (!PlaWriteData(clean.requests[k], "84DC")) continue;
      sampled.push_back(k);
      ++enables;
    }
    ASSERT_GT(enables, 0u) << "no write of the access enable in the clean run";
    std::sort(sampled.begin(), sampled.end());
    sampled.erase(std::unique(sampled.begin(), sampled.end()), sampled.end());
    std::printf("%s / %s: the part programmed by requests %zu to %zu, %zu of them swept too\n", job.name,
                FaultName(fault), first, last, part.size());
  }
  sampled = plat::testing::SweepShard(sampled);
  for (const std::size_t k : sampled) {
    const int a = clean.requests[k].adapter;
    const std::size_t l = localIndex[k];
    std::string setup;
    switch (fault) {
      case Fault::kFail: setup = "fail-at " + std::to_string(a) + " " + std::to_string(l) + " 31"; break;
      case Fault::kShort: setup = "short-at " + std::to_string(a) + " " + std::to_string(l) + " 4"; break;
      case Fault::kRemove: setup = "remove-after " + std::to_string(a) + " " + std::to_string(l); break;
      case Fault::kLose: setup = "lose-at " + std::to_string(a) + " " + std::to_string(l) + " 31"; break;
    }
    const Outcome o = Run(job, setup, a, l, fault);
    ++runs;
    const std::string where = "request " + std::to_string(k) + " (" + setup + ")";
    if (o.crashed) ++crashes;
    if (!o.ended && !o.crashed) ++hangs;
    EXPECT_FALSE(o.crashed) << where << "\n" << o.out;
    EXPECT_TRUE(o.ended || o.crashed) << where << ": hang";
    if (!o.ended) continue;
    if (o.faultReached) ++reached;
    if (o.ranAgain) {
      ++ranAgain;
      if (o.againResult == "0x00") {
        ++costs[CfgNodeCount(o.cfgAgain) - static_cast<int>(kFirstNodeId) -
                Boards(job, clean.violations.size()) - (job.rerun == Rerun::kAfterAnotherBoard ? 1 : 0)];
      } else {
        ++notFinished;
        ADD_FAILURE() << where << ": the job run again did not finish the board\n" << o.againOut;
      }
    }

    const bool selected = job.selected < 0 || job.selected == a;
    auto slot = o.results.find(a);
    if (!job.programming && o.exitCode == 0) {
      // A run that ends at the adapter's set-up returns the run's result, 0,
      // also for a command that does not program: the failure must then
      // stand in the adapter's result line.
      const auto own = o.results.find(job.selected < 0 ? a : job.selected);
      EXPECT_TRUE(own != o.results.end() && own->second != "0x00") << where << ": exit 0 without a failure\n"
                                                                   << o.out;
    }
    std::string verdict = "exit " + std::to_string(o.exitCode);
    if (selected && slot != o.results.end()) verdict += ", result " + slot->second;
    ++verdicts[verdict];
    // A failed or short answer that the tool's retries absorb (discovery's
    // information query, the register layer's retry after a presence check)
    // leaves the run reporting exactly what the clean run reported; a removal
    // is never absorbed.
    // A writing job's fault is absorbed when the fuse read back shows what
    // the clean run's showed and the CFG advanced as it did: the live
    // register update after the verified write always ends 0 (the fuse is
    // programmed), its register layer retrying a failed access.
    // A packet job's fault is absorbed when the flash holds what the clean
    // run left.
    // An EEPROM job's fault is absorbed when the part (but its status byte,
    // see below), the CFG and its ".bak" are the clean run's, and so is the
    // fuse, unless the fuse's record writers recovered from the fault the way
    // they do (the failed record zeroed and written again further on, so the
    // same records stand at other bytes).
    const auto eeSame = [&] {
      const bool fuseRecovered = o.out.find("Write Efuse Failed !!! retry ") != std::string::npos;
      return o.part.size() == kEeSize && Hex(o.part, 0, kEeStatus) == Hex(clean.part, 0, kEeStatus) &&
             Hex(o.part, kEeStatus + 1, kEeSize) == Hex(clean.part, kEeStatus + 1, kEeSize) &&
             (o.fuse == clean.fuse || fuseRecovered) && o.cfgAfter == clean.cfgAfter && o.bakExists &&
             o.bakAfter == clean.bakAfter;
    };
    const bool absorbed = fault != Fault::kRemove &&
                          (job.writesCfg      ? ReportedData(o.out, false) == ReportedData(clean.out, false) &&
                                                    o.cfgAfter == clean.cfgAfter
                           : job.writesPacket ? o.flash == clean.flash
                           : job.writesEeprom ? eeSame()
                                              : ReportedData(o.out) == ReportedData(clean.out));
    if (o.faultReached && selected && slot != o.results.end() && slot->second == "0x00" && !absorbed) {
      ++zeroVerdicts;
      ADD_FAILURE() << where << ": result 0x00 after the fault\n" << o.out;
    }

    // A packet job that passed left the packet whole, whether the fault
    // reached it or not.
    if (job.writesPacket && slot != o.results.end() && slot->second == "0x00" && o.flash != clean.flash) {
      ++wrongFlash;
      ADD_FAILURE() << where << ": result 0x00, but the flash differs from the clean run's\n" << o.out;
    }

    // One MAC, one board: no two adapters hold one NODEID, none holds one
    // that the CFG hands out next, and every NODEID the CFG went past is on
    // a board that passed or named in the log as spent (a failed board may
    // lack it: skipped, never repeated).
    if (job.writesNodeIds()) {
      const std::string problem = NodeIdProblem(job, o);
      if (!problem.empty()) {
        ++duplicates;
        ADD_FAILURE() << where << ": " << problem << "\n" << o.out;
      }
    }
    if (job.writesCfg) {
      const auto own = o.results.find(job.selected < 0 ? 0 : job.selected);
      const bool passed = own != o.results.end() && own->second == "0x00";
      if (passed && job.selected >= 0) {
        EXPECT_EQ(o.cfgAfter, clean.cfgAfter) << where << ": the CFG differs from the clean run's\n" << o.out;
      }
      if (o.cfgAfter != job.CfgText() && !passed) ++advancedOnFailure;
    }

    // The EEPROM job: the CFG advances as the clean run's did, and only once
    // the part (read through the driver) holds its NODEID; the ".bak" is the
    // old CFG whenever the CFG changed, and there is none when it did not; the
    // write counter moves once and only over the whole chain; the status byte
    // shows the word-write recoveries the run made and nothing else; a passed
    // run leaves the clean run's records.
    if (job.writesEeprom) {
      const auto own = o.results.find(job.selected);
      const bool passed = own != o.results.end() && own->second == "0x00";
      const bool changed = o.cfgAfter != kEeCfgText;
      const bool holds = o.part.size() == kEeSize && Hex(o.part, 2, 8) == eeNodeId;
      const std::string records = Hex(o.part, 0, kEeRecords);
      const std::string counter = Hex(o.part, kEeSize - 2, kEeSize);
      if (passed || changed) {
        EXPECT_EQ(o.cfgAfter, clean.cfgAfter) << where << ": the CFG differs from the clean run's\n" << o.out;
      }
      if (passed) {
        EXPECT_TRUE(holds) << where << ": passed without the part holding the NODEID " << Hex(o.part, 0, 16) << "\n"
                           << o.out;
      }
      if (changed) {
        EXPECT_TRUE(o.bakExists && o.bakAfter == kEeCfgText) << where << ": the CFG changed, the .bak is not the old "
                                                             << "CFG\n" << o.bakAfter << "\n" << o.out;
        if (!passed) ++advancedOnFailure;
      } else {
        EXPECT_FALSE(o.bakExists) << where << ": a .bak claims a change the CFG did not make\n" << o.out;
      }
      EXPECT_TRUE(counter == "FFFF" || counter == Hex(clean.part, kEeSize - 2, kEeSize))
          << where << ": write counter " << counter << "\n" << o.out;
      if (counter != "FFFF") {
        EXPECT_EQ(records, Hex(clean.part, 0, kEeRecords)) << where << ": the counter moved over an incomplete chain\n"
                                                           << o.out;
      }
      const unsigned status = o.part.size() == kEeSize ? static_cast<unsigned char>(o.part[kEeStatus]) : 0u;
      const unsigned cleared = ~status & 0xFFu;
      const bool retried = o.out.find("Write EEPROM short Failed !!! retry ") != std::string::npos;
      if (retried) ++recoveries;
      EXPECT_EQ(cleared & ~0x07u, 0u) << where << ": status byte " << Hex(o.part, kEeStatus, kEeStatus + 1);
      if (cleared & 0x02u) {
        EXPECT_TRUE(retried) << where << ": the status byte shows a recovery the run did not make\n" << o.out;
      }
      if (cleared & 0x04u) {
        EXPECT_NE(o.out.find("retry times exceed"), std::string::npos)
            << where << ": the status byte shows exceeded retries the run did not have\n" << o.out;
      }
      if (passed) {
        EXPECT_EQ(records, Hex(clean.part, 0, kEeRecords)) << where << ": passed, but the part's records differ\n"
                                                           << o.out;
        EXPECT_EQ(counter, Hex(clean.part, kEeSize - 2, kEeSize)) << where << ": passed with counter " << counter;
        EXPECT_TRUE(!retried || (cleared & 0x02u)) << where << ": passed after a word-write recovery the status byte "
                                                   << "does not show\n" << o.out;
      }
    }

    // A fault the tool answers as the chip's protocol wants leaves no
    // protocol fault behind (counted only for the EEPROM job: a removed
    // adapter comes back fresh). A failed access enable is reported and then
    // ignored, as its callers do: the job goes on, and the chip keeps each of
    // its EEPROM commands from the part. Those, on the job's adapter, are
    // the only protocol faults such a run may leave.
    // Nor does a fault during a flash job: a failed piece of a window frame
    // ends it between two bytes, a failed port write is written again.
    if (job.writesPacket) {
      for (std::size_t i = 0; i < o.violations.size(); ++i) {
        if (o.violations[i] != "ok 0") ++faultedViolations;
        EXPECT_EQ(o.violations[i], "ok 0") << where << ": protocol faults on adapter " << i << " after the run\n" << o.out;
      }
    }
    if (job.writesEeprom) {
      const bool enableFailed = o.out.find("#0 EepromConfigEnable fail!!!") != std::string::npos;
      bool kept = true;
      for (std::size_t i = 0; i < o.violations.size(); ++i)
        kept = kept && (o.violations[i] == "ok 0" || (i == 0 && enableFailed && o.violations[i] == o.unreached));
      if (!kept) ++faultedViolations;
      EXPECT_TRUE(kept) << where << ": protocol faults after the run\n" << o.out;
    }

    if (job.selected >= 0) {
      std::map<int, std::map<std::string, int>> seen;
      for (const Request& r : o.requests) ++seen[r.adapter][r.key];
      bool stray = false;
      for (const auto& [adapter, keys] : seen) {
        if (adapter == job.selected || adapter == a) continue;
        for (const auto& [key, count] : keys) {
          const auto& before = cleanRequests[adapter];
          auto it = before.find(key);
          const int allowed = it == before.end() ? 0 : it->second;
          if (count > allowed && !stray) {
            stray = true;
            ADD_FAILURE() << where << ": adapter " << adapter << " was not selected but got " << key.substr(0, 60)
                          << " (" << count << " times, the clean run " << allowed << ")\n"
                          << o.out;
          }
        }
      }
      if (stray) ++strayRuns;
    }
  }

  std::printf("%s / %s: %zu requests, %zu swept (from %zu)\n", job.name, FaultName(fault), clean.requests.size(),
              sampled.size(), sampled.empty() ? std::size_t{0} : sampled.front());
  std::printf("%s / %s: %d runs, fault reached in %d, %d hangs, %d crashes, %d results 0x00 after a fault, "
              "%d runs with requests to an unselected adapter\n",
              job.name, FaultName(fault), runs, reached, hangs, crashes, zeroVerdicts, strayRuns);
  for (const auto& [verdict, count] : verdicts) std::printf("  %-28s %d\n", verdict.c_str(), count);
  if (job.writesNodeIds())
    std::printf("%s / %s: %d runs breaking one MAC, one board (duplicates, NODEIDs at or past the CFG's, spent "
                "NODEIDs unnamed)\n",
                job.name, FaultName(fault), duplicates);
  if (job.writesCfg)
    std::printf("%s / %s: CFG advanced by %d failed runs that spent their NODEID; the fuses read back by %d runs "
                "of \"/v\"\n",
                job.name, FaultName(fault), advancedOnFailure, readBacks_);
  if (job.writesEeprom)
    std::printf("%s / %s: CFG advanced by %d failed runs whose part was already programmed; %d runs recovered a "
                "word write; %d runs with protocol faults\n",
                job.name, FaultName(fault), advancedOnFailure, recoveries, faultedViolations);
  if (job.writesPacket)
    std::printf("%s / %s: %d passed runs with a flash other than the clean run's\n", job.name, FaultName(fault),
                wrongFlash);
  if (RunsAgain(job, fault)) {
    std::string costText;
    for (const auto& [cost, count] : costs) costText += " " + std::to_string(count) + "x" + std::to_string(cost);
    std::printf("%s / %s: %d removed boards run again, %d not finished; NODEIDs spent beyond the board's (runs x "
                "NODEIDs):%s\n",
                job.name, FaultName(fault), ranAgain, notFinished, costText.c_str());
  }
}

// A read job whose clear of the NIC data memory failed (a result the job
// ignores) reports the fuse as the clean run did: the failed access's own
// data lines are no part of the report.
TEST(ReportedData, LeavesAFailedRegisterAccessOut) {
  const std::string clean =
      "banner\n--- log ---\nStart to Dump and Parse EFuse Content\r\n01 00 FE FF \r\nFF FF FF FF \r\n"
      "EFUSE_VER=1\r\n#00 Result = 0x00\r\n";
  std::string faulted = clean;
  faulted.insert(faulted.find("Start"),
                 "#0 DirectWrite Type = 0, Len = 201, address = C4F8, Value = \r\n FF FF FF FF\r\n FF FF--- Status = 0 "
                 "---\r\n#0 DirectWrite Rety 1 times!!!\r\n#0 ClearNicDMem fail, Status = 0\r\n");
  EXPECT_EQ(ReportedData(faulted), ReportedData(clean));
  EXPECT_EQ(ReportedData(clean).size(), 4u) << "two dump lines, the EFUSE_ line and the result line";
  // One line of the fuse's own dump that differs still shows.
  std::string wrong = faulted;
  wrong.replace(wrong.find("01 00 FE FF"), 11, "01 00 FE FE");
  EXPECT_NE(ReportedData(wrong), ReportedData(clean));
  // An access without data ends at the status line that follows its header.
  std::string empty = clean;
  empty.insert(empty.find("Start"), "#0 DirectRead Type = 1, Len = 0, address = E610, Value = \r\n--- Status = 0 ---\r\n");
  EXPECT_EQ(ReportedData(empty), ReportedData(clean));
}

// The tool killed in mid-job (SIGKILL while the driver holds one of its
// requests) at a sample of points of an eFuse and an EEPROM write job (on
// adapter 0, and a serial eFuse write over two boards, killed in either
// board's requests), then run again: the CFG and its ".bak" are whole files,
// the killed run's log names every NODEID the CFG went past, the run again
// finishes every board (a record the kill cut is found by its write's note),
// and no board ever holds a NODEID the CFG hands out next (a NODEID the
// killed run spent is skipped, never repeated).
class KillSweep : public FaultSweep {
 protected:
  // Kills per job: a third of the runs per fault type (8; a job with a share
  // less), at least 2 (the sanitizer builds, whose default is 2 runs).
  static std::size_t Kills(const Job& job) {
    return std::max<std::size_t>(2, plat::testing::SweepRuns(QM_FAULT_SWEEP_DEFAULT_RUNS) / 3 / job.share);
  }
};

TEST_P(KillSweep, KilledAndRunAgain) {
  const Job& job = kJobs[std::get<0>(GetParam())];
  ASSERT_TRUE(job.writesEeprom || (job.writesCfg && (job.selected == 0 || job.runsAgain))) << job.name;
  const std::string cfgText = job.CfgText();
  const std::string cfgPath = root_ + "/x64/" + job.CfgName();
  const std::string bakPath = root_ + "/x64/" + job.BakName();
  std::vector<std::string> args{"Otpwriter"};
  args.insert(args.end(), job.args.begin(), job.args.end());
  args.push_back("/log");

  // The clean run's requests on each board.
  std::vector<std::size_t> requests;
  {
    plat::testing::SimHarness sim;
    ASSERT_TRUE(sim.StartWithBenchFile(std::string(QM_SOURCE_DIR) + "/" + job.bench, false)) << sim.Error();
    std::ofstream(cfgPath, std::ios::binary) << cfgText;
    fs::remove(root_ + "/x64/otptool.ledger");
    Spawn(args, root_ + "/out.txt");
    for (int b = 0;; ++b) {
      const std::string r = sim.Control("get " + std::to_string(b) + " requests");
      if (r.rfind("ok ", 0) != 0) break;
      requests.push_back(std::stoul(r.substr(3)));
      if (job.selected == 0) break;
    }
    ASSERT_FALSE(requests.empty());
    ASSERT_GT(requests[0], 100u);
  }
  const int boards = static_cast<int>(requests.size());
  std::size_t total = 0;
  for (const std::size_t n : requests) total += n;
  int runs = 0, killed = 0, broken = 0, hangs = 0, unfinished = 0, unnamed = 0;
  std::map<int, int> costs;  // NODEIDs spent beyond the boards' -> runs
  for (const std::size_t sample : plat::testing::SweepShard(Sample(0, total - 1, Kills(job), 0))) {
    // The request of the board it falls on.
    int board = 0;
    std::size_t k = sample;
    while (k >= requests[static_cast<std::size_t>(board)]) k -= requests[static_cast<std::size_t>(board++)];
    const std::string nic = std::to_string(board);
    const std::string where = "killed at request " + std::to_string(k) + " of adapter " + nic;
    int boardAt = 0;  // the adapter the board is at: 1 once moved to another port
    plat::testing::SimHarness sim;
    ASSERT_TRUE(sim.StartWithBenchFile(std::string(QM_SOURCE_DIR) + "/" + job.bench, false)) << sim.Error();
    std::ofstream(cfgPath, std::ios::binary) << cfgText;
    fs::remove(bakPath);
    fs::remove(root_ + "/x64/otptool.ledger");  // a fresh CFG: a station that handed out nothing yet
    ASSERT_EQ(sim.Control("hang-at " + nic + " " + std::to_string(k)), "ok");
    const pid_t pid = StartTool(args, root_ + "/killed.txt");
    // The tool runs until the driver holds the request: then it dies.
    int status = 0;
    for (;;) {
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      if (sim.Control("get " + nic + " held") == "ok 1") {
        ::kill(pid, SIGKILL);
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        ++killed;
        break;
      }
      ::sched_yield();
    }
    ++runs;
    EXPECT_EQ(sim.Control("clear " + nic), "ok");
    // Whole files: the CFG parses to a NODEID, the ".bak" is the old CFG.
    std::string cfg, bak;
    {
      std::ifstream in(cfgPath, std::ios::binary);
      cfg.assign(std::istreambuf_iterator<char>(in), {});
    }
    const bool bakThere = fs::exists(bakPath);
    {
      std::ifstream in(bakPath, std::ios::binary);
      bak.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_GE(CfgNodeCount(cfg), static_cast<int>(kFirstNodeId)) << where << "\n" << cfg;
    if (bakThere && boards == 1) {
      EXPECT_EQ(bak, cfgText) << where;
    } else if (bakThere) {
      // A serial run backs the CFG up before each board's advance: the ".bak"
      // is the CFG as an earlier board of the run left it, whole.
      const int count = CfgNodeCount(bak);
      EXPECT_TRUE(count >= static_cast<int>(kFirstNodeId) && count < CfgNodeCount(cfg)) << where << "\n" << bak;
      std::string first = bak;
      const std::size_t at = first.find("NODEID = ");
      if (at != std::string::npos && first.size() >= at + 26) first.replace(at + 21, 5, cfgText.substr(at + 21, 5));
      EXPECT_EQ(first, cfgText) << where << ": the \".bak\" is no earlier CFG of the run";
    }
    // What the boards hold against what the CFG hands out, right after the
    // kill (the next board on the line gets the CFG's NODEID) and after the
    // job ran again.
    auto heldNodeIds = [&] {
      std::vector<std::string> held(static_cast<std::size_t>(boards));
      if (job.writesEeprom) {
        const std::string part = sim.Control("media-read " + std::to_string(boardAt) + " eeprom 0 8");
        held[0] = part.rfind("ok 2981", 0) == 0 ? HeldNodeId(part.substr(7)) : std::string();
        return held;
      }
      const std::string shown =
          Spawn(boards > 1 ? std::vector<std::string>{"Otpwriter", "/all", "/efuse", "/v"}
                           : std::vector<std::string>{"Otpwriter", "/#", "0", "/efuse", "/v"},
                root_ + "/shown.txt");
      int card = 0;
      std::istringstream lines(shown);
      for (std::string line; std::getline(lines, line);) {
        if (std::sscanf(line.c_str(), "Current select card #%d", &card) == 1) continue;
        if (card >= 0 && card < boards && line.rfind("NODE ID: ", 0) == 0)
          held[static_cast<std::size_t>(card)] = ShownNodeId(line.c_str());
      }
      return held;
    };
    auto check = [&](const std::string& when, const std::string& out) {
      std::string text;
      {
        std::ifstream in(cfgPath, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
      }
      const std::vector<std::string> held = heldNodeIds();
      for (std::size_t b = 0; b < held.size(); ++b) {
        if (held[b].empty()) continue;
        const bool twice = std::count(held.begin(), held.end(), held[b]) > 1;
        const int count = static_cast<int>(std::stoul(held[b].substr(8), nullptr, 16));
        if (count >= CfgNodeCount(text) || twice) {
          ++broken;
          ADD_FAILURE() << where << ", " << when << ": board " << b << " holds " << held[b]
                        << (twice ? ", as another board does\n" : ", which the CFG hands out next\n") << text << out;
        }
      }
      return held;
    };
    // The log of the killed run names every NODEID the CFG went past before
    // the first byte of it reached the medium: the kill leaves every line.
    {
      std::ifstream in(root_ + "/x64/otptool.log", std::ios::binary);
      const std::string log(std::istreambuf_iterator<char>(in), {});
      for (int count = static_cast<int>(kFirstNodeId); count < CfgNodeCount(cfg); ++count) {
        char named[80];
        std::snprintf(named, sizeof named, "NODEID 00 E0 4C 68 %02X %02X is being written to this adapter",
                      static_cast<unsigned>(count >> 8), static_cast<unsigned>(count & 0xFF));
        if (log.find(named) == std::string::npos) {
          ++unnamed;
          ADD_FAILURE() << where << ": the CFG went past " << named << ", the killed run's log does not say so\n"
                        << log;
        }
      }
    }
    check("after the kill", "");
    int at = 0;
    const std::string moved = BeforeRunAgain(job, sim, args, &at);
    EXPECT_EQ(moved, "") << where;
    boardAt = at;
    const std::string again = Spawn(args, root_ + "/again.txt");
    if (again.empty()) ++hangs;
    std::string againLog;
    {
      std::ifstream in(root_ + "/x64/otptool.log", std::ios::binary);
      againLog.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::vector<std::string> held = check("run again", again);
    const bool passed = AgainVerdict(againLog, boards) == "0x00";
    std::string cfgAgain;
    {
      std::ifstream in(cfgPath, std::ios::binary);
      cfgAgain.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (passed) {
      for (std::size_t b = 0; b < held.size(); ++b) {
        EXPECT_FALSE(held[b].empty()) << where << ": passed, but board " << b << " holds no NODEID\n" << again;
      }
      // The NODEIDs the cut cost: those the CFG went past beyond the ones the
      // boards keep.
      const int cost = CfgNodeCount(cfgAgain) - static_cast<int>(kFirstNodeId) - boards -
                       (job.rerun == Rerun::kAfterAnotherBoard ? 1 : 0);
      ++costs[cost];
    } else {
      ++unfinished;
      ADD_FAILURE() << where << ": the run again did not finish every board\n" << again;
    }
  }
  std::string costText;
  for (const auto& [cost, count] : costs) costText += " " + std::to_string(count) + "x" + std::to_string(cost);
  std::printf("%s / Kill: %d runs, %d killed in mid-job and run again, %d holding a NODEID the CFG hands out "
              "next, %d hangs, %d not finished by the run again, %d NODEIDs the killed run's log does not name; "
              "NODEIDs spent beyond the boards' (runs x NODEIDs):%s\n",
              job.name, runs, killed, broken, hangs, unfinished, unnamed, costText.c_str());
}

INSTANTIATE_TEST_SUITE_P(Jobs, KillSweep,
                         ::testing::Combine(::testing::Values(4, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17),
                                            ::testing::Values(Fault::kFail)),
                         [](const ::testing::TestParamInfo<std::tuple<int, Fault>>& info) {
                           return std::string(kJobs[std::get<0>(info.param)].name);
                         });

INSTANTIATE_TEST_SUITE_P(Jobs, FaultSweep,
                         ::testing::Combine(::testing::Range(0, kSlotJobs),
                                            ::testing::Values(Fault::kFail, Fault::kShort, Fault::kRemove)),
                         [](const ::testing::TestParamInfo<std::tuple<int, Fault>>& info) {
                           return std::string(kJobs[std::get<0>(info.param)].name) +
                                  FaultName(std::get<1>(info.param));
                         });
INSTANTIATE_TEST_SUITE_P(RunAgainElsewhere, FaultSweep,
                         ::testing::Combine(::testing::Range(kSlotJobs, kWindowsJob),
                                            ::testing::Values(Fault::kRemove)),
                         [](const ::testing::TestParamInfo<std::tuple<int, Fault>>& info) {
                           return std::string(kJobs[std::get<0>(info.param)].name) +
                                  FaultName(std::get<1>(info.param));
                         });
INSTANTIATE_TEST_SUITE_P(WritingJobs, FaultSweep,
                         ::testing::Combine(::testing::ValuesIn(WritingJobs()), ::testing::Values(Fault::kLose)),
                         [](const ::testing::TestParamInfo<std::tuple<int, Fault>>& info) {
                           return std::string(kJobs[std::get<0>(info.param)].name) +
                                  FaultName(std::get<1>(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(WindowStyle, FaultSweep,
                         ::testing::Combine(::testing::Values(kWindowsJob),
                                            ::testing::Values(Fault::kFail, Fault::kShort, Fault::kLose)),
                         [](const ::testing::TestParamInfo<std::tuple<int, Fault>>& info) {
                           return std::string(kJobs[std::get<0>(info.param)].name) +
                                  FaultName(std::get<1>(info.param));
                         });

}  // namespace
