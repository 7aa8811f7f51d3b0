// The reference host run as a user runs it, in a test's directory, on files
// of doubles written there: shared by the tests of the gain modes.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "sound_files.h"
#include "temp_dir.h"

inline void WriteDoubles(const std::string& file, int channels, const std::vector<double>& interleaved) {
    SF_INFO info{0, 44100, channels, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 0, 0};
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << file;
    sf_writef_double(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels);
    sf_close(f);
}

// `targeton ARGUMENTS` in `dir`.
inline Result Host(const TempDir& dir, const std::string& arguments) {
    return RunCommand("cd '" + dir.Path().string() + "' && " TARGETON_HOST_PATH " " + arguments);
}
