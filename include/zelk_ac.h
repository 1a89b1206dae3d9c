/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Access control for D-Bus method calls: the interface a message broker loads.
 *
 * Two interfaces, both exported:
 *
 * Interface 1 (symbol version ZELK_AC_1, library 0.1): six functions over one
 * rule cache kept inside the library. ZelkAcDbusInitCache() builds the rule
 * cache for one bus; ZelkAcDbusGetRuleSize(), ZelkAcDbusGetRuleMemberSize()
 * and ZelkAcDbusGetRule() enumerate the match rules to install;
 * ZelkAcDBusCheckAuth() decides each method call that matched one of them,
 * asking the identity daemon who the caller is, and waiting for it.
 *
 * Interface 2 (symbol version ZELK_AC_2, library 0.2): for a host that judges
 * every method call itself, with an identity it took once per connection.
 * Rules are objects the host owns (ZelkAcRules), built aside on any thread or
 * by a reloader thread (ZelkAcReloader) and swapped in by the host's loop;
 * ZelkAcJudge() selects the rules of a call from an index and decides it;
 * ZelkAcIdentityClient asks the identity daemon without ever blocking, driven
 * from the host's loop; ZelkAcDenialLog writes denial lines without letting a
 * caller flood the log.
 *
 * Threads. Interface 1: one call at a time, never overlapping any other call
 * of interface 1 (it keeps one rule cache, one rule buffer and one daemon
 * connection, and takes no lock). Interface 2: its objects share nothing
 * with each other or with interface 1, so calls on different objects may run
 * at the same time on any threads. One object is used by one thread at a
 * time, except that a ZelkAcRules is read-only once built: any number of
 * threads may judge with it at once, while no one frees it. A build reads
 * large folders on up to four short-lived helper threads that block every
 * signal and end before the build returns; a ZelkAcReloader keeps one thread
 * of its own (all signals blocked) from its first request to its
 * ZelkAcReloaderFree(). Nothing else starts a thread; a judgement and the
 * identity client start none and never block.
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

/* Writes the library version (0.2.0); each null pointer is skipped. */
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

/* ======================================================================
 * Interface 2 (symbol version ZELK_AC_2, library 0.2 and later).
 * Functions return 0 (or a count, or 1/0 where said) on success and a
 * negative errno value on failure; output parameters (ret_*) are written
 * only on success. No function aborts or throws on any input.
 * ====================================================================== */

/* ---- Rules ---------------------------------------------------------- */

/* The rules of one bus, built from the configuration files of all three
 * levels as they were when the build read them. Read-only once built. */
typedef struct ZelkAcRules ZelkAcRules;

/* Builds the rules of the bus named bus_type (compared with each D-Bus
 * entity's dbus_type). Files that cannot be loaded are left out and listed
 * (ZelkAcRulesRefusedFile); they are logged to the system log as well.
 * Returns 0 with *ret_rules for the caller to free, -EINVAL for a null
 * argument, -ENOMEM when memory ran out. Costs about a millisecond per
 * hundred rules; may run on any thread. */
int ZelkAcRulesNew(const char* bus_type, ZelkAcRules** ret_rules);

/* Frees rules; null is ignored. */
void ZelkAcRulesFree(ZelkAcRules* rules);

/* The number of rules (D-Bus entities of the bus), at most 65535. */
uint32_t ZelkAcRulesCount(const ZelkAcRules* rules);

/* The number of configuration files the build could not load: not strict
 * JSON, not converting to their record, breaking its rules, too large or
 * too deeply nested, or writable by someone other than their owner. Such a
 * file protects nothing; a host that already runs with earlier rules should
 * keep those rather than take rules without the file's grants and refusals. */
size_t ZelkAcRulesRefusedCount(const ZelkAcRules* rules);

/* The path of refused file i (in the order the build read them), with why it
 * was refused in *ret_reason when ret_reason is not null (a line of text such
 * as the file's parser gave). Null when i is out of range. Both texts live as
 * long as rules. Both are valid UTF-8 on one line: control bytes, '"', '\'
 * and each byte outside well-formed UTF-8 are written as \xhh. */
const char* ZelkAcRulesRefusedFile(const ZelkAcRules* rules, size_t i, const char** ret_reason);

/* When the build started reading the configuration, in seconds since the
 * epoch. */
int64_t ZelkAcRulesBuildTime(const ZelkAcRules* rules);

/* ---- Reloading ------------------------------------------------------ */

/* Builds rules aside, on a thread of its own, when the host asks: a host
 * forwards every reload request of its own here and installs what comes
 * back from its loop.
 *
 *  - A request when nothing in the configuration changed since the
 *    reloader's last build (the same files with the same names, sizes,
 *    modification and change times, inodes and permissions under the three
 *    roots; watched with inotify, so checking costs microseconds) builds
 *    nothing.
 *  - A changed configuration is built at once, or, when the last build
 *    started less than a second ago, when that second has passed: requests
 *    during that second are merged into that one build, and none is lost.
 *  - Each finished build makes ZelkAcReloaderFd() readable; the host then
 *    calls ZelkAcReloaderTake(). */
typedef struct ZelkAcReloader ZelkAcReloader;

/* A reloader for the bus named bus_type; starts no thread yet. Returns 0
 * with *ret_reloader, -EINVAL, -ENOMEM, or another negative errno value when
 * its descriptor cannot be made. */
int ZelkAcReloaderNew(const char* bus_type, ZelkAcReloader** ret_reloader);

/* Builds on the calling thread, at once (a host's start), and remembers the
 * configuration read so that later requests can tell whether it changed.
 * Returns as ZelkAcRulesNew. Must not overlap ZelkAcReloaderRequest(). */
int ZelkAcReloaderBuild(ZelkAcReloader* reloader, ZelkAcRules** ret_rules);

/* The descriptor to watch for reading: readable while a result waits for
 * ZelkAcReloaderTake(). The same for the reloader's whole life. */
int ZelkAcReloaderFd(const ZelkAcReloader* reloader);

/* Asks for a reload, as above; returns at once. 0, or a negative errno value
 * when the reloader's thread cannot be started (nothing is reloaded then). */
int ZelkAcReloaderRequest(ZelkAcReloader* reloader);

/* Takes the result of the last finished request: 1 with *ret_rules (new
 * rules, the caller's to free or to hand to ZelkAcReloaderDiscard()), 0 when
 * there is nothing new (the configuration had not changed, or no request has
 * finished since the last take), -ENOMEM when the build failed (the host's
 * current rules stay as they are). Never blocks. */
int ZelkAcReloaderTake(ZelkAcReloader* reloader, ZelkAcRules** ret_rules);

/* Frees rules on the reloader's thread, so that a host's loop does not spend
 * the milliseconds that freeing many rules takes; without a running thread,
 * frees them at once. Null is ignored. */
void ZelkAcReloaderDiscard(ZelkAcReloader* reloader, ZelkAcRules* rules);

/* Stops the thread (after the build it is in, if any) and frees the
 * reloader with every result not taken. Null is ignored. */
void ZelkAcReloaderFree(ZelkAcReloader* reloader);

/* ---- Judging a call ------------------------------------------------- */

/* One method call as the host is about to deliver it. Strings may be null
 * (absent from the message) and are read only during the call. */
typedef struct ZelkAcCall {
    const char* destination; /* the name the call was addressed to */
    const char* path;
    const char* interface; /* null: the call has no interface header */
    const char* member;
    /* For a call on org.freedesktop.DBus.Properties, its first argument when
     * that is a string (the interface of the property); null otherwise.
     * Ignored for calls on other interfaces. */
    const char* property_interface;
    /* Every name of the connection the call will reach: its unique name, the
     * well-known names it owns or is queued for, and those it owned or was
     * queued for earlier in its life. Null (with 0) when no connection has
     * the destination yet (the host is starting the service for the call):
     * the destination is then its only name. */
    const char* const* recipient_names;
    size_t n_recipient_names;
} ZelkAcCall;

/* Who made the call, as the host learnt it for the connection. Null or empty
 * strings for what is unknown; an unidentified caller has both empty. */
typedef struct ZelkAcCaller {
    const char* exe;
    const char* app_id;
} ZelkAcCaller;

typedef struct ZelkAcVerdict {
    int allowed;       /* 1 allowed, 0 denied */
    uint32_t selected; /* rules selecting the call; 0: none covers it */
    /* On denial, the reason text (as ZelkAcDBusCheckAuth() gives it), from
     * malloc for the caller to free; null when allowed or out of memory.
     * Valid UTF-8 on one line, so that it may go into a D-Bus error: the
     * caller's names are written as ZelkAcRulesRefusedFile() writes paths. */
    char* reason;
    /* On denial, the name of the rule (its D-Bus entity) that denied; it
     * lives as long as the rules. Null when allowed. */
    const char* rule;
} ZelkAcVerdict;

/* Decides call for caller. The rules that select the call are found from an
 * index made by the build, without a scan of all rules:
 *  - destination: a rule with an exact dbus_destination selects the call
 *    when that name is the destination or one of recipient_names; a pattern
 *    selects it when it matches one of them;
 *  - path and member: an exact value must equal the call's, a pattern must
 *    match it, a member list must list the member;
 *  - interface: a call without an interface header is selected whatever the
 *    rule's interface key (so that it cannot get around one); a
 *    Properties call is selected by a key that names its header interface
 *    or its property_interface, and by every key when property_interface is
 *    null or empty (it may reach every interface's properties);
 *  - a rule whose dbus_msg_type is not method_call selects nothing.
 * Every selecting rule decides the call for caller, as ZelkAcDBusCheckAuth()
 * would with that identity (the request is a read for Introspectable calls
 * and Properties Get and GetAll, else a read and write); the call is denied
 * when any of them denies. A call that no rule selects is allowed. Returns
 * 0 with *ret_verdict, or -EINVAL for a null argument. Never blocks. */
int ZelkAcJudge(const ZelkAcRules* rules, const ZelkAcCall* call, const ZelkAcCaller* caller,
                ZelkAcVerdict* ret_verdict);

/* ---- Who is calling ------------------------------------------------- */

/* What the identity daemon (or reaching it) said about a connection's
 * process. Every status but ZELK_AC_IDENTITY_IDENTIFIED leaves the caller
 * unidentified (exe empty); ZELK_AC_IDENTITY_OTHER_NAMESPACE keeps the
 * application id. */
typedef enum ZelkAcIdentityStatus {
    ZELK_AC_IDENTITY_IDENTIFIED = 0,      /* exe is the file the process runs */
    ZELK_AC_IDENTITY_NO_PROCESS = 1,      /* the process is gone */
    ZELK_AC_IDENTITY_NO_SOCKET = 2,       /* it no longer holds the connection */
    ZELK_AC_IDENTITY_TRACED = 3,          /* another process traces it */
    ZELK_AC_IDENTITY_NOT_PERMITTED = 4,   /* the daemon may not tell this host */
    ZELK_AC_IDENTITY_OTHER_NAMESPACE = 5, /* its executable is not the host's file */
    ZELK_AC_IDENTITY_UNREADABLE = 6,      /* its /proc entry could not be read */
    ZELK_AC_IDENTITY_UNREACHABLE = 7,     /* the identity daemon is not reachable */
    ZELK_AC_IDENTITY_LATE = 8             /* the daemon has not answered in time */
} ZelkAcIdentityStatus;

/* Why a caller with this status is unidentified, in a few words ("the
 * identity daemon is not reachable"); "" for ZELK_AC_IDENTITY_IDENTIFIED and
 * unknown values. A static text. */
const char* ZelkAcIdentityStatusText(int status);

/* The inode of the socket at the other end of fd, a connected UNIX stream
 * socket (for a bus: the client's end of a connection), from the kernel's
 * socket diagnostics. Returns 0 with *ret_inode, or a negative errno value. */
int ZelkAcPeerSocketInode(int fd, uint64_t* ret_inode);

/* Asks the identity daemon about connections without blocking, from the
 * host's loop: the host watches ZelkAcIdentityClientFd() for the events of
 * ZelkAcIdentityClientEvents() and calls ZelkAcIdentityClientDispatch() when
 * they occur or when ZelkAcIdentityClientTimeout() has passed. After every
 * call into the client the host reads those three again: the descriptor
 * changes when the client reconnects.
 *
 * A query is answered by its callback, once with a final status, in the
 * order the daemon answers: each user's queries in the order they were made,
 * and at most four of a user's queries ahead of another user's, so that one
 * user who opens many connections delays no other user's. Before that, the
 * callback may be called once with ZELK_AC_IDENTITY_LATE or
 * ZELK_AC_IDENTITY_UNREACHABLE (provisional): the query was not answered
 * within 250 ms of being made, or the daemon cannot be reached; the host
 * should go on without the identity, and the final answer still comes when
 * the daemon gets to it. While the daemon does not answer at all (250 ms
 * without any answer) or is unreachable, new queries get their provisional
 * answer from ZelkAcIdentityClientQuery() itself, without waiting; once it
 * answers again, or is reached again on a new connection, new queries wait
 * for it as before. Queries wait, and are sent again on a new connection,
 * until they are answered or cancelled; an unreachable daemon is tried again
 * with each new query and every second while queries wait. */
typedef struct ZelkAcIdentityClient ZelkAcIdentityClient;

/* Called from ZelkAcIdentityClientDispatch() only. exe and app_id are ""
 * when unknown and live only during the call. final is 1 for the final
 * answer, 0 for a provisional one. */
typedef void (*ZelkAcIdentityCallback)(void* user_data, uint64_t query, int status, const char* exe,
                                       const char* app_id, int final);

int ZelkAcIdentityClientNew(ZelkAcIdentityCallback callback, void* user_data,
                            ZelkAcIdentityClient** ret_client);
/* Frees the client; no callback is called. Null is ignored. */
void ZelkAcIdentityClientFree(ZelkAcIdentityClient* client);

/* The connected socket to watch, or -1 while there is none. */
int ZelkAcIdentityClientFd(const ZelkAcIdentityClient* client);
/* POLLIN, or POLLIN | POLLOUT while requests wait to be sent; 0 without a
 * socket. */
int ZelkAcIdentityClientEvents(const ZelkAcIdentityClient* client);
/* Milliseconds until ZelkAcIdentityClientDispatch() must be called even
 * without an event (an answer falls due, or a reconnection is due), or -1. */
int ZelkAcIdentityClientTimeout(const ZelkAcIdentityClient* client);
/* Reads answers, sends waiting requests, marks late ones, reconnects. */
void ZelkAcIdentityClientDispatch(ZelkAcIdentityClient* client);

/* Asks who process pid is, which must hold the socket socket_inode (from
 * ZelkAcPeerSocketInode(); 0 to leave that check out); uid is the user of
 * the connection (its credentials), whose queries share one turn. Returns 0 with
 * *ret_query when the host should wait for the callback; a positive
 * ZelkAcIdentityStatus (LATE or UNREACHABLE) with *ret_query when the daemon
 * is not answering now: the host goes on without the identity, and the final
 * answer may still come through the callback; -EINVAL or -ENOMEM. */
int ZelkAcIdentityClientQuery(ZelkAcIdentityClient* client, uint32_t uid, int32_t pid,
                              uint64_t socket_inode, uint64_t* ret_query);
/* Forgets a query: its callback is not called. Unknown ids are ignored. */
void ZelkAcIdentityClientCancel(ZelkAcIdentityClient* client, uint64_t query);

/* ---- Denial lines --------------------------------------------------- */

/* One denial, as a host logs it. Strings may be null. */
typedef struct ZelkAcDenial {
    uint64_t connection; /* the host's id of the calling connection */
    uint32_t uid;        /* the caller's user */
    int32_t pid;         /* the process that made the connection; 0 unknown */
    const char* sender;  /* the calling connection's unique name */
    const char* destination;
    const char* path;
    const char* interface;          /* the header interface */
    const char* property_interface; /* for Properties calls, else null */
    const char* member;
    const char* reason;
} ZelkAcDenial;

/* Writes denial lines for a host without letting callers flood its log:
 *  - a repeat of a denial (same connection, destination, path, interfaces
 *    and member) within a second of the last line about it is only counted,
 *    and the count is written once a second, in one line;
 *  - at most 100 distinct lines a second per user; beyond that one line a
 *    second counts what was left out;
 *  - each field is escaped (control bytes, '"' and '\' as \xhh) and cut to
 *    at most 256 bytes, marked with "..." when cut.
 * write_line gets each line without a newline, with the connection and user
 * it is about, for the host to put behind its own words ("rejected"):
 *   sender=":1.5" uid=1000 pid=42 destination="..." path="..."
 *     interface="..." [property_interface="..."] member="..." reason="..."
 * for a denial; the same with "repeats=N " in front for the repeats of one
 * denial counted in the last second; "uid=1000 left_out=N" (connection 0)
 * for the distinct denials of a user left out in the last second. A field
 * cut to its bound ends in '"...' (its closing quote, then three dots). */
typedef struct ZelkAcDenialLog ZelkAcDenialLog;
typedef void (*ZelkAcDenialWriter)(void* user_data, uint64_t connection, uint32_t uid,
                                   const char* line);

int ZelkAcDenialLogNew(ZelkAcDenialWriter write_line, void* user_data, ZelkAcDenialLog** ret_log);
void ZelkAcDenialLogFree(ZelkAcDenialLog* log);
/* Reports a denial at now_ms (a monotonic clock in milliseconds); writes
 * its line now or counts it. */
void ZelkAcDenialLogReport(ZelkAcDenialLog* log, const ZelkAcDenial* denial, int64_t now_ms);
/* Writes the counts that are due; returns the milliseconds until the next
 * is due, or -1 when none waits. */
int ZelkAcDenialLogFlush(ZelkAcDenialLog* log, int64_t now_ms);
/* Forgets a closed connection (its counted repeats are written first). */
void ZelkAcDenialLogForget(ZelkAcDenialLog* log, uint64_t connection, int64_t now_ms);

/* ---- Decisions, for monitors ----------------------------------------- */

/* A host publishes each decision of a call that rules select (ZelkAcJudge()
 * with selected > 0) as a signal from the bus driver: sender
 * "org.freedesktop.DBus", path "/org/freedesktop/DBus", interface
 * ZELK_AC_DECISION_INTERFACE, member ZELK_AC_DECISION_MEMBER, no
 * destination. It is sent only to monitoring connections (which only root
 * and the bus's own user may open), after the monitors' copy of the call,
 * and never routed to any other connection, whatever its match rules; a
 * host composes it only while a monitor is connected. Its arguments
 * (ZELK_AC_DECISION_SIGNATURE), in order:
 *   s  the calling connection's unique name
 *   u  the call's serial
 *   u  the process that made the connection (0 unknown)
 *   s  destination, path, interface ("" without one), member,
 *      property_interface ("" unless a Properties call's first argument is
 *      a string): the call as the host judged it (five strings)
 *   as the names of the connection the call reaches, as judged (none when
 *      the bus is about to start the service for the call)
 *   ay the caller's executable, ay its application id, as the host used
 *      them (both empty: unidentified); bytes, since a path need not be
 *      UTF-8
 *   u  a ZelkAcIdentityStatus: why the caller is unidentified
 *   s  "allow" or "deny"
 *   b  whether the host enforces: false in audit mode, where a denied call
 *      goes on
 *   s  on denial, the reason as the host's error gives it, after
 *      "Rejected by zelk-ac: "; "" when allowed
 *   s  on denial, the rule (D-Bus entity) that denied; "" when none did
 *      (allowed, or the host refused the call itself) */
#define ZELK_AC_DECISION_INTERFACE "org.qel.ZelkAc1"
#define ZELK_AC_DECISION_MEMBER "Decision"
#define ZELK_AC_DECISION_SIGNATURE "suusssssasayayusbss"

/* ---- For hosts that load the library with dlopen --------------------- */

/* Every function of interface 2, so that a host that loads the library at
 * run time looks up one symbol instead of each. Later versions of the
 * library only add members at the end; size tells how far a host may read. */
typedef struct ZelkAcHostFunctions {
    size_t size; /* sizeof (ZelkAcHostFunctions) of the library */
    int (*rules_new)(const char* bus_type, ZelkAcRules** ret_rules);
    void (*rules_free)(ZelkAcRules* rules);
    uint32_t (*rules_count)(const ZelkAcRules* rules);
    size_t (*rules_refused_count)(const ZelkAcRules* rules);
    const char* (*rules_refused_file)(const ZelkAcRules* rules, size_t i, const char** ret_reason);
    int64_t (*rules_build_time)(const ZelkAcRules* rules);
    int (*reloader_new)(const char* bus_type, ZelkAcReloader** ret_reloader);
    int (*reloader_build)(ZelkAcReloader* reloader, ZelkAcRules** ret_rules);
    int (*reloader_fd)(const ZelkAcReloader* reloader);
    int (*reloader_request)(ZelkAcReloader* reloader);
    int (*reloader_take)(ZelkAcReloader* reloader, ZelkAcRules** ret_rules);
    void (*reloader_discard)(ZelkAcReloader* reloader, ZelkAcRules* rules);
    void (*reloader_free)(ZelkAcReloader* reloader);
    int (*judge)(const ZelkAcRules* rules, const ZelkAcCall* call, const ZelkAcCaller* caller,
                 ZelkAcVerdict* ret_verdict);
    const char* (*identity_status_text)(int status);
    int (*peer_socket_inode)(int fd, uint64_t* ret_inode);
    int (*identity_client_new)(ZelkAcIdentityCallback callback, void* user_data,
                               ZelkAcIdentityClient** ret_client);
    void (*identity_client_free)(ZelkAcIdentityClient* client);
    int (*identity_client_fd)(const ZelkAcIdentityClient* client);
    int (*identity_client_events)(const ZelkAcIdentityClient* client);
    int (*identity_client_timeout)(const ZelkAcIdentityClient* client);
    void (*identity_client_dispatch)(ZelkAcIdentityClient* client);
    int (*identity_client_query)(ZelkAcIdentityClient* client, uint32_t uid, int32_t pid,
                                 uint64_t socket_inode, uint64_t* ret_query);
    void (*identity_client_cancel)(ZelkAcIdentityClient* client, uint64_t query);
    int (*denial_log_new)(ZelkAcDenialWriter write_line, void* user_data,
                          ZelkAcDenialLog** ret_log);
    void (*denial_log_free)(ZelkAcDenialLog* log);
    void (*denial_log_report)(ZelkAcDenialLog* log, const ZelkAcDenial* denial, int64_t now_ms);
    int (*denial_log_flush)(ZelkAcDenialLog* log, int64_t now_ms);
    void (*denial_log_forget)(ZelkAcDenialLog* log, uint64_t connection, int64_t now_ms);
} ZelkAcHostFunctions;

/* The library's table of interface 2; never null, never changes. */
const ZelkAcHostFunctions* ZelkAcHostFunctionsGet(void);

#ifdef __cplusplus
}
#endif

#endif /* ZELK_AC_H */
