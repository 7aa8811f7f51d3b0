/*
 * Carries a FLAC file's metadata from input to output without moving the encoded audio. Reading
 * sorts an input's blocks into comments, whole blocks and lists of what is left behind; two
 * converters go between that form and tags common to other containers. For the output,
 * FlacReservation makes PADDING to splice in after STREAMINFO, and FlacFrameLog notes the length
 * of each frame as the encoder writes it. Once the encoder has finished, WriteFlacMetadata trades
 * the padding for comments, blocks and a seek table built from that log, all within the reserved
 * length.
 */
#include "sound/metadata/flac_metadata.h"

#include <FLAC/metadata.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/errors.h"
#include "platform/system_words.h"

namespace host {
namespace {

constexpr size_t kHeader = 4;                       // a block's type, last flag and length
constexpr uint32_t kLargestBlock = (1u << 24) - 1;  // a block's length has 24 bits
constexpr int64_t kMetadataStart = 42;              // "fLaC", then STREAMINFO's header and its 34 bytes
// Spare bytes in every reservation, on top of what the comments, blocks and seek points are
// counted to need.
constexpr size_t kSlack = 8192;
constexpr int kSecondsBetweenPoints = 10;
// A 64-bit sample number, a 64-bit offset and a 16-bit sample count: 8 + 8 + 2.
constexpr size_t kSeekPointBytes = 18;
constexpr uint32_t kLeastPoints = 16;  // room kept when the length is not known

// --- libFLAC's objects, freed on every path ---------------------------------

struct ChainDeleter {
    // Deleting a chain also frees the blocks in it, so a block pointer got through an iterator
    // must not be used after its chain is gone.
    void operator()(FLAC__Metadata_Chain* chain) const { FLAC__metadata_chain_delete(chain); }
};
struct IteratorDeleter {
    void operator()(FLAC__Metadata_Iterator* iterator) const { FLAC__metadata_iterator_delete(iterator); }
};
// For blocks outside any chain. One that is inserted into a chain must be released first, or it
// would be freed twice.
struct ObjectDeleter {
    void operator()(FLAC__StreamMetadata* object) const { FLAC__metadata_object_delete(object); }
};
using Chain = std::unique_ptr<FLAC__Metadata_Chain, ChainDeleter>;
using Iterator = std::unique_ptr<FLAC__Metadata_Iterator, IteratorDeleter>;
using Object = std::unique_ptr<FLAC__StreamMetadata, ObjectDeleter>;

// libFLAC reports a failed allocation as a null pointer; this turns it into the exception the
// callers' cleanup relies on.
template <typename T>
T Allocated(T made) {
    if (!made) throw std::bad_alloc();
    return made;
}

// A deep copy, which outlives the chain the block came from.
Object Clone(const FLAC__StreamMetadata* block) { return Allocated(Object(FLAC__metadata_object_clone(block))); }
// The deleter goes along with the pointer, so the block is freed by libFLAC whichever owner is the
// last.
std::shared_ptr<const FLAC__StreamMetadata> Shared(Object object) {
    return std::shared_ptr<const FLAC__StreamMetadata>(object.release(), ObjectDeleter());
}

// --- A descriptor as libFLAC's I/O: our own offset over pread and pwrite ---

struct Descriptor {
    // Borrowed: nothing here closes it. Since pread and pwrite take `position`, the descriptor's
    // own file offset is neither used nor moved.
    int fd;
    int64_t position = 0;
    std::string failure;  // the first read or write that failed, the system's reason

    void Failed(int error) {
        if (failure.empty()) failure = targeton::SystemWords(error);
    }
};

// Works as fread does: it returns whole items, fewer at the end of the file. With 10 bytes left, a
// request for 3 items of 4 bytes returns 2, though `position` has moved by all 10.
size_t ReadCallback(void* out, size_t size, size_t count, FLAC__IOHandle handle) {
    auto& d = *static_cast<Descriptor*>(handle);
    const size_t wanted = size * count;
    size_t done = 0;
    while (done < wanted) {
        const ssize_t n = ::pread(d.fd, static_cast<char*>(out) + done, wanted - done, d.position);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) d.Failed(errno);
        // The end of the file stops the loop without a recorded failure, so callers can tell a
        // file cut short from one the system could not read.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
        d.position += n;
    }
    return size == 0 ? 0 : done / size;
}

// All of it or nothing: a short write is retried, an error kept.
size_t WriteCallback(const void* in, size_t size, size_t count, FLAC__IOHandle handle) {
    auto& d = *static_cast<Descriptor*>(handle);
    const size_t wanted = size * count;
    size_t done = 0;
    while (done < wanted) {
        const ssize_t n = ::pwrite(d.fd, static_cast<const char*>(in) + done, wanted - done, d.position);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno and would repeat for ever, so it is recorded as an I/O
        // error.
        if (n <= 0) {
            d.Failed(n < 0 ? errno : EIO);
            return 0;
        }
        done += static_cast<size_t>(n);
        d.position += n;
    }
    return count;
}

// Returns 0 or -1 as fseek does. Any `whence` other than the two tested counts from the start of
// the file, and a target before the start is refused with `position` unchanged.
int SeekCallback(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
    auto& d = *static_cast<Descriptor*>(handle);
    int64_t base = 0;
    if (whence == SEEK_CUR) base = d.position;
    if (whence == SEEK_END) {
        struct stat st;
        if (::fstat(d.fd, &st) != 0) return -1;
        base = st.st_size;
    }
    if (base + offset < 0) return -1;
    d.position = base + offset;
    return 0;
}

FLAC__int64 TellCallback(FLAC__IOHandle handle) { return static_cast<Descriptor*>(handle)->position; }

// Unlike feof, this is true as soon as the position reaches the end, without a read having failed.
// A failed fstat also counts as the end, so that a reader stops.
int EofCallback(FLAC__IOHandle handle) {
    auto& d = *static_cast<Descriptor*>(handle);
    struct stat st;
    return ::fstat(d.fd, &st) != 0 || d.position >= st.st_size;
}

// There is no close callback: the descriptor stays the caller's to close.
const FLAC__IOCallbacks kCallbacks{ReadCallback, WriteCallback, SeekCallback, TellCallback, EofCallback, nullptr};

// libFLAC's status in the host's words (its own names are for programmers).
std::string ChainStatusWords(FLAC__Metadata_ChainStatus status) {
    switch (status) {
        case FLAC__METADATA_CHAIN_STATUS_NOT_A_FLAC_FILE:
            return "it is not a FLAC stream";
        case FLAC__METADATA_CHAIN_STATUS_BAD_METADATA:
        case FLAC__METADATA_CHAIN_STATUS_ILLEGAL_INPUT:
            return "a metadata block is damaged";
        case FLAC__METADATA_CHAIN_STATUS_READ_ERROR:
        case FLAC__METADATA_CHAIN_STATUS_SEEK_ERROR:
            return "the file could not be read";
        case FLAC__METADATA_CHAIN_STATUS_WRITE_ERROR:
            return "the file could not be written";
        case FLAC__METADATA_CHAIN_STATUS_MEMORY_ALLOCATION_ERROR:
            return "out of memory: run fewer jobs at once (-j)";
        default:
            return "the FLAC reader stopped (its status " + std::to_string(static_cast<int>(status)) + ")";
    }
}

// The system's own reason comes first, because it says more than libFLAC's read or write error.
// Asking libFLAC for its status also resets it, so a second call would not see the same one.
std::string StatusOf(FLAC__Metadata_Chain* chain, const Descriptor& d) {
    if (!d.failure.empty()) return d.failure;
    return ChainStatusWords(FLAC__metadata_chain_status(chain));
}

// --- Sizes -------------------------------------------------------------------

std::string KeyOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Changes ASCII letters only, whatever the locale; the bytes of a UTF-8 sequence pass through as
// they are.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// How many points to reserve room for, before the stream is written. 60 s at 44100 Hz give 2646000
// / 441000 + 1 = 7, one more than SeekTable then places (0 to 50 s). The cap is what a block's
// 24-bit length can hold, 932067 points.
uint32_t PointsFor(int64_t frames, int sampleRate) {
    if (frames <= 0 || sampleRate <= 0) return kLeastPoints;
    const int64_t spacing = static_cast<int64_t>(sampleRate) * kSecondsBetweenPoints;
    return static_cast<uint32_t>(std::min<int64_t>(frames / spacing + 1, (kLargestBlock / kSeekPointBytes)));
}

// --- The seek table ----------------------------------------------------------

// A point at the frame holding every 10th second (or wider apart, to fit
// `room` points), from the frames' starts and the fixed block size.
Object SeekTable(const FlacFrameLog& frames, uint32_t blockSize, uint64_t total, int sampleRate, uint32_t room) {
    Object table = Allocated(Object(FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE)));
    uint64_t spacing = static_cast<uint64_t>(sampleRate) * kSecondsBetweenPoints;
    // Without a sample rate the table gets one point, at the start. `total` must be above 0, which
    // the caller checks; otherwise the division below would have no divisor.
    if (spacing == 0) spacing = total;
    if (room == 0) return table;
    // Both divisions round up so the points cannot exceed `room`. A total of 1000000 at a spacing
    // of 100000 needs 10; with room for 4 the spacing becomes 250000, giving points at 0, 250000,
    // 500000 and 750000.
    if ((total + spacing - 1) / spacing > room) spacing = (total + room - 1) / room;
    std::vector<FLAC__StreamMetadata_SeekPoint> points;
    std::vector<uint64_t> pointFrames;
    for (uint64_t at = 0; at < total; at += spacing) {
        // Rounded down to the start of the frame that holds the sample: with blocks of 4096,
        // sample 441000 lies in frame 107, which starts at sample 438272.
        const uint64_t frame = at / blockSize;
        const uint64_t first = frame * blockSize;
        // Where the spacing is shorter than a block, two steps can fall in one frame, and a seek
        // table may not hold the same sample number twice.
        if (!points.empty() && points.back().sample_number == first) continue;
        // The last frame may be shorter than a block, so its count is what remains of the total.
        // The offset is filled in below, once all frames are known.
        points.push_back({first, 0, static_cast<uint32_t>(std::min<uint64_t>(blockSize, total - first))});
        pointFrames.push_back(frame);
    }
    // The loop made the frame numbers in rising order, which Offsets needs. Its offsets count from
    // the first frame, as a seek point's do, so the metadata's final length does not matter to
    // them.
    const std::vector<int64_t> offsets = frames.Offsets(pointFrames);
    for (size_t i = 0; i < points.size(); ++i) points[i].stream_offset = static_cast<FLAC__uint64>(offsets[i]);
    if (!FLAC__metadata_object_seektable_resize_points(table.get(), static_cast<uint32_t>(points.size())))
        throw std::bad_alloc();
    for (uint32_t i = 0; i < points.size(); ++i) FLAC__metadata_object_seektable_set_point(table.get(), i, points[i]);
    return table;
}

// Why the frames seen cannot give the seek table of this stream; empty when
// they can.
std::string FramesDoNotFit(const FlacFrameLog& log, const FLAC__StreamMetadata_StreamInfo& info) {
    // Asked first, because a broken log has also set its frame count to 0 and would otherwise be
    // reported as a wrong count.
    if (!log.Broken().empty()) return log.Broken();
    const uint64_t total = info.total_samples;
    // SeekTable finds a frame by dividing by one block size, so a stream of varying sizes cannot
    // use it. The test for 0 also protects the division below.
    if (info.min_blocksize != info.max_blocksize || info.max_blocksize == 0)
        return "the encoder's frames are not of one block size";
    // Rounded up for a short last frame: 10000 samples in blocks of 4096 make 3 frames.
    const uint64_t frames = (total + info.max_blocksize - 1) / info.max_blocksize;
    if (log.Frames() != frames)
        return "the encoder wrote " + std::to_string(log.Frames()) + " frames where the stream holds " +
               std::to_string(frames);
    return "";
}

// The length of the chain's metadata blocks, headers included; `it` is moved.
int64_t LengthOf(FLAC__Metadata_Chain* chain, FLAC__Metadata_Iterator* it) {
    int64_t length = 0;
    FLAC__metadata_iterator_init(it, chain);
    // A chain that was read holds at least STREAMINFO, so the body may run before the first test.
    // The iterator ends on the last block.
    do length += static_cast<int64_t>(kHeader) + FLAC__metadata_iterator_get_block(it)->length;
    while (FLAC__metadata_iterator_next(it));
    return length;
}

}  // namespace

// --- Reading -------------------------------------------------------------------

size_t FlacMetadata::ReserveBytes(int64_t frames, int sampleRate) const {
    // The sum must cover what WriteFlacMetadata will add, since the room cannot grow once audio
    // follows it. Each comment costs its text and a 4-byte length; the encoder's own comment block
    // is not part of the room.
    size_t bytes = kHeader + kSlack;  // a PADDING block for what is left
    for (const std::string& entry : comments) bytes += 4 + entry.size();
    for (const auto& block : blocks) bytes += kHeader + block->length;
    bytes += kHeader + kSeekPointBytes * PointsFor(frames, sampleRate);
    return bytes;
}

// Why libFLAC refuses a comment, naming it by its key where that is one.
static std::string IllegalComment(const std::string& entry) {
    // Finds the reason by elimination, so it is meant for an entry libFLAC has already refused.
    // The key is put in the message only after its name has proved legal; an illegal one could
    // hold unprintable bytes.
    const size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) return "a comment without a name: not a legal Vorbis comment";
    const std::string key = entry.substr(0, equals);
    if (!FLAC__format_vorbiscomment_entry_name_is_legal(key.c_str()))
        return "a comment whose name is not one a Vorbis comment can have";
    return "the comment " + key + ": its value is not UTF-8";
}

// Returns nothing for a file that is not FLAC and throws for a FLAC file whose metadata cannot be
// read. The descriptor is left open.
std::optional<FlacMetadata> ReadFlacMetadata(int fd, const std::string& name) {
    Chain chain = Allocated(Chain(FLAC__metadata_chain_new()));
    Descriptor input{fd, 0, {}};
    if (!FLAC__metadata_chain_read_with_callbacks(chain.get(), &input, kCallbacks)) {
        // Fetched once and kept, because libFLAC resets the status when it is asked.
        const FLAC__Metadata_ChainStatus status = FLAC__metadata_chain_status(chain.get());
        // With a failed read on record, "not FLAC" may just mean the start could not be read, so
        // that case goes on to the error below.
        if (status == FLAC__METADATA_CHAIN_STATUS_NOT_A_FLAC_FILE && input.failure.empty()) return std::nullopt;
        // libFLAC allocates a block's strings and arrays by the sizes the
        // block gives before it reads them, and tells a size beyond memory
        // (a vendor string of 4 GB) as an allocation failure: the file's.
        if (status == FLAC__METADATA_CHAIN_STATUS_MEMORY_ALLOCATION_ERROR && input.failure.empty())
            throw HostError(name + ": its FLAC metadata cannot be read (a block gives a size larger than memory)");
        throw HostError(name + ": its FLAC metadata cannot be read (" +
                        (input.failure.empty() ? ChainStatusWords(status) : input.failure) + ")");
    }
    Iterator it = Allocated(Iterator(FLAC__metadata_iterator_new()));
    FLAC__metadata_iterator_init(it.get(), chain.get());
    FlacMetadata metadata;
    // libFLAC and libsndfile step over an ID3v2 tag put before the stream;
    // a FLAC output holds its tags as Vorbis comments only.
    char start[3];
    if (::pread(fd, start, sizeof start, 0) == 3 && std::memcmp(start, "ID3", 3) == 0)
        metadata.notCarried.push_back("the ID3v2 tag before the FLAC stream");
    do {
        const FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(it.get());
        switch (block->type) {
            case FLAC__METADATA_TYPE_STREAMINFO:  // the encoder's own
            case FLAC__METADATA_TYPE_PADDING:
            case FLAC__METADATA_TYPE_SEEKTABLE:  // the input's frames; the output gets its own
                break;
            case FLAC__METADATA_TYPE_VORBIS_COMMENT: {
                const FLAC__StreamMetadata_VorbisComment& vc = block->data.vorbis_comment;
                for (uint32_t i = 0; i < vc.num_comments; ++i) {
                    // Built from pointer and length, so a zero byte inside a comment does not cut
                    // it short before the check.
                    std::string entry(reinterpret_cast<const char*>(vc.comments[i].entry), vc.comments[i].length);
                    // libFLAC writes only comments of a legal name and a
                    // UTF-8 value: others are named (by what is printable).
                    if (!FLAC__format_vorbiscomment_entry_is_legal(vc.comments[i].entry, vc.comments[i].length)) {
                        metadata.notCarried.push_back(IllegalComment(entry));
                        continue;
                    }
                    // Tested after legality, so a key listed in `dropped` is one that can be
                    // printed. The value is not kept.
                    if (DescribesOldLevel(KeyOf(entry)))
                        metadata.dropped.push_back(KeyOf(entry));
                    else
                        metadata.comments.push_back(std::move(entry));
                }
                break;
            }
            default:  // PICTURE, APPLICATION, CUESHEET, and types unknown to libFLAC
                // Cloned because the chain, and each block in it, is freed when this function
                // returns.
                metadata.blocks.push_back(Shared(Clone(block)));
        }
    } while (FLAC__metadata_iterator_next(it.get()));
    return metadata;
}

std::optional<FlacMetadata> ReadFlacMetadata(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw HostError(path + ": cannot be opened for its metadata: " + targeton::SystemWords(errno));
    // Closes the descriptor on a throw as well. The metadata returned holds copies, so it needs
    // neither the file nor the chain.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return ReadFlacMetadata(fd, path);
}

// --- Between containers ------------------------------------------------------

FlacMetadata FlacMetadataFrom(const CommonTags& tags) {
    FlacMetadata metadata;
    for (const auto& [key, value] : tags.fields) {
        const std::string entry = key + "=" + value;
        // Name and value are checked apart so that each gets its own message. What passes can be
        // appended by WriteFlacMetadata without another check.
        if (!FLAC__format_vorbiscomment_entry_name_is_legal(key.c_str()))
            metadata.notCarried.push_back(key + ": not a name a Vorbis comment can have");
        else if (!FLAC__format_vorbiscomment_entry_value_is_legal(reinterpret_cast<const FLAC__byte*>(value.data()),
                                                                  static_cast<uint32_t>(value.size())))
            metadata.notCarried.push_back(key + ": its value is not UTF-8");
        else
            metadata.comments.push_back(entry);
    }
    for (const Picture& picture : tags.pictures) {
        const std::string named = "picture \"" + picture.description + "\"";
        // 32 is the picture block's eight 32-bit fields: type, three lengths, width, height, depth
        // and colours. Checking the sum first also keeps the data's size within the 32 bits it is
        // cast to below.
        if (picture.data.size() + picture.mime.size() + picture.description.size() + 32 > kLargestBlock) {
            metadata.notCarried.push_back(named + ": larger than a FLAC block can be (16 MB)");
            continue;
        }
        Object block = Allocated(Object(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE)));
        FLAC__StreamMetadata_Picture& p = block->data.picture;
        p.type = static_cast<FLAC__StreamMetadata_Picture_Type>(picture.type);
        // libFLAC's setters take pointers to non-const data, hence the local copies. With `true`
        // they copy again, so the block does not depend on these once the pass ends.
        std::string mime = picture.mime, description = picture.description;
        std::vector<unsigned char> data = picture.data;
        if (!FLAC__metadata_object_picture_set_mime_type(block.get(), mime.data(), true) ||
            !FLAC__metadata_object_picture_set_description(block.get(),
                                                           reinterpret_cast<FLAC__byte*>(description.data()), true) ||
            !FLAC__metadata_object_picture_set_data(block.get(), data.data(), static_cast<uint32_t>(data.size()), true))
            throw std::bad_alloc();
        p.width = picture.width;
        p.height = picture.height;
        p.depth = picture.depth;
        p.colors = picture.colors;
        // libFLAC may set this to its reason; the fallback words serve when it does not. An
        // illegal picture is freed by `block` on `continue`.
        const char* violation = nullptr;
        if (!FLAC__metadata_object_picture_is_legal(block.get(), &violation)) {
            metadata.notCarried.push_back(named + ": " + (violation ? violation : "not a legal FLAC picture"));
            continue;
        }
        metadata.blocks.push_back(Shared(std::move(block)));
    }
    return metadata;
}

// The way back from FlacMetadataFrom: a key in MappedProperties goes over with its value, any
// other is only named. A repeated mapped key keeps each of its values, while an unmapped one is
// listed once.
CommonTags CommonTagsOf(const FlacMetadata& metadata) {
    CommonTags tags;
    const auto& mapped = MappedProperties();
    for (const std::string& entry : metadata.comments) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) continue;
        // Names of Vorbis comments ignore case, so "Artist" and "ARTIST" must match the same
        // mapped property.
        const std::string key = Upper(entry.substr(0, equals));
        if (std::find(mapped.begin(), mapped.end(), key) != mapped.end())
            tags.fields.emplace_back(key, entry.substr(equals + 1));
        else if (std::find(tags.otherKeys.begin(), tags.otherKeys.end(), key) == tags.otherKeys.end())
            tags.otherKeys.push_back(key);
    }
    for (const auto& block : metadata.blocks) {
        if (block->type == FLAC__METADATA_TYPE_CUESHEET) tags.otherKeys.push_back("the cue sheet");
        if (block->type == FLAC__METADATA_TYPE_APPLICATION) tags.otherKeys.push_back("an APPLICATION block");
        if (block->type != FLAC__METADATA_TYPE_PICTURE) continue;
        const FLAC__StreamMetadata_Picture& p = block->data.picture;
        Picture picture;
        picture.type = static_cast<uint32_t>(p.type);
        // A std::string cannot be made from a null pointer, hence the tests here and for the
        // description.
        picture.mime = p.mime_type ? p.mime_type : "";
        picture.description = p.description ? reinterpret_cast<const char*>(p.description) : "";
        picture.width = p.width;
        picture.height = p.height;
        picture.depth = p.depth;
        picture.colors = p.colors;
        picture.data.assign(p.data, p.data + p.data_length);
        tags.pictures.push_back(std::move(picture));
    }
    return tags;
}

// --- Writing -----------------------------------------------------------------

OutputStream::Observer FlacFrameLog::Observer() {
    // Holds `this`, so the log must stay alive and in place for as long as the observer may be
    // called.
    return [this](const unsigned char* data, size_t size, int64_t offset) { Saw(data, size, offset); };
}

// Metadata blocks never start with 0xFF (type 127 is invalid), frames always
// do (the sync code 0xFFF8, or 0xFFF9 for variable block sizes). The
// encoder's rewrites of STREAMINFO at the end fall below the first frame.
void FlacFrameLog::Saw(const unsigned char* data, size_t size, int64_t offset) {
    // A broken log stays broken: after one gap no later offset could be relied on.
    if (!broken.empty()) return;
    const bool sync = size >= 2 && data[0] == 0xFF && (data[1] & 0xFE) == 0xF8;
    if (frames == 0) {
        if (!sync) return;  // metadata
    } else if (offset < first) {
        return;
    } else if (offset != end || !sync) {
        // Each frame must come as one write, begin with the sync code and start where the one
        // before ended. Otherwise the lengths are discarded, and the reason leads
        // WriteFlacMetadata to leave the seek table out.
        broken = "the encoder's frames were not seen whole, one write each";
        lengths.clear();
        frames = 0;
        return;
    }
    if (frames == 0) first = offset;
    // Most compact for short frames: one 16-bit value each. From kLong up, the marker is followed
    // by the high and low halves, so 70000 is stored as kLong, 1, 4464. Offsets must decode
    // exactly this order.
    if (size < kLong) {
        lengths.push_back(static_cast<uint16_t>(size));
    } else {
        lengths.push_back(kLong);
        lengths.push_back(static_cast<uint16_t>(static_cast<uint64_t>(size) >> 16));
        lengths.push_back(static_cast<uint16_t>(size));
    }
    ++frames;
    // Where the next frame has to start.
    end = offset + static_cast<int64_t>(size);
}

// Sums the lengths in one pass that does not go back, so `wanted` must be in rising order. With
// frames of 100, 120 and 90 bytes, frames 0 and 2 give offsets 0 and 220.
std::vector<int64_t> FlacFrameLog::Offsets(const std::vector<uint64_t>& wanted) const {
    std::vector<int64_t> offsets;
    offsets.reserve(wanted.size());
    int64_t at = 0;
    uint64_t frame = 0;
    auto length = lengths.begin();
    for (const uint64_t w : wanted) {
        for (; frame < w && length != lengths.end(); ++frame) {
            uint64_t n = *length++;
            // The marker is not a length itself; the two values after it are, and both must be
            // consumed to stay in step with the frames.
            if (n == kLong) {
                n = static_cast<uint64_t>(*length++) << 16;
                n |= *length++;
            }
            at += static_cast<int64_t>(n);
        }
        offsets.push_back(at);
    }
    return offsets;
}

HeaderSplice FlacReservation(const FlacMetadata& metadata, int64_t frames, int sampleRate) {
    // PADDING blocks (not last: libFLAC's VORBIS_COMMENT follows), as many
    // as a block's 24-bit length needs.
    size_t left = metadata.ReserveBytes(frames, sampleRate);
    std::vector<unsigned char> bytes;
    bytes.reserve(left);
    while (left > 0) {
        // `left` is at least a header here: ReserveBytes starts above that, and the end of the
        // loop keeps it so. A smaller value would wrap round in this unsigned subtraction.
        const size_t body = std::min<size_t>(left - kHeader, kLargestBlock);
        bytes.push_back(FLAC__METADATA_TYPE_PADDING);
        // The length is written with its high byte first and leaves out the 4 header bytes.
        bytes.push_back(static_cast<unsigned char>(body >> 16));
        bytes.push_back(static_cast<unsigned char>(body >> 8));
        bytes.push_back(static_cast<unsigned char>(body));
        bytes.insert(bytes.end(), body, 0);
        left -= kHeader + body;
        // A remainder of 1 to 4 bytes becomes 4, a header with no body. With 3 left, the
        // reservation thus ends 1 byte longer than asked.
        if (left > 0 && left < kHeader + 1) left = kHeader;  // a last block of none: still a block
    }
    HeaderSplice splice;
    splice.bytes = std::move(bytes);
    // Gives 42 for a header that begins with the FLAC marker and -1 for anything else.
    splice.locate = [](const unsigned char* header, size_t size) -> int64_t {
        return size >= 4 && std::memcmp(header, "fLaC", 4) == 0 ? kMetadataStart : -1;
    };
    // Byte 4 of the file is STREAMINFO's first, whose top bit marks the last metadata block. It is
    // cleared, or a reader would take the padding after it for audio. The index allows for writes
    // that start before that byte: at offset 0 it is data[4], at offset 4 data[0].
    splice.mend = [](unsigned char* data, size_t size, int64_t offset, int64_t) {
        if (offset <= 4 && offset + static_cast<int64_t>(size) > 4) data[4 - offset] &= 0x7F;
    };
    return splice;
}

// Edits a chain in memory and writes it in a single step at the end, so a throw before that step
// leaves the file as the encoder made it. The encoder must have finished: its final sample count
// and block sizes are read from STREAMINFO here.
FlacWritten WriteFlacMetadata(int fd, const std::string& name, const FlacMetadata& metadata,
                              const FlacFrameLog& frames) {
    Chain chain = Allocated(Chain(FLAC__metadata_chain_new()));
    Descriptor output{fd, 0, {}};
    if (!FLAC__metadata_chain_read_with_callbacks(chain.get(), &output, kCallbacks))
        throw HostError(name + ": the FLAC header written cannot be read back (" + StatusOf(chain.get(), output) + ")");

    // What the encoder wrote and the room: STREAMINFO, the PADDING blocks
    // reserved, its VORBIS_COMMENT. The room goes; libFLAC puts what is left
    // of it back as one PADDING block at the end.
    Iterator it = Allocated(Iterator(FLAC__metadata_iterator_new()));
    // The budget: the metadata must end up exactly this long for the audio to stay where it is.
    const int64_t before = LengthOf(chain.get(), it.get());
    FLAC__metadata_iterator_init(it.get(), chain.get());
    if (FLAC__metadata_iterator_get_block_type(it.get()) != FLAC__METADATA_TYPE_STREAMINFO)
        throw HostError(name + ": the FLAC header written does not start with STREAMINFO; it was left as it is");
    const FLAC__StreamMetadata_StreamInfo info = FLAC__metadata_iterator_get_block(it.get())->data.stream_info;
    bool reserved = false;
    FLAC__StreamMetadata* comments = nullptr;
    while (FLAC__metadata_iterator_next(it.get())) {
        FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(it.get());
        if (block->type == FLAC__METADATA_TYPE_PADDING || block->type == FLAC__METADATA_TYPE_SEEKTABLE) {
            reserved |= block->type == FLAC__METADATA_TYPE_PADDING;
            // libFLAC steps the iterator back to the block before the deleted one, so the loop's
            // next step misses nothing. `false` removes the block instead of putting padding in
            // its place, which frees its bytes for the blocks added below.
            if (!FLAC__metadata_iterator_delete_block(it.get(), false)) throw std::bad_alloc();
        } else if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT && !comments) {
            comments = block;
        }
    }
    if (!reserved)
        throw HostError(name + ": the FLAC header written holds no room for the metadata; it was left as it is");

    for (const std::string& entry : metadata.comments) {
        // Reached only if there is a comment to add and the encoder wrote no comment block. The
        // new one goes after STREAMINFO; `comments` stays valid because the chain takes over that
        // same object.
        if (!comments) {
            Object made = Allocated(Object(FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT)));
            FLAC__metadata_iterator_init(it.get(), chain.get());
            comments = made.get();
            if (!FLAC__metadata_iterator_insert_block_after(it.get(), made.release())) throw std::bad_alloc();
        }
        // The const_cast is for the field's type only: with `true` below, libFLAC copies the text
        // and does not keep this pointer.
        FLAC__StreamMetadata_VorbisComment_Entry e{static_cast<uint32_t>(entry.size()),
                                                   reinterpret_cast<FLAC__byte*>(const_cast<char*>(entry.data()))};
        if (!FLAC__metadata_object_vorbiscomment_append_comment(comments, e, true)) throw std::bad_alloc();
    }
    // The blocks carried at the end, in their order.
    FLAC__metadata_iterator_init(it.get(), chain.get());
    while (FLAC__metadata_iterator_next(it.get())) continue;
    // Each insertion leaves the iterator on the new block, which keeps the order. The chain takes
    // ownership of what it is given, so it gets a clone and the shared block remains the
    // metadata's.
    for (const auto& block : metadata.blocks)
        if (!FLAC__metadata_iterator_insert_block_after(it.get(), Clone(block.get()).release())) throw std::bad_alloc();

    // The seek table right after STREAMINFO, so that a reader meets it
    // before a large picture; as many points as the room left holds, and a
    // PADDING block's header kept for what remains.
    FlacWritten written;
    // A total of 0 means the length is unknown in FLAC; then there is neither a table nor a reason
    // given.
    if (info.total_samples > 0) {
        written.noSeekTable = FramesDoNotFit(frames, info);
        // Signed, since the blocks added may already exceed the room. The two headers are the
        // table's own and the final padding's. With 10000 bytes before and 1500 now, 8492 are
        // left, enough for 471 points.
        const int64_t left = before - LengthOf(chain.get(), it.get()) - static_cast<int64_t>(2 * kHeader);
        if (written.noSeekTable.empty() && left < static_cast<int64_t>(kSeekPointBytes))
            written.noSeekTable = "no room was reserved for it";
        if (written.noSeekTable.empty()) {
            Object table = SeekTable(frames, info.max_blocksize, info.total_samples, static_cast<int>(info.sample_rate),
                                     static_cast<uint32_t>(left / kSeekPointBytes));
            // Read before the insertion below, which hands the table to the chain.
            written.seekPoints = table->data.seek_table.num_points;
            FLAC__metadata_iterator_init(it.get(), chain.get());
            if (!FLAC__metadata_iterator_insert_block_after(it.get(), table.release())) throw std::bad_alloc();
        }
    }

    // True when the new blocks cannot fill the old length exactly, even with padding for the rest.
    // Writing would then mean moving the audio into another file, which this call with a single
    // descriptor cannot do.
    if (FLAC__metadata_chain_check_if_tempfile_needed(chain.get(), true))
        throw HostError(name +
                        ": the room reserved in the FLAC header is too small for the metadata carried; the file was "
                        "left as the encoder wrote it");
    output.position = 0;
    // The padding argument must be the same as in the check above, since that answer holds for
    // this way of writing only.
    if (!FLAC__metadata_chain_write_with_callbacks(chain.get(), true, &output, kCallbacks))
        throw HostError(name + ": the FLAC metadata cannot be written (" + StatusOf(chain.get(), output) + ")");
    return written;
}

}  // namespace host
