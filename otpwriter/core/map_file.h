// Map files: a dump of a medium as hexadecimal text ("EF"/"EE" + chip file stem
// + ".map"), read either for the node ID it holds or, for the eFuse, as the
// image to program, in which every record must be one the tool knows.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/run_record.h"

namespace otp {

// Hexadecimal numbers separated by white space, read as "%X" reads them: an
// optional 0x, then digits. Values saturate so that no text overflows.
class NumberReader {
 public:
  explicit NumberReader(std::string_view text) : text_(text) {}

  // False at the end of the text or at text that is no number.
  bool Next(std::uint32_t& value) {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return false;
    std::size_t p = pos_;
    if (p + 1 < text_.size() && text_[p] == '0' && (text_[p + 1] == 'x' || text_[p + 1] == 'X') &&
        p + 2 < text_.size() && Digit(text_[p + 2]) >= 0)
      p += 2;
    if (Digit(text_[p]) < 0) return false;
    std::uint64_t v = 0;
    while (p < text_.size() && Digit(text_[p]) >= 0) {
      v = v * 16 + static_cast<std::uint64_t>(Digit(text_[p]));
      if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
      ++p;
    }
    pos_ = p;
    value = static_cast<std::uint32_t>(v);
    return true;
  }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
  static int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }
  std::string_view text_;
  std::size_t pos_ = 0;
};

// 0, 6 (format), 7 (no file), 64 (unknown content) or the patch reader's code.
PG_Status GetInfoFromMap(QmIoRequest* io, PgAdapter* adapter);

// Whether the map check knows a complete record of the eFuse image (by the
// current chip's register map and capability fields).
bool IsRecognisedMapRecord(const QmIoRequest* io, std::span<const std::uint8_t> image, const OtpRecord& record);

// The applying external patch of the eFuse table whose bytes stand at the
// complete record `r` (within the image and the area), and its slot; null when
// none does.
const ExtPatchSlot* FindPatchAt(const QmIoRequest* io, std::span<const std::uint8_t> image, std::size_t areaEnd,
                                const OtpRecord& r, std::uint32_t& slotIndex);
// The same in a medium's external patch table (kExtPatchSlots slots).
const ExtPatchSlot* FindPatchIn(const ExtPatchSlot* table, std::span<const std::uint8_t> image, std::size_t areaEnd,
                                const OtpRecord& r, std::uint32_t& slotIndex);

}  // namespace otp
