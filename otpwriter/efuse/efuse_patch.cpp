/*
 * Decides which chip-specific patch records the eFuse still needs, counts and burns them, and
 * clears records that contradict the chosen options. SetEfusePatchTable marks slots of
 * io->EfusePatchTable; RecordOf later joins a marked slot with its kSlots row into a register
 * record or a chain, for the byte count, the burning and the live register update alike. Marking
 * must therefore come before the other steps. PatchEfuse runs its option clears first, then writes
 * the marked slots, then does the per-chip repairs. Throughout, a search that returns the chain
 * end means the record is absent.
 */
#include "otpwriter/efuse/efuse_patch.h"

#include <cstring>
#include <span>

#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/patch_chains.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/efuse/fuse_access.h"
#include "otpwriter/efuse/fuse_door.h"
#include "otpwriter/efuse/fuse_records.h"
#include "otpwriter/efuse/item_table.h"
#include "otpwriter/efuse/record_clears.h"
#include "platform/system.h"

namespace otp {
namespace {

constexpr std::uint32_t kFamilyFe = 0x02;
constexpr std::uint32_t kFamilyGbe = 0x04;
// Class bits handed to EfuseClearRecordsAt; they must fit the kind of record sought beforehand.
constexpr std::uint32_t kClearUsb = 0x02;
constexpr std::uint32_t kClearGphy = 0x04;

int Nic(const PgAdapter* a) { return static_cast<int>(a->NicNumber); }
// Same rule as in the live update: a nonzero family of the adapter overrides the request's.
std::uint32_t Family(const QmIoRequest* io, const PgAdapter* a) {
  return a->ChipFamily ? a->ChipFamily : io->CurChipFamily;
}
bool In(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return v >= lo && v <= hi; }
void Red(QmIoRequest* io, const char* text) { SayColored(io, kMsgNormal, kColorError, "%s", text); }

// ---- the slot table ----------------------------------------------------------------

enum class Rec : std::uint8_t { kPla, kUsb, kGphy, kUphy30, kChain };

// What a marked slot becomes. `data`: the value comes from the slot's data
// (else `value` is the writer's constant). Chains: `chain` in `area`.
struct SlotRow {
  std::uint8_t slot;
  Rec kind;
  std::uint16_t reg;
  // Zero in the data rows and chain rows: RecordOf takes a data row's length from the slot, and a
  // chain brings its own size.
  std::uint8_t length;
  std::uint8_t value[8];
  bool data;
  PatchChain chain;
  std::uint8_t area;
};

// A filler and not a distinct value: it equals the real chain of slot 14. Test the kind before
// using the chain field, since record rows carry this value too.
constexpr PatchChain kNoChain = PatchChain::kForceSuperSpeed;
constexpr SlotRow Fixed(std::uint8_t slot, Rec kind, std::uint16_t reg, std::uint8_t n,
                        std::initializer_list<std::uint8_t> v) {
  // The count n is not checked against the list, so the two must be kept equal by hand. More than
  // eight values would fail to compile, because kSlots is evaluated as a constant.
  SlotRow r{slot, kind, reg, n, {}, false, kNoChain, kEfuseArea0};
  std::size_t i = 0;
  for (std::uint8_t b : v) r.value[i++] = b;
  return r;
}
constexpr SlotRow FromData(std::uint8_t slot, Rec kind, std::uint16_t reg) {
  // The length of 0 is replaced in RecordOf by the slot's DataLength, so such a slot needs its
  // data filled in before its record is used.
  return {slot, kind, reg, 0, {}, true, kNoChain, kEfuseArea0};
}
constexpr SlotRow Chain(std::uint8_t slot, PatchChain chain, std::uint8_t area) {
  return {slot, Rec::kChain, 0, 0, {}, false, chain, area};
}

// Slot 0, 1 and 4 have chip-dependent registers and slot 14 a chip-dependent
// chain (RecordOf); their rows give the common case.
constexpr SlotRow kSlots[] = {
    Fixed(0, Rec::kPla, 0xDC26, 1, {0x01}),
    FromData(1, Rec::kPla, 0xDC00),
    Fixed(2, Rec::kUsb, 0xD41A, 1, {0x36}),
    Fixed(3, Rec::kUsb, 0xC8FA, 2, {0x02, 0x00}),
    Fixed(4, Rec::kUsb, 0xCC24, 1, {0x20}),
    Fixed(5, Rec::kUphy30, 0x30, 2, {0x34, 0x49}),
    Fixed(6, Rec::kUsb, 0xB466, 1, {0x01}),
    Fixed(7, Rec::kUsb, 0xCFC0, 2, {0x00, 0x00}),
    Fixed(8, Rec::kUsb, 0xCFF4, 4, {0xA0, 0x00, 0x10, 0x01}),
    Fixed(9, Rec::kGphy, 0xBC06, 2, {0xD0, 0x01}),
    Fixed(10, Rec::kUsb, 0xD41A, 1, {0x32}),
    Fixed(11, Rec::kUsb, 0xC0BC, 1, {0x06}),
    Fixed(12, Rec::kPla, 0xDD92, 1, {0x02}),
    Fixed(13, Rec::kPla, 0xCD00, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
    Chain(14, PatchChain::kForceSuperSpeed, kEfuseArea0),
    FromData(15, Rec::kUsb, 0xD81A),
    Fixed(16, Rec::kUsb, 0xB464, 1, {0x01}),
    Fixed(17, Rec::kGphy, 0xA400, 2, {0x00, 0x18}),
    FromData(22, Rec::kUsb, 0xF800),
    FromData(23, Rec::kUsb, 0xF820),
    FromData(24, Rec::kUsb, 0xF840),
    FromData(26, Rec::kPla, 0xEA08),
    FromData(27, Rec::kUsb, 0xFC26),
    FromData(28, Rec::kUsb, 0xFC38),
    Fixed(29, Rec::kUsb, 0xB460, 1, {0x00}),
    Fixed(33, Rec::kUsb, 0xC0C3, 1, {0x00}),
    Fixed(34, Rec::kUsb, 0xB46C, 1, {0x00}),
    Fixed(36, Rec::kUphy30, 0x22, 2, {0x37, 0x08}),
    Fixed(37, Rec::kUsb, 0xD823, 1, {0x99}),
    Fixed(38, Rec::kUsb, 0xCFCC, 2, {0xA9, 0x45}),
    Fixed(39, Rec::kUsb, 0xD26C, 2, {0x20, 0x03}),
    Fixed(40, Rec::kUsb, 0xC0C9, 1, {0x00}),
    Fixed(41, Rec::kUsb, 0xB800, 1, {0x00}),
    Fixed(42, Rec::kUsb, 0xC0B6, 3, {0x0C, 0x00, 0x01}),
    Fixed(43, Rec::kUsb, 0xC0BC, 1, {0x06}),
    Fixed(50, Rec::kUsb, 0xD827, 1, {0x00}),
    Chain(51, PatchChain::kCdRom, kEfuseArea0),
    Fixed(54, Rec::kUphy30, 0x07, 2, {0x60, 0x16}),
    FromData(56, Rec::kUsb, 0xFC27),
    FromData(57, Rec::kUsb, 0xF800),
    FromData(58, Rec::kPla, 0xEA08),
    FromData(59, Rec::kUsb, 0xFC38),
    FromData(60, Rec::kPla, 0xF800),
    FromData(61, Rec::kPla, 0xF820),
    FromData(62, Rec::kPla, 0xFC27),
    FromData(63, Rec::kPla, 0xE424),
    FromData(64, Rec::kUsb, 0xC4E0),
    FromData(65, Rec::kPla, 0xEA08),
    FromData(66, Rec::kPla, 0xEA08),
    FromData(67, Rec::kUsb, 0xCFCD),
    FromData(68, Rec::kUsb, 0xCFEF),
    FromData(69, Rec::kUsb, 0xC09E),
    Chain(70, PatchChain::kArea1Autoload7330, kEfuseArea1),
    Chain(71, PatchChain::kArea1Autoload7330B, kEfuseArea1),
    FromData(72, Rec::kUsb, 0xD81F),
};

// The lookup goes by slot number because registers repeat: slots 2 and 10 both use 0xD41A, 11 and
// 43 both 0xC0BC. Null means that the number has no row, which EfusePatchSlotReserved reports as
// reserved.
const SlotRow* RowOf(std::uint32_t slot) {
  for (const SlotRow& r : kSlots)
    if (r.slot == slot) return &r;
  return nullptr;
}

bool SelectRegisterChip(std::uint32_t chip) { return In(chip, 0x3103, 0x3106) || In(chip, 0x3201, 0x3205); }

// A slot's record with the chip's register, value or chain.
struct SlotRecord {
  Rec kind;
  std::uint16_t reg;
  std::uint16_t length;
  // Points either into the constant row or into the slot's own buffer in io, so it holds only
  // while that slot is left unchanged.
  const std::uint8_t* data;
  PatchChain chain;
  std::uint8_t area;
};

bool RecordOf(const QmIoRequest* io, std::uint32_t slot, SlotRecord* out) {
  const SlotRow* r = RowOf(slot);
  // Slots without a row leave here, before the patch table is indexed with the number.
  if (!r) return false;
  const ItemSlot& s = io->EfusePatchTable[slot];
  const std::uint32_t chip = io->CurChipType;
  *out = {r->kind, r->reg, r->length, r->value, r->chain, r->area};
  // Data and length are taken as they stand in the slot, so Mark and CopyChain fill the slot
  // before the record is searched or written.
  if (r->data) {
    out->length = s.DataLength;
    out->data = s.Data;
  }
  switch (slot) {
    case 0:
      if (SelectRegisterChip(chip)) out->reg = 0xDC2A;
      // On these chips slot 0 takes its byte from the slot while the length stays the row's 1.
      // ChipRules therefore passes an explicit value when it marks slot 0 for them.
      if (In(chip, 0x3101, 0x3106) || In(chip, 0x3201, 0x3205) || In(chip, 0x4101, 0x4103)) out->data = s.Data;
      break;
    case 1:
      if (SelectRegisterChip(chip)) out->reg = 0xDC2A;
      break;
    case 4:
      // Version 0 has no register for this slot. The false result makes marking, counting and
      // writing pass over it without an error.
      if (io->Caps.HwSuppEfusePatchVer == 0) return false;
      // Version 1 gives 0xC424; any higher version gives 0xCC24, the same as the row.
      out->reg = io->Caps.HwSuppEfusePatchVer == 1 ? 0xC424 : 0xCC24;
      break;
    case 14:
      if (chip == 0x3003) out->chain = PatchChain::kForceSuperSpeed3003;
      break;
    default: break;
  }
  return true;
}

int OtpTypeOf(Rec kind) {
  switch (kind) {
    case Rec::kPla: return kOtpPlaAccess;
    case Rec::kUsb: return kOtpUsbAccess;
    case Rec::kGphy: return kOtpGphyAccess;
    case Rec::kUphy30: return kOtpUphy3Access;
    // A chain has no single type; TestChain and ZeroChain take the type of its first record from
    // HeadOf instead.
    case Rec::kChain: break;
  }
  return kOtpUnknownType;
}

// An exclusive bound in the room checks: with a limit of 500 and an end of 490, ten bytes are
// free, at 490 to 499.
std::uint16_t AreaLimit(const QmIoRequest* io, std::uint8_t area) {
  return static_cast<std::uint16_t>(area ? io->Fuse.InternalEfuseEnd : io->Fuse.EfuseAutoloadEnd);
}
// Where a search for a record starts, so that it covers the area's chain from its first record.
std::uint16_t AreaFirst(const QmIoRequest* io, std::uint8_t area) {
  return static_cast<std::uint16_t>(area ? io->Fuse.InternalEfuseStart : io->Fuse.EfuseSkipByte);
}
// The end noted for the area earlier. ChainEndOf starts its search there and not at the area's
// first byte.
std::uint16_t RunningEnd(const QmIoRequest* io, std::uint8_t area) {
  return area ? io->Fuse.InternalEfuseLastEndByte : io->Fuse.EfuseLastEndByte;
}
// The append position of an area's chain; kEfuseSeekReadFailed when unreadable.
std::uint16_t ChainEndOf(QmIoRequest* io, PgAdapter* a, std::uint8_t area) {
  return EfuseSeekGphyUphyAndEndOfOtp(io, a, kOtpEndOfAutoload, 0, nullptr, 1, area, RunningEnd(io, area));
}

// The first record of a chain: PLA or USB Access.
struct ChainHead {
  int type;
  std::uint16_t reg;
  std::uint16_t length;
  const std::uint8_t* data;
};
ChainHead HeadOf(std::span<const std::uint8_t> c) {
  // The top three bits of byte 0 give the type and the low five the length less one; the address
  // follows high byte first. For 0x21 0xDC 0x00 that is a PLA record at 0xDC00 with two data bytes
  // from offset 3. Any other type bits are taken as USB, so chains must begin with a PLA or USB
  // record.
  return {(c[0] & 0xE0) == 0x20 ? kOtpPlaAccess : kOtpUsbAccess, static_cast<std::uint16_t>(c[1] << 8 | c[2]),
          static_cast<std::uint16_t>((c[0] & 0x1F) + 1), c.data() + 3};
}

// ---- marking ---------------------------------------------------------------------------

// One run of the rules: the chain ends found once at the start.
struct Marker {
  QmIoRequest* io;
  PgAdapter* a;
  // Indexed by area number. The ends stay valid for the whole run because marking only reads the
  // fuse; code that burnt a record in between would make the absent test wrong.
  std::uint16_t end[2];

  ItemSlot& Slot(std::uint32_t slot) { return io->EfusePatchTable[slot]; }

  // Whether an area holds the record as the last of its key. 0 or 66.
  PG_Status Present(const SlotRecord& r, std::uint8_t area, bool* present) {
    // GPHY and UPHY30 records are compared over two data bytes whatever length the row states; PLA
    // and USB use their own length.
    const std::uint16_t len = r.kind == Rec::kPla || r.kind == Rec::kUsb ? r.length : 2;
    const std::uint16_t at =
        EfuseSeekGphyUphyAndEndOfOtp(io, a, OtpTypeOf(r.kind), r.reg, r.data, len, area, AreaFirst(io, area));
    // This must be tested before the comparison with the end, or a failed read would count as a
    // record that was found.
    if (at == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
    *present = at != end[area];
    return E_PG_SUCCESS;
  }

  // Marks a record slot unless its record stands in area 0 (or in either
  // area with `bothAreas`). `value`: the slot's data, else the row's constant.
  PG_Status Mark(std::uint32_t slot, std::initializer_list<std::uint8_t> value = {}, bool bothAreas = false) {
    ItemSlot& s = Slot(slot);
    // The given value goes into the slot first, because RecordOf reads Data and DataLength from
    // there for the data rows.
    s.DataLength = static_cast<std::uint16_t>(value.size());
    std::size_t i = 0;
    for (std::uint8_t b : value) s.Data[i++] = b;
    SlotRecord r{};
    // A slot that yields no record on this chip is left unmarked, and that counts as success.
    if (!RecordOf(io, slot, &r)) return E_PG_SUCCESS;
    // The row's constant is copied into the slot, so that a marked slot holds its bytes whichever
    // way the value came.
    if (value.size() == 0) {
      s.DataLength = r.length;
      std::memcpy(s.Data, r.data, r.length);
    }
    bool present = false;
    if (PG_Status rc = Present(r, kEfuseArea0, &present)) return rc;
    // Area 1 is searched only when area 0 lacks the record; either one then suffices to leave the
    // slot unmarked.
    if (!present && bothAreas)
      if (PG_Status rc = Present(r, kEfuseArea1, &present)) return rc;
    if (present) {
      // Data keeps its bytes here, so Present is the field that tells whether the slot is to be
      // written.
      s.DataLength = 0;
      return E_PG_SUCCESS;
    }
    s.Present = 1;
    return E_PG_SUCCESS;
  }

  // The chain test: 0 with *differs when the chain must be written, 68 when
  // its first record stands too close to the area's end, 66.
  PG_Status TestChain(PatchChain chain, std::uint8_t area, const char* failure, bool* differs) {
    const std::span<const std::uint8_t> c = PatchChainBytes(chain);
    const ChainHead h = HeadOf(c);
    // Only the first record is searched. It locates the chain, and the comparison further down
    // then covers all of its bytes.
    const std::uint16_t p =
        EfuseSeekGphyUphyAndEndOfOtp(io, a, h.type, h.reg, h.data, h.length, area, AreaFirst(io, area));
    if (p == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
    *differs = true;
    // The first record is absent, so *differs stays true and the chain counts as missing. Room for
    // it is not checked here but in WriteChain, or by the writers of the single records.
    if (p == end[area]) return E_PG_SUCCESS;
    const std::uint32_t limit = AreaLimit(io, area);
    // p > limit is tested first because the unsigned subtraction would otherwise wrap to a huge
    // room. With a limit of 500, p at 490 and a chain of 24 bytes, 10 < 24 gives 68, and the image
    // is not read past the area.
    if (p > limit || limit - p < c.size()) {
      Red(io, failure);
      return E_PG_EFUSE_FULL;
    }
    *differs = std::memcmp(ReadFuseImage(io) + p, c.data(), c.size()) != 0;
    return E_PG_SUCCESS;
  }

  // A chain written whole from the block (slots 14, 51, 70, 71).
  PG_Status MarkChain(std::uint32_t slot, const char* failure) {
    SlotRecord r{};
    // The result is not tested: the slots passed here, 14, 51, 70 and 71, have rows. RecordOf also
    // picks the chain of chip 0x3003 for slot 14.
    RecordOf(io, slot, &r);
    bool differs = false;
    if (PG_Status rc = TestChain(r.chain, r.area, failure, &differs)) return rc;
    // Only the mark is set. WriteChain fetches the bytes again from the chain, so Data stays empty
    // for these slots.
    if (differs) Slot(slot).Present = 1;
    return E_PG_SUCCESS;
  }

  // A chain whose records are copied into `slots`, in record order.
  PG_Status CopyChain(PatchChain chain, std::initializer_list<std::uint8_t> slots, const char* failure) {
    bool differs = false;
    if (PG_Status rc = TestChain(chain, kEfuseArea0, failure, &differs)) return rc;
    // An identical chain in the fuse leaves the slots unmarked.
    if (!differs) return E_PG_SUCCESS;
    const std::span<const std::uint8_t> c = PatchChainBytes(chain);
    std::size_t at = 0;
    // Only data and length are copied; the registers come from the kSlots rows, so each row must
    // name the address of its chain record. The list must have no more slots than the chain has
    // records, and must ascend, since WrPatchToEfuse writes in slot order and the chain would
    // otherwise land in another order.
    for (std::uint8_t slot : slots) {
      const ChainHead h = HeadOf(c.subspan(at));
      ItemSlot& s = Slot(slot);
      std::memcpy(s.Data, h.data, h.length);
      s.DataLength = h.length;
      s.Present = 1;
      // Steps over three header bytes and the data: a record with 32 data bytes moves at by 35.
      at += 3u + h.length;
    }
    return E_PG_SUCCESS;
  }
};

// CFG items by keyword in the eFuse or the EEPROM CFG copy.
const ItemSlot* CfgItem(const QmIoRequest* io, const char* keyword, bool eeprom) {
  const ItemSlot* table = eeprom ? io->EepromCfgTable : io->EfuseCfgTable;
  const std::size_t n = eeprom ? kEepromItemSlots : kEfuseItemSlots;
  // The first present match counts, so an item that is named in the table but not present gives
  // null.
  for (std::size_t i = 0; i < n; ++i)
    if (table[i].Present && std::strcmp(table[i].Name, keyword) == 0) return &table[i];
  return nullptr;
}
// The EEPROM target: the medium whose CFG copy the keyword lookup uses.
bool EepromTarget(QmIoRequest* io) { return LookupItemTable(io).target == kTargetEeprom; }
// The item's decoded value (its value byte, else its first data byte).
std::uint8_t Decoded(const ItemSlot& s) { return s.ValueLength ? s.Value[0] : s.Data[0]; }
// A missing item counts as zero.
bool Nonzero(const QmIoRequest* io, const char* keyword, bool eeprom) {
  const ItemSlot* s = CfgItem(io, keyword, eeprom);
  return s && Decoded(*s) != 0;
}
// Looks in both CFG copies whatever the target is, so a value left in the other medium's copy
// counts as well. NonzeroInMedium asks the target's copy alone.
bool NonzeroInEither(const QmIoRequest* io, const char* keyword) {
  return Nonzero(io, keyword, false) || Nonzero(io, keyword, true);
}
bool NonzeroInMedium(QmIoRequest* io, const char* keyword) {
  return Nonzero(io, keyword, EepromTarget(io));
}

// The failure lines of the chains.
constexpr const char* kFailFss = " Set Force Super Speed failed!!!\n";
constexpr const char* kFailTypeC = " Set USB IF TypeC patch failed!!!\n";
constexpr const char* kFailCdRom = " Set CD-ROM Patch failed!!!\n";
constexpr const char* kFailUsb2 = " Set USB 2 unknown patch failed!!!\n";
constexpr const char* kFailHid = " Set Efuse HID patch failed!!!\n";
constexpr const char* kFailHidDesc = " Set Efuse HID GetReportDesc patch failed!!!\n";
constexpr const char* kFail7330 = " Set QML7330 series HW Autoload Patch failed!!!\n";
constexpr const char* kFail7330B = " Set QML7330B HW Autoload Patch failed!!!\n";

// The chip's own rules, in their order; the first nonzero result ends them.
PG_Status ChipRules(Marker& m) {
  QmIoRequest* io = m.io;
  PgAdapter* a = m.a;
  const std::uint32_t chip = io->CurChipType;
  const bool requestA = io->EepromTypeRequestA != 0;
  const bool requestB = io->EepromTypeRequestB != 0;
// Returns from ChipRules at the first nonzero code, so the order of the steps matters: a chain
// that reports 68 keeps the later rules from marking, while slots marked before it stay marked.
#define STEP(x)                                  \
  do {                                           \
    if (PG_Status rc_ = (x)) return rc_;         \
  } while (0)
  switch (chip) {
    case 0x1001:
    case 0x2001:
    case 0x2002:
      if (NonzeroInMedium(io, "NO_REMOTE_WAKEUP")) STEP(m.Mark(13));
      // The two chains are tested one after the other, so one may already stand in the fuse while
      // the other is still marked.
      if (chip == 0x2002 && io->Caps.HwSuppVidPidOnly == 1) {
        STEP(m.CopyChain(PatchChain::kHid, {60, 61, 62, 63}, kFailHid));
        STEP(m.CopyChain(PatchChain::kHidReportDesc, {64, 65, 66}, kFailHidDesc));
      }
      return E_PG_SUCCESS;
    case 0x3001:
    case 0x3002: {
      if (requestA) STEP(m.Mark(0));
      // SPI_FLASH_EN also leads to slot 4, but that is marked in SetEfusePatchTable after all chip
      // rules.
      if (NonzeroInEither(io, "SPI_FLASH_EN")) {
        STEP(m.Mark(2));
        STEP(m.Mark(3));
      }
      STEP(m.Mark(7));
      STEP(m.Mark(5));
      if (chip == 0x3002 && NonzeroInMedium(io, "NO_REMOTE_WAKEUP")) STEP(m.Mark(13));
      // The device check stands first, so its register reads may happen even when DpresusFlag is
      // set. The value keeps the high nibble of ChipOptionBits and sets the low one to 2: 0x5C
      // becomes 0x52.
      if (CheckPatchDeviceVidPid(io, a) || io->DpresusFlag)
        STEP(m.Mark(15, {static_cast<std::uint8_t>((a->ChipOptionBits & 0xF0) | 2)}));
      STEP(m.Mark(33));
      if (io->WreffhsFlag) {
        STEP(m.Mark(41));
        STEP(m.Mark(42));
        STEP(m.Mark(43));
      }
      if (io->U2undevFlag) STEP(m.CopyChain(PatchChain::kUsb2Unknown, {56, 57, 58, 59}, kFailUsb2));
      return E_PG_SUCCESS;
    }
    case 0x3003:
      if (requestA) STEP(m.Mark(0));
      STEP(m.Mark(6));
      if (NonzeroInEither(io, "ECM_FLOW_CTRL")) STEP(m.Mark(8));
      STEP(m.Mark(5));
      if (io->UsbifFlag) {
        // ClearUsbIfOfChip looks for these same four records when they are to be removed.
        for (std::uint32_t slot : {9u, 10u, 11u, 40u}) STEP(m.Mark(slot));
        if (io->IftypecFlag) STEP(m.CopyChain(PatchChain::kTypeC3003, {22, 23, 24, 26, 27, 28}, kFailTypeC));
      }
      if (io->Caps.HwSuppDD92Patch) STEP(m.Mark(12));
      if (io->WreffssFlag) STEP(m.MarkChain(14, kFailFss));
      if (CheckPatchDeviceVidPid(io, a) || io->DpresusFlag)
        STEP(m.Mark(15, {static_cast<std::uint8_t>((a->ChipOptionBits & 0xF0) | 2)}));
      // The choice marks one of two records: USB 0xCFC0 with NoburstFlag, USB 0xB464 without.
      // PatchEfuse later clears the record of the choice not taken.
      STEP(m.Mark(io->NoburstFlag ? 7 : 16));
      STEP(m.Mark(29));
      STEP(m.Mark(33));
      if (io->PacdromFlag) STEP(m.MarkChain(51, kFailCdRom));
      return E_PG_SUCCESS;
    case 0x3004:
      if (requestA) STEP(m.Mark(0));
      if (io->UsbifFlag) {
        STEP(m.Mark(17));
        STEP(m.Mark(40));
        if (io->IftypecFlag) STEP(m.CopyChain(PatchChain::kTypeC3004, {22, 23, 26, 27, 28}, kFailTypeC));
      }
      if (io->Caps.HwSuppDD92Patch) STEP(m.Mark(12));
      if (io->WreffssFlag) STEP(m.MarkChain(14, kFailFss));
      // Unlike on 0x3001 to 0x3003, the flag alone decides here; the device's VID and PID are not
      // asked.
      if (io->DpresusFlag) STEP(m.Mark(15, {static_cast<std::uint8_t>((a->ChipOptionBits & 0xF0) | 2)}));
      return E_PG_SUCCESS;
    case 0x3101:
      // The value is given because RecordOf points slot 0 at the slot's own data on this chip;
      // without it there would be no constant to copy.
      if (requestA) STEP(m.Mark(0, {1}));
      if (io->WreffssFlag) STEP(m.Mark(38));
      if (io->UsbifFlag) {
        STEP(m.Mark(39));
        STEP(m.Mark(40));
      }
      if (!io->Caps.HwSuppSkipPhyPatch) {
        // The empty list means the row's constant, and true lets a record in area 1 count as
        // present too. Slot 54 below is sought in area 0 alone.
        STEP(m.Mark(50, {}, true));
        STEP(m.Mark(54));
      }
      return E_PG_SUCCESS;
    case 0x3102:
      if (requestA) STEP(m.Mark(0, {1}));
      STEP(m.Mark(34, {}, true));
      if (!io->Caps.HwSuppSkipPhyPatch) {
        STEP(m.Mark(36, {}, true));
        STEP(m.Mark(37, {}, true));
        STEP(m.Mark(50, {}, true));
        STEP(m.Mark(54));
      }
      if (io->WreffssFlag) STEP(m.Mark(38));
      if (io->Caps.HwSuppDD92Patch) STEP(m.Mark(12));
      // The USB-IF records depend on the skip capability as well here; on 0x3101 the flag is
      // enough.
      if (io->UsbifFlag && !io->Caps.HwSuppSkipPhyPatch) {
        STEP(m.Mark(39));
        STEP(m.Mark(40));
      }
      return E_PG_SUCCESS;
    case 0x3103: {
      // The later value wins.
      std::uint8_t chosen = 0;
      // Each value is sought as a PLA record in area 1 and as a USB record in area 0. If area 1
      // holds 8 and area 0 has no such record, 8 is chosen; if area 0 has it already, nothing is.
      for (std::uint8_t v : {1, 8}) {
        const std::uint8_t data[1] = {v};
        bool inArea1 = false, inArea0 = false;
        STEP(m.Present({Rec::kPla, 0xD81F, 1, data, kNoChain, kEfuseArea1}, kEfuseArea1, &inArea1));
        STEP(m.Present({Rec::kUsb, 0xD81F, 1, data, kNoChain, kEfuseArea0}, kEfuseArea0, &inArea0));
        if (inArea1 && !inArea0) chosen = v;
      }
      // Zero means that neither value needs carrying over, and slot 72 stays unmarked.
      if (chosen) STEP(m.Mark(72, {chosen}));
      return E_PG_SUCCESS;
    }
    case 0x4001:
    case 0x4002:
    case 0x4003:
      if (io->UsbifFlag) {
        STEP(m.Mark(67, {0x49}));
        std::uint32_t live = 0;
        // Slot 68 depends on the live register, so a failed read ends the rules before slots 69
        // and 70 are considered.
        if (!DirectReadValue(io, a, kAccessUsb, 0xCFEF, 1, &live)) return PG_STATUS_REG_ACCESS;
        // Only bit 3 is added to what the chip shows now: 0x41 becomes 0x49.
        STEP(m.Mark(68, {static_cast<std::uint8_t>(live | 0x08)}));
        STEP(m.Mark(69, {0x0B}));
      }
      // Needed with or without UsbifFlag. This chain goes to area 1, as its row says.
      return m.MarkChain(70, kFail7330);
    case 0x4101:
    case 0x4102:
    case 0x4103:
      if (requestA) STEP(m.Mark(0, {1}));
      if (requestB) STEP(m.Mark(1, {1}));
      if (chip != 0x4103) return m.MarkChain(71, kFail7330B);
      return E_PG_SUCCESS;
    default: return E_PG_SUCCESS;
  }
#undef STEP
}

// The record bytes a slot takes in area 0 (slots 70, 71 go to area 1: 0).
std::uint32_t CountedBytes(const QmIoRequest* io, const SlotRecord& r) {
  const bool dword = io->Fuse.EfuseDwordOnly != 0;
  switch (r.kind) {
    case Rec::kPla:
    // Header and data are three bytes plus the length, rounded up to four in dword mode: two data
    // bytes take 5 bytes, or 8 in dword mode, while one data byte takes 4 either way.
    case Rec::kUsb: return dword ? (r.length + 3u + 3u) / 4u * 4u : r.length + 3u;
    case Rec::kGphy: return dword ? 8 : 5;
    case Rec::kUphy30: return 4;
    // A chain for area 1 counts as 0, as its bytes do not use up the budget of area 0.
    case Rec::kChain: return r.area == kEfuseArea0 ? static_cast<std::uint32_t>(PatchChainBytes(r.chain).size()) : 0;
  }
  return 0;
}

PG_Status WriteChain(QmIoRequest* io, PgAdapter* a, const SlotRecord& r) {
  const std::span<const std::uint8_t> c = PatchChainBytes(r.chain);
  // Sought anew for each chain, because records written from earlier slots have moved the end
  // since marking.
  const std::uint16_t end = ChainEndOf(io, a, r.area);
  if (end == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
  const std::uint32_t limit = AreaLimit(io, r.area);
  // No chain byte past its area's end: the room is checked before the first.
  if (end > limit || limit - end < c.size()) return E_PG_EFUSE_FULL;
  return EfuseAppendCannedChain(io, a, c.data(), static_cast<std::uint16_t>(c.size()), r.area);
}

PG_Status WriteSlot(QmIoRequest* io, PgAdapter* a, const SlotRecord& r) {
  // Single records go to area 0 in every case; only a chain follows the area of its row.
  switch (r.kind) {
    case Rec::kPla: return EfuseWritePLA(io, a, r.reg, r.length, r.data, kEfuseArea0);
    case Rec::kUsb: return EfuseWriteUSB(io, a, r.reg, r.length, r.data, kEfuseArea0);
    case Rec::kGphy: return EfuseWriteGPHY(io, a, r.reg, r.data);
    case Rec::kUphy30: return EfuseWriteUPHY30(io, a, static_cast<std::uint8_t>(r.reg), r.data, kEfuseArea0);
    case Rec::kChain: return WriteChain(io, a, r);
  }
  // Reached only by a kind outside the enum; the cases above all return.
  return E_PG_WINDOWS_FAILED;
}

// ---- the per-chip repairs of PatchEfuse --------------------------------------------------

// Whether an area holds a PLA or USB record (with `data`, or any data when
// null) as the last of its key. 0 or 66.
PG_Status HoldsRecord(QmIoRequest* io, PgAdapter* a, std::uint8_t area, int type, std::uint16_t reg,
                      const std::uint8_t* data, std::uint16_t length, bool* holds) {
  // The end is found again on each call, as the repairs append records between calls. A stale end
  // would make an absent record look present.
  const std::uint16_t end = ChainEndOf(io, a, area);
  const std::uint16_t at = EfuseSeekGphyUphyAndEndOfOtp(io, a, type, reg, data, length, area, AreaFirst(io, area));
  if (end == kEfuseSeekReadFailed || at == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
  *holds = at != end;
  return E_PG_SUCCESS;
}

// The RMA fix of chips 0x2001 and 0x2002 in area 1.
PG_Status RmaFix(QmIoRequest* io, PgAdapter* a) {
  static constexpr std::uint8_t kBb14[3] = {0x00, 0xC0, 0x00};
  static constexpr std::uint8_t kBb17[1] = {0x00};
  bool first = false, second = false;
  if (PG_Status rc = HoldsRecord(io, a, kEfuseArea1, kOtpUsbAccess, 0xBB14, kBb14, 3, &first)) return rc;
  if (PG_Status rc = HoldsRecord(io, a, kEfuseArea1, kOtpUsbAccess, 0xBB17, kBb17, 1, &second)) return rc;
  // One record alone is not enough: if either is missing, both are appended again, so that they
  // end up as a pair.
  if (first && second) return E_PG_SUCCESS;
  const std::uint16_t end = ChainEndOf(io, a, kEfuseArea1);
  if (end == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
  // The pair takes 3 + 3 and 3 + 1 bytes, 10 in all. On 0x2001 one more is reserved when the end
  // is even.
  const std::uint32_t need = io->CurChipType == 0x2001 && end % 2 == 0 ? 11 : 10;
  // Room for both records is checked before the first write, so a full area does not end up with
  // half of the pair.
  if (end > io->Fuse.InternalEfuseEnd || io->Fuse.InternalEfuseEnd - end < need) {
    Red(io, " PG RMA issue Fail!!!\n");
    return E_PG_EFUSE_FULL;
  }
  if (PG_Status rc = EfuseWriteUSB(io, a, 0xBB14, 3, kBb14, kEfuseArea1)) return rc;
  return EfuseWriteUSB(io, a, 0xBB17, 1, kBb17, kEfuseArea1);
}

// The USB 0xD830 calibration of chip 0x3002: 0 with *value, 255 when the
// chip never finishes, 178 when a register access fails (nothing is burnt
// from a value that was not read).
constexpr std::uint32_t kCalibReads = 100;
PG_Status Calibrate(QmIoRequest* io, PgAdapter* a, std::uint16_t* value) {
  if (!DirectWriteUshort(io, a, kAccessPla, 0xE464, 0xD5A0)) return PG_STATUS_REG_ACCESS;
  std::uint32_t ctl = 0;
  if (!DirectReadValue(io, a, kAccessPla, 0xE460, 1, &ctl)) return PG_STATUS_REG_ACCESS;
  // Setting bit 0 starts the run; the other bits are kept from the read just before.
  if (!DirectWriteUchar(io, a, kAccessPla, 0xE460, static_cast<std::uint8_t>(ctl | 0x01))) return PG_STATUS_REG_ACCESS;
  // With one millisecond of sleep before each read, the wait lasts about 100 ms at least before it
  // is given up. Bit 1 must show by the 99th read to count.
  for (std::uint32_t n = 1;; ++n) {
    plat::Sleep(1);
    std::uint32_t status = 0;
    if (!DirectReadValue(io, a, kAccessPla, 0xE460, 1, &status)) return PG_STATUS_REG_ACCESS;
    // The 100th read ends the wait, whatever it shows.
    if (n == kCalibReads) return E_PG_WINDOWS_FAILED;
    if (status & 0x02) break;
  }
  std::uint32_t v = 0;
  // Read only after bit 1 was seen, so an unfinished result is not handed to the caller, which
  // burns it.
  if (!DirectReadValue(io, a, kAccessPla, 0xE462, 2, &v)) return PG_STATUS_REG_ACCESS;
  *value = static_cast<std::uint16_t>(v);
  return E_PG_SUCCESS;
}

// Chip 0x3002: bytes 197/198, the calibration, the UPHY and USB records of
// area 1, PLA 0xE814, and the customer device's 0xD81A record.
PG_Status Repair3002(QmIoRequest* io, PgAdapter* a) {
  // Remembers whether this run burnt anything; the 0xE814 record further down depends on it.
  bool wrote = false;
  std::uint8_t b197 = 0, b198 = 0;
  if (PG_Status rc = EFuseRead(io, a, 197, &b197)) return rc;
  if (PG_Status rc = EFuseRead(io, a, 198, &b198)) return rc;
  // Both bytes must still be blank. If either has been programmed, the pair is left alone, as
  // programmed fuse bits cannot be taken back.
  if (b197 == 0xFF && b198 == 0xFF) {
    if (PG_Status rc = FuseMarkByte(io, a, 197, 0x7F)) return rc;
    if (PG_Status rc = FuseMarkByte(io, a, 198, 0xF6)) return rc;
    wrote = true;
  }
  bool has3 = false, hasBlank2 = false, has2 = false;
  static constexpr std::uint8_t kBlank[2] = {0xFF, 0xFF};
  if (PG_Status rc = HoldsRecord(io, a, kEfuseArea1, kOtpUsbAccess, 0xD830, nullptr, 3, &has3)) return rc;
  if (PG_Status rc = HoldsRecord(io, a, kEfuseArea1, kOtpUsbAccess, 0xD830, kBlank, 2, &hasBlank2)) return rc;
  if (PG_Status rc = HoldsRecord(io, a, kEfuseArea1, kOtpUsbAccess, 0xD830, nullptr, 2, &has2)) return rc;
  // A three-byte record means the calibration was done. Without one it runs when there is no
  // two-byte record or the last one is blank (FF FF); a two-byte record with other data is kept
  // and nothing is measured.
  if (!has3 && (hasBlank2 || !has2)) {
    std::uint16_t v = 0;
    if (PG_Status rc = Calibrate(io, a, &v)) return rc;
    // The measured word goes low byte first, followed by 0x03: 0x1234 gives 34 12 03. The third
    // byte makes the record three long, so the next run finds it and does not calibrate again.
    const std::uint8_t rec[3] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), 0x03};
    if (PG_Status rc = EfuseWriteUSB(io, a, 0xD830, 3, rec, kEfuseArea1)) return rc;
    wrote = true;
  }
  // The UPHY and USB records of area 1, each when absent there.
  struct AreaOneRecord {
    int type;
    std::uint16_t reg;
    std::uint16_t value;
  };
  static constexpr AreaOneRecord kRecords[] = {
      {kOtpUphy2Access, 0, 0x1C},   {kOtpUphy2Access, 1, 0xA9},      {kOtpUphy2Access, 2, 0x70},
      {kOtpUphy2Access, 6, 0xAD},   {kOtpUphy3Access, 0x30, 0x4BE4}, {kOtpUphy3Access, 0x32, 0x1038},
      {kOtpUsbAccess, 0xD820, 0x4C}, {kOtpUsbAccess, 0xD825, 0xA3},
  };
  for (const AreaOneRecord& r : kRecords) {
    const std::uint8_t v[2] = {static_cast<std::uint8_t>(r.value), static_cast<std::uint8_t>(r.value >> 8)};
    // Only the UPHY3 records use both bytes of value. For the others the length of 1 drops the
    // high byte, which is 0 in the table.
    const std::uint16_t len = r.type == kOtpUphy3Access ? 2 : 1;
    bool holds = false;
    if (PG_Status rc = HoldsRecord(io, a, kEfuseArea1, r.type, r.reg, v, len, &holds)) return rc;
    // Records already there are skipped, so a run that broke off can be repeated without burning
    // duplicates.
    if (holds) continue;
    PG_Status rc = E_PG_SUCCESS;
    if (r.type == kOtpUphy2Access) rc = EfuseWriteUPHY20(io, a, static_cast<std::uint8_t>(r.reg), v[0], kEfuseArea1);
    else if (r.type == kOtpUphy3Access) rc = EfuseWriteUPHY30(io, a, static_cast<std::uint8_t>(r.reg), v, kEfuseArea1);
    else rc = EfuseWriteUSB(io, a, r.reg, 1, v, kEfuseArea1);
    if (rc != E_PG_SUCCESS) return rc;
    wrote = true;
  }
  // Tied to a change in this run: when everything above was already in place, 0xE814 is not even
  // looked up.
  if (wrote) {
    static constexpr std::uint8_t kE814[1] = {0x02};
    bool holds = false;
    if (PG_Status rc = HoldsRecord(io, a, kEfuseArea1, kOtpPlaAccess, 0xE814, kE814, 1, &holds)) return rc;
    if (!holds)
      if (PG_Status rc = EfuseWritePLA(io, a, 0xE814, 1, kE814, kEfuseArea1)) return rc;
  }
  // DpresusFlag asks for a 0xD81A record through slot 15, so the clear must not run then.
  if (CheckAdapterVidPid(io, a) && !io->DpresusFlag) {
    static constexpr std::uint8_t kD81A[1] = {0x02};
    bool found = false;
    if (PG_Status rc = EfuseRecordFound(io, a, kOtpUsbAccess, 0xD81A, kD81A, 1, &found)) return rc;
    // The search asks for the value 0x02, but the clear goes by class and register alone.
    if (found) return EfuseClearRecordsAt(io, a, kClearUsb, 0xD81A);
  }
  return E_PG_SUCCESS;
}

}  // namespace

bool EfusePatchSlotReserved(std::uint32_t slot) { return slot < kEfusePatchSlots && RowOf(slot) == nullptr; }

bool EfusePatchRecordOf(const QmIoRequest* io, std::uint32_t slot, EfusePatchRecord* out) {
  SlotRecord r{};
  // The range is tested first because RecordOf has no bound of its own. Chains are refused since
  // they hold several registers and cannot be given as one record.
  if (slot >= kEfusePatchSlots || !RecordOf(io, slot, &r) || r.kind == Rec::kChain) return false;
  *out = {static_cast<std::uint8_t>(OtpTypeOf(r.kind)), r.reg, r.length, r.data};
  return true;
}

PG_Status SetEfusePatchTable(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d SetEfusePatchTable ====>\n", Nic(a));
  // Marks from an earlier run must go, because the rules only set Present and do not reset it.
  std::memset(io->EfusePatchTable, 0, sizeof io->EfusePatchTable);
  Marker m{io, a, {ChainEndOf(io, a, kEfuseArea0), ChainEndOf(io, a, kEfuseArea1)}};
  PG_Status rc = E_PG_SUCCESS;
  // Without both ends the absent test has nothing to compare with, so no rule is run.
  if (m.end[0] == kEfuseSeekReadFailed || m.end[1] == kEfuseSeekReadFailed) rc = E_PG_EFUSE_READ_FAIL;
  if (rc == E_PG_SUCCESS) rc = ChipRules(m);
  // All chips, last, also after a chain failure.
  if ((rc == E_PG_SUCCESS || rc == E_PG_EFUSE_FULL) && io->Caps.HwSuppEfusePatchVer != 0 &&
      NonzeroInEither(io, "SPI_FLASH_EN")) {
    // A failure here replaces the earlier code, while success keeps it, so a 68 from a chain still
    // reaches the caller with slot 4 marked.
    if (PG_Status r4 = m.Mark(4)) rc = r4;
  }
  Say(io, kMsgTrace, "#%d <==== SetEfusePatchTable\n", Nic(a));
  return rc;
}

std::uint16_t CountEfusePatchBytes(const QmIoRequest* io) {
  std::uint32_t n = 0;
  for (std::uint32_t slot = 0; slot < kEfusePatchSlots; ++slot) {
    SlotRecord r{};
    // Uses the same RecordOf as the writer, so slots without a record on this chip count nothing
    // in both.
    if (io->EfusePatchTable[slot].Present && RecordOf(io, slot, &r)) n += CountedBytes(io, r);
  }
  // Capped and not wrapped: a sum of 65540 would otherwise be returned as 4 and look like a tiny
  // need.
  return static_cast<std::uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

PG_Status WrPatchToEfuse(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d WrPatchToEfuse ====>\n", Nic(a));
  PG_Status rc = E_PG_SUCCESS;
  // Ascending slot order keeps the records of a copied chain in sequence. The first failure ends
  // the loop; records burnt before it stay, and the marks are not reset.
  for (std::uint32_t slot = 0; slot < kEfusePatchSlots && rc == E_PG_SUCCESS; ++slot) {
    SlotRecord r{};
    if (!io->EfusePatchTable[slot].Present || !RecordOf(io, slot, &r)) continue;
    rc = WriteSlot(io, a, r);
  }
  Say(io, kMsgTrace, "#%d <==== WrPatchToEfuse\n", Nic(a));
  return rc;
}

PG_Status PatchEfuse(QmIoRequest* io, PgAdapter* a, std::uint32_t eepromFlag) {
  if (io->NoefpatFlag) {
    Say(io, kMsgNormal, "#%d Skip PatchEfuse...\n", Nic(a));
    return E_PG_SUCCESS;
  }
  Say(io, kMsgTrace, "#%d PatchEfuse ====>\n", Nic(a));
  // Keeps the closing trace line on each way out after the opening one.
  auto done = [&](PG_Status rc) {
    Say(io, kMsgTrace, "#%d <==== PatchEfuse\n", Nic(a));
    return rc;
  };
  const std::uint32_t chip = io->CurChipType;
  const std::uint8_t v = io->Caps.HwSuppLanCfgVer;
  // The older LAN records are cleared only when the caller passes eepromFlag and LAN bits were
  // requested. Versions 2 and 4 also have the LAN wake records cleared.
  if (eepromFlag && io->LanCfgSetBits != 0 && v >= 1 && v <= 4) {
    if (PG_Status rc = EfuseClearLanDisable(io, a)) return done(rc);
    if (PG_Status rc = EfuseClearLinkOk(io, a)) return done(rc);
    if (v == 2 || v == 4)
      if (PG_Status rc = EfuseClearLanWake(io, a)) return done(rc);
  }
  // Must come before WrPatchToEfuse: slot 40, for one, writes USB 0xC0C9, and a clear that ran
  // afterwards would remove the new record again.
  if (io->ClrifFlag)
    if (PG_Status rc = EfuseClearUsbIf(io, a)) return done(rc);
  if (io->Caps.HwSuppClrNicDevPid && io->EfuseNicTable[kEfClrNicDevPid].Present)
    if (PG_Status rc = EfuseClearRecordsAt(io, a, kClearUsb, io->RegMap.PidPatch)) return done(rc);
  // A failure here also skips the per-chip repairs below.
  if (PG_Status rc = WrPatchToEfuse(io, a)) return done(rc);
  const std::uint32_t family = Family(io, a);
  if ((family & kFamilyFe) && (chip == 0x2001 || chip == 0x2002))
    if (PG_Status rc = RmaFix(io, a)) return done(rc);
  if ((family & kFamilyGbe) && chip == 0x3002)
    if (PG_Status rc = Repair3002(io, a)) return done(rc);
  if ((family & kFamilyGbe) && chip == 0x3003) {
    // The record of the other "/noburst" choice goes.
    static constexpr std::uint8_t kB464[1] = {0x01};
    static constexpr std::uint8_t kCfc0[2] = {0x00, 0x00};
    const bool noburst = io->NoburstFlag != 0;
    // The register of the choice not taken: with noburst, slot 7 (0xCFC0) was the one to write, so
    // 0xB464 is looked up, and the other way round.
    const std::uint16_t reg = noburst ? 0xB464 : 0xCFC0;
    bool found = false;
    if (PG_Status rc = EfuseRecordFound(io, a, kOtpUsbAccess, reg, noburst ? kB464 : kCfc0, noburst ? 1 : 2, &found))
      return done(rc);
    // The clear runs only if a record with the patch's own value is found; another value alone at
    // that register does not trigger it.
    if (found)
      if (PG_Status rc = EfuseClearRecordsAt(io, a, kClearUsb, reg)) return done(rc);
  }
  return done(E_PG_SUCCESS);
}

// ---- the customer devices ------------------------------------------------------------------

namespace {

struct VidPid {
  std::uint16_t vid;
  std::uint16_t pid;
};

// VID and PID of the CFG copy of the medium (data bytes 0-1); with
// `needPresent` only when both items are present.
bool CfgVidPid(QmIoRequest* io, bool needPresent, VidPid* out) {
  const bool eeprom = EepromTarget(io);
  const ItemSlot* table = eeprom ? io->EepromCfgTable : io->EfuseCfgTable;
  const std::size_t n = eeprom ? kEepromItemSlots : kEfuseItemSlots;
  const ItemSlot* vid = nullptr;
  const ItemSlot* pid = nullptr;
  // Takes the slots by name whether present or not, unlike CfgItem, and the last match counts.
  // Presence is judged afterwards, and only on request.
  for (std::size_t i = 0; i < n; ++i) {
    if (std::strcmp(table[i].Name, "VID") == 0) vid = &table[i];
    if (std::strcmp(table[i].Name, "PID") == 0) pid = &table[i];
  }
  if (!vid || !pid || (needPresent && (!vid->Present || !pid->Present))) return false;
  *out = {static_cast<std::uint16_t>(vid->Data[0] | vid->Data[1] << 8),
          static_cast<std::uint16_t>(pid->Data[0] | pid->Data[1] << 8)};
  return true;
}

// Both numbers must match the same entry; a VID from one and a PID from another do not count.
bool Listed(VidPid v, std::initializer_list<VidPid> list) {
  for (const VidPid& e : list)
    if (v.vid == e.vid && v.pid == e.pid) return true;
  return false;
}

int CheckVidPid(QmIoRequest* io, PgAdapter* a, bool needPresent, std::initializer_list<VidPid> list,
                const char* failure) {
  VidPid cfg{};
  // A match in the CFG copy settles it without touching the device. Otherwise the live registers
  // are asked, so the device counts if either its planned or its present IDs are listed.
  if (CfgVidPid(io, needPresent, &cfg) && Listed(cfg, list)) return 1;
  std::uint32_t vid = 0, pid = 0;
  if (!DirectReadValue(io, a, kAccessUsb, io->RegMap.Vid, 2, &vid) ||
      !DirectReadValue(io, a, kAccessUsb, io->RegMap.Pid, 2, &pid)) {
    // The failure text serves as the format and must hold exactly one %d, for the adapter number.
    // The 0 returned reads as no match, so callers cannot tell it from a failed access.
    Say(io, kMsgNormal, failure, Nic(a));
    return 0;
  }
  return Listed({static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid)}, list) ? 1 : 0;
}

}  // namespace

int CheckPatchDeviceVidPid(QmIoRequest* io, PgAdapter* a) {
  // The printed 3 is a literal; a change to the list below needs it changed as well.
  Say(io, kMsgTrace, "#%d _countof = %d \n", Nic(a), 3);
  return CheckVidPid(io, a, false, {{0x17EF, 0x7205}, {0x17EF, 0x304F}, {0x17EF, 0x720A}},
                     "#%d Access LC device VID/PID fail!!!\n");
}

int CheckAdapterVidPid(QmIoRequest* io, PgAdapter* a) {
  // With needPresent the CFG values count only if both items are really set, which is stricter
  // than in CheckPatchDeviceVidPid.
  return CheckVidPid(io, a, true, {{0x17EF, 0x3052}}, "#%d Access Adapter VID/PID fail!!!\n");
}

// ---- USB-IF clearing ---------------------------------------------------------------------

namespace {

// The console line with its leading blank in a colour, the log line without.
void ClearLine(QmIoRequest* io, const char* text, std::uint16_t color) {
  SetConsoleColor(color);
  PrintMsg(io, kMsgNormal, "%s", text);
  SetConsoleColor(kColorNormal);
  // text + 1 drops the leading blank, so the text must start with one; an empty string would be
  // read past its end.
  PrintMsgToLog(io, kMsgNormal, io->LogStream, "%s", text + 1);
}

// Clears the records at `reg` when area 0 holds one with `data`. 0, 66 or 77.
PG_Status ClearIfFound(QmIoRequest* io, PgAdapter* a, int type, std::uint32_t classBit, std::uint16_t reg,
                       const std::uint8_t* data, std::uint16_t length) {
  // Both searches start at the area's first record, so equal results mean that no record with this
  // data is there.
  const std::uint16_t end = EfuseSeekGphyUphyAndEndOfOtp(io, a, kOtpEndOfAutoload, 0, nullptr, 1, kEfuseArea0,
                                                         io->Fuse.EfuseSkipByte);
  const std::uint16_t at =
      EfuseSeekGphyUphyAndEndOfOtp(io, a, type, reg, data, length, kEfuseArea0, io->Fuse.EfuseSkipByte);
  if (end == kEfuseSeekReadFailed || at == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
  // The clear goes by register and class, without the data that was searched for.
  return at != end ? EfuseClearRecordsAt(io, a, classBit, reg) : E_PG_SUCCESS;
}

// A chain whose first record (a USB 0xF800 record, its first `key` data
// bytes) is found: zeroed when it stands whole in the read image; too close
// to the end of area 0: the skip line; different: nothing. 0, 66, or the
// first failing write's code.
PG_Status ZeroChain(QmIoRequest* io, PgAdapter* a, PatchChain chain, std::uint16_t key, const char* skip,
                    const char* clear) {
  const std::span<const std::uint8_t> c = PatchChainBytes(chain);
  const ChainHead h = HeadOf(c);
  const std::uint16_t end = EfuseSeekGphyUphyAndEndOfOtp(io, a, kOtpEndOfAutoload, 0, nullptr, 1, kEfuseArea0,
                                                         io->Fuse.EfuseSkipByte);
  const std::uint16_t q =
      EfuseSeekGphyUphyAndEndOfOtp(io, a, h.type, h.reg, h.data, key, kEfuseArea0, io->Fuse.EfuseSkipByte);
  if (end == kEfuseSeekReadFailed || q == kEfuseSeekReadFailed) return E_PG_EFUSE_READ_FAIL;
  if (q == end) return E_PG_SUCCESS;
  // The room test guards the comparison below: the chain must fit between q and the area's end
  // before that many image bytes are read.
  if (q > io->Fuse.EfuseAutoloadEnd || io->Fuse.EfuseAutoloadEnd - q < c.size()) {
    ClearLine(io, skip, kColorWarning);
    return E_PG_SUCCESS;
  }
  // The full length has to match, so a chain that was changed or only partly written stays as it
  // is, and no line is printed.
  if (std::memcmp(ReadFuseImage(io) + q, c.data(), c.size()) != 0) return E_PG_SUCCESS;
  ClearLine(io, clear, kColorNormal);
  FuseZeroRun run(io, a);
  // The run is told its start and length up front, then gets the bytes one by one in ascending
  // order, from q to q + size - 1.
  if (PG_Status rc = run.Begin(q, static_cast<std::uint32_t>(c.size()))) return rc;
  for (std::size_t k = 0; k < c.size(); ++k)
    if (PG_Status rc = run.Byte(static_cast<std::uint16_t>(q + k))) return rc;
  return E_PG_SUCCESS;
}

PG_Status ZeroTypeC(QmIoRequest* io, PgAdapter* a, PatchChain chain) {
  // A key of 32 is the most data one record header can state (0x1F + 1).
  return ZeroChain(io, a, chain, 32, " Skip clearing USB IF Usb Type C Compliance patch\n",
                   " Clear USB IF Usb Type C Compliance patch\n");
}

PG_Status ClearUsbIfOfChip(QmIoRequest* io, PgAdapter* a) {
  // These values repeat the constants of slots 39, 40, 9, 17, 10, 11 and the values marked for 67
  // and 69. They must be changed together, or the records written from those slots are no longer
  // found.
  static constexpr std::uint8_t kD26C[2] = {0x20, 0x03};
  static constexpr std::uint8_t kZero[1] = {0x00};
  static constexpr std::uint8_t kBc06[2] = {0xD0, 0x01};
  static constexpr std::uint8_t kA400[2] = {0x00, 0x18};
  static constexpr std::uint8_t k32[1] = {0x32};
  static constexpr std::uint8_t k06[1] = {0x06};
  static constexpr std::uint8_t k49[1] = {0x49};
  static constexpr std::uint8_t k0B[1] = {0x0B};
  const std::uint32_t chip = io->CurChipType;
  switch (chip) {
    case 0x3101:
    case 0x3102:
      if (PG_Status rc = ClearIfFound(io, a, kOtpUsbAccess, kClearUsb, 0xD26C, kD26C, 2)) return rc;
      return ClearIfFound(io, a, kOtpUsbAccess, kClearUsb, 0xC0C9, kZero, 1);
    case 0x3003:
      if (PG_Status rc = ClearIfFound(io, a, kOtpGphyAccess, kClearGphy, 0xBC06, kBc06, 2)) return rc;
      if (PG_Status rc = ClearIfFound(io, a, kOtpUsbAccess, kClearUsb, 0xD41A, k32, 1)) return rc;
      if (PG_Status rc = ClearIfFound(io, a, kOtpUsbAccess, kClearUsb, 0xC0BC, k06, 1)) return rc;
      if (PG_Status rc = ClearIfFound(io, a, kOtpUsbAccess, kClearUsb, 0xC0C9, kZero, 1)) return rc;
      // Without IftypecFlag the Type-C chain stays in the fuse, just as marking adds it only with
      // that flag.
      return io->IftypecFlag ? ZeroTypeC(io, a, PatchChain::kTypeC3003) : E_PG_SUCCESS;
    case 0x3004: {
      if (PG_Status rc = ClearIfFound(io, a, kOtpGphyAccess, kClearGphy, 0xA400, kA400, 2)) return rc;
      // A failed zeroing of the exchange chain lets the steps below run; its
      // code is the result.
      const PG_Status zero = ZeroChain(io, a, PatchChain::kExchangeUsbBcd, 8, " Skip clearing USB IF exchange USB_BCD\n",
                                       " Clear USB IF exchange USB_BCD\n");
      // A failed read ends the work at once, unlike a failed write, since the searches below
      // depend on reading the fuse too.
      if (zero == E_PG_EFUSE_READ_FAIL) return zero;
      if (PG_Status rc = ClearIfFound(io, a, kOtpUsbAccess, kClearUsb, 0xC0C9, kZero, 1)) return rc;
      // An error from this step replaces the code kept in zero; only if it succeeds is zero
      // returned.
      if (io->IftypecFlag)
        if (PG_Status rc = ZeroTypeC(io, a, PatchChain::kTypeC3004)) return rc;
      return zero;
    }
    case 0x4001:
    case 0x4002:
    case 0x4003: {
      if (PG_Status rc = ClearIfFound(io, a, kOtpUsbAccess, kClearUsb, 0xCFCD, k49, 1)) return rc;
      std::uint32_t live = 0;
      if (!DirectReadValue(io, a, kAccessUsb, 0xCFEF, 1, &live)) return PG_STATUS_REG_ACCESS;
      // Built the same way as the value of slot 68. The record is found only if the live register,
      // with bit 3 added, equals the byte that was burnt.
      const std::uint8_t cfef[1] = {static_cast<std::uint8_t>(live | 0x08)};
      if (PG_Status rc = ClearIfFound(io, a, kOtpUsbAccess, kClearUsb, 0xCFEF, cfef, 1)) return rc;
      return ClearIfFound(io, a, kOtpUsbAccess, kClearUsb, 0xC09E, k0B, 1);
    }
    default: return E_PG_SUCCESS;
  }
}

}  // namespace

PG_Status EfuseClearUsbIf(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgNormal, "Efuse Clear USB-IF\n");
  const PG_Status rc = ClearUsbIfOfChip(io, a);
  // The red line is added for any failure, and the code itself goes back unchanged, so PatchEfuse
  // stops before it writes new records.
  if (rc != E_PG_SUCCESS) Red(io, "Efuse clear USB-IF failed!!!\n");
  return rc;
}

}  // namespace otp
