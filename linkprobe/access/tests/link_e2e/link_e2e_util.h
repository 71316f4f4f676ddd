// Shared pieces of the end-to-end tests of chip type, link control and cable
// test: the simulated driver on a bench, the adapters opened through the shared
// library, the request trace decoded into readable lines, and the virtual
// clock's pauses counted.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "linkprobe/access/driver_protocol.h"
#include "linkprobe/access/linkprobe.h"
#include "linkprobe/access/linkprobe_link.h"
#include "platform/system.h"
#include "platform/testing/sim_harness.h"

namespace linke2e {

inline std::uint32_t HexByteAt(const std::string& hex, std::size_t byte) {
  if (hex.size() < 2 * byte + 2) return 0;
  return static_cast<std::uint32_t>(std::stoul(hex.substr(2 * byte, 2), nullptr, 16));
}
inline std::uint32_t HexU16(const std::string& hex, std::size_t at) { return HexByteAt(hex, at) | HexByteAt(hex, at + 1) << 8; }
inline std::uint32_t HexU32(const std::string& hex, std::size_t at) { return HexU16(hex, at) | HexU16(hex, at + 2) << 16; }

inline std::string Hex(std::uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(v));
  return text;
}

// One trace line ("OBJECT CODE REQUEST STATUS ANSWER") as the request it was:
// "mac r 0040/4", "mac w 00B0/4 = 68030000", "pla r E610+4", "usb r D81C+4",
// "pci r", "bcd", "gphy r A434", "phy r 0", "phy w 31 = 0", "diag", ...
inline std::string Describe(const std::string& line) {
  std::vector<std::string> f;
  std::size_t at = 0;
  while (at <= line.size()) {
    std::size_t blank = line.find(' ', at);
    if (blank == std::string::npos) blank = line.size();
    f.push_back(line.substr(at, blank - at));
    at = blank + 1;
  }
  if (f.size() < 4) return "?" + line;
  if (std::stoul(f[1], nullptr, 16) != qmdrv::kIoctlQueryOid) return "ioctl " + f[1];
  const std::string& req = f[2];
  const std::uint32_t oid = HexU32(req, 0);
  const std::size_t p = qmdrv::kOidHeaderSize;
  switch (oid) {
    case qmdrv::kOidUsbDiagMode:
    case qmdrv::kOidPcieDiagMode: return "diag";
    case qmdrv::kOidPcieReadMacReg: return "mac r " + Hex(HexU16(req, p), 4) + "/" + std::to_string(HexU16(req, p + 2));
    case qmdrv::kOidPcieWriteMacReg:
      return "mac w " + Hex(HexU16(req, p), 4) + "/" + std::to_string(HexU16(req, p + 2)) + " = " + Hex(HexU32(req, p + 4), 0);
    case qmdrv::kOidDirectRead:
      return std::string(HexByteAt(req, p + qmdrv::block::kSpace) == qmdrv::kSpacePla ? "pla" : "usb") + " r " +
             Hex(HexU16(req, p), 4) + "+" + std::to_string(HexU16(req, p + 2));
    case qmdrv::kOidDirectWrite:
      return std::string(HexByteAt(req, p + qmdrv::block::kSpace) == qmdrv::kSpacePla ? "pla" : "usb") + " w " +
             Hex(HexU16(req, p), 4);
    case qmdrv::kOidReadPciCfg: return "pci r";
    case qmdrv::kOidUsbBcdDevice: return "bcd";
    case qmdrv::kOidReadGphyOcp: return "gphy r " + Hex(HexU16(req, p), 4);
    case qmdrv::kOidWriteGphyOcp: return "gphy w " + Hex(HexU16(req, p), 4) + " = " + Hex(HexU16(req, p + 2), 4);
    case qmdrv::kOidPcieReadPhy:
    case qmdrv::kOidUsbReadPhy: return "phy r " + std::to_string(HexU16(req, p + 2));
    case qmdrv::kOidPcieWritePhy:
    case qmdrv::kOidUsbWritePhy:
      return "phy w " + std::to_string(HexU16(req, p + 2)) + " = " + Hex(HexU16(req, p + 4), 4);
    case qmdrv::kOidNwayRestart: return "nway";
    case qmdrv::kOidPhyDiagStart: return "phydiag start";
    case qmdrv::kOidPhyDiagEnd: return "phydiag end";
    case qmdrv::kOidGenLinkSpeed: return "linkspeed";
    default: return "oid " + Hex(oid, 8);
  }
}

// Pauses of the library on the layer's virtual clock, and an optional cancel
// of the link waits at the n-th pause of 100 ms.
struct Pauses {
  static inline int of100 = 0;
  static inline int total = 0;
  static inline int cancelAt = 0;
  static void Hook(std::uint32_t ms) {
    ++total;
    if (ms == 100 && ++of100 == cancelAt) g_QmlLqaExit = true;
  }
  static void Reset() { of100 = total = cancelAt = 0; }
};

class SimLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_QmlLqaExit = false;
    Pauses::Reset();
  }
  void TearDown() override { StopSim(); }

  // Closes the adapters and ends the driver; a test may start another one.
  void StopSim() {
    plat::SetSleepHook(nullptr);
    g_QmlLqaExit = false;
    for (int i = 0; i < count_; ++i) Direct_API_Close(list_[i].DeviceHandle);
    count_ = 0;
    traceSeen_ = 0;
    // The library's sequences keep the chip's protocols.
    if (!allowViolations_) {
      EXPECT_EQ(sim_.Violations(), "") << "protocol faults counted by the driver";
    }
    allowViolations_ = false;
    sim_.Stop();
  }

  void StartFile(const std::string& bench, int adapters, bool trace = false) {
    ASSERT_TRUE(sim_.StartWithBenchFile(std::string(QM_BENCHES_DIR) + "/" + bench, trace)) << sim_.Error();
    OpenAll(adapters);
  }
  void StartText(const std::string& bench, int adapters, bool trace = false) {
    ASSERT_TRUE(sim_.StartWithBench(bench, trace)) << sim_.Error();
    OpenAll(adapters);
  }

  // The adapter whose MAC address ends in `lastByte` (benches number them).
  Direct_ADAPTER_INFO* ByMac(int lastByte) {
    for (int i = 0; i < count_; ++i)
      if (list_[i].MacAddress[5] == lastByte) return &list_[i];
    ADD_FAILURE() << "no adapter with MAC ..:" << lastByte;
    return &list_[0];
  }
  Direct_ADAPTER_INFO* First() { return &list_[0]; }

  std::string Control(const std::string& command) { return sim_.Control(command); }
  void Set(const std::string& keyValue) { ASSERT_EQ(Control("set 0 " + keyValue), "ok") << keyValue; }
  std::string Get(const std::string& key, int adapter = 0) {
    std::string reply = Control("get " + std::to_string(adapter) + " " + key);
    return reply.rfind("ok ", 0) == 0 ? reply.substr(3) : reply;
  }

  // Requests since the last call, as Describe lines without the diagnostic
  // mode requests.
  std::vector<std::string> NewRequests() {
    std::vector<std::string> lines = sim_.TraceLines();
    std::vector<std::string> out;
    for (std::size_t i = traceSeen_; i < lines.size(); ++i) {
      std::string d = Describe(lines[i]);
      if (d != "diag") out.push_back(d);
    }
    traceSeen_ = lines.size();
    return out;
  }
  void SkipRequests() { NewRequests(); }

  // Counts the library's pauses from now on.
  void CountPauses(int cancelAt = 0) {
    Pauses::Reset();
    Pauses::cancelAt = cancelAt;
    plat::SetSleepHook(&Pauses::Hook);
  }

  // For a test that breaks a protocol on purpose (until the driver stops).
  void AllowViolations() { allowViolations_ = true; }

  plat::testing::SimHarness sim_;

 private:
  bool allowViolations_ = false;
  void OpenAll(int expected) {
    list_ = std::make_unique<Direct_ADAPTER_INFO[]>(64);
    int count = 0;
    ASSERT_EQ(Direct_API_GetIODeviceObject(list_.get(), &count), 1);
    ASSERT_EQ(count, expected);
    for (int i = 0; i < count; ++i) {
      list_[i].DeviceHandle = Direct_API_Open(list_[i].DevicePath);
      ASSERT_NE(list_[i].DeviceHandle, INVALID_HANDLE_VALUE);
      ASSERT_EQ(Direct_API_EnableQLMDiag(&list_[i]), 1);
      ASSERT_EQ(Direct_API_GetAdapterInfo(&list_[i]), 1);
    }
    count_ = count;
  }

  std::unique_ptr<Direct_ADAPTER_INFO[]> list_;
  int count_ = 0;
  std::size_t traceSeen_ = 0;
};

// Standard output of the code under test while the object lives.
class Output {
 public:
  Output() { ::testing::internal::CaptureStdout(); }
  ~Output() { Text(); }
  // The capture ends at the first call; later calls (a failing check's
  // message, say) give the same text. Asking gtest twice would crash.
  std::string Text() {
    if (!taken_) {
      std::fflush(stdout);
      taken_ = true;
      text_ = ::testing::internal::GetCapturedStdout();
    }
    return text_;
  }

 private:
  bool taken_ = false;
  std::string text_;
};

}  // namespace linke2e
