#include "perf/socket_floor.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "linkprobe/access/driver_protocol.h"
#include "perf/figures.h"
#include "platform/testing/sim_harness.h"
#include "platform/wire.h"

namespace figures {
namespace {

double ThreadCpuUs() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double MonotonicUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

class FloorConnection {
 public:
  ~FloorConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return Fail("socket path too long: " + path, error);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      return Fail("cannot connect to " + path, error);
    reader_.emplace(fd_);
    wire::Header h;
    h.kind = wire::kOpen;
    const std::uint8_t* data = nullptr;
    if (!wire::WriteFrame(fd_, h, nullptr) || !reader_->Next(&h, &data) || h.kind != wire::kOpened || h.status != 0)
      return Fail("the driver refused the open of " + path, error);
    return true;
  }
  // One query of the link speed: the smallest request a job sends, answered
  // without the diagnostic mode.
  bool Query(std::string* error) {
    std::uint8_t request[qmdrv::kOidHeaderSize + 4] = {};
    wire::PutU32(request, qmdrv::kOidGenLinkSpeed);
    wire::Header h;
    h.kind = wire::kIoctl;
    h.code = qmdrv::kIoctlQueryOid;
    h.length = sizeof request;
    const std::uint8_t* data = nullptr;
    if (!wire::WriteFrame(fd_, h, request) || !reader_->Next(&h, &data)) return Fail("the driver went away", error);
    if (h.kind != wire::kDone || h.status != 0)
      return Fail("the query failed (answer " + std::to_string(h.kind) + ", status " + std::to_string(h.status) + ")", error);
    return true;
  }
  void Close() {
    wire::Header h;
    h.kind = wire::kClose;
    const std::uint8_t* data = nullptr;
    if (wire::WriteFrame(fd_, h, nullptr)) reader_->Next(&h, &data);  // waits for kClosed
  }

 private:
  static bool Fail(const std::string& what, std::string* error) {
    *error = what;
    return false;
  }
  int fd_ = -1;
  std::optional<wire::FrameReader> reader_;  // made once the socket exists
};

}  // namespace

double ProcessCpuUs(long pid) {
  // The time on a CPU of each of its threads (first field of schedstat, in
  // nanoseconds): finer than the clock ticks of /proc/PID/stat.
  double ns = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long onCpu = 0;
    if (in >> onCpu) ns += static_cast<double>(onCpu);
  }
  return ns / 1e3;
}

long DriverPid(const plat::testing::SimHarness& sim) {
  std::ifstream in(sim.DeviceDir() + "/.ready");
  long pid = 0;
  in >> pid;
  return pid;
}

bool MeasureRoundTrips(const plat::testing::SimHarness& sim, unsigned long count, RoundTrips* out,
                       std::string* error) {
  const std::vector<std::string> names = sim.DeviceNames();
  if (names.empty()) {
    *error = "no device object";
    return false;
  }
  FloorConnection c;
  if (!c.Open(sim.DeviceDir() + "/" + names[0], error)) return false;
  // A few to warm the path; they are not counted.
  for (int i = 0; i < 20; ++i)
    if (!c.Query(error)) return false;
  const long driver = DriverPid(sim);
  const double driver0 = ProcessCpuUs(driver);
  const double cpu0 = ThreadCpuUs();
  const double wall0 = MonotonicUs();
  std::vector<double> each(count);
  for (unsigned long i = 0; i < count; ++i) {
    const double t0 = MonotonicUs();
    if (!c.Query(error)) return false;
    each[i] = MonotonicUs() - t0;
  }
  const double wall = MonotonicUs() - wall0;
  const double cpu = ThreadCpuUs() - cpu0;
  const double driverCpu = ProcessCpuUs(driver) - driver0;
  c.Close();
  const double n = static_cast<double>(count ? count : 1);
  std::nth_element(each.begin(), each.begin() + static_cast<std::ptrdiff_t>(count / 2), each.end());
  *out = RoundTrips{count, wall / n, count ? each[count / 2] : 0.0, cpu / n, driverCpu / n};
  return true;
}

const RoundTrips& OwnFloor(unsigned latencyUs) {
  static std::map<unsigned, RoundTrips> floors;
  auto [it, fresh] = floors.try_emplace(latencyUs);
  if (!fresh) return it->second;
  // The harness points the process's device folder, registry and Windows
  // folder at its driver: they are put back for the fixture of the job.
  struct SavedEnvironment {
    std::vector<std::pair<std::string, std::optional<std::string>>> values;
    SavedEnvironment() {
      for (const char* name : {"QM_DEVICE_DIR", "QM_REGISTRY_DIR", "QM_WINDOWS_DIR", "PATH"}) {
        const char* v = std::getenv(name);
        values.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      }
    }
    ~SavedEnvironment() {
      for (const auto& [name, value] : values) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
      }
    }
  } saved;
  plat::testing::SimHarness sim;
  std::string error;
  if (!sim.StartWithBench("[driver]\nlatency_us = " + std::to_string(latencyUs) +
                          "\n[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n")) {
    error = sim.Error();
  } else if (MeasureRoundTrips(sim, latencyUs ? 500 : 2000, &it->second, &error)) {
    return it->second;
  }
  std::fprintf(stderr, "no bare round trips at latency %u: %s\n", latencyUs, error.c_str());
  it->second = RoundTrips{};
  return it->second;
}

double OwnCpuUs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

std::string Ratio(double part, double whole) { return whole > 0 ? Cell("%.2f", part / whole) : "-"; }

}  // namespace figures
