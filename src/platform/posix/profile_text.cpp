/*
 * Splits the bytes of a profile file into lines, each stored with its own line end, and answers
 * lookups and edits directly on that list. Sections are not stored: every call scans for the
 * header again and works on line indices, so an index or range holds only until lines are next
 * inserted or erased. Joining the byte order mark, texts and ends gives the file back, which is
 * how untouched lines keep their bytes.
 */
#include "platform/posix/profile_text.h"

#include "platform/ascii_text.h"
#include "targeton/value_text.h"

namespace targeton::posix {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

using targeton::ascii::IsBlank;
constexpr auto Trim = targeton::ascii::TrimBlanks;

using targeton::text::SameName;

// "[name]" with optional blanks around; the name runs to the last ']' and
// loses the blanks around it, as the platform reads it ("[a]b]" is "a]b").
std::optional<std::string_view> SectionHeader(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    line.remove_prefix(1);
    // A header without ']' still counts: "[abc" names "abc", and "[]" gives an empty name rather
    // than nullopt.
    const size_t close = line.rfind(']');
    return Trim(close == std::string_view::npos ? line : line.substr(0, close));
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on chained operator+.
std::string Joined(std::string_view a, std::string_view b, std::string_view c) {
    std::string out;
    out.reserve(a.size() + b.size() + c.size());
    out.append(a).append(b).append(c);
    return out;
}

bool IsComment(std::string_view line) {
    line = Trim(line);
    return line.empty() || line.front() == ';';
}

// The key of an entry line: the text before '=' (or the whole line), trimmed.
std::string_view EntryKey(std::string_view line) {
    const size_t equals = line.find('=');
    return Trim(equals == std::string_view::npos ? line : line.substr(0, equals));
}

// Splits at the first '=', so "a=b=c" has the value "b=c". A line without '=' gives an empty
// value, not a missing one.
std::string_view EntryValue(std::string_view line) {
    const size_t equals = line.find('=');
    return equals == std::string_view::npos ? std::string_view() : Trim(line.substr(equals + 1));
}

}  // namespace

ProfileText::ProfileText(std::string_view bytes) {
    // The mark must come off before splitting, or a header on the first line would not begin with
    // '['.
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        byteOrderMark = std::string(kUtf8Bom);
        bytes.remove_prefix(kUtf8Bom.size());
    }
    // A line ends at CR LF, LF, or CR alone (old Mac files): no value can hold
    // either character, so a CR is never part of an entry.
    while (!bytes.empty()) {
        const size_t at = bytes.find_first_of("\r\n");
        if (at == std::string_view::npos) {
            lines.push_back({std::string(bytes), ""});
            break;
        }
        // Near the end of the input compare() sees fewer than two characters, so a final lone CR
        // counts as one. "a\r\n\nb" becomes "a" with CR LF, an empty line with LF, and "b" with no
        // end.
        const size_t endLength = bytes.compare(at, 2, "\r\n") == 0 ? 2 : 1;
        lines.push_back({std::string(bytes.substr(0, at)), std::string(bytes.substr(at, endLength))});
        bytes.remove_prefix(at + endLength);
    }
}

// Only the first section of that name is found. For the lines "[a]", "x=1", "[b]", section "a"
// gives {0, 1, 2}; a header with no body gives first == last.
std::optional<ProfileText::Range> ProfileText::FindSection(std::string_view section) const {
    for (size_t i = 0; i < lines.size(); ++i) {
        auto name = SectionHeader(lines[i].text);
        if (!name || !SameName(*name, Trim(section))) continue;
        size_t last = i + 1;
        while (last < lines.size() && !SectionHeader(lines[last].text)) ++last;
        return Range{i, i + 1, last};
    }
    return std::nullopt;
}

std::optional<size_t> ProfileText::FindKey(const Range& range, std::string_view key) const {
    for (size_t i = range.first; i < range.last; ++i) {
        // Without this skip, ";x=1" would match a key ";x", and a blank line would match an empty
        // key.
        if (IsComment(lines[i].text)) continue;
        if (SameName(EntryKey(lines[i].text), Trim(key))) return i;
    }
    return std::nullopt;
}

// The returned view points into the stored line, so use or copy it before the next edit.
std::optional<std::string_view> ProfileText::Find(std::string_view section, std::string_view key) const {
    auto range = FindSection(section);
    if (!range) return std::nullopt;
    auto line = FindKey(*range, key);
    if (!line) return std::nullopt;
    return EntryValue(lines[*line].text);
}

std::vector<std::string> ProfileText::SectionNames() const {
    std::vector<std::string> names;
    for (const Line& line : lines)
        if (auto name = SectionHeader(line.text)) names.emplace_back(*name);
    return names;
}

std::string ProfileText::LineEnd() const {
    for (const Line& line : lines)
        if (!line.end.empty()) return line.end;
    return "\r\n";  // a new file gets the platform's line ends
}

void ProfileText::Set(std::string_view section, std::string_view key, std::string_view value) {
    auto range = FindSection(section);
    if (range) {
        if (auto line = FindKey(*range, key)) {
            std::string& text = lines[*line].text;
            // For "Key = old", equals is 4 and keep ends at 6, so "Key = " stays and the new value
            // follows. The line's end is not touched.
            const size_t equals = text.find('=');
            // Keep the stored spelling of the key and the blanks around '='.
            size_t keep = equals == std::string::npos ? text.size() : equals + 1;
            if (equals == std::string::npos) {
                text.append("=");
                keep = text.size();
            }
            while (keep < text.size() && IsBlank(text[keep])) ++keep;
            text.resize(keep);
            text.append(value);
            return;
        }
        size_t at = range->last;
        while (at > range->first && Trim(lines[at - 1].text).empty()) --at;
        // An unterminated last line needs an end first, or the new entry would run on from its
        // text.
        if (at > 0 && lines[at - 1].end.empty()) lines[at - 1].end = LineEnd();
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Line{Joined(Trim(key), "=", value), LineEnd()});
        return;
    }
    const std::string end = LineEnd();
    if (!lines.empty() && lines.back().end.empty()) lines.back().end = end;
    lines.push_back({Joined("[", Trim(section), "]"), end});
    lines.push_back({Joined(Trim(key), "=", value), end});
}

bool ProfileText::Remove(std::string_view section, std::string_view key) {
    auto range = FindSection(section);
    if (!range) return false;
    auto line = FindKey(*range, key);
    if (!line) return false;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*line));
    return true;
}

bool ProfileText::RemoveSection(std::string_view section) {
    auto range = FindSection(section);
    if (!range) return false;
    // Comments and blank lines up to the next header go too. A later section of the same name
    // stays and is the one found next.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(range->header),
                lines.begin() + static_cast<std::ptrdiff_t>(range->last));
    return true;
}

std::string ProfileText::Bytes() const {
    std::string out = byteOrderMark;
    for (const Line& line : lines) {
        out += line.text;
        out += line.end;
    }
    return out;
}

}  // namespace targeton::posix
