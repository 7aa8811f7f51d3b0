// The host's outputs (sound files, reports, presets), written through the
// shared crash-safe replacement: whole or nothing, only over regular files,
// through symbolic links, modes (Windows: attributes and security) kept. On
// POSIX that is platform/posix/file_replace.h, on Windows base/windows_files.h.
// Paths are UTF-8 text (base/path_text.h). Failures are HostError sentences
// naming the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#if defined(_WIN32)
#include "base/windows_files.h"
#else
#include "platform/posix/file_replace.h"
#endif

namespace host {

// Refuses, before any work, an output that cannot be replaced: not a regular
// file, a link loop, a name too long for its directory, a directory that is
// not there; on Windows also a read-only file or one the user may not write.
void CheckOutputTarget(const std::string& path);

// The path that writing `path` replaces: its links followed (on Windows, the
// final name of an existing file, else the absolute name).
std::string ReplacedPath(const std::string& path);

// A new version of a file, in a temporary beside it until Commit() puts it in
// place. Destroyed uncommitted (an exception, a failed write), it leaves
// nothing behind and the old file as it was.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
#if !defined(_WIN32)
    // For writers that want a descriptor (libsndfile): write at its offset.
    int Descriptor() const { return file.Descriptor(); }
#endif
    // Writes all of `bytes` after what was written so far (POSIX: at the
    // descriptor's offset, which the two calls share).
    void Write(std::string_view bytes);
    // Writes all of `bytes` at `offset`, over bytes already written (a
    // header finished at the end) or beyond them; the end moves to the
    // furthest byte written.
    void WriteAt(std::uint64_t offset, std::string_view bytes);
    // A hint that what was written so far can go to the disk now.
    void StartWriteBack();
    // Flushes and puts the file in place; throws HostError, the old file then
    // as it was. Every write, the flush and the replacement are checked.
    void Commit();

private:
#if defined(_WIN32)
    windows::ReplacementFile file;
#else
    targeton::posix::ReplacementFile file;
#endif
};

void WriteWholeFile(const std::string& path, std::string_view bytes);

// A file's time of last modification, to the system's resolution.
struct ModificationTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};
// The time of the file `path` names (links followed). Throws HostError
// naming the file with the system's reason.
ModificationTime ModificationTimeOf(const std::string& path);
// Gives the file `path` names (links followed) that time; its access time
// stays. Throws HostError naming the file with the system's reason.
void SetModificationTime(const std::string& path, const ModificationTime& time);

// A file that a run appends lines to as it goes (a log of the files done),
// or standard output for "-": opened for appending, never truncated, created
// with 0666 less the umask; only a regular file (links followed). Each line
// goes in one write where the system takes it whole, so that a killed run
// leaves only whole lines and runs appending to one file on a local file
// system never mix theirs; a line the file could not take whole is taken
// back. Failures are HostError sentences naming the file.
class AppendedFile {
public:
    explicit AppendedFile(const std::string& path);
    ~AppendedFile();
    AppendedFile(const AppendedFile&) = delete;
    AppendedFile& operator=(const AppendedFile&) = delete;
    void Append(std::string_view line);
    // Flushes the file to the disk and closes it.
    void Close();

private:
    std::string path;
#if defined(_WIN32)
    void* handle = nullptr;  // the file's HANDLE
#else
    int fd = -1;
#endif
    bool owned = false;    // not standard output
    bool created = false;  // by this run: its name is flushed at the end
};

}  // namespace host
