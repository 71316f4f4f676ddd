#include "otpwriter/efuse/fuse_door.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "platform/station_ledger.h"

#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/switch_verdict.h"
#include "otpwriter/efuse/chain_ends.h"
#include "otpwriter/efuse/fuse_access.h"
#include "otpwriter/efuse/fuse_program.h"
#include "otpwriter/efuse/fuse_records.h"

namespace otp {
namespace {

int Nic(const PgAdapter* adapter) { return static_cast<int>(adapter->NicNumber); }

bool InArea(std::uint32_t at, std::uint32_t first, std::uint32_t end) { return at >= first && at < end; }

// Whether [at, at + len) touches a chain area (area 0, or area 1 of a chip
// that has one of its own).
bool TouchesChainArea(const FuseGeometry& g, std::uint32_t at, std::uint32_t len) {
  for (std::uint32_t p = at; p < at + len; ++p) {
    if (InArea(p, g.EfuseSkipByte, g.EfuseAutoloadEnd)) return true;
    if (g.HwSuppInternalEfuseVer != 0 && InArea(p, g.InternalEfuseStart, g.InternalEfuseEnd)) return true;
  }
  return false;
}

// Whether the dword at `position` lies in a chain area; on dual-block chips a
// position from block 1's start on names the block-1 copy of the dword that
// many bytes lower.
bool DwordInChainArea(const FuseGeometry& g, std::uint16_t position) {
  const std::uint32_t at =
      g.EfuseDualBlock && position >= g.EfuseBlock1StartPos ? position - g.EfuseBlock1StartPos : position;
  return TouchesChainArea(g, at, 4);
}

// The verdict, then the NODEID the image loads before and after `len` bytes
// at `at`.
PG_Status Admit(QmIoRequest* io, PgAdapter* a, std::uint32_t at, const std::uint8_t* bytes, std::uint32_t len) {
  if (PG_Status rc = FuseSwitchVerdict(io, a)) return rc;
  return PassFuseBytesNodeId(io, a, at, bytes, len);
}

// Admit for a dword mark: outside the chain areas its bytes leave the NODEID
// the image loads as it is.
PG_Status AdmitDword(QmIoRequest* io, PgAdapter* a, std::uint16_t position, std::uint32_t value) {
  const std::array<std::uint8_t, 4> bytes = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                             static_cast<std::uint8_t>(value >> 16),
                                             static_cast<std::uint8_t>(value >> 24)};
  return Admit(io, a, position, bytes.data(), 4);
}

// The NODEID the fuse image loads with `len` bytes at `at` written over it.
bool NodeIdWith(const QmIoRequest* io, const std::uint8_t* image, std::uint32_t at, const std::uint8_t* bytes,
                std::size_t len, std::uint8_t id[6]) {
  if (at >= kEfuseImageSize || len > kEfuseImageSize - at) return false;
  std::array<std::uint8_t, kEfuseImageSize> whole;
  std::copy(image, image + kEfuseImageSize, whole.begin());
  std::copy(bytes, bytes + len, whole.begin() + at);
  return FuseImageNodeId(io, whole, io->Fuse.EfuseAutoloadEnd, id);
}

std::uint32_t Dword(const std::uint8_t* b) {
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace

bool FuseSwitchOpen(const QmIoRequest* io) {
  return io->EepromSwitchCheck == kSwitchUnread || io->EepromSwitchCheck == kSwitchContradicted ||
         io->EepromSwitchCheck == kSwitchNotKept;
}

PG_Status FuseSwitchVerdict(QmIoRequest* io, PgAdapter* adapter) {
  if (!FuseSwitchOpen(io)) return E_PG_SUCCESS;
  SayColored(io, kMsgNormal, kColorError, "#%d The EEPROM type switch is not settled, no eFuse byte is written !!!\n",
             Nic(adapter));
  return E_PG_EEPROM_NOT_SUPPORT;
}

bool NotedNodeIdHandedOut(const QmIoRequest* io, const std::uint8_t* image, const CutNote& note, std::uint8_t id[6]) {
  if (!NodeIdWith(io, image, note.offset, note.bytes.data(), note.bytes.size(), id)) return false;
  if (std::all_of(id, id + 6, [](std::uint8_t b) { return b == 0xFF; }) ||
      std::all_of(id, id + 6, [](std::uint8_t b) { return b == 0x00; }))
    return false;
  std::uint64_t number = 0;
  for (int i = 0; i < 6; ++i) number = number << 8 | id[i];
  bool held = false;
  return plat::StationLedgerHas(plat::kStationLedgerName, number, &held) && held;
}

void SayNodeIdSpentByACutWrite(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t id[6]) {
  const std::uint8_t* image = ExpectedFuseImage(io);
  for (const CutNote& n : WriteNote(io, adapter, NoteMedium::kEfuse).Read({image, kEfuseImageSize})) {
    if (n.offset >= kEfuseImageSize || n.bytes.size() > kEfuseImageSize - n.offset) continue;
    // Not one byte of the write on the fuse: blank where it goes.
    if (!std::all_of(image + n.offset, image + n.offset + n.bytes.size(), [](std::uint8_t b) { return b == 0xFF; }))
      continue;
    std::uint8_t noted[6];
    if (!NotedNodeIdHandedOut(io, image, n, noted) || std::memcmp(noted, id, 6) != 0) continue;
    SayNodeIdSpentByACutWriteLine(io, adapter, id);
    return;
  }
}

FuseAppend::FuseAppend(QmIoRequest* io, PgAdapter* adapter)
    : io_(io), adapter_(adapter), note_(io, adapter, NoteMedium::kEfuse) {}

PG_Status FuseAppend::Check() const { return note_.Check(io_, adapter_); }

PG_Status FuseAppend::Begin(std::uint32_t at, const std::uint8_t* bytes, std::uint32_t len,
                            const std::uint8_t* nodeId) {
  open_ = false;
  if (!bytes || len == 0 || at >= kEfuseImageSize || len > kEfuseImageSize - at) return E_PG_WINDOWS_FAILED;
  if (PG_Status rc = FuseSwitchVerdict(io_, adapter_)) return rc;
  if (PG_Status rc = note_.Begin(io_, adapter_, {ExpectedFuseImage(io_), kEfuseImageSize}, at, bytes, len)) return rc;
  const PG_Status rc = nodeId ? HandOutNodeId(io_, adapter_, nodeId) : PassFuseBytesNodeId(io_, adapter_, at, bytes, len);
  if (rc != E_PG_SUCCESS) {
    // The note just put goes first: it is no cut write's.
    note_.Drop();
    std::uint8_t id[6];
    if (nodeId)
      SayNodeIdSpentByACutWrite(io_, adapter_, nodeId);
    else if (NodeIdWith(io_, ExpectedFuseImage(io_), at, bytes, len, id))
      SayNodeIdSpentByACutWrite(io_, adapter_, id);
    return rc;
  }
  at_ = at;
  len_ = len;
  done_ = 0;
  bytes_.assign(bytes, bytes + len);
  open_ = true;
  return E_PG_SUCCESS;
}

PG_Status FuseAppend::Resume(const CutNote& found, std::uint32_t cut) {
  open_ = false;
  const std::size_t len = found.bytes.size();
  if (cut == 0 || cut >= len || found.offset >= kEfuseImageSize || len > kEfuseImageSize - found.offset)
    return E_PG_WINDOWS_FAILED;
  if (PG_Status rc = FuseSwitchVerdict(io_, adapter_)) return rc;
  io_->EfuseAppendResumed = 1;
  at_ = found.offset;
  len_ = static_cast<std::uint32_t>(len);
  done_ = cut;
  bytes_ = found.bytes;
  resumed_ = found;
  open_ = true;
  return E_PG_SUCCESS;
}

void FuseAppend::Close(const CutNote& found) {
  open_ = false;
  io_->EfuseAppendResumed = 1;
  note_.Drop(found);
}

PG_Status FuseAppend::Write(std::uint32_t from, std::uint32_t count, FuseWriteMode mode, std::uint32_t* written) {
  *written = 0;
  // Nothing but the bytes of the append begun, under its note.
  if (!open_ || from < at_ || count > len_ || from - at_ > len_ - count) return E_PG_WINDOWS_FAILED;
  const std::uint8_t* bytes = bytes_.data() + (from - at_);
  QmIoRequest* io = io_;
  PgAdapter* a = adapter_;
  PG_Status rc = E_PG_SUCCESS;
  const bool records = mode == FuseWriteMode::kChipMode || mode == FuseWriteMode::kBytes;
  if (mode == FuseWriteMode::kEachDword) {
    for (std::uint32_t k = 0; k + 4 <= count; k += 4) {
      if ((rc = EFuseWriteDword(io, a, static_cast<std::uint16_t>(from + k), Dword(bytes + k))) != E_PG_SUCCESS) break;
      *written = k + 4;
    }
  } else if (records && io->Fuse.EfuseDwordOnly) {
    for (std::uint32_t k = 0; k + 4 <= count; k += 4) {
      // A dword takes one program only. The walker ends the chain at the first
      // 0xFF byte, so the bytes behind it in the same dword may already hold
      // programmed bits: such a dword is not programmed again but fails like a
      // write that did not take, and the record is zeroed there and appended
      // behind it.
      std::uint32_t now = 0;
      if ((rc = EFuseReadDword(io, a, static_cast<std::uint16_t>(from + k), &now)) != E_PG_SUCCESS) break;
      if (now != 0xFFFFFFFFu) {
        rc = E_PG_EFUSE_WRITE;
        break;
      }
      if ((rc = EFuseWriteDword(io, a, static_cast<std::uint16_t>(from + k), Dword(bytes + k))) != E_PG_SUCCESS) break;
      *written = k + 4;
    }
  } else if (mode == FuseWriteMode::kChipMode && io->Fuse.EfuseAccessVer == kFuseAccessDword) {
    std::uint16_t n = 0;
    rc = EFuseWriteTableEx(io, a, static_cast<std::uint16_t>(from), static_cast<std::uint16_t>(count), bytes, &n);
    *written = n;
  } else {
    for (std::uint32_t k = 0; k < count; ++k) {
      if (mode != FuseWriteMode::kEachByteSkipBlank || bytes[k] != 0xFF)
        if ((rc = EFuseWrite(io, a, static_cast<std::uint16_t>(from + k), bytes[k])) != E_PG_SUCCESS) break;
      *written = k + 1;
    }
  }
  if (from - at_ == done_) done_ += *written;
  if (rc == E_PG_SUCCESS && *written == count && done_ == len_) {
    note_.Drop();
    note_.Drop(resumed_);
    open_ = false;
  }
  return rc;
}

PG_Status FuseZeroRun::Begin(std::uint32_t at, std::uint32_t count) {
  open_ = false;
  if (count == 0 || at >= kEfuseImageSize || count > kEfuseImageSize - at) return E_PG_WINDOWS_FAILED;
  static constexpr std::array<std::uint8_t, kEfuseImageSize> kZeroes{};
  if (PG_Status rc = Admit(io_, adapter_, at, kZeroes.data(), count)) return rc;
  at_ = at;
  count_ = count;
  open_ = true;
  return E_PG_SUCCESS;
}

bool FuseZeroRun::Inside(std::uint32_t position, std::uint32_t len) const {
  return open_ && position >= at_ && len <= count_ && position - at_ <= count_ - len;
}

PG_Status FuseZeroRun::Byte(std::uint16_t position) {
  if (!Inside(position, 1)) return E_PG_WINDOWS_FAILED;
  return EFuseWrite(io_, adapter_, position, 0x00);
}

PG_Status FuseZeroRun::Dword(std::uint16_t position) {
  if (!Inside(position, 4)) return E_PG_WINDOWS_FAILED;
  const std::uint32_t copy = io_->Fuse.EfuseDualBlock ? io_->Fuse.EfuseBlock1StartPos : 0;
  return EFuseWriteDword(io_, adapter_, static_cast<std::uint16_t>(position + copy), 0);
}

PG_Status FuseZeroByte(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position) {
  FuseZeroRun run(io, adapter);
  if (PG_Status rc = run.Begin(position, 1)) return rc;
  return run.Byte(position);
}

PG_Status FuseZeroDword(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position) {
  FuseZeroRun run(io, adapter);
  if (PG_Status rc = run.Begin(position, 4)) return rc;
  return run.Dword(position);
}

PG_Status FuseMarkByte(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint8_t value) {
  if (value != 0x00 && TouchesChainArea(io->Fuse, position, 1)) return E_PG_WINDOWS_FAILED;
  if (PG_Status rc = Admit(io, adapter, position, &value, 1)) return rc;
  return EFuseWrite(io, adapter, position, value);
}

PG_Status FuseMarkDword(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint32_t value) {
  if (value != 0 && DwordInChainArea(io->Fuse, position)) return E_PG_WINDOWS_FAILED;
  if (PG_Status rc = AdmitDword(io, adapter, position, value)) return rc;
  return EFuseWriteDword(io, adapter, position, value);
}

PG_Status FuseMarkHiddenDword(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint32_t value) {
  // The bank's program command names a dword index of the fuse: one in a
  // chain area is never a key's.
  if (DwordInChainArea(io->Fuse, position)) return E_PG_WINDOWS_FAILED;
  if (PG_Status rc = AdmitDword(io, adapter, position, value)) return rc;
  return EFuseWriteBank3HideDword(io, adapter, position, value);
}

}  // namespace otp
