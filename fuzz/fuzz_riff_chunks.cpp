// Arbitrary bytes as a WAV, RF64, W64 or AIFF input through the chunk reader,
// and its chunks spliced into a real output of every major of the family,
// written by libsndfile through the host's stream into memory files: no
// crash, the output opens with libsndfile with every frame written (where it
// opens an input of the output's major and no chunk it parses is carried),
// and the reader finds in it exactly the chunks spliced, nothing dropped.
#include <sndfile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sound/streams/masked_reader.h"
#include "sound/streams/output_stream.h"
#include "sound/metadata/riff_chunks.h"

namespace {

struct MemoryFile {
    int fd = ::memfd_create("fuzz", 0);
    ~MemoryFile() { ::close(fd); }
};

// libsndfile's frame count of the file on `fd`; -1 where it does not open it.
// libsndfile is shown the file as the host shows it any input: without its
// metadata chunks, whose parsers in libsndfile loop on some damaged ones.
sf_count_t FramesOf(int fd) {
    SF_INFO info{};
    host::MaskedReader reader(fd);
    SNDFILE* file = reader.Open(info);
    if (file == nullptr) return -1;
    double frames[2 * 256];
    sf_count_t decoded = 0;
    for (sf_count_t n; (n = sf_readf_double(file, frames, 256)) > 0;) decoded += n;
    sf_close(file);
    return decoded;
}

constexpr sf_count_t kFrames = 300;

// Chunks libsndfile parses as it opens a file: carried as they are, a
// malformed one misleads libsndfile in the output as in the input (a comment
// longer than its chunk shifts the sound), or more where it came after the
// sound data in the input (a LIST cut short before the data: "No 'data'
// chunk marker").
bool ParsedByLibsndfile(const std::string& id) {
    for (const char* parsed : {"LIST", "cue ", "bext", "cart", "smpl", "inst", "acid", "iXML", "COMT", "MARK",
                               "INST", "APPL", "NAME", "AUTH", "(c) ", "ANNO", "ID3 ", "id3 ", "CHAN", "basc"})
        if (id == parsed) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryFile input;
    if (input.fd < 0 || ::write(input.fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    const auto carried = host::ReadCarriedChunks(input.fd);
    if (!carried) return 0;
    // libsndfile's readers of one family differ (RF64's is the strictest):
    // an output is held to open where libsndfile opens an input of its major.
    SF_INFO inputInfo{};
    host::MaskedReader inputReader(input.fd);
    SNDFILE* opened = inputReader.Open(inputInfo);
    if (opened) sf_close(opened);
    const int inputMajor = opened ? inputInfo.format & SF_FORMAT_TYPEMASK : 0;
    bool parsed = false;
    for (const host::Chunk& chunk : carried->chunks) parsed |= ParsedByLibsndfile(chunk.id);

    const std::vector<int> riff = {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT,
                                   SF_FORMAT_RF64 | SF_FORMAT_PCM_24, SF_FORMAT_W64 | SF_FORMAT_FLOAT};
    const std::vector<int> aiff = {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, SF_FORMAT_AIFF | SF_FORMAT_FLOAT};
    for (const int format : carried->family == host::ChunkFamily::Riff ? riff : aiff) {
        const int major = format & SF_FORMAT_TYPEMASK;
        std::vector<std::string> notCarried;
        host::HeaderSplice splice = host::SpliceFor(major, carried->chunks, notCarried);
        MemoryFile output;
        {
            host::OutputStream stream(output.fd);
            stream.Splice(std::move(splice));
            SF_INFO info{};
            info.samplerate = 8000;
            info.channels = 2;
            info.format = format;
            SNDFILE* out = stream.Open(info);
            if (out == nullptr) std::abort();
            std::vector<double> frames(2 * kFrames);
            for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<double>(i % 200) / 400.0;
            if (sf_writef_double(out, frames.data(), kFrames) != kFrames) std::abort();
            if (sf_close(out) != 0 || !stream.Failure().empty()) std::abort();
        }
        const sf_count_t frames = FramesOf(output.fd);
        if (major == inputMajor && !parsed && frames != kFrames) std::abort();
        const auto again = host::ReadCarriedChunks(output.fd);
        if (!again || again->family != carried->family || !again->dropped.empty()) std::abort();
        // The chunks found are the input's, in order, less as many as were named.
        size_t found = 0;
        for (const host::Chunk& chunk : carried->chunks)
            if (found < again->chunks.size() && again->chunks[found].id == chunk.id &&
                again->chunks[found].payload == chunk.payload)
                ++found;
        if (found != again->chunks.size() || found + notCarried.size() != carried->chunks.size()) std::abort();
    }
    return 0;
}
