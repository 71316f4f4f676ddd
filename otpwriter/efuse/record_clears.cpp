/*
 * Looks up records in area 0 of the fuse and invalidates those that a new setting would
 * contradict. A lookup compares two walker answers, the chain end and the place of the wanted
 * record; a clear then hands its class and register to EfuseClearPara through fields of the
 * request. The LAN configuration clears pick register and data by the chip's LAN configuration
 * version and answer E_PG_EFUSE_LAN_CFG_ERROR for a version they have no record for.
 */
#include "otpwriter/efuse/record_clears.h"

#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/efuse/fuse_records.h"

namespace otp {
namespace {

// Clear-para class bits.
constexpr std::uint32_t kClearPla = 0x01;
constexpr std::uint32_t kClearUsb = 0x02;

void Red(QmIoRequest* io, const char* text) { SayColored(io, kMsgNormal, kColorError, "%s", text); }
bool LanCfg24(const QmIoRequest* io) { return io->Caps.HwSuppLanCfgVer == 2 || io->Caps.HwSuppLanCfgVer == 4; }

// Clears the records at `reg` when one with `data` is found.
PG_Status ClearWhenFound(QmIoRequest* io, PgAdapter* a, int type, std::uint32_t classBit, std::uint16_t reg,
                         std::uint8_t data) {
  bool found = false;
  if (PG_Status rc = EfuseRecordFound(io, a, type, reg, &data, 1, &found)) return rc;
  // A record that is absent counts as success with nothing to clear, so callers can ask for a
  // clear without checking first.
  return found ? EfuseClearRecordsAt(io, a, classBit, reg) : E_PG_SUCCESS;
}

}  // namespace

std::uint16_t EfuseArea0End(QmIoRequest* io, PgAdapter* a, std::uint16_t from) {
  return EfuseSeekGphyUphyAndEndOfOtp(io, a, kOtpEndOfAutoload, 0, nullptr, 1, kEfuseArea0, from);
}

// "found": the walker from the chain start answers a position other than the
// chain end. A failed walk is the fuse's read failure, never "absent".
PG_Status EfuseRecordFound(QmIoRequest* io, PgAdapter* a, int type, std::uint16_t reg, const std::uint8_t* data,
                           std::uint16_t length, bool* found) {
  const std::uint16_t end = EfuseArea0End(io, a, io->Fuse.EfuseLastEndByte);
  const std::uint16_t at =
      EfuseSeekGphyUphyAndEndOfOtp(io, a, type, reg, data, length, kEfuseArea0, io->Fuse.EfuseSkipByte);
  // This has to come before the comparison below: two failed walks give equal values and would
  // read as absent, a single failed one as found.
  if (end == kEfuseSeekReadFailed || at == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
  *found = at != end;
  return E_PG_SUCCESS;
}

PG_Status EfuseClearRecordsAt(QmIoRequest* io, PgAdapter* a, std::uint32_t classBit, std::uint16_t reg) {
  // The target travels in the request, not in the arguments, and these three fields keep their
  // values after the call.
  io->ClrParaTypeMask = classBit;
  io->ClrParaRegister = reg;
  io->ClrParaAllRegisters = 0;
  return EfuseClearPara(io, a, classBit) ? E_PG_EFUSE_CLEAR_PARA : E_PG_SUCCESS;
}

PG_Status EfuseClearLanDisable(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgNormal, "Efuse Clear Lan Cfg disable Lan\n");
  const std::uint8_t v = io->Caps.HwSuppLanCfgVer;
  // The error is the starting value, so a version outside 1 to 4 passes both branches and still
  // ends with the failure message.
  PG_Status rc = E_PG_EFUSE_LAN_CFG_ERROR;
  if (v == 1 || v == 3)
    rc = ClearWhenFound(io, a, kOtpUsbAccess, kClearUsb, 0xD802, 0x01);
  else if (v == 2 || v == 4)
    rc = ClearWhenFound(io, a, kOtpPlaAccess, kClearPla, 0xDC26, 0x02);
  if (rc != E_PG_SUCCESS) Red(io, "Write clear LAN disable Failed\n");
  return rc;
}

PG_Status EfuseClearLinkOk(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgNormal, "Efuse Clear Lan Cfg Link Ok\n");
  const std::uint8_t v = io->Caps.HwSuppLanCfgVer;
  if (v < 1 || v > 4) {
    Red(io, "Efuse Clear Lan Cfg Link Ok Failed !!!\n");
    return E_PG_EFUSE_LAN_CFG_ERROR;
  }
  const PG_Status rc = ClearWhenFound(io, a, kOtpPlaAccess, kClearPla, 0xE85B, 0x02);
  if (rc != E_PG_SUCCESS) Red(io, "Write clear Link Ok Failed\n");
  return rc;
}

PG_Status EfuseClearLanWake(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgNormal, "Efuse Clear Lan Cfg Lan Wake Enable\n");
  PG_Status rc = E_PG_EFUSE_LAN_CFG_ERROR;
  if (LanCfg24(io)) {
    rc = E_PG_SUCCESS;
    // The record may hold one of four values, so each is tried in turn. The clear goes by register
    // and not by data, so the first match settles it and the loop stops. When none matches, rc is
    // still the success of the last lookup.
    for (std::uint8_t data : {0x08, 0x00, 0x0A, 0x02}) {
      bool found = false;
      if ((rc = EfuseRecordFound(io, a, kOtpPlaAccess, 0xE822, &data, 1, &found)) != E_PG_SUCCESS) break;
      if (found) {
        rc = EfuseClearRecordsAt(io, a, kClearPla, 0xE822);
        break;
      }
    }
  }
  if (rc != E_PG_SUCCESS) Red(io, "Efuse Clear Lan Cfg Lan Wake Enable Failed !!!\n");
  return rc;
}

}  // namespace otp
