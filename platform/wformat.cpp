/*
 * Expands printf-style formats into a bounded buffer, with one template serving both char and
 * char16_t output. The public functions pass their arguments down to Format, which parses each
 * conversion, reads the matching argument and sends the text through a Sink that enforces the
 * capacity. Strings and characters are padded here, while numbers are rebuilt as a host format and
 * left to snprintf. Arguments must be read in format order and with the right type, since one
 * wrong read shifts those after it. WriteWide stands apart and puts finished wide text on a byte
 * stream.
 */
#include "platform/wformat.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/utf16.h"

namespace plat {
namespace {

// Collects output up to the capacity, dropping what does not fit.
template <typename CharT>
struct Sink {
  CharT* out;
  std::size_t capacity;
  std::size_t used = 0;
  void Put(CharT ch) {
    // One unit stays free for the terminator: with a capacity of 4, three units are stored and
    // Finish writes index 3. Writing used + 1 rather than capacity - 1 keeps a capacity of 0 from
    // wrapping round.
    if (used + 1 < capacity) out[used++] = ch;
  }
  void Finish() {
    if (capacity > 0) out[used] = 0;
  }
};

// Wide output needs the whole text in one call, because a UTF-8 sequence split over two calls
// would decode to U+FFFD instead of its character.
template <typename CharT>
void PutNarrowBytes(Sink<CharT>& sink, const char* text, std::size_t length) {
  if constexpr (std::is_same_v<CharT, char>) {
    for (std::size_t i = 0; i < length; ++i) sink.Put(text[i]);
  } else {
    for (char16_t ch : Utf8ToUtf16(std::string_view(text, length))) sink.Put(ch);
  }
}

template <typename CharT>
void PutWideUnits(Sink<CharT>& sink, const char16_t* text, std::size_t length) {
  if constexpr (std::is_same_v<CharT, char16_t>) {
    for (std::size_t i = 0; i < length; ++i) sink.Put(text[i]);
  } else {
    // Converted as a whole so that surrogate pairs stay together.
    std::string utf8 = Utf16ToUtf8(std::u16string_view(text, length));
    for (char ch : utf8) sink.Put(ch);
  }
}

template <typename CharT>
void Pad(Sink<CharT>& sink, int count) {
  for (int i = 0; i < count; ++i) sink.Put(static_cast<CharT>(' '));
}

// Width and precision are bounded so that a hostile format cannot ask for
// unbounded padding work.
constexpr int kMaxField = 4096;

// Tells the integer conversions which type to read from the arguments and how far to narrow it.
enum class Size { Default, Char, Short, Long32, Long64, Pointer, LongDouble };

template <typename CharT>
std::size_t Format(CharT* out, std::size_t capacity, const CharT* format, va_list args) {
  Sink<CharT> sink{out, capacity};
  constexpr bool kWideFormat = std::is_same_v<CharT, char16_t>;
  const CharT* p = format;
  // A null format gives an empty result.
  while (p && *p) {
    if (*p != '%') {
      sink.Put(*p++);
      continue;
    }
    // Kept so that an unknown or unfinished conversion can be printed again from its '%'.
    const CharT* start = p++;
    // Numbers hand these flags on to snprintf; strings, characters and pointers look only for '-'.
    std::string flags;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') flags.push_back(static_cast<char>(*p++));
    int width = -1;
    if (*p == '*') {
      width = va_arg(args, int);
      // A negative width from the arguments means left-aligned: -8 acts as '-' with width 8.
      if (width < 0) {
        flags.push_back('-');
        width = -width;
      }
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') {
        width = (width < 0 ? 0 : width) * 10 + (*p++ - '0');
        // Capping after each digit keeps the product from overflowing: 99999 reaches 9999, drops
        // to 4096, then 40969 drops to 4096 again.
        if (width > kMaxField) width = kMaxField;
      }
    }
    int precision = -1;
    if (*p == '.') {
      ++p;
      // A bare '.' means precision 0, so "%.s" prints no text.
      precision = 0;
      if (*p == '*') {
        // A negative value stays negative and so counts as no precision, as the tests for >= 0
        // further down expect.
        precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') {
          precision = precision * 10 + (*p++ - '0');
          if (precision > kMaxField) precision = kMaxField;
        }
      }
    }
    // Values taken through '*' have not passed the cap in the digit loops.
    if (width > kMaxField) width = kMaxField;
    if (precision > kMaxField) precision = kMaxField;

    // A length modifier can set two things: size matters to integers, stringWidth to strings and
    // characters. The conversion letter, read later, decides which one is used.
    Size size = Size::Default;
    int stringWidth = 0;  // 1 narrow, 2 wide, 0 by the conversion letter
    if (*p == 'h') {
      ++p;
      size = Size::Short;
      stringWidth = 1;
      if (*p == 'h') {
        ++p;
        size = Size::Char;
      }
    } else if (*p == 'l') {
      ++p;
      size = Size::Long32;
      stringWidth = 2;
      if (*p == 'l') {
        ++p;
        size = Size::Long64;
      }
    } else if (*p == 'w') {
      ++p;
      stringWidth = 2;
    } else if (*p == 'L') {
      ++p;
      size = Size::LongDouble;
    } else if (*p == 'z' || *p == 't' || *p == 'j') {
      size = (*p == 'j') ? Size::Long64 : Size::Pointer;
      ++p;
    } else if (*p == 'I') {
      // The tests stop at the first mismatch, so a format ending after 'I' is not read past its
      // terminator.
      if (p[1] == '6' && p[2] == '4') {
        p += 3;
        size = Size::Long64;
      } else if (p[1] == '3' && p[2] == '2') {
        p += 3;
        size = Size::Long32;
      } else {
        ++p;
        size = Size::Pointer;
      }
    }

    const CharT conv = *p;
    if (conv == 0) {
      // A lone '%' at the end is printed as it stands.
      for (const CharT* q = start; q < p; ++q) sink.Put(*q);
      break;
    }
    ++p;
    const bool left = flags.find('-') != std::string::npos;

    switch (conv) {
      case '%':
        sink.Put(static_cast<CharT>('%'));
        break;
      case 's':
      case 'S': {
        // Without a modifier, 's' follows the format's own width and 'S' takes the other: in a
        // narrow format 'S' gives false == false, hence wide.
        bool wide = stringWidth == 2 || (stringWidth == 0 && ((conv == 's') == kWideFormat));
        std::size_t length;
        if (wide) {
          const char16_t* s = va_arg(args, const char16_t*);
          if (!s) s = u"(null)";
          // The precision also bounds the read, so text without a terminator can be printed when a
          // precision covers its length.
          length = U16Length(s, precision >= 0 ? static_cast<std::size_t>(precision) : SIZE_MAX);
          // The width is counted in units of the argument, before any conversion to the output's
          // encoding.
          int pad = width > static_cast<int>(length) ? width - static_cast<int>(length) : 0;
          if (!left) Pad(sink, pad);
          PutWideUnits(sink, s, length);
          if (left) Pad(sink, pad);
        } else {
          const char* s = va_arg(args, const char*);
          if (!s) s = "(null)";
          length = U8Length(s, precision >= 0 ? static_cast<std::size_t>(precision) : SIZE_MAX);
          int pad = width > static_cast<int>(length) ? width - static_cast<int>(length) : 0;
          if (!left) Pad(sink, pad);
          PutNarrowBytes(sink, s, length);
          if (left) Pad(sink, pad);
        }
        break;
      }
      case 'c':
      case 'C': {
        bool wide = stringWidth == 2 || (stringWidth == 0 && ((conv == 'c') == kWideFormat));
        // Both kinds of character arrive as int, because variadic arguments of smaller integer
        // types are promoted.
        int value = va_arg(args, int);
        int pad = width > 1 ? width - 1 : 0;
        if (!left) Pad(sink, pad);
        if (wide) {
          char16_t ch = static_cast<char16_t>(value);
          PutWideUnits(sink, &ch, 1);
        } else {
          char ch = static_cast<char>(value);
          if constexpr (kWideFormat) {
            // Going through unsigned char stops sign extension: byte E9 becomes 00E9, not FFE9.
            // The UTF-8 converter would turn this lone byte into U+FFFD.
            sink.Put(static_cast<char16_t>(static_cast<unsigned char>(ch)));
          } else {
            sink.Put(ch);
          }
        }
        if (left) Pad(sink, pad);
        break;
      }
      case 'n':
        // Writing through a pointer taken from the arguments is never done.
        (void)va_arg(args, void*);
        break;
      case 'p': {
        void* ptr = va_arg(args, void*);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%016llX",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(ptr)));
        std::size_t length = std::strlen(buf);
        int pad = width > static_cast<int>(length) ? width - static_cast<int>(length) : 0;
        if (!left) Pad(sink, pad);
        PutNarrowBytes(sink, buf, length);
        if (left) Pad(sink, pad);
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        std::string conversion = "%" + flags;
        if (width >= 0) conversion += std::to_string(width);
        if (precision >= 0) conversion += "." + std::to_string(precision);
        const bool isFloat = !(conv == 'd' || conv == 'i' || conv == 'u' || conv == 'o' || conv == 'x' || conv == 'X');
        // Width and precision are at most 4096 each, and the largest double has 309 digits before
        // the point, so the longest result fits.
        std::string buf(static_cast<std::size_t>(2 * kMaxField + 512), '\0');
        int n = 0;
        if (isFloat) {
          conversion.push_back(static_cast<char>(conv));
          // The size is not consulted here: a double is read with or without 'L'.
          double v = va_arg(args, double);
          n = std::snprintf(buf.data(), buf.size(), conversion.c_str(), v);
        } else {
          const bool isSigned = conv == 'd' || conv == 'i';
          // Every integer is widened to 64 bits first, so one host modifier serves all sizes and
          // Windows spellings such as I64 never reach snprintf.
          conversion += "ll";
          conversion.push_back(static_cast<char>(conv));
          unsigned long long bits = 0;
          long long sbits = 0;
          switch (size) {
            case Size::Long64:
              if (isSigned) sbits = va_arg(args, long long);
              else bits = va_arg(args, unsigned long long);
              break;
            case Size::Pointer:
              if (isSigned) sbits = static_cast<long long>(va_arg(args, std::intptr_t));
              else bits = static_cast<unsigned long long>(va_arg(args, std::uintptr_t));
              break;
            case Size::Short:
              // The argument is read as int and then cut to its low 16 bits: 70000 with "%hd"
              // prints 4464.
              if (isSigned) sbits = static_cast<short>(va_arg(args, int));
              else bits = static_cast<unsigned short>(va_arg(args, unsigned int));
              break;
            case Size::Char:
              if (isSigned) sbits = static_cast<signed char>(va_arg(args, int));
              else bits = static_cast<unsigned char>(va_arg(args, unsigned int));
              break;
            default:  // int and Windows long: 32 bits
              if (isSigned) sbits = va_arg(args, int);
              else bits = va_arg(args, unsigned int);
              break;
          }
          n = isSigned ? std::snprintf(buf.data(), buf.size(), conversion.c_str(), sbits)
                       : std::snprintf(buf.data(), buf.size(), conversion.c_str(), bits);
        }
        // snprintf returns the length it wanted to write, or a negative number on failure, in
        // which case nothing is printed.
        if (n > 0) PutNarrowBytes(sink, buf.data(), std::min(static_cast<std::size_t>(n), buf.size() - 1));
        break;
      }
      default:
        // An unknown conversion is printed as it stands.
        for (const CharT* q = start; q < p; ++q) sink.Put(*q);
        break;
    }
  }
  sink.Finish();
  // The terminator is not counted, and neither are units dropped for lack of room.
  return sink.used;
}

}  // namespace

std::size_t VFormatNarrow(char* out, std::size_t capacity, const char* format, va_list args) {
  va_list copy;
  // Working on a copy leaves the caller's list where it was, so the caller can format again from
  // it.
  va_copy(copy, args);
  std::size_t n = Format<char>(out, capacity, format, copy);
  va_end(copy);
  return n;
}

std::size_t VFormatWide(char16_t* out, std::size_t capacity, const char16_t* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  std::size_t n = Format<char16_t>(out, capacity, format, copy);
  va_end(copy);
  return n;
}

std::size_t FormatNarrow(char* out, std::size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::size_t n = VFormatNarrow(out, capacity, format, args);
  va_end(args);
  return n;
}

std::size_t FormatWide(char16_t* out, std::size_t capacity, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::size_t n = VFormatWide(out, capacity, format, args);
  va_end(args);
  return n;
}

bool WriteWide(std::FILE* stream, const char16_t* text, std::size_t length) {
  if (!stream) return false;
  bool ascii = true;
  // Stops at the first unit that is not ASCII; empty text counts as ASCII and succeeds without a
  // write.
  for (std::size_t i = 0; i < length && ascii; ++i) ascii = text[i] < 0x80;
  if (ascii) {
    // ASCII units are the same in UTF-8, so they are narrowed in pieces of 256 without building a
    // string. Text of 600 units goes out as 256, 256 and 88.
    char buf[256];
    std::size_t done = 0;
    while (done < length) {
      std::size_t chunk = std::min(length - done, sizeof buf);
      for (std::size_t i = 0; i < chunk; ++i) buf[i] = static_cast<char>(text[done + i]);
      if (std::fwrite(buf, 1, chunk, stream) != chunk) return false;
      done += chunk;
    }
    return true;
  }
  std::string utf8 = Utf16ToUtf8(std::u16string_view(text, length));
  return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
}

}  // namespace plat
