// SPDX-License-Identifier: LGPL-2.1-or-later
// What a hostile configuration file costs the process that loads it: time,
// peak resident memory, and memory still resident after a rule-cache build.
// Each load runs in a child process, so its peak (ru_maxrss) is its own;
// compare the hostile files (10 MB and 100 MB of "[", and the costliest
// text the limits accept) with the baseline of an ordinary file measured in
// the same run.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ac/rule_cache.h"
#include "common/log.h"
#include "config/config_reading.h"
#include "support/scratch_config_tree.h"

namespace {

enum Kind { kOrdinary = 0, kBrackets10MB = 1, kBrackets100MB = 2, kEmptyArrays16MiB = 3 };

std::string FileText(int kind) {
    switch (kind) {
        case kBrackets10MB:
            return std::string(10000000, '[');
        case kBrackets100MB:
            return std::string(100000000, '[');
        case kEmptyArrays16MiB: {
            // The costliest text within the limits: one empty array per
            // three bytes.
            std::string text = "[[]";
            while (text.size() + 4 < (16u << 20)) text += ",[]";
            return text + "]";
        }
        default:
            return R"({"object": "service", "mode": "whitelist", "version": "1.0"})";
    }
}

const char* KindLabel(int kind) {
    switch (kind) {
        case kBrackets10MB:
            return "10 MB of [";
        case kBrackets100MB:
            return "100 MB of [";
        case kEmptyArrays16MiB:
            return "16 MiB of [],";
        default:
            return "ordinary file (baseline)";
    }
}

long ResidentKib() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct ChildFigures {
    long peak_kib = 0;            // the child's peak resident set
    long resident_after_kib = 0;  // resident once the work returned
};

// Runs work in a child process that reports its resident set afterwards.
template <class Work>
ChildFigures RunInChild(Work work) {
    ChildFigures figures;
    // What the parent freed must not count as the child's.
    malloc_trim(0);
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        close(fds[0]);
        work();
        const long resident = ResidentKib();
        (void)!write(fds[1], &resident, sizeof resident);
        _exit(0);
    }
    close(fds[1]);
    if (read(fds[0], &figures.resident_after_kib, sizeof figures.resident_after_kib) !=
        static_cast<ssize_t>(sizeof figures.resident_after_kib)) {
        figures.resident_after_kib = -1;
    }
    close(fds[0]);
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    figures.peak_kib = usage.ru_maxrss;
    return figures;
}

void Report(benchmark::State& state, const ChildFigures& figures) {
    state.counters["peak_rss_MB"] = static_cast<double>(figures.peak_kib) / 1024;
    state.counters["rss_after_MB"] = static_cast<double>(figures.resident_after_kib) / 1024;
    state.SetLabel(KindLabel(static_cast<int>(state.range(0))));
}

void Quiet(int, const std::string&) {}

// One file read by ConfigFileHelper::LoadFromFile.
void BM_LoadFile(benchmark::State& state) {
    zelk::SetLogSink(Quiet);
    zelk::bench::ScratchConfigTree tree;
    const std::string path = tree.roots().ModeFolder(zelk::ConfigLevel::kEtc) + "/hostile.mode";
    tree.Write(path, FileText(static_cast<int>(state.range(0))));
    ChildFigures figures;
    for (auto _ : state) {
        figures = RunInChild([&] {
            ModeData mode;
            benchmark::DoNotOptimize(ConfigFileHelper::LoadFromFile(path, mode));
        });
    }
    Report(state, figures);
}
BENCHMARK(BM_LoadFile)
    ->Arg(kOrdinary)
    ->Arg(kBrackets10MB)
    ->Arg(kBrackets100MB)
    ->Arg(kEmptyArrays16MiB)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same file parsed whole without the loader's bounds, as every load
// did before them: what the bounds save. (100 MB is left out: it takes
// half a minute and gigabytes.)
void BM_UnboundedParse(benchmark::State& state) {
    zelk::bench::ScratchConfigTree tree;
    const std::string path = tree.roots().ModeFolder(zelk::ConfigLevel::kEtc) + "/hostile.mode";
    tree.Write(path, FileText(static_cast<int>(state.range(0))));
    ChildFigures figures;
    for (auto _ : state) {
        figures = RunInChild([&] {
            std::ifstream stream(path);
            try {
                benchmark::DoNotOptimize(nlohmann::json::parse(stream));
            } catch (const std::exception&) {
            }
        });
    }
    Report(state, figures);
}
BENCHMARK(BM_UnboundedParse)
    ->Arg(kOrdinary)
    ->Arg(kBrackets10MB)
    ->Arg(kEmptyArrays16MiB)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A rule-cache build over 100 services with their modes and policies, plus
// the file in /etc's mode folder.
void BM_InitRuleCache(benchmark::State& state) {
    zelk::SetLogSink(Quiet);
    zelk::bench::ScratchConfigTree tree;
    for (int i = 0; i < 100; ++i) {
        const std::string n = std::to_string(i);
        tree.Write(tree.roots().EntityFolder(zelk::ConfigLevel::kUsrShare) + "/s" + n + ".object",
                   R"({"name": "s)" + n + R"(", "type": "object", "subtype": "dbus",
                       "attrs": {"dbus_type": "system", "dbus_destination": "org.example.S)" +
                       n + R"("}})");
        tree.Write(tree.roots().ModeFolder(zelk::ConfigLevel::kUsrShare) + "/s" + n + ".mode",
                   R"({"object": "s)" + n + R"(", "mode": "whitelist"})");
    }
    tree.Write(tree.roots().ModeFolder(zelk::ConfigLevel::kEtc) + "/hostile.mode",
               FileText(static_cast<int>(state.range(0))));
    ChildFigures figures;
    for (auto _ : state) {
        figures = RunInChild(
            [&] { benchmark::DoNotOptimize(zelk::InitRuleCache(tree.roots(), "system")); });
    }
    Report(state, figures);
}
BENCHMARK(BM_InitRuleCache)
    ->Arg(kOrdinary)
    ->Arg(kBrackets10MB)
    ->Arg(kBrackets100MB)
    ->Arg(kEmptyArrays16MiB)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
