// SPDX-License-Identifier: LGPL-2.1-or-later
// Converts arbitrary pattern bytes under an arbitrary glob type and checks
// what a conversion may produce: a kind of 0 to 3, only warnings unless it
// failed, the closing message of a failure, a position inside the pattern,
// and a text that the matching engine refuses exactly where the standard
// engine does (back-references, lookaheads and the engine's limits aside).
//
// Input: one byte chooses the glob type (-2 to 2), the rest is the pattern.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "common/compiled_pattern.h"
#include "common/regex_translation.h"
#include "common/string_util.h"
#include "common/zelkregex.h"

namespace {

void Check(bool condition, const char* what, const std::string& detail) {
    if (!condition) {
        std::fprintf(stderr, "pattern_convert_fuzzer: %s: %s\n", what, detail.c_str());
        std::abort();
    }
}

bool StandardEngineAccepts(const std::string& text) {
    try {
        std::regex re(text, std::regex::ECMAScript);
        return true;
    } catch (const std::regex_error&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) {
        return 0;
    }
    const int glob_type = static_cast<int8_t>(data[0]) % 3;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string pattern(input.c_str());  // the converter stops at a NUL

    std::vector<std::string> messages;
    std::string text;
    int position = 0;
    const int kind =
        zelk::ConvertPattern(input.c_str(), glob_type, text, &position,
                             [&messages](const std::string& m) { messages.push_back(m); });
    Check(kind >= kPatternPlain && kind <= kPatternInvalid, "kind out of range", pattern);
    Check(position >= 0 && (position == 0 || static_cast<size_t>(position) < pattern.size()),
          "position outside the pattern", pattern);
    if (kind == kPatternInvalid) {
        Check(!messages.empty() &&
                  messages.back() ==
                      "convert_zelkregex_to_pcre: Unable to parse input line '" + pattern + "'",
              "failure without its closing message", pattern);
        return 0;
    }
    for (const std::string& message : messages) {
        Check(zelk::StartsWith(message, "Character ") &&
                  message.size() == std::strlen("Character x was quotedunnecessarily, dropped "
                                                "preceding quote ('\\') character"),
              "message other than a warning on success", message);
    }
    if (glob_type == 0 && !is_zelkregex(pattern)) {
        Check(kind == kPatternPlain, "exact value converted to a wildcard", pattern);
    }
    if (glob_type != 0 && glob_type != 1) {
        return 0;
    }

    // Groups nest no deeper than the converter allows, so only repetition
    // counts can be past what the engine takes.
    const zelk::RegexTranslation translation = zelk::TranslateRegex(text);
    Check(translation.refusal != zelk::RegexRefusal::kUnsupported ||
              translation.error.find("repetition") != std::string::npos,
          "converter text needs an unsupported construct", text);
    if (text.size() <= 1024) {
        const bool accepted = StandardEngineAccepts(text);
        if (translation.refusal == zelk::RegexRefusal::kNone) {
            Check(accepted, "translated a text the standard engine refuses", text);
            // Only the memory budget may stop the engine.
            const zelk::CompiledPattern compiled = zelk::CompiledPattern::FromRegexText(text);
            Check(compiled.kind() == zelk::CompiledPattern::Kind::kPattern ||
                      compiled.engine_error().find("pattern too large") != std::string::npos,
                  "engine refused a translated text", text + ": " + compiled.engine_error());
        } else if (translation.refusal == zelk::RegexRefusal::kSyntax) {
            Check(!accepted, "refused a text the standard engine accepts",
                  text + ": " + translation.error);
        }
    }
    return 0;
}
