// Helpers of the shared-format tests: a zeroed run record, item-table names,
// temporary folders and files, and an independent CRC-32.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/run_record.h"

namespace otptest {

struct RecordDeleter {
  void operator()(otp::QmIoRequest* io) const { std::free(io); }
};
using RecordPtr = std::unique_ptr<otp::QmIoRequest, RecordDeleter>;
inline RecordPtr NewRecord() {
  RecordPtr io(static_cast<otp::QmIoRequest*>(std::calloc(1, sizeof(otp::QmIoRequest))));
  io->MsgMask = otp::kDefaultMsgMask;
  return io;
}

// A record of the FE chip 0x2001, its fuse's chain from 0x10 and its
// autoload to 0xC0: the board the write-note tests write on.
inline RecordPtr NewFeRecord() {
  RecordPtr io = NewRecord();
  io->CurChipType = 0x2001;
  io->Fuse.EfuseSkipByte = 0x10;
  io->Fuse.EfuseAutoloadEnd = 0xC0;
  return io;
}

// The keywords the shared code relies on, at their slots of the eFuse and
// EEPROM tables (both copies).
inline void NameTables(otp::QmIoRequest* io) {
  struct Row {
    std::uint8_t slot;
    const char* name;
  };
  const Row efuse[] = {{0, "EXT_PATCH"},        {1, "NODEID"},        {2, "STARTID"},     {3, "ENDID"},
                       {4, "VID"},              {5, "PID"},           {16, "LAN_DIS"},    {17, "LAN_DIS_EEP_TYPE"},
                       {23, "SN_STRING_INDEX"}, {24, "SN"},           {48, "SECUREBOOT"}, {49, "SECUREBOOT_1"},
                       {52, "KEY"},             {56, "VERSION_INFO"}};
  const Row eeprom[] = {{0, "EXT_PATCH"},   {1, "NODEID"},       {2, "STARTID"},  {3, "ENDID"},
                        {16, "LAN_DIS"},    {17, "LAN_DIS_EEP_TYPE"}, {23, "SN_STRING_INDEX"},
                        {24, "SN"},         {47, "SECUREBOOT"},  {48, "SECUREBOOT_1"}, {55, "VERSION_INFO"}};
  for (const Row& r : efuse) {
    otp::SetItemSlotName(io->EfuseCfgTable[r.slot], r.name);
    otp::SetItemSlotName(io->EfuseNicTable[r.slot], r.name);
  }
  for (const Row& r : eeprom) {
    otp::SetItemSlotName(io->EepromCfgTable[r.slot], r.name);
    otp::SetItemSlotName(io->EepromNicTable[r.slot], r.name);
  }
  otp::SetItemSlotName(io->FlashCfgTable[0], "NODEID");
  otp::SetItemSlotName(io->FlashCfgTable[15], "VERSION_INFO");
}

inline void SetData(otp::ItemSlot& slot, std::vector<std::uint8_t> data) {
  slot.Present = 1;
  slot.DataLength = static_cast<std::uint16_t>(data.size());
  std::memset(slot.Data, 0, sizeof slot.Data);
  if (!data.empty()) std::memcpy(slot.Data, data.data(), data.size());
}

// A fresh folder under the system's temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qmfmtXXXXXX").string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    path_ = ::mkdtemp(name.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// The test runs in a fresh folder (the tool's folder: its log, its write
// notes), the folder it ran in before given back at the end. Test programs run
// in parallel from one build folder: what one leaves there another must not
// read.
class InTempFolder {
 public:
  InTempFolder() : before_(std::filesystem::current_path()) { std::filesystem::current_path(folder_.path()); }
  ~InTempFolder() {
    std::error_code ec;
    std::filesystem::current_path(before_, ec);
  }
  const TempFolder& folder() const { return folder_; }

 private:
  std::filesystem::path before_;
  TempFolder folder_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}
inline std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// CRC-32 bit by bit, independent of the table-driven routine.
inline std::uint32_t BitwiseCrc32(const std::uint8_t* data, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
  }
  return ~crc;
}

inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string s;
  char b[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
    s += b;
  }
  return s;
}

}  // namespace otptest
