/*
 * Keeps a batch's names in one byte buffer with end offsets, and fills it from a list file or
 * standard input. ReadInputList opens the list, turns directories away, then reads blocks and
 * passes them to a Splitter, which cuts them at the separator and adds the finished names. A name
 * may straddle two blocks, so the Splitter holds the unfinished part between calls, and End has to
 * follow the last block. Names added before a failure stay in the caller's InputNames.
 */
#include "cli/input_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>

#include "base/windows_files.h"
#endif

#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "platform/system_words.h"

namespace host {

void InputNames::Add(std::string_view name) {
    bytes.append(name);
    // Taken after the append, so the next name begins here: "ab" then "cde" give ends 2 and 5.
    ends.push_back(bytes.size());
}

std::vector<std::string> InputNames::Strings() const {
    std::vector<std::string> strings;
    strings.reserve(Size());
    for (size_t i = 0; i < Size(); ++i) strings.emplace_back((*this)[i]);
    return strings;
}

namespace {

std::string Shown(const std::string& list) { return list == "-" ? "standard input" : list; }

std::string Reason(const std::string& list, int error) {
    switch (error) {
        case ENOENT:
            return Shown(list) + ": there is no such list of files";
        case EACCES:
            return Shown(list) + ": permission denied: this user may not read the list of files";
        case EISDIR:
            return Shown(list) + ": is a directory, not a list of files";
        default:
            return Shown(list) + ": the list of files cannot be read: " + targeton::SystemWords(error);
    }
}

int OpenList(const std::string& list) {
#if defined(_WIN32)
    // Bytes as they are (no CR dropped, no end at ^Z), by the name's UTF-16 form.
    if (list == "-") return _setmode(0, _O_BINARY) == -1 ? -1 : 0;
    return ::_wopen(windows::LongPath(list).c_str(), _O_RDONLY | _O_BINARY);
#else
    return list == "-" ? 0 : ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
#endif
}

// Closes what it opened; standard input stays.
struct ListFile {
    explicit ListFile(const std::string& list) : fd(OpenList(list)), owned(list != "-") {}
    ~ListFile() {
        // A failed open leaves -1, which must not reach close.
        if (owned && fd >= 0) ::close(fd);
    }
    int fd;
    bool owned;
};

class Splitter {
public:
    Splitter(const std::string& list, bool nul, InputNames& names) : list(list), nul(nul), names(names) {}
    void Feed(std::string_view chunk) {
        const char separator = nul ? '\0' : '\n';
        for (size_t at = 0; at < chunk.size();) {
            const size_t end = chunk.find(separator, at);
            // Without a separator the rest of the chunk waits in `pending`: chunks "a\nb" and
            // "c\n" give "a" and "bc".
            pending.append(chunk.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
            if (end == std::string_view::npos) break;
            Name();
            at = end + 1;
        }
    }
    // Adds a last name that has no separator after it; if the list ended with one, `pending` is
    // empty and nothing is added.
    void End() { Name(); }

private:
    void Name() {
        if (!nul && pending.find('\0') != std::string::npos)
            throw HostError(Shown(list) + ": the list holds a NUL byte: names separated by NUL need -0");
        // One CR goes before the tests below, so "-\r" still becomes "./-" and a line of CR alone
        // counts as empty.
        if (!nul && !pending.empty() && pending.back() == '\r') pending.pop_back();
        if (pending == "-") pending = "./-";
        if (!pending.empty()) names.Add(pending);
        pending.clear();
    }
    const std::string& list;
    bool nul;
    InputNames& names;
    std::string pending;
};

}  // namespace

void ReadInputList(const std::string& list, bool nulSeparated, InputNames& names) {
    const ListFile file(list);
    if (file.fd < 0) throw HostError(Reason(list, errno));
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) throw HostError(Reason(list, errno));
    // On POSIX a directory opens for reading without error, so it is caught here, with EISDIR
    // supplied by hand.
    if (S_ISDIR(status.st_mode)) throw HostError(Reason(list, EISDIR));
    Splitter splitter(list, nulSeparated, names);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came; nothing is lost by asking again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw HostError(Reason(list, errno));
        if (n == 0) break;
        splitter.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
    splitter.End();
}

}  // namespace host
