// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/record_parser.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/config_records.h"
#include "config/record_loader.h"
#include "config/record_members.h"
#include "common/string_util.h"

namespace zelk {
namespace {

using nlohmann::json;

// What a member's value is read as.
enum class Slot {
    kString,      // std::string, from a string
    kStrings,     // std::vector<std::string>, from an array of strings
    kNumber,      // uint64_t, from an integer
    kNameObject,  // std::string, from an object whose "name" member holds it
    kRecord,      // a nested record, from an object
    kRecords,     // a list of records, from an array of objects
};

struct Table;

// One member of a record as this reader fills it, made from a row of the
// record's member table (config/record_members.h).
struct Row {
    const char* key;
    size_t key_length;
    Slot slot;
    void* (*field)(void* record);  // the member inside a record
    const Table* members;          // kRecord, kRecords, kNameObject: what the object holds
    void* (*append)(void* list);   // kRecords: a new default element at the end
    void (*clear)(void* list);     // kStrings, kRecords
};

// The members one object may hold; any other key is passed over.
struct Table {
    const Row* begin;
    const Row* end;
};

void* Itself(void* value) { return value; }

// The object a name-object member is written as: only its name is read.
constexpr Row kNameRows[] = {
    {NameObjectForm::kNameKey, std::char_traits<char>::length(NameObjectForm::kNameKey),
     Slot::kString, &Itself, nullptr, nullptr, nullptr},
};
constexpr Table kNameTable{kNameRows, kNameRows + 1};

template <class T, size_t I>
constexpr auto kMemberRow = std::get<I>(T::Members());

template <class T, size_t I>
void* FieldAt(void* record) {
    return &(static_cast<T*>(record)->*kMemberRow<T, I>.field);
}

template <class List>
void* Append(void* list) {
    return &static_cast<List*>(list)->emplace_back();
}

template <class List>
void Clear(void* list) {
    static_cast<List*>(list)->clear();
}

template <class T>
struct TableOf;

template <class>
constexpr bool kUnknownMemberType = false;

// Row I of T's member table, by the member's type and form.
template <class T, size_t I>
constexpr Row MakeRow() {
    constexpr auto member = kMemberRow<T, I>;
    using Value = typename decltype(member)::value_type;
    Row row{member.key,    std::char_traits<char>::length(member.key),
            Slot::kString, &FieldAt<T, I>,
            nullptr,       nullptr,
            nullptr};
    if constexpr (std::is_same_v<typename decltype(member)::form, NameObjectForm>) {
        static_assert(std::is_same_v<Value, std::string>, "a name object holds a string");
        row.slot = Slot::kNameObject;
        row.members = &kNameTable;
    } else if constexpr (std::is_same_v<Value, std::string>) {
        row.slot = Slot::kString;
    } else if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
        row.slot = Slot::kStrings;
        row.clear = &Clear<Value>;
    } else if constexpr (std::is_same_v<Value, uint64_t>) {
        row.slot = Slot::kNumber;
    } else if constexpr (HasMembers<Value>::value) {
        row.slot = Slot::kRecord;
        row.members = &TableOf<Value>::kTable;
    } else if constexpr (IsRecordList<Value>::value) {
        row.slot = Slot::kRecords;
        row.members = &TableOf<typename Value::value_type>::kTable;
        row.append = &Append<Value>;
        row.clear = &Clear<Value>;
    } else {
        static_assert(kUnknownMemberType<Value>, "a member type this reader cannot fill");
    }
    return row;
}

// The rows of T's member table, made once at compile time.
template <class T>
struct TableOf {
    static constexpr size_t kCount = std::tuple_size_v<decltype(T::Members())>;
    static_assert(kCount <= 32, "Frame::seen has a bit per member");

    template <size_t... I>
    static constexpr std::array<Row, kCount> MakeRows(std::index_sequence<I...>) {
        return {MakeRow<T, I>()...};
    }

    static constexpr std::array<Row, kCount> kRows = MakeRows(std::make_index_sequence<kCount>{});
    static constexpr Table kTable{kRows.data(), kRows.data() + kCount};
};

// An open array or object and what it is read into. The members of one
// object are at most 32, so `seen` marks each one read.
struct Frame {
    const Table* members;  // for objects; nullptr for arrays
    const Row* list;       // for arrays: the member the array is read into; nullptr for objects
    void* target;
    uint32_t seen = 0;
};

// The SAX events of one text turned into a record. Every handler answers
// whether to go on; once the text turns out to need the document path the
// handler stops filling the record but keeps following the nesting, so
// that a text too deep is still recognised.
template <class T>
class RecordReader {
public:
    // Room for the levels records nest to, allocated once.
    explicit RecordReader(T& record) : record_(record) { stack_.reserve(8); }

    DirectParse result() const {
        if (too_deep_) return DirectParse::kTooDeep;
        return failed_ || !done_ ? DirectParse::kOther : DirectParse::kRecord;
    }

    bool null() { return Scalar(); }
    bool boolean(bool) { return Scalar(); }
    bool number_integer(json::number_integer_t value) {
        return Number(static_cast<uint64_t>(value));
    }
    bool number_unsigned(json::number_unsigned_t value) { return Number(value); }
    bool number_float(json::number_float_t, const json::string_t&) { return Scalar(); }
    bool binary(json::binary_t&) { return Scalar(); }

    bool string(json::string_t& value) {
        if (Reading()) {
            if (expect_ != nullptr && expect_->slot == Slot::kString) {
                *static_cast<std::string*>(target_) = std::move(value);
                expect_ = nullptr;
                return true;
            }
            if (expect_ == nullptr && InArray(Slot::kStrings)) {
                static_cast<std::vector<std::string>*>(stack_.back().target)
                    ->push_back(std::move(value));
                return true;
            }
        }
        return Scalar();
    }

    bool start_object(std::size_t) {
        if (!Open()) return false;
        if (!Reading()) return Nested();
        if (stack_.empty() && !done_) {
            stack_.push_back({&TableOf<T>::kTable, nullptr, &record_});
            return true;
        }
        if (expect_ != nullptr &&
            (expect_->slot == Slot::kRecord || expect_->slot == Slot::kNameObject)) {
            return Push(expect_->members, nullptr, target_);
        }
        if (expect_ == nullptr && InArray(Slot::kRecords)) {
            const Frame& array = stack_.back();
            return Push(array.list->members, nullptr, array.list->append(array.target));
        }
        return Skip();
    }

    bool key(json::string_t& name) {
        if (!Reading()) return true;
        Frame& frame = stack_.back();
        for (const Row* m = frame.members->begin; m != frame.members->end; ++m) {
            if (m->key_length != name.size() ||
                std::memcmp(m->key, name.data(), name.size()) != 0) {
                continue;
            }
            const uint32_t bit = uint32_t{1} << (m - frame.members->begin);
            if (frame.seen & bit) return Fail();  // the last of several would count
            frame.seen |= bit;
            expect_ = m;
            target_ = m->field(frame.target);
            return true;
        }
        expect_ = nullptr;
        skip_value_ = true;
        return true;
    }

    bool end_object() { return Close(); }

    bool start_array(std::size_t) {
        if (!Open()) return false;
        if (!Reading()) return Nested();
        if (expect_ != nullptr &&
            (expect_->slot == Slot::kStrings || expect_->slot == Slot::kRecords)) {
            expect_->clear(target_);
            return Push(nullptr, expect_, target_);
        }
        return Skip();
    }

    bool end_array() { return Close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        failed_ = true;
        return false;
    }

private:
    // Whether events still fill the record (not failed, not inside a value
    // that is passed over).
    bool Reading() const { return !failed_ && skip_depth_ == 0; }

    bool InArray(Slot elements) const {
        return !stack_.empty() && stack_.back().list != nullptr &&
               stack_.back().list->slot == elements;
    }

    bool Fail() {
        failed_ = true;
        return true;  // go on, to see how deep the text nests
    }

    // A scalar: accepted as the value of a member that is passed over,
    // refused anywhere else.
    bool Scalar() {
        if (!Reading()) return true;
        if (skip_value_) {
            skip_value_ = false;
            return true;
        }
        return Fail();
    }

    bool Number(uint64_t value) {
        if (Reading() && expect_ != nullptr && expect_->slot == Slot::kNumber) {
            *static_cast<uint64_t*>(target_) = value;
            expect_ = nullptr;
            return true;
        }
        return Scalar();
    }

    // A container opens; false (stop) when the text is too deep.
    bool Open() {
        if (++depth_ > kMaxConfigNesting) {
            too_deep_ = true;
            return false;
        }
        return true;
    }

    // A container inside a value that is passed over (or after a failure).
    bool Nested() {
        if (skip_depth_ > 0) ++skip_depth_;
        return true;
    }

    // An object or array as the value of a member passed over, or one that
    // is not what the record expects there.
    bool Skip() {
        if (!skip_value_) return Fail();
        skip_value_ = false;
        skip_depth_ = 1;
        return true;
    }

    bool Push(const Table* members, const Row* list, void* target) {
        expect_ = nullptr;
        stack_.push_back({members, list, target});
        return true;
    }

    bool Close() {
        --depth_;
        if (failed_) return true;
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        stack_.pop_back();
        if (stack_.empty()) done_ = true;
        return true;
    }

    T& record_;
    std::vector<Frame> stack_;
    const Row* expect_ = nullptr;  // the member the next value is read as
    void* target_ = nullptr;       // and into
    bool skip_value_ = false;      // the next value belongs to an unknown member
    size_t skip_depth_ = 0;        // open containers inside a value passed over
    size_t depth_ = 0;
    bool failed_ = false;
    bool too_deep_ = false;
    bool done_ = false;
};

// Feeds handler the events of text when text keeps to a plain subset of
// JSON, the shape of nearly every configuration file: strings of printable
// characters (well-formed UTF-8) without escapes, integers of at most 18 digits, the three literals,
// objects and arrays. Returns false at the first thing outside that subset
// (or anything the JSON parser would refuse), having fed some events
// already; the caller then starts over with the JSON parser, which also
// knows why a text is refused. Returns true when the whole text was fed,
// or when handler stopped it.
template <class Handler>
bool FeedPlainJson(const std::string& text, Handler& handler) {
    const char* p = text.data();
    const char* const end = p + text.size();
    enum class Want { kValue, kValueOrClose, kKey, kKeyOrClose, kAfterValue };
    // '{' or '[' per open container; a string, so that the few levels of a
    // record need no allocation.
    std::string open;
    Want want = Want::kValue;
    std::string token;

    auto skip_blanks = [&] {
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    };
    // A string at p (its opening quote) into token.
    auto read_string = [&]() -> bool {
        const char* start = ++p;
        while (p != end && *p != '"') {
            const auto c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c == '\\') return false;
            if (c < 0x80) {
                ++p;
            } else if (!SkipUtf8Sequence(p, end)) {
                return false;
            }
        }
        if (p == end) return false;
        token.assign(start, p);
        ++p;
        return true;
    };
    // Closes the innermost container; false when handler stops there.
    auto close = [&] {
        const bool object = open.back() == '{';
        open.pop_back();
        want = Want::kAfterValue;
        return object ? handler.end_object() : handler.end_array();
    };
    auto literal = [&](const char* word) {
        const size_t n = std::strlen(word);
        if (static_cast<size_t>(end - p) < n || std::memcmp(p, word, n) != 0) return false;
        p += n;
        return true;
    };

    for (;;) {
        skip_blanks();
        if (want == Want::kAfterValue) {
            if (open.empty()) return p == end;
            if (p == end) return false;
            const char c = *p++;
            if (c == ',') {
                want = open.back() == '{' ? Want::kKey : Want::kValue;
            } else if ((c == '}' && open.back() == '{') || (c == ']' && open.back() == '[')) {
                if (!close()) return true;
            } else {
                return false;
            }
            continue;
        }
        if (p == end) return false;
        if (want == Want::kKey || want == Want::kKeyOrClose) {
            if (want == Want::kKeyOrClose && *p == '}') {
                ++p;
                if (!close()) return true;
                continue;
            }
            if (*p != '"' || !read_string()) return false;
            if (!handler.key(token)) return true;
            skip_blanks();
            if (p == end || *p != ':') return false;
            ++p;
            want = Want::kValue;
            continue;
        }
        // A value.
        if (want == Want::kValueOrClose && *p == ']') {
            ++p;
            if (!close()) return true;
            continue;
        }
        const char c = *p;
        bool go_on = true;
        want = Want::kAfterValue;
        if (c == '{') {
            ++p;
            open.push_back('{');
            go_on = handler.start_object(static_cast<std::size_t>(-1));
            want = Want::kKeyOrClose;
        } else if (c == '[') {
            ++p;
            open.push_back('[');
            go_on = handler.start_array(static_cast<std::size_t>(-1));
            want = Want::kValueOrClose;
        } else if (c == '"') {
            if (!read_string()) return false;
            go_on = handler.string(token);
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const bool negative = c == '-';
            if (negative) ++p;
            const char* digits = p;
            uint64_t value = 0;
            while (p != end && *p >= '0' && *p <= '9')
                value = value * 10 + static_cast<uint64_t>(*p++ - '0');
            const size_t count = static_cast<size_t>(p - digits);
            if (count == 0 || count > 18 || (*digits == '0' && count > 1)) return false;
            if (p != end && (*p == '.' || *p == 'e' || *p == 'E')) return false;
            go_on = negative ? handler.number_integer(-static_cast<int64_t>(value))
                             : handler.number_unsigned(value);
        } else if (literal("true")) {
            go_on = handler.boolean(true);
        } else if (literal("false")) {
            go_on = handler.boolean(false);
        } else if (literal("null")) {
            go_on = handler.null();
        } else {
            return false;
        }
        if (!go_on) return true;
    }
}

}  // namespace

template <class T>
DirectParse ParseRecordDirectly(const std::string& text, T& ret_record) {
    {
        T record;
        RecordReader<T> reader(record);
        if (FeedPlainJson(text, reader)) {
            const DirectParse result = reader.result();
            if (result == DirectParse::kRecord) ret_record = std::move(record);
            return result;
        }
    }
    T record;
    RecordReader<T> reader(record);
    json::sax_parse(text, &reader, json::input_format_t::json, /*strict=*/true,
                    /*ignore_comments=*/false);
    const DirectParse result = reader.result();
    if (result == DirectParse::kRecord) ret_record = std::move(record);
    return result;
}

template DirectParse ParseRecordDirectly(const std::string&, ModeData&);
template DirectParse ParseRecordDirectly(const std::string&, EntityInfoData&);
template DirectParse ParseRecordDirectly(const std::string&, PolicyData&);

}  // namespace zelk
