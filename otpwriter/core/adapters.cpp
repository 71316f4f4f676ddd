/*
 * Finds the USB network adapters, opens and identifies them, gives them their numbers, and later
 * closes or resets them. EnumerateAdapters builds a private array, which SortNICNumber orders and
 * copies into io->Adapter, where the index becomes the adapter's number. Until that copy DropFound
 * closes adapters by their handle value; afterwards the release functions go by the HandleOpen and
 * DiagOn flags, turning diagnostic mode off before closing the handle. The adapter records are raw
 * bytes viewed as driver structures. ResetIoRequest clears the chip and job state of the shared
 * request while leaving its adapter array alone.
 */
#include "otpwriter/core/adapters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "linkprobe/access/linkprobe.h"
#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/identify.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/run_steps.h"
#include "otpwriter/core/runs.h"
#include "platform/system.h"

namespace otp {
namespace {

// The accessors below view these byte arrays as driver structures, so a size that differs would
// put reads and copies past the storage. The build stops instead.
static_assert(sizeof(Direct_ADAPTER_INFO) == sizeof(AdapterInfoBytes));
static_assert(sizeof(Direct_ADAPTER_INFO_V2) == sizeof(AdapterInfoV2Bytes));

// With the wait below, a search that finds nothing sleeps 20 * 100 ms, about 2 seconds, before it
// gives up.
constexpr int kDiscoveryAttempts = 20;
constexpr std::uint32_t kDiscoveryWaitMs = 100;
// Five failed information reads, each followed by a one-second sleep, give an adapter up after
// about 5 seconds.
constexpr int kInfoFailures = 5;
constexpr std::uint32_t kInfoWaitMs = 1000;
// A missing location is waited for up to 20 * 300 ms, 6 seconds, and its absence is not an error.
constexpr int kLocationWaits = 20;
constexpr std::uint32_t kLocationWaitMs = 300;
constexpr std::uint16_t kBusUsb = 2;
constexpr std::uint16_t kNoLocation = 0xFFFF;
constexpr int kPathCompareLimit = 200;

// A view into the adapter's own bytes, not a copy: writing through it changes the adapter, and the
// pointer is valid only as long as the adapter stays where it is.
Direct_ADAPTER_INFO* Info(PgAdapter* a) { return reinterpret_cast<Direct_ADAPTER_INFO*>(a->AdapterInfo.bytes); }
const Direct_ADAPTER_INFO* Info(const PgAdapter* a) {
  return reinterpret_cast<const Direct_ADAPTER_INFO*>(a->AdapterInfo.bytes);
}
// The index is not checked here; callers must keep it below kMaxAdapters, which discovery does by
// clamping the driver's count.
Direct_ADAPTER_INFO* Entry(QmIoRequest* io, std::uint32_t i) {
  return reinterpret_cast<Direct_ADAPTER_INFO*>(io->DeviceObject[i].bytes);
}
Direct_ADAPTER_INFO_V2* EntryV2(QmIoRequest* io, std::uint32_t i) {
  return reinterpret_cast<Direct_ADAPTER_INFO_V2*>(io->DeviceObjectV2[i].bytes);
}
int Nic(const PgAdapter* a) { return static_cast<int>(a->NicNumber); }
// For trace text only: where pointers are wider than unsigned, the upper bits are cut off, so the
// value cannot be turned back into a handle.
unsigned HandleText(HANDLE h) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(h)); }

// Closes an adapter of the discovery's own array: diagnostic mode off when it
// was switched on, then the handle.
void DropFound(PgAdapter* a) {
  // Must come before the close, since the request goes through the device handle held in the same
  // record.
  if (a->DiagOn) {
    Direct_API_DisableQLMDiag(Info(a));
    a->DiagOn = 0;
  }
  // Null counts as not open because the discovery array starts zeroed, so a slot that never
  // received a handle is skipped.
  if (Info(a)->DeviceHandle != INVALID_HANDLE_VALUE && Info(a)->DeviceHandle != nullptr)
    Direct_API_Close(Info(a)->DeviceHandle);
  // Makes a second call harmless: an adapter dropped after a failed identification is dropped
  // again if a later adapter ends the discovery. SortNICNumber also reads this value to leave
  // HandleOpen at 0.
  Info(a)->DeviceHandle = INVALID_HANDLE_VALUE;
}

// The ordering of several adapters: hub, port, then the device path and the
// discovery order so that equal locations still give one fixed order.
bool LocationBefore(const PgAdapter& a, const PgAdapter& b) {
  // Hub 1 port 4 comes before hub 2 port 1, as the port counts only between equal hubs. Discovery
  // order is not compared here; the stable sort supplies it when all three keys are equal.
  if (int d = CompareHubNo(&a, &b)) return d < 0;
  if (int d = ComparePortNo(&a, &b)) return d < 0;
  return CompareDevicePath(&a, &b) < 0;
}

// Chip types whose serial text is shown in the adapter list, with both ends of each range
// included; 0x3106 qualifies and 0x3107 does not.
bool IsSerialChip(std::uint32_t chip) {
  return (chip >= 0x3003 && chip <= 0x3005) || (chip >= 0x3101 && chip <= 0x3106) ||
         (chip >= 0x3201 && chip <= 0x3205) || (chip >= 0x4001 && chip <= 0x4003) ||
         (chip >= 0x4101 && chip <= 0x4103);
}

// One character stored as two bytes, low byte first. Only digits and upper-case A to F pass, so 41
// 00 is accepted while 61 00 (lower-case a) is not.
bool SerialCharOk(std::uint8_t lo, std::uint8_t hi) {
  return hi == 0 && ((lo >= '0' && lo <= '9') || (lo >= 'A' && lo <= 'F'));
}

}  // namespace

std::uint16_t PortOf(const PgAdapter* a) { return Info(a)->Location.Usb.Port; }
std::uint16_t HubOf(const PgAdapter* a) { return Info(a)->Location.Usb.Hub; }

// The 16-bit values are widened to int before subtracting, so the difference keeps its sign: hub 1
// against hub 3 gives -2, not a wrapped positive number.
int CompareHubNo(const PgAdapter* a, const PgAdapter* b) { return static_cast<int>(HubOf(a)) - HubOf(b); }
int ComparePortNo(const PgAdapter* a, const PgAdapter* b) { return static_cast<int>(PortOf(a)) - PortOf(b); }

// Compares only what follows the first opening brace of each path; the text before it is ignored.
// For "a#x{1" and "b#yy{2" the result is '1' - '2' = -1. A path without a brace within the limit
// compares as equal to anything.
int CompareDevicePath(const PgAdapter* a, const PgAdapter* b) {
  const char16_t* pa = Info(a)->DevicePath;
  const char16_t* pb = Info(b)->DevicePath;
  constexpr int kUnits = static_cast<int>(sizeof Info(a)->DevicePath / sizeof(char16_t));
  // The smaller of the fixed limit and the field's length, so the scans stay inside the field even
  // when a path has no terminator.
  constexpr int kLimit = kPathCompareLimit < kUnits ? kPathCompareLimit : kUnits;
  int i = 0, j = 0;
  while (i < kLimit && pa[i] && pa[i] != u'{') ++i;
  while (j < kLimit && pb[j] && pb[j] != u'{') ++j;
  if (i >= kLimit || j >= kLimit || pa[i] != u'{' || pb[j] != u'{') return 0;
  // Separate indexes, because the braces may stand at different positions in the two paths.
  for (++i, ++j; i < kLimit && j < kLimit; ++i, ++j) {
    if (pa[i] != pb[j]) return static_cast<int>(pa[i]) - static_cast<int>(pb[j]);
    // Both characters are equal at this point, so testing one for the terminator covers both
    // strings.
    if (pa[i] == 0) break;
  }
  return 0;
}

// Fills the V2 entry of an already opened device, blocking while it retries. Returns 0 only when
// the information read has failed kInfoFailures times in total, and 1 otherwise, even if the hub
// and port never became known.
int MPGetAdapterInfoV2(QmIoRequest* io, std::uint32_t index, std::uint32_t version) {
  Say(io, kMsgTrace, "MPGetAdapterInfoV2 ====>\n");
  Say(io, kMsgTrace, "Version = %d\n", version);
  Direct_ADAPTER_INFO_V2* entry = EntryV2(io, index);
  int failures = 0;
  // Starts at 1 and is tested after the sleep, so the twentieth wait is the last one.
  int waits = 1;
  for (;;) {
    const int ok = version >= 2 ? Direct_API_GetAdapterInfoV2(entry) : Direct_API_GetAdapterInfoEx(entry);
    if (!ok) {
      plat::Sleep(kInfoWaitMs);
      ++failures;
      Say(io, kMsgTrace, " Adapter %d Get Info %d time(s)...\n", index, failures);
      if (failures >= kInfoFailures) return 0;
      // A failed read starts the location wait afresh, but the failure count is never reset, so
      // alternating failures and waits still end.
      waits = 1;
      continue;
    }
    const std::uint16_t port = entry->Info.Location.Usb.Port;
    const std::uint16_t hub = entry->Info.Location.Usb.Hub;
    // Version 6.0 is Windows Vista; on older systems the two names are neither terminated nor
    // printed.
    if (plat::IsWindowsVersionOrGreater(6, 0)) {
      // The names come from the driver: bounded to their fields.
      entry->ServiceName[std::size(entry->ServiceName) - 1] = 0;
      entry->DriverKeyName[std::size(entry->DriverKeyName) - 1] = 0;
      Say(io, kMsgTrace, " Adapter %d Get PortNo = 0x%04X/HubNo = 0x%04X\n", index, port, hub);
      PrintMsgW(io, kMsgTrace, u" Adapter %d ServiceName: %s\n", index, entry->ServiceName);
      PrintMsgToLogW(io, kMsgTrace, io->LogStream, u" Adapter %d ServiceName: %s\n", index, entry->ServiceName);
      PrintMsgW(io, kMsgTrace, u" Adapter %d DriverKeyName: %s\n", index, entry->DriverKeyName);
      PrintMsgToLogW(io, kMsgTrace, io->LogStream, u" Adapter %d DriverKeyName: %s\n", index, entry->DriverKeyName);
    }
    // Both values must be missing together: port 0 on hub 1 is taken as a real location, while 0/0
    // and FFFF/FFFF are read again.
    const bool unknown = (port == kNoLocation && hub == kNoLocation) || (port == 0 && hub == 0);
    if (!unknown) break;
    plat::Sleep(kLocationWaitMs);
    Say(io, kMsgTrace, " Adapter %d Get PortNo/HubNo %d time(s)...\n", index, waits);
    // Gives up waiting but still reports success; SortNICNumber can order adapters by device path
    // when a location is FFFF/FFFF.
    if (waits >= kLocationWaits) break;
    ++waits;
  }
  Say(io, kMsgTrace, "<==== MPGetAdapterInfoV2\n");
  return 1;
}

// Copies the found adapters into io->Adapter in their final order and numbers them from 0. On an
// allocation failure io->Adapter is left untouched and the caller still has to close the handles.
PG_Status SortNICNumber(QmIoRequest* io, const PgAdapter* adapters, std::uint32_t count) {
  Say(io, kMsgTrace, "SortNICNumber...\n");
  if (count > kMaxAdapters) count = kMaxAdapters;
  if (count == 1) {
    io->Adapter[0] = adapters[0];
  } else if (count > 1) {
    std::unique_ptr<PgAdapter[]> copy(new (std::nothrow) PgAdapter[count]);
    if (!copy) {
      SayColored(io, kMsgNormal, kColorError, "Allocate memory Failed\n");
      SayColored(io, kMsgNormal, kColorError, "SortNICNumber fail !!!\n");
      return E_PG_OUT_OF_MEMORY;
    }
    std::memcpy(copy.get(), adapters, count * sizeof(PgAdapter));
    // One adapter without a location switches the whole list to device-path order, so that every
    // pair is compared by the same key.
    bool located = io->OsCode >= 4;
    for (std::uint32_t i = 0; i < count; ++i)
      if (PortOf(&copy[i]) == kNoLocation && HubOf(&copy[i]) == kNoLocation) located = false;
    if (located) {
      std::stable_sort(copy.get(), copy.get() + count, LocationBefore);
    } else {
      std::stable_sort(copy.get(), copy.get() + count,
                       [](const PgAdapter& a, const PgAdapter& b) { return CompareDevicePath(&a, &b) < 0; });
    }
    for (std::uint32_t i = 0; i < count; ++i) io->Adapter[i] = copy[i];
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    PgAdapter& a = io->Adapter[i];
    // From here on number and array index are the same, which is what lets a job pick its adapter
    // by number.
    a.NicNumber = i;
    // An adapter that discovery had to close again stays closed.
    a.HandleOpen = Info(&a)->DeviceHandle != INVALID_HANDLE_VALUE && Info(&a)->DeviceHandle != nullptr ? 1 : 0;
    Say(io, kMsgTrace, "#%d DeviceHandle = %x\n", i, HandleText(Info(&a)->DeviceHandle));
  }
  return E_PG_SUCCESS;
}

// Runs the whole discovery. With identify at 0 the adapters are only opened and numbered, without
// diagnostic mode or a printed list. An error before the sort has finished closes all adapters
// opened so far; after it they belong to io->Adapter and stay open.
PG_Status EnumerateAdapters(QmIoRequest* io, std::uint32_t identify) {
  // 1.
  std::unique_ptr<PgAdapter[]> found(new (std::nothrow) PgAdapter[kMaxAdapters]);
  if (!found) {
    SayColored(io, kMsgNormal, kColorError, "Allocate memory Failed\n");
    return E_PG_OUT_OF_MEMORY;
  }
  // Zeroed slots have a null handle and DiagOn at 0, the state DropFound treats as nothing to
  // release.
  std::memset(static_cast<void*>(found.get()), 0, kMaxAdapters * sizeof(PgAdapter));
  std::memset(io->DeviceObjectV2, 0, sizeof io->DeviceObjectV2);

  // 2. and 3. The device objects.
  int count = 0;
  int listed = 0;
  // Tries again until the driver's list succeeds and holds at least one USB device, which gives a
  // device that is still starting time to appear.
  for (int attempt = 1; attempt <= kDiscoveryAttempts; ++attempt) {
    std::memset(io->DeviceObject, 0, sizeof io->DeviceObject);
    count = 0;
    listed = Direct_API_GetIODeviceObject(Entry(io, 0), &count);
    // The count comes from the driver and bounds the loops over DeviceObject, so it is held within
    // the array.
    count = std::clamp(count, 0, static_cast<int>(kMaxAdapters));
    bool usb = false;
    for (int i = 0; listed == 1 && i < count; ++i) usb = usb || Entry(io, i)->BusType == kBusUsb;
    if (listed == 1 && usb) break;
    plat::Sleep(kDiscoveryWaitMs);
    Say(io, kMsgTrace, "Get IODevice Object %d time(s)...\n", attempt);
  }
  // Only a failed listing ends here. A list that succeeded without a USB device goes on, accepts
  // nothing and ends with E_PG_NIC_NOT_EXIST.
  if (listed != 1) {
    SayColored(io, kMsgNormal, kColorError, "Please check USB NIC dongle plugged !!!\n");
    SayColored(io, kMsgNormal, kColorError, "Please check USB NIC driver loaded !!!\n");
    return E_PG_GET_IODEVICE_FAIL;
  }

  // 4. to 9. Open, read, identify every USB device object.
  std::uint32_t accepted = 0;
  // Common exit for errors inside the loop. The current adapter is passed separately because it is
  // not yet counted in accepted; null means that it has no open handle.
  auto fail = [&](PG_Status code, PgAdapter* current) {
    PrintResultLineIfLogging(io, code);
    if (current) DropFound(current);
    for (std::uint32_t i = 0; i < accepted; ++i) DropFound(&found[i]);
    return code;
  };
  for (int i = 0; i < count; ++i) {
    // Position in the driver's list, while accepted is the position among USB adapters. If object
    // 0 is not USB and objects 1 and 2 are, they land in slots 0 and 1.
    const std::uint32_t index = static_cast<std::uint32_t>(i);
    // The shorter record forms the start of the V2 entry, so its bus type and path can be read
    // through entry->Info before the driver fills in the rest.
    std::memcpy(io->DeviceObjectV2[i].bytes, io->DeviceObject[i].bytes, sizeof io->DeviceObject[i].bytes);
    Direct_ADAPTER_INFO_V2* entry = EntryV2(io, index);
    if (entry->Info.BusType != kBusUsb) continue;
    if (accepted >= kMaxAdapters) {
      SayColored(io, kMsgNormal, kColorError, "More than %d adapter(s) !!!\n", static_cast<int>(kMaxAdapters));
      return fail(PG_STATUS_TOO_MANY_ADAPTERS, nullptr);
    }
    // The open call needs a terminated path even if the driver filled the whole field.
    entry->Info.DevicePath[std::size(entry->Info.DevicePath) - 1] = 0;
    entry->Info.DeviceHandle = Direct_API_Open(entry->Info.DevicePath);
    if (entry->Info.DeviceHandle == INVALID_HANDLE_VALUE) return fail(E_PG_API_OPEN_ERROR, nullptr);
    Say(io, kMsgTrace, "UsbNicNum = %d DeviceHandle = %x\n", accepted, HandleText(entry->Info.DeviceHandle));

    PgAdapter* slot = &found[accepted];
    std::memset(static_cast<void*>(slot), 0, sizeof *slot);
    if (!MPGetAdapterInfoV2(io, index, io->OsCode == 8 ? 2 : 1)) {
      const char16_t* brand = io->BrandName ? io->BrandName : u"";
      SetConsoleColor(kColorResult);
      PrintMsgW(io, kMsgNormal, u"Please Contact %s NIC FAE.. !!!\n", brand);
      SetConsoleColor(kColorNormal);
      PrintMsgToLogW(io, kMsgNormal, io->LogStream, u"Please Contact %s NIC FAE.. !!!\n", brand);
      // The record is copied on failure too, because it carries the open handle that fail() must
      // close through the slot.
      slot->AdapterInfoV2 = io->DeviceObjectV2[i];
      std::memcpy(slot->AdapterInfo.bytes, io->DeviceObjectV2[i].bytes, kAdapterInfoSize);
      // The run's result line is this adapter's, never a board found before it.
      io->LostAdapterSlot = accepted + 1;
      return fail(E_PG_OBTAIN_NIC_INFO_ERROR, slot);
    }
    slot->AdapterInfoV2 = io->DeviceObjectV2[i];
    std::memcpy(slot->AdapterInfo.bytes, io->DeviceObjectV2[i].bytes, kAdapterInfoSize);
    Info(slot)->AdapterName[sizeof Info(slot)->AdapterName - 1] = 0;

    // Identification needs diagnostic mode, and a failure in either leaves a closed slot with its
    // code in IdentifyStatus instead of ending the discovery.
    if (identify) {
      Say(io, kMsgTrace, "UsbNicNum = %d\n", index);
      ClearIdentity(slot);
      // An adapter whose identification does not finish is closed but keeps
      // its place: dropping it would shift every later adapter's number, and
      // a job selected by number would run on the wrong board.
      if (!Direct_API_EnableQLMDiag(Info(slot))) {
        Say(io, kMsgNormal, "#%d Direct_API_EnableQLMDiag fail !!!\n", Nic(slot));
        DropFound(slot);
        slot->IdentifyStatus = E_PG_API_ENABLE_DIAG;
      } else {
        // Set before identification starts, so that DropFound switches the mode off again if it
        // fails.
        slot->DiagOn = 1;
        // Each adapter starts its identification with its own latch.
        io->HwLost = 0;
        if (PG_Status s = IdentifyAdapter(io, slot)) {
          DropFound(slot);
          ClearIdentity(slot);
          // Stored after ClearIdentity, so the clearing cannot remove the code that
          // ShowAdapterList later reads.
          slot->IdentifyStatus = s;
        }
      }
    }
    Say(io, kMsgDetail, "PortNo = %x HubNo = %x\n", PortOf(slot), HubOf(slot));
    // Counts adapters whose identification failed as well, which keeps their place in the
    // numbering.
    ++accepted;
  }
  // The last adapter's latch must not carry over into what runs after discovery.
  io->HwLost = 0;

  // 10.
  if (accepted == 0) {
    io->NicCount = 0;
    PrintResultLineIfLogging(io, E_PG_NIC_NOT_EXIST);
    return E_PG_NIC_NOT_EXIST;
  }
  // Until the sort succeeds the handles belong to the local array, so a failure has to close them
  // here.
  if (PG_Status s = SortNICNumber(io, found.get(), accepted)) {
    for (std::uint32_t i = 0; i < accepted; ++i) DropFound(&found[i]);
    return s;
  }
  // Set before the listing, which can still return an error: the adapters are then already counted
  // and remain open in io->Adapter.
  io->NicCount = accepted;
  if (identify) return ShowAdapterList(io, accepted);
  return E_PG_SUCCESS;
}

// Prints one line per adapter and settles whether it is supported. A failed identification is
// listed and passed over, whereas an identified adapter with a nonzero result code ends the list
// with E_PG_NOT_SUPPORT_NIC.
PG_Status ShowAdapterList(QmIoRequest* io, std::uint32_t count) {
  if (count > kMaxAdapters) count = kMaxAdapters;
  for (std::uint32_t i = 0; i < count; ++i) {
    PgAdapter* a = &io->Adapter[i];
    // A newer or unknown chip revision is refused unless NewchipFlag is set; the code stored here
    // is what the check further down finds.
    if ((a->NewerChipRev == 1 || a->UnknownChipSubRev == 1) && !io->NewchipFlag) io->ResultCode[i] = E_PG_NOT_SUPPORT_NIC;
    char name[sizeof Info(a)->AdapterName];
    std::memcpy(name, Info(a)->AdapterName, sizeof name);
    name[sizeof name - 1] = 0;
    const std::uint8_t* mac = Info(a)->MacAddress;
    // The driver's name can fill its field: printed apart, so that the MAC
    // address after it is never cut off at the print buffer.
    Say(io, kMsgNormal, "#%02X ", i);
    SayLong(io, kMsgNormal, name);
    Say(io, kMsgNormal, " (%02X:%02X:%02X:%02X:%02X:%02X)", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    if (a->IdentifyStatus != E_PG_SUCCESS) {
      // Not identified: listed in its place as an adapter the tool cannot
      // work on, and the list goes on, so that every later number stays the
      // number of the same board. Its slot holds the identification's code;
      // the result line is the job's, when a job selects it.
      io->ResultCode[i] = a->IdentifyStatus;
      SayColored(io, kMsgAlways, kColorError, " - Not Support This Adapter!!!\n");
      continue;
    }
    if (io->ResultCode[i] == 0) {
      ShowAdapterDetail(io, a);
      continue;
    }
    SayColored(io, kMsgAlways, kColorError, " - Not Support This Adapter!!!\n");
    PrintResultLineIfLogging(io, E_PG_NOT_SUPPORT_NIC);
    Say(io, kMsgAlways, "\n");
    return E_PG_NOT_SUPPORT_NIC;
  }
  Say(io, kMsgAlways, "\n");
  return E_PG_SUCCESS;
}

// Completes the line that ShowAdapterList began with number, name and MAC address, so it starts
// with a separator and ends the line itself.
void ShowAdapterDetail(QmIoRequest* io, const PgAdapter* a) {
  Say(io, kMsgNormal, " - ");
  PrintModelName(io, a);
  Say(io, kMsgNormal, " - %2.2X", a->ChipPackagingVer);
  if (IsSerialChip(a->USBNicChipType)) {
    const std::uint8_t* t = a->ChipSnText;
    bool ok = true;
    // Checks six two-byte characters, t[0] to t[11]. One bad character replaces the whole serial
    // with zeros rather than showing part of it.
    for (int k = 0; k < 6; ++k) ok = ok && SerialCharOk(t[2 * k], t[2 * k + 1]);
    if (ok) Say(io, kMsgNormal, " - %c%c %c%c %c%c", t[0], t[2], t[4], t[6], t[8], t[10]);
    else Say(io, kMsgNormal, " - 00 00 00");
  } else {
    Say(io, kMsgNormal, " - N/A");
  }
  Say(io, kMsgNormal, " - %4.4X", PortOf(a));
  Say(io, kMsgNormal, " - %4.4X", HubOf(a));
  Say(io, kMsgNormal, " - %2.2X", a->EfuseWrCnt);
  if (io->RdicverFlag) {
    Say(io, kMsgNormal, " - ");
    PrintIcCodeName(io, a);
  }
  Say(io, kMsgNormal, "\n");
}

// Does nothing and reports success when the mode is already off. The handle must still be open, so
// this runs before APIQlmAPIClose.
PG_Status APIDisQlmDiag(QmIoRequest* io, PgAdapter* a) {
  PG_Status s = E_PG_SUCCESS;
  Say(io, kMsgTrace, "#%d APIDisQlmDiag ====>\n", Nic(a));
  if (a->DiagOn) {
    // Cleared before the request, so a failed switch-off is reported once and not tried again by a
    // later release.
    a->DiagOn = 0;
    Say(io, kMsgTrace, "#%d API_DisableQLMDiag...\n", Nic(a));
    if (!Direct_API_DisableQLMDiag(Info(a))) {
      Say(io, kMsgNormal, "#%d API_DisableQLMDiag fail!!!\n", Nic(a));
      // An adapter already found gone has its job's result line.
      if (!io->HwLost) PrintResultLineIfLogging(io, E_PG_API_DISABLE_DIAG);
      s = E_PG_API_DISABLE_DIAG;
    }
  }
  Say(io, kMsgTrace, "#%d <==== APIDisQlmDiag\n", Nic(a));
  return s;
}

// Goes by HandleOpen, not by the handle's value, which stays in the record after the close.
// Clearing the flag first makes a repeated call harmless.
PG_Status APIQlmAPIClose(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d APIQlmAPIClose ====>\n", Nic(a));
  if (a->HandleOpen) {
    a->HandleOpen = 0;
    Say(io, kMsgTrace, "#%d API_Close DeviceHandle = %x!!!\n", Nic(a), HandleText(Info(a)->DeviceHandle));
    Direct_API_Close(Info(a)->DeviceHandle);
  }
  Say(io, kMsgTrace, "#%d <==== APIQlmAPIClose\n", Nic(a));
  return E_PG_SUCCESS;
}

PG_Status APIDisQlmDiagEndAPIClose(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d APIDisQlmDiagEndAPIClose ====>\n", Nic(a));
  const PG_Status diag = APIDisQlmDiag(io, a);
  // Runs even when diagnostic mode could not be switched off, so that error does not leave the
  // handle open.
  const PG_Status s = APIQlmAPIClose(io, a);
  Say(io, kMsgTrace, "#%d <==== APIDisQlmDiagEndAPIClose\n", Nic(a));
  // Diagnostic mode left on is a failure of the close, which the operations
  // that end with the close (the resets, programming-mode exit) report.
  return diag != E_PG_SUCCESS ? diag : s;
}

// Releases like APIDisQlmDiagEndAPIClose, but quietly: a failed switch-off appears only in the
// trace, with no result line or returned code that could disturb the outcome of a job.
void ReleaseAdapter(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d ReleaseAdapter ====>\n", Nic(a));
  if (a->DiagOn) {
    a->DiagOn = 0;
    if (!Direct_API_DisableQLMDiag(Info(a))) Say(io, kMsgTrace, "#%d API_DisableQLMDiag fail!!!\n", Nic(a));
  }
  if (a->HandleOpen) {
    a->HandleOpen = 0;
    Direct_API_Close(Info(a)->DeviceHandle);
  }
  Say(io, kMsgTrace, "#%d <==== ReleaseAdapter\n", Nic(a));
}

// Picks the reset that follows a job from the target, chip family, action and reset flags, and
// runs it through the functions in steps. Combinations without a branch, such as a non-Ethernet
// family with no flash target, reset nothing and return success.
PG_Status AutoloadResetAdapter(QmIoRequest* io, PgAdapter* a, const JobSteps& steps) {
  Say(io, kMsgTrace, "#%d AutoloadResetAdapter ====>\n", Nic(a));
  PG_Status s = E_PG_SUCCESS;
  // Without autoload reset support the adapter is only taken out of diagnostic mode and closed.
  if (io->Caps.HwSuppAutoloadReset == 0) {
    Say(io, kMsgTrace, "#%d Skip AutoloadResetAdapter....\n", Nic(a));
    APIDisQlmDiagEndAPIClose(io, a);
  } else {
    const std::uint32_t f = io->CurChipFamily;
    const bool ethernet = (f & (kFamilyFe | kFamilyGbe | kFamily2500)) != 0;
    const std::uint32_t pg = io->PgAction;
    // The flash bit is tested first, so when it is set PgAction has no influence on the choice.
    if (io->PgTarget & kTargetFlash) {
      const std::uint32_t fa = io->FlashAction;
      if (ethernet) {
        // With the software waveform in use no reset is made and the result stays E_PG_SUCCESS.
        if (!io->FlashSwWaveform) s = steps.ResetQlmAdapter(io, a, 2);
      } else if (f & kFamilyDash) {
        const bool idAction = fa == 7 || fa == 32 || fa == 33 || fa == 48;
        // Either flag matters only for the listed actions: action 7 with HdrstFlag takes
        // UsbExtDbgFlag, action 8 with the same flag takes ResetQlmAdapter.
        s = (idAction && (io->SwrcFlag || io->HdrstFlag)) ? steps.UsbExtDbgFlag(io, a, 4)
                                                           : steps.ResetQlmAdapter(io, a, 2);
      }
    } else if (ethernet) {
      if (pg == 7 || pg == 32 || pg == 33 || pg == 34) {
        // SwrcFlag wins when both flags are set, and only then does the family matter: kFamilyFe
        // uses SWReset, the other Ethernet families use UsbExtDbgFlag.
        if (io->SwrcFlag) s = (f & kFamilyFe) ? steps.SWReset(io, a) : steps.UsbExtDbgFlag(io, a, 4);
        else if (io->HdrstFlag) s = steps.UsbExtDbgFlag(io, a, 4);
        else s = steps.ResetQlmAdapter(io, a, 2);
      } else if (pg == 23) {
        // Has to run before the reset on the next line, which ends the work on this adapter.
        steps.Update_MAC_NODEID_EFUSE(io, a);
        s = steps.ResetQlmAdapter(io, a, 2);
      } else {
        s = steps.ResetQlmAdapter(io, a, 2);
      }
    }
  }
  Say(io, kMsgTrace, "#%d <==== AutoloadResetAdapter\n", Nic(a));
  return s;
}

// Returns the request to its state before a chip is known, so nothing learned from one adapter is
// applied to the next. Options such as SwwfFlag, EepromTypeGiven and LancfgFlag are read here but
// not changed.
void ResetIoRequest(QmIoRequest* io) {
  io->CurChipType = 0;
  io->CurChipName = 0;
  io->CurChipFamily = 0;
  io->CurPCRID = 0;
  io->CurBcdDevID = 0;
  io->CurChipPackagingVer = 0;
  io->Files = ChipFileNames{};
  io->Caps = ChipCapabilities{};
  io->RegMap = ChipRegisterMap{};
  io->DefaultCfg = DefaultCfgRecord{};
  io->GphyReadByBlock = 0;
  SetFuseGeometryForChip(&io->Fuse, 0);
  std::memset(&io->EfuseCfgTable[0], 0, sizeof io->EfuseCfgTable[0]);
  std::memset(&io->EfuseNicTable[0], 0, sizeof io->EfuseNicTable[0]);
  std::memset(&io->EepromCfgTable[0], 0, sizeof io->EepromCfgTable[0]);
  std::memset(&io->EepromNicTable[0], 0, sizeof io->EepromNicTable[0]);
  std::memset(io->EepromImage, 0, sizeof io->EepromImage);
  // flash state
  io->FlashBlockUnit = 1;
  // Derived again from the two option flags instead of being zeroed, so a waveform chosen for the
  // run holds for every adapter.
  io->FlashSwWaveform = (io->SwwfFlag || io->LegacywfFlag) ? 1 : 0;
  io->MaxFlashRdSize = 0;
  io->MaxFlashWrSize = 0;
  ResetFlashJobState(&io->Flash);
  // EEPROM state
  io->EepromSize = 0;
  io->EepromUsableEnd = 0;
  std::memset(io->EepromImageCopy, 0, sizeof io->EepromImageCopy);
  io->EepromIoErrFlags = 0;
  io->EepromChainEnd = 0;
  io->EepromPgRetry = 0;
  io->EepromSwitchCheck = 0;
  std::memset(io->EepromWordRead, 0, sizeof io->EepromWordRead);
  io->EepromKeepReads = 0;
  io->EepromState = 0;
  // A type that was given explicitly survives; otherwise it returns to 0.
  if (!io->EepromTypeGiven) io->EepromType = 0;
  // external patch masks
  io->ExtPatchFlag = 0;
  io->ClrExtPatchFlag = 0;
  // latch, request limit, fuse images and counters
  ResetRegAccessState(io);
  ResetFuseState(io);
  std::memset(io->DriverReport, 0, sizeof io->DriverReport);
  io->FakeChip = 0;
  // driver checks and device control
  io->DriverVersion = 0;
  io->DriSuppPGModeVer = 0;
  io->SuppPGMode = 0;
  io->SwAutoloadPending = 0;
  io->IsDash = 0;
  io->bFWDashEnable = 0;
  io->DashDrvReadyRestore = 0;
  io->EriOpen = 0;
  // checks before programming and the eFuse flow
  io->EngineeringSample = 0;
  io->EepromFound = 0;
  io->EfuseChainEndAtStart = 0;
  io->EfuseDumpAtEnd = 0;
  io->NodeIdCopyToEeprom = 0;
  // the exceptions
  io->Caps.HwSuppAutoloadReset = 1;
  io->Caps.EepromPresent = 1;
  io->Caps.HwSuppLpmEnNic = 1;
  io->Caps.FlashEraseAllRegions = 1;
  io->PlaIsramPending = 1;
  io->UsbIsramPending = 1;
  // Values supplied together with LancfgFlag are kept for the next adapter; without the flag both
  // go back to 0.
  if (!io->LancfgFlag) {
    io->LanCfgVal = 0;
    io->LanCfgClrVal = 0;
  }
}

}  // namespace otp
