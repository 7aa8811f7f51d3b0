/*
 * Walks a directory depth first and sorts what it meets into sound files to process and entries
 * passed by with a reason. WalkInputTree trims the root's name and starts Walk, whose Directory
 * lists and sorts one level and hands each name to Entry, which records it or calls Directory
 * again for a subdirectory. The results go straight into the caller's lists, so an unreadable
 * directory ends the whole walk with an exception but leaves there what was already added.
 */
#include "cli/input_tree.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/error_words.h"
#include "base/errors.h"
#include "base/path_text.h"
#include "platform/system_words.h"
#include "sound/streams/containers.h"

namespace host {

namespace fs = std::filesystem;

const char* LeftAloneReason(LeftAlone why) {
    switch (why) {
        case LeftAlone::NotSound:
            return "not a sound file the host reads (by its extension)";
        case LeftAlone::Hidden:
            return "hidden (its name starts with a dot)";
        case LeftAlone::LinkedDirectory:
            return "a symbolic link to a directory, not followed";
        case LeftAlone::NotRegular:
            return "not a regular file (a FIFO, a socket, a device or a broken link)";
    }
    return "";
}

bool IsInputDirectory(const std::string& path) {
    std::error_code ec;
    // "-" is answered without looking at the disk, and a failed lookup counts as not a directory.
    return path != "-" && fs::is_directory(PathFromText(path), ec);
}

namespace {

std::string CannotRead(const std::string& dir, const std::error_code& ec) {
    if (ec.value() == EACCES) return dir + ": permission denied: this user may not read the directory; nothing was processed";
    return dir + ": the directory cannot be read: " + ErrorCodeWords(ec) + "; nothing was processed";
}

class Walk {
public:
    Walk(const std::string& skip, InputNames& inputs, InputNames& below, LeftAloneFiles& left)
        : inputs(inputs), below(below), left(left) {
        std::error_code ec;
        // A `skip` that is not an existing directory leaves `skipDir` empty, which turns off the
        // comparison in Entry.
        if (!skip.empty() && fs::is_directory(PathFromText(skip), ec)) skipDir = PathFromText(skip);
    }

    // `dir` as the user's name reaches it, `rel` its path below the root.
    void Directory(const std::string& dir, const std::string& rel) {
        std::error_code ec;
        fs::directory_iterator it(PathFromText(dir), ec);
        if (ec) throw HostError(CannotRead(dir, ec));
        std::vector<std::string> names;
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            names.push_back(TextFromPath(it->path().filename()));
        }
        // A failed increment makes the iterator equal to the end, so the loop stops as if
        // finished; only this check tells an error from a complete listing.
        if (ec) throw HostError(CannotRead(dir, ec));
        std::sort(names.begin(), names.end());
        // `rel` is empty only at the root, whose entries keep their bare names: for root "in",
        // file "b.wav" in "a" gets path "in/a/b.wav" and rel "a/b.wav".
        for (const std::string& name : names) Entry(dir + "/" + name, rel.empty() ? name : rel + "/" + name, name);
    }

private:
    void Entry(const std::string& path, const std::string& rel, const std::string& name) {
        std::error_code ec;
        const fs::path p = PathFromText(path);
        // `link` describes the entry itself and `target` what it leads to; both are needed to tell
        // a linked directory from a real one.
        const fs::file_status link = fs::symlink_status(p, ec);
        const fs::file_status target = fs::status(p, ec);
        if (name[0] == '.') return Leave(path, LeftAlone::Hidden);
        if (fs::is_directory(target)) {
            if (fs::is_symlink(link)) return Leave(path, LeftAlone::LinkedDirectory);
            // Compares the directories themselves, not their spelling, so "out" and "./out" match.
            // The skipped one is not recorded in `left`.
            if (!skipDir.empty() && fs::equivalent(p, skipDir, ec)) return;
            return Directory(path, rel);
        }
        if (!fs::is_regular_file(target)) return Leave(path, LeftAlone::NotRegular);
        if (!ContainerOfPath(name)) return Leave(path, LeftAlone::NotSound);
        // Both lists grow together, so their new entries stay in step.
        inputs.Add(path);
        below.Add(rel);
    }

    void Leave(const std::string& path, LeftAlone why) {
        left.names.Add(path);
        left.reasons.push_back(why);
    }

    InputNames& inputs;
    InputNames& below;
    LeftAloneFiles& left;
    fs::path skipDir;
};

}  // namespace

void WalkInputTree(const std::string& root, const std::string& skip, InputNames& inputs, InputNames& below,
                   LeftAloneFiles& left) {
    // "in//" becomes "in", as Directory adds its own slash; a lone "/" is kept.
    std::string dir = root;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // The root does not pass through Entry, so a root that is hidden or a link is still walked.
    Walk(skip, inputs, below, left).Directory(dir, "");
}

}  // namespace host
