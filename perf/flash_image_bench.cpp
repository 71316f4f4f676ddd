// Flash images through the real transport (Linkprobe -> simulated driver):
//  - the install-packet write (with its read-back) and verify of a 16 MiB
//    image on the MX25L12833F at driver latency 0 and 125 us: driver requests
//    (from the driver's counters; a trace would be too large), requests per
//    KiB, the tool's CPU time per request, wall time;
//  - the same write of a 1 MiB image on one adapter and on 16 adapters at
//    once (one thread and one run-record copy each, as the parallel run
//    gives them) at latency 125 us: the wall-time ratio;
//  - a 1.9 MiB DASH firmware write on chip 0x4003 in both modes: compare-first
//    onto a blank part, and erase-first ("/erallregn");
//  - the process's peak resident size (the tool side: the driver is its own
//    process).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "linkprobe/access/linkprobe.h"
#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/adapters.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/flash/flash_dash.h"
#include "otpwriter/flash/flash_iso.h"
#include "otpwriter/flash/flash_ops.h"
#include "platform/testing/sim_harness.h"

namespace {

constexpr int kAdapters = 16;
constexpr std::size_t kPartBytes = 16u << 20;
const char* const kDir = "/tmp/qm-flash-image-bench";

// An install packet of `size` bytes (our bytes, the two header values in place).
std::string WriteIso(const std::string& name, std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  const char values[8] = {0x10, 0, 0, 0, 0x00, 0x08, 0, 0};
  std::memcpy(&bytes[32848], values, 4);
  std::memcpy(&bytes[32934], values + 4, 4);
  std::filesystem::create_directories(kDir);
  std::string path = std::string(kDir) + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

struct Bench {
  plat::testing::SimHarness sim;
  std::vector<std::unique_ptr<otp::QmIoRequest>> io;
  bool ok = false;

  Bench() {
    if (!std::getenv("QM_SIMDRV_PATH")) ::setenv("QM_SIMDRV_PATH", QM_SIMDRV_BINARY, 1);
    std::string bench;
    for (int i = 0; i < kAdapters; ++i) bench += "[adapter]\nchip_code = 0x3005\nflash = mx25l12833f\n";
    if (!sim.StartWithBench(bench, false)) {
      std::fprintf(stderr, "flash_image_bench: %s\n", sim.Error().c_str());
      return;
    }
    Direct_ADAPTER_INFO list[16];
    int count = 0;
    if (!Direct_API_GetIODeviceObject(list, &count) || count != kAdapters) return;
    for (int i = 0; i < kAdapters; ++i) {
      auto r = std::make_unique<otp::QmIoRequest>();
      list[i].DeviceHandle = Direct_API_Open(list[i].DevicePath);
      Direct_API_EnableQLMDiag(&list[i]);
      otp::PgAdapter& a = r->Adapter[i];
      a.NicNumber = static_cast<std::uint32_t>(i);
      std::memcpy(a.AdapterInfo.bytes, &list[i], sizeof list[i]);
      a.ChipFamily = otp::kFamilyGbe;
      std::string v = sim.Control("get " + std::to_string(i) + " pla.E612 2");
      a.TmpTCR = v.rfind("ok ", 0) == 0 ? std::stoul(v.substr(3), nullptr, 16) & 0x7CF0u : 0;
      r->MsgMask = 0;  // no lines: the figures are the transport's
      io.push_back(std::move(r));
    }
    ok = true;
  }
  otp::PgAdapter* A(int i) { return &io[i]->Adapter[i]; }
  std::uint64_t Requests(int i) {
    std::string r = sim.Control("get " + std::to_string(i) + " requests");
    return r.rfind("ok ", 0) == 0 ? std::stoull(r.substr(3)) : 0;
  }
  void Latency(int us) {
    for (int i = 0; i < kAdapters; ++i) sim.Control("set " + std::to_string(i) + " latency_us " + std::to_string(us));
  }
  // The run record of adapter i as the chip set-up leaves it (HW engine,
  // block unit), the part identified, the image named, a parallel run's.
  bool Setup(int i, const std::string& image, bool parallel, std::uint32_t chip = 0x3005) {
    otp::QmIoRequest* r = io[i].get();
    r->FlashWaveformHw = 1;
    otp::ResetIoRequest(r);
    r->CurChipType = chip;
    otp::InitHwParaByChip(r);
    r->CurChipFamily = otp::kFamilyGbe;
    r->FlashBlockUnit = 1;
    r->ParallelRun = parallel ? 1 : 0;
    r->FlashImageFlags = otp::kImageFile;
    std::memset(r->FlashImageFile, 0, sizeof r->FlashImageFile);
    for (std::size_t k = 0; k < image.size() && k + 1 < otp::kMaxPath; ++k) r->FlashImageFile[k] = image[k];
    return otp::GetFlashInfo(r, A(i)) == E_PG_SUCCESS;
  }
};

Bench& Shared() {
  static Bench b;
  return b;
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double PeakRssMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Write (with read-back) or verify of the image that fills the 16 MiB part.
void Iso16M(benchmark::State& state, bool write) {
  Bench& b = Shared();
  static const std::string image = WriteIso("iso16m.iso", kPartBytes - 4096);
  const int latency = static_cast<int>(state.range(0));
  if (!b.ok || !b.Setup(0, image, false)) {
    state.SkipWithError("simulated driver not running");
    return;
  }
  b.Latency(latency);
  std::uint64_t requests = 0;
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const std::uint64_t r0 = b.Requests(0);
    const double c0 = ThreadCpuSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    const PG_Status s = write ? otp::SPIFlashWrite(b.io[0].get(), b.A(0)) : otp::SPIFlashVerify(b.io[0].get(), b.A(0));
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    cpu += ThreadCpuSeconds() - c0;
    requests += b.Requests(0) - r0;
    if (s != E_PG_SUCCESS) state.SkipWithError(write ? "write failed" : "verify failed");
  }
  b.Latency(0);
  const double kib = static_cast<double>(kPartBytes) / 1024.0 * static_cast<double>(state.iterations());
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["requests_per_KiB"] = static_cast<double>(requests) / kib;
  state.counters["tool_us_per_request"] = requests ? cpu * 1e6 / static_cast<double>(requests) : 0;
  state.counters["wall_s"] = wall;
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
void BM_IsoWrite16M(benchmark::State& state) { Iso16M(state, true); }
void BM_IsoVerify16M(benchmark::State& state) { Iso16M(state, false); }
BENCHMARK(BM_IsoWrite16M)->Arg(0)->Arg(125)->ArgName("latency_us")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IsoVerify16M)->Arg(0)->Arg(125)->ArgName("latency_us")->Iterations(1)->Unit(benchmark::kSecond);

// The 1 MiB write on `adapters` adapters at once; the wall time of the slowest.
void BM_ParallelWrite(benchmark::State& state) {
  Bench& b = Shared();
  static const std::string image = WriteIso("iso1m.iso", (1u << 20) - 4096);
  const int adapters = static_cast<int>(state.range(0));
  for (int i = 0; i < adapters; ++i) {
    if (!b.ok || !b.Setup(i, image, true)) {
      state.SkipWithError("simulated driver not running");
      return;
    }
  }
  b.Latency(125);
  double wall = 0;
  std::uint64_t requests = 0;
  for (auto _ : state) {
    std::vector<std::uint64_t> r0(adapters);
    for (int i = 0; i < adapters; ++i) r0[i] = b.Requests(i);
    std::vector<PG_Status> codes(adapters, 0);
    const auto w0 = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int i = 0; i < adapters; ++i)
      workers.emplace_back([&b, &codes, i] { codes[i] = otp::SPIFlashWrite(b.io[i].get(), b.A(i)); });
    for (std::thread& w : workers) w.join();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    for (int i = 0; i < adapters; ++i) {
      requests += b.Requests(i) - r0[i];
      if (codes[i] != E_PG_SUCCESS) state.SkipWithError("a write failed");
    }
  }
  b.Latency(0);
  state.counters["adapters"] = adapters;
  state.counters["requests_per_adapter"] = static_cast<double>(requests) / adapters;
  state.counters["wall_s"] = wall;
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_ParallelWrite)->Arg(1)->Arg(16)->ArgName("adapters")->Iterations(1)->Unit(benchmark::kSecond);

// A 1.9 MiB firmware image (our bytes) written on adapter 0 turned into chip
// 0x4003: mode 0 compare-first onto the blank region, mode 1 erase-first.
void BM_DashWrite(benchmark::State& state) {
  Bench& b = Shared();
  static const std::string image = [] {
    std::string bytes(1900u * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 29 + i / 4093);
    std::filesystem::create_directories(kDir);
    const std::string path = std::string(kDir) + "/7330APFL.bin";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }();
  const bool eraseFirst = state.range(0) != 0;
  b.sim.Control("set 0 chip_code 0x4003");
  if (!b.ok || !b.Setup(0, "", false, 0x4003)) {
    state.SkipWithError("simulated driver not running");
    return;
  }
  otp::QmIoRequest* io = b.io[0].get();
  io->FlashImageFlags = otp::kImageDashFw;
  for (std::size_t k = 0; k < image.size() && k + 1 < otp::kMaxPath; ++k) io->FlashDashFwFile[k] = image[k];
  const char16_t fw[] = u"7330APFL.bin";
  std::copy(std::begin(fw), std::end(fw), io->Files.DashFwFile);
  io->Caps.FlashEraseAllRegions = eraseFirst ? 1 : 0;
  std::uint64_t requests = 0;
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    // The region blank again, as a fresh part has it.
    for (std::uint32_t block = 2; block < 32; ++block) otp::FlashEraseBlock(io, b.A(0), block);
    const std::uint64_t r0 = b.Requests(0);
    const double c0 = ThreadCpuSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    if (otp::SPIFlashWriteDash(io, b.A(0)) != E_PG_SUCCESS) state.SkipWithError("write failed");
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    cpu += ThreadCpuSeconds() - c0;
    requests += b.Requests(0) - r0;
  }
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["requests_per_KiB"] = static_cast<double>(requests) / 1900.0;
  state.counters["tool_us_per_request"] = requests ? cpu * 1e6 / static_cast<double>(requests) : 0;
  state.counters["wall_s"] = wall;
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_DashWrite)->Arg(0)->Arg(1)->ArgName("erase_first")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
