// Whole-fuse reads and programming of each access version through the real
// transport (Linkprobe -> simulated driver). Reports the driver requests per
// fuse byte and the tool-side (this thread's CPU) time per request.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "linkprobe/access/linkprobe.h"
#include "otpwriter/chip/fuse_geometry.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/efuse/fuse_access.h"
#include "otpwriter/efuse/fuse_program.h"
#include "platform/testing/sim_harness.h"

namespace {

// One adapter per access version: v1 (chip 0x2001), v3 (0x3105), v2 with
// program-margin reads (0x4101).
constexpr std::uint32_t kChips[] = {0x2001, 0x3105, 0x4101};

// One driver with an adapter for each entry of kChips, all sharing one request record. The index i
// means the same chip in kChips, in io->Adapter and in the control commands, so the order of the
// adapters must stay the same in all three.
struct Bench {
  plat::testing::SimHarness sim;
  std::unique_ptr<otp::QmIoRequest> io{new otp::QmIoRequest{}};
  bool ok = false;

  Bench() {
    if (!std::getenv("QM_SIMDRV_PATH")) ::setenv("QM_SIMDRV_PATH", QM_SIMDRV_BINARY, 1);
    std::string text;
    // to_string writes the chip code in decimal: 0x2001 goes into the bench as 8193. The upper
    // half of the E610 value, 0x5C10, is what TmpTCR is set to below.
    for (std::uint32_t chip : kChips) text += "[adapter]\npla.E610 = 0x5C100000\nfuse_chip = " + std::to_string(chip) + "\n";
    if (!sim.StartWithBench(text)) {
      std::fprintf(stderr, "fuse_bench: %s\n", sim.Error().c_str());
      return;
    }
    Direct_ADAPTER_INFO list[16];
    int count = 0;
    // The 3 is the number of entries in kChips; a chip added there needs this check, the
    // DenseRange bounds and the labels changed with it.
    if (!Direct_API_GetIODeviceObject(list, &count) || count != 3) return;
    for (int i = 0; i < count; ++i) {
      list[i].DeviceHandle = Direct_API_Open(list[i].DevicePath);
      Direct_API_EnableQLMDiag(&list[i]);
      // Copied after the open, so that the record's copy holds the device handle.
      std::memcpy(io->Adapter[i].AdapterInfo.bytes, &list[i], sizeof list[i]);
      io->Adapter[i].NicNumber = static_cast<std::uint32_t>(i);
      io->Adapter[i].TmpTCR = 0x5C10;
    }
    io->MsgMask = 22;
    ok = true;
  }
  std::uint64_t Requests(int i) {
    std::string r = sim.Control("get " + std::to_string(i) + " requests");
    return r.rfind("ok ", 0) == 0 ? std::stoull(r.substr(3)) : 0;
  }
};

Bench& Shared() {
  // Built on first use and kept for all benchmarks, so the fuses keep their contents between them.
  // The read benchmarks are registered first and so run before the programming ones by default.
  static Bench b;
  return b;
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One iteration walks the whole fuse of adapter i and stops at the first failing access. Reads and
// writes share the walk; the access version picks between byte and dword calls.
void Run(benchmark::State& state, bool program) {
  Bench& b = Shared();
  const int i = static_cast<int>(state.range(0));
  if (!b.ok) {
    state.SkipWithError("simulated driver not running");
    return;
  }
  otp::QmIoRequest* io = b.io.get();
  otp::PgAdapter* a = &io->Adapter[i];
  // The record last served another chip or run, so its register and fuse state is cleared before
  // the geometry of this chip is filled in. The size and access version below are read from that
  // geometry.
  otp::ResetRegAccessState(io);
  otp::ResetFuseState(io);
  otp::SetFuseGeometryForChip(&io->Fuse, kChips[i]);
  // The fuse's callers open the PLA configuration first; the chip runs no fuse
  // command without it.
  otp::PLAConfigEnable(io, a);
  const std::uint32_t size = io->Fuse.EfuseTotalSize;
  const bool dwords = io->Fuse.EfuseAccessVer == otp::kFuseAccessDword;
  std::uint64_t requests = 0;
  double cpu = 0;
  for (auto _ : state) {
    const std::uint64_t before = b.Requests(i);
    const double t0 = ThreadCpuSeconds();
    PG_Status rc = 0;
    // The counter is 32 bits wide though positions are 16, so the loop also ends for a fuse of
    // 65536 bytes, where a 16-bit counter would wrap to 0.
    for (std::uint32_t p = 0; p < size && rc == 0; p += dwords ? 4 : 1) {
      const auto pos = static_cast<std::uint16_t>(p);
      // A repeating pattern: the first pass programs it, later passes find it.
      const auto byte = static_cast<std::uint8_t>(p * 37);
      // The multiplication repeats one byte four times: at p = 8 the byte is 296 mod 256 = 0x28
      // and the dword 0x28282828.
      if (program && dwords) {
        rc = otp::EFuseWriteDword(io, a, pos, 0x01010101u * byte);
      } else if (program) {
        rc = otp::EFuseWrite(io, a, pos, byte);
      } else if (dwords) {
        std::uint32_t v;
        rc = otp::EFuseReadDword(io, a, pos, &v);
      } else {
        std::uint8_t v;
        rc = otp::EFuseRead(io, a, pos, &v);
      }
    }
    // Read before the second control command, whose CPU time is thus left out.
    cpu += ThreadCpuSeconds() - t0;
    if (rc != 0) {
      state.SkipWithError("fuse access failed");
      return;
    }
    requests += b.Requests(i) - before;  // control commands are not driver requests
  }
  state.counters["bytes"] = size;
  // An average over all passes: 6144 requests for 512 bytes in 3 passes give 4. When programming,
  // it mixes the first pass with the later ones that find the pattern in place.
  state.counters["req_per_byte"] = static_cast<double>(requests) / (static_cast<double>(size) * state.iterations());
  state.counters["tool_us_per_req"] = requests ? cpu * 1e6 / static_cast<double>(requests) : 0;
  state.SetLabel(i == 0 ? "v1 (0x2001)" : i == 1 ? "v3 (0x3105)" : "v2 (0x4101, PMR)");
}

void BM_ReadWholeFuse(benchmark::State& state) { Run(state, false); }
void BM_ProgramWholeFuse(benchmark::State& state) { Run(state, true); }

// The arguments 0, 1 and 2 index kChips. The fixed iteration count keeps the library from choosing
// its own, which would change the mix of passes in the programming figures.
BENCHMARK(BM_ReadWholeFuse)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProgramWholeFuse)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
