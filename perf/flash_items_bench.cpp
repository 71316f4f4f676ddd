// The flash item reads and writes through the real transport (Linkprobe ->
// simulated driver): driver requests of each dispatcher action and the
// tool-side (this thread's CPU) time per request. Chip 0x4003 reads its items
// from the DASH layout of its flash ("/r"); chip 0x0201 reads and writes them
// through its management controller ("/r", "/nodeid", "/vidpid", "/prodstr").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "linkprobe/access/linkprobe.h"
#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/adapters.h"
#include "otpwriter/core/print.h"
#include "otpwriter/flash/flash_dispatch.h"
#include "otpwriter/flash/flash_ops.h"
#include "otpwriter/flash/user_info.h"
#include "platform/testing/hex_text.h"
#include "platform/testing/sim_harness.h"

namespace {

// One running simulated driver with one opened adapter and a request record ready for PgFlash. The
// constructor cannot return a failure, so ok stays false on each early return and turns true as
// its last step; Action checks it before it touches io.
struct Bench {
  plat::testing::SimHarness sim;
  std::unique_ptr<otp::QmIoRequest> io{new otp::QmIoRequest{}};
  std::uint32_t chip;
  bool ok = false;

  explicit Bench(std::uint32_t chipCode) : chip(chipCode) {
    // A driver path already in the environment wins; the built-in path is a fallback.
    if (!std::getenv("QM_SIMDRV_PATH")) ::setenv("QM_SIMDRV_PATH", QM_SIMDRV_BINARY, 1);
    char bench[160];
    std::snprintf(bench, sizeof bench, "[adapter]\nchip_code = 0x%04X\nflash = w25q40bv\nmac = 00:E0:4C:01:02:03\n", chip);
    if (!sim.StartWithBench(bench, false)) {
      std::fprintf(stderr, "flash_items_bench: %s\n", sim.Error().c_str());
      return;
    }
    Direct_ADAPTER_INFO list[16];
    int count = 0;
    if (!Direct_API_GetIODeviceObject(list, &count) || count != 1) return;
    list[0].DeviceHandle = Direct_API_Open(list[0].DevicePath);
    Direct_API_EnableQLMDiag(&list[0]);
    otp::QmIoRequest* r = io.get();
    // The record gets a copy of the adapter info, so the copy has to follow the open and the
    // diagnostic-mode call: made earlier, it would lack the device handle.
    std::memcpy(r->Adapter[0].AdapterInfo.bytes, &list[0], sizeof list[0]);
    r->MsgMask = 0;
    r->GuiMode = 1;
    r->PgTarget = otp::kTargetFlash;
    r->FlashWaveformHw = 1;
    r->FlashBlockUnit = 1;
    otp::ResetIoRequest(r);
    // InitHwParaByChip is given nothing but the record, so the chip code must be in it first.
    r->CurChipType = chip;
    otp::InitHwParaByChip(r);
    r->Adapter[0].ChipFamily = chip == otp::kDashChip ? otp::kFamilyDash : otp::kFamily2500;
    std::string v = sim.Control("get 0 pla.E612 2");
    // The reply is "ok " and a hex value, of which the mask keeps part: 0x5C10 stays 0x5C10, while
    // 0xFFFF would become 0x7CF0. Another reply gives 0.
    r->Adapter[0].TmpTCR = v.rfind("ok ", 0) == 0 ? std::stoul(v.substr(3), nullptr, 16) & 0x7CF0u : 0;
    if (chip != otp::kDashChip) {
      if (otp::GetFlashInfo(r, &r->Adapter[0]) != E_PG_SUCCESS) return;
      // A protected record in the user-information sector.
      std::uint8_t record[64] = {'a', 'd', 'm', 'i', 'n'};
      otp::encryptUserInfo(r, &r->Adapter[0], record);
      const std::string hex = plat::testing::HexText(record);
      // Sector 33 of 4096 bytes starts at byte 135168 (0x21000). The hex text is made after
      // encryptUserInfo has run on the record, and the control command puts it into the flash
      // without a driver request.
      if (sim.Control("media-write 0 flash " + std::to_string(33 * 4096) + " " + hex) != "ok") return;
    }
    ok = true;
  }
  std::uint64_t Requests() {
    // The driver's running total for adapter 0. A failed control command reads as 0, so callers
    // work with differences of two good readings.
    std::string r = sim.Control("get 0 requests");
    return r.rfind("ok ", 0) == 0 ? std::stoull(r.substr(3)) : 0;
  }
};

double ThreadCpuSeconds() {
  // The thread clock stands still while the thread is blocked waiting for the driver, and the
  // driver's own process is not in it.
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void Action(benchmark::State& state, std::uint32_t chip, std::uint32_t action) {
  // Both benches are built by the first call, whichever chip it asks for, and live until the
  // program ends. What one benchmark writes to a flash is therefore still there for the next one
  // on that chip.
  static Bench dash(0x4003), family8(otp::kDashChip);
  Bench& b = chip == otp::kDashChip ? family8 : dash;
  if (!b.ok) {
    state.SkipWithError("simulated driver not running");
    return;
  }
  otp::QmIoRequest* io = b.io.get();
  io->FlashAction = action;
  // Differs in its last three bytes from the mac given in the bench text.
  const std::uint8_t node[6] = {0x00, 0xE0, 0x4C, 0x0A, 0x0B, 0x0C};
  std::memcpy(io->NodeId, node, 6);
  std::strcpy(io->VidText, "1234");
  std::strcpy(io->PidText, "5678");
  std::strcpy(io->ProductText, "Line adapter");
  std::uint64_t requests = 0;
  double cpu = 0;
  for (auto _ : state) {
    // The control commands sit outside the CPU readings but inside the benchmark's loop, so the
    // library's own time per iteration includes them and tool_us_per_request does not.
    const std::uint64_t r0 = b.Requests();
    const double c0 = ThreadCpuSeconds();
    const PG_Status s = otp::PgFlash(io, &io->Adapter[0]);
    cpu += ThreadCpuSeconds() - c0;
    requests += b.Requests() - r0;
    if (s != E_PG_SUCCESS) state.SkipWithError("flash action failed");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["requests"] = static_cast<double>(requests) / n;
  // CPU seconds become microseconds per request: 0.002 s over 400 requests gives 5. Without
  // requests the figure is 0 instead of a division by zero.
  state.counters["tool_us_per_request"] = requests ? cpu * 1e6 / static_cast<double>(requests) : 0;
}

void BM_DashLayoutRead(benchmark::State& state) { Action(state, 0x4003, 6); }
void BM_Family8Read(benchmark::State& state) { Action(state, otp::kDashChip, 6); }
void BM_Family8NodeId(benchmark::State& state) { Action(state, otp::kDashChip, 32); }
void BM_Family8VidPid(benchmark::State& state) { Action(state, otp::kDashChip, 33); }
void BM_Family8Product(benchmark::State& state) { Action(state, otp::kDashChip, 48); }
BENCHMARK(BM_DashLayoutRead)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Family8Read)->Iterations(5)->Unit(benchmark::kMillisecond);
// The first write of each item writes; the others find it the same.
BENCHMARK(BM_Family8NodeId)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Family8VidPid)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Family8Product)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
