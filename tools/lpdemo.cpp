// A walk through the adapter library against whatever driver is present:
// lists the device objects, opens each adapter, switches diagnostic mode on,
// prints its adapter information, link state, chip type and a few registers,
// and closes it again. Exit code 0 when every adapter answered.
#include <cstdio>
#include <cstdint>
#include <string>

#include "linkprobe/access/linkprobe.h"
#include "linkprobe/access/linkprobe_link.h"
#include "platform/utf16.h"

namespace {

std::string Narrow(const char16_t* text, std::size_t max) {
  return plat::Utf16ToUtf8(std::u16string_view(text, plat::U16Length(text, max)));
}

// Opens, queries and closes one adapter. `a` is a reference into `v2`, so the handle stored by the
// open is the one Direct_API_GetAdapterInfoV2 finds in the larger record.
bool Show(Direct_ADAPTER_INFO_V2& v2, int index) {
  Direct_ADAPTER_INFO& a = v2.Info;
  std::printf("[%d] %s\n", index, Narrow(a.DevicePath, 200).c_str());
  a.DeviceHandle = Direct_API_Open(a.DevicePath);
  // Nothing is open yet, so this is the one exit that skips the clean-up at the end.
  if (a.DeviceHandle == INVALID_HANDLE_VALUE) return false;
  // The order matters: the information is asked for only once diagnostic mode is on. If either
  // call fails, the printing is skipped but the clean-up below still runs.
  bool ok = Direct_API_EnableQLMDiag(&a) == 1 && Direct_API_GetAdapterInfoV2(&v2) == 1;
  if (ok) {
    std::printf("    name      %s\n", a.AdapterName);
    std::printf("    bus       %s\n", a.BusType == 2 ? "USB" : "PCIe");
    std::printf("    MAC       %02X-%02X-%02X-%02X-%02X-%02X\n", a.MacAddress[0], a.MacAddress[1], a.MacAddress[2],
                a.MacAddress[3], a.MacAddress[4], a.MacAddress[5]);
    if (a.BusType == 2) std::printf("    hub/port  %u/%u\n", a.Location.Usb.Hub, a.Location.Usb.Port);
    std::printf("    instance  %s\n", Narrow(a.PnpInstanceId, 200).c_str());
    std::printf("    service   %s\n", Narrow(v2.ServiceName, 32).c_str());
    std::uint32_t value = 0;
    if (Direct_API_ReadbcdDevice(&a, &value) == 1) std::printf("    bcdDevice 0x%04X\n", value & 0xFFFF);
    if (Direct_API_ReadDriverVer(&a, &value) == 1) std::printf("    driver    0x%08X\n", value);
    std::uint32_t link = 1;
    if (Direct_IsLink(&a, &link) == 1) std::printf("    link      %s\n", link == 0 ? "connected" : "disconnected");
    std::printf("    chip type %d\n", Direct_GetChipType(&a));
    const std::uint16_t registers[] = {0xE610, 0xE908, 0xC000};
    for (std::uint16_t address : registers) {
      std::uint8_t bytes[4] = {};
      // A failed register read marks the adapter as failed and the loop goes on, whereas a failed
      // version or link query above only leaves its line out.
      if (Direct_USBDirectRead(&a, 1, address, bytes, 4) == 1) {
        std::printf("    PLA %04X  %02X %02X %02X %02X\n", address, bytes[0], bytes[1], bytes[2], bytes[3]);
      } else {
        ok = false;
      }
    }
    std::printf("    PHY r1    0x%04X\n", Direct_ReadPhyUshort(&a, 1));
  }
  Direct_API_DisableQLMDiag(&a);
  Direct_API_Close(a.DeviceHandle);
  return ok;
}

}  // namespace

int main() {
  static Direct_ADAPTER_INFO list[16] = {};
  int count = 0;
  if (Direct_API_GetIODeviceObject(list, &count) != 1) {
    std::printf("no adapter found\n");
    return 1;
  }
  std::printf("%d device object(s)\n", count);
  bool all = true;
  for (int i = 0; i < count; ++i) {
    static Direct_ADAPTER_INFO_V2 v2;
    // The static record is cleared for each adapter, so no field of the previous one can show up
    // in this one's output.
    v2 = {};
    v2.Info = list[i];
    // Show stands on the left of &&, so it runs even after an earlier adapter has failed.
    all = Show(v2, i) && all;
  }
  return all ? 0 : 1;
}
