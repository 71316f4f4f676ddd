// The UDP broadcast loopback test: numbered datagrams from a socket bound to
// the adapter's IPv4 address, broadcast, received back on a second socket,
// compared, and the adapter's broadcast and error counters checked.
#pragma once

#include <cstdint>

#include "linkprobe/diag/diag.h"

inline constexpr std::uint32_t kPktSquSize = 32;
// The datagram lengths the test's buffers hold: frame lengths 50 .. 1,514.
inline constexpr std::uint32_t kUdpFrameMin = 50;
inline constexpr std::uint32_t kUdpFrameMax = 1514;
inline constexpr std::uint32_t kUdpBufferSize = 1472;
inline constexpr std::uint16_t kUdpServerPort = 65501;
inline constexpr char kUdpClientService[] = "65502";

extern "C" {

// The running sequence number of the datagrams (never reset) and the last 32
// numbers sent, number n at index (n - 1) mod 32.
LINKPROBE_API extern std::uint64_t g_PktTotalNum;
LINKPROBE_API extern std::uint64_t g_PktSqu[kPktSquSize];

// `packetLen` 0 draws the frame length per datagram; `unused` is not read.
LINKPROBE_API TestResult Direct_MP_MDILoopbackTest(Direct_ADAPTER_INFO* adapter, std::uint32_t linkSpeed,
                                                   std::uint32_t packetCount, std::uint32_t packetLen,
                                                   std::int32_t loopIndex, std::int32_t logOn, std::int32_t unused,
                                                   std::int32_t skipLinkCheck, const char* localIp);

}  // extern "C"
