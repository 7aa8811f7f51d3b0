// Registry functions with the names, signatures and result codes of the Win32
// 8-bit variants, over a registry of our own.
//
// Each predefined root (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
// HKEY_CLASSES_ROOT) is kept in "<ROOT NAME>.reg" in the registry editor's
// export format (REGEDIT4), in $TARGETON_REGISTRY_DIR, else
// $XDG_CONFIG_HOME/targeton/registry, else ~/.config/targeton/registry.
//  - A root is read when first used. Changes are visible to every handle of the
//    process at once and written to the file when the handle that made them is
//    closed: under an advisory lock on "<file>.lock", the file is read again,
//    the handle's changes are applied, and the result replaces the file
//    crash-safely (temporary file, flush, rename). So processes that change
//    different keys at once keep each other's values.
//  - Access masks are honoured: creating a subkey needs KEY_CREATE_SUB_KEY,
//    setting a value KEY_SET_VALUE, querying KEY_QUERY_VALUE
//    (ERROR_ACCESS_DENIED otherwise). A handle to a key deleted meanwhile fails
//    with ERROR_KEY_DELETED.
//  - A malformed file is never overwritten: every call on that root fails with
//    ERROR_BADDB until the file is fixed.
// Key and value names match without regard to ASCII case and keep their first
// spelling. The functions serialise on a mutex of this layer, as the platform
// serialises its registry calls.
#pragma once

#include "platform/posix/win32_types.h"

using REGSAM = DWORD;
using PHKEY = HKEY*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPSECURITY_ATTRIBUTES = void*;

inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_CANTWRITE = 1013;
inline constexpr LONG ERROR_KEY_DELETED = 1018;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                     LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
// Copies the value's data when *size is large enough; ERROR_MORE_DATA (data
// untouched, *size the needed size) when not; null data asks for the size.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some);
// written at once.
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
LONG RegCloseKey(HKEY key);

#include <string>

namespace targeton::posix {

// The file that holds a predefined root ("" for another handle).
std::string RegistryRootFile(HKEY root);

// Why the root's file is refused as malformed ("<file>: line 7: a value
// without ="), or "" when it is well formed or missing. For messages to people:
// the functions above only answer ERROR_BADDB.
std::string RegistryFileProblem(HKEY root);

}  // namespace targeton::posix
