// Device arrival and removal: the simulated driver's device folder as a
// source, the start without any source, and the stamping rule.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "otptoolui/notify/device_notifier.h"

namespace otpui {
namespace {

class Notifier : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/otpui-notify-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("QM_UDEV_FAIL", "1", 1);  // only the folder: the host's own devices stay out
  }
  void TearDown() override {
    notifier_.Stop();
    std::filesystem::remove_all(dir_);
  }
  bool Start() {
    return notifier_.Start(dir_, [this] { return busy_.load(); },
                           [this](const DeviceEvent& e) {
                             std::lock_guard<std::mutex> lock(mu_);
                             events_.push_back(e);
                             cv_.notify_all();
                           });
  }
  // Waits (on the reader thread's signal, not on the clock) until `n` events came.
  std::vector<DeviceEvent> WaitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= n; });
    return events_;
  }
  void Touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }
  void Remove(const std::string& name) { std::filesystem::remove(dir_ + "/" + name); }

  std::string dir_;
  DeviceNotifier notifier_;
  std::atomic<bool> busy_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<DeviceEvent> events_;
};

TEST_F(Notifier, UsbObjectsOfTheDeviceFolderArriveAndGo) {
  ASSERT_TRUE(Start());
  EXPECT_TRUE(notifier_.FolderStarted());
  EXPECT_FALSE(notifier_.UdevStarted());
  const std::int64_t before = SteadyNow();
  // PCIe objects, dot-files and other names raise nothing.
  Touch("QuelMarCard{00000000-0000-0000-0000-000000000002}");
  Touch(".netclass");
  Touch(".ready");
  Touch("QuelMarUsbCard");
  Touch("QuelMarUsbCard{00000000-0000-0000-0000-000000000001}");
  Remove("QuelMarCard{00000000-0000-0000-0000-000000000002}");
  Remove("QuelMarUsbCard{00000000-0000-0000-0000-000000000001}");
  ASSERT_EQ(WaitFor(2).size(), 2u);
  busy_ = true;
  Touch("QuelMarUsbCard{00000000-0000-0000-0000-000000000003}");
  const std::vector<DeviceEvent> got = WaitFor(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].event, kDeviceArrival);
  EXPECT_EQ(got[1].event, kDeviceRemoveComplete);
  EXPECT_EQ(got[2].event, kDeviceArrival);
  EXPECT_FALSE(got[0].cameWhileBusy);
  EXPECT_TRUE(got[2].cameWhileBusy);
  EXPECT_GE(got[0].stamp, before);
  EXPECT_LE(got[0].stamp, got[1].stamp);
}

// Settle raises what the folder holds before it returns, judged by the busy
// probe as it reads then: a change made in a busy time counts as busy however
// far behind the reader thread is, and nothing is raised twice.
TEST_F(Notifier, SettleRaisesWhatTheFolderHoldsBeforeItReturns) {
  ASSERT_TRUE(Start());
  for (int i = 0; i < 200; ++i) {
    const std::string name = "QuelMarUsbCard{" + std::to_string(i) + "}";
    busy_ = i % 2 == 0;
    Touch(name);
    Remove(name);
    Touch("QuelMarCard{" + std::to_string(i) + "}");  // raises nothing
    notifier_.Settle();
    const bool busy = busy_.load();
    std::lock_guard<std::mutex> lock(mu_);
    ASSERT_EQ(events_.size(), 2u * static_cast<std::size_t>(i + 1)) << "round " << i;
    const DeviceEvent& arrival = events_[events_.size() - 2];
    const DeviceEvent& removal = events_.back();
    EXPECT_EQ(arrival.event, kDeviceArrival);
    EXPECT_EQ(removal.event, kDeviceRemoveComplete);
    EXPECT_EQ(arrival.cameWhileBusy, busy) << "round " << i;
    EXPECT_EQ(removal.cameWhileBusy, busy) << "round " << i;
  }
  EXPECT_EQ(notifier_.Raised(), 400u);
  notifier_.Stop();
  notifier_.Settle();  // after the stop: nothing to read, nothing raised
  EXPECT_EQ(notifier_.Raised(), 400u);
}

TEST_F(Notifier, NoSourceMeansNoNotification) {
  EXPECT_FALSE(notifier_.Start("", nullptr, nullptr));
  EXPECT_FALSE(notifier_.Start(dir_ + "/missing", nullptr, nullptr));
  notifier_.Stop();  // twice is harmless
}

TEST(DeviceStamps, OnlyEventsNoScanHasSeenAreDelivered) {
  struct Case {
    std::int64_t stamp;
    bool busy;
    std::int64_t lastScan;
    bool delivered;
  } cases[] = {
      {100, false, 0, true},    // no scan yet
      {100, false, 50, true},   // after the last scan began
      {100, false, 100, true},  // the same instant: not seen for sure
      {40, false, 50, false},   // queued before the scan began: the scan saw it
      {100, true, 50, false},   // came while a scan or run was busy
  };
  for (const Case& c : cases) {
    DeviceEvent e{kDeviceArrival, c.stamp, c.busy, "A"};
    EXPECT_EQ(ShouldDeliver(e, c.lastScan), c.delivered) << c.stamp << " " << c.busy << " " << c.lastScan;
  }
}

TEST(DeviceStamps, UsbObjectNames) {
  EXPECT_TRUE(IsUsbDeviceObject("QuelMarUsbCard{1234}"));
  EXPECT_FALSE(IsUsbDeviceObject("QuelMarUsbCard{"));
  EXPECT_FALSE(IsUsbDeviceObject("QuelMarCard{1234}"));
  EXPECT_FALSE(IsUsbDeviceObject(".QuelMarUsbCard{1}"));
  EXPECT_FALSE(IsUsbDeviceObject("QuelMarUsbCard{1}.tmp"));
}

}  // namespace
// Devices came or went when some device's arrivals and removals from the
// given time on do not cancel out; a reset (gone and back) cancels.
TEST(DevicesChanged, OnlyWhatDoesNotCancelOutCounts) {
  auto ev = [](std::uint32_t event, std::int64_t stamp, const char* device) {
    DeviceEvent e;
    e.event = event;
    e.stamp = stamp;
    e.device = device;
    return e;
  };
  const std::uint32_t in = kDeviceArrival, out = kDeviceRemoveComplete;
  struct Case {
    const char* name;
    std::deque<DeviceEvent> events;
    std::int64_t since;
    bool changed;
  };
  const Case cases[] = {
      {"nothing", {}, 0, false},
      {"reset", {ev(out, 10, "A"), ev(in, 11, "A")}, 5, false},
      {"two resets", {ev(out, 10, "A"), ev(out, 10, "B"), ev(in, 11, "B"), ev(in, 12, "A")}, 5, false},
      {"removed", {ev(out, 10, "A"), ev(in, 11, "A"), ev(out, 12, "B")}, 5, true},
      {"arrived", {ev(in, 10, "C")}, 5, true},
      {"swapped", {ev(out, 10, "A"), ev(in, 11, "C")}, 5, true},
      {"before the time", {ev(out, 4, "A"), ev(out, 6, "B"), ev(in, 7, "B")}, 5, false},
      {"back after a removal before the time", {ev(out, 4, "A"), ev(in, 7, "A")}, 5, true},
  };
  for (const Case& c : cases) EXPECT_EQ(DevicesChangedSince(c.events, c.since), c.changed) << c.name;
}

}  // namespace otpui
