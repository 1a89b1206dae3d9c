// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/zelkregex.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Regular-expression texts of the wildcards, by glob type.
struct GlobTexts {
    const char* one_char;     // "?" and the class of the slash rule
    const char* star;         // "*"
    const char* double_star;  // "**"
};

// Index 0 keeps every wildcard off '/' and NUL, index 1 keeps them off '/' only. Any other glob
// type gets null, and AppendGlob reports that null at the first wildcard that needs a text.
const GlobTexts* GlobTextsOf(int glob_type) {
    static const GlobTexts kTexts[] = {
        {"[^/\\x00]", "[^/\\x00]*", "[^\\x00]*"},
        {"[^/]", "[^/]*", ".*"},
    };
    if (glob_type < 0 || glob_type > 1) {
        return nullptr;
    }
    return &kTexts[glob_type];
}

// Brace groups open at once; the one that would open past this fails.
constexpr int kMaxGroupDepth = 49;

const char kStrayCloseBracket[] =
    "convert_zelkregex_to_pcre: Regex grouping error: Invalid close ], no matching open [ "
    "detected";
const char kEmptyGroup[] =
    "convert_zelkregex_to_pcre: Regex grouping error: Invalid number of items between {}";
const char kStrayCloseBrace[] =
    "convert_zelkregex_to_pcre: Regex grouping error: Invalid close }, no matching open { "
    "detected";
const char kTooDeep[] =
    "convert_zelkregex_to_pcre: Regex grouping error: Exceeded maximum nesting of {}";
const char kUnclosedGroup[] =
    "convert_zelkregex_to_pcre: Regex grouping error: Unclosed grouping, expecting close }";
const char kUnclosedClass[] =
    "convert_zelkregex_to_pcre: Regex grouping error: Unclosed character class, expecting "
    "close ]";
const char kTrailingEscape[] =
    "convert_zelkregex_to_pcre: Regex error: trailing '\\' escape character";

// One conversion: the state lives here for the length of one call.
class Converter {
public:
    // The texts are looked up once for the whole call. Output is only appended to, never cleared,
    // so a failed step leaves what earlier steps wrote.
    Converter(const char* pattern, int glob_type, std::string& output, int* position,
              const zelk::PatternMessageSink& sink)
        : pattern_(pattern),
          glob_type_(glob_type),
          texts_(GlobTextsOf(glob_type)),
          out_(output),
          position_(position),
          sink_(sink) {}

    // The checks after the loop run in a fixed order: an open group or class first, then a
    // dangling backslash. For "{a\" the unclosed group is reported and the trailing escape is not.
    int Run() {
        while (pattern_[i_] != '\0') {
            if (!Step()) {
                return Fail();
            }
        }
        if (depth_ > 0 || in_class_) {
            return Fail();  // Fail reports the unclosed group or class.
        }
        if (escape_) {
            Say(kTrailingEscape);
            return Fail();
        }
        return kind_;
    }

private:
    // Converts the byte at i_ (and any it consumes with it); false on error.
    bool Step() {
        const char c = pattern_[i_];
        switch (c) {
            // A backslash only arms escape_ for the next byte. A second backslash disarms it and
            // emits the two-character regex escape for one literal backslash.
            case '\\':
                if (escape_) {
                    out_ += "\\\\";
                }
                escape_ = !escape_;
                ++i_;
                return true;
            case '*':
                if (escape_) {
                    return Escaped("\\*");
                }
                return Star();
            case '?':
                if (escape_) {
                    return Escaped("?");
                }
                Record();
                if (!AppendGlob(&GlobTexts::one_char, "convert_zelkregex_to_pcre")) {
                    return false;
                }
                kind_ = kPatternRegex;
                ++i_;
                return true;
            case '[':
                if (escape_) {
                    return Escaped("\\[");
                }
                // Nesting of '[' is not tracked: a second '[' inside a class only keeps in_class_
                // set. Bytes inside a class pass through the other rules.
                Record();
                out_ += '[';
                in_class_ = true;
                kind_ = kPatternRegex;
                ++i_;
                return true;
            case ']':
                if (escape_) {
                    return Escaped("\\]");
                }
                // The ']' is appended before the check, so after a stray one the kept output
                // already ends with it.
                out_ += ']';
                ++i_;
                if (!in_class_) {
                    Say(kStrayCloseBracket);
                    return false;
                }
                in_class_ = false;
                return true;
            case '{':
                return OpenBrace();
            case '}':
                return CloseBrace();
            case ',':
                if (escape_) {
                    return Escaped(in_class_ ? "\\," : ",");
                }
                // Outside a class, a comma inside a group separates alternatives and is counted
                // for CloseBrace. For example, "{a,b}" becomes "(a|b)" with one count at depth 1.
                if (depth_ > 0 && !in_class_) {
                    ++alternatives_[depth_];
                    out_ += '|';
                } else {
                    out_ += ',';
                }
                ++i_;
                return true;
            case '$':
            case '^':
                // Outside a class these anchors are always escaped, so they are literal. A
                // preceding backslash is consumed silently. Inside a class they pass through raw.
                if (!in_class_) {
                    out_ += '\\';
                }
                out_ += c;
                escape_ = false;
                ++i_;
                return true;
            case '(':
            case ')':
            case '+':
            case '.':
            case '|':
                // These metacharacters always get exactly one backslash. After a pattern
                // backslash, Other also warns, so "\." still gives "\." but with a warning.
                out_ += '\\';
                return Other();
            default:
                return Other();
        }
    }

    // Appends text for an escaped special character and consumes it.
    bool Escaped(const char* text) {
        out_ += text;
        escape_ = false;
        ++i_;
        return true;
    }

    // A byte without a rule of its own: copied, or read as an escape sequence
    // when a backslash came before it.
    bool Other() {
        const char c = pattern_[i_];
        if (!escape_) {
            out_ += c;
            ++i_;
            return true;
        }
        escape_ = false;
        // str_escseq decides how many bytes form the sequence, and they are copied after a new
        // backslash. For "\x41", i_ sits on 'x' and advances by three; for "\t" it advances by
        // one. On -1 the cursor it moved is ignored.
        const char* start = pattern_ + i_;
        const char* cursor = start;
        if (str_escseq(&cursor, "") != -1) {
            // The sequence goes into the expression as written.
            out_ += '\\';
            out_.append(start, static_cast<size_t>(cursor - start));
            i_ += static_cast<size_t>(cursor - start);
            return true;
        }
        std::string warning = "Character ";
        warning += c;
        warning += " was quotedunnecessarily, dropped preceding quote ('\\') character";
        Say(warning);
        out_ += c;
        ++i_;
        return true;
    }

    bool Star() {
        // Slash rule: a run of stars filling a whole path component matches
        // at least one character.
        if (run_end_ <= i_) {
            // The run is measured only once i_ has passed the previous end, so every star of one
            // run sees the byte after the whole run. In "***" the star at offset 2 still sees the
            // NUL.
            run_end_ = i_;
            while (pattern_[run_end_] == '*') {
                ++run_end_;
            }
        }
        const char after_run = pattern_[run_end_];
        if (!out_.empty() && out_.back() == '/' && (after_run == '/' || after_run == '\0')) {
            // With a bad glob type, this report is repeated by the AppendGlob below, which then
            // fails the step.
            AppendGlob(&GlobTexts::one_char, "append_glob");  // reported, not fatal
        }
        Record();
        if (pattern_[i_ + 1] == '*') {
            kind_ = (pattern_[i_ + 2] == '\0' && kind_ == kPatternPlain) ? kPatternTailGlob
                                                                         : kPatternRegex;
            if (!AppendGlob(&GlobTexts::double_star, "append_glob")) {
                return false;
            }
            i_ += 2;
            return true;
        }
        kind_ = kPatternRegex;
        if (!AppendGlob(&GlobTexts::star, "append_glob")) {
            return false;
        }
        ++i_;
        return true;
    }

    bool OpenBrace() {
        if (escape_) {
            return Escaped("\\{");
        }
        if (in_class_) {
            out_ += '{';
            ++i_;
            return true;
        }
        Record();
        ++depth_;
        // depth_ is checked before alternatives_ is indexed, so an opening brace only writes slots
        // 1 to 49. The 50th nested brace fails.
        if (depth_ > kMaxGroupDepth) {
            Say(kTooDeep);
            return false;
        }
        alternatives_[depth_] = 0;
        out_ += '(';
        ++i_;
        return true;
    }

    bool CloseBrace() {
        if (escape_) {
            return Escaped("\\}");
        }
        // i_ advances before any check, so a failing close brace is still consumed.
        ++i_;
        if (in_class_) {
            out_ += '}';
            return true;
        }
        bool ok = true;
        // A group without a comma fails, as in "{a}". A stray '}' at depth 0 reads slot 0, which
        // no comma ever increments. It therefore reports the empty-group message before the
        // stray-brace one, and ')' is appended in every case.
        if (alternatives_[depth_] == 0) {
            Say(kEmptyGroup);
            ok = false;
        }
        --depth_;
        if (depth_ < 0) {
            depth_ = 0;
            Say(kStrayCloseBrace);
            ok = false;
        }
        out_ += ')';
        return ok;
    }

    // Appends one wildcard text of the glob type; a glob type without
    // texts is reported under the name of the step that needed one.
    bool AppendGlob(const char* GlobTexts::*text, const char* reporter) {
        // The member pointer picks which of the three texts is appended.
        if (texts_ == nullptr) {
            Say(std::string(reporter) + ": Invalid glob type " + std::to_string(glob_type_));
            return false;
        }
        out_ += texts_->*text;
        return true;
    }

    // Notes the offset of the current character while the caller's variable
    // still holds 0.
    void Record() {
        // A 0 written for a wildcard at offset 0 still passes this test. For "*a?", the star
        // writes 0 and the "?" then writes 2. Offsets past INT_MAX are clamped to it.
        if (position_ != nullptr && *position_ == 0) {
            *position_ = i_ > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(i_);
        }
    }

    // Fail also runs after a failed step. For "{]", the stray-bracket message is followed by the
    // unclosed-group one, then the input line is echoed.
    int Fail() {
        // A class cannot hold a group, so an open class is the innermost.
        if (in_class_) {
            Say(kUnclosedClass);
        } else if (depth_ > 0) {
            Say(kUnclosedGroup);
        }
        Say(std::string("convert_zelkregex_to_pcre: Unable to parse input line '") + pattern_ +
            "'");
        return kPatternInvalid;
    }

    void Say(const std::string& message) const {
        // An empty std::function tests false, so its messages are dropped.
        if (sink_) {
            sink_(message);
        }
    }

    const char* const pattern_;
    const int glob_type_;
    const GlobTexts* const texts_;  // null for a glob type without texts
    std::string& out_;
    int* const position_;
    const zelk::PatternMessageSink& sink_;

    size_t i_ = 0;        // read position
    size_t run_end_ = 0;  // end of the run of stars last measured
    // Set by a backslash that has not been consumed yet, and cleared by the byte that follows it.
    bool escape_ = false;
    bool in_class_ = false;
    int depth_ = 0;
    // Commas seen per open group, indexed by depth. Slot 0 is only read, by a stray close brace.
    int alternatives_[kMaxGroupDepth + 1] = {};
    // Starts plain and becomes TailGlob or Regex only in the wildcard and class steps; braces and
    // commas leave it unchanged.
    int kind_ = kPatternPlain;
};

// Digit value of c in any base up to 36, or -1.
int DigitValue(char c) {
    // Letters of either case count from 10. Whether a digit fits the base is decided by strntol.
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

namespace zelk {

int ConvertPattern(const char* pattern, int glob_type, std::string& output, int* position,
                   const PatternMessageSink& sink) {
    // A null pattern takes the empty-string path: the loop does not run, nothing is appended, and
    // the result is kPatternPlain.
    return Converter(pattern == nullptr ? "" : pattern, glob_type, output, position, sink).Run();
}

void PrintPatternMessage(const std::string& message) {
    // Writes exactly the message's bytes, then one newline.
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace zelk

bool is_zelkregex(const std::string& value) {
    for (const char c : value) {
        switch (c) {
            case '*':
            case '+':
            case '?':
            case '[':
            case '^':
            case '{':
                return true;
            default:
                break;
        }
    }
    return false;
}

int convert_zelkregex_to_pcre(const char* pattern, int glob_type, std::string& output,
                              int* position) {
    return zelk::ConvertPattern(pattern, glob_type, output, position, zelk::PrintPatternMessage);
}

bool is_zelkregex_invalid(const std::string& value) {
    std::string text;
    // The position starts at 0 so that Record can fill it. The text and offset are scratch and are
    // discarded when the call returns.
    int position = 0;
    return convert_zelkregex_to_pcre(value.c_str(), 0, text, &position) != kPatternInvalid;
}

int str_escseq(const char** position, const char* extra) {
    return strn_escseq(position, extra, SIZE_MAX);
}

int strn_escseq(const char** position, const char* extra, size_t n) {
    // Each of these leaves *position where it was.
    if (n == 0 || position == nullptr || *position == nullptr || **position == '\0') {
        return -1;
    }
    const char* const start = *position;
    const char c = *start;
    const char* digits;
    long value;
    const char* end;
    // An octal number starts at the first byte, with no letter before it. "101" gives 65 and moves
    // three bytes. "777" stops after "77" with 63, since a third 7 would pass 255.
    if (isodigit(c)) {
        digits = start;
        value = strntol(digits, &end, 8, 255, n < 3 ? n : 3);
    } else {
        // *position moves past the letter before the switch. The single-letter codes return with
        // it there, and so does the -1 of an unknown letter.
        digits = start + 1;
        *position = digits;
        switch (c) {
            case 'a':
                return 7;
            case 'e':
                return 27;
            case 'f':
                return 12;
            case 'n':
                return 10;
            case 'r':
                return 13;
            case 't':
                return 9;
            case '"':
                return 34;
            case '\\':
                return 92;
            case 'd':
                value = strntol(digits, &end, 10, 255, n < 3 ? n : 3);
                break;
            case 'x':
                value = strntol(digits, &end, 16, 255, n == 1 ? 1 : 2);
                break;
            default:
                // Only bytes listed in extra are accepted as their own code. A null extra accepts
                // none.
                if (extra != nullptr && std::strchr(extra, c) != nullptr) {
                    return static_cast<unsigned char>(c);
                }
                return -1;
        }
    }
    // Only "d" and "x" can get here without a digit, since the octal branch starts on one.
    // *position then stays just past the letter.
    if (end == digits) {
        return -1;  // no digit: nothing read after the letter
    }
    *position = end;
    return static_cast<int>(value);
}

long strntol(const char* text, const char** ret_end, int base, long max_value, size_t n) {
    long value = 0;
    size_t used = 0;
    if (text != nullptr && base >= 2 && base <= 36) {
        for (; used < n; ++used) {
            const int digit = DigitValue(text[used]);
            // base * value + digit must stay within max_value; written so
            // that nothing overflows.
            if (digit < 0 || digit >= base || max_value < digit ||
                value > (max_value - digit) / base) {
                break;
            }
            value = value * base + digit;
        }
    }
    if (ret_end != nullptr) {
        *ret_end = text + used;
    }
    return value;
}

bool isodigit(char c) { return c >= '0' && c <= '7'; }
