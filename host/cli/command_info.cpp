// `targeton info`: the plug-in's name, vendor, versions and library.
#include <cstdio>

#include "cli/commands.h"
#include "cli/preset_options.h"
#include "plugin/plugin_library.h"

namespace host {
namespace {

// Loads the plug-in library and prints its own record of itself, behind a subcommand whose handler
// shares the parsed plug-in option.
int Info(const std::string& plugin) {
    PluginLibrary library(plugin);
    const PlugInInfoRecord& info = library.Info();
    // The version line is a constant of this build, while the interface number comes from the
    // loaded library, padded to eight hex digits: 16 prints as 0x00000010.
    std::printf("name:      %s\nvendor:    %s\nversion:   %s\ninterface: 0x%08X\nlibrary:   %s\n", info.Name,
                info.Vendor, TARGETON_PACKAGE_VERSION, info.Version, library.Path().c_str());
    return 0;
}

}  // namespace

Commands AddInfoCommand(CLI::App& app) {
    auto plugin = std::make_shared<std::string>();
    auto* info = app.add_subcommand("info", "show the plug-in's name, vendor, interface version and library");
    AddPluginOption(info, *plugin);
    return {{info, [plugin] { return Info(*plugin); }}};
}

}  // namespace host
