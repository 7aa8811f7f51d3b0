/*
 * Turns REGEDIT4 text into a tree of keys and values, and such a tree back into text. Parsing
 * pulls logical lines one by one: a key line moves the current key through the tree, creating
 * missing steps, and the value lines after it are decoded into that key. A malformed line ends the
 * parse without a tree. Formatting walks the tree depth first and appends to a single string, each
 * key ahead of its subkeys. Subkey lookups go through an index derived on demand from the subkey
 * vector, so the vector alone decides the order of output.
 */
#include "platform/posix/registry_file.h"

#include "platform/ascii_text.h"
#include "targeton/value_text.h"

namespace targeton::posix {
namespace {

using text::HexDigitValue;
using text::SameName;

using targeton::ascii::TrimBlanks;

// The file's lines with "\\" continuations joined, blanks around each
// trimmed, one at a time; a line without continuation is a view of the text.
class LogicalLines {
public:
    explicit LogicalLines(std::string_view text) : rest(text) {}
    // The next line and the number of its first physical line; false at the end.
    bool Next(std::string_view& line, size_t& first) {
        // A joined line is a view of this buffer, so it holds only until the next call.
        joined.clear();
        bool joining = false;
        while (!rest.empty()) {
            const size_t newline = rest.find('\n');
            std::string_view physical = TrimBlanks(rest.substr(0, newline));
            rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
            ++number;
            if (!joining) first = number;
            if (!physical.empty() && physical.back() == '\\') {
                // Both parts were trimmed before joining, so the indentation of a continued line
                // vanishes: "hex:50,\" followed by "  00" gives "hex:50,00".
                joined.append(physical.substr(0, physical.size() - 1));
                joining = true;
                continue;
            }
            if (!joining) {
                line = physical;
                return true;
            }
            joined.append(physical);
            line = joined;
            return true;
        }
        if (!joining) return false;
        line = joined;  // a continuation at the very end
        return true;
    }

private:
    std::string_view rest;
    size_t number = 0;
    std::string joined;
};

// A quoted string with \\ and \" escapes, starting at text[0] == '"'.
std::optional<std::string> Quoted(std::string_view text, size_t& end) {
    std::string out;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '"') {
            end = i + 1;
            return out;
        }
        if (text[i] == '\\') {
            // The escaped character is stepped onto here and appended below, so an escaped quote
            // never ends the string. A backslash before any other character, or at the end of the
            // text, refuses the whole string.
            if (++i >= text.size() || (text[i] != '\\' && text[i] != '"')) return std::nullopt;
        }
        out += text[i];
    }
    return std::nullopt;
}

// The bytes of a comma-separated list of two-digit hex numbers ("50,00");
// nullopt for any other text.
std::optional<std::string> HexList(std::string_view text) {
    std::string bytes;
    text = TrimBlanks(text);
    while (!text.empty()) {
        if (text.size() < 2) return std::nullopt;
        const int high = HexDigitValue(text[0]), low = HexDigitValue(text[1]);
        if (high < 0 || low < 0) return std::nullopt;
        // "50" gives 5 * 16 + 0 = 80, the byte 0x50.
        bytes += static_cast<char>(high * 16 + low);
        text = TrimBlanks(text.substr(2));
        // An empty list never enters the loop and gives zero bytes, so "hex:" alone is a valid
        // empty value.
        if (text.empty()) break;
        if (text.front() != ',') return std::nullopt;
        text = TrimBlanks(text.substr(1));
        if (text.empty()) return std::nullopt;  // a trailing comma
    }
    return bytes;
}

// The value that the text after "=" gives: a quoted string, dword:, hex: or
// hex(N):; nullopt for data in no form the registry editor writes.
std::optional<RegistryValue> ParseData(std::string name, std::string_view data) {
    RegistryValue v{std::move(name), 0, ""};
    if (!data.empty() && data.front() == '"') {
        size_t end = 0;
        auto text = Quoted(data, end);
        if (!text || !TrimBlanks(data.substr(end)).empty()) return std::nullopt;
        v.type = 1;
        // The terminating zero is part of the stored data: "ab" becomes three bytes.
        v.data = *text + '\0';
        return v;
    }
    if (data.substr(0, 6) == "dword:") {
        const std::string_view digits = data.substr(6);
        // Exactly eight digits, so the number below cannot overflow 32 bits.
        if (digits.size() != 8) return std::nullopt;
        uint32_t number = 0;
        for (char c : digits) {
            const int h = HexDigitValue(c);
            if (h < 0) return std::nullopt;
            number = number * 16 + static_cast<uint32_t>(h);
        }
        v.type = 4;
        // Lowest byte first, whatever the machine's own order: dword:00000064 is stored as 64 00
        // 00 00. AppendValue reads the bytes back from the last to the first.
        for (int i = 0; i < 4; ++i) v.data += static_cast<char>((number >> (8 * i)) & 0xFF);
        return v;
    }
    std::string_view list;
    if (data.substr(0, 4) == "hex:") {
        v.type = 3;
        list = data.substr(4);
    } else if (data.substr(0, 4) == "hex(") {
        const size_t close = data.find("):");
        // The type's digits start at position 4, so a close at 4 means there are none, and one at
        // 12 leaves room for eight, the most that fit in 32 bits.
        if (close == std::string_view::npos || close == 4 || close > 12) return std::nullopt;
        uint32_t type = 0;
        for (char c : data.substr(4, close - 4)) {
            const int h = HexDigitValue(c);
            if (h < 0) return std::nullopt;
            type = type * 16 + static_cast<uint32_t>(h);
        }
        v.type = type;
        list = data.substr(close + 2);
    } else {
        return std::nullopt;
    }
    auto bytes = HexList(list);
    if (!bytes) return std::nullopt;
    v.data = std::move(*bytes);
    return v;
}

// Appends `name` in quotes, with \\ and \" escaped.
void AppendEscapedName(std::string_view name, std::string& out) {
    out += '"';
    for (char c : name) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
}

// Appends two lower-case hex digits.
void AppendHexByte(unsigned char b, std::string& out) {
    out += ascii::HexDigit(b >> 4, false);
    out += ascii::HexDigit(b, false);
}

// Appends one value line: dword: for a type-4 value of 4 bytes, else hex: or hex(N):.
void AppendValue(const RegistryValue& v, std::string& out) {
    // The parser leaves the name empty for an @ line, so the default value comes back as @.
    if (v.name.empty()) {
        out += '@';
    } else {
        AppendEscapedName(v.name, out);
    }
    out += '=';
    // A type-4 value of another size falls through to hex(4):, which keeps its bytes as they are.
    // Strings also take the hex form: "ab" is written as hex(1):61,62,00.
    if (v.type == 4 && v.data.size() == 4) {
        out += "dword:";
        for (int i = 3; i >= 0; --i) AppendHexByte(static_cast<unsigned char>(v.data[i]), out);
    } else {
        if (v.type == 3) {
            out += "hex:";
        } else {
            char digits[8];
            size_t count = 0;
            // Digits are collected lowest first and then written in reverse: type 0x2a gives 'a',
            // '2' and comes out as hex(2a):. The test on `count` makes type 0 yield one digit, and
            // 32 bits never need more than eight.
            for (uint32_t t = v.type; t != 0 || count == 0; t >>= 4) digits[count++] = ascii::HexDigit(t, false);
            out += "hex(";
            while (count > 0) out += digits[--count];
            out += "):";
        }
        for (size_t i = 0; i < v.data.size(); ++i) {
            if (i != 0) out += ',';
            AppendHexByte(static_cast<unsigned char>(v.data[i]), out);
        }
    }
    out += "\r\n";
}

// `path` is the key's full path on entry and again on return; it grows and
// shrinks in place below it rather than being copied for every key.
void FormatKey(const RegistryKey& key, std::string& path, bool isRoot, std::string& out) {
    // A key without values still gets its own line, or it would be lost on reading back. The root
    // can be left out when it has no values, because the parser creates it anyway.
    if (!isRoot || !key.values.empty()) {
        out += '[';
        out += path;
        out += "]\r\n";
        for (const RegistryValue& v : key.values) AppendValue(v, out);
        out += "\r\n";
    }
    const size_t length = path.size();
    for (const auto& sub : key.subkeys) {
        path += '\\';
        path += sub->name;
        FormatKey(*sub, path, false, out);
        // Cuts the path back to this key before the next sibling is appended.
        path.resize(length);
    }
}

}  // namespace

size_t FoldedNameHash::operator()(std::string_view name) const noexcept {
    size_t h = 14695981039346656037ull;  // FNV-1a over the folded bytes
    for (char c : name) {
        // Names that FoldedNameEqual treats as equal must hash alike, or the index would miss
        // them; so "Run" and "RUN" are folded to the same bytes here.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return h;
}

bool FoldedNameEqual::operator()(std::string_view a, std::string_view b) const noexcept { return SameName(a, b); }

void RegistryKey::Index() const {
    // The count reveals subkeys added or removed directly; a change that keeps the count is
    // noticed only through SubkeysChanged. As this const method may rebuild the index, concurrent
    // lookups on one key need a lock outside.
    if (indexed && indexedCount == subkeys.size()) return;
    byName.clear();
    byName.reserve(subkeys.size());
    for (size_t i = 0; i < subkeys.size(); ++i) byName.emplace(subkeys[i]->name, i);  // the first one wins
    indexed = true;
    indexedCount = subkeys.size();
}

// The caller shares ownership of the result, so the key outlives its removal from the tree for as
// long as the pointer is held.
std::shared_ptr<RegistryKey> RegistryKey::FindSubkey(std::string_view subName) const {
    Index();
    const auto it = byName.find(subName);
    return it == byName.end() ? nullptr : subkeys[it->second];
}

std::shared_ptr<RegistryKey> RegistryKey::SubkeyOrNew(std::string_view subName) {
    if (auto found = FindSubkey(subName)) return found;
    subkeys.push_back(std::make_shared<RegistryKey>());
    subkeys.back()->name = subName;
    // FindSubkey has just brought the index up to date, so one new entry and the new count keep it
    // so. Without them each insertion would cause a full rebuild at the next lookup.
    byName.emplace(subkeys.back()->name, subkeys.size() - 1);
    indexedCount = subkeys.size();
    return subkeys.back();
}

// The pointer leads into `values` and is good only until that vector is next changed.
RegistryValue* RegistryKey::FindValue(std::string_view valueName) {
    for (RegistryValue& v : values)
        if (SameName(v.name, valueName)) return &v;
    return nullptr;
}

void RegistryKey::MarkDeleted() {
    deleted = true;
    for (const auto& sub : subkeys) sub->MarkDeleted();
}

std::optional<std::shared_ptr<RegistryKey>> ParseRegistryExport(std::string_view text, std::string_view rootName,
                                                                std::string* problem) {
    // A UTF-8 byte order mark would keep the first line from matching the header.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    auto root = std::make_shared<RegistryKey>();
    root->name = rootName;
    RegistryKey* current = nullptr;
    // The names are views of the keys' own strings, not of the line, whose buffer may be reused.
    // They stay valid as the tree grows, since each key is a separate heap object and only
    // pointers to it move.
    std::vector<std::pair<std::string_view, RegistryKey*>> previousPath;  // the last key line's steps, as stored
    bool header = false;
    size_t number = 1;
    auto refuse = [&](const char* what) -> std::optional<std::shared_ptr<RegistryKey>> {
        if (problem) *problem = "line " + std::to_string(number) + ": " + what;
        return std::nullopt;
    };
    LogicalLines lines(text);
    for (std::string_view line; lines.Next(line, number);) {
        if (line.empty() || line.front() == ';') continue;
        if (!header) {
            if (line != "REGEDIT4") return refuse("the file does not start with REGEDIT4");
            header = true;
            continue;
        }
        if (line.front() == '[') {
            // The last bracket closes the line, so a key name may itself contain ].
            const size_t close = line.rfind(']');
            if (close == std::string::npos || !TrimBlanks(std::string_view(line).substr(close + 1)).empty())
                return refuse("a key line that does not end with ]");
            std::string_view path = std::string_view(line).substr(1, close - 1);
            size_t slash = path.find('\\');
            if (!SameName(path.substr(0, slash), rootName)) return refuse("a key outside this file's root");
            current = root.get();
            // Keys come grouped below their parents: the steps this path shares
            // with the previous one are taken from there, not looked up again.
            size_t depth = 0;
            // Once a step differs, deeper steps must be looked up even if their text matches:
            // after [R\A\X], the X in [R\B\X] belongs to B.
            bool sharing = true;
            while (slash != std::string_view::npos) {
                path.remove_prefix(slash + 1);
                slash = path.find('\\');
                const std::string_view part = path.substr(0, slash);
                if (part.empty()) return refuse("a key path with an empty step");
                // This comparison is exact; a step that differs only in case goes to SubkeyOrNew,
                // which finds the same key.
                if (sharing && depth < previousPath.size() && previousPath[depth].first == part) {
                    current = previousPath[depth].second;
                } else {
                    sharing = false;
                    current = current->SubkeyOrNew(part).get();
                    previousPath.resize(depth);
                    previousPath.emplace_back(current->name, current);
                }
                ++depth;
            }
            // Drops steps left over from a longer path, as when [R\A] follows [R\A\B].
            previousPath.resize(depth);
            continue;
        }
        if (current == nullptr) return refuse("a value before the first key");
        std::string name;
        size_t equals;
        if (line.front() == '@') {
            equals = 1;
        } else if (line.front() == '"') {
            size_t end = 0;
            auto quoted = Quoted(line, end);
            if (!quoted) return refuse("a value name without its closing quote");
            name = std::move(*quoted);
            equals = end;
        } else {
            return refuse("a line that is neither a key nor a value");
        }
        const std::string_view rest = TrimBlanks(std::string_view(line).substr(equals));
        if (rest.empty() || rest.front() != '=') return refuse("a value without =");
        auto value = ParseData(name, TrimBlanks(rest.substr(1)));
        if (!value) return refuse("value data in no form the registry editor writes");
        // A repeated name replaces the earlier value in its place, so the last one read wins and
        // the order stays.
        if (RegistryValue* existing = current->FindValue(value->name)) {
            *existing = std::move(*value);
        } else {
            current->values.push_back(std::move(*value));
        }
    }
    // Reached without a header only if every line was blank or a comment. Entirely blank text
    // gives an empty root; comments alone are refused.
    if (!header && !TrimBlanks(text).empty()) return refuse("the file does not start with REGEDIT4");
    return root;
}

std::string FormatRegistryExport(const RegistryKey& root, size_t sizeHint) {
    std::string out;
    // Leaves room for some growth since the last text: a hint of 1600 reserves 1600 + 100 + 256 =
    // 1956 bytes.
    out.reserve(sizeHint + sizeHint / 16 + 256);
    out += "REGEDIT4\r\n\r\n";
    std::string path = root.name;
    FormatKey(root, path, true, out);
    return out;
}

}  // namespace targeton::posix
