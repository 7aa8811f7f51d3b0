// The plug-in's streams for one channel layout: the plug-in is a stereo
// effect, so a file of more channels goes through an instance for each
// group of its layout (channel_layout.h), each a stream of one or two
// channels of its own; every gain is the plug-in's. The streams are opened
// once and may carry over several files of one layout in turn (RunFlow
// leaves streams it did not open open).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugin/instance.h"
#include "sound/flow/channel_layout.h"

namespace host {

// One channel's target as --channel-targets gives it: by its position in
// the list (`name` empty) or by its name in the file's layout.
struct ChannelTarget {
    std::string name;
    uint32_t target = 0;
};

// Each channel's target in `layout` from `list` (all by position, as many
// as the channels; or all by name, each name once): throws UsageError
// naming `file` and its layout where the list does not fit it.
std::vector<uint32_t> ChannelTargetsFor(const std::vector<ChannelTarget>& list, const ChannelLayout& layout,
                                        const std::string& file);

// "FL=80,FR=80,FC=70" or "80,80,70" as --channel-targets takes it; throws
// UsageError on a malformed entry. `target` parses one target's text.
std::vector<ChannelTarget> ParseChannelTargets(const std::string& text, uint32_t (*target)(const std::string&));

class ChannelStreams {
public:
    // An instance for each group of `layout`, with `base`'s parameters; each
    // channel's target from `targets` where given (one per channel; the
    // groups then unlocked); every channel a mono stream of its own with
    // `monoEach` (--same-gain). `first`, when given, is the first group's
    // instance (the caller's, which outlives these streams).
    ChannelStreams(const Instance& base, const ChannelLayout& layout, const std::vector<uint32_t>& targets,
                   bool monoEach, Instance* first = nullptr);
    ~ChannelStreams();
    ChannelStreams(const ChannelStreams&) = delete;
    ChannelStreams& operator=(const ChannelStreams&) = delete;

    const ChannelLayout& Layout() const { return layout; }
    const std::vector<ChannelGroup>& Groups() const { return groups; }
    int Channels() const { return layout.Channels(); }
    // Each channel's target as the effect applies it (a locked pair's right
    // channel takes the left's), and the first group's parameters.
    std::vector<uint32_t> Targets() const;
    EffectValues FirstValues() const;

    // Where the first group's pull takes its frames: every channel's
    // `count` frames at most into `channel[c]`, the number given (0: the
    // end). Called from inside the plug-in: it throws nothing.
    using Source = uint32_t (*)(void* context, double* const* channel, uint32_t count);

    // Opens every group's stream (throws HostError naming `name` where the
    // plug-in cannot); Close closes those open. Not open: RunFlow opens them
    // for its file.
    void Open(const std::string& name);
    void Close();
    bool IsOpen() const { return open; }

    // One round through every group: `count` frames at most of `channel`
    // (one buffer per channel) scaled in place, the first group pulling
    // them from `source`. The frames of the round; 0 at the end. Throws
    // HostError naming `name` where a group's instance gives another length.
    uint32_t Process(double* const* channel, uint32_t count, Source source, void* context, const std::string& name);

private:
    struct Stream;
    static uint32_t TARGETON_CALL FirstPull(uintptr_t context, SampleBlock* block);
    static uint32_t TARGETON_CALL OtherPull(uintptr_t context, SampleBlock* block);

    ChannelLayout layout;
    std::vector<ChannelGroup> groups;
    std::vector<Stream> streams;
    bool open = false;
    // The round in progress.
    double* const* round = nullptr;
    Source source = nullptr;
    void* sourceContext = nullptr;
    uint32_t roundFrames = 0;
};

}  // namespace host
