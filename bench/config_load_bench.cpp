// SPDX-License-Identifier: LGPL-2.1-or-later
// Cost of reading configuration: one text into a validated record, and a
// whole tree loaded and merged. Each is paired with a baseline that only
// parses the same JSON (and, for the tree, reads the same files), so the
// ratio shows what conversion, validation, filing and merging add.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/log.h"
#include "config/config_tree.h"
#include "config/config_reading.h"
#include "config/record_loader.h"
#include "support/scratch_config_tree.h"

namespace {

// Builds a dbus object record named service<i> with every attrs field written out, not only the
// ones a rule needs; the same i gives the same text at every level, so an override changes nothing
// but where the record lies.
std::string EntityText(int i) {
    std::string n = std::to_string(i);
    return R"({"name": "service)" + n + R"(", "type": "object", "subtype": "dbus", "tags": [],
  "attrs": {"dbus_type": "system", "dbus_msg_type": "method_call",
            "dbus_destination": "org.example.Service)" +
           n + R"(",
            "dbus_path": "/org/example/Service)" +
           n + R"(/*", "dbus_interface": "org.example.Service",
            "dbus_members": ["Get", "Set", "List"], "dbus_eavesdrop": "false",
            "dbus_path_namespace": "", "dbus_sender": "", "dbus_args": [], "exes": [],
            "exclude_exes": [], "additional_exes": [], "quorvane_applicationid": ""},
  "owner": "", "level": "", "sensitivity": "", "available_operations": ["read", "readwrite"],
  "description": "Example service", "description_zh_CN": "示例服务", "version": "1.0"})";
}

std::string ModeText(int i) {
    return R"({"object": "service)" + std::to_string(i) +
           R"(", "mode": "whitelist", "version": "1.0"})";
}

// Each policy grants subject app<i> read on eight consecutive services, wrapping at 200: for i =
// 198 the objects are service198, service199, then service0 to service5.
std::string PolicyText(int i) {
    std::string objects;
    for (int j = 0; j < 8; ++j) {
        if (j) objects += ", ";
        // The modulo keeps every named object inside the 200 services that the tree writes.
        objects += R"({"object": "service)" + std::to_string((i + j) % 200) +
                   R"(", "operations": ["read"], "valid_period": 0, "timestamp": 0})";
    }
    return R"({"version": "1.0", "policies": [{"subject": {"name": "app)" + std::to_string(i) +
           R"("}, "objects": [)" + objects + "]}]}";
}

// Baseline for the next benchmark: the same text parsed into a JSON value only, with nothing
// converted or validated.
void BM_ParseEntityText(benchmark::State& state) {
    const std::string text = EntityText(1);
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
BENCHMARK(BM_ParseEntityText);

void BM_LoadEntityFromJson(benchmark::State& state) {
    const std::string text = EntityText(1);
    for (auto _ : state) {
        // A fresh record on each iteration, so each load starts from an empty record and no state
        // from an earlier pass carries over.
        EntityInfoData entity;
        benchmark::DoNotOptimize(ConfigFileHelper::LoadFromJson(text, entity));
    }
}
BENCHMARK(BM_LoadEntityFromJson);

// Baseline for the policy load below; the policy text has eight object entries, against the
// entity's single record.
void BM_ParsePolicyText(benchmark::State& state) {
    const std::string text = PolicyText(1);
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
BENCHMARK(BM_ParsePolicyText);

void BM_LoadPolicyFromJson(benchmark::State& state) {
    const std::string text = PolicyText(1);
    for (auto _ : state) {
        PolicyData policy;
        benchmark::DoNotOptimize(ConfigFileHelper::LoadFromJson(text, policy));
    }
}
BENCHMARK(BM_LoadPolicyFromJson);

// A tree of 200 entities, modes and policies at /usr/share, with a quarter
// of them overridden at /etc and /var/lib, in a temporary directory.
class Tree : public zelk::bench::ScratchConfigTree {
public:
    // The directories come from the scratch tree's roots, so the files land in its temporary
    // directory.
    Tree() {
        for (zelk::ConfigLevel level : zelk::kConfigLevels) {
            bool base = level == zelk::ConfigLevel::kUsrShare;
            // At the base level i runs 0..199; at every other level it runs 0, 4, ..., 196, which
            // is 50 files of each kind.
            for (int i = 0; i < 200; i += base ? 1 : 4) {
                Write(roots().EntityFolder(level) + "/service" + std::to_string(i) + ".object",
                      EntityText(i));
                Write(roots().ModeFolder(level) + "/service" + std::to_string(i) + ".mode",
                      ModeText(i));
                Write(roots().PolicyFolder(level) + "/app" + std::to_string(i) + ".policy",
                      PolicyText(i));
            }
        }
    }
};

// The tree is written once before timing, so only reading and parsing are measured; the files
// counter reports how many files one iteration reads.
void BM_ReadAndParseTreeFiles(benchmark::State& state) {
    Tree tree;
    for (auto _ : state) {
        for (const std::string& path : tree.files()) {
            std::string text;
            zelk::ReadWholeFile(path, text);
            benchmark::DoNotOptimize(nlohmann::json::parse(text));
        }
    }
    state.counters["files"] = static_cast<double>(tree.files().size());
}
BENCHMARK(BM_ReadAndParseTreeFiles)->Unit(benchmark::kMillisecond);

void BM_LoadAndMergeTree(benchmark::State& state) {
    Tree tree;
    for (auto _ : state) {
        // Levels are loaded from disk again on every iteration, so the figure includes file
        // reading as the baseline above does.
        zelk::ConfigLevels levels = zelk::LoadConfigLevels(tree.roots());
        benchmark::DoNotOptimize(zelk::MergeConfigLevels(levels, tree.roots()));
    }
    state.counters["files"] = static_cast<double>(tree.files().size());
}
BENCHMARK(BM_LoadAndMergeTree)->Unit(benchmark::kMillisecond);

}  // namespace
