// The ERI channel of a USB controller: PLA 0xE8E4 command and status, PLA
// 0xE8E0 data. A command word carries the register address in bits 0-11 and
// the offset in bits 18-29; bit 31 set is a write (the data register's value
// is stored, and bit 31 reads set until the write is done), bit 31 clear a
// read (bit 31 reads set once the data register holds the value).
//
// Busy is counted in reads of 0xE8E4: `busy` reads still show the command
// unfinished (kNeverReady: for good). A command written while one is still
// unfinished is a protocol fault (counted); the model's reading: the new
// command replaces it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "simdrv/transport/violations.h"

namespace simdrv {

struct Device;
class RegSpace;

class EriChannel {
 public:
  std::optional<bool> ApplyKey(const std::string& key, const std::string& value, std::string* error);
  std::optional<std::string> Get(const std::string& key) const;
  void Attach(RegSpace* pla, Violations* violations);
  // The firmware behind the OOB registers: told of every stored write, and
  // asked for the value of every read (keys: offset << 18 | address).
  using WriteHook = std::function<void(std::uint32_t key, std::uint32_t value)>;
  using ReadHook = std::function<void(std::uint32_t key, std::uint32_t* value)>;
  void SetHooks(WriteHook onWrite, ReadHook onRead) {
    onWrite_ = std::move(onWrite);
    onRead_ = std::move(onRead);
  }

 private:
  void OnCommand(std::uint32_t value);
  void OnStatusRead(std::uint8_t* dword);
  static std::uint32_t Key(std::uint32_t command) { return command & 0x3FFC0FFFu; }

  RegSpace* pla_ = nullptr;
  Violations* violations_ = nullptr;
  WriteHook onWrite_;
  ReadHook onRead_;
  std::map<std::uint32_t, std::uint32_t> store_;  // by offset and address bits
  std::uint32_t busy_ = 1;
  bool pending_ = false;
  bool write_ = false;
  std::uint32_t command_ = 0;
  std::uint32_t readsLeft_ = 0;
};

void AttachEri(Device& device);

}  // namespace simdrv
