// Winsock over the host's sockets: the calls the UDP broadcast test makes,
// with Winsock's behaviour where the host's differs.
//
// - SO_RCVTIMEO / SO_SNDTIMEO take a 4-byte time-out in milliseconds (the
//   host wants a timeval and refuses 4 bytes; without the conversion a lost
//   datagram would block for ever).
// - GetAddrInfo accepts a raw-socket type in the hints with a numeric
//   service, as Winsock does (the host's lookup refuses that pair); the
//   lookup is numeric only: no name service is ever asked.
// - LastError gives Winsock's error numbers (10048 address in use, 10049
//   address not available, 10060 timed out, ...); GetAddrInfo returns them.
// - QM_SOCKET_FAIL="OP=N,..." injects faults, counted per process from the
//   last ResetSocketFaults: "sendto=N" the N-th SendTo fails (10051, nothing
//   sent); "timeout=N" the N-th RecvFrom times out (10060; the datagram it
//   would have taken is lost); "flip=N" the N-th RecvFrom arrives with its
//   last byte flipped.
// - The simulated wire: a socket bound while the simulated driver
//   (QM_DEVICE_DIR) answers for its port receives what came back in through
//   the simulated adapters, as the driver gives it ("datagram-in"), and no
//   longer the host's own copy of what was sent; so the driver's drop, CRC
//   and corrupt faults reach it. Its receive time-out runs on the platform
//   clock (plat::Sleep), virtual in the tests.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>

namespace plat::ws {

using Socket = int;
inline constexpr Socket kInvalidSocket = -1;
inline constexpr int kSocketError = -1;

inline constexpr int kWsaEinval = 10022;
inline constexpr int kWsaEaddrinuse = 10048;
inline constexpr int kWsaEaddrnotavail = 10049;
inline constexpr int kWsaEnetunreach = 10051;
inline constexpr int kWsaEtimedout = 10060;
inline constexpr int kWsaHostNotFound = 11001;
inline constexpr int kWsaTypeNotFound = 10109;

// 0, or a Winsock error number when the version is not 2.x.
int Startup(std::uint16_t version);
int Cleanup();
int LastError();

Socket OpenSocket(int family, int type, int protocol);
// `value` points to `length` bytes as Winsock takes them (4-byte integers).
int SetSockOpt(Socket s, int level, int name, const void* value, int length);
// 0 or a Winsock error number.
int GetAddrInfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result);
void FreeAddrInfo(addrinfo* list);
int Bind(Socket s, const sockaddr* address, int length);
int SendTo(Socket s, const void* data, int length, const sockaddr* to, int toLength);
int RecvFrom(Socket s, void* data, int length, sockaddr* from, int* fromLength);
int CloseSocket(Socket s);

namespace testing {
// Counts the operations of QM_SOCKET_FAIL from zero again.
void ResetSocketFaults();
}  // namespace testing

}  // namespace plat::ws
