/*
 * Converts text between UTF-8 and UTF-16, and measures or fills text buffers of limited size. Each
 * converter decodes one code point at a time and encodes it again at once. Neither reports an
 * error: a UTF-8 sequence cut short or an unpaired UTF-16 surrogate becomes U+FFFD in the output.
 * The functions share no state.
 */
#include "platform/utf16.h"

#include <cstring>

namespace plat {

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // These defaults serve a stray continuation byte or a sequence cut off by the end of input:
    // one U+FFFD, then decoding resumes at the very next byte, so E2 82 at the end gives two.
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
      cp = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      len = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
      cp = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6 |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      len = 3;
    } else if ((c & 0xF8) == 0xF0 && i + 3 < s.size()) {
      cp = (c & 0x07u) << 18 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12 |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6 | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
      len = 4;
    }
    i += len;
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      // U+1F600 less 0x10000 is 0xF600, which splits into D83D and DE00.
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp > 0xFFFF ? 0xFFFD : cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // U+20AC becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::size_t U16Length(const char16_t* text, std::size_t max) {
  std::size_t n = 0;
  if (!text) return 0;
  while (n < max && text[n] != 0) ++n;
  return n;
}

// Counts bytes, not characters: a two-byte UTF-8 letter counts as 2.
std::size_t U8Length(const char* text, std::size_t max) {
  std::size_t n = 0;
  if (!text) return 0;
  while (n < max && text[n] != 0) ++n;
  return n;
}

bool CopyToField(char16_t* field, std::size_t capacity, std::u16string_view text) {
  // Equality is refused too, because one unit is kept for the terminator: a capacity of 8 takes at
  // most 7 units.
  if (capacity == 0 || text.size() >= capacity) return false;
  std::memset(field, 0, capacity * sizeof(char16_t));
  // An empty view may hold a null pointer, which memcpy must not be given.
  if (!text.empty()) std::memcpy(field, text.data(), text.size() * sizeof(char16_t));
  return true;
}

}  // namespace plat
