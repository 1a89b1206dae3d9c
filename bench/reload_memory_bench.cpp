// SPDX-License-Identifier: LGPL-2.1-or-later
// The memory a host process keeps and reaches for its rules, as the system
// counts it (resident pages), along the path a host takes: a reloader over
// a configuration of N generated services (support/generated_services.h)
// builds the first rules on the calling thread (BuildNow, as at start);
// then one file changes, the host asks for a reload (Request), waits for
// the reloader's descriptor, takes the new rules and hands the old ones
// back (Discard) to be freed on the reloader's thread.
//
// Printed per run, in bytes per rule (N rules), from /proc/self/status:
//   kept  (VmRSS after the phase - VmRSS before any rules) / N
//   peak  (VmHWM during the phase - VmRSS before any rules) / N
// for the first build and for the reload (kept: once the old rules are
// freed); heap, what the allocator has handed out and not got back
// (mallinfo2, all arenas) once the first rules are kept, less before, / N;
// code, the part of the first build's kept growth that is pages of the
// program and its libraries (RssFile); and each phase's time in ms, as it
// passes and as CPU time of the whole process (all threads), which a busy
// machine disturbs less.
// "Before" is read once the program and its libraries are loaded and the
// files are written and their texts freed (malloc_trim). VmHWM is reset
// (clear_refs "5") at the start of each phase. The reload waits until its
// old rules are freed: a request for the unchanged configuration, made
// after the Discard, is answered only once they are.
//
// Each size runs in a fresh process (this program again, with --child), so
// that no size inherits another's heap; sizes are interleaved, each run R
// times, and the medians per size are printed last.
//
//   build/bench/reload_memory_bench [--runs R] [SERVICES...]
//
// Defaults: 3 runs each of 10000 and 65535 services. Needs write access to
// /proc/self/clear_refs (the owner of the process has it) and room in /tmp
// for the files (about 30 MB for 65535 services).
#include <malloc.h>
#include <time.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ac/rules_reloader.h"
#include "common/log.h"
#include "support/generated_services.h"
#include "support/process_memory.h"
#include "support/scratch_config_tree.h"

namespace {

using zelk::bench::ProcessMemory;
using zelk::bench::ReadProcessMemory;
using zelk::bench::ResetPeakResident;
using Clock = std::chrono::steady_clock;
using Figures = std::map<std::string, double>;

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "reload_memory_bench: %s\n", message.c_str());
    std::exit(1);
}

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the whole process (every thread), in ms: on a shared machine
// it varies less with the load of others than the time that passes.
double ProcessCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Waits for the reloader's answer and takes it.
int WaitAndTake(zelk::RulesReloader& reloader, std::unique_ptr<ZelkAcRules>& rules) {
    pollfd readable{reloader.fd(), POLLIN, 0};
    if (poll(&readable, 1, 600 * 1000) != 1) Fail("the reloader did not answer");
    return reloader.Take(rules);
}

// One size in this process: prints "name value" lines for the parent.
void MeasureHere(int services) {
    zelk::SetLogSink([](int, const std::string&) {});
    zelk::bench::ScratchConfigTree tree;
    zelk::bench::WriteGeneratedServices(tree, services);
    zelk::RulesReloader reloader("system", tree.roots());
    malloc_trim(0);
    const ProcessMemory before = ReadProcessMemory();

    // The first rules, built on the host's thread as at its start.
    ResetPeakResident();
    const Clock::time_point first_start = Clock::now();
    const double first_cpu_start = ProcessCpuMilliseconds();
    std::unique_ptr<ZelkAcRules> rules = reloader.BuildNow();
    const double first_ms = MillisecondsSince(first_start);
    const double first_cpu_ms = ProcessCpuMilliseconds() - first_cpu_start;
    const ProcessMemory first = ReadProcessMemory();
    if (rules->cache.rule_count() != static_cast<size_t>(services)) Fail("rules missing");

    // Past the reloader's spacing, so that the reload starts at once.
    std::this_thread::sleep_until(first_start + zelk::RulesReloader::kBuildSpacing +
                                  std::chrono::milliseconds(50));
    tree.Write(zelk::bench::GeneratedModePath(tree, 0),
               zelk::bench::GeneratedModeText(0, "blacklist"));

    ResetPeakResident();
    const Clock::time_point reload_start = Clock::now();
    const double reload_cpu_start = ProcessCpuMilliseconds();
    std::unique_ptr<ZelkAcRules> fresh;
    if (reloader.Request() != 0) Fail("no reloader thread");
    if (WaitAndTake(reloader, fresh) != 1) Fail("the reload built nothing");
    const double reload_ms = MillisecondsSince(reload_start);
    const double reload_cpu_ms = ProcessCpuMilliseconds() - reload_cpu_start;
    std::swap(rules, fresh);
    reloader.Discard(std::move(fresh));
    // Answered after the discarded rules are freed.
    if (reloader.Request() != 0 || WaitAndTake(reloader, fresh) != 0) Fail("unexpected rules");
    const ProcessMemory reloaded = ReadProcessMemory();
    if (rules->cache.rule_count() != static_cast<size_t>(services)) Fail("rules missing");

    const std::pair<const char*, double> lines[] = {
        {"before_kib", before.rss_kib},
        {"first_kept_kib", first.rss_kib - before.rss_kib},
        {"first_peak_kib", first.peak_kib - before.rss_kib},
        {"first_heap_bytes", static_cast<double>(first.heap_bytes - before.heap_bytes)},
        {"first_file_kib", first.file_kib - before.file_kib},
        {"first_ms", first_ms},
        {"first_cpu_ms", first_cpu_ms},
        {"reload_kept_kib", reloaded.rss_kib - before.rss_kib},
        {"reload_peak_kib", reloaded.peak_kib - before.rss_kib},
        {"reload_ms", reload_ms},
        {"reload_cpu_ms", reload_cpu_ms},
    };
    for (const auto& [name, value] : lines) std::printf("%s %.3f\n", name, value);
}

// Runs one size in a child process and reads its figures.
Figures MeasureInChild(int services) {
    int fds[2];
    if (pipe(fds) != 0) Fail("no pipe");
    const pid_t child = fork();
    if (child < 0) Fail("no child process");
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        const std::string count = std::to_string(services);
        execl("/proc/self/exe", "reload_memory_bench", "--child", count.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    Figures figures;
    FILE* out = fdopen(fds[0], "r");
    char name[64];
    double value;
    while (std::fscanf(out, "%63s %lf", name, &value) == 2) figures[name] = value;
    std::fclose(out);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("a measuring process failed");
    return figures;
}

void PrintHeader() {
    std::printf("%8s %4s %10s | %-48s | %s\n", "", "", "", "first build (B/rule, ms)",
                "reload (B/rule, ms)");
    std::printf("%8s %4s %10s | %7s %7s %7s %7s %7s %8s | %7s %7s %7s %8s\n", "services", "run",
                "before MiB", "kept", "peak", "heap", "code", "ms", "cpu ms", "kept", "peak", "ms",
                "cpu ms");
}

void PrintRow(int services, const char* run, const Figures& f) {
    auto per_rule = [&](const char* kib) { return f.at(kib) * 1024 / services; };
    std::printf("%8d %4s %10.1f | %7.0f %7.0f %7.0f %7.0f %7.0f %8.0f | %7.0f %7.0f %7.0f %8.0f\n",
                services, run, f.at("before_kib") / 1024, per_rule("first_kept_kib"),
                per_rule("first_peak_kib"), f.at("first_heap_bytes") / services,
                per_rule("first_file_kib"), f.at("first_ms"), f.at("first_cpu_ms"),
                per_rule("reload_kept_kib"), per_rule("reload_peak_kib"), f.at("reload_ms"),
                f.at("reload_cpu_ms"));
}

Figures Medians(const std::vector<Figures>& runs) {
    Figures medians;
    for (const auto& entry : runs.front()) {
        std::vector<double> values;
        for (const Figures& run : runs) values.push_back(run.at(entry.first));
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        medians[entry.first] = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
    return medians;
}

int ParseCount(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < 1 || value > 1000000) {
        Fail(std::string("not a count: ") + text);
    }
    return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        MeasureHere(ParseCount(argv[2]));
        return 0;
    }
    int runs = 3;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = ParseCount(argv[++i]);
        } else {
            sizes.push_back(ParseCount(argv[i]));
        }
    }
    if (sizes.empty()) sizes = {10000, 65535};
    std::map<int, std::vector<Figures>> results;
    PrintHeader();
    for (int run = 1; run <= runs; ++run) {
        for (int services : sizes) {
            results[services].push_back(MeasureInChild(services));
            PrintRow(services, std::to_string(run).c_str(), results[services].back());
            std::fflush(stdout);
        }
    }
    std::printf("medians:\n");
    for (int services : sizes) PrintRow(services, "med", Medians(results[services]));
    return 0;
}
