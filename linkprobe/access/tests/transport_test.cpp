/*
 * Runs the driver channel against simulated adapters and checks both what goes out and what comes
 * back. A test installs a handler that decides the driver's reply, calls a transport function on
 * the usb or pcie record, then reads the recorded requests and compares control codes and raw
 * bytes. Table-driven tests clear that record between rows, because request counts are exact.
 * Payloads and counters start with recognisable values, so a failure that must leave the caller's
 * memory alone can be told from one that wrote to it. The expected byte strings are little-endian:
 * OID, four reserved zero bytes, then payload.
 */
#include <gtest/gtest.h>

#include "linkprobe/access/tests/fake_adapters.h"

namespace lptest {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

using TransportTest = FakeAdapters;

// Two requests are expected because the PHY read first switches diagnostic mode on; a change that
// drops or repeats that step fails the count here.
TEST_F(TransportTest, PhyReadOfRegister9OnUsbSendsTheDocumentedBytes) {
  // Only the PHY OID gets an edited answer. The diagnostic-mode request is echoed so that it
  // succeeds and the read goes on.
  handler = [](const FakeRequest& r) {
    if (OidOf(r) != qmdrv::kOidUsbReadPhy) return plat::testing::EchoReply(r);
    return EditPayload(r, [](Bytes& p) { Put16(p, 4, 0x1234); });
  };
  EXPECT_EQ(Direct_ReadPhyUshort(&usb, 9), 0x1234);
  auto reqs = Requests();
  // A fatal assertion, since the lines below index both entries.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].code, qmdrv::kIoctlQueryOid);
  EXPECT_EQ(reqs[0].input, DiagOnRequest(qmdrv::kOidUsbDiagMode));
  EXPECT_EQ(reqs[1].code, 0x12C818u);
  // OID 0xFF73500B, the reserved word, then a 6-byte payload: register 9 sits at payload offset 2,
  // and the value comes back at offset 4, where the handler put 0x1234.
  EXPECT_EQ(reqs[1].input, Hex("0B 50 73 FF 00 00 00 00 00 00 09 00 00 00"));
}

// The flag goes out as a set, with no diagnostic-mode request before it. OID 0xFF73501A is
// followed by the reserved word and the value 1 as four little-endian bytes.
TEST_F(TransportTest, UsbExtDbgFlagSendsTheDocumentedBytes) {
  EXPECT_EQ(Direct_API_UsbExtDbgFlag(&usb, 1), 1);
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].code, 0x12C81Cu);
  EXPECT_EQ(reqs[0].input, Hex("1A 50 73 FF 00 00 00 00 01 00 00 00"));
}

// The caller's payload is both input and output: 1 to 5 must appear in the request, and 9 to 5
// must replace them afterwards. The count leaves out the 8-byte header, so a 13-byte transfer
// reports 5.
TEST_F(TransportTest, GetOidCopiesTheAnswerAndCountsPayloadBytes) {
  handler = [](const FakeRequest& r) { return EditPayload(r, [](Bytes& p) { p = {9, 8, 7, 6, 5}; }); };
  std::uint8_t payload[5] = {1, 2, 3, 4, 5};
  std::uint32_t count = 99;
  EXPECT_EQ(Direct_API_GetOID(usb.DeviceHandle, 0xFF001122, payload, 5, &count), 1);
  EXPECT_EQ(Bytes(payload, payload + 5), (Bytes{9, 8, 7, 6, 5}));
  EXPECT_EQ(count, 5u);
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].input, Hex("22 11 00 FF 00 00 00 00 01 02 03 04 05"));
}

// Runs the same calls twice, once with replies that complete at once and once with replies that go
// through the overlapped wait in SendRequest. The first run is also held to literal values, so the
// two cannot agree on a wrong answer.
TEST_F(TransportTest, PendingAndImmediateCompletionGiveIdenticalResults) {
  struct Outcome {
    int getResult;
    Bytes getPayload;
    std::uint32_t count;
    int setResult;
    std::uint16_t phy;
    int block;
    Bytes blockData;
    std::string out;
  };
  auto run = [&](bool pending) {
    // Captured by value because the handler stays installed after this lambda returns.
    handler = [pending](const FakeRequest& r) {
      FakeReply reply = EditPayload(r, [](Bytes& p) {
        // Byte i of the payload becomes 0xA0 + i, so each result shows which offset it was read
        // from.
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(0xA0 + i);
      });
      reply.pending = pending;
      return reply;
    };
    Outcome o{};
    CaptureStdout();
    std::uint8_t payload[6] = {};
    o.getResult = Direct_API_GetOID(pcie.DeviceHandle, 0xFF741234, payload, 6, &o.count);
    o.getPayload = Bytes(payload, payload + 6);
    std::uint8_t setPayload[4] = {1, 2, 3, 4};
    o.setResult = Direct_API_SetOID(pcie.DeviceHandle, 0xFF741234, setPayload, 4);
    o.phy = Direct_ReadPhyUshort(&pcie, 3);
    Direct_REG_BLOCK block{};
    block.Address = 0xC000;
    block.Length = 16;
    o.block = Direct_API_DirectReadRegister(&usb, &block);
    o.blockData = Bytes(block.Data, block.Data + 16);
    o.out = GetCapturedStdout();
    return o;
  };
  Outcome now = run(false);
  Outcome later = run(true);
  EXPECT_EQ(now.getResult, 1);
  EXPECT_EQ(now.getPayload, Hex("A0 A1 A2 A3 A4 A5"));
  EXPECT_EQ(now.count, 6u);
  // Payload bytes 4 and 5 are 0xA4 and 0xA5, read little-endian.
  EXPECT_EQ(now.phy, 0xA5A4);
  // 0xA6 is payload byte 6, so the block's data starts right after six bytes of request fields.
  EXPECT_EQ(now.blockData[0], 0xA6);
  EXPECT_EQ(later.getResult, now.getResult);
  EXPECT_EQ(later.getPayload, now.getPayload);
  EXPECT_EQ(later.count, now.count);
  EXPECT_EQ(later.setResult, now.setResult);
  EXPECT_EQ(later.phy, now.phy);
  EXPECT_EQ(later.block, now.block);
  EXPECT_EQ(later.blockData, now.blockData);
  EXPECT_EQ(later.out, now.out);
}

// How a request can fail, and what the query and the set make of it.
struct FailureRow {
  const char* name;
  // When set, the call gets INVALID_HANDLE_VALUE and returns before any request is made, so the
  // row's reply is not used.
  bool invalidHandle;
  FakeReply reply;
  // Exact stdout of the query, which prints only for error 31 reported at once. The set prints its
  // error code for a failed wait too.
  const char* queryOutput;
  const char* setOutput;
  std::size_t requestsSent;
};

// A request the driver accepts as pending and that then ends with waitStatus, which takes
// SendRequest through its kWaitFailed path instead of kFailedAtOnce.
FakeReply PendingThenFails(std::uint32_t waitStatus) {
  FakeReply r;
  r.pending = true;
  r.waitStatus = waitStatus;
  return r;
}

TEST_F(TransportTest, FailureRowsGiveZeroAndTheirExactMessages) {
  const FailureRow rows[] = {
      {"invalid handle", true, {}, "", "", 0},
      {"status unsuccessful", false, Fail(31), "0x1F: Driver retrun STATUS_UNSUCCESSFUL\n",
       "Direct_API_SetOID: ErrorCode=31\n", 1},
      {"pending then wait fails", false, PendingThenFails(1167), "", "Direct_API_SetOID: ErrorCode=1167\n", 1},
      {"other error", false, Fail(87), "", "Direct_API_SetOID: ErrorCode=87\n", 1},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The same reply serves the query and the set of this row; capturing the row by reference is
    // fine because the handler is replaced in the next pass.
    handler = [&row](const FakeRequest&) { return row.reply; };
    HANDLE h = row.invalidHandle ? INVALID_HANDLE_VALUE : usb.DeviceHandle;
    std::uint8_t payload[4] = {5, 6, 7, 8};
    std::uint32_t count = 77;

    Clear();
    CaptureStdout();
    EXPECT_EQ(Direct_API_GetOID(h, 0xFF735099, payload, 4, &count), 0);
    EXPECT_EQ(GetCapturedStdout(), row.queryOutput);
    // A failed query returns before it copies an answer or writes the count, so both keep their
    // starting values.
    EXPECT_EQ(Bytes(payload, payload + 4), (Bytes{5, 6, 7, 8}));
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(Requests().size(), row.requestsSent);

    // Without this the count below would include the query's request as well.
    Clear();
    CaptureStdout();
    EXPECT_EQ(Direct_API_SetOID(h, 0xFF735099, payload, 4), 0);
    EXPECT_EQ(GetCapturedStdout(), row.setOutput);
    EXPECT_EQ(Requests().size(), row.requestsSent);
  }
}

// The pending path must deliver the driver's data as well as the success code: the byte 0x5A and a
// count of 1 are available only once the wait has finished.
TEST_F(TransportTest, PendingRequestIsWaitedForUntilItCompletes) {
  handler = [](const FakeRequest& r) {
    FakeReply reply = EditPayload(r, [](Bytes& p) { p[0] = 0x5A; });
    reply.pending = true;
    return reply;
  };
  std::uint8_t payload[1] = {0};
  std::uint32_t count = 0;
  EXPECT_EQ(Direct_API_GetOID(usb.DeviceHandle, 0xFF735099, payload, 1, &count), 1);
  EXPECT_EQ(payload[0], 0x5A);
  EXPECT_EQ(count, 1u);
}

// The sign is checked before the length is widened to size_t, where -1 would become a huge buffer
// size. Neither a request nor a write to the count may follow.
TEST_F(TransportTest, NegativeLengthsAreRefusedWithoutARequest) {
  std::uint8_t payload[4] = {};
  std::uint32_t count = 5;
  EXPECT_EQ(Direct_API_GetOID(usb.DeviceHandle, 0xFF735099, payload, -1, &count), 0);
  EXPECT_EQ(Direct_API_SetOID(usb.DeviceHandle, 0xFF735099, payload, -4), 0);
  EXPECT_EQ(count, 5u);
  EXPECT_TRUE(Requests().empty());
}

// A null payload is accepted when the length is 0. The two link OIDs are in the list because they
// normally get a marker in the first payload byte, and here there is no such byte to write.
TEST_F(TransportTest, EmptyPayloadSendsOidAndReservedWordOnly) {
  for (std::uint32_t oid : {0xFF735099u, qmdrv::kOidGenLinkSpeed, qmdrv::kOidGenMediaConnectStatus}) {
    Clear();
    std::uint32_t count = 9;
    EXPECT_EQ(Direct_API_GetOID(usb.DeviceHandle, oid, nullptr, 0, &count), 1);
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    Bytes expected(8, 0);
    Put32(expected, 0, oid);
    EXPECT_EQ(reqs[0].input, expected) << std::hex << oid;
    EXPECT_EQ(count, 0u);
  }
}

// For the two link OIDs byte 8 of the request, the first payload byte, is overwritten with 'y'.
// The third OID is the control that keeps the caller's 0x11, and byte 9 shows that nothing else
// changes.
TEST_F(TransportTest, LinkQueriesCarryTheMarkerWhateverTheCallerPut) {
  const struct {
    std::uint32_t oid;
    bool marked;
  } rows[] = {{qmdrv::kOidGenLinkSpeed, true}, {qmdrv::kOidGenMediaConnectStatus, true}, {0x00010115, false}};
  for (const auto& row : rows) {
    Clear();
    std::uint8_t payload[4] = {0x11, 0x22, 0x33, 0x44};
    std::uint32_t count = 0;
    ASSERT_EQ(Direct_API_GetOID(usb.DeviceHandle, row.oid, payload, 4, &count), 1);
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].input[8], row.marked ? 'y' : 0x11) << std::hex << row.oid;
    EXPECT_EQ(reqs[0].input[9], 0x22);
  }
}

// A statistics record whose byte k is k, so offsets show in the answer.
FakeReply StatisticsAnswer(const FakeRequest& r) {
  // Offsets count from the payload, behind the 8-byte header. The 152-byte record stays below 256,
  // so no value repeats.
  return EditPayload(r, [](Bytes& p) {
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i);
  });
}

// A driver byte count short of the bytes asked for fails the query: the
// caller's payload keeps what it held and the count says what came back.
TEST_F(TransportTest, ShortDriverByteCountsFailTheQuery) {
  const struct {
    std::uint32_t oid;
    // What the driver claims to have transferred, header included.
    std::int64_t bytes;
    int result;
    // The driver's bytes less the 8-byte header, or 0 when even that is missing. It is written on
    // a short answer too: 67 bytes give 59, although the transmit query needs 8 + 56 + 4 = 68 and
    // fails.
    std::uint32_t count;
  } rows[] = {
      {0xFF735099, 4, 0, 0},                      // not even the header
      {0xFF735099, 10, 0, 2},                     // half the payload
      {0xFF735099, 12, 1, 4},                     // all of it
      {qmdrv::kOidDirectXmitBytes, 8 + 56 + 3, 0, 59},  // one byte short of the four asked
      {qmdrv::kOidDirectXmitBytes, 8 + 56 + 4, 1, 60},
      {qmdrv::kOidDirectRcvBytes, 8 + 24 + 4, 1, 28},
  };
  for (const auto& row : rows) {
    handler = [&](const FakeRequest& r) {
      FakeReply reply = StatisticsAnswer(r);
      reply.bytes = row.bytes;
      return reply;
    };
    std::uint8_t payload[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    std::uint32_t count = 1234;
    EXPECT_EQ(Direct_API_GetOID(usb.DeviceHandle, row.oid, payload, 4, &count), row.result) << row.bytes;
    EXPECT_EQ(count, row.count) << row.bytes;
    if (row.result == 1) {
      // A copied first byte is 0, 56 or 24 in these rows, so 0xEE can only mean that nothing was
      // copied.
      EXPECT_NE(payload[0], 0xEE) << row.bytes;
    } else {
      EXPECT_EQ(Bytes(payload, payload + 4), (Bytes{0xEE, 0xEE, 0xEE, 0xEE})) << row.bytes;
    }
  }
}

// The two pseudo OIDs never reach the driver under their own number. Each becomes a query of the
// whole statistics record, from which the wanted part is cut out: from offset 56 for transmitted
// bytes and 24 for received bytes.
TEST_F(TransportTest, PseudoOidsAreAnsweredFromOneStatisticsQuery) {
  handler = StatisticsAnswer;
  const struct {
    std::uint32_t oid;
    std::uint8_t firstByte;
  } rows[] = {{qmdrv::kOidDirectXmitBytes, 56}, {qmdrv::kOidDirectRcvBytes, 24}};
  for (const auto& row : rows) {
    Clear();
    std::uint8_t payload[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    std::uint32_t count = 0;
    ASSERT_EQ(Direct_API_GetOID(usb.DeviceHandle, row.oid, payload, 8, &count), 1);
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code, qmdrv::kIoctlQueryOid);
    // 8 header bytes plus the 152-byte record, whatever length the caller asked for.
    ASSERT_EQ(reqs[0].input.size(), 160u);
    EXPECT_EQ(OidOf(reqs[0]), qmdrv::kOidGenStatistics);
    EXPECT_EQ(reqs[0].input[8], 0xEE);  // the caller's payload goes out at offset 8
    for (int i = 0; i < 8; ++i) EXPECT_EQ(payload[i], row.firstByte + i);
    // The count covers the whole record the driver returned, not the 8 bytes copied to the caller.
    EXPECT_EQ(count, 152u);
  }
}

TEST_F(TransportTest, PseudoOidPayloadsBeyondTheStatisticsRecordAreRefusedOrBounded) {
  handler = StatisticsAnswer;
  // Eight bytes longer than the largest accepted payload, so that a copy running past it would
  // show.
  std::vector<std::uint8_t> payload(160, 0xEE);
  std::uint32_t count = 0;
  // One byte more than the record holds, refused before anything is sent.
  EXPECT_EQ(Direct_API_GetOID(usb.DeviceHandle, qmdrv::kOidDirectXmitBytes, payload.data(), 153, &count), 0);
  EXPECT_TRUE(Requests().empty());

  // 152 bytes are accepted; only the 96 bytes from offset 56 to the end of
  // the record exist, the rest of the caller's buffer stays as it was.
  ASSERT_EQ(Direct_API_GetOID(usb.DeviceHandle, qmdrv::kOidDirectXmitBytes, payload.data(), 152, &count), 1);
  for (int i = 0; i < 96; ++i) ASSERT_EQ(payload[i], 56 + i);
  for (int i = 96; i < 160; ++i) ASSERT_EQ(payload[i], 0xEE);
}

TEST_F(TransportTest, DiagnosticModeUsesTheBusOidAndTheTwoAccessCodes) {
  // If the two codes were equal, the rows below could not tell enable from disable.
  EXPECT_NE(qmdrv::BuildDiagModeOnCode(), qmdrv::BuildDiagModeOffCode());
  const struct {
    const char* name;
    int (*call)(Direct_ADAPTER_INFO*);
    bool onUsb;
    std::uint32_t oid;
    std::uint32_t code;
  } rows[] = {
      {"enable usb", Direct_API_EnableQLMDiag, true, qmdrv::kOidUsbDiagMode, qmdrv::BuildDiagModeOnCode()},
      {"enable pcie", Direct_API_EnableQLMDiag, false, qmdrv::kOidPcieDiagMode, qmdrv::BuildDiagModeOnCode()},
      {"disable usb", Direct_API_DisableQLMDiag, true, qmdrv::kOidUsbDiagMode, qmdrv::BuildDiagModeOffCode()},
      {"disable pcie", Direct_API_DisableQLMDiag, false, qmdrv::kOidPcieDiagMode, qmdrv::BuildDiagModeOffCode()},
      {"is usb on pcie record", Direct_IsUsbDevice, false, qmdrv::kOidUsbDiagMode, qmdrv::BuildDiagModeOnCode()},
  };
  // One request of 12 bytes per call: the bus-dependent OID at 0, the reserved word, and the
  // access code at 8. The last row shows that Direct_IsUsbDevice asks for the USB OID even on a
  // PCIe record.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Clear();
    EXPECT_EQ(row.call(row.onUsb ? &usb : &pcie), 1);
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code, qmdrv::kIoctlQueryOid);
    Bytes expected(12, 0);
    Put32(expected, 0, row.oid);
    Put32(expected, 8, row.code);
    EXPECT_EQ(reqs[0].input, expected);
  }
}

// No state is kept about the mode, so a second enable reaches the driver again instead of being
// skipped.
TEST_F(TransportTest, EnableIsSentAgainWhenAlreadyOn) {
  EXPECT_EQ(Direct_API_EnableQLMDiag(&usb), 1);
  EXPECT_EQ(Direct_API_EnableQLMDiag(&usb), 1);
  EXPECT_EQ(Requests().size(), 2u);
}

// The answer comes from whether the driver accepts the USB diagnostic OID, not from the bus type
// stored in the record.
TEST_F(TransportTest, IsUsbDeviceTellsTheBusByTheDriversAnswer) {
  handler = [](const FakeRequest& r) {
    // Only a USB driver knows the USB diagnostic-mode OID.
    return r.device == kUsbName ? plat::testing::EchoReply(r) : Fail(50);
  };
  EXPECT_EQ(Direct_IsUsbDevice(&usb), 1);
  EXPECT_EQ(Direct_IsUsbDevice(&pcie), 0);
}

// Six calls go out as queries and two as sets. A single recorded request per call proves that none
// of them turns diagnostic mode on first.
TEST_F(TransportTest, BracketAndModeRequestsSendZeroPayloadsWithoutDiagnosticMode) {
  const struct {
    const char* name;
    int (*call)(Direct_ADAPTER_INFO*);
    std::uint32_t code;
    std::uint32_t oid;
  } rows[] = {
      {"phy diag start", Direct_API_PHYDiagStart, qmdrv::kIoctlQueryOid, 0xFF74100B},
      {"phy diag end", Direct_API_PHYDiagEnd, qmdrv::kIoctlQueryOid, 0xFF74100C},
      {"phy access start", Direct_API_PHYAccessStart, qmdrv::kIoctlQueryOid, 0xFF735018},
      {"phy access end", Direct_API_PHYAccessEnd, qmdrv::kIoctlQueryOid, 0xFF735019},
      {"eri access start", Direct_API_ERIAccessStart, qmdrv::kIoctlQueryOid, 0xFF735021},
      {"eri access end", Direct_API_ERIAccessEnd, qmdrv::kIoctlQueryOid, 0xFF735022},
      {"enter pg mode", Direct_API_Usb_EnterPGMode, qmdrv::kIoctlSetOid, 0xFF735004},
      {"leave pg mode", Direct_API_Usb_LeavePGMode, qmdrv::kIoctlSetOid, 0xFF735005},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Clear();
    // Restores the good reply, since the previous row left the failing handler installed.
    handler = plat::testing::EchoReply;
    EXPECT_EQ(row.call(&pcie), 1);
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code, row.code);
    Bytes expected(12, 0);
    Put32(expected, 0, row.oid);
    EXPECT_EQ(reqs[0].input, expected);

    handler = [](const FakeRequest&) { return Fail(87); };
    CaptureStdout();
    EXPECT_EQ(row.call(&pcie), 0);
    std::string out = GetCapturedStdout();
    // Only the set path prints on error 87; the query path stays silent.
    EXPECT_EQ(out, row.code == qmdrv::kIoctlSetOid ? "Direct_API_SetOID: ErrorCode=87\n" : "");

    Direct_ADAPTER_INFO closed{};
    closed.DeviceHandle = INVALID_HANDLE_VALUE;
    Clear();
    EXPECT_EQ(row.call(&closed), 0);
    EXPECT_TRUE(Requests().empty());
  }
}

// The refusal must be silent as well, including for the set, which prints when a request fails. A
// null record is turned away before its bus type is looked at.
TEST_F(TransportTest, RecordWithInvalidHandleSendsNothing) {
  Direct_ADAPTER_INFO closed{};
  closed.DeviceHandle = INVALID_HANDLE_VALUE;
  closed.BusType = qmdrv::kBusUsb;
  CaptureStdout();
  EXPECT_EQ(Direct_API_EnableQLMDiag(&closed), 0);
  EXPECT_EQ(Direct_API_DisableQLMDiag(&closed), 0);
  EXPECT_EQ(Direct_IsUsbDevice(&closed), 0);
  EXPECT_EQ(Direct_API_UsbExtDbgFlag(&closed, 1), 0);
  EXPECT_EQ(Direct_API_EnableQLMDiag(nullptr), 0);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_TRUE(Requests().empty());
}

TEST_F(TransportTest, IsLinkReadsTheMediaConnectStatus) {
  std::uint32_t answer = 0;
  bool fail = false;
  // Captured by reference so that each row changes the reply through answer and fail without a new
  // handler.
  handler = [&](const FakeRequest& r) {
    if (fail) return Fail(87);
    return EditPayload(r, [&](Bytes& p) { Put32(p, 0, answer); });
  };
  const struct {
    std::uint32_t status;
    bool fail;
    int isLink;
    // Direct_IsLink returns 1 whenever the query worked and leaves the meaning to the state value;
    // Direct_API_IsLink interprets it, giving 0 for status 1 and for a failed query.
    int apiIsLink;
  } rows[] = {{0, false, 1, 1}, {1, false, 1, 0}, {2, false, 1, 1}, {0, true, 0, 0}};
  for (const auto& row : rows) {
    answer = row.status;
    fail = row.fail;
    Clear();
    std::uint32_t state = 0xDEAD;
    EXPECT_EQ(Direct_IsLink(&usb, &state), row.isLink);
    EXPECT_EQ(state, row.fail ? 0xDEADu : row.status);
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);  // no diagnostic-mode request
    // 0x79 is the 'y' marker that the transport puts in the first payload byte of this OID.
    EXPECT_EQ(reqs[0].input, Hex("14 01 01 00 00 00 00 00 79 00 00 00"));
    // Sends a second request, after reqs was copied, so it does not disturb the count above.
    EXPECT_EQ(Direct_API_IsLink(&usb), row.apiIsLink);
  }
}

}  // namespace
}  // namespace lptest
