// The Targeton library as this host uses it: loaded at run time, every entry
// point looked up by its plain name, the interface version checked first.
// Only Instance (instance.h) calls the entry points.
#pragma once

#include <memory>
#include <string>

#include "base/errors.h"
#include "targeton/plugin.h"

namespace host {

class PluginLibrary {
public:
    // Loads from, in this order: `explicitPath` when not empty, the
    // TARGETON_PLUGIN environment variable, the library beside this program,
    // the installed plug-in directory (on Linux lib/targeton/: first as seen
    // from this program, so that a moved install works, then where it was
    // installed). Throws HostError with a one-line reason.
    // On Windows the library is loaded by its full name, and what it needs
    // from its own directory and the system's, never from the current
    // directory or PATH; `explicitPath` and the variable are UTF-8 text.
    explicit PluginLibrary(const std::string& explicitPath);
    // Once, at start-up, before any library is loaded (Windows: every later
    // load by a bare name searches the program's and the system's
    // directories only; elsewhere nothing).
    static void RestrictLibrarySearch();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const std::string& Path() const { return path; }
    const PlugInInfoRecord& Info() const { return info; }

private:
    friend class Instance;  // the one caller of the entry points
#define TARGETON_POINTER(name) TARGETON_##name##_FN name = nullptr;
    TARGETON_ENTRY_POINTS(TARGETON_POINTER)
#undef TARGETON_POINTER

    void* Symbol(const char* name) const;
    template <typename F>
    void Bind(F& function, const char* name);

    std::unique_ptr<void, void (*)(void*)> module;
    std::string path;
    PlugInInfoRecord info{};
};

}  // namespace host
