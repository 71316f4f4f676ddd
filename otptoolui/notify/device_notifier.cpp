/*
 * Turns udev messages and changes in a watched folder into stamped device events. Start opens the
 * sources and then launches the reader thread, which waits in Read and drains whichever source is
 * ready. Settle drains the same sources on its caller's thread, with readMu_ keeping the two
 * apart. Both paths end in Raise, which records the event for ChangedSince and posts it. Stop
 * wakes and joins the reader before it releases anything.
 */
#include "otptoolui/notify/device_notifier.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

namespace otpui {

// An event stamped exactly at the start of the scan still counts as new: with a start of 100,
// stamp 100 is delivered and 99 is dropped.
bool ShouldDeliver(const DeviceEvent& e, std::int64_t lastScanStart) {
  return !e.cameWhileBusy && e.stamp >= lastScanStart;
}

bool DevicesChangedSince(const std::deque<DeviceEvent>& events, std::int64_t since) {
  // The sum per device: a removal and a return give -1 + 1 = 0, a lone arrival gives 1. Devices
  // are told apart by name, so one device's arrival cannot cancel another's removal.
  std::map<std::string, int> net;
  for (const DeviceEvent& e : events)
    if (e.stamp >= since) net[e.device] += e.event == kDeviceArrival ? 1 : -1;
  for (const auto& [device, count] : net)
    if (count != 0) return true;
  return false;
}

std::int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsUsbDeviceObject(const std::string& name) {
  static constexpr std::string_view kPrefix = "QuelMarUsbCard{";
  return name.size() > kPrefix.size() && name.compare(0, kPrefix.size(), kPrefix) == 0 && name.back() == '}';
}

DeviceNotifier::~DeviceNotifier() { Stop(); }

bool DeviceNotifier::Start(const std::string& deviceDir, BusyProbe busy, Post post) {
  // The callbacks are stored before the thread exists, as Raise uses them without a lock.
  busy_ = std::move(busy);
  post_ = std::move(post);
  auto injected = [](const char* name) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
  };
  if (!injected("QM_UDEV_FAIL")) {
    udev_ = udev_new();
    if (udev_) monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ && udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") >= 0 &&
        udev_monitor_enable_receiving(monitor_) >= 0)
      udevFd_ = udev_monitor_get_fd(monitor_);
    // Covers a failure at any of the steps above. The monitor is released before its context, and
    // the null pointers keep Stop from releasing them again.
    if (udevFd_ < 0) {
      if (monitor_) udev_monitor_unref(monitor_);
      if (udev_) udev_unref(udev_);
      monitor_ = nullptr;
      udev_ = nullptr;
    }
  }
  if (!deviceDir.empty() && !injected("QM_DEVICE_WATCH_FAIL")) {
    inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ >= 0 &&
        inotify_add_watch(inotifyFd_, deviceDir.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
      ::close(inotifyFd_);
      inotifyFd_ = -1;
    }
  }
  // One working source is enough.
  if (udevFd_ < 0 && inotifyFd_ < 0) return false;
  // Gives Stop a descriptor that ends the reader's endless poll.
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  if (stopFd_ < 0) {
    Stop();
    return false;
  }
  reader_ = std::thread([this] { Read(); });
  return true;
}

// May be called again, since everything released is reset. It must not be called from the post
// callback on the reader thread, which would then join itself.
void DeviceNotifier::Stop() {
  if (reader_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
    reader_.join();
  }
  // Keeps a Settle on another thread from reading a source while it is closed. udevFd_ belongs to
  // the monitor and goes with it.
  std::lock_guard<std::mutex> lock(readMu_);
  if (stopFd_ >= 0) ::close(stopFd_);
  if (inotifyFd_ >= 0) ::close(inotifyFd_);
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
  stopFd_ = inotifyFd_ = udevFd_ = -1;
  monitor_ = nullptr;
  udev_ = nullptr;
}

void DeviceNotifier::Raise(std::uint32_t event, const std::string& device) {
  DeviceEvent e;
  e.event = event;
  e.stamp = SteadyNow();
  e.cameWhileBusy = busy_ && busy_();
  e.device = device;
  {
    // Held for the history alone, so the post callback may call ChangedSince. readMu_ is still
    // held by the callers, so the callback must not call Settle.
    std::lock_guard<std::mutex> lock(historyMu_);
    history_.push_back(e);
    if (history_.size() > kHistory) history_.pop_front();
  }
  if (post_) post_(e);
  // Counted after the post, so whoever sees the new count knows the callback has already returned.
  raised_.fetch_add(1);
}

bool DeviceNotifier::ChangedSince(std::int64_t since) const {
  std::lock_guard<std::mutex> lock(historyMu_);
  return DevicesChangedSince(history_, since);
}

void DeviceNotifier::Settle() {
  std::lock_guard<std::mutex> lock(readMu_);
  // Both sources are non-blocking: each read ends when nothing is left.
  if (udevFd_ >= 0) ReadUdev();
  if (inotifyFd_ >= 0) ReadFolder();
}

void DeviceNotifier::Read() {
  for (;;) {
    // poll ignores a negative descriptor, so a source that did not start needs no special case.
    pollfd fds[3] = {{stopFd_, POLLIN, 0}, {udevFd_, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;  // interrupted: poll again
    if (fds[0].revents) return;
    // Settle may have taken the events meanwhile; the reads then find nothing.
    std::lock_guard<std::mutex> lock(readMu_);
    if (fds[1].revents & POLLIN) ReadUdev();
    if (fds[2].revents & POLLIN) ReadFolder();
  }
}

void DeviceNotifier::ReadUdev() {
  // The monitor's socket does not block: every device queued is taken.
  while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
    const char* action = udev_device_get_action(dev);
    const char* path = udev_device_get_devpath(dev);
    const std::string device = path ? path : "";
    // Other actions raise nothing.
    if (action && std::strcmp(action, "add") == 0) Raise(kDeviceArrival, device);
    else if (action && std::strcmp(action, "remove") == 0) Raise(kDeviceRemoveComplete, device);
    udev_device_unref(dev);
  }
}

void DeviceNotifier::ReadFolder() {
  // The alignment allows the records to be read in place through the cast below.
  alignas(inotify_event) char buf[8192];
  for (;;) {
    const ssize_t n = ::read(inotifyFd_, buf, sizeof buf);
    if (n <= 0) return;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      // Records vary in length: with a 16-byte header and a len of 32, the next one starts 48
      // bytes on.
      const ssize_t size = static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (at + size > n) break;
      // The name is NUL-padded within its length.
      const std::string name = e->len ? std::string(e->name, strnlen(e->name, e->len)) : std::string();
      if (IsUsbDeviceObject(name)) {
        // A rename counts like a creation or a deletion: moving an object into the folder is an
        // arrival, moving it out a removal.
        if (e->mask & (IN_CREATE | IN_MOVED_TO)) Raise(kDeviceArrival, name);
        else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) Raise(kDeviceRemoveComplete, name);
      }
      at += size;
    }
  }
}

}  // namespace otpui
