#include "plugin/plugin_library.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {
namespace {

#if defined(_WIN32)
constexpr const char* kLibraryName = "targeton.dll";
#else
constexpr const char* kLibraryName = "libtargeton.so";
#endif

std::filesystem::path ProgramDirectory() {
#if defined(_WIN32)
    char buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    return std::filesystem::path(std::string(buffer, n)).parent_path();
#else
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
#endif
}

void* Open(const std::string& file, std::string& error) {
#if defined(_WIN32)
    void* m = LoadLibraryA(file.c_str());
    if (!m) error = "cannot load " + file + " (error " + std::to_string(GetLastError()) + ")";
    return m;
#else
    void* m = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m) error = dlerror();
    return m;
#endif
}

}  // namespace

static void CloseModule(void* module) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(module));
#else
    dlclose(module);
#endif
}

PluginLibrary::PluginLibrary(const std::string& explicitPath) : module(nullptr, CloseModule) {
    std::string chosen = explicitPath;
    if (chosen.empty()) {
        if (const char* env = std::getenv("TARGETON_PLUGIN"); env && *env) chosen = env;
    }
    if (chosen.empty()) {
        // Beside the program, then where it was installed.
        const std::string beside = (ProgramDirectory() / kLibraryName).string();
        // The installed layout, found relative to the program so that an
        // installed tree can move, then the directory it was installed to.
        const std::string relocated =
            (ProgramDirectory() / TARGETON_RELATIVE_LIBDIR / kLibraryName).lexically_normal().string();
        std::string installed = (std::filesystem::path(TARGETON_INSTALLED_LIBDIR) / kLibraryName).string();
        if (std::filesystem::exists(relocated)) installed = relocated;
        chosen = std::filesystem::exists(beside) ? beside : installed;
        if (!std::filesystem::exists(chosen))
            throw HostError(std::string("cannot find the plug-in library: looked for ") + beside + " and " + installed);
    }
    std::string error;
    module.reset(Open(chosen, error));
    if (!module) throw HostError(error);
    path = chosen;

    Bind(PlugInInfo, "PlugInInfo");
    info.Size = sizeof info;
    if (PlugInInfo(&info) != 1) throw HostError(path + ": the library does not accept this host's information record");
    // The same major version, and at least the minor one this host was built for.
    if (TARGETON_INTERFACE_MAJOR(info.Version) != TARGETON_INTERFACE_MAJOR(TARGETON_INTERFACE_VERSION) ||
        TARGETON_INTERFACE_MINOR(info.Version) < TARGETON_INTERFACE_MINOR(TARGETON_INTERFACE_VERSION)) {
        char version[16], mine[16];
        std::snprintf(version, sizeof version, "0x%08X", info.Version);
        std::snprintf(mine, sizeof mine, "0x%08X", TARGETON_INTERFACE_VERSION);
        throw HostError(path + ": interface version " + version + " is not known to this host (it speaks " + mine +
                        ")");
    }
#define TARGETON_BIND(name) Bind(name, #name);
    TARGETON_ENTRY_POINTS(TARGETON_BIND)
#undef TARGETON_BIND
}

void* PluginLibrary::Symbol(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module.get()), name));
#else
    return dlsym(module.get(), name);
#endif
}

template <typename F>
void PluginLibrary::Bind(F& function, const char* name) {
    function = reinterpret_cast<F>(Symbol(name));
    if (function == nullptr) throw HostError(path + ": the library does not export " + name);
}

}  // namespace host
