// Basic Windows-shaped types shared by the three deliverables. The suite was
// designed for Windows; on this host the platform layer stands in for the
// system calls, and these are the value types that cross its interfaces.
#pragma once

#include <cstdint>

using HANDLE = void*;
using NTSTATUS = std::int32_t;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Windows error codes. They are printed and branched on as numbers, so they keep
// their Windows values.
namespace winerr {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kInvalidHandle = 6;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kGenFailure = 31;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kInsufficientBuffer = 122;
inline constexpr std::uint32_t kModNotFound = 126;
inline constexpr std::uint32_t kProcNotFound = 127;
inline constexpr std::uint32_t kOperationAborted = 995;
inline constexpr std::uint32_t kIoIncomplete = 996;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kIoPending = 997;
inline constexpr std::uint32_t kNotFound = 1168;
inline constexpr std::uint32_t kDeviceNotConnected = 1167;
inline constexpr std::uint32_t kNotSupported = 50;
}  // namespace winerr

namespace ntstatus {
inline constexpr NTSTATUS kSuccess = 0;
inline constexpr NTSTATUS kMoreEntries = 0x00000105;
inline constexpr NTSTATUS kNoMoreEntries = static_cast<NTSTATUS>(0x8000001A);
inline constexpr NTSTATUS kObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034);
inline constexpr NTSTATUS kObjectPathNotFound = static_cast<NTSTATUS>(0xC000003A);
inline constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023);
}  // namespace ntstatus
