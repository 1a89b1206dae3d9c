// SPDX-License-Identifier: LGPL-2.1-or-later
#include "lint.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <set>

#include "ac/rule_cache.h"
#include "common/compiled_pattern.h"
#include "common/nearest_word.h"
#include "common/string_util.h"
#include "common/permission.h"
#include "common/zelkregex.h"
#include "config/config_records.h"
#include "config/file_trust.h"
#include "config/folder_walk.h"
#include "config/skipped_names.h"
#include "config_source.h"
#include "exit_status.h"
#include "lint_overrides.h"
#include "output.h"
#include "zelk_ac_constants.h"

namespace zelk::tool {
namespace {

// Bus names every system has; dbus_type may name others with --bus-name.
const char* const kStandardBuses[] = {"system", "session"};

// The extensions a type folder's files usually have; entity files end in
// their record's type.
const std::vector<std::string>& UsualExtensions(const EntityInfoData&) {
    // The argument only selects the overload; CheckExtension passes a default-built T. Object and
    // subject files are both entity records, hence two extensions.
    static const std::vector<std::string> extensions = {"." + kEntityTypeObject,
                                                        "." + kEntityTypeSubject};
    return extensions;
}
const std::vector<std::string>& UsualExtensions(const ModeData&) {
    static const std::vector<std::string> extensions = {kModeFileExtension};
    return extensions;
}
const std::vector<std::string>& UsualExtensions(const PolicyData&) {
    static const std::vector<std::string> extensions = {kPolicyFileExtension};
    return extensions;
}

// Walks the folders of a tree the way the library loads them and checks
// each file on its own and against the merged configuration.
class Linter {
public:
    // buses_ holds the standard names first, then each extra bus from the options. roots_ and
    // config_ refer into config, which must outlive the Linter.
    Linter(const LoadedConfig& config, const LintOptions& options, LintReport& report)
        : roots_(config.roots), config_(config), report_(report) {
        buses_.assign(std::begin(kStandardBuses), std::end(kStandardBuses));
        buses_.insert(buses_.end(), options.extra_buses.begin(), options.extra_buses.end());
    }

    void LintTree() {
        // level_ is set before any folder of the level is walked, so Add stamps every finding with
        // the level being linted.
        for (ConfigLevel level : kConfigLevels) {
            level_ = static_cast<int>(level);
            std::string root = roots_.Root(level);
            const LevelRoot opened = OpenLevelRoot(root);
            // A negative error means the root could not be opened. That is taken as a missing
            // level and gives no finding.
            if (opened.error < 0) continue;  // a missing level holds nothing
            // A root with a trust break is reported once, and none of its three folders is walked.
            if (opened.broken.broken()) {
                // The trailing slash is dropped for the report, except when the root is only "/".
                if (root.size() > 1 && root.back() == '/') root.pop_back();
                Untrusted(root, opened.broken);
                continue;
            }
            // Entities, modes and policies are linted in that order at each level. Each walk gets
            // the root's owner for its owner checks.
            LintFolder<EntityInfoData>(roots_.EntityFolder(level), opened.owner);
            LintFolder<ModeData>(roots_.ModeFolder(level), opened.owner);
            LintFolder<PolicyData>(roots_.PolicyFolder(level), opened.owner);
        }
    }

private:
    // Returns a reference into report_.findings so the caller can set notes, line or strict_error.
    // A later push_back may move the vector, so the reference must be used before the next Add.
    Finding& Add(Severity severity, const std::string& file, const char* kind,
                 const std::string& field, std::string message) {
        Finding finding;
        finding.severity = severity;
        finding.file = file;
        finding.level = level_;
        finding.kind = kind;
        finding.field = field;
        finding.message = std::move(message);
        report_.findings.push_back(std::move(finding));
        return report_.findings.back();
    }

    // The library's own walk: every entry it reads is checked, every one it
    // passes over is reported.
    template <class T>
    void LintFolder(const std::string& folder, uid_t level_owner) {
        // Every entry the walk reports, read or passed over, goes to LintEntry<T>, which handles
        // it by kind.
        const int result = WalkFolder(
            folder, true, WalkOrder::kByName,
            [this](const WalkEntry& entry) { LintEntry<T>(entry); }, WalkCheck::kOwners,
            level_owner);
        // A level without this type folder simply contributes nothing.
        if (result < 0 && result != -ENOENT) UnreadableFolder(folder, result);
    }

    template <class T>
    void LintEntry(const WalkEntry& entry) {
        // Regular files get the extension check and are loaded. Temporaries and leftovers count as
        // checked files but are not loaded. Links, other entries and folder problems are reported
        // without being counted.
        switch (entry.kind) {
            case WalkEntryKind::kFile:
                CheckExtension<T>(entry.path, entry.name);
                LintFile<T>(entry);
                return;
            case WalkEntryKind::kTemporary:
                ++report_.files_checked;
                Add(Severity::kWarning, entry.path, "leftover-temporary", "",
                    std::string("skipped: ") + ClassifyFileName(entry.name).reason +
                        ": it is not loaded, and the next write of its target removes it");
                return;
            case WalkEntryKind::kLeftover:
                ++report_.files_checked;
                Add(Severity::kWarning, entry.path, "leftover", "",
                    std::string("skipped: ") + ClassifyFileName(entry.name).reason +
                        ": the library never loads a file so named; keep what it should say in "
                        "the file it belongs to and remove it");
                return;
            case WalkEntryKind::kLink:
                Add(Severity::kWarning, entry.path, "not-read", "",
                    "symbolic link: links are not followed, so this is not loaded");
                return;
            case WalkEntryKind::kFolder:  // not in a walk that descends
            case WalkEntryKind::kOther:
                Add(Severity::kWarning, entry.path, "not-read", "",
                    "not a regular file or folder: it is not loaded");
                return;
            case WalkEntryKind::kUnreadableFolder:
                // An unreadable subfolder gets the same warning as an unreadable type folder.
                UnreadableFolder(entry.path, entry.error);
                return;
            case WalkEntryKind::kUntrustedFolder:
                Untrusted(entry.path, *entry.broken);
                return;
        }
    }

    void UnreadableFolder(const std::string& folder, int error) {
        Add(Severity::kWarning, folder, "folder", "", UnreadableFolderMessage(error));
    }

    // A folder others may change: nothing below it is loaded.
    void Untrusted(const std::string& folder, const TrustBreak& broken) {
        Add(Severity::kError, folder, TrustBreakKind(broken), "",
            TrustBreakMessage(broken, folder, true));
    }

    // A file with another extension is loaded all the same, so renaming a
    // file to switch it off (x.policy.disabled) does not.
    template <class T>
    void CheckExtension(const std::string& path, const std::string& name) {
        // A name ending in any usual extension passes. E.g. for an entity file, "x.subject" passes
        // and "x.subject.bak" is reported.
        const std::vector<std::string>& usual = UsualExtensions(T());
        for (const std::string& extension : usual) {
            if (EndsWith(name, extension)) return;
        }
        Add(Severity::kWarning, path, "file-name", "",
            "the name does not end in " + Join(usual, " or ") +
                ", but every file in the folder is loaded, whatever its name: to switch it off, "
                "move it out of the configuration tree");
    }

    template <class T>
    void LintFile(const WalkEntry& entry) {
        const std::string& path = entry.path;
        // The count comes before loading, so a file that fails to load still counts as checked.
        ++report_.files_checked;
        T record;
        bool loaded = false;
        // CheckRecordFile returns each problem found in reading and validating the file, and sets
        // loaded when record can be used. Each problem keeps its own severity, kind, field and
        // position.
        for (FileProblem& problem : CheckRecordFile(entry.folder_fd, entry.name.c_str(), path,
                                                    entry.level_owner, record, loaded)) {
            Finding& finding = Add(problem.severity, path, problem.kind, problem.field,
                                   std::move(problem.message));
            finding.line = problem.line;
            finding.column = problem.column;
            // What the key said is lost: a misspelt dbus_destination leaves
            // a rule for every service.
            finding.strict_error = std::string(problem.kind) == "unknown-key";
        }
        // The cross-checks against the merged configuration run only on a loaded record. The
        // CheckRecord overload is chosen by the record type.
        if (loaded) CheckRecord(path, record);
    }

    void CheckPattern(const std::string& path, const std::string& field, const std::string& value,
                      const char* what) {
        // An empty value sets no restriction, so there is nothing to check.
        if (value.empty()) return;
        const CompiledPattern pattern = CompiledPattern::Compile(value);
        const std::string unrestricted =
            std::string(", so it restricts nothing: the rule takes calls whatever their ") + what;
        // An exact string gives no finding. A pattern that does not convert, or that the engine
        // refuses, is an error because the rule then takes every value. A converted pattern is a
        // warning only when the converter left messages, which become the finding's notes.
        switch (pattern.kind()) {
            case CompiledPattern::Kind::kExact:
                return;
            case CompiledPattern::Kind::kNotConverting:
                Add(Severity::kError, path, "pattern", field,
                    field + ": pattern " + Quoted(value) + " does not convert" + unrestricted)
                    .notes = pattern.messages();
                return;
            case CompiledPattern::Kind::kEngineRefused:
                Add(Severity::kError, path, "pattern", field,
                    field + ": pattern " + Quoted(value) + " converts to " +
                        Quoted(pattern.regex_text()) + ", which the matching engine refuses (" +
                        pattern.engine_error() + ")" + unrestricted)
                    .notes = pattern.messages();
                return;
            case CompiledPattern::Kind::kPattern:
                if (!pattern.messages().empty()) {
                    Add(Severity::kWarning, path, "pattern", field,
                        field + ": the pattern converter warns about " + Quoted(value))
                        .notes = pattern.messages();
                }
                return;
        }
    }

    // An empty executable path is what a caller the identity daemon cannot
    // name has: listing one grants such callers this subject's rights.
    void CheckExecutables(const std::string& path, const char* name,
                          const std::vector<std::string>& exes) {
        for (size_t i = 0; i < exes.size(); ++i) {
            // Example: the third entry of exes is reported as "attrs.exes[2]".
            const std::string field = std::string("attrs.") + name + "[" + std::to_string(i) + "]";
            // The empty case is handled here because CheckExecutablePath reads exe[0], which needs
            // at least one character.
            if (exes[i].empty()) {
                Add(Severity::kWarning, path, "executable", field,
                    field +
                        ": an empty executable path matches every caller the identity daemon "
                        "cannot name, who then gets this subject's rights");
            } else {
                CheckExecutablePath(path, field, exes[i]);
            }
        }
    }

    // Callers are named by the resolved path of the file they run
    // (/proc/PID/exe), compared byte for byte: a relative path or one
    // through a symbolic link names no caller. Executables are host paths,
    // resolved on this machine whatever --root says; one that does not exist
    // here is left alone.
    void CheckExecutablePath(const std::string& path, const std::string& field,
                             const std::string& exe) {
        if (exe[0] != '/') {
            Add(Severity::kWarning, path, "executable", field,
                field + ": " + Quoted(exe) +
                    " is a relative path, but callers are named by absolute resolved paths: it "
                    "names no caller");
            return;
        }
        // realpath writes into a PATH_MAX buffer. A path it cannot resolve on this host, or one
        // that is already resolved, gives no finding. Example: "/bin/sh" resolving to
        // "/usr/bin/dash" is reported with the resolved name.
        char resolved[PATH_MAX];
        if (realpath(exe.c_str(), resolved) == nullptr || exe == resolved) return;
        Add(Severity::kWarning, path, "executable", field,
            field + ": " + Quoted(exe) +
                " is not the resolved path of the program: its callers "
                "are named " +
                Quoted(resolved) + ", which is what this should say");
    }

    // A D-Bus service on a bus no broker serves gets no rule anywhere.
    void CheckBusName(const std::string& path, const std::string& bus) {
        // An empty dbus_type and any name in buses_ pass. Otherwise NearestWord's suggestion is
        // added when it returns one.
        if (bus.empty() || std::find(buses_.begin(), buses_.end(), bus) != buses_.end()) return;
        const std::string nearest = NearestWord(bus, buses_);
        Add(Severity::kWarning, path, "bus", "attrs.dbus_type",
            "attrs.dbus_type: " + Quoted(bus) +
                " is not a bus this system has (system, session): no broker builds a rule for "
                "this service, so calls to it are not checked" +
                (nearest.empty() ? "" : "; did you mean " + Quoted(nearest) + "?") +
                " (--bus-name " + Printable(bus) + " accepts it)");
    }

    void CheckRecord(const std::string& path, const EntityInfoData& entity) {
        // The exe lists are checked on every entity, whatever its subtype; the remaining checks
        // apply only to D-Bus services.
        CheckExecutables(path, "exes", entity.attrs.exes);
        CheckExecutables(path, "additional_exes", entity.attrs.additional_exes);
        CheckExecutables(path, "exclude_exes", entity.attrs.exclude_exes);
        if (entity.subtype != kEntitySubtypeDBus) return;
        CheckBusName(path, entity.attrs.dbus_type);
        // Only a count above kMaxRuleMembers is reported; exactly kMaxRuleMembers passes.
        if (entity.attrs.dbus_members.size() > kMaxRuleMembers) {
            Add(Severity::kWarning, path, "member", "attrs.dbus_members",
                "attrs.dbus_members: " + std::to_string(entity.attrs.dbus_members.size()) +
                    " members are more than a rule can announce (" +
                    std::to_string(kMaxRuleMembers) +
                    "): the rule is exported without members and covers every member");
        }
        CheckPattern(path, "attrs.dbus_destination", entity.attrs.dbus_destination, "destination");
        CheckPattern(path, "attrs.dbus_path", entity.attrs.dbus_path, "object path");
        CheckPattern(path, "attrs.dbus_interface", entity.attrs.dbus_interface, "interface");
        CheckMemberNames(path, "attrs.dbus_members", entity.attrs.dbus_members,
                         "members go into the match rule as they are: the bus compares them "
                         "literally");
        // read_members is keyed by entity name and then by file, so only the read members this
        // file itself lists are checked here.
        const auto read = config_.levels.read_members.find(entity.name);
        if (read == config_.levels.read_members.end()) return;
        const auto list = read->second.find(path);
        if (list == read->second.end()) return;
        CheckMemberNames(path, std::string("attrs.") + kReadMembersKey, list->second,
                         "read members are compared literally: it makes no call a read");
    }

    // Member names with pattern characters are mistakes: lists of members
    // are compared literally (an error with --strict).
    void CheckMemberNames(const std::string& path, const std::string& list_field,
                          const std::vector<std::string>& members, const char* consequence) {
        for (size_t i = 0; i < members.size(); ++i) {
            // Each flagged member is marked as a strict error.
            if (!is_zelkregex(members[i])) continue;
            const std::string field = list_field + "[" + std::to_string(i) + "]";
            Add(Severity::kWarning, path, "member", field,
                field + ": " + Quoted(members[i]) + " looks like a pattern, but " + consequence)
                .strict_error = true;
        }
    }

    // Looks up an entity an object reference names; adds the finding when
    // there is none (error) or when it is not a D-Bus service (warning).
    void CheckObjectReference(const std::string& path, const std::string& field,
                              const std::string& name, const char* consequence) {
        // The name is looked up among the merged entities of all levels, not only this file's
        // level.
        const auto found = config_.merged.entities.find(name);
        if (found == config_.merged.entities.end()) {
            Add(Severity::kError, path, "reference", field,
                field + ": " + Quoted(name) + " names no entity: " + consequence);
        } else if (found->second.subtype != kEntitySubtypeDBus) {
            const std::string& subtype = found->second.subtype;
            Add(Severity::kWarning, path, "reference", field,
                field + ": " + Quoted(name) + " is " +
                    (subtype.empty() ? std::string("an entity without subtype")
                                     : "a " + Quoted(subtype) + " entity") +
                    ", not a D-Bus service: D-Bus access control does not use it");
        }
    }

    void CheckRecord(const std::string& path, const ModeData& mode) {
        CheckObjectReference(path, "object", mode.object, "the mode applies to nothing");
        // Any other word is mapped by DBusStringToPerm, and the message names the permission that
        // callers no policy names then get. kPermUndefined adds that every call is denied.
        if (mode.mode != kModeWhitelist && mode.mode != kModeBlacklist) {
            const int grant = DBusStringToPerm(mode.mode);
            Add(Severity::kWarning, path, "mode-word", "mode",
                "mode: " + Quoted(mode.mode) + " is neither \"" + kModeWhitelist + "\" nor \"" +
                    kModeBlacklist + "\": callers that no policy names get " +
                    Quoted(DBusPermToString(grant)) +
                    (grant == kPermUndefined ? ", which denies every call" : ""))
                .strict_error = true;
        }
    }

    void CheckOperations(const std::string& path, const std::string& field,
                         const std::vector<std::string>& operations) {
        // An empty list returns early, since the checks below need a first word.
        if (operations.empty()) {
            Add(Severity::kWarning, path, "operation", field,
                field +
                    ": no operation word: the object grants \"undefined\", which denies "
                    "every call of this subject")
                .strict_error = true;
            return;
        }
        // Only the first word is mapped; a word DBusStringToPerm does not know gives
        // kPermUndefined.
        if (DBusStringToPerm(operations[0]) == kPermUndefined) {
            Add(Severity::kWarning, path, "operation", field,
                field + ": " + Quoted(operations[0]) +
                    " is not a permission word (read, readwrite, allow, deny): the object "
                    "grants \"undefined\", which denies every call of this subject")
                .strict_error = true;
        }
        // Extra words are a plain warning that --strict leaves as it is.
        if (operations.size() > 1) {
            Add(Severity::kWarning, path, "operation", field,
                field + ": only the first operation word, " + Quoted(operations[0]) +
                    ", counts; the others are ignored");
        }
    }

    void CheckRecord(const std::string& path, const PolicyData& policy) {
        const std::string& owner = policy.policies.front().subject;  // valid records have one
        // Each entry's subject is checked against the merged entities and against the file's first
        // subject. Each of its objects is checked as a reference and for its operation words.
        for (size_t i = 0; i < policy.policies.size(); ++i) {
            const ACPolicy& entry = policy.policies[i];
            const std::string prefix = "policies[" + std::to_string(i) + "]";
            const std::string subject_field = prefix + ".subject";
            // Any merged entity with that name satisfies this check, whatever its type.
            if (config_.merged.entities.count(entry.subject) == 0) {
                Add(Severity::kError, path, "reference", subject_field,
                    subject_field + ": " + Quoted(entry.subject) +
                        " has no entity record: it identifies no caller, so this entry grants "
                        "nothing");
            }
            // The first entry always equals owner, so this warns only from the second entry on.
            if (entry.subject != owner) {
                Add(Severity::kWarning, path, "entry", subject_field,
                    subject_field + ": " + Quoted(entry.subject) +
                        " is not the file's first subject: the objects of every entry of this "
                        "file go to " +
                        Quoted(owner) + "; " + Quoted(entry.subject) +
                        " gets objects only from a policy file whose first entry names it");
            }
            for (size_t j = 0; j < entry.objects.size(); ++j) {
                const PolicyObject& object = entry.objects[j];
                // Example: the second object of the first entry is "policies[0].objects[1]".
                const std::string object_prefix = prefix + ".objects[" + std::to_string(j) + "]";
                CheckObjectReference(path, object_prefix + ".object", object.object,
                                     "it grants nothing");
                CheckOperations(path, object_prefix + ".operations", object.operations);
            }
        }
    }

    const ConfigRoots& roots_;
    const LoadedConfig& config_;
    LintReport& report_;
    int level_ = 0;
    std::vector<std::string> buses_;  // what dbus_type may name
};

// D-Bus services without a mode record: the library makes them blacklists,
// which lets every caller that no policy names read and write. Reported at
// the file of the lowest level that defines the service.
void FindServicesWithoutMode(const LoadedConfig& config, LintReport& report) {
    // Both services and modes come from the merged configuration, so a mode record at any level
    // counts.
    for (const auto& [name, entity] : config.merged.entities) {
        if (entity.subtype != kEntitySubtypeDBus || config.merged.modes.count(name) != 0) continue;
        const auto files = config.levels.entities.find(name);
        Finding finding;
        finding.severity = Severity::kWarning;
        finding.kind = "no-mode";
        // Of the files defining the service, the one with the lowest level number is reported, the
        // first one on a tie. Without any file, the finding has no file and prints as "zelk-ac
        // lint".
        if (files != config.levels.entities.end()) {
            for (const auto& file : files->second) {
                const int level = config.roots.LevelOf(file.first);
                if (finding.file.empty() || level < finding.level) {
                    finding.file = file.first;
                    finding.level = level;
                }
            }
        }
        finding.message = "D-Bus service " + Quoted(name) +
                          " has no mode record, so it is a blacklist: every caller that no "
                          "policy names may read and write; add a mode file that says "
                          "\"blacklist\" or \"whitelist\"";
        report.findings.push_back(std::move(finding));
    }
}

// Base files that another base file with the same key overrides whole.
template <class T>
void FindShadowedBaseFiles(const LevelMap<T>& level_map, const ConfigRoots& roots,
                           LintReport& report) {
    for (const auto& [key, files] : level_map) {
        // Only files that IsBase accepts are compared.
        std::vector<std::string> base;
        for (const auto& file : files) {
            if (roots.IsBase(file.first)) base.push_back(file.first);
        }
        // Every base file except the last is reported against the last one. E.g. base files a, b
        // and c give findings for a and b, each naming c.
        for (size_t i = 0; i + 1 < base.size(); ++i) {
            Finding finding;
            finding.severity = Severity::kWarning;
            finding.file = base[i];
            // Shadowing is counted only among base files, so the finding is given the kUsrShare
            // level.
            finding.level = static_cast<int>(ConfigLevel::kUsrShare);
            finding.kind = "shadowed";
            finding.message = "ignored: " + Printable(base.back()) + " has the same key " +
                              Quoted(key) +
                              " at this level and sorts after it, so it replaces this file whole";
            report.findings.push_back(std::move(finding));
        }
    }
}

// A bus with more D-Bus entities than rules fit: the library refuses the
// entities past the last rule, and their calls go unchecked.
void FindRefusedEntities(LoadedConfig& config, LintReport& report) {
    // The std::set yields each bus once, in sorted order, an empty dbus_type included.
    std::set<std::string> buses;
    for (const auto& entity : config.merged.entities) {
        if (entity.second.subtype == kEntitySubtypeDBus)
            buses.insert(entity.second.attrs.dbus_type);
    }
    for (const std::string& bus : buses) {
        // Rules are built separately for each bus. A bus without refused entities gives no
        // finding.
        const RuleCache cache = BuildRules(config, bus);
        if (cache.refused_entities == 0) continue;
        Finding finding;
        finding.kind = "rule-count";
        const std::string last = Quoted(cache.rules.back().name);
        const std::string refused = cache.refused_entities == 1
                                        ? "the entity that sorts after " + last +
                                              " gets no rule, and calls to it are not checked"
                                        : "the " + std::to_string(cache.refused_entities) +
                                              " entities that sort after " + last +
                                              " get no rule, and calls to them are not checked";
        // Example: 10 rules built and 2 entities refused give "12 D-Bus entities".
        finding.message = "bus " + Quoted(bus) + ": " +
                          std::to_string(cache.rule_count() + cache.refused_entities) +
                          " D-Bus entities, but at most " + std::to_string(kMaxRules) +
                          " rules fit: " + refused;
        report.findings.push_back(std::move(finding));
    }
}

bool HoldsAnyLevel(const ConfigRoots& roots) {
    for (ConfigLevel level : kConfigLevels) {
        struct stat info;
        // A root that exists but is not a directory does not count.
        if (stat(roots.Root(level).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    }
    return false;
}

const char* SeverityName(Severity severity) {
    return severity == Severity::kError ? "error" : "warning";
}

}  // namespace

size_t LintReport::Count(Severity severity) const {
    // Counts are taken on the findings as they stand, so after LintConfiguration's strict step,
    // escalated findings count as errors.
    return static_cast<size_t>(
        std::count_if(findings.begin(), findings.end(),
                      [&](const Finding& f) { return f.severity == severity; }));
}

LintReport LintConfiguration(LoadedConfig& config, const LintOptions& options) {
    LintReport report;
    // The walk over every file comes first, then the checks over the whole configuration, so
    // per-file findings come before the global ones in the report.
    Linter(config, options, report).LintTree();
    FindServicesWithoutMode(config, report);
    FindShadowedBaseFiles(config.levels.entities, config.roots, report);
    FindShadowedBaseFiles(config.levels.modes, config.roots, report);
    FindShadowedBaseFiles(config.levels.policies, config.roots, report);
    FindRefusedEntities(config, report);
    FindSilentResets(config, report);
    // Escalation runs last so it covers the findings of every check above, FindSilentResets
    // included.
    if (options.strict) {
        for (Finding& finding : report.findings) {
            if (finding.strict_error) finding.severity = Severity::kError;
        }
    }
    return report;
}

void WriteLintText(const LintReport& report, std::ostream& out) {
    for (const Finding& finding : report.findings) {
        // A finding without a file is prefixed with the tool's name. Line and column are added
        // only for a positive line, giving "FILE:LINE:COLUMN: error: ...".
        out << (finding.file.empty() ? std::string("zelk-ac lint") : Printable(finding.file));
        if (finding.line > 0) out << ':' << finding.line << ':' << finding.column;
        out << ": " << SeverityName(finding.severity) << ": " << finding.message << '\n';
        // Each note goes on its own line under its finding, indented four spaces.
        for (const std::string& note : finding.notes) out << "    " << Printable(note) << '\n';
    }
    const size_t errors = report.Count(Severity::kError);
    const size_t warnings = report.Count(Severity::kWarning);
    // Example: "1 file checked: 0 errors, 2 warnings".
    out << report.files_checked << (report.files_checked == 1 ? " file" : " files")
        << " checked: " << errors << (errors == 1 ? " error" : " errors") << ", " << warnings
        << (warnings == 1 ? " warning" : " warnings") << '\n';
}

nlohmann::json LintJson(const LintReport& report) {
    nlohmann::json findings = nlohmann::json::array();
    for (const Finding& finding : report.findings) {
        // Every finding carries the same keys; notes is an array, possibly empty.
        nlohmann::json item = {
            {"severity", SeverityName(finding.severity)},
            {"kind", finding.kind},
            {"file", finding.file},
            {"level", LevelName(finding.level)},
            {"field", finding.field},
            {"message", finding.message},
            {"notes", finding.notes},
        };
        // line and column appear only for a positive line, as in the text form.
        if (finding.line > 0) {
            item["line"] = finding.line;
            item["column"] = finding.column;
        }
        findings.push_back(std::move(item));
    }
    return {
        {"files_checked", report.files_checked},
        {"errors", report.Count(Severity::kError)},
        {"warnings", report.Count(Severity::kWarning)},
        {"findings", std::move(findings)},
    };
}

int RunLint(const LintOptions& options, std::ostream& out, std::ostream& err) {
    LoadedConfig config;
    // A configuration that cannot be loaded ends the command with kExitFailure before any lint
    // runs.
    if (!LoadCommandConfig("lint", options.root_dir, err, config)) return kExitFailure;
    // This applies only when --root was given; it asks whether any level root there is a
    // directory.
    if (!options.root_dir.empty() && !HoldsAnyLevel(config.roots)) {
        // Most likely a mistyped --root: say so rather than report a clean tree.
        err << "zelk-ac lint: --root " << Printable(options.root_dir)
            << " holds none of the configuration levels (usr/share/qel/zelk, etc/qel/zelk, "
               "var/lib/qel/zelk)\n";
        return kExitFailure;
    }
    const LintReport report = LintConfiguration(config, options);
    if (options.json) {
        WriteJsonLine(out, LintJson(report));
    } else {
        WriteLintText(report, out);
    }
    // Warnings alone exit with kExitOk. Any error, strict-escalated ones included, gives
    // kExitLintErrors.
    return report.Count(Severity::kError) > 0 ? kExitLintErrors : kExitOk;
}

}  // namespace zelk::tool
