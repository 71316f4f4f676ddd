// The driver process: the devices of the bench, one listening socket per
// present device in the device folder, the .netclass and .ready files, the
// control socket, and one thread per connection.
//
// Locks: each device's own mutex on the request path (devices run in
// parallel); `hostMu_` only for presence changes (plug, unplug, .netclass) and
// the listening sockets. Order: hostMu_ before a device mutex.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "simdrv/transport/bench.h"
#include "simdrv/transport/device.h"
#include "simdrv/transport/trace.h"

namespace simdrv {

class Driver {
 public:
  Driver() = default;
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  bool Init(const Bench& bench, const std::string& devDir, const std::string& stateDir,
            const std::string& tracePath, std::string* error);
  // Accepts connections until RequestStop; then ends every connection.
  void Run();
  // Safe from a signal handler.
  void RequestStop();

  // ---- for the control commands ----
  Device* FindDevice(const std::string& nameOrIndex);
  const std::vector<std::unique_ptr<Device>>& devices() const { return devices_; }
  bool Plug(Device& device, std::string* error);
  bool Unplug(Device& device, std::string* error);
  // The device goes away and arrives again as a new device object with a
  // fresh driver instance (a reset of the chip, or a restart by the host).
  bool Reappear(Device& device, std::string* error);
  // Restarts the present adapters whose PnP instance ID is `instanceId`
  // (without regard to case); their number, or -1 with `error`.
  int RestartInstance(const std::string& instanceId, std::string* error);
  // Whether a restart of that adapter never ends (its `restart_hang`).
  bool RestartHangs(const std::string& instanceId);
  // "STATUS:INSTANCE" of every present network device, TAB-separated.
  std::string NetStatus();
  // Publishes the registry keys of the adapters again (device locks not held).
  bool RepublishRegistry(std::string* error);

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  bool Listen(Device& device, std::string* error);
  bool WriteNetClass(std::string* error);  // hostMu_ held
  void Wake();
  void Spawn(void (Driver::*fn)(Device*, int), Device* device, int fd);
  void ReapWorkers(bool all);
  void ServeConnection(Device* device, int fd);
  // `callerUs`: the caller's clock the request carries (platform/wire.h).
  bool ServeRequest(Device& device, int fd, std::uint32_t code, std::uint64_t callerUs,
                    std::vector<std::uint8_t>& buffer);
  void ServeControl(Device*, int fd);
  void Shutdown();
  std::string SocketPath(const Device& d) const { return devDir_ + "/" + d.objectName; }

  std::string devDir_;
  std::string stateDir_;
  Trace trace_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<NetDeviceSpec> netDevices_;

  std::mutex hostMu_;
  std::vector<int> listenFds_;     // per device, -1 when absent (hostMu_)
  std::vector<int> closeLater_;    // listening sockets the acceptor closes (hostMu_)
  int controlFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  // Requests of any adapter between their arrival and their answer: what
  // tells a test that the workers of a parallel run reach the driver at once.
  std::atomic<std::uint32_t> inFlight_{0};

  std::mutex workersMu_;
  std::vector<Worker> workers_;
  std::vector<int> controlConns_;  // open control connections (workersMu_)
};

}  // namespace simdrv
