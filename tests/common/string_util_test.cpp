// SPDX-License-Identifier: LGPL-2.1-or-later
// The shared string helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/string_util.h"
#include "support/printable_text.h"

namespace {

TEST(StringUtil, StartsWith) {
    EXPECT_TRUE(zelk::StartsWith("/etc/qel", "/etc/"));
    EXPECT_TRUE(zelk::StartsWith("/etc/", "/etc/"));
    EXPECT_TRUE(zelk::StartsWith("", ""));
    EXPECT_FALSE(zelk::StartsWith("/etc", "/etc/"));
    EXPECT_FALSE(zelk::StartsWith("/ETC/", "/etc/"));
    EXPECT_FALSE(zelk::StartsWith("x/etc/", "/etc/"));
    EXPECT_TRUE(zelk::StartsWith(std::string("a\0b", 3), std::string("a\0", 2)));
}

TEST(StringUtil, EndsWith) {
    EXPECT_TRUE(zelk::EndsWith("x.mode", ".mode"));
    EXPECT_TRUE(zelk::EndsWith(".mode", ".mode"));
    EXPECT_TRUE(zelk::EndsWith("", ""));
    EXPECT_FALSE(zelk::EndsWith("mode", ".mode"));
    EXPECT_FALSE(zelk::EndsWith("x.MODE", ".mode"));
    EXPECT_FALSE(zelk::EndsWith("x.mode~", ".mode"));
    EXPECT_TRUE(zelk::EndsWith(std::string("a\0b", 3), std::string("\0b", 2)));
}

TEST(StringUtil, AppendHexByteWritesTwoLowercaseDigits) {
    std::string out = "=";
    for (unsigned char byte : {0x00, 0x0a, 0x7f, 0xab, 0xff}) zelk::AppendHexByte(out, byte);
    EXPECT_EQ(out, "=000a7fabff");
}

TEST(StringUtil, Join) {
    EXPECT_EQ(zelk::Join({}, ", "), "");
    EXPECT_EQ(zelk::Join({"a"}, ", "), "a");
    EXPECT_EQ(zelk::Join({"a", "", "c"}, ", "), "a, , c");
    EXPECT_EQ(zelk::Join({"x", "y"}, ""), "xy");
}

TEST(StringUtil, PrintableEscapesControlBytesQuotesBackslashesAndBrokenUtf8) {
    struct Case {
        std::string text;
        std::string printable;
    };
    const Case cases[] = {
        {"plain /usr/bin/app", "plain /usr/bin/app"},
        {"two\nlines\tand tab", "two\\x0alines\\x09and tab"},
        {std::string("nul\0bel\a", 8), "nul\\x00bel\\x07"},
        {"\r\x1b[31m\x7f", "\\x0d\\x1b[31m\\x7f"},
        {"ünïcode kept \xe2\x82\xac \xf0\x9f\x98\x80",
         "ünïcode kept \xe2\x82\xac \xf0\x9f\x98\x80"},
        // Bytes outside well-formed UTF-8 are escaped, so that the text is
        // valid UTF-8 (a D-Bus string): stray, truncated, overlong,
        // surrogate and beyond U+10FFFF.
        {"\xff\x80", "\\xff\\x80"},
        {"a\xc3(b", "a\\xc3(b"},
        {"end\xe2\x82", "end\\xe2\\x82"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"back\\slash", "back\\x5cslash"},
        {"x\", allowed=\"yes", "x\\x22, allowed=\\x22yes"},
        // The four characters \x0a are not a newline once written.
        {"a\\x0ab", "a\\x5cx0ab"},
        {"\\\\\"", "\\x5c\\x5c\\x22"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printable);
        const std::string printable = zelk::Printable(c.text);
        EXPECT_EQ(printable, c.printable);
        EXPECT_EQ(zelk::PrintableSize(c.text), printable.size());
        EXPECT_TRUE(zelk::testing::IsOneLineOfUtf8(printable));
        // Nothing that ends a quoted field or a line survives, and the
        // text reads back as the name it came from.
        EXPECT_EQ(printable.find_first_of(std::string("\"\n\r\0", 4)), std::string::npos);
        std::string name;
        ASSERT_TRUE(zelk::UnescapePrintable(printable, name));
        EXPECT_EQ(name, c.text);
    }
}

// Only Printable's own escapes read back; anything else is refused whole.
TEST(StringUtil, UnescapePrintableRefusesOtherBackslashes) {
    for (const char* text : {"\\", "a\\x4", "\\x4g", "\\y41", "\\X41", "\\n"}) {
        SCOPED_TRACE(text);
        std::string name = "untouched";
        EXPECT_FALSE(zelk::UnescapePrintable(text, name));
        EXPECT_EQ(name, "untouched");
    }
}

}  // namespace
