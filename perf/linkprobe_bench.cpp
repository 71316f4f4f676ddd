// Round trip of one driver request through the adapter library and the
// simulated driver (no added latency), on one adapter and on 16 adapters from
// 16 threads. items_per_second is the request rate; the median of the
// repetitions gives the time per call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "linkprobe/access/driver_protocol.h"
#include "linkprobe/access/linkprobe.h"
#include "platform/testing/sim_harness.h"

namespace {

constexpr int kAdapters = 16;

// The driver on the 16-adapter bench, every adapter open with diagnostic mode on.
struct Bench {
  Bench() {
    if (!std::getenv("QM_SIMDRV_PATH")) ::setenv("QM_SIMDRV_PATH", QM_SIMDRV_BINARY, 1);
    if (!sim.StartWithBenchFile(std::string(QM_BENCHES_DIR) + "/sixteen.bench")) {
      std::fprintf(stderr, "cannot start the simulated driver: %s\n", sim.Error().c_str());
      std::exit(1);
    }
    int count = 0;
    if (Direct_API_GetIODeviceObject(adapters, &count) != 1 || count != kAdapters) {
      std::fprintf(stderr, "expected %d adapters, found %d\n", kAdapters, count);
      std::exit(1);
    }
    for (Direct_ADAPTER_INFO& a : adapters) {
      a.DeviceHandle = Direct_API_Open(a.DevicePath);
      if (a.DeviceHandle == INVALID_HANDLE_VALUE || Direct_API_EnableQLMDiag(&a) != 1) std::exit(1);
    }
  }
  ~Bench() {
    for (Direct_ADAPTER_INFO& a : adapters) Direct_API_Close(a.DeviceHandle);
    sim.Stop();
  }
  plat::testing::SimHarness sim;
  Direct_ADAPTER_INFO adapters[kAdapters] = {};
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

// One query request: the bare round trip.
void BM_GetOid(benchmark::State& state) {
  Direct_ADAPTER_INFO& a = TheBench().adapters[state.thread_index() % kAdapters];
  for (auto _ : state) {
    std::uint8_t payload[4] = {};
    std::uint32_t count = 0;
    if (Direct_API_GetOID(a.DeviceHandle, qmdrv::kOidUsbBcdDevice, payload, 4, &count) != 1) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// A 4-byte block read: the diagnostic-mode request and the block request.
void BM_DirectReadRegister4(benchmark::State& state) {
  Direct_ADAPTER_INFO& a = TheBench().adapters[state.thread_index() % kAdapters];
  auto block = std::make_unique<Direct_REG_BLOCK>();
  for (auto _ : state) {
    block->Address = 0xE610;
    block->Length = 4;
    block->ByteEnable = 0;
    block->Space = qmdrv::kSpacePla;
    if (Direct_API_DirectReadRegister(&a, block.get()) != 1) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * 2);
}

// A PHY read: the diagnostic-mode request and the PHY request (the 1 ms pause
// is on the virtual clock).
void BM_ReadPhyUshort(benchmark::State& state) {
  Direct_ADAPTER_INFO& a = TheBench().adapters[state.thread_index() % kAdapters];
  for (auto _ : state) benchmark::DoNotOptimize(Direct_ReadPhyUshort(&a, 2));
  state.SetItemsProcessed(state.iterations() * 2);
}

BENCHMARK(BM_GetOid)->Threads(1)->Threads(16)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DirectReadRegister4)->Threads(1)->Threads(16)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadPhyUshort)->Threads(1)->Threads(16)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
