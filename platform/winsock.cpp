#include "platform/winsock.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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
    return ::setsockopt(s, level, name, &tv, sizeof tv) == 0 ? 0 : Fail(errno);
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
  return ::bind(s, address, static_cast<socklen_t>(length)) == 0 ? 0 : Fail(errno);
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
  socklen_t fromSize = fromLength ? static_cast<socklen_t>(*fromLength) : 0;
  const ssize_t got = ::recvfrom(s, data, static_cast<std::size_t>(length), 0, from, from ? &fromSize : nullptr);
  if (got < 0) return Fail(errno);
  if (fromLength) *fromLength = static_cast<int>(fromSize);
  if (Injected("timeout", n)) {
    t_lastError = kWsaEtimedout;
    return kSocketError;
  }
  if (got > 0 && Injected("flip", n)) static_cast<std::uint8_t*>(data)[got - 1] ^= 0xFF;
  return static_cast<int>(got);
}

int CloseSocket(Socket s) { return ::close(s) == 0 ? 0 : Fail(errno); }

namespace testing {
void ResetSocketFaults() {
  g_sendTos = 0;
  g_recvFroms = 0;
}
}  // namespace testing

}  // namespace plat::ws
