/*
 * Makes one pass over a batch's inputs, with a map from directory to album index, filling the
 * albums and both per-input lookups together.
 */
#include "cli/albums.h"

#include <filesystem>
#include <unordered_map>

#include "base/errors.h"
#include "base/path_text.h"

namespace host {

AlbumPlan GroupAlbums(const BatchPlan& plan) {
    AlbumPlan grouped;
    grouped.albumOf.reserve(plan.Size());
    grouped.positionOf.reserve(plan.Size());
    std::unordered_map<std::string, size_t> byDirectory;
    for (size_t i = 0; i < plan.Size(); ++i) {
        const std::string input(plan.inputs[i]);
        if (input == "-")
            throw UsageError("--album: -: standard input lies in no directory, so it is on no album; give the "
                             "tracks as files");
        const std::filesystem::path file = PathFromText(input);
        // Made absolute first, so that a.wav and ./x/../b.wav get the same key.
        const std::filesystem::path where = std::filesystem::absolute(file).lexically_normal().parent_path();
        const std::string key = TextFromPath(where);
        // The size before the push below is the new album's index; a known directory keeps its
        // own.
        auto [at, added] = byDirectory.try_emplace(key, grouped.albums.size());
        if (added) {
            Album album;
            const std::filesystem::path given = file.parent_path();
            album.directory = given.empty() ? "." : TextFromPath(given);
            // A root directory has no filename, so its whole path is the name.
            album.name = where.has_filename() ? TextFromPath(where.filename()) : key;
            grouped.albums.push_back(std::move(album));
        }
        // Taken before the push, so places count from 0: a/1, b/1, a/2 give 0, 0, 1.
        grouped.positionOf.push_back(grouped.albums[at->second].tracks.size());
        grouped.albums[at->second].tracks.push_back(i);
        grouped.albumOf.push_back(at->second);
    }
    return grouped;
}

}  // namespace host
