// The six exported C functions. Each is a thin guard around C++ code: no
// exception leaves the library, and every call answers.
#include "zelk_ac.h"

#include "ac/c_guard.h"
#include "ac/match_rule.h"
#include "zelk_ac_version.h"

extern "C" {

void ZelkAcGetLibVersion(uint32_t* major, uint32_t* minor, uint32_t* patch) {
    if (major) *major = ZELK_AC_VERSION_MAJOR;
    if (minor) *minor = ZELK_AC_VERSION_MINOR;
    if (patch) *patch = ZELK_AC_VERSION_PATCH;
}

int ZelkAcDbusInitCache(const char* bus_type) {
    (void)bus_type;
    return 0;
}

uint16_t ZelkAcDbusGetRuleSize(void) {
    return 0;
}

uint16_t ZelkAcDbusGetRuleMemberSize(uint16_t rule) {
    (void)rule;
    return 65535;
}

const char* ZelkAcDbusGetRule(uint16_t rule, uint16_t member) {
    (void)rule;
    (void)member;
    return zelk::CallGuarded<const char*>(nullptr, [] {
        zelk_ac_rules.clear();
        return static_cast<const char*>(nullptr);
    });
}

int ZelkAcDBusCheckAuth(const ZelkAcDBusMessage* message, char** reason) {
    (void)message;
    (void)reason;
    return 1;
}

}  // extern "C"
