// The bench: which adapters the simulated host has and what their chips hold.
// The format is described at the top of bench.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simdrv/transport/driver_clock.h"
#include "simdrv/transport/state.h"

namespace simdrv {

enum class Bus { kUsb, kPcie };

struct BenchKey {
  std::string key;    // lower-cased
  std::string value;
  int line = 0;
};

// One adapter as the bench file gives it. Identity keys are pulled out here;
// every other key is a model key, applied in file order by the device model
// (the same keys `set` changes at run time).
struct AdapterSpec {
  int index = 0;      // 0-based among the adapters
  int sequence = 0;   // position among all network devices of the host
  int line = 0;       // line of the section header
  Bus bus = Bus::kUsb;
  std::optional<std::string> name;        // device description
  std::optional<std::string> friendly;    // friendly name override (no " #n" numbering)
  std::optional<std::string> guid;
  std::optional<std::uint16_t> hub;
  std::optional<std::uint16_t> port;
  std::optional<std::string> location;
  std::optional<std::string> service;
  std::optional<std::string> driverKey;
  std::optional<std::string> instanceId;
  std::vector<MediumSpec> media;
  std::vector<BenchKey> modelKeys;
};

// A network-class device of the host without a device object of ours (another
// maker's NIC, a virtual adapter, a device without readable names).
struct NetDeviceSpec {
  int sequence = 0;
  std::optional<std::string> friendly;
  std::optional<std::string> desc;
  std::optional<std::string> instance;
  std::optional<std::string> location;
  std::optional<std::string> service;
  std::optional<std::string> driver;
};

struct Bench {
  std::vector<AdapterSpec> adapters;
  std::vector<NetDeviceSpec> netdevices;
  std::uint32_t latencyUs = 0;
  std::uint32_t requestUs = kDefaultRequestUs;  // each served request's time on the driver's clock
};

bool ParseBench(const std::string& text, Bench* bench, std::string* error);
bool LoadBenchFile(const std::string& path, Bench* bench, std::string* error);

}  // namespace simdrv
