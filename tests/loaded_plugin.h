// The plug-in library loaded at run time, as a host loads it: every entry point
// looked up by its plain exported name.
#pragma once

#include <string>

#include "targeton/plugin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

class LoadedPlugin {
public:
    LoadedPlugin() {
#if defined(_WIN32)
        module = LoadLibraryA("targeton.dll");  // beside the test program
#else
        module = dlopen(TARGETON_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
#endif
        if (module == nullptr) return;
#define TARGETON_BIND(name) Bind(name, #name);
        TARGETON_ENTRY_POINTS(TARGETON_BIND)
#undef TARGETON_BIND
    }
    ~LoadedPlugin() {
        if (module == nullptr) return;
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(module));
#else
        dlclose(module);
#endif
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    bool Loaded() const { return module != nullptr && missing.empty(); }
    const std::string& Missing() const { return missing; }

    void* Module() const { return module; }

    void* Symbol(const char* name) const {
#if defined(_WIN32)
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
        return dlsym(module, name);
#endif
    }

#define TARGETON_POINTER(name) TARGETON_##name##_FN name = nullptr;
    TARGETON_ENTRY_POINTS(TARGETON_POINTER)
#undef TARGETON_POINTER

private:
    template <typename F>
    void Bind(F& function, const char* name) {
        function = reinterpret_cast<F>(Symbol(name));
        if (function == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
    }

    void* module = nullptr;
    std::string missing;
};

// The one loaded library of a test program.
inline LoadedPlugin& Plugin() {
    static LoadedPlugin plugin;
    return plugin;
}
