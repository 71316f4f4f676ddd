// An in-process device backend for unit tests: every request is recorded and
// answered by a handler the test supplies, so tests can check request bytes
// exactly and script pending completions and failures without a driver.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device_io.h"

namespace plat::testing {

struct FakeRequest {
  std::u16string device;
  std::uint32_t code = 0;
  std::vector<std::uint8_t> input;
};

struct FakeReply {
  std::uint32_t status = 0;             // immediate error, 0 = success
  std::vector<std::uint8_t> answer;     // written into the caller's buffer
  std::int64_t bytes = -1;              // byte count; -1 = answer size
  bool pending = false;                 // complete through the wait instead
  std::uint32_t waitStatus = 0;         // status the wait reports when pending
};

class FakeDeviceBackend : public DeviceBackend {
 public:
  using Handler = std::function<FakeReply(const FakeRequest&)>;

  FakeDeviceBackend();   // installs itself as the backend
  ~FakeDeviceBackend() override;  // restores the socket backend

  // Devices that can be opened; the handler answers their requests.
  void AddDevice(const std::u16string& name, Handler handler);
  void RemoveDevice(const std::u16string& name);
  std::vector<FakeRequest> Requests() const;
  void ClearRequests();
  int OpenCount(const std::u16string& name) const;
  int CancelCount() const;

  std::unique_ptr<DeviceConnection> Open(std::u16string_view name, std::uint32_t* error) override;

 private:
  friend class FakeConnection;
  mutable std::mutex mu_;
  std::map<std::u16string, Handler> devices_;
  std::map<std::u16string, int> open_;
  std::vector<FakeRequest> requests_;
  int cancels_ = 0;
};

// A handler that echoes the request back as the answer with success.
FakeReply EchoReply(const FakeRequest& request);

}  // namespace plat::testing
