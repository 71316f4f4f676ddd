// The serial-number text of a CFG file's SN line, as the tool reads it: three
// values, each starting with two hexadecimal digits (their case aside), the
// rest of each value ignored, nothing after the third. The tool and the
// dialog both read it here, so the dialog saves only what the tool takes.
#pragma once

#include <optional>
#include <cstdint>
#include <string_view>

namespace plat {

// The six digits (upper case) of `values`, the text after the SN line's '='
// (a line end may close it). False when the text is no such serial number.
bool ReadSerialDigits(std::string_view values, char digits[6]);

// The serial number of `values` as a number (its six hexadecimal digits).
std::optional<std::uint32_t> SerialTextNumber(std::string_view values);

}  // namespace plat
