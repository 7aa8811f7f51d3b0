// Containers and sample formats of output sound files, by the names users
// give them: a file's extension or -t/--type.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host {

enum class OutputFormat { Same, Pcm16, Pcm24, Float, Double };

struct Container {
    const char* name;     // as -t takes it, and the extension it writes
    int major;            // SF_FORMAT_WAV, ...
    int requiredSubtype;  // the encoding a lossy container always has, else 0
    bool pipeable;        // the host can write it to a pipe
};

// The container of a type name or extension (ASCII case ignored): wav, flac,
// ogg and oga (Vorbis), opus, mp3, aiff and aif, au and snd, caf, w64, rf64.
std::optional<Container> ContainerNamed(const std::string& name);

// The container of a file name's extension; nullopt when it has none known.
std::optional<Container> ContainerOfPath(const std::string& path);

// "wav, flac, ogg, ...": the names for messages.
std::string ContainerNames();
// The same names one by one (for the command line's completions).
std::vector<std::string> ContainerNameList();

// Names of a libsndfile format's container ("wav") and encoding ("pcm16",
// "float", "vorbis"), for reports.
std::string ContainerNameOf(int format);
std::string SampleFormatNameOf(int format);

// The libsndfile format of an output in `container` for an input of
// `inputFormat`: --format's sample format when given; else the input's where
// the container holds it, else the container's own (24-bit PCM for PCM
// containers and FLAC, the codec of a lossy one). Throws HostError when the
// container cannot hold the sample format asked for.
int OutputFormatCode(int inputFormat, const Container& container, OutputFormat format, int channels, int rate,
                     const std::string& output);

}  // namespace host
