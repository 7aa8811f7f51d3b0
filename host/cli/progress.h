// Progress on a terminal's standard error, never wider than the terminal (its
// width is read again at every update, so a resize takes effect at once), and
// nothing at all when stderr is no terminal or the run is quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace host {

bool StderrIsTerminal();

// One file: position, percent, speed as a multiple of real time, time left.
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

// A batch: files done of all, the sound done of all, the time left; summaries
// of finished files printed above the line as they come. Thread-safe.
class BatchProgress {
public:
    BatchProgress(size_t files, double totalSeconds, bool quiet);
    ~BatchProgress();
    // `seconds` more of sound processed.
    void Advance(double seconds);
    // A file finished: its summary (may be empty) goes to `out` above the line.
    void FileDone(std::FILE* out, const std::string& summary);
    // A file finished, its summary shown later (in the batch's order).
    void FileDone();
    // Lines (may be empty) to `out` above the line, counting no file.
    void Print(std::FILE* out, const std::string& lines);
    // Clears the line, for what comes after the batch.
    void Finish();

private:
    void Draw();  // with the mutex held
    std::mutex mutex;
    size_t files, filesDone = 0;
    double total, done = 0;
    bool enabled, shown = false;
    std::chrono::steady_clock::time_point start, last;
};

}  // namespace host
