/*
 * Checks the bytes that the register, PHY, OCP, PCI and OID calls of the access library send to a
 * simulated driver, and what callers get back. Requests made through the usb and pcie adapters
 * reach a handler, which serves block requests from a register array and hands the rest to a hook
 * the test may set. The tests then read the recorded requests, console text, colors and pauses. A
 * derived fixture adds PCIe MAC registers whose OCP flag can be made to change late, so the
 * polling limits can be reached. Within a test, Clear separates one call's records from the next,
 * while register contents and the list of failing OIDs carry over.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <set>

#include "linkprobe/access/tests/fake_adapters.h"

namespace lptest {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// A block request as the driver saw it.
struct SentBlock {
  std::uint32_t oid;
  std::uint16_t address;
  std::uint16_t length;
  std::uint8_t mask;
  std::uint8_t space;
  Bytes data;
};

// The payload is a 6-byte header followed by a 4096-byte data area, 4102 bytes in total whatever
// the block's length says. The header holds the address at offset 0, the length at 2, the byte
// enables at 4 and the space at 5.
SentBlock DecodeBlock(const FakeRequest& r) {
  Bytes p = PayloadOf(r);
  EXPECT_EQ(p.size(), 4102u);
  return {OidOf(r), U16(p, 0), U16(p, 2), p[4], p[5], Bytes(p.begin() + 6, p.end())};
}

// A register space of 64 KiB behind the block OIDs: reads answer byte k of
// the block from address + k, writes store the enabled bytes.
class AccessTest : public FakeAdapters {
 protected:
  void SetUp() override {
    FakeAdapters::SetUp();
    // Multiplying by 7 gives 256 different values within a page of 256 bytes, and adding the page
    // number tells the pages apart. Without it, regs[0x1000] and regs[0x2000] would both be 0 and
    // a read from the wrong block could pass; with it they are 0x10 and 0x20.
    for (std::size_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    // The lambda looks at failOids and custom on each request, so a test can change them between
    // two calls without installing a new handler.
    handler = [this](const FakeRequest& r) { return Answer(r); };
  }

  FakeReply Answer(const FakeRequest& r) {
    std::uint32_t oid = OidOf(r);
    // Failures come first, so an OID listed here fails even if it is a block OID or one that
    // custom would answer. The code 87 reappears in the error texts that the tests expect.
    if (failOids.count(oid)) return Fail(87);
    if (oid == qmdrv::kOidDirectRead) {
      return EditPayload(r, [this](Bytes& p) {
        std::uint16_t address = U16(p, 0), length = U16(p, 2);
        // The sum address + k is computed in 32 bits, so it does not wrap at 0x10000: a block
        // running past the end stops there instead of continuing at register 0. Data begins at
        // payload offset 6, after the header.
        for (std::uint32_t k = 0; k < length && address + k < regs.size(); ++k) p[6 + k] = regs[address + k];
      });
    }
    if (oid == qmdrv::kOidDirectWrite) {
      Bytes p = PayloadOf(r);
      std::uint16_t address = U16(p, 0), length = U16(p, 2);
      for (std::uint32_t k = 0; k < length && address + k < regs.size(); ++k) regs[address + k] = p[6 + k];
      return plat::testing::EchoReply(r);
    }
    // The hook sees diagnostic-mode requests too, but not block reads or writes, which have been
    // answered above. That is why several hooks check the payload size before they edit: it keeps
    // them from changing the diagnostic-mode answer.
    if (custom) return custom(r);
    return plat::testing::EchoReply(r);
  }

  // Keeps the order of sending but drops diagnostic-mode requests. A test that has to prove that
  // nothing at all was sent must look at Requests() instead.
  std::vector<SentBlock> Blocks() const {
    std::vector<SentBlock> blocks;
    for (const FakeRequest& r : Requests()) {
      if (OidOf(r) == qmdrv::kOidDirectRead || OidOf(r) == qmdrv::kOidDirectWrite) blocks.push_back(DecodeBlock(r));
    }
    return blocks;
  }

  std::array<std::uint8_t, 0x10000> regs{};
  std::set<std::uint32_t> failOids;
  std::function<FakeReply(const FakeRequest&)> custom;
};

// The low four bits enable bytes of the first dword and the high four bits bytes of the last one.
// Address 0xE86E with length 4 starts at byte 2 and ends at byte 5, so bits 2 to 5 give 0x3C. In a
// longer span the dwords between have no bits: address 2 with length 4094 gives 0xFC, the upper
// two bytes of the first dword and the whole last one. A span inside one dword leaves the high
// bits clear.
TEST(DefineMaskTest, ByteEnablesOfFirstAndLastDword) {
  const struct {
    std::uint16_t address;
    std::uint16_t length;
    std::uint8_t mask;
  } rows[] = {
      {0xE86D, 2, 0x06}, {0xE86E, 4, 0x3C}, {0xC000, 8, 0xFF}, {0x1234, 0, 0x00}, {3, 1, 0x08},
      {2, 3, 0x1C},      {0, 4, 0x0F},      {1, 4, 0x1E},      {0, 5, 0x1F},      {0, 1, 0x01},
      {1, 3, 0x0E},      {3, 2, 0x18},      {2, 4094, 0xFC},   {0, 4096, 0xFF},   {0x2000, 2, 0x03},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Direct_USBDefineMask(row.address, row.length), row.mask)
        << std::hex << row.address << " length " << std::dec << row.length;
  }
}

// A read starts at the dword boundary below the address, and the skipped bytes count towards the
// block's 4096. For 0x1002 with length 4096, the first block at 0x1000 yields 4094 wanted bytes
// after 2 skipped ones, and a second block at 0x2000 fetches the remaining 2.
TEST_F(AccessTest, UnalignedBlockReadsSplitAtTheBlockSize) {
  const struct {
    std::uint16_t address;
    std::uint16_t length;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> blocks;
    int result;
  } rows[] = {
      {0x1001, 2, {{0x1000, 3}}, 1},
      {0x1000, 1, {{0x1000, 1}}, 1},
      {0x1002, 4000, {{0x1000, 4002}}, 1},
      {0x1002, 4094, {{0x1000, 4096}}, 1},
      {0x1002, 4096, {{0x1000, 4096}, {0x2000, 2}}, 1},
      {0x1003, 4096, {{0x1000, 4096}, {0x2000, 3}}, 1},
      {0xE001, 4096, {{0xE000, 4096}, {0xF000, 1}}, 1},
      {0x1000, 4097, {}, 0},
      // The second block would start at 0x10000 and wrap to 0x0000.
      {0xF002, 4096, {}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << row.address << " length " << std::dec << row.length);
    Clear();
    // The buffer is one byte longer than the largest accepted read, so the 0xEE after the
    // requested length shows that the skipped leading bytes do not push the copy past the caller's
    // end.
    std::vector<std::uint8_t> out(4097, 0xEE);
    EXPECT_EQ(Direct_USBDirectRead(&usb, qmdrv::kSpacePla, row.address, out.data(), row.length), row.result);
    std::vector<SentBlock> blocks = Blocks();
    ASSERT_EQ(blocks.size(), row.blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].oid, qmdrv::kOidDirectRead);
      EXPECT_EQ(blocks[i].address, row.blocks[i].first);
      EXPECT_EQ(blocks[i].length, row.blocks[i].second);
      EXPECT_EQ(blocks[i].mask, 0);
      EXPECT_EQ(blocks[i].space, qmdrv::kSpacePla);
      // The data area goes out as zeros although the caller's buffer is full of 0xEE, so the
      // caller's old bytes do not travel to the driver.
      EXPECT_EQ(blocks[i].data, Bytes(4096, 0));
    }
    if (row.result == 1) {
      for (std::uint32_t k = 0; k < row.length; ++k) ASSERT_EQ(out[k], regs[row.address + k]) << k;
      EXPECT_EQ(out[row.length], 0xEE);
    } else {
      // Refusal comes before the diagnostic-mode request, so a range that cannot be served causes
      // no traffic, not even for a first block that would have fitted.
      EXPECT_TRUE(Requests().empty());
    }
  }
}

// The first block succeeds and delivers 4096 - 2 = 4094 bytes; the second, which holds the last
// two, fails. The call returns 0, yet the buffer has changed: the good part is filled in and the
// missing bytes are 0 rather than the old 0xEE. Callers therefore cannot expect their previous
// contents after a failure.
TEST_F(AccessTest, FailedPartOfASplitReadLeavesZeros) {
  int reads = 0;
  handler = [&](const FakeRequest& r) {
    // Only block reads are counted, so the diagnostic-mode requests do not shift which part fails.
    if (OidOf(r) == qmdrv::kOidDirectRead && ++reads == 2) return Fail(87);
    return Answer(r);
  };
  std::vector<std::uint8_t> out(4096, 0xEE);
  EXPECT_EQ(Direct_USBDirectRead(&usb, qmdrv::kSpaceUsb, 0x1002, out.data(), 4096), 0);
  for (std::uint32_t k = 0; k < 4094; ++k) ASSERT_EQ(out[k], regs[0x1002 + k]);
  EXPECT_EQ(out[4094], 0);
  EXPECT_EQ(out[4095], 0);
}

// Writes are aligned down like reads, but the byte enables mark which bytes belong to the caller.
// A first block shorter than a dword is sent with length 4: one byte at 0x1000 goes out as length
// 4 with mask 0x01. The second block of a split keeps its real length, as 0x2000 does with length
// 2 and mask 0x03.
TEST_F(AccessTest, UnalignedBlockWritesCarryByteEnablesAndOwnDiagnosticMode) {
  const struct {
    std::uint16_t address;
    std::uint16_t length;
    std::vector<std::array<std::uint16_t, 4>> blocks;  // address, length, mask, data offset of input byte 0
    int result;
  } rows[] = {
      {0x1000, 1, {{0x1000, 4, 0x01, 0}}, 1},
      {0x1001, 2, {{0x1000, 4, 0x06, 1}}, 1},
      {0x1002, 3, {{0x1000, 5, 0x1C, 2}}, 1},
      {0x1002, 4000, {{0x1000, 4002, 0x3C, 2}}, 1},
      {0x1002, 4096, {{0x1000, 4096, 0xFC, 2}, {0x2000, 2, 0x03, 0}}, 1},
      {0x1000, 4097, {}, 0},
      {0xF001, 4096, {}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << row.address << " length " << std::dec << row.length);
    Clear();
    std::vector<std::uint8_t> in(4097);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(0x80 + i);
    EXPECT_EQ(Direct_USBDirectWrite(&usb, qmdrv::kSpaceUsb, row.address, in.data(), row.length), row.result);
    auto reqs = Requests();
    // Two requests per block: diagnostic mode is switched on again before the second part of a
    // split write, so the requests alternate. Refused ranges have an empty block list and must
    // therefore send nothing.
    ASSERT_EQ(reqs.size(), row.blocks.size() * 2);
    std::size_t written = 0;
    for (std::size_t i = 0; i < row.blocks.size(); ++i) {
      EXPECT_EQ(reqs[2 * i].input, DiagOnRequest(qmdrv::kOidUsbDiagMode));
      SentBlock b = DecodeBlock(reqs[2 * i + 1]);
      EXPECT_EQ(b.oid, qmdrv::kOidDirectWrite);
      EXPECT_EQ(b.address, row.blocks[i][0]);
      EXPECT_EQ(b.length, row.blocks[i][1]);
      EXPECT_EQ(b.mask, row.blocks[i][2]);
      EXPECT_EQ(b.space, qmdrv::kSpaceUsb);
      std::size_t offset = row.blocks[i][3];
      // The caller's bytes in this block are limited by what is left and by the room after the
      // offset. For 0x1002 with length 4096 that is 4094 in the first block, then min(2, 4096) = 2
      // in the second.
      std::size_t count = std::min<std::size_t>(row.length - written, 4096 - offset);
      for (std::size_t k = 0; k < 4096; ++k) {
        bool carries = k >= offset && k < offset + count;
        // The whole data area is compared, so padding before and after the caller's bytes must be
        // zero, including bytes that lie inside a length raised to 4.
        ASSERT_EQ(b.data[k], carries ? in[written + k - offset] : 0) << "block " << i << " byte " << k;
      }
      written += count;
    }
  }
}

// The header passes through untouched: the byte enables 0x2A and the space 7 arrive as set, where
// Direct_USBDirectRead sends a mask of 0. There is no alignment or splitting here, so the caller
// has to supply a complete header.
TEST_F(AccessTest, BlockReadSendsTheCallersHeaderWithZeroedData) {
  auto block = std::make_unique<Direct_REG_BLOCK>();
  block->Address = 0x7350;  // a DASH item request travels in the same header
  block->Length = 0x0040;
  block->ByteEnable = 0x2A;
  block->Space = 7;
  std::memset(block->Data, 0x55, sizeof block->Data);
  custom = nullptr;
  EXPECT_EQ(Direct_API_DirectReadRegister(&usb, block.get()), 1);
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].input, DiagOnRequest(qmdrv::kOidUsbDiagMode));
  SentBlock sent = DecodeBlock(reqs[1]);
  EXPECT_EQ(sent.oid, qmdrv::kOidDirectRead);
  EXPECT_EQ(sent.address, 0x7350);
  EXPECT_EQ(sent.length, 0x40);
  EXPECT_EQ(sent.mask, 0x2A);
  EXPECT_EQ(sent.space, 7);
  EXPECT_EQ(sent.data, Bytes(4096, 0));
  EXPECT_EQ(block->Data[0], regs[0x7350]);
  // Byte 0x3F is the last of the 0x40 requested, at 0x7350 + 0x3F = 0x738F.
  EXPECT_EQ(block->Data[0x3F], regs[0x738F]);

  // A failed read leaves the caller's data as it was.
  failOids = {qmdrv::kOidDirectRead};
  std::memset(block->Data, 0x55, sizeof block->Data);
  EXPECT_EQ(Direct_API_DirectReadRegister(&usb, block.get()), 0);
  EXPECT_EQ(block->Data[0], 0x55);
}

// The payload is compared with the first 4102 bytes of the structure, so Direct_REG_BLOCK must
// keep the wire layout without padding. The full data area travels even though Length is 8. On
// PCIe only the diagnostic-mode OID differs; the block itself uses the same write OID as on USB.
TEST_F(AccessTest, BlockWriteSendsTheWholeBlockUnchanged) {
  auto block = std::make_unique<Direct_REG_BLOCK>();
  block->Address = 0xC010;
  block->Length = 8;
  block->ByteEnable = 0xFF;
  block->Space = qmdrv::kSpacePla;
  for (int i = 0; i < 4096; ++i) block->Data[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(Direct_API_DirectWriteRegister(&pcie, block.get()), 1);
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].input, DiagOnRequest(qmdrv::kOidPcieDiagMode));
  Bytes expected(4102);
  std::memcpy(expected.data(), block.get(), 4102);
  EXPECT_EQ(PayloadOf(reqs[1]), expected);
  EXPECT_EQ(regs[0xC017], 7);
}

// Each call must return 0 after exactly one request and without console text. PHY reads and writes
// are not listed because they do print when diagnostic mode fails, which the PHY test below
// covers. A new operation that needs diagnostic mode belongs in this table if it fails silently.
TEST_F(AccessTest, DiagnosticModeFailureStopsEveryGatedOperation) {
  failOids = {qmdrv::kOidUsbDiagMode};
  auto block = std::make_unique<Direct_REG_BLOCK>();
  auto ioBlock = std::make_unique<Direct_USBIO_BLOCK>();
  Direct_REG_REQUEST reg{0xE000, 4, 0};
  Direct_USBIO_REQUEST io{};
  std::uint32_t value = 0;
  std::uint8_t bytes[8] = {};
  const struct {
    const char* name;
    std::function<int()> call;
  } rows[] = {
      {"write register", [&] { return Direct_API_WriteRegister(&usb, &reg); }},
      {"read register", [&] { return Direct_API_ReadRegister(&usb, &reg); }},
      {"write usb register", [&] { return Direct_API_WriteUSBRegister(&usb, &reg); }},
      {"read usb register", [&] { return Direct_API_ReadUSBRegister(&usb, &reg); }},
      {"block write", [&] { return Direct_API_DirectWriteRegister(&usb, block.get()); }},
      {"block read", [&] { return Direct_API_DirectReadRegister(&usb, block.get()); }},
      {"usbio write", [&] { return Direct_API_USBIOWriteRegister(&usb, &io); }},
      {"usbio read", [&] { return Direct_API_USBIOReadRegister(&usb, &io); }},
      {"usbio block write", [&] { return Direct_API_USBDirectIOWriteRegister(&usb, ioBlock.get()); }},
      {"usbio block read", [&] { return Direct_API_USBDirectIOReadRegister(&usb, ioBlock.get()); }},
      {"bcd device", [&] { return Direct_API_ReadbcdDevice(&usb, &value); }},
      {"bcd usb", [&] { return Direct_API_ReadbcdUSB(&usb, &value); }},
      {"driver version", [&] { return Direct_API_ReadDriverVer(&usb, &value); }},
      {"usb direct write", [&] { return Direct_USBDirectWrite(&usb, 1, 0xE000, bytes, 4); }},
      {"usb direct read", [&] { return Direct_USBDirectRead(&usb, 1, 0xE000, bytes, 4); }},
      {"get mac reg", [&] { return Direct_GetMacReg(&usb, 0xE000, 4, bytes); }},
      {"write mac reg", [&] { return Direct_WriteMacReg(&usb, 0xE000, 4, bytes); }},
      {"write gphy ocp", [&] { return Direct_WriteGPHYOCP(&usb, 0xA400, 1); }},
      {"read gphy ocp", [&] { return static_cast<int>(Direct_ReadGPHYOCP(&usb, 0xA400)); }},
      {"dump internal", [&] { return Direct_API_Qlm_DumpDrvInternalVar(&usb, bytes, 8); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Clear();
    // GoogleTest allows one stdout capture at a time, so each capture has to be ended by
    // GetCapturedStdout before the next row starts one.
    CaptureStdout();
    EXPECT_EQ(row.call(), 0);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(Oids(), std::vector<std::uint32_t>{qmdrv::kOidUsbDiagMode});
  }
}

// The adapter's bus selects the diagnostic-mode OID, while the two USB register calls keep their
// USB OIDs even on a PCIe adapter. The rows compare complete request bytes, so a mix-up of either
// OID shows.
TEST_F(AccessTest, SingleRegisterPayloadsAndBusOids) {
  custom = [](const FakeRequest& r) {
    return EditPayload(r, [](Bytes& p) {
      if (p.size() == 8) Put32(p, 4, 0xCAFEF00D);
    });
  };
  const struct {
    const char* name;
    int (*call)(Direct_ADAPTER_INFO*, Direct_REG_REQUEST*);
    bool onUsb;
    std::uint32_t oid;
    bool read;
  } rows[] = {
      {"write usb", Direct_API_WriteRegister, true, 0xFF735002, false},
      {"write pcie", Direct_API_WriteRegister, false, 0xFF741005, false},
      {"read usb", Direct_API_ReadRegister, true, 0xFF735003, true},
      {"read pcie", Direct_API_ReadRegister, false, 0xFF74100A, true},
      {"usb write on pcie", Direct_API_WriteUSBRegister, false, 0xFF735013, false},
      {"usb read on pcie", Direct_API_ReadUSBRegister, false, 0xFF735014, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Clear();
    // Address and length are 32 bits wide in the request but 16 bits in the payload, so the upper
    // halves must disappear: 0x1234E86C is sent as 6C E8 and 0xAB0002 as 02 00. The value goes out
    // in full, for reads as well.
    Direct_REG_REQUEST request{0x1234E86C, 0xAB0002, 0x11223344};
    EXPECT_EQ(row.call(row.onUsb ? &usb : &pcie, &request), 1);
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(OidOf(reqs[0]), row.onUsb ? qmdrv::kOidUsbDiagMode : qmdrv::kOidPcieDiagMode);
    Bytes expected = Le32(row.oid);
    Bytes rest = Hex("00 00 00 00 6C E8 02 00 44 33 22 11");
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(reqs[1].input, expected);
    // The hook answers 0xCAFEF00D to writes too. A write must ignore that answer and leave the
    // caller's value alone; only a read takes it over.
    EXPECT_EQ(request.Value, row.read ? 0xCAFEF00Du : 0x11223344u);
  }
}

// The two unused fields are filled with 0xFFFF to prove that they go out as zeros and not as
// whatever the caller left in them. A read also sends a zero value instead of the caller's
// 0x01020304, unlike the plain register read, which sends it.
TEST_F(AccessTest, UsbIoRequestsPassTheirFieldsOn) {
  custom = [](const FakeRequest& r) {
    return EditPayload(r, [](Bytes& p) {
      if (p.size() == 12) Put32(p, 8, 0x0BADBEEF);
    });
  };
  Direct_USBIO_REQUEST request{};
  request.Address = 0xB012;
  request.Unused0 = 0xFFFF;
  request.Field0 = 0x5A;
  request.Field1 = 0xA5;
  request.Unused1 = 0xFFFF;
  request.Value = 0x01020304;
  EXPECT_EQ(Direct_API_USBIOWriteRegister(&usb, &request), 1);
  EXPECT_EQ(Requests().back().input, Hex("23 50 73 FF 00 00 00 00 12 B0 00 00 5A A5 00 00 04 03 02 01"));
  EXPECT_EQ(request.Value, 0x01020304u);

  Clear();
  EXPECT_EQ(Direct_API_USBIOReadRegister(&usb, &request), 1);
  EXPECT_EQ(Requests().back().input, Hex("24 50 73 FF 00 00 00 00 12 B0 00 00 5A A5 00 00 00 00 00 00"));
  EXPECT_EQ(request.Value, 0x0BADBEEFu);
}

// These blocks have no length field, so the payload is 4 + 4096 = 4100 bytes. The hook writes each
// byte's payload offset, which makes the shift visible: Data[0] comes from offset 4 and Data[10]
// from offset 14. A read sends zeros in place of the caller's 0x77, while a write sends the data.
TEST_F(AccessTest, UsbIoBlocks) {
  custom = [](const FakeRequest& r) {
    return EditPayload(r, [](Bytes& p) {
      for (std::size_t i = 4; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i);
    });
  };
  auto block = std::make_unique<Direct_USBIO_BLOCK>();
  block->Address = 0x0102;
  block->Field0 = 3;
  block->Field1 = 4;
  std::memset(block->Data, 0x77, sizeof block->Data);
  EXPECT_EQ(Direct_API_USBDirectIOReadRegister(&usb, block.get()), 1);
  Bytes sent = PayloadOf(Requests().back());
  ASSERT_EQ(sent.size(), 4100u);
  EXPECT_EQ(OidOf(Requests().back()), 0xFF735026u);
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 4), Hex("02 01 03 04"));
  EXPECT_EQ(Bytes(sent.begin() + 4, sent.end()), Bytes(4096, 0));
  EXPECT_EQ(block->Data[0], 4);
  EXPECT_EQ(block->Data[10], 14);

  Clear();
  std::memset(block->Data, 0x77, sizeof block->Data);
  EXPECT_EQ(Direct_API_USBDirectIOWriteRegister(&usb, block.get()), 1);
  sent = PayloadOf(Requests().back());
  EXPECT_EQ(OidOf(Requests().back()), 0xFF735025u);
  EXPECT_EQ(Bytes(sent.begin() + 4, sent.end()), Bytes(4096, 0x77));
}

// One buffer serves both requests: what the driver returns for diagnostic mode becomes the payload
// of the query that follows. The hook therefore returns recognizable bytes, AA BB CC DD, and the
// test looks for them in the second request. For bcdDevice only the low 16 bits of the answer are
// kept, so 0x12345678 becomes 0x5678; the other two return all 32 bits.
TEST_F(AccessTest, BcdAndDriverVersionSendTheDiagnosticBufferAsTheDriverLeftIt) {
  custom = [](const FakeRequest& r) {
    if (OidOf(r) == qmdrv::kOidUsbDiagMode) return EditPayload(r, [](Bytes& p) { p = Hex("AA BB CC DD"); });
    return EditPayload(r, [](Bytes& p) { Put32(p, 0, 0x12345678); });
  };
  const struct {
    const char* name;
    int (*call)(Direct_ADAPTER_INFO*, std::uint32_t*);
    std::uint32_t oid;
    std::uint32_t value;
  } rows[] = {
      {"bcdDevice", Direct_API_ReadbcdDevice, 0xFF735017, 0x5678},
      {"bcdUSB", Direct_API_ReadbcdUSB, 0xFF73501B, 0x12345678},
      {"driver version", Direct_API_ReadDriverVer, 0x00010116, 0x12345678},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Clear();
    std::uint32_t value = 0;
    EXPECT_EQ(row.call(&usb, &value), 1);
    EXPECT_EQ(value, row.value);
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 2u);
    Bytes expected = Le32(row.oid);
    Bytes rest = Hex("00 00 00 00 AA BB CC DD");
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(reqs[1].input, expected);
  }
}

// The PHY payload has 6 bytes, with the register number at offset 2 and the data at offset 4.
// Color 12 is set only on failure, ahead of the 7 and 15 that are set either way, and the 1 ms
// pause after a read does not depend on its result. A failed read returns 0, which a register may
// also hold, so the return value alone does not tell the two apart.
TEST_F(AccessTest, PhyAccessPausesAndReportsFailuresInRed) {
  custom = [](const FakeRequest& r) {
    return EditPayload(r, [](Bytes& p) {
      if (p.size() == 6) Put16(p, 4, 0x796D);
    });
  };
  EXPECT_EQ(Direct_ReadPhyUshort(&pcie, 1), 0x796D);
  EXPECT_EQ(Requests().back().input, Hex("0E 10 74 FF 00 00 00 00 00 00 01 00 00 00"));
  EXPECT_EQ(ConsoleLog::Colors(), (std::vector<std::uint16_t>{7, 15}));
  EXPECT_EQ(ConsoleLog::Sleeps(), std::vector<std::uint32_t>{1});

  Clear();
  EXPECT_EQ(Direct_WritePhyUshort(&usb, 31, 0x0A42), 1);
  EXPECT_EQ(Requests().back().input, Hex("0A 50 73 FF 00 00 00 00 00 00 1F 00 42 0A"));
  Clear();
  EXPECT_EQ(Direct_WritePhyUshort(&pcie, 0, 0x1200), 1);
  EXPECT_EQ(Requests().back().input, Hex("0D 10 74 FF 00 00 00 00 00 00 00 00 00 12"));

  failOids = {qmdrv::kOidPcieReadPhy, qmdrv::kOidUsbWritePhy};
  Clear();
  CaptureStdout();
  EXPECT_EQ(Direct_ReadPhyUshort(&pcie, 1), 0);
  EXPECT_EQ(GetCapturedStdout(), "Read PHY Failed\n");
  EXPECT_EQ(ConsoleLog::Colors(), (std::vector<std::uint16_t>{12, 7, 15}));
  EXPECT_EQ(ConsoleLog::Sleeps(), std::vector<std::uint32_t>{1});

  Clear();
  CaptureStdout();
  EXPECT_EQ(Direct_WritePhyUshort(&usb, 0, 0), 0);
  EXPECT_EQ(GetCapturedStdout(), "Write PHY Failed\n");
  EXPECT_EQ(ConsoleLog::Colors(), (std::vector<std::uint16_t>{12, 7, 15}));

  // A failed diagnostic-mode request is a failed PHY access too.
  failOids = {qmdrv::kOidUsbDiagMode};
  Clear();
  CaptureStdout();
  EXPECT_EQ(Direct_ReadPhyUshort(&usb, 1), 0);
  EXPECT_EQ(GetCapturedStdout(), "Read PHY Failed\n");
  EXPECT_EQ(Oids(), std::vector<std::uint32_t>{qmdrv::kOidUsbDiagMode});
}

// A PCIe MAC register file behind the PCIe register OIDs.
class PcieMacTest : public AccessTest {
 protected:
  // The base setup has to run first because it installs the handler that calls custom. A test that
  // assigns its own hook afterwards replaces this register model entirely.
  void SetUp() override {
    AccessTest::SetUp();
    custom = [this](const FakeRequest& r) {
      std::uint32_t oid = OidOf(r);
      if (oid == qmdrv::kOidPcieReadMacReg) {
        return EditPayload(r, [this](Bytes& p) { Put32(p, 4, ReadMac(U16(p, 0))); });
      }
      if (oid == qmdrv::kOidPcieWriteMacReg) {
        Bytes p = PayloadOf(r);
        std::uint16_t address = U16(p, 0);
        std::uint32_t value = U32(p, 4);
        mac[address] = value;
        // Each new command restarts the poll count, so flagPoll counts reads from the latest
        // command and one test can issue several commands.
        if (address == 0xB8) polls = 0;
        // A MAC OCP read command puts the OCP register's data in the low half.
        if (address == 0xB0 && !(value & 0x80000000u)) mac[address] = value | macOcpData;
      }
      return plat::testing::EchoReply(r);
    };
  }
  std::uint32_t ReadMac(std::uint16_t address) {
    if (address == 0xB8) {
      // The GPHY OCP flag changes on the flagPoll-th read after a command.
      ++polls;
      std::uint32_t v = mac[0xB8];
      // The flag is inverted only in the answer; the stored register keeps the command, which
      // tests inspect afterwards. Inverting suits both directions: after a write command bit 31
      // falls from 1 to 0, after a read command it rises from 0 to 1.
      if (polls >= flagPoll) v ^= 0x80000000u;
      v = (v & 0xFFFF0000u) | 0x4321;
      return v;
    }
    // A register that was never written answers with four different bytes, so a wrong width or
    // byte order shows in the result.
    return mac.count(address) ? mac[address] : 0x89ABCDEF;
  }
  std::map<std::uint16_t, std::uint32_t> mac;
  std::uint16_t macOcpData = 0xBEEF;
  int polls = 0;
  int flagPoll = 1;
};

// Bytes are taken from the low end: width 2 of 0x89ABCDEF gives EF CD and leaves the other two
// bytes at 0xEE. Diagnostic mode is requested twice, once by Direct_GetMacReg itself and once by
// the register read under it.
TEST_F(PcieMacTest, GetMacRegTakesTheLowBytesOfTheAnsweredValue) {
  for (std::uint16_t width : {1, 2, 3, 4}) {
    Clear();
    std::uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(Direct_GetMacReg(&pcie, 0x6C, width, out), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], i < width ? (0x89ABCDEFu >> (8 * i)) & 0xFF : 0xEE);
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].input, DiagOnRequest(qmdrv::kOidPcieDiagMode));
    EXPECT_EQ(reqs[1].input, DiagOnRequest(qmdrv::kOidPcieDiagMode));
    Bytes expected = Hex("0A 10 74 FF 00 00 00 00 6C 00 00 00 00 00 00 00");
    expected[10] = static_cast<std::uint8_t>(width);
    EXPECT_EQ(reqs[2].input, expected);
    EXPECT_EQ(ConsoleLog::Colors(), (std::vector<std::uint16_t>{7, 15}));
  }
}

// The answer carries 4 bytes, so width 8 is turned down after the first diagnostic-mode request,
// before a register read goes out. The refusal prints nothing, unlike a read that the driver
// fails.
TEST_F(PcieMacTest, GetMacRegRefusesWidthsBeyondTheAnsweredValue) {
  std::uint8_t out[8] = {};
  CaptureStdout();
  EXPECT_EQ(Direct_GetMacReg(&pcie, 0x6C, 8, out), 0);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(Oids(), std::vector<std::uint32_t>{qmdrv::kOidPcieDiagMode});
  EXPECT_EQ(Bytes(out, out + 8), Bytes(8, 0));
}

TEST_F(PcieMacTest, MacRegisterFailuresPrintInRed) {
  failOids = {qmdrv::kOidPcieReadMacReg, qmdrv::kOidPcieWriteMacReg};
  std::uint8_t bytes[4] = {1, 2, 3, 4};
  CaptureStdout();
  EXPECT_EQ(Direct_GetMacReg(&pcie, 0x6C, 4, bytes), 0);
  EXPECT_EQ(GetCapturedStdout(), "Read Mac Reg Failed\n");
  EXPECT_EQ(ConsoleLog::Colors(), (std::vector<std::uint16_t>{12, 15, 7, 15}));
  // A failed read leaves the caller's bytes as they were; the same array then serves as input for
  // the write below.
  EXPECT_EQ(Bytes(bytes, bytes + 4), Hex("01 02 03 04"));

  Clear();
  CaptureStdout();
  EXPECT_EQ(Direct_WriteMacReg(&pcie, 0x6C, 4, bytes), 0);
  EXPECT_EQ(GetCapturedStdout(), "Write Mac Reg Failed\n");
  EXPECT_EQ(ConsoleLog::Colors(), (std::vector<std::uint16_t>{12, 15, 7, 15}));
}

// The input is read as little-endian and the unused upper bytes are zero, so width 2 turns 11 22
// into 0x2211. Unlike the read, which accepts width 3, the write takes only 1, 2 or 4 of the
// widths tried here.
TEST_F(PcieMacTest, WriteMacRegTakesTheValueByWidth) {
  const std::uint8_t in[4] = {0x11, 0x22, 0x33, 0x44};
  const struct {
    std::uint16_t width;
    std::uint32_t value;
  } rows[] = {{1, 0x11}, {2, 0x2211}, {4, 0x44332211}};
  for (const auto& row : rows) {
    Clear();
    EXPECT_EQ(Direct_WriteMacReg(&pcie, 0xE0, row.width, in), 1);
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 3u);
    Bytes expected = Hex("05 10 74 FF 00 00 00 00 E0 00 00 00");
    expected[10] = static_cast<std::uint8_t>(row.width);
    Bytes value = Le32(row.value);
    expected.insert(expected.end(), value.begin(), value.end());
    EXPECT_EQ(reqs[2].input, expected);
  }
  // Width 3 has no value form: only the first diagnostic-mode request goes out.
  Clear();
  CaptureStdout();
  EXPECT_EQ(Direct_WriteMacReg(&pcie, 0xE0, 3, in), 0);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(Oids(), std::vector<std::uint32_t>{qmdrv::kOidPcieDiagMode});
}

// On USB the address need not be aligned, because the block functions widen the access. 0xE86D
// lies 1 byte into its dword, so a 2-byte read becomes 3 bytes from 0xE86C, and the write becomes
// 4 bytes with mask 0x06.
TEST_F(AccessTest, UsbMacRegistersGoThroughPlaBlocks) {
  std::uint8_t out[4] = {};
  EXPECT_EQ(Direct_GetMacReg(&usb, 0xE86D, 2, out), 1);
  EXPECT_EQ(out[0], regs[0xE86D]);
  EXPECT_EQ(out[1], regs[0xE86E]);
  std::vector<SentBlock> blocks = Blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].address, 0xE86C);
  EXPECT_EQ(blocks[0].length, 3);
  EXPECT_EQ(blocks[0].space, qmdrv::kSpacePla);

  Clear();
  const std::uint8_t in[2] = {0xAB, 0xCD};
  EXPECT_EQ(Direct_WriteMacReg(&usb, 0xE86D, 2, in), 1);
  blocks = Blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].address, 0xE86C);
  EXPECT_EQ(blocks[0].length, 4);
  EXPECT_EQ(blocks[0].mask, 0x06);
  EXPECT_EQ(regs[0xE86D], 0xAB);
  EXPECT_EQ(regs[0xE86E], 0xCD);
}

// Register 0xB0 carries command and data in one dword. For 0xE860 the address part is 0x7430 <<
// 16; a write adds bit 31 and the data, giving 0xF4301234, and a read takes the low half of what
// the register then holds. A failed register read yields 0.
TEST_F(PcieMacTest, MacOcpWindow) {
  EXPECT_EQ(Direct_ReadMACOCP(&pcie, 0xE860), 0xBEEF);
  // The command went out first: (address / 2) << 16.
  bool commandSeen = false;
  for (const FakeRequest& r : Requests()) {
    if (OidOf(r) == qmdrv::kOidPcieWriteMacReg) {
      EXPECT_EQ(U32(PayloadOf(r), 4), 0x74300000u);
      commandSeen = true;
    }
  }
  // Without this flag the loop would also pass if no command had been written at all.
  EXPECT_TRUE(commandSeen);
  EXPECT_EQ(ConsoleLog::Sleeps(), std::vector<std::uint32_t>{1});

  Clear();
  Direct_WriteMACOCP(&pcie, 0xE860, 0x1234);
  EXPECT_EQ(mac[0xB0], 0x80000000u | 0x74300000u | 0x1234u);
  EXPECT_EQ(ConsoleLog::Sleeps(), std::vector<std::uint32_t>{1});

  failOids = {qmdrv::kOidPcieReadMacReg};
  CaptureStdout();
  EXPECT_EQ(Direct_ReadMACOCP(&pcie, 0xE860), 0);
  // Ends the capture and drops the text, which is not what this step checks.
  GetCapturedStdout();
}

// The payload is just address and data, 2 bytes each, and a read takes its result from offset 2.
// The hook replaces the register model, so an access through 0xB8 would show up as extra requests.
TEST_F(PcieMacTest, GphyOcpOnPcieUsesTheDriverRequest) {
  custom = [](const FakeRequest& r) { return EditPayload(r, [](Bytes& p) { Put16(p, 2, 0x1140); }); };
  EXPECT_EQ(Direct_ReadGPHYOCP(&pcie, 0xA400), 0x1140);
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].input, Hex("5F 10 74 FF 00 00 00 00 00 A4 00 00"));
  EXPECT_EQ(ConsoleLog::Sleeps(), std::vector<std::uint32_t>{1});

  Clear();
  EXPECT_EQ(Direct_WriteGPHYOCP(&pcie, 0xA400, 0x9200), 1);
  reqs = Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].input, Hex("60 10 74 FF 00 00 00 00 00 A4 00 92"));
}

// With the driver's own OCP requests failing, the calls fall back to the 0xB8 window and poll at
// most 100 times. A flag that changes on poll 100 is still accepted; at 101 the write gives up
// with 0 and a message. The read behaves differently: it returns the low half of the register
// anyway and prints nothing, so its caller cannot notice a timeout.
TEST_F(PcieMacTest, GphyOcpWindowWhenThePcieRequestFails) {
  failOids = {qmdrv::kOidReadGphyOcp, qmdrv::kOidWriteGphyOcp};
  const struct {
    int flagPoll;
    int writeResult;
    const char* writeOutput;
    std::size_t polls;
  } rows[] = {
      {1, 1, "", 1},
      {100, 1, "", 100},
      {101, 0, "GPHYOCP Flat bit not changed...\nAddr = 0000a436, data = 00009200\n", 100},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.flagPoll);
    flagPoll = row.flagPoll;
    Clear();
    CaptureStdout();
    EXPECT_EQ(Direct_WriteGPHYOCP(&pcie, 0xA436, 0x9200), row.writeResult);
    EXPECT_EQ(GetCapturedStdout(), row.writeOutput);
    EXPECT_EQ(mac[0xB8], 0x80000000u | (0xA436u << 15) | 0x9200u);
    // Every poll pauses 1 ms first.
    EXPECT_EQ(ConsoleLog::Sleeps().size(), row.polls);

    Clear();
    CaptureStdout();
    EXPECT_EQ(Direct_ReadGPHYOCP(&pcie, 0xA437), 0x4321);
    EXPECT_EQ(GetCapturedStdout(), "");
    // The low address bit is dropped, so 0xA437 addresses the same word as 0xA436. The command is
    // 0x521B0000, with bit 31 clear for a read.
    EXPECT_EQ(mac[0xB8], 0xA436u << 15);
    EXPECT_EQ(ConsoleLog::Sleeps().size(), row.polls);
  }
}

TEST_F(AccessTest, GphyOcpOnUsbAlwaysUsesTheWindow) {
  // On USB the 0xB8 window is PLA memory in this fake, so the flag stays as the
  // command left it: a write command never clears, a read command never rises.
  CaptureStdout();
  EXPECT_EQ(Direct_WriteGPHYOCP(&usb, 0xA400, 0x1200), 0);
  EXPECT_EQ(GetCapturedStdout(), "GPHYOCP Flat bit not changed...\nAddr = 0000a400, data = 00001200\n");
  EXPECT_EQ(ConsoleLog::Sleeps().size(), 100u);
  // 0xBB is the top byte of the little-endian dword at 0xB8. The write command 0xD2001200 leaves
  // 0xD2 there, and the read command 0x52000000 further down leaves 0x52.
  EXPECT_EQ(regs[0xBB], 0xD2);  // bit 31 | (0xA400 << 15) >> 24
  for (std::uint32_t oid : Oids()) EXPECT_NE(oid, qmdrv::kOidWriteGphyOcp);

  Clear();
  CaptureStdout();
  EXPECT_EQ(Direct_ReadGPHYOCP(&usb, 0xA400), 0x0000);
  EXPECT_EQ(GetCapturedStdout(), "");  // a flag that never rose prints nothing
  EXPECT_EQ(ConsoleLog::Sleeps().size(), 100u);
  EXPECT_EQ(regs[0xBB], 0x52);
  for (std::uint32_t oid : Oids()) EXPECT_NE(oid, qmdrv::kOidReadGphyOcp);
}

TEST_F(AccessTest, PciConfigurationAndPciePhyGoOutWithoutDiagnosticMode) {
  custom = [](const FakeRequest& r) {
    return EditPayload(r, [](Bytes& p) {
      for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(0x10 + i);
    });
  };
  EXPECT_EQ(Direct_WritePciConfigSpace(&pcie, 0x04, 2, 0x0407), 1);
  EXPECT_EQ(Requests().back().input, Hex("07 10 74 FF 00 00 00 00 04 00 02 00 07 04 00 00"));
  std::uint8_t config[256] = {};
  EXPECT_EQ(Direct_GetPciConfigSpace(&pcie, config), 1);
  Bytes sent = PayloadOf(Requests().back());
  EXPECT_EQ(OidOf(Requests().back()), 0xFF748001u);
  EXPECT_EQ(sent, Bytes(256, 0));
  EXPECT_EQ(config[0], 0x10);
  // The fill pattern wraps at 8 bits, so the last byte is 0x10 + 255 = 0x0F, which shows that the
  // whole 256-byte space was copied.
  EXPECT_EQ(config[255], static_cast<std::uint8_t>(0x10 + 255));
  EXPECT_EQ(Direct_API_WritePCIePhy(&pcie, 0x19, 0xFC41), 1);
  EXPECT_EQ(Requests().back().input, Hex("1E 10 74 FF 00 00 00 00 19 00 41 FC"));
  // Three calls produced three requests, so none of them switched diagnostic mode on first.
  EXPECT_EQ(Requests().size(), 3u);

  failOids = {0xFF748001u};
  std::memset(config, 0xEE, sizeof config);
  EXPECT_EQ(Direct_GetPciConfigSpace(&pcie, config), 0);
  EXPECT_EQ(config[0], 0xEE);
}

// Queries and settings use different control codes, so the two setters also check the code for a
// set. They and the address query send a single request; only the internal report asks for
// diagnostic mode first. The report's payload has the size the caller gives, here 304 zero bytes.
TEST_F(AccessTest, SourceMacFilterTriggerAndInternalReport) {
  custom = [](const FakeRequest& r) {
    return EditPayload(r, [](Bytes& p) {
      for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(0xC0 + i);
    });
  };
  std::uint8_t mac[6] = {};
  EXPECT_EQ(Direct_API_GetSrcMac(&usb, mac), 1);
  EXPECT_EQ(Requests().back().input, Hex("02 01 01 01 00 00 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(Bytes(mac, mac + 6), Hex("C0 C1 C2 C3 C4 C5"));
  EXPECT_EQ(Requests().size(), 1u);

  Clear();
  EXPECT_EQ(Direct_API_SetPktFilterType(&usb, 0x0B), 1);
  EXPECT_EQ(Requests().back().code, qmdrv::kIoctlSetOid);
  EXPECT_EQ(Requests().back().input, Hex("0E 01 01 00 00 00 00 00 0B 00 00 00"));

  Clear();
  EXPECT_EQ(Direct_API_TriggerHW(&usb, 0x3), 1);
  EXPECT_EQ(Requests().back().code, qmdrv::kIoctlSetOid);
  EXPECT_EQ(Requests().back().input, Hex("20 50 73 FF 00 00 00 00 03 00 00 00"));

  Clear();
  std::vector<std::uint8_t> report(304, 0xEE);
  EXPECT_EQ(Direct_API_Qlm_DumpDrvInternalVar(&usb, report.data(), 304), 1);
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(OidOf(reqs[0]), qmdrv::kOidUsbDiagMode);
  EXPECT_EQ(OidOf(reqs[1]), 0xFF741019u);
  EXPECT_EQ(PayloadOf(reqs[1]), Bytes(304, 0));
  EXPECT_EQ(report[0], 0xC0);
  EXPECT_EQ(report[3], 0xC3);

  failOids = {qmdrv::kOidGenCurrentPacketFilter, qmdrv::kOidTriggerHw, qmdrv::kOid8023CurrentAddress};
  CaptureStdout();
  EXPECT_EQ(Direct_API_SetPktFilterType(&usb, 0x0B), 0);
  EXPECT_EQ(Direct_API_TriggerHW(&usb, 0x3), 0);
  // A failed setter prints two lines, one from Direct_API_SetOID and one of its own. The filter
  // value appears in decimal, so 0x0B reads as 11. The wording and spacing are compared exactly.
  EXPECT_EQ(GetCapturedStdout(),
            "Direct_API_SetOID: ErrorCode=87\n"
            "Direct_API_SetPktFilter Error code is 87 size is 4   typeis 11\n"
            "Direct_API_SetOID: ErrorCode=87\n"
            "Direct_API_TriggerHW Error code is 87\n");
  std::memset(mac, 0xEE, sizeof mac);
  EXPECT_EQ(Direct_API_GetSrcMac(&usb, mac), 0);
  EXPECT_EQ(mac[0], 0xEE);
}

}  // namespace
}  // namespace lptest
