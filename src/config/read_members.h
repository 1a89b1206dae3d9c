// SPDX-License-Identifier: LGPL-2.1-or-later
// attrs.dbus_read_members: the members of a D-Bus service that only read, so
// that a read grant covers them as it covers a Properties Get. The entity
// records' layout is part of the library's exported interface, so the list
// is kept beside them: by entity key and file while the levels are loaded,
// and by entity key once they are merged.
//
// Merging follows the other lists (a higher level's list replaces the lower
// one whole), with one difference that lets an administrator take out the
// last member: a file that has the key overrides, even with an empty array;
// only a file without the key leaves the lower list as it is.
#ifndef ZELK_CONFIG_READ_MEMBERS_H
#define ZELK_CONFIG_READ_MEMBERS_H

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

#include "config/entity_info.h"
#include "config/level_map.h"

namespace zelk {

constexpr char kReadMembersKey[] = "dbus_read_members";

using ReadMembers = std::vector<std::string>;

struct ReadMembersRead {
    std::optional<ReadMembers> members;  // none when the entity has no such key
    bool wrong_type = false;             // the key holds something else than an array of strings
};

// Whether an entity's JSON text may hold the key: false when it names
// neither the key nor any \u escape, so that entity files without the
// attribute cost one substring search and are not parsed again.
bool MayHoldReadMembers(const std::string& text);

// The list in a parsed entity document (an object whose "attrs", when
// present, is an object).
ReadMembersRead ReadMembersFromDocument(const nlohmann::json& document);

// Merges the lists of each entity key as the entity records are merged
// (entities gives every file of the key): the last base file (under
// usr_share) sets the list, or none when it has no key; then every other
// file that has the key replaces it, in path order. Keys left without a
// list are not stored.
void MergeReadMembers(const LevelMap<EntityInfoData>& entities, const LevelMap<ReadMembers>& lists,
                      const std::string& usr_share, MergedMap<ReadMembers>& merged);

}  // namespace zelk

#endif  // ZELK_CONFIG_READ_MEMBERS_H
