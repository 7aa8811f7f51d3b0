// The containers of the build without libsndfile: WAV alone, written by the
// host's own writer (wave_file.h).
#include "sound/streams/containers.h"

namespace host {
namespace {

constexpr int kWaveMajor = 0x010000;  // libsndfile's SF_FORMAT_WAV, the code the Linux build uses

bool SameName(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return i == a.size() && !b[i];
}

}  // namespace

std::optional<Container> ContainerNamed(const std::string& name) {
    if (SameName(name, "wav")) return Container{"wav", kWaveMajor, 0, true};
    return std::nullopt;
}

std::optional<Container> ContainerOfPath(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    return ContainerNamed(path.substr(dot + 1));
}

std::vector<std::string> ContainerNameList() { return {"wav"}; }

std::string ContainerNames() { return "wav (this Windows build reads and writes WAV only)"; }

}  // namespace host
