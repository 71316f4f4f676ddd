// A small in-process chip behind the fake device backend, for the chip-type,
// link-control and cable-test tests. It answers the driver requests those
// operations send (diagnostic mode, PHY, MAC, OCP, PCI, bcdDevice, link OIDs)
// from register stores, and writes one readable line per request into a log,
// so tests can compare whole request sequences:
//
//   "diag on", "diag off", "phydiag start", "phydiag end", "nway",
//   "page A43", "r16 = 9200", "read r28",
//   "mac r 0040/4", "mac w 00B0/4 = 6803000",
//   "pla r E610+4", "usb r D81C+4", "pla w E86C = A000",
//   "gphy r A434", "gphy w A400 = 9200", "pci r", "bcd", "linkspeed",
//   "pause 100"  (every plat::Sleep while the chip is installed)
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "linkprobe/access/linkprobe.h"
#include "platform/testing/fake_device.h"

namespace linktest {

// Register spaces of the MAC store: the USB block spaces and the PCIe MAC.
enum Space : int { kUsbSpace = 0, kPlaSpace = 1, kPcieMac = 2 };

class FakeChip {
 public:
  // Installs the chip as a device of a fresh fake backend, opens it and fills
  // the adapter record. Only one chip exists at a time.
  explicit FakeChip(std::uint16_t busType, std::uint16_t pciDeviceId = 0);
  ~FakeChip();
  FakeChip(const FakeChip&) = delete;
  FakeChip& operator=(const FakeChip&) = delete;

  Direct_ADAPTER_INFO* adapter() { return &adapter_; }

  // ---- contents --------------------------------------------------------------
  void SetPhy(std::uint16_t page, std::uint16_t reg, std::uint16_t value) { phy_[{page, reg}] = value; }
  std::uint16_t Phy(std::uint16_t page, std::uint16_t reg) const;
  // Reads of (page, reg) answer these values in turn; the last one repeats.
  void ScriptPhy(std::uint16_t page, std::uint16_t reg, std::vector<std::uint16_t> values);

  void SetMac(int space, std::uint16_t address, std::uint32_t value, int width);
  std::uint32_t Mac(int space, std::uint16_t address, int width) const;
  // Reads whose request starts at `address` answer these values in turn.
  void ScriptMac(int space, std::uint16_t address, std::vector<std::uint32_t> values);

  void SetGphy(std::uint16_t address, std::uint16_t value) { gphy_[address] = value; }
  std::uint16_t Gphy(std::uint16_t address) const;
  void ScriptGphy(std::uint16_t address, std::vector<std::uint16_t> values);
  // The GPHY OCP OID fails (the window is used instead).
  bool gphyOidFails = false;
  // The window's ready flag never rises for reads; its data bits then show
  // gphyWindowStale instead of the register.
  bool gphyWindowNeverReady = false;
  std::uint16_t gphyWindowStale = 0;

  void SetMacOcp(std::uint16_t address, std::uint16_t value) { macOcp_[address] = value; }

  std::uint8_t pci[256] = {};
  void SetPciIdentity(std::uint16_t deviceId, std::uint8_t revision);
  std::uint32_t bcdDevice = 0;
  // OID_GEN_LINK_SPEED answers, in units of 100 bit/s; the last one repeats.
  std::vector<std::uint32_t> linkSpeedUnits = {0};

  // Called on every plat::Sleep after it is logged (to set a cancel flag
  // mid-wait, for instance).
  std::function<void(std::uint32_t)> onSleep;

  // A request whose log line makes this true fails (the line is still logged).
  std::function<bool(const std::string&)> failWhen;

  // ---- what happened -----------------------------------------------------------
  const std::vector<std::string>& Log() const { return log_; }
  // The log without the diagnostic-mode ON requests and the 1 ms pauses that
  // every single access makes: the sequence an operation is made of.
  std::vector<std::string> Trace() const;
  // Trace() from the first line equal to `from` on.
  std::vector<std::string> TraceFrom(const std::string& from) const;
  int Count(const std::string& line) const;
  void ClearLog() { log_.clear(); }
  const std::vector<std::uint16_t>& Colours() const { return colours_; }
  const plat::testing::FakeDeviceBackend& Backend() const { return *backend_; }

 private:
  plat::testing::FakeReply Answer(const plat::testing::FakeRequest& request);
  std::uint16_t ReadPhyReg(std::uint16_t reg);
  std::uint32_t ReadMacAt(int space, std::uint16_t address, int width);
  void WriteMacAt(int space, std::uint16_t address, const std::uint8_t* bytes, const bool* enabled, int count);
  std::uint16_t ReadGphyReg(std::uint16_t address);
  void OnWindowWrite(std::uint16_t address, std::uint32_t value);
  void Note(std::string line) { log_.push_back(std::move(line)); }
  static void OnSleep(std::uint32_t ms);
  static void OnColour(std::uint16_t colour);

  std::unique_ptr<plat::testing::FakeDeviceBackend> backend_;
  Direct_ADAPTER_INFO adapter_{};
  std::vector<std::string> log_;
  std::vector<std::uint16_t> colours_;

  std::uint16_t page_ = 0;
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::uint16_t> phy_;
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::deque<std::uint16_t>> phyScript_;
  std::map<std::pair<int, std::uint32_t>, std::uint8_t> mac_;
  std::map<std::pair<int, std::uint16_t>, std::deque<std::uint32_t>> macScript_;
  std::map<std::uint16_t, std::uint16_t> gphy_;
  std::map<std::uint16_t, std::deque<std::uint16_t>> gphyScript_;
  std::map<std::uint16_t, std::uint16_t> macOcp_;
  std::uint16_t macOcpLatched_ = 0;
  std::uint32_t gphyWindow_ = 0;
  std::size_t linkSpeedIndex_ = 0;
};

std::string Hex(std::uint32_t value, int digits = 0);

}  // namespace linktest
