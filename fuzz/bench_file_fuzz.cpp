// Bench files: the input parsed as a bench, and every adapter it describes
// built with its model keys (media kept small so that a run stays quick).
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "simdrv/transport/bench.h"
#include "simdrv/transport/device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  simdrv::Bench bench;
  std::string error;
  if (!simdrv::ParseBench(text, &bench, &error)) return 0;
  const std::string state = qmfuzz::ScratchDir() + "/state";
  std::error_code ignored;
  std::filesystem::remove_all(state, ignored);
  std::filesystem::create_directories(state, ignored);
  for (const simdrv::AdapterSpec& spec : bench.adapters) {
    bool small = true;
    for (const auto& m : spec.media) small = small && m.size <= 64 * 1024 && m.fixture.empty();
    if (!small) continue;
    simdrv::Device::Create(spec, state, &error);
  }
  return 0;
}
