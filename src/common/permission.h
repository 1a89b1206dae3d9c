// SPDX-License-Identifier: LGPL-2.1-or-later
// Permission values and their names. A permission is a bit set: a request is
// granted when every requested bit is set in the grant.
#ifndef ZELK_COMMON_PERMISSION_H
#define ZELK_COMMON_PERMISSION_H

#include <cstdint>
#include <map>
#include <string>

#include "common/visibility.h"

namespace zelk {

// A permission value. The write bit (2) never stands alone, and 8 is the
// value of a permission that could not be determined: it satisfies no
// request.
enum class Permission : int32_t {
    kDeny = 0,
    kRead = 4,
    kReadWrite = 6,
    kUndefined = 8,
};

// Whether granted holds every bit of requested.
constexpr bool Grants(Permission granted, Permission requested) {
    return (static_cast<int32_t>(requested) & ~static_cast<int32_t>(granted)) == 0;
}

// The plain value the exported functions take and answer.
constexpr int ToInt(Permission permission) { return static_cast<int>(permission); }

// The value of a permission word or mode kind, as DBusStringToPerm.
Permission PermissionOfWord(const std::string& word);

}  // namespace zelk

// The values as the exported functions answer them.
constexpr int kPermDeny = zelk::ToInt(zelk::Permission::kDeny);
constexpr int kPermRead = zelk::ToInt(zelk::Permission::kRead);
constexpr int kPermReadWrite = zelk::ToInt(zelk::Permission::kReadWrite);
constexpr int kPermUndefined = zelk::ToInt(zelk::Permission::kUndefined);

// Value to name; 6 is named "readwrite", never "allow".
ZELK_INTERNAL extern const std::map<int, std::string> dbus_perm_map;
// Permission words and mode kinds to values.
ZELK_INTERNAL extern const std::map<std::string, int> dbus_perm_string_map;

// Name of a permission value; "undefined" for a value without a name.
std::string DBusPermToString(int perm);

// Value of a permission word or mode kind (exact, case-sensitive); 8 for any
// other word, the empty one included.
int DBusStringToPerm(const std::string& name);

#endif  // ZELK_COMMON_PERMISSION_H
