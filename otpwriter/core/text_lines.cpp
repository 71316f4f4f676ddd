/*
 * Cuts a text into views, without copying, at line feeds or a length limit.
 */
#include "otpwriter/core/text_lines.h"

namespace otp {

std::vector<std::string_view> SplitLineReads(std::string_view text, std::size_t size) {
  std::vector<std::string_view> pieces;
  // Sizes 0 and 1 still give 1, so `pos` advances and the loop ends.
  const std::size_t most = size > 1 ? size - 1 : 1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t n = 0;
    while (n < most && pos + n < text.size()) {
      ++n;
      if (text[pos + n - 1] == '\n') break;
    }
    pieces.push_back(text.substr(pos, n));
    pos += n;
  }
  return pieces;
}

}  // namespace otp
