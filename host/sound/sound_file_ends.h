// A sound file's two ends as libsndfile opens them: the input, read and
// checked, and the output, in the format chosen for it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/users_files.h"
#include "sound/streams/input_stream.h"
#include "sound/streams/output_stream.h"
#include "sound/streams/sound_file.h"
#include "sound/streams/wave_format.h"
#include "sound/encoding/encoder_setting.h"
#include "sound/metadata/metadata_carry.h"

namespace host {

class FlowReader;

// A sound input, open for reading and checked.
struct Input {
    std::string name;
    SF_INFO info{};
    std::unique_ptr<InputSource> source;  // what libsndfile reads
    SoundFile sound;
    std::optional<WaveExtensible> extensible;  // a WAVE_FORMAT_EXTENSIBLE (or RF64) input's fields
    // The speakers the file states (an extensible header, W64's channel map,
    // a FLAC file's mask comment); 0 where it states none.
    uint32_t channelMask = 0;
    // Its channels are in Vorbis order (Ogg Vorbis and Opus of 3 to 8).
    bool vorbisOrder = false;
    // The header states no length (a FLAC stream written into a pipe, its
    // total of samples 0): read to its end, `info.frames` 0.
    bool lengthUnstated = false;
    // A chained Ogg stream of more than one link, read whole by its own
    // reader (ogg/ogg_link_reader.h); `info` then gives the whole stream.
    std::shared_ptr<FlowReader> chained;
};

// A sound output being written, in the format chosen for it; members are
// destroyed from the encoder outwards, so an unfinished one leaves nothing.
struct Output {
    std::string name;
    SF_INFO info{};
    std::optional<OutputFile> file;            // the replacement being written; none for standard output
    std::optional<OutputStream> stream;        // libsndfile's writes into `file`, checked
    std::optional<MetadataCarry> metadata;     // what of the input's metadata goes in, and how
    SoundFile sound;                           // null when analysing
    bool integer = true;                       // clips beyond full scale (analysis counts what would clip)
    std::optional<WaveExtensible> extensible;  // an extensible output's fields, kept from its input
    int validBits = 0;                         // samples quantised to these bits, else 0
    bool clamp = false;                        // set by ProcessOpened: clamped to full scale by the host
                                               // (libsndfile's encoder of it does not clip)
    std::string lostFormat;                    // what the output cannot keep of the input's format
    std::optional<EncoderSetting> encoder;     // a lossy output's encoder setting
    std::string resampledWhy;                  // where the host chose the output's rate: why
    uint32_t channelMask = 0;                  // the speakers of more than two channels, as written
    bool vorbisOrder = false;                  // its channels go in Vorbis order (Ogg of 3 to 8)

    // Why writing failed: the system's reason where a write met one, else libsndfile's.
    std::string Why(int error = 0) const {
        if (stream && !stream->Failure().empty()) return stream->Failure();
        return error != 0 ? OutputReason(error, sf_error_number(error)) : OutputReason(sound.get());
    }
};

}  // namespace host
