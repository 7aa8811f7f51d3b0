// Creation and copying of instances, seen from inside the library.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "effect/effect_instance.h"

namespace {

// Checks what a new instance holds, what a copy takes from its source, how opening and closing a
// stream changes the buffers, and that targets may be stored while another thread processes. Each
// test gets its instance from Initialize and gives it back with Free. Tests that process set the
// callback first, then open the stream, then call ProcessStream, which pulls its input through
// that callback.
uint32_t TARGETON_CALL NoSamples(uintptr_t, SampleBlock*) { return 0; }

TEST(EffectInstance, InitializeWithoutStorageGivesTheDefaults) {
    EffectInstance* e = nullptr;
    ASSERT_EQ(Initialize(nullptr, nullptr, nullptr, &e), 1u);
    EXPECT_EQ(e->TargL, 80u);
    EXPECT_EQ(e->TargR, 80u);
    EXPECT_EQ(e->LochCh, 0u);
    EXPECT_EQ(e->GainL, 0.0);
    EXPECT_EQ(e->GainR, 0.0);
    EXPECT_EQ(e->PeakL, 0.0);
    EXPECT_EQ(e->PeakR, 0.0);
    EXPECT_EQ(e->Callback, nullptr);
    EXPECT_EQ(e->CallbackContext, 0u);
    EXPECT_EQ(e->Buffers, nullptr);
    Free(e);
}

TEST(EffectInstance, CopyTakesParametersAndScalerStateButNoStream) {
    EffectInstance* source = nullptr;
    ASSERT_EQ(Initialize(nullptr, nullptr, nullptr, &source), 1u);
    source->TargL = 150;
    // The largest 32-bit value, so a copy that clamped or narrowed the target would show.
    source->TargR = 4294967295u;
    source->LochCh = 7;
    source->GainL = 1.5;
    source->GainR = 2.5;
    source->PeakL = 0.5;
    source->PeakR = 0.25;
    WAVEFORMATEX format{};
    format.nChannels = 2;
    SetStreamCallBack(NoSamples, 1234, source);
    OpenStream(source, &format);

    EffectInstance* copy = nullptr;
    ASSERT_EQ(CopySettings(&copy, source), 1u);
    EXPECT_EQ(copy->TargL, 150u);
    EXPECT_EQ(copy->TargR, 4294967295u);
    EXPECT_EQ(copy->LochCh, 7u);
    EXPECT_EQ(copy->GainL, 1.5);
    EXPECT_EQ(copy->GainR, 2.5);
    EXPECT_EQ(copy->PeakL, 0.5);
    EXPECT_EQ(copy->PeakR, 0.25);
    EXPECT_EQ(copy->Callback, nullptr);
    EXPECT_EQ(copy->CallbackContext, 0u);
    EXPECT_EQ(copy->Buffers, nullptr);
    // Copying leaves the source's stream and context in place, and the two instances are freed
    // separately.
    ASSERT_NE(source->Buffers, nullptr);
    EXPECT_EQ(source->CallbackContext, 1234u);
    Free(copy);
    Free(source);
}

TEST(EffectInstance, OpenStreamReservesARightBufferOnlyForTwoChannels) {
    EffectInstance* e = nullptr;
    ASSERT_EQ(Initialize(nullptr, nullptr, nullptr, &e), 1u);
    e->PeakL = 0.75;
    // The stream is reopened without a close in between, and even 0 channels gets a left buffer.
    for (uint16_t channels : {1, 2, 6, 0}) {
        WAVEFORMATEX format{};
        format.nChannels = channels;
        ASSERT_EQ(OpenStream(e, &format), 1u);
        ASSERT_NE(e->Buffers, nullptr);
        EXPECT_EQ(e->Buffers->Count, 4096u);
        EXPECT_NE(e->Buffers->Left, nullptr);
        EXPECT_EQ(e->Buffers->Right != nullptr, channels == 2) << channels;
    }
    // Opening a stream, even four times over, does not reset the scaler's peak.
    EXPECT_EQ(e->PeakL, 0.75);
    CloseStream(e);
    EXPECT_EQ(e->Buffers, nullptr);
    Free(e);
}

TEST(EffectInstance, ProcessRecordsTheLatestPullCount) {
    EffectInstance* e = nullptr;
    ASSERT_EQ(Initialize(nullptr, nullptr, nullptr, &e), 1u);
    WAVEFORMATEX format{};
    format.nChannels = 1;
    SetStreamCallBack(NoSamples, 0, e);
    OpenStream(e, &format);
    double left[100];
    SampleBlock block{100, left, nullptr};
    EXPECT_EQ(ProcessStream(&block, e), 0u);
    // Count follows the size of the block asked for, 100, although the callback delivered 0
    // samples.
    EXPECT_EQ(e->Buffers->Count, 100u);
    Free(e);
}

// A constant input of 1.0 makes each output sample equal to the gain applied. Only Left is filled,
// so this suits one channel.
uint32_t TARGETON_CALL Ones(uintptr_t, SampleBlock* block) {
    for (uint32_t i = 0; i < block->Count; ++i) block->Left[i] = 1.0;
    return block->Count;
}

// The settings panel stores targets from its own thread while a host thread
// processes: the stores and the scaler's reads are whole 32-bit atomics (a
// race detector build checks that they are the only shared accesses).
TEST(EffectInstance, TargetsWrittenWhileProcessing) {
    EffectInstance* e = nullptr;
    ASSERT_EQ(Initialize(nullptr, nullptr, nullptr, &e), 1u);
    WAVEFORMATEX format{};
    format.nChannels = 1;
    SetStreamCallBack(Ones, 0, e);
    OpenStream(e, &format);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread processing([&] {
        std::vector<double> left(64);
        while (!stop) {
            SampleBlock block{64, left.data(), nullptr};
            ProcessStream(&block, e);
            // A target of 150 should give exactly 150 * 0.01, which rounds back to 150 here; a
            // torn target or a gain between two targets fails the comparison.
            const double t = std::round(left[0] * 100.0);
            if (t < 0 || t > 200 || left[0] != t * 0.01) ++wrong;
        }
    });
    // The remainder keeps targets within 0 to 200, the range the processing thread accepts.
    for (uint32_t i = 0; i < 20000; ++i) targeton::StoreRelaxed(e->TargL, i % 201);
    stop = true;
    // The thread uses the instance and the counter by reference, so it must end before either is
    // read or freed.
    processing.join();
    EXPECT_EQ(wrong.load(), 0);
    Free(e);
}

}  // namespace
