#include "config/config_merge.h"

#include "config/record_override.h"
#include "zelk_ac_constants.h"

namespace {

// The override of one record by a higher level's, as its member table
// describes it: non-empty strings and lists win, lists of policy entries or
// objects merge element by element.
template <typename T>
void Override(T& merged, const T& record) {
    zelk::OverrideMembers(merged, record);
}

const std::string& MatchKey(const ACPolicy& policy) {
    return policy.subject;
}

const std::string& MatchKey(const PolicyObject& object) {
    return object.object;
}

// A source element merged into a destination element with the same key:
// the same override as for whole records.
template <typename T>
void MergeMatching(T& into, const T& from) {
    zelk::OverrideMembers(into, from);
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
