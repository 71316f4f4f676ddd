/*
 * Pins down the UTF-16 helpers at their edges: conversion there and back, a length scan that stops
 * at its bound, and a copy into a fixed field that fits whole or changes nothing.
 */
#include "platform/utf16.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf16, RoundTripsAsciiAndSurrogates) {
  const std::string samples[] = {"QuelMar USB GbE", "", "Gr\xC3\xBC\xC3\x9F" "e", "\xF0\x9F\x98\x80"};
  for (const std::string& s : samples) EXPECT_EQ(plat::Utf16ToUtf8(plat::Utf8ToUtf16(s)), s);
  // One code point above U+FFFF: four UTF-8 bytes, but two UTF-16 units.
  EXPECT_EQ(plat::Utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u);
}

TEST(Utf16, LengthNeverReadsPastTheBound) {
  const char16_t unterminated[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(plat::U16Length(unterminated, 3), 3u);
  EXPECT_EQ(plat::U16Length(u"ab", 10), 2u);
  EXPECT_EQ(plat::U16Length(nullptr, 10), 0u);
}

TEST(Utf16, CopyToFieldRefusesWhatDoesNotFitWithItsTerminator) {
  char16_t field[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_FALSE(plat::CopyToField(field, 4, u"abcd"));
  EXPECT_EQ(field[0], u'x');  // untouched on refusal
  EXPECT_TRUE(plat::CopyToField(field, 4, u"abc"));
  EXPECT_EQ(std::u16string(field), u"abc");
  EXPECT_TRUE(plat::CopyToField(field, 4, u"a"));
  EXPECT_EQ(field[1], 0);
  EXPECT_EQ(field[3], 0);
}

}  // namespace
