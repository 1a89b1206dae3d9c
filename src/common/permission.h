// Permission values and their names. A permission is a bit set: a request is
// granted when every requested bit is set in the grant.
#ifndef ZELK_COMMON_PERMISSION_H
#define ZELK_COMMON_PERMISSION_H

#include <map>
#include <string>

#include "common/visibility.h"

enum ZelkPermission : int {
    kPermDeny = 0,
    kPermRead = 4,
    kPermReadWrite = 6,
    kPermUndefined = 8,
};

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
