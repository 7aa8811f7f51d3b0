// A progress line on a terminal's standard error: position, percent and speed
// as a multiple of real time. Silent when stderr is no terminal or when quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace host {

class ProgressLine {
public:
    ProgressLine(std::string name, bool quiet);
    ~ProgressLine();
    void Update(int64_t done, int64_t total, int sampleRate);

private:
    std::string name;
    bool enabled;
    bool shown = false;
    std::chrono::steady_clock::time_point start, last;
};

bool StderrIsTerminal();

}  // namespace host
