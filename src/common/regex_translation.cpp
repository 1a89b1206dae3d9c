// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/regex_translation.h"

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>

#include "common/string_util.h"

namespace zelk {
namespace {

using ByteSet = std::bitset<256>;

// Character classes of the "C" locale, as bits. kUnderscore only serves the
// class "w", which adds '_' to the letters and digits.
enum ClassBits : unsigned {
    kUpper = 1u << 0,
    kLower = 1u << 1,
    kDigit = 1u << 2,
    kSpace = 1u << 3,
    kBlank = 1u << 4,
    kCntrl = 1u << 5,
    kPunct = 1u << 6,
    kXdigit = 1u << 7,
    kPrint = 1u << 8,
    kGraph = 1u << 9,
    kUnderscore = 1u << 10,
    // These are unions of bits. A test with kAlnum matches a byte that holds any of kUpper, kLower
    // or kDigit.
    kAlpha = kUpper | kLower,
    kAlnum = kAlpha | kDigit,
};

// Classifies one byte as the "C" locale does. Bytes from 0x80 to 0xff get no bits, so they fall
// only into negated classes. Digits get kXdigit as well as kDigit.
unsigned ClassBitsOf(unsigned char b) {
    unsigned bits = 0;
    if (b >= 'A' && b <= 'Z') bits |= kUpper;
    if (b >= 'a' && b <= 'z') bits |= kLower;
    if (b >= '0' && b <= '9') bits |= kDigit | kXdigit;
    if ((b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F')) bits |= kXdigit;
    // kSpace covers ' ' and the five bytes from '\t' through '\r' (0x09 to 0x0d).
    if (b == ' ' || (b >= '\t' && b <= '\r')) bits |= kSpace;
    if (b == ' ' || b == '\t') bits |= kBlank;
    if (b < 0x20 || b == 0x7f) bits |= kCntrl;
    if (b >= 0x20 && b <= 0x7e) bits |= kPrint;
    if (b >= 0x21 && b <= 0x7e) bits |= kGraph;
    // Punctuation is every graphic byte that is neither a letter nor a digit, so '_' is kPunct as
    // well as kUnderscore.
    if ((bits & kGraph) != 0 && (bits & kAlnum) == 0) bits |= kPunct;
    if (b == '_') bits |= kUnderscore;
    return bits;
}

// Collects every byte that holds any of the given bits. For example, kAlnum | kUnderscore gives 63
// bytes (26 + 26 + 10 + '_').
ByteSet SetOfClass(unsigned bits) {
    ByteSet set;
    for (unsigned b = 0; b < 256; ++b) {
        if ((ClassBitsOf(static_cast<unsigned char>(b)) & bits) != 0) {
            set.set(b);
        }
    }
    return set;
}

unsigned char ToLowerAscii(unsigned char b) {
    return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

// Bits of a class name inside "[:" ":]" (case does not matter), 0 if unknown.
unsigned LookUpClassName(const std::string& name) {
    static const struct {
        const char* name;
        unsigned bits;
    } kNames[] = {
        {"d", kDigit},     {"w", kAlnum | kUnderscore}, {"s", kSpace},       {"alnum", kAlnum},
        {"alpha", kAlpha}, {"blank", kBlank},           {"cntrl", kCntrl},   {"digit", kDigit},
        {"graph", kGraph}, {"lower", kLower},           {"print", kPrint},   {"punct", kPunct},
        {"space", kSpace}, {"upper", kUpper},           {"xdigit", kXdigit},
    };
    std::string lower;
    // Lowering the name lets "ALPHA" and "Alpha" find "alpha". The one-letter names make "[[:d:]]"
    // mean the same as "\d".
    for (char c : name) {
        lower += static_cast<char>(ToLowerAscii(static_cast<unsigned char>(c)));
    }
    for (const auto& entry : kNames) {
        if (lower == entry.name) {
            return entry.bits;
        }
    }
    return 0;
}

// The character named inside "[." ".]" or "[=" "=]": the portable names of
// the 128 ASCII characters (case matters). -1 for an unknown name.
int LookUpCollatingName(const std::string& name) {
    // Each name sits at the index equal to the code of the character it names, so the search below
    // returns that code directly.
    static const char* const kNames[128] = {
        "NUL",
        "SOH",
        "STX",
        "ETX",
        "EOT",
        "ENQ",
        "ACK",
        "alert",
        "backspace",
        "tab",
        "newline",
        "vertical-tab",
        "form-feed",
        "carriage-return",
        "SO",
        "SI",
        "DLE",
        "DC1",
        "DC2",
        "DC3",
        "DC4",
        "NAK",
        "SYN",
        "ETB",
        "CAN",
        "EM",
        "SUB",
        "ESC",
        "IS4",
        "IS3",
        "IS2",
        "IS1",
        "space",
        "exclamation-mark",
        "quotation-mark",
        "number-sign",
        "dollar-sign",
        "percent-sign",
        "ampersand",
        "apostrophe",
        "left-parenthesis",
        "right-parenthesis",
        "asterisk",
        "plus-sign",
        "comma",
        "hyphen",
        "period",
        "slash",
        "zero",
        "one",
        "two",
        "three",
        "four",
        "five",
        "six",
        "seven",
        "eight",
        "nine",
        "colon",
        "semicolon",
        "less-than-sign",
        "equals-sign",
        "greater-than-sign",
        "question-mark",
        "commercial-at",
        "A",
        "B",
        "C",
        "D",
        "E",
        "F",
        "G",
        "H",
        "I",
        "J",
        "K",
        "L",
        "M",
        "N",
        "O",
        "P",
        "Q",
        "R",
        "S",
        "T",
        "U",
        "V",
        "W",
        "X",
        "Y",
        "Z",
        "left-square-bracket",
        "backslash",
        "right-square-bracket",
        "circumflex",
        "underscore",
        "grave-accent",
        "a",
        "b",
        "c",
        "d",
        "e",
        "f",
        "g",
        "h",
        "i",
        "j",
        "k",
        "l",
        "m",
        "n",
        "o",
        "p",
        "q",
        "r",
        "s",
        "t",
        "u",
        "v",
        "w",
        "x",
        "y",
        "z",
        "left-curly-bracket",
        "vertical-line",
        "right-curly-bracket",
        "tilde",
        "DEL",
    };
    // The comparison is exact: "A" gives 0x41 and "a" gives 0x61, while "Tab" matches nothing and
    // gives -1.
    for (int i = 0; i < 128; ++i) {
        if (name == kNames[i]) {
            return i;
        }
    }
    return -1;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsAsciiAlnum(unsigned char b) { return (ClassBitsOf(b) & kAlnum) != 0; }

// A byte as the escape \xNN, which the regex engine reads as that byte.
void AppendEscapedByte(std::string& out, unsigned b) {
    out += "\\x";
    zelk::AppendHexByte(out, static_cast<unsigned char>(b));
}

void AppendByte(std::string& out, unsigned char b) {
    // Letters and digits have no special meaning to the engine, so only they are written as
    // themselves. Every other byte, metacharacters included, is written as \xNN so that it matches
    // just that byte.
    if (IsAsciiAlnum(b)) {
        out += static_cast<char>(b);
    } else {
        AppendEscapedByte(out, b);
    }
}

void AppendSet(std::string& out, const ByteSet& set) {
    const size_t count = set.count();
    // An empty set must still yield one atom that a quantifier can follow. A negated class of all
    // 256 bytes matches nothing; "[]" ends up here.
    if (count == 0) {
        out += "[^\\x00-\\xff]";  // matches nothing
        return;
    }
    // A single member needs no brackets and is written as AppendByte writes it.
    if (count == 1) {
        for (unsigned b = 0; b < 256; ++b) {
            if (set.test(b)) {
                AppendByte(out, static_cast<unsigned char>(b));
            }
        }
        return;
    }
    out += '[';
    // Walks the 256 bytes once and writes each run of consecutive members as one range. The digits
    // become "[\x30-\x39]", and a member with no neighbours in the set is written without a dash.
    for (unsigned b = 0; b < 256;) {
        if (!set.test(b)) {
            ++b;
            continue;
        }
        unsigned last = b;
        while (last + 1 < 256 && set.test(last + 1)) {
            ++last;
        }
        AppendEscapedByte(out, b);
        if (last != b) {
            out += '-';
            AppendEscapedByte(out, last);
        }
        b = last + 1;
    }
    out += ']';
}

// What follows a backslash.
struct Escape {
    // byte holds the value for kByte, and set holds the value for kSet. The other kinds use
    // neither field.
    enum Kind { kByte, kSet, kWordBoundary, kNotWordBoundary, kBackReference } kind = kByte;
    unsigned char byte = 0;
    ByteSet set;
};

// Class token: what one step of a bracket expression reads.
struct ClassToken {
    enum Kind {
        kEnd,        // "]"
        kDash,       // "-"
        kChar,       // a character, which may start or end a range
        kCollating,  // "[.name.]": a character that may only start a range
        kSet,        // "[:name:]", "[=name=]", "\d" and the like
        kInvalid,    // an escape that has no meaning in a class
    } kind = kEnd;
    unsigned char byte = 0;
    ByteSet set;
    size_t offset = 0;  // where the token starts
};

class Translator {
public:
    // src_ is a reference, so source must outlive the Translator. TranslateRegex keeps it alive
    // for the whole of Run.
    explicit Translator(const std::string& source) : src_(source) {}

    // Parses the source in one pass, appending the translation as it goes. On any failure, result_
    // keeps the first refusal and its text is not set from out.
    RegexTranslation Run() {
        std::string out;
        int64_t repeat_product = 1;
        // ParseDisjunction stops early only at a ')' that no group opened, as in "a)b", so text
        // left over means an unmatched ')'.
        if (ParseDisjunction(out, &repeat_product) && !AtEnd()) {
            Refuse(RegexRefusal::kSyntax, "')' without '('", pos_);
        }
        if (result_.refusal == RegexRefusal::kNone) {
            result_.text = std::move(out);
        }
        return std::move(result_);
    }

private:
    bool AtEnd() const { return pos_ >= src_.size(); }

    // A peek with a bounds check: a position past the end answers false instead of reading.
    bool At(char c, size_t ahead = 0) const {
        return pos_ + ahead < src_.size() && src_[pos_ + ahead] == c;
    }

    bool AtQuantifier() const { return At('*') || At('+') || At('?') || At('{'); }

    // Only the first refusal is kept, so later calls made while unwinding cannot replace its kind
    // or offset. It always returns false, which lets callers return it directly.
    bool Refuse(RegexRefusal refusal, const std::string& what, size_t offset) {
        if (result_.refusal == RegexRefusal::kNone) {
            result_.refusal = refusal;
            result_.error = what + " at offset " + std::to_string(offset);
        }
        return false;
    }

    // The parsers below append what they read to out and raise
    // *repeat_product to the largest product of nested counted repetitions
    // inside it, which the engine limits to kMaxRepeat.
    bool ParseDisjunction(std::string& out, int64_t* repeat_product) {
        // Alternatives are written back with '|' between them, so "a|b" keeps its shape.
        if (!ParseAlternative(out, repeat_product)) {
            return false;
        }
        while (At('|')) {
            ++pos_;
            out += '|';
            if (!ParseAlternative(out, repeat_product)) {
                return false;
            }
        }
        return true;
    }

    bool ParseAlternative(std::string& out, int64_t* repeat_product) {
        // An empty alternative, as in "a|" or "()", produces nothing and is accepted.
        while (!AtEnd() && !At('|') && !At(')')) {
            if (!ParseTerm(out, repeat_product)) {
                return false;
            }
        }
        return true;
    }

    bool ParseTerm(std::string& out, int64_t* repeat_product) {
        // at marks the start of the term. Refusals that concern the whole term, such as a
        // repetition limit, report this offset.
        const size_t at = pos_;
        // Assertions take no quantifier.
        const char* assertion = nullptr;
        // Assertions are recognised here, before ParseAtom, so "\b" and "\B" outside a class never
        // reach ParseAtom.
        if (At('^')) {
            assertion = "^";
            pos_ += 1;
        } else if (At('$')) {
            assertion = "$";
            pos_ += 1;
        } else if (At('\\') && At('b', 1)) {
            assertion = "\\b";
            pos_ += 2;
        } else if (At('\\') && At('B', 1)) {
            assertion = "\\B";
            pos_ += 2;
        } else if (At('(') && At('?', 1) && (At('=', 2) || At('!', 2))) {
            return Refuse(RegexRefusal::kLookahead, "lookahead", at);
        }
        if (assertion != nullptr) {
            if (AtQuantifier()) {
                return Refuse(RegexRefusal::kSyntax, "quantifier after an assertion", pos_);
            }
            out += assertion;
            return true;
        }

        // The atom is built in its own string so that quantifiers can wrap it in "(?:...)" before
        // it joins out.
        std::string current;
        int64_t inner_repeat = 1;
        if (!ParseAtom(current, &inner_repeat)) {
            return false;
        }
        // Runs of "*", "+" and "?" ("a*?*", "a??") collapse into one that
        // matches the same strings: "+" when all are "+", "?" when all are
        // "?", else "*". Laziness does not change what matches a whole field.
        bool in_run = false;
        bool all_plus = true;
        bool all_optional = true;
        // Wraps the atom once for the whole run. For example, "a?+" has neither only '+' nor only
        // '?', so it becomes "(?:a)*", which matches the same strings as (a?)+.
        const auto close_run = [&] {
            if (in_run) {
                current = "(?:" + current + ")" + (all_plus ? "+" : all_optional ? "?" : "*");
            }
            in_run = false;
            all_plus = true;
            all_optional = true;
        };
        while (AtQuantifier()) {
            if (At('{')) {
                // An interval ends any pending run first, so "a*{2}" becomes "(?:(?:a)*){2}".
                close_run();
                int64_t repeat = 1;
                if (!ParseInterval(current, &repeat)) {
                    return false;
                }
                // Counts multiply through nesting. In "(a{10}){20}" the group reports 10, and the
                // outer interval raises it to 200; that product is what is compared with
                // kMaxRepeat.
                inner_repeat *= repeat;
                if (inner_repeat > kMaxRepeat) {
                    return Refuse(RegexRefusal::kUnsupported,
                                  "nested repetition counts above " + std::to_string(kMaxRepeat),
                                  at);
                }
                continue;
            }
            const char q = src_[pos_++];
            in_run = true;
            all_plus = all_plus && q == '+';
            all_optional = all_optional && q == '?';
            if (At('?')) {
                ++pos_;  // lazy
            }
        }
        close_run();
        // Siblings do not multiply: "a{10}b{10}" leaves a product of 10, because only the larger
        // value is kept.
        out += current;
        *repeat_product = std::max(*repeat_product, inner_repeat);
        return true;
    }

    // Reads "{n}", "{n,}" or "{n,m}" and applies it to item. *ret_count is
    // what the repetition multiplies nested counts by: m, or n when unbounded
    // (1 for 0).
    bool ParseInterval(std::string& item, int64_t* ret_count) {
        const size_t at = pos_;
        ++pos_;  // "{"
        int64_t low = 0;
        int64_t high = 0;
        if (!ReadCount(&low)) {
            return Refuse(RegexRefusal::kSyntax, "'{' without a count", at);
        }
        bool bounded = true;
        // "{n}" reads as n to n. A comma with no second count leaves bounded false, which means
        // "{n,}" with no upper limit.
        high = low;
        if (At(',')) {
            ++pos_;
            bounded = ReadCount(&high);
        }
        if (!At('}')) {
            return Refuse(RegexRefusal::kSyntax, "'{' without '}'", at);
        }
        ++pos_;
        // A reversed pair such as "{5,2}" is refused. An unbounded interval has no upper count to
        // compare.
        if (bounded && high < low) {
            return Refuse(RegexRefusal::kSyntax, "repetition counts out of order", at);
        }
        // Because ReadCount saturates, an overlong count such as "{99999999999}" arrives here as
        // kMaxRepeat + 1 and is refused without overflow.
        if (low > kMaxRepeat || high > kMaxRepeat) {
            return Refuse(RegexRefusal::kUnsupported,
                          "repetition count above " + std::to_string(kMaxRepeat), at);
        }
        if (At('?')) {
            ++pos_;  // lazy
        }
        // "a{2,5}" becomes "(?:a){2,5}", "{3,3}" is written as "{3}", and "{3,}" keeps its
        // trailing comma.
        item = "(?:" + item + "){" + std::to_string(low) +
               (bounded ? (high == low ? "" : "," + std::to_string(high)) : ",") + "}";
        // "{0}" and "{0,0}" give 1 so they do not zero the product; "{3,}" gives 3 and "{2,5}"
        // gives 5.
        const int64_t count = bounded ? high : low;
        *ret_count = count > 0 ? count : 1;
        return true;
    }

    // Reads decimal digits (at least one); counts past kMaxRepeat saturate.
    bool ReadCount(int64_t* ret_value) {
        const size_t start = pos_;
        int64_t value = 0;
        while (!AtEnd() && src_[pos_] >= '0' && src_[pos_] <= '9') {
            // The cap is one more than any accepted count, so the value cannot overflow and still
            // fails ParseInterval's check.
            value = std::min<int64_t>(value * 10 + (src_[pos_] - '0'), kMaxRepeat + 1);
            ++pos_;
        }
        if (pos_ == start) {
            return false;
        }
        *ret_value = value;
        return true;
    }

    bool ParseAtom(std::string& out, int64_t* repeat_product) {
        const size_t at = pos_;
        // ParseAlternative calls ParseTerm only on a byte that is not '|' or ')', and ParseTerm
        // handles assertions itself, so this read stays inside the source.
        const char c = src_[pos_++];
        switch (c) {
            case '.': {
                // '.' matches every byte except '\n' and '\r', which is 254 of the 256 bytes,
                // written as a bracket of ranges.
                ByteSet any;
                any.set();
                any.reset('\n');
                any.reset('\r');
                AppendSet(out, any);
                return true;
            }
            case '(':
                // Both "(" and "(?:" are written as non-capturing groups; no capture is needed,
                // since back-references are refused.
                return ParseGroup(out, at, repeat_product);
            case '[':
                return ParseClass(out, at);
            case '\\': {
                Escape escape;
                if (!ReadEscape(false, at, &escape)) {
                    return false;
                }
                switch (escape.kind) {
                    case Escape::kByte:
                        AppendByte(out, escape.byte);
                        return true;
                    case Escape::kSet:
                        AppendSet(out, escape.set);
                        return true;
                    case Escape::kBackReference:
                        // "\1" to "\9" are refused here; inside a class they become kInvalid
                        // instead.
                        return Refuse(RegexRefusal::kBackReference, "back-reference", at);
                    case Escape::kWordBoundary:
                    case Escape::kNotWordBoundary:
                        break;  // read as assertions by ParseTerm
                }
                return Refuse(RegexRefusal::kSyntax, "misplaced assertion", at);
            }
            // A quantifier at the start of a term has nothing to repeat, as in "*a" or "a|+b".
            case '*':
            case '+':
            case '?':
            case '{':
                return Refuse(RegexRefusal::kSyntax, "quantifier without anything to repeat", at);
            default:
                // Every other byte, ']' and '}' included, is a literal and is written through
                // AppendByte.
                AppendByte(out, static_cast<unsigned char>(c));
                return true;
        }
    }

    // After "(" at offset at.
    bool ParseGroup(std::string& out, size_t at, int64_t* repeat_product) {
        // After "(?" only ':' is accepted here, so named groups such as "(?<n>" are refused;
        // lookaheads never get this far.
        if (At('?')) {
            if (!At(':', 1)) {
                return Refuse(RegexRefusal::kSyntax, "'(?' without ':', '=' or '!'", at);
            }
            pos_ += 2;
        }
        // depth_ counts the groups currently open, so "((a))" reaches 2. It drops only once the
        // matching ')' has been read.
        if (++depth_ > kMaxRegexNesting) {
            return Refuse(RegexRefusal::kUnsupported, "groups nested too deeply", at);
        }
        std::string inner;
        if (!ParseDisjunction(inner, repeat_product)) {
            return false;
        }
        // ParseDisjunction returns at ')' or at the end of the source. Reaching the end means this
        // group was never closed.
        if (!At(')')) {
            return Refuse(RegexRefusal::kSyntax, "'(' without ')'", at);
        }
        ++pos_;
        --depth_;
        out += "(?:";
        out += inner;
        out += ')';
        return true;
    }

    // Reads the escape after the backslash at offset at.
    bool ReadEscape(bool in_class, size_t at, Escape* ret) {
        if (AtEnd()) {
            return Refuse(RegexRefusal::kSyntax, "'\\' at the end", at);
        }
        const char e = src_[pos_++];
        Escape escape;
        switch (e) {
            // "\0" always stands for one NUL byte, and the digits after it stay literal, so "\01"
            // is NUL followed by '1'.
            case '0':
                escape.byte = 0;
                break;
            case 'f':
                escape.byte = '\f';
                break;
            case 'n':
                escape.byte = '\n';
                break;
            case 'r':
                escape.byte = '\r';
                break;
            case 't':
                escape.byte = '\t';
                break;
            case 'v':
                escape.byte = '\v';
                break;
            // Inside a class "\b" is the backspace byte; outside one it is a word boundary.
            case 'b':
                if (in_class) {
                    escape.byte = '\b';
                } else {
                    escape.kind = Escape::kWordBoundary;
                }
                break;
            // "\B" is a boundary even inside a class, where NextClassToken turns it into kInvalid.
            case 'B':
                escape.kind = Escape::kNotWordBoundary;
                break;
            case 'd':
            case 'D':
            case 's':
            case 'S':
            case 'w':
            case 'W': {
                // The upper-case forms take the complement over all 256 bytes, so "\D" also
                // matches every byte from 0x80 up.
                const char lower = static_cast<char>(ToLowerAscii(static_cast<unsigned char>(e)));
                escape.kind = Escape::kSet;
                escape.set = SetOfClass(lower == 'd'   ? kDigit
                                        : lower == 's' ? kSpace
                                                       : kAlnum | kUnderscore);
                if (e != lower) {
                    escape.set.flip();
                }
                break;
            }
            case 'c':
                if (AtEnd()) {
                    return Refuse(RegexRefusal::kSyntax, "'\\c' at the end", at);
                }
                escape.byte = static_cast<unsigned char>(src_[pos_++]);
                break;
            case 'x':
            case 'u': {
                const int digits = e == 'x' ? 2 : 4;
                unsigned value = 0;
                for (int i = 0; i < digits; ++i) {
                    const int digit = AtEnd() ? -1 : HexValue(src_[pos_]);
                    if (digit < 0) {
                        return Refuse(RegexRefusal::kSyntax,
                                      std::string("'\\") + e + "' without " +
                                          std::to_string(digits) + " hexadecimal digits",
                                      at);
                    }
                    value = value * 16 + static_cast<unsigned>(digit);
                    ++pos_;
                }
                escape.byte = static_cast<unsigned char>(value & 0xff);
                break;
            }
            default:
                // A back-reference takes every digit that follows, so "\12" is one back-reference
                // and not "\1" followed by '2'.
                if (e >= '1' && e <= '9') {
                    escape.kind = Escape::kBackReference;
                    while (!AtEnd() && src_[pos_] >= '0' && src_[pos_] <= '9') {
                        ++pos_;
                    }
                } else {
                    // Any other escaped byte stands for itself, so "\." is a literal dot and "\]"
                    // a literal ']'.
                    escape.byte = static_cast<unsigned char>(e);  // the character itself
                }
                break;
        }
        *ret = escape;
        return true;
    }

    // After "[" at offset at.
    bool ParseClass(std::string& out, size_t at) {
        // A '^' right after '[' negates the class. The complement is taken at the end, over all
        // 256 bytes.
        const bool negated = At('^');
        if (negated) {
            ++pos_;
        }
        ByteSet set;
        // last says what the previous token left: a character still pending, a class, or nothing
        // that can start a range (the start of the class, or just after a range).
        enum { kNoneLast, kCharLast, kClassLast } last = kNoneLast;
        unsigned char last_char = 0;
        // The previous character is held back rather than added, because a following dash may make
        // it the start of a range. It is added when the next character or class arrives.
        const auto push_char = [&](unsigned char c) {
            if (last == kCharLast) {
                set.set(last_char);
            }
            last = kCharLast;
            last_char = c;
        };
        const auto push_class = [&] {
            if (last == kCharLast) {
                set.set(last_char);
            }
            last = kClassLast;
        };

        ClassToken token;
        if (!NextClassToken(at, &token)) {
            return false;
        }
        // A first character or dash is pushed before the loop, so "[-a]" holds '-' and 'a'. A
        // first ']' ends the class at once, so "[]" is empty and "[^]" holds every byte.
        if (token.kind == ClassToken::kChar || token.kind == ClassToken::kDash) {
            // A dash in the first place is a character.
            push_char(token.kind == ClassToken::kChar ? token.byte : '-');
            if (!NextClassToken(at, &token)) {
                return false;
            }
        }
        while (token.kind != ClassToken::kEnd) {
            const size_t token_at = token.offset;
            switch (token.kind) {
                case ClassToken::kCollating:
                    // A collating element is added at once and also kept pending, so that
                    // "[[.a.]-c]" can still start a range at 'a'.
                    set.set(token.byte);
                    push_char(token.byte);
                    break;
                case ClassToken::kChar:
                    push_char(token.byte);
                    break;
                case ClassToken::kSet:
                    // The pending character is added before the class, because a class cannot end
                    // a range and nothing is left pending.
                    push_class();
                    set |= token.set;
                    break;
                case ClassToken::kInvalid:
                    return Refuse(RegexRefusal::kSyntax, "escape without meaning in a class",
                                  token_at);
                case ClassToken::kEnd:
                    break;
                case ClassToken::kDash: {
                    ClassToken next;
                    if (!NextClassToken(at, &next)) {
                        return false;
                    }
                    // In "[a-]" the 'a' is added when the dash is pushed, and the dash itself is
                    // added after the loop.
                    if (next.kind == ClassToken::kEnd) {
                        push_char('-');  // "-]": the dash is a character
                        token = next;
                        continue;
                    }
                    // A class cannot start a range, so "[[:digit:]-z]" is refused.
                    if (last == kClassLast) {
                        return Refuse(RegexRefusal::kSyntax, "range starting at a class", token_at);
                    }
                    // In "[a-c-e]" the first range leaves nothing pending, so the second dash is a
                    // literal and 'e' is read again on its own. The set is a to c, '-' and 'e'.
                    if (last == kNoneLast) {
                        // A dash after a range is a character; the token after it
                        // is read afresh.
                        push_char('-');
                        token = next;
                        continue;
                    }
                    // Only a plain character or a dash may end a range. A class or a collating
                    // element after the dash is refused.
                    if (next.kind != ClassToken::kChar && next.kind != ClassToken::kDash) {
                        return Refuse(RegexRefusal::kSyntax, "range without an end", token_at);
                    }
                    const unsigned char high = next.kind == ClassToken::kChar ? next.byte : '-';
                    // Range ends compare as char, so a range is read the same way
                    // as by the standard engine on this platform.
                    const char low_c = static_cast<char>(last_char);
                    const char high_c = static_cast<char>(high);
                    // Where char is signed, bytes from 0x80 compare below 0, so "[\x7f-\x80]" is
                    // refused as out of order.
                    if (low_c > high_c) {
                        return Refuse(RegexRefusal::kSyntax, "range out of order", token_at);
                    }
                    // Every byte whose char value lies between the ends is added, so where char is
                    // signed, "[\x80-\x7f]" takes all 256 bytes.
                    for (unsigned b = 0; b < 256; ++b) {
                        const char c = static_cast<char>(b);
                        if (low_c <= c && c <= high_c) {
                            set.set(b);
                        }
                    }
                    // The range's start has already been added, so nothing is pending; a dash that
                    // comes next is therefore a literal.
                    last = kNoneLast;
                    break;
                }
            }
            if (!NextClassToken(at, &token)) {
                return false;
            }
        }
        // Adds the character still pending when ']' closes the class.
        if (last == kCharLast) {
            set.set(last_char);
        }
        if (negated) {
            set.flip();
        }
        AppendSet(out, set);
        return true;
    }

    // Reads one token of the class opened at offset class_at.
    bool NextClassToken(size_t class_at, ClassToken* ret) {
        // Running out of source inside a class is refused at the class's own offset, class_at, not
        // at the current token.
        if (AtEnd()) {
            return Refuse(RegexRefusal::kSyntax, "'[' without ']'", class_at);
        }
        const size_t at = pos_;
        const char c = src_[pos_++];
        ClassToken token;
        token.offset = at;
        if (c == ']') {
            token.kind = ClassToken::kEnd;
        } else if (c == '-') {
            token.kind = ClassToken::kDash;
        } else if (c == '[' && (At('.') || At(':') || At('='))) {
            const char delimiter = src_[pos_++];
            // The name runs to the next delimiter, which "]" must follow.
            const size_t name_start = pos_;
            while (!AtEnd() && src_[pos_] != delimiter) {
                ++pos_;
            }
            // In "[[:a:b:]]" the name ends at the first ':' after "[:", and that ':' must be
            // followed by ']', so this is refused.
            if (!At(delimiter) || !At(']', 1)) {
                return Refuse(RegexRefusal::kSyntax, "unterminated name in a class", at);
            }
            const std::string name = src_.substr(name_start, pos_ - name_start);
            pos_ += 2;
            if (delimiter == ':') {
                // Class names ignore case, while character names do not.
                const unsigned bits = LookUpClassName(name);
                if (bits == 0) {
                    return Refuse(RegexRefusal::kSyntax, "unknown class name", at);
                }
                token.kind = ClassToken::kSet;
                token.set = SetOfClass(bits);
            } else {
                const int named = LookUpCollatingName(name);
                if (named < 0) {
                    return Refuse(RegexRefusal::kSyntax, "unknown character name", at);
                }
                if (delimiter == '.') {
                    token.kind = ClassToken::kCollating;
                    token.byte = static_cast<unsigned char>(named);
                } else {
                    // An equivalence class holds the character in either case.
                    token.kind = ClassToken::kSet;
                    // "[[=A=]]" and "[[=a=]]" both hold 'A' and 'a'; a name without a case, such
                    // as "NUL", holds one byte.
                    const unsigned char primary = ToLowerAscii(static_cast<unsigned char>(named));
                    for (unsigned b = 0; b < 256; ++b) {
                        if (ToLowerAscii(static_cast<unsigned char>(b)) == primary) {
                            token.set.set(b);
                        }
                    }
                }
            }
        } else if (c == '\\') {
            Escape escape;
            if (!ReadEscape(true, at, &escape)) {
                return false;
            }
            if (escape.kind == Escape::kByte) {
                token.kind = ClassToken::kChar;
                token.byte = escape.byte;
            } else if (escape.kind == Escape::kSet) {
                token.kind = ClassToken::kSet;
                token.set = escape.set;
            } else {
                // "\B" and back-references land here and are refused by ParseClass at this token's
                // offset.
                token.kind = ClassToken::kInvalid;
            }
        } else {
            token.kind = ClassToken::kChar;
            token.byte = static_cast<unsigned char>(c);
        }
        *ret = token;
        return true;
    }

    // src_ is the source being translated; pos_ is the next byte to read, and every parser
    // advances it past what it consumes.
    const std::string& src_;
    size_t pos_ = 0;
    // depth_ counts open groups only and is checked against kMaxRegexNesting in ParseGroup.
    int depth_ = 0;
    RegexTranslation result_;
};

}  // namespace

// Each call uses a fresh Translator, so no position, depth or refusal carries over from one call
// to the next.
RegexTranslation TranslateRegex(const std::string& ecma) { return Translator(ecma).Run(); }

}  // namespace zelk
