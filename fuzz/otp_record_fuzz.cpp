// The OTP record chain: the walker over any bytes, for every format version,
// start and area end (also past the buffer), with the value, mailbox and
// version decoders on every record it gives.
#include <algorithm>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "otpwriter/core/otp_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qmfuzz::Input in(data, size);
  const std::uint8_t version = static_cast<std::uint8_t>(in.U8() % 8);
  const std::size_t start = in.U16();
  const std::size_t areaEnd = in.U16();
  const std::vector<std::uint8_t> buffer = in.Rest();
  otp::OtpChainWalker walker(version, buffer, start % (buffer.size() + 3), areaEnd);
  otp::OtpRecord r;
  otp::OtpRecord previous{};
  int steps = 0;
  while (walker.Next(r)) {
    // Every record takes at least one byte: the walk must end.
    if (++steps > static_cast<int>(buffer.size()) + 2) __builtin_trap();
    std::uint8_t value[600];
    otp::OtpRecordMatchValue(buffer, r, value);
    otp::MailboxWrite m;
    otp::DecodeMailboxRecord(buffer, r, m);
    otp::PgVersion v;
    otp::DecodePgVersionRecord(buffer, r, 0xE818, v);
    otp::OtpRecordsMatch(r, previous);
    if (r.complete) {
      if (r.pos + r.length > std::min(areaEnd, buffer.size())) __builtin_trap();
      if (r.dataOffset + r.dataLength > buffer.size()) __builtin_trap();
    }
    previous = r;
  }
  return 0;
}
