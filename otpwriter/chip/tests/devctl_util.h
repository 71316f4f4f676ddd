// Device-control tests against the simulated driver: a run record set up for
// a chip code, and the driver's requests rendered compactly for golden traces.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/adapters.h"
#include "otpwriter/core/tests/sim_tool.h"
#include "otpwriter/core/tests/spawn_tool.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/testing/hex_text.h"


namespace otptest {

// One request as a line: a register block as "W1:E813/4/08 10000000" (the
// bytes written, or read back), any other OID as its number, with "!" and the
// status when it failed.
inline std::string RenderRequest(const std::string& line) {
  std::vector<std::string> f;
  std::istringstream in(line);
  for (std::string w; in >> w;) f.push_back(w);
  if (f.size() < 4 || f[2].size() < 16) return "?";
  auto head = FromHex(f[2], 0, 4);
  const std::uint32_t oid = head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::uint32_t>(head[3]) << 24;
  std::string fail = f[3] == "0" ? "" : " !" + f[3];
  if (oid == 0xFF735015u || oid == 0xFF735016u) {
    auto blocks = BlockRequests({line});
    if (blocks.empty()) return "?";
    const BlockRequest& b = blocks[0];
    std::string data = plat::testing::HexText(b.data);
    if (data.size() > 64) data = data.substr(0, 64) + "..";
    return b.Shape() + " " + data + fail;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "OID %08X", oid);
  return buf + fail;
}

inline std::vector<std::string> Render(const std::vector<std::string>& lines, std::size_t from) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < lines.size(); ++i) out.push_back(RenderRequest(lines[i]));
  return out;
}

// Compares with the golden file of the tests' folder; QM_UPDATE_GOLDEN=1
// writes it instead.
inline void ExpectGolden(const std::string& name, const std::vector<std::string>& lines) {
  const std::string path = std::string(QM_GOLDEN_DIR) + "/" + name + ".txt";
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  if (const char* u = std::getenv("QM_UPDATE_GOLDEN"); u && *u == '1') {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "no golden trace " << path;
  std::string want((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, want) << "golden trace " << name;
}

class DevCtlTest : public SimTool {
 protected:
  // Hands the bench's adapters back and starts a fresh run record the way the
  // tool does: its own discovery and identification of every adapter. The
  // number of adapters that failed, as `EnumerateAdapters` gives it.
  std::uint32_t ToolDiscovery() {
    for (Direct_ADAPTER_INFO& info : open_) Direct_API_Close(info.DeviceHandle);
    open_.clear();
    io_.reset(new otp::QmIoRequest{});
    io_->MsgMask = 22;
    io_->LogStream = log_;
    io_->OsCode = 7;
    io_->SystemInfo.wProcessorArchitecture = plat::kProcessorArchitectureAmd64;
    otp::ResetRegAccessState(io_.get());
    return otp::EnumerateAdapters(io_.get(), 1);
  }
  // The run record's current chip, as the per-adapter set-up leaves it.
  void SetChip(std::uint32_t chip, int i = 0) {
    otp::QmIoRequest* io = io_.get();
    otp::ResetIoRequest(io);
    const otp::ChipInfo* info = otp::FindChip(chip);
    ASSERT_NE(info, nullptr);
    io->CurChipType = chip;
    io->CurChipFamily = info->family;
    A(i)->USBNicChipType = chip;
    A(i)->ChipFamily = info->family;
    ASSERT_TRUE(otp::FillChipCapabilities(chip, 0, 0, 0, &io->Caps));
    otp::FillRegisterMap(chip, io->Caps, &io->RegMap);
    io->SystemInfo.wProcessorArchitecture = plat::kProcessorArchitectureAmd64;
    io->OsCode = 7;
    io->MsgMask |= otp::kMsgTrace;
  }
  // The adapter information the driver reports (PnP ID, service name), as
  // discovery leaves it in the adapter records.
  void FillAdapterInfo(int count) {
    for (int i = 0; i < count; ++i) {
      auto* v2 = reinterpret_cast<Direct_ADAPTER_INFO_V2*>(io_->Adapter[i].AdapterInfoV2.bytes);
      std::memcpy(&v2->Info, io_->Adapter[i].AdapterInfo.bytes, sizeof v2->Info);
      ASSERT_EQ(Direct_API_GetAdapterInfoV2(v2), 1);
      std::memcpy(io_->Adapter[i].AdapterInfo.bytes, &v2->Info, sizeof v2->Info);
    }
  }
  std::vector<std::string> Requests() { return Render(sim_.TraceLines(), mark_); }
  std::string Console() { return console_.Text(); }
  void TearDown() override {
    plat::testing::SetProcessWaitGrace(3000);
    SimTool::TearDown();
  }
};

// The tool as a process in a production-line layout inside the simulated
// driver's folder: "line/x64/Otpwriter64" beside its log, the UI configuration
// one folder above. Tests that start it let their own adapter handles go first.
class ToolProcessTest : public DevCtlTest {
 protected:
  void SetUp() override { root_ = sim_.Root(); }
  // Starts the driver on `bench` and lays the tool out beside it.
  void StartLine(const std::string& bench, int adapters = 1, bool trace = true) {
    ASSERT_NO_FATAL_FAILURE(Start(bench, adapters, trace));
    root_ = sim_.Root() + "/line";
    std::filesystem::create_directories(root_ + "/x64");
    std::filesystem::copy_file(OTPWRITER_EXE, root_ + "/x64/Otpwriter64");
    std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=0\r\n";
    for (Direct_ADAPTER_INFO& info : open_) {
      Direct_API_DisableQLMDiag(&info);
      Direct_API_Close(info.DeviceHandle);
    }
    open_.clear();
  }
#ifdef QM_OEMINF_EXE
  // The vendor driver package of the bench's adapters in the Windows folder,
  // as a line host has it (the tool's driver checks pass).
  void InstallDriverPackage(const std::string& bench) {
    const std::string benchFile = sim_.Root() + "/line.bench";
    std::ofstream(benchFile) << bench;
    const std::string cmd = std::string(QM_OEMINF_EXE) + " " + sim_.WindowsDir() + "/INF " + benchFile;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
#endif
  // The tool's exit code; -1 when it did not exit (a crash or a sanitizer
  // abort).
  int RunTool(const std::vector<std::string>& args) {
    return SpawnTool(root_ + "/x64/Otpwriter64", "Otpwriter64", args, root_ + "/stdout.txt").code;
  }
  // The tool started and left running: its process id (0 when it did not start).
  pid_t StartTool(const std::vector<std::string>& args) {
    return StartToolProcess(root_ + "/x64/Otpwriter64", "Otpwriter64", args, root_ + "/stdout.txt");
  }
  std::string ToolLog() { return ReadText(root_ + "/x64/otptool.log"); }
  std::string Stdout() { return ReadText(root_ + "/stdout.txt"); }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string root_;
};

inline std::string UsbBench(const std::string& chip, const std::string& extra = "") {
  return "[adapter]\nbus = usb\nchip_code = " + chip + "\nservice = qmusb\n" + extra;
}

}  // namespace otptest
