// SPDX-License-Identifier: LGPL-2.1-or-later
// The shared string helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/string_util.h"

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

TEST(StringUtil, PrintableEscapesControlCharactersOnly) {
    struct Case {
        std::string text;
        std::string printable;
    };
    const Case cases[] = {
        {"plain /usr/bin/app", "plain /usr/bin/app"},
        {"two\nlines\tand tab", "two\\x0alines\\x09and tab"},
        {std::string("nul\0bel\a", 8), "nul\\x00bel\\x07"},
        {"\r\x1b[31m\x7f", "\\x0d\\x1b[31m\\x7f"},
        {"ünïcode \xff\x80 kept", "ünïcode \xff\x80 kept"},
        {"back\\slash", "back\\slash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printable);
        EXPECT_EQ(zelk::Printable(c.text), c.printable);
    }
}

}  // namespace
