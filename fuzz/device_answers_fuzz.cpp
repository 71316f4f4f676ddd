// Device answers through Linkprobe: every request the library sends is
// answered from the input (failure, pending completion whose wait may fail,
// short byte counts, answer bytes over the echoed request), and the library's
// readers of adapter information, registers, PHY, OCP windows, PCI
// configuration, statistics, chip type, link and cable test run on them.
#include <algorithm>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "linkprobe/access/driver_protocol.h"
#include "linkprobe/access/linkprobe.h"
#include "linkprobe/access/linkprobe_link.h"
#include "platform/testing/fake_device.h"

namespace {

using plat::testing::FakeReply;
using plat::testing::FakeRequest;

constexpr std::uint32_t kErrors[] = {31, 1167, 87, 995, 122};

// The first byte read picks the reply: the low three bits choose failure (0), pending completion
// (1) or a plain answer, and the high bits add variations. For example, 0x91 gives 0x91 % 8 = 1,
// so the request pends; 0x10 makes its wait fail with a listed error, and 0x80 later replaces the
// byte count.
FakeReply Answer(qmfuzz::Input& in, const FakeRequest& r) {
  FakeReply reply;
  reply.answer = r.input;
  if (in.empty()) return reply;  // the input is used up: plain echoes end the run
  const std::uint8_t kind = in.U8();
  switch (kind % 8) {
    case 0: reply.status = kErrors[in.U8() % std::size(kErrors)]; return reply;
    case 1:
      reply.pending = true;
      if (kind & 0x10) reply.waitStatus = kErrors[in.U8() % std::size(kErrors)];
      break;
    default: break;
  }
  // Answer bytes at an offset of the input's choosing.
  const std::size_t at = in.U16();
  // Each byte lands at an index that depends on its own value and is also folded into the byte at
  // the offset. With an 8-byte answer, at = 10 and b = 3, index 5 becomes 3 and index 2 is XORed
  // with 3. The empty check keeps the modulo from dividing by zero.
  for (std::uint8_t b : in.Bytes(in.U8())) {
    if (reply.answer.empty()) break;
    reply.answer[(at + b) % reply.answer.size()] = b;
    reply.answer[at % reply.answer.size()] ^= b;
  }
  // The count is drawn independently of the answer's length, so the two may disagree.
  if (kind & 0x80) reply.bytes = in.U16();
  // The new length runs from 0 to 15 bytes past the old one; adding 16 also keeps the divisor
  // nonzero for an empty answer.
  if (kind & 0x40) reply.answer.resize(in.U16() % (reply.answer.size() + 16));
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qmfuzz::QuietConsole();
  qmfuzz::Input in(data, size);
  plat::testing::FakeDeviceBackend fake;
  // The callback draws from the same input as the arguments below, so the order of the calls
  // decides which bytes mean what; reordering them changes what a saved input exercises.
  fake.AddDevice(u"FuzzCard", [&in](const FakeRequest& r) { return Answer(in, r); });

  auto v2 = std::make_unique<Direct_ADAPTER_INFO_V2>();
  Direct_ADAPTER_INFO* a = &v2->Info;
  std::memcpy(a->DevicePath, u"\\\\.\\FuzzCard", sizeof u"\\\\.\\FuzzCard");
  a->BusType = in.U8() & 1 ? 1 : 2;
  a->DeviceHandle = Direct_API_Open(a->DevicePath);
  if (a->DeviceHandle == INVALID_HANDLE_VALUE) return 0;

  Direct_API_GetAdapterInfo(a);
  Direct_API_GetAdapterInfoV2(v2.get());
  Direct_GetUSBDrvInstanceInfo(v2.get());
  Direct_IsNetCxDriver(a);
  Direct_API_EnableQLMDiag(a);
  Direct_GetChipType(a);

  // Results are ignored from here on, since a failed request is an ordinary outcome.
  std::uint32_t value = 0;
  Direct_API_ReadbcdDevice(a, &value);
  Direct_API_ReadbcdUSB(a, &value);
  Direct_API_ReadDriverVer(a, &value);
  Direct_ReadPhyUshort(a, static_cast<std::uint16_t>(in.U8() % 32));
  Direct_REG_REQUEST reg{};
  reg.Address = in.U16();
  reg.Size = 4;
  Direct_API_ReadRegister(a, &reg);
  Direct_API_ReadUSBRegister(a, &reg);
  auto block = std::make_unique<Direct_REG_BLOCK>();
  // Clearing the low two bits aligns the address to four bytes, so 0x1237 becomes 0x1234.
  block->Address = static_cast<std::uint16_t>(in.U16() & ~3u);
  block->Length = static_cast<std::uint16_t>(in.U16() % 4097);
  block->Space = in.U8() & 1;
  Direct_API_DirectReadRegister(a, block.get());
  // The 4096 bytes match the largest length that % 4097 can yield below.
  std::vector<std::uint8_t> out(4096);
  Direct_USBDirectRead(a, in.U8() & 1, in.U16(), out.data(), static_cast<std::uint16_t>(in.U16() % 4097));
  // The shift yields widths of 1, 2 or 4 bytes.
  Direct_GetMacReg(a, in.U16(), static_cast<std::uint16_t>(1u << (in.U8() % 3)), out.data());
  Direct_ReadMACOCP(a, in.U16());
  Direct_ReadGPHYOCP(a, in.U16());
  Direct_USBIO_REQUEST io{};
  io.Address = in.U16();
  Direct_API_USBIOReadRegister(a, &io);
  auto ioBlock = std::make_unique<Direct_USBIO_BLOCK>();
  Direct_API_USBDirectIOReadRegister(a, ioBlock.get());
  Direct_GetPciConfigSpace(a, out.data());
  Direct_API_GetSrcMac(a, out.data());
  Direct_API_GetStatistics(a, out.data());
  Direct_API_Qlm_DumpDrvInternalVar(a, out.data(), static_cast<std::uint16_t>(in.U16() % 4096));
  std::uint32_t count = 0;
  std::uint8_t counter[8];
  Direct_API_GetOID(a->DeviceHandle, qmdrv::kOidDirectXmitBytes, counter, 8, &count);

  Direct_IsLink(a, &value);
  Direct_API_GetLinkSpeed(a, &value);
  Direct_API_GetLinkCapability(a, &value);
  Direct_CheckLinkSpeed(a, 1000, &value, in.U8() & 1);
  Direct_API_GetCableStatus(a);
  Direct_API_DisableQLMDiag(a);
  Direct_API_Close(a->DeviceHandle);
  return 0;
}
