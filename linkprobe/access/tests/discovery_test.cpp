/*
 * Checks adapter discovery, the device property lookups and the adapter information requests, with
 * the platform replaced by fakes. Each test builds its surroundings first: files in a temporary
 * folder act as the object directory and the property store, and a handler function plays the
 * driver. It then calls the Direct_ functions and checks return value, printed text, recorded
 * requests and the bytes written to the record. Overrides of the OS version, ntdll loading and
 * QM_DEVICE_DIR are process-wide, so the fixture undoes them after each test. Many buffers are
 * filled with a marker byte first, which lets a test tell untouched memory from memory written
 * with zeros.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "linkprobe/access/tests/fake_adapters.h"
#include "platform/devprops.h"
#include "platform/object_dir.h"
#include "platform/utf16.h"

namespace lptest {
namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using plat::NetClassDevice;

// The single LF at the end is part of the name. Lookups treat a run of CR and LF in a device's
// friendly name as one LF, so a stored name ending in CR LF matches this one, while a name with no
// line end does not.
constexpr char kAdapterName[] = "QM USB 2.5G Ethernet Adapter #3\n";

// A device directory of regular files (first line = object type) and a
// ".netclass" property file, in a fresh temporary folder.
class DiscoveryTest : public FakeAdapters {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/lp-discovery-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir_ = templ;
    ::setenv("QM_DEVICE_DIR", dir_.c_str(), 1);
    // The base class comes after the environment variable is set, so its setup already runs with
    // the temporary directory in place. The adapter name is copied last, so the base setup cannot
    // overwrite it.
    FakeAdapters::SetUp();
    std::strcpy(usb.AdapterName, kAdapterName);
  }
  void TearDown() override {
    FakeAdapters::TearDown();
    // These overrides outlive the fixture object. If they stayed set, the next test would start
    // with a failing ntdll load or an old OS version.
    plat::testing::SetNtdllLoadResult(plat::NtdllLoad::kOk);
    plat::testing::ClearOsVersion();
    ::unsetenv("QM_DEVICE_DIR");
    // With an error_code, remove_all reports a failed cleanup there instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void AddObject(const std::string& name, const std::string& type = "Device") {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a lookup can read it.
    std::ofstream(dir_ + "/" + name) << type << "\n";
  }
  void WriteNetClass(const std::vector<NetClassDevice>& devices) {
    // Opening the stream truncates the file, so each call replaces the whole device list rather
    // than adding to it. Binary mode keeps the encoded bytes unchanged.
    std::ofstream(dir_ + "/.netclass", std::ios::binary) << plat::EncodeNetClassFile(devices);
  }
  // Builds a device with a complete set of properties except deviceDesc, which is not set here.
  // Tests reset or replace single properties to reach one failure at a time.
  static NetClassDevice Named(const std::u16string& friendly, const std::u16string& location) {
    NetClassDevice d;
    d.friendlyName = friendly;
    d.location = location;
    d.instanceId = u"USB\\VID_3F1D&PID_7385\\000001";
    d.service = u"qmnetusb";
    d.driverKey = u"{4d36e972-e325-11ce-bfc1-08002be10318}\\0007";
    return d;
  }
  std::string dir_;
};

std::string PathOf(const Direct_ADAPTER_INFO& entry) {
  // The length search stops at 200 units, the size of the field, so a path without a terminator in
  // a pattern-filled record cannot run on into the next field.
  return plat::Utf16ToUtf8(std::u16string(entry.DevicePath, plat::U16Length(entry.DevicePath, 200)));
}

// 16 records filled with a pattern, to show which bytes discovery writes.
std::unique_ptr<Direct_ADAPTER_INFO[]> PatternList() {
  auto list = std::make_unique<Direct_ADAPTER_INFO[]>(16);
  // make_unique has zeroed the records; the pattern replaces those zeros so that a zero written by
  // the library shows up. An untouched 16-bit field then reads as 0xABAB.
  std::memset(static_cast<void*>(list.get()), 0xAB, sizeof(Direct_ADAPTER_INFO) * 16);
  return list;
}

TEST_F(DiscoveryTest, SeventeenObjectsGiveSixteenEntriesInNameOrder) {
  for (int i = 0; i < 17; ++i) {
    char name[64];
    // The two-digit padding makes name order equal to number order. With {00} to {16} present and
    // room for 16 records, {16} is the one left out.
    std::snprintf(name, sizeof name, "QuelMarUsbCard{%02d}", i);
    AddObject(name);
  }
  auto list = PatternList();
  // Starts at -1, a value that is not a valid count, so the check below proves that the call
  // stored one.
  int count = -1;
  EXPECT_EQ(Direct_API_GetIODeviceObject(list.get(), &count), 1);
  EXPECT_EQ(count, 16);
  for (int i = 0; i < 16; ++i) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "\\\\.\\\\QuelMarUsbCard{%02d}", i);
    EXPECT_EQ(PathOf(list[i]), expected);
    EXPECT_EQ(list[i].BusType, qmdrv::kBusUsb);
    // Everything after the terminator, and every field but path and bus type, is untouched.
    std::size_t used = std::strlen(expected) + 1;
    // Compares raw bytes because the path has two bytes per character. For {00} the path is 5 + 18
    // = 23 characters, 24 with the terminator, so bytes 48 to 399 of the 400-byte field must still
    // hold the pattern.
    const auto* path = reinterpret_cast<const std::uint8_t*>(list[i].DevicePath);
    for (std::size_t b = used * 2; b < 400; ++b) ASSERT_EQ(path[b], 0xAB);
    EXPECT_EQ(static_cast<unsigned char>(list[i].AdapterName[0]), 0xABu);
    EXPECT_EQ(list[i].PciDeviceId, 0xABABu);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(list[i].DeviceHandle), 0xABABABABABABABABu);
  }
}

TEST_F(DiscoveryTest, OnlyDeviceObjectsWithTheExactPrefixesAndARestMatch) {
  // The path puts 5 characters before the name. 12 + 181 + 1 = 194, and 5 + 194 + 1 for the
  // terminator fills the 200 units exactly; one more character and the object is left out.
  const std::string longName = "QuelMarCard{" + std::string(181, 'L') + "}";  // 194 characters: just fits
  const std::string tooLong = "QuelMarCard{" + std::string(182, 'M') + "}";   // 195: path would not fit
  ASSERT_EQ(longName.size(), 194u);
  // This name and the next are bare prefixes with nothing after them, so neither counts as an
  // adapter.
  AddObject("QuelMarCard");
  AddObject("QuelMarUsbCard");
  AddObject("QuelMarCard{A}");
  AddObject("QuelMarCard{B}", "Mutant");
  AddObject("QuelMarCard{C}", "DeviceClass");  // the type only has to begin with "Device"
  // The prefix comparison is case-sensitive: a lower-case m here and a lower-case q in the next
  // name are enough to rule the objects out.
  AddObject("QuelmarCard{D}");
  AddObject("quelMarUsbCard{E}");
  AddObject("QuelMarUsbCard{F}");
  AddObject(tooLong);
  AddObject(longName);
  fs::create_directory(dir_ + "/QuelMarCard{G}");  // a directory object
  auto list = PatternList();
  int count = -1;
  EXPECT_EQ(Direct_API_GetIODeviceObject(list.get(), &count), 1);
  // {A}, {C}, the 194-character name and the USB {F} remain. PCIe names come first because
  // "QuelMarC" sorts before "QuelMarU"; the bus type follows from which prefix matched.
  ASSERT_EQ(count, 4);
  EXPECT_EQ(PathOf(list[0]), "\\\\.\\\\QuelMarCard{A}");
  EXPECT_EQ(list[0].BusType, qmdrv::kBusPcie);
  EXPECT_EQ(PathOf(list[1]), "\\\\.\\\\QuelMarCard{C}");
  EXPECT_EQ(PathOf(list[2]), "\\\\.\\\\" + longName);
  // 5 + 194 = 199, so the terminator sits in the last unit of the field.
  EXPECT_EQ(list[2].DevicePath[199], u'\0');
  EXPECT_EQ(PathOf(list[3]), "\\\\.\\\\QuelMarUsbCard{F}");
  EXPECT_EQ(list[3].BusType, qmdrv::kBusUsb);
  // The record after the last match keeps its pattern, so the count alone tells a caller where
  // valid entries end.
  EXPECT_EQ(list[4].BusType, 0xABABu);
}

TEST_F(DiscoveryTest, NoMatchingObjectLeavesTheListUntouched) {
  AddObject("Serial0");
  AddObject("QuelMarCard");
  auto list = PatternList();
  int count = -1;
  EXPECT_EQ(Direct_API_GetIODeviceObject(list.get(), &count), 0);
  EXPECT_EQ(count, 0);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(list.get());
  for (std::size_t i = 0; i < sizeof(Direct_ADAPTER_INFO) * 16; ++i) ASSERT_EQ(bytes[i], 0xAB);
  EXPECT_EQ(Direct_API_GetIODeviceObject(nullptr, &count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(DiscoveryTest, NativeApiFailuresPrintTheirLines) {
  // A matching object is present, so the zero counts below come from the failures and not from an
  // empty directory.
  AddObject("QuelMarCard{A}");
  const struct {
    plat::NtdllLoad load;
    const char* output;
  } rows[] = {
      {plat::NtdllLoad::kModuleMissing, "Error 126 loading ntdll.dll\n"},
      {plat::NtdllLoad::kEntryPointMissing, "GetProcAddress() failed loading native APIs from NtDll.dll\n"},
  };
  for (const auto& row : rows) {
    plat::testing::SetNtdllLoadResult(row.load);
    auto list = PatternList();
    int count = -1;
    CaptureStdout();
    EXPECT_EQ(Direct_API_GetIODeviceObject(list.get(), &count), 0);
    EXPECT_EQ(GetCapturedStdout(), row.output);
    EXPECT_EQ(count, 0);
  }
  // Loading has to work again for the next call to get as far as opening the directory, which then
  // fails because the path does not exist.
  plat::testing::SetNtdllLoadResult(plat::NtdllLoad::kOk);

  ::setenv("QM_DEVICE_DIR", (dir_ + "/absent").c_str(), 1);
  auto list = PatternList();
  int count = -1;
  CaptureStdout();
  EXPECT_EQ(Direct_API_GetIODeviceObject(list.get(), &count), 0);
  // Unlike the two loading messages, this one has no line end. It gives the NT status and the
  // Win32 error for the same failure.
  EXPECT_EQ(GetCapturedStdout(), "- Error c000003a opening object \\Device with access 00020003, Win32 error 3");
  EXPECT_EQ(count, 0);
}

TEST_F(DiscoveryTest, OpenFailurePrintsTheErrorCode) {
  CaptureStdout();
  // The three failed opens each print a different code: 2 for a name that does not exist, 87 for a
  // null path and 5 for an adapter the fixture already holds open.
  EXPECT_EQ(Direct_API_Open(u"\\\\.\\\\QuelMarCard{absent}"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Direct_API_Open(nullptr), INVALID_HANDLE_VALUE);
  // Adapters open exclusively.
  EXPECT_EQ(Direct_API_Open((std::u16string(u"\\\\.\\\\") + kUsbName).c_str()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetCapturedStdout(),
            "Direct_API_Open: ErrorCode=2\nDirect_API_Open: ErrorCode=87\nDirect_API_Open: ErrorCode=5\n");
  // Closing the invalid handle reports success and leaves the open count at 1; closing the real
  // handle brings it to 0.
  EXPECT_EQ(Direct_API_Close(INVALID_HANDLE_VALUE), 1);
  EXPECT_EQ(backend_.OpenCount(kUsbName), 1);
  EXPECT_EQ(Direct_API_Close(usb.DeviceHandle), 1);
  EXPECT_EQ(backend_.OpenCount(kUsbName), 0);
  // The record must not keep a handle that is already closed. INVALID_HANDLE_VALUE can be passed
  // to Direct_API_Close again without effect, as shown above.
  usb.DeviceHandle = INVALID_HANDLE_VALUE;
}

// ---- device property lookups ----

TEST_F(DiscoveryTest, LocationTextVariants) {
  // Upper and lower case are equal and text after the hub number is ignored, but a hub with three
  // digits or a port with five breaks the layout. "00x3" gives port 0 with success, since digits
  // come before the x, while "abcd" has none and fails. Text that does not parse stores 0 for both
  // numbers; an unreadable property stores 0xFFFF. The instance lookup fails just for the
  // unreadable property, so its success does not mean that port and hub are known.
  const struct {
    const char16_t* location;  // nullptr: the property cannot be read
    int portResult;
    std::uint16_t port;
    std::uint16_t hub;
    int instanceResult;
  } rows[] = {
      {u"Port_#0003.Hub_#0002", 1, 3, 2, 1},
      {u"PORT_#0012.HUB_#0004", 1, 12, 4, 1},
      {u"port_#0100.hub_#0009", 1, 100, 9, 1},
      {u"Port_#0007.Hub_#0001 (extra)", 1, 7, 1, 1},
      {u"Port_#0003.Hub_#002", 0, 0, 0, 1},
      {u"0000.0014.0000.001.003.000.000.000.000", 0, 0, 0, 1},
      {u"Port_#00x3.Hub_#0002", 1, 0, 2, 1},
      {u"Port_#abcd.Hub_#0002", 0, 0, 0, 1},
      {u"Port_#99999.Hub_#0002", 0, 0, 0, 1},
      {nullptr, 0, 0xFFFF, 0xFFFF, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.location ? plat::Utf16ToUtf8(row.location) : std::string("(none)"));
    NetClassDevice d = Named(u"QM USB 2.5G Ethernet Adapter #3\r\n", u"");
    if (row.location) {
      d.location = row.location;
    } else {
      d.location.reset();
    }
    WriteNetClass({d});
    // Resets the location before the lookup, so that the numbers checked below come from this call
    // and not from the row before.
    usb.Location.IoBase = 0x12345678;
    EXPECT_EQ(Direct_GetUSBPortAndHubNo(&usb), row.portResult);
    EXPECT_EQ(usb.Location.Usb.Port, row.port);
    EXPECT_EQ(usb.Location.Usb.Hub, row.hub);

    Direct_ADAPTER_INFO_V2 v2{};
    v2.Info = usb;
    v2.Info.Location.IoBase = 0x12345678;
    EXPECT_EQ(Direct_GetUSBDrvInstanceInfo(&v2), row.instanceResult);
    EXPECT_EQ(v2.Info.Location.Usb.Port, row.port);
    EXPECT_EQ(v2.Info.Location.Usb.Hub, row.hub);
  }
}

TEST_F(DiscoveryTest, NameMatchingRules) {
  // The names must be equal as a whole after line ends are reduced to one LF. "\n\r\r\n" therefore
  // matches, but text after the line end or a different case does not.
  const struct {
    const char* name;
    std::vector<NetClassDevice> devices;
    int result;
  } rows[] = {
      {"no devices", {}, 0},
      {"friendly CR LF matches one LF", {Named(u"QM USB 2.5G Ethernet Adapter #3\r\n", u"Port_#0001.Hub_#0001")}, 1},
      {"run of CR LF", {Named(u"QM USB 2.5G Ethernet Adapter #3\n\r\r\n", u"Port_#0001.Hub_#0001")}, 1},
      {"no line end does not match", {Named(u"QM USB 2.5G Ethernet Adapter #3", u"Port_#0001.Hub_#0001")}, 0},
      {"case matters", {Named(u"qm usb 2.5G Ethernet Adapter #3\n", u"Port_#0001.Hub_#0001")}, 0},
      {"prefix is not enough", {Named(u"QM USB 2.5G Ethernet Adapter #3\n (2)", u"Port_#0001.Hub_#0001")}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteNetClass(row.devices);
    EXPECT_EQ(Direct_GetUSBPortAndHubNo(&usb), row.result);
  }

  // The description stands in for a missing friendly name, never for a different one.
  NetClassDevice describedOnly = Named(u"", u"Port_#0001.Hub_#0005");
  // Resetting makes the friendly name absent. The empty string passed to Named would still count
  // as a value being set.
  describedOnly.friendlyName.reset();
  describedOnly.deviceDesc = u"QM USB 2.5G Ethernet Adapter #3\r\n";
  NetClassDevice otherFriendly = Named(u"Another adapter\n", u"Port_#0001.Hub_#0006");
  otherFriendly.deviceDesc = u"QM USB 2.5G Ethernet Adapter #3\n";
  // The first device has a matching description but a different friendly name. If the description
  // were consulted there, hub 6 would be found instead of 5.
  WriteNetClass({otherFriendly, describedOnly});
  EXPECT_EQ(Direct_GetUSBPortAndHubNo(&usb), 1);
  EXPECT_EQ(usb.Location.Usb.Hub, 5);
}

TEST_F(DiscoveryTest, DeviceWithoutAnyNameIsSkipped) {
  // Neither a friendly name nor a description is set. The lookup has to pass over this entry and
  // go on, so port 4 and hub 3 of the second device are expected, not 9 and 9.
  NetClassDevice nameless;
  nameless.location = u"Port_#0009.Hub_#0009";
  WriteNetClass({nameless, Named(u"QM USB 2.5G Ethernet Adapter #3\n", u"Port_#0004.Hub_#0003")});
  EXPECT_EQ(Direct_GetUSBPortAndHubNo(&usb), 1);
  EXPECT_EQ(usb.Location.Usb.Port, 4);
  EXPECT_EQ(usb.Location.Usb.Hub, 3);
}

TEST_F(DiscoveryTest, ServiceAndDriverKeyMustFitTheirFields) {
  // Both fields need room for a terminator: 31 of 32 units for the service, 63 of 64 for the
  // driver key. The service is stored first, so a service that is too long leaves both fields
  // alone, while a driver key that is too long fails after the service has been written.
  const struct {
    std::size_t serviceUnits;
    std::size_t driverUnits;
    int result;
    bool serviceWritten;
    bool driverWritten;
  } rows[] = {
      {31, 63, 1, true, true},
      {32, 10, 0, false, false},
      {10, 64, 0, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.serviceUnits << "/" << row.driverUnits);
    NetClassDevice d = Named(u"QM USB 2.5G Ethernet Adapter #3\n", u"Port_#0001.Hub_#0002");
    d.service = std::u16string(row.serviceUnits, u's');
    d.driverKey = std::u16string(row.driverUnits, u'd');
    WriteNetClass({d});
    auto v2 = std::make_unique<Direct_ADAPTER_INFO_V2>();
    std::memset(static_cast<void*>(v2.get()), 0xAB, sizeof *v2);
    // Has to follow the memset, which would otherwise wipe out the adapter name the lookup needs.
    v2->Info = usb;
    EXPECT_EQ(Direct_GetUSBDrvInstanceInfo(v2.get()), row.result);
    if (row.serviceWritten) {
      EXPECT_EQ(std::u16string(v2->ServiceName), std::u16string(row.serviceUnits, u's'));
      // In the row with 10 units this position held 0xABAB before the call, so a zero here shows
      // that the call also writes the end of the field, beyond the text.
      EXPECT_EQ(v2->ServiceName[31], u'\0');
    } else {
      EXPECT_EQ(v2->ServiceName[0], 0xABAB);
    }
    if (row.driverWritten) {
      EXPECT_EQ(std::u16string(v2->DriverKeyName), std::u16string(row.driverUnits, u'd'));
    } else {
      EXPECT_EQ(v2->DriverKeyName[0], 0xABAB);
    }
    // The lookup leaves the driver's own data alone, even when it succeeds.
    EXPECT_EQ(v2->DriverData[0], 0xAB);
  }
}

TEST_F(DiscoveryTest, OperatingSystemVersionBranches) {
  NetClassDevice tooLongId = Named(u"QM USB 2.5G Ethernet Adapter #3\n", u"Port_#0001.Hub_#0002");
  // 200 units leave no room for a terminator in the 200-unit field. This device is listed first,
  // so the later success proves that the search continues past it.
  tooLongId.instanceId = std::u16string(200, u'X');
  NetClassDevice good = Named(u"QM USB 2.5G Ethernet Adapter #3\n", u"Port_#0001.Hub_#0002");
  WriteNetClass({tooLongId, good});

  // From 6.1 on the driver's answer carries the PnP ID: nothing is touched.
  plat::testing::SetOsVersion({6, 1});
  // The Z marks show whether the field was written: they survive at 6.1, and the last one has
  // become zero after the call at 6.0.
  std::fill(std::begin(usb.PnpInstanceId), std::end(usb.PnpInstanceId), u'Z');
  EXPECT_EQ(Direct_GetFullPnpId2CoFriName(&usb), 1);
  EXPECT_EQ(usb.PnpInstanceId[199], u'Z');

  // Below 6.1 the ID comes from the matching device; one that does not fit is passed over.
  plat::testing::SetOsVersion({6, 0});
  EXPECT_EQ(Direct_GetFullPnpId2CoFriName(&usb), 1);
  EXPECT_EQ(std::u16string(usb.PnpInstanceId), u"USB\\VID_3F1D&PID_7385\\000001");
  EXPECT_EQ(usb.PnpInstanceId[199], u'\0');
  std::strcpy(usb.AdapterName, "Nobody\n");
  EXPECT_EQ(Direct_GetFullPnpId2CoFriName(&usb), 0);
  std::strcpy(usb.AdapterName, kAdapterName);

  // Below 6.0 the port lookups succeed at once and change nothing.
  plat::testing::SetOsVersion({5, 1});
  // The property file still holds a matching device with port 1 and hub 2, so a lookup that really
  // ran would replace this value.
  usb.Location.IoBase = 0x12345678;
  EXPECT_EQ(Direct_GetUSBPortAndHubNo(&usb), 1);
  EXPECT_EQ(usb.Location.IoBase, 0x12345678u);
  Direct_ADAPTER_INFO_V2 v2{};
  v2.Info = usb;
  EXPECT_EQ(Direct_GetUSBDrvInstanceInfo(&v2), 1);
  EXPECT_EQ(v2.ServiceName[0], u'\0');

  // The version is still 5.1, where the two port lookups succeed at once for a real record.
  // Returning 0 here means that null is checked before the version.
  EXPECT_EQ(Direct_GetFullPnpId2CoFriName(nullptr), 0);
  EXPECT_EQ(Direct_GetUSBPortAndHubNo(nullptr), 0);
  EXPECT_EQ(Direct_GetUSBDrvInstanceInfo(nullptr), 0);
}

// ---- adapter information ----

// The driver's answer to the version-1 request: the record with the driver's
// fields filled in; it also garbles the identifying fields, which the library
// must not take over.
FakeReply V1Answer(const FakeRequest& r) {
  FakeReply reply;
  // Echoing the request gives the answer the right size. The request must hold at least one full
  // record, because the copies below move sizeof info bytes out and back in.
  reply.answer = r.input;
  Direct_ADAPTER_INFO info;
  std::memcpy(&info, reply.answer.data(), sizeof info);
  std::memset(info.AdapterName, 0, sizeof info.AdapterName);
  std::strcpy(info.AdapterName, kAdapterName);
  const std::uint8_t mac[6] = {0x02, 0x51, 0x4D, 0x68, 0x00, 0x01};
  std::memcpy(info.MacAddress, mac, 6);
  info.PciDeviceId = 0x7385;
  // A wrong handle and a wrong first path character. A library that copied the answer over the
  // caller's record as a whole would lose its way to the adapter, and the checks on both fields
  // would fail.
  info.DeviceHandle = reinterpret_cast<HANDLE>(0x1234);
  info.DevicePath[0] = u'#';
  std::memcpy(reply.answer.data(), &info, sizeof info);
  return reply;
}

TEST_F(DiscoveryTest, AdapterInfoVersion1CompletesTheRecord) {
  WriteNetClass({Named(u"QM USB 2.5G Ethernet Adapter #3\r\n", u"Port_#0003.Hub_#0002")});
  handler = V1Answer;
  std::u16string path = std::u16string(u"\\\\.\\\\") + kUsbName;
  // Two bytes per unit, with one extra unit for the terminator.
  std::memcpy(usb.DevicePath, path.c_str(), (path.size() + 1) * 2);
  HANDLE h = usb.DeviceHandle;
  EXPECT_EQ(Direct_API_GetAdapterInfo(&usb), 1);
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].code, qmdrv::kIoctlAdapterInfo);
  ASSERT_EQ(reqs[0].input.size(), 1024u);
  // The caller's handle and path survive, although the answer carried 0x1234 and a path starting
  // with '#'. The device ID and MAC address come from the answer, port and hub from the property
  // file.
  EXPECT_EQ(usb.DeviceHandle, h);
  EXPECT_EQ(std::u16string(usb.DevicePath), path);
  EXPECT_EQ(usb.BusType, qmdrv::kBusUsb);
  EXPECT_EQ(usb.PciDeviceId, 0x7385);
  EXPECT_EQ(usb.MacAddress[2], 0x4D);
  EXPECT_EQ(usb.Location.Usb.Port, 3);
  EXPECT_EQ(usb.Location.Usb.Hub, 2);
}

TEST_F(DiscoveryTest, AdapterInfoVersion1Failures) {
  // This location has no port or hub tags, so the port lookup fails in the rows that get that far
  // on USB. That costs a printed line but not the result.
  WriteNetClass({Named(u"QM USB 2.5G Ethernet Adapter #3\r\n", u"somewhere")});
  const struct {
    const char* name;
    std::function<FakeReply(const FakeRequest&)> reply;
    std::uint16_t bus;
    int result;
    const char* output;
  } rows[] = {
      {"immediate error", [](const FakeRequest&) { return Fail(87); }, qmdrv::kBusUsb, 0,
       "Direct_API_GetAdapterInfo: ErrorCode=87\n"},
      {"short answer",
       [](const FakeRequest& r) {
         FakeReply f = V1Answer(r);
         f.bytes = 1000;
         return f;
       },
       qmdrv::kBusUsb, 0, "Error (BytesReturned=1000, size of Direct_ADAPTER_INFO=1024)\n"},
      {"pending, wait fails",
       [](const FakeRequest&) {
         // A request that goes pending and then fails is reported through its byte count of 0, not
         // through an ErrorCode line as an immediate error is.
         FakeReply f;
         f.pending = true;
         f.waitStatus = 1167;
         return f;
       },
       qmdrv::kBusUsb, 0, "Error (BytesReturned=0, size of Direct_ADAPTER_INFO=1024)\n"},
      {"untagged location is tolerated", V1Answer, qmdrv::kBusUsb, 1, "Get USB port and HUB number failed\n"},
      {"pcie needs no location", V1Answer, qmdrv::kBusPcie, 1, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    handler = row.reply;
    // Works on a copy, so neither the bus type nor the fields filled in by one row reach the next.
    Direct_ADAPTER_INFO record = usb;
    record.BusType = row.bus;
    CaptureStdout();
    EXPECT_EQ(Direct_API_GetAdapterInfo(&record), row.result);
    EXPECT_EQ(GetCapturedStdout(), row.output);
  }
  // Below 6.1 a missing PnP ID is fatal.
  plat::testing::SetOsVersion({6, 0});
  handler = [](const FakeRequest& r) {
    FakeReply f = V1Answer(r);
    // The name in the answer is the one used for the property lookup, so "Unknown" finds no
    // device. The call stops there: the location would fail as well, but no second line is
    // printed.
    std::strcpy(reinterpret_cast<char*>(f.answer.data()) + qmdrv::info::kAdapterName, "Unknown\n");
    return f;
  };
  CaptureStdout();
  EXPECT_EQ(Direct_API_GetAdapterInfo(&usb), 0);
  EXPECT_EQ(GetCapturedStdout(), "Get full PnP ID failed\n");

  Direct_ADAPTER_INFO closed{};
  closed.DeviceHandle = INVALID_HANDLE_VALUE;
  // Drops the requests recorded so far, so the final check proves that an invalid handle or a null
  // record never reaches the driver.
  Clear();
  EXPECT_EQ(Direct_API_GetAdapterInfo(&closed), 0);
  EXPECT_EQ(Direct_API_GetAdapterInfo(nullptr), 0);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(DiscoveryTest, AdapterInfoExFillsTheUsbInstanceFields) {
  WriteNetClass({Named(u"QM USB 2.5G Ethernet Adapter #3\r\n", u"Port_#0003.Hub_#0002")});
  handler = V1Answer;
  auto v2 = std::make_unique<Direct_ADAPTER_INFO_V2>();
  v2->Info = usb;
  EXPECT_EQ(Direct_API_GetAdapterInfoEx(v2.get()), 1);
  // The extended call still sends the 1024-byte version-1 record; the service name and driver key
  // are added afterwards from the property file.
  EXPECT_EQ(Requests().at(0).input.size(), 1024u);
  EXPECT_EQ(std::u16string(v2->ServiceName), u"qmnetusb");
  EXPECT_EQ(std::u16string(v2->DriverKeyName), u"{4d36e972-e325-11ce-bfc1-08002be10318}\\0007");
  EXPECT_EQ(v2->Info.Location.Usb.Port, 3);

  NetClassDevice noService = Named(u"QM USB 2.5G Ethernet Adapter #3\r\n", u"Port_#0003.Hub_#0002");
  // A missing service is fatal to this call, even though the driver has answered and the location
  // can be read.
  noService.service.reset();
  WriteNetClass({noService});
  CaptureStdout();
  EXPECT_EQ(Direct_API_GetAdapterInfoEx(v2.get()), 0);
  EXPECT_EQ(GetCapturedStdout(), "Get USB Drv Instance Info failed\n");

  handler = [](const FakeRequest&) { return Fail(1167); };
  CaptureStdout();
  EXPECT_EQ(Direct_API_GetAdapterInfoEx(v2.get()), 0);
  EXPECT_EQ(GetCapturedStdout(), "Direct_API_GetAdapterInfoEx: ErrorCode=1167\n");
  EXPECT_EQ(Direct_API_GetAdapterInfoEx(nullptr), 0);
}

TEST_F(DiscoveryTest, AdapterInfoVersion2KeepsTheCallersIdentity) {
  WriteNetClass({Named(u"QM USB 2.5G Ethernet Adapter #3\r\n", u"Port_#0011.Hub_#0001")});
  handler = [](const FakeRequest& r) {
    // The driver answers from zeros: its own fields only.
    FakeReply f;
    f.answer.assign(r.input.size(), 0);
    // Writes at an offset into the answer, which assign has already sized to the request. The name
    // is needed because the port lookup on USB goes by it.
    std::strcpy(reinterpret_cast<char*>(f.answer.data()) + qmdrv::info::kAdapterName, kAdapterName);
    f.answer[qmdrv::info::kV2DriverData] = 0x42;
    f.answer[qmdrv::info::kV2DriverDword] = 0x17;
    return f;
  };
  for (bool onUsb : {false, true}) {
    SCOPED_TRACE(onUsb ? "usb" : "pcie");
    // The recorded requests pile up across calls, and the size check below expects just the one
    // from this pass.
    Clear();
    auto v2 = std::make_unique<Direct_ADAPTER_INFO_V2>();
    v2->Info = onUsb ? usb : pcie;
    std::u16string path = u"\\\\.\\\\Somewhere";
    std::memcpy(v2->Info.DevicePath, path.c_str(), (path.size() + 1) * 2);
    HANDLE h = v2->Info.DeviceHandle;
    EXPECT_EQ(Direct_API_GetAdapterInfoV2(v2.get()), 1);
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code, onUsb ? qmdrv::kIoctlAdapterInfoV2Usb : qmdrv::kIoctlAdapterInfoV2Pcie);
    // The request is 1632 zero bytes: the caller's record is not sent. Handle and path are zero in
    // the answer too, so the library has to keep the caller's values.
    EXPECT_EQ(reqs[0].input, Bytes(1632, 0));
    EXPECT_EQ(v2->Info.DeviceHandle, h);
    EXPECT_EQ(std::u16string(v2->Info.DevicePath), path);
    EXPECT_EQ(v2->Info.BusType, onUsb ? qmdrv::kBusUsb : qmdrv::kBusPcie);
    EXPECT_STREQ(v2->Info.AdapterName, kAdapterName);
    EXPECT_EQ(v2->DriverData[0], 0x42);
    EXPECT_EQ(v2->DriverDword, 0x17u);
    if (onUsb) {
      EXPECT_EQ(v2->Info.Location.Usb.Port, 11);
      EXPECT_EQ(v2->Info.Location.Usb.Hub, 1);
    }
  }

  // A failed wait leaves the record unchanged; an immediate error prints.
  auto v2 = std::make_unique<Direct_ADAPTER_INFO_V2>();
  v2->Info = usb;
  // A marker that differs from the 0x42 the driver gave earlier, so the check after the failed
  // wait shows whether an answer was copied.
  std::memset(v2->DriverData, 0x66, sizeof v2->DriverData);
  handler = [](const FakeRequest&) {
    FakeReply f;
    f.pending = true;
    f.waitStatus = 995;
    return f;
  };
  CaptureStdout();
  EXPECT_EQ(Direct_API_GetAdapterInfoV2(v2.get()), 0);
  // A failed wait is silent here, unlike in the version-1 call, which prints a byte count.
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(v2->DriverData[0], 0x66);
  handler = [](const FakeRequest&) { return Fail(31); };
  CaptureStdout();
  EXPECT_EQ(Direct_API_GetAdapterInfoV2(v2.get()), 0);
  EXPECT_EQ(GetCapturedStdout(), "Direct_API_GetAdapterInfoV2: ErrorCode=31\n");
  EXPECT_EQ(Direct_API_GetAdapterInfoV2(nullptr), 0);
}

TEST_F(DiscoveryTest, StatisticsAndNetAdapterCxTest) {
  std::uint32_t features = 0;
  // The handler captures by reference, so changing features later changes the answer without
  // installing a new handler.
  handler = [&](const FakeRequest& r) {
    return EditPayload(r, [&](Bytes& p) {
      if (OidOf(r) == qmdrv::kOidDriverFeatures) {
        Put32(p, 0, features);
      } else {
        // Byte i holds i + 1, so 1 in the first byte and 152 in the last show that the answer was
        // copied over its full length and in place.
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i + 1);
      }
    });
  };
  std::uint8_t stats[152] = {};
  EXPECT_EQ(Direct_API_GetStatistics(&usb, stats), 1);
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(OidOf(reqs[0]), qmdrv::kOidGenStatistics);
  EXPECT_EQ(PayloadOf(reqs[0]), Bytes(152, 0));
  EXPECT_EQ(stats[0], 1);
  EXPECT_EQ(stats[151], 152);

  // Bit 11 decides the result. The four values give 0, 1, 0 and 1; the inverted mask sets all
  // other bits to show that they have no influence.
  for (std::uint32_t f : {0u, 1u << 11, ~(1u << 11), 0xFFFFFFFFu}) {
    features = f;
    EXPECT_EQ(Direct_IsNetCxDriver(&usb), (f >> 11) & 1) << std::hex << f;
  }
  handler = [](const FakeRequest&) { return Fail(50); };
  // A failed request also gives 0, so a caller cannot tell it from a driver that answered without
  // the bit.
  EXPECT_EQ(Direct_IsNetCxDriver(&usb), 0);
  // The marker must survive the failed call: the caller's buffer is written on success and left
  // alone here.
  std::memset(stats, 0xEE, sizeof stats);
  EXPECT_EQ(Direct_API_GetStatistics(&usb, stats), 0);
  EXPECT_EQ(stats[0], 0xEE);
}

}  // namespace
}  // namespace lptest
