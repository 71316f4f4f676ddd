// Helpers shared by the library's source files; nothing here is exported.
#pragma once

#include <cstdint>

#include "linkprobe/access/linkprobe.h"

namespace linkprobe {

inline void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline std::uint16_t GetU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// How one overlapped I/O control request ended.
struct IoResult {
  enum Kind { kCompleted, kFailedAtOnce, kWaitFailed };
  Kind kind = kFailedAtOnce;
  std::uint32_t error = 0;  // Windows error code when not completed
  std::uint32_t bytes = 0;  // byte count (of the wait, when it failed)
};

// Sends `buffer` in and out with `code` and waits for it without time-out,
// repeating the wait while it reports the request incomplete; a failed wait
// cancels the request before this returns, so the buffer may be freed after.
IoResult SendRequest(HANDLE device, std::uint32_t code, std::uint8_t* buffer, std::uint32_t length,
                     bool manualResetEvent);

inline HANDLE HandleOf(const Direct_ADAPTER_INFO* adapter) {
  return adapter ? adapter->DeviceHandle : INVALID_HANDLE_VALUE;
}
inline bool IsUsb(const Direct_ADAPTER_INFO* adapter) { return adapter->BusType == qmdrv::kBusUsb; }

// One query with the caller's payload; the byte count is discarded.
bool Query(const Direct_ADAPTER_INFO* adapter, std::uint32_t oid, std::uint8_t* payload, int length);

// The diagnostic-mode ON request of the adapter's bus. `payload` (4 bytes) is
// left as the driver answered it; some callers send it on.
bool DiagOn(const Direct_ADAPTER_INFO* adapter, std::uint8_t payload[4]);
bool DiagOn(const Direct_ADAPTER_INFO* adapter);

}  // namespace linkprobe
