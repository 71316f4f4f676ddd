/*
 * Answers driver requests from in-memory register stores and logs them as readable lines. The
 * constructor installs Answer as the device's handler and hooks sleeps and console colours, so a
 * test sees pauses in sequence with requests. Answer works in two passes: it names and logs the
 * request, then, unless the test has it refused, reads or changes the stores. Scripted values win
 * over stored ones, and two MAC addresses act as windows onto separate OCP registers. The static
 * hooks find the chip through one global pointer, which is why only one may exist at a time.
 */
#include "linkprobe/access/tests/link/fake_chip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "linkprobe/access/driver_protocol.h"
#include "platform/system.h"

namespace linktest {
namespace {

// The hooks are static functions with no object argument, so they reach the chip through this
// pointer. The constructor sets it and the destructor clears it.
FakeChip* g_current = nullptr;

constexpr char16_t kDeviceName[] = u"QuelMarCardLinkTest";
constexpr std::uint32_t kNotSupported = 50;  // an error the transport prints nothing for

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Low byte first. Each byte is widened before the shift, since a byte of 0x80 or more moved up by
// 24 would not fit a signed int.
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Needs a script that is not empty, which callers check first. The last value is left in place: a
// script of 1, 2 answers 1, 2, 2 and so on.
template <typename T>
T Take(std::deque<T>& script) {
  T v = script.front();
  if (script.size() > 1) script.pop_front();
  return v;
}

std::string SpaceName(int space) { return space == kPlaSpace ? "pla" : "usb"; }

constexpr std::uint16_t kMacOcpWindow = 0xB0;
constexpr std::uint16_t kGphyOcpWindow = 0xB8;
// Bit 31 of a window value. In a command it selects a write; in the GPHY window's answer it means
// that read data is ready.
constexpr std::uint32_t kFlag = 0x80000000u;

}  // namespace

// The digits argument is a minimum width filled with zeros: 0x40 with 4 gives "0040", and 0xA43
// with 0 gives "A43".
std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
  return text;
}

FakeChip::FakeChip(std::uint16_t busType, std::uint16_t pciDeviceId)
    : backend_(std::make_unique<plat::testing::FakeDeviceBackend>()) {
  // The device must be registered before CreateFileW below can open it by name. The handler
  // captures this, so the object must stay at its address.
  backend_->AddDevice(kDeviceName, [this](const plat::testing::FakeRequest& r) { return Answer(r); });
  g_current = this;
  plat::SetSleepHook(&FakeChip::OnSleep);
  plat::SetConsoleColorHook(&FakeChip::OnColour);
  adapter_.DeviceHandle = plat::CreateFileW(kDeviceName);
  adapter_.BusType = busType;
  adapter_.PciDeviceId = pciDeviceId;
}

// The hooks go first so that no later sleep or colour change reaches a dying chip. The handle is
// closed while backend_ still exists, because members are destroyed only after this body.
FakeChip::~FakeChip() {
  plat::SetSleepHook(nullptr);
  plat::SetConsoleColorHook(nullptr);
  plat::CloseHandle(adapter_.DeviceHandle);
  g_current = nullptr;
}

void FakeChip::OnSleep(std::uint32_t ms) {
  if (!g_current) return;
  // The pause is logged before the callback runs, so a callback that inspects the log already
  // finds it there.
  g_current->Note("pause " + std::to_string(ms));
  if (g_current->onSleep) g_current->onSleep(ms);
}

void FakeChip::OnColour(std::uint16_t colour) {
  if (g_current) g_current->colours_.push_back(colour);
}

// A register that was never set reads as 0, and looking it up adds no entry.
std::uint16_t FakeChip::Phy(std::uint16_t page, std::uint16_t reg) const {
  auto it = phy_.find({page, reg});
  return it == phy_.end() ? 0 : it->second;
}

// Replaces any earlier script for the register. An empty list turns scripting off, and reads fall
// back to the stored value.
void FakeChip::ScriptPhy(std::uint16_t page, std::uint16_t reg, std::vector<std::uint16_t> values) {
  phyScript_[{page, reg}] = std::deque<std::uint16_t>(values.begin(), values.end());
}

// Stores single bytes, low byte first, so reads of another width or offset agree: 0x12345678 at
// 0x40 puts 78 at 0x40 and 12 at 0x43. The width must not exceed 4, the size of the value.
void FakeChip::SetMac(int space, std::uint16_t address, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) mac_[{space, address + i}] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t FakeChip::Mac(int space, std::uint16_t address, int width) const {
  std::uint32_t v = 0;
  for (int i = 0; i < width && i < 4; ++i) {
    auto it = mac_.find({space, address + i});
    if (it != mac_.end()) v |= static_cast<std::uint32_t>(it->second) << (8 * i);
  }
  return v;
}

// The key is the address where a request starts, not every address it covers. A register at E612
// that is read as E610+4 must be scripted at E610.
void FakeChip::ScriptMac(int space, std::uint16_t address, std::vector<std::uint32_t> values) {
  macScript_[{space, address}] = std::deque<std::uint32_t>(values.begin(), values.end());
}

std::uint16_t FakeChip::Gphy(std::uint16_t address) const {
  auto it = gphy_.find(address);
  return it == gphy_.end() ? 0 : it->second;
}

void FakeChip::ScriptGphy(std::uint16_t address, std::vector<std::uint16_t> values) {
  gphyScript_[address] = std::deque<std::uint16_t>(values.begin(), values.end());
}

// Fills the standard PCI configuration fields: vendor ID at offset 0, device ID at 2, revision at
// 8. The adapter record keeps its own device ID, so the two can differ.
void FakeChip::SetPciIdentity(std::uint16_t deviceId, std::uint8_t revision) {
  Put16(pci + 0, 0x3F1D);
  Put16(pci + 2, deviceId);
  pci[8] = revision;
}

std::vector<std::string> FakeChip::Trace() const {
  std::vector<std::string> out;
  for (const std::string& line : log_) {
    if (line != "diag on" && line != "pause 1") out.push_back(line);
  }
  return out;
}

// Gives an empty list when the line does not occur.
std::vector<std::string> FakeChip::TraceFrom(const std::string& from) const {
  std::vector<std::string> all = Trace();
  auto it = std::find(all.begin(), all.end(), from);
  return std::vector<std::string>(it, all.end());
}

// Counts in the full log, so "diag on" and "pause 1" can be counted although Trace() leaves them
// out.
int FakeChip::Count(const std::string& line) const {
  return static_cast<int>(std::count(log_.begin(), log_.end(), line));
}

std::uint16_t FakeChip::ReadPhyReg(std::uint16_t reg) {
  // Register 31 selects the page and is the same on every page, so it is answered before any
  // script or store is consulted.
  if (reg == 31) return page_;
  auto it = phyScript_.find({page_, reg});
  if (it != phyScript_.end() && !it->second.empty()) return Take(it->second);
  return Phy(page_, reg);
}

std::uint16_t FakeChip::ReadGphyReg(std::uint16_t address) {
  auto it = gphyScript_.find(address);
  if (it != gphyScript_.end() && !it->second.empty()) return Take(it->second);
  return Gphy(address);
}

std::uint32_t FakeChip::ReadMacAt(int space, std::uint16_t address, int width) {
  auto it = macScript_.find({space, address});
  // Scripts come first, so a test can override even the window addresses.
  if (it != macScript_.end() && !it->second.empty()) return Take(it->second);
  if (space != kUsbSpace && address == kMacOcpWindow) {
    auto ocp = macOcp_.find(macOcpLatched_);
    const std::uint16_t data = ocp == macOcp_.end() ? 0 : ocp->second;
    // The answer repeats half the latched address above the data, with bit 31 clear. With 0xD006
    // latched and 7 stored there, it is 0x68030007.
    return static_cast<std::uint32_t>(macOcpLatched_ / 2) << 16 | data;
  }
  if (space != kUsbSpace && address == kGphyOcpWindow) return gphyWindow_;
  return Mac(space, address, width);
}

void FakeChip::OnWindowWrite(std::uint16_t address, std::uint32_t value) {
  // Bits 16 to 30 carry half the OCP address: 0x68030000 gives 0x6803, doubled to 0xD006.
  const std::uint16_t ocpAddress = static_cast<std::uint16_t>(((value >> 16) & 0x7FFF) * 2);
  if (address == kMacOcpWindow) {
    if (value & kFlag) {
      macOcp_[ocpAddress] = static_cast<std::uint16_t>(value);
    } else {
      // A read command only remembers the address. The data is looked up when the window is read,
      // so a value set in between is seen.
      macOcpLatched_ = ocpAddress;
    }
    return;
  }
  // GPHY OCP window: a write completes at once (flag clears); a read command
  // completes at once unless the test keeps the flag down.
  if (value & kFlag) {
    gphy_[ocpAddress] = static_cast<std::uint16_t>(value);
    gphyWindow_ = value & ~kFlag;
  } else if (gphyWindowNeverReady) {
    gphyWindow_ = (value & 0x7FFF0000u) | gphyWindowStale;
  } else {
    // The register is read when the command arrives, so a script advances once per command,
    // however often the window is then polled.
    gphyWindow_ = kFlag | (value & 0x7FFF0000u) | ReadGphyReg(ocpAddress);
  }
}

void FakeChip::WriteMacAt(int space, std::uint16_t address, const std::uint8_t* bytes, const bool* enabled,
                          int count) {
  // Only a full four-byte write with every byte enabled is a window command; anything else goes to
  // the byte store. The count is tested first so that a shorter array is not read past its end.
  if (space != kUsbSpace && (address == kMacOcpWindow || address == kGphyOcpWindow) && count == 4 &&
      std::all_of(enabled, enabled + 4, [](bool e) { return e; })) {
    OnWindowWrite(address, U32(bytes));
    return;
  }
  for (int i = 0; i < count; ++i) {
    if (enabled[i]) mac_[{space, address + i}] = bytes[i];
  }
}

plat::testing::FakeReply FakeChip::Answer(const plat::testing::FakeRequest& request) {
  plat::testing::FakeReply reply;
  // The reply starts as a copy of the request, so the header and any field not filled in below go
  // back unchanged.
  reply.answer = request.input;
  // Requests of another kind, or too short for the header, are only logged. The size check also
  // keeps the subtraction for n below from wrapping.
  if (request.code != qmdrv::kIoctlQueryOid || request.input.size() < qmdrv::kOidHeaderSize) {
    Note("ioctl " + Hex(request.code));
    return reply;
  }
  std::uint8_t* p = reply.answer.data() + qmdrv::kOidHeaderSize;
  const std::size_t n = reply.answer.size() - qmdrv::kOidHeaderSize;
  const std::uint32_t oid = U32(request.input.data());

  // Decide the log line first, so that failWhen can refuse the request
  // before it changes anything.
  std::string line;
  switch (oid) {
    case qmdrv::kOidPcieDiagMode:
    case qmdrv::kOidUsbDiagMode: {
      const std::uint32_t code = n >= 4 ? U32(p) : 0;
      line = code == qmdrv::BuildDiagModeOnCode()    ? "diag on"
             : code == qmdrv::BuildDiagModeOffCode() ? "diag off"
                                                     : "diag " + Hex(code);
      break;
    }
    case qmdrv::kOidPhyDiagStart: line = "phydiag start"; break;
    case qmdrv::kOidPhyDiagEnd: line = "phydiag end"; break;
    case qmdrv::kOidNwayRestart: line = "nway"; break;
    case qmdrv::kOidPcieReadPhy:
    case qmdrv::kOidUsbReadPhy: line = "read r" + std::to_string(U16(p + 2)); break;
    case qmdrv::kOidPcieWritePhy:
    case qmdrv::kOidUsbWritePhy:
      // A write to register 31 is logged as a page change, such as "page A43"; others show a
      // decimal register and four hex digits, such as "r16 = 9200".
      line = U16(p + 2) == 31 ? "page " + Hex(U16(p + 4)) : "r" + std::to_string(U16(p + 2)) + " = " + Hex(U16(p + 4), 4);
      break;
    case qmdrv::kOidPcieReadMacReg: line = "mac r " + Hex(U16(p), 4) + "/" + std::to_string(U16(p + 2)); break;
    case qmdrv::kOidPcieWriteMacReg:
      line = "mac w " + Hex(U16(p), 4) + "/" + std::to_string(U16(p + 2)) + " = " + Hex(U32(p + 4));
      break;
    case qmdrv::kOidDirectRead:
      line = SpaceName(p[qmdrv::block::kSpace]) + " r " + Hex(U16(p), 4) + "+" + std::to_string(U16(p + 2));
      break;
    case qmdrv::kOidDirectWrite: {
      // The enabled bytes: low nibble for the first dword, high nibble for the
      // last, every byte between.
      const std::uint16_t length = U16(p + 2);
      const std::uint8_t mask = p[qmdrv::block::kByteEnable];
      const int lastDword = (length - 1) / 4;
      std::uint32_t value = 0;
      int first = -1, shift = 0;
      for (int i = 0; i < length && i < 4096; ++i) {
        const int dword = i / 4;
        // The first dword is tested before the last, so a write of up to four bytes uses only the
        // low nibble. At E86C with length 4 and mask 0x0C, bytes 2 and 3 count, and data 00 00 34
        // 12 is logged as "E86E = 1234".
        const bool on = dword == 0 ? (mask >> (i % 4)) & 1 : dword == lastDword ? (mask >> (4 + i % 4)) & 1 : true;
        if (!on) continue;
        if (first < 0) first = i;
        // The log shows at most the first four enabled bytes; the limit also avoids a shift as
        // wide as the value.
        if (shift < 32) value |= static_cast<std::uint32_t>(p[qmdrv::block::kData + i]) << shift;
        shift += 8;
      }
      line = SpaceName(p[qmdrv::block::kSpace]) + " w " + Hex(U16(p) + (first < 0 ? 0 : first), 4) + " = " + Hex(value);
      break;
    }
    case qmdrv::kOidReadGphyOcp: line = "gphy r " + Hex(U16(p), 4); break;
    case qmdrv::kOidWriteGphyOcp: line = "gphy w " + Hex(U16(p), 4) + " = " + Hex(U16(p + 2), 4); break;
    case qmdrv::kOidReadPciCfg: line = "pci r"; break;
    case qmdrv::kOidUsbBcdDevice: line = "bcd"; break;
    case qmdrv::kOidGenLinkSpeed: line = "linkspeed"; break;
    case qmdrv::kOidGenMediaConnectStatus: line = "media"; break;
    default: line = "oid " + Hex(oid, 8); break;
  }
  Note(line);
  // failWhen is asked once per request, so a predicate may keep its own count, for example to
  // refuse only the second ON.
  const bool fail = (failWhen && failWhen(line)) ||
                    ((oid == qmdrv::kOidReadGphyOcp || oid == qmdrv::kOidWriteGphyOcp) && gphyOidFails);
  if (fail) {
    reply.status = kNotSupported;
    return reply;
  }

  switch (oid) {
    case qmdrv::kOidPcieReadPhy:
    case qmdrv::kOidUsbReadPhy:
      Put16(p + 4, ReadPhyReg(U16(p + 2)));
      break;
    case qmdrv::kOidPcieWritePhy:
    case qmdrv::kOidUsbWritePhy:
      if (U16(p + 2) == 31) {
        page_ = U16(p + 4);
      } else {
        phy_[{page_, U16(p + 2)}] = U16(p + 4);
      }
      break;
    case qmdrv::kOidPcieReadMacReg:
      Put32(p + 4, ReadMacAt(kPcieMac, U16(p), U16(p + 2)));
      break;
    case qmdrv::kOidPcieWriteMacReg: {
      const bool all[4] = {true, true, true, true};
      // This request has no byte mask, so all bytes count as enabled. The width is capped at the
      // four bytes of the value field.
      const int width = std::min<int>(U16(p + 2), 4);
      WriteMacAt(kPcieMac, U16(p), p + 4, all, width);
      break;
    }
    case qmdrv::kOidDirectRead: {
      const int space = p[qmdrv::block::kSpace];
      const std::uint16_t address = U16(p);
      const int length = std::min<int>(U16(p + 2), 4096);
      std::uint8_t* data = p + qmdrv::block::kData;
      // The first four bytes go through ReadMacAt, so scripts and windows apply to them. The rest
      // of a longer block comes straight from the byte store.
      const std::uint32_t head = ReadMacAt(space, address, std::min(length, 4));
      for (int i = 0; i < length; ++i) {
        data[i] = i < 4 ? static_cast<std::uint8_t>(head >> (8 * i)) : static_cast<std::uint8_t>(Mac(space, address + i, 1));
      }
      break;
    }
    case qmdrv::kOidDirectWrite: {
      const int space = p[qmdrv::block::kSpace];
      const std::uint16_t length = std::min<std::uint16_t>(U16(p + 2), 4096);
      const std::uint8_t mask = p[qmdrv::block::kByteEnable];
      const int lastDword = (length - 1) / 4;
      // WriteMacAt takes a pointer to bool, which a std::vector<bool> cannot supply. The mask is
      // decoded by the same rule as for the log line, so the line matches what is stored.
      std::unique_ptr<bool[]> enabled(new bool[length]);
      for (int i = 0; i < length; ++i) {
        const int dword = i / 4;
        enabled[i] = dword == 0 ? (mask >> (i % 4)) & 1 : dword == lastDword ? (mask >> (4 + i % 4)) & 1 : true;
      }
      WriteMacAt(space, U16(p), p + qmdrv::block::kData, enabled.get(), length);
      break;
    }
    case qmdrv::kOidReadGphyOcp:
      Put16(p + 2, ReadGphyReg(U16(p)));
      break;
    case qmdrv::kOidWriteGphyOcp:
      gphy_[U16(p)] = U16(p + 2);
      break;
    case qmdrv::kOidReadPciCfg:
      // Copies no more than the request has room for and no more than the 256 bytes held.
      std::memcpy(p, pci, std::min<std::size_t>(n, sizeof pci));
      break;
    case qmdrv::kOidUsbBcdDevice:
      Put32(p, bcdDevice);
      break;
    case qmdrv::kOidGenLinkSpeed: {
      // Past the end the index stays on the last entry: with two speeds, the third query gives the
      // second again. The list must not be empty, or size() - 1 would wrap.
      const std::size_t i = std::min(linkSpeedIndex_, linkSpeedUnits.size() - 1);
      ++linkSpeedIndex_;
      Put32(p, linkSpeedUnits[i]);
      break;
    }
    // Diagnostic mode, PHY diagnostics, link restart, media status and unknown OIDs change nothing
    // and get their own request bytes back.
    default:
      break;
  }
  return reply;
}

}  // namespace linktest
