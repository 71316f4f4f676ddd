// Test scaffolding: two adapters (USB and PCIe) on the in-process fake device
// backend, a scriptable driver handler, and recorders for console colours and
// pauses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "linkprobe/access/driver_protocol.h"
#include "linkprobe/access/linkprobe.h"
#include "platform/system.h"
#include "platform/testing/fake_device.h"

namespace lptest {

using Bytes = std::vector<std::uint8_t>;
using plat::testing::FakeReply;
using plat::testing::FakeRequest;

// "0B 50 73 FF" -> bytes.
inline Bytes Hex(std::string_view text) {
  Bytes out;
  // Holds the first digit of a byte until its partner arrives; -1 means none is waiting.
  // Characters that are not hex digits are skipped, even inside a pair, and a last digit without a
  // partner is dropped, so "0B 5" gives just 0B.
  int nibble = -1;
  for (char c : text) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(nibble << 4 | v));
      nibble = -1;
    }
  }
  return out;
}

// Little-endian read: bytes 34 12 give 0x1234. at() throws std::out_of_range when the buffer is
// too short, so a truncated request fails the test instead of reading past its end.
inline std::uint16_t U16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
inline std::uint32_t U32(const Bytes& b, std::size_t at) {
  // Each byte is widened before its shift; otherwise a top byte of 0x80 or more, promoted to int,
  // would be shifted into the sign bit.
  return static_cast<std::uint32_t>(b.at(at)) | static_cast<std::uint32_t>(b.at(at + 1)) << 8 |
         static_cast<std::uint32_t>(b.at(at + 2)) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}
inline void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
inline Bytes Le32(std::uint32_t v) {
  Bytes b(4);
  Put32(b, 0, v);
  return b;
}

// A request under 4 bytes gives 0, so Oids() still holds one entry per request and keeps their
// order.
inline std::uint32_t OidOf(const FakeRequest& r) { return r.input.size() >= 4 ? U32(r.input, 0) : 0; }
inline Bytes PayloadOf(const FakeRequest& r) {
  return r.input.size() > 8 ? Bytes(r.input.begin() + 8, r.input.end()) : Bytes();
}

// An answer that echoes the request with its payload changed by `edit`.
inline FakeReply EditPayload(const FakeRequest& r, const std::function<void(Bytes& payload)>& edit) {
  // The 8 header bytes go back unchanged even when `edit` resizes the payload. The request must
  // hold at least those 8 bytes, because they are copied without a length check.
  FakeReply reply;
  Bytes payload = PayloadOf(r);
  edit(payload);
  reply.answer = Bytes(r.input.begin(), r.input.begin() + 8);
  reply.answer.insert(reply.answer.end(), payload.begin(), payload.end());
  return reply;
}

inline FakeReply Fail(std::uint32_t status) {
  FakeReply reply;
  reply.status = status;
  return reply;
}

// The hooks take plain function pointers, which cannot carry a fixture, so the logs are static and
// shared by the whole process. SetUp empties them to keep one test's entries out of the next.
struct ConsoleLog {
  static std::vector<std::uint16_t>& Colors() {
    static std::vector<std::uint16_t> colors;
    return colors;
  }
  static std::vector<std::uint32_t>& Sleeps() {
    static std::vector<std::uint32_t> sleeps;
    return sleeps;
  }
  static void RecordColor(std::uint16_t c) { Colors().push_back(c); }
  static void RecordSleep(std::uint32_t ms) { Sleeps().push_back(ms); }
};

inline constexpr char16_t kUsbName[] = u"QuelMarUsbCard{0A1B2C3D-0000-0000-0000-000000000001}";
inline constexpr char16_t kPcieName[] = u"QuelMarCard{0A1B2C3D-0000-0000-0000-000000000002}";

class FakeAdapters : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda looks up `handler` at each request, so a test can replace it after SetUp and both
    // devices follow. The devices are registered before the opens below, which look them up by
    // name.
    backend_.AddDevice(kUsbName, [this](const FakeRequest& r) { return handler(r); });
    backend_.AddDevice(kPcieName, [this](const FakeRequest& r) { return handler(r); });
    usb.DeviceHandle = Direct_API_Open((std::u16string(u"\\\\.\\\\") + kUsbName).c_str());
    usb.BusType = qmdrv::kBusUsb;
    pcie.DeviceHandle = Direct_API_Open((std::u16string(u"\\\\.\\\\") + kPcieName).c_str());
    pcie.BusType = qmdrv::kBusPcie;
    ASSERT_NE(usb.DeviceHandle, INVALID_HANDLE_VALUE);
    ASSERT_NE(pcie.DeviceHandle, INVALID_HANDLE_VALUE);
    ConsoleLog::Colors().clear();
    ConsoleLog::Sleeps().clear();
    plat::SetConsoleColorHook(&ConsoleLog::RecordColor);
    plat::SetSleepHook(&ConsoleLog::RecordSleep);
  }
  void TearDown() override {
    plat::SetConsoleColorHook(nullptr);
    plat::SetSleepHook(nullptr);
    Direct_API_Close(usb.DeviceHandle);
    Direct_API_Close(pcie.DeviceHandle);
  }

  std::vector<FakeRequest> Requests() const { return backend_.Requests(); }
  std::vector<std::uint32_t> Oids() const {
    std::vector<std::uint32_t> oids;
    for (const FakeRequest& r : backend_.Requests()) oids.push_back(OidOf(r));
    return oids;
  }
  // Forgets what was recorded so far, so that a test can check one later call alone; the open
  // handles and `handler` stay as they are.
  void Clear() {
    backend_.ClearRequests();
    ConsoleLog::Colors().clear();
    ConsoleLog::Sleeps().clear();
  }
  static Bytes DiagOnRequest(std::uint32_t oid) {
    // Layout: the OID at 0, four zero bytes at 4, and the code at 8, where PayloadOf starts.
    Bytes b(12, 0);
    Put32(b, 0, oid);
    Put32(b, 8, qmdrv::BuildDiagModeOnCode());
    return b;
  }

  plat::testing::FakeDeviceBackend backend_;
  std::function<FakeReply(const FakeRequest&)> handler = plat::testing::EchoReply;
  Direct_ADAPTER_INFO usb{};
  Direct_ADAPTER_INFO pcie{};
};

}  // namespace lptest
