// libsndfile's files as the host holds them: closed when dropped, checked
// for what libsndfile notices but does not refuse.
#pragma once

#include <sndfile.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace host {

struct SoundFileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

// Runs `open` (an sf_open* call) and, when it gives null, sets `error` to
// libsndfile's reason: both under one lock, because libsndfile keeps a failed
// open's reason in a single global of the process, which jobs opening files
// at once would otherwise read each other's from.
// `code`, when given, receives libsndfile's number for the reason (sf_error).
SNDFILE* OpenSound(const std::function<SNDFILE*()>& open, std::string& error, int* code = nullptr);

// Why an input could not be opened, in the host's words, from libsndfile's
// number for it and its own sentence (which is only looked at, never shown):
// not a sound file the host reads, damaged, an encoding the host does not
// read, or a failure of the system.
std::string InputOpenReason(int code, const std::string& libsndfileText);

// Whether a file beginning with `head` (its first `count` bytes, at most
// 64 looked at) is plain text that starts as no container libsndfile reads
// does (a playlist, a renamed text file): libsndfile's reason for such a
// file is only as good as its one error number for the whole process, which
// another thread's call may have changed, so it is told here.
bool IsPlainText(const unsigned char* head, size_t count);

// Why reading an open input failed midway, in the host's words.
std::string InputReadReason(SNDFILE* file);

// Why an open input's header does not hold (it claims more sound than the
// file holds), or nothing.
std::optional<std::string> HeaderProblem(SNDFILE* file);

// Why an output could not be opened or written, in the host's words, from
// libsndfile's number and sentence (looked at, never shown), or from an open
// file's last failure.
std::string OutputReason(int code, const std::string& libsndfileText);
std::string OutputReason(SNDFILE* file);

// Whether a libsndfile format stores integers (and so clips beyond full scale).
bool IsIntegerFormat(int format);

// The length of a sound file in seconds, as its header gives it; 0 when it
// cannot be read or does not say (a pipe).
double SoundSeconds(const std::string& file);

}  // namespace host
