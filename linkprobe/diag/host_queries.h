// Host network, power-management and verifier queries for a production-line
// test client: the adapter's IP address set and removed through netsh, the
// adapter's WDF power-policy values saved, restored and enabled, its Windows
// connection name and received-broadcast counter, whether the driver verifier
// is active, and the client's settings file "LINEQA.CFG".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "linkprobe/access/linkprobe.h"

inline constexpr std::size_t kIpAddrFromFileSize = 20;

extern "C" {

// Storage for the client; no operation reads or writes them.
LINKPROBE_API extern char IpAddrFromFile[kIpAddrFromFileSize];  // "192.168.0.66" at load
LINKPROBE_API extern std::int32_t IsDriVerifierEn;              // 0 at load

// 1 with the connection name in `name` (at least 25 characters), else 0.
LINKPROBE_API std::int32_t Direct_GetConnName(Direct_ADAPTER_INFO* adapter, char16_t* name);
// netsh: remove the default address, return to DHCP, add the address from
// "LINEQA.CFG". get_Adapter_Address: -1 when "LINEQA.CFG" cannot be opened.
LINKPROBE_API std::int32_t del_Adapter_Address(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API std::int32_t del_Adapter_Address_v2(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API std::int32_t get_Adapter_Address(Direct_ADAPTER_INFO* adapter, char* address);
// The UDP port of "LINEQA.CFG"; 0xFFFFFFFF when it cannot be opened.
LINKPROBE_API std::uint32_t get_sock_port();
// The WDF power-policy values IdleInWorkingState and WakeFromSleepState.
LINKPROBE_API void SavePowerManagementSetting(Direct_ADAPTER_INFO* adapter, std::uint32_t* idle,
                                              std::uint32_t* wake);
LINKPROBE_API void RestorePowerManagementSetting(Direct_ADAPTER_INFO* adapter, std::uint32_t idle,
                                                 std::uint32_t wake);
LINKPROBE_API std::int32_t EnPowerManagementOption1AndOption2(Direct_ADAPTER_INFO* adapter);
// Windows' received-broadcast count of the adapter; 0 when it cannot be read.
LINKPROBE_API std::uint64_t Direct_GetRxBrdPckNum(Direct_ADAPTER_INFO* adapter);
// 0 no driver verified, 1 verification active, 255 no answer.
LINKPROBE_API std::int32_t Driect_IsDriverVerifierEn();

}  // extern "C"

namespace lpdiag {

// The settings of "LINEQA.CFG"; `opened` false when it cannot be opened for
// reading and writing (defaults then).
struct LineqaSettings {
  bool opened = false;
  std::string ipAddress = "192.168.0.66";
  std::uint32_t sockPort = 65501;
};
LineqaSettings ReadLineqaCfg();

// The number that the statistics file (UTF-16LE as the redirection writes
// it) gives for the received-broadcast property; 0 when none.
std::uint64_t ParseBroadcastStatistics(std::FILE* file);

}  // namespace lpdiag
