// SPDX-License-Identifier: LGPL-2.1-or-later
// The exported C functions of interface 2: thin guards around the C++
// objects that do the work. No exception leaves the library; each function
// answers with a negative errno value instead.
#include <errno.h>

#include <memory>
#include <new>
#include <string>

#include "ac/call_judge.h"
#include "ac/denial_log.h"
#include "ac/identity_client.h"
#include "ac/peer_socket.h"
#include "ac/rules_handle.h"
#include "ac/rules_reloader.h"
#include "config/config_roots.h"
#include "zelk_ac.h"

// Each opaque C handle wraps one C++ object. The matching New function creates it with new, and
// the Free function deletes it.
struct ZelkAcReloader {
    zelk::RulesReloader reloader;
};

struct ZelkAcIdentityClient {
    zelk::IdentityClient client;
};

struct ZelkAcDenialLog {
    zelk::DenialLog log;
};

namespace {

// Runs body, turning what it throws into a negative errno value.
template <typename Body>
int Guarded(Body&& body) noexcept {
    // A body's own return value, including a negative errno, passes through unchanged.
    // std::bad_alloc becomes -ENOMEM, and anything else becomes -EIO.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    } catch (...) {
        return -EIO;
    }
}

}  // namespace

extern "C" {

// Null arguments are rejected before any work. On success, ownership of the rule set passes to the
// caller, who frees it with ZelkAcRulesFree. On failure, *ret_rules is left untouched.
int ZelkAcRulesNew(const char* bus_type, ZelkAcRules** ret_rules) {
    if (bus_type == nullptr || ret_rules == nullptr) return -EINVAL;
    return Guarded([&] {
        *ret_rules = zelk::BuildRules(zelk::ConfigRoots(), bus_type).release();
        return 0;
    });
}

// Ownership is taken back into a unique_ptr and handed to FreeRules.
void ZelkAcRulesFree(ZelkAcRules* rules) { zelk::FreeRules(std::unique_ptr<ZelkAcRules>(rules)); }

// A null handle reads as zero rules. The count is narrowed to uint32_t.
uint32_t ZelkAcRulesCount(const ZelkAcRules* rules) {
    return rules != nullptr ? static_cast<uint32_t>(rules->cache.rule_count()) : 0;
}

size_t ZelkAcRulesRefusedCount(const ZelkAcRules* rules) {
    return rules != nullptr ? rules->cache.refused_files.size() : 0;
}

// The path and reason point into the rules object and stay valid only while it lives. For a null
// handle or an index out of range, the result is null and *ret_reason is not written. ret_reason
// may itself be null.
const char* ZelkAcRulesRefusedFile(const ZelkAcRules* rules, size_t i, const char** ret_reason) {
    if (rules == nullptr || i >= rules->cache.refused_files.size()) return nullptr;
    const zelk::RefusedFile& file = rules->cache.refused_files[i];
    if (ret_reason != nullptr) *ret_reason = file.reason.c_str();
    return file.path.c_str();
}

int64_t ZelkAcRulesBuildTime(const ZelkAcRules* rules) {
    return rules != nullptr ? rules->build_time : 0;
}

// A std::system_error from the constructor becomes its negated error code, for example -errno. Any
// other exception falls through to Guarded.
int ZelkAcReloaderNew(const char* bus_type, ZelkAcReloader** ret_reloader) {
    if (bus_type == nullptr || ret_reloader == nullptr) return -EINVAL;
    return Guarded([&] {
        try {
            *ret_reloader = new ZelkAcReloader{zelk::RulesReloader(bus_type, zelk::ConfigRoots())};
        } catch (const std::system_error& error) {
            return -error.code().value();
        }
        return 0;
    });
}

int ZelkAcReloaderBuild(ZelkAcReloader* reloader, ZelkAcRules** ret_rules) {
    if (reloader == nullptr || ret_rules == nullptr) return -EINVAL;
    return Guarded([&] {
        *ret_rules = reloader->reloader.BuildNow().release();
        return 0;
    });
}

// A null reloader gives -EINVAL; otherwise the result is the reloader's descriptor for the host to
// poll.
int ZelkAcReloaderFd(const ZelkAcReloader* reloader) {
    return reloader != nullptr ? reloader->reloader.fd() : -EINVAL;
}

int ZelkAcReloaderRequest(ZelkAcReloader* reloader) {
    return reloader != nullptr ? reloader->reloader.Request() : -EINVAL;
}

// Only a result of 1 hands a rule set to the caller; other results leave *ret_rules untouched.
int ZelkAcReloaderTake(ZelkAcReloader* reloader, ZelkAcRules** ret_rules) {
    if (reloader == nullptr || ret_rules == nullptr) return -EINVAL;
    std::unique_ptr<ZelkAcRules> rules;
    const int result = reloader->reloader.Take(rules);
    if (result == 1) *ret_rules = rules.release();
    return result;
}

// The rules are owned at once, so they are freed even when there is no reloader to hand them to.
void ZelkAcReloaderDiscard(ZelkAcReloader* reloader, ZelkAcRules* rules) {
    std::unique_ptr<ZelkAcRules> owned(rules);
    if (reloader == nullptr) {
        zelk::FreeRules(std::move(owned));
        return;
    }
    reloader->reloader.Discard(std::move(owned));
}

void ZelkAcReloaderFree(ZelkAcReloader* reloader) { delete reloader; }

// recipient_names may be null only when n_recipient_names is zero. A missing caller, exe or app_id
// is passed on as an empty string.
int ZelkAcJudge(const ZelkAcRules* rules, const ZelkAcCall* call, const ZelkAcCaller* caller,
                ZelkAcVerdict* ret_verdict) {
    if (rules == nullptr || call == nullptr || ret_verdict == nullptr) return -EINVAL;
    if (call->n_recipient_names > 0 && call->recipient_names == nullptr) return -EINVAL;
    const char* exe = caller != nullptr && caller->exe != nullptr ? caller->exe : "";
    const char* app_id = caller != nullptr && caller->app_id != nullptr ? caller->app_id : "";
    return Guarded([&] {
        *ret_verdict = zelk::JudgeCall(rules->cache, *call, app_id, exe);
        return 0;
    });
}

// The texts are static and must not be freed. An unknown status gives an empty string, never null.
const char* ZelkAcIdentityStatusText(int status) {
    switch (status) {
        case ZELK_AC_IDENTITY_NO_PROCESS:
            return "the process that connected is gone";
        case ZELK_AC_IDENTITY_NO_SOCKET:
            return "the process that connected no longer holds the connection";
        case ZELK_AC_IDENTITY_TRACED:
            return "the process that connected is traced by another";
        case ZELK_AC_IDENTITY_NOT_PERMITTED:
            return "the identity daemon does not answer this bus about the process";
        case ZELK_AC_IDENTITY_OTHER_NAMESPACE:
            return "the process runs a program of another mount namespace";
        case ZELK_AC_IDENTITY_UNREADABLE:
            return "the process could not be read";
        case ZELK_AC_IDENTITY_UNREACHABLE:
            return "the identity daemon is not reachable";
        case ZELK_AC_IDENTITY_LATE:
            return "the identity daemon did not answer in time";
        default:
            return "";
    }
}

// *ret_inode is written only when PeerSocketInode returns 0.
int ZelkAcPeerSocketInode(int fd, uint64_t* ret_inode) {
    if (ret_inode == nullptr) return -EINVAL;
    uint64_t inode = 0;
    const int result = zelk::PeerSocketInode(fd, inode);
    if (result == 0) *ret_inode = inode;
    return result;
}

int ZelkAcIdentityClientNew(ZelkAcIdentityCallback callback, void* user_data,
                            ZelkAcIdentityClient** ret_client) {
    if (callback == nullptr || ret_client == nullptr) return -EINVAL;
    return Guarded([&] {
        *ret_client = new ZelkAcIdentityClient{zelk::IdentityClient(callback, user_data)};
        return 0;
    });
}

void ZelkAcIdentityClientFree(ZelkAcIdentityClient* client) { delete client; }

// For a null client, these give fd -1, no events and a timeout of -1 (the value poll takes as no
// time-out).
int ZelkAcIdentityClientFd(const ZelkAcIdentityClient* client) {
    return client != nullptr ? client->client.fd() : -1;
}

int ZelkAcIdentityClientEvents(const ZelkAcIdentityClient* client) {
    return client != nullptr ? client->client.events() : 0;
}

int ZelkAcIdentityClientTimeout(const ZelkAcIdentityClient* client) {
    return client != nullptr ? client->client.timeout_ms() : -1;
}

// Any error is dropped, because this function returns nothing.
void ZelkAcIdentityClientDispatch(ZelkAcIdentityClient* client) {
    if (client == nullptr) return;
    Guarded([&] {
        client->client.Dispatch();
        return 0;
    });
}

// The client's own result is returned as it is; only exceptions are mapped by Guarded.
int ZelkAcIdentityClientQuery(ZelkAcIdentityClient* client, uint32_t uid, int32_t pid,
                              uint64_t socket_inode, uint64_t* ret_query) {
    if (client == nullptr || ret_query == nullptr) return -EINVAL;
    return Guarded([&] { return client->client.Query(uid, pid, socket_inode, *ret_query); });
}

void ZelkAcIdentityClientCancel(ZelkAcIdentityClient* client, uint64_t query) {
    if (client != nullptr) client->client.Cancel(query);
}

// A writer is required here, so a log made through this function always has one.
int ZelkAcDenialLogNew(ZelkAcDenialWriter write_line, void* user_data, ZelkAcDenialLog** ret_log) {
    if (write_line == nullptr || ret_log == nullptr) return -EINVAL;
    return Guarded([&] {
        *ret_log = new ZelkAcDenialLog{zelk::DenialLog(write_line, user_data)};
        return 0;
    });
}

void ZelkAcDenialLogFree(ZelkAcDenialLog* log) { delete log; }

// A report that throws is dropped, and the denial is not logged.
void ZelkAcDenialLogReport(ZelkAcDenialLog* log, const ZelkAcDenial* denial, int64_t now_ms) {
    if (log == nullptr || denial == nullptr) return;
    Guarded([&] {
        log->log.Report(*denial, now_ms);
        return 0;
    });
}

// Guarded's error values (-ENOMEM, -EIO) are below -1 and are turned into -1, which tells the host
// that nothing is due.
int ZelkAcDenialLogFlush(ZelkAcDenialLog* log, int64_t now_ms) {
    if (log == nullptr) return -1;
    const int next = Guarded([&] { return log->log.Flush(now_ms); });
    return next < -1 ? -1 : next;
}

void ZelkAcDenialLogForget(ZelkAcDenialLog* log, uint64_t connection, int64_t now_ms) {
    if (log == nullptr) return;
    Guarded([&] {
        log->log.Forget(connection, now_ms);
        return 0;
    });
}

// The table is built once and lives for the whole program. Its first field is its own size. The
// functions are filled in by position, so their order must match the members of
// ZelkAcHostFunctions.
const ZelkAcHostFunctions* ZelkAcHostFunctionsGet(void) {
    static const ZelkAcHostFunctions functions = {
        sizeof(ZelkAcHostFunctions),
        ZelkAcRulesNew,
        ZelkAcRulesFree,
        ZelkAcRulesCount,
        ZelkAcRulesRefusedCount,
        ZelkAcRulesRefusedFile,
        ZelkAcRulesBuildTime,
        ZelkAcReloaderNew,
        ZelkAcReloaderBuild,
        ZelkAcReloaderFd,
        ZelkAcReloaderRequest,
        ZelkAcReloaderTake,
        ZelkAcReloaderDiscard,
        ZelkAcReloaderFree,
        ZelkAcJudge,
        ZelkAcIdentityStatusText,
        ZelkAcPeerSocketInode,
        ZelkAcIdentityClientNew,
        ZelkAcIdentityClientFree,
        ZelkAcIdentityClientFd,
        ZelkAcIdentityClientEvents,
        ZelkAcIdentityClientTimeout,
        ZelkAcIdentityClientDispatch,
        ZelkAcIdentityClientQuery,
        ZelkAcIdentityClientCancel,
        ZelkAcDenialLogNew,
        ZelkAcDenialLogFree,
        ZelkAcDenialLogReport,
        ZelkAcDenialLogFlush,
        ZelkAcDenialLogForget,
    };
    return &functions;
}

}  // extern "C"
