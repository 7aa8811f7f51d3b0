// A fresh directory for one test, removed with its files afterwards, and small
// whole-file helpers. Paths are absolute on every target.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir() {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            path = base / ("targeton-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(path)) return;
        }
        throw std::runtime_error("cannot create a temporary directory");
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const std::string& name) const { return (path / name).string(); }
    const std::filesystem::path& Path() const { return path; }

private:
    std::filesystem::path path;
};

inline void WriteBytes(const std::string& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string ReadBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Puts `bytes` in the file's place as a new file, written beside it and
// renamed over it, as a writer that replaces files whole does.
inline bool ReplaceBytes(const std::string& file, const std::string& bytes) {
    const std::string temporary = file + ".replacement";
    WriteBytes(temporary, bytes);
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    return !error;
}

inline bool Exists(const std::string& file) { return std::filesystem::exists(file); }

// The names in a directory, sorted.
inline std::vector<std::string> FileNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Rounds of a kill test: TARGETON_KILL_ROUNDS when set (for long measuring
// runs), else `fallback`.
inline int KillRounds(int fallback) {
    const char* rounds = std::getenv("TARGETON_KILL_ROUNDS");
    return rounds && *rounds ? std::atoi(rounds) : fallback;
}
