// Test frames through the driver's fast-send and fast-receive machinery, the
// traffic test with its counter log, and the driver-side MAC loopback.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "linkprobe/access/internal.h"
#include "linkprobe/diag/diag.h"
#include "linkprobe/diag/diag_internal.h"
#include "platform/device_io.h"
#include "platform/random.h"
#include "platform/system.h"
#include "platform/textfile.h"
#include "platform/utf16.h"

namespace linkprobe {
namespace {

using diag::Cancelled;
using diag::Counter64;
using diag::DrawBelowRejection;
using diag::InTypes;
using diag::Report;
using diag::SetOne;

// A raw draw is reduced twice, first by this and then by kDrawnSpan. A draw of 100,001,500 becomes
// 1,500, then 46, and the frame is 60 + 46 = 106 bytes long.
constexpr std::uint32_t kDrawModulus = 100'000'000u;
constexpr std::uint32_t kDrawnMin = 60;
constexpr std::uint32_t kDrawnSpan = 1454;  // 60 .. 1,513
constexpr std::uint8_t kEtherType[2] = {0x88, 0x8E};
// With the 10 ms sleep after each unfinished poll, one burst gets about ten seconds plus the time
// its queries take.
constexpr int kBurstPolls = 1000;
// Counts failures in a row: the sixth ends the wait, and one good answer sets the count back to
// zero.
constexpr int kTokFailuresTolerated = 5;
constexpr std::uint16_t kTxRxEnableReg = 0xE812;
constexpr std::uint16_t kTxRxEnableBits = 0x0C00;
constexpr std::uint16_t kPciSavedOffset = 0x80;

// ---- random lengths ----

std::uint32_t DrawnLength() { return kDrawnMin + (DrawBelowRejection() % kDrawModulus) % kDrawnSpan; }

// ---- counters ----

using diag::CounterName;
constexpr CounterName kTok{qmdrv::kOidGenXmitOk, "OID_GEN_XMIT_OK"};
constexpr CounterName kRok{qmdrv::kOidGenRcvOk, "OID_GEN_RCV_OK"};
constexpr CounterName kTxBytes{qmdrv::kOidGenDirectedBytesXmit, "OID_GEN_DIRECTED_BYTES_XMIT"};
constexpr CounterName kRxBytes{qmdrv::kOidGenDirectedBytesRcv, "OID_GEN_DIRECTED_BYTES_RCV"};
constexpr const CounterName& kTxError = diag::kTxErrorCounter;
constexpr const CounterName& kRxError = diag::kRxErrorCounter;
constexpr const CounterName& kCrcError = diag::kCrcErrorCounter;
constexpr CounterName kNoBuffer{qmdrv::kOidGenRcvNoBuffer, "OID_GEN_RCV_NO_BUFFER"};

// A 32-bit query whose payload carries `in` to the driver.
bool Counter32(const Direct_ADAPTER_INFO* adapter, std::uint32_t oid, std::uint32_t in, std::uint32_t* value) {
  // The same four bytes go out with `in` and come back with the answer. On failure *value keeps
  // what it had.
  std::uint8_t payload[4];
  PutU32(payload, in);
  if (!Query(adapter, oid, payload, sizeof payload)) return false;
  *value = GetU32(payload);
  return true;
}

// START: the raw 140-byte set request on a manual-reset event; no message.
bool StartFastSend(Direct_ADAPTER_INFO* adapter) {
  // Only the OID field is filled; the rest of the request stays zero. An invalid handle returns
  // false before any request, and an outcome other than kCompleted counts as failure.
  std::uint8_t request[qmdrv::kOidHeaderSize + qmdrv::kStartFastSendPayload] = {};
  PutU32(request, qmdrv::kOidStartFastSend);
  const HANDLE device = HandleOf(adapter);
  if (device == INVALID_HANDLE_VALUE) return false;
  return SendRequest(device, qmdrv::kIoctlSetOid, request, sizeof request, true).kind == IoResult::kCompleted;
}

// ---- one run ----

class TrafficRun {
 public:
  TrafficRun(Direct_ADAPTER_INFO* adapter, int chipType, std::uint32_t linkSpeed, std::uint32_t total,
             std::uint32_t packetLen, std::uint32_t perBurst, bool logOn, int loopIndex, bool skipLinkCheck)
      : a_(adapter), chipType_(chipType), linkSpeed_(linkSpeed), total_(total), packetLen_(packetLen),
        perBurst_(perBurst), logOn_(logOn), loopIndex_(loopIndex), skipLinkCheck_(skipLinkCheck), report_(logOn) {}

  TestResult Run();

 private:
  // A result code, first-wins.
  void Fail(TestResult code) {
    // FinalChecks goes on after a mismatch so that the report is complete, while the caller gets
    // the first code. Failures that stop the run assign result_ directly and so replace a code
    // kept here.
    if (result_ == kTestPass) result_ = code;
  }
  TestResult End();
  bool RestorePci();
  bool EnableTxRx();
  bool BaseValues();
  void Bursts();
  bool WaitForBurst(std::uint32_t n, std::uint32_t queuedSoFar, bool* complete, std::uint64_t* sent,
                    std::uint32_t* fastCount);
  void FinalChecks();
  bool ReadCounter(const CounterName& c, std::uint64_t* value);
  std::uint32_t FrameLength(std::uint32_t index, std::uint32_t remaining);
  void BuildFrame(std::uint32_t length);

  Direct_ADAPTER_INFO* a_;
  // Zero asks Run to detect the type; the chip-specific choices below depend on it being settled
  // first.
  int chipType_;
  std::uint32_t linkSpeed_, total_, packetLen_, perBurst_;
  bool logOn_;
  int loopIndex_;
  bool skipLinkCheck_;
  Report report_;

  std::uint8_t mac_[6] = {};
  // Set only after a successful config read, so RestorePci never writes back a value that was not
  // read.
  bool pciSaved_ = false;
  std::uint32_t pciDword_ = 0;
  bool rokMayExceed_ = false;
  // Counter readings taken just before the first burst. The TOK base also serves as the zero point
  // while a burst is being polled.
  std::uint64_t baseTok_ = 0, baseRok_ = 0, baseTxBytes_ = 0, baseRxBytes_ = 0;
  // Frames not yet handed to the driver. total_ - remaining_ is therefore the number queued, which
  // is what the final checks expect, even after a run that stopped early.
  std::uint32_t remaining_ = 0;
  std::uint32_t dataErrors_ = 0;
  std::uint32_t lastLength_ = 0;
  // Reused for each frame. Bytes past the current length may be left from a longer frame, but only
  // the current length is passed to the driver.
  std::vector<std::uint8_t> frame_ = std::vector<std::uint8_t>(kFrameBufferSize, 0);
  TestResult result_ = kTestPass;
  bool ended_ = false;  // a failure that ends the test before the final checks
};

// Puts back the whole dword, including the two bits Run cleared. Having nothing saved counts as
// success, so every exit path can call this without checking the chip type.
bool TrafficRun::RestorePci() {
  if (!pciSaved_) return true;
  return Direct_WritePciConfigSpace(a_, kPciSavedOffset, 4, pciDword_) == 1;
}

// Sets up the adapter, runs the bursts and checks the counters. Once the log step has passed, all
// exits go through End; the two earlier ones undo the PCI change and diagnostic mode themselves,
// because no counter log is open yet for End to close.
TestResult TrafficRun::Run() {
  DiagOn(a_);
  Direct_API_GetSrcMac(a_, mac_);
  if (chipType_ == 0) chipType_ = Direct_GetChipType(a_);

  if (InTypes(chipType_, {{12, 26}, {54, 54}})) {
    // A failed read leaves nothing to keep: the dword is neither cleared nor
    // "restored" to zero.
    std::uint8_t config[256] = {};
    if (Direct_GetPciConfigSpace(a_, config) == 1) {
      pciDword_ = GetU32(config + kPciSavedOffset);
      pciSaved_ = true;
      // Clears the two lowest bits and keeps the other thirty: 0x43 would be written as 0x40.
      Direct_WritePciConfigSpace(a_, kPciSavedOffset, 4, pciDword_ & ~3u);
    }
  }
  // On these chip types more received than sent frames still passes; on the others the two deltas
  // must be equal.
  rokMayExceed_ = InTypes(chipType_, {{65, 74}, {88, 88}, {90, 90}});

  if (!skipLinkCheck_ && !diag::LinkAtSpeed(a_, chipType_, linkSpeed_, report_)) {
    RestorePci();
    Direct_API_DisableQLMDiag(a_);
    return kTestWrongSpeed;
  }

  if (logOn_ && !report_.OpenCounterLog(a_)) {
    RestorePci();
    Direct_API_DisableQLMDiag(a_);
    return kTestLogFile;
  }

  if (!EnableTxRx()) {
    Fail(kTestNoAdapter);
    return End();
  }
  // The bases are read after transmit and receive are enabled and before the first burst, so the
  // deltas cover the frames the bursts send.
  if (!BaseValues()) return End();
  Bursts();
  // Cancelling or a burst that times out does not set ended_, so the final checks still run and
  // judge the frames queued up to then. A failed request does set it and skips them.
  if (!ended_) {
    FinalChecks();
    if (!ended_) report_.Line("\n");
  }
  return End();
}

// result_ must be final here, since the log is closed with a flag saying whether the run failed.
// Diagnostic mode is switched off last, after the PCI dword and the log have been dealt with.
TestResult TrafficRun::End() {
  RestorePci();
  report_.CloseCounterLog(a_, result_ != kTestPass, loopIndex_, linkSpeed_);
  Direct_API_DisableQLMDiag(a_);
  return result_;
}

bool TrafficRun::EnableTxRx() {
  return diag::EnableTxRx(a_, chipType_, report_, {kTxRxEnableReg, 2, kTxRxEnableBits, false, true});
}

// Overwrites result_ instead of calling Fail: if TX errors were already recorded and a later
// counter cannot be read, the caller gets kTestQueryFailed. Callers must return at once on false.
bool TrafficRun::ReadCounter(const CounterName& c, std::uint64_t* value) {
  if (diag::ReadCounter(a_, report_, c, value)) return true;
  result_ = kTestQueryFailed;
  ended_ = true;
  return false;
}

bool TrafficRun::BaseValues() {
  if (!ReadCounter(kTok, &baseTok_)) return false;
  if (!ReadCounter(kRok, &baseRok_)) return false;
  if (!ReadCounter(kTxBytes, &baseTxBytes_)) return false;
  if (!ReadCounter(kRxBytes, &baseRxBytes_)) return false;
  report_.Line("Base TOK: %llu\n", static_cast<unsigned long long>(baseTok_));
  report_.Line("Base ROK: %llu\n", static_cast<unsigned long long>(baseRok_));
  report_.Line("Base TX Bytes: %llu\n", static_cast<unsigned long long>(baseTxBytes_));
  report_.Line("Base RX Bytes: %llu\n", static_cast<unsigned long long>(baseRxBytes_));
  report_.Line("Total packets : %u\n", total_);
  std::uint64_t unused = 0;
  // The value is dropped, but a failed read still ends the run before any frame is sent. The error
  // counters get no base; FinalChecks compares them with zero.
  return ReadCounter(kTxError, &unused);
}

// Chooses the length of frame `index` in the current burst. `remaining` must be the count before
// this burst was subtracted, or the tests for the first and last frames below would pick the wrong
// ones.
std::uint32_t TrafficRun::FrameLength(std::uint32_t index, std::uint32_t remaining) {
  const std::uint32_t r = DrawBelowRejection();
  std::uint32_t length = packetLen_ ? packetLen_ : kDrawnMin + (r % kDrawModulus) % kDrawnSpan;
  // Multiples of 512 are avoided by adding one byte, for fixed lengths too: a packetLen_ of 1,024
  // gives frames of 1,025 bytes.
  if ((length & 0x1FF) == 0) ++length;
  if (chipType_ == 43 || chipType_ == 44) {
    // remaining equals total_ only during the first burst, so this means the first four frames of
    // the run, not of each burst.
    const bool firstFour = index < 4 && remaining == total_;
    // The final frame of the run. With 10 frames in bursts of 4, the third burst starts with
    // remaining 2, and index 1 matches.
    const bool last = remaining <= perBurst_ && (index == perBurst_ - 1 || index == remaining - 1);
    if (firstFour || last) {
      while (length % 64 == 59) length = packetLen_ ? packetLen_ - 1 : DrawnLength();
    }
  }
  return length;
}

// Both address fields get the adapter's own MAC, so the frame is addressed to its sender.
// Everything after the 14-byte header is random, with one draw per byte.
void TrafficRun::BuildFrame(std::uint32_t length) {
  std::memcpy(frame_.data(), mac_, 6);
  std::memcpy(frame_.data() + 6, mac_, 6);
  frame_[12] = kEtherType[0];
  frame_[13] = kEtherType[1];
  for (std::uint32_t i = 14; i < length; ++i) frame_[i] = static_cast<std::uint8_t>(plat::CryptoRandom32());
}

// False means a query failed. True with *complete still false means the wait was cancelled or ran
// out of polls, and Bursts tells these apart. *sent and *fastCount keep their last readings for
// the error report.
bool TrafficRun::WaitForBurst(std::uint32_t n, std::uint32_t queuedSoFar, bool* complete, std::uint64_t* sent,
                              std::uint32_t* fastCount) {
  int tokFailures = 0;
  int poll = 0;
  for (; poll < kBurstPolls; ++poll) {
    if (Cancelled()) return true;
    std::uint64_t tok = 0;
    if (!Counter64(a_, kTok.oid, &tok)) {
      // Only this query is retried. A failure of either query further down ends the wait at once.
      if (++tokFailures > kTokFailuresTolerated) {
        report_.Failure("Query OID_GEN_XMIT_OK failed\n");
        return false;
      }
      plat::Sleep(10);
      continue;
    }
    tokFailures = 0;
    // A counter that went below its base wrapped: one more step round.
    *sent = tok >= baseTok_ ? tok - baseTok_ : tok - baseTok_ - 1;
    // queuedSoFar covers the whole run because baseTok_ is never moved: with bursts of 4, the
    // second burst waits for 8. The receive side is not asked until the sends have caught up.
    if (*sent < queuedSoFar) {
      plat::Sleep(10);
      continue;
    }
    std::uint64_t rok = 0;
    if (!Counter64(a_, kRok.oid, &rok)) {
      report_.Failure("Query OID_GEN_RCV_OK failed\n");
      return false;
    }
    if (!Counter32(a_, qmdrv::kOidGetFastRcvCnt, 0, fastCount)) {
      report_.Failure("Query OID_USERDEF_QLM_HWTEST_GET_FAST_RCV_CNT failed\n");
      return false;
    }
    // The carriage return makes each poll overwrite the same console line, which is why Bursts
    // prints a bare newline before leaving it.
    report_.ConsoleOnly("SentPkt = %4llu,  RcvPkt = %4llu,  buffer_len = %4d\r",
                        static_cast<unsigned long long>(*sent), static_cast<unsigned long long>(rok - baseRok_),
                        static_cast<int>(lastLength_));
    // Compared with this burst's n, not the running total, because Bursts clears the fast receive
    // count before each start.
    if (*fastCount >= n) {
      *complete = true;
      return true;
    }
    plat::Sleep(10);
  }
  return true;
}

// Each round clears the send buffer, adds n frames, clears the receive count, starts the send and
// waits. The receive count has to be cleared before the start, or frames that had already come
// back would be lost from it.
void TrafficRun::Bursts() {
  remaining_ = total_;
  while (remaining_ > 0) {
    if (Cancelled()) {
      report_.ConsoleOnly("\n");
      return;
    }
    // For failed requests: the code replaces any earlier one and ended_ makes Run skip the final
    // checks.
    auto endWith = [this](TestResult code) {
      result_ = code;
      ended_ = true;
    };
    if (!SetOne(a_, qmdrv::kOidClrFastSendBuf, 1)) {
      report_.Failure("Set OID Fail: OID_USERDEF_QLM_HWTEST_CLR_FAST_SEND_BUF\n",
                      "Set OID Failed: OID_USERDEF_QLM_HWTEST_CLR_FAST_SEND_BUF\n");
      return endWith(kTestSetFailed);
    }
    // The last burst may be short: 10 frames at 4 per burst go out as 4, 4 and 2.
    const std::uint32_t n = perBurst_ < remaining_ ? perBurst_ : remaining_;
    for (std::uint32_t i = 0; i < n; ++i) {
      lastLength_ = FrameLength(i, remaining_);
      BuildFrame(lastLength_);
      if (Direct_API_SetOID(HandleOf(a_), qmdrv::kOidAddFastSendPkt, frame_.data(),
                            static_cast<int>(lastLength_)) != 1) {
        report_.Failure("Set OID Failed: OID_USERDEF_QLM_HWTEST_ADD_FAST_SEND_PKT\n");
        return endWith(kTestSetFailed);
      }
    }
    // Subtracted only after all n frames are built, since FrameLength needs the old value. From
    // here the frames count as queued, so a burst that stalls shows up as a mismatch in
    // FinalChecks.
    remaining_ -= n;
    const std::uint32_t queuedSoFar = total_ - remaining_;
    if (!SetOne(a_, qmdrv::kOidClrFastRcvCnt, 1)) {
      report_.Failure("Set OID Failed: OID_USERDEF_QLM_HWTEST_CLR_FAST_RCV_CNT\n");
      return endWith(kTestSetFailed);
    }
    if (!StartFastSend(a_)) return endWith(kTestSetFailed);
    // Bursts of 1,000, 2,000 and so on get an extra 50 ms before the first poll.
    if (n % 1000 == 0) plat::Sleep(50);

    bool complete = false;
    std::uint64_t sent = 0;
    std::uint32_t fastCount = 0;
    if (!WaitForBurst(n, queuedSoFar, &complete, &sent, &fastCount)) return endWith(kTestQueryFailed);
    std::uint32_t errors = 0;
    // Read for incomplete bursts as well, so data errors in the frames that did arrive still reach
    // the total.
    if (!Counter32(a_, qmdrv::kOidGetFastRcvErrCnt, 0, &errors)) {
      report_.Failure("Query OID_USERDEF_QLM_HWTEST_GET_FAST_RCV_ERR_CNT failed\n");
      return endWith(kTestQueryFailed);
    }
    dataErrors_ += errors;
    // A stalled burst stops the sending but sets no result here; the code comes from FinalChecks.
    // The message names the side that fell short: sent 6 of 8 queued is a TX error, while 8 sent
    // with only 3 of 4 received is an RX error.
    if (!complete && !Cancelled()) {
      report_.Line("\n");
      if (sent < queuedSoFar)
        report_.Line("Delta TX Error! DeltaTok = %llu\n", static_cast<unsigned long long>(sent));
      else
        report_.Line("Delta RX Error! SentPktNum = %d, RcvPktCnt = %d\n", static_cast<int>(n),
                     static_cast<int>(fastCount));
      report_.ConsoleOnly("\n");
      return;
    }
    if (remaining_ == 0) report_.ConsoleOnly("\n");
  }
}

// Compares the counters with their bases and prints every verdict. Mismatches do not stop it, but
// a counter that cannot be read does.
void TrafficRun::FinalChecks() {
  std::uint64_t tok = 0, rok = 0, txBytes = 0, rxBytes = 0;
  if (!ReadCounter(kTok, &tok)) return;
  report_.Line("Curr TOK: %llu\n", static_cast<unsigned long long>(tok));
  if (!ReadCounter(kRok, &rok)) return;
  report_.Line("Curr ROK: %llu\n", static_cast<unsigned long long>(rok));
  if (!ReadCounter(kTxBytes, &txBytes)) return;
  report_.Line("Curr TX Bytes: %llu\n", static_cast<unsigned long long>(txBytes));
  if (!ReadCounter(kRxBytes, &rxBytes)) return;
  report_.Line("Curr RX Bytes: %llu\n", static_cast<unsigned long long>(rxBytes));

  struct ErrorCheck {
    const CounterName* counter;
    const char* current;
    const char* incorrect;
    TestResult code;
  };
  // The order matters because Fail keeps the first code: with both TX and CRC errors the result is
  // kTestTxErrors. These checks also come before the delta and data checks, so they take
  // precedence over them.
  static const ErrorCheck kErrorChecks[] = {
      {&kTxError, "Curr TX Error: %llu\n", "TX ERROR is INCORRECT\n", kTestTxErrors},
      {&kRxError, "Curr RX Error: %llu\n", "RX ERROR is INCORRECT\n", kTestRxErrors},
      {&kCrcError, "Curr RX-CRC Error: %llu\n", "RX-CRC ERROR is INCORRECT\n", kTestCrcErrors},
      {&kNoBuffer, "Curr RX NO BUFFER: %llu\n", "RX NO BUFFER is INCORRECT\n", kTestNoBuffer},
  };
  for (const ErrorCheck& check : kErrorChecks) {
    std::uint64_t value = 0;
    if (!ReadCounter(*check.counter, &value)) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    report_.Line(check.current, static_cast<unsigned long long>(value));
#pragma GCC diagnostic pop
    if (value != 0) {
      report_.Line("%s", check.incorrect);
      Fail(check.code);
    }
  }

  // After a cancel with 8 of 10 frames queued, 8 is the expected number, so stopping early is not
  // itself a failure.
  const std::uint32_t queued = total_ - remaining_;
  const std::uint64_t deltaTok = tok >= baseTok_ ? tok - baseTok_ : baseTok_ - tok;
  report_.Line("Delta TOK: %llu\n", static_cast<unsigned long long>(deltaTok));
  if (deltaTok != queued) {
    report_.Line("Delta TOK is INCORRECT\n");
    Fail(kTestTxMismatch);
  } else {
    report_.Line("Delta TOK is correct\n");
  }
  const std::uint64_t deltaRok = rok >= baseRok_ ? rok - baseRok_ : baseRok_ - rok;
  report_.Line("Delta ROK: %llu\n", static_cast<unsigned long long>(deltaRok));
  // With 100 sent, 103 received passes on chip type 70 and fails on type 60; 97 received fails on
  // both.
  if (deltaRok == deltaTok || (rokMayExceed_ && deltaRok > deltaTok)) {
    report_.Line("Delta ROK is correct\n");
    if (logOn_) report_.LogOnly("Delta ROK is same as Delta TOK\n");
  } else {
    report_.Line("Delta ROK is INCORRECT\n");
    if (logOn_) report_.LogOnly("Delta ROK is different from Delta TOK\n");
    Fail(kTestRxMismatch);
  }
  if (dataErrors_ == 0) {
    report_.Line("Data integrity: Passed\n");
  } else {
    report_.Line("Data integrity: Failed , error count : %d\n", static_cast<int>(dataErrors_));
    Fail(kTestDataError);
  }
}

}  // namespace
}  // namespace linkprobe

using namespace linkprobe;

extern "C" {

// A null pointer is turned into the invalid handle and the request is still attempted. `on` is
// passed to the driver as given, not reduced to 0 or 1.
TestResult Direct_API_SetMPCpRxPkt(HANDLE* device, std::int32_t on) {
  std::uint8_t payload[4];
  PutU32(payload, static_cast<std::uint32_t>(on));
  const HANDLE handle = device ? *device : INVALID_HANDLE_VALUE;
  if (Direct_API_SetOID(handle, qmdrv::kOidRxCopy, payload, sizeof payload) != 1) {
    std::printf("Set OID Failed: OID_USERDEF_QLM_HWTEST_SET_LINEQA_RX_COPY\n");
    return kTestSetFailed;
  }
  return kTestPass;
}

// Sends one frame with the same clear, add and start steps as a traffic burst. It does not wait:
// kTestPass means the start request completed, not that the frame went out.
TestResult Direct_API_SendPkt(Direct_ADAPTER_INFO* adapter, const std::uint8_t* frame, std::int32_t length,
                              std::int32_t clearRcvCount) {
  if (!frame) return kTestNoAdapter;
  // A length the driver's frame buffer cannot hold is refused before any request.
  if (!adapter || length <= 0 || length > static_cast<std::int32_t>(kFrameBufferSize)) return kTestNoAdapter;
  // Leaving clearRcvCount at zero keeps the driver's count running, so several sends can be
  // followed by one receive call that waits for them all.
  if (clearRcvCount && !SetOne(adapter, qmdrv::kOidClrFastRcvCnt, 1)) {
    std::printf("Set OID Failed: OID_USERDEF_QLM_HWTEST_CLR_FAST_RCV_CNT\n");
    return kTestSetFailed;
  }
  if (!SetOne(adapter, qmdrv::kOidClrFastSendBuf, 1)) {
    std::printf("Set OID Fail: OID_USERDEF_QLM_HWTEST_CLR_FAST_SEND_BUF\n");
    return kTestSetFailed;
  }
  // The request works on a copy, so the caller's const frame cannot be written through it.
  std::vector<std::uint8_t> copy(frame, frame + length);
  if (Direct_API_SetOID(HandleOf(adapter), qmdrv::kOidAddFastSendPkt, copy.data(), length) != 1) {
    std::printf("Set OID Failed: OID_USERDEF_QLM_HWTEST_ADD_FAST_SEND_PKT\n");
    return kTestSetFailed;
  }
  return StartFastSend(adapter) ? kTestPass : kTestSetFailed;
}

// Returns a number of frames, not bytes. Zero covers both nothing received and every failure; of
// the argument checks, only the oversized buffer sets the last error.
std::uint32_t Direct_API_RecvPkt(Direct_ADAPTER_INFO* adapter, std::uint8_t* buffer, std::int32_t length,
                                 std::uint32_t expected) {
  if (!buffer) return 0;
  if (length > kRecvPktMaxBuffer) {
    // More than one driver answer carries: refused before any request.
    std::printf("RecvPkt buffer too large: %d\n", static_cast<int>(length));
    plat::SetLastError(kRecvPktRefusedError);
    return 0;
  }
  if (!adapter || length <= 0) return 0;
  // Waiting for more than the driver's slots would only use up the polls, so the target is capped.
  // An expected count of 0 ends the loop after the first successful query.
  const std::uint32_t target = expected < qmdrv::kRecvPktSlots ? expected : qmdrv::kRecvPktSlots;
  std::uint32_t count = 0;
  for (int poll = 0; poll < 10; ++poll) {
    // Cancelling stops the waiting only; frames already counted are still fetched below.
    if (Cancelled()) break;
    std::uint32_t answer = 0;
    // The previous count goes to the driver as the query's input, starting from 0.
    if (!Counter32(adapter, qmdrv::kOidGetFastRcvCnt, count, &answer)) {
      std::printf("Query OID_USERDEF_QLM_HWTEST_GET_FAST_RCV_CNT failed\n");
      return 0;
    }
    count = answer;
    if (count >= target) break;
    // No sleep after the tenth poll, so the sleeps add up to at most 900 ms.
    if (poll + 1 < 10) plat::Sleep(100);
  }
  // Falling short of the target is not an error: if 3 of 5 expected frames arrived, they are
  // fetched and 3 is returned.
  if (count == 0) return 0;
  if (Direct_API_GetOID(HandleOf(adapter), qmdrv::kOidGetFastRecvPkt, buffer, length, nullptr) != 1) {
    std::printf("Query OID_USERDEF_QLM_HWTEST_GET_FAST_RECV_PKT failed\n");
    return 0;
  }
  return count;
}

// A packetLen of 0 asks for drawn lengths. Zero totalPackets is accepted: no burst is sent, but
// the setup and counter checks still run.
TestResult Direct_API_MDILoopbackTest_V2(Direct_ADAPTER_INFO* adapter, std::int32_t chipType,
                                         std::uint32_t linkSpeed, std::uint32_t totalPackets,
                                         std::uint32_t packetLen, std::uint32_t packetsPerBurst, std::int32_t logOn,
                                         std::int32_t loopIndex, std::int32_t skipLinkCheck) {
  if (!adapter || adapter->DeviceHandle == INVALID_HANDLE_VALUE) return kTestNoAdapter;
  // Arguments that would never end (no frame per burst) or overrun the frame
  // buffer are refused before any request.
  if ((totalPackets > 0 && packetsPerBurst == 0) ||
      (packetLen != 0 && (packetLen < kFrameMinSize || packetLen > kFrameBufferSize)))
    return kTestArgumentRefused;
  TrafficRun run(adapter, chipType, linkSpeed, totalPackets, packetLen, packetsPerBurst, logOn != 0, loopIndex,
                 skipLinkCheck != 0);
  return run.Run();
}

TestResult Direct_API_MDILoopbackTest(Direct_ADAPTER_INFO* adapter, std::uint32_t linkSpeed,
                                      std::uint32_t totalPackets, std::uint32_t packetLen,
                                      std::uint32_t packetsPerBurst, std::int32_t logOn, std::int32_t loopIndex,
                                      std::int32_t skipLinkCheck) {
  // Chip type 0 makes the run detect the type itself.
  return Direct_API_MDILoopbackTest_V2(adapter, 0, linkSpeed, totalPackets, packetLen, packetsPerBurst, logOn,
                                       loopIndex, skipLinkCheck);
}

// Returns 1 on success and 0 on failure. Starting is judged by the link coming up, stopping by the
// driver accepting the end request.
int Direct_API_MacLbkCfg(Direct_ADAPTER_INFO* adapter, std::uint8_t start) {
  constexpr int kAttempts = 6;
  if (start) {
    bool started = false;
    for (int attempt = 0; attempt < kAttempts && !started; ++attempt) {
      std::uint8_t payload[4] = {};
      // Starting is done through a query request; only its success matters and the returned
      // payload is ignored.
      started = Direct_API_GetOID(HandleOf(adapter), qmdrv::kOidLoopbackTestStart, payload, 4, nullptr) == 1;
      if (!started) plat::Sleep(1000);
    }
    if (started) std::printf("OID_USERDEF_QLM_LOOPBACK_TEST_START Successed\n");
    else std::printf("OID_USERDEF_QLM_LOOPBACK_TEST_START Failed: %d\n", static_cast<int>(plat::GetLastError()));
    plat::Sleep(1000);
    // The result is the link's, not the start request's.
    for (int poll = 0; poll < kAttempts; ++poll) {
      std::uint32_t state = 1;
      // A state of 0 means the link is up. This is polled even when all start attempts failed, so
      // the function can still return 1 then.
      if (Direct_IsLink(adapter, &state) == 1 && state == 0) return 1;
      // Five waits between six polls: 2.5 seconds in all, or 7.5 on USB adapters. The null test
      // must come first because IsUsb is handed the adapter.
      if (poll + 1 < kAttempts) plat::Sleep(adapter && IsUsb(adapter) ? 1500 : 500);
    }
    std::printf("Direct_API_IsLink failed! Direct_API_MacLbkCfg Failed\n");
    return 0;
  }
  // Only the stopping branch switches diagnostic mode itself, on here and off again at the end
  // whether or not the request succeeded.
  Direct_API_EnableQLMDiag(adapter);
  bool ended = false;
  for (int attempt = 0; attempt < kAttempts && !ended; ++attempt) {
    // Waits before each retry and not after the last one, so GetLastError below is read with no
    // sleep after the failed request.
    if (attempt > 0) plat::Sleep(1000);
    std::uint8_t payload[4] = {};
    ended = Direct_API_GetOID(HandleOf(adapter), qmdrv::kOidLoopbackTestEnd, payload, 4, nullptr) == 1;
  }
  int result = 0;
  if (ended) {
    std::printf("OID_USERDEF_QLM_LOOPBACK_TEST_END Successed\n");
    // The link is renegotiated only once loopback has really ended; its outcome does not affect
    // the result.
    Direct_API_NWAYReStart(adapter);
    result = 1;
  } else {
    std::printf("OID_USERDEF_QLM_LOOPBACK_TEST_END Failed: %d\n", static_cast<int>(plat::GetLastError()));
  }
  Direct_API_DisableQLMDiag(adapter);
  return result;
}

}  // extern "C"
