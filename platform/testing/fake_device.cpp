/*
 * Plays the device layer for tests. Constructing the backend installs it; Open then hands out one
 * connection at a time per name, whose Submit records the request and asks the device's handler
 * for a reply. One mutex guards the devices, open counts, requests and cancel count. Connections
 * keep a bare pointer to the backend and use it in their destructor, so they must be gone before
 * it is.
 */
#include "platform/testing/fake_device.h"

#include <algorithm>
#include <cstring>

namespace plat::testing {

class FakeConnection final : public DeviceConnection {
 public:
  FakeConnection(FakeDeviceBackend* owner, std::u16string name) : owner_(owner), name_(std::move(name)) {}
  ~FakeConnection() override {
    std::lock_guard lock(owner_->mu_);
    owner_->open_[name_]--;
  }

  IoOutcome Submit(std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                   std::uint32_t outLength) override {
    FakeRequest req{name_, code, std::vector<std::uint8_t>(in, in + inLength)};
    FakeDeviceBackend::Handler handler;
    {
      std::lock_guard lock(owner_->mu_);
      // Recorded before the lookup, so a request to a device removed meanwhile still shows in
      // Requests().
      owner_->requests_.push_back(req);
      // Looked up for each request, so a handler replaced or removed after Open takes effect on
      // connections already open.
      auto it = owner_->devices_.find(name_);
      if (it == owner_->devices_.end()) return {false, winerr::kDeviceNotConnected, 0};
      handler = it->second;
    }
    // Called on a copy and outside the lock: a handler may call AddDevice or Requests, which would
    // deadlock on mu_ if it were still held.
    held_ = handler(req);
    // Tested before `status`, which a pending reply therefore ignores; its result comes from
    // waitStatus in Wait.
    if (held_.pending) return {true, winerr::kIoPending, 0};
    if (held_.status != 0) return {false, held_.status, 0};
    return Deliver(out, outLength, 0);
  }

  IoOutcome Wait(std::uint8_t* out, std::uint32_t outLength) override {
    // Returns at once, since the handler's reply is already in held_.
    return Deliver(out, outLength, held_.waitStatus);
  }

  void Cancel() override {
    std::lock_guard lock(owner_->mu_);
    // Counts only: held_ stays, and a later Wait still delivers the scripted result.
    owner_->cancels_++;
  }

 private:
  IoOutcome Deliver(std::uint8_t* out, std::uint32_t outLength, std::uint32_t status) {
    if (status != 0) return {false, status, 0};
    // Like the socket backend: only the reported byte count is copied.
    std::int64_t bytes = held_.bytes < 0 ? static_cast<std::int64_t>(held_.answer.size()) : held_.bytes;
    // The smallest of the three wins: an answer of 8 bytes, a buffer of 6 and a count of 4 give 4,
    // while a count of 12 cannot read past the answer.
    std::size_t n = std::min<std::size_t>({held_.answer.size(), outLength, static_cast<std::size_t>(bytes)});
    if (n) std::memcpy(out, held_.answer.data(), n);
    return {false, 0, static_cast<std::uint32_t>(n)};
  }

  FakeDeviceBackend* owner_;
  std::u16string name_;
  FakeReply held_;
};

FakeDeviceBackend::FakeDeviceBackend() { SetDeviceBackend(this); }
FakeDeviceBackend::~FakeDeviceBackend() { SetDeviceBackend(nullptr); }

void FakeDeviceBackend::AddDevice(const std::u16string& name, Handler handler) {
  std::lock_guard lock(mu_);
  devices_[name] = std::move(handler);
}

void FakeDeviceBackend::RemoveDevice(const std::u16string& name) {
  std::lock_guard lock(mu_);
  // The open count is left alone, because a connection still open lowers it when destroyed.
  devices_.erase(name);
}

std::vector<FakeRequest> FakeDeviceBackend::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeDeviceBackend::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

int FakeDeviceBackend::OpenCount(const std::u16string& name) const {
  std::lock_guard lock(mu_);
  auto it = open_.find(name);
  return it == open_.end() ? 0 : it->second;
}

int FakeDeviceBackend::CancelCount() const {
  std::lock_guard lock(mu_);
  return cancels_;
}

std::unique_ptr<DeviceConnection> FakeDeviceBackend::Open(std::u16string_view name, std::uint32_t* error) {
  std::lock_guard lock(mu_);
  std::u16string key(name);
  if (!devices_.count(key)) {
    *error = winerr::kFileNotFound;
    return nullptr;
  }
  if (open_[key] > 0) {
    *error = winerr::kAccessDenied;  // adapters open exclusively
    return nullptr;
  }
  open_[key]++;
  return std::make_unique<FakeConnection>(this, key);
}

FakeReply EchoReply(const FakeRequest& request) {
  FakeReply r;
  r.answer = request.input;
  return r;
}

}  // namespace plat::testing
