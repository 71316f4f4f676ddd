#include "otpwriter/eeprom/eeprom_after_efuse.h"

#include <cstring>

#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/print.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_clear.h"
#include "otpwriter/eeprom/eeprom_item_writers.h"
#include "otpwriter/eeprom/eeprom_items.h"
#include "otpwriter/eeprom/eeprom_nic.h"
#include "otpwriter/eeprom/eeprom_patch.h"
#include "otpwriter/eeprom/eeprom_records.h"
#include "otpwriter/eeprom/eeprom_util.h"
#include "otpwriter/efuse/item_table.h"

namespace otp {
namespace {

constexpr std::uint16_t kLedRegisterV1 = 0xDD90;  // LED configuration versions 0 and 1
constexpr std::uint16_t kLedRegisterV2 = 0xDD8A;
// Models whose EEPROM keeps its own node ID.
constexpr std::uint32_t kOwnNodeIdModels[] = {0x502, 0x508};

bool ChainReadFailed(std::uint16_t end) { return end == kEepromSeekReadFailed; }

// The patches of the run need more room than the part has behind its chain.
PG_Status NoRoom(QmIoRequest* io) {
  SetConsoleColor(kColorSuccess);
  PrintMsg(io, kMsgNormal, "EEPROM does not have enough space to PG.\n");
  SetConsoleColor(kColorNormal);
  PrintMsgToLog(io, kMsgNormal, io->LogStream, "EEPROM does not have enough space to PG\n");
  return E_PG_EEPROM_FULL;
}

// A LED_SEL_CFG record the EEPROM holds (same register and length) is
// rewritten in place with the CFG's value: the chip would otherwise load the
// EEPROM's old LED setting over the fuse's new one.
PG_Status RewriteLedRecord(QmIoRequest* io, PgAdapter* a) {
  const ItemSlot& led = io->EfuseCfgTable[kEfLedSelCfg];
  if (!led.Present || !led.Changed) return E_PG_SUCCESS;
  Say(io, kMsgNormal, " Clear EEPROM: LED_SEL_CFG\n");
  const std::uint16_t reg = io->Caps.HwSuppLedCfgVer < 2 ? kLedRegisterV1 : kLedRegisterV2;
  const std::uint16_t length = led.DataLength < sizeof led.Data ? led.DataLength : sizeof led.Data;
  const std::uint16_t at =
      EepromSeekGphyUphyAndEndOfOtp(io, a, kOtpPlaAccess, reg, nullptr, length, io->Caps.EepromSkipByte);
  const std::uint16_t end = EepromChainEnd(io, a);
  if (ChainReadFailed(at) || ChainReadFailed(end)) return E_PG_EEPROM_READ_FAIL;
  if (at >= end) return E_PG_SUCCESS;
  const std::uint32_t saved = io->EepromOverwrite;
  io->EepromOverwrite = 1;
  const PG_Status rc = EepromWritePLA(io, a, reg, length, led.Data);
  io->EepromOverwrite = saved;
  return rc;
}

// Whether the EEPROM's node ID differs from the fuse's (a byte that cannot be
// read counts as 0x00). Only an EEPROM in use (records, or the ID word) is
// looked at.
PG_Status NoteNodeIdDifference(QmIoRequest* io, PgAdapter* a) {
  const std::uint16_t end = EepromChainEnd(io, a);
  if (ChainReadFailed(end)) return E_PG_EEPROM_READ_FAIL;
  const bool inUse = end > io->Caps.EepromSkipByte || (io->EepromImage[0] == 0x29 && io->EepromImage[1] == 0x81);
  if (!inUse) return E_PG_SUCCESS;
  const ItemSlot& fuse = io->EfuseNicTable[kEfNodeId];
  if (!fuse.Present) {
    SayColored(io, kMsgNormal, kColorSuccess, "No MAC Address in Efuse!!!\n");
    SayColored(io, kMsgNormal, kColorSuccess, "Bypass Copy MAC Address from Efuse to EEPROM!!!\n");
    return E_PG_SUCCESS;
  }
  for (std::uint16_t i = 0; i < 6; ++i) {
    std::uint8_t b = 0x00;
    if (EepromRead(io, a, static_cast<std::uint16_t>(io->Caps.EepromNodeIdPos + i), &b) != E_PG_SUCCESS) b = 0x00;
    if (b != fuse.Data[i]) {
      io->NodeIdCopyToEeprom = 1;
      break;
    }
  }
  return E_PG_SUCCESS;
}

// The fuse's node ID into the EEPROM when they differ (ID-only models always:
// zeros when they agree), then the version record when the chain grew.
PG_Status CopyNodeId(QmIoRequest* io, PgAdapter* a, std::uint16_t s0) {
  for (const std::uint32_t model : kOwnNodeIdModels)
    if (a->ChipName == model) return E_PG_SUCCESS;
  if (io->NodeIdCopyToEeprom || io->Caps.HwSuppVidPidOnly == 1) {
    if (io->NodeIdCopyToEeprom) {
      Say(io, kMsgNormal, "Copy NODEID to EEPROM...\n");
      std::memcpy(io->NodeId, io->EfuseNicTable[kEfNodeId].Data, 6);
    } else {
      std::memset(io->NodeId, 0, 6);
    }
    if (const PG_Status rc = WriteOtpData2Eeprom(io, a, kEeNodeId)) return rc;
  }
  const std::uint16_t end = EepromChainEnd(io, a);
  if (ChainReadFailed(end)) return E_PG_EEPROM_READ_FAIL;
  if (end > s0) return WritePGVersionToEeprom(io, a);
  return E_PG_SUCCESS;
}

PG_Status FollowUp(QmIoRequest* io, PgAdapter* a, std::uint16_t s0) {
  SetPatchTableFromExtPatchFile(io, a, kMediumEeprom);
  if (const PG_Status rc = SetEepromTableFromNic(io, a)) return rc;
  if (const PG_Status rc = SetEepromHidSuperSpeed(io, a)) return rc;
  const std::uint32_t room = io->EepromSize > s0 ? io->EepromSize - s0 : 0;
  if (room < CountEepromPatchBytes(io)) return NoRoom(io);
  if (const PG_Status rc = PatchEeprom(io, a, 1)) return rc;
  Say(io, kMsgNormal, "---Clear conflict parameter in EEPROM---\n");
  if (const PG_Status rc = RewriteLedRecord(io, a)) return rc;
  if (const PG_Status rc = NoteNodeIdDifference(io, a)) return rc;
  return CopyNodeId(io, a, s0);
}

}  // namespace

PG_Status EepromFollowUpOfEfuseWrite(QmIoRequest* io, PgAdapter* a) {
  EepromConfigEnable(io, a);
  const std::uint16_t s0 = EepromChainEnd(io, a);
  PG_Status result = ChainReadFailed(s0) ? E_PG_EEPROM_READ_FAIL : FollowUp(io, a, s0);
  // The counter and the status byte, whatever became of the steps. A chain
  // that cannot be walked any more is the result, never "not moved".
  if (!ChainReadFailed(s0)) {
    const std::uint16_t end = EepromChainEnd(io, a);
    if (ChainReadFailed(end)) {
      if (result == E_PG_SUCCESS) result = E_PG_EEPROM_READ_FAIL;
    } else if (end > s0) {
      const PG_Status counted = CountEepromWritingNum(io, a);
      if (result == E_PG_SUCCESS) result = counted;
    }
  }
  if (io->EepromIoErrFlags) WrEepromIoErrToNic(io, a);
  EepromConfigDisable(io, a);
  return result;
}

}  // namespace otp
