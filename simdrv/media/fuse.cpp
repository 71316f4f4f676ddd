/*
 * Simulates the chip's one-time fuse and the register controller in front of it. Register hooks
 * pass writes of 0xDD00 and 0xDD04 to OnDataWrite and OnCommandWrite, which decode them by fuse
 * kind and call Start; a read after the busy time runs Tick and Complete, which put the result
 * into the registers. A program command changes the stored bits already in Start, and only from 1
 * to 0. Autoload and the bench's byte keys go through logical bytes, which hide how each kind
 * stores its data. The kind has to be known before PrepareFuseMedium sizes the storage; AttachFuse
 * then sets the hooks and runs the first autoload.
 */
#include "simdrv/media/fuse.h"

#include <algorithm>
#include <cstdio>

#include "simdrv/media/chip_chain.h"
#include "simdrv/media/fuse_factory.h"

#include "simdrv/transport/device.h"
#include "simdrv/network/link.h"
#include "simdrv/registers/ocp_window.h"
#include "simdrv/registers/regspace.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {

constexpr std::uint32_t kDataReg = 0xDD00;
constexpr std::uint32_t kCommandReg = 0xDD04;
constexpr std::uint32_t kKeyStatusReg = 0xDD0C;
constexpr std::uint32_t kBlock0Reg = 0xDD12;
constexpr std::uint32_t kBlock1Reg = 0xDD16;
constexpr std::uint32_t kWriteEnableReg = 0xE85B;
constexpr std::uint8_t kWriteEnableBits = 0xC4;
// Shares the register 0xE85B with kWriteEnableBits but overlaps none of them, so showing the link
// leaves the write enable as it was.
constexpr std::uint8_t kLinkOkBit = 0x02;
constexpr std::uint32_t kPlaConfigReg = 0xE81C;
constexpr std::uint8_t kPlaConfigEnable = 0xC0;
constexpr std::uint32_t kAutoloadReg = 0xCFFE;  // USB, bit 1

constexpr std::uint32_t kRead = 0x80000000u;
constexpr std::uint32_t kProgram = 0x40000000u;
constexpr std::uint32_t kEldoOn = 1u << 27;
constexpr std::uint32_t kEldoOff = 1u << 28;
// These three are for the 16-bit command register of the two dword kinds. Bits 0-8 carry the dword
// index, so 0x8005 reads dword 5.
constexpr std::uint32_t kDwRead = 0x8000;
// Only modifies a read: 0x8805 is a margin read of dword 5, while 0x0805 starts nothing.
constexpr std::uint32_t kDwMargin = 0x0800;
constexpr std::uint32_t kDwProgram = 0x4000;

constexpr std::uint32_t kV1Rows = 128;
// Two blocks of kBlockDwords; on a v2dual fuse the second holds the other copy of the first.
constexpr std::uint32_t kV2Dwords = 512;
constexpr std::uint32_t kV3Words = 160;
constexpr std::uint32_t kBlockDwords = 256;
// The hidden key bank: key dwords 0x180-0x1AF of each block.
constexpr std::uint32_t kKeyFirstDword = 0x180 / 4;
// 12 dwords per block, starting at dword 96 of it.
constexpr std::uint32_t kKeyDwords = (0x1B0 - 0x180) / 4;

// The chip's fuse facts, for benches that name the chip.
struct ChipFuse {
  std::uint32_t first, last;  // chip codes, inclusive, in numeric order
  FuseKind kind;
  std::uint8_t otpVer;
  // The end is exclusive: 186 makes byte 185 the last one the autoload reads.
  std::uint32_t area0Start, area0End;
  bool keyBank;
};
// Searched from the top for the first range that holds the code. The ranges do not overlap, and a
// new row must not either, or its order would decide.
constexpr ChipFuse kChips[] = {
    {0x1001, 0x1001, FuseKind::kV1, 1, 32, 186, false},
    {0x2001, 0x2002, FuseKind::kV1, 1, 0, 186, false},
    {0x3001, 0x3005, FuseKind::kV1, 2, 0, 186, false},
    {0x3101, 0x3102, FuseKind::kV1, 2, 0, 186, false},
    {0x3103, 0x3104, FuseKind::kV2, 5, 0, 1288, false},
    {0x3105, 0x3106, FuseKind::kV3, 6, 0, 202, false},
    {0x3201, 0x3201, FuseKind::kV1, 2, 0, 186, false},
    {0x3202, 0x3203, FuseKind::kV2, 5, 0, 1288, false},
    {0x3204, 0x3205, FuseKind::kV3, 6, 0, 202, false},
    {0x4001, 0x4002, FuseKind::kV2Dual, 3, 0, 460, false},
    {0x4003, 0x4003, FuseKind::kV2Dual, 3, 0, 380, true},
    {0x4101, 0x4103, FuseKind::kV2, 4, 0, 1288, false},
};

// Defaults of a fuse given by its kind alone.
struct KindDefaults {
  const char* name;
  FuseKind kind;
  std::uint8_t otpVer;
  std::uint32_t area0End;
};
// A kind given by name starts its area at 0 and has no key bank; ApplyKey sets both.
constexpr KindDefaults kKinds[] = {
    {"v1", FuseKind::kV1, 1, 186},
    {"v2", FuseKind::kV2, 4, 1288},
    {"v2dual", FuseKind::kV2Dual, 3, 460},
    {"v3", FuseKind::kV3, 6, 202},
};

// A v1 row has 17 bits, 16 of data and one spare whose place moves with the row: rows 0-15 have it
// at bit 0-15, rows 16-31 at bit 16 down to 1, and then it repeats. Row 20 has it at bit 12, row
// 35 at bit 3.
std::uint32_t SpareBit(std::uint32_t row) {
  const std::uint32_t k = row % 32;
  return k < 16 ? k : 32 - k;
}
// Takes out bit s and moves the bits above it down by one: with s = 3, the row 0x1FFF7 gives the
// word 0xFFFF, as only the spare was 0.
std::uint16_t WordOfRow(std::uint32_t row17, std::uint32_t s) {
  return static_cast<std::uint16_t>((row17 & ((1u << s) - 1)) | ((row17 & 0x1FFFFu) >> (s + 1)) << s);
}
// The way back for one bit: with the spare at 3, word bit 2 stays at row bit 2 and word bit 5 sits
// at row bit 6.
std::uint32_t RowBitOfWordBit(std::uint32_t q, std::uint32_t s) { return q < s ? q : q + 1; }

// "POS:BIT[,POS:BIT...]" or "none".
bool ParseBitList(const std::string& value, std::vector<FuseBitRef>* out, std::string* error) {
  // Items read before a bad one stay in *out, so callers parse into a local list and copy it only
  // on success.
  out->clear();
  if (Lower(value) == "none") return true;
  std::string text = value;
  std::replace(text.begin(), text.end(), ',', ' ');
  for (const std::string& item : SplitWords(text)) {
    std::size_t colon = item.find(':');
    auto pos = colon == std::string::npos ? std::nullopt : ParseNumber(item.substr(0, colon), 2047);
    auto bit = colon == std::string::npos ? std::nullopt : ParseNumber(item.substr(colon + 1), 7);
    if (!pos || !bit) {
      *error = "expected POS:BIT (position 0..2047, bit 0..7), comma-separated, or none";
      return false;
    }
    out->push_back({static_cast<std::uint32_t>(*pos), static_cast<std::uint32_t>(*bit)});
  }
  return true;
}

// Writes the form that ParseBitList reads.
std::string BitListText(const std::vector<FuseBitRef>& bits) {
  if (bits.empty()) return "none";
  std::string out;
  for (const FuseBitRef& b : bits) {
    if (!out.empty()) out += ",";
    out += std::to_string(b.position) + ":" + std::to_string(b.bit);
  }
  return out;
}

const char* KindName(FuseKind kind) {
  for (const KindDefaults& k : kKinds)
    if (k.kind == kind) return k.name;
  return "none";
}

}  // namespace

std::uint8_t ChipChainFormat(std::uint32_t chipCode) {
  for (const ChipFuse& c : kChips)
    if (chipCode >= c.first && chipCode <= c.last) return c.otpVer;
  // 0 stands for no chain, so a chip outside the table loads no records.
  return 0;
}

// Bytes of the medium. A 17-bit v1 row takes a whole dword, which makes 512 bytes. A v2dual fuse
// has its hidden key bank behind the 2048 visible bytes, 2 * 12 dwords, 2144 in all; the room is
// there whatever keyBank_ says, so switching the bank later needs no other size.
std::size_t FuseController::StorageSize() const {
  switch (kind_) {
    case FuseKind::kV1: return kV1Rows * 4;
    case FuseKind::kV2: return kV2Dwords * 4;
    case FuseKind::kV2Dual: return kV2Dwords * 4 + 2 * kKeyDwords * 4;
    case FuseKind::kV3: return kV3Words * 2;
    default: return 0;
  }
}

// A unit is what one command addresses: a row, a word or a dword. The hidden key dwords are not
// counted, so Unit and SetUnit cannot reach them.
std::uint32_t FuseController::UnitCount() const {
  switch (kind_) {
    case FuseKind::kV1: return kV1Rows;
    case FuseKind::kV2:
    case FuseKind::kV2Dual: return kV2Dwords;
    case FuseKind::kV3: return kV3Words;
    default: return 0;
  }
}

std::uint32_t FuseController::Unit(std::uint32_t index) const {
  // Without a medium or past the end the answer is all ones, which is what an unprogrammed unit
  // reads.
  if (!medium_ || index >= UnitCount()) return 0xFFFFFFFFu;
  const auto& b = medium_->bytes();
  switch (kind_) {
    case FuseKind::kV1: return GetU32(&b[4 * index]) & 0x1FFFFu;
    case FuseKind::kV3: return GetU16(&b[2 * index]);
    default: return GetU32(&b[4 * index]);
  }
}

void FuseController::SetUnit(std::uint32_t index, std::uint32_t value) {
  if (!medium_ || index >= UnitCount()) return;
  auto& b = medium_->MutableBytes();
  // The 15 bits above a v1 row are stored as 1, as in a medium filled with 0xFF, so the bytes of
  // an untouched row do not change.
  if (kind_ == FuseKind::kV3) PutU16(&b[2 * index], static_cast<std::uint16_t>(value));
  else PutU32(&b[4 * index], kind_ == FuseKind::kV1 ? (value & 0x1FFFFu) | 0xFFFE0000u : value);
}

// The bits of unit `index` named by a list of logical bits.
std::uint32_t FuseController::FaultMask(const std::vector<FuseBitRef>& bits, std::uint32_t index) const {
  std::uint32_t mask = 0;
  for (const FuseBitRef& f : bits) {
    switch (kind_) {
      // The list names logical bits, so the spare bit has to be skipped: 5:2 is row 2, word bit
      // 10, and with the spare at bit 2 it lands on row bit 11, mask 0x800.
      case FuseKind::kV1:
        if ((f.position >> 1) == index)
          mask |= 1u << RowBitOfWordBit((f.position & 1) * 8 + f.bit, SpareBit(index));
        break;
      case FuseKind::kV3:
        if ((f.position >> 1) == index) mask |= 1u << ((f.position & 1) * 8 + f.bit);
        break;
      // A position here names one block's copy only: on a v2dual fuse 5:2 is bit 10 of dword 1,
      // and its other copy is position 1029.
      case FuseKind::kV2:
      case FuseKind::kV2Dual:
        if ((f.position >> 2) == index) mask |= 1u << ((f.position % 4) * 8 + f.bit);
        break;
      default: break;
    }
  }
  return mask;
}

// A 0 in the pattern programs the bit, a 1 leaves it alone: 0xF0F0 into 0xFF00 leaves 0xF000. No
// pattern can bring a programmed bit back to 1.
void FuseController::Program(std::uint32_t index, std::uint32_t pattern) {
  // A stuck bit stays 1 whatever the command asks.
  SetUnit(index, Unit(index) & (pattern | FaultMask(stuck_, index)));
}

// For programs that come through the registers. The bench's bytes go to Program directly and so
// neither use up a dropped program nor count towards a disturbance.
void FuseController::ProgramCommand(std::uint32_t index, std::uint32_t pattern) {
  if (droppedPrograms_ > 0) {
    --droppedPrograms_;
  } else {
    Program(index, pattern);
  }
  // The count falls only while a disturbance is armed, and a dropped program counts as well. It
  // fires after the command's own bits are in.
  if (!disturb_.empty() && --disturbAfter_ == 0) Disturb();
}

// The disturbed bit becomes programmed (0), in whichever unit holds it.
void FuseController::Disturb() {
  for (std::uint32_t i = 0; i < UnitCount(); ++i)
    if (const std::uint32_t mask = FaultMask(disturb_, i)) SetUnit(i, Unit(i) & ~mask);
  // Emptying the list disarms it, so one setting disturbs once.
  disturb_.clear();
}

bool FuseController::WriteEnabled() const {
  // All bits of 0xC4 have to be set; 0xC0 alone does not enable.
  return pla_ && (pla_->Peek(kWriteEnableReg, 1) & kWriteEnableBits) == kWriteEnableBits;
}

bool FuseController::InKeyRange(std::uint32_t dwordIndex) const {
  if (!keyBank_ || kind_ != FuseKind::kV2Dual) return false;
  // Both blocks have the range: with the key bank on, dwords 96-107 and 352-363 are in it.
  const std::uint32_t inBlock = dwordIndex % kBlockDwords;
  return inBlock >= kKeyFirstDword && inBlock < kKeyFirstDword + kKeyDwords;
}

// Valid only for an index that passes InKeyRange; below the range the unsigned subtraction would
// wrap. Dword 96 is slot 0, dword 107 slot 11 and dword 352 slot 12.
std::uint32_t FuseController::HiddenSlot(std::uint32_t dwordIndex) const {
  return (dwordIndex / kBlockDwords) * kKeyDwords + (dwordIndex % kBlockDwords - kKeyFirstDword);
}

// The byte as the autoload and the bench see it: no busy time, no enables, and neither the weak
// bits nor the rows of fuse_spare play a part. Positions past the storage read 0xFF.
std::uint8_t FuseController::LogicalByte(std::uint32_t position) const {
  switch (kind_) {
    case FuseKind::kV1: {
      if (position >= kV1Rows * 2) return 0xFF;
      // Two bytes to a row, low byte first: position 5 is the high byte of row 2.
      const std::uint32_t row = position >> 1;
      const std::uint16_t word = WordOfRow(Unit(row), SpareBit(row));
      return static_cast<std::uint8_t>(position & 1 ? word >> 8 : word);
    }
    case FuseKind::kV2:
      if (position >= kV2Dwords * 4) return 0xFF;
      return static_cast<std::uint8_t>(Unit(position >> 2) >> (8 * (position % 4)));
    case FuseKind::kV2Dual: {
      if (position >= kV2Dwords * 4) return 0xFF;
      // The AND lets a bit programmed in either copy count: 0xFF in one and 0xF0 in the other read
      // 0xF0. Block 1 starts at position 1024.
      const std::uint32_t index = position >> 2;
      // Block-0 positions read as both copies together; block-1 positions raw.
      const std::uint32_t dw = index < kBlockDwords ? Unit(index) & Unit(index + kBlockDwords) : Unit(index);
      return static_cast<std::uint8_t>(dw >> (8 * (position % 4)));
    }
    case FuseKind::kV3: {
      if (position >= kV3Words * 2) return 0xFF;
      return static_cast<std::uint8_t>(Unit(position >> 1) >> (position & 1 ? 8 : 0));
    }
    default: return 0xFF;
  }
}

// Programs one byte and gives the rest of its unit ones in the pattern, so the neighbours stay as
// they are.
void FuseController::ProgramLogicalByte(std::uint32_t position, std::uint8_t value) {
  switch (kind_) {
    case FuseKind::kV1: {
      if (position >= kV1Rows * 2) return;
      const std::uint32_t row = position >> 1;
      const std::uint32_t s = SpareBit(row);
      const std::uint16_t w = static_cast<std::uint16_t>(position & 1 ? (value << 8) | 0xFF : 0xFF00 | value);
      // Opens a gap at the spare bit and puts a 1 there, so that the spare is never programmed.
      // Position 4 with 0x0F: row 2, spare bit 2, w = 0xFF0F, pattern 0x1FE1F.
      const std::uint32_t pattern = ((w & ((1u << s) - 1)) | (static_cast<std::uint32_t>(w) >> s) << (s + 1)) | 1u << s;
      Program(row, pattern);
      return;
    }
    // On a v2dual fuse this programs the named copy only; for block 0 that is enough, since
    // LogicalByte ANDs the two.
    case FuseKind::kV2:
    case FuseKind::kV2Dual: {
      if (position >= kV2Dwords * 4) return;
      const std::uint32_t shift = 8 * (position % 4);
      // Position 6 with 0x5A gives dword 1 the pattern 0xFF5AFFFF.
      Program(position >> 2, ~(0xFFu << shift) | static_cast<std::uint32_t>(value) << shift);
      return;
    }
    case FuseKind::kV3: {
      if (position >= kV3Words * 2) return;
      const std::uint32_t shift = position & 1 ? 8 : 0;
      Program(position >> 1, (0xFFFFu & ~(0xFFu << shift)) | static_cast<std::uint32_t>(value) << shift);
      return;
    }
    default: return;
  }
}

void FuseController::Autoload() {
  // Before Attach there are no register spaces to load into, so the fuse_autoload key does nothing
  // then.
  if (!present() || !pla_ || !usb_) return;
  ++autoloads_;
  const std::uint32_t end = std::min<std::uint32_t>(area0End_, kV2Dwords * 4);
  // The null GPHY target makes the walk step over PHY records. Bytes come through LogicalByte, so
  // the walk needs to know nothing of spare bits or double copies.
  LoadChipChain(otpVer_, [this](std::uint32_t p) { return LogicalByte(p); }, area0Start_, end, {pla_, usb_, nullptr});
}

// Gives the first rule the command breaks, or nullptr when it may run. The eLDO commands need only
// an idle controller and the configuration enable.
const char* FuseController::Refusal(Op op, std::uint32_t index) const {
  if (pending_.op != Op::kNone) return "fuse command written while one is busy";
  if ((pla_->Peek(kPlaConfigReg, 1) & kPlaConfigEnable) != kPlaConfigEnable)
    return "fuse command without the PLA configuration enable";
  const bool read = op == Op::kRead || op == Op::kMarginRead;
  // A v1 fuse reads without the write enable; the other kinds need it for reads too.
  if (read && kind_ != FuseKind::kV1 && !WriteEnabled()) return "fuse read without the write enable";
  if (op != Op::kProgram) return nullptr;
  if (!WriteEnabled()) return "fuse program without the write enable";
  if (kind_ == FuseKind::kV3 && !eldo_) return "fuse program without the eLDO on";
  // One cleared bit is enough to bar a v2dual dword from another program. Key dwords are exempt,
  // as their data goes to the hidden bank.
  if (kind_ == FuseKind::kV2Dual && !InKeyRange(index) && Unit(index) != 0xFFFFFFFFu)
    return "second program into a programmed dword of a DWORD-only fuse";
  return nullptr;
}

void FuseController::Start(Op op, std::uint32_t index, std::uint32_t pattern, std::uint32_t command,
                           std::uint8_t* dword, bool commandRegister) {
  // Has to come before Refusal: a command whose time is over but whose register was not read since
  // would still count as busy and get the new one refused.
  SettleDone();
  if (const char* why = Refusal(op, index)) {
    if (violations_) {
      char text[128];
      std::snprintf(text, sizeof text, "%s (0x%X at 0x%04X)", why, command, commandRegister ? kCommandReg : kDataReg);
      violations_->Count(ViolationKind::kFuse, text);
    }
    // Puts back what the register showed before, so a refused command never shows its command bit,
    // and a poll of a command still running goes on undisturbed.
    if (commandRegister) PutU16(dword, static_cast<std::uint16_t>(shownCommand_));
    else PutU32(dword, shownData_);
    return;
  }
  ++commands_;
  pending_ = Pending{op, index, pattern, command, {}};
  // fuse_busy.program, when set, replaces the common busy time for program commands only.
  pending_.busy.Start(*clock_, op == Op::kProgram && programBusy_ ? *programBusy_ : busy_);
  // The command bit stays set in the shown value and serves as the busy bit until Complete clears
  // it.
  if (commandRegister) shownCommand_ = command;
  else shownData_ = command;
  // Reads fetch their data in Complete, eLDO commands switch there.
  if (op != Op::kProgram) return;
  // The pulse programs now; the busy bit only says when it is over.
  if (InKeyRange(index)) {
    // Key dwords go to the hidden bank; the chip compares what it holds.
    pla_->Poke(kKeyStatusReg, 2, 0);
    if (medium_) {
      auto& b = medium_->MutableBytes();
      std::uint8_t* slot = &b[kV2Dwords * 4 + 4 * HiddenSlot(index)];
      // The bank also goes only from 1 to 0. If the slot has a 0 where the pattern has a 1, it
      // cannot match, and keySame carries that to Complete for the status register.
      PutU32(slot, GetU32(slot) & pattern);
      pending_.keySame = GetU32(slot) == pattern;
    }
    // Leaves before ProgramCommand, so a key program does not change the visible dword, is never
    // dropped and does not count towards a disturbance.
    return;
  }
  ProgramCommand(index, pattern);
}

void FuseController::OnDataWrite(std::uint32_t value, std::uint8_t* dword) {
  // The v1 command has the row in bits 16-22 and the 17 data bits in bits 0-15 and 23. 0x4085FFFE
  // programs row 5 with the pattern 0x1FFFE, which clears its bit 0.
  if (kind_ == FuseKind::kV1) {
    if (value & kRead) return Start(Op::kRead, (value >> 16) & 0x7F, 0, value, dword, false);
    if (value & kProgram)
      return Start(Op::kProgram, (value >> 16) & 0x7F, (value & 0xFFFF) | ((value >> 23) & 1) << 16, value, dword,
                   false);
  } else if (kind_ == FuseKind::kV3) {
    // The command bits are tried in this order and the first one set wins, so a value with both
    // read and program set only reads.
    if (value & kRead) return Start(Op::kRead, (value >> 16) & 0xFF, 0, value, dword, false);
    if (value & kProgram) return Start(Op::kProgram, (value >> 16) & 0xFF, value & 0xFFFF, value, dword, false);
    if (value & kEldoOn) return Start(Op::kEldoOn, 0, 0, value, dword, false);
    if (value & kEldoOff) return Start(Op::kEldoOff, 0, 0, value, dword, false);
  }
  // v2: 0xDD00 is only the data latch; other versions: no command bit.
  shownData_ = value;
}

void FuseController::OnCommandWrite(std::uint32_t value, std::uint8_t* dword) {
  if (kind_ != FuseKind::kV2 && kind_ != FuseKind::kV2Dual) return;
  const std::uint32_t cmd = value & 0xFFFF;
  // Nine bits reach both blocks: 0x4105 programs dword 261, which is dword 5 of block 1.
  const std::uint32_t index = cmd & 0x1FF;
  if (cmd & kDwRead) {
    Start(cmd & kDwMargin ? Op::kMarginRead : Op::kRead, index, 0, cmd, dword, true);
  } else if (cmd & kDwProgram) {
    // The pattern is taken from 0xDD00 at this moment, so a driver has to write the data before
    // the command.
    Start(Op::kProgram, index, pla_->Peek(kDataReg, 4), cmd, dword, true);
  } else {
    // Kept so that a later refusal can show it again.
    shownCommand_ = cmd;
  }
}

// Runs at each read of either register and completes the command once its time is over.
void FuseController::Tick(std::uint8_t* dword, bool commandRegister) {
  if (pending_.op == Op::kNone) return;
  const bool v2 = kind_ == FuseKind::kV2 || kind_ == FuseKind::kV2Dual;
  // The dword kinds finish on a read of the command register, the others on a read of the data
  // register; polling the other register completes nothing.
  if (v2 != commandRegister) return;
  if (pending_.busy.Busy(*clock_)) return;
  Complete(dword);
}

void FuseController::SettleDone() {
  if (pending_.op == Op::kNone || pending_.busy.Busy(*clock_)) return;
  // Its result shows in the controller's state (shownData_, shownCommand_,
  // the data and block registers); the register being written takes the new
  // value.
  std::uint8_t scratch[4] = {};
  Complete(scratch);
}

void FuseController::Complete(std::uint8_t* dword) {
  const Pending p = pending_;
  // The controller is idle from here on; the rest works on the copy.
  pending_ = Pending{};
  switch (kind_) {
    case FuseKind::kV1:
      if (p.op == Op::kRead) {
        std::uint32_t row = Unit(p.index);
        // The row reads with its spare bit at 0 here only; storage and LogicalByte keep the real
        // bit.
        if (std::find(spareZero_.begin(), spareZero_.end(), p.index) != spareZero_.end())
          row &= ~(1u << SpareBit(p.index));
        // Same layout as the command, without the command bits: an untouched row 5 reads
        // 0x0085FFFF.
        PutU32(dword, (row & 0xFFFF) | p.index << 16 | ((row >> 16) & 1) << 23);
      } else {
        PutU32(dword, p.command & ~kProgram);
      }
      shownData_ = GetU32(dword);
      return;
    case FuseKind::kV3:
      switch (p.op) {
        case Op::kRead: PutU32(dword, p.index << 16 | (Unit(p.index) & 0xFFFF)); break;
        case Op::kProgram: PutU32(dword, p.command & ~kProgram); break;
        // The eLDO counts as on only when its command completes, not when it is written, so a
        // program has to wait for that.
        case Op::kEldoOn: eldo_ = true; PutU32(dword, p.command & ~kEldoOn); break;
        case Op::kEldoOff: eldo_ = false; PutU32(dword, p.command & ~kEldoOff); break;
        default: break;
      }
      shownData_ = GetU32(dword);
      return;
    case FuseKind::kV2:
    case FuseKind::kV2Dual: {
      if (p.op == Op::kRead || p.op == Op::kMarginRead) {
        // A program-margin read sees a weakly programmed bit as unprogrammed.
        auto read = [&](std::uint32_t i) {
          // A weak bit that is programmed reads 0 in a plain read and 1 in a margin read, so
          // comparing the two finds it.
          return Unit(i) | (p.op == Op::kMarginRead ? FaultMask(weak_, i) : 0u);
        };
        std::uint32_t value;
        if (kind_ == FuseKind::kV2Dual) {
          // Either index of a pair reads both copies: 5 and 261 give the same result.
          const std::uint32_t pair = p.index % kBlockDwords;
          const std::uint32_t b0 = read(pair), b1 = read(pair + kBlockDwords);
          value = b0 & b1;
          // The data register gets the AND of the copies; these two show each copy by itself, so a
          // difference between them can be seen.
          pla_->Poke(kBlock0Reg, 4, b0);
          pla_->Poke(kBlock1Reg, 4, b1);
        } else {
          value = read(p.index);
        }
        // Set in the same step that clears the read bit, so a driver that sees the bit clear finds
        // the data in place.
        pla_->Poke(kDataReg, 4, value);
        PutU16(dword, static_cast<std::uint16_t>(p.command & ~kDwRead));
      } else if (p.op == Op::kProgram) {
        // 1 when the slot holds exactly the pattern, 3 when it does not. Start set the register to
        // 0, which therefore means not finished.
        if (InKeyRange(p.index)) pla_->Poke(kKeyStatusReg, 2, p.keySame ? 0x1u : 0x3u);
        PutU16(dword, static_cast<std::uint16_t>(p.command & ~kDwProgram));
      }
      shownCommand_ = GetU16(dword);
      return;
    }
    default: return;
  }
}

// A read that was running gives no result. A program has its bits in the fuse already, since Start
// puts them there, so only its busy time is cut short.
void FuseController::PowerCycle() {
  pending_ = Pending{};
  eldo_ = false;
  if (!pla_) return;
  if (kind_ == FuseKind::kV2 || kind_ == FuseKind::kV2Dual) {
    // Only the command bits go, so no poll waits for a command that ended with the power; the
    // other bits stay as shown.
    shownCommand_ &= ~(kDwRead | kDwProgram);
    pla_->Poke(kCommandReg, 2, shownCommand_);
  } else {
    shownData_ &= ~(kRead | kProgram | kEldoOn | kEldoOff);
    pla_->Poke(kDataReg, 4, shownData_);
  }
  // Powered up again: the chip walks the fuse as at its first power-up.
  Autoload();
}

std::optional<bool> FuseController::ApplyKey(const std::string& key, const std::string& value, std::string* error) {
  if (key == "fuse") {
    std::string v = Lower(value);
    if (v == "none") {
      kind_ = FuseKind::kNone;
      return true;
    }
    for (const KindDefaults& k : kKinds) {
      if (v != k.name) continue;
      kind_ = k.kind;
      otpVer_ = k.otpVer;
      area0Start_ = 0;
      area0End_ = k.area0End;
      // Both fuse and fuse_chip set the bank anew, so fuse_key_bank has to come after them.
      keyBank_ = false;
      return true;
    }
    *error = "fuse must be v1, v2, v2dual, v3 or none";
    return false;
  }
  if (key == "fuse_chip") {
    auto code = ParseNumber(value, 0xFFFF);
    for (const ChipFuse& c : kChips) {
      // A value that is no number fails here for every row and ends in the error below. 0x4003
      // selects v2dual, chain format 3, area end 380 and the key bank.
      if (!code || *code < c.first || *code > c.last) continue;
      kind_ = c.kind;
      otpVer_ = c.otpVer;
      area0Start_ = c.area0Start;
      area0End_ = c.area0End;
      keyBank_ = c.keyBank;
      return true;
    }
    *error = "fuse_chip: not a chip code with an eFuse";
    return false;
  }
  if (key == "fuse_spare") {
    // v1 rows whose spare bit reads 0 (a row the factory test marked bad).
    spareZero_.clear();
    if (Lower(value) == "none") return true;
    std::string text = value;
    std::replace(text.begin(), text.end(), ',', ' ');
    for (const std::string& item : SplitWords(text)) {
      auto row = ParseNumber(item, 127);
      if (!row) {
        *error = "fuse_spare: expected rows 0..127, comma-separated, or none";
        return false;
      }
      spareZero_.push_back(static_cast<std::uint32_t>(*row));
    }
    return true;
  }
  if (key == "fuse_busy" || key == "fuse_busy.program") {
    auto v = BusyTime::Parse(value);
    if (!v) {
      *error = key + ": expected N (requests), Nus, Nms or never";
      return false;
    }
    // A program time set earlier stays in force when fuse_busy changes.
    if (key == "fuse_busy") busy_ = *v;
    else programBusy_ = *v;
    return true;
  }
  if (key == "fuse_dropped_programs") {
    auto v = ParseNumber(value, 10'000'000);
    if (!v) {
      *error = "fuse_dropped_programs: expected a number of program commands";
      return false;
    }
    droppedPrograms_ = static_cast<std::uint32_t>(*v);
    return true;
  }
  if (key == "fuse_disturb") {
    // "POS:BIT@N": after N more program commands; "none" disarms.
    const std::size_t at = value.find('@');
    std::vector<FuseBitRef> bits;
    auto after = at == std::string::npos ? std::nullopt : ParseNumber(value.substr(at + 1), 10'000'000);
    if (Lower(value) == "none") {
      disturb_.clear();
      return true;
    }
    // ParseBitList would take several bits, so the size test holds the key to one. "12:3@2"
    // disturbs bit 3 of byte 12 after the second program command from now.
    if (!after || !ParseBitList(value.substr(0, at), &bits, error) || bits.size() != 1) {
      *error = "fuse_disturb: expected POS:BIT@N (after N more program commands) or none";
      return false;
    }
    disturb_ = bits;
    disturbAfter_ = static_cast<std::uint32_t>(*after);
    // N = 0 fires at once; left to ProgramCommand, the count would be lowered before its test and
    // step past 0.
    if (disturbAfter_ == 0) Disturb();
    return true;
  }
  if (key == "fuse_key_bank") {
    auto v = ParseNumber(value, 1);
    if (!v) {
      *error = "fuse_key_bank must be 0 or 1";
      return false;
    }
    keyBank_ = *v != 0;
    return true;
  }
  if (key == "fuse_stuck" || key == "fuse_weak") {
    std::vector<FuseBitRef> bits;
    if (!ParseBitList(value, &bits, error)) {
      *error = key + ": " + *error;
      return false;
    }
    (key == "fuse_stuck" ? stuck_ : weak_) = bits;
    return true;
  }
  if (key == "fuse_file") {
    // Used when PrepareMedium builds the medium, so it has no effect on one that is already open.
    fixture_ = value;
    return true;
  }
  if (key == "fuse_autoload") {
    Autoload();
    return true;
  }
  if (key.rfind("fuse.", 0) == 0) {
    // The position is hexadecimal: fuse.10 is byte 16. Writing programs the byte, so it can clear
    // bits but not set them.
    auto pos = ParseHex(key.substr(5), 2047);
    auto v = ParseNumber(value, 0xFF);
    if (!pos || !v) {
      *error = key + ": expected fuse.XXX (hex position) = byte";
      return false;
    }
    // Before the medium is there (bench order) the byte waits for power-up.
    if (medium_) ProgramLogicalByte(static_cast<std::uint32_t>(*pos), static_cast<std::uint8_t>(*v));
    else presets_.emplace_back(static_cast<std::uint32_t>(*pos), static_cast<std::uint8_t>(*v));
    return true;
  }
  return std::nullopt;
}

std::optional<std::string> FuseController::Get(const std::string& key) const {
  if (key == "fuse") return std::string(KindName(kind_));
  if (key == "fuse_commands") return std::to_string(commands_);
  if (key == "fuse_autoloads") return std::to_string(autoloads_);
  if (key == "fuse_eldo") return std::to_string(eldo_ ? 1 : 0);
  if (key == "fuse_busy") return busy_.Text();
  // Shows the time that applies, which is fuse_busy as long as no program time was set.
  if (key == "fuse_busy.program") return (programBusy_ ? *programBusy_ : busy_).Text();
  if (key == "fuse_key_bank") return std::to_string(keyBank_ ? 1 : 0);
  if (key == "fuse_dropped_programs") return std::to_string(droppedPrograms_);
  if (key == "fuse_disturb")
    return disturb_.empty() ? std::string("none") : BitListText(disturb_) + "@" + std::to_string(disturbAfter_);
  if (key == "fuse_stuck") return BitListText(stuck_);
  if (key == "fuse_spare") {
    std::string out;
    for (std::uint32_t row : spareZero_) out += (out.empty() ? "" : ",") + std::to_string(row);
    return out.empty() ? std::string("none") : out;
  }
  if (key == "fuse_weak") return BitListText(weak_);
  if (key == "fuse_pending") return std::to_string(pending_.op != Op::kNone ? 1 : 0);
  if (key.rfind("fuse.", 0) == 0) {
    auto pos = ParseHex(key.substr(5), 2047);
    if (!pos) return std::nullopt;
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", LogicalByte(static_cast<std::uint32_t>(*pos)));
    return std::string(buf);
  }
  if (key.rfind("fuse_key.", 0) == 0) {
    // Slots count through both blocks: 0-11 belong to block 0, 12-23 to block 1. Register reads go
    // through Unit and do not reach these dwords.
    auto slot = ParseNumber(key.substr(9), 2 * kKeyDwords - 1);
    if (!slot || kind_ != FuseKind::kV2Dual || !medium_) return std::nullopt;
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", GetU32(&medium_->bytes()[kV2Dwords * 4 + 4 * *slot]));
    return std::string(buf);
  }
  return std::nullopt;
}

bool FuseController::PrepareMedium(std::vector<MediumSpec>* media, std::string* error) const {
  if (!present()) return true;
  for (MediumSpec& m : *media) {
    if (m.name != "efuse") continue;
    if (m.size == 0) m.size = StorageSize();
    // The accessors index by kind without looking at the medium's size, so a medium of another
    // size must not pass.
    if (m.size != StorageSize()) {
      *error = "medium efuse: a fuse of kind " + std::string(KindName(kind_)) + " takes " +
               std::to_string(StorageSize()) + " bytes";
      return false;
    }
    if (!fixture_.empty()) m.fixture = fixture_;
    // Set even for a medium the bench listed itself, as 1 is the unprogrammed state.
    m.fill = 0xFF;
    return true;
  }
  media->push_back(MediumSpec{"efuse", StorageSize(), 0xFF, fixture_});
  return true;
}

// Keeps the pointers without owning them, and the hooks capture `this`: the controller must not
// move, and the objects passed in must live as long as the hooks can run.
void FuseController::Attach(RegSpace* pla, RegSpace* usb, const Link* link, Medium* medium,
                            Violations* violations, const DriverClock* clock) {
  violations_ = violations;
  clock_ = clock;
  pla_ = pla;
  usb_ = usb;
  link_ = link;
  medium_ = medium;
  pla->AttachHook(kDataReg, [this](std::uint32_t value, std::uint8_t* dword) { OnDataWrite(value, dword); },
                  [this](std::uint8_t* dword) { Tick(dword, false); });
  pla->AttachHook(kCommandReg, [this](std::uint32_t value, std::uint8_t* dword) { OnCommandWrite(value, dword); },
                  [this](std::uint8_t* dword) { Tick(dword, true); });
  // 0xE85B (byte 3 of its dword) always shows the live link in bit 0x02.
  auto showLink = [this](std::uint8_t* dword) {
    if (!link_) return;
    dword[3] = static_cast<std::uint8_t>(link_->up() ? dword[3] | kLinkOkBit : dword[3] & ~kLinkOkBit);
  };
  // The same function serves writes and reads, so a write to the dword cannot leave a wrong link
  // bit behind.
  pla->AttachHook(kWriteEnableReg & ~3u, [showLink](std::uint32_t, std::uint8_t* dword) { showLink(dword); },
                  showLink);
  usb->AttachHook(kAutoloadReg & ~3u,
                  [this](std::uint32_t value, std::uint8_t*) {
                    // 0xCFFE is byte 2 of the dword at 0xCFFC, so its bit 1 is bit 17 of the
                    // value, 0x00020000.
                    if ((value >> 16) & 0x02) {
                      Autoload();
                      // The load is over when the write returns; the bit itself stays set until
                      // the next read's hook clears it.
                      autoloadPending_ = true;
                    }
                  },
                  [this](std::uint8_t* dword) {
                    if (!autoloadPending_) return;
                    autoloadPending_ = false;
                    dword[2] = static_cast<std::uint8_t>(dword[2] & ~0x02);
                  });
  // Power-up: the configuration register's low bits, the bench's presets, the autoload.
  std::uint32_t config = pla->Peek(kPlaConfigReg, 1);
  // Only when the low six bits are all 0; a configured value stays. 0x21 has neither bit of
  // kPlaConfigEnable, so the driver still has to set those before a command is taken.
  if ((config & 0x3F) == 0) pla->Poke(kPlaConfigReg, 1, config | 0x21);
  // Ahead of the autoload, so that records given as presets are loaded too. They are programmed
  // over the fixture's content and can only clear bits in it.
  for (const auto& [pos, byte] : presets_) ProgramLogicalByte(pos, byte);
  presets_.clear();
  Autoload();
}

bool PrepareFuseMedium(const Device& device, std::vector<MediumSpec>* media, std::string* error) {
  return device.chip.fuse.PrepareMedium(media, error);
}

void AttachFuse(Device& device) {
  FuseController& f = device.chip.fuse;
  if (!device.usb()) return;
  if (!f.present()) {
    // No controller behind the registers: nothing takes a command, so its
    // command and busy bits never read set (the other bits keep what is
    // written). A wait on them ends at its first read.
    device.chip.pla.SetReadOnlyBits(kDataReg, kRead | kProgram | kEldoOn | kEldoOff);
    device.chip.pla.SetReadOnlyBits(kCommandReg, kDwRead | kDwProgram);
    return;
  }
  // Comes before Attach, because Attach ends with the autoload and whatever that should find has
  // to be there by then.
  AddFactoryPattern(device);
  f.Attach(&device.chip.pla, &device.chip.usb, &device.chip.link, device.FindMedium("efuse"),
           &device.chip.violations, &device.chip.clock);
}

}  // namespace simdrv
