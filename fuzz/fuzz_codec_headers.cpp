// Arbitrary bytes as an MP3 and as an Ogg file through the host's readers of
// their encoders' headers (the Xing/LAME header; Vorbis's identification
// header, OpusTags and Opus packets): no crash, no read beyond the bytes, and
// what they find within what the bytes can hold.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sound/encoding/codec_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const host::ReadAt read = [&](uint64_t offset, unsigned char* to, size_t count) -> size_t {
        if (offset >= size) return 0;
        const size_t n = count < size - offset ? count : size - static_cast<size_t>(offset);
        if (n > 0) std::memcpy(to, data + offset, n);
        return n;
    };
    if (const auto mp3 = host::ReadMp3InfoHeader(read)) {
        const bool rate = mp3->sampleRate == 44100 || mp3->sampleRate == 48000 || mp3->sampleRate == 32000 ||
                          mp3->sampleRate == 22050 || mp3->sampleRate == 24000 || mp3->sampleRate == 16000 ||
                          mp3->sampleRate == 11025 || mp3->sampleRate == 12000 || mp3->sampleRate == 8000;
        if (!rate || mp3->channels < 1 || mp3->channels > 2 || mp3->frameKbps < 8 || mp3->frameKbps > 320) std::abort();
        if (mp3->info && !mp3->xing) std::abort();
        const double average = mp3->AverageKbps();
        if (!(average >= 0) || std::isinf(average) || mp3->encoder.size() > 9) std::abort();
    }
    if (const auto ogg = host::ReadOggCodecHeaders(read)) {
        if (ogg->audioBytes < 0 || static_cast<uint64_t>(ogg->audioBytes) > size || ogg->audioPackets < 0 ||
            ogg->encoderOptions.size() > size || (ogg->packetsOfOneSize && ogg->audioPackets < 2))
            std::abort();
        const double average = ogg->AverageKbps();
        if (!(average >= 0) || std::isinf(average)) std::abort();
    }
    return 0;
}
