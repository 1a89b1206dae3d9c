// SPDX-License-Identifier: LGPL-2.1-or-later
// Cost of checking one message field against one configured pattern, up to
// three times per decided call: the compiled matcher, CheckStringMatchReg
// (with its per-thread cache), and as baselines std::regex built on every
// call (one conversion and one compilation per check) or built once. Then
// matching time against the field's length, which must grow linearly.
#include <benchmark/benchmark.h>

#include <regex>
#include <string>

#include "ac/string_match.h"
#include "common/compiled_pattern.h"
#include "common/zelkregex.h"

namespace {

struct Case {
    std::string value;
    std::string field;
};

// 0: a short interface name; 1: a long object path.
Case CaseOf(int index) {
    if (index == 0) {
        return {"org.freedesktop.*", "org.freedesktop.NetworkManager"};
    }
    std::string path = "/org/freedesktop/NetworkManager";
    while (path.size() < 200) {
        path += "/Devices/Ethernet0";
    }
    return {"/org/freedesktop/**", path};
}

std::string Converted(const std::string& value) {
    std::string text;
    int position = 0;
    zelk::ConvertPattern(value.c_str(), 0, text, &position, nullptr);
    return text;
}

void BM_CompiledPattern(benchmark::State& state) {
    const Case c = CaseOf(static_cast<int>(state.range(0)));
    const zelk::CompiledPattern pattern = zelk::CompiledPattern::Compile(c.value);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pattern.matches(c.field.c_str()));
    }
}
BENCHMARK(BM_CompiledPattern)->ArgName("long_path")->Arg(0)->Arg(1);

void BM_CheckStringMatchReg(benchmark::State& state) {
    const Case c = CaseOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(CheckStringMatchReg(c.value, c.field.c_str()));
    }
}
BENCHMARK(BM_CheckStringMatchReg)->ArgName("long_path")->Arg(0)->Arg(1);

void BM_StdRegexPerCall(benchmark::State& state) {
    const Case c = CaseOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const std::regex re(Converted(c.value), std::regex::ECMAScript);
        benchmark::DoNotOptimize(std::regex_match(c.field.c_str(), re));
    }
}
BENCHMARK(BM_StdRegexPerCall)->ArgName("long_path")->Arg(0)->Arg(1);

void BM_StdRegexBuiltOnce(benchmark::State& state) {
    const Case c = CaseOf(static_cast<int>(state.range(0)));
    const std::regex re(Converted(c.value), std::regex::ECMAScript);
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::regex_match(c.field.c_str(), re));
    }
}
BENCHMARK(BM_StdRegexBuiltOnce)->ArgName("long_path")->Arg(0)->Arg(1);

// A field of state.range(0) bytes that the pattern accepts only after
// reading it to the end.
void MatchFieldLength(benchmark::State& state, const char* value, char filler) {
    const zelk::CompiledPattern pattern = zelk::CompiledPattern::Compile(value);
    std::string field = "/a/x";
    field.resize(static_cast<size_t>(state.range(0)), filler);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pattern.matches(field.c_str()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}

void BM_FieldLength_TailGlob(benchmark::State& state) { MatchFieldLength(state, "/a/**", '/'); }
BENCHMARK(BM_FieldLength_TailGlob)
    ->Arg(1 << 10)
    ->Arg(10 << 10)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Complexity(benchmark::oN);

void BM_FieldLength_Component(benchmark::State& state) { MatchFieldLength(state, "/a/*", 'b'); }
BENCHMARK(BM_FieldLength_Component)
    ->Arg(1 << 10)
    ->Arg(10 << 10)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Complexity(benchmark::oN);

// The standard engine on the same fields, as far as it survives them (it
// recurses per character and overflows the stack near 100 KB).
void BM_FieldLength_StdRegex(benchmark::State& state) {
    const std::regex re(Converted("/a/**"), std::regex::ECMAScript);
    std::string field = "/a/x";
    field.resize(static_cast<size_t>(state.range(0)), '/');
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::regex_match(field.c_str(), re));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FieldLength_StdRegex)->Arg(1 << 10)->Arg(10 << 10);

}  // namespace
