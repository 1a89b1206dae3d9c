// SPDX-License-Identifier: LGPL-2.1-or-later
// The permission a method call asks for, judged from the message alone.
#ifndef ZELK_AC_REQUEST_PERMISSION_H
#define ZELK_AC_REQUEST_PERMISSION_H

#include "common/permission.h"
#include "zelk_ac.h"

// The permission message requests, by its request_interface and member:
//   "org.freedesktop.DBus.Introspectable"          read (4)
//   "org.freedesktop.DBus.Properties", member Get*  read (4)
//   anything else, a null interface included        read and write (6)
// Interfaces are compared whole, so a service's own interface that merely
// resembles one of the two is a read-and-write request. message must not be
// null. Allocates nothing.
int GetMsgRequestPerm(const ZelkAcDBusMessage* message);

namespace zelk {

// The same as a Permission, for a message that is there.
Permission RequestedPermission(const ZelkAcDBusMessage& message);

// What a call with this interface header and member requests: a read for
// org.freedesktop.DBus.Introspectable calls and for
// org.freedesktop.DBus.Properties calls whose member begins with "Get", read
// and write for everything else, a call without an interface included.
Permission RequestedPermission(const char* interface, const char* member);

struct Rule;

// What the call requests under rule: as above, except that a call on
// another interface than those two (an interface header is needed) whose
// member is one of the rule's read members (attrs.dbus_read_members)
// requests only read. The one place a decision takes the requested
// permission from; a binary search in the rule's list, allocating nothing.
Permission RequestedPermission(const Rule& rule, const char* interface, const char* member);

}  // namespace zelk

#endif  // ZELK_AC_REQUEST_PERMISSION_H
