#include "otpwriter/core/cfg_writeback.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "otpwriter/core/cfg_syntax.h"
#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/safe_file.h"
#include "otpwriter/core/startup.h"
#include "otpwriter/core/text_lines.h"
#include "linkprobe/access/linkprobe.h"
#include "platform/filelock.h"
#include "platform/serial_text.h"
#include "platform/station_ledger.h"
#include "platform/station_rules.h"
#include "platform/textfile.h"

namespace otp {
namespace {

int Nic(const PgAdapter* adapter) { return adapter ? static_cast<int>(adapter->NicNumber) : 0; }

constexpr std::uint32_t kFamilyFe = 2;
constexpr std::uint32_t kFamilyGbe = 4;
constexpr std::uint32_t kFamily2500 = 16;

constexpr std::size_t kColumnsExamined = 80;
constexpr std::uint32_t kWriteAction = 7;  // "/w"

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

ItemTable TargetTable(QmIoRequest* io) { return LookupItemTable(io); }

}  // namespace

// ---- MAC address registers ------------------------------------------------------------

void Update_MAC_NODEID(QmIoRequest* io, PgAdapter* adapter) {
  const int nic = Nic(adapter);
  Say(io, kMsgTrace, "#%d Update_MAC_NODEID ====>\n", nic);
  const ItemSlot& cfgNode = (io->PgTarget & kTargetEfuse) ? io->EfuseCfgTable[kSlotNodeId]
                                                          : io->EepromCfgTable[kSlotNodeId];
  const bool fromCfg = cfgNode.Present || io->PgAction == 32;
  std::uint8_t n[6];
  std::memcpy(n, cfgNode.Data, 6);
  const std::uint32_t family = adapter ? adapter->ChipFamily : 0;
  auto fail = [&](bool check) {
    if (check) NoteAccessFailure(io, adapter);
    Say(io, kMsgNormal, "#%d Update_MAC_NODEID fail!!!\n", nic);
  };

  if (adapter && (family & kFamilyFe)) {
    if (!USBConfigEnable(io, adapter)) {
      fail(false);
    } else {
      std::uint8_t sel[4];
      bool ok = DirectRead(io, adapter, kAccessUsb, 0xC2F4, sel, 4) != 0;
      if (ok) {
        const bool usbMac = (sel[2] & 0x01) != 0;  // bit 16
        const std::uint8_t type = usbMac ? kAccessUsb : kAccessPla;
        const std::uint16_t low = usbMac ? 0xC2F0 : 0xD000;
        const std::uint16_t high = usbMac ? 0xC2F4 : 0xD004;
        if (!fromCfg)
          ok = DirectRead(io, adapter, type, low, n, 4) != 0 && DirectRead(io, adapter, type, high, n + 4, 2) != 0;
        ok = ok && DirectWrite(io, adapter, type, low, n, 4) != 0 && DirectWrite(io, adapter, type, high, n + 4, 2) != 0 &&
             DirectWrite(io, adapter, kAccessPla, 0xC000, n, 4) != 0 &&
             DirectWrite(io, adapter, kAccessPla, 0xC004, n + 4, 2) != 0;
      }
      if (!ok) fail(true);
      USBConfigDisable(io, adapter);
    }
  } else if (adapter && (family & (kFamilyGbe | kFamily2500))) {
    bool ok = true;
    if (!fromCfg)
      ok = DirectRead(io, adapter, kAccessPla, 0xD000, n, 4) != 0 &&
           DirectRead(io, adapter, kAccessPla, 0xD004, n + 4, 2) != 0;
    ok = ok && DirectWrite(io, adapter, kAccessPla, 0xD000, n, 4) != 0 &&
         DirectWrite(io, adapter, kAccessPla, 0xC000, n, 4) != 0 &&
         DirectWrite(io, adapter, kAccessPla, 0xD004, n + 4, 2) != 0 &&
         DirectWrite(io, adapter, kAccessPla, 0xC004, n + 4, 2) != 0;
    if (!ok) fail(true);
  }
  // Other families (the DASH chip): no MAC address registers to write; its
  // address lives in the management controller (the flash node-ID action).
  Say(io, kMsgTrace, "#%d <==== Update_MAC_NODEID\n", nic);
}

// ---- counting ----------------------------------------------------------------------------

bool AdvanceNodeId(const std::uint8_t current[6], std::uint8_t next[6]) {
  std::memcpy(next, current, 6);
  if (++next[5] == 0) {
    if (++next[4] == 0) {
      ++next[3];
      if (next[3] == 0xFF) next[3] = 0x00;
    }
  }
  return next[3] == 0 && next[4] == 0 && next[5] == 0;
}

void AdvanceSerialText(char text[6]) {
  for (int i = 5; i >= 0; --i) {
    if (text[i] == '9') {
      text[i] = 'A';
      return;
    }
    if (text[i] == 'F') {
      text[i] = '0';
      continue;  // carry; the first character simply wraps
    }
    ++text[i];
    return;
  }
}

bool SerialTextPositions(std::uint8_t format, std::size_t positions[6]) {
  if (format == 0) return false;
  for (std::size_t i = 0; i < 6; ++i) {
    switch (format) {
      case 1: positions[i] = 2 * i; break;
      case 2: positions[i] = 3 + i; break;
      case 3: positions[i] = 6 + i; break;
      default: positions[i] = 7 + i; break;
    }
  }
  return true;
}

// ---- line rewrite ------------------------------------------------------------------------------

int RewriteCfgLine(char* line, std::size_t size, const std::uint8_t value[6]) {
  return RewriteCfgLineAs(line, size, value, CfgLineForm::ByKeyword);
}

int RewriteCfgLineAs(char* line, std::size_t size, const std::uint8_t value[6], CfgLineForm form) {
  const std::size_t limit = std::min(kColumnsExamined, size);
  std::size_t i = 0;
  while (i < limit && IsBlank(line[i])) ++i;
  const std::size_t keyword = i;
  while (i < limit && line[i] && !IsBlank(line[i]) && line[i] != '=' && line[i] != '\n') ++i;
  const bool sn = form == CfgLineForm::ByKeyword
                      ? i - keyword == 2 && Upper(line[keyword]) == 'S' && Upper(line[keyword + 1]) == 'N'
                      : form == CfgLineForm::Serial;
  while (i < limit && IsBlank(line[i])) ++i;
  if (i >= limit || line[i] != '=') {
    PrintMsg(nullptr, kMsgAlways, "This character should be '='\n");
    return 1;
  }
  ++i;
  while (i < limit && IsBlank(line[i])) ++i;
  const std::size_t valueStart = i;

  // A comment after the old value moves to a line of its own.
  std::string tail;
  const std::size_t length = strnlen(line, size);
  for (std::size_t k = valueStart; k < length && line[k] != '\n'; ++k) {
    if (line[k] == ';') {
      tail.assign(line + k, length - k);
      break;
    }
  }
  char text[24];
  if (sn) {
    std::snprintf(text, sizeof text, "%c%c %c%c %c%c\n", value[0], value[1], value[2], value[3], value[4], value[5]);
  } else {
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X\n", value[0], value[1], value[2], value[3],
                  value[4], value[5]);
  }
  std::string rebuilt(line, valueStart);
  rebuilt += text;
  rebuilt += tail;
  if (rebuilt.size() >= size) rebuilt.resize(size - 1);  // only a long comment can be cut
  std::memcpy(line, rebuilt.data(), rebuilt.size());
  std::memset(line + rebuilt.size(), 0, size - rebuilt.size());
  return 0;
}

CfgRewriteOutcome RewriteCfgText(QmIoRequest* io, std::string_view text, const CfgRewritePlan& plan) {
  CfgRewriteOutcome out;
  out.text.reserve(text.size() + 64);
  // Room for a 159-character line, the new value and a moved comment.
  char line[2 * kCfgLineSize];
  char probe[kCfgLineSize];
  for (std::string_view piece : SplitLineReads(text, kCfgLineSize)) {
    std::memset(probe, 0, sizeof probe);
    std::memcpy(probe, piece.data(), piece.size());
    std::uint8_t slot = kNoSlot;
    const char* values = "";
    if (PrepareCfgLine(probe)) {
      const CfgLineParts parts = SplitCfgLine(probe);
      slot = FindCfgKeyword(io, parts.keyword);
      if (parts.values) values = parts.values;
    }
    const bool nodeLine = plan.nodeId && slot == kSlotNodeId;
    bool snLine = plan.sn && slot == kSlotSn;
    // The counter never moves below the line's serial number: a board that
    // kept a lower one of its own leaves it where it stands.
    if (snLine && plan.snNext) {
      const std::optional<std::uint32_t> held = plat::SerialTextNumber(values);
      if (held && *held >= *plan.snNext) snLine = false;
    }
    if (nodeLine || snLine) {
      std::memset(line, 0, sizeof line);
      std::memcpy(line, piece.data(), piece.size());
      // The value's form follows the keyword lookup that chose the line, so
      // the next parse reads what is written.
      if (RewriteCfgLineAs(line, sizeof line, nodeLine ? plan.nodeIdValue : plan.snValue,
                           nodeLine ? CfgLineForm::NodeId : CfgLineForm::Serial) == 0) {
        out.text += line;
        (nodeLine ? out.nodeIdLines : out.snLines) += 1;
        continue;
      }
    }
    out.text.append(piece);
  }
  return out;
}

// ---- the write-back ----------------------------------------------------------------------------

std::string NodeIdText(const std::uint8_t n[6]) {
  char text[24];
  std::snprintf(text, sizeof text, "%2.2X %2.2X %2.2X %2.2X %2.2X %2.2X", n[0], n[1], n[2], n[3], n[4], n[5]);
  return text;
}

void SayNodeIdSpentByACutWriteLine(QmIoRequest* io, const PgAdapter* adapter, const std::uint8_t id[6]) {
  constexpr std::uint32_t kLoadMapAction = 15;  // "/l"
  const bool map = io->PgAction == kLoadMapAction;
  SayColored(io, kMsgNormal, kColorError,
             "#%d NODEID %s was spent by a cut write of which this board holds no byte, %s this station has not "
             "handed out finishes the board !!!\n",
             static_cast<int>(adapter->NicNumber), NodeIdText(id).c_str(), map ? "a map with a NODEID" : "a NODEID");
}

namespace {

void OpenFailed(QmIoRequest* io, const char* name) {
  SayColored(io, kMsgNormal, kColorError, "open file %s Failed\n", name);
}

// One file: read whole, backup complete, then the new file. 0, 7 or 14.
PG_Status WriteBackFile(QmIoRequest* io, PgAdapter* adapter, const char* file, const char* bak,
                        const CfgRewritePlan& plan) {
  std::string bytes;
  if (!file[0] || !plat::ReadWholeFile(file, bytes, kMaxTextFileBytes)) {
    OpenFailed(io, file);
    return E_PG_FILE_OPEN_ERROR;
  }
  const CfgRewriteOutcome outcome = RewriteCfgText(io, FromTextModeBytes(bytes), plan);
  if (!bak[0] || !ReplaceFileSafely(bak, bytes)) {
    // Without a complete backup the file is left exactly as it is.
    OpenFailed(io, bak);
    return E_PG_FILE_OPEN_ERROR;
  }
  PG_Status result = E_PG_SUCCESS;
  if (plan.nodeId && outcome.nodeIdLines == 0) {
    SayColored(io, kMsgNormal, kColorError, "#%d No NODEID line to advance in %s !!!\n", Nic(adapter), file);
    result = E_PG_CHECK_CFG_FILE;
  }
  const std::string newBytes = ToTextModeBytes(outcome.text);
  if (newBytes != bytes && !ReplaceFileSafely(file, newBytes)) {
    OpenFailed(io, file);
    return E_PG_FILE_OPEN_ERROR;
  }
  return result;
}

}  // namespace

namespace {

// The chip's own MAC ("/nicmac"), a MAC the board's medium holds kept
// ("/manchg"), a CFG copy from the EEPROM ("/effreep") and the ID-only model
// (whose node ID is zero, not the file's) leave every NODEID line alone. On a
// board without a NODEID of its own, "/manchg" writes the file's NODEID: it is
// handed out like any other.
bool KeepsNodeIds(const QmIoRequest* io) {
  return (io->ManchgFlag && io->ManchgKeptNodeId) || io->NicmacFlag || io->EffreepFlag ||
         io->Caps.HwSuppVidPidOnly;
}

// The files of the write-back: the CFG file and its backup, and with
// "/mgmtmac" the NodeID file and its backup.
struct WriteBackFiles {
  std::string names[4];
  std::size_t count;
};
WriteBackFiles FilesOf(const QmIoRequest* io) {
  WriteBackFiles f{{io->Files.CfgFile, BackupFileOf(io->Files.CfgFile, io->Files.BakFile), "", ""}, 2};
  if (io->MgmtmacFlag) {
    f.names[2] = io->Files.NodeIdCfgFile;
    f.names[3] = BackupFileOf(io->Files.NodeIdCfgFile, io->Files.NodeIdBakFile);
    f.count = 4;
  }
  return f;
}

// The CFG (and NodeID) file rewritten with the next NODEID and serial number.
PG_Status WriteBack(QmIoRequest* io, PgAdapter* adapter) {
  Say(io, kMsgNormal, "Update Efuse/Eeprom CFG file...\n");
  const ItemTable table = TargetTable(io);
  const ItemSlot& node = table.cfg[kSlotNodeId];
  const ItemSlot& sn = table.cfg[kSlotSn];

  CfgRewritePlan plan;
  const bool keepNodeIds = KeepsNodeIds(io);
  const bool wrapped = node.Present && AdvanceNodeId(node.Data, plan.nodeIdValue);
  if (wrapped && !keepNodeIds) {
    SayColored(io, kMsgNormal, kColorWarning,
               "#%d Warning: NODEID wraps around to %2.2X %2.2X %2.2X %2.2X %2.2X %2.2X !!!\n", Nic(adapter),
               plan.nodeIdValue[0], plan.nodeIdValue[1], plan.nodeIdValue[2], plan.nodeIdValue[3],
               plan.nodeIdValue[4], plan.nodeIdValue[5]);
  }
  std::size_t positions[6];
  if (io->CfgsnchgFlag && sn.Present && SerialTextPositions(io->Caps.HwSuppSnFormatVer, positions)) {
    // The serial number the board carries now: its own where the job kept
    // it (no "/wrsn"), else the CFG's, which the job wrote.
    const ItemSlot* boardSn = table.nic ? &table.nic[kSlotSn] : nullptr;
    const ItemSlot& carried = boardSn && boardSn->Present && !io->WrsnFlag ? *boardSn : sn;
    char text[6];
    std::string pairs;  // as a CFG line gives it: "12 34 56"
    for (int i = 0; i < 6; ++i) {
      text[i] = static_cast<char>(carried.Data[positions[i]]);
      if (i > 0 && i % 2 == 0) pairs += ' ';
      pairs += text[i];
    }
    const std::optional<std::uint32_t> carriedSn = plat::SerialTextNumber(pairs);
    // A medium's text that is no serial number gives the counter nothing to
    // count on from: the line stays. Nor does the last serial number: the
    // counter's range ends there, and a wrap would hand out the line's
    // first serial numbers again.
    if (carriedSn && *carriedSn < plat::kLastSerialNumber) {
      plan.snNext = *carriedSn + 1;
      plat::ReadSerialDigits(pairs, text);  // upper case
      AdvanceSerialText(text);
      std::memcpy(plan.snValue, text, 6);
      plan.sn = true;
    } else if (carriedSn && &carried == &sn) {
      SayColored(io, kMsgNormal, kColorWarning,
                 "#%d Warning: SN FF FF FF is the last serial number, the SN line of %s stays at it !!!\n",
                 Nic(adapter), plat::ExistingFileName(io->Files.CfgFile).c_str());
    }
  }
  plan.nodeId = node.Present && !keepNodeIds && !io->MgmtmacFlag;
  const WriteBackFiles files = FilesOf(io);
  PG_Status result = WriteBackFile(io, adapter, files.names[0].c_str(), files.names[1].c_str(), plan);

  if (io->MgmtmacFlag) {
    CfgRewritePlan nodePlan = plan;
    nodePlan.sn = false;
    nodePlan.nodeId = node.Present && !keepNodeIds;
    const PG_Status s = WriteBackFile(io, adapter, files.names[2].c_str(), files.names[3].c_str(), nodePlan);
    if (result == E_PG_SUCCESS) result = s;
  }
  io->CfgWrittenBack = 1;
  io->CfgWriteBackResult = result;
  return result;
}

}  // namespace

std::string BackupFileOf(const char* file, const char* bak) {
  if (!file || !file[0] || !bak || !bak[0]) return bak ? bak : "";
  const std::string target = plat::ReplacementTarget(file);
  if (target == plat::ResolvePath(file)) return bak;  // no link: beside it in the tool's folder
  const std::size_t slash = target.rfind('/');
  const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = target.rfind('.');
  std::string backup = (dot != std::string::npos && dot > nameAt ? target.substr(0, dot) : target) + ".bak";
  if (backup == target) backup += ".bak";
  return backup;
}

std::string CompareFileOf(const QmIoRequest* io, const std::string& name) {
  const char* bak = io->Files.BakFile;
  if (name.size() != std::strlen(bak)) return name;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (Upper(name[i]) != Upper(bak[i])) return name;
  return BackupFileOf(io->Files.CfgFile, bak);
}

bool JobWritesBackCfg(const QmIoRequest* io) {
  if (io->PgAction != kWriteAction || io->CfgnchgFlag || (io->PgTarget & kTargetFlash)) return false;
  if (io->PgTarget & kTargetEfuse) return !io->EffreepFlag;
  if (io->PgTarget & kTargetEeprom) return !io->EepfrefFlag;
  return false;
}

PG_Status CheckCfgWriteBack(QmIoRequest* io, PgAdapter* adapter) {
  if (!JobWritesBackCfg(io)) return E_PG_SUCCESS;
  const WriteBackFiles files = FilesOf(io);
  for (std::size_t i = 0; i < files.count; ++i) {
    const char* name = files.names[i].c_str();
    const bool backup = i % 2 == 1;
    std::size_t size = 0;
    const plat::FilePlace place = name[0] ? plat::ExamineFilePlace(name, &size) : plat::FilePlace::kNotReplaceable;
    // A missing file is the parser's to report (with its own code); the job
    // then programs nothing from it.
    if (!backup && place == plat::FilePlace::kAbsent) {
      ++i;
      continue;
    }
    // The file itself is read whole, and has no other name that would keep
    // the old NODEID after the replacement (two tool folders sharing one CFG
    // through a hard link); its backup may be absent or have other names.
    // Either must take a temporary file beside it. A file refused for its
    // size or its names opened well: only the refusal is said.
    const bool refused = !backup && ((place == plat::FilePlace::kReplaceable && size > kMaxTextFileBytes) ||
                                     place == plat::FilePlace::kSharedByLinks);
    bool ok = !refused && (place == plat::FilePlace::kReplaceable ||
                           (backup && (place == plat::FilePlace::kAbsent || place == plat::FilePlace::kSharedByLinks)));
    if (ok) {
      SafeFileWriter probe;  // abandoned: removes its temporary file
      ok = probe.Begin(name);
    }
    if (!ok) {
      if (!refused) OpenFailed(io, name);
      SayColored(io, kMsgNormal, kColorError, "#%d CFG file can not be updated, nothing is written !!!\n",
                 Nic(adapter));
      return E_PG_FILE_OPEN_ERROR;
    }
  }
  return E_PG_SUCCESS;
}


namespace {

std::uint64_t NodeIdNumber(const std::uint8_t id[6]) {
  std::uint64_t n = 0;
  for (int i = 0; i < 6; ++i) n = n << 8 | id[i];
  return n;
}

// A "/w" whose NODEID comes from the CFG (or NodeID) file, whether or not
// the file advances ("/cfgnchg"): not a copy from the other medium.
bool JobWritesCfgNodeId(const QmIoRequest* io) {
  if (io->PgAction != kWriteAction || (io->PgTarget & kTargetFlash)) return false;
  if (io->PgTarget & kTargetEfuse) return !io->EffreepFlag;
  if (io->PgTarget & kTargetEeprom) return !io->EepfrefFlag;
  return false;
}

bool Holds(const ItemSlot& slot, const std::uint8_t id[6]) {
  return slot.Present && slot.DataLength >= 6 && std::memcmp(slot.Data, id, 6) == 0;
}

// The board carries `id`: the medium of the job, as read in this job, holds
// it as its NODEID (for a copy between the eFuse and the EEPROM, the medium
// copied from, too).
// What the driver reports is no proof: an image copied from another board, a
// pass-through MAC or an overridden address make it differ from the board.
bool BoardCarries(QmIoRequest* io, const std::uint8_t id[6]) {
  constexpr std::uint8_t kFlashNodeIdRow = 0;  // the flash table's first row
  const ItemTable table = TargetTable(io);
  const std::uint8_t slot = table.target == kTargetFlash ? kFlashNodeIdRow : kSlotNodeId;
  if (table.nic && Holds(table.nic[slot], id)) return true;
  if ((io->PgTarget & kTargetEfuse) && io->EffreepFlag) return Holds(io->EepromNicTable[kSlotNodeId], id);
  if ((io->PgTarget & kTargetEeprom) && io->EepfrefFlag) return Holds(io->EfuseNicTable[kSlotNodeId], id);
  return false;
}

// The code a refused NODEID ends the job with: the CFG's for a write job,
// else the medium's NODEID code (a typed "/nodeid", a map file, one byte or
// register record).
PG_Status RefusalCode(const QmIoRequest* io) {
  constexpr PG_Status kFlashNodeIdFailed = static_cast<PG_Status>(44);
  if (io->PgTarget & kTargetFlash) return kFlashNodeIdFailed;
  if (io->PgAction == kWriteAction) return E_PG_CHECK_CFG_FILE;
  return (io->PgTarget & kTargetEfuse) ? E_PG_EFUSE_NODEID : E_PG_EEPROM_NODEID;
}

// No NODEID: a cleared or never written one.
bool IsNoNodeId(const std::uint8_t id[6]) {
  return std::all_of(id, id + 6, [](std::uint8_t b) { return b == 0xFF; }) ||
         std::all_of(id, id + 6, [](std::uint8_t b) { return b == 0x00; });
}

// Whether the station has handed out `id` (platform/station_rules.h, the
// rule the dialog previews): the ledger holds it or a CFG file of the
// folder shows it spent. *handed keeps what was read, for the next steps.
bool LedgerHas(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t id[6], bool* has,
               plat::StationHandedOut* handed = nullptr) {
  plat::StationHandedOut h = plat::ReadStationHandedOut(".", NodeIdNumber(id));
  *has = false;
  if (!h.ledgerRead) {
    // A ledger with a line that is no entry is never read as fewer NODEIDs.
    if (h.ledgerBadLine)
      SayColored(io, kMsgNormal, kColorError, "#%d %s line %zu is no NODEID entry, nothing is written !!!\n",
                 Nic(adapter), plat::ExistingFileName(plat::kStationLedgerName).c_str(), h.ledgerBadLine);
    else
      OpenFailed(io, plat::kStationLedgerName);
    return false;
  }
  *has = plat::StationHandedOutHolds(h, NodeIdNumber(id));
  if (handed) *handed = std::move(h);
  return true;
}

void SayHandedOut(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t id[6]) {
  SayColored(io, kMsgNormal, kColorError, "#%d NODEID %s was handed out by this station before, nothing is written !!!\n",
             Nic(adapter), NodeIdText(id).c_str());
}

// The NODEID the CFG's counter at `id` may hand out: past everything the
// station has handed out up to ENDID (the CFG's; without one, to the end of
// the counter's block), as the dialog shows it. False when none is left or
// the ledger cannot be read.
bool NextFreeNodeId(QmIoRequest* io, const std::uint8_t id[6], std::uint8_t next[6]) {
  const plat::StationHandedOut h = plat::ReadStationHandedOut(".");
  if (!h.ledgerRead) return false;
  const std::optional<std::uint64_t> end =
      io->CfgEndIdGiven ? std::optional<std::uint64_t>(NodeIdNumber(io->CfgEndId)) : std::nullopt;
  const auto free = plat::NextFreeStationNode(h, NodeIdNumber(id), end);
  if (!free) return false;
  for (int i = 0; i < 6; ++i) next[i] = static_cast<std::uint8_t>(*free >> (8 * (5 - i)));
  return true;
}
// Whether `id` lies in the STARTID-ENDID range of a CFG file of the tool's
// folder: a NODEID a counter of this station may reach.
bool InsideAFolderRange(std::uint64_t id) {
  for (const plat::StationCounterFile& file : plat::ReadStationHandedOut(".", id).files) {
    const plat::StationCounters& c = file.counters;
    if (c.start && c.end && *c.start <= id && id <= *c.end) return true;
  }
  return false;
}

// Before the job's first entry: a ledger that holds nothing while the
// folder's CFG files show NODEIDs handed out was deleted or emptied, and
// what the station handed out before is forgotten. Said once a job, before
// the entry starts a new ledger.
void SayLedgerMissing(QmIoRequest* io, PgAdapter* adapter, const plat::StationHandedOut& handed) {
  if (io->LedgerMissingSaid) return;
  const std::string file = plat::StationFileOutlivingLedger(handed);
  if (file.empty()) return;
  io->LedgerMissingSaid = 1;
  std::string text = plat::kStationLedgerMissingText;
  text.replace(text.find("%s"), 2, file);
  SayColored(io, kMsgNormal, kColorWarning, "#%d %s\n", Nic(adapter), text.c_str());
}

}  // namespace

PG_Status CheckNodeIdNotHandedOut(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t id[6], PG_Status code) {
  // Searched afresh at each check (the CFG is parsed more than once a job):
  // only this tool appends to it while the folder's lock is held, and its
  // own entries are on disk before the next check.
  if (io->NodeIdHandedOut && std::memcmp(io->HandedOutNodeId, id, 6) == 0) return E_PG_SUCCESS;
  if (IsNoNodeId(id)) return E_PG_SUCCESS;  // no MAC: nothing to hand out or refuse
  bool handedOut = false;
  if (!LedgerHas(io, adapter, id, &handedOut)) return E_PG_FILE_OPEN_ERROR;
  if (!handedOut || BoardCarries(io, id)) return E_PG_SUCCESS;
  SayHandedOut(io, adapter, id);
  return code;
}

PG_Status CheckCfgNodeIdNotHandedOut(QmIoRequest* io, PgAdapter* adapter) {
  if (!JobWritesCfgNodeId(io) || KeepsNodeIds(io)) return E_PG_SUCCESS;
  const ItemSlot& node = TargetTable(io).cfg[kSlotNodeId];
  if (!node.Present) return E_PG_SUCCESS;
  const PG_Status rc = CheckNodeIdNotHandedOut(io, adapter, node.Data, E_PG_CHECK_CFG_FILE);
  if (rc != E_PG_CHECK_CFG_FILE) return rc;
  // The operator is told what to set, so that the line is finished without
  // guessing: the file the NODEID came from and its next free value.
  // Named as it is on disk (the tool builds the name in its own case).
  const std::string onDisk = plat::ExistingFileName(io->MgmtmacFlag ? io->Files.NodeIdCfgFile : io->Files.CfgFile);
  const char* file = onDisk.c_str();
  std::uint8_t next[6];
  if (NextFreeNodeId(io, node.Data, next)) {
    SayColored(io, kMsgNormal, kColorError,
               "#%d Please set NODEID = %s in %s, the next one this station has not handed out !!!\n", Nic(adapter),
               NodeIdText(next).c_str(), file);
  } else {
    SayColored(io, kMsgNormal, kColorError, "#%d No NODEID is left up to ENDID in %s, please enter a new range !!!\n",
               Nic(adapter), file);
  }
  return rc;
}

namespace {

// The rule of HandOutNodeId, `carried` telling whether the board's medium,
// read in this job, holds `id` already.
PG_Status PassNodeId(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t id[6], bool carried) {
  // A NODEID of all 0x00 or all 0xFF is none (address registers that read
  // zero, a cleared record): never entered, so never refused either.
  if (IsNoNodeId(id)) return SpendNodeId(io, adapter, id);
  if (!io->NodeIdHandedOut || std::memcmp(io->HandedOutNodeId, id, 6) != 0) {
    bool handedOut = false;
    plat::StationHandedOut handed;
    if (!LedgerHas(io, adapter, id, &handedOut, &handed)) return E_PG_FILE_OPEN_ERROR;
    if (handedOut && !carried) {
      SayHandedOut(io, adapter, id);
      return RefusalCode(io);
    }
    // The ledger keeps it first: a ledger that cannot take it ends the job
    // before the CFG advances or the medium is written. A NODEID the board's
    // medium holds already is no new one, but one this station's counters
    // may reach (another station gave it) is entered all the same
    // (EnterKeptNodeId; here for a writer that writes the board's own again,
    // such as the DASH chip's NODEID item kept by "/nicmac").
    if (!handedOut && (!carried || InsideAFolderRange(NodeIdNumber(id)))) {
      SayLedgerMissing(io, adapter, handed);
      if (PG_Status rc = EnterNodeIdInLedger(io, adapter, id)) return rc;
    }
    io->NodeIdHandedOut = 1;
    std::memcpy(io->HandedOutNodeId, id, 6);
  }
  return SpendNodeId(io, adapter, id);
}

}  // namespace

PG_Status HandOutNodeId(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t id[6]) {
  return PassNodeId(io, adapter, id, BoardCarries(io, id));
}

PG_Status PassNodeIdChange(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t* before,
                           const std::uint8_t after[6]) {
  if (before && std::memcmp(before, after, 6) == 0) return E_PG_SUCCESS;
  if (IsNoNodeId(after)) return E_PG_SUCCESS;
  return PassNodeId(io, adapter, after, false);
}

// A job that may write a NODEID to a medium: "/w" and "/nodeid" on the eFuse
// or the EEPROM, "/flash /nodeid".
bool JobMayWriteNodeId(const QmIoRequest* io) {
  constexpr std::uint32_t kNodeIdAction = 32;
  if (io->PgTarget & kTargetFlash) return io->FlashAction == kNodeIdAction;
  return io->PgAction == kNodeIdAction || io->PgAction == kWriteAction;
}

namespace {

// The disk space the rehearsal of the ledger's append proved, held from
// then on as a temporary file beside the ledger (its writer never commits)
// until the job enters a NODEID: the notes and the log lines written in
// between cannot use it up. A run killed meanwhile leaves the file, which the
// next rehearsal removes. One a job, and a job runs in one thread (the
// parallel flash workers each hold their own).
std::optional<SafeFileWriter>& LedgerReserve() {
  thread_local std::optional<SafeFileWriter> reserve;
  return reserve;
}

// What the entries of a hand-out write: the log's line, the lock file's mark
// and the ledger's entry a page each at most, and the CFG (and NodeID file)
// with its backup, each whole.
std::size_t ReserveBytes(const QmIoRequest* io) {
  constexpr std::size_t kPage = 4096;
  std::size_t bytes = 3 * kPage;
  const WriteBackFiles files = FilesOf(io);
  for (std::size_t i = 0; i < files.count; i += 2) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(plat::ResolvePath(files.names[i]), ec);
    const std::size_t file = ec || size > kMaxTextFileBytes ? 0 : static_cast<std::size_t>(size);
    bytes += 2 * (file + kPage);
  }
  return bytes;
}

// Whether the stream of `name` opened for appending (no byte written) can be
// put on disk. A missing file is left missing.
bool TakesAppend(const char* name) {
  std::error_code ec;
  if (!std::filesystem::exists(plat::ResolvePath(name), ec)) return !ec;
  std::FILE* f = plat::OpenFile(name, "ab");
  bool ok = f && plat::FlushFileToDisk(f);
  if (f) ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace

PG_Status CheckLedgerTakesEntry(QmIoRequest* io, PgAdapter* adapter) {
  if (!JobMayWriteNodeId(io)) return E_PG_SUCCESS;
  const char* name = plat::kStationLedgerName;
  // As the entry will: the lock file's mark and the ledger's append, each
  // opened for appending (no byte written) and put on disk, and the folder
  // taking what the entry and the files written with it need, held until
  // the entry.
  const char* failed = TakesAppend(kLockFileName) ? nullptr : kLockFileName;
  if (!failed && !TakesAppend(name)) failed = name;
  if (!failed) {
    std::optional<SafeFileWriter>& reserve = LedgerReserve();
    reserve.emplace();
    if (!reserve->Begin(plat::ReplacementTarget(name)) || !reserve->Reserve(std::string(ReserveBytes(io), 'N'))) {
      reserve.reset();
      failed = name;
    }
  }
  if (!failed) return E_PG_SUCCESS;
  OpenFailed(io, failed);
  SayColored(io, kMsgNormal, kColorError, "#%d The station ledger can not take a NODEID, nothing is written !!!\n",
             Nic(adapter));
  return E_PG_FILE_OPEN_ERROR;
}

PG_Status EnterNodeIdInLedger(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t id[6]) {
  // The space the rehearsal held goes to what is written from here on.
  LedgerReserve().reset();
  // Named in the log, on disk, before the ledger retires it: a run killed
  // from here on (before the CFG's write-back, after its rename, before the
  // line that the NODEID is being written) leaves the NODEID it retired in
  // its log, not only in the ledger.
  Say(io, kMsgNormal, "#%d NODEID %s is entered in this station's record of handed-out NODEIDs\n", Nic(adapter),
      NodeIdText(id).c_str());
  if (io->LogStream && !plat::FlushFileToDisk(io->LogStream)) {
    OpenFailed(io, kLogFileName);
    return E_PG_FILE_OPEN_ERROR;
  }
  // And marked as this run's until it ends, for the next run to name should
  // this one be cut off before its log is read.
  if (!MarkNodeIdOfThisRun(NodeIdNumber(id))) {
    OpenFailed(io, kLockFileName);
    return E_PG_FILE_OPEN_ERROR;
  }
  if (plat::AppendStationLedger(plat::kStationLedgerName, NodeIdNumber(id))) return E_PG_SUCCESS;
  OpenFailed(io, plat::kStationLedgerName);
  return E_PG_FILE_OPEN_ERROR;
}

PG_Status CheckTypedNodeId(QmIoRequest* io, PgAdapter* adapter, PG_Status code) {
  return CheckNodeIdNotHandedOut(io, adapter, io->NodeId, code);
}

PG_Status SpendNodeId(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t id[6]) {
  if (!JobWritesBackCfg(io) || KeepsNodeIds(io)) return E_PG_SUCCESS;
  if (io->CfgWrittenBack) return static_cast<PG_Status>(io->CfgWriteBackResult);
  const ItemSlot& node = TargetTable(io).cfg[kSlotNodeId];
  if (!node.Present || std::memcmp(node.Data, id, 6) != 0) return E_PG_SUCCESS;
  // The CFG hands out the next NODEID before this one reaches the medium: a
  // job that fails or dies from here on has spent it, never repeats it.
  const PG_Status written = WriteBack(io, adapter);
  if (written != E_PG_SUCCESS) return written;
  io->NodeIdSpent = 1;
  std::memcpy(io->SpentNodeId, id, 6);
  // Named in the log, on disk like the CFG, before its first byte reaches
  // the medium, so that a run killed or a power cut from here on leaves it
  // there; a log that cannot keep it ends the job before the medium.
  Say(io, kMsgNormal, "#%d NODEID %s is being written to this adapter\n", Nic(adapter), NodeIdText(id).c_str());
  if (io->LogStream && !plat::FlushFileToDisk(io->LogStream)) {
    OpenFailed(io, kLogFileName);
    return E_PG_FILE_OPEN_ERROR;
  }
  return E_PG_SUCCESS;
}

void StartNodeIdJob(QmIoRequest* io) {
  io->NodeIdSpent = 0;
  io->CfgWrittenBack = 0;
  io->CfgWriteBackResult = E_PG_SUCCESS;
  io->NodeIdHandedOut = 0;
  std::memset(io->HandedOutNodeId, 0, sizeof io->HandedOutNodeId);
  io->ManchgKeptNodeId = 0;
  io->CfgEndIdGiven = 0;
  io->LedgerMissingSaid = 0;
  io->SnHandedOut = 0;
}

void EndNodeIdJob() {
  LedgerReserve().reset();
  NoteBoardJobEnded();
}

namespace {

// The NODEID a write job keeps from the board ("/manchg" on a board with its
// own, "/nicmac", "/effreep" on the eFuse, "/eepfref" on the EEPROM), once
// its tables hold it; nullptr when the job keeps none.
const std::uint8_t* KeptNodeId(QmIoRequest* io) {
  if (io->PgAction != kWriteAction || (io->PgTarget & kTargetFlash)) return nullptr;
  const bool efuse = (io->PgTarget & kTargetEfuse) != 0;
  const bool keeps = (io->ManchgFlag && io->ManchgKeptNodeId) || io->NicmacFlag ||
                     (efuse ? io->EffreepFlag : io->EepfrefFlag);
  const ItemSlot& node = TargetTable(io).cfg[kSlotNodeId];
  if (!keeps || !node.Present || node.DataLength < 6 || IsNoNodeId(node.Data)) return nullptr;
  return node.Data;
}

}  // namespace

PG_Status CheckKeptNodeId(QmIoRequest* io, PgAdapter* adapter) {
  const std::uint8_t* id = KeptNodeId(io);
  return id ? CheckNodeIdNotHandedOut(io, adapter, id, RefusalCode(io)) : E_PG_SUCCESS;
}

PG_Status EnterKeptNodeId(QmIoRequest* io, PgAdapter* adapter) {
  const std::uint8_t* id = KeptNodeId(io);
  if (!id) return E_PG_SUCCESS;
  if (io->NodeIdHandedOut && std::memcmp(io->HandedOutNodeId, id, 6) == 0) return E_PG_SUCCESS;
  if (!InsideAFolderRange(NodeIdNumber(id))) return E_PG_SUCCESS;
  bool held = false;
  plat::StationHandedOut handed;
  if (!LedgerHas(io, adapter, id, &held, &handed)) return E_PG_FILE_OPEN_ERROR;
  // One the station handed out before stays the writer's to judge (the
  // board must carry it); one entered now is this job's own.
  if (held) return E_PG_SUCCESS;
  SayLedgerMissing(io, adapter, handed);
  if (PG_Status rc = EnterNodeIdInLedger(io, adapter, id)) return rc;
  io->NodeIdHandedOut = 1;
  std::memcpy(io->HandedOutNodeId, id, 6);
  return E_PG_SUCCESS;
}

bool CfgWriteBackFailed(const QmIoRequest* io) {
  return io->CfgWrittenBack && io->CfgWriteBackResult != E_PG_SUCCESS;
}

void ReportSpentNodeId(QmIoRequest* io, PgAdapter* adapter) {
  if (!io->NodeIdSpent) return;
  SayColored(io, kMsgNormal, kColorWarning, "#%d NODEID %s was written to this adapter and is spent\n", Nic(adapter),
             NodeIdText(io->SpentNodeId).c_str());
}

PG_Status UpdateCfgFile(QmIoRequest* io, PgAdapter* adapter) {
  Update_MAC_NODEID(io, adapter);
  if (io->CfgnchgFlag) {
    Say(io, kMsgNormal, "Configure File Is Not Changed\n");
    return E_PG_SUCCESS;
  }
  // Written back when the NODEID went to the medium: once a job.
  if (io->CfgWrittenBack) return static_cast<PG_Status>(io->CfgWriteBackResult);
  return WriteBack(io, adapter);
}

}  // namespace otp
