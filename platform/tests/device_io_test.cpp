/*
 * Drives the Windows-style device calls (open, control request, overlapped wait, cancel, close)
 * against a scripted fake device, and in the last test against the simulated driver. Each fake
 * handler turns a request into a reply that completes at once or stays pending; a pending one
 * reaches the caller's buffer only through GetOverlappedResult. Failures are checked in two steps,
 * the call's own result and then GetLastError, which must be read before another call can replace
 * it.
 */
#include "platform/device_io.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "platform/testing/fake_device.h"
#include "platform/testing/sim_harness.h"

namespace {

using plat::testing::FakeDeviceBackend;
using plat::testing::FakeReply;
using plat::testing::FakeRequest;

TEST(DeviceIo, OpenIsExclusiveAndHandlesAreNeverZeroOrAllOnes) {
  FakeDeviceBackend fake;
  fake.AddDevice(u"QuelMarUsbCard{1}", plat::testing::EchoReply);
  HANDLE h = plat::CreateFileW(u"\\\\.\\QuelMarUsbCard{1}");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_NE(h, nullptr);
  // The first handle is still open here, so the second open is refused; the same name opens again
  // once that handle is closed.
  EXPECT_EQ(plat::CreateFileW(u"\\\\.\\QuelMarUsbCard{1}"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(plat::GetLastError(), winerr::kAccessDenied);
  EXPECT_TRUE(plat::CloseHandle(h));
  h = plat::CreateFileW(u"\\\\.\\QuelMarUsbCard{1}");
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  plat::CloseHandle(h);
  EXPECT_EQ(plat::CreateFileW(u"\\\\.\\Absent"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(plat::GetLastError(), winerr::kFileNotFound);
}

TEST(DeviceIo, PendingRequestWritesItsAnswerOnlyWhenTheWaitCompletesIt) {
  FakeDeviceBackend fake;
  fake.AddDevice(u"Dev", [](const FakeRequest& r) {
    FakeReply reply = plat::testing::EchoReply(r);
    reply.answer[0] = 0xAA;
    reply.pending = true;
    return reply;
  });
  HANDLE h = plat::CreateFileW(u"Dev");
  // One buffer serves as input and output, so buf[0] still being 1 after the request shows that
  // the answer 0xAA is held back until the wait.
  std::uint8_t buf[4] = {1, 2, 3, 4};
  plat::OVERLAPPED ov;
  std::uint32_t bytes = 99;
  EXPECT_FALSE(plat::DeviceIoControl(h, 0x12C818, buf, 4, buf, 4, &bytes, &ov));
  EXPECT_EQ(plat::GetLastError(), winerr::kIoPending);
  EXPECT_EQ(buf[0], 1);  // nothing written yet
  EXPECT_TRUE(plat::GetOverlappedResult(h, &ov, &bytes, true));
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(buf[0], 0xAA);
  plat::CloseHandle(h);
}

TEST(DeviceIo, CancelledRequestNeverTouchesTheBuffer) {
  FakeDeviceBackend fake;
  fake.AddDevice(u"Dev", [](const FakeRequest& r) {
    FakeReply reply = plat::testing::EchoReply(r);
    // The answer is all 0xEE and the buffer all zeros, so a single byte copied in spite of the
    // cancel would show.
    reply.answer.assign(r.input.size(), 0xEE);
    reply.pending = true;
    return reply;
  });
  HANDLE h = plat::CreateFileW(u"Dev");
  std::uint8_t buf[8] = {};
  plat::OVERLAPPED ov;
  EXPECT_FALSE(plat::DeviceIoControl(h, 1, buf, 8, buf, 8, nullptr, &ov));
  EXPECT_TRUE(plat::CancelIo(h));
  EXPECT_EQ(fake.CancelCount(), 1);
  for (std::uint8_t b : buf) EXPECT_EQ(b, 0);
  // The wait of a cancelled request has nothing left to complete.
  std::uint32_t bytes = 0;
  EXPECT_FALSE(plat::GetOverlappedResult(h, &ov, &bytes, true));
  plat::CloseHandle(h);
}

// Covers the two places where a request can fail: at once in DeviceIoControl, or later in the wait
// after it was reported as pending. In both the code the device gave must be the one GetLastError
// returns.
TEST(DeviceIo, FailuresCarryTheirWindowsCodes) {
  struct Case {
    FakeReply reply;
    std::uint32_t expected;
  };
  FakeReply immediate;
  immediate.status = winerr::kGenFailure;
  FakeReply waitFails;
  waitFails.pending = true;
  waitFails.waitStatus = winerr::kOperationAborted;
  for (const Case& c : {Case{immediate, winerr::kGenFailure}, Case{waitFails, winerr::kOperationAborted}}) {
    FakeDeviceBackend fake;
    // The handler holds c by reference; that works because the fake is made anew in each round and
    // is gone before c moves on to the next case.
    fake.AddDevice(u"Dev", [&](const FakeRequest&) { return c.reply; });
    HANDLE h = plat::CreateFileW(u"Dev");
    std::uint8_t buf[4] = {};
    plat::OVERLAPPED ov;
    std::uint32_t bytes = 0;
    bool ok = plat::DeviceIoControl(h, 1, buf, 4, buf, 4, &bytes, &ov);
    // Only a pending request is waited for. An immediate failure skips the wait, so its error code
    // is still the last one when it is checked below.
    if (!ok && plat::GetLastError() == winerr::kIoPending) ok = plat::GetOverlappedResult(h, &ov, &bytes, true);
    EXPECT_FALSE(ok);
    EXPECT_EQ(plat::GetLastError(), c.expected);
    plat::CloseHandle(h);
  }
}

TEST(DeviceIo, InvalidHandlesFailWithoutReachingAnyDevice) {
  FakeDeviceBackend fake;
  std::uint8_t buf[4] = {};
  EXPECT_FALSE(plat::DeviceIoControl(INVALID_HANDLE_VALUE, 1, buf, 4, buf, 4, nullptr, nullptr));
  EXPECT_EQ(plat::GetLastError(), winerr::kInvalidHandle);
  EXPECT_FALSE(plat::DeviceIoControl(nullptr, 1, buf, 4, buf, 4, nullptr, nullptr));
  EXPECT_FALSE(plat::CloseHandle(INVALID_HANDLE_VALUE));
  // The calls are refused on the handle alone; no request may have been recorded by the fake.
  EXPECT_TRUE(fake.Requests().empty());
}

TEST(DeviceIo, RemovedDeviceFailsRequestsInsteadOfHanging) {
  FakeDeviceBackend fake;
  fake.AddDevice(u"Dev", plat::testing::EchoReply);
  HANDLE h = plat::CreateFileW(u"Dev");
  // The device goes away while its handle is open. The handle itself can still be closed, but a
  // request on it ends with an error.
  fake.RemoveDevice(u"Dev");
  std::uint8_t buf[4] = {};
  EXPECT_FALSE(plat::DeviceIoControl(h, 1, buf, 4, buf, 4, nullptr, nullptr));
  EXPECT_EQ(plat::GetLastError(), winerr::kDeviceNotConnected);
  plat::CloseHandle(h);
}

// As a buffered request does, only the byte count the driver reports reaches
// the caller's buffer; the rest keeps what the caller put there. Immediate and
// pending completions alike, through the simulated driver's short answers.
TEST(DeviceIo, ShortAnswersFromTheDriverCopyOnlyTheReportedBytes) {
  plat::testing::SimHarness sim;
  ASSERT_TRUE(sim.StartWithBench("[adapter]\nbus = usb\nname = Short Answer Adapter\n")) << sim.Error();
  const std::vector<std::string> names = sim.DeviceNames();
  ASSERT_EQ(names.size(), 1u);
  const std::u16string object(names[0].begin(), names[0].end());
  HANDLE h = plat::CreateFileW(object.c_str());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  constexpr std::uint32_t kAdapterInfo = 0x12C820;
  constexpr std::uint32_t kSize = 1024;
  const struct {
    const char* setup;   // faults for the next request; empty for none
    std::uint32_t bytes;
  } rows[] = {{"", kSize}, {"short 0 1 100", 100}, {"short 0 1 0", 0}, {"pending 0 1;short 0 1 37", 37}};
  for (const auto& row : rows) {
    std::string setup = row.setup;
    // Sends the setup one command at a time, split at ';'. For "pending 0 1;short 0 1 37" the
    // first find gives 11, so "pending 0 1" is sent and at becomes 12; the second find gives npos,
    // substr stops at the end of the text and the loop breaks. An empty setup sends nothing.
    for (std::size_t at = 0; !setup.empty();) {
      std::size_t end = setup.find(';', at);
      ASSERT_EQ(sim.Control(setup.substr(at, end - at)), "ok");
      if (end == std::string::npos) break;
      at = end + 1;
    }
    // 0xEE marks the bytes nobody wrote, and bytes starts at 12345 so that a reported count of 0
    // must have been stored by the call.
    std::vector<std::uint8_t> in(kSize, 0), out(kSize, 0xEE);
    plat::OVERLAPPED ov;
    std::uint32_t bytes = 12345;
    bool ok = plat::DeviceIoControl(h, kAdapterInfo, in.data(), kSize, out.data(), kSize, &bytes, &ov);
    if (!ok && plat::GetLastError() == winerr::kIoPending) ok = plat::GetOverlappedResult(h, &ov, &bytes, true);
    ASSERT_TRUE(ok) << row.setup;
    EXPECT_EQ(bytes, row.bytes) << row.setup;
    // Counts the marks left behind the reported bytes: with 100 reported, all 924 others must
    // still be 0xEE.
    std::size_t untouched = 0;
    for (std::size_t i = row.bytes; i < kSize; ++i) untouched += out[i] == 0xEE;
    EXPECT_EQ(untouched, kSize - row.bytes) << row.setup;
    // In the full-size row the loop above has no bytes to look at, so its check passes whatever
    // happened; this one makes sure that an answer was copied at all.
    if (row.bytes == kSize) {
      EXPECT_NE(static_cast<std::size_t>(std::count(out.begin(), out.end(), 0xEE)), kSize) << "no answer arrived";
    }
  }
  plat::CloseHandle(h);
}

}  // namespace
