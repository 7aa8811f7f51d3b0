// ProcessStream allocates nothing: every global operator new in this program is
// counted, and many requests of every shape run between two readings.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "targeton/plugin.h"

// GCC sees the replaced delete's free() inlined against a new-expression and
// warns of a mismatch that is not there: both sides are replaced here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++allocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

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

    const long before = allocations.load();
    for (uint32_t count : {0u, 1u, 4095u, 4096u, 4097u, 8192u, 10000u, 20000u}) {
        for (int repeat = 0; repeat < 50; ++repeat) {
            SampleBlock block{count, left.data(), repeat % 2 ? right.data() : nullptr};
            ASSERT_EQ(ProcessStream(&block, instance), count);
        }
    }
    EXPECT_EQ(allocations.load() - before, 0);

    CloseStream(instance);
    Free(instance);
}

TEST(ProcessAllocations, StreamBuffersAreAllocatedOncePerStream) {
    EffectInstance* instance = nullptr;
    ASSERT_EQ(Initialize(nullptr, nullptr, nullptr, &instance), 1u);
    WAVEFORMATEX mono{}, stereo{};
    mono.nChannels = 1;
    stereo.nChannels = 2;
    const long start = allocations.load();
    OpenStream(instance, &stereo);
    EXPECT_EQ(allocations.load() - start, 3);  // record, left, right
    OpenStream(instance, &mono);
    EXPECT_EQ(allocations.load() - start, 5);  // record, left
    Free(instance);
}

}  // namespace
