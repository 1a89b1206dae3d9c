// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/rules_handle.h"

#include <malloc.h>
#include <syslog.h>
#include <time.h>

#include "common/log.h"

namespace zelk {
namespace {

void LogPatternMessage(const std::string& message) {
    LogMessage(LOG_WARNING, "ZelkAcRulesNew %s", message.c_str());
}

}  // namespace

std::unique_ptr<ZelkAcRules> BuildRules(const ConfigRoots& roots, const std::string& bus_type) {
    auto rules = std::make_unique<ZelkAcRules>();
    rules->build_time = static_cast<int64_t>(time(nullptr));
    rules->cache = BuildRuleCache(roots, bus_type, PatternMessageSink(LogPatternMessage));
    // The build's documents and maps are gone; their pages go back to the
    // system instead of staying resident in the host.
    malloc_trim(0);
    return rules;
}

void FreeRules(std::unique_ptr<ZelkAcRules> rules) noexcept {
    if (!rules) return;
    rules.reset();
    malloc_trim(0);
}

}  // namespace zelk
