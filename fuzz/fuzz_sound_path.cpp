// Arbitrary bytes as a sound file of any container libsndfile reads, through
// the host's reader, the plug-in and the writer into memory (libsndfile's
// virtual I/O), with the pipeline on and off: no crash, every frame read is
// a frame written, and finite input gives finite output.
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sound/containers.h"
#include "sound/file_processing.h"
#include "sound/sound_file.h"

namespace {

// A growing byte buffer as a file.
struct Memory {
    std::string bytes;
    sf_count_t position = 0;

    static Memory& Of(void* self) { return *static_cast<Memory*>(self); }
    static sf_count_t Length(void* self) { return static_cast<sf_count_t>(Of(self).bytes.size()); }
    static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
        Memory& m = Of(self);
        const sf_count_t base = whence == SEEK_CUR ? m.position : whence == SEEK_END ? Length(self) : 0;
        if (base + offset < 0) return -1;
        m.position = base + offset;
        return m.position;
    }
    static sf_count_t Read(void* out, sf_count_t count, void* self) {
        Memory& m = Of(self);
        const sf_count_t n = std::max<sf_count_t>(0, std::min(count, Length(self) - m.position));
        if (n > 0) std::memcpy(out, m.bytes.data() + m.position, static_cast<size_t>(n));
        m.position += n;
        return n;
    }
    static sf_count_t Write(const void* in, sf_count_t count, void* self) {
        Memory& m = Of(self);
        const auto end = static_cast<size_t>(m.position + count);
        if (end > m.bytes.size()) m.bytes.resize(end);
        std::memcpy(m.bytes.data() + m.position, in, static_cast<size_t>(count));
        m.position += count;
        return count;
    }
    static sf_count_t Tell(void* self) { return Of(self).position; }

    SNDFILE* Open(int mode, SF_INFO& info) {
        static SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
        position = 0;
        return sf_open_virtual(&io, mode, &info, this);
    }
};

host::PluginLibrary& Library() {
    static host::PluginLibrary library(TARGETON_LIBRARY_PATH);
    return library;
}

// Outputs the fuzzer chooses among: every lossless container.
const char* const kOutputs[] = {"wav", "flac", "aiff", "au", "caf", "w64", "rf64"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Memory input{std::string(reinterpret_cast<const char*>(data), size)};
    host::Input in;
    in.name = "input";
    in.sound.reset(input.Open(SFM_READ, in.info));
    if (!in.sound) return 0;
    // What the host refuses before it processes anything.
    if (in.info.channels < 1 || in.info.channels > 2 || in.info.samplerate <= 0) return 0;
    if (in.info.frames > (1 << 20) || host::HeaderProblem(in.sound.get())) return 0;

    const auto container = host::ContainerNamed(kOutputs[size % std::size(kOutputs)]);
    Memory output;  // outlives the output's encoder, which writes into it as it closes
    host::Output out;
    out.name = "output";
    out.info = in.info;
    out.info.frames = 0;
    try {
        out.info.format = host::OutputFormatCode(in.info.format, *container, host::OutputFormat::Same, in.info.channels,
                                                 in.info.samplerate, out.name);
    } catch (const host::HostError&) {
        return 0;
    }
    if (!sf_format_check(&out.info)) return 0;
    out.sound.reset(output.Open(SFM_WRITE, out.info));
    if (!out.sound) return 0;
    out.integer = host::IsIntegerFormat(out.info.format);
    if (out.integer) sf_command(out.sound.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

    host::Instance instance = host::Instance::Defaults(Library());
    host::ProcessOptions options;
    options.pipeline = size % 2 == 0;
    host::FileReport report;
    try {
        report = host::ProcessOpened(instance, in, out, options);
    } catch (const host::HostError&) {
        return 0;  // a refusal (a file that ends early, say) is an answer
    }
    if (in.info.frames > 0 && report.frames != in.info.frames) std::abort();
    // An encoder that wrote nothing is refused by the host, which sees the
    // empty file before it puts it in place.
    if (output.bytes.empty()) return 0;
    // The written file opens and decodes to as many frames as were read
    // (counted by decoding: an empty FLAC stream's header says "unknown").
    SF_INFO back{};
    Memory written{output.bytes};
    SNDFILE* reread = written.Open(SFM_READ, back);
    if (reread == nullptr) std::abort();
    sf_count_t decoded = 0;
    double frames[2 * 4096];
    for (sf_count_t n; (n = sf_readf_double(reread, frames, 4096)) > 0;) decoded += n;
    sf_close(reread);
    if (decoded != report.frames) std::abort();
    if (report.nonFiniteInput == 0 && report.nonFiniteOutput != 0) std::abort();
    return 0;
}
