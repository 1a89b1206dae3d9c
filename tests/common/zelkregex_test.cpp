// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/zelkregex.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The converter prints this line when a backslash comes before a character that needs no quoting.
// The backslash is dropped, as "a\\d" becoming "ad" shows, though '(', '.' and '+' come out
// escaped again.
std::string Warning(char c) {
    return std::string("Character ") + c +
           " was quotedunnecessarily, dropped preceding quote ('\\') character";
}
// This is the last line printed for every failed conversion, and it quotes the whole input
// pattern.
std::string Unable(const std::string& pattern) {
    return "convert_zelkregex_to_pcre: Unable to parse input line '" + pattern + "'";
}
// Messages for grouping and escape errors; a failing pattern may print several of them, and in
// every case here the list ends with the Unable line.
const char kStrayBracket[] =
    "convert_zelkregex_to_pcre: Regex grouping error: Invalid close ], no matching open [ "
    "detected";
const char kEmptyGroup[] =
    "convert_zelkregex_to_pcre: Regex grouping error: Invalid number of items between {}";
const char kStrayBrace[] =
    "convert_zelkregex_to_pcre: Regex grouping error: Invalid close }, no matching open { "
    "detected";
const char kNesting[] =
    "convert_zelkregex_to_pcre: Regex grouping error: Exceeded maximum nesting of {}";
const char kUnclosedGroup[] =
    "convert_zelkregex_to_pcre: Regex grouping error: Unclosed grouping, expecting close }";
const char kUnclosedClass[] =
    "convert_zelkregex_to_pcre: Regex grouping error: Unclosed character class, expecting "
    "close ]";
const char kTrailing[] = "convert_zelkregex_to_pcre: Regex error: trailing '\\' escape character";
// BadGlobStar comes from append_glob and BadGlobQuestion from the converter itself, so * and ?
// report an unknown glob type under different prefixes.
std::string BadGlobStar(int type) {
    return "append_glob: Invalid glob type " + std::to_string(type);
}
std::string BadGlobQuestion(int type) {
    return "convert_zelkregex_to_pcre: Invalid glob type " + std::to_string(type);
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// Each line gets a trailing newline, matching the captured standard output.
std::string Joined(const Lines& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += line + "\n";
    }
    return out;
}

// kind is the converter's return value. Kind 0 appears only for patterns without an unescaped *, ?
// or [, and kind 3 comes with every Unable line; messages are the exact printed lines, in order.
struct ConversionCase {
    std::string pattern;
    int glob_type;
    std::string text;
    int kind;
    Lines messages;
};

// Runs the exported converter and checks text, kind and what it printed.
void ExpectConversion(const ConversionCase& c) {
    std::string text;
    // The position is passed but not checked here, because the position tests cover it.
    int position = 0;
    // Standard output is captured because the exported converter writes its messages there.
    testing::internal::CaptureStdout();
    const int kind = convert_zelkregex_to_pcre(c.pattern.c_str(), c.glob_type, text, &position);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, c.text) << c.pattern << " type " << c.glob_type;
    EXPECT_EQ(kind, c.kind) << c.pattern << " type " << c.glob_type;
    EXPECT_EQ(printed, Joined(c.messages)) << c.pattern << " type " << c.glob_type;
}

TEST(ConvertZelkregex, ConvertsWildcardsEscapesAndGroups) {
    // A group needs at least two items: "{a}" and the outer group of "{{a,b}}" are refused, while
    // "{a,b,}" has an empty third item.
    const std::vector<ConversionCase> cases = {
        {"abc", 0, "abc", 0, {}},
        {"a.b", 0, "a\\.b", 0, {}},
        {"a+b", 0, "a\\+b", 0, {}},
        {"^a$", 0, "\\^a\\$", 0, {}},
        {"a|(b)", 0, "a\\|\\(b\\)", 0, {}},
        {"*", 0, "[^/\\x00]*", 2, {}},
        {"**", 0, "[^\\x00]*", 1, {}},
        {"*a*", 0, "[^/\\x00]*a[^/\\x00]*", 2, {}},
        {"org.foo.*", 0, "org\\.foo\\.[^/\\x00]*", 2, {}},
        {"/a/*", 0, "/a/[^/\\x00][^/\\x00]*", 2, {}},
        {"/a/**", 0, "/a/[^/\\x00][^\\x00]*", 1, {}},
        {"/a/*.txt", 0, "/a/[^/\\x00]*\\.txt", 2, {}},
        {"/**/x", 0, "/[^/\\x00][^\\x00]*/x", 2, {}},
        {"a/***", 0, "a/[^/\\x00][^\\x00]*[^/\\x00]*", 2, {}},
        {"/*/", 0, "/[^/\\x00][^/\\x00]*/", 2, {}},
        {"/*x", 0, "/[^/\\x00]*x", 2, {}},
        {"\\/*", 0, "/[^/\\x00][^/\\x00]*", 2, {Warning('/')}},
        {"[/*]", 0, "[/[^/\\x00]*]", 2, {}},
        {"\\**", 0, "\\*[^/\\x00]*", 2, {}},
        {"{a,b}**", 0, "(a|b)[^\\x00]*", 1, {}},
        {"[ab]**", 0, "[ab][^\\x00]*", 2, {}},
        {"a?c", 0, "a[^/\\x00]c", 2, {}},
        {"[abc]", 0, "[abc]", 2, {}},
        {"[^abc]", 0, "[^abc]", 2, {}},
        {"[a^$]", 0, "[a^$]", 2, {}},
        {"[a.b]", 0, "[a\\.b]", 2, {}},
        {"[a*]", 0, "[a[^/\\x00]*]", 2, {}},
        {"[a,b]", 0, "[a,b]", 2, {}},
        {"[a{b}]", 0, "[a{b}]", 2, {}},
        {"[a\\]b]", 0, "[a\\]b]", 2, {}},
        {"[a\\,b]", 0, "[a\\,b]", 2, {}},
        {"a,b", 0, "a,b", 0, {}},
        {"a\\,b", 0, "a,b", 0, {}},
        {"a\\*b", 0, "a\\*b", 0, {}},
        {"a\\?b", 0, "a?b", 0, {}},
        {"a\\\\b", 0, "a\\\\b", 0, {}},
        {"a\\^b\\$", 0, "a\\^b\\$", 0, {}},
        {"a\\[b\\]\\{c\\}", 0, "a\\[b\\]\\{c\\}", 0, {}},
        {"a\\nb", 0, "a\\nb", 0, {}},
        {"a\\e\\t\\\"", 0, "a\\e\\t\\\"", 0, {}},
        {"a\\x41b", 0, "a\\x41b", 0, {}},
        {"a\\101", 0, "a\\101", 0, {}},
        {"a\\777", 0, "a\\777", 0, {}},
        {"a\\d12", 0, "a\\d12", 0, {}},
        {"a\\d", 0, "ad", 0, {Warning('d')}},
        {"a\\xg", 0, "axg", 0, {Warning('x')}},
        {"a\\8", 0, "a8", 0, {Warning('8')}},
        {"a\\qb", 0, "aqb", 0, {Warning('q')}},
        {"a\\(b", 0, "a\\(b", 0, {Warning('(')}},
        {"a\\.\\+", 0, "a\\.\\+", 0, {Warning('.'), Warning('+')}},
        {"*", 1, "[^/]*", 2, {}},
        {"**", 1, ".*", 1, {}},
        {"?", 1, "[^/]", 2, {}},
        {"/a/**", 1, "/a/[^/].*", 1, {}},
        {"abc", 2, "abc", 0, {}},
        {"{a,b}", 2, "(a|b)", 0, {}},
        {"a*", 2, "a", 3, {BadGlobStar(2), Unable("a*")}},
        {"/a/*", 2, "/a/", 3, {BadGlobStar(2), BadGlobStar(2), Unable("/a/*")}},
        {"/a/**", -1, "/a/", 3, {BadGlobStar(-1), BadGlobStar(-1), Unable("/a/**")}},
        {"a?", 2, "a", 3, {BadGlobQuestion(2), Unable("a?")}},
        {"[a?", 2, "[a", 3, {BadGlobQuestion(2), kUnclosedClass, Unable("[a?")}},
        {"{a,*}", 7, "(a|", 3, {BadGlobStar(7), kUnclosedGroup, Unable("{a,*}")}},
        {"{a}", 0, "(a)", 3, {kEmptyGroup, Unable("{a}")}},
        {"a}", 0, "a)", 3, {kEmptyGroup, kStrayBrace, Unable("a}")}},
        {"{{a}", 0, "((a)", 3, {kEmptyGroup, kUnclosedGroup, Unable("{{a}")}},
        {"{{a,b}}", 0, "((a|b))", 3, {kEmptyGroup, Unable("{{a,b}}")}},
        {"[abc", 0, "[abc", 3, {kUnclosedClass, Unable("[abc")}},
        {"{a,b", 0, "(a|b", 3, {kUnclosedGroup, Unable("{a,b")}},
        {"{a,[b", 0, "(a|[b", 3, {kUnclosedClass, Unable("{a,[b")}},
        {"abc]", 0, "abc]", 3, {kStrayBracket, Unable("abc]")}},
        {"{a]", 0, "(a]", 3, {kStrayBracket, kUnclosedGroup, Unable("{a]")}},
        {"abc\\", 0, "abc", 3, {kTrailing, Unable("abc\\")}},
        {"[a\\", 0, "[a", 3, {kUnclosedClass, Unable("[a\\")}},
        {"{a,b}", 0, "(a|b)", 0, {}},
        {"{a,b,}", 0, "(a|b|)", 0, {}},
        {"{a,{b,c}}", 0, "(a|(b|c))", 0, {}},
        {"{a\\,b,c}", 0, "(a,b|c)", 0, {}},
        {"{a,b}c*", 0, "(a|b)c[^/\\x00]*", 2, {}},
        {"{a,[b,c]}", 0, "(a|[b,c])", 2, {}},
        {Repeat("{", 50),
         0,
         Repeat("(", 49),
         3,
         {kNesting, kUnclosedGroup, Unable(Repeat("{", 50))}},
        {Repeat("{a,", 49) + Repeat("}", 49), 0, Repeat("(a|", 49) + Repeat(")", 49), 0, {}},
        {"a\xe9*", 0, "a\xe9[^/\\x00]*", 2, {}},
    };
    // Among the cases, 49 nested "{a," groups convert, while 50 open braces stop with kNesting
    // after writing 49 parentheses.
    for (const auto& c : cases) {
        ExpectConversion(c);
    }
}

// Reading stops at the NUL, so the unclosed "{" after it is never seen and kind 2 is returned.
TEST(ConvertZelkregex, StopsAtTheFirstNul) {
    const std::string pattern("a*\0{", 4);
    std::string text;
    int position = 0;
    EXPECT_EQ(convert_zelkregex_to_pcre(pattern.c_str(), 0, text, &position), 2);
    EXPECT_EQ(text, "a[^/\\x00]*");
}

// Output is appended, so the leading "x" stays.
TEST(ConvertZelkregex, AppendsToWhatTheOutputHolds) {
    std::string text = "x";
    int position = 0;
    EXPECT_EQ(convert_zelkregex_to_pcre("/*", 0, text, &position), 2);
    EXPECT_EQ(text, "x/[^/\\x00][^/\\x00]*");
}

// position gets the offset of the first *, ?, [ or { token found after offset 0. A token starting
// at 0 is passed over, so "**x*" gives 3 because the double star counts as one token at 0. Escaped
// characters and a brace inside a class are not recorded, and a failed pattern such as "a}" leaves
// 0.
TEST(ConvertZelkregex, RecordsTheFirstWildcardPastOffsetZero) {
    const struct {
        const char* pattern;
        int position;
    } cases[] = {
        {"abc", 0},    {"*a*", 2},      {"/a/*", 3},    {"a?", 1},  {"a[b]", 1},
        {"a{b,c}", 1}, {"a\\*b*", 4},   {"**x*", 3},    {"[*]", 1}, {"a}", 0},
        {"x/**", 2},   {"a\\{b,c}", 0}, {"[{a,b}]", 0}, {"ab{", 2},
    };
    for (const auto& c : cases) {
        std::string text;
        int position = 0;
        zelk::ConvertPattern(c.pattern, 0, text, &position, nullptr);
        EXPECT_EQ(position, c.position) << c.pattern;
    }
}

// A nonzero position is left as it is; a null position pointer and a null sink are both accepted,
// and a null pattern gives kind 0.
TEST(ConvertZelkregex, KeepsAPositionSetBeforeAndAcceptsNoneAtAll) {
    std::string text;
    int position = 7;
    zelk::ConvertPattern("a*", 0, text, &position, nullptr);
    EXPECT_EQ(position, 7);
    text.clear();
    EXPECT_EQ(zelk::ConvertPattern("a*", 0, text, nullptr, nullptr), 2);
    EXPECT_EQ(zelk::ConvertPattern(nullptr, 0, text, nullptr, nullptr), 0);
}

// With a sink, each message goes to it as one call per line without the newline, and nothing
// reaches standard output.
TEST(ConvertZelkregex, SinkReceivesWhatStandardOutputWouldShow) {
    Lines lines;
    std::string text;
    testing::internal::CaptureStdout();
    const int kind = zelk::ConvertPattern("a\\q{b}", 0, text, nullptr,
                                          [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(lines, (Lines{Warning('q'), kEmptyGroup, Unable("a\\q{b}")}));
}

// A value counts as a pattern when it holds +, ^, *, ?, [ or {, or a backslash before *. The
// characters ., (, |, $ and }, a lone ], and other backslashes do not mark one. The whole
// std::string is examined, so a * after an embedded NUL still counts.
TEST(IsZelkregex, TellsPatternsByTheirMarkers) {
    const struct {
        std::string value;
        bool pattern;
    } cases[] = {
        {"a+b", true},   {"^x", true},     {"a\\*b", true},     {"a?", true},
        {"[a", true},    {"{a", true},     {"*", true},         {"", false},
        {"a.b", false},  {"(a|b)", false}, {"a$", false},       {"a]", false},
        {"a\\b", false}, {"a,b}", false},  {"\xe9\xff", false}, {std::string("a\0*", 3), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_zelkregex(c.value), c.pattern) << c.value;
    }
}

// The call returns true when conversion succeeds, including for patterns with no wildcard. Failing
// patterns return false and print their messages to standard output, as the capture shows.
TEST(IsZelkregexInvalid, TrueWhenThePatternConvertsAndPrintsAsAConversion) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(is_zelkregex_invalid("{a,b}"));
    EXPECT_TRUE(is_zelkregex_invalid("plain"));
    EXPECT_TRUE(is_zelkregex_invalid("a?"));
    EXPECT_FALSE(is_zelkregex_invalid("{a}"));
    EXPECT_FALSE(is_zelkregex_invalid("a\\"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              Joined({kEmptyGroup, Unable("{a}"), kTrailing, Unable("a\\")}));
}

// strntol reads digits of the base until n bytes are used, the next digit would exceed max_value,
// or a non-digit appears, and end points past the last digit used. With "777" in base 8 and a
// limit of 255, 7*8+7 = 63, and a third 7 would give 511, so two digits are used. A rejected base
// (1 or 37), a leading sign or space, n of 0, or a first digit already over the limit gives 0 and
// consumes nothing.
TEST(Strntol, ReadsDigitsUpToTheLimits) {
    const struct {
        const char* text;
        int base;
        long max_value;
        size_t n;
        long value;
        size_t used;
    } cases[] = {
        {"777", 8, 255, 3, 63, 2},
        {"08", 8, 255, 3, 0, 1},
        {"ff", 16, 255, 2, 255, 2},
        {"FfF", 16, 255, 3, 255, 2},
        {"1z", 36, 1000, 5, 71, 2},
        {"12345", 10, 100000, 2, 12, 2},
        {"0x1f", 16, 255, 4, 0, 1},
        {"", 10, 255, 5, 0, 0},
        {"-1", 10, 255, 5, 0, 0},
        {" 1", 10, 255, 5, 0, 0},
        {"12", 1, 255, 5, 0, 0},
        {"12", 37, 255, 5, 0, 0},
        {"12", 10, 255, 0, 0, 0},
        {"999", 10, -1, 3, 0, 0},
        {"5", 10, 4, 1, 0, 0},
        {"9223372036854775807", 10, LONG_MAX, 100, LONG_MAX, 19},
        {"92233720368547758079", 10, LONG_MAX, 100, LONG_MAX, 19},
        {"zzzzzzzzzzzzzzzzzzzz", 36, LONG_MAX, SIZE_MAX, 4738381338321616895L, 12},
    };
    // Twelve base-36 z's make 36^12-1 = 4738381338321616895, and a thirteenth would pass LONG_MAX,
    // so 12 digits are used; twenty decimal digits stop at 19, where LONG_MAX is reached exactly.
    for (const auto& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(strntol(c.text, &end, c.base, c.max_value, c.n), c.value)
            << c.text << " base " << c.base;
        EXPECT_EQ(end, c.text + c.used) << c.text << " base " << c.base;
    }
    // A null end pointer is allowed, and a null text gives 0.
    EXPECT_EQ(strntol("42", nullptr, 10, 255, 2), 42);
    EXPECT_EQ(strntol(nullptr, nullptr, 10, 255, 2), 0);
}

// strn_escseq reads the escape that follows a backslash. Named letters give their control codes;
// digits are read as octal, d as decimal and x as hex, each capped at 255 and at n digits, so
// "400" gives 32 because a third octal digit would make 256. An unknown character gives -1 but is
// still consumed, unless extra lists it, in which case its own code, read as unsigned, is
// returned.
TEST(StrnEscseq, ReadsOneEscapeSequence) {
    const struct {
        std::string text;
        size_t n;
        const char* extra;
        int value;
        size_t used;
    } cases[] = {
        {"a", SIZE_MAX, "", 7, 1},
        {"e", SIZE_MAX, "", 27, 1},
        {"f", SIZE_MAX, "", 12, 1},
        {"n", SIZE_MAX, "", 10, 1},
        {"r", SIZE_MAX, "", 13, 1},
        {"t", SIZE_MAX, "", 9, 1},
        {"\"", SIZE_MAX, "", 34, 1},
        {"\\", SIZE_MAX, "", 92, 1},
        {"q", SIZE_MAX, "", -1, 1},
        {"(", SIZE_MAX, "", -1, 1},
        {"101", SIZE_MAX, "", 65, 3},
        {"777", SIZE_MAX, "", 63, 2},
        {"400", SIZE_MAX, "", 32, 2},
        {"0", SIZE_MAX, "", 0, 1},
        {"08", SIZE_MAX, "", 0, 1},
        {"1018", SIZE_MAX, "", 65, 3},
        {"d12", SIZE_MAX, "", 12, 3},
        {"d255", SIZE_MAX, "", 255, 4},
        {"d256", SIZE_MAX, "", 25, 3},
        {"d0", SIZE_MAX, "", 0, 2},
        {"d", SIZE_MAX, "", -1, 1},
        {"dz", SIZE_MAX, "", -1, 1},
        {"x41", SIZE_MAX, "", 65, 3},
        {"x4", SIZE_MAX, "", 4, 2},
        {"xFFF", SIZE_MAX, "", 255, 3},
        {"x00", SIZE_MAX, "", 0, 3},
        {"xg", SIZE_MAX, "", -1, 1},
        {"x41", 1, "", 4, 2},
        {"101", 2, "", 8, 2},
        {"d12", 1, "", 1, 2},
        {"a", 0, "", -1, 0},
        {"q", SIZE_MAX, "q", 'q', 1},
        {"\xe9", SIZE_MAX, "\xe9", 0xe9, 1},
        {"q", SIZE_MAX, nullptr, -1, 1},
        {"", SIZE_MAX, "", -1, 0},
    };
    for (const auto& c : cases) {
        const char* position = c.text.c_str();
        EXPECT_EQ(strn_escseq(&position, c.extra, c.n), c.value) << c.text << " n " << c.n;
        EXPECT_EQ(position, c.text.c_str() + c.used) << c.text << " n " << c.n;
    }
    // str_escseq reads without a length bound, and a null position pointer gives -1.
    const char* position = "d255";
    EXPECT_EQ(str_escseq(&position, ""), 255);
    EXPECT_EQ(strn_escseq(nullptr, "", 3), -1);
}

TEST(Isodigit, IsTrueForOctalDigitsOnly) {
    // The loop covers every char value, so negative values are checked where char is signed.
    for (int c = CHAR_MIN; c <= CHAR_MAX; ++c) {
        EXPECT_EQ(isodigit(static_cast<char>(c)), c >= '0' && c <= '7') << c;
    }
}

}  // namespace
