/*
 * Converts the 64-byte user record between its plain and its stored form. Both directions take
 * their keys from the chip type in the request, so that must be set before the call. Encryption
 * sets marker and checksum and then chains the four blocks; decryption undoes the chaining and
 * gives out the plain text only if the checksum matches. Each works on a local copy, and nothing
 * is kept between calls.
 */
#include "otpwriter/flash/user_info.h"

#include <array>
#include <cstring>
#include <span>

#include "otpwriter/chip/devctl_util.h"
#include "otpwriter/core/print_pair.h"
#include "platform/crypto/aes128.h"
#include "platform/crypto/inet_checksum.h"
#include "platform/crypto/sha1.h"

namespace otp {
namespace {

using devctl::Nic;
using Block = std::array<std::uint8_t, qm_crypto::kAesBlockSize>;

// The key and chaining start of each chip kind. The DASH chip's key is bytes
// 4-19 of the digest of a pass phrase, derived at every call.
constexpr std::uint32_t kDashLayoutChip = 0x4003;
constexpr char kDashPassPhrase[] = "HWPQ4@Vendrix&5182";
constexpr char kDashIv[] = "+=-_}{][|:;?><,.";
constexpr char kOtherKey[] = "~~tRoMbEl~~&&*%)";
constexpr char kOtherIv[] = "KOSMIRAXLFT9QBZU";
// KeysOf copies a fixed 16 bytes out of these strings, so their lengths without the terminating
// null are checked at compile time.
static_assert(sizeof kDashPassPhrase - 1 == 18);
static_assert(sizeof kDashIv - 1 == 16 && sizeof kOtherKey - 1 == 16 && sizeof kOtherIv - 1 == 16);

struct KeySet {
  Block key;
  Block iv;
};

KeySet KeysOf(const QmIoRequest* io) {
  KeySet k{};
  if (io->CurChipType == kDashLayoutChip) {
    const auto digest = qm_crypto::Sha1Of(
        std::span(reinterpret_cast<const std::uint8_t*>(kDashPassPhrase), sizeof kDashPassPhrase - 1));
    std::memcpy(k.key.data(), digest.data() + 4, k.key.size());
    std::memcpy(k.iv.data(), kDashIv, k.iv.size());
  } else {
    std::memcpy(k.key.data(), kOtherKey, k.key.size());
    std::memcpy(k.iv.data(), kOtherIv, k.iv.size());
  }
  return k;
}

// Low byte first: the bytes 0xFB 0xF4 read as 0xF4FB.
std::uint16_t StoredChecksum(const std::uint8_t* record) {
  return static_cast<std::uint16_t>(record[kUserInfoChecksumAt] | record[kUserInfoChecksumAt + 1] << 8);
}

}  // namespace

std::uint16_t UserInfoChecksum(const std::uint8_t* record) {
  // The ones'-complement sum does not depend on the word order: the Internet
  // checksum's value, stored most significant byte first, is this checksum's
  // little-endian bytes.
  const std::uint16_t be = qm_crypto::InternetChecksum(std::span(record, kUserInfoChecksumAt));
  // The swap turns 0xFBF4, for example, into 0xF4FB.
  return static_cast<std::uint16_t>((be >> 8) | (be << 8));
}

int decryptUserInfo(QmIoRequest* io, PgAdapter* a, std::uint8_t* record) {
  Say(io, kMsgTrace, "#%d decryptUserInfo ====>\n", Nic(a));
  std::uint8_t work[kUserInfoSize];
  std::memcpy(work, record, sizeof work);
  const KeySet keys = KeysOf(io);
  qm_crypto::AesContext ctx;
  qm_crypto::AesExpandDecryptKey(keys.key.data(), &ctx);
  Block chain = keys.iv;
  for (std::size_t at = 0; at < kUserInfoSize; at += chain.size()) {
    Block kept;
    // Decrypting in place overwrites the ciphertext that the next block is chained with, so it is
    // saved first.
    std::memcpy(kept.data(), work + at, kept.size());
    qm_crypto::AesProcessBlock(ctx, qm_crypto::kAesDecrypt, work + at, work + at);
    for (std::size_t i = 0; i < chain.size(); ++i) work[at + i] ^= chain[i];
    chain = kept;
  }
  const std::uint16_t computed = UserInfoChecksum(work);
  const std::uint16_t stored = StoredChecksum(work);
  Say(io, kMsgTrace, "#%d newChkSum = 0x%X, data[34] = 0x%X\n", Nic(a), computed, stored);
  // Returning before the copy back is what leaves the caller's record untouched.
  if (computed != stored) return 0;
  std::memcpy(record, work, sizeof work);
  Say(io, kMsgTrace, "#%d <==== decryptUserInfo\n", Nic(a));
  return 1;
}

void encryptUserInfo(QmIoRequest* io, PgAdapter* a, std::uint8_t* record) {
  Say(io, kMsgTrace, "#%d encryptUserInfo ====>\n", Nic(a));
  std::uint8_t work[kUserInfoSize];
  std::memcpy(work, record, sizeof work);
  // Has to precede the checksum, which covers byte 32.
  work[kUserInfoMarkerAt] = kUserInfoMarker;
  const std::uint16_t sum = UserInfoChecksum(work);
  work[kUserInfoChecksumAt] = static_cast<std::uint8_t>(sum);
  work[kUserInfoChecksumAt + 1] = static_cast<std::uint8_t>(sum >> 8);
  Say(io, kMsgTrace, "#%d newChkSum = 0x%X, data[34] = 0x%X\n", Nic(a), sum, sum);
  const KeySet keys = KeysOf(io);
  qm_crypto::AesContext ctx;
  qm_crypto::AesExpandEncryptKey(keys.key.data(), &ctx);
  const std::uint8_t* chain = keys.iv.data();
  for (std::size_t at = 0; at < kUserInfoSize; at += keys.iv.size()) {
    for (std::size_t i = 0; i < keys.iv.size(); ++i) work[at + i] ^= chain[i];
    qm_crypto::AesProcessBlock(ctx, qm_crypto::kAesEncrypt, work + at, work + at);
    // The next block is chained with the ciphertext just written. Pointing into the work buffer is
    // enough, as a finished block is not changed again.
    chain = work + at;
  }
  std::memcpy(record, work, sizeof work);
  Say(io, kMsgTrace, "#%d <==== encryptUserInfo\n", Nic(a));
}

}  // namespace otp
