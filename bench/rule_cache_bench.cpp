// SPDX-License-Identifier: LGPL-2.1-or-later
// Cost of building the rule cache for N D-Bus services with as many subject
// programs and policy files: the build from the merged configuration alone,
// and the whole reload from files (load, merge, build) the way the broker
// asks for it, with the previous cache held until the new one is complete.
// Counters: bytes_per_rule, the heap the built cache keeps per rule;
// peak_growth_per_rule, the most heap a reload holds at once above what the
// process held without any cache (the old cache, the new one and whatever
// the build holds meanwhile), per rule.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "ac/rule_cache.h"
#include "common/log.h"
#include "config/config_roots.h"
#include "config/config_tree.h"
#include "support/heap_meter.h"
#include "support/scratch_config_tree.h"

namespace {

std::string Name(const char* prefix, int i) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%06d", prefix, i);
    return name;
}

// Service i: an exact destination, every tenth with a path pattern; program
// i may read service i and write service i+1; every third service is a
// whitelist.
std::string ServiceText(int i) {
    std::string n = Name("service", i);
    std::string path = i % 10 == 0 ? "/org/example/" + n + "/*" : "/org/example/" + n;
    return R"({"name": ")" + n + R"(", "type": "object", "subtype": "dbus",
  "attrs": {"dbus_type": "system", "dbus_destination": "org.example.)" +
           n + R"(",
            "dbus_path": ")" +
           path + R"(", "dbus_interface": "org.example.Service",
            "dbus_members": ["Get", "Set"], "dbus_eavesdrop": "false"},
  "available_operations": ["read", "readwrite"]})";
}

std::string ProgramText(int i) {
    std::string n = Name("program", i);
    return R"({"name": ")" + n + R"(", "type": "subject", "subtype": "exe",
  "attrs": {"exes": ["/usr/bin/)" +
           n + R"("]}})";
}

std::string PolicyText(int i, int count) {
    return R"({"version": "1.0", "policies": [{"subject": {"name": ")" + Name("program", i) +
           R"("}, "objects": [{"object": ")" + Name("service", i) +
           R"(", "operations": ["read"]}, {"object": ")" + Name("service", (i + 1) % count) +
           R"(", "operations": ["readwrite"]}]}]})";
}

// A configuration tree of count services under a temporary directory,
// removed at exit.
class Tree : public zelk::bench::ScratchConfigTree {
public:
    explicit Tree(int count) {
        const std::string entities = roots().EntityFolder(zelk::ConfigLevel::kUsrShare) + "/";
        const std::string modes = roots().ModeFolder(zelk::ConfigLevel::kEtc) + "/";
        const std::string policies = roots().PolicyFolder(zelk::ConfigLevel::kVarLib) + "/";
        for (int i = 0; i < count; ++i) {
            Write(entities + Name("service", i) + ".object", ServiceText(i));
            Write(entities + Name("program", i) + ".subject", ProgramText(i));
            Write(policies + Name("program", i) + ".policy", PolicyText(i, count));
            if (i % 3 == 0) {
                Write(modes + Name("service", i) + ".mode",
                      R"({"object": ")" + Name("service", i) + R"(", "mode": "whitelist"})");
            }
        }
    }
};

const Tree& TreeOf(int count) {
    static std::map<int, std::unique_ptr<Tree>> trees;
    auto& tree = trees[count];
    if (!tree) tree = std::make_unique<Tree>(count);
    return *tree;
}

using zelk::bench::HeapInUse;
using zelk::bench::HeapPeak;
using zelk::bench::ResetHeapPeak;

void BM_BuildFromMergedConfig(benchmark::State& state) {
    const Tree& tree = TreeOf(static_cast<int>(state.range(0)));
    // Merged from levels that stay (copied, as the tools merge), so that
    // the records lie together as a configuration held for long would.
    const zelk::ConfigLevels levels = zelk::LoadConfigLevels(tree.roots());
    const zelk::MergedConfig config = zelk::MergeConfigLevels(levels, tree.roots());
    size_t cache_bytes = 0;
    for (auto _ : state) {
        size_t before = HeapInUse();
        zelk::RuleCache cache = zelk::BuildRuleCache(config, "system");
        cache_bytes = HeapInUse() - before;
        benchmark::DoNotOptimize(cache.rule_count());
    }
    state.counters["cache_bytes"] = static_cast<double>(cache_bytes);
    state.counters["bytes_per_rule"] = static_cast<double>(cache_bytes) / state.range(0);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildFromMergedConfig)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_ReloadFromFiles(benchmark::State& state) {
    const Tree& tree = TreeOf(static_cast<int>(state.range(0)));
    const double rules = static_cast<double>(state.range(0));
    zelk::SetLogSink([](int, const std::string&) {});
    zelk::InstallRuleCache(zelk::RuleCache());
    const size_t without_cache = HeapInUse();
    zelk::InitRuleCache(tree.roots(), "system");
    const size_t kept = HeapInUse() - without_cache;
    size_t peak_growth = 0;
    for (auto _ : state) {
        ResetHeapPeak();
        zelk::InitRuleCache(tree.roots(), "system");
        peak_growth = std::max(peak_growth, HeapPeak() - without_cache);
        benchmark::DoNotOptimize(zelk::ActiveRuleCache().rule_count());
    }
    zelk::InstallRuleCache(zelk::RuleCache());
    zelk::SetLogSink(nullptr);
    state.counters["bytes_per_rule"] = static_cast<double>(kept) / rules;
    state.counters["peak_growth_per_rule"] = static_cast<double>(peak_growth) / rules;
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReloadFromFiles)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(65535)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
