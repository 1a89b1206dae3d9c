// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/compiled_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/regex_translation.h"
#include "common/zelkregex.h"

namespace {

using zelk::CompiledPattern;
using Kind = CompiledPattern::Kind;

// CompiledPattern::Compile sorts a configured value into one of four kinds and keeps the
// converter's pattern_kind, the converted regex text, the converter's messages and any engine
// error; matches() then answers for a field. Only kPattern restricts fields, and the other kinds
// accept any field, null included. Further tests cover copies and moves, four threads sharing one
// const pattern, and the kinds' names. The last test covers TranslateRegex, which names why a
// regular-expression text is refused and at what offset.
TEST(CompiledPattern, TellsWhatAValueIs) {
    const struct {
        std::string value;
        Kind kind;
        int pattern_kind;
        const char* regex_text;
    } cases[] = {
        {"org.foo", Kind::kExact, kPatternPlain, ""},
        {"", Kind::kExact, kPatternPlain, ""},
        {"a\\b", Kind::kExact, kPatternPlain, ""},
        {"org.foo.*", Kind::kPattern, kPatternRegex, "org\\.foo\\.[^/\\x00]*"},
        {"/a/**", Kind::kPattern, kPatternTailGlob, "/a/[^/\\x00][^\\x00]*"},
        {"a+b", Kind::kPattern, kPatternPlain, "a\\+b"},
        {"{a}", Kind::kNotConverting, kPatternInvalid, "(a)"},
        // Texts the matching engine cannot take: a leading bare "?", a
        // back-reference, a short "\x", a lookahead.
        {"\\?a*", Kind::kEngineRefused, kPatternRegex, "?a[^/\\x00]*"},
        {"{a,b}\\1", Kind::kEngineRefused, kPatternPlain, "(a|b)\\1"},
        {"a\\x4*", Kind::kEngineRefused, kPatternRegex, "a\\x4[^/\\x00]*"},
        {"{\\?=a,b}*", Kind::kEngineRefused, kPatternRegex, "(?=a|b)[^/\\x00]*"},
    };
    // Kind and pattern_kind do not follow each other: "a+b" is kPattern although the converter
    // reports kPatternPlain, and "{a}" keeps the text "(a)" although it is kNotConverting.
    for (const auto& c : cases) {
        const CompiledPattern pattern = CompiledPattern::Compile(c.value);
        EXPECT_EQ(pattern.kind(), c.kind) << c.value;
        EXPECT_EQ(pattern.pattern_kind(), c.pattern_kind) << c.value;
        EXPECT_EQ(pattern.regex_text(), c.regex_text) << c.value;
        EXPECT_EQ(pattern.value(), c.value);
        // An engine error is recorded exactly for kEngineRefused, and the regex text is kept even
        // then, as "?a[^/\\x00]*" for "\\?a*".
        EXPECT_EQ(pattern.engine_error().empty(), c.kind != Kind::kEngineRefused) << c.value;
    }
}

TEST(CompiledPattern, KeepsTheConverterMessagesWithoutPrinting) {
    testing::internal::CaptureStdout();
    const CompiledPattern failed = CompiledPattern::Compile("a*}");
    const CompiledPattern warned = CompiledPattern::Compile("a\\q*");
    const CompiledPattern clean = CompiledPattern::Compile("a*");
    // Compile prints nothing, even for a failing text. Its messages are kept in the converter's
    // order: three for "a*}", and one warning for "a\\q*" that still leaves it kPattern.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(failed.messages(),
              (std::vector<std::string>{
                  "convert_zelkregex_to_pcre: Regex grouping error: Invalid number of items "
                  "between {}",
                  "convert_zelkregex_to_pcre: Regex grouping error: Invalid close }, no matching "
                  "open { detected",
                  "convert_zelkregex_to_pcre: Unable to parse input line 'a*}'"}));
    EXPECT_EQ(warned.messages(),
              (std::vector<std::string>{"Character q was quotedunnecessarily, dropped preceding "
                                        "quote ('\\') character"}));
    EXPECT_EQ(warned.kind(), Kind::kPattern);
    EXPECT_TRUE(clean.messages().empty());
}

TEST(CompiledPattern, OnlyAUsablePatternRestrictsFields) {
    const CompiledPattern exact = CompiledPattern::Compile("org.foo");
    const CompiledPattern failed = CompiledPattern::Compile("{a}");
    const CompiledPattern refused = CompiledPattern::Compile("{a,b}\\1");
    const CompiledPattern pattern = CompiledPattern::Compile("org.foo.*");
    // Null, empty, an unrelated name and the value itself are accepted alike by the exact,
    // not-converting and refused values.
    for (const char* field : {static_cast<const char*>(nullptr), "", "anything", "org.foo"}) {
        EXPECT_TRUE(exact.matches(field));
        EXPECT_TRUE(failed.matches(field));
        EXPECT_TRUE(refused.matches(field));
    }
    // A default-constructed pattern also accepts null. A real pattern refuses null and "" and must
    // match from the field's first byte, so "xorg.foo.Bar" fails.
    EXPECT_TRUE(CompiledPattern().matches(nullptr));
    EXPECT_FALSE(pattern.matches(nullptr));
    EXPECT_FALSE(pattern.matches(""));
    EXPECT_TRUE(pattern.matches("org.foo.Bar"));
    EXPECT_FALSE(pattern.matches("org.foo.a/b"));
    EXPECT_FALSE(pattern.matches("xorg.foo.Bar"));
}

TEST(CompiledPattern, PatternTooLargeForTheMemoryBudgetIsRefused) {
    // 200000 one-character wildcards compile to far more than the budget.
    const CompiledPattern pattern = CompiledPattern::Compile(std::string(200000, '?'));
    EXPECT_EQ(pattern.kind(), Kind::kEngineRefused);
    EXPECT_FALSE(pattern.engine_error().empty());
    // A pattern refused for its size falls back to accepting any field, here "x".
    EXPECT_TRUE(pattern.matches("x"));
}

TEST(CompiledPattern, CopiesAndMovesMatchAlike) {
    CompiledPattern original = CompiledPattern::Compile("/a/*");
    const CompiledPattern copy = original;
    const CompiledPattern moved = std::move(original);
    // The copy and the moved-to object must answer alike; the moved-from original is not used
    // again.
    for (const CompiledPattern* p : {&copy, &moved}) {
        EXPECT_TRUE(p->matches("/a/b"));
        EXPECT_FALSE(p->matches("/a/"));
    }
}

TEST(CompiledPattern, AnswersFromManyThreadsAtOnce) {
    const CompiledPattern pattern = CompiledPattern::Compile("/org/*/Device/**");
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The pattern is shared by reference and used only through const matches(). Each i gives a
        // new name, so each thread checks the single star against 2000 names.
        threads.emplace_back([&pattern, &wrong, t] {
            for (int i = 0; i < 2000; ++i) {
                const std::string name = "n" + std::to_string(i);
                wrong[t] += !pattern.matches(("/org/" + name + "/Device/x").c_str());
                wrong[t] += pattern.matches(("/org/" + name + "/Other/x").c_str());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(CompiledPattern, NamesItsKinds) {
    EXPECT_STREQ(CompiledPattern::KindName(Kind::kExact), "exact");
    EXPECT_STREQ(CompiledPattern::KindName(Kind::kPattern), "pattern");
    EXPECT_STREQ(CompiledPattern::KindName(Kind::kNotConverting), "not-converting");
    EXPECT_STREQ(CompiledPattern::KindName(Kind::kEngineRefused), "engine-refused");
}

TEST(RegexTranslation, SaysWhyATextIsRefused) {
    using zelk::RegexRefusal;
    const struct {
        const char* text;
        RegexRefusal refusal;
        const char* error;
    } cases[] = {
        {"(a)\\1", RegexRefusal::kBackReference, "back-reference at offset 3"},
        {"(?!a)b", RegexRefusal::kLookahead, "lookahead at offset 0"},
        {"a{1001}", RegexRefusal::kUnsupported, "repetition count above 1000 at offset 1"},
        {"(a{100}){11}", RegexRefusal::kUnsupported,
         "nested repetition counts above 1000 at offset 0"},
        {"(a{100}){10}", RegexRefusal::kNone, ""},
        {"?a", RegexRefusal::kSyntax, "quantifier without anything to repeat at offset 0"},
        {"a\\x4", RegexRefusal::kSyntax, "'\\x' without 2 hexadecimal digits at offset 1"},
        {"[z-a]", RegexRefusal::kSyntax, "range out of order at offset 2"},
        {"[abc", RegexRefusal::kSyntax, "'[' without ']' at offset 0"},
        {"a)", RegexRefusal::kSyntax, "')' without '(' at offset 1"},
        {"a", RegexRefusal::kNone, ""},
    };
    // Offsets count bytes from the text's start, as 3 for the backslash in "(a)\\1".
    // "(a{100}){11}" is refused since 100 × 11 = 1100 exceeds 1000, while 100 × 10 = 1000 passes:
    // nested counts multiply, and 1000 itself is allowed.
    for (const auto& c : cases) {
        const zelk::RegexTranslation translation = zelk::TranslateRegex(c.text);
        EXPECT_EQ(translation.refusal, c.refusal) << c.text;
        EXPECT_EQ(translation.error, c.error) << c.text;
    }
    // One level past kMaxRegexNesting is refused as unsupported while exactly kMaxRegexNesting
    // levels pass, so the limit is inclusive.
    const std::string deep = std::string(zelk::kMaxRegexNesting + 1, '(') + "a" +
                             std::string(zelk::kMaxRegexNesting + 1, ')');
    EXPECT_EQ(zelk::TranslateRegex(deep).refusal, RegexRefusal::kUnsupported);
    const std::string allowed =
        std::string(zelk::kMaxRegexNesting, '(') + "a" + std::string(zelk::kMaxRegexNesting, ')');
    EXPECT_EQ(zelk::TranslateRegex(allowed).refusal, RegexRefusal::kNone);
}

}  // namespace
