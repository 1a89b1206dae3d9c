// SPDX-License-Identifier: LGPL-2.1-or-later
#include "learn.h"

#include <pwd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "config_source.h"
#include "exit_status.h"
#include "learn_diff.h"
#include "learn_files.h"
#include "learn_proposal.h"
#include "learn_record.h"
#include "output.h"

namespace zelk::tool {
namespace {

// What the journal holds of the bus: the bus's own process name selects
// the entries, and IsFromBus keeps only those its unit and user wrote.
constexpr char kJournalCommand[] = "journalctl -o json --no-pager _COMM=";

// Accepts exactly "etc" or "var-lib". For any other word it returns false and leaves ret_level as
// it was.
bool ParseLevel(const std::string& word, ConfigLevel& ret_level) {
    if (word == "etc") {
        ret_level = ConfigLevel::kEtc;
    } else if (word == "var-lib") {
        ret_level = ConfigLevel::kVarLib;
    } else {
        return false;
    }
    return true;
}

BusOrigin OriginOf(const LearnOptions& options) {
    // Root's uid is always accepted. The bus user's uid is added only when getpwnam finds that
    // user, so an unknown user leaves root alone. For example, uid 101 gives {"0", "101"}; uids
    // are kept as decimal strings.
    BusOrigin origin;
    origin.unit = options.bus_unit;
    origin.uids = {"0"};
    if (const passwd* user = getpwnam(options.bus_user.c_str()); user != nullptr) {
        origin.uids.push_back(std::to_string(user->pw_uid));
    }
    return origin;
}

// Reads each named file ("-": standard input) with read.
template <class Read>
bool ReadFiles(const std::vector<std::string>& names, std::ostream& err, Read read) {
    // The first file that cannot be opened stops the loop with false, though files read before it
    // have already added to the recording. Each reader gets the name to use for origins, which is
    // "stdin" for "-".
    for (const std::string& name : names) {
        if (name == "-") {
            read(std::cin, std::string("stdin"));
            continue;
        }
        std::ifstream in(name);
        if (!in) {
            err << "zelk-ac learn: cannot read " << Quoted(name) << '\n';
            return false;
        }
        read(in, name);
    }
    return true;
}

bool ReadSystemJournal(const BusOrigin& origin, Recording& recording, std::ostream& err) {
    // origin.comm is the tool's own constant, never the user's text.
    const std::string command = kJournalCommand + origin.comm;
    // popen runs the command through the shell. The unique_ptr closes the pipe with pclose on
    // every early return.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        err << "zelk-ac learn: cannot run journalctl\n";
        return false;
    }
    std::string text;
    char buffer[65536];
    // The whole output is collected in 64 KiB chunks before anything is parsed.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) text.append(buffer, n);
    // The pointer is released first so pclose runs only once. Its nonzero result, which carries
    // journalctl's exit status, fails the command.
    if (pclose(pipe.release()) != 0) {
        err << "zelk-ac learn: journalctl failed (run it as root or as a member of the "
               "systemd-journal group)\n";
        return false;
    }
    std::istringstream in(text);
    ReadJournal(in, "journal", origin, recording);
    return true;
}

bool ReadRecordings(const LearnOptions& options, Recording& recording, std::ostream& err) {
    // The origin is computed once, so saved journal files and the live journal are filtered by the
    // same unit and uids. The && chain reads logs, then journal files, then monitor files, and
    // stops at the first failure. journalctl runs last, and only with options.journal.
    const BusOrigin origin = OriginOf(options);
    return ReadFiles(options.logs, err,
                     [&recording](std::istream& in, const std::string& name) {
                         ReadDenialLog(in, name, recording);
                     }) &&
           ReadFiles(options.journal_files, err,
                     [&](std::istream& in, const std::string& name) {
                         ReadJournal(in, name, origin, recording);
                     }) &&
           ReadFiles(options.monitor_files, err,
                     [&recording](std::istream& in, const std::string& name) {
                         ReadMonitor(in, name, recording);
                     }) &&
           (!options.journal || ReadSystemJournal(origin, recording, err));
}

std::string DescribeCaller(const CallerIdentity& caller) {
    std::string text = "exe " + Quoted(caller.exe);
    // The application id is mentioned only when the caller has one.
    if (!caller.app_id.empty()) text += ", application id " + Quoted(caller.app_id);
    return text;
}

nlohmann::json CallJson(const RecordedCall& recorded) {
    // Unlike the text output, app_id is always present here, as an empty string when the caller
    // has none.
    return {{"origin", recorded.origin},
            {"exe", recorded.caller.exe},
            {"app_id", recorded.caller.app_id},
            {"call", DescribeCall(recorded.call)}};
}

bool IsNew(const Proposal& proposal, const std::string& subject) {
    // A grant's subject counts as new when proposal.subjects, whose entries each get a file of
    // their own, holds one of that name. This is a linear search.
    for (const EntityInfoData& entity : proposal.subjects) {
        if (entity.name == subject) return true;
    }
    return false;
}

// The skipped lines and entries, one sentence each.
std::vector<std::string> SkippedNotes(const Recording& recording) {
    std::vector<std::string> notes;
    // A count of zero adds no sentence, so a clean recording gives no notes. For example, cut == 3
    // gives "3 line(s) whose fields the bus cut ... skipped".
    auto note = [&notes](size_t count, const char* text) {
        if (count > 0) notes.push_back(std::to_string(count) + ' ' + text);
    };
    note(recording.unidentified,
         "call(s) from callers without an identity skipped: nothing is ever granted to them");
    note(recording.forged,
         "journal entry(ies) that look like the bus's denials but were not written by the bus "
         "ignored");
    note(recording.cut, "line(s) whose fields the bus cut at their length bound skipped");
    note(recording.malformed, "line(s) not understood skipped");
    return notes;
}

void WriteText(const Recording& recording, const Proposal& proposal,
               const std::vector<LearnedFile>& files, const std::string& level_root,
               std::ostream& out) {
    // Each grant is followed by the recorded calls it comes from. grant.calls holds indexes into
    // recording.calls, and origins come from the recordings, so they pass through Printable.
    for (const ProposedGrant& grant : proposal.grants) {
        out << "grant " << Quoted(grant.operation) << " on " << Quoted(grant.object) << " to "
            << (IsNew(proposal, grant.subject) ? "new subject " : "subject ")
            << Quoted(grant.subject);
        if (!grant.previous.empty()) out << " (was " << Quoted(grant.previous) << ')';
        out << ", for " << grant.calls.size() << " recorded call(s):\n";
        for (size_t index : grant.calls) {
            const RecordedCall& call = recording.calls[index];
            out << "  " << Printable(call.origin) << ": " << DescribeCaller(call.caller) << ": "
                << DescribeCall(call.call) << '\n';
        }
    }
    for (const std::string& warning : proposal.warnings) out << "warning: " << warning << '\n';
    for (const LeftCall& left : proposal.left) {
        out << "not granted: " << Printable(recording.calls[left.call].origin) << ": " << left.why
            << '\n';
    }
    // Calls that are already allowed are only counted, not listed.
    if (!proposal.allowed.empty()) {
        out << proposal.allowed.size()
            << " recorded call(s) the configuration allows already: nothing to grant\n";
    }
    for (const std::string& note : SkippedNotes(recording)) out << note << '\n';
    // This line is printed after the notes, so an empty proposal still ends with a plain verdict.
    // The diffs follow, labelled with each file's full path below level_root.
    if (proposal.grants.empty()) out << "nothing to grant\n";
    for (const LearnedFile& file : files) {
        const std::string path = level_root + file.relative;
        out << UnifiedDiff(file.old_text, file.new_text, path, path);
    }
}

nlohmann::json ProposalJson(const Recording& recording, const Proposal& proposal,
                            const std::vector<LearnedFile>& files, const std::string& level_root) {
    nlohmann::json grants = nlohmann::json::array();
    for (const ProposedGrant& grant : proposal.grants) {
        nlohmann::json calls = nlohmann::json::array();
        for (size_t index : grant.calls) calls.push_back(CallJson(recording.calls[index]));
        // new_subject and previous are present in every grant; previous is an empty string when
        // the grant has none.
        grants.push_back({{"subject", grant.subject},
                          {"new_subject", IsNew(proposal, grant.subject)},
                          {"object", grant.object},
                          {"operation", grant.operation},
                          {"previous", grant.previous},
                          {"calls", std::move(calls)}});
    }
    nlohmann::json left = nlohmann::json::array();
    for (const LeftCall& call : proposal.left) {
        left.push_back({{"call", CallJson(recording.calls[call.call])}, {"why", call.why}});
    }
    nlohmann::json diffs = nlohmann::json::array();
    for (const LearnedFile& file : files) {
        const std::string path = level_root + file.relative;
        // Each file carries both its full new content and its diff. The diff is "" when the
        // content does not change.
        diffs.push_back({{"path", path},
                         {"content", file.new_text},
                         {"diff", UnifiedDiff(file.old_text, file.new_text, path, path)}});
    }
    return {{"grants", std::move(grants)},        {"warnings", proposal.warnings},
            {"not_granted", std::move(left)},     {"already_allowed", proposal.allowed.size()},
            {"skipped", SkippedNotes(recording)}, {"files", std::move(diffs)}};
}

}  // namespace

int RunLearn(const LearnOptions& options, std::ostream& out, std::ostream& err) {
    ConfigLevel level = ConfigLevel::kEtc;
    // The level is checked before any recording is read. Without --apply it stays etc, and that
    // level's root still labels the diffs.
    if (!options.apply_level.empty() && !ParseLevel(options.apply_level, level)) {
        err << "zelk-ac learn: --apply takes etc (the administrator's level) or var-lib, not "
            << Quoted(options.apply_level) << '\n';
        return kExitUsage;
    }
    Recording recording;
    if (!ReadRecordings(options, recording, err)) return kExitFailure;

    LoadedConfig config;
    if (!LoadCommandConfig("learn", options.root_dir, err, config)) return kExitFailure;
    // Rules are built for options.bus from the loaded configuration. The library's own log
    // messages from loading go to err.
    const RuleCache cache = BuildRules(config, options.bus);
    ReportLibraryLog(config.log, err);

    const Proposal proposal = ProposeGrants(cache, config.merged, recording.calls);
    const std::string level_root = config.roots.Root(level);
    std::vector<LearnedFile> files;
    std::string error;
    // This fails when a new subject's file is already there, or when a policy file does not load
    // or would not load. In that case nothing is shown.
    if (!BuildLearnedFiles(proposal, level_root, files, error)) {
        err << "zelk-ac learn: " << Printable(error) << '\n';
        return kExitFailure;
    }
    // Warnings go to err as well as into the output, so they appear even when out is redirected or
    // holds JSON.
    for (const std::string& warning : proposal.warnings) {
        err << "zelk-ac learn: warning: " << warning << '\n';
    }
    if (options.json) {
        WriteJsonLine(out, ProposalJson(recording, proposal, files, level_root));
    } else {
        WriteText(recording, proposal, files, level_root, out);
    }

    std::string target;
    if (!options.output_dir.empty()) target = options.output_dir + '/';
    // --apply wins over --output-dir when both are given. output_dir gets a '/' because each
    // file's relative name is appended to it.
    if (!options.apply_level.empty()) target = level_root;
    // With no target, or no files to change, the proposal is only shown and the exit is still
    // kExitOk.
    if (target.empty() || files.empty()) return kExitOk;
    // WriteLearnedFiles stops at its first failure and leaves the files written before it in
    // place.
    if (!WriteLearnedFiles(files, target, error)) {
        err << "zelk-ac learn: cannot write " << Printable(error) << '\n';
        return kExitFailure;
    }
    err << "zelk-ac learn: wrote " << files.size() << " file(s) below " << Quoted(target) << '\n';
    return kExitOk;
}

}  // namespace zelk::tool
