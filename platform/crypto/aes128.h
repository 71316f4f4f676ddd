// AES-128 (the advanced encryption standard with a 128-bit key, 10 rounds)
// on single 16-byte blocks, computed from lookup tables: the S-box, its
// inverse and the four combined round tables of each direction. The tables are
// process-wide, built once from the field arithmetic (polynomial 0x11B, affine
// constant 0x63) under a one-time guard, so threads may expand keys and
// process blocks at once. Decryption uses the equivalent inverse cipher.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qm_crypto {

inline constexpr std::size_t kAesBlockSize = 16;
inline constexpr std::size_t kAes128KeySize = 16;
inline constexpr int kAes128Rounds = 10;

// One expanded key: the round keys as big-endian words, in the order the
// direction uses them.
struct AesContext {
  int rounds = 0;
  std::array<std::uint32_t, 4 * (kAes128Rounds + 1)> roundKeys{};
};

enum AesMode : int { kAesEncrypt = 0, kAesDecrypt = 1 };

// Builds the process-wide tables if they are not built yet (the expansions
// call it; calling it again costs nothing).
void AesBuildTables();
// The encryption schedule of `key`.
void AesExpandEncryptKey(const std::uint8_t* key, AesContext* ctx);
// The decryption schedule of the equivalent inverse cipher: the encryption
// schedule in reverse round order, InvMixColumns applied to the inner round
// keys.
void AesExpandDecryptKey(const std::uint8_t* key, AesContext* ctx);
// One block through the schedule of `ctx` in direction `mode`; `in` and `out`
// may be the same buffer.
void AesProcessBlock(const AesContext& ctx, AesMode mode, const std::uint8_t* in, std::uint8_t* out);

}  // namespace qm_crypto
