/*
 * Turns a channel count and a speaker mask into a layout, and a layout into the mono or
 * two-channel groups its channels are handled in. LayoutOf fixes the rule the rest relies on:
 * channels follow the mask's set bits from the lowest up, and those beyond the mask come last.
 * GroupsOf repeats that walk to find which channel feeds which speaker, and Describe compares the
 * kept mask with the named layouts. VorbisOrder gives the reordering that brings Vorbis channels
 * into this same order.
 */
#include "sound/flow/channel_layout.h"

#include <algorithm>
#include <array>
#include <bit>

#include "targeton/value_text.h"

namespace host {
namespace {

// dwChannelMask's speakers, bit by bit.
constexpr std::array<const char*, 18> kSpeakers = {"FL",  "FR",  "FC",  "LFE", "BL",  "BR",
                                                   "FLC", "FRC", "BC",  "SL",  "SR",  "TC",
                                                   "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};

// The pairs a speaker set names, as bits, in the order they are taken.
constexpr std::array<std::array<int, 2>, 7> kPairs = {
    {{0, 1}, {2, 3}, {4, 5}, {9, 10}, {6, 7}, {12, 14}, {15, 17}}};

// Names of the usual layouts, by mask.
struct Named {
    uint32_t mask;
    const char* name;
};
constexpr Named kNamedLayouts[] = {{0x4, "mono"},   {0x3, "stereo"}, {0x7, "3.0"},    {0x33, "quad"},
                                   {0x37, "5.0"},   {0x3F, "5.1"},   {0x607, "5.0(side)"},
                                   {0x60F, "5.1(side)"}, {0x70F, "6.1"}, {0x63F, "7.1"}};

}  // namespace

// Zero means no usual layout; LayoutOf then finds no speaker bits and numbers the channels
// instead, so ten channels become ch1 to ch10.
uint32_t UsualMask(int channels) {
    switch (channels) {
        case 1: return 0x4;
        case 2: return 0x3;
        case 3: return 0x7;
        case 4: return 0x33;
        case 5: return 0x37;
        case 6: return 0x3F;
        case 7: return 0x70F;
        case 8: return 0x63F;
        default: return 0;
    }
}

ChannelLayout LayoutOf(int channels, uint32_t mask, bool stated) {
    ChannelLayout layout;
    // Tested before the usual mask is filled in, so an assumed layout never counts as stated.
    layout.stated = stated && mask != 0;
    if (mask == 0) mask = UsualMask(channels);
    uint32_t kept = 0;
    // The lowest bits win when the mask has too many: 0x3F with 4 channels keeps FL FR FC LFE,
    // mask 0xF. With 8 channels it runs out after six, leaving ch7 and ch8.
    for (int bit = 0; bit < static_cast<int>(kSpeakers.size()) && layout.Channels() < channels; ++bit) {
        if (!(mask & (1u << bit))) continue;
        kept |= 1u << bit;
        layout.names.emplace_back(kSpeakers[static_cast<size_t>(bit)]);
    }
    layout.mask = kept;
    while (layout.Channels() < channels) layout.names.push_back("ch" + std::to_string(layout.Channels() + 1));
    if (channels <= 2) {  // named as they always were, whatever mask a header states
        layout.names = channels == 1 ? std::vector<std::string>{"mono"} : std::vector<std::string>{"left", "right"};
    }
    return layout;
}

std::string ChannelLayout::Describe() const {
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : " ") + n;
    std::string name = std::to_string(Channels()) + " channels";
    // The bit count must match too, or eight channels under mask 0x3F would be called 5.1.
    for (const Named& n : kNamedLayouts)
        if (n.mask == mask && std::popcount(mask) == Channels()) name = n.name;
    return name + " (" + list + ")";
}

std::optional<int> ChannelLayout::Find(const std::string& name) const {
    for (size_t i = 0; i < names.size(); ++i)
        if (targeton::text::SameName(names[i], name)) return static_cast<int>(i);
    return std::nullopt;
}

// Entry i is the Vorbis channel that belongs at WAVE position i: for six channels, position 3
// (LFE) takes Vorbis channel 5. Empty for counts not listed, mono and stereo among them.
std::vector<int> VorbisOrder(int channels) {
    switch (channels) {
        case 3: return {0, 2, 1};                    // L C R
        case 4: return {0, 1, 2, 3};                 // FL FR RL RR
        case 5: return {0, 2, 1, 3, 4};              // FL C FR RL RR
        case 6: return {0, 2, 1, 5, 3, 4};           // FL C FR RL RR LFE
        case 7: return {0, 2, 1, 6, 5, 3, 4};        // FL C FR SL SR RC LFE
        case 8: return {0, 2, 1, 7, 5, 6, 3, 4};     // FL C FR SL SR RL RR LFE
        default: return {};
    }
}

// Every channel lands in exactly one group; right is -1 for a channel left alone. Mask 0x37 gives
// {0, 1}, {3, 4}, then {2, -1} for the centre.
std::vector<ChannelGroup> GroupsOf(const ChannelLayout& layout) {
    const int channels = layout.Channels();
    std::vector<ChannelGroup> groups;
    std::vector<bool> taken(static_cast<size_t>(channels), false);
    if (channels > 2) {
        // Each channel's speaker bit, -1 beyond the mask.
        std::vector<int> bitOf(static_cast<size_t>(channels), -1);
        for (int c = 0, bit = 0; bit < 32 && c < channels; ++bit)
            if (layout.mask & (1u << bit)) bitOf[static_cast<size_t>(c++)] = bit;
        const auto at = [&](int bit) {
            const auto found = std::find(bitOf.begin(), bitOf.end(), bit);
            return found == bitOf.end() ? -1 : static_cast<int>(found - bitOf.begin());
        };
        for (const auto& pair : kPairs) {
            const int l = at(pair[0]), r = at(pair[1]);
            // Half a pair is not enough; its channel stays for the loop over leftovers.
            if (l < 0 || r < 0) continue;
            groups.push_back({l, r});
            taken[static_cast<size_t>(l)] = taken[static_cast<size_t>(r)] = true;
        }
        // Pairs were found in kPairs order, which puts SL/SR before FLC/FRC; this restores channel
        // order among them.
        std::sort(groups.begin(), groups.end(), [](const ChannelGroup& a, const ChannelGroup& b) { return a.left < b.left; });
    }
    // Leftover channels pair up in order, after the speaker pairs; plain stereo gets its {0, 1}
    // here.
    int waiting = -1;
    for (int c = 0; c < channels; ++c) {
        if (taken[static_cast<size_t>(c)]) continue;
        if (waiting < 0) {
            waiting = c;
            continue;
        }
        groups.push_back({waiting, c});
        waiting = -1;
    }
    if (waiting >= 0) groups.push_back({waiting, -1});
    return groups;
}

std::string SpeakerNames() {
    std::string names;
    for (const char* s : kSpeakers) names += (names.empty() ? "" : " ") + std::string(s);
    return names;
}

}  // namespace host
