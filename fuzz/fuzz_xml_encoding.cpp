// Arbitrary bytes as an XML preset file's text, through the encoding
// detection. Checks: no crash; bytes that decode give back exactly the same
// bytes when encoded again in the encoding (and byte order mark) found, and
// the UTF-8 text found is itself UTF-8 for every encoding but a UTF-8 file's
// own bytes, which are kept as they are.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/errors.h"
#include "presets/xml_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    host::XmlText text;
    try {
        text = host::DecodeXml(bytes, "p.xml");
    } catch (const host::HostError&) {
        return 0;
    }
    if (text.encoding == host::XmlEncoding::Utf8) {
        if (text.utf8 != bytes || text.byteOrderMark) std::abort();
    }
    std::string again;
    try {
        again = host::EncodeXml(text.utf8, text.encoding, text.byteOrderMark, "p.xml");
    } catch (const host::HostError&) {
        // Only a UTF-8 file's own bytes may be other than UTF-8; those are
        // written as they are, never encoded.
        std::abort();
    }
    if (again != bytes) std::abort();
    return 0;
}
