// Tool-side tests against the simulated driver through the real Linkprobe
// library: a run record, the bench's adapters opened into its adapter records,
// captured console and log, and the block requests of the request trace.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "linkprobe/access/linkprobe.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/reg_poll.h"
#include "otpwriter/core/tests/formats_util.h"
#include "otpwriter/core/tests/test_util.h"
#include "platform/testing/sim_harness.h"

namespace otptest {

// One register-block request as the driver saw it.
struct BlockRequest {
  bool write = false;
  std::uint16_t address = 0;
  std::uint16_t length = 0;
  std::uint8_t mask = 0;
  std::uint8_t space = 0;
  bool ok = false;
  std::vector<std::uint8_t> data;  // the request's first `length` data bytes

  // "R1:DD00/4/00": direction, space, address, length, byte enables.
  std::string Shape() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c%u:%04X/%u/%02X", write ? 'W' : 'R', space, address, length, mask);
    return buf;
  }
  std::uint32_t U32At(std::size_t offset) const {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4 && offset + i < data.size(); ++i) v |= static_cast<std::uint32_t>(data[offset + i]) << (8 * i);
    return v;
  }
};

inline std::vector<std::uint8_t> FromHex(const std::string& hex, std::size_t from, std::size_t count) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < count && from + 2 * i + 1 < hex.size(); ++i)
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(from + 2 * i, 2), nullptr, 16)));
  return out;
}

// Block requests (direct read and write OIDs) among trace lines.
inline std::vector<BlockRequest> BlockRequests(const std::vector<std::string>& lines, std::size_t from = 0) {
  std::vector<BlockRequest> out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    std::vector<std::string> f;
    std::size_t start = 0;
    const std::string& line = lines[i];
    while (start <= line.size()) {
      std::size_t blank = line.find(' ', start);
      if (blank == std::string::npos) blank = line.size();
      f.push_back(line.substr(start, blank - start));
      start = blank + 1;
    }
    if (f.size() < 4 || f[2].size() < 16 + 12) continue;
    auto head = FromHex(f[2], 0, 4);
    const std::uint32_t oid = head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::uint32_t>(head[3]) << 24;
    if (oid != 0xFF735015u && oid != 0xFF735016u) continue;
    auto hdr = FromHex(f[2], 16, 6);
    BlockRequest r;
    r.write = oid == 0xFF735015u;
    r.address = static_cast<std::uint16_t>(hdr[0] | hdr[1] << 8);
    r.length = static_cast<std::uint16_t>(hdr[2] | hdr[3] << 8);
    r.mask = hdr[4];
    r.space = hdr[5];
    r.ok = f[3] == "0";
    // A write's bytes are in the request, a read's in the answer.
    const bool answered = !r.write && r.ok && f.size() > 4;
    r.data = FromHex(answered ? f[4] : f[2], 16 + 12, r.length);
    out.push_back(r);
  }
  return out;
}

inline std::vector<std::string> Shapes(const std::vector<BlockRequest>& requests) {
  std::vector<std::string> out;
  for (const BlockRequest& r : requests) out.push_back(r.Shape());
  return out;
}

// A run record with the bench's adapters open and switched on.
class SimTool : public ::testing::Test {
 protected:
  // `trace` off for tests of many thousand polls: a traced block request is a
  // 16 KB line.
  void Start(const std::string& bench, int adapters = 1, bool trace = true) {
    ASSERT_TRUE(sim_.StartWithBench(bench, trace)) << sim_.Error();
    io_.reset(new otp::QmIoRequest{});
    io_->MsgMask = 22;
    log_ = std::tmpfile();
    io_->LogStream = log_;
    otp::ResetRegAccessState(io_.get());
    // The tests of single operations start where a job stands after its idle
    // check of the fuse and EEPROM controllers; the check itself has its own
    // tests (FuseFault.FirstCommandWaitsForAnIdleController and the EEPROM's).
    io_->CommandIdleSeen = otp::kCtlFuse | otp::kCtlEeprom;
    Direct_ADAPTER_INFO list[16];
    int count = 0;
    ASSERT_EQ(Direct_API_GetIODeviceObject(list, &count), 1);
    ASSERT_EQ(count, adapters);
    for (int i = 0; i < count; ++i) {
      Direct_ADAPTER_INFO& info = list[i];
      info.DeviceHandle = Direct_API_Open(info.DevicePath);
      ASSERT_NE(info.DeviceHandle, INVALID_HANDLE_VALUE);
      ASSERT_EQ(Direct_API_EnableQLMDiag(&info), 1);
      otp::PgAdapter& a = io_->Adapter[i];
      a.NicNumber = static_cast<std::uint32_t>(i);
      std::memcpy(a.AdapterInfo.bytes, &info, sizeof info);
      a.BcdDevID = 0x3000;
      open_.push_back(info);
    }
  }
  void TearDown() override { StopSim(); }
  // Ends this bench so that a table-driven test can start the next one.
  void StopSim() {
    for (Direct_ADAPTER_INFO& info : open_) Direct_API_Close(info.DeviceHandle);
    open_.clear();
    // Every sequence of a clean job keeps the chip's protocols.
    if (!allowViolations_) {
      EXPECT_EQ(sim_.Violations(), "") << "protocol faults counted by the driver";
    }
    allowViolations_ = false;
    sim_.Stop();
    if (log_) {
      otp::FlushPrints(log_);
      std::fclose(log_);
    }
    log_ = nullptr;
    console_.Clear();
  }

  // For a test that breaks a protocol on purpose (until the bench stops).
  void AllowViolations() { allowViolations_ = true; }
  otp::PgAdapter* A(int i = 0) { return &io_->Adapter[i]; }
  // Marks where the requests of the next step begin.
  void Mark() { mark_ = sim_.TraceLines().size(); }
  // Requests the driver has answered for adapter `index`, traced or not.
  std::size_t DriverRequests(int index = 0) {
    std::string reply = sim_.Control("get " + std::to_string(index) + " requests");
    return reply.rfind("ok ", 0) == 0 ? std::stoul(reply.substr(3)) : 0;
  }
  std::vector<BlockRequest> Since() { return BlockRequests(sim_.TraceLines(), mark_); }
  std::string Ctl(const std::string& command) { return sim_.Control(command); }
  std::string Get(const std::string& key, int i = 0) {
    std::string r = sim_.Control("get " + std::to_string(i) + " " + key);
    return r.rfind("ok ", 0) == 0 ? r.substr(3) : r;
  }
  std::string Log() { return ReadAll(log_); }

  // The test's own folder, the tool's folder of what it runs: its write notes
  // go there, never among another test program's.
  InTempFolder here_;
  plat::testing::SimHarness sim_;
  std::unique_ptr<otp::QmIoRequest> io_;
  std::FILE* log_ = nullptr;
  std::vector<Direct_ADAPTER_INFO> open_;
  std::size_t mark_ = 0;
  bool allowViolations_ = false;
  CapturedConsole console_;
};

}  // namespace otptest
