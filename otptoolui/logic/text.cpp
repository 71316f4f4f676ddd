/*
 * Builds small strings and numbers for the dialog code and keeps no state between calls. Inputs
 * are left alone and the result is a new value. Format measures its output before writing it, and
 * JoinPath turns a Windows-style name into a path with forward slashes.
 */
#include "otptoolui/logic/text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace otpui {

std::string Left(std::string_view text, long n) {
  if (n < 0) return {};
  return std::string(text.substr(0, static_cast<std::size_t>(n)));
}

std::string Right(std::string_view text, long n) {
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) >= text.size()) return std::string(text);
  return std::string(text.substr(text.size() - static_cast<std::size_t>(n)));
}

std::string RemoveBlanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out.push_back(c);
  return out;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures. It consumes its argument list, so it runs on a copy and leaves
  // args for the second pass; a negative n, an error, gives the empty text.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    std::vector<char> buf(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    out.assign(buf.data(), static_cast<std::size_t>(n));
  }
  va_end(args);
  return out;
}

int LeadingDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;  // bounded: a longer number saturates
  }
  return static_cast<int>(negative ? -value : value);
}

std::string ToLowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string ToUpperAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string rel(name);
  for (char& c : rel)
    if (c == '\\') c = '/';
  // A name with a leading slash ignores the folder; otherwise "..\X" under "/a/b" gives
  // "/a/b/../X", with the dots left in place.
  if (!rel.empty() && rel.front() == '/') return rel;
  return folder + "/" + rel;
}

}  // namespace otpui
