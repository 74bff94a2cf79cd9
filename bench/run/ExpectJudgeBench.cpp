// What judging one response by a run's three expectations costs, beside a run's per-row time
// (bench/run/ExpectBench.cpp): the body read as JSON once and the three checks.
#include "engine/RunExpectation.h"

#include <benchmark/benchmark.h>

namespace {

const QByteArray kBody = R"({"estado":"OK","data":{"nombre":"Persona 4711","salario":"5711.50"}})";

void JudgeThreeExpectations(benchmark::State& state) {
    const kv::RunExpectations e =
        kv::RunExpectations::parse({"status=200", "$.data.nombre exists", R"($.estado == "OK")"});
    for (auto _ : state) benchmark::DoNotOptimize(e.missed(200, kBody));
}
BENCHMARK(JudgeThreeExpectations);

void JudgeStatusOnly(benchmark::State& state) {
    const kv::RunExpectations e = kv::RunExpectations::parse({"status=200"});
    for (auto _ : state) benchmark::DoNotOptimize(e.missed(200, kBody));
}
BENCHMARK(JudgeStatusOnly);

} // namespace

BENCHMARK_MAIN();
