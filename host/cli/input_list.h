// The inputs of a batch, compactly: a million names in one buffer rather than
// a million strings, from the command line and from lists of names
// (--files-from), which reach no shell and no option parser.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class InputNames {
public:
    void Add(std::string_view name);
    size_t Size() const { return ends.size(); }
    bool Empty() const { return ends.empty(); }
    std::string_view operator[](size_t i) const {
        const size_t begin = i == 0 ? 0 : ends[i - 1];
        return std::string_view(bytes).substr(begin, ends[i] - begin);
    }
    std::vector<std::string> Strings() const;

private:
    std::string bytes;         // the names one after another
    std::vector<size_t> ends;  // where each ends in `bytes`
};

// Adds the names of the list `list` ("-": standard input) to `names`: one a
// line, or NUL-separated with `nulSeparated` (-0). Each name is a file, byte
// for byte: leading dashes, blanks and bytes that are not UTF-8 stay; a line's
// CR before its LF (a list written on Windows) is dropped, empty names are
// skipped, and the name "-" is the file of that name ("./-"), never standard
// input. A name holding a newline needs -0; a line list holding a NUL byte is
// refused (it is a -0 list). Throws HostError naming the list when it cannot
// be read (missing, a directory, unreadable).
void ReadInputList(const std::string& list, bool nulSeparated, InputNames& names);

}  // namespace host
