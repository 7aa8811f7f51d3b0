/*
 * Moves interleaved frames between a sound file and separate channel buffers, in one of two sample
 * forms fixed when the FrameForm is made. The reader and writer it hands out pass untyped buffers,
 * so a buffer filled by ReaderOf has to go to Split of the same form, and one filled by Join to
 * the matching WriterOf.
 */
#include "sound/frame_io.h"

#include <algorithm>
#include <cstdint>

#include "sound/pcm16_samples.h"

namespace host {

// Stereo takes 4 bytes a frame as 16-bit samples and 16 as doubles.
size_t FrameBytes(int channels, bool pcm16) {
    return (pcm16 ? sizeof(int16_t) : sizeof(double)) * static_cast<size_t>(channels);
}

// The qualifier is needed: inside the class the plain name finds this member, which takes no
// arguments.
size_t FrameForm::FrameBytes() const { return host::FrameBytes(channels, pcm16); }

// The function returned holds the file's pointer and nothing of the form, so it may outlive the
// form but not the open file.
FrameReader FrameForm::ReaderOf(SNDFILE* file) const {
    if (!pcm16)
        return [file](void* out, sf_count_t count) { return sf_readf_double(file, static_cast<double*>(out), count); };
    return [file](void* out, sf_count_t count) -> sf_count_t {
        const sf_count_t got = sf_readf_short(file, static_cast<short*>(out), count);
        // Fewer frames than asked for can mean the end or an error; libsndfile's error state tells
        // them apart, and -1 keeps an error from passing as the end.
        if (got < count && sf_error(file) != SF_ERR_NO_ERROR) return -1;
        return got;
    };
}

FrameWriter FrameForm::WriterOf(SNDFILE* file) const {
    if (!pcm16) {
        return [file](const void* in, sf_count_t count) {
            return sf_writef_double(file, static_cast<const double*>(in), count) == count;
        };
    }
    return [file](const void* in, sf_count_t count) {
        return sf_writef_short(file, static_cast<const short*>(in), count) == count;
    };
}

void FrameForm::Split(const void* frames, size_t count, double* left, double* right, BlockLevel levels[2]) const {
    // Cleared first, so that an empty block, and the second channel of a mono file, report zero
    // levels.
    levels[0] = levels[1] = BlockLevel{};
    if (count == 0) return;
    if (pcm16) {  // 16-bit samples are finite; the decoder takes the peaks
        double peak[2];
        pcm16::Decode(static_cast<const int16_t*>(frames), count, channels, left, right, peak);
        levels[0].peak = peak[0];
        // With one channel the second peak is not looked at, and `right` is left alone in the
        // doubles path too.
        levels[1].peak = channels == 2 ? peak[1] : 0;
        return;
    }
    const double* __restrict const samples = static_cast<const double*>(frames);
    if (channels == 1) {
        std::copy_n(samples, count, left);
    } else {
        // The restrict promises mean that the interleaved frames and the two channel buffers must
        // not overlap.
        double* __restrict const l = left;
        double* __restrict const r = right;
        for (size_t i = 0; i < count; ++i) {
            l[i] = samples[2 * i];
            r[i] = samples[2 * i + 1];
        }
    }
    levels[0] = MeasureBlock(left, count);
    if (channels == 2) levels[1] = MeasureBlock(right, count);
}

// Interleaving into the writer's block, element by element: the vectorised
// loop (pairs unpacked into 16-byte stores) made the pipeline's main thread
// its bottleneck, 1.2-1.3 x slower end to end on stereo doubles, measured
// side by side; the scalar loop keeps it level with the three threads' others.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
void FrameForm::Join(const double* left, const double* right, size_t count, void* frames) const {
    if (pcm16) {
        pcm16::Encode(left, right, count, channels, static_cast<int16_t*>(frames));
        return;
    }
    double* __restrict const samples = static_cast<double*>(frames);
    if (channels == 1) {
        std::copy_n(left, count, samples);
        return;
    }
    const double* __restrict const l = left;
    const double* __restrict const r = right;
#if defined(__clang__)
#pragma clang loop vectorize(disable) interleave(disable)
#endif
    for (size_t i = 0; i < count; ++i) {
        // Frame 3 lands in samples 6 and 7, so `frames` needs room for 2 * count doubles.
        samples[2 * i] = l[i];
        samples[2 * i + 1] = r[i];
    }
}

}  // namespace host
