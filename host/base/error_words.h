// A std::error_code in the host's words: the system's errno values through
// SystemWords, a Windows error code as the Windows host words it.
#pragma once

#include <string>
#include <system_error>

#include "platform/system_words.h"
#if defined(_WIN32)
#include "base/windows_files.h"
#endif

namespace host {

inline std::string ErrorCodeWords(const std::error_code& ec) {
#if defined(_WIN32)
    if (ec.category() != std::generic_category()) return windows::ErrorText(static_cast<unsigned long>(ec.value()));
#endif
    return targeton::SystemWords(ec.value());
}

}  // namespace host
