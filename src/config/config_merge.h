// SPDX-License-Identifier: LGPL-2.1-or-later
// The layered merge: one effective record per record key out of the
// versions the levels hold. Records under the /usr/share root are the base
// and taken whole (among several, the one whose path sorts last); every
// other path overrides the base field by field, in ascending path order,
// where its value is not empty; policy entries merge by subject and their
// objects by object name. Nothing can be removed by a higher level.
#ifndef ZELK_CONFIG_CONFIG_MERGE_H
#define ZELK_CONFIG_CONFIG_MERGE_H

#include <string>
#include <vector>

#include "config/config_records.h"
#include "config/level_map.h"

// Merges every record key of level into merged, base paths being those
// that start with kUsrShareFolder. Entries of merged whose key is not in
// level are left alone; level is only read.
template <typename T>
void MergeFoldersConfig(zelk::LevelMap<T>& level, zelk::MergedMap<T>& merged);

// Merges source into destination: each source element is merged into
// every destination element (of those present when the call began) with
// an equal subject (ACPolicy) or object (PolicyObject); elements that
// match none are appended afterwards, in source order. A matching
// PolicyObject takes the source's operations when they are not empty, and
// its valid_period and timestamp always.
template <typename T>
void MergeVector(std::vector<T>& destination, const std::vector<T>& source);

extern template void MergeFoldersConfig<ModeData>(zelk::LevelMap<ModeData>&,
                                                  zelk::MergedMap<ModeData>&);
extern template void MergeFoldersConfig<EntityInfoData>(zelk::LevelMap<EntityInfoData>&,
                                                        zelk::MergedMap<EntityInfoData>&);
extern template void MergeFoldersConfig<PolicyData>(zelk::LevelMap<PolicyData>&,
                                                    zelk::MergedMap<PolicyData>&);
extern template void MergeVector<ACPolicy>(std::vector<ACPolicy>&, const std::vector<ACPolicy>&);
extern template void MergeVector<PolicyObject>(std::vector<PolicyObject>&,
                                               const std::vector<PolicyObject>&);

namespace zelk {

// The merge itself, with the base paths being those that start with
// base_prefix (the /usr/share root of the tree that was loaded).
template <typename T>
void MergeLevelMap(const LevelMap<T>& level, const std::string& base_prefix, MergedMap<T>& merged);

// The same, taking the level map apart: each key's records are moved into
// the merge and released as soon as the key is merged; level ends empty.
template <typename T>
void MergeLevelMap(LevelMap<T>&& level, const std::string& base_prefix, MergedMap<T>& merged);

// One step of that merge: record, from a path that is not a base, applied
// over the record merged so far. Exposed so that tools can follow the merge
// file by file.
template <typename T>
void OverrideRecord(T& merged, const T& record);

// MergeVector taking source apart: elements are moved out of it (one that
// merges into several destination elements is copied into all but the
// last). Used by the merge that takes its level map apart.
template <typename T>
void MergeVectorTaking(std::vector<T>& destination, std::vector<T>& source);

}  // namespace zelk

#endif  // ZELK_CONFIG_CONFIG_MERGE_H
