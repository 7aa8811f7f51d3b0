// How frames move between a sound file and the effect's blocks, whatever the
// sample path: as libsndfile's interleaved doubles, or as the file's own
// 16-bit samples (pcm16_samples.h). One reader and one writer per file; the
// form splits what was read into the block's channels (measuring them on the
// way) and joins the processed channels into what is written.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <functional>

#include "sound/level_meter.h"

namespace host {

// Reads up to `count` frames into the buffer: the number read, 0 at the end,
// -1 on failure (as sf_readf_double). Writes `count` frames: true when all were.
using FrameReader = std::function<sf_count_t(void* frames, sf_count_t count)>;
using FrameWriter = std::function<bool(const void* frames, sf_count_t count)>;

class FrameForm {
public:
    // 16-bit samples when `pcm16`, else doubles; one or two channels.
    FrameForm(int channels, bool pcm16) : channels(channels), pcm16(pcm16) {}

    bool Pcm16() const { return pcm16; }
    size_t FrameBytes() const;
    FrameReader ReaderOf(SNDFILE* file) const;
    FrameWriter WriterOf(SNDFILE* file) const;

    // `count` interleaved frames into left (and right for two channels), with
    // each channel's levels (levels[1] zero for one channel).
    void Split(const void* frames, size_t count, double* left, double* right, BlockLevel levels[2]) const;
    // The block's channels into `count` interleaved frames.
    void Join(const double* left, const double* right, size_t count, void* frames) const;

private:
    int channels;
    bool pcm16;
};

}  // namespace host
