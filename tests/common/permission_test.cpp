// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/permission.h"

#include <gtest/gtest.h>

namespace {

// Only 0, 4 and 6 have names; every other value tried, 2, 7, 8 and -1 among them, reads
// "undefined".
TEST(PermToString, NamesEachValueAndFallsBackToUndefined) {
    const struct {
        int value;
        const char* name;
    } cases[] = {
        {0, "deny"},      {4, "read"},       {6, "readwrite"}, {8, "undefined"},
        {2, "undefined"}, {-1, "undefined"}, {7, "undefined"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DBusPermToString(c.value), c.name) << c.value;
    }
}

// Matching is exact, so a change of case, a trailing space or an unknown word gives 8, as
// "undefined" does; "allow" and "blacklist" give 6, and "whitelist" gives 0.
TEST(StringToPerm, ConvertsWordsAndModeKindsExactly) {
    const struct {
        const char* word;
        int value;
    } cases[] = {
        {"deny", 0},      {"read", 4},      {"readwrite", 6}, {"allow", 6},
        {"whitelist", 0}, {"blacklist", 6}, {"undefined", 8}, {"Read", 8},
        {"read ", 8},     {"", 8},          {"write", 8},     {"READWRITE", 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DBusStringToPerm(c.word), c.value) << '"' << c.word << '"';
    }
}

TEST(StringToPerm, WordWithEmbeddedNulIsUnknown) {
    // The explicit length keeps the NUL and the "x", so the word is not "read".
    EXPECT_EQ(DBusStringToPerm(std::string("read\0x", 6)), 8);
}

TEST(PermMaps, HoldTheFirstNameOfARepeatedValue) {
    EXPECT_EQ(dbus_perm_map.size(), 4u);
    EXPECT_EQ(dbus_perm_string_map.size(), 7u);
    // The value 6 has two names, "readwrite" and "allow", but maps back to "readwrite" only.
    EXPECT_EQ(DBusPermToString(DBusStringToPerm("allow")), "readwrite");
}

}  // namespace
