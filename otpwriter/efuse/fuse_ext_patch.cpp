#include "otpwriter/efuse/fuse_ext_patch.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/efuse/fuse_access.h"
#include "otpwriter/efuse/fuse_records.h"

namespace otp {
namespace {

int Nic(const PgAdapter* adapter) { return static_cast<int>(adapter->NicNumber); }
void Enter(QmIoRequest* io, PgAdapter* a, const char* name) { Say(io, kMsgTrace, "#%d %s ====>\n", Nic(a), name); }
void Leave(QmIoRequest* io, PgAdapter* a, const char* name) { Say(io, kMsgTrace, "#%d <==== %s\n", Nic(a), name); }

std::uint32_t Family(const QmIoRequest* io, const PgAdapter* a) {
  return a->ChipFamily ? a->ChipFamily : io->CurChipFamily;
}

constexpr EfuseAppendText kPatchText = {"Wr EXTPATCH Efuse is full!!!\n", "Wr EXTPATCH 2 Efuse is full!!!\n",
                                        "Wr EXTPATCH failed!!!\n", "Efuse External Patch write data error!!!\n"};

// Every copy of the patch in the fuse image as last read.
PG_Status ClearEfusePatch(QmIoRequest* io, PgAdapter* a, const ExtPatchSlot& slot) {
  const std::uint8_t otpVer = io->Fuse.HwSuppOtpVer;
  const std::uint32_t end = std::min<std::uint32_t>(
      {io->Fuse.EfuseAutoloadEnd, io->Fuse.EfuseTotalSize, static_cast<std::uint32_t>(kEfuseImageSize)});
  const std::span<const std::uint8_t> image(ReadFuseImage(io), end);
  const std::uint8_t* patch = slot.Image + kPatchDataOffset;
  const std::uint32_t family = Family(io, a);
  OtpChainWalker walk(otpVer, image, io->Fuse.EfuseSkipByte, end);
  OtpRecord rec;
  while (walk.Next(rec)) {
    if (rec.type == kOtpUphy2Access && !(family & (kFamilyFe | kFamilyGbe | kFamily2500))) return E_PG_INPUT_ARGS_ERROR;
    if (rec.type == kOtpUphy3Access && !(family & (kFamilyGbe | kFamily2500))) return E_PG_INPUT_ARGS_ERROR;
    const bool match = rec.complete && rec.type == slot.CmdTypeTag && rec.address == slot.CmdAddressTag &&
                       rec.lengthTag == slot.CmdLengthTag && rec.pos + slot.DataLength <= end &&
                       std::memcmp(image.data() + rec.pos, patch, slot.DataLength) == 0;
    if (!match) continue;
    const std::uint32_t at = static_cast<std::uint32_t>(rec.pos);
    std::uint32_t failedAt = at;
    PG_Status rc = CheckEfuseAlign(io, a, at, slot.DataLength);
    if (rc == E_PG_SUCCESS) rc = EfuseInvalidateRun(io, a, at, slot.DataLength, &failedAt);
    if (rc != E_PG_SUCCESS) {
      SayColored(io, kMsgNormal, kColorError, "#%d Clear %s External Patch Fail, PatchNumber = 0x%lX Reg = 0x%X\n",
                 Nic(a), "Efuse", slot.PatchNumber, failedAt);
      return rc;
    }
    // Go on behind this copy: a patch may stand in the chain more than once.
    walk = OtpChainWalker(otpVer, image, at + slot.DataLength, end);
  }
  return E_PG_SUCCESS;
}

}  // namespace

PG_Status ComponentWriteExternalPatch(QmIoRequest* io, PgAdapter* adapter, std::uint32_t medium,
                                      std::uint16_t length, const std::uint8_t* data) {
  if (medium != kMediumEfuse) return kExtPatchMediumUnsupported;
  if (length == 0 || !data || length > kPatchDataMax) return E_PG_WINDOWS_FAILED;
  Enter(io, adapter, "ComponentWriteExternalPatch");
  const PG_Status rc = EfuseAppendChainBytes(io, adapter, data, length, kPatchText);
  Leave(io, adapter, "ComponentWriteExternalPatch");
  return rc;
}

PG_Status ComponentClearExternalPatch(QmIoRequest* io, PgAdapter* adapter, std::uint32_t medium,
                                      const ExtPatchSlot* slot) {
  if (medium == kMediumFlash) {
    Say(io, kMsgNormal, "#%d Clear External Patch does Not support for PG Flash.\n", Nic(adapter));
    return kExtPatchMediumUnsupported;
  }
  if (medium != kMediumEfuse) return kExtPatchMediumUnsupported;
  if (!slot) {
    Say(io, kMsgNormal, "#%d pExtPatchTable = NULL.\n", Nic(adapter));
    return E_PG_INPUT_ARGS_ERROR;
  }
  if (slot->DataLength == 0 || slot->DataLength > kPatchDataMax) {
    Say(io, kMsgNormal, "#%d Invalid Patch Length = %X.\n", Nic(adapter), slot->DataLength);
    return E_PG_INPUT_ARGS_ERROR;
  }
  Enter(io, adapter, "ComponentClearExternalPatch");
  const PG_Status rc = ClearEfusePatch(io, adapter, *slot);
  Leave(io, adapter, "ComponentClearExternalPatch");
  return rc;
}

}  // namespace otp
