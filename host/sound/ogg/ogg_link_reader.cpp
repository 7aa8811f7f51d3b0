/*
 * Decodes an Ogg Vorbis or Opus file, which may be several streams (links) chained end to end,
 * into one array of doubles per channel. Open() picks the library's decoder, which reads the file
 * through FileAt, and the constructor takes the list of links once. Read() then pulls floats from
 * the decoder, lets Reached() check each change of link against the first link's rate and
 * channels, and measures the finished block. A failure is kept as a message, after which Read()
 * gives no more frames.
 */
#include "sound/ogg/ogg_link_reader.h"

#include <opus/opusfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <cerrno>
#include <cstdio>

#include "sound/measure/level_meter.h"

namespace host {

// The file read at an offset of its own, for either library's callbacks.
struct FileAt {
    int fd;
    int64_t at = 0;

    // Gives the bytes read, 0 at the end and a negative number on an error. It may give fewer than
    // `count`; only an interrupted call is repeated.
    int64_t Read(unsigned char* out, size_t count) {
        for (;;) {
            const ssize_t n = ::pread(fd, out, count, at);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) at += n;
            return n;
        }
    }
    int Seek(int64_t offset, int whence) {
        int64_t to = offset;
        if (whence == SEEK_CUR) to += at;
        if (whence == SEEK_END) {
            struct stat st;
            if (::fstat(fd, &st) != 0) return -1;
            to += st.st_size;
        }
        // A refused seek leaves `at` where it was.
        if (to < 0) return -1;
        at = to;
        return 0;
    }
};

// The library keeps the address of `file` for its callbacks, so an opened decoder must stay at one
// place in memory. The derived destructors close the library's handle while `file` still exists,
// since base members are destroyed last.
struct OggLinkReader::Decoder {
    explicit Decoder(int fd) : file{fd} {}
    virtual ~Decoder() = default;
    virtual std::vector<OggLink> Links() = 0;
    // Up to `count` frames of one link into `frames` (interleaved floats, room
    // for `room` samples; or the library's own channels), with the link read:
    // the number, 0 at the end, negative on a failure.
    virtual long Read(float* frames, size_t room, size_t count, int& link) = 0;
    FileAt file;
};

namespace {

class VorbisDecoder final : public OggLinkReader::Decoder {
public:
    explicit VorbisDecoder(int fd) : Decoder(fd) {}
    ~VorbisDecoder() override {
        if (open) ov_clear(&vf);
    }
    bool Open() {
        static const ov_callbacks callbacks{
            [](void* out, size_t size, size_t count, void* self) -> size_t {
                const int64_t n = static_cast<FileAt*>(self)->Read(static_cast<unsigned char*>(out), size * count);
                // libvorbisfile expects fread's result, a number of items and not of bytes. An
                // error gives 0 as the end does; the library tells them apart by errno, which
                // pread has set.
                return n > 0 ? static_cast<size_t>(n) / size : 0;
            },
            [](void* self, ogg_int64_t offset, int whence) { return static_cast<FileAt*>(self)->Seek(offset, whence); },
            nullptr, [](void* self) -> long { return static_cast<long>(static_cast<FileAt*>(self)->at); }};
        // The close callback is null, so ov_clear leaves the descriptor open for its owner.
        open = ov_open_callbacks(&file, &vf, nullptr, 0, callbacks) == 0;
        // libvorbisfile leaves a chained file at its last link once it has
        // counted the links: back to the start.
        return open && (!ov_seekable(&vf) || ov_raw_seek(&vf, 0) == 0);
    }
    std::vector<OggLink> Links() override {
        std::vector<OggLink> links;
        for (long i = 0; i < ov_streams(&vf); ++i) {
            const vorbis_info* info = ov_info(&vf, static_cast<int>(i));
            // The total is negative when the stream cannot seek; -1 then marks the length as
            // unknown.
            const ogg_int64_t frames = ov_pcm_total(&vf, static_cast<int>(i));
            links.push_back({static_cast<int>(info->rate), info->channels, frames >= 0 ? frames : -1});
        }
        return links;
    }
    // libvorbisfile lends one array per channel, which is interleaved here so that both decoders
    // hand over the same layout: in stereo, frame 3 of channel 1 goes to index 7.
    long Read(float* frames, size_t room, size_t count, int& link) override {
        float** pcm = nullptr;
        const long got = ov_read_float(&vf, &pcm, static_cast<int>(count), &link);
        if (got <= 0) return got;
        const int channels = ov_info(&vf, link)->channels;
        // A link with more channels than the first could overrun `frames`: 256 frames of 6
        // channels are 1536 samples, where room for 512 stereo frames is 1024. Nothing is copied
        // then, and the caller must check `link` before it uses `frames`.
        if (static_cast<size_t>(got) * static_cast<size_t>(channels) > room) return got;  // refused by its format
        for (long f = 0; f < got; ++f)
            for (int c = 0; c < channels; ++c) frames[f * channels + c] = pcm[c][f];
        return got;
    }

private:
    OggVorbis_File vf{};
    bool open = false;
};

class OpusDecoder final : public OggLinkReader::Decoder {
public:
    explicit OpusDecoder(int fd) : Decoder(fd) {}
    ~OpusDecoder() override {
        if (of) op_free(of);
    }
    bool Open() {
        static const OpusFileCallbacks callbacks{
            [](void* self, unsigned char* out, int count) {
                return static_cast<int>(static_cast<FileAt*>(self)->Read(out, static_cast<size_t>(count)));
            },
            [](void* self, opus_int64 offset, int whence) { return static_cast<FileAt*>(self)->Seek(offset, whence); },
            [](void* self) -> opus_int64 { return static_cast<FileAt*>(self)->at; }, nullptr};
        int error = 0;
        of = op_open_callbacks(&file, &callbacks, nullptr, 0, &error);
        return of != nullptr;
    }
    std::vector<OggLink> Links() override {
        std::vector<OggLink> links;
        for (int i = 0; i < op_link_count(of); ++i) {
            const ogg_int64_t frames = op_pcm_total(of, i);
            // opusfile decodes every stream at 48 kHz, whatever rate its header names, so Opus
            // links can differ only in channels.
            links.push_back({48000, op_channel_count(of, i), frames >= 0 ? frames : -1});
        }
        return links;
    }
    long Read(float* frames, size_t room, size_t count, int& link) override {
        (void)count;  // `room` is the frames wanted in the stream's channels
        // op_read_float takes the buffer's size in samples over all channels but returns frames
        // per channel: room for 2048 stereo samples gives at most 1024.
        return op_read_float(of, frames, static_cast<int>(room), &link);
    }

private:
    OggOpusFile* of = nullptr;
};

std::string Described(const OggLink& link) {
    return std::to_string(link.sampleRate) + " Hz, " + std::to_string(link.channels) +
           (link.channels == 1 ? " channel" : " channels");
}

}  // namespace

// Gives nullptr when the library cannot open the file or lists no link, so a reader that is
// returned has a first link to compare with.
std::unique_ptr<OggLinkReader> OggLinkReader::Open(int fd, OggCodec codec, const std::string& name,
                                                   const InputFormat& format) {
    std::unique_ptr<Decoder> decoder;
    if (codec == OggCodec::vorbis) {
        auto vorbis = std::make_unique<VorbisDecoder>(fd);
        if (!vorbis->Open()) return nullptr;
        decoder = std::move(vorbis);
    } else {
        auto opus = std::make_unique<OpusDecoder>(fd);
        if (!opus->Open()) return nullptr;
        decoder = std::move(opus);
    }
    std::unique_ptr<OggLinkReader> reader(new OggLinkReader(std::move(decoder), name, format));
    if (reader->links.empty()) return nullptr;
    return reader;
}

// `links` is read through `this->decoder` because the parameter of that name has been moved from
// and is null by then. The member `decoder` must stay declared before `links`, as members are
// initialised in the order of their declaration.
OggLinkReader::OggLinkReader(std::unique_ptr<Decoder> decoder, std::string name, const InputFormat& format)
    : decoder(std::move(decoder)), name(std::move(name)), format(format), links(this->decoder->Links()) {}

// Defined here because deleting the decoder needs the complete Decoder type.
OggLinkReader::~OggLinkReader() = default;

std::string OggLinkReader::Differs(size_t link, const OggLink& seen) const {
    return name + ": link " + std::to_string(link + 1) + " of the chained Ogg stream is " + Described(seen) +
           " where link 1 is " + Described(links.front()) +
           ": one output cannot change its rate or channels midway; split the stream into its links to process them";
}

// Finds a change of format before any sound is read. A stream that cannot seek lists a single link
// and passes; Reached() catches its later links during the read.
std::optional<std::string> OggLinkReader::FormatProblem() const {
    for (size_t i = 1; i < links.size(); ++i)
        if (links[i].sampleRate != links[0].sampleRate || links[i].channels != links[0].channels)
            return Differs(i, links[i]);
    return std::nullopt;
}

int64_t OggLinkReader::StatedFrames() const {
    int64_t total = 0;
    for (const OggLink& link : links) {
        // One unknown length makes the whole sum unknown, stated as 0: links of 48000 and -1
        // frames give 0, not 48000.
        if (link.frames < 0) return 0;
        total += link.frames;
    }
    return total;
}

bool OggLinkReader::Reached(int link) {
    if (link == current) return true;
    // Set even for a link that is then refused, so a second call with that link would answer true.
    // Read() prevents this by returning at once when `failure` is set.
    current = link;
    // A link beyond those counted (a stream that cannot seek shows each as
    // it comes) is as the first, or the read stops here.
    if (link < 0 || static_cast<size_t>(link) >= links.size()) {
        failure = name + ": the chained Ogg stream's link " + std::to_string(link + 1) + " cannot be told apart";
        return false;
    }
    const OggLink& seen = links[static_cast<size_t>(link)];
    if (seen.sampleRate != links.front().sampleRate || seen.channels != links.front().channels) {
        failure = Differs(static_cast<size_t>(link), seen);
        return false;
    }
    return true;
}

// Gives fewer than `count` frames only at the end or on a failure; `failure` tells which. The
// levels are cleared first, so a call that fails leaves them blank.
size_t OggLinkReader::Read(double* const* channel, size_t count, double* scratch, BlockLevel* levels) noexcept {
    const int channels = Channels();
    for (int c = 0; c < channels; ++c) levels[c] = BlockLevel{};
    if (failure) return 0;
    // The scratch holds a block of every channel as doubles: room for the floats.
    auto* frames = reinterpret_cast<float*>(scratch);
    size_t done = 0;
    while (done < count) {
        int link = -1;
        const size_t wanted = count - done;
        const long got = decoder->Read(frames, wanted * static_cast<size_t>(channels), wanted, link);
        if (got == 0) break;
        // Both libraries report a gap in the data as a negative number too, so a gap ends the read
        // as damage. Frames decoded earlier in this call are given up with it.
        if (got < 0) {
            failure = name + ": the file is damaged: the Ogg stream's data does not decode" +
                      (current >= 0 ? " in link " + std::to_string(current + 1) : std::string());
            return 0;
        }
        // Must come before the copy below, which assumes the first link's channel count when it
        // steps through `frames`.
        if (!Reached(link)) return 0;
        for (int c = 0; c < channels; ++c)
            for (long f = 0; f < got; ++f) channel[c][done + static_cast<size_t>(f)] = frames[f * channels + c];
        // The libraries often return less than asked, so the next part is placed behind this one:
        // after 576 of 1000 frames, 424 are wanted and start at index 576.
        done += static_cast<size_t>(got);
    }
    for (int c = 0; c < channels; ++c) levels[c] = MeasureBlock(channel[c], done);
    return done;
}

}  // namespace host
