/*
 * Exercises printf-style formatting under Windows rules, for char16_t and for char output. The
 * helpers W and N hand their variable arguments to the va_list functions and cut the result at the
 * returned count, so a wrong count shows up as a wrong string. The capacity test calls the
 * variadic forms directly with small buffers, and the last test reads back the raw bytes that wide
 * text leaves in a file.
 */
#include "platform/wformat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::u16string W(const char16_t* format, ...) {
  char16_t buf[256];
  va_list args;
  va_start(args, format);
  std::size_t n = plat::VFormatWide(buf, sizeof buf / sizeof buf[0], format, args);
  va_end(args);
  return std::u16string(buf, n);
}

std::string N(const char* format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  std::size_t n = plat::VFormatNarrow(buf, sizeof buf, format, args);
  va_end(args);
  return std::string(buf, n);
}

TEST(WFormat, WideFormatsTakeWideForLowerSAndNarrowForUpperS) {
  EXPECT_EQ(W(u"%s|%S|%ws|%hs|%ls", u"wide", "narrow", u"ws", "hs", u"ls"), u"wide|narrow|ws|hs|ls");
  EXPECT_EQ(W(u"%c%C%wc%hc", u'A', 'b', u'C', 'd'), u"AbCd");
  EXPECT_EQ(W(u"[%-6s][%6S][%.2s]", u"ab", "cd", u"xyz"), u"[ab    ][    cd][xy]");
}

TEST(WFormat, NarrowFormatsTakeNarrowForLowerSAndWideForUpperS) {
  EXPECT_EQ(N("%s|%S|%ws|%hs", "narrow", u"wide", u"ws", "hs"), "narrow|wide|ws|hs");
  EXPECT_EQ(N("%c%C", 'a', u'B'), "aB");
  EXPECT_EQ(N("%s", static_cast<const char*>(nullptr)), "(null)");
}

TEST(WFormat, NumbersFollowTheWindowsSizes) {
  EXPECT_EQ(N("#%02X Result = 0x%02X", 11u, 13u), "#0B Result = 0x0D");
  EXPECT_EQ(N("%d %u %x %5.2f %%", -3, 4000000000u, 255u, 2.5), "-3 4000000000 ff  2.50 %");
  // %l is 32 bits as on Windows; %ll and %I64 are 64.
  EXPECT_EQ(N("%ld %lX %llu %I64X", -7, 0xABCDu, 18446744073709551615ull, 0x1122334455667788ull),
            "-7 ABCD 18446744073709551615 1122334455667788");
  // The h and hh sizes cut the argument before it is printed: 0x12345 keeps 0x2345, and 0x1FF
  // keeps 0xFF, which is 255. A precision of 4 pads 1A with zeros to 001A.
  EXPECT_EQ(N("%hX %hhu %4.4X %2.2X", 0x12345u, 0x1FFu, 0x1Au, 0x5u), "2345 255 001A 05");
  EXPECT_EQ(W(u"%d-%04X", 42, 0xBEEFu), u"42-BEEF");
}

TEST(WFormat, PointerIsSixteenUpperCaseDigits) {
  EXPECT_EQ(N("0x%p", reinterpret_cast<void*>(0xABCDEF0ull)), "0x000000000ABCDEF0");
}

TEST(WFormat, OutputIsCutAtTheCapacityAndAlwaysTerminated) {
  char buf[8];
  std::size_t n = plat::FormatNarrow(buf, sizeof buf, "%s and more", "a long path name");
  // Seven characters and the terminator fill the 8 bytes. The count is what was stored, not the
  // full length snprintf would return.
  EXPECT_EQ(n, 7u);
  EXPECT_STREQ(buf, "a long ");
  char16_t wbuf[4];
  n = plat::FormatWide(wbuf, 4, u"%s", u"abcdef");
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::u16string(wbuf), u"abc");
  // Huge widths are bounded, not honoured without limit.
  char small[16];
  n = plat::FormatNarrow(small, sizeof small, "%999999999d|", 1);
  EXPECT_EQ(n, 15u);
}

TEST(WFormat, PercentNWritesNothingAndUnknownConversionsStayAsText) {
  int target = 77;
  EXPECT_EQ(N("a%nb", &target), "ab");
  EXPECT_EQ(target, 77);
  EXPECT_EQ(N("%y|%"), "%y|%");
}

TEST(WFormat, WideTextGoesOnAByteStreamAsUtf8) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const char16_t text[] = u"ab\u00FC\n";
  // The 4 counts char16_t units without the terminator; five bytes come back, as U+00FC takes two.
  ASSERT_TRUE(plat::WriteWide(f, text, 4));
  std::rewind(f);
  char buf[16] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "ab\xC3\xBC\n");
}

}  // namespace
