// SPDX-License-Identifier: LGPL-2.1-or-later
// What a ZelkAcRules of the C interface holds: a rule cache of one bus, with
// the files its build refused and when the build began.
#ifndef ZELK_AC_RULES_HANDLE_H
#define ZELK_AC_RULES_HANDLE_H

#include <cstdint>
#include <memory>
#include <string>

#include "ac/rule_cache.h"
#include "config/config_roots.h"

struct ZelkAcRules {
    zelk::RuleCache cache;
    int64_t build_time = 0;  // seconds since the epoch
};

namespace zelk {

// Builds the rules of bus_type from the tree of roots. The converter's
// messages about patterns go to the system log. Throws only std::bad_alloc.
std::unique_ptr<ZelkAcRules> BuildRules(const ConfigRoots& roots, const std::string& bus_type);

// Frees rules and gives the memory their build and their life held back to
// the system.
void FreeRules(std::unique_ptr<ZelkAcRules> rules) noexcept;

}  // namespace zelk

#endif  // ZELK_AC_RULES_HANDLE_H
