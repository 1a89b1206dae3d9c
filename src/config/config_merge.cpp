#include "config/config_merge.h"

#include <map>
#include <utility>

#include "zelk_ac_constants.h"

namespace {

// Takes the override's value where it has one. A record being merged away
// (non-const) gives its values up; a record that is only read is copied.
void OverrideString(std::string& field, const std::string& value) {
    if (!value.empty()) field = value;
}

void OverrideString(std::string& field, std::string& value) {
    if (!value.empty()) field = std::move(value);
}

void OverrideList(std::vector<std::string>& field, const std::vector<std::string>& value) {
    if (!value.empty()) field = value;
}

void OverrideList(std::vector<std::string>& field, std::vector<std::string>& value) {
    if (!value.empty()) field = std::move(value);
}

template <typename T>
T Take(T& value) {
    return std::move(value);
}

template <typename T>
T Take(const T& value) {
    return value;
}

// Record is ModeData or const ModeData, and so on below.
template <typename Record>
void Override(ModeData& merged, Record& record) {
    OverrideString(merged.mode, record.mode);
    OverrideString(merged.version, record.version);
    OverrideString(merged.object, record.object);
}

template <typename Record>
void OverrideEntity(EntityInfoData& merged, Record& record) {
    OverrideString(merged.version, record.version);
    OverrideString(merged.name, record.name);
    OverrideString(merged.type, record.type);
    OverrideString(merged.subtype, record.subtype);
    OverrideList(merged.tags, record.tags);
    EntityAttrs& attrs = merged.attrs;
    auto& from = record.attrs;
    OverrideString(attrs.dbus_type, from.dbus_type);
    OverrideString(attrs.dbus_msg_type, from.dbus_msg_type);
    OverrideString(attrs.dbus_destination, from.dbus_destination);
    OverrideString(attrs.dbus_path, from.dbus_path);
    OverrideString(attrs.dbus_interface, from.dbus_interface);
    OverrideString(attrs.dbus_path_namespace, from.dbus_path_namespace);
    OverrideString(attrs.dbus_sender, from.dbus_sender);
    OverrideString(attrs.dbus_eavesdrop, from.dbus_eavesdrop);
    OverrideList(attrs.dbus_args, from.dbus_args);
    OverrideString(attrs.quorvane_applicationid, from.quorvane_applicationid);
    OverrideList(attrs.dbus_members, from.dbus_members);
    OverrideList(attrs.exes, from.exes);
    OverrideList(attrs.exclude_exes, from.exclude_exes);
    OverrideList(attrs.additional_exes, from.additional_exes);
    OverrideString(merged.owner, record.owner);
    OverrideString(merged.level, record.level);
    OverrideString(merged.sensitivity, record.sensitivity);
    OverrideList(merged.available_operations, record.available_operations);
    OverrideString(merged.description, record.description);
    OverrideString(merged.description_zh_CN, record.description_zh_CN);
}

void Override(EntityInfoData& merged, const EntityInfoData& record) {
    OverrideEntity(merged, record);
}

void Override(EntityInfoData& merged, EntityInfoData& record) {
    OverrideEntity(merged, record);
}

template <typename T, typename Source>
void MergeVectorFrom(std::vector<T>& destination, Source& source);

template <typename Record>
void OverridePolicy(PolicyData& merged, Record& record) {
    OverrideString(merged.version, record.version);
    MergeVectorFrom(merged.policies, record.policies);
}

void Override(PolicyData& merged, const PolicyData& record) {
    OverridePolicy(merged, record);
}

void Override(PolicyData& merged, PolicyData& record) {
    OverridePolicy(merged, record);
}

const std::string& MatchKey(const ACPolicy& policy) {
    return policy.subject;
}

const std::string& MatchKey(const PolicyObject& object) {
    return object.object;
}

template <typename From>
void MergeMatching(ACPolicy& into, From& from) {
    OverrideString(into.subject, from.subject);
    MergeVectorFrom(into.objects, from.objects);
}

template <typename From>
void MergeMatching(PolicyObject& into, From& from) {
    OverrideString(into.object, from.object);
    OverrideList(into.operations, from.operations);
    into.valid_period = from.valid_period;
    into.timestamp = from.timestamp;
}

// MergeVector with a source that is only read (const) or merged away.
template <typename T, typename Source>
void MergeVectorFrom(std::vector<T>& destination, Source& source) {
    // Indices, not iterators: destination and source may be one vector.
    const size_t original_size = destination.size();
    std::vector<T> pending;
    for (size_t s = 0; s < source.size(); ++s) {
        // A source element merged into several destination elements is only
        // given up to the last of them.
        size_t last_match = original_size;
        for (size_t d = 0; d < original_size; ++d) {
            if (MatchKey(destination[d]) == MatchKey(source[s])) last_match = d;
        }
        if (last_match == original_size) {
            pending.push_back(Take(source[s]));
            continue;
        }
        for (size_t d = 0; d < last_match; ++d) {
            if (MatchKey(destination[d]) == MatchKey(source[s])) {
                MergeMatching(destination[d], std::as_const(source[s]));
            }
        }
        MergeMatching(destination[last_match], source[s]);
    }
    destination.insert(destination.end(), std::make_move_iterator(pending.begin()),
                       std::make_move_iterator(pending.end()));
}

}  // namespace

template <typename T>
void MergeVector(std::vector<T>& destination, const std::vector<T>& source) {
    MergeVectorFrom(destination, source);
}

namespace zelk {

namespace {

// The effective record of one key out of its files (Files is const when
// the records are only read, and then copied): the last base record whole,
// then every other record over it in path order.
template <typename T, typename Files>
T MergeFiles(Files& files, const std::string& base_prefix) {
    auto is_base = [&](const std::string& path) {
        return path.compare(0, base_prefix.size(), base_prefix) == 0;
    };
    T working;
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        if (is_base(it->first)) {
            working = Take(it->second);
            break;
        }
    }
    for (auto& [path, record] : files) {
        if (!is_base(path)) Override(working, record);
    }
    return working;
}

}  // namespace

template <typename T>
void MergeLevelMap(const LevelMap<T>& level, const std::string& base_prefix, MergedMap<T>& merged) {
    for (const auto& [key, files] : level) {
        merged[key] = MergeFiles<T>(files, base_prefix);
    }
}

template <typename T>
void MergeLevelMap(LevelMap<T>&& level, const std::string& base_prefix, MergedMap<T>& merged) {
    // Each key's files are released as soon as they are merged.
    while (!level.empty()) {
        auto node = level.extract(level.begin());
        T working = MergeFiles<T>(node.mapped(), base_prefix);
        merged.insert_or_assign(merged.end(), std::move(node.key()), std::move(working));
    }
}

template void MergeLevelMap(const LevelMap<ModeData>&, const std::string&, MergedMap<ModeData>&);
template void MergeLevelMap(const LevelMap<EntityInfoData>&, const std::string&,
                            MergedMap<EntityInfoData>&);
template void MergeLevelMap(const LevelMap<PolicyData>&, const std::string&,
                            MergedMap<PolicyData>&);
template void MergeLevelMap(LevelMap<ModeData>&&, const std::string&, MergedMap<ModeData>&);
template void MergeLevelMap(LevelMap<EntityInfoData>&&, const std::string&,
                            MergedMap<EntityInfoData>&);
template void MergeLevelMap(LevelMap<PolicyData>&&, const std::string&, MergedMap<PolicyData>&);

}  // namespace zelk

template <typename T>
void MergeFoldersConfig(zelk::LevelMap<T>& level, zelk::MergedMap<T>& merged) {
    zelk::MergeLevelMap(level, kUsrShareFolder, merged);
}

template void MergeFoldersConfig<ModeData>(zelk::LevelMap<ModeData>&, zelk::MergedMap<ModeData>&);
template void MergeFoldersConfig<EntityInfoData>(zelk::LevelMap<EntityInfoData>&,
                                                 zelk::MergedMap<EntityInfoData>&);
template void MergeFoldersConfig<PolicyData>(zelk::LevelMap<PolicyData>&,
                                             zelk::MergedMap<PolicyData>&);
template void MergeVector<ACPolicy>(std::vector<ACPolicy>&, const std::vector<ACPolicy>&);
template void MergeVector<PolicyObject>(std::vector<PolicyObject>&, const std::vector<PolicyObject>&);
