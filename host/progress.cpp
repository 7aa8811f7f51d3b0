/*
 * Draws a progress line on stderr that each update overwrites from its start, and erases it when
 * the object goes away.
 */
#include "progress.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace host {

bool StderrIsTerminal() { return isatty(fileno(stderr)) != 0; }

ProgressLine::ProgressLine(std::string name, bool quiet)
    : name(std::move(name)),
      enabled(!quiet && StderrIsTerminal()),
      start(std::chrono::steady_clock::now()),
      last(start) {}

// Clears the line only if one was drawn, so that later output starts on an empty line.
ProgressLine::~ProgressLine() {
    if (shown) std::fputs("\r\033[K", stderr);
}

void ProgressLine::Update(int64_t done, int64_t total, int sampleRate) {
    if (sampleRate <= 0) return;
    if (!enabled) return;
    const auto now = std::chrono::steady_clock::now();
    // At most one redraw per 100 ms, but the final state (done == total) is drawn however soon it
    // comes.
    if (now - last < std::chrono::milliseconds(100) && done != total) return;
    last = now;
    shown = true;
    const double elapsed = std::chrono::duration<double>(now - start).count();
    const double position = static_cast<double>(done) / sampleRate;
    // Audio time over clock time: 1440000 frames at 48000 Hz are 30 s; done in 2 s, that shows
    // 15.0x.
    const double speed = elapsed > 0 ? position / elapsed : 0;
    const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0;
    char bar[31];
    const int filled = static_cast<int>(fraction * 30);
    for (int i = 0; i < 30; ++i) bar[i] = i < filled ? '#' : '-';
    bar[30] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3.0f%% %7.1fs %6.1fx real time", name.c_str(), bar, fraction * 100, position,
                 speed);
    std::fflush(stderr);
}

}  // namespace host
