// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/config_merge.h"

#include <iterator>
#include <map>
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

// The base record of a key's files that counts: the one whose path sorts
// last among those under the base root; files.end() when there is none.
template <typename Files>
auto LastBase(Files& files, const std::string& base_prefix) {
    for (auto it = files.end(); it != files.begin();) {
        --it;
        if (IsBasePath(it->first, base_prefix)) return it;
    }
    return files.end();
}

// Applies every record of files that is not a base over working, in path
// order (taking their values when files is being taken apart).
template <typename T, typename Files>
void OverrideWithOthers(T& working, Files& files, const std::string& base_prefix) {
    for (auto& [path, record] : files) {
        if (!IsBasePath(path, base_prefix)) OverrideMembers(working, record);
    }
}

// The effective record of one key out of its files: the last base record
// whole, then every other record over it in path order.
template <typename T>
T MergeFiles(const std::map<std::string, T>& files, const std::string& base_prefix) {
    T working;
    auto base = LastBase(files, base_prefix);
    if (base != files.end()) working = base->second;
    OverrideWithOthers(working, files, base_prefix);
    return working;
}

// The same, taking the files apart; the effective record is handed back in
// the node of one of them (the base record's, merged in place, when there
// is one), so that merging allocates nothing.
template <typename T>
typename MergedMap<T>::node_type MergeFilesInNode(std::map<std::string, T>& files,
                                                  const std::string& base_prefix) {
    auto base = LastBase(files, base_prefix);
    if (base != files.end()) {
        auto node = files.extract(base);
        OverrideWithOthers(node.mapped(), files, base_prefix);
        return node;
    }
    T working;
    OverrideWithOthers(working, files, base_prefix);
    auto node = files.extract(files.begin());
    node.mapped() = std::move(working);
    return node;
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
    // Each key's files are released as soon as they are merged. Keys come in
    // ascending order, so a key beyond merged's last is placed at its end
    // without a search.
    while (!level.empty()) {
        auto files = level.extract(level.begin());
        auto node = MergeFilesInNode(files.mapped(), base_prefix);
        node.key() = std::move(files.key());
        if (!merged.empty() && !(std::prev(merged.end())->first < node.key())) {
            auto existing = merged.find(node.key());
            if (existing != merged.end()) {
                existing->second = std::move(node.mapped());
                continue;
            }
        }
        merged.insert(merged.end(), std::move(node));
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
