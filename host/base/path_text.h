// Paths as the host carries them: UTF-8 text everywhere, from the command line
// to the messages. Windows names files in UTF-16; the conversion is made here
// and nowhere else. A Windows name may hold an unpaired surrogate (NTFS allows
// any 16-bit unit but 0): it travels as its three-byte form (WTF-8), so that
// every name the system gives comes back to the same file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// UTF-16 of `text`; none when `text` is not UTF-8 (unpaired surrogates in
// their three-byte form taken as above).
std::optional<std::u16string> Utf16FromUtf8(std::string_view text);
// UTF-8 of `text`, unpaired surrogates in their three-byte form.
std::string Utf8FromUtf16(std::u16string_view text);

// A file system path from the host's UTF-8 text, and back: on Windows through
// UTF-16 (a std::string given to std::filesystem there is read in the ANSI
// code page), elsewhere the bytes as they are. Throws HostError for text that
// is not UTF-8 on Windows.
std::filesystem::path PathFromText(const std::string& text);
std::string TextFromPath(const std::filesystem::path& path);

#if defined(_WIN32)
std::wstring WideFromUtf8(const std::string& text);  // throws HostError as PathFromText
std::string Utf8FromWide(std::wstring_view text);
#endif

}  // namespace host
