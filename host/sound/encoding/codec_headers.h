// What a lossy file's own headers say of how it was encoded, read by the
// host itself (libsndfile and TagLib give none of it): an MP3's first frame
// and its Xing/Info and LAME header, and an Ogg stream's Vorbis
// identification header or Opus tags and packet sizes. Parsers over bytes
// read at offsets, so that files and memory share one path; nothing found is
// an empty result, never an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace host {

// Up to `count` bytes at `offset` into `to`: how many there were (fewer at
// the end, 0 past it or on a failure).
using ReadAt = std::function<size_t(uint64_t offset, unsigned char* to, size_t count)>;

// The first MPEG audio frame of an MP3 (after any ID3v2 tags) and the
// Xing/Info header it holds, where it holds one.
struct Mp3InfoHeader {
    int mpegVersion = 1;  // 1, 2, or 25 for 2.5
    int sampleRate = 0;
    int channels = 0;
    int frameKbps = 0;  // the first frame's bitrate
    int samplesPerFrame = 0;
    bool xing = false;  // "Xing" (variable) or "Info" (constant) header present
    bool info = false;  // it is an "Info" header
    std::optional<uint32_t> frames, bytes;  // of the stream, where stated
    std::optional<uint32_t> vbrScale;       // the Xing quality field: 100 - 10 x V - q for LAME
    // The LAME extension, where present: its encoder string ("LAME3.100"),
    // method (1 CBR, 2 ABR, 3-6 VBR, 8 CBR two-pass, 9 ABR two-pass), the
    // bitrate byte (ABR's target, CBR's rate, VBR's least; 255 for 255 and
    // more) and the preset (410-500 for -V 9 to -V 0, 0 none).
    std::string encoder;
    int lameMethod = 0, lameKbps = 0, lamePreset = 0;

    // The stream's average bitrate from the stated frames and bytes; 0 where
    // they are not stated.
    double AverageKbps() const;
};

std::optional<Mp3InfoHeader> ReadMp3InfoHeader(const ReadAt& read);

// The first logical stream of an Ogg file, where it is Vorbis or Opus.
struct OggCodecHeaders {
    enum class Codec { Vorbis, Opus } codec = Codec::Vorbis;
    int channels = 0;
    int sampleRate = 0;  // Vorbis: the stream's; Opus: the input rate its header states (0: unstated)
    // Vorbis: the identification header's bitrates, bits per second (0 or
    // less: not set).
    int32_t nominal = 0, upper = 0, lower = 0;
    // Opus: opusenc's ENCODER_OPTIONS comment ("--bitrate 96 --hard-cbr"),
    // empty where there is none; the audio packets' bytes, duration (48 kHz
    // samples: the last page's granule position less the pre-skip) and
    // count, and whether every one but the last has one size (a constant
    // bitrate). Read from the pages' lacing: past the headers no packet is read.
    std::string encoderOptions;
    int preSkip = 0;
    int64_t audioBytes = 0, audioSamples = 0, audioPackets = 0;
    bool packetsOfOneSize = false;

    double AverageKbps() const;
};

std::optional<OggCodecHeaders> ReadOggCodecHeaders(const ReadAt& read);

}  // namespace host
