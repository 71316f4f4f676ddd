/*
 * Picks the item table a run works on, finds CFG keywords in it, and works out which configured
 * items differ from the chip's. Lookup and count choose their table separately, each by its own
 * order of the target bits. The count first compares the CFG copy with the NIC copy slot by slot,
 * then corrects the result for secure boot, the serial number and a lone version item, in that
 * order. The Changed flags it leaves in the CFG copy go with the number it returns, so each
 * correction adjusts both.
 */
#include "otpwriter/core/item_slot.h"

#include <cstring>

#include "otpwriter/core/print_pair.h"

namespace otp {

ItemTable LookupItemTable(QmIoRequest* io) {
  if (io->PgTarget & kTargetEfuse) return {io->EfuseCfgTable, io->EfuseNicTable, kEfuseItemSlots, kTargetEfuse};
  if (io->PgTarget & kTargetEeprom) return {io->EepromCfgTable, io->EepromNicTable, kEepromItemSlots, kTargetEeprom};
  return {io->FlashCfgTable, io->FlashNicTable, kFlashItemSlots, kTargetFlash};
}

// Tests flash first where the lookup tests it last: with the flash and eFuse bits both set,
// keywords are looked up in the eFuse table while the count runs on the flash table.
ItemTable CountItemTable(QmIoRequest* io) {
  if (io->PgTarget & kTargetFlash) return {io->FlashCfgTable, io->FlashNicTable, kFlashItemSlots, kTargetFlash};
  if (io->PgTarget & kTargetEfuse) return {io->EfuseCfgTable, io->EfuseNicTable, kEfuseItemSlots, kTargetEfuse};
  return {io->EepromCfgTable, io->EepromNicTable, kEepromItemSlots, kTargetEeprom};
}

std::uint8_t FindCfgKeyword(QmIoRequest* io, char* keyword) {
  if (!keyword) return kNoSlot;
  for (int i = 0; i < kMaxKeywordBlanks && *keyword == ' '; ++i) ++keyword;
  for (char* p = keyword; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  const ItemTable t = LookupItemTable(io);
  for (std::uint32_t i = 0; i < t.count; ++i) {
    const ItemSlot& slot = t.cfg[i];
    // An unnamed slot would match every keyword, as there would be no character to compare.
    if (slot.NameLength == 0) continue;
    // A name length beyond the name field compares the whole field.
    const std::uint32_t n = slot.NameLength < sizeof slot.Name ? slot.NameLength : sizeof slot.Name;
    bool equal = true;
    // Only the slot's name length counts, so a slot named "AB" also matches the keyword "ABC", and
    // the lower index wins when several fit. The terminator test keeps a short keyword from being
    // read past its end.
    for (std::uint32_t k = 0; k < n && equal; ++k) equal = keyword[k] != '\0' && keyword[k] == slot.Name[k];
    if (equal) return static_cast<std::uint8_t>(i);
  }
  return kNoSlot;
}

namespace {

bool SameData(const ItemSlot& a, const ItemSlot& b) {
  if (a.DataLength != b.DataLength) return false;
  const std::size_t n = a.DataLength < sizeof a.Data ? a.DataLength : sizeof a.Data;
  return std::memcmp(a.Data, b.Data, n) == 0;
}

}  // namespace

std::uint16_t CountChangedItems(QmIoRequest* io) {
  const ItemTable t = CountItemTable(io);
  std::uint16_t count = 0;
  for (std::uint32_t i = 0; i < t.count; ++i) {
    ItemSlot& cfg = t.cfg[i];
    const ItemSlot& nic = t.nic[i];
    if (!cfg.Present) continue;
    // Skipped before its flag is touched: the version item neither counts nor has Changed updated
    // here.
    if (t.target == kTargetFlash && i == kFlashSlotVersionInfo) continue;
    if (t.target == kTargetEfuse && i == kEfuseSlotKey && nic.Present) {
      // The key counts only when a write run finds its first byte differing.
      const bool changed = io->PgAction == 7 && cfg.Data[0] != nic.Data[0];
      cfg.Changed = changed ? 1 : 0;
      if (changed) ++count;
      continue;
    }
    // Counted as changed first and taken back when the chip holds the same data, so an item the
    // chip lacks stays changed.
    cfg.Changed = 1;
    ++count;
    if (nic.Present && SameData(cfg, nic)) {
      cfg.Changed = 0;
      --count;
    }
  }

  // A changed first secure boot item takes the second along, even if the second equals the chip's
  // copy; a change of the second alone does not pull in the first.
  if (t.target != kTargetFlash) {
    const std::uint32_t sb = t.target == kTargetEfuse ? kEfuseSlotSecureBoot : kEepromSlotSecureBoot;
    const std::uint32_t sb1 = t.target == kTargetEfuse ? kEfuseSlotSecureBoot1 : kEepromSlotSecureBoot1;
    if (t.cfg[sb].Present && t.cfg[sb].Changed && t.cfg[sb1].Present && !t.cfg[sb1].Changed) {
      t.cfg[sb1].Changed = 1;
      ++count;
    }
  }

  std::uint32_t patchSlots = 0;
  if (t.target == kTargetEfuse)
    for (std::uint32_t i = 0; i < kEfusePatchSlots; ++i) patchSlots += io->EfusePatchTable[i].Present ? 1 : 0;

  // A serial number already on the chip is not written again. Only the table
  // being counted is looked at: the flash table has no serial number.
  if (!io->WrsnFlag && io->PgAction != 31 && io->PgAction != 35 && t.target != kTargetFlash) {
    ItemSlot& cfgSn = t.cfg[kSlotSn];
    // A present slot with Changed set was counted by the loop above, so the subtraction cannot
    // wrap.
    if (t.nic[kSlotSn].Present && cfgSn.Present && cfgSn.Changed) {
      cfgSn.Changed = 0;
      --count;
    }
  }

  // Changed flags of absent slots are left from earlier counts and are not looked at.
  if (t.target == kTargetEfuse && io->PgAction == 7 && t.cfg[kEfuseSlotVersionInfo].Present &&
      t.cfg[kEfuseSlotVersionInfo].Changed && count == 1 &&
      patchSlots == 0) {
    t.cfg[kEfuseSlotVersionInfo].Changed = 0;
    count = 0;
  }

  Say(io, kMsgNormal, "Num Of Chaged Item = 0x%hX\n", count);
  return count;
}

void SetItemSlotName(ItemSlot& slot, const char* name) {
  std::memset(&slot, 0, sizeof slot);
  std::size_t n = std::strlen(name);
  // Cuts the name one short of the field, so the memset above leaves a terminator behind it.
  if (n >= sizeof slot.Name) n = sizeof slot.Name - 1;
  std::memcpy(slot.Name, name, n);
  slot.NameLength = static_cast<std::uint32_t>(n);
}

}  // namespace otp
