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
    void Commit();

private:
    targeton::posix::ReplacementFile file;
};

void WriteWholeFile(const std::string& path, std::string_view bytes);

}  // namespace host
