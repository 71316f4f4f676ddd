// Register access of Otpwriter: every chip register the tool reads or writes
// goes through here. An access (access type, 16-bit address, 1 to 4,096 bytes)
// becomes one or two register-block requests of Linkprobe; this layer picks the
// register space, the byte enables and the retries, prints the register dump of
// a failed access, and offers the composite accesses the chip code needs.
//
// Caller convention: DirectRead and DirectWrite do not check presence. After a
// failed access the caller runs NoteAccessFailure (the presence check, which
// sets the hardware-lost latch when the adapter is gone); every composite
// operation below does so itself.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// Access types: register space, read attempts, tolerated failure.
inline constexpr std::uint8_t kAccessUsb = 0;          // USB, up to 5 read attempts
inline constexpr std::uint8_t kAccessPla = 1;          // PLA, up to 5 read attempts
inline constexpr std::uint8_t kAccessUsbOnce = 2;      // USB, 1 attempt
inline constexpr std::uint8_t kAccessPlaOnce = 3;      // PLA, 1 attempt
inline constexpr std::uint8_t kAccessUsbTolerant = 4;  // USB, 1 attempt, failure reported as success
inline constexpr std::uint8_t kAccessPlaTolerant = 5;  // PLA, 1 attempt, failure reported as success

inline constexpr std::uint8_t kSpaceUsbByte = 0;
inline constexpr std::uint8_t kSpacePlaByte = 1;
inline constexpr std::uint16_t kMaxRegSizeDefault = 4096;
inline constexpr int kReadAttempts = 5;

// The register space an access type names (1 PLA, 0 USB).
std::uint8_t SpaceOfAccessType(std::uint8_t type);

// Byte-enable mask of a write of `length` bytes at `address`.
std::uint8_t GetByteEnable(std::uint16_t address, std::uint16_t length);

// 1 success, 0 failure.
int DirectRead(QmIoRequest* io, PgAdapter* adapter, std::uint8_t type, std::uint16_t address, std::uint8_t* buffer,
               std::uint16_t length);
int DirectWrite(QmIoRequest* io, PgAdapter* adapter, std::uint8_t type, std::uint16_t address,
                const std::uint8_t* data, std::uint16_t length);

// Writers: the value little-endian in 1, 2 or 4 bytes; a failure runs the
// presence check. Results as DirectWrite.
int DirectWriteUchar(QmIoRequest* io, PgAdapter* adapter, std::uint8_t type, std::uint16_t address,
                     std::uint8_t value);
int DirectWriteUshort(QmIoRequest* io, PgAdapter* adapter, std::uint8_t type, std::uint16_t address,
                      std::uint16_t value);
int DirectWriteUlong(QmIoRequest* io, PgAdapter* adapter, std::uint8_t type, std::uint16_t address,
                     std::uint32_t value);
int DirectWriteBuffer(QmIoRequest* io, PgAdapter* adapter, std::uint8_t type, std::uint16_t address,
                      const std::uint8_t* data, std::uint16_t length);
// The low `width` bytes (1 to 4) of `value`, little-endian; as the writers.
int DirectWriteValue(QmIoRequest* io, PgAdapter* adapter, std::uint8_t type, std::uint16_t address,
                     std::uint16_t width, std::uint32_t value);
// A register of 1 to 4 bytes read as a little-endian value. A failure runs the
// presence check and leaves *value as it was. 1/0.
int DirectReadValue(QmIoRequest* io, PgAdapter* adapter, std::uint8_t type, std::uint16_t address,
                    std::uint16_t width, std::uint32_t* value);

// Presence check after a failed access: 1 adapter present, 0 lost.
int CheckHwRetry(QmIoRequest* io, PgAdapter* adapter);
// The caller convention in one call: the presence check, and the latch set
// when it fails.
void NoteAccessFailure(QmIoRequest* io, PgAdapter* adapter);

// GPHY registers through the OCP base register. 0 or PG_STATUS_GPHY_READ /
// PG_STATUS_GPHY_WRITE.
PG_Status ReadGPhyUshort(QmIoRequest* io, PgAdapter* adapter, std::uint16_t base, std::uint16_t reg,
                         std::uint16_t* value);
PG_Status WriteGPhyUshort(QmIoRequest* io, PgAdapter* adapter, std::uint16_t base, std::uint16_t reg,
                          std::uint16_t value);

// ERI channel: PLA 0xE8E4 command and status, PLA 0xE8E0 data. 0 or
// PG_STATUS_ERI_READ / PG_STATUS_ERI_WRITE. `type` is not used.
inline constexpr std::uint16_t kEriCommandReg = 0xE8E4;
inline constexpr std::uint16_t kEriDataReg = 0xE8E0;
inline constexpr int kEriPolls = 51;
std::uint32_t EriCommandWord(std::uint16_t regOffset, std::uint16_t regAddr, bool write);
PG_Status ReadERIChannel(QmIoRequest* io, PgAdapter* adapter, std::uint8_t type, std::uint16_t regOffset,
                         std::uint16_t regAddr, std::uint32_t* value);
PG_Status WriteERIChannel(QmIoRequest* io, PgAdapter* adapter, std::uint8_t type, std::uint16_t regOffset,
                          std::uint16_t regAddr, std::uint32_t value);

// Configuration switches: PLA 0xE81C bits 0xC0, USB 0xD428 bit 15. Each
// reads the register and writes it back changed: 1, or 0 when an access
// failed (after a failed read nothing is written).
int PLAConfigEnable(QmIoRequest* io, PgAdapter* adapter);
int PLAConfigDisable(QmIoRequest* io, PgAdapter* adapter);
int USBConfigEnable(QmIoRequest* io, PgAdapter* adapter);
int USBConfigDisable(QmIoRequest* io, PgAdapter* adapter);

// Raw DASH write with read-back. `type` is not used. 1/0.
inline constexpr std::uint16_t kDashDirRegister = 0x7350;
int DashDirWrite(QmIoRequest* io, PgAdapter* adapter, std::uint8_t type, std::uint16_t wIndex,
                 const std::uint8_t* data, std::uint16_t length);

// One indirect-write mailbox entry: 8 bytes, little-endian as stored in the
// record chain.
struct MailboxEntry {
  std::uint8_t Value[4];  // Value[k] belongs to register byte Address + k
  std::uint16_t Address;  // a multiple of 4
  std::uint16_t Type;     // bits 0-3 byte-enable nibble, bit 7 valid mark
};
static_assert(sizeof(MailboxEntry) == 8);
inline constexpr std::uint16_t kMailboxValid = 0x80;
// 1/0.
int FillPlaAccessUsbMailBox(QmIoRequest* io, PgAdapter* adapter, MailboxEntry* entry, std::uint16_t address,
                            const std::uint8_t* data, std::uint16_t length, std::uint8_t nibble);
// The 8 stored bytes of an entry.
void MailboxBytes(const MailboxEntry& entry, std::uint8_t out[8]);

// The register-access state of a new adapter's job: the request limit back to
// 4,096 and the hardware-lost latch cleared. The per-adapter reset calls it.
void ResetRegAccessState(QmIoRequest* io);

// The fuse state of a new adapter's job: the four images blank (0xFF), the
// running ends, the fuse-access-lost flag, the retry counter and the error
// flags cleared. The per-adapter reset calls it.
void ResetFuseState(QmIoRequest* io);

}  // namespace otp
