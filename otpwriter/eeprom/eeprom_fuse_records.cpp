#include "otpwriter/eeprom/eeprom_fuse_records.h"

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/pg_mode.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_clear.h"
#include "otpwriter/eeprom/eeprom_util.h"
#include "otpwriter/efuse/efuse_encoder.h"
#include "otpwriter/efuse/fuse_records.h"
#include "otpwriter/efuse/item_table.h"
#include "otpwriter/efuse/nic_parser.h"
#include "otpwriter/efuse/record_clears.h"

namespace otp {
namespace {

// ---- the type records ---------------------------------------------------------

// One step of a type-and-scheme cell. "P" is the program action.
enum class Op : std::uint8_t {
  kNone,
  kRemove,                 // invalidate the last fuse record reg = value when found
  kLive,                   // write the chip register
  kAddAndRequestInP,       // when missing: in P request the record; write it in any case
  kRequestInPElseAdd,      // when missing: in P request the record, otherwise write it
  kAddOn3005ElseRequest,   // when missing: chip 0x3005 writes it, others as kRequestInPElseAdd
  kRequestInPElseReplace,  // when found: in P request the record, otherwise the byte replace
};
struct Step {
  Op op;
  std::uint16_t reg;
  std::uint8_t value;
};
enum class Request : std::uint8_t { kNone, k93, kTwsi };
struct TypeCell {
  std::uint32_t types;  // bit 1 << EepromType
  std::uint8_t scheme;
  Request request;      // the pending flag the cell's requests set
  Step steps[3];
};
constexpr std::uint32_t k93C46 = 1u << kEeprom93C46;
constexpr std::uint32_t k93C5666 = 1u << kEeprom93C56 | 1u << kEeprom93C66;
constexpr std::uint32_t kTwsi = 1u << kEepromTwsi;
constexpr TypeCell kTypeCells[] = {
    {k93C46, 4, Request::kNone, {{Op::kRemove, 0xDC2A, 0x02}, {Op::kRemove, 0xDC2A, 0x01}, {Op::kLive, 0xDC2A, 0x00}}},
    {k93C46, 3, Request::kNone, {{Op::kRemove, 0xDC26, 0x01}, {Op::kRemove, 0xDC00, 0x01}, {}}},
    {k93C46, 2, Request::k93, {{Op::kRequestInPElseReplace, 0xDC26, 0x01}, {Op::kLive, 0xDC26, 0x00}, {}}},
    {k93C46, 1, Request::kNone, {{Op::kRemove, 0xDC26, 0x01}, {Op::kLive, 0xDC26, 0x00}, {}}},
    {k93C5666, 4, Request::k93,
     {{Op::kRemove, 0xDC2A, 0x00}, {Op::kRemove, 0xDC2A, 0x01}, {Op::kAddAndRequestInP, 0xDC2A, 0x02}}},
    {k93C5666, 3, Request::k93, {{Op::kRemove, 0xDC00, 0x01}, {Op::kRequestInPElseAdd, 0xDC26, 0x01}, {}}},
    {k93C5666, 2, Request::k93, {{Op::kLive, 0xDC26, 0x01}, {Op::kRequestInPElseAdd, 0xDC26, 0x01}, {}}},
    {k93C5666, 1, Request::k93, {{Op::kLive, 0xDC26, 0x01}, {Op::kAddOn3005ElseRequest, 0xDC26, 0x01}, {}}},
    {kTwsi, 4, Request::kTwsi,
     {{Op::kRemove, 0xDC2A, 0x00}, {Op::kRemove, 0xDC2A, 0x02}, {Op::kAddAndRequestInP, 0xDC2A, 0x01}}},
    {kTwsi, 3, Request::kTwsi, {{Op::kRemove, 0xDC26, 0x01}, {Op::kRequestInPElseAdd, 0xDC00, 0x01}, {}}},
};

constexpr std::uint16_t kTwsiTimingReg = 0xDC90;
constexpr std::uint8_t kTwsiTiming = 0x50;

bool In(std::uint32_t chip, std::uint32_t first, std::uint32_t last) { return chip >= first && chip <= last; }
bool HasTwsiTiming(std::uint32_t chip) { return In(chip, 0x3103, 0x3106) || In(chip, 0x3202, 0x3205); }
bool Reloads(std::uint32_t chip) { return chip == 0x3005 || In(chip, 0x3103, 0x3106) || In(chip, 0x3201, 0x3205); }

// Where the last fuse PLA record reg = value stands: 0 with *at (the chain's
// end when there is none), or 66.
PG_Status FindPla(QmIoRequest* io, PgAdapter* a, std::uint16_t reg, std::uint8_t value, std::uint16_t* at,
                  bool* found) {
  const std::uint16_t end = EfuseArea0End(io, a, io->Fuse.EfuseSkipByte);
  *at = EfuseSeekGphyUphyAndEndOfOtp(io, a, kOtpPlaAccess, reg, &value, 1, kEfuseArea0, io->Fuse.EfuseSkipByte);
  if (end == kEfuseSeekReadFailed || *at == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
  *found = *at != end;
  return E_PG_SUCCESS;
}

class TypeSteps {
 public:
  TypeSteps(QmIoRequest* io, PgAdapter* a) : io_(io), a_(a) {}

  // 0, 66 or the failing record write's code. A failed byte replace is held
  // in *deferred: it ends the operation after the cell's next step.
  PG_Status Run(const Step& s, Request request, PG_Status* deferred) {
    if (s.op == Op::kNone) return E_PG_SUCCESS;
    if (s.op == Op::kLive) {
      // A lost adapter sets the hardware-lost latch in the access layer.
      DirectWriteValue(io_, a_, kAccessPla, s.reg, 1, s.value);
      return E_PG_SUCCESS;
    }
    std::uint16_t at = 0;
    bool found = false;
    if (const PG_Status rc = FindPla(io_, a_, s.reg, s.value, &at, &found)) return rc;
    const bool inP = io_->PgAction == kPgActionWrite;
    switch (s.op) {
      case Op::kRemove:
        // A failed invalidation is not reported: the new record still decides.
        if (found && EfuseInvalidateRun(io_, a_, at, 4, nullptr) == E_PG_SUCCESS) ++removed_;
        return E_PG_SUCCESS;
      case Op::kRequestInPElseReplace:
        if (!found) return E_PG_SUCCESS;
        if (inP) SetRequest(request);
        else *deferred = EfuseReplaceByteData(io_, a_);
        return E_PG_SUCCESS;
      case Op::kAddAndRequestInP:
        if (found) return E_PG_SUCCESS;
        if (inP) SetRequest(request);
        return Add(s);
      case Op::kAddOn3005ElseRequest:
        if (!found && EepromChip(io_, a_) == 0x3005) return Add(s);
        [[fallthrough]];
      case Op::kRequestInPElseAdd:
        if (found) return E_PG_SUCCESS;
        if (inP) {
          SetRequest(request);
          return E_PG_SUCCESS;
        }
        return Add(s);
      default: return E_PG_SUCCESS;
    }
  }

  // Records invalidated so far.
  std::uint32_t Removed() const { return removed_; }

  // The record reg = value appended when the fuse has none: 0, 66 or the
  // writer's code.
  PG_Status Ensure(std::uint16_t reg, std::uint8_t value) {
    std::uint16_t at = 0;
    bool found = false;
    if (const PG_Status rc = FindPla(io_, a_, reg, value, &at, &found)) return rc;
    return found ? E_PG_SUCCESS : Add({Op::kNone, reg, value});
  }

 private:
  void SetRequest(Request r) {
    if (r == Request::k93) io_->EepromTypeRequestA = 1;
    if (r == Request::kTwsi) io_->EepromTypeRequestB = 1;
  }
  PG_Status Add(const Step& s) { return EfuseWritePLA(io_, a_, s.reg, 1, &s.value, kEfuseArea0); }

  QmIoRequest* io_;
  PgAdapter* a_;
  std::uint32_t removed_ = 0;
};

// The walker finds a record only while it is the last of its register: an
// older record of another value stands behind it and decides once the newer
// one is gone. The removals of a cell are repeated until a pass finds nothing,
// so that no contradicting select record is left (bounded: every pass takes a
// record away, and a pass whose invalidation fails ends the repeats).
constexpr int kRemovalPasses = 64;

PG_Status RunRemovals(TypeSteps& steps, const TypeCell& cell) {
  for (int pass = 0; pass < kRemovalPasses; ++pass) {
    const std::uint32_t before = steps.Removed();
    for (const Step& s : cell.steps) {
      if (s.op != Op::kRemove) continue;
      if (const PG_Status rc = steps.Run(s, Request::kNone, nullptr)) return rc;
    }
    if (steps.Removed() == before) break;
  }
  return E_PG_SUCCESS;
}

PG_Status PatchType(QmIoRequest* io, PgAdapter* a) {
  const std::uint32_t type = io->EepromType;
  const std::uint32_t chip = EepromChip(io, a);
  TypeSteps steps(io, a);
  if (type == 0 || type == kEepromUserSize) {
    Say(io, kMsgTrace, "#%d Skip PatchEepromType\n", EepromNic(a));
  } else {
    for (const TypeCell& cell : kTypeCells) {
      if (!(cell.types & (1u << type)) || cell.scheme != io->Caps.HwSuppLanCfgVer) continue;
      if (const PG_Status rc = RunRemovals(steps, cell)) return rc;
      PG_Status deferred = E_PG_SUCCESS;
      for (const Step& s : cell.steps) {
        if (s.op == Op::kRemove) continue;
        const PG_Status pending = deferred;
        if (const PG_Status rc = steps.Run(s, cell.request, &deferred)) return rc;
        if (pending != E_PG_SUCCESS) return pending;
      }
      if (deferred != E_PG_SUCCESS) return deferred;
    }
    if (HasTwsiTiming(chip)) {
      if (type == kEepromTwsi) {
        if (const PG_Status rc = steps.Ensure(kTwsiTimingReg, kTwsiTiming)) return rc;
      } else {
        const TypeCell timing = {0, 0, Request::kNone, {{Op::kRemove, kTwsiTimingReg, kTwsiTiming}, {}, {}}};
        if (const PG_Status rc = RunRemovals(steps, timing)) return rc;
      }
    }
  }
  return Reloads(chip) ? SWAutoload(io, a) : E_PG_SUCCESS;
}

// ---- the conflicting settings ----------------------------------------------------

constexpr std::uint32_t kPla = kClearPla;
constexpr std::uint32_t kUsb = kClearUsb;
constexpr std::uint32_t kGphy = kClearGphy;

// The items of the EEPROM CFG copy the rules read. Below MAC_CLONE the EEPROM
// slots carry the eFuse slot numbers.
const ItemSlot& EepromCfg(const QmIoRequest* io, std::uint8_t slot) { return io->EepromCfgTable[slot]; }

// Clears the fuse's records of one class at `reg`: 0 or 77.
PG_Status ClearFuse(QmIoRequest* io, PgAdapter* a, std::uint32_t cls, std::uint16_t reg) {
  io->ClrParaTypeMask = cls;
  io->ClrParaRegister = reg;
  io->ClrParaAllRegisters = 0;
  return EfuseClearPara(io, a, cls) ? E_PG_EFUSE_CLEAR_PARA : E_PG_SUCCESS;
}

// The plain rows: the fuse item tested, its line, the class and register.
struct ConflictRow {
  std::uint8_t item;  // eFuse slot
  const char* line;
  std::uint32_t cls;
  std::uint16_t reg;  // 0: from the chip's register map (by item)
};
constexpr ConflictRow kPlainRows[] = {
    {kEfGphyFlowCtrl, " Clear Efuse: GPHY_FLOW_CTRL\n", kGphy, 0xA408},
    {kEfGphyGbcr, " Clear Efuse: GPHY_GBCR\n", kGphy, 0xA412},
    {kEfCtapShort, " Clear Efuse: CTAPSHORT\n", kGphy, 0xA432},
    {kEfDisableU2SusPhy, " Clear Efuse: DISABLE_U2SUSPHY\n", kUsb, 0xB41E},
    {kEfMdiSwap, " Clear Efuse: MDISWAP\n", kUsb, 0xD842},
    {kEfTxPolSwap, " Clear Efuse: TXPOLSWAP\n", kUsb, 0xD841},
    {kEfDockDetFlowCtrl, " Clear Efuse: DOCK_DET_FLOW_CTRL\n", kPla, 0},
    {kEfDockDetIpReset, " Clear Efuse: DOCK_DET_IP_RESET\n", kPla, 0},
    {kEfUsbFeatureOption, " Clear Efuse: USB_FEATURE_OPTION\n", kUsb, 0xD334},
    {kEfNcmOptFeatureEn, " Clear Efuse: NCM_OPT_FEATURE_EN\n", kUsb, 0xD332},
};

std::uint16_t MapRegister(const QmIoRequest* io, std::uint8_t item) {
  return item == kEfDockDetFlowCtrl ? io->RegMap.DockDetFlowCtrl : io->RegMap.DockDetIpReset;
}

class ConflictClear {
 public:
  ConflictClear(QmIoRequest* io, PgAdapter* a) : io_(io), a_(a), chip_(EepromChip(io, a)) {}

  bool Fuse(std::uint8_t item) const { return io_->EfuseNicTable[item].Present != 0; }

  PG_Status LedSelCfg() {
    if (!Fuse(kEfLedSelCfg)) return E_PG_SUCCESS;
    Say(io_, kMsgNormal, " Clear EFuse: LED_SEL_CFG\n");
    return ClearFuse(io_, a_, kPla, io_->Caps.HwSuppLedCfgVer < 2 ? 0xDD90 : 0xDD8A);
  }

  PG_Status NoRemoteWakeup() {
    if (!Fuse(kEfNoRemoteWakeup)) return E_PG_SUCCESS;
    Say(io_, kMsgNormal, " Clear Efuse: NO_REMOTE_WAKEUP\n");
    const ItemSlot& cfg = EepromCfg(io_, kEfNoRemoteWakeup);
    const bool wakeOn = cfg.Present && cfg.Value[0] != 0;
    if ((chip_ == 0x1001 || chip_ == 0x2001 || chip_ == 0x2002 || chip_ == 0x3002) && !wakeOn) {
      if (const PG_Status rc = ClearFuse(io_, a_, kPla, 0xCD00)) return rc;
    }
    return ClearFuse(io_, a_, kUsb, io_->RegMap.NoRemoteWakeup);
  }

  // Runs for the SPI_FLASH_EN slot and again for LAN_WAKE_EN.
  PG_Status SpiFlashEn() {
    if (!Fuse(kEfSpiFlashEn) || chip_ == 0x3101 || chip_ == 0x3102) return E_PG_SUCCESS;
    Say(io_, kMsgNormal, " Clear Efuse: SPI_FLASH_EN\n");
    const ItemSlot& cfg = EepromCfg(io_, kEfSpiFlashEn);
    if ((EepromFamily(io_, a_) & kFamilyGbe) && (chip_ == 0x3001 || chip_ == 0x3002) &&
        !(cfg.Present && cfg.Data[0] != 0)) {
      if (const PG_Status rc = ClearFuse(io_, a_, kUsb, 0xD41A)) return rc;
      if (const PG_Status rc = ClearFuse(io_, a_, kUsb, 0xC8FA)) return rc;
    }
    return ClearFuse(io_, a_, kPla, 0xE822);
  }

  PG_Status SnStringIndex() {
    if (!Fuse(kEfSnStringIndex)) return E_PG_SUCCESS;
    const ItemSlot& cfg = EepromCfg(io_, kEfSnStringIndex);
    const bool same = cfg.Present ? io_->EfuseNicTable[kEfSnStringIndex].Value[0] == cfg.Value[0]
                                  : io_->DefaultCfg.SnStringIndex == 6;
    if (same) return E_PG_SUCCESS;
    if (io_->Caps.HwSuppSnFormatVer && Fuse(kEfSn)) {
      Say(io_, kMsgNormal, " Clear Efuse: SN\n");
      const std::uint32_t sn = io_->RegMap.Sn;
      const std::uint32_t last = sn + (io_->Caps.HwSuppSnLen ? io_->Caps.HwSuppSnLen - 1u : 0u);
      if (const PG_Status rc = EfuseClearParaFromRegToReg(io_, a_, sn, last)) return rc;
    }
    Say(io_, kMsgNormal, " Clear Efuse: SN_STRING_INDEX\n");
    return ClearFuse(io_, a_, kUsb, io_->RegMap.SnStringIndex);
  }

  PG_Status EcmFlowCtrl() {
    if (!Fuse(kEfEcmFlowCtrl) || !(EepromFamily(io_, a_) & kFamilyGbe) || (chip_ != 0x3003 && chip_ != 0x3004))
      return E_PG_SUCCESS;
    Say(io_, kMsgNormal, " Clear Efuse: ECM_FLOW_CTRL\n");
    const ItemSlot& cfg = EepromCfg(io_, kEfEcmFlowCtrl);
    if (!(cfg.Present && cfg.Data[0] != 0)) {
      if (const PG_Status rc = ClearFuse(io_, a_, kUsb, 0xCFF4)) return rc;
    }
    return ClearFuse(io_, a_, kUsb, 0xCFEE);
  }

  PG_Status Plain(const ConflictRow& row) {
    if (!Fuse(row.item)) return E_PG_SUCCESS;
    Say(io_, kMsgNormal, "%s", row.line);
    return ClearFuse(io_, a_, row.cls, row.reg ? row.reg : MapRegister(io_, row.item));
  }

 private:
  QmIoRequest* io_;
  PgAdapter* a_;
  std::uint32_t chip_;
};

PG_Status ClearConflicts(QmIoRequest* io, PgAdapter* a) {
  SetEFuseTableFromNic(io, a, 1);  // what cannot be parsed is simply not cleared
  const ItemSlot& en = io->EfuseNicTable[kEfEepromEn];
  if (en.Present && en.Data[0] == 0) {
    Say(io, kMsgNormal, " Clear Efuse: EEPROM_EN\n");
    if (const PG_Status rc = ClearFuse(io, a, kPla, 0xE83C)) return rc;
  }
  ConflictClear c(io, a);
  // In the order of the EEPROM slots: 10, 11, 19, 20, 23, 25, then the rest.
  for (PG_Status (ConflictClear::*step)() : {&ConflictClear::LedSelCfg, &ConflictClear::NoRemoteWakeup,
                                             &ConflictClear::SpiFlashEn, &ConflictClear::SpiFlashEn,
                                             &ConflictClear::SnStringIndex, &ConflictClear::EcmFlowCtrl}) {
    if (const PG_Status rc = (c.*step)()) return rc;
  }
  for (const ConflictRow& row : kPlainRows)
    if (const PG_Status rc = c.Plain(row)) return rc;
  return E_PG_SUCCESS;
}

}  // namespace

PG_Status PatchEepromType(QmIoRequest* io, PgAdapter* adapter) {
  EepromTrace trace(io, adapter, "PatchEepromType");
  return PatchType(io, adapter);
}

void SelectEepromTypeLive(QmIoRequest* io, PgAdapter* adapter) {
  const std::uint32_t type = io->EepromType;
  if (type == 0 || type == kEepromUserSize) return;
  for (const TypeCell& cell : kTypeCells) {
    if (!(cell.types & (1u << type)) || cell.scheme != io->Caps.HwSuppLanCfgVer) continue;
    for (const Step& s : cell.steps)
      if (s.op == Op::kLive) DirectWriteValue(io, adapter, kAccessPla, s.reg, 1, s.value);
  }
  // Scheme 4 selects a 93C56/93C66 by its record alone (0xDC2A = 02, loaded
  // by the chip's reload): the live register takes the same value here.
  constexpr std::uint8_t kScheme4 = 4;
  if (io->Caps.HwSuppLanCfgVer == kScheme4 && (type == kEeprom93C56 || type == kEeprom93C66))
    DirectWriteValue(io, adapter, kAccessPla, 0xDC2A, 1, 0x02);
  // And a two-wire part by 0xDC2A = 01 with the bus timing its records load.
  if (io->Caps.HwSuppLanCfgVer == kScheme4 && type == kEepromTwsi) {
    DirectWriteValue(io, adapter, kAccessPla, 0xDC2A, 1, 0x01);
    if (HasTwsiTiming(EepromChip(io, adapter)))
      DirectWriteValue(io, adapter, kAccessPla, kTwsiTimingReg, 1, kTwsiTiming);
  }
}

PG_Status SelectTwsiSwitchLive(QmIoRequest* io, PgAdapter* adapter) {
  if (const PG_Status rc = CheckTwsiSwitch(io, adapter)) return rc;
  if (io->EepromTypeGiven && io->EepromType == kEepromTwsi && io->Caps.HwSuppTwsiEeprom)
    SelectEepromTypeLive(io, adapter);
  return E_PG_SUCCESS;
}

PG_Status ClearEepromConflictParaInEfuse(QmIoRequest* io, PgAdapter* adapter) {
  Say(io, kMsgNormal, "---Clear conflict parameter in Efuse---\n");
  if (io->NoefpatFlag) {
    Say(io, kMsgNormal, "#%d Skip ClearEepromConflictParaInEfuse...\n", EepromNic(adapter));
    return E_PG_SUCCESS;
  }
  return ClearConflicts(io, adapter);
}

}  // namespace otp
