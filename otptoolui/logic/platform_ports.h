// The ports over the platform layer: the tool started as a hidden process and
// waited for on the platform clock, and the host's time and architecture.
#pragma once

#include "otptoolui/logic/ports.h"

namespace otpui {

class PlatformToolRunner : public ToolRunner {
 public:
  ToolProcess Start(const std::string& program, const std::string& parameters, const std::string& folder) override;
  bool Wait(ToolProcess process, std::uint32_t milliseconds) override;
  void Close(ToolProcess process) override;
};

class PlatformHost : public HostPort {
 public:
  std::tm LocalTime() const override;
  HostArch Arch() const override;
  std::string ModuleName() const override;
  void Sleep(std::uint32_t milliseconds) override;
};

}  // namespace otpui
