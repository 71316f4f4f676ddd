// Discovery, ordering and listing, the direct adapter commands and the runs,
// against the simulated driver (and, for the job steps of other parts of the
// tool, against step tables of the test's own).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "linkprobe/access/linkprobe.h"
#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/selective_suspend.h"
#include "otpwriter/core/adapters.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_poll.h"
#include "otpwriter/core/run_steps.h"
#include "otpwriter/core/runs.h"
#include "otpwriter/core/tests/test_util.h"
#include "platform/system.h"
#include "platform/testing/sim_harness.h"

namespace {

using namespace otp;
using plat::testing::SimHarness;

struct Free {
  void operator()(QmIoRequest* p) const { std::free(p); }
};

class AdaptersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    io_.reset(static_cast<QmIoRequest*>(std::calloc(1, sizeof(QmIoRequest))));
    io_->MsgMask = kDefaultMsgMask;
    io_->MaxRegSizeRW = 4096;
    io_->OsCode = 7;
    log_ = std::tmpfile();
    io_->LogStream = log_;
  }
  void TearDown() override {
    // Adapters the code under test leaves open (the register commands do) are
    // closed here, as the end of the process would.
    for (PgAdapter& a : io_->Adapter)
      if (a.HandleOpen) APIDisQlmDiagEndAPIClose(io_.get(), &a);
    EXPECT_EQ(sim_.Violations(), "") << "protocol faults counted by the driver";
    otp::FlushPrints(log_);
    std::fclose(log_);
    plat::SetSleepHook(nullptr);
  }
  void Start(const std::string& bench) { ASSERT_TRUE(sim_.StartWithBench(bench)) << sim_.Error(); }
  std::string Get(int index, const std::string& key) {
    std::string r = sim_.Control("get " + std::to_string(index) + " " + key);
    return r.rfind("ok ", 0) == 0 ? r.substr(3) : r;
  }
  // The listing lines ("#NN ...") of the console.
  std::vector<std::string> ListLines() {
    std::vector<std::string> out;
    std::istringstream in(console_.Text());
    std::string line;
    while (std::getline(in, line))
      if (line.size() > 3 && line[0] == '#' && line.find(" (") != std::string::npos) out.push_back(line);
    return out;
  }

  otptest::CapturedConsole console_;
  std::unique_ptr<QmIoRequest, Free> io_;
  std::FILE* log_ = nullptr;
  SimHarness sim_;
};

std::string Adapter(int hub, int port, const std::string& more = "model = 0x0101\nchip_code = 0x3001\n") {
  return "[adapter]\nhub = " + std::to_string(hub) + "\nport = " + std::to_string(port) + "\n" + more + "\n";
}

// ---- the all-chips bench ------------------------------------------------------

struct Section {
  std::map<std::string, std::string> keys;
  std::string text;
};

std::vector<Section> ReadBench(const std::string& path) {
  std::ifstream in(path);
  std::vector<Section> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "[adapter]") {
      out.emplace_back();
      out.back().text = "[adapter]\n";
      continue;
    }
    if (out.empty() || line.empty() || line[0] == '#') continue;
    out.back().text += line + "\n";
    const std::size_t eq = line.find(" = ");
    if (eq != std::string::npos) out.back().keys[line.substr(0, eq)] = line.substr(eq + 3);
  }
  return out;
}

// What the list line of a section must say after the MAC address, written
// from the listing rules: model name, packaging, serial field, port, hub,
// write counter.
std::string ExpectedDetail(const Section& s) {
  const std::uint32_t model = std::stoul(s.keys.at("model"), nullptr, 16);
  const std::uint32_t chip = std::stoul(s.keys.at("chip_code"), nullptr, 16);
  auto in = [&](std::uint32_t a, std::uint32_t b) { return chip >= a && chip <= b; };
  int pkg;
  if (s.keys.count("packaging")) pkg = std::stoi(s.keys.at("packaging"));
  else if (chip == 0x1001 || chip == 0x2001 || chip == 0x2002) pkg = (model == 0x0001 || model == 0x0003) ? 1 : 4;
  else if (in(0x3001, 0x3005) || in(0x4101, 0x4103)) pkg = 4;
  else if (chip == 0x4003) pkg = 8;
  else pkg = 0;
  std::string serial = " - N/A";
  if (in(0x3003, 0x3005) || in(0x3101, 0x3106) || in(0x3201, 0x3205) || in(0x4001, 0x4003) || in(0x4101, 0x4103)) {
    serial = " - 00 00 00";
    const bool hasText = chip != 0x3003 && chip != 0x3004;
    if (hasText && s.keys.count("chip_sn")) {
      const std::string t = s.keys.at("chip_sn");
      if (std::all_of(t.begin(), t.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }))
        serial = " - " + t.substr(0, 2) + " " + t.substr(2, 2) + " " + t.substr(4, 2);
    }
  }
  const bool counter = chip != 0x0201 && !in(0x4001, 0x4003);
  const int wr = counter ? (s.keys.count("fuse_wrcnt") ? std::stoi(s.keys.at("fuse_wrcnt")) : 0) : 16;
  char buf[96];
  std::snprintf(buf, sizeof buf, " - %02X%s - %04X - %04X - %02X", pkg, serial.c_str(), std::stoi(s.keys.at("port")),
                std::stoi(s.keys.at("hub")), wr);
  return std::string(" - ") + ModelName(model) + buf;
}

TEST_F(AdaptersTest, AllChipsBenchListsEveryAdapterExactlyInHubThenPortOrder) {
  const std::vector<Section> all = ReadBench(std::string(QM_SOURCE_DIR) + "/benches/all-chips.bench");
  ASSERT_EQ(all.size(), 62u);
  std::set<std::uint32_t> models, chips;
  io_->NewchipFlag = 1;  // the 0x6400-line models are always flagged
  for (std::size_t first = 0; first < all.size(); first += 16) {
    const std::size_t end = std::min(all.size(), first + 16);
    std::string bench;
    std::vector<Section> group(all.begin() + static_cast<long>(first), all.begin() + static_cast<long>(end));
    for (const Section& s : group) bench += s.text;
    sim_.Stop();
    Start(bench);
    console_.Clear();
    ASSERT_EQ(EnumerateAdapters(io_.get(), 1), 0u);
    ASSERT_EQ(io_->NicCount, group.size());
    std::stable_sort(group.begin(), group.end(), [](const Section& a, const Section& b) {
      const int ha = std::stoi(a.keys.at("hub")), hb = std::stoi(b.keys.at("hub"));
      return ha != hb ? ha < hb : std::stoi(a.keys.at("port")) < std::stoi(b.keys.at("port"));
    });
    const std::vector<std::string> lines = ListLines();
    ASSERT_EQ(lines.size(), group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
      char number[8];
      std::snprintf(number, sizeof number, "#%02X ", static_cast<unsigned>(i));
      EXPECT_EQ(lines[i].substr(0, 4), number);
      const std::string mac = group[i].keys.at("mac");
      const std::size_t at = lines[i].find("(" + mac + ")");
      ASSERT_NE(at, std::string::npos) << lines[i] << " wants " << mac;
      EXPECT_EQ(lines[i].substr(at + mac.size() + 2), ExpectedDetail(group[i])) << lines[i];
      models.insert(std::stoul(group[i].keys.at("model"), nullptr, 16));
      chips.insert(std::stoul(group[i].keys.at("chip_code"), nullptr, 16));
      EXPECT_EQ(io_->Adapter[i].NicNumber, i);
      EXPECT_EQ(io_->Adapter[i].HandleOpen, 1u);
    }
    for (std::uint32_t i = 0; i < io_->NicCount; ++i) APIDisQlmDiagEndAPIClose(io_.get(), &io_->Adapter[i]);
  }
  EXPECT_EQ(models.size(), 61u);  // every model but 0x0106, which no option value selects
  EXPECT_EQ(chips.size(), 26u);
}

// Sixteen adapters of different chips found and identified in one search: the
// driver requests each adapter cost, and the tool's own (this thread's CPU)
// time per request.
TEST_F(AdaptersTest, SixteenAdaptersReportTheirRequestsForDiscoveryAndIdentification) {
  const std::vector<Section> all = ReadBench(std::string(QM_SOURCE_DIR) + "/benches/all-chips.bench");
  ASSERT_GE(all.size(), 16u);
  std::string bench;
  for (std::size_t i = 0; i < 16; ++i) bench += all[i].text;
  Start(bench);
  io_->NewchipFlag = 1;
  timespec cpu0{}, cpu1{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
  ASSERT_EQ(EnumerateAdapters(io_.get(), 1), 0u);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
  ASSERT_EQ(io_->NicCount, 16u);
  std::uint64_t total = 0;
  std::string report = "adapter chip_code model requests\n";
  for (int i = 0; i < 16; ++i) {
    const std::uint64_t n = std::stoull(Get(i, "requests"));
    // opening, adapter information, diagnostic mode and the identification
    // reads; a retry loop gone wrong would show here
    EXPECT_GE(n, 5u) << i;
    EXPECT_LE(n, 200u) << i;
    total += n;
    char line[96];
    std::snprintf(line, sizeof line, "%7d %9s %6s %8llu\n", i, all[i].keys.at("chip_code").c_str(),
                  all[i].keys.at("model").c_str(), static_cast<unsigned long long>(n));
    report += line;
    RecordProperty("adapter" + std::to_string(i) + "_requests", static_cast<int>(n));
  }
  const double cpuUs = (cpu1.tv_sec - cpu0.tv_sec) * 1e6 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e3;
  const double perRequest = cpuUs / static_cast<double>(total);
  RecordProperty("requests_total", static_cast<int>(total));
  RecordProperty("tool_cpu_us_per_request", std::to_string(perRequest));
  std::printf("%stotal %llu requests, tool-side %.1f us CPU per request\n", report.c_str(),
              static_cast<unsigned long long>(total), perRequest);
  for (std::uint32_t i = 0; i < io_->NicCount; ++i) APIDisQlmDiagEndAPIClose(io_.get(), &io_->Adapter[i]);
}

TEST_F(AdaptersTest, ElevenAdaptersAreNumberedInHexAndOrderedByHubThenPort) {
  std::string bench;
  // three hubs; bench order is neither hub nor port order
  const int hubs[11] = {3, 1, 2, 1, 3, 2, 1, 2, 3, 1, 2};
  const int ports[11] = {2, 4, 1, 1, 1, 3, 2, 2, 3, 3, 4};
  for (int i = 0; i < 11; ++i) bench += Adapter(hubs[i], ports[i]);
  Start(bench);
  ASSERT_EQ(EnumerateAdapters(io_.get(), 1), 0u);
  const std::vector<std::string> lines = ListLines();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[10].substr(0, 4), "#0A ");
  int lastHub = 0, lastPort = 0;
  for (std::uint32_t i = 0; i < 11; ++i) {
    const int hub = HubOf(&io_->Adapter[i]), port = PortOf(&io_->Adapter[i]);
    EXPECT_TRUE(hub > lastHub || (hub == lastHub && port > lastPort)) << i;
    lastHub = hub;
    lastPort = port;
  }
}

// A driver's adapter name that fills its whole field: the list line still
// carries the name whole and the MAC address after it.
TEST_F(AdaptersTest, LongestAdapterNameKeepsItsMacOnTheListLine) {
  std::string name;
  for (int i = 0; i < 199; ++i) name += static_cast<char>('a' + i % 26);
  Start(Adapter(1, 1, "model = 0x0101\nchip_code = 0x3001\nname = " + name + "\nmac = 02:51:4D:00:00:2A\n"));
  ASSERT_EQ(EnumerateAdapters(io_.get(), 1), 0u);
  const std::vector<std::string> lines = ListLines();
  ASSERT_EQ(lines.size(), 1u) << console_.Text();
  EXPECT_EQ(lines[0].substr(0, 4 + name.size() + 20), "#00 " + name + " (02:51:4D:00:00:2A)");
  otp::FlushPrints(log_);
  std::rewind(log_);
  std::string log;
  for (int c; (c = std::fgetc(log_)) != EOF;) log += static_cast<char>(c);
  EXPECT_NE(log.find("#00 " + name + " (02:51:4D:00:00:2A)"), std::string::npos);
}

// Records with a path and a location, in the order given.
std::vector<PgAdapter> Records(std::initializer_list<std::tuple<const char16_t*, std::uint16_t, std::uint16_t>> rows) {
  std::vector<PgAdapter> out(rows.size());
  std::size_t i = 0;
  for (auto [path, hub, port] : rows) {
    auto* info = reinterpret_cast<Direct_ADAPTER_INFO*>(out[i++].AdapterInfo.bytes);
    std::u16string p = path;
    std::copy(p.begin(), p.end(), info->DevicePath);
    info->Location.Usb.Hub = hub;
    info->Location.Usb.Port = port;
  }
  return out;
}

// The first character after the first '{' of adapter i's device path.
char16_t PathLetter(const QmIoRequest* io, int i) {
  const std::u16string_view path = reinterpret_cast<const Direct_ADAPTER_INFO*>(io->Adapter[i].AdapterInfo.bytes)->DevicePath;
  const std::size_t brace = path.find(u'{');
  return brace == std::u16string_view::npos || brace + 1 >= path.size() ? u'\0' : path[brace + 1];
}

TEST_F(AdaptersTest, UnknownLocationOrdersByDevicePathAfterTheBrace) {
  // One adapter whose driver reports a name no network device of the host
  // carries: its port and hub stay 0xFFFF, and all adapters follow the text
  // after the first '{' of their device paths.
  auto adapter = [](const char* guid, int hub, int port, const char* more) {
    return "[adapter]\nguid = " + std::string(guid) + "\n" + Adapter(hub, port, more).substr(10);
  };
  // Windows 10: the version-2 information call, which tolerates the failed
  // lookup of the location.
  io_->OsCode = 8;
  const char* chip = "model = 0x0101\nchip_code = 0x3001\n";
  Start(adapter("{C0000000-0000-4000-8000-000000000001}", 1, 1, chip) +
        adapter("{A0000000-0000-4000-8000-000000000002}", 1, 3, (std::string(chip) + "driver_name = No Such Adapter\n").c_str()) +
        adapter("{B0000000-0000-4000-8000-000000000003}", 1, 2, chip));
  ASSERT_EQ(EnumerateAdapters(io_.get(), 1), 0u);
  ASSERT_EQ(ListLines().size(), 3u);
  EXPECT_EQ(PathLetter(io_.get(), 0), u'A');
  EXPECT_EQ(PathLetter(io_.get(), 1), u'B');
  EXPECT_EQ(PathLetter(io_.get(), 2), u'C');
  EXPECT_EQ(HubOf(&io_->Adapter[0]), 0xFFFF);
  EXPECT_EQ(PortOf(&io_->Adapter[0]), 0xFFFF);
  for (PgAdapter& a : io_->Adapter)
    if (a.HandleOpen) APIDisQlmDiagEndAPIClose(io_.get(), &a);
  std::vector<PgAdapter> found;
  // with locations: hub, then port
  found = Records({{u"\\\\.\\QuelMarUsbCard{A}", 2, 1},
                   {u"\\\\.\\QuelMarUsbCard{B}", 1, 7},
                   {u"\\\\.\\QuelMarUsbCard{C}", 1, 3}});
  ASSERT_EQ(SortNICNumber(io_.get(), found.data(), 3), 0u);
  EXPECT_EQ(PathLetter(io_.get(), 0), u'C');
  EXPECT_EQ(PathLetter(io_.get(), 1), u'B');
  EXPECT_EQ(PathLetter(io_.get(), 2), u'A');
}

TEST_F(AdaptersTest, EqualHubAndPortGetAFixedOrder) {
  std::vector<PgAdapter> found(3);
  const char16_t* paths[3] = {u"\\\\.\\QuelMarUsbCard{C}", u"\\\\.\\QuelMarUsbCard{A}", u"\\\\.\\QuelMarUsbCard{B}"};
  for (int i = 0; i < 3; ++i) {
    auto* info = reinterpret_cast<Direct_ADAPTER_INFO*>(found[i].AdapterInfo.bytes);
    std::u16string p = paths[i];
    std::copy(p.begin(), p.end(), info->DevicePath);
    info->Location.Usb.Hub = 1;
    info->Location.Usb.Port = 1;
  }
  ASSERT_EQ(SortNICNumber(io_.get(), found.data(), 3), 0u);
  for (int i = 0; i < 3; ++i) {
    const auto* info = reinterpret_cast<const Direct_ADAPTER_INFO*>(io_->Adapter[i].AdapterInfo.bytes);
    EXPECT_EQ(info->DevicePath[19], static_cast<char16_t>(u'A' + i));
  }
}

int g_sleeps100 = 0;
int g_sleeps300 = 0;
void CountSleeps(std::uint32_t ms) {
  if (ms == 100) ++g_sleeps100;
  if (ms == 300) ++g_sleeps300;
}

TEST_F(AdaptersTest, PcieOnlyDeviceObjectsAreTriedTwentyTimesThenNoAdapter) {
  Start("[adapter]\nbus = pcie\n[adapter]\nbus = pcie\n");
  g_sleeps100 = 0;
  plat::SetSleepHook(CountSleeps);
  EXPECT_EQ(EnumerateAdapters(io_.get(), 1), E_PG_NIC_NOT_EXIST);
  EXPECT_EQ(g_sleeps100, 20);
  io_->MsgMask |= kMsgTrace;
}

TEST_F(AdaptersTest, PortAndHubStuckAtZeroAreWaitedForThenListedAsZero) {
  Start(Adapter(0, 0));
  g_sleeps300 = 0;
  plat::SetSleepHook(CountSleeps);
  io_->MsgMask |= kMsgTrace;
  ASSERT_EQ(EnumerateAdapters(io_.get(), 1), 0u);
  EXPECT_EQ(g_sleeps300, 20);
  const std::string text = console_.Text();
  EXPECT_NE(text.find(" Adapter 0 Get PortNo/HubNo 20 time(s)...\n"), std::string::npos);
  EXPECT_EQ(text.find(" Adapter 0 Get PortNo/HubNo 21 time(s)"), std::string::npos);
  const std::vector<std::string> lines = ListLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" - 0000 - 0000 - "), std::string::npos) << lines[0];
}

int g_sleeps1000 = 0;
void CountSecondSleeps(std::uint32_t ms) {
  if (ms == 1000) ++g_sleeps1000;
}

// The adapter information is asked for up to five times, a second apart; the
// fifth failure ends the search with 20 and closes the adapters already open.
TEST_F(AdaptersTest, AdapterInformationIsRetriedFiveTimesASecondApart) {
  struct Row {
    int failures;
    PG_Status result;
    int sleeps;
  };
  for (const Row& r : {Row{4, 0, 4}, Row{5, E_PG_OBTAIN_NIC_INFO_ERROR, 5}}) {
    SCOPED_TRACE(r.failures);
    sim_.Stop();
    Start(Adapter(1, 1) + Adapter(1, 2));
    console_.Clear();
    ASSERT_EQ(sim_.Control("fail 1 " + std::to_string(r.failures) + " 31"), "ok");
    g_sleeps1000 = 0;
    plat::SetSleepHook(CountSecondSleeps);
    io_->MsgMask |= kMsgTrace;
    EXPECT_EQ(EnumerateAdapters(io_.get(), 1), r.result);
    EXPECT_EQ(g_sleeps1000, r.sleeps);
    const std::string text = console_.Text();
    EXPECT_NE(text.find(" Adapter 1 Get Info " + std::to_string(r.sleeps) + " time(s)...\n"), std::string::npos) << text;
    if (r.result == 0) {
      EXPECT_EQ(io_->NicCount, 2u);
      for (std::uint32_t i = 0; i < 2; ++i) APIDisQlmDiagEndAPIClose(io_.get(), &io_->Adapter[i]);
    } else {
      EXPECT_NE(text.find("Please Contact "), std::string::npos) << text;
      EXPECT_EQ(Get(0, "open"), "0");
      EXPECT_EQ(Get(1, "open"), "0");
    }
  }
}

TEST_F(AdaptersTest, NewerRevisionStopsTheListUnlessNewchip) {
  const std::string bench = Adapter(1, 1) + Adapter(1, 2, "model = 0x0101\nchip_code = 0x3001\nnewer_rev = 1\n") +
                            Adapter(1, 3);
  Start(bench);
  io_->LogResults = 1;
  EXPECT_EQ(EnumerateAdapters(io_.get(), 1), E_PG_NOT_SUPPORT_NIC);
  std::vector<std::string> lines = ListLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(") - Not Support This Adapter!!!"), std::string::npos);
  EXPECT_EQ(io_->ResultCode[1], E_PG_NOT_SUPPORT_NIC);
  for (std::uint32_t i = 0; i < 3; ++i) APIDisQlmDiagEndAPIClose(io_.get(), &io_->Adapter[i]);

  std::memset(io_->ResultCode, 0, sizeof io_->ResultCode);
  console_.Clear();
  io_->NewchipFlag = 1;
  EXPECT_EQ(EnumerateAdapters(io_.get(), 1), 0u);
  lines = ListLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find(" - QML7320vC - "), std::string::npos) << lines[1];
}

TEST_F(AdaptersTest, SerialFieldRules) {
  Start(Adapter(1, 1, "model = 0x0202\nchip_code = 0x3101\nchip_sn = 12ab56\n") +
        Adapter(1, 2, "model = 0x0101\nchip_code = 0x3001\n") +
        Adapter(1, 3, "model = 0x0202\nchip_code = 0x3102\nchip_sn = 9F0A3C\n"));
  ASSERT_EQ(EnumerateAdapters(io_.get(), 1), 0u);
  const std::vector<std::string> lines = ListLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(" - 00 00 00 - "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" - N/A - "), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(" - 9F 0A 3C - "), std::string::npos) << lines[2];
}

// The shipped bench of seventeen adapters: each one's registers name a chip
// (version value 0x5C30: 0x3004) but the bench gives it no eFuse. The
// listing reads the write counter of every such chip; without a controller
// nothing sets a busy bit, so the read ends at its first poll instead of
// 10,000 polls (some 20,000 requests an adapter).
TEST_F(AdaptersTest, SeventeenBenchListsEveryAdapterInAFewHundredRequests) {
  ASSERT_TRUE(sim_.StartWithBenchFile(std::string(QM_SOURCE_DIR) + "/benches/seventeen.bench")) << sim_.Error();
  ASSERT_EQ(EnumerateAdapters(io_.get(), 1), 0u);
  ASSERT_EQ(io_->NicCount, 16u);
  const std::vector<std::string> lines = ListLines();
  ASSERT_EQ(lines.size(), 16u);
  for (std::uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(io_->Adapter[i].IdentifyStatus, 0u) << i;
    EXPECT_EQ(io_->Adapter[i].USBNicChipType, 0x3004u) << i;
    EXPECT_EQ(io_->Adapter[i].EfuseWrCnt, 16u) << i;  // the counter reads no run
    EXPECT_NE(lines[i].find(" - QML7320vC - "), std::string::npos) << lines[i];
  }
  for (int i = 0; i < 16; ++i) {
    const std::uint64_t n = std::stoull(Get(i, "requests"));
    EXPECT_LE(n, 300u) << "adapter " << i;
  }
  EXPECT_EQ(console_.Text().find("access flag not changed"), std::string::npos) << console_.Text();
  for (std::uint32_t i = 0; i < io_->NicCount; ++i) APIDisQlmDiagEndAPIClose(io_.get(), &io_->Adapter[i]);
}

// A fuse controller that never gets idle: the listing's wait on it ends when
// its time is up, long before its 10,000 reads. The clock is moved once the
// wait has made a few hundred reads (on the virtual clock by a sleep of this
// test's own, on the real one by the reads themselves as well).
TEST_F(AdaptersTest, ListingWaitOnAControllerThatNeverGetsIdleIsBoundedInTime) {
  ASSERT_NO_FATAL_FAILURE(Start(Adapter(1, 1, "model = 0x0107\nfuse_busy = never\n") + Adapter(1, 2, "model = 0x0107\n")));
  std::atomic<bool> listed{false};
  std::thread clock([&] {
    while (!listed && std::strtoull(Get(0, "requests").c_str(), nullptr, 10) < 600)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    plat::Sleep(kCommandWaitMs);
  });
  const PG_Status rc = EnumerateAdapters(io_.get(), 1);
  listed = true;
  clock.join();
  ASSERT_EQ(rc, 0u);
  ASSERT_EQ(io_->NicCount, 2u);
  const std::uint64_t n = std::stoull(Get(0, "requests"));
  EXPECT_GE(n, 600u);
  EXPECT_LT(n, 3000u) << "the wait ran on to its count of reads";
  EXPECT_NE(io_->Adapter[0].IdentifyStatus, 0u);
  EXPECT_EQ(io_->Adapter[1].IdentifyStatus, 0u);
  const std::vector<std::string> lines = ListLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(") - Not Support This Adapter!!!"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" - QML7320vC - "), std::string::npos) << lines[1];
  EXPECT_NE(console_.Text().find("EFuse read access flag not changed.\n"), std::string::npos) << console_.Text();
  for (std::uint32_t i = 0; i < io_->NicCount; ++i)
    if (io_->Adapter[i].HandleOpen) APIDisQlmDiagEndAPIClose(io_.get(), &io_->Adapter[i]);
}

// An adapter whose chip cannot be identified is closed but keeps its place:
// the adapters after it keep their numbers, and its slot holds the code.
TEST_F(AdaptersTest, AdapterThatCannotBeIdentifiedKeepsItsPlaceClosed) {
  Start(Adapter(1, 1) + Adapter(1, 2, "bcd_device = 0x3000\npla.E612:2 = 0x1230\n") + Adapter(1, 3));
  ASSERT_EQ(EnumerateAdapters(io_.get(), 1), 0u);
  EXPECT_EQ(io_->NicCount, 3u);
  EXPECT_EQ(Get(1, "open"), "0");
  EXPECT_EQ(Get(1, "diag"), "0");
  const PgAdapter& lost = io_->Adapter[1];
  EXPECT_NE(lost.IdentifyStatus, 0u);
  EXPECT_EQ(lost.HandleOpen, 0u);
  EXPECT_EQ(lost.USBNicChipType, 0u);
  EXPECT_EQ(io_->ResultCode[1], lost.IdentifyStatus);
  EXPECT_EQ(io_->ResultCode[2], 0u);
  EXPECT_EQ(io_->Adapter[2].HandleOpen, 1u);
  EXPECT_NE(console_.Text().find("#01 QuelMar USB GbE Family Controller #2 (") , std::string::npos) << console_.Text();
  EXPECT_NE(console_.Text().find(") - Not Support This Adapter!!!\n#02 "), std::string::npos) << console_.Text();
}

// ---- direct adapter commands --------------------------------------------------

TEST_F(AdaptersTest, ReadRegisterPrintsEightBytesToALineAndFailureReturns178) {
  Start(Adapter(1, 1, "model = 0x0101\nchip_code = 0x3001\nusb.D000 = 0x44332211\nusb.D004 = 0x88776655\nusb.D008 = 0x000000AA\n"));
  ASSERT_EQ(EnumerateAdapters(io_.get(), 1), 0u);
  io_->PgAction = 2;
  io_->NicCommand = 1;
  io_->RegAccessType = 0;
  io_->RegAddress = 0xD000;
  io_->RegLength = 9;
  console_.Clear();
  EXPECT_EQ(SerialPG(io_.get()), E_PG_COMMAND_OTHER);
  const std::string text = console_.Text();
  EXPECT_NE(text.find("Read register: Type(0x00), Offset(0xD000), Bytes(0x09)\n"
                      "Value = \n0x11 0x22 0x33 0x44 0x55 0x66 0x77 0x88 \n0xAA \n"),
            std::string::npos)
      << text;
  EXPECT_EQ(io_->ResultCode[0], 0u);
  EXPECT_EQ(Get(0, "open"), "1");  // left open until the process ends

  // a failed read does not look like success
  ASSERT_EQ(sim_.Control("fail 0 always 31 0xFF735016"), "ok");  // every register read fails
  EXPECT_EQ(SerialPG(io_.get()), PG_STATUS_REG_ACCESS);
  EXPECT_EQ(io_->ResultCode[0], PG_STATUS_REG_ACCESS);
}

TEST_F(AdaptersTest, FailedPhyReadClosesTheBracketAndTheAdapter) {
  Start(Adapter(1, 1));
  ASSERT_EQ(EnumerateAdapters(io_.get(), 1), 0u);
  ASSERT_EQ(sim_.Control("fail 0 always 31 0xFF735016"), "ok");  // every register read fails
  io_->PgAction = 4;
  io_->NicCommand = 1;
  io_->PhyBase = 0xA400;
  io_->PhyOffset = 0x10;
  console_.Clear();
  const PG_Status s = SerialPG(io_.get());
  EXPECT_EQ(s, PG_STATUS_GPHY_READ);
  EXPECT_EQ(console_.Text().find("Total Spent Time"), std::string::npos);
  EXPECT_EQ(Get(0, "phy_access.active"), "0");
  EXPECT_EQ(Get(0, "phy_access.ends"), "1");
  EXPECT_EQ(Get(0, "open"), "0");
}

TEST_F(AdaptersTest, DebugCommandGives16AndHardResetSetsTheFlagAndCloses) {
  Start(Adapter(1, 1) + Adapter(1, 2));
  ASSERT_EQ(EnumerateAdapters(io_.get(), 1), 0u);
  io_->NicCommand = 1;
  io_->PgAction = 45;
  EXPECT_EQ(SerialPG(io_.get()), E_PG_DEBUG_MODE);
  EXPECT_EQ(io_->ResultCode[0], E_PG_DEBUG_MODE);
  io_->PgAction = 46;
  io_->ResetFlagValue = 4;
  io_->NicIndexGiven = 1;
  io_->NicIndex = 1;
  EXPECT_EQ(SerialPG(io_.get()), E_PG_COMMAND_OTHER);
  EXPECT_EQ(Get(1, "ext_dbg"), "4");
  EXPECT_EQ(Get(1, "open"), "0");
  EXPECT_NE(console_.Text().find("Hard Reset\nReset Flag = 0x00000004\n"), std::string::npos);
}

TEST_F(AdaptersTest, DriverServiceKeysAreCountedOncePerDriver) {
  Start(Adapter(1, 1) + Adapter(1, 2) + "[adapter]\nservice = otherdrv\nmodel = 0x0101\nchip_code = 0x3001\n");
  RunSteps steps = DefaultRunSteps();
  steps.EnumerateAdapters = EnumerateAdapters;
  steps.CloseAdapter = APIDisQlmDiagEndAPIClose;
  steps.GetDriverServiceNameEx = DriverServiceNamesForListing;
  io_->PgAction = 53;
  EXPECT_EQ(RunOtherCommand(io_.get(), steps), E_PG_COMMAND_OTHER);
  EXPECT_NE(console_.Text().find("## ServiceKeyCount = 02\n- qmusbcx\n- otherdrv\n"), std::string::npos) << console_.Text();
  EXPECT_EQ(Get(0, "open"), "0");
}

// ---- programming runs over job steps of the test --------------------------------

struct Script {
  std::map<std::uint32_t, PG_Status> paraCheck;  // by adapter number
  std::atomic<int> leaves{0};
};
Script* g_script = nullptr;

PG_Status Ok(QmIoRequest*, PgAdapter*) { return E_PG_SUCCESS; }
PG_Status OkOs(QmIoRequest*, PgAdapter*, std::uint32_t) { return E_PG_SUCCESS; }
PG_Status OkInstall(QmIoRequest*, PgAdapter*, std::uint32_t, std::uint32_t* dateOk) {
  *dateOk = 1;
  return E_PG_SUCCESS;
}
std::uint32_t Genuine(QmIoRequest*, PgAdapter*) { return 1; }
PG_Status ParaCheck(QmIoRequest*, PgAdapter* a) {
  auto it = g_script->paraCheck.find(a->NicNumber);
  return it == g_script->paraCheck.end() ? E_PG_SUCCESS : it->second;
}
PG_Status Leave(QmIoRequest*, PgAdapter*) {
  ++g_script->leaves;
  return E_PG_SUCCESS;
}
PG_Status ResetMode(QmIoRequest*, PgAdapter*, std::uint32_t) { return E_PG_SUCCESS; }
PG_Status Flag(QmIoRequest*, PgAdapter*, std::uint32_t) { return E_PG_SUCCESS; }

JobSteps TestSteps() {
  JobSteps s = DefaultJobSteps();
  s.CheckDriverVersion = OkOs;
  s.CheckDriverInstall = OkInstall;
  s.GetDrvInternalVarReport = Ok;
  s.CheckFakeChip = Genuine;
  s.EnterPGMode = Ok;
  s.LeavePGMode = Leave;
  s.QM_ISRAM_SubmitPatchCode = Ok;
  s.QM_ISRAM_PatchPGFlash = Ok;
  s.PgParaCheck = ParaCheck;
  s.CheckEepromExist = Ok;
  s.PgFlash = Ok;
  s.ProgramEfuse = Ok;
  s.ProgramEeprom = Ok;
  s.ResetQlmAdapter = ResetMode;
  s.UsbExtDbgFlag = Flag;
  return s;
}

// Adapters identified as the given chips, without a driver behind them.
void FakeAdapters(QmIoRequest* io, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> chips) {
  std::uint32_t i = 0;
  for (auto [chip, model] : chips) {
    PgAdapter& a = io->Adapter[i];
    a.NicNumber = i;
    a.USBNicChipType = chip;
    a.ChipName = model;
    a.ChipFamily = FindChip(chip)->family;
    ++i;
  }
  io->NicCount = i;
}

class RunsTest : public AdaptersTest {
 protected:
  void SetUp() override {
    AdaptersTest::SetUp();
    g_script = &script_;
    steps_ = TestSteps();
    io_->JobOps = &steps_;
  }
  Script script_;
  JobSteps steps_;
};

TEST_F(RunsTest, SerialAllRunStoppedEarlyGivesTheStoppingCodeToAdaptersThatNeverRan) {
  FakeAdapters(io_.get(), {{0x3001, 0x0101}, {0x3001, 0x0101}, {0x3001, 0x0101}});
  io_->AllNics = 1;
  io_->PgTarget = kTargetEfuse;
  io_->PgAction = 7;
  script_.paraCheck[0] = E_PG_EFUSE_CONFIG;
  EXPECT_EQ(SerialPG(io_.get()), 0u);
  EXPECT_EQ(io_->ResultCode[0], E_PG_EFUSE_CONFIG);
  EXPECT_EQ(io_->ResultCode[1], E_PG_EFUSE_CONFIG);
  EXPECT_EQ(io_->ResultCode[2], E_PG_EFUSE_CONFIG);
  EXPECT_EQ(script_.leaves.load(), 1);
}

TEST_F(RunsTest, ExcludedFamilyIsSkippedAndEndsTheSerialRunWithoutReadingAsPassed) {
  FakeAdapters(io_.get(), {{0x3001, 0x0101}, {0x4001, 0x0401}, {0x3001, 0x0101}});
  io_->AllNics = 1;
  io_->PgTarget = kTargetEfuse;
  io_->NicFamilyMask = kFamilyFe | kFamilyGbe;  // "/nic7350 /nic7320"
  EXPECT_EQ(SerialPG(io_.get()), 0u);
  EXPECT_NE(console_.Text().find("Skip This Adapter!!!\n"), std::string::npos);
  EXPECT_EQ(io_->ResultCode[0], 0u);
  EXPECT_EQ(io_->ResultCode[1], PG_STATUS_ADAPTER_SKIPPED);
  EXPECT_EQ(io_->ResultCode[2], PG_STATUS_ADAPTER_SKIPPED);
  EXPECT_EQ(script_.leaves.load(), 1);
}

TEST_F(RunsTest, DriverVersionMismatchGoesOnWith64ByteTransfers) {
  FakeAdapters(io_.get(), {{0x3001, 0x0101}});
  steps_.CheckDriverVersion = [](QmIoRequest*, PgAdapter*, std::uint32_t) -> PG_Status { return E_PG_API_DRIVERVER; };
  steps_.ProgramEfuse = [](QmIoRequest* io, PgAdapter*) -> PG_Status { return io->MaxRegSizeRW == 64 ? 0 : 1; };
  io_->PgTarget = kTargetEfuse;
  EXPECT_EQ(SerialPG(io_.get()), 0u);
  EXPECT_EQ(io_->ResultCode[0], 0u);
  EXPECT_EQ(io_->MaxFlashWrSize, 64u);
}

TEST_F(RunsTest, FlashOnModelWithoutFlashSupport) {
  FakeAdapters(io_.get(), {{0x2002, 0x0006}});
  io_->PgTarget = kTargetFlash;
  EXPECT_EQ(SerialPG(io_.get()), 0u);
  EXPECT_EQ(io_->ResultCode[0], E_PG_NOT_SUPPORT_MODE);
  EXPECT_NE(console_.Text().find("PG Flash is not supported in this chip!!!\n"), std::string::npos);
}

// The reset after a job, by target, family, action and switches: which of the
// reset operations runs (none: the adapter is only closed, or left as it is).
std::string g_resets;
PG_Status NoteRestart(QmIoRequest*, PgAdapter*, std::uint32_t mode) {
  g_resets += "restart" + std::to_string(mode) + " ";
  return E_PG_SUCCESS;
}
PG_Status NoteDebugFlag(QmIoRequest*, PgAdapter*, std::uint32_t flag) {
  g_resets += "dbgflag" + std::to_string(flag) + " ";
  return E_PG_SUCCESS;
}
PG_Status NoteSwReset(QmIoRequest*, PgAdapter*) {
  g_resets += "swreset ";
  return E_PG_SUCCESS;
}
PG_Status NoteMacRestore(QmIoRequest*, PgAdapter*) {
  g_resets += "macrestore ";
  return E_PG_SUCCESS;
}

TEST_F(RunsTest, ResetAfterTheJobByTargetFamilyAndAction) {
  steps_.ResetQlmAdapter = NoteRestart;
  steps_.UsbExtDbgFlag = NoteDebugFlag;
  steps_.SWReset = NoteSwReset;
  steps_.Update_MAC_NODEID_EFUSE = NoteMacRestore;
  struct Row {
    std::uint32_t allowed, family, target, pgAction, flashAction, swWaveform, swrc, hdrst;
    const char* want;
  };
  const Row rows[] = {
      {0, kFamilyGbe, kTargetEfuse, 7, 0, 0, 0, 0, ""},  // not allowed for the chip: only closed
      {1, kFamilyGbe, kTargetFlash, 0, 18, 0, 0, 0, "restart2 "},
      {1, kFamily2500, kTargetFlash, 0, 18, 1, 0, 0, ""},
      {1, kFamilyDash, kTargetFlash, 0, 7, 0, 1, 0, "dbgflag4 "},
      {1, kFamilyDash, kTargetFlash, 0, 48, 0, 0, 1, "dbgflag4 "},
      {1, kFamilyDash, kTargetFlash, 0, 18, 0, 1, 0, "restart2 "},
      {1, kFamilyFe, kTargetEfuse, 7, 0, 0, 1, 0, "swreset "},
      {1, kFamilyGbe, kTargetEfuse, 33, 0, 0, 1, 0, "dbgflag4 "},
      {1, kFamilyGbe, kTargetEeprom, 34, 0, 0, 0, 1, "dbgflag4 "},
      {1, kFamily2500, kTargetEeprom, 32, 0, 0, 0, 0, "restart2 "},
      {1, kFamilyGbe, kTargetEfuse, 23, 0, 0, 1, 1, "macrestore restart2 "},
      {1, kFamilyGbe, kTargetEfuse, 6, 0, 0, 1, 1, "restart2 "},
      {1, kFamilyDash, kTargetEfuse, 7, 0, 0, 0, 0, ""},
  };
  PgAdapter a{};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.family << " " << r.target << " " << r.pgAction << " " << r.flashAction);
    io_->Caps.HwSuppAutoloadReset = r.allowed;
    io_->CurChipFamily = r.family;
    io_->PgTarget = r.target;
    io_->PgAction = r.pgAction;
    io_->FlashAction = r.flashAction;
    io_->FlashSwWaveform = r.swWaveform;
    io_->SwrcFlag = r.swrc;
    io_->HdrstFlag = r.hdrst;
    g_resets.clear();
    EXPECT_EQ(AutoloadResetAdapter(io_.get(), &a, steps_), 0u);
    EXPECT_EQ(g_resets, r.want);
  }
}

// Sixteen workers that all wait for each other: the run completes only if
// they really run at the same time, each on its own record.
std::mutex g_mu;
std::condition_variable g_cv;
int g_arrived = 0;
int g_peak = 0;
std::set<const QmIoRequest*> g_records;

PG_Status MeetAll(QmIoRequest* io, PgAdapter* a) {
  std::unique_lock<std::mutex> lock(g_mu);
  g_records.insert(io);
  io->MaxRegSizeRW = static_cast<std::uint16_t>(100 + a->NicNumber);  // this worker's own copy
  ++g_arrived;
  g_peak = std::max(g_peak, g_arrived);
  g_cv.notify_all();
  const bool all = g_cv.wait_for(lock, std::chrono::seconds(20), [] { return g_peak >= 16; });
  if (!all) return E_PG_FLASH_RETRY_EXCEED;
  if (io->MaxRegSizeRW != 100 + a->NicNumber) return 1;
  return a->NicNumber == 5 ? PG_Status{E_PG_FLASH_RETRY_EXCEED} : PG_Status{0};
}

// A worker given the EEPROM or the eFuse target programs nothing: its slot is
// 17, and neither the chip set-up nor programming mode nor a medium is reached.
std::atomic<int> g_touched{0};
PG_Status Touch(QmIoRequest*, PgAdapter*) {
  ++g_touched;
  return E_PG_SUCCESS;
}

TEST_F(RunsTest, ParallelWorkerWithoutTheFlashTargetRecords17) {
  for (const std::uint32_t target : {kTargetEeprom, kTargetEfuse}) {
    SCOPED_TRACE(target);
    FakeAdapters(io_.get(), {{0x3001, 0x0101}, {0x3101, 0x0201}});
    steps_.EnterPGMode = Touch;
    steps_.ProgramEeprom = Touch;
    steps_.ProgramEfuse = Touch;
    steps_.PgFlash = Touch;
    io_->PgTarget = target;
    io_->PgAction = 7;
    io_->AllNics = 1;
    io_->LogResults = 1;
    g_touched = 0;
    script_.leaves = 0;
    EXPECT_EQ(ParallelPG(io_.get()), 0u);
    EXPECT_EQ(io_->ResultCode[0], E_PG_NOT_SUPPORT_MODE);
    EXPECT_EQ(io_->ResultCode[1], E_PG_NOT_SUPPORT_MODE);
    EXPECT_EQ(g_touched.load(), 0);
    EXPECT_EQ(script_.leaves.load(), 0);
  }
}

TEST_F(RunsTest, ParallelRunRunsSixteenWorkersAtOnceEachOnItsOwnRecord) {
  FakeAdapters(io_.get(), {{0x3001, 0x0101}, {0x3101, 0x0201}, {0x3102, 0x0202}, {0x3103, 0x020C}, {0x3105, 0x0216},
                           {0x3201, 0x0801}, {0x4001, 0x0401}, {0x4101, 0x0501}, {0x4103, 0x0901}, {0x3004, 0x0107},
                           {0x3005, 0x010C}, {0x2002, 0x0002}, {0x1001, 0x0005}, {0x3003, 0x0102}, {0x4102, 0x0502},
                           {0x3106, 0x021A}});
  steps_.PgFlash = MeetAll;
  io_->PgTarget = kTargetFlash;
  io_->AllNics = 1;
  g_arrived = g_peak = 0;
  g_records.clear();
  EXPECT_EQ(ParallelPG(io_.get()), 0u);
  EXPECT_EQ(g_peak, 16);
  EXPECT_EQ(g_records.size(), 16u);
  EXPECT_EQ(g_records.count(io_.get()), 0u);
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(io_->ResultCode[i], i == 5 ? E_PG_FLASH_RETRY_EXCEED : 0u) << i;
  EXPECT_EQ(io_->MaxRegSizeRW, 4096);  // the main record was not touched
  EXPECT_EQ(script_.leaves.load(), 16);
}

// Sixteen workers each print a line in three pieces and wait for each other
// between the pieces, so every worker is in the middle of its line at once;
// the log and the console still hold only whole lines, every one of them.
std::atomic<int> g_midLine{0};

PG_Status PrintInPieces(QmIoRequest* io, PgAdapter* a) {
  PrintMsg(io, kMsgNormal, "#%d This line ", static_cast<int>(a->NicNumber));
  PrintMsgToLog(io, kMsgNormal, io->LogStream, "#%d This line ", static_cast<int>(a->NicNumber));
  ++g_midLine;
  std::unique_lock<std::mutex> lock(g_mu);
  g_cv.notify_all();
  if (!g_cv.wait_for(lock, std::chrono::seconds(20), [] { return g_midLine.load() >= 16; })) return 1;
  lock.unlock();
  Say(io, kMsgNormal, "is ");
  Say(io, kMsgNormal, "whole\n");
  return E_PG_SUCCESS;
}

TEST_F(RunsTest, ParallelWorkersPrintingAtOnceLeaveOnlyWholeLines) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> chips(16, {0x3101, 0x0201});
  std::uint32_t i = 0;
  for (auto [chip, model] : chips) {
    PgAdapter& a = io_->Adapter[i];
    a.NicNumber = i++;
    a.USBNicChipType = chip;
    a.ChipName = model;
    a.ChipFamily = FindChip(chip)->family;
  }
  io_->NicCount = 16;
  steps_.PgFlash = PrintInPieces;
  io_->PgTarget = kTargetFlash;
  io_->AllNics = 1;
  g_midLine = 0;
  otptest::CapturedConsole console;
  EXPECT_EQ(ParallelPG(io_.get()), 0u);
  for (std::uint32_t k = 0; k < 16; ++k) EXPECT_EQ(io_->ResultCode[k], 0u) << k;
  for (const std::string& text : {otptest::ReadAll(log_), console.Text()}) {
    std::istringstream in(text);
    std::set<std::string> pieced;
    int models = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find("This line") != std::string::npos) {
        EXPECT_TRUE(line.size() > 2 && line[0] == '#' && line.substr(line.find(' ')) == " This line is whole") << line;
        pieced.insert(line);
      } else if (line.rfind("This is ", 0) == 0) {
        // "This is ", the model name and the line end: three prints.
        EXPECT_EQ(line, "This is QML7320BvA") << text;
        ++models;
      }
      EXPECT_EQ(line.find("whole", line.find("whole") + 1), std::string::npos) << line;
    }
    EXPECT_EQ(pieced.size(), 16u) << text;
    EXPECT_EQ(models, 16);
  }
}

// The adapter found gone at a step of the job: no later step runs, programming
// mode is left when it was entered, and the job ends with the lost code, its
// result line the last one printed. A failure in leaving programming mode
// after an otherwise passing job is the job's result.
std::vector<std::string> g_steps;
std::string g_losesAt;
PG_Status g_leaveResult = E_PG_SUCCESS;

PG_Status Step(QmIoRequest* io, const char* name, PG_Status ok = E_PG_SUCCESS) {
  g_steps.push_back(name);
  if (g_losesAt == name) {
    io->HwLost = 1;
    return E_PG_EFUSE_READ_FAIL;  // what a step reports when its reads fail
  }
  return ok;
}

TEST_F(RunsTest, LostAdapterEndsTheJobWithItsCodeAndLeaveFailuresCount) {
  steps_.CheckDriverVersion = [](QmIoRequest* io, PgAdapter*, std::uint32_t) { return Step(io, "version"); };
  steps_.GetDrvInternalVarReport = [](QmIoRequest* io, PgAdapter*) { return Step(io, "report"); };
  steps_.EnterPGMode = [](QmIoRequest* io, PgAdapter*) { return Step(io, "enter"); };
  steps_.QM_ISRAM_SubmitPatchCode = [](QmIoRequest* io, PgAdapter*) { return Step(io, "isram"); };
  steps_.PgParaCheck = [](QmIoRequest* io, PgAdapter*) { return Step(io, "para"); };
  steps_.CheckEepromExist = [](QmIoRequest* io, PgAdapter*) { return Step(io, "component"); };
  steps_.ProgramEfuse = [](QmIoRequest* io, PgAdapter*) { return Step(io, "medium"); };
  steps_.LeavePGMode = [](QmIoRequest* io, PgAdapter*) { return Step(io, "leave", g_leaveResult); };
  struct Row {
    const char* losesAt;
    PG_Status leave;
    PG_Status slot;
    std::vector<std::string> ran;
  };
  const std::vector<std::string> all = {"version", "report", "enter", "isram", "para", "component", "medium", "leave"};
  const Row rows[] = {
      {"", E_PG_SUCCESS, E_PG_SUCCESS, all},
      {"version", E_PG_SUCCESS, E_PG_NIC_NOT_EXIST, {"version"}},
      {"report", E_PG_SUCCESS, E_PG_NIC_NOT_EXIST, {"version", "report"}},
      {"enter", E_PG_SUCCESS, E_PG_NIC_NOT_EXIST, {"version", "report", "enter", "leave"}},
      {"isram", E_PG_SUCCESS, E_PG_NIC_NOT_EXIST, {"version", "report", "enter", "isram", "leave"}},
      {"para", E_PG_SUCCESS, E_PG_NIC_NOT_EXIST, {"version", "report", "enter", "isram", "para", "leave"}},
      {"component", E_PG_SUCCESS, E_PG_NIC_NOT_EXIST, {"version", "report", "enter", "isram", "para", "component", "leave"}},
      {"medium", E_PG_SUCCESS, E_PG_NIC_NOT_EXIST, all},
      {"leave", E_PG_SUCCESS, E_PG_NIC_NOT_EXIST, all},
      // Leaving fails after a passing job: that is the job's result.
      {"", PG_STATUS_AUTOLOAD_NOT_DONE, PG_STATUS_AUTOLOAD_NOT_DONE, all},
      {"", E_PG_API_DISABLE_DIAG, E_PG_API_DISABLE_DIAG, all},
  };
  FakeAdapters(io_.get(), {{0x3101, 0x0201}});
  io_->PgTarget = kTargetEfuse;
  io_->PgAction = 7;
  io_->LogResults = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string("lost at ") + r.losesAt + ", leave " + std::to_string(r.leave));
    g_steps.clear();
    g_losesAt = r.losesAt;
    g_leaveResult = r.leave;
    io_->ResultCode[0] = 0;
    std::FILE* log = std::tmpfile();
    io_->LogStream = log;
    EXPECT_EQ(SerialPG(io_.get()), 0u);
    EXPECT_EQ(io_->ResultCode[0], r.slot);
    EXPECT_EQ(g_steps, r.ran);
    const std::string text = otptest::ReadAll(log);
    io_->LogStream = log_;
    std::fclose(log);
    // The last error line is the slot's; codes without a line (a passing job,
    // 160) leave none.
    const std::size_t last = text.rfind("Error (");
    const char* name = r.slot == E_PG_NIC_NOT_EXIST      ? "Error (E_PG_NIC_NOT_EXIST)"
                       : r.slot == E_PG_API_DISABLE_DIAG ? "Error (E_PG_API_DISABLE_DIAG)"
                                                         : nullptr;
    if (!name) {
      EXPECT_EQ(last, std::string::npos) << text;
    } else {
      ASSERT_NE(last, std::string::npos) << text;
      EXPECT_EQ(text.substr(last, std::strlen(name)), name) << text;
    }
  }
}

// A worker closes its adapter in its own copy of the record; the main record
// learns it, so that the end of the process lets go only what is still open.
TEST_F(RunsTest, ParallelWorkersReportTheirAdaptersClosed) {
  FakeAdapters(io_.get(), {{0x3101, 0x0201}, {0x3101, 0x0201}, {0x3101, 0x0201}, {0x3101, 0x0201}});
  for (std::uint32_t k = 0; k < 4; ++k) io_->Adapter[k].DiagOn = io_->Adapter[k].HandleOpen = 1;
  steps_.PgFlash = [](QmIoRequest*, PgAdapter* a) -> PG_Status {
    if (a->NicNumber % 2 == 0) a->DiagOn = a->HandleOpen = 0;  // this job closed its adapter
    return E_PG_SUCCESS;
  };
  io_->PgTarget = kTargetFlash;
  io_->AllNics = 1;
  EXPECT_EQ(ParallelPG(io_.get()), 0u);
  for (std::uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(io_->Adapter[k].DiagOn, k % 2) << k;
    EXPECT_EQ(io_->Adapter[k].HandleOpen, k % 2) << k;
  }
}

}  // namespace
