// The adapter's management firmware, reached over the host's loopback network
// (a PCIe adapter with `fw_mac` and `fw_ip`):
//
// - Its addresses: a write of index 0xF000, 0xF004 or 0xF0D0 to MAC 0xB4
//   makes MAC 0xB0 read the firmware MAC's bytes 0-3, bytes 4-5, or its IPv4
//   address (a number); other indexes leave 0xB0 to the MAC OCP window.
// - A frame of a START addressed to the firmware MAC is the firmware's: it is
//   checked (IPv4, UDP, both checksums, every length; a bad one is a protocol
//   fault and goes nowhere) and its UDP payload is sent from its source
//   (fw_ip + 1, port 65535) to fw_ip at its port, where the firmware responder
//   (tools/qm-asf-fw) answers.
// - START returns once the answers that ASF 2.0 gives the message type are in
//   (none for an acknowledgement; two for Presence Ping, Capabilities, System
//   State, Open Session, RAKP 1 and Close Session; one for the rest), or after
//   `fw_wait_ms` real milliseconds (default 200). Each answer becomes a frame
//   from the firmware MAC and address to the adapter's, with its checksums,
//   in the receive path. `fw_bad_length = 1` gives the answers an IPv4 total
//   length of 0xFFFF (the header checksum still matches).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace simdrv {

struct Device;

class FirmwareBridge {
 public:
  FirmwareBridge() = default;
  ~FirmwareBridge();
  FirmwareBridge(const FirmwareBridge&) = delete;
  FirmwareBridge& operator=(const FirmwareBridge&) = delete;

  bool configured() const { return mac_.has_value() && ip_.has_value(); }
  bool ForFirmware(std::span<const std::uint8_t> frame) const;
  // The value MAC 0xB0 reads after `index` was written to 0xB4, if it is one of ours.
  std::optional<std::uint32_t> IndexValue(std::uint32_t index) const;
  // Sends the frame's payload on and returns the answers as frames; `fault`
  // is set when the frame breaks a rule.
  std::vector<std::vector<std::uint8_t>> Exchange(std::span<const std::uint8_t> frame,
                                                  const std::array<std::uint8_t, 6>& adapterMac, std::string* fault);

  std::optional<bool> ApplyKey(const std::string& key, const std::string& value, std::string* error);
  std::optional<std::string> Get(const std::string& key) const;

 private:
  bool OpenSocket(std::string* fault);
  std::vector<std::uint8_t> AnswerFrame(std::span<const std::uint8_t> payload, std::uint16_t fromPort,
                                        const std::array<std::uint8_t, 6>& adapterMac) const;

  std::optional<std::array<std::uint8_t, 6>> mac_;
  std::optional<std::uint32_t> ip_;  // host order
  std::uint32_t waitMs_ = 200;
  bool badLength_ = false;
  int fd_ = -1;
  std::uint32_t boundIp_ = 0;
  std::uint64_t forwarded_ = 0;
  std::uint64_t answers_ = 0;
};

void AttachFirmwareHooks(Device& device);
// The firmware's frames of the send buffer at START.
void BridgeFirmwareFrames(Device& device);
std::optional<bool> ApplyFirmwareKey(Device& device, const std::string& key, const std::string& value,
                                     std::string* error);
std::optional<std::string> GetFirmwareKey(const Device& device, const std::string& key);

}  // namespace simdrv
