// Linkprobe: the adapter library. It reaches an adapter only through the
// adapter's network driver: device objects, one overlapped I/O control request
// per operation, and the records below exchanged with the driver.
//
// Every function is exported by its undecorated name with C linkage. Results
// written as 1/0 are 1 for success and 0 for failure. All records are
// little-endian and laid out exactly as the driver exchanges them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "linkprobe/access/driver_protocol.h"
#include "platform/win_types.h"

#define LINKPROBE_API __attribute__((visibility("default")))

struct Direct_USB_LOCATION {
  std::uint16_t Port;             // USB port number
  std::uint16_t Hub;              // USB hub number
};

// Offset 620 of the adapter record: the I/O base of a PCIe adapter, or the port
// and hub numbers of a USB adapter.
union Direct_BUS_LOCATION {
  std::uint32_t IoBase;
  Direct_USB_LOCATION Usb;
};

// The adapter record: 1,024 bytes, passed by pointer to every operation; its
// first field is the device handle that Direct_API_Open returned.
struct Direct_ADAPTER_INFO {
  HANDLE DeviceHandle;
  char16_t DevicePath[200];       // "\\.\\" + object name, NUL-terminated
  std::uint16_t BusType;          // 1 PCIe, 2 USB
  char AdapterName[200];          // 8-bit text from the driver, NUL-terminated
  std::uint8_t MacAddress[6];     // first byte first
  std::uint16_t DriverWord;       // the driver's, not interpreted
  std::uint16_t PciDeviceId;
  Direct_BUS_LOCATION Location;
  char16_t PnpInstanceId[200];    // NUL-terminated
};

// The version-2 record: the adapter record followed by the driver's service
// name, driver key name and data of its own.
struct Direct_ADAPTER_INFO_V2 {
  Direct_ADAPTER_INFO Info;
  std::uint32_t DriverDword;      // the driver's, not interpreted
  char16_t ServiceName[32];       // SPDRP_SERVICE, NUL-terminated
  char16_t DriverKeyName[64];     // SPDRP_DRIVER, NUL-terminated
  std::uint8_t DriverData[412];   // the driver's, not interpreted
};

// A block of registers: up to 4,096 bytes from a dword-aligned address.
struct Direct_REG_BLOCK {
  std::uint16_t Address;          // a multiple of 4
  std::uint16_t Length;           // bytes from Address, at most 4,096
  std::uint8_t ByteEnable;        // low nibble: first dword, high nibble: last dword; 0 for reads
  std::uint8_t Space;             // 1 PLA, 0 USB
  std::uint8_t Data[4096];        // Data[k] is the register byte at Address + k
};

// A single register request; the low 16 bits of Address and Size are sent.
struct Direct_REG_REQUEST {
  std::uint32_t Address;
  std::uint32_t Size;             // access width in bytes: 1, 2 or 4
  std::uint32_t Value;
};

// A USB I/O register request; the two 8-bit fields are passed on unchanged.
struct Direct_USBIO_REQUEST {
  std::uint16_t Address;
  std::uint16_t Unused0;
  std::uint8_t Field0;
  std::uint8_t Field1;
  std::uint16_t Unused1;
  std::uint32_t Value;
};

// A USB I/O block; the two 8-bit fields are passed on unchanged.
struct Direct_USBIO_BLOCK {
  std::uint16_t Address;
  std::uint8_t Field0;
  std::uint8_t Field1;
  std::uint8_t Data[4096];
};

namespace linkprobe_layout {
namespace in = qmdrv::info;
namespace bl = qmdrv::block;
namespace ub = qmdrv::usbio_block;

static_assert(sizeof(void*) == 8, "the adapter record holds a 64-bit handle");
static_assert(sizeof(Direct_ADAPTER_INFO) == in::kSize);
static_assert(offsetof(Direct_ADAPTER_INFO, DeviceHandle) == in::kHandle);
static_assert(offsetof(Direct_ADAPTER_INFO, DevicePath) == in::kDevicePath);
static_assert(sizeof(Direct_ADAPTER_INFO::DevicePath) / sizeof(char16_t) == in::kDevicePathUnits);
static_assert(offsetof(Direct_ADAPTER_INFO, BusType) == in::kBusType);
static_assert(offsetof(Direct_ADAPTER_INFO, AdapterName) == in::kAdapterName);
static_assert(sizeof(Direct_ADAPTER_INFO::AdapterName) == in::kAdapterNameSize);
static_assert(offsetof(Direct_ADAPTER_INFO, MacAddress) == in::kMacAddress);
static_assert(offsetof(Direct_ADAPTER_INFO, DriverWord) == in::kDriverWord);
static_assert(offsetof(Direct_ADAPTER_INFO, PciDeviceId) == in::kPciDeviceId);
static_assert(offsetof(Direct_ADAPTER_INFO, Location) == in::kIoBase);
static_assert(offsetof(Direct_ADAPTER_INFO, Location) + offsetof(Direct_BUS_LOCATION, Usb) +
                  offsetof(Direct_USB_LOCATION, Port) == in::kUsbPort);
static_assert(offsetof(Direct_ADAPTER_INFO, Location) + offsetof(Direct_BUS_LOCATION, Usb) +
                  offsetof(Direct_USB_LOCATION, Hub) == in::kUsbHub);
static_assert(offsetof(Direct_ADAPTER_INFO, PnpInstanceId) == in::kPnpInstanceId);
static_assert(sizeof(Direct_ADAPTER_INFO::PnpInstanceId) / sizeof(char16_t) == in::kPnpInstanceIdUnits);

static_assert(sizeof(Direct_ADAPTER_INFO_V2) == in::kV2Size);
static_assert(offsetof(Direct_ADAPTER_INFO_V2, Info) == 0);
static_assert(offsetof(Direct_ADAPTER_INFO_V2, DriverDword) == in::kV2DriverDword);
static_assert(offsetof(Direct_ADAPTER_INFO_V2, ServiceName) == in::kV2ServiceName);
static_assert(sizeof(Direct_ADAPTER_INFO_V2::ServiceName) / sizeof(char16_t) == in::kV2ServiceNameUnits);
static_assert(offsetof(Direct_ADAPTER_INFO_V2, DriverKeyName) == in::kV2DriverKey);
static_assert(sizeof(Direct_ADAPTER_INFO_V2::DriverKeyName) / sizeof(char16_t) == in::kV2DriverKeyUnits);
static_assert(offsetof(Direct_ADAPTER_INFO_V2, DriverData) == in::kV2DriverData);
static_assert(sizeof(Direct_ADAPTER_INFO_V2::DriverData) == in::kV2DriverDataSize);

static_assert(sizeof(Direct_REG_BLOCK) == bl::kSize);
static_assert(offsetof(Direct_REG_BLOCK, Address) == bl::kAddress);
static_assert(offsetof(Direct_REG_BLOCK, Length) == bl::kLength);
static_assert(offsetof(Direct_REG_BLOCK, ByteEnable) == bl::kByteEnable);
static_assert(offsetof(Direct_REG_BLOCK, Space) == bl::kSpace);
static_assert(offsetof(Direct_REG_BLOCK, Data) == bl::kData);
static_assert(sizeof(Direct_REG_BLOCK::Data) == bl::kDataSize);

static_assert(sizeof(Direct_REG_REQUEST) == 12);
static_assert(offsetof(Direct_REG_REQUEST, Address) == 0);
static_assert(offsetof(Direct_REG_REQUEST, Size) == 4);
static_assert(offsetof(Direct_REG_REQUEST, Value) == 8);

static_assert(sizeof(Direct_USBIO_REQUEST) == 12);
static_assert(offsetof(Direct_USBIO_REQUEST, Address) == 0);
static_assert(offsetof(Direct_USBIO_REQUEST, Field0) == 4);
static_assert(offsetof(Direct_USBIO_REQUEST, Field1) == 5);
static_assert(offsetof(Direct_USBIO_REQUEST, Value) == 8);

static_assert(sizeof(Direct_USBIO_BLOCK) == ub::kSize);
static_assert(offsetof(Direct_USBIO_BLOCK, Address) == ub::kAddress);
static_assert(offsetof(Direct_USBIO_BLOCK, Field0) == ub::kField0);
static_assert(offsetof(Direct_USBIO_BLOCK, Field1) == ub::kField1);
static_assert(offsetof(Direct_USBIO_BLOCK, Data) == ub::kData);
}  // namespace linkprobe_layout

extern "C" {

// ---- transport and diagnostic mode ----
LINKPROBE_API int Direct_API_GetOID(HANDLE device, std::uint32_t oid, void* payload, int payloadLength,
                                    std::uint32_t* bytesReturned);
LINKPROBE_API int Direct_API_SetOID(HANDLE device, std::uint32_t oid, void* payload, int payloadLength);
LINKPROBE_API int Direct_API_EnableQLMDiag(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API int Direct_API_DisableQLMDiag(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API int Direct_IsUsbDevice(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API int Direct_API_PHYDiagStart(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API int Direct_API_PHYDiagEnd(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API int Direct_API_PHYAccessStart(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API int Direct_API_PHYAccessEnd(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API int Direct_API_ERIAccessStart(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API int Direct_API_ERIAccessEnd(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API int Direct_API_Usb_EnterPGMode(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API int Direct_API_Usb_LeavePGMode(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API int Direct_API_UsbExtDbgFlag(Direct_ADAPTER_INFO* adapter, std::uint32_t value);

// ---- discovery and adapter information ----
// `list` holds 16 records; only the path and bus type of filled entries are written.
LINKPROBE_API int Direct_API_GetIODeviceObject(Direct_ADAPTER_INFO* list, int* count);
LINKPROBE_API HANDLE Direct_API_Open(const char16_t* devicePath);
LINKPROBE_API int Direct_API_Close(HANDLE device);
LINKPROBE_API int Direct_API_GetAdapterInfo(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API int Direct_API_GetAdapterInfoEx(Direct_ADAPTER_INFO_V2* adapter);
LINKPROBE_API int Direct_API_GetAdapterInfoV2(Direct_ADAPTER_INFO_V2* adapter);
LINKPROBE_API int Direct_GetFullPnpId2CoFriName(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API int Direct_GetUSBPortAndHubNo(Direct_ADAPTER_INFO* adapter);
LINKPROBE_API int Direct_GetUSBDrvInstanceInfo(Direct_ADAPTER_INFO_V2* adapter);
// `statistics` receives the 152-byte NDIS_STATISTICS_INFO.
LINKPROBE_API int Direct_API_GetStatistics(Direct_ADAPTER_INFO* adapter, std::uint8_t* statistics);
LINKPROBE_API int Direct_IsNetCxDriver(Direct_ADAPTER_INFO* adapter);

// ---- register, PHY and bus access ----
LINKPROBE_API std::uint16_t Direct_ReadPhyUshort(Direct_ADAPTER_INFO* adapter, std::uint16_t phyRegister);
LINKPROBE_API int Direct_WritePhyUshort(Direct_ADAPTER_INFO* adapter, std::uint16_t phyRegister,
                                        std::uint16_t value);
LINKPROBE_API int Direct_API_WriteRegister(Direct_ADAPTER_INFO* adapter, Direct_REG_REQUEST* request);
LINKPROBE_API int Direct_API_ReadRegister(Direct_ADAPTER_INFO* adapter, Direct_REG_REQUEST* request);
LINKPROBE_API int Direct_API_WriteUSBRegister(Direct_ADAPTER_INFO* adapter, Direct_REG_REQUEST* request);
LINKPROBE_API int Direct_API_ReadUSBRegister(Direct_ADAPTER_INFO* adapter, Direct_REG_REQUEST* request);
LINKPROBE_API int Direct_API_DirectWriteRegister(Direct_ADAPTER_INFO* adapter, Direct_REG_BLOCK* block);
LINKPROBE_API int Direct_API_DirectReadRegister(Direct_ADAPTER_INFO* adapter, Direct_REG_BLOCK* block);
LINKPROBE_API int Direct_API_USBIOWriteRegister(Direct_ADAPTER_INFO* adapter, Direct_USBIO_REQUEST* request);
LINKPROBE_API int Direct_API_USBIOReadRegister(Direct_ADAPTER_INFO* adapter, Direct_USBIO_REQUEST* request);
LINKPROBE_API int Direct_API_USBDirectIOWriteRegister(Direct_ADAPTER_INFO* adapter, Direct_USBIO_BLOCK* block);
LINKPROBE_API int Direct_API_USBDirectIOReadRegister(Direct_ADAPTER_INFO* adapter, Direct_USBIO_BLOCK* block);
LINKPROBE_API int Direct_API_ReadbcdDevice(Direct_ADAPTER_INFO* adapter, std::uint32_t* value);
LINKPROBE_API int Direct_API_ReadbcdUSB(Direct_ADAPTER_INFO* adapter, std::uint32_t* value);
LINKPROBE_API int Direct_API_ReadDriverVer(Direct_ADAPTER_INFO* adapter, std::uint32_t* value);
LINKPROBE_API std::uint8_t Direct_USBDefineMask(std::uint16_t address, std::uint16_t length);
LINKPROBE_API int Direct_USBDirectRead(Direct_ADAPTER_INFO* adapter, std::uint8_t space, std::uint16_t address,
                                       void* output, std::uint16_t length);
LINKPROBE_API int Direct_USBDirectWrite(Direct_ADAPTER_INFO* adapter, std::uint8_t space, std::uint16_t address,
                                        const void* input, std::uint16_t length);
LINKPROBE_API int Direct_GetMacReg(Direct_ADAPTER_INFO* adapter, std::uint16_t address, std::uint16_t width,
                                   void* output);
LINKPROBE_API int Direct_WriteMacReg(Direct_ADAPTER_INFO* adapter, std::uint16_t address, std::uint16_t width,
                                     const void* input);
LINKPROBE_API std::uint16_t Direct_ReadMACOCP(Direct_ADAPTER_INFO* adapter, std::uint16_t ocpAddress);
LINKPROBE_API void Direct_WriteMACOCP(Direct_ADAPTER_INFO* adapter, std::uint16_t ocpAddress, std::uint16_t value);
LINKPROBE_API std::uint16_t Direct_ReadGPHYOCP(Direct_ADAPTER_INFO* adapter, std::uint16_t ocpAddress);
LINKPROBE_API int Direct_WriteGPHYOCP(Direct_ADAPTER_INFO* adapter, std::uint16_t ocpAddress, std::uint16_t value);
LINKPROBE_API int Direct_WritePciConfigSpace(Direct_ADAPTER_INFO* adapter, std::uint16_t offset, std::uint16_t width,
                                             std::uint32_t value);
// `config` receives 256 bytes.
LINKPROBE_API int Direct_GetPciConfigSpace(Direct_ADAPTER_INFO* adapter, std::uint8_t* config);
LINKPROBE_API int Direct_API_WritePCIePhy(Direct_ADAPTER_INFO* adapter, std::uint16_t phyRegister,
                                          std::uint16_t value);
// `mac` receives 6 bytes.
LINKPROBE_API int Direct_API_GetSrcMac(Direct_ADAPTER_INFO* adapter, std::uint8_t* mac);
LINKPROBE_API int Direct_API_SetPktFilterType(Direct_ADAPTER_INFO* adapter, std::uint32_t filter);
LINKPROBE_API int Direct_API_TriggerHW(Direct_ADAPTER_INFO* adapter, std::uint32_t value);
LINKPROBE_API int Direct_API_Qlm_DumpDrvInternalVar(Direct_ADAPTER_INFO* adapter, std::uint8_t* output,
                                                    std::uint16_t length);

// ---- link ----
LINKPROBE_API int Direct_IsLink(Direct_ADAPTER_INFO* adapter, std::uint32_t* state);
LINKPROBE_API int Direct_API_IsLink(Direct_ADAPTER_INFO* adapter);

}  // extern "C"
