// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to the reading of all three record types and checks
// what must hold for any input: nothing escapes as an exception, the
// exported loader and the explained load agree, a parse error points inside
// the text, a record that converted is written and read back unchanged, and
// the reading without a document either declines or reads the record the
// document gives.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/log.h"
#include "config/configfile_helper.h"
#include "config/record_loader.h"
#include "config/record_parser.h"

namespace {

// Large enough for every real configuration file and for deep nesting;
// small enough that each run stays fast.
constexpr size_t kMaxInput = 64 * 1024;

void Require(bool condition) {
    if (!condition) std::abort();
}

// The reading without a document against the document path: what it reads
// is what parsing the text and converting the document gives; when it
// declines, its record is untouched, and a text it finds too deep is one
// the loader refuses as unparsable.
template <typename T>
void CheckDirectReading(const std::string& text, const zelk::LoadOutcome& outcome) {
    T direct;
    switch (zelk::ParseRecordDirectly(text, direct)) {
        case zelk::DirectParse::kOther:
            Require(direct == T());
            return;
        case zelk::DirectParse::kTooDeep:
            Require(direct == T());
            Require(outcome.failure == zelk::LoadFailure::kParse);
            return;
        case zelk::DirectParse::kRecord:
            break;
    }
    nlohmann::json document =
        nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    Require(!document.is_discarded());
    T through_document;
    try {
        from_json(document, through_document);
    } catch (const nlohmann::json::exception&) {
        Require(false);
    }
    Require(direct == through_document);
}

template <typename T>
void CheckRecordType(const std::string& text) {
    T exported;
    int result = ConfigFileHelper::LoadFromJson(text, exported);

    T explained;
    zelk::LoadOutcome outcome = zelk::LoadRecordFromText(text, explained);
    Require((result == 0) == outcome.ok());
    Require(result == 0 || result == -22);
    CheckDirectReading<T>(text, outcome);

    if (outcome.failure == zelk::LoadFailure::kParse && outcome.byte != 0) {
        Require(outcome.byte <= text.size() + 1);
        Require(outcome.line >= 1 && outcome.column >= 1);
    }
    bool converted = outcome.failure == zelk::LoadFailure::kNone ||
                     outcome.failure == zelk::LoadFailure::kInvalid;
    if (!converted) return;
    Require(exported == explained);
    Require(explained.IsValid() == outcome.ok());

    nlohmann::json written = explained;
    T reread;
    zelk::LoadOutcome again = zelk::LoadRecordFromText(written.dump(4), reread);
    Require(again.failure == outcome.failure);
    Require(reread == explained);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    static const bool quiet = (zelk::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckRecordType<ModeData>(text);
    CheckRecordType<EntityInfoData>(text);
    CheckRecordType<PolicyData>(text);
    return 0;
}
