/*
 * Expands 16-byte keys into round-key schedules and runs single blocks through them by table
 * lookup. Both expansions build the shared g_tables before using them; AesProcessBlock reads the
 * tables without building them, so its context has to come from an expansion first. The context
 * does not record its direction, so the caller must pass the mode that matches the expansion used.
 * State and round keys are four big-endian words, one per column, with row 0 in the top byte.
 */
#include "platform/crypto/aes128.h"

#include <mutex>

namespace qm_crypto {
namespace {

struct AesTables {
  std::uint8_t sbox[256];
  std::uint8_t inverse[256];
  std::uint32_t te[4][256];  // SubBytes and MixColumns of one byte, by row
  std::uint32_t td[4][256];  // InvSubBytes and InvMixColumns of one byte, by row
  std::uint32_t rcon[kAes128Rounds];
};

AesTables g_tables;
std::once_flag g_tablesOnce;

// Multiplies by x in the field: a bit shifted out of the top is reduced by XORing 0x1B, so 0x57
// gives 0xAE and 0x80 gives 0x1B.
std::uint8_t XTime(std::uint8_t x) { return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Product in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
std::uint8_t Mul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t p = 0;
  while (b) {
    if (b & 1) p ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return p;
}

std::uint8_t Rotl8(std::uint8_t v, int n) { return static_cast<std::uint8_t>((v << n) | (v >> (8 - n))); }
// The zero case is separate because shifting a 32-bit value by 32 is undefined.
std::uint32_t Ror32(std::uint32_t v, int n) { return n == 0 ? v : (v >> n) | (v << (32 - n)); }

std::uint32_t Word(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  return (std::uint32_t{b0} << 24) | (std::uint32_t{b1} << 16) | (std::uint32_t{b2} << 8) | b3;
}

void Build() {
  AesTables& t = g_tables;
  // Multiplicative inverses through powers of the generator 3.
  std::uint8_t power[255];
  std::uint8_t log[256] = {};
  std::uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    power[i] = x;
    log[x] = static_cast<std::uint8_t>(i);
    // Multiplies x by 3 (x plus 2x), giving 1, 3, 5, 15 and so on through all 255 non-zero values
    // before repeating.
    x = static_cast<std::uint8_t>(x ^ XTime(x));
  }
  for (int v = 0; v < 256; ++v) {
    // The inverse of 3^k is 3^(255-k). The modulo keeps v = 1 (log 0) at index 0 instead of 255,
    // past the end. Zero has no logarithm and maps to itself.
    const std::uint8_t inv = v == 0 ? 0 : power[(255 - log[v]) % 255];
    // For v = 1 the rotations XOR to 0x1F, and 0x63 turns that into 0x7C; v = 0 gives 0x63 itself.
    const std::uint8_t s = static_cast<std::uint8_t>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^
                                                     Rotl8(inv, 4) ^ 0x63);
    t.sbox[v] = s;
    t.inverse[s] = static_cast<std::uint8_t>(v);
  }
  // Needs a second pass: inverse is filled in S-box order and is complete only after the loop
  // above.
  for (int v = 0; v < 256; ++v) {
    const std::uint8_t s = t.sbox[v];
    const std::uint8_t i = t.inverse[v];
    // The column that a row 0 byte contributes; rows 1 to 3 use it rotated right by r bytes. For v
    // = 0, s is 0x63, so te[0][0] is 0xC66363A5 and te[1][0] is 0xA5C66363.
    const std::uint32_t e = Word(Mul(s, 2), s, s, Mul(s, 3));
    const std::uint32_t d = Word(Mul(i, 14), Mul(i, 9), Mul(i, 13), Mul(i, 11));
    for (int r = 0; r < 4; ++r) {
      t.te[r][v] = Ror32(e, 8 * r);
      t.td[r][v] = Ror32(d, 8 * r);
    }
  }
  std::uint8_t rc = 1;
  for (int r = 0; r < kAes128Rounds; ++r) {
    t.rcon[r] = std::uint32_t{rc} << 24;
    rc = XTime(rc);
  }
}

std::uint32_t LoadBe32(const std::uint8_t* p) { return Word(p[0], p[1], p[2], p[3]); }

void StoreBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint8_t B(std::uint32_t w, int n) { return static_cast<std::uint8_t>(w >> (24 - 8 * n)); }

std::uint32_t SubWord(std::uint32_t w) {
  const std::uint8_t* s = g_tables.sbox;
  return Word(s[B(w, 0)], s[B(w, 1)], s[B(w, 2)], s[B(w, 3)]);
}

}  // namespace

void AesBuildTables() { std::call_once(g_tablesOnce, Build); }

void AesExpandEncryptKey(const std::uint8_t* key, AesContext* ctx) {
  AesBuildTables();
  ctx->rounds = kAes128Rounds;
  std::uint32_t* w = ctx->roundKeys.data();
  for (int i = 0; i < 4; ++i) w[i] = LoadBe32(key + 4 * i);
  for (int i = 4; i < 4 * (kAes128Rounds + 1); ++i) {
    std::uint32_t temp = w[i - 1];
    // The first word of each round key is rotated left one byte, substituted and XORed with the
    // round constant; i = 4 takes rcon[0] and i = 40 takes rcon[9].
    if (i % 4 == 0) temp = SubWord((temp << 8) | (temp >> 24)) ^ g_tables.rcon[i / 4 - 1];
    w[i] = w[i - 4] ^ temp;
  }
}

void AesExpandDecryptKey(const std::uint8_t* key, AesContext* ctx) {
  AesContext enc;
  AesExpandEncryptKey(key, &enc);
  ctx->rounds = enc.rounds;
  const AesTables& t = g_tables;
  for (int r = 0; r <= enc.rounds; ++r) {
    for (int c = 0; c < 4; ++c) {
      std::uint32_t w = enc.roundKeys[4 * (enc.rounds - r) + c];
      // The outer two round keys stay as they are, since no InvMixColumns step lies between them
      // and the state.
      if (r > 0 && r < enc.rounds) {
        // InvMixColumns: the inverse tables undo the S-box they start with.
        w = t.td[0][t.sbox[B(w, 0)]] ^ t.td[1][t.sbox[B(w, 1)]] ^ t.td[2][t.sbox[B(w, 2)]] ^
            t.td[3][t.sbox[B(w, 3)]];
      }
      ctx->roundKeys[4 * r + c] = w;
    }
  }
}

void AesProcessBlock(const AesContext& ctx, AesMode mode, const std::uint8_t* in, std::uint8_t* out) {
  const AesTables& t = g_tables;
  const std::uint32_t* rk = ctx.roundKeys.data();
  std::uint32_t s[4];
  for (int c = 0; c < 4; ++c) s[c] = LoadBe32(in + 4 * c) ^ rk[c];
  // Column c of the next state takes row r from column c + r (encryption) or
  // c - r (decryption) of this one: ShiftRows and its inverse.
  const bool enc = mode == kAesEncrypt;
  const auto& table = enc ? t.te : t.td;
  const std::uint8_t* last = enc ? t.sbox : t.inverse;
  // The mask also wraps negative differences: for column 0, row 1 comes from column 1 when
  // encrypting and from column 3 (-1 & 3) when decrypting.
  auto from = [enc](int c, int r) { return enc ? (c + r) & 3 : (c - r) & 3; };
  for (int round = 1; round < ctx.rounds; ++round) {
    // A separate array, because every new column reads bytes from all four old ones.
    std::uint32_t n[4];
    for (int c = 0; c < 4; ++c) {
      n[c] = table[0][B(s[from(c, 0)], 0)] ^ table[1][B(s[from(c, 1)], 1)] ^ table[2][B(s[from(c, 2)], 2)] ^
             table[3][B(s[from(c, 3)], 3)] ^ rk[4 * round + c];
    }
    for (int c = 0; c < 4; ++c) s[c] = n[c];
  }
  // The last round has no MixColumns, so it uses the plain S-box or its inverse instead of the
  // combined tables.
  std::uint32_t n[4];
  for (int c = 0; c < 4; ++c) {
    n[c] = Word(last[B(s[from(c, 0)], 0)], last[B(s[from(c, 1)], 1)], last[B(s[from(c, 2)], 2)],
                last[B(s[from(c, 3)], 3)]) ^
           rk[4 * ctx.rounds + c];
  }
  for (int c = 0; c < 4; ++c) StoreBe32(out + 4 * c, n[c]);
}

}  // namespace qm_crypto
