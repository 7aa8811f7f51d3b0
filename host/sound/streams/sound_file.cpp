#include "sound/streams/sound_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

#include "platform/system_words.h"

namespace host {

namespace {

std::string Lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t*");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// libsndfile shortens the frame count of a file whose header claims more
// sound than the file holds, and says so only in its log, each container in
// its own words: "data : 2116800 (should be 99956)" (WAV, W64's "riff"),
// "Data Size : 5292000 (should be 29976)" (AU), "Riff size : ..." and a ds64
// frame count (RF64), "SSND" (AIFF). Sizes of 0 and 0xFFFFFFFF are the
// markers of a header written to a pipe, not a claim.
std::optional<std::string> HeaderProblem(SNDFILE* file) {
    char log[16384] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        long long claimed = 0, present = 0;
        if (std::sscanf(line.c_str(), " *** Calculated frame count %lld does not match value from 'ds64' chunk of %lld",
                        &present, &claimed) == 2 &&
            present < claimed)
            return "the file is cut short: its header gives " + std::to_string(claimed) +
                   " frames of sound, it holds " + std::to_string(present);
        // An AIFF header whose frame count its sound data does not hold.
        if (std::sscanf(line.c_str(), " *** Frame count read from 'COMM' chunk (%lld)", &claimed) == 1 && claimed > 0) {
            std::string next;
            std::getline(lines, next);
            if (std::sscanf(next.c_str(), " *** calculated from length of 'SSND' chunk (%lld)", &present) == 1 &&
                present < claimed)
                return "the file is cut short: its header gives " + std::to_string(claimed) +
                       " frames of sound, it holds " + std::to_string(present);
        }
        const size_t colon = line.find(':'), should = line.find("(should be ");
        if (colon == std::string::npos || should == std::string::npos || should < colon) continue;
        const std::string what = Lowered(Trimmed(line.substr(0, colon)));
        if (what != "data" && what != "ssnd" && what != "data size" && what != "riff" && what != "riff size") continue;
        if (std::sscanf(line.c_str() + colon + 1, " %lld", &claimed) != 1 ||
            std::sscanf(line.c_str() + should, "(should be %lld)", &present) != 1)
            continue;
        if (claimed == 0 || claimed == 0xFFFFFFFFll || present >= claimed) continue;
        const char* unit = what.rfind("riff", 0) == 0 ? " bytes, it holds " : " bytes of sound, it holds ";
        return "the file is cut short: its header gives " + std::to_string(claimed) + unit + std::to_string(present);
    }
    return std::nullopt;
}

SNDFILE* OpenSound(const std::function<SNDFILE*()>& open, std::string& error, int* code) {
    static std::mutex opening;
    const std::lock_guard lock(opening);
    SNDFILE* file = open();
    if (file == nullptr) {
        error = sf_strerror(nullptr);
        if (code) *code = sf_error(nullptr);
    }
    return file;
}

namespace {

// The system's reason inside libsndfile's "System error : No such file or
// directory." (strerror's words, which are the platform's, not libsndfile's).
// Told in the host's words: the sentence is matched to its errno value.
std::string SystemReason(const std::string& text, const char* failed = "it could not be read") {
    const size_t colon = text.find(" : ");
    const int error = colon == std::string::npos ? 0 : targeton::SystemErrorOfText(text.substr(colon + 3));
    if (error == 0) return failed;
    return std::string(failed) + ": " + targeton::SystemWords(error);
}

}  // namespace

bool IsPlainText(const unsigned char* head, size_t count) {
    if (count == 0) return false;
    count = std::min<size_t>(count, 64);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char c = head[i];
        if (!(c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7F))) return false;
    }
    // The markers in text of the containers libsndfile knows by their start.
    static const char* const kMarkers[] = {"RIFF", "RIFX", "RF64", "BW64", "FORM", ".snd", "dns.", "fap ", " paf",
                                           "NIST", "Creative", "riff", "MATLAB 5", "PVF1", "Extended Ins", "caff",
                                           "OggS", "ALawSoundFil", "DiamondWare ", "LM89", "CAT ", "fLaC", "2BIT",
                                           "ID3", "SOUND SA", "SY80", "SY85", "ajkg"};
    for (const char* marker : kMarkers) {
        const size_t length = std::strlen(marker);
        if (count >= length && std::memcmp(head, marker, length) == 0) return false;
    }
    return true;
}

std::string InputOpenReason(int code, const std::string& libsndfileText) {
    switch (code) {
        case SF_ERR_UNRECOGNISED_FORMAT:
            return "not a sound file the host reads (WAV, FLAC, Ogg, Opus, MP3, AIFF, AU, CAF, W64, RF64)";
        case SF_ERR_SYSTEM:
            return SystemReason(libsndfileText);
        case SF_ERR_MALFORMED_FILE:
            return "the file is damaged: its header does not hold together";
        case SF_ERR_UNSUPPORTED_ENCODING:
            return "its encoding is not one the host reads";
        default:
            break;
    }
    // libsndfile's other numbers are its own and not part of its interface;
    // its sentences are stable, and beyond those about encodings it has not
    // implemented ("File contains data in an unimplemented format.": an
    // unknown compression in AIFF-C, CAF or an extensible WAV) they all say a
    // container it recognised does not hold together ("Malformed 'fmt '
    // chunk.", "No 'data' chunk marker.").
    const std::string text = Lowered(libsndfileText);
    for (const char* word : {"unimplemented", "unsupported", "not supported"})
        if (text.find(word) != std::string::npos) return "its encoding is not one the host reads";
    return "the file is damaged: its header does not hold together";
}

std::string InputReadReason(SNDFILE* file) {
    const int code = sf_error(file);
    if (code == SF_ERR_SYSTEM) return SystemReason(sf_strerror(file));
    return "the file is damaged: its sound could not be decoded";
}

std::string OutputReason(int code, const std::string& libsndfileText) {
    if (code == SF_ERR_SYSTEM) return SystemReason(libsndfileText, "it could not be written");
    const std::string text = Lowered(libsndfileText);
    if (text.find("pipe") != std::string::npos)
        return "it cannot be streamed in this form (an extensible WAV, which keeps a channel mask or valid bits, "
               "needs a file): give an output file, or -t au";
    if (code == SF_ERR_UNSUPPORTED_ENCODING || code == SF_ERR_UNRECOGNISED_FORMAT ||
        text.find("format") != std::string::npos || text.find("channel") != std::string::npos ||
        text.find("samplerate") != std::string::npos || text.find("sample rate") != std::string::npos)
        return "the container cannot hold this sound (its channels, rate or sample format): "
               "give another container with -t, or a sample format with --format";
    return "the sound could not be encoded (the encoder's error " + std::to_string(code) + ")";
}

std::string OutputReason(SNDFILE* file) { return OutputReason(sf_error(file), sf_strerror(file)); }

bool IsIntegerFormat(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:  // decoded to floats, beyond full scale too
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
            return false;
        default:
            return true;
    }
}

double SoundSeconds(const std::string& file) {
    if (file == "-") return 0;
    SF_INFO info{};
    std::string ignored;
    SoundFile f(OpenSound([&] { return sf_open(file.c_str(), SFM_READ, &info); }, ignored));
    return f && info.samplerate > 0 && info.frames > 0 ? static_cast<double>(info.frames) / info.samplerate : 0;
}

}  // namespace host
