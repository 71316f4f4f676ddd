#include "simdrv/transport/server.h"

#include "simdrv/transport/adapter_info.h"
#include "simdrv/registers/chip_identity.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <chrono>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "linkprobe/access/driver_protocol.h"
#include "platform/devprops.h"
#include "platform/utf16.h"
#include "platform/win_types.h"
#include "platform/wire.h"
#include "simdrv/media/eeprom.h"
#include "simdrv/transport/control.h"
#include "simdrv/transport/latency.h"
#include "simdrv/transport/serve_loop.h"
#include "simdrv/transport/oid_dispatch.h"
#include "simdrv/registers/registry_keys.h"
#include "simdrv/transport/state.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {

constexpr std::size_t kMaxControlLine = 64 * 1024;

int ListenOn(const std::string& path, std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    *error = "socket path too long: " + path;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  ::unlink(path.c_str());  // a stale socket of an earlier run
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    *error = "cannot listen on " + path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

void SendStatus(int fd, std::uint32_t kind, std::uint32_t status) {
  wire::Header h;
  h.kind = kind;
  h.status = status;
  wire::WriteFrame(fd, h, nullptr);
}

}  // namespace

Driver::Driver() = default;

Driver::~Driver() {
  for (int fd : listenFds_)
    if (fd >= 0) ::close(fd);
  if (controlFd_ >= 0) ::close(controlFd_);
  for (int fd : wakePipe_)
    if (fd >= 0) ::close(fd);
}

bool Driver::Init(const Bench& bench, const std::string& devDir, const std::string& stateDir,
                  const std::string& tracePath, std::string* error) {
  devDir_ = devDir;
  stateDir_ = stateDir;
  if (!tracePath.empty() && !trace_.Open(tracePath, error)) return false;
  if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = "pipe failed";
    return false;
  }
  for (const AdapterSpec& spec : bench.adapters) {
    std::unique_ptr<Device> d = Device::Create(spec, stateDir, error);
    if (!d) return false;
    if (bench.latencyUs && d->latencyUs == 0) d->latencyUs = bench.latencyUs;
    d->chip.clock.SetRequestUs(bench.requestUs);
    for (const auto& other : devices_) {
      if (other->guid == d->guid) {
        *error = "adapter " + std::to_string(spec.index) + ": guid " + d->guid + " used twice";
        return false;
      }
    }
    devices_.push_back(std::move(d));
  }
  netDevices_ = bench.netdevices;
  // Windows numbers devices that share a description: the second is "... #2".
  std::map<std::string, int> seen;
  for (auto& d : devices_) {
    if (d->friendlyFixed) continue;
    int n = ++seen[d->description];
    d->friendlyName = n == 1 ? d->description : d->description + " #" + std::to_string(n);
  }

  std::lock_guard<std::mutex> lock(hostMu_);
  listenFds_.assign(devices_.size(), -1);
  for (auto& d : devices_) {
    if (!Listen(*d, error)) return false;
  }
  if (!PublishRegistryKeys(devices_, error)) return false;
  controlFd_ = ListenOn(devDir_ + "/.control", error);
  if (controlFd_ < 0) return false;
  if (!WriteNetClass(error)) return false;
  return WriteFileAtomically(devDir_ + "/.ready", std::to_string(::getpid()) + "\n", error);
}

bool Driver::Listen(Device& d, std::string* error) {
  int fd = ListenOn(SocketPath(d), error);
  if (fd < 0) return false;
  listenFds_[static_cast<std::size_t>(d.index)] = fd;
  return true;
}

bool Driver::WriteNetClass(std::string* error) {
  struct Entry {
    int sequence;
    plat::NetClassDevice device;
  };
  std::vector<Entry> entries;
  auto opt = [](const std::optional<std::string>& s) -> std::optional<std::u16string> {
    if (!s) return std::nullopt;
    return plat::Utf8ToUtf16(*s);
  };
  for (auto& d : devices_) {
    bool plugged;
    {
      std::lock_guard<std::mutex> lock(d->mu);
      plugged = d->plugged;
    }
    if (!plugged) continue;
    plat::NetClassDevice n;
    n.friendlyName = plat::Utf8ToUtf16(d->friendlyName);
    n.deviceDesc = plat::Utf8ToUtf16(d->description);
    n.instanceId = plat::Utf8ToUtf16(d->instanceId);
    n.location = plat::Utf8ToUtf16(d->location);
    n.service = plat::Utf8ToUtf16(d->service);
    n.driverKey = plat::Utf8ToUtf16(d->driverKey);
    n.devnode = plat::Utf8ToUtf16(d->chip.regkeys.devnode);
    entries.push_back({d->sequence, std::move(n)});
  }
  for (const NetDeviceSpec& s : netDevices_) {
    plat::NetClassDevice n;
    n.friendlyName = opt(s.friendly);
    n.deviceDesc = opt(s.desc);
    n.instanceId = opt(s.instance);
    n.location = opt(s.location);
    n.service = opt(s.service);
    n.driverKey = opt(s.driver);
    entries.push_back({s.sequence, std::move(n)});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.sequence < b.sequence; });
  std::vector<plat::NetClassDevice> list;
  for (Entry& e : entries) list.push_back(std::move(e.device));
  return WriteFileAtomically(devDir_ + "/.netclass", plat::EncodeNetClassFile(list), error);
}

void Driver::Wake() {
  char c = 1;
  ssize_t n = ::write(wakePipe_[1], &c, 1);
  (void)n;
}

void Driver::RequestStop() {
  stop_.store(true);
  for (auto& d : devices_) {
    std::lock_guard<std::mutex> lock(d->mu);
    d->released.notify_all();
  }
  Wake();
}

Device* Driver::FindDevice(const std::string& nameOrIndex) {
  for (auto& d : devices_)
    if (d->objectName == nameOrIndex) return d.get();
  auto index = ParseNumber(nameOrIndex, 1000);
  if (index && *index < devices_.size()) return devices_[*index].get();
  return nullptr;
}

bool Driver::Plug(Device& d, std::string* error) {
  std::lock_guard<std::mutex> host(hostMu_);
  {
    std::lock_guard<std::mutex> lock(d.mu);
    if (d.plugged) {
      *error = "already plugged";
      return false;
    }
    d.plugged = true;
    // A new arrival meets a fresh driver instance and a chip that powered up:
    // whatever its fuse controller, its EEPROM access engine and its SPI
    // flash were doing ended with the power, and the registers a power-up
    // loads are loaded again, in the power-up's order: the MAC register comes
    // up empty, the identity register from the descriptor, the serial text
    // from the chip's own, the EEPROM's select registers from the straps
    // (what a tool wrote there is gone with the power), then the fuse's
    // autoload and the EEPROM's (each in its model): what the media do not
    // give is the chip's own again (the bench's MAC and serial text),
    // whatever the last job wrote to them.
    d.driver = DriverState{};
    PowerUpAddressRegister(d);
    LoadBcdDeviceRegister(d);
    LoadSerialTextRegister(d);
    PresetEepromStraps(d);
    if (d.usb()) d.chip.macAddress = d.chip.presetMac;
    d.chip.fuse.PowerCycle();
    d.chip.eeprom.PowerCycle();
    d.chip.flash.PowerCycle();
    d.chip.flashPort.PowerCycle();
    TakeLoadedAddress(d);
  }
  if (!Listen(d, error) || !WriteNetClass(error)) return false;
  Wake();
  return true;
}

bool Driver::Unplug(Device& d, std::string* error) {
  std::lock_guard<std::mutex> host(hostMu_);
  {
    std::lock_guard<std::mutex> lock(d.mu);
    if (!d.plugged) {
      *error = "not plugged";
      return false;
    }
    d.plugged = false;
  }
  // The object and its properties go first, so a client that sees its
  // connection break finds the device already gone.
  ::unlink(SocketPath(d).c_str());
  int& fd = listenFds_[static_cast<std::size_t>(d.index)];
  if (fd >= 0) closeLater_.push_back(fd);
  fd = -1;
  bool ok = WriteNetClass(error);
  {
    std::lock_guard<std::mutex> lock(d.mu);
    // The connection is broken and the object it opened is gone: the device
    // is free at once, not only once the connection's loop has noticed, so
    // a plug that follows meets a device that a new open can take.
    if (d.connFd >= 0) ::shutdown(d.connFd, SHUT_RDWR);
    d.connFd = -1;
    d.released.notify_all();
  }
  Wake();
  return ok;
}

bool Driver::Reappear(Device& d, std::string* error) {
  std::lock_guard<std::mutex> host(hostMu_);
  int oldConn = -1;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    if (!d.plugged) {
      *error = "not plugged";
      return false;
    }
    d.chip.devctl.CountReset();
    d.chip.devctl.Restarted();
    // The new instance starts fresh; the counters that tests read go on.
    DriverState fresh;
    fresh.pgEnters = d.driver.pgEnters;
    fresh.pgLeaves = d.driver.pgLeaves;
    fresh.extDbgFlag = d.driver.extDbgFlag;
    fresh.extDbgWrites = d.driver.extDbgWrites;
    fresh.triggerHwCount = d.driver.triggerHwCount;
    fresh.nwayRestarts = d.driver.nwayRestarts;
    fresh.requests = d.driver.requests;
    fresh.overlapped = d.driver.overlapped;
    d.driver = fresh;
    // The chip kept its power: its registers hold what they held (after a
    // programming job, what the job's autoload loaded). The new driver
    // instance reads the adapter's address from the MAC register, as at a
    // plug; a register without a valid unicast address leaves the last one.
    TakeLoadedAddress(d);
    oldConn = d.connFd;
    d.connFd = -1;  // the old connection is broken; the new object takes a new one
  }
  // A new device object under the same name: the old listening socket goes,
  // a new one comes, and only then does the old connection break, so whoever
  // sees it break finds the device back.
  ::unlink(SocketPath(d).c_str());
  int& fd = listenFds_[static_cast<std::size_t>(d.index)];
  if (fd >= 0) closeLater_.push_back(fd);
  fd = -1;
  bool ok = Listen(d, error) && WriteNetClass(error);
  if (oldConn >= 0) ::shutdown(oldConn, SHUT_RDWR);
  {
    // A request the old connection has held ends with it.
    std::lock_guard<std::mutex> lock(d.mu);
    d.released.notify_all();
  }
  Wake();
  return ok;
}

static bool SameTextFolded(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

int Driver::RestartInstance(const std::string& instanceId, std::string* error) {
  int n = 0;
  for (auto& d : devices_) {
    bool match;
    {
      std::lock_guard<std::mutex> lock(d->mu);
      match = d->plugged && SameTextFolded(d->instanceId, instanceId);
    }
    if (!match) continue;
    if (!Reappear(*d, error)) return -1;
    ++n;
  }
  return n;
}

bool Driver::RestartHangs(const std::string& instanceId) {
  for (auto& d : devices_) {
    std::lock_guard<std::mutex> lock(d->mu);
    if (SameTextFolded(d->instanceId, instanceId)) return d->chip.devctl.restartHang();
  }
  return false;
}

std::string Driver::NetStatus() {
  std::string out;
  for (auto& d : devices_) {
    std::lock_guard<std::mutex> lock(d->mu);
    if (!d->plugged) continue;
    if (!out.empty()) out += '\t';
    out += std::to_string(d->chip.devctl.ConnectionStatus(d->chip.link.up())) + ":" + d->instanceId;
  }
  for (const NetDeviceSpec& s : netDevices_) {
    if (!s.instance) continue;
    if (!out.empty()) out += '\t';
    out += "2:" + *s.instance;
  }
  return out;
}

bool Driver::RepublishRegistry(std::string* error) {
  return PublishRegistryKeys(devices_, error) && WriteNetClass(error);
}

void Driver::Spawn(std::function<void()> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(workersMu_);
  workers_.push_back({std::thread([fn = std::move(fn), done] {
                        fn();
                        done->store(true);
                      }),
                      done});
}

void Driver::ReapWorkers(bool all) {
  std::vector<Worker> finished;
  {
    std::lock_guard<std::mutex> lock(workersMu_);
    auto it = std::partition(workers_.begin(), workers_.end(),
                             [all](const Worker& w) { return !all && !w.done->load(); });
    std::move(it, workers_.end(), std::back_inserter(finished));
    workers_.erase(it, workers_.end());
  }
  for (Worker& w : finished) w.thread.join();
}

bool Driver::StartLoops(std::string* error) {
  // Half the CPUs the driver may run on, so that the callers keep the other
  // half; no more than there are devices. A loop polls with requests of
  // several connections in hand only where that leaves the callers two CPUs
  // or more.
  const int cpus = HostCpus();
  const std::size_t count =
      std::clamp<std::size_t>(static_cast<std::size_t>(cpus / 2), 1, std::max<std::size_t>(devices_.size(), 1));
  for (std::size_t i = 0; i < count; ++i) {
    loops_.push_back(std::make_unique<Loop>(*this, cpus >= 4));
    if (!loops_.back()->Start(error)) return false;
  }
  return true;
}

void Driver::StopLoops() {
  for (auto& loop : loops_) loop->Stop();
}

void Driver::Run() {
  std::string error;
  if (!StartLoops(&error)) {
    std::fprintf(stderr, "qm-simdrv: %s\n", error.c_str());
    Shutdown();
    return;
  }
  std::vector<pollfd> fds;
  std::vector<Device*> owners;
  while (!stop_.load()) {
    fds.clear();
    owners.clear();
    {
      std::lock_guard<std::mutex> lock(hostMu_);
      for (int fd : closeLater_) ::close(fd);
      closeLater_.clear();
      fds.push_back({wakePipe_[0], POLLIN, 0});
      owners.push_back(nullptr);
      fds.push_back({controlFd_, POLLIN, 0});
      owners.push_back(nullptr);
      for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (listenFds_[i] < 0) continue;
        fds.push_back({listenFds_[i], POLLIN, 0});
        owners.push_back(devices_[i].get());
      }
    }
    int r = ::poll(fds.data(), fds.size(), -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::perror("qm-simdrv: poll");
      break;
    }
    if (fds[0].revents) {
      char sink[64];
      while (::read(wakePipe_[0], sink, sizeof sink) > 0) {
      }
    }
    if (stop_.load()) break;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      int conn = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      if (Device* owner = owners[i]) {
        Spawn([this, owner, conn] { OpenConnection(owner, conn); });
      } else {
        {
          std::lock_guard<std::mutex> lock(workersMu_);
          controlConns_.push_back(conn);
        }
        Spawn([this, conn] { ServeControl(conn); });
      }
    }
    ReapWorkers(false);
  }
  Shutdown();
}

void Driver::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(hostMu_);
    // A start that failed while reading the bench has devices but no sockets yet.
    for (std::size_t i = 0; i < devices_.size() && i < listenFds_.size(); ++i) {
      if (listenFds_[i] >= 0) {
        ::close(listenFds_[i]);
        listenFds_[i] = -1;
        ::unlink(SocketPath(*devices_[i]).c_str());
      }
    }
    for (int fd : closeLater_) ::close(fd);
    closeLater_.clear();
    ::close(controlFd_);
    controlFd_ = -1;
    ::unlink((devDir_ + "/.control").c_str());
    ::unlink((devDir_ + "/.ready").c_str());
    ::unlink((devDir_ + "/.netclass").c_str());
  }
  for (auto& d : devices_) {
    std::lock_guard<std::mutex> lock(d->mu);
    if (d->connFd >= 0) ::shutdown(d->connFd, SHUT_RDWR);
  }
  {
    std::lock_guard<std::mutex> lock(workersMu_);
    for (int fd : controlConns_) ::shutdown(fd, SHUT_RDWR);
  }
  // The loops end the connections they serve; a connection that a worker
  // gives back afterwards is ended by the worker.
  StopLoops();
  ReapWorkers(true);
  for (auto& d : devices_) {
    std::lock_guard<std::mutex> lock(d->mu);
    d->FlushMedia();
  }
}

void Driver::OpenConnection(Device* device, int fd) {
  Device& d = *device;
  wire::FrameReader reader(fd);
  wire::Header h;
  const std::uint8_t* data = nullptr;
  if (!reader.Next(&h, &data) || h.kind != wire::kOpen || h.length != 0) {
    ::close(fd);
    return;
  }
  std::uint32_t status = 0;
  {
    std::unique_lock<std::mutex> lock(d.mu);
    // A holder whose process has ended has closed its handle, as the host
    // closes a dead process's handles before anyone sees it end: the device
    // is free once its connection has been let go, which follows at once.
    // The open waits for that rather than failing on a device that only
    // looks open (the bound is far beyond the driver's lag).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    if (d.connFd >= 0 && PeerClosed(d.connFd)) d.released.notify_all();  // a request it left held ends
    while (d.plugged && d.connFd >= 0 && PeerClosed(d.connFd) && !stop_.load() &&
           std::chrono::steady_clock::now() < deadline)
      d.released.wait_for(lock, std::chrono::milliseconds(100));
    if (!d.plugged) status = winerr::kFileNotFound;
    else if (d.connFd >= 0) status = kErrorAccessDenied;  // opened without sharing
    else d.connFd = fd;
  }
  SendStatus(fd, wire::kOpened, status);
  if (status != 0) {
    ::close(fd);
    return;
  }
  Adopt(std::make_unique<Connection>(device, fd, std::move(reader)));
}

void Driver::Adopt(std::unique_ptr<Connection> c) {
  Loop& loop = *loops_[static_cast<std::size_t>(c->device.index) % loops_.size()];
  if (auto back = loop.Adopt(std::move(c))) Finish(std::move(back), false);
}

void Driver::Finish(std::unique_ptr<Connection> c, bool closing) {
  Depart(*c);
  Device& d = c->device;
  const int fd = c->fd;
  bool hardReset = false;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    // A connection that an unplug or a new device object broke is no longer
    // the device's: what the device does now belongs to whoever opened it since.
    if (d.connFd == fd) {
      hardReset = d.driver.hardResetPending && d.plugged;
      d.driver.hardResetPending = false;
      // With a hard reset the device is let go by the new device object.
      if (!hardReset) d.connFd = -1;
      d.released.notify_all();
    }
  }
  // The USB hard reset that the debug flag asked for happens as the adapter
  // is let go, and before the client's close returns: whoever looks at the
  // adapter after the close, or opens it, meets it reset and back.
  if (hardReset) {
    std::string ignored;
    Reappear(d, &ignored);
    // Unplugged meanwhile: no new object, but the device is let go all the same.
    std::lock_guard<std::mutex> lock(d.mu);
    if (d.connFd == fd) d.connFd = -1;
    d.released.notify_all();
  }
  // The client's close returns once the adapter is free again.
  if (closing) SendStatus(fd, wire::kClosed, 0);
  ::close(fd);
}

void Driver::Arrive(Connection& c, const wire::Header& h, const std::uint8_t* data, Nanoseconds seen) {
  Device& d = c.device;
  c.code = h.code;
  c.callerUs = h.clockUs;
  c.callerOnHost = h.status == wire::kClockHost;
  c.buffer.assign(data, data + h.length);
  c.deadline = seen + static_cast<Nanoseconds>(d.latencyUs.load(std::memory_order_relaxed)) * 1000;
  // In flight from its arrival until its answer is written: a request that
  // arrives while another one is in flight (necessarily another adapter's, one
  // connection serves one request at a time) counts as overlapped.
  const std::uint32_t others = inFlight_.fetch_add(1);
  c.inFlight = true;
  if (others > 0) {
    std::lock_guard<std::mutex> lock(d.mu);
    ++d.driver.overlapped;
  }
}

void Driver::Depart(Connection& c) {
  if (c.inFlight) inFlight_.fetch_sub(1);
  c.inFlight = false;
}

Driver::Served Driver::ServeDue(Connection& c, std::uint64_t* epoch) {
  Device& d = c.device;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    std::uint64_t forUs = 0;
    bool before = false;
    if (d.TakeHold(&forUs, &before)) {
      c.heldUs = forUs;
      c.heldBefore = before;
      // A hold for a time costs a caller on the virtual clock no real time:
      // the request is served now and ends that much later on the driver's
      // clock (Answer).
      if (forUs == 0 || c.callerOnHost) {
        // Counted and its release noted at once: a `clear` that follows
        // releases it, however soon.
        ++d.held;
        *epoch = d.releaseEpoch;
        return Served::kHeld;
      }
    }
  }
  return Answer(c, false) ? Served::kAnswered : Served::kEnded;
}

void Driver::ServeHeld(std::unique_ptr<Connection> c, std::uint64_t epoch) {
  if (WaitHeld(*c, epoch) && Answer(*c, true)) Adopt(std::move(c));
  else Finish(std::move(c), false);
}

bool Driver::WaitHeld(Connection& c, std::uint64_t epoch) {
  Device& d = c.device;
  const int fd = c.fd;
  // Announced pending, then held: the client's wait runs until the hold ends.
  SendStatus(fd, wire::kPending, 0);
  std::unique_lock<std::mutex> lock(d.mu);
  // A hold for a time (a caller on the real clock) ends by itself at its
  // end on the host's clock, or earlier with a `clear`.
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(c.heldUs);
  auto timeLeft = [&] { return c.heldUs == 0 || std::chrono::steady_clock::now() < until; };
  // The connection stays this request's while it is not broken (an unplug or
  // a new device object takes it away): a plug that follows an unplug at
  // once does not make the broken connection's request live again. A client
  // that has gone takes its request with it.
  while (d.releaseEpoch == epoch && timeLeft() && d.connFd == fd && !PeerClosed(fd) && !stop_.load()) {
    auto step = std::chrono::steady_clock::duration(std::chrono::milliseconds(100));
    if (c.heldUs != 0) step = std::min(step, until - std::chrono::steady_clock::now());
    d.released.wait_for(lock, step);
  }
  --d.held;
  // Unplugged or replaced: the connection is broken (the wait fails with 1167). Stopped: it ends.
  return d.connFd == fd && !PeerClosed(fd) && !stop_.load();
}

bool Driver::Answer(Connection& c, bool announced) {
  Device& d = c.device;
  const int fd = c.fd;
  const std::uint32_t code = c.code;
  std::vector<std::uint8_t>& buffer = c.buffer;
  std::optional<std::uint32_t> oid;
  if ((code == qmdrv::kIoctlQueryOid || code == qmdrv::kIoctlSetOid) && buffer.size() >= 4) oid = GetU32(buffer.data());
  std::vector<std::uint8_t> request;
  if (trace_.enabled()) request = buffer;
  std::uint32_t status = 0;
  std::uint32_t bytes = 0;
  FaultAction fault;
  bool resetNow = false;
  std::vector<std::uint8_t> scatter;
  std::uint64_t modelUs = 0;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    // The caller's time has passed for the chip as well; a caller on the real
    // clock shares the host's time with the chip (driver_clock.h).
    std::optional<std::uint64_t> hostNowUs;
    if (c.callerOnHost) hostNowUs = static_cast<std::uint64_t>(LatencyNowNs() / 1000);
    d.chip.clock.BeginRequest(c.callerUs, hostNowUs);
    d.watch.BeforeRequest(d.driver.requests + 1);
    // `fail-after` counts register-block requests only and spares the
    // chip-version read (PLA 0xE612) of a presence check.
    bool spared = !oid || (*oid != qmdrv::kOidDirectRead && *oid != qmdrv::kOidDirectWrite);
    if (oid && *oid == qmdrv::kOidDirectRead && buffer.size() >= qmdrv::kOidHeaderSize + qmdrv::block::kData) {
      const std::uint8_t* b = buffer.data() + qmdrv::kOidHeaderSize;
      const std::uint32_t address = static_cast<std::uint32_t>(b[qmdrv::block::kAddress] | b[qmdrv::block::kAddress + 1] << 8);
      const std::uint32_t length = static_cast<std::uint32_t>(b[qmdrv::block::kLength] | b[qmdrv::block::kLength + 1] << 8);
      spared = spared || (b[qmdrv::block::kSpace] == 1 && address <= 0xE612 && address + length > 0xE612);
    }
    fault = d.TakeFault(oid, spared);
    d.scatter.clear();
    if (!fault.remove) {
      if (fault.failNow) {
        status = *fault.failNow;
      } else if (fault.waitFailure) {
        status = *fault.waitFailure;
      } else {
        // A request held on its way reaches the chip that much later; one
        // held otherwise comes back that much later.
        if (c.heldBefore) d.chip.clock.Lengthen(c.heldUs);
        status = d.Process(code, buffer);
        if (!c.heldBefore) d.chip.clock.Lengthen(c.heldUs);
        if (status == 0) {
          bytes = static_cast<std::uint32_t>(buffer.size());
          if (d.FlushMedia()) d.watch.MediumChanged(d.driver.requests);
        }
        // A reset bit: the chip resets under the request.
        if (d.chip.devctl.TakeReset()) {
          resetNow = true;
          status = winerr::kDeviceNotConnected;
        }
      }
      if (status == 0 && fault.shortBytes) bytes = *fault.shortBytes;
      // Carried out, the answer lost: the caller sees the failure only.
      if (fault.loseAnswer && !resetNow) {
        status = *fault.loseAnswer;
        bytes = 0;
        d.scatter.clear();
      }
      if (status == 0) scatter.swap(d.scatter);
    }
    modelUs = d.chip.clock.now();
    c.heldUs = 0;
    c.heldBefore = false;
  }
  if ((fault.pending || resetNow) && !announced) SendStatus(fd, wire::kPending, 0);
  if (resetNow) {
    if (trace_.enabled()) trace_.Write(d.objectName, code, request, status, {});
    std::string ignored;
    Reappear(d, &ignored);
    return false;
  }
  if (fault.remove) {
    // The device goes away with the request in flight: the client's wait
    // sees the connection close.
    std::string ignored;
    Unplug(d, &ignored);
    return false;
  }
  // The trace line is out before the answer, so whoever sees the request
  // complete also finds its line.
  if (trace_.enabled()) {
    std::span<const std::uint8_t> answer;
    if (status == 0) answer = buffer;
    trace_.Write(d.objectName, code, request, status, answer);
  }
  wire::Header reply;
  reply.kind = wire::kDone;
  reply.status = status;
  reply.bytes = bytes;
  reply.clockUs = modelUs;
  reply.length = status == 0 ? static_cast<std::uint32_t>(buffer.size()) : 0;
  if (status == 0 && !scatter.empty() && buffer.size() + scatter.size() <= wire::kMaxData) {
    // Frames for the caller's buffers ride after the answer (platform/wire.h).
    reply.code = static_cast<std::uint32_t>(scatter.size());
    reply.length += reply.code;
    buffer.insert(buffer.end(), scatter.begin(), scatter.end());
  }
  Depart(c);
  return wire::WriteFrame(fd, reply, status == 0 ? buffer.data() : nullptr);
}

void Driver::ServeControl(int fd) {
  std::string pending;
  char buf[1024];
  bool open = true;
  while (open) {
    std::size_t nl;
    while ((nl = pending.find('\n')) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || pending.size() > kMaxControlLine) {
        open = false;
        break;
      }
      pending.append(buf, static_cast<std::size_t>(n));
    }
    if (!open) break;
    std::string line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string reply = ExecuteControl(*this, line) + "\n";
    std::size_t sent = 0;
    while (sent < reply.size()) {
      ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        open = false;
        break;
      }
      sent += static_cast<std::size_t>(n);
    }
  }
  {
    std::lock_guard<std::mutex> lock(workersMu_);
    controlConns_.erase(std::remove(controlConns_.begin(), controlConns_.end(), fd), controlConns_.end());
  }
  ::close(fd);
}

}  // namespace simdrv
