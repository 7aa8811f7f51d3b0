// The plug-ins and their ports, described once. The LADSPA descriptors, the
// LV2 bundle's data (targeton.ttl and manifest.ttl, written from this table at
// build time) and the connections that PluginPorts makes all come from here,
// so the formats cannot disagree about a port. A port's index is its position
// in its plug-in's list, the same in both formats.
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

struct PortDescription {
    PortKind kind = PortKind::Audio;
    PortDirection direction = PortDirection::Input;
    Control control = Control::LeftTarget;  // what a control port sets
    uint8_t channel = 0;                    // an audio port's channel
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

constexpr PortDescription AudioPort(PortDirection direction, uint8_t channel, const char* symbol, const char* lv2Name,
                                    const char* ladspaName) {
    return {.direction = direction, .channel = channel, .symbol = symbol, .lv2Name = lv2Name, .ladspaName = ladspaName};
}

// Controls first, then inputs, then outputs.
inline constexpr PortDescription kMonoPorts[] = {
    TargetPort(Control::LeftTarget, "target", "Target", "Target (%)"),
    AudioPort(PortDirection::Input, 0, "in", "In", "Input"),
    AudioPort(PortDirection::Output, 0, "out", "Out", "Output"),
};

inline constexpr PortDescription kStereoPorts[] = {
    TargetPort(Control::LeftTarget, "left_target", "Left target", "Left target (%)"),
    TargetPort(Control::RightTarget, "right_target", "Right target", "Right target (%)"),
    LockPort("lock", "Lock channels"),
    AudioPort(PortDirection::Input, 0, "in_l", "In L", "Input L"),
    AudioPort(PortDirection::Input, 1, "in_r", "In R", "Input R"),
    AudioPort(PortDirection::Output, 0, "out_l", "Out L", "Output L"),
    AudioPort(PortDirection::Output, 1, "out_r", "Out R", "Output R"),
};

struct PluginDescription {
    uint16_t channels;
    const char* lv2Uri;
    unsigned long ladspaId;
    const char* ladspaLabel;
    const char* name;
    const char* comment;  // LV2's description of the plug-in
    std::span<const PortDescription> ports;
};

inline constexpr const char* kMaker = "Brenmoor Ltd";
inline constexpr const char* kLicense = "MIT";
inline constexpr const char* kLicenseUri = "http://opensource.org/licenses/MIT";

// In the order of both formats' descriptor functions.
inline constexpr PluginDescription kPlugins[] = {
    {1, "urn:targeton:mono", 0x54A801, "targeton_mono", "Targeton (mono)",
     "Tracks the running peak and scales every sample so that the peak lands on the target level (percent of full "
     "scale).",
     kMonoPorts},
    {2, "urn:targeton:stereo", 0x54A802, "targeton_stereo", "Targeton (stereo)",
     "Tracks the running peak of each channel and scales every sample so that the peak lands on the channel's target "
     "level (percent of full scale). With lock on, the right target follows the left.",
     kStereoPorts},
};

}  // namespace targeton::adapters
