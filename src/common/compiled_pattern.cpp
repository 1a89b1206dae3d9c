// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/compiled_pattern.h"

#include <re2/re2.h>

#include <cstring>

#include "common/regex_translation.h"
#include "common/zelkregex.h"

namespace zelk {
namespace {

// Latin-1 lets any byte string be matched without UTF-8 rules, captures are off because only a yes
// or no is needed, and a program over max_mem makes ok() false, which FromRegexText reports as
// kEngineRefused.
RE2::Options EngineOptions() {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);  // one byte is one character
    options.set_log_errors(false);
    options.set_case_sensitive(true);
    options.set_never_capture(true);
    options.set_max_mem(kPatternMemoryBudget);
    return options;
}

}  // namespace

CompiledPattern::CompiledPattern() = default;

CompiledPattern CompiledPattern::Compile(const std::string& value) {
    CompiledPattern pattern;
    // Kept for every kind; PatternCache finds slots by it.
    pattern.value_ = value;
    // An exact value keeps kind kExact, pattern_kind 0 and empty regex_text.
    if (!is_zelkregex(value)) {
        return pattern;
    }
    std::string text;
    int position = 0;
    std::vector<std::string> messages;
    const int converted =
        ConvertPattern(value.c_str(), 0, text, &position,
                       [&messages](const std::string& message) { messages.push_back(message); });
    // The partial text is kept for diagnostics; engine_ stays empty, so matches accepts every
    // field.
    if (converted == kPatternInvalid) {
        pattern.kind_ = Kind::kNotConverting;
        pattern.regex_text_ = std::move(text);
    } else {
        // FromRegexText's value_ and pattern_kind_ are dropped: the configured value and the
        // converter's own result are recorded instead.
        CompiledPattern compiled = FromRegexText(text);
        pattern.kind_ = compiled.kind_;
        pattern.regex_text_ = std::move(compiled.regex_text_);
        pattern.engine_error_ = std::move(compiled.engine_error_);
        pattern.engine_ = std::move(compiled.engine_);
    }
    pattern.pattern_kind_ = converted;
    pattern.messages_ = std::move(messages);
    return pattern;
}

CompiledPattern CompiledPattern::FromRegexText(const std::string& regex_text) {
    CompiledPattern pattern;
    pattern.pattern_kind_ = kPatternRegex;
    pattern.regex_text_ = regex_text;
    // Starts as refused, so each early return reports refusal; only passing both translation and
    // compilation reaches kPattern.
    pattern.kind_ = Kind::kEngineRefused;
    RegexTranslation translation = TranslateRegex(regex_text);
    if (translation.refusal != RegexRefusal::kNone) {
        pattern.engine_error_ = std::move(translation.error);
        return pattern;
    }
    // Shared and const, so copies of a pattern use one compiled engine, whose matching RE2 allows
    // from many threads.
    auto engine = std::make_shared<const RE2>(translation.text, EngineOptions());
    if (!engine->ok()) {
        pattern.engine_error_ = engine->error();
        return pattern;
    }
    pattern.kind_ = Kind::kPattern;
    pattern.engine_ = std::move(engine);
    return pattern;
}

bool CompiledPattern::matches(const char* field) const {
    if (kind_ != Kind::kPattern) {
        return true;
    }
    if (field == nullptr) {
        return false;
    }
    const re2::StringPiece text(field, std::strlen(field));
    // ANCHOR_BOTH makes the whole field, up to its first NUL, have to match: regex text a.c
    // accepts "abc" but not "abcd".
    return engine_->Match(text, 0, text.size(), RE2::ANCHOR_BOTH, nullptr, 0);
}

const char* CompiledPattern::KindName(Kind kind) {
    switch (kind) {
        case Kind::kExact:
            return "exact";
        case Kind::kPattern:
            return "pattern";
        case Kind::kNotConverting:
            return "not-converting";
        case Kind::kEngineRefused:
            return "engine-refused";
    }
    // Reached only for a value outside the declared enumerators.
    return "unknown";
}

}  // namespace zelk
