// SPDX-License-Identifier: LGPL-2.1-or-later
// zelk-ac lint: overrides that change a value without saying so.
#ifndef ZELK_TOOL_LINT_OVERRIDES_H
#define ZELK_TOOL_LINT_OVERRIDES_H

#include "config_source.h"
#include "lint.h"

namespace zelk::tool {

// A key left out of a file reads as its default, and a default that is not
// empty replaces what the lower levels said: an administrator's entity that
// leaves out dbus_eavesdrop turns a package's "false" into "true", a mode
// file without "mode" turns a whitelist into a blacklist. Adds a finding
// (a warning that --strict makes an error) at each higher-level file that
// resets an entity attribute or a mode's word this way.
void FindSilentResets(const LoadedConfig& config, LintReport& report);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_LINT_OVERRIDES_H
