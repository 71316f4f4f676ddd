// Item slots: the configuration items of the eFuse, EEPROM and flash tables,
// each table kept as the CFG copy (what the CFG file asks for) and the NIC copy
// (what the chip holds), with the keyword lookup of the CFG parsers and the
// changed-item count that decides what a programming run writes.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// Slots that the shared code relies on.
inline constexpr std::uint8_t kSlotExtPatch = 0;
inline constexpr std::uint8_t kSlotNodeId = 1;
inline constexpr std::uint8_t kSlotSn = 24;
inline constexpr std::uint8_t kEfuseSlotSecureBoot = 48;
inline constexpr std::uint8_t kEfuseSlotSecureBoot1 = 49;
inline constexpr std::uint8_t kEfuseSlotKey = 52;
inline constexpr std::uint8_t kEfuseSlotVersionInfo = 56;
inline constexpr std::uint8_t kEepromSlotSecureBoot = 47;
inline constexpr std::uint8_t kEepromSlotSecureBoot1 = 48;
inline constexpr std::uint8_t kEepromSlotVersionInfo = 55;
inline constexpr std::uint8_t kFlashSlotVersionInfo = 15;
inline constexpr std::uint8_t kNoSlot = 255;

inline constexpr int kMaxKeywordBlanks = 20;

struct ItemTable {
  ItemSlot* cfg;
  ItemSlot* nic;
  std::uint32_t count;
  std::uint32_t target;  // kTargetEfuse, kTargetEeprom or kTargetFlash
};

// The table the keyword lookup uses: eFuse when the eFuse bit is set, else
// EEPROM when its bit is set, else flash.
ItemTable LookupItemTable(QmIoRequest* io);
// The table the changed-item count uses: flash when the flash bit is set, else
// eFuse when its bit is set, else EEPROM.
ItemTable CountItemTable(QmIoRequest* io);

// Slot index of the first slot of the lookup table's CFG copy whose name equals
// the first name-length characters of the keyword (after up to 20 leading
// blanks), or 255. The keyword is upper-cased in place.
std::uint8_t FindCfgKeyword(QmIoRequest* io, char* keyword);

// Sets the changed flags of the count table's CFG copy and returns the number
// of changed items, after printing it.
std::uint16_t CountChangedItems(QmIoRequest* io);

// Clears a slot's content and writes its keyword (a table initialiser's helper).
void SetItemSlotName(ItemSlot& slot, const char* name);

}  // namespace otp
