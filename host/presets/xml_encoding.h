// The text encodings of XML preset files, so that a file is changed in its
// own encoding: read into UTF-8 for the parser and the splice, written back
// in the encoding (and with the byte order mark) it came in.
#pragma once

#include <string>

namespace host {

enum class XmlEncoding { Utf8, Latin1, Utf16LittleEndian, Utf16BigEndian };

struct XmlText {
    XmlEncoding encoding = XmlEncoding::Utf8;
    bool byteOrderMark = false;  // UTF-16 only: a UTF-8 file keeps its mark in its text
    std::string utf8;            // the file's text in UTF-8
};

// The file's bytes as UTF-8, with the encoding they came in: from a UTF-16
// byte order mark or the first bytes of "<?xml", else the declaration's
// encoding (UTF-8 or ASCII where there is none). Throws HostError (naming
// `file`) for an encoding the host does not write or bytes that are not text
// in theirs.
XmlText DecodeXml(const std::string& bytes, const std::string& file);

// UTF-8 text back into `encoding` (with a byte order mark when asked). Throws
// HostError when a character has no form there (Latin-1 holds U+0000..U+00FF).
std::string EncodeXml(const std::string& utf8, XmlEncoding encoding, bool byteOrderMark, const std::string& file);

}  // namespace host
