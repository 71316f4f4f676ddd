// The user-information record against OpenSSL's AES-128-CBC and SHA-1 as the
// reference, with the key sets of both chip kinds.
#include "otpwriter/flash/user_info.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "otpwriter/core/print.h"
#include "platform/testing/hex_text.h"
#include "otpwriter/core/tests/test_util.h"

namespace otptest {
namespace {

using namespace otp;
using Record = std::vector<std::uint8_t>;
using plat::testing::HexDigits;
using plat::testing::HexText;

// Lower-case digits, so the expected strings in the tests must be lower case too.
std::string Hex(const std::uint8_t* p, std::size_t n) { return HexText({p, n}, HexDigits::kLower); }

Record Random(std::uint32_t seed) {
  Record r(kUserInfoSize);
  for (auto& b : r) {
    // The sequence is fixed by the seed, so a failure can be repeated; the arithmetic wraps at 32
    // bits. Seed 1 becomes 0x41C67EA6, and bits 16-23 give the first byte, 0xC6. The low bits are
    // passed over because they repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return r;
}

// The key and chaining start each chip kind must use, from the reference.
struct Keys {
  std::uint8_t key[16];
  std::uint8_t iv[16];
};
Keys ReferenceKeys(std::uint32_t chip) {
  Keys k{};
  if (chip == 0x4003) {
    std::uint8_t d[20];
    const char phrase[] = "HWPQ4@Vendrix&5182";
    // The length 18 leaves out the terminating null, which must not enter the digest.
    SHA1(reinterpret_cast<const unsigned char*>(phrase), 18, d);
    std::memcpy(k.key, d + 4, 16);
    std::memcpy(k.iv, "+=-_}{][|:;?><,.", 16);
  } else {
    std::memcpy(k.key, "~~tRoMbEl~~&&*%)", 16);
    std::memcpy(k.iv, "KOSMIRAXLFT9QBZU", 16);
  }
  return k;
}

Record ReferenceCbc(std::uint32_t chip, const Record& in, bool encrypt) {
  const Keys k = ReferenceKeys(chip);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  // OpenSSL may write up to one block more than the input length, hence the 16 spare bytes; the
  // resize below cuts the result to what was written.
  Record out(in.size() + 16);
  int n = 0;
  EVP_CipherInit_ex(c, EVP_aes_128_cbc(), nullptr, k.key, k.iv, encrypt ? 1 : 0);
  // With padding left on, decryption would hold back the last block. With it off, 64 bytes in give
  // 64 bytes out, and no final call is needed.
  EVP_CIPHER_CTX_set_padding(c, 0);
  EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(c);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Marker and checksum as the encryption sets them, by hand.
Record Sealed(Record plain) {
  // The marker goes in first because byte 32 is covered by the checksum.
  plain[32] = 0x7F;
  std::uint32_t sum = 0;
  for (int i = 0; i < 34; i += 2) sum += plain[i] | plain[i + 1] << 8;
  // Seventeen words can add up to more than 16 bits, and the first fold can itself leave a carry,
  // so there are two. The known record below sums to 0x20B02, folds to 0x0B04 and is complemented
  // to 0xF4FB.
  sum = (sum & 0xFFFF) + (sum >> 16);
  sum = (sum & 0xFFFF) + (sum >> 16);
  const std::uint16_t c = static_cast<std::uint16_t>(~sum);
  plain[34] = static_cast<std::uint8_t>(c);
  plain[35] = static_cast<std::uint8_t>(c >> 8);
  return plain;
}

class UserInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    io_.reset(new QmIoRequest{});
    // Tracing is switched on because several tests compare the console text.
    io_->MsgMask = kMsgNormal | kMsgTrace;
    adapter_.NicNumber = 0;
  }
  // The key set follows CurChipType at each call, so a test can change the chip between calls.
  void Chip(std::uint32_t chip) { io_->CurChipType = chip; }
  std::unique_ptr<QmIoRequest> io_;
  PgAdapter adapter_{};
  CapturedConsole console_;
};

// Pins the reference itself to a fixed value, since the other tests trust its key.
TEST_F(UserInfo, DashKeyIsDerivedFromThePassPhrase) {
  EXPECT_EQ(Hex(ReferenceKeys(0x4003).key, 16), "278966b50493f78a3cd3cba2c794ae57");
}

TEST_F(UserInfo, KnownRecordInBothKeySets) {
  struct Case {
    std::uint32_t chip;
    const char* firstBlock;
  } cases[] = {{0x4003, "00427b7fae0e0b5e2e84f7e284fce94f"}, {0x3101, "d2d3db24a3635cc645977f54b0ac84a4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    Chip(c.chip);
    Record r(kUserInfoSize, 0);
    std::memcpy(r.data(), "admin", 5);
    std::memcpy(r.data() + 16, "pass1234", 8);
    r[33] = 1;
    const Record plain = r;
    encryptUserInfo(io_.get(), &adapter_, r.data());
    EXPECT_EQ(Hex(r.data(), 16), c.firstBlock);
    EXPECT_EQ(r, ReferenceCbc(c.chip, Sealed(plain), true));
    // An assertion, because after a refused decryption the record would still hold ciphertext and
    // the comparisons below would mean nothing.
    ASSERT_EQ(decryptUserInfo(io_.get(), &adapter_, r.data()), 1);
    EXPECT_EQ(Hex(r.data() + 32, 4), "7f01fbf4");
    // Only name and password are compared with the input; encryption has set the marker and the
    // checksum behind them.
    EXPECT_EQ(std::memcmp(r.data(), plain.data(), 32), 0);
  }
  const std::string text = console_.Text();
  EXPECT_NE(text.find("#0 encryptUserInfo ====>\n#0 newChkSum = 0xF4FB, data[34] = 0xF4FB\n#0 <==== encryptUserInfo\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("#0 decryptUserInfo ====>\n#0 newChkSum = 0xF4FB, data[34] = 0xF4FB\n#0 <==== decryptUserInfo\n"),
            std::string::npos);
}

TEST_F(UserInfo, RebuiltEmptyRecordChecksum) {
  Record r(kUserInfoSize, 0);
  r[32] = 0x7F;
  r[33] = 1;
  // The only word that is not zero is bytes 32-33, 0x017F, and its complement is 0xFE80.
  EXPECT_EQ(UserInfoChecksum(r.data()), 0xFE80);
}

// Erased flash does not decrypt: the trace, 0, the record as it was.
TEST_F(UserInfo, ErasedRecordDoesNotDecrypt) {
  Chip(0x4003);
  Record r(kUserInfoSize, 0xFF);
  EXPECT_EQ(decryptUserInfo(io_.get(), &adapter_, r.data()), 0);
  EXPECT_EQ(r, Record(kUserInfoSize, 0xFF));
  EXPECT_NE(console_.Text().find("#0 newChkSum = 0x3DE4, data[34] = 0x5B0\n"), std::string::npos) << console_.Text();
  // The closing trace line is printed only after a good checksum, so it must be absent here.
  EXPECT_EQ(console_.Text().find("<==== decryptUserInfo"), std::string::npos);
}

// A stored record whose plain checksum is one bit off, in either key set and
// at any bit, is refused and left alone.
TEST_F(UserInfo, OneBitOffChecksumIsRefused) {
  for (std::uint32_t chip : {0x4003u, 0x3101u}) {
    Chip(chip);
    for (int bit = 0; bit < 16; ++bit) {
      Record plain = Sealed(Random(static_cast<std::uint32_t>(bit) + chip));
      // Bits 0-7 fall in byte 34 and bits 8-15 in byte 35; bit 11, for example, flips 0x08 in byte
      // 35. Bytes 0-33 stay intact, so the computed checksum does not move.
      plain[34 + bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
      // The reference does the encrypting, because encryptUserInfo would compute the checksum anew
      // and undo the flipped bit.
      const Record stored = ReferenceCbc(chip, plain, true);
      Record r = stored;
      EXPECT_EQ(decryptUserInfo(io_.get(), &adapter_, r.data()), 0) << chip << " bit " << bit;
      EXPECT_EQ(r, stored);
    }
  }
}

// Random records both ways against the reference; byte 33 and bytes 36-63 are
// carried through.
TEST_F(UserInfo, RandomRecordsMatchTheReference) {
  for (std::uint32_t chip : {0x4003u, 0x3101u}) {
    Chip(chip);
    for (std::uint32_t seed = 1; seed <= 100; ++seed) {
      const Record plain = Random(seed * 31 + chip);
      Record r = plain;
      encryptUserInfo(io_.get(), &adapter_, r.data());
      ASSERT_EQ(r, ReferenceCbc(chip, Sealed(plain), true)) << seed;
      ASSERT_EQ(ReferenceCbc(chip, r, false), Sealed(plain));
      ASSERT_EQ(decryptUserInfo(io_.get(), &adapter_, r.data()), 1);
      // The result equals the sealed record and not the input, whose random marker and checksum
      // bytes were overwritten.
      EXPECT_EQ(r, Sealed(plain));
      EXPECT_EQ(r[33], plain[33]);
      EXPECT_TRUE(std::equal(r.begin() + 36, r.end(), plain.begin() + 36));
    }
  }
}

// The two chip kinds store the same record differently; the other kind's key
// does not decrypt it.
TEST_F(UserInfo, KeySetsDiffer) {
  Record a = Random(7), b = a;
  Chip(0x4003);
  encryptUserInfo(io_.get(), &adapter_, a.data());
  Chip(0x3101);
  encryptUserInfo(io_.get(), &adapter_, b.data());
  EXPECT_NE(a, b);
  const Record stored = a;
  // The wrong key yields unrelated bytes, whose checksum could match by rare chance; the fixed
  // seed keeps the outcome the same in every run.
  EXPECT_EQ(decryptUserInfo(io_.get(), &adapter_, a.data()), 0);
  EXPECT_EQ(a, stored);
}

// Workers of a parallel run encrypt at once: each gets the same bytes.
TEST_F(UserInfo, SixteenThreadsAtOnce) {
  Chip(0x4003);
  // Messages are switched off so that the threads do not all write to the console.
  io_->MsgMask = 0;
  const Record plain = Random(42);
  const Record want = ReferenceCbc(0x4003, Sealed(plain), true);
  // All sixteen records exist before the first thread starts, so the vector never moves while a
  // thread holds a pointer into it.
  std::vector<Record> got(16, plain);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the joins below.
    threads.emplace_back([&, i] {
      QmIoRequest* copy = new QmIoRequest(*io_);
      PgAdapter a{};
      a.NicNumber = static_cast<std::uint32_t>(i);
      encryptUserInfo(copy, &a, got[static_cast<std::size_t>(i)].data());
      delete copy;
    });
  }
  for (auto& t : threads) t.join();
  for (const Record& g : got) EXPECT_EQ(g, want);
}

}  // namespace
}  // namespace otptest
