// SPDX-License-Identifier: LGPL-2.1-or-later
// zelk-ac lint: every configuration file of the three levels, checked for
// what keeps the library from using it as its author meant.
#ifndef ZELK_TOOL_LINT_H
#define ZELK_TOOL_LINT_H

#include <nlohmann/json.hpp>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "config_source.h"
#include "config/file_check.h"

namespace zelk::tool {

struct Finding {
    Severity severity = Severity::kError;
    std::string file;   // empty for a finding about the whole tree
    int level = 0;      // the file's level, 0 for the whole tree
    std::string kind;   // a short word: "syntax", "invalid-record", "pattern", ...
    std::string field;  // where in the record, e.g. "attrs.dbus_path"; may be empty
    size_t line = 0;    // for JSON syntax errors, 1-based; 0 when unknown
    size_t column = 0;
    std::string message;
    std::vector<std::string> notes;  // e.g. the pattern converter's own messages
    // A warning about a mistake that widens or drops a rule (a key the
    // library ignores, a member that selects nothing, a word that denies
    // everything, an override that silently resets a value): --strict makes
    // it an error.
    bool strict_error = false;
};

struct LintReport {
    size_t files_checked = 0;
    std::vector<Finding> findings;  // file by file in load order, tree-wide ones last

    size_t Count(Severity severity) const;
};

// What lint is asked to do.
struct LintOptions {
    std::string root_dir;  // empty for the real roots
    bool json = false;
    // Bus names besides "system" and "session" that dbus_type may hold.
    std::vector<std::string> extra_buses;
    // Whether the warnings that mark a rule wider or narrower than written
    // (Finding::strict_error) count as errors.
    bool strict = false;
};

// Checks the tree under roots. Errors: a file that cannot be read, is not
// strict JSON, does not convert or breaks its record's validity rule (the
// library skips it); a file or folder that others than root and the
// level's owner may change (the library refuses it, and all below a
// folder); a D-Bus name pattern that does not convert or that
// the matching engine refuses; a mode or policy object naming no entity; a
// policy subject without an entity record; more D-Bus entities on one bus
// than rules fit. Warnings: what loads but likely does not do what its
// author meant (links that are not followed, references to entities that
// are not D-Bus services, operation and mode words without a permission,
// ignored operation words and entries, unknown keys, fields no decision
// reads, buses the system does not have, executables named by a path that
// is not their resolved one, services without a mode, names without their
// folder's usual extension, and the files loading skips by name: editor
// and package-manager leftovers and interrupted writes' temporaries).
// With options.strict, the warnings about mistakes that widen or drop a
// rule are errors: unknown keys, members with pattern characters, mode and
// operation words without a permission, and a higher level's record that
// resets a value to its default by leaving the key out.
// config is a tree as LoadConfig loads it; building rules adds to its log.
LintReport LintConfiguration(LoadedConfig& config, const LintOptions& options = {});

void WriteLintText(const LintReport& report, std::ostream& out);
nlohmann::json LintJson(const LintReport& report);

// The command: prints the report; kExitLintErrors when it holds errors,
// kExitFailure when the root cannot be read or holds none of the levels.
int RunLint(const LintOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_LINT_H
