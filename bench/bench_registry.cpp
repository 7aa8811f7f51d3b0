// Our registry layer on a large export file: 100 000 keys below one parent,
// one LoadPreset (the file read and parsed, the key found) and one SavePreset
// (read again under the lock, changed, written whole) through the entry points.
// Prints keys per second for each and the time of one call.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ratio_reporter.h"
#include "targeton/plugin.h"

namespace {

constexpr int kKeys = 100000;

const std::filesystem::path& Directory() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("targeton-bench-registry-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        setenv("TARGETON_REGISTRY_DIR", d.c_str(), 1);
        return d;
    }();
    return dir;
}

// Rewrites the export file, so that the next call reads and parses it again.
void WriteExport() {
    std::ofstream out(Directory() / "HKEY_CURRENT_USER.reg", std::ios::binary | std::ios::trunc);
    out << "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Bench]\r\n\r\n";
    for (int i = 0; i < kKeys; ++i)
        out << "[HKEY_CURRENT_USER\\Software\\Bench\\Preset" << i << "]\r\n\"TargL\"=hex(0):"
            << "50,00,00,00\r\n"
            << "\"TargR\"=hex(0):50,00,00,00\r\n\"LochCh\"=hex(0):00,00,00,00\r\n\r\n";
}

void SetCounters(benchmark::State& state) {
    state.counters["keys"] = benchmark::Counter(kKeys, benchmark::Counter::kIsIterationInvariantRate);
    // For the reporter's "time per key" table.
    state.counters["frames"] = benchmark::Counter(kKeys, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LoadPreset(benchmark::State& state) {
    EffectInstance* instance = nullptr;
    Initialize(nullptr, nullptr, nullptr, &instance);
    for (auto _ : state) {
        state.PauseTiming();
        WriteExport();
        usleep(20000);  // a new modification time, seen as a changed file
        state.ResumeTiming();
        LoadPreset(nullptr, "Software\\Bench\\Preset77777", HKEY_CURRENT_USER, instance);
    }
    Free(instance);
    SetCounters(state);
}

void BM_SavePreset(benchmark::State& state) {
    EffectInstance* instance = nullptr;
    Initialize(nullptr, nullptr, nullptr, &instance);
    for (auto _ : state) {
        state.PauseTiming();
        WriteExport();
        usleep(20000);
        state.ResumeTiming();
        if (SavePreset(nullptr, "Software\\Bench\\Preset88888", HKEY_CURRENT_USER, instance) != 1)
            state.SkipWithError("SavePreset failed");
    }
    Free(instance);
    SetCounters(state);
}

BENCHMARK(BM_LoadPreset)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_SavePreset)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    const int status = RunWithRatios(argc, argv, "ns per key (median), 100 000 keys below one parent:",
                                     {{"save / load", "BM_SavePreset", "BM_LoadPreset"}});
    std::filesystem::remove_all(Directory());
    return status;
}
