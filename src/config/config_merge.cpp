#include "config/config_merge.h"

#include "zelk_ac_constants.h"

namespace {

// Takes the override's value where it has one.
void OverrideString(std::string& field, const std::string& value) {
    if (!value.empty()) field = value;
}

void OverrideList(std::vector<std::string>& field, const std::vector<std::string>& value) {
    if (!value.empty()) field = value;
}

void Override(ModeData& merged, const ModeData& record) {
    OverrideString(merged.mode, record.mode);
    OverrideString(merged.version, record.version);
    OverrideString(merged.object, record.object);
}

void Override(EntityInfoData& merged, const EntityInfoData& record) {
    OverrideString(merged.version, record.version);
    OverrideString(merged.name, record.name);
    OverrideString(merged.type, record.type);
    OverrideString(merged.subtype, record.subtype);
    OverrideList(merged.tags, record.tags);
    EntityAttrs& attrs = merged.attrs;
    const EntityAttrs& from = record.attrs;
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

void Override(PolicyData& merged, const PolicyData& record) {
    OverrideString(merged.version, record.version);
    MergeVector(merged.policies, record.policies);
}

const std::string& MatchKey(const ACPolicy& policy) {
    return policy.subject;
}

const std::string& MatchKey(const PolicyObject& object) {
    return object.object;
}

void MergeMatching(ACPolicy& into, const ACPolicy& from) {
    OverrideString(into.subject, from.subject);
    MergeVector(into.objects, from.objects);
}

void MergeMatching(PolicyObject& into, const PolicyObject& from) {
    OverrideString(into.object, from.object);
    OverrideList(into.operations, from.operations);
    into.valid_period = from.valid_period;
    into.timestamp = from.timestamp;
}

}  // namespace

template <typename T>
void MergeVector(std::vector<T>& destination, const std::vector<T>& source) {
    // Indices, not iterators: destination and source may be one vector.
    const size_t original_size = destination.size();
    std::vector<T> pending;
    for (size_t s = 0; s < source.size(); ++s) {
        bool matched = false;
        for (size_t d = 0; d < original_size; ++d) {
            if (MatchKey(destination[d]) == MatchKey(source[s])) {
                MergeMatching(destination[d], source[s]);
                matched = true;
            }
        }
        if (!matched) pending.push_back(source[s]);
    }
    destination.insert(destination.end(), std::make_move_iterator(pending.begin()),
                       std::make_move_iterator(pending.end()));
}

namespace zelk {

template <typename T>
void MergeLevelMap(const LevelMap<T>& level, const std::string& base_prefix, MergedMap<T>& merged) {
    auto is_base = [&](const std::string& path) { return path.compare(0, base_prefix.size(), base_prefix) == 0; };
    for (const auto& [key, files] : level) {
        T working;
        for (const auto& [path, record] : files) {
            if (is_base(path)) working = record;
        }
        for (const auto& [path, record] : files) {
            if (!is_base(path)) OverrideRecord(working, record);
        }
        merged[key] = std::move(working);
    }
}

template <typename T>
void OverrideRecord(T& merged, const T& record) {
    Override(merged, record);
}

template void OverrideRecord(ModeData&, const ModeData&);
template void OverrideRecord(EntityInfoData&, const EntityInfoData&);
template void OverrideRecord(PolicyData&, const PolicyData&);
template void MergeLevelMap(const LevelMap<ModeData>&, const std::string&, MergedMap<ModeData>&);
template void MergeLevelMap(const LevelMap<EntityInfoData>&, const std::string&,
                            MergedMap<EntityInfoData>&);
template void MergeLevelMap(const LevelMap<PolicyData>&, const std::string&,
                            MergedMap<PolicyData>&);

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
