#include "plugin/plugin_library.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/path_text.h"

#if defined(_WIN32)
#include <windows.h>

#include "base/windows_files.h"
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
    // Any length, any script: the wide name, grown until it fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return std::filesystem::path(buffer.substr(0, n)).parent_path();
        buffer.resize(buffer.size() * 2);
    }
#else
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
#endif
}

bool Exists(const std::filesystem::path& file);

#if !defined(_WIN32)
// The dynamic loader's reason ("NAME: cannot open shared object file: ...",
// "...: wrong ELF class: ELFCLASS32") in the host's words, with what to do.
std::string LoadFailureWords(const std::string& file, const std::string& loader) {
    const std::string hint = ": give --plugin the plug-in library (libtargeton.so) or set TARGETON_PLUGIN";
    if (!Exists(PathFromText(file))) return file + ": there is no such file" + hint;
    const size_t cannotOpen = loader.find(": cannot open shared object file");
    if (cannotOpen != std::string::npos && loader.compare(0, cannotOpen, file) != 0)
        return file + ": a library it needs is missing (" + loader.substr(0, cannotOpen) +
               "): install it, or give another plug-in library";
    if (loader.find("wrong ELF class") != std::string::npos || loader.find("machine") != std::string::npos)
        return file + ": built for another architecture" + hint;
    if (loader.find("undefined symbol") != std::string::npos)
        return file + ": it needs a symbol no loaded library has: give a plug-in library built for this system";
    return file + ": not a library this program can load" + hint;
}
#endif

void* Open(const std::filesystem::path& file, std::string& error) {
#if defined(_WIN32)
    // By its full name, and its dependencies from its own directory and the
    // system's only: never from the current directory or PATH.
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(file, ec);
    void* m = LoadLibraryExW((ec ? file : full).c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) {
        const DWORD code = GetLastError();
        error = "cannot load " + TextFromPath(file) + " (error " + std::to_string(code) +
                (code == ERROR_MOD_NOT_FOUND ? ": it, or a library it needs, is not there" : "") +
                (code == ERROR_BAD_EXE_FORMAT ? ": not a library for this program's architecture" : "") + ")";
    }
    return m;
#else
    void* m = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m) error = LoadFailureWords(TextFromPath(file), dlerror());
    return m;
#endif
}

// The TARGETON_PLUGIN variable, as UTF-8 text; empty when not set.
std::string PluginVariable() {
#if defined(_WIN32)
    const wchar_t* value = _wgetenv(L"TARGETON_PLUGIN");
    return value ? Utf8FromWide(value) : std::string();
#else
    const char* value = std::getenv("TARGETON_PLUGIN");
    return value ? value : std::string();
#endif
}

bool Exists(const std::filesystem::path& file) {
#if defined(_WIN32)
    // By the long form: an install directory deeper than MAX_PATH is found too.
    return windows::StatusOf(TextFromPath(file)).type != std::filesystem::file_type::not_found;
#else
    std::error_code ignored;
    return std::filesystem::exists(file, ignored);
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

void PluginLibrary::RestrictLibrarySearch() {
#if defined(_WIN32)
    // Whatever loads a library by a bare name later (the system's own code
    // included) searches the program's directory and the system's only.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
#endif
}

PluginLibrary::PluginLibrary(const std::string& explicitPath) : module(nullptr, CloseModule) {
    std::string chosenText = explicitPath;
    if (chosenText.empty()) chosenText = PluginVariable();
    std::filesystem::path chosen = PathFromText(chosenText);
    if (chosenText.empty()) {
        // Beside the program, then where it was installed.
        const std::filesystem::path beside = ProgramDirectory() / kLibraryName;
        // The installed layout, found relative to the program so that an
        // installed tree can move, then the directory it was installed to.
        const std::filesystem::path relocated =
            (ProgramDirectory() / TARGETON_RELATIVE_LIBDIR / kLibraryName).lexically_normal();
        std::filesystem::path installed = PathFromText(TARGETON_INSTALLED_LIBDIR) / kLibraryName;
        if (Exists(relocated)) installed = relocated;
        chosen = Exists(beside) ? beside : installed;
        if (!Exists(chosen))
            throw HostError("cannot find the plug-in library: looked for " + TextFromPath(beside) + " and " +
                            TextFromPath(installed));
    }
    std::string error;
    module.reset(Open(chosen, error));
    if (!module) throw HostError(error);
    path = TextFromPath(chosen);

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
