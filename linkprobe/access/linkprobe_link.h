// Chip type, link control and the cable status test of the adapter library.
//
// Everything here reaches the adapter through the access functions of
// linkprobe.h (diagnostic mode, PHY, MAC, OCP and PCI accesses, OID requests);
// nothing talks to the transport below them except where an operation sends
// its own OID (auto-negotiation restart, link speed, bcdDevice).
#pragma once

#include <atomic>
#include <cstdint>

#include "linkprobe/access/linkprobe.h"

// ---- ChipType ---------------------------------------------------------------
// The library's own chip enumeration, derived from the controller's version
// registers: 1 to 104, 0 when no type applies or the adapter did not answer.
inline constexpr int kChipTypeNone = 0;
inline constexpr int kChipTypeLast = 104;

// Bits of the class value that Direct_API_ChkBusTypeAndGigaCap returns. Only
// the two below steer decisions inside the library; the class values as a
// whole are what clients compare.
inline constexpr std::uint32_t kChipClassGiga = 0x01;  // 1,000 Mbit/s capable
inline constexpr std::uint32_t kChipClassPcie = 0x04;  // PCIe controller

// ---- TestResult -------------------------------------------------------------
// The 8-bit result of the library's tests, 0 for a pass.
typedef std::uint8_t TestResult;
inline constexpr TestResult kCableStatusMatch = 0;     // every pair as expected
inline constexpr TestResult kCableStatusMismatch = 1;  // a pair differs, or no test

extern "C" {

// ---- cancel flag ------------------------------------------------------------
// Set by a client thread to stop the long waits of the library; the library
// only reads it, before every poll. It has the size and layout of a bool.
LINKPROBE_API extern std::atomic<bool> g_QmlLqaExit;

// ---- chip type and capability predicates -----------------------------------
LINKPROBE_API int Direct_GetChipType(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API std::uint32_t Direct_API_ChkBusTypeAndGigaCap(int chipType);
LINKPROBE_API int Direct_API_ChkRmcpCap(int chipType);
LINKPROBE_API int Direct_API_ChkLowGearCap(int chipType);
LINKPROBE_API int Direct_API_Chk5GCap(int chipType);
LINKPROBE_API int Direct_API_ChkGigaChipByDID(std::uint16_t deviceId);

// ---- link, speed and PHY control -------------------------------------------
LINKPROBE_API int Direct_API_NWAYReStart(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API int Direct_API_GetLinkSpeed(Direct_ADAPTER_INFO* adapter, std::uint32_t* speed);
LINKPROBE_API int Direct_API_GetLinkCapability(Direct_ADAPTER_INFO* adapter, std::uint32_t* capability);
LINKPROBE_API int Direct_CheckLinkSpeed(Direct_ADAPTER_INFO* adapter, std::uint32_t wantedSpeed,
                                        std::uint32_t* currentSpeed, int usePhyStatus);
LINKPROBE_API int Direct_CheckLinkSpeed_V2(Direct_ADAPTER_INFO* adapter, std::uint32_t wantedSpeed,
                                           std::uint32_t* currentSpeed, int usePhyStatus, int chipType);
LINKPROBE_API int Direct_CheckLinkSpeed_V3(Direct_ADAPTER_INFO* adapter, std::uint32_t wantedSpeed,
                                           std::uint32_t* currentSpeed, int usePhyStatus);
LINKPROBE_API int Direct_CfgPhySpeed(Direct_ADAPTER_INFO* adapter, int disable);
LINKPROBE_API int Direct_API_SetForceSpeed(Direct_ADAPTER_INFO* adapter, std::uint32_t speed);
LINKPROBE_API int Direct_API_DisableForceMode_1(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API int Direct_API_DisableForceMode(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API void Direct_DisableALDPS(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API void Direct_DisableLowgear(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API void Direct_EnableLowgear(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API void Direct_debug_dumpPhyReg(Direct_ADAPTER_INFO* adapter);

// ---- cable status test -------------------------------------------------------
LINKPROBE_API TestResult Direct_API_GetCableStatus(Direct_ADAPTER_INFO* adapter);

}  // extern "C"
