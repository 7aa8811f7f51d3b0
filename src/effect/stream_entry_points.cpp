/*
 * Runs an instance's audio stream: ProcessStream pulls samples through the registered callback, in
 * pieces of bounded size, and runs the peak scaler over what arrives. SetStreamCallBack and
 * OpenStream must both have succeeded first, in either order; until then ProcessStream returns 0.
 * CloseStream drops the buffers but keeps the callback, so a reopened stream needs no new
 * registration.
 */
#include <new>

#include "effect_instance.h"
#include "peak_scaler.h"
#include "platform/module_guard.h"

namespace {

// One pull of at most TARGETON_BLOCK_SAMPLES, then the scaler over what was delivered.
uint32_t PullPiece(SampleBlock& piece, EffectInstance& instance) {
    instance.Buffers->Count = piece.Count;
    uint32_t delivered = instance.Callback(instance.CallbackContext, &piece);
    if (delivered > piece.Count) delivered = piece.Count;  // only the requested samples are ours to touch
    if (delivered != 0) targeton::ApplyPeakScaling(piece, delivered, instance);
    return delivered;
}

// A null Right stays null; adding an offset would make a missing channel look present.
SampleBlock PieceAt(const SampleBlock& block, uint32_t offset, uint32_t count) {
    return SampleBlock{count, block.Left + offset, block.Right == nullptr ? nullptr : block.Right + offset};
}

}  // namespace

extern "C" TARGETON_API uint32_t TARGETON_CALL SetStreamCallBack(StreamCallback callback, uintptr_t context,
                                                                 EffectInstance* instance) {
    TARGETON_MODULE_GUARD();
    instance->Callback = callback;
    instance->CallbackContext = context;
    return 1;
}

extern "C" TARGETON_API uint32_t TARGETON_CALL CloseStream(EffectInstance* instance) {
    TARGETON_MODULE_GUARD();
    instance->Buffers.reset();
    return 1;
}

extern "C" TARGETON_API uint32_t TARGETON_CALL OpenStream(EffectInstance* instance, const WAVEFORMATEX* format) {
    TARGETON_MODULE_GUARD();
    // The old buffers go first, so a failed reopen leaves the stream closed.
    CloseStream(instance);
    auto buffers = std::unique_ptr<targeton::StreamBuffers>(new (std::nothrow) targeton::StreamBuffers);
    if (!buffers) return 0;
    buffers->Left.reset(new (std::nothrow) double[TARGETON_BLOCK_SAMPLES]);
    if (!buffers->Left) return 0;
    if (format->nChannels == 2) {
        buffers->Right.reset(new (std::nothrow) double[TARGETON_BLOCK_SAMPLES]);
        if (!buffers->Right) return 0;
    }
    // Installed once complete; the early returns above free a partial set through its unique_ptr.
    instance->Buffers = std::move(buffers);
    return 1;
}

extern "C" TARGETON_API uint32_t TARGETON_CALL ProcessStream(SampleBlock* block, EffectInstance* instance) {
    TARGETON_MODULE_GUARD();
    if (instance->Callback == nullptr || !instance->Buffers) return 0;
    if (block->Count <= TARGETON_BLOCK_SAMPLES) return PullPiece(*block, *instance);  // the caller's own block

    const uint32_t total = block->Count;
    const uint32_t fullPieces = total / TARGETON_BLOCK_SAMPLES;
    const uint32_t remainder = total % TARGETON_BLOCK_SAMPLES;
    // With a piece size of B, a total of 2B + 5 gives pieces of B, B and 5 at offsets 0, B and 2B;
    // a total of 2B stops at p = 2 with nothing wanted.
    for (uint32_t p = 0; p <= fullPieces; ++p) {
        const uint32_t wanted = p < fullPieces ? TARGETON_BLOCK_SAMPLES : remainder;
        if (wanted == 0) break;  // no pull for an empty remainder
        const uint32_t offset = p * TARGETON_BLOCK_SAMPLES;
        SampleBlock piece = PieceAt(*block, offset, wanted);
        const uint32_t delivered = PullPiece(piece, *instance);
        // A short piece ends the block, so the returned count covers one unbroken run from the
        // start.
        if (delivered < wanted) return offset + delivered;
    }
    return total;
}
