/*
 * Turns errno values into advice the user can act on, and finds the errno value behind a C library
 * sentence. The two functions share no state and can be chained: SystemErrorOfText recovers a
 * number from text, and SystemWords words it anew. A result of 0 means no match and should be
 * tested first, since SystemWords has no case for 0.
 */
#include "platform/system_words.h"

#include <cerrno>
#include <cstring>

namespace targeton {

std::string SystemWords(int error) {
    switch (error) {
        case ENOENT:
            return "there is no such file or directory: check the name";
        case EACCES:
        case EPERM:
            return "this user may not do that: check the permissions of the file and of its directory";
        case ENOSPC:
            return "the disk is full: free some space and run again";
#ifdef EDQUOT
        // Guarded because a case label needs the macro to exist, and not every platform defines
        // this one.
        case EDQUOT:
            return "the disk quota is used up: free some space and run again";
#endif
        case EROFS:
            return "the file system is read-only: write somewhere else";
        case ENOTDIR:
            return "a part of the path is not a directory: check the name";
        case EISDIR:
            return "it is a directory: give a file's name";
        case ENAMETOOLONG:
            return "the name is too long for the file system: give a shorter one";
#ifdef ELOOP
        case ELOOP:
            return "the path goes round in symbolic links: check the links";
#endif
        case EIO:
            return "the device reported an input or output error: check the disk";
        case EMFILE:
        case ENFILE:
            return "too many files are open: run fewer jobs at once (-j)";
        case ENOMEM:
            return "out of memory: run fewer jobs at once (-j)";
        case EFBIG:
            return "the file would be larger than allowed here (by the file system, or a limit on file sizes such as "
                   "ulimit -f)";
        case EBUSY:
#ifdef ETXTBSY
        // Shares the return below with EBUSY, which still reaches it where ETXTBSY is undefined.
        case ETXTBSY:
#endif
            return "it is in use: try again when it is not";
        case EEXIST:
            return "there is one of that name already: remove it or give another name";
        case EPIPE:
            return "the program reading it has stopped: check the command after the pipe";
        case ENXIO:
        case ENODEV:
            return "no device answers there: check the name";
        case EXDEV:
            return "it is on another file system: give a name on the same one";
#ifdef EOPNOTSUPP
        case EOPNOTSUPP:
            return "the file system cannot do that: write to another one";
#endif
        case EAGAIN:
            return "the system is out of a resource for now: try again";
        default:
            break;
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    // Null for a number glibc has no name for, which then falls through to the numeric form;
    // EINVAL gives "the system's error EINVAL".
    if (const char* name = ::strerrorname_np(error)) return std::string("the system's error ") + name;
#endif
    return "the system's error " + std::to_string(error);
}

int SystemErrorOfText(const std::string& text) {
    std::string sentence = text;
    // Strips any run of these endings, so "No such file or directory.\n" loses the newline, then
    // the period, and matches ENOENT.
    while (!sentence.empty() && (sentence.back() == '.' || sentence.back() == '\n' || sentence.back() == ' '))
        sentence.pop_back();
    if (sentence.empty()) return 0;
    // Starts at 1 because 0 is the answer for no match; the lowest matching value wins, and values
    // from 200 up are not found.
    for (int error = 1; error < 200; ++error) {
        // Compared at once, as a later strerror call may overwrite the text. The sentences follow
        // the process's locale, so text produced under another language finds no match.
        const char* known = std::strerror(error);
        if (known && sentence == known) return error;
    }
    return 0;
}

}  // namespace targeton
