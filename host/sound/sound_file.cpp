#include "sound/sound_file.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace host {

// libsndfile shortens the frame count of a WAV or AIFF file whose sound data
// chunk claims more bytes than the file holds, and says so only in its log:
// "data : 2116800 (should be 99956)". Sizes of 0 and 0xFFFFFFFF are the
// markers of a header written to a pipe, not a claim.
std::optional<std::string> HeaderProblem(SNDFILE* file) {
    char log[16384] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // A chunk before the sound data whose size runs into it: libsndfile
        // backs out and reads on, but what the file says does not hold.
        if (line.find("data inside a LIST block") != std::string::npos)
            return std::string("the file's chunks overlap: its LIST chunk runs into its sound data");
        long long claimed = 0, present = 0;
        char chunk[8] = {};
        if (std::sscanf(line.c_str(), " %4s : %lld (should be %lld)", chunk, &claimed, &present) != 3) continue;
        if (std::strcmp(chunk, "data") != 0 && std::strcmp(chunk, "SSND") != 0) continue;
        if (claimed == 0 || claimed == 0xFFFFFFFFll || present >= claimed) continue;
        return "the file is cut short: its header gives " + std::to_string(claimed) + " bytes of sound, it holds " +
               std::to_string(present);
    }
    return std::nullopt;
}

bool IsIntegerFormat(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
            return false;
        default:
            return true;
    }
}

double SoundSeconds(const std::string& file) {
    if (file == "-") return 0;
    SF_INFO info{};
    SoundFile f(sf_open(file.c_str(), SFM_READ, &info));
    return f && info.samplerate > 0 && info.frames > 0 ? static_cast<double>(info.frames) / info.samplerate : 0;
}

}  // namespace host
