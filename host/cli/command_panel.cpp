// `targeton panel` (Windows): a preset edited in the plug-in's settings panel.
#include <memory>

#include "cli/commands.h"
#include "cli/panel_window.h"
#include "cli/preset_options.h"

namespace host {

Commands AddPanelCommand(CLI::App& app) {
    auto options = std::make_shared<PresetOptions>();
    auto* panel = app.add_subcommand("panel", "edit a preset in the plug-in's settings panel; saved when closed");
    AddPresetOptions(panel, *options, false);
    return {{panel, [options] {
                 PluginLibrary library(options->plugin);
                 return RunPanelWindow(library, options->Choice());
             }}};
}

}  // namespace host
