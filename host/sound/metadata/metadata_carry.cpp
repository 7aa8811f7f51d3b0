#include "sound/metadata/metadata_carry.h"
#include "targeton/value_text.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "base/errors.h"
#include "platform/system_words.h"
#include "sound/metadata/id3_layouts.h"
#include "sound/metadata/tag_library.h"
#include "sound/streams/containers.h"
#include "sound/streams/masked_reader.h"
#include "sound/streams/sound_file.h"

namespace host {
namespace {

int Major(int format) { return format & SF_FORMAT_TYPEMASK; }

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string Counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

bool IsId3(const Chunk& chunk) { return chunk.id == "id3 " || chunk.id == "ID3 "; }
bool IsInfoList(const Chunk& chunk) {
    return chunk.id == "LIST" && chunk.payload.size() >= 4 &&
           std::equal(chunk.payload.begin(), chunk.payload.begin() + 4, "INFO");
}

// The offset in `bytes` (chunks as SpliceFor writes them) of the loudness
// fields of a bext chunk of version 2 or later; -1 where there is none.
int64_t BextLoudnessIn(int major, const std::vector<unsigned char>& bytes) {
    constexpr size_t kVersion = 346, kLoudness = 412, kEnd = 422;
    const bool w64 = major == SF_FORMAT_W64;
    if (major == SF_FORMAT_AIFF) return -1;
    const size_t header = w64 ? 24 : 8;
    for (size_t at = 0; at + header <= bytes.size();) {
        const uint64_t size = w64 ? Le64(bytes.data() + at + 16) - 24 : Le32(bytes.data() + at + 4);
        const unsigned char* payload = bytes.data() + at + header;
        if (std::memcmp(bytes.data() + at, "bext", 4) == 0 && size >= kEnd && at + header + kEnd <= bytes.size())
            return (Le16(payload + kVersion) >= 2) ? static_cast<int64_t>(at + header + kLoudness) : -1;
        at += header + static_cast<size_t>(size);
        at = w64 ? (at + 7) / 8 * 8 : at + (size & 1);
    }
    return -1;
}

// Grows an ID3v2 tag the host rendered by `more` bytes of padding (zeros
// its size takes in): readers of the tag see the same frames.
void PadId3(std::vector<unsigned char>& tag, size_t more) {
    if (more == 0) return;
    const auto syncsafe = [&](size_t at) {
        return uint64_t{tag[at]} << 21 | uint64_t{tag[at + 1]} << 14 | uint64_t{tag[at + 2]} << 7 | tag[at + 3];
    };
    const bool whole = tag.size() >= 10 && std::memcmp(tag.data(), "ID3", 3) == 0 && (tag[5] & 0x10) == 0 &&
                       10 + syncsafe(6) == tag.size() && syncsafe(6) + more < (uint64_t{1} << 28);
    if (whole) {
        const uint64_t size = syncsafe(6) + more;
        for (int i = 0; i < 4; ++i) tag[6 + i] = static_cast<unsigned char>((size >> (21 - 7 * i)) & 0x7F);
    }
    tag.resize(tag.size() + more, 0);
}

// The padding an ID3v2 tag the host rendered takes so that an output of
// `major` holds it as its chunk: RF64's chunks are of even size (libsndfile's
// reader skips no pad byte), and a W64 chunk libsndfile steps over with a
// seek (over 51,200 bytes) ends on an 8-byte boundary.
size_t Id3PaddingFor(int major, size_t size) {
    if (major == SF_FORMAT_RF64) return size % 2;
    if (major == SF_FORMAT_W64 && size > 51200) return (8 - size % 8) % 8;
    return 0;
}

// The common field an AIFF text chunk holds: NAME the title, AUTH the
// artist, ANNO the comment; null for other chunks.
const char* AiffTextField(int major, const Chunk& chunk) {
    if (major != SF_FORMAT_AIFF) return nullptr;
    if (chunk.id == "NAME") return "TITLE";
    if (chunk.id == "AUTH") return "ARTIST";
    if (chunk.id == "ANNO") return "COMMENT";
    return nullptr;
}

// Adds a field from a text chunk's bytes (up to a NUL), unless the tags have
// it already (an ID3 chunk's come first): a value other than the one there is
// named, as is text that is not UTF-8.
void AddField(CommonTags& tags, const std::string& key, const std::string& value, const std::string& where) {
    bool have = false, same = false;
    for (const auto& field : tags.fields)
        if (field.first == key) {
            have = true;
            same = same || field.second == value;
        }
    if (have) {
        const std::string named = key + " in " + where;
        if (!same && !value.empty() &&
            std::find(tags.otherValues.begin(), tags.otherValues.end(), named) == tags.otherValues.end())
            tags.otherValues.push_back(named);
        return;
    }
    if (value.empty()) return;
    if (!IsUtf8(value)) {
        tags.otherKeys.push_back(key + " (its text is not UTF-8)");
        return;
    }
    tags.fields.emplace_back(key, value);
}

void AddField(CommonTags& tags, const std::string& key, const Chunk& chunk) {
    const std::vector<unsigned char>& text = chunk.payload;
    const std::string id = ChunkName(chunk);
    AddField(tags, key, std::string(text.begin(), std::find(text.begin(), text.end(), '\0')),
             (id[0] == 'A' ? "an " : "a ") + id + " chunk");
}

}  // namespace

// The other chunks are markers, regions, lyrics and the like, which no
// output of the host holds.
bool ReadCafMetadata(int fd, CommonTags& tags, std::vector<std::string>& others) {
    struct stat st {};
    unsigned char head[12];
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::pread(fd, head, 8, 0) != 8 ||
        std::memcmp(head, "caff", 4) != 0)
        return false;
    // The chunks of the sound and those libsndfile writes for it.
    static const char* const kSound[] = {"desc", "data", "pakt", "chan", "kuki", "free", "peak", "ovvw"};
    static const std::pair<const char*, const char*> kCommon[] = {
        {"title", "TITLE"},   {"artist", "ARTIST"}, {"album", "ALBUM"},
        {"comments", "COMMENT"}, {"year", "DATE"},  {"genre", "GENRE"}, {"track number", "TRACKNUMBER"}};
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    for (uint64_t at = 8; at + 12 <= size;) {
        if (::pread(fd, head, 12, static_cast<off_t>(at)) != 12) break;
        const std::string type(reinterpret_cast<const char*>(head), 4);
        const uint64_t length = uint64_t{Be32(head + 4)} << 32 | Be32(head + 8);
        at += 12;
        if (length > size - at) break;  // a data chunk of size -1 runs to the end
        if (type == "info" && length >= 4 && length <= (uint64_t{1} << 24)) {
            std::string text(static_cast<size_t>(length), '\0');
            if (::pread(fd, text.data(), text.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(text.size()))
                break;
            std::vector<std::string> strings;
            for (size_t from = 4; from < text.size();) {
                const size_t end = std::min(text.find('\0', from), text.size());
                strings.push_back(text.substr(from, end - from));
                from = end + 1;
            }
            for (size_t i = 0; i + 1 < strings.size(); i += 2) {
                const std::string& key = strings[i];
                const auto common = std::find_if(std::begin(kCommon), std::end(kCommon),
                                                 [&](const auto& c) { return key == c.first; });
                if (common != std::end(kCommon)) {
                    AddField(tags, common->second, strings[i + 1], "the CAF info chunk");
                } else {
                    const std::string named = "\"" + key + "\" (CAF info)";
                    if (std::find(tags.otherKeys.begin(), tags.otherKeys.end(), named) == tags.otherKeys.end())
                        tags.otherKeys.push_back(named);
                }
            }
        } else if (std::none_of(std::begin(kSound), std::end(kSound), [&](const char* t) { return type == t; }) &&
                   std::find(others.begin(), others.end(), type) == others.end()) {
            others.push_back(type == "info" ? "info (" + std::to_string(length) + " bytes)" : type);
        }
        at += length;
    }
    return true;
}

namespace {

// The frames libsndfile finds in the written output, shown it as the host
// reads any input (masked_reader.h); -1 where it cannot open it. An output
// open for writing alone (standard output redirected to a file by a shell)
// is read through a descriptor of its own.
int64_t FramesReadBack(int fd) {
    int readable = fd;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_WRONLY)
        readable = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (readable < 0) return -1;
    int64_t frames = -1;
    {
        MaskedReader reader(readable);
        SF_INFO info{};
        std::string ignored;
        SoundFile file(OpenSound([&] { return reader.Open(info); }, ignored));
        if (file) frames = info.frames;
    }
    if (readable != fd) ::close(readable);
    return frames;
}

}  // namespace

MetadataCarry::MetadataCarry(int inputFd, int inFormat, int outFormat, int64_t frames, int sampleRate,
                             const std::string& input, bool carry, std::optional<WaveExtensible> extensible)
    : inputFd(inputFd),
      outFormat(outFormat),
      frames(frames),
      sampleRate(sampleRate),
      input(input),
      extensible(extensible) {
    const int inMajor = Major(inFormat), outMajor = Major(outFormat);
    // A FLAC output gets a seek table of its own whatever it carries.
    if (outMajor == SF_FORMAT_FLAC) flac.emplace();
    if (!carry || inputFd < 0) return;
    const auto inFamily = ChunkFamilyOf(inMajor), outFamily = ChunkFamilyOf(outMajor);
    if (inFamily && inFamily == outFamily) {
        CarryRiffChunks(inputFd);
        return;
    }
    if (inMajor == SF_FORMAT_FLAC && outMajor == SF_FORMAT_FLAC) {
        if (auto read = ReadFlacMetadata(inputFd, input)) flac = std::move(*read);
        for (const std::string& key : flac->dropped) report.dropped.push_back(key);
        for (const std::string& what : flac->notCarried) report.notCarried.push_back(what);
        if (!flac->comments.empty()) report.carried.push_back(Counted(flac->comments.size(), "comment", "comments"));
        if (!flac->blocks.empty()) report.carried.push_back(Counted(flac->blocks.size(), "block", "blocks"));
        return;
    }
    if ((inMajor == SF_FORMAT_OGG || inMajor == SF_FORMAT_MPEG) && inMajor == outMajor) {
        carryTags = true;
        return;
    }
    MapTags(inputFd, inFormat, input);
}

void MetadataCarry::Resampled(int fromRate, int toRate) {
    std::vector<std::string> left;
    std::vector<Chunk> kept;
    for (Chunk& chunk : chunks) {
        const bool labels = chunk.id == "LIST" && chunk.payload.size() >= 4 && std::memcmp(chunk.payload.data(), "adtl", 4) == 0;
        if (chunk.id == "cue " || chunk.id == "smpl" || chunk.id == "plst" || chunk.id == "MARK" || chunk.id == "INST" ||
            labels) {
            left.push_back(ChunkName(chunk));
            continue;
        }
        // bext's TimeReference, samples since midnight: 8 bytes at 338.
        if (chunk.id == "bext" && chunk.payload.size() >= 346) {
            const auto reference = static_cast<double>(Le64(chunk.payload.data() + 338));
            PutLe64(chunk.payload.data() + 338, static_cast<uint64_t>(std::llround(reference * toRate / fromRate)));
        }
        kept.push_back(std::move(chunk));
    }
    chunks = std::move(kept);
    if (!left.empty())
        report.notCarried.push_back("chunks " + Joined(left) +
                                    ": their positions count the input's samples, and the output is resampled");
    if (!flac) return;
    const size_t before = flac->blocks.size();
    std::erase_if(flac->blocks, [](const auto& block) { return block->type == FLAC__METADATA_TYPE_CUESHEET; });
    if (flac->blocks.size() == before) return;
    report.notCarried.push_back("the cue sheet: its positions count the input's samples, and the output is resampled");
    const std::string was = Counted(before, "block", "blocks");
    std::erase(report.carried, was);
    if (!flac->blocks.empty()) report.carried.push_back(Counted(flac->blocks.size(), "block", "blocks"));
}

void MetadataCarry::SetFlacChannelMask(uint32_t mask) {
    if (!flac) return;
    static const std::string kKey = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=";
    auto& comments = flac->comments;
    comments.erase(std::remove_if(comments.begin(), comments.end(),
                                  [](const std::string& c) {
                                      return c.size() >= kKey.size() &&
                                             targeton::text::SameName(c.substr(0, kKey.size()), kKey);
                                  }),
                   comments.end());
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(mask));
    comments.push_back(kKey + text);
}

void MetadataCarry::CarryRiffChunks(int fd) {
    std::optional<CarriedChunks> read = ReadCarriedChunks(fd);
    if (!read) return;
    std::vector<Chunk> kept;
    for (Chunk& chunk : read->chunks) {
        int dropped = 0;
        if (!IsId3(chunk)) {
            kept.push_back(std::move(chunk));
            continue;
        }
        // A tag that states more than its chunk holds cannot be read whole,
        // nor told to hold no tags of the old level.
        if (Id3CutShort(chunk.payload)) {
            report.notCarried.push_back("the " + ChunkName(chunk) + " chunk (" + std::to_string(chunk.payload.size()) +
                                        " bytes): its ID3v2 tag states more than the chunk holds");
            continue;
        }
        std::vector<std::string> lost;
        if (auto cleaned = Id3WithoutLevelFrames(chunk.payload, dropped, &lost)) {
            chunk.payload = std::move(*cleaned);
            for (const std::string& frame : lost)
                report.notCarried.push_back(frame + " of the " + ChunkName(chunk) +
                                            " chunk, rendered again without the old level's frames");
            report.dropped.push_back(Counted(static_cast<size_t>(dropped), "ID3 frame", "ID3 frames") +
                                     " of the old level (RVA2, RVAD, ReplayGain)");
        }
        kept.push_back(std::move(chunk));
    }
    for (const std::string& what : read->dropped) report.notCarried.push_back(what);
    chunks = std::move(kept);
}

// Across families: the common fields and pictures, by the tag library's
// names; everything else of the input named as not carried.
// --- Tags mapped between families: read once per input container, put once
// per output container ---------------------------------------------------------

namespace {

// A FLAC input's tags and pictures, through libFLAC.
CommonTags TagsOfFlac(int fd, const std::string& name, MetadataReport& report) {
    CommonTags tags;
    if (auto read = ReadFlacMetadata(fd, name)) {
        tags = CommonTagsOf(*read);
        for (const std::string& key : read->dropped) report.dropped.push_back(key);
        for (const std::string& what : read->notCarried) report.notCarried.push_back(what);
    }
    return tags;
}

// A chunk container's tag chunks beyond what TagLib read (all of a W64's,
// which TagLib does not open; AIFF's text chunks), and its other chunks named.
void AddChunkTags(int fd, int inMajor, const std::string& into, CommonTags& tags, MetadataReport& report) {
    std::vector<std::string> others, unread;
    std::optional<CarriedChunks> read = ReadCarriedChunks(fd);
    if (read) {
        for (const std::string& what : read->dropped) report.notCarried.push_back(what);
        // TagLib reads no W64 file: its tags from the chunks, the ID3v2
        // one's first, as TagLib takes a WAV's.
        if (inMajor == SF_FORMAT_W64) {
            bool later = false;
            for (const Chunk& chunk : read->chunks) {
                if (!IsId3(chunk)) continue;
                if (AddTagsOfId3(tags, chunk.payload, later))
                    later = true;
                else
                    unread.push_back(ChunkName(chunk));
            }
            for (const Chunk& chunk : read->chunks)
                if (IsInfoList(chunk) && !AddTagsOfInfoList(tags, chunk.payload)) unread.push_back(ChunkName(chunk));
        }
        for (const Chunk& chunk : read->chunks) {
            // AIFF's text chunks hold common fields TagLib does not read.
            if (const char* field = AiffTextField(inMajor, chunk)) {
                AddField(tags, field, chunk);
                continue;
            }
            if (!IsInfoList(chunk) && !IsId3(chunk)) others.push_back(ChunkName(chunk));
            // TagLib read the file's tags: a tag chunk it could not read is lost unless named.
            CommonTags probe;
            if (inMajor != SF_FORMAT_W64 && ((IsId3(chunk) && !AddTagsOfId3(probe, chunk.payload)) ||
                                             (IsInfoList(chunk) && !AddTagsOfInfoList(probe, chunk.payload))))
                unread.push_back(ChunkName(chunk));
        }
    }
    if (!others.empty())
        report.notCarried.push_back("chunks " + Joined(others) + ": " + into + " holds no " +
                                    (inMajor == SF_FORMAT_AIFF ? "AIFF" : "RIFF") + " chunks");
    if (!unread.empty()) report.notCarried.push_back("chunks " + Joined(unread) + ": no tags the host can read in them");
}

// An AU header's annotation (ffmpeg writes its tags there as text), named.
void NameAuAnnotation(int fd, MetadataReport& report) {
    unsigned char head[24];
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) || std::memcmp(head, ".snd", 4) != 0)
        return;
    const uint32_t offset = Be32(head + 4);
    std::vector<unsigned char> text(offset > 24 && offset <= (1u << 20) ? offset - 24 : 0);
    if (!text.empty() && ::pread(fd, text.data(), text.size(), 24) == static_cast<ssize_t>(text.size()) &&
        std::any_of(text.begin(), text.end(), [](unsigned char c) { return c != 0; }))
        report.notCarried.push_back("the annotation of the AU header (" + std::to_string(text.size()) +
                                    " bytes): the host carries none");
}

// A CAF's info chunk read into the tags, its other chunks named.
void AddCafTags(int fd, CommonTags& tags, MetadataReport& report) {
    std::vector<std::string> others;
    if (ReadCafMetadata(fd, tags, others) && !others.empty())
        report.notCarried.push_back("chunks " + Joined(others) + ": the host carries no CAF chunks");
}

// The input's common tags and pictures, once per container: TagLib's (or
// libFLAC's) reading, then what the container holds beside it.
CommonTags TagsOfInput(int fd, int format, const std::string& name, const std::string& into, MetadataReport& report) {
    const int inMajor = Major(format);
    CommonTags tags = inMajor == SF_FORMAT_FLAC ? TagsOfFlac(fd, name, report) : ReadCommonTags(fd, format, name);
    for (const std::string& key : tags.oldLevel) report.dropped.push_back(key);
    for (const std::string& what : tags.unread) report.notCarried.push_back(what);
    if (ChunkFamilyOf(inMajor))
        AddChunkTags(fd, inMajor, into, tags, report);
    else if (inMajor == SF_FORMAT_AU)
        NameAuAnnotation(fd, report);
    else if (inMajor == SF_FORMAT_CAF)
        AddCafTags(fd, tags, report);
    return tags;
}

}  // namespace

void MetadataCarry::MapTags(int fd, int format, const std::string& name) {
    const int outMajor = Major(outFormat);
    const std::string into = Upper(ContainerNameOf(outFormat));
    CommonTags tags = TagsOfInput(fd, format, name, into, report);
    if (!tags.otherKeys.empty())
        report.notCarried.push_back(Joined(tags.otherKeys) + ": only the common fields go into " + into);
    if (!tags.otherValues.empty())
        report.notCarried.push_back("the other values of " + Joined(tags.otherValues) +
                                    ": each field is carried from its first tag");
    if (tags.fields.empty() && tags.pictures.empty()) return;
    std::string what;
    if (!tags.fields.empty()) what = Counted(tags.fields.size(), "tag", "tags");
    if (!tags.pictures.empty())
        what += (what.empty() ? "" : ", ") + Counted(tags.pictures.size(), "picture", "pictures");
    // Into the output, once per container.
    const auto outFamily = ChunkFamilyOf(outMajor);
    if (outMajor == SF_FORMAT_FLAC) {
        PutIntoFlac(tags);
        // What went into blocks: a picture FLAC cannot hold is named, not counted.
        size_t pictures = 0;
        for (const auto& block : flac->blocks) pictures += block->type == FLAC__METADATA_TYPE_PICTURE;
        what.clear();
        if (!flac->comments.empty()) what = Counted(flac->comments.size(), "tag", "tags");
        if (pictures > 0) what += (what.empty() ? "" : ", ") + Counted(pictures, "picture", "pictures");
        if (!what.empty()) report.carried.push_back(what + ", mapped");
        return;
    }
    if (outFamily == ChunkFamily::Riff) {
        PutIntoRiff(tags);
    } else if (outFamily == ChunkFamily::Aiff) {
        chunks.push_back({"ID3 ", Id3v2Bytes(tags)});
    } else if (outMajor == SF_FORMAT_OGG || outMajor == SF_FORMAT_MPEG) {
        mapped = std::move(tags);  // written once the sound is there
    } else {
        report.notCarried.push_back(what + ": " + into + " holds no tags");
        return;
    }
    // Into chunks: said once they are spliced (Prepare).
    if (outFamily) {
        mappedIntoChunks = what + ", mapped";
        return;
    }
    report.carried.push_back(what + ", mapped");
}

void MetadataCarry::PutIntoFlac(const CommonTags& tags) {
    flac = FlacMetadataFrom(tags);
    for (const std::string& why : flac->notCarried) report.notCarried.push_back(why);
}

// An INFO list, and what INFO cannot hold (pictures, more values, fields it
// has no ID for) in an ID3v2 tag beside it, which holds everything.
void MetadataCarry::PutIntoRiff(const CommonTags& tags) {
    RiffInfo info = RiffInfoList(tags);
    if (!info.payload.empty()) chunks.push_back({"LIST", std::move(info.payload)});
    if (!info.notHeld.empty() || info.payload.empty()) {
        std::vector<unsigned char> id3 = Id3v2Bytes(tags);
        PadId3(id3, Id3PaddingFor(Major(outFormat), id3.size()));
        chunks.push_back({"id3 ", std::move(id3)});
    }
}

void MetadataCarry::Prepare(OutputStream& stream) {
    const int outMajor = Major(outFormat);
    HeaderSplice splice;
    if (!chunks.empty()) {
        std::vector<const Chunk*> spliced;
        std::vector<std::string> widened;
        const size_t named = report.notCarried.size();
        splice = SpliceFor(outMajor, chunks, report.notCarried, &spliced, &widened);
        std::vector<std::string> names;
        for (const Chunk* chunk : spliced) names.push_back(ChunkName(*chunk));
        bextInSplice = BextLoudnessIn(outMajor, splice.bytes);
        if (mappedIntoChunks.empty()) {
            if (!names.empty()) report.carried.push_back("chunks " + Joined(names));
        } else if (spliced.size() == chunks.size()) {
            // Tags mapped into chunks are reported as tags.
            report.carried.push_back(mappedIntoChunks);
        } else {
            // What a chunk left out held goes with the reason it was left out.
            if (!names.empty()) report.carried.push_back("chunks " + Joined(names) + ", mapped (some of the tags)");
            for (size_t i = named; i < report.notCarried.size(); ++i)
                report.notCarried[i] = "tags mapped into " + report.notCarried[i];
        }
        report.carried.insert(report.carried.end(), widened.begin(), widened.end());
    }
    if (flac) {
        splice = FlacReservation(*flac, frames, sampleRate);
        stream.Observe(flacFrames.Observer());
    }
    if (extensible && (outMajor == SF_FORMAT_WAVEX || outMajor == SF_FORMAT_RF64)) {
        const WaveExtensible fields = *extensible;
        if (!splice.locate) {
            splice = WaveExtensibleSplice(fields);
        } else {
            auto mendChunks = std::move(splice.mend);
            splice.mend = [mendChunks, fields](unsigned char* data, size_t size, int64_t offset, int64_t spliced) {
                if (mendChunks) mendChunks(data, size, offset, spliced);
                MendWaveExtensible(data, size, offset, fields);
            };
        }
    }
    if (w64Mask && outMajor == SF_FORMAT_W64) {
        splice = W64ExtensibleSplice(std::move(splice), outFormat, *w64Mask);
        if (bextInSplice >= 0) bextInSplice += static_cast<int64_t>(kW64FormatExtension);
    }
    if (splice.locate) stream.Splice(std::move(splice));
}

void MetadataCarry::Finish(int outputFd, const std::string& output, int64_t written, const Loudness* measured,
                           int64_t splicedAt) {
    // The broadcast chunk's loudness, as the run measured the output (in
    // hundredths, as the chunk holds them; 0x7FFF where not known: the
    // momentary and short-term maxima are not measured).
    if (bextInSplice >= 0 && splicedAt >= 0 && measured && measured->integrated) {
        const auto hundredths = [](const std::optional<double>& v) -> int16_t {
            if (!v || !std::isfinite(*v)) return 0x7FFF;
            const double h = std::round(*v * 100);
            return h < -32768 ? -32768 : h > 32766 ? 32766 : static_cast<int16_t>(h);
        };
        const int16_t values[5] = {hundredths(measured->integrated), hundredths(measured->range),
                                   hundredths(measured->truePeak), 0x7FFF, 0x7FFF};
        unsigned char fields[10];
        for (int i = 0; i < 5; ++i) {
            fields[2 * i] = static_cast<unsigned char>(static_cast<uint16_t>(values[i]));
            fields[2 * i + 1] = static_cast<unsigned char>(static_cast<uint16_t>(values[i]) >> 8);
        }
        if (::pwrite(outputFd, fields, sizeof fields, splicedAt + bextInSplice) != static_cast<ssize_t>(sizeof fields))
            throw HostError(output + ": its broadcast chunk's loudness cannot be written (" +
                            targeton::SystemWords(errno) + ")");
        report.carried.push_back("bext loudness as measured");
    }
    if (flac) {
        const FlacWritten blocks = WriteFlacMetadata(outputFd, output, *flac, flacFrames);
        if (!blocks.noSeekTable.empty()) report.notCarried.push_back("no seek table: " + blocks.noSeekTable);
    }
    if (carryTags) {
        const TagsWritten tags = CarryTags(inputFd, outputFd, outFormat, input, output);
        report.carried.push_back("tags");
        for (const std::string& name : tags.droppedNames) report.dropped.push_back(name);
        for (const std::string& what : tags.notCarried) report.notCarried.push_back(what);
    }
    if (mapped) WriteCommonTags(outputFd, outFormat, *mapped, output);
    // A chunk libsndfile parses itself (a LIST, a COMT), damaged in the
    // input, can keep the output from being read: such an output is not put
    // in place.
    if (!chunks.empty() && FramesReadBack(outputFd) != written)
        throw HostError(output + ": the chunks carried from " + input +
                        " would leave the output unreadable; --no-metadata writes the sound alone");
}

}  // namespace host
