// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/request_permission.h"

#include <cstring>

#include "ac/rule_cache.h"

namespace {

// The standard interfaces whose calls only read: looking at an object's
// description, and reading its properties (Get, GetAll).
constexpr char kIntrospectableInterface[] = "org.freedesktop.DBus.Introspectable";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
// Matches both Get and GetAll; any other Properties member, such as Set, falls through to read and
// write.
constexpr char kReadingMemberPrefix[] = "Get";

bool StartsWith(const char* text, const char* prefix) {
    // Compares only the prefix's length, so a member shorter than the prefix differs at its
    // terminating NUL and does not match.
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

namespace zelk {

Permission RequestedPermission(const ZelkAcDBusMessage& message) {
    return RequestedPermission(message.request_interface, message.member);
}

Permission RequestedPermission(const Rule& rule, const char* interface, const char* member) {
    if (interface == nullptr || std::strcmp(interface, kIntrospectableInterface) == 0 ||
        std::strcmp(interface, kPropertiesInterface) == 0) {
        // A null interface or either standard interface ignores the rule's read members, so "Set"
        // on Properties stays read and write.
        return RequestedPermission(interface, member);
    }
    // ReadsOnly is false for a null member or an empty list, so those calls request read and
    // write.
    return rule.ReadsOnly(member) ? Permission::kRead : Permission::kReadWrite;
}

Permission RequestedPermission(const char* interface, const char* member) {
    if (interface == nullptr) {
        return Permission::kReadWrite;
    }
    if (std::strcmp(interface, kIntrospectableInterface) == 0) {
        return Permission::kRead;
    }
    // A null member is checked first, so StartsWith never reads through it.
    if (std::strcmp(interface, kPropertiesInterface) == 0 && member != nullptr &&
        StartsWith(member, kReadingMemberPrefix)) {
        return Permission::kRead;
    }
    return Permission::kReadWrite;
}

}  // namespace zelk

int GetMsgRequestPerm(const ZelkAcDBusMessage* message) {
    // Dereferences message, so it must not be null.
    return zelk::ToInt(zelk::RequestedPermission(*message));
}
