#include "otpwriter/core/serial_handout.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/startup.h"
#include "platform/filelock.h"
#include "platform/serial_text.h"
#include "platform/station_ledger.h"

namespace otp {
namespace {

constexpr std::uint32_t kWriteAction = 7;  // "/w"
// The VID and PID slots, alike in the eFuse and the EEPROM tables.
constexpr std::uint8_t kSlotVid = 4;
constexpr std::uint8_t kSlotPid = 5;

int Nic(const PgAdapter* adapter) { return adapter ? static_cast<int>(adapter->NicNumber) : 0; }

// "%2.2X %2.2X %2.2X" of a serial number, as the SN line gives it.
std::string SnText(std::uint32_t serial) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X %02X %02X", static_cast<unsigned>(serial >> 16 & 0xFF),
                static_cast<unsigned>(serial >> 8 & 0xFF), static_cast<unsigned>(serial & 0xFF));
  return text;
}

// The serial number an SN item holds at the six positions of the chip's form.
std::optional<std::uint32_t> SnOf(const ItemSlot& item, const std::size_t positions[6]) {
  if (!item.Present) return std::nullopt;
  std::string pairs;
  for (int i = 0; i < 6; ++i) {
    if (positions[i] >= sizeof item.Data || positions[i] >= item.DataLength) return std::nullopt;
    if (i > 0 && i % 2 == 0) pairs += ' ';
    pairs += static_cast<char>(item.Data[positions[i]]);
  }
  return plat::SerialTextNumber(pairs);
}

void PutSn(ItemSlot& item, const std::size_t positions[6], std::uint32_t serial) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06X", static_cast<unsigned>(serial & plat::kLastSerialNumber));
  for (int i = 0; i < 6; ++i) item.Data[positions[i]] = static_cast<std::uint8_t>(digits[i]);
}

// The VID or PID the board gets: the CFG's (its value, little-endian), else
// the chip's own default (a CFG value equal to it and new to the medium is
// left out of the table).
std::uint16_t IdOf(const ItemSlot& item, std::uint16_t chipDefault) {
  if (!item.Present || item.ValueLength != 2) return chipDefault;
  return static_cast<std::uint16_t>(item.Value[0] | item.Value[1] << 8);
}

}  // namespace

PG_Status HandOutCfgSn(QmIoRequest* io, PgAdapter* adapter) {
  if (!io->CfgsnchgFlag || io->PgAction != kWriteAction || (io->PgTarget & kTargetFlash)) return E_PG_SUCCESS;
  if (!(io->PgTarget & (kTargetEfuse | kTargetEeprom)) || io->EffreepFlag || io->EepfrefFlag) return E_PG_SUCCESS;
  std::size_t positions[6];
  if (!SerialTextPositions(io->Caps.HwSuppSnFormatVer, positions)) return E_PG_SUCCESS;
  const ItemTable table = LookupItemTable(io);
  ItemSlot& sn = table.cfg[kSlotSn];
  const std::optional<std::uint32_t> fromCfg = SnOf(sn, positions);
  if (!fromCfg) return E_PG_SUCCESS;  // no serial number to count on from
  // A board that keeps a serial number of its own gets nothing new, nor one
  // whose medium holds the CFG's already (programmed again).
  const ItemSlot* board = table.nic ? &table.nic[kSlotSn] : nullptr;
  if (board && board->Present && (!io->WrsnFlag || SnOf(*board, positions) == fromCfg)) return E_PG_SUCCESS;

  const plat::StationSerial key{IdOf(table.cfg[kSlotVid], io->DefaultCfg.Vid),
                                IdOf(table.cfg[kSlotPid], io->DefaultCfg.Pid), *fromCfg};
  // The files read again in the same job: the serial number it handed out.
  if (io->SnHandedOut && io->SnFromCfg == *fromCfg && io->HandedOutSnVid == key.vid && io->HandedOutSnPid == key.pid) {
    PutSn(sn, positions, io->HandedOutSn);
    return E_PG_SUCCESS;
  }
  std::vector<plat::StationSerial> held;
  std::size_t badLine = 0;
  if (!plat::ReadStationSerials(plat::kStationLedgerName, &held, &badLine)) {
    if (badLine)
      SayColored(io, kMsgNormal, kColorError, "#%d %s line %zu is no NODEID entry, nothing is written !!!\n",
                 Nic(adapter), plat::kStationLedgerName, badLine);
    else
      SayColored(io, kMsgNormal, kColorError, "open file %s Failed\n", plat::kStationLedgerName);
    return E_PG_FILE_OPEN_ERROR;
  }
  const std::optional<std::uint32_t> next = plat::NextFreeStationSerial(held, key.vid, key.pid, *fromCfg);
  if (!next) {
    // The file as it is named on disk, whatever case the tool's name has.
    const std::string file = plat::ExistingFileName(io->Files.CfgFile);
    SayColored(io, kMsgNormal, kColorError,
               "#%d No SN is left after %s for VID %04X, PID %04X, please enter a new serial start in %s !!!\n",
               Nic(adapter), SnText(*fromCfg).c_str(), key.vid, key.pid, file.c_str());
    return E_PG_CHECK_CFG_FILE;
  }
  if (*next != *fromCfg) {
    SayColored(io, kMsgNormal, kColorWarning,
               "#%d SN %s was handed out by this station before (VID %04X, PID %04X), SN %s is written instead\n",
               Nic(adapter), SnText(*fromCfg).c_str(), key.vid, key.pid, SnText(*next).c_str());
    PutSn(sn, positions, *next);
  }
  // Named in the log, on disk, before the ledger keeps it: a run killed from
  // here on leaves the serial number it retired in its log.
  Say(io, kMsgNormal, "#%d SN %s is entered in this station's record of handed-out serial numbers (VID %04X, PID %04X)\n",
      Nic(adapter), SnText(*next).c_str(), key.vid, key.pid);
  if (io->LogStream && !plat::FlushFileToDisk(io->LogStream)) {
    SayColored(io, kMsgNormal, kColorError, "open file %s Failed\n", kLogFileName);
    return E_PG_FILE_OPEN_ERROR;
  }
  if (!plat::AppendStationSerial(plat::kStationLedgerName, {key.vid, key.pid, *next})) {
    SayColored(io, kMsgNormal, kColorError, "open file %s Failed\n", plat::kStationLedgerName);
    return E_PG_FILE_OPEN_ERROR;
  }
  io->SnHandedOut = 1;
  io->SnFromCfg = *fromCfg;
  io->HandedOutSn = *next;
  io->HandedOutSnVid = key.vid;
  io->HandedOutSnPid = key.pid;
  return E_PG_SUCCESS;
}

}  // namespace otp
