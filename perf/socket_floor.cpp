/*
 * Measures what a driver request costs at the least: one small query sent over the simulated
 * driver's Unix socket and its answer read back, without the adapter library between. A connection
 * is opened, warmed with a few queries and then timed, while clock and CPU readings taken around
 * the queries become averages per round trip. This is done on one device or on several at once
 * from as many threads. OwnFloor does it against a driver of its own and keeps the result per
 * latency for later callers. Failures come back as false with a text in the caller's error string.
 */
#include "perf/socket_floor.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "linkprobe/access/driver_protocol.h"
#include "perf/figures.h"
#include "platform/testing/sim_harness.h"
#include "platform/wire.h"

namespace figures {
namespace {

// User and system time of the calling thread alone, so the measuring of one thread is not mixed
// with others. OwnCpuUs is the same sum for the whole process.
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

// One client connection to a device socket. Open must succeed before Query or Close, since the
// reader exists only from then on. Close is the protocol's goodbye; the descriptor itself is
// closed by the destructor, so an opened connection must not be copied.
class FloorConnection {
 public:
  ~FloorConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, hence >=: with Linux's 108-byte field, 107
    // characters fit and 108 are refused.
    if (path.size() >= sizeof addr.sun_path) return Fail("socket path too long: " + path, error);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // When connect fails, fd_ keeps the socket and the destructor closes it.
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      return Fail("cannot connect to " + path, error);
    reader_.emplace(fd_);
    wire::Header h;
    h.kind = wire::kOpen;
    const std::uint8_t* data = nullptr;
    // The same header is sent and then overwritten by the answer, so kind and status checked here
    // are the driver's.
    if (!wire::WriteFrame(fd_, h, nullptr) || !reader_->Next(&h, &data) || h.kind != wire::kOpened || h.status != 0)
      return Fail("the driver refused the open of " + path, error);
    return true;
  }
  // One query of the link speed: the smallest request a job sends, answered
  // without the diagnostic mode.
  bool Query(std::string* error) {
    // The OID fills the first four bytes; the rest of the request stays zero.
    std::uint8_t request[qmdrv::kOidHeaderSize + 4] = {};
    wire::PutU32(request, qmdrv::kOidGenLinkSpeed);
    wire::Header h;
    h.kind = wire::kIoctl;
    h.code = qmdrv::kIoctlQueryOid;
    h.length = sizeof request;
    const std::uint8_t* data = nullptr;
    if (!wire::WriteFrame(fd_, h, request) || !reader_->Next(&h, &data)) return Fail("the driver went away", error);
    // The answer's data is not looked at: a done frame with status 0 is enough for a round trip to
    // count.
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
  // Returns false in all cases, so that a caller can set the error and leave in one statement.
  static bool Fail(const std::string& what, std::string* error) {
    *error = what;
    return false;
  }
  int fd_ = -1;
  std::optional<wire::FrameReader> reader_;  // made once the socket exists
};

// `each.size()` queries on `c`, each one's wall time in `each`.
bool TimeQueries(FloorConnection& c, std::vector<double>& each, std::string* error) {
  for (double& t : each) {
    const double t0 = MonotonicUs();
    if (!c.Query(error)) return false;
    t = MonotonicUs() - t0;
  }
  return true;
}

// Takes its own copy because nth_element reorders it. For an even count this is the upper of the
// two middle values: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace

// Adds up the threads that exist at the moment of the call. The time of a thread that has ended is
// no longer listed, so a difference of two readings is sound as long as the same threads live
// through both; ProcessTotalCpuUs also keeps ended threads.
double ProcessCpuUs(long pid) {
  // The time on a CPU of each of its threads (first field of schedstat, in
  // nanoseconds): finer than the clock ticks of /proc/PID/stat.
  double ns = 0;
  std::error_code ec;
  // With the error code given, a process that is gone yields an empty listing and the result 0,
  // not an exception.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long onCpu = 0;
    if (in >> onCpu) ns += static_cast<double>(onCpu);
  }
  return ns / 1e3;
}

double ProcessTotalCpuUs(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name (which may hold blanks) in parentheses.
  const std::size_t close = text.rfind(')');
  // The search runs from the end because the command name may itself hold a parenthesis. An
  // unreadable file gives empty text and ends here too.
  if (close == std::string::npos) return 0;
  // Skipping the parenthesis and the blank makes the first field read number 3, which is why the
  // count below starts at 3.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  // Clock ticks to microseconds: at 100 ticks a second, 30 user and 20 system ticks are 500000.
  return (utime + stime) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long DriverPid(const plat::testing::SimHarness& sim) {
  // The driver's process id is read from its ready file; if that cannot be read, the result is 0.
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
  std::vector<double> warm(20);
  if (!TimeQueries(c, warm, error)) return false;
  const long driver = DriverPid(sim);
  // The readings are nested: driver, thread, wall before the queries and the reverse after them.
  // The slow walk through /proc thus falls outside both the wall time and the caller's CPU time.
  const double driver0 = ProcessCpuUs(driver);
  const double cpu0 = ThreadCpuUs();
  const double wall0 = MonotonicUs();
  std::vector<double> each(count);
  if (!TimeQueries(c, each, error)) return false;
  const double wall = MonotonicUs() - wall0;
  const double cpu = ThreadCpuUs() - cpu0;
  const double driverCpu = ProcessCpuUs(driver) - driver0;
  // Closed after the last reading, so the goodbye is not part of the figures.
  c.Close();
  // A count of 0 divides by 1.
  const double n = static_cast<double>(count ? count : 1);
  *out = RoundTrips{count, wall / n, Median(each), cpu / n, driverCpu / n};
  return true;
}

// Runs count queries on each of the first devices at the same time, one thread and one connection
// per device. The wall figure is the slowest thread's time per query, while the CPU figures are
// shared out over the queries of all devices.
bool MeasureParallelRoundTrips(const plat::testing::SimHarness& sim, int devices, unsigned long count,
                               RoundTrips* out, std::string* error) {
  const std::vector<std::string> names = sim.DeviceNames();
  if (devices < 1 || names.size() < static_cast<std::size_t>(devices)) {
    *error = "fewer device objects than " + std::to_string(devices);
    return false;
  }
  std::vector<FloorConnection> c(static_cast<std::size_t>(devices));
  for (int i = 0; i < devices; ++i)
    if (!c[i].Open(sim.DeviceDir() + "/" + names[i], error)) return false;
  // The result vectors get their full size before the threads start. Each thread writes only the
  // elements of its own index, so no lock is needed.
  std::vector<std::vector<double>> each(static_cast<std::size_t>(devices), std::vector<double>(count));
  std::vector<std::string> errors(static_cast<std::size_t>(devices));
  std::vector<double> walls(static_cast<std::size_t>(devices));
  std::atomic<int> ready{0};
  const long driver = DriverPid(sim);
  const double driver0 = ProcessCpuUs(driver);
  // The queries run on other threads, so the whole process is read. This span covers the threads'
  // start and warm queries too; the wall time starts at the common start.
  const double cpu0 = OwnCpuUs();
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < devices; ++i) {
      // i is captured by value, since the loop changes it while the threads run.
      threads.emplace_back([&, i] {
        std::vector<double> warm(20);
        if (!TimeQueries(c[i], warm, &errors[i])) return;
        // All start together, as the workers of a parallel run do.
        ready.fetch_add(1);
        while (ready.load() < devices) std::this_thread::yield();
        const double wall0 = MonotonicUs();
        if (TimeQueries(c[i], each[i], &errors[i])) walls[i] = MonotonicUs() - wall0;
      });
    }
    for (std::thread& t : threads) t.join();
  }
  const double cpu = OwnCpuUs() - cpu0;
  const double driverCpu = ProcessCpuUs(driver) - driver0;
  for (int i = 0; i < devices; ++i) {
    c[i].Close();
    // The error of the lowest-numbered failing device is the one reported; connections not yet
    // closed are left to their destructors.
    if (!errors[i].empty()) {
      *error = errors[i];
      return false;
    }
  }
  std::vector<double> all;
  for (const auto& v : each) all.insert(all.end(), v.begin(), v.end());
  const double n = static_cast<double>(count ? count : 1);
  // With 4 devices and 500 queries each, a slowest thread of 100000 us gives 200 us of wall time,
  // and 80000 us of CPU over 2000 queries give 40 us.
  const double total = n * devices;
  *out = RoundTrips{count, *std::max_element(walls.begin(), walls.end()) / n, Median(all), cpu / total,
                    driverCpu / total};
  return true;
}


// Measures a latency on its first request and answers from the map afterwards. The returned
// reference stays valid, as a std::map does not move its entries.
const RoundTrips& OwnFloor(unsigned latencyUs) {
  static std::map<unsigned, RoundTrips> floors;
  auto [it, fresh] = floors.try_emplace(latencyUs);
  // The entry is made before the measuring, so a failed attempt is kept as well: it leaves zeros
  // and is not tried again.
  if (!fresh) return it->second;
  // The harness points the process's device folder, registry and Windows
  // folder at its driver: they are put back for the fixture of the job.
  struct SavedEnvironment {
    std::vector<std::pair<std::string, std::optional<std::string>>> values;
    SavedEnvironment() {
      for (const char* name : {"QM_DEVICE_DIR", "QM_REGISTRY_DIR", "QM_WINDOWS_DIR", "PATH"}) {
        const char* v = std::getenv(name);
        // An unset variable is kept apart from an empty one, because the destructor unsets the
        // former and sets the latter.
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
  // Declared after saved and therefore destroyed before it: the variables are put back once the
  // harness is gone.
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

// A share with two decimals, such as 110 of 125 as 0.88. A whole of 0, as for latency 0, gives a
// dash instead of a division.
std::string Ratio(double part, double whole) { return whole > 0 ? Cell("%.2f", part / whole) : "-"; }

}  // namespace figures
