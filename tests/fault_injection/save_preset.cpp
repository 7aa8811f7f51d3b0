// Stores a preset through the library's own SavePreset, loaded as any host
// loads it, with none of the reference host's checks around it: so the fault
// injection reaches the library's profile and registry layer alone.
//   save_preset SOURCE.ini SECTION ini FILE.ini SECTION
//   save_preset SOURCE.ini SECTION registry KEY      (below HKEY_CURRENT_USER)
// The values come from the source section. Exit status 0 when SavePreset
// returned 1, else 1; 2 for a wrong command line or a library that does not load.
#include <cstdio>
#include <string>

#include "loaded_plugin.h"

int main(int argc, char** argv) {
    const std::string storage = argc > 3 ? argv[3] : "";
    if (!((storage == "ini" && argc == 6) || (storage == "registry" && argc == 5))) {
        std::fprintf(stderr, "usage: save_preset SOURCE.ini SECTION (ini FILE SECTION | registry KEY)\n");
        return 2;
    }
    LoadedPlugin plugin;
    if (!plugin.Loaded()) {
        std::fprintf(stderr, "save_preset: cannot load %s: %s\n", TARGETON_LIBRARY_PATH, plugin.Missing().c_str());
        return 2;
    }
    EffectInstance* instance = nullptr;
    if (plugin.Initialize(argv[1], argv[2], nullptr, &instance) != 1) return 2;
    const uint32_t saved = storage == "ini" ? plugin.SavePreset(argv[4], argv[5], nullptr, instance)
                                            : plugin.SavePreset(nullptr, argv[4], HKEY_CURRENT_USER, instance);
    plugin.Free(instance);
    if (saved != 1) std::fprintf(stderr, "save_preset: SavePreset returned %u\n", saved);
    return saved == 1 ? 0 : 1;
}
