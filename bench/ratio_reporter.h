// Console output of Google Benchmark plus, at the end, the median time per
// frame of each benchmark (from its "frames" rate counter) and ratios between
// benchmarks measured in the same run. Benchmarks are named by function and
// arguments ("BM_Copy/512").
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// The names must match the keys ReportRuns builds. The ratio is time over time, so 2.00 means the
// numerator takes twice as long per frame.
struct BenchmarkRatio {
    std::string label, numerator, denominator;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter(std::string heading, std::vector<BenchmarkRatio> ratios)
        : heading(std::move(heading)), ratios(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "median") continue;
            auto frames = run.counters.find("frames");
            if (frames == run.counters.end()) continue;
            // The counter is a rate in frames per second: 50,000,000 gives 1e9 / 5e7 = 20 ns per
            // frame.
            const double nsPerFrame = 1e9 / frames->second.value;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            // A median overwrites what is stored, while a plain run fills only an empty slot.
            // Without repetitions there is no median, and the first run's figure stands.
            if (aggregate || !medians.count(name)) medians[name] = nsPerFrame;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%s\n", heading.c_str());
        for (auto& [name, ns] : medians) std::printf("  %-24s %8.3f\n", name.c_str(), ns);
        // A benchmark that was filtered out or failed has no entry. Both names are looked up first
        // because operator[] would insert a zero and divide by it.
        for (const BenchmarkRatio& r : ratios)
            if (medians.count(r.numerator) && medians.count(r.denominator))
                std::printf("  %-32s %6.2f\n", r.label.c_str(), medians[r.numerator] / medians[r.denominator]);
    }

private:
    std::string heading;
    std::vector<BenchmarkRatio> ratios;
    // Sorted as text, so "BM_Copy/1024" prints before "BM_Copy/512".
    std::map<std::string, double> medians;
};

inline int RunWithRatios(int argc, char** argv, std::string heading, std::vector<BenchmarkRatio> ratios) {
    // Takes the library's own flags out of argv, and has to come before the run, which obeys them.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(heading), std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
