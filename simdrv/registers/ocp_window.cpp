/*
 * Carries out the commands written to the two indirect windows on an OcpStore. The MAC window
 * finishes within the write itself. The GPHY window only records the command there and performs it
 * in the read that finds the busy count used up.
 */
#include "simdrv/registers/ocp_window.h"

#include <cstdio>

#include "simdrv/transport/util.h"

namespace simdrv {
namespace {
constexpr std::uint32_t kFlag = 0x80000000u;
// The field holds half the byte address: command 0x52000000 gives 0x5200 << 1 = 0xA400.
std::uint16_t OcpAddress(std::uint32_t command) { return static_cast<std::uint16_t>(((command >> 16) & 0x7FFF) << 1); }
}  // namespace

void MacOcpWindow::OnWrite(std::uint32_t value, std::uint8_t* dword) {
  std::uint16_t address = OcpAddress(value);
  if (value & kFlag) {
    store_->Write(address, static_cast<std::uint16_t>(value));
    return;
  }
  PutU32(dword, (value & 0x7FFF0000u) | store_->Read(address));
}

void GphyOcpWindow::OnWrite(std::uint32_t value, std::uint8_t* dword) {
  (void)dword;
  if (pending_ && violations_) {
    char text[96];
    std::snprintf(text, sizeof text, "GPHY OCP command 0x%08X written while 0x%08X is unfinished", value, command_);
    violations_->Count(ViolationKind::kWindow, text);
  }
  command_ = value;
  isWrite_ = (value & kFlag) != 0;
  pending_ = true;
  readsLeft_ = busy_;
}

void GphyOcpWindow::OnRead(std::uint8_t* dword) {
  if (!pending_) return;
  if (readsLeft_ == kNeverReady) return;
  // With a count of 1, the first read leaves the dword alone and the second performs the command.
  if (readsLeft_ > 0) {
    --readsLeft_;
    return;
  }
  pending_ = false;
  std::uint16_t address = OcpAddress(command_);
  if (isWrite_) {
    store_->Write(address, static_cast<std::uint16_t>(command_));
    PutU32(dword, command_ & ~kFlag);
  } else {
    PutU32(dword, (command_ & 0x7FFF0000u) | kFlag | store_->Read(address));
  }
}

}  // namespace simdrv
