/*
 * Edits the EEPROM's record chain in two ways. Clearing by mask walks the part record by record
 * and overwrites matches in place, while a cut finds one record, loads the chain into the
 * request's two images, shifts the tail in one of them and writes it back word by word. Both stay
 * below the same computed area end and stop at the first failing access. The patch entry point
 * runs the cuts that the chip's LAN configuration version calls for before it hands over to the
 * patch table. The images are shared state in the request, and each cut overwrites them.
 */
#include "otpwriter/eeprom/eeprom_clear.h"

#include <algorithm>
#include <cstring>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_patch.h"
#include "otpwriter/eeprom/eeprom_records.h"
#include "otpwriter/eeprom/eeprom_util.h"
#include "otpwriter/eeprom/eeprom_write.h"

namespace otp {
namespace {

// The record area's end, never past the part or the images.
std::uint32_t AreaEnd(const QmIoRequest* io) {
  // A part larger than the image counts as size 0, which makes the area empty: the clearing walk
  // never starts and a cut finds no room for a record, so neither writes anything.
  const std::uint32_t size = io->EepromSize <= kEepromImageSize ? io->EepromSize : 0;
  return std::min<std::uint32_t>(io->EepromUsableEnd, size);
}

// How "/clrpara" treats a record class: its mask bit, where its register is
// and how much of it is compared, the families that have such records (0: all).
enum class RegAt : std::uint8_t { kNone, kBytes12, kHeaderLow, kByte1Low };
struct ClearRule {
  std::uint8_t type;
  std::uint32_t bit;
  RegAt reg;
  std::uint32_t families;
};
// A type without a row here is stepped over by the walk and never cleared. The MAC ID row has no
// register, so its mask bit alone selects such records whatever ClrParaRegister holds.
constexpr ClearRule kClearRules[] = {
    {kOtpPlaAccess, kClearPla, RegAt::kBytes12, 0},
    {kOtpUsbAccess, kClearUsb, RegAt::kBytes12, 0},
    {kOtpGphyAccess, kClearGphy, RegAt::kBytes12, 0},
    {kOtpUphy2Access, kClearUphy20, RegAt::kHeaderLow, kFamilyFe | kFamilyGbe | kFamily2500},
    {kOtpUphy3Access, kClearUphy30, RegAt::kByte1Low, kFamilyGbe | kFamily2500},
    {kOtpSwDefinedAccess, kClearSwDef, RegAt::kHeaderLow, 0},
    {kOtpMacIdAccess, kClearMacId, RegAt::kNone, 0},
};

const ClearRule* RuleOf(std::uint8_t type) {
  for (const ClearRule& r : kClearRules)
    if (r.type == type) return &r;
  return nullptr;
}

// Whether the record at `p` (header `h`) names the "/clrpara" register: 0 and
// *hit, or 98.
PG_Status RegisterMatches(QmIoRequest* io, PgAdapter* a, const ClearRule& rule, std::uint16_t p, std::uint8_t h,
                          bool* hit) {
  *hit = true;
  if (io->ClrParaAllRegisters || rule.reg == RegAt::kNone) return E_PG_SUCCESS;
  const std::uint32_t low = io->ClrParaRegister & 0xFF;
  std::uint8_t b1 = 0, b2 = 0;
  switch (rule.reg) {
    // The header carries only five register bits but is compared with the whole low byte, so a
    // requested register above 0x1F matches no record of this kind.
    case RegAt::kHeaderLow: *hit = (h & 0x1Fu) == low; break;
    case RegAt::kByte1Low:
      if (EepromRead(io, a, static_cast<std::uint16_t>(p + 1), &b1) != E_PG_SUCCESS) return E_PG_EEPROM_READ_FAIL;
      *hit = b1 == low;
      break;
    // The register is stored high byte first: record bytes 0xD8, 0x02 after the header match a
    // requested 0xD802.
    case RegAt::kBytes12:
      if (EepromRead(io, a, static_cast<std::uint16_t>(p + 1), &b1) != E_PG_SUCCESS ||
          EepromRead(io, a, static_cast<std::uint16_t>(p + 2), &b2) != E_PG_SUCCESS)
        return E_PG_EEPROM_READ_FAIL;
      *hit = static_cast<std::uint32_t>(b1 << 8 | b2) == (io->ClrParaRegister & 0xFFFF);
      break;
    case RegAt::kNone: break;
  }
  return E_PG_SUCCESS;
}

// One cut: its lines and the record it takes out (values tried in order).
struct Cut {
  const char* line;
  const char* failure;
  std::uint8_t type;
  std::uint16_t reg;
  std::uint8_t values[4];
  std::uint8_t count;
};
constexpr Cut kCutDisableLan = {"Eeprom Clear Lan Cfg disable Lan\n", "Write clear LAN disable Failed\n",
                                kOtpUsbAccess, 0xD802, {0x01}, 1};
constexpr Cut kCutLinkOk = {"Eeprom Clear Lan Cfg Link Ok\n", "Write clear Link Ok Failed\n", kOtpPlaAccess, 0xE85B,
                            {0x02}, 1};
// The four values are alternatives in order of preference. At most one record is cut, for the
// first value whose seek succeeds, even if a record with a later value sits earlier in the chain.
constexpr Cut kCutSpiFlashLanWake = {"Eeprom Clear Lan Cfg Spi Flash En Lan Wake En\n",
                                     "Write clear Spi Flash En Lan Wake En Failed\n", kOtpPlaAccess, 0xE822,
                                     {0x08, 0x00, 0x0A, 0x02}, 4};

// The first `bytes` bytes of the part (whole words) into the EEPROM image and
// its copy; the rest of both reads 0xFF. 0 or the failing read's code.
PG_Status ReadImage(QmIoRequest* io, PgAdapter* a, std::uint32_t bytes) {
  std::memset(io->EepromImage, 0xFF, sizeof io->EepromImage);
  std::memset(io->EepromImageCopy, 0xFF, sizeof io->EepromImageCopy);
  for (std::uint32_t w = 0; 2 * w < bytes; ++w) {
    std::uint16_t v = 0xFFFF;
    if (const PG_Status rc = EepromReadUshort(io, a, static_cast<std::uint16_t>(w), &v)) return rc;
    // Words are stored low byte first: 0x1234 in word 0 gives image bytes 0x34, 0x12. CutRecord
    // joins them in the same order when it writes back.
    io->EepromImage[2 * w] = io->EepromImageCopy[2 * w] = static_cast<std::uint8_t>(v);
    io->EepromImage[2 * w + 1] = io->EepromImageCopy[2 * w + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return E_PG_SUCCESS;
}

PG_Status CutRecord(QmIoRequest* io, PgAdapter* a, const Cut& cut) {
  Say(io, kMsgNormal, "%s", cut.line);
  const std::uint16_t chainEnd = EepromChainEnd(io, a);
  // Tested before the clamp below, which could otherwise turn the failure code into a plausible
  // chain end.
  if (chainEnd == kEepromSeekReadFailed) return E_PG_EEPROM_READ_FAIL;
  // Without an end marker in the record area the chain ends at the area's
  // end: the status byte and the write counter are never part of the tail.
  const std::uint32_t e = std::min<std::uint32_t>(chainEnd, AreaEnd(io));
  // p == e stands for "not found"; the loop goes on to the next value only while that holds.
  std::uint32_t p = e;
  for (std::uint8_t i = 0; i < cut.count && p >= e; ++i) {
    const std::uint16_t f =
        EepromSeekGphyUphyAndEndOfOtp(io, a, cut.type, cut.reg, &cut.values[i], 1, io->Caps.EepromSkipByte);
    if (f == kEepromSeekReadFailed) return E_PG_EEPROM_READ_FAIL;
    if (f < e) p = f;
  }
  // Covers both a missing record (p is still e) and one whose four bytes would cross the chain
  // end; either way nothing is written.
  if (p + kEepromCutLength > e) return E_PG_SUCCESS;
  const std::uint32_t last = (e + 1) & ~1u;  // e rounded up to a word
  // The image has to be loaded before the end markers go in, since it must hold the old tail.
  // Reading up to `last` also gives the byte beyond an odd e its real value, so the final word
  // puts it back unchanged.
  if (const PG_Status rc = ReadImage(io, a, last)) return rc;
  // Reads from the untouched copy. With p = 10 and e = 21, bytes 10 to 16 take the old bytes 14 to
  // 20, and bytes 17 to 20 become 0xFF.
  for (std::uint32_t i = p; i < e; ++i)
    io->EepromImage[i] = i + kEepromCutLength < e ? io->EepromImageCopy[i + kEepromCutLength] : 0xFF;
  for (std::uint32_t i = p; i < p + kEepromCutLength; ++i) {
    if (const PG_Status rc = EepromWriteEndOfAutoload(io, a, static_cast<std::uint16_t>(i))) {
      SayColored(io, kMsgNormal, kColorError, "%s", cut.failure);
      return rc;
    }
  }
  // Starts at the word that holds p. For an odd p the byte before it belongs to the preceding
  // record and is rewritten with its own value. With p = 10 and last = 22, words 5 to 10 are
  // written.
  for (std::uint32_t b = p & ~1u; b < last; b += 2) {
    const auto word = static_cast<std::uint16_t>(io->EepromImage[b] | io->EepromImage[b + 1] << 8);
    if (const PG_Status rc = EepromWriteUshort(io, a, static_cast<std::uint16_t>(b / 2), word)) return rc;
  }
  return E_PG_SUCCESS;
}

}  // namespace

PG_Status EepromClearPara(QmIoRequest* io, PgAdapter* adapter, std::uint32_t mask) {
  if (mask == 0) return E_PG_SUCCESS;
  Say(io, kMsgNormal, "Eeprom clear para - 0x%1x\n", mask);
  const std::uint32_t end = AreaEnd(io);
  const std::uint32_t family = EepromFamily(io, adapter);
  std::uint32_t p = io->Caps.EepromSkipByte;
  while (p < end) {
    std::uint8_t h = 0xFF;
    if (EepromRead(io, adapter, static_cast<std::uint16_t>(p), &h) != E_PG_SUCCESS) return E_PG_EEPROM_READ_FAIL;
    const std::uint8_t type = GetOtpDataType(io, h);
    if (type == kOtpEndOfAutoload) break;
    std::uint8_t next = 0;
    // For this type the second byte is fetched as well, because the length calculation takes it;
    // for other types it is passed as 0.
    if (type == kOtpGphyAccess2) {
      if (p + 1 >= end) break;
      if (EepromRead(io, adapter, static_cast<std::uint16_t>(p + 1), &next) != E_PG_SUCCESS)
        return E_PG_EEPROM_READ_FAIL;
    }
    // At least one byte, so that a record length of 0 cannot keep the walk on the same offset
    // forever.
    const std::uint32_t length = std::max<std::uint32_t>(1, OtpRecordLength(type, h, next));
    // A record that runs past the record area is no record: the status byte
    // and the write counter behind it are never invalidated.
    if (p + length > end) break;
    const ClearRule* rule = RuleOf(type);
    if (rule && (mask & rule->bit)) {
      // Checked before the register, so a selected record of a class the family lacks ends the run
      // even if its register differs. Records invalidated earlier in the walk stay that way.
      if (rule->families && !(family & rule->families)) return E_PG_INPUT_ARGS_ERROR;
      bool hit = false;
      if (const PG_Status rc = RegisterMatches(io, adapter, *rule, static_cast<std::uint16_t>(p), h, &hit)) return rc;
      for (std::uint32_t i = p; hit && i < p + length; ++i) {
        if (const PG_Status rc = EepromWriteInvalidCommand(io, adapter, static_cast<std::uint16_t>(i))) {
          SayColored(io, kMsgNormal, kColorError, "Clear Eeprom Parameters Fail, Flag = 0x%lX Reg = 0x%lX\n",
                     static_cast<unsigned long>(mask), static_cast<unsigned long>(i));
          return rc;
        }
      }
    }
    // The length was taken from the header before any overwriting, so the step is the same whether
    // or not the record was just invalidated.
    p += length;
  }
  return E_PG_SUCCESS;
}

PG_Status EepromClearLanCfgDisableLan(QmIoRequest* io, PgAdapter* adapter) {
  return CutRecord(io, adapter, kCutDisableLan);
}
PG_Status EepromClearLanCfgLinkOk(QmIoRequest* io, PgAdapter* adapter) { return CutRecord(io, adapter, kCutLinkOk); }
PG_Status EepromClearLanCfgSpiFlashLanWake(QmIoRequest* io, PgAdapter* adapter) {
  return CutRecord(io, adapter, kCutSpiFlashLanWake);
}

PG_Status PatchEeprom(QmIoRequest* io, PgAdapter* adapter, int lanCfg) {
  EepromTrace trace(io, adapter, "PatchEeprom");
  if (lanCfg && io->LanCfgSetBits) {
    const std::uint8_t ver = io->Caps.HwSuppLanCfgVer;
    // Other versions get no cut and go straight to the patches.
    if (ver == 2 || ver == 4) {
      if (const PG_Status rc = EepromClearLanCfgSpiFlashLanWake(io, adapter)) return rc;
    } else if (ver == 1) {
      if (const PG_Status rc = EepromClearLanCfgDisableLan(io, adapter)) return rc;
      // This cut seeks the chain end and its record afresh, so it works on offsets already moved
      // down by the cut before it.
      if (const PG_Status rc = EepromClearLanCfgLinkOk(io, adapter)) return rc;
    }
  }
  return WrPatchToEeprom(io, adapter);
}

}  // namespace otp
