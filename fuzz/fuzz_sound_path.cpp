// Arbitrary bytes as a sound file of any container libsndfile reads, through
// the host's reader, the plug-in and the writer into memory (libsndfile's
// virtual I/O), with the pipeline on and off: no crash, every frame read is
// a frame written, and finite input gives finite output.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sound/streams/containers.h"
#include "sound/file_processing.h"
#include "sound/streams/memory_sound_file.h"
#include "sound/streams/sound_file.h"

namespace {

using Memory = host::MemorySoundFile;

host::PluginLibrary& Library() {
    static host::PluginLibrary library(TARGETON_LIBRARY_PATH);
    return library;
}

// Outputs the fuzzer chooses among: every lossless container.
const char* const kOutputs[] = {"wav", "flac", "aiff", "au", "caf", "w64", "rf64"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Memory input{std::vector<unsigned char>(data, data + size)};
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
    options.loudness = size % 3 == 0;  // any rate and any samples a header can claim
    host::FileReport report;
    try {
        report = host::ProcessOpened(instance, in, out, options);
    } catch (const host::HostError&) {
        return 0;  // a refusal (a file that ends early, say) is an answer
    }
    if (in.info.frames > 0 && report.frames != in.info.frames) std::abort();
    // Every figure measured is a finite number, and one missing says why.
    for (const auto& side : {report.inputLoudness, report.outputLoudness}) {
        if (!side) continue;
        for (const auto& figure : {side->integrated, side->range, side->truePeak})
            if (figure && !std::isfinite(*figure)) std::abort();
        if (!side->integrated && side->whyNone.empty()) std::abort();
    }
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
