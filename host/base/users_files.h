// The host's outputs (sound files, XML presets), written through the shared
// crash-safe replacement: whole or nothing, only over regular files, through
// symbolic links, modes kept. Failures are HostError sentences naming the file.
#pragma once

#include <string>
#include <string_view>

#include "platform/posix/file_replace.h"

namespace host {

// Refuses, before any work, an output that cannot be replaced: not a regular
// file, a link loop, a name too long for its directory, a directory that is
// not there.
void CheckOutputTarget(const std::string& path);

// The path that writing `path` replaces: its links followed.
std::string ReplacedPath(const std::string& path);

class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    int Descriptor() const { return file.Descriptor(); }
    void StartWriteBack() { file.StartWriteBack(); }
    void Write(std::string_view bytes);
    void Commit();

private:
    targeton::posix::ReplacementFile file;
};

void WriteWholeFile(const std::string& path, std::string_view bytes);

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
    int fd = -1;
    bool owned = false;    // not standard output
    bool created = false;  // by this run: its name is flushed at the end
};

}  // namespace host
