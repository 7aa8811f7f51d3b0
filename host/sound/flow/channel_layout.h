// Which speaker each channel of a file feeds, and how the host groups them
// for the plug-in, which is a stereo effect: the front pair, centre and LFE,
// the back pair, the side pair (and the other pairs the speaker set names)
// each through a stream of their own, the channels left over paired in the
// order they come, a last odd one as a mono stream.
//
// The flow holds a file's channels in WAVE order (the order of the bits of
// WAVE_FORMAT_EXTENSIBLE's channel mask); a container that orders them
// otherwise (Ogg Vorbis and Opus) is reordered on its way in and out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct ChannelLayout {
    // The speakers, one bit each (dwChannelMask); 0 where none is known.
    uint32_t mask = 0;
    // Whether the file states it (an extensible header, a FLAC file's mask
    // comment), rather than the count's usual layout.
    bool stated = false;
    // Each channel's name in the flow's order: "FL", "LFE", ...; a channel
    // beyond the mask's speakers by its position ("ch7"); one or two channels
    // "left" and "right" (or "mono"), whatever mask a header states.
    std::vector<std::string> names;

    int Channels() const { return static_cast<int>(names.size()); }
    // "5.1 (FL FR FC LFE BL BR)", "3 channels (ch1 ch2 ch3)" for messages.
    std::string Describe() const;
    // The position of a channel named `name` (ASCII case ignored), if any.
    std::optional<int> Find(const std::string& name) const;
};

// The usual speakers of `channels` channels in WAVE order, as WAV, FLAC and
// ffmpeg take them: 1 FC; 2 FL FR; 3 + FC; 4 FL FR BL BR; 5 + FC; 5.1
// FL FR FC LFE BL BR; 6.1 FL FR FC LFE BC SL SR; 7.1 FL FR FC LFE BL BR SL SR.
// 0 for more than eight.
uint32_t UsualMask(int channels);

// The layout of `channels` channels with `mask` (0: none stated, the usual
// one for the count). Speakers beyond the count are dropped; channels
// beyond the speakers named by position.
ChannelLayout LayoutOf(int channels, uint32_t mask, bool stated);

// Where Vorbis order (Ogg Vorbis and Opus, 1 to 8 channels: 5.1 as
// FL FC FR BL BR LFE) puts each channel of the usual WAVE layout:
// order[waveChannel] is its position in the Vorbis stream. Empty where the
// orders are one (one or two channels, more than eight).
std::vector<int> VorbisOrder(int channels);

// A group of channels through one stream of the plug-in: `right` -1 for a
// mono stream.
struct ChannelGroup {
    int left = 0;
    int right = -1;
    int Count() const { return right < 0 ? 1 : 2; }
};

// The groups of `layout`: every channel in exactly one, the pairs the
// speaker set names first (in the order of their left channel), the rest
// paired in order.
std::vector<ChannelGroup> GroupsOf(const ChannelLayout& layout);

// The speakers' names for messages: "FL FR FC LFE BL BR SL SR FLC ...".
std::string SpeakerNames();

}  // namespace host
