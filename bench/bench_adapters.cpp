// The plug-ins' run() per stereo frame against a float memcpy of the same
// samples (both channels, input to output), for host calls of 64, 512 and 4096
// frames, and the effect alone through plugin.h as the bound below both. The
// modules are loaded as their hosts load them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "adapter_modules.h"
#include "ratio_reporter.h"
#include "targeton/plugin.h"

namespace {

constexpr size_t kSourceFrames = 1 << 16;

// Stereo noise in [-1, 1] with an exact 1.0 at the start: with targets of 100
// every gain stays exactly 1.0.
struct Source {
    std::vector<float> left, right;
    Source() : left(kSourceFrames), right(kSourceFrames) {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (size_t i = 0; i < kSourceFrames; ++i) {
            left[i] = u(rng);
            right[i] = u(rng);
        }
        left[0] = right[0] = 1.0f;
    }
};

const Source& Noise() {
    static Source source;
    return source;
}

void SetFrameCounter(benchmark::State& state, uint64_t frames) {
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FloatCopy(benchmark::State& state) {
    const size_t frames = static_cast<size_t>(state.range(0));
    const Source& source = Noise();
    std::vector<float> outLeft(frames), outRight(frames);
    size_t position = 0;
    for (auto _ : state) {
        std::memcpy(outLeft.data(), &source.left[position], frames * sizeof(float));
        std::memcpy(outRight.data(), &source.right[position], frames * sizeof(float));
        benchmark::ClobberMemory();
        position = (position + frames) % (kSourceFrames - frames);
    }
    SetFrameCounter(state, frames);
}

// The bound the plug-ins cannot go below: the effect itself (ProcessStream with
// its peak and scale passes) on double blocks already in place, as plugin.h
// offers it, with a pull that leaves the samples as they are.
uint32_t TARGETON_CALL KeepSamples(uintptr_t, SampleBlock* block) { return block->Count; }

void BM_EffectAlone(benchmark::State& state) {
    const uint32_t frames = static_cast<uint32_t>(state.range(0));
    const Source& source = Noise();
    std::vector<double> left(source.left.begin(), source.left.begin() + frames);
    std::vector<double> right(source.right.begin(), source.right.begin() + frames);
    EffectInstance* instance = nullptr;
    Initialize(nullptr, nullptr, nullptr, &instance);
    WAVEFORMATEX format{};
    format.nChannels = 2;
    SetStreamCallBack(KeepSamples, 0, instance);
    OpenStream(instance, &format);
    for (auto _ : state) {
        SampleBlock block{frames, left.data(), right.data()};
        benchmark::DoNotOptimize(ProcessStream(&block, instance));
        benchmark::ClobberMemory();
    }
    CloseStream(instance);
    Free(instance);
    SetFrameCounter(state, frames);
}

void RunAdapter(benchmark::State& state, PluginFormat format) {
    const size_t frames = static_cast<size_t>(state.range(0));
    auto plugin = MakeAdapter(format, 2);
    if (!plugin) return state.SkipWithError("the plug-in module does not load");
    plugin->SetControl(0, 100);
    plugin->SetControl(1, 100);
    const Source& source = Noise();
    std::vector<float> outLeft(frames), outRight(frames);
    float* outputs[2] = {outLeft.data(), outRight.data()};
    size_t position = 0;
    for (auto _ : state) {
        const float* inputs[2] = {&source.left[position], &source.right[position]};
        plugin->Run(inputs, outputs, static_cast<uint32_t>(frames));
        benchmark::ClobberMemory();
        position = (position + frames) % (kSourceFrames - frames);
    }
    SetFrameCounter(state, frames);
}

void BM_Lv2Run(benchmark::State& state) { RunAdapter(state, PluginFormat::Lv2); }
void BM_LadspaRun(benchmark::State& state) { RunAdapter(state, PluginFormat::Ladspa); }

BENCHMARK(BM_FloatCopy)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_EffectAlone)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_Lv2Run)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_LadspaRun)->Arg(64)->Arg(512)->Arg(4096);

}  // namespace

int main(int argc, char** argv) {
    std::vector<BenchmarkRatio> ratios;
    for (const char* frames : {"64", "512", "4096"}) {
        ratios.push_back({std::string("LV2 run / copy, ") + frames + " frames", std::string("BM_Lv2Run/") + frames,
                          std::string("BM_FloatCopy/") + frames});
        ratios.push_back({std::string("LADSPA run / copy, ") + frames + " frames",
                          std::string("BM_LadspaRun/") + frames, std::string("BM_FloatCopy/") + frames});
        ratios.push_back({std::string("effect alone / copy, ") + frames + " frames",
                          std::string("BM_EffectAlone/") + frames, std::string("BM_FloatCopy/") + frames});
        ratios.push_back({std::string("LV2 run / effect alone, ") + frames + " frames",
                          std::string("BM_Lv2Run/") + frames, std::string("BM_EffectAlone/") + frames});
    }
    return RunWithRatios(argc, argv, "ns per stereo frame (median):", ratios);
}
