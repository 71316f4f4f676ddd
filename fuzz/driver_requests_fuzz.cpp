// The simulated driver's requests: I/O control codes and request buffers from
// the input run through the chip models of a USB and a PCIe adapter (OIDs,
// register blocks with byte enables, PHY pages, OCP windows, fuse controller,
// adapter information).
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "linkprobe/access/driver_protocol.h"
#include "simdrv/transport/bench.h"
#include "simdrv/transport/device.h"

namespace {

const char kBench[] = R"(
[adapter]
bus = usb
model = 0x0001
fuse_chip = 12549
[adapter]
bus = pcie
chip = pcie-2c0-r1-f1
)";

constexpr std::uint32_t kCodes[] = {qmdrv::kIoctlQueryOid, qmdrv::kIoctlSetOid, qmdrv::kIoctlAdapterInfo,
                                    qmdrv::kIoctlAdapterInfoV2Pcie, qmdrv::kIoctlAdapterInfoV2Usb};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::vector<std::unique_ptr<simdrv::Device>> devices = [] {
    std::vector<std::unique_ptr<simdrv::Device>> out;
    simdrv::Bench bench;
    std::string error;
    // The bench is ours: a failure to build it is a fault of the harness.
    if (!simdrv::ParseBench(kBench, &bench, &error)) qmfuzz::Fatal("bench: " + error);
    for (const auto& spec : bench.adapters) {
      auto d = simdrv::Device::Create(spec, qmfuzz::ScratchDir(), &error);
      if (!d) qmfuzz::Fatal("adapter: " + error);
      out.push_back(std::move(d));
    }
    return out;
  }();
  qmfuzz::Input in(data, size);
  simdrv::Device& d = *devices[in.U8() % devices.size()];
  std::lock_guard<std::mutex> lock(d.mu);
  while (!in.empty()) {
    const std::uint8_t pick = in.U8();
    const std::uint32_t code = pick < 0xF0 ? kCodes[pick % std::size(kCodes)] : in.U32();
    std::vector<std::uint8_t> buffer = in.Bytes(in.U16() % 8200);
    d.Process(code, buffer);
    d.chip.devctl.TakeReset();
  }
  return 0;
}
