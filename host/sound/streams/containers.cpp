/*
 * Maps between the names users give, libsndfile's format codes and the names in reports. One table
 * serves the lookups by name and extension, the name lists, the error messages and the way back
 * from a code to a name. OutputFormatCode builds on it: it combines a container's major bits with
 * a sample format, asks libsndfile whether the pair is valid, and words a refusal with the
 * alternatives that do work. Nothing here keeps state between calls.
 */
#include "sound/streams/containers.h"

#include <sndfile.h>

#include "base/errors.h"
#include "targeton/value_text.h"

namespace host {
namespace {

// Row order matters. ContainerNameOf reports the first row with a matching major, so an AIFF
// output is "aiff" even when it was asked for as "aif". ContainersHolding drops aliases by
// comparing with the last major it listed, so rows that share a major must stay next to each
// other.
const Container kContainers[] = {
    {"wav", SF_FORMAT_WAV, 0, true},  // into a pipe by the host's own stream, sizes open-ended
    {"flac", SF_FORMAT_FLAC, 0, false},
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS, false},
    {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS, false},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, false},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, false},
    {"aiff", SF_FORMAT_AIFF, 0, false},
    {"aif", SF_FORMAT_AIFF, 0, false},
    {"au", SF_FORMAT_AU, 0, true},
    {"snd", SF_FORMAT_AU, 0, true},
    {"caf", SF_FORMAT_CAF, 0, false},
    {"w64", SF_FORMAT_W64, 0, false},
    {"rf64", SF_FORMAT_RF64, 0, false},
};

// Same has no encoding of its own and gives 0; the callers below pass only an explicit format,
// having dealt with Same first.
int SubtypeOf(OutputFormat format) {
    switch (format) {
        case OutputFormat::Pcm16:
            return SF_FORMAT_PCM_16;
        case OutputFormat::Pcm24:
            return SF_FORMAT_PCM_24;
        case OutputFormat::Float:
            return SF_FORMAT_FLOAT;
        case OutputFormat::Double:
            return SF_FORMAT_DOUBLE;
        case OutputFormat::Same:
            break;
    }
    return 0;
}

// libsndfile judges the whole combination, not just container and encoding, so the answer can
// change with the channel count and rate. FLAC with float samples, for one, is refused at any
// rate.
bool Holds(int format, int channels, int rate) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    return sf_format_check(&info) != 0;
}

}  // namespace

std::optional<Container> ContainerNamed(const std::string& name) {
    for (const Container& c : kContainers)
        if (targeton::text::SameName(c.name, name)) return c;
    return std::nullopt;
}

std::optional<Container> ContainerOfPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: in "/a.b/take" the dot is at 2 and the
    // slash at 4, so there is no extension. Without the test, "b/take" would be looked up as one.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    return ContainerNamed(path.substr(dot + 1));
}

std::string ContainerNames() {
    std::string names;
    for (const Container& c : kContainers) names += (names.empty() ? "" : ", ") + std::string(c.name);
    return names;
}

std::vector<std::string> ContainerNameList() {
    std::vector<std::string> names;
    for (const Container& c : kContainers) names.emplace_back(c.name);
    return names;
}

namespace {

// These spellings match those SampleFormatNameOf gives for the same encodings, so errors and
// reports agree.
const char* FormatName(OutputFormat format) {
    switch (format) {
        case OutputFormat::Pcm16:
            return "pcm16";
        case OutputFormat::Pcm24:
            return "pcm24";
        case OutputFormat::Float:
            return "float";
        case OutputFormat::Double:
            return "double";
        case OutputFormat::Same:
            break;
    }
    return "same";
}

// "wav, aiff, ..." that write `format` at these channels and rate.
std::string ContainersHolding(OutputFormat format, int channels, int rate) {
    std::string names;
    // No container has major 0, so the first match is always listed. After "aiff" is added, "aif"
    // has the same major and is skipped.
    int lastMajor = 0;
    for (const Container& c : kContainers)
        if (c.requiredSubtype == 0 && c.major != lastMajor && Holds(c.major | SubtypeOf(format), channels, rate)) {
            names += (names.empty() ? "" : ", ") + std::string(c.name);
            lastMajor = c.major;
        }
    return names.empty() ? "none at these channels and rate" : names;
}

}  // namespace

// An explicit format is honoured or refused with an error, never replaced. Only Same may settle on
// another encoding: the container's required one, then the input's own where it can be written,
// then 24-bit PCM.
int OutputFormatCode(int inputFormat, const Container& container, OutputFormat format, int channels, int rate,
                     const std::string& output) {
    if (format != OutputFormat::Same) {
        const int code = container.major | SubtypeOf(format);
        // Tested before Holds, so that a codec container gets the advice to leave --format out
        // rather than a list of sample formats it takes.
        if (container.requiredSubtype != 0)
            throw HostError(output + ": " + container.name + " has an encoding of its own, not " +
                            FormatName(format) + ": leave --format out, or give a container that holds " +
                            FormatName(format) + " (" + ContainersHolding(format, channels, rate) + ")");
        if (!Holds(code, channels, rate)) {
            // Tries each explicit format at the same channels and rate, so the message offers only
            // what would be accepted. Float into stereo FLAC at 44100 Hz gives "it takes pcm16,
            // pcm24".
            std::string takes;
            for (OutputFormat f : {OutputFormat::Pcm16, OutputFormat::Pcm24, OutputFormat::Float, OutputFormat::Double})
                if (Holds(container.major | SubtypeOf(f), channels, rate))
                    takes += (takes.empty() ? "" : ", ") + std::string(FormatName(f));
            throw HostError(output + ": " + container.name + " cannot hold " + FormatName(format) + " samples" +
                            (takes.empty() ? std::string() : " (it takes " + takes + ")") +
                            ": give another --format, or a container that holds " + FormatName(format) + " (" +
                            ContainersHolding(format, channels, rate) + ")");
        }
        return code;
    }
    if (container.requiredSubtype != 0) return container.major | container.requiredSubtype;
    // The mask keeps the encoding alone: the input's container and byte-order bits are dropped,
    // and the output takes its container's default byte order.
    const int subtype = inputFormat & SF_FORMAT_SUBMASK;
    // libsndfile counts the pad byte of an odd-length AIFF of one byte per
    // frame (8-bit PCM, A-law, u-law, mono) as one more frame (a click):
    // such outputs take 16 bits.
    const bool byteSamples = subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_ALAW ||
                             subtype == SF_FORMAT_ULAW;
    if (container.major == SF_FORMAT_AIFF && channels == 1 && byteSamples) return container.major | SF_FORMAT_PCM_16;
    // A lossy codec's samples are decoded; libsndfile accepts MP3 data in a
    // WAV as a format but cannot write it.
    const bool lossy = subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS || subtype == SF_FORMAT_MPEG_LAYER_I ||
                       subtype == SF_FORMAT_MPEG_LAYER_II || subtype == SF_FORMAT_MPEG_LAYER_III;
    const int same = container.major | subtype;
    // A 16-bit WAV going to FLAC stays 16-bit. A float WAV going to FLAC fails Holds, and a Vorbis
    // input going to WAV is lossy, so both end as 24-bit PCM.
    if (!lossy && Holds(same, channels, rate)) return same;
    return container.major | SF_FORMAT_PCM_24;
}

std::string ContainerNameOf(int format) {
    const int major = format & SF_FORMAT_TYPEMASK, subtype = format & SF_FORMAT_SUBMASK;
    // Ogg is decided by its encoding before the table is searched: the Vorbis and Opus rows share
    // one major, and the search would stop at "ogg" for both.
    if (major == SF_FORMAT_OGG) return subtype == SF_FORMAT_OPUS ? "opus" : "ogg";
    if (major == SF_FORMAT_WAVEX) return "wav";  // extensible: the reports give its valid bits and mask
    for (const Container& c : kContainers)
        if (c.major == major) return c.name;
    // Containers the host reads but does not write: libsndfile's extension.
    SF_FORMAT_INFO info{};
    info.format = major;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.extension && *info.extension)
        return info.extension;
    return "other";
}

// Looks at the encoding bits only, so the name is the same in every container. Some encodings
// share a name (signed and unsigned 8-bit are both "pcm8", the G.721 and G.723 variants "g72x"),
// so a name cannot be turned back into a code.
std::string SampleFormatNameOf(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return "pcm8";
        case SF_FORMAT_PCM_16:
            return "pcm16";
        case SF_FORMAT_PCM_24:
            return "pcm24";
        case SF_FORMAT_PCM_32:
            return "pcm32";
        case SF_FORMAT_FLOAT:
            return "float";
        case SF_FORMAT_DOUBLE:
            return "double";
        case SF_FORMAT_VORBIS:
            return "vorbis";
        case SF_FORMAT_OPUS:
            return "opus";
        case SF_FORMAT_MPEG_LAYER_III:
            return "mp3";
        case SF_FORMAT_MPEG_LAYER_I:
            return "mp1";
        case SF_FORMAT_MPEG_LAYER_II:
            return "mp2";
        case SF_FORMAT_ULAW:
            return "ulaw";
        case SF_FORMAT_ALAW:
            return "alaw";
        case SF_FORMAT_IMA_ADPCM:
            return "ima-adpcm";
        case SF_FORMAT_MS_ADPCM:
            return "ms-adpcm";
        case SF_FORMAT_GSM610:
            return "gsm610";
        case SF_FORMAT_VOX_ADPCM:
            return "vox-adpcm";
        case SF_FORMAT_NMS_ADPCM_16:
        case SF_FORMAT_NMS_ADPCM_24:
        case SF_FORMAT_NMS_ADPCM_32:
            return "nms-adpcm";
        case SF_FORMAT_G721_32:
        case SF_FORMAT_G723_24:
        case SF_FORMAT_G723_40:
            return "g72x";
        case SF_FORMAT_DWVW_12:
        case SF_FORMAT_DWVW_16:
        case SF_FORMAT_DWVW_24:
        case SF_FORMAT_DWVW_N:
            return "dwvw";
        case SF_FORMAT_DPCM_8:
        case SF_FORMAT_DPCM_16:
            return "dpcm";
        case SF_FORMAT_ALAC_16:
            return "alac16";
        case SF_FORMAT_ALAC_20:
            return "alac20";
        case SF_FORMAT_ALAC_24:
            return "alac24";
        case SF_FORMAT_ALAC_32:
            return "alac32";
        default:
            return "other";
    }
}

}  // namespace host
