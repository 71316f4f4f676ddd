// The user-information record as the flash holds it: 64 stored bytes through
// the decryption with each chip kind's key. A record that does not decrypt is
// left exactly as it was; one that does holds a plain record whose checksum
// matches, and encrypting it again gives the stored bytes back.
#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "otpwriter/core/run_record.h"
#include "otpwriter/flash/user_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qmfuzz::QuietConsole();
  if (size == 0) return 0;
  static otp::QmIoRequest* io = new otp::QmIoRequest{};
  io->CurChipType = (data[0] & 1) ? 0x4003 : 0x3101;
  otp::PgAdapter adapter{};
  std::uint8_t stored[otp::kUserInfoSize] = {};
  std::memcpy(stored, data + 1, std::min(size - 1, sizeof stored));
  std::uint8_t record[otp::kUserInfoSize];
  std::memcpy(record, stored, sizeof record);
  if (!otp::decryptUserInfo(io, &adapter, record)) {
    if (std::memcmp(record, stored, sizeof record) != 0) qmfuzz::Fatal("a refused record was changed");
    return 0;
  }
  const std::uint16_t sum = static_cast<std::uint16_t>(record[34] | record[35] << 8);
  if (otp::UserInfoChecksum(record) != sum) qmfuzz::Fatal("a decrypted record with a bad checksum");
  // The marker is set by encryption: only a record that had it comes back.
  if (record[otp::kUserInfoMarkerAt] == otp::kUserInfoMarker) {
    otp::encryptUserInfo(io, &adapter, record);
    if (std::memcmp(record, stored, sizeof record) != 0) qmfuzz::Fatal("encryption does not undo decryption");
  }
  return 0;
}
