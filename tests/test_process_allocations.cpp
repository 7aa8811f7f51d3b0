// ProcessStream allocates nothing: every global operator new in this program is
// counted, and many requests of every shape run between two readings.
#include <gtest/gtest.h>

#include <vector>

#include "allocation_counter.h"
#include "targeton/plugin.h"

namespace {

// Pulls blocks through an effect instance and compares readings of a running allocation count.
// Noise steps a 32-bit state passed as the callback context, so the source adds no allocations of
// its own. The first test opens the stream before its first reading, leaving only processing
// between the two readings, while the second counts what opening costs.
uint32_t TARGETON_CALL Noise(uintptr_t context, SampleBlock* block) {
    auto* state = reinterpret_cast<uint32_t*>(context);
    for (uint32_t i = 0; i < block->Count; ++i) {
        *state = *state * 1664525u + 1013904223u;
        block->Left[i] = static_cast<double>(static_cast<int32_t>(*state)) / 2147483648.0;
        if (block->Right) block->Right[i] = -block->Left[i];
    }
    return block->Count;
}

TEST(ProcessAllocations, NoneAcrossManyRequests) {
    EffectInstance* instance = nullptr;
    ASSERT_EQ(Initialize(nullptr, nullptr, nullptr, &instance), 1u);
    uint32_t state = 1;
    WAVEFORMATEX format{};
    format.nChannels = 2;
    SetStreamCallBack(Noise, reinterpret_cast<uintptr_t>(&state), instance);
    ASSERT_EQ(OpenStream(instance, &format), 1u);
    std::vector<double> left(20000), right(20000);

    const long before = AllocationCount();
    // Zero, one and both sides of 4096 are covered, up to the 20000 samples the vectors hold. Even
    // repeats pass a null right channel.
    for (uint32_t count : {0u, 1u, 4095u, 4096u, 4097u, 8192u, 10000u, 20000u}) {
        for (int repeat = 0; repeat < 50; ++repeat) {
            SampleBlock block{count, left.data(), repeat % 2 ? right.data() : nullptr};
            ASSERT_EQ(ProcessStream(&block, instance), count);
        }
    }
    EXPECT_EQ(AllocationCount() - before, 0);

    CloseStream(instance);
    Free(instance);
}

TEST(ProcessAllocations, StreamBuffersAreAllocatedOncePerStream) {
    EffectInstance* instance = nullptr;
    ASSERT_EQ(Initialize(nullptr, nullptr, nullptr, &instance), 1u);
    WAVEFORMATEX mono{}, stereo{};
    mono.nChannels = 1;
    stereo.nChannels = 2;
    const long start = AllocationCount();
    OpenStream(instance, &stereo);
    EXPECT_EQ(AllocationCount() - start, 3);  // record, left, right
    OpenStream(instance, &mono);
    // The count is cumulative: 3 for the stereo stream plus 2 for the mono one.
    EXPECT_EQ(AllocationCount() - start, 5);  // record, left
    Free(instance);
}

}  // namespace
