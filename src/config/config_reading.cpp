// SPDX-License-Identifier: LGPL-2.1-or-later
// ConfigFileHelper::LoadFromJson and LoadFromFile: the outcome of
// zelk::LoadRecordFromText/File turned into results and log lines.
#include "config/config_reading.h"

#include <fcntl.h>
#include <syslog.h>

#include <cerrno>

#include "common/log.h"
#include "config/file_trust.h"
#include "config/record_loader.h"

namespace {

// Log formats of one loader, each with the text or path as its one %s.
struct LoaderMessages {
    // Each of these formats takes exactly one %s, filled in by Report with the text or path.
    const char* parse_failed;
    const char* null_document;
    const char* conversion_failed;
    const char* invalid;
    // Negative errno returned for every kind of failure.
    int failure_result;
};

// The subject here is the JSON text itself, so failure lines carry the whole text.
constexpr LoaderMessages kFromJson = {
    "ConfigFileHelper::LoadFromJson json::parse %s failed!",
    "ConfigFileHelper::LoadFromJson data.is_null: %s!",
    "ConfigFileHelper::LoadFromJson catch exception: %s!",
    "ConfigFileHelper::LoadFromJson config.IsValid failed: %s!",
    -EINVAL,
};

// Three failures share one format, so these logs only tell a parse failure apart from the rest.
constexpr LoaderMessages kFromFile = {
    "ConfigFileHelper::LoadFromFile json::parse %s failed!",
    "ConfigFileHelper::LoadFromFile %s failed!",
    "ConfigFileHelper::LoadFromFile %s failed!",
    "ConfigFileHelper::LoadFromFile %s failed!",
    -EIO,
};

// Shortest path LoadFromFile reads; shorter ones are passed over.
constexpr size_t kShortestFilePath = 6;

// Returns nullptr when nothing should be logged here: on success, and for kUntrusted, which Report
// logs itself.
const char* FormatFor(zelk::LoadFailure failure, const LoaderMessages& messages) {
    switch (failure) {
        case zelk::LoadFailure::kNone:
            return nullptr;
        case zelk::LoadFailure::kUnreadable:
        case zelk::LoadFailure::kParse:
            return messages.parse_failed;
        case zelk::LoadFailure::kNullDocument:
            return messages.null_document;
        case zelk::LoadFailure::kConversion:
            return messages.conversion_failed;
        case zelk::LoadFailure::kInvalid:
            return messages.invalid;
        case zelk::LoadFailure::kUntrusted:
            return nullptr;  // logged with its reason by Report
    }
    // Reached only for a value that matches none of the listed enumerators.
    return messages.conversion_failed;
}

// Runs one load and reports it; `subject` is what the messages name.
// ret_outcome, when not null, receives the outcome.
template <typename Load>
int Report(const LoaderMessages& messages, const std::string& subject, Load&& load,
           zelk::LoadOutcome* ret_outcome = nullptr) {
    zelk::LoadOutcome outcome;
    try {
        outcome = load();
    } catch (...) {
        // Only memory exhaustion gets here.
        outcome = zelk::LoadOutcome();
        // A throwing load is treated as a conversion failure, so the caller gets failure_result
        // and the conversion message.
        outcome.failure = zelk::LoadFailure::kConversion;
    }
    // The result depends only on ok(); logging below never changes it.
    const int result = outcome.ok() ? 0 : messages.failure_result;
    // Untrusted files are logged with their trust break's reason instead of a table format, under
    // the LoadFromFile prefix whichever table is in use.
    if (outcome.failure == zelk::LoadFailure::kUntrusted) {
        zelk::LogMessage(LOG_ERR, "ConfigFileHelper::LoadFromFile %s refused: %s", subject.c_str(),
                         zelk::TrustBreakMessage(outcome.trust_break, subject, false).c_str());
    } else if (const char* format = FormatFor(outcome.failure, messages)) {
        zelk::LogMessage(LOG_ERR, format, subject.c_str());
    }
    // Moved only after logging, which still reads outcome.trust_break.
    if (ret_outcome) *ret_outcome = std::move(outcome);
    return result;
}

}  // namespace

template <typename T>
int ConfigFileHelper::LoadFromJson(const std::string& json_text, T& config) {
    // The lambda captures by reference and runs inside Report's try block.
    return Report(kFromJson, json_text,
                  [&] { return zelk::LoadRecordFromText(json_text, config); });
}

template <typename T>
int ConfigFileHelper::LoadFromFile(const std::string& path, T& config) {
    // With AT_FDCWD the name resolves as an ordinary path, and no level_owner is passed.
    return zelk::LoadFromFileAt(AT_FDCWD, path.c_str(), path, config);
}

template <typename T>
int zelk::LoadFromFileAt(int dir_fd, const char* name, const std::string& path, T& config,
                         std::optional<uid_t> level_owner, LoadOutcome* ret_outcome) {
    // E.g. "a.mode" (6 characters) is read, but "x.mod" (5) is not: it returns 0 without reading,
    // leaving config untouched.
    if (path.size() < kShortestFilePath) {
        zelk::LogMessage(LOG_INFO, "ConfigFileHelper::LoadFromFolder file %s ignored!",
                         path.c_str());
        return 0;
    }
    return Report(
        kFromFile, path,
        [&] { return zelk::LoadRecordFromFileAt(dir_fd, name, config, level_owner); }, ret_outcome);
}

template int ConfigFileHelper::LoadFromJson<ModeData>(const std::string&, ModeData&);
template int ConfigFileHelper::LoadFromJson<EntityInfoData>(const std::string&, EntityInfoData&);
template int ConfigFileHelper::LoadFromJson<PolicyData>(const std::string&, PolicyData&);
template int ConfigFileHelper::LoadFromFile<ModeData>(const std::string&, ModeData&);
template int ConfigFileHelper::LoadFromFile<EntityInfoData>(const std::string&, EntityInfoData&);
template int ConfigFileHelper::LoadFromFile<PolicyData>(const std::string&, PolicyData&);
template int zelk::LoadFromFileAt<ModeData>(int, const char*, const std::string&, ModeData&,
                                            std::optional<uid_t>, LoadOutcome*);
template int zelk::LoadFromFileAt<EntityInfoData>(int, const char*, const std::string&,
                                                  EntityInfoData&, std::optional<uid_t>,
                                                  LoadOutcome*);
template int zelk::LoadFromFileAt<PolicyData>(int, const char*, const std::string&, PolicyData&,
                                              std::optional<uid_t>, LoadOutcome*);
