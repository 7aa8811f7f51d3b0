// The lines of one INI profile file, edited in place: every line that an edit
// does not touch keeps its bytes and its line end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace targeton::posix {

class ProfileText {
public:
    explicit ProfileText(std::string_view bytes);

    // The entry's value text, blanks around it dropped (quotes kept); nullopt
    // when the section or the key is missing. First match, ASCII case ignored.
    std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;

    // Creates or replaces an entry. A new entry goes after the section's last
    // non-blank line, a new section at the end of the file.
    void Set(std::string_view section, std::string_view key, std::string_view value);
    // Removes the entry, or the whole section with its lines. False when absent.
    bool Remove(std::string_view section, std::string_view key);
    bool RemoveSection(std::string_view section);

    std::string Bytes() const;
    // The names of the sections, in file order, as the readers match them.
    std::vector<std::string> SectionNames() const;

private:
    struct Line {
        std::string text;
        std::string end;  // "\r\n", "\n", "\r" or empty for a last line without one
    };
    // [first, last) line indices of the section's body, after its header.
    struct Range {
        size_t header, first, last;
    };

    std::optional<Range> FindSection(std::string_view section) const;
    std::optional<size_t> FindKey(const Range& range, std::string_view key) const;
    std::string LineEnd() const;

    std::string byteOrderMark;
    std::vector<Line> lines;
};

}  // namespace targeton::posix
