// The shared library against the simulated driver: discovery, adapter
// information, register, PHY, OCP, PCI and USB I/O access, the request trace,
// and failing or vanishing devices.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "linkprobe/access/linkprobe.h"
#include "platform/system.h"
#include "platform/testing/sim_harness.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using plat::testing::SimHarness;

// Three USB adapters on two hubs with the register, PHY and link values these
// tests look for. Kept here rather than in benches/demo.bench, which grows with
// the demonstration run.
const char kUsbBench[] = R"(
[adapter]
bus = usb
mac = 02:51:4D:10:00:01
pci_device_id = 0x7385
bcd_device = 0x3000
bcd_usb = 0x0300
hub = 2
port = 3
driver_version = 0xA0001
link = up
link_speed = 1000
rx_octets = 1048576
tx_octets = 524288
# version register and a few identity registers
pla.E610 = 0x5C300000
pla.E612:2 = 0x1234
usb.D800 = 0x00000001
phy.0.2 = 0x001C
phy.0.3 = 0xC916

[adapter]
bus = usb
mac = 02:51:4D:10:00:02
pci_device_id = 0x7385
bcd_device = 0x3000
bcd_usb = 0x0300
hub = 2
port = 4
link = down
pla.E610 = 0x5C300000

[adapter]
bus = usb
mac = 02:51:4D:10:00:03
pci_device_id = 0x7384
bcd_device = 0x2000
bcd_usb = 0x0210
hub = 3
port = 1
link_speed = 100
pla.E610 = 0x4C000000

[netdevice]
friendly = Contoso Gigabit Network Connection
desc = Contoso Gigabit Network Connection
instance = PCI\VEN_C0DE&DEV_1000&SUBSYS_1000C0DE&REV_01\3&2A9F0C11&0&FE
location = PCI bus 0, device 31, function 6
service = e1dexpress
driver = {4d36e972-e325-11ce-bfc1-08002be10318}\0000
)";

// A PCIe adapter next to a USB one, so a test can check that each answers for its own bus. The
// dword pci.00 = 0x73683F1D is stored low byte first, so configuration space starts 1D 3F 68 73:
// the 16-bit words 0x3F1D and then 0x7368.
const char kPcieBench[] = R"(
[adapter]
bus = pcie
mac = 02:51:4D:AA:00:01
pci_device_id = 0x7368
io_base = 0xD000
mac.00E0 = 0xAABBCCDD
ocp.A436 = 0x1357
pci.00 = 0x73683F1D

[adapter]
bus = usb
mac = 02:51:4D:AA:00:02
hub = 4
port = 2
)";

// Keeps the low byte of each UTF-16 unit and stops at the terminating zero, so the text must be
// terminated. The result is right only for ASCII, which is all the device paths compared here
// need.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// Each test starts the simulator with one of the Start functions, then calls OpenAll, and TearDown
// undoes both. The library is driven through the records in list_, while Get asks the simulator
// itself, so a test can compare what the library reports with what the driver holds. One index
// serves both, so the list and the simulator must number adapters in the same order.
class EndToEnd : public ::testing::Test {
 protected:
  // A failed ASSERT returns only from this helper, not from the test. Callers therefore wrap it,
  // StartText and OpenAll in ASSERT_NO_FATAL_FAILURE, or they would go on without a running
  // driver.
  void Start(const std::string& benchFile, bool trace = false) {
    ASSERT_TRUE(sim_.StartWithBenchFile(std::string(QM_BENCHES_DIR) + "/" + benchFile, trace)) << sim_.Error();
  }
  void StartText(const char* bench, bool trace = false) {
    ASSERT_TRUE(sim_.StartWithBench(bench, trace)) << sim_.Error();
  }
  // Discovers the adapters and opens, switches on and describes each of them.
  void OpenAll(int expected) {
    // 16 is the most that discovery lists, so neither array can be overrun. Discovery fills an
    // array of plain records, whose stride differs from that of the version-2 records, hence the
    // second array and the copy in the loop.
    list_ = std::make_unique<Direct_ADAPTER_INFO_V2[]>(16);
    auto plain = std::make_unique<Direct_ADAPTER_INFO[]>(16);
    int count = 0;
    ASSERT_EQ(Direct_API_GetIODeviceObject(plain.get(), &count), 1);
    ASSERT_EQ(count, expected);
    for (int i = 0; i < count; ++i) {
      Direct_ADAPTER_INFO& info = list_[i].Info;
      // The copy replaces the whole record, handle included, so it has to come before Open stores
      // the handle. The calls after it find the handle in the record.
      info = plain[i];
      info.DeviceHandle = Direct_API_Open(info.DevicePath);
      ASSERT_NE(info.DeviceHandle, INVALID_HANDLE_VALUE);
      ASSERT_EQ(Direct_API_EnableQLMDiag(&info), 1);
      ASSERT_EQ(Direct_API_GetAdapterInfoV2(&list_[i]), 1);
    }
    // Set only once all adapters are ready. If a step above fails, count_ stays 0 and TearDown's
    // loop does not run over records that were never filled.
    count_ = count;
  }
  // Runs after failed tests too. The results of switching off the diagnostic mode are ignored,
  // because some tests leave an adapter removed or hanging. The fault count is read before Stop,
  // while the simulator can still answer, and an empty string means that it counted none.
  void TearDown() override {
    for (int i = 0; i < count_; ++i) {
      Direct_API_DisableQLMDiag(&list_[i].Info);
      Direct_API_Close(list_[i].Info.DeviceHandle);
    }
    EXPECT_EQ(sim_.Violations(), "") << "protocol faults counted by the driver";
    sim_.Stop();
  }
  // Points into list_, so changes made through it stay in the fixture's record, and TearDown
  // closes whatever handle the record holds by then.
  Direct_ADAPTER_INFO* Adapter(int i) { return &list_[i].Info; }
  // For example Get(0, "pla.E86C") sends "get 0 pla.E86C" and returns an answer such as "ok
  // 0x00CDAB00". This bypasses the library under test, and the request trace does not count it.
  std::string Get(int i, const std::string& key) { return sim_.Control("get " + std::to_string(i) + " " + key); }

  SimHarness sim_;
  std::unique_ptr<Direct_ADAPTER_INFO_V2[]> list_;
  int count_ = 0;
};

// The demonstration bench starts, and discovery, open, the diagnostic mode and
// version-2 information work on each of its adapters.
TEST_F(EndToEnd, DemoBenchAdaptersOpenAndDescribeThemselves) {
  ASSERT_NO_FATAL_FAILURE(Start("demo.bench"));
  ASSERT_NO_FATAL_FAILURE(OpenAll(3));
  for (int i = 0; i < 3; ++i) {
    // Discovery reports 2 for a USB adapter and 1 for a PCIe one.
    EXPECT_EQ(Adapter(i)->BusType, 2) << i;
    EXPECT_EQ(Get(i, "diag"), "ok 1") << i;
    EXPECT_NE(list_[i].ServiceName[0], 0) << i;
  }
}

// Follows values from the bench text through each query that should report them. The three
// adapters differ in port, hub and link state, so an answer taken from the wrong adapter shows up.
TEST_F(EndToEnd, UsbBenchDiscoveryAndAdapterInformation) {
  ASSERT_NO_FATAL_FAILURE(StartText(kUsbBench));
  ASSERT_NO_FATAL_FAILURE(OpenAll(3));
  Direct_ADAPTER_INFO* a = Adapter(0);
  // rfind with start position 0 matches only at the very beginning, which makes it a prefix test.
  // Unescaped, the prefix is two backslashes, a dot and two more backslashes, then the object
  // name.
  EXPECT_EQ(Narrow(a->DevicePath).rfind("\\\\.\\\\QuelMarUsbCard{", 0), 0u) << Narrow(a->DevicePath);
  EXPECT_EQ(a->BusType, 2);
  EXPECT_EQ(Get(0, "diag"), "ok 1");
  const std::uint8_t mac[6] = {0x02, 0x51, 0x4D, 0x10, 0x00, 0x01};
  EXPECT_EQ(std::memcmp(a->MacAddress, mac, 6), 0);
  EXPECT_EQ(a->PciDeviceId, 0x7385);
  EXPECT_EQ(a->Location.Usb.Port, 3);
  EXPECT_EQ(a->Location.Usb.Hub, 2);
  EXPECT_EQ(Adapter(1)->Location.Usb.Port, 4);
  EXPECT_EQ(Adapter(2)->Location.Usb.Hub, 3);

  // Version 1 and Ex on a copy of the record give the same identity.
  Direct_ADAPTER_INFO v1 = *a;
  // The copy already holds the right name. Clearing it first means that the comparison below can
  // succeed only if the call fills it in again.
  std::memset(v1.AdapterName, 0, sizeof v1.AdapterName);
  EXPECT_EQ(Direct_API_GetAdapterInfo(&v1), 1);
  EXPECT_STREQ(v1.AdapterName, a->AdapterName);
  EXPECT_EQ(v1.Location.Usb.Port, 3);
  auto ex = std::make_unique<Direct_ADAPTER_INFO_V2>();
  // Only the Info part is supplied. The rest of the record starts as zeros, so a nonzero service
  // name or driver key must come from the call.
  ex->Info = *a;
  EXPECT_EQ(Direct_API_GetAdapterInfoEx(ex.get()), 1);
  EXPECT_NE(ex->ServiceName[0], 0);
  EXPECT_NE(ex->DriverKeyName[0], 0);
  EXPECT_EQ(ex->Info.Location.Usb.Hub, 2);

  std::uint8_t stats[152] = {};
  ASSERT_EQ(Direct_API_GetStatistics(a, stats), 1);
  std::uint64_t rx = 0, tx = 0;
  // The 64-bit counters for received and sent octets lie at offsets 24 and 56 of the 152-byte
  // answer. They are copied out with memcpy because a byte array need not be aligned for 64-bit
  // reads.
  std::memcpy(&rx, stats + 24, 8);
  std::memcpy(&tx, stats + 56, 8);
  EXPECT_EQ(rx, 1048576u);
  EXPECT_EQ(tx, 524288u);
  std::uint64_t xmit = 0;
  std::uint32_t count = 0;
  // This pseudo OID picks the sent octets out of the statistics. The caller gets 8 bytes, yet the
  // count comes back as 152, the size of the full statistics buffer above.
  ASSERT_EQ(Direct_API_GetOID(a->DeviceHandle, 0xFF746001, &xmit, 8, &count), 1);
  EXPECT_EQ(xmit, 524288u);
  EXPECT_EQ(count, 152u);

  std::uint32_t value = 0;
  EXPECT_EQ(Direct_API_ReadbcdDevice(a, &value), 1);
  EXPECT_EQ(value, 0x3000u);
  EXPECT_EQ(Direct_API_ReadbcdUSB(a, &value), 1);
  EXPECT_EQ(value, 0x0300u);
  EXPECT_EQ(Direct_API_ReadDriverVer(a, &value), 1);
  EXPECT_EQ(value, 0xA0001u);
  EXPECT_EQ(Direct_API_IsLink(a), 1);
  EXPECT_EQ(Direct_API_IsLink(Adapter(1)), 0);
  std::uint8_t src[6] = {};
  EXPECT_EQ(Direct_API_GetSrcMac(a, src), 1);
  EXPECT_EQ(std::memcmp(src, mac, 6), 0);
}

TEST_F(EndToEnd, SeventeenAdaptersListSixteen) {
  ASSERT_NO_FATAL_FAILURE(Start("seventeen.bench"));
  const std::vector<std::string> objects = sim_.DeviceNames();
  ASSERT_EQ(objects.size(), 17u);
  // One record more than the list holds, to show that discovery stops at 16;
  // every record starts as a pattern that discovery may change only in the
  // path and bus type of the entries it fills.
  constexpr unsigned char kPattern = 0xA5;
  auto plain = std::make_unique<Direct_ADAPTER_INFO[]>(17);
  std::memset(plain.get(), kPattern, 17 * sizeof(Direct_ADAPTER_INFO));
  int count = 0;
  // More adapters than the list can hold is not an error: the call still returns 1 and the count
  // stops at 16.
  EXPECT_EQ(Direct_API_GetIODeviceObject(plain.get(), &count), 1);
  EXPECT_EQ(count, 16);

  // The listing is in name order: the first 16 objects are listed, the 17th not.
  for (int i = 0; i < 16; ++i) {
    const Direct_ADAPTER_INFO& e = plain[i];
    EXPECT_EQ(Narrow(e.DevicePath), "\\\\.\\\\" + objects[i]) << i;
    EXPECT_EQ(e.BusType, 2) << i;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&e);
    // The written part of the path includes its terminator: a path of n characters takes 2 * (n +
    // 1) bytes. The rest of the path array must still hold the pattern, so discovery may not clear
    // or pad it.
    const std::size_t pathEnd = offsetof(Direct_ADAPTER_INFO, DevicePath) +
                                (Narrow(e.DevicePath).size() + 1) * sizeof(char16_t);
    for (std::size_t b = 0; b < sizeof e; ++b) {
      const bool written = (b >= offsetof(Direct_ADAPTER_INFO, DevicePath) && b < pathEnd) ||
                           (b >= offsetof(Direct_ADAPTER_INFO, BusType) &&
                            b < offsetof(Direct_ADAPTER_INFO, BusType) + sizeof e.BusType);
      if (!written) {
        ASSERT_EQ(bytes[b], kPattern) << "entry " << i << " byte " << b;
      }
    }
    // This test does not use OpenAll, so TearDown has no handles to close and each one is closed
    // here.
    HANDLE h = Direct_API_Open(e.DevicePath);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << i;
    Direct_API_Close(h);
  }
  // The record past the end of the list must be untouched in every byte. A write here would
  // overrun the array of a caller that provides 16 records.
  const auto* last = reinterpret_cast<const unsigned char*>(&plain[16]);
  for (std::size_t b = 0; b < sizeof(Direct_ADAPTER_INFO); ++b) ASSERT_EQ(last[b], kPattern) << "byte " << b;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Narrow(plain[i].DevicePath).find(objects[16]), std::string::npos);
}

TEST_F(EndToEnd, RegisterBlocksInBothSpacesWithByteEnables) {
  ASSERT_NO_FATAL_FAILURE(StartText(kUsbBench));
  ASSERT_NO_FATAL_FAILURE(OpenAll(3));
  Direct_ADAPTER_INFO* a = Adapter(0);
  const std::uint8_t two[2] = {0xAB, 0xCD};
  // Address 0xE86D is byte 1 of the dword at 0xE86C, so AB lands in byte 1 and CD in byte 2,
  // giving 0x00CDAB00. The outer bytes stay as they were. Space 1 is the simulator's "pla" and
  // space 0 its "usb".
  ASSERT_EQ(Direct_USBDirectWrite(a, 1, 0xE86D, two, 2), 1);
  EXPECT_EQ(Get(0, "pla.E86C"), "ok 0x00CDAB00");
  // 0xD806 is byte 2 of the dword at 0xD804, so the same two bytes become its upper half,
  // 0xCDAB0000. The same address in the other space must stay 0, which shows that the space
  // argument is honoured.
  ASSERT_EQ(Direct_USBDirectWrite(a, 0, 0xD806, two, 2), 1);
  EXPECT_EQ(Get(0, "usb.D804"), "ok 0xCDAB0000");
  EXPECT_EQ(Get(0, "pla.D804"), "ok 0x00000000");

  // A split write and read across a block boundary.
  std::vector<std::uint8_t> data(4096);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
  ASSERT_EQ(Direct_USBDirectWrite(a, 0, 0x2002, data.data(), 4096), 1);
  std::vector<std::uint8_t> back(4096);
  ASSERT_EQ(Direct_USBDirectRead(a, 0, 0x2002, back.data(), 4096), 1);
  EXPECT_EQ(back, data);
  // The transfer began at byte 2 of this dword. Bytes 0 and 1 stay 0, data[0] = 0 is byte 2 and
  // data[1] = 13 = 0x0D is byte 3, which makes 0x0D000000.
  EXPECT_EQ(Get(0, "usb.2000"), "ok 0x0D000000");

  // Block requests as the tool builds them.
  auto block = std::make_unique<Direct_REG_BLOCK>();
  block->Address = 0xE610;
  block->Length = 4;
  block->Space = 1;
  ASSERT_EQ(Direct_API_DirectReadRegister(a, block.get()), 1);
  // The bench sets 0xE610 to 0x5C300000, then its upper half to 0x1234.
  EXPECT_EQ(block->Data[1], 0x00);
  // With its upper half replaced, the dword is 0x12340000. Stored low byte first it reads 00 00 34
  // 12, so Data[2] is 0x34.
  EXPECT_EQ(block->Data[2], 0x34);
  EXPECT_EQ(block->Data[3], 0x12);

  std::uint8_t word[4] = {};
  ASSERT_EQ(Direct_GetMacReg(a, 0xE612, 2, word), 1);
  EXPECT_EQ(word[0] | word[1] << 8, 0x1234);
  const std::uint8_t put[4] = {0x78, 0x56, 0x34, 0x12};
  ASSERT_EQ(Direct_WriteMacReg(a, 0xE620, 4, put), 1);
  EXPECT_EQ(Get(0, "pla.E620"), "ok 0x12345678");
}

TEST_F(EndToEnd, PhyOcpAndUsbIo) {
  ASSERT_NO_FATAL_FAILURE(StartText(kUsbBench));
  ASSERT_NO_FATAL_FAILURE(OpenAll(3));
  Direct_ADAPTER_INFO* a = Adapter(0);
  EXPECT_EQ(Direct_ReadPhyUshort(a, 2), 0x001C);
  EXPECT_EQ(Direct_ReadPhyUshort(a, 3), 0xC916);
  // Register 31 selects the PHY page. After 3 is written to it, the write to register 17 lands in
  // page 3, which the simulator shows as phy.3.17.
  ASSERT_EQ(Direct_WritePhyUshort(a, 31, 3), 1);
  ASSERT_EQ(Direct_WritePhyUshort(a, 17, 0x5555), 1);
  EXPECT_EQ(Get(0, "phy.3.17"), "ok 0x5555");
  // Goes back to page 0, since the page selection outlasts the call and would redirect later PHY
  // accesses on this adapter.
  ASSERT_EQ(Direct_WritePhyUshort(a, 31, 0), 1);

  // Each write is checked twice: in the simulator, which proves that the value reached the right
  // place, and by reading it back through the library. A read and a write that share the same
  // wrong address would pass the second check but not the first.
  ASSERT_EQ(Direct_WriteGPHYOCP(a, 0xA436, 0x1357), 1);
  EXPECT_EQ(Get(0, "ocp.A436"), "ok 0x1357");
  EXPECT_EQ(Direct_ReadGPHYOCP(a, 0xA436), 0x1357);
  Direct_WriteMACOCP(a, 0xE010, 0xBEEF);
  EXPECT_EQ(Get(0, "macocp.E010"), "ok 0xBEEF");
  EXPECT_EQ(Direct_ReadMACOCP(a, 0xE010), 0xBEEF);

  Direct_USBIO_REQUEST io{};
  io.Address = 0x0208;
  io.Value = 0x11223344;
  ASSERT_EQ(Direct_API_USBIOWriteRegister(a, &io), 1);
  EXPECT_EQ(Get(0, "usbio.0208"), "ok 0x11223344");
  // Cleared so that the value found after the read must come from the driver and not from the
  // earlier write. The register request below does the same.
  io.Value = 0;
  ASSERT_EQ(Direct_API_USBIOReadRegister(a, &io), 1);
  EXPECT_EQ(io.Value, 0x11223344u);

  Direct_REG_REQUEST reg{0xE630, 4, 0xA5A5A5A5};
  ASSERT_EQ(Direct_API_WriteRegister(a, &reg), 1);
  reg.Value = 0;
  ASSERT_EQ(Direct_API_ReadRegister(a, &reg), 1);
  EXPECT_EQ(reg.Value, 0xA5A5A5A5u);
}

TEST_F(EndToEnd, PcieRegistersConfigurationSpaceAndOcp) {
  ASSERT_NO_FATAL_FAILURE(StartText(kPcieBench));
  ASSERT_NO_FATAL_FAILURE(OpenAll(2));
  // Discovery lists PCIe and USB objects in name order; find the PCIe one.
  int p = Adapter(0)->BusType == 1 ? 0 : 1;
  Direct_ADAPTER_INFO* a = Adapter(p);
  ASSERT_EQ(a->BusType, 1);
  EXPECT_EQ(a->Location.IoBase, 0xD000u);

  std::uint8_t value[4] = {};
  ASSERT_EQ(Direct_GetMacReg(a, 0xE0, 4, value), 1);
  // The top byte is widened to unsigned before the shift, because 0xAA << 24 does not fit in a
  // signed int.
  EXPECT_EQ(value[0] | value[1] << 8 | value[2] << 16 | static_cast<std::uint32_t>(value[3]) << 24, 0xAABBCCDDu);
  const std::uint8_t put[2] = {0x34, 0x12};
  // Two bytes at 0xE2 replace only the upper half of the dword at 0xE0: 0xAABBCCDD becomes
  // 0x1234CCDD.
  ASSERT_EQ(Direct_WriteMacReg(a, 0xE2, 2, put), 1);
  EXPECT_EQ(Get(p, "mac.00E0"), "ok 0x1234CCDD");

  EXPECT_EQ(Direct_ReadGPHYOCP(a, 0xA436), 0x1357);
  ASSERT_EQ(Direct_WriteGPHYOCP(a, 0xA438, 0x2468), 1);
  EXPECT_EQ(Get(p, "ocp.A438"), "ok 0x2468");

  std::uint8_t config[256] = {};
  ASSERT_EQ(Direct_GetPciConfigSpace(a, config), 1);
  EXPECT_EQ(config[0] | config[1] << 8, 0x3F1D);
  EXPECT_EQ(config[2] | config[3] << 8, 0x7368);
  ASSERT_EQ(Direct_WritePciConfigSpace(a, 0x40, 2, 0xBEEF), 1);
  EXPECT_EQ(Get(p, "pci.40 2"), "ok 0xBEEF");
  ASSERT_EQ(Direct_API_WritePCIePhy(a, 0x10, 0x1234), 1);
  EXPECT_EQ(Get(p, "pciephy.10"), "ok 0x1234");
  // A PCIe driver refuses the USB diagnostic-mode request.
  CaptureStdout();
  EXPECT_EQ(Direct_IsUsbDevice(a), 0);
  EXPECT_EQ(GetCapturedStdout(), "0x1F: Driver retrun STATUS_UNSUCCESSFUL\n");
  // There are two adapters, so 1 - p is the index of the USB one.
  EXPECT_EQ(Direct_IsUsbDevice(Adapter(1 - p)), 1);
}

TEST_F(EndToEnd, ExampleRequestsAppearInTheTraceByteForByte) {
  ASSERT_NO_FATAL_FAILURE(StartText(kUsbBench, true));
  ASSERT_NO_FATAL_FAILURE(OpenAll(3));
  Direct_ADAPTER_INFO* a = Adapter(0);
  // The register is given a nonzero value first, so that the answer in the trace differs from the
  // request, whose value bytes are zero.
  ASSERT_EQ(sim_.Control("set 0 phy.0.9 0x0300"), "ok");
  EXPECT_EQ(Direct_ReadPhyUshort(a, 9), 0x0300);
  ASSERT_EQ(Direct_API_UsbExtDbgFlag(a, 1), 1);
  EXPECT_EQ(Get(0, "ext_dbg"), "ok 1");
  // Drops the five characters in front of the object name (two backslashes, a dot, two
  // backslashes), since trace lines start with the bare name.
  std::string name = Narrow(a->DevicePath).substr(5);
  ASSERT_EQ(name.rfind("QuelMarUsbCard{", 0), 0u) << name;
  bool phySeen = false, flagSeen = false;
  for (const std::string& line : sim_.TraceLines()) {
    // The PHY read: the 14-byte request of the transport example, the value in answer bytes 12 and 13.
    if (line.rfind(name + " 12C818 0B5073FF00000000000009000000 0 ", 0) == 0) {
      phySeen = true;
      // The last field of a trace line is the answer. It repeats the request with register number
      // 9 at byte 10 and ends in 00 03, which is 0x0300 stored low byte first.
      EXPECT_EQ(line.substr(line.rfind(' ') + 1), "0B5073FF00000000000009000003") << line;
    }
    // Direct_API_UsbExtDbgFlag with 1: the 12-byte set request of the transport example.
    if (line.rfind(name + " 12C81C 1A5073FF0000000001000000 0 ", 0) == 0) flagSeen = true;
  }
  EXPECT_TRUE(phySeen);
  EXPECT_TRUE(flagSeen);
}

// Every kind of request (query, set, adapter information V1 and V2, the pseudo
// OIDs, blocks) completed as pending by the driver's `pending` control gives
// exactly the result, byte count and answer that it gives completed at once,
// and the driver traces the same requests and answers.
TEST_F(EndToEnd, PendingRequestsGiveWhatImmediateOnesGive) {
  ASSERT_NO_FATAL_FAILURE(StartText(kUsbBench, true));
  ASSERT_NO_FATAL_FAILURE(OpenAll(3));
  Direct_ADAPTER_INFO* a = Adapter(0);
  const std::string name = Narrow(a->DevicePath).substr(5);

  struct Outcome {
    std::vector<int> results;
    std::vector<std::uint8_t> bytes;
    // Takes raw bytes, so a comparison of two outcomes also covers parts of a record that the call
    // should have left alone. Callers must therefore give every byte a known value beforehand.
    void Add(const void* p, std::size_t n) {
      const auto* b = static_cast<const std::uint8_t*>(p);
      bytes.insert(bytes.end(), b, b + n);
    }
  };
  // The requests each step sends, to arm exactly that many pending answers.
  struct Step {
    const char* what;
    int requests;
  };
  // The counts must match what the library sends. A PHY read or a single block takes two requests,
  // the diagnostic-mode request and then the access, and the four blocks of "split" take eight. If
  // the library starts to send more or fewer, the trace check in the loop fails and this table has
  // to follow.
  const Step steps[] = {{"phy", 2},   {"block", 2}, {"pseudo", 1}, {"stats", 1}, {"v1", 1},
                        {"v2", 1},    {"set", 1},   {"split", 8},  {"mac", 3}};
  // Called twice for each step, so a step must be repeatable: it starts from the same buffers and
  // leaves the driver in a state that gives the second run the same answers.
  auto run = [&](const Step& step) {
    Outcome o;
    const std::string what = step.what;
    if (what == "phy") {
      o.results.push_back(Direct_ReadPhyUshort(a, 3));
    } else if (what == "block") {
      auto block = std::make_unique<Direct_REG_BLOCK>();
      std::memset(block.get(), 0x5A, sizeof *block);
      block->Address = 0xE610;
      block->Length = 16;
      block->ByteEnable = 0;
      block->Space = 1;
      o.results.push_back(Direct_API_DirectReadRegister(a, block.get()));
      o.Add(block.get(), sizeof *block);
    } else if (what == "pseudo") {
      std::uint8_t rcv[8] = {};
      std::uint32_t count = 0xFFFFFFFF;
      o.results.push_back(Direct_API_GetOID(a->DeviceHandle, 0xFF746002, rcv, 8, &count));
      // The byte count is stored among the results, so it has to be equal in both runs and, like
      // the return values, nonzero.
      o.results.push_back(static_cast<int>(count));
      o.Add(rcv, sizeof rcv);
    } else if (what == "stats") {
      std::uint8_t stats[152] = {};
      o.results.push_back(Direct_API_GetStatistics(a, stats));
      o.Add(stats, sizeof stats);
    } else if (what == "v1") {
      Direct_ADAPTER_INFO copy = *a;
      std::memset(copy.AdapterName, 0, sizeof copy.AdapterName);
      CaptureStdout();
      o.results.push_back(Direct_API_GetAdapterInfo(&copy));
      EXPECT_EQ(GetCapturedStdout(), "");
      o.Add(&copy, sizeof copy);
    } else if (what == "v2") {
      auto copy = std::make_unique<Direct_ADAPTER_INFO_V2>();
      // Only the handle, path and bus type are supplied. The 0x33 filling makes visible which
      // bytes the call writes, and the two runs must agree on those as well.
      std::memset(copy.get(), 0x33, sizeof *copy);
      copy->Info.DeviceHandle = a->DeviceHandle;
      std::memcpy(copy->Info.DevicePath, a->DevicePath, sizeof a->DevicePath);
      copy->Info.BusType = a->BusType;
      o.results.push_back(Direct_API_GetAdapterInfoV2(copy.get()));
      o.Add(copy.get(), sizeof *copy);
    } else if (what == "set") {
      o.results.push_back(Direct_API_UsbExtDbgFlag(a, 7));
    } else if (what == "split") {
      // 4,096 bytes at an address with s = 2: two blocks written, two read.
      std::vector<std::uint8_t> data(4096);
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
      o.results.push_back(Direct_USBDirectWrite(a, 0, 0x3002, data.data(), 4096));
      std::vector<std::uint8_t> back(4096);
      o.results.push_back(Direct_USBDirectRead(a, 0, 0x3002, back.data(), 4096));
      o.Add(back.data(), back.size());
    } else if (what == "mac") {
      std::uint8_t word[2] = {};
      o.results.push_back(Direct_GetMacReg(a, 0xE612, 2, word));
      o.Add(word, sizeof word);
    }
    return o;
  };

  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::size_t traceBefore = sim_.TraceLines().size();
    const Outcome immediate = run(step);
    std::vector<std::string> lines = sim_.TraceLines();
    // Checks the table before its count is used to arm the pending answers: too few would let some
    // requests complete at once, too many would be left over for the next step.
    ASSERT_EQ(lines.size() - traceBefore, static_cast<std::size_t>(step.requests));
    const std::vector<std::string> immediateLines(lines.begin() + static_cast<long>(traceBefore), lines.end());

    ASSERT_EQ(sim_.Control("pending 0 " + std::to_string(step.requests)), "ok");
    const Outcome pending = run(step);
    // Every request of the step took the pending path.
    EXPECT_EQ(Get(0, "pending_left"), "ok 0");
    lines = sim_.TraceLines();
    ASSERT_EQ(lines.size() - traceBefore, static_cast<std::size_t>(2 * step.requests));
    const std::vector<std::string> pendingLines(lines.begin() + static_cast<long>(traceBefore) + step.requests,
                                                lines.end());

    EXPECT_EQ(pending.results, immediate.results);
    for (int r : immediate.results) EXPECT_NE(r, 0);
    EXPECT_EQ(pending.bytes, immediate.bytes);
    EXPECT_EQ(pendingLines, immediateLines);
    for (const std::string& line : pendingLines) EXPECT_EQ(line.rfind(name + " ", 0), 0u) << line;
  }
}

// A pending request whose wait fails: the query and set report as the transport
// says, version 2 leaves the caller's record as it was, and the handle goes on
// working.
TEST_F(EndToEnd, PendingRequestsWhoseWaitFails) {
  ASSERT_NO_FATAL_FAILURE(StartText(kUsbBench));
  ASSERT_NO_FATAL_FAILURE(OpenAll(3));
  Direct_ADAPTER_INFO* a = Adapter(0);

  // Arms one request on adapter 0 to complete as pending and its wait to end with error 1167. The
  // statistics query sends one request, so it is the one hit.
  ASSERT_EQ(sim_.Control("pending 0 1 1167"), "ok");
  std::uint8_t stats[152];
  // The filling shows that a failed query writes nothing to the caller's buffer. The query also
  // prints nothing, whereas the set request below reports its error code.
  std::memset(stats, 0xEE, sizeof stats);
  CaptureStdout();
  EXPECT_EQ(Direct_API_GetStatistics(a, stats), 0);
  EXPECT_EQ(GetCapturedStdout(), "");
  for (std::uint8_t b : stats) ASSERT_EQ(b, 0xEE);

  ASSERT_EQ(sim_.Control("pending 0 1 995"), "ok");
  CaptureStdout();
  EXPECT_EQ(Direct_API_UsbExtDbgFlag(a, 1), 0);
  EXPECT_EQ(GetCapturedStdout(), "Direct_API_SetOID: ErrorCode=995\n");

  auto before = std::make_unique<Direct_ADAPTER_INFO_V2>(list_[0]);
  ASSERT_EQ(sim_.Control("pending 0 1 1167"), "ok");
  CaptureStdout();
  EXPECT_EQ(Direct_API_GetAdapterInfoV2(&list_[0]), 0);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(std::memcmp(before.get(), &list_[0], sizeof list_[0]), 0);

  ASSERT_EQ(sim_.Control("pending 0 1 1167"), "ok");
  Direct_ADAPTER_INFO v1 = *a;
  CaptureStdout();
  EXPECT_EQ(Direct_API_GetAdapterInfo(&v1), 0);
  // Unlike version 2, version 1 prints a message when its wait fails, naming the bytes received
  // and the record size it expected.
  EXPECT_EQ(GetCapturedStdout(), "Error (BytesReturned=0, size of Direct_ADAPTER_INFO=1024)\n");

  // All armed failures have been used up, so the read that follows is an ordinary one and shows
  // that the handle survived them.
  EXPECT_EQ(Get(0, "pending_left"), "ok 0");
  EXPECT_EQ(Direct_ReadPhyUshort(a, 2), 0x001C);
}

// A request the driver never completes is given up at the request time
// limit (lowered here): it fails as a lost adapter (error 1167), and so does
// every later request on that handle, at once; the other adapters go on.
TEST_F(EndToEnd, RequestThatNeverCompletesIsGivenUp) {
  ASSERT_NO_FATAL_FAILURE(StartText(kUsbBench));
  ASSERT_NO_FATAL_FAILURE(OpenAll(3));
  // Taken before adapter 0 hangs, to compare with the same read on the untouched adapter
  // afterwards.
  const std::uint16_t other = Direct_ReadPhyUshort(Adapter(1), 2);
  ::setenv("QM_REQUEST_TIMEOUT_MS", "250", 1);
  ASSERT_EQ(sim_.Control("hang 0 always"), "ok");
  CaptureStdout();
  const std::int64_t t0 = plat::MonotonicNanoseconds();
  EXPECT_EQ(Direct_API_UsbExtDbgFlag(Adapter(0), 1), 0);
  const std::int64_t first = (plat::MonotonicNanoseconds() - t0) / 1000000;
  EXPECT_EQ(Direct_API_UsbExtDbgFlag(Adapter(0), 1), 0);
  const std::int64_t both = (plat::MonotonicNanoseconds() - t0) / 1000000;
  EXPECT_EQ(GetCapturedStdout(), "Direct_API_SetOID: ErrorCode=1167\nDirect_API_SetOID: ErrorCode=1167\n");
  ::unsetenv("QM_REQUEST_TIMEOUT_MS");
  // At least 250 ms shows that the first request waited out the whole limit, and the wide upper
  // bound allows for a slow machine. The second must take under 100 ms, less than the limit, so it
  // cannot have waited again.
  EXPECT_GE(first, 250);
  EXPECT_LT(first, 3000);
  EXPECT_LT(both - first, 100) << "the second request failed at once";
  EXPECT_EQ(Direct_ReadPhyUshort(Adapter(1), 2), other);
}

TEST_F(EndToEnd, FailingPendingAndRemovedDevices) {
  ASSERT_NO_FATAL_FAILURE(StartText(kUsbBench));
  ASSERT_NO_FATAL_FAILURE(OpenAll(3));
  Direct_ADAPTER_INFO* a = Adapter(0);

  ASSERT_EQ(sim_.Control("fail 0 1 31"), "ok");
  CaptureStdout();
  // The armed error 31 is the 0x1F in the printed text. The set request below prints its code in
  // decimal instead.
  EXPECT_EQ(Direct_API_EnableQLMDiag(a), 0);
  EXPECT_EQ(GetCapturedStdout(), "0x1F: Driver retrun STATUS_UNSUCCESSFUL\n");
  ASSERT_EQ(sim_.Control("fail 0 1 87"), "ok");
  CaptureStdout();
  EXPECT_EQ(Direct_API_UsbExtDbgFlag(a, 1), 0);
  EXPECT_EQ(GetCapturedStdout(), "Direct_API_SetOID: ErrorCode=87\n");

  // Pending requests give what immediate ones give.
  std::uint16_t immediate = Direct_ReadPhyUshort(a, 2);
  // Two answers are armed because one PHY read sends two requests.
  ASSERT_EQ(sim_.Control("pending 0 2"), "ok");
  EXPECT_EQ(Direct_ReadPhyUshort(a, 2), immediate);
  ASSERT_EQ(sim_.Control("pending 0 1 1167"), "ok");
  CaptureStdout();
  EXPECT_EQ(Direct_API_PHYDiagStart(a), 0);
  EXPECT_EQ(GetCapturedStdout(), "");

  // Works on a copy, so the fixture's record keeps its real handle for the calls below and for
  // TearDown.
  Direct_ADAPTER_INFO closed = *a;
  closed.DeviceHandle = INVALID_HANDLE_VALUE;
  CaptureStdout();
  EXPECT_EQ(Direct_API_EnableQLMDiag(&closed), 0);
  // A failed PHY read returns 0, which is also a possible register value, so the message is what
  // tells the two apart. The diagnostic-mode call before it fails without printing.
  EXPECT_EQ(Direct_ReadPhyUshort(&closed, 2), 0);
  EXPECT_EQ(GetCapturedStdout(), "Read PHY Failed\n");

  // A device that vanishes fails its requests and cannot be opened again.
  ASSERT_EQ(sim_.Control("remove-after 1 0"), "ok");
  Direct_ADAPTER_INFO* gone = Adapter(1);
  CaptureStdout();
  EXPECT_EQ(Direct_API_EnableQLMDiag(gone), 0);
  EXPECT_EQ(Direct_API_UsbExtDbgFlag(gone, 1), 0);
  HANDLE again = Direct_API_Open(gone->DevicePath);
  std::string out = GetCapturedStdout();
  EXPECT_EQ(again, INVALID_HANDLE_VALUE);
  // The error code of the failed set request is left open, while the open must report exactly 2.
  EXPECT_NE(out.find("Direct_API_SetOID: ErrorCode="), std::string::npos) << out;
  EXPECT_NE(out.find("Direct_API_Open: ErrorCode=2\n"), std::string::npos) << out;
}

// Answers the driver reports short: a register block, a PHY read and an OID
// query fail instead of handing back what the buffer held before.
TEST_F(EndToEnd, ShortAnswersAreFailedReads) {
  ASSERT_NO_FATAL_FAILURE(StartText(kUsbBench));
  ASSERT_NO_FATAL_FAILURE(OpenAll(3));
  Direct_ADAPTER_INFO* a = Adapter(0);
  auto block = std::make_unique<Direct_REG_BLOCK>();
  block->Address = 0xE610;
  block->Length = 4;
  block->Space = 1;
  // A marker that differs from the register's real byte, 0x34. It must survive the short answer
  // and be replaced by the full one.
  block->Data[2] = 0xEE;
  // The diagnostic-mode request first (answered whole), then the block.
  ASSERT_EQ(sim_.Control("short 0 2 40"), "ok");
  EXPECT_EQ(Direct_API_DirectReadRegister(a, block.get()), 0);
  EXPECT_EQ(block->Data[2], 0xEE);
  ASSERT_EQ(Direct_API_DirectReadRegister(a, block.get()), 1);
  EXPECT_EQ(block->Data[2], 0x34);

  // The PHY value sits in answer bytes 12 and 13, so an answer of 12 bytes ends just before it.
  ASSERT_EQ(sim_.Control("short 0 2 12"), "ok");
  CaptureStdout();
  EXPECT_EQ(Direct_ReadPhyUshort(a, 2), 0);
  EXPECT_EQ(GetCapturedStdout(), "Read PHY Failed\n");
  EXPECT_EQ(Direct_ReadPhyUshort(a, 2), 0x001C);

  std::uint8_t payload[4] = {1, 2, 3, 4};
  std::uint32_t count = 0;
  ASSERT_EQ(sim_.Control("short 0 1 9"), "ok");
  EXPECT_EQ(Direct_API_GetOID(a->DeviceHandle, 0xFF735017, payload, 4, &count), 0);
  // Of the 9 bytes reported, 8 come before the payload, so the count is 1 although the query
  // fails. The second payload byte keeps the caller's 2.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(payload[1], 2);
}

TEST_F(EndToEnd, SixteenThreadsOnSixteenAdapters) {
  ASSERT_NO_FATAL_FAILURE(Start("sixteen.bench"));
  ASSERT_NO_FATAL_FAILURE(OpenAll(16));
  // Each thread counts in its own element, so no lock is needed, and the main thread reads the
  // counts only after joining them all.
  int failures[16] = {};
  std::vector<std::thread> workers;
  for (int t = 0; t < 16; ++t) {
    // t is captured by value because the loop changes it while the threads run. All threads use
    // the same register address, each on its own adapter.
    workers.emplace_back([this, t, &failures] {
      Direct_ADAPTER_INFO* a = Adapter(t);
      for (int i = 0; i < 200; ++i) {
        // The thread number in the top byte and the round below it make every value unique, so
        // data from another adapter or an earlier round is noticed. Thread 3 in round 199 writes
        // 0x030000C7.
        const std::uint32_t v = static_cast<std::uint32_t>(t << 24 | i);
        std::uint8_t out[4];
        std::memcpy(out, &v, 4);
        std::uint8_t in[4] = {};
        if (Direct_USBDirectWrite(a, 1, 0xE620, out, 4) != 1 || Direct_USBDirectRead(a, 1, 0xE620, in, 4) != 1 ||
            std::memcmp(in, out, 4) != 0) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  for (int t = 0; t < 16; ++t) {
    EXPECT_EQ(failures[t], 0) << "adapter " << t;
    char expected[32];
    // The last round is 199, so each register must end with that round's value for its own thread,
    // such as 0x030000C7 on adapter 3.
    std::snprintf(expected, sizeof expected, "ok 0x%08X", static_cast<unsigned>(t << 24 | 199));
    EXPECT_EQ(Get(t, "pla.E620"), expected);
  }
}

}  // namespace
