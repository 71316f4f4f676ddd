// Host network, power-management and verifier queries through the shared
// library: the registry keys of the simulated driver's installation, the
// command interpreter's recording stand-in and files in the working folder.
#include "linkprobe/diag/host_queries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "linkprobe/diag/tests/diag_e2e_util.h"
#include "platform/command.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/utf16.h"

namespace {

struct Pauses {
  static inline std::vector<std::uint32_t> taken;
  static void Hook(std::uint32_t ms) { taken.push_back(ms); }
};

class HostQueriesTest : public diagtest::DiagTest {
 protected:
  void SetUp() override {
    DiagTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartText("[adapter]\nbus = usb\nmac = 02:51:4D:00:00:01\n", 1));
    log_ = cwd_ + "/commands.log";
    ::setenv("QM_COMMAND_LOG", log_.c_str(), 1);
    ::unsetenv("QM_COMMAND_EXIT");
    ::unsetenv("QM_VERIFIER_TEXT");
    plat::testing::ResetCommandExits();
    Pauses::taken.clear();
    plat::SetSleepHook(&Pauses::Hook);
  }
  void TearDown() override {
    plat::SetSleepHook(nullptr);
    ::unsetenv("QM_COMMAND_LOG");
    ::unsetenv("QM_COMMAND_EXIT");
    ::unsetenv("QM_VERIFIER_TEXT");
    DiagTest::TearDown();
  }
  void Exits(const char* list) {
    ::setenv("QM_COMMAND_EXIT", list, 1);
    plat::testing::ResetCommandExits();
  }
  std::vector<std::string> Commands() {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::remove(log_.c_str());
    return lines;
  }
  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(cwd_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string log_;
};

// "LINEQA.CFG": tokens cut at blanks, '=', tabs and line ends; keys without
// regard to case; '#'/';' lines skipped; the last line wins; the address cut
// to 18 characters; the port read as a decimal number.
TEST_F(HostQueriesTest, LineqaCfgSettings) {
  struct Case {
    const char* file;
    const char* address;
    std::uint32_t port;
  };
  const Case cases[] = {
      {"IPADDR=127.0.0.5\n", "127.0.0.5", 65501},
      {"ipaddr 10.0.0.1\nipaddr\t=\t10.0.0.2 trailing\r\n", "10.0.0.2", 65501},
      {"#ipaddr=10.0.0.9\nipaddr=;10.0.0.8\nipaddr\n", "192.168.0.66", 65501},
      {"ipaddr=123456789012345678901\n", "123456789012345678", 65501},
      {"SockPort = 0x10\n", "192.168.0.66", 0},
      {"sockport=70000\n", "192.168.0.66", 70000},
      {"sockport=  -5x\n", "192.168.0.66", 0xFFFFFFFBu},
      {"sockport=1234\nsockport=4321\n", "192.168.0.66", 4321},
  };
  Direct_ADAPTER_INFO* a = First();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile("LINEQA.CFG", c.file);
    char address[19] = "untouched";
    EXPECT_EQ(get_Adapter_Address(a, address), 0);
    EXPECT_STREQ(address, c.address);
    EXPECT_EQ(get_sock_port(), c.port);
    EXPECT_EQ(Commands(), std::vector<std::string>{
                              std::string("netsh interface ip add address \"Ethernet 1\" ") + c.address});
  }
  // A line longer than 511 characters goes on as the next line.
  WriteFile("LINEQA.CFG", std::string(511, 'x') + "ipaddr=1.2.3.4\n");
  char address[19] = {};
  EXPECT_EQ(get_Adapter_Address(a, address), 0);
  EXPECT_STREQ(address, "1.2.3.4");
  Commands();

  // No file, or a read-only one: -1 with the default address, no command.
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly);
    std::remove((cwd_ + "/LINEQA.CFG").c_str());
    if (readOnly) {
      WriteFile("LINEQA.CFG", "ipaddr=1.2.3.4\n");
      ::chmod((cwd_ + "/LINEQA.CFG").c_str(), 0444);
    }
    char out[19] = "untouched";
    EXPECT_EQ(get_Adapter_Address(a, out), -1);
    EXPECT_STREQ(out, "192.168.0.66");
    EXPECT_EQ(get_sock_port(), 0xFFFFFFFFu);
    EXPECT_TRUE(Commands().empty());
  }
}

// The five command lines exactly, the retries (the delete after 3 s on the
// virtual clock, the others at once) and the name checks.
TEST_F(HostQueriesTest, CommandLinesAndRetries) {
  Direct_ADAPTER_INFO* a = First();
  ASSERT_EQ(Control("set 0 conn_name Ethernet 2"), "ok");
  WriteFile("LINEQA.CFG", "ipaddr=127.0.0.5\n");
  WriteFile("StatisticTmp.txt", "");
  char address[19] = {};
  EXPECT_EQ(del_Adapter_Address(a), 0);
  EXPECT_EQ(del_Adapter_Address_v2(a), 0);
  EXPECT_EQ(get_Adapter_Address(a, address), 0);
  EXPECT_EQ(Direct_GetRxBrdPckNum(a), 0u);
  EXPECT_EQ(Driect_IsDriverVerifierEn(), 255);
  const std::vector<std::string> expected = {
      "netsh interface ip delete address \"Ethernet 2\" 192.168.0.66",
      "netsh interface ip set address \"Ethernet 2\" source=dhcp",
      "netsh interface ip add address \"Ethernet 2\" 127.0.0.5",
      "powershell -command \"&{Get-NetAdapterStatistics -Name \\\"Ethernet 2\\\" |Format-List -Property "
      "\\\"ReceivedBroadcastPackets\\\"} > StatisticTmp.txt\"",
      "chcp 437 & verifier /query > \"" + cwd_ + "\\verTmp.tmp\"",
  };
  EXPECT_EQ(Commands(), expected);
  EXPECT_EQ(Pauses::taken, std::vector<std::uint32_t>{500});

  struct Retry {
    std::int32_t (*run)(Direct_ADAPTER_INFO*);
    std::vector<std::uint32_t> pauses;
  };
  const Retry retries[] = {{del_Adapter_Address, {3000}}, {del_Adapter_Address_v2, {}}};
  for (const Retry& r : retries) {
    Exits("1,7");
    Pauses::taken.clear();
    EXPECT_EQ(r.run(a), 0);
    const auto lines = Commands();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_EQ(Pauses::taken, r.pauses);
  }
  Exits("5");
  EXPECT_EQ(get_Adapter_Address(a, address), 0);
  EXPECT_EQ(Commands().size(), 2u);

  // Names that would change the command, and a missing name: nothing runs.
  for (const char* name : {"Eth\"x", "50%", "a&b", "a|b", "a<b", "a>b", "a^b", "none"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Control(std::string("set 0 conn_name ") + name), "ok");
    char out[19] = "untouched";
    EXPECT_EQ(del_Adapter_Address(a), 0);
    EXPECT_EQ(del_Adapter_Address_v2(a), 0);
    EXPECT_EQ(get_Adapter_Address(a, out), 0);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(Direct_GetRxBrdPckNum(a), 0u);
    EXPECT_TRUE(Commands().empty());
  }
}

// The connection name: up to 24 characters; 25 or more, none, no GUID in the
// path or a stored name without terminator give 0.
TEST_F(HostQueriesTest, ConnectionName) {
  Direct_ADAPTER_INFO* a = First();
  char16_t name[40];
  std::memset(name, 0xEE, sizeof name);
  ASSERT_EQ(Direct_GetConnName(a, name), 1);
  EXPECT_EQ(std::u16string(name), u"Ethernet 1");
  ASSERT_EQ(Control("set 0 conn_name " + std::string(24, 'n')), "ok");
  ASSERT_EQ(Direct_GetConnName(a, name), 1);
  EXPECT_EQ(std::u16string(name), std::u16string(24, u'n'));
  ASSERT_EQ(Control("set 0 conn_name " + std::string(25, 'n')), "ok");
  EXPECT_EQ(Direct_GetConnName(a, name), 0);
  ASSERT_EQ(Control("set 0 conn_name none"), "ok");
  EXPECT_EQ(Direct_GetConnName(a, name), 0);

  // 25 characters stored without their terminator fill the 50 bytes.
  ASSERT_EQ(Control("set 0 conn_name x"), "ok");
  const std::u16string guid = std::u16string(a->DevicePath).substr(std::u16string(a->DevicePath).find(u'{'));
  plat::HKEY key = nullptr;
  const std::u16string path =
      u"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" + guid +
      u"\\Connection";
  ASSERT_EQ(plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, path.c_str(), &key), 0);
  const std::u16string full(25, u'q');
  plat::RegSetValueExW(key, u"name", plat::REG_SZ, reinterpret_cast<const std::uint8_t*>(full.data()), 50);
  plat::RegCloseKey(key);
  EXPECT_EQ(Direct_GetConnName(a, name), 0);

  Direct_ADAPTER_INFO noGuid = *a;
  const std::u16string plain = u"\\\\.\\QMUSB";
  std::memcpy(noGuid.DevicePath, plain.c_str(), (plain.size() + 1) * 2);
  EXPECT_EQ(Direct_GetConnName(&noGuid, name), 0);
}

// The statistics file as the redirection writes it: UTF-16LE with its mark,
// read in pieces that end at a line-feed byte.
TEST_F(HostQueriesTest, BroadcastCounterFromStatisticsFile) {
  auto utf16 = [](const std::string& text) {
    std::string out = "\xFF\xFE";
    for (char c : text) {
      out += c;
      out += '\0';
    }
    return out;
  };
  struct Case {
    std::string text;
    std::uint64_t count;
  };
  const Case cases[] = {
      {"\r\n\r\nReceivedBroadcastPackets : 1234\r\n\r\n\r\n", 1234},
      {"\r\nName : x\r\nReceivedBroadcastPackets : 99\r\n", 0},  // the first line with a colon decides
      {"\r\n  42 \r\n", 42},                                        // no colon: the last line's number
      {"\r\n17\r\n\r\n", 0},                                       // ... and an empty last line is 0
      {"\r\n" + std::string(600, ' ') + "ReceivedBroadcastPackets : 5\r\n", 0},  // split piece: no line
      {"", 0},
  };
  Direct_ADAPTER_INFO* a = First();
  // The file is this test's own, not the driver's counter.
  ::setenv("QM_COMMAND_EFFECTS", "0", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    WriteFile("StatisticTmp.txt", utf16(c.text));
    EXPECT_EQ(Direct_GetRxBrdPckNum(a), c.count);
  }
  WriteFile("StatisticTmp.txt", utf16("\r\nReceivedBroadcastPackets : 1234\r\n"));
  Exits("1");
  EXPECT_EQ(Direct_GetRxBrdPckNum(a), 0u);  // the command failed
  std::remove((cwd_ + "/StatisticTmp.txt").c_str());
  EXPECT_EQ(Direct_GetRxBrdPckNum(a), 0u);
  ::unsetenv("QM_COMMAND_EFFECTS");
}

TEST_F(HostQueriesTest, DriverVerifier) {
  struct Case {
    const char* text;  // nullptr: the command writes no answer
    const char* exits;
    std::int32_t result;
    std::size_t runs;
  };
  const Case cases[] = {
      {"\nActive code page: 437\n", "", 1, 1},
      {"\r\n   \r\nNo drivers are currently verified.\r\n", "", 0, 1},
      {"no drivers are currently verified.\n", "", 0, 1},
      {"\n\n", "", 255, 1},
      {nullptr, "", 255, 1},
      {"No drivers are currently verified.\n", "3,0", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(none)");
    std::remove((cwd_ + "/verTmp.tmp").c_str());
    if (c.text) ::setenv("QM_VERIFIER_TEXT", c.text, 1);
    else ::unsetenv("QM_VERIFIER_TEXT");
    Exits(c.exits);
    Pauses::taken.clear();
    EXPECT_EQ(Driect_IsDriverVerifierEn(), c.result);
    EXPECT_EQ(Commands().size(), c.runs);
    const std::vector<std::uint32_t> pauses(c.runs, 500u);  // one before the retry, one at the end
    EXPECT_EQ(Pauses::taken, pauses);
  }
}

// WDF power policy: save reads what exists (1 where absent), restore writes
// only values that exist and differ, enable creates both.
TEST_F(HostQueriesTest, WdfPowerPolicy) {
  Direct_ADAPTER_INFO* a = First();
  std::uint32_t idle = 77, wake = 77;
  SavePowerManagementSetting(a, &idle, &wake);  // no WDF key: words untouched
  EXPECT_EQ(idle, 77u);
  EXPECT_EQ(wake, 77u);
  EXPECT_EQ(EnPowerManagementOption1AndOption2(a), 1);

  ASSERT_EQ(Control("set 0 wdf_idle 0"), "ok");
  SavePowerManagementSetting(a, &idle, &wake);
  EXPECT_EQ(idle, 0u);
  EXPECT_EQ(wake, 1u);
  RestorePowerManagementSetting(a, 5, 6);
  EXPECT_EQ(Get("wdf_idle"), "0");  // the driver's own setting is untouched by reads
  plat::HKEY key = nullptr;
  const std::u16string path = u"SYSTEM\\CurrentControlSet\\Enum\\" + std::u16string(a->PnpInstanceId) +
                              u"\\Device Parameters\\WDF";
  ASSERT_EQ(plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, path.c_str(), &key), 0);
  auto value = [&](const char16_t* name) -> std::int64_t {
    std::uint8_t b[4] = {};
    std::uint32_t size = 4, type = 0;
    if (plat::RegQueryValueExW(key, name, &type, b, &size)) return -1;
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::int64_t>(b[3]) << 24;
  };
  EXPECT_EQ(value(u"IdleInWorkingState"), 5);
  EXPECT_EQ(value(u"WakeFromSleepState"), -1);  // never created by a restore
  EXPECT_EQ(EnPowerManagementOption1AndOption2(a), 1);
  EXPECT_EQ(value(u"IdleInWorkingState"), 1);
  EXPECT_EQ(value(u"WakeFromSleepState"), 1);
  SavePowerManagementSetting(a, &idle, &wake);
  EXPECT_EQ(idle, 1u);
  EXPECT_EQ(wake, 1u);
  plat::RegCloseKey(key);

  // Another device's NetCfgInstanceId does not lead to this key.
  Direct_ADAPTER_INFO other = *a;
  const std::u16string otherPath = u"\\\\.\\QMUSB{00000000-0000-0000-0000-000000000000}";
  std::memcpy(other.DevicePath, otherPath.c_str(), (otherPath.size() + 1) * 2);
  idle = wake = 9;
  SavePowerManagementSetting(&other, &idle, &wake);
  EXPECT_EQ(idle, 9u);
}

}  // namespace
