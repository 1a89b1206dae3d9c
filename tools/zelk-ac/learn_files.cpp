// SPDX-License-Identifier: LGPL-2.1-or-later
#include "learn_files.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "config/config_naming.h"
#include "config/config_update.h"
#include "config/record_loader.h"
#include "output.h"

namespace zelk::tool {
namespace {

// A new subject as a person writes one: its name, type, subtype, the one
// attribute that names the caller and a description.
nlohmann::json SubjectJson(const EntityInfoData& subject) {
    nlohmann::json attrs = nlohmann::json::object();
    // Only non-empty identifying attributes are written. attrs stays an object even when both are
    // empty.
    if (!subject.attrs.exes.empty()) attrs["exes"] = subject.attrs.exes;
    if (!subject.attrs.quorvane_applicationid.empty()) {
        attrs["quorvane_applicationid"] = subject.attrs.quorvane_applicationid;
    }
    return {{"name", subject.name},
            {"type", subject.type},
            {"subtype", subject.subtype},
            {"attrs", std::move(attrs)},
            {"description", subject.description}};
}

// The entry of policy (a policy file's document) for subject, made when
// there is none.
nlohmann::json& EntryFor(nlohmann::json& policy, const std::string& subject) {
    // Entries whose subject is not an object, or names another subject, are passed over. A new
    // entry starts with an empty objects array. The returned reference points into the policies
    // array and is used before that array changes again.
    nlohmann::json& entries = policy["policies"];
    for (nlohmann::json& entry : entries) {
        const nlohmann::json& named = entry["subject"];
        if (named.is_object() && named.value("name", "") == subject) return entry;
    }
    entries.push_back({{"subject", {{"name", subject}}}, {"objects", nlohmann::json::array()}});
    return entries.back();
}

void GrantIn(nlohmann::json& policy, const ProposedGrant& grant) {
    nlohmann::json& objects = EntryFor(policy, grant.subject)["objects"];
    for (nlohmann::json& object : objects) {
        if (object.value("object", "") == grant.object) {
            // An existing object's operations are replaced by the single granted operation, not
            // added to. With two grants on the same subject and object, the later one wins.
            object["operations"] = {grant.operation};
            return;
        }
    }
    objects.push_back({{"object", grant.object}, {"operations", {grant.operation}}});
}

std::string Text(const nlohmann::json& document) {
    // Uses a four-space indent, keeps non-ASCII as UTF-8, and adds a final newline that
    // WriteLearnedFiles strips again.
    return document.dump(4, ' ', /*ensure_ascii=*/false) + "\n";
}

// Whether the library loads text as a valid record of type T.
template <class T>
bool Loads(const std::string& text) {
    T record;
    return LoadRecordFromText(text, record).ok();
}

}  // namespace

bool BuildLearnedFiles(const Proposal& proposal, const std::string& level_root,
                       std::vector<LearnedFile>& ret_files, std::string& ret_error) {
    std::vector<LearnedFile> files;
    for (const EntityInfoData& subject : proposal.subjects) {
        LearnedFile file;
        file.relative = GetConfigFileName(subject);
        // Any result other than ENOENT stops the build, read errors included, so a new subject's
        // file is never written over an existing one.
        if (ReadWholeFile(level_root + file.relative, file.old_text) != -ENOENT) {
            ret_error = level_root + file.relative + " is there already";
            return false;
        }
        file.new_text = Text(SubjectJson(subject));
        files.push_back(std::move(file));
    }
    // Each subject's policy document, and the file that holds it.
    std::map<std::string, std::pair<nlohmann::json, size_t>> policies;
    for (const ProposedGrant& grant : proposal.grants) {
        auto [it, fresh] = policies.try_emplace(grant.subject);
        if (!fresh) continue;
        PolicyData named;
        named.policies.emplace_back();
        named.policies.back().subject = grant.subject;
        LearnedFile file;
        // The file name comes from a PolicyData that holds only the subject, so all of one
        // subject's grants go to one file.
        file.relative = GetConfigFileName(named);
        const std::string path = level_root + file.relative;
        nlohmann::json& document = it->second.first;
        const int found = ReadWholeFile(path, file.old_text);
        if (found == 0) {
            // Parsing is done without exceptions, so broken JSON gives a discarded value that
            // fails is_object. The text must also load as PolicyData; otherwise the file is left
            // alone and the whole build fails.
            document = nlohmann::json::parse(file.old_text, nullptr, false);
            if (!Loads<PolicyData>(file.old_text) || !document.is_object()) {
                ret_error = path + " does not load (see zelk-ac lint): it is left as it is";
                return false;
            }
        } else if (found == -ENOENT) {
            // A missing file starts as a fresh version 1.0 document with no policies.
            document = {{"version", "1.0"}, {"policies", nlohmann::json::array()}};
        } else {
            ret_error = path + ": " + std::strerror(-found);
            return false;
        }
        it->second.second = files.size();
        files.push_back(std::move(file));
    }
    // Every key already exists from the loop above. Grants are applied in proposal order.
    for (const ProposedGrant& grant : proposal.grants)
        GrantIn(policies[grant.subject].first, grant);
    for (const auto& [subject, held] : policies) {
        LearnedFile& file = files[held.second];
        file.new_text = Text(held.first);
        // Each edited document is checked the way the library would load it before it is offered.
        if (!Loads<PolicyData>(file.new_text)) {
            ret_error = level_root + file.relative + " would not load";
            return false;
        }
    }
    // ret_files is set only when every file was built; on failure it is left untouched.
    ret_files = std::move(files);
    return true;
}

bool WriteLearnedFiles(const std::vector<LearnedFile>& files, const std::string& root,
                       std::string& ret_error) {
    for (const LearnedFile& file : files) {
        const std::string path = root + file.relative;
        // The writer adds the final newline.
        const std::string text = file.new_text.substr(0, file.new_text.size() - 1);
        const int result = ConfigFileHelper::UpdateFileFromJson(path, text);
        // result is a negative errno. The loop stops at the first failure, and files written
        // before it stay written.
        if (result < 0) {
            ret_error = path + ": " + std::strerror(-result);
            return false;
        }
    }
    return true;
}

}  // namespace zelk::tool
