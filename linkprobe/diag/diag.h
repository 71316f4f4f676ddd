// Linkprobe's diagnostics for a production-line test client: test frames
// through the driver's fast-send and fast-receive machinery, the traffic test
// with its counter log, the MAC loopback switch, the MDI, multi-gigabit,
// LowGear and PCS loopback set-ups and undos, and link-speed forcing.
//
// Every function is exported by its undecorated name with C linkage and takes
// the caller's adapter record; the library keeps no per-adapter state.
#pragma once

#include <cstdint>

#include "linkprobe/access/linkprobe.h"
#include "linkprobe/access/linkprobe_link.h"

// ---- TestResult codes --------------------------------------------------------
// When a test meets several faults the first one decides (first-wins), except
// kTestQueryFailed, which replaces any code found before it and ends the checks.
inline constexpr TestResult kTestPass = 0;
inline constexpr TestResult kTestNoAdapter = 2;       // no handle; USB TX/RX enables off; SendPkt without a frame
inline constexpr TestResult kTestLogFile = 7;         // the counter log cannot be created
inline constexpr TestResult kTestQueryFailed = 10;    // a counter or driver query failed
inline constexpr TestResult kTestSetFailed = 11;      // a driver set request failed
inline constexpr TestResult kTestWrongSpeed = 13;     // the link does not run at the requested speed
inline constexpr TestResult kTestDataError = 15;      // frames received with wrong data (UDP: a damaged datagram)
inline constexpr TestResult kTestRxMismatch = 16;     // RCV_OK growth differs from XMIT_OK growth (UDP: a lost datagram)
inline constexpr TestResult kTestTxMismatch = 17;     // XMIT_OK growth differs from the frames queued
inline constexpr TestResult kTestTxErrors = 29;       // XMIT_ERROR
inline constexpr TestResult kTestRxErrors = 30;       // RCV_ERROR
inline constexpr TestResult kTestCrcErrors = 31;      // RCV_CRC_ERROR
inline constexpr TestResult kTestNoBuffer = 32;       // RCV_NO_BUFFER
inline constexpr TestResult kTestArgumentRefused = 39;  // argument refused or set-up failed

// Frame limits of the traffic test and of the frames a client sends.
inline constexpr std::uint32_t kFrameBufferSize = 2000;
inline constexpr std::uint32_t kFrameMinSize = 14;  // the Ethernet header
// A RecvPkt buffer and up to ten frames travel in one driver answer.
inline constexpr std::int32_t kRecvPktMaxBuffer = 40000;
// A larger RecvPkt buffer is refused: 0 frames, "RecvPkt buffer too large: N"
// and this last error (ERROR_INVALID_PARAMETER).
inline constexpr std::uint32_t kRecvPktRefusedError = 87;

extern "C" {

// ---- test frames through the driver ----
LINKPROBE_API TestResult Direct_API_SetMPCpRxPkt(HANDLE* device, std::int32_t on);
LINKPROBE_API TestResult Direct_API_SendPkt(Direct_ADAPTER_INFO* adapter, const std::uint8_t* frame,
                                            std::int32_t length, std::int32_t clearRcvCount);
LINKPROBE_API std::uint32_t Direct_API_RecvPkt(Direct_ADAPTER_INFO* adapter, std::uint8_t* buffer,
                                               std::int32_t length, std::uint32_t expected);

// ---- traffic test ----
LINKPROBE_API TestResult Direct_API_MDILoopbackTest_V2(Direct_ADAPTER_INFO* adapter, std::int32_t chipType,
                                                       std::uint32_t linkSpeed, std::uint32_t totalPackets,
                                                       std::uint32_t packetLen, std::uint32_t packetsPerBurst,
                                                       std::int32_t logOn, std::int32_t loopIndex,
                                                       std::int32_t skipLinkCheck);
LINKPROBE_API TestResult Direct_API_MDILoopbackTest(Direct_ADAPTER_INFO* adapter, std::uint32_t linkSpeed,
                                                    std::uint32_t totalPackets, std::uint32_t packetLen,
                                                    std::uint32_t packetsPerBurst, std::int32_t logOn,
                                                    std::int32_t loopIndex, std::int32_t skipLinkCheck);
LINKPROBE_API int Direct_API_MacLbkCfg(Direct_ADAPTER_INFO* adapter, std::uint8_t start);

// ---- gigabit MDI loopback ----
LINKPROBE_API void Direct_MDILoopbackTestStart(Direct_ADAPTER_INFO* adapter, std::uint16_t forced);
LINKPROBE_API void Direct_MDILoopbackTestStart_V2(Direct_ADAPTER_INFO* adapter, std::uint16_t forced,
                                                  std::int32_t chipType, std::uint16_t param);
LINKPROBE_API void Direct_MDILoopbackTestStart_V3Fiber(Direct_ADAPTER_INFO* adapter, std::uint16_t forced,
                                                       std::int32_t fiber, std::int32_t chipType,
                                                       std::uint16_t param);
LINKPROBE_API void Direct_MDILoopbackTestFinish(Direct_ADAPTER_INFO* adapter, std::uint16_t forced);
LINKPROBE_API void Direct_MDILoopbackTestFinish_V2(Direct_ADAPTER_INFO* adapter, std::uint16_t forced,
                                                   std::int32_t chipType, std::uint16_t unused);
LINKPROBE_API void Direct_MDILoopbackTestFinish_V3Fiber(Direct_ADAPTER_INFO* adapter, std::uint16_t forced,
                                                        std::int32_t fiber, std::int32_t chipType);

// ---- multi-gigabit, LowGear and PCS loopback; link speed ----
LINKPROBE_API void Direct_MDILBK5GTestStart(Direct_ADAPTER_INFO* adapter, std::uint16_t forced,
                                            std::int32_t chipType, std::uint16_t param);
LINKPROBE_API void Direct_MDILBK5GTestFinish(Direct_ADAPTER_INFO* adapter, std::uint16_t forced,
                                             std::int32_t chipType);
LINKPROBE_API void Direct_MDILBK2p5GigaTestStart(Direct_ADAPTER_INFO* adapter, std::uint16_t forced,
                                                 std::int32_t chipType, std::uint16_t param);
LINKPROBE_API void Direct_MDILBK2p5GigaTestFinish(Direct_ADAPTER_INFO* adapter, std::uint16_t forced,
                                                  std::int32_t chipType, std::uint16_t param);
LINKPROBE_API void Direct_MDILBKLowGearTestStart(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API void Direct_MDILBKLowGearTestFinish(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API void Direct_PCSLoopbackTestStart(Direct_ADAPTER_INFO* adapter, std::uint32_t speed,
                                               std::uint16_t forced, std::int32_t chipType);
LINKPROBE_API void Direct_PCSLoopbackTestEnd(Direct_ADAPTER_INFO* adapter, std::uint16_t forced,
                                             std::int32_t chipType);
LINKPROBE_API int Direct_API_SetLinkSpeed(Direct_ADAPTER_INFO* adapter, std::uint32_t speed, std::uint32_t forced);
LINKPROBE_API int Direct_API_SetLinkSpeed_V2(Direct_ADAPTER_INFO* adapter, std::uint32_t speed,
                                             std::uint32_t forced, std::int32_t chipType);

}  // extern "C"
