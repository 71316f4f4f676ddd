/*
 * Decides which canned byte chains or single USB record the EEPROM still needs for its chip, and
 * appends them to the record chain. SetEepromHidSuperSpeed turns chip type, capabilities and
 * request flags into entries of the patch table in the run record. CountEepromPatchBytes and
 * WrPatchToEeprom work from that table, so they must run after it. With the eFuse target, content
 * found in the EEPROM is not requested again, which relies on the image having been dumped first.
 */
#include "otpwriter/eeprom/eeprom_patch.h"

#include "otpwriter/core/patch_chains.h"

#include <algorithm>
#include <cstring>

#include "otpwriter/core/otp_record.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_records.h"
#include "otpwriter/eeprom/eeprom_util.h"
#include "otpwriter/eeprom/eeprom_write.h"

namespace otp {

std::span<const std::uint8_t> EepromPatchChain(EepromChain chain) {
  switch (chain) {
    case EepromChain::kForceSuperSpeed74: return PatchChainBytes(PatchChain::kForceSuperSpeed);
    case EepromChain::kForceSuperSpeed69: return PatchChainBytes(PatchChain::kForceSuperSpeed3003);
    case EepromChain::kSelfPowerEnable: return PatchChainBytes(PatchChain::kSelfPowerEnable);
    case EepromChain::kSelfPowerDisable: return PatchChainBytes(PatchChain::kSelfPowerDisable);
    case EepromChain::kHid: return PatchChainBytes(PatchChain::kEepromHid);
    case EepromChain::kCompat: return PatchChainBytes(PatchChain::kEepromCompat);
  }
  // A value outside the enum gives an empty span, which callers must not take for a chain.
  return {};
}

namespace {

// Both the search and the write use these two bytes, so a record written here is the one a later
// run finds.
constexpr std::uint8_t kCfccData[2] = {0xA9, 0x45};
constexpr std::uint16_t kCfccReg = 0xCFCC;

EepromChain ForceSuperSpeedOf(std::uint32_t chip) {
  return chip == 0x3003 ? EepromChain::kForceSuperSpeed69 : EepromChain::kForceSuperSpeed74;
}

// The chain of a table slot, with its line.
struct SlotChain {
  std::size_t slot;
  const char* line;
};
// The 0xCFCC slot is absent because it has no canned chain; WrPatchToEeprom sends it through
// EepromWriteUSB instead.
constexpr SlotChain kSlotChains[] = {
    {kEepromPatchForceSuperSpeed, "EEPROM_PATCH_FORCE_SUPER_SPEED\n"},
    {kEepromPatchSelfPowerEnable, "EEPROM_PATCH_SELFPWR_EN_NOBUSPWR_EN\n"},
    {kEepromPatchSelfPowerDisable, "EEPROM_PATCH_SELFPWR_DIS_NOBUSPWR_DIS\n"},
    {kEepromPatchHid, "EEPROM_PATCH_7350BPU_HID\n"},
};

// An empty span tells the caller that the slot is a plain record, to be sized from its DataLength.
std::span<const std::uint8_t> ChainOfSlot(const QmIoRequest* io, std::size_t slot) {
  switch (slot) {
    case kEepromPatchForceSuperSpeed: return EepromPatchChain(ForceSuperSpeedOf(io->CurChipType));
    case kEepromPatchSelfPowerEnable: return EepromPatchChain(EepromChain::kSelfPowerEnable);
    case kEepromPatchSelfPowerDisable: return EepromPatchChain(EepromChain::kSelfPowerDisable);
    case kEepromPatchHid: return EepromPatchChain(EepromChain::kHid);
    default: return {};
  }
}

void Request(QmIoRequest* io, std::size_t slot, std::uint16_t length) {
  io->EepromPatchTable[slot].Present = 1;
  io->EepromPatchTable[slot].DataLength = length;
}

// With the eFuse target: whether the chain is already in the EEPROM, found by
// its first record (USB at `reg` with `keyLength` data bytes). 0 not there
// (*there false), 0 there, 98, or 100 (found where it cannot fit).
PG_Status ChainAlreadyThere(QmIoRequest* io, PgAdapter* a, std::span<const std::uint8_t> chain, std::uint16_t reg,
                            std::uint16_t keyLength, std::uint16_t end, const char* failed, bool* there) {
  *there = false;
  // The key starts 3 bytes into the chain, after the first record's header. This search matches
  // only that record; the memcmp below compares the whole chain, so a partial match leaves *there
  // false and the caller still requests the chain.
  const std::uint16_t f =
      EepromSeekGphyUphyAndEndOfOtp(io, a, kOtpUsbAccess, reg, chain.data() + 3, keyLength, io->Caps.EepromSkipByte);
  // Must come before the comparison with end, or a failed read could pass for "not found".
  if (f == kEepromSeekReadFailed) return E_PG_EEPROM_READ_FAIL;
  if (f >= end) return E_PG_SUCCESS;
  // The order matters: the subtraction is meaningful only once f is known not to exceed the usable
  // end. With a usable end of 512 and f at 450, 62 bytes remain, so a 69-byte chain gives 100.
  if (io->EepromUsableEnd < f || io->EepromUsableEnd - f < chain.size()) {
    SayColored(io, kMsgNormal, kColorError, "%s", failed);
    return E_PG_EEPROM_FULL;
  }
  *there = f + chain.size() <= kEepromImageSize && std::memcmp(io->EepromImage + f, chain.data(), chain.size()) == 0;
  return E_PG_SUCCESS;
}

}  // namespace

PG_Status SetEepromHidSuperSpeed(QmIoRequest* io, PgAdapter* adapter) {
  // Drops requests from an earlier call. If reading the chain end then fails, the table stays
  // empty and a write would append nothing.
  std::memset(io->EepromPatchTable, 0, sizeof io->EepromPatchTable);
  const std::uint16_t e = EepromChainEnd(io, adapter);
  if (e == kEepromSeekReadFailed) return E_PG_EEPROM_READ_FAIL;
  const bool efuse = (io->PgTarget & kTargetEfuse) != 0;
  const std::uint32_t chip = EepromChip(io, adapter);
  bool there = false;
  if (chip == 0x2002) {
    // Self-power requests are entered before the HID check, so they remain in the table even when
    // that check returns early because HID is already there. They are not checked for duplicates.
    if (io->SelfPowerEnableRequest) Request(io, kEepromPatchSelfPowerEnable, 65);
    if (io->SelfPowerDisableRequest) Request(io, kEepromPatchSelfPowerDisable, 20);
    if (io->Caps.HwSuppVidPidOnly == 1) {
      const auto hid = EepromPatchChain(EepromChain::kHid);
      if (efuse) {
        const PG_Status rc = ChainAlreadyThere(io, adapter, hid, 0xC054, 6, e, " Set HID failed!!!\n", &there);
        if (rc != E_PG_SUCCESS || there) return rc;
      }
      Request(io, kEepromPatchHid, static_cast<std::uint16_t>(hid.size()));
    }
  } else if ((chip == 0x3003 || chip == 0x3004) && io->WreepfssFlag) {
    const auto fss = EepromPatchChain(ForceSuperSpeedOf(chip));
    if (efuse) {
      const PG_Status rc =
          ChainAlreadyThere(io, adapter, fss, 0xF800, 16, e, " Set Force Super Speed failed!!!\n", &there);
      if (rc != E_PG_SUCCESS || there) return rc;
    }
    Request(io, kEepromPatchForceSuperSpeed, static_cast<std::uint16_t>(fss.size()));
  } else if ((chip == 0x3101 || chip == 0x3102) && io->WreepfssFlag) {
    if (efuse) {
      const std::uint16_t f = EepromSeekGphyUphyAndEndOfOtp(io, adapter, kOtpUsbAccess, kCfccReg, kCfccData, 2,
                                                            io->Caps.EepromSkipByte);
      if (f == kEepromSeekReadFailed) return E_PG_EEPROM_READ_FAIL;
      // A match before the chain end is enough here: the patch is one record, so there is no
      // remainder to compare.
      if (f < e) return E_PG_SUCCESS;
    }
    Request(io, kEepromPatchCfcc, 2);
  }
  return E_PG_SUCCESS;
}

std::uint16_t CountEepromPatchBytes(const QmIoRequest* io) {
  std::uint32_t n = 0;
  for (std::size_t slot = 0; slot < 8; ++slot) {
    const ItemSlot& s = io->EepromPatchTable[slot];
    if (!s.Present) continue;
    const auto chain = ChainOfSlot(io, slot);
    // A plain record costs its data plus a 3-byte header, so the 0xCFCC slot counts 2 + 3 = 5. For
    // canned chains the span's size counts and DataLength is ignored.
    n += chain.empty() ? s.DataLength + 3u : static_cast<std::uint32_t>(chain.size());
  }
  return static_cast<std::uint16_t>(n);
}

PG_Status WrPatchToEeprom(QmIoRequest* io, PgAdapter* adapter) {
  EepromTrace trace(io, adapter, "WrPatchToEeprom");
  const std::uint32_t end = io->EepromUsableEnd;
  for (std::size_t slot = 0; slot < kEepromPatchSlots; ++slot) {
    if (!io->EepromPatchTable[slot].Present) continue;
    PG_Status rc = E_PG_SUCCESS;
    std::uint32_t e = 0;
    const SlotChain* chain = std::find_if(std::begin(kSlotChains), std::end(kSlotChains),
                                          [slot](const SlotChain& c) { return c.slot == slot; });
    if (chain != std::end(kSlotChains)) {
      Say(io, kMsgNormal, "%s", chain->line);
      const auto bytes = ChainOfSlot(io, slot);
      // Looked up afresh for each slot, since every chain appended before it moves the end.
      e = EepromChainEnd(io, adapter);
      if (e == kEepromSeekReadFailed) {
        rc = E_PG_EEPROM_READ_FAIL;
      } else if (e > end || end - e < bytes.size()) {
        SayColored(io, kMsgNormal, kColorError, "Full fail 1 !!! %lx, %x, %lx, %x, %x\n",
                   static_cast<unsigned long>(E_PG_EEPROM_FULL), e, static_cast<unsigned long>(end), e,
                   static_cast<unsigned>(bytes.size()));
        rc = E_PG_EEPROM_FULL;
      } else {
        rc = EepromWriteChainBytes(io, adapter, e, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        // Read failures and ledger refusals keep their own codes; any other failure is reported as
        // a write error.
        if (rc != E_PG_SUCCESS && rc != E_PG_EEPROM_READ_FAIL && !EepromWriteRefusedByLedger(rc))
          rc = E_PG_EEPROM_WRITE;
      }
    } else if (slot == kEepromPatchCfcc) {
      rc = EepromWriteUSB(io, adapter, kCfccReg, 2, kCfccData);
    }
    if (rc != E_PG_SUCCESS) {
      SayColored(io, kMsgNormal, kColorError, "Write Patch to EEPROM fail!!! %lx, %x, %lx\n",
                 static_cast<unsigned long>(rc), e, static_cast<unsigned long>(end));
      // The first failure stops the loop. Chains already appended from lower slots stay in the
      // EEPROM, and higher slots are not tried.
      return rc;
    }
  }
  return E_PG_SUCCESS;
}

}  // namespace otp
