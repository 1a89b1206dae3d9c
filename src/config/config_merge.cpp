// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/config_merge.h"

#include <utility>

#include "common/take.h"
#include "config/config_roots.h"
#include "config/record_override.h"
#include "zelk_ac_constants.h"

namespace {

const std::string& MatchKey(const ACPolicy& policy) { return policy.subject; }

const std::string& MatchKey(const PolicyObject& object) { return object.object; }

// MergeVector with a source that is only read (const) or merged away. A
// source element merged into a destination element with the same key gets
// the same override as whole records.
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
            pending.push_back(zelk::Take(source[s]));
            continue;
        }
        for (size_t d = 0; d < last_match; ++d) {
            if (MatchKey(destination[d]) == MatchKey(source[s])) {
                zelk::OverrideMembers(destination[d], std::as_const(source[s]));
            }
        }
        zelk::OverrideMembers(destination[last_match], source[s]);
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

template <typename T>
void MergeVectorTaking(std::vector<T>& destination, std::vector<T>& source) {
    MergeVectorFrom(destination, source);
}

namespace {

// The effective record of one key out of its files (Files is const when
// the records are only read, and then copied): the last base record whole,
// then every other record over it in path order.
template <typename T, typename Files>
T MergeFiles(Files& files, const std::string& base_prefix) {
    auto is_base = [&](const std::string& path) { return IsBasePath(path, base_prefix); };
    T working;
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        if (is_base(it->first)) {
            working = Take(it->second);
            break;
        }
    }
    for (auto& [path, record] : files) {
        if (!is_base(path)) OverrideMembers(working, record);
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

template <typename T>
void OverrideRecord(T& merged, const T& record) {
    OverrideMembers(merged, record);
}

template void OverrideRecord(ModeData&, const ModeData&);
template void OverrideRecord(EntityInfoData&, const EntityInfoData&);
template void OverrideRecord(PolicyData&, const PolicyData&);
template void MergeVectorTaking(std::vector<ACPolicy>&, std::vector<ACPolicy>&);
template void MergeVectorTaking(std::vector<PolicyObject>&, std::vector<PolicyObject>&);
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
template void MergeVector<PolicyObject>(std::vector<PolicyObject>&,
                                        const std::vector<PolicyObject>&);
