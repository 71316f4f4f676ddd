// A text file as the C runtime's 160-character line reads see it.
#pragma once

#include <string_view>
#include <vector>

namespace otp {

// The pieces that successive reads of at most `size` - 1 characters return:
// each ends after its line feed or after `size` - 1 characters.
std::vector<std::string_view> SplitLineReads(std::string_view text, std::size_t size);

}  // namespace otp
