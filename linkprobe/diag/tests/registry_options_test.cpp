// Registry options of the adapter's driver through the shared library, against
// the keys the simulated driver's installation leaves in the registry store.
#include "linkprobe/diag/registry_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "linkprobe/access/tests/link_e2e/link_e2e_util.h"
#include "platform/devprops.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/utf16.h"

namespace {

using linke2e::Output;

// Two USB adapters whose instance IDs share a prefix, and a PCIe adapter.
// Discovery lists the PCIe adapter first.
constexpr const char* kBench =
    "[adapter]\nbus = usb\nmac = 02:51:4D:00:00:01\ninstance_id = USB\\VID_3F1D&PID_8153\\A1\n"
    "[adapter]\nbus = usb\nmac = 02:51:4D:00:00:02\ninstance_id = USB\\VID_3F1D&PID_8153\\A12\n"
    "[adapter]\nbus = pcie\nmac = 02:51:4D:00:00:03\ninstance_id = PCI\\VEN_3F1D&DEV_8168\\P3\n";

class RegistryOptionsTest : public linke2e::SimLinkTest {
 protected:
  void SetUp() override {
    SimLinkTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartText(kBench, 3));
  }
  void TearDown() override {
    plat::testing::ClearOsVersion();
    plat::testing::ClearRegistryFailures();
    SimLinkTest::TearDown();
  }

  void SetKey(int lastMacByte, const std::string& keyValue) {
    ASSERT_EQ(Control("set " + Name(lastMacByte) + " " + keyValue), "ok") << keyValue;
  }
  // The simulated driver's adapter index of the adapter with that MAC.
  std::string Name(int lastMacByte) { return std::to_string(lastMacByte - 1); }

  // The driver key of the adapter (by its instance ID in the device list).
  plat::HKEY DriverKey(const Direct_ADAPTER_INFO* a) {
    const std::u16string id(a->PnpInstanceId);
    for (const plat::NetClassDevice& d : plat::GetPresentNetClassDevices()) {
      if (d.instanceId && *d.instanceId == id) {
        plat::HKEY key = nullptr;
        EXPECT_EQ(plat::OpenDeviceDriverKey(d, &key), plat::kErrorSuccess);
        return key;
      }
    }
    ADD_FAILURE() << "no device with the adapter's instance ID";
    return nullptr;
  }
  std::optional<std::uint32_t> Dword(const Direct_ADAPTER_INFO* a, const char16_t* name) {
    plat::HKEY key = DriverKey(a);
    std::uint8_t b[4] = {};
    std::uint32_t size = 4, type = 0;
    long rc = plat::RegQueryValueExW(key, name, &type, b, &size);
    plat::RegCloseKey(key);
    if (rc != plat::kErrorSuccess) return std::nullopt;
    EXPECT_EQ(type, plat::REG_DWORD);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }
  // A REG_SZ value as "TEXT/SIZE" (SIZE the stored bytes), or "absent".
  std::string Text(const Direct_ADAPTER_INFO* a, const char16_t* name) {
    plat::HKEY key = DriverKey(a);
    std::uint8_t b[600] = {};
    std::uint32_t size = sizeof b, type = 0;
    long rc = plat::RegQueryValueExW(key, name, &type, b, &size);
    plat::RegCloseKey(key);
    if (rc != plat::kErrorSuccess) return "absent";
    EXPECT_EQ(type, plat::REG_SZ);
    std::u16string s;
    for (std::uint32_t i = 0; i + 1 < size && (b[i] || b[i + 1]); i += 2)
      s.push_back(static_cast<char16_t>(b[i] | b[i + 1] << 8));
    return plat::Utf16ToUtf8(s) + "/" + std::to_string(size);
  }
};

// USB: enable sets bit 0x20000000 once (a second enable changes nothing and
// leaves the flag 0); disable keeps the value written; no HwOptionV2 appears.
TEST_F(RegistryOptionsTest, HwOptionOnUsb) {
  Direct_ADAPTER_INFO* a12 = ByMac(2);
  SetKey(2, "hw_option 0x00008001");
  HwOptionState st{};
  std::memset(st.Reserved, 0xA5, sizeof st.Reserved);
  EXPECT_EQ(Direct_API_SetHWOption(1, a12, &st), 1);
  EXPECT_EQ(*Dword(a12, u"HwOption"), 0x20008001u);  // no PCIe bits on USB
  EXPECT_EQ(st.HwOption, 0x00008001u);              // the value read
  EXPECT_EQ(st.Changed, 1);
  EXPECT_EQ(Direct_API_SetHWOption(1, a12, &st), 1);
  EXPECT_EQ(*Dword(a12, u"HwOption"), 0x20008001u);
  EXPECT_EQ(st.HwOption, 0x20008001u);
  EXPECT_EQ(st.Changed, 0);
  EXPECT_EQ(Direct_API_SetHWOption(0, a12, &st), 1);
  EXPECT_EQ(*Dword(a12, u"HwOption"), 0x00008001u);
  EXPECT_EQ(st.HwOption, 0x00008001u);  // the value written
  EXPECT_EQ(st.Changed, 1);
  EXPECT_FALSE(Dword(a12, u"HwOptionV2").has_value());
  for (std::uint8_t b : st.Reserved) EXPECT_EQ(b, 0xA5);
}

// PCIe: enable clears 0x8000 and sets 0x804010 before bit 0x20000000, even
// when that bit is already set; HwOptionV2 follows when it exists.
TEST_F(RegistryOptionsTest, HwOptionOnPcie) {
  Direct_ADAPTER_INFO* p = ByMac(3);
  SetKey(3, "hw_option 0x20008000");
  SetKey(3, "hw_option_v2 none");
  HwOptionState st{};
  EXPECT_EQ(Direct_API_SetHWOption(1, p, &st), 1);
  EXPECT_EQ(*Dword(p, u"HwOption"), 0x20804010u);
  EXPECT_EQ(st.Changed, 0);
  EXPECT_FALSE(Dword(p, u"HwOptionV2").has_value());  // never created

  SetKey(3, "hw_option 0x1");
  SetKey(3, "hw_option_v2 0x5");
  EXPECT_EQ(Direct_API_SetHWOption(1, p, &st), 1);
  EXPECT_EQ(*Dword(p, u"HwOption"), 0x20804011u);
  EXPECT_EQ(*Dword(p, u"HwOptionV2"), 0x20005u);
  EXPECT_EQ(st.HwOption, 0x1u);
  EXPECT_EQ(st.Changed, 1);
  EXPECT_EQ(Direct_API_SetHWOption(0, p, &st), 1);
  EXPECT_EQ(*Dword(p, u"HwOption"), 0x00804011u);
  EXPECT_EQ(*Dword(p, u"HwOptionV2"), 0x5u);
}

// The match is a case-sensitive prefix over the record's ID's length: every
// device it fits is changed. An empty ID would fit every device: refused.
TEST_F(RegistryOptionsTest, PrefixMatchesEveryDeviceAndEmptyIdIsRefused) {
  Direct_ADAPTER_INFO* a1 = ByMac(1);
  Direct_ADAPTER_INFO* a12 = ByMac(2);
  Direct_ADAPTER_INFO* p = ByMac(3);
  EXPECT_EQ(Direct_API_SetHWMode(1, a1), 1);
  EXPECT_EQ(*Dword(a1, u"HwMode"), 0x20000000u);
  EXPECT_EQ(*Dword(a12, u"HwMode"), 0x20000000u);  // "...\A12" begins with "...\A1"
  EXPECT_EQ(*Dword(p, u"HwMode"), 0u);
  EXPECT_EQ(Direct_API_SetHWMode(0, a12), 1);
  EXPECT_EQ(*Dword(a1, u"HwMode"), 0x20000000u);
  EXPECT_EQ(*Dword(a12, u"HwMode"), 0u);

  Direct_ADAPTER_INFO lower = *a12;
  const std::u16string lowered = u"usb\\vid_3f1d&pid_8153\\a12";
  std::memcpy(lower.PnpInstanceId, lowered.c_str(), (lowered.size() + 1) * 2);
  EXPECT_EQ(Direct_API_SetHWMode(1, &lower), 0);
  EXPECT_EQ(*Dword(a12, u"HwMode"), 0u);

  Direct_ADAPTER_INFO empty = *a12;
  empty.PnpInstanceId[0] = 0;
  HwOptionState st{};
  PowerFuncState pst{};
  EXPECT_EQ(Direct_API_SetHWMode(1, &empty), 0);
  EXPECT_EQ(Direct_API_SetHWOption(1, &empty, &st), 0);
  EXPECT_EQ(Direct_API_PowerFuncOffLineqaOn(&empty, &pst), 0);
  EXPECT_EQ(*Dword(a12, u"HwMode"), 0u);
  EXPECT_EQ(*Dword(p, u"HwOption"), 0u);
  EXPECT_EQ(Text(a12, u"*SelectiveSuspend"), "0/4");
}

// Devices are passed over when their status fails or hides them, when their
// driver key cannot be opened or their match value cannot be read; a key
// without HwOption or HwMode stops the walk with its line.
TEST_F(RegistryOptionsTest, SkippedDevicesAndMissingValues) {
  Direct_ADAPTER_INFO* a1 = ByMac(1);
  Direct_ADAPTER_INFO* a12 = ByMac(2);
  struct Case {
    const char* setting;   // on adapter ..:01, undone after the case
    const char* undo;
    std::int32_t result;
    const char* printed;
  };
  const Case cases[] = {
      {"devnode hidden", "devnode ok", 1, ""},
      {"devnode fail", "devnode ok", 1, ""},
      {"hw_mode none", "hw_mode 0", 0, "RegQueryValueEx (HwMode) access failed!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    SetKey(1, c.setting);
    SetKey(2, "hw_mode 0");
    Output out;
    EXPECT_EQ(Direct_API_SetHWMode(1, a1), c.result);
    EXPECT_EQ(out.Text(), c.printed);
    // Adapter ..:01 comes first: a stop leaves ..:02 alone; a skip handles it.
    EXPECT_EQ(*Dword(a12, u"HwMode"), c.result ? 0x20000000u : 0u);
    SetKey(1, c.undo);
  }

  SetKey(2, "hw_option none");
  HwOptionState st{};
  {
    Output out;
    EXPECT_EQ(Direct_API_SetHWOption(1, a12, &st), 0);
    EXPECT_EQ(out.Text(), "RegQueryValueEx (HwOption) access failed!\n");
  }
  EXPECT_FALSE(Dword(a12, u"HwOption").has_value());

  // The driver keys cannot be opened: no device matches.
  ASSERT_EQ(Direct_API_SetHWMode(1, a12), 1);
  plat::testing::InjectRegistryFailure(plat::testing::RegOp::kOpen, plat::kErrorAccessDenied, -1,
                                       u"Control\\Class");
  EXPECT_EQ(Direct_API_SetHWMode(0, a12), 0);
  plat::testing::ClearRegistryFailures();
  EXPECT_EQ(*Dword(a12, u"HwMode"), 0x20000000u);

  // The match value cannot be read: its line, and the restore stays silent.
  plat::testing::InjectRegistryFailure(plat::testing::RegOp::kQueryValue, plat::kErrorAccessDenied, -1,
                                       u"Control\\Class");
  PowerFuncState pst{};
  {
    Output out;
    EXPECT_EQ(Direct_API_SetHWMode(0, a12), 0);
    // One line per device of the class.
    EXPECT_EQ(out.Text(),
              "RegQueryValueEx (DeviceInstanceID) access failed!\n"
              "RegQueryValueEx (DeviceInstanceID) access failed!\n"
              "RegQueryValueEx (DeviceInstanceID) access failed!\n");
  }
  {
    Output out;
    EXPECT_EQ(Direct_API_RestorePowerFuncLineqaOff(a12, &pst), 0);
    EXPECT_EQ(out.Text(), "");
  }
}

// Before Windows 7 the text compared is the Configuration Manager's device ID,
// after "ComponentId" was read; from Windows 7 on it is "DeviceInstanceID".
TEST_F(RegistryOptionsTest, MatchValueByWindowsVersion) {
  Direct_ADAPTER_INFO* a12 = ByMac(2);
  plat::HKEY key = DriverKey(a12);
  // A wrong DeviceInstanceID: only the old systems still find the device.
  const std::u16string other = u"USB\\OTHER";
  plat::RegSetValueExW(key, u"DeviceInstanceID", plat::REG_SZ,
                       reinterpret_cast<const std::uint8_t*>(other.c_str()),
                       static_cast<std::uint32_t>((other.size() + 1) * 2));
  plat::RegCloseKey(key);
  EXPECT_EQ(Direct_API_SetHWMode(1, a12), 0);
  plat::testing::SetOsVersion({6, 0, 6002});
  EXPECT_EQ(Direct_API_SetHWMode(1, a12), 1);
  EXPECT_EQ(*Dword(a12, u"HwMode"), 0x20000000u);
  // There the stored DeviceInstanceID text is not what is compared.
  Direct_ADAPTER_INFO byStoredText = *a12;
  std::memcpy(byStoredText.PnpInstanceId, other.c_str(), (other.size() + 1) * 2);
  EXPECT_EQ(Direct_API_SetHWMode(0, &byStoredText), 0);
  EXPECT_EQ(*Dword(a12, u"HwMode"), 0x20000000u);
  plat::testing::SetOsVersion({6, 1, 7601});
  EXPECT_EQ(Direct_API_SetHWMode(0, &byStoredText), 1);
  EXPECT_EQ(*Dword(a12, u"HwMode"), 0u);
}

// Power keywords off and back: "1" records 1 and sets the changed flag, "0"
// and other values record 0, a slot without keyword records 2 and nothing is
// created; "*IdleRestriction" works the other way round; 4-byte REG_SZ.
TEST_F(RegistryOptionsTest, PowerFunctionsOffAndRestored) {
  Direct_ADAPTER_INFO* p = ByMac(3);
  for (const char* kv : {"kw.eee 1", "kw.*eee 0", "kw.enablegreenethernet 2", "selective_suspend none",
                         "kw.selectivesuspend 1", "kw.*idlerestriction 0", "kw.powersavingmode 1"})
    SetKey(3, kv);
  PowerFuncState st{};
  st.Word = 77;
  st.Unused = 0x5A;
  ASSERT_EQ(Direct_API_PowerFuncOffLineqaOn(p, &st), 1);
  const std::uint8_t expected[kPowerSlots] = {1, 0, 0, 2, 1, 2, 1};
  for (int i = 0; i < kPowerSlots; ++i) EXPECT_EQ(st.Slot[i], expected[i]) << "slot " << i;
  EXPECT_EQ(st.Word, 0u);
  EXPECT_EQ(st.Unused, 0x5A);
  EXPECT_EQ(st.Changed, 1);
  EXPECT_EQ(Text(p, u"EEE"), "0/4");
  EXPECT_EQ(Text(p, u"*EEE"), "0/4");
  EXPECT_EQ(Text(p, u"EnableGreenEthernet"), "0/4");
  EXPECT_EQ(Text(p, u"*RSS"), "absent");
  EXPECT_EQ(Text(p, u"SelectiveSuspend"), "0/4");
  EXPECT_EQ(Text(p, u"*IdleRestriction"), "0/4");  // slot 4 used SelectiveSuspend
  EXPECT_EQ(Text(p, u"LowGear"), "absent");
  EXPECT_EQ(Text(p, u"PowerSavingMode"), "0/4");

  // A keyword that appeared since the power-off is left alone (state 2).
  SetKey(3, "kw.lowgear 1");
  ASSERT_EQ(Direct_API_RestorePowerFuncLineqaOff(p, &st), 1);
  EXPECT_EQ(st.Changed, 1);
  EXPECT_EQ(Text(p, u"EEE"), "1/4");
  EXPECT_EQ(Text(p, u"*EEE"), "0/4");
  EXPECT_EQ(Text(p, u"EnableGreenEthernet"), "0/4");  // "2" comes back as "0"
  EXPECT_EQ(Text(p, u"*RSS"), "absent");
  EXPECT_EQ(Text(p, u"SelectiveSuspend"), "1/4");
  EXPECT_EQ(Text(p, u"LowGear"), "1/4");
  EXPECT_EQ(Text(p, u"PowerSavingMode"), "1/4");
}

TEST_F(RegistryOptionsTest, IdleRestrictionAndAllZeroKeywords) {
  Direct_ADAPTER_INFO* p = ByMac(3);
  for (const char* kv : {"kw.eee 0", "selective_suspend none", "kw.*idlerestriction 0", "kw.greenethernet 1"})
    SetKey(3, kv);
  PowerFuncState st{};
  ASSERT_EQ(Direct_API_PowerFuncOffLineqaOn(p, &st), 1);
  EXPECT_EQ(st.Slot[0], 0);
  EXPECT_EQ(st.Slot[2], 2);  // "GreenEthernet" is the name before Vista only
  EXPECT_EQ(st.Slot[4], 0);
  EXPECT_EQ(st.Changed, 1);  // *IdleRestriction "0" becomes "1"
  EXPECT_EQ(Text(p, u"*IdleRestriction"), "1/4");
  EXPECT_EQ(Text(p, u"GreenEthernet"), "1/4");
  ASSERT_EQ(Direct_API_RestorePowerFuncLineqaOff(p, &st), 1);
  EXPECT_EQ(Text(p, u"*IdleRestriction"), "0/4");

  SetKey(3, "kw.*idlerestriction none");
  SetKey(3, "selective_suspend 0");
  plat::testing::SetOsVersion({5, 1, 2600});
  ASSERT_EQ(Direct_API_PowerFuncOffLineqaOn(p, &st), 1);
  EXPECT_EQ(st.Slot[2], 1);
  EXPECT_EQ(Text(p, u"GreenEthernet"), "0/4");
  SetKey(3, "kw.greenethernet 0");
  ASSERT_EQ(Direct_API_PowerFuncOffLineqaOn(p, &st), 1);
  const std::uint8_t expected[kPowerSlots] = {0, 2, 0, 2, 0, 2, 2};
  for (int i = 0; i < kPowerSlots; ++i) EXPECT_EQ(st.Slot[i], expected[i]) << "slot " << i;
  EXPECT_EQ(st.Changed, 0);  // everything was "0" already
}

// The service's Parameters key: DrvOption 1/0, DrvMode 0x20000000/0, both
// returning 0; a missing key prints its line and is never created.
TEST_F(RegistryOptionsTest, ServiceParameters) {
  const char16_t* service = u"qmusbcx";
  auto paramValue = [&](const char16_t* name) -> std::optional<std::uint32_t> {
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\qmusbcx\\Parameters",
                            &key) != plat::kErrorSuccess)
      return std::nullopt;
    std::uint8_t b[4] = {};
    std::uint32_t size = 4, type = 0;
    long rc = plat::RegQueryValueExW(key, name, &type, b, &size);
    plat::RegCloseKey(key);
    if (rc) return std::nullopt;
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  };
  HwOptionState st{};
  {
    Output out;
    EXPECT_EQ(Direct_API_DisSS(1, service), 0);
    EXPECT_EQ(Direct_API_SetDrvMode(1, service, &st), 0);
    EXPECT_EQ(Direct_API_DisSS(1, nullptr), 0);
    EXPECT_EQ(out.Text(), "RegOpenKeyEx failed!\nRegOpenKeyEx failed!\nRegOpenKeyEx failed!\n");
  }
  // The changed flag is set whether the key opened or not.
  EXPECT_EQ(st.Changed, 1);
  st.Changed = 0;
  EXPECT_FALSE(paramValue(u"DrvOption").has_value());

  SetKey(1, "param_drv_option 7");
  EXPECT_EQ(Direct_API_DisSS(1, service), 0);
  EXPECT_EQ(*paramValue(u"DrvOption"), 1u);
  EXPECT_EQ(Direct_API_DisSS(0, service), 0);
  EXPECT_EQ(*paramValue(u"DrvOption"), 0u);
  EXPECT_EQ(Direct_API_SetDrvMode(1, service, &st), 0);
  EXPECT_EQ(*paramValue(u"DrvMode"), 0x20000000u);
  EXPECT_EQ(st.Changed, 1);
  st.Changed = 0;
  EXPECT_EQ(Direct_API_SetDrvMode(0, service, &st), 0);
  EXPECT_EQ(*paramValue(u"DrvMode"), 0u);
  EXPECT_EQ(st.Changed, 1);
}

}  // namespace
