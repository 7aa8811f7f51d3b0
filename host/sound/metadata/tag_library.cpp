#include "sound/metadata/tag_library.h"

#include <sndfile.h>
#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/errors.h"
#include "sound/metadata/id3_layouts.h"
#include "sound/metadata/riff_chunks.h"
#include "sound/metadata/tag_stream.h"

namespace host {

namespace {

std::string Utf8(const TagLib::String& s) { return s.to8Bit(true); }
TagLib::String FromUtf8(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }
TagLib::ByteVector Bytes(const std::vector<unsigned char>& v) {
    return TagLib::ByteVector(reinterpret_cast<const char*>(v.data()), static_cast<unsigned int>(v.size()));
}
std::vector<unsigned char> Bytes(const TagLib::ByteVector& v) {
    return std::vector<unsigned char>(v.data(), v.data() + v.size());
}

// An Ogg stream's Xiph comment, Vorbis or Opus as the stream is.
struct OggFile {
    std::unique_ptr<TagLib::File> file;
    TagLib::Ogg::XiphComment* comment = nullptr;
};

OggFile OpenOgg(TagLib::IOStream& stream) {
    OggFile ogg;
    auto vorbis = std::make_unique<TagLib::Ogg::Vorbis::File>(&stream, false);
    if (vorbis->isValid()) {
        ogg.comment = vorbis->tag();
        ogg.file = std::move(vorbis);
        return ogg;
    }
    vorbis.reset();
    auto opus = std::make_unique<TagLib::Ogg::Opus::File>(&stream, false);
    if (opus->isValid()) {
        ogg.comment = opus->tag();
        ogg.file = std::move(opus);
    }
    return ogg;
}

int Major(int format) { return format & SF_FORMAT_TYPEMASK; }

// An ID3v2 frame ID of the old level: RVA2, RVAD, and v2.2's RVA (which
// TagLib keeps as a frame of its own ID, and renders in no v2.3 or v2.4 tag).
bool IsLevelFrameId(const std::string& id) { return host::DescribesOldLevel(id) || id == "RVA"; }

// Adds to `tags` the mapped fields of `map` that `tags` does not have yet.
// `source` names a later tag of the file (INFO, APE or ID3v1 beside ID3v2, a
// second ID3v2 tag): a value of its that differs from the field's values
// already there is named in `otherValues`; with `cut`, a value that begins
// one of them is its copy (ID3v1 holds 30 bytes of Latin-1).
void AddMissingFields(CommonTags& tags, const TagLib::PropertyMap& map, const char* source = nullptr,
                      bool cut = false) {
    for (const std::string& key : MappedProperties()) {
        const auto found = map.find(key);
        if (found == map.end()) continue;
        const auto has = [&](const std::string& value) {
            return std::any_of(
                tags.fields.begin(), tags.fields.end(), [&](const std::pair<std::string, std::string>& f) {
                    return f.first == key && (f.second == value || (cut && f.second.rfind(value, 0) == 0));
                });
        };
        const bool have = std::any_of(tags.fields.begin(), tags.fields.end(),
                                      [&](const std::pair<std::string, std::string>& f) { return f.first == key; });
        if (have) {
            if (!source) continue;
            const std::string named = key + " in " + source;
            for (const TagLib::String& value : found->second)
                if (!Utf8(value).empty() && !has(Utf8(value)) &&
                    std::find(tags.otherValues.begin(), tags.otherValues.end(), named) == tags.otherValues.end())
                    tags.otherValues.push_back(named);
            continue;
        }
        for (const TagLib::String& value : found->second) tags.fields.emplace_back(key, Utf8(value));
    }
    // Frames TagLib gives no property (PRIV, GEOB, ...) are not carried
    // either; pictures are (AddPictures), the old level's are dropped.
    for (const TagLib::String& unsupported : map.unsupportedData()) {
        std::string name = Utf8(unsupported);
        if (name.rfind("UNKNOWN/", 0) == 0) name.erase(0, 8);  // a frame TagLib has no class for
        const std::string id = name.substr(0, 4);
        if (id == "APIC" || IsLevelFrameId(id)) continue;
        const std::string named = name + " (a frame TagLib reads no field from)";
        if (std::find(tags.otherKeys.begin(), tags.otherKeys.end(), named) == tags.otherKeys.end())
            tags.otherKeys.push_back(named);
    }
    // The rest is named in the report as not carried (the old level's tags
    // are dropped anyway).
    for (const auto& [key, values] : map) {
        const std::string name = Utf8(key);
        const auto& mapped = MappedProperties();
        if (DescribesOldLevel(name)) {
            if (std::find(tags.oldLevel.begin(), tags.oldLevel.end(), name) == tags.oldLevel.end())
                tags.oldLevel.push_back(name);
            continue;
        }
        if (std::find(mapped.begin(), mapped.end(), name) != mapped.end() ||
            std::find(tags.otherKeys.begin(), tags.otherKeys.end(), name) != tags.otherKeys.end())
            continue;
        tags.otherKeys.push_back(name);
    }
}

// INFO's properties are only the basic fields: its other IDs (ISFT, ICOP,
// IENG, ...) are named as not carried by their IDs.
void AddUnmappedInfo(CommonTags& tags, const TagLib::RIFF::Info::Tag& info) {
    static const char* const kMapped[] = {"INAM", "IART", "IPRD", "ICMT", "IGNR", "ICRD", "IPRT", "ITRK"};
    for (const auto& [id, value] : info.fieldListMap()) {
        const std::string name(id.data(), id.size());
        if (std::find(std::begin(kMapped), std::end(kMapped), name) != std::end(kMapped)) continue;
        // Named by the property they hold where that is a well-known one.
        static const std::pair<const char*, const char*> kKnown[] = {
            {"ICOP", "COPYRIGHT"}, {"ISFT", "ENCODER"},      {"IENG", "ENGINEER"},   {"ITCH", "ENCODEDBY"},
            {"ISRC", "SOURCE"},    {"IKEY", "KEYWORDS"},     {"ISBJ", "SUBJECT"},    {"ILNG", "LANGUAGE"},
            {"IMED", "MEDIA"},     {"ICMS", "COMMISSIONED"}, {"ISRF", "SOURCEFORM"}, {"IARL", "ARCHIVALLOCATION"}};
        std::string named = "INFO " + name;
        for (const auto& [id, property] : kKnown)
            if (name == id) named = std::string(property) + " (" + named + ")";
        if (std::find(tags.otherKeys.begin(), tags.otherKeys.end(), named) == tags.otherKeys.end())
            tags.otherKeys.push_back(named);
    }
}

// ID3v2's level frames, which its properties do not show.
void AddOldLevelFrames(CommonTags& tags, const TagLib::ID3v2::Tag& id3) {
    for (const char* id : {"RVA2", "RVAD", "RVA"})
        if (!id3.frameList(id).isEmpty() &&
            std::find(tags.oldLevel.begin(), tags.oldLevel.end(), id) == tags.oldLevel.end())
            tags.oldLevel.push_back(id);
}

void AddPictures(CommonTags& tags, const TagLib::ID3v2::Tag& id3) {
    for (const TagLib::ID3v2::Frame* frame : id3.frameList("APIC")) {
        const auto* apic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (!apic) continue;
        Picture picture;
        picture.type = static_cast<uint32_t>(apic->type());
        picture.mime = Utf8(apic->mimeType());
        picture.description = Utf8(apic->description());
        picture.data = Bytes(apic->picture());
        // A later tag's copy of a picture already there is the same picture.
        if (std::any_of(tags.pictures.begin(), tags.pictures.end(), [&](const Picture& p) {
                return p.data == picture.data && p.type == picture.type && p.description == picture.description;
            }))
            continue;
        tags.pictures.push_back(std::move(picture));
    }
}

void AddPictures(CommonTags& tags, TagLib::Ogg::XiphComment& comment) {
    for (const TagLib::FLAC::Picture* flac : comment.pictureList()) {
        Picture picture;
        picture.type = static_cast<uint32_t>(flac->type());
        picture.mime = Utf8(flac->mimeType());
        picture.description = Utf8(flac->description());
        picture.width = static_cast<uint32_t>(flac->width());
        picture.height = static_cast<uint32_t>(flac->height());
        picture.depth = static_cast<uint32_t>(flac->colorDepth());
        picture.colors = static_cast<uint32_t>(flac->numColors());
        picture.data = Bytes(flac->data());
        tags.pictures.push_back(std::move(picture));
    }
}

TagLib::PropertyMap MappedMap(const CommonTags& tags) {
    TagLib::PropertyMap map;
    for (const auto& [key, value] : tags.fields) map[FromUtf8(key)].append(FromUtf8(value));
    return map;
}

// APIC frames take ownership of nothing the caller keeps: the tag owns them.
void AddApicFrames(TagLib::ID3v2::Tag& id3, const CommonTags& tags) {
    for (const Picture& picture : tags.pictures) {
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setTextEncoding(TagLib::String::UTF8);
        frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(picture.type));
        frame->setMimeType(FromUtf8(picture.mime));
        frame->setDescription(FromUtf8(picture.description));
        frame->setPicture(Bytes(picture.data));
        id3.addFrame(frame);
    }
}

TagLib::FLAC::Picture* FlacPicture(const Picture& picture) {
    auto* flac = new TagLib::FLAC::Picture;
    flac->setType(static_cast<TagLib::FLAC::Picture::Type>(picture.type));
    flac->setMimeType(FromUtf8(picture.mime));
    flac->setDescription(FromUtf8(picture.description));
    flac->setWidth(static_cast<int>(picture.width));
    flac->setHeight(static_cast<int>(picture.height));
    flac->setColorDepth(static_cast<int>(picture.depth));
    flac->setNumColors(static_cast<int>(picture.colors));
    flac->setData(Bytes(picture.data));
    return flac;
}

// Whether an ID3v2 frame describes the old level: RVA2 and RVAD by their IDs,
// TXXX and COMM frames by their descriptions (REPLAYGAIN_*, iTunNORM).
bool DescribesOldLevel(const TagLib::ID3v2::Frame& frame) {
    const TagLib::ByteVector id = frame.frameID();
    if (IsLevelFrameId(std::string(id.data(), id.size()))) return true;
    if (const auto* txxx = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(&frame))
        return host::DescribesOldLevel(Utf8(txxx->description()));
    if (const auto* comm = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(&frame))
        return host::DescribesOldLevel(Utf8(comm->description()));
    return false;
}

std::string FrameName(const TagLib::ID3v2::Frame& frame) {
    const TagLib::ByteVector id = frame.frameID();
    std::string name(id.data(), id.size());
    if (const auto* txxx = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(&frame))
        name += ":" + Utf8(txxx->description());
    else if (const auto* comm = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(&frame))
        name += ":" + Utf8(comm->description());
    return name;
}

void Dropped(TagsWritten& written, const std::string& name) {
    ++written.droppedOldLevel;
    if (std::find(written.droppedNames.begin(), written.droppedNames.end(), name) == written.droppedNames.end())
        written.droppedNames.push_back(name);
}

// The frames of `from` that do not describe the old level, copied into `to`
// as TagLib reads them (its frame factory makes each copy from the frame's
// bytes, rendered as v2.3 frames from a v2.3 tag, else as v2.4 frames: a
// v2.2 frame renders in v2.4's form). A frame of a `later` tag of the file
// goes in where the first tags have no frame of its name (its ID and
// description); a different one of the same name is named, not carried.
void CopyFrames(const TagLib::ID3v2::Tag& from, TagLib::ID3v2::Tag& to, TagsWritten& written, bool later) {
    const TagLib::ID3v2::FrameFactory* factory = TagLib::ID3v2::FrameFactory::instance();
    TagLib::ID3v2::Header rendered;
    rendered.setMajorVersion(from.header()->majorVersion() == 3 ? 3 : 4);
    for (const TagLib::ID3v2::Frame* frame : from.frameList()) {
        if (DescribesOldLevel(*frame)) {
            Dropped(written, FrameName(*frame));
            continue;
        }
        if (later) {
            const std::string name = FrameName(*frame);
            bool same = false, other = false;
            for (const TagLib::ID3v2::Frame* there : to.frameList(frame->frameID())) {
                if (FrameName(*there) != name) continue;
                (there->render() == frame->render() ? same : other) = true;
            }
            if (same) continue;
            if (other) {
                const std::string why = name + " of a second ID3v2 tag: each frame is carried from its first tag";
                if (std::find(written.notCarried.begin(), written.notCarried.end(), why) == written.notCarried.end())
                    written.notCarried.push_back(why);
                continue;
            }
        }
        if (TagLib::ID3v2::Frame* copy = factory->createFrame(frame->render(), &rendered)) to.addFrame(copy);
    }
}

// Saving checked twice: TagLib's answer, and the stream's, since TagLib does
// not look at the results of its writes.
void Saved(bool saved, const TagStream& stream, const std::string& output) {
    if (!stream.Failure().empty()) throw HostError(output + ": the tags cannot be written (" + stream.Failure() + ").");
    if (!saved) throw HostError(output + ": the tags cannot be written: TagLib could not save them.");
}

[[noreturn]] void NotReadable(const std::string& file, const char* what) {
    throw HostError(file + ": TagLib cannot read it as " + what + ", so the tags cannot be carried.");
}

// A tag's bytes as a file, for TagLib's ID3v2 parser, which reads from one.
class TagBytes : public TagLib::File {
public:
    explicit TagBytes(TagLib::IOStream* stream) : TagLib::File(stream) {}
    TagLib::Tag* tag() const override { return nullptr; }
    TagLib::AudioProperties* audioProperties() const override { return nullptr; }
    bool save() override { return false; }
};

// One ID3v2 tag's bytes (an id3 chunk's payload, a tag found in an MP3), as
// TagLib reads them (id3_layouts.h).
class Id3Bytes {
public:
    explicit Id3Bytes(const std::vector<unsigned char>& bytes)
        : form(Id3AsTagLibReadsIt(bytes)), stream(Bytes(form.bytes)), file(&stream) {
        // A tag cut short is not read in part (a picture would come out short).
        if (form.bytes.size() >= 10 && std::memcmp(form.bytes.data(), "ID3", 3) == 0 && !Id3CutShort(form.bytes))
            tag = std::make_unique<TagLib::ID3v2::Tag>(&file, 0);
    }
    // Whether TagLib found a tag there at all.
    bool Read() const { return tag && tag->header()->tagSize() != 0; }
    TagLib::ID3v2::Tag& Tag() { return *tag; }
    // Frames left out, with why (id3_layouts.h).
    const std::vector<std::string>& LeftOut() const { return form.leftOut; }

private:
    Id3ForTagLib form;
    TagLib::ByteVectorStream stream;
    TagBytes file;
    std::unique_ptr<TagLib::ID3v2::Tag> tag;
};

// An ID3v2 tag's fields, pictures and old level's frames; `source` names a
// later tag of the file.
void AddId3(CommonTags& tags, Id3Bytes& id3, const char* source = nullptr) {
    AddMissingFields(tags, id3.Tag().properties(), source);
    AddOldLevelFrames(tags, id3.Tag());
    AddPictures(tags, id3.Tag());
    for (const std::string& why : id3.LeftOut()) tags.unread.push_back(why);
}

// Every ID3v2 tag of the MP3 file `stream` reads that TagLib reads, those in
// front first (TagLib's MPEG file finds only the first of them, and none
// appended); `unread` gets a phrase for each tag that cannot be read.
std::vector<std::unique_ptr<Id3Bytes>> Mp3Id3Tags(TagStream& stream, std::vector<std::string>& unread) {
    std::vector<std::unique_ptr<Id3Bytes>> tags;
    const long length = stream.length();
    if (length < 0) return tags;
    // Through the stream, which keeps the reason of a read that fails.
    const auto read = [&](uint64_t at, unsigned char* out, size_t count) {
        stream.seek(static_cast<long>(at));
        const TagLib::ByteVector block = stream.readBlock(static_cast<unsigned long>(count));
        if (block.size() != count) return false;
        std::memcpy(out, block.data(), count);
        return true;
    };
    const Id3Tags found = FindId3Tags(static_cast<uint64_t>(length), read);
    for (const Id3Found& one : found.found) {
        auto tag = std::make_unique<Id3Bytes>(one.bytes);
        if (tag->Read())
            tags.push_back(std::move(tag));
        else
            unread.push_back(UnreadId3(one.offset, one.bytes.size(), "TagLib reads no tag there"));
    }
    unread.insert(unread.end(), found.unread.begin(), found.unread.end());
    return tags;
}

// The id3 chunks of a WAV, RF64 or AIFF file, the first one's fields first.
// TagLib's own reading of them is that of its ID3v2 parser over the file.
void AddId3Chunks(CommonTags& tags, int fd) {
    const std::optional<CarriedChunks> chunks = ReadCarriedChunks(fd);
    if (!chunks) return;
    bool later = false;
    for (const Chunk& chunk : chunks->chunks)
        if (chunk.id == "id3 " || chunk.id == "ID3 ") later = AddTagsOfId3(tags, chunk.payload, later) || later;
}

}  // namespace

CommonTags ReadCommonTags(int fd, int format, const std::string& name) {
    TagStream stream(fd, name, false);
    CommonTags tags;
    switch (Major(format)) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64: {
            AddId3Chunks(tags, fd);
            TagLib::RIFF::WAV::File file(&stream, false);
            if (!file.isValid()) break;
            if (file.hasInfoTag()) {
                AddMissingFields(tags, file.InfoTag()->properties(), "INFO");
                AddUnmappedInfo(tags, *file.InfoTag());
            }
            break;
        }
        case SF_FORMAT_AIFF: {
            AddId3Chunks(tags, fd);
            break;
        }
        case SF_FORMAT_OGG: {
            OggFile ogg = OpenOgg(stream);
            if (!ogg.comment) break;
            AddMissingFields(tags, ogg.comment->properties());
            AddPictures(tags, *ogg.comment);
            break;
        }
        case SF_FORMAT_MPEG: {
            TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
            if (!file.isValid()) break;
            std::vector<std::string> unread;
            std::vector<std::unique_ptr<Id3Bytes>> id3 = Mp3Id3Tags(stream, unread);
            tags.unread.insert(tags.unread.end(), unread.begin(), unread.end());
            for (size_t i = 0; i < id3.size(); ++i) AddId3(tags, *id3[i], i == 0 ? nullptr : "a second ID3v2 tag");
            if (file.hasAPETag()) AddMissingFields(tags, file.APETag()->properties(), "APE");
            if (file.hasID3v1Tag()) AddMissingFields(tags, file.ID3v1Tag()->properties(), "ID3v1", true);
            break;
        }
        default:
            break;
    }
    if (!stream.Failure().empty()) throw HostError(name + ": its tags cannot be read (" + stream.Failure() + ").");
    return tags;
}

TagsWritten CarryTags(int inputFd, int outputFd, int format, const std::string& input, const std::string& output) {
    TagsWritten written;
    TagStream in(inputFd, input, false);
    TagStream out(outputFd, output, true);
    if (Major(format) == SF_FORMAT_OGG) {
        OggFile from = OpenOgg(in);
        if (!from.comment) {
            if (!in.Failure().empty()) throw HostError(input + ": its tags cannot be read (" + in.Failure() + ").");
            NotReadable(input, "an Ogg Vorbis or Opus stream");
        }
        OggFile to = OpenOgg(out);
        if (!to.comment) NotReadable(output, "an Ogg Vorbis or Opus stream");
        // The output's ENCODER names the encoder that made it; the input's
        // (and its options) named an encoder of sound that is no longer there.
        const TagLib::Ogg::FieldListMap fields = from.comment->fieldListMap();
        const TagLib::Ogg::FieldListMap own = to.comment->fieldListMap();
        for (const auto& [key, values] : own)
            if (key != "ENCODER") to.comment->removeFields(key);
        for (const auto& [key, values] : fields) {
            if (key == "ENCODER") {
                written.notCarried.push_back("ENCODER " + Utf8(values.toString(", ")) +
                                             " (the output's encoder names itself)");
                continue;
            }
            // opusenc's options describe the input's encoding, which a reader
            // of the output would take for its own.
            if (key == "ENCODER_OPTIONS") {
                written.notCarried.push_back("ENCODER_OPTIONS " + Utf8(values.toString(", ")) +
                                             " (the input's encoder's; the report states the output's setting)");
                continue;
            }
            if (host::DescribesOldLevel(Utf8(key))) {
                for (unsigned int i = 0; i < values.size(); ++i) Dropped(written, Utf8(key));
                continue;
            }
            for (const TagLib::String& value : values) to.comment->addField(key, value, false);
        }
        to.comment->removeAllPictures();
        for (const TagLib::FLAC::Picture* picture : from.comment->pictureList())
            to.comment->addPicture(new TagLib::FLAC::Picture(picture->render()));
        Saved(to.file->save(), out, output);
    } else if (Major(format) == SF_FORMAT_MPEG) {
        TagLib::MPEG::File from(&in, TagLib::ID3v2::FrameFactory::instance(), false);
        if (!from.isValid()) {
            if (!in.Failure().empty()) throw HostError(input + ": its tags cannot be read (" + in.Failure() + ").");
            NotReadable(input, "MPEG audio");
        }
        TagLib::MPEG::File to(&out, TagLib::ID3v2::FrameFactory::instance(), false);
        if (!to.isValid()) NotReadable(output, "MPEG audio");
        int kinds = TagLib::MPEG::File::NoTags;
        TagLib::ID3v2::Version version = TagLib::ID3v2::v4;
        std::vector<std::string> unread;
        const std::vector<std::unique_ptr<Id3Bytes>> id3 = Mp3Id3Tags(in, unread);
        written.notCarried.insert(written.notCarried.end(), unread.begin(), unread.end());
        for (size_t i = 0; i < id3.size(); ++i) {
            CopyFrames(id3[i]->Tag(), *to.ID3v2Tag(true), written, i > 0);
            for (const std::string& why : id3[i]->LeftOut()) written.notCarried.push_back(why);
            kinds |= TagLib::MPEG::File::ID3v2;
        }
        if (!id3.empty() && id3.front()->Tag().header()->majorVersion() == 3) version = TagLib::ID3v2::v3;
        if (from.hasAPETag()) {
            TagLib::APE::Tag* ape = to.APETag(true);
            for (const auto& [key, item] : from.APETag()->itemListMap()) {
                if (host::DescribesOldLevel(Utf8(item.key()))) {
                    Dropped(written, Utf8(item.key()));
                    continue;
                }
                ape->setItem(item.key(), item);
            }
            kinds |= TagLib::MPEG::File::APE;
        }
        if (from.hasID3v1Tag()) {
            TagLib::Tag::duplicate(from.ID3v1Tag(), to.ID3v1Tag(true), true);
            kinds |= TagLib::MPEG::File::ID3v1;
        }
        if (kinds != TagLib::MPEG::File::NoTags)
            Saved(to.save(kinds, TagLib::File::StripOthers, version, TagLib::File::DoNotDuplicate), out, output);
    }
    return written;
}

void WriteCommonTags(int outputFd, int format, const CommonTags& tags, const std::string& output) {
    if (tags.Empty()) return;
    TagStream out(outputFd, output, true);
    if (Major(format) == SF_FORMAT_OGG) {
        OggFile to = OpenOgg(out);
        if (!to.comment) NotReadable(output, "an Ogg Vorbis or Opus stream");
        for (const auto& [key, value] : tags.fields) to.comment->addField(FromUtf8(key), FromUtf8(value), false);
        for (const Picture& picture : tags.pictures) to.comment->addPicture(FlacPicture(picture));
        Saved(to.file->save(), out, output);
    } else if (Major(format) == SF_FORMAT_MPEG) {
        TagLib::MPEG::File to(&out, TagLib::ID3v2::FrameFactory::instance(), false);
        if (!to.isValid()) NotReadable(output, "MPEG audio");
        TagLib::ID3v2::Tag* id3 = to.ID3v2Tag(true);
        id3->setProperties(MappedMap(tags));
        AddApicFrames(*id3, tags);
        Saved(to.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4,
                      TagLib::File::DoNotDuplicate),
              out, output);
    }
}

RiffInfo RiffInfoList(const CommonTags& tags) {
    // The INFO IDs of the fields mapped, as TagLib's RIFF::Info::Tag names them.
    static const std::vector<std::pair<std::string, const char*>> ids{
        {"TITLE", "INAM"}, {"ARTIST", "IART"}, {"ALBUM", "IPRD"},       {"COMMENT", "ICMT"},
        {"DATE", "ICRD"},  {"GENRE", "IGNR"},  {"TRACKNUMBER", "IPRT"},
    };
    RiffInfo info;
    TagLib::RIFF::Info::Tag tag;
    for (const std::string& key : MappedProperties()) {
        std::vector<std::string> values;
        for (const auto& [field, value] : tags.fields)
            if (field == key) values.push_back(value);
        if (values.empty()) continue;
        const auto id = std::find_if(ids.begin(), ids.end(), [&](const auto& p) { return p.first == key; });
        if (id == ids.end()) {
            info.notHeld.push_back(key);
            continue;
        }
        tag.setFieldText(id->second, FromUtf8(values.front()));
        if (values.size() > 1) info.notHeld.push_back(key + " (values after the first)");
    }
    if (!tags.pictures.empty()) info.notHeld.push_back("pictures (" + std::to_string(tags.pictures.size()) + ")");
    if (!tag.isEmpty()) info.payload = Bytes(tag.render());
    return info;
}

std::vector<unsigned char> Id3v2Bytes(const CommonTags& tags) {
    TagLib::ID3v2::Tag tag;
    tag.setProperties(MappedMap(tags));
    AddApicFrames(tag, tags);
    return Bytes(tag.render(TagLib::ID3v2::v4));
}

std::optional<std::vector<unsigned char>> Id3WithoutLevelFrames(const std::vector<unsigned char>& bytes, int& dropped,
                                                                std::vector<std::string>* lost) {
    dropped = 0;
    Id3Bytes id3(bytes);
    if (!id3.Read()) return std::nullopt;
    TagLib::ID3v2::Tag& tag = id3.Tag();
    for (TagLib::ID3v2::Frame* frame : TagLib::ID3v2::FrameList(tag.frameList())) {
        if (!DescribesOldLevel(*frame)) continue;
        tag.removeFrame(frame, true);
        ++dropped;
    }
    if (dropped == 0) return std::nullopt;
    if (lost)
        for (const std::string& why : id3.LeftOut()) lost->push_back(why);
    return Bytes(tag.render(tag.header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4));
}

}  // namespace host

namespace host {

bool AddTagsOfInfoList(CommonTags& tags, const std::vector<unsigned char>& payload) {
    if (payload.size() <= 4) return true;
    const TagLib::RIFF::Info::Tag info(
        TagLib::ByteVector(reinterpret_cast<const char*>(payload.data()), static_cast<unsigned int>(payload.size())));
    AddMissingFields(tags, info.properties(), "INFO");
    AddUnmappedInfo(tags, info);
    return !info.fieldListMap().isEmpty();
}

bool AddTagsOfId3(CommonTags& tags, const std::vector<unsigned char>& payload, bool later) {
    Id3Bytes id3(payload);
    if (!id3.Read()) return false;
    AddId3(tags, id3, later ? "a second id3 chunk" : nullptr);
    // No frame read from bytes that are not all padding: not a tag TagLib reads.
    return !id3.Tag().frameList().isEmpty() || !id3.LeftOut().empty() ||
           std::all_of(payload.begin() + std::min<size_t>(payload.size(), 10), payload.end(),
                       [](unsigned char c) { return c == 0; });
}

}  // namespace host
