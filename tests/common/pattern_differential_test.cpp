// SPDX-License-Identifier: LGPL-2.1-or-later
// The compiled matcher against the standard library's ECMAScript engine
// (std::regex_match of the same text) on generated fields: wherever the
// standard engine accepts a text, both must give the same answer for every
// field; wherever it refuses one, the matcher must refuse it too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/compiled_pattern.h"
#include "common/regex_translation.h"
#include "common/zelkregex.h"

namespace {

using zelk::CompiledPattern;
using zelk::RegexRefusal;

std::optional<std::regex> Reference(const std::string& text) {
    try {
        return std::regex(text, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        return std::nullopt;
    }
}

// Produces fields that a glob likely matches: characters as written,
// wildcards and classes filled at random, one alternative of each group.
class GlobSampler {
public:
    GlobSampler(const std::string& glob, std::mt19937& rng) : glob_(glob), rng_(rng) {}

    std::string Sample() {
        std::string out;
        size_t i = 0;
        while (i < glob_.size()) {
            Sequence(i, out, 0);
            ++i;  // a stray ',' or '}' at the top
        }
        return out;
    }

private:
    void Sequence(size_t& i, std::string& out, int depth) {
        while (i < glob_.size()) {
            const char c = glob_[i];
            if (depth > 0 && (c == ',' || c == '}')) {
                return;
            }
            if (c == '\\') {
                // "\xHH" reaches the engine as written and means one byte.
                if (glob_.compare(i + 1, 1, "x") == 0 && i + 3 < glob_.size() &&
                    std::isxdigit(static_cast<unsigned char>(glob_[i + 2])) &&
                    std::isxdigit(static_cast<unsigned char>(glob_[i + 3]))) {
                    out += static_cast<char>(std::stoi(glob_.substr(i + 2, 2), nullptr, 16));
                    i += 4;
                    continue;
                }
                if (i + 1 < glob_.size()) {
                    out += glob_[i + 1];
                }
                i += 2;
            } else if (c == '*') {
                const bool twice = i + 1 < glob_.size() && glob_[i + 1] == '*';
                const size_t n = rng_() % 5;
                for (size_t k = 0; k < n; ++k) {
                    out += Filler(twice);
                }
                i += twice ? 2 : 1;
            } else if (c == '?') {
                out += Filler(false);
                ++i;
            } else if (c == '[') {
                const size_t close = glob_.find(']', i + 1);
                const std::string members =
                    close == std::string::npos ? "" : glob_.substr(i + 1, close - i - 1);
                out += members.empty() || rng_() % 4 == 0 ? Filler(false)
                                                          : members[rng_() % members.size()];
                i = close == std::string::npos ? glob_.size() : close + 1;
            } else if (c == '{') {
                ++i;
                std::vector<std::string> alternatives(1);
                while (i < glob_.size()) {
                    Sequence(i, alternatives.back(), depth + 1);
                    if (i < glob_.size() && glob_[i] == ',') {
                        alternatives.emplace_back();
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += alternatives[rng_() % alternatives.size()];
            } else {
                out += c;
                ++i;
            }
        }
    }

    char Filler(bool slash) {
        static const char kChars[] = "abxyz.-_0\xe9\x80\xff/";
        const size_t n = sizeof kChars - (slash ? 1 : 2);
        return kChars[rng_() % n];
    }

    const std::string& glob_;
    std::mt19937& rng_;
};

// Fields for one source (a glob, or a regular-expression text): every single
// byte, every pair over a small alphabet, samples, edited samples and long
// concatenations of samples up to max_length bytes.
std::vector<std::string> FieldsFor(const std::string& source, size_t max_length,
                                   std::mt19937& rng) {
    std::set<std::string> fields = {""};
    for (int b = 1; b < 256; ++b) {
        fields.insert(std::string(1, static_cast<char>(b)));
    }
    std::string alphabet = "/.aAbxz0_-\xe9\xff\n";
    for (char c : source) {
        if (c != '\0' && alphabet.find(c) == std::string::npos && alphabet.size() < 24) {
            alphabet += c;
        }
    }
    for (char a : alphabet) {
        for (char b : alphabet) {
            fields.insert(std::string{a, b});
        }
    }
    GlobSampler sampler(source, rng);
    for (int k = 0; k < 400; ++k) {
        std::string field = sampler.Sample();
        if (field.size() <= max_length) {
            fields.insert(field);
        }
        // One random edit keeps the field near the pattern's edge.
        if (!field.empty()) {
            const size_t at = rng() % field.size();
            switch (rng() % 3) {
                case 0:
                    field.erase(at, 1);
                    break;
                case 1:
                    field.insert(at, 1, alphabet[rng() % alphabet.size()]);
                    break;
                default:
                    field[at] = alphabet[rng() % alphabet.size()];
                    break;
            }
        }
        if (field.size() <= max_length) {
            fields.insert(field);
        }
    }
    for (int k = 0; k < 40; ++k) {
        std::string field;
        while (field.size() < max_length / 2) {
            std::string piece = sampler.Sample();
            if (piece.empty()) {
                piece = alphabet.substr(rng() % alphabet.size(), 1);
            }
            field += piece;
        }
        field.resize(std::min(field.size(), max_length));
        fields.insert(field);
    }
    return {fields.begin(), fields.end()};
}

// Longest field for a text: the standard engine backtracks, so texts with
// many repetitions get shorter fields to keep its time in bounds.
size_t MaxLengthFor(const std::string& text) {
    const auto stars = std::count(text.begin(), text.end(), '*');
    return stars >= 4 ? 24 : stars == 3 ? 80 : 300;
}

struct Outcome {
    bool compared = false;  // the standard engine accepted the text
    size_t matched = 0;     // fields that matched
};

// Compares the matcher built from text with the standard engine. A refusal
// for a reason in allowed is accepted where the standard engine compiles.
Outcome ExpectAgreement(const std::string& label, const std::string& text,
                        const std::set<RegexRefusal>& allowed, std::mt19937& rng) {
    Outcome outcome;
    const CompiledPattern compiled = CompiledPattern::FromRegexText(text);
    const auto reference = Reference(text);
    if (!reference) {
        EXPECT_EQ(compiled.kind(), CompiledPattern::Kind::kEngineRefused)
            << label << ": the standard engine refuses " << text;
        return outcome;
    }
    if (compiled.kind() != CompiledPattern::Kind::kPattern) {
        const RegexRefusal refusal = zelk::TranslateRegex(text).refusal;
        EXPECT_TRUE(allowed.count(refusal) != 0)
            << label << ": refused " << text << " (" << compiled.engine_error()
            << ") which the standard engine accepts";
        return outcome;
    }
    outcome.compared = true;
    for (const std::string& field : FieldsFor(label, MaxLengthFor(text), rng)) {
        const bool expected = std::regex_match(field, *reference);
        EXPECT_EQ(compiled.matches(field.c_str()), expected)
            << label << " -> " << text << " on field \"" << field << "\" (" << field.size()
            << " bytes)";
        outcome.matched += expected ? 1 : 0;
    }
    return outcome;
}

TEST(PatternDifferential, ConvertedGlobsMatchAsTheStandardEngine) {
    const std::vector<std::string> globs = {
        // Conversion and matching edge cases.
        "abc",
        "a.b",
        "a+b",
        "^a$",
        "*",
        "**",
        "*a*",
        "org.foo.*",
        "/a/*",
        "/a/**",
        "/a/*.txt",
        "/**/x",
        "a/***",
        "a?c",
        "[abc]",
        "[^abc]",
        "[a.b]",
        "[a*]",
        "[a,b]",
        "a,b",
        "a\\*b",
        "a\\?b",
        "a\\\\b",
        "a\\nb",
        "a\\x41b",
        "a\\101",
        "a\\d12",
        "a\\qb*",
        "a\\(b*",
        "{a,b}",
        "{a,b,}",
        "{a,{b,c}}",
        "{a,b}c*",
        "org.foo",
        "A*",
        "a*",
        "{x,y}z",
        "{x,y}*",
        "[a-z]*",
        // Classes.
        "[]",
        "[^]",
        "[]*",
        "[^]x",
        "[z-a]",
        "[a-]",
        "[-a]",
        "[a-c-e]",
        "[\\d1]",
        "[a\\x41]",
        "[\\x4]",
        "[[:alpha:]",
        "[[:digit:]*",
        "[[:bogus:]",
        "[[=a=]",
        "[[=slash=]x",
        "[\\0]",
        "[\\101]",
        "[?]",
        "[[]",
        "[a[]",
        "[!a]",
        "[\\]]",
        "[^^]",
        "[$^]*",
        "[\\\"]",
        "[a\\e]",
        "[\\xe9-\\xff]*",
        "[a-\\xe9]",
        "[\\x01-\\x7f]*",
        "[^/]*",
        "[\xe9]*",
        "[^\xe9]",
        "[a\\,b]",
        "[a\\-z]",
        "[\\t-\\r]",
        // Escapes, optional and stacked repetition.
        "\\?a",
        "a\\?",
        "a\\?\\?",
        "a\\?\\?\\?",
        "*\\?",
        "?\\?",
        "\\x4\\b",
        "\\0\\8",
        "a\\e*",
        "a\\a*",
        "*\\t*",
        "\\\"*",
        "\\xe9*",
        "a\\x4",
        "\\1",
        "a\\d",
        "a\\d0",
        "a\\777",
        // Groups and what braces can turn into.
        "{\\?:a,b}",
        "{\\?=a,b}x",
        "{\\?!a,b}*",
        "{\\?x,y}",
        "{a,b}\\1",
        "{a,\\?b}",
        "{,a}",
        "{a,}*",
        "{*,?}",
        "{/a/*,/b/**}",
        "{a\\,b,c}*",
        "{a,{b,{c,d}}}?",
        // Names as configured.
        "/org/freedesktop/**",
        "org.freedesktop.*.Manager",
        "/org/*/Device/**",
        "org.kde.{Foo,Bar}*",
        "\\**\\]",
        "\\[*\\]",
        "a^b$*",
        "\xe9\xff*",
        "*.*",
        "**.**",
        "/*/**",
        "?*?",
        // A class's wildcard ends the engine's class early, so what follows
        // it in the glob's class is read as the engine's syntax.
        "[a*{2}]",
        "[a*{b}]",
        "[a*^]",
        "[a*$]x",
        "[x*{1,3}]",
        "[a?{0}]",
        "[*{2}{3}]",
    };
    const std::set<RegexRefusal> allowed = {RegexRefusal::kBackReference, RegexRefusal::kLookahead};
    // Texts that no NUL-free field matches: an empty class, a NUL, or
    // characters after the end.
    const std::set<std::string> never_matching = {"[]", "[]*", "[^]x", "[\\0]", "\\0\\8", "[a*$]x"};
    std::mt19937 rng(20240605);
    size_t compared = 0;
    for (const std::string& glob : globs) {
        std::string text;
        if (zelk::ConvertPattern(glob.c_str(), 0, text, nullptr, nullptr) == kPatternInvalid) {
            ADD_FAILURE() << glob << " does not convert";
            continue;
        }
        const Outcome outcome = ExpectAgreement(glob, text, allowed, rng);
        compared += outcome.compared ? 1 : 0;
        // Sampled fields must reach the matching side of every pattern that
        // can match at all, or the comparison proves little.
        if (outcome.compared && never_matching.count(glob) == 0) {
            EXPECT_GT(outcome.matched, 0u) << glob << " matched no generated field";
        }
    }
    EXPECT_GT(compared, globs.size() * 3 / 4);
}

TEST(PatternDifferential, RegexTextsMatchAsTheStandardEngine) {
    const std::vector<std::string> texts = {
        ".",
        ".*",
        "a.c",
        "/a/[^/].*",
        "[^/]",
        "\\b",
        "a\\b",
        "\\Ba",
        "a\\B",
        "^a",
        "a$",
        "^*",
        "a$?",
        "a**",
        "a+",
        "a+?",
        "a+*",
        "a*+",
        "a?+",
        "a++",
        "(a|b)+",
        "(?:a|b)*c",
        "\\w+",
        "\\W",
        "\\s*",
        "\\S",
        "\\d\\D",
        "[\\w-]",
        "[\\d-z]",
        "[a-\\d]",
        "[\\b]",
        "[\\B]",
        "\\cA",
        "\\c",
        "\\u0041",
        "\\u0141",
        "\\u004",
        "\\v",
        "\\f\\n\\r\\t",
        "[[.hyphen.]]",
        "[[.a.]-z]",
        "[a-[.z.]]",
        "[[.bogus.]]",
        "[[.a.]",
        "[[:ALPHA:]]",
        "[[:w:]]",
        "[[:punct:]]",
        "[[:cntrl:]]",
        "[[:print:]]",
        "[[:graph:]]",
        "[[:space:]]",
        "[[:blank:]]",
        "[[:xdigit:]]",
        "[[:upper:]]",
        "[[:lower:]]",
        "[[:alnum:]]",
        "[[:s:]]",
        "[[:d:]]",
        "[[:]]",
        "[[=e=]]",
        "[[=E=]]",
        "[[=zero=]]",
        "[[=NUL=]]",
        "[--0]",
        "[-]",
        "[]a]",
        "[^]",
        "[\\x80-\\xff]",
        "[\\x00-\\xff]",
        "[\\x7f-\\x80]",
        "[^\\W\\d]",
        "[\\S\\s]",
        "()",
        "(|a)",
        "(a|)",
        "a|",
        "|",
        "",
        "(a",
        "a)",
        ")",
        "[",
        "[a",
        "\\",
        "(?",
        "(?:",
        "(?:)",
        "(?:)*",
        "(?=a)a",
        "(a)\\1",
        "\\0",
        "a\\00",
        "\\x",
        "\\xg0",
        "[\\x]",
        "a{2}",
        "a{0}",
        "a{2,}",
        "a{2,3}",
        "a{0,1}?",
        "a{3,2}",
        "a{,2}",
        "a{2",
        "a{2,3",
        "a{x}",
        "(?:a{2}){3}",
        "a*{2}",
        "a{2}*",
        "a{2}{3}",
        "[ab]{0,2}c",
        "a{1001}",
        "{",
        "a{",
        "}",
        "]",
        "\\]",
        "((((a))))*",
        "(a*)*b",
        "(a|ab)(c|bcd)",
        "\xe9.",
        "[\xe9-\xff]",
    };
    const std::set<RegexRefusal> allowed = {RegexRefusal::kBackReference, RegexRefusal::kLookahead,
                                            RegexRefusal::kUnsupported};
    std::mt19937 rng(4057);
    for (const std::string& text : texts) {
        ExpectAgreement(text, text, allowed, rng);
    }
}

}  // namespace
