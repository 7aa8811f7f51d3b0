// A chained Ogg stream (several logical streams, links, one after the other:
// `cat a.ogg b.ogg`), read whole as one stream: Vorbis through libvorbisfile,
// Opus through libopusfile, each of which reads every link with its own
// format. libsndfile reads the first link alone, so the host reads a stream
// of more than one link here and a single link through libsndfile as before.
// Links of one rate and channel count are one stream; a link of another
// format is refused by its number, when the links are counted (a file, or a
// stream kept whole) or, where a link is only seen when it is reached, by
// the read that reaches it. Opus decodes every link at its own rate, 48 kHz.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sound/flow/flow.h"

namespace host {

enum class OggCodec { vorbis, opus };

// One link's format and length (frames -1 where it is not known).
struct OggLink {
    int sampleRate = 0;
    int channels = 0;
    int64_t frames = -1;
};

class OggLinkReader final : public FlowReader {
public:
    // `fd`'s links as `codec` (read with pread from its start; the
    // descriptor's offset is left alone, and it outlives the reader), or
    // null where the library cannot read it as such. `format` is what the
    // report calls the input.
    static std::unique_ptr<OggLinkReader> Open(int fd, OggCodec codec, const std::string& name,
                                               const InputFormat& format);
    ~OggLinkReader() override;
    OggLinkReader(const OggLinkReader&) = delete;
    OggLinkReader& operator=(const OggLinkReader&) = delete;

    // The links known so far (all of them, for a file).
    const std::vector<OggLink>& Links() const { return links; }
    // Why the stream cannot be one output's: the first link whose format is
    // not the first link's, named by its number; else none.
    std::optional<std::string> FormatProblem() const;

    const std::string& Name() const override { return name; }
    int Channels() const override { return links.front().channels; }
    int SampleRate() const override { return links.front().sampleRate; }
    // The sum of the links' frames; 0 where one is not known.
    int64_t StatedFrames() const override;
    InputFormat Format() const override { return format; }
    size_t Read(double* const* channel, size_t count, double* scratch, BlockLevel* levels) noexcept override;
    std::optional<std::string> Failure() const override { return failure; }

    // The library's decoder of the links (in the unit).
    struct Decoder;

private:
    OggLinkReader(std::unique_ptr<Decoder> decoder, std::string name, const InputFormat& format);
    // Checks a link reached while reading: false, with the failure set,
    // where the stream cannot go on into it.
    bool Reached(int link);
    std::string Differs(size_t link, const OggLink& seen) const;

    std::unique_ptr<Decoder> decoder;
    std::string name;
    InputFormat format;
    std::vector<OggLink> links;
    int current = -1;
    std::optional<std::string> failure;
};

}  // namespace host
