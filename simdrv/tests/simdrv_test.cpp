// The simulated driver end to end: every request goes through the real client
// (plat::CreateFileW / DeviceIoControl) to a qm-simdrv child process.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

#include "linkprobe/access/driver_protocol.h"
#include "platform/devprops.h"
#include "platform/testing/sim_harness.h"
#include "platform/utf16.h"
#include "platform/wire.h"
#include "simdrv/tests/client.h"

using namespace simtest;
using plat::testing::SimHarness;

namespace {

constexpr const char* kUsb0 = "QuelMarUsbCard{11111111-2222-3333-4444-555555555501}";
constexpr const char* kUsb1 = "QuelMarUsbCard{11111111-2222-3333-4444-555555555502}";
constexpr const char* kPcie = "QuelMarCard{11111111-2222-3333-4444-555555555503}";

constexpr const char* kBench = R"(
[adapter]
bus = usb
guid = {11111111-2222-3333-4444-555555555501}
mac = 02:51:4D:AA:00:01
pci_device_id = 0x7385
bcd_device = 0x3012
bcd_usb = 0x0310
hub = 2
port = 3
driver_version = 0xA0001
rx_octets = 0x1122334455667788
tx_octets = 0x0102030405060708
pla.E610 = 0x12345C30
usb.D800 = 0xCAFEF00D
phy.0.9 = 0x1234
phy.3.16 = 0x0A0B
ocp.A430 = 0x7777
macocp.E000 = 0x4242
usbio.0100 = 0x89ABCDEF
medium.efuse.size = 64
medium.efuse.fill = 0

[netdevice]
friendly = Other Vendor NIC
desc = Other Vendor NIC

[adapter]
bus = usb
guid = {11111111-2222-3333-4444-555555555502}
mac = 02:51:4D:AA:00:02
hub = 2
port = 4
link = down
netcx = 1

[adapter]
bus = pcie
guid = {11111111-2222-3333-4444-555555555503}
mac = 02:51:4D:AA:00:03
vendor_id = 0x3F1D
pci_device_id = 0x7368
revision = 0x15
io_base = 0xD000
mac.00E0 = 0xAABBCCDD
link_speed = 2500
driver_key = {4d36e972-e325-11ce-bfc1-08002be10318}\0007

[netdevice]
instance = ROOT\NET\0000
)";

class SimDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.StartWithBench(kBench, true)) << sim_.Error(); }
  void TearDown() override {
    for (HANDLE h : handles_) plat::CloseHandle(h);
    sim_.Stop();
  }
  HANDLE OpenOk(const char* name) {
    HANDLE h = Open(name);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << name << " error " << plat::GetLastError();
    if (h != INVALID_HANDLE_VALUE) handles_.push_back(h);
    return h;
  }
  void Close(HANDLE h) {
    handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
    plat::CloseHandle(h);
  }
  std::string Ctl(const std::string& cmd) { return sim_.Control(cmd); }

  SimHarness sim_;
  std::vector<HANDLE> handles_;
};

// ---- presence and open ------------------------------------------------------

TEST_F(SimDriverTest, PresentsOneSocketPerAdapter) {
  EXPECT_EQ(sim_.DeviceNames(), (std::vector<std::string>{kPcie, kUsb0, kUsb1}));
  EXPECT_EQ(Ctl("list"), std::string("ok ") + kUsb0 + " " + kUsb1 + " " + kPcie);
}

TEST_F(SimDriverTest, OpenIsExclusive) {
  HANDLE first = OpenOk(kUsb0);
  EXPECT_EQ(Ctl(std::string("get ") + kUsb0 + " open"), "ok 1");
  EXPECT_EQ(Open(kUsb0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(plat::GetLastError(), 5u);
  // Another adapter is not affected.
  OpenOk(kUsb1);
  Close(first);
  HANDLE again = OpenOk(kUsb0);
  EXPECT_TRUE(DiagOn(again));
}

TEST_F(SimDriverTest, UnknownObjectIsNotFound) {
  EXPECT_EQ(Open("QuelMarUsbCard{00000000-0000-0000-0000-000000000000}"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(plat::GetLastError(), 2u);
}

// ---- diagnostic mode ----------------------------------------------------------

TEST_F(SimDriverTest, DiagModeGatesRegisterAccess) {
  HANDLE h = OpenOk(kUsb0);
  struct Case {
    const char* what;
    std::uint32_t oid;
    std::vector<std::uint8_t> payload;
  };
  const std::vector<Case> gated = {
      {"PHY read", qmdrv::kOidUsbReadPhy, {0, 0, 9, 0, 0, 0}},
      {"PHY write", qmdrv::kOidUsbWritePhy, {0, 0, 9, 0, 1, 0}},
      {"MAC register read", qmdrv::kOidUsbReadMacReg, {0x10, 0xE6, 4, 0, 0, 0, 0, 0}},
      {"USB register read", qmdrv::kOidUsbReadReg, {0x00, 0xD8, 4, 0, 0, 0, 0, 0}},
      {"block read", qmdrv::kOidDirectRead, BlockPayload(0xE610, 4, 0, qmdrv::kSpacePla)},
      {"block write", qmdrv::kOidDirectWrite, BlockPayload(0xE610, 4, 0xF, qmdrv::kSpacePla)},
      {"bcdDevice", qmdrv::kOidUsbBcdDevice, U32Bytes(0)},
      {"bcdUSB", qmdrv::kOidUsbBcdUsb, U32Bytes(0)},
      {"driver version", qmdrv::kOidGenVendorDriverVersion, U32Bytes(0)},
      {"internal variables", qmdrv::kOidDumpDrvInternalVar, std::vector<std::uint8_t>(304, 0)},
      {"USB I/O register", qmdrv::kOidUsbIoReadReg, std::vector<std::uint8_t>(12, 0)},
  };
  for (const Case& c : gated) {
    Reply off = Query(h, c.oid, c.payload);
    EXPECT_FALSE(off.ok) << c.what;
    EXPECT_EQ(off.error, 31u) << c.what;
  }
  // A code that is neither ON nor OFF is refused and changes nothing.
  EXPECT_EQ(Query(h, qmdrv::kOidUsbDiagMode, U32Bytes(0x12345678)).error, 31u);
  EXPECT_EQ(Ctl("get 0 diag"), "ok 0");
  ASSERT_TRUE(DiagOn(h));
  EXPECT_EQ(Ctl("get 0 diag"), "ok 1");
  for (const Case& c : gated) EXPECT_TRUE(Query(h, c.oid, c.payload).ok) << c.what;
  // ON again is accepted; OFF closes the gate again.
  EXPECT_TRUE(DiagOn(h));
  EXPECT_TRUE(Query(h, qmdrv::kOidUsbDiagMode, U32Bytes(qmdrv::BuildDiagModeOffCode())).ok);
  EXPECT_EQ(Query(h, qmdrv::kOidUsbReadPhy, {0, 0, 9, 0, 0, 0}).error, 31u);
}

TEST_F(SimDriverTest, UngatedRequestsAnswerWithDiagOff) {
  HANDLE usb = OpenOk(kUsb0);
  HANDLE pcie = OpenOk(kPcie);
  struct Case {
    const char* what;
    HANDLE h;
    std::uint32_t code;
    std::uint32_t oid;
    std::vector<std::uint8_t> payload;
  };
  const std::vector<Case> cases = {
      {"statistics", usb, qmdrv::kIoctlQueryOid, qmdrv::kOidGenStatistics, std::vector<std::uint8_t>(152, 0)},
      {"current address", usb, qmdrv::kIoctlQueryOid, qmdrv::kOid8023CurrentAddress, std::vector<std::uint8_t>(6, 0)},
      {"packet filter", usb, qmdrv::kIoctlSetOid, qmdrv::kOidGenCurrentPacketFilter, U32Bytes(0xB)},
      {"trigger hw", usb, qmdrv::kIoctlSetOid, qmdrv::kOidTriggerHw, U32Bytes(3)},
      {"driver features", usb, qmdrv::kIoctlQueryOid, qmdrv::kOidDriverFeatures, U32Bytes(0)},
      {"phy diag start", usb, qmdrv::kIoctlQueryOid, qmdrv::kOidPhyDiagStart, U32Bytes(0)},
      {"eri access start", usb, qmdrv::kIoctlQueryOid, qmdrv::kOidEriAccessStart, U32Bytes(0)},
      {"link speed", usb, qmdrv::kIoctlQueryOid, qmdrv::kOidGenLinkSpeed, U32Bytes('y')},
      {"media connect", usb, qmdrv::kIoctlQueryOid, qmdrv::kOidGenMediaConnectStatus, U32Bytes('y')},
      {"enter pg mode", usb, qmdrv::kIoctlSetOid, qmdrv::kOidUsbEnterPgMode, U32Bytes(0)},
      {"PCI config read", pcie, qmdrv::kIoctlQueryOid, qmdrv::kOidReadPciCfg, std::vector<std::uint8_t>(256, 0)},
      {"PCI config write", pcie, qmdrv::kIoctlQueryOid, qmdrv::kOidWritePciCfg, {0x40, 0, 1, 0, 5, 0, 0, 0}},
      {"PCIe PHY write", pcie, qmdrv::kIoctlQueryOid, qmdrv::kOidWritePciePhy, {0x10, 0, 0x34, 0x12}},
  };
  for (const Case& c : cases) {
    Reply r = Ioctl(c.h, c.code, OidBuffer(c.oid, c.payload));
    EXPECT_TRUE(r.ok) << c.what << " error " << r.error;
    EXPECT_EQ(r.bytes, c.payload.size() + 8) << c.what;
  }
  EXPECT_EQ(Ctl("get 0 diag"), "ok 0");
  EXPECT_EQ(Ctl("get 0 packet_filter"), "ok 0x0000000B");
  EXPECT_EQ(Ctl("get 0 pg"), "ok 1");
  EXPECT_EQ(Ctl("get 2 pciephy.10"), "ok 0x1234");
}

TEST_F(SimDriverTest, BusOnlyRequestsAreRefusedOnTheOtherBus) {
  HANDLE usb = OpenOk(kUsb0);
  HANDLE pcie = OpenOk(kPcie);
  ASSERT_TRUE(DiagOn(usb, true));
  ASSERT_TRUE(DiagOn(pcie, false));
  // The USB diagnostic-mode request tells the buses apart.
  EXPECT_EQ(Query(pcie, qmdrv::kOidUsbDiagMode, U32Bytes(qmdrv::BuildDiagModeOnCode())).error, 31u);
  EXPECT_EQ(Query(usb, qmdrv::kOidPcieDiagMode, U32Bytes(qmdrv::BuildDiagModeOnCode())).error, 31u);
  const std::vector<std::uint32_t> usbOnly = {qmdrv::kOidUsbBcdDevice, qmdrv::kOidUsbBcdUsb, qmdrv::kOidUsbReadPhy,
                                              qmdrv::kOidUsbReadMacReg};
  for (std::uint32_t oid : usbOnly) {
    const std::vector<std::uint8_t> payload = {0, 0, 4, 0, 0, 0, 0, 0};
    EXPECT_EQ(Query(pcie, oid, payload).error, 31u) << std::hex << oid;
    EXPECT_TRUE(Query(usb, oid, payload).ok) << std::hex << oid;
  }
  EXPECT_EQ(Set(pcie, qmdrv::kOidUsbExtDbgFlag, U32Bytes(1)).error, 31u);
  EXPECT_EQ(Query(usb, qmdrv::kOidReadPciCfg, std::vector<std::uint8_t>(256, 0)).error, 31u);
  EXPECT_EQ(Query(usb, qmdrv::kOidReadGphyOcp, U32Bytes(0)).error, 31u);
  // Unknown OIDs and a set sent as a query are not supported.
  EXPECT_EQ(Query(usb, 0xFF7FFFFF, U32Bytes(0)).error, 50u);
  EXPECT_EQ(Query(usb, qmdrv::kOidUsbEnterPgMode, U32Bytes(0)).error, 50u);
  // A buffer shorter than the OID header, or a payload too short for the OID.
  EXPECT_EQ(Ioctl(usb, qmdrv::kIoctlQueryOid, {1, 2, 3}).error, 87u);
  EXPECT_EQ(Query(usb, qmdrv::kOidUsbReadPhy, {0, 0}).error, 87u);
}

// ---- register blocks ------------------------------------------------------------

TEST_F(SimDriverTest, BlockWritesHonourByteEnables) {
  HANDLE h = OpenOk(kUsb0);
  ASSERT_TRUE(DiagOn(h));
  struct Case {
    const char* what;
    std::uint16_t address;
    std::uint16_t length;
    std::uint8_t mask;
    std::vector<int> written;  // indices of the block bytes that must change
  };
  const std::vector<Case> cases = {
      {"one dword, byte 0", 0x1000, 4, 0x01, {0}},
      {"one dword, bytes 1-2", 0x1000, 4, 0x06, {1, 2}},
      {"one dword ignores the high nibble", 0x1000, 4, 0xF8, {3}},
      {"one dword, length 3 never writes byte 3", 0x1000, 3, 0x0F, {0, 1, 2}},
      {"two dwords, bytes 2-5", 0x1000, 6, 0x3C, {2, 3, 4, 5}},
      {"two dwords, all", 0x1000, 8, 0xFF, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"two dwords, first whole and byte 7", 0x1000, 8, 0x8F, {0, 1, 2, 3, 7}},
      {"two dwords, last only", 0x1000, 8, 0xF0, {4, 5, 6, 7}},
      {"three dwords, middle whole", 0x1000, 12, 0x18, {3, 4, 5, 6, 7, 8}},
      {"mask 0 writes the middle only", 0x1000, 12, 0x00, {4, 5, 6, 7}},
      {"top of the space", 0xFFF8, 8, 0xFF, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    for (std::uint8_t space : {qmdrv::kSpacePla, qmdrv::kSpaceUsb}) {
      std::vector<std::uint8_t> background(c.length + 4, 0xAA);
      ASSERT_TRUE(BlockWrite(h, c.address, static_cast<std::uint16_t>(c.length), 0xFF, space, background).ok);
      std::vector<std::uint8_t> data(c.length);
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x10 + i);
      Reply w = BlockWrite(h, c.address, c.length, c.mask, space, data);
      ASSERT_TRUE(w.ok) << c.what << " error " << w.error;
      EXPECT_EQ(w.bytes, 8u + qmdrv::block::kSize);
      std::vector<std::uint8_t> got = BlockRead(h, c.address, c.length, space);
      ASSERT_EQ(got.size(), c.length) << c.what;
      for (int i = 0; i < c.length; ++i) {
        bool expectWritten = std::find(c.written.begin(), c.written.end(), i) != c.written.end();
        EXPECT_EQ(got[static_cast<std::size_t>(i)], expectWritten ? 0x10 + i : 0xAA)
            << c.what << " byte " << i << " space " << int(space);
      }
    }
  }
}

// Byte enables that name bytes past the block's length are a protocol fault:
// counted, and the bytes past the length are still never written.
TEST_F(SimDriverTest, ByteEnablesPastTheLengthAreCounted) {
  HANDLE h = OpenOk(kUsb0);
  ASSERT_TRUE(DiagOn(h));
  struct Case {
    std::uint16_t length;
    std::uint8_t mask;
    bool counted;
  } cases[] = {{3, 0x07, false}, {3, 0x0F, true},  {4, 0xF8, false}, {1, 0x01, false}, {1, 0x03, true},
               {6, 0x3F, false}, {6, 0x7F, true},  {5, 0x1F, false}, {5, 0x3F, true},  {4096, 0xFF, false}};
  std::uint64_t expected = 0;
  for (const Case& c : cases) {
    std::vector<std::uint8_t> data(c.length, 0x5A);
    ASSERT_TRUE(BlockWrite(h, 0x2000, c.length, c.mask, qmdrv::kSpacePla, data).ok);
    expected += c.counted;
    EXPECT_EQ(Ctl("get 0 violations"), "ok " + std::to_string(expected)) << c.length << " " << int(c.mask);
  }
  EXPECT_EQ(Ctl("get 0 violation_last"), "ok block write at 0x2000, length 5: byte enables 0x3F past the length");
  EXPECT_EQ(Ctl("get 0 fuse_violations"), "ok 0");
}

TEST_F(SimDriverTest, LongBlocksAndSpacesAreSeparate) {
  HANDLE h = OpenOk(kUsb0);
  ASSERT_TRUE(DiagOn(h));
  std::vector<std::uint8_t> data(4096);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  ASSERT_TRUE(BlockWrite(h, 0xF000, 4096, 0xFF, qmdrv::kSpacePla, data).ok);
  EXPECT_EQ(BlockRead(h, 0xF000, 4096, qmdrv::kSpacePla), data);
  // A mask that drops byte 0 and the last byte of a 4,096-byte block.
  std::vector<std::uint8_t> other(4096, 0x55);
  ASSERT_TRUE(BlockWrite(h, 0xF000, 4096, 0x7E, qmdrv::kSpacePla, other).ok);
  std::vector<std::uint8_t> got = BlockRead(h, 0xF000, 4096, qmdrv::kSpacePla);
  ASSERT_EQ(got.size(), 4096u);
  EXPECT_EQ(got[0], data[0]);
  EXPECT_EQ(got[1], 0x55);
  EXPECT_EQ(got[2048], 0x55);
  EXPECT_EQ(got[4094], 0x55);
  EXPECT_EQ(got[4095], data[4095]);
  // The USB space at the same address is untouched.
  EXPECT_EQ(BlockRead(h, 0xF000, 4096, qmdrv::kSpaceUsb), std::vector<std::uint8_t>(4096, 0));
}

TEST_F(SimDriverTest, BadBlocksAreRefused) {
  HANDLE h = OpenOk(kUsb0);
  ASSERT_TRUE(DiagOn(h));
  struct Case {
    const char* what;
    std::uint16_t address;
    std::uint16_t length;
    std::uint8_t space;
    std::uint32_t error;
  };
  const std::vector<Case> cases = {
      {"length 0", 0x1000, 0, qmdrv::kSpacePla, 87},
      {"length 4097", 0x1000, 4097, qmdrv::kSpacePla, 87},
      {"unaligned", 0x1002, 4, qmdrv::kSpacePla, 87},
      {"past 0xFFFF", 0xFFFC, 8, qmdrv::kSpacePla, 87},
      {"4096 past the end", 0xF004, 4096, qmdrv::kSpaceUsb, 87},
      {"unknown space", 0x1000, 4, 2, 87},
      {"DASH item request", qmdrv::kDashItemRequestAddress, 4, qmdrv::kSpacePla, 50},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> data(4, 0x77);
    Reply w = BlockWrite(h, c.address, c.length, 0xFF, c.space, data);
    EXPECT_FALSE(w.ok) << c.what;
    EXPECT_EQ(w.error, c.error) << c.what;
    std::uint32_t error = 0;
    EXPECT_TRUE(BlockRead(h, c.address, c.length, c.space, &error).empty()) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
  // Each refused block is a protocol fault of the sender (the DASH item
  // request is a request of its own, not a refused block).
  EXPECT_EQ(Ctl("get 0 violations"), "ok 12");
  EXPECT_EQ(Ctl("get 0 violation_last"), "ok block read at 0x1000, length 4: unknown register space");
  // Nothing was written by the refused requests.
  EXPECT_EQ(Ctl("get 0 pla.FFFC"), "ok 0x00000000");
  EXPECT_EQ(Ctl("get 0 pla.1000"), "ok 0x00000000");
  // The last dword of the space is reachable.
  EXPECT_TRUE(WriteDword(h, 0xFFFC, 0x01020304));
  EXPECT_EQ(Ctl("get 0 pla.FFFC"), "ok 0x01020304");
}

// The management controller's item store answers only on a chip 0x0201 in
// register space 0; an unknown item or a length past the item is refused and
// counted; a stored item reads back its first bytes.
TEST_F(SimDriverTest, DashItemStoreOfFamilyEightChips) {
  HANDLE h = OpenOk(kUsb0);
  ASSERT_TRUE(DiagOn(h));
  ASSERT_EQ(Ctl("set 0 chip_code 0x0201"), "ok");
  ASSERT_EQ(Ctl("set 0 dash_item.3 3F1D"), "ok");
  auto read = [&](std::uint8_t code, std::uint16_t length, std::uint8_t space, std::uint32_t* error) {
    Reply r = Query(h, qmdrv::kOidDirectRead, BlockPayload(qmdrv::kDashItemRequestAddress, length, code, space));
    *error = r.error;
    if (!r.ok) return std::vector<std::uint8_t>{};
    auto first = r.buffer.begin() + qmdrv::kOidHeaderSize + qmdrv::block::kData;
    return std::vector<std::uint8_t>(first, first + length);
  };
  std::uint32_t error = 0;
  EXPECT_EQ(read(3, 2, 0, &error), (std::vector<std::uint8_t>{0x3F, 0x1D}));
  EXPECT_EQ(read(3, 2, qmdrv::kSpacePla, &error), std::vector<std::uint8_t>{});
  EXPECT_EQ(error, 50u);  // space 1 is no item request
  EXPECT_EQ(Ctl("get 0 violations"), "ok 0");
  EXPECT_TRUE(read(9, 2, 0, &error).empty());
  EXPECT_EQ(error, 87u);
  EXPECT_TRUE(read(3, 3, 0, &error).empty());
  EXPECT_EQ(error, 87u);
  EXPECT_EQ(Ctl("get 0 violations"), "ok 2");
  EXPECT_EQ(Ctl("get 0 violation_last"), "ok DASH item read of item 3, length 3: past the item");
  // A write stores its first bytes; a failing item fails its requests only.
  EXPECT_TRUE(BlockWrite(h, qmdrv::kDashItemRequestAddress, 2, 4, 0, {0x78, 0x56}).ok);
  EXPECT_EQ(Ctl("get 0 dash_item.4"), "ok 7856");
  ASSERT_EQ(Ctl("set 0 dash_item_fail 4:write"), "ok");
  EXPECT_EQ(BlockWrite(h, qmdrv::kDashItemRequestAddress, 2, 4, 0, {0x11, 0x22}).error, 31u);
  EXPECT_EQ(read(4, 2, 0, &error), (std::vector<std::uint8_t>{0x78, 0x56}));
  EXPECT_EQ(Ctl("get 0 dash_item_writes"), "ok 1");
  EXPECT_NE(Ctl("set 0 dash_item_fail 6"), "ok");
}

// ---- single registers and presets ---------------------------------------------------

TEST_F(SimDriverTest, RegisterPresetsAndSingleRegisters) {
  HANDLE usb = OpenOk(kUsb0);
  HANDLE pcie = OpenOk(kPcie);
  ASSERT_TRUE(DiagOn(usb));
  ASSERT_TRUE(DiagOn(pcie, false));
  EXPECT_EQ(ReadDword(usb, 0xE610), 0x12345C30u);
  EXPECT_EQ(Ctl("get 0 pla.E612 2"), "ok 0x1234");
  // USB MAC register requests reach the PLA space, width by width.
  Reply r = Query(usb, qmdrv::kOidUsbReadMacReg, {0x12, 0xE6, 2, 0, 0, 0, 0, 0});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(U32At(r.buffer, 12), 0x1234u);
  r = Query(usb, qmdrv::kOidUsbReadMacReg, {0x11, 0xE6, 1, 0, 0, 0, 0, 0});
  EXPECT_EQ(U32At(r.buffer, 12), 0x5Cu);
  ASSERT_TRUE(Query(usb, qmdrv::kOidUsbWriteMacReg, {0x20, 0xE6, 2, 0, 0xCD, 0xAB, 0xFF, 0xFF}).ok);
  EXPECT_EQ(Ctl("get 0 pla.E620"), "ok 0x0000ABCD");
  EXPECT_EQ(Query(usb, qmdrv::kOidUsbWriteMacReg, {0x20, 0xE6, 3, 0, 0, 0, 0, 0}).error, 87u);
  EXPECT_EQ(Query(usb, qmdrv::kOidUsbReadMacReg, {0xFE, 0xFF, 4, 0, 0, 0, 0, 0}).error, 87u);
  // USB register requests reach the USB space.
  r = Query(usb, qmdrv::kOidUsbReadReg, {0x00, 0xD8, 4, 0, 0, 0, 0, 0});
  EXPECT_EQ(U32At(r.buffer, 12), 0xCAFEF00Du);
  ASSERT_TRUE(Query(usb, qmdrv::kOidUsbWriteReg, {0x04, 0xD8, 4, 0, 1, 2, 3, 4}).ok);
  EXPECT_EQ(Ctl("get 0 usb.D804"), "ok 0x04030201");
  EXPECT_EQ(Ctl("get 0 pla.D804"), "ok 0x00000000");
  // A PCIe adapter has its own MAC register file.
  r = Query(pcie, qmdrv::kOidPcieReadMacReg, {0xE0, 0x00, 4, 0, 0, 0, 0, 0});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(U32At(r.buffer, 12), 0xAABBCCDDu);
  ASSERT_TRUE(Query(pcie, qmdrv::kOidPcieWriteMacReg, {0x6C, 0x00, 2, 0, 0x12, 0x04, 0, 0}).ok);
  EXPECT_EQ(Ctl("get 2 mac.006C 2"), "ok 0x0412");
  // Run-time presets through the control socket.
  EXPECT_EQ(Ctl("set 0 pla.E630 0x600D"), "ok");
  EXPECT_EQ(ReadDword(usb, 0xE630), 0x600Du);
  EXPECT_EQ(Ctl("set 0 pla.12345 1").rfind("error", 0), 0u);
}

TEST_F(SimDriverTest, UsbIoRegistersAndBlocks) {
  HANDLE h = OpenOk(kUsb0);
  ASSERT_TRUE(DiagOn(h));
  std::vector<std::uint8_t> read = {0x00, 0x01, 0, 0, 0x5A, 0xA5, 0, 0, 0, 0, 0, 0};
  Reply r = Query(h, qmdrv::kOidUsbIoReadReg, read);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(U32At(r.buffer, 16), 0x89ABCDEFu);
  EXPECT_EQ(r.buffer[12], 0x5A);  // the two 8-bit fields come back as sent
  EXPECT_EQ(r.buffer[13], 0xA5);
  ASSERT_TRUE(Query(h, qmdrv::kOidUsbIoWriteReg, {0x08, 0x02, 0, 0, 1, 2, 0, 0, 0x44, 0x33, 0x22, 0x11}).ok);
  EXPECT_EQ(Ctl("get 0 usbio.0208"), "ok 0x11223344");
  EXPECT_EQ(Query(h, qmdrv::kOidUsbIoReadReg, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}).error, 87u);
  std::vector<std::uint8_t> block(qmdrv::usbio_block::kSize, 0);
  block[0] = 0x00;
  block[1] = 0x30;
  block[2] = 7;
  block[3] = 9;
  for (std::size_t i = 0; i < 4096; ++i) block[4 + i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(Query(h, qmdrv::kOidUsbIoDirectWrite, block).ok);
  std::vector<std::uint8_t> readBlock(qmdrv::usbio_block::kSize, 0);
  readBlock[1] = 0x30;
  r = Query(h, qmdrv::kOidUsbIoDirectRead, readBlock);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(std::equal(block.begin() + 4, block.end(), r.buffer.begin() + 12));
}

// ---- the OCP windows ----------------------------------------------------------

TEST_F(SimDriverTest, GphyWindowReadCompletesAfterBusyReads) {
  HANDLE h = OpenOk(kUsb0);
  ASSERT_TRUE(DiagOn(h));
  for (std::uint32_t busy : {0u, 1u, 5u}) {
    ASSERT_EQ(Ctl("set 0 gphy_window_busy " + std::to_string(busy)), "ok");
    ASSERT_TRUE(WriteDword(h, 0x00B8, (0xA430u & 0xFFFE) << 15));  // read command, flag 0
    for (std::uint32_t i = 0; i < busy; ++i) {
      EXPECT_EQ(ReadDword(h, 0x00B8) & 0x80000000u, 0u) << "busy " << busy << " read " << i;
    }
    std::uint32_t done = ReadDword(h, 0x00B8);
    EXPECT_EQ(done & 0x80000000u, 0x80000000u) << "busy " << busy;
    EXPECT_EQ(done & 0xFFFF, 0x7777u);
    EXPECT_EQ((done >> 16) & 0x7FFF, 0xA430u / 2);
  }
}

TEST_F(SimDriverTest, GphyWindowWriteLandsWhenTheFlagClears) {
  HANDLE h = OpenOk(kUsb0);
  ASSERT_TRUE(DiagOn(h));
  ASSERT_EQ(Ctl("set 0 gphy_window_busy 99"), "ok");
  ASSERT_TRUE(WriteDword(h, 0x00B8, 0x80000000u | (0xA436u << 15) | 0x1357));
  for (int i = 0; i < 99; ++i) ASSERT_NE(ReadDword(h, 0x00B8) & 0x80000000u, 0u) << i;
  EXPECT_EQ(ReadDword(h, 0x00B8) & 0x80000000u, 0u);  // the 100th read
  EXPECT_EQ(Ctl("get 0 ocp.A436"), "ok 0x1357");

  // "never": the flag stays and the write never lands.
  ASSERT_EQ(Ctl("set 0 gphy_window_busy never"), "ok");
  ASSERT_TRUE(WriteDword(h, 0x00B8, 0x80000000u | (0xA438u << 15) | 0x2468));
  for (int i = 0; i < 150; ++i) ASSERT_NE(ReadDword(h, 0x00B8) & 0x80000000u, 0u) << i;
  EXPECT_EQ(Ctl("get 0 ocp.A438"), "ok 0x0000");
  EXPECT_EQ(Ctl("get 0 gphy_window_pending"), "ok 1");
}

TEST_F(SimDriverTest, MacOcpWindow) {
  HANDLE h = OpenOk(kUsb0);
  ASSERT_TRUE(DiagOn(h));
  ASSERT_TRUE(WriteDword(h, 0x00B0, (0xE000u / 2) << 16));  // read command
  EXPECT_EQ(ReadDword(h, 0x00B0) & 0xFFFF, 0x4242u);
  ASSERT_TRUE(WriteDword(h, 0x00B0, 0x80000000u | (0xE010u / 2) << 16 | 0xBEEF));
  EXPECT_EQ(Ctl("get 0 macocp.E010"), "ok 0xBEEF");
  ASSERT_TRUE(WriteDword(h, 0x00B0, (0xE010u / 2) << 16));
  EXPECT_EQ(ReadDword(h, 0x00B0) & 0xFFFF, 0xBEEFu);
}

TEST_F(SimDriverTest, PcieWindowsAndGphyOcpRequests) {
  HANDLE h = OpenOk(kPcie);
  ASSERT_TRUE(DiagOn(h, false));
  ASSERT_TRUE(Query(h, qmdrv::kOidWriteGphyOcp, {0x30, 0xA4, 0x21, 0x43}).ok);
  Reply r = Query(h, qmdrv::kOidReadGphyOcp, {0x30, 0xA4, 0, 0});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(U16At(r.buffer, 10), 0x4321u);
  // The same store through the 0xB8 window of the MAC register file.
  auto macWrite = [&](std::uint32_t value) {
    std::vector<std::uint8_t> p = {0xB8, 0x00, 4, 0};
    for (std::uint8_t b : U32Bytes(value)) p.push_back(b);
    return Query(h, qmdrv::kOidPcieWriteMacReg, p).ok;
  };
  auto macRead = [&]() {
    Reply rr = Query(h, qmdrv::kOidPcieReadMacReg, {0xB8, 0x00, 4, 0, 0, 0, 0, 0});
    return rr.ok ? U32At(rr.buffer, 12) : 0xDEADBEEF;
  };
  ASSERT_TRUE(macWrite(0xA430u << 15));
  EXPECT_EQ(macRead() & 0x80000000u, 0u);  // default busy: one read
  std::uint32_t done = macRead();
  EXPECT_EQ(done & 0x80000000u, 0x80000000u);
  EXPECT_EQ(done & 0xFFFF, 0x4321u);
}

// ---- PHY and PCI ----------------------------------------------------------------

TEST_F(SimDriverTest, PhyPagesSelectWithRegister31) {
  HANDLE h = OpenOk(kUsb0);
  ASSERT_TRUE(DiagOn(h));
  auto phyRead = [&](std::uint16_t reg) {
    Reply r = Query(h, qmdrv::kOidUsbReadPhy, {0, 0, static_cast<std::uint8_t>(reg), 0, 0, 0});
    return r.ok ? U16At(r.buffer, 12) : 0xDEAD;
  };
  auto phyWrite = [&](std::uint16_t reg, std::uint16_t value) {
    return Query(h, qmdrv::kOidUsbWritePhy,
                 {0, 0, static_cast<std::uint8_t>(reg), 0, static_cast<std::uint8_t>(value),
                  static_cast<std::uint8_t>(value >> 8)})
        .ok;
  };
  EXPECT_EQ(phyRead(9), 0x1234u);
  EXPECT_EQ(phyRead(16), 0u);
  ASSERT_TRUE(phyWrite(31, 3));
  EXPECT_EQ(phyRead(31), 3u);
  EXPECT_EQ(phyRead(16), 0x0A0Bu);
  EXPECT_EQ(phyRead(9), 0u);  // page 3 has its own register 9
  ASSERT_TRUE(phyWrite(17, 0x5555));
  ASSERT_TRUE(phyWrite(31, 0));
  EXPECT_EQ(phyRead(17), 0u);
  EXPECT_EQ(phyRead(9), 0x1234u);
  EXPECT_EQ(Ctl("get 0 phy.3.17"), "ok 0x5555");
  EXPECT_EQ(Query(h, qmdrv::kOidUsbReadPhy, {0, 0, 32, 0, 0, 0}).error, 87u);
}

TEST_F(SimDriverTest, PciConfigurationSpace) {
  HANDLE h = OpenOk(kPcie);
  Reply r = Query(h, qmdrv::kOidReadPciCfg, std::vector<std::uint8_t>(256, 0));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, 264u);
  EXPECT_EQ(U16At(r.buffer, 8 + 0), 0x3F1Du);
  EXPECT_EQ(U16At(r.buffer, 8 + 2), 0x7368u);
  EXPECT_EQ(r.buffer[8 + 8], 0x15);
  ASSERT_TRUE(Query(h, qmdrv::kOidWritePciCfg, {0x44, 0, 2, 0, 0x03, 0x80, 0xFF, 0xFF}).ok);
  r = Query(h, qmdrv::kOidReadPciCfg, std::vector<std::uint8_t>(256, 0));
  EXPECT_EQ(U16At(r.buffer, 8 + 0x44), 0x8003u);
  EXPECT_EQ(r.buffer[8 + 0x46], 0);  // a width-2 write leaves the next bytes
  EXPECT_EQ(Query(h, qmdrv::kOidWritePciCfg, {0x44, 0, 3, 0, 0, 0, 0, 0}).error, 87u);
  EXPECT_EQ(Query(h, qmdrv::kOidWritePciCfg, {0xFE, 0, 4, 0, 0, 0, 0, 0}).error, 87u);
  EXPECT_EQ(Query(h, qmdrv::kOidReadPciCfg, std::vector<std::uint8_t>(255, 0)).error, 87u);
}

// ---- standard OIDs and driver state ---------------------------------------------------

TEST_F(SimDriverTest, StandardOidsAnswerFromTheModel) {
  HANDLE usb0 = OpenOk(kUsb0);
  HANDLE usb1 = OpenOk(kUsb1);
  HANDLE pcie = OpenOk(kPcie);
  Reply r = Query(usb0, qmdrv::kOidGenStatistics, std::vector<std::uint8_t>(152, 0));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(U16At(r.buffer, 8 + 2), 152u);
  EXPECT_EQ(U32At(r.buffer, 8 + 24), 0x55667788u);
  EXPECT_EQ(U32At(r.buffer, 8 + 28), 0x11223344u);
  EXPECT_EQ(U32At(r.buffer, 8 + 56), 0x05060708u);
  EXPECT_EQ(U32At(r.buffer, 8 + 60), 0x01020304u);
  r = Query(usb0, qmdrv::kOid8023CurrentAddress, std::vector<std::uint8_t>(6, 0));
  EXPECT_EQ(std::vector<std::uint8_t>(r.buffer.begin() + 8, r.buffer.end()),
            (std::vector<std::uint8_t>{0x02, 0x51, 0x4D, 0xAA, 0x00, 0x01}));
  EXPECT_EQ(U32At(Query(usb0, qmdrv::kOidGenLinkSpeed, U32Bytes('y')).buffer, 8), 10000000u);
  EXPECT_EQ(U32At(Query(usb0, qmdrv::kOidGenMediaConnectStatus, U32Bytes('y')).buffer, 8), 0u);
  EXPECT_EQ(U32At(Query(usb1, qmdrv::kOidGenMediaConnectStatus, U32Bytes('y')).buffer, 8), 1u);
  EXPECT_EQ(U32At(Query(usb1, qmdrv::kOidGenLinkSpeed, U32Bytes('y')).buffer, 8), 0u);
  EXPECT_EQ(U32At(Query(pcie, qmdrv::kOidGenLinkSpeed, U32Bytes('y')).buffer, 8), 25000000u);
  EXPECT_EQ(Ctl("set 1 link up"), "ok");
  EXPECT_EQ(U32At(Query(usb1, qmdrv::kOidGenMediaConnectStatus, U32Bytes('y')).buffer, 8), 0u);
  EXPECT_EQ(U32At(Query(usb0, qmdrv::kOidDriverFeatures, U32Bytes(0)).buffer, 8) & (1u << 11), 0u);
  EXPECT_EQ(U32At(Query(usb1, qmdrv::kOidDriverFeatures, U32Bytes(0)).buffer, 8) & (1u << 11), 1u << 11);

  ASSERT_TRUE(DiagOn(usb0));
  EXPECT_EQ(U32At(Query(usb0, qmdrv::kOidUsbBcdDevice, U32Bytes(0)).buffer, 8), 0x3012u);
  EXPECT_EQ(U32At(Query(usb0, qmdrv::kOidUsbBcdUsb, U32Bytes(0)).buffer, 8), 0x0310u);
  EXPECT_EQ(U32At(Query(usb0, qmdrv::kOidGenVendorDriverVersion, U32Bytes(0)).buffer, 8), 0xA0001u);
  r = Query(usb0, qmdrv::kOidDumpDrvInternalVar, std::vector<std::uint8_t>(304, 0xEE));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.buffer.size(), 312u);
  EXPECT_EQ(U32At(r.buffer, 8 + 0), 3u);   // report version
  EXPECT_EQ(U32At(r.buffer, 8 + 40), 0u);  // not a fake chip
  EXPECT_EQ(r.buffer[8 + 303], 0);
  EXPECT_EQ(Ctl("set 0 fake_chip 1"), "ok");
  r = Query(usb0, qmdrv::kOidDumpDrvInternalVar, std::vector<std::uint8_t>(8, 0));  // a short report is cut
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(U32At(r.buffer, 8), 3u);
  EXPECT_EQ(U32At(Query(usb0, qmdrv::kOidDumpDrvInternalVar, std::vector<std::uint8_t>(44, 0)).buffer, 48), 1u);
}

TEST_F(SimDriverTest, BracketsProgrammingModeAndDebugFlag) {
  HANDLE h = OpenOk(kUsb0);
  for (std::uint32_t oid : {qmdrv::kOidPhyDiagStart, qmdrv::kOidPhyAccessStart, qmdrv::kOidEriAccessStart})
    ASSERT_TRUE(Query(h, oid, U32Bytes(0)).ok);
  EXPECT_EQ(Ctl("get 0 phy_diag.active"), "ok 1");
  EXPECT_EQ(Ctl("get 0 eri_access.starts"), "ok 1");
  ASSERT_TRUE(Query(h, qmdrv::kOidPhyDiagEnd, U32Bytes(0)).ok);
  ASSERT_TRUE(Query(h, qmdrv::kOidPhyAccessEnd, U32Bytes(0)).ok);
  EXPECT_EQ(Ctl("get 0 phy_diag.active"), "ok 0");
  EXPECT_EQ(Ctl("get 0 phy_access.ends"), "ok 1");
  EXPECT_EQ(Ctl("get 0 eri_access.active"), "ok 1");
  ASSERT_TRUE(Set(h, qmdrv::kOidUsbEnterPgMode, U32Bytes(0)).ok);
  EXPECT_EQ(Ctl("get 0 pg"), "ok 1");
  ASSERT_TRUE(Set(h, qmdrv::kOidUsbLeavePgMode, U32Bytes(0)).ok);
  EXPECT_EQ(Ctl("get 0 pg"), "ok 0");
  EXPECT_EQ(Ctl("get 0 pg_enters"), "ok 1");
  ASSERT_TRUE(Set(h, qmdrv::kOidUsbExtDbgFlag, U32Bytes(4)).ok);
  EXPECT_EQ(Ctl("get 0 ext_dbg"), "ok 4");
  ASSERT_TRUE(Set(h, qmdrv::kOidTriggerHw, U32Bytes(0x77)).ok);
  EXPECT_EQ(Ctl("get 0 trigger_hw"), "ok 0x00000077");
}

// ---- adapter information and host properties -------------------------------------------

std::string Text8(const std::vector<std::uint8_t>& r, std::size_t at, std::size_t size) {
  std::string s;
  for (std::size_t i = 0; i < size && r.at(at + i); ++i) s += static_cast<char>(r[at + i]);
  return s;
}
std::string Text16(const std::vector<std::uint8_t>& r, std::size_t at, std::size_t units) {
  std::u16string s;
  for (std::size_t i = 0; i < units && U16At(r, at + 2 * i); ++i) s += static_cast<char16_t>(U16At(r, at + 2 * i));
  return plat::Utf16ToUtf8(s);
}

TEST_F(SimDriverTest, AdapterInfoV1KeepsTheCallersFieldsAndFillsTheDrivers) {
  namespace info = qmdrv::info;
  struct Case {
    const char* object;
    std::uint16_t bus;
    const char* name;
    std::uint16_t deviceId;
    std::uint32_t ioBase;
    const char* instancePrefix;
  };
  const std::vector<Case> cases = {
      {kUsb0, 2, "QuelMar USB GbE Family Controller", 0x7385, 0, "USB\\VID_3F1D&PID_7385\\"},
      {kUsb1, 2, "QuelMar USB GbE Family Controller #2", 0x7385, 0, "USB\\VID_3F1D&PID_7385\\"},
      {kPcie, 1, "QuelMar PCIe GbE Family Controller", 0x7368, 0xD000, "PCI\\VEN_3F1D&DEV_7368"},
  };
  std::uint8_t macLast = 1;
  for (const Case& c : cases) {
    HANDLE h = OpenOk(c.object);
    std::vector<std::uint8_t> record(info::kSize, 0xCC);
    for (int i = 0; i < 8; ++i) record[i] = static_cast<std::uint8_t>(0x10 + i);  // "handle"
    for (std::size_t i = 0; i < 400; ++i) record[8 + i] = static_cast<std::uint8_t>(i);
    record[info::kBusType] = static_cast<std::uint8_t>(c.bus);
    record[info::kBusType + 1] = 0;
    std::vector<std::uint8_t> sent = record;
    Reply r = Ioctl(h, qmdrv::kIoctlAdapterInfo, record);
    ASSERT_TRUE(r.ok) << c.object;
    EXPECT_EQ(r.bytes, 1024u);
    EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + 410, r.buffer.begin())) << "handle, path, bus type";
    EXPECT_EQ(Text8(r.buffer, info::kAdapterName, info::kAdapterNameSize), c.name);
    EXPECT_EQ(r.buffer[info::kAdapterName + std::string(c.name).size()], 0);
    EXPECT_EQ(std::vector<std::uint8_t>(r.buffer.begin() + 610, r.buffer.begin() + 616),
              (std::vector<std::uint8_t>{0x02, 0x51, 0x4D, 0xAA, 0x00, macLast}));
    EXPECT_EQ(U16At(r.buffer, info::kPciDeviceId), c.deviceId);
    EXPECT_EQ(U32At(r.buffer, info::kIoBase), c.ioBase);
    EXPECT_EQ(Text16(r.buffer, info::kPnpInstanceId, 200).rfind(c.instancePrefix, 0), 0u)
        << Text16(r.buffer, info::kPnpInstanceId, 200);
    ++macLast;
  }
  // A record shorter than 1,024 bytes is refused.
  HANDLE h = handles_[0];
  EXPECT_EQ(Ioctl(h, qmdrv::kIoctlAdapterInfo, std::vector<std::uint8_t>(1000, 0)).error, 122u);
}

TEST_F(SimDriverTest, AdapterInfoV2FillsEverythingFromZeros) {
  namespace info = qmdrv::info;
  HANDLE usb = OpenOk(kUsb1);
  HANDLE pcie = OpenOk(kPcie);
  Reply r = Ioctl(usb, qmdrv::kIoctlAdapterInfoV2Usb, std::vector<std::uint8_t>(info::kV2Size, 0));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, 1632u);
  EXPECT_EQ(U16At(r.buffer, info::kBusType), 2u);
  EXPECT_EQ(Text8(r.buffer, info::kAdapterName, 200), "QuelMar USB GbE Family Controller #2");
  EXPECT_EQ(Text16(r.buffer, info::kV2ServiceName, 32), "qmusbcx");
  EXPECT_EQ(Text16(r.buffer, info::kV2DriverKey, 64), "{4d36e972-e325-11ce-bfc1-08002be10318}\\0001");
  EXPECT_EQ(U32At(r.buffer, info::kV2DriverData) & (1u << 11), 1u << 11);
  r = Ioctl(pcie, qmdrv::kIoctlAdapterInfoV2Pcie, std::vector<std::uint8_t>(info::kV2Size, 0));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(U16At(r.buffer, info::kBusType), 1u);
  EXPECT_EQ(U32At(r.buffer, info::kIoBase), 0xD000u);
  EXPECT_EQ(Text16(r.buffer, info::kV2ServiceName, 32), "qmpcie");
  EXPECT_EQ(Text16(r.buffer, info::kV2DriverKey, 64), "{4d36e972-e325-11ce-bfc1-08002be10318}\\0007");
  // The request code of the other bus is refused.
  EXPECT_EQ(Ioctl(pcie, qmdrv::kIoctlAdapterInfoV2Usb, std::vector<std::uint8_t>(info::kV2Size, 0)).error, 31u);
  EXPECT_EQ(Ioctl(usb, 0x12C8FC, std::vector<std::uint8_t>(8, 0)).error, 1u);
}

TEST_F(SimDriverTest, NetClassListsPresentDevicesWithUniqueFriendlyNames) {
  std::vector<plat::NetClassDevice> devices = plat::GetPresentNetClassDevices();
  ASSERT_EQ(devices.size(), 5u);
  auto friendly = [&](std::size_t i) {
    return devices[i].friendlyName ? plat::Utf16ToUtf8(*devices[i].friendlyName) : std::string("<none>");
  };
  // Bench order: adapter, netdevice, adapter, adapter, netdevice.
  EXPECT_EQ(friendly(0), "QuelMar USB GbE Family Controller");
  EXPECT_EQ(friendly(1), "Other Vendor NIC");
  EXPECT_EQ(friendly(2), "QuelMar USB GbE Family Controller #2");
  EXPECT_EQ(friendly(3), "QuelMar PCIe GbE Family Controller");
  EXPECT_FALSE(devices[4].friendlyName.has_value());
  EXPECT_FALSE(devices[4].deviceDesc.has_value());
  EXPECT_EQ(plat::Utf16ToUtf8(devices[0].deviceDesc.value()), "QuelMar USB GbE Family Controller");
  EXPECT_EQ(plat::Utf16ToUtf8(devices[2].deviceDesc.value()), "QuelMar USB GbE Family Controller");
  EXPECT_EQ(plat::Utf16ToUtf8(devices[0].location.value()), "Port_#0003.Hub_#0002");
  EXPECT_EQ(plat::Utf16ToUtf8(devices[2].location.value()), "Port_#0004.Hub_#0002");
  EXPECT_EQ(plat::Utf16ToUtf8(devices[0].service.value()), "qmusbcx");
  std::set<std::string> names;
  for (std::size_t i = 0; i < 4; ++i) names.insert(friendly(i));
  EXPECT_EQ(names.size(), 4u);
  // The instance ID in .netclass is the one the adapter record carries.
  HANDLE h = OpenOk(kUsb0);
  Reply r = Ioctl(h, qmdrv::kIoctlAdapterInfo, std::vector<std::uint8_t>(qmdrv::info::kSize, 0));
  EXPECT_EQ(Text16(r.buffer, qmdrv::info::kPnpInstanceId, 200), plat::Utf16ToUtf8(devices[0].instanceId.value()));
}

// ---- fault injection ---------------------------------------------------------------------

TEST_F(SimDriverTest, FailNextRequests) {
  HANDLE h = OpenOk(kUsb0);
  ASSERT_EQ(Ctl("fail 0 2 1234"), "ok");
  EXPECT_EQ(Query(h, qmdrv::kOidGenLinkSpeed, U32Bytes(0)).error, 1234u);
  EXPECT_EQ(Ioctl(h, qmdrv::kIoctlAdapterInfo, std::vector<std::uint8_t>(1024, 0)).error, 1234u);
  EXPECT_TRUE(Query(h, qmdrv::kOidGenLinkSpeed, U32Bytes(0)).ok);
  // Only the named OID fails; other requests pass and do not use up the count.
  ASSERT_EQ(Ctl("fail 0 1 31 0xFF735001"), "ok");
  EXPECT_TRUE(Query(h, qmdrv::kOidGenLinkSpeed, U32Bytes(0)).ok);
  EXPECT_EQ(Query(h, qmdrv::kOidUsbDiagMode, U32Bytes(qmdrv::BuildDiagModeOnCode())).error, 31u);
  EXPECT_EQ(Ctl("get 0 diag"), "ok 0");  // the failed request did not run
  EXPECT_TRUE(DiagOn(h));
  ASSERT_EQ(Ctl("fail 0 always 21"), "ok");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Query(h, qmdrv::kOidGenLinkSpeed, U32Bytes(0)).error, 21u);
  ASSERT_EQ(Ctl("clear 0"), "ok");
  EXPECT_TRUE(Query(h, qmdrv::kOidGenLinkSpeed, U32Bytes(0)).ok);
}

TEST_F(SimDriverTest, PendingCompletesLikeAnImmediateRequest) {
  HANDLE h = OpenOk(kUsb0);
  std::vector<std::uint8_t> immediate = Query(h, qmdrv::kOid8023CurrentAddress, std::vector<std::uint8_t>(6, 0)).buffer;
  ASSERT_EQ(Ctl("pending 0 1"), "ok");
  std::vector<std::uint8_t> buffer = OidBuffer(qmdrv::kOid8023CurrentAddress, std::vector<std::uint8_t>(6, 0));
  plat::OVERLAPPED ov;
  ov.hEvent = plat::CreateEventW(false, false);
  std::uint32_t bytes = 99;
  EXPECT_FALSE(plat::DeviceIoControl(h, qmdrv::kIoctlQueryOid, buffer.data(), 14, buffer.data(), 14, &bytes, &ov));
  EXPECT_EQ(plat::GetLastError(), 997u);
  ASSERT_TRUE(plat::GetOverlappedResult(h, &ov, &bytes, true));
  EXPECT_EQ(bytes, 14u);
  EXPECT_EQ(buffer, immediate);
  // The next request is immediate again.
  EXPECT_TRUE(plat::DeviceIoControl(h, qmdrv::kIoctlQueryOid, buffer.data(), 14, buffer.data(), 14, &bytes, &ov));
  plat::CloseHandle(ov.hEvent);
}

TEST_F(SimDriverTest, PendingWithAFailingWait) {
  HANDLE h = OpenOk(kUsb0);
  ASSERT_EQ(Ctl("pending 0 2 1117"), "ok");
  std::vector<std::uint8_t> buffer = OidBuffer(qmdrv::kOidUsbDiagMode, U32Bytes(qmdrv::BuildDiagModeOnCode()));
  plat::OVERLAPPED ov;
  std::uint32_t bytes = 0;
  EXPECT_FALSE(plat::DeviceIoControl(h, qmdrv::kIoctlQueryOid, buffer.data(), 12, buffer.data(), 12, &bytes, &ov));
  EXPECT_EQ(plat::GetLastError(), 997u);
  EXPECT_FALSE(plat::GetOverlappedResult(h, &ov, &bytes, true));
  EXPECT_EQ(plat::GetLastError(), 1117u);
  EXPECT_EQ(Ctl("get 0 diag"), "ok 0");  // a failed request did nothing
  // A synchronous caller waits inside the call and sees the failure.
  Reply r = Query(h, qmdrv::kOidGenLinkSpeed, U32Bytes(0));
  EXPECT_EQ(r.error, 1117u);
  // A cancel after a pending request leaves the stream in step.
  ASSERT_EQ(Ctl("pending 0 1"), "ok");
  EXPECT_FALSE(plat::DeviceIoControl(h, qmdrv::kIoctlQueryOid, buffer.data(), 12, buffer.data(), 12, &bytes, &ov));
  EXPECT_TRUE(plat::CancelIo(h));
  EXPECT_TRUE(DiagOn(h));
}

TEST_F(SimDriverTest, HangHoldsRequestsUntilClearOrUnplug) {
  HANDLE h = OpenOk(kUsb0);
  std::vector<std::uint8_t> immediate = Query(h, qmdrv::kOid8023CurrentAddress, std::vector<std::uint8_t>(6, 0)).buffer;
  ASSERT_EQ(Ctl("hang 0 1"), "ok");
  std::vector<std::uint8_t> buffer = OidBuffer(qmdrv::kOid8023CurrentAddress, std::vector<std::uint8_t>(6, 0));
  plat::OVERLAPPED ov;
  ov.hEvent = plat::CreateEventW(false, false);
  std::uint32_t bytes = 0;
  EXPECT_FALSE(plat::DeviceIoControl(h, qmdrv::kIoctlQueryOid, buffer.data(), 14, buffer.data(), 14, &bytes, &ov));
  EXPECT_EQ(plat::GetLastError(), 997u);
  // Held: not answered, counted.
  EXPECT_EQ(Ctl("get 0 held"), "ok 1");
  EXPECT_FALSE(plat::GetOverlappedResult(h, &ov, &bytes, false));
  EXPECT_EQ(plat::GetLastError(), 996u);
  // Clear lets it go: it is served as usual.
  ASSERT_EQ(Ctl("clear 0"), "ok");
  ASSERT_TRUE(plat::GetOverlappedResult(h, &ov, &bytes, true));
  EXPECT_EQ(buffer, immediate);
  EXPECT_EQ(Ctl("get 0 held"), "ok 0");
  EXPECT_TRUE(Query(h, qmdrv::kOidGenLinkSpeed, U32Bytes(0)).ok);
  // Held for ever until the adapter goes: the wait fails as for a removed device.
  ASSERT_EQ(Ctl("hang 0 always"), "ok");
  EXPECT_FALSE(plat::DeviceIoControl(h, qmdrv::kIoctlQueryOid, buffer.data(), 14, buffer.data(), 14, &bytes, &ov));
  EXPECT_EQ(Ctl("get 0 held"), "ok 1");
  ASSERT_EQ(Ctl("unplug 0"), "ok");
  EXPECT_FALSE(plat::GetOverlappedResult(h, &ov, &bytes, true));
  EXPECT_EQ(plat::GetLastError(), 1167u);
  EXPECT_EQ(Ctl("hang 0 0"), "error bad count");
  plat::CloseHandle(ov.hEvent);
  Close(h);
}

TEST_F(SimDriverTest, RemoveAfterMakesWaitsFailAndTheDeviceDisappear) {
  HANDLE h = OpenOk(kUsb0);
  ASSERT_EQ(Ctl("remove-after 0 2"), "ok");
  EXPECT_TRUE(Query(h, qmdrv::kOidGenLinkSpeed, U32Bytes(0)).ok);
  EXPECT_TRUE(Query(h, qmdrv::kOidGenLinkSpeed, U32Bytes(0)).ok);
  std::vector<std::uint8_t> buffer = OidBuffer(qmdrv::kOidGenLinkSpeed, U32Bytes(0));
  plat::OVERLAPPED ov;
  std::uint32_t bytes = 0;
  EXPECT_FALSE(plat::DeviceIoControl(h, qmdrv::kIoctlQueryOid, buffer.data(), 12, buffer.data(), 12, &bytes, &ov));
  EXPECT_EQ(plat::GetLastError(), 997u);
  EXPECT_FALSE(plat::GetOverlappedResult(h, &ov, &bytes, true));
  EXPECT_EQ(plat::GetLastError(), 1167u);
  // Every later request on the handle fails at once.
  EXPECT_EQ(Query(h, qmdrv::kOidGenLinkSpeed, U32Bytes(0)).error, 1167u);
  EXPECT_EQ(sim_.DeviceNames(), (std::vector<std::string>{kPcie, kUsb1}));
  EXPECT_EQ(plat::GetPresentNetClassDevices().size(), 4u);
  EXPECT_EQ(Open(kUsb0), INVALID_HANDLE_VALUE);
  Close(h);
  // Plugged back, the adapter opens again with a fresh driver state.
  ASSERT_EQ(Ctl("plug 0"), "ok");
  HANDLE again = OpenOk(kUsb0);
  EXPECT_EQ(Ctl("get 0 diag"), "ok 0");
  EXPECT_TRUE(DiagOn(again));
  EXPECT_EQ(plat::GetPresentNetClassDevices().size(), 5u);
}

// A plug powers the chip up: the MAC register comes up empty and the chip
// loads it (and its other autoload settings) from its eFuse or its EEPROM,
// whatever the register held before; the driver then reports the loaded
// address. A register without a valid unicast address (nothing loaded,
// multicast, all ones) leaves the board's last address.
constexpr const char* kPlugBench = R"(
[adapter]
bus = usb
guid = {11111111-2222-3333-4444-555555555561}
mac = 02:51:4D:AA:00:61
fuse = v2

[adapter]
bus = usb
guid = {11111111-2222-3333-4444-555555555562}
mac = 02:51:4D:AA:00:62
eeprom = 93c66
instance_id = USB\VID_0BDA&PID_8153\QM0062

[adapter]
bus = usb
guid = {11111111-2222-3333-4444-555555555563}
mac = 02:51:4D:AA:00:63
model = 0x0101
chip_code = 0x3001
eeprom = twsi256
)";

class PlugPowerUp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.StartWithBench(kPlugBench)) << sim_.Error(); }
  void TearDown() override { sim_.Stop(); }
  std::string Ctl(const std::string& cmd) { return sim_.Control(cmd); }
  // The board's medium loads `mac` (12 hex digits) at its autoload: a PLA
  // record of the MAC register in the fuse, the node ID of the EEPROM.
  void Store(int adapter, const std::string& mac) {
    if (adapter == 0) {
      const std::string record = "25C000" + mac + "FF";
      for (std::size_t k = 0; k < record.size() / 2; ++k)
        ASSERT_EQ(Ctl("set 0 fuse." + std::to_string(k) + " 0x" + record.substr(2 * k, 2)), "ok");
    } else {
      ASSERT_EQ(Ctl("media-write " + std::to_string(adapter) + " eeprom 0 2981" + mac + "FFFF"), "ok");
    }
  }
  static std::string Shown(const std::string& mac) {
    std::string out = "ok ";
    for (std::size_t k = 0; k < 12; k += 2) out += (k ? ":" : "") + mac.substr(k, 2);
    return out;
  }
  SimHarness sim_;
};

TEST_F(PlugPowerUp, ThePlugLoadsTheAddressFromTheBoardsMedium) {
  struct Case {
    int adapter;         // 0 eFuse, 1 three-wire EEPROM, 2 two-wire EEPROM
    const char* stored;  // what the medium loads; nullptr: nothing stored
    const char* shown;   // the address reported after the plug
  };
  const Case cases[] = {
      {0, nullptr, "02514DAA0061"},  // a blank fuse loads nothing: the board's own
      {0, "02C0DE6800AA", "02C0DE6800AA"},
      {1, nullptr, "02514DAA0062"},
      {1, "02C0DE6800AA", "02C0DE6800AA"},
      // Nothing loaded: the board's own again, not the address it had
      // before the power went (its medium no longer gives that one).
      {1, "000000000000", "02514DAA0062"},
      {1, "03C0DE6800BB", "02514DAA0062"},  // multicast
      {1, "FFFFFFFFFFFF", "02514DAA0062"},
      {1, "023020100506", "023020100506"},
      {2, "02C0DE6800CC", "02C0DE6800CC"},
  };
  for (const Case& c : cases) {
    const std::string n = std::to_string(c.adapter);
    SCOPED_TRACE(n + " " + (c.stored ? c.stored : "-"));
    if (c.stored) Store(c.adapter, c.stored);
    // What the register held while the board was plugged does not survive the power.
    ASSERT_EQ(Ctl("set " + n + " pla.C000 0x44332202"), "ok");
    ASSERT_EQ(Ctl("set " + n + " pla.C004:2 0x6655"), "ok");
    ASSERT_EQ(Ctl("unplug " + n), "ok");
    ASSERT_EQ(Ctl("plug " + n), "ok");
    EXPECT_EQ(Ctl("get " + n + " mac"), Shown(c.shown));
    const std::string loaded = c.stored ? c.stored : "000000000000";
    EXPECT_EQ(Ctl("get " + n + " pla.C000"),
              "ok 0x" + loaded.substr(6, 2) + loaded.substr(4, 2) + loaded.substr(2, 2) + loaded.substr(0, 2));
    EXPECT_EQ(Ctl("get " + n + " violations"), "ok 0");
  }
}

// A power-up loads the serial text register with the chip's own text (the
// bench's chip_sn, zeros without one), whatever a job wrote there before the
// power went; the media's autoload then writes over it where they reach it.
TEST(PlugPowerUpText, ThePlugLoadsTheChipsOwnSerialText) {
  SimHarness sim;
  ASSERT_TRUE(sim.StartWithBench("[adapter]\nbus = usb\nchip_code = 0x3101\nchip_sn = 12A701\n"
                                 "mac = 02:51:4D:50:00:01\n\n"
                                 "[adapter]\nbus = usb\nchip_code = 0x3101\nmac = 02:51:4D:50:00:02\n",
                                 true))
      << sim.Error();
  struct Case {
    int adapter;
    const char* own;  // USB 0xC02C-0xC02F at power-up: "12" as UTF-16, or none
  };
  for (const Case& c : {Case{0, "ok 0x00320031"}, Case{1, "ok 0x00000000"}}) {
    const std::string n = std::to_string(c.adapter);
    SCOPED_TRACE(n);
    EXPECT_EQ(sim.Control("get " + n + " usb.C02C"), c.own);
    ASSERT_EQ(sim.Control("set " + n + " usb.C02C 0x00300030"), "ok");  // "00", as a job's SN
    ASSERT_EQ(sim.Control("set " + n + " usb.C034 0x00460045"), "ok");
    ASSERT_EQ(sim.Control("unplug " + n), "ok");
    ASSERT_EQ(sim.Control("plug " + n), "ok");
    EXPECT_EQ(sim.Control("get " + n + " usb.C02C"), c.own);
    EXPECT_EQ(sim.Control("get " + n + " usb.C034"), c.adapter == 0 ? "ok 0x00310030" : "ok 0x00000000");
  }
  sim.Stop();
}

// A restart of the device keeps the chip's power, and its registers with it;
// the new driver instance reads the address the MAC register holds (after a
// programming job, what the job's autoload loaded there), as a real driver
// does when the device starts again: the host's restart of the instance, the
// USB hard reset of the debug flag at the close, and the chip reset of USB
// 0xCFFE bit 0 alike. A register without a valid unicast address leaves the
// last address.
TEST_F(PlugPowerUp, ARestartReportsTheAddressTheMacRegisterHolds) {
  enum class Restart { kInstance, kHardReset, kChipReset };
  struct Case {
    Restart restart;
    const char* held;   // the MAC register's six bytes
    const char* shown;  // the address reported after the restart
  };
  const Case cases[] = {
      {Restart::kInstance, "02C0DE680001", "02C0DE680001"},
      {Restart::kInstance, "000000000000", "02C0DE680001"},  // nothing loaded: the last address stays
      {Restart::kInstance, "03C0DE680002", "02C0DE680001"},  // multicast
      {Restart::kHardReset, "02C0DE680003", "02C0DE680003"},
      {Restart::kHardReset, "FFFFFFFFFFFF", "02C0DE680003"},
      {Restart::kChipReset, "02C0DE680004", "02C0DE680004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " " + std::to_string(static_cast<int>(c.restart)));
    const std::string held = c.held;
    const std::string low = held.substr(6, 2) + held.substr(4, 2) + held.substr(2, 2) + held.substr(0, 2);
    ASSERT_EQ(Ctl("set 1 pla.C000 0x" + low), "ok");
    ASSERT_EQ(Ctl("set 1 pla.C004:2 0x" + held.substr(10, 2) + held.substr(8, 2)), "ok");
    const std::string before = Ctl("get 1 resets");
    if (c.restart == Restart::kInstance) {
      ASSERT_EQ(Ctl("restart-instance USB\\VID_0BDA&PID_8153\\QM0062"), "ok 1");
    } else {
      HANDLE h = simtest::Open("QuelMarUsbCard{11111111-2222-3333-4444-555555555562}");
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      ASSERT_TRUE(simtest::DiagOn(h));
      if (c.restart == Restart::kHardReset) {
        ASSERT_TRUE(simtest::Set(h, qmdrv::kOidUsbExtDbgFlag, simtest::U32Bytes(4)).ok);
      } else {
        // The request that sets the reset bit fails: the chip resets under it.
        EXPECT_FALSE(simtest::BlockWrite(h, 0xCFFC, 4, 0x04, qmdrv::kSpaceUsb, {0, 0, 0x01, 0}).ok);
      }
      plat::CloseHandle(h);
    }
    EXPECT_NE(Ctl("get 1 resets"), before);
    EXPECT_EQ(Ctl("get 1 mac"), Shown(c.shown));
    // The restart keeps the register as it was.
    EXPECT_EQ(Ctl("get 1 pla.C000"), "ok 0x" + low);
    EXPECT_EQ(Ctl("get 1 violations"), "ok 0");
  }
}

TEST_F(SimDriverTest, UnplugBreaksTheOpenConnection) {
  HANDLE h = OpenOk(kUsb1);
  ASSERT_TRUE(Query(h, qmdrv::kOidGenLinkSpeed, U32Bytes(0)).ok);
  ASSERT_EQ(Ctl(std::string("unplug ") + kUsb1), "ok");
  EXPECT_EQ(Query(h, qmdrv::kOidGenLinkSpeed, U32Bytes(0)).error, 1167u);
  EXPECT_EQ(Ctl("unplug 1"), "error not plugged");
  std::vector<plat::NetClassDevice> devices = plat::GetPresentNetClassDevices();
  ASSERT_EQ(devices.size(), 4u);
  for (const auto& d : devices)
    EXPECT_NE(d.friendlyName.value_or(u""), u"QuelMar USB GbE Family Controller #2");
  ASSERT_EQ(Ctl("plug 1"), "ok");
  EXPECT_EQ(Ctl("plug 1"), "error already plugged");
  OpenOk(kUsb1);
  EXPECT_EQ(sim_.DeviceNames().size(), 3u);
}

// An unplug lets the device go at once: a plug and an open that follow never
// meet the broken connection, however late the driver notices the break (its
// request held until then does not come back to life either).
TEST_F(SimDriverTest, UnplugFreesTheDeviceForTheNextOpenAtOnce) {
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    HANDLE h = OpenOk(kUsb1);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(Ctl("hang 1 1"), "ok");
    std::vector<std::uint8_t> buffer = OidBuffer(qmdrv::kOidGenLinkSpeed, U32Bytes(0));
    plat::OVERLAPPED ov;
    std::uint32_t bytes = 0;
    EXPECT_FALSE(plat::DeviceIoControl(h, qmdrv::kIoctlQueryOid, buffer.data(), 12, buffer.data(), 12, &bytes, &ov));
    ASSERT_EQ(plat::GetLastError(), 997u);
    ASSERT_EQ(Ctl("unplug 1"), "ok");
    EXPECT_EQ(Ctl("get 1 open"), "ok 0");
    ASSERT_EQ(Ctl("plug 1"), "ok");
    HANDLE again = OpenOk(kUsb1);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Query(again, qmdrv::kOidGenLinkSpeed, U32Bytes(0)).ok);
    EXPECT_FALSE(plat::GetOverlappedResult(h, &ov, &bytes, true));
    EXPECT_EQ(plat::GetLastError(), 1167u);
    Close(h);
    Close(again);
  }
}

// A client that ends without closing its handle (a tool that exits, or is
// killed) has let the device go by the time anyone sees it end, as the host
// closes a dead process's handles: the next open succeeds at once, also when
// the client left a request held that the driver still waits on.
TEST_F(SimDriverTest, AClientThatEndedWithoutClosingLetsTheDeviceGo) {
  // The connection as a client process has it: open, then gone without a close.
  auto rawOpen = [this](const char* name) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = sim_.DeviceDir() + "/" + name;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wire::Header open;
    open.kind = wire::kOpen;
    wire::Header reply;
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    wire::WriteFrame(fd, open, nullptr) && wire::ReadHeader(fd, &reply) &&
                    reply.kind == wire::kOpened && reply.status == 0;
    EXPECT_TRUE(ok) << name;
    return fd;
  };
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    ::close(rawOpen(kUsb0));
    HANDLE h = OpenOk(kUsb0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Close(h);
  }
  // Gone with a request held: nobody is left to answer.
  ASSERT_EQ(Ctl("hang 0 1"), "ok");
  const int fd = rawOpen(kUsb0);
  std::vector<std::uint8_t> request = OidBuffer(qmdrv::kOidGenLinkSpeed, U32Bytes(0));
  wire::Header ioctl;
  ioctl.kind = wire::kIoctl;
  ioctl.code = qmdrv::kIoctlQueryOid;
  ioctl.length = static_cast<std::uint32_t>(request.size());
  ASSERT_TRUE(wire::WriteFrame(fd, ioctl, request.data()));
  wire::Header pending;
  ASSERT_TRUE(wire::ReadHeader(fd, &pending));
  EXPECT_EQ(pending.kind, wire::kPending);
  EXPECT_EQ(Ctl("get 0 held"), "ok 1");
  EXPECT_EQ(Ctl("get 0 open"), "ok 1");
  ::close(fd);
  EXPECT_EQ(Ctl("get 0 open"), "ok 0");
  HANDLE h = OpenOk(kUsb0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Query(h, qmdrv::kOidGenLinkSpeed, U32Bytes(0)).ok);
  EXPECT_EQ(Ctl("get 0 held"), "ok 0");
  EXPECT_EQ(Ctl("get 0 open"), "ok 1");
}

// ---- serving many connections ---------------------------------------------------

// Adapters at a latency, each asked by a thread of its own at once: every
// request is answered, none before its latency, whether the loop sleeps to
// the deadline (one connection) or polls (several); with several, the driver
// saw them in flight together (a loop takes in whatever has arrived before
// it answers).
TEST(ServingLoops, EveryRequestCostsItsLatencyWithOneConnectionOrMany) {
  constexpr int kQueries = 25;
  constexpr auto kLatency = std::chrono::microseconds(1500);
  for (int adapters : {1, 8}) {
    std::string bench = "[driver]\nlatency_us = 1500\n";
    for (int i = 0; i < adapters; ++i) bench += "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";
    SimHarness sim;
    ASSERT_TRUE(sim.StartWithBench(bench)) << sim.Error();
    const std::vector<std::string> names = sim.DeviceNames();
    ASSERT_EQ(names.size(), static_cast<std::size_t>(adapters));
    std::vector<int> answered(static_cast<std::size_t>(adapters), 0);
    std::vector<int> early(static_cast<std::size_t>(adapters), 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < adapters; ++i) {
      threads.emplace_back([&, i] {
        HANDLE h = Open(names[static_cast<std::size_t>(i)]);
        if (h == INVALID_HANDLE_VALUE) return;
        for (int q = 0; q < kQueries; ++q) {
          const auto start = std::chrono::steady_clock::now();
          const bool ok = Query(h, qmdrv::kOidGenLinkSpeed, U32Bytes(0)).ok;
          if (std::chrono::steady_clock::now() - start < kLatency) ++early[static_cast<std::size_t>(i)];
          if (ok) ++answered[static_cast<std::size_t>(i)];
        }
        plat::CloseHandle(h);
      });
    }
    for (auto& t : threads) t.join();
    unsigned long overlapped = 0;
    for (int i = 0; i < adapters; ++i) {
      EXPECT_EQ(answered[static_cast<std::size_t>(i)], kQueries) << adapters << " adapters, " << i;
      EXPECT_EQ(early[static_cast<std::size_t>(i)], 0) << adapters << " adapters, " << i;
      overlapped += std::stoul(sim.Control("get " + std::to_string(i) + " overlapped").substr(3));
    }
    if (adapters > 1) {
      EXPECT_GT(overlapped, 0u);
    }
    // The connections were let go: each adapter opens again at once.
    for (int i = 0; i < adapters; ++i) {
      HANDLE h = Open(names[static_cast<std::size_t>(i)]);
      EXPECT_NE(h, INVALID_HANDLE_VALUE) << i;
      if (h != INVALID_HANDLE_VALUE) plat::CloseHandle(h);
    }
    sim.Stop();
  }
}

TEST_F(SimDriverTest, ShortAnswers) {
  HANDLE h = OpenOk(kPcie);
  ASSERT_EQ(Ctl("short 2 1 1000"), "ok");
  Reply r = Ioctl(h, qmdrv::kIoctlAdapterInfo, std::vector<std::uint8_t>(1024, 0));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, 1000u);
  r = Ioctl(h, qmdrv::kIoctlAdapterInfo, std::vector<std::uint8_t>(1024, 0));
  EXPECT_EQ(r.bytes, 1024u);
}

// Faults at a request index: the requests before it are served as usual,
// the one at the index fails (or is answered short), the ones after are
// served again; the index counts requests other faults took too.
TEST_F(SimDriverTest, FaultsAtARequestIndex) {
  HANDLE h = OpenOk(kPcie);
  auto info = [&] { return Ioctl(h, qmdrv::kIoctlAdapterInfo, std::vector<std::uint8_t>(1024, 0)); };
  ASSERT_EQ(Ctl("fail-at 2 2 1167"), "ok");
  ASSERT_EQ(Ctl("short-at 2 1 100"), "ok");
  ASSERT_EQ(Ctl("fail 2 1 31"), "ok");
  Reply r = info();  // index 0: the plain fail
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, 31u);
  r = info();  // index 1: short
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, 100u);
  r = info();  // index 2: fails
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, 1167u);
  r = info();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, 1024u);
  EXPECT_EQ(Ctl("fail-at 2 0 0").rfind("error", 0), 0u);
  EXPECT_EQ(Ctl("short-at 2 x 4").rfind("error", 0), 0u);
}

// A lost answer: the request at the index is carried out (the chip acted),
// then its completion fails with the code; the ones before and after are
// served as usual.
TEST_F(SimDriverTest, LostAnswerAtARequestIndex) {
  HANDLE h = OpenOk(kUsb0);
  auto filter = [&](std::uint32_t v) {
    return Ioctl(h, qmdrv::kIoctlSetOid, OidBuffer(qmdrv::kOidGenCurrentPacketFilter, U32Bytes(v)));
  };
  ASSERT_EQ(Ctl("lose-at 0 1 31"), "ok");
  EXPECT_TRUE(filter(0x1).ok);  // index 0
  EXPECT_EQ(Ctl("get 0 packet_filter"), "ok 0x00000001");
  Reply r = filter(0xB);  // index 1: carried out, answer lost
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, 31u);
  EXPECT_EQ(Ctl("get 0 packet_filter"), "ok 0x0000000B");
  r = filter(0x3);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(Ctl("get 0 packet_filter"), "ok 0x00000003");
  EXPECT_EQ(Ctl("lose-at 0 0 0").rfind("error", 0), 0u);
  EXPECT_EQ(Ctl("lose-at 0 1").rfind("error", 0), 0u);
}

// `watch`: the requests before which the watched files (a folder's, or one
// file's) had changed since the request before, numbered as `requests`
// counts them; requests that change no medium leave media_changes empty;
// `watch` again starts anew.
TEST_F(SimDriverTest, WatchNumbersTheRequestsBeforeWhichFilesChanged) {
  HANDLE h = OpenOk(kUsb0);
  auto filter = [&](std::uint32_t v) {
    return Ioctl(h, qmdrv::kIoctlSetOid, OidBuffer(qmdrv::kOidGenCurrentPacketFilter, U32Bytes(v))).ok;
  };
  const std::string folder = sim_.StateDir() + "/watched";
  const std::string file = sim_.StateDir() + "/watched.file";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(Ctl("watch 0 " + folder + " " + file), "ok");
  auto requests = [&] { return Ctl("get 0 requests").substr(3); };
  ASSERT_TRUE(filter(0x1));
  std::ofstream(folder + "/a") << "1";
  ASSERT_TRUE(filter(0x3));
  const std::string first = requests();
  ASSERT_TRUE(filter(0xB));  // nothing changed before it
  std::ofstream(folder + "/a", std::ios::app) << "2";  // the same file grows
  ASSERT_TRUE(filter(0x1));
  const std::string second = requests();
  std::ofstream(file) << "x";  // the watched file appears
  ASSERT_TRUE(filter(0x3));
  const std::string third = requests();
  std::filesystem::remove(folder + "/a");
  ASSERT_TRUE(filter(0xB));
  const std::string fourth = requests();
  EXPECT_EQ(Ctl("get 0 file_changes"), "ok " + first + "," + second + "," + third + "," + fourth);
  EXPECT_EQ(Ctl("get 0 media_changes").substr(0, 2), "ok");
  EXPECT_EQ(Ctl("get 0 media_changes").size(), 3u) << "a packet filter is no medium";
  ASSERT_EQ(Ctl("watch 0"), "ok");
  std::ofstream(folder + "/b") << "3";
  ASSERT_TRUE(filter(0x1));
  EXPECT_EQ(Ctl("get 0 file_changes").size(), 3u) << "no path is watched";
}

TEST_F(SimDriverTest, ControlRejectsBadCommands) {
  EXPECT_EQ(Ctl("frobnicate 0").rfind("error unknown command", 0), 0u);
  EXPECT_EQ(Ctl("fail 9 1 31"), "error no device 9");
  EXPECT_EQ(Ctl("fail 0 x 31").rfind("error", 0), 0u);
  EXPECT_EQ(Ctl("set 0 nosuchkey 1").rfind("error", 0), 0u);
  EXPECT_EQ(Ctl("get 0 nosuchkey").rfind("error", 0), 0u);
  EXPECT_EQ(Ctl("set 0 link sideways").rfind("error", 0), 0u);
}

// ---- trace ---------------------------------------------------------------------------

TEST_F(SimDriverTest, TraceLinesAreExact) {
  HANDLE h = OpenOk(kUsb0);
  ASSERT_TRUE(DiagOn(h));
  // The PHY read of register 9 and the debug flag set to 1.
  ASSERT_TRUE(Ioctl(h, qmdrv::kIoctlQueryOid, {0x0B, 0x50, 0x73, 0xFF, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0}).ok);
  ASSERT_TRUE(Ioctl(h, qmdrv::kIoctlSetOid, {0x1A, 0x50, 0x73, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0}).ok);
  // A refused request has an empty answer.
  EXPECT_FALSE(Query(h, qmdrv::kOidUsbReadPhy, {0, 0, 40, 0, 0, 0}).ok);
  std::vector<std::string> lines = sim_.TraceLines();
  ASSERT_EQ(lines.size(), 4u);
  const std::string name = kUsb0;
  char diag[64];
  std::uint32_t on = qmdrv::BuildDiagModeOnCode();
  std::snprintf(diag, sizeof diag, "015073FF00000000%02X%02X%02X%02X", on & 0xFF, (on >> 8) & 0xFF, (on >> 16) & 0xFF,
                on >> 24);
  EXPECT_EQ(lines[0], name + " 12C818 " + diag + " 0 " + diag);
  EXPECT_EQ(lines[1], name + " 12C818 0B5073FF00000000000009000000 0 0B5073FF00000000000009003412");
  EXPECT_EQ(lines[2], name + " 12C81C 1A5073FF0000000001000000 0 1A5073FF0000000001000000");
  EXPECT_EQ(lines[3], name + " 12C818 0B5073FF00000000000028000000 87 ");
}

// ---- persistence ---------------------------------------------------------------------

TEST_F(SimDriverTest, MediaPersistAcrossRestartRegistersDoNot) {
  HANDLE h = OpenOk(kUsb0);
  ASSERT_TRUE(DiagOn(h));
  ASSERT_TRUE(WriteDword(h, 0xE610, 0xFFFFFFFF));
  EXPECT_EQ(Ctl("media-read 0 efuse 0 4"), "ok 00000000");
  ASSERT_EQ(Ctl("media-write 0 efuse 2 A55A"), "ok");
  EXPECT_EQ(Ctl("media-write 0 efuse 63 0102"), "error outside the medium");
  std::ifstream file(sim_.StateDir() + "/{11111111-2222-3333-4444-555555555501}.efuse", std::ios::binary);
  ASSERT_TRUE(file.good());
  std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(stored.size(), 64u);
  EXPECT_EQ(static_cast<unsigned char>(stored[2]), 0xA5);
  Close(h);
  ASSERT_TRUE(sim_.Restart()) << sim_.Error();
  EXPECT_EQ(Ctl("media-read 0 efuse 0 4"), "ok 0000A55A");
  HANDLE again = OpenOk(kUsb0);
  ASSERT_TRUE(DiagOn(again));
  EXPECT_EQ(ReadDword(again, 0xE610), 0x12345C30u);  // back to the bench value
}

// ---- parallel devices -----------------------------------------------------------------

TEST(SimDriverParallel, SixteenClientsOnSixteenDevices) {
  SimHarness sim;
  ASSERT_TRUE(sim.StartWithBenchFile(QM_BENCH_DIR "/sixteen.bench")) << sim.Error();
  std::vector<std::string> names = sim.DeviceNames();
  ASSERT_EQ(names.size(), 16u);
  std::vector<int> failures(16, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      HANDLE h = Open(names[static_cast<std::size_t>(t)]);
      if (h == INVALID_HANDLE_VALUE || !DiagOn(h)) {
        failures[static_cast<std::size_t>(t)] = 1000;
        return;
      }
      for (int i = 0; i < 300; ++i) {
        std::uint32_t value = static_cast<std::uint32_t>(t) << 24 | static_cast<std::uint32_t>(i);
        std::uint16_t address = static_cast<std::uint16_t>(0x2000 + 4 * (i % 64));
        if (!WriteDword(h, address, value) || ReadDword(h, address) != value) ++failures[static_cast<std::size_t>(t)];
      }
      plat::CloseHandle(h);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 16; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << "device " << t;
  // Each device saw its own requests only: diag on plus 600.
  for (int t = 0; t < 16; ++t) EXPECT_EQ(sim.Control("get " + std::to_string(t) + " requests"), "ok 601");
  // Clients at once overlap at the driver.
  std::uint64_t overlapped = 0;
  for (int t = 0; t < 16; ++t) {
    const std::string r = sim.Control("get " + std::to_string(t) + " overlapped");
    ASSERT_EQ(r.rfind("ok ", 0), 0u) << r;
    overlapped += std::stoull(r.substr(3));
  }
  EXPECT_GT(overlapped, 0u);
}

// One client after the other: no request ever arrives while another is in
// flight, so nothing counts as overlapped.
TEST(SimDriverParallel, ClientsOneAfterTheOtherNeverOverlap) {
  SimHarness sim;
  ASSERT_TRUE(sim.StartWithBenchFile(QM_BENCH_DIR "/sixteen.bench")) << sim.Error();
  std::vector<std::string> names = sim.DeviceNames();
  ASSERT_GE(names.size(), 2u);
  for (int t = 0; t < 2; ++t) {
    HANDLE h = Open(names[static_cast<std::size_t>(t)]);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(DiagOn(h));
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(WriteDword(h, 0x2000, static_cast<std::uint32_t>(i)));
    plat::CloseHandle(h);
  }
  for (int t = 0; t < 2; ++t) EXPECT_EQ(sim.Control("get " + std::to_string(t) + " overlapped"), "ok 0");
}

TEST(SimDriverParallel, DevicesAreNotSerialisedAgainstEachOther) {
  SimHarness sim;
  ASSERT_TRUE(sim.StartWithBenchFile(QM_BENCH_DIR "/sixteen.bench")) << sim.Error();
  std::vector<std::string> names = sim.DeviceNames();
  ASSERT_EQ(names.size(), 16u);
  // 16 devices x 4 requests x 250 ms would take 16 s if one lock covered all
  // devices; in parallel it takes about 1 s. The latency is a wait in the
  // driver, not work, so the margin (7 s beyond the parallel time) holds on a
  // busy machine with few cores.
  ASSERT_EQ(sim.Control("latency 250000"), "ok");
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  std::vector<int> ok(16, 0);
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      HANDLE h = Open(names[static_cast<std::size_t>(t)]);
      if (h == INVALID_HANDLE_VALUE) return;
      for (int i = 0; i < 4; ++i) ok[static_cast<std::size_t>(t)] += Query(h, qmdrv::kOidGenLinkSpeed, U32Bytes(0)).ok;
      plat::CloseHandle(h);
    });
  }
  for (auto& th : threads) th.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int t = 0; t < 16; ++t) EXPECT_EQ(ok[static_cast<std::size_t>(t)], 4);
  EXPECT_GE(seconds, 1.0);  // the latency was waited out
  EXPECT_LT(seconds, 8.0);
}

TEST(SimDriverBenches, ShippedBenchesLoad) {
  struct Case {
    const char* file;
    std::size_t devices;
  };
  for (const Case& c : {Case{"demo.bench", 3}, Case{"sixteen.bench", 16}, Case{"seventeen.bench", 17}}) {
    SimHarness sim;
    ASSERT_TRUE(sim.StartWithBenchFile(std::string(QM_BENCH_DIR "/") + c.file)) << c.file << ": " << sim.Error();
    EXPECT_EQ(sim.DeviceNames().size(), c.devices) << c.file;
    std::vector<plat::NetClassDevice> devices = plat::GetPresentNetClassDevices();
    std::set<std::u16string> friendly;
    for (const auto& d : devices)
      if (d.friendlyName) friendly.insert(*d.friendlyName);
    EXPECT_EQ(friendly.size(), devices.size()) << c.file << ": friendly names must be unique";
  }
}

TEST(SimDriverBenches, ABrokenBenchIsReported) {
  SimHarness sim;
  EXPECT_FALSE(sim.StartWithBench("[adapter]\nbus = firewire\n"));
  EXPECT_NE(sim.Error().find("exited"), std::string::npos) << sim.Error();
  EXPECT_FALSE(sim.Running());
}

// ---- one driver process for the benches of a test program ---------------------

// The process that serves the harness's driver (its .ready file names it).
long DriverProcess(const SimHarness& sim) {
  std::ifstream in(sim.DeviceDir() + "/.ready");
  long pid = 0;
  in >> pid;
  return pid;
}

// What a test leaves in a driver: a written medium, a fault armed, a latency,
// an unplugged adapter, a request counted.
void LeaveStateBehind(SimHarness& sim) {
  ASSERT_EQ(sim.Control("media-write 0 efuse 2 A55A"), "ok");
  ASSERT_EQ(sim.Control("fail 0 always 31"), "ok");
  ASSERT_EQ(sim.Control("latency 5000"), "ok");
  ASSERT_EQ(sim.Control("unplug 1"), "ok");
  HANDLE h = Open(kUsb0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DiagOn(h));  // the armed fault
  plat::CloseHandle(h);
}

// A fresh driver shows none of it.
void ExpectFreshDriver(SimHarness& sim) {
  EXPECT_EQ(sim.Control("media-read 0 efuse 0 4"), "ok 00000000");
  EXPECT_EQ(sim.Control("get 0 requests"), "ok 0");
  EXPECT_EQ(sim.Control("get 1 plugged"), "ok 1");
  EXPECT_EQ(sim.DeviceNames(), (std::vector<std::string>{kPcie, kUsb0, kUsb1}));
  HANDLE h = Open(kUsb0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DiagOn(h));
  EXPECT_EQ(ReadDword(h, 0xE610), 0x12345C30u);
  plat::CloseHandle(h);
  EXPECT_EQ(sim.Violations(), "");
}

TEST(DriverPool, TheNextBenchRunsInTheSameProcessOnAFreshDriver) {
  if (const char* pool = std::getenv("QM_SIM_POOL"); pool && std::string(pool) == "0") GTEST_SKIP();
  long first = 0;
  std::string firstRoot;
  {
    SimHarness sim;
    ASSERT_TRUE(sim.StartWithBench(kBench, true)) << sim.Error();
    first = DriverProcess(sim);
    firstRoot = sim.Root();
    LeaveStateBehind(sim);
  }
  EXPECT_FALSE(std::filesystem::exists(firstRoot)) << "the folder goes with the bench";
  SimHarness sim;
  ASSERT_TRUE(sim.StartWithBench(kBench, true)) << sim.Error();
  EXPECT_EQ(DriverProcess(sim), first);
  ExpectFreshDriver(sim);
  EXPECT_TRUE(sim.TraceLines().size() > 0) << "the new driver writes its own trace";
  // A restart keeps the media, in the same process too.
  ASSERT_EQ(sim.Control("media-write 0 efuse 2 A55A"), "ok");
  ASSERT_TRUE(sim.Restart()) << sim.Error();
  EXPECT_EQ(DriverProcess(sim), first);
  EXPECT_EQ(sim.Control("media-read 0 efuse 0 4"), "ok 0000A55A");
}

TEST(DriverPool, AProcessServesOneEnvironmentOneBenchAtATimeAndIsReplacedWhenItEnds) {
  if (const char* pool = std::getenv("QM_SIM_POOL"); pool && std::string(pool) == "0") GTEST_SKIP();
  SimHarness a, b;
  ASSERT_TRUE(a.StartWithBench(kBench)) << a.Error();
  ASSERT_TRUE(b.StartWithBench(kBench)) << b.Error();
  const long pa = DriverProcess(a), pb = DriverProcess(b);
  EXPECT_NE(pa, pb) << "two benches at once, two processes";
  EXPECT_NE(a.DeviceDir(), b.DeviceDir());
  ExpectFreshDriver(b);
  b.Stop();
  // A bench refused leaves the process for the next one.
  EXPECT_FALSE(b.StartWithBench("[adapter]\nbus = firewire\n"));
  EXPECT_NE(b.Error().find("bus must be usb or pcie"), std::string::npos) << b.Error();
  ASSERT_TRUE(b.StartWithBench(kBench)) << b.Error();
  EXPECT_EQ(DriverProcess(b), pb);
  // A process whose environment was another one does not serve.
  b.Stop();
  ::setenv("QM_POOL_TEST_MARK", "1", 1);
  ASSERT_TRUE(b.StartWithBench(kBench)) << b.Error();
  ::unsetenv("QM_POOL_TEST_MARK");
  const long marked = DriverProcess(b);
  EXPECT_NE(marked, pb);
  EXPECT_NE(marked, pa);
  // A parked process that ended is replaced (the first of b's was ended by
  // the start in the other environment).
  b.Stop();
  ::kill(static_cast<pid_t>(marked), SIGKILL);
  a.Stop();
  ::kill(static_cast<pid_t>(pa), SIGKILL);
  ASSERT_TRUE(b.StartWithBench(kBench)) << b.Error();
  EXPECT_NE(DriverProcess(b), pa);
  EXPECT_NE(DriverProcess(b), pb);
  ExpectFreshDriver(b);
}

TEST(DriverPool, WithoutThePoolEveryStartIsAProcess) {
  const char* before = std::getenv("QM_SIM_POOL");
  const std::string saved = before ? before : "";
  ::setenv("QM_SIM_POOL", "0", 1);
  SimHarness sim;
  ASSERT_TRUE(sim.StartWithBench(kBench)) << sim.Error();
  const long first = DriverProcess(sim);
  LeaveStateBehind(sim);
  ASSERT_TRUE(sim.StartWithBench(kBench)) << sim.Error();
  EXPECT_NE(DriverProcess(sim), first);
  ExpectFreshDriver(sim);
  sim.Stop();
  if (before) ::setenv("QM_SIM_POOL", saved.c_str(), 1);
  else ::unsetenv("QM_SIM_POOL");
}

}  // namespace

namespace {

int ExitCode(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DriverStart, AModelKeyRefusedAtTheSecondAdapterEndsTheDriverCleanly) {
  ASSERT_NE(std::getenv("QM_SIMDRV_PATH"), nullptr);
  char tmpl[] = "/tmp/qm-refused-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  std::ofstream(dir + "/bench") << "[adapter]\nbus = usb\nmodel = 0x0201\n\n[adapter]\nbus = usb\nmodel = 0x0211\n";
  ::mkdir((dir + "/dev").c_str(), 0700);
  ::mkdir((dir + "/state").c_str(), 0700);
  // Refused with its message and exit code 1; the first adapter's start is undone.
  EXPECT_EQ(ExitCode(std::string(std::getenv("QM_SIMDRV_PATH")) + " --bench " + dir + "/bench --dir " + dir +
                     "/dev --state " + dir + "/state 2>/dev/null"),
            1);
  EXPECT_FALSE(std::ifstream(dir + "/dev/.ready").good());
  std::filesystem::remove_all(dir);
}

TEST(WithSimScript, RunsTheCommandAgainstAFreshDriverAndKeepsItsExitCode) {
  ASSERT_NE(std::getenv("QM_SIMDRV_PATH"), nullptr);
  const std::string script = QM_SOURCE_DIR "/scripts/with-sim ";
  const std::string bench = QM_BENCH_DIR "/demo.bench";
  char folder[] = "/tmp/qm-with-sim-test-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string marker = std::string(folder) + "/dir.txt";
  // The command sees the device folder, the state folder and the control prefix.
  std::string check =
      "test -S \"$QM_DEVICE_DIR/QuelMarUsbCard{514D0001-0000-4000-8000-000000000001}\" && "
      "test -d \"$QM_SIM_STATE\" && $QM_SIM_CTL get 2 bcd_device | grep -qx \"ok 0x2000\" && "
      "! $QM_SIM_CTL get 7 bus >/dev/null && echo \"$QM_DEVICE_DIR\" > " + marker + " && exit 7";
  EXPECT_EQ(ExitCode(script + bench + " -- sh -c '" + check + "'"), 7);
  std::ifstream in(marker);
  std::string dir;
  std::getline(in, dir);
  std::filesystem::remove_all(folder);
  ASSERT_FALSE(dir.empty());
  EXPECT_FALSE(std::ifstream(dir + "/.ready").good()) << "the temporary folder is removed";
  EXPECT_EQ(ExitCode(script + bench + " -- true"), 0);
  EXPECT_EQ(ExitCode(script + "/nonexistent.bench -- true 2>/dev/null"), 2);
  EXPECT_EQ(ExitCode(script + bench + " true 2>/dev/null"), 2);
}

}  // namespace
