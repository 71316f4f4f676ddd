// The UDP broadcast loopback test through the host's network stack.
#include "linkprobe/diag/udp_test.h"

#include <netinet/in.h>

#include <cstring>
#include <vector>

#include "linkprobe/diag/diag_internal.h"
#include "platform/random.h"
#include "platform/system.h"
#include "platform/winsock.h"

// Runs one loopback test in which numbered datagrams with random payloads go out as UDP broadcasts
// on one socket, come back on a second, and are compared byte for byte. The exported function at
// the end checks the arguments and hands them to a UdpRun on its stack, whose Run opens the
// counter log and sockets, prepares the adapter, reads base counter values, sends, and judges the
// counter growth. Each stage relies on the one before it, and result_ carries the outcome to End
// and Finish, which restore and release what was taken. The two globals outlive a run, so
// numbering continues from one run to the next.
std::uint64_t g_PktTotalNum = 0;
std::uint64_t g_PktSqu[kPktSquSize] = {};

namespace linkprobe {
namespace {

using diag::Cancelled;
using diag::Counter64;
using diag::InTypes;
using diag::Report;

constexpr std::uint32_t kDrawModulus = 100'000'000u;
constexpr std::uint32_t kDrawnMin = 60;
// The remainder is 0 to 1,453, so drawn frame lengths run from 60 to 1,513.
constexpr std::uint32_t kDrawnSpan = 1454;
constexpr std::uint32_t kHeaders = 42;  // Ethernet, IPv4 and UDP headers
constexpr std::uint32_t kTimeoutMs = 10'000;
constexpr int kBindAttempts = 16;
constexpr int kBurstPolls = 5000;
constexpr int kFinalPolls = 50;
constexpr int kSendFailuresEnding = 3;
constexpr std::uint16_t kTxRxEnableByte = 0xE813;
constexpr std::uint16_t kTxRxEnableBits = 0x0C;
constexpr std::uint16_t kPciSavedOffset = 0x80;

using diag::CounterName;
constexpr CounterName kBroadcast{qmdrv::kOidGenBroadcastFramesRcv, "OID_GEN_BROADCAST_FRAMES_RCV"};
constexpr const CounterName& kTxError = diag::kTxErrorCounter;
constexpr const CounterName& kRxError = diag::kRxErrorCounter;
constexpr const CounterName& kCrcError = diag::kCrcErrorCounter;

// The counter dump before result 38: the value line, or the failure line.
struct DumpLine {
  std::uint32_t oid;
  // This text is passed to Report::Line as the format itself, so it must keep exactly one %llu.
  // The failure text goes through "%s" and is printed as it stands.
  const char* value;
  const char* failed;
};
constexpr DumpLine kDump[] = {
    {qmdrv::kOidGenXmitError, "SOFT DEBUG---TX Error After Test: %llu\n",
     "SOFT DEBUG---Get OID Failed: OID_GEN_XMIT_ERROR\n"},
    {qmdrv::kOidGenRcvError, "SOFT DEBUG---RX Error After Test: %llu\n",
     "SOFT DEBUG---Get OID Failed: OID_GEN_RCV_ERROR\n"},
    {qmdrv::kOidGenRcvCrcError, "SOFT DEBUG---RX-CRC Error  After Test: %llu\n",
     "SOFT DEBUG---Get OID Failed: OID_GEN_RCV_CRC_ERROR\n"},
    {qmdrv::kOidGenRcvNoBuffer, "SOFT DEBUG---OID_GEN_RCV_NO_BUFFER Error  After Test: %llu\n",
     "SOFT DEBUG---Get OID Failed: OID_GEN_RCV_NO_BUFFER\n"},
    {qmdrv::kOid8023XmitOneCollision, "SOFT DEBUG---OID_802_3_XMIT_ONE_COLLISION Error  After Test: %llu\n",
     "SOFT DEBUG---Get OID Failed: OID_802_3_XMIT_ONE_COLLISION\n"},
    {qmdrv::kOid8023XmitMoreCollisions, "SOFT DEBUG---OID_802_3_XMIT_MORE_COLLISIONS Error  After Test: %llu\n",
     "SOFT DEBUG---Get OID Failed: OID_802_3_XMIT_MORE_COLLISIONS\n"},
    {qmdrv::kOid8023XmitMaxCollisions, "SOFT DEBUG---OID_802_3_XMIT_MAX_COLLISIONS Error  After Test: %llu\n",
     "SOFT DEBUG---Get OID Failed: OID_802_3_XMIT_MAX_COLLISIONS\n"},
    {qmdrv::kOid8023XmitUnderrun, "SOFT DEBUG---OID_802_3_XMIT_UNDERRUN Error  After Test: %llu\n",
     "SOFT DEBUG---Get OID Failed: OID_802_3_XMIT_UNDERRUN\n"},
    {qmdrv::kOidGenRcvDiscards, "SOFT DEBUG---OID_GEN_RCV_DISCARDS Error  After Test: %llu\n",
     "SOFT DEBUG---Get OID Failed: OID_GEN_RCV_DISCARDS\n"},
};

// The datagram's payload length for the frame length of this datagram.
std::uint32_t PayloadLength(std::uint32_t packetLen) {
  // The draw is made even when a fixed packetLen makes its value unused. With packetLen 0 and r =
  // 250,000,000, the first remainder is 50,000,000 and the second 1,302, giving a frame of 1,362
  // and a payload of 1,320 bytes.
  const std::uint32_t r = diag::DrawBelowRejection();
  const std::uint32_t frame = packetLen ? packetLen : kDrawnMin + (r % kDrawModulus) % kDrawnSpan;
  // The caller must have refused fixed lengths below 50: the unsigned subtraction would wrap below
  // 42, and 50 leaves exactly the 8 bytes that the sequence number takes.
  const std::uint32_t length = frame - kHeaders;
  // A payload that is a multiple of 512 is made one byte longer, so frame 554 gives 513 bytes
  // instead of 512. The largest payload, 1,472, is no such multiple and still fits the buffers.
  return length % 512 == 0 ? length + 1 : length;
}

// Holds the state of a single run: Run is meant to be called once, since the counts and result_
// are not reset. The adapter and the address text are borrowed and must outlive the object, while
// the sockets and the address list belong to it.
class UdpRun {
 public:
  UdpRun(Direct_ADAPTER_INFO* adapter, std::uint32_t linkSpeed, std::uint32_t packetCount, std::uint32_t packetLen,
         int loopIndex, bool logOn, bool skipLinkCheck, const char* localIp)
      : a_(adapter), linkSpeed_(linkSpeed), count_(packetCount), packetLen_(packetLen), loopIndex_(loopIndex),
        logOn_(logOn), skipLinkCheck_(skipLinkCheck), localIp_(localIp), report_(logOn) {}
  // Covers an exit that never reached Finish, such as an exception; after a normal run cleaned_
  // turns this call into a no-op.
  ~UdpRun() { CleanUp(); }
  // A copy would hold the same sockets and address list and release them a second time.
  UdpRun(const UdpRun&) = delete;
  UdpRun& operator=(const UdpRun&) = delete;

  TestResult Run();

 private:
  // Keeps the first code reported, so the order of the checks in FinalChecks is also their
  // priority.
  void Fail(TestResult code) {
    if (result_ == kTestPass) result_ = code;
  }
  // Set-up failures have no code of their own: they end the run with 39, and
  // their counter log goes under the failed-run name like any other failure.
  TestResult SetUpFailed() {
    result_ = kTestArgumentRefused;
    report_.CloseCounterLog(a_, true, loopIndex_, linkSpeed_);
    return Finish();
  }
  bool OpenSockets();
  bool BindWithRetries(plat::ws::Socket s, const sockaddr* address, int length, const char* failure);
  bool SetOption(plat::ws::Socket s, int name, std::uint32_t value, const char* failure);
  bool SavePciDword();
  bool EnableTxRx();
  bool ReadCounter(const CounterName& c, std::uint64_t* value);
  bool BaseValues();
  bool Datagrams();
  bool WaitForBroadcasts(std::uint64_t* last);
  void Dump();
  void FinalChecks();
  TestResult End();     // the run got past the counter log
  TestResult Finish();  // clean-up and result
  void CleanUp();

  Direct_ADAPTER_INFO* a_;
  std::uint32_t linkSpeed_, count_, packetLen_;
  int loopIndex_;
  bool logOn_, skipLinkCheck_;
  const char* localIp_;
  Report report_;

  bool started_ = false;
  plat::ws::Socket server_ = plat::ws::kInvalidSocket;
  plat::ws::Socket client_ = plat::ws::kInvalidSocket;
  addrinfo* addresses_ = nullptr;
  int chipType_ = 0;
  // Number of sent datagrams between two counter checks. It is used as a divisor and must not
  // become 0.
  std::uint32_t burst_ = 20;
  // Set only once the changed dword has been written, so End writes back a value only when there
  // is one to restore.
  bool pciSaved_ = false;
  std::uint32_t pciDword_ = 0;
  std::uint64_t baseBroadcast_ = 0, baseTxError_ = 0, baseRxError_ = 0, baseCrc_ = 0;
  // After each pass of the send loop sendCalls_ equals sent_ plus sendFailures_, and sent_ equals
  // intact_ plus lost_ plus dataErrors_. A new outcome must keep both sums.
  std::uint32_t sent_ = 0, intact_ = 0, lost_ = 0, dataErrors_ = 0, sendFailures_ = 0, sendCalls_ = 0;
  bool cleaned_ = false;
  TestResult result_ = kTestPass;
};

// The failure text is used as a format and must hold exactly one %d for the error code. Whether a
// failed option ends the run is left to the caller.
bool UdpRun::SetOption(plat::ws::Socket s, int name, std::uint32_t value, const char* failure) {
  if (plat::ws::SetSockOpt(s, SOL_SOCKET, name, &value, 4) == 0) return true;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  report_.Line(failure, plat::ws::LastError());
#pragma GCC diagnostic pop
  return false;
}

// Waits 2 seconds after each failed attempt, the last one included, so a port that stays taken
// costs 16 x 2 = 32 seconds before the failure is reported.
bool UdpRun::BindWithRetries(plat::ws::Socket s, const sockaddr* address, int length, const char* failure) {
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    if (plat::ws::Bind(s, address, length) == 0) return true;
    report_.ConsoleOnly("Sleep 2s\n");
    plat::Sleep(2000);
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  report_.Line(failure, plat::ws::LastError());
#pragma GCC diagnostic pop
  return false;
}

// Returns at the first fatal failure without releasing anything; CleanUp works out from started_,
// the two handles and addresses_ what has to be undone.
bool UdpRun::OpenSockets() {
  using namespace plat::ws;
  if (const int error = Startup(0x0202); error != 0) {
    report_.Line("WSAStartup failed with error: %d\n", error);
    return false;
  }
  // Winsock's clean-up call must pair with a successful start-up, so the flag is set only here.
  started_ = true;

  server_ = OpenSocket(AF_INET, SOCK_DGRAM, 0);
  if (server_ == kInvalidSocket) {
    report_.Line("Create socket failed with error = %d\n", LastError());
    return false;
  }
  // Results of the reuse and timeout options are ignored: a failure is logged and the run goes on.
  // Broadcast mode is different, because the stack refuses a send to the broadcast address without
  // it.
  SetOption(server_, SO_REUSEADDR, 1, "Setting the socket in Reuse mode failed, error = %d\n");
  if (!SetOption(server_, SO_BROADCAST, 1, "Setting the socket in Broadcast mode failed, error = %d\n"))
    return false;
  // Bounds the wait for a datagram that never comes back: recvfrom then fails after 10 seconds and
  // the datagram is counted as lost.
  SetOption(server_, SO_RCVTIMEO, kTimeoutMs, "Setting server socket SO_RCVTIMEO failed, error = %d\n");
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(kUdpServerPort);
  // The receiver listens on every local address, while the sender below is bound to localIp_
  // alone.
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!BindWithRetries(server_, reinterpret_cast<const sockaddr*>(&any), sizeof any,
                       "Bind socket server failed, error = %d\n"))
    return false;

  client_ = OpenSocket(AF_INET, SOCK_DGRAM, 0);
  if (client_ == kInvalidSocket) {
    report_.Line("Create socket failed with error = %d\n", LastError());
    return false;
  }
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_RAW;
  hints.ai_protocol = 0;
  // The list stays allocated until CleanUp, as the bind below reads its first entry.
  if (const int error = GetAddrInfo(localIp_, kUdpClientService, &hints, &addresses_); error != 0) {
    report_.Line("getaddrinfo() failed with error code %d\n", error);
    return false;
  }
  SetOption(client_, SO_REUSEADDR, 1, "Setting the socket in Reuse mode failed, error = %d\n");
  if (!SetOption(client_, SO_BROADCAST, 1, "Setting the socket in Broadcast mode failed, error = %d\n"))
    return false;
  SetOption(client_, SO_SNDTIMEO, kTimeoutMs, "Setting client socket SO_SNDTIMEO failed, error = %d\n");
  return BindWithRetries(client_, addresses_->ai_addr, static_cast<int>(addresses_->ai_addrlen),
                         "Bind socket client failed, error = %d\n");
}

// Clears the two lowest bits of the dword at offset 0x80 for the listed chip types, for example
// 0x43 becomes 0x40, and keeps the old value for End. Other chip types count as success with
// nothing changed.
bool UdpRun::SavePciDword() {
  if (!InTypes(chipType_, {{12, 26}, {54, 54}})) return true;
  std::uint8_t config[256] = {};
  if (Direct_GetPciConfigSpace(a_, config) != 1) return false;
  const std::uint32_t dword = GetU32(config + kPciSavedOffset);
  if (Direct_WritePciConfigSpace(a_, kPciSavedOffset, 4, dword & ~3u) != 1) return false;
  pciDword_ = dword;
  pciSaved_ = true;
  return true;
}

bool UdpRun::EnableTxRx() {
  return diag::EnableTxRx(a_, chipType_, report_, {kTxRxEnableByte, 1, kTxRxEnableBits, true, false});
}

// Sets the result itself, so callers only have to return when it gives false.
bool UdpRun::ReadCounter(const CounterName& c, std::uint64_t* value) {
  if (diag::ReadCounter(a_, report_, c, value)) return true;
  result_ = kTestQueryFailed;
  return false;
}

// Must run before the first datagram, because the later checks compare against these values rather
// than against zero: the counters need not start at zero.
bool UdpRun::BaseValues() {
  report_.Line("Total packets : %u\n", count_);
  if (!ReadCounter(kBroadcast, &baseBroadcast_)) return false;
  report_.Line("RxBroadcaseValue: %llu\n", static_cast<unsigned long long>(baseBroadcast_));
  if (!ReadCounter(kTxError, &baseTxError_)) return false;
  report_.Line("TX Error Before Test: %llu\n", static_cast<unsigned long long>(baseTxError_));
  if (!ReadCounter(kRxError, &baseRxError_)) return false;
  report_.Line("RX Error Before Test: %llu\n", static_cast<unsigned long long>(baseRxError_));
  if (!ReadCounter(kCrcError, &baseCrc_)) return false;
  report_.Line("RX-CRC Error Before Test: %llu\n", static_cast<unsigned long long>(baseCrc_));
  return true;
}

// Only logs: a counter that cannot be read gets its failure line, the loop goes on, and result_
// stays as it is.
void UdpRun::Dump() {
  for (const DumpLine& d : kDump) {
    std::uint64_t value = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (Counter64(a_, d.oid, &value)) report_.Line(d.value, static_cast<unsigned long long>(value));
    else report_.Line("%s", d.failed);
#pragma GCC diagnostic pop
  }
}

// Returns false when the run ends here (result 38).
bool UdpRun::Datagrams() {
  // Both buffers have the size of the largest payload PayloadLength can return, so no length check
  // is needed in the loop.
  std::vector<std::uint8_t> out(kUdpBufferSize), in(kUdpBufferSize);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kUdpServerPort);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  // A failed send also uses up one of the count_ turns. Cancelling ends the loop with true,
  // leaving Run to go on to its remaining checks, and a count of 0 sends nothing.
  for (std::uint32_t left = count_; left > 0 && !Cancelled(); --left) {
    std::fill(out.begin(), out.end(), 0);
    // Cleared so that nothing from the previous datagram is left behind when a shorter one
    // arrives; the comparison covers the full sent length.
    std::fill(in.begin(), in.end(), 0);
    const std::uint32_t length = PayloadLength(packetLen_);
    const std::uint64_t number = ++g_PktTotalNum;
    // Number 33 lands at index 0 again and overwrites number 1.
    g_PktSqu[(number - 1) % kPktSquSize] = number;
    // Writes the number with its highest byte first: 258 gives six zero bytes, then 1, then 2.
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(number >> (56 - 8 * i));
    for (std::uint32_t i = 8; i < length; ++i) out[i] = static_cast<std::uint8_t>(plat::CryptoRandom32());

    ++sendCalls_;
    const int packet = static_cast<int>(1 + sendCalls_);
    if (plat::ws::SendTo(client_, out.data(), static_cast<int>(length), reinterpret_cast<const sockaddr*>(&to),
                         sizeof to) < 0) {
      report_.Line("Client socket sendto() failed, error = %d\n", plat::ws::LastError());
      // Counts failures over the whole run, not in a row. The third one leaves the loop, but the
      // function still returns true, and Run turns any failure count above zero into result 36.
      if (++sendFailures_ == kSendFailuresEnding) break;
      continue;
    }
    ++sent_;
    sockaddr_in from{};
    int fromLength = sizeof from;
    if (plat::ws::RecvFrom(server_, in.data(), static_cast<int>(length), reinterpret_cast<sockaddr*>(&from),
                           &fromLength) < 0) {
      report_.Line("Server socket recvfrom() failed, error = %d\n", plat::ws::LastError());
      report_.Line("packet <%d> is lost/ timeout\n", packet);
      ++lost_;
    } else if (std::memcmp(in.data(), out.data(), length) != 0) {
      report_.Line("packet <%d> is error\n", packet);
      ++dataErrors_;
    } else {
      ++intact_;
    }
    report_.ConsoleOnly("(TX/ RX/ ERR) = (%u/ %u/ %u)\r", sent_, intact_, lost_ + dataErrors_);

    // Send failures never get here, so a burst counts only datagrams that were really sent. A last
    // burst that is not full is left to WaitForBroadcasts.
    if (sent_ % burst_ != 0) continue;
    bool caughtUp = false;
    for (int poll = 0; poll < kBurstPolls && !caughtUp; ++poll) {
      std::uint64_t value = 0;
      if (!Counter64(a_, kBroadcast.oid, &value)) continue;  // a failed poll is repeated at once
      // Compares growth with the intact datagrams only, so lost ones do not hold up the run. With
      // a base of 1,000 and 20 intact, a reading of 1,020 or more is enough; more is accepted
      // because other broadcasts may be counted too.
      caughtUp = value - baseBroadcast_ >= intact_;
      // With readable counters the loop sleeps at least 5,000 x 1 ms, about 5 seconds, before
      // result 38.
      if (!caughtUp) plat::Sleep(1);
    }
    if (!caughtUp) {
      Dump();
      result_ = 38;
      return false;
    }
  }
  return true;
}

// Returns false when the run ends with 10.
bool UdpRun::WaitForBroadcasts(std::uint64_t* last) {
  // Success depends on the last poll made: a failed read there gives false even after good ones,
  // and so does a cancel before the first poll. A counter that reads well but stays short still
  // returns true, and FinalChecks judges the shortfall.
  bool polled = false, lastOk = false;
  for (int poll = 0; poll < kFinalPolls; ++poll) {
    if (Cancelled()) break;
    std::uint64_t value = 0;
    polled = true;
    lastOk = Counter64(a_, kBroadcast.oid, &value);
    if (!lastOk) continue;
    *last = value;
    report_.Line("RxBroadcaseValue: %llu\n", static_cast<unsigned long long>(value));
    // Waits for the full requested count, unlike the burst check. The 50 polls with 20 ms between
    // them allow about one second.
    if (value - baseBroadcast_ >= count_) break;
    plat::Sleep(20);
  }
  if (polled && lastOk) return true;
  report_.Line("Get OID Failed: OID_GEN_BROADCAST_FRAMES_RCV\n");
  result_ = kTestQueryFailed;
  return false;
}

// Reads all the counters before judging any, so a failed read ends with the query code whatever
// the others show. The checks then run in priority order: TX errors, RX errors, CRC errors,
// missing broadcasts, damaged or lost data.
void UdpRun::FinalChecks() {
  std::uint64_t broadcast = 0, txError = 0, rxError = 0, crc = 0;
  if (!WaitForBroadcasts(&broadcast)) return;
  if (!ReadCounter(kTxError, &txError)) return;
  report_.Line("TX Error After Test: %llu\n", static_cast<unsigned long long>(txError));
  if (!ReadCounter(kRxError, &rxError)) return;
  report_.Line("RX Error After Test: %llu\n", static_cast<unsigned long long>(rxError));
  if (!ReadCounter(kCrcError, &crc)) return;
  report_.Line("RX-CRC Error  After Test: %llu\n", static_cast<unsigned long long>(crc));
  result_ = kTestPass;
  // Any change since BaseValues counts as a failure, even a single error.
  if (txError != baseTxError_) {
    report_.Line("TX ERROR is INCORRECT\n");
    Fail(kTestTxErrors);
  }
  if (rxError != baseRxError_) {
    report_.Line("RX ERROR is INCORRECT\n");
    Fail(kTestRxErrors);
  }
  if (crc != baseCrc_) {
    report_.Line("RX-CRC ERROR is INCORRECT\n");
    Fail(kTestCrcErrors);
  }
  const std::uint64_t growth = broadcast - baseBroadcast_;
  // With 100 requested, a base of 1,000 and a last reading of 1,097, growth is 97 and the run gets
  // 37. Extra broadcasts are no failure.
  if (growth < count_) {
    report_.Line("receive %d packages, package number is INCORRECT\n", static_cast<int>(growth));
    Fail(37);
  }
  // A loop that lost or damaged datagrams failed, whatever the counters say:
  // damaged data gives 15, datagrams that never came back 16.
  if (intact_ < sent_) Fail(dataErrors_ > 0 ? kTestDataError : kTestRxMismatch);
}

// Exits differ by what has been done so far: Finish alone before the counter log is open,
// SetUpFailed while sockets or the PCI dword are being prepared, and End afterwards, as only End
// restores that dword.
TestResult UdpRun::Run() {
  if (logOn_ && !report_.OpenCounterLog(a_)) {
    std::printf("\n");
    result_ = kTestLogFile;
    return Finish();
  }
  if (!OpenSockets()) return SetUpFailed();
  DiagOn(a_);
  // Must be known before SavePciDword, the link check and EnableTxRx, which all choose by chip
  // type.
  chipType_ = Direct_GetChipType(a_);
  burst_ = InTypes(chipType_, {{79, 80}}) ? 2 : InTypes(chipType_, {{89, 90}}) ? 10 : 20;
  if (!SavePciDword()) return SetUpFailed();

  if (!skipLinkCheck_ && !diag::LinkAtSpeed(a_, chipType_, linkSpeed_, report_)) {
    result_ = kTestWrongSpeed;
    return End();
  }
  if (!EnableTxRx()) {
    result_ = kTestNoAdapter;
    return End();
  }
  if (!BaseValues()) return End();
  if (!Datagrams()) return End();
  report_.ConsoleOnly("\n");
  // One failed send is enough to skip the final counter checks, since fewer datagrams than count_
  // then left the host.
  if (sendFailures_ > 0) {
    report_.Line("sendto Failed, please check adapter status\n");
    result_ = 36;
    return End();
  }
  FinalChecks();
  return End();
}

// result_ must be final before this is called, because it decides whether the counter log is
// closed as passed or failed.
TestResult UdpRun::End() {
  report_.Line("\n");
  if (pciSaved_) Direct_WritePciConfigSpace(a_, kPciSavedOffset, 4, pciDword_);
  report_.CloseCounterLog(a_, result_ != kTestPass, loopIndex_, linkSpeed_);
  return Finish();
}

TestResult UdpRun::Finish() {
  // Comes before the return so that sockets and report are closed by the time the caller has the
  // result.
  CleanUp();
  return result_;
}

void UdpRun::CleanUp() {
  if (cleaned_) return;
  cleaned_ = true;
  plat::ws::FreeAddrInfo(addresses_);
  addresses_ = nullptr;
  // Both sockets are closed before the Winsock clean-up, after which their handles would no longer
  // be valid.
  if (server_ != plat::ws::kInvalidSocket) plat::ws::CloseSocket(server_);
  if (client_ != plat::ws::kInvalidSocket) plat::ws::CloseSocket(client_);
  if (started_) plat::ws::Cleanup();
  report_.Close();
  // A run whose sendto failed leaves the diagnostic mode on for a look at the adapter.
  if (sendFailures_ == 0) Direct_API_DisableQLMDiag(a_);
}

}  // namespace
}  // namespace linkprobe

extern "C" TestResult Direct_MP_MDILoopbackTest(Direct_ADAPTER_INFO* adapter, std::uint32_t linkSpeed,
                                                std::uint32_t packetCount, std::uint32_t packetLen,
                                                std::int32_t loopIndex, std::int32_t logOn, std::int32_t,
                                                std::int32_t skipLinkCheck, const char* localIp) {
  // Tested before UdpRun exists, because even its clean-up uses the adapter.
  if (!adapter || adapter->DeviceHandle == INVALID_HANDLE_VALUE) return kTestNoAdapter;
  // Lengths the 1,472-byte buffers cannot hold, and no address, are refused
  // before anything is opened.
  if ((packetLen != 0 && (packetLen < kUdpFrameMin || packetLen > kUdpFrameMax)) || !localIp)
    return kTestArgumentRefused;
  linkprobe::UdpRun run(adapter, linkSpeed, packetCount, packetLen, loopIndex, logOn != 0, skipLinkCheck != 0,
                        localIp);
  return run.Run();
}
