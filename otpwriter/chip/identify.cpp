/*
 * Works out which chip an adapter carries and reads the facts that depend on it, in three stages
 * that IdentifyAdapter runs in order until one returns a non-zero status. IdentifyChip turns the
 * bcdDevice value and the version register into a family and a chip code. GetChipInterID refines
 * that code by the sub-version and picks the model from option bits through a rule table.
 * ReadChipInfoRegisters then reads packaging, serial text and the fuse write counter for the
 * refined code. The stages hand their results on in the fields of PgAdapter, so none can run
 * before the one ahead of it.
 */
#include "otpwriter/chip/identify.h"

#include <cstring>
#include <span>

#include "linkprobe/access/linkprobe.h"
#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/efuse/fuse_access.h"
#include "platform/system.h"

namespace otp {
namespace {

constexpr int kAttempts = 5;
constexpr int kBcdTries = 5;
constexpr std::uint32_t kRetryWaitMs = 1000;
constexpr std::uint16_t kVersionReg = 0xE612;
constexpr std::uint16_t kDashVersionDword = 0x40;

Direct_ADAPTER_INFO* Info(PgAdapter* a) { return reinterpret_cast<Direct_ADAPTER_INFO*>(a->AdapterInfo.bytes); }
int Nic(const PgAdapter* a) { return static_cast<int>(a->NicNumber); }
bool In(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return v >= lo && v <= hi; }

// ---- stage 1: version register families --------------------------------------

enum class PcrKind : std::uint8_t { kBit3, kTop3, kField1to3, kBit0 };

// The chip code of each revision (index r >> 4; 0 = outside the table, which
// gives `other` with NewerChipRev).
struct TcrFamily {
  // Compared with the version value masked by 0x7C00.
  std::uint16_t f;
  std::uint32_t family;
  std::uint16_t pcrRegister;
  PcrKind pcr;
  std::uint32_t byRevision[4];
  // Used for a zero entry and for a revision index of 4 or more: f 0x6000 with r 0x20 hits the
  // zero at index 2 and becomes 0x3102.
  std::uint32_t other;
};
constexpr TcrFamily kTcrFamilies[] = {
    {0x4800, 2, 0xDC00, PcrKind::kBit3, {0x1001, 0, 0, 0}, 0x1001},
    {0x4C00, 2, 0xDC00, PcrKind::kBit3, {0x2001, 0x2002, 0, 0}, 0x2002},
    {0x5C00, 4, 0xDC00, PcrKind::kBit3, {0x3001, 0x3002, 0x3003, 0x3004}, 0x3004},
    {0x6000, 4, 0xDC00, PcrKind::kTop3, {0x3101, 0x3102, 0, 0}, 0x3102},
    {0x6400, 4, 0xDC00, PcrKind::kTop3, {0x3201, 0, 0, 0}, 0x3201},
    {0x7000, 16, 0xDC48, PcrKind::kField1to3, {0, 0, 0x4001, 0x4002}, 0x4002},
    {0x7400, 16, 0xDD1C, PcrKind::kBit0, {0x4101, 0x4102, 0x4103, 0}, 0x4103},
};

// Three of the kinds leave their bits in place, and PackagingOf tests them at those positions.
// Only kField1to3 is shifted down, so a register value of 0x0006 gives 3.
std::uint32_t PcridOf(PcrKind kind, std::uint16_t value) {
  switch (kind) {
    case PcrKind::kBit3: return value & 0x08u;
    case PcrKind::kTop3: return value & 0xE0u;
    case PcrKind::kField1to3: return (value >> 1) & 7u;
    case PcrKind::kBit0: return value & 0x01u;
  }
  return 0;
}

// "/swchiptype" for a version value outside the table.
struct ForcedChip {
  std::uint32_t value, family, chip;
};
constexpr ForcedChip kForcedChips[] = {{1, 2, 0x2002}, {2, 4, 0x3201}, {3, 16, 0x4102}};

// ---- stage 2: model rules ------------------------------------------------------

// A condition on the primary option value a (FE: the USB 0xC2AC bits, GbE and
// 2.5GbE: USB 0xD81A & 0xFEF0) and on the secondary value b (FE: g*2 + h,
// GbE: USB 0xD81E & 0xFF00, 2.5GbE: USB 0xD81E whole).
enum class On : std::uint8_t { kAny, kEq, kNonZero, kMaskNonZero, kLow, kOem, kHighEq };
struct Cond {
  On on;
  std::uint32_t v;
};
constexpr Cond Any{On::kAny, 0};
constexpr Cond Eq(std::uint32_t v) { return {On::kEq, v}; }
constexpr Cond NonZero{On::kNonZero, 0};
constexpr Cond MaskNonZero(std::uint32_t m) { return {On::kMaskNonZero, m}; }
constexpr Cond Low{On::kLow, 0};          // w < 0x100
constexpr Cond Oem{On::kOem, 0};          // 0x8000 <= w <= 0x80FF
constexpr Cond HighEq(std::uint32_t v) { return {On::kHighEq, v}; }  // (w & 0xFF00) == v

bool Holds(Cond c, std::uint32_t x) {
  switch (c.on) {
    case On::kAny: return true;
    case On::kEq: return x == c.v;
    case On::kNonZero: return x != 0;
    case On::kMaskNonZero: return (x & c.v) != 0;
    case On::kLow: return x < 0x100;
    case On::kOem: return x >= 0x8000 && x <= 0x80FF;
    case On::kHighEq: return (x & 0xFF00) == c.v;
  }
  return false;
}

// The first rule of the chip whose conditions hold names the model; a flagged
// rule also sets UnknownChipSubRev.
struct ModelRule {
  std::uint32_t firstChip, lastChip;
  Cond a, b;
  std::uint32_t model;
  bool flagged;
};
// The order of the rows carries meaning, since exact pairs must come before the broader rows of
// the same chip. Chip 0x3102 with a = 0x1000 and b = 0x200 gets model 0x0208; with b = 0x400
// neither exact row holds, and MaskNonZero(0x7000) gives 0x0209, flagged. Chips 0x2001 and 0x2002
// need no closing Any row, because b can only be 0 to 3 there and all four values are listed.
constexpr ModelRule kModelRules[] = {
    // Fast Ethernet: a = option bits (0x1001: all of ChipOptionBits), b = g*2 + h
    {0x1001, 0x1001, Eq(0), Any, 0x0005, false},
    {0x1001, 0x1001, Any, Any, 0x0005, true},
    {0x2001, 0x2002, Eq(0x3000), Any, 0x0006, false},
    {0x2001, 0x2002, NonZero, Any, 0x0001, true},
    {0x2001, 0x2002, Eq(0), Eq(2), 0x0001, false},
    {0x2001, 0x2002, Eq(0), Eq(3), 0x0003, false},
    {0x2001, 0x2002, Eq(0), Eq(0), 0x0002, false},
    {0x2001, 0x2002, Eq(0), Eq(1), 0x0004, false},
    // Gigabit: a = m, b = o
    {0x3001, 0x3002, Eq(0), Any, 0x0101, false},
    {0x3001, 0x3002, Any, Any, 0x0101, true},
    {0x3003, 0x3003, Eq(0), Any, 0x0102, false},
    {0x3003, 0x3003, Eq(0x10), Any, 0x0103, false},
    {0x3003, 0x3003, Eq(0x200), Any, 0x0104, false},
    {0x3003, 0x3003, Eq(0x1000), Any, 0x0105, false},
    {0x3003, 0x3003, Any, Any, 0x0102, true},
    {0x3004, 0x3004, Eq(0), Any, 0x0107, false},
    {0x3004, 0x3004, Eq(0x10), Any, 0x0109, false},
    {0x3004, 0x3004, Eq(0x200), Any, 0x0108, false},
    {0x3004, 0x3004, Eq(0x1000), Any, 0x010A, false},
    {0x3004, 0x3004, Eq(0x2000), Any, 0x010B, false},
    {0x3004, 0x3004, Any, Any, 0x0107, true},
    {0x3005, 0x3005, Eq(0), Eq(0x200), 0x0110, false},
    {0x3005, 0x3005, Eq(0), Eq(0), 0x010C, false},
    {0x3005, 0x3005, Any, Any, 0x010C, true},
    {0x3101, 0x3101, Eq(0), Eq(0), 0x0201, false},
    {0x3101, 0x3101, Any, Any, 0x0201, true},
    {0x3102, 0x3102, Eq(0x1000), Eq(0), 0x0207, false},
    {0x3102, 0x3102, Eq(0x1000), Eq(0x200), 0x0208, false},
    {0x3102, 0x3102, MaskNonZero(0x7000), Any, 0x0209, true},
    {0x3102, 0x3102, Eq(0x10), Eq(0), 0x0203, false},
    {0x3102, 0x3102, Eq(0x10), Any, 0x0202, true},
    {0x3102, 0x3102, Eq(0x200), Eq(0), 0x020A, false},
    {0x3102, 0x3102, NonZero, Any, 0x0202, true},
    {0x3102, 0x3102, Eq(0), Eq(0), 0x0202, false},
    {0x3102, 0x3102, Eq(0), Eq(0x100), 0x0204, false},
    {0x3102, 0x3102, Eq(0), Eq(0x200), 0x0205, false},
    {0x3102, 0x3102, Eq(0), Eq(0x400), 0x0206, false},
    {0x3102, 0x3102, Eq(0), Eq(0x800), 0x020B, false},
    {0x3102, 0x3102, Any, Any, 0x0202, true},
    {0x3103, 0x3104, Eq(0x200), Eq(0), 0x0214, false},
    {0x3103, 0x3104, Eq(0), Eq(0), 0x020C, false},
    {0x3103, 0x3104, Eq(0), Eq(0x100), 0x020E, false},
    {0x3103, 0x3104, Eq(0), Eq(0x400), 0x0210, false},
    {0x3103, 0x3104, Eq(0), Eq(0x800), 0x0215, false},
    {0x3103, 0x3104, Any, Any, 0x020C, true},
    {0x3105, 0x3106, Eq(0x200), Eq(0), 0x021E, false},
    {0x3105, 0x3106, Eq(0x200), Any, 0x0216, true},
    {0x3105, 0x3106, Eq(0), Eq(0), 0x0216, false},
    {0x3105, 0x3106, Eq(0), Eq(0x1000), 0x0216, false},
    {0x3105, 0x3106, Eq(0), Eq(0x100), 0x0218, false},
    {0x3105, 0x3106, Eq(0), Eq(0x400), 0x021A, false},
    {0x3105, 0x3106, Eq(0), Eq(0x800), 0x021F, false},
    {0x3105, 0x3106, Any, Any, 0x0216, true},
    {0x3201, 0x3201, Eq(0), Eq(0), 0x0801, false},
    {0x3201, 0x3201, Eq(0), Eq(0x200), 0x0804, false},
    {0x3201, 0x3201, Eq(0x200), Eq(0), 0x0805, false},
    {0x3201, 0x3201, Any, Any, 0x0801, true},
    {0x3202, 0x3203, Eq(0), Eq(0), 0x0807, false},
    {0x3202, 0x3203, Eq(0), Eq(0x200), 0x080A, false},
    {0x3202, 0x3203, Any, Any, 0x0807, true},
    {0x3204, 0x3205, Eq(0), Eq(0), 0x080D, false},
    {0x3204, 0x3205, Eq(0), Eq(0x200), 0x0810, false},
    {0x3204, 0x3205, Any, Any, 0x080D, true},
    // 2.5 Gigabit: a = t, b = w
    {0x4001, 0x4002, Eq(0x1000), Low, 0x0402, false},
    {0x4001, 0x4002, NonZero, Any, 0x0401, true},
    {0x4001, 0x4002, Eq(0), Low, 0x0401, false},
    {0x4001, 0x4002, Eq(0), Oem, 0x0403, false},
    {0x4001, 0x4002, Any, Any, 0x0401, true},
    {0x4003, 0x4003, Eq(0), Low, 0x0404, false},
    {0x4003, 0x4003, Any, Any, 0x0404, true},
    {0x4101, 0x4102, Eq(0x1000), Low, 0x0502, false},
    {0x4101, 0x4102, Eq(0x1000), HighEq(0x200), 0x0508, false},
    {0x4101, 0x4102, Eq(0x10), Low, 0x0504, false},
    {0x4101, 0x4102, NonZero, Any, 0x0501, true},
    {0x4101, 0x4102, Eq(0), Low, 0x0501, false},
    {0x4101, 0x4102, Eq(0), Oem, 0x0503, false},
    {0x4101, 0x4102, Eq(0), HighEq(0x100), 0x0505, false},
    {0x4101, 0x4102, Eq(0), HighEq(0x200), 0x0506, false},
    {0x4101, 0x4102, Eq(0), HighEq(0x800), 0x0507, false},
    {0x4101, 0x4102, Any, Any, 0x0501, true},
    {0x4103, 0x4103, Eq(0), Low, 0x0901, false},
    {0x4103, 0x4103, Eq(0), HighEq(0x100), 0x0903, false},
    {0x4103, 0x4103, Any, Any, 0x0901, true},
};

// The sub-version refinement of chips 0x3102 and 0x3201: (low nibble, high
// nibble) -> offset from the first refined code; anything else the last code,
// flagged.
std::uint32_t RefineBySubVersion(std::uint32_t firstRefined, std::uint8_t s, bool* flagged) {
  // Sub-version 0x12 splits into b = 2 and c = 1, so starting from 0x3103 it gives 0x3106.
  // Sub-version 0x03 fits no pair and also gives 0x3106, but flagged.
  const std::uint8_t b = s & 0x0F, c = s >> 4;
  if (b == 1 && c == 0) return firstRefined;
  if (b == 1 && c == 1) return firstRefined + 1;
  if (b == 2 && c == 0) return firstRefined + 2;
  if (b == 2 && c == 1) return firstRefined + 3;
  *flagged = true;
  return firstRefined + 3;
}

// One register read of identification: USB (type 0) or PLA (type 1); a
// failure runs the presence check.
bool ReadRegister(QmIoRequest* io, PgAdapter* a, std::uint8_t type, std::uint16_t address, std::uint16_t length,
                  std::uint32_t* value) {
  return DirectReadValue(io, a, type, address, length, value) == 1;
}

bool WriteRegister(QmIoRequest* io, PgAdapter* a, std::uint8_t type, std::uint16_t address, std::uint8_t value) {
  if (!DirectWrite(io, a, type, address, &value, 1)) {
    NoteAccessFailure(io, a);
    return false;
  }
  return true;
}

// Read-modify-write of one PLA byte; failures only run the presence check.
void UpdatePlaByte(QmIoRequest* io, PgAdapter* a, std::uint16_t address, std::uint8_t andMask, std::uint8_t orMask) {
  std::uint32_t v = 0;
  // After a failed read the register is left alone, because the bits to be preserved are not
  // known.
  if (!ReadRegister(io, a, kAccessPla, address, 1, &v)) return;
  WriteRegister(io, a, kAccessPla, address, static_cast<std::uint8_t>((v & andMask) | orMask));
}

}  // namespace

// Needed before an adapter is identified afresh: IdentifyChip reads ChipFamily and USBNicChipType
// as possible leftovers of its own earlier attempts, and it raises NewerChipRev without ever
// lowering it.
void ClearIdentity(PgAdapter* a) {
  a->USBNicChipType = 0;
  a->ChipName = 0;
  a->TmpTCR = 0;
  a->ICVerID = 0;
  a->ChipFamily = 0;
  a->ChipOptionBits = 0;
  a->PCRID = 0;
  a->ChipPackagingVer = 0;
  a->BcdDevID = 0;
  a->NewerChipRev = 0;
  a->UnknownChipSubRev = 0;
  std::memset(a->ChipSnText, 0, sizeof a->ChipSnText);
  std::memset(a->ChipSnTextSpare, 0, sizeof a->ChipSnTextSpare);
  a->ChipSnRegister = 0;
  a->SnStringIndex = 0;
  a->UsbFeatureOptFlag = 0;
  a->EfuseWrCnt = 0;
  a->AccessRetryCount = 0;
  a->IcSubVer = 0;
}

// Makes up to five attempts and leaves the loop on success, on a final error or after the last
// attempt. Family and chip code go into the adapter as soon as they are found, even if the attempt
// then fails; TmpTCR, ICVerID, PCRID and BcdDevID are written only on success.
PG_Status IdentifyChip(QmIoRequest* io, PgAdapter* a) {
  PG_Status result = E_PG_SUCCESS;
  std::uint32_t bcd = 0;
  std::uint16_t v = 0;  // the version value, 0 while unread
  std::uint32_t pcrid = 0;
  bool retried = false;
  bool identified = false;
  int n = 1;
  for (;; ++n) {
    // Reset for each attempt so that the messages below do not show the value of the one before.
    v = 0;
    bool pcrFailed = false;
    bool retry = false;
    // 1. bcdDevice
    bool gotBcd = false;
    for (int k = 1; k <= kBcdTries; ++k) {
      std::uint32_t value = 0;
      if (Direct_API_ReadbcdDevice(Info(a), &value)) {
        bcd = value;
        gotBcd = true;
        break;
      }
      Say(io, kMsgAlways, "Get bcd Device fail! Count = %x\n", k);
      plat::Sleep(kRetryWaitMs);
    }
    // The five tries above are all there are: running out of them ends the outer loop too, instead
    // of starting another attempt.
    if (!gotBcd) {
      SayColored(io, kMsgAlways, kColorError, "Can not Get bcd device!!!\n");
      result = E_PG_API_BCDDEVICE;
      break;
    }
    Say(io, kMsgTrace, "bcdDevice = %08X\n", bcd);

    if (bcd == 0x0100 || bcd == 0x0200) {
      // 2. The DASH chip: its version dword in USB space, one raw request.
      Direct_REG_BLOCK block;
      std::memset(&block, 0, sizeof block);
      block.Address = kDashVersionDword;
      block.Length = 4;
      if (Direct_API_DirectReadRegister(Info(a), &block)) {
        const std::uint32_t d = static_cast<std::uint32_t>(block.Data[0]) | (block.Data[1] << 8) |
                                (block.Data[2] << 16) | (static_cast<std::uint32_t>(block.Data[3]) << 24);
        // The version value sits in the upper half of the dword: d = 0x50100000 gives v = 0x5010,
        // h = 0x5000 and r = 0x10, which the test below accepts.
        v = static_cast<std::uint16_t>((d >> 16) & 0x7CF0);
        const std::uint32_t h = v & 0x7C80u, r = v & 0xF0u;
        Say(io, kMsgTrace, "DashTcrValue = %X, TmpTCR = %x,ICVerID = %x\n", d, h, r);
        if (h == 0x5000 && r <= 0x20) {
          a->ChipFamily = kFamilyDash;
          a->USBNicChipType = kDashChip;
          Say(io, kMsgTrace, "CHIP_QML7410EPU_REV_A\n");
          identified = true;
          pcrid = 0;
          break;
        }
      } else {
        Say(io, kMsgTrace, "DashDirectRead TCR Fail!\n");
      }
    } else {
      // 3. The version register.
      std::uint8_t raw[2] = {0, 0};
      if (!DirectRead(io, a, kAccessPlaOnce, kVersionReg, raw, 2)) {
        SayColored(io, kMsgAlways, kColorSuccess, "ReadUshort TCR fail\n");
        retry = true;
      } else {
        // The mask keeps the family and revision bits. A raw 0x5C2F gives v = 0x5C20, f = 0x5C00
        // and r = 0x20, so byRevision[2] names chip 0x3003.
        v = static_cast<std::uint16_t>((raw[0] | (raw[1] << 8)) & 0x7CF0);
        const std::uint16_t f = v & 0x7C00;
        const std::uint32_t r = v & 0xF0u;
        Say(io, kMsgTrace, "TmpTCR = %X,Value = %X\n", f, v);
        const TcrFamily* fam = nullptr;
        for (const TcrFamily& t : kTcrFamilies)
          if (t.f == f) fam = &t;
        if (fam) {
          // 4. Family first, then the family's PCR register.
          a->ChipFamily = fam->family;
          std::uint32_t value = 0;
          if (!ReadRegister(io, a, kAccessPla, fam->pcrRegister, 2, &value)) {
            // The family is already stored but the chip code is not. Setting retry keeps step 5
            // from taking that state for an unsupported chip.
            pcrFailed = true;
            retry = true;
          } else {
            pcrid = PcridOf(fam->pcr, static_cast<std::uint16_t>(value));
            const std::uint32_t byRev = (r >> 4) < 4 ? fam->byRevision[r >> 4] : 0;
            a->USBNicChipType = byRev ? byRev : fam->other;
            if (!byRev) a->NewerChipRev = 1;
            // The revision table has no entry for 0x4003. Revision 0x30 first gives 0x4002, and
            // pcrid 3, meaning bits 1 and 2 of the register set and bit 3 clear, turns it into
            // 0x4003.
            if (a->USBNicChipType == 0x4002 && r == 0x30 && pcrid == 3) a->USBNicChipType = 0x4003;
            identified = true;
            break;
          }
        } else if (io->SwChipTypeGiven) {
          // Consulted only when the version value has no row in the family table. A SwChipType
          // that is not listed leaves identified false, and the attempt ends in a retry.
          for (const ForcedChip& fc : kForcedChips) {
            if (fc.value != io->SwChipType) continue;
            a->ChipFamily = fc.family;
            a->USBNicChipType = fc.chip;
            a->NewerChipRev = 1;
            identified = true;
          }
          if (identified) break;
        }
      }
    }
    // An attempt whose reads worked but matched nothing ends the loop only if an earlier one left
    // a family behind; with no family stored it is simply repeated.
    if (!retry) {
      // 5. A family left from an earlier attempt without a chip code.
      if (a->ChipFamily != 0 && a->USBNicChipType == 0) {
        SayColored(io, kMsgAlways, kColorSuccess, "Unknown TCR!!! Count = %x TCRValue = 0x%X\n", n, v);
        result = E_PG_NOT_SUPPORT_NIC;
        break;
      }
    }
    // 6. Retry.
    SetConsoleColor(kColorSuccess);
    PrintMsg(io, kMsgAlways, "Get chip type fail! Count = %x\n", n);
    PrintMsg(io, kMsgAlways, "TCRValue = 0x%X\n", v);
    if (pcrFailed) PrintMsg(io, kMsgAlways, "Get PCR fail!\n");
    SetConsoleColor(kColorNormal);
    PrintMsgToLog(io, kMsgAlways, io->LogStream, "Get chip type fail! Count = %x\n", n);
    PrintMsgToLog(io, kMsgAlways, io->LogStream, "TCRValue = 0x%X\n", v);
    if (pcrFailed) PrintMsgToLog(io, kMsgAlways, io->LogStream, "Get PCR fail!\n");
    retried = true;
    plat::Sleep(kRetryWaitMs);
    // Leaving by break keeps n at 5, the number of attempts made, for the end rule and the message
    // below.
    if (n >= kAttempts) break;
  }
  // 7. End rule.
  if (!identified && n >= kAttempts && a->USBNicChipType == 0) {
    SayColored(io, kMsgAlways, kColorSuccess, "Can Not Get TCR!!! \n");
    return E_PG_NOT_SUPPORT_NIC;
  }
  // 8.
  if (retried) SayColored(io, kMsgAlways, kColorSuccess, "Retry TCR!!! Count = %x TCRValue = 0x%X\n", n, v);
  if (result != E_PG_SUCCESS) return result;
  // Reached when all attempts failed but USBNicChipType was already non-zero before the call,
  // which the end rule lets through. Such a leftover must not count as identified.
  if (!identified) return E_PG_NOT_SUPPORT_NIC;
  a->TmpTCR = v;
  a->ICVerID = static_cast<std::uint16_t>(v & 0xF0);
  a->PCRID = pcrid;
  a->BcdDevID = static_cast<std::uint16_t>(bcd);
  return E_PG_SUCCESS;
}

namespace {

// Stage 2 without its traces: 0, 178 or 19.
PG_Status ChooseModel(QmIoRequest* io, PgAdapter* a) {
  // A working copy, refined below and then stored. The tests up to the refinement need the code as
  // the version register gave it.
  std::uint32_t chip = a->USBNicChipType;
  // 1. Sub-version.
  std::uint32_t s = 0;
  // The register with the sub-version depends on the chip. For chips in neither group s stays 0,
  // and so does the IcSubVer that GetChipInterID cleared.
  const bool subAtCD14 = In(chip, 0x3001, 0x3004) || chip == 0x3101 || chip == 0x3102 || chip == 0x3201;
  const bool subAtD8A0 = In(chip, 0x4101, 0x4103);
  if (subAtCD14 || subAtD8A0) {
    if (!ReadRegister(io, a, kAccessUsb, subAtCD14 ? 0xCD14 : 0xD8A0, 1, &s)) return PG_STATUS_REG_ACCESS;
    a->IcSubVer = static_cast<std::uint8_t>(s);
    // A sub-version beyond the expected range is only marked, not refused; a model is still chosen
    // below.
    if ((In(chip, 0x3001, 0x3004) && s > 1) || (subAtD8A0 && s > 2) || (chip == 0x3201 && s != 0) ||
        ((chip == 0x3101 || chip == 0x3102) && (s & 0x0F) > 2))
      a->UnknownChipSubRev = 1;
    if (chip == 0x3101 || chip == 0x3102 || chip == 0x3201) {
      std::uint32_t option = 0;
      if (!ReadRegister(io, a, kAccessUsb, (s & 0x0F) < 2 ? 0xD3C0 : 0xD3C2, 1, &option)) return PG_STATUS_REG_ACCESS;
    }
  }
  // 2. Refinement by the sub-version.
  bool flagged = false;
  // The version register cannot tell the refined chips apart: 0x3005, 0x3103 to 0x3106 and 0x3202
  // to 0x3205 are in neither the family table nor the forced list, and only these three lines
  // produce them.
  if (chip == 0x3004 && s == 1) chip = 0x3005;
  if (chip == 0x3102 && s != 0) chip = RefineBySubVersion(0x3103, static_cast<std::uint8_t>(s), &flagged);
  if (chip == 0x3201 && s != 0) chip = RefineBySubVersion(0x3202, static_cast<std::uint8_t>(s), &flagged);
  // Stored so that ReadChipInfoRegisters picks its registers by the refined code.
  a->USBNicChipType = chip;
  if (flagged) a->UnknownChipSubRev = 1;

  // 3. Option registers of the family.
  std::uint32_t first = 0, second = 0;
  switch (a->ChipFamily) {
    case kFamilyFe: {
      std::uint32_t g = 0, h = 0, o = 0;
      if (!ReadRegister(io, a, kAccessPla, 0xDC00, 1, &g) || !ReadRegister(io, a, kAccessUsb, 0xC340, 1, &h) ||
          !ReadRegister(io, a, kAccessUsb, 0xC2AC, 2, &o))
        return PG_STATUS_REG_ACCESS;
      g = (g >> 3) & 1;
      h &= 1;
      o &= 0xFEE0;
      // h can take bit 4 because the mask 0xFEE0 has cleared that bit in o.
      a->ChipOptionBits = (h << 4) | o;
      // For 0x1001 the h bit counts as an option too: h = 1 makes first 0x10, so the Eq(0) row
      // fails and the flagged row applies.
      first = chip == 0x1001 ? a->ChipOptionBits : o;
      // Packs two single bits into 0 to 3: with o = 0, g = 1 and h = 1 give 3, which selects model
      // 0x0003 on chips 0x2001 and 0x2002.
      second = g * 2 + h;
      break;
    }
    case kFamilyGbe: {
      std::uint32_t m = 0, o = 0;
      if (!ReadRegister(io, a, kAccessUsb, 0xD81A, 2, &m)) return PG_STATUS_REG_ACCESS;
      m &= 0xFEF0;
      // The rules of these four chips accept any b, so the second register is not read for them.
      // Chip 0x3005 is already refined at this point and does get the read its rules need.
      if (!In(chip, 0x3001, 0x3004)) {
        if (!ReadRegister(io, a, kAccessUsb, 0xD81E, 2, &o)) return PG_STATUS_REG_ACCESS;
        o &= 0xFF00;
      }
      // The two values share one dword: o = 0x0200 and m = 0x1000 give 0x02001000.
      a->ChipOptionBits = (o << 16) | m;
      first = m;
      second = o;
      break;
    }
    case kFamily2500: {
      std::uint32_t t = 0, w = 0;
      if (!ReadRegister(io, a, kAccessUsb, 0xD81A, 2, &t) || !ReadRegister(io, a, kAccessUsb, 0xD81E, 2, &w))
        return PG_STATUS_REG_ACCESS;
      t &= 0xFEF0;
      // Only the high byte of w enters the option bits, while the rules get w whole: w = 0x0234
      // adds 0x02000000 here and satisfies HighEq(0x200) as second.
      a->ChipOptionBits = ((w & 0xFF00) << 16) | t;
      first = t;
      second = w;
      break;
    }
    case kFamilyDash:
      // The family has a single model, so the rule table is skipped for it.
      a->ChipName = 0x0301;
      break;
    default:
      break;
  }
  if (a->ChipFamily != kFamilyDash) {
    for (const ModelRule& rule : kModelRules) {
      if (!In(chip, rule.firstChip, rule.lastChip) || !Holds(rule.a, first) || !Holds(rule.b, second)) continue;
      a->ChipName = rule.model;
      if (rule.flagged) a->UnknownChipSubRev = 1;
      break;
    }
  }
  // 4.
  if (a->ChipName == 0) return E_PG_NOT_SUPPORT_NIC;
  // Under an OEM brand the model must be in the catalogue and carry the OEM flag. ChipName stays
  // set even when it is refused, so callers have to go by the status.
  if (io->OemBrand) {
    const ModelInfo* m = FindModel(a->ChipName);
    if (!m || !(m->flags & kModelOem)) return E_PG_NOT_SUPPORT_NIC;
  }
  return E_PG_SUCCESS;
}

}  // namespace

PG_Status GetChipInterID(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgDetail, "GetChipInterID ====>\n");
  // ChooseModel relies on these being zero: it leaves IcSubVer alone for chips without a
  // sub-version register, and a ChipName still at 0 is how it sees that no rule applied.
  a->ChipOptionBits = 0;
  a->IcSubVer = 0;
  a->ChipName = 0;
  const PG_Status s = ChooseModel(io, a);
  Say(io, kMsgDetail, "USBNicChipType = %X\n", a->USBNicChipType);
  Say(io, kMsgDetail, "ChipName = %X\n", a->ChipName);
  PrintMsg(io, kMsgDetail, "<==== GetChipInterID, PG_Status = %X\n", s);
  PrintMsgToLog(io, kMsgDetail, io->LogStream, "<==== GetChipInterID PG_Status = %X\n", s);
  return s;
}

// Expects p as PcridOf returned it, either bits in their register position or the shifted field,
// depending on the chip.
std::uint8_t PackagingOf(std::uint32_t chip, std::uint32_t p) {
  if (chip == 0x1001 || chip == 0x2001 || chip == 0x2002) return (p & 0x08) ? 1 : 4;
  if (In(chip, 0x3001, 0x3005)) return (p & 0x08) ? 5 : 4;
  if (In(chip, 0x3101, 0x3106) || In(chip, 0x3201, 0x3205)) {
    // The highest set bit decides, so p = 0xC0 gives 4 and p = 0x60 gives 3.
    if (p & 0x80) return 4;
    if (p & 0x40) return 3;
    if (p & 0x20) return 2;
    return 0;
  }
  // Here p is the shifted field and is compared as a number. IdentifyChip names 0x4003 only when
  // pcrid is 3, which gives 8.
  if (In(chip, 0x4001, 0x4003)) return p == 2 ? 7 : p == 3 ? 8 : 0;
  if (In(chip, 0x4101, 0x4103)) return p != 0 ? 5 : 4;
  return 0;
}

PG_Status GetChipPackeging(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "GetChipPackeging...\n");
  // A chip chosen through SwChipType had no PCR register read, so it is judged with a PCRID of 0.
  a->ChipPackagingVer = PackagingOf(a->USBNicChipType, a->PCRID);
  Say(io, kMsgTrace, " ChipPackagingVer = %X\n", a->ChipPackagingVer);
  Say(io, kMsgTrace, " PCRID = %X\n", a->PCRID);
  return E_PG_SUCCESS;
}

bool WriteCounterPlaceOf(std::uint32_t chip, WriteCounterPlace* place) {
  const FuseChipRow* row = FindFuseChipRow(chip);
  // False for an unknown chip, one without fuse access or one whose fuse takes only dwords; place
  // is not written then.
  if (!row || row->accessVer == kFuseAccessNone || row->dwordOnly) return false;
  place->accessVer = row->accessVer;
  // These constants equal the counterFirst that GetFuseStatusPositions computes for the layouts in
  // use: 186 + 5 = 191 for word access, 202 + 5 = 207 for byte access and 1288 + 7 = 1295 for
  // dword access. A change to those area ends or offsets has to be repeated here.
  switch (row->accessVer) {
    case kFuseAccessWord: place->topByte = 191; break;
    case kFuseAccessByte: place->topByte = 207; break;
    default: place->topByte = 1295; break;
  }
  return true;
}

namespace {

int LowestSetBit(std::uint8_t b) {
  for (int i = 0; i < 8; ++i)
    if (b & (1u << i)) return i;
  // Both uses in ReadWriteCounter rule out a zero byte first, so -1 never reaches the unsigned
  // count.
  return -1;
}

// The write counter read directly from the fuse, with the access version of
// the read in place and everything it changes put back on every path.
PG_Status ReadWriteCounter(QmIoRequest* io, PgAdapter* a, const WriteCounterPlace& place) {
  // The fuse calls take their protocol from io->Fuse, so it is altered for this read and needs
  // restoring before the function returns.
  const FuseGeometry saved = io->Fuse;
  io->Fuse.EfuseAccessVer = place.accessVer;
  io->Fuse.EfuseDwordOnly = 0;
  io->Fuse.EfuseDualBlock = 0;
  const bool byteAccess = place.accessVer == kFuseAccessByte;
  // The bit is cleared again at the end under the same condition; a return added in between would
  // leave it set.
  if (byteAccess) UpdatePlaByte(io, a, kFuseWriteEnableReg, 0xFF, 0x10);
  // Without the configuration access the fuse controller refuses the read:
  // the counter is not read, as after a failed fuse read.
  PG_Status rc = PLAConfigEnable(io, a) ? PG_Status{E_PG_SUCCESS} : PG_Status{E_PG_EFUSE_READ_FAIL};

  std::uint8_t top = 0;
  if (rc == E_PG_SUCCESS) rc = EFuseRead(io, a, place.topByte, &top);
  if (rc == E_PG_SUCCESS) {
    // The count is the number of zero bits below the lowest set one, taken across two bytes. A top
    // of 0xF8 gives 3; a top of 0 with 0xFE in the byte below gives 1 + 8 = 9; two zero bytes give
    // the ceiling of 16.
    if (top != 0) {
      a->EfuseWrCnt = static_cast<std::uint8_t>(LowestSetBit(top));
    } else {
      std::uint8_t next = 0;
      rc = EFuseRead(io, a, static_cast<std::uint16_t>(place.topByte - 1), &next);
      if (rc == E_PG_SUCCESS) a->EfuseWrCnt = static_cast<std::uint8_t>(next ? LowestSetBit(next) + 8 : 16);
    }
  }

  Say(io, kMsgTrace, "#%d PLAConfigDisable...\n", Nic(a));
  // Clears the top two bits and keeps the other six. It also runs after a failed enable or a
  // failed read.
  UpdatePlaByte(io, a, 0xE81C, 0x3F, 0x00);
  if (byteAccess) UpdatePlaByte(io, a, kFuseWriteEnableReg, static_cast<std::uint8_t>(~0x10u), 0x00);
  // The running ends are taken from the record as it is now; restoring the saved copy whole would
  // undo any change made to them during the reads.
  const std::uint16_t lastEnd = io->Fuse.EfuseLastEndByte, internalLastEnd = io->Fuse.InternalEfuseLastEndByte;
  io->Fuse = saved;
  io->Fuse.EfuseLastEndByte = lastEnd;
  io->Fuse.InternalEfuseLastEndByte = internalLastEnd;
  return rc;
}

}  // namespace

// Expects the refined chip code: 0x3102 maps to 0xC02C, but 0x3103, which is refined from it, maps
// to 0xC02E. A result of 0 means there is no serial text to read.
std::uint16_t SerialTextRegisterOf(std::uint32_t chip) {
  if (chip == 0x3101 || chip == 0x3102 || chip == 0x3201) return 0xC02C;
  if (chip == 0x3005 || In(chip, 0x3103, 0x3106) || In(chip, 0x3202, 0x3205)) return 0xC02E;
  if (In(chip, 0x4001, 0x4003)) return 0xC048;
  if (In(chip, 0x4101, 0x4103)) return 0xC04A;
  return 0;
}

// Failures are handled in two ways. A failed read of the string index or the USB option is kept in
// result while the remaining steps still run; a failed read of the serial text or the write
// counter returns at once, with the later fields not filled.
PG_Status ReadChipInfoRegisters(QmIoRequest* io, PgAdapter* a) {
  const std::uint32_t chip = a->USBNicChipType;
  PG_Status result = E_PG_SUCCESS;
  // 1.
  GetChipPackeging(io, a);
  // 2. Serial-number string index.
  const bool idxAtC05A = chip == 0x3005 || In(chip, 0x3103, 0x3106) || In(chip, 0x3201, 0x3205);
  const bool idxAtC012 = In(chip, 0x4101, 0x4103);
  if (idxAtC05A || idxAtC012) {
    std::uint32_t v = 0;
    if (ReadRegister(io, a, kAccessUsb, idxAtC05A ? 0xC05A : 0xC012, 1, &v)) a->SnStringIndex = static_cast<std::uint8_t>(v);
    else result = PG_STATUS_REG_ACCESS;
  }
  // 3. Serial text.
  a->ChipSnRegister = SerialTextRegisterOf(chip);
  if (const std::uint16_t snRegister = a->ChipSnRegister) {
    if (!DirectRead(io, a, kAccessUsb, snRegister, a->ChipSnText, sizeof a->ChipSnText)) {
      NoteAccessFailure(io, a);
      return PG_STATUS_REG_ACCESS;
    }
  }
  // 4. USB feature option.
  if (idxAtC012) {
    std::uint32_t v = 0;
    if (ReadRegister(io, a, kAccessUsb, 0xD334, 1, &v)) a->UsbFeatureOptFlag = static_cast<std::uint8_t>(v);
    else result = PG_STATUS_REG_ACCESS;
  }
  // 5. eFuse write counter.
  WriteCounterPlace place{};
  if (!WriteCounterPlaceOf(chip, &place)) {
    // The same value ReadWriteCounter gives when both counter bytes are zero, so the count alone
    // does not tell a chip without a readable counter from one at the ceiling.
    a->EfuseWrCnt = 16;
  } else if (PG_Status rc = ReadWriteCounter(io, a, place)) {
    // This code replaces a register error remembered from an earlier step.
    return rc;
  }
  // 6.
  Say(io, kMsgTrace, "\n");
  return result;
}

// Fields filled by a completed stage stay set when a later one fails, so only the returned status
// tells whether the identity is complete.
PG_Status IdentifyAdapter(QmIoRequest* io, PgAdapter* a) {
  if (PG_Status s = IdentifyChip(io, a)) return s;
  if (PG_Status s = GetChipInterID(io, a)) return s;
  return ReadChipInfoRegisters(io, a);
}

// This and the function below print from fields that GetChipInterID settles, so they belong after
// it.
void PrintModelName(QmIoRequest* io, const PgAdapter* a) { Say(io, kMsgNormal, "%s", ModelName(a->ChipName)); }

void PrintIcCodeName(QmIoRequest* io, const PgAdapter* a) {
  Say(io, kMsgNormal, "%s", IcCodeName(a->USBNicChipType, a->IcSubVer));
}

}  // namespace otp
