// Registers, PHY and bus access: single and block register requests, the USB
// register spaces in blocks of up to 4,096 bytes, PHY registers, the MAC OCP and
// GPHY OCP windows, PCI configuration space and the driver's own reports.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "linkprobe/access/internal.h"
#include "platform/device_io.h"
#include "platform/system.h"

namespace linkprobe {
namespace {

// Turns register, PHY and bus accesses on a network adapter into driver requests. A typical path
// calls DiagOn, packs a fixed byte layout by hand, sends it through Query under an OID that may
// depend on the bus, and copies the answer back only on success. USB MAC registers travel as
// blocks through Direct_USBDirectRead and Direct_USBDirectWrite, PCIe ones as eight-byte requests.
// The MAC OCP and GPHY OCP functions build on Direct_GetMacReg and Direct_WriteMacReg: they write
// a command to a window register and then read that register, so the order of those steps matters.
constexpr std::uint16_t kColorRed = 12;
constexpr std::uint16_t kColorGrey = 7;
constexpr std::uint16_t kColorWhite = 15;

constexpr std::size_t kBlockData = qmdrv::block::kDataSize;  // 4,096
// The two windows are ordinary MAC registers. An OCP address goes into the upper half of the
// 32-bit value and the data sits in the lower 16 bits.
constexpr std::uint16_t kMacOcpWindow = 0xB0;
constexpr std::uint16_t kGphyOcpWindow = 0xB8;
// Bit 31 marks a command as a write. In the GPHY window it also signals completion: it rises when
// a read is done and clears when a write is done.
constexpr std::uint32_t kWindowFlag = 0x80000000u;
// Each poll follows a Sleep(1), so a GPHY window access gives up after roughly 100 ms or more.
constexpr int kWindowPolls = 100;

// The last call decides the state left behind: the console is white after every register message,
// whatever it was before.
void RestoreColors() {
  plat::SetConsoleTextAttribute(kColorGrey);
  plat::SetConsoleTextAttribute(kColorWhite);
}

// Any adapter that IsUsb does not recognise gets the PCIe code. The adapter is examined here, so
// callers turn a null one away first.
std::uint32_t BusOid(const Direct_ADAPTER_INFO* adapter, std::uint32_t usbOid, std::uint32_t pcieOid) {
  return IsUsb(adapter) ? usbOid : pcieOid;
}

// Blocks are 4 KiB; they live on the heap so that threads keep small stacks.
std::unique_ptr<Direct_REG_BLOCK> ZeroBlock() { return std::make_unique<Direct_REG_BLOCK>(); }

// The 4,102 bytes of a block request, packed by hand.
// A block request's payload, on the caller's stack: the register accesses of
// a job send one each, and a heap block per request cost as much as the
// request's own copy through the driver.
using BlockPayload = std::array<std::uint8_t, qmdrv::block::kSize>;
using UsbIoPayload = std::array<std::uint8_t, qmdrv::usbio_block::kSize>;

// The fields are written at named offsets because the packed request need not match the in-memory
// layout of Direct_REG_BLOCK. All of Data is copied, whatever Length says.
void PackBlock(const Direct_REG_BLOCK& block, std::uint8_t* out) {
  PutU16(out + qmdrv::block::kAddress, block.Address);
  PutU16(out + qmdrv::block::kLength, block.Length);
  out[qmdrv::block::kByteEnable] = block.ByteEnable;
  out[qmdrv::block::kSpace] = block.Space;
  std::memcpy(out + qmdrv::block::kData, block.Data, kBlockData);
}

// Replaces the header as well as the data, so a caller's block holds the driver's answer
// afterwards and not what was sent.
void UnpackBlock(const std::uint8_t* in, Direct_REG_BLOCK* block) {
  block->Address = GetU16(in + qmdrv::block::kAddress);
  block->Length = GetU16(in + qmdrv::block::kLength);
  block->ByteEnable = in[qmdrv::block::kByteEnable];
  block->Space = in[qmdrv::block::kSpace];
  std::memcpy(block->Data, in + qmdrv::block::kData, kBlockData);
}

// The block write request alone, without a diagnostic-mode request before it.
bool SendBlockWrite(const Direct_ADAPTER_INFO* adapter, Direct_REG_BLOCK* block) {
  BlockPayload payload{};
  PackBlock(*block, payload.data());
  // Query answers in the same buffer it sends. On failure the block is left as the caller filled
  // it.
  if (!Query(adapter, qmdrv::kOidDirectWrite, payload.data(), static_cast<int>(payload.size()))) return false;
  UnpackBlock(payload.data(), block);
  return true;
}

// Single-register payload: address (u16), size (u16), value (u32).
bool RegisterRequest(Direct_ADAPTER_INFO* adapter, Direct_REG_REQUEST* request, std::uint32_t oid, bool read) {
  // The null tests come before DiagOn, so a bad call sends nothing to the driver.
  if (!adapter || !request) return false;
  if (!DiagOn(adapter)) return false;
  std::uint8_t payload[8];
  // Address and Size are 32-bit-capable fields cut to 16 bits here: an address of 0x1C050 would go
  // out as 0xC050.
  PutU16(payload, static_cast<std::uint16_t>(request->Address));
  PutU16(payload + 2, static_cast<std::uint16_t>(request->Size));
  PutU32(payload + 4, request->Value);
  if (!Query(adapter, oid, payload, 8)) return false;
  // Only a successful read changes the request. After a write, or a failure, Value is still what
  // the caller put there.
  if (read) request->Value = GetU32(payload + 4);
  return true;
}

// USB I/O payload: address (u32), the two fields, 2 zero bytes, value (u32).
bool UsbIoRequest(Direct_ADAPTER_INFO* adapter, Direct_USBIO_REQUEST* request, std::uint32_t oid, bool read) {
  if (!adapter || !request) return false;
  if (!DiagOn(adapter)) return false;
  std::uint8_t payload[12] = {};
  PutU32(payload, request->Address);
  payload[4] = request->Field0;
  payload[5] = request->Field1;
  // A read sends zero here, unlike RegisterRequest, which sends the caller's Value in both
  // directions.
  PutU32(payload + 8, read ? 0 : request->Value);
  if (!Query(adapter, oid, payload, 12)) return false;
  if (read) request->Value = GetU32(payload + 8);
  return true;
}

// Fills the header and data for a write only; the read path packs the header by itself and leaves
// the data zeroed.
void PackUsbIoBlock(const Direct_USBIO_BLOCK& block, std::uint8_t* out) {
  PutU16(out + qmdrv::usbio_block::kAddress, block.Address);
  out[qmdrv::usbio_block::kField0] = block.Field0;
  out[qmdrv::usbio_block::kField1] = block.Field1;
  std::memcpy(out + qmdrv::usbio_block::kData, block.Data, sizeof block.Data);
}

// A u32 query after the diagnostic-mode request, sent in the ON request's
// buffer as the driver left it.
bool ReadAfterDiag(Direct_ADAPTER_INFO* adapter, std::uint32_t oid, std::uint32_t* value) {
  if (!adapter || !value) return false;
  std::uint8_t payload[4];
  // DiagOn fills the payload that the next request sends, so the two calls must share this buffer
  // and stay in this order.
  if (!DiagOn(adapter, payload)) return false;
  if (!Query(adapter, oid, payload, 4)) return false;
  *value = GetU32(payload);
  return true;
}

// A split access would put its second block at A + 4,096; past 0xFFFF the
// 16-bit address would wrap to the bottom of the space.
bool SecondBlockWraps(std::uint16_t alignedAddress) {
  // With an aligned address of 0xEFFC the second block starts at 0xFFFC and fits; with 0xF000 it
  // would start at 0x10000, so every split from there up is refused.
  return static_cast<std::uint32_t>(alignedAddress) + kBlockData > 0xFFFF;
}

// The PCIe MAC register payload: address (u16), width (u16), value (u32).
bool PcieMacRequest(Direct_ADAPTER_INFO* adapter, std::uint32_t oid, std::uint16_t address, std::uint16_t width,
                    std::uint32_t* value) {
  // This path sends its own diagnostic-mode request under the PCIe OID, in addition to the DiagOn
  // its callers have made. If it is refused, the register request is not sent.
  std::uint8_t diag[4];
  PutU32(diag, qmdrv::BuildDiagModeOnCode());
  if (!Query(adapter, qmdrv::kOidPcieDiagMode, diag, 4)) return false;
  std::uint8_t payload[8];
  PutU16(payload, address);
  PutU16(payload + 2, width);
  // The value goes both ways: it is sent as given and replaced by the driver's answer, for writes
  // too. Callers pass a local copy.
  PutU32(payload + 4, *value);
  if (!Query(adapter, oid, payload, 8)) return false;
  *value = GetU32(payload + 4);
  return true;
}

// The fallback is preloaded into the bytes, so a refused PCIe request, which leaves the output
// alone, gives it back. The polling loops pass their last window value for this reason.
std::uint32_t ReadMac32(Direct_ADAPTER_INFO* adapter, std::uint16_t address, std::uint32_t fallback) {
  std::uint8_t bytes[4];
  PutU32(bytes, fallback);
  Direct_GetMacReg(adapter, address, 4, bytes);
  return GetU32(bytes);
}

// The result of the write is dropped, so the OCP functions learn of a failure only through what
// they read afterwards; Direct_WriteMacReg still prints its message.
void WriteMac32(Direct_ADAPTER_INFO* adapter, std::uint16_t address, std::uint32_t value) {
  std::uint8_t bytes[4];
  PutU32(bytes, value);
  Direct_WriteMacReg(adapter, address, 4, bytes);
}

// The GPHY OCP request of a PCIe adapter: address (u16), value (u16).
bool GphyOcpRequest(Direct_ADAPTER_INFO* adapter, std::uint32_t oid, std::uint16_t address, std::uint16_t* value) {
  // The answer overwrites the value on success, also for a write, so a caller that needs the
  // original afterwards must keep it.
  std::uint8_t payload[4];
  PutU16(payload, address);
  PutU16(payload + 2, *value);
  if (!Query(adapter, oid, payload, 4)) return false;
  *value = GetU16(payload + 2);
  return true;
}

}  // namespace
}  // namespace linkprobe

using namespace linkprobe;

extern "C" {

// A failure is printed and returned as 0, which a caller cannot tell from a register that holds 0.
std::uint16_t Direct_ReadPhyUshort(Direct_ADAPTER_INFO* adapter, std::uint16_t phyRegister) {
  std::uint16_t value = 0;
  std::uint8_t payload[6] = {};
  // The register number sits at byte 2 and the value at byte 4; the first two bytes stay zero.
  PutU16(payload + 2, phyRegister);
  // The order of the tests matters: the null test shields DiagOn and BusOid, and the PHY request
  // goes out only in diagnostic mode.
  bool ok = adapter && DiagOn(adapter) &&
            Query(adapter, BusOid(adapter, qmdrv::kOidUsbReadPhy, qmdrv::kOidPcieReadPhy), payload, 6);
  if (ok) {
    value = GetU16(payload + 4);
  } else {
    plat::SetConsoleTextAttribute(kColorRed);
    std::printf("Read PHY Failed\n");
  }
  RestoreColors();
  plat::Sleep(1);
  return value;
}

// Uses the same six-byte layout as the read, with the value filled in, but reports failure through
// its result as well as on the console.
int Direct_WritePhyUshort(Direct_ADAPTER_INFO* adapter, std::uint16_t phyRegister, std::uint16_t value) {
  std::uint8_t payload[6] = {};
  PutU16(payload + 2, phyRegister);
  PutU16(payload + 4, value);
  bool ok = adapter && DiagOn(adapter) &&
            Query(adapter, BusOid(adapter, qmdrv::kOidUsbWritePhy, qmdrv::kOidPcieWritePhy), payload, 6);
  if (!ok) {
    plat::SetConsoleTextAttribute(kColorRed);
    std::printf("Write PHY Failed\n");
  }
  RestoreColors();
  plat::Sleep(1);
  return ok ? 1 : 0;
}

int Direct_API_WriteRegister(Direct_ADAPTER_INFO* adapter, Direct_REG_REQUEST* request) {
  // BusOid looks at the adapter while the arguments are built, before RegisterRequest can test it
  // for null.
  if (!adapter) return 0;
  return RegisterRequest(adapter, request, BusOid(adapter, qmdrv::kOidUsbWriteMacReg, qmdrv::kOidPcieWriteMacReg),
                         false);
}

int Direct_API_ReadRegister(Direct_ADAPTER_INFO* adapter, Direct_REG_REQUEST* request) {
  if (!adapter) return 0;
  return RegisterRequest(adapter, request, BusOid(adapter, qmdrv::kOidUsbReadMacReg, qmdrv::kOidPcieReadMacReg),
                         true);
}

// The OID is fixed to the USB one and does not depend on the adapter, so no null test is needed
// before RegisterRequest makes its own.
int Direct_API_WriteUSBRegister(Direct_ADAPTER_INFO* adapter, Direct_REG_REQUEST* request) {
  return RegisterRequest(adapter, request, qmdrv::kOidUsbWriteReg, false);
}

int Direct_API_ReadUSBRegister(Direct_ADAPTER_INFO* adapter, Direct_REG_REQUEST* request) {
  return RegisterRequest(adapter, request, qmdrv::kOidUsbReadReg, true);
}

int Direct_API_DirectWriteRegister(Direct_ADAPTER_INFO* adapter, Direct_REG_BLOCK* block) {
  if (!adapter || !block) return 0;
  if (!DiagOn(adapter)) return 0;
  // On success the caller's whole block, header included, is replaced by the driver's answer.
  return SendBlockWrite(adapter, block) ? 1 : 0;
}

int Direct_API_DirectReadRegister(Direct_ADAPTER_INFO* adapter, Direct_REG_BLOCK* block) {
  if (!adapter || !block) return 0;
  if (!DiagOn(adapter)) return 0;
  // The header goes out as the caller wrote it, the data zeroed.
  BlockPayload payload{};
  // The data is not packed, so stale contents of the caller's block never reach the driver on a
  // read.
  PutU16(payload.data() + qmdrv::block::kAddress, block->Address);
  PutU16(payload.data() + qmdrv::block::kLength, block->Length);
  payload[qmdrv::block::kByteEnable] = block->ByteEnable;
  payload[qmdrv::block::kSpace] = block->Space;
  if (!Query(adapter, qmdrv::kOidDirectRead, payload.data(), static_cast<int>(payload.size()))) return 0;
  // Only the data comes back; the header keeps the caller's values. All 4,096 bytes are
  // overwritten even when Length is smaller.
  std::memcpy(block->Data, payload.data() + qmdrv::block::kData, kBlockData);
  return 1;
}

int Direct_API_USBIOWriteRegister(Direct_ADAPTER_INFO* adapter, Direct_USBIO_REQUEST* request) {
  return UsbIoRequest(adapter, request, qmdrv::kOidUsbIoWriteReg, false);
}

int Direct_API_USBIOReadRegister(Direct_ADAPTER_INFO* adapter, Direct_USBIO_REQUEST* request) {
  return UsbIoRequest(adapter, request, qmdrv::kOidUsbIoReadReg, true);
}

int Direct_API_USBDirectIOWriteRegister(Direct_ADAPTER_INFO* adapter, Direct_USBIO_BLOCK* block) {
  if (!adapter || !block) return 0;
  if (!DiagOn(adapter)) return 0;
  UsbIoPayload payload{};
  PackUsbIoBlock(*block, payload.data());
  if (!Query(adapter, qmdrv::kOidUsbIoDirectWrite, payload.data(), static_cast<int>(payload.size()))) return 0;
  // The write hands back the driver's version of every field, so a caller that reuses the block
  // for another write must set it up again.
  block->Address = GetU16(payload.data() + qmdrv::usbio_block::kAddress);
  block->Field0 = payload[qmdrv::usbio_block::kField0];
  block->Field1 = payload[qmdrv::usbio_block::kField1];
  std::memcpy(block->Data, payload.data() + qmdrv::usbio_block::kData, sizeof block->Data);
  return 1;
}

int Direct_API_USBDirectIOReadRegister(Direct_ADAPTER_INFO* adapter, Direct_USBIO_BLOCK* block) {
  if (!adapter || !block) return 0;
  if (!DiagOn(adapter)) return 0;
  UsbIoPayload payload{};
  PutU16(payload.data() + qmdrv::usbio_block::kAddress, block->Address);
  payload[qmdrv::usbio_block::kField0] = block->Field0;
  payload[qmdrv::usbio_block::kField1] = block->Field1;
  if (!Query(adapter, qmdrv::kOidUsbIoDirectRead, payload.data(), static_cast<int>(payload.size()))) return 0;
  // As with the larger block read, only the data is taken from the answer. It is untouched if the
  // request fails.
  std::memcpy(block->Data, payload.data() + qmdrv::usbio_block::kData, sizeof block->Data);
  return 1;
}

int Direct_API_ReadbcdDevice(Direct_ADAPTER_INFO* adapter, std::uint32_t* value) {
  std::uint32_t answer = 0;
  // The answer goes to a local first, so the caller's value changes only on success and then holds
  // just the low 16 bits.
  if (!value || !ReadAfterDiag(adapter, qmdrv::kOidUsbBcdDevice, &answer)) return 0;
  *value = answer & 0xFFFF;
  return 1;
}

int Direct_API_ReadbcdUSB(Direct_ADAPTER_INFO* adapter, std::uint32_t* value) {
  return ReadAfterDiag(adapter, qmdrv::kOidUsbBcdUsb, value) ? 1 : 0;
}

int Direct_API_ReadDriverVer(Direct_ADAPTER_INFO* adapter, std::uint32_t* value) {
  return ReadAfterDiag(adapter, qmdrv::kOidGenVendorDriverVersion, value) ? 1 : 0;
}

// Builds the byte enables of a write: the low four bits cover the first dword, the high four the
// last one. Address 1 with length 2 gives 0x06. Address 2 with length 4 ends at 6, so bits 2 and 3
// give 0x0C, the last dword adds 0x30, and the mask is 0x3C.
std::uint8_t Direct_USBDefineMask(std::uint16_t address, std::uint16_t length) {
  const std::uint32_t start = address % 4u;
  const std::uint32_t end = start + length;
  std::uint8_t mask = 0;
  // The loop stops at 4 because only the first dword belongs in the low half.
  for (std::uint32_t bit = start; bit < std::min<std::uint32_t>(end, 4); ++bit) mask |= static_cast<std::uint8_t>(1u << bit);
  if (end <= 4) return mask;
  // Indexed by how many bytes of the last dword are used. Index 0 means the access ends on a dword
  // boundary, so that dword is used whole and the entry is 0xF0, not 0.
  static constexpr std::uint8_t kLastDword[4] = {0xF0, 0x10, 0x30, 0x70};
  return static_cast<std::uint8_t>(mask | kLastDword[(static_cast<std::uint32_t>(address) + length) % 4u]);
}

// Reads any byte range by starting at the dword below it and skipping the extra bytes. Address
// 0x1003 with length 2 requests 5 bytes from 0x1000 and copies from offset 3. Returns 1 only when
// every block was read.
int Direct_USBDirectRead(Direct_ADAPTER_INFO* adapter, std::uint8_t space, std::uint16_t address, void* output,
                         std::uint16_t length) {
  if (length > kBlockData) return 0;
  if (!adapter || (length > 0 && !output)) return 0;
  auto* out = static_cast<std::uint8_t*>(output);
  const std::uint16_t aligned = static_cast<std::uint16_t>(address & ~3u);
  const std::size_t skip = address % 4u;

  // The skipped bytes count against the block, so a range of up to 4,096 bytes can still need two
  // blocks when its address is unaligned.
  if (skip + length <= kBlockData) {
    auto block = ZeroBlock();
    block->Address = aligned;
    block->Length = static_cast<std::uint16_t>(skip + length);
    block->Space = space;
    int result = Direct_API_DirectReadRegister(adapter, block.get());
    // The copy runs whatever the result was. After a refused request the block is still zero, so
    // the caller's buffer is zeroed.
    std::memcpy(out, block->Data + skip, length);
    return result;
  }

  // Checked before the first request, so a range that cannot be completed is refused without any
  // bus access.
  if (SecondBlockWraps(aligned)) return 0;
  // With skip 3 and length 4,096, the first block supplies 4,093 bytes and the second 3. The rest
  // is never more than 3 bytes.
  const std::size_t first = kBlockData - skip;
  const std::size_t rest = skip + length - kBlockData;
  auto block = ZeroBlock();
  block->Address = aligned;
  block->Length = static_cast<std::uint16_t>(kBlockData);
  block->Space = space;
  int firstResult = Direct_API_DirectReadRegister(adapter, block.get());
  std::memcpy(out, block->Data + skip, first);

  // A fresh zeroed block keeps the first block's data from reaching the output if the second read
  // is refused.
  block = ZeroBlock();
  block->Address = static_cast<std::uint16_t>(aligned + kBlockData);
  block->Length = static_cast<std::uint16_t>(rest);
  block->Space = space;
  int secondResult = Direct_API_DirectReadRegister(adapter, block.get());
  std::memcpy(out + first, block->Data, rest);
  // The second read is made even if the first failed; either failure makes the whole call return
  // 0.
  return (firstResult == 1 && secondResult == 1) ? 1 : 0;
}

// Mirrors the read's alignment and split, but adds byte enables so that the padding bytes before
// and after the caller's data are masked out.
int Direct_USBDirectWrite(Direct_ADAPTER_INFO* adapter, std::uint8_t space, std::uint16_t address, const void* input,
                          std::uint16_t length) {
  if (length > kBlockData) return 0;
  if (!adapter || (length > 0 && !input)) return 0;
  const auto* in = static_cast<const std::uint8_t*>(input);
  const std::uint16_t aligned = static_cast<std::uint16_t>(address & ~3u);
  const std::size_t skip = address % 4u;

  if (skip + length <= kBlockData) {
    auto block = ZeroBlock();
    block->Address = aligned;
    // A write covers at least one dword. One byte at offset 1 gives 2, raised to 4, and the mask
    // 0x02 selects the single byte.
    block->Length = static_cast<std::uint16_t>(std::max<std::size_t>(skip + length, 4));
    block->ByteEnable = Direct_USBDefineMask(address, length);
    block->Space = space;
    if (length > 0) std::memcpy(block->Data + skip, in, length);
    // SendBlockWrite does not request diagnostic mode itself, so DiagOn has to come directly
    // before it here.
    if (!DiagOn(adapter)) return 0;
    return SendBlockWrite(adapter, block.get()) ? 1 : 0;
  }

  if (SecondBlockWraps(aligned)) return 0;
  const std::size_t first = kBlockData - skip;
  const std::size_t rest = skip + length - kBlockData;
  auto block = ZeroBlock();
  block->Address = aligned;
  block->Length = static_cast<std::uint16_t>(kBlockData);
  // The mask is built from the unaligned address and the bytes in this block only. With skip 3 and
  // 4,093 bytes it is 0x08 for the first dword and 0xF0 for the last, together 0xF8.
  block->ByteEnable = Direct_USBDefineMask(address, static_cast<std::uint16_t>(first));
  block->Space = space;
  std::memcpy(block->Data + skip, in, first);
  if (!DiagOn(adapter)) return 0;
  bool firstOk = SendBlockWrite(adapter, block.get());

  // SendBlockWrite unpacked the driver's answer into the old block, so the second write starts
  // from a new one.
  block = ZeroBlock();
  block->Address = static_cast<std::uint16_t>(aligned + kBlockData);
  block->Length = static_cast<std::uint16_t>(rest);
  // The second block starts aligned and holds 1 to 3 bytes, so its mask is 0x01, 0x03 or 0x07.
  block->ByteEnable = Direct_USBDefineMask(block->Address, static_cast<std::uint16_t>(rest));
  block->Space = space;
  std::memcpy(block->Data, in + first, rest);
  if (!DiagOn(adapter)) return 0;
  bool secondOk = SendBlockWrite(adapter, block.get());
  // The two writes are not undone as a pair: a result of 0 can mean that one of them did reach the
  // device.
  return (firstOk && secondOk) ? 1 : 0;
}

// Reads through the PLA space in blocks on USB and through one 32-bit request on PCIe. USB
// therefore allows widths up to 4,096, PCIe up to 4. Refused arguments, a failed DiagOn and a too
// wide PCIe read return 0 without the console message.
int Direct_GetMacReg(Direct_ADAPTER_INFO* adapter, std::uint16_t address, std::uint16_t width, void* output) {
  if (!adapter || (width > 0 && !output)) return 0;
  if (!DiagOn(adapter)) return 0;
  bool ok = false;
  if (IsUsb(adapter)) {
    ok = Direct_USBDirectRead(adapter, qmdrv::kSpacePla, address, output, width) == 1;
  } else {
    // The driver answers one 32-bit value; there is nothing wider to copy.
    if (width > 4) return 0;
    std::uint32_t value = 0;
    ok = PcieMacRequest(adapter, qmdrv::kOidPcieReadMacReg, address, width, &value);
    // On PCIe the output is written only after a successful request, which ReadMac32 relies on for
    // its fallback.
    if (ok) {
      std::uint8_t bytes[4];
      PutU32(bytes, value);
      std::memcpy(output, bytes, width);
    }
  }
  if (!ok) {
    plat::SetConsoleTextAttribute(kColorRed);
    std::printf("Read Mac Reg Failed\n");
    plat::SetConsoleTextAttribute(kColorWhite);
  }
  RestoreColors();
  return ok ? 1 : 0;
}

// On PCIe the caller's bytes are gathered into one 32-bit value first; on USB they pass through as
// a block.
int Direct_WriteMacReg(Direct_ADAPTER_INFO* adapter, std::uint16_t address, std::uint16_t width, const void* input) {
  if (!adapter || (width > 0 && !input)) return 0;
  if (!DiagOn(adapter)) return 0;
  bool ok = false;
  if (IsUsb(adapter)) {
    ok = Direct_USBDirectWrite(adapter, qmdrv::kSpacePla, address, input, width) == 1;
  } else {
    const auto* in = static_cast<const std::uint8_t*>(input);
    std::uint32_t value = 0;
    // Only widths of 1, 2 and 4 can be written on PCIe. Others, such as 3, return here with no
    // request sent and no message printed.
    switch (width) {
      case 1: value = in[0]; break;
      case 2: value = GetU16(in); break;
      case 4: value = GetU32(in); break;
      default: return 0;
    }
    ok = PcieMacRequest(adapter, qmdrv::kOidPcieWriteMacReg, address, width, &value);
  }
  if (!ok) {
    plat::SetConsoleTextAttribute(kColorRed);
    std::printf("Write Mac Reg Failed\n");
    plat::SetConsoleTextAttribute(kColorWhite);
  }
  RestoreColors();
  return ok ? 1 : 0;
}

std::uint16_t Direct_ReadMACOCP(Direct_ADAPTER_INFO* adapter, std::uint16_t ocpAddress) {
  // The address is halved into the upper 16 bits. For 0xC0BC that is 0x605E, so 0x605E0000 is
  // written; the result never exceeds 0x7FFF0000, which keeps the write flag clear.
  WriteMac32(adapter, kMacOcpWindow, static_cast<std::uint32_t>(ocpAddress / 2) << 16);
  // The pause lies between command and read; this window is not polled for completion.
  plat::Sleep(1);
  return static_cast<std::uint16_t>(ReadMac32(adapter, kMacOcpWindow, 0));
}

void Direct_WriteMACOCP(Direct_ADAPTER_INFO* adapter, std::uint16_t ocpAddress, std::uint16_t value) {
  // Address, flag and data occupy separate bits, so one 32-bit write carries the whole command.
  WriteMac32(adapter, kMacOcpWindow, kWindowFlag | static_cast<std::uint32_t>(ocpAddress / 2) << 16 | value);
  plat::Sleep(1);
}

std::uint16_t Direct_ReadGPHYOCP(Direct_ADAPTER_INFO* adapter, std::uint16_t ocpAddress) {
  if (!adapter || !DiagOn(adapter)) return 0;
  if (!IsUsb(adapter)) {
    std::uint16_t value = 0;
    // The driver's own GPHY request is tried on every non-USB adapter, but its answer counts only
    // on the PCIe bus type. Otherwise, or when it fails, the window below is used.
    if (GphyOcpRequest(adapter, qmdrv::kOidReadGphyOcp, ocpAddress, &value) && adapter->BusType == qmdrv::kBusPcie) {
      plat::Sleep(1);
      return value;
    }
  }
  // The window: a read command has the flag clear and is done when it rises.
  WriteMac32(adapter, kGphyOcpWindow, static_cast<std::uint32_t>(ocpAddress & 0xFFFE) << 15);
  std::uint32_t window = 0;
  for (int poll = 0; poll < kWindowPolls; ++poll) {
    plat::Sleep(1);
    window = ReadMac32(adapter, kGphyOcpWindow, window);
    if (window & kWindowFlag) break;
  }
  // The low 16 bits of the last value read are returned, whether the flag rose or the polls ran
  // out.
  return static_cast<std::uint16_t>(window);
}

int Direct_WriteGPHYOCP(Direct_ADAPTER_INFO* adapter, std::uint16_t ocpAddress, std::uint16_t value) {
  if (!adapter || !DiagOn(adapter)) return 0;
  if (!IsUsb(adapter)) {
    // The request overwrites its value with the driver's answer. A copy keeps the caller's value
    // intact for the window command and the message below.
    std::uint16_t written = value;
    if (GphyOcpRequest(adapter, qmdrv::kOidWriteGphyOcp, ocpAddress, &written) &&
        adapter->BusType == qmdrv::kBusPcie) {
      plat::Sleep(1);
      return 1;
    }
  }
  // The window: a write command has the flag set and is done when it clears.
  const std::uint32_t command = kWindowFlag | static_cast<std::uint32_t>(ocpAddress & 0xFFFE) << 15 | value;
  WriteMac32(adapter, kGphyOcpWindow, command);
  // Starting from the command keeps the flag set until a read shows it cleared.
  std::uint32_t window = command;
  for (int poll = 0; poll < kWindowPolls; ++poll) {
    plat::Sleep(1);
    window = ReadMac32(adapter, kGphyOcpWindow, window);
    if (!(window & kWindowFlag)) break;
  }
  if (window & kWindowFlag) {
    std::printf("GPHYOCP Flat bit not changed...\nAddr = %08x, data = %08x\n", static_cast<unsigned>(ocpAddress),
                static_cast<unsigned>(value));
    return 0;
  }
  return 1;
}

// Goes out without a DiagOn of its own, as do the other configuration space and PCIe PHY requests
// here.
int Direct_WritePciConfigSpace(Direct_ADAPTER_INFO* adapter, std::uint16_t offset, std::uint16_t width,
                               std::uint32_t value) {
  std::uint8_t payload[8];
  PutU16(payload, offset);
  PutU16(payload + 2, width);
  PutU32(payload + 4, value);
  return Query(adapter, qmdrv::kOidWritePciCfg, payload, 8) ? 1 : 0;
}

// The whole 256-byte space is fetched at once, so the caller's buffer must hold 256 bytes. It is
// untouched on failure.
int Direct_GetPciConfigSpace(Direct_ADAPTER_INFO* adapter, std::uint8_t* config) {
  if (!config) return 0;
  std::uint8_t payload[256] = {};
  if (!Query(adapter, qmdrv::kOidReadPciCfg, payload, 256)) return 0;
  std::memcpy(config, payload, sizeof payload);
  return 1;
}

int Direct_API_WritePCIePhy(Direct_ADAPTER_INFO* adapter, std::uint16_t phyRegister, std::uint16_t value) {
  std::uint8_t payload[4];
  PutU16(payload, phyRegister);
  PutU16(payload + 2, value);
  return Query(adapter, qmdrv::kOidWritePciePhy, payload, 4) ? 1 : 0;
}

// The buffer must have room for 6 bytes and is written only when the request succeeds.
int Direct_API_GetSrcMac(Direct_ADAPTER_INFO* adapter, std::uint8_t* mac) {
  if (!mac) return 0;
  std::uint8_t payload[6] = {};
  if (!Query(adapter, qmdrv::kOid8023CurrentAddress, payload, 6)) return 0;
  std::memcpy(mac, payload, sizeof payload);
  return 1;
}

int Direct_API_SetPktFilterType(Direct_ADAPTER_INFO* adapter, std::uint32_t filter) {
  std::uint8_t payload[4];
  PutU32(payload, filter);
  // This and Direct_API_TriggerHW use Direct_API_SetOID with the adapter's handle in place of
  // Query, and read the last error at once for the message.
  if (Direct_API_SetOID(HandleOf(adapter), qmdrv::kOidGenCurrentPacketFilter, payload, 4)) return 1;
  std::printf("Direct_API_SetPktFilter Error code is %d size is %d   typeis %d\n",
              static_cast<int>(plat::GetLastError()), 4, static_cast<int>(filter));
  return 0;
}

int Direct_API_TriggerHW(Direct_ADAPTER_INFO* adapter, std::uint32_t value) {
  std::uint8_t payload[4];
  PutU32(payload, value);
  if (Direct_API_SetOID(HandleOf(adapter), qmdrv::kOidTriggerHw, payload, 4)) return 1;
  std::printf("Direct_API_TriggerHW Error code is %d\n", static_cast<int>(plat::GetLastError()));
  return 0;
}

int Direct_API_Qlm_DumpDrvInternalVar(Direct_ADAPTER_INFO* adapter, std::uint8_t* output, std::uint16_t length) {
  if (!adapter || (length > 0 && !output)) return 0;
  if (!DiagOn(adapter)) return 0;
  // At least one byte is allocated even for length 0, while the request still carries the real
  // length. The caller's buffer is filled only after success.
  auto payload = std::make_unique<std::uint8_t[]>(length ? length : 1);
  std::memset(payload.get(), 0, length ? length : 1);
  if (!Query(adapter, qmdrv::kOidDumpDrvInternalVar, payload.get(), length)) return 0;
  if (length > 0) std::memcpy(output, payload.get(), length);
  return 1;
}

}  // extern "C"
