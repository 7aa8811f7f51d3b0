// Running a command as a user does, and sound files made and read back with
// libsndfile: shared by the tests of the reference host and of the plug-ins in
// outside hosts.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct Result {
    int status;
    std::string output;  // stdout and stderr
};

// Runs `command` through the shell; its exit status and what it printed.
inline Result RunCommand(const std::string& shellCommand) {
    const std::string command = shellCommand + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Runs `script` with sh, its standard error kept apart in `errorFile`.
inline Result RunScript(const std::string& script, const std::string& scriptFile, const std::string& errorFile) {
    FILE* out = std::fopen(scriptFile.c_str(), "w");
    std::fputs(script.c_str(), out);
    std::fclose(out);
    FILE* pipe = popen(("sh " + scriptFile + " 2>" + errorFile).c_str(), "r");
    std::string output;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

struct Sound {
    int channels = 0, rate = 0, format = 0;
    std::vector<double> samples;  // interleaved
    double Peak(int channel, size_t from = 0, size_t to = SIZE_MAX) const {
        double peak = 0;
        for (size_t f = from; f < std::min(to, Frames()); ++f) peak = std::max(peak, std::fabs(At(f, channel)));
        return peak;
    }
    size_t Frames() const { return samples.size() / static_cast<size_t>(channels); }
    double At(size_t frame, int channel) const { return samples[frame * static_cast<size_t>(channels) + channel]; }
};

inline Sound ReadSound(const std::string& file) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << file;
    Sound s{info.channels, info.samplerate, info.format, {}};
    if (!f) return s;
    s.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_double(f, s.samples.data(), info.frames);
    sf_close(f);
    return s;
}

// A file named as sound that holds none (the host refuses it when it opens it).
inline void WriteNotSound(const std::string& file) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr) << file;
    std::fputs("this is not a sound file\n", f);
    std::fclose(f);
}

// A tone at `levels[i]` for each successive part of the file.
inline void WriteTone(const std::string& file, int channels, std::vector<double> levels, int frames = 44100,
               int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<double> data;
    for (int i = 0; i < frames; ++i) {
        const double level = levels[static_cast<size_t>(i) * levels.size() / static_cast<size_t>(frames)];
        for (int c = 0; c < channels; ++c) data.push_back(level * std::sin(i * 0.05 + c) * (c == 1 ? 0.5 : 1.0));
    }
    sf_writef_double(f, data.data(), frames);
    sf_close(f);
}
