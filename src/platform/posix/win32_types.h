// The handful of Win32 types that the profile and registry functions use.
#pragma once

#include <cstdint>

#include "targeton/plugin.h"  // HKEY and the predefined roots

using BOOL = int;
using INT = int;
using UINT = unsigned int;
using DWORD = uint32_t;
using LONG = int32_t;
using BYTE = uint8_t;
using LPCSTR = const char*;
using LPSTR = char*;
using LPVOID = void*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
