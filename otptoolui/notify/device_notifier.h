// Device arrival and removal for the dialog, from two sources: the host's
// udev monitor (USB devices) and, when QM_DEVICE_DIR is set, the simulated
// driver's device folder. One reader thread stamps every event with the time
// it came and whether a scan or run was busy then; the dialog's thread keeps
// only the events that no scan has seen (`ShouldDeliver`).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct udev;
struct udev_monitor;

namespace otpui {

inline constexpr std::uint32_t kDeviceArrival = 0x8000;
inline constexpr std::uint32_t kDeviceRemoveComplete = 0x8004;
inline constexpr std::uint32_t kDeviceTypeInterface = 5;

struct DeviceEvent {
  std::uint32_t event = 0;      // kDeviceArrival or kDeviceRemoveComplete
  std::int64_t stamp = 0;       // steady clock, nanoseconds
  bool cameWhileBusy = false;
  std::string device;           // the device object's name (udev: its path)
};

// An event that came while busy, or before the last scan began (that scan saw
// the device as it was), is dropped; the others reach the dialog.
bool ShouldDeliver(const DeviceEvent& e, std::int64_t lastScanStart);

// Whether devices came or went from `since` on: some device's arrivals and
// removals of that time do not cancel out. A reset, which takes a device
// away and brings it back (as the tool's own resets do), cancels out.
bool DevicesChangedSince(const std::deque<DeviceEvent>& events, std::int64_t since);

std::int64_t SteadyNow();

// What an entry of the simulated driver's device folder means: a USB adapter's
// object ("QuelMarUsbCard{...}") arrives or goes; anything else raises nothing.
bool IsUsbDeviceObject(const std::string& name);

class DeviceNotifier {
 public:
  using Post = std::function<void(const DeviceEvent&)>;
  using BusyProbe = std::function<bool()>;

  DeviceNotifier() = default;
  ~DeviceNotifier();
  DeviceNotifier(const DeviceNotifier&) = delete;
  DeviceNotifier& operator=(const DeviceNotifier&) = delete;

  // Starts the sources: udev unless QM_UDEV_FAIL=1 (as in a container without
  // netlink), the device folder when `deviceDir` is not empty and
  // QM_DEVICE_WATCH_FAIL is not 1 (tests). `post` runs on
  // the reader thread and must hand the event to the dialog's thread. False
  // when no source started.
  bool Start(const std::string& deviceDir, BusyProbe busy, Post post);
  void Stop();
  // Raises, before it returns, every event the sources hold by now (those the
  // reader thread has not taken yet), each stamped now and with the busy probe
  // as it reads now. A change made before the call is thus raised by the time
  // it returns, however far behind a loaded host left the reader: a caller
  // about to end a busy time has the changes of that time raised as busy, and
  // a script that made a change has its event in the dialog's queue.
  void Settle();
  bool UdevStarted() const { return udevFd_ >= 0; }
  // Events raised so far (read, stamped and posted by the reader thread).
  std::uint64_t Raised() const { return raised_.load(); }
  // DevicesChangedSince over the events raised so far (Settle first to have
  // every change made by now).
  bool ChangedSince(std::int64_t since) const;
  bool FolderStarted() const { return inotifyFd_ >= 0; }

 private:
  void Read();
  void ReadUdev();  // both under readMu_
  void ReadFolder();
  void Raise(std::uint32_t event, const std::string& device);

  ::udev* udev_ = nullptr;
  ::udev_monitor* monitor_ = nullptr;
  int udevFd_ = -1;
  int inotifyFd_ = -1;
  int stopFd_ = -1;
  BusyProbe busy_;
  Post post_;
  std::thread reader_;
  // Held while events are read and raised, by the reader thread or Settle:
  // an event read is raised before another reader looks at the sources.
  std::mutex readMu_;
  std::atomic<std::uint64_t> raised_{0};
  // The latest events raised (at most kHistory), for ChangedSince.
  static constexpr std::size_t kHistory = 1024;
  mutable std::mutex historyMu_;
  std::deque<DeviceEvent> history_;
};

}  // namespace otpui
