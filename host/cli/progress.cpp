/*
 * Draws a single status line on stderr that is rewritten in place, for one file or for a batch.
 * Both classes work out the fraction done and the time left, format them through Clock and hand
 * the text to Show, which fits it to the terminal. A `shown` flag records that a line is on
 * screen, so the erase sequence is sent only when there is something to erase. BatchProgress
 * guards its counters with a mutex; ProgressLine has none and expects one thread.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "base/one_line.h"

namespace host {
namespace {

int TerminalWidth() {
#if !defined(_WIN32)
    winsize size{};
    if (ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    return 80;
}

// The negated test also catches NaN, and callers pass -1 for an unknown time. The upper limit of
// 100 hours keeps the cast to int in range. Rounds to the nearest second: 3725.4 gives "1:02:05",
// 59.6 gives "1:00".
std::string Clock(double seconds) {
    if (!(seconds >= 0) || seconds > 360000) return "--:--";
    const int s = static_cast<int>(seconds + 0.5);
    char text[24];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
    }
    return text;
}

// Writes `line` over the current one, cut to the terminal's width less one
// column so that it never wraps; the name goes first when cutting.
void Show(std::string name, const std::string& rest) {
    const size_t width = static_cast<size_t>(TerminalWidth()) - 1;
    if (name.size() + rest.size() > width) {
        // `room` is what the rest leaves for the name, whose end is kept. With width 79, a rest of
        // 50 and a name of 40, room is 29: "..." and the last 26 characters. This branch runs only
        // when the name is longer than `room`, so the substr start cannot go below zero.
        const size_t room = width > rest.size() + 4 ? width - rest.size() : 0;
        name = room >= 4 ? "..." + name.substr(name.size() - (room - 3)) : "";
    }
    std::string line = name + rest;
    if (line.size() > width) line.resize(width);
    // Returns to the first column without a newline and erases what a longer earlier line left
    // behind.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
}

}  // namespace

bool StderrIsTerminal() { return isatty(fileno(stderr)) != 0; }

ProgressLine::ProgressLine(std::string name, bool quiet)
    : name(OneLine(name)),
      enabled(!quiet && StderrIsTerminal()),
      start(std::chrono::steady_clock::now()),
      last(start) {}

ProgressLine::~ProgressLine() {
    if (shown) std::fputs("\r\033[K", stderr);
}

void ProgressLine::Update(int64_t done, int64_t total, int sampleRate) {
    if (sampleRate <= 0 || !enabled) return;
    const auto now = std::chrono::steady_clock::now();
    // At most about ten redraws a second, but the final call, where done equals total, gets
    // through.
    if (now - last < std::chrono::milliseconds(100) && done != total) return;
    last = now;
    shown = true;
    const double elapsed = std::chrono::duration<double>(now - start).count();
    const double position = static_cast<double>(done) / sampleRate;
    const double speed = elapsed > 0 ? position / elapsed : 0;
    const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0;
    // Assumes the pace so far continues: 10 s spent at 25 % leaves 10 * 0.75 / 0.25 = 30 s. The
    // test on `done` avoids dividing by zero.
    const double left = total > 0 && done > 0 ? elapsed * (1 - fraction) / fraction : -1;
    char rest[96];
    std::snprintf(rest, sizeof rest, "  %s  %3.0f%%  %.0fx real time  %s left", Clock(position).c_str(), fraction * 100,
                  speed, Clock(left).c_str());
    Show(name, rest);
}

BatchProgress::BatchProgress(size_t files, double totalSeconds, bool quiet)
    : files(files),
      total(totalSeconds),
      enabled(!quiet && StderrIsTerminal()),
      start(std::chrono::steady_clock::now()),
      last(start) {}

BatchProgress::~BatchProgress() { Finish(); }

// Clearing `enabled` turns later Draw calls into no-ops, and clearing `shown` makes a second call
// harmless, as when the destructor follows an explicit Finish.
void BatchProgress::Finish() {
    std::lock_guard lock(mutex);
    if (shown) std::fputs("\r\033[K", stderr);
    shown = false;
    enabled = false;
}

void BatchProgress::Advance(double seconds) {
    std::lock_guard lock(mutex);
    // Counted before the time check, so sound reported between two redraws is not lost.
    done += seconds;
    const auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::milliseconds(100)) return;
    last = now;
    Draw();
}

void BatchProgress::FileDone(std::FILE* out, const std::string& summary) {
    std::lock_guard lock(mutex);
    ++filesDone;
    if (shown) std::fputs("\r\033[K", stderr);
    std::fputs(summary.c_str(), out);
    // Flushed before the redraw, so that when `out` and stderr share a terminal the summary lands
    // above the new line.
    std::fflush(out);
    Draw();
}

void BatchProgress::FileDone() {
    std::lock_guard lock(mutex);
    ++filesDone;
    if (shown) std::fputs("\r\033[K", stderr);
    Draw();
}

void BatchProgress::Print(std::FILE* out, const std::string& lines) {
    if (lines.empty()) return;
    std::lock_guard lock(mutex);
    if (shown) std::fputs("\r\033[K", stderr);
    std::fputs(lines.c_str(), out);
    std::fflush(out);
    Draw();
}

// Must not lock: the callers already hold the mutex, which is not recursive.
void BatchProgress::Draw() {
    if (!enabled) return;
    shown = true;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Without the inputs' lengths (a batch too large to read them first), the
    // files done tell how far it is.
    const double fraction = total > 0   ? std::min(1.0, done / total)
                            : files > 0 ? static_cast<double>(filesDone) / static_cast<double>(files)
                                        : 0;
    const double left = fraction > 0 ? elapsed * (1 - fraction) / fraction : -1;
    char line[128];
    std::snprintf(line, sizeof line, "files %zu of %zu  %s of %s  %3.0f%%  %s left", filesDone, files,
                  Clock(done).c_str(), Clock(total).c_str(), fraction * 100, Clock(left).c_str());
    Show("", line);
}

}  // namespace host
