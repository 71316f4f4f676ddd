/*
 * Appends patch bytes to the chain of the fuse or the EEPROM, and invalidates the copies of a
 * patch that already stand there. An append hands the caller's bytes straight to the medium's
 * chain appender, with the texts for its messages. A clear searches the images held in the
 * request, not the device: one shared walk finds the copies, and a callback for the medium turns
 * each into invalid commands. The images must therefore be up to date before a clear, since a copy
 * missing from them is not found.
 */
#include "otpwriter/efuse/fuse_ext_patch.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/eeprom/eeprom_records.h"
#include "otpwriter/efuse/fuse_access.h"
#include "otpwriter/efuse/fuse_records.h"

namespace otp {
namespace {

int Nic(const PgAdapter* adapter) { return static_cast<int>(adapter->NicNumber); }
void Enter(QmIoRequest* io, PgAdapter* a, const char* name) { Say(io, kMsgTrace, "#%d %s ====>\n", Nic(a), name); }
void Leave(QmIoRequest* io, PgAdapter* a, const char* name) { Say(io, kMsgTrace, "#%d <==== %s\n", Nic(a), name); }

// A family of 0 on the adapter means it has none of its own, and the request's current family is
// used.
std::uint32_t Family(const QmIoRequest* io, const PgAdapter* a) {
  return a->ChipFamily ? a->ChipFamily : io->CurChipFamily;
}

constexpr EfuseAppendText kPatchText = {"Wr EXTPATCH Efuse is full!!!\n", "Wr EXTPATCH 2 Efuse is full!!!\n",
                                        "Wr EXTPATCH failed!!!\n", "Efuse External Patch write data error!!!\n"};

constexpr EepromAppendText kEepromPatchText = {"Wr EXTPATCH Eeprom is full!!!\n", "Wr EXTPATCH 2 Eeprom is full!!!\n",
                                                "Eeprom Write EXTPATCH data error!!!\n"};

// Every copy of the patch in a medium's image [start, end): a record of the
// patch's first-command tags followed by the patch's bytes. `invalidate`
// turns one copy into invalid commands (0 or the failing code and position).
template <typename Invalidate>
PG_Status ClearPatchCopies(QmIoRequest* io, PgAdapter* a, const ExtPatchSlot& slot,
                           std::span<const std::uint8_t> image, std::uint32_t start, const char* medium,
                           Invalidate invalidate) {
  const std::uint32_t end = static_cast<std::uint32_t>(image.size());
  // The patch bytes begin kPatchDataOffset into the slot's image; what stands before them is not
  // compared with the chain.
  const std::uint8_t* patch = slot.Image + kPatchDataOffset;
  const std::uint32_t family = Family(io, a);
  OtpChainWalker walk(io->Fuse.HwSuppOtpVer, image, start, end);
  OtpRecord rec;
  while (walk.Next(rec)) {
    // A UPHY record on a family outside these masks ends the whole clear with an argument error
    // instead of being skipped. Copies found ahead of it are already invalidated by then.
    if (rec.type == kOtpUphy2Access && !(family & (kFamilyFe | kFamilyGbe | kFamily2500))) return E_PG_INPUT_ARGS_ERROR;
    if (rec.type == kOtpUphy3Access && !(family & (kFamilyGbe | kFamily2500))) return E_PG_INPUT_ARGS_ERROR;
    // Only the first record is compared by its tags; any further records of the patch are covered
    // by the byte comparison. The range test stands before memcmp so that a copy cut off by the
    // end of the image is not read past it.
    const bool match = rec.complete && rec.type == slot.CmdTypeTag && rec.address == slot.CmdAddressTag &&
                       rec.lengthTag == slot.CmdLengthTag && rec.pos + slot.DataLength <= end &&
                       std::memcmp(image.data() + rec.pos, patch, slot.DataLength) == 0;
    if (!match) continue;
    // For a 12-byte copy at 0x40 the callback gets 0x40 and the walk resumes at 0x4C. The failure
    // position starts as the copy's own, so a refusal that sets none, such as a misaligned start,
    // still reports where the copy stands.
    const std::uint32_t at = static_cast<std::uint32_t>(rec.pos);
    std::uint32_t failedAt = at;
    const PG_Status rc = invalidate(at, &failedAt);
    if (rc != E_PG_SUCCESS) {
      SayColored(io, kMsgNormal, kColorError, "#%d Clear %s External Patch Fail, PatchNumber = 0x%lX Reg = 0x%X\n",
                 Nic(a), medium, slot.PatchNumber, failedAt);
      return rc;
    }
    // Go on behind this copy: a patch may stand in the chain more than once.
    walk = OtpChainWalker(io->Fuse.HwSuppOtpVer, image, at + slot.DataLength, end);
  }
  // Finding no copy at all is a success too.
  return E_PG_SUCCESS;
}

// The fuse image as last read, area 0.
PG_Status ClearEfusePatch(QmIoRequest* io, PgAdapter* a, const ExtPatchSlot& slot) {
  // The smallest of the three limits wins, so the walk stays in area 0 and the span never reaches
  // past the image buffer.
  const std::uint32_t end = std::min<std::uint32_t>(
      {io->Fuse.EfuseAutoloadEnd, io->Fuse.EfuseTotalSize, static_cast<std::uint32_t>(kEfuseImageSize)});
  const std::span<const std::uint8_t> image(ReadFuseImage(io), end);
  return ClearPatchCopies(io, a, slot, image, io->Fuse.EfuseSkipByte, "Efuse",
                          [&](std::uint32_t at, std::uint32_t* failedAt) -> PG_Status {
                            // Alignment is tested before the first dword is zeroed, so a copy that
                            // a dword-only fuse cannot clear is left whole.
                            PG_Status rc = CheckEfuseAlign(io, a, at, slot.DataLength);
                            if (rc == E_PG_SUCCESS) rc = EfuseInvalidateRun(io, a, at, slot.DataLength, failedAt);
                            return rc;
                          });
}

// The EEPROM image as last dumped, from EepromSkipByte to EepromUsableEnd;
// byte by byte on the part.
PG_Status ClearEepromPatch(QmIoRequest* io, PgAdapter* a, const ExtPatchSlot& slot) {
  // EepromUsableEnd may be larger than the buffer, hence the cap.
  const std::uint32_t end = std::min<std::uint32_t>(io->EepromUsableEnd, kEepromImageSize);
  const std::span<const std::uint8_t> image(io->EepromImage, end);
  return ClearPatchCopies(io, a, slot, image, io->Caps.EepromSkipByte, "EEPROM",
                          [&](std::uint32_t at, std::uint32_t* failedAt) -> PG_Status {
                            for (std::uint32_t i = 0; i < slot.DataLength; ++i) {
                              *failedAt = at + i;
                              // The position is stored before the write, so it names the byte that
                              // failed. The bytes before it are already invalid and stay so.
                              const PG_Status rc =
                                  EepromWriteInvalidCommand(io, a, static_cast<std::uint16_t>(at + i));
                              if (rc != E_PG_SUCCESS) return rc;
                            }
                            return E_PG_SUCCESS;
                          });
}

}  // namespace

PG_Status ComponentWriteExternalPatch(QmIoRequest* io, PgAdapter* adapter, std::uint32_t medium,
                                      std::uint16_t length, const std::uint8_t* data) {
  if (medium != kMediumEfuse && medium != kMediumEeprom) return kExtPatchMediumUnsupported;
  // The clear applies the same upper limit, so whatever is appended here is short enough to be
  // cleared again.
  if (length == 0 || !data || length > kPatchDataMax) return E_PG_WINDOWS_FAILED;
  Enter(io, adapter, "ComponentWriteExternalPatch");
  const PG_Status rc = medium == kMediumEfuse ? EfuseAppendChainBytes(io, adapter, data, length, kPatchText)
                                              : EepromAppendChainBytes(io, adapter, data, length, kEepromPatchText);
  Leave(io, adapter, "ComponentWriteExternalPatch");
  return rc;
}

PG_Status ComponentClearExternalPatch(QmIoRequest* io, PgAdapter* adapter, std::uint32_t medium,
                                      const ExtPatchSlot* slot) {
  if (medium == kMediumFlash) {
    Say(io, kMsgNormal, "#%d Clear External Patch does Not support for PG Flash.\n", Nic(adapter));
    return kExtPatchMediumUnsupported;
  }
  if (medium != kMediumEfuse && medium != kMediumEeprom) return kExtPatchMediumUnsupported;
  if (!slot) {
    Say(io, kMsgNormal, "#%d pExtPatchTable = NULL.\n", Nic(adapter));
    return E_PG_INPUT_ARGS_ERROR;
  }
  // A length of 0 must not reach the walk: comparing no bytes would succeed, and the walk would
  // resume at the same copy without ever moving on.
  if (slot->DataLength == 0 || slot->DataLength > kPatchDataMax) {
    Say(io, kMsgNormal, "#%d Invalid Patch Length = %X.\n", Nic(adapter), slot->DataLength);
    return E_PG_INPUT_ARGS_ERROR;
  }
  Enter(io, adapter, "ComponentClearExternalPatch");
  const PG_Status rc =
      medium == kMediumEfuse ? ClearEfusePatch(io, adapter, *slot) : ClearEepromPatch(io, adapter, *slot);
  Leave(io, adapter, "ComponentClearExternalPatch");
  return rc;
}

}  // namespace otp
