// Helpers shared by the fuzzing harnesses: a scratch folder of the process,
// files written from the input, a reader that takes the input apart, quiet
// console output, and a device backend that answers requests from the
// simulated driver's chip model inside the harness process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_io.h"

namespace qmfuzz {

// A folder of this process, made on first use and removed at exit.
const std::string& ScratchDir();
// Writes the bytes to ScratchDir()/name and returns the path.
std::string WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size);
std::string WriteScratchFile(const std::string& name, std::string_view text);

// For its lifetime, the process's current folder is the tool's folder of
// one input: ScratchDir()/tool, emptied first, so that the station's files
// the code under test keeps beside it (the NODEID ledger, write notes) start
// anew with every input and never land in the folder the fuzzer runs in.
class ToolFolder {
 public:
  ToolFolder();
  ~ToolFolder();
  ToolFolder(const ToolFolder&) = delete;
  ToolFolder& operator=(const ToolFolder&) = delete;

 private:
  std::string before_;
};

// A fault of the harness itself (not of the code under test): says what and
// aborts.
[[noreturn]] void Fatal(const std::string& what);

// Sends standard output to /dev/null for the rest of the process: the code
// under test prints what it parses, which would drown the fuzzer's own report.
void QuietConsole();

// Takes the input apart from the front; past the end every read gives 0 or
// nothing, so a harness never reads outside the input.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::size_t left() const { return size_ - pos_; }
  std::uint8_t U8();
  std::uint16_t U16();
  std::uint32_t U32();
  // Up to `n` bytes (fewer at the end of the input).
  std::vector<std::uint8_t> Bytes(std::size_t n);
  // Text up to the next NUL byte (taken) or the end of the input.
  std::string Text();
  std::vector<std::uint8_t> Rest();

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A device backend over the simulated chip model, without a driver process:
// the adapters of a bench, opened by their object names, every request run by
// the model in the calling thread.
class ModelBackend final : public plat::DeviceBackend {
 public:
  // Builds the bench's adapters with their media in ScratchDir()/state and
  // installs itself as the device backend. False with `error` when the bench
  // does not build.
  ModelBackend();
  ~ModelBackend() override;
  bool Start(const std::string& benchText, std::string* error);
  std::unique_ptr<plat::DeviceConnection> Open(std::u16string_view name, std::uint32_t* error) override;

  // The adapter's object name ("" past the last adapter), and its medium's
  // storage overwritten with `bytes` (what fits; false without the medium).
  std::u16string ObjectName(int index) const;
  bool LoadMedium(int index, const std::string& medium, const std::vector<std::uint8_t>& bytes);
  // The medium's storage as it stands (empty without the medium).
  std::vector<std::uint8_t> MediumBytes(int index, const std::string& medium) const;
  // The first `count` logical fuse bytes as the chip holds them (what the
  // driver's `get N fuse.X` shows), read from the model, not through the tool.
  std::vector<std::uint8_t> FuseBytes(int index, std::uint32_t count) const;
  // Protocol faults the adapter's models counted (`get N violations`), and
  // the reason of the last one (`get N violation_last`).
  std::uint64_t Violations(int index) const;
  std::string LastViolation(int index) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qmfuzz

// The entry point every harness defines.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
