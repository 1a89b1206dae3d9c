// SPDX-License-Identifier: LGPL-2.1-or-later
// Cost of turning permission words into values and back, done once or twice
// per decided call.
#include <benchmark/benchmark.h>

#include <string>

#include "common/permission.h"

namespace {

void BM_StringToPerm(benchmark::State& state) {
    const std::string words[] = {"readwrite", "read", "whitelist", "unknown-word"};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(DBusStringToPerm(words[i++ & 3]));
    }
}
BENCHMARK(BM_StringToPerm);

void BM_PermToString(benchmark::State& state) {
    const int values[] = {0, 4, 6, 7};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(DBusPermToString(values[i++ & 3]));
    }
}
BENCHMARK(BM_PermToString);

}  // namespace
