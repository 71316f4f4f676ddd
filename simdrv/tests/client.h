// Test-side helpers: requests to the simulated driver through the real client
// (plat::CreateFileW / DeviceIoControl over the device sockets).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "linkprobe/access/driver_protocol.h"
#include "platform/device_io.h"
#include "platform/utf16.h"

namespace simtest {

// Packs requests into byte buffers, sends each one to the driver in a single call, and unpacks the
// answer from the same buffer. A register read goes from ReadDword through the block payload and
// the OID header down to Ioctl, and the Reply that comes back still has both layouts in front of
// its data. Open has to supply the handle first, and the fixture in these tests turns on
// diagnostic mode with DiagOn before any block access. No state is kept between calls; closing the
// handle is left to the caller.
struct Reply {
  bool ok = false;
  std::uint32_t error = 0;  // GetLastError() after a failure
  // Count reported by the call; buffer is not trimmed to it and keeps the request's size.
  std::uint32_t bytes = 0;
  std::vector<std::uint8_t> buffer;  // the answer (the request buffer, answered in place)
};

inline HANDLE Open(const std::string& objectName) {
  std::u16string path = u"\\\\.\\" + plat::Utf8ToUtf16(objectName);
  return plat::CreateFileW(path.c_str());
}

inline Reply Ioctl(HANDLE h, std::uint32_t code, std::vector<std::uint8_t> buffer) {
  Reply r;
  r.buffer = std::move(buffer);
  std::uint32_t bytes = 0;
  // Measured on r.buffer because the parameter has already been moved from.
  auto len = static_cast<std::uint32_t>(r.buffer.size());
  // One buffer and one length serve both directions, so a request must be as large as the answer
  // it expects.
  r.ok = plat::DeviceIoControl(h, code, r.buffer.data(), len, r.buffer.data(), len, &bytes, nullptr);
  r.error = r.ok ? 0 : plat::GetLastError();
  r.bytes = bytes;
  return r;
}

inline std::vector<std::uint8_t> OidBuffer(std::uint32_t oid, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> b(qmdrv::kOidHeaderSize + payload.size(), 0);
  // Low byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(oid >> (8 * i));
  std::copy(payload.begin(), payload.end(), b.begin() + qmdrv::kOidHeaderSize);
  return b;
}

inline Reply Query(HANDLE h, std::uint32_t oid, const std::vector<std::uint8_t>& payload) {
  return Ioctl(h, qmdrv::kIoctlQueryOid, OidBuffer(oid, payload));
}
inline Reply Set(HANDLE h, std::uint32_t oid, const std::vector<std::uint8_t>& payload) {
  return Ioctl(h, qmdrv::kIoctlSetOid, OidBuffer(oid, payload));
}

inline std::vector<std::uint8_t> U32Bytes(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
inline std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  // at() throws on a short buffer, and widening before the shift keeps a top byte of 0x80 or more
  // out of the sign bit.
  return static_cast<std::uint32_t>(b.at(at)) | static_cast<std::uint32_t>(b.at(at + 1)) << 8 |
         static_cast<std::uint32_t>(b.at(at + 2)) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}
inline std::uint16_t U16At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

inline bool DiagOn(HANDLE h, bool usb = true) {
  return Query(h, usb ? qmdrv::kOidUsbDiagMode : qmdrv::kOidPcieDiagMode, U32Bytes(qmdrv::BuildDiagModeOnCode()))
      .ok;
}

// The 4,102-byte block request.
inline std::vector<std::uint8_t> BlockPayload(std::uint16_t address, std::uint16_t length, std::uint8_t mask,
                                              std::uint8_t space, const std::vector<std::uint8_t>& data = {}) {
  // Full size whatever the length, which also leaves room for a read's data to come back in place.
  std::vector<std::uint8_t> p(qmdrv::block::kSize, 0);
  p[0] = static_cast<std::uint8_t>(address);
  p[1] = static_cast<std::uint8_t>(address >> 8);
  p[2] = static_cast<std::uint8_t>(length);
  p[3] = static_cast<std::uint8_t>(length >> 8);
  p[4] = mask;
  p[5] = space;
  std::copy(data.begin(), data.end(), p.begin() + qmdrv::block::kData);
  return p;
}

inline Reply BlockWrite(HANDLE h, std::uint16_t address, std::uint16_t length, std::uint8_t mask, std::uint8_t space,
                        const std::vector<std::uint8_t>& data) {
  // Writes travel as a query too; the OID alone sets the direction.
  return Query(h, qmdrv::kOidDirectWrite, BlockPayload(address, length, mask, space, data));
}

// Data bytes of a block read (empty on failure).
inline std::vector<std::uint8_t> BlockRead(HANDLE h, std::uint16_t address, std::uint16_t length, std::uint8_t space,
                                           std::uint32_t* error = nullptr) {
  Reply r = Query(h, qmdrv::kOidDirectRead, BlockPayload(address, length, 0, space));
  // Also stored on success, as 0.
  if (error) *error = r.error;
  if (!r.ok) return {};
  auto first = r.buffer.begin() + qmdrv::kOidHeaderSize + qmdrv::block::kData;
  return std::vector<std::uint8_t>(first, first + length);
}

inline std::uint32_t ReadDword(HANDLE h, std::uint16_t address, std::uint8_t space = qmdrv::kSpacePla) {
  std::vector<std::uint8_t> d = BlockRead(h, address, 4, space);
  // A register that really holds 0xDEADBEEF looks the same as a failed read.
  return d.size() == 4 ? U32At(d, 0) : 0xDEADBEEF;
}
inline bool WriteDword(HANDLE h, std::uint16_t address, std::uint32_t value, std::uint8_t space = qmdrv::kSpacePla) {
  // 0x0F has one bit for each of the four bytes.
  return BlockWrite(h, address, 4, 0x0F, space, U32Bytes(value)).ok;
}

}  // namespace simtest
