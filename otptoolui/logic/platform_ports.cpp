/*
 * Implements the tool and host ports by direct calls into the plat layer. A run goes through
 * Start, then Wait as often as needed, then Close: the process handle travels between them as a
 * 64-bit number in ToolProcess, and whoever holds it must close it. The host side keeps no state
 * and asks the platform anew at each call.
 */
#include "otptoolui/logic/platform_ports.h"

#include <ctime>

#include "platform/device_io.h"
#include "platform/host.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/utf16.h"

namespace otpui {

ToolProcess PlatformToolRunner::Start(const std::string& program, const std::string& parameters,
                                      const std::string& folder) {
  const std::u16string file = plat::Utf8ToUtf16(program);
  const std::u16string params = plat::Utf8ToUtf16(parameters);
  const std::u16string dir = plat::Utf8ToUtf16(folder);
  plat::SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // Without this flag ShellExecuteExW hands back no process handle, and Start would report a
  // running tool as not started.
  info.fMask = plat::kSeeMaskNoCloseProcess;
  info.lpFile = file.c_str();
  info.lpParameters = params.c_str();
  info.lpDirectory = dir.c_str();
  info.nShow = plat::kSwHide;
  if (!plat::ShellExecuteExW(&info) || info.hProcess == nullptr) return {};
  return ToolProcess{reinterpret_cast<std::uint64_t>(info.hProcess)};
}

bool PlatformToolRunner::Wait(ToolProcess process, std::uint32_t milliseconds) {
  // A timeout and a failed wait both give false, so false does not prove the tool still runs.
  return plat::WaitForSingleObject(reinterpret_cast<HANDLE>(process.handle), milliseconds) == plat::kWaitObject0;
}

void PlatformToolRunner::Close(ToolProcess process) {
  if (process) plat::CloseHandle(reinterpret_cast<HANDLE>(process.handle));
}

std::tm PlatformHost::LocalTime() const {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}

HostArch PlatformHost::Arch() const {
  plat::SystemInfo info{};
  plat::GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case plat::kProcessorArchitectureArm64: return HostArch::Arm64;
    case plat::kProcessorArchitectureAmd64: return HostArch::X64;
    default: return HostArch::X86;
  }
}

std::string PlatformHost::ModuleName() const {
  std::string path;
  if (!plat::GetModuleFileName(path)) return {};
  std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void PlatformHost::Sleep(std::uint32_t milliseconds) { plat::Sleep(milliseconds); }

}  // namespace otpui
