/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Access control for D-Bus method calls: the interface a message broker loads.
 *
 * Calling order: ZelkAcDbusInitCache() builds the rule cache for one bus;
 * ZelkAcDbusGetRuleSize(), ZelkAcDbusGetRuleMemberSize() and ZelkAcDbusGetRule()
 * enumerate the match rules to install; ZelkAcDBusCheckAuth() decides each
 * method call that matched one of them. Calls must not overlap: the library
 * takes no lock and keeps one rule buffer and one daemon connection.
 */
#ifndef ZELK_AC_H
#define ZELK_AC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One message as the broker describes it. The layout is binary interface:
 * the broker and the library are built apart. Slots named reserved_* belong
 * to the caller and are never read; a caller's record may extend past the
 * last field. Strings are NUL-terminated, may be null, and are only read
 * during the call. */
typedef struct ZelkAcDBusMessage {
    uint32_t reserved_0;
    uint16_t rule_index; /* index of the match rule the message matched */
    uint16_t reserved_1;
    int32_t pid; /* process id of the sending connection */
    uint8_t reserved_2[12];
    const char* path;      /* object path */
    const char* interface; /* interface name */
    const char* member;    /* method name */
    const void* reserved_3;
    const char* destination;       /* destination bus name */
    const char* request_interface; /* interface that classifies the request */
} ZelkAcDBusMessage;

#if defined(__LP64__)
#ifdef __cplusplus
#define ZELK_AC_LAYOUT_CHECK(cond, msg) static_assert(cond, msg)
#else
#define ZELK_AC_LAYOUT_CHECK(cond, msg) _Static_assert(cond, msg)
#endif
ZELK_AC_LAYOUT_CHECK(offsetof(ZelkAcDBusMessage, rule_index) == 4, "rule_index at 4");
ZELK_AC_LAYOUT_CHECK(offsetof(ZelkAcDBusMessage, pid) == 8, "pid at 8");
ZELK_AC_LAYOUT_CHECK(offsetof(ZelkAcDBusMessage, path) == 24, "path at 24");
ZELK_AC_LAYOUT_CHECK(offsetof(ZelkAcDBusMessage, interface) == 32, "interface at 32");
ZELK_AC_LAYOUT_CHECK(offsetof(ZelkAcDBusMessage, member) == 40, "member at 40");
ZELK_AC_LAYOUT_CHECK(offsetof(ZelkAcDBusMessage, destination) == 56, "destination at 56");
ZELK_AC_LAYOUT_CHECK(offsetof(ZelkAcDBusMessage, request_interface) == 64,
                     "request_interface at 64");
#undef ZELK_AC_LAYOUT_CHECK
#endif

/* Writes the library version (0.1.0); each null pointer is skipped. */
void ZelkAcGetLibVersion(uint32_t* major, uint32_t* minor, uint32_t* patch);

/* Loads the configuration of all levels and rebuilds the rule cache for the
 * bus named bus_type. Always returns 0; invalid files are left out. */
int ZelkAcDbusInitCache(const char* bus_type);

/* Number of rules in the cache. */
uint16_t ZelkAcDbusGetRuleSize(void);

/* Number of member names of a rule (0 when it has none); 65535 when rule is
 * out of range. */
uint16_t ZelkAcDbusGetRuleMemberSize(uint16_t rule);

/* Match-rule text of one rule and member, or null. The text stays valid until
 * the next call of this function. */
const char* ZelkAcDbusGetRule(uint16_t rule, uint16_t member);

/* Decides one method call: 1 allow, 0 deny. On denial with a non-null reason,
 * stores a malloc'd text there that the caller frees; otherwise *reason is
 * left untouched. */
int ZelkAcDBusCheckAuth(const ZelkAcDBusMessage* message, char** reason);

#ifdef __cplusplus
}
#endif

#endif /* ZELK_AC_H */
