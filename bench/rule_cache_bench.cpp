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
#include <map>
#include <memory>
#include <string>

#include "ac/rule_cache.h"
#include "common/log.h"
#include "config/config_roots.h"
#include "config/config_tree.h"
#include "support/generated_services.h"
#include "support/heap_meter.h"
#include "support/scratch_config_tree.h"

namespace {

// A configuration tree of count generated services under a temporary
// directory, removed at exit.
class Tree : public zelk::bench::ScratchConfigTree {
public:
    explicit Tree(int count) { zelk::bench::WriteGeneratedServices(*this, count); }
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
