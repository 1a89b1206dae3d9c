// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to the reading of all three record types and checks
// what must hold for any input: nothing escapes as an exception, the
// exported loader and the explained load agree, a parse error points inside
// the text, and a record that converted is written and read back unchanged.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/log.h"
#include "config/configfile_helper.h"
#include "config/record_loader.h"

namespace {

// Large enough for every real configuration file and for deep nesting;
// small enough that each run stays fast.
constexpr size_t kMaxInput = 64 * 1024;

void Require(bool condition) {
    if (!condition) std::abort();
}

template <typename T>
void CheckRecordType(const std::string& text) {
    T exported;
    int result = ConfigFileHelper::LoadFromJson(text, exported);

    T explained;
    zelk::LoadOutcome outcome = zelk::LoadRecordFromText(text, explained);
    Require((result == 0) == outcome.ok());
    Require(result == 0 || result == -22);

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
