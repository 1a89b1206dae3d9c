// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/permission.h"

#include <utility>
#include <vector>

#include "zelk_ac_constants.h"

namespace {

// Builds a map from pairs in order; a repeated key keeps its first value.
template <typename K, typename V>
std::map<K, V> FirstWins(const std::vector<std::pair<K, V>>& pairs) {
    // map::insert leaves an existing key untouched, which is what makes the first pair for a key
    // the one that stays.
    std::map<K, V> map;
    for (const auto& pair : pairs) map.insert(pair);
    return map;
}

}  // namespace

// 6 appears twice; "readwrite" comes first, so it is the name that DBusPermToString gives for 6.
const std::map<int, std::string> dbus_perm_map = FirstWins<int, std::string>({
    {kPermReadWrite, "readwrite"},
    {kPermReadWrite, "allow"},
    {kPermRead, "read"},
    {kPermDeny, "deny"},
    {kPermUndefined, "undefined"},
});

// Several words share a value: "allow" reads as 6 like "readwrite", and the two mode kinds read as
// deny and readwrite, as listed.
const std::map<std::string, int> dbus_perm_string_map = FirstWins<std::string, int>({
    {"readwrite", kPermReadWrite},
    {"undefined", kPermUndefined},
    {"read", kPermRead},
    {"deny", kPermDeny},
    {"allow", kPermReadWrite},
    {kModeWhitelist, kPermDeny},
    {kModeBlacklist, kPermReadWrite},
});

// A value with no entry, such as 2 or -1, is named "undefined", the same as 8.
std::string DBusPermToString(int perm) {
    auto it = dbus_perm_map.find(perm);
    return it == dbus_perm_map.end() ? std::string("undefined") : it->second;
}

// Any word not in the map reads as 8, so a misspelt or differently cased word grants nothing.
int DBusStringToPerm(const std::string& name) {
    auto it = dbus_perm_string_map.find(name);
    return it == dbus_perm_string_map.end() ? kPermUndefined : it->second;
}

namespace zelk {

// Every value in dbus_perm_string_map, and the fallback 8, is one of the enum's values.
Permission PermissionOfWord(const std::string& word) {
    // The map holds the four values only.
    return static_cast<Permission>(DBusStringToPerm(word));
}

}  // namespace zelk
