// The Targeton library as this host uses it: loaded at run time, every entry
// point looked up by its plain name, the interface version checked first.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "targeton/plugin.h"

namespace host {

struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command line that names something impossible (exit status 2, not 1).
struct UsageError : HostError {
    using HostError::HostError;
};

class PluginLibrary {
public:
    // Loads from, in this order: `explicitPath` when not empty, the
    // TARGETON_PLUGIN environment variable, the library beside this program,
    // the installed library directory. Throws HostError with a one-line reason.
    explicit PluginLibrary(const std::string& explicitPath);
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const std::string& Path() const { return path; }
    const PlugInInfoRecord& Info() const { return info; }

#define TARGETON_POINTER(name) TARGETON_##name##_FN name = nullptr;
    TARGETON_ENTRY_POINTS(TARGETON_POINTER)
#undef TARGETON_POINTER

private:
    void* Symbol(const char* name) const;
    template <typename F>
    void Bind(F& function, const char* name);

    std::unique_ptr<void, void (*)(void*)> module;
    std::string path;
    PlugInInfoRecord info{};
};

// An instance owned by this host, released through the library's Free.
class Instance {
public:
    Instance(const PluginLibrary& library, EffectInstance* instance) : library(&library), instance(instance) {}
    ~Instance() {
        if (instance) library->Free(instance);
    }
    Instance(Instance&& other) noexcept : library(other.library), instance(other.instance) { other.instance = nullptr; }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    EffectInstance* Get() const { return instance; }

private:
    const PluginLibrary* library;
    EffectInstance* instance;
};

}  // namespace host
