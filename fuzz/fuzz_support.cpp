/*
 * Gives the fuzz harnesses a per-process scratch folder, a bounded input reader and an in-process
 * device backend. A harness passes bench text to ModelBackend::Start, which builds the simulated
 * devices and installs the backend; Open then hands out connections whose Submit runs requests
 * directly on a device. The other backend methods reach past those connections into the same
 * devices, under each device's lock. Connections borrow their device, so they must be gone before
 * the backend is destroyed or started again.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>

#include "platform/utf16.h"
#include "platform/win_types.h"
#include "simdrv/transport/bench.h"
#include "simdrv/transport/device.h"

namespace qmfuzz {

const std::string& ScratchDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/qm_fuzz_XXXXXX";
    std::string made = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    // The exit handler is a captureless lambda, so it needs the path in a static. This string is
    // complete before atexit registers the handler and is therefore destroyed after it runs; dir
    // completes later and is already gone by then.
    static std::string removeAtExit;
    removeAtExit = made;
    std::atexit([] {
      std::error_code ignored;
      // When mkdtemp failed, the folder is /tmp itself, which must not be deleted.
      if (removeAtExit != "/tmp") std::filesystem::remove_all(removeAtExit, ignored);
    });
    return made;
  }();
  return dir;
}

std::string WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::string path = ScratchDir() + "/" + name;
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    // An empty input may come with a null data pointer, so nothing is passed to fwrite then.
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}

std::string WriteScratchFile(const std::string& name, std::string_view text) {
  return WriteScratchFile(name, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Remembers the current folder before switching. All instances use the same folder, so a second
// one alive at the same time would empty the first one's files.
ToolFolder::ToolFolder() {
  std::error_code ec;
  before_ = std::filesystem::current_path(ec).string();
  const std::filesystem::path folder = ScratchDir() + "/tool";
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  if (ec || ::chdir(folder.c_str()) != 0) Fatal("no tool folder " + folder.string());
}

ToolFolder::~ToolFolder() {
  if (!before_.empty() && ::chdir(before_.c_str()) != 0) Fatal("no way back to " + before_);
}

// abort skips the atexit handlers, so the scratch folder stays on disk after a harness fault.
void Fatal(const std::string& what) {
  std::fprintf(stderr, "harness fault: %s\n", what.c_str());
  std::abort();
}

void QuietConsole() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Text still buffered goes to the real output before descriptor 1 is replaced; stderr is left
    // alone, so Fatal can still be read.
    std::fflush(stdout);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
  });
}

std::uint8_t Input::U8() { return pos_ < size_ ? data_[pos_++] : 0; }
std::uint16_t Input::U16() { return static_cast<std::uint16_t>(U8() | U8() << 8); }
std::uint32_t Input::U32() { return U16() | static_cast<std::uint32_t>(U16()) << 16; }

std::vector<std::uint8_t> Input::Bytes(std::size_t n) {
  // Clamping first keeps pos_ at or below size_, which left() relies on to avoid wrapping around.
  n = std::min(n, left());
  std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + n);
  pos_ += n;
  return out;
}

std::string Input::Text() {
  std::string out;
  while (pos_ < size_ && data_[pos_] != 0) out.push_back(static_cast<char>(data_[pos_++]));
  // Steps over the NUL without storing it: 41 42 00 43 gives "AB" and leaves 43 as the next byte.
  if (pos_ < size_) ++pos_;
  return out;
}

std::vector<std::uint8_t> Input::Rest() { return Bytes(left()); }

// ---- the chip model as a device backend ----------------------------------------

namespace {

class ModelConnection final : public plat::DeviceConnection {
 public:
  explicit ModelConnection(simdrv::Device* device) : device_(device) {}
  plat::IoOutcome Submit(std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                         std::uint32_t outLength) override {
    // Process takes its input from this buffer and leaves its reply there, so the caller's input
    // stays untouched.
    std::vector<std::uint8_t> buffer(in, in + inLength);
    std::uint32_t status;
    {
      // Held over both the request and the reset check, so another request cannot take this one's
      // reset.
      std::lock_guard<std::mutex> lock(device_->mu);
      // The media stay in memory: a harness needs no copy on disk.
      status = device_->Process(code, buffer);
      // A reset under the request: the model is back with its state, the
      // request fails as it would with the driver.
      if (device_->chip.devctl.TakeReset()) status = winerr::kDeviceNotConnected;
    }
    if (status != 0) return {false, status, 0};
    // A reply longer than the caller's buffer is cut and still succeeds: 64 bytes for an outLength
    // of 16 copies and reports 16.
    const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(buffer.size()), outLength);
    if (n) std::memcpy(out, buffer.data(), n);
    return {false, 0, n};
  }
  // Submit finishes each request before it returns, so there is nothing to wait for or cancel.
  plat::IoOutcome Wait(std::uint8_t*, std::uint32_t) override { return {false, winerr::kInvalidParameter, 0}; }
  void Cancel() override {}

 private:
  simdrv::Device* device_;
};

}  // namespace

struct ModelBackend::Impl {
  // Held by pointer because a Device contains a mutex and connections keep its address.
  std::vector<std::unique_ptr<simdrv::Device>> devices;
};

bool ModelBackend::Start(const std::string& benchText, std::string* error) {
  simdrv::Bench bench;
  if (!simdrv::ParseBench(benchText, &bench, error)) return false;
  const std::string state = ScratchDir() + "/state";
  std::error_code ignored;
  // Removes the media state of an earlier Start, so that one input cannot influence the next.
  std::filesystem::remove_all(state, ignored);
  std::filesystem::create_directories(state, ignored);
  impl_ = std::make_unique<Impl>();
  for (const simdrv::AdapterSpec& spec : bench.adapters) {
    std::unique_ptr<simdrv::Device> d = simdrv::Device::Create(spec, state, error);
    if (!d) return false;
    impl_->devices.push_back(std::move(d));
  }
  // Installed last, so a bench that fails to build never becomes the backend through this call.
  plat::SetDeviceBackend(this);
  return true;
}

ModelBackend::ModelBackend() = default;
// Uninstalls before impl_ is destroyed, so no new Open can reach devices that are going away.
ModelBackend::~ModelBackend() { plat::SetDeviceBackend(nullptr); }

std::unique_ptr<plat::DeviceConnection> ModelBackend::Open(std::u16string_view name, std::uint32_t* error) {
  if (impl_) {
    for (auto& d : impl_->devices) {
      if (plat::Utf8ToUtf16(d->objectName) == name) return std::make_unique<ModelConnection>(d.get());
    }
  }
  *error = winerr::kFileNotFound;
  return nullptr;
}

std::u16string ModelBackend::ObjectName(int index) const {
  if (!impl_ || index < 0 || index >= static_cast<int>(impl_->devices.size())) return {};
  return plat::Utf8ToUtf16(impl_->devices[static_cast<std::size_t>(index)]->objectName);
}

bool ModelBackend::LoadMedium(int index, const std::string& medium, const std::vector<std::uint8_t>& bytes) {
  if (!impl_ || index < 0 || index >= static_cast<int>(impl_->devices.size())) return false;
  simdrv::Device& d = *impl_->devices[static_cast<std::size_t>(index)];
  std::lock_guard<std::mutex> lock(d.mu);
  simdrv::Medium* m = d.FindMedium(medium);
  if (!m) return false;
  std::vector<std::uint8_t>& storage = m->MutableBytes();
  // Copies from offset 0: 100 bytes into a 256-byte medium leave bytes 100 to 255 as they were,
  // and 300 bytes are cut to 256.
  std::copy_n(bytes.begin(), std::min(bytes.size(), storage.size()), storage.begin());
  return true;
}

std::vector<std::uint8_t> ModelBackend::MediumBytes(int index, const std::string& medium) const {
  if (!impl_ || index < 0 || index >= static_cast<int>(impl_->devices.size())) return {};
  simdrv::Device& d = *impl_->devices[static_cast<std::size_t>(index)];
  std::lock_guard<std::mutex> lock(d.mu);
  simdrv::Medium* m = d.FindMedium(medium);
  if (!m) return {};
  return m->bytes();
}

std::vector<std::uint8_t> ModelBackend::FuseBytes(int index, std::uint32_t count) const {
  if (!impl_ || index < 0 || index >= static_cast<int>(impl_->devices.size())) return {};
  simdrv::Device& d = *impl_->devices[static_cast<std::size_t>(index)];
  std::lock_guard<std::mutex> lock(d.mu);
  std::vector<std::uint8_t> out;
  // A chip without a fuse gives an empty result, not count blank bytes.
  if (!d.chip.fuse.present()) return out;
  out.reserve(count);
  for (std::uint32_t p = 0; p < count; ++p) out.push_back(d.chip.fuse.LogicalByte(p));
  return out;
}

// A bad index also gives 0, so a caller checking for no faults must pass a valid one.
std::uint64_t ModelBackend::Violations(int index) const {
  if (!impl_ || index < 0 || index >= static_cast<int>(impl_->devices.size())) return 0;
  simdrv::Device& d = *impl_->devices[static_cast<std::size_t>(index)];
  std::lock_guard<std::mutex> lock(d.mu);
  return d.chip.violations.total();
}

std::string ModelBackend::LastViolation(int index) const {
  if (!impl_ || index < 0 || index >= static_cast<int>(impl_->devices.size())) return {};
  simdrv::Device& d = *impl_->devices[static_cast<std::size_t>(index)];
  std::lock_guard<std::mutex> lock(d.mu);
  return d.chip.violations.last();
}

}  // namespace qmfuzz
