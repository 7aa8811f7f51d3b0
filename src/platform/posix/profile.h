// Profile-file functions with the names, signatures and documented behaviour of
// the Win32 8-bit variants, over INI files that we own.
//
// What differs from the platform, on purpose:
//  - A change is written to a temporary file in the same directory, flushed and
//    renamed over the original: a crash or a full disk leaves the old file whole.
//    An advisory lock on "<file>.lock" serialises writers in different
//    processes.
//  - Every line that a change does not touch stays byte for byte: comments,
//    blank lines, unknown lines, a UTF-8 byte order mark, the file's line ends.
//  - Lines of any length are read; only the caller's buffer cuts text.
//  - Relative paths are relative to the current directory.
//  - Keys, values and section names holding CR or LF are refused (FALSE): they
//    would add lines to the file.
// Section and key names match without regard to ASCII case; a write keeps the
// stored spelling. New files are written without BOM, with CRLF line ends.
#pragma once

#include "platform/posix/win32_types.h"

// The integer of the entry's text by the atoi rules, kept to its low 32 bits;
// `defaultValue` when the entry is missing or its text is empty.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);

// Copies the entry's text (surrounding quotes and trailing blanks dropped), or
// `defaultValue` when the entry is missing, into `buffer`, cut to size - 1
// characters and terminated. Returns the number of characters copied. Listing
// sections or keys (null section or key) is not supported: returns 0.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                               LPCSTR fileName);

// Copies the file's section names into `buffer`, each terminated by a NUL, the
// list by a second NUL. Returns the characters copied without the last NUL; a
// list cut to fit the buffer returns size - 2. A missing file lists nothing.
DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR fileName);

// Reads the bytes written by WritePrivateProfileStructA: TRUE when the entry
// holds exactly `size` bytes and their checksum; `buffer` is written only then.
BOOL GetPrivateProfileStructA(LPCSTR section, LPCSTR key, LPVOID buffer, UINT size, LPCSTR fileName);

// Creates or replaces the entry (leading blanks of the value dropped), creating
// the section and the file as needed. A null value removes the entry, a null
// key the whole section. FALSE when the file cannot be written.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);

// Stores `size` bytes as upper-case hexadecimal followed by a checksum byte
// (the sum of the bytes modulo 256), the platform's form.
BOOL WritePrivateProfileStructA(LPCSTR section, LPCSTR key, LPVOID buffer, UINT size, LPCSTR fileName);
