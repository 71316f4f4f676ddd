// SPI flash programming and reading in each access style through the real
// transport (Linkprobe -> simulated driver): driver requests per KiB and the
// tool-side (this thread's CPU) time per request; and the bin dump of a 16 MiB
// part with the process's peak resident size.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "linkprobe/access/linkprobe.h"
#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/adapters.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/flash/flash_dispatch.h"
#include "otpwriter/flash/flash_ops.h"
#include "platform/testing/sim_harness.h"

namespace {

// Measures flash operations on one simulated adapter that all benchmarks share. Each benchmark
// fetches the shared Bench, prepares its run record with Setup, reads the driver's request counter
// around the flash call and publishes the totals as counters. The simulator and the part's
// contents persist from one benchmark to the next, so their order matters.
struct Bench {
  plat::testing::SimHarness sim;
  std::unique_ptr<otp::QmIoRequest> io{new otp::QmIoRequest{}};
  bool ok = false;

  // Every early return leaves `ok` false, which the benchmarks check before they touch the
  // adapter.
  Bench() {
    if (!std::getenv("QM_SIMDRV_PATH")) ::setenv("QM_SIMDRV_PATH", QM_SIMDRV_BINARY, 1);
    if (!sim.StartWithBench("[adapter]\nchip_code = 0x3005\nflash = mx25l12833f\n", false)) {
      std::fprintf(stderr, "flash_bench: %s\n", sim.Error().c_str());
      return;
    }
    Direct_ADAPTER_INFO list[16];
    int count = 0;
    if (!Direct_API_GetIODeviceObject(list, &count) || count != 1) return;
    // The handle has to be in the list entry before the entry is copied into the run record below.
    list[0].DeviceHandle = Direct_API_Open(list[0].DevicePath);
    Direct_API_EnableQLMDiag(&list[0]);
    std::memcpy(io->Adapter[0].AdapterInfo.bytes, &list[0], sizeof list[0]);
    io->Adapter[0].ChipFamily = otp::kFamilyGbe;
    std::string v = sim.Control("get 0 pla.E612 2");
    // The reply is "ok " and a hex number, of which only the bits in the mask are kept: "ok 7F00"
    // gives 0x7C00. Any other reply gives 0.
    io->Adapter[0].TmpTCR = v.rfind("ok ", 0) == 0 ? std::stoul(v.substr(3), nullptr, 16) & 0x7CF0u : 0;
    io->MsgMask = 22;
    ok = true;
  }
  // The count is parsed as decimal; a reply without "ok " reads as 0.
  std::uint64_t Requests() {
    std::string r = sim.Control("get 0 requests");
    return r.rfind("ok ", 0) == 0 ? std::stoull(r.substr(3)) : 0;
  }
  // The run record as the chip set-up leaves it for `style` (0 HW engine, 1
  // SW waveform, 2 bit-bang), the part identified.
  bool Setup(int style) {
    otp::QmIoRequest* r = io.get();
    // Style 0 gives the three flags 0, 0, 1, style 1 gives 1, 0, 1 and style 2 gives 0, 1, 0.
    r->SwwfFlag = style == 1;
    r->LegacywfFlag = style == 2;
    r->FlashWaveformHw = style == 2 ? 0 : 1;
    otp::ResetIoRequest(r);
    r->CurChipType = 0x3005;
    // Receives nothing but the run record, so the chip type is stored there first.
    otp::InitHwParaByChip(r);
    r->CurChipFamily = otp::kFamilyGbe;
    return otp::GetFlashInfo(r, &r->Adapter[0]) == E_PG_SUCCESS;
  }
};

// Built on the first call, so the simulator starts once for the whole program.
Bench& Shared() {
  static Bench b;
  return b;
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void Run(benchmark::State& state, bool program) {
  Bench& b = Shared();
  const int style = static_cast<int>(state.range(0));
  if (!b.ok || !b.Setup(style)) {
    state.SkipWithError("simulated driver not running");
    return;
  }
  otp::QmIoRequest* io = b.io.get();
  otp::PgAdapter* a = &io->Adapter[0];
  std::vector<std::uint8_t> data(4096);
  // A repeatable pattern that goes 7, 38, 69 and so on; as 31 is odd, each run of 256 bytes holds
  // every byte value once.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
  std::uint64_t requests = 0;
  double cpu = 0;
  std::uint32_t sector = 0;
  for (auto _ : state) {
    // The counter is queried outside the two clock readings, so the cost of asking is not part of
    // the tool's time.
    const std::uint64_t r0 = b.Requests();
    const double c0 = ThreadCpuSeconds();
    const PG_Status s = program ? otp::FlashWriteSector(io, a, 1, 0, sector, data.data(), 4096)
                                : otp::FlashReadSector(io, a, 0, sector, data.data());
    cpu += ThreadCpuSeconds() - c0;
    requests += b.Requests() - r0;
    if (s != E_PG_SUCCESS) state.SkipWithError("flash operation failed");
    // Moves to a fresh sector each time and wraps after 256 sectors, which is 1 MiB.
    sector = (sector + 1) % 256;
  }
  // One iteration moves one 4 KiB sector, so three iterations make 12 KiB.
  const double kib = 4.0 * static_cast<double>(state.iterations());
  state.counters["requests_per_KiB"] = static_cast<double>(requests) / kib;
  state.counters["tool_us_per_request"] = requests ? cpu * 1e6 / static_cast<double>(requests) : 0;
}

void BM_Program4K(benchmark::State& state) { Run(state, true); }
void BM_Read4K(benchmark::State& state) { Run(state, false); }
// The fixed iteration count keeps the library from choosing its own, so each style handles the
// same three sectors.
BENCHMARK(BM_Program4K)->Arg(0)->Arg(1)->Arg(2)->ArgName("style")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read4K)->Arg(0)->Arg(1)->Arg(2)->ArgName("style")->Iterations(3)->Unit(benchmark::kMillisecond);

// "/b" of the whole 16 MiB part with the HW read engine, once.
void BM_BinDump16M(benchmark::State& state) {
  Bench& b = Shared();
  if (!b.ok || !b.Setup(0)) {
    state.SkipWithError("simulated driver not running");
    return;
  }
  otp::QmIoRequest* io = b.io.get();
  std::uint64_t requests = 0;
  for (auto _ : state) {
    const std::uint64_t r0 = b.Requests();
    if (otp::DumpBinFlash(io, &io->Adapter[0], "/tmp/flash_bench_dump.bin") != E_PG_SUCCESS)
      state.SkipWithError("dump failed");
    requests += b.Requests() - r0;
  }
  // Removed after the loop, so the 16 MiB file does not stay behind.
  std::remove("/tmp/flash_bench_dump.bin");
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["requests"] = static_cast<double>(requests);
  // Linux reports this in KiB. It is the peak of the whole process so far, earlier benchmarks
  // included.
  state.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_BinDump16M)->Iterations(1)->Unit(benchmark::kMillisecond);

// A command engine that never goes idle, waited for up to the 1,000,000-round
// bound (the last benchmark: the engine stays busy afterwards).
void BM_EngineNeverIdle(benchmark::State& state) {
  Bench& b = Shared();
  if (!b.ok || !b.Setup(0)) {
    state.SkipWithError("simulated driver not running");
    return;
  }
  // Set after Setup, because identifying the part needs an engine that still answers.
  b.sim.Control("set 0 flash_engine_busy never");
  otp::QmIoRequest* io = b.io.get();
  std::uint64_t requests = 0;
  for (auto _ : state) {
    const std::uint64_t r0 = b.Requests();
    // Here the failure code is the expected result, and any other status, success included, marks
    // the benchmark as failed.
    if (otp::FlashEraseSector(io, &io->Adapter[0], 1) != E_PG_FLASH_PROGRAM_FAILED) state.SkipWithError("not 34");
    requests += b.Requests() - r0;
  }
  state.counters["requests"] = static_cast<double>(requests);
}
BENCHMARK(BM_EngineNeverIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Benchmarks run in the order they are registered, which keeps the one with the stuck engine
// behind the others.
BENCHMARK_MAIN();
