#include "platform/winsock.h"

#include <sys/time.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim_control.h"
#include "platform/system.h"

namespace plat::ws {
namespace {

thread_local int t_lastError = 0;

// Host error numbers and Winsock's.
struct ErrorPair {
  int host;
  int winsock;
};
constexpr ErrorPair kErrors[] = {
    {EINTR, 10004},          {EBADF, 10009},         {EACCES, 10013},      {EFAULT, 10014},
    {EINVAL, kWsaEinval},    {EMFILE, 10024},        {EAGAIN, kWsaEtimedout},
    {ENOTSOCK, 10038},       {EDESTADDRREQ, 10039},  {EMSGSIZE, 10040},    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},    {EPROTONOSUPPORT, 10043}, {EAFNOSUPPORT, 10047},
    {EADDRINUSE, kWsaEaddrinuse}, {EADDRNOTAVAIL, kWsaEaddrnotavail}, {ENETDOWN, 10050},
    {ENETUNREACH, kWsaEnetunreach}, {ENOBUFS, 10055},  {ETIMEDOUT, kWsaEtimedout}, {EHOSTUNREACH, 10065},
};

int Fail(int hostErrno) {
  t_lastError = kWsaEinval;  // the model's reading for numbers Winsock has no match for
  for (const ErrorPair& e : kErrors)
    if (e.host == hostErrno) t_lastError = e.winsock;
  return kSocketError;
}

// ---- injected faults ----

enum class FaultOp { kSendTo, kTimeout, kFlip };
std::atomic<std::uint64_t> g_sendTos{0};
std::atomic<std::uint64_t> g_recvFroms{0};

// Whether QM_SOCKET_FAIL names operation `op` for its `n`-th call.
bool Injected(const char* op, std::uint64_t n) {
  const char* text = std::getenv("QM_SOCKET_FAIL");
  if (!text) return false;
  const std::string list = text;
  const std::string prefix = std::string(op) + "=";
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(at, end - at);
    if (item.compare(0, prefix.size(), prefix) == 0) {
      char* stop = nullptr;
      const unsigned long long v = std::strtoull(item.c_str() + prefix.size(), &stop, 10);
      if (stop && *stop == '\0' && v == n) return true;
    }
    at = end + 1;
  }
  return false;
}

// ---- the simulated wire ----

std::mutex g_socketsMu;
std::map<Socket, std::uint32_t> g_receiveTimeouts;  // SO_RCVTIMEO in ms; 0 waits for ever
std::map<Socket, std::uint16_t> g_wirePorts;         // sockets that receive from the simulated wire

// How often a receive on the simulated wire asks again, on the platform clock.
constexpr std::uint32_t kWirePollMs = 500;
// Datagrams left over from before a bind are read away, at most this many.
constexpr int kStaleLimit = 1024;

struct WireDatagram {
  std::uint32_t source = 0;  // network order
  std::uint16_t sourcePort = 0;
  std::vector<std::uint8_t> payload;
};
enum class WireAnswer { kUnavailable, kNone, kDatagram };

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Asks the simulated driver for the next datagram to `port`. Its answer is
// "ok none" or "ok A.B.C.D PORT HEX"; anything else is no wire at all.
WireAnswer AskWire(std::uint16_t port, WireDatagram* d) {
  std::string reply;
  if (!plat::SimControl("datagram-in " + std::to_string(port), &reply)) return WireAnswer::kUnavailable;
  if (reply == "ok none") return WireAnswer::kNone;
  if (reply.compare(0, 3, "ok ") != 0) return WireAnswer::kUnavailable;
  const std::size_t a = reply.find(' ', 3);
  const std::size_t b = a == std::string::npos ? a : reply.find(' ', a + 1);
  if (b == std::string::npos) return WireAnswer::kUnavailable;
  in_addr source{};
  if (::inet_pton(AF_INET, reply.substr(3, a - 3).c_str(), &source) != 1) return WireAnswer::kUnavailable;
  char* stop = nullptr;
  const std::string portText = reply.substr(a + 1, b - a - 1);
  const unsigned long sourcePort = std::strtoul(portText.c_str(), &stop, 10);
  if (portText.empty() || *stop != '\0' || sourcePort > 0xFFFF) return WireAnswer::kUnavailable;
  const std::string hex = reply.substr(b + 1);
  if (hex.size() % 2 != 0 || hex.size() / 2 > 65507) return WireAnswer::kUnavailable;
  d->payload.resize(hex.size() / 2);
  for (std::size_t i = 0; i < d->payload.size(); ++i) {
    const int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return WireAnswer::kUnavailable;
    d->payload[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  d->source = source.s_addr;
  d->sourcePort = static_cast<std::uint16_t>(sourcePort);
  return WireAnswer::kDatagram;
}

// The host's own copies of what was sent: on the simulated wire a socket
// hears only what came back in through an adapter.
void DropHostCopies(Socket s) {
  std::uint8_t scrap[64];
  for (int i = 0; i < kStaleLimit; ++i)
    if (::recv(s, scrap, sizeof scrap, MSG_DONTWAIT | MSG_TRUNC) < 0) return;
}

std::uint32_t ReceiveTimeout(Socket s) {
  std::lock_guard<std::mutex> lock(g_socketsMu);
  auto it = g_receiveTimeouts.find(s);
  return it == g_receiveTimeouts.end() ? 0 : it->second;
}

// The socket's port when it receives from the simulated wire.
bool WirePort(Socket s, std::uint16_t* port) {
  std::lock_guard<std::mutex> lock(g_socketsMu);
  auto it = g_wirePorts.find(s);
  if (it == g_wirePorts.end()) return false;
  *port = it->second;
  return true;
}

// A socket just bound joins the simulated wire when the simulated driver
// answers for its port; what came back before the bind is for nobody.
void JoinWire(Socket s) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET) return;
  const std::uint16_t port = ntohs(local.sin_port);
  WireDatagram stale;
  WireAnswer answer = AskWire(port, &stale);
  if (answer == WireAnswer::kUnavailable) return;
  for (int i = 0; i < kStaleLimit && answer == WireAnswer::kDatagram; ++i) answer = AskWire(port, &stale);
  std::lock_guard<std::mutex> lock(g_socketsMu);
  g_wirePorts[s] = port;
}

// RecvFrom on the simulated wire: the next datagram that came back to the
// socket's port, waiting on the platform clock up to the receive time-out.
int WireRecvFrom(Socket s, std::uint16_t port, void* data, int length, sockaddr* from, int* fromLength) {
  const std::uint32_t timeout = ReceiveTimeout(s);
  const std::uint64_t start = plat::GetTickCount64();
  WireDatagram d;
  for (;;) {
    DropHostCopies(s);
    if (AskWire(port, &d) == WireAnswer::kDatagram) break;
    if (timeout != 0 && plat::GetTickCount64() - start >= timeout) {
      t_lastError = kWsaEtimedout;
      return kSocketError;
    }
    plat::Sleep(kWirePollMs);
  }
  if (from && fromLength && *fromLength >= static_cast<int>(sizeof(sockaddr_in))) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_port = htons(d.sourcePort);
    source.sin_addr.s_addr = d.source;
    std::memcpy(from, &source, sizeof source);
    *fromLength = sizeof source;
  }
  const std::size_t taken = std::min(d.payload.size(), static_cast<std::size_t>(length));
  if (taken) std::memcpy(data, d.payload.data(), taken);
  // Winsock: a datagram larger than the buffer fills it and fails with 10040.
  if (taken < d.payload.size()) return Fail(EMSGSIZE);
  return static_cast<int>(taken);
}

}  // namespace

int Startup(std::uint16_t version) {
  // WSAVERNOTSUPPORTED for anything but 2.x.
  return (version & 0xFF) == 2 ? 0 : 10092;
}

int Cleanup() { return 0; }

int LastError() { return t_lastError; }

Socket OpenSocket(int family, int type, int protocol) {
  const int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (s < 0) return Fail(errno);
  return s;
}

int SetSockOpt(Socket s, int level, int name, const void* value, int length) {
  if (!value || length < 0) return Fail(EFAULT);
  if (level == SOL_SOCKET && (name == SO_RCVTIMEO || name == SO_SNDTIMEO)) {
    if (length < 4) return Fail(EFAULT);
    std::uint32_t ms;
    std::memcpy(&ms, value, 4);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (::setsockopt(s, level, name, &tv, sizeof tv) != 0) return Fail(errno);
    if (name == SO_RCVTIMEO) {
      std::lock_guard<std::mutex> lock(g_socketsMu);
      g_receiveTimeouts[s] = ms;
    }
    return 0;
  }
  return ::setsockopt(s, level, name, value, static_cast<socklen_t>(length)) == 0 ? 0 : Fail(errno);
}

int GetAddrInfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  if (!result) return kWsaEinval;
  *result = nullptr;
  addrinfo h{};
  if (hints) h = *hints;
  const int askedType = h.ai_socktype;
  // The host has no service numbers for raw sockets; a datagram lookup gives
  // the same address, marked with the type asked for.
  if (askedType == SOCK_RAW) h.ai_socktype = SOCK_DGRAM;
  h.ai_flags |= AI_NUMERICHOST;
  const int rc = ::getaddrinfo(node, service, &h, result);
  switch (rc) {
    case 0:
      break;
    case EAI_NONAME:
      return kWsaHostNotFound;
    case EAI_SERVICE:
    case EAI_SOCKTYPE:
      return kWsaTypeNotFound;
    case EAI_FAMILY:
      return 10047;
    default:
      return 11003;  // WSANO_RECOVERY
  }
  for (addrinfo* a = *result; a; a = a->ai_next) {
    if (askedType == SOCK_RAW) {
      a->ai_socktype = SOCK_RAW;
      a->ai_protocol = 0;
    }
  }
  return 0;
}

void FreeAddrInfo(addrinfo* list) {
  if (list) ::freeaddrinfo(list);
}

int Bind(Socket s, const sockaddr* address, int length) {
  if (!address || length <= 0) return Fail(EFAULT);
  if (::bind(s, address, static_cast<socklen_t>(length)) != 0) return Fail(errno);
  JoinWire(s);
  return 0;
}

int SendTo(Socket s, const void* data, int length, const sockaddr* to, int toLength) {
  if (!data || length < 0 || !to || toLength <= 0) return Fail(EFAULT);
  if (Injected("sendto", ++g_sendTos)) {
    t_lastError = kWsaEnetunreach;
    return kSocketError;
  }
  const ssize_t n = ::sendto(s, data, static_cast<std::size_t>(length), 0, to, static_cast<socklen_t>(toLength));
  return n < 0 ? Fail(errno) : static_cast<int>(n);
}

int RecvFrom(Socket s, void* data, int length, sockaddr* from, int* fromLength) {
  if (!data || length < 0) return Fail(EFAULT);
  const std::uint64_t n = ++g_recvFroms;
  std::uint16_t port = 0;
  int got = 0;
  if (WirePort(s, &port)) {
    got = WireRecvFrom(s, port, data, length, from, fromLength);
    if (got < 0) return got;
  } else {
    socklen_t fromSize = fromLength ? static_cast<socklen_t>(*fromLength) : 0;
    const ssize_t read = ::recvfrom(s, data, static_cast<std::size_t>(length), 0, from, from ? &fromSize : nullptr);
    if (read < 0) return Fail(errno);
    if (fromLength) *fromLength = static_cast<int>(fromSize);
    got = static_cast<int>(read);
  }
  if (Injected("timeout", n)) {
    t_lastError = kWsaEtimedout;
    return kSocketError;
  }
  if (got > 0 && Injected("flip", n)) static_cast<std::uint8_t*>(data)[got - 1] ^= 0xFF;
  return got;
}

int CloseSocket(Socket s) {
  {
    std::lock_guard<std::mutex> lock(g_socketsMu);
    g_receiveTimeouts.erase(s);
    g_wirePorts.erase(s);
  }
  return ::close(s) == 0 ? 0 : Fail(errno);
}

namespace testing {
void ResetSocketFaults() {
  g_sendTos = 0;
  g_recvFroms = 0;
}
}  // namespace testing

}  // namespace plat::ws
