/*
 * Converts between UTF-8 and UTF-16 in both directions and builds the path functions on top.
 * Decoding is strict: a text has one accepted spelling, so two different byte strings never become
 * the same UTF-16 name. Encoding accepts any sequence of units, and what it produces decodes back
 * to the same units. Only the Windows path functions go through the conversion; the others hand
 * the bytes over unchecked.
 */
#include "base/path_text.h"

#include "base/errors.h"

namespace host {
namespace {

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Does not check its argument: a lone surrogate takes the three-byte branch, which is what the
// callers rely on. U+20AC, for example, becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::optional<std::u16string> Utf16FromUtf8(std::string_view text) {
    std::u16string out;
    // Enough for any input, since no UTF-8 sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte alone gives the length; 0 marks a byte that cannot start a character, such
        // as a stray continuation byte (0x80 to 0xBF) or 0xF8 and above.
        size_t length = lead < 0x80             ? 1
                        : (lead & 0xE0) == 0xC0 ? 2
                        : (lead & 0xF0) == 0xE0 ? 3
                        : (lead & 0xF8) == 0xF0 ? 4
                                                : 0;
        // The length is checked against the end here, so the loop below can read text[i + k]
        // without a test of its own.
        if (length == 0 || i + length > text.size()) return std::nullopt;
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (!Continuation(next)) return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        // The shortest form only, and nothing beyond U+10FFFF.
        static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, below the 0x80 that two bytes must reach, and is refused.
        if (c < kLeast[length] || c > 0x10FFFF) return std::nullopt;
        i += length;
        if (c >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: its upper ten bits give D83D, its lower ten DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            continue;
        }
        // A paired surrogate written as two three-byte forms would give a
        // second spelling of one name: only unpaired ones come this way.
        if (c >= 0xDC00 && c <= 0xDFFF && !out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF)
            return std::nullopt;
        out += static_cast<char16_t>(c);
    }
    return out;
}

std::string Utf8FromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        // A high surrogate counts as half of a pair only when a low one follows; the bound on i +
        // 1 keeps a high one at the very end unpaired.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
            continue;
        }
        AppendUtf8(out, unit);  // an unpaired surrogate in its three-byte form
    }
    return out;
}

#if defined(_WIN32)

std::wstring WideFromUtf8(const std::string& text) {
    const std::optional<std::u16string> wide = Utf16FromUtf8(text);
    if (!wide) throw HostError(text + ": the name is not UTF-8 text");
    // wchar_t is 16 bits wide on Windows, so each unit is copied as it is.
    return std::wstring(wide->begin(), wide->end());
}

std::string Utf8FromWide(std::wstring_view text) { return Utf8FromUtf16(std::u16string(text.begin(), text.end())); }

std::filesystem::path PathFromText(const std::string& text) { return std::filesystem::path(WideFromUtf8(text)); }

std::string TextFromPath(const std::filesystem::path& path) { return Utf8FromWide(path.native()); }

#else

std::filesystem::path PathFromText(const std::string& text) { return std::filesystem::path(text); }

std::string TextFromPath(const std::filesystem::path& path) { return path.string(); }

#endif

}  // namespace host
