// Cost of building the rule cache for N D-Bus services with as many subject
// programs and policy files: the build from the merged configuration alone,
// and the whole reload from files (load, merge, build). The heap the built
// cache holds is reported as the counter cache_bytes.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "ac/rule_cache.h"
#include "common/log.h"
#include "config/config_roots.h"
#include "config/config_tree.h"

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
  "attrs": {"dbus_type": "system", "dbus_destination": "org.example.)" + n + R"(",
            "dbus_path": ")" + path + R"(", "dbus_interface": "org.example.Service",
            "dbus_members": ["Get", "Set"], "dbus_eavesdrop": "false"},
  "available_operations": ["read", "readwrite"]})";
}

std::string ProgramText(int i) {
    std::string n = Name("program", i);
    return R"({"name": ")" + n + R"(", "type": "subject", "subtype": "exe",
  "attrs": {"exes": ["/usr/bin/)" + n + R"("]}})";
}

std::string PolicyText(int i, int count) {
    return R"({"version": "1.0", "policies": [{"subject": {"name": ")" + Name("program", i) +
           R"("}, "objects": [{"object": ")" + Name("service", i) +
           R"(", "operations": ["read"]}, {"object": ")" + Name("service", (i + 1) % count) +
           R"(", "operations": ["readwrite"]}]}]})";
}

void WriteText(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) std::abort();
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// A configuration tree of count services under a temporary directory,
// removed at exit.
class Tree {
public:
    explicit Tree(int count) {
        char pattern[] = "/tmp/zelk-rule-cache-bench-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        dir_ = pattern;
        roots_ = zelk::ConfigRoots::UnderDirectory(dir_);
        for (const std::string& folder : {roots_.EntityFolder(zelk::ConfigLevel::kUsrShare),
                                          roots_.ModeFolder(zelk::ConfigLevel::kEtc),
                                          roots_.PolicyFolder(zelk::ConfigLevel::kVarLib)}) {
            std::string partial;
            for (size_t at = 1; at <= folder.size(); ++at) {
                if (at == folder.size() || folder[at] == '/') mkdir(folder.substr(0, at).c_str(), 0755);
            }
        }
        const std::string entities = roots_.EntityFolder(zelk::ConfigLevel::kUsrShare) + "/";
        const std::string modes = roots_.ModeFolder(zelk::ConfigLevel::kEtc) + "/";
        const std::string policies = roots_.PolicyFolder(zelk::ConfigLevel::kVarLib) + "/";
        for (int i = 0; i < count; ++i) {
            WriteText(entities + Name("service", i) + ".object", ServiceText(i));
            WriteText(entities + Name("program", i) + ".subject", ProgramText(i));
            WriteText(policies + Name("program", i) + ".policy", PolicyText(i, count));
            if (i % 3 == 0) {
                WriteText(modes + Name("service", i) + ".mode",
                          R"({"object": ")" + Name("service", i) + R"(", "mode": "whitelist"})");
            }
        }
    }
    ~Tree() {
        nftw(dir_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return std::remove(p); },
             16, FTW_DEPTH | FTW_PHYS);
    }
    const zelk::ConfigRoots& roots() const { return roots_; }

private:
    std::string dir_;
    zelk::ConfigRoots roots_;
};

const Tree& TreeOf(int count) {
    static std::map<int, std::unique_ptr<Tree>> trees;
    auto& tree = trees[count];
    if (!tree) tree = std::make_unique<Tree>(count);
    return *tree;
}

size_t HeapInUse() {
    return mallinfo2().uordblks;
}

void BM_BuildFromMergedConfig(benchmark::State& state) {
    const Tree& tree = TreeOf(static_cast<int>(state.range(0)));
    zelk::MergedConfig config = zelk::MergeConfigLevels(zelk::LoadConfigLevels(tree.roots()),
                                                        tree.roots());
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
BENCHMARK(BM_BuildFromMergedConfig)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_ReloadFromFiles(benchmark::State& state) {
    const Tree& tree = TreeOf(static_cast<int>(state.range(0)));
    zelk::SetLogSink([](int, const std::string&) {});
    for (auto _ : state) {
        zelk::RuleCache cache = zelk::BuildRuleCache(tree.roots(), "system");
        benchmark::DoNotOptimize(cache.rule_count());
    }
    zelk::SetLogSink(nullptr);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReloadFromFiles)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
