// SPDX-License-Identifier: LGPL-2.1-or-later
// The six exported C functions. Each is a thin guard around C++ code: no
// exception leaves the library, and every call answers.
#include "zelk_ac.h"

#include "ac/auth_decision.h"
#include "ac/c_guard.h"
#include "ac/match_rule.h"
#include "ac/pid_info_client.h"
#include "ac/rule_cache.h"
#include "zelk_ac_version.h"

namespace {

constexpr uint16_t kNoSuchRule = 65535;

}  // namespace

extern "C" {

void ZelkAcGetLibVersion(uint32_t* major, uint32_t* minor, uint32_t* patch) {
    if (major) *major = ZELK_AC_VERSION_MAJOR;
    if (minor) *minor = ZELK_AC_VERSION_MINOR;
    if (patch) *patch = ZELK_AC_VERSION_PATCH;
}

// A build that cannot complete (no bus name, memory exhausted) leaves the
// previous cache in place.
int ZelkAcDbusInitCache(const char* bus_type) {
    if (bus_type == nullptr) return 0;
    return zelk::CallGuarded(0, [bus_type] {
        zelk::InitRuleCache(zelk::ConfigRoots(), bus_type);
        return 0;
    });
}

uint16_t ZelkAcDbusGetRuleSize(void) {
    return static_cast<uint16_t>(zelk::ActiveRuleCache().rule_count());
}

uint16_t ZelkAcDbusGetRuleMemberSize(uint16_t rule) {
    const zelk::RuleCache& cache = zelk::ActiveRuleCache();
    if (rule >= cache.rule_count()) return kNoSuchRule;
    return static_cast<uint16_t>(cache.rules[rule].attrs.dbus_members.size());
}

const char* ZelkAcDbusGetRule(uint16_t rule, uint16_t member) {
    zelk_ac_rules.clear();
    return zelk::CallGuarded<const char*>(nullptr, [&]() -> const char* {
        if (!zelk::BuildMatchRuleText(zelk::ActiveRuleCache(), rule, member, zelk_ac_rules)) {
            return nullptr;
        }
        return zelk_ac_rules.c_str();
    });
}

// Fails closed: a null message, or a check that cannot complete (memory
// exhausted), is denied. Every denial writes *reason, with null when there
// is no text.
int ZelkAcDBusCheckAuth(const ZelkAcDBusMessage* message, char** reason) {
    char* text = nullptr;
    char** text_out = reason != nullptr ? &text : nullptr;  // no text for no reason pointer
    const int allowed = zelk::CallGuarded(0, [message, text_out] {
        return zelk::CheckAuth(zelk::ActiveRuleCache(), message, get_pid_info, text_out);
    });
    if (!allowed && reason != nullptr) {
        *reason = text;
    }
    return allowed;
}

}  // extern "C"
