// `targeton panel` (Windows): a top-level window with the plug-in's settings
// panel for a preset, showing the values as they change and saving them back
// to the same storage when the window closes.
#pragma once

#include "plugin/plugin_library.h"
#include "presets/preset_choice.h"

namespace host {

int RunPanelWindow(const PluginLibrary& library, const PresetChoice& preset);

}  // namespace host
