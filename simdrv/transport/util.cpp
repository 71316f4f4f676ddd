/*
 * Converts between text and bytes or numbers, splits and trims words, and polls a socket for a
 * hang-up. The hex parsers share HexDigit, and bad input comes back as an empty optional or false,
 * never as a partial value. ParseNumber hands 0x text to ParseHex, while ParseMac strips
 * separators and leaves the digits to ParseHexBytes. No state is kept between calls.
 */
#include "simdrv/transport/util.h"

#include <poll.h>

#include <cstdio>

#include <cctype>

namespace simdrv {

std::string HexUpper(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = HexDigit(text[2 * i]);
    int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::optional<std::uint64_t> ParseHex(std::string_view text, std::uint64_t max) {
  // A bare "0x" keeps its prefix, so its 'x' fails as a digit below.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // Sixteen digits fill 64 bits, so the shift below loses none; longer text is refused even when
  // it only adds leading zeros.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<std::uint64_t>(d);
  }
  if (v > max) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t max) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return ParseHex(text, max);
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap unnoticed: after
    // 1844674407370955161 a digit 5 still fits, a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (v > max) return std::nullopt;
  return v;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // Trailing blanks leave start at the end of the text, which must not add an empty word.
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: tolower is undefined for negative values other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ParseMac(const std::string& text, std::array<std::uint8_t, 6>* out) {
  std::string digits;
  for (char c : text) {
    // Separators are dropped wherever they stand, so "0011-2233:4455" is accepted too.
    if (c == ':' || c == '-') continue;
    digits += c;
  }
  auto bytes = ParseHexBytes(digits);
  if (!bytes || bytes->size() != 6) return false;
  std::copy(bytes->begin(), bytes->end(), out->begin());
  return true;
}

std::string MacText(const std::array<std::uint8_t, 6>& mac) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return buf;
}

bool PeerClosed(int fd) {
  // POLLRDHUP has to be requested; poll reports POLLHUP and POLLERR regardless.
  pollfd p{fd, POLLRDHUP, 0};
  // The zero timeout makes this return at once, and a failed poll counts as not closed.
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

}  // namespace simdrv
