#include "otpwriter/efuse/key_region.h"

#include "otpwriter/chip/fuse_geometry.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/reg_poll.h"
#include "otpwriter/efuse/fuse_access.h"
#include "otpwriter/efuse/fuse_door.h"
#include "otpwriter/efuse/fuse_records.h"

namespace otp {
namespace {

constexpr std::uint16_t kProgramCommand = 0x4000;
constexpr std::uint32_t kProgramBusy = 1u << 14;
constexpr std::uint32_t kKeyInfoReady = 1u << 0;
constexpr std::uint32_t kKeyCompareFailed = 1u << 1;
constexpr std::uint8_t kKeyFormatVersion = 3;

int Nic(const PgAdapter* adapter) { return static_cast<int>(adapter->NicNumber); }
void Enter(QmIoRequest* io, PgAdapter* a, const char* name) { Say(io, kMsgTrace, "#%d %s ====>\n", Nic(a), name); }
void Leave(QmIoRequest* io, PgAdapter* a, const char* name) { Say(io, kMsgTrace, "#%d <==== %s\n", Nic(a), name); }

bool ReadReg16(QmIoRequest* io, PgAdapter* a, std::uint16_t address, std::uint32_t* value) {
  std::uint8_t b[2] = {0, 0};
  if (!DirectRead(io, a, kAccessPla, address, b, 2)) {
    NoteAccessFailure(io, a);
    return false;
  }
  *value = b[0] | static_cast<std::uint32_t>(b[1]) << 8;
  return true;
}

bool WriteReg(QmIoRequest* io, PgAdapter* a, std::uint16_t address, std::uint16_t width, std::uint32_t value) {
  std::uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
  if (!DirectWrite(io, a, kAccessPla, address, b, width)) {
    NoteAccessFailure(io, a);
    return false;
  }
  return true;
}

// The messages of one block's exchange.
struct BlockText {
  const char* dataFailed;
  const char* commandFailed;
  const char* commandPollFailed;
  const char* keyPollFailed;
  const char* keyPollFailedLog;
  const char* timedOut;
  const char* keyReadFailed;
  const char* compareFailed;
};
constexpr BlockText kBlock0 = {"EFuseWriteDword 1 reg=%x, dwdata=%x\n",
                               "EFuseWriteDword 1 EfCmd = %x\n",
                               "Check EFuse write access flag failed.\n",
                               "Check EFuse key info flag failed.\n",
                               "Check EFuse  key info flag failed.\n",
                               "EFuse write access flag not changed.\n",
                               "Check EFuse key info flag 1 failed.\n",
                               "Compare EFuse key failed.\n"};
constexpr BlockText kBlock1 = {"EFuseWriteDword Block 1 reg=%x, dwdata=%x\n",
                               "EFuseWriteDword Block 1 EfCmd = %x\n",
                               "Check EFuse Block 1 write access flag failed.\n",
                               "Check EFuse Block 1 key info flag failed.\n",
                               "Check EFuse Block 1 key info flag failed.\n",
                               "EFuse Block 1 write access flag not changed.\n",
                               "Check EFuse Block 1 key info flag 1 failed.\n",
                               "Compare EFuse Block 1 key failed.\n"};

// The version-2 command register; the key info flag answers in 0xDD0C.
constexpr BusyReg kCommandReg = {kAccessPla, kFuseCommandReg, 2, kFusePollLimit, kCtlFuse, 0xC000};
constexpr BusyReg kKeyStatus = {kAccessPla, kFuseKeyStatusReg, 2, kFusePollLimit, kCtlFuse, 0};

// Data, command, then the handshake: the command done and the key info ready,
// and the chip's compare of what it stored.
PG_Status WriteHiddenBlock(QmIoRequest* io, PgAdapter* a, std::uint16_t p, std::uint32_t x, std::uint32_t index,
                           const BlockText& t) {
  const std::uint32_t cmd = kProgramCommand | (index & 0x1FF);
  if (!EnsureControllerIdle(io, a, kCommandReg)) {
    Say(io, kMsgNormal, t.commandFailed, cmd);
    return E_PG_EFUSE_WRITE;
  }
  if (!WriteReg(io, a, kFuseDataReg, 4, x)) {
    Say(io, kMsgNormal, t.dataFailed, p, x);
    return E_PG_EFUSE_WRITE;
  }
  switch (IssueAndWait(io, a, kCommandReg, cmd, kProgramBusy).how) {
    case Issue::kDone: break;
    case Issue::kNotIdle:
    case Issue::kWriteFailed:
      Say(io, kMsgNormal, t.commandFailed, cmd);
      return E_PG_EFUSE_WRITE;
    case Issue::kReadFailed:
      Say(io, kMsgNormal, "%s", t.commandPollFailed);
      return E_PG_EFUSE_WRITE;
    case Issue::kTimedOut:
      Say(io, kMsgNormal, "%s", t.timedOut);
      return E_PG_EFUSE_WRITE;
  }
  std::uint32_t status = 0;
  switch (PollUntil(io, a, kKeyStatus, [](std::uint32_t v) { return (v & kKeyInfoReady) != 0; }, &status)) {
    case Poll::kDone: break;
    case Poll::kReadFailed:
      PrintMsg(io, kMsgNormal, "%s", t.keyPollFailed);
      PrintMsgToLog(io, kMsgNormal, io->LogStream, "%s", t.keyPollFailedLog);
      return E_PG_EFUSE_WRITE;
    case Poll::kTimedOut:
      Say(io, kMsgNormal, "%s", t.timedOut);
      return E_PG_EFUSE_WRITE;
  }
  if (!ReadReg16(io, a, kFuseKeyStatusReg, &status)) {
    Say(io, kMsgNormal, "%s", t.keyReadFailed);
    return E_PG_EFUSE_WRITE;
  }
  if (status & kKeyCompareFailed) {
    Say(io, kMsgNormal, "%s", t.compareFailed);
    return E_PG_EFUSE_WRITE;
  }
  return E_PG_SUCCESS;
}

void RetriesExceeded(QmIoRequest* io) {
  SayColored(io, kMsgNormal, kColorError, "Write Efuse Failed !!! retry times exceed\n");
  io->EfuseIoErrFlags |= kEfuseErrRetryExceeded;
}

}  // namespace

PG_Status EfuseGetNumberOfKey(QmIoRequest* io, PgAdapter* adapter, std::uint8_t* count) {
  Enter(io, adapter, "EfuseGetNumberOfKey");
  PG_Status rc = E_PG_SUCCESS;
  if (io->Fuse.HwSuppOtpVer != kKeyFormatVersion) {
    Say(io, kMsgNormal, "#%d Get number of key from Efuse fail !!!\n", Nic(adapter));
    rc = E_PG_EFUSE_FATAL;
  } else {
    std::uint32_t marker = 0;
    std::uint8_t used = 0;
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
  if ((slot != 1 && slot != 2) || length < 2 || !data) return leave(E_PG_WINDOWS_FAILED);
  const std::uint32_t keyBytes = length - 1u;
  if (keyBytes > KeyRoom(slot)) {
    PrintMsg(io, kMsgNormal, "\n EFuse is Full\n");
    return leave(E_PG_EFUSE_FULL);
  }
  const std::uint16_t marker = KeyMarker(slot);
  PG_Status rc = FuseMarkDword(io, adapter, marker, 0);
  if (rc == E_PG_SUCCESS && io->Fuse.EfuseDualBlock)
    rc = FuseMarkDword(io, adapter, static_cast<std::uint16_t>(marker + kDualBlockOffset), 0);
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
      if (at < length) dw |= static_cast<std::uint32_t>(data[at]) << (8 * k);
    }
    const std::uint16_t p = static_cast<std::uint16_t>(start + i);
    rc = EFuseWriteBank3HideDword(io, adapter, p, dw);
    if (rc != E_PG_SUCCESS) {
      SayColored(io, kMsgNormal, kColorError, "#%d Key data Error. offset = %2.2X, data = %08X\n", nic, p, dw);
      ++io->EfuseRetryCount;
      break;
    }
  }
  if (io->EfuseRetryCount > kEfuseRetryLimit) {
    RetriesExceeded(io);
    return leave(E_PG_EFUSE_RETRY_EXCEED);
  }
  return leave(rc);
}

PG_Status EFuseWriteBank3HideDword(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint32_t value) {
  Enter(io, adapter, "EFuseWriteBank3HideDword");
  const bool enabled = EFuseWriteEnabled(io, adapter);
  PG_Status rc = E_PG_SUCCESS;
  std::uint16_t p = position;
  const bool dualV3 = io->Fuse.EfuseDualBlock && io->Fuse.HwSuppOtpVer == kKeyFormatVersion;
  if (io->Fuse.EfuseAccessVer != kFuseAccessDword) {
    Say(io, kMsgNormal, "#%d Not support DWORD Write Efuse!!!\n", Nic(adapter));
    rc = E_PG_EFUSE_CHANNEL_ACCESS;
  } else if (!io->Caps.HwSuppDashFw) {
    Say(io, kMsgNormal, "#%d Not support Write Efuse Bank 3!!!\n", Nic(adapter));
    rc = E_PG_EFUSE_CHANNEL_ACCESS;
  } else if (p % 4 != 0) {
    Say(io, kMsgNormal, "Please use DWORD access Efuse!!! Reg = %x\n", p);
    rc = E_PG_EFUSE_WRITE;
  }
  if (rc == E_PG_SUCCESS) {
    if (dualV3 && p >= kDualBlockOffset) p = static_cast<std::uint16_t>(p - kDualBlockOffset);
    Say(io, kMsgTrace, "#%d reg = %x, dwdata = %x\n", Nic(adapter), p, value);
    if (!enabled) {
      // The controller refuses a program command without the write enable.
      Say(io, kMsgNormal, kBlock0.commandFailed, kProgramCommand | ((p >> 2) & 0x1FF));
      rc = E_PG_EFUSE_WRITE;
    } else {
      rc = WriteHiddenBlock(io, adapter, p, value, p >> 2, kBlock0);
    }
    // The block-1 copy: the dword 1,024 bytes on, within the 2,048-byte space.
    if (rc == E_PG_SUCCESS && dualV3)
      rc = WriteHiddenBlock(io, adapter, p, value, ((p + kDualBlockOffset) % kFuseIndexSpace) >> 2, kBlock1);
  }
  DisableEFuseWrite(io, adapter);
  Leave(io, adapter, "EFuseWriteBank3HideDword");
  return rc;
}

}  // namespace otp
