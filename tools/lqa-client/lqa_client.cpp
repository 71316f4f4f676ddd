// The production-line test client: fills adapter N's record as a client does
// (device objects, open, diagnostic mode, adapter information), calls the
// diagnostics exports of the shared library in the order given and prints
// each result.
//
//   lqa-client [--cancel-after MS] N EXPORT ARGS... [-- EXPORT ARGS...]...
//
// Numbers are decimal or 0x-hexadecimal; a driver service name, an IPv4
// address and a firmware version are text. get_Adapter_Address keeps the
// address in the library's IpAddrFromFile, as a client does, and the UDP
// broadcast test takes it from there when its address is "-". The
// state records of the registry options (and the saved power-policy words)
// live for the whole run, so a change and its undo can follow each other.
// --cancel-after sets the library's
// cancel flag from a second thread MS real milliseconds after the start.
// Exit code: 0 when every call was made, 1 when the adapter cannot be
// reached, 2 for a command line that is not understood.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "linkprobe/diag/asf_test.h"
#include "linkprobe/diag/diag.h"
#include "linkprobe/diag/host_queries.h"
#include "linkprobe/diag/registry_options.h"
#include "linkprobe/diag/udp_test.h"
#include "platform/utf16.h"

namespace {

using Args = std::vector<long long>;
// A call's printed result; nothing for the functions that report none.
using Call = std::function<std::optional<long long>(Direct_ADAPTER_INFO*, const Args&)>;

// One callable export. `arity` counts the text argument too, and `call` indexes its arguments
// without a check, so main must compare the argument count with `arity` before it queues a call.
struct Export {
  const char* name;
  std::size_t arity;
  const char* usage;
  Call call;
  // The text itself travels through g_text and g_text8; its place in the argument list holds a 0.
  bool textLast = false;  // the last argument is text
};

// The records a client keeps between a change and its undo, and the text
// argument of the call that runs.
HwOptionState g_hwOption{};
// Filled by the power-off call and read by the restore call, so both must be given in the same run
// for the undo to have its values.
PowerFuncState g_powerFunc{};
// Both words start at zero. A restore without a save earlier in the same run therefore hands zeros
// to the library.
std::uint32_t g_savedIdle = 0;
std::uint32_t g_savedWake = 0;
// The text of the running call in UTF-16, used for service names. main sets it together with
// g_text8 before each call, and both are empty when the call has no text.
std::u16string g_text;
// The same text as given on the command line, used where a narrow string is parsed or passed on:
// the IPv4 address and the firmware version.
std::string g_text8;

// These three keep the low bits and do not reject a value that is too large: U16 turns 0x12345
// into 0x2345, and U32 turns -1 into 4294967295.
std::uint16_t U16(long long v) { return static_cast<std::uint16_t>(v); }
std::int32_t I32(long long v) { return static_cast<std::int32_t>(v); }
std::uint32_t U32(long long v) { return static_cast<std::uint32_t>(v); }

// Adapts a function without a result to the Call type. The empty optional makes main print "done"
// in place of a value.
template <typename F>
Call Void(F f) {
  return [f](Direct_ADAPTER_INFO* a, const Args& v) -> std::optional<long long> {
    f(a, v);
    return std::nullopt;
  };
}

// A test frame of the client's own: its address as destination and source,
// 0x88 0x8E, then counting bytes.
std::optional<long long> SendFrame(Direct_ADAPTER_INFO* a, const Args& v) {
  const long long length = v[0];
  // A length outside 0 to 4096 goes to the library unchanged with a null buffer, so its answer to
  // such a length can be seen. It must not reach the vector below, where -1 would become an
  // enormous size.
  if (length < 0 || length > 4096) return Direct_API_SendPkt(a, nullptr, I32(length), I32(v[1]));
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(length), 0);
  // The pattern repeats every 256 bytes, so byte 300 holds 44. The header bytes are written over
  // it afterwards.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);
  // Bytes 0 to 5 and 6 to 11 both receive the six address bytes. The second bound keeps a frame
  // shorter than twelve bytes from being overrun.
  for (std::size_t i = 0; i < 12 && i < frame.size(); ++i) frame[i] = a->MacAddress[i % 6];
  // Both type bytes must fit, so a frame of 13 bytes keeps its counting value in byte 12.
  if (frame.size() > 13) {
    frame[12] = 0x88;
    frame[13] = 0x8E;
  }
  return Direct_API_SendPkt(a, frame.data(), I32(length), I32(v[1]));
}

// Ten 2,000-byte buffers; prints the first bytes of each frame received.
std::optional<long long> ReceiveFrames(Direct_ADAPTER_INFO* a, const Args& v) {
  // The request carries only the addresses of these buffers, so they must stay alive and must not
  // be resized until the frames have been printed.
  std::vector<std::vector<std::uint8_t>> buffers(10, std::vector<std::uint8_t>(kFrameBufferSize, 0));
  // Ten entries of eight bytes each, 80 bytes in all, whatever the pointer size of the client.
  std::vector<std::uint8_t> request(10 * 8, 0);
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(buffers[i].data());
    // Each address is stored lowest byte first: 0x1122334455667788 begins with 88 77 66.
    for (int b = 0; b < 8; ++b) request[8 * i + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(address >> (8 * b));
  }
  const std::uint32_t count = Direct_API_RecvPkt(a, request.data(), static_cast<std::int32_t>(request.size()), U32(v[0]));
  // The library's count is not relied on as an index: printing stops after the ten buffers, while
  // the count is still returned as reported.
  for (std::uint32_t i = 0; i < count && i < buffers.size(); ++i) {
    std::printf("frame %u:", i);
    for (int b = 0; b < 16; ++b) std::printf(" %02X", buffers[i][static_cast<std::size_t>(b)]);
    std::printf("\n");
  }
  return count;
}

// The table is built on the first call and never changed afterwards, so the pointers to its
// entries that the queued steps hold stay valid. Adding an export means adding an entry here;
// look-up, argument check and usage text all follow from it.
const std::vector<Export>& Exports() {
  static const std::vector<Export> table = {
      {"Direct_GetChipType", 0, "", [](Direct_ADAPTER_INFO* a, const Args&) -> std::optional<long long> {
         return Direct_GetChipType(a);
       }},
      // The link wait a client runs before a test that skips the library's own.
      {"Direct_CheckLinkSpeed_V3", 2, "SPEED USE_PHY_STATUS",
       [](Direct_ADAPTER_INFO* a, const Args& v) -> std::optional<long long> {
         std::uint32_t current = 0;
         const int ok = Direct_CheckLinkSpeed_V3(a, U32(v[0]), &current, I32(v[1]));
         // Printed whether or not the check succeeded; it shows 0 if the library stored nothing.
         std::printf("current speed %u\n", current);
         return ok;
       }},
      {"Direct_API_SetMPCpRxPkt", 1, "ON", [](Direct_ADAPTER_INFO* a, const Args& v) -> std::optional<long long> {
         // This export takes the address of the handle, not the adapter record.
         return Direct_API_SetMPCpRxPkt(&a->DeviceHandle, I32(v[0]));
       }},
      {"Direct_API_SendPkt", 2, "LENGTH CLEAR_RCV_COUNT", SendFrame},
      {"Direct_API_RecvPkt", 1, "EXPECTED", ReceiveFrames},
      {"Direct_API_MDILoopbackTest_V2", 8,
       "CHIPTYPE SPEED TOTAL LEN PER_BURST LOG_ON LOOP_INDEX SKIP_LINK_CHECK",
       [](Direct_ADAPTER_INFO* a, const Args& v) -> std::optional<long long> {
         return Direct_API_MDILoopbackTest_V2(a, I32(v[0]), U32(v[1]), U32(v[2]), U32(v[3]), U32(v[4]), I32(v[5]),
                                              I32(v[6]), I32(v[7]));
       }},
      {"Direct_API_MDILoopbackTest", 7, "SPEED TOTAL LEN PER_BURST LOG_ON LOOP_INDEX SKIP_LINK_CHECK",
       [](Direct_ADAPTER_INFO* a, const Args& v) -> std::optional<long long> {
         return Direct_API_MDILoopbackTest(a, U32(v[0]), U32(v[1]), U32(v[2]), U32(v[3]), I32(v[4]), I32(v[5]),
                                           I32(v[6]));
       }},
      {"Direct_MP_MDILoopbackTest", 8, "SPEED COUNT LEN LOOP_INDEX LOG_ON UNUSED SKIP_LINK_CHECK LOCAL_IP|-",
       [](Direct_ADAPTER_INFO* a, const Args& v) -> std::optional<long long> {
         // Read when the call runs, not when the command line is parsed, so a get_Adapter_Address
         // earlier in the same run supplies the address for "-".
         const char* ip = g_text8 == "-" ? IpAddrFromFile : g_text8.c_str();
         const TestResult r = Direct_MP_MDILoopbackTest(a, U32(v[0]), U32(v[1]), U32(v[2]), I32(v[3]), I32(v[4]),
                                                        I32(v[5]), I32(v[6]), ip);
         std::printf("g_PktTotalNum = %llu\n", static_cast<unsigned long long>(g_PktTotalNum));
         return r;
       }, true},
      {"Direct_API_AsfRmcpTest", 4, "CHECK_VERSION POWER_OFF VERBOSE M.m.t.BUILD",
       [](Direct_ADAPTER_INFO* a, const Args& v) -> std::optional<long long> {
         unsigned major = 0, minor = 0, third = 0;
         unsigned long build = 0;
         // All four numbers must be there, otherwise the library is not called. With "1.2.3" only
         // three are converted and the text is refused.
         if (std::sscanf(g_text8.c_str(), "%u.%u.%u.%lu", &major, &minor, &third, &build) != 4) {
           std::printf("not a version: %s\n", g_text8.c_str());
           return std::nullopt;
         }
         // The first three numbers keep their low eight bits. The build number is laid out lowest
         // byte first: 1000 is 0x3E8 and becomes E8 03 00 00.
         const AsfFwVersion expected{static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor),
                                     static_cast<std::uint8_t>(third),
                                     {static_cast<std::uint8_t>(build), static_cast<std::uint8_t>(build >> 8),
                                      static_cast<std::uint8_t>(build >> 16), static_cast<std::uint8_t>(build >> 24)}};
         return Direct_API_AsfRmcpTest(a, I32(v[0]), &expected, I32(v[1]), I32(v[2]));
       }, true},
      {"Direct_API_MacLbkCfg", 1, "START", [](Direct_ADAPTER_INFO* a, const Args& v) -> std::optional<long long> {
         return Direct_API_MacLbkCfg(a, static_cast<std::uint8_t>(v[0]));
       }},
      {"Direct_MDILoopbackTestStart", 1, "FORCED",
       Void([](Direct_ADAPTER_INFO* a, const Args& v) { Direct_MDILoopbackTestStart(a, U16(v[0])); })},
      {"Direct_MDILoopbackTestStart_V2", 3, "FORCED CHIPTYPE PARAM", Void([](Direct_ADAPTER_INFO* a, const Args& v) {
         Direct_MDILoopbackTestStart_V2(a, U16(v[0]), I32(v[1]), U16(v[2]));
       })},
      {"Direct_MDILoopbackTestStart_V3Fiber", 4, "FORCED FIBER CHIPTYPE PARAM",
       Void([](Direct_ADAPTER_INFO* a, const Args& v) {
         Direct_MDILoopbackTestStart_V3Fiber(a, U16(v[0]), I32(v[1]), I32(v[2]), U16(v[3]));
       })},
      {"Direct_MDILoopbackTestFinish", 1, "FORCED",
       Void([](Direct_ADAPTER_INFO* a, const Args& v) { Direct_MDILoopbackTestFinish(a, U16(v[0])); })},
      {"Direct_MDILoopbackTestFinish_V2", 3, "FORCED CHIPTYPE UNUSED", Void([](Direct_ADAPTER_INFO* a, const Args& v) {
         Direct_MDILoopbackTestFinish_V2(a, U16(v[0]), I32(v[1]), U16(v[2]));
       })},
      {"Direct_MDILoopbackTestFinish_V3Fiber", 3, "FORCED FIBER CHIPTYPE",
       Void([](Direct_ADAPTER_INFO* a, const Args& v) {
         Direct_MDILoopbackTestFinish_V3Fiber(a, U16(v[0]), I32(v[1]), I32(v[2]));
       })},
      {"Direct_MDILBK5GTestStart", 3, "FORCED CHIPTYPE PARAM", Void([](Direct_ADAPTER_INFO* a, const Args& v) {
         Direct_MDILBK5GTestStart(a, U16(v[0]), I32(v[1]), U16(v[2]));
       })},
      {"Direct_MDILBK5GTestFinish", 2, "FORCED CHIPTYPE", Void([](Direct_ADAPTER_INFO* a, const Args& v) {
         Direct_MDILBK5GTestFinish(a, U16(v[0]), I32(v[1]));
       })},
      {"Direct_MDILBK2p5GigaTestStart", 3, "FORCED CHIPTYPE PARAM", Void([](Direct_ADAPTER_INFO* a, const Args& v) {
         Direct_MDILBK2p5GigaTestStart(a, U16(v[0]), I32(v[1]), U16(v[2]));
       })},
      {"Direct_MDILBK2p5GigaTestFinish", 3, "FORCED CHIPTYPE PARAM", Void([](Direct_ADAPTER_INFO* a, const Args& v) {
         Direct_MDILBK2p5GigaTestFinish(a, U16(v[0]), I32(v[1]), U16(v[2]));
       })},
      {"Direct_MDILBKLowGearTestStart", 0, "",
       Void([](Direct_ADAPTER_INFO* a, const Args&) { Direct_MDILBKLowGearTestStart(a); })},
      {"Direct_MDILBKLowGearTestFinish", 0, "",
       Void([](Direct_ADAPTER_INFO* a, const Args&) { Direct_MDILBKLowGearTestFinish(a); })},
      {"Direct_PCSLoopbackTestStart", 3, "SPEED FORCED CHIPTYPE", Void([](Direct_ADAPTER_INFO* a, const Args& v) {
         Direct_PCSLoopbackTestStart(a, U32(v[0]), U16(v[1]), I32(v[2]));
       })},
      {"Direct_PCSLoopbackTestEnd", 2, "FORCED CHIPTYPE", Void([](Direct_ADAPTER_INFO* a, const Args& v) {
         Direct_PCSLoopbackTestEnd(a, U16(v[0]), I32(v[1]));
       })},
      {"Direct_API_SetLinkSpeed", 2, "SPEED FORCED", [](Direct_ADAPTER_INFO* a, const Args& v) -> std::optional<long long> {
         return Direct_API_SetLinkSpeed(a, U32(v[0]), U32(v[1]));
       }},
      {"Direct_API_SetLinkSpeed_V2", 3, "SPEED FORCED CHIPTYPE",
       [](Direct_ADAPTER_INFO* a, const Args& v) -> std::optional<long long> {
         return Direct_API_SetLinkSpeed_V2(a, U32(v[0]), U32(v[1]), I32(v[2]));
       }},
      // driver registry options
      {"Direct_API_SetHWOption", 1, "ENABLE", [](Direct_ADAPTER_INFO* a, const Args& v) -> std::optional<long long> {
         // The record is the same one that Direct_API_SetDrvMode receives, so the two exports see
         // each other's saved state within a run.
         return Direct_API_SetHWOption(static_cast<std::uint8_t>(v[0]), a, &g_hwOption);
       }},
      {"Direct_API_SetHWMode", 1, "ENABLE", [](Direct_ADAPTER_INFO* a, const Args& v) -> std::optional<long long> {
         return Direct_API_SetHWMode(static_cast<std::uint8_t>(v[0]), a);
       }},
      {"Direct_API_DisSS", 2, "FLAG SERVICE", [](Direct_ADAPTER_INFO*, const Args& v) -> std::optional<long long> {
         // The driver is chosen by the service name alone; the opened adapter plays no part in
         // this call.
         return Direct_API_DisSS(static_cast<std::uint8_t>(v[0]), g_text.c_str());
       }, true},
      {"Direct_API_SetDrvMode", 2, "ENABLE SERVICE", [](Direct_ADAPTER_INFO*, const Args& v) -> std::optional<long long> {
         return Direct_API_SetDrvMode(static_cast<std::uint8_t>(v[0]), g_text.c_str(), &g_hwOption);
       }, true},
      {"Direct_API_PowerFuncOffLineqaOn", 0, "", [](Direct_ADAPTER_INFO* a, const Args&) -> std::optional<long long> {
         return Direct_API_PowerFuncOffLineqaOn(a, &g_powerFunc);
       }},
      {"Direct_API_RestorePowerFuncLineqaOff", 0, "",
       [](Direct_ADAPTER_INFO* a, const Args&) -> std::optional<long long> {
         return Direct_API_RestorePowerFuncLineqaOff(a, &g_powerFunc);
       }},
      // host network, power-management and verifier queries
      {"del_Adapter_Address", 0, "", [](Direct_ADAPTER_INFO* a, const Args&) -> std::optional<long long> {
         return del_Adapter_Address(a);
       }},
      {"del_Adapter_Address_v2", 0, "", [](Direct_ADAPTER_INFO* a, const Args&) -> std::optional<long long> {
         return del_Adapter_Address_v2(a);
       }},
      {"get_Adapter_Address", 0, "", [](Direct_ADAPTER_INFO* a, const Args&) -> std::optional<long long> {
         // The address is written straight into the library's own buffer, which is also where a
         // later "-" argument reads it.
         const std::int32_t r = get_Adapter_Address(a, IpAddrFromFile);
         std::printf("address %s\n", IpAddrFromFile);
         return r;
       }},
      {"get_sock_port", 0, "", [](Direct_ADAPTER_INFO*, const Args&) -> std::optional<long long> {
         // The result is widened to long long, so a 32-bit value with all bits set prints as
         // 4294967295 and not as -1.
         return get_sock_port();
       }},
      {"SavePowerManagementSetting", 0, "", Void([](Direct_ADAPTER_INFO* a, const Args&) {
         // Both words are kept for RestorePowerManagementSetting and printed, so that the log of a
         // run shows what will be put back.
         SavePowerManagementSetting(a, &g_savedIdle, &g_savedWake);
         std::printf("saved %u %u\n", g_savedIdle, g_savedWake);
       })},
      {"RestorePowerManagementSetting", 0, "", Void([](Direct_ADAPTER_INFO* a, const Args&) {
         RestorePowerManagementSetting(a, g_savedIdle, g_savedWake);
       })},
      {"EnPowerManagementOption1AndOption2", 0, "", [](Direct_ADAPTER_INFO* a, const Args&) -> std::optional<long long> {
         return EnPowerManagementOption1AndOption2(a);
       }},
      {"Direct_GetRxBrdPckNum", 0, "", [](Direct_ADAPTER_INFO* a, const Args&) -> std::optional<long long> {
         return static_cast<long long>(Direct_GetRxBrdPckNum(a));
       }},
      {"Driect_IsDriverVerifierEn", 0, "", [](Direct_ADAPTER_INFO*, const Args&) -> std::optional<long long> {
         return Driect_IsDriverVerifierEn();
       }},
  };
  return table;
}

// Parses a whole argument as one number, or gives nothing. Base 0 lets the prefix choose: 0x10 is
// 16, and a leading zero alone means octal, so 010 is 8.
std::optional<long long> Number(const char* text) {
  // The empty string has to be refused here, because strtoll would return 0 with `end` at the
  // terminator and it would pass as a number.
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 0);
  // Anything left over refuses the argument, so "12x" is not read as 12.
  if (*end != '\0') return std::nullopt;
  return v;
}

// Reports what is wrong, lists every export with its arguments and returns exit code 2, so that
// main can return the result directly.
int Usage(const char* why) {
  std::fprintf(stderr, "lqa-client: %s\nusage: lqa-client [--cancel-after MS] N EXPORT ARGS... [-- EXPORT ARGS...]\n",
               why);
  for (const Export& e : Exports()) std::fprintf(stderr, "  %s %s\n", e.name, e.usage);
  return 2;
}

// A checked call waiting to run. `fn` points into the static table, and `args` has exactly `arity`
// entries, with a 0 standing in for a text argument.
struct Step {
  const Export* fn;
  Args args;
  std::string text;
};

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  std::optional<long long> cancelAfter;
  // The option is recognised only in front of the adapter number.
  if (at < argc && std::strcmp(argv[at], "--cancel-after") == 0) {
    // The bound is tested before argv is read, so an option without a value ends in the same
    // message as one with a bad value.
    cancelAfter = at + 1 < argc ? Number(argv[at + 1]) : std::nullopt;
    if (!cancelAfter || *cancelAfter < 0) return Usage("--cancel-after needs a number of milliseconds");
    at += 2;
  }
  if (at >= argc) return Usage("no adapter number");
  const std::optional<long long> index = Number(argv[at++]);
  // The range matches the 16 records of `list` below. Whether such an adapter is present is only
  // known after the enumeration.
  if (!index || *index < 0 || *index > 15) return Usage("the adapter number is 0 to 15");

  // The calls, all checked before the first one runs.
  std::vector<Step> steps;
  while (at < argc) {
    // Separators are simply skipped, so a leading or doubled one adds no empty call.
    if (std::strcmp(argv[at], "--") == 0) {
      ++at;
      continue;
    }
    const Export* fn = nullptr;
    for (const Export& e : Exports())
      if (std::strcmp(e.name, argv[at]) == 0) fn = &e;
    if (!fn) return Usage((std::string("unknown export ") + argv[at]).c_str());
    ++at;
    Step step{fn, {}, {}};
    // Collects arguments up to the next separator or the end, even beyond the arity, so that a
    // surplus is reported by the count check.
    while (at < argc && std::strcmp(argv[at], "--") != 0) {
      // True when the next argument fills the last place. Direct_API_DisSS has arity 2: once FLAG
      // is stored the size is 1, and 1 + 1 equals 2, so SERVICE is taken as text and never parsed
      // as a number.
      if (fn->textLast && step.args.size() + 1 == fn->arity) {
        step.text = argv[at];
        // The placeholder keeps the number of arguments equal to the arity, for the check below
        // and for ending the text branch.
        step.args.push_back(0);
        ++at;
        continue;
      }
      auto v = Number(argv[at]);
      if (!v) return Usage((std::string("not a number: ") + argv[at]).c_str());
      step.args.push_back(*v);
      ++at;
    }
    // Catches both too few and too many arguments. The table's functions depend on it when they
    // read v[0], v[1] and so on.
    if (step.args.size() != fn->arity)
      return Usage((std::string(fn->name) + " takes " + std::to_string(fn->arity) + " arguments").c_str());
    steps.push_back(std::move(step));
  }
  // Reached for a command line such as "0 --", which names an adapter but no export.
  if (steps.empty()) return Usage("no export to call");

  static Direct_ADAPTER_INFO list[16] = {};
  int count = 0;
  // The second test keeps the index within the records that were really filled in. Nothing has
  // been opened at this point, so there is nothing to close.
  if (Direct_API_GetIODeviceObject(list, &count) != 1 || *index >= count) {
    std::fprintf(stderr, "lqa-client: adapter %lld not found (%d present)\n", *index, count);
    return 1;
  }
  // All steps work on this one record, so whatever a call leaves in it is there for the next.
  Direct_ADAPTER_INFO& adapter = list[*index];
  adapter.DeviceHandle = Direct_API_Open(adapter.DevicePath);
  if (adapter.DeviceHandle == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "lqa-client: adapter %lld cannot be opened\n", *index);
    return 1;
  }
  Direct_API_EnableQLMDiag(&adapter);
  if (Direct_API_GetAdapterInfo(&adapter) != 1) {
    std::fprintf(stderr, "lqa-client: adapter %lld gives no adapter information\n", *index);
    // From the successful open onwards each way out has to close the handle.
    Direct_API_Close(adapter.DeviceHandle);
    return 1;
  }

  std::atomic<bool> done{false};
  std::thread canceller;
  if (cancelAfter) {
    // `done` is captured by reference, so the thread must be joined before main leaves the scope
    // that holds it; the delay is copied.
    canceller = std::thread([&done, ms = *cancelAfter] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      // Waiting in steps of one millisecond lets the thread end soon after the last call, even
      // when the delay is much longer than the run.
      while (!done.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Not set once the calls are over. With a delay of 0 the flag is set straight away, at about
      // the time the first call starts.
      if (!done.load()) g_QmlLqaExit = true;
    });
  }
  for (const Step& step : steps) {
    // Pushes out everything printed so far, so the earlier results are not lost in a buffer if
    // this call hangs or ends the process.
    std::fflush(stdout);
    // Both globals must be set before the call, since the table's functions read the text from
    // them and not from their arguments.
    g_text = plat::Utf8ToUtf16(step.text);
    g_text8 = step.text;
    const std::optional<long long> result = step.fn->call(&adapter, step.args);
    if (result) std::printf("%s = %lld\n", step.fn->name, *result);
    else std::printf("%s done\n", step.fn->name);
    std::fflush(stdout);
  }
  // Must come before the join: otherwise the thread would sleep out its full delay and then set
  // the cancel flag.
  done = true;
  if (canceller.joinable()) canceller.join();
  Direct_API_Close(adapter.DeviceHandle);
  // The value a call returned does not influence the exit code; a failed loopback test still ends
  // with 0, and its result has to be read from the output.
  return 0;
}
