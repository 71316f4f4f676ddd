/*
 * Counts the used key slots of the fuse and programs a key into one of them. Both entry points
 * first require the chip's OTP version to match, since the slot layout exists only there. The
 * count comes from the marker dwords alone, and the write programs those same markers before the
 * key bytes. Failed writes add to a retry counter kept in the request, so the limit spans calls.
 */
#include "otpwriter/efuse/key_region.h"

#include "otpwriter/chip/fuse_geometry.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/efuse/fuse_access.h"
#include "otpwriter/efuse/fuse_door.h"
#include "otpwriter/efuse/fuse_records.h"

namespace otp {
namespace {

constexpr std::uint8_t kKeyFormatVersion = 3;

int Nic(const PgAdapter* adapter) { return static_cast<int>(adapter->NicNumber); }
void Enter(QmIoRequest* io, PgAdapter* a, const char* name) { Say(io, kMsgTrace, "#%d %s ====>\n", Nic(a), name); }
void Leave(QmIoRequest* io, PgAdapter* a, const char* name) { Say(io, kMsgTrace, "#%d <==== %s\n", Nic(a), name); }

void RetriesExceeded(QmIoRequest* io) {
  SayColored(io, kMsgNormal, kColorError, "Write Efuse Failed !!! retry times exceed\n");
  io->EfuseIoErrFlags |= kEfuseErrRetryExceeded;
}

}  // namespace

// On an unsupported OTP version *count is left untouched, so the caller must initialise it.
PG_Status EfuseGetNumberOfKey(QmIoRequest* io, PgAdapter* adapter, std::uint8_t* count) {
  Enter(io, adapter, "EfuseGetNumberOfKey");
  PG_Status rc = E_PG_SUCCESS;
  if (io->Fuse.HwSuppOtpVer != kKeyFormatVersion) {
    Say(io, kMsgNormal, "#%d Get number of key from Efuse fail !!!\n", Nic(adapter));
    rc = E_PG_EFUSE_FATAL;
  } else {
    std::uint32_t marker = 0;
    std::uint8_t used = 0;
    // Slot 2 is asked first because its data, 0x180 to 0x1AF, covers slot 1's range from 0x198:
    // once it is used, no room is left whatever marker 1 says.
    rc = EFuseReadDword(io, adapter, KeyMarker(2), &marker);
    if (rc == E_PG_SUCCESS && marker == 0) {
      used = 2;
    } else if (rc == E_PG_SUCCESS) {
      rc = EFuseReadDword(io, adapter, KeyMarker(1), &marker);
      if (rc == E_PG_SUCCESS) used = marker == 0 ? 1 : 0;
    }
    if (rc != E_PG_SUCCESS) {
      // Unknown: counted as full, so that no key goes over one already there.
      used = 2;
      Say(io, kMsgNormal, "#%d Get number of key from Efuse fail !!!\n", Nic(adapter));
    }
    *count = used;
  }
  Leave(io, adapter, "EfuseGetNumberOfKey");
  return rc;
}

PG_Status EfuseWriteKeyRegion(QmIoRequest* io, PgAdapter* adapter, std::uint8_t slot, const std::uint8_t* data,
                              std::uint16_t length) {
  Enter(io, adapter, "EfuseWriteKeyRegion");
  auto leave = [&](PG_Status rc) {
    Leave(io, adapter, "EfuseWriteKeyRegion");
    return rc;
  };
  const int nic = Nic(adapter);
  if (io->Fuse.HwSuppOtpVer != kKeyFormatVersion || !io->Caps.HwSuppDashFw) return leave(E_PG_WINDOWS_FAILED);
  if (io->EfuseRetryCount > kEfuseRetryLimit) {
    RetriesExceeded(io);
    return leave(E_PG_EFUSE_RETRY_EXCEED);
  }
  // The slot must be checked before KeyRoom, which would compute a room for any number, such as 72
  // bytes for slot 3.
  if ((slot != 1 && slot != 2) || length < 2 || !data) return leave(E_PG_WINDOWS_FAILED);
  // Data byte 0 is the slot number and is not programmed: for slot 1, length 25 gives 24 bytes and
  // fits, 26 is refused.
  const std::uint32_t keyBytes = length - 1u;
  if (keyBytes > KeyRoom(slot)) {
    PrintMsg(io, kMsgNormal, "\n EFuse is Full\n");
    return leave(E_PG_EFUSE_FULL);
  }
  const std::uint16_t marker = KeyMarker(slot);
  PG_Status rc = FuseMarkDword(io, adapter, marker, 0);
  if (rc == E_PG_SUCCESS && io->Fuse.EfuseDualBlock)
    rc = FuseMarkDword(io, adapter, static_cast<std::uint16_t>(marker + kDualBlockOffset), 0);
  // Returning here means no key byte is programmed unless every marker write succeeded.
  if (rc != E_PG_SUCCESS) {
    SayColored(io, kMsgNormal, kColorError, "#%d Number of key Error. wDataPos = %X, data = %08X\n", nic, marker, 0u);
    ++io->EfuseRetryCount;
    return leave(rc);
  }
  const std::uint16_t start = KeyDataStart(slot);
  for (std::uint32_t i = 0; i < keyBytes; i += 4) {
    // Key bytes are data bytes 1 on; a key whose length is no whole number of
    // dwords is padded with 0x00, as the CFG parser pads it.
    std::uint32_t dw = 0;
    for (std::uint32_t k = 0; k < 4; ++k) {
      const std::uint32_t at = 1 + i + k;
      // Lowest byte first: with length 6 the second dword holds only data[5], in bits 0 to 7. Both
      // rooms are multiples of 4, so padding never passes the slot's end.
      if (at < length) dw |= static_cast<std::uint32_t>(data[at]) << (8 * k);
    }
    const std::uint16_t p = static_cast<std::uint16_t>(start + i);
    rc = FuseMarkHiddenDword(io, adapter, p, dw);
    if (rc != E_PG_SUCCESS) {
      SayColored(io, kMsgNormal, kColorError, "#%d Key data Error. offset = %2.2X, data = %08X\n", nic, p, dw);
      ++io->EfuseRetryCount;
      break;
    }
  }
  // A failure that pushes the counter past the limit is reported as exhausted retries instead of
  // the write's own code.
  if (io->EfuseRetryCount > kEfuseRetryLimit) {
    RetriesExceeded(io);
    return leave(E_PG_EFUSE_RETRY_EXCEED);
  }
  return leave(rc);
}

}  // namespace otp
