// Small text helpers of the front end (first/last n characters, blanks).
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace otpui {

// The first or last n characters; the whole text when shorter, empty for n < 0.
std::string Left(std::string_view text, long n);
std::string Right(std::string_view text, long n);
std::string RemoveBlanks(std::string_view text);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A decimal number from the leading digits (after blanks and a sign); 0 for none.
int LeadingDecimal(std::string_view text);
std::string ToLowerAscii(std::string text);
std::string ToUpperAscii(std::string text);
// Joins a folder and a Windows-style relative name ("..\\X", "ErrMessage\\Y").
std::string JoinPath(const std::string& folder, std::string_view name);

}  // namespace otpui

namespace otpui {
// The first two hexadecimal digits of `text` as one character (Latin-1, in
// UTF-8); the empty text for a zero byte.
std::string HexPairToChar(std::string_view text);
}  // namespace otpui
