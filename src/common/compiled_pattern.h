// SPDX-License-Identifier: LGPL-2.1-or-later
// A configured name value made ready for matching message fields: built once
// (conversion, translation and compilation happen here), then asked for any
// number of fields from any number of threads.
//
// matches() answers what a check of the value against a field answers:
//   exact value (no pattern marker)  true for every field, null included
//   pattern that does not convert    true for every field, null included
//   pattern the engine refuses       true for every field, null included
//   pattern                          false for a null field, else whether the
//                                    whole field matches
// A refused pattern thus restricts nothing, exactly like one that does not
// convert. Matching runs in time linear in the field's length, with constant
// stack, for any field and any pattern.
#ifndef ZELK_COMMON_COMPILED_PATTERN_H
#define ZELK_COMMON_COMPILED_PATTERN_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace re2 {
class RE2;
}

namespace zelk {

// Memory the engine may use for one pattern, compiled program and match-time
// cache together; a pattern whose program does not fit is refused.
constexpr int64_t kPatternMemoryBudget = int64_t{1} << 20;

class CompiledPattern {
public:
    enum class Kind {
        kExact,          // not a pattern
        kPattern,        // converted and compiled
        kNotConverting,  // the converter failed
        kEngineRefused,  // converted, but the text cannot be matched
    };

    // An exact empty value.
    CompiledPattern();

    // Builds the matcher for a configured value. The converter's messages are
    // kept, not printed. Throws std::bad_alloc and std::length_error only.
    static CompiledPattern Compile(const std::string& value);

    // Builds the matcher for regular-expression text as the converter emits
    // it (what Compile does after converting); kind is then kPattern or
    // kEngineRefused.
    static CompiledPattern FromRegexText(const std::string& regex_text);

    // Whether field is accepted (see the table above); field is a
    // NUL-terminated string or null.
    bool matches(const char* field) const;

    Kind kind() const { return kind_; }
    // The configured value, as given to Compile.
    const std::string& value() const { return value_; }
    // The converter's result (a ZelkPatternKind); kPatternPlain for an exact value.
    int pattern_kind() const { return pattern_kind_; }
    // The converter's text (what it appended before failing, for a pattern
    // that does not convert); empty for an exact value.
    const std::string& regex_text() const { return regex_text_; }
    // The converter's messages in order, without newlines: warnings, or the
    // errors of a failed conversion.
    const std::vector<std::string>& messages() const { return messages_; }
    // Why the engine refused the text; empty unless kind is kEngineRefused.
    const std::string& engine_error() const { return engine_error_; }

    // "exact", "pattern", "not-converting" or "engine-refused".
    static const char* KindName(Kind kind);

private:
    Kind kind_ = Kind::kExact;
    std::string value_;
    int pattern_kind_ = 0;
    std::string regex_text_;
    std::vector<std::string> messages_;
    std::string engine_error_;
    std::shared_ptr<const re2::RE2> engine_;  // set for kPattern only
};

}  // namespace zelk

#endif  // ZELK_COMMON_COMPILED_PATTERN_H
