/*
 * Measures the checksum throughput of clsCRC, in its initial setting and with algorithm 0, beside
 * zlib's crc32. The three benchmarks run over the same megabyte of pseudo-random bytes, so their
 * rates compare directly.
 */
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>

#include "common/cls_crc.h"

namespace {

QByteArray sample() {
    // Built on the first call only; the fixed seed keeps the bytes the same from run to run.
    static QByteArray data = [] {
        std::mt19937 gen(1);
        QByteArray d(1 << 20, '\0');
        for (auto& c : d) c = static_cast<char>(gen() & 0xFF);
        return d;
    }();
    return data;
}

void Crc32Class(benchmark::State& state) {
    QByteArray data = sample();
    clsCRC crc;
    for (auto _ : state) benchmark::DoNotOptimize(crc.CalculateBytes(data));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(Crc32Class);

void Crc16Class(benchmark::State& state) {
    QByteArray data = sample();
    clsCRC crc;
    // Set before the loop, so that it stays out of the timing.
    crc.setAlgorithm(0);
    for (auto _ : state) benchmark::DoNotOptimize(crc.CalculateBytes(data));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(Crc16Class);

void Crc32Zlib(benchmark::State& state) {
    QByteArray data = sample();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(data.constData()),
                                       static_cast<uInt>(data.size())));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(Crc32Zlib);

}  // namespace
