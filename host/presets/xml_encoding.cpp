/*
 * Converts the bytes of an XML file to UTF-8 and back. DecodeXml looks for a UTF-16 byte order
 * mark, then for "<?" in UTF-16 units, and only then reads the declaration as single bytes. It
 * returns the encoding and the mark with the text, and EncodeXml needs both to restore the file's
 * own form. In between, text passes through single code points: FromUtf16 and AppendUtf8 build
 * them up, NextUtf8 takes them apart. What cannot be converted ends in a HostError that names the
 * file.
 */
#include "presets/xml_encoding.h"

#include <cstdint>

#include "base/errors.h"

namespace host {
namespace {

// The first byte tells the length, and each following byte carries six bits. U+00E9 takes the
// second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The next code point of UTF-8 text at `i`, moving past it; false for bytes
// that are not UTF-8.
bool NextUtf8(const std::string& text, size_t& i, uint32_t& code) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The count of leading one bits in the first byte gives the length; 0 marks a byte that cannot
    // start a character, such as a continuation byte.
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    // The mask keeps the payload bits of the first byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    code = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return false;
        code = (code << 6) | (next & 0x3F);
    }
    // Moved only on success, so after a false return `i` still points at the character that
    // failed.
    i += length;
    return true;
}

// Reads bytes i and i + 1 without a bounds check; callers make sure that both exist.
uint32_t Unit16(const std::string& bytes, size_t i, bool bigEndian) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
}

std::string FromUtf16(const std::string& bytes, size_t start, bool bigEndian, const std::string& file) {
    // An even count is what lets the loop below read two bytes at every step.
    if ((bytes.size() - start) % 2 != 0) throw HostError(file + ": UTF-16 text of an odd number of bytes");
    std::string out;
    for (size_t i = start; i < bytes.size(); i += 2) {
        uint32_t code = Unit16(bytes, i, bigEndian);
        if (code >= 0xD800 && code <= 0xDBFF && i + 3 < bytes.size()) {
            const uint32_t low = Unit16(bytes, i + 2, bigEndian);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) +
                // 0x200 = 0x1F600. The extra step of 2 passes over the low half.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // A joined pair is at least 0x10000 by now, so what is still in this range is a high half
        // without its low half, or a low half on its own.
        if (code >= 0xD800 && code <= 0xDFFF) throw HostError(file + ": a lone UTF-16 surrogate");
        AppendUtf8(out, code);
    }
    return out;
}

// The encoding a declaration names, lower case; empty without one.
std::string DeclaredEncoding(const std::string& bytes) {
    if (bytes.compare(0, 5, "<?xml") != 0) return "";
    // The name counts only if it lies wholly before this "?>"; the word "encoding" further down in
    // the document is ignored.
    const size_t end = bytes.find("?>");
    const size_t at = bytes.find("encoding", 0);
    if (end == std::string::npos || at == std::string::npos || at > end) return "";
    const size_t quote = bytes.find_first_of("\"'", at);
    if (quote == std::string::npos || quote > end) return "";
    const size_t close = bytes.find(bytes[quote], quote + 1);
    if (close == std::string::npos || close > end) return "";
    std::string name = bytes.substr(quote + 1, close - quote - 1);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

}  // namespace

XmlText DecodeXml(const std::string& bytes, const std::string& file) {
    XmlText text;
    // Past the end this gives 0x100, which no byte equals, so empty and very short files need no
    // length checks and drop to the last branch.
    const auto at = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u; };
    if (at(0) == 0xFF && at(1) == 0xFE) {
        // Decoding starts at 2 so that the mark stays out of the text; the flag alone remembers
        // it.
        text = {XmlEncoding::Utf16LittleEndian, true, FromUtf16(bytes, 2, false, file)};
    } else if (at(0) == 0xFE && at(1) == 0xFF) {
        text = {XmlEncoding::Utf16BigEndian, true, FromUtf16(bytes, 2, true, file)};
    } else if (at(0) == '<' && at(1) == 0 && at(2) == '?' && at(3) == 0) {
        text = {XmlEncoding::Utf16LittleEndian, false, FromUtf16(bytes, 0, false, file)};
    } else if (at(0) == 0 && at(1) == '<' && at(2) == 0 && at(3) == '?') {
        text = {XmlEncoding::Utf16BigEndian, false, FromUtf16(bytes, 0, true, file)};
    } else {
        const std::string declared = DeclaredEncoding(bytes);
        if (declared == "iso-8859-1" || declared == "latin1" || declared == "iso_8859-1" || declared == "l1") {
            text.encoding = XmlEncoding::Latin1;
            // Latin-1 bytes are the code points of the same number, so each one converts by
            // itself.
            for (unsigned char c : bytes) AppendUtf8(text.utf8, c);
            return text;
        }
        if (!declared.empty() && declared != "utf-8" && declared != "utf8" && declared != "us-ascii" &&
            declared != "ascii")
            throw HostError(file + ": the encoding " + declared +
                            " is not one the host writes (UTF-8, ISO-8859-1, UTF-16); convert the file to UTF-8");
        text.utf8 = bytes;
    }
    return text;
}

std::string EncodeXml(const std::string& utf8, XmlEncoding encoding, bool byteOrderMark, const std::string& file) {
    if (encoding == XmlEncoding::Utf8) return utf8;
    const bool bigEndian = encoding == XmlEncoding::Utf16BigEndian;
    std::string out;
    auto unit = [&](uint32_t u) {
        out += static_cast<char>(bigEndian ? u >> 8 : u & 0xFF);
        out += static_cast<char>(bigEndian ? u & 0xFF : u >> 8);
    };
    // The mark goes through unit() like any other character, so its bytes come out in the file's
    // order: FF FE or FE FF.
    if (encoding != XmlEncoding::Latin1 && byteOrderMark) unit(0xFEFF);
    // The loop has no step of its own: NextUtf8 moves `i`, and its failure throws, so the loop
    // cannot stand still.
    for (size_t i = 0; i < utf8.size();) {
        uint32_t code = 0;
        if (!NextUtf8(utf8, i, code)) throw HostError(file + ": text that is not UTF-8 cannot be written back");
        if (encoding == XmlEncoding::Latin1) {
            if (code > 0xFF) throw HostError(file + ": a character beyond ISO-8859-1 cannot be written into the file");
            out += static_cast<char>(code);
        } else if (code >= 0x10000) {
            // The reverse of the joining in FromUtf16: 0x1F600 less 0x10000 is 0xF600, whose upper
            // ten bits give D83D and lower ten DE00.
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
    }
    return out;
}

}  // namespace host
