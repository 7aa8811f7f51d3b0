#include "base/users_files.h"

#include <filesystem>

#include "base/errors.h"

namespace host {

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

void OutputFile::Commit() {
    if (!file.Commit()) throw HostError(file.Error());
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
    std::string error;
    if (!targeton::posix::ReplaceFileContents(path, bytes, &error)) throw HostError(error);
}

}  // namespace host
