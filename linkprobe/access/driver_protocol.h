// What the adapter's network driver understands: I/O control codes, OIDs and
// the byte layouts of the records exchanged whole with it. The library and the
// simulated driver both speak from this one list.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmdrv {

// ---- I/O control codes (FILE_DEVICE_NETWORK, METHOD_BUFFERED, read/write) ----
inline constexpr std::uint32_t kIoctlQueryOid = 0x12C818;
inline constexpr std::uint32_t kIoctlSetOid = 0x12C81C;
inline constexpr std::uint32_t kIoctlAdapterInfo = 0x12C820;
inline constexpr std::uint32_t kIoctlAdapterInfoV2Pcie = 0x12C830;
inline constexpr std::uint32_t kIoctlAdapterInfoV2Usb = 0x12C83C;

// ---- request buffer: OID, reserved word, payload ----
inline constexpr std::size_t kOidHeaderSize = 8;

// ---- standard NDIS OIDs ----
inline constexpr std::uint32_t kOidGenLinkSpeed = 0x00010107;
inline constexpr std::uint32_t kOidGenMediaConnectStatus = 0x00010114;
inline constexpr std::uint32_t kOidGenVendorDriverVersion = 0x00010116;
inline constexpr std::uint32_t kOidGenCurrentPacketFilter = 0x0001010E;
inline constexpr std::uint32_t kOidGenStatistics = 0x00020106;
inline constexpr std::uint32_t kOid8023CurrentAddress = 0x01010102;
inline constexpr std::size_t kNdisStatisticsSize = 152;

// ---- vendor OIDs ----
inline constexpr std::uint32_t kOidUsbDiagMode = 0xFF735001;
inline constexpr std::uint32_t kOidPcieDiagMode = 0xFF748006;
inline constexpr std::uint32_t kOidPhyDiagStart = 0xFF74100B;
inline constexpr std::uint32_t kOidPhyDiagEnd = 0xFF74100C;
inline constexpr std::uint32_t kOidPhyAccessStart = 0xFF735018;
inline constexpr std::uint32_t kOidPhyAccessEnd = 0xFF735019;
inline constexpr std::uint32_t kOidEriAccessStart = 0xFF735021;
inline constexpr std::uint32_t kOidEriAccessEnd = 0xFF735022;
inline constexpr std::uint32_t kOidUsbEnterPgMode = 0xFF735004;
inline constexpr std::uint32_t kOidUsbLeavePgMode = 0xFF735005;
inline constexpr std::uint32_t kOidUsbExtDbgFlag = 0xFF73501A;
inline constexpr std::uint32_t kOidDriverFeatures = 0xFF7410F8;

inline constexpr std::uint32_t kOidUsbReadPhy = 0xFF73500B;
inline constexpr std::uint32_t kOidPcieReadPhy = 0xFF74100E;
inline constexpr std::uint32_t kOidUsbWritePhy = 0xFF73500A;
inline constexpr std::uint32_t kOidPcieWritePhy = 0xFF74100D;
inline constexpr std::uint32_t kOidUsbWriteMacReg = 0xFF735002;
inline constexpr std::uint32_t kOidPcieWriteMacReg = 0xFF741005;
inline constexpr std::uint32_t kOidUsbReadMacReg = 0xFF735003;
inline constexpr std::uint32_t kOidPcieReadMacReg = 0xFF74100A;
inline constexpr std::uint32_t kOidUsbWriteReg = 0xFF735013;
inline constexpr std::uint32_t kOidUsbReadReg = 0xFF735014;
inline constexpr std::uint32_t kOidDirectWrite = 0xFF735015;
inline constexpr std::uint32_t kOidDirectRead = 0xFF735016;
inline constexpr std::uint32_t kOidUsbIoWriteReg = 0xFF735023;
inline constexpr std::uint32_t kOidUsbIoReadReg = 0xFF735024;
inline constexpr std::uint32_t kOidUsbIoDirectWrite = 0xFF735025;
inline constexpr std::uint32_t kOidUsbIoDirectRead = 0xFF735026;
inline constexpr std::uint32_t kOidUsbBcdDevice = 0xFF735017;
inline constexpr std::uint32_t kOidUsbBcdUsb = 0xFF73501B;
inline constexpr std::uint32_t kOidWritePciCfg = 0xFF741007;
inline constexpr std::uint32_t kOidReadPciCfg = 0xFF748001;
inline constexpr std::uint32_t kOidWritePciePhy = 0xFF74101E;
inline constexpr std::uint32_t kOidReadGphyOcp = 0xFF74105F;
inline constexpr std::uint32_t kOidWriteGphyOcp = 0xFF741060;
inline constexpr std::uint32_t kOidDumpDrvInternalVar = 0xFF741019;
inline constexpr std::uint32_t kOidTriggerHw = 0xFF735020;
inline constexpr std::uint32_t kOidNwayRestart = 0xFF741006;

// ---- traffic: NDIS counters (64-bit queries) ----
inline constexpr std::uint32_t kOidGenXmitOk = 0x00020101;
inline constexpr std::uint32_t kOidGenRcvOk = 0x00020102;
inline constexpr std::uint32_t kOidGenXmitError = 0x00020103;
inline constexpr std::uint32_t kOidGenRcvError = 0x00020104;
inline constexpr std::uint32_t kOidGenRcvNoBuffer = 0x00020105;
inline constexpr std::uint32_t kOidGenDirectedBytesXmit = 0x00020201;
inline constexpr std::uint32_t kOidGenDirectedBytesRcv = 0x00020207;
inline constexpr std::uint32_t kOidGenBroadcastFramesRcv = 0x0002020C;
inline constexpr std::uint32_t kOidGenRcvCrcError = 0x0002020D;
inline constexpr std::uint32_t kOidGenRcvDiscards = 0x0002021B;
inline constexpr std::uint32_t kOid8023XmitOneCollision = 0x01020102;
inline constexpr std::uint32_t kOid8023XmitMoreCollisions = 0x01020103;
inline constexpr std::uint32_t kOid8023XmitMaxCollisions = 0x01020202;
inline constexpr std::uint32_t kOid8023XmitUnderrun = 0x01020204;

// ---- traffic: the driver's fast-send and fast-receive machinery ----
inline constexpr std::uint32_t kOidRxCopy = 0xFF745000;          // set, u32 on/off
inline constexpr std::uint32_t kOidClrFastSendBuf = 0xFF745001;  // set, u32 1
inline constexpr std::uint32_t kOidAddFastSendPkt = 0xFF745002;  // set, one whole frame
inline constexpr std::uint32_t kOidClrFastRcvCnt = 0xFF745004;   // set, u32 1
inline constexpr std::uint32_t kOidGetFastRcvErrCnt = 0xFF745005;
inline constexpr std::uint32_t kOidGetFastRcvCnt = 0xFF745006;
inline constexpr std::uint32_t kOidStartFastSend = 0xFF745007;   // set, 132 zero bytes
inline constexpr std::uint32_t kOidGetFastRecvPkt = 0xFF745008;  // query, ten buffer addresses first
inline constexpr std::uint32_t kOidLoopbackTestStart = 0xFF748004;
inline constexpr std::uint32_t kOidLoopbackTestEnd = 0xFF748005;
inline constexpr std::size_t kStartFastSendPayload = 132;
// GET_FAST_RECV_PKT: the payload begins with this many 8-byte buffer
// addresses; frame i (from its Ethernet header) goes to address i, at most
// kRecvPktBufferSize bytes; a null address is skipped.
inline constexpr std::size_t kRecvPktSlots = 10;
inline constexpr std::size_t kRecvPktBufferSize = 2000;

// Library pseudo OIDs, answered from one statistics query, never sent.
inline constexpr std::uint32_t kOidDirectXmitBytes = 0xFF746001;
inline constexpr std::uint32_t kOidDirectRcvBytes = 0xFF746002;
inline constexpr std::size_t kStatXmitBytesOffset = 56;
inline constexpr std::size_t kStatRcvBytesOffset = 24;

// Bit of the driver-features answer that marks a NetAdapterCx driver.
inline constexpr std::uint32_t kDriverFeatureNetCx = 1u << 11;

// Register spaces of a block request.
inline constexpr std::uint8_t kSpaceUsb = 0;
inline constexpr std::uint8_t kSpacePla = 1;
// A block request with this address carries a DASH item request, not registers.
inline constexpr std::uint16_t kDashItemRequestAddress = 0x7350;

// Bus types of the adapter record.
inline constexpr std::uint16_t kBusPcie = 1;
inline constexpr std::uint16_t kBusUsb = 2;

// ---- adapter record layout (bytes) ----
namespace info {
inline constexpr std::size_t kHandle = 0;
inline constexpr std::size_t kDevicePath = 8;       // 200 UTF-16 code units
inline constexpr std::size_t kDevicePathUnits = 200;
inline constexpr std::size_t kBusType = 408;
inline constexpr std::size_t kAdapterName = 410;    // 200 bytes of 8-bit text
inline constexpr std::size_t kAdapterNameSize = 200;
inline constexpr std::size_t kMacAddress = 610;
inline constexpr std::size_t kDriverWord = 616;
inline constexpr std::size_t kPciDeviceId = 618;
inline constexpr std::size_t kIoBase = 620;         // USB: port u16 at 620, hub u16 at 622
inline constexpr std::size_t kUsbPort = 620;
inline constexpr std::size_t kUsbHub = 622;
inline constexpr std::size_t kPnpInstanceId = 624;  // 200 UTF-16 code units
inline constexpr std::size_t kPnpInstanceIdUnits = 200;
inline constexpr std::size_t kSize = 1024;

inline constexpr std::size_t kV2DriverDword = 1024;
inline constexpr std::size_t kV2ServiceName = 1028;  // 32 UTF-16 code units
inline constexpr std::size_t kV2ServiceNameUnits = 32;
inline constexpr std::size_t kV2DriverKey = 1092;    // 64 UTF-16 code units
inline constexpr std::size_t kV2DriverKeyUnits = 64;
inline constexpr std::size_t kV2DriverData = 1220;
inline constexpr std::size_t kV2DriverDataSize = 412;
inline constexpr std::size_t kV2Size = 1632;
}  // namespace info

// ---- register block layout ----
namespace block {
inline constexpr std::size_t kAddress = 0;
inline constexpr std::size_t kLength = 2;
inline constexpr std::size_t kByteEnable = 4;
inline constexpr std::size_t kSpace = 5;
inline constexpr std::size_t kData = 6;
inline constexpr std::size_t kDataSize = 4096;
inline constexpr std::size_t kSize = 4102;
}  // namespace block

namespace usbio_block {
inline constexpr std::size_t kAddress = 0;
inline constexpr std::size_t kField0 = 2;
inline constexpr std::size_t kField1 = 3;
inline constexpr std::size_t kData = 4;
inline constexpr std::size_t kSize = 4100;
}  // namespace usbio_block

// The two access codes of the diagnostic mode are the driver's. The library
// builds them at run time rather than keeping them as data; these builders are
// the one definition both sides use.
std::uint32_t BuildDiagModeOnCode();
std::uint32_t BuildDiagModeOffCode();

}  // namespace qmdrv
