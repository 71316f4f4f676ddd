// The ASF 2.0 session test: a complete RMCP session with the adapter's
// management firmware through the driver's test frames (Discovery, Open
// Session, RAKP 1-3, a secure Presence Ping carrying the firmware version, an
// optional Unconditional Power-down, Close Session).
#pragma once

#include <cstdint>

#include "linkprobe/diag/diag.h"

// Result codes of the session test.
inline constexpr TestResult kAsfNoSecureAnswer = 18;  // secure Ping unanswered, or Close Session failed
inline constexpr TestResult kAsfVersionMismatch = 19;
inline constexpr TestResult kAsfPoweredOff = 20;
inline constexpr TestResult kAsfDiscoveryFailed = 21;
inline constexpr TestResult kAsfOpenSessionFailed = 22;
inline constexpr TestResult kAsfRakp1Failed = 23;
inline constexpr TestResult kAsfRakp3Failed = 24;

#pragma pack(push, 1)
// The firmware version as the secure Presence Pong gives it: three numbers,
// then the four build bytes in the order they arrive.
struct AsfFwVersion {
  std::uint8_t major;
  std::uint8_t minor;
  std::uint8_t third;
  std::uint8_t build[4];
};
#pragma pack(pop)
static_assert(sizeof(AsfFwVersion) == 7);
static_assert(offsetof(AsfFwVersion, third) == 2 && offsetof(AsfFwVersion, build) == 3);

extern "C" {

LINKPROBE_API TestResult Direct_API_AsfRmcpTest(Direct_ADAPTER_INFO* adapter, std::int32_t checkVersion,
                                                const AsfFwVersion* expected, std::int32_t powerOff,
                                                std::int32_t verbose);

}  // extern "C"
