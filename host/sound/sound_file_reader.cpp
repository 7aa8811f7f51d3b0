/*
 * Pulls interleaved frames from libsndfile, directly or through the read-ahead, and splits them
 * into the caller's channel buffers. Read is noexcept, so an error is only latched there and
 * Failure later turns it into text naming the input.
 */
#include "sound/sound_file_reader.h"

#include "sound/streams/containers.h"

namespace host {

SoundFileReader::SoundFileReader(Input& in, const FrameForm& form, std::optional<PipelineShape> shape)
    : in(in), form(form), read(form.ReaderOf(in.sound.get())) {
    if (shape) ahead.emplace(read, form.FrameBytes(), shape->frames, shape->blocks);
}

InputFormat SoundFileReader::Format() const {
    InputFormat format;
    format.container = ContainerNameOf(in.info.format);
    format.sampleFormat = SampleFormatNameOf(in.info.format);
    if (in.extensible) format.validBits = in.extensible->validBits;
    format.channelMask = in.channelMask;
    return format;
}

size_t SoundFileReader::Read(double* const* channel, size_t count, double* scratch, BlockLevel* levels) noexcept {
    const auto wanted = static_cast<sf_count_t>(count);
    const sf_count_t got = ahead ? ahead->Read(scratch, wanted) : read(scratch, wanted);
    if (got < 0) failed = true;
    // An error and the end of the sound both come out as 0 frames; only `failed` tells them apart,
    // so a caller asks Failure once reading stops.
    const size_t frames = got > 0 ? static_cast<size_t>(got) : 0;
    form.Split(scratch, frames, channel, levels);
    return frames;
}

std::optional<std::string> SoundFileReader::Failure() const {
    if (!failed) return std::nullopt;
    return in.name + ": " + InputReadReason(in.sound.get());
}

int64_t SoundFileReader::BytesAfterTheSound(int64_t most) {
    if (!in.source || !in.source->Streamed() || !in.source->LengthKnown()) return 0;
    return in.source->BytesAfterTheSound(most);
}

}  // namespace host
