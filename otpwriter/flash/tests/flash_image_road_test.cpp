// The image roads through the tool as a process on a line host: "/flash /wr
// /msciso FILE", "/wr FILE", "/wrs N FILE", "/wrb N FILE", "/verify /msciso
// FILE" on one adapter in each transfer style; the install packet written
// and verified with "/all" on 16 adapters at once, one of them removed in the
// middle of its write; the DASH firmware with the front end's flash CFG, and
// the ASF table.
#include <gtest/gtest.h>

#include <signal.h>
#include <sched.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "otpwriter/chip/tests/devctl_util.h"
#include "otpwriter/flash/tests/flash_test_util.h"
#include "otpwriter/flash/user_info.h"
#include "platform/testing/table_share.h"

namespace otptest {
namespace {

constexpr std::uint32_t kImagePartSize = 512 * 1024;  // the W25Q40BV of the bench
const std::string kImageW25Q40 = "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\nflash = w25q40bv\n";

std::string ImageHex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

class FlashImageRoad : public ToolProcessTest {
 protected:
  // `adapters` of `adapter` on a line; an install packet of `size` bytes in
  // the tool's folder as "IMG.iso".
  void StartImageLine(const std::string& adapter, int adapters, std::size_t size, bool trace = false) {
    std::string bench;
    for (int i = 0; i < adapters; ++i) bench += adapter;
    ASSERT_NO_FATAL_FAILURE(StartLine(bench, adapters, trace));
    ASSERT_NO_FATAL_FAILURE(InstallDriverPackage(bench));
    file_.assign(size, '\0');
    for (std::size_t i = 0; i < size; ++i) file_[i] = static_cast<char>(i * 13 + i / 509);
    const char values[8] = {0x10, 0, 0, 0, 0x00, 0x08, 0, 0};
    std::copy(values, values + 4, file_.begin() + 32848);
    std::copy(values + 4, values + 8, file_.begin() + 32934);
    std::ofstream(root_ + "/x64/IMG.iso", std::ios::binary) << file_;
    image_.assign(4096, '\xFF');
    std::copy(values, values + 8, image_.begin());
    image_ += file_;
    image_.resize(kImagePartSize, '\xFF');
  }
  // The result lines of the log: adapter -> code.
  std::map<int, int> Results() {
    std::map<int, int> out;
    const std::string log = ToolLog();
    for (std::size_t at = log.find(" Result = 0x"); at != std::string::npos; at = log.find(" Result = 0x", at + 1)) {
      if (at < 3 || log[at - 3] != '#') continue;
      out[std::stoi(log.substr(at - 2, 2), nullptr, 16)] = std::stoi(log.substr(at + 12, 2), nullptr, 16);
    }
    return out;
  }
  std::string Medium(int adapter, std::uint32_t at, std::uint32_t length) {
    std::string hex;
    for (std::uint32_t k = 0; k < length; k += 16384) {
      const std::string r = Ctl("media-read " + std::to_string(adapter) + " flash " + std::to_string(at + k) + " " +
                                std::to_string(std::min<std::uint32_t>(16384, length - k)));
      hex += r.rfind("ok ", 0) == 0 ? r.substr(3) : r;
    }
    return hex;
  }
  std::string file_;
  std::string image_;  // the whole part after the image was written
};

TEST_F(FlashImageRoad, EveryImageActionInEachStyle) {
  struct Road {
    std::vector<std::string> args;
    const char* shown;
    std::uint32_t from, to;  // the range of the part that then holds the image
  };
  // A 36,000-byte packet: L = 40,096, image sectors 0 to 9 (9 partial).
  const Road roads[] = {
      {{"/wr", "/msciso", "IMG"}, "#0  Flash Write OK !!! Download Iso----Succeed!\n", 0, kImagePartSize},
      {{"/wr", "IMG.iso"}, "#0  Flash Write OK !!! Download Iso----Succeed!\n", 0, kImagePartSize},
      {{"/wrs", "9", "IMG"}, "#0  Flash Write sector OK !!!\n", 9 * 4096, 10 * 4096},
      {{"/wrb", "0", "IMG"}, "#0  Flash Write block OK !!!\n", 0, 65536},
      {{"/verify", "/msciso", "IMG"}, "#0  Flash Verify OK !!!\n", 0, 0},
  };
  struct Style {
    const char* name;
    std::vector<std::string> args;
  };
  const Style styles[] = {{"engine", {}}, {"windows", {"/swwf"}}, {"bit-bang", {"/legacywf"}}};
  std::size_t row = 0;
  for (const Style& style : styles) {
    for (const Road& r : roads) {
      const bool bitBang = style.args.size() == 1 && style.args[0] == "/legacywf";
      if (bitBang && r.args[0] != "/wrs") continue;  // a thousand times the requests: the sector only
      if (!plat::testing::TableShareKeeps(row++)) continue;
      std::string name = style.name;
      for (const std::string& a : r.args) name += " " + a;
      SCOPED_TRACE(name);
      ASSERT_NO_FATAL_FAILURE(StartImageLine(kImageW25Q40, 1, 36000));
      std::string expected(kImagePartSize, '\x5A');
      if (r.args[0] == "/verify") {
        expected = image_;  // the image is in place
      }
      for (std::uint32_t at = 0; at < kImagePartSize; at += 16384)
        ASSERT_EQ(Ctl("media-write 0 flash " + std::to_string(at) + " " + ImageHex(expected.substr(at, 16384))), "ok");
      std::vector<std::string> args = {"/#", "0", "/flash"};
      args.insert(args.end(), style.args.begin(), style.args.end());
      args.insert(args.end(), r.args.begin(), r.args.end());
      args.push_back("/log");
      EXPECT_EQ(RunTool(args), 0);
      const std::string out = Stdout();
      EXPECT_EQ(Results()[0], 0x00) << out;
      EXPECT_NE(out.find(r.shown), std::string::npos) << out;
      std::copy(image_.begin() + r.from, image_.begin() + r.to, expected.begin() + r.from);
      EXPECT_EQ(Medium(0, 0, kImagePartSize), ImageHex(expected));
      StopSim();
    }
  }
}

TEST_F(FlashImageRoad, InstallPacketOnSixteenAdaptersAtOnce) {
  constexpr int kAdapters = 16;
  ASSERT_NO_FATAL_FAILURE(StartImageLine(kImageW25Q40, kAdapters, 40000));
  const std::string imageHex = ImageHex(image_.substr(0, 4096 + file_.size() + 16));
  EXPECT_EQ(RunTool({"/flash", "/wr", "/msciso", "IMG", "/all", "/log"}), 0);
  std::map<int, int> results = Results();
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kAdapters)) << ToolLog();
  for (int i = 0; i < kAdapters; ++i) {
    EXPECT_EQ(results[i], 0x00) << i;
    EXPECT_EQ(Medium(i, 0, 4096 + file_.size() + 16), imageHex) << i;
  }
  const std::size_t writeJob = DriverRequests(5);
  EXPECT_EQ(Stdout().find("Proceeding"), std::string::npos) << "no progress lines in a parallel run";
  EXPECT_EQ(RunTool({"/flash", "/verify", "/msciso", "IMG", "/all", "/log"}), 0);
  results = Results();
  for (int i = 0; i < kAdapters; ++i) EXPECT_EQ(results[i], 0x00) << i;
  EXPECT_EQ(sim_.Violations(), "");

  // Adapter 5 goes in the middle of its write; the other 15 are written.
  AllowViolations();
  ASSERT_EQ(Ctl("remove-after 5 " + std::to_string(writeJob / 2)), "ok");
  for (int i = 0; i < kAdapters; ++i) ASSERT_EQ(Ctl("media-write " + std::to_string(i) + " flash 8192 00"), "ok");
  EXPECT_EQ(RunTool({"/flash", "/wr", "/msciso", "IMG", "/all", "/log"}), 0);
  results = Results();
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kAdapters)) << ToolLog();
  for (int i = 0; i < kAdapters; ++i) {
    if (i == 5) {
      EXPECT_NE(results[i], 0x00);
      continue;
    }
    EXPECT_EQ(results[i], 0x00) << i;
    EXPECT_EQ(Medium(i, 0, 4096 + file_.size() + 16), imageHex) << i;
  }
  EXPECT_NE(Stdout().find("#5 PG Flash Failed !!! Not retry \n"), std::string::npos) << Stdout();
}

// The three transfer styles of a flash job.
struct JobStyle {
  const char* name;
  const char* arg;  // "": the engine
  // "/# 0 /flash", the style's switch, then `rest`.
  std::vector<std::string> Job(std::initializer_list<std::string> rest) const {
    std::vector<std::string> args = {"/#", "0", "/flash"};
    if (*arg) args.push_back(arg);
    args.insert(args.end(), rest);
    return args;
  }
};
const JobStyle kJobStyles[] = {{"engine", ""}, {"windows", "/swwf"}, {"bit-bang", "/legacywf"}};

// A waveform window that never ends fails its job ("/swwf /wr /msciso": the
// first erase's window, 0x2A), and that job's error path turns the flash
// interface off. The next job on the adapter, in each style, finds the pins
// free: its "/er 3" ends 0x00 with the sector erased and not one protocol
// fault (no port edge or engine run under a window). Chips of engine
// generations 1 to 4: those of the third and later show the windows' flags only
// while the windows are selected.
TEST_F(FlashImageRoad, NextJobAfterAWindowThatNeverEnded) {
  struct Chip {
    const char* code;
    const char* model;
    const char* packaging;
  } chips[] = {{"0x3101", "0x0201", "3"}, {"0x3105", "0x0216", "3"}, {"0x3005", "0x010C", "5"},
               {"0x4101", "0x0501", "4"}, {"0x3003", "0x0102", "5"}};
  std::size_t row = 0;
  for (const Chip& c : chips) {
    for (const JobStyle& style : kJobStyles) {
      if (!plat::testing::TableShareKeeps(row++)) continue;
      SCOPED_TRACE(std::string(c.code) + " " + style.name);
      ASSERT_NO_FATAL_FAILURE(StartImageLine(std::string("[adapter]\nbus = usb\nmodel = ") + c.model +
                                                 "\nchip_code = " + c.code + "\npackaging = " + c.packaging +
                                                 "\nservice = qmusb\nflash = w25q40bv\n",
                                             1, 36000));
      ASSERT_EQ(Ctl("media-write 0 flash " + std::to_string(3 * 4096) + " 00"), "ok");
      ASSERT_EQ(Ctl("set 0 flash_sw_busy never"), "ok");
      EXPECT_EQ(RunTool({"/#", "0", "/flash", "/swwf", "/wr", "/msciso", "IMG", "/log"}), 0);
      EXPECT_EQ(Results()[0], 0x2A) << Stdout();
      ASSERT_EQ(Ctl("set 0 flash_sw_busy 1"), "ok");
      EXPECT_EQ(RunTool(style.Job({"/er", "3", "/log"})), 0);
      EXPECT_EQ(Results()[0], 0x00) << Stdout();
      EXPECT_EQ(Stdout().find("Unknown Manufacturer"), std::string::npos) << Stdout();
      EXPECT_EQ(Medium(0, 3 * 4096, 1), "FF");
      EXPECT_EQ(sim_.Violations(), "") << Ctl("flash-log 0");
      StopSim();
    }
  }
}

// A packet or window an earlier job left playing holds the pins whatever the
// next job's style. Left behind: a "/wrs 1" killed while its erase packet
// plays (the engine busy for 800 ms), a packet that never ends (its job
// failed at the erase's wait), a "/swwf /wrs 1" killed while its first window
// plays (800 ms). The next job's first use of the port waits for it before it
// writes anything, in the engine, window and bit-bang styles alike, and then
// selects its own way alone (a killed job leaves its select behind): after a
// killed run "/er 3" ends 0x00 with the sector erased; behind the packet that
// never ends it ends 0x21 at the part's identification with the sector
// untouched. Not one protocol fault either way. Chips of engine generations 3
// and 4, whose length registers are the windows' flag registers, and of
// generation 1 (0x2001), whose engine and windows have selects of their own.
TEST_F(FlashImageRoad, NextJobAfterAPacketLeftPlaying) {
  struct Left {
    const char* name;
    const JobStyle& style;  // of the job that left it
    const char* busyKey;    // what plays
    bool killed;            // killed while it plays; else a packet that never ends
  };
  const Left packetKilled{"killed packet", kJobStyles[0], "flash_engine_busy", true};
  const Left packetNever{"packet that never ends", kJobStyles[0], "flash_engine_busy", false};
  const Left windowKilled{"killed window", kJobStyles[1], "flash_sw_busy", true};
  struct Case {
    const char* code;
    const char* model;
    const char* packaging;
    Left left;
  } cases[] = {{"0x3101", "0x0201", "3", packetKilled}, {"0x3101", "0x0201", "3", packetNever},
               {"0x4102", "0x0502", "4", packetKilled}, {"0x4102", "0x0502", "4", packetNever},
               {"0x2001", "0x0001", "0", windowKilled}, {"0x2001", "0x0001", "0", packetKilled}};
  std::size_t row = 0;
  for (const Case& c : cases) {
    const Left& left = c.left;
    const std::vector<std::string> wrs = left.style.Job({"/wrs", "1", "IMG", "/log"});
    for (const JobStyle& style : kJobStyles) {
      if (!plat::testing::TableShareKeeps(row++)) continue;
      SCOPED_TRACE(std::string(c.code) + " " + left.name + ", then " + style.name);
      std::string bench = std::string("[adapter]\nbus = usb\nmodel = ") + c.model + "\nchip_code = " + c.code;
      if (*c.packaging != '0') bench += std::string("\npackaging = ") + c.packaging;
      ASSERT_NO_FATAL_FAILURE(StartImageLine(bench + "\nservice = qmusb\nflash = w25q40bv\n", 1, 36000, left.killed));
      ASSERT_EQ(Ctl("media-write 0 flash " + std::to_string(3 * 4096) + " 00"), "ok");
      if (left.killed) {
        // Where the first packet or window starts (its length or its flag
        // written), in a clean run.
        const std::size_t mark = sim_.TraceLines().size();
        ASSERT_EQ(RunTool(wrs), 0);
        ASSERT_EQ(Results()[0], 0x00) << Stdout();
        const std::vector<std::string> lines(sim_.TraceLines().begin() + static_cast<std::ptrdiff_t>(mark),
                                             sim_.TraceLines().end());
        const bool engine = !*left.style.arg;
        const bool lowLengths = std::string(c.code) < "0x3005";
        const std::uint16_t first = engine && lowLengths ? 0xD390 : 0xD380;
        std::size_t started = lines.size();
        for (std::size_t k = 0; k < lines.size() && started == lines.size(); ++k) {
          const std::vector<BlockRequest> r = BlockRequests({lines[k]});
          if (!r.empty() && r[0].write && r[0].space == 1 && (r[0].address == first || r[0].address == first + 4) &&
              (r[0].U32At(0) != 0) == engine)
            started = k;
        }
        ASSERT_LT(started, lines.size());
        // The run again is held a few polls into it and killed there.
        ASSERT_EQ(Ctl(std::string("set 0 ") + left.busyKey + " 800ms"), "ok");
        ASSERT_EQ(Ctl("hang-at 0 " + std::to_string(started + 4)), "ok");
        const pid_t pid = StartTool(wrs);
        ASSERT_NE(pid, 0);
        int status = 0;
        bool held = false;
        while (!held && ::waitpid(pid, &status, WNOHANG) == 0) {
          held = Ctl("get 0 held") == "ok 1";
          if (!held) ::sched_yield();
        }
        ASSERT_TRUE(held) << Stdout();
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_EQ(Ctl("clear 0"), "ok");
      } else {
        ASSERT_EQ(Ctl(std::string("set 0 ") + left.busyKey + " never"), "ok");
        EXPECT_EQ(RunTool(wrs), 0);
        EXPECT_EQ(Results()[0], 0x2A) << Stdout();
      }
      ASSERT_EQ(Ctl(std::string("set 0 ") + left.busyKey + " 1"), "ok");
      EXPECT_EQ(RunTool(style.Job({"/er", "3", "/log"})), 0);
      EXPECT_EQ(Results()[0], left.killed ? 0x00 : 0x21) << Stdout();
      EXPECT_EQ(Stdout().find("Unknown Manufacturer"), std::string::npos) << Stdout();
      EXPECT_EQ(Medium(0, 3 * 4096, 1), left.killed ? "FF" : "00");
      EXPECT_EQ(sim_.Violations(), "") << Ctl("flash-log 0");
      StopSim();
    }
  }
}

// One failed, short or lost answer of a register write at the part's
// identification of "/wr /msciso" (the light enable's writes and the
// bit-bang port's writes of the ID read: its deselect, select, the rising
// clock edges of 0x9F and the deselect after the ID) is met as such: a port
// write is written again (the same level twice is one edge), so no command
// outside the part's set reaches the part, and an enable's failure has the ID
// read made again; the job writes the packet and ends 0x00 with not one
// protocol fault. The requests are found in the trace of a clean run
// after a first one (an adapter's first job makes a few requests more).
TEST_F(FlashImageRoad, FailedWriteAtTheIdReadIsMadeAgain) {
  ASSERT_NO_FATAL_FAILURE(StartImageLine(kImageW25Q40, 1, 36000, true));
  const std::vector<std::string> args = {"/#", "0", "/flash", "/wr", "/msciso", "IMG", "/log"};
  ASSERT_EQ(RunTool(args), 0);
  const std::size_t mark = sim_.TraceLines().size();
  ASSERT_EQ(RunTool(args), 0);
  ASSERT_EQ(Results()[0], 0x00) << Stdout();
  const std::vector<std::string> lines(sim_.TraceLines().begin() + static_cast<std::ptrdiff_t>(mark),
                                       sim_.TraceLines().end());
  // Trace positions (from the job's first request) of the writes swept, and
  // whether each is a rising clock edge of the opcode.
  struct Point {
    std::size_t at;
    bool rising;
    std::uint16_t address;  // of the register written, as the tool's dump of a failed write names it
  };
  const auto written = [](const BlockRequest& r) {
    std::uint16_t lane = 0;
    while (lane < 3 && !(r.mask >> lane & 1)) ++lane;
    return static_cast<std::uint16_t>(r.address + lane);
  };
  std::vector<Point> points;
  std::size_t firstPort = lines.size();
  int deselects = 0, opcodeWrites = 0;
  for (std::size_t k = 0; k < lines.size() && deselects < 2; ++k) {
    const std::vector<BlockRequest> r = BlockRequests({lines[k]});
    if (r.empty() || !r[0].write || r[0].space != 1 || r[0].address != 0xE81C || r[0].mask != 0x02) continue;
    const std::uint8_t port = r[0].data.size() > 1 ? r[0].data[1] : 0;
    if (firstPort == lines.size()) firstPort = k;
    if (port == 0xC0) {
      ++deselects;
      points.push_back({k, false, 0xE81D});
    } else if (port == 0x80 && opcodeWrites == 0 && points.size() == 1) {
      points.push_back({k, false, 0xE81D});  // the select
    } else if (opcodeWrites < 16) {
      // The opcode's rising edges (a lost falling edge loses the bit as well).
      if (port & 0x20) points.push_back({k, true, 0xE81D});
      ++opcodeWrites;
    }
  }
  ASSERT_EQ(deselects, 2);
  ASSERT_EQ(points.size(), 2u + 8u + 1u);
  // The light enable's three writes just before the port's first.
  int enables = 0;
  for (std::size_t k = firstPort; k-- > 0 && enables < 3;) {
    const std::vector<BlockRequest> r = BlockRequests({lines[k]});
    if (r.empty() || !r[0].write) continue;
    points.push_back({k, false, written(r[0])});
    ++enables;
  }
  ASSERT_EQ(enables, 3);

  // The part's first 64 KiB: the packet and blank bytes after it.
  constexpr std::uint32_t kChecked = 65536;
  const std::string image = ImageHex(image_.substr(0, kChecked));
  // Every write fails once; the answers of every other one are lost, of
  // every fourth rising edge short.
  std::size_t row = 0, rising = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point& p = points[i];
    rising += p.rising ? 1 : 0;
    for (const char* fault : {"fail-at", "lose-at", "short-at"}) {
      const bool isShort = std::string(fault) == "short-at";
      if (isShort && (!p.rising || rising % 4 != 1)) continue;
      if (fault[0] == 'l' && i % 2 != 0) continue;
      if (!plat::testing::TableShareKeeps(row++)) continue;
      const std::string setup =
          std::string(fault) + " 0 " + std::to_string(p.at) + (isShort ? " 0" : " 31");
      SCOPED_TRACE(setup);
      for (std::uint32_t at = 0; at < kChecked; at += 16384)
        ASSERT_EQ(Ctl("media-write 0 flash " + std::to_string(at) + " " + ImageHex(std::string(16384, '\x5A'))), "ok");
      ASSERT_EQ(Ctl(setup), "ok");
      EXPECT_EQ(RunTool(args), 0);
      EXPECT_EQ(Results()[0], 0x00) << Stdout();
      char met[64];
      std::snprintf(met, sizeof met, "#0 DirectWrite Type = 1, Len = 1, address = %X, Value = ", p.address);
      EXPECT_NE(Stdout().find(met), std::string::npos) << "the fault was not met\n" << Stdout();
      EXPECT_NE(Stdout().find("#0 Check RecoveryRetry 1 times...\n"), std::string::npos) << Stdout();
      EXPECT_TRUE(Medium(0, 0, kChecked) == image);
      EXPECT_EQ(sim_.Violations(), "") << Ctl("flash-log 0");
      ASSERT_EQ(Ctl("clear 0"), "ok");
    }
  }
}

const std::string kDashAdapter =
    "[adapter]\nbus = usb\nmodel = 0x0404\nchip_code = 0x4003\nservice = qmusb\nflash = w25q32bv\n";

TEST_F(FlashImageRoad, DashFirmwareCarriesTheFlashCfgIntoTheUserInformation) {
  const std::string& dash = kDashAdapter;
  constexpr std::uint32_t kUserInfo = 33 * 4096;
  for (const bool backup : {false, true}) {
    SCOPED_TRACE(backup ? "isConfBackup" : "no backup");
    ASSERT_NO_FATAL_FAILURE(StartImageLine(dash, 1, 40000));
    // A record that does not decrypt, and the flash CFG as the front end writes it.
    const Bytes firmware = DashTestImage(3 * 65536 + 500, false, backup, 9);
    std::ofstream(root_ + "/x64/7330APFL.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(firmware.data()), static_cast<std::streamsize>(firmware.size()));
    std::ofstream(root_ + "/x64/7330APFL.CFG", std::ios::binary)
        << "USERNAME = admin\r\nPASSWORD = 73 65 63 72 65 74 00 00 00 00 00 00 00 00 00 00\r\nSARP_ADDR = 5A\r\n";
    EXPECT_EQ(RunTool({"/#", "0", "/flash", "/wr", "/dashfw", "/log"}), 0);
    EXPECT_EQ(Results()[0], 0x00) << Stdout();
    auto io = std::make_unique<otp::QmIoRequest>();
    io->CurChipType = 0x4003;
    for (std::uint32_t s = 0; s < 2; ++s) {
      const std::string hex = Medium(0, kUserInfo + s * 4096, 4096);
      Bytes sector;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        sector.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
      ASSERT_EQ(sector.size(), 4096u);
      if (s == 1 && !backup) {
        EXPECT_TRUE(std::equal(sector.begin(), sector.end(), firmware.begin() + 2 * 4096));
        continue;
      }
      EXPECT_EQ(sector[111], 0x5A) << s;
      ASSERT_EQ(otp::decryptUserInfo(io.get(), &io->Adapter[0], sector.data()), 1) << s;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(sector.data()), 6), std::string("admin\0", 6));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(sector.data()) + 16, 7), std::string("secret\0", 7));
      EXPECT_EQ(sector[otp::kUserInfoFlagAt], 1);
    }
    EXPECT_EQ(RunTool({"/#", "0", "/flash", "/verify", "/dashfw", "/log"}), 0);
    EXPECT_EQ(Results()[0], 0x00) << Stdout();
    EXPECT_NE(Stdout().find("#0  Flash Verify OK !!!\n"), std::string::npos) << Stdout();
    // The items as the adapter now holds them.
    EXPECT_EQ(RunTool({"/#", "0", "/flash", "/r", "/shincfg", "/log"}), 0);  // the password shown too
    EXPECT_EQ(Results()[0], 0x00) << Stdout();
    EXPECT_NE(Stdout().find("FLASH_USERNAME = admin\n"), std::string::npos) << Stdout();
    EXPECT_NE(Stdout().find("FLASH_PASSWORD = secret\n"), std::string::npos) << Stdout();
    EXPECT_NE(Stdout().find("FLASH_SARP_ADDR = 5A\n"), std::string::npos) << Stdout();
    // The ASF table beside it.
    const Bytes table = PatternBytes(300, 5);
    std::ofstream(root_ + "/x64/ASF.TAB", std::ios::binary)
        .write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
    EXPECT_EQ(RunTool({"/#", "0", "/flash", "/update_asftable", "/log"}), 0);
    EXPECT_EQ(Results()[0], 0x00) << Stdout();
    std::string tableHex = ImageHex(std::string(table.begin(), table.end()));
    tableHex += std::string(2 * (4096 - table.size()), 'F');
    EXPECT_EQ(Medium(0, 40 * 4096, 4096), tableHex);
    EXPECT_EQ(sim_.Violations(), "");
    StopSim();
  }
}

// The DASH actions with the waveform windows ("/swwf"), and "/erallregn":
// a small image (no user information to carry), the firmware region erased
// first and checked blank up to block 31.
TEST_F(FlashImageRoad, DashActionsWithTheWaveformWindowsAndEraseAllRegions) {
  ASSERT_NO_FATAL_FAILURE(StartImageLine(kDashAdapter, 1, 40000));
  const Bytes firmware = DashTestImage(5000, true, false, 10);
  std::ofstream(root_ + "/x64/7330APFL.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(firmware.data()), static_cast<std::streamsize>(firmware.size()));
  std::ofstream(root_ + "/x64/7330APFL.CFG", std::ios::binary) << "SARP_ADDR = 01\r\n";
  std::ofstream(root_ + "/x64/asf.tab", std::ios::binary) << std::string(100, '\x42');
  ASSERT_EQ(Ctl("media-write 0 flash " + std::to_string(20 * 65536) + " 00"), "ok");
  struct Road {
    std::vector<std::string> args;
    const char* shown;
  } roads[] = {
      {{"/swwf", "/wr", "/dashfw"}, "#0  Flash Write OK !!!\n"},
      {{"/swwf", "/verify", "/dashfw"}, "#0  Flash Verify OK !!!\n"},
      {{"/erallregn", "/wr", "/dashfw"}, "#0 Flash erase finished\n"},
      {{"/erallregn", "/verify", "/dashfw"}, "#0 Verify remainding space keep empty ...\n"},
      // Last: the erase of the region takes the table's sector with it.
      {{"/swwf", "/update_asftable"}, "#0 Update ASF Table Success\n"},
  };
  for (const Road& r : roads) {
    SCOPED_TRACE(r.args[0] + " " + r.args[1]);
    std::vector<std::string> args = {"/#", "0", "/flash"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    args.push_back("/log");
    EXPECT_EQ(RunTool(args), 0);
    EXPECT_EQ(Results()[0], 0x00) << Stdout();
    EXPECT_NE(Stdout().find(r.shown), std::string::npos) << Stdout();
  }
  EXPECT_EQ(Medium(0, 0x20000, 5000), ImageHex(std::string(firmware.begin(), firmware.end())));
  EXPECT_EQ(Medium(0, 20 * 65536, 1), "FF");  // the region was erased
  EXPECT_EQ(Medium(0, 40 * 4096, 2), "4242");
  EXPECT_EQ(sim_.Violations(), "");
}

}  // namespace
}  // namespace otptest
