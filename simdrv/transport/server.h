// The driver process: the devices of the bench, one listening socket per
// present device in the device folder, the .netclass and .ready files and the
// control socket. A device's connection is opened on a thread of its own (an
// open may wait for the last holder to let go), then served by one of a few
// loops, each serving many connections and their latencies from one thread
// (serve_loop.h), so that a parallel run of many adapters costs the host a
// wake-up per batch of requests rather than two per request. A request that
// a test holds unanswered is served on a thread of its own until it is
// answered, then goes back to its loop. Control connections have a thread each.
//
// Locks: each device's own mutex on the request path (devices run in
// parallel); `hostMu_` only for presence changes (plug, unplug, .netclass) and
// the listening sockets. Order: hostMu_ before a device mutex.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "simdrv/transport/bench.h"
#include "simdrv/transport/device.h"
#include "simdrv/transport/latency.h"
#include "simdrv/transport/trace.h"
#include "platform/wire.h"

namespace simdrv {

class Driver {
 public:
  Driver();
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
  // An open connection of a device, from the open's answer to its end.
  struct Connection {
    Connection(Device* d, int f, wire::FrameReader r) : device(*d), fd(f), reader(std::move(r)) {}
    Device& device;
    int fd;
    wire::FrameReader reader;
    // The request in hand, from its arrival to its answer.
    std::uint32_t code = 0;
    std::uint64_t callerUs = 0;  // the caller's clock the request carries (platform/wire.h)
    bool callerOnHost = false;   // ... and whether it is the host's (the real clock)
    std::uint64_t heldUs = 0;    // a test holds the request for this time (`hang-at NAME K US`)
    bool heldBefore = false;     // ... on its way to the chip (`late-at NAME K US`)
    std::vector<std::uint8_t> buffer;
    Nanoseconds deadline = 0;  // its arrival plus the device's latency
    bool waiting = false;      // a loop holds it until its deadline
    bool inFlight = false;     // counted in inFlight_
    bool readable = true;      // the socket may hold bytes the loop has not received
  };
  class Loop;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  enum class Served { kAnswered, kEnded, kHeld };

  bool Listen(Device& device, std::string* error);
  bool WriteNetClass(std::string* error);  // hostMu_ held
  void Wake();
  void Spawn(std::function<void()> fn);
  void ReapWorkers(bool all);
  bool StartLoops(std::string* error);
  void StopLoops();
  // The open of a connection (on a thread of its own); an open device's
  // connection then goes to its loop.
  void OpenConnection(Device* device, int fd);
  void Adopt(std::unique_ptr<Connection> c);
  // A request frame has arrived on `c` (by `seen`, on the latency clock):
  // taken in hand and counted in flight.
  void Arrive(Connection& c, const wire::Header& h, const std::uint8_t* data, Nanoseconds seen);
  // The request's latency has passed. kHeld: a test holds it; `epoch` is the
  // release it waits for (ServeHeld).
  Served ServeDue(Connection& c, std::uint64_t* epoch);
  // Waits out a held request and answers it on the calling thread, then
  // gives the connection back to its loop.
  void ServeHeld(std::unique_ptr<Connection> c, std::uint64_t epoch);
  bool WaitHeld(Connection& c, std::uint64_t epoch);
  // Carries out the request in hand and answers it; false when the
  // connection ended with it.
  bool Answer(Connection& c, bool announced);
  void Depart(Connection& c);
  // The end of a connection: the device let go (and reset when its debug
  // flag asked for it), the close answered when `closing`, the socket closed.
  void Finish(std::unique_ptr<Connection> c, bool closing);
  void ServeControl(int fd);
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
  std::vector<std::unique_ptr<Loop>> loops_;  // a device's connections go to loops_[index % size]

  std::mutex workersMu_;
  std::vector<Worker> workers_;
  std::vector<int> controlConns_;  // open control connections (workersMu_)
};

}  // namespace simdrv
