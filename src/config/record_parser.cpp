#include "config/record_parser.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_records.h"
#include "config/record_loader.h"

namespace zelk {
namespace {

using nlohmann::json;

// What a member's value is read into.
enum class Slot {
    kNone,
    kString,    // std::string
    kStrings,   // std::vector<std::string>
    kNumber,    // uint64_t, from an integer
    kAttrs,     // EntityAttrs, from an object
    kSubject,   // the subject name of a policy entry, from {"name": string}
    kEntries,   // std::vector<ACPolicy>, from an array of objects
    kObjects,   // std::vector<PolicyObject>, from an array of objects
};

template <class Field>
constexpr Slot SlotOf() {
    if constexpr (std::is_same_v<Field, std::string>) return Slot::kString;
    if constexpr (std::is_same_v<Field, std::vector<std::string>>) return Slot::kStrings;
    if constexpr (std::is_same_v<Field, uint64_t>) return Slot::kNumber;
    if constexpr (std::is_same_v<Field, EntityAttrs>) return Slot::kAttrs;
    if constexpr (std::is_same_v<Field, std::vector<ACPolicy>>) return Slot::kEntries;
    if constexpr (std::is_same_v<Field, std::vector<PolicyObject>>) return Slot::kObjects;
    return Slot::kNone;
}

template <class Owner, class Field, Field Owner::*kField>
void* FieldOf(void* owner) {
    return &(static_cast<Owner*>(owner)->*kField);
}

struct Member {
    const char* key;
    Slot slot;
    void* (*field)(void* owner);
};

#define ZELK_MEMBER(Owner, name)                              \
    Member {                                                  \
        #name, SlotOf<decltype(Owner::name)>(),               \
            &FieldOf<Owner, decltype(Owner::name), &Owner::name> \
    }

// The members each record's reading hook looks for; any other key is
// passed over.
const Member kModeMembers[] = {
    ZELK_MEMBER(ModeData, object),
    ZELK_MEMBER(ModeData, mode),
    ZELK_MEMBER(ModeData, version),
};

const Member kEntityMembers[] = {
    ZELK_MEMBER(EntityInfoData, name),
    ZELK_MEMBER(EntityInfoData, type),
    ZELK_MEMBER(EntityInfoData, subtype),
    ZELK_MEMBER(EntityInfoData, tags),
    ZELK_MEMBER(EntityInfoData, attrs),
    ZELK_MEMBER(EntityInfoData, owner),
    ZELK_MEMBER(EntityInfoData, level),
    ZELK_MEMBER(EntityInfoData, sensitivity),
    ZELK_MEMBER(EntityInfoData, available_operations),
    ZELK_MEMBER(EntityInfoData, description),
    ZELK_MEMBER(EntityInfoData, description_zh_CN),
    ZELK_MEMBER(EntityInfoData, version),
};

const Member kAttrsMembers[] = {
    ZELK_MEMBER(EntityAttrs, dbus_type),
    ZELK_MEMBER(EntityAttrs, dbus_msg_type),
    ZELK_MEMBER(EntityAttrs, dbus_destination),
    ZELK_MEMBER(EntityAttrs, dbus_path),
    ZELK_MEMBER(EntityAttrs, dbus_interface),
    ZELK_MEMBER(EntityAttrs, dbus_members),
    ZELK_MEMBER(EntityAttrs, dbus_path_namespace),
    ZELK_MEMBER(EntityAttrs, dbus_sender),
    ZELK_MEMBER(EntityAttrs, dbus_eavesdrop),
    ZELK_MEMBER(EntityAttrs, dbus_args),
    ZELK_MEMBER(EntityAttrs, exes),
    ZELK_MEMBER(EntityAttrs, exclude_exes),
    ZELK_MEMBER(EntityAttrs, additional_exes),
    ZELK_MEMBER(EntityAttrs, quorvane_applicationid),
};

const Member kPolicyMembers[] = {
    ZELK_MEMBER(PolicyData, version),
    Member{"policies", Slot::kEntries, &FieldOf<PolicyData, std::vector<ACPolicy>, &PolicyData::policies>},
};

const Member kEntryMembers[] = {
    Member{"subject", Slot::kSubject, &FieldOf<ACPolicy, std::string, &ACPolicy::subject>},
    ZELK_MEMBER(ACPolicy, objects),
};

const Member kObjectMembers[] = {
    ZELK_MEMBER(PolicyObject, object),
    ZELK_MEMBER(PolicyObject, operations),
    ZELK_MEMBER(PolicyObject, valid_period),
    ZELK_MEMBER(PolicyObject, timestamp),
};

// The subject object of a policy entry: only its name is read.
const Member kSubjectMembers[] = {
    Member{"name", Slot::kString, [](void* subject) { return subject; }},
};

#undef ZELK_MEMBER

struct MemberTable {
    const Member* begin;
    const Member* end;
};

template <size_t N>
constexpr MemberTable TableOf(const Member (&members)[N]) {
    return {members, members + N};
}

// An open array or object and what it is read into. The members of one
// object are at most 32, so `seen` marks each one read.
struct Frame {
    MemberTable members;  // for objects; empty for arrays
    Slot array;           // for arrays: kStrings, kEntries or kObjects; kNone for objects
    void* target;
    uint32_t seen = 0;
};

template <class T>
MemberTable TopMembers();
template <>
MemberTable TopMembers<ModeData>() { return TableOf(kModeMembers); }
template <>
MemberTable TopMembers<EntityInfoData>() { return TableOf(kEntityMembers); }
template <>
MemberTable TopMembers<PolicyData>() { return TableOf(kPolicyMembers); }

// The SAX events of one text turned into a record. Every handler answers
// whether to go on; once the text turns out to need the document path the
// handler stops filling the record but keeps following the nesting, so
// that a text too deep is still recognised.
template <class T>
class RecordReader {
public:
    explicit RecordReader(T& record) : record_(record) {}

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
            if (expect_ == Slot::kString) {
                *static_cast<std::string*>(target_) = std::move(value);
                expect_ = Slot::kNone;
                return true;
            }
            if (expect_ == Slot::kNone && InArray(Slot::kStrings)) {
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
            stack_.push_back({TopMembers<T>(), Slot::kNone, &record_});
            return true;
        }
        if (expect_ == Slot::kAttrs) return Push(TableOf(kAttrsMembers), Slot::kNone, target_);
        if (expect_ == Slot::kSubject) return Push(TableOf(kSubjectMembers), Slot::kNone, target_);
        if (expect_ == Slot::kNone && InArray(Slot::kEntries)) {
            auto* entries = static_cast<std::vector<ACPolicy>*>(stack_.back().target);
            return Push(TableOf(kEntryMembers), Slot::kNone, &entries->emplace_back());
        }
        if (expect_ == Slot::kNone && InArray(Slot::kObjects)) {
            auto* objects = static_cast<std::vector<PolicyObject>*>(stack_.back().target);
            return Push(TableOf(kObjectMembers), Slot::kNone, &objects->emplace_back());
        }
        return Skip();
    }

    bool key(json::string_t& name) {
        if (!Reading()) return true;
        Frame& frame = stack_.back();
        for (const Member* m = frame.members.begin; m != frame.members.end; ++m) {
            if (std::strcmp(m->key, name.c_str()) != 0 || name.size() != std::strlen(m->key)) {
                continue;
            }
            const uint32_t bit = uint32_t{1} << (m - frame.members.begin);
            if (frame.seen & bit) return Fail();  // the last of several would count
            frame.seen |= bit;
            expect_ = m->slot;
            target_ = m->field(frame.target);
            return true;
        }
        expect_ = Slot::kNone;
        skip_value_ = true;
        return true;
    }

    bool end_object() { return Close(); }

    bool start_array(std::size_t) {
        if (!Open()) return false;
        if (!Reading()) return Nested();
        if (expect_ == Slot::kStrings) {
            static_cast<std::vector<std::string>*>(target_)->clear();
            return Push({nullptr, nullptr}, Slot::kStrings, target_);
        }
        if (expect_ == Slot::kEntries) {
            static_cast<std::vector<ACPolicy>*>(target_)->clear();
            return Push({nullptr, nullptr}, Slot::kEntries, target_);
        }
        if (expect_ == Slot::kObjects) {
            static_cast<std::vector<PolicyObject>*>(target_)->clear();
            return Push({nullptr, nullptr}, Slot::kObjects, target_);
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

    bool InArray(Slot array) const { return !stack_.empty() && stack_.back().array == array; }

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
        if (Reading() && expect_ == Slot::kNumber) {
            *static_cast<uint64_t*>(target_) = value;
            expect_ = Slot::kNone;
            return true;
        }
        return Scalar();
    }

    // A container opens; false (stop) when the text is too deep.
    bool Open() {
        if (++depth_ > kMaxConfigDepth) {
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

    bool Push(MemberTable members, Slot array, void* target) {
        expect_ = Slot::kNone;
        stack_.push_back({members, array, target});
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
    Slot expect_ = Slot::kNone;  // what the next value is read as
    void* target_ = nullptr;     // and into
    bool skip_value_ = false;    // the next value belongs to an unknown member
    size_t skip_depth_ = 0;      // open containers inside a value passed over
    size_t depth_ = 0;
    bool failed_ = false;
    bool too_deep_ = false;
    bool done_ = false;
};

}  // namespace

template <class T>
DirectParse ParseRecordDirectly(const std::string& text, T& ret_record) {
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
