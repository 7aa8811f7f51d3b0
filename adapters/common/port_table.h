// The plug-ins and their ports, described once. The LADSPA descriptors, the
// LV2 bundle's data (manifest.ttl, targeton.ttl and presets.ttl, written from
// this table at build time) and the connections that PluginPorts makes all
// come from here, so the formats cannot disagree about a port. A port's index
// is its position in its plug-in's list, the same in both formats.
//
// Names: hosts derive control names from an LV2 port's symbol and a LADSPA
// port's name. GStreamer turns `left_target` into the property `left-target`
// and "Left target (%)" into `left-target` too (it drops what stands in
// brackets, lower-cases and puts `-` for the rest), so the symbol and the
// LADSPA name of a control are chosen to give the same name there.
#pragma once

#include <cstdint>
#include <span>

#include "targeton/plugin.h"

namespace targeton::adapters {

enum class PortKind : uint8_t { Control, Audio };
enum class PortDirection : uint8_t { Input, Output };
// The effect's controls, as PluginPorts holds them.
enum class Control : uint8_t { LeftTarget, RightTarget, Lock };
inline constexpr uint8_t kControlCount = 3;
enum class PortUnit : uint8_t { None, Percent };
// An audio port's place in its plug-in's channel group (LV2 port groups: the
// stereo plug-in's ports are pg:left / pg:right of a pg:StereoGroup, the mono
// plug-in's pg:center of a pg:MonoGroup; GStreamer offers only grouped
// plug-ins with more than one channel as audio filters).
enum class ChannelRole : uint8_t { Center, Left, Right };

struct PortDescription {
    PortKind kind = PortKind::Audio;
    PortDirection direction = PortDirection::Input;
    Control control = Control::LeftTarget;   // what a control port sets
    uint8_t channel = 0;                     // an audio port's channel
    ChannelRole role = ChannelRole::Center;  // and its place in the channel group
    const char* symbol = nullptr;
    const char* lv2Name = nullptr;
    const char* ladspaName = nullptr;
    // Control ports only. LADSPA reads no range of a toggle; LV2 gives it 0..1.
    float minimum = 0.0f, maximum = 0.0f, defaultValue = 0.0f;
    bool integer = false, toggled = false;
    PortUnit unit = PortUnit::None;
};

constexpr PortDescription TargetPort(Control control, const char* symbol, const char* lv2Name, const char* ladspaName) {
    return {.kind = PortKind::Control,
            .control = control,
            .symbol = symbol,
            .lv2Name = lv2Name,
            .ladspaName = ladspaName,
            .minimum = static_cast<float>(TARGETON_TARGET_MIN),
            .maximum = static_cast<float>(TARGETON_TARGET_MAX),
            .defaultValue = static_cast<float>(TARGETON_TARGET_DEFAULT),
            .integer = true,
            .unit = PortUnit::Percent};
}

constexpr PortDescription LockPort(const char* symbol, const char* name) {
    return {.kind = PortKind::Control,
            .control = Control::Lock,
            .symbol = symbol,
            .lv2Name = name,
            .ladspaName = name,
            .maximum = 1.0f,
            .toggled = true};
}

constexpr PortDescription AudioPort(PortDirection direction, uint8_t channel, ChannelRole role, const char* symbol,
                                    const char* lv2Name, const char* ladspaName) {
    return {.direction = direction,
            .channel = channel,
            .role = role,
            .symbol = symbol,
            .lv2Name = lv2Name,
            .ladspaName = ladspaName};
}

// Controls first, then inputs, then outputs.
inline constexpr PortDescription kMonoPorts[] = {
    TargetPort(Control::LeftTarget, "target", "Target", "Target (%)"),
    AudioPort(PortDirection::Input, 0, ChannelRole::Center, "in", "In", "Input"),
    AudioPort(PortDirection::Output, 0, ChannelRole::Center, "out", "Out", "Output"),
};

inline constexpr PortDescription kStereoPorts[] = {
    TargetPort(Control::LeftTarget, "left_target", "Left target", "Left target (%)"),
    TargetPort(Control::RightTarget, "right_target", "Right target", "Right target (%)"),
    LockPort("lock", "Lock"),
    AudioPort(PortDirection::Input, 0, ChannelRole::Left, "in_l", "In L", "Input L"),
    AudioPort(PortDirection::Input, 1, ChannelRole::Right, "in_r", "In R", "Input R"),
    AudioPort(PortDirection::Output, 0, ChannelRole::Left, "out_l", "Out L", "Output L"),
    AudioPort(PortDirection::Output, 1, ChannelRole::Right, "out_r", "Out R", "Output R"),
};

// A setting that the LV2 bundle offers as a preset of each plug-in (the mono
// plug-in takes `left` as its target). LADSPA has no presets.
struct PresetDescription {
    const char* slug;  // the last part of the preset's URI: <plug-in URI>:preset:<slug>
    const char* label;
    uint32_t left, right;
    bool lock;
};

// The factory settings first; -1 dBFS is 89 % (0.891), the nearest whole
// percent below it.
inline constexpr PresetDescription kPresets[] = {
    {"factory", "Factory settings", TARGETON_TARGET_DEFAULT, TARGETON_TARGET_DEFAULT, false},
    {"broadcast", "Broadcast -1 dBFS", 89, 89, true},
    {"full-scale", "Full scale 100 %", 100, 100, true},
    {"quiet-voice", "Quiet voice 50 %", 50, 50, true},
};
inline constexpr const char* kPresetBankUri = "urn:targeton:presets";

constexpr bool PresetsWithinTheTargetRange() {
    for (const PresetDescription& preset : kPresets)
        if (preset.left > TARGETON_TARGET_MAX || preset.right > TARGETON_TARGET_MAX) return false;
    return true;
}
static_assert(PresetsWithinTheTargetRange());

struct PluginDescription {
    uint16_t channels;
    const char* lv2Uri;
    unsigned long ladspaId;
    const char* ladspaLabel;
    // The names hosts list the plug-in under. Hosts that offer both formats
    // (Audacity, Ardour) list them side by side, some with nothing else to
    // tell them apart (Audacity makes one scripting command of a name): the
    // name says which format it is.
    const char* lv2Name;
    const char* ladspaName;
    const char* comment;  // LV2's description of the plug-in
    std::span<const PortDescription> ports;
};

inline constexpr const char* kMaker = "Brenmoor Ltd";
inline constexpr const char* kLicense = "MIT";
inline constexpr const char* kLicenseUri = "http://opensource.org/licenses/MIT";

// In the order of both formats' descriptor functions.
inline constexpr PluginDescription kPlugins[] = {
    {1, "urn:targeton:mono", 0x54A801, "targeton_mono", "Targeton LV2 (mono)", "Targeton LADSPA (mono)",
     "Tracks the running peak and scales every sample so that the peak lands on the target level (percent of full "
     "scale).",
     kMonoPorts},
    {2, "urn:targeton:stereo", 0x54A802, "targeton_stereo", "Targeton LV2 (stereo)", "Targeton LADSPA (stereo)",
     "Tracks the running peak of each channel and scales every sample so that the peak lands on the channel's target "
     "level (percent of full scale). With lock on, the right target follows the left.",
     kStereoPorts},
};

}  // namespace targeton::adapters
