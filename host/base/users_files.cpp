#include "base/users_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/errors.h"
#include "base/path_text.h"
#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace host {

#if defined(_WIN32)

void CheckOutputTarget(const std::string& path) {
    windows::ReplacementTarget target;
    std::string error;
    if (!windows::ResolveReplacementTarget(path, target, error)) throw HostError(error);
}

std::string ReplacedPath(const std::string& path) {
    windows::ReplacementTarget target;
    std::string error;
    if (!windows::ResolveReplacementTarget(path, target, error)) throw HostError(error);
    std::wstring shown = target.path;
    if (shown.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        shown = L"\\\\" + shown.substr(8);
    } else if (shown.rfind(L"\\\\?\\", 0) == 0) {
        shown = shown.substr(4);
    }
    return Utf8FromWide(shown);
}

OutputFile::OutputFile(const std::string& path) {
    if (!file.Open(path)) throw HostError(file.Error());
}

void OutputFile::Write(std::string_view bytes) {
    if (!file.Write(bytes)) throw HostError(file.Error());
}

void OutputFile::WriteAt(std::uint64_t offset, std::string_view bytes) {
    if (!file.WriteAt(offset, bytes)) throw HostError(file.Error());
}

void OutputFile::StartWriteBack() {}

void OutputFile::Commit() {
    if (!file.Commit()) throw HostError(file.Error());
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
    std::string error;
    if (!windows::ReplaceFileContents(path, bytes, &error)) throw HostError(error);
}

#else

void CheckOutputTarget(const std::string& path) {
    const std::filesystem::path target(ReplacedPath(path));
    const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : ".";
    std::error_code ec;
    if (!std::filesystem::is_directory(directory, ec))
        throw HostError(path + ": the directory " + directory.string() + " does not exist");
}

std::string ReplacedPath(const std::string& path) {
    targeton::posix::ReplacementTarget target;
    std::string error;
    if (!targeton::posix::ResolveReplacementTarget(path, target, error)) throw HostError(error);
    return target.path;
}

OutputFile::OutputFile(const std::string& path) {
    if (!file.Open(path)) throw HostError(file.Error());
}

void OutputFile::Write(std::string_view bytes) {
    if (!file.Write(bytes)) throw HostError(file.Error());
}

void OutputFile::WriteAt(std::uint64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(file.Descriptor(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw HostError(file.TargetPath() + ": cannot write: " + std::strerror(n == 0 ? ENOSPC : errno));
        bytes.remove_prefix(static_cast<size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
}

void OutputFile::StartWriteBack() { file.StartWriteBack(); }

void OutputFile::Commit() {
    if (!file.Commit()) throw HostError(file.Error());
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
    std::string error;
    if (!targeton::posix::ReplaceFileContents(path, bytes, &error)) throw HostError(error);
}

#endif

}  // namespace host
