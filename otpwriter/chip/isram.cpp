/*
 * Loads patch images into the PLA and USB memory windows of an adapter's chip and manages the
 * breakpoints that point the MCU at them. QM_ISRAM_SubmitPatchCode drives the sequence: save the
 * breakpoints, clear them, upload the USB and then the PLA image, then configure the breakpoints,
 * stopping at the first failure. Chip differences sit in tables searched by io->CurChipType, and a
 * chip missing from a table is skipped with success. Saved breakpoints stay in the adapter's
 * BreakpointBackup until QM_ISRAM_RestoreBP needs them. QM_ISRAM_PatchPGFlash is a separate path
 * that prepares registers for flash access and logs failures instead of returning them.
 */
#include "otpwriter/chip/isram.h"

#include <memory>
#include <new>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/devctl_util.h"
#include "otpwriter/chip/pg_mode.h"
#include "platform/system.h"

namespace otp {
namespace {

using devctl::ChipRange;
using devctl::InRanges;
using devctl::Nic;
using devctl::ReadReg;
using devctl::SetBits;
using devctl::Space;
using devctl::WriteReg;

constexpr Space kPla = Space::kPla;
constexpr Space kUsb = Space::kUsb;

// Byte 0 of an image lands here, in the PLA and the USB space alike.
constexpr std::uint16_t kIsramBase = 0xF800;
constexpr std::uint16_t kBpBa = 0xFC26;
// This is also the address of breakpoint 8, so it serves as the enable register only where the
// tables give a space 8 breakpoints; spaces with 16 use the word at 0xFC48.
constexpr std::uint16_t kBpEnByte = 0xFC38;
constexpr std::uint16_t kBpEnWord = 0xFC48;
constexpr std::uint16_t kBaPla = 0x8000;
constexpr std::uint16_t kBaUsb = 0xA000;
constexpr std::uint16_t kMcuStatus = 0xE404;
// With a 10 ms sleep before each read, the wait gives up after roughly 200 ms.
constexpr int kMcuPolls = 20;
constexpr std::uint32_t kMcuGapMs = 10;
constexpr int kBorrowPolls = 1000;

// The addresses form one unbroken run of words: n = 7 gives 0xFC36, n = 8 gives 0xFC38 and n = 15
// gives 0xFC46, just below the enable word at 0xFC48.
std::uint16_t BpAddress(int n) {
  return static_cast<std::uint16_t>(n < 8 ? 0xFC28 + 2 * n : 0xFC38 + 2 * (n - 8));
}

bool BackupChip(std::uint32_t c) { return c == 0x3103 || c == 0x3104 || c == 0x3202 || c == 0x3203; }

// How a chip's breakpoints are cleared, per space.
enum class En : std::uint8_t { kNone, kByte, kWord };
// A space can be present with En::kNone: its breakpoints are still zeroed, but no enable register
// is written.
struct BpSpace {
  bool present;
  En en;
  int count;          // breakpoints
  std::uint16_t ba;   // BP_BA after clearing
};
// A row that names one chip range leaves the second zeroed, and ClearRowOf ignores a range whose
// first is 0.
struct ClearRow {
  ChipRange chips[2];
  BpSpace pla;
  BpSpace usb;
  bool sleepBeforeBa;
  bool waitMcu;
};
constexpr BpSpace kNoSpace{false, En::kNone, 0, 0};
// The ranges do not overlap, so row order does not affect the result; keep it that way, because
// the lookup returns the first match.
constexpr ClearRow kClear[] = {
    {{{0x1001, 0x1001}}, {true, En::kNone, 8, 0}, kNoSpace, true, false},
    {{{0x2001, 0x2002}}, {true, En::kNone, 8, 0}, {true, En::kNone, 8, 0}, true, false},
    {{{0x3001, 0x3001}, {0x3004, 0x3004}}, {true, En::kByte, 8, 0}, {true, En::kByte, 8, 0}, true, false},
    {{{0x3002, 0x3003}}, {true, En::kByte, 8, 0}, {true, En::kByte, 8, 0}, true, true},
    {{{0x3005, 0x3005}}, {true, En::kWord, 16, 0}, {true, En::kWord, 16, 0}, false, false},
    {{{0x3101, 0x3102}}, {true, En::kByte, 8, 0}, {true, En::kWord, 16, 0}, false, false},
    {{{0x3103, 0x3106}, {0x3201, 0x3205}}, {true, En::kWord, 16, kBaPla}, {true, En::kWord, 16, kBaUsb}, false, false},
    {{{0x4001, 0x4003}, {0x4101, 0x4103}}, {true, En::kByte, 8, kBaPla}, {true, En::kWord, 16, kBaUsb}, false, false},
};

// For 0x3004 the range 0x3001-0x3001 fails and the second range of the same row matches. A null
// result makes QM_ISRAM_DisableBP succeed without touching the chip.
const ClearRow* ClearRowOf(std::uint32_t chip) {
  for (const ClearRow& r : kClear)
    for (const ChipRange& c : r.chips)
      if (c.first && chip >= c.first && chip <= c.last) return &r;
  return nullptr;
}

// The breakpoint values that point the MCU at the patch.
struct PlaBpRow {
  std::uint32_t chip;
  std::uint16_t bp0;        // 0: BP_0 not written by the configuration
  std::uint16_t enableBp0;  // BP_0 written at enable (flash target), 0: none
  int enableKind;           // 0 none, 1 BP_EN bit 0 set, 2 BP_EN := 1
};
// Rows with bp0 of 0 get BP_0 only from QM_PLA_ISRAM_EnableBP; the others get it during
// configuration and need just the enable register afterwards.
constexpr PlaBpRow kPlaBp[] = {
    {0x1001, 0, 0x0B61, 0}, {0x2002, 0, 0x0B61, 0}, {0x2001, 0, 0x0B1B, 0},
    {0x3001, 0x092D, 0, 1}, {0x3002, 0x092D, 0, 1}, {0x3003, 0x09E8, 0, 2}, {0x3004, 0x0B5A, 0, 2},
};
const PlaBpRow* PlaBpOf(std::uint32_t chip) {
  for (const PlaBpRow& r : kPlaBp)
    if (r.chip == chip) return &r;
  return nullptr;
}
// Five breakpoints are used and three are zero, which agrees with the enable mask: 0x001F has bits
// 0 to 4 set.
constexpr std::uint16_t kUsbBp3003[8] = {0x3B34, 0x027C, 0x1634, 0x10D6, 0x0FD2, 0, 0, 0};
constexpr std::uint16_t kUsbBpEn3003 = 0x001F;

bool FlashWithHardware(const QmIoRequest* io) { return (io->PgTarget & kTargetFlash) && !io->FlashSwWaveform; }

// A breakpoint write, read back with "/chkfkic": 0, 255 (write) or 180.
PG_Status WriteChecked(QmIoRequest* io, PgAdapter* a, Space s, std::uint16_t reg, std::uint16_t value) {
  if (!WriteReg(io, a, s, reg, 2, value)) return E_PG_WINDOWS_FAILED;
  if (!io->ChkfkicFlag) return E_PG_SUCCESS;
  std::uint32_t back = 0;
  if (!ReadReg(io, a, s, reg, 2, &back) || back != value) return E_PG_FAKE_CHIP_CHECK;
  return E_PG_SUCCESS;
}

// Uploads one image in chunks. An empty image clears the pending flag and counts as success, and
// an image that is not pending is left alone.
PG_Status SubmitImage(QmIoRequest* io, PgAdapter* a, bool usb) {
  std::uint32_t& pending = usb ? io->UsbIsramPending : io->PlaIsramPending;
  const std::span<const std::uint8_t> image = IsramImage(io->CurChipType, usb);
  if (image.empty()) {
    pending = 0;
    return E_PG_SUCCESS;
  }
  if (!pending) return E_PG_SUCCESS;
  // A MaxRegSizeRW of 0 means no limit of its own, so the full kRegDataSize applies and the
  // divisions below do not divide by that 0.
  const std::uint32_t chunk = io->MaxRegSizeRW ? std::min<std::uint32_t>(io->MaxRegSizeRW, kRegDataSize) : kRegDataSize;
  // Besides holding the data read back, this pointer tells put whether to verify: it stays null
  // unless ChkfkicFlag is set.
  std::unique_ptr<std::uint8_t[]> back;
  if (io->ChkfkicFlag) {
    back.reset(new (std::nothrow) std::uint8_t[chunk]);
    if (!back) {
      devctl::SayPairColored(io, kMsgAlways, kColorError,
                             usb ? "Allocate USB_ISRAM memory fail!!! Run Out Of Resources\n"
                                 : "Allocate PLA_ISRAM memory fail!!! Run Out Of Resources\n",
                             usb ? "Allocate USB_ISRAM memory fail!! Run Out Of Resources\n"
                                 : "Allocate PLA_ISRAM memory fail!! Run Out Of Resources\n");
      return E_PG_OUT_OF_MEMORY;
    }
  }
  const std::uint8_t type = usb ? kAccessUsb : kAccessPla;
  // Writes one piece and, when verifying, compares it with the chip's content. The remainder
  // argument only selects the message text.
  auto put = [&](std::size_t offset, std::size_t length, bool remainder) -> PG_Status {
    const std::uint16_t at = static_cast<std::uint16_t>(kIsramBase + offset);
    if (!DirectWrite(io, a, type, at, image.data() + offset, static_cast<std::uint16_t>(length))) {
      NoteAccessFailure(io, a);
      return E_PG_WINDOWS_FAILED;
    }
    if (!back) return E_PG_SUCCESS;
    // Clearing the buffer keeps bytes of the previous chunk from passing the comparison if a read
    // delivers less than asked.
    std::fill(back.get(), back.get() + chunk, 0);
    if (!DirectRead(io, a, type, at, back.get(), static_cast<std::uint16_t>(length))) {
      NoteAccessFailure(io, a);
      return E_PG_FAKE_CHIP_CHECK;
    }
    if (!std::equal(back.get(), back.get() + length, image.data() + offset)) {
      const char* text = usb ? (remainder ? "Check Remainder USB_ISRAM fail!!! offset = %X\n" : "Check USB_ISRAM fail!!! offset = %X.\n")
                             : (remainder ? "Check Remainder PLA_ISRAM fail!!! offset = %X.\n" : "Check PLA_ISRAM fail!!! offset = %X.\n");
      SayColored(io, kMsgAlways, kColorError, text, static_cast<unsigned>(at));
      return E_PG_FAKE_CHIP_CHECK;
    }
    return E_PG_SUCCESS;
  };
  // With a 1000-byte image and 512-byte chunks, one whole chunk goes to 0xF800 and the remaining
  // 488 bytes go to 0xFA00.
  const std::size_t whole = image.size() / chunk;
  for (std::size_t i = 0; i < whole; ++i)
    if (PG_Status s = put(i * chunk, chunk, false)) return s;
  if (const std::size_t rest = image.size() % chunk)
    if (PG_Status s = put(whole * chunk, rest, true)) return s;
  return E_PG_SUCCESS;
}

struct BackupField {
  Space space;
  std::uint16_t reg;
  std::uint16_t width;
};

// The backup's registers in their order, with where each value lives.
template <typename F>
bool ForEachBackupField(BreakpointBackupBlock& b, F&& f) {
  // Backup and restore share this walk, so both cover the same registers in the same order. The
  // first callback that returns false ends it.
  if (!f(kPla, kBpEnWord, 2, &b.PlaBpEn) || !f(kUsb, kBpEnWord, 2, &b.UsbBpEn)) return false;
  for (int n = 0; n < 16; ++n)
    if (!f(kPla, BpAddress(n), 2, &b.PlaBp[n])) return false;
  for (int n = 0; n < 16; ++n)
    if (!f(kUsb, BpAddress(n), 2, &b.UsbBp[n])) return false;
  if (!f(kPla, kBpBa, 2, &b.PlaBpBa) || !f(kUsb, kBpBa, 2, &b.UsbBpBa)) return false;
  // The callback takes a 16-bit pointer, so these byte-wide fields pass through temporaries and
  // are copied back afterwards; during a restore that copy changes nothing.
  std::uint16_t cfd6 = b.PlaCfd6, cfd7 = b.UsbCfd7, cd54 = b.PlaCd54;
  const bool ok = f(kPla, 0xCFD6, 1, &cfd6) && f(kUsb, 0xCFD7, 1, &cfd7) && f(kPla, 0xCD54, 1, &cd54);
  b.PlaCfd6 = static_cast<std::uint8_t>(cfd6);
  b.UsbCfd7 = static_cast<std::uint8_t>(cfd7);
  b.PlaCd54 = static_cast<std::uint8_t>(cd54);
  return ok;
}

}  // namespace

PG_Status QM_ISRAM_BackupBP(QmIoRequest* io, PgAdapter* a) {
  if (!BackupChip(io->CurChipType)) return E_PG_SUCCESS;
  Say(io, kMsgTrace, "#%d QM_ISRAM_BackupBP...\n", Nic(a));
  BreakpointBackupBlock& b = a->BreakpointBackup;
  // Cleared before the first read, so a backup that fails halfway sends a later restore down the
  // clearing path instead of writing a mix of old and new values.
  b.Complete = 0;
  const bool ok = ForEachBackupField(b, [&](Space s, std::uint16_t reg, std::uint16_t width, std::uint16_t* field) {
    std::uint32_t v = 0;
    if (!ReadReg(io, a, s, reg, width, &v)) return false;
    *field = static_cast<std::uint16_t>(v);
    return true;
  });
  if (!ok) return PG_STATUS_REG_ACCESS;
  b.Complete = 1;
  return E_PG_SUCCESS;
}

PG_Status QM_ISRAM_RestoreBP(QmIoRequest* io, PgAdapter* a) {
  if (!BackupChip(io->CurChipType)) return E_PG_SUCCESS;
  Say(io, kMsgTrace, "#%d QM_ISRAM_RestoreBP...\n", Nic(a));
  BreakpointBackupBlock& b = a->BreakpointBackup;
  // Only a backup that was read whole goes back into the breakpoints; without
  // one they are cleared.
  if (!b.Complete) return QM_ISRAM_DisableBP(io, a);
  // A failed write stops the walk, leaving the registers before it already restored.
  const bool ok = ForEachBackupField(b, [&](Space s, std::uint16_t reg, std::uint16_t width, std::uint16_t* field) {
    return WriteReg(io, a, s, reg, width, *field);
  });
  return ok ? E_PG_SUCCESS : E_PG_WINDOWS_FAILED;
}

// Runs as the last step of QM_ISRAM_DisableBP. Its chip list is narrower than the clearing table:
// 0x3105, 0x3106, 0x3204 and 0x3205 have breakpoints cleared but keep these bytes.
PG_Status QM_ISRAM_ClearPatchCodeVersion(QmIoRequest* io, PgAdapter* a) {
  const std::uint32_t c = io->CurChipType;
  if (!InRanges(c, {{0x3005, 0x3005}, {0x3101, 0x3104}, {0x3201, 0x3203}})) return E_PG_SUCCESS;
  for (std::uint16_t reg : {0xCFD6, 0xCFD7, 0xCD54, 0xCD55}) {
    if (!WriteReg(io, a, kUsb, reg, 1, 0)) {
      SayColored(io, kMsgNormal, kColorError, "#%d Clear patch code version fail !!!\n", Nic(a));
      return PG_STATUS_REG_ACCESS;
    }
  }
  return E_PG_SUCCESS;
}

PG_Status QM_ISRAM_DisableBP(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d QM_ISRAM_DisableBP...\n", Nic(a));
  const ClearRow* r = ClearRowOf(io->CurChipType);
  if (!r) return E_PG_SUCCESS;
  // Bit 0 of the status byte must read 0 before anything is cleared. If it stays set through all
  // polls, the function fails with the breakpoints untouched.
  if (r->waitMcu) {
    bool idle = false;
    for (int i = 0; i < kMcuPolls && !idle; ++i) {
      plat::Sleep(kMcuGapMs);
      std::uint32_t v = 0;
      if (!ReadReg(io, a, kUsb, kMcuStatus, 1, &v)) return E_PG_WINDOWS_FAILED;
      idle = !(v & 1u);
    }
    if (!idle) return E_PG_WINDOWS_FAILED;
  }
  auto enable = [&](Space s, const BpSpace& sp) {
    // Having nothing to write counts as success, so the chain of checks below carries on.
    if (!sp.present || sp.en == En::kNone) return true;
    return sp.en == En::kByte ? WriteReg(io, a, s, kBpEnByte, 1, 0) : WriteReg(io, a, s, kBpEnWord, 2, 0);
  };
  auto points = [&](Space s, const BpSpace& sp) {
    for (int n = 0; sp.present && n < sp.count; ++n)
      if (!WriteReg(io, a, s, BpAddress(n), 2, 0)) return false;
    return true;
  };
  // Both enable registers go to 0 before any breakpoint changes, so no breakpoint is left enabled
  // while its value is being cleared. Chip 0x3101 shows the mix: a byte at 0xFC38 for PLA, a word
  // at 0xFC48 for USB.
  if (!enable(kPla, r->pla) || !enable(kUsb, r->usb) || !points(kPla, r->pla) || !points(kUsb, r->usb))
    return E_PG_WINDOWS_FAILED;
  if (r->sleepBeforeBa) plat::Sleep(3);
  // The base is written after the breakpoints, and is 0 on older rows but kBaPla or kBaUsb on
  // later ones.
  if (r->pla.present && !WriteReg(io, a, kPla, kBpBa, 2, r->pla.ba)) return E_PG_WINDOWS_FAILED;
  if (r->usb.present && !WriteReg(io, a, kUsb, kBpBa, 2, r->usb.ba)) return E_PG_WINDOWS_FAILED;
  return QM_ISRAM_ClearPatchCodeVersion(io, a);
}

PG_Status QM_USB_ISRAM_SubmitPatchCode(QmIoRequest* io, PgAdapter* a) { return SubmitImage(io, a, true); }
PG_Status QM_PLA_ISRAM_SubmitPatchCode(QmIoRequest* io, PgAdapter* a) { return SubmitImage(io, a, false); }

// Only 0x3003 has USB breakpoints to set. The enable mask is written last, once the base and all
// eight values are in place.
PG_Status QM_USB_ISRAM_ConfigBP(QmIoRequest* io, PgAdapter* a) {
  if (io->CurChipType != 0x3003) return E_PG_SUCCESS;
  if (PG_Status s = WriteChecked(io, a, kUsb, kBpBa, kBaUsb)) return s;
  for (int n = 0; n < 8; ++n)
    if (PG_Status s = WriteChecked(io, a, kUsb, BpAddress(n), kUsbBp3003[n])) return s;
  return WriteChecked(io, a, kUsb, kBpEnByte, kUsbBpEn3003);
}

// The table selects one of three ways: write BP_0 itself, set the enable register to 1, or set
// only its bit 0. The last keeps the other bits, so a value of 0x0006 becomes 0x0007.
PG_Status QM_PLA_ISRAM_EnableBP(QmIoRequest* io, PgAdapter* a) {
  const PlaBpRow* r = PlaBpOf(io->CurChipType);
  if (!r) return E_PG_SUCCESS;
  if (r->enableBp0) return WriteChecked(io, a, kPla, BpAddress(0), r->enableBp0);
  if (r->enableKind == 2) return WriteChecked(io, a, kPla, kBpEnByte, 0x0001);
  if (r->enableKind == 1) {
    std::uint32_t v = 0;
    if (!ReadReg(io, a, kPla, kBpEnByte, 2, &v)) return E_PG_WINDOWS_FAILED;
    return WriteChecked(io, a, kPla, kBpEnByte, static_cast<std::uint16_t>(v | 1u));
  }
  return E_PG_SUCCESS;
}

// Writes the base and, where the row has one, BP_0. For 0x1001 only the base is written here, as
// its BP_0 belongs to the enable step.
PG_Status QM_PLA_ISRAM_ConfigBP(QmIoRequest* io, PgAdapter* a) {
  if (const PlaBpRow* r = PlaBpOf(io->CurChipType)) {
    if (PG_Status s = WriteChecked(io, a, kPla, kBpBa, kBaPla)) return s;
    if (r->bp0)
      if (PG_Status s = WriteChecked(io, a, kPla, BpAddress(0), r->bp0)) return s;
  }
  // Enabling happens only for a flash target driven without the software waveform; other targets
  // finish with the breakpoints configured but not enabled by this function.
  if (FlashWithHardware(io)) return QM_PLA_ISRAM_EnableBP(io, a);
  Say(io, kMsgTrace, "#%d QM_PLA_ISRAM_EnableBP...\n", Nic(a));
  return E_PG_SUCCESS;
}

PG_Status QM_ISRAM_SubmitPatchCode(QmIoRequest* io, PgAdapter* a) {
  if ((io->CurChipFamily & kFamilyDash) || io->CurChipType == kDashChip) return E_PG_SUCCESS;
  // The backup has to come before the clearing, or it would save zeros.
  PG_Status s = QM_ISRAM_BackupBP(io, a);
  if (s == E_PG_SUCCESS) s = QM_ISRAM_DisableBP(io, a);
  if (s == E_PG_SUCCESS) {
    // The skip comes after the clearing, so with NpacodeFlag set the old breakpoints are gone
    // although no new image is loaded.
    if (io->NpacodeFlag) {
      Say(io, kMsgNormal, "#%d Skip submit patch code...\n", Nic(a));
      return E_PG_SUCCESS;
    }
    // Both images are uploaded before any breakpoint is configured, so the MCU is not directed at
    // a half-written patch.
    s = QM_USB_ISRAM_SubmitPatchCode(io, a);
    if (s == E_PG_SUCCESS) s = QM_PLA_ISRAM_SubmitPatchCode(io, a);
    if (s == E_PG_SUCCESS) {
      Say(io, kMsgTrace, "#%d QM_ISRAM_ConfigBP ====>\n", Nic(a));
      s = QM_USB_ISRAM_ConfigBP(io, a);
      if (s == E_PG_SUCCESS) s = QM_PLA_ISRAM_ConfigBP(io, a);
    }
  }
  // A failed read-back in any step is remembered in FakeChip as well as returned.
  if (s == E_PG_FAKE_CHIP_CHECK) io->FakeChip = 1;
  return s;
}

void BeforeBSFF(QmIoRequest* io, PgAdapter* a) {
  const std::uint8_t g = io->Caps.HwSuppBsffVer;
  bool ok = devctl::ClearBits(io, a, kPla, 0xC010, 1, 0x0F) && SetBits(io, a, kPla, 0xE85A, 1, 0x08) &&
            DisableTxRx(io, a) == 1;
  // Versions 2 and 3 wait for bit 9 of 0xE84E. Running out of polls is not treated as an error
  // here; only a failed read is.
  if (ok && (g == 2 || g == 3)) {
    for (int i = 0; i < kBorrowPolls; ++i) {
      plat::Sleep(1);
      std::uint32_t v = 0;
      if (!ReadReg(io, a, kPla, 0xE84E, 2, &v)) {
        ok = false;
        break;
      }
      if (v & (1u << 9)) break;
    }
  }
  if (!ok) Say(io, kMsgNormal, "#%d Set before BorrowSFF fail!!!\n", Nic(a));
}

void BorrowSFF(QmIoRequest* io, PgAdapter* a) {
  const std::uint8_t g = io->Caps.HwSuppBsffVer;
  auto steps = [&]() {
    // Versions up to 3 set bit 15 and then poll bit 9, again continuing when the polls run out.
    if (g <= 3) {
      if (!SetBits(io, a, kPla, 0xE8DE, 4, 1u << 15)) return false;
      for (int i = 0; i < kBorrowPolls; ++i) {
        plat::Sleep(1);
        std::uint32_t v = 0;
        if (!ReadReg(io, a, kPla, 0xE84E, 4, &v)) return false;
        if (v & (1u << 9)) break;
      }
    }
    if (io->FlashSwWaveform || g <= 1) {
      if (!SetBits(io, a, kPla, 0xE84E, 4, 1u << 15) || !SetBits(io, a, kPla, 0xE8DE, 4, 1u << 14)) return false;
    }
    if (!WriteReg(io, a, kPla, 0xD380, 4, 0) || !WriteReg(io, a, kPla, 0xD384, 4, 0)) return false;
    // With version 2 and no software waveform, the bit pair above is skipped and all four
    // registers are zeroed; version 3 zeroes only 0xD380 and 0xD384.
    if (g <= 2 && (!WriteReg(io, a, kPla, 0xD390, 4, 0) || !WriteReg(io, a, kPla, 0xD394, 4, 0))) return false;
    return true;
  };
  if (!steps()) Say(io, kMsgNormal, "#%d BorrowSFF fail!!!\n", Nic(a));
}

// Returns success even when a step fails, so callers learn of a failure only from the log.
PG_Status QM_ISRAM_PatchPGFlash(QmIoRequest* io, PgAdapter* a) {
  if (io->CurChipType == kDashChip) return E_PG_SUCCESS;
  if (!io->FlashSwWaveform && io->Caps.HwSuppBsffVer > 1) BeforeBSFF(io, a);
  BorrowSFF(io, a);
  return E_PG_SUCCESS;
}

}  // namespace otp
