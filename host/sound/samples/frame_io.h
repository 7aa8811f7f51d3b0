// How frames move between a sound file and the effect's blocks, whatever the
// sample path: as libsndfile's interleaved doubles, as the file's own 16-bit
// samples (pcm16_samples.h), as the file's 24-bit samples in 32-bit integers
// (pcm24_samples.h), or as the file's own 32-bit floats (exact as
// doubles, and narrowed back as libsndfile narrows doubles into a float file). One reader and one writer per file; the
// form splits what was read into the block's channels (measuring them on the
// way) and joins the processed channels into what is written.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <functional>

#include "sound/measure/level_meter.h"

namespace host {

// Reads up to `count` frames into the buffer: the number read, 0 at the end,
// -1 on failure (as sf_readf_double). Writes `count` frames: true when all were.
using FrameReader = std::function<sf_count_t(void* frames, sf_count_t count)>;
using FrameWriter = std::function<bool(const void* frames, sf_count_t count)>;

class FrameForm {
public:
    // 16-bit samples when `pcm16`, else floats when `float32`, else 24-bit
    // samples when `pcm24`, else doubles. More than two channels go as
    // 16-bit samples or as doubles (the float and 24-bit paths are for one
    // or two).
    FrameForm(int channels, bool pcm16, bool float32 = false, bool pcm24 = false)
        : channels(channels),
          pcm16(pcm16),
          float32(channels <= 2 && !pcm16 && float32),
          pcm24(channels <= 2 && !pcm16 && !float32 && pcm24) {}

    bool Pcm16() const { return pcm16; }
    bool Float32() const { return float32; }
    bool Pcm24() const { return pcm24; }
    // Whether the frames are libsndfile's interleaved doubles.
    bool Doubles() const { return !pcm16 && !float32 && !pcm24; }
    size_t FrameBytes() const;
    FrameReader ReaderOf(SNDFILE* file) const;
    FrameWriter WriterOf(SNDFILE* file) const;

    // `count` interleaved frames into left (and right for two channels), with
    // each channel's levels (levels[1] zero for one channel).
    void Split(const void* frames, size_t count, double* left, double* right, BlockLevel levels[2]) const;
    // The block's channels into `count` interleaved frames.
    void Join(const double* left, const double* right, size_t count, void* frames) const;
    // The same for any count of channels: `channel[c]` and `levels[c]` for
    // each of them.
    void Split(const void* frames, size_t count, double* const* channel, BlockLevel* levels) const;
    void Join(const double* const* channel, size_t count, void* frames) const;

private:
    int channels;
    bool pcm16;
    bool float32;
    bool pcm24;
};

// Whether a libsndfile format code holds 32-bit floats, which libsndfile reads
// exactly as floats (sf_readf_float) in any container and byte order; and
// whether that path is on (TARGETON_FLOAT32=0 turns it off, for comparing
// outputs).
bool IsFloat32(int format);
bool Float32PathWanted();

}  // namespace host
