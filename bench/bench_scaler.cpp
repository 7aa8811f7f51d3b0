// The scaler and ProcessStream against bounds measured in the same run:
// memcpy of the same bytes, the plain scalar definition, and the pull alone.
// Prints ns per stereo frame and the ratios at the end.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "effect/peak_scaler.h"
#include "ratio_reporter.h"

namespace {

// Times the peak scaler in its plain, SSE2, AVX2 and selected forms, and the full ProcessStream
// path with a pull callback, then hands the figures to the ratio reporter. The memcpy and scaler
// runs share one static set of noise blocks, and the scalers rewrite those blocks in place, so a
// run that changed them would alter the input of the runs after it. The ProcessStream run and its
// pull-only bound use a copying source of their own instead. Each run publishes a "frames" rate,
// which makes runs with different block sizes comparable per frame.
constexpr uint32_t kFrames = 4096;
constexpr int kRotation = 6;  // distinct blocks, so sign patterns cannot be learnt

// Stereo noise in [-1, 1] with an exact 1.0 in every block: with target 100 and
// the peak at 1.0 every gain is exactly 1.0, so the blocks stay the same over
// millions of in-place passes.
struct NoiseBlocks {
    std::vector<double> left[kRotation], right[kRotation];
    NoiseBlocks() {
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (int b = 0; b < kRotation; ++b) {
            left[b].resize(kFrames);
            right[b].resize(kFrames);
            for (uint32_t i = 0; i < kFrames; ++i) {
                left[b][i] = u(rng);
                right[b][i] = u(rng);
            }
            // Peak positions differ by block and channel: block 5 has them at 485 on the left and
            // 445 on the right, well inside 4096 frames. The right one is negative, so its peak of
            // 1.0 is found by magnitude.
            left[b][b * 97] = 1.0;
            right[b][b * 89] = -1.0;
        }
    }
};

NoiseBlocks& Blocks() {
    static NoiseBlocks blocks;
    return blocks;
}

// The counter is multiplied by the iteration count and divided by the elapsed time: 1000
// iterations of 4096 frames in 2 ms give 2.048e9 frames per second, about 0.49 ns per frame.
void SetFrameCounter(benchmark::State& state, uint64_t framesPerIteration) {
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(framesPerIteration), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Memcpy(benchmark::State& state) {
    NoiseBlocks& blocks = Blocks();
    std::vector<double> outLeft(kFrames), outRight(kFrames);
    int b = 0;
    for (auto _ : state) {
        std::memcpy(outLeft.data(), blocks.left[b].data(), kFrames * sizeof(double));
        std::memcpy(outRight.data(), blocks.right[b].data(), kFrames * sizeof(double));
        benchmark::ClobberMemory();
        b = (b + 1) % kRotation;
    }
    SetFrameCounter(state, kFrames);
}

void ScaleWith(benchmark::State& state, const targeton::ChannelKernels& kernels) {
    NoiseBlocks& blocks = Blocks();
    EffectInstance instance;
    instance.TargL = 100;
    instance.TargR = 100;
    int b = 0;
    for (auto _ : state) {
        targeton::ApplyPeakScaling(SampleBlock{kFrames, blocks.left[b].data(), blocks.right[b].data()}, kFrames,
                                   instance, kernels);
        benchmark::ClobberMemory();
        b = (b + 1) % kRotation;
    }
    // The comparison is exact on purpose: any other gain would have rescaled the shared blocks,
    // and repeated passes would compound the change.
    if (instance.GainL != 1.0 || instance.GainR != 1.0) state.SkipWithError("gain drifted from 1.0");
    SetFrameCounter(state, kFrames);
}

void BM_ScalerPlain(benchmark::State& state) { ScaleWith(state, targeton::kPlainKernels); }
void BM_ScalerSse2(benchmark::State& state) {
    // The kernel pointer is null where the instruction set is unavailable, so the return must come
    // before the dereference below.
    if (!targeton::Sse2Kernels()) return state.SkipWithError("no SSE2");
    ScaleWith(state, *targeton::Sse2Kernels());
}
void BM_ScalerAvx2(benchmark::State& state) {
    if (!targeton::Avx2Kernels()) return state.SkipWithError("no AVX2 on this CPU");
    ScaleWith(state, *targeton::Avx2Kernels());
}
void BM_ScalerSelected(benchmark::State& state) { ScaleWith(state, targeton::SelectedKernels()); }

// A pull that copies from a long source, as a host reading decoded audio would.
struct CopyingSource {
    std::vector<double> left, right;
    size_t position = 0;
    CopyingSource() : left(1 << 20), right(1 << 20) {
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (size_t i = 0; i < left.size(); ++i) {
            left[i] = u(rng);
            right[i] = u(rng);
        }
        left[5] = 1.0;
    }
    static uint32_t TARGETON_CALL Pull(uintptr_t context, SampleBlock* block) {
        auto* self = reinterpret_cast<CopyingSource*>(context);
        // Starts again at the front when the request would run past the end. With 4096-frame
        // pulls, 256 of them use up the 1048576 samples and the next one wraps. A single request
        // must not exceed the source length.
        if (self->position + block->Count > self->left.size()) self->position = 0;
        std::memcpy(block->Left, &self->left[self->position], block->Count * sizeof(double));
        // A block without a right channel is accepted; the left pointer is required.
        if (block->Right) std::memcpy(block->Right, &self->right[self->position], block->Count * sizeof(double));
        self->position += block->Count;
        return block->Count;
    }
};

constexpr uint32_t kRequest = 8192;

void BM_PullAlone(benchmark::State& state) {
    CopyingSource source;
    std::vector<double> left(kRequest), right(kRequest);
    for (auto _ : state) {
        // Two pulls, at offsets 0 and 4096, fill one request. kRequest has to stay a multiple of
        // kFrames, or the last piece would overrun the buffers.
        for (uint32_t offset = 0; offset < kRequest; offset += kFrames) {
            SampleBlock piece{kFrames, left.data() + offset, right.data() + offset};
            CopyingSource::Pull(reinterpret_cast<uintptr_t>(&source), &piece);
        }
        benchmark::ClobberMemory();
    }
    SetFrameCounter(state, kRequest);
}

void BM_ProcessStream(benchmark::State& state) {
    CopyingSource source;
    EffectInstance* instance = nullptr;
    Initialize(nullptr, nullptr, nullptr, &instance);
    WAVEFORMATEX format{};
    format.nChannels = 2;
    // The instance gets the source's address as an integer, so the source must outlive the
    // stream's use of it.
    SetStreamCallBack(CopyingSource::Pull, reinterpret_cast<uintptr_t>(&source), instance);
    OpenStream(instance, &format);
    std::vector<double> left(kRequest), right(kRequest);
    for (auto _ : state) {
        // Rebuilt for each call because ProcessStream receives it through a non-const pointer.
        SampleBlock block{kRequest, left.data(), right.data()};
        benchmark::DoNotOptimize(ProcessStream(&block, instance));
        benchmark::ClobberMemory();
    }
    Free(instance);
    SetFrameCounter(state, kRequest);
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_ScalerPlain);
BENCHMARK(BM_ScalerSse2);
BENCHMARK(BM_ScalerAvx2);
BENCHMARK(BM_ScalerSelected);
BENCHMARK(BM_PullAlone);
BENCHMARK(BM_ProcessStream);

}  // namespace

int main(int argc, char** argv) {
    // The benchmark names here must match the registered function names exactly.
    return RunWithRatios(argc, argv, "ns per stereo frame (median):",
                         {{"AVX2 / memcpy", "BM_ScalerAvx2", "BM_Memcpy"},
                          {"SSE2 / memcpy", "BM_ScalerSse2", "BM_Memcpy"},
                          {"plain / AVX2", "BM_ScalerPlain", "BM_ScalerAvx2"},
                          {"plain / SSE2", "BM_ScalerPlain", "BM_ScalerSse2"},
                          {"selected / memcpy", "BM_ScalerSelected", "BM_Memcpy"},
                          {"ProcessStream / pull alone", "BM_ProcessStream", "BM_PullAlone"}});
}
