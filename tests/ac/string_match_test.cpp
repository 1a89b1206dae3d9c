// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/string_match.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// CheckStringMatchReg tells whether a field passes a configured value. A plain value such as
// "org.foo", a value that fails to convert and a text the matching engine refuses each accept
// every field, null included. A converted pattern must match the whole field and refuses null. The
// tests run a table of cases, compare what each call prints, revisit values across rounds, call
// from four threads at once, and match fields of one and ten mebibytes.
TEST(CheckStringMatchReg, AnswersForValuesAndFields) {
    const struct {
        const char* value;
        const char* field;
        bool accepted;
    } cases[] = {
        {"org.foo", "org.foo", true},
        {"org.foo", "other", true},
        {"org.foo", nullptr, true},
        {"", "x", true},
        {"", nullptr, true},
        {"org.foo.*", "org.foo.Bar", true},
        {"org.foo.*", "org.foo.", true},
        {"org.foo.*", "org.foo.a/b", false},
        {"org.foo.*", "org.fooXBar", false},
        {"/a/*", "/a/b", true},
        {"/a/*", "/a/", false},
        {"/a/*", "/a/b/c", false},
        {"/a/**", "/a/b/c", true},
        {"/a/**", "/a/", false},
        {"a*", "xa", false},
        {"A*", "a", false},
        {"a+b", "a+b", true},
        {"a+b", "aab", false},
        {"{x,y}z", "xz", true},
        {"{x,y}z", "yz", true},
        {"{x,y}z", "z", false},
        {"{a}", "anything", true},
        {"{a}", nullptr, true},
        {"*", nullptr, false},
        {"*", "", true},
        {"?", "\xe9", true},
        {"[a-c]x", "bx", true},
        {"[^a-c]x", "bx", false},
        // Texts the engine refuses restrict nothing, as a failed conversion.
        {"\\?a*", "zzz", true},
        {"{a,b}\\1*", nullptr, true},
    };
    // Standard output is captured so the converter's messages for texts such as "{a}" stay out of
    // the test log; the captured text is then dropped.
    testing::internal::CaptureStdout();
    for (const auto& c : cases) {
        EXPECT_EQ(CheckStringMatchReg(c.value, c.field), c.accepted)
            << c.value << " / " << (c.field != nullptr ? c.field : "(null)");
    }
    testing::internal::GetCapturedStdout();
}

TEST(CheckStringMatchReg, PrintsTheConverterMessagesOnEveryCall) {
    const std::string failed =
        "convert_zelkregex_to_pcre: Regex grouping error: Invalid number of items between {}\n"
        "convert_zelkregex_to_pcre: Unable to parse input line '{a}'\n";
    const std::string warned =
        "Character q was quotedunnecessarily, dropped preceding quote ('\\') character\n";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(CheckStringMatchReg("{a}", "x"));
    EXPECT_TRUE(CheckStringMatchReg("{a}", "y"));
    EXPECT_TRUE(CheckStringMatchReg("\\q*", "q"));
    EXPECT_FALSE(CheckStringMatchReg("\\q*", "r"));
    EXPECT_TRUE(CheckStringMatchReg("plain\\q", "r"));
    EXPECT_TRUE(CheckStringMatchReg("a*", "a"));
    // The expected output is the failure pair once for each of the two "{a}" calls and the warning
    // once for each of the two "\\q*" calls, while "plain\\q" and "a*" add nothing, so a repeated
    // value prints its messages again.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), failed + failed + warned + warned);
}

// The second and third rounds revisit the same 100 values, so the answer for "p5*" must stay right
// after 99 other values came in between: "p5x" accepted, "q5" refused.
TEST(CheckStringMatchReg, StaysRightWithMorePatternsThanItKeeps) {
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 100; ++i) {
            const std::string value = "p" + std::to_string(i) + "*";
            EXPECT_TRUE(CheckStringMatchReg(value, ("p" + std::to_string(i) + "x").c_str()));
            EXPECT_FALSE(CheckStringMatchReg(value, ("q" + std::to_string(i)).c_str()));
        }
    }
}

TEST(CheckStringMatchReg, RunsOnManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 500; ++i) {
                const std::string folder = "/t" + std::to_string((i + t) % 40) + "/";
                const std::string value = folder + "*";
                // (i + t) % 40 shifts each thread's sequence so that all four work on the same 40
                // folders at overlapping times; each thread adds only to its own slot of wrong, so
                // the counts need no lock.
                wrong[t] += !CheckStringMatchReg(value, (folder + "x").c_str());
                wrong[t] += CheckStringMatchReg(value, "/other/x");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// Fields far longer than any real name, as any local client may send them:
// matching must neither overflow the stack nor slow down more than linearly.
TEST(CheckStringMatchReg, MatchesFieldsOfMegabytes) {
    for (const size_t length : {size_t{1} << 20, size_t{10} << 20}) {
        const std::string body(length, 'b');
        const struct {
            const char* value;
            std::string field;
            bool accepted;
        } cases[] = {
            {"/a/**", "/a/" + body, true},       {"/a/**", "/a/" + body + "/c", true},
            {"/a/**", "/x/" + body, false},      {"/a/*", "/a/" + body, true},
            {"/a/*", "/a/" + body + "/", false}, {"{x,y}*", "x" + body, true},
            {"{x,y}*", "y" + body + "/", false}, {"[a-c]*", "c" + body, true},
            {"[a-c]*", "d" + body, false},       {"[a-c]*", "c" + body + "/", false},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(CheckStringMatchReg(c.value, c.field.c_str()), c.accepted)
                << c.value << " on " << c.field.size() << " bytes";
        }
    }
}

}  // namespace
