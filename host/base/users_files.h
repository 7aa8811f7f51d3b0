// The host's outputs (sound files, XML presets), written through the shared
// crash-safe replacement: whole or nothing, only over regular files, through
// symbolic links, modes kept. Failures are HostError sentences naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#ifndef _WIN32
#include "platform/posix/file_replace.h"
#endif

namespace host {

// Refuses, before any work, an output that cannot be replaced: not a regular
// file, a link loop, a name too long for its directory, a directory that is
// not there.
void CheckOutputTarget(const std::string& path);

// The path that writing `path` replaces: its links followed.
std::string ReplacedPath(const std::string& path);

#ifndef _WIN32
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    int Descriptor() const { return file.Descriptor(); }
    void StartWriteBack() { file.StartWriteBack(); }
    void Commit();

private:
    targeton::posix::ReplacementFile file;
};
#else
// Windows: a temporary beside the target, written at the end or mended at
// an offset (a header rewritten when the sound is done), flushed and moved
// over the target by Commit(). Destroyed uncommitted, it leaves nothing.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    void Write(const void* bytes, size_t count);
    void WriteAt(uint64_t offset, const void* bytes, size_t count);
    void StartWriteBack() {}
    void Commit();

private:
    void Fail(const char* what) const;
    std::string name;  // as the user gave it, for messages
    std::wstring target, temporary;
    void* handle;  // the temporary's HANDLE
    bool committed = false;
};
#endif

void WriteWholeFile(const std::string& path, std::string_view bytes);

}  // namespace host
