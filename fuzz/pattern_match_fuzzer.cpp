// SPDX-License-Identifier: LGPL-2.1-or-later
// Matches arbitrary configured values against arbitrary fields. The matcher
// must answer without crashing for any pair, and where the value compiles to
// a pattern its answer must equal that of the standard engine's
// polynomial-time (non-backtracking) executor on the same text.
//
// Input: one byte gives the value's length, then the value, then the field.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "common/compiled_pattern.h"

namespace {

void Check(bool condition, const char* what, const std::string& value, const std::string& field) {
    if (!condition) {
        std::fprintf(stderr, "pattern_match_fuzzer: %s: value '%s' field '%s'\n", what,
                     value.c_str(), field.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) {
        return 0;
    }
    const size_t value_size = data[0] < size - 1 ? data[0] : size - 1;
    const std::string value(reinterpret_cast<const char*>(data + 1), value_size);
    const std::string field(reinterpret_cast<const char*>(data + 1 + value_size),
                            size - 1 - value_size);

    const zelk::CompiledPattern pattern = zelk::CompiledPattern::Compile(value);
    const bool matched = pattern.matches(field.c_str());
    const bool is_pattern = pattern.kind() == zelk::CompiledPattern::Kind::kPattern;
    Check(pattern.matches(nullptr) == !is_pattern, "wrong answer for a null field", value, field);
    if (!is_pattern) {
        Check(matched, "a value that restricts nothing refused a field", value, field);
        return 0;
    }
#if defined(__GLIBCXX__)
    // The standard engine's executor without backtracking keeps the
    // reference fast; it reads the same grammar.
    const std::string text = pattern.regex_text();
    if (text.size() <= 512 && std::strlen(field.c_str()) <= 256) {
        bool expected = false;
        try {
            const std::regex reference(text,
                                       std::regex::ECMAScript | std::regex_constants::__polynomial);
            expected = std::regex_match(field.c_str(), reference);
        } catch (const std::regex_error& e) {
            Check(false, e.what(), value, field);
        }
        Check(matched == expected, "answer differs from the standard engine", value, field);
    }
#endif
    return 0;
}
